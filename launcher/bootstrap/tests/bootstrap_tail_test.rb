require 'minitest/autorun'
require_relative 'loader_harness'

class BootstrapTailTest < Minitest::Test
  def test_root_script_runs_the_application_over_the_runtime_library
    out, err, status, trace, root = LoaderHarness.run_bootstrap(argv: ['a b', "caf\u00e9"])
    assert status.success?, err
    lines = out.lines(chomp: true)
    assert_equal 'Quorvane 0.1.0 (built ' + Time.at(1794980123).strftime('%Y-%m-%d %H:%M') + ')', lines[0]
    assert_includes lines, "root: #{root}"
    assert_includes lines, 'load order: skelv.rb, src/main.rb'
    assert_match(/before skelv\.rb\n.*after skelv\.rb\n\z/m, trace)
  end
end
