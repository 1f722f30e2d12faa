# Runs the embedded code loader in a fresh interpreter over a crafted payload.
#
# A case names the scripts to embed, the native-extension table and the Ruby
# text to run once the loader is defined; the child prints the value of that
# text, marshalled, on its standard output.
require 'rbconfig'
require 'tmpdir'
require 'fileutils'
require 'open3'

module LoaderHarness
  BOOTSTRAP_DIR = File.expand_path('..', __dir__)
  LOADER_TEXT = File.binread(File.join(BOOTSTRAP_DIR, 'embedded_code_loader.rb'))
  TAIL_TEXT = File.binread(File.join(BOOTSTRAP_DIR, 'startup_tail.rb'))
  REPOSITORY = File.expand_path('../../..', __dir__)

  Script = Struct.new(:path, :source, :aliases)

  # An application script: no aliases.
  def self.app(path, source)
    Script.new(path, source, [])
  end

  # A runtime library script: the feature name and two build-tree aliases.
  def self.library(feature, source, tree: '/build/lib/ruby/3.1.0')
    Script.new("#{tree}/#{feature}.rb".sub(%r{\A/}, ''), source,
               [feature, "#{tree}/#{feature}", "#{tree}/#{feature}.rb"].map(&:downcase).sort)
  end

  # The environment the launcher's generated head sets for a root.
  def self.launcher_environment(root, platform = 'linux')
    runtime = File.join(root, 'bin/linux-x64')
    {
      'SKELV_ROOT' => root, 'SKELV_LAUNCHER_ARCH' => 'x64', 'SKELV_LAUNCHER_PLATFORM' => platform,
      'SKELV_LAUNCHER_RUNTIME_DIR' => runtime, 'SKELV_LAUNCHER_RUNTIME_SOURCE_DIR' => 'bin/linux-x64',
      'SKELV_LAUNCHER_NATIVE_EXT' => '.so', 'SKELV_RUBY_API_VERSION' => RbConfig::CONFIG['ruby_version'],
      'SKELV_RUBY_ROOT' => runtime
    }.map { |name, value| "ENV[#{name.dump}] = #{value.dump}" }.join('; ')
  end

  # The child's program: environment, registration of the globals as the
  # launcher makes them, with `native_provide` the launcher's native method of the
  # loader, the loader (evaluated from binary text, as the launcher does), then
  # the case's text.
  def self.child_program(root, scripts, extensions, filelist, body, native_provide)
    <<~RUBY
      #{launcher_environment(root)}
      #{native_provide ? "require #{File.join(root, 'skelv_test_provide.so').dump}" : ''}
      $SKELV_EMBEDDED_RB = {}
      $SKELV_EMBEDDED_RB_NAMES = {}
      $SKELV_EMBEDDED_SO = #{extensions.inspect}
      $SKELV_EMBEDDED_RESOURCES = {}
      $SKELV_EMBEDDED_RB_BLOB = ''.b
      Marshal.load(#{Marshal.dump(scripts.map(&:to_a)).dump}).each do |path, source, aliases|
        entry = [path, $SKELV_EMBEDDED_RB_BLOB.bytesize, source.bytesize]
        $SKELV_EMBEDDED_RB_BLOB << source.b
        names = [path.downcase] + aliases
        names.each { |key| $SKELV_EMBEDDED_RB[key] = entry; $SKELV_EMBEDDED_RB_NAMES[key] = names }
      end
      #{filelist ? "$SKELV_EMBEDDED_FILELIST_RANGE = [$SKELV_EMBEDDED_RB_BLOB.bytesize, #{filelist.bytesize}]; $SKELV_EMBEDDED_RB_BLOB << #{filelist.dump}.b" : ''}
      eval(#{('begin' + "\n" + LOADER_TEXT + "\nend\n").dump}.b, TOPLEVEL_BINDING, 'loader', 0)
      Dir.chdir(SkelvEmbedded::ROOT)
      $LOAD_PATH.replace([SkelvEmbedded::RUNTIME_DIR, 'src', '.'])
      $stdout.binmode
      result = begin
        eval(#{body.dump}, TOPLEVEL_BINDING, 'case', 1)
      rescue Exception => e
        [:raised, e.class.name, e.message]
      end
      $stdout.write(Marshal.dump(result))
    RUBY
  end

  # Runs one case; `files` are written under the root first (path => contents).
  # Returns the case's value.
  def self.run(scripts: [], extensions: {}, files: {}, filelist: nil, native_provide: false, body:)
    Dir.mktmpdir('skelv-loader') do |root|
      FileUtils.cp(ENV.fetch('SKELV_TEST_EXTENSION'), File.join(root, 'skelv_test_provide.so')) if native_provide
      FileUtils.mkdir_p(File.join(root, 'bin/linux-x64'))
      files.each do |path, contents|
        FileUtils.mkdir_p(File.dirname(File.join(root, path)))
        if contents.is_a?(Symbol) && contents == :test_extension
          FileUtils.cp(ENV.fetch('SKELV_TEST_EXTENSION'), File.join(root, path))
        else
          File.binwrite(File.join(root, path), contents)
        end
      end
      program = File.join(root, 'case.rb')
      File.binwrite(program, child_program(root, scripts, extensions, filelist, body, native_provide))
      env = { 'RUBYOPT' => nil, 'RUBYLIB' => nil }
      out, err, status = Open3.capture3(env, RbConfig.ruby, '--disable-gems', program, binmode: true)
      raise "child failed (#{status.inspect}): #{err}" unless status.success?

      Marshal.load(out)
    end
  end

  # The launcher's whole program over the application of this repository and
  # the machine's runtime library scripts (registered by the child itself, as
  # the payload generator would: feature name plus two build-tree aliases).
  # `scripts` (path => source) are embedded beside the repository's application;
  # `filelist` replaces the repository's load-order list; `env` is added to the
  # child's environment; `platform` is the one the launcher names.
  def self.run_bootstrap(argv: [], trace: true, scripts: {}, filelist: nil, env: {}, platform: 'linux')
    Dir.mktmpdir('skelv-bootstrap') do |root|
      FileUtils.mkdir_p(File.join(root, 'bin/linux-x64'))
      trace_path = File.join(root, 'trace.txt')
      head = "begin\n" \
             "SKELV_LAUNCHER_ARGV = [#{argv.map(&:dump).join(', ')}].map { |arg| arg.dup.force_encoding('UTF-8') }\n" \
             "SKELV_LAUNCHER_BUILD_ID = '0.1.0'\n" \
             "SKELV_LAUNCHER_BUILD_DATE = 1794980123\n" \
             "SKELV_LAUNCHER_LOG_PATH = nil\n" \
             "SKELV_LAUNCHER_TRACE_PATH = #{trace ? trace_path.dump : 'nil'}\n"
      app = (['skelv.rb'] + Dir.glob('src/**/*.rb', base: REPOSITORY)).sort
      app = app.to_h { |path| [path, File.binread(File.join(REPOSITORY, path))] }.merge(scripts)
      filelist ||= File.binread(File.join(REPOSITORY, 'filelist'))
      program = <<~RUBY
        #{launcher_environment(root, platform)}
        $SKELV_EMBEDDED_RB = {}
        $SKELV_EMBEDDED_RB_NAMES = {}
        $SKELV_EMBEDDED_SO = {}
        $SKELV_EMBEDDED_RESOURCES = {}
        $SKELV_EMBEDDED_RB_BLOB = ''.b
        add = lambda do |path, source, aliases|
          entry = [path, $SKELV_EMBEDDED_RB_BLOB.bytesize, source.bytesize]
          $SKELV_EMBEDDED_RB_BLOB << source.b
          names = [path.downcase] + aliases
          names.each { |key| $SKELV_EMBEDDED_RB[key] = entry; $SKELV_EMBEDDED_RB_NAMES[key] = names }
        end
        #{app.map { |p, source| "add.call(#{p.dump}, #{source.dump}, [])" }.join("\n")}
        [#{RbConfig::CONFIG['rubylibdir'].dump}, #{RbConfig::CONFIG['archdir'].dump}].each do |tree|
          Dir.glob('**/*.rb', base: tree).sort.each do |feature_file|
            feature = feature_file.delete_suffix('.rb')
            build = File.join(tree, feature).downcase
            add.call(File.join(tree, feature_file), File.binread(File.join(tree, feature_file)),
                     [feature.downcase, build, build + '.rb'].sort)
          end
        end
        filelist = #{filelist.dump}
        $SKELV_EMBEDDED_FILELIST_RANGE = [$SKELV_EMBEDDED_RB_BLOB.bytesize, filelist.bytesize]
        $SKELV_EMBEDDED_RB_BLOB << filelist.b
        eval((#{head.dump} + #{LOADER_TEXT.dump} + #{TAIL_TEXT.dump}).b, TOPLEVEL_BINDING, 'bootstrap', 0)
      RUBY
      File.binwrite(File.join(root, 'program.rb'), program)
      out, err, status = Open3.capture3({ 'RUBYOPT' => nil, 'RUBYLIB' => nil }.merge(env), RbConfig.ruby, '--disable-gems',
                                        File.join(root, 'program.rb'), binmode: true)
      [out, err, status, File.exist?(trace_path) ? File.binread(trace_path) : nil, root]
    end
  end
end
