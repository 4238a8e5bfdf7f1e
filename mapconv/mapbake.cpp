#include "mapconv/mapbake.h"

#include <cstdint>
#include <string_view>

#include "formats/byte_order.h"
#include "formats/editor_map.h"
#include "formats/name_rules.h"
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

// What a message about a Tiled file prints after its format: the file's
// name and the values of the error it names.
enum class Shows {
  kNothing,             // no file named
  kFile,
  kFileLine,
  kFileValue,
  kFileDetail,
  kFileValues,          // value x value2
  kFileLayer,
  kFileLayerDetail,
  kFileLayerValues,     // value of value2
  kFileLayerPlace,      // x, y
  kFileLayerPlaceValue, // x, y, value
  kFileValueDetail,     // tile value; detail
};

struct TiledMessage {
  TiledProblem problem;
  const Text* text;
  Shows shows;
};

const TiledMessage kTiledMessages[] = {
    {TiledProblem::kXml, &text::kTiledXml, Shows::kFileLine},
    {TiledProblem::kXmlTooDeep, &text::kTiledXmlTooDeep, Shows::kFileLine},
    {TiledProblem::kDoctype, &text::kTiledDoctype, Shows::kFile},
    {TiledProblem::kJson, &text::kTiledJson, Shows::kFileLine},
    {TiledProblem::kJsonTooDeep, &text::kTiledJsonTooDeep, Shows::kFileValue},
    {TiledProblem::kJsonNotObject, &text::kTiledJsonNotObject, Shows::kFile},
    {TiledProblem::kNotMap, &text::kTiledNotMap, Shows::kFile},
    {TiledProblem::kNotTileset, &text::kTiledNotTileset, Shows::kFile},
    {TiledProblem::kField, &text::kTiledField, Shows::kFileDetail},
    {TiledProblem::kInfinite, &text::kTiledInfinite, Shows::kFile},
    {TiledProblem::kOrientation, &text::kTiledOrientation, Shows::kFileDetail},
    {TiledProblem::kMapTileSize, &text::kTiledMapTileSize, Shows::kFileValues},
    {TiledProblem::kMapSize, &text::kBadSize, Shows::kNothing},
    {TiledProblem::kNoTileset, &text::kTiledNoTileset, Shows::kFile},
    {TiledProblem::kTilesets, &text::kTiledTilesets, Shows::kFile},
    {TiledProblem::kTilesetMissing, &text::kTiledTilesetMissing,
     Shows::kFileDetail},
    {TiledProblem::kImageCollection, &text::kTiledImageCollection,
     Shows::kFile},
    {TiledProblem::kTilesetTileSize, &text::kTiledTilesetTileSize,
     Shows::kFileValues},
    {TiledProblem::kMarginSpacing, &text::kTiledMarginSpacing, Shows::kFile},
    {TiledProblem::kNoTileLayer, &text::kTiledNoTileLayer, Shows::kFile},
    {TiledProblem::kTileLayers, &text::kTiledTileLayers, Shows::kFileLayer},
    {TiledProblem::kAttributeLayers, &text::kTiledAttributeLayers,
     Shows::kFileLayer},
    {TiledProblem::kLayerSize, &text::kTiledLayerSize, Shows::kFileLayer},
    {TiledProblem::kEncoding, &text::kTiledEncoding, Shows::kFileLayerDetail},
    {TiledProblem::kCompression, &text::kTiledCompression,
     Shows::kFileLayerDetail},
    {TiledProblem::kZstd, &text::kTiledZstd, Shows::kFileLayer},
    {TiledProblem::kData, &text::kTiledData, Shows::kFileLayer},
    {TiledProblem::kCellCount, &text::kTiledCellCount, Shows::kFileLayerValues},
    {TiledProblem::kFlipped, &text::kTiledFlipped, Shows::kFileLayerPlace},
    {TiledProblem::kGidOutside, &text::kTiledGidOutside,
     Shows::kFileLayerPlaceValue},
    {TiledProblem::kAttributeType, &text::kTiledAttributeType,
     Shows::kFileValueDetail},
    {TiledProblem::kAttributeValue, &text::kTiledAttributeValue,
     Shows::kFileValueDetail},
};

