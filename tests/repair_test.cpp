// What the next run makes of a killed run's record, end to end: a record
// is trusted only for its own directory and its own run, and the repair
// touches only the very files that run placed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "host/content_hash.h"
#include "host/run_record.h"
#include "tests/support.h"

namespace {

const std::string kUntrusted =
    " はこのディレクトリの実行が残した記録ではないので、何も変えずに削除しまし"
    "た\n";

Bytes sheet(int shade) {
  BitmapPlan plan;
  plan.width = 64;
  plan.height = 32;
  plan.entry = [shade](int i) {
    return Entry{static_cast<uint8_t>(i * shade), static_cast<uint8_t>(i), 9, 0};
  };
  return make_bitmap(plan);
}

Bytes small_map() {
  MapPlan plan;
  plan.chips.resize(2);
  for (auto& chip : plan.chips) {
    chip.name = "c";
    chip.path = "p";
    chip.attribute = 0;
  }
  plan.cells.assign(100, 1);
  return make_map(plan);
}

uint64_t hash_of(const Bytes& bytes) {
  ContentHash hash;
  hash.add(bytes.data(), bytes.size());
  return hash.value();
}

std::string hex16(uint64_t value) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(value));
  return hex;
}

// A picture of the user's, that no program writes.
const Bytes kPicture = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 'm', 'y'};

// A record arrives in an extracted archive, a cloned repository or a
// copied folder, owned by the user like every file there. Whatever it
// names outside its own directory, or by names no program gives, stays
// as it is; the record goes, and the run says so.
TEST(KilledRunRepair, APlantedRecordTouchesNothing) {
  TempDir home;
  const std::string proj = home / "proj";
  const std::string payload = ".~payload.tmp";
  const struct {
    const char* why;
    std::string text;
  } kCases[] = {
      {"full paths, as the record once held them",
       "run\ndir " + home.path() + "/\ndirs end\nplan\nfile 1 0\n" +
           home.path() + "/victim\n" + proj + "/" + payload + "\nfile 0 0\n" +
           home.path() + "/notes.txt\n" + proj + "/.~x-1.tmp\nplan end\n"},
      {"names with a way up",
       "run m1\nplan\nfile 0 0 4 0123456789abcdef 0 0 ../victim\n"
       "file 0 1 4 0123456789abcdef 0 0 ../notes.txt\nplan end\n"},
      {"a name no program gives",
       "run m1\nplan\nfile 0 0 12 " +
           [] {
             char hex[17];
             std::snprintf(hex, sizeof hex, "%016llx",
                           static_cast<unsigned long long>(
                               hash_of({'m', 'y', ' ', 'o', 'w', 'n', ' ', 'n',
                                        'o', 't', 'e', 's'})));
             return std::string(hex);
           }() +
           " 0 0 notes.txt\nplan end\n"},
      {"larger than any run writes",
       "run m1\n" + std::string(2 * host::kMaxRecordBytes, 'x')},
      {"a link's target in a record of a run no link led here",
       "run abc123\nplan\nlink 0 1 " + std::to_string(kPicture.size()) + " " +
           hex16(hash_of(kPicture)) + " 0 0 L.png\nplan end\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(proj);
    std::filesystem::create_directory(proj);
    write_file(home / "victim", std::string("the user's victim"));
    write_file(home / "notes.txt", std::string("my own notes"));
    write_file(proj + "/notes.txt", std::string("my own notes"));
    write_file(proj + "/" + payload, std::string("the payload"));
    write_file(proj + "/field.rme", small_map());
    write_file(proj + "/L.png", kPicture);
    write_file(proj + "/.~run.tmp", c.text);
    Tree before = snapshot(home.path());
    const RunResult r = run(mapbake_path(), {"field.rme"}, proj);
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("\n.~run.tmp" + kUntrusted), std::string::npos)
        << r.text;
    Tree after = snapshot(home.path());
    before.erase("proj/.~run.tmp");
    EXPECT_EQ(after.erase("proj/field.d"), 1u);
    EXPECT_EQ(after, before);
  }
}

