#include "tileset/chipcut.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "formats/editor_map.h"
#include "formats/name_rules.h"
#include "host/host.h"
#include "host/output_file.h"
#include "host/program.h"
#include "host/text.h"
#include "formats/tiled_files.h"
#include "formats/tiled_map.h"
#include "formats/xml.h"
#include "formats/bitmap.h"
#include "tileset/character_file.h"
#include "tileset/names.h"
#include "tileset/palette.h"
#include "formats/png_sheet.h"
#include "tileset/preview.h"
#include "tileset/texts.h"

namespace text = chipcut_text;

namespace {

const char* message_for(BitmapError error) {
  switch (error) {
    case BitmapError::kSides: return text::kBadSides;
    case BitmapError::kDepth: return text::kBadDepth;
    case BitmapError::kTooManyChips: return text::kTooManyChips;
    case BitmapError::kWidth: return text::kBadWidth;
    case BitmapError::kCompressed: return text::kCompressed;
    case BitmapError::kBroken: return text::kBroken;
    case BitmapError::kPngBroken: return text::kPngBroken;
    case BitmapError::kTooManyColours:  // said by read_png()
    case BitmapError::kHalfTransparent:
    case BitmapError::kMapSize:  // not a test of sheets
    case BitmapError::kNone: break;
  }
  return "";
}

// Reads the headers, prints the three lines about the picture, and reads
// the picture if it passes the tests. A file too short for its headers
// has no values to print.
BitmapError read_bitmap(ByteSource& input, std::FILE* out, Picture* picture) {
  BitmapHeader header;
  if (read_bitmap_header(input, &header) != BitmapError::kNone)
    return BitmapError::kBroken;
  std::fprintf(out, text::kFileSize, static_cast<long>(header.file_size));
  std::fprintf(out, text::kOffset, static_cast<long>(header.pixel_offset));
  std::fprintf(out, text::kDimensions, static_cast<long>(header.width),
               static_cast<long>(header.height),
               static_cast<int>(header.bits_per_pixel));
  const BitmapError error = check_bitmap_header(header);
  if (error != BitmapError::kNone) return error;
  return read_picture(input, header, picture);
}

// The same for a PNG sheet: its length, the offset of its image data, and
// its sides and bits per pixel. A file that breaks the format's rules has no
// trustworthy values to print.
BitmapError read_png(ByteSource& input, std::FILE* out, Picture* picture) {
  PngInfo info;
  if (read_png_info(input, &info) != PngError::kNone)
    return BitmapError::kPngBroken;
  std::fprintf(out, text::kPngFileSize,
               static_cast<long long>(info.file_size));
  std::fprintf(out, text::kPngOffset,
               static_cast<long long>(info.image_data_offset));
  std::fprintf(out, text::kDimensions, static_cast<long>(info.width),
               static_cast<long>(info.height), png_bits_per_pixel(info));
  BitmapError error = check_png_sheet(info);
  if (error != BitmapError::kNone) return error;
  PictureColours colours;
  error = read_png_sheet(input, info, picture, &colours);
  if (error == BitmapError::kNone && info.colour_type != kPngColourIndexed)
    print_console_colours(out, colours.palette, text::kConsoleChanged,
                          text::kConsoleMerged);
  if (error == BitmapError::kTooManyColours || error == BitmapError::kHalfTransparent)
    say_colour_refusal(out, colours.refusal, text::kTooManyColours,
                       text::kHalfTransparent);
  return error;
}

struct Output {
  std::string name;
  OutputFile file;
};

// The outputs of one run. Each is written whole under a temporary name;
// commit() moves them all into place once every one is complete, and
// destroying them before that removes them.
class Outputs {
 public:
  explicit Outputs(std::FILE* out) : out_(out) {}

  // Prints the name on a line of its own, then creates the file.
  Output* open(const std::string& name) {
    std::fprintf(out_, text::kName, shown_path(name).c_str());
    Output& output = files_.emplace_back();
    output.name = name;
    if (output.file.create(name)) return &output;
    files_.pop_back();
    return nullptr;
  }

