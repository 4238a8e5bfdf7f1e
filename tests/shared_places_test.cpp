// The programs among other users and other runs: links and special files
// planted in shared directories, what a replacement keeps of another
// user's file, inputs that are not files, and names that would take the
// place of a user's own pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "host/host.h"
#include "host/output_file.h"
#include "host/shared_directory.h"
#include "tests/outputs.h"
#include "tests/support.h"

namespace {

constexpr uid_t kNobody = 65534;

const std::string kForeignLink =
    " は共有ディレクトリにほかのユーザーが置いたリンクなので、たどりません";
const std::string kNotRegular = " は普通のファイルではないので、置き換えません";

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

Bytes sheet() {
  BitmapPlan plan;
  plan.width = 32;
  plan.height = 16;
  return make_bitmap(plan);
}

struct stat status_of(const std::string& path) {
  struct stat st = {};
  ::lstat(path.c_str(), &st);
  return st;
}

TEST(SharedDirectory, LinksFollowedAsTheKernelWouldFollowThem) {
  struct Case {
    uint32_t directory_mode, directory_owner, link_owner, user;
    bool followed;
  } cases[] = {
      {01777, 0, 1000, 0, false},       // another user's link in /tmp, for root
      {01777, 0, 1000, 1001, false},    // and for a third user
      {01777, 0, 1000, 1000, true},     // the user's own link
      {01777, 1000, 1000, 1001, true},  // the directory owner's link
      {01770, 0, 1000, 0, true},        // sticky, but only a group may write
      {00777, 0, 1000, 0, true},        // world-writable, not sticky
      {00755, 0, 1000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.directory_mode << std::dec
                                    << " " << c.link_owner << " " << c.user);
    EXPECT_EQ(link_may_be_followed(c.directory_mode, c.directory_owner,
                                   c.link_owner, c.user),
              c.followed);
  }
  EXPECT_EQ(replacement_mode(06777, true, true), 06777u);
  EXPECT_EQ(replacement_mode(02750, true, true), 02750u);
  EXPECT_EQ(replacement_mode(06777, false, true), 0777u);
  EXPECT_EQ(replacement_mode(06755, true, false), 0755u);
}

// Another user plants a link in a sticky, world-writable directory under
// the name of an output, or of the preview folder on the way to one.
TEST(SharedDirectory, PlantedLinksEndTheRunBeforeAnythingIsWritten) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to own links as another user";
  struct Case {
    const char* link;
    const char* points_to;  // below the victim's directory
    const char* named;      // in the message
  } cases[] = {
      {"paldata.d", "secret", "paldata.d"},
      {"chrdata.d", "not-yet", "chrdata.d"},  // dangling
      {"FIELD.BM_", "", "FIELD.BM_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir shared, home;
    ::chmod(shared.path().c_str(), 01777);
    write_file(home / "secret", std::string("the victim's"));
    write_file(shared / "FIELD.BMP", sheet());
    const std::string link = shared / c.link;
    ASSERT_EQ(::symlink((home / c.points_to).c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    Tree before = snapshot(shared.path());
    const Tree home_before = snapshot(home.path());
    const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, shared.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.text, c.named + kForeignLink)) << r.text;
    if (std::string(c.link) != "FIELD.BM_") before["FIELD.BM_/"] = {};
    EXPECT_EQ(snapshot(shared.path()), before);
    EXPECT_EQ(snapshot(home.path()), home_before);
  }
}

// Another user makes the preview folder in a sticky, world-writable
// directory, open to all, and plants a link in it where a preview goes.
// The folder is not sticky, so the rule for links alone would follow it.
TEST(SharedDirectory, AnotherUsersPreviewFolderIsNotUsed) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to own a directory as another user";
  TempDir shared, home;
  ::chmod(shared.path().c_str(), 01777);
  write_file(home / "victim", std::string("the victim's"));
  write_file(shared / "field.bmp", sheet());
  const std::string folder = shared / "field.BM_";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ::chmod(folder.c_str(), 0777);
  const std::string link = folder + "/Bmp000.bmp";
  ASSERT_EQ(::symlink((home / "victim").c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  const Tree before = snapshot(shared.path());
  const Tree home_before = snapshot(home.path());
  const RunResult r = run(chipcut_path(), {"field.bmp"}, shared.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(
      r.text, "field.BM_ は共有ディレクトリにほかのユーザーが置いたディレクトリな"
              "ので、使いません"))
      << r.text;
  EXPECT_EQ(snapshot(shared.path()), before);
  EXPECT_EQ(snapshot(home.path()), home_before);
}

TEST(SharedDirectory, OwnLinksAndTheDirectoryOwnersAreFollowed) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to own links as another user";
  for (uid_t owner : {uid_t{0}, kNobody}) {
    SCOPED_TRACE(owner);
    TempDir shared, home;
    ::chmod(shared.path().c_str(), 01777);
    ASSERT_EQ(::chown(shared.path().c_str(), owner, owner), 0);
    write_file(home / "palette", std::string("old"));
    write_file(shared / "FIELD.BMP", sheet());
    const std::string link = shared / "paldata.d";
    ASSERT_EQ(::symlink((home / "palette").c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, shared.path()).status, 0);
    EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
    EXPECT_EQ(read_file(home / "palette").size(), 512u);
  }
}

// The record a run keeps for the repair after a kill is never taken from
// another user: planted in a shared directory, it could have the run
// remove or truncate any file.
TEST(SharedDirectory, RecordsOfOtherUsersAreLeftAlone) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to own files as another user";
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link" : "a record");
    TempDir shared, home;
    ::chmod(shared.path().c_str(), 01777);
    write_file(home / "secret", std::string("the victim's"));
    write_file(shared / "FIELD.BMP", sheet());
    const std::string record = shared / ".~run.tmp";
    if (as_link) {
      ASSERT_EQ(::symlink((home / "secret").c_str(), record.c_str()), 0);
    } else {
      // "Undo" a new file that the plan says was made: remove it.
      write_file(record, "run\ndir \ndirs end\nplan\nfile 0 0\n" +
                             home / "secret" + "\n" + home / "gone" +
                             "\nplan end\n");
    }
    ASSERT_EQ(::lchown(record.c_str(), kNobody, kNobody), 0);
    const Tree home_before = snapshot(home.path());
    EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, shared.path()).status, 0);
    EXPECT_EQ(snapshot(home.path()), home_before);
    EXPECT_EQ(status_of(record).st_uid, kNobody);
  }
}

