#include "host/file_bytes.h"

namespace host {

// Where the file cannot be mapped: read into memory that is not cleared
// first, since filling fresh pages costs as much as reading.
bool FileBytes::read(InputFile& file, size_t size) {
  copy_.reset(new char[size]);
  if (file.read_at(0, reinterpret_cast<uint8_t*>(copy_.get()), size) != size)
    return false;
  data_ = copy_.get();
  size_ = size;
  return true;
}

}  // namespace host
