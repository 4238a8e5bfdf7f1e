// The console text of a run on Windows: standard output with a buffer of
// its own, and the prompt that keeps a console window of the program's
// own open until its messages have been read.
#include <conio.h>
#include <windows.h>

#include <cstdio>

#include "host/host.h"
#include "host/host_win32.h"
#include "host/texts.h"

namespace host {

namespace {

// True when standard output was a console at the start.
bool console_output = false;

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void win32::remember_console_output() {
  console_output = is_console(STD_OUTPUT_HANDLE);
}

void finish_program() {
  if (console_output) {
    // A window that only this program uses closes when it ends, before
    // anyone has read it; from a prompt, a batch file or a pipe there are
    // other processes on the console, or no console at all.
    DWORD processes[2];
    if (is_console(STD_INPUT_HANDLE) &&
        GetConsoleProcessList(processes, 2) == 1) {
      std::fputs(common_text::kPressAKey, stdout);
      std::fflush(stdout);
      _getch();
    }
  }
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

}  // namespace host