  // Takes a file written and finished elsewhere, for commit().
  void keep(const std::string& name, OutputFile file) {
    files_.push_back({name, std::move(file)});
  }

  void write(Output* output, const uint8_t* data, size_t n) {
    output->file.write(data, n);  // a failure shows in finish()
  }

  // False, after saying so, when the file could not be written.
  bool finish(Output* output) {
    if (output->file.finish()) return true;
    cannot_write(output->name);
    return false;
  }

  // All the outputs go into place, or none does.
  bool commit() {
    std::vector<OutputFile*> files;
    for (Output& output : files_) files.push_back(&output.file);
    const size_t failed = commit_all(files);
    if (failed == files.size()) return true;
    cannot_write(files_[failed].name);
    return false;
  }

  void cannot_write(const std::string& name) {
    std::fprintf(out_, text::kCannotWrite, shown_path(name).c_str());
    std::fputs(text::kLineEnd, out_);
  }

 private:
  std::FILE* out_;
  std::deque<Output> files_;  // a deque keeps the pointers handed out valid
};

// The text of a name for Tiled's files, which are UTF-8 XML.
bool xml_name(const std::string& name, std::string* utf8) {
  return host::to_utf8(name, utf8) && is_xml_text(*utf8);
}

// The home listing ends CHIPCUT's messages without a line end; every
// other form ends the line.
int fail(std::FILE* out, const char* message) {
  std::fputs(message, out);
  std::fputs(text::kLineEnd, out);
  return 1;
}

// An output that could not be created, and why.
int cannot_open(std::FILE* out, const char* message, const std::string& path) {
  if (output_refused(out, text::kLineEnd)) return 1;
  const host::OpenError why = host::why_not_created(path);
  std::fprintf(out, message, shown_path(path).c_str(), reason_text(why));
  return fail(out, "");
}

// One of Tiled's files, for the run's group: a new one, or one that
// replaces the user's own. 0, or the exit status after saying why not.
int write_tiled_file(std::FILE* out, Outputs* outputs, const std::string& path,
                     const std::string& bytes, bool replaces) {
  OutputFile file;
  if (!file.create(path, replaces ? OutputFile::Kind::kUsersWork
                                  : OutputFile::Kind::kRemade))
    return cannot_open(out, text::kMapCannotOpen, path);
  file.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!file.finish()) {
    outputs->cannot_write(path);
    return 1;
  }
  outputs->keep(path, std::move(file));
  return 0;
}

// What becomes of a file of the map editor or of Tiled, said once the
// outputs are in place: written, or kept as the user has them.
struct EditorFile {
  std::string path;
  bool written;
};

// What one run gathers once the sheet is read: the editor map the user
// drew, and the group of outputs to be committed together.
struct SheetRun {
  SheetRun(std::FILE* out, const std::string& input_path,
           const OutputNames& names, Picture picture)
      : out(out),
        input_path(input_path),
        names(names),
        picture(std::move(picture)),
        outputs(out) {}

  std::FILE* out;
  const std::string& input_path;
  const OutputNames& names;
  Picture picture;
  bool had_map = false;  // an editor map was there before the run
  bool drawn_read = false;
  EditorMap drawn;
  Outputs outputs;
  std::vector<EditorFile> editor_files;
};

// Opens the picture; 0, or the exit status after saying why not.
int open_sheet(const std::string& path, std::FILE* out,
               host::InputFile* input) {
  if (input->open(path)) return 0;
  std::fprintf(out, text::kFileNotFound, shown_name(path).c_str(),
               reason_text(input->error()));
  return fail(out, "");
}

// A picture that a later MAPVIEW would write over, as its picture of the
// console map that this picture's starter map leads to, is refused
// before anything is made.
int check_name(const std::string& path, const OutputNames& names,
               std::FILE* out) {
  if (!is_map_view_picture(path.substr(names.directory_prefix.size())))
    return 0;
  const std::string& map = names.editor_map;  // "DIR\NAME.rme"
  std::fprintf(out, text::kMapViewPicture, shown_name(path).c_str(),
               shown_name(map.substr(0, map.size() - 3) + "d").c_str());
  return fail(out, "");
}

