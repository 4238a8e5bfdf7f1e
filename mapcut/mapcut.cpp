#include "mapcut/mapcut.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/bitmap.h"
#include "formats/chip_sheet.h"
#include "formats/editor_map.h"
#include "formats/name_rules.h"
#include "formats/png.h"
#include "formats/png_sheet.h"
#include "formats/tiled_files.h"
#include "formats/tiled_map.h"
#include "formats/xml.h"
#include "host/ascii.h"
#include "host/directory.h"
#include "host/host.h"
#include "host/output_file.h"
#include "host/program.h"
#include "mapconv/console_map.h"
#include "mapcut/chips.h"
#include "mapcut/texts.h"
#include "tileset/character_file.h"
#include "tileset/names.h"
#include "tileset/palette.h"
#include "tileset/preview.h"

namespace text = mapcut_text;

static_assert(kMinMapCells == kMinDrawnSide && kMaxMapCells == kMaxDrawnSide &&
                  kMinTiledSide == kMinDrawnSide &&
                  kMaxTiledSide == kMaxDrawnSide &&
                  kMinMapSide == kMinDrawnSide && kMaxMapSide == kMaxDrawnSide,
              "a map's picture has the sides of every map of the road");

namespace {

// The pairs of nearly equal chips shown when there are too many chips.
constexpr size_t kShownPairs = 5;
// A new chip this few pixels from one the set has is named with it.
constexpr int kNearPixels = 8;
// The largest console map and character file the run reads back.
constexpr uint64_t kMaxReadBack = 4 + 1000 * 1000;

// A small file of the folder, whole; false when there is none or it is
// larger than any the road writes.
bool read_file_bytes(const std::string& path, std::vector<uint8_t>* bytes) {
  host::InputFile file;
  if (!host::is_plain_file(path) || !file.open(path) ||
      file.size() > kMaxReadBack)
    return false;
  bytes->resize(static_cast<size_t>(file.size()));
  return file.read_at(0, bytes->data(), bytes->size()) == bytes->size();
}

// The names of the run's files. Those of CHIPCUT's are what it derives
// for NAME.chips.png, which are what it derives for the picture.
struct Names {
  OutputNames chipcut;
  std::string name;  // "NAME"
  std::string sheet, tileset, tiled_map, console_map;
};

Names names_of(const std::string& input_path) {
  Names names;
  names.chipcut = derive_names(input_path, host::kPathRules);
  const std::string& map = names.chipcut.editor_map;
  const std::string base = map.substr(0, map.size() - 3);  // "DIR\NAME."
  const size_t prefix = names.chipcut.directory_prefix.size();
  names.name = base.substr(prefix, base.size() - prefix - 1);
  names.sheet = base + "chips.png";
  names.tileset = base + "tsx";
  names.tiled_map = base + "tmx";
  names.console_map = base + "d";
  return names;
}

// True when the picture would be one of the run's own outputs, in any
// case of its letters, as a Windows or macOS folder takes names.
bool is_own_output(const std::string& input_path, const Names& names) {
  for (const std::string* output :
       {&names.sheet, &names.chipcut.palette_file,
        &names.chipcut.character_file, &names.chipcut.editor_map,
        &names.tileset, &names.tiled_map, &names.console_map})
    if (equals_ignoring_ascii_case(input_path, *output)) return true;
  return false;
}

int say(std::FILE* out, const char* message, const std::string& name) {
  std::fprintf(out, message, shown_name(name).c_str());
  return 1;
}

// A file that does not open, or cannot be created, and why.
int cannot(std::FILE* out, const char* message, const std::string& name,
           const host::OpenError& why) {
  std::fprintf(out, message, shown_name(name).c_str(), reason_text(why));
  return 1;
}

// CHIPCUT's messages for a picture, which end without a line break.
int refuse(std::FILE* out, BitmapError error,
           const PictureColours* colours = nullptr) {
  const char* message = "";
  switch (error) {
    case BitmapError::kTooManyColours:
    case BitmapError::kHalfTransparent:
      if (colours)
        say_colour_refusal(out, colours->refusal, text::kTooManyColours,
                           text::kHalfTransparent);
      break;
    case BitmapError::kSides: message = text::kBadSides; break;
    case BitmapError::kDepth: message = text::kBadDepth; break;
    case BitmapError::kWidth: message = text::kBadWidth; break;
    case BitmapError::kCompressed: message = text::kCompressed; break;
    case BitmapError::kBroken: message = text::kBroken; break;
    case BitmapError::kPngBroken: message = text::kPngBroken; break;
    case BitmapError::kMapSize:
      std::fputs(text::kBadMapSize, out);
      return 1;
    case BitmapError::kTooManyChips:  // not a test of maps
    case BitmapError::kNone: break;
  }
  std::fputs(message, out);
  std::fputc('\n', out);
  return 1;
}

void append_format(std::string* out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) out->append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

// The CRCs of a PNG's image data, a pass over most of the file's bytes,
// checked beside the run's other work, on a thread of their own where
// there is one.
class CrcCheck {
 public:
  ~CrcCheck() { wait(); }
  void start(ByteSource& file, const PngInfo& info) {
    if (host::cpu_count() > 1) {
      try {
        thread_ = std::thread(
            [this, &file, info] { result_ = check_image_data_crcs(file, info); });
        return;
      } catch (const std::system_error&) {
      }
    }
    result_ = check_image_data_crcs(file, info);
  }
  // kNone when there was nothing to check.
  PngError result() {
    wait();
    return result_;
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
  PngError result_ = PngError::kNone;
};

// The picture's three lines. Those of a PNG wait until the CRCs of its
// image data are known: a PNG that breaks one is only said to be broken,
// as CHIPCUT says it.
struct PictureLines {
  std::string text;
  CrcCheck crc;
  bool printed = false;

