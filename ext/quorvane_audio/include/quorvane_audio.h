/* quorvane_audio: the audio engine's C interface.

   The engine plays, decodes, processes, records and encodes audio for the
   application's scripts, which load the shared library by file name and call
   these 78 exports through a foreign-function binding.

   Conventions (every export):
   - Every export but QA_GetVersion stores the calling thread's error code
     (QA_ErrorGetCode) before it returns: 0 on success, one of TONIX_ERROR_*
     otherwise. The code is per thread: read it on the thread that made the call.
   - Failure values: BOOL 0, handle 0, int or u32 or u64 with all bits set (-1),
     double -1.0, pointer NULL.
   - Handles are 32-bit values from one counter shared by channels, samples,
     effects and encoders; the first is 0x10001, 0 is never a handle. A handle
     stays valid until its object is freed; a call racing a free of the same
     handle either works on the still-alive object or fails with
     TONIX_ERROR_HANDLE.
   - Audio inside the engine is interleaved 32-bit float. 8-bit unsigned and
     16-bit signed samples appear only at this interface, chosen by a channel's
     flags: 4 bytes with TONIX_SAMPLE_FLOAT, else 1 with TONIX_SAMPLE_8BITS,
     else 2. A frame is one sample per channel; byte counts are
     frames x channels x sample size.
   - Names: UTF-16 with TONIX_UNICODE in the flags, else narrow UTF-8.
   - Any thread may call any export. No export throws; none blocks on anything
     but the engine's short-held locks, the join of an engine thread, or the
     opening of a file or network address.
   - Environment: QUORVANE_AUDIO_NULL (set, not empty and not beginning with
     "0": every device is the silent null device; read at every use) and
     QUORVANE_AUDIO_DEBUG (decoder diagnostics). */
