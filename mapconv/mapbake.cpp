/*
 * Bakes one map file into a console map beside it, printing the map's size and chip list on the
 * way. The input's extension picks the road: an editor map is read in sequence and its cells are
 * streamed, while a Tiled map is read and checked whole in memory first. Both roads lock the run
 * before creating the output, fill a CellBytes table from the chips' attributes, and write the
 * header before the cells. They meet in finish_bake, the one place that commits the output, so an
 * error return before it leaves the output uncommitted.
 */
#include "mapconv/mapbake.h"

#include <cstdint>
#include <string_view>

#include "formats/byte_order.h"
#include "formats/editor_map.h"
#include "formats/tiled_map.h"
#include "host/ascii.h"
#include "host/file_bytes.h"
#include "host/host.h"
#include "host/output_file.h"
#include "host/program.h"
#include "host/reader.h"
#include "host/texts.h"
#include "mapconv/console_map.h"
#include "mapconv/texts.h"

namespace text = mapbake_text;

// The Tiled road makes no is_side check of its own, so the limits on that side must stay equal to
// the console map's.
static_assert(kMinTiledSide == kMinMapSide && kMaxTiledSide == kMaxMapSide,
              "a Tiled map has the console map's sides");

namespace {

// Both ends are allowed: 10 and 1000 pass, 9 and 1001 do not. A side that passes fits the header's
// 16 bits, and a map has at most 1,000,000 cells.
bool is_side(int32_t side) {
  return side >= kMinMapSide && side <= kMaxMapSide;
}

// Prints a message whose one argument is a name.
void say(std::FILE* out, const char* message, const std::string& name) {
  // The message is itself the format, so it must hold exactly one %s and no other conversion.
  std::fprintf(out, message, shown_name(name).c_str());
}

// Says what is wrong with the input file; returns the exit status.
int bad_input(std::FILE* out, ReadResult result,
              const std::string& input_path) {
  // Every result but kInvalid is reported as an early end, so this is to be called only with a
  // failure.
  say(out, result == ReadResult::kInvalid ? text::kInvalid : text::kEndsEarly,
      input_path);
  return 1;
}

// The console map that cannot be created, and why.
int cannot_create(std::FILE* out, const std::string& output_path) {
  // Where output_refused answers true, nothing more is printed here; the system's reason is looked
  // up only for other failures.
  if (output_refused(out, "\n")) return 1;
  const host::OpenError why = host::why_not_created(output_path);
  std::fprintf(out, text::kCannotCreate, shown_name(output_path).c_str(),
               reason_text(why));
  return 1;
}

// The result of the write is not looked at here: a failure has to show in output.finish(), which
// finish_bake calls.
void write_header(int32_t width, int32_t height, OutputFile& output) {
  uint8_t header[4];
  encode_map_header(width, height, header);
  output.write(header, sizeof header);
}

// The end of both roads, once the console map writer has written the
// header and the cells (or met a cell it has no byte for).
int finish_bake(CellsResult cells, int64_t bad_cell, int32_t bad_value,
                OutputFile& output, const std::string& output_path,
                const std::string& input_path, std::FILE* out) {
  // kCannotWrite goes the same way as kOk and counts on finish() to fail after a failed write, so
  // that the message is printed in one place. kEndsEarly and kOutOfRange can come only from
  // write_cells, on the editor map's road.
  switch (cells) {
    case CellsResult::kOk:
    case CellsResult::kCannotWrite:  // said below
      break;
    case CellsResult::kEndsEarly:
      return bad_input(out, ReadResult::kEndsEarly, input_path);
    case CellsResult::kOutOfRange:
      std::fprintf(out, text::kCellOutOfRange, static_cast<long>(bad_cell),
                   static_cast<long>(bad_value));
      return 1;
  }
  // commit() runs only if finish() succeeded. The shared kCannotWrite text has no line end, hence
  // the fputc below.
  if (!output.finish() || !output.commit()) {
    say(out, common_text::kCannotWrite, output_path);
    std::fputc('\n', out);
    return 1;
  }
  say(out, text::kDone, output_path);
  return 0;
}

// The string is sized to the whole file before reading, so the caller limits the size first. An
// empty file succeeds without a read; a short read fails.
bool read_whole(host::InputFile& file, std::string* bytes) {
  bytes->resize(static_cast<size_t>(file.size()));
  return file.size() == 0 ||
         file.read_at(0, reinterpret_cast<uint8_t*>(&(*bytes)[0]),
                      bytes->size()) == bytes->size();
}

// "DIR\" of "DIR\NAME.tmx", by the host's rules.
std::string directory_part(const std::string& path) {
  // The separator stays, so a name can be appended directly. A bare "NAME.tmx" gives an empty
  // string, and the tileset is then looked for in the current directory.
  return path.substr(0, name_start(path, host::kPathRules));
}

// Either slash at the front counts on every host, and so does a colon in second place, so
// "C:tiles.tsx" is taken as it stands, without the map's directory. An empty path is not absolute.
bool is_absolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 2 && path[1] == ':');
}

