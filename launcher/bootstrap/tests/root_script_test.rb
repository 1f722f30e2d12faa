require 'minitest/autorun'
require 'rbconfig'
require_relative '../../../src/ri/boot'
require_relative '../../../src/ri/restart'
require_relative '../../../src/platform/windows/message_loop'

# The root script's helpers, without its start-up part.
root_script = File.read(File.expand_path('../../../skelv.rb', __dir__))
eval(root_script.split("# Start-up.\n").first.gsub(/^require_relative .*$/, ''), TOPLEVEL_BINDING, 'skelv.rb')

class RootScriptTest < Minitest::Test
  ENTRY_CASES = [
    # line, platform, entry
    ["src/main.rb\n", 'linux', 'src/main.rb'],
    ["  src/a.rb  \r\n", 'linux', 'src/a.rb'],
    ["\n", 'linux', nil],
    ["# src/a.rb\n", 'linux', nil],
    ['src/ios.rb:ios', 'ios', 'src/ios.rb'],
    ['src/ios.rb:ios', 'linux', nil],
    ['src/desktop.rb:!ios', 'ios', nil],
    ['src/desktop.rb:!ios', 'windows', 'src/desktop.rb'],
    ['src/w.rb:Windows', 'windows', 'src/w.rb'],
  ].freeze

  def test_filelist_entries
    ENTRY_CASES.each do |line, platform, entry|
      assert_equal entry, SkelvBoot.filelist_entry(line, platform), "#{line.inspect} on #{platform}"
    end
  end

  def test_build_information_is_read_at_call_time
    Skelv.send(:remove_const, :BuildID) if Skelv.const_defined?(:BuildID, false)
    Skelv.send(:remove_const, :BuildDate) if Skelv.const_defined?(:BuildDate, false)
    assert_equal [nil, nil], [Skelv.build_id, Skelv.build_date]
    Skelv.const_set(:BuildID, '0.1.0')
    Skelv.const_set(:BuildDate, 1_794_980_123)
    assert_equal ['0.1.0', Time.at(1_794_980_123).strftime('%Y-%m-%d %H:%M')], [Skelv.build_id, Skelv.build_date]
  end

  # The launcher's values, else those of the interpreter that runs the script;
  # the launcher's arguments themselves come through the launcher in the
  # whole-run tests.
  RESTART_CASES = [
    # SKELV_LAUNCHER_EXECUTABLE_PATH, SKELV_LAUNCHER_ARGV (nil: not defined), command
    ['/opt/q/quorvane-x64', ['a b', '', '"q"'], ['/opt/q/quorvane-x64', 'a b', '', '"q"', '--restarted']],
    ['/opt/q/quorvane-x64', nil, ['/opt/q/quorvane-x64', *ARGV, '--restarted']],
    [nil, ['x'], [RbConfig.ruby, $PROGRAM_NAME, 'x', '--restarted']],
    ['', [], [RbConfig.ruby, $PROGRAM_NAME, '--restarted']],
  ].freeze

  def test_restart_command
    saved = ENV['SKELV_LAUNCHER_EXECUTABLE_PATH']
    RESTART_CASES.each do |executable, launcher_argv, command|
      ENV['SKELV_LAUNCHER_EXECUTABLE_PATH'] = executable
      Object.send(:remove_const, :SKELV_LAUNCHER_ARGV) if Object.const_defined?(:SKELV_LAUNCHER_ARGV)
      Object.const_set(:SKELV_LAUNCHER_ARGV, launcher_argv.freeze) if launcher_argv
      assert_equal command, SkelvRestart.command('--restarted'), [executable, launcher_argv].inspect
    end
  ensure
    ENV['SKELV_LAUNCHER_EXECUTABLE_PATH'] = saved
    Object.send(:remove_const, :SKELV_LAUNCHER_ARGV) if Object.const_defined?(:SKELV_LAUNCHER_ARGV)
  end

  # The Windows message loop runs only on Windows (the whole-run tests use a
  # fake): here it must at least load and answer what the root script calls.
  def test_message_loop_offers_what_the_root_script_calls
    %i[prepare run post_quit].each { |name| assert_respond_to SkelvMessageLoop, name }
  end
end
