#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "host/page_memory.h"

namespace host {

#if defined(__EMSCRIPTEN__)
// The browser's memory is one array that grows, with no pages to fault.
void* allocate_pages(size_t bytes) { return std::malloc(bytes); }

void free_pages(void* pages, size_t) { std::free(pages); }

#elif defined(MADV_HUGEPAGE)
namespace {

// Linux's transparent large pages, 2 MiB on x86-64 and on ARM with 4 KiB
// pages, where the system gives them on request (enabled as "madvise", as
// most distributions ship it) or always. A buffer takes whole large pages
// from a boundary of theirs: the system makes a large page only where one
// fits in the mapping.
constexpr size_t kLargePage = 2 * 1024 * 1024;

size_t mapped_length(size_t bytes) {
  return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

void* map(size_t length) {
  void* const p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* allocate_pages(size_t bytes) {
  const size_t length = mapped_length(bytes);
  void* p = map(length);
  // Linux places a mapping of whole large pages on their boundary; one
  // that it did not is made again a large page longer, and cut to it.
  if (p && reinterpret_cast<uintptr_t>(p) % kLargePage != 0) {
    ::munmap(p, length);
    char* const wider = static_cast<char*>(map(length + kLargePage));
    if (wider) {
      const size_t head =
          (kLargePage - reinterpret_cast<uintptr_t>(wider) % kLargePage) %
          kLargePage;
      if (head > 0) ::munmap(wider, head);
      ::munmap(wider + head + length, kLargePage - head);
      p = wider + head;
    } else {
      p = map(length);  // where there is no room for more
    }
  }
  if (!p) return nullptr;
  // Without large pages on offer this asks for nothing.
  ::madvise(p, length, MADV_HUGEPAGE);
  return p;
}

void free_pages(void* pages, size_t bytes) {
  ::munmap(pages, mapped_length(bytes));
}

#else
void* allocate_pages(size_t bytes) {
  void* const p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void free_pages(void* pages, size_t bytes) { ::munmap(pages, bytes); }
#endif

}  // namespace host
