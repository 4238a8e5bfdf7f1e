#include "host/page_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A vector that grows from the heap into pages of its own and shrinks back
// keeps its elements through every move, and each buffer goes back the way
// it came.
TEST(PageMemory, AVectorKeepsItsElementsAcrossTheSizes) {
  host::PageVector<uint32_t> v;
  const size_t large = (3u << 20) / sizeof(uint32_t) + 7;  // 3 MiB and more
  for (uint32_t i = 0; i < large; ++i) v.push_back(i * 2654435761u);
  for (uint32_t i = 0; i < large; ++i) ASSERT_EQ(v[i], i * 2654435761u);
  v.resize(10);
  v.shrink_to_fit();
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(v[i], i * 2654435761u);
}

// Buffers of sizes around the pages' and the large pages' own, written to
// their last byte.
TEST(PageMemory, EveryByteOfABufferCanBeWritten) {
  for (size_t bytes :
       {size_t{1}, size_t{4095}, size_t{4097}, size_t{256u << 10},
        size_t{2u << 20}, (size_t{2u} << 20) + 1, size_t{5000000}}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<uint8_t*>(host::allocate_pages(bytes));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < bytes; i += 4096) p[i] = 1;
    p[bytes - 1] = 2;
    EXPECT_EQ(p[0], bytes == 1 ? 2 : 1);
    host::free_pages(p, bytes);
  }
}

}  // namespace
