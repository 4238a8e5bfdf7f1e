/*
 * Decodes a whole PNG held in memory and returns an empty string, or a sentence on what is wrong.
 * One pass over the chunks checks their CRCs and gathers the header, the palette and the joined
 * IDAT bytes; after IEND the data is inflated in one call and the filters are undone row by row.
 * The image is reset once the signature matches and filled as decoding goes on, so after a later
 * error it can hold part of a picture.
 */
#include "tests/png_decode.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Picks the neighbour nearest to a + b - c; ties go to a, then b. With a = 10, b = 20, c = 12, p
// is 18 and the distances are 8, 2 and 6, so b is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

std::string decode_png(const Bytes& file, Image* image) {
  static const uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                        0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
    return "no PNG signature";
  *image = Image{};
  int colour_type = -1;
  std::vector<uint32_t> palette;
  Bytes compressed;
  bool ended = false;
  size_t at = 8;
  for (int index = 0; !ended; ++index) {
    // The 12 bytes are the length, type and CRC fields. The check on length below keeps `at`
    // within the file, so this unsigned subtraction cannot wrap.
    if (file.size() - at < 12) return "a chunk runs past the end";
    const uint32_t length = be32(&file[at]);
    if (length > file.size() - at - 12) return "a chunk runs past the end";
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const uint8_t* data = &file[at + 8];
    const uLong crc = crc32(crc32(0, Z_NULL, 0), &file[at + 4], length + 4);
    if (crc != be32(data + length)) return type + " has a wrong CRC";
    if (index == 0 && type != "IHDR") return "IHDR is not the first chunk";
    if (type == "IHDR") {
      if (length != 13) return "IHDR is not 13 bytes";
      image->width = be32(data);
      image->height = be32(data + 4);
      colour_type = data[9];
      if (image->width == 0 || image->height == 0) return "an empty picture";
      if (data[8] != 8 || (colour_type != 2 && colour_type != 3) ||
          data[10] != 0 || data[11] != 0 || data[12] != 0)
        return "not an 8-bit RGB or indexed picture";
      image->indexed = colour_type == 3;
    } else if (type == "PLTE") {
      if (length % 3 != 0 || length == 0 || length > 768)
        return "PLTE of a wrong length";
      for (uint32_t i = 0; i < length; i += 3)
        palette.push_back(static_cast<uint32_t>(data[i]) << 16 |
                          data[i + 1] << 8 | data[i + 2]);
    } else if (type == "IDAT") {
      compressed.insert(compressed.end(), data, data + length);
      ++image->idat_chunks;
    } else if (type == "IEND") {
      ended = true;
      // An IEND that carries data fails here too, since its CRC then ends later than at + 12.
      if (at + 12 != file.size()) return "bytes after IEND";
    }
    at += 12 + length;
  }
  if (image->indexed && palette.empty()) return "indexed without PLTE";

  const size_t pixel_bytes = image->indexed ? 1 : 3;
  const size_t stride = pixel_bytes * image->width;
  Bytes raw((stride + 1) * image->height);
  // Goes in as the room and comes back as the bytes written. A stream that is too short still
  // gives Z_OK, so the sizes are compared as well.
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()) !=
          Z_OK ||
      raw_size != raw.size())
    return "the pixel data does not inflate to the picture's size";

  Bytes previous(stride, 0), row(stride);
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* line = &raw[y * (stride + 1)];
    const uint8_t filter = line[0];
    if (filter > 4) return "unknown filter type";
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
      const int b = previous[i];
      const int c = i >= pixel_bytes ? previous[i - pixel_bytes] : 0;
      const int predictor = filter == 0   ? 0
                            : filter == 1 ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                                          : paeth(a, b, c);
      // The sum wraps modulo 256, as the filters require: 250 + 10 is stored as 4.
      row[i] = static_cast<uint8_t>(line[1 + i] + predictor);
    }
    for (uint32_t x = 0; x < image->width; ++x) {
      if (image->indexed) {
        if (row[x] >= palette.size()) return "an index beyond PLTE";
        image->pixels.push_back(palette[row[x]]);
      } else {
        image->pixels.push_back(static_cast<uint32_t>(row[3 * x]) << 16 |
                                row[3 * x + 1] << 8 | row[3 * x + 2]);
      }
    }
    previous = row;
  }
  return "";
}