// A text from a Tiled file (UTF-8), as the console shows the host's names.
std::string shown(const std::string& utf8) {
  // Text that does not convert is shown from its UTF-8 bytes, so the message still has a name in
  // it.
  std::string name;
  return shown_name(host::from_utf8(utf8, &name) ? name : utf8);
}

void say_tiled_error(std::FILE* out, const TiledError& e) {
  // These strings are kept in locals because the pointers below are used throughout the switch;
  // c_str() of a temporary would dangle.
  const std::string file = shown(e.file), layer_name = shown(e.layer),
                    detail_text = shown(e.detail);
  const char* f = file.c_str();
  const char* layer = layer_name.c_str();
  const char* detail = detail_text.c_str();
  // The texts are printf formats, so each case must pass arguments that match its text in number,
  // order and type. What value and value2 mean depends on the problem. With no default, a compiler
  // that checks enum switches can point out a problem that has no case.
  switch (e.problem) {
    case TiledProblem::kXml: std::fprintf(out, text::kTiledXml, f, e.line); break;
    case TiledProblem::kXmlTooDeep:
      std::fprintf(out, text::kTiledXmlTooDeep, f, e.line);
      break;
    case TiledProblem::kDoctype: std::fprintf(out, text::kTiledDoctype, f); break;
    case TiledProblem::kJson: std::fprintf(out, text::kTiledJson, f, e.line); break;
    case TiledProblem::kJsonTooDeep:
      std::fprintf(out, text::kTiledJsonTooDeep, f, e.value);
      break;
    case TiledProblem::kJsonNotObject:
      std::fprintf(out, text::kTiledJsonNotObject, f);
      break;
    case TiledProblem::kNotMap: std::fprintf(out, text::kTiledNotMap, f); break;
    case TiledProblem::kNotTileset:
      std::fprintf(out, text::kTiledNotTileset, f);
      break;
    case TiledProblem::kField:
      std::fprintf(out, text::kTiledField, f, detail);
      break;
    case TiledProblem::kInfinite: std::fprintf(out, text::kTiledInfinite, f); break;
    case TiledProblem::kOrientation:
      std::fprintf(out, text::kTiledOrientation, f, detail);
      break;
    case TiledProblem::kMapTileSize:
      std::fprintf(out, text::kTiledMapTileSize, f, e.value, e.value2);
      break;
    // The size and chip count messages are the ones the editor map's road prints for the same
    // faults; they take no file name.
    case TiledProblem::kMapSize: std::fputs(text::kBadSize, out); break;
    case TiledProblem::kNoTileset: std::fprintf(out, text::kTiledNoTileset, f); break;
    case TiledProblem::kTilesets: std::fprintf(out, text::kTiledTilesets, f); break;
    case TiledProblem::kTilesetMissing:
      std::fprintf(out, text::kTiledTilesetMissing, f, detail);
      break;
    case TiledProblem::kImageCollection:
      std::fprintf(out, text::kTiledImageCollection, f);
      break;
    case TiledProblem::kTilesetTileSize:
      std::fprintf(out, text::kTiledTilesetTileSize, f, e.value, e.value2);
      break;
    case TiledProblem::kMarginSpacing:
      std::fprintf(out, text::kTiledMarginSpacing, f);
      break;
    case TiledProblem::kTooManyTiles:
      std::fputs(text::kTooManyChips, out);
      std::fputs(text::kLineEnd, out);
      break;
    case TiledProblem::kNoTileLayer:
      std::fprintf(out, text::kTiledNoTileLayer, f);
      break;
    case TiledProblem::kTileLayers:
      std::fprintf(out, text::kTiledTileLayers, f, layer);
      break;
    case TiledProblem::kAttributeLayers:
      std::fprintf(out, text::kTiledAttributeLayers, f, layer);
      break;
    case TiledProblem::kLayerSize:
      std::fprintf(out, text::kTiledLayerSize, f, layer);
      break;
    case TiledProblem::kEncoding:
      std::fprintf(out, text::kTiledEncoding, f, layer, detail);
      break;
    case TiledProblem::kCompression:
      std::fprintf(out, text::kTiledCompression, f, layer, detail);
      break;
    case TiledProblem::kZstd: std::fprintf(out, text::kTiledZstd, f, layer); break;
    case TiledProblem::kData: std::fprintf(out, text::kTiledData, f, layer); break;
    case TiledProblem::kCellCount:
      std::fprintf(out, text::kTiledCellCount, f, layer, e.value, e.value2);
      break;
    case TiledProblem::kFlipped:
      std::fprintf(out, text::kTiledFlipped, f, layer, e.x, e.y);
      break;
    case TiledProblem::kGidOutside:
      std::fprintf(out, text::kTiledGidOutside, f, layer, e.x, e.y, e.value);
      break;
    case TiledProblem::kAttributeType:
      std::fprintf(out, text::kTiledAttributeType, f, e.value, detail);
      break;
    case TiledProblem::kAttributeValue:
      std::fprintf(out, text::kTiledAttributeValue, f, e.value, detail);
      break;
    case TiledProblem::kNone: break;
  }
}

