#include "mapview/mapview.h"

#include <string>
#include <string_view>
#include <vector>

#include "formats/chip_sheet.h"
#include "host/ascii.h"
#include "host/host.h"
#include "host/output_file.h"
#include "formats/png.h"
#include "host/program.h"
#include "host/reader.h"
#include "host/texts.h"
#include "mapconv/console_map.h"
#include "mapview/draw.h"
#include "mapview/texts.h"
#include "tileset/character_file.h"
#include "tileset/names.h"
#include "tileset/palette.h"

namespace text = mapview_text;

namespace {

constexpr size_t kMapHeaderBytes = 4;

int say(std::FILE* out, const char* message, const std::string& name) {
  std::fprintf(out, message, shown_name(name).c_str());
  return 1;
}

int cannot_write(std::FILE* out, const std::string& name) {
  say(out, common_text::kCannotWrite, name);
  std::fputc('\n', out);
  return 1;
}

// A file that does not open, and why.
int cannot_open(std::FILE* out, const std::string& name,
                const host::OpenError& why) {
  std::fprintf(out, text::kCannotOpen, shown_name(name).c_str(),
               reason_text(why));
  return 1;
}

// A picture that could not be created, and why.
int cannot_create(std::FILE* out, const std::string& name) {
  if (output_refused(out, "\n")) return 1;
  std::fprintf(out, text::kCannotCreate, shown_name(name).c_str(),
               reason_text(host::why_not_created(name)));
  return 1;
}

// The names MAPVIEW takes: those of the console's files, which end in
// ".d" in any case. The pictures' names add to the whole name, so that
// they never take the place of a picture the user drew.
bool is_console_file_name(std::string_view name) {
  return name.size() >= 2 && name[name.size() - 2] == '.' &&
         (name.back() == 'd' || name.back() == 'D');
}

// Reads the palette file and the character file of the directory into
// chips; returns 0, or the exit status after saying what was wrong.
int read_tile_set(const std::string& prefix, std::FILE* out,
                  std::vector<uint8_t>* palette, std::vector<uint8_t>* cells,
                  int* chips) {
  const std::string palette_path = prefix + "paldata.d";
  host::InputFile palette_file;
  if (!palette_file.open(palette_path))
    return cannot_open(out, palette_path, palette_file.error());
  palette->resize(kPaletteFileBytes);
  if (palette_file.size() != kPaletteFileBytes ||
      palette_file.read_at(0, palette->data(), kPaletteFileBytes) !=
          kPaletteFileBytes)
    return say(out, text::kBadPalette, palette_path);

  const std::string character_path = prefix + "chrdata.d";
  host::InputFile character_file;
  if (!character_file.open(character_path))
    return cannot_open(out, character_path, character_file.error());
  uint8_t count[2] = {0, 0};
  const size_t got = character_file.read_at(0, count, sizeof count);
  switch (check_character_file(count, got == 2 ? character_file.size() : 0,
                               chips)) {
    case CharacterFileError::kNone: break;
    case CharacterFileError::kTooManyChips:
      return say(out, text::kTooManyChips, character_path);
    case CharacterFileError::kWrongLength:
      std::fprintf(out, text::kBadCharacterLength,
                   shown_name(character_path).c_str(),
                   got == 2 ? count[0] | count[1] << 8 : 0);
      return 1;
  }
  cells->resize(kChipBytes * static_cast<size_t>(*chips));
  if (character_file.read_at(2, cells->data(), cells->size()) != cells->size())
    return say(out, text::kEndsEarly, character_path);
  std::fprintf(out, text::kChipCount, *chips);
  return 0;
}

struct PictureFile {
  std::string name;
  OutputFile file;
  // A large picture is deflated on every processor the run may use.
  PngWriter png{host::cpu_count()};
};

// Prints the name, creates the file and starts the picture.
bool open_picture(std::FILE* out, const ChipArt& art, PictureFile* picture,
                  uint32_t width, uint32_t height) {
  say(out, text::kName, picture->name);
  return picture->file.create(picture->name) &&
         art.begin(picture->png, &picture->file, width, height);
}

// Ends the picture and its file; false if anything could not be written.
bool complete(PictureFile* picture) {
  return picture->png.finish() && picture->file.finish();
}

// The chip sheet: chips in number order, as CHIPCUT reads a sheet back
// to the same palette and character files; a character file without
// chips has one cell of the missing pattern.
int view_sheet(const std::string& prefix, const std::vector<uint8_t>& palette,
               const std::vector<uint8_t>& cells, int chips, std::FILE* out) {
  PictureFile sheet;
  sheet.name = prefix + "chrdata.d.png";
  if (chips == 0) {
    ArtUse use;
    use.plain[0] = true;
    const ChipArt art(palette.data(), cells.data(), 0, use);
    if (!open_picture(out, art, &sheet, kCellPixels, kCellPixels))
      return cannot_create(out, sheet.name);
    if (!draw_missing_chip(art, sheet.png) || !complete(&sheet) ||
        !sheet.file.commit())
      return cannot_write(out, sheet.name);
    return 0;
  }
  uint8_t colours[3 * 256];
  palette_colours(palette.data(), colours);
  std::vector<uint8_t> pixels(kChipPixelCount * static_cast<size_t>(chips));
  for (int chip = 0; chip < chips; ++chip)
    decode_chip(cells.data() + kChipBytes * static_cast<size_t>(chip),
                pixels.data() + kChipPixelCount * static_cast<size_t>(chip));
  ChipSet set;
  set.chips = pixels.data();
  set.count = chips;
  set.colours = colours;
  set.colour_count = 256;
  say(out, text::kName, sheet.name);
  if (!sheet.file.create(sheet.name)) return cannot_create(out, sheet.name);
  if (!write_chip_sheet(set, &sheet.file) || !sheet.file.finish() ||
      !sheet.file.commit())
    return cannot_write(out, sheet.name);
  return 0;
}

int view_map(const std::string& map_path, host::InputFile& map,
             const std::vector<uint8_t>& palette,
             const std::vector<uint8_t>& cells, int chips, std::FILE* out) {
  uint8_t header[kMapHeaderBytes];
  if (map.read_at(0, header, sizeof header) != sizeof header)
    return say(out, text::kEndsEarly, map_path);
  int width, height;
  decode_map_header(header, &width, &height);
  // MAPBAKE writes sides of 10 to 1000; a picture of a larger map would
  // be wider than 16000 pixels.
  if (width < 1 || width > kMaxViewMapSide || height < 1 ||
      height > kMaxViewMapSide)
    return say(out, text::kBadMapSize, map_path);
  const uint64_t size = kMapHeaderBytes + static_cast<uint64_t>(width) *
                                              static_cast<uint64_t>(height);
  if (map.size() < size) return say(out, text::kEndsEarly, map_path);
  if (map.size() > size) return say(out, text::kTooLong, map_path);
  std::fprintf(out, text::kSize, width, height);

  // A first pass over the cells finds the chips the pictures show, and so
  // the colours they need.
  MapUse use;
  Reader scan(map, kMapHeaderBytes);
  if (!scan_map(scan, static_cast<int64_t>(width) * height, chips, &use))
    return say(out, text::kEndsEarly, map_path);
  const ChipArt plain(palette.data(), cells.data(), chips, use.picture);
  const ChipArt marked_art(palette.data(), cells.data(), chips, use.marked);

  PictureFile picture, marked;
  picture.name = map_path + ".png";
  marked.name = map_path + ".attr.png";
  const auto pixel_width = static_cast<uint32_t>(width * kCellPixels);
  const auto pixel_height = static_cast<uint32_t>(height * kCellPixels);
  if (!open_picture(out, plain, &picture, pixel_width, pixel_height))
    return cannot_create(out, picture.name);
  if (!open_picture(out, marked_art, &marked, pixel_width, pixel_height))
    return cannot_create(out, marked.name);

  Reader map_cells(map, kMapHeaderBytes);
  switch (draw_map(map_cells, width, height, plain, marked_art, picture.png,
                   marked.png)) {
    case DrawResult::kOk: break;
    case DrawResult::kEndsEarly: return say(out, text::kEndsEarly, map_path);
    case DrawResult::kCannotWrite:
      return cannot_write(out,
                 picture.png.failed() ? picture.name : marked.name);
  }
  if (!complete(&picture)) return cannot_write(out, picture.name);
  if (!complete(&marked)) return cannot_write(out, marked.name);
  const size_t failed = commit_all({&picture.file, &marked.file});
  if (failed == 0) return cannot_write(out, picture.name);
  if (failed == 1) return cannot_write(out, marked.name);
  if (use.missing > 0)
    std::fprintf(out, text::kMissing, static_cast<long long>(use.missing));
  return 0;
}

}  // namespace

