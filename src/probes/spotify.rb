# Self-report line of the streaming library: loads it by file name from the
# runtime directory, the way the application's streaming binding does, and asks
# for its interface version and login state word.

module QuorvaneProbes
  SPOTIFY_LIBRARY_NAME =
    RUBY_PLATFORM.match?(/mswin|mingw|cygwin/) ? "quorvane_spotify.dll" : "libquorvane_spotify.so"

  module_function

  # A library of another interface version.
  class SpotifyRefused < StandardError; end

  # "quorvane_spotify: abi 1, status loggedout", or a line saying why it could
  # not be asked. Never raises.
  def spotify_line(runtime_dir)
    spotify_line!(runtime_dir)
  rescue SpotifyRefused => e
    "quorvane_spotify: #{e.message}"
  rescue Fiddle::DLError => e
    "quorvane_spotify: not loaded (#{e.message})"
  end

  # The same line; raises Fiddle::DLError when the library cannot be loaded or
  # lacks an export, SpotifyRefused when it has another interface version.
  def spotify_line!(runtime_dir)
    path = File.join(runtime_dir, SPOTIFY_LIBRARY_NAME)
    require "fiddle"
    library = Fiddle.dlopen(path)
    abi = Fiddle::Function.new(library["qs_abi_version"], [], Fiddle::TYPE_INT).call
    raise SpotifyRefused, "abi #{abi}, refused (expected 1)" unless abi == 1

    status = Fiddle::Function.new(library["qs_status"], [], Fiddle::TYPE_VOIDP)
    free_string = Fiddle::Function.new(library["qs_free_string"], [Fiddle::TYPE_VOIDP],
                                       Fiddle::TYPE_VOID)
    word = status.call
    text = word.null? ? "" : word.to_s.force_encoding(Encoding::UTF_8)
    free_string.call(word) unless word.null?
    "quorvane_spotify: abi #{abi}, status #{text}"
  end
end

if defined?(SkelvProbes)
  SkelvProbes.register("spotify") { QuorvaneProbes.spotify_line!(SkelvProbes.runtime_dir) }
end