#ifndef QUORVANE_AUDIO_H
#define QUORVANE_AUDIO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define QA_API __declspec(dllexport)
#else
#define QA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define QA_NOEXCEPT noexcept
extern "C" {
#else
#define QA_NOEXCEPT
#endif

typedef int32_t QA_BOOL; /* 1 or 0 */

#define QA_VERSION 0x00010000u

/* ---- Error codes (QA_ErrorGetCode) ------------------------------------- */
#define TONIX_OK 0
#define TONIX_ERROR_MEM 1       /* allocation failed; push buffer full */
#define TONIX_ERROR_FILEOPEN 2  /* NULL name or data; not found (HTTP 401/403/404) */
#define TONIX_ERROR_DRIVER 3    /* no audio context; device could not be initialised */
#define TONIX_ERROR_HANDLE 5    /* unknown handle, wrong type, channel being destroyed */
#define TONIX_ERROR_FORMAT 6    /* rate not positive, channel count outside 1..8 */
#define TONIX_ERROR_POSITION 7  /* seek failed or beyond a sample's end */
#define TONIX_ERROR_INIT 8      /* no current output device, or device not open */
#define TONIX_ERROR_START 9     /* device could not be started; channel's device not open */
#define TONIX_ERROR_ALREADY 14  /* device already open; already attached or running */
#define TONIX_ERROR_ILLTYPE 19  /* unknown attribute id or effect type */
#define TONIX_ERROR_ILLPARAM 20 /* option id >= 64; NULL record; value out of range */
#define TONIX_ERROR_DEVICE 23   /* no such device */
#define TONIX_ERROR_NOPLAY 24   /* pausing a channel that is not playing */
#define TONIX_ERROR_NOTFILE 27  /* file position of a source that has none */
#define TONIX_ERROR_EMPTY 31    /* a sample decoded to no frames */
#define TONIX_ERROR_NONET 32    /* a network address could not be opened */
#define TONIX_ERROR_CREATE 33   /* encoder output could not be created or written */
#define TONIX_ERROR_NOFX 34     /* the channel already has 16 effects */
#define TONIX_ERROR_NOTAVAIL 37 /* not offered */
#define TONIX_ERROR_DECODE 38   /* needs a playable channel, or a decoding source */
#define TONIX_ERROR_TIMEOUT 40  /* opening timed out */
#define TONIX_ERROR_FILEFORM 41 /* invalid data; no audio stream */
#define TONIX_ERROR_CODEC 44    /* no decoder, or it could not be opened */
#define TONIX_ERROR_ENDED 45    /* source has ended; data after the end of a push stream */
#define TONIX_ERROR_PROTOCOL 48 /* address scheme not supported */

/* ---- Flags ------------------------------------------------------------- */
#define TONIX_SAMPLE_8BITS 0x1u
#define TONIX_SAMPLE_LOOP 0x4u
#define TONIX_SAMPLE_FLOAT 0x100u
#define TONIX_RECORD_PAUSE 0x8000u
#define TONIX_STREAM_PRESCAN 0x20000u /* accepted and ignored */
#define TONIX_STREAM_AUTOFREE 0x40000u
#define TONIX_STREAM_DECODE 0x200000u
#define TONIX_UNICODE 0x80000000u

/* ---- Options (QA_SetConfig / QA_SetConfigPtr); ids 0..63 ---------------- */
#define TONIX_CONFIG_NET_TIMEOUT 11 /* integer: network time-out in ms, 15000 when 0 */
#define TONIX_CONFIG_NET_AGENT 16   /* text: HTTP user agent */
#define TONIX_CONFIG_NET_PROXY 17   /* text: HTTP proxy, host:port or with a scheme */
#define TONIX_CONFIG_NET_CA_FILE 50 /* text: certificate bundle for https */

/* ---- Devices ----------------------------------------------------------- */
#define TONIX_DEVICE_ENABLED 1u
#define TONIX_DEVICE_DEFAULT 2u
#define TONIX_DEVICE_INIT 4u
#define TONIX_DEVICE_LOOPBACK 8u /* never set */

/* ---- Channel states (QA_ChannelIsActive) ------------------------------- */
#define TONIX_ACTIVE_STOPPED 0u
#define TONIX_ACTIVE_PLAYING 1u
#define TONIX_ACTIVE_STALLED 2u
#define TONIX_ACTIVE_PAUSED 3u

/* ---- Push streams ------------------------------------------------------ */
#define STREAMPROC_DUMMY ((void*)0)
#define STREAMPROC_PUSH ((void*)(intptr_t)-1)
#define TONIX_STREAMPROC_END 0x80000000u

/* ---- Channel data, positions, attributes ------------------------------- */
#define TONIX_POS_BYTE 0u
#define TONIX_DATA_AVAILABLE 0u
#define TONIX_DATA_FLOAT 0x40000000u
#define TONIX_ATTRIB_FREQ 1u
#define TONIX_ATTRIB_VOL 2u
#define TONIX_ATTRIB_PAN 3u
#define TONIX_ATTRIB_CPU 7u
#define TONIX_ATTRIB_SRC 8u
#define TONIX_ATTRIB_NET_RESUME 9u
#define TONIX_ATTRIB_NORAMP 11u
#define TONIX_ATTRIB_BITRATE 12u
#define TONIX_ATTRIB_BUFFER 13u
#define TONIX_ATTRIB_GRANULE 14u
#define TONIX_ATTRIB_TAIL 16u
#define TONIX_ATTRIB_VOLDSP 19u
#define TONIX_ATTRIB_VOLDSP_PRIORITY 20u
#define TONIX_ATTRIB_TEMPO 0x10000u
#define TONIX_ATTRIB_TEMPO_PITCH 0x10001u
#define TONIX_ATTRIB_TEMPO_FREQ 0x10002u
#define TONIX_ATTRIB_TEMPO_OPTION_USE_QUICKALGO 0x10012u
#define TONIX_ATTRIB_TEMPO_OPTION_SEQUENCE_MS 0x10013u
#define TONIX_SLIDE_LOG 0x1000000u

/* ---- Tags and file positions ------------------------------------------- */
#define TONIX_TAG_ID3V2 1u
#define TONIX_TAG_OGG 2u
#define TONIX_TAG_HTTP 3u
#define TONIX_TAG_ICY 4u
#define TONIX_TAG_META 5u
#define TONIX_FILEPOS_CURRENT 0u
#define TONIX_FILEPOS_DOWNLOAD 1u
#define TONIX_FILEPOS_END 2u
#define TONIX_FILEPOS_START 3u
#define TONIX_FILEPOS_CONNECTED 4u
#define TONIX_FILEPOS_BUFFER 5u
#define TONIX_FILEPOS_SIZE 8u
#define TONIX_FILEPOS_BUFFERING 9u

/* ---- Effects ----------------------------------------------------------- */
#define TONIX_FX_TFX_ROTATE 0x10000u
#define TONIX_FX_TFX_PEAKEQ 0x10004u
#define TONIX_FX_TFX_DAMP 0x10008u
#define TONIX_FX_TFX_AUTOWAH 0x10009u
#define TONIX_FX_TFX_PHASER 0x1000bu
#define TONIX_FX_TFX_CHORUS 0x1000du
#define TONIX_FX_TFX_DISTORTION 0x10010u
#define TONIX_FX_TFX_COMPRESSOR2 0x10011u
#define TONIX_FX_TFX_BQF 0x10013u
#define TONIX_FX_TFX_ECHO4 0x10014u
#define TONIX_FX_TFX_FREEVERB 0x10016u
#define TONIX_TFX_CHANALL (-1)
#define TONIX_TFX_FREEVERB_MODE_FREEZE 1

/* ---- Records ----------------------------------------------------------- */
/* Describes an output or capture device. The strings belong to the engine. */
typedef struct QA_DeviceInfo {
  const char* name;   /* offset 0 */
  const char* driver; /* offset 8 */
  uint32_t flags;     /* offset 16: TONIX_DEVICE_* */
} QA_DeviceInfo;

/* Describes the current output device; fields not listed stay 0. */
typedef struct QA_Info {
  uint32_t flags;       /* 0 */
  uint32_t hwsize;      /* 4 */
  uint32_t hwfree;      /* 8 */
  uint32_t freesam;     /* 12 */
  uint32_t free3d;      /* 16 */
  uint32_t minrate;     /* 20: 8000 */
  uint32_t maxrate;     /* 24: 192000 */
  uint32_t eax;         /* 28 */
  uint32_t minbuf;      /* 32: 10 ms */
  uint32_t dsver;       /* 36 */
  uint32_t latency;     /* 40: 20 ms */
  uint32_t initflags;   /* 44 */
  uint32_t speakers;    /* 48: the device's channel count */
  uint32_t freq;        /* 52: the device's sample rate */
} QA_Info;

/* Describes a channel (zeroed, then filled). */
typedef struct QA_ChannelInfo {
  uint32_t freq;      /* 0: rate in Hz */
  uint32_t chans;     /* 4: channel count */
  uint32_t flags;     /* 8: the channel's flags */
  uint32_t ctype;     /* 12: 1 for a 16-bit sample channel, else 0x10000 */
  uint32_t origres;   /* 16: 16 for such a sample channel, else 32 */
  uint32_t plugin;    /* 20: 0 */
  uint32_t sample;    /* 24: the sample's handle for a sample channel, else 0 */
  const char* filename; /* 32: always NULL */
} QA_ChannelInfo;

#ifdef __cplusplus
static_assert(sizeof(void*) != 8 || sizeof(QA_DeviceInfo) == 24, "QA_DeviceInfo layout");
static_assert(sizeof(QA_Info) == 56, "QA_Info layout");
static_assert(sizeof(void*) != 8 || sizeof(QA_ChannelInfo) == 40, "QA_ChannelInfo layout");
#else
_Static_assert(sizeof(void*) != 8 || sizeof(QA_DeviceInfo) == 24, "QA_DeviceInfo layout");
_Static_assert(sizeof(QA_Info) == 56, "QA_Info layout");
_Static_assert(sizeof(void*) != 8 || sizeof(QA_ChannelInfo) == 40, "QA_ChannelInfo layout");
#endif

/* ======================================================================= */
/* Core                                                                     */
/* ======================================================================= */

/* The calling thread's error code (0 at thread start). */
QA_API int QA_ErrorGetCode(void) QA_NOEXCEPT;
/* 0x00010000. Leaves the error code untouched. */
QA_API uint32_t QA_GetVersion(void) QA_NOEXCEPT;
/* Stores an integer option (no validation). option >= 64 -> 0, TONIX_ERROR_ILLPARAM. */
QA_API QA_BOOL QA_SetConfig(uint32_t option, uint32_t value) QA_NOEXCEPT;
/* The stored integer option, 0 when never set. option >= 64 -> 0xFFFFFFFF, TONIX_ERROR_ILLPARAM. */
QA_API uint32_t QA_GetConfig(uint32_t option) QA_NOEXCEPT;
/* Stores a copy of a text option; NULL clears it. option >= 64 -> 0, TONIX_ERROR_ILLPARAM.
   Safe against concurrent readers (network opens copy the text). */
QA_API QA_BOOL QA_SetConfigPtr(uint32_t option, const char* value) QA_NOEXCEPT;
/* Loads nothing (every format is built in); returns 1. */
QA_API uint32_t QA_PluginLoad(const void* file, uint32_t flags) QA_NOEXCEPT;

/* ======================================================================= */
/* Output devices                                                           */
/* Device numbers: 0 "No sound" (null device), 1 "Default", n >= 2 the      */
/* (n-2)th device the system lists. Up to 64 devices open at once.          */
/* ======================================================================= */

/* Opens output device `device` (-1 means 1) at `rate` (0: 48000) stereo float and makes it
   current. Errors: TONIX_ERROR_DRIVER no context or init failed, TONIX_ERROR_DEVICE no such device
   (also any negative number but -1), TONIX_ERROR_ALREADY already open (the number still becomes
   current), TONIX_ERROR_START start failed. `flags`, `window`, `reserved` are ignored. */
QA_API QA_BOOL QA_Init(int device, uint32_t rate, uint32_t flags, void* window, void* reserved) QA_NOEXCEPT;
/* Closes the current device and destroys the channels playing on it; the
   lowest open device becomes current. TONIX_ERROR_INIT when there is none. */
QA_API QA_BOOL QA_Free(void) QA_NOEXCEPT;
/* The current device number, or -1 with TONIX_ERROR_INIT. */
QA_API int QA_GetDevice(void) QA_NOEXCEPT;
/* Makes open device `device` current; TONIX_ERROR_INIT otherwise. */
QA_API QA_BOOL QA_SetDevice(uint32_t device) QA_NOEXCEPT;
/* Describes output device `device`. Errors: TONIX_ERROR_ILLPARAM NULL info, TONIX_ERROR_DEVICE no
   such device (a false result ends an enumeration). */
QA_API QA_BOOL QA_GetDeviceInfo(uint32_t device, QA_DeviceInfo* info) QA_NOEXCEPT;
/* Describes the current device. Errors: TONIX_ERROR_INIT none open, TONIX_ERROR_ILLPARAM NULL. */
QA_API QA_BOOL QA_GetInfo(QA_Info* info) QA_NOEXCEPT;
/* Master volume of every device, 0..1 (TONIX_ERROR_ILLPARAM otherwise). */
QA_API QA_BOOL QA_SetVolume(float volume) QA_NOEXCEPT;
QA_API float QA_GetVolume(void) QA_NOEXCEPT;
/* Start or stop (freeze) the current device; TONIX_ERROR_INIT without one, TONIX_ERROR_START when
   it cannot start. After QA_Stop/QA_Pause return, no mix runs on it. */
QA_API QA_BOOL QA_Start(void) QA_NOEXCEPT;
QA_API QA_BOOL QA_Stop(void) QA_NOEXCEPT;
QA_API QA_BOOL QA_Pause(void) QA_NOEXCEPT;

/* ======================================================================= */
/* Channels                                                                 */
/* ======================================================================= */

/* Destroys a channel of any kind but a sample channel (TONIX_ERROR_NOTAVAIL). */
QA_API QA_BOOL QA_StreamFree(uint32_t handle) QA_NOEXCEPT;
/* Plays a channel on its device; `restart` rewinds it. A stopped channel resumes where it stood,
   an ended and drained one restarts. Errors: TONIX_ERROR_HANDLE, TONIX_ERROR_DECODE decoding
   channel, TONIX_ERROR_START device not open, TONIX_ERROR_MEM. */
QA_API QA_BOOL QA_ChannelPlay(uint32_t handle, QA_BOOL restart) QA_NOEXCEPT;
/* Stops a channel (a push stream drops its queued data). */
QA_API QA_BOOL QA_ChannelStop(uint32_t handle) QA_NOEXCEPT;
/* Pauses a playing channel. Errors: TONIX_ERROR_DECODE decoding channel, TONIX_ERROR_NOPLAY not
   playing. */
QA_API QA_BOOL QA_ChannelPause(uint32_t handle) QA_NOEXCEPT;
/* TONIX_ACTIVE_*; unknown handle -> 0 with TONIX_ERROR_HANDLE. */
QA_API uint32_t QA_ChannelIsActive(uint32_t handle) QA_NOEXCEPT;
/* Changes TONIX_SAMPLE_LOOP and TONIX_STREAM_AUTOFREE where `mask` has them;
   returns the new flags, or 0xFFFFFFFF with TONIX_ERROR_HANDLE. */
QA_API uint32_t QA_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask) QA_NOEXCEPT;
/* Moves a channel to open device `device` (-1 means 1). Errors: TONIX_ERROR_DECODE,
   TONIX_ERROR_INIT. */
