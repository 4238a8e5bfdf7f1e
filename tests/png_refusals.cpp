/*
 * Builds a table of PNG files, most of them the good picture with one thing altered, next to the
 * errors expected for them. Changes to chunks are made on the list from png_chunks, before
 * png_file works out lengths and CRCs, so that the intended fault is not hidden behind a wrong
 * CRC. Changes to the image data go through with_stream, which hands over both the raw rows and
 * their zlib stream. Faults in a chunk's length or type letters are patched into the finished
 * bytes instead. The table ends with PNGs whose reader error is kNone and which the run turns down
 * for reasons of its own.
 */
#include "tests/png_refusals.h"

#include <functional>

namespace {

using Chunks = std::vector<PngChunk>;

// Gives chunks.size() when the type is absent. bad_crc tests for that; without and with_stream use
// the result unchecked and so need a type that is there.
size_t find(const Chunks& chunks, const std::string& type) {
  for (size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].type == type) return i;
  return chunks.size();
}

// png_file runs after the change, so altered data gets a fitting length and CRC, and a CRC is
// wrong only where the change sets bad_crc.
Bytes changed(const PngPlan& plan, const std::function<void(Chunks&)>& change) {
  Chunks chunks = png_chunks(plan);
  change(chunks);
  return png_file(chunks);
}

Bytes changed(const std::function<void(Chunks&)>& change) {
  return changed(good_png_plan(), change);
}

// The good picture, or the same pixels as opaque RGBA, with every filter
// type: a picture of colours is read row by row, an indexed one whole.
PngPlan good_plan(bool rgba) {
  PngPlan plan = good_png_plan();
  if (rgba) {
    plan.colour_type = 6;
    // The lambda keeps an indexed plan of its own to take the pixels from, as the plan returned
    // has become RGBA.
    plan.samples = [indexed = good_png_plan()](int x, int y) {
      // Red alone tells the indexes apart, so there are at most 256 colours. Index 0x0F gives red
      // 0x0F and green 0x55.
      const uint8_t k = png_index(indexed, x, y);
      return std::array<uint16_t, 4>{k, static_cast<uint16_t>(k ^ 0x5A), 7, 255};
    };
  }
  return plan;
}

using StreamChange = std::function<void(Bytes& rows, Bytes& stream)>;

// The good picture's rows made into a different stream.
Bytes with_stream(const StreamChange& change, bool rgba = false) {
  const PngPlan plan = good_plan(rgba);
  // Capturing by reference is fine here: changed calls the lambda before it returns.
  return changed(plan, [&](Chunks& c) {
    Bytes rows = png_rows(plan);
    Bytes stream = zlib_compress(rows);
    change(rows, stream);
    const size_t idat = find(c, "IDAT");
    // Replaces the whole image data, because good_plan has no idat_sizes and so a single IDAT.
    c[idat].data = stream;
  });
}

// No samples function is set, so the index fills every sample, alpha included. At 16 bits the low
// byte is the complement of the high one, so an alpha can be neither 0 nor 65535.
Bytes sound(int depth, int colour_type) {
  PngPlan plan = good_png_plan();
  plan.depth = depth;
  plan.colour_type = colour_type;
  return make_png(plan);
}

// The builder writes trns for any colour type and at any length, which lets the table pair a type
// with data that does not suit it.
Bytes with_transparency(int depth, int colour_type, const Bytes& trns) {
  PngPlan plan = good_png_plan();
  plan.depth = depth;
  plan.colour_type = colour_type;
  plan.transparency = trns;
  return make_png(plan);
}

// An RGB picture of 32 x 32 pixels holding n different colours.
Bytes colours_png(int n) {
  PngPlan plan = good_png_plan();
  plan.colour_type = 2;
  plan.samples = [n](int x, int y) {
    // All n colours appear only while n is at most the 1024 pixels. k is split over red and green
    // to go past 255: k = 256 gives red 0, green 1, and with n = 257 the next pixel starts again
    // at k = 0.
    const int k = (y * 32 + x) % n;
    return std::array<uint16_t, 4>{static_cast<uint16_t>(k & 0xFF),
                                   static_cast<uint16_t>(k >> 8), 7, 0};
  };
  return make_png(plan);
}

