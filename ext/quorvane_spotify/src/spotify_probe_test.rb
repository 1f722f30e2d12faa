# Runs the self-report probe against the staged library: ruby spotify_probe_test.rb RUNTIME_DIR
require_relative "../../../src/probes/spotify"

runtime_dir = ARGV.fetch(0)
line = QuorvaneProbes.spotify_line(runtime_dir)
puts line
unless line == "quorvane_spotify: abi 1, status loggedout"
  warn "unexpected probe line"
  exit 1
end

missing = QuorvaneProbes.spotify_line(File.join(runtime_dir, "no-such-folder"))
puts missing
unless missing.start_with?("quorvane_spotify: not loaded (")
  warn "a missing library must be reported, not raised"
  exit 1
end
