/*
 * Runs a program in a child process and collects what it prints and how it ended. start() forks,
 * applies the options in the child alone and hands back the read end of a pipe; wait() drains that
 * pipe, reaps the child and decodes the bytes, and run() is the two in a row. The other helpers
 * set a file's immutable flag, poll a directory for a temporary output and convert character sets
 * through iconv.
 */
#include "tests/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

Started start(const std::string& program, const std::vector<std::string>& args,
              const std::string& directory, const RunOptions& options) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdout_path.empty()) {
      ::dup2(pipe_fds[1], 1);
    } else {
      // Without O_CREAT the file must already exist. A relative path counts from the caller's
      // directory, as chdir comes later.
      const int fd = ::open(options.stdout_path.c_str(), O_WRONLY);
      // A failed setup step in the child shows up as exit status 126, a failed execv as 127.
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
      ::close(fd);
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    // The dispositions a shell gives a program it starts.
    for (int signal : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
      std::signal(signal, SIG_DFL);
    // A negative value leaves a limit alone, while 0 is a real limit. Soft and hard limits are set
    // alike, and execv keeps them.
    if (options.file_size_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                            static_cast<rlim_t>(options.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.memory_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.memory_limit),
                            static_cast<rlim_t>(options.memory_limit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.stack_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.stack_limit),
                            static_cast<rlim_t>(options.stack_limit)};
      ::setrlimit(RLIMIT_STACK, &limit);
    }
    if (options.as_other_user && ::geteuid() == 0) {
      const uid_t nobody = 65534;
      // The groups go first: after setuid the process no longer has the privilege to change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 ||
          ::setuid(nobody) != 0)
        ::_exit(126);
    }
    // Cleared first, because an inherited LC_ALL would override a LANG given in the options.
    for (const char* name :
         {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG", "LANGUAGE"})
      ::unsetenv(name);
    for (const std::string& variable : options.locale) {
      // Each entry needs its '=': "LC_ALL=C" splits at 6 into the name "LC_ALL" and the value "C".
      const size_t equals = variable.find('=');
      ::setenv(variable.substr(0, equals).c_str(),
               variable.substr(equals + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // With the parent's copy of the write end closed, reading meets end of file once the program's
  // side is closed too.
  return {pid, pipe_fds[0]};
}

// Reads to the end before reaping: a program that fills the pipe blocks until someone reads, so
// waiting for its exit first could hang both.
RunResult wait(Started started) {
  RunResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(started.output_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(started.output_fd);
  int status = 0;
  // For a process that is already reaped, waitpid fails with ECHILD; the loop then ends and status
  // stays 0.
  while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by SIGKILL, signal 9, gives 137.
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.text = decode_cp932(result.output);
  return result;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& directory, const RunOptions& options) {
  return wait(start(program, args, directory, options));
}

bool running_as_root() { return ::geteuid() == 0; }

bool set_immutable(const std::string& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // The current flags are read first so that the file's other flags are kept.
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

bool wait_for_temp_file(const std::string& directory) {
  // 1000 tries with 10 ms between them make about ten seconds before giving up. A directory that
  // cannot be opened counts as one without the file yet.
  for (int tries = 0; tries < 1000; ++tries) {
    if (DIR* d = ::opendir(directory.c_str())) {
      bool found = false;
      while (const dirent* e = ::readdir(d))
        // A temporary output, not the run's record, which comes first.
        found = found || (std::string(e->d_name).rfind(".~", 0) == 0 &&
                          std::string(e->d_name) != ".~run.tmp");
      ::closedir(d);
      if (found) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string converted(const std::string& bytes, const char* from,
                      const char* to) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return "<no iconv " + std::string(to) + ">";
  std::string in = bytes;
  // Leaves room for growth: a half-width katakana is one byte in CP932 and three in UTF-8.
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in_ptr = &in[0];
  size_t in_left = in.size();
  char* out_ptr = &out[0];
  size_t out_left = out.size();
  const size_t done = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  ::iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return "<not " + std::string(from) + ">";
  // out_left is the unused tail: 4 bytes of CP932 holding two kana get a buffer of 32, 26 stay
  // unused, and 6 remain.
  out.resize(out.size() - out_left);
  return out;
}

// Invalid bytes, such as a lead byte cut off at the end, give "<not CP932>" instead of text.
std::string decode_cp932(const std::string& bytes) {
  return converted(bytes, "CP932", "UTF-8");
}

std::string chipcut_path() { return CHIPCUT_PATH; }
std::string mapbake_path() { return MAPBAKE_PATH; }
std::string mapview_path() { return MAPVIEW_PATH; }
std::string mapcut_path() { return MAPCUT_PATH; }
