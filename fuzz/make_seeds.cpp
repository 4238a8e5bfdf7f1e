// Writes the starting corpora of the fuzz targets: small files of every shape
// the readers know, made with the tests' own builders.
//
//   make_seeds DIR    writes DIR/TARGET/... for every target
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/builders.h"
#include "tests/png_builder.h"
#include "tests/png_refusals.h"

namespace {

bool save(const std::string& dir, const std::string& name, const Bytes& bytes) {
  std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Every RLE8 code: runs, literals (odd and even), a move, row ends, the
// end of the picture.
Bytes rle8_stream() {
  Bytes out = {4, 7, 0, 3, 1, 2, 3, 0, 0, 4, 5, 6, 7, 0, 2, 3, 1};
  out.insert(out.end(), {16, 9, 0, 0, 0, 16});
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(i));
  out.insert(out.end(), {0, 0, 200, 1, 0, 1});
  return out;
}

bool bitmaps(const std::string& dir) {
  BitmapPlan plain;
  BitmapPlan wide;
  wide.width = 64;
  wide.height = 32;
  BitmapPlan long_header;
  long_header.width = 32;
  long_header.header_size = 124;
  long_header.colours_used = 16;
  BitmapPlan top_down;
  top_down.height = 32;
  top_down.top_down = true;
  BitmapPlan rle;
  rle.width = 32;
  rle.compression = 1;
  rle.rle = rle8_stream();
  BitmapPlan empty;
  empty.width = 0;
  empty.height = 32;
  return save(dir, "plain.bmp", make_bitmap(plain)) &&
         save(dir, "wide.bmp", make_bitmap(wide)) &&
         save(dir, "long_header.bmp", make_bitmap(long_header)) &&
         save(dir, "top_down.bmp", make_bitmap(top_down)) &&
         save(dir, "rle8.bmp", make_bitmap(rle)) &&
         save(dir, "no_chips.bmp", make_bitmap(empty));
}

bool editor_maps(const std::string& dir) {
  MapPlan plain;
  MapPlan drawn;
  drawn.width = 12;
  drawn.height = 10;
  drawn.chips = {{"grass", "FIELD.BM_\\Bmp000.bmp", 0},
                 {"wall", "FIELD.BM_\\Bmp001.bmp", 1},
                 {"\x83\x5e\x83\x43\x83\x8b", "", -1}};
  for (int i = 0; i < 120; ++i) drawn.cells.push_back(i % 4 - 1);
  MapPlan with_aux = drawn;
  with_aux.aux_count = 2;
  with_aux.aux = {{1, 2, "a", "", "ccc", 3}, {-1, 0, "", "b", "", -1}};
  return save(dir, "plain.rme", make_map(plain)) &&
         save(dir, "drawn.rme", make_map(drawn)) &&
         save(dir, "with_aux.rme", make_map(with_aux));
}

Bytes character_file(int count, int stored) {
  Bytes out = {static_cast<uint8_t>(count), 0};
  for (int i = 0; i < 256 * stored; ++i)
    out.push_back(static_cast<uint8_t>(i * 13 % 256));
  return out;
}

Bytes console_map(int width, int height) {
  Bytes out = {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
               static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
  for (int i = 0; i < width * height; ++i)
    out.push_back(static_cast<uint8_t>(i % 7 | (i % 3 == 0) << 7));
  return out;
}

bool console_files(const std::string& dir) {
  return save(dir + "/character_file", "none.d", character_file(0, 0)) &&
         save(dir + "/character_file", "nine.d", character_file(9, 9)) &&
         save(dir + "/console_map", "small.d", console_map(10, 10)) &&
         save(dir + "/console_map", "narrow.d", console_map(1, 40));
}

// Indexed PNGs of every depth, interlaced or not, with every filter and
// split image data, and one of every colour type that is refused.
bool pngs(const std::string& dir) {
  int n = 0;
  for (int depth : {1, 2, 4, 8}) {
    for (bool interlaced : {false, true}) {
      PngPlan plan;
      plan.width = 32;
      plan.height = depth == 8 ? 32 : 16;
      plan.depth = depth;
      plan.interlaced = interlaced;
      plan.filter = -1;
      plan.seed = static_cast<uint32_t>(depth);
      plan.idat_sizes = {0, 40, 60};
      Bytes palette = default_png_palette();
      palette.resize(3u << depth);
      plan.palette = palette;
      if (!save(dir, "indexed" + std::to_string(n++) + ".png", make_png(plan)))
        return false;
    }
  }
  for (int type : {0, 2, 4, 6}) {
    PngPlan plan;
    plan.colour_type = type;
    if (!save(dir, "type" + std::to_string(type) + ".png", make_png(plan)))
      return false;
  }
  // Ancillary chunks around the image data.
  PngPlan plan;
  std::vector<PngChunk> chunks = png_chunks(plan);
  chunks.insert(chunks.begin() + 1, {"gAMA", {0, 0, 0xB1, 0x8F}});
  chunks.insert(chunks.end() - 1, {"tEXt", {'a', 0, 'b'}});
  if (!save(dir, "ancillary.png", png_file(chunks))) return false;
  // And each file that breaks one of the rules: one step from a good one.
  int k = 0;
  for (const PngRefusal& refusal : png_refusals())
    if (!save(dir, "refused" + std::to_string(k++) + ".png", refusal.file))
      return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const char* target :
       {"bitmap", "editor_map", "character_file", "console_map", "png"})
    ::mkdir((dir + "/" + target).c_str(), 0755);
  if (!bitmaps(dir + "/bitmap") || !editor_maps(dir + "/editor_map") ||
      !console_files(dir) || !pngs(dir + "/png")) {
    std::fprintf(stderr, "make_seeds: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
