# Requires a fixed set of standard-library features and prints how long that took,
# in seconds. Run by plain ruby (from disk) and through quorvane-x64's loader.
FEATURES = %w[
  json zlib strscan set time date uri securerandom digest digest/sha2
  base64 erb optparse ostruct pp prettyprint fileutils tempfile tmpdir shellwords
  stringio forwardable delegate singleton observer open3 logger benchmark csv yaml
  English abbrev timeout monitor weakref find pathname ipaddr socket net/http
].freeze

started = Process.clock_gettime(Process::CLOCK_MONOTONIC)
FEATURES.each { |feature| require feature }
print Process.clock_gettime(Process::CLOCK_MONOTONIC) - started
