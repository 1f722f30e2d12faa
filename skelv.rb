# The root script of the application: loads the application's scripts in the
# order of the load-order list, then runs src/main.rb on a thread of its own.
# On Windows the first thread, which owns the windows, runs the window message
# loop meanwhile; elsewhere it waits for that thread.

require_relative 'src/ri/runtime_paths'

module SkelvBoot
  TAGGED_ENTRY = /\A(.*):(!?)([A-Za-z0-9_-]+)\z/.freeze

  module_function

  def trace(message)
    __skelv_launcher_trace(message) if respond_to?(:__skelv_launcher_trace, true)
  rescue Exception
    nil
  end

  # One line of the load-order list: the root-relative script path, or nil for
  # blank and comment lines and for entries whose platform tag excludes this
  # platform (":tag" keeps an entry only there, ":!tag" drops it there).
  def filelist_entry(line, platform = SkelvRuntimePaths.platform)
    text = line.to_s.strip
    return nil if text.empty? || text.start_with?('#')

    match = TAGGED_ENTRY.match(text)
    return text unless match

    carries_tag = platform_tags(platform).include?(match[3].downcase)
    excluded = match[2] == '!' ? carries_tag : !carries_tag
    excluded ? nil : match[1].strip
  end

  # A platform carries its own name as its tag.
  def platform_tags(platform)
    [platform.to_s.downcase]
  end

  def filelist_lines
    return SkelvEmbedded.filelist_lines if defined?(SkelvEmbedded)

    File.readlines(File.join(SkelvRuntimePaths.root, 'filelist'))
  end
end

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
application_scripts = SkelvBoot.filelist_lines.filter_map { |line| SkelvBoot.filelist_entry(line) }
main_script = application_scripts.pop if application_scripts.last == 'src/main.rb'
loading_started = Process.clock_gettime(Process::CLOCK_MONOTONIC)
application_scripts.each { |path| load File.join(SkelvRuntimePaths.root, path) }
# SKELV_BOOT_PROFILE (set and not empty): how long loading the scripts took, on standard error.
unless ENV['SKELV_BOOT_PROFILE'].to_s.empty?
  $stderr.puts format('skelv.rb: %d application scripts loaded in %.6f s', application_scripts.size,
                     Process.clock_gettime(Process::CLOCK_MONOTONIC) - loading_started)
end

# SKELV_BOOT_STOP_BEFORE_MAIN (set and not empty) ends the boot here, with the
# application's scripts loaded: what a start costs before the application runs.
if main_script && ENV['SKELV_BOOT_STOP_BEFORE_MAIN'].to_s.empty?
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
