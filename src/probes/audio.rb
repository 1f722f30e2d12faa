# frozen_string_literal: true

# The audio engine's lines of the self-report: loads quorvane_audio by file
# name from the runtime directory through Fiddle, the way the application
# does, and reports its version and the output devices it lists.

module QuorvaneProbes
  AUDIO_DEVICE_INFO_SIZE = 24 # QA_DeviceInfo: name, driver, flags, padding
  AUDIO_MAX_DEVICES = 64

  module_function

  def audio_library_path(runtime_dir)
    name = RUBY_PLATFORM.match?(/mswin|mingw|cygwin/) ? "quorvane_audio.dll" : "libquorvane_audio.so"
    File.join(runtime_dir, name)
  end

  # Returns the report lines; a library that cannot be loaded gives one line saying so.
  def audio_lines(runtime_dir)
    audio_lines!(runtime_dir)
  rescue Fiddle::DLError => e
    ["audio: cannot load #{audio_library_path(runtime_dir)}: #{e.message}"]
  end

  # The same lines; raises Fiddle::DLError when the library cannot be loaded.
  def audio_lines!(runtime_dir)
    path = audio_library_path(runtime_dir)
    require "fiddle"
    library = Fiddle.dlopen(path)
    get_version = Fiddle::Function.new(library["QA_GetVersion"], [], -Fiddle::TYPE_INT)
    get_device_info = Fiddle::Function.new(library["QA_GetDeviceInfo"],
                                           [-Fiddle::TYPE_INT, Fiddle::TYPE_VOIDP], Fiddle::TYPE_INT)
    lines = [format("audio: %s QA_GetVersion 0x%08X", File.basename(path), get_version.call)]
    info = Fiddle::Pointer.malloc(AUDIO_DEVICE_INFO_SIZE, Fiddle::RUBY_FREE)
    AUDIO_MAX_DEVICES.times do |number|
      break if get_device_info.call(number, info).zero?

      name_address, driver_address, flags = info[0, AUDIO_DEVICE_INFO_SIZE].unpack("QQL")
      name = Fiddle::Pointer.new(name_address).to_s
      driver = Fiddle::Pointer.new(driver_address).to_s
      lines << format("audio: device %d %s (%s) flags %d", number, name, driver, flags)
    end
    lines
  end
end

if defined?(SkelvProbes)
  SkelvProbes.register("audio") { QuorvaneProbes.audio_lines!(SkelvProbes.runtime_dir) }
end
