// The Windows twin of cpu_count() in host_posix.cpp.
#include <windows.h>

#include "host/host.h"

namespace host {

int cpu_count() {
  // The affinity mask covers the process's processor group, the one its
  // threads run in.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) &&
      process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0
             ? static_cast<int>(info.dwNumberOfProcessors)
             : 1;
}

}  // namespace host
