// A run killed where it cannot clean up (SIGKILL, the OOM killer, a time
// limit): the next run in its directory, of any of the programs, finds
// what it left and puts it right before doing its own work.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <random>
#include <thread>

#include "host/host.h"
#include "host/output_file.h"
#include "tests/outputs.h"
#include "tests/support.h"

namespace {

constexpr int kTrials = 40;

Bytes sheet(bool other_colours) {
  BitmapPlan plan;
  plan.width = 128;
  plan.height = 128;
  if (other_colours) {
    plan.entry = [](int i) {
      return Entry{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i), 9,
                   0};
    };
  }
  return make_bitmap(plan);
}

// The files of a tile set's group as a run leaves them, without the
// starter map (an existing one is never rewritten) and the sheet.
Tree group(Tree tree) {
  tree.erase("FIELD.BMP");
  tree.erase("FIELD.rme");
  tree.erase("FIELD.d");
  return tree;
}

// The tree a complete run of CHIPCUT leaves in a directory holding the
// given sheet, after an earlier complete run over old.
Tree after_runs(const Bytes& old, const Bytes& sheet) {
  TempDir dir;
  write_file(dir / "FIELD.BMP", old);
  EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  write_file(dir / "FIELD.BMP", sheet);
  EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  return snapshot(dir.path());
}

// How long a whole run takes here, to spread the kills over it.
std::chrono::microseconds run_time(const Bytes& old, const Bytes& sheet) {
  TempDir dir;
  write_file(dir / "FIELD.BMP", old);
  run(chipcut_path(), {"FIELD.BMP"}, dir.path());
  write_file(dir / "FIELD.BMP", sheet);
  const auto begin = std::chrono::steady_clock::now();
  run(chipcut_path(), {"FIELD.BMP"}, dir.path());
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);
}

// Starts CHIPCUT over the new sheet where a run over old went before,
// and kills it after a random part of a run's time.
void kill_a_run(const TempDir& dir, const Bytes& old, const Bytes& sheet,
                std::chrono::microseconds span, std::mt19937& random) {
  write_file(dir / "FIELD.BMP", old);
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  write_file(dir / "FIELD.BMP", sheet);
  // Up to twice a run's time: some kills come after the run.
  std::uniform_int_distribution<long> moment(0, 2 * span.count());
  const Started started = start(chipcut_path(), {"FIELD.BMP"}, dir.path());
  std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
  ::kill(started.pid, SIGKILL);
  wait(started);
}

bool has_temporary_files(const Tree& tree) {
  for (const auto& [name, bytes] : tree) {
    const size_t slash = name.rfind('/', name.size() - 2);
    const std::string base =
        slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.rfind(".~", 0) == 0) return true;
  }
  return false;
}

TEST(KilledRuns, TheSameProgramEndsWithExactlyTheNewOutputs) {
  const Bytes old = sheet(false), sheet_now = sheet(true);
  const Tree complete = after_runs(old, sheet_now);
  const auto span = run_time(old, sheet_now);
  std::mt19937 random(11);
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    kill_a_run(dir, old, sheet_now, span, random);
    EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
    const Tree after = snapshot(dir.path());
    EXPECT_FALSE(has_temporary_files(after));
    EXPECT_TRUE(after == complete);
  }
}

TEST(KilledRuns, AnotherProgramLeavesOneWholeGroup) {
  const Bytes old = sheet(false), sheet_now = sheet(true);
  const Tree new_group = group(after_runs(old, sheet_now));
  const Tree old_group = group(after_runs(old, old));
  const auto span = run_time(old, sheet_now);
  std::mt19937 random(12);
  int old_ones = 0, new_ones = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    kill_a_run(dir, old, sheet_now, span, random);
    EXPECT_EQ(run(mapbake_path(), {"FIELD.rme"}, dir.path()).status, 0);
    const Tree after = snapshot(dir.path());
    EXPECT_FALSE(has_temporary_files(after));
    const Tree left = group(after);
    EXPECT_TRUE(left == old_group || left == new_group);
    old_ones += left == old_group;
    new_ones += left == new_group;
  }
  // The kills fell before and after the group went into place.
  EXPECT_GT(old_ones, 0);
  EXPECT_GT(new_ones, 0);
}

