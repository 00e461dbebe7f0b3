/*
 * Pins down what the XML writer prints, byte for byte, and what its text helpers do to a string.
 * Documents are built through a cXML_Utility handle, parsed from text or assembled as DOM nodes,
 * then written and compared with a literal, or parsed again to see that values survive. The cases
 * sit in tables, and each one gets its own handle or string, so a failure in one doesn't disturb
 * the next. Two tests look at failure: characters that XML forbids, and a tree too deep for a
 * recursive writer.
 */
#include "shared/xml/xmlutil/xmlwriter.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xercesc/dom/DOMCDATASection.hpp>
#include <xercesc/dom/DOMComment.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMProcessingInstruction.hpp>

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

// An element with no child closes itself, while one holding an empty text node gets both tags.
// Blank values are not the same as empty ones: an attribute of three blanks is written as one line
// feed, an empty one as nothing, and a blank text child puts the end tag on a line of its own.
// Quotes are escaped in text as well as in attributes, the apostrophe in neither.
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
         // Saved as zeta, then alpha, but expected as alpha, then zeta: the output follows the
         // attribute names and not the order of the calls.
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
         // Each call makes the new element the active one, so B lands inside A and C inside B.
         // Every level adds four blanks, which puts C behind twelve.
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
  // The last row needs two UTF-16 units for its second character, U+1F600. The writer has to join
  // them into the one reference &#128512; and not write one for each half.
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
    // The locale has to be in place before the saves, because they convert the bytes by its code
    // page: \xC3\xA4 is one letter in UTF-8 but two in Latin-1.
    testsupport::LocaleScope scope(c.locale);
    ASSERT_TRUE(scope.ok()) << c.locale;
    cXML_Utility h = Created("T");
    h.SaveDataToNode(c.text);
    // The same text goes into an attribute and into the element, so both paths through the writer
    // must escape alike.
    h.SaveNodeAttribute("a", c.text);
    EXPECT_EQ(Written(h), std::string(kHeader) + "<T a=\"" + c.written + "\">" + c.written +
                              "</T>\n")
        << c.locale;
  }
}

// Layout is made anew and not copied: blank text between elements disappears and the writer
// indents by itself. Comments, processing instructions and CDATA sections start at the left
// margin, with their content unescaped, and end their line. Text stays directly behind its start
// tag, as in "<r>t<!--c-->".
TEST(XMLWriter, ParsedDocuments) {
  struct Case {
    const char* what;
    const char* text;
    const char* body;
  } kCases[] = {
      {"indentation and blank text dropped", "<r>\n  <a>\n\t<b/>\n  </a>\n  <c>x</c>\n</r>",
       "<r>\n    <a>\n        <b/>\n    </a>\n    <c>x</c>\n</r>\n"},
      {"document type as an empty line", "<!DOCTYPE r><r/>", "\n<r/>\n"},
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
  // The result is checked apart from the value, since a missing node would also leave v empty,
  // through the default.
  EXPECT_TRUE(back.ReadNodeDataFrom("N", v, ""));
  EXPECT_EQ(v, "v");
}

// All calls write to one stream, so the expected string is their outputs in a row: the raw text
// unescaped, " x&y " untouched with the flag false, "x&amp;y" trimmed and escaped with it true,
// nothing for an empty text, one line feed for a blank one, and nothing for null.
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
  // The cast gives the null a node type, which selects the writer's operator; a bare nullptr would
  // not.
  node << static_cast<const xercesc::DOMNode*>(nullptr);
  EXPECT_EQ(node.str(), "");

  EXPECT_EQ(CreateTabs(0), "");
  EXPECT_EQ(CreateTabs(2), "        ");
}

