require 'minitest/autorun'
require_relative 'loader_harness'

class EmbeddedCodeLoaderTest < Minitest::Test
  H = LoaderHarness

  def test_feature_alias_then_rb_name_and_absolute_path
    result = H.run(
      scripts: [H.app('skelv.rb', ''), H.app('src/Main.rb', '$main = ($main || 0) + 1'),
                H.library('json', '$json = ($json || 0) + 1')],
      body: <<~RUBY)
        [require('json'), require('json.rb'), $json,
         require(File.join(SkelvEmbedded::ROOT, 'src', 'Main.rb')), require('src/main'), $main,
         SkelvEmbedded.resolve_rb('SRC\\\\MAIN.RB'),
         $LOADED_FEATURES.include?('json') && $LOADED_FEATURES.include?('json.rb')]
      RUBY
    # A backslash separates folders only where the runtime says so (Windows).
    assert_equal [true, false, 1, true, false, 1, File::ALT_SEPARATOR ? 'src/main.rb' : nil, true], result
  end

  def test_self_require_and_raising_script
    result = H.run(
      scripts: [H.app('src/self.rb', "$self_runs = ($self_runs || 0) + 1\n$inner = require('src/self')"),
                H.app('src/boom.rb', "$boom = ($boom || 0) + 1\nraise 'boom'")],
      body: <<~RUBY)
        first = require('src/self')
        errors = 2.times.map { begin; require('src/boom'); rescue => e; e.message; end }
        [first, $inner, $self_runs, errors, $boom, SkelvEmbedded.feature_loaded?('src/boom')]
      RUBY
    assert_equal [true, false, 1, %w[boom boom], 2, false], result
  end

  def test_requires_that_load_nothing
    result = H.run(body: <<~RUBY)
      [require('bundler/setup'), $LOADED_FEATURES.include?('bundler/setup.rb'),
       (begin; require('no/such/feature'); rescue LoadError => e; e.class.name; end)]
    RUBY
    assert_equal [true, true, 'LoadError'], result
  end

  def test_load_evaluates_every_time_and_io_read_prefers_the_payload
    result = H.run(
      scripts: [H.app('src/counter.rb', '$count = ($count || 0) + 1')],
      files: { 'src/counter.rb' => 'on disk', 'notes.txt' => 'plain file' },
      body: <<~RUBY)
        load('src/counter.rb'); load(File.join(SkelvEmbedded::ROOT, 'src/counter.rb'))
        [$count, IO.read('src/counter.rb'), File.read('src/counter.rb', 7),
         IO.binread('src/counter.rb').encoding.to_s, IO.read('src/counter.rb').encoding.to_s,
         File.read('notes.txt'), $LOADED_FEATURES.grep(/counter/)]
      RUBY
    assert_equal [2, '$count = ($count || 0) + 1', 'on disk', 'ASCII-8BIT', 'UTF-8', 'plain file', []],
                 result
  end

  def test_require_relative_from_an_embedded_file
    result = H.run(
      scripts: [H.app('src/a/b.rb', "require_relative 'x'\n$b_dir = __dir__\n$b_file = __FILE__"),
                H.app('src/a/x.rb', '$x = :embedded')],
      body: "[require('src/a/b'), $x, $b_dir == File.join(SkelvEmbedded::ROOT, 'src/a'), $b_file]")
    assert_equal [true, :embedded, true, 'src/a/b.rb'], result
  end

  def test_filelist_from_the_blob_or_the_root
    embedded = H.run(filelist: "src/a.rb\n# note\n", body: 'SkelvEmbedded.filelist_lines')
    on_disk = H.run(files: { 'filelist' => "src/b.rb\n" }, body: 'SkelvEmbedded.filelist_lines')
    assert_equal [["src/a.rb\n", "# note\n"], ["src/b.rb\n"]], [embedded, on_disk]
  end

  def test_missing_blob_is_reported_by_path
    result = H.run(scripts: [H.app('src/gone.rb', '')],
                   body: "$SKELV_EMBEDDED_RB_BLOB = nil\n(begin; SkelvEmbedded.read_rb('src/gone'); rescue => e; e.message; end)")
    assert_equal 'embedded Ruby payload missing for src/gone.rb', result
  end

  def test_lookup_tries_utf8_then_binary_keys
    result = H.run(body: <<~RUBY)
      hash = { "caf\\u00e9".b => 1 }
      [SkelvEmbedded.lookup_key(hash, "caf\\u00e9").encoding.to_s, SkelvEmbedded.lookup_key({}, 'x')]
    RUBY
    assert_equal ['ASCII-8BIT', nil], result
  end

  def test_autoload_preparation_defines_the_pending_constants
    result = H.run(
      scripts: [H.app('src/shapes.rb', <<~SRC),
        class Base; end
        module Shapes
          class Circle < Base
            def self.sides = 0
          end
        end
        class Square < Base; def self.sides = 4; end
        module Broken::Path; end rescue nil
      SRC
                H.app('src/other.rb', '')],
      body: <<~RUBY)
        class Base; end
        module Shapes; autoload :Circle, 'src/shapes'; end
        autoload :Square, 'shapes'
        autoload :Elsewhere, 'src/other'
        require 'src/shapes'
        [Shapes::Circle.sides, Shapes::Circle.superclass.name, Square.sides, Object.autoload?(:Elsewhere)]
      RUBY
    assert_equal [0, 'Base', 4, 'src/other'], result
  end

  def test_require_from_another_thread_waits_for_the_first_load
    result = H.run(
      scripts: [H.app('src/slow.rb', "$started = true\nsleep 0.3\nSLOW_READY = true")],
      body: <<~RUBY)
        first = Thread.new { require 'src/slow' }
        Thread.pass until $started
        second = Thread.new { [require('src/slow'), defined?(SLOW_READY) ? true : false] }
        [first.value, second.value]
      RUBY
    assert_equal [true, [false, true]], result
  end

  def test_a_load_that_fails_in_one_thread_is_retried_by_the_waiting_one
    result = H.run(
      scripts: [H.app('src/flaky.rb', "$tries = ($tries || 0) + 1\nsleep 0.2\nraise 'first' if $tries == 1")],
      body: <<~RUBY)
        first = Thread.new { begin; require('src/flaky'); rescue => e; e.message; end }
        Thread.pass until $tries
        second = Thread.new { require('src/flaky') }
        [first.value, second.value, $tries]
      RUBY
    assert_equal ['first', true, 2], result
  end

  def test_circular_requires_across_threads_do_not_deadlock
    result = H.run(
      scripts: [H.app('src/p.rb', "$p_started = true\nThread.pass until $q_started\nsleep 0.1\n$p_inner = require('src/q')"),
                H.app('src/q.rb', "$q_started = true\nThread.pass until $p_started\nsleep 0.1\n$q_inner = require('src/p')")],
      body: <<~RUBY)
        threads = [Thread.new { require 'src/p' }, Thread.new { require 'src/q' }]
        [threads.map { |t| t.join(5) ? t.value : :hung }, [$p_inner, $q_inner].sort_by(&:to_s)]
      RUBY
    assert_equal [true, true], result[0]
    assert_includes [[false, true], [false, false]], result[1].sort_by(&:to_s)
  end
