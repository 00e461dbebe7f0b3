#include "shared/xml/xmlutil/xmlparse.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "shared/xml/xmlutil/test/xmltest.h"
#include "shared/xml/xmlutil/xmlnode.h"
#include "shared/xml/xmlutil/xmlutility.h"
#include "shared/xml/xmlutil/xmlwriter.h"

using xmltest::ThrownBy;

namespace {

std::string ParseError(const std::string& text, bool validate = false) {
  return ThrownBy(
      [&] { ParseBuffer(text.data(), static_cast<unsigned>(text.size()), validate); });
}

TEST(ParseBuffer, ReportsNameKindFileLineAndColumn) {
  EXPECT_EQ(ParseError("<a>\n<b>\n <c></b>\n</a>"),
            "Fatal Error at (file XMLRead_ParseBufferID, line 3, char 7): expected end of tag "
            "'c'\n");
  // A document that draws only a warning fails all the same.
  EXPECT_EQ(ParseError("<?xml version='1.0' encoding='UTF-16'?><a/>"),
            "Warning at (file XMLRead_ParseBufferID, line 1, char 40): encoding 'UTF-16' from "
            "XML declaration or manually set contradicts the auto-sensed encoding; ignoring\n");
  // Validity errors only when validating (nothing is declared here).
  const std::string invalid = "<!DOCTYPE a><a><b/></a>";
  EXPECT_EQ(ParseError(invalid, true).rfind("Error at (file XMLRead_ParseBufferID, line 1", 0), 0U)
      << ParseError(invalid, true);
  EXPECT_EQ(ParseError(invalid, false), "");
}

// A listener on the loopback that counts the connections made to it, so that
// a test sees whether anything tried to fetch a URL it names.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
          int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) {
            ++connections_;
            close(c);
          }
        }
      }
    });
  }
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.replace(at, what.size(), with);
  return text;
}

// Whatever a text names outside itself - an external DTD, an external
// entity, a parameter entity; by path, file URL or network URL - is not read,
// whether the parse validates or not.
TEST(ParseBuffer, NothingOutsideTheTextIsRead) {
  testsupport::TempDir dir;
  Listener net;
  ASSERT_NE(net.port(), 0);
  std::string secret = dir.write("secret.txt", "SECRET-CONTENT");
  std::string dtd = dir.write("ext.dtd", "<!ELEMENT a (#PCDATA)><!ENTITY s 'SECRET-FROM-DTD'>");
  const std::string url = "http://127.0.0.1:" + std::to_string(net.port());
  const std::string kDocuments[] = {
      "<!DOCTYPE a SYSTEM '@DTD@'><a>&s;</a>",
      "<!DOCTYPE a PUBLIC '-//x//y//EN' '@DTD@'><a>&s;</a>",
      "<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY x SYSTEM '@SECRET@'>]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM '@DTD@'> %p;]><a>&s;</a>",
      "<a xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='@SECRET@'/></a>",
  };
  const std::pair<std::string, std::string> kPlaces[] = {
      {dtd, secret},
      {"file://" + dtd, "file://" + secret},
      {url + "/ext.dtd", url + "/secret.txt"},
  };
  for (const std::string& document : kDocuments) {
    for (const auto& [dtdAt, secretAt] : kPlaces) {
      std::string text = Replaced(Replaced(document, "@DTD@", dtdAt), "@SECRET@", secretAt);
      for (bool validate : {false, true}) {
        std::string outcome = ParseError(text, validate);
        if (outcome.empty()) {
          auto doc = ParseBuffer(text.data(), static_cast<unsigned>(text.size()), validate);
          std::ostringstream out;
          out << static_cast<const xercesc::DOMNode*>(doc.get());
          outcome = out.str();
        }
        EXPECT_EQ(outcome.find("SECRET"), std::string::npos) << text << " " << validate;
      }
    }
  }
  EXPECT_EQ(net.connections(), 0);

  // An external entity ends the parse at its declaration.
  std::string error =
      ParseError("<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + secret +
                 "'>]>\n<a>&x;</a>");
  EXPECT_EQ(error, "Fatal Error at (file XMLRead_ParseBufferID, line 2, char " +
                       std::to_string(42 + secret.size()) +
                       "): entity declarations are not accepted\n");
  // The declaration of an external DTD alone is accepted.
  cXML_Utility h = xmltest::Parsed("<!DOCTYPE a SYSTEM '" + dtd + "'><a>x</a>");
  std::string value;
  EXPECT_TRUE(h.ReadNodeData(value, ""));
  EXPECT_EQ(value, "x");
}

