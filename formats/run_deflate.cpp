#include "formats/run_deflate.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr int kEndOfBlock = 256;
constexpr int kLiteralCodes = 286;  // literals, end of block, lengths
constexpr int kLengthCodes = 19;    // the code length alphabet
constexpr int kMaxBits = 15;
constexpr int kMaxLengthBits = 7;
constexpr size_t kMaxRun = 258;

// The length codes 257 to 285: the shortest length of each, and how many
// extra bits follow.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,
                                      11, 13, 15, 17, 19, 23, 27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115,
                                      131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                      1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                      4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the lengths of the code length codes are written.
constexpr uint8_t kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8,  7, 9,
                                                6,  10, 5,  11, 4, 12, 3,
                                                13, 2,  14, 1,  15};

// For each run length 0 to 258, the index of its length code.
struct LengthTable {
  uint8_t code[kMaxRun + 1] = {};
  LengthTable() {
    for (int c = 0; c < 28; ++c)
      for (int n = 0; n < 1 << kLengthExtra[c]; ++n)
        code[kLengthBase[c] + n] = static_cast<uint8_t>(c);
    // 258 has a code of its own, never 284 with all its extra bits set.
    code[kMaxRun] = 28;
  }
};
const LengthTable kLengths;

// The bit lengths of a prefix code for symbols of these counts, none
// longer than limit: the Huffman code, its deepest leaves lifted (the
// lengths stay a whole code), the shortest lengths given to the largest
// counts. A symbol of count 0 gets none; at least two symbols get one,
// so that the code is whole even for a single symbol.
void code_lengths(const uint32_t* counts, int n, int limit,
                  uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  std::vector<std::pair<uint32_t, int>> used;  // count, symbol: ascending
  for (int s = 0; s < n; ++s)
    if (counts[s] > 0) used.emplace_back(counts[s], s);
  if (used.size() < 2) {
    const int s = used.empty() ? 0 : used[0].second;
    lengths[s] = 1;
    lengths[s == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(used.begin(), used.end());
  const int m = static_cast<int>(used.size());

  // The Huffman tree: leaves 0 to m - 1, then the inner nodes in the order
  // they are made, each from the two lightest nodes left; their weights
  // grow, so that two queues give the lightest.
  std::vector<uint64_t> weight(2 * m - 1);
  std::vector<int> parent(2 * m - 1, 0);
  for (int i = 0; i < m; ++i) weight[i] = used[i].first;
  int leaf = 0, inner = m;
  for (int node = m; node < 2 * m - 1; ++node) {
    int pick[2];
    for (int& p : pick)
      p = leaf < m && (inner >= node || weight[leaf] <= weight[inner])
              ? leaf++
              : inner++;
    weight[node] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = node;
  }
  std::vector<int> depth(2 * m - 1, 0);
  std::vector<int> at_depth(m, 0);  // leaves at each depth
  for (int i = 2 * m - 3; i >= 0; --i) {
    depth[i] = depth[parent[i]] + 1;
    if (i < m) ++at_depth[depth[i]];
  }
  // Two leaves below the limit become one leaf a level up and a pair
  // below the deepest leaf above them, which leaves the code whole.
  for (int d = m - 1; d > limit; --d) {
    while (at_depth[d] > 0) {
      int j = d - 2;
      while (at_depth[j] == 0) --j;
      at_depth[d] -= 2;
      at_depth[d - 1] += 1;
      at_depth[j + 1] += 2;
      at_depth[j] -= 1;
    }
  }
  int next = m - 1;  // the largest count not yet given a length
  for (int d = 1; d <= limit && d < m; ++d)
    for (int k = 0; k < at_depth[d]; ++k)
      lengths[used[next--].second] = static_cast<uint8_t>(d);
}

// The canonical codes of those lengths, bit-reversed: deflate packs a code
// from its most significant bit, and the bits go out least significant
// first.
void make_codes(const uint8_t* lengths, int n, uint16_t* codes) {
  int count[kMaxBits + 1] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  int next[kMaxBits + 1] = {};
  int code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    codes[s] = 0;
    if (len == 0) continue;
    int c = next[len]++, reversed = 0;
    for (int b = 0; b < len; ++b, c >>= 1) reversed = reversed << 1 | (c & 1);
    codes[s] = static_cast<uint16_t>(reversed);
  }
}

// How many bytes from p, at most max, equal v; several at a time where
// the host's byte order lets a word's lowest byte be its first.
size_t run_length(const uint8_t* p, size_t max, uint8_t v) {
  size_t k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t pattern = 0x0101010101010101ull * v;
  for (; k + 8 <= max; k += 8) {
    uint64_t word;
    std::memcpy(&word, p + k, 8);
    if (const uint64_t differ = word ^ pattern)
      return k + static_cast<size_t>(__builtin_ctzll(differ)) / 8;
  }
#endif
  while (k < max && p[k] == v) ++k;
  return k;
}

}  // namespace

void RunDeflater::put(uint32_t bits, int count) {
  bits_ |= uint64_t{bits} << bit_count_;
  bit_count_ += count;
  if (bit_count_ >= 32) {
    for (int i = 0; i < 4; ++i)
      out_->push_back(static_cast<uint8_t>(bits_ >> (8 * i)));
    bits_ >>= 32;
    bit_count_ -= 32;
  }
}