QA_API QA_BOOL QA_ChannelSetDevice(uint32_t handle, int device) QA_NOEXCEPT;
/* The channel's device (-1 for a decoding channel); unknown -> -1, TONIX_ERROR_HANDLE. */
QA_API int QA_ChannelGetDevice(uint32_t handle) QA_NOEXCEPT;
/* Describes a channel. Errors: TONIX_ERROR_HANDLE, TONIX_ERROR_ILLPARAM NULL. */
QA_API QA_BOOL QA_ChannelGetInfo(uint32_t handle, QA_ChannelInfo* info) QA_NOEXCEPT;

/* ======================================================================= */
/* Channel data, positions, tags and attributes                             */
/* ======================================================================= */

/* Reads decoded audio from a decoding or record channel into `buffer`: `length` bytes in the
   channel's format, or float with TONIX_DATA_FLOAT. Returns the bytes written; 0 when nothing is
   there yet. Length 0 (TONIX_DATA_AVAILABLE) asks for the bytes buffered. Errors:
   TONIX_ERROR_HANDLE, TONIX_ERROR_NOTAVAIL playing channel, TONIX_ERROR_ILLPARAM less than one
   frame, TONIX_ERROR_ENDED after the end. Runs on the caller's thread under the channel's lock. */
QA_API int QA_ChannelGetData(uint32_t handle, void* buffer, uint32_t length) QA_NOEXCEPT;
/* Lengths and positions in bytes (mode TONIX_POS_BYTE only, else TONIX_ERROR_NOTAVAIL).
   A length is -1 with TONIX_ERROR_NOTAVAIL when the source has none; a set position
   fails with TONIX_ERROR_POSITION when the seek fails. A thread-fed channel's position
   counts what was heard, and its seek happens on its decoder thread. */
