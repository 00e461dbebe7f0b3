#include "shared/xml/xmlutil/xmlwriter.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include <functional>
#include <sstream>
#include <string>

#include "common/testsupport/localescope.h"
#include "shared/xml/xmlutil/test/xmltest.h"
#include "shared/xml/xmlutil/xmlutility.h"

using xmltest::Created;
using xmltest::kHeader;
using xmltest::Parsed;
using xmltest::Written;

namespace {

TEST(XMLWriter, CreatedDocuments) {
  struct Case {
    const char* what;
    std::function<void(cXML_Utility&)> build;
    const char* body;  // after the header line
  } kCases[] = {
      {"root alone", [](cXML_Utility&) {}, "<Options/>\n"},
      {"child with attribute",
       [](cXML_Utility& h) { h.CreateNewElement("GeneralPanel").SaveNodeAttribute("type", "3"); },
       "<Options>\n    <GeneralPanel type=\"3\"/>\n</Options>\n"},
      {"text escaped", [](cXML_Utility& h) { h.SaveDataToNode("a<b"); },
       "<Options>a&lt;b</Options>\n"},
      {"markup characters", [](cXML_Utility& h) { h.SaveDataToNode("&<>\"'"); },
       "<Options>&amp;&lt;&gt;&quot;'</Options>\n"},
      {"text trimmed", [](cXML_Utility& h) { h.SaveDataToNode(" \t x y \n"); },
       "<Options>x y</Options>\n"},
      {"empty attribute", [](cXML_Utility& h) { h.SaveNodeAttribute("n", ""); },
       "<Options n=\"\"/>\n"},
      {"blank attribute", [](cXML_Utility& h) { h.SaveNodeAttribute("n", "   "); },
       "<Options n=\"\n\"/>\n"},
      {"attribute escaped and trimmed", [](cXML_Utility& h) { h.SaveNodeAttribute("n", " a\"&b "); },
       "<Options n=\"a&quot;&amp;b\"/>\n"},
      {"attributes by name",
       [](cXML_Utility& h) {
         h.SaveNodeAttribute("zeta", "1");
         h.SaveNodeAttribute("alpha", "2");
       },
       "<Options alpha=\"2\" zeta=\"1\"/>\n"},
      {"empty text child", [](cXML_Utility& h) { h.SaveDataToNode(""); },
       "<Options></Options>\n"},
      {"blank text child", [](cXML_Utility& h) { h.CreateNewElement("A").SaveDataToNode("  "); },
       "<Options>\n    <A>\n    </A>\n</Options>\n"},
      {"nested",
       [](cXML_Utility& h) {
         h.CreateAndActivateNewElement("A");
         h.CreateAndActivateNewElement("B");
         h.SaveNodeData("C", "1");
       },
       "<Options>\n    <A>\n        <B>\n            <C>1</C>\n        </B>\n    </A>\n"
       "</Options>\n"},
  };
  for (const Case& c : kCases) {
    cXML_Utility h = Created("Options");
    c.build(h);
    EXPECT_EQ(Written(h), std::string(kHeader) + c.body) << c.what;
  }
}

// The output is ISO-8859-1 whatever the caller's locale: the seven letters of
// the table as references, other Latin-1 characters as one byte each, and
// characters beyond as references.
TEST(XMLWriter, LettersBeyondAscii) {
  struct Case {
    const char* locale;
    std::string text;
    std::string written;
  } kCases[] = {
      {xmltest::kLatin1Locale, "\xE4\xF6\xFC\xC4\xD6\xDC\xDF'\xE9",
       "&#228;&#246;&#252;&#196;&#214;&#220;&#223;'\xE9"},
      {xmltest::kUtf8Locale, "\xC3\xA4\xC3\x9F\xC3\xA9", "&#228;&#223;\xE9"},
      {xmltest::kUtf8Locale, "\xE2\x82\xAC \xF0\x9F\x98\x80", "&#8364; &#128512;"},
  };
  for (const Case& c : kCases) {
    testsupport::LocaleScope scope(c.locale);
    ASSERT_TRUE(scope.ok()) << c.locale;
    cXML_Utility h = Created("T");
    h.SaveDataToNode(c.text);
    h.SaveNodeAttribute("a", c.text);
    EXPECT_EQ(Written(h), std::string(kHeader) + "<T a=\"" + c.written + "\">" + c.written +
                              "</T>\n")
        << c.locale;
  }
}

TEST(XMLWriter, ParsedDocuments) {
  struct Case {
    const char* what;
    const char* text;
    const char* body;
  } kCases[] = {
      {"indentation and blank text dropped", "<r>\n  <a>\n\t<b/>\n  </a>\n  <c>x</c>\n</r>",
       "<r>\n    <a>\n        <b/>\n    </a>\n    <c>x</c>\n</r>\n"},
      {"document type as an empty line", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", "\n<r/>\n"},
      {"comment after an element", "<r><a/><!--c--></r>", "<r>\n    <a/>\n<!--c-->\n</r>\n"},
      {"comment after text", "<r>t<!--c--></r>", "<r>t<!--c-->\n</r>\n"},
      {"raw comment, PI and CDATA", "<r><?pi a&b<c?><!--x&y<z--><![CDATA[<&>]]></r>",
       "<r>\n<?pi a&b<c?>\n<!--x&y<z-->\n<![CDATA[<&>]]>\n</r>\n"},
      {"comment before the root", "<!--top--><r/>", "<!--top-->\n<r/>\n"},
      {"references from the text", "<r a='&#228;'>&#223;&amp;&#8364;</r>",
       "<r a=\"&#228;\">&#223;&amp;&#8364;</r>\n"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Written(Parsed(c.text)), std::string(kHeader) + c.body) << c.what;
}

TEST(XMLWriter, TrimmedTextReadsBackTrimmed) {
  cXML_Utility h = Created("R");
  h.SaveNodeData("N", "  v  ");
  std::string written = Written(h);
  cXML_Utility back = Parsed(written);
  std::string v;
  EXPECT_TRUE(back.ReadNodeDataFrom("N", v, ""));
  EXPECT_EQ(v, "v");
}

TEST(XMLWriter, ValuesNullsAndIndentation) {
  std::ostringstream raw;
  raw << u"a<&\u00E4";
  outputContent(raw, u" x&y ", false);
  outputContent(raw, u" x&y ", true);
  outputContent(raw, u"", true);
  outputContent(raw, u" \t", true);
  outputContent(raw, nullptr, true);
  EXPECT_EQ(raw.str(), "a<&\xE4 x&y x&amp;y\n");
  std::ostringstream node;
  node << static_cast<const xercesc::DOMNode*>(nullptr);
  EXPECT_EQ(node.str(), "");

  EXPECT_EQ(CreateTabs(0), "");
  EXPECT_EQ(CreateTabs(2), "        ");
}

TEST(XMLWriter, FindAndRepleaceNeverRescans) {
  struct Case {
    const char* in;
    char c;
    const char* with;
    const char* out;
  } kCases[] = {
      {"banana", 'a', "aa", "baanaanaa"},
      {"a&b&", '&', "&amp;", "a&amp;b&amp;"},
      {"none", 'x', "y", "none"},
      {"xx", 'x', "", ""},
  };
  for (const Case& c : kCases) {
    std::string s = c.in;
    FindAndRepleace(s, c.c, c.with);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(XMLWriter, TrimmingAndGarbage) {
  struct Case {
    const char* in;
    const char* left;
    const char* right;
    const char* both;
  } kCases[] = {
      {"", "", "", ""},
      {" \t\n\v\f\r", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"x", "x", "x", "x"},
  };
  for (const Case& c : kCases) {
    std::string l = c.in, r = c.in, b = c.in;
    TrimLeft(l);
    TrimRight(r);
    Trim(b);
    EXPECT_EQ(l, c.left) << '"' << c.in << '"';
    EXPECT_EQ(r, c.right) << '"' << c.in << '"';
    EXPECT_EQ(b, c.both) << '"' << c.in << '"';
  }
  const std::string text = "<r> <a></a><b>\n\t</b><c> x </c></r>";
  auto doc = ParseBuffer(text.data(), static_cast<unsigned>(text.size()), false);
  const xercesc::DOMNode* r = doc->getDocumentElement();
  EXPECT_TRUE(TestForGarbage(r->getFirstChild()));                                  // " "
  EXPECT_FALSE(TestForGarbage(r->getFirstChild()->getNextSibling()));               // an element
  EXPECT_TRUE(TestForGarbage(r->getChildNodes()->item(2)->getFirstChild()));        // "\n\t"
  EXPECT_FALSE(TestForGarbage(r->getChildNodes()->item(3)->getFirstChild()));       // " x "
  EXPECT_FALSE(TestForGarbage(nullptr));
}

}  // namespace
