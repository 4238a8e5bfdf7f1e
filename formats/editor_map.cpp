/*
 * Builds the editor's map file in memory and reads one back field by field. The writers append to
 * a byte vector; starter_map() is drawn_map() with zero attributes and cells, and
 * write_starter_map() puts its bytes in a file. The readers share one Reader whose position each
 * call moves on, so fields must be read in file order, and the first failure ends the reading.
 */
#include "formats/editor_map.h"

#include <cstdio>

#include "formats/byte_order.h"
#include "host/host.h"
#include "host/output_file.h"

void write_le32(std::vector<uint8_t>& out, int32_t value) {
  uint8_t bytes[4];
  store_le32(bytes, static_cast<uint32_t>(value));
  out.insert(out.end(), bytes, bytes + 4);
}

void write_lp_string(std::vector<uint8_t>& out, std::string_view text) {
  write_le32(out, static_cast<int32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

ReadResult read_le32(Reader& in, int32_t* value) {
  uint8_t bytes[4];
  if (!in.read(bytes, 4)) return ReadResult::kEndsEarly;
  *value = load_le32_signed(bytes);
  return ReadResult::kOk;
}

ReadResult read_lp_string(Reader& in, std::string* text) {
  int32_t count;
  if (read_le32(in, &count) != ReadResult::kOk) return ReadResult::kEndsEarly;
  // Tested while still signed: after the cast below, -1 would look like a huge length.
  if (count < 0) return ReadResult::kInvalid;
  const uint64_t bytes = static_cast<uint64_t>(count);
  if (bytes > in.remaining()) return ReadResult::kEndsEarly;
  if (!text) return in.skip(bytes) ? ReadResult::kOk : ReadResult::kEndsEarly;
  text->resize(bytes);
  if (bytes > 0 && !in.read(reinterpret_cast<uint8_t*>(&(*text)[0]), bytes))
    return ReadResult::kEndsEarly;
  return ReadResult::kOk;
}

ReadResult skip_auxiliary_records(Reader& in) {
  int32_t records;
  ReadResult result = read_le32(in, &records);
  // result is tested before records, which has no value when its own read failed. Each record
  // takes at least 24 bytes (8, three string counts of 4, and 4), so a count too large for the
  // file runs into its end.
  for (int32_t i = 0; result == ReadResult::kOk && i < records; ++i) {
    if (!in.skip(8)) return ReadResult::kEndsEarly;  // the two values
    for (int s = 0; s < 3 && result == ReadResult::kOk; ++s)
      result = read_lp_string(in, nullptr);
    if (result == ReadResult::kOk && !in.skip(4)) return ReadResult::kEndsEarly;
  }
  return result;
}

std::string chip_name(int chip) {
  char name[16];
  std::snprintf(name, sizeof name, "bmp%03d", chip);
  return name;
}

std::string preview_path(const std::string& preview_dir, int chip) {
  char name[16];
  std::snprintf(name, sizeof name, "\\Bmp%03d.bmp", chip);
  return preview_dir + name;
}

std::vector<uint8_t> starter_map(const std::string& preview_dir, int chips) {
  const std::vector<int32_t> attributes(static_cast<size_t>(chips), 0);
  const std::vector<uint8_t> cells(kStarterMapSide * kStarterMapSide, 0);
  return drawn_map(preview_dir, chips, attributes.data(), kStarterMapSide,
                   kStarterMapSide, cells.data());
}

std::vector<uint8_t> drawn_map(const std::string& preview_dir, int chips,
                               const int32_t* attributes, int32_t width,
                               int32_t height, const uint8_t* cells) {
  std::vector<uint8_t> out;
  write_le32(out, width);
  write_le32(out, height);
  write_le32(out, chips);
  for (int k = 0; k < chips; ++k) {
    write_lp_string(out, chip_name(k));
    write_lp_string(out, preview_path(preview_dir, k));
    write_le32(out, attributes[k]);
  }
  write_le32(out, 0);  // auxiliary records
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t start = out.size();
  // The new bytes are zero, so writing only the lowest of each four is enough: chip 63 becomes 63,
  // 0, 0, 0.
  out.resize(start + 4 * count, 0);
  for (size_t i = 0; i < count; ++i) out[start + 4 * i] = cells[i];
  return out;
}

bool read_editor_map(ByteSource& file, EditorMap* map) {
  Reader in(file);
  int32_t chips;
  // The chain stops at the first failure, so each value is tested only after it has been read. The
  // limits keep the cells to 1,000,000, or 4,000,000 bytes, before anything is allocated for them.
  // On false, map may be partly filled.
  if (read_le32(in, &map->width) != ReadResult::kOk ||
      read_le32(in, &map->height) != ReadResult::kOk ||
      map->width < kMinDrawnSide || map->width > kMaxDrawnSide ||
      map->height < kMinDrawnSide || map->height > kMaxDrawnSide ||
      read_le32(in, &chips) != ReadResult::kOk ||
      chips < 0 || chips > kMaxChips)
    return false;
  map->attributes.assign(static_cast<size_t>(chips), 0);
  for (int32_t& attribute : map->attributes)
    if (read_lp_string(in, nullptr) != ReadResult::kOk ||
        read_lp_string(in, nullptr) != ReadResult::kOk ||
        read_le32(in, &attribute) != ReadResult::kOk)
      return false;
  if (skip_auxiliary_records(in) != ReadResult::kOk) return false;
  map->cells.resize(static_cast<size_t>(map->width) *
                    static_cast<size_t>(map->height));
  // All cells are read in one go; too few bytes refuse the map, while bytes after the last cell
  // are not looked at.
  std::vector<uint8_t> bytes(4 * map->cells.size());
  if (!in.read(bytes.data(), bytes.size())) return false;
  for (size_t i = 0; i < map->cells.size(); ++i)
    map->cells[i] = load_le32_signed(&bytes[4 * i]);
  return true;
}

StarterMap write_starter_map(const std::string& map_path,
                             const std::string& preview_dir, int chips,
                             OutputFile* out) {
  // Must come before create(), which is reached only when no such file is there.
  if (host::is_plain_file(map_path)) return StarterMap::kExists;
  if (!out->create(map_path, OutputFile::Kind::kUsersWork))
    return StarterMap::kCannotOpen;
  const std::vector<uint8_t> bytes = starter_map(preview_dir, chips);
  out->write(bytes.data(), bytes.size());
  // finish() alone decides between kWritten and kCannotWrite.
  return out->finish() ? StarterMap::kWritten : StarterMap::kCannotWrite;
}