end

class LoadedFeaturesThroughTheRuntimeTest < Minitest::Test
  H = LoaderHarness

  # The launcher's native method adds the same names in the same order as the
  # loader appending them itself: marks, unmarks after a failed load, post-requires,
  # the runtime's own entries for native files, and a name it cannot take (not ASCII).
  def test_the_runtimes_provide_keeps_names_and_order
    runs = [false, true].map do |native_provide|
      H.run(
        native_provide: native_provide,
        scripts: [H.app('src/a.rb', "require 'json'\nrequire 'src/b'"), H.app('src/b.rb', ''),
                  H.app('src/boom.rb', "raise 'boom'"), H.app("src/caf\u00e9.rb", ''),
                  H.library('json', ''), H.library('json/common', ''),
                  H.library('strscan/strscan', '')],
        extensions: { 'strscan' => 'bin/linux-x64/strscan.so', 'strscan.so' => 'bin/linux-x64/strscan.so' },
        files: { 'bin/linux-x64/strscan.so' => :test_extension },
        body: <<~RUBY)
          before = $LOADED_FEATURES.dup
          require 'src/a'
          require 'json/common'
          raise 'json.rb loaded twice' if require('json.rb')
          (require 'src/boom' rescue nil)
          require 'bundler/setup'
          require "src/caf\u00e9"
          require 'strscan'
          require 'src/a'
          [SkelvEmbedded::NATIVE_PROVIDE, ($LOADED_FEATURES - before).map { |f| f.sub(SkelvEmbedded::ROOT, '') }]
        RUBY
    end
    assert_equal [false, true], runs.map(&:first), runs.inspect
    assert_equal runs[0][1], runs[1][1]
    features = runs[1][1]
    assert_equal %w[json json.rb src/b src/b.rb src/a src/a.rb], features[4, 6]
    assert_includes features, "src/caf\u00e9.rb"
    # The post-require script's names follow its extension's file.
    assert_operator features.index('/bin/linux-x64/strscan.so'), :<, features.index('strscan/strscan')
    assert_equal 'strscan/strscan.rb', features.last
  end
