/*
 * Each target takes its input through the readers and their checks and returns 0 at the first
 * refusal. What passes goes on to the encoders and writers, whose output lands in local buffers or
 * in a sink that drops it. No result is compared with an expected one, so a fault shows only as a
 * crash, a hang or a sanitizer's report. Input without chips or colours of its own borrows the
 * fixed ones built below.
 */
#include "fuzz/targets.h"

#include <cstring>
#include <zlib.h>

#include <string>
#include <vector>

#include "formats/editor_map.h"
#include "host/output_file.h"
#include "host/reader.h"
#include "formats/tiled_map.h"
#include "mapconv/console_map.h"
#include "mapview/draw.h"
#include "formats/bitmap.h"
#include "formats/chip_sheet.h"
#include "tileset/character_file.h"
#include "tileset/palette.h"
#include "formats/png_sheet.h"
#include "formats/tiled_files.h"
#include "mapcut/chips.h"
#include "tileset/preview.h"

namespace {

// Reports success for every write, so no writer here takes its path for a failed one.
class NullSink final : public ByteSink {
 public:
  bool write(const uint8_t*, size_t) override { return true; }
};

// A palette of many colours, and a character file of five chips.
const uint8_t* fixed_palette() {
  static uint8_t palette[kPaletteFileBytes];
  // Each byte is cut to 8 bits: entry 3 gets 111 >> 1 = 55 and 273 - 256 = 17. The array is
  // static, so the pointer outlives the call, and a later call refills it with the same values.
  for (int i = 0; i < 256; ++i) {
    palette[2 * i] = static_cast<uint8_t>(i * 37 >> 1);
    palette[2 * i + 1] = static_cast<uint8_t>(i * 91);
  }
  return palette;
}

constexpr int kFixedChips = 5;

const uint8_t* fixed_cells() {
  static uint8_t cells[kFixedChips * kChipBytes];
  // 251 is prime, so the bytes run through all of 0 to 250 before one repeats: i = 35 gives 245, i
  // = 36 gives 1.
  for (size_t i = 0; i < sizeof cells; ++i)
    cells[i] = static_cast<uint8_t>(i * 7 % 251);
  return cells;
}

}  // namespace

int fuzz_bitmap(const uint8_t* data, size_t size) {
  MemorySource file(data, size);
  BitmapHeader header;
  // The short circuit keeps the check from looking at a header that was not filled in.
  if (read_bitmap_header(file, &header) != BitmapError::kNone ||
      check_bitmap_header(header) != BitmapError::kNone)
    return 0;
  Picture picture;
  if (read_picture(file, header, &picture) != BitmapError::kNone) return 0;
  uint8_t palette[kPaletteFileBytes];
  encode_palette(picture.colour_table.data(), palette);
  uint8_t count[2];
  encode_chip_count(picture.chips, count);
  for (int chip = 0; chip < picture.chips; ++chip) {
    uint8_t preview[kPreviewBytes];
    encode_preview(picture, chip, preview);
    uint8_t cells[kChipBytes];
    encode_chip(picture, chip, cells);
  }
  return 0;
}

int fuzz_editor_map(const uint8_t* data, size_t size) {
  MemorySource file(data, size);
  Reader in(file);
  int32_t width, height, chips;
  // The order of the operands matters: each number is tested only after its own read has
  // succeeded.
  if (read_le32(in, &width) != ReadResult::kOk ||
      read_le32(in, &height) != ReadResult::kOk || width < kMinMapSide ||
      width > kMaxMapSide || height < kMinMapSide || height > kMaxMapSide ||
      read_le32(in, &chips) != ReadResult::kOk || chips < 0 ||
      chips > kMaxChips)
    return 0;
  CellBytes cell_bytes;
  std::string name;
  for (int chip = 0; chip < chips; ++chip) {
    int32_t attribute;
    // Only the attribute is used, but both strings must be read to reach it and the next chip's
    // record.
    if (read_lp_string(in, &name) != ReadResult::kOk ||
        read_lp_string(in, nullptr) != ReadResult::kOk ||
        read_le32(in, &attribute) != ReadResult::kOk)
      return 0;
    cell_bytes.set_attribute(chip, attribute);
  }
  if (skip_auxiliary_records(in) != ReadResult::kOk) return 0;
  NullSink out;
  int64_t bad_cell;
  int32_t bad_value;
  write_cells(in, static_cast<int64_t>(width) * height, cell_bytes, nullptr,
              out, &bad_cell, &bad_value);
  return 0;
}

