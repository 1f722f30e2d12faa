// The mix callback allocates nothing once each channel's buffers have grown
// to the period's size. Counts operator new on the rendering thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "src/devices/devices.h"
#include "tests/engine_fixture.h"

namespace {
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
}  // namespace

// The replacements allocate with malloc and free with free; the nothrow form
// too (std::stable_sort takes its buffer with it), or its blocks would reach
// this free from another allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qa::testing {
namespace {

TEST(MixCallback, SteadyStateDoesNotAllocate) {
  open_manual_device(1);
  std::vector<uint32_t> streams;
  for (uint32_t rate : {48000u, 44100u, 22050u}) {
    uint32_t stream = float_stream(rate, 2);
    put_constant(stream, 2, 24000, 0.1f);
    ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
    streams.push_back(stream);
  }
  std::vector<float> out(2 * 480);
  ASSERT_TRUE(Devices::instance().render_for_testing(1, out.data(), 480));  // buffers grow here
  t_counting = true;
  for (int period = 0; period < 20; ++period) Devices::instance().render_for_testing(1, out.data(), 480);
  t_counting = false;
  EXPECT_EQ(t_allocations, 0);
  EXPECT_GT(position_of(streams[1]), 20 * 441);
}

}  // namespace
}  // namespace qa::testing