// A declared entity could expand without bound in an attribute value before
// anything sees the value: every entity declaration ends the parse there,
// before any reference to it is expanded.
TEST(ParseBuffer, EntityDeclarationsAreRefused) {
  // Five levels of ten references: 100000 expansions from a few hundred bytes.
  std::string nested = "<!DOCTYPE a [<!ENTITY l0 'x'>";
  for (int i = 1; i <= 5; ++i) {
    nested += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) nested += "&l" + std::to_string(i - 1) + ";";
    nested += "'>";
  }
  // A 30 KB document of references in attribute values to a 2,000-character
  // entity: 20 MB of characters once expanded, in a few attributes.
  std::string values = "<!DOCTYPE a [<!ENTITY e '" + std::string(2000, 'x') + "'>]><a";
  for (int i = 0; i < 10; ++i) {
    values += " v" + std::to_string(i) + "='";
    for (int j = 0; j < 1000; ++j) values += "&e;";
    values += "'";
  }
  values += "/>";
  struct Case {
    const char* what;
    std::string text;
  } const kCases[] = {
      {"nested entities in text", nested + "]><a>&l5;</a>"},
      {"nested entities in an attribute", nested + "]><a v='&l5;'/>"},
      {"references in attribute values", values},
      {"one small entity", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;&e;</a>"},
      {"an unused entity", "<!DOCTYPE a [<!ENTITY e 'x'>]><a/>"},
      {"a parameter entity", "<!DOCTYPE a [<!ENTITY % p '<!ELEMENT a ANY>'>]><a/>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (bool validate : {false, true}) {
      const std::string error = ParseError(c.text, validate);
      EXPECT_EQ(error.rfind("Fatal Error at (file XMLRead_ParseBufferID, line 1, char ", 0), 0U)
          << error;
      EXPECT_NE(error.find("): entity declarations are not accepted\n"), std::string::npos)
          << error;
      // Refused within the declarations, before any reference is expanded.
      const size_t at = error.find(", char ");
      ASSERT_NE(at, std::string::npos) << error;
      EXPECT_LE(std::stoul(error.substr(at + 7)), c.text.find("]>") + 1) << error;
    }
  }
  // What stays: a document type that declares nothing, the predefined entities
  // and character references, in text and in attribute values.
  cXML_Utility h = xmltest::Parsed(
      "<!DOCTYPE a><a v='&lt;&amp;&#65;&#x42;&quot;&apos;'>&gt;&#67;</a>");
  std::string value;
  EXPECT_TRUE(h.ReadNodeData(value, ""));
  EXPECT_EQ(value, ">C");
  EXPECT_TRUE(h.ReadNodeAttribute("v", value, ""));
  EXPECT_EQ(value, "<&AB\"'");
  // A large document without references is not refused for its size.
  std::string big = "<a>" + std::string(3 << 20, 'y') + "<b v='" + std::string(1 << 20, 'z') +
                    "'/></a>";
  EXPECT_EQ(ParseError(big), "");
}

// An element with n attributes, each value holding what the count must
// not take for markup.
std::string Crowded(unsigned n, const std::string& value = "x") {
  std::string text = "<a";
  for (unsigned i = 0; i < n; ++i) text += " v" + std::to_string(i) + "='" + value + "'";
  return text + "/>";
}

// UTF-16 of an ASCII text, little- or big-endian, with its byte order mark.
std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out += bigEndian ? '\0' : c;
    out += bigEndian ? c : '\0';
  }
  return out;
}