void RunDeflater::flush_bits() {
  for (; bit_count_ > 0; bit_count_ -= 8, bits_ >>= 8)
    out_->push_back(static_cast<uint8_t>(bits_));
  bits_ = 0;
  bit_count_ = 0;
}

void RunDeflater::write_block(bool last) {
  literal_counts_[kEndOfBlock] = 1;
  uint8_t literal_lengths[kLiteralCodes];
  code_lengths(literal_counts_, kLiteralCodes, kMaxBits, literal_lengths);
  uint16_t literal_codes[kLiteralCodes];
  make_codes(literal_lengths, kLiteralCodes, literal_codes);
  int literals = kLiteralCodes;
  while (literal_lengths[literals - 1] == 0) --literals;
  // Distance codes 0 (distance 1) and 1, one bit each: a whole code.
  constexpr int kDistances = 2;
  const uint8_t distance_lengths[kDistances] = {1, 1};

  // The code lengths of both codes in one sequence, as the code length
  // alphabet writes them: 0 to 15, 16 (the last length 3 to 6 times more,
  // 2 extra bits), 17 (3 to 10 zeros, 3 bits), 18 (11 to 138 zeros, 7).
  uint8_t sequence[kLiteralCodes + kDistances];
  std::copy(literal_lengths, literal_lengths + literals, sequence);
  std::copy(distance_lengths, distance_lengths + kDistances,
            sequence + literals);
  const int total = literals + kDistances;
  struct LengthSymbol {
    uint8_t symbol, extra;
  };
  std::vector<LengthSymbol> coded;
  uint32_t length_counts[kLengthCodes] = {};
  auto add = [&](int symbol, int extra) {
    coded.push_back(
        {static_cast<uint8_t>(symbol), static_cast<uint8_t>(extra)});
    ++length_counts[symbol];
  };
  for (int i = 0; i < total;) {
    const uint8_t v = sequence[i];
    int run = 1;
    while (i + run < total && sequence[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min(run, 138)) add(18, std::min(run, 138) - 11);
      if (run >= 3) {
        add(17, run - 3);
        run = 0;
      }
      for (; run > 0; --run) add(0, 0);
    } else {
      add(v, 0);
      --run;
      for (; run >= 3; run -= std::min(run, 6)) add(16, std::min(run, 6) - 3);
      for (; run > 0; --run) add(v, 0);
    }
  }
  uint8_t length_lengths[kLengthCodes];
  code_lengths(length_counts, kLengthCodes, kMaxLengthBits, length_lengths);
  uint16_t length_codes[kLengthCodes];
  make_codes(length_lengths, kLengthCodes, length_codes);
  int order = kLengthCodes;
  while (order > 4 && length_lengths[kLengthOrder[order - 1]] == 0) --order;

  put(last ? 1 : 0, 1);
  put(2, 2);
  put(static_cast<uint32_t>(literals - 257), 5);
  put(kDistances - 1, 5);
  put(static_cast<uint32_t>(order - 4), 4);
  for (int i = 0; i < order; ++i) put(length_lengths[kLengthOrder[i]], 3);
  static constexpr int kExtraBits[3] = {2, 3, 7};  // after 16, 17, 18
  for (const LengthSymbol& c : coded) {
    put(length_codes[c.symbol], length_lengths[c.symbol]);
    if (c.symbol >= 16) put(c.extra, kExtraBits[c.symbol - 16]);
  }

  for (const uint16_t s : symbols_) {
    if (s < 256) {
      put(literal_codes[s], literal_lengths[s]);
      continue;
    }
    const int run = s - 256;
    const int c = kLengths.code[run];
    put(literal_codes[257 + c], literal_lengths[257 + c]);
    // The extra bits, then distance code 0: a 0 bit.
    put(static_cast<uint32_t>(run - kLengthBase[c]), kLengthExtra[c] + 1);
  }
  put(literal_codes[kEndOfBlock], literal_lengths[kEndOfBlock]);
  symbols_.clear();
  std::fill(literal_counts_, literal_counts_ + kLiteralCodes, 0);
}

void RunDeflater::deflate(const uint8_t* data, size_t n, bool last,
                          std::vector<uint8_t>* out) {
  out_ = out;
  bits_ = 0;
  bit_count_ = 0;
  symbols_.clear();
  symbols_.reserve(kBlockSymbols);
  std::fill(literal_counts_, literal_counts_ + kLiteralCodes, 0);
  for (size_t i = 0; i < n;) {
    if (symbols_.size() == kBlockSymbols) write_block(false);
    const uint8_t v = data[i];
    size_t run = 0;
    if (i > 0 && v == data[i - 1])
      run = run_length(data + i, std::min(kMaxRun, n - i), v);
    if (run >= 3) {
      symbols_.push_back(static_cast<uint16_t>(256 + run));
      ++literal_counts_[257 + kLengths.code[run]];
      i += run;
    } else {
      symbols_.push_back(v);
      ++literal_counts_[v];
      ++i;
    }
  }
  if (!symbols_.empty() || last) write_block(last);
  if (!last) {
    // An empty stored block: its head, then to the byte boundary, then a
    // length of 0 and its complement.
    put(0, 3);
    flush_bits();
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out_->push_back(b);
  }
  flush_bits();
  out_ = nullptr;
}
