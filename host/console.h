// The console the programs print to: standard output, in the run's
// language and character set. console_posix.cpp takes both from the
// locale variables; console_win32.cpp, with the same functions, from the
// variables or else the user's UI language, in the ANSI code page's
// bytes, and writes a real console through WriteConsoleW, so that the
// texts read right whatever the console's code page.
#ifndef HOST_CONSOLE_H_
#define HOST_CONSOLE_H_

namespace console {

// Chooses the form of the texts (set_text_form()) and prepares standard
// output; called once, before anything is printed.
void start();

// Called once after the last output has been flushed; false when some of
// it could not be shown.
bool finish();

// The host's own flag for help besides --help and -h ("/?" on Windows),
// or nullptr.
extern const char* const kHelpFlag;

}  // namespace console

#endif  // HOST_CONSOLE_H_