end

class EmbeddedNativeExtensionTest < Minitest::Test
  H = LoaderHarness

  def extension_rows(feature, file)
    path = "bin/linux-x64/#{file}"
    { feature => path, "#{feature}.so" => path }
  end

  def test_native_extension_with_and_without_its_file
    present = H.run(
      extensions: extension_rows('skelv_test_extension', 'skelv_test_extension.so'),
      files: { 'bin/linux-x64/skelv_test_extension.so' => :test_extension },
      body: <<~RUBY)
        [require('skelv_test_extension'), require('skelv_test_extension.so'), $skelv_test_extension,
         SkelvEmbedded.resolve_so_entry('skelv_test_extension')[0]]
      RUBY
    assert_equal [true, false, 1, 'skelv_test_extension.so'], present

    missing = H.run(
      extensions: extension_rows('skelv_test_extension', 'skelv_test_extension.so'),
      body: "[SkelvEmbedded.resolve_so('skelv_test_extension'), (begin; require('skelv_test_extension'); rescue LoadError => e; e.message; end)]")
    assert_nil missing[0]
    assert_match(/skelv_test_extension\z/, missing[1])
  end

  def test_post_require_script_runs_once_after_its_extension
    result = H.run(
      scripts: [H.library('strscan/strscan', '$post = [($post ? $post[0] : 0) + 1, $strscan_extension]')],
      extensions: extension_rows('strscan', 'strscan.so'),
      files: { 'bin/linux-x64/strscan.so' => :test_extension },
      body: "[require('strscan'), $post, require('strscan/strscan'), SkelvEmbedded::NATIVE_POSTREQUIRES]")
    assert_equal [true, [1, 1], false, { 'strscan' => ['strscan/strscan'] }], result
  end

  def test_pre_require_script_runs_before_its_extension
    result = H.run(
      scripts: [H.library('json/ext/generator/state', '$state_saw = $generator_extension.inspect')],
      extensions: extension_rows('json/ext/generator', 'json/ext/generator.so'),
      files: { 'bin/linux-x64/json/ext/generator.so' => :test_extension },
      body: "[require('json/ext/generator'), $state_saw, $generator_extension]")
    assert_equal [true, 'nil', 1], result
  end

  def test_runtime_configuration_markers_are_replaced_whatever_name_loads_it
    config = "module RbConfig\n" \
             "  CONFIG = { 'prefix' => '__SKELV_RUBY_ROOT__/usr', 'srcdir' => '__SKELV_BUILD_ROOT__/src' }\n" \
             "end\n"
    result = H.run(
      scripts: [H.library('rbconfig', config)],
      body: <<~RUBY)
        expected = [SkelvEmbedded::RUBY_ROOT + '/usr', SkelvEmbedded::ROOT + '/src']
        required = require('rbconfig')
        after_require = RbConfig::CONFIG.values_at('prefix', 'srcdir')
        load('/build/lib/ruby/3.1.0/rbconfig.rb')
        [required, after_require == expected, RbConfig::CONFIG.values_at('prefix', 'srcdir') == expected]
      RUBY
    assert_equal [true, true, true], result
  end

  def test_rows_naming_scripts_that_are_not_embedded_are_dropped
    result = H.run(body: '[SkelvEmbedded::NATIVE_PREREQUIRES, SkelvEmbedded::NATIVE_POSTREQUIRES]')
    assert_equal [{}, {}], result
  end
end
