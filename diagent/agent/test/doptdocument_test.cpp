/*
 * Plays identical lists of document calls into DOptDocument and into the XML library's create-mode
 * handle, then requires the same text from both. The library's output is thus the expected value,
 * including its trimming, escaping and error messages. Steps are plain data, and the play template
 * turns them into calls on either type, noting what each move between elements returned. The later
 * tests use the same comparison under other locales and for numbers, and finally check a document
 * that was never created.
 */
#include "diagent/agent/doptdocument.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/localescope.h"
#include "shared/xml/xmlutil/xmlparse.h"

namespace {

// One step of the panel writers' calls; the same steps go to the agent's
// document and to the library's create-mode handle.
struct Step {
  enum Kind { kElement, kAttribute, kData, kUp, kFind } kind;
  // The name or the text goes in a; b is filled only for an attribute's value.
  std::string a, b;
};

Step El(std::string name) { return {Step::kElement, std::move(name), ""}; }
Step At(std::string name, std::string value) {
  return {Step::kAttribute, std::move(name), std::move(value)};
}
Step Da(std::string value) { return {Step::kData, std::move(value), ""}; }
Step Up() { return {Step::kUp, "", ""}; }
Step Find(std::string name) { return {Step::kFind, std::move(name), ""}; }

// The text, and what each activation and deactivation answered.
template <class Doc>
std::string play(Doc& doc, const std::vector<Step>& steps, std::string* answers) {
  // Every list starts with this root active, so a first El becomes a child of Options.
  doc.CreateDocument("Options");
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::kElement: doc.CreateAndActivateNewElement(s.a); break;
      case Step::kAttribute: doc.SaveNodeAttribute(s.a, s.b); break;
      case Step::kData: doc.SaveDataToNode(s.a); break;
      // One character per move, in call order, so two answer strings differ at the very move where
      // the documents disagree. A failed move does not stop the list.
      case Step::kUp: *answers += doc.DeactivateNode() ? 'u' : '-'; break;
      case Step::kFind: *answers += doc.ActivateNode(s.a) ? 'f' : '-'; break;
    }
  }
  // The branch must be chosen at compile time: in a template the other one is discarded, so
  // neither type needs the other's way of giving out its text.
  if constexpr (std::is_same_v<Doc, DOptDocument>) {
    return doc.Text();
  } else {
    std::ostringstream out;
    doc.SaveToStream(out);
    return out.str();
  }
}

TEST(DOptDocument, WritesTheLibrarysBytes) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // The length is given because the conversion from a plain literal would stop at the zero byte
  // and leave just "a".
  const std::string zero("a\0b", 3);
  // In the attribute case available is set to yes and later to no, so one available="no" is due,
  // ahead of encoding, maxlength and type. The control character literal is split because b is a
  // hex digit and would be read as part of \x7F. In the deeper match case X exists inside P and
  // again after P, so the order of the search decides.
  const std::vector<Case> cases = {
      {"empty root", {}},
      {"empty element", {El("N"), Up()}},
      {"attributes in name order, one replaced",
       {El("N"), At("type", "string"), At("available", "yes"), At("maxlength", "65"),
        At("encoding", "base64"), At("available", "no"), Up()}},
      {"markup in values", {El("N"), At("a", "x<y>&\"z'"), Da("if a<b && c>\"d\""), Up()}},
      {"values trimmed", {El("N"), At("a", " \t v w \r\n"), Da("\n  text \v"), Up()}},
      {"white space only",
       {El("N"), At("a", " \t"), Da("  \n "), Up(), El("M"), Da(" "), El("C"), Up(), Up()}},
      {"empty text", {El("N"), Da(""), Up(), El("M"), At("a", ""), Up()}},
      {"text replaced", {El("N"), Da("first"), Da("second"), Up()}},
      {"text after and between elements",
       {El("P"), El("A"), Up(), Da("t"), El("B"), Up(), Da("u"), Up()}},
      {"text first, elements after", {El("P"), Da("t"), El("A"), Da("1"), Up(), Up()}},
      {"deep nesting",
       {El("A"), El("B"), El("C"), El("D"), Da("x"), Up(), Up(), El("E"), Up(), Up(), Up()}},
      {"control characters",
       {El("N"),
        Da("a\x01\x1F\x7F"
           "b"),
        Up()}},
      {"tab and line ends inside values",
       {El("N"), At("a", "x\ty\nz\rw"), Da("p\tq\r\ns"), Up()}},
      {"delete character", {El("N"), At("a", "x\x7Fy"), Da("p\x7Fq"), Up()}},
      {"zero byte ends a value", {El("N"), At("a", zero), Da(zero), Up()}},
      {"ISO-8859-1 letters",
       {El("N"), At("a", "\xE4\xF6\xFC\xC4\xD6\xDC\xDF"), Da("caf\xE9 \xA0"), Up()}},
      {"UTF-8 bytes", {El("N"), Da("\xC3\xA4\xE2\x82\xAC"), Up()}},
      {"the last panel activated again",
       {El("GeneralPanel"), Up(), El("CommPanel"), El("Port"), Up(), Up(), Find("CommPanel"),
        El("TcpipPanel"), Da("1"), Up(), Up()}},
      {"a deeper match hides a later child",
       {El("P"), El("X"), Up(), Up(), El("X"), Up(), Find("X"), Find("P"), Find("X"), Up(), Up()}},
      {"every element matches '*'", {El("P"), Up(), Find("*"), At("seen", "1"), Up()}},
      {"missing child, and no element to go back to",
       {Find("Nothing"), El("P"), Up(), Up(), Up(), El("Q"), Up()}},
  };
  // The text, or the writer error both give for a character XML forbids.
  auto outcome = [](auto& doc, const std::vector<Step>& steps, std::string* answers) {
    // A refusal becomes text that includes the message, so both sides must refuse with the same
    // words. Answers gathered before the exception are kept and compared as well.
    try {
      return play(doc, steps, answers);
    } catch (const cTextException& e) {
      return std::string("refused: ") + e.what();
    }
  };
  for (const Case& c : cases) {
    // New objects for each case, so no element or active position carries over.
    DOptDocument mine;
    cXML_Utility library(kXmlCreateMode);
    std::string myAnswers, libraryAnswers;
    std::string text = outcome(mine, c.steps, &myAnswers);
    // The library plays its steps inside this check, so libraryAnswers is filled only once it has
    // run; the comparison of answers has to follow.
    EXPECT_EQ(text, outcome(library, c.steps, &libraryAnswers)) << c.what;
    EXPECT_EQ(myAnswers, libraryAnswers) << c.what;
  }
}

