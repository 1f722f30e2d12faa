/* The shared library's own translation unit; the engine comes from quorvane_audio_core. */
#include "quorvane_audio.h"
