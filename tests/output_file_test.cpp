#include "host/output_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/files.h"
#include "tests/outputs.h"

namespace {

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

// Three outputs finished and ready: two replace files, one of them in a
// directory of its own, and one is new.
class OutputGroup : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "sub");
    write_file(dir / "a.d", kOld);
    write_file(dir / "sub/c.d", kOld);
    ASSERT_TRUE(write_whole(a, dir / "a.d", kNew));
    ASSERT_TRUE(write_whole(b, dir / "b.d", kNew));
    ASSERT_TRUE(write_whole(c, dir / "sub/c.d", kNew));
  }

  TempDir dir;
  OutputFile a, b, c;
};

TEST_F(OutputGroup, GoesIntoPlaceWhole) {
  EXPECT_EQ(commit_all({&a, &b, &c}), 3u);
  EXPECT_EQ(
      snapshot(dir.path()),
      (Tree{{"a.d", kNew}, {"b.d", kNew}, {"sub/", {}}, {"sub/c.d", kNew}}));
}

TEST_F(OutputGroup, FailingAtTheLastFileChangesNothing) {
  // The last target's directory goes away, finished file and all, so that
  // only the last replacement fails.
  std::filesystem::rename(dir / "sub", dir / "moved");
  EXPECT_EQ(commit_all({&a, &b, &c}), 2u);
  std::filesystem::rename(dir / "moved", dir / "sub");
  // What the failed run leaves once its outputs are gone.
  a = OutputFile();
  b = OutputFile();
  c = OutputFile();
  EXPECT_EQ(snapshot(dir.path()),
            (Tree{{"a.d", kOld}, {"sub/", {}}, {"sub/c.d", kOld}}));
}

}  // namespace

namespace {

// What the disk was told, and what each target held at that moment.
struct Synced {
  std::string path;
  bool directory;
  Bytes target;
};
std::vector<Synced> synced;
std::string watched;

void note_sync(const std::string& path, bool directory) {
  synced.push_back({path, directory, read_file(watched)});
}

// A file of the user's work that replaces one is on the disk before it
// goes into place, and its directory after; a file the next run makes
// again, and the user's work where nothing was, are not flushed.
TEST(OutputFile, TheUsersWorkReachesTheDiskBeforeItReplacesAFile) {
  TempDir dir;
  write_file(dir / "map.tsx", kOld);
  write_file(dir / "paldata.d", kOld);
  watched = dir / "map.tsx";
  synced.clear();
  set_sync_observer(note_sync);
  OutputFile tileset, palette, fresh;
  ASSERT_TRUE(tileset.create(dir / "map.tsx", OutputFile::Kind::kUsersWork));
  ASSERT_TRUE(palette.create(dir / "paldata.d"));
  ASSERT_TRUE(fresh.create(dir / "new.tmx", OutputFile::Kind::kUsersWork));
  for (OutputFile* file : {&tileset, &palette, &fresh}) {
    ASSERT_TRUE(file->write(kNew.data(), kNew.size()));
    ASSERT_TRUE(file->finish());
  }
  EXPECT_EQ(commit_all({&tileset, &palette, &fresh}), 3u);
  set_sync_observer(nullptr);
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_FALSE(synced[0].directory);
  EXPECT_NE(synced[0].path.find(".~"), std::string::npos) << synced[0].path;
  EXPECT_EQ(synced[0].target, kOld);
  EXPECT_TRUE(synced[1].directory);
  EXPECT_EQ(synced[1].path, dir / "map.tsx");
  EXPECT_EQ(synced[1].target, kNew);
}

}  // namespace
