// The Windows twin of the host functions that keep a run safe among
// others, in the order of host.h. Windows has no symbolic links that an
// ordinary user can plant, and its probe of a target refuses what it
// cannot replace on its own, so there is no refusal of another kind to
// report.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "common/host.h"

namespace host {

const ProbeRefusal& last_refusal() {
  static const ProbeRefusal none;
  return none;
}

std::FILE* open_console() {
  // One write for the whole console output rather than one per line.
  static char buffer[64 * 1024];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return stdout;
}

bool flush_console(std::FILE* console) {
  return std::fflush(console) == 0 && !std::ferror(console);
}

namespace {

// "C:\\GAME\\" of "C:\\GAME\\FIELD.d", by the host's path rules: a byte after a
// lead byte never ends a directory part.
std::string directory_of(const std::string& path) {
  size_t end = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<uint8_t>(path[i]);
    if (kPathRules.is_lead_byte && kPathRules.is_lead_byte(byte)) {
      ++i;
      continue;
    }
    if (kPathRules.separators.find(path[i]) != std::string_view::npos)
      end = i + 1;
  }
  return path.substr(0, end);
}

}  // namespace

// A directory cannot be locked on Windows: a hidden file in it, opened
// without sharing and removed when the handle closes, does the same, and
// vanishes with the process however it ends.
bool lock_directories_of(const std::vector<std::string>& files,
                         LockWait waiting, void* context, std::string* busy) {
  std::vector<std::string> directories;
  for (const std::string& file : files)
    directories.push_back(directory_of(file));
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()),
                    directories.end());
  constexpr DWORD kPollMilliseconds = 20;
  constexpr int kSayAfter = 1000 / kPollMilliseconds;
  constexpr int kGiveUpAfter = kLockPatienceSeconds * 1000 / kPollMilliseconds;
  for (const std::string& directory : directories) {
    const std::string lock = directory + ".~lock";
    for (int tries = 0;; ++tries) {
      const HANDLE file = ::CreateFileA(
          lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
          FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (file != INVALID_HANDLE_VALUE) break;  // held until the process ends
      const DWORD error = ::GetLastError();
      // A lock file another run is closing refuses access for a moment.
      const bool held = error == ERROR_SHARING_VIOLATION ||
                        (error == ERROR_ACCESS_DENIED && tries < 10);
      if (!held) break;  // no file can be made here: go on unlocked
      if (tries == kSayAfter && waiting)
        waiting(context, directory.empty() ? "." : directory);
      if (tries == kGiveUpAfter) {
        *busy = directory.empty() ? "." : directory;
        return false;
      }
      ::Sleep(kPollMilliseconds);
    }
  }
  return true;
}

// No record yet: a run that TerminateProcess ends leaves its temporary
// files, as before.
void record_plan(const std::vector<PlannedFile>&) {}
void end_record() {}

}  // namespace host