int run_mapview(int argc, const char* const* argv, std::FILE* out) {
  std::fputs(text::kBanner, out);
  if (argc != 2) return print_usage(out, text::kUsage);
  const std::string input_path = argv[1];
  if (argument_lost_in_code_page(out, argv[1], "\n")) return 1;
  if (!is_console_file_name(input_path)) {
    std::fputs(text::kNotConsoleFileName, out);
    return 1;
  }
  host::InputFile input;
  if (!input.open(input_path))
    return cannot_open(out, input_path, input.error());
  say(out, text::kSource, input_path);

  const std::string prefix =
      derive_names(input_path, host::kPathRules).directory_prefix;
  // The tile set is read, and the pictures written, while no other run
  // writes in the directory: never a palette of one sheet beside the
  // characters of another.
  if (!lock_run(out, {input_path}, "\n")) return 1;
  std::vector<uint8_t> palette, cells;
  int chip_count = 0;
  if (int status = read_tile_set(prefix, out, &palette, &cells, &chip_count))
    return status;
  const std::string_view name =
      std::string_view(input_path).substr(prefix.size());
  if (equals_ignoring_ascii_case(name, "chrdata.d") ||
      equals_ignoring_ascii_case(name, "paldata.d"))
    return view_sheet(prefix, palette, cells, chip_count, out);
  return view_map(input_path, input, palette, cells, chip_count, out);
}
