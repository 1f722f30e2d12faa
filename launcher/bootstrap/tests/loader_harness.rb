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

  # The child's program: environment, registration of the globals as the
  # launcher makes them, the loader (evaluated from binary text, as the launcher
  # does), then the case's text.
  def self.child_program(root, scripts, extensions, filelist, body)
    <<~RUBY
      ENV['SKELV_ROOT'] = #{root.dump}
      ENV['SKELV_LAUNCHER_ARCH'] = 'x64'
      ENV['SKELV_LAUNCHER_PLATFORM'] = 'linux'
      ENV['SKELV_LAUNCHER_RUNTIME_DIR'] = #{File.join(root, 'bin/linux-x64').dump}
      ENV['SKELV_LAUNCHER_RUNTIME_SOURCE_DIR'] = 'bin/linux-x64'
      ENV['SKELV_LAUNCHER_NATIVE_EXT'] = '.so'
      ENV['SKELV_RUBY_API_VERSION'] = '3.1.0'
      ENV['SKELV_RUBY_ROOT'] = #{File.join(root, 'bin/linux-x64').dump}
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
  def self.run(scripts: [], extensions: {}, files: {}, filelist: nil, body:)
    Dir.mktmpdir('skelv-loader') do |root|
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
      File.binwrite(program, child_program(root, scripts, extensions, filelist, body))
      env = { 'RUBYOPT' => nil, 'RUBYLIB' => nil }
      out, err, status = Open3.capture3(env, RbConfig.ruby, '--disable-gems', program, binmode: true)
      raise "child failed (#{status.inspect}): #{err}" unless status.success?

      Marshal.load(out)
    end
  end
end
