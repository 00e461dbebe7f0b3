/*
 * Checks the free functions that read and change DOM nodes. Each test parses a small text into a
 * document of its own, calls the functions on its root or children, and compares either the
 * returned values or the children as the writer prints them. The shared pointer to the document
 * must outlive the nodes taken from it, since they belong to the tree. The last test switches the
 * locale and follows text into the DOM and out again.
 */
#include "shared/xml/xmlutil/xmlnode.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>

#include <string>

#include "common/testsupport/localescope.h"
#include "shared/xml/xmlutil/test/xmltest.h"
#include "shared/xml/xmlutil/xmlparse.h"
#include "shared/xml/xmlutil/xmlwriter.h"

using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;

namespace {

std::shared_ptr<DOMDocument> Doc(const std::string& text) {
  return ParseBuffer(text.data(), static_cast<unsigned>(text.size()), false);
}

DOMElement* Root(const std::shared_ptr<DOMDocument>& doc) { return doc->getDocumentElement(); }

// The element's children as the writer writes them.
std::string Inner(const DOMNode* n) {
  // Writes the children one by one, so the element's own tag and any document header stay out of
  // the comparison.
  std::ostringstream out;
  for (const DOMNode* c = n->getFirstChild(); c != nullptr; c = c->getNextSibling()) out << c;
  return out.str();
}

// The search takes the first match among all descendants and then accepts it only if its parent is
// the given node. A deeper match that comes earlier therefore hides a direct child of the same
// name: for "b" the one inside x is met first, and the result is null.
TEST(GetNodeByName, FirstInDocumentOrderAndOnlyAsAChild) {
  auto doc = Doc("<r><x><b/><q/></x><b/><c/></r>");
  struct Case {
    const char* name;
    const char* found;  // null: not found
  } kCases[] = {
      {"x", "x"},
      {"c", "c"},
      {"b", nullptr},  // the first b is x's child; the later direct b is hidden
      {"q", nullptr},  // a grandchild only
      {"*", "x"},      // every element matches: the first is always a child
      {"missing", nullptr},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    DOMNode* n = GetNodeByName(Root(doc), c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(n, nullptr) << c.name;
    } else {
      ASSERT_NE(n, nullptr) << c.name;
      EXPECT_EQ(GetNodeName(n), c.found);
      EXPECT_EQ(n->getParentNode(), Root(doc));
    }
  }
  EXPECT_EQ(GetNodeByName(nullptr, "x"), nullptr);

  // The search climbs back out of nested children to reach later ones.
  auto deep = Doc("<r>t<x><y><z>v</z></y><w/></x><t/><u><v/></u><v/></r>");
  struct Deep {
    const char* name;
    bool found;
  } kDeep[] = {
      {"t", true},   // after x's whole subtree
      {"u", true},
      {"w", false},  // a grandchild, found below x
      {"z", false},  // three levels down
      {"v", false},  // u's child comes before r's own v
  };
  for (const Deep& c : kDeep) {
    DOMNode* n = GetNodeByName(Root(deep), c.name);
    EXPECT_EQ(n != nullptr, c.found) << c.name;
    if (n) EXPECT_EQ(GetNodeName(n), c.name);
  }
  EXPECT_EQ(GetNodeByName(Root(deep)->getFirstChild(), "x"), nullptr);  // a text node
}

// Covers both overloads: one looks the child up by name, the other takes the node itself. Only the
// first text node counts, so "a<f/>b" reads as "a".
TEST(ReadNodeData, FirstTextChildUntrimmed) {
  auto doc = Doc(
      "<r><n>  12 </n><c><!--k-->7</c><d><![CDATA[z]]></d><e><f/></e><g>a<f/>b</g><h/></r>");
  struct Case {
    const char* child;
    bool found;
    const char* value;
  } kCases[] = {
      {"n", true, "  12 "},  // all five characters
      {"c", true, "7"},      // after a comment
      {"d", false, "dflt"},  // a CDATA section is no text child
      {"e", false, "dflt"},
      {"g", true, "a"},
      {"h", false, "dflt"},
      {"missing", false, "dflt"},
  };
  for (const Case& c : kCases) {
    std::string v = "old";
    EXPECT_EQ(ReadNodeData(Root(doc), c.child, v, "dflt"), c.found) << c.child;
    EXPECT_EQ(v, c.value) << c.child;
    // Set back to "old" so that a default left over from the first call cannot pass for the second
    // one's result. For "missing" the lookup yields null, which must also give the default.
    v = "old";
    EXPECT_EQ(ReadNodeData(GetNodeByName(Root(doc), c.child), v, std::string("dflt")), c.found)
        << c.child;
    EXPECT_EQ(v, c.value) << c.child;
  }
  std::string v;
  EXPECT_FALSE(ReadNodeData(nullptr, "n", v, "dflt"));
  EXPECT_EQ(v, "dflt");
  EXPECT_FALSE(ReadNodeData(nullptr, v, "other"));
  EXPECT_EQ(v, "other");
}

TEST(GetNamedAttributeValue, ExistingEmptyAndMissing) {
  auto doc = Doc("<r a='1' e=''><t>x</t></r>");
  std::string v = "old";
  EXPECT_TRUE(GetNamedAttributeValue(Root(doc), "a", v));
  EXPECT_EQ(v, "1");
  EXPECT_TRUE(GetNamedAttributeValue(Root(doc), "e", v));
  EXPECT_EQ(v, "");
  // The old value shows that a failed read empties the output instead of leaving it.
  v = "old";
  EXPECT_FALSE(GetNamedAttributeValue(Root(doc), "m", v));
  EXPECT_EQ(v, "");
  v = "old";
  EXPECT_FALSE(GetNamedAttributeValue(Root(doc)->getFirstChild()->getFirstChild(), "a", v));
  EXPECT_EQ(v, "");  // a text node has no attributes
  v = "old";
  EXPECT_FALSE(GetNamedAttributeValue(nullptr, "a", v));
  EXPECT_EQ(v, "");
}

// Without a text child a new text node goes after the existing children. A CDATA section does not
// count as text here, so it is kept and the new text follows it.
TEST(SaveDataToNode, ReplacesOnlyTheFirstTextChild) {
  auto doc = Doc("<r><a>old<k/>second</a><b><k/></b><c><![CDATA[z]]></c></r>");
  DOMNode* r = Root(doc);
  SaveDataToNode("new", GetNodeByName(r, "a"), doc.get());
  SaveDataToNode("new", GetNodeByName(r, "b"), doc.get());
  SaveDataToNode("new", GetNodeByName(r, "c"), doc.get());
  EXPECT_EQ(Inner(GetNodeByName(r, "a")), "new<k/>second");
  EXPECT_EQ(Inner(GetNodeByName(r, "b")), "<k/>new");
  EXPECT_EQ(Inner(GetNodeByName(r, "c")), "<![CDATA[z]]>new");
}

TEST(SaveNodeData, AppendsAChildWithOneTextNodeEvenWhenEmpty) {
  auto doc = Doc("<r><x/></r>");
  SaveNodeData("v", "", Root(doc), doc.get());
  SaveNodeData("w", "7", Root(doc), doc.get());
  // The last child is w, so the one before it is v, the element saved with an empty value.
  DOMNode* v = Root(doc)->getLastChild()->getPreviousSibling();
  ASSERT_EQ(GetNodeName(v), "v");
  ASSERT_NE(v->getFirstChild(), nullptr);
  EXPECT_EQ(v->getFirstChild()->getNodeType(), DOMNode::TEXT_NODE);
  EXPECT_EQ(v->getFirstChild()->getNextSibling(), nullptr);
  EXPECT_EQ(DOM2STLstring(v->getFirstChild()->getNodeValue()), "");
  // The empty text node shows in the output: v is written with a start and an end tag, while x,
  // which has no child, is written as "<x/>".
  EXPECT_EQ(Inner(Root(doc)), "<x/><v></v><w>7</w>");
}

TEST(SetNodeAttribute, SetsAndReplaces) {
  auto doc = Doc("<r a='1'/>");
  SetNodeAttribute("a", "2", Root(doc));
  SetNodeAttribute("b", "3", Root(doc));
  std::string v;
  EXPECT_TRUE(GetNamedAttributeValue(Root(doc), "a", v));
  EXPECT_EQ(v, "2");
  // Two attributes, not three: the second value of a replaced the first.
  EXPECT_EQ(Root(doc)->getAttributes()->getLength(), 2U);
}

// Without a colon the whole name serves as the namespace; "cfg:Options" gives "cfg". A DOM refuses
// a prefixed name that comes without a namespace.
TEST(CreateDocument, RootHasTheQualifiedNameAndItsPrefixAsNamespace) {
  struct Case {
    const char* name;
    const char* uri;
  } kCases[] = {{"Options", "Options"}, {"cfg:Options", "cfg"}};
  for (const Case& c : kCases) {
    std::shared_ptr<DOMDocument> doc;
    DOMNode* root = nullptr;
    CreateDocument(c.name, doc, root);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(root, doc->getDocumentElement());
    EXPECT_EQ(GetNodeName(root), c.name);
    EXPECT_EQ(DOM2STLstring(root->getNamespaceURI()), c.uri);
    EXPECT_EQ(doc->getDoctype(), nullptr);
  }
}

// A missing parent and a missing document give the same message, which names the child or
// attribute that was to be written.
TEST(NodeWrites, WithoutANodeOrDocumentThrow) {
  auto doc = Doc("<r/>");
  DOMElement* e = nullptr;
  EXPECT_EQ(xmltest::ThrownBy([&] { CreateNewElement("x", e, nullptr, doc.get()); }),
            "CreateNewElement(): no parent node or document for 'x'!");
  EXPECT_EQ(xmltest::ThrownBy([&] { CreateNewElement("x", e, Root(doc), nullptr); }),
            "CreateNewElement(): no parent node or document for 'x'!");
  EXPECT_EQ(xmltest::ThrownBy([&] { SaveNodeData("x", "v", nullptr, doc.get()); }),
            "SaveNodeData(): no parent node or document for 'x'!");
  EXPECT_EQ(xmltest::ThrownBy([&] { SetNodeAttribute("a", "v", nullptr); }),
            "SetNodeAttribute(): no element for 'a'!");
  EXPECT_EQ(xmltest::ThrownBy([&] { SaveDataToNode("v", Root(doc), nullptr); }),
            "SaveDataToNode(): no node or document!");
  // The refused calls left nothing behind in the tree.
  EXPECT_EQ(Root(doc)->getFirstChild(), nullptr);
}

// Text crosses the interface in the code page of the caller's locale; bytes
// the locale cannot read are taken as ISO-8859-1, and what it cannot write
// below 256 becomes that byte again.
TEST(LocalText, FollowsTheCallersLocale) {
  struct Case {
    const char* locale;
    std::string local;   // handed in
    std::u16string dom;  // held by the DOM
    std::string back;    // read out again
  } kCases[] = {
      {xmltest::kLatin1Locale, "\xE4\xDF", u"\u00E4\u00DF", "\xE4\xDF"},
      {xmltest::kUtf8Locale, "\xC3\xA4\xC3\x9F", u"\u00E4\u00DF", "\xC3\xA4\xC3\x9F"},
      {xmltest::kUtf8Locale, "\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {xmltest::kUtf8Locale, "a\xE4z", u"a\u00E4z", "a\xC3\xA4z"},  // not UTF-8
      {"C", "\xE4\xFF", u"\u00E4\u00FF", "\xE4\xFF"},
      {xmltest::kLatin1Locale, "\xE2\x82\xAC", u"\u00E2\u0082\u00AC", "\xE2\x82\xAC"},
  };
  for (const Case& c : kCases) {
    testsupport::LocaleScope scope(c.locale);
    ASSERT_TRUE(scope.ok()) << c.locale;
    auto doc = Doc("<r/>");
    SetNodeAttribute("a", c.local, Root(doc));
    // Looks at the DOM's own UTF-16 directly, so that an error on the way in cannot be hidden by a
    // matching one on the way out.
    EXPECT_EQ(std::u16string(Root(doc)->getAttribute(u"a")), c.dom) << c.locale << " " << c.local;
    std::string v;
    EXPECT_TRUE(GetNamedAttributeValue(Root(doc), "a", v));
    EXPECT_EQ(v, c.back) << c.locale << " " << c.local;
  }
  // A character the locale has no byte for.
  auto doc = Doc("<r a='&#8364;&#x1F600;'/>");
  // Each character gives one "?", even U+1F600, which takes two UTF-16 units.
  EXPECT_EQ(DOM2STLstring(Root(doc)->getAttribute(u"a")), "??");
  EXPECT_EQ(DOM2STLstring(nullptr), "");
}

}  // namespace