// The Tiled road: the whole map and its tileset are read and checked
// first; then the run prints what the editor map's road prints, and its
// cells go through the same writer.
int bake_tiled_map(host::InputFile& input, const std::string& input_path,
                   bool json, const std::string& output_path, std::FILE* out) {
  // Checked before load, so that a huge file is not taken into memory.
  if (input.size() > kMaxTiledFileBytes) {
    say(out, text::kTiledTooLarge, input_path);
    return 1;
  }
  host::FileBytes map_bytes;
  if (!map_bytes.load(input))
    return bad_input(out, ReadResult::kEndsEarly, input_path);
  const std::string directory = directory_part(input_path);
  // Finds a tileset that the map names: for "maps/a.tmx" and source "t.tsx" it reads "maps/t.tsx".
  // The file type is tested before opening, since opening a FIFO could block, and the size before
  // the contents are read. Every failure gives the same false.
  const TilesetFiles tilesets = [&](const std::string& source,
                                    std::string* tileset) {
    std::string name;
    if (!host::from_utf8(source, &name)) return false;
    const std::string path = is_absolute(name) ? name : directory + name;
    host::InputFile file;
    return host::is_regular_file(path) && file.open(path) &&
           file.size() <= kMaxTiledFileBytes && read_whole(file, tileset);
  };
  // Names in a TiledError go through shown(), which expects UTF-8, so the map's own path is
  // converted too. If that fails the path is passed on unchanged.
  std::string map_file;
  if (!host::to_utf8(input_path, &map_file)) map_file = input_path;
  TiledMap map;
  TiledError error;
  // The size line for kTooManyTiles uses map.width and map.height, so the reader must have set
  // them by the time it reports that problem.
  if (!read_tiled_map(map_bytes.bytes(), json, map_file, tilesets, &map,
                      &error)) {
    // As for an editor map, a bad chip count follows the map size line.
    if (error.problem == TiledProblem::kTooManyTiles)
      std::fprintf(out, text::kSize, static_cast<long>(map.width),
                   static_cast<long>(map.height));
    say_tiled_error(out, error);
    return 1;
  }
  std::fprintf(out, text::kSize, static_cast<long>(map.width),
               static_cast<long>(map.height));
  // The lock comes after all checks of the map, so a bad map never waits for another run, and
  // before create, so the output is made only under the lock.
  if (!lock_run(out, {output_path}, "\n")) return 1;
  OutputFile output;
  if (!output.create(output_path)) return cannot_create(out, output_path);
  std::fprintf(out, text::kChipCount, map.tiles);
  CellBytes cell_bytes;
  // attributes must hold an entry for each tile, and tiles must not exceed kMaxChips, the size of
  // the table. The listed names are made from the chip number alone.
  for (int chip = 0; chip < map.tiles; ++chip) {
    std::fprintf(out, text::kChipNumber, chip);
    std::fputs(chip_name(chip).c_str(), out);
    std::fputc('\n', out);
    cell_bytes.set_attribute(chip, map.attributes[static_cast<size_t>(chip)]);
  }
  write_header(map.width, map.height, output);
  // An empty marked means no cell is marked; otherwise it needs one byte for each cell. The two
  // zeros passed to finish_bake stand in for the bad cell, which write_chip_cells never reports.
  const CellsResult cells = write_chip_cells(
      map.cells.data(), static_cast<int64_t>(map.cells.size()), cell_bytes,
      map.marked.empty() ? nullptr : map.marked.data(), output);
  return finish_bake(cells, 0, 0, output, output_path, input_path, out);
}

}  // namespace

namespace {

// map_kind and console_map_name search the same table, so a path has an output name exactly when
// it has a kind. No name here is the ending of another, so the order of the entries does not
// matter.
struct Extension {
  std::string_view name;
  MapKind kind;
};
// Tiled saves a JSON map as .tmj or as .json, byte for byte the same.
constexpr Extension kExtensions[] = {{".rme", MapKind::kEditorMap},
                                     {".tmx", MapKind::kTiledXml},
                                     {".tmj", MapKind::kTiledJson},
                                     {".json", MapKind::kTiledJson}};

}  // namespace

