/*
 * Makes Tiled tilesets and maps as text, and brings a user's own tileset or map up to date with a
 * changed sheet or changed chips. An update walks the XML once, notes the byte range of what it
 * has to change and pairs it with new text, in the line ends, quotes and indentation found in that
 * file. The ranges are offsets into the unchanged document, so they can be gathered in whatever
 * order is handy; applied() sorts and splices them after the walk, and bytes outside them stay as
 * they were. What an update can't take ends it early with a reason and a line, before the new text
 * is made.
 */
#include "formats/tiled_files.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "formats/tiled_layer_data.h"
#include "formats/tiled_map.h"
#include "formats/xml.h"
#include "host/ascii.h"
#include "host/host.h"
#include "host/text.h"

namespace {

// The longest value, -9223372036854775808, has 20 characters, so the buffer can't run out.
// to_chars() writes no terminating zero, hence the append up to its end pointer.
void append_number(std::string* out, int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out->append(digits, end);
}


// The whole string has to be the number: an empty one, " 5", "+5", "5px" or one past 64 bits gives
// false. For "5px" *value has become 5 by then, while for a string with no number at its start it
// keeps what it held.
bool parse_int(std::string_view s, int64_t* value) {
  const char* end = s.data() + s.size();
  const auto result = std::from_chars(s.data(), end, *value);
  return result.ec == std::errc() && result.ptr == end;
}

// How a file of the user's has what is added to it written: its line
// end (that of its first line), the quote of its attributes (that of the
// root element's first) and the indentation of one level (that of the
// root element's first child). Tiled's own files take the defaults.
struct Style {
  std::string eol = "\n";
  char quote = '"';
  std::string indent = " ";
};

// The value is a number and so can't hold the quote that encloses it; a caller with text would
// have to escape it first.
std::string quoted(const Style& style, std::string_view name, int64_t value) {
  std::string out(name);
  out += '=';
  out += style.quote;
  append_number(&out, value);
  out += style.quote;
  return out;
}

// The tile element of the starter tileset, without its indentation.
std::string starter_tile(int id, int32_t attribute, const Style& style = {}) {
  // The first line has no indentation because the caller has written it, or it still stands in the
  // file before a replaced element. The lines after it count their levels from the root: two for
  // properties, three for property, one for the closing tag.
  const std::string& i = style.indent;
  const char q = style.quote;
  std::string out = "<tile " + quoted(style, "id", id) + ">" + style.eol;
  out += i + i + "<properties>" + style.eol + i + i + i + "<property name=" + q +
         "attribute" + q + " type=" + q + "int" + q + " " +
         quoted(style, "value", attribute) + "/>" + style.eol;
  out += i + i + "</properties>" + style.eol + i + "</tile>";
  return out;
}

// A change to a document: the bytes [begin, end) give way to text.
struct Edit {
  // Offsets into the document before any change. With begin equal to end nothing is taken out and
  // the text is inserted there.
  size_t begin, end;
  std::string text;
};

// The ranges must not overlap: an edit that begins before the end of the last one would make
// edit.begin - at wrap round to a huge length.
std::string applied(std::string_view document, std::vector<Edit> edits) {
  // At one place an insertion sorts before a removal, having the lower end. Say a tile is added at
  // 100, where the removal of the next element, 100 to 180, begins too: (100, 100) goes first and
  // at stays 100; the other way round, at would already be 180. The stable sort keeps insertions
  // at one place in the order they were pushed.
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
// need no escaping): each where it stands, or added after the last in
// the file's quotes.
std::string with_values(std::string_view tag,
                        const std::vector<std::pair<std::string, int64_t>>& values,
                        const Style& style = {}) {
  // Marks the values whose attribute was met in the tag, so that the loop at the end adds just the
  // others.
  std::vector<bool> found(values.size(), false);
  std::string out;
  size_t i = 1;  // past '<'
  while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\n' &&
         tag[i] != '\r' && tag[i] != '>' && tag[i] != '/')
    ++i;
  out.append(tag.substr(0, i));
  for (;;) {
    // Where the white space before the next attribute begins. It is copied together with that
    // attribute, so line breaks between attributes survive.
    size_t start = i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' ||
                              tag[i] == '\n' || tag[i] == '\r'))
      ++i;
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') {
      // Back to before the white space, so that new attributes follow the last value and the space
      // stays with the tag's end: <image source="a" /> with a width of 16 becomes <image
      // source="a" width="16" />.
      i = start;
      break;
    }
    // From here to the closing quote nothing tests for the tag's end. The tag has to be a complete
    // start tag, with an = and a quoted value after each name, as the callers cut it from what the
    // XML reader has passed.
    const size_t name_start = i;
    while (tag[i] != '=' && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\n' &&
           tag[i] != '\r')
      ++i;
    const std::string_view name = tag.substr(name_start, i - name_start);
    while (tag[i] != '"' && tag[i] != '\'') ++i;  // past '=' and space
    // The value ends at the same kind of quote it began with, since it may hold the other kind.
    const char quote = tag[i];
    const size_t value_start = ++i;
    while (tag[i] != quote) ++i;
    ++i;
    // White space, name, = and opening quote, as they stood. A replaced value thus keeps its own
    // quotes; the style's quote is for added attributes.
    out.append(tag.substr(start, value_start - start));
    // values.size() stands for an attribute that is not to be changed.
    size_t which = values.size();
    for (size_t k = 0; k < values.size(); ++k)
      if (values[k].first == name) which = k;
    if (which < values.size()) {
      found[which] = true;
      append_number(&out, values[which].second);
    } else {
      out.append(tag.substr(value_start, i - 1 - value_start));
    }
    out.push_back(quote);
  }
  for (size_t k = 0; k < values.size(); ++k) {
    if (found[k]) continue;
    out += ' ';
    out += quoted(style, values[k].first, values[k].second);
  }
  // What is left is the white space before the end, if there is any, and > or />.
  out.append(tag.substr(i));
  return out;
}