// A record that a followed link led a run into may name the link's
// target by a name of its own; a repair never removes, replaces or
// creates a file of such a name, settled or not, but names it.
TEST(KilledRunRepair, ALinksTargetOfANameOfItsOwnIsLeftAndNamed) {
  const std::string planted = "planted bytes";
  const Bytes planted_bytes(planted.begin(), planted.end());
  const struct {
    const char* why;
    std::string record;
    const char* named;
  } kCases[] = {
      {"the user's picture, placed by no run",
       "run abc123 linked\nplan\nlink 0 1 " + std::to_string(kPicture.size()) +
           " " + hex16(hash_of(kPicture)) + " 0 0 L.png\nplan end\n",
       "L.png"},
      {"a settled group that would make a file of the planted bytes",
       "run abc124 linked\nplan\nlink 0 1 " + std::to_string(planted.size()) +
           " " + hex16(hash_of(planted_bytes)) +
           " 0 0 .profile\nplan end\nsettle\n",
       ".profile"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    write_file(dir / "field.rme", small_map());
    write_file(dir / "L.png", kPicture);
    write_file(dir / ".~abc124-1.tmp", planted);
    write_file(dir / ".~run.tmp", c.record);
    Tree before = snapshot(dir.path());
    const RunResult r = run(mapbake_path(), {"field.rme"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find(std::string(c.named) + " はそのままにしました"),
              std::string::npos)
        << r.text;
    Tree after = snapshot(dir.path());
    before.erase(".~run.tmp");
    // A temporary file of the programs' scheme that no record names
    // goes, as any killed run's does.
    before.erase(".~abc124-1.tmp");
    EXPECT_EQ(after.erase("field.d"), 1u);
    EXPECT_EQ(after, before);
  }
}

// A killed run whose record was emptied, or cut inside its first line,
// names none of its temporary files: the next run removes them, in the
// directory and in its preview folder, old versions included, but for a
// target's new and old files both there (killed between the two renames
// of a replacement), which stay and are named once.
TEST(KilledRunRepair, TemporaryFilesOfAnEmptiedRecordGo) {
  for (const char* record : {"", "run abc12"}) {
    SCOPED_TRACE(record);
    TempDir dir;
    write_file(dir / "F.bmp", sheet(1));
    ASSERT_EQ(run(chipcut_path(), {"F.bmp"}, dir.path()).status, 0);
    const Tree complete = snapshot(dir.path());
    write_file(dir / ".~run.tmp", record);
    write_file(dir / ".~abc12-1.tmp", std::string("a new file never placed"));
    write_file(dir / ".~abc12-3.old.tmp", std::string("an old version"));
    write_file(dir / ".~abc12-2.tmp", std::string("the new chrdata.d"));
    write_file(dir / ".~abc12-2.old.tmp", std::string("the old chrdata.d"));
    write_file(dir / "F.BM_/.~abc12-7.tmp", std::string("a new preview"));
    write_file(dir / ".~abc12-x.tmp", std::string("no name of the programs"));
    const RunResult r = run(chipcut_path(), {"F.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.text;
    Tree expected = complete;
    expected[".~abc12-2.tmp"] = Bytes{};
    expected[".~abc12-2.old.tmp"] = Bytes{};
    expected[".~abc12-x.tmp"] = Bytes{};
    Tree after = snapshot(dir.path());
    for (const char* name :
         {".~abc12-2.tmp", ".~abc12-2.old.tmp", ".~abc12-x.tmp"})
      after[name] = Bytes{};
    EXPECT_EQ(after, expected);
    const size_t said = r.text.find("元のファイルがそろっていないので残しました");
    ASSERT_NE(said, std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("元のファイルがそろっていないので残しました", said + 1),
              std::string::npos);
    const std::string line = r.text.substr(r.text.rfind('\n', said) + 1,
                                           said - r.text.rfind('\n', said));
    EXPECT_NE(line.find(".~abc12-2.tmp"), std::string::npos) << line;
    EXPECT_NE(line.find(".~abc12-2.old.tmp"), std::string::npos) << line;
  }
}

// The tree a complete CHIPCUT run leaves, after an earlier one over old.
Tree after_runs(const Bytes& old, const Bytes& now) {
  TempDir dir;
  write_file(dir / "FIELD.BMP", old);
  EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  write_file(dir / "FIELD.BMP", now);
  EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  return snapshot(dir.path());
}

// Whether the process has ended, leaving it to be waited for.
bool ended(int pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info,
                  WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// A run killed in A, then the folder copied with everything in it: the
// copy is put right where it stands, with its own old files, and the
// folder it was copied from is never touched.
TEST(KilledRunRepair, ACopiedFolderIsPutRightWhereItStands) {
  const Bytes old = sheet(1), now = sheet(3);
  const Tree complete = after_runs(old, now);
  // The run is killed once its record is there, at a moment spread over
  // the time its group takes to go into place: watched for, not guessed,
  // so that a fast or a busy machine kills as many runs mid-way.
  std::mt19937 random(21);
  std::uniform_int_distribution<long> moment(0, 400);
  int copied = 0;
  for (int trial = 0; trial < 60 && copied < 8; ++trial) {
    SCOPED_TRACE(trial);
    TempDir top;
    const std::string a = top / "A", b = top / "B";
    std::filesystem::create_directory(a);
    write_file(a + "/FIELD.BMP", old);
    ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, a).status, 0);
    write_file(a + "/FIELD.BMP", now);
    const std::string record = a + "/.~run.tmp";
    const Started started = start(chipcut_path(), {"FIELD.BMP"}, a);
    struct stat seen;
    while (::stat(record.c_str(), &seen) != 0 && !ended(started.pid)) {
    }
    const auto kill_at = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(moment(random));
    while (std::chrono::steady_clock::now() < kill_at) {
    }
    ::kill(started.pid, SIGKILL);
    wait(started);
    if (!exists(record)) continue;
    ++copied;
    ASSERT_EQ(run("/bin/cp", {"-a", a, b}, top.path()).status, 0);
    const Tree a_before = snapshot(a);
    EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, b).status, 0);
    EXPECT_EQ(snapshot(b), complete);
    EXPECT_EQ(snapshot(a), a_before);
  }
  EXPECT_GE(copied, 4);
  RecordProperty("copied", copied);
}

// A first run of CHIPCUT killed while its group went into place: the
// editor maps are in place, the rest under the run's temporary names.
// The user then draws a map and saves it over the starter, in place or
// by renaming a new file over it as editors do, and edits the tileset.
// The next run, of another program, keeps all of it and finishes the
// rest of the group.
TEST(KilledRunRepair, AMapSavedOverAKilledFirstRunStays) {
  TempDir reference;
  write_file(reference / "s.bmp", sheet(5));
  ASSERT_EQ(run(chipcut_path(), {"s.bmp"}, reference.path()).status, 0);
  Tree outputs = snapshot(reference.path());
  outputs.erase("s.bmp");
  outputs.erase("s.BM_/");
  const std::vector<std::string> placed_first = {"s.rme", "s.tsx", "s.tmx"};
  for (bool by_rename : {false, true}) {
    SCOPED_TRACE(by_rename ? "renamed over" : "saved in place");
    TempDir dir;
    write_file(dir / "s.bmp", sheet(5));
    std::filesystem::create_directory(dir / "s.BM_");
    write_file(dir / "x.rme", small_map());
    std::string record = "run m1\nsub s.BM_\nplan\n";
    uint32_t serial = 0;
    for (const auto& [name, bytes] : outputs) {
      const bool placed =
          std::find(placed_first.begin(), placed_first.end(), name) !=
          placed_first.end();
      const size_t slash = name.rfind('/');
      const std::string temp =
          (slash == std::string::npos ? "" : name.substr(0, slash + 1)) +
          host::temporary_name("m1", serial);
      write_file(dir / (placed ? name : temp), bytes);
      record += "file 0 " + std::to_string(serial++) + " " +
                std::to_string(bytes.size()) + " " + hex16(hash_of(bytes)) +
                " 0 0 " + name + "\n";
    }
    write_file(dir / ".~run.tmp", record + "plan end\n");
    const std::string drawn = "the map the user drew";
    if (by_rename) {
      write_file(dir / "s.rme.new", drawn);
      std::filesystem::rename(dir / "s.rme.new", dir / "s.rme");
    } else {
      write_file(dir / "s.rme", drawn);
    }
    write_file(dir / "s.tsx", std::string("<tileset with walls/>"));
    const RunResult r = run(mapbake_path(), {"x.rme"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.text;
    Tree expected = outputs;
    expected["s.rme"] = Bytes(drawn.begin(), drawn.end());
    expected["s.tsx"] = read_file(dir / "s.tsx");
    expected["s.bmp"] = sheet(5);
    expected["s.BM_/"] = {};
    expected["x.rme"] = small_map();
    expected["x.d"] = read_file(dir / "x.d");
    EXPECT_EQ(snapshot(dir.path()), expected);
    EXPECT_NE(r.text.find("その後に変更された s.rme, s.tsx はそのままにしました\n"),
              std::string::npos)
        << r.text;
  }
}

}  // namespace

namespace {

// In a shared directory, a record another user's run left is not this
// run's to act on: it stays, with what it names, and the run says so.
TEST(KilledRunRepair, AnotherUsersRecordIsLeftAndSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another's file";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  write_file(dir / "field.rme", small_map());
  write_file(dir / ".~run.tmp", std::string("run zz1\nplan\n"));
  write_file(dir / ".~zz1-1.tmp", std::string("theirs"));
  for (const char* name : {".~run.tmp", ".~zz1-1.tmp"})
    ASSERT_EQ(::chown((dir / name).c_str(), 4321, 4321), 0);
  const RunResult r = run(mapbake_path(), {"field.rme"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_NE(r.text.find(".~run.tmp はほかのユーザーの実行が残した記録なので、"
                        "そのままにしました\n"),
            std::string::npos)
      << r.text;
  const std::string record = "run zz1\nplan\n", theirs = "theirs";
  EXPECT_EQ(read_file(dir / ".~run.tmp"), Bytes(record.begin(), record.end()));
  EXPECT_EQ(read_file(dir / ".~zz1-1.tmp"), Bytes(theirs.begin(), theirs.end()));
}

}  // namespace
