/*
 * Decodes a PNG held in memory through libspng, either to one palette index per byte or to four
 * 8-bit samples per pixel. Both functions pass one error code down a fixed chain of calls, so the
 * first failure skips the later ones and its text is returned. The decoded size is checked against
 * 64 MiB before the pixel buffer is allocated. A failure inside libspng returns before the
 * caller's outputs are touched.
 */
#include "tests/spng_decode.h"

#include <spng.h>

#include <cstring>
#include <memory>

std::string spng_decode_indexed(const Bytes& file, IndexedPicture* picture) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0),
                                                     spng_ctx_free);
  int error = spng_set_png_buffer(ctx.get(), file.data(), file.size());
  spng_ihdr ihdr{};
  if (!error) error = spng_get_ihdr(ctx.get(), &ihdr);
  if (!error && ihdr.color_type != SPNG_COLOR_TYPE_INDEXED)
    return "not indexed";
  spng_plte plte{};
  if (!error) error = spng_get_plte(ctx.get(), &plte);
  size_t size = 0;
  // SPNG_FMT_PNG keeps the file's own bit depth, so indexes stay packed and are split up below.
  if (!error) error = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size);
  if (!error && size > (64u << 20)) return "larger than a test picture";
  Bytes packed(error ? 0 : size);
  if (!error)
    error = spng_decode_image(ctx.get(), packed.data(), size, SPNG_FMT_PNG, 0);
  if (error) return spng_strerror(error);

  picture->width = ihdr.width;
  picture->height = ihdr.height;
  picture->depth = ihdr.bit_depth;
  picture->palette.clear();
  for (uint32_t k = 0; k < plte.n_entries; ++k)
    picture->palette.insert(
        picture->palette.end(),
        {plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
  // Rows of packed indexes, the leftmost pixel in the high bits.
  const size_t stride = (size_t{ihdr.width} * ihdr.bit_depth + 7) / 8;
  // Width 5 at depth 4 takes (20 + 7) / 8 = 3 bytes a row; a match keeps the reads below inside
  // packed.
  if (stride * ihdr.height != size) return "unexpected image size";
  picture->indexes.resize(size_t{ihdr.width} * ihdr.height);
  const unsigned depth = ihdr.bit_depth;
  for (uint32_t y = 0; y < ihdr.height; ++y)
    for (uint32_t x = 0; x < ihdr.width; ++x) {
      // Indexed depths are 1, 2, 4 or 8, so no pixel straddles two bytes. Depth 2, x = 5: bit 10
      // lies in byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
      const size_t bit = size_t{x} * depth;
      picture->indexes[size_t{y} * ihdr.width + x] = static_cast<uint8_t>(
          (packed[y * stride + bit / 8] >> (8 - depth - bit % 8)) &
          ((1u << depth) - 1));
    }
  return "";
}

std::string spng_decode_rgba(const Bytes& file, uint32_t* width,
                             uint32_t* height, Bytes* rgba) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0),
                                                     spng_ctx_free);
  int error = spng_set_png_buffer(ctx.get(), file.data(), file.size());
  spng_ihdr ihdr{};
  if (!error) error = spng_get_ihdr(ctx.get(), &ihdr);
  size_t size = 0;
  if (!error) error = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &size);
  if (!error && size > (64u << 20)) return "larger than a test picture";
  Bytes wide(error ? 0 : size);
  if (!error)
    error = spng_decode_image(ctx.get(), wide.data(), size, SPNG_FMT_RGBA16,
                              SPNG_DECODE_TRNS);
  if (error) return spng_strerror(error);
  *width = ihdr.width;
  *height = ihdr.height;
  // Host-endian 16-bit samples.
  rgba->resize(size / 2);
  for (size_t i = 0; i < rgba->size(); ++i) {
    uint16_t sample;
    // Copying the two bytes avoids reading a byte buffer through a uint16_t pointer.
    std::memcpy(&sample, &wide[2 * i], 2);
    (*rgba)[i] = static_cast<uint8_t>(sample >> 8);
  }
  return "";
}