// MAPCUT's group, the sheet and the maps with the rest, as one: a later
// run over a changed picture, killed anywhere, is put right by the next.
TEST(KilledRuns, MapcutEndsWithExactlyTheNewOutputs) {
  auto picture = [](int offset) {
    BitmapPlan plan;
    plan.width = 16 * 60;
    plan.height = 16 * 40;
    plan.pixel = [offset](int x, int y) {
      return static_cast<uint8_t>((x / 16 * 7 + y / 16 * 3 + offset) % 64 * 4 +
                                  (x % 16 == y % 16));
    };
    return make_bitmap(plan);
  };
  const Bytes old = picture(0), now = picture(5);
  auto first_run = [&](const TempDir& dir) {
    write_file(dir / "LEVEL.BMP", old);
    ASSERT_EQ(run(mapcut_path(), {"LEVEL.BMP"}, dir.path()).status, 0);
    write_file(dir / "LEVEL.BMP", now);
  };
  TempDir reference;
  first_run(reference);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(run(mapcut_path(), {"LEVEL.BMP"}, reference.path()).status, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);
  const Tree complete = snapshot(reference.path());
  std::mt19937 random(13);
  std::uniform_int_distribution<long> moment(0, 2 * span.count());
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    first_run(dir);
    const Started started = start(mapcut_path(), {"LEVEL.BMP"}, dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(started.pid, SIGKILL);
    wait(started);
    EXPECT_EQ(run(mapcut_path(), {"LEVEL.BMP"}, dir.path()).status, 0);
    const Tree after = snapshot(dir.path());
    EXPECT_FALSE(has_temporary_files(after));
    EXPECT_TRUE(after == complete);
  }
}

// MAPCUT makes its preview folder only once the picture has passed every
// test, after it has locked its directory: a run killed at any moment is
// still put right by the next, the previews' temporary files included.
TEST(KilledRuns, MapcutEndsWithExactlyItsOutputs) {
  BitmapPlan plan;
  plan.width = 160;
  plan.height = 160;
  plan.pixel = [](int x, int y) {
    return static_cast<uint8_t>((x / 16 * 3 + y / 16) % 12 * 7 + (x + y) % 2);
  };
  const Bytes picture = make_bitmap(plan);
  TempDir reference;
  write_file(reference / "L.bmp", picture);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(run(mapcut_path(), {"L.bmp"}, reference.path()).status, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);
  const Tree complete = snapshot(reference.path());
  std::mt19937 random(14);
  std::uniform_int_distribution<long> moment(0, span.count());
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    write_file(dir / "L.bmp", picture);
    const Started started = start(mapcut_path(), {"L.bmp"}, dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(started.pid, SIGKILL);
    wait(started);
    EXPECT_EQ(run(mapcut_path(), {"L.bmp"}, dir.path()).status, 0);
    const Tree after = snapshot(dir.path());
    EXPECT_FALSE(has_temporary_files(after));
    EXPECT_TRUE(after == complete);
  }
}

// The record names its places in full: a run killed while it worked from
// the directory above (chipcut GAME/FIELD.BMP) is put right by the next
// run started in the directory itself.
TEST(KilledRuns, ARunFromAnotherDirectoryPutsItRight) {
  const Bytes old = sheet(false), sheet_now = sheet(true);
  const Tree complete = after_runs(old, sheet_now);
  const auto span = run_time(old, sheet_now);
  std::mt19937 random(13);
  std::uniform_int_distribution<long> moment(0, 2 * span.count());
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    TempDir top;
    const std::string game = top / "GAME";
    std::filesystem::create_directory(game);
    write_file(game + "/FIELD.BMP", old);
    ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, game).status, 0);
    write_file(game + "/FIELD.BMP", sheet_now);
    const Started started =
        start(chipcut_path(), {"GAME/FIELD.BMP"}, top.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(started.pid, SIGKILL);
    wait(started);
    EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, game).status, 0);
    const Tree after = snapshot(game);
    EXPECT_FALSE(has_temporary_files(after));
    EXPECT_TRUE(after == complete);
  }
}

}  // namespace

