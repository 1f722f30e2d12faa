#include "playback/player/testkit/streamed_track.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "playback/fetch/fetch_task.h"

namespace qs::testkit {

struct StreamedTrack::Shared {
  Shared(std::uint64_t file_size, const AudioFetchParams& params, const std::stop_token& load_stop)
      : file(std::make_shared<StreamedFileShared>("https://cdn.invalid/streamed", file_size, kPacketBytes, params,
                                                  asio::any_io_executor(), load_stop)) {
    auto [sender, receiver] = UnboundedChannel<FetchCommand>::create();
    commands.emplace(std::move(sender));
    requests.emplace(std::move(receiver));
  }

  std::shared_ptr<StreamedFileShared> file;
  std::optional<FetchCommandSender> commands;
  std::optional<FetchCommandReceiver> requests;  // the test's thread alone
  std::atomic<int> packets{0};
};

namespace {

std::uint32_t position_ms(std::uint64_t byte) {
  return static_cast<std::uint32_t>(byte / StreamedTrack::kPacketBytes * 1000);
}

class StreamedDecoder final : public AudioDecoder {
 public:
  StreamedDecoder(std::shared_ptr<StreamedFileShared> file, FetchController controller, std::atomic<int>& packets,
                  std::shared_ptr<const void> keep)
      : file_(std::move(file)), controller_(std::move(controller)), packets_(packets), keep_(std::move(keep)) {}

  Result<std::uint32_t> seek(std::uint32_t position_ms) override {
    position_ = std::min<std::uint64_t>(position_ms / 1000 * StreamedTrack::kPacketBytes, file_->file_size);
    buffer_end_ = position_;
    file_->set_read_position(position_);
    // A real seek reads at its landing.
    QS_TRY(fill(std::min(position_ + 1, file_->file_size)));
    return qs::testkit::position_ms(position_);
  }

  std::uint64_t next_read_size() override {
    const std::uint64_t end = std::min(position_ + StreamedTrack::kPacketBytes, file_->file_size);
    return end > buffer_end_ ? end - buffer_end_ : 0;
  }

  Result<std::optional<DecodedPacket>> next_packet() override {
    if (position_ >= file_->file_size) return std::optional<DecodedPacket>();
    const std::uint64_t start = position_;
    QS_TRY(fill(std::min(start + StreamedTrack::kPacketBytes, file_->file_size)));
    position_ = std::min(start + StreamedTrack::kPacketBytes, file_->file_size);
    ++packets_;
    const double value = static_cast<double>(start / StreamedTrack::kPacketBytes) / 1000.0;
    return std::optional<DecodedPacket>(DecodedPacket{PacketPosition{qs::testkit::position_ms(start), false},
                                                      AudioPacket{AudioPacket::Samples{value, -value}}});
  }

 private:
  // Reads until the buffer reaches `until`, as the real decoder reads its
  // file: each read takes what is there from the read position on, up to a
  // read buffer, and none waits: the bytes missing at the read position make
  // the step fail with bytes_missing_error(), to be asked again. Its reads
  // ask for nothing; the player's watch does.
  Result<void> fill(std::uint64_t until) {
    while (buffer_end_ < until) {
      std::uint64_t contiguous = 0;
      {
        StreamedFileShared& file = *file_;
        quorvane::MutexLock lock(file.status_mutex);
        if (file.stopped()) return fail(decoder_error(download_stopped_error().error().text()));
        contiguous = file.download_status.downloaded.contained_length_from_value(buffer_end_);
      }
      if (contiguous == 0) return fail(bytes_missing_error());
      buffer_end_ += std::min({contiguous, kReadSize, file_->file_size - buffer_end_});
      file_->set_read_position(buffer_end_);
    }
    return {};
  }

  static constexpr std::uint64_t kReadSize = 65536;

  std::shared_ptr<StreamedFileShared> file_;
  FetchController controller_;  // the file's reader holds one, which keeps its download going
  std::atomic<int>& packets_;
  std::shared_ptr<const void> keep_;  // what `packets_` lives in
  std::uint64_t position_ = 0;        // of the next packet
  std::uint64_t buffer_end_ = 0;      // what was read from the file: the file's read position
};

}  // namespace

StreamedTrack::StreamedTrack(std::uint64_t file_size, const AudioFetchParams& params, std::stop_token load_stop)
    : shared_(std::make_shared<Shared>(file_size, params, load_stop)) {}

std::unique_ptr<AudioDecoder> StreamedTrack::decoder() const {
  return std::make_unique<StreamedDecoder>(shared_->file, controller(), shared_->packets, shared_);
}

FetchController StreamedTrack::controller() const { return FetchController(*shared_->commands, shared_->file); }

void StreamedTrack::arrive(ByteRange range) {
  StreamedFileShared& file = *shared_->file;
  quorvane::MutexLock lock(file.status_mutex);
  file.download_status.requested.subtract_range(range);
  file.download_status.downloaded.add_range(range);
  file.notify_arrival();
}

std::vector<ByteRange> StreamedTrack::requests() {
  while (std::optional<FetchCommand> command = shared_->requests->try_receive()) requests_.push_back(command->range);
  return requests_;
}

bool StreamedTrack::stopped() const {
  StreamedFileShared& file = *shared_->file;
  quorvane::MutexLock lock(file.status_mutex);
  return file.stopped();
}

bool StreamedTrack::waited_for() const {
  StreamedFileShared& file = *shared_->file;
  quorvane::MutexLock lock(file.status_mutex);
  return file.waiting_deadline().has_value();
}

int StreamedTrack::packets() const { return shared_->packets.load(); }

}  // namespace qs::testkit
