/*
 * Turns a PngPlan into the bytes of a PNG in separate stages, so that a caller can step in between
 * them. png_rows packs and filters the pixels, zlib_compress makes the stream, idat_chunks cuts it
 * and png_chunks sets the chunks in file order. png_file adds lengths and CRCs last, so chunks
 * altered before that call still get matching ones. equivalent_bitmap takes its pixels from the
 * same png_index, for comparison. The plan's values are written as given, without checks.
 */
#include "tests/png_builder.h"

#include <zlib.h>

#include <cstdlib>

namespace {

void put_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

struct PassShape {
  uint32_t x0, y0, dx, dy;
};
constexpr PassShape kPlain[] = {{0, 0, 1, 1}};
// The passes in the order their rows are written; dx and dy are the steps between the columns and
// rows of one pass.
constexpr PassShape kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                {0, 1, 1, 2}};

int samples_per_pixel(int colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// a is the byte to the left, b the one above, c the one above left. They are ints so that a + b
// can pass 255.
int predict(int type, int a, int b, int c) {
  switch (type) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) / 2;
    case 4: {
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b),
                pc = std::abs(p - c);
      // Ties go to a, then to b. With a = 10, b = 20, c = 15, p is 15, the distances are 5, 5 and
      // 0, and c is returned.
      if (pa <= pb && pa <= pc) return a;
      return pb <= pc ? b : c;
    }
    default: return 0;
  }
}

}  // namespace

Bytes default_png_palette() {
  Bytes out;
  for (int i = 0; i < 256; ++i) {
    const Entry e = default_entry(i);
    out.insert(out.end(), {e.red, e.green, e.blue});
  }
  return out;
}

uint8_t png_index(const PngPlan& plan, int x, int y) {
  const uint8_t value = plan.pixel ? plan.pixel(x, y) : default_pixel(x, y);
  return plan.depth >= 8
             ? value
             : static_cast<uint8_t>(value & ((1 << plan.depth) - 1));
}

Bytes png_rows(const PngPlan& plan) {
  const bool adam7 = plan.interlaced;
  const PassShape* passes = adam7 ? kAdam7 : kPlain;
  const int samples = samples_per_pixel(plan.colour_type);
  const int bits = plan.depth * samples;
  // The byte to the left for the filters: a whole pixel, or one byte.
  const size_t left = bits >= 8 ? static_cast<size_t>(bits / 8) : 1;
  uint32_t random = plan.first_draw;
  Bytes out;
  for (int p = 0; p < (adam7 ? 7 : 1); ++p) {
    const PassShape& s = passes[p];
    // Rounded up, and 0 where the picture ends before the pass begins, as the unsigned subtraction
    // would wrap. Width 5 in the second pass: (5 - 4 + 7) / 8 = 1 column.
    const uint32_t w =
        plan.width > s.x0 ? (plan.width - s.x0 + s.dx - 1) / s.dx : 0;
    const uint32_t h =
        plan.height > s.y0 ? (plan.height - s.y0 + s.dy - 1) / s.dy : 0;
    // An empty pass leaves nothing in the stream, not even filter bytes.
    if (w == 0 || h == 0) continue;
    const size_t n = (static_cast<size_t>(w) * bits + 7) / 8;
    // Zeros again for each pass: its first row has no row above to predict from.
    Bytes above(n, 0);
    for (uint32_t r = 0; r < h; ++r) {
      // Must start at zero, because samples of less than 8 bits are ORed in.
      Bytes raw(n, 0);
      const int y = static_cast<int>(s.y0 + r * s.dy);
      for (uint32_t i = 0; i < w; ++i) {
        const int x = static_cast<int>(s.x0 + i * s.dx);
        const uint8_t v = png_index(plan, x, y);
        const std::array<uint16_t, 4> own =
            plan.samples ? plan.samples(x, y) : std::array<uint16_t, 4>{};
        for (int k = 0; k < samples; ++k) {
          const size_t bit =
              (static_cast<size_t>(i) * samples + k) * plan.depth;
          if (plan.samples) {
            const uint16_t sample = own[static_cast<size_t>(k)];
            if (plan.depth == 16) {
              raw[bit / 8] = static_cast<uint8_t>(sample >> 8);
              raw[bit / 8 + 1] = static_cast<uint8_t>(sample);
            } else {
              raw[bit / 8] |= static_cast<uint8_t>(
                  (sample & ((1 << plan.depth) - 1)) << (8 - plan.depth - bit % 8));
            }
          } else if (plan.depth == 16) {
            raw[bit / 8] = v;
            // The low byte is the complement, so the two halves differ: 0x12 becomes 0x12ED.
            raw[bit / 8 + 1] = static_cast<uint8_t>(~v);
          } else if (plan.depth == 8) {
            raw[bit / 8] = v;
          } else {
            // The leftmost sample takes the highest bits: at depth 2 the second one has bit = 2
            // and moves up by 8 - 2 - 2 = 4.
            raw[bit / 8] |=
                static_cast<uint8_t>(v << (8 - plan.depth - bit % 8));
          }
        }
      }
      // With first_draw 1 the first value is 1103527590; its upper half, 16838, gives filter type
      // 3.
      random = random * 1103515245 + 12345;
      const int type =
          plan.filter >= 0 ? plan.filter : static_cast<int>(random >> 16) % 5;
      out.push_back(static_cast<uint8_t>(type));
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= left ? raw[i - left] : 0;
        const int c = i >= left ? above[i - left] : 0;
        // Kept modulo 256: 3 less a prediction of 5 is stored as 254. The neighbours are
        // unfiltered bytes, which is why above takes raw and not the output.
        out.push_back(
            static_cast<uint8_t>(raw[i] - predict(type, a, above[i], c)));
      }
      above = raw;
    }
  }
  return out;
}

