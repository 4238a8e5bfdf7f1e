#include "host/file_bytes.h"

#include <sys/mman.h>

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
  // Memory that is not cleared first: a large map is as many fresh pages
  // again, and filling them costs as much as reading.
  copy_.reset(new char[size]);
  if (file.read_at(0, reinterpret_cast<uint8_t*>(copy_.get()), size) != size)
    return false;
  data_ = copy_.get();
  size_ = size;
  return true;
}

}  // namespace host
