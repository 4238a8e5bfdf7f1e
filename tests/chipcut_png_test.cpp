// CHIPCUT on PNG sheets, end to end: every accepted PNG leaves the files
// that the bitmap of the same palette and indexes leaves, and every
// refused one leaves the directory as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tests/png_builder.h"
#include "tests/png_refusals.h"
#include "tests/support.h"
#ifdef HAVE_SPNG
#include "tests/spng_decode.h"
#endif

namespace {

const std::string kBanner =
    "CHIPCUT バージョン 1.0 - 256色ビットマップを GAME BASIC for SEGASATURN "
    "用のデータに変換します\n\n";

std::string message(BitmapError error) {
  switch (error) {
    case BitmapError::kSides:
      return "ビットマップサイズは縦、横とも16の倍数にしてください";
    case BitmapError::kTooManyChips:
      return "定義できる最大数は 64パターン(128x128ドット相当)までです";
    case BitmapError::kHalfTransparent:
      return "(1, 0) の画素 (セル 0, 0) は半透明 (アルファ 7) "
             "です。画素は不透明か、完全に透明にしてください";
    case BitmapError::kTooManyColours:
      return "この絵には 257 色あります。使えるのは 256 "
             "色までです。ディザなしで色を減らしてください (docs/sheets.md "
             "にツールごとのやり方があります)";
    case BitmapError::kPngBroken: return "PNG ファイルが壊れています";
    default: return "?";
  }
}

uint32_t be32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 |
         b[at + 3];
}

// The three lines about a sound PNG, from its bytes: the file's length,
// where the first IDAT's data begins, and IHDR's sides and bit depth.
std::string png_header_lines(const Bytes& png) {
  // The bits per pixel are the depth times the samples of the colour type.
  constexpr int kSamples[8] = {1, 0, 3, 1, 2, 0, 4, 0};
  size_t at = 8;
  while (std::string(png.begin() + static_cast<ptrdiff_t>(at + 4),
                     png.begin() + static_cast<ptrdiff_t>(at + 8)) != "IDAT")
    at += 12 + be32(png, at);
  char text[160];
  std::snprintf(text, sizeof text,
                "file size :%zu\nOffset    :%zu\n(%ux%ux%d)\n", png.size(),
                at + 8, be32(png, 16), be32(png, 20),
                png[24] * kSamples[png[25] % 8]);
  return text;
}

std::string bitmap_header_lines(const Bytes& bmp) {
  auto le32 = [&](size_t at) {
    return static_cast<int32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 |
                                static_cast<uint32_t>(bmp[at + 3]) << 24);
  };
  char text[160];
  std::snprintf(text, sizeof text, "file size :%d\nOffset    :%d\n(%dx%dx%d)\n",
                le32(2), le32(10), le32(18), le32(22), bmp[28] | bmp[29] << 8);
  return text;
}

// Runs CHIPCUT on the PNG and on the bitmap, each saved as name in a
// directory of its own: the two runs must print the same but for their
// header lines and leave the same files but for their inputs.
void expect_same_as_bitmap(const Bytes& png, const Bytes& bmp,
                           const std::string& name = "field.png") {
  TempDir with_png, with_bmp;
  write_file(with_png / name, png);
  write_file(with_bmp / name, bmp);
  const RunResult p = run(chipcut_path(), {name}, with_png.path());
  const RunResult b = run(chipcut_path(), {name}, with_bmp.path());
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(b.status, 0);
  const std::string png_lines = png_header_lines(png);
  const std::string bmp_lines = bitmap_header_lines(bmp);
  ASSERT_EQ(p.text.substr(0, kBanner.size() + png_lines.size()),
            kBanner + png_lines);
  ASSERT_EQ(b.text.substr(0, kBanner.size() + bmp_lines.size()),
            kBanner + bmp_lines);
  EXPECT_EQ(p.text.substr(kBanner.size() + png_lines.size()),
            b.text.substr(kBanner.size() + bmp_lines.size()));
  Tree png_tree = snapshot(with_png.path());
  Tree bmp_tree = snapshot(with_bmp.path());
  EXPECT_GT(png_tree.size(), 4u);
  png_tree.erase(name);
  bmp_tree.erase(name);
  EXPECT_EQ(png_tree, bmp_tree);
}

PngPlan plan_of(uint32_t width, uint32_t height, int depth, bool interlaced) {
  PngPlan plan;
  plan.width = width;
  plan.height = height;
  plan.depth = depth;
  plan.interlaced = interlaced;
  plan.filter = -1;
  plan.first_draw = width * 31 + height + static_cast<uint32_t>(depth);
  plan.idat_sizes = {0, 17, 300, 0, 5};
  Bytes palette = default_png_palette();
  palette.resize(3u << depth);
  plan.palette = palette;
  return plan;
}

}  // namespace

