# frozen_string_literal: true

# The speech line of the application's self-report: starts the staged speech
# bridge, shakes hands, lists its voices, speaks one short sentence and quits.
module QuorvaneProbes
  module SpeechBridge
    MAGIC = 0xACEDFEED
    VERSION = 1
    MAX_FRAME_SIZE = 0xFFFFFF
    HELLO = 1
    SPEAK = 6
    QUIT = 11
    LIST_VOICES = 12
    HELLO_TIMEOUT = 3.0
    # A synchronous SPEAK answers only when the sentence has been heard.
    REQUEST_TIMEOUT = 30.0
    SENTENCE = 'Quorvane speech bridge ready.'

    class Error < StandardError; end

    # One bridge process, spoken to over its standard input and output.
    class Client
      attr_reader :protocol_version

      def initialize(path)
        @io = IO.popen([path, { err: File::NULL }], 'r+b')
      end

      def request(command, payload = ''.b, timeout = REQUEST_TIMEOUT)
        payload = payload.b
        size = payload.bytesize
        header = [MAGIC, (VERSION << 4) | command, size & 0xFFFF, size >> 16].pack('VCvC')
        @io.write(header + payload)
        @io.flush
        read_response(command, timeout)
      end

      def close
        @io.close unless @io.closed?
      rescue IOError, SystemCallError
        nil
      end

      private

      def read_response(command, timeout)
        deadline = monotonic + timeout
        header = read_exact(8, deadline)
        magic, control, length_low, length_high = header.unpack('VCvC')
        length = length_low | (length_high << 16)
        version = control >> 4
        if magic != MAGIC || version != VERSION || (control & 0x0F) != command ||
           length < 4 || length > MAX_FRAME_SIZE
          raise Error, 'broken speech bridge response'
        end
        @protocol_version = version
        payload = read_exact(length, deadline)
        status = payload.unpack1('l<')
        raise Error, format('SAPI bridge command failed: 0x%08X', status & 0xFFFFFFFF) if status.negative?

        payload.byteslice(4..)
      end

      def read_exact(count, deadline)
        data = ''.b
        while data.bytesize < count
          left = deadline - monotonic
          raise Error, 'speech bridge timed out' if left <= 0 || IO.select([@io], nil, nil, left).nil?

          data << @io.readpartial(count - data.bytesize)
        end
        data
      rescue EOFError
        raise Error, 'speech bridge ended early'
      end

      def monotonic
        Process.clock_gettime(Process::CLOCK_MONOTONIC)
      end
    end

    def self.default_path
      File.expand_path('../../bin/ext/linux/QuorvaneSapiBridge64', __dir__)
    end

    def self.string(text)
      text = text.b
      [text.bytesize].pack('V') + text
    end
  end

  # The report lines of the speech bridge at `path`, or one line saying why it
  # did not answer.
  def self.speech_bridge_report(path = SpeechBridge.default_path)
    speech_bridge_report!(path)
  rescue SpeechBridge::Error, SystemCallError, IOError => e
    ["speech bridge: unavailable (#{e.message})"]
  end

  # The same lines; raises when the bridge is missing or does not answer.
  def self.speech_bridge_report!(path = SpeechBridge.default_path)
    raise SpeechBridge::Error, "not found at #{path}" unless File.executable?(path)

    client = SpeechBridge::Client.new(path)
    begin
      client.request(SpeechBridge::HELLO, ''.b, SpeechBridge::HELLO_TIMEOUT)
      voices = client.request(SpeechBridge::LIST_VOICES).unpack1('V')
      client.request(SpeechBridge::SPEAK, [0].pack('V') + SpeechBridge.string(SpeechBridge::SENTENCE))
      client.request(SpeechBridge::QUIT)
      ["speech bridge: protocol #{client.protocol_version}, #{voices} voices"]
    ensure
      client.close
    end
  end
end

if defined?(SkelvProbes)
  SkelvProbes.register('speech bridge') { QuorvaneProbes.speech_bridge_report! }
end
