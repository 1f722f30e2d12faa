#include "playback/track_loader.h"

#include <gtest/gtest.h>

namespace qs {
namespace {
}  // namespace
}  // namespace qs
