/*
 * Maps the input as a read-only view that the destructor unmaps, or has read() copy it into owned
 * memory.
 */
#include <windows.h>

#include "host/file_bytes.h"

namespace host {

FileBytes::~FileBytes() {
  if (mapping_) UnmapViewOfFile(mapping_);
}

bool FileBytes::load(InputFile& file) {
  const size_t size = static_cast<size_t>(file.size());
  // Windows cannot map an empty file; bytes() is already empty by default.
  if (size == 0) return true;
  // The view keeps the mapping; the mapping's handle is not needed.
  const HANDLE mapping =
      CreateFileMappingW(reinterpret_cast<HANDLE>(file.handle()), nullptr,
                         PAGE_READONLY, 0, 0, nullptr);
  if (mapping) {
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    CloseHandle(mapping);
    if (view) {
      mapping_ = view;
      data_ = static_cast<const char*>(view);
      size_ = size;
      return true;
    }
  }
  // mapping_ is still null here, so the destructor unmaps nothing.
  return read(file, size);
}

}  // namespace host