void say_tiled_error(std::FILE* out, const TiledError& e) {
  // Too many tiles is said as for an editor map.
  if (e.problem == TiledProblem::kTooManyTiles) {
    std::fputs(text::kTooManyChips, out);
    std::fputs(text::kLineEnd, out);
    return;
  }
  const TiledMessage* message = nullptr;
  for (const TiledMessage& m : kTiledMessages)
    if (m.problem == e.problem) message = &m;
  if (!message) return;
  const std::string file = shown(e.file), layer_name = shown(e.layer),
                    detail_text = shown(e.detail);
  const char* f = file.c_str();
  const char* layer = layer_name.c_str();
  const char* detail = detail_text.c_str();
  const char* t = *message->text;
  switch (message->shows) {
    case Shows::kNothing: std::fputs(t, out); break;
    case Shows::kFile: std::fprintf(out, t, f); break;
    case Shows::kFileLine: std::fprintf(out, t, f, e.line); break;
    case Shows::kFileValue: std::fprintf(out, t, f, e.value); break;
    case Shows::kFileDetail: std::fprintf(out, t, f, detail); break;
    case Shows::kFileValues: std::fprintf(out, t, f, e.value, e.value2); break;
    case Shows::kFileLayer: std::fprintf(out, t, f, layer); break;
    case Shows::kFileLayerDetail: std::fprintf(out, t, f, layer, detail); break;
    case Shows::kFileLayerValues:
      std::fprintf(out, t, f, layer, e.value, e.value2);
      break;
    case Shows::kFileLayerPlace:
      std::fprintf(out, t, f, layer, e.x, e.y);
      break;
    case Shows::kFileLayerPlaceValue:
      std::fprintf(out, t, f, layer, e.x, e.y, e.value);
      break;
    case Shows::kFileValueDetail:
      std::fprintf(out, t, f, e.value, detail);
      break;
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

namespace {

// Opens the map and names it; 0, or the exit status after saying why not.
int open_map(const std::string& path, std::FILE* out, host::InputFile* input) {
  if (!input->open(path)) {
    std::fprintf(out, text::kCannotOpen, shown_name(path).c_str(),
                 reason_text(input->error()));
    return 1;
  }
  say(out, text::kSource, path);
  return 0;
}

// A console map that would replace the tile set's palette file or
// character file is refused before anything is written.
int check_console_map_name(const std::string& input_path,
                           const std::string& output_path, std::FILE* out) {
  if (!replaces_tile_set_file(std::string_view(output_path)
                                  .substr(name_start(output_path,
                                                     host::kPathRules))))
    return 0;
  std::fprintf(out, text::kTileSetName, shown_name(input_path).c_str(),
               shown_name(output_path).c_str());
  return 1;
}

// An editor map's sides, the first eight bytes, said once they are read.
int read_editor_sides(Reader& in, const std::string& input_path,
                      std::FILE* out, int32_t* width, int32_t* height) {
  uint8_t size_block[8];
  if (!in.read(size_block, sizeof size_block))
    return bad_input(out, ReadResult::kEndsEarly, input_path);
  *width = load_le32_signed(size_block);
  *height = load_le32_signed(size_block + 4);
  if (!is_side(*width) || !is_side(*height)) {
    std::fputs(text::kBadSize, out);
    return 1;
  }
  std::fprintf(out, text::kSize, static_cast<long>(*width),
               static_cast<long>(*height));
  return 0;
}

// The editor map's chips, listed as they are read, each with the
// attribute its cells take; then the records after them, passed over.
int list_editor_chips(Reader& in, const std::string& input_path,
                      std::FILE* out, CellBytes* cell_bytes) {
  int32_t chips;
  ReadResult result = read_le32(in, &chips);
  if (result != ReadResult::kOk) return bad_input(out, result, input_path);
  if (chips < 0 || chips > kMaxChips) {
    std::fputs(text::kTooManyChips, out);
    std::fputs(text::kLineEnd, out);
    return 1;
  }
  std::fprintf(out, text::kChipCount, static_cast<int>(chips));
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
    if ((result = read_lp_string(in, nullptr)) != ReadResult::kOk ||  // picture
        (result = read_le32(in, &attribute)) != ReadResult::kOk)
      return bad_input(out, result, input_path);
    cell_bytes->set_attribute(chip, attribute);
  }
  if ((result = skip_auxiliary_records(in)) != ReadResult::kOk)
    return bad_input(out, result, input_path);
  return 0;
}

// The editor map's road: its sides, then (once the console map is
// created) its chips, then its cells, each checked as it is read.
int bake_editor_map(host::InputFile& input, const std::string& input_path,
                    const std::string& output_path, std::FILE* out) {
  Reader in(input);
  int32_t width = 0, height = 0;
  if (int status = read_editor_sides(in, input_path, out, &width, &height))
    return status;
  if (!lock_run(out, {output_path}, "\n")) return 1;
  OutputFile output;
  if (!output.create(output_path)) return cannot_create(out, output_path);
  CellBytes cell_bytes;
  if (int status = list_editor_chips(in, input_path, out, &cell_bytes))
    return status;
  write_header(width, height, output);
  int64_t bad_cell = 0;
  int32_t bad_value = 0;
  const CellsResult cells =
      write_cells(in, static_cast<int64_t>(width) * height, cell_bytes, nullptr,
                  output, &bad_cell, &bad_value);
  return finish_bake(cells, bad_cell, bad_value, output, output_path,
                     input_path, out);
}

}  // namespace

int run_mapbake(int argc, const char* const* argv, std::FILE* out) {
  std::fputs(text::kBanner, out);
  if (argc != 2) return print_usage(out, text::kUsage);
  if (argument_lost_in_code_page(out, argv[1], "\n")) return 1;

  const std::string input_path = argv[1];
  host::InputFile input;
  if (int status = open_map(input_path, out, &input)) return status;
  const std::string output_path = console_map_name(input_path);
  if (output_path.empty()) {
    std::fputs(text::kBadExtension, out);
    return 1;
  }
  if (int status = check_console_map_name(input_path, output_path, out))
    return status;
  const MapKind kind = map_kind(input_path);
  if (kind == MapKind::kEditorMap)
    return bake_editor_map(input, input_path, output_path, out);
  return bake_tiled_map(input, input_path, kind == MapKind::kTiledJson,
                        output_path, out);
}