Bytes zlib_compress(const Bytes& data, int level) {
  // size goes in as the room for the worst case and comes back as the length used, to which out is
  // then cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()),
            level);
  out.resize(size);
  return out;
}

// interlace comes before compression and filter here, but is the last of the 13 bytes in the file.
Bytes png_ihdr(uint32_t width, uint32_t height, int depth, int colour_type,
               int interlace, int compression, int filter) {
  Bytes out;
  put_be32(out, width);
  put_be32(out, height);
  out.insert(out.end(),
             {static_cast<uint8_t>(depth), static_cast<uint8_t>(colour_type),
              static_cast<uint8_t>(compression), static_cast<uint8_t>(filter),
              static_cast<uint8_t>(interlace)});
  return out;
}

std::vector<PngChunk> idat_chunks(const Bytes& stream,
                                  const std::vector<size_t>& sizes) {
  std::vector<PngChunk> out;
  size_t at = 0;
  // Written as i + 1 so that an empty list does not wrap. The last size is not read: {100, 100,
  // 100} cuts 250 bytes into 100, 100 and 50, and 450 into 100, 100 and 250.
  for (size_t i = 0; i + 1 < sizes.size(); ++i) {
    // Once the stream is used up, the remaining sizes give empty chunks.
    const size_t n = std::min(sizes[i], stream.size() - at);
    out.push_back(
        {"IDAT", Bytes(stream.begin() + static_cast<ptrdiff_t>(at),
                       stream.begin() + static_cast<ptrdiff_t>(at + n))});
    at += n;
  }
  out.push_back({"IDAT", Bytes(stream.begin() + static_cast<ptrdiff_t>(at),
                               stream.end())});
  return out;
}

std::vector<PngChunk> png_chunks(const PngPlan& plan) {
  std::vector<PngChunk> out;
  out.push_back({"IHDR", png_ihdr(plan.width, plan.height, plan.depth,
                                  plan.colour_type, plan.interlaced ? 1 : 0)});
  if (plan.colour_type == 3 || plan.colour_type == 2 || plan.colour_type == 6)
    out.push_back(
        {"PLTE", plan.palette.empty() ? default_png_palette() : plan.palette});
  if (!plan.transparency.empty()) out.push_back({"tRNS", plan.transparency});
  for (PngChunk& c :
       idat_chunks(zlib_compress(png_rows(plan), plan.level), plan.idat_sizes))
    out.push_back(std::move(c));
  out.push_back({"IEND", {}});
  return out;
}

Bytes png_file(const std::vector<PngChunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const PngChunk& c : chunks) {
    put_be32(out, static_cast<uint32_t>(c.data.size()));
    // The CRC covers type and data but not the length, so the two are joined first.
    Bytes body(c.type.begin(), c.type.end());
    body.insert(body.end(), c.data.begin(), c.data.end());
    out.insert(out.end(), body.begin(), body.end());
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, body.data(), static_cast<uInt>(body.size())));
    if (c.bad_crc) crc ^= 1;
    put_be32(out, crc);
  }
  return out;
}

Bytes make_png(const PngPlan& plan) { return png_file(png_chunks(plan)); }

BitmapPlan equivalent_bitmap(const PngPlan& plan) {
  BitmapPlan out;
  out.width = static_cast<int32_t>(plan.width);
  out.height = static_cast<int32_t>(plan.height);
  const Bytes palette =
      plan.palette.empty() ? default_png_palette() : plan.palette;
  out.entry = [palette](int i) {
    // Tests the entry's last byte: a palette of 9 bytes has entry 2 (byte 8), while entry 3 would
    // need byte 11 and comes out black.
    if (3 * static_cast<size_t>(i) + 2 >= palette.size())
      return Entry{0, 0, 0, 0};
    return Entry{palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0};
  };
  out.pixel = [plan](int x, int y) { return png_index(plan, x, y); };
  return out;
}

uint64_t first_idat_data(const std::vector<PngChunk>& chunks) {
  // Starts after the signature. A chunk takes 12 bytes besides its data: length, type and CRC.
  // After an IHDR of 13 bytes and a PLTE of 768, the IDAT starts at 8 + 25 + 780 = 813 and its
  // data at 821.
  uint64_t at = 8;
  for (const PngChunk& c : chunks) {
    if (c.type == "IDAT") return at + 8;
    at += 12 + c.data.size();
  }
  return 0;
}
