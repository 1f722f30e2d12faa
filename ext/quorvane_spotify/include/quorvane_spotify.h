/*
quorvane_spotify: the streaming-service library, seen from its host.

The library has no other entry points than the 33 functions below, all named
qs_*. The host opens the library by file name, calls qs_abi_version() first and
refuses a library that does not answer 1, then binds the other exports by name.

Conventions
===========
Threads: every export may be called from any thread, at any time, concurrently
with the others. Exports marked "posts" queue a command for the library's engine
thread and return at once; exports marked "waits" queue one and wait for its
answer for at most 40 seconds; every other export works on the caller's thread.

Texts in: a `const char*` argument is read up to its NUL byte; NULL reads as "".
The bytes are decoded as UTF-8 and every maximal ill-formed sequence becomes one
U+FFFD. The library copies the text and keeps no pointer to it after returning.

Texts out: a `char*` result is an owned text: NUL-terminated UTF-8 allocated by
the library. Hand it back unchanged, exactly once, to qs_free_string() and never
release it otherwise. An empty result is "", not NULL. NULL comes back only after
an internal fault, from qs_take_login_url() when nothing is pending, and for a
result that would hold a NUL byte; read NULL like "".

Errors: none cross the interface. A failed query answers its empty value ("[]"
for lists, "null" for objects, 0 for qs_open) and the reason goes to the log set
with qs_init(). Every export but qs_abi_version, qs_credentials_serial and
qs_free_string runs under a fault guard: an internal fault is logged as
"[spotify] panic caught at the C boundary" and the export returns its fault
value (NULL for owned texts, 0 for handles and 0/1 answers, -1 for qs_read_pcm,
1 for qs_stream_finished).

What ends the host process: exhausted memory, and a broken invariant of the
track player (a state that no sequence of commands reaches). The player then
writes its line to the standard error stream and to the log, as "[spotify] the
player ends the process: <text>", and exits with status 1. Failures of the
network, of an audio file, of decoding or of the audio output never end it: a
track that cannot be played or go on ends its stream "unavailable" with a line
in the log, and an output that fails pauses playback.

Limits: a limit of 0 or less selects the query's default, a limit at or above
its maximum selects the maximum (defaults/maximums are given per query below).

Audio: 44100 Hz stereo interleaved 32-bit float; qs_read_pcm counts frames of
two samples. Stream handles are 1, 2, 3 ... in registration order for the life
of the process and never reused; 0 means "no stream".

JSON: compact, object members in ascending byte order of their names; the
shapes are described with the exports that return them.
*/
#ifndef QUORVANE_SPOTIFY_H
#define QUORVANE_SPOTIFY_H

#include <stdint.h>

#if defined(_WIN32)
#define QS_API __declspec(dllexport)
#else
#define QS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#define QS_NOEXCEPT noexcept
#else
#define QS_NOEXCEPT
#endif

/* ---- Library and set-up ---------------------------------------------------- */

/* Always 1. No guard. */
QS_API int32_t qs_abi_version(void) QS_NOEXCEPT;

/* Sets the log file (every non-empty log_path replaces the earlier one) and the
   cache directory (only the first non-empty cache_dir of the process counts).
   Returns 1 when this call stored the cache directory, else 0. Creates nothing
   and does not start the engine. */
QS_API int32_t qs_init(const char* cache_dir, const char* log_path) QS_NOEXCEPT;

/* Owned text: the stored cache directory, or the folder "quorvane_spotify_cache"
   in the system's temporary directory when none was stored. */
QS_API char* qs_cache_dir(void) QS_NOEXCEPT;

/* Releases an owned text; NULL is ignored. No guard. */
QS_API void qs_free_string(char* text) QS_NOEXCEPT;

/* ---- Login and credentials ------------------------------------------------- */

/* Posts a login; owned text: the login state word at that instant, one of
   "loggedout", "loggingin", "ok", "nopremium", "failed". */
QS_API char* qs_login(void) QS_NOEXCEPT;
/* Owned text: the login state word (starts the engine on first use). */
QS_API char* qs_status(void) QS_NOEXCEPT;
/* Posts a logout. */
QS_API void qs_logout(void) QS_NOEXCEPT;
/* 1 when reusable credentials are stored in the library, else 0. */
QS_API int32_t qs_has_login(void) QS_NOEXCEPT;
/* Owned text: the stored credentials as {"username":..,"auth_type":..,"auth_data":..},
   or "" when none are stored. */
QS_API char* qs_credentials(void) QS_NOEXCEPT;
/* How often the engine itself stored or removed credentials. No guard. */
QS_API int64_t qs_credentials_serial(void) QS_NOEXCEPT;
/* 1 when the text was taken (credentials stored, or a blank text removed them),
   0 when it was refused. */
QS_API int32_t qs_set_credentials(const char* json) QS_NOEXCEPT;
/* The page answered to the browser at the end of a browser login. */
QS_API void qs_set_login_page(const char* html) QS_NOEXCEPT;
/* Ends a browser login that is waiting for the browser. */
QS_API void qs_cancel_login(void) QS_NOEXCEPT;
/* Owned text: a pending browser sign-in address, handed out once; NULL when none
   is pending (always, on the desktop platform). */
