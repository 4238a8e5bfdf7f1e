// What a replacement keeps on a POSIX host: the old file's mode, and
// the symbolic links that lead to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/output_file.h"
#include "tests/outputs.h"
#include "tests/support.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(Replacement, ReplacedFileKeepsItsMode) {
  TempDir dir;
  const mode_t previous = ::umask(022);
  for (mode_t mode : {0600, 0644, 0666, 0640, 0444, 0755}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    const std::string path = dir / "out.d";
    write_file(path, kOld);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    if (mode == 0444 && !running_as_root()) continue;
    OutputFile file;
    ASSERT_TRUE(write_whole(file, path, kNew));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_file(path), kNew);
    EXPECT_EQ(mode_of(path) & 07777, mode);
    ::unlink(path.c_str());
  }
  // A new file takes the mode any new file gets.
  OutputFile file;
  ASSERT_TRUE(write_whole(file, dir / "new.d", kNew));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(mode_of(dir / "new.d") & 07777, 0644u);
  ::umask(previous);
}

TEST(Replacement, SymbolicLinksAreFollowedAndKept) {
  TempDir dir;
  ::mkdir((dir / "real").c_str(), 0755);
  write_file(dir / "real/out.d", kOld);
  ASSERT_EQ(::symlink("real/out.d", (dir / "link.d").c_str()), 0);
  ASSERT_EQ(::symlink("link.d", (dir / "link_to_link.d").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "real/up").c_str()), 0);
  ASSERT_EQ(::symlink("real/new.d", (dir / "to_new.d").c_str()), 0);
  for (const char* name : {"link.d", "link_to_link.d", "real/up/link.d"}) {
    SCOPED_TRACE(name);
    OutputFile file;
    ASSERT_TRUE(write_whole(file, dir / name, kNew));
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "link.d")));
    EXPECT_EQ(read_file(dir / "real/out.d"), kNew);
    write_file(dir / "real/out.d", kOld);
  }
  // A link to a file not there yet makes the file where the link points.
  OutputFile file;
  ASSERT_TRUE(write_whole(file, dir / "to_new.d", kNew));
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(S_ISLNK(mode_of(dir / "to_new.d")));
  EXPECT_EQ(read_file(dir / "real/new.d"), kNew);
  // Links that lead to a directory, or round in a circle, are no target.
  ASSERT_EQ(::symlink("real", (dir / "to_dir.d").c_str()), 0);
  ASSERT_EQ(::symlink("loop.d", (dir / "loop.d").c_str()), 0);
  EXPECT_FALSE(file.create(dir / "to_dir.d"));
  EXPECT_FALSE(file.create(dir / "loop.d"));
}

}  // namespace
