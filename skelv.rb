# The root script of the application: loads the application's scripts in the
# order of the load-order list, then runs src/main.rb on a thread of its own.
# On Windows the first thread, which owns the windows, runs the window message
# loop meanwhile; elsewhere it waits for that thread.

require_relative 'src/ri/runtime_paths'
require_relative 'src/ri/boot'

module Skelv
  def self.build_id
    const_defined?(:BuildID, false) ? const_get(:BuildID, false) : nil
  end

  # The build's local time as "YYYY-MM-DD hh:mm", or nil without a date.
  def self.build_date
    return nil unless const_defined?(:BuildDate, false)

    time = Time.at(const_get(:BuildDate, false).to_i)
    format('%04d-%02d-%02d %02d:%02d', time.year, time.month, time.day, time.hour, time.min)
  end
end

# Start-up.
SkelvBoot.trace('skelv.rb: loading the application')
main_script = SkelvBoot.load_application
if main_script
  SkelvBoot.trace('skelv.rb: starting src/main.rb')
  message_loop = SkelvMessageLoop if SkelvRuntimePaths.platform.to_s.casecmp?('windows')
  message_loop&.prepare
  main_thread = Thread.new do
    # An error reaches the main thread through join; an exit request the
    # runtime raises on the main thread itself, once its wait is over.
    Thread.current.report_on_exception = false
    load File.join(SkelvRuntimePaths.root, main_script)
  ensure
    # However src/main.rb ends, the message loop ends with it.
    message_loop&.post_quit
  end
  message_loop&.run
  main_thread.join
end
