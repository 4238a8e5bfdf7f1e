/*
 * Writes and updates the XML of Tiled tilesets and maps. New documents are put together as strings
 * from a starter layout. Existing ones are never rebuilt: a Walk over the XML reports where
 * elements stand, the update functions collect Edits against those byte offsets, and applied()
 * splices them in at the end, so that whatever has no edit comes through byte for byte. A document
 * that does not fit is refused with a reason and a line before any new text is made. Offsets refer
 * to the old text throughout, which is why the edits are gathered first and applied together.
 */
#include "formats/tiled_files.h"

#include <algorithm>
#include <charconv>

#include "formats/tiled_map.h"
#include "formats/xml.h"
#include "host/ascii.h"
#include "host/host.h"

namespace {

void append_number(std::string* out, int64_t n) {
  // An int64_t takes at most 20 characters, sign included, so to_chars has room for any value and
  // its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out->append(digits, end);
}


// True only if the whole text is one decimal number: an empty string, a leading space or a plus
// sign fails. Text without digits or out of range leaves *value as it was, so a caller's default
// survives; "12x" also returns false, but after 12 has been stored.
bool parse_int(std::string_view s, int64_t* value) {
  const char* end = s.data() + s.size();
  const auto result = std::from_chars(s.data(), end, *value);
  return result.ec == std::errc() && result.ptr == end;
}

// The tile element of the starter tileset, without its indentation.
std::string starter_tile(int id, int32_t attribute) {
  // The first line carries no indentation because the callers place it: sheet_tileset() and the
  // insertions of update_tileset() put one space before it, while a replacement reuses the space
  // already in the document. The later lines bring their own.
  std::string out = "<tile id=\"";
  append_number(&out, id);
  out +=
      "\">\n  <properties>\n"
      "   <property name=\"attribute\" type=\"int\" value=\"";
  append_number(&out, attribute);
  out += "\"/>\n  </properties>\n </tile>";
  return out;
}

// The cells of a layer in CSV as Tiled writes them: a row a line, a comma
// after every gid but the last; each cell's gid is its value plus offset.
// A row at a time into place: a map of a million cells is most of the
// text MAPCUT writes.
template <class Cell>
void append_csv(std::string* out, int64_t width, int64_t height,
                const Cell* cells, uint32_t offset = 0) {
  // The longest cell is ten digits of a 32-bit gid and its comma, 11 bytes; the extra byte is for
  // the line end. The pointer writes below have no other bound, so a longer separator needs a
  // larger row.
  std::vector<char> row(static_cast<size_t>(width) * 11 + 1);
  // Three bytes a cell, such as two digits and a comma, is an estimate that spares most regrowth;
  // the string still grows if the gids are longer.
  out->reserve(out->size() + static_cast<size_t>(width * height) * 3);
  for (int64_t y = 0; y < height; ++y) {
    char* p = row.data();
    for (int64_t x = 0; x < width; ++x) {
      // The sum is made in 32 bits, so a uint8_t cell of 255 with offset 1 gives 256 and does not
      // wrap to 0.
      const uint32_t gid = cells[y * width + x] + offset;
      if (gid < 10) {
        *p++ = static_cast<char>('0' + gid);
      } else if (gid < 100) {
        *p++ = static_cast<char>('0' + gid / 10);
        *p++ = static_cast<char>('0' + gid % 10);
      } else {
        p = std::to_chars(p, p + 10, gid).ptr;
      }
      // A row's last cell keeps its comma unless the row is the last: two rows of two come out as
      // "1,2,\n3,4\n".
      if (x + 1 < width || y + 1 < height) *p++ = ',';
    }
    *p++ = '\n';
    out->append(row.data(), static_cast<size_t>(p - row.data()));
  }
}

// A change to a document: the bytes [begin, end) give way to text.
struct Edit {
  // Offsets into the document as it was read, not as edited so far. With begin equal to end the
  // text is inserted; an empty text only removes.
  size_t begin, end;
  std::string text;
};

// Edits may come in any order but must not overlap, since each copies the bytes from the end of
// the one before it up to its own begin. At one begin, the shorter goes first: an insertion at 50
// must precede a removal of [50, 80), or begin - at would wrap below zero.
std::string applied(std::string_view document, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  std::string out;
  size_t at = 0;
  for (const Edit& edit : edits) {
    out.append(document.substr(at, edit.begin - at));
    out += edit.text;
    at = edit.end;
  }
  out.append(document.substr(at));
  return out;
}

// A start tag with the given attributes set to values (numbers, which
// need no escaping): each where it stands, or added after the last.
std::string with_values(std::string_view tag,
                        const std::vector<std::pair<std::string, int64_t>>& values) {
  // Marks the values written over an existing attribute, so that the loop at the end adds just the
  // others.
  std::vector<bool> found(values.size(), false);
  std::string out;
  size_t i = 1;  // past '<'
  while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\n' &&
         tag[i] != '\r' && tag[i] != '>' && tag[i] != '/')
    ++i;
  out.append(tag.substr(0, i));
  for (;;) {
    // Taken before the white space, so that the copy below keeps the tag's own spacing and line
    // breaks between attributes.
    size_t start = i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' ||
                              tag[i] == '\n' || tag[i] == '\r'))
      ++i;
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') {
      // Steps back over the white space before the tag's end, so that added attributes follow the
      // last one directly: <image source="a" /> given a width of 16 becomes <image source="a"
      // width="16" />.
      i = start;
      break;
    }
    const size_t name_start = i;
    // This scan and the two after it do not check for the end of the tag. They rely on the
    // XmlReader having accepted it, so that every name is followed by '=' and a closed, quoted
    // value.
    while (tag[i] != '=' && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\n' &&
           tag[i] != '\r')
      ++i;
    const std::string_view name = tag.substr(name_start, i - name_start);
    while (tag[i] != '"' && tag[i] != '\'') ++i;  // past '=' and space
    const char quote = tag[i];
    const size_t value_start = ++i;
    while (tag[i] != quote) ++i;
    ++i;
    // Copies the white space, the name, the '=' and the opening quote. The value is then written
    // anew or copied, and closed with the same kind of quote.
    out.append(tag.substr(start, value_start - start));
    size_t which = values.size();
    for (size_t k = 0; k < values.size(); ++k)
      if (values[k].first == name) which = k;
    if (which < values.size()) {
      found[which] = true;
      append_number(&out, values[which].second);
    } else {
      // i already stands past the closing quote, hence the 1 taken off.
      out.append(tag.substr(value_start, i - 1 - value_start));
    }
    out.push_back(quote);
  }
  for (size_t k = 0; k < values.size(); ++k) {
    if (found[k]) continue;
    out += ' ';
    out += values[k].first;
    out += "=\"";
    append_number(&out, values[k].second);
    out += '"';
  }
  out.append(tag.substr(i));
  return out;
}

