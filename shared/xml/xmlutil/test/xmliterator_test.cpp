#include "shared/xml/xmlutil/xmliterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/xml/xmlutil/test/xmltest.h"
#include "shared/xml/xmlutil/xmlnode.h"
#include "shared/xml/xmlutil/xmlutility.h"

using xercesc::DOMNode;
using xmltest::Parsed;

namespace {

// Children in order: element x, text, element y, comment, element x.
const char kChildren[] = "<r><x i='1'/>text<y i='2'/><!--note--><x i='3'/></r>";

// What an iteration visits: each child's name and its attribute i.
std::vector<std::string> Visited(cXMLiterator it) {
  std::vector<std::string> seen;
  for (; !it.end(); ++it) {
    cXML_Utility child = *it;
    std::string i;
    child.ReadNodeAttribute("i", i, "-");
    seen.push_back(child.GetNodeName() + i);
  }
  return seen;
}

std::vector<std::string> Visited(cNodeIterator it) {
  std::vector<std::string> seen;
  for (; it != nullptr; ++it) seen.push_back(GetNodeName(it));
  return seen;
}

TEST(cXMLiterator, VisitsNamedChildrenOrAllElements) {
  cXML_Utility h = Parsed(kChildren);
  struct Case {
    const char* filter;
    std::vector<std::string> seen;
  } kCases[] = {
      {"x", {"x1", "x3"}},
      {"", {"x1", "y2", "x3"}},  // text and comment are never visited
      {"z", {}},
      {"#comment", {}},
      {"#text", {}},
  };
  for (const Case& c : kCases) EXPECT_EQ(Visited(h.CreateIterator(c.filter)), c.seen) << c.filter;

  cXMLiterator it = h.CreateIterator("x");
  ++it;
  ++it;
  EXPECT_TRUE(it.end());
  EXPECT_TRUE(*it == cXML_Utility());
}

TEST(cXMLiterator, YieldsReadModeViewsThatOutliveIt) {
  cXML_Utility child;
  {
    cXML_Utility h = Parsed(kChildren);
    child = *h.CreateIterator("y");
  }
  EXPECT_EQ(child.GetNodeName(), "y");
  EXPECT_FALSE(child.DeactivateNode());  // a view starts with an empty stack
  EXPECT_FALSE(child.CreateDocument("a"));  // read mode
  // Iterators keep the tree alive on their own.
  cXMLiterator it = Parsed(kChildren).CreateIterator("");
  EXPECT_EQ(Visited(it), (std::vector<std::string>{"x1", "y2", "x3"}));
}

TEST(cXMLiterator, ComparesEqualOnlyAtTheEnd) {
  cXML_Utility a = Parsed(kChildren);
  cXML_Utility b = Parsed("<q><w/></q>");
  cXMLiterator endA = a.CreateIterator("z");
  cXMLiterator endB = b.CreateIterator("w");
  ++endB;
  EXPECT_TRUE(endA == endB);  // past the end of two different documents
  EXPECT_FALSE(endA != endB);
  cXMLiterator one = a.CreateIterator("x");
  cXMLiterator two = a.CreateIterator("x");
  EXPECT_FALSE(one == two);  // on the same child
  EXPECT_FALSE(one == endA);
  cXMLiterator copy(one);
  copy = endA;
  EXPECT_TRUE(copy == endB);
}

TEST(cXMLiterator, PostfixIncrementAndLiveList) {
  cXML_Utility h = Parsed(kChildren);
  cXMLiterator it = h.CreateIterator("x");
  cXMLiterator before = it++;
  std::string i;
  (*before).ReadNodeAttribute("i", i, "");
  EXPECT_EQ(i, "1");
  (*it).ReadNodeAttribute("i", i, "");
  EXPECT_EQ(i, "3");
  // A child appended during the iteration is visited.
  h.CreateNewElement("x").SaveNodeAttribute("i", "4");
  ++it;
  ASSERT_FALSE(it.end());
  (*it).ReadNodeAttribute("i", i, "");
  EXPECT_EQ(i, "4");
}

TEST(cXMLiterator, FromAnEmptyHandleThrows) {
  EXPECT_EQ(xmltest::ThrownBy([] { cXMLiterator it(cXML_Utility(), "x"); }),
            "cXMLiterator::cXMLiterator(...): cannot create iterator from empty class!");
  // A handle without a document has nothing to visit.
  EXPECT_TRUE(cXML_Utility(kXmlReadMode).CreateIterator("").end());
}

TEST(cNodeIterator, StopsOnlyAtExactNames) {
  cXML_Utility h = Parsed(kChildren);
  std::shared_ptr<xercesc::DOMDocument> doc =
      ParseBuffer(kChildren, static_cast<unsigned>(strlen(kChildren)), false);
  const DOMNode* r = doc->getDocumentElement();
  struct Case {
    const char* filter;
    std::vector<std::string> seen;
  } kCases[] = {
      {"x", {"x", "x"}},
      {"#comment", {"#comment"}},
      {"#text", {"#text"}},
      {"", {}},  // no wildcard
      {"z", {}},
  };
  for (const Case& c : kCases) EXPECT_EQ(Visited(cNodeIterator(r, c.filter)), c.seen) << c.filter;
  EXPECT_EQ(Visited(cNodeIterator(nullptr, "x")), std::vector<std::string>{});
}

TEST(cNodeIterator, StepsBackWithoutTheFilter) {
  std::shared_ptr<xercesc::DOMDocument> doc =
      ParseBuffer(kChildren, static_cast<unsigned>(strlen(kChildren)), false);
  const DOMNode* r = doc->getDocumentElement();
  cNodeIterator it(r, "y");
  EXPECT_EQ(GetNodeName(it), "y");
  cNodeIterator old = it--;
  EXPECT_EQ(GetNodeName(old), "y");
  EXPECT_EQ(GetNodeName(it), "#text");
  --it;
  EXPECT_EQ(GetNodeName(it), "x");
  --it;  // before the first position: past the end
  EXPECT_EQ(*it, nullptr);
  EXPECT_FALSE(it != nullptr);
  EXPECT_TRUE(it == cNodeIterator(r, "z"));
  cNodeIterator first(r, "x");
  cNodeIterator again(r, "x");
  EXPECT_TRUE(first == again);
  cNodeIterator copy = first++;
  EXPECT_TRUE(copy != first);
  EXPECT_TRUE(first != r->getFirstChild());
  EXPECT_FALSE(copy != r->getFirstChild());
  // The iterator holds the tree after the document handle is gone.
  cNodeIterator kept(r, "x");
  doc.reset();
  ++kept;
  EXPECT_EQ(GetNodeName(kept), "x");
}

}  // namespace
