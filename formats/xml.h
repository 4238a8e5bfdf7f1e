// A strict reader of the part of XML 1.0 that Tiled writes, over a
// document in memory. It hands out the document as a stream of events
// (element start, element end, character data), so that a map of a
// million <tile/> elements needs no tree of a million nodes.
//
// The grammar it accepts, in the notation of the XML recommendation:
//
//   document  ::= BOM? prolog element Misc*
//   BOM       ::= #xEF #xBB #xBF
//   prolog    ::= XMLDecl? Misc* (doctype Misc*)?
//   XMLDecl   ::= '<?xml' (S Attribute)* S? '?>'     version 1.x; an
//                                                   encoding, if given,
//                                                   is UTF-8
//   Misc      ::= Comment | PI | S
//   element   ::= '<' Name (S Attribute)* S? '/>'
//               | '<' Name (S Attribute)* S? '>' content '</' Name S? '>'
//   content   ::= (CharData | Reference | CDSect | element | Comment | PI)*
//   Attribute ::= Name S? '=' S? ('"' ([^<&"] | Reference)* '"'
//                                | "'" ([^<&'] | Reference)* "'")
//   Reference ::= '&lt;' | '&gt;' | '&amp;' | '&quot;' | '&apos;'
//               | '&#' [0-9]+ ';' | '&#x' [0-9a-fA-F]+ ';'
//   Comment   ::= '<!--' (Char* without '--') '-->'
//   PI        ::= '<?' Name (S Char*)? '?>'          Name is not "xml"
//   CDSect    ::= '<![CDATA[' (Char* without ']]>') ']]>'
//   CharData  ::= [^<&]* without ']]>'
//   S         ::= (#x20 | #x9 | #xD | #xA)+
//   Name      ::= NameStart NameChar*, where NameStart is a letter, '_',
//                 ':' or any non-ASCII character, and NameChar adds
//                 digits, '-' and '.'
//
// The whole document is valid UTF-8 and holds no control character other
// than tab, line feed and carriage return. Attribute names are unique
// within an element, and every end tag matches its start tag.
//
// A DOCTYPE in the prolog that only names an external DTD, as old Tiled
// wrote it, is read past and its DTD never fetched:
//
//   doctype   ::= '<!DOCTYPE' S Name S ExternalID S? '>'
//   ExternalID ::= 'SYSTEM' S SystemLiteral
//                | 'PUBLIC' S PubidLiteral S SystemLiteral
//
// Refused: every other DOCTYPE (an internal subset above all), and with it
// every entity other than the five above, so that nothing is ever declared
// or expanded (a "billion laughs" file ends at its first line); other
// encodings; elements nested deeper than
// kMaxXmlDepth, so that a hostile file cannot exhaust the stack of its
// reader. Line ends are normalised to '\n' in character data, and tab
// and line ends to a space in attribute values, as XML prescribes.
#ifndef FORMATS_XML_H_
#define FORMATS_XML_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr int kMaxXmlDepth = 256;

struct XmlAttribute {
  std::string name;
  std::string value;  // references replaced
};

enum class XmlError {
  kNone,
  kMalformed,  // anything outside the grammar above
  kDoctype,    // a DOCTYPE other than one that names an external DTD
  kTooDeep,    // elements nested deeper than kMaxXmlDepth
};

class XmlReader {
 public:
  enum class Event {
    kStart,  // name() and attributes() of the element
    kEnd,    // name(); an empty element <a/> gives kStart, then kEnd
    kText,   // text(): character data, references and CDATA decoded
    kDone,   // the document ended well
    kError,  // error() and line() say what and where; stays so
  };

  explicit XmlReader(std::string_view document);

  Event next();

  const std::string& name() const { return name_; }
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  // The value of the named attribute of the element just started, or
  // null.
  const std::string* attribute(std::string_view name) const;
  // Valid until the next call of next(). Character data that needs no
  // decoding is handed out where it stands in the document, uncopied.
  std::string_view text() const { return text_view_; }
  // False when text() lies in the document as it stands.
  bool text_is_decoded() const { return text_view_.data() == text_.data(); }
  // Appends text() to out, moving it where out is empty.
  void append_text_to(std::string* out);
  // For a caller that reads character data where it stands: the rest of
  // the document when the reader stands in an element's content, else
  // empty. The caller moves past a run of it that holds nothing but
  // digits, commas, spaces, tabs and line ends with skip_plain_text(), as
  // if next() had handed that run out as text.
  std::string_view text_ahead() const;
  void skip_plain_text(size_t n) { pos_ += n; }
  XmlError error() const { return error_; }
  // Where the reader stands: just past the markup or the text of the last
  // event. An element's start tag is the last '<' before it after a
  // kStart (no attribute value holds one), and its end after its kEnd.
  size_t position() const { return pos_; }
  // The line (from 1) of the position where the reader stands; after an
  // error, of the fault.
  long line() const;
  int depth() const { return static_cast<int>(open_.size()); }

 private:
  Event fail(XmlError error);
  bool at(std::string_view s) const;
  void skip_space();
  bool read_name(std::string* out);
  bool read_reference(std::string* out);
  bool read_attributes(char end);
  bool skip_misc_until(std::string_view end, std::string* out);
  Event read_markup();
  Event read_doctype();
  bool read_literal(bool public_id);
  Event read_char_data();

  std::string_view doc_;
  size_t pos_ = 0;
  bool started_ = false;  // the prolog has been read
  bool root_seen_ = false;
  bool doctype_seen_ = false;
  bool pending_end_ = false;  // an empty element's end comes next
  std::vector<std::string> open_;
  std::string name_;
  std::vector<XmlAttribute> attributes_;
  std::string text_;
  std::string_view text_view_;  // into text_, or into the document
  XmlError error_ = XmlError::kNone;
};

// The document's bytes are UTF-8 and hold no control character that XML
// forbids; else false, with *bad (when given) at the first byte that
// breaks the rule.
bool is_xml_text(std::string_view bytes, size_t* bad = nullptr);

// Appends s to out with &, <, > and both quotes escaped, for an attribute
// value or character data.
void append_xml_escaped(std::string* out, std::string_view s);

#endif  // FORMATS_XML_H_
