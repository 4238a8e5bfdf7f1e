#include "mapcut/mapcut.h"

#include <algorithm>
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
    case BitmapError::kNotIndexed: message = text::kNotIndexed; break;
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
int start_picture(host::InputFile& input, std::FILE* out, Picture* picture,
                  std::unique_ptr<BandSource>* bands, PictureLines* lines) {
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
    *bands = read_png_bands(input, info, host::cpu_count(), picture, &error);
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

// The chips of the sheet an earlier run wrote, in number order; false
// when it is not one MAPCUT could have written.
bool read_earlier_sheet(const std::string& path, std::vector<uint8_t>* chips) {
  host::InputFile file;
  PngInfo info;
  Picture sheet;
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

// What named tiles that are gone in the tileset, and no longer does.
void say_dropped(std::FILE* out, const std::string& tileset,
                 const DroppedTiles& dropped) {
  std::string ids;
  for (int64_t id : dropped.ids)
    ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  const std::string file = shown_name(tileset);
  if (dropped.from == DroppedTiles::From::kAnimation)
    std::fprintf(out, text::kDroppedFrames, file.c_str(),
                 static_cast<long long>(dropped.tile), ids.c_str());
  else
    std::fprintf(out,
                 dropped.from == DroppedTiles::From::kWangSet
                     ? text::kDroppedWangTiles
                     : text::kDroppedTerrainTile,
                 file.c_str(), shown(dropped.name).c_str(), ids.c_str());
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

}  // namespace

int run_mapcut(int argc, const char* const* argv, std::FILE* out) {
  std::fputs(text::kBanner, out);
  if (argc != 2) return print_usage(out, text::kUsage);
  const std::string input_path = argv[1];
  if (argument_lost_in_code_page(out, argv[1], "\n")) return 1;
  host::InputFile input;
  if (!input.open(input_path))
    return cannot(out, text::kCannotOpen, input_path, input.error());
  const Names names = names_of(input_path);
  const OutputNames& chipcut = names.chipcut;
  if (is_own_output(input_path, names))
    return say(out, text::kOwnOutput, input_path);
  // Nor may its console map replace the tile set's files, or a later
  // MAPVIEW the picture (formats/name_rules.h).
  const size_t prefix = chipcut.directory_prefix.size();
  const bool tile_set = replaces_tile_set_file(names.console_map.substr(prefix));
  if (tile_set || is_map_view_picture(input_path.substr(prefix))) {
    std::fprintf(out, tile_set ? text::kTileSetName : text::kMapViewPicture,
                 shown_name(input_path).c_str(),
                 shown_name(names.console_map).c_str());
    return 1;
  }
  if (!has_png_signature(input) && !has_bitmap_signature(input))
    return say(out, text::kNotAPicture, input_path);
  // The earlier run's files are read, and every output written, while no
  // other run writes in these directories.
  if (!lock_run(out,
                {chipcut.palette_file, preview_path(chipcut.preview_directory, 0)},
                "\n"))
    return 1;

  Picture picture;
  std::unique_ptr<BandSource> bands;
  PictureLines lines;
  if (int status = start_picture(input, out, &picture, &bands, &lines))
    return status;

  // The road: a first run finds none of its files, a later one its sheet.
  const bool later = host::is_plain_file(names.sheet);
  if (!later) {
    for (const std::string* map :
         {&chipcut.editor_map, &names.tileset, &names.tiled_map})
      if (host::is_plain_file(*map)) {
        if (!lines.settle(out)) return 1;
        std::fprintf(out, text::kChipcutRoad, shown_name(*map).c_str(),
                     shown_name(names.sheet).c_str());
        return 1;
      }
  }
  std::vector<uint8_t> earlier;
  if (later && !read_earlier_sheet(names.sheet, &earlier))
    return lines.settle(out) ? say(out, text::kNotOurSheet, names.sheet) : 1;

  ChipFinder finder(picture.tiles_x, picture.tiles_y);
  Band band;
  while (bands->next(&band)) finder.add(band);
  if (!lines.settle(out)) return 1;
  // A picture of colours' chips hold provisional indexes until its end.
  const PictureColours* read_colours = picture_colours(*bands);
  if (bands->error() != BitmapError::kNone)
    return refuse(out, bands->error(), read_colours);
  const bool of_colours = read_colours != nullptr;
  const PictureColours colour_picture = of_colours ? *read_colours : PictureColours{};
  bands.reset();
  if (of_colours)
    print_console_colours(out, colour_picture.palette, text::kConsoleChanged,
                          text::kConsoleMerged);
  if (finder.distinct() > kMaxChips) {
    std::fprintf(out, text::kTooManyChips,
                 static_cast<long long>(finder.distinct()));
    std::fputs(text::kClosestPairs, out);
    for (const ChipPair& pair : finder.closest_pairs(kShownPairs))
      std::fprintf(out, pair.pixels == 1 ? text::kPairOne : text::kPair,
                   pair.first.x, pair.first.y,
                   kChipSide * pair.first.x, kChipSide * pair.first.y,
                   pair.second.x, pair.second.y, kChipSide * pair.second.x,
                   kChipSide * pair.second.y, pair.pixels);
    std::fputs(text::kChipSide, out);
    return 1;
  }
  std::vector<uint8_t> found, cells;
  // The walls an attribute layer of the user's marks, cell by cell.
  std::vector<uint8_t> marked;
  finder.in_reading_order(&found, &cells);
  if (of_colours)
    for (uint8_t& index : found) index = colour_picture.palette.final_index[index];
  const ChipNumbers numbers = number_chips(found, earlier);
  const int chips = numbers.count;
  for (uint8_t& cell : cells) cell = static_cast<uint8_t>(numbers.number[cell]);
  const int32_t width = picture.tiles_x, height = picture.tiles_y;
  std::fprintf(out, text::kChipCount, chips);
  std::fprintf(out, text::kMapSize, static_cast<int>(width),
               static_cast<int>(height));

  // The sheet: each number's chip, the picture's or the earlier one's.
  std::vector<uint8_t> sheet_chips(kChipPixelCount * static_cast<size_t>(chips));
  std::vector<bool> renewed(static_cast<size_t>(chips), false);
  const int earlier_chips = static_cast<int>(earlier.size() / kChipPixelCount);
  for (int n = 0; n < chips; ++n) {
    const int chip = numbers.chip[static_cast<size_t>(n)];
    const uint8_t* pixels =
        chip >= 0 ? &found[kChipPixelCount * chip] : &earlier[kChipPixelCount * n];
    std::copy(pixels, pixels + kChipPixelCount,
              &sheet_chips[kChipPixelCount * n]);
    renewed[static_cast<size_t>(n)] =
        n < earlier_chips &&
        !std::equal(pixels, pixels + kChipPixelCount,
                    &earlier[kChipPixelCount * n]);
  }
  if (later) {
    std::vector<int> kept, fresh, unused, dropped;
    for (int n = 0; n < chips; ++n) {
      if (n >= earlier_chips || renewed[static_cast<size_t>(n)])
        fresh.push_back(n);
      else if (numbers.chip[static_cast<size_t>(n)] < 0)
        unused.push_back(n);
      else
        kept.push_back(n);
    }
    for (int n = chips; n < earlier_chips; ++n) dropped.push_back(n);
    std::fprintf(out, text::kKeptNumbers, shown_name(names.sheet).c_str(),
                 earlier_chips, static_cast<int>(kept.size()));
    if (!fresh.empty())
      std::fprintf(out, text::kNewChips, number_list(fresh).c_str());
    if (!unused.empty())
      std::fprintf(out, text::kUnusedChips, number_list(unused).c_str());
    if (!dropped.empty())
      std::fprintf(out, text::kDroppedChips, number_list(dropped).c_str());
  }

  // The palette: the picture's entries, and at least every index a chip
  // of the sheet shows.
  int colours = picture.palette_entries;
  for (uint8_t index : sheet_chips) colours = std::max(colours, index + 1);
  uint8_t rgb[3 * 256];
  for (int i = 0; i < 256; ++i) {
    rgb[3 * i] = picture.colour_table[4 * i + 2];
    rgb[3 * i + 1] = picture.colour_table[4 * i + 1];
    rgb[3 * i + 2] = picture.colour_table[4 * i];
  }
  ChipSet set;
  set.chips = sheet_chips.data();
  set.count = chips;
  set.colours = rgb;
  set.colour_count = colours;
  MemorySink sheet_png;
  write_chip_sheet(set, &sheet_png);
  // What CHIPCUT reads from that sheet, and so writes.
  const Picture sheet = chip_sheet_picture(set);

  // The attributes: those set in Tiled's tileset; without one, those of
  // the editor map an earlier run wrote, for the chips that kept their
  // numbers.
  std::vector<int32_t> attributes(static_cast<size_t>(chips), 0);
  auto earlier_attributes = [&] {
    EditorMap map;
    host::InputFile file;
    if (!later || !file.open(chipcut.editor_map) || !read_editor_map(file, &map))
      return;
    for (int n = 0; n < chips && n < static_cast<int>(map.attributes.size());
         ++n)
      if (n < earlier_chips && !renewed[static_cast<size_t>(n)])
        attributes[static_cast<size_t>(n)] =
            map.attributes[static_cast<size_t>(n)];
  };
  // Tiled's files, when the names can be written in them.
  std::string sheet_utf8, name_utf8;
  const bool tiled =
      host::to_utf8(names.sheet.substr(chipcut.directory_prefix.size()),
                    &sheet_utf8) &&
      is_xml_text(sheet_utf8) && host::to_utf8(names.name, &name_utf8) &&
      is_xml_text(name_utf8);
  std::vector<Output> tiled_files;
  std::vector<std::string> kept;  // the user's, as they stand
  CellBytes cell_bytes;
  if (!tiled) {
    say(out, text::kNoTiledFiles, names.sheet);
    earlier_attributes();
    for (int n = 0; n < chips; ++n)
      cell_bytes.set_attribute(n, attributes[static_cast<size_t>(n)]);
  } else {
    const std::string tileset_source = name_utf8 + ".tsx";
    std::string tileset_text, map_text;
    const bool users_files =
        host::is_plain_file(names.tileset) || host::is_plain_file(names.tiled_map);
    if (host::is_plain_file(names.tileset)) {
      std::string old;
      host::OpenError why;
      if (!read_tiled_file(names.tileset, &old, &why))
        return cannot(out, text::kCannotOpen, names.tileset, why);
      SheetOfTileset of_sheet;
      of_sheet.image = sheet_utf8;
      of_sheet.width = sheet.width;
      of_sheet.height = sheet.height;
      of_sheet.tiles = chips;
      of_sheet.renewed = renewed;
      TilesetUpdate update = update_tileset(old, of_sheet);
      if (update.not_ours != NotOurs::kNone)
        return not_in_step(out, names.tileset, update.not_ours, true,
                           update.line, sheet_utf8);
      if (!update.lost.empty())
        std::fprintf(out, text::kLostProperties,
                     shown_name(names.tileset).c_str(),
                     number_list(update.lost).c_str());
      for (const DroppedTiles& dropped : update.dropped)
        say_dropped(out, names.tileset, dropped);
      std::copy(update.attributes.begin(), update.attributes.begin() + chips,
                attributes.begin());
      tileset_text = update.text;
      if (update.changed)
        tiled_files.push_back(
            {names.tileset, {}, std::move(update.text), true, OutputFile()});
      else
        kept.push_back(names.tileset);
    } else {
      earlier_attributes();
      tileset_text = sheet_tileset(name_utf8, sheet_utf8, sheet.width,
                                   sheet.height, chips, attributes.data());
      tiled_files.push_back({names.tileset, {}, tileset_text, false, OutputFile()});
    }
    if (host::is_plain_file(names.tiled_map)) {
      std::string old;
      host::OpenError why;
      if (!read_tiled_file(names.tiled_map, &old, &why))
        return cannot(out, text::kCannotOpen, names.tiled_map, why);
      MapUpdate update =
          update_tiled_map(old, tileset_source, width, height, cells);
      if (update.not_ours != NotOurs::kNone)
        return not_in_step(out, names.tiled_map, update.not_ours, false,
                           update.line,
                           update.not_ours == NotOurs::kLayerData
                               ? update.layer
                               : tileset_source);
      for (const ResizedLayer& layer : update.resized)
        std::fprintf(
            out, text::kLayerResized, shown_name(names.tiled_map).c_str(),
            shown(layer.name).c_str(), static_cast<long long>(layer.width),
            static_cast<long long>(layer.height), static_cast<int>(width),
            static_cast<int>(height));
      map_text = update.text;
      if (update.changed)
        tiled_files.push_back(
            {names.tiled_map, {}, std::move(update.text), true, OutputFile()});
      else
        kept.push_back(names.tiled_map);
    } else {
      map_text = chips_tiled_map(tileset_source, width, height, cells);
      tiled_files.push_back({names.tiled_map, {}, map_text, false, OutputFile()});
    }
    // The console map is what MAPBAKE makes of the map as it will stand,
    // which holds more than the picture once the user has added to it.
    for (int n = 0; n < chips; ++n)
      cell_bytes.set_attribute(n, attributes[static_cast<size_t>(n)]);
    if (users_files &&
        !bake_as_mapbake(out, names.tiled_map, map_text, tileset_source,
                         tileset_text, chips, &cells, &marked, &cell_bytes))
      return 1;
  }

  // The outputs, in the order they are listed.
  std::vector<Output> outputs;
  outputs.push_back(
      {names.sheet, std::move(sheet_png.bytes), {}, false, OutputFile()});
  uint8_t palette[kPaletteFileBytes];
  encode_palette(sheet.colour_table.data(), palette);
  outputs.push_back({chipcut.palette_file, bytes_of(palette, sizeof palette),
                     {}, false, OutputFile()});
  uint8_t count[2];
  encode_chip_count(chips, count);
  std::vector<uint8_t> characters = bytes_of(count, sizeof count);
  for (int k = 0; k < chips; ++k) {
    uint8_t chip[kChipBytes];
    encode_chip(sheet, k, chip);
    characters.insert(characters.end(), chip, chip + sizeof chip);
  }
  outputs.push_back(
      {chipcut.character_file, std::move(characters), {}, false, OutputFile()});
  const size_t first_preview = outputs.size();
  for (int k = 0; k < chips; ++k) {
    uint8_t preview[kPreviewBytes];
    encode_preview(sheet, k, preview);
    outputs.push_back({preview_path(chipcut.preview_directory, k),
                       bytes_of(preview, sizeof preview), {}, false,
                       OutputFile()});
  }
  outputs.push_back({chipcut.editor_map,
                     drawn_map(chipcut.preview_directory, chips,
                               attributes.data(), width, height, cells.data()),
                     {}, host::is_plain_file(chipcut.editor_map), OutputFile()});
  for (Output& file : tiled_files) outputs.push_back(std::move(file));
  MemorySink console;
  uint8_t header[4];
  encode_map_header(width, height, header);
  console.write(header, sizeof header);
  write_chip_cells(cells.data(), static_cast<int64_t>(width) * height,
                   cell_bytes, marked.empty() ? nullptr : marked.data(),
                   console);
  outputs.push_back(
      {names.console_map, std::move(console.bytes), {}, false, OutputFile()});

  // Every output written whole under its temporary name, then all of them
  // into place at once. The preview folder is made only now, so that a
  // refused picture leaves none.
  host::make_directory(chipcut.preview_directory);
  std::vector<OutputFile*> files;
  for (Output& output : outputs) {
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
    say(out, text::kCannotWrite, outputs[failed].name);
    std::fputc('\n', out);
    return 1;
  }

  std::fputs(text::kWritten, out);
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (i == first_preview)
      std::fprintf(out, text::kPreviews, shown_name(outputs[i].name).c_str(),
                   chips - 1);
    if (i < first_preview || i >= first_preview + static_cast<size_t>(chips))
      say(out, text::kName, outputs[i].name);
  }
  for (const std::string& name : kept) say(out, text::kKept, name);
  return 0;
}
