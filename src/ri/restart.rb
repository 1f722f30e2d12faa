# Starting the program again: the launcher's executable with the arguments the
# launcher was given (its own switches among them).
module SkelvRestart
  module_function

  # The program and its arguments as a list, with `extra_arguments` at the end.
  def command(*extra_arguments)
    [*program, *arguments, *extra_arguments]
  end

  # The launcher's executable; run without the launcher, the interpreter and
  # its script.
  def program
    from_launcher = ENV['SKELV_LAUNCHER_EXECUTABLE_PATH']
    return [from_launcher] if from_launcher && !from_launcher.empty?

    require 'rbconfig'
    [RbConfig.ruby, $PROGRAM_NAME]
  end

  # The launcher hands its arguments over as they were, each one a UTF-8 string.
  def arguments
    (defined?(::SKELV_LAUNCHER_ARGV) ? ::SKELV_LAUNCHER_ARGV : ARGV).map(&:dup)
  end

  # Starts the new run beside this one and returns its process id; ending this
  # run is the caller's. The command goes to the system as a list, never
  # through a shell, so no argument can become a command of its own.
  def restart(*extra_arguments)
    executable, *rest = command(*extra_arguments)
    pid = Process.spawn([executable, executable], *rest)
    Process.detach(pid)
    pid
  end
end
