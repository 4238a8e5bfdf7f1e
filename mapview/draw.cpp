#include "mapview/draw.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mapconv/console_map.h"
#include "tileset/character_file.h"
#include "tileset/palette.h"

namespace {

constexpr int kMissing = 64;  // the art of every chip number not in the file
constexpr int kChipPixels = kCellPixels * kCellPixels;

using Rgb = uint32_t;  // 0xRRGGBB

Rgb rgb(int r, int g, int b) { return static_cast<Rgb>(r << 16 | g << 8 | b); }

int eight_bits(int five) { return five << 3 | five >> 2; }

// Pixel (x, y) of a flagged cell whose chip shows c there. A luma of at
// least 128 has a channel of at least 128, which black is that far from;
// one below has a channel below 128, which white is more than that far
// from.
Rgb framed(Rgb c, int x, int y) {
  constexpr int kLast = kCellPixels - 1;
  if (x != 0 && x != kLast && y != 0 && y != kLast) return c;
  const int luma = 2 * static_cast<int>(c >> 16) +
                   5 * static_cast<int>(c >> 8 & 0xFF) +
                   static_cast<int>(c & 0xFF);
  return luma >= 8 * 128 ? rgb(0, 0, 0) : rgb(255, 255, 255);
}

// One pixel row of a row of cells: row `row` of each cell's chip, marked
// where the cell is flagged and mark is set. The copies have a size the
// compiler knows, so that each is a move or two, not a call.
template <size_t kPixelBytes>
void draw_cells(const uint8_t* cells, int count, const ChipArt& art, int row,
                bool mark, uint8_t* out) {
  constexpr size_t kRowBytes = kCellPixels * kPixelBytes;
  for (int i = 0; i < count; ++i) {
    const int chip = cell_chip(cells[i]);
    const bool flagged = cell_flag(cells[i]);
    std::memcpy(out, art.chip(chip, mark && flagged) + kRowBytes * row,
                kRowBytes);
    out += kRowBytes;
  }
}

// The pixel rows of a map picture, each drawn from its row of cells.
class MapRows final : public PngWriter::RowSource {
 public:
  MapRows(const std::vector<uint8_t>& cells, int width, const ChipArt& art,
          bool mark)
      : cells_(cells), width_(width), art_(art), mark_(mark) {}

  void draw(uint32_t y, uint8_t* row) const override {
    const uint8_t* cells =
        cells_.data() + static_cast<size_t>(y / kCellPixels) * width_;
    const int chip_row = static_cast<int>(y % kCellPixels);
    if (art_.pixel_bytes() == 1)
      draw_cells<1>(cells, width_, art_, chip_row, mark_, row);
    else
      draw_cells<3>(cells, width_, art_, chip_row, mark_, row);
  }

 private:
  const std::vector<uint8_t>& cells_;
  int width_;
  const ChipArt& art_;
  bool mark_;
};

}  // namespace