// True when the file would be accepted as a bitmap, whatever its type.
bool reads_as_bitmap(ByteSource& input) {
  BitmapHeader header;
  Picture picture;
  return read_bitmap_header(input, &header) == BitmapError::kNone &&
         check_bitmap_header(header) == BitmapError::kNone &&
         read_picture(input, header, &picture) == BitmapError::kNone;
}

// A PNG is told by its signature; every other file is read as a bitmap,
// whose type is never looked at. The home listing prints the header lines
// of any such file and its refusal, as it always has. Elsewhere a file
// with neither signature that would be refused as a bitmap is said to be
// no picture, in place of header lines made of bytes that mean nothing,
// and gets no preview directory.
int check_signature(const std::string& path, host::InputFile& input,
                    std::FILE* out, bool* png) {
  *png = has_png_signature(input);
  if (*png || has_bitmap_signature(input) || text_form().listing ||
      reads_as_bitmap(input))
    return 0;
  std::fprintf(out, text::kNotAPicture, shown_name(path).c_str());
  return fail(out, "");
}

// Makes the preview directory (on a second run over the same picture it
// exists already) and takes the run's lock: the editor map is looked for,
// and every output written, while no other run writes in these
// directories.
int prepare_directories(const OutputNames& names, std::FILE* out) {
  host::make_directory(names.preview_directory);
  if (!lock_run(out,
                {names.palette_file, preview_path(names.preview_directory, 0)},
                text::kLineEnd))
    return 1;
  return 0;
}

// The kind of sheet is in its first bytes, whatever its name says.
int read_sheet(host::InputFile& input, bool png, std::FILE* out,
               Picture* picture) {
  const BitmapError error =
      png ? read_png(input, out, picture) : read_bitmap(input, out, picture);
  if (error != BitmapError::kNone) return fail(out, message_for(error));
  return 0;
}

// The editor map the user has, read before this run writes a starter in
// its place where there is none.
int plan_editor_map(SheetRun& run) {
  const OutputNames& names = run.names;
  run.had_map = host::is_plain_file(names.editor_map);
  if (run.had_map) {
    host::InputFile file;
    run.drawn_read =
        file.open(names.editor_map) && read_editor_map(file, &run.drawn);
  }
  OutputFile map;
  switch (write_starter_map(names.editor_map, names.preview_directory,
                            run.picture.chips, &map)) {
    case StarterMap::kExists:
      run.editor_files.push_back({names.editor_map, false});
      return 0;
    case StarterMap::kWritten:
      run.outputs.keep(names.editor_map, std::move(map));
      run.editor_files.push_back({names.editor_map, true});
      return 0;
    case StarterMap::kCannotOpen:
      return cannot_open(run.out, text::kMapCannotOpen, names.editor_map);
    case StarterMap::kCannotWrite:
      run.outputs.cannot_write(names.editor_map);
      return 1;
  }
  return 1;
}

// A starter tileset for the sheet's chips, with the attributes the editor
// map gives them.
int plan_new_tileset(SheetRun& run, const std::string& tileset_path,
                     const std::string& name_utf8,
                     const std::string& sheet_utf8) {
  const Picture& picture = run.picture;
  std::vector<int32_t> attributes(static_cast<size_t>(picture.chips), 0);
  for (size_t k = 0; run.drawn_read && k < attributes.size() &&
                     k < run.drawn.attributes.size();
       ++k)
    attributes[k] = run.drawn.attributes[k];
  const std::string bytes =
      sheet_tileset(name_utf8, sheet_utf8, picture.width, picture.height,
                    picture.chips, attributes.data());
  if (int status =
          write_tiled_file(run.out, &run.outputs, tileset_path, bytes, false))
    return status;
  run.editor_files.push_back({tileset_path, true});
  return 0;
}

