// Interrupts on Windows: Ctrl-C, Ctrl-Break and a closing console window
// reach the console control handler, on a thread of its own, which waits
// for outputs going into place, removes the run's temporary files and
// ends the process.
#include <windows.h>

#include <atomic>

#include "host/host.h"
#include "host/host_win32.h"
#include "host/temp_names.h"

namespace host {

namespace {

// Set when the console window closes: Windows gives the process a few
// seconds, so nothing waits any more.
std::atomic<bool> window_closing{false};

void (*process_end)(unsigned code) = [](unsigned code) { ExitProcess(code); };

// How long the console copier may take to show what it holds, well
// inside the seconds a closing window gives.
constexpr unsigned long kDrainMs = 300;

// Outputs going into place hold it; an interrupt waits for it, and then
// never gives it back.
CRITICAL_SECTION& commit_lock() {
  static struct Lock {
    Lock() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
  } lock;
  return lock.section;
}

void remove_temp(const char* path) { win32::erase(win32::own_path(path)); }

BOOL WINAPI console_event(DWORD event) {
  return win32::on_console_event(event);
}

}  // namespace

CRITICAL_SECTION& win32::commit_lock() { return host::commit_lock(); }

bool win32::closing() { return window_closing; }

void start_program() {
  commit_lock();
  SetConsoleCtrlHandler(console_event, TRUE);
  win32::remember_console_output();
}

void hold_interrupts() { EnterCriticalSection(&commit_lock()); }

void release_interrupts() { LeaveCriticalSection(&commit_lock()); }

namespace win32 {

// A logoff or a shutdown never calls it: Windows ends an interactive
// program without either event, and a program that loads user32.dll (as
// shell32.dll does, for CommandLineToArgvW) gets neither even where a
// service started it. Such an end is a hard kill, which the run's record
// and the next run's repair answer.
int on_console_event(unsigned long event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
      // A few seconds of grace: the outputs going into place are settled
      // or undone without waiting for busy files.
      window_closing = true;
      [[fallthrough]];
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      EnterCriticalSection(&commit_lock());
      temp_names::for_each(remove_temp);
      // The lines the console copier holds are shown first: ExitProcess
      // would end its thread wherever it is.
      drain_console_copy(kDrainMs);
      process_end(STATUS_CONTROL_C_EXIT);
      return TRUE;
  }
  return FALSE;
}

void set_process_end(void (*end)(unsigned code)) {
  process_end = end ? end : [](unsigned code) { ExitProcess(code); };
  window_closing = false;
}

}  // namespace win32

}  // namespace host