// Overwrites four bytes in place and leaves the CRC alone. That is enough for a length field,
// which the CRC does not cover.
void set_be32(Bytes& file, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    file[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// The chunks come out as IHDR, PLTE, IDAT, IEND, and the table below counts on those positions:
// c[0] is the header, c[1] the palette, c.end() - 1 the IEND. The filters are drawn from the
// default first_draw, so the file is the same at every call.
PngPlan good_png_plan() {
  PngPlan plan;
  plan.width = 32;
  plan.height = 32;
  plan.filter = -1;
  return plan;
}

std::vector<PngRefusal> png_refusals() {
  const PngError kNone = PngError::kNone;
  const BitmapError kBroken = BitmapError::kPngBroken;
  // Swaps the header alone; palette and rows stay those of 32 x 32 pixels at 8 bits. The rows at
  // the end of the table that use it for odd sizes therefore expect a refusal from the header,
  // before the image data is read. There 144 x 128 pixels make 9 x 8 = 72 chips of 16 x 16.
  auto header = [](Bytes data) {
    return changed([data](Chunks& c) { c[0].data = data; });
  };
  auto bad_crc = [](const char* type) {
    return changed([type](Chunks& c) {
      // A type the good picture lacks, such as tEXt, is first added after IHDR. The search is
      // repeated below because the insertion moves the later chunks.
      if (find(c, type) == c.size()) c.insert(c.begin() + 1, {type, {1, 2, 3}});
      c[find(c, type)].bad_crc = true;
    });
  };
  auto insert_before = [](const char* before, PngChunk chunk) {
    return changed([before, chunk](Chunks& c) {
      c.insert(c.begin() + static_cast<ptrdiff_t>(find(c, before)), chunk);
    });
  };
  const StreamChange wrong_adler = [](Bytes&, Bytes& stream) {
    // The stream ends with its Adler-32, so this spoils the checksum and leaves the deflate data
    // intact.
    stream.back() ^= 1;
  };
  const StreamChange one_short = [](Bytes& rows, Bytes& stream) {
    // Compressing again gives the shorter rows a correct checksum, so the missing byte is the one
    // fault.
    rows.pop_back();
    stream = zlib_compress(rows);
  };
  const StreamChange cut_off = [](Bytes&, Bytes& stream) {
    // Takes the 4 bytes of the Adler-32 and the last byte of the deflate data, so the final block
    // does not end.
    stream.resize(stream.size() - 5);
  };
  const StreamChange one_long = [](Bytes& rows, Bytes& stream) {
    // The extra byte is inside the compressed data and counted in its checksum, unlike the one
    // bytes_after adds behind a finished stream.
    rows.push_back(0);
    stream = zlib_compress(rows);
  };
  const StreamChange bytes_after = [](Bytes&, Bytes& stream) {
    stream.push_back(0);
  };
  const StreamChange filter_5 = [](Bytes& rows, Bytes& stream) {
    // An RGBA row is a filter byte and 32 * 4 sample bytes, 129 in all, so this is byte 903. It
    // does not fit the indexed picture, whose rows have 33 bytes.
    rows[(1 + 32 * 4) * 7] = 5;  // the filter byte of row 7
    stream = zlib_compress(rows);
  };
  auto without = [](const char* type) {
    return changed([type](Chunks& c) {
      c.erase(c.begin() + static_cast<ptrdiff_t>(find(c, type)));
    });
  };
  PngPlan split = good_png_plan();
  // Gives three IDAT chunks, at positions 2, 3 and 4 of the list.
  split.idat_sizes = {100, 100, 100};
  const Bytes good = make_png(good_png_plan());
  const uint64_t ihdr_length_at = 8;
  Bytes length_past_end = good;
  // The IDAT's length field is at 8 + 25 + 12 + 768 = 813: signature, whole IHDR, then PLTE with
  // its 256 entries. The rows are 1056 bytes before compression, so 65536 runs well past the end
  // of the file.
  set_be32(length_past_end, ihdr_length_at + 25 + 12 + 768,
           0x10000);  // the IDAT
  Bytes length_too_big = good;
  // One more than 2^31 - 1, the greatest length the format allows.
  set_be32(length_too_big, ihdr_length_at + 25 + 12 + 768, 0x80000000);
  Bytes not_a_letter = good;
  // Skips the 4 length bytes and the I. The CRC covers the type and is not made anew, so it no
  // longer matches either; the reason expected is still the type.
  not_a_letter[8 + 25 + 12 + 768 + 4 + 1] = '@';  // "I@AT"
  PngPlan palette_grey = good_png_plan();
  // The builder writes no PLTE for grey, so the table's entry inserts one itself.
  palette_grey.colour_type = 0;

  // The run's error is kBroken wherever the reader reports one, and a reason of its own where the
  // reader says kNone. The names are more than labels: png_sheet_test.cpp looks some of them up in
  // its list of files libspng accepts, so a renamed entry must be renamed there too.
  return {
      // The header.
      {"16-bit indexed", header(png_ihdr(32, 32, 16, 3)), PngError::kHeader,
       kBroken},
      {"indexed at 3 bits", header(png_ihdr(32, 32, 3, 3)), PngError::kHeader,
       kBroken},
      {"grey at 3 bits", header(png_ihdr(32, 32, 3, 0)), PngError::kHeader,
       kBroken},
      {"RGB at 4 bits", header(png_ihdr(32, 32, 4, 2)), PngError::kHeader,
       kBroken},
      {"colour type 5", header(png_ihdr(32, 32, 8, 5)), PngError::kHeader,
       kBroken},
      {"compression method 1", header(png_ihdr(32, 32, 8, 3, 0, 1)),
       PngError::kHeader, kBroken},
      {"filter method 1", header(png_ihdr(32, 32, 8, 3, 0, 0, 1)),
       PngError::kHeader, kBroken},
      {"interlace method 2", header(png_ihdr(32, 32, 8, 3, 2)),
       PngError::kHeader, kBroken},
      {"width 0", header(png_ihdr(0, 32, 8, 3)), PngError::kHeader, kBroken},
      {"height 0", header(png_ihdr(32, 0, 8, 3)), PngError::kHeader, kBroken},
      {"width 2^31", header(png_ihdr(0x80000000u, 16, 8, 3)), PngError::kHeader,
       kBroken},
      {"height 2^31", header(png_ihdr(16, 0x80000000u, 8, 3)),
       PngError::kHeader, kBroken},
      {"IHDR of 12 bytes", changed([](Chunks& c) { c[0].data.pop_back(); }),
       PngError::kHeader, kBroken},
      {"IHDR of 14 bytes", changed([](Chunks& c) { c[0].data.push_back(0); }),
       PngError::kHeader, kBroken},
      {"IHDR twice", changed([](Chunks& c) { c.insert(c.begin() + 1, c[0]); }),
       PngError::kHeader, kBroken},
      {"IHDR not first", changed([](Chunks& c) {
         // A well-formed tEXt, keyword, zero byte and text, so that its place before IHDR is all
         // that is wrong.
         c.insert(c.begin(), {"tEXt", {'a', 0, 'b'}});
       }),
       PngError::kHeader, kBroken},
      {"no IHDR", without("IHDR"), PngError::kHeader, kBroken},
      // CRCs, of critical and ancillary chunks alike.
      {"bad CRC in IHDR", bad_crc("IHDR"), PngError::kCrc, kBroken},
      {"bad CRC in PLTE", bad_crc("PLTE"), PngError::kCrc, kBroken},
      {"bad CRC in IDAT", bad_crc("IDAT"), PngError::kCrc, kBroken},
      {"bad CRC in IEND", bad_crc("IEND"), PngError::kCrc, kBroken},
      {"bad CRC in tEXt", bad_crc("tEXt"), PngError::kCrc, kBroken},
      // The palette.
      {"no PLTE", without("PLTE"), PngError::kPalette, kBroken},
      {"PLTE twice", changed([](Chunks& c) { c.insert(c.begin() + 1, c[1]); }),
       PngError::kPalette, kBroken},
      {"PLTE after IDAT", changed([](Chunks& c) {
         // Copied before the erase, which moves the later chunks down over c[1].
         const PngChunk plte = c[1];
         c.erase(c.begin() + 1);
         // Just before IEND, and so behind the IDAT.
         c.insert(c.end() - 1, plte);
       }),
       PngError::kPalette, kBroken},
      {"empty PLTE", changed([](Chunks& c) { c[1].data.clear(); }),
       PngError::kPalette, kBroken},
      {"PLTE of 257 entries",
       changed([](Chunks& c) { c[1].data.resize(771, 7); }), PngError::kPalette,
       kBroken},
      {"PLTE of 700 bytes", changed([](Chunks& c) { c[1].data.resize(700); }),
       PngError::kPalette, kBroken},
      {"PLTE in a grey picture",
       changed(palette_grey,
               [](Chunks& c) {
                 c.insert(c.begin() + 1, {"PLTE", default_png_palette()});
               }),
       PngError::kPalette, kBroken},
      // The image data and the chunk order.
      {"no IDAT", changed([](Chunks& c) {
         c.erase(c.begin() + static_cast<ptrdiff_t>(find(c, "IDAT")));
       }),
       PngError::kNoImageData, kBroken},
      {"IDAT chunks apart",
       changed(split,
               [](Chunks& c) {
                 // Position 4 is the third IDAT, so the tEXt lands between the second and the
                 // third.
                 c.insert(c.begin() + 4, {"tEXt", {'a', 0, 'b'}});
               }),
       PngError::kSplitImageData, kBroken},
      {"unknown critical chunk", insert_before("IDAT", {"CRIT", {1, 2}}),
       PngError::kUnknownCritical, kBroken},
      {"no IEND", without("IEND"), PngError::kEnd, kBroken},
      {"IEND with data", changed([](Chunks& c) { c.back().data = {0}; }),
       PngError::kEnd, kBroken},
      {"chunk length past the end", length_past_end, PngError::kChunkLength,
       kBroken},
      {"chunk length of 2^31", length_too_big, PngError::kChunkLength, kBroken},
      {"chunk type not letters", not_a_letter, PngError::kChunkType, kBroken},
      // The rows and the zlib stream.
      {"filter type 5", with_stream([](Bytes& rows, Bytes& stream) {
         // An indexed row is a filter byte and 32 indexes, so row 7, counted from 0, starts at
         // byte 231. Filter types end at 4.
         rows[33 * 7] = 5;
         stream = zlib_compress(rows);
       }),
       PngError::kFilter, kBroken},
      {"zlib header with a bad check",
       with_stream([](Bytes&, Bytes& stream) { stream[1] ^= 1; }),
       PngError::kCompression, kBroken},
      {"zlib header of another method", with_stream([](Bytes&, Bytes& stream) {
         stream[0] = 0x79;  // method 9, window 2^15, check made right
         // Keeps the upper three bits and sets the lower five so that the two bytes, read as one
         // number, divide by 31. With 0xDA, zlib's second byte at level 9: 0xC0 is kept, 0x79C0
         // leaves 13, 18 is added, and 0x79D2 = 31 * 1006. The method is then the only fault.
         stream[1] = static_cast<uint8_t>(
             (stream[1] & 0xE0) +
             (31 - ((0x79 * 256 + (stream[1] & 0xE0)) % 31)) % 31);
       }),
       PngError::kCompression, kBroken},
      {"preset dictionary", with_stream([](Bytes&, Bytes& stream) {
         stream[1] = 0x20;  // FDICT set
         // The same rule of 31. With a first byte of 0x78, 0x7820 is already 31 * 992, so nothing
         // is added.
         stream[1] = static_cast<uint8_t>(
             stream[1] + (31 - (stream[0] * 256 + stream[1]) % 31) % 31);
       }),
       PngError::kCompression, kBroken},
      {"wrong Adler-32", with_stream(wrong_adler), PngError::kCompression,
       kBroken},
      {"corrupt deflate block",
       with_stream([](Bytes&, Bytes& stream) { stream[2] = 0xFF; }),  // type 3
       PngError::kCompression, kBroken},
      {"stream one byte short of the picture", with_stream(one_short),
       PngError::kShortImageData, kBroken},
      {"stream cut off", with_stream(cut_off), PngError::kShortImageData,
       kBroken},
      {"stream one byte longer than the picture", with_stream(one_long),
       PngError::kLongImageData, kBroken},
      {"bytes after the stream", with_stream(bytes_after),
       PngError::kTrailingData, kBroken},
      // The same faults in the stream of a picture of colours.
      {"RGBA: wrong Adler-32", with_stream(wrong_adler, true),
       PngError::kCompression, kBroken},
      {"RGBA: stream one byte short of the picture",
       with_stream(one_short, true), PngError::kShortImageData, kBroken},
      {"RGBA: stream cut off", with_stream(cut_off, true),
       PngError::kShortImageData, kBroken},
      {"RGBA: stream one byte longer than the picture",
       with_stream(one_long, true), PngError::kLongImageData, kBroken},
      {"RGBA: bytes after the stream", with_stream(bytes_after, true),
       PngError::kTrailingData, kBroken},
      {"RGBA: filter type 5", with_stream(filter_5, true), PngError::kFilter,
       kBroken},
      {"bytes after the stream in another IDAT", changed([](Chunks& c) {
         // Goes between the good IDAT and IEND. The two IDATs are neighbours, so the order is
         // right, but the stream has already ended in the first.
         c.insert(c.end() - 1, {"IDAT", {0}});
       }),
       PngError::kTrailingData, kBroken},
      // tRNS, as the format allows it for grey and RGB alone.
      {"tRNS in a grey and alpha picture", with_transparency(8, 4, {0, 0}),
       PngError::kTransparency, kBroken},
      {"tRNS in an RGBA picture", with_transparency(8, 6, Bytes(6, 0)),
       PngError::kTransparency, kBroken},
      {"tRNS of 6 bytes in a grey picture", with_transparency(8, 0, Bytes(6, 0)),
       PngError::kTransparency, kBroken},
      {"tRNS of 2 bytes in an RGB picture", with_transparency(8, 2, {0, 0}),
       PngError::kTransparency, kBroken},
      // Sound PNGs of colours that cannot become indexed: alphas that are
      // neither 0 nor 255 (the builder's samples are all the index), and
      // 257 colours.
      {"grey and alpha, half transparent", sound(8, 4), kNone,
       BitmapError::kHalfTransparent},
      {"RGBA, half transparent", sound(8, 6), kNone,
       BitmapError::kHalfTransparent},
      {"RGBA at 16 bits, half transparent", sound(16, 6), kNone,
       BitmapError::kHalfTransparent},
      {"RGB of 257 colours", colours_png(257), kNone,
       BitmapError::kTooManyColours},
      {"width not a multiple of 16", header(png_ihdr(20, 32, 8, 3)), kNone,
       BitmapError::kSides},
      {"height not a multiple of 16", header(png_ihdr(32, 20, 8, 3)), kNone,
       BitmapError::kSides},
      {"72 chips", header(png_ihdr(144, 128, 8, 3)), kNone,
       BitmapError::kTooManyChips},
      {"2^31 - 16 pixels wide", header(png_ihdr(0x7FFFFFF0, 16, 8, 3)), kNone,
       BitmapError::kTooManyChips},
  };
}
