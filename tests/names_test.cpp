#include "tileset/names.h"

#include <gtest/gtest.h>

#include "common/editor_map.h"

namespace {

struct NameCase {
  const char* input;
  const char* prefix;
  const char* preview_directory;
  const char* editor_map;
  const char* palette_file;
};

void expect_names(const NameCase& c, std::string_view separators) {
  SCOPED_TRACE(c.input);
  const OutputNames names = derive_names(c.input, separators);
  EXPECT_EQ(names.directory_prefix, c.prefix);
  EXPECT_EQ(names.preview_directory, c.preview_directory);
  EXPECT_EQ(names.editor_map, c.editor_map);
  EXPECT_EQ(names.palette_file, c.palette_file);
  EXPECT_EQ(names.character_file, std::string(c.prefix) + "chrdata.d");
}

TEST(Names, DosPaths) {
  const NameCase cases[] = {
      {"FIELD.BMP", "", "FIELD.BM_", "FIELD.rme", "paldata.d"},
      {"C:FIELD.BMP", "C:", "C:FIELD.BM_", "C:FIELD.rme", "C:paldata.d"},
      {"C:\\GAME\\FIELD.OLD.BMP", "C:\\GAME\\", "C:\\GAME\\FIELD.BM_",
       "C:\\GAME\\FIELD.rme", "C:\\GAME\\paldata.d"},
      {"C:\\MY.DIR\\FIELD.BMP", "C:\\MY.DIR\\", "C:\\MY.DIR\\FIELD.BM_",
       "C:\\MY.DIR\\FIELD.rme", "C:\\MY.DIR\\paldata.d"},
      // '/' is an ordinary character in DOS paths.
      {"C:/GAME/FIELD.BMP", "C:", "C:/GAME/FIELD.BM_", "C:/GAME/FIELD.rme",
       "C:paldata.d"},
      {"..\\FIELD.BMP", "..\\", "..\\FIELD.BM_", "..\\FIELD.rme",
       "..\\paldata.d"},
      // The input's letters keep their case; the extension is not looked at.
      {"c:\\game\\field.dat", "c:\\game\\", "c:\\game\\field.BM_",
       "c:\\game\\field.rme", "c:\\game\\paldata.d"},
      // No '.' after the prefix: the base path gets one.
      {"C:\\MY.DIR\\FIELD", "C:\\MY.DIR\\", "C:\\MY.DIR\\FIELD.BM_",
       "C:\\MY.DIR\\FIELD.rme", "C:\\MY.DIR\\paldata.d"},
      {"C:\\GAME\\", "C:\\GAME\\", "C:\\GAME\\.BM_", "C:\\GAME\\.rme",
       "C:\\GAME\\paldata.d"},
  };
  for (const NameCase& c : cases) expect_names(c, kDosSeparators);
}

TEST(Names, PosixPaths) {
  const std::string posix = ":\\/";
  const NameCase cases[] = {
      {"tiles/my.dir/field.bmp", "tiles/my.dir/", "tiles/my.dir/field.BM_",
       "tiles/my.dir/field.rme", "tiles/my.dir/paldata.d"},
      {"/home/u/FIELD", "/home/u/", "/home/u/FIELD.BM_", "/home/u/FIELD.rme",
       "/home/u/paldata.d"},
      {"../a.b.c", "../", "../a.BM_", "../a.rme", "../paldata.d"},
      {"C:\\GAME\\FIELD.BMP", "C:\\GAME\\", "C:\\GAME\\FIELD.BM_",
       "C:\\GAME\\FIELD.rme", "C:\\GAME\\paldata.d"},
      {"C:/GAME/FIELD.BMP", "C:/GAME/", "C:/GAME/FIELD.BM_",
       "C:/GAME/FIELD.rme", "C:/GAME/paldata.d"},
  };
  for (const NameCase& c : cases) expect_names(c, posix);
}

TEST(Names, ChipAndPreviewNames) {
  EXPECT_EQ(chip_name(0), "bmp000");
  EXPECT_EQ(chip_name(63), "bmp063");
  EXPECT_EQ(preview_path("C:\\GAME\\FIELD.BM_", 2),
            "C:\\GAME\\FIELD.BM_\\Bmp002.bmp");
  EXPECT_EQ(preview_path("tiles/field.BM_", 63), "tiles/field.BM_\\Bmp063.bmp");
}

}  // namespace