// Reading a document with the places of its elements.
class Walk {
 public:
  // Keeps a view of the document, not a copy: the text has to outlive the walk.
  explicit Walk(std::string_view document) : doc_(document), xml_(document) {}

  // The next event; false at the end or after an error.
  bool next() {
    // The end and an error both give false, so a loop over next() needs failed() afterwards to
    // tell a whole document from a broken one.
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
  // A missing attribute and an empty one both give an empty string; has() tells them apart.
  std::string attribute(std::string_view name) const {
    const std::string* value = xml_.attribute(name);
    return value ? *value : std::string();
  }
  bool has(std::string_view name) const { return xml_.attribute(name) != nullptr; }
  const std::vector<XmlAttribute>& attributes() const {
    return xml_.attributes();
  }
  // False for a missing attribute as well as for one that is no number. When it is missing *value
  // is left alone, so a caller can set a default beforehand.
  bool int_attribute(std::string_view name, int64_t* value) const {
    const std::string* text = xml_.attribute(name);
    return text && parse_int(*text, value);
  }
  XmlReader& xml() { return xml_; }

  // After a kStart: where its tag begins and ends.
  size_t tag_begin() const { return doc_.rfind('<', xml_.position() - 1); }
  // Just past the tag last read. tag_begin() searches back from here for '<', which finds the
  // tag's own, since XML allows no bare '<' inside an attribute's value.
  size_t position() const { return xml_.position(); }

  // After a kStart: moves to its element's end, counting the elements
  // within; false on an error.
  bool skip(int* inner = nullptr) {
    // An end event comes with the depth already lowered. For an element at depth 2, the end of a
    // child leaves 2 and its own end leaves 1, so the first depth below the starting one is its
    // own end.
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
  XmlReader::Event event_ = XmlReader::Event::kDone;
};

// Where an element is removed whole: with the white space and the line
// end before it, so that the lines around it stay as they were.
size_t removal_begin(std::string_view document, size_t begin) {
  // The line end after the element is not part of the removal and now closes the line before it.
  // Where other elements stand before it on its line, just the blanks between them go.
  while (begin > 0 && (document[begin - 1] == ' ' || document[begin - 1] == '\t'))
    --begin;
  if (begin > 0 && document[begin - 1] == '\n') --begin;
  if (begin > 0 && document[begin - 1] == '\r') --begin;
  return begin;
}

// The line end of a document's first line.
std::string eol_of(std::string_view document) {
  // A document without a line end gets "\n". The test of lf > 0 keeps the look at the byte before
  // it inside the document when the first line is empty.
  const size_t lf = document.find('\n');
  return lf != std::string_view::npos && lf > 0 && document[lf - 1] == '\r'
             ? "\r\n"
             : "\n";
}

// The quote of a start tag's first attribute, or '"' when it has none.
char quote_of(std::string_view tag) {
  // The first quote character after the first = opens the first attribute's value, so quotes
  // further inside the tag don't matter.
  const size_t equals = tag.find('=');
  for (size_t i = equals; equals != std::string_view::npos && i < tag.size(); ++i)
    if (tag[i] == '"' || tag[i] == '\'') return tag[i];
  return '"';
}

// Where an element's tag stands on a line of its own: the white space
// before it on that line, which may be none.
bool indentation_before(std::string_view document, size_t begin,
                        std::string* indent) {
  // When something other than blanks stands before the tag on its line, the result is false and
  // *indent is untouched, so callers keep their default.
  size_t i = begin;
  while (i > 0 && (document[i - 1] == ' ' || document[i - 1] == '\t')) --i;
  if (i > 0 && document[i - 1] != '\n') return false;
  indent->assign(document.substr(i, begin - i));
  return true;
}

// A tile id named by an element (a frame, a wang tile, a wang set's or
// colour's or terrain's picture) where it stands.
struct TileReference {
  int64_t tile = 0;
  size_t begin = 0, end = 0;  // the element, or its start tag
};

// What read_tile() found in one tile element: the offsets for later edits, and whether replacing
// the element would lose something of the user's.
struct TileElement {
  int64_t id = 0;
  size_t begin = 0, end = 0;
  bool content = false;  // anything beyond the starter's attribute 0
  bool has_attribute = false;
  std::string type, value;  // of the attribute property
  // An end of 0 means that no animation was read yet, as no element can end at the document's
  // first byte.
  size_t animation_begin = 0, animation_end = 0;
  std::vector<TileReference> frames;  // the animation's
};

// Reads an animation from its start to its end: the frames that name a
// tile by a number.
bool read_animation(Walk& walk, TileElement* tile) {
  // Called on the animation's start tag; on true the walk stands on its end tag, so the caller
  // goes on with what follows it.
  tile->animation_begin = walk.tag_begin();
  const int depth = walk.depth();
  while (walk.next()) {
    if (walk.at_end() && walk.depth() < depth) {
      tile->animation_end = walk.position();
      return true;
    }
    if (!walk.at_start()) continue;
    TileReference frame;
    frame.begin = walk.tag_begin();
    // Read before skip(), which moves the walk on, and with it the attributes that can be asked
    // for.
    const bool named =
        walk.name() == "frame" && walk.int_attribute("tileid", &frame.tile);
    if (!walk.skip()) return false;
    frame.end = walk.position();
    if (named) tile->frames.push_back(frame);
  }
  return false;
}

// Reads a tile element from its start to its end.
bool read_tile(Walk& walk, TileElement* tile) {
  // Called on the tile's start tag. Children are skipped whole except for properties and the first
  // animation, which are entered.
  tile->begin = walk.tag_begin();
  for (const XmlAttribute& a : walk.attributes())
    if (a.name != "id") tile->content = true;
  const int depth = walk.depth();
  while (walk.next()) {
    if (walk.at_end() && walk.depth() < depth) {
      tile->end = walk.position();
      return true;
    }
    if (!walk.at_start()) continue;
    // Not skipped, so that the property elements inside come up in this same loop. With the tile
    // at depth 2, properties is at 3 and each property at 4.
    if (walk.depth() == depth + 1 && walk.name() == "properties") continue;
    if (walk.depth() == depth + 1 && walk.name() == "animation" &&
        tile->animation_end == 0) {
      tile->content = true;
      if (!read_animation(walk, tile)) return false;
      continue;
    }
    // Two levels down can only mean inside properties here, since the tile's other children are
    // consumed whole by read_animation() or skip().
    if (walk.depth() == depth + 2 && walk.name() == "property") {
      // Copies, because skip() below moves the walk past this element.
      const std::string name = walk.attribute("name");
      const std::string type = walk.attribute("type");
      const std::string value = walk.attribute("value");
      if (name == "attribute" && !tile->has_attribute) {
        tile->has_attribute = true;
        tile->type = type;
        tile->value = value;
      }
      // The starter writes exactly name, type and value, with the int 0. Another value, another
      // property or a fourth attribute is something the user would miss.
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
  return false;
}

// The tile's attribute number, or 0 where there is none that can be read as an int or a bool. A
// number too wide for 32 bits keeps its low 32: 4294967295 gives -1.
int32_t attribute_value(const TileElement& tile) {
  if (!tile.has_attribute) return 0;
  if (tile.type == "bool") return tile.value == "true" ? 1 : 0;
  int64_t value = 0;
  if (tile.type != "int" || !parse_int(tile.value, &value)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

// When the file can't be opened or is too large, *why is set and *bytes is left alone. A read that
// comes up short returns false too, but leaves *why as it was and *bytes already resized. An empty
// file is a success with no bytes.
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
  bytes->resize(static_cast<size_t>(file.size()));
  return bytes->empty() ||
         file.read_at(0, reinterpret_cast<uint8_t*>(&(*bytes)[0]),
                      bytes->size()) == bytes->size();
}

// attributes must hold one number for each of the chips. The tile size is written out as 16, so
// kTiledTileSide, which columns is computed with, has to stay in step with it. A rest of the width
// too narrow for a whole tile doesn't count as a column.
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
  // A negative count, cast to size_t as it is, would ask for a huge vector.
  const std::vector<int32_t> zeros(static_cast<size_t>(std::max(chips, 0)));
  return sheet_tileset(name, image, image_width, image_height, chips,
                       zeros.data());
}

namespace {

// The offset turns a cell into a gid: 0 for cells that are gids already, 1 for chips. It goes with
// the firstgid of 1 written below, under which chip 0 is gid 1 and gid 0 is left to mean an empty
// cell.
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
  tiled::append_csv(&out, width, height, cells, offset);
  out += "</data>\n </layer>\n</map>\n";
  return out;
}

}  // namespace

// Just the pointer is passed on, so the vector must hold width * height cells; the same goes for
// the chips below.
std::string cells_tiled_map(std::string_view tileset_source, int32_t width,
                            int32_t height, const std::vector<uint32_t>& gids) {
  return tiled_map_of(tileset_source, width, height, gids.data(), 0);
}

std::string chips_tiled_map(std::string_view tileset_source, int32_t width,
                            int32_t height, const std::vector<uint8_t>& chips) {
  return tiled_map_of(tileset_source, width, height, chips.data(), 1);
}

std::string starter_tiled_map(std::string_view tileset_source, int chips) {
  // chips > 0 becomes the number 1 or 0: the map is filled with the tileset's first tile, or left
  // empty when the tileset has none.
  return cells_tiled_map(
      tileset_source, kStarterMapSide, kStarterMapSide,
      std::vector<uint32_t>(kStarterMapSide * kStarterMapSide, chips > 0));
}

namespace {

// The tiles a wang set or a terrain names: the tile that pictures it and
// its colours, and the wang tiles it is made of.
struct TileNamer {
  // One set or terrain with the places to edit when tiles go. A picture is changed inside its
  // start tag, a member is removed whole, so their ranges are kept differently.
  DroppedTiles::From from = DroppedTiles::From::kWangSet;
  std::string name;
  std::vector<TileReference> pictures;  // start tags; tile -1 names none
  std::vector<TileReference> members;   // whole elements
};

// Reads <wangsets> or <terraintypes> from its start to its end.
bool read_tile_namers(Walk& walk, std::vector<TileNamer>* namers) {
  // With <wangsets> at depth 2, a set is at 3 and its colours and wang tiles at 4. The sets and
  // terrains are entered; whatever else comes up is skipped whole once its reference has been
  // taken.
  const int depth = walk.depth();
  bool in_namer = false;
  while (walk.next()) {
    if (walk.at_end() && walk.depth() < depth) return true;
    if (!walk.at_start()) continue;
    TileReference reference;
    // For now the range of the start tag, which is what a picture needs. For a wang tile the end
    // is moved to the element's end after skip().
    reference.begin = walk.tag_begin();
    reference.end = walk.position();
    const std::string& name = walk.name();
    if (walk.depth() == depth + 1) {
      in_namer = name == "wangset" || name == "terrain";
      if (!in_namer) {
        if (!walk.skip()) return false;
        continue;
      }
      TileNamer namer;
      namer.from = name == "wangset" ? DroppedTiles::From::kWangSet
                                     : DroppedTiles::From::kTerrain;
      namer.name = walk.attribute("name");
      if (walk.int_attribute("tile", &reference.tile))
        namer.pictures.push_back(reference);
      namers->push_back(namer);
      continue;  // into its colours and tiles
    }
    // Taken anew for each element, since a push_back() may move the namers in memory.
    TileNamer* namer = in_namer ? &namers->back() : nullptr;
    if (namer && namer->from == DroppedTiles::From::kWangSet) {
      if ((name == "wangcolor" || name == "wangcornercolor" ||
           name == "wangedgecolor") &&
          walk.int_attribute("tile", &reference.tile))
        namer->pictures.push_back(reference);
      // Settled before skip(), because name refers to the reader's own string, which changes as
      // the walk goes on.
      const bool member =
          name == "wangtile" && walk.int_attribute("tileid", &reference.tile);
      if (!walk.skip()) return false;
      reference.end = walk.position();
      if (member) namer->members.push_back(reference);
      continue;
    }
    if (!walk.skip()) return false;
  }
  return false;
}

}  // namespace

// The formats must fit the arguments in number, type and order: frames takes the file as a string,
// the tile as a long long and the ids as a string; the other two take the file, the name and the
// ids, each a string.
void say_dropped(std::FILE* out, const std::string& tileset,
                 const DroppedTiles& dropped, const char* frames,
                 const char* wang_tiles, const char* terrain_tile) {
  std::string ids, name;
  for (int64_t id : dropped.ids)
    ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  // A name that can't be converted is shown with the bytes it has.
  if (!host::from_utf8(dropped.name, &name)) name = dropped.name;
  const std::string file = shown_name(tileset);
  if (dropped.from == DroppedTiles::From::kAnimation)
    std::fprintf(out, frames, file.c_str(),
                 static_cast<long long>(dropped.tile), ids.c_str());
  else
    std::fprintf(out,
                 dropped.from == DroppedTiles::From::kWangSet ? wang_tiles
                                                              : terrain_tile,
                 file.c_str(), shown_name(name).c_str(), ids.c_str());
}

// True where path, seen from the folder of the file that holds it, leads to name in that same
// folder, ignoring ASCII case. "Sheet.PNG" and "a/../sheet.png" both match "sheet.png";
// "gfx/sheet.png", "../sheet.png" and an absolute path don't.
bool names_same_file(std::string_view path, std::string_view name) {
  if (path.empty() || path[0] == '/') return false;
  const size_t slash = path.rfind('/');
  const std::string_view file =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!equals_ignoring_ascii_case(file, name)) return false;
  // The folders before it come to none, as Tiled takes them, by the
  // letters: "." is the folder itself, "a/.." is too.
  int folders = 0;
  // Goes through the parts up to the last slash. For "a/../x.png" that slash is at 4: "a" makes
  // folders 1, ".." makes it 0, and start is then 5, past the slash, which ends the loop.
  size_t start = 0;
  while (slash != std::string_view::npos && start <= slash) {
    const size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // Above the starting folder nothing is known of the names, so a path that climbs out is
      // refused even if it might come back in.
      if (--folders < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++folders;
    }
    start = end + 1;
  }
  return folders == 0;
}

// Works in two stages. The walk checks that the tileset is one it can update and collects its
// tiles, wang sets and terrains; then, with the whole file known to be readable, each of them is
// compared with the sheet and its edits are added.
TilesetUpdate update_tileset(std::string_view tileset,
                             const SheetOfTileset& sheet) {
  TilesetUpdate update;
  Walk walk(tileset);
  // Returns the update with the reason and the line the walk has reached, for the callers to
  // return at once.
  auto refuse = [&](NotOurs why) {
    update.not_ours = why;
    update.line = walk.line();
    return update;
  };
  Style style;
  style.eol = eol_of(tileset);
  bool indented = false;
  std::vector<Edit> edits;
  std::vector<TileElement> tiles;
  std::vector<TileNamer> namers;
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
      // Margin and spacing may be missing, which counts as 0, but one that is there has to be a
      // number.
      if ((walk.has("margin") && !walk.int_attribute("margin", &margin)) ||
          (walk.has("spacing") && !walk.int_attribute("spacing", &spacing)) ||
          margin != 0 || spacing != 0)
        return refuse(NotOurs::kMarginSpacing);
      // A missing tilecount leaves 0, and then each id without an element counts as new further
      // down.
      walk.int_attribute("tilecount", &old_count);
      const size_t begin = walk.tag_begin();
      const std::string_view tag = tileset.substr(begin, walk.position() - begin);
      style.quote = quote_of(tag);
      edits.push_back({begin, walk.position(),
                       with_values(tag,
                                   {{"tilecount", sheet.tiles},
                                    {"columns", sheet.width / kTiledTileSide}},
                                   style)});
      continue;
    }
    if (walk.depth() != 2) continue;
    if (!indented) {
      // Set whether or not the first child has a line of its own, so that a later child's
      // indentation isn't taken instead.
      indented = true;
      std::string indent;
      if (indentation_before(tileset, walk.tag_begin(), &indent))
        style.indent = indent;
    }
    if (walk.name() == "image") {
      if (image || !walk.has("source") ||
          !names_same_file(walk.attribute("source"), sheet.image))
        return refuse(NotOurs::kImage);
      image = true;
      const size_t begin = walk.tag_begin();
      edits.push_back({begin, walk.position(),
                       with_values(tileset.substr(begin, walk.position() - begin),
                                   {{"width", sheet.width},
                                    {"height", sheet.height}},
                                   style)});
      if (!walk.skip()) break;
      // After skip() the position is the end of the image element, no longer that of its start
      // tag. New tiles go here when no kept tile has a lower id.
      after_image = walk.position();
    } else if (walk.name() == "tile") {
      TileElement tile;
      if (!walk.int_attribute("id", &tile.id) || !read_tile(walk, &tile))
        break;
      tiles.push_back(tile);
    } else if (walk.name() == "wangsets" || walk.name() == "terraintypes") {
      if (!read_tile_namers(walk, &namers)) break;
    } else if (!walk.skip()) {
      break;
    }
  }
  // An error inside a nested read leaves its loop by break and is told here. It is tested before
  // the other two, so that a broken file is refused as broken and not for an image that the walk
  // didn't get to.
  if (walk.failed()) return refuse(NotOurs::kXml);
  if (!root) return refuse(NotOurs::kRoot);
  if (!image) return refuse(NotOurs::kImage);