QA_API uint64_t QA_ChannelGetLength(uint32_t handle, uint32_t mode) QA_NOEXCEPT;
QA_API uint64_t QA_ChannelGetPosition(uint32_t handle, uint32_t mode) QA_NOEXCEPT;
QA_API QA_BOOL QA_ChannelSetPosition(uint32_t handle, uint64_t position, uint32_t mode) QA_NOEXCEPT;
/* Conversions at the channel's own rate and format; negative seconds count as 0. */
QA_API double QA_ChannelBytes2Seconds(uint32_t handle, uint64_t bytes) QA_NOEXCEPT;
QA_API uint64_t QA_ChannelSeconds2Bytes(uint32_t handle, double seconds) QA_NOEXCEPT;
/* TONIX_TAG_OGG: "KEY=value" entries, each ending with a NUL, and one more
   NUL at the end (chapters as CHAPTERnnn and CHAPTERnnnNAME);
   TONIX_TAG_HTTP and TONIX_TAG_ICY: a network stream's ICY headers;
   TONIX_TAG_META: its current ICY title. The text belongs to the engine and
   lives until the next call. NULL with TONIX_ERROR_NOTAVAIL when there is none. Never
   waits for a network read in progress. */
QA_API const char* QA_ChannelGetTags(uint32_t handle, uint32_t type) QA_NOEXCEPT;
/* TONIX_FILEPOS_* of a file, memory or network stream's input (-1 when
   unknown); TONIX_FILEPOS_BUFFERING: 0..100 while its buffer is below half
   a second. Other channels: -1 with TONIX_ERROR_NOTFILE. */