// Text beyond ASCII goes through the locale's code page as the library reads
// it: the same bytes in every locale.
TEST(DOptDocument, FollowsTheCallersLocale) {
  for (const char* name : {"C", "de_DE.UTF-8", "de_DE.ISO-8859-1", "ja_JP.eucjp"}) {
    // Must stay alive while both documents are written and read, as the conversion depends on the
    // locale in force.
    testsupport::LocaleScope scope(name);
    ASSERT_TRUE(scope.ok()) << name << " is not installed";
    // Mixes a two-byte and a four-byte UTF-8 character with a lone E4, which is a letter in
    // ISO-8859-1 but incomplete in UTF-8.
    const std::vector<Step> steps = {El("N"), At("a", "\xC3\xA4"), Da("\xF0\x9F\x98\x80 \xE4"),
                                     Up()};
    DOptDocument mine;
    cXML_Utility library(kXmlCreateMode);
    std::string a, b;
    // Calls play directly, so a refusal by either side fails the test instead of being compared.
    EXPECT_EQ(play(mine, steps, &a), play(library, steps, &b)) << name;
  }
}

// Numbers are written as stream insertion writes them, also under a global
// locale that groups digits.
TEST(DOptDocument, NumbersAsTheStreamWritesThem) {
  struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    // The character with value 3, not the digit: groups of three, repeated to the left.
    std::string do_grouping() const override { return "\3"; }
  };
  // Builds everything anew on each call, because a stream takes the global locale at the time it
  // is constructed.
  auto numbers = [] {
    DOptDocument mine;
    cXML_Utility library(kXmlCreateMode);
    mine.CreateDocument("R");
    library.CreateDocument("R");
    SaveNodeAttribute(mine, "u", 4000000000u);
    SaveNodeAttribute(library, "u", 4000000000u);
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would give a
    // wider type than the one under test.
    SaveNodeAttribute(mine, "i", -2147483647 - 1);
    SaveNodeAttribute(library, "i", -2147483647 - 1);
    SaveNodeAttribute(mine, "s", static_cast<uint16_t>(65535));
    SaveNodeAttribute(library, "s", static_cast<uint16_t>(65535));
    SaveDataToNode(mine, 0);
    SaveDataToNode(library, 0);
    std::ostringstream out;
    library.SaveToStream(out);
    return std::make_pair(mine.Text(), out.str());
  };
  auto plain = numbers();
  EXPECT_EQ(plain.first, plain.second);
  // Equality alone would also hold if both sides were wrong in the same way; this pins the actual
  // digits.
  EXPECT_NE(plain.first.find("u=\"4000000000\""), std::string::npos) << plain.first;

  // The locale owns the facet and deletes it, so there is no delete here.
  std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  auto grouped = numbers();
  // Put back before the checks, so that failure messages and later tests do not print grouped
  // numbers.
  std::locale::global(saved);
  EXPECT_EQ(grouped.first, grouped.second);
  EXPECT_NE(grouped.first.find("u=\"4.000.000.000\""), std::string::npos) << grouped.first;
}

// Without CreateDocument, writing and reading the text throw, while the two moves merely answer
// false. Callers can thus test a move's result but must create the document before they write.
TEST(DOptDocument, RefusesWritesWithoutADocument) {
  DOptDocument doc;
  EXPECT_THROW(doc.CreateAndActivateNewElement("N"), cTextException);
  EXPECT_THROW(doc.SaveNodeAttribute("a", "b"), cTextException);
  EXPECT_THROW(doc.SaveDataToNode("x"), cTextException);
  EXPECT_THROW(doc.Text(), cTextException);
  EXPECT_FALSE(doc.ActivateNode("N"));
  EXPECT_FALSE(doc.DeactivateNode());
}

}  // namespace
