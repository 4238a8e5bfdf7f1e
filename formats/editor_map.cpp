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
  std::vector<uint8_t> out;
  write_le32(out, kStarterMapSide);
  write_le32(out, kStarterMapSide);
  write_le32(out, chips);
  for (int k = 0; k < chips; ++k) {
    write_lp_string(out, chip_name(k));
    write_lp_string(out, preview_path(preview_dir, k));
    write_le32(out, 0);  // attribute
  }
  write_le32(out, 0);  // auxiliary records
  out.resize(out.size() + 4 * kStarterMapSide * kStarterMapSide, 0);
  return out;
}

StarterMap write_starter_map(const std::string& map_path,
                             const std::string& preview_dir, int chips,
                             OutputFile* out) {
  if (host::is_plain_file(map_path)) return StarterMap::kExists;
  if (!out->create(map_path, OutputFile::Kind::kUsersWork))
    return StarterMap::kCannotOpen;
  const std::vector<uint8_t> bytes = starter_map(preview_dir, chips);
  out->write(bytes.data(), bytes.size());
  return out->finish() ? StarterMap::kWritten : StarterMap::kCannotWrite;
}
