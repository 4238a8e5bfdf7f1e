// What a run asks of the system, counted by strace where it is installed:
// the second run of CHIPCUT over a sheet of 64 chips, the common case of a
// user who converts again after a change, stays within its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support.h"

namespace {

const char* const kStrace = "/usr/bin/strace";

// The system calls of a run, every thread's, as strace -c totals them:
// the fourth field of its last line.
long system_calls(const std::string& program, const std::string& input,
                  const std::string& directory) {
  const std::string report = directory + "/../strace.txt";
  const RunResult r = run(kStrace, {"-f", "-c", "-o", report, program, input},
                          directory);
  if (r.status != 0) return -1;
  std::ifstream in(report);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.find("total") != std::string::npos) last = line;
  }
  std::istringstream fields(last);
  std::string percent, seconds, per_call;
  long calls = -1;
  fields >> percent >> seconds >> per_call >> calls;
  return calls;
}

TEST(SystemCalls, ASecondRunOfChipcutOverSixtyFourChips) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime makes calls of its own; the bound is the
  // optimised programs'.
  GTEST_SKIP() << "a build under the sanitizers";
#endif
  BitmapPlan plan;
  plan.width = 128;
  plan.height = 128;
  plan.pixel = [](int x, int y) {
    return static_cast<uint8_t>((x / 16 + y / 16 * 8) * 3 + (x + y) % 2);
  };
  TempDir top;
  const std::string dir = top / "sheet";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/FIELD.bmp", make_bitmap(plan));
  ASSERT_EQ(run(chipcut_path(), {"FIELD.bmp"}, dir).status, 0);
  const long calls = system_calls(chipcut_path(), "FIELD.bmp", dir);
  ASSERT_GT(calls, 0);
  RecordProperty("system_calls", static_cast<int>(calls));
  EXPECT_LE(calls, 600);
}

}  // namespace
