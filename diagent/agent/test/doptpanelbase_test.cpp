/*
 * Tests the value helpers of the panel base class one by one, apart from any real panel. Writing
 * tests pass a lambda to written(), which runs it on a document with root P and returns the text.
 * Reading tests parse a small document and check the field afterwards, including what stays when
 * an element is absent, empty or not available. The handle is expected to stand on P again after
 * reading, because one handle serves many reads in a row. The last test needs the options fixture,
 * since statements are checked against an options object.
 */
#include "diagent/agent/doptpanelbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/comgui/test/prefsfixture.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"
#include "common/pol/inclexcl.h"
#include "common/testsupport/testhooks.h"
#include "common/string/dstringutils.h"
#include "diagent/agent/doptstrings.h"

namespace {

// Gives the tests an object to call the helpers on. Its own WriteToXML adds nothing, so what
// stands below the root comes from the helper under test.
struct Panel : DOptPanelBase {
  void WriteToXML(cXML_Utility&) override {}
};

// The document text the writer gives for what `write` appends to a root "P".
template <class F>
std::string written(F write) {
  cXML_Utility xml(kXmlCreateMode);
  // The root has to exist before `write` runs, because the helpers append to the element the
  // handle stands on.
  xml.CreateDocument("P");
  Panel p;
  write(p, xml);
  std::ostringstream out;
  xml.SaveToStream(out);
  return out.str();
}

// The body of a document: the header line dropped.
std::string body(const std::string& doc) { return doc.substr(doc.find('\n') + 1); }

cXML_Utility parsed(const std::string& text) {
  cXML_Utility xml(kXmlReadMode);
  EXPECT_TRUE(xml.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  return xml;
}

std::vector<std::string> texts(const listElement_t* l) {
  std::vector<std::string> v;
  for (; l; l = l->next) v.push_back(l->text);
  return v;
}

// The caller owns the list and releases it with FreeLines, as the helpers that write a list only
// read it.
listElement_t* lines(std::initializer_list<const char*> items) {
  listElement_t* head = nullptr;
  listElement_t** at = &head;
  for (const char* s : items) {
    *at = static_cast<listElement_t*>(dsCalloc(1, sizeof(listElement_t)));
    (*at)->text = StrDup(s);
    at = &(*at)->next;
  }
  return head;
}

TEST(DOptPanelBase, WritesEachValueForm) {
  struct Case {
    const char* what;
    std::function<void(Panel&, cXML_Utility&)> write;
    // Only the lines inside the root; the loop below adds the P element round them.
    std::string expected;
  };
  // Values are picked to show the form: the flag 7 must come out as true, and 4000000000 is above
  // the signed 32-bit limit of 2147483647, so it would turn negative if printed as an int. In the
  // string list, runs of blanks separate entries and make no empty ones, so "  a  b " gives just a
  // and b.
  const std::vector<Case> cases = {
      {"string", [](Panel& p, cXML_Utility& x) { p.SaveString(x, "N", "node1", 65, 1, 0, 0); },
       "    <N available=\"yes\" maxlength=\"65\" type=\"string\">node1</N>\n"},
      {"string base64",
       [](Panel& p, cXML_Utility& x) { p.SaveString(x, "N", "a b", 10, 1, 0, 1); },
       "    <N available=\"yes\" encoding=\"base64\" maxlength=\"10\" type=\"string\">YSBi</N>\n"},
      {"string not available",
       [](Panel& p, cXML_Utility& x) { p.SaveString(x, "N", "secret", 65, 0, 0, 0); },
       "    <N available=\"no\"/>\n"},
      {"bool", [](Panel& p, cXML_Utility& x) { p.SaveBool(x, "B", 7, 1, 0); },
       "    <B available=\"yes\" type=\"bool\">true</B>\n"},
      {"uint", [](Panel& p, cXML_Utility& x) { p.SaveUInt(x, "U", 4000000000u, 1, 4294967295u, 1); },
       "    <U available=\"yes\" max=\"4294967295\" min=\"1\" type=\"uint\">4000000000</U>\n"},
      {"int", [](Panel& p, cXML_Utility& x) { p.SaveInt(x, "I", -5, -10, 10, 1); },
       "    <I available=\"yes\" max=\"10\" min=\"-10\" type=\"int\">-5</I>\n"},
      {"int not available", [](Panel& p, cXML_Utility& x) { p.SaveInt(x, "I", -5, -10, 10, 0); },
       "    <I available=\"no\"/>\n"},
      {"string list",
       [](Panel& p, cXML_Utility& x) { p.SaveStringList(x, "L", coStrListEntry, "  a  b ", 1, 64, 0); },
       "    <L available=\"yes\" maxlength=\"64\" type=\"list\">\n"
       "        <ListEntry>a</ListEntry>\n"
       "        <ListEntry>b</ListEntry>\n"
       "    </L>\n"},
      {"list base64 items",
       [](Panel& p, cXML_Utility& x) {
         listElement_t* l = lines({"x"});
         // With the last argument set, the encoding goes on each entry and not on the list
         // element. The 9 is only stated as maxlength.
         p.SaveListElement(x, "L", coStrListEntry, l, 1, 9, 1);
         DOptPanelBase::FreeLines(l);
       },
       "    <L available=\"yes\" maxlength=\"9\" type=\"list\">\n"
       "        <ListEntry encoding=\"base64\">eA==</ListEntry>\n"
       "    </L>\n"},
      {"list not available",
       [](Panel& p, cXML_Utility& x) {
         listElement_t* l = lines({"x"});
         // The list does hold an entry, but an unavailable list is written without entries, type
         // or length.
         p.SaveListElement(x, "L", coStrListEntry, l, 0, 9, 0);
         DOptPanelBase::FreeLines(l);
       },
       "    <L available=\"no\"/>\n"},
      {"choice list",
       [](Panel& p, cXML_Utility& x) { p.SaveChoiceList(x, "R", "RItemSelected", 2, 1, 1); },
       "    <R available=\"yes\" maxlength=\"2\" type=\"list\">\n"
       "        <ListEntry>true</ListEntry>\n"
       "        <ListEntry>true</ListEntry>\n"
       "    </R>\n"
       "    <RItemSelected available=\"yes\" max=\"2\" min=\"0\" type=\"uint\">1</RItemSelected>\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(body(written(c.write)), "<P>\n" + c.expected + "</P>\n") << c.what;
}

// Reads one value from <P>element</P> into a field that starts as `start`.
template <class T, class R>
T readBack(const std::string& element, T start, R read) {
  cXML_Utility xml = parsed("<P>" + element + "</P>");
  Panel p;
  T field = start;
  read(p, xml, field);
  // The reader has to bring the handle back to the root, or the next read would search in the
  // wrong element.
  EXPECT_EQ(xml.GetNodeName(), "P") << element;
  return field;
}

TEST(DOptPanelBase, ReadsSingleValues) {
  auto rBool = [](Panel& p, const cXML_Utility& x, int32_t& f) { p.ReadBool(x, "V", f); };
  struct BoolCase {
    const char* element;
    // Where the element must be ignored, `start` equals `expected` and differs from what the text
    // would give. The text 0 reads as true, false and an empty element read as 0, and the
    // availability must be exactly "yes" in lower case.
    int32_t start, expected;
  } bools[] = {
      {"<V available=\"yes\">TRUE</V>", 0, 1},
      {"<V available=\"yes\">1</V>", 0, 1},
      {"<V available=\"yes\">0</V>", 0, 1},
      {"<V available=\"yes\">false</V>", 1, 0},
      {"<V available=\"yes\"/>", 1, 0},
      {"<V available=\"no\">false</V>", 1, 1},
      {"<V available=\"YES\">false</V>", 1, 1},
      {"<W available=\"yes\">false</W>", 1, 1},
      {"<X><V available=\"yes\">false</V></X>", 1, 1},  // not a direct child
  };
  for (const BoolCase& c : bools) EXPECT_EQ(readBack(c.element, c.start, rBool), c.expected) << c.element;

  // 77 and, for the signed reads, -7 are the fallbacks for an available but empty element. They
  // differ from the start value 9, so fallback and untouched field can be told apart.
  auto rU32 = [](Panel& p, const cXML_Utility& x, uint32_t& f) { p.ReadUInt(x, "V", f, 77); };
  auto rU16 = [](Panel& p, const cXML_Utility& x, uint16_t& f) { p.ReadUInt(x, "V", f, 77); };
  auto rI32 = [](Panel& p, const cXML_Utility& x, int32_t& f) { p.ReadInt(x, "V", f, -7); };
  auto rI16 = [](Panel& p, const cXML_Utility& x, int16_t& f) { p.ReadInt(x, "V", f, -7); };
  struct NumCase {
    const char* element;
    // Wide enough for 4294967293 where long has 64 bits. The text -3 wraps in unsigned fields:
    // 4294967296 - 3 = 4294967293 in 32 bits and 65536 - 3 = 65533 in 16. Reading skips a leading
    // blank and stops at the first character that is no digit, so " 42x" gives 42, while "abc"
    // leaves 9. The min and max attributes are not enforced: 500 passes a max of 10.
    long u32, u16, i32, i16;  // from a field of 9
  } nums[] = {
      {"<V available=\"yes\"/>", 77, 77, -7, -7},
      {"<V available=\"yes\"> 42x</V>", 42, 42, 42, 42},
      {"<V available=\"yes\">abc</V>", 9, 9, 9, 9},
      {"<V available=\"yes\" min=\"0\" max=\"10\">500</V>", 500, 500, 500, 500},
      {"<V available=\"yes\">-3</V>", 4294967293L, 65533, -3, -3},
      {"<V available=\"no\">5</V>", 9, 9, 9, 9},
  };
  for (const NumCase& c : nums) {
    // The explicit type sets the width of the field, as the literal 9 alone would make it an int.
    EXPECT_EQ(readBack<uint32_t>(c.element, 9, rU32), c.u32) << c.element;
    EXPECT_EQ(readBack<uint16_t>(c.element, 9, rU16), c.u16) << c.element;
    EXPECT_EQ(readBack<int32_t>(c.element, 9, rI32), c.i32) << c.element;
    EXPECT_EQ(readBack<int16_t>(c.element, 9, rI16), c.i16) << c.element;
  }
}

TEST(DOptPanelBase, ReadsTextsWithinTheFieldsRoom) {
  struct Case {
    const char* element;
    // Six bytes hold five characters and the terminator, so "abcdefghij" ends as "abcde". The long
    // base64 text gives the same result, so it is decoded before it is cut. Text that cannot be
    // decoded leaves the field as it was, and an unknown encoding is taken as plain text.
    const char* expected;  // into a field of 6 bytes holding "old"
  } cases[] = {
      {"<V available=\"yes\">abc</V>", "abc"},
      {"<V available=\"yes\" encoding=\"base64\">YSBi</V>", "a b"},
      {"<V available=\"yes\" encoding=\"base64\"/>", ""},
      {"<V available=\"yes\" encoding=\"hex\">YSBi</V>", "YSBi"},
      {"<V available=\"yes\" encoding=\"base64\">***</V>", "old"},
      {"<V available=\"no\">abc</V>", "old"},
      {"<V available=\"yes\">abcdefghij</V>", "abcde"},
      {"<V available=\"yes\" encoding=\"base64\">YWJjZGVmZ2hpag==</V>", "abcde"},
  };
  for (const Case& c : cases) {
    struct Field {
      char text[6];
      // Lies directly behind the text, so a write past its six bytes would change it.
      char guard[4];
    } f;
    strcpy(f.text, "old");
    strcpy(f.guard, "zzz");
    cXML_Utility xml = parsed(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><P>") +
                              c.element + "</P>");
    Panel p;
    // No size is passed; the limit comes from the array type, so the argument must be the array
    // itself and not a pointer to it.
    p.ReadString(xml, "V", f.text);
    EXPECT_STREQ(f.text, c.expected) << c.element;
    EXPECT_STREQ(f.guard, "zzz") << c.element;
  }
}

TEST(DOptPanelBase, ReadsLists) {
  // Of the five children of L only two count: the empty entry is skipped, the entry inside X is
  // not a direct child, and Item has another name.
  const std::string doc =
      "<P><L available=\"yes\"><ListEntry>a</ListEntry><ListEntry/>"
      "<ListEntry encoding=\"base64\">Yg==</ListEntry><X><ListEntry>deep</ListEntry></X>"
      "<Item>c</Item></L>"
      "<N available=\"no\"><ListEntry>a</ListEntry></N>"
      "<E available=\"yes\"/></P>";
  cXML_Utility xml = parsed(doc);
  Panel p;

  // The old content must be replaced, not added to.
  listElement_t* l = lines({"stale"});
  p.ReadListElement(xml, "L", coStrListEntry, l);
  EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b"}));
  // Unlike a single value, which keeps its old content, a list that is not available is emptied.
  p.ReadListElement(xml, "N", coStrListEntry, l);
  EXPECT_EQ(l, nullptr);

  osListElement_t* os = nullptr;
  p.ReadOsListElement(xml, "L", coStrListEntry, os);
  // ASSERT, because the next line follows the pointer.
  ASSERT_NE(os, nullptr);
  EXPECT_STREQ(os->text, "a");
  ASSERT_NE(os->next, nullptr);
  EXPECT_STREQ(os->next->text, "b");
  EXPECT_EQ(os->next->next, nullptr);
  DOptPanelBase::FreeLines(os);

  DomainEntryList* d = nullptr;
  p.ReadDomainEntry(xml, "L", coStrListEntry, d);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "a");
  ASSERT_NE(d->next, nullptr);
  EXPECT_STREQ(d->next->name, "b");
  // A missing element empties the list just as an unavailable one does.
  p.ReadDomainEntry(xml, "missing", coStrListEntry, d);
  EXPECT_EQ(d, nullptr);

  struct StrCase {
    const char* name;
    // The joined text starts with a blank and has one after each entry, so an available list
    // without entries gives a single blank, while an unavailable or missing one gives null.
    const char* expected;  // null: no text
  } strs[] = {{"L", " a b "}, {"E", " "}, {"N", nullptr}, {"missing", nullptr}};
  for (const StrCase& c : strs) {
    char* s = StrDup("old");
    p.ReadStringList(xml, c.name, coStrListEntry, s);
    if (c.expected)
      EXPECT_STREQ(s, c.expected) << c.name;
    else
      EXPECT_EQ(s, nullptr) << c.name;
    if (s) dsFree(s);
  }
  EXPECT_EQ(xml.GetNodeName(), "P");
}

TEST(DOptPanelBase, StringListRoundTrips) {
  std::string doc = written([](Panel& p, cXML_Utility& x) {
    // The last argument asks for base64 entries, so the way back has to decode them too.
    p.SaveStringList(x, "L", coStrListEntry, "  a  b ", 1, 64, 1);
  });
  cXML_Utility xml = parsed(doc);
  Panel p;
  char* s = nullptr;
  p.ReadStringList(xml, "L", coStrListEntry, s);
  // The entries survive but the spacing does not: "  a  b " comes back with single blanks.
  EXPECT_STREQ(s, " a b ");
  dsFree(s);
}

TEST(DOptPanelBase, CommMethodPositionCountsOfferedMethodsOnly) {
  // Indexes 0, 2 and 4 are offered and take positions 0, 1 and 2. Selecting index 4 is therefore
  // written as 2, and the max of 3 is the number offered, not the table size of 5.
  const int32_t offered[5] = {1, 0, 1, 0, 1};
  std::string doc = written([&](Panel& p, cXML_Utility& x) { p.SaveCommMethodChoice(x, offered, 5, 4); });
  EXPECT_EQ(body(doc),
            "<P>\n"
            "    <CommMethodList available=\"yes\" maxlength=\"5\" type=\"list\">\n"
            "        <ListEntry>true</ListEntry>\n"
            "        <ListEntry>false</ListEntry>\n"
            "        <ListEntry>true</ListEntry>\n"
            "        <ListEntry>false</ListEntry>\n"
            "        <ListEntry>true</ListEntry>\n"
            "    </CommMethodList>\n"
            "    <CommMethodListItemSelected available=\"yes\" max=\"3\" min=\"0\" "
            "type=\"uint\">2</CommMethodListItemSelected>\n"
            "</P>\n");
  Panel p;
  // Every selection comes back as the table index it was written from.
  for (int32_t sel : {0, 2, 4}) {
    std::string d = written([&](Panel& q, cXML_Utility& x) { q.SaveCommMethodChoice(x, offered, 5, sel); });
    // The reader undoes this by counting the true entries in the list: position 2 is the third
    // true one, at index 4.
    EXPECT_EQ(p.ReadCommMethodChoice(parsed(d)), sel);
  }
  // Without the list the position is taken as the index.
  EXPECT_EQ(p.ReadCommMethodChoice(parsed(
                "<P><CommMethodListItemSelected available=\"yes\">2</CommMethodListItemSelected></P>")),
            2);
}

TEST(DOptPanelBase, ReversedListCopiesLastFirst) {
  listElement_t* l = lines({"a", "b", "c"});
  listElement_t* r = DOptPanelBase::getReversedList(l);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"c", "b", "a"}));
  // The source must stay intact, since the result is a separate copy; that is also why both lists
  // are freed below.
  EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(DOptPanelBase::getReversedList(nullptr), nullptr);
  DOptPanelBase::FreeLines(l);
  DOptPanelBase::FreeLines(r);
}