TEST(ChipcutPng, SameFilesAsTheBitmap) {
  std::vector<std::pair<const char*, PngPlan>> cases = {
      {"1 bit, interlaced", plan_of(16, 16, 1, true)},
      {"2 bits", plan_of(48, 32, 2, false)},
      {"4 bits, interlaced, 64 chips", plan_of(128, 128, 4, true)},
      {"8 bits, 64 chips in a row", plan_of(1024, 16, 8, false)},
      {"8 bits, interlaced, 64 chips in a column", plan_of(16, 1024, 8, true)},
  };
  PngPlan short_palette = plan_of(32, 32, 8, false);
  short_palette.palette = {255, 128, 8, 0, 0,
                           255, 1,   2, 3};  // and indexes up to 255
  cases.push_back({"three colours", short_palette});
  for (const auto& [what, plan] : cases) {
    SCOPED_TRACE(what);
    expect_same_as_bitmap(make_png(plan), make_bitmap(equivalent_bitmap(plan)));
  }
  // The content decides, not the name: a PNG called .bmp is a PNG.
  const PngPlan plan = plan_of(32, 16, 8, true);
  expect_same_as_bitmap(make_png(plan), make_bitmap(equivalent_bitmap(plan)),
                        "SHEET.bmp");
}

TEST(ChipcutPng, SampleSheetAsTheBitmap) {
  const std::string samples = SAMPLES_DIR;
  expect_same_as_bitmap(read_file(samples + "/field.png"),
                        read_file(samples + "/field.bmp"));
}

TEST(ChipcutPng, RefusalsLeaveTheDirectoryAsItWas) {
  for (const PngRefusal& c : png_refusals()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "FIELD.png", c.file);
    write_file(dir / "paldata.d", std::string("old palette"));
    write_file(dir / "chrdata.d", std::string("old characters"));
    Tree before = snapshot(dir.path());
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run(chipcut_path(), {"FIELD.png"}, dir.path());
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    // The lines come once the chunks are sound, before the rows are read.
    const bool sound_chunks =
        c.error == PngError::kNone || c.error >= PngError::kFilter;
    const std::string lines = sound_chunks ? png_header_lines(c.file) : "";
    EXPECT_EQ(r.text, kBanner + lines + message(c.sheet));
    before["FIELD.BM_/"] =
        {};  // made before the sheet is read, as for a bitmap
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_LT(took.count(), 5.0);
  }
}

// A PNG whose signature is damaged is no PNG. The home listing reads it
// as a bitmap, whose type is never looked at: it prints the header lines
// its bytes make and refuses it after making the preview directory. The
// other forms say it is neither a BMP nor a PNG, in place of those lines,
// and make nothing.
TEST(ChipcutPng, DamagedSignatureIsNoPicture) {
  Bytes file = make_png(good_png_plan());
  file[1] = 'p';
  {
    TempDir dir;
    write_file(dir / "FIELD.png", file);
    const RunResult r = run(chipcut_path(), {"FIELD.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    auto field = [&](size_t at) {
      return std::to_string(static_cast<int32_t>(
          file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
          static_cast<uint32_t>(file[at + 3]) << 24));
    };
    EXPECT_EQ(r.text.rfind(kBanner + "file size :" + field(2) +
                               "\nOffset    :" + field(10) + "\n(" +
                               field(18) + "x" + field(22) + "x",
                           0),
              0u)
        << r.text;
    EXPECT_EQ(snapshot(dir.path()),
              (Tree{{"FIELD.png", file}, {"FIELD.BM_/", {}}}));
  }
  TempDir dir;
  write_file(dir / "FIELD.png", file);
  RunOptions options;
  options.locale = {"LANG=en_US.UTF-8"};
  const RunResult r = run(chipcut_path(), {"FIELD.png"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.substr(r.output.find("\n\n") + 2),
            "FIELD.png is neither a BMP nor a PNG file\n");
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"FIELD.png", file}}));
}

TEST(ChipcutPng, ZlibBombInBoundedMemoryAndTime) {
  // 256 MiB of zeros behind the header of a 64-chip sheet of 16 KiB.
  std::vector<PngChunk> chunks = png_chunks(good_png_plan());
  chunks[0].data = png_ihdr(128, 128, 8, 3);
  chunks[2].data = zlib_compress(Bytes(256 << 20, 0));
  const Bytes bomb = png_file(chunks);
  TempDir dir;
  write_file(dir / "FIELD.png", bomb);
  RunOptions options;
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizers reserve terabytes of address space; elsewhere the
  // whole program must fit in 16 MiB.
  options.memory_limit = 16 << 20;
#endif
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = run(chipcut_path(), {"FIELD.png"}, dir.path(), options);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, kBanner + png_header_lines(bomb) +
                        message(BitmapError::kPngBroken));
  EXPECT_LT(took.count(), 5.0);
  // The same limit lets a good sheet through.
  const PngPlan sheet = plan_of(128, 128, 8, true);
  write_file(dir / "GOOD.png", make_png(sheet));
  EXPECT_EQ(run(chipcut_path(), {"GOOD.png"}, dir.path(), options).status, 0);
}

