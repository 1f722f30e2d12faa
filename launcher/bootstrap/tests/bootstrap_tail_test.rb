require 'minitest/autorun'
require_relative 'loader_harness'

class BootstrapTailTest < Minitest::Test
  def test_root_script_runs_the_application_over_the_runtime_library
    out, err, status, trace, root = LoaderHarness.run_bootstrap(argv: ['a b', "caf\u00e9"])
    assert status.success?, err
    lines = out.lines(chomp: true)
    assert_equal 'Quorvane 0.1.0 (built ' + Time.at(1794980123).strftime('%Y-%m-%d %H:%M') + ')', lines[0]
    assert_includes lines, "root: #{root}"
    assert_includes lines, 'load order: skelv.rb, src/probes.rb, src/probes/audio.rb, ' \
                           'src/probes/spotify.rb, src/probes/speech_bridge.rb, src/main.rb'
    assert_match(/before skelv\.rb\n.*after skelv\.rb\n\z/m, trace)
  end

  def test_probes_report_after_the_self_report_and_a_failing_one_does_not_stop_it
    probes = {
      'src/probes/working.rb' => "SkelvProbes.register('working') { ['working: ok', 'working: 2 voices'] }\n",
      'src/probes/failing.rb' => "SkelvProbes.register('failing') { raise LoadError, \"no libx.so\\nmore\" }\n",
      'src/probes/single.rb' => "SkelvProbes.register('single') { 'single: ok' }\n",
    }
    filelist = "src/probes.rb\nsrc/probes/working.rb\nsrc/probes/failing.rb\nsrc/probes/single.rb\nsrc/main.rb\n"
    out, err, status, = LoaderHarness.run_bootstrap(scripts: probes, filelist: filelist)
    assert status.success?, err
    lines = out.lines(chomp: true)
    assert_equal 'load order: skelv.rb, src/probes.rb, src/probes/working.rb, src/probes/failing.rb, ' \
                 'src/probes/single.rb, src/main.rb', lines[-5]
    assert_equal ['working: ok', 'working: 2 voices', 'failing: unavailable (no libx.so)', 'single: ok'],
                 lines[-4..]
  end
end
