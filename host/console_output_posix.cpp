// The console text of a run on POSIX hosts, in the program's own buffer
// rather than stdio's, so that an interrupt can still hand the whole
// lines printed so far to write(2) before the process ends.
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/host_posix.h"

namespace host {

using namespace posix;

namespace {

// The console text of the run, in the program's own buffer rather than
// stdio's, so that an interrupt can still hand the whole lines printed so
// far to write(2) before the process ends. It goes out when the buffer is
// full and when the run is over, in pieces no larger than a pipe takes at
// once. Interrupts reach the process only while it waits for standard
// output to take the next piece, so that the handler knows to the byte
// what has gone out.
namespace console {

constexpr size_t kBytes = 64 * 1024;
constexpr size_t kPiece = PIPE_BUF;
char buffer[kBytes];
std::atomic<size_t> used{0};      // bytes in the buffer
std::atomic<size_t> line_end{0};  // just past its last '\n'
std::atomic<size_t> written{0};   // bytes of it that went out
bool failed = false;

// Not for a signal handler: writes the buffer out and empties it.
void drain() {
  const sigset_t interrupts = interrupt_set();
  sigset_t open_mask;
  ::sigprocmask(SIG_BLOCK, &interrupts, &open_mask);
  while (!failed && written < used) {
#ifdef __linux__
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    if (::ppoll(&out, 1, nullptr, &open_mask) < 0 && errno == EINTR) continue;
#elif defined(__EMSCRIPTEN__)
    // The web page's runtime has no signals from outside, and no wait for
    // standard output: it takes every write at once.
#else
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDOUT_FILENO, &set);
    if (::pselect(STDOUT_FILENO + 1, nullptr, &set, nullptr, nullptr,
                  &open_mask) < 0 &&
        errno == EINTR)
      continue;
#endif
    const size_t n = std::min(kPiece, used - written);
    const ssize_t done = ::write(STDOUT_FILENO, buffer + written.load(), n);
    if (done < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (done <= 0)
      failed = true;
    else
      written += static_cast<size_t>(done);
  }
  line_end = 0;
  written = 0;
  used = 0;
  ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
}

// In a signal handler: the whole lines that have not gone out.
// It never waits: a pipe nobody reads, or a terminal held by Ctrl-S,
// must not keep the run from ending. A piece goes out only when standard
// output takes it at once (a pipe that polls writable has room for
// PIPE_BUF bytes); what it does not take is dropped.
void write_lines() {
  size_t from = written.load();
  const size_t to = line_end.load();
  while (from < to) {
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1 || !(out.revents & POLLOUT)) break;
    const ssize_t done =
        ::write(STDOUT_FILENO, buffer + from, std::min(kPiece, to - from));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    from += static_cast<size_t>(done);
  }
}

ssize_t take(const char* data, size_t n) {
  for (size_t left = n; left > 0;) {
    if (used == kBytes) drain();
    const size_t at = used.load();
    const size_t part = std::min(left, kBytes - at);
    std::memcpy(buffer + at, data, part);
    used = at + part;
    for (size_t i = part; i-- > 0;) {
      if (data[i] == '\n') {
        line_end = at + i + 1;
        break;
      }
    }
    data += part;
    left -= part;
  }
  return static_cast<ssize_t>(n);
}

#ifdef __APPLE__
int write_cookie(void*, const char* data, int n) {
  return static_cast<int>(take(data, static_cast<size_t>(n)));
}
#else
ssize_t write_cookie(void*, const char* data, size_t n) {
  return take(data, n);
}
#endif

}  // namespace console

}  // namespace

void posix::write_console_lines() { console::write_lines(); }

std::FILE* open_console() {
#ifdef __APPLE__
  std::FILE* stream =
      ::funopen(nullptr, nullptr, console::write_cookie, nullptr, nullptr);
#else
  cookie_io_functions_t functions = {};
  functions.write = console::write_cookie;
  std::FILE* stream = ::fopencookie(nullptr, "w", functions);
#endif
  if (!stream) return stdout;
  // Every piece of text lands in the console buffer at once; stdio keeps
  // none of it.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

bool flush_console(std::FILE* console) {
  if (console == stdout)
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  const bool streamed = std::fflush(console) == 0 && !std::ferror(console);
  console::drain();
  return streamed && !console::failed;
}

}  // namespace host
