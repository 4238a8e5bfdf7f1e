/*
 * Tests the pull reader XmlReader and the helpers is_xml_text() and append_xml_escaped(). The
 * function events() pulls a document through the reader up to its end or first error and flattens
 * what comes back into one string, so a whole parse is checked by a single comparison. Tests of
 * accepted documents compare that string entire; tests of refused ones look only for its '!' and,
 * in the table of refusals, the word after it. The line test drives the reader itself, since the
 * string carries no line numbers.
 */
#include "formats/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The events of a whole document, one letter and a name or text each:
// "<a" a start (with " k=v" for each attribute), ">a" an end, "'text" a
// run of character data; "!" and the error when it fails.
std::string events(std::string_view document) {
  XmlReader reader(document);
  std::string out;
  // Only kDone and kError leave the loop; the other events add to the string and ask for the next
  // one.
  for (;;) {
    switch (reader.next()) {
      case XmlReader::Event::kStart:
        out += "<" + reader.name();
        for (const XmlAttribute& a : reader.attributes())
          out += " " + a.name + "=" + a.value;
        out += ";";
        break;
      case XmlReader::Event::kEnd: out += ">" + reader.name() + ";"; break;
      case XmlReader::Event::kText: out += "'" + std::string(reader.text()) + ";"; break;
      case XmlReader::Event::kDone: return out;
      case XmlReader::Event::kError:
        // What was gathered before the error stays in front of the '!', so "<m></n>" gives
        // "<m;!malformed".
        return out + "!" +
               (reader.error() == XmlError::kDoctype  ? "doctype"
                : reader.error() == XmlError::kTooDeep ? "deep"
                                                       : "malformed");
    }
  }
}

// The comparison also fixes where events begin and end. An empty element gives a start and an end,
// white space gives a text event inside the root but none outside it, and an instruction splits a
// run: "1<?q?>2" comes as "'1;'2;". In the attribute "x\r\ny\tz" the pair \r\n becomes one space,
// not two, hence "x y z".
TEST(Xml, WhatTiledWrites) {
  struct Case {
    const char* document;
    const char* events;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map a=\"1\"/>\n",
       "<map a=1;>map;"},
      {"\xEF\xBB\xBF<m b='x'></m>", "<m b=x;>m;"},
      {"<m>\n <l n=\"a&amp;b &lt;&gt;&quot;&apos;\"/>\n</m>",
       "<m;'\n ;<l n=a&b <>\"';>l;'\n;>m;"},
      // Numeric references, decimal and hexadecimal, as UTF-8.
      {"<m>&#233;&#xE9;&#x1F600;</m>",
       "<m;'\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80;>m;"},
      // Comments and processing instructions anywhere but in a tag.
      {"<!-- a --><?pi x?><m><!--b-->1<?q?>2</m><!-- c -->\n", "<m;'1;'2;>m;"},
      {"<m><![CDATA[<a>&amp;]]></m>", "<m;'<a>&amp;;>m;"},
      // Line ends become '\n'; in attribute values, spaces.
      {"<m a=\"x\r\ny\tz\">1\r\n2\r3</m>", "<m a=x y z;'1\n2\n3;>m;"},
      {"<m   a = \"1\"   b='2' ></m >", "<m a=1 b=2;>m;"},
      {"<a:b.c-d_e/>", "<a:b.c-d_e;>a:b.c-d_e;"},
      // Old Tiled's DOCTYPE, which only names its DTD, and a public one.
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE map SYSTEM "
       "\"http://mapeditor.org/dtd/1.0/map.dtd\">\n<map/>",
       "<map;>map;"},
      {"<!-- a --><!DOCTYPE m PUBLIC '-//A B//DTD m 1.0//EN' 'm.dtd' ><m/>",
       "<m;>m;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(events(c.document), c.events);
  }
}

