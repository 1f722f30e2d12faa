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

  # Stands for the Windows message loop: says on which thread it runs and what ends it.
  FAKE_MESSAGE_LOOP = <<~'RUBY'
    module SkelvMessageLoop
      @quit = Thread::Queue.new

      def self.prepare
        @first_thread = Thread.current
      end

      # The runtime cannot interrupt GetMessageW: an exit request of the
      # application thread, which the runtime passes on to the first thread,
      # arrives once the wait is over.
      def self.run
        Thread.handle_interrupt(Object => :never) do
          @quit.pop
          puts "message loop: ran on the first thread: #{Thread.current == Thread.main && Thread.current == @first_thread}"
        end
      end

      def self.post_quit
        puts "message loop: quit posted by the application thread: #{Thread.current != @first_thread}"
        @quit << true
      end
    end
  RUBY

  # On Windows the first thread runs the message loop until src/main.rb's thread
  # ends; that end, an exit request or an error, then reaches the launcher as it
  # does elsewhere, where the first thread only waits.
  def test_windows_runs_the_message_loop_until_the_main_script_ends
    main_line = 'main: on a thread of its own: true'
    loop_lines = ['message loop: quit posted by the application thread: true', 'message loop: ran on the first thread: true']
    cases = [
      # platform, src/main.rb after its first line, exit status, standard output, standard error
      ['windows', '', 0, [main_line] + loop_lines, ''],
      ['windows', 'exit 3', 3, [main_line] + loop_lines, ''],
      ['windows', "raise 'boom'", 1, [main_line] + loop_lines, /main\.rb:2:in .*boom \(RuntimeError\)/],
      ['linux', 'exit 3', 3, [main_line], ''],
      ['linux', "raise 'boom'", 1, [main_line], /main\.rb:2:in .*boom \(RuntimeError\)/],
    ]
    cases.each do |platform, body, code, expected_out, expected_err|
      main = "puts \"main: on a thread of its own: \#{Thread.current != Thread.main}\"\n#{body}\n"
      out, err, status, trace, = LoaderHarness.run_bootstrap(
        platform: platform, scripts: { 'src/platform/windows/message_loop.rb' => FAKE_MESSAGE_LOOP, 'src/main.rb' => main }
      )
      label = "#{platform}: #{body.inspect}"
      assert_equal code, status.exitstatus, "#{label}: #{err}"
      assert_equal expected_out, out.lines(chomp: true), label
      assert_operator expected_err, :===, err, label
      assert_equal code.zero?, trace.include?('after skelv.rb'), label
    end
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

  # The start-up benchmark has a root script of its own: the product's runs
  # src/main.rb and prints nothing of its own, whatever the environment says.
  def test_boot_variables_in_the_environment_change_nothing
    env = { 'SKELV_BOOT_STOP_BEFORE_MAIN' => '1', 'SKELV_BOOT_PROFILE' => '1' }
    out, err, status, trace, = LoaderHarness.run_bootstrap(scripts: PROBES, filelist: filelist('working', 'single'),
                                                           env: env)
    assert status.success?, err
    assert_match(/single: ok\n\z/, out)
    assert_equal '', err
    assert_match(/after skelv\.rb\n\z/, trace)
  end
end