  // A tile that is gone, or whose chip is new: what named it no longer
  // does.
  const auto gone = [&](int64_t id) {
    // renewed may be shorter than the sheet; ids past its end count as not renewed. An id of -1 is
    // gone by this test, so pictures that name no tile are passed over before asking.
    return id < 0 || id >= sheet.tiles ||
           (static_cast<size_t>(id) < sheet.renewed.size() &&
            sheet.renewed[static_cast<size_t>(id)]);
  };
  const auto dropped = [](DroppedTiles::From from, int64_t tile,
                          std::string name, std::vector<int64_t> ids) {
    // Each id is told once, in rising order: frames of 7, 3 and 7 give 3 and 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return DroppedTiles{from, tile, std::move(name), std::move(ids)};
  };

  // What becomes of each tile element, and where the new ones go: after
  // the last kept one of a lower id, or after the image.
  std::vector<bool> placed(static_cast<size_t>(sheet.tiles), false);
  // Runs in step with kept_ids, index for index. Renewed elements are in both as well, since they
  // stay in their place with new text.
  std::vector<size_t> anchor_of;  // of each kept element, its end
  std::vector<int64_t> kept_ids;
  for (const TileElement& tile : tiles) {
    const bool within = tile.id >= 0 && tile.id < sheet.tiles;
    const bool renewed =
        within && static_cast<size_t>(tile.id) < sheet.renewed.size() &&
        sheet.renewed[static_cast<size_t>(tile.id)];
    if (within && placed[static_cast<size_t>(tile.id)]) {
      // A second element of one id: Tiled keeps the first.
      edits.push_back({removal_begin(tileset, tile.begin), tile.end, ""});
      continue;
    }
    if (!within || renewed) {
      // A tile that held no more than the starter's attribute 0 is replaced or removed without
      // being reported.
      if (tile.content) update.lost.push_back(static_cast<int>(tile.id));
      if (!within) {
        edits.push_back({removal_begin(tileset, tile.begin), tile.end, ""});
        continue;
      }
      // The range is the element alone, without the blanks before it, which then indent the new
      // text's first line.
      edits.push_back({tile.begin, tile.end,
                       starter_tile(static_cast<int>(tile.id), 0, style)});
    } else {
      update.attributes[static_cast<size_t>(tile.id)] = attribute_value(tile);
      // Its animation's frames of tiles that are gone go, and the
      // animation with the last of them.
      std::vector<int64_t> ids;
      for (const TileReference& frame : tile.frames)
        if (gone(frame.tile)) ids.push_back(frame.tile);
      // Both sides still count repeated frames. With frames 4, 9, 9 and tile 9 gone, 2 is not 3
      // and two frames are removed; with 9, 9 it is 2 of 2 and the whole animation goes. dropped()
      // removes the repeats later, so the comparison has to come first.
      if (!ids.empty() && ids.size() == tile.frames.size()) {
        edits.push_back({removal_begin(tileset, tile.animation_begin),
                         tile.animation_end, ""});
      } else {
        for (const TileReference& frame : tile.frames)
          if (gone(frame.tile))
            edits.push_back({removal_begin(tileset, frame.begin), frame.end, ""});
      }
      if (!ids.empty())
        update.dropped.push_back(dropped(DroppedTiles::From::kAnimation,
                                         tile.id, "", std::move(ids)));
    }
    placed[static_cast<size_t>(tile.id)] = true;
    kept_ids.push_back(tile.id);
    anchor_of.push_back(tile.end);
  }
  // A wang set's wang tiles of tiles that are gone go; a picture of a set,
  // a colour or a terrain that is gone becomes none (-1), as in a set
  // Tiled has given none.
  for (const TileNamer& namer : namers) {
    std::vector<int64_t> ids;
    for (const TileReference& picture : namer.pictures) {
      // -1 already names no tile, so there is nothing to change or to report.
      if (picture.tile == -1 || !gone(picture.tile)) continue;
      ids.push_back(picture.tile);
      // Just the start tag is replaced, so that edits of the elements inside the set don't overlap
      // with it.
      edits.push_back(
          {picture.begin, picture.end,
           with_values(tileset.substr(picture.begin, picture.end - picture.begin),
                       {{"tile", -1}}, style)});
    }
    for (const TileReference& member : namer.members) {
      if (!gone(member.tile)) continue;
      ids.push_back(member.tile);
      edits.push_back({removal_begin(tileset, member.begin), member.end, ""});
    }
    if (!ids.empty())
      update.dropped.push_back(dropped(namer.from, 0, namer.name, std::move(ids)));
  }
  // The tiles the tileset had no place for get the starter's.
  for (int id = 0; id < sheet.tiles; ++id) {
    const bool renewed = static_cast<size_t>(id) < sheet.renewed.size() &&
                         sheet.renewed[static_cast<size_t>(id)];
    // A tile the tileset counted but had no element for is left that way unless its chip is new.
    // With an old count of 10 and a sheet of 12, ids 10 and 11 get elements and a bare id 4
    // doesn't.
    if (placed[static_cast<size_t>(id)] || (id < old_count && !renewed))
      continue;
    // The elements may stand in any order in the file, so the whole list is searched for the
    // highest id below this one. With 0 and 5 kept, tile 3 goes after the element of 0.
    size_t at = after_image;
    int64_t best = -1;
    for (size_t k = 0; k < kept_ids.size(); ++k)
      if (kept_ids[k] < id && kept_ids[k] > best) {
        best = kept_ids[k];
        at = anchor_of[k];
      }
    // The text starts with the line end because it is inserted right after an element; the line
    // end that followed that element now follows the new one.
    edits.push_back(
        {at, at, style.eol + style.indent + starter_tile(id, 0, style)});
  }
  // Insertions at one place stay in the order of their ids.
  update.text = applied(tileset, edits);
  // Judged by the text and not by the edits, since the root and image tags are rewritten even when
  // their numbers are the same.
  update.changed = update.text != tileset;
  std::sort(update.lost.begin(), update.lost.end());
  return update;
}