// The parser's own checks cost the square of an element's attributes: more
// than 1,000 on one element are refused before it reads the text.
TEST(ParseBuffer, AttributesOfOneElementAreBounded) {
  const std::string refusal = "an element with more than 1000 attributes\n";
  std::string spread = "<r>";
  for (int i = 0; i < 20; ++i) spread += Crowded(1000);
  spread += "</r>";
  struct Case {
    const char* what;
    std::string text;
    bool refused;
  } const kCases[] = {
      {"1000", Crowded(1000), false},
      {"1001", Crowded(1001), true},
      {"160000", Crowded(160000), true},
      {"20 elements of 1000", spread, false},
      {"values with '=', '>' and the other quote", Crowded(1000, "a=b>\"=c"), false},
      {"values with '=', '>' and the other quote, 1001", Crowded(1001, "a=b>\"=c"), true},
      {"a declaration and a comment of many '='",
       "<?xml version='1.0' encoding='ISO-8859-1'?><!-- " + std::string(5000, '=') +
           " --><?pi " + std::string(5000, '=') + "?><r>" + std::string(5000, '=') + "</r>",
       false},
      {"after a comment", "<!-- x --><r>" + Crowded(1001) + "</r>", true},
      {"UTF-16 little-endian", Utf16(Crowded(1001), false), true},
      {"UTF-16 big-endian", Utf16(Crowded(1001), true), true},
      {"UTF-16 within the bound", Utf16(Crowded(1000), false), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string error = ParseError(c.text);
    if (!c.refused) {
      EXPECT_EQ(error, "");
      continue;
    }
    EXPECT_EQ(error.rfind("Fatal Error at (file XMLRead_ParseBufferID, line 1, char ", 0), 0U)
        << error.substr(0, 200);
    EXPECT_NE(error.find(refusal), std::string::npos) << error.substr(0, 200);
  }
  // Where the refusal stands: the '=' of the 1001st attribute.
  const std::string second = " " + Crowded(1001);
  EXPECT_EQ(ParseError("<r>\n" + second),
            "Fatal Error at (file XMLRead_ParseBufferID, line 2, char " +
                std::to_string(second.find("v1000=") + 6) + "): " + refusal);
}

// An internal subset of n attribute defaults for the root: each would be
// added to the element that names none of them.
std::string DeclaredDefaults(unsigned n, const std::string& value) {
  std::string text = "<!DOCTYPE Options [<!ATTLIST Options";
  for (unsigned i = 0; i < n; ++i) text += " b" + std::to_string(i) + " CDATA \"" + value + "\"";
  return text + ">]><Options/>";
}

// No document of ours declares anything: every declaration, comment or
// processing instruction of an internal subset ends the parse where it
// stands, before what it declares can cost anything. A document type
// without one, or with an empty one, is still read.
TEST(ParseBuffer, AnInternalSubsetDeclaresNothing) {
  const std::string defaults = DeclaredDefaults(2000, "1");
  struct Case {
    const char* what;
    std::string text;
    int line, column;
    const char* refusal;
  } const kCases[] = {
      {"attribute defaults", defaults, 1, 37, "attribute-list declarations are not accepted"},
      {"empty attribute defaults", DeclaredDefaults(2000, ""), 1, 37,
       "attribute-list declarations are not accepted"},
      {"UTF-16 little-endian", Utf16(defaults, false), 1, 37,
       "attribute-list declarations are not accepted"},
      {"UTF-16 big-endian", Utf16(defaults, true), 1, 37,
       "attribute-list declarations are not accepted"},
      {"an element", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", 1, 30,
       "element declarations are not accepted"},
      {"a notation", "<!DOCTYPE a [<!NOTATION n SYSTEM 'x'>]><a/>", 1, 37,
       "notation declarations are not accepted"},
      {"a comment", "<!DOCTYPE a [<!-- x -->]><a/>", 1, 24,
       "comments are not accepted in a document type declaration"},
      {"a processing instruction", "<!DOCTYPE a [<?pi x?>]><a/>", 1, 22,
       "processing instructions are not accepted in a document type declaration"},
      {"on a later line", "<?xml version='1.0'?>\n<!DOCTYPE a [\n  <!ELEMENT a ANY>]>\n<a/>", 3,
       19, "element declarations are not accepted"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (bool validate : {false, true}) {
      EXPECT_EQ(ParseError(c.text, validate),
                "Fatal Error at (file XMLRead_ParseBufferID, line " + std::to_string(c.line) +
                    ", char " + std::to_string(c.column) + "): " + c.refusal + "\n")
          << validate;
    }
  }
  // What stays: a document type without a subset or with an empty one, and
  // markup around it.
  const std::string kRead[] = {
      "<!DOCTYPE Options><Options a='1'/>",
      "<!DOCTYPE Options []><Options a='1'/>",
      "<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE Options [ \n ]>\n<?pi x?><Options a='1'/>",
      Utf16("<!DOCTYPE Options><Options a='1'/>", false),
  };
  for (const std::string& text : kRead) {
    cXML_Utility h = xmltest::Parsed(text);
    std::string value;
    EXPECT_TRUE(h.ReadNodeAttribute("a", value, "")) << text;
    EXPECT_EQ(value, "1") << text;
  }
}

// A chain of elements depth levels deep.
std::string Nested(int depth) {
  std::string text;
  text.reserve(static_cast<size_t>(depth) * 7);
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

TEST(ParseBuffer, NestingDeeperThanTheLimitIsRefused) {
  struct Case {
    int depth;
    bool refused;
  } const kCases[] = {{1, false}, {256, false}, {257, true}, {100000, true}};
  for (const Case& c : kCases) {
    std::string error = ParseError(Nested(c.depth));
    if (!c.refused) {
      EXPECT_EQ(error, "") << c.depth;
      continue;
    }
    EXPECT_EQ(error, "Fatal Error at (file XMLRead_ParseBufferID, line 1, char 772): elements "
                     "nested deeper than 256 levels\n")
        << c.depth;
  }
  // An empty element counts as a level as well.
  std::string text;
  for (int i = 0; i < 256; ++i) text += "<e>";
  text += "<x/>";
  for (int i = 0; i < 256; ++i) text += "</e>";
  EXPECT_NE(ParseError(text).find("nested deeper than 256 levels"), std::string::npos);
}

TEST(ParseBuffer, TwoParsesOfOneTextAreIndependent) {
  const std::string text = "<a><b/></a>";
  auto one = ParseBuffer(text.data(), static_cast<unsigned>(text.size()), false);
  auto two = ParseBuffer(text.data(), static_cast<unsigned>(text.size()), false);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one.get(), two.get());
  one->getDocumentElement()->appendChild(one->createElement(u"c"));
  EXPECT_EQ(one->getDocumentElement()->getChildNodes()->getLength(), 2U);
  EXPECT_EQ(two->getDocumentElement()->getChildNodes()->getLength(), 1U);
}

TEST(ParseFile, ReadsALocalFileAndReportsAMissingOne) {
  testsupport::TempDir dir;
  std::string file = dir.write("prefs.xml", "<Options><x>1</x></Options>");
  auto doc = ParseFile(file, false);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(GetNodeName(doc->getDocumentElement()), "Options");
  std::string missing = dir.file("none.xml");
  std::string error = ThrownBy([&] { ParseFile(missing, false); });
  // The parser reports a primary document it cannot open before it has a
  // system id for it.
  EXPECT_EQ(error, "Fatal Error at (file , line 0, char 0): unable to open primary document "
                   "entity '" + missing + "'\n");
}

TEST(cTextException, MessageIsCutAt254Characters) {
  std::string longName(300, 'n');
  EXPECT_EQ(std::string(cTextException("%s", longName.c_str()).what()), longName.substr(0, 254));
  EXPECT_STREQ(cTextException("%s %d", "a", 7).what(), "a 7");
  // The same for a report whose texts are long.
  std::string error = ParseError("<" + longName + "></x>");
  EXPECT_EQ(error.size(), 254U);
  EXPECT_EQ(error.rfind("Fatal Error at (file XMLRead_ParseBufferID, line 1, char ", 0), 0U);
}

// Parses, reads and writes on four threads at once, through handles of their
// own; each parser is the call's own and the platform is set up once.
TEST(ParseBuffer, FourThreadsAtOnce) {
  const std::string text =
      "<Options><GeneralPanel type=\"3\"><Name>a&lt;b</Name></GeneralPanel></Options>";
  const std::string expected = std::string(xmltest::kHeader) +
                               "<Options>\n    <GeneralPanel type=\"3\">\n"
                               "        <Name>a&lt;b</Name>\n    </GeneralPanel>\n</Options>\n";
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        cXML_Utility h(kXmlReadMode);
        h.Parse(text.data(), static_cast<unsigned>(text.size()), false);
        std::string type;
        h.ActivateNode("GeneralPanel");
        h.ReadNodeAttribute("type", type, "");
        std::ostringstream out;
        h.SaveToStream(out);
        std::string bad = "<a><b></a>";
        std::string error = xmltest::ThrownBy(
            [&] { ParseBuffer(bad.data(), static_cast<unsigned>(bad.size()), false); });
        if (type != "3" || out.str() != expected || error.empty()) {
          failures[t] = "round " + std::to_string(i) + ": " + type + " " + out.str() + error;
          return;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