// The search must go on behind the inserted text. Replacing 'a' by "aa" or '&' by "&amp;" puts the
// searched character back into the string, and a search that looked there again would never
// finish.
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
    // The helpers change their argument in place, so each gets its own copy of the input.
    std::string l = c.in, r = c.in, b = c.in;
    TrimLeft(l);
    TrimRight(r);
    Trim(b);
    EXPECT_EQ(l, c.left) << '"' << c.in << '"';
    EXPECT_EQ(r, c.right) << '"' << c.in << '"';
    EXPECT_EQ(b, c.both) << '"' << c.in << '"';
  }
  // The children of r are, by index, the text " ", then a, b and c. The blank text has to survive
  // the parse for the checks below to find it at index 0.
  const std::string text = "<r> <a></a><b>\n\t</b><c> x </c></r>";
  auto doc = ParseBuffer(text.data(), static_cast<unsigned>(text.size()), false);
  const xercesc::DOMNode* r = doc->getDocumentElement();
  EXPECT_TRUE(TestForGarbage(r->getFirstChild()));                                  // " "
  EXPECT_FALSE(TestForGarbage(r->getFirstChild()->getNextSibling()));               // an element
  EXPECT_TRUE(TestForGarbage(r->getChildNodes()->item(2)->getFirstChild()));        // "\n\t"
  EXPECT_FALSE(TestForGarbage(r->getChildNodes()->item(3)->getFirstChild()));       // " x "
  EXPECT_FALSE(TestForGarbage(nullptr));
}

// Values with tab, line feed and carriage return inside read back exactly,
// as text and as attribute values: a parser turns a raw one in an attribute
// into a blank and a raw carriage return in text into a line feed. The ends
// are trimmed as ever.
TEST(XMLWriter, ControlCharactersReadBackTheSame) {
  struct Case {
    const char* value;
    const char* attribute;  // as written between the quotes
  } const kCases[] = {
      {"a\tb", "a&#9;b"},
      {"a\nb", "a&#10;b"},
      {"a\rb", "a&#13;b"},
      {"a\r\nb", "a&#13;&#10;b"},
      {"1\t\t2\n\n3\r\r4", "1&#9;&#9;2&#10;&#10;3&#13;&#13;4"},
      {"x \t y", "x &#9; y"},
  };
  for (const Case& c : kCases) {
    cXML_Utility h = Created("R");
    h.SaveNodeData("N", c.value);
    h.SaveNodeAttribute("a", c.value);
    const std::string written = Written(h);
    // The round trip below would pass with any equivalent spelling; this check fixes the
    // references themselves.
    EXPECT_NE(written.find(std::string("a=\"") + c.attribute + "\""), std::string::npos)
        << written;
    cXML_Utility back = Parsed(written);
    std::string text, attribute;
    EXPECT_TRUE(back.ReadNodeDataFrom("N", text, ""));
    EXPECT_TRUE(back.ReadNodeAttribute("a", attribute, ""));
    EXPECT_EQ(text, c.value) << written;
    EXPECT_EQ(attribute, c.value) << written;
  }
}

