/*
 * Checks how a cXML_Utility handle behaves: a cursor in an XML tree that other handles may share,
 * with a stack of earlier positions behind it. The tests get a handle from Parsed or Created, move
 * or copy it, then compare what Written returns and which message ThrownBy catches, so wording,
 * indentation and attribute order are part of the expected results. Failure shows either as a
 * false return or as a cTextException, and the tests fix which call uses which. The closing tests
 * check what SaveToFile does to files, modes and links.
 */
#include "shared/xml/xmlutil/xmlutility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/testsupport/tempdir.h"
#include "shared/xml/xmlutil/test/xmltest.h"

using xmltest::Created;
using xmltest::kHeader;
using xmltest::Parsed;
using xmltest::ThrownBy;
using xmltest::Written;

namespace {

// Calls that need a node throw on an empty handle, while those that parse, create a document or
// move the cursor return false. The last two table cases show that assignment throws for an empty
// right side whether or not the target has a document.
TEST(cXML_Utility, EmptyHandleThrowsOrRefuses) {
  struct Case {
    std::function<void(cXML_Utility&)> op;
    // Compared in full. ThrownBy returns "" when nothing is thrown, so an operation that stops
    // throwing fails here too.
    const char* message;
  } kCases[] = {
      {[](cXML_Utility& h) { h.GetNodeName(); },
       "cXML_Utility::GetName(): cannot read a node from empty class!"},
      {[](cXML_Utility& h) { h.GetNodeByName("x"); },
       "cXML_Utility::GetNodeByName(): cannot read a node from empty class!"},
      {[](cXML_Utility& h) { h.CreateIterator("x"); },
       "cXML_Utility::CreateIterator(): cannot create iterator for empty class!"},
      {[](cXML_Utility& h) { std::string v; h.ReadNodeAttribute("a", v, ""); },
       "cXML_Utility::ReadNodeAttribute(): cannot read from empty class!"},
      {[](cXML_Utility& h) { std::string v; h.ReadNodeDataFrom("a", v, ""); },
       "cXML_Utility::ReadNodeData(): cannot read from empty class!"},
      {[](cXML_Utility& h) { std::string v; h.ReadNodeData(v, ""); },
       "cXML_Utility::ReadNodeData(): cannot read from empty class!"},
      {[](cXML_Utility& h) { h.SaveNodeAttribute("a", "v"); },
       "cXML_Utility::SaveNodeAttribute(): cannot set an attribute to an empty class!"},
      {[](cXML_Utility& h) { h.SaveNodeData("a", "v"); },
       "cXML_Utility::SaveNodeData(): cannot save data to an empty class!"},
      {[](cXML_Utility& h) { h.SaveDataToNode("v"); },
       "cXML_Utility::SaveDataToNode(): cannot save data to an empty class!"},
      {[](cXML_Utility& h) { h.CreateNewElement("x"); },
       "cXML_Utility::CreateNewElement(): cannot create a new element in empty class!"},
      {[](cXML_Utility& h) { h.CreateAndActivateNewElement("x"); },
       "cXML_Utility::CreateAndActivateNewElement(): cannot create a new element in empty "
       "class!"},
      {[](cXML_Utility& h) {
         std::ostringstream out;
         h.SaveToStream(out);
       },
       "cXML_Utility::SaveToStream(): cannot save an empty class!"},
      {[](cXML_Utility& h) { h.SaveToFile("/nonexistent/x.xml", 0); },
       "cXML_Utility::SaveToFile(): cannot save an empty class!"},
      {[](cXML_Utility& h) { h = cXML_Utility(); },
       "cXML_Utility::operator= : operator failed to copy an empty class!"},
      {[](cXML_Utility& h) { Created("x") = h; },
       "cXML_Utility::operator= : operator failed to copy an empty class!"},
  };
  for (const Case& c : kCases) {
    cXML_Utility h;
    EXPECT_EQ(ThrownBy([&] { c.op(h); }), c.message);
  }
  cXML_Utility h;
  const std::string text = "<a/>";
  EXPECT_FALSE(h.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  EXPECT_FALSE(h.Parse("/nonexistent.xml", false));
  EXPECT_FALSE(h.CreateDocument("a"));
  EXPECT_FALSE(h.ActivateNode("a"));
  EXPECT_FALSE(h.DeactivateNode());
  EXPECT_TRUE(h == cXML_Utility());
  EXPECT_FALSE(h != cXML_Utility());
}

// Equality is a test for emptiness: handles are equal only when both are empty, so even h == h is
// false here. It cannot tell whether two handles stand on the same node.
TEST(cXML_Utility, OnlyEmptyHandlesCompareEqual) {
  cXML_Utility h(kXmlReadMode);
  cXML_Utility copy(h);
  EXPECT_FALSE(h == h);
  EXPECT_TRUE(h != h);
  EXPECT_FALSE(h == copy);
  EXPECT_FALSE(h == cXML_Utility());
  // Copy construction accepts an empty source, whereas assignment throws for one.
  EXPECT_TRUE(cXML_Utility(cXML_Utility()) == cXML_Utility());  // a copy of an empty handle
}

// The mode given at construction decides how a document may start: Parse needs read mode,
// CreateDocument needs create mode, and a mode of 2 permits neither. A refused start returns false
// and leaves the handle without a node, for which GetNodeName gives "" instead of throwing.
TEST(cXML_Utility, EachModePermitsItsOwnStart) {
  const std::string text = "<a/>";
  cXML_Utility create(kXmlCreateMode);
  EXPECT_FALSE(create.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  EXPECT_EQ(create.GetNodeName(), "");
  cXML_Utility read(kXmlReadMode);
  EXPECT_FALSE(read.CreateDocument("a"));
  EXPECT_EQ(read.GetNodeName(), "");
  cXML_Utility other(2);
  EXPECT_FALSE(other.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  EXPECT_FALSE(other.CreateDocument("a"));
  EXPECT_TRUE(read.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  EXPECT_EQ(read.GetNodeName(), "a");
}

// ActivateNode pushes the current node and steps to a child; DeactivateNode pops back. The walk
// goes r, x, b, c and returns through b, x, r, after which the stack is empty and a further pop
// returns false without moving the cursor.
TEST(cXML_Utility, CursorMovesDownAndBack) {
  cXML_Utility h = Parsed("<r><x><b><c/></b></x><b/></r>");
  // The first b in document order is x's child: the direct b is not found.
  EXPECT_FALSE(h.ActivateNode("b"));
  EXPECT_FALSE(h.ActivateNode("missing"));
  EXPECT_EQ(h.GetNodeName(), "r");
  EXPECT_FALSE(h.DeactivateNode());  // the failed activations pushed nothing
  const char* path[] = {"x", "b", "c"};
  for (const char* name : path) {
    EXPECT_TRUE(h.ActivateNode(name)) << name;
    EXPECT_EQ(h.GetNodeName(), name);
  }
  const char* back[] = {"b", "x", "r"};
  for (const char* name : back) {
    EXPECT_TRUE(h.DeactivateNode());
    EXPECT_EQ(h.GetNodeName(), name);
  }
  EXPECT_FALSE(h.DeactivateNode());
  EXPECT_EQ(h.GetNodeName(), "r");
}

// The return value tells whether something was found; if not, the default is stored. The empty
// attribute e counts as found and gives true and "", while n, which holds an element but no text,
// gives false and "d". So does m, which is a grandchild of r and not a child.
TEST(cXML_Utility, ReadsWithDefaults) {
  cXML_Utility h = Parsed("<r a='1' e=''>\n    <k>text</k>\n    <n><m/></n>\n</r>");
  struct Case {
    std::function<bool(std::string&)> read;
    bool found;
    const char* value;
  } kCases[] = {
      {[&](std::string& v) { return h.ReadNodeAttribute("a", v, "d"); }, true, "1"},
      {[&](std::string& v) { return h.ReadNodeAttribute("e", v, "d"); }, true, ""},
      {[&](std::string& v) { return h.ReadNodeAttribute("m", v, "d"); }, false, "d"},
      {[&](std::string& v) { return h.ReadNodeDataFrom("k", v, "d"); }, true, "text"},
      {[&](std::string& v) { return h.ReadNodeDataFrom("n", v, "d"); }, false, "d"},
      {[&](std::string& v) { return h.ReadNodeDataFrom("m", v, "d"); }, false, "d"},
      // An element that holds elements, indented: its first white-space run.
      {[&](std::string& v) { return h.ReadNodeData(v, "d"); }, true, "\n    "},
      {[&](std::string& v) { return ReadNodeData(h, "k", v, "d"); }, true, "text"},
      {[&](std::string& v) { return ReadNodeData(h, "q", v, std::string("d")); }, false, "d"},
      {[&](std::string& v) { return ReadNodeAttribute(h, "q", v, "d"); }, false, "d"},
      {[&](std::string& v) { return ReadNodeAttribute(h, "a", v, std::string("d")); }, true, "1"},
      {[&](std::string& v) { return ReadNodeData(h, v, "d"); }, true, "\n    "},
  };
  int i = 0;
  for (const Case& c : kCases) {
    // Neither a default nor a stored value, so a read that leaves v untouched is caught.
    std::string v = "old";
    EXPECT_EQ(c.read(v), c.found) << "case " << i;
    EXPECT_EQ(v, c.value) << "case " << i++;
  }
}

// A copy, by constructor or assignment, has its own cursor but changes the same tree. Moving one
// into GeneralPanel leaves two and three on Options, so the attribute and Name they save land on
// the root.
TEST(cXML_Utility, CopiesShareTheTreeButNotTheCursor) {
  cXML_Utility one = Created("Options");
  cXML_Utility two(one);
  cXML_Utility three;
  three = one;
  one.CreateAndActivateNewElement("GeneralPanel");
  SaveNodeAttribute(two, "version", "1");
  SaveNodeData(three, "Name", "n");
  EXPECT_EQ(one.GetNodeName(), "GeneralPanel");
  EXPECT_EQ(two.GetNodeName(), "Options");
  EXPECT_FALSE(two.DeactivateNode());
  const std::string expected = std::string(kHeader) +
                               "<Options version=\"1\">\n    <GeneralPanel/>\n"
                               "    <Name>n</Name>\n</Options>\n";
  EXPECT_EQ(Written(two), expected);
  EXPECT_EQ(Written(one), expected);
  EXPECT_TRUE(one.DeactivateNode());
  EXPECT_EQ(one.GetNodeName(), "Options");
}

// GetNodeByName returns a handle on the child, over the same tree. When the child is missing, that
// handle gives defaults for reads and throws for writes.
TEST(cXML_Utility, SubHandles) {
  cXML_Utility h = Parsed("<r><k>7</k></r>");
  cXML_Utility k = h.GetNodeByName("k");
  std::string v;
  EXPECT_TRUE(k.ReadNodeData(v, "d"));
  EXPECT_EQ(v, "7");
  // A missing child gives a handle that is not empty but has no node.
  cXML_Utility none = h.GetNodeByName("missing");
  EXPECT_FALSE(none == cXML_Utility());
  EXPECT_FALSE(none.ReadNodeData(v, "d"));
  EXPECT_EQ(v, "d");
  EXPECT_FALSE(none.ReadNodeAttribute("a", v, "d2"));
  EXPECT_EQ(v, "d2");
  EXPECT_EQ(none.GetNodeName(), "");
  EXPECT_TRUE(none.CreateIterator("").end());
  EXPECT_EQ(ThrownBy([&] { none.SaveNodeAttribute("a", "1"); }),
            "cXML_Utility::SaveNodeAttribute(): no active node!");
  EXPECT_EQ(ThrownBy([&] { none.SaveNodeData("a", "1"); }),
            "cXML_Utility::SaveNodeData(): no active node!");
  EXPECT_EQ(ThrownBy([&] { none.SaveDataToNode("1"); }),
            "cXML_Utility::SaveDataToNode(): no active node!");
  EXPECT_EQ(ThrownBy([&] { none.CreateNewElement("x"); }),
            "cXML_Utility::CreateNewElement(): failed to create new element! (x)");
  EXPECT_EQ(ThrownBy([&] { none.CreateAndActivateNewElement("x"); }),
            "cXML_Utility::CreateAndActivateNewElement(): failed to create new element! (x)");
  // The parent r is on the sub-handle's stack even though the child was not found, so the pop
  // succeeds.
  EXPECT_TRUE(none.DeactivateNode());
  EXPECT_EQ(none.GetNodeName(), "r");
  EXPECT_EQ(h.GetNodeName(), "r");
  // A sub-handle keeps the tree after the handle it came from is gone.
  cXML_Utility kept = Parsed("<r><k>8</k></r>").GetNodeByName("k");
  EXPECT_TRUE(kept.ReadNodeData(v, "d"));
  EXPECT_EQ(v, "8");
}

// CreateNewElement adds a child and returns a handle on it without moving h;
// CreateAndActivateNewElement moves the handle itself. Saving an attribute or a node's text again
// replaces the old value.
TEST(cXML_Utility, CreatingAndSaving) {
  cXML_Utility h = Created("Options");
  cXML_Utility panel = h.CreateNewElement("Panel");
  EXPECT_EQ(h.GetNodeName(), "Options");
  EXPECT_EQ(panel.GetNodeName(), "Panel");
  // Unlike a handle from GetNodeByName, this one starts with an empty stack and cannot climb to
  // its parent.
  EXPECT_FALSE(panel.DeactivateNode());
  SaveNodeAttribute(panel, "type", "3");
  panel.SaveNodeAttribute("type", "4");  // replaces
  SaveDataToNode(panel, "old");
  panel.SaveDataToNode("new");
  // Saving "" still gives the element data, so it is written with a start and an end tag, unlike x
  // below.
  h.SaveNodeData("Empty", "");
  EXPECT_EQ(Written(h), std::string(kHeader) +
                            "<Options>\n    <Panel type=\"4\">new</Panel>\n"
                            "    <Empty></Empty>\n</Options>\n");
  // Elements may be added to a parsed document too.
  cXML_Utility p = Parsed("<r/>");
  p.CreateAndActivateNewElement("x");
  SaveNodeAttribute(p, "n", "1");
  EXPECT_EQ(Written(p), std::string(kHeader) + "<r>\n    <x n=\"1\"/>\n</r>\n");
  // Before a document there is nothing to save.
  cXML_Utility bare(kXmlCreateMode);
  std::ostringstream out;
  EXPECT_EQ(ThrownBy([&] { bare.SaveToStream(out); }),
            "cXML_Utility::SaveToStream(): no document to save!");
  // The absent document is reported ahead of the unusable path.
  EXPECT_EQ(ThrownBy([&] { bare.SaveToFile("/nonexistent/x", 0); }),
            "cXML_Utility::SaveToFile(): no document to save!");
}

// Parse replaces the document and puts the cursor on its root, but the stack still leads into the
// old tree. One pop goes from b back to a while saving still writes b, so the cursor and the
// written document can belong to different trees.
TEST(cXML_Utility, ParseReplacesTheDocumentAndKeepsTheStack) {
  cXML_Utility h = Parsed("<a><k/></a>");
  ASSERT_TRUE(h.ActivateNode("k"));
  // The first tree is now held only by the stack entry.
  const std::string second = "<b><m/></b>";
  ASSERT_TRUE(h.Parse(second.data(), static_cast<unsigned>(second.size()), false));
  EXPECT_EQ(h.GetNodeName(), "b");
  EXPECT_TRUE(h.DeactivateNode());
  EXPECT_EQ(h.GetNodeName(), "a");
  EXPECT_TRUE(h.ActivateNode("k"));
  EXPECT_EQ(Written(h), std::string(kHeader) + "<b>\n    <m/>\n</b>\n");

  // A failed parse keeps the document the handle had.
  const std::string bad = "<a><b></a>";
  // Malformed text throws; a handle whose mode forbids parsing returns false instead.
  EXPECT_NE(ThrownBy([&] { h.Parse(bad.data(), static_cast<unsigned>(bad.size()), false); }), "");
  EXPECT_EQ(h.GetNodeName(), "k");
  EXPECT_EQ(Written(h), std::string(kHeader) + "<b>\n    <m/>\n</b>\n");
}

// Dereferencing an iterator gives a view on a node of h's tree. Parsing into the view gives it a
// tree of its own, so the element added afterwards is absent from what h writes.
TEST(cXML_Utility, ParsingIntoAViewLeavesTheSharedTree) {
  cXML_Utility h = Parsed("<r><x/><y/></r>");
  cXMLiterator it = h.CreateIterator("x");
  cXML_Utility view = *it;
  const std::string text = "<z/>";
  EXPECT_TRUE(view.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  EXPECT_EQ(view.GetNodeName(), "z");
  view.CreateAndActivateNewElement("added");
  EXPECT_EQ(Written(h), std::string(kHeader) + "<r>\n    <x/>\n    <y/>\n</r>\n");
  // A failed parse leaves a view detached and without a document.
  cXML_Utility other = *h.CreateIterator("y");
  const std::string bad = "<a>";
  EXPECT_NE(ThrownBy([&] { other.Parse(bad.data(), static_cast<unsigned>(bad.size()), false); }),
            "");
  EXPECT_EQ(other.GetNodeName(), "");
  EXPECT_FALSE(other.DeactivateNode());
}

// The gaps in the numbering show that the value is saved and not the position: kWeekly comes third
// but is written as 7.
enum class Kind { kNone = 0, kDaily = 2, kWeekly = 7 };

// The free functions save numbers and enums as decimal text and read them back into the caller's
// type. 65535 is the top of a 16-bit unsigned short, and 1234567890123 does not fit in 32 bits.
TEST(cXML_Utility, ValuesOfOtherTypes) {
  cXML_Utility h = Created("Options");
  SaveNodeAttribute(h, "int", -12);
  SaveNodeAttribute(h, "ushort", static_cast<unsigned short>(65535));
  SaveNodeAttribute(h, "long", 1234567890123L);
  SaveNodeAttribute(h, "kind", Kind::kWeekly);
  SaveNodeAttribute(h, "text", "abc");
  cXML_Utility n = h.CreateNewElement("N");
  SaveDataToNode(n, 42u);
  // Attributes come out in name order, not in the order of saving: ushort was set second and is
  // written last.
  EXPECT_EQ(Written(h), std::string(kHeader) +
                            "<Options int=\"-12\" kind=\"7\" long=\"1234567890123\" text=\"abc\" "
                            "ushort=\"65535\">\n    <N>42</N>\n</Options>\n");

  int i = 0;
  unsigned short us = 0;
  long l = 0;
  Kind k = Kind::kNone;
  unsigned u = 0;
  EXPECT_TRUE(ReadNodeAttribute(h, "int", i, 5));
  EXPECT_EQ(i, -12);
  EXPECT_TRUE(ReadNodeAttribute(h, "ushort", us, 5));
  EXPECT_EQ(us, 65535);
  EXPECT_TRUE(ReadNodeAttribute(h, "long", l, 5));
  EXPECT_EQ(l, 1234567890123L);
  EXPECT_TRUE(ReadNodeAttribute(h, "kind", k, Kind::kDaily));
  EXPECT_EQ(k, Kind::kWeekly);
  EXPECT_FALSE(ReadNodeAttribute(h, "missing", k, Kind::kDaily));
  EXPECT_EQ(k, Kind::kDaily);
  EXPECT_TRUE(ReadNodeData(h, "N", u, 1u));
  EXPECT_EQ(u, 42u);
  EXPECT_FALSE(ReadNodeData(h, "M", u, 1u));
  EXPECT_EQ(u, 1u);
  EXPECT_TRUE(ReadNodeData(n, i, 9));
  EXPECT_EQ(i, 42);
  EXPECT_FALSE(ReadNodeData(h, i, 9));  // Options has no text
  EXPECT_EQ(i, 9);
  // True means that the attribute exists, not that its text could be converted.
  EXPECT_TRUE(ReadNodeAttribute(h, "text", i, 3));  // found, though not a number
}

class SaveToFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  cXML_Utility doc = Created("Options");
  const std::string text = std::string(kHeader) + "<Options/>\n";
};

TEST_F(SaveToFileTest, NewFileIsTheOwnersAlone) {
  // With no mask bits in force, the mode found below is the one SaveToFile asked for.
  mode_t old = umask(0);
  std::string path = dir.file("new.xml");
  doc.SaveToFile(path, 0);
  // Restored before the assertions, since a failing ASSERT returns from the test and would leave
  // the mask changed.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  EXPECT_EQ(testsupport::readFile(path), text);
}

TEST_F(SaveToFileTest, ExistingFileIsTruncatedAndKeepsItsMode) {
  // Longer than the document, so any leftover old content would show in the comparison.
  std::string path = dir.write("old.xml", std::string(5000, 'x'));
  // Differs from the 0600 of a new file, so a save that swapped in a fresh file with that mode
  // would be noticed.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  doc.SaveToFile(path, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  EXPECT_EQ(testsupport::readFile(path), text);
}

TEST_F(SaveToFileTest, FailuresAreReported) {
  std::string target = dir.write("target", "kept");
  std::string link = dir.file("link.xml");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Opening /dev/full succeeds and the error comes only with the data, so the save must check its
  // writes as well as the open.
  const std::string paths[] = {
      dir.file("missing/dir/x.xml"),  // cannot be opened
      dir.path(),                     // a directory
      "/dev/full",                    // opens, but no write succeeds
      link,                           // a link is not followed
  };
  for (const std::string& path : paths)
    EXPECT_EQ(ThrownBy([&] { doc.SaveToFile(path, 0); }),
              "cXML_Utility::SaveToFile(): cannot write '" + path + "'");
  // The link was refused before its target could be truncated.
  EXPECT_EQ(testsupport::readFile(target), "kept");
}

}  // namespace