QA_API uint64_t QA_StreamGetFilePosition(uint32_t handle, uint32_t mode) QA_NOEXCEPT;
/* Attributes TONIX_ATTRIB_* (ids 0..30 and the tempo ids). Set checks the ranges
   (TONIX_ERROR_ILLPARAM) and cancels the attribute's slide; unknown ids: TONIX_ERROR_ILLTYPE. A
   slide moves volume, pan or rate to `target` over `milliseconds` (TONIX_SLIDE_LOG:
   logarithmically); a volume slide to a negative target stops the channel at the end. */
QA_API QA_BOOL QA_ChannelGetAttribute(uint32_t handle, uint32_t id, float* value) QA_NOEXCEPT;
QA_API QA_BOOL QA_ChannelSetAttribute(uint32_t handle, uint32_t id, float value) QA_NOEXCEPT;
QA_API QA_BOOL QA_ChannelSlideAttribute(uint32_t handle, uint32_t id, float target, uint32_t milliseconds) QA_NOEXCEPT;
QA_API QA_BOOL QA_ChannelIsSliding(uint32_t handle, uint32_t id) QA_NOEXCEPT;
/* Not offered: 0 with TONIX_ERROR_NOTAVAIL. */
QA_API QA_BOOL QA_ChannelSet3DPosition(uint32_t handle, void* position, void* orientation, void* velocity) QA_NOEXCEPT;
QA_API QA_BOOL QA_Apply3D(void) QA_NOEXCEPT;

/* ======================================================================= */
/* Effects                                                                  */
/* ======================================================================= */

/* A channel carries up to 16 effects, run in priority order (highest first)
   on its float frames at the source's rate: in the mix for a playing
   channel, in the read for a decoding one. Each type has a fixed parameter
   block of little-endian f32/i32 fields (TONIX_FX_TFX_*), whose last field
   (but rotation's) selects channels: -1 all, else a bit mask of the first 8.
   Every effect export fails with TONIX_ERROR_HANDLE for an unknown effect handle.
   Any thread; changes never wait for the mix callback's period, and a
   removal waits for a decoding read that is running the effect. */