namespace {

// A tile layer's data as the map holds it.
struct LayerData {
  size_t begin = 0, end = 0;  // the data element
  size_t content_begin = 0, content_end = 0;  // between its tags
  std::string encoding, compression;
  std::string text;
  std::vector<uint32_t> tile_gids;  // <tile> elements
  // They show data_edit() what stands between two cells; the rest of the gaps are taken to be
  // alike.
  std::vector<std::pair<size_t, size_t>> first_tiles;  // the first two
  // Set for a chunk element and also for a gid that is no 32-bit number. In both cases the data is
  // not taken as a plain list of cells.
  bool chunks = false;
};

// Called on the data element's start tag. keep_text is off where the old cells aren't needed,
// which saves a copy of what may be a large text; layer_gids() needs it on.
bool read_data(Walk& walk, LayerData* data, bool keep_text) {
  data->begin = walk.tag_begin();
  data->content_begin = walk.position();
  data->encoding = walk.attribute("encoding");
  data->compression = walk.attribute("compression");
  const int depth = walk.depth();
  while (walk.next()) {
    if (walk.at_end() && walk.depth() < depth) {
      // For <data/> at byte 100, content_begin is 107 and the '<' found is at 100; the larger of
      // the two, 107, makes the content empty rather than of negative length.
      data->end = walk.position();
      // The end tag's '<', or for <data/> its start tag's.
      data->content_end = std::max(walk.tag_begin(), data->content_begin);
      return true;
    }
    if (walk.at_text()) {
      if (keep_text) walk.xml().append_text_to(&data->text);
      continue;
    }
    if (!walk.at_start()) continue;
    const size_t begin = walk.tag_begin();
    if (walk.name() == "chunk") data->chunks = true;
    const bool tile = walk.name() == "tile";
    if (tile) {
      // A tile without a gid keeps this 0, an empty cell. The upper limit is the full 32 bits
      // because the top ones carry the flip flags.
      int64_t gid = 0;
      if (walk.has("gid") && (!walk.int_attribute("gid", &gid) || gid < 0 ||
                              gid > 0xFFFFFFFF))
        gid = -1;
      data->tile_gids.push_back(static_cast<uint32_t>(gid));
      if (gid < 0) data->chunks = true;  // unreadable all the same
    }
    if (!walk.skip()) return false;
    if (tile && data->first_tiles.size() < 2)
      data->first_tiles.push_back({begin, walk.position()});
  }
  return false;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True for an empty string too, which lets data_edit() treat <data/> like data of nothing but
// white space.
bool all_space(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_space);
}

// The forms of a layer's data that can be written as they were read.
enum class DataForm { kCsv, kBase64, kZlib, kGzip, kTiles, kOther };

// Looks at both attributes together: a compression without an encoding, or on CSV, is kOther just
// like an unknown name.
DataForm form_of(const LayerData& data) {
  const std::string& e = data.encoding;
  const std::string& c = data.compression;
  if (e == "csv" && c.empty()) return DataForm::kCsv;
  if (e == "base64" && c.empty()) return DataForm::kBase64;
  if (e == "base64" && c == "zlib") return DataForm::kZlib;
  if (e == "base64" && c == "gzip") return DataForm::kGzip;
  if (e.empty() && c.empty()) return DataForm::kTiles;
  return DataForm::kOther;
}

// The layer's data with gids for its cells, in the form it had and laid
// out as it was: the white space before and after the cells, and between
// two <tile> elements, stays. A form that cannot be written (zstd, say)
// becomes CSV. The edit is of the content alone where the start tag
// stays.
Edit data_edit(std::string_view map, const LayerData& data, const Style& style,
               int64_t width, int64_t height, const std::vector<uint32_t>& gids) {
  DataForm form = form_of(data);
  const std::string_view content =
      map.substr(data.content_begin, data.content_end - data.content_begin);
  // Without cells there is no layout to follow, and a form that changes to CSV can't use its old
  // one. Both get the style's.
  const bool empty = all_space(content) || form == DataForm::kOther;
  std::string data_indent;
  indentation_before(map, data.begin, &data_indent);
  std::string lead, trail, between;
  if (empty) {
    const bool csv = form == DataForm::kCsv || form == DataForm::kOther;
    // CSV rows start at the line's beginning, other forms one level inside the data element. With
    // data indented by two blanks and a level of one, the cells get three and the end tag two.
    lead = style.eol + (csv ? "" : data_indent + style.indent);
    trail = style.eol + (csv ? "" : data_indent);
    between = lead;
  } else {
    // The content holds something other than white space here, or empty would be set, so both
    // searches stop inside it.
    size_t a = 0, b = content.size();
    while (is_space(content[a])) ++a;
    while (is_space(content[b - 1])) --b;
    lead = content.substr(0, a);
    trail = content.substr(b);
    between = lead;
    if (data.first_tiles.size() == 2) {
      const std::string_view gap =
          map.substr(data.first_tiles[0].second,
                     data.first_tiles[1].first - data.first_tiles[0].second);
      // Anything else between the two tiles, such as a comment, would be repeated after each cell,
      // so the gap counts only when it is all white space.
      if (all_space(gap)) between = gap;
    }
  }
  std::string text;
  size_t begin = data.content_begin, end = data.content_end;
  // The encoding named in the start tag is no longer true, so the whole element is replaced, tags
  // included.
  if (form == DataForm::kOther) {
    // A new start tag.
    begin = data.begin;
    end = data.end;
    text = std::string("<data encoding=") + style.quote + "csv" + style.quote + ">";
    form = DataForm::kCsv;
  } else if (data.content_end == data.content_begin &&
             map.substr(data.content_begin - 2, 2) == "/>") {
    // <data .../> takes an end tag.
    begin = data.content_begin - 2;
    // The range starts at the "/>", whose place the ">" takes, and runs to the element's end.
    // <data></data> doesn't come here: its content is empty too, but its start tag ends without a
    // slash.
    end = data.end;
    text = ">";
  }
  text += lead;
  if (form == DataForm::kCsv) {
    tiled::append_csv(&text, width, height, gids.data(), 0, style.eol, "");
  } else if (form == DataForm::kTiles) {
    for (size_t i = 0; i < gids.size(); ++i) {
      if (i > 0) text += between;
      // read_data() reads a tile without a gid as 0, so an empty cell comes back as it was.
      if (gids[i] == 0) {
        text += "<tile/>";
      } else {
        text += "<tile ";
        text += quoted(style, "gid", gids[i]);
        text += "/>";
      }
    }
  } else {
    // Four bytes a cell, the lowest first: gid 258 is 02 01 00 00. Compression, where there is
    // any, works on these bytes, and base64 is made of its result.
    std::string bytes(gids.size() * 4, '\0');
    for (size_t i = 0; i < gids.size(); ++i)
      for (int k = 0; k < 4; ++k)
        bytes[4 * i + static_cast<size_t>(k)] = static_cast<char>(gids[i] >> (8 * k));
    if (form != DataForm::kBase64) bytes = tiled::deflated(bytes, form == DataForm::kGzip);
    tiled::append_base64(&text, bytes);
  }
  text += trail;
  // begin was moved in just the two cases above whose range runs to the end of the element, and
  // there the end tag has to be written anew.
  if (begin != data.content_begin) text += "</data>";
  return {begin, end, std::move(text)};
}

// The layer's old cells, width * height of them, or false. Without an encoding the cells are the
// tile elements: other text between them is refused, and so is a count that doesn't fit the size.
// The caller bounds both sides first, which keeps the product small.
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

// Puts the chips into the first layer not named "attribute" and gives the other layers the new
// size, keeping the cells that fit. chips must hold width * height numbers. Layers that need
// neither stay byte for byte.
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
  Style style;
  style.eol = eol_of(map);
  bool indented = false;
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
      // The size the map had, for the caller to report; the new one goes into the tag below.
      walk.int_attribute("width", &update.width);
      walk.int_attribute("height", &update.height);
      const size_t begin = walk.tag_begin();
      const std::string_view tag = map.substr(begin, walk.position() - begin);
      style.quote = quote_of(tag);
      edits.push_back({begin, walk.position(),
                       with_values(tag, {{"width", width}, {"height", height}},
                                   style)});
      continue;
    }
    if (!indented && walk.depth() == 2) {
      indented = true;
      std::string indent;
      if (indentation_before(map, walk.tag_begin(), &indent))
        style.indent = indent;
    }
    if (walk.name() == "tileset" && walk.depth() == 2) {
      // Worked out before skip(), while the attributes are still those of the tileset's tag.
      const bool sheet =
          walk.int_attribute("firstgid", &first_gid) && first_gid >= 1 &&
          names_same_file(walk.attribute("source"), tileset_source);
      // An embedded tileset has elements of its own.
      int inner = 0;
      if (!walk.skip(&inner)) break;
      // Chips are numbered from the one firstgid, so a second tileset is refused, as is one that
      // is embedded or names another file. A map without a tileset is caught after the walk.
      if (++tilesets > 1 || !sheet || inner > 0)
        return refuse(NotOurs::kTileset);
      continue;
    }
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
    // The tag's place has to be noted now, as reading the layer moves the walk on.
    const size_t tag_begin = walk.tag_begin();
    const size_t tag_end = walk.position();
    // Goes by the layer's own size, not the map's; a layer that states none has 0 here and counts
    // as resized.
    const bool resized = layer_width != width || layer_height != height;
    LayerData data;
    bool has_data = false;
    const int depth = walk.depth();
    // Stays false when a read breaks off inside the layer; the outer loop then ends too and the
    // error is told after it.
    bool ok = false;
    while (walk.next()) {
      if (walk.at_end() && walk.depth() < depth) {
        ok = true;
        break;
      }
      if (!walk.at_start()) continue;
      if (walk.name() == "data" && walk.depth() == depth + 1 && !has_data) {
        has_data = true;
        // The text is kept just for a layer that is resized with its own cells; the chip layer's
        // cells are written anew.
        if (!read_data(walk, &data, !chips_here && resized)) break;
      } else if (!walk.skip()) {
        break;
      }
    }
    if (!ok) break;
    // Chunks in another layer matter only if it must be resized; layer_gids() refuses them then.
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
      // With a firstgid of 1, chip 5 becomes gid 6; chip 0 becomes the first tile and not an empty
      // cell.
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
      gids.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
      // Copies the part both sizes share; cells beyond it keep the 0 they were given. From 3 by 2
      // to 4 by 2, the second row's first cell moves from index 3 to index 4, and index 3 stays
      // empty.
      for (int64_t y = 0; y < std::min<int64_t>(height, layer_height); ++y)
        for (int64_t x = 0; x < std::min<int64_t>(width, layer_width); ++x)
          gids[static_cast<size_t>(y * width + x)] =
              old[static_cast<size_t>(y * layer_width + x)];
      update.resized.push_back({name, layer_width, layer_height});
    }
    // The layer's tag and its data are two edits, so what stands between them, such as the layer's
    // properties, is kept.
    edits.push_back({tag_begin, tag_end,
                     with_values(map.substr(tag_begin, tag_end - tag_begin),
                                 {{"width", width}, {"height", height}}, style)});
    edits.push_back(data_edit(map, data, style, width, height, gids));
  }
  // Tested before the others, as a walk that broke off may simply not have reached the tileset or
  // the chip layer.
  if (walk.failed()) return refuse(NotOurs::kXml);
  if (!root) return refuse(NotOurs::kRoot);
  if (tilesets != 1) return refuse(NotOurs::kTileset);
  if (!chip_layer) return refuse(NotOurs::kNoChipLayer);
  update.text = applied(map, edits);
  update.changed = update.text != map;
  return update;
}
