#include <sys/mman.h>

#include "host/file_bytes.h"

namespace host {

FileBytes::~FileBytes() {
  if (mapping_) ::munmap(mapping_, size_);
}

bool FileBytes::load(InputFile& file) {
  const size_t size = static_cast<size_t>(file.size());
  if (size == 0) return true;
  int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
  // All the pages at once: cheaper than a fault for each as it is read.
  flags |= MAP_POPULATE;
#endif
  void* mapping = ::mmap(nullptr, size, PROT_READ, flags,
                         static_cast<int>(file.handle()), 0);
  if (mapping != MAP_FAILED) {
    mapping_ = mapping;
    data_ = static_cast<const char*>(mapping);
    size_ = size;
    return true;
  }
  return read(file, size);
}

}  // namespace host