/* Adds an effect of `type` with the type's default block. Errors: TONIX_ERROR_HANDLE,
   TONIX_ERROR_NOFX the channel has 16 effects, TONIX_ERROR_ILLTYPE unknown type, TONIX_ERROR_MEM. */
QA_API uint32_t QA_ChannelSetFX(uint32_t channel, uint32_t type, int priority) QA_NOEXCEPT;
/* Removes and frees `effect` from the channel that owns it (`channel` is
   not consulted). QA_FXFree is the same. */
QA_API QA_BOOL QA_ChannelRemoveFX(uint32_t channel, uint32_t effect) QA_NOEXCEPT;
QA_API QA_BOOL QA_FXFree(uint32_t effect) QA_NOEXCEPT;
/* Copies the type's block size in or out. NULL -> TONIX_ERROR_ILLPARAM. Values are used
   as given, except that NaN or infinite delays fall back to the shortest. */
QA_API QA_BOOL QA_FXSetParameters(uint32_t effect, const void* block) QA_NOEXCEPT;
QA_API QA_BOOL QA_FXGetParameters(uint32_t effect, void* block) QA_NOEXCEPT;
/* Clears the effect's state (delay lines, histories, phases, envelopes). */
QA_API QA_BOOL QA_FXReset(uint32_t effect) QA_NOEXCEPT;
/* A bypassed effect is skipped and keeps its state. */
QA_API QA_BOOL QA_FXSetBypass(uint32_t effect, QA_BOOL bypass) QA_NOEXCEPT;
/* Re-sorts the owning channel's effects. */
QA_API QA_BOOL QA_FXSetPriority(uint32_t effect, int priority) QA_NOEXCEPT;
/* 0x00010000 with error 0. */
QA_API uint32_t QA_FX_GetVersion(void) QA_NOEXCEPT;

/* ======================================================================= */
/* File, memory and network streams                                         */
/* ======================================================================= */

/* A stream of a file (`file` is a name, UTF-16 with TONIX_UNICODE) or, with `mem`, of a copy of
   the bytes [offset, offset + length) at `file` (the caller's memory is not used after the call).
   Decoded by FFmpeg at the source's rate, at most 8 channels. Without TONIX_STREAM_DECODE it
   belongs to the current device and its decoder thread starts at once. Errors:
   TONIX_ERROR_FILEOPEN, TONIX_ERROR_FILEFORM invalid data, TONIX_ERROR_CODEC no decoder,
   TONIX_ERROR_FORMAT, TONIX_ERROR_MEM. */
QA_API uint32_t QA_StreamCreateFile(QA_BOOL mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags) QA_NOEXCEPT;
/* A stream of a network address, with the agent, proxy, time-out and certificate bundle options
   (11, 16, 17, 50). Blocks while it opens (at most the time-out plus 5 s). Errors:
   TONIX_ERROR_FILEOPEN (also HTTP 401/403/404), TONIX_ERROR_TIMEOUT timed out,
   TONIX_ERROR_PROTOCOL unsupported scheme, TONIX_ERROR_NONET other network failures,
   TONIX_ERROR_FILEFORM, TONIX_ERROR_CODEC. */
QA_API uint32_t QA_StreamCreateURL(const void* url, uint32_t offset, uint32_t flags, void* procedure, void* user_data) QA_NOEXCEPT;

/* ======================================================================= */
/* Push streams and samples                                                 */
/* ======================================================================= */

/* A push stream of `rate` Hz and `channels` (1..8) channels with a 5-second
   queue. `procedure` must be STREAMPROC_PUSH or STREAMPROC_DUMMY (TONIX_ERROR_NOTAVAIL
   otherwise); `user_data` is ignored. Errors: TONIX_ERROR_FORMAT, TONIX_ERROR_MEM. */
QA_API uint32_t QA_StreamCreate(uint32_t rate, uint32_t channels, uint32_t flags, void* procedure, void* user_data) QA_NOEXCEPT;
/* Appends `length` bytes (the stream's sample format) to a push stream; TONIX_STREAMPROC_END in
   `length` marks the end. Returns the bytes now queued, or -1. Length 0 only asks. Errors:
   TONIX_ERROR_HANDLE, TONIX_ERROR_NOTAVAIL not a push stream, TONIX_ERROR_ENDED data after the
   end, TONIX_ERROR_MEM queue full (what fitted stays queued). */
