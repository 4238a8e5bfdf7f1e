// A run that a signal ends, or whose console goes away: which signals
// clean up, what status the run ends with, which lines still arrive, and
// what is left on disk.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "host/host.h"
#include "host/output_file.h"
#include "tests/builders.h"
#include "tests/outputs.h"
#include "tests/support.h"

namespace {

// A map whose chip listing is far longer than the console buffer and the
// pipe, so that a run whose output nobody reads stops in the middle of it,
// with the console map under its temporary name.
Bytes long_listing_map() {
  MapPlan plan;
  plan.chips.resize(64);
  for (size_t k = 0; k < plan.chips.size(); ++k) {
    plan.chips[k].name = std::string(4000, static_cast<char>('a' + k % 26));
    plan.chips[k].path = "p";
    plan.chips[k].attribute = 0;
  }
  return make_map(plan);
}

// Every signal from outside whose default action ends the process, and
// no fault of the program's own.
std::vector<int> terminating_signals() {
  std::vector<int> signals = {SIGINT,    SIGHUP,   SIGTERM,      SIGQUIT,
                              SIGUSR1,   SIGUSR2,  SIGALRM,      SIGVTALRM,
                              SIGPROF,   SIGXCPU,  SIGPOLL,      SIGPWR,
                              SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
  return signals;
}

// Waits until the run's output fills its pipe: the run has printed far
// into its listing and stopped there.
bool wait_for_full_pipe(int fd) {
  for (int tries = 0; tries < 5000; ++tries) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= 64 * 1024)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Interrupts, EveryTerminatingSignalCleansUpAndKeepsThePrintedLines) {
  // SIGQUIT and SIGXCPU would leave a core file in the directory.
  const rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const Bytes map = long_listing_map();
  TempDir reference;
  write_file(reference / "M.rme", map);
  const RunResult whole = run(mapbake_path(), {"M.rme"}, reference.path());
  ASSERT_EQ(whole.status, 0);
  for (int signal : terminating_signals()) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    write_file(dir / "M.rme", map);
    write_file(dir / "M.d", std::string("earlier map"));
    const Tree before = snapshot(dir.path());
    const Started started = start(mapbake_path(), {"M.rme"}, dir.path());
    ASSERT_TRUE(wait_for_full_pipe(started.output_fd));
    // The pipe may have filled with the last of the console buffer: a
    // moment more, and the run has printed lines into it again, up to
    // where it waits for the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(started.pid, signal);
    const RunResult r = wait(started);
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(snapshot(dir.path()), before);
    // What the pipe held, and then the whole lines the run had printed
    // into its console buffer since, as far as the pipe took them at once
    // (a run never waits for its console once a signal has come): at least
    // what the pipe holds, in order, without a line twice.
    EXPECT_GE(r.output.size(), 64u * 1024u);
    EXPECT_TRUE(r.output == whole.output.substr(0, r.output.size()))
        << r.output.size() << " bytes, not the first of " << whole.output.size()
        << " from "
        << std::mismatch(r.output.begin(), r.output.end(), whole.output.begin())
                   .first -
               r.output.begin();
  }
}

// A signal that arrives while a group goes into place waits until the
// whole group is in place; then the process dies by that same signal.
TEST(Interrupts, SignalDuringTheCommitWaitsForTheWholeGroup) {
  const rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (int signal : terminating_signals()) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    write_file(dir / "a.d", kOld);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(signal, SIG_DFL);
      host::start_program();
      OutputFile a, b;
      if (!write_whole(a, dir / "a.d", kNew) ||
          !write_whole(b, dir / "b.d", kNew))
        ::_exit(2);
      host::hold_interrupts();
      ::kill(::getpid(), signal);  // arrives as the group goes into place
      const size_t placed = commit_all({&a, &b});
      host::release_interrupts();
      ::_exit(placed == 2 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(snapshot(dir.path()), (Tree{{"a.d", kNew}, {"b.d", kNew}}));
  }
}

// Standard output is a pipe that nobody reads, already full: a polite
// kill still ends the run at once, wherever it waits (for the pipe, with
// its files written, or before), its temporary files removed, and the
// lines that cannot go out are dropped.
TEST(Interrupts, AFullPipeDoesNotHoldASignal) {
  TempDir dir;
  BitmapPlan plan;
  plan.width = 128;
  plan.height = 128;
  write_file(dir / "s.bmp", make_bitmap(plan));
  const std::string fifo = dir / "p";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const std::string block(4096, '\0');
  while (::write(held, block.data(), block.size()) > 0) {
  }
  RunOptions options;
  options.stdout_path = fifo;
  const Started started = start(chipcut_path(), {"s.bmp"}, dir.path(), options);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto sent = std::chrono::steady_clock::now();
  ::kill(started.pid, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(started.pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - sent < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) ::kill(started.pid, SIGKILL);
  EXPECT_EQ(ended, started.pid) << "still running 3 s after SIGTERM";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  if (ended == 0) ::waitpid(started.pid, &status, 0);
  ::close(started.output_fd);
  ::close(held);
  for (const auto& [name, bytes] : snapshot(dir.path()))
    EXPECT_EQ(name.find(".~"), std::string::npos) << name;
}

// SIGTERM at any moment of a run, the first moments included, when the
// run's record is being made: no temporary file and no record is left.
TEST(Interrupts, ASignalAtAnyMomentLeavesNoTemporaryFile) {
  BitmapPlan plan;
  plan.width = 128;
  plan.height = 64;
  const Bytes sheet = make_bitmap(plan);
  std::mt19937 random(31);
  std::uniform_int_distribution<int> moment(0, 4000);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    write_file(dir / "s.bmp", sheet);
    const Started started = start(chipcut_path(), {"s.bmp"}, dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(started.pid, SIGTERM);
    wait(started);
    for (const auto& [name, bytes] : snapshot(dir.path())) {
      const size_t slash = name.rfind('/', name.size() - 2);
      EXPECT_NE(name.compare(slash == std::string::npos ? 0 : slash + 1, 2, ".~"),
                0)
          << name;
    }
  }
}

// "chipcut F.BMP | head -0": the console is gone in the middle of the run.
// The files are written all the same, and the status says that the
// report did not arrive.
TEST(Interrupts, ClosedPipeIsAFailedReport) {
  struct Case {
    std::string (*program)();
    const char* input;
  } cases[] = {{chipcut_path, "FIELD.BMP"}, {mapbake_path, "M.rme"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir reference, dir;
    BitmapPlan sheet;
    sheet.width = 128;
    sheet.height = 128;
    // Names of 3000 bytes make CHIPCUT's console text longer than its
    // buffer too.
    const std::string deep = make_deep_directory(dir.path(), 3000);
    make_deep_directory(reference.path(), 3000);
    for (const TempDir* d : {&reference, &dir}) {
      write_file(*d / deep + "/FIELD.BMP", make_bitmap(sheet));
      write_file(*d / deep + "/M.rme", long_listing_map());
    }
    const std::string input = deep + "/" + c.input;
    ASSERT_EQ(run(c.program(), {input}, reference.path()).status, 0);
    const Started started = start(c.program(), {input}, dir.path());
    ::close(started.output_fd);
    int status = 0;
    ASSERT_EQ(::waitpid(started.pid, &status, 0), started.pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(snapshot(dir.path()), snapshot(reference.path()));
  }
}

}  // namespace