// Reading a document with the places of its elements.
class Walk {
 public:
  // The reader and doc_ run over the same bytes, so the reader's positions serve as offsets into
  // the document. doc_ is only a view: the document has to outlive the walk.
  explicit Walk(std::string_view document) : doc_(document), xml_(document) {}

  // The next event; false at the end or after an error.
  bool next() {
    event_ = xml_.next();
    return event_ != XmlReader::Event::kDone &&
           event_ != XmlReader::Event::kError;
  }
  bool failed() const { return event_ == XmlReader::Event::kError; }
  long line() const { return xml_.line(); }
  bool at_start() const { return event_ == XmlReader::Event::kStart; }
  bool at_end() const { return event_ == XmlReader::Event::kEnd; }
  bool at_text() const { return event_ == XmlReader::Event::kText; }
  int depth() const { return xml_.depth(); }
  const std::string& name() const { return xml_.name(); }
  // An absent attribute and an empty one both give an empty string; has() tells them apart.
  std::string attribute(std::string_view name) const {
    const std::string* value = xml_.attribute(name);
    return value ? *value : std::string();
  }
  bool has(std::string_view name) const { return xml_.attribute(name) != nullptr; }
  const std::vector<XmlAttribute>& attributes() const {
    return xml_.attributes();
  }
  // False for an absent attribute as well as for an unreadable one. Where absence is allowed,
  // callers ask has() first or leave a default in *value.
  bool int_attribute(std::string_view name, int64_t* value) const {
    const std::string* text = xml_.attribute(name);
    return text && parse_int(*text, value);
  }
  XmlReader& xml() { return xml_; }