MapKind map_kind(std::string_view map_path) {
  for (const Extension& e : kExtensions)
    if (ends_with_ignoring_ascii_case(map_path, e.name)) return e.kind;
  return MapKind::kNone;
}

// "maps/TOWN.TMX" gives "maps/TOWN.d". TOWN.rme and TOWN.tmx in one directory therefore share one
// output.
std::string console_map_name(std::string_view map_path) {
  for (const Extension& e : kExtensions)
    if (ends_with_ignoring_ascii_case(map_path, e.name))
      return std::string(map_path.substr(0, map_path.size() - e.name.size())) +
             ".d";
  return "";
}

int run_mapbake(int argc, const char* const* argv, std::FILE* out) {
  std::fputs(text::kBanner, out);
  // argc counts the program's name too, so 2 means exactly one file.
  if (argc != 2) return print_usage(out, text::kUsage);

  const std::string input_path = argv[1];
  if (argument_lost_in_code_page(out, argv[1], "\n")) return 1;
  host::InputFile input;
  // The file is opened before its extension is judged, so a missing file with a wrong extension is
  // reported as one that cannot be opened.
  if (!input.open(input_path)) {
    std::fprintf(out, text::kCannotOpen, shown_name(input_path).c_str(),
                 reason_text(input.error()));
    return 1;
  }
  say(out, text::kSource, input_path);
  const std::string output_path = console_map_name(input_path);
  if (output_path.empty()) {
    std::fputs(text::kBadExtension, out);
    return 1;
  }
  // An empty output name has already ended the run, so whatever is not an editor map here is one
  // of the Tiled kinds.
  if (map_kind(input_path) != MapKind::kEditorMap)
    return bake_tiled_map(input, input_path,
                          map_kind(input_path) == MapKind::kTiledJson,
                          output_path, out);

  // From here the reads follow the file's layout: width and height, chip count, chip records,
  // auxiliary records, cells. The Reader only moves on, so none of these steps can be left out or
  // swapped.
  Reader in(input);
  uint8_t size_block[8];
  if (!in.read(size_block, sizeof size_block))
    return bad_input(out, ReadResult::kEndsEarly, input_path);
  const int32_t width = load_le32_signed(size_block);
  const int32_t height = load_le32_signed(size_block + 4);
  if (!is_side(width) || !is_side(height)) {
    std::fputs(text::kBadSize, out);
    return 1;
  }
  std::fprintf(out, text::kSize, static_cast<long>(width),
               static_cast<long>(height));

  // The output is created before the chip records are read, so each error below returns with an
  // output that was created but not committed.
  if (!lock_run(out, {output_path}, "\n")) return 1;
  OutputFile output;
  if (!output.create(output_path)) return cannot_create(out, output_path);

  int32_t chips;
  ReadResult result = read_le32(in, &chips);
  if (result != ReadResult::kOk) return bad_input(out, result, input_path);
  // This bound protects the index in set_attribute. 0 and kMaxChips itself are both allowed; with
  // 0 chips each cell value simply keeps its own number.
  if (chips < 0 || chips > kMaxChips) {
    std::fputs(text::kTooManyChips, out);
    std::fputs(text::kLineEnd, out);
    return 1;
  }
  std::fprintf(out, text::kChipCount, static_cast<int>(chips));

  CellBytes cell_bytes;
  std::string name;
  for (int chip = 0; chip < chips; ++chip) {
    int32_t attribute = 0;
    // The name is listed before anything after it is read, so that a file
    // that ends within a record shows how far it got.
    if ((result = read_lp_string(in, &name)) != ReadResult::kOk)
      return bad_input(out, result, input_path);
    std::fprintf(out, text::kChipNumber, chip);
    std::fputs(shown_shift_jis(name).c_str(), out);
    std::fputc('\n', out);
    // The picture's name is read only to get past it. The || stops at the first failure and leaves
    // that failure in result for the message.
    if ((result = read_lp_string(in, nullptr)) != ReadResult::kOk ||  // picture
        (result = read_le32(in, &attribute)) != ReadResult::kOk)
      return bad_input(out, result, input_path);
    cell_bytes.set_attribute(chip, attribute);
  }
  // These records lie between the chips and the cells; without this step their bytes would be read
  // as cell values.
  if ((result = skip_auxiliary_records(in)) != ReadResult::kOk)
    return bad_input(out, result, input_path);

  write_header(width, height, output);
  int64_t bad_cell = 0;
  int32_t bad_value = 0;
  // The editor map has no marks of its own, so bit 7 comes from the chips' attributes alone.
  const CellsResult cells =
      write_cells(in, static_cast<int64_t>(width) * height, cell_bytes, nullptr,
                  output, &bad_cell, &bad_value);
  return finish_bake(cells, bad_cell, bad_value, output, output_path,
                     input_path, out);
}
