/*
 * Drives the prefetch call over one anonymous mapping of 64 pages and counts resident pages with
 * mincore before and after. The answer of the first call is kept in done, because the later checks
 * on resident pages and on a hole hold only where the kernel can prefetch. The refused arguments
 * come between, and the mapping is cut short last, since nothing may touch its final page after
 * that.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/osMemory.h"
#include "platform/kernel/osPriority.h"

// Prefetching fresh memory makes its pages resident and changes no byte;
// bad arguments and ranges are refused with their codes.
TEST(Memory, PrefetchVirtualMemoryBringsPagesInAndKeepsTheirBytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t size = 64 * page;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(block);
  // One write brings in exactly one page, the baseline for the count, and leaves a byte whose loss
  // would show.
  bytes[5 * page + 7] = 42;
  auto resident = [&] {
    unsigned char pages[64];
    EXPECT_EQ(mincore(block, size, pages), 0);
    size_t n = 0;
    // Only the lowest bit of a mincore byte tells whether the page is resident; the others are
    // reserved.
    for (unsigned char p : pages) n += p & 1;
    return n;
  };
  EXPECT_EQ(resident(), 1u);

  // A range that starts and ends inside pages takes them whole.
  os::WIN32_MEMORY_RANGE_ENTRY ranges[] = {
      {bytes + 3, 10 * page}, {bytes + 20 * page, 0}, {bytes + 40 * page, size - 40 * page}};
  const bool done = os::PrefetchVirtualMemory(os::GetCurrentProcess(), 3, ranges, 0);
  if (!done) {
    EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_SUPPORTED);  // an older kernel
  } else {
    // The first range ends at byte 10 * page + 2, so it takes pages 0 to 10, which are 11 and
    // include the page written above. The empty range adds none, and the last takes pages 40 to
    // 63, which are 24.
    EXPECT_EQ(resident(), 11u + 24u);
  }
  // Runs after the count, because reading a page could itself bring it in.
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != (i == 5 * page + 7 ? 42 : 0)) ADD_FAILURE() << "byte " << i;

  EXPECT_TRUE(os::PrefetchVirtualMemory(os::GetCurrentProcess(), 0, nullptr, 0));
  EXPECT_FALSE(os::PrefetchVirtualMemory(reinterpret_cast<os::HANDLE>(intptr_t(8)), 1, ranges, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(os::PrefetchVirtualMemory(os::GetCurrentProcess(), 1, nullptr, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(os::PrefetchVirtualMemory(os::GetCurrentProcess(), 1, ranges, 1));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  // Past the end of the mapping.
  ASSERT_EQ(munmap(bytes + size - page, page), 0);
  // Still claims all 64 pages although the last one is gone.
  os::WIN32_MEMORY_RANGE_ENTRY hole{bytes, size};
  if (done) {
    EXPECT_FALSE(os::PrefetchVirtualMemory(os::GetCurrentProcess(), 1, &hole, 0));
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  }
  // The last page is unmapped already, so 63 remain.
  munmap(block, size - page);
}