// A device or a FIFO at an output's place, directly or behind a link, is
// no file to replace; the FIFO would also block a run that opened it.
TEST(SharedDirectory, OnlyRegularFilesAreReplaced) {
  struct Case {
    const char* kind;
    bool behind_link;
  } cases[] = {
      {"fifo", false}, {"fifo", true}, {"device", false}, {"device", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.kind << (c.behind_link ? " behind a link" : ""));
    if (std::string(c.kind) == "device" && !running_as_root()) continue;
    TempDir dir;
    write_file(dir / "FIELD.BMP", sheet());
    ::mkdir((dir / "other").c_str(), 0755);
    const std::string special = c.behind_link ? "other/chrdata.d" : "chrdata.d";
    const int made =
        std::string(c.kind) == "fifo"
            ? ::mkfifo((dir / special).c_str(), 0666)
            : ::mknod((dir / special).c_str(), S_IFCHR | 0666, makedev(1, 3));
    ASSERT_EQ(made, 0);
    if (c.behind_link) {
      ASSERT_EQ(::symlink(special.c_str(), (dir / "chrdata.d").c_str()), 0);
    }
    Tree before = snapshot(dir.path());
    const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.text, special + kNotRegular)) << r.text;
    before["FIELD.BM_/"] = {};
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  // MAPBAKE's and MAPVIEW's outputs, too.
  TempDir dir;
  write_file(dir / "FIELD.BMP", sheet());
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  ASSERT_EQ(::mkfifo((dir / "FIELD.d").c_str(), 0666), 0);
  RunResult r = run(mapbake_path(), {"FIELD.rme"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.text, "FIELD.d" + kNotRegular + "\n")) << r.text;
  ::unlink((dir / "FIELD.d").c_str());
  ASSERT_EQ(run(mapbake_path(), {"FIELD.rme"}, dir.path()).status, 0);
  ASSERT_EQ(::mkfifo((dir / "FIELD.d.attr.png").c_str(), 0666), 0);
  r = run(mapview_path(), {"FIELD.d"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.text, "FIELD.d.attr.png" + kNotRegular + "\n"))
      << r.text;
  EXPECT_FALSE(exists(dir / "FIELD.d.png"));
}