// The other characters below 0x20 cannot stand in an XML 1.0 document, not
// even as references: writing one is an error, wherever it stands.
TEST(XMLWriter, ForbiddenControlCharacterIsAWriterError) {
  // The literals are split because a hex escape takes every hex digit that follows: "\x01b" would
  // be the single character 0x1B. The last one needs no split, since '[' is not a hex digit.
  const char* const kValues[] = {"a\x01" "b", "a\x08" "b", "a\x0B" "b", "a\x0C" "b",
                                 "a\x1F" "b", "a\x1B[2J"};
  for (const char* v : kValues) {
    const std::function<void(cXML_Utility&)> kPlaces[] = {
        [&](cXML_Utility& h) { h.SaveDataToNode(v); },
        [&](cXML_Utility& h) { h.SaveNodeAttribute("a", v); },
        [&](cXML_Utility& h) { h.SaveNodeData("N", v); },
    };
    for (const auto& put : kPlaces) {
      cXML_Utility h = Created("R");
      // Called outside ThrownBy on purpose: the save accepts the character, and only writing the
      // document reports it.
      put(h);
      std::string error = xmltest::ThrownBy([&] { Written(h); });
      EXPECT_NE(error.find("cannot be written in an XML document"), std::string::npos)
          << static_cast<int>(v[1]) << ": " << error;
    }
  }
  // In a comment, a processing instruction and a CDATA section alike.
  auto doc = ParseBuffer("<r/>", 4, false);
  xercesc::DOMElement* r = doc->getDocumentElement();
  const std::function<xercesc::DOMNode*()> kRaw[] = {
      [&]() -> xercesc::DOMNode* { return doc->createComment(u"a\u0002b"); },
      [&]() -> xercesc::DOMNode* { return doc->createProcessingInstruction(u"pi", u"a\u0002b"); },
      [&]() -> xercesc::DOMNode* { return doc->createCDATASection(u"a\u0002b"); },
  };
  for (const auto& make : kRaw) {
    xercesc::DOMNode* n = r->appendChild(make());
    std::ostringstream out;
    std::string error = xmltest::ThrownBy([&] { out << static_cast<const xercesc::DOMNode*>(doc.get()); });
    EXPECT_NE(error.find("U+0002"), std::string::npos) << error;
    // The node is taken out so that the next case meets only its own, and released because a
    // removed node is no longer reached through the tree.
    r->removeChild(n)->release();
  }
}

// A stream buffer that only counts what it is given.
class CountingBuf : public std::streambuf {
 public:
  size_t count = 0;

 protected:
  // With no put area set, single characters arrive here. Returning the character reports success.
  int overflow(int c) override {
    ++count;
    return c;
  }
  // Returning n says that everything was taken; a smaller number would put the stream into a
  // failed state.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<size_t>(n);
    return n;
  }
};

// The writer keeps its place in the tree on the heap: a deep created
// document is written on a small stack (in a child, so that an overflow ends
// it and not the test program).
TEST(XMLWriter, DeepTreeIsWrittenOnASmallStack) {
  constexpr int kDepth = 4000;
  // Emptied before the fork, so that the child doesn't inherit buffered output that could appear
  // twice.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto doc = ParseBuffer("<r/>", 4, false);
    xercesc::DOMNode* at = doc->getDocumentElement();
    // Each element goes into the one before, giving a single chain of 4000. It is built on the
    // child's normal stack; only the writing runs on the small one.
    for (int i = 0; i < kDepth; ++i) at = at->appendChild(doc->createElement(u"e"));
    struct Job {
      const xercesc::DOMDocument* doc;
      size_t count;
    } job{doc.get(), 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB over 4000 levels leaves about 65 bytes a level, too little for a recursive call at
    // each.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    // Captures nothing, so that it converts to the plain function pointer pthread_create takes;
    // the document and the result travel through Job.
    auto run = [](void* p) -> void* {
      auto* j = static_cast<Job*>(p);
      CountingBuf buf;
      std::ostream out(&buf);
      out << static_cast<const xercesc::DOMNode*>(j->doc);
      j->count = buf.count;
      return nullptr;
    };
    if (pthread_create(&t, &attr, run, &job) != 0) _exit(2);
    // The count may be read only after the join, when the writing thread has finished.
    pthread_join(t, nullptr);
    // "<r>\n" and "</r>\n"; each inner level its indentation twice, "<e>\n"
    // and "</e>\n"; the last its indentation and "<e/>\n".
    size_t want = std::string(kHeader).size() + 9;
    // With a depth of 2 the sum would be the header, 9 for the root, 8 + 9 = 17 for the outer
    // element and 8 + 5 = 13 for the inner one.
    for (size_t d = 1; d < kDepth; ++d) want += 8 * d + 9;
    want += 4 * kDepth + 5;
    // _exit leaves without running the test program's exit handlers in the child. Status 0 means
    // the size matched, 1 that it differed, 2 that the thread didn't start.
    _exit(job.count == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  // The exit status has a meaning only when the child ended by itself and not by a signal.
  if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
