#include "formats/xml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/ascii.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_start(char c) {
  const auto b = static_cast<uint8_t>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' ||
         b == ':' || b >= 0x80;
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_utf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}


}  // namespace

bool is_xml_text(std::string_view bytes, size_t* bad) {
  size_t i = 0;
  // Where a byte breaks the rules, for the line of a message.
  auto refuse = [&] {
    if (bad) *bad = i;
    return false;
  };
  while (i < bytes.size()) {
    // Most of a map is printable ASCII: 64, 32 and then eight bytes at a
    // time, none with its top bit set and none below 0x20 (as signed
    // bytes, every one above 0x1F).
#if defined(__SSE2__)
    const __m128i kControl = _mm_set1_epi8(0x1F);
    while (bytes.size() - i >= 64) {
      const auto* p = reinterpret_cast<const __m128i*>(bytes.data() + i);
      const __m128i printable = _mm_and_si128(
          _mm_and_si128(_mm_cmpgt_epi8(_mm_loadu_si128(p), kControl),
                        _mm_cmpgt_epi8(_mm_loadu_si128(p + 1), kControl)),
          _mm_and_si128(_mm_cmpgt_epi8(_mm_loadu_si128(p + 2), kControl),
                        _mm_cmpgt_epi8(_mm_loadu_si128(p + 3), kControl)));
      if (_mm_movemask_epi8(printable) != 0xFFFF) break;
      i += 64;
    }
    if (i == bytes.size()) break;
#endif
    if (bytes.size() - i >= 32) {
      uint64_t w[4];
      std::memcpy(w, bytes.data() + i, 32);
      constexpr uint64_t kHigh = 0x8080808080808080u;
      constexpr uint64_t kSpace = 0x2020202020202020u;
      if ((((w[0] | w[1] | w[2] | w[3]) |
            ((w[0] - kSpace) | (w[1] - kSpace) | (w[2] - kSpace) |
             (w[3] - kSpace))) &
           kHigh) == 0) {
        i += 32;
        continue;
      }
    }
    if (bytes.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, bytes.data() + i, 8);
      constexpr uint64_t kHigh = 0x8080808080808080u;
      if ((w & kHigh) == 0 && ((w - 0x2020202020202020u) & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    uint32_t c;
    size_t n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      n = 4;
    } else {
      return refuse();
    }
    if (bytes.size() - i < n) return refuse();
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<uint8_t>(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return refuse();
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms have no place in UTF-8.
    if ((n == 3 && c < 0x800) || (n == 4 && c < 0x10000)) return refuse();
    if (!is_xml_char(c)) return refuse();
    i += n;
  }
  return true;
}

void append_xml_escaped(std::string* out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&apos;"; break;
      default: out->push_back(c);
    }
  }
}

XmlReader::XmlReader(std::string_view document) : doc_(document) {}

const std::string* XmlReader::attribute(std::string_view name) const {
  for (const XmlAttribute& a : attributes_)
    if (a.name == name) return &a.value;
  return nullptr;
}

std::string_view XmlReader::text_ahead() const {
  if (!started_ || error_ != XmlError::kNone || pending_end_ || open_.empty() ||
      pos_ >= doc_.size())
    return std::string_view();
  return doc_.substr(pos_);
}

void XmlReader::append_text_to(std::string* out) {
  if (out->empty() && text_view_.data() == text_.data()) {
    out->swap(text_);
    text_view_ = std::string_view();
  } else {
    out->append(text_view_);
  }
}

long XmlReader::line() const {
  const size_t end = std::min(pos_, doc_.size());
  return 1 + static_cast<long>(std::count(doc_.begin(), doc_.begin() + end, '\n'));
}

XmlReader::Event XmlReader::fail(XmlError error) {
  error_ = error;
  return Event::kError;
}

bool XmlReader::at(std::string_view s) const {
  return doc_.substr(pos_, s.size()) == s;
}

void XmlReader::skip_space() {
  while (pos_ < doc_.size() && is_space(doc_[pos_])) ++pos_;
}

