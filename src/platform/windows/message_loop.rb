# The window message loop of the process's first thread, which owns the
# application's windows: it runs while src/main.rb runs on a thread of its own
# and ends when that thread's end posts the quit message.
require 'fiddle'

module SkelvMessageLoop
  WM_QUIT = 0x0012
  PM_NOREMOVE = 0x0000
  # MSG on x64: hwnd 8, message 4 and 4 of padding, wParam 8, lParam 8, time 4,
  # pt 8, lPrivate 4.
  MSG_SIZE = 48

  # Fiddle writes an unsigned C type as its signed type negated.
  UINT = -Fiddle::TYPE_INT
  SIGNATURES = {
    'user32.dll' => {
      'GetMessageW' => [[Fiddle::TYPE_VOIDP, Fiddle::TYPE_VOIDP, UINT, UINT], Fiddle::TYPE_INT],
      'PeekMessageW' => [[Fiddle::TYPE_VOIDP, Fiddle::TYPE_VOIDP, UINT, UINT, UINT], Fiddle::TYPE_INT],
      'TranslateMessage' => [[Fiddle::TYPE_VOIDP], Fiddle::TYPE_INT],
      'DispatchMessageW' => [[Fiddle::TYPE_VOIDP], Fiddle::TYPE_INTPTR_T],
      'PostThreadMessageW' => [[UINT, UINT, Fiddle::TYPE_UINTPTR_T, Fiddle::TYPE_INTPTR_T], Fiddle::TYPE_INT],
    },
    'kernel32.dll' => {
      'GetCurrentThreadId' => [[], UINT],
    },
  }.freeze

  class << self
    # On the first thread, before the application thread starts. The thread gets
    # its message queue here, so that the quit message of an application thread
    # that ends at once is not lost.
    def prepare
      @calls ||= bind
      @message = Fiddle::Pointer.malloc(MSG_SIZE, Fiddle::RUBY_FREE)
      @calls['PeekMessageW'].call(@message, nil, 0, 0, PM_NOREMOVE)
      @thread_id = @calls['GetCurrentThreadId'].call
      nil
    end

    # Fiddle calls run without the runtime's lock, so the application thread
    # goes on while GetMessageW waits.
    def run
      loop do
        # 0 is the quit message, -1 a failure of the queue: both end the loop.
        result = @calls['GetMessageW'].call(@message, nil, 0, 0)
        break if result.zero? || result == -1

        @calls['TranslateMessage'].call(@message)
        @calls['DispatchMessageW'].call(@message)
      end
      nil
    end

    # From any thread, once `prepare` has run.
    def post_quit
      @calls['PostThreadMessageW'].call(@thread_id, WM_QUIT, 0, 0)
      nil
    end

    private

    def bind
      SIGNATURES.each_with_object({}) do |(library, functions), calls|
        handle = Fiddle.dlopen(library)
        functions.each do |name, (arguments, result)|
          calls[name] = Fiddle::Function.new(handle[name], arguments, result)
        end
      end
    end
  end
end
