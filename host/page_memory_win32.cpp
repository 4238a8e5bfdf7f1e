#include <windows.h>

#include "host/page_memory.h"

namespace host {

// Windows gives large pages only to a process that holds the privilege to
// lock memory, which a user's programs do not: the pages are small ones,
// taken straight from the system as the heap takes a large block.
void* allocate_pages(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_pages(void* pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace host
