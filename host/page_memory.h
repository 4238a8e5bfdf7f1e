// Memory for the large buffers a run fills once, such as a map's cells or
// an inflated layer: whole pages of the system's own, in its large pages
// where it has them. Memory that a process has not used before costs a
// fault for each page on its first touch, the system clearing the page
// each time; on a host with 4 KiB pages that is most of what reading a
// large map costs, and a large page of 2 MiB takes one fault for 512 of
// them. page_memory_posix.cpp and page_memory_win32.cpp hold the two
// hosts' ways; a buffer smaller than kPageBufferBytes comes from the heap.
#ifndef HOST_PAGE_MEMORY_H_
#define HOST_PAGE_MEMORY_H_

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace host {

// From this size on a buffer has pages of its own: a smaller one would
// cost more in the large page it takes up than in faults. Under
// AddressSanitizer every buffer comes from the heap, where it watches
// their bounds.
#if defined(__SANITIZE_ADDRESS__)
#define HOST_PAGE_MEMORY_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_PAGE_MEMORY_ON_HEAP 1
#endif
#endif
#if defined(HOST_PAGE_MEMORY_ON_HEAP)
constexpr size_t kPageBufferBytes = std::numeric_limits<size_t>::max();
#else
constexpr size_t kPageBufferBytes = 256 * 1024;
#endif

// bytes (1 or more) of memory in whole pages, not cleared for the caller;
// null when the system has none to give.
void* allocate_pages(size_t bytes);
// Gives back what allocate_pages(bytes) gave.
void free_pages(void* pages, size_t bytes);

// An allocator for vectors that can grow large: pages of their own from
// kPageBufferBytes on, the heap below.
template <class T>
class PageAllocator {
 public:
  using value_type = T;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T))
      throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kPageBufferBytes) return static_cast<T*>(::operator new(bytes));
    void* const pages = allocate_pages(bytes);
    if (!pages) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kPageBufferBytes)
      ::operator delete(p);
    else
      free_pages(p, bytes);
  }
};

template <class T, class U>
bool operator==(const PageAllocator<T>&, const PageAllocator<U>&) {
  return true;
}
template <class T, class U>
bool operator!=(const PageAllocator<T>&, const PageAllocator<U>&) {
  return false;
}

// A vector whose elements may run to megabytes.
template <class T>
using PageVector = std::vector<T, PageAllocator<T>>;

}  // namespace host

#endif  // HOST_PAGE_MEMORY_H_
