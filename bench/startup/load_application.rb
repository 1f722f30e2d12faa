# The start-up benchmark's root script: loads the application's scripts in load
# order as the application's root script does, never runs src/main.rb, and prints
# how long the loading took, in seconds. Run by a launcher built as the product
# is, whose payload holds it in the root script's place, and by plain ruby over
# the tree that SKELV_ROOT names.
root = defined?(SkelvEmbedded::ROOT) ? SkelvEmbedded::ROOT : ENV.fetch('SKELV_ROOT')
load File.join(root, 'src/ri/runtime_paths.rb')
load File.join(root, 'src/ri/boot.rb')
started = Process.clock_gettime(Process::CLOCK_MONOTONIC)
SkelvBoot.load_application
print Process.clock_gettime(Process::CLOCK_MONOTONIC) - started