int fuzz_character_file(const uint8_t* data, size_t size) {
  int chips = 0;
  // The loop below reads kChipBytes per chip from data + 2 with no bounds check of its own, so it
  // relies on the count this check has accepted.
  if (size < 2 ||
      check_character_file(data, size, &chips) != CharacterFileError::kNone)
    return 0;
  if (chips == 0) return 0;
  uint8_t colours[3 * 256];
  palette_colours(fixed_palette(), colours);
  std::vector<uint8_t> pixels(kChipPixelCount * static_cast<size_t>(chips));
  for (int chip = 0; chip < chips; ++chip)
    decode_chip(data + 2 + kChipBytes * static_cast<size_t>(chip),
                pixels.data() + kChipPixelCount * static_cast<size_t>(chip));
  // The set is handed pointers to pixels and colours, so both must stay alive and unresized until
  // write_chip_sheet() returns.
  ChipSet set;
  set.chips = pixels.data();
  set.count = chips;
  set.colours = colours;
  set.colour_count = 256;
  NullSink out;
  write_chip_sheet(set, &out);
  return 0;
}

int fuzz_console_map(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int width, height;
  decode_map_header(data, &width, &height);
  // One byte a cell after a four-byte header, and nothing beyond: a 3 by 2 map must be exactly 10
  // bytes.
  if (width < 1 || width > kMaxViewMapSide || height < 1 ||
      height > kMaxViewMapSide ||
      size != 4 + static_cast<uint64_t>(width) * static_cast<uint64_t>(height))
    return 0;
  MemorySource file(data, size);
  // The cells are read twice, each time by a new reader that starts behind the header. This pass
  // fills in use, which both ChipArt objects need before drawing can begin.
  Reader scan(file, 4);
  MapUse use;
  if (!scan_map(scan, static_cast<int64_t>(width) * height, kFixedChips, &use))
    return 0;
  const ChipArt plain(fixed_palette(), fixed_cells(), kFixedChips, use.picture);
  const ChipArt marked_art(fixed_palette(), fixed_cells(), kFixedChips,
                           use.marked);
  NullSink out, out_marked;
  PngWriter picture, marked;
  const auto w = static_cast<uint32_t>(width * kCellPixels);
  const auto h = static_cast<uint32_t>(height * kCellPixels);
  if (!plain.begin(picture, &out, w, h) ||
      !marked_art.begin(marked, &out_marked, w, h))
    return 0;
  Reader cells(file, 4);
  // The pictures are finished only after a complete drawing; otherwise both writers are dropped as
  // they are.
  if (draw_map(cells, width, height, plain, marked_art, picture, marked) ==
      DrawResult::kOk) {
    picture.finish();
    marked.finish();
  }
  return 0;
}

namespace {

void cut_png_sheet(const uint8_t* data, size_t size) {
  MemorySource file(data, size);
  PngInfo info;
  if (read_png_info(file, &info) != PngError::kNone ||
      check_png_sheet(info) != BitmapError::kNone)
    return;
  Picture picture;
  PictureColours colours;
  if (read_png_sheet(file, info, &picture, &colours) != BitmapError::kNone)
    return;
  console_colours(colours.palette, kNamedPairs);
  uint8_t palette[kPaletteFileBytes];
  encode_palette(picture.colour_table.data(), palette);
  for (int chip = 0; chip < picture.chips; ++chip) {
    uint8_t preview[kPreviewBytes];
    encode_preview(picture, chip, preview);
    uint8_t cells[kChipBytes];
    encode_chip(picture, chip, cells);
  }
}

int fuzz_tiled(const uint8_t* data, size_t size, bool json) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // For "AB", a zero byte and "CD", zero is 2 and the texts are "AB" and "CD". Without a zero byte
  // the whole input is the map. The test for npos is needed because npos + 1 wraps to 0, which
  // would hand over the map as its own tileset.
  const size_t zero = input.find('\0');
  const std::string_view map_text = input.substr(0, zero);
  const std::string_view tileset_text =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  // Whatever name is asked for gets the same bytes. Success depends on the zero byte, not on the
  // length: input that ends in its only zero byte offers an empty file, input without one a
  // missing file.
  const TilesetFiles tilesets = [&](const std::string&, std::string* bytes) {
    bytes->assign(tileset_text);
    return zero != std::string_view::npos;
  };
  TiledMap map;
  TiledError error;
  if (!read_tiled_map(map_text, json, "m", tilesets, &map, &error)) return 0;
  CellBytes cell_bytes;
  for (int chip = 0; chip < map.tiles; ++chip)
    cell_bytes.set_attribute(chip, map.attributes[static_cast<size_t>(chip)]);
  NullSink out;
  // data() of an empty vector need not be null, so a map without marks passes nullptr explicitly.
  write_chip_cells(map.cells.data(), static_cast<int64_t>(map.cells.size()),
                   cell_bytes, map.marked.empty() ? nullptr : map.marked.data(),
                   out);
  return 0;
}

}  // namespace

