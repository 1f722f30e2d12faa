// The player's state machine: handles commands, watches the loads of the
// current and the preloaded track, and while a track plays decodes, scales and
// writes packet after packet to the sink, reporting everything as events.
//
// It runs on the player thread's own io_context. Commands and load results
// wake one pump(), which runs passes until nothing is left to do; while a
// track plays it never returns, and the sink's blocking write is what paces
// it. Commands are seen between packets. Tests drive pass() one at a time.
//
// The decoder never waits for the network: it is asked for a packet, or for
// a seek, once the bytes it says it reads next are there, and when it meets
// bytes that are not, it says so. While they are missing the pump returns,
// and the download's news of the file or the reader's limit wakes it again;
// a wait that is over without them ends the track as a failed read would.
// Commands are seen meanwhile, so a stop, another track, a seek or a pause
// never waits for the network. A seek whose bytes are missing lands once they
// come, paused or playing; a paused one whose wait ran out waits for Play.
// Once a seek lands the packets whose bytes are here play at once, while the
// seek waits for the bytes ahead of its landing. Each seek's wait is its own,
// counted from the seek.
//
// Threading: the player thread alone; loads run on threads of their own and
// meet the player only through their loaders and the load-handle table.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unbounded_channel.h"
#include "playback/converter.h"
#include "playback/fetch/playback_session.h"
#include "playback/normalisation.h"
#include "playback/player/loader.h"
#include "playback/player/player_state.h"
#include "playback/player_config.h"
#include "playback/player_messages.h"
#include "playback/sink.h"

namespace qs {

// Starts the load of a track at a position (milliseconds) on a thread of its
// own, for the given session; the result arrives through the loader.
using LoadFn = std::function<Loader(const SpotifyUri& track_id, std::uint32_t position_ms,
                                    std::shared_ptr<PlaybackSession> session)>;

// What a player is made of besides its command channel and executor.
struct PlayerParts {
  PlayerConfig config;
  std::shared_ptr<PlaybackSession> session;
  std::unique_ptr<Sink> sink;
  std::unique_ptr<VolumeSource> volume;
  std::unique_ptr<Converter> converter;
  LoadFn load;
  // Waits for every load thread still running; called once, as the player ends.
  std::function<void()> join_loads;
  std::function<PlayerClock::time_point()> clock = [] { return PlayerClock::now(); };
  std::uint64_t player_id = 0;
};

class PlayerInternal {
 public:
  PlayerInternal(PlayerCommandChannel::Receiver commands, asio::any_io_executor executor, PlayerParts parts);
  // Joins the load threads that are still running.
  ~PlayerInternal();
  PlayerInternal(const PlayerInternal&) = delete;
  PlayerInternal& operator=(const PlayerInternal&) = delete;

  // Queues the first pump on the executor; the executor's context then runs
  // until the command channel has closed.
  void start();

  enum class PassOutcome {
    kAgain,     // something happened or a track plays: run another pass
    kPending,   // wait for the next command or load result
    kFinished,  // the command channel has closed
  };
  // One pass: every waiting command, the loads, one packet while playing,
  // the preload-due check.
  PassOutcome pass();

  const PlayerState& state() const { return state_; }
  const PreloadSlot& preload() const { return preload_; }
  SinkState sink_state() const { return sink_state_; }

 private:
  void pump();
  void arm_wakeups();

  Result<void> handle_command(PlayerCommand command);
  Result<void> handle_command_load(const SpotifyUri& track_id, std::optional<std::uint64_t> play_request_id,
                                   bool start_playing, std::uint32_t position_ms);
  Result<void> load_current_track_again(const SpotifyUri& track_id, std::uint64_t play_request_id,
                                        bool start_playing, std::uint32_t position_ms);
  Result<void> load_finished_track_again(std::uint64_t play_request_id, bool start_playing,
                                         std::uint32_t position_ms);
  Result<void> handle_command_seek(std::uint32_t position_ms);
  // Asks the decoder for the track's unfinished seek once; when the seek's
  // bytes are missing, the track waits for them.
  void try_unfinished_seek(player_states::ActiveTrack& track);
  void handle_preload(const SpotifyUri& track_id);
  void handle_play();
  void handle_pause();
  void handle_player_stop();
  void handle_filter_explicit_content(bool filter);
  void start_playback(const SpotifyUri& track_id, std::uint64_t play_request_id, LoadedTrack loaded,
                      bool start_playing, std::optional<player_states::UnfinishedSeek> unfinished_seek = std::nullopt);
  Loader load_track(const SpotifyUri& track_id, std::uint32_t position_ms);

  void poll_loading();
  void poll_preload();
  // An unfinished seek once its bytes are there, then one packet while
  // playing. True when the track goes on at once.
  bool track_step();
  // True when a packet was written, or the decoder may be asked again at once.
  bool playing_step();
  // Whether the bytes the decoder reads next are there: see the head of this
  // file. False also when the wait was over without them. A landed seek's
  // wait for the bytes ahead holds back no packet whose bytes are here; when
  // it runs out that is the seek's error alone.
  bool bytes_present(player_states::ActiveTrack& track);
  // The bytes from the read position the decoder's next step waits for.
  std::uint64_t next_read_wait(player_states::ActiveTrack& track) const;
  bool next_read_present(player_states::ActiveTrack& track) const;
  // A watch for the bytes the track's decoder reads next; nothing when they
  // are there.
  std::optional<NextBytesWatch> watch_next_read(player_states::ActiveTrack& track) const;
  // The wait for the track's bytes was over without them: a playing track
  // ends; a paused one's seek waits for Play.
  void bytes_never_came(player_states::ActiveTrack& track, const Error& error);
  // What the playing file calls with news while the player waits for it.
  std::function<void()> file_news_changed() const;
  void write_packet(DecodedPacket decoded);
  void preload_due_check();
  void playing_to_paused();
  // With a failure the track cannot go on: Unavailable instead of EndOfTrack.
  void playing_to_end_of_track(std::optional<std::string> failure);

  // False when the sink would not start (logged; a playing track pauses).
  bool ensure_sink_running();
  void ensure_sink_stopped(bool temporarily);
  void tell_sink_state(SinkState state);

  // Stamps the position reports with the current generation.
  void send_event(PlayerEvent event);

  PlayerCommandChannel::Receiver commands_;
  const asio::any_io_executor executor_;
  PlayerParts parts_;
  const PlayerConfig& config_ = parts_.config;

  PlayerState state_;
  PreloadSlot preload_;
  SinkState sink_state_ = SinkState::kClosed;
  std::optional<SinkEventCallback> sink_event_callback_;
  std::vector<PlayerEventChannel::Sender> event_senders_;
  std::uint64_t play_request_id_counter_ = 0;
  bool auto_normalise_as_album_ = false;
  LimiterState limiter_;
  PlayerClock::time_point last_position_update_;
  std::uint64_t generation_ = 0;  // of the last Load or Seek taken

  // News of the playing file's download while the player waits for its
  // bytes; the player's own sender keeps the channel open.
  struct FileNews {
    struct Changed {};
    using Channel = UnboundedChannel<Changed>;
    FileNews() : FileNews(Channel::create()) {}
    explicit FileNews(std::pair<Channel::Sender, Channel::Receiver> channel)
        : sender(std::move(channel.first)), receiver(std::move(channel.second)) {}
    Channel::Sender sender;
    Channel::Receiver receiver;
  };
  FileNews file_news_;
  // The reader's limit of that wait.
  asio::steady_timer bytes_deadline_;
};

}  // namespace qs
