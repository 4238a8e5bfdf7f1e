#include "fuzz/targets.h"

#include <string>

#include "common/editor_map.h"
#include "common/output_file.h"
#include "common/reader.h"
#include "mapconv/console_map.h"
#include "tileset/bitmap.h"
#include "tileset/character_file.h"
#include "tileset/palette.h"
#include "tileset/preview.h"

namespace {

class NullSink final : public ByteSink {
 public:
  bool write(const uint8_t*, size_t) override { return true; }
};

}  // namespace

int fuzz_bitmap(const uint8_t* data, size_t size) {
  MemorySource file(data, size);
  BitmapHeader header;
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
  if (read_le32(in, &width) != ReadResult::kOk ||
      read_le32(in, &height) != ReadResult::kOk ||
      width < kMinMapSide || width > kMaxMapSide || height < kMinMapSide ||
      height > kMaxMapSide ||
      read_le32(in, &chips) != ReadResult::kOk || chips < 0 ||
      chips > kMaxChips)
    return 0;
  CellBytes cell_bytes;
  std::string name;
  for (int chip = 0; chip < chips; ++chip) {
    int32_t attribute;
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
  write_cells(in, static_cast<int64_t>(width) * height, cell_bytes, out,
              &bad_cell, &bad_value);
  return 0;
}