// The user's tileset follows its sheet, keeping what was set in it; one
// that is not as this program writes them is left alone.
int plan_users_tileset(SheetRun& run, const std::string& tileset_path,
                       const std::string& sheet_utf8) {
  const Picture& picture = run.picture;
  std::FILE* const out = run.out;
  SheetOfTileset sheet;
  sheet.image = sheet_utf8;
  sheet.width = picture.width;
  sheet.height = picture.height;
  sheet.tiles = picture.chips;
  std::string bytes;
  TilesetUpdate update;
  if (!read_tiled_file(tileset_path, &bytes) ||
      (update = update_tileset(bytes, sheet)).not_ours != NotOurs::kNone) {
    std::fprintf(out, text::kTilesetLeftAlone,
                 shown_name(tileset_path).c_str());
    run.editor_files.push_back({tileset_path, false});
    return 0;
  }
  if (!update.changed) {
    run.editor_files.push_back({tileset_path, false});
    return 0;
  }
  std::fprintf(out, text::kTilesetInStep, shown_name(tileset_path).c_str(),
               static_cast<long long>(picture.width),
               static_cast<long long>(picture.height), picture.chips);
  if (!update.lost.empty()) {
    std::string tiles;
    for (int tile : update.lost)
      tiles += (tiles.empty() ? "" : ", ") + std::to_string(tile);
    std::fprintf(out, text::kLostProperties, shown_name(tileset_path).c_str(),
                 tiles.c_str());
  }
  for (const DroppedTiles& dropped : update.dropped)
    say_dropped(out, tileset_path, dropped, text::kDroppedFrames,
                text::kDroppedWangTiles, text::kDroppedTerrainTile);
  if (int status = write_tiled_file(out, &run.outputs, tileset_path,
                                    update.text, true))
    return status;
  run.editor_files.push_back({tileset_path, true});
  return 0;
}

// Where there is no Tiled map yet: the editor map the user drew moves in,
// where it can be read, or else a starter map.
int plan_tiled_map(SheetRun& run, const std::string& map_path,
                   const std::string& name_utf8) {
  if (host::is_plain_file(map_path)) {
    run.editor_files.push_back({map_path, false});
    return 0;
  }
  std::FILE* const out = run.out;
  const std::string& editor_map = run.names.editor_map;
  std::string bytes;
  if (run.drawn_read) {
    const EditorMap& drawn = run.drawn;
    std::vector<uint32_t> gids(drawn.cells.size(), 0);
    long long empty = 0;
    for (size_t i = 0; i < gids.size(); ++i) {
      const int32_t chip = drawn.cells[i];
      if (chip >= 0 && chip < run.picture.chips)
        gids[i] = static_cast<uint32_t>(chip) + 1;
      else
        ++empty;
    }
    bytes =
        cells_tiled_map(name_utf8 + ".tsx", drawn.width, drawn.height, gids);
    if (empty > 0)
      std::fprintf(out, text::kRmeCells, shown_name(editor_map).c_str(), empty,
                   shown_name(map_path).c_str());
  } else {
    if (run.had_map)
      std::fprintf(out, text::kRmeUnreadable, shown_name(editor_map).c_str(),
                   shown_name(map_path).c_str());
    bytes = starter_tiled_map(name_utf8 + ".tsx", run.picture.chips);
  }
  if (int status = write_tiled_file(out, &run.outputs, map_path, bytes, false))
    return status;
  run.editor_files.push_back({map_path, true});
  return 0;
}