// Also with every chunk's CRC made right, so that a change to a chunk
// reaches the rules behind the CRC check.
int fuzz_png(const uint8_t* data, size_t size) {
  // The bytes go in unchanged first, so that the handling of wrong CRCs is run too.
  cut_png_sheet(data, size);
  std::vector<uint8_t> fixed(data, data + size);
  // Starts behind the 8-byte signature. Besides its data a chunk takes 12 bytes: length, type and
  // CRC, 4 each.
  for (size_t at = 8; at + 12 <= size;) {
    // Big-endian; the top byte is widened first because shifting it by 24 as an int could reach
    // the sign bit.
    const uint32_t length = static_cast<uint32_t>(fixed[at]) << 24 |
                            fixed[at + 1] << 16 | fixed[at + 2] << 8 |
                            fixed[at + 3];
    // The loop condition keeps this subtraction from wrapping. A chunk longer than the rest ends
    // the walk and stays as it was.
    if (length > size - at - 12) break;
    // A chunk's CRC covers its type and data but not its length field, hence at + 4 and length +
    // 4.
    const auto crc = static_cast<uint32_t>(
        crc32(0, fixed.data() + at + 4, static_cast<uInt>(length + 4)));
    for (int i = 0; i < 4; ++i)
      fixed[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    // A 13-byte IHDR at 8 leads to the next chunk at 8 + 12 + 13 = 33.
    at += 12 + size_t{length};
  }
  cut_png_sheet(fixed.data(), fixed.size());
  return 0;
}

int fuzz_tiled_xml(const uint8_t* data, size_t size) {
  return fuzz_tiled(data, size, false);
}

int fuzz_tiled_json(const uint8_t* data, size_t size) {
  return fuzz_tiled(data, size, true);
}

int fuzz_map_picture(const uint8_t* data, size_t size) {
  MemorySource file(data, size);
  Picture picture;
  std::unique_ptr<BandSource> bands;
  BitmapError error = BitmapError::kNone;
  if (has_png_signature(file)) {
    PngInfo info;
    if (read_png_layout(file, &info) != PngError::kNone ||
        check_png_map(info) != BitmapError::kNone)
      return 0;
    check_image_data_crcs(file, info);
    bands = read_png_bands(file, info, 1, &picture, &error);
  } else {
    BitmapHeader header;
    if (read_bitmap_header(file, &header) != BitmapError::kNone ||
        check_bitmap_map(header) != BitmapError::kNone)
      return 0;
    bands = read_bitmap_bands(file, header, &picture, &error);
  }
  if (!bands) return 0;
  ChipFinder finder(picture.tiles_x, picture.tiles_y);
  Band band;
  while (bands->next(&band)) finder.add(band);
  // The loop ends whenever next() gives false, so error() must tell a finished picture from one
  // that broke off.
  if (bands->error() != BitmapError::kNone) return 0;
  if (finder.distinct() > kMaxChips) {
    finder.closest_pairs(5);
    return 0;
  }
  std::vector<uint8_t> chips, cells;
  finder.in_reading_order(&chips, &cells);
  if (const PictureColours* colours = picture_colours(*bands)) {
    // Changes the chips in place, so number_chips() below compares final palette indexes, not the
    // picture's own.
    for (uint8_t& index : chips) index = colours->palette.final_index[index];
    // As a later run over the same palette backwards.
    uint8_t earlier_rgb[3 * kMaxColours];
    const ColourPalette& first = colours->palette;
    // With 3 entries the earlier palette holds entries 2, 1, 0. The count must not exceed
    // kMaxColours, the room in earlier_rgb.
    for (int k = 0; k < first.entries; ++k)
      std::memcpy(&earlier_rgb[3 * k], &first.rgb[3 * (first.entries - 1 - k)], 3);
    ColourPalette kept;
    keep_palette(first, earlier_rgb, first.entries, false, nullptr, &kept);
    console_colours(first, kNamedPairs);
  }
  // As a later run over an earlier sheet of its first chips, backwards.
  std::vector<uint8_t> earlier(chips.rbegin(), chips.rend());
  // The reversal goes byte by byte over the whole vector, so each chip's own bytes are back to
  // front as well.
  number_chips(chips, earlier);
  return 0;
}

int fuzz_tiled_update(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  SheetOfTileset sheet;
  sheet.image = "f.png";
  sheet.width = 48;
  sheet.height = 32;
  sheet.tiles = 6;
  sheet.renewed = {false, true, false, false, true, false};
  update_tileset(input.substr(0, zero), sheet);
  if (zero == std::string_view::npos) return 0;
  // One number for each cell of the 12 by 10 map, cycling through 0 to 5, the sheet's 6 tiles.
  std::vector<uint8_t> chips(12 * 10);
  for (size_t i = 0; i < chips.size(); ++i) chips[i] = static_cast<uint8_t>(i % 6);
  update_tiled_map(input.substr(zero + 1), "f.tsx", 12, 10, chips);
  return 0;
}