bool XmlReader::read_name(std::string* out) {
  if (pos_ >= doc_.size() || !is_name_start(doc_[pos_])) return false;
  const size_t start = pos_;
  while (pos_ < doc_.size() && is_name_char(doc_[pos_])) ++pos_;
  out->assign(doc_.substr(start, pos_ - start));
  return true;
}

// At '&': appends what the reference stands for.
bool XmlReader::read_reference(std::string* out) {
  const size_t semicolon = doc_.find(';', pos_);
  if (semicolon == std::string_view::npos) return false;
  const std::string_view ref = doc_.substr(pos_ + 1, semicolon - pos_ - 1);
  pos_ = semicolon + 1;
  if (ref == "lt") return out->push_back('<'), true;
  if (ref == "gt") return out->push_back('>'), true;
  if (ref == "amp") return out->push_back('&'), true;
  if (ref == "quot") return out->push_back('"'), true;
  if (ref == "apos") return out->push_back('\''), true;
  if (ref.size() < 2 || ref[0] != '#') return false;
  const bool hex = ref[1] == 'x';
  const std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t c = 0;
  for (char d : digits) {
    uint32_t v;
    if (d >= '0' && d <= '9') {
      v = static_cast<uint32_t>(d - '0');
    } else if (hex && d >= 'a' && d <= 'f') {
      v = static_cast<uint32_t>(d - 'a' + 10);
    } else if (hex && d >= 'A' && d <= 'F') {
      v = static_cast<uint32_t>(d - 'A' + 10);
    } else {
      return false;
    }
    c = c * (hex ? 16 : 10) + v;  // at most 8 digits: no overflow
  }
  if (!is_xml_char(c)) return false;
  append_utf8(out, c);
  return true;
}

// The attributes of a start tag or of the XML declaration, up to its end
// ('>' or "/>", or "?>" for the declaration), which stays unread.
bool XmlReader::read_attributes(char end) {
  attributes_.clear();
  for (;;) {
    const size_t before = pos_;
    skip_space();
    if (pos_ >= doc_.size()) return false;
    if (end == '?' ? at("?>") : (at(">") || at("/>"))) return true;
    if (pos_ == before) return false;  // attributes are apart
    XmlAttribute a;
    if (!read_name(&a.name)) return false;
    skip_space();
    if (!at("=")) return false;
    ++pos_;
    skip_space();
    if (pos_ >= doc_.size()) return false;
    const char quote = doc_[pos_];
    if (quote != '"' && quote != '\'') return false;
    ++pos_;
    for (;;) {
      if (pos_ >= doc_.size()) return false;
      const char c = doc_[pos_];
      if (c == quote) break;
      if (c == '<') return false;
      if (c == '&') {
        if (!read_reference(&a.value)) return false;
        continue;
      }
      if (c == '\r' && pos_ + 1 < doc_.size() && doc_[pos_ + 1] == '\n') ++pos_;
      a.value.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
      ++pos_;
    }
    ++pos_;
    for (const XmlAttribute& other : attributes_)
      if (other.name == a.name) return false;
    attributes_.push_back(std::move(a));
  }
}

// Moves past a comment or processing instruction that ends with end;
// out, when not null, receives its body.
bool XmlReader::skip_misc_until(std::string_view end, std::string* out) {
  const size_t found = doc_.find(end, pos_);
  if (found == std::string_view::npos) return false;
  if (out) out->assign(doc_.substr(pos_, found - pos_));
  pos_ = found + end.size();
  return true;
}

