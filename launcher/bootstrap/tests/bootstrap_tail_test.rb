require 'minitest/autorun'
require_relative 'loader_harness'

class BootstrapTailTest < Minitest::Test
  # The harness's root holds none of the native parts: the report names all three
  # and ends with a non-zero status.
  def test_root_script_runs_the_application_over_the_runtime_library
    out, err, status, trace, root = LoaderHarness.run_bootstrap(argv: ['a b', "caf\u00e9"])
    assert_equal 1, status.exitstatus, err
    assert_equal "self-report: not answering: audio, spotify, speech bridge\n", err
    lines = out.lines(chomp: true)
    assert_equal 'Quorvane 0.1.0 (built ' + Time.at(1794980123).strftime('%Y-%m-%d %H:%M') + ')', lines[0]
    assert_includes lines, "root: #{root}"
    assert_includes lines, 'load order: skelv.rb, src/ri/restart.rb, src/probes.rb, src/probes/audio.rb, ' \
                           'src/probes/spotify.rb, src/probes/speech_bridge.rb, src/main.rb'
    assert_equal %w[audio spotify speech], lines.last(3).map { |line| line[/\A\w+/] }
    assert(lines.last(3).all? { |line| line.include?(': unavailable (') }, lines.last(3).inspect)
    refute_match(/after skelv\.rb/, trace)
  end

  PROBES = {
    'src/probes/working.rb' => "SkelvProbes.register('working') { ['working: ok', 'working: 2 voices'] }\n",
    'src/probes/failing.rb' => "SkelvProbes.register('failing') { raise LoadError, \"no libx.so\\nmore\" }\n",
    'src/probes/single.rb' => "SkelvProbes.register('single') { 'single: ok' }\n",
  }.freeze

  def filelist(*probes)
    (['src/probes.rb'] + probes.map { |name| "src/probes/#{name}.rb" } + ['src/main.rb']).join("\n") + "\n"
  end

  def test_probes_report_after_the_self_report_and_a_failing_one_does_not_stop_it
    out, err, status, = LoaderHarness.run_bootstrap(scripts: PROBES, filelist: filelist('working', 'failing', 'single'))
    assert_equal [1, "self-report: not answering: failing\n"], [status.exitstatus, err]
    lines = out.lines(chomp: true)
    assert_equal 'load order: skelv.rb, src/probes.rb, src/probes/working.rb, src/probes/failing.rb, ' \
                 'src/probes/single.rb, src/main.rb', lines[-5]
    assert_equal ['working: ok', 'working: 2 voices', 'failing: unavailable (no libx.so)', 'single: ok'],
                 lines[-4..]
  end

  def test_every_probe_answering_ends_the_application_normally
    out, err, status, trace, = LoaderHarness.run_bootstrap(scripts: PROBES, filelist: filelist('working', 'single'))
    assert status.success?, err
    assert_equal ['working: ok', 'working: 2 voices', 'single: ok'], out.lines(chomp: true).last(3)
    assert_match(/before skelv\.rb\n.*after skelv\.rb\n\z/m, trace)
  end

  def test_boot_stops_before_main_and_profiles_the_loading_on_request
    cases = [
      # env, standard output, standard error
      [{ 'SKELV_BOOT_STOP_BEFORE_MAIN' => '1' }, '', ''],
      [{ 'SKELV_BOOT_STOP_BEFORE_MAIN' => '1', 'SKELV_BOOT_PROFILE' => '1' }, '',
       /\Askelv\.rb: 3 application scripts loaded in \d+\.\d{6} s\n\z/],
      [{ 'SKELV_BOOT_STOP_BEFORE_MAIN' => '', 'SKELV_BOOT_PROFILE' => '' }, /single: ok\n\z/, ''],
    ]
    cases.each do |env, expected_out, expected_err|
      out, err, status, trace, = LoaderHarness.run_bootstrap(scripts: PROBES, filelist: filelist('working', 'single'),
                                                             env: env)
      assert status.success?, "#{env}: #{err}"
      assert_operator expected_out, :===, out, env.inspect
      assert_operator expected_err, :===, err, env.inspect
      assert_match(/after skelv\.rb\n\z/, trace)
    end
  end
end
