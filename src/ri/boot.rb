# The root script's start-up: the load-order list read and the application's
# scripts loaded in its order.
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

  # Loads the listed scripts in list order, all but src/main.rb when it comes
  # last: that one is returned for the caller to run (nil when it is not last).
  def load_application
    scripts = filelist_lines.filter_map { |line| filelist_entry(line) }
    main_script = scripts.pop if scripts.last == 'src/main.rb'
    scripts.each { |path| load File.join(SkelvRuntimePaths.root, path) }
    main_script
  end
end
