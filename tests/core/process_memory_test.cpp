#include "app/core/process_memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace vorlix {
namespace {

// Freeing a big block used to raise the C library's mapping threshold to that block's size, so
// the next picture-sized block came from the heap and stayed resident after it was freed.
TEST(ProcessMemory, APictureSizedBlockIsStillMappedAfterABiggerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no such counts";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's allocator keeps no such counts";
#endif
#endif
  keepLargeBlocksMapped();
  void* big = std::malloc(8 * 1024 * 1024);
  ASSERT_NE(big, nullptr);
  std::memset(big, 1, 8 * 1024 * 1024);
  std::free(big);
  // Whatever room the heap has spare goes back first, so the next block needs new memory.
  malloc_trim(0);
  const size_t mappedBefore = mallinfo2().hblks;
  void* picture = std::malloc(1024 * 1024);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(mallinfo2().hblks, mappedBefore + 1);
  std::free(picture);
  EXPECT_EQ(mallinfo2().hblks, mappedBefore);
}

}  // namespace
}  // namespace vorlix
