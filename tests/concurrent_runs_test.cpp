// Two runs in one directory at once (make -j, a second terminal): each
// run's group lands whole, and an undo never puts back files over those
// of the other run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support.h"

namespace {

constexpr int kTrials = 25;

Bytes sheet(int width, bool other_colours) {
  BitmapPlan plan;
  plan.width = width;
  plan.height = width;
  if (other_colours) {
    plan.entry = [](int i) {
      return Entry{static_cast<uint8_t>(i), 7, static_cast<uint8_t>(255 - i),
                   0};
    };
  }
  return make_bitmap(plan);
}

struct Group {
  Bytes palette, characters;
  bool operator==(const Group& o) const {
    return palette == o.palette && characters == o.characters;
  }
};

Group group_in(const TempDir& dir) {
  return {read_file(dir / "paldata.d"), read_file(dir / "chrdata.d")};
}

// The palette and character file a sheet alone gives.
Group group_of(const Bytes& bitmap) {
  TempDir dir;
  write_file(dir / "S.BMP", bitmap);
  EXPECT_EQ(run(chipcut_path(), {"S.BMP"}, dir.path()).status, 0);
  return group_in(dir);
}

bool no_temporary_files(const std::string& directory) {
  for (const auto& [name, bytes] : snapshot(directory)) {
    const size_t slash = name.rfind('/', name.size() - 2);
    const std::string base =
        slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.rfind(".~", 0) == 0) return false;
  }
  return true;
}

TEST(ConcurrentRuns, TwoSheetsNeverMixTheirGroups) {
  // Sheets of 64 and 49 chips: many replacements, so that the groups of
  // two runs at once have time to meet.
  const Bytes a = sheet(128, false), b = sheet(112, true);
  const Group group_a = group_of(a), group_b = group_of(b);
  ASSERT_FALSE(group_a == group_b);
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    write_file(dir / "A.BMP", a);
    write_file(dir / "B.BMP", b);
    const Started first = start(chipcut_path(), {"A.BMP"}, dir.path());
    const Started second = start(chipcut_path(), {"B.BMP"}, dir.path());
    EXPECT_EQ(wait(first).status, 0);
    EXPECT_EQ(wait(second).status, 0);
    const Group left = group_in(dir);
    EXPECT_TRUE(left == group_a || left == group_b);
    EXPECT_TRUE(no_temporary_files(dir.path()));
  }
}

// A run that fails at its last replacement undoes only what it replaced:
// the group of the run that succeeded beside it stays.
TEST(ConcurrentRuns, FailedRunNeverUndoesTheOthersGroup) {
  if (!running_as_root()) GTEST_SKIP() << "the immutable flag needs root";
  const Bytes a = sheet(32, false), b = sheet(48, true);
  const Group group_b = group_of(b);
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    write_file(dir / "A.BMP", a);
    write_file(dir / "B.BMP", b);
    ASSERT_EQ(run(chipcut_path(), {"A.BMP"}, dir.path()).status, 0);
    const std::string last = dir / "A.BM_/Bmp001.bmp";
    if (!set_immutable(last, true)) GTEST_SKIP() << "no immutable flag here";
    const Started failing = start(chipcut_path(), {"A.BMP"}, dir.path());
    const Started succeeding = start(chipcut_path(), {"B.BMP"}, dir.path());
    const int failed_status = wait(failing).status;
    const int status = wait(succeeding).status;
    set_immutable(last, false);
    EXPECT_EQ(failed_status, 1);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(group_in(dir) == group_b);
    EXPECT_TRUE(no_temporary_files(dir.path()));
  }
}

// Another run holds the directory: the run says that it waits, and gives
// up with a message after ten seconds, having written nothing.
TEST(ConcurrentRuns, WaitingIsSaidAndEnds) {
  TempDir dir;
  write_file(dir / "FIELD.BMP", sheet(32, false));
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  ASSERT_EQ(run(mapbake_path(), {"FIELD.rme"}, dir.path()).status, 0);
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string waiting =
      ". を使っているほかの実行が終わるのを待っています\n";

  // Let go after two seconds: the run goes on and completes.
  const Started patient = start(mapbake_path(), {"FIELD.rme"}, dir.path());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::flock(held, LOCK_UN);
  RunResult r = wait(patient);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.text.find(waiting), std::string::npos) << r.text;

  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Tree before = snapshot(dir.path());
  const auto started_at = std::chrono::steady_clock::now();
  r = run(mapview_path(), {"FIELD.d"}, dir.path());
  const auto waited = std::chrono::steady_clock::now() - started_at;
  ::close(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.text.find(waiting +
                  ". を使っているほかの実行が終わらないので、やめました\n"),
      std::string::npos)
      << r.text;
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