QS_API char* qs_take_login_url(void) QS_NOEXCEPT;

/* ---- Queries (each waits; owned JSON text; "[]" or "null" without an answer) -- */

/* Track rows: [{"album","album_uri","artist","artist_uri","duration","title","uri"}].
   Limit: default 30, maximum 100. */
QS_API char* qs_search(const char* query, int64_t limit) QS_NOEXCEPT;
/* Search rows: [{"album_uri","artist_uri","duration","kind","name","sub","uri"}].
   Limit: default 20, maximum 50. */
QS_API char* qs_search_typed(const char* query, int64_t limit) QS_NOEXCEPT;
/* Track rows of the saved tracks. Limit: default and maximum 10000. */
QS_API char* qs_library(int64_t limit) QS_NOEXCEPT;
/* Named rows: [{"name","uri"}]. Limit: default 100, maximum 500. */
QS_API char* qs_playlists(int64_t limit) QS_NOEXCEPT;
/* Track rows of a playlist. Limit: default and maximum 10000. */
QS_API char* qs_playlist_tracks(const char* uri, int64_t limit) QS_NOEXCEPT;
/* Track rows of a track's radio. Limit: default 50, maximum 200. */
QS_API char* qs_track_radio(const char* uri, int64_t limit) QS_NOEXCEPT;
/* Collection {"artist","name","tracks","uri"} or "null". Limit: 10000 / 10000. */
QS_API char* qs_show(const char* uri, int64_t limit) QS_NOEXCEPT;
/* Artist {"albums","biography","name","related","top","uri"} or "null".
   Limit: default 50, maximum 200. */
QS_API char* qs_artist(const char* uri, int64_t limit) QS_NOEXCEPT;
/* Collection or "null". Limit: default and maximum 10000. */
QS_API char* qs_album(const char* uri, int64_t limit) QS_NOEXCEPT;

/* ---- Playback and streams -------------------------------------------------- */

/* Waits; opens a track at start_ms (clamped to 0 .. 4294967295). Returns a new
   stream handle, or 0 when the track could not be opened or no answer came. */
QS_API int64_t qs_open(const char* uri, int64_t start_ms) QS_NOEXCEPT;
/* Copies at most `frames` whole frames, oldest first, into buffer (room for
   frames * 2 floats). Returns the frames copied (0 when nothing is available or
   buffer is NULL or frames <= 0), or -1 for an unknown handle or a stream that
   has ended and is drained. Never waits and never allocates. */
QS_API int32_t qs_read_pcm(int64_t handle, float* buffer, int32_t frames) QS_NOEXCEPT;
/* 1 when the stream has ended and is drained, or the handle is unknown; else 0. */
QS_API int32_t qs_stream_finished(int64_t handle) QS_NOEXCEPT;
/* Owned text: "uri", "title", "artist", "album", "duration", "position" of the
   engine's current item; "state": the stream's own state word ("init", "ok",
   "finished", "unavailable") or else the now-playing state; other keys: "". */
QS_API char* qs_stream_get(int64_t handle, const char* key) QS_NOEXCEPT;
/* Stops the stream and forgets its handle; unknown handles are ignored. */
QS_API void qs_stream_close(int64_t handle) QS_NOEXCEPT;
/* Posts a control word: "play", "pause", "stop", "seek" (arg: position in ms),
   "seekrel" (arg: signed offset in ms); other words are ignored. Returns at
   once. After "seekrel" on a stream still playing, qs_read_pcm of that stream
   answers 0 until the seek has landed (a second at most), so the next audio
   read is that of the target. The target counts from the audio read before
   the call: should the library take longer than that second to get to the
   seek, the reads meanwhile bring the audio that follows, and the seek still
   lands where it was aimed. */
QS_API void qs_control(const char* action, int64_t arg) QS_NOEXCEPT;
/* Owned text: {"album","artist","duration","position","state","title","uri"}. */
QS_API char* qs_now_playing(void) QS_NOEXCEPT;

/* ---- Diagnostics (caller's thread; never start the engine) ----------------- */

/* Registers a synthetic stream of `frames` frames whose interleaved sample i is
   i / 1000.0f, ended when done != 0. Returns its handle; 0 when frames exceeds
   4194304. */
QS_API int64_t qs_test_stream(int32_t frames, int32_t done) QS_NOEXCEPT;
/* Sets (on != 0) or clears a stream's discard flag: while set, every read returns
   0, or -1 once the stream has ended, and what is queued waits for the flag to
   clear. */
QS_API void qs_test_gate(int64_t handle, int32_t on) QS_NOEXCEPT;
/* Owned text: one object holding a sample of every JSON shape, under the names
   "album", "artist", "none", "now", "playlists", "rows", "tracks". */
QS_API char* qs_test_shapes(void) QS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_SPOTIFY_H */
