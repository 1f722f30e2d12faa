  # The embedded code loader. The application and the runtime library scripts it
  # uses live in $SKELV_EMBEDDED_RB / $SKELV_EMBEDDED_RB_BLOB, registered by the
  # launcher before this text runs; the replacements of require, require_relative,
  # load, IO.read and IO.binread below make the runtime's loading calls find them.
  #
  # This text is evaluated by the launcher, where string literals are binary:
  # texts handed to scripts are re-tagged UTF-8 explicitly.
  module SkelvEmbedded
    UTF8 = Encoding::UTF_8

    def self.__env_text(name)
      ENV[name].to_s.dup.force_encoding(UTF8)
    end

    # "/" form of a path. Only where the runtime knows a second separator (the
    # backslash on Windows) is it one; elsewhere a backslash belongs to a name.
    def self.slashed(path)
      File::ALT_SEPARATOR ? path.tr(File::ALT_SEPARATOR, '/') : path
    end

    ROOT = slashed(File.expand_path(__env_text('SKELV_ROOT'))).freeze
    ARCH = __env_text('SKELV_LAUNCHER_ARCH').freeze
    PLATFORM = __env_text('SKELV_LAUNCHER_PLATFORM').freeze
    RUNTIME_DIR = __env_text('SKELV_LAUNCHER_RUNTIME_DIR').freeze
    RUNTIME_SOURCE_DIR = __env_text('SKELV_LAUNCHER_RUNTIME_SOURCE_DIR').freeze
    RUNTIME_API_VERSION = __env_text('SKELV_RUBY_API_VERSION').freeze
    NATIVE_EXT = __env_text('SKELV_LAUNCHER_NATIVE_EXT').freeze
    RUBY_ROOT = slashed(File.expand_path(__env_text('SKELV_RUBY_ROOT'))).freeze
    BUILD_ROOT_MARKER = '__SKELV_BUILD_ROOT__'.dup.force_encoding(UTF8).freeze
    RUBY_ROOT_MARKER = '__SKELV_RUBY_ROOT__'.dup.force_encoding(UTF8).freeze
    ROOT_PREFIX = (ROOT.downcase + '/').freeze

    def self.__embedded_feature?(feature)
      table = $SKELV_EMBEDDED_RB
      table.is_a?(Hash) && (table.key?(feature + '.rb') || table.key?(feature))
    end

    # Scripts a native extension needs before (pre) or right after (post) it loads.
    # The rows name library scripts of different runtime versions: a row stays
    # only when every script it names is embedded.
    def self.__rows_for_embedded(rows)
      kept = {}
      rows.each do |feature, scripts|
        scripts = scripts.select { |script| __embedded_feature?(script) }
        kept[feature] = scripts.freeze unless scripts.empty?
      end
      kept.freeze
    end

    NATIVE_PREREQUIRES = __rows_for_embedded(
      # Besides the state script of newer runtimes: these extensions call the
      # runtime's C-level require for a library script, which does not pass
      # through the replaced require, so the script must be loaded first.
      'json/ext/generator' => ['json/ext/generator/state', 'json/common'],
      'json/ext/parser' => ['json/common'],
      'psych' => ['psych/syntax_error'],
    )
    NATIVE_POSTREQUIRES = __rows_for_embedded('strscan' => ['strscan/strscan'])
    WINDOWS_SKIPPED_REQUIRES = ['rubygems/defaults/operating_system'].freeze
    # A class or module statement: kind, constant path, superclass path. Its
    # keywords are found by plain byte search (much faster than the pattern);
    # the pattern is then tried right there, and the statement kept only when
    # nothing but blanks precedes it on its line.
    CLASS_KEYWORD = 'class'.b.freeze
    MODULE_KEYWORD = 'module'.b.freeze
    DEFINITION =
      /\G(class|module)[ \t]+(?:::)?([A-Z]\w*(?:::[A-Z]\w*)*)(?:[ \t]*<[ \t]*(?:::)?([A-Z]\w*(?:::[A-Z]\w*)*))?/
    BLANKS = /\A[ \t]*\z/
    # The launcher's native method that adds a loaded feature the way the
    # runtime's own require does, keeping the runtime's feature index in step.
    # Appending to $LOADED_FEATURES here instead makes the runtime rebuild that
    # index, resolving every entry on disk, at its next require. It takes ASCII
    # names only (the runtime tags them US-ASCII).
    NATIVE_PROVIDE = respond_to?(:__skelv_launcher_provide, true)
    # The launcher's native method that cuts a script out of the blob as a string
    # over the blob's own bytes; byteslice copies them, once per script loaded.
    NATIVE_BLOB_SLICE = respond_to?(:__skelv_launcher_blob_slice, true)
    # The launcher's native scan for class and module statements (each_definition
    # below finds the same, at many times the cost).
    NATIVE_DEFINITIONS = respond_to?(:__skelv_launcher_definitions, true)
    # The launcher's native test for a single thread (Thread.list builds an array
    # of them at every require).
    NATIVE_ALONE = respond_to?(:__skelv_launcher_alone, true)

    # Loading set: script name => thread evaluating it. A require from another
    # thread waits for that evaluation to end; one from the same thread (a nested
    # or circular require) returns false at once.
    @loading = {}
    @waiting_for = {}
    @loading_lock = Thread::Mutex.new
    @loading_done = Thread::ConditionVariable.new
    @feature_index = {}
    @feature_index_size = -1
    # Pure functions of a name are remembered, up to a bound each: every
    # require asks for several of them.
    NORMALIZED_LIMIT = 4096
    @normalized = {}
    @loaded_names = {}
    @direct_names = {}
    # Load-path candidates depend on $LOAD_PATH and the current directory as well:
    # remembered while both stay as they were.
    @load_path_names = {}
    @load_path_state = nil

    class << self
      def filelist_lines
        range = $SKELV_EMBEDDED_FILELIST_RANGE
        text =
          if range.is_a?(Array)
            embedded_blob_slice(range[0], range[1]).to_s
          else
            IO.__skelv_launcher_original_binread(File.join(ROOT, 'filelist'))
          end
        text.dup.force_encoding(UTF8).lines
      end

      def read_rb(path)
        key = resolve_rb(path)
        key && entry_source($SKELV_EMBEDDED_RB[key])
      end

      def load_rb(key, wrap = false)
        table = $SKELV_EMBEDDED_RB
        return false unless table.is_a?(Hash) && table.key?(key)

        entry = table[key]
        source = entry_source(entry)
        path = slashed(entry[0].to_s.dup.force_encoding(UTF8))
        if wrap
          Module.new.module_eval(source, path, 1)
        else
          prepare_autoloads(source, path)
          # Each file gets its own top-level scope, its path in backtraces and an
          # absolute __dir__.
          full_path = absolute?(path) ? path : File.join(ROOT, path)
          RubyVM::InstructionSequence.compile(source, path, full_path, 1).eval
        end
        true
      end

      def resolve_rb(path)
        table = $SKELV_EMBEDDED_RB
        return nil unless table.is_a?(Hash)

        first_key(table, direct_candidate_names(path, '.rb'.freeze)) ||
          first_key(table, load_path_candidate_names(path, '.rb'.freeze))
      end

      def resolve_so_entry(path)
        table = $SKELV_EMBEDDED_SO
        return nil unless table.is_a?(Hash)

        [direct_candidate_names(path, NATIVE_EXT), load_path_candidate_names(path, NATIVE_EXT)].each do |names|
          names.each do |name|
            key = lookup_key(table, name)
            next unless key

            file = map_extension_path(table[key])
            return [extension_feature(file), file] if File.exist?(file)
          end
        end
        nil
      end

      def resolve_so(path)
        entry = resolve_so_entry(path)
        entry && entry[1]
      end

      def embedded_rb_path(path)
        table = $SKELV_EMBEDDED_RB
        table.is_a?(Hash) ? lookup_key(table, normalize(path)) : nil
      end

      # A pure function of the text (ROOT is fixed, an absolute path expands
      # without the file system), so names are remembered: every require asks
      # for several of them.
      def normalize(path)
        text = (path.respond_to?(:to_path) ? path.to_path : path).to_s
        found = @normalized[text]
        return found if found

        @normalized.clear if @normalized.size >= NORMALIZED_LIMIT
        @normalized[text] = normalize_text(text).freeze
      end

      def normalize_text(text)
        name = slashed(text)
        if absolute?(name)
          name = slashed(File.expand_path(name))
          name = name[ROOT_PREFIX.length..] if name.downcase.start_with?(ROOT_PREFIX)
        end
        name = name[2..] if name.start_with?('./'.freeze)
        name.downcase
      end
      private :normalize_text

      def direct_candidate_names(path, ext)
        name = normalize(path)
        remembered(@direct_names, ext, name) { with_variants([name], ext) }
      end

      def load_path_candidate_names(path, ext)
        name = normalize(path)
        return [] if absolute?(name)

        remembered(load_path_names, ext, name) do
          found = []
          $LOAD_PATH.each do |entry|
            full = slashed(File.expand_path(File.join(entry.to_s, name)))
            found << full[ROOT_PREFIX.length..].downcase if full.downcase.start_with?(ROOT_PREFIX)
          end
          with_variants(found, ext)
        end
      end

      def candidate_names(path, ext)
        (direct_candidate_names(path, ext) + load_path_candidate_names(path, ext)).uniq
      end

      def lookup_key(hash, name)
        return name if hash.key?(name)
        # An ASCII-only name equals its UTF-8 and binary forms as a hash key: the
        # two retries below cannot find what the lookup above missed.
        return nil if name.ascii_only?

        utf8 = name.dup.force_encoding(UTF8)
        return utf8 if hash.key?(utf8)

        binary = name.b
        hash.key?(binary) ? binary : nil
      end

      def embedded_blob_slice(offset, size)
        blob = $SKELV_EMBEDDED_RB_BLOB
        blob && (blob.byteslice(offset, size) || ''.b)
      end

      def require_rb(path)
        key = resolve_rb(path)
        return nil unless key

        names = script_names(key)
        return false unless enter_loading(names)

        begin
          load_rb(key)
          patch_runtime_config! if rbconfig_key?(key)
          mark_script(names)
        rescue Exception
          unmark_script(names)
          raise
        ensure
          leave_loading(names)
        end
        true
      end

      def patch_runtime_config!
        return unless defined?(::RbConfig)

        tables = [::RbConfig::CONFIG]
        tables << ::RbConfig::MAKEFILE_CONFIG if defined?(::RbConfig::MAKEFILE_CONFIG)
        tables.each do |table|
          table.each_value do |value|
            next unless value.is_a?(String) && !value.frozen?

            value.gsub!(RUBY_ROOT_MARKER, RUBY_ROOT)
            value.gsub!(BUILD_ROOT_MARKER, ROOT)
          end
        end
        nil
      rescue StandardError
        nil
      end

      def append_loaded_feature(feature)
        index = feature_index
        loaded_names(feature).each do |name|
          next if index.key?(name)

          if NATIVE_PROVIDE && name.ascii_only?
            __skelv_launcher_provide(name)
          else
            $LOADED_FEATURES << name
          end
          index[name] = true
        end
        @feature_index_size = $LOADED_FEATURES.size
        nil
      end

      def remove_loaded_feature(feature)
        index = feature_index
        loaded_names(feature).each do |name|
          $LOADED_FEATURES.delete(name)
          index.delete(name)
        end
        @feature_index_size = $LOADED_FEATURES.size
        nil
      end

      def feature_loaded?(feature)
        index = feature_index
        loaded_names(feature).any? { |name| index.key?(name) }
      end

      # The replaced Kernel#require.
      def require_feature(path)
        argument = path.respond_to?(:to_path) ? path.to_path : path
        if argument == 'bundler/setup'.freeze
          append_loaded_feature('bundler/setup')
          return true
        end
        if PLATFORM == 'windows'.freeze
          bare = loaded_names(argument)[0]
          if WINDOWS_SKIPPED_REQUIRES.include?(bare)
            return false if feature_loaded?(bare)

            append_loaded_feature(bare)
            return true
          end
        end

        result = require_rb(argument)
        return result unless result.nil?

        native = normalize(argument).sub(/\.(so|bundle)\z/i, ''.freeze)
        NATIVE_PREREQUIRES.fetch(native, []).each { |feature| require(feature) }
        extension = resolve_so_entry(argument)
        return __skelv_launcher_original_require(argument) unless extension
        # Loaded already under its file's path: the runtime's require would say
        # false too, but only after re-indexing every loaded feature (with a real
        # path lookup each) because the list changed since its last look.
        return false if feature_index.key?(extension[1])

        require_extension(extension[0], NATIVE_POSTREQUIRES.fetch(native, []))
      end

      # The replaced Kernel#require_relative, given the calling file.
      def require_relative_from(caller_file, feature)
        key = caller_file && embedded_rb_path(caller_file)
        if key
          folder = File.dirname(slashed($SKELV_EMBEDDED_RB[key][0].to_s.dup.force_encoding(UTF8)))
          target = folder == '.'.freeze ? feature.to_s : File.join(folder, feature.to_s)
          result = require_rb(target)
          return result.nil? ? require(target) : result
        end
        base = caller_file ? File.dirname(File.expand_path(caller_file)) : Dir.pwd
        require(File.expand_path(feature.to_s, base))
      end

      # The replaced Kernel#load.
      def load_feature(path, wrap)
        key = resolve_rb(path)
        return __skelv_launcher_original_load(path, wrap) unless key

        result = load_rb(key, wrap)
        patch_runtime_config! if rbconfig_key?(key)
        result
      end

      private

      # Literals here are spelled '...'.freeze where they run per require: the
      # runtime then hands out one frozen string instead of a new one each time.
      def absolute?(name)
        name.start_with?('/'.freeze) || name.match?(%r{\A[A-Za-z]:/})
      end

      # The value remembered in memo[ext][name], made by the block when absent.
      def remembered(memo, ext, name)
        names = memo[ext] ||= {}
        found = names[name]
        return found if found

        names.clear if names.size >= NORMALIZED_LIMIT
        names[name] = yield.freeze
      end

      # Load-path candidates remembered for the current load path and directory.
      def load_path_names
        directory = Dir.pwd
        state = @load_path_state
        unless state && state[0] == directory && state[1] == $LOAD_PATH
          @load_path_names = {}
          @load_path_state = [directory, $LOAD_PATH.map { |entry| entry.to_s.dup }]
        end
        @load_path_names
      end

      def with_variants(names, ext)
        found = []
        names.each do |name|
          found << name
          found << name + ext if File.extname(name).empty?
          found << name.sub(/\.(so|bundle)\z/i, ext) if ext == NATIVE_EXT && name.match?(/\.(so|bundle)\z/i)
        end
        found.uniq
      end

      def first_key(table, names)
        names.each do |name|
          key = lookup_key(table, name)
          return key if key
        end
        nil
      end

      def entry_source(entry)
        if entry.size < 4
          blob = $SKELV_EMBEDDED_RB_BLOB
          raise 'embedded Ruby payload missing for '.dup.force_encoding(UTF8) + entry[0].to_s if blob.nil?

          entry[3] = (NATIVE_BLOB_SLICE && blob.is_a?(String) && __skelv_launcher_blob_slice(blob, entry[1], entry[2])) ||
                     blob.byteslice(entry[1], entry[2]) || ''.b
        end
        entry[3].dup.force_encoding(UTF8)
      end

      def map_extension_path(table_path)
        path = slashed(table_path.to_s.dup.force_encoding(UTF8))
        source_prefix = slashed(RUNTIME_SOURCE_DIR) + '/'
        mapped =
          if path.downcase.start_with?(source_prefix.downcase)
            File.join(RUNTIME_DIR, path[source_prefix.length..])
          else
            File.join(ROOT, path)
          end
        slashed(mapped)
      end

      def extension_feature(file)
        runtime = slashed(File.expand_path(RUNTIME_DIR)) + '/'
        full = slashed(File.expand_path(file))
        full.downcase.start_with?(runtime.downcase) ? full[runtime.length..] : full
      end

      # Told by the script's path: the key that found it may be a feature alias
      # such as "rbconfig".
      def rbconfig_key?(key)
        path = normalize($SKELV_EMBEDDED_RB[key][0])
        path == 'rbconfig.rb'.freeze || path.end_with?('/rbconfig.rb'.freeze)
      end

      def loaded_names(feature)
        name = normalize(feature)
        found = @loaded_names[name]
        return found if found

        @loaded_names.clear if @loaded_names.size >= NORMALIZED_LIMIT
        # The name (frozen by normalize) is one of the pair itself.
        names =
          if name.end_with?('.rb'.freeze)
            [name[0...-3].freeze, name]
          else
            [name, (name + '.rb'.freeze).freeze]
          end
        @loaded_names[name] = names.freeze
      end

      def script_names(key)
        names_table = $SKELV_EMBEDDED_RB_NAMES
        found = names_table.is_a?(Hash) ? lookup_key(names_table, key) : nil
        found ? names_table[found] : [key]
      end

      def script_loaded?(names)
        names.any? { |name| feature_loaded?(name) }
      end

      def mark_script(names)
        names.each { |name| append_loaded_feature(name) }
      end

      def unmark_script(names)
        names.each { |name| remove_loaded_feature(name) }
      end

      def feature_index
        if @feature_index_size != $LOADED_FEATURES.size
          # Filled in place: a pair array per feature would be garbage at once.
          index = {}
          $LOADED_FEATURES.each { |feature| index[feature] = true }
          @feature_index = index
          @feature_index_size = $LOADED_FEATURES.size
        end
        @feature_index
      end

      # Claims the script for this thread; false when it is loaded already or is
      # being loaded by this thread (directly or through threads waiting on it).
      def enter_loading(names)
        me = Thread.current
        if alone?
          return false if script_loaded?(names) || names.any? { |name| @loading[name]&.alive? }

          names.each { |name| @loading[name] = me }
          return true
        end
        @loading_lock.synchronize do
          loop do
            return false if script_loaded?(names)

            owner = names.map { |name| @loading[name] }.compact.find(&:alive?)
            break unless owner
            return false if waits_on?(owner, me)

            @waiting_for[me] = owner
            begin
              @loading_done.wait(@loading_lock, 0.5)
            ensure
              @waiting_for.delete(me)
            end
          end
          names.each { |name| @loading[name] = me }
        end
        true
      end

      def leave_loading(names)
        me = Thread.current
        return release_loading(names, me) if alone?

        @loading_lock.synchronize do
          release_loading(names, me)
          @loading_done.broadcast
        end
      end

      def release_loading(names, me)
        names.each { |name| @loading.delete(name) if @loading[name].equal?(me) }
        nil
      end

      # While this is the process's only thread, nobody else can own a load or
      # wait for one: the lock and the waiting are left out.
      def alone?
        NATIVE_ALONE ? __skelv_launcher_alone : Thread.list.size == 1
      end

      # Whether `owner` is `me` or waits, through a chain of loads, on `me`:
      # waiting then would never end.
      def waits_on?(owner, me)
        seen = {}
        thread = owner
        while thread && !seen.key?(thread)
          return true if thread.equal?(me)

          seen[thread] = true
          thread = @waiting_for[thread]
        end
        false
      end

      def require_extension(feature, post_scripts)
        post_names = post_scripts.map { |script| post_script_names(script) }
        post_names.each { |names| mark_script(names) }
        begin
          result = __skelv_launcher_original_require(feature)
          post_scripts.each_with_index do |script, i|
            names = post_names[i]
            unmark_script(names)
            key = resolve_rb(script)
            load_rb(key) if key && !script_loaded?(names)
            mark_script(names)
          end
          result
        rescue Exception
          post_names.each { |names| unmark_script(names) }
          raise
        end
      end

      def post_script_names(script)
        key = resolve_rb(script)
        key ? script_names(key) : [script]
      end

      # Classes and modules that a script defines may be registered as autoloads
      # pointing at this very script; the runtime would then try to load it again
      # from disk. Define them up front so the script reopens them.
      def prepare_autoloads(source, path)
        own = loaded_names(path)[0]
        definitions =
          if NATIVE_DEFINITIONS
            __skelv_launcher_definitions(source)
          else
            # Byte positions: a UTF-8 text would count characters at every step.
            found = []
            each_definition(source.b) { |*definition| found << definition }
            found
          end
        definitions.each do |kind, constant_path, superclass_path|
          prepare_autoload(kind, constant_path, superclass_path, own)
        end
      rescue StandardError
        nil
      end

      # Class and module statements in source order: the pattern is tried where
      # byte search finds a keyword, and a statement kept when only blanks
      # precede it on its line.
      def each_definition(source)
        class_at = source.index(CLASS_KEYWORD)
        module_at = source.index(MODULE_KEYWORD)
        while class_at || module_at
          start = module_at.nil? || (class_at && class_at < module_at) ? class_at : module_at
          match = DEFINITION.match(source, start)
          if match
            position = start + match[0].length
            line_start = (source.rindex("\n", start) || -1) + 1
            yield match[1], match[2], match[3] if source.byteslice(line_start, start - line_start).match?(BLANKS)
          else
            position = start + 1
          end
          class_at = source.index(CLASS_KEYWORD, position) if class_at && class_at < position
          module_at = source.index(MODULE_KEYWORD, position) if module_at && module_at < position
        end
      end

      def prepare_autoload(kind, constant_path, superclass_path, own)
        namespace = Object
        last = constant_path
        # Most statements name one constant: no pieces to split off then.
        if constant_path.include?('::'.freeze)
          parts = constant_path.split('::'.freeze)
          last = parts.pop
          parts.each do |part|
            return if namespace.autoload?(part) || !namespace.const_defined?(part, false)

            namespace = namespace.const_get(part, false)
            return unless namespace.is_a?(Module)
          end
        end
        feature = namespace.autoload?(last)
        return unless feature

        registered = normalize(feature).sub(/\.rb\z/, '')
        return unless registered == own || registered.end_with?('/' + own) || own.end_with?('/' + registered)

        replacement = kind == 'module' ? Module.new : Class.new(autoload_superclass(superclass_path))
        namespace.send(:remove_const, last)
        namespace.const_set(last, replacement)
      rescue StandardError, ScriptError
        nil
      end

      # An empty class made for "class A < B" must have B as its superclass, or
      # the script's own class statement fails with a superclass mismatch.
      def autoload_superclass(path)
        return Object unless path

        found = path.split('::').inject(Object) do |namespace, part|
          return Object if namespace.autoload?(part) || !namespace.const_defined?(part, false)

          namespace.const_get(part, false)
        end
        found.is_a?(Class) ? found : Object
      end
    end
  end

  class << IO
    alias_method :__skelv_launcher_original_read, :read
    alias_method :__skelv_launcher_original_binread, :binread

    def read(*args, **options)
      if args.size == 1 && options.empty?
        text = SkelvEmbedded.read_rb(args[0])
        return text if text
      end
      __skelv_launcher_original_read(*args, **options)
    end

    def binread(*args)
      if args.size == 1
        text = SkelvEmbedded.read_rb(args[0])
        return text.force_encoding(Encoding::BINARY) if text
      end
      __skelv_launcher_original_binread(*args)
    end
  end

  module Kernel
    alias_method :__skelv_launcher_original_require, :require
    alias_method :__skelv_launcher_original_load, :load
    alias_method :__skelv_launcher_original_require_relative, :require_relative
    private :__skelv_launcher_original_require, :__skelv_launcher_original_load,
            :__skelv_launcher_original_require_relative

    def require(path)
      SkelvEmbedded.require_feature(path)
    end

    def load(path, wrap = false)
      SkelvEmbedded.load_feature(path, wrap)
    end

    def require_relative(feature)
      location = caller_locations(1, 1).first
      file = location && (location.absolute_path || location.path)
      SkelvEmbedded.require_relative_from(file, feature)
    end

    private :require, :load, :require_relative
    module_function :require, :load, :require_relative
  end