  // After a kStart: where its tag begins and ends.
  size_t tag_begin() const { return doc_.rfind('<', xml_.position() - 1); }
  // The offset just past the event last read: past the '>' of a start tag, or past the whole
  // element after its end. tag_begin() searches back from here to the nearest '<', which is the
  // tag's own because XML forbids a raw '<' in attribute values. Both must be asked before next()
  // or skip() moves on.
  size_t position() const { return xml_.position(); }

  // After a kStart: moves to its element's end, counting the elements
  // within; false on an error.
  bool skip(int* inner = nullptr) {
    // At a kStart the depth counts the element itself, and at its kEnd it has already dropped. A
    // lower depth at an end therefore marks this element's end and not that of one within.
    const int depth = xml_.depth();
    while (next()) {
      if (at_end() && xml_.depth() < depth) return true;
      if (inner && at_start()) ++*inner;
    }
    return false;
  }

 private:
  std::string_view doc_;
  XmlReader xml_;
  // Before the first next() no event is current, so none of the at_ tests holds.
  XmlReader::Event event_ = XmlReader::Event::kDone;
};

// Where an element is removed whole: with the white space and the line
// end before it, so that the lines around it stay as they were.
size_t removal_begin(std::string_view document, size_t begin) {
  while (begin > 0 && (document[begin - 1] == ' ' || document[begin - 1] == '\t'))
    --begin;
  if (begin > 0 && document[begin - 1] == '\n') --begin;
  // A line that ended in \r\n loses both bytes, so no stray \r is left at the end of the line
  // above.
  if (begin > 0 && document[begin - 1] == '\r') --begin;
  return begin;
}

// The bytes [begin, end) are the whole element. content decides whether update_tileset() reports
// the id as lost when the element is dropped or reset.
struct TileElement {
  int64_t id = 0;
  size_t begin = 0, end = 0;
  bool content = false;  // anything beyond the starter's attribute 0
  bool has_attribute = false;
  std::string type, value;  // of the attribute property
};

// Reads a tile element from its start to its end.
bool read_tile(Walk& walk, TileElement* tile) {
  tile->begin = walk.tag_begin();
  for (const XmlAttribute& a : walk.attributes())
    if (a.name != "id") tile->content = true;
  // Children stand at depth + 1 and properties at depth + 2. Other children are skipped whole, so
  // a property met at depth + 2 has a properties element as its parent.
  const int depth = walk.depth();
  while (walk.next()) {
    if (walk.at_end() && walk.depth() < depth) {
      tile->end = walk.position();
      return true;
    }
    if (!walk.at_start()) continue;
    if (walk.depth() == depth + 1 && walk.name() == "properties") continue;
    if (walk.depth() == depth + 2 && walk.name() == "property") {
      const std::string name = walk.attribute("name");
      const std::string type = walk.attribute("type");
      const std::string value = walk.attribute("value");
      // The first property of this name supplies the value. A second one changes nothing here,
      // though it may still count as content below.
      if (name == "attribute" && !tile->has_attribute) {
        tile->has_attribute = true;
        tile->type = type;
        tile->value = value;
      }
      // Compared as text against exactly what starter_tile() writes for 0: three attributes, type
      // int, value "0". A value of "00" or a missing type counts as content.
      if (name != "attribute" || type != "int" || value != "0" ||
          walk.attributes().size() != 3)
        tile->content = true;
      // A property of a class holds properties of its own.
      int inner = 0;
      if (!walk.skip(&inner)) return false;
      if (inner > 0) tile->content = true;
      continue;
    }
    tile->content = true;
    if (!walk.skip()) return false;
  }
  // The events ran out before the element's end; the caller looks at failed() for the reason.
  return false;
}

