#include "common/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support.h"

namespace {

const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNew = {'n', 'e', 'w', '!'};

void write_whole(OutputFile& file, const std::string& target,
                 const Bytes& bytes) {
  ASSERT_TRUE(file.create(target));
  ASSERT_TRUE(file.write(bytes.data(), bytes.size()));
  ASSERT_TRUE(file.finish());
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(OutputFile, TargetChangesOnlyOnCommit) {
  TempDir dir;
  write_file(dir / "out.d", kOld);
  {
    OutputFile file;
    ASSERT_TRUE(file.create(dir / "out.d"));
    ASSERT_TRUE(file.write(kNew.data(), kNew.size()));
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(read_file(dir / "out.d"), kOld);
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"out.d", kNew}}));
}

TEST(OutputFile, UncommittedFileVanishes) {
  TempDir dir;
  write_file(dir / "kept.d", kOld);
  {
    OutputFile finished, open;
    ASSERT_TRUE(finished.create(dir / "kept.d"));
    finished.write(kNew.data(), kNew.size());
    ASSERT_TRUE(finished.finish());
    ASSERT_TRUE(open.create(dir / "new.d"));
    open.write(kNew.data(), kNew.size());
  }
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"kept.d", kOld}}));
}

TEST(OutputFile, LargeWritesInOrder) {
  TempDir dir;
  Bytes expected;
  OutputFile file;
  ASSERT_TRUE(file.create(dir / "big"));
  for (size_t n : {size_t{10}, OutputFile::kBufferBytes - 5, size_t{20},
                   3 * OutputFile::kBufferBytes, size_t{1}}) {
    Bytes piece(n);
    for (size_t i = 0; i < n; ++i)
      piece[i] = static_cast<uint8_t>(expected.size() + i);
    ASSERT_TRUE(file.write(piece.data(), n));
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  ASSERT_TRUE(file.finish());
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(dir / "big"), expected);
}

TEST(OutputFile, TargetsThatCannotBeWritten) {
  TempDir dir;
  ::mkdir((dir / "a_directory").c_str(), 0755);
  OutputFile file;
  EXPECT_FALSE(file.create(dir / "a_directory"));
  EXPECT_FALSE(file.create(dir / "no_such_directory/out.d"));
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"a_directory/", {}}}));
}

TEST(OutputFile, BackslashesAreDirectorySeparators) {
  TempDir dir;
  ::mkdir((dir / "sub").c_str(), 0755);
  OutputFile file;
  ASSERT_TRUE(file.create(dir.path() + "\\sub\\out.d"));
  file.write(kNew.data(), kNew.size());
  ASSERT_TRUE(file.finish());
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(dir / "sub/out.d"), kNew);
}

TEST(OutputFile, GroupGoesIntoPlaceWhole) {
  TempDir dir;
  ::mkdir((dir / "sub").c_str(), 0755);
  write_file(dir / "a.d", kOld);
  write_file(dir / "sub/c.d", kOld);
  OutputFile a, b, c;
  write_whole(a, dir / "a.d", kNew);
  write_whole(b, dir / "b.d", kNew);
  write_whole(c, dir / "sub/c.d", kNew);
  EXPECT_EQ(commit_all({&a, &b, &c}), 3u);
  EXPECT_EQ(
      snapshot(dir.path()),
      (Tree{{"a.d", kNew}, {"b.d", kNew}, {"sub/", {}}, {"sub/c.d", kNew}}));
}

TEST(OutputFile, GroupFailingAtTheLastFileChangesNothing) {
  TempDir dir;
  ::mkdir((dir / "sub").c_str(), 0755);
  write_file(dir / "a.d", kOld);
  write_file(dir / "sub/c.d", kOld);
  {
    OutputFile a, b, c;
    write_whole(a, dir / "a.d", kNew);
    write_whole(b, dir / "b.d", kNew);
    write_whole(c, dir / "sub/c.d", kNew);
    // The last target's directory goes away, finished file and all, so
    // that only the last replacement fails.
    ASSERT_EQ(::rename((dir / "sub").c_str(), (dir / "moved").c_str()), 0);
    EXPECT_EQ(commit_all({&a, &b, &c}), 2u);
    ASSERT_EQ(::rename((dir / "moved").c_str(), (dir / "sub").c_str()), 0);
  }
  EXPECT_EQ(snapshot(dir.path()),
            (Tree{{"a.d", kOld}, {"sub/", {}}, {"sub/c.d", kOld}}));
}

TEST(OutputFile, ReplacedFileKeepsItsMode) {
  TempDir dir;
  const mode_t previous = ::umask(022);
  for (mode_t mode : {0600, 0644, 0666, 0640, 0444, 0755}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    const std::string path = dir / "out.d";
    write_file(path, kOld);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    if (mode == 0444 && !running_as_root()) continue;
    OutputFile file;
    write_whole(file, path, kNew);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_file(path), kNew);
    EXPECT_EQ(mode_of(path) & 07777, mode);
    ::unlink(path.c_str());
  }
  // A new file takes the mode any new file gets.
  OutputFile file;
  write_whole(file, dir / "new.d", kNew);
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(mode_of(dir / "new.d") & 07777, 0644u);
  ::umask(previous);
}

TEST(OutputFile, SymbolicLinksAreFollowedAndKept) {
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
    write_whole(file, dir / name, kNew);
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "link.d")));
    EXPECT_EQ(read_file(dir / "real/out.d"), kNew);
    write_file(dir / "real/out.d", kOld);
  }
  // A link to a file not there yet makes the file where the link points.
  OutputFile file;
  write_whole(file, dir / "to_new.d", kNew);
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