// The options object reads statements: it has its include/exclude object.
struct DOptStatementList : prefstest::OptionsFixture {
  void SetUp() override {
    // Has to run before the fixture's own set-up, so that the hooks are in place while the options
    // object is made.
    inclExclInstallHooks();
    OptionsFixture::SetUp();
  }
};

TEST_F(DOptStatementList, DropsRefusedIncludeStatements) {
  // ReadStatementList takes no options object as an argument, so the fixture's one is made the
  // current one first.
  optionsP = o;
  // Forgets calls recorded earlier, so that the count below covers this read only.
  testhooks::reset();
  cXML_Utility xml = parsed(
      "<P><L available=\"yes\">"
      "<ListEntry>INCLEXCL</ListEntry>"
      "<ListEntry>INCLUDE /home/.../*</ListEntry>"
      "<ListEntry>EXCLUDE /tmp/*</ListEntry>"
      "<ListEntry>whatever</ListEntry>"
      "</L></P>");
  Panel p;
  listElement_t* l = nullptr;
  p.ReadStatementList(xml, "L", coStrListEntry, l);
  // An entry that is no include/exclude statement would be an option line
  // of its own in the file: it goes too.
  EXPECT_EQ(texts(l), (std::vector<std::string>{"INCLUDE /home/.../*", "EXCLUDE /tmp/*"}));
  int reports = 0;
  // Adds 1 for each call of the reporting hook. INCLEXCL and "whatever" are refused with one
  // report each, which makes 2.
  for (const testhooks::Call& c : testhooks::calls()) reports += c.hook == "clReportOptionError";
  EXPECT_EQ(reports, 2);
  DOptPanelBase::FreeLines(l);
}

}  // namespace
