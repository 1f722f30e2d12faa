/* The shared library's own translation unit; the engine comes from quorvane_audio_exports
   and the layers below it. */
#include "quorvane_audio.h"
