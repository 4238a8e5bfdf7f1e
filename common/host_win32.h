// What the Windows host layer lets its own tests reach: the step that
// replaces a file, which on a real machine can fail half-way in ways that
// no test machine produces on demand, and the console control handler,
// which Windows runs on a thread of its own.
#ifndef COMMON_HOST_WIN32_H_
#define COMMON_HOST_WIN32_H_

#include <cstdint>

namespace host {
namespace win32 {

// Puts replacement in target's place and the old file under backup, as
// ReplaceFileW does; returns 0 or the Win32 error, having left the files
// in one of the states that ReplaceFileW documents for that error.
using ReplaceStep = uint32_t (*)(const wchar_t* target,
                                 const wchar_t* replacement,
                                 const wchar_t* backup);
uint32_t replace_file(const wchar_t* target, const wchar_t* replacement,
                      const wchar_t* backup);
// The step put_in_place() uses; replace_file unless a test sets another.
void set_replace_step(ReplaceStep step);

// The console control handler's routine: it waits until outputs going
// into place are settled, removes the run's temporary files and ends the
// process with end(STATUS_CONTROL_C_EXIT).
int on_console_event(unsigned long event);
// How the handler ends the process; ExitProcess unless a test sets
// another. Clears the state of a window closing, for a test's next round.
void set_process_end(void (*end)(unsigned code));

}  // namespace win32
}  // namespace host

#endif  // COMMON_HOST_WIN32_H_
