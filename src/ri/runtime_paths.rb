# Where the application runs from: its root folder and its platform.
module SkelvRuntimePaths
  module_function

  # The launcher's root, else SKELV_ROOT, else the folder two levels above this file.
  def root
    return SkelvEmbedded::ROOT if defined?(SkelvEmbedded::ROOT)
    return ENV['SKELV_ROOT'] if ENV['SKELV_ROOT'] && !ENV['SKELV_ROOT'].empty?

    File.expand_path('../..', __dir__)
  end

  def platform
    from_launcher = ENV['SKELV_LAUNCHER_PLATFORM']
    return from_launcher if from_launcher && !from_launcher.empty?

    defined?(SkelvEmbedded::PLATFORM) ? SkelvEmbedded::PLATFORM : nil
  end
end
