/*
 * Reads the folder in one pass and hands back the entry names in the system's own bytes.
 */
#include <dirent.h>

#include <cstring>

#include "host/directory.h"
#include "host/host_posix.h"

namespace host {

bool list_directory(const std::string& directory_prefix,
                    std::vector<std::string>* names) {
  names->clear();
  // opendir() fails on an empty path, so the current folder has to be spelled out.
  const std::string path =
      directory_prefix.empty() ? "." : posix::system_path(directory_prefix);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0)
      continue;
    names->emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return true;
}

}  // namespace host
