#include "host/page_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A vector that grows from the heap into pages of its own and shrinks back
// keeps its elements through every move, and each buffer goes back the way
// it came (the sanitizers' build sees a mismatch).
TEST(PageMemory, AVectorKeepsItsElementsAcrossTheSizes) {
  host::PageVector<uint32_t> v;
  const size_t large = 3 * host::kPageBufferBytes / sizeof(uint32_t) + 7;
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
       {size_t{1}, size_t{4095}, size_t{4097}, host::kPageBufferBytes,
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