TEST(Xml, RefusesWhatIsNotXmlOrNotOurs) {
  std::string deep;
  // The <= makes kMaxXmlDepth + 1 starts, one past the limit. None is closed, so a reader that did
  // not count depth would reach the end and say "malformed" instead of "deep".
  for (int i = 0; i <= kMaxXmlDepth; ++i) deep += "<a>";
  struct Case {
    const char* what;
    std::string document;
    const char* error;
  } cases[] = {
      {"empty", "", "malformed"},
      {"only a declaration", "<?xml version=\"1.0\"?>", "malformed"},
      {"doctype", "<!DOCTYPE map><map/>", "doctype"},
      {"billion laughs",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\">"
       "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>"
       "<lolz>&lol2;</lolz>",
       "doctype"},
      {"doctype inside", "<m><!DOCTYPE m></m>", "doctype"},
      {"an internal subset after the DTD's name",
       "<!DOCTYPE m SYSTEM \"m.dtd\" [<!ENTITY a \"b\">]><m>&a;</m>",
       "doctype"},
      {"an empty internal subset", "<!DOCTYPE m []><m/>", "doctype"},
      {"two doctypes", "<!DOCTYPE m SYSTEM \"a\"><!DOCTYPE m SYSTEM \"a\"><m/>",
       "doctype"},
      {"a doctype after the root", "<m/><!DOCTYPE m SYSTEM \"a\">", "doctype"},
      {"a system identifier unquoted", "<!DOCTYPE m SYSTEM a><m/>",
       "malformed"},
      {"a system identifier unended", "<!DOCTYPE m SYSTEM \"a><m/>",
       "malformed"},
      {"a public identifier without its system one",
       "<!DOCTYPE m PUBLIC \"a\"><m/>", "malformed"},
      {"a public identifier with a brace",
       "<!DOCTYPE m PUBLIC \"{\" \"a\"><m/>", "malformed"},
      {"no space before the identifier", "<!DOCTYPE m SYSTEM\"a\"><m/>",
       "malformed"},
      {"an entity of its own", "<m>&lol;</m>", "malformed"},
      {"a reference unended", "<m>&amp</m>", "malformed"},
      {"a character XML forbids", "<m>&#0;</m>", "malformed"},
      {"a surrogate", "<m>&#xD800;</m>", "malformed"},
      {"bare ampersand", "<m a=\"&\"/>", "malformed"},
      {"< in a value", "<m a=\"<\"/>", "malformed"},
      {"unquoted value", "<m a=1/>", "malformed"},
      {"attributes not apart", "<m a=\"1\"b=\"2\"/>", "malformed"},
      {"attribute twice", "<m a=\"1\" a=\"2\"/>", "malformed"},
      {"end tag of another", "<m></n>", "malformed"},
      {"unclosed", "<m><l></m>", "malformed"},
      {"two roots", "<m/><n/>", "malformed"},
      {"text after the root", "<m/>x", "malformed"},
      {"text before the root", "x<m/>", "malformed"},
      {"]]> in text", "<m>]]></m>", "malformed"},
      {"-- in a comment", "<m><!-- a -- b --></m>", "malformed"},
      {"declaration not first", " <?xml version=\"1.0\"?><m/>", "malformed"},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><m/>",
       "malformed"},
      {"not UTF-8", "<m>\x83\x7D</m>", "malformed"},
      {"overlong UTF-8", "<m>\xC0\xBC</m>", "malformed"},
      {"a control character", "<m>\x01</m>", "malformed"},
      {"a name starting with a digit", "<1m/>", "malformed"},
      {"nested deeper than the limit", deep, "deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = events(c.document);
    // This has to stop the test before the substr() below: without a '!' find() gives npos, npos +
    // 1 wraps to 0, and the whole string would be compared with the error word.
    ASSERT_NE(got.find('!'), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.find('!') + 1), c.error);
  }
}

TEST(Xml, EveryCutOfAGoodDocumentIsRefused) {
  // The text must end with the '>' of its root's end tag. With a line end after it, the longest
  // cut would still be a complete document and the loop below would fail.
  const std::string good =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map w=\"10\">\n"
      " <!-- c --><layer name=\"a&amp;b\"><data>1,2</data></layer>\n"
      " <![CDATA[x]]></map>";
  // The whole document has to pass first, or refusing its cuts would prove nothing.
  ASSERT_EQ(events(good).find('!'), std::string::npos);
  // The cuts run from the empty document to the one lacking only the last '>'.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_NE(events(good.substr(0, n)).find('!'), std::string::npos);
  }
}

TEST(Xml, ReportsTheLineOfAnError) {
  std::string deep = "<m>\n";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  struct Case {
    const char* what;
    std::string document;
    long line;
  } cases[] = {
      {"an end tag of another", "<m>\n<a>\n</b>\n</m>", 3},
      {"bytes that are not UTF-8", "<m>\n<a/>\n<b/>\n\x83\x7D\n</m>", 4},
      {"a control character", "<m>\n\n\x1b</m>", 3},
      {"nested too deeply", deep, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmlReader reader(c.document);
    // Nothing but an error ends this loop, so a document added to the table must be one that
    // fails.
    while (reader.next() != XmlReader::Event::kError) {
    }
    EXPECT_EQ(reader.line(), c.line);
  }
}

// Long runs of plain text are checked many bytes at a time: a byte that
// breaks the rules is found at any place among them, and a character of
// several bytes passes at any place.
TEST(Xml, FindsABadByteAnywhereInALongText) {
  const std::string plain(200, 'x');
  // Offsets 0 to 139 put the byte at every position of a block of 8, 16, 32 or 64 bytes, at least
  // twice, and leave 61 or more plain characters after it.
  for (size_t at = 0; at < 140; ++at) {
    SCOPED_TRACE(at);
    std::string text = plain;
    text.insert(at, "\xC3\xA9");  // e acute
    EXPECT_TRUE(is_xml_text(text));
    // Two control characters, a continuation byte without a lead, a byte UTF-8 never uses, and a
    // lead byte whose continuation is missing because an 'x' follows. For that last one the offset
    // expected is the lead's, not that of the 'x'.
    for (const char* bad : {"\x01", "\x1F", "\x80", "\xFF", "\xC3"}) {
      text = plain;
      text.insert(at, bad);
      size_t where = 0;
      // The mask keeps the printed value between 0 and 255 where char is signed; \xFF would
      // otherwise show as -1.
      EXPECT_FALSE(is_xml_text(text, &where)) << int(bad[0] & 0xFF);
      EXPECT_EQ(where, at) << int(bad[0] & 0xFF);
    }
  }
  // DEL, tab, carriage return and line feed are allowed, though the last three lie below the space
  // like the refused \x01 and \x1F.
  EXPECT_TRUE(is_xml_text(plain + "\x7F\t\r\n"));
  // A length that 16, 32 and 64 divide leaves no remainder after the last full block.
  EXPECT_TRUE(is_xml_text(std::string(128, 'x')));
}

TEST(Xml, EscapesWhatItWrites) {
  std::string out;
  append_xml_escaped(&out, "R&D \"q\" <\xC3\xA9> 'x'");
  EXPECT_EQ(out, "R&amp;D &quot;q&quot; &lt;\xC3\xA9&gt; &apos;x&apos;");
  // Reading the escaped text back as an attribute value must give the original. A bare '"' would
  // end the value early, and a bare '<' or '&' would be refused.
  EXPECT_EQ(events("<m a=\"" + out + "\"/>"),
            "<m a=R&D \"q\" <\xC3\xA9> 'x';>m;");
}

}  // namespace
