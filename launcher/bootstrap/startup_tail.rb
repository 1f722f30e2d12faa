  # Start-up tail: runs after the embedded code loader is defined and ends the
  # launcher's protected block (the generated head opened it with "begin").
  Dir.chdir(SkelvEmbedded::ROOT)
  $LOAD_PATH.replace(
    [(SkelvEmbedded::RUNTIME_DIR if File.directory?(SkelvEmbedded::RUNTIME_DIR)), 'src', '.'].compact
  )

  # The runtime runs without its package manager; load the few pieces of it
  # that library scripts expect. The platform code reads RbConfig, which the
  # runtime does not load on its own without the package manager: it loads on
  # first use (through the replaced require, so from the payload).
  Object.autoload(:RbConfig, 'rbconfig') unless Object.const_defined?(:RbConfig, false)
  module Gem; end
  require 'rubygems/version'
  require 'rubygems/target_rbconfig' if SkelvEmbedded.resolve_rb('rubygems/target_rbconfig')

  module Gem
    class << self
      def target_rbconfig
        return @target_rbconfig if @target_rbconfig
        return Gem::TargetRbConfig.for_running_ruby if defined?(Gem::TargetRbConfig)

        ::RbConfig::CONFIG
      end

      def platforms
        @platforms ||= []
        if @platforms.empty? && defined?(Gem::Platform)
          @platforms = [Gem::Platform::RUBY, Gem::Platform.local]
        end
        @platforms
      end

      def platforms=(list)
        @platforms = list
      end
    end
  end
  require 'rubygems/platform'
  require 'rubygems/requirement'

  module Fiddle
    WINDOWS = (SkelvEmbedded::PLATFORM == 'windows') unless const_defined?(:WINDOWS, false)
  end

  begin
    require File.join(SkelvEmbedded::RUNTIME_DIR, 'enc/encdb' + SkelvEmbedded::NATIVE_EXT)
    require File.join(SkelvEmbedded::RUNTIME_DIR, 'enc/trans/transdb' + SkelvEmbedded::NATIVE_EXT)
  rescue LoadError
    nil
  end

  def __skelv_launcher_trace(message)
    return if SKELV_LAUNCHER_TRACE_PATH.nil?

    File.open(SKELV_LAUNCHER_TRACE_PATH, 'ab') do |file|
      file.write(Time.now.to_s, ' ', message.to_s, "\n")
    end
    nil
  rescue Exception
    nil
  end

  __skelv_launcher_trace('before skelv.rb')
  ARGV.replace(SKELV_LAUNCHER_ARGV.map(&:dup))

  def __skelv_launcher_apply_build_info
    Object.const_set(:Skelv, Module.new) unless Object.const_defined?(:Skelv, false)
    skelv = Object.const_get(:Skelv, false)
    skelv.send(:remove_const, :BuildID) if skelv.const_defined?(:BuildID, false)
    skelv.const_set(:BuildID, SKELV_LAUNCHER_BUILD_ID) unless SKELV_LAUNCHER_BUILD_ID.to_s.empty?
    skelv.send(:remove_const, :BuildDate) if skelv.const_defined?(:BuildDate, false)
    skelv.const_set(:BuildDate, SKELV_LAUNCHER_BUILD_DATE.to_i) if SKELV_LAUNCHER_BUILD_DATE.to_i > 0
    nil
  end

  __skelv_launcher_apply_build_info
  SkelvEmbedded.load_rb('skelv.rb')
  __skelv_launcher_apply_build_info
  __skelv_launcher_trace('after skelv.rb')
rescue Exception => error
  if defined?(SKELV_LAUNCHER_LOG_PATH) && SKELV_LAUNCHER_LOG_PATH
    begin
      File.open(SKELV_LAUNCHER_LOG_PATH, 'ab') do |file|
        file.write(Time.now.to_s, "\n", error.class.name.to_s, ': ', error.to_s, "\n",
                   Array(error.backtrace).join("\n"), "\n")
        file.flush
      end
    rescue Exception
      nil
    end
  end
  raise error
end
