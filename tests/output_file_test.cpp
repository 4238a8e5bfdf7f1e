#include "common/output_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/files.h"

namespace {

const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNew = {'n', 'e', 'w', '!'};

void write_whole(OutputFile& file, const std::string& target,
                 const Bytes& bytes) {
  ASSERT_TRUE(file.create(target));
  ASSERT_TRUE(file.write(bytes.data(), bytes.size()));
  ASSERT_TRUE(file.finish());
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
  std::filesystem::create_directory(dir / "a_directory");
  OutputFile file;
  EXPECT_FALSE(file.create(dir / "a_directory"));
  EXPECT_FALSE(file.create(dir / "no_such_directory/out.d"));
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"a_directory/", {}}}));
}

TEST(OutputFile, BackslashesAreDirectorySeparators) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  OutputFile file;
  ASSERT_TRUE(file.create(dir.path() + "\\sub\\out.d"));
  file.write(kNew.data(), kNew.size());
  ASSERT_TRUE(file.finish());
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(dir / "sub/out.d"), kNew);
}

TEST(OutputFile, GroupGoesIntoPlaceWhole) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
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
  std::filesystem::create_directory(dir / "sub");
  write_file(dir / "a.d", kOld);
  write_file(dir / "sub/c.d", kOld);
  {
    OutputFile a, b, c;
    write_whole(a, dir / "a.d", kNew);
    write_whole(b, dir / "b.d", kNew);
    write_whole(c, dir / "sub/c.d", kNew);
    // The last target's directory goes away, finished file and all, so
    // that only the last replacement fails.
    std::filesystem::rename(dir / "sub", dir / "moved");
    EXPECT_EQ(commit_all({&a, &b, &c}), 2u);
    std::filesystem::rename(dir / "moved", dir / "sub");
  }
  EXPECT_EQ(snapshot(dir.path()),
            (Tree{{"a.d", kOld}, {"sub/", {}}, {"sub/c.d", kOld}}));
}

}  // namespace
