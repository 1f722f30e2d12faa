# The application's main script in this build: a short self-report that shows
# the chain launcher -> runtime -> payload -> loader -> root script -> scripts,
# followed by the lines of every probe that registered itself (src/probes.rb).
module SkelvSelfReport
  module_function

  def lines
    [
      "Quorvane #{Skelv.build_id || 'development'} (built #{Skelv.build_date || 'unknown'})",
      "platform: #{SkelvRuntimePaths.platform} #{embedded_constant(:ARCH)}, " \
        "Ruby #{RUBY_VERSION} (API #{embedded_constant(:RUNTIME_API_VERSION)})",
      "root: #{SkelvRuntimePaths.root}",
      payload_line,
      "load order: #{load_order.join(', ')}",
    ]
  end

  def embedded_constant(name)
    defined?(SkelvEmbedded) && SkelvEmbedded.const_defined?(name) ? SkelvEmbedded.const_get(name) : '?'
  end

  # Application scripts carry no aliases; runtime library scripts carry three.
  def payload_line
    names = $SKELV_EMBEDDED_RB_NAMES.is_a?(Hash) ? $SKELV_EMBEDDED_RB_NAMES.values.uniq(&:object_id) : []
    application, library = names.partition { |list| list.size == 1 }
    resources = $SKELV_EMBEDDED_RESOURCES.is_a?(Hash) ? $SKELV_EMBEDDED_RESOURCES.size : 0
    extensions = $SKELV_EMBEDDED_SO.is_a?(Hash) ? $SKELV_EMBEDDED_SO.size : 0
    "embedded: #{application.size} application scripts, #{library.size} library scripts, " \
      "#{resources} resources, #{extensions} native extension keys"
  end

  def load_order
    ['skelv.rb'] + SkelvBoot.filelist_lines.filter_map { |line| SkelvBoot.filelist_entry(line) }
  end
end

SkelvSelfReport.lines.each { |line| puts line }
if defined?(SkelvProbes)
  SkelvProbes.report_lines.each { |line| puts line }
  failed = SkelvProbes.failed_names
  abort "self-report: not answering: #{failed.join(', ')}" unless failed.empty?
end