namespace {

// What the disk was told, in order, in a run of its own.
std::vector<std::pair<std::string, bool>> flushes;
void note_flush(const std::string& path, bool directory) {
  flushes.push_back({path, directory});
}

// In a child process, which takes the directory's lock and starts the
// record as a run does: the group of two outputs, of which the first is
// the user's work when users_work is set, goes into place; returns what
// was flushed, one line a flush ("D " for a directory).
std::string flushes_of_a_group(const std::string& dir, bool users_work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    std::string busy;
    set_sync_observer(note_flush);
    OutputFile tileset, palette;
    const bool done =
        host::lock_directories_of({dir + "/paldata.d"}, nullptr, nullptr,
                                  &busy) &&
        tileset.create(dir + "/map.tsx", users_work
                                             ? OutputFile::Kind::kUsersWork
                                             : OutputFile::Kind::kRemade) &&
        palette.create(dir + "/paldata.d") &&
        tileset.write(kNew.data(), kNew.size()) && tileset.finish() &&
        palette.write(kNew.data(), kNew.size()) && palette.finish() &&
        commit_all({&tileset, &palette}) == 2;
    std::string said = done ? "" : "failed\n";
    for (const auto& [path, directory] : flushes)
      said += (directory ? "D " : "") + path.substr(dir.size() + 1) + "\n";
    if (::write(pipe_ends[1], said.data(), said.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char block[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], block, sizeof block)) > 0;)
    said.append(block, static_cast<size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return said;
}

// A group that replaces the user's work flushes its record, once, before
// the first file goes into place (after the work's own file, before the
// directory of the renames); a group of regenerable outputs flushes
// nothing.
TEST(KilledRuns, TheRecordReachesTheDiskBeforeTheUsersWorkIsReplaced) {
  for (bool users_work : {true, false}) {
    SCOPED_TRACE(users_work);
    TempDir dir;
    write_file(dir / "map.tsx", kOld);
    write_file(dir / "paldata.d", kOld);
    const std::string said = flushes_of_a_group(dir.path(), users_work);
    if (users_work) {
      EXPECT_EQ(said.substr(said.find('\n') + 1), ".~run.tmp\nD map.tsx\n")
          << said;
      EXPECT_EQ(said.compare(0, 2, ".~"), 0) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    EXPECT_EQ(read_file(dir / "map.tsx"), kNew);
    EXPECT_EQ(snapshot(dir.path()).size(), 2u);
  }
}

}  // namespace

namespace {

// L.tsx a link to ../lks/L.tsx, where a run killed during its commit left
// its record and a temporary file: the next run that follows the link,
// though it finds L.tsx in step and writes nothing there, puts lks right
// first, under its lock.
TEST(KilledRuns, ARecordBeyondALinkIsRepairedByTheRunThatFollowsIt) {
  BitmapPlan plan;
  plan.width = 160;
  plan.height = 160;
  plan.pixel = [](int x, int y) {
    return static_cast<uint8_t>((x / 16 + y / 16 * 3) % 20 * 9 + 1);
  };
  TempDir top;
  const std::string proj = top / "proj", lks = top / "lks";
  std::filesystem::create_directory(proj);
  std::filesystem::create_directory(lks);
  write_file(proj + "/L.bmp", make_bitmap(plan));
  ASSERT_EQ(run(mapcut_path(), {"L.bmp"}, proj).status, 0);
  std::filesystem::rename(proj + "/L.tsx", lks + "/L.tsx");
  std::filesystem::create_symlink("../lks/L.tsx", proj + "/L.tsx");
  const Tree linked = snapshot(lks);
  write_file(lks + "/.~run.tmp", std::string("run k1lled linked\nplan\n"));
  write_file(lks + "/.~k1lled-37.tmp", std::string("what a killed run left"));
  const RunResult r = run(mapcut_path(), {"L.bmp"}, proj);
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_EQ(snapshot(lks), linked);
}

}  // namespace