QA_API int QA_StreamPutData(uint32_t handle, const void* data, uint32_t length) QA_NOEXCEPT;
/* Decodes a whole file or memory block into a sample (errors as for
   QA_StreamCreateFile; 31 when it decodes to nothing). `max` is kept, not
   enforced. */
QA_API uint32_t QA_SampleLoad(QA_BOOL mem, const void* file, uint64_t offset, uint32_t length, uint32_t max, uint32_t flags) QA_NOEXCEPT;
/* Not offered: 0 with TONIX_ERROR_NOTAVAIL. */
QA_API uint32_t QA_SampleCreate(void) QA_NOEXCEPT;
/* Frees a sample and destroys every channel that plays it. */
QA_API QA_BOOL QA_SampleFree(uint32_t sample) QA_NOEXCEPT;
/* A new channel of the current device playing the sample from its own
   position; of `flags` only TONIX_SAMPLE_LOOP counts. */
QA_API uint32_t QA_SampleGetChannel(uint32_t sample, uint32_t flags) QA_NOEXCEPT;
/* Stops every channel of the sample where it stands. */
QA_API QA_BOOL QA_SampleStop(uint32_t sample) QA_NOEXCEPT;

/* ======================================================================= */
/* Recording                                                                */
/* Capture device numbers: 0 "No sound" (silence), 1 "Default", n >= 2 the */
/* (n-2)th capture device the system lists; a number beyond the list       */
/* captures from the default device. One capture runs at a time.           */
/* ======================================================================= */

/* Chooses capture device `device` (-1 means 1; not checked). TONIX_ERROR_ALREADY when
   that number is already chosen. */
QA_API QA_BOOL QA_RecordInit(int device) QA_NOEXCEPT;
/* Stops a running capture and forgets the chosen number (record channels
   stay). TONIX_ERROR_INIT when none is chosen. */
QA_API QA_BOOL QA_RecordFree(void) QA_NOEXCEPT;
/* The chosen number, or -1 with TONIX_ERROR_INIT. */
QA_API int QA_RecordGetDevice(void) QA_NOEXCEPT;
/* Succeeds only for the chosen number (TONIX_ERROR_INIT otherwise); changes nothing. */
QA_API QA_BOOL QA_RecordSetDevice(int device) QA_NOEXCEPT;
/* Describes capture device `device` (TONIX_DEVICE_DEFAULT on the system's default where the driver
   names it). Errors: TONIX_ERROR_ILLPARAM NULL info, TONIX_ERROR_DEVICE no such device. */
QA_API QA_BOOL QA_RecordGetDeviceInfo(uint32_t device, QA_DeviceInfo* info) QA_NOEXCEPT;
/* One input at full level: returns 0 and stores 1.0 into *volume. */
QA_API uint32_t QA_RecordGetInput(int input, float* volume) QA_NOEXCEPT;
/* Accepted and ignored; returns 1. */
QA_API QA_BOOL QA_RecordSetInput(int input, uint32_t flags, float volume) QA_NOEXCEPT;
/* Starts capturing into a new record channel of `rate` (0: 48000) Hz and `channels` (0: 2)
   channels, read with QA_ChannelGetData (a 5-second buffer; what does not fit is dropped).
   TONIX_SAMPLE_FLOAT chooses float reads; TONIX_RECORD_PAUSE starts it paused (QA_ChannelPlay
   resumes; data captured while paused is dropped). QA_ChannelStop, QA_StreamFree or QA_RecordFree
   end the capture for good. A stereo input that carries sound on one side only is delivered on
   both sides. `procedure` and `user_data` are ignored. Errors: TONIX_ERROR_INIT no device chosen,
   TONIX_ERROR_ALREADY a capture runs, TONIX_ERROR_FORMAT, TONIX_ERROR_MEM, TONIX_ERROR_DEVICE the
   device could not be initialised, TONIX_ERROR_START not started. Threads: the capture runs on a
   device thread of its own. */
QA_API uint32_t QA_RecordStart(uint32_t rate, uint32_t channels, uint32_t flags, void* procedure, void* user_data) QA_NOEXCEPT;

/* ======================================================================= */
/* Mixer stream                                                             */
/* ======================================================================= */

/* A mixer stream presents one decoding source channel at `rate` Hz and
   `channels` channels (resampled linearly; mono sources repeat on every
   channel, a mono mixer takes the mean). Without TONIX_STREAM_DECODE it
   plays on the current device. It ends with its source, at once when it has
   none, and when the source is freed. Errors: TONIX_ERROR_FORMAT, TONIX_ERROR_MEM. */
