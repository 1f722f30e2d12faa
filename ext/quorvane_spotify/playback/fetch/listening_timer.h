// A timer of one file's download whose waits end at once on a stop, and
// whenever someone starts listening to the file (a reader starts waiting, or
// reads again while nobody listened: StreamedFileShared::hear_readers), so
// that a wait planned for nobody, or for a reader's limit that a new wait
// brings closer, is planned anew.
//
//   ListeningTimer wake(shared, co_await asio::this_coro::executor, stop);
//   wake.timer()->expires_at(planned);
//   co_await wake.timer()->async_wait(kNoThrowAwaitable);  // then plan again
//
// Threading: as StoppableTimer's; the news of a listener is posted to the
// executor too. Made and dropped without the file's status lock held.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <stop_token>

#include "playback/fetch/stoppable_timer.h"
#include "playback/fetch/streamed_file_shared.h"

namespace qs {

class ListeningTimer {
 public:
  ListeningTimer(StreamedFileShared& shared, const asio::any_io_executor& executor, const std::stop_token& stop)
      : shared_(shared), stoppable_(executor, stop) {
    quorvane::MutexLock lock(shared_.status_mutex);
    listener_ = shared_.hear_readers([executor, timer = stoppable_.timer()] {
      asio::post(executor, [timer] { timer->cancel(); });
    });
  }
  ListeningTimer(const ListeningTimer&) = delete;
  ListeningTimer& operator=(const ListeningTimer&) = delete;
  ~ListeningTimer() {
    quorvane::MutexLock lock(shared_.status_mutex);
    shared_.stop_hearing_readers(listener_);
  }

  const std::shared_ptr<asio::steady_timer>& timer() const { return stoppable_.timer(); }

 private:
  StreamedFileShared& shared_;
  StoppableTimer stoppable_;
  std::uint64_t listener_ = 0;
};

}  // namespace qs
