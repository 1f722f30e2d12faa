// The order of the streaming library's locks, outermost first: a thread holding
// one of them takes only locks further down the list, and none is held across
// a wait, a handler or a libcurl call that can run callbacks.
//
//   EngineState::held_position_mutex_   before the engine state's other four
//                                       (engine/engine_state.h)
//   EngineState::current_stream_mutex_,
//   StreamRegistry::mutex_              the open stream and the registry's feeds
//                                       (engine/base/stream_registry.h)
//   the current sink cell's slot lock   (engine/stream/sink_target.cc)
//   SinkTarget::mutex_                  a cell's own lock; the sink releases it
//                                       before it pushes (engine/stream/sink_target.h)
//   PcmFeed's state, format and queue   each held for one copy or update
//   locks                               (engine/base/pcm_feed.h)
//   StreamedFileShared::status_mutex    a file's download status; its reader sends
//                                       fetch commands, its task prepares requests and
//                                       a watch of its bytes hears of changes under it
//                                       (playback/fetch/streamed_file_shared.h)
//   SessionShared::packet_sender_mutex  the outgoing packet queue's sending side,
//                                       held to fill, copy or send on it
//                                       (session/core/session_shared.h)
//   HttpTransport::Core::mutex, an      the command queue; an exchange's head, buffer
//   exchange's mutex                    and completion; never one inside the other
//                                       (session/http/http_transport.h)
//   an exchange wait's mutex            held while it posts its coroutine's
//                                       resumption, which takes asio's locks only
//                                       (session/http/http_transport.cc)
//   an async primitive's mutex          a channel's, a semaphore's or a wait's state
//                                       (base/async_wait.h, base/unbounded_channel.h)
//   ParkedWaits' mutex                  innermost (base/async_wait.h)
//
// SessionShared::data_mutex is a leaf: nothing is taken while it is held.
//
// The order marks Clang checks (-Wthread-safety-beta), each on one lock of a
// pair: held_position_mutex_ before the engine state's other four;
// current_stream_mutex_, StreamRegistry::mutex_ and SinkTarget::mutex_ before
// PcmFeed's three (PcmFeed lets those classes name its locks);
// packet_sender_mutex before data_mutex. The order follows the marks from one
// to the next, so held_position_mutex_ is also before PcmFeed's locks.
//
// Clang cannot check the rest, which keeps its place in the list above only:
// - its analysis sees the locks one function body takes; a nesting through a
//   call (the registry reading a feed's length, the slot running an action on
//   a cell) is checked only where one body takes both;
// - a mark names the other lock's declaration, which must be in reach: none
//   reaches a class of one source file (the slot lock, the transport's core
//   and exchange locks) or a lock behind another layer's interface (the
//   download status over the session's sender, reached only through Session),
//   and Clang rejects another class's lock in a class template's mark (an
//   async primitive's lock before ParkedWaits');
// - "never one inside the other" has no mark.
#pragma once