// A bool gives 1 or 0. An int keeps its low 32 bits, so 4294967295 becomes -1. No attribute,
// another type or unreadable text gives 0.
int32_t attribute_value(const TileElement& tile) {
  if (!tile.has_attribute) return 0;
  if (tile.type == "bool") return tile.value == "true" ? 1 : 0;
  int64_t value = 0;
  if (tile.type != "int" || !parse_int(tile.value, &value)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

bool read_tiled_file(const std::string& path, std::string* bytes,
                     host::OpenError* why) {
  // Only a regular file opens.
  host::InputFile file;
  host::OpenError error;
  if (!file.open(path))
    error = file.error();
  else if (file.size() > kMaxTiledFileBytes)
    error = {host::OpenFailure::kTooLarge, ""};
  if (error.why != host::OpenFailure::kNone) {
    if (why) *why = error;
    return false;
  }
  // The size was checked against kMaxTiledFileBytes above, before memory is taken for it.
  bytes->resize(static_cast<size_t>(file.size()));
  // An empty file is a success without a read, which also avoids taking the address of a first
  // byte that is not there. A short read returns false without touching *why, which tells of
  // failures to open and of size.
  return bytes->empty() ||
         file.read_at(0, reinterpret_cast<uint8_t*>(&(*bytes)[0]),
                      bytes->size()) == bytes->size();
}

// attributes must hold at least chips values. The tile size stands here as the literal 16 while
// columns is worked out from kTiledTileSide, so the two have to change together. The division
// rounds down: a partial column at the right edge is not counted.
std::string sheet_tileset(std::string_view name, std::string_view image,
                          int64_t image_width, int64_t image_height, int chips,
                          const int32_t* attributes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<tileset version=\"1.8\" name=\"";
  append_xml_escaped(&out, name);
  out += "\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"";
  append_number(&out, chips);
  out += "\" columns=\"";
  append_number(&out, image_width / kTiledTileSide);
  out += "\">\n <image source=\"";
  append_xml_escaped(&out, image);
  out += "\" width=\"";
  append_number(&out, image_width);
  out += "\" height=\"";
  append_number(&out, image_height);
  out += "\"/>\n";
  for (int k = 0; k < chips; ++k) {
    out += ' ';
    out += starter_tile(k, attributes[k]);
    out += '\n';
  }
  out += "</tileset>\n";
  return out;
}

std::string starter_tileset(std::string_view name, std::string_view image,
                            int64_t image_width, int64_t image_height,
                            int chips) {
  // A negative count is taken as none; cast to size_t as it is, it would ask for an enormous
  // vector.
  const std::vector<int32_t> zeros(static_cast<size_t>(std::max(chips, 0)));
  return sheet_tileset(name, image, image_width, image_height, chips,
                       zeros.data());
}

namespace {

// cells holds width * height values, row by row from the top. The tileset is written with firstgid
// 1, so offset is 1 for cells that are tile ids and 0 for cells that are gids already.
template <class Cell>
std::string tiled_map_of(std::string_view tileset_source, int32_t width,
                         int32_t height, const Cell* cells, uint32_t offset) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<map version=\"1.8\" orientation=\"orthogonal\" "
      "renderorder=\"right-down\" width=\"";
  append_number(&out, width);
  out += "\" height=\"";
  append_number(&out, height);
  out +=
      "\" tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" "
      "nextobjectid=\"1\">\n <tileset firstgid=\"1\" source=\"";
  append_xml_escaped(&out, tileset_source);
  out += "\"/>\n <layer id=\"1\" name=\"Tile Layer 1\" width=\"";
  append_number(&out, width);
  out += "\" height=\"";
  append_number(&out, height);
  out += "\">\n  <data encoding=\"csv\">\n";
  append_csv(&out, width, height, cells, offset);
  out += "</data>\n </layer>\n</map>\n";
  return out;
}

}  // namespace

// The gids are written as given; 0 is Tiled's empty cell.
std::string cells_tiled_map(std::string_view tileset_source, int32_t width,
                            int32_t height, const std::vector<uint32_t>& gids) {
  return tiled_map_of(tileset_source, width, height, gids.data(), 0);
}

// Chip 0 becomes gid 1 and chip 255 gid 256, so no chip turns into the empty cell 0.
std::string chips_tiled_map(std::string_view tileset_source, int32_t width,
                            int32_t height, const std::vector<uint8_t>& chips) {
  return tiled_map_of(tileset_source, width, height, chips.data(), 1);
}

// The comparison itself is the fill value: gid 1, the tileset's first tile, if there are chips,
// and the empty 0 if there are none.
std::string starter_tiled_map(std::string_view tileset_source, int chips) {
  return cells_tiled_map(
      tileset_source, kStarterMapSide, kStarterMapSide,
      std::vector<uint32_t>(kStarterMapSide * kStarterMapSide, chips > 0));
}

// Works in two stages. The walk checks the root and the image and notes every tile element it
// reads; after it, each noted element is kept, reset or removed, and missing ones are inserted. A
// refusal comes during the first stage or right after it, with text still unset.
TilesetUpdate update_tileset(std::string_view tileset,
                             const SheetOfTileset& sheet) {
  TilesetUpdate update;
  Walk walk(tileset);
  auto refuse = [&](NotOurs why) {
    update.not_ours = why;
    update.line = walk.line();
    return update;
  };
  std::vector<Edit> edits;
  std::vector<TileElement> tiles;
  int64_t old_count = 0;
  bool root = false, image = false;
  size_t after_image = 0;
  while (walk.next()) {
    if (!walk.at_start()) continue;
    if (walk.depth() == 1) {
      if (walk.name() != "tileset") return refuse(NotOurs::kRoot);
      root = true;
      int64_t width = 0, height = 0, margin = 0, spacing = 0;
      if (!walk.int_attribute("tilewidth", &width) ||
          !walk.int_attribute("tileheight", &height) ||
          width != kTiledTileSide || height != kTiledTileSide)
        return refuse(NotOurs::kTileSize);
      // Both attributes may be absent, which means 0, but one that is present has to be readable
      // and 0.
      if ((walk.has("margin") && !walk.int_attribute("margin", &margin)) ||
          (walk.has("spacing") && !walk.int_attribute("spacing", &spacing)) ||
          margin != 0 || spacing != 0)
        return refuse(NotOurs::kMarginSpacing);
      // Without a tilecount old_count stays 0, and then every tile that has no element is given
      // one below.
      walk.int_attribute("tilecount", &old_count);
      const size_t begin = walk.tag_begin();
      // The edit covers the start tag alone, so it cannot overlap the edits of the elements
      // within.
      edits.push_back({begin, walk.position(),
                       with_values(tileset.substr(begin, walk.position() - begin),
                                   {{"tilecount", sheet.tiles},
                                    {"columns", sheet.width / kTiledTileSide}})});
      continue;
    }
    if (walk.depth() != 2) continue;
    if (walk.name() == "image") {
      if (image || !walk.has("source") ||
          !equals_ignoring_ascii_case(walk.attribute("source"), sheet.image))
        return refuse(NotOurs::kImage);
      image = true;
      const size_t begin = walk.tag_begin();
      edits.push_back({begin, walk.position(),
                       with_values(tileset.substr(begin, walk.position() - begin),
                                   {{"width", sheet.width},
                                    {"height", sheet.height}})});
      // The tag's offsets were taken before this. after_image must lie beyond the element's end,
      // whether it is an empty tag or has a separate closing one.
      if (!walk.skip()) break;
      after_image = walk.position();
    } else if (walk.name() == "tile") {
      TileElement tile;
      if (!walk.int_attribute("id", &tile.id) || !read_tile(walk, &tile))
        break;
      tiles.push_back(tile);
    } else if (!walk.skip()) {
      break;
    }
  }
  // A reader error also breaks out of the loop early, so it is tested first; otherwise broken XML
  // would be reported as a missing root or image.
  if (walk.failed()) return refuse(NotOurs::kXml);
  if (!root) return refuse(NotOurs::kRoot);
  if (!image) return refuse(NotOurs::kImage);

  // What becomes of each tile element, and where the new ones go: after
  // the last kept one of a lower id, or after the image.
  std::vector<bool> placed(static_cast<size_t>(sheet.tiles), false);
  std::vector<size_t> anchor_of;  // of each kept element, its end
  std::vector<int64_t> kept_ids;
  for (const TileElement& tile : tiles) {
    // Tested on the 64-bit id before any cast, so that a negative or huge id never becomes an
    // index.
    const bool within = tile.id >= 0 && tile.id < sheet.tiles;
    // renewed may be shorter than the tile count; an id past its end is not renewed.
    const bool renewed =
        within && static_cast<size_t>(tile.id) < sheet.renewed.size() &&
        sheet.renewed[static_cast<size_t>(tile.id)];
    if (within && placed[static_cast<size_t>(tile.id)]) {
      // A second element of one id: Tiled keeps the first.
      edits.push_back({removal_begin(tileset, tile.begin), tile.end, ""});
      continue;
    }
    // With 4 tiles, an element of id 6 is removed, a renewed id 2 is replaced by the starter's,
    // and any other is left as it is with its attribute read out. An id counts as lost only if its
    // element held content.
    if (!within || renewed) {
      if (tile.content) update.lost.push_back(static_cast<int>(tile.id));
      if (!within) {
        edits.push_back({removal_begin(tileset, tile.begin), tile.end, ""});
        continue;
      }
      edits.push_back({tile.begin, tile.end,
                       starter_tile(static_cast<int>(tile.id), 0)});
    } else {
      update.attributes[static_cast<size_t>(tile.id)] = attribute_value(tile);
    }
    placed[static_cast<size_t>(tile.id)] = true;
    kept_ids.push_back(tile.id);
    // The old end serves as an anchor for a replaced element too: the replacement ends at this
    // offset, and an insertion here sorts after it.
    anchor_of.push_back(tile.end);
  }
  // The tiles the tileset had no place for get the starter's.
  for (int id = 0; id < sheet.tiles; ++id) {
    const bool renewed = static_cast<size_t>(id) < sheet.renewed.size() &&
                         sheet.renewed[static_cast<size_t>(id)];
    // Tiled may leave out the element of a tile that has no data, so an old tile without one stays
    // so. Going from 8 tiles to 10, ids 8 and 9 get elements, but a missing id 3 does only if it
    // is renewed.
    if (placed[static_cast<size_t>(id)] || (id < old_count && !renewed))
      continue;
    size_t at = after_image;
    int64_t best = -1;
    // Elements may stand in any order, so all are searched for the highest lower id: with 0, 5, 2
    // kept, a new 3 goes after 2.
    for (size_t k = 0; k < kept_ids.size(); ++k)
      if (kept_ids[k] < id && kept_ids[k] > best) {
        best = kept_ids[k];
        at = anchor_of[k];
      }
    edits.push_back({at, at, "\n " + starter_tile(id, 0)});
  }
  // Insertions at one place stay in the order of their ids.
  update.text = applied(tileset, edits);
  // Edits that write the values already there leave the text equal, and that counts as no change.
  update.changed = update.text != tileset;
  std::sort(update.lost.begin(), update.lost.end());
  return update;
}

namespace {

// A tile layer's data as the map holds it.
struct LayerData {
  size_t begin = 0, end = 0;  // the data element
  std::string encoding, compression;
  std::string text;
  std::vector<uint32_t> tile_gids;  // <tile> elements
  bool chunks = false;
};

// Reads up to the data element's end. keep_text is false where the old cells are not needed, which
// saves copying their text.
bool read_data(Walk& walk, LayerData* data, bool keep_text) {
  data->begin = walk.tag_begin();
  data->encoding = walk.attribute("encoding");
  data->compression = walk.attribute("compression");
  const int depth = walk.depth();
  while (walk.next()) {
    if (walk.at_end() && walk.depth() < depth) {
      data->end = walk.position();
      return true;
    }
    if (walk.at_text()) {
      // Appended, since the text may arrive in several events.
      if (keep_text) walk.xml().append_text_to(&data->text);
      continue;
    }
    if (!walk.at_start()) continue;
    if (walk.name() == "chunk") data->chunks = true;
    if (walk.name() == "tile") {
      int64_t gid = 0;
      // A tile without a gid is an empty cell, 0. One that is unreadable or does not fit 32 bits
      // becomes -1 and makes the whole layer unreadable.
      if (walk.has("gid") && (!walk.int_attribute("gid", &gid) || gid < 0 ||
                              gid > 0xFFFFFFFF))
        gid = -1;
      data->tile_gids.push_back(static_cast<uint32_t>(gid));
      if (gid < 0) data->chunks = true;  // unreadable all the same
    }
    if (!walk.skip()) return false;
  }
  return false;
}

// Without an encoding the cells are tile elements: only white space may stand between them, and
// their number must be exactly width * height. With an encoding the text goes to
// read_layer_gids(). The caller bounds the sides before the product is formed.
bool layer_gids(const LayerData& data, int64_t width, int64_t height,
                std::vector<uint32_t>* gids) {
  if (data.chunks) return false;
  if (data.encoding.empty()) {
    for (char c : data.text)
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
    if (data.tile_gids.size() != static_cast<size_t>(width * height))
      return false;
    *gids = data.tile_gids;
    return true;
  }
  return read_layer_gids(data.encoding, data.compression, data.text, width,
                         height, gids);
}

}  // namespace

// chips holds the new map's width * height cells. They go into the first layer not named
// "attribute"; other layers are cut or extended to the new size, and those that already have it
// are untouched.
MapUpdate update_tiled_map(std::string_view map, std::string_view tileset_source,
                           int32_t width, int32_t height,
                           const std::vector<uint8_t>& chips) {
  MapUpdate update;
  Walk walk(map);
  auto refuse = [&](NotOurs why) {
    update.not_ours = why;
    update.line = walk.line();
    return update;
  };
  std::vector<Edit> edits;
  bool root = false, chip_layer = false;
  int tilesets = 0;
  int64_t first_gid = 0;
  // Replaces the whole data element, tags included, so the layer ends up as plain CSV whatever its
  // encoding or compression was.
  auto data_text = [&](int64_t w, int64_t h, const std::vector<uint32_t>& gids) {
    std::string text = "<data encoding=\"csv\">\n";
    append_csv(&text, w, h, gids.data());
    text += "</data>";
    return text;
  };
  while (walk.next()) {
    if (!walk.at_start()) continue;
    if (walk.depth() == 1) {
      if (walk.name() != "map") return refuse(NotOurs::kRoot);
      root = true;
      if (walk.attribute("orientation") != "orthogonal")
        return refuse(NotOurs::kOrientation);
      int64_t tile_width = 0, tile_height = 0;
      if (!walk.int_attribute("tilewidth", &tile_width) ||
          !walk.int_attribute("tileheight", &tile_height) ||
          tile_width != kTiledTileSide || tile_height != kTiledTileSide)
        return refuse(NotOurs::kTileSize);
      if (walk.has("infinite") && walk.attribute("infinite") != "0")
        return refuse(NotOurs::kInfinite);
      walk.int_attribute("width", &update.width);
      walk.int_attribute("height", &update.height);
      const size_t begin = walk.tag_begin();
      edits.push_back({begin, walk.position(),
                       with_values(map.substr(begin, walk.position() - begin),
                                   {{"width", width}, {"height", height}})});
      continue;
    }
    if (walk.name() == "tileset" && walk.depth() == 2) {
      // Evaluated before skip(), which moves the reader on from this tag's attributes.
      const bool sheet =
          walk.int_attribute("firstgid", &first_gid) && first_gid >= 1 &&
          equals_ignoring_ascii_case(walk.attribute("source"), tileset_source);
      // An embedded tileset has elements of its own.
      int inner = 0;
      if (!walk.skip(&inner)) break;
      if (++tilesets > 1 || !sheet || inner > 0)
        return refuse(NotOurs::kTileset);
      continue;
    }
    // A group is entered and not skipped, so its layers turn up in this same loop at a greater
    // depth. That is why layers are not held to depth 2.
    if (walk.name() != "layer") {
      // Groups hold layers; the rest is kept as it is.
      if (walk.name() != "group" && !walk.skip()) break;
      continue;
    }
    const std::string name = walk.attribute("name");
    const bool chips_here =
        !chip_layer && !equals_ignoring_ascii_case(name, "attribute");
    int64_t layer_width = 0, layer_height = 0;
    walk.int_attribute("width", &layer_width);
    walk.int_attribute("height", &layer_height);
    const size_t tag_begin = walk.tag_begin();
    const size_t tag_end = walk.position();
    // A missing or unreadable size was left at 0 and so counts as different.
    const bool resized = layer_width != width || layer_height != height;
    LayerData data;
    bool has_data = false;
    const int depth = walk.depth();
    bool ok = false;
    while (walk.next()) {
      if (walk.at_end() && walk.depth() < depth) {
        ok = true;
        break;
      }
      if (!walk.at_start()) continue;
      // Only the first data element directly under the layer is read; its other children are
      // passed over and stay in the text.
      if (walk.name() == "data" && walk.depth() == depth + 1 && !has_data) {
        has_data = true;
        if (!read_data(walk, &data, !chips_here && resized)) break;
      } else if (!walk.skip()) {
        break;
      }
    }
    if (!ok) break;
    if (data.chunks && chips_here) return refuse(NotOurs::kInfinite);
    if (!chips_here && !resized) continue;
    if (!has_data) {
      update.layer = name;
      return refuse(NotOurs::kLayerData);
    }
    std::vector<uint32_t> gids;
    if (chips_here) {
      chip_layer = true;
      gids.resize(chips.size());
      // The chip number is a tile id, and gids start at the tileset's firstgid: with firstgid 1,
      // chip 4 becomes gid 5.
      for (size_t i = 0; i < chips.size(); ++i)
        gids[i] = static_cast<uint32_t>(first_gid + chips[i]);
    } else {
      // A layer's size, as any map's, is bounded before its cells are.
      std::vector<uint32_t> old;
      if (layer_width < 1 || layer_width > kMaxTiledSide || layer_height < 1 ||
          layer_height > kMaxTiledSide ||
          !layer_gids(data, layer_width, layer_height, &old)) {
        update.layer = name;
        return refuse(NotOurs::kLayerData);
      }
      // Cells are kept from the top left corner and new ones are empty. From 3 by 2 to 2 by 3, the
      // first two columns of both rows stay and the third row is all 0.
      gids.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
      for (int64_t y = 0; y < std::min<int64_t>(height, layer_height); ++y)
        for (int64_t x = 0; x < std::min<int64_t>(width, layer_width); ++x)
          gids[static_cast<size_t>(y * width + x)] =
              old[static_cast<size_t>(y * layer_width + x)];
      // Records the size the layer had before.
      update.resized.push_back({name, layer_width, layer_height});
    }
    // The layer's tag and its data are separate edits, so that what stands between them, such as
    // properties, is kept.
    edits.push_back({tag_begin, tag_end,
                     with_values(map.substr(tag_begin, tag_end - tag_begin),
                                 {{"width", width}, {"height", height}})});
    edits.push_back({data.begin, data.end, data_text(width, height, gids)});
  }
  if (walk.failed()) return refuse(NotOurs::kXml);
  if (!root) return refuse(NotOurs::kRoot);
  if (tilesets != 1) return refuse(NotOurs::kTileset);
  if (!chip_layer) return refuse(NotOurs::kNoChipLayer);
  update.text = applied(map, edits);
  // The chip layer is always written anew, so a map with the same cells in another encoding still
  // counts as changed.
  update.changed = update.text != map;
  return update;
}