// At '<' inside the root element: a tag, a comment, a processing
// instruction or a CDATA section. Comments and processing instructions
// give no event: the caller goes on.
XmlReader::Event XmlReader::read_markup() {
  if (at("<!--")) {
    pos_ += 4;
    std::string body;
    if (!skip_misc_until("--", &body)) return fail(XmlError::kMalformed);
    // "--" ends a comment and must be followed by '>'.
    if (!at(">")) return fail(XmlError::kMalformed);
    ++pos_;
    return Event::kDone;  // meaning: nothing to report, go on
  }
  if (at("<?")) {
    pos_ += 2;
    std::string target;
    if (!read_name(&target) || equals_ignoring_ascii_case(target, "xml"))
      return fail(XmlError::kMalformed);
    if (!at("?>") && (pos_ >= doc_.size() || !is_space(doc_[pos_])))
      return fail(XmlError::kMalformed);
    if (!skip_misc_until("?>", nullptr)) return fail(XmlError::kMalformed);
    return Event::kDone;
  }
  if (at("<![CDATA[")) {
    if (open_.empty()) return fail(XmlError::kMalformed);
    pos_ += 9;
    std::string raw;
    if (!skip_misc_until("]]>", &raw)) return fail(XmlError::kMalformed);
    text_.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r') {
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        text_.push_back('\n');
      } else {
        text_.push_back(raw[i]);
      }
    }
    text_view_ = text_;
    return Event::kText;
  }
  if (at("<!DOCTYPE") && open_.empty() && !root_seen_ && !doctype_seen_)
    return read_doctype();
  if (at("<!")) {
    return fail(at("<!DOCTYPE") ? XmlError::kDoctype : XmlError::kMalformed);
  }
  if (at("</")) {
    if (open_.empty()) return fail(XmlError::kMalformed);
    pos_ += 2;
    if (!read_name(&name_) || name_ != open_.back())
      return fail(XmlError::kMalformed);
    skip_space();
    if (!at(">")) return fail(XmlError::kMalformed);
    ++pos_;
    open_.pop_back();
    return Event::kEnd;
  }
  // A start tag; outside the root only the root's own.
  if (open_.empty() && root_seen_) return fail(XmlError::kMalformed);
  if (static_cast<int>(open_.size()) >= kMaxXmlDepth)
    return fail(XmlError::kTooDeep);
  ++pos_;
  if (!read_name(&name_) || !read_attributes('>'))
    return fail(XmlError::kMalformed);
  root_seen_ = true;
  open_.push_back(name_);
  if (at("/>")) {
    pos_ += 2;
    pending_end_ = true;
  } else {
    ++pos_;
  }
  return Event::kStart;
}

// At "<!DOCTYPE" in the prolog. Old Tiled wrote a DOCTYPE that only names
// its DTD, <!DOCTYPE map SYSTEM "http://...">: that declares nothing and
// is never fetched, so it is read past. Every other DOCTYPE is refused,
// one with an internal subset ([...]) above all: only there can an entity
// be declared.
XmlReader::Event XmlReader::read_doctype() {
  pos_ += 9;
  std::string name;
  const size_t before_name = pos_;
  skip_space();
  if (pos_ == before_name || !read_name(&name))
    return fail(XmlError::kMalformed);
  const size_t after_name = pos_;
  skip_space();
  bool external = false;
  if (pos_ > after_name && (at("SYSTEM") || at("PUBLIC"))) {
    const bool is_public = at("PUBLIC");
    pos_ += 6;
    if ((is_public && !read_literal(true)) || !read_literal(false))
      return fail(XmlError::kMalformed);
    external = true;
    skip_space();
  }
  if (at("[") || (at(">") && !external)) return fail(XmlError::kDoctype);
  if (!at(">")) return fail(XmlError::kMalformed);
  ++pos_;
  doctype_seen_ = true;
  return Event::kDone;  // nothing to report, go on
}

// White space, then a quoted literal: a system identifier (any characters
// but the quote), or a public identifier (PubidChar only).
bool XmlReader::read_literal(bool public_id) {
  const size_t before = pos_;
  skip_space();
  if (pos_ == before || pos_ >= doc_.size()) return false;
  const char quote = doc_[pos_];
  if (quote != '"' && quote != '\'') return false;
  const size_t end = doc_.find(quote, pos_ + 1);
  if (end == std::string_view::npos) return false;
  if (public_id) {
    for (size_t i = pos_ + 1; i < end; ++i) {
      const char c = doc_[i];
      const bool letter_or_digit = (c >= 'a' && c <= 'z') ||
                                   (c >= 'A' && c <= 'Z') ||
                                   (c >= '0' && c <= '9');
      if (!letter_or_digit && !std::strchr(" \r\n-'()+,./:=?;!*#@$_%", c))
        return false;
    }
  }
  pos_ = end + 1;
  return true;
}

