/*
 * Walks a TMX map or a TSX tileset as a stream of XML events and fills the Reading it is given.
 * Each read function starts with the reader on its element's start tag and, on success, has
 * consumed everything up to the matching end tag, so its caller goes on with the next sibling. The
 * depth noted at the start tells that end tag from those of nested elements. Any false ends the
 * whole read, with the problem already in the Reading's error. A tileset must be complete before a
 * later layer is read, because that layer's cells are then converted as they come.
 */
#include "formats/tiled_tmx.h"

#include <cstdint>
#include <string>

#include "formats/tiled_layer_data.h"
#include "formats/xml.h"

namespace tiled {

namespace {

class Tmx {
 public:
  Tmx(Reading& in, std::string_view bytes) : in_(in), xml_(bytes) {}

  bool read_map();
  // The tileset file's root element and its content.
  bool read_tileset_file();

 private:
  // Also called when an event other than the expected kDone arrives. The reader then has no error
  // of its own (kNone), and the file is reported as malformed like any other.
  bool fail_xml() {
    in_.error->line = xml_.line();
    switch (xml_.error()) {
      case XmlError::kDoctype: return in_.fail(TiledProblem::kDoctype);
      case XmlError::kTooDeep: return in_.fail(TiledProblem::kXmlTooDeep);
      case XmlError::kNone:
      case XmlError::kMalformed: break;
    }
    return in_.fail(TiledProblem::kXml);
  }
  // The next event; false after a reading error.
  bool next(XmlReader::Event* event) {
    *event = xml_.next();
    return *event != XmlReader::Event::kError || fail_xml();
  }
  // An absent optional attribute leaves value as the caller set it, so the caller's initial value
  // is the default. One that is present but not a number is refused, required or not.
  bool int_attribute(const char* name, int64_t* value, bool required) {
    const std::string* text = xml_.attribute(name);
    if (!text) return !required || in_.fail(TiledProblem::kField, name);
    return parse_int(*text, value) || in_.fail(TiledProblem::kField, name);
  }
  // An absent attribute and an empty one both give "". Where the difference matters, the callers
  // ask xml_.attribute() itself.
  std::string text_attribute(const char* name) {
    const std::string* text = xml_.attribute(name);
    return text ? *text : std::string();
  }
  bool skip();  // the rest of the element just started
  bool read_layers();  // the content of the map or of a group
  bool read_tileset_reference();
  bool read_tileset();  // the tileset element just started
  bool read_tile();
  bool read_layer();
  bool read_data();

  Reading& in_;
  XmlReader xml_;
};

// The depth counts the open elements, and at an end event the element is already off it. For an
// element at depth 3, a child's end brings the depth back to 3 and does not stop the loop; its own
// end gives 2 and does.
bool Tmx::skip() {
  const int depth = xml_.depth();
  XmlReader::Event event;
  do {
    if (!next(&event)) return false;
  } while (!(event == XmlReader::Event::kEnd && xml_.depth() < depth));
  return true;
}

bool Tmx::read_map() {
  XmlReader::Event event;
  if (!next(&event)) return false;
  if (xml_.name() != "map") return in_.fail(TiledProblem::kNotMap);
  int64_t tile_width = 0, tile_height = 0;
  const std::string* orientation = xml_.attribute("orientation");
  if (!orientation) return in_.fail(TiledProblem::kField, "orientation");
  const std::string infinite = text_attribute("infinite");
  // Refused before the sides are read, so they are still 0 in this case.
  if (infinite == "1") return in_.fail(TiledProblem::kInfinite);
  if (!infinite.empty() && infinite != "0")
    return in_.fail(TiledProblem::kField, "infinite");
  const std::string orientation_text = *orientation;
  if (!int_attribute("width", &in_.width, true) ||
      !int_attribute("height", &in_.height, true) ||
      !int_attribute("tilewidth", &tile_width, true) ||
      !int_attribute("tileheight", &tile_height, true) ||
      !check_map_header(in_, orientation_text, tile_width, tile_height))
    return false;
  if (!read_layers()) return false;
  // Nothing but the end of the document may follow the root element.
  if (!next(&event)) return false;
  if (event != XmlReader::Event::kDone) return fail_xml();
  return true;
}

// Calls itself for a group, so tile layers are found at any level of the group tree. Each call
// ends at its own element's end tag.
bool Tmx::read_layers() {
  const int depth = xml_.depth();
  // The root has depth 1. A tileset element inside a group is not the map's, and is skipped like
  // any unknown element.
  const bool in_map = depth == 1;
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) return true;
    if (event != XmlReader::Event::kStart) continue;
    const std::string& name = xml_.name();
    bool ok;
    if (name == "layer") {
      ok = read_layer();
    } else if (name == "group") {
      ok = read_layers();
    } else if (name == "tileset" && in_map) {
      ok = read_tileset_reference();
    } else {
      ok = skip();
    }
    if (!ok) return false;
  }
}

