// A deflate encoder (the compressed data format of zlib and PNG) that
// finds only runs: a byte repeated from the one before it, a match at
// distance 1. It is for rows that a filter has turned into long runs of
// zeros, which it passes over several bytes at a time.
//
// The stream it writes, bit by bit from the least significant bit of
// each byte:
//
//   blocks  of at most kBlockSymbols symbols each (a literal or a run),
//           each with its own codes (block type 2, dynamic Huffman):
//             1   last block: 1 in the last block of the last piece
//             2   type 2
//             5   literal/length codes - 257, 5 distance codes - 1,
//             4   code length codes - 4,
//             3   per code length code, in the order of the format
//             ... the code lengths of the literal/length and distance
//                 codes, themselves coded (runs of lengths as 16, 17, 18)
//             ... the symbols, then the end of block (256)
//   codes   from the symbols' counts in the block, at most 15 bits (7
//           for the code length codes); distance code 0 (distance 1) and
//           code 1 each take one bit, so that the distance code is whole
//   symbol  a run starts only after the first byte of a piece: a byte
//           equal to the one before it, and the two after it too, begins
//           a run of every following equal byte, up to 258; any other
//           byte is a literal
//   end     a piece that is not the last ends on a byte boundary with an
//           empty stored block (00 00 FF FF after the 3 bits of its
//           head), as zlib's sync flush does; the last is padded with
//           zero bits to a whole byte
//
// A piece depends only on its own bytes: pieces deflated apart, each on
// its own thread, join into one stream.
#ifndef FORMATS_RUN_DEFLATE_H_
#define FORMATS_RUN_DEFLATE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

class RunDeflater {
 public:
  static constexpr size_t kBlockSymbols = 8192;

  // Appends the deflated data bytes to out; last ends the stream.
  void deflate(const uint8_t* data, size_t n, bool last,
               std::vector<uint8_t>* out);

 private:
  void put(uint32_t bits, int count);
  void flush_bits();
  void write_block(bool last);

  // Each symbol: a literal byte, or 256 + the length of a run.
  std::vector<uint16_t> symbols_;
  uint32_t literal_counts_[286] = {};
  std::vector<uint8_t>* out_ = nullptr;
  uint64_t bits_ = 0;
  int bit_count_ = 0;
};

#endif  // FORMATS_RUN_DEFLATE_H_