ChipArt::ChipArt(const uint8_t* palette_file, const uint8_t* cells, int chips,
                 const ArtUse& use)
    : chips_(std::clamp(chips, 0, kMaxChips)) {
  Rgb colours[256];
  for (int i = 0; i < 256; ++i) {
    const Colour5 c = decode_palette_entry(palette_file, i);
    colours[i] =
        rgb(eight_bits(c.red), eight_bits(c.green), eight_bits(c.blue));
  }
  // Every chip and the missing pattern, plain, then marked.
  std::vector<std::array<Rgb, kChipPixels>> art(2 * (kMissing + 1));
  for (int chip = 0; chip < chips_; ++chip) {
    uint8_t indexes[kChipPixels];
    decode_chip(cells + kChipBytes * chip, indexes);
    for (int i = 0; i < kChipPixels; ++i) art[chip][i] = colours[indexes[i]];
  }
  for (int y = 0; y < kCellPixels; ++y)
    for (int x = 0; x < kCellPixels; ++x)
      art[kMissing][kCellPixels * y + x] =
          (x / 4 + y / 4) % 2 == 0 ? rgb(255, 0, 255) : rgb(0, 0, 0);
  for (int chip = 0; chip <= kMissing; ++chip)
    for (int i = 0; i < kChipPixels; ++i)
      art[kMissing + 1 + chip][i] =
          framed(art[chip][i], i % kCellPixels, i / kCellPixels);

  // The colours the picture shows, each once.
  std::vector<Rgb> used;
  for (int number = 0; number < 128; ++number) {
    const int a = number < chips_ ? number : kMissing;
    if (use.plain[number])
      used.insert(used.end(), art[a].begin(), art[a].end());
    if (use.marked[number])
      used.insert(used.end(), art[kMissing + 1 + a].begin(),
                  art[kMissing + 1 + a].end());
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  pixel_bytes_ = used.size() <= 256 ? 1 : 3;
  if (pixel_bytes_ == 1) {
    for (Rgb c : used) {
      table_.push_back(static_cast<uint8_t>(c >> 16));
      table_.push_back(static_cast<uint8_t>(c >> 8));
      table_.push_back(static_cast<uint8_t>(c));
    }
    if (used.empty()) table_.assign(3, 0);  // a table has one colour at least
  }
  pixels_.reserve(art.size() * kChipPixels * pixel_bytes_);
  for (const auto& a : art) {
    for (Rgb c : a) {
      if (pixel_bytes_ == 1) {
        // Art the picture does not show is never drawn; any index will do.
        const auto at = std::lower_bound(used.begin(), used.end(), c);
        pixels_.push_back(static_cast<uint8_t>(
            at != used.end() && *at == c ? at - used.begin() : 0));
      } else {
        pixels_.push_back(static_cast<uint8_t>(c >> 16));
        pixels_.push_back(static_cast<uint8_t>(c >> 8));
        pixels_.push_back(static_cast<uint8_t>(c));
      }
    }
  }
}

const uint8_t* ChipArt::chip(int number, bool marked) const {
  const int art =
      (number < chips_ ? number : kMissing) + (marked ? kMissing + 1 : 0);
  return pixels_.data() + static_cast<size_t>(art) * kChipPixels * pixel_bytes_;
}

bool ChipArt::begin(PngWriter& png, ByteSink* out, uint32_t width,
                    uint32_t height) const {
  return png.begin(out, width, height, table_.data(), colours());
}

bool scan_map(Reader& cells, int64_t count, int chips, MapUse* use) {
  // How often each cell byte occurs, then what the bytes show: a count
  // to a cell is a fraction of the cost of three flags.
  int64_t seen[256] = {};
  uint8_t block[4096];
  for (int64_t done = 0; done < count;) {
    const auto n = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(sizeof block), count - done));
    if (!cells.read(block, n)) return false;
    for (size_t i = 0; i < n; ++i) ++seen[block[i]];
    done += static_cast<int64_t>(n);
  }
  for (int cell = 0; cell < 256; ++cell) {
    if (seen[cell] == 0) continue;
    const auto byte = static_cast<uint8_t>(cell);
    const int chip = cell_chip(byte);
    use->picture.plain[chip] = true;
    (cell_flag(byte) ? use->marked.marked : use->marked.plain)[chip] = true;
    if (chip >= chips) use->missing += seen[cell];
  }
  return true;
}

DrawResult draw_map(Reader& cells, int width, int height, const ChipArt& plain,
                    const ChipArt& marked_art, PngWriter& picture,
                    PngWriter& marked) {
  // The cells, a megabyte at most, are read whole: the writer draws the
  // bands of a picture on several threads at once.
  std::vector<uint8_t> map(static_cast<size_t>(width) *
                           static_cast<size_t>(height));
  if (!cells.read(map.data(), map.size())) return DrawResult::kEndsEarly;
  if (!picture.write_rows(MapRows(map, width, plain, false)) ||
      !marked.write_rows(MapRows(map, width, marked_art, true)))
    return DrawResult::kCannotWrite;
  return DrawResult::kOk;
}

void palette_colours(const uint8_t* palette_file, uint8_t* colours) {
  for (int i = 0; i < 256; ++i) {
    const Colour5 c = decode_palette_entry(palette_file, i);
    colours[3 * i] = static_cast<uint8_t>(eight_bits(c.red));
    colours[3 * i + 1] = static_cast<uint8_t>(eight_bits(c.green));
    colours[3 * i + 2] = static_cast<uint8_t>(eight_bits(c.blue));
  }
}

bool draw_missing_chip(const ChipArt& art, PngWriter& picture) {
  const size_t row_bytes = kCellPixels * art.pixel_bytes();
  for (int row = 0; row < kCellPixels; ++row) {
    std::memcpy(picture.row(), art.chip(kMissing) + row_bytes * row, row_bytes);
    if (!picture.write_row()) return false;
  }
  return true;
}