QA_API uint32_t QA_Mixer_StreamCreate(uint32_t rate, uint32_t channels, uint32_t flags) QA_NOEXCEPT;
/* Plugs `source` into `mixer`; `flags` is ignored. The source's attribute 29 then reads the
   mixer's handle. Errors: TONIX_ERROR_HANDLE (also when `mixer` is no mixer stream),
   TONIX_ERROR_DECODE the source is not decoding, TONIX_ERROR_ALREADY the mixer has a source. */
QA_API QA_BOOL QA_Mixer_StreamAddChannel(uint32_t mixer, uint32_t source, uint32_t flags) QA_NOEXCEPT;
/* Unplugs `source` from its mixer, if any. Errors: TONIX_ERROR_HANDLE. */
QA_API QA_BOOL QA_Mixer_ChannelRemove(uint32_t source) QA_NOEXCEPT;
/* Changes nothing: 0 for any channel, 0xFFFFFFFF with TONIX_ERROR_HANDLE otherwise. */
QA_API uint32_t QA_Mixer_ChannelFlags(uint32_t channel, uint32_t flags, uint32_t mask) QA_NOEXCEPT;
/* Not offered: -1 with TONIX_ERROR_NOTAVAIL. */
QA_API int QA_Mixer_ChannelGetData(void) QA_NOEXCEPT;
/* Not offered: 0 with TONIX_ERROR_NOTAVAIL. */
QA_API uint32_t QA_Split_StreamCreate(void) QA_NOEXCEPT;

/* ======================================================================= */
/* Tempo channel                                                            */
/* ======================================================================= */

/* A channel of min(source channels, 2) channels at the source's rate that plays the decoding
   channel `source` with its own tempo (TONIX_ATTRIB_TEMPO, percent, without pitch change), pitch
   (TONIX_ATTRIB_TEMPO_PITCH, semitones) and rate (TONIX_ATTRIB_TEMPO_FREQ). At neutral settings it
   passes the source through unchanged. Seeking it seeks the source to the same frame. Freeing it
   leaves the source. Errors: TONIX_ERROR_HANDLE, TONIX_ERROR_DECODE the source is not decoding,
   TONIX_ERROR_FORMAT, TONIX_ERROR_MEM. */
QA_API uint32_t QA_FX_TempoCreate(uint32_t source, uint32_t flags) QA_NOEXCEPT;

/* ======================================================================= */
/* MP3 encoder                                                              */
/* ======================================================================= */

/* Starts an MP3 file (constant 128 kbit/s, LAME quality 5, mono for one channel, else joint stereo
   of the first two channels) fed by `channel`: a playing channel's frames after its effects are
   encoded on a thread of the encoder's own; a decoding channel is fed with QA_Encode_Write.
   `options` (may be NULL) and `file` are UTF-16 with TONIX_UNICODE in `flags`, else UTF-8.
   Options: -b KBPS, --tt title, --ta artist, --tl album, --ty year, --tc comment, --tn track, --tg
   genre, --add-id3v2; values with spaces in double quotes (a backslash quotes the next character).
   The file gets an ID3v2 tag at its start when tags need one and an ID3v1 tag at its end. Freeing
   the channel finishes the file as QA_Encode_Stop does. Errors: TONIX_ERROR_HANDLE unknown
   channel, TONIX_ERROR_FILEOPEN NULL file, TONIX_ERROR_ALREADY the channel has an encoder,
   TONIX_ERROR_FORMAT settings rejected, TONIX_ERROR_CREATE the file cannot be created,
   TONIX_ERROR_MEM. */
QA_API uint32_t QA_Encode_MP3_StartFile(uint32_t channel, const void* options, uint32_t flags, const void* file) QA_NOEXCEPT;
/* Encodes `length` bytes in the channel's sample format (float, 8-bit or 16-bit by its flags;
   whole frames only). Errors: TONIX_ERROR_HANDLE unknown encoder or its channel is gone,
   TONIX_ERROR_ILLPARAM NULL data for a whole frame or more, TONIX_ERROR_MEM, TONIX_ERROR_CREATE
   encoding or writing failed. */
QA_API QA_BOOL QA_Encode_Write(uint32_t encoder, const void* data, uint32_t length) QA_NOEXCEPT;
/* Encodes what the tap still holds, completes the file (its information
   frame and ID3v1 tag) and frees the encoder. TONIX_ERROR_HANDLE when unknown. */
QA_API QA_BOOL QA_Encode_Stop(uint32_t encoder) QA_NOEXCEPT;
/* Not offered: 0 with TONIX_ERROR_NOTAVAIL. */
QA_API uint32_t QA_Encode_Start(void) QA_NOEXCEPT;
QA_API uint32_t QA_Encode_CastInit(void) QA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_AUDIO_H */
