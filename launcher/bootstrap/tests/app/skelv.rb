# Root script of the start-up program's tests and benchmark: loads the script
# named by QUORVANE_TEST_SCRIPT from disk, or returns at once.
test_script = ENV['QUORVANE_TEST_SCRIPT']
load test_script if test_script && !test_script.empty?