bool Tmx::read_tileset_reference() {
  // Counted before it is read, so a second tileset is refused whatever it holds. Layer cells are
  // converted while being read once this count is 1.
  if (++in_.tilesets > 1) return in_.fail(TiledProblem::kTilesets);
  if (!int_attribute("firstgid", &in_.tileset.first_gid, true)) return false;
  // gid 0 is the empty cell, so the first tile cannot have it.
  if (in_.tileset.first_gid < 1) return in_.fail(TiledProblem::kField, "firstgid");
  const std::string* source = xml_.attribute("source");
  if (!source) return read_tileset();
  // Copied because skip() moves the reader past this element before the name is used.
  const std::string file = *source;
  if (!skip()) return false;
  std::string bytes;
  if (!(*in_.tileset_files)(file, &bytes)) {
    // Set directly, not through fail() with a detail, which would cut a long path short.
    in_.error->detail = file;
    return in_.fail(TiledProblem::kTilesetMissing);
  }
  return read_tileset_file_bytes(in_, file, bytes);
}

bool Tmx::read_tileset_file() {
  XmlReader::Event event;
  if (!next(&event)) return false;
  if (xml_.name() != "tileset") return in_.fail(TiledProblem::kNotTileset);
  if (!read_tileset()) return false;
  if (!next(&event)) return false;
  return event == XmlReader::Event::kDone || fail_xml();
}

bool Tmx::read_tileset() {
  // The zeros for margin and spacing are what a tileset without these attributes has. The columns
  // keep the -1 of Tileset when absent.
  int64_t tile_width = 0, tile_height = 0, margin = 0, spacing = 0, count = 0;
  if (!int_attribute("tilewidth", &tile_width, true) ||
      !int_attribute("tileheight", &tile_height, true) ||
      !int_attribute("margin", &margin, false) ||
      !int_attribute("spacing", &spacing, false) ||
      !int_attribute("tilecount", &count, true) ||
      !int_attribute("columns", &in_.tileset.columns, false))
    return false;
  const int depth = xml_.depth();
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) break;
    if (event != XmlReader::Event::kStart) continue;
    // Each child is consumed whole by read_tile() or skip(), so what it contains never reaches
    // this loop.
    const bool child = xml_.depth() == depth + 1;
    if (child && xml_.name() == "image") in_.tileset.has_image = true;
    if (!(child && xml_.name() == "tile" ? read_tile() : skip())) return false;
  }
  // Checked only after the last child, since the sheet, tiles with images of their own and wrong
  // attributes are known only then.
  return check_tileset(in_, tile_width, tile_height, margin, spacing, count);
}

bool Tmx::read_tile() {
  int64_t id = 0;
  if (!int_attribute("id", &id, true)) return false;
  if (id < 0) return in_.fail(TiledProblem::kField, "id");
  const int depth = xml_.depth();
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) return true;
    if (event != XmlReader::Event::kStart) continue;
    // Whatever else stands directly in the tile is skipped whole, so an element at depth + 2 can
    // only be in <properties>. In a tileset file the tile is at depth 2, <properties> at 3 and
    // <property> at 4.
    const bool property = xml_.name() == "property" &&
                          xml_.depth() == depth + 2;  // in <properties>
    const bool properties =
        xml_.name() == "properties" && xml_.depth() == depth + 1;
    if (properties) continue;  // its properties follow as its children
    if (xml_.name() == "image" && xml_.depth() == depth + 1)
      in_.tileset.tile_images = true;
    // The property's name must match exactly, unlike the attribute layer's name, which may be in
    // any case.
    if (!property || text_attribute("name") != "attribute") {
      if (!skip()) return false;
      continue;
    }
    const std::string* type = xml_.attribute("type");
    const std::string type_text = type ? *type : "";
    const std::string value = text_attribute("value");
    int64_t number = 0;
    const bool is_int = parse_int(value, &number);
    // The value is parsed both ways, as a number and as a bool, and the type decides which one
    // counts: "1" of type bool is refused, and so is "true" of type int.
    keep_attribute(in_.tileset, id,
                   attribute_of(type ? &type_text : nullptr, is_int, number,
                                value == "true" || value == "false",
                                value == "true", value));
    if (!skip()) return false;
  }
}