// Files written by other programs: what libspng reads in them, as a
// bitmap, must convert as they do.
#ifdef HAVE_SPNG
namespace {

std::string python_with_pillow() {
  for (const char* python : {"/usr/bin/python3", "python3"})
    if (std::system(
            (std::string(python) + " -c 'import PIL' 2>/dev/null").c_str()) ==
        0)
      return python;
  return "";
}

void expect_converts_as_decoded(const Bytes& png) {
  IndexedPicture decoded;
  ASSERT_EQ(spng_decode_indexed(png, &decoded), "");
  BitmapPlan bmp;
  bmp.width = static_cast<int32_t>(decoded.width);
  bmp.height = static_cast<int32_t>(decoded.height);
  bmp.entry = [p = decoded.palette](int i) {
    if (3 * static_cast<size_t>(i) + 2 >= p.size()) return Entry{0, 0, 0, 0};
    return Entry{p[3 * i + 2], p[3 * i + 1], p[3 * i], 0};
  };
  bmp.pixel = [d = decoded](int x, int y) {
    return d.indexes[static_cast<size_t>(y) * d.width + static_cast<size_t>(x)];
  };
  expect_same_as_bitmap(png, make_bitmap(bmp));
}

}  // namespace

TEST(ChipcutPng, FilesOfPillow) {
  const std::string python = python_with_pillow();
  if (python.empty())
    GTEST_SKIP() << "no Python with Pillow (Debian python3-pil)";
  TempDir dir;
  // An indexed picture at each depth, and with transparency and text.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "from PIL.PngImagePlugin import PngInfo\n"
      "for bits in (1, 2, 4, 8):\n"
      "    n = 1 << bits\n"
      "    im = Image.new('P', (64, 48))\n"
      "    im.putpalette([(i * 37 + c * 91) % 256 for i in range(n) for c in "
      "range(3)])\n"
      "    im.putdata([(x * 5 + y * 3 + x * y) % n for y in range(48) for x in "
      "range(64)])\n"
      "    im.save(sys.argv[1] + '/p%d.png' % bits, bits=bits)\n"
      "    info = PngInfo()\n"
      "    info.add_text('Title', 'sheet')\n"
      "    im.save(sys.argv[1] + '/t%d.png' % bits, bits=bits, "
      "transparency=0,\n"
      "            pnginfo=info, optimize=True, dpi=(72, 72))\n";
  write_file(dir / "make.py", script);
  ASSERT_EQ(
      std::system((python + " " + dir / "make.py" + " " + dir.path()).c_str()),
      0);
  for (const char* name : {"p1", "p2", "p4", "p8", "t1", "t2", "t4", "t8"}) {
    SCOPED_TRACE(name);
    expect_converts_as_decoded(read_file(dir / (std::string(name) + ".png")));
  }
}

TEST(ChipcutPng, FilesOfImageMagick) {
  if (std::system("convert -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no ImageMagick (Debian imagemagick)";
  TempDir dir;
  // A 16-colour sheet as a bitmap, saved as PNG in several ways.
  BitmapPlan sheet;
  sheet.width = 64;
  sheet.height = 32;
  sheet.pixel = [](int x, int y) {
    return static_cast<uint8_t>((x / 4 + y / 4 * 3) % 16);
  };
  write_file(dir / "sheet.bmp", make_bitmap(sheet));
  const std::vector<std::string> ways = {
      "PNG8:",
      "-interlace PNG PNG8:",
      "-type Palette -define png:bit-depth=4 PNG8:",
      "-type Palette -define png:bit-depth=4 -interlace PNG PNG8:",
      "-colors 4 PNG8:",
  };
  int n = 0;
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    const std::string out = dir / ("im" + std::to_string(n++) + ".png");
    const size_t colon = way.rfind(' ');
    const std::string options =
        colon == std::string::npos ? "" : way.substr(0, colon);
    const std::string format =
        colon == std::string::npos ? way : way.substr(colon + 1);
    ASSERT_EQ(std::system(("convert " + dir / "sheet.bmp" + " " + options +
                           " " + format + out)
                              .c_str()),
              0);
    expect_converts_as_decoded(read_file(out));
  }
}
#endif