  // Prints the lines; false, after saying that the file is broken, when
  // a CRC is wrong.
  bool settle(std::FILE* out) {
    if (printed) return true;
    printed = true;
    if (crc.result() != PngError::kNone) {
      refuse(out, BitmapError::kPngBroken);
      return false;
    }
    std::fputs(text.c_str(), out);
    return true;
  }
};

// Reads the picture's header, gives its three lines as CHIPCUT prints
// them, checks it and starts its bands; 0, or the exit status after
// saying why.
//
// shared: with several pictures, the indexer their colours share.
int start_picture(host::InputFile& input, std::FILE* out, Picture* picture,
                  std::unique_ptr<BandSource>* bands, PictureLines* lines,
                  ColourIndexer* shared) {
  BitmapError error = BitmapError::kNone;
  if (has_png_signature(input)) {
    PngInfo info;
    if (read_png_layout(input, &info) != PngError::kNone)
      return refuse(out, BitmapError::kPngBroken);
    lines->crc.start(input, info);
    append_format(&lines->text, text::kPngFileSize,
                  static_cast<long long>(info.file_size));
    append_format(&lines->text, text::kPngOffset,
                  static_cast<long long>(info.image_data_offset));
    append_format(&lines->text, text::kDimensions, static_cast<long>(info.width),
                  static_cast<long>(info.height), png_bits_per_pixel(info));
    if ((error = check_png_map(info)) != BitmapError::kNone)
      return lines->settle(out) ? refuse(out, error) : 1;
    // The inflating goes on, a few bands ahead, on a thread of its own.
    *bands = read_png_bands(input, info, host::cpu_count(), picture, &error,
                            shared);
  } else {
    BitmapHeader header;
    if (read_bitmap_header(input, &header) != BitmapError::kNone)
      return refuse(out, BitmapError::kBroken);
    append_format(&lines->text, text::kFileSize,
                  static_cast<long>(header.file_size));
    append_format(&lines->text, text::kOffset,
                  static_cast<long>(header.pixel_offset));
    append_format(&lines->text, text::kDimensions, static_cast<long>(header.width),
                  static_cast<long>(header.height),
                  static_cast<int>(header.bits_per_pixel));
    if (!lines->settle(out)) return 1;
    if ((error = check_bitmap_map(header)) != BitmapError::kNone)
      return refuse(out, error);
    *bands = read_bitmap_bands(input, header, picture, &error);
  }
  if (*bands) return 0;
  return lines->settle(out) ? refuse(out, error) : 1;
}

// The chips of the sheet an earlier run wrote, in number order, and the
// sheet as CHIPCUT reads it; false
// when it is not one MAPCUT could have written.
bool read_earlier_sheet(const std::string& path, std::vector<uint8_t>* chips,
                        Picture* earlier_sheet) {
  host::InputFile file;
  PngInfo info;
  Picture& sheet = *earlier_sheet;
  if (!file.open(path) || read_png_info(file, &info) != PngError::kNone ||
      check_png_sheet(info) != BitmapError::kNone ||
      read_png_sheet(file, info, &sheet) != BitmapError::kNone ||
      sheet.chips == 0 || sheet.tiles_x != sheet_columns(sheet.chips))
    return false;
  chips->assign(kChipPixelCount * static_cast<size_t>(sheet.chips), 0);
  for (int k = 0; k < sheet.chips; ++k)
    for (int y = 0; y < kChipSide; ++y)
      for (int x = 0; x < kChipSide; ++x)
        (*chips)[kChipPixelCount * k + kChipSide * y + x] =
            sheet.at(kChipSide * (k % sheet.tiles_x) + x,
                     kChipSide * (k / sheet.tiles_x) + y);
  return true;
}

// "3, 9, 12"
std::string number_list(const std::vector<int>& numbers) {
  std::string out;
  for (int n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

// A name from a Tiled file (UTF-8), as the console shows the host's names.
std::string shown(const std::string& utf8) {
  std::string name;
  return shown_name(host::from_utf8(utf8, &name) ? name : utf8);
}

// Why a tileset or a map of the user's cannot be brought into step.
int not_in_step(std::FILE* out, const std::string& path, NotOurs why,
                bool tileset, long line, const std::string& what) {
  say(out, text::kNotInStep, path);
  switch (why) {
    case NotOurs::kXml: std::fprintf(out, text::kWhyXml, line); break;
    case NotOurs::kRoot:
      std::fputs(tileset ? text::kWhyNotTileset : text::kWhyNotMap, out);
      break;
    case NotOurs::kTileSize: std::fputs(text::kWhyTileSize, out); break;
    case NotOurs::kMarginSpacing:
      std::fputs(text::kWhyMarginSpacing, out);
      break;
    case NotOurs::kImage:
      std::fprintf(out, text::kWhyImage, shown(what).c_str());
      break;
    case NotOurs::kOrientation: std::fputs(text::kWhyOrientation, out); break;
    case NotOurs::kInfinite: std::fputs(text::kWhyInfinite, out); break;
    case NotOurs::kTileset:
      std::fprintf(out, text::kWhyTileset, shown(what).c_str());
      break;
    case NotOurs::kNoChipLayer: std::fputs(text::kWhyNoChipLayer, out); break;
    case NotOurs::kLayerData:
      std::fprintf(out, text::kWhyLayerData, shown(what).c_str());
      break;
    case NotOurs::kNone: break;
  }
  return 1;
}

// What MAPBAKE makes of the map and tileset as they will stand: the
// cells and the chips' bytes; false, after saying why, when it would
// refuse them.
bool bake_as_mapbake(std::FILE* out, const std::string& map_path,
                     const std::string& map_text,
                     const std::string& tileset_source,
                     const std::string& tileset_text, int chips,
                     std::vector<uint8_t>* cells, std::vector<uint8_t>* marked,
                     CellBytes* cell_bytes) {
  std::string map_file;
  if (!host::to_utf8(map_path, &map_file)) map_file = map_path;
  const TilesetFiles tilesets = [&](const std::string& source,
                                    std::string* bytes) {
    if (!names_same_file(source, tileset_source)) return false;
    *bytes = tileset_text;
    return true;
  };
  TiledMap baked;
  TiledError error;
  if (!read_tiled_map(map_text, false, map_file, tilesets, &baked, &error)) {
    say(out, text::kMapbakeRefuses, map_path);
    switch (error.problem) {
      case TiledProblem::kTileLayers:
        std::fprintf(out, text::kWhySecondLayer, shown(error.layer).c_str());
        break;
      case TiledProblem::kAttributeType:
      case TiledProblem::kAttributeValue:
        std::fprintf(out, text::kWhyAttribute, error.value);
        break;
      default: say(out, text::kWhyOther, map_path);
    }
    return false;
  }
  cells->assign(baked.cells.begin(), baked.cells.end());
  marked->assign(baked.marked.begin(), baked.marked.end());
  for (int n = 0; n < chips; ++n)
    cell_bytes->set_attribute(n, baked.attributes[static_cast<size_t>(n)]);
  return true;
}

struct Output {
  std::string name;
  std::vector<uint8_t> bytes;  // or
  std::string text;
  bool user_work = false;  // replaces a map or tileset of the user's
  OutputFile file;
};

std::vector<uint8_t> bytes_of(const uint8_t* data, size_t n) {
  return std::vector<uint8_t>(data, data + n);
}

bool ends_with_ignoring_case(const std::string& name, std::string_view end) {
  return name.size() > end.size() &&
         equals_ignoring_ascii_case(name.substr(name.size() - end.size()), end);
}

// One picture of the run, a level of the set: what it contributes (its
// cells) and its own files, NAME.rme, NAME.tmx and NAME.d.
struct Level {
  std::string path;  // as given
  Names names;
  host::InputFile input;
  Picture picture;
  std::unique_ptr<BandSource> bands;
  PictureLines lines;
  std::array<bool, 256> used{};  // the palette indexes its cells show
  std::vector<uint8_t> cells;    // the set's chip numbers, row by row
  std::vector<uint8_t> marked;   // the walls an attribute layer marks
  // A picture of colours: its palette, once its bands are read.
  std::unique_ptr<PictureColours> colours;
  CellBytes cell_bytes;
  bool map_existed = false;      // NAME.tmx was there
  std::string map_text;          // NAME.tmx as it will stand
};

// The chip set that every level of the folder shares: its name SET, its
// chips and their numbers, the palette, and its files SET.chips.png,
// SET.tsx, the previews SET.BM_, paldata.d and chrdata.d.
struct LevelSet {
  std::string chosen;  // --chips SET, or empty
  Names names;
  bool later = false;  // SET.chips.png is there
  std::vector<uint8_t> earlier;  // its chips
  Picture earlier_sheet;
  // The set's levels in the folder that the run was not given, and the
  // numbers their console maps show.
  std::vector<std::string> others;
  std::vector<bool> kept_for_others;
  std::vector<uint8_t> found;  // the chips, in reading order
  bool first_transparent = false;  // entry 0 is a picture's transparent
  ChipNumbers numbers;
  int chips = 0;
  std::vector<uint8_t> sheet_chips;
  std::vector<bool> renewed;
  uint8_t rgb[3 * 256] = {};
  int colours = 0;
  Picture sheet;  // what CHIPCUT reads from the set's sheet
  std::vector<uint8_t> sheet_png;
  std::vector<int32_t> attributes;
  std::string sheet_utf8, name_utf8;
  std::string tileset_text;
};

struct CutRun {
  std::FILE* out = nullptr;
  std::vector<std::unique_ptr<Level>> levels;  // in the byte order of names
  LevelSet set;
  std::unique_ptr<ChipFinder> finder;
  // Several pictures: one indexer for all their colours, and the palette
  // they come to, when some are pictures of colours.
  std::unique_ptr<ColourIndexer> indexer;
  std::unique_ptr<PictureColours> colours;
  std::vector<Output> outputs;
  std::vector<std::string> kept;  // the user's, as they stand
  size_t first_preview = 0;
  bool several() const { return levels.size() > 1; }
};

// --- The command line -------------------------------------------------

// mapcut [--chips SET] [--] PICTURE...: the levels, each opened.
int read_command_line(int argc, const char* const* argv, CutRun* run) {
  std::FILE* out = run->out;
  std::vector<int> pictures;
  bool flags = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (flags && argument == "--") {
      flags = false;
    } else if (flags && argument == "--chips") {
      if (i + 1 >= argc || !run->set.chosen.empty())
        return print_usage(out, text::kUsage);
      run->set.chosen = argv[++i];
    } else {
      pictures.push_back(i);
    }
  }
  if (pictures.empty() || (!run->set.chosen.empty() &&
                           (run->set.chosen.find_first_of(":\\/.") !=
                                std::string::npos)))
    return print_usage(out, text::kUsage);
  for (int i : pictures) {
    if (argument_lost_in_code_page(out, i, argv[i], "\n")) return 1;
    auto level = std::make_unique<Level>();
    level->path = argv[i];
    if (!level->input.open(level->path))
      return cannot(out, text::kCannotOpen, level->path, level->input.error());
    level->names = names_of(level->path);
    run->levels.push_back(std::move(level));
  }
  // The byte order of the names, whatever order they came in.
  std::stable_sort(run->levels.begin(), run->levels.end(),
                   [](const std::unique_ptr<Level>& a,
                      const std::unique_ptr<Level>& b) {
                     return a->names.name != b->names.name
                                ? a->names.name < b->names.name
                                : a->path < b->path;
                   });
  return 0;
}

// The names of the set SET beside the pictures.
Names set_names(const CutRun& run, const std::string& set) {
  const std::string& prefix = run.levels[0]->names.chipcut.directory_prefix;
  return names_of(prefix + set + ".chips.png");
}

// Pictures of one folder and of names of their own, none of them an
// output of the run; then the folder locked.
int check_pictures(CutRun* run) {
  std::FILE* out = run->out;
  const Level& first = *run->levels[0];
  for (size_t i = 0; i < run->levels.size(); ++i) {
    const Level& level = *run->levels[i];
    if (level.names.chipcut.directory_prefix !=
        first.names.chipcut.directory_prefix) {
      std::fprintf(out, text::kTwoFolders, shown_name(first.path).c_str(),
                   shown_name(level.path).c_str());
      return 1;
    }
    if (i > 0 && equals_ignoring_ascii_case(level.names.name,
                                            run->levels[i - 1]->names.name)) {
      std::fprintf(out, text::kSameName,
                   shown_name(run->levels[i - 1]->path).c_str(),
                   shown_name(level.path).c_str());
      return 1;
    }
  }
  const Names lock_names =
      run->set.chosen.empty() ? first.names : set_names(*run, run->set.chosen);
  for (const auto& level : run->levels) {
    for (const auto& other : run->levels)
      if (is_own_output(level->path, other->names) ||
          is_own_output(level->path, lock_names))
        return say(out, text::kOwnOutput, level->path);
    // Nor may its console map replace the tile set's files, or a later
    // MAPVIEW the picture (formats/name_rules.h).
    const size_t prefix = level->names.chipcut.directory_prefix.size();
    const bool tile_set =
        replaces_tile_set_file(level->names.console_map.substr(prefix));
    if (tile_set || is_map_view_picture(level->path.substr(prefix))) {
      std::fprintf(out, tile_set ? text::kTileSetName : text::kMapViewPicture,
                   shown_name(level->path).c_str(),
                   shown_name(level->names.console_map).c_str());
      return 1;
    }
    if (!has_png_signature(level->input) && !has_bitmap_signature(level->input))
      return say(out, text::kNotAPicture, level->path);
  }
  // The earlier run's files are read, and every output written, while no
  // other run writes in these directories.
  const OutputNames& chipcut = lock_names.chipcut;
  if (!lock_run(out,
                {chipcut.palette_file, preview_path(chipcut.preview_directory, 0)},
                "\n"))
    return 1;
  return 0;
}

// --- The set ------------------------------------------------------------

// The tileset a Tiled map names first, as it names it (UTF-8).
bool tileset_source_of(const std::string& map, std::string* source) {
  XmlReader reader(map);
  for (;;) {
    const XmlReader::Event event = reader.next();
    if (event == XmlReader::Event::kDone || event == XmlReader::Event::kError)
      return false;
    if (event != XmlReader::Event::kStart) continue;
    if (reader.depth() == 1 && reader.name() != "map") return false;
    if (reader.depth() == 2 && reader.name() == "tileset") {
      const std::string* value = reader.attribute("source");
      if (value == nullptr) return false;
      *source = *value;
      return true;
    }
  }
}

// The set a Tiled map of the folder uses: X of its tileset X.tsx, in the
// host's form; empty for none.
std::string set_of_map(const std::string& path) {
  std::string map, source, name;
  if (!read_tiled_file(path, &map) || !tileset_source_of(map, &source))
    return "";
  while (source.compare(0, 2, "./") == 0) source.erase(0, 2);  // Tiled's ./NAME.tsx
  if (!ends_with_ignoring_case(source, ".tsx") ||
      source.find_first_of("\\/") != std::string::npos ||
      !host::from_utf8(source.substr(0, source.size() - 4), &name))
    return "";
  return name;
}

// The folder's entries, whose names end as given.
std::vector<std::string> entries_ending(const CutRun& run, std::string_view end) {
  std::vector<std::string> names, found;
  host::list_directory(run.levels[0]->names.chipcut.directory_prefix, &names);
  for (const std::string& name : names)
    if (ends_with_ignoring_case(name, end)) found.push_back(name);
  std::sort(found.begin(), found.end());
  return found;
}

// The character file a sheet's chips make, as CHIPCUT writes it.
std::vector<uint8_t> characters_of(const Picture& sheet, int chips) {
  uint8_t count[2];
  encode_chip_count(chips, count);
  std::vector<uint8_t> characters = bytes_of(count, sizeof count);
  for (int k = 0; k < chips; ++k) {
    uint8_t chip[kChipBytes];
    encode_chip(sheet, k, chip);
    characters.insert(characters.end(), chip, chip + sizeof chip);
  }
  return characters;
}

// The set SET whose sheet made the folder's chrdata.d, or empty.
std::string set_of_characters(const CutRun& run) {
  const std::string& prefix = run.levels[0]->names.chipcut.directory_prefix;
  std::vector<uint8_t> folder;
  if (!read_file_bytes(prefix + "chrdata.d", &folder)) return "";
  for (const std::string& entry : entries_ending(run, ".chips.png")) {
    std::vector<uint8_t> chips;
    Picture sheet;
    if (read_earlier_sheet(prefix + entry, &chips, &sheet) &&
        characters_of(sheet, sheet.chips) == folder)
      return entry.substr(0, entry.size() - 10);
  }
  return "";
}

// SET: --chips SET; else the set the pictures' maps use; else the
// folder's one set, which a picture joins; else the first picture's name.
int choose_set(CutRun* run, std::string* set) {
  if (!run->set.chosen.empty()) return *set = run->set.chosen, 0;
  const Level* by = nullptr;
  for (const auto& level : run->levels) {
    if (!host::is_plain_file(level->names.tiled_map)) continue;
    // A set is one that has its sheet: a map of another tileset is the
    // user's, which the run refuses to bring into step below.
    const std::string of_map = set_of_map(level->names.tiled_map);
    if (of_map.empty() ||
        !host::is_plain_file(set_names(*run, of_map).sheet))
      continue;
    if (by != nullptr && !equals_ignoring_ascii_case(of_map, *set)) {
      std::fprintf(run->out, text::kMapsDisagree,
                   shown_name(by->names.tiled_map).c_str(),
                   shown_name(*set + ".tsx").c_str(),
                   shown_name(level->names.tiled_map).c_str(),
                   shown_name(of_map + ".tsx").c_str());
      return 1;
    }
    if (by == nullptr) *set = of_map, by = level.get();
  }
  if (by != nullptr) return 0;
  *set = set_of_characters(*run);
  if (set->empty()) {
    const std::vector<std::string> sheets = entries_ending(*run, ".chips.png");
    if (sheets.size() == 1) *set = sheets[0].substr(0, sheets[0].size() - 10);
  }
  if (set->empty()) *set = run->levels[0]->names.name;
  return 0;
}

// A level given to the run, by its name.
bool in_run(const CutRun& run, const std::string& name) {
  for (const auto& level : run.levels)
    if (equals_ignoring_ascii_case(level->names.name, name)) return true;
  return false;
}

// The set's levels outside the run (each NAME.tmx whose tileset is
// SET.tsx) and the chip numbers their console maps show.
void find_other_levels(CutRun* run) {
  LevelSet& set = run->set;
  const std::string& prefix = run->levels[0]->names.chipcut.directory_prefix;
  set.kept_for_others.assign(kMaxChips + 1, false);
  for (const std::string& entry : entries_ending(*run, ".tmx")) {
    const std::string name = entry.substr(0, entry.size() - 4);
    if (in_run(*run, name) ||
        !equals_ignoring_ascii_case(set_of_map(prefix + entry), set.names.name))
      continue;
    set.others.push_back(name);
    std::vector<uint8_t> map;
    if (!read_file_bytes(prefix + name + ".d", &map) || map.size() < 4) continue;
    int width = 0, height = 0;
    decode_map_header(map.data(), &width, &height);
    if (map.size() != 4 + static_cast<size_t>(width) * height) continue;
    for (size_t i = 4; i < map.size(); ++i)
      set.kept_for_others[std::min(cell_chip(map[i]), kMaxChips)] = true;
  }
}

// "level1, level3"
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names)
    out += (out.empty() ? "" : ", ") + shown_name(name);
  return out;
}

// A folder whose paldata.d and chrdata.d another set or CHIPCUT made is
// left alone: its maps show with them.
int check_folder_is_the_sets(CutRun* run) {
  const LevelSet& set = run->set;
  const OutputNames& chipcut = set.names.chipcut;
  std::vector<uint8_t> folder;
  const bool characters = read_file_bytes(chipcut.character_file, &folder);
  if (!characters && !host::is_plain_file(chipcut.palette_file)) return 0;
  if (set.later && (!characters || characters_of(set.earlier_sheet,
                                                 set.earlier_sheet.chips) ==
                                       folder))
    return 0;
  const std::string owner = set_of_characters(*run);
  if (!owner.empty() && !equals_ignoring_ascii_case(owner, set.names.name)) {
    std::vector<std::string> levels;
    const std::string& prefix = chipcut.directory_prefix;
    for (const std::string& entry : entries_ending(*run, ".tmx"))
      if (equals_ignoring_ascii_case(set_of_map(prefix + entry), owner))
        levels.push_back(entry.substr(0, entry.size() - 4));
    if (levels.empty()) levels.push_back(owner);
    std::fprintf(run->out, text::kSecondSet, shown_name(owner).c_str(),
                 name_list(levels).c_str(), shown_name(owner).c_str());
    return 1;
  }
  // CHIPCUT's sheet: a preview folder with no sheet of MAPCUT beside it.
  for (const std::string& folder_name : entries_ending(*run, ".BM_")) {
    const std::string base = folder_name.substr(0, folder_name.size() - 3);
    for (const std::string& entry : entries_ending(*run, ""))
      if (entry.size() == base.size() + 3 &&
          equals_ignoring_ascii_case(entry.substr(0, base.size()), base) &&
          (ends_with_ignoring_case(entry, "bmp") ||
           ends_with_ignoring_case(entry, "png")) &&
          !host::is_plain_file(chipcut.directory_prefix + base + "chips.png")) {
        std::fprintf(run->out, text::kOtherRoad, shown_name(entry).c_str());
        return 1;
      }
  }
  std::fputs(text::kOtherRoadUnknown, run->out);
  return 1;
}

// The set's name and what the folder holds of it: the earlier sheet, the
// levels outside the run; refused where the folder is another road's.
int find_set(CutRun* run) {
  std::FILE* out = run->out;
  Level& first = *run->levels[0];
  LevelSet& set = run->set;
  std::string name;
  if (int status = choose_set(run, &name))
    return first.lines.settle(out) ? status : 1;
  set.names = set_names(*run, name);
  set.names.name = name;
  // The road: a first run finds none of its files, a later one its sheet.
  set.later = host::is_plain_file(set.names.sheet);
  if (!set.later) {
    std::vector<const std::string*> maps;
    for (const auto& level : run->levels) {
      maps.push_back(&level->names.chipcut.editor_map);
      if (level.get() == &first) maps.push_back(&set.names.tileset);
      maps.push_back(&level->names.tiled_map);
    }
    for (const std::string* map : maps)
      if (host::is_plain_file(*map)) {
        if (!first.lines.settle(out)) return 1;
        std::fprintf(out, text::kChipcutRoad, shown_name(*map).c_str(),
                     shown_name(set.names.sheet).c_str());
        return 1;
      }
  }
  if (set.later &&
      !read_earlier_sheet(set.names.sheet, &set.earlier, &set.earlier_sheet))
    return first.lines.settle(out) ? say(out, text::kNotOurSheet, set.names.sheet)
                                   : 1;
  if (!first.lines.settle(out)) return 1;
  if (int status = check_folder_is_the_sets(run)) return status;
  find_other_levels(run);
  return 0;
}

// --- The pictures -------------------------------------------------------

// Each picture read once, as a stream of bands, its cells added to the
// set's: the first one started already, the others one after the other.
int read_pictures(CutRun* run) {
  std::FILE* out = run->out;
  // The first picture of colours and the first indexed one: a set is all
  // of one kind, since an indexed picture's palette order is its own.
  const Level* of_colours = nullptr;
  const Level* indexed = nullptr;
  for (size_t i = 0; i < run->levels.size(); ++i) {
    Level& level = *run->levels[i];
    if (i > 0) {
      if (run->several()) say(out, text::kPictureName, level.path);
      if (int status = start_picture(level.input, out, &level.picture,
                                     &level.bands, &level.lines,
                                     run->indexer.get()))
        return status;
      run->finder->add_picture(level.picture.tiles_x, level.picture.tiles_y);
    } else {
      run->finder = std::make_unique<ChipFinder>(level.picture.tiles_x,
                                                 level.picture.tiles_y);
    }
    Band band;
    while (level.bands->next(&band)) run->finder->add(band);
    if (!level.lines.settle(out)) return 1;
    const PictureColours* colours = picture_colours(*level.bands);
    if (level.bands->error() != BitmapError::kNone) {
      refuse(out, level.bands->error(), colours);
      if (run->several() && level.bands->error() == BitmapError::kTooManyColours)
        std::fputs(text::kColoursOverSet, out);
      return 1;
    }
    if (colours && of_colours == nullptr) of_colours = &level;
    if (!colours && indexed == nullptr) indexed = &level;
    if (of_colours && indexed) {
      std::fprintf(out, text::kColoursAndIndexed,
                   shown_name(of_colours->path).c_str(),
                   shown_name(indexed->path).c_str());
      return 1;
    }
    if (colours) {
      level.colours = std::make_unique<PictureColours>(*colours);
      // The shared indexer's palette: that of every picture read so far.
      if (run->several())
        run->colours = std::make_unique<PictureColours>(*colours);
      else
        print_console_colours(out, colours->palette, text::kConsoleChanged,
                              text::kConsoleMerged);
    }
    level.bands.reset();
  }
  if (run->colours)
    print_console_colours(out, run->colours->palette, text::kConsoleChanged,
                          text::kConsoleMerged);
  return 0;
}

// More chips than a sheet holds: how many, each picture's own count with
// several, and the pairs that differ least.
int too_many_chips(const CutRun& run) {
  std::FILE* out = run.out;
  const ChipFinder& finder = *run.finder;
  if (!run.several()) {
    std::fprintf(out, text::kTooManyChips,
                 static_cast<long long>(finder.distinct()));
  } else {
    std::fprintf(out, text::kTooManyInSet,
                 static_cast<long long>(finder.distinct()));
    for (size_t i = 0; i < run.levels.size(); ++i)
      std::fprintf(out, text::kPictureChips,
                   shown_name(run.levels[i]->path).c_str(),
                   static_cast<long long>(finder.distinct_in(static_cast<int>(i))));
  }
  std::fputs(text::kClosestPairs, out);
  for (const ChipPair& pair : finder.closest_pairs(kShownPairs)) {
    const CellPosition& a = pair.first;
    const CellPosition& b = pair.second;
    if (!run.several()) {
      std::fprintf(out, pair.pixels == 1 ? text::kPairOne : text::kPair, a.x,
                   a.y, kChipSide * a.x, kChipSide * a.y, b.x, b.y,
                   kChipSide * b.x, kChipSide * b.y, pair.pixels);
      continue;
    }
    std::fprintf(
        out, pair.pixels == 1 ? text::kPairOfOne : text::kPairOf,
        shown_name(run.levels[static_cast<size_t>(a.picture)]->path).c_str(),
        a.x, a.y, kChipSide * a.x, kChipSide * a.y,
        shown_name(run.levels[static_cast<size_t>(b.picture)]->path).c_str(),
        b.x, b.y, kChipSide * b.x, kChipSide * b.y, pair.pixels);
  }
  std::fputs(text::kChipSide, out);
  return 1;
}

// Each level's cells, and the palette indexes they show.
void share_out_cells(CutRun* run, std::vector<uint8_t>&& cells) {
  for (size_t i = 0; i < run->levels.size(); ++i) {
    Level& level = *run->levels[i];
    const auto begin = static_cast<size_t>(
        run->finder->first_cell_of(static_cast<int>(i)));
    const size_t count = static_cast<size_t>(level.picture.tiles_x) *
                         static_cast<size_t>(level.picture.tiles_y);
    std::vector<bool> shows(run->set.found.size() / kChipPixelCount, false);
    if (run->several())
      level.cells.assign(cells.begin() + static_cast<std::ptrdiff_t>(begin),
                         cells.begin() + static_cast<std::ptrdiff_t>(begin + count));
    else
      level.cells = std::move(cells);  // a picture of a million cells: no copy
    for (uint8_t cell : level.cells) shows[cell] = true;
    for (size_t chip = 0; chip < shows.size(); ++chip)
      if (shows[chip])
        for (size_t p = 0; p < kChipPixelCount; ++p)
          level.used[run->set.found[kChipPixelCount * chip + p]] = true;
  }
}

// --- The chip set -------------------------------------------------------

// The picture's palette entry i as red, green, blue.
const uint8_t* colour_of(const Level& level, int i, uint8_t rgb[3]) {
  rgb[0] = level.picture.colour_table[4 * i + 2];
  rgb[1] = level.picture.colour_table[4 * i + 1];
  rgb[2] = level.picture.colour_table[4 * i];
  return rgb;
}

// One palette for the set: every index a picture shows has one colour in
// every picture whose palette holds it; the first picture's entries, then
// those the others hold beyond it.
int make_palette(CutRun* run) {
  LevelSet& set = run->set;
  for (int i = 0; i < 256; ++i) {
    const Level* holder = nullptr;
    bool shown = false;
    for (const auto& level : run->levels) {
      shown = shown || level->used[static_cast<size_t>(i)];
      if (holder == nullptr && i < level->picture.palette_entries)
        holder = level.get();
    }
    colour_of(holder ? *holder : *run->levels[0], i, &set.rgb[3 * i]);
    if (!shown || holder == nullptr) continue;
    for (const auto& level : run->levels) {
      uint8_t rgb[3];
      if (i >= level->picture.palette_entries ||
          std::equal(&set.rgb[3 * i], &set.rgb[3 * i + 3],
                     colour_of(*level, i, rgb)))
        continue;
      const uint8_t* a = &set.rgb[3 * i];
      std::fprintf(run->out, text::kTwoColours, shown_name(holder->path).c_str(),
                   i, a[0], a[1], a[2], shown_name(level->path).c_str(), rgb[0],
                   rgb[1], rgb[2]);
      return 1;
    }
  }
  for (const auto& level : run->levels)
    set.colours = std::max(set.colours, level->picture.palette_entries);
  return 0;
}

// The colours of the indexes that the chips kept for the levels outside
// the run show: the earlier sheet's, which no picture may change.
int keep_others_colours(CutRun* run) {
  LevelSet& set = run->set;
  std::array<bool, 256> used{};
  for (int n = 0; n < set.chips; ++n)
    if (set.kept_for_others[static_cast<size_t>(n)] &&
        set.numbers.chip[static_cast<size_t>(n)] < 0)
      for (size_t p = 0; p < kChipPixelCount; ++p)
        used[set.earlier[kChipPixelCount * static_cast<size_t>(n) + p]] = true;
  for (int i = 0; i < 256; ++i) {
    if (!used[static_cast<size_t>(i)]) continue;
    const uint8_t earlier[3] = {set.earlier_sheet.colour_table[4 * i + 2],
                                set.earlier_sheet.colour_table[4 * i + 1],
                                set.earlier_sheet.colour_table[4 * i]};
    for (const auto& level : run->levels) {
      uint8_t rgb[3];
      if (i >= level->picture.palette_entries ||
          std::equal(earlier, earlier + 3, colour_of(*level, i, rgb)))
        continue;
      std::fprintf(run->out, text::kOthersColour,
                   shown_name(level->path).c_str(), i, rgb[0], rgb[1], rgb[2],
                   shown_name(set.names.name).c_str(),
                   name_list(set.others).c_str(), earlier[0], earlier[1],
                   earlier[2]);
      return 1;
    }
    std::copy(earlier, earlier + 3, &set.rgb[3 * i]);
    set.colours = std::max(set.colours, i + 1);
  }
  return 0;
}

// The sheet: each number's chip, the pictures' or the earlier one's.
void fill_sheet(LevelSet* set) {
  const int chips = set->chips;
  set->sheet_chips.assign(kChipPixelCount * static_cast<size_t>(chips), 0);
  set->renewed.assign(static_cast<size_t>(chips), false);
  const int earlier_chips =
      static_cast<int>(set->earlier.size() / kChipPixelCount);
  for (int n = 0; n < chips; ++n) {
    const int chip = set->numbers.chip[static_cast<size_t>(n)];
    const uint8_t* pixels = chip >= 0 ? &set->found[kChipPixelCount * chip]
                                      : &set->earlier[kChipPixelCount * n];
    std::copy(pixels, pixels + kChipPixelCount,
              &set->sheet_chips[kChipPixelCount * n]);
    set->renewed[static_cast<size_t>(n)] =
        n < earlier_chips && !std::equal(pixels, pixels + kChipPixelCount,
                                         &set->earlier[kChipPixelCount * n]);
  }
}

int differing_pixels(const uint8_t* a, const uint8_t* b) {
  int count = 0;
  for (size_t i = 0; i < kChipPixelCount; ++i) count += a[i] != b[i];
  return count;
}

// Where a new chip first appears, and the earlier chip it is a few pixels
// from, as a slip of the pen makes.
void say_new_chip(const CutRun& run, int n, const std::vector<int64_t>& first) {
  const LevelSet& set = run.set;
  const int chip = set.numbers.chip[static_cast<size_t>(n)];
  if (chip < 0) return;
  const CellPosition at = run.finder->position_of(first[static_cast<size_t>(chip)]);
  const std::string picture =
      shown_name(run.levels[static_cast<size_t>(at.picture)]->path);
  int nearest = -1, pixels = kChipPixelCount;
  for (size_t k = 0; k < set.earlier.size() / kChipPixelCount; ++k) {
    const int d = differing_pixels(&set.found[kChipPixelCount * chip],
                                   &set.earlier[kChipPixelCount * k]);
    if (d < pixels) nearest = static_cast<int>(k), pixels = d;
  }
  if (nearest >= 0 && pixels <= kNearPixels)
    std::fprintf(run.out, text::kNewChipNear, n, picture.c_str(), at.x, at.y,
                 nearest, pixels);
  else
    std::fprintf(run.out, text::kNewChipAt, n, picture.c_str(), at.x, at.y);
}

// A later run: what became of the earlier sheet's chips.
void say_numbers(const CutRun& run, const std::vector<int64_t>& first) {
  const LevelSet& set = run.set;
  const int earlier_chips = static_cast<int>(set.earlier.size() / kChipPixelCount);
  std::vector<int> kept, fresh, unused, dropped;
  for (int n = 0; n < set.chips; ++n) {
    if (n >= earlier_chips || set.renewed[static_cast<size_t>(n)])
      fresh.push_back(n);
    else if (set.numbers.chip[static_cast<size_t>(n)] < 0 &&
             !set.kept_for_others[static_cast<size_t>(n)])
      unused.push_back(n);
    else
      kept.push_back(n);
  }
  for (int n = set.chips; n < earlier_chips; ++n) dropped.push_back(n);
  std::fprintf(run.out, text::kKeptNumbers, shown_name(set.names.sheet).c_str(),
               earlier_chips, static_cast<int>(kept.size()));
  if (!fresh.empty()) {
    std::fprintf(run.out, text::kNewChips, number_list(fresh).c_str());
    for (int n : fresh) say_new_chip(run, n, first);
  }
  if (!unused.empty())
    std::fprintf(run.out, text::kUnusedChips, number_list(unused).c_str());
  if (!dropped.empty())
    std::fprintf(run.out, text::kDroppedChips, number_list(dropped).c_str());
}

// The set's chips, numbered over all the levels; refused past 64 chips,
// or where the levels outside the run would lose theirs.
int number_set(CutRun* run) {
  LevelSet& set = run->set;
  if (run->finder->distinct() > kMaxChips) return too_many_chips(*run);
  std::vector<uint8_t> cells;
  run->finder->in_reading_order(&set.found, &cells);
  // Pictures of colours: their chips into their palette, a later run's
  // the one that keeps the earlier sheet's colours.
  const PictureColours* colours =
      run->several() ? run->colours.get() : run->levels[0]->colours.get();
  if (colours) {
    host::InputFile earlier_sheet;
    const bool earlier = set.later && earlier_sheet.open(set.names.sheet);
    int64_t needed = 0;
    if (!settle_picture_colours(*colours, earlier ? &earlier_sheet : nullptr,
                                set.earlier, &set.found,
                                &run->levels[0]->picture, &set.first_transparent,
                                &needed)) {
      std::fprintf(run->out, text::kTooManyColours, static_cast<long long>(needed));
      std::fputc('\n', run->out);
      return 1;
    }
    for (const auto& level : run->levels) {
      level->picture.colour_table = run->levels[0]->picture.colour_table;
      level->picture.palette_entries = run->levels[0]->picture.palette_entries;
    }
  }
  std::vector<int64_t> first(set.found.size() / kChipPixelCount, -1);
  for (size_t i = cells.size(); i-- > 0;) first[cells[i]] = static_cast<int64_t>(i);
  share_out_cells(run, std::move(cells));
  set.numbers = number_chips(set.found, set.earlier, set.kept_for_others);
  set.chips = set.numbers.count;
  if (set.chips > kMaxChips) {
    std::fprintf(run->out, text::kOthersFull, shown_name(set.names.name).c_str(),
                 name_list(set.others).c_str(), set.chips);
    return 1;
  }
  for (const auto& level : run->levels)
    for (uint8_t& cell : level->cells)
      cell = static_cast<uint8_t>(set.numbers.number[cell]);
  if (int status = make_palette(run)) return status;
  fill_sheet(&set);
  if (int status = keep_others_colours(run)) return status;
  std::fprintf(run->out, text::kChipCount, set.chips);
  for (const auto& level : run->levels) {
    if (run->several())
      std::fprintf(run->out, text::kLevelMapSize,
                   shown_name(level->path).c_str(),
                   static_cast<int>(level->picture.tiles_x),
                   static_cast<int>(level->picture.tiles_y));
    else
      std::fprintf(run->out, text::kMapSize,
                   static_cast<int>(level->picture.tiles_x),
                   static_cast<int>(level->picture.tiles_y));
  }
  if (set.later) say_numbers(*run, first);
  run->finder.reset();  // each cell's chip is the levels' now
  return 0;
}

// The set's sheet and what CHIPCUT reads from it.
void draw_sheet(LevelSet* set) {
  for (uint8_t index : set->sheet_chips)
    set->colours = std::max(set->colours, index + 1);
  ChipSet chips;
  chips.chips = set->sheet_chips.data();
  chips.count = set->chips;
  chips.colours = set->rgb;
  chips.colour_count = set->colours;
  chips.first_transparent = set->first_transparent;
  MemorySink png;
  write_chip_sheet(chips, &png);
  set->sheet_png = std::move(png.bytes);
  set->sheet = chip_sheet_picture(chips);
}

// --- The maps -------------------------------------------------------------

// Without a tileset: the attributes of the editor map an earlier run
// wrote for the set, for the chips that kept their numbers.
void earlier_attributes(LevelSet* set) {
  EditorMap map;
  host::InputFile file;
  if (!set->later || !file.open(set->names.chipcut.editor_map) ||
      !read_editor_map(file, &map))
    return;
  const int earlier_chips = static_cast<int>(set->earlier.size() / kChipPixelCount);
  for (int n = 0; n < set->chips && n < static_cast<int>(map.attributes.size());
       ++n)
    if (n < earlier_chips && !set->renewed[static_cast<size_t>(n)])
      set->attributes[static_cast<size_t>(n)] =
          map.attributes[static_cast<size_t>(n)];
}

// Tiled's files can name the set's sheet and every level.
bool names_fit_tiled(CutRun* run) {
  LevelSet& set = run->set;
  const size_t prefix = set.names.chipcut.directory_prefix.size();
  if (!host::to_utf8(set.names.sheet.substr(prefix), &set.sheet_utf8) ||
      !is_xml_text(set.sheet_utf8) ||
      !host::to_utf8(set.names.name, &set.name_utf8) ||
      !is_xml_text(set.name_utf8))
    return false;
  for (const auto& level : run->levels) {
    std::string name;
    if (!host::to_utf8(level->names.name, &name) || !is_xml_text(name))
      return false;
  }
  return true;
}

// SET.tsx in step with the sheet, or made; the attributes from it.
int plan_tileset(CutRun* run) {
  LevelSet& set = run->set;
  const std::string& path = set.names.tileset;
  if (!host::is_plain_file(path)) {
    earlier_attributes(&set);
    set.tileset_text = sheet_tileset(set.name_utf8, set.sheet_utf8,
                                     set.sheet.width, set.sheet.height,
                                     set.chips, set.attributes.data());
    run->outputs.push_back({path, {}, set.tileset_text, false, OutputFile()});
    return 0;
  }
  std::string old;
  host::OpenError why;
  if (!read_tiled_file(path, &old, &why))
    return cannot(run->out, text::kCannotOpen, path, why);
  SheetOfTileset of_sheet;
  of_sheet.image = set.sheet_utf8;
  of_sheet.width = set.sheet.width;
  of_sheet.height = set.sheet.height;
  of_sheet.tiles = set.chips;
  of_sheet.renewed = set.renewed;
  TilesetUpdate update = update_tileset(old, of_sheet);
  if (update.not_ours != NotOurs::kNone)
    return not_in_step(run->out, path, update.not_ours, true, update.line,
                       set.sheet_utf8);
  if (!update.lost.empty())
    std::fprintf(run->out, text::kLostProperties, shown_name(path).c_str(),
                 number_list(update.lost).c_str());
  for (const DroppedTiles& dropped : update.dropped)
    say_dropped(run->out, path, dropped, text::kDroppedFrames,
                text::kDroppedWangTiles, text::kDroppedTerrainTile);
  std::copy(update.attributes.begin(), update.attributes.begin() + set.chips,
            set.attributes.begin());
  set.tileset_text = update.text;
  if (update.changed)
    run->outputs.push_back({path, {}, std::move(update.text), true, OutputFile()});
  else
    run->kept.push_back(path);
  return 0;
}

// The level's NAME.tmx in step with its picture, or made.
int plan_tiled_map(CutRun* run, Level* level, std::vector<Output>* maps) {
  const std::string& path = level->names.tiled_map;
  const std::string source = run->set.name_utf8 + ".tsx";
  const int32_t width = level->picture.tiles_x, height = level->picture.tiles_y;
  level->map_existed = host::is_plain_file(path);
  if (!level->map_existed) {
    level->map_text = chips_tiled_map(source, width, height, level->cells);
    maps->push_back({path, {}, level->map_text, false, OutputFile()});
    return 0;
  }
  std::string old;
  host::OpenError why;
  if (!read_tiled_file(path, &old, &why))
    return cannot(run->out, text::kCannotOpen, path, why);
  MapUpdate update = update_tiled_map(old, source, width, height, level->cells);
  if (update.not_ours != NotOurs::kNone)
    return not_in_step(run->out, path, update.not_ours, false, update.line,
                       update.not_ours == NotOurs::kLayerData ? update.layer
                                                              : source);
  for (const ResizedLayer& layer : update.resized)
    std::fprintf(run->out, text::kLayerResized, shown_name(path).c_str(),
                 shown(layer.name).c_str(), static_cast<long long>(layer.width),
                 static_cast<long long>(layer.height), static_cast<int>(width),
                 static_cast<int>(height));
  level->map_text = update.text;
  if (update.changed)
    maps->push_back({path, {}, std::move(update.text), true, OutputFile()});
  else
    run->kept.push_back(path);
  return 0;
}

// The attributes and every level's cells as the console maps will hold
// them: what MAPBAKE makes of each map as it will stand, which holds more
// than the picture once the user has added to it.
int plan_maps(CutRun* run, std::vector<Output>* maps) {
  LevelSet& set = run->set;
  set.attributes.assign(static_cast<size_t>(set.chips), 0);
  if (!names_fit_tiled(run)) {
    say(run->out, text::kNoTiledFiles, set.names.sheet);
    earlier_attributes(&set);
  } else {
    const bool tileset_existed = host::is_plain_file(set.names.tileset);
    if (int status = plan_tileset(run)) return status;
    for (auto& level : run->levels)
      if (int status = plan_tiled_map(run, level.get(), maps)) return status;
    for (auto& level : run->levels) {
      for (int n = 0; n < set.chips; ++n)
        level->cell_bytes.set_attribute(n, set.attributes[static_cast<size_t>(n)]);
      if ((tileset_existed || level->map_existed) &&
          !bake_as_mapbake(run->out, level->names.tiled_map, level->map_text,
                           set.name_utf8 + ".tsx", set.tileset_text, set.chips,
                           &level->cells, &level->marked, &level->cell_bytes))
        return 1;
    }
    return 0;
  }
  for (auto& level : run->levels)
    for (int n = 0; n < set.chips; ++n)
      level->cell_bytes.set_attribute(n, set.attributes[static_cast<size_t>(n)]);
  return 0;
}

// --- The group of outputs -------------------------------------------------

// The set's files, then each level's editor map, the set's tileset, each
// level's Tiled map and each level's console map, in the order they are
// listed.
int plan_outputs(CutRun* run) {
  LevelSet& set = run->set;
  draw_sheet(&set);
  std::vector<Output> tiled_maps;
  std::vector<Output>& outputs = run->outputs;
  if (int status = plan_maps(run, &tiled_maps)) return status;
  std::vector<Output> tileset;  // planned first, listed after the maps
  tileset.swap(outputs);
  const OutputNames& chipcut = set.names.chipcut;
  outputs.push_back({set.names.sheet, std::move(set.sheet_png), {}, false,
                     OutputFile()});
  uint8_t palette[kPaletteFileBytes];
  encode_palette(set.sheet.colour_table.data(), palette);
  outputs.push_back({chipcut.palette_file, bytes_of(palette, sizeof palette),
                     {}, false, OutputFile()});
  outputs.push_back({chipcut.character_file, characters_of(set.sheet, set.chips),
                     {}, false, OutputFile()});
  run->first_preview = outputs.size();
  for (int k = 0; k < set.chips; ++k) {
    uint8_t preview[kPreviewBytes];
    encode_preview(set.sheet, k, preview);
    outputs.push_back({preview_path(chipcut.preview_directory, k),
                       bytes_of(preview, sizeof preview), {}, false,
                       OutputFile()});
  }
  for (const auto& level : run->levels) {
    const std::string& map = level->names.chipcut.editor_map;
    outputs.push_back({map,
                       drawn_map(chipcut.preview_directory, set.chips,
                                 set.attributes.data(), level->picture.tiles_x,
                                 level->picture.tiles_y, level->cells.data()),
                       {}, host::is_plain_file(map), OutputFile()});
  }
  for (Output& file : tileset) outputs.push_back(std::move(file));
  for (Output& file : tiled_maps) outputs.push_back(std::move(file));
  for (const auto& level : run->levels) {
    MemorySink console;
    uint8_t header[4];
    encode_map_header(level->picture.tiles_x, level->picture.tiles_y, header);
    console.write(header, sizeof header);
    write_chip_cells(level->cells.data(),
                     static_cast<int64_t>(level->picture.tiles_x) *
                         level->picture.tiles_y,
                     level->cell_bytes,
                     level->marked.empty() ? nullptr : level->marked.data(),
                     console);
    outputs.push_back({level->names.console_map, std::move(console.bytes), {},
                       false, OutputFile()});
  }
  return 0;
}

// Every output written whole under its temporary name, then all of them
// into place at once. The preview folder is made only now, so that a
// refused run leaves none.
int write_outputs(CutRun* run) {
  std::FILE* out = run->out;
  host::make_directory(run->set.names.chipcut.preview_directory);
  std::vector<OutputFile*> files;
  for (Output& output : run->outputs) {
    const bool created = output.file.create(
        output.name, output.user_work ? OutputFile::Kind::kUsersWork
                                      : OutputFile::Kind::kRemade);
    if (!created)
      return output_refused(out, "\n")
                 ? 1
                 : cannot(out, text::kCannotCreate, output.name,
                          host::why_not_created(output.name));
    output.file.write(output.bytes.data(), output.bytes.size());
    output.file.write(reinterpret_cast<const uint8_t*>(output.text.data()),
                      output.text.size());
    if (!output.file.finish()) {
      say(out, text::kCannotWrite, output.name);
      std::fputc('\n', out);
      return 1;
    }
    std::vector<uint8_t>().swap(output.bytes);
    std::string().swap(output.text);
    files.push_back(&output.file);
  }
  const size_t failed = commit_all(files);
  if (failed < files.size()) {
    say(out, text::kCannotWrite, run->outputs[failed].name);
    std::fputc('\n', out);
    return 1;
  }
  return 0;
}

// The files written, the previews as one line; the user's files kept.
void say_written(const CutRun& run) {
  std::FILE* out = run.out;
  const size_t chips = static_cast<size_t>(run.set.chips);
  std::fputs(text::kWritten, out);
  for (size_t i = 0; i < run.outputs.size(); ++i) {
    if (i == run.first_preview)
      std::fprintf(out, text::kPreviews, shown_path(run.outputs[i].name).c_str(),
                   run.set.chips - 1);
    if (i < run.first_preview || i >= run.first_preview + chips)
      say(out, text::kName, run.outputs[i].name);
  }
  for (const std::string& name : run.kept) say(out, text::kKept, name);
}

}  // namespace

int run_mapcut(int argc, const char* const* argv, std::FILE* out) {
  std::fputs(text::kBanner, out);
  CutRun run;
  run.out = out;
  if (argc < 2) return print_usage(out, text::kUsage);
  if (int status = read_command_line(argc, argv, &run)) return status;
  if (int status = check_pictures(&run)) return status;
  Level& first = *run.levels[0];
  if (run.several()) say(out, text::kPictureName, first.path);
  if (run.several()) run.indexer = std::make_unique<ColourIndexer>();
  if (int status = start_picture(first.input, out, &first.picture,
                                 &first.bands, &first.lines, run.indexer.get()))
    return status;
  if (int status = find_set(&run)) return status;
  if (int status = read_pictures(&run)) return status;
  if (int status = number_set(&run)) return status;
  if (int status = plan_outputs(&run)) return status;
  if (int status = write_outputs(&run)) return status;
  say_written(run);
  return 0;
}
