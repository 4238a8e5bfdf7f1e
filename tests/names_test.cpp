#include "tileset/names.h"

#include <gtest/gtest.h>

#include "formats/editor_map.h"
#include "formats/name_rules.h"

namespace {

struct NameCase {
  const char* input;
  const char* prefix;
  const char* preview_directory;
  const char* editor_map;
  const char* palette_file;
};

// A DOS host of code page 932, as a Japanese Windows is, and a POSIX
// host.
const PathRules kShiftJisDos = {kDosSeparators, is_shift_jis_lead_byte};
const PathRules kPosix = {":\\/", nullptr};

void expect_names(const NameCase& c, const PathRules& rules) {
  SCOPED_TRACE(c.input);
  const OutputNames names = derive_names(c.input, rules);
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
  for (const NameCase& c : cases) {
    expect_names(c, {kDosSeparators, nullptr});
    expect_names(c, kShiftJisDos);
  }
}

// 表 is 95 5C and ソ is 83 5C in Shift-JIS: their second byte is '\', which
// ends no directory part. ｱ (B1) is a one-byte character.
TEST(Names, ShiftJisPaths) {
  const NameCase cases[] = {
      {"C:\\GAME\\\x95\x5C.BMP", "C:\\GAME\\", "C:\\GAME\\\x95\x5C.BM_",
       "C:\\GAME\\\x95\x5C.rme", "C:\\GAME\\paldata.d"},
      {"C:\\\x95\x5C\\FIELD.BMP", "C:\\\x95\x5C\\", "C:\\\x95\x5C\\FIELD.BM_",
       "C:\\\x95\x5C\\FIELD.rme", "C:\\\x95\x5C\\paldata.d"},
      {"C:\\\x83\x5C\\\x83\x5C.BMP", "C:\\\x83\x5C\\",
       "C:\\\x83\x5C\\\x83\x5C.BM_", "C:\\\x83\x5C\\\x83\x5C.rme",
       "C:\\\x83\x5C\\paldata.d"},
      {"\x95\x5C\x83\x5C.BMP", "", "\x95\x5C\x83\x5C.BM_",
       "\x95\x5C\x83\x5C.rme", "paldata.d"},
      {"C:\xB1\\\xB1.BMP", "C:\xB1\\", "C:\xB1\\\xB1.BM_", "C:\xB1\\\xB1.rme",
       "C:\xB1\\paldata.d"},
      // A lead byte with nothing after it ends the path.
      {"C:\\GAME\\\x95", "C:\\GAME\\", "C:\\GAME\\\x95.BM_",
       "C:\\GAME\\\x95.rme", "C:\\GAME\\paldata.d"},
  };
  for (const NameCase& c : cases) expect_names(c, kShiftJisDos);
  // Byte by byte, the second byte of 表 would end the directory part.
  EXPECT_EQ(derive_names("C:\\GAME\\\x95\x5C.BMP", {kDosSeparators, nullptr})
                .palette_file,
            "C:\\GAME\\\x95\x5Cpaldata.d");
}

TEST(Names, PosixPaths) {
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
  for (const NameCase& c : cases) expect_names(c, kPosix);
}

TEST(Names, ChipAndPreviewNames) {
  EXPECT_EQ(chip_name(0), "bmp000");
  EXPECT_EQ(chip_name(63), "bmp063");
  EXPECT_EQ(preview_path("C:\\GAME\\FIELD.BM_", 2),
            "C:\\GAME\\FIELD.BM_\\Bmp002.bmp");
  EXPECT_EQ(preview_path("tiles/field.BM_", 63), "tiles/field.BM_\\Bmp063.bmp");
}

}  // namespace

// The Windows host: '/' ends a directory part as '\' and ':' do, and the
// derived names keep the separators as typed.
TEST(Names, WindowsPaths) {
  const PathRules windows = {kWindowsSeparators, is_shift_jis_lead_byte};
  const NameCase cases[] = {
      {"GAME/F.BMP", "GAME/", "GAME/F.BM_", "GAME/F.rme", "GAME/paldata.d"},
      {"Z:/GAME/F.BMP", "Z:/GAME/", "Z:/GAME/F.BM_", "Z:/GAME/F.rme",
       "Z:/GAME/paldata.d"},
      {"GAME\\SUB/F.BMP", "GAME\\SUB/", "GAME\\SUB/F.BM_", "GAME\\SUB/F.rme",
       "GAME\\SUB/paldata.d"},
      {"C:F.BMP", "C:", "C:F.BM_", "C:F.rme", "C:paldata.d"},
      {"C:/MY.DIR/FIELD", "C:/MY.DIR/", "C:/MY.DIR/FIELD.BM_",
       "C:/MY.DIR/FIELD.rme", "C:/MY.DIR/paldata.d"},
      {"C:\\GAME\\FIELD.BMP", "C:\\GAME\\", "C:\\GAME\\FIELD.BM_",
       "C:\\GAME\\FIELD.rme", "C:\\GAME\\paldata.d"},
      // 表 (95 5C) before a '/': the '\' is its second byte, the '/' a
      // separator.
      {"\x95\x5C/\x83\x5C.BMP", "\x95\x5C/", "\x95\x5C/\x83\x5C.BM_",
       "\x95\x5C/\x83\x5C.rme", "\x95\x5C/paldata.d"},
  };
  for (const NameCase& c : cases) expect_names(c, windows);
}

namespace {

// The names that a run refuses because it, or a later run in the folder,
// would destroy a file under them.
TEST(Names, NamesThatWouldDestroyAFile) {
  const struct {
    const char* name;
    bool console_map_replaces;  // as a console map's name
    bool map_view_picture;      // as a picture's name
  } cases[] = {
      {"paldata.d", true, false},
      {"CHRDATA.D", true, false},
      {"ChrData.d", true, false},
      {"paldata.d.bak", false, false},
      {"paldata", false, false},
      {"xpaldata.d", false, false},
      {"L.d", false, false},
      // MAPVIEW's pictures of L.d, in any case of their letters.
      {"L.d.png", false, true},
      {"l.D.PNG", false, true},
      {"L.d.attr.png", false, true},
      {"L.D.Attr.Png", false, true},
      // Pictures of other names, or of a map that MAPVIEW does not draw.
      {"L.png", false, false},
      {"L.d.bmp", false, false},
      {"L.attr.png", false, false},
      {"L.x.d.png", false, false},
      {"L.d.png.bmp", false, false},
      {".d.png", false, true},
      // MAPVIEW draws the tile set as chrdata.d.png, which CHIPCUT cuts
      // again; it never writes paldata.d.png or an attr picture of them.
      {"chrdata.d.png", false, false},
      {"CHRDATA.D.PNG", false, false},
      {"paldata.d.png", false, false},
      {"chrdata.d.attr.png", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replaces_tile_set_file(c.name), c.console_map_replaces);
    EXPECT_EQ(is_map_view_picture(c.name), c.map_view_picture);
  }
}

}  // namespace