// Tiled's tileset and map beside the sheet. They name the sheet by its
// file name alone, since they lie beside it; names that UTF-8 XML cannot
// hold get none.
int plan_tiled_files(SheetRun& run) {
  const OutputNames& names = run.names;
  const std::string base_path =
      names.editor_map.substr(0, names.editor_map.size() - 3);  // "DIR\NAME."
  const std::string base_name = base_path.substr(
      names.directory_prefix.size(),
      base_path.size() - names.directory_prefix.size() - 1);
  std::string sheet_utf8, name_utf8;
  if (!xml_name(run.input_path.substr(names.directory_prefix.size()),
                &sheet_utf8) ||
      !xml_name(base_name, &name_utf8)) {
    std::fprintf(run.out, text::kNoTiledFiles,
                 shown_name(run.input_path).c_str());
    return 0;
  }
  const std::string tileset_path = base_path + "tsx";
  const int status =
      host::is_plain_file(tileset_path)
          ? plan_users_tileset(run, tileset_path, sheet_utf8)
          : plan_new_tileset(run, tileset_path, name_utf8, sheet_utf8);
  if (status != 0) return status;
  return plan_tiled_map(run, base_path + "tmx", name_utf8);
}

// The palette file, after a line for each of its colours.
int write_palette(SheetRun& run) {
  const std::string& path = run.names.palette_file;
  Output* palette = run.outputs.open(path);
  if (!palette) return cannot_open(run.out, text::kCannotOpen, path);
  for (int i = 0; i < 256; ++i) {
    const Colour5 c = colour5(run.picture.colour_table.data(), i);
    std::fprintf(run.out, text::kColour, c.red, c.green, c.blue);
  }
  uint8_t palette_bytes[kPaletteFileBytes];
  encode_palette(run.picture.colour_table.data(), palette_bytes);
  run.outputs.write(palette, palette_bytes, sizeof palette_bytes);
  return run.outputs.finish(palette) ? 0 : 1;
}

// The character file, which stays open while each chip's preview is
// written.
int write_chips(SheetRun& run) {
  const Picture& picture = run.picture;
  Outputs& outputs = run.outputs;
  const std::string& path = run.names.character_file;
  Output* characters = outputs.open(path);
  if (!characters) return cannot_open(run.out, text::kCannotOpen, path);
  uint8_t count[2];
  encode_chip_count(picture.chips, count);
  outputs.write(characters, count, sizeof count);
  for (int chip = 0; chip < picture.chips; ++chip) {
    const std::string preview_name =
        preview_path(run.names.preview_directory, chip);
    Output* preview = outputs.open(preview_name);
    if (!preview) return cannot_open(run.out, text::kCannotOpen, preview_name);
    uint8_t preview_bytes[kPreviewBytes];
    encode_preview(picture, chip, preview_bytes);
    outputs.write(preview, preview_bytes, sizeof preview_bytes);
    if (!outputs.finish(preview)) return 1;

    uint8_t chip_bytes[kChipBytes];
    encode_chip(picture, chip, chip_bytes);
    outputs.write(characters, chip_bytes, sizeof chip_bytes);
  }
  return outputs.finish(characters) ? 0 : 1;
}

// Every output goes into place, or none does; then the editor's files are
// named, written or kept.
int commit_outputs(SheetRun& run) {
  if (!run.outputs.commit()) return 1;
  for (const EditorFile& file : run.editor_files)
    std::fprintf(run.out, file.written ? text::kWroteFile : text::kKeptFile,
                 shown_name(file.path).c_str());
  return 0;
}

}  // namespace

int run_chipcut(int argc, const char* const* argv, std::FILE* out) {
  std::fputs(text::kBanner, out);
  if (argc != 2) return print_usage(out, text::kUsage);
  if (argument_lost_in_code_page(out, argv[1], text::kLineEnd)) return 1;

  const std::string input_path = argv[1];
  host::InputFile input;
  if (int status = open_sheet(input_path, out, &input)) return status;
  const OutputNames names = derive_names(input_path, host::kPathRules);
  if (int status = check_name(input_path, names, out)) return status;
  bool png = false;
  if (int status = check_signature(input_path, input, out, &png)) return status;
  if (int status = prepare_directories(names, out)) return status;
  Picture picture;
  if (int status = read_sheet(input, png, out, &picture)) return status;

  SheetRun run(out, input_path, names, std::move(picture));
  if (int status = plan_editor_map(run)) return status;
  if (int status = plan_tiled_files(run)) return status;
  if (int status = write_palette(run)) return status;
  if (int status = write_chips(run)) return status;
  return commit_outputs(run);
}
