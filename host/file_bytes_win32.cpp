#include <windows.h>

#include <string>

#include "host/file_bytes.h"
#include "host/host_win32.h"

namespace host {

FileBytes::~FileBytes() {
  if (mapping_) UnmapViewOfFile(mapping_);
}

namespace {

// The kind of drive (GetDriveTypeW's DRIVE_*) that holds the open file;
// DRIVE_REMOTE for a network share, which has no volume name of its own.
unsigned drive_of(HANDLE file) {
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(
      file, &path[0], static_cast<DWORD>(path.size()), VOLUME_NAME_GUID);
  if (n == 0 || n >= path.size()) return DRIVE_REMOTE;
  path.resize(n);
  // "\\?\Volume{...}\" and the path on it
  const size_t root = path.find(L'\\', 4);
  if (root == std::wstring::npos) return DRIVE_UNKNOWN;
  return GetDriveTypeW(path.substr(0, root + 1).c_str());
}

}  // namespace

bool win32::maps_safely(unsigned drive) {
  return drive == DRIVE_FIXED || drive == DRIVE_RAMDISK;
}

bool FileBytes::load(InputFile& file) {
  const size_t size = static_cast<size_t>(file.size());
  if (size == 0) return true;
  // A mapped file whose drive goes away mid-run (a network share, a USB
  // stick pulled out) faults in the reader, which ends the process: from
  // such a drive the file is read, and a read that fails is a file that
  // cannot be read.
  if (!win32::maps_safely(drive_of(reinterpret_cast<HANDLE>(file.handle()))))
    return read(file, size);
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
  return read(file, size);
}

}  // namespace host
