# Probes: report lines that check one native part of the system (the audio and
# streaming libraries, the speech bridge) the way the application calls it.
#
# Convention: a probe is a script src/probes/<name>.rb with one line of its own in
# the filelist, after src/probes.rb and before src/main.rb. Loading it only defines
# code and registers a block:
#
#   SkelvProbes.register('speech bridge') { QuorvaneProbes.speech_bridge_report }
#
# The block returns the probe's lines (an array of strings, or one string).
# src/main.rb calls every registered probe, in the order of registration, after
# its own report. A probe whose part cannot be loaded or does not answer raises:
# it becomes the one line "<name>: unavailable (<reason>)", the report goes on,
# and the report ends with a non-zero exit status naming it. Work that can fail,
# such as loading a library, belongs inside the block, never at load time, so that
# a missing part cannot stop the application's start.
module SkelvProbes
  @probes = {}
  @failed = []

  class << self
    # Registering a name again replaces its block.
    def register(name, &block)
      raise ArgumentError, 'a probe needs a block' unless block

      @probes[name.to_s] = block
      nil
    end

    def names
      @probes.keys
    end

    # The runtime directory, where the native libraries lie.
    def runtime_dir
      return SkelvEmbedded::RUNTIME_DIR if defined?(SkelvEmbedded::RUNTIME_DIR)

      File.join(SkelvRuntimePaths.root, 'bin', 'linux-x64')
    end

    def report_lines
      @failed = []
      @probes.flat_map { |name, block| probe_lines(name, block) }
    end

    # Names of the probes that raised in the last report, in report order.
    def failed_names
      @failed.dup
    end

    private

    def probe_lines(name, block)
      Array(block.call).map(&:to_s)
    rescue StandardError, ScriptError => e
      @failed << name
      reason = e.message.to_s.lines.first.to_s.strip
      ["#{name}: unavailable (#{reason.empty? ? e.class.name : reason})"]
    end
  end
end