bool Tmx::read_layer() {
  int64_t width = 0, height = 0;
  const std::string name = text_attribute("name");
  const std::string id = text_attribute("id");
  if (!int_attribute("width", &width, true) ||
      !int_attribute("height", &height, true) ||
      !start_tile_layer(in_, name, id, width, height))
    return false;
  const int depth = xml_.depth();
  bool data = false;
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) break;
    if (event != XmlReader::Event::kStart) continue;
    // Only the first <data> is read; a further one is skipped as an unknown element.
    if (xml_.name() == "data" && !data) {
      data = true;
      if (!read_data()) return false;
    } else if (!skip()) {
      return false;
    }
  }
  return data || in_.fail_in_layer(TiledProblem::kData);
}

bool Tmx::read_data() {
  const std::string encoding = text_attribute("encoding");
  const std::string compression = text_attribute("compression");
  // The attribute itself is asked for, since encoding="" must go through the check while no
  // encoding at all means <tile> elements.
  if (xml_.attribute("encoding") && !check_encoding(in_, encoding, compression))
    return false;
  if (!xml_.attribute("encoding") && !compression.empty()) {
    in_.error->detail = cut(compression);
    return in_.fail_in_layer(TiledProblem::kCompression);
  }
  const int depth = xml_.depth();
  if (encoding.empty()) in_.start_cells();  // for <tile> elements
  // A CSV layer is read where it stands in the map, in the same pass that
  // finds its end. That stands for the layer's text when it is the only
  // piece of it (Tiled writes it so); else the text is gathered and read
  // again.
  std::string_view text;
  bool csv_read = false;
  bool csv_good = false;
  if (encoding == "csv") {
    const std::string_view ahead = xml_.text_ahead();
    if (!ahead.empty()) {
      in_.start_cells();
      const char* const stop =
          parse_csv(ahead.data(), ahead.data() + ahead.size(), *in_.layer);
      // When parsing fails, nothing has been skipped, so the same text comes again as an event
      // below and goes to read_csv().
      if (stop) {
        text = ahead.substr(0, static_cast<size_t>(stop - ahead.data()));
        // Skips exactly the bytes parsed. If more text follows them, it arrives as a kText event,
        // which clears csv_good.
        xml_.skip_plain_text(text.size());
        csv_read = true;
        csv_good = true;
      }
    }
  }
  // The data's text: where it stands in the map when it comes in one
  // piece, as Tiled writes it, else gathered.
  std::string gathered;
  // The list just parsed counts as the first piece, so any later text is gathered behind it.
  int pieces = csv_read ? 1 : 0;
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) break;
    if (event == XmlReader::Event::kText) {
      csv_good = false;  // more than one piece
      if (pieces++ == 0 && !xml_.text_is_decoded()) {
        text = xml_.text();  // stays valid: it lies in the document
        continue;
      }
      // The first piece was only a view until now and is copied before the second is added. Once
      // gathered holds something, text points into it and must not be assigned to it again.
      if (!text.empty() && gathered.empty()) gathered.assign(text);
      xml_.append_text_to(&gathered);
      // Pointed at gathered anew after each piece, because appending may move its memory.
      text = gathered;
      continue;
    }
    if (event != XmlReader::Event::kStart) continue;
    if (xml_.name() == "chunk") return in_.fail(TiledProblem::kInfinite);
    if (xml_.name() != "tile" || !encoding.empty())
      return in_.fail_in_layer(TiledProblem::kData);
    int64_t gid = 0;
    if (!int_attribute("gid", &gid, false)) return false;
    // A tile without a gid keeps 0, an empty cell. The upper bound makes sure that the cast below
    // drops no bits.
    if (gid < 0 || gid > 0xFFFFFFFF) return in_.fail_in_layer(TiledProblem::kData);
    CellWriter cells(*in_.layer);
    cells.add(static_cast<uint32_t>(gid));
    cells.finish();
    if (!skip()) return false;
  }
  if (encoding == "csv") {
    // The cells are already in the layer, so only their number is left to check.
    if (csv_good) return cell_count(in_, in_.layer->count);
    return read_csv(in_, text);
  }
  if (encoding == "base64") return read_base64(in_, text, compression);
  // Without an encoding the cells came from <tile> elements, and the text between them may only be
  // white space.
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t')
      return in_.fail_in_layer(TiledProblem::kData);
  return cell_count(in_, in_.layer->count);
}

}  // namespace

bool read_tmx_map(Reading& in, std::string_view bytes) {
  return Tmx(in, bytes).read_map();
}

// May run while another Tmx is still in the middle of the map: that one waits in
// read_tileset_reference(), and both fill the same Reading.
bool read_tmx_tileset_file(Reading& in, std::string_view bytes) {
  return Tmx(in, bytes).read_tileset_file();
}

}  // namespace tiled
