#include "mapconv/mapbake.h"

#include <cstdint>

#include "common/byte_order.h"
#include "common/editor_map.h"
#include "common/host.h"
#include "common/output_file.h"
#include "common/program.h"
#include "common/reader.h"
#include "common/texts.h"
#include "mapconv/console_map.h"
#include "mapconv/texts.h"

namespace text = mapbake_text;

namespace {

bool is_side(int32_t side) {
  return side >= kMinMapSide && side <= kMaxMapSide;
}

// Says what is wrong with the input file; returns the exit status.
int bad_input(std::FILE* out, ReadResult result,
              const std::string& input_path) {
  std::fprintf(
      out, result == ReadResult::kInvalid ? text::kInvalid : text::kEndsEarly,
      input_path.c_str());
  return 1;
}

}  // namespace

std::string console_map_name(std::string_view editor_map_path) {
  constexpr std::string_view kExtension = ".rme";
  if (editor_map_path.size() < kExtension.size()) return "";
  const std::string_view tail =
      editor_map_path.substr(editor_map_path.size() - kExtension.size());
  for (size_t i = 0; i < kExtension.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExtension[i]) return "";
  }
  return std::string(editor_map_path.substr(
             0, editor_map_path.size() - kExtension.size())) +
         ".d";
}

int run_mapbake(int argc, const char* const* argv, std::FILE* out) {
  std::fputs(text::kBanner, out);
  if (argc != 2) {
    std::fputs(text::kUsage, out);
    return 1;
  }

  const std::string input_path = argv[1];
  if (argument_lost_in_code_page(out, argv[1], "\n")) return 1;
  host::InputFile input;
  if (!input.open(input_path)) {
    std::fprintf(out, text::kCannotOpen, input_path.c_str());
    return 1;
  }
  std::fprintf(out, text::kSource, input_path.c_str());
  const std::string output_path = console_map_name(input_path);
  if (output_path.empty()) {
    std::fputs(text::kBadExtension, out);
    return 1;
  }

  Reader in(input);
  uint8_t size_block[8];
  if (!in.read(size_block, sizeof size_block))
    return bad_input(out, ReadResult::kEndsEarly, input_path);
  const int32_t width = load_le32_signed(size_block);
  const int32_t height = load_le32_signed(size_block + 4);
  if (!is_side(width) || !is_side(height)) {
    std::fputs(text::kBadSize, out);
    return 1;
  }
  std::fprintf(out, text::kSize, static_cast<long>(width),
               static_cast<long>(height));

  if (!lock_run(out, {output_path}, "\n")) return 1;
  OutputFile output;
  if (!output.create(output_path)) {
    if (output_refused(out, "\n")) return 1;
    std::fprintf(out, text::kCannotOpen, output_path.c_str());
    return 1;
  }

  int32_t chips;
  ReadResult result = read_le32(in, &chips);
  if (result != ReadResult::kOk) return bad_input(out, result, input_path);
  if (chips < 0 || chips > kMaxChips) {
    std::fputs(text::kTooManyChips, out);
    return 1;
  }
  std::fprintf(out, text::kChipCount, static_cast<int>(chips));

  CellBytes cell_bytes;
  std::string name;
  for (int chip = 0; chip < chips; ++chip) {
    int32_t attribute = 0;
    // The name is listed before anything after it is read, so that a file
    // that ends within a record shows how far it got.
    if ((result = read_lp_string(in, &name)) != ReadResult::kOk)
      return bad_input(out, result, input_path);
    std::fprintf(out, text::kChipNumber, chip);
    std::fwrite(name.data(), 1, name.size(), out);  // Shift-JIS as it stands
    std::fputc('\n', out);
    if ((result = read_lp_string(in, nullptr)) != ReadResult::kOk ||  // picture
        (result = read_le32(in, &attribute)) != ReadResult::kOk)
      return bad_input(out, result, input_path);
    cell_bytes.set_attribute(chip, attribute);
  }
  if ((result = skip_auxiliary_records(in)) != ReadResult::kOk)
    return bad_input(out, result, input_path);

  uint8_t header[4];
  encode_map_header(width, height, header);
  output.write(header, sizeof header);
  int64_t bad_cell = 0;
  int32_t bad_value = 0;
  switch (write_cells(in, static_cast<int64_t>(width) * height, cell_bytes,
                      output, &bad_cell, &bad_value)) {
    case CellsResult::kOk:
    case CellsResult::kCannotWrite:  // said below
      break;
    case CellsResult::kEndsEarly:
      return bad_input(out, ReadResult::kEndsEarly, input_path);
    case CellsResult::kOutOfRange:
      std::fprintf(out, text::kCellOutOfRange, static_cast<long>(bad_cell),
                   static_cast<long>(bad_value));
      return 1;
  }
  if (!output.finish() || !output.commit()) {
    std::fprintf(out, common_text::kCannotWrite, output_path.c_str());
    std::fputc('\n', out);
    return 1;
  }
  std::fprintf(out, text::kDone, output_path.c_str());
  return 0;
}