XmlReader::Event XmlReader::read_char_data() {
  static const auto stops = [] {
    std::array<bool, 256> t{};
    for (char c : {'<', '&', '\r', ']'}) t[static_cast<uint8_t>(c)] = true;
    return t;
  }();
  // Plain characters in one piece: a map's layer is mostly digits, and
  // handed out where it stands when nothing in it needs decoding.
  const size_t start = pos_;
  // Up to the next tag, a run with nothing to decode in it is the text as
  // it stands: memchr finds both at the speed of memory.
  const size_t next_tag = std::min(doc_.find('<', pos_), doc_.size());
  const char* const run = doc_.data() + pos_;
  const size_t length = next_tag - pos_;
  if (!std::memchr(run, '&', length) && !std::memchr(run, '\r', length) &&
      !std::memchr(run, ']', length)) {
    pos_ = next_tag;
    text_view_ = doc_.substr(start, length);
    return Event::kText;
  }
  while (pos_ < doc_.size() && !stops[static_cast<uint8_t>(doc_[pos_])]) ++pos_;
  text_.assign(doc_.data() + start, pos_ - start);
  while (pos_ < doc_.size() && doc_[pos_] != '<') {
    size_t end = pos_;
    while (end < doc_.size() && !stops[static_cast<uint8_t>(doc_[end])]) ++end;
    text_.append(doc_.data() + pos_, end - pos_);
    pos_ = end;
    if (pos_ >= doc_.size()) break;
    const char c = doc_[pos_];
    if (c == '<') break;
    if (c == '&') {
      if (!read_reference(&text_)) return fail(XmlError::kMalformed);
    } else if (c == ']') {
      if (at("]]>")) return fail(XmlError::kMalformed);
      text_.push_back(c);
      ++pos_;
    } else {  // '\r', alone or before '\n', is a line end
      if (pos_ + 1 < doc_.size() && doc_[pos_ + 1] == '\n') ++pos_;
      text_.push_back('\n');
      ++pos_;
    }
  }
  text_view_ = text_;
  return Event::kText;
}

XmlReader::Event XmlReader::next() {
  if (error_ != XmlError::kNone) return Event::kError;
  if (!started_) {
    started_ = true;
    if (doc_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    size_t bad = 0;
    if (!is_xml_text(doc_.substr(pos_), &bad)) {
      pos_ += bad;  // for the line of the message
      return fail(XmlError::kMalformed);
    }
    if (at("<?xml") && pos_ + 5 < doc_.size() &&
        (is_space(doc_[pos_ + 5]) || doc_[pos_ + 5] == '?')) {
      pos_ += 5;
      if (!read_attributes('?')) return fail(XmlError::kMalformed);
      pos_ += 2;
      const std::string* version = attribute("version");
      const std::string* encoding = attribute("encoding");
      if (!version || version->substr(0, 2) != "1." ||
          (encoding && !equals_ignoring_ascii_case(*encoding, "UTF-8")))
        return fail(XmlError::kMalformed);
      for (const XmlAttribute& a : attributes_)
        if (a.name != "version" && a.name != "encoding" &&
            a.name != "standalone")
          return fail(XmlError::kMalformed);
    }
  }
  if (pending_end_) {
    pending_end_ = false;
    name_ = open_.back();
    open_.pop_back();
    attributes_.clear();
    return Event::kEnd;
  }
  for (;;) {
    if (open_.empty()) {
      skip_space();
      if (pos_ >= doc_.size())
        return root_seen_ ? Event::kDone : fail(XmlError::kMalformed);
      if (doc_[pos_] != '<') return fail(XmlError::kMalformed);
    } else if (pos_ >= doc_.size()) {
      return fail(XmlError::kMalformed);  // ends inside an element
    }
    if (doc_[pos_] != '<') return read_char_data();
    const size_t before = pos_;
    const Event event = read_markup();
    // A comment or processing instruction: nothing to hand out.
    if (event == Event::kDone && pos_ != before) continue;
    return event;
  }
}