TEST(SharedDirectory, SetIdBitsSurviveOnlyForTheSameOwner) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to give a file another owner";
  TempDir dir;
  struct Case {
    uid_t owner;
    mode_t mode, kept;
  } cases[] = {{kNobody, 06777, 0777}, {0, 06777, 06777}, {0, 02750, 02750}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.owner << " " << std::oct << c.mode);
    const std::string path = dir / "paldata.d";
    write_file(path, kOld);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    OutputFile file;
    ASSERT_TRUE(write_whole(file, path, kNew));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(status_of(path).st_mode & 07777, c.kept);
    EXPECT_EQ(status_of(path).st_uid, 0u);
    ::unlink(path.c_str());
  }
}

TEST(SharedDirectory, ReplacementKeepsTheUsersAttributes) {
  TempDir dir;
  const std::string path = dir / "chrdata.d";
  write_file(path, kOld);
  if (::setxattr(path.c_str(), "user.note", "x", 1, 0) != 0)
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  ASSERT_EQ(::setxattr(path.c_str(), "user.empty", "", 0, 0), 0);
  OutputFile file;
  ASSERT_TRUE(write_whole(file, path, kNew));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(path), kNew);
  char value[8] = {};
  EXPECT_EQ(::getxattr(path.c_str(), "user.note", value, sizeof value), 1);
  EXPECT_EQ(value[0], 'x');
  EXPECT_EQ(::getxattr(path.c_str(), "user.empty", value, sizeof value), 0);
}

// Waits up to limit for a started program; a program still running then
// is killed, and the result says so with status -1.
RunResult wait_at_most(Started started, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(started.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(started.pid, SIGKILL);
      ::waitpid(started.pid, &status, 0);
      ::close(started.output_fd);
      return RunResult{};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Ended: its output is all in the pipe. wait() reads it and reaps the
  // process again, which only fails.
  RunResult result = wait(started);
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(SharedDirectory, InputsThatAreNotFilesAreRefusedAtOnce) {
  struct Case {
    std::string (*program)();
    const char* input;
    const char* tail;
  } cases[] = {
      {chipcut_path, "FIELD.BMP", "file not found."},
      {mapbake_path, "FIELD.rme", "FIELD.rme がオープンできませんでした\n"},
      {mapview_path, "FIELD.d", "FIELD.d がオープンできませんでした\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / c.input).c_str(), 0666), 0);
    const Tree before = snapshot(dir.path());
    const RunResult r = wait_at_most(start(c.program(), {c.input}, dir.path()),
                                     std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.text, c.tail)) << r.text;
    EXPECT_EQ(snapshot(dir.path()), before);  // no preview folder either
  }
}

// A console map copied without its ".d" would give pictures named like
// the user's own ("field" gives "field.png").
TEST(SharedDirectory, MapviewTakesOnlyNamesEndingInD) {
  TempDir dir;
  write_file(dir / "FIELD.BMP", sheet());
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  ASSERT_EQ(run(mapbake_path(), {"FIELD.rme"}, dir.path()).status, 0);
  write_file(dir / "field", read_file(dir / "FIELD.d"));
  write_file(dir / "field.png", std::string("the user's picture"));
  const Tree before = snapshot(dir.path());
  for (const char* name : {"field", "FIELD.rme", "field.dd", "d"}) {
    SCOPED_TRACE(name);
    const RunResult r = run(mapview_path(), {name}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.text,
                          "MAPVIEW が読むのは、名前が .d で終わるファイル "
                          "(マップ、paldata.d、chrdata.d) だけです\n"))
        << r.text;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  write_file(dir / "COPY.D", read_file(dir / "FIELD.d"));
  EXPECT_EQ(run(mapview_path(), {"COPY.D"}, dir.path()).status, 0);
  EXPECT_TRUE(exists(dir / "COPY.D.png"));
}

}  // namespace
