/*
 * Checks the reference-counted string: copies that share a buffer, the copy made before a write,
 * the narrow and wide forms kept in step, and the searching, editing and formatting built on them.
 * View objects such as DChar and DWChar give raw access to the text, and their lifetime matters,
 * so the tests close a write view by ending its block before reading the string again. Positions
 * and lengths count characters, not bytes, which is why the fixture switches to a UTF-8 locale.
 */
#include "common/string/dstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>

namespace {

class DStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The next setlocale call may overwrite the text returned here, so it is kept as a
    // std::string.
    saved_ = setlocale(LC_ALL, nullptr);
    // The multibyte cases depend on this locale being installed; if it is missing, the test body
    // does not run.
    ASSERT_NE(setlocale(LC_ALL, "en_US.UTF-8"), nullptr);
  }
  void TearDown() override { setlocale(LC_ALL, saved_.c_str()); }
  std::string saved_;
};

std::string str(const DString& s) { return s.getAsString(); }

TEST(DBufferTest, CapacityGrowsByDoubling) {
  struct Case {
    int n, want;
  };
  // The capacity starts at 16 and doubles until n fits; an exact fit does not grow, so 32 stays 32
  // and 33 gives 64.
  const Case kCases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {1000, 1024}};
  for (const Case& c : kCases) EXPECT_EQ(DBuffer::calcNewCapacity(c.n), c.want) << c.n;
}

TEST_F(DStringTest, CopiesShareUntilOneIsWritten) {
  DString a("hello");
  DString b(a);
  EXPECT_EQ(a.getBuffer(), b.getBuffer());
  EXPECT_EQ(a.getBuffer()->getRefCount(), 2);
  EXPECT_EQ(a.compareTo(b), 0);
  // Writing to b moves it to a buffer of its own, so both counts are 1 afterwards and a keeps its
  // text.
  b.concat(" world");
  EXPECT_NE(a.getBuffer(), b.getBuffer());
  EXPECT_EQ(str(a), "hello");
  EXPECT_EQ(str(b), "hello world");
  EXPECT_EQ(a.getBuffer()->getRefCount(), 1);
  EXPECT_EQ(b.getBuffer()->getRefCount(), 1);
  // Assignment copies the text; it does not share.
  DString c;
  c = a;
  EXPECT_NE(c.getBuffer(), a.getBuffer());
  EXPECT_EQ(str(c), "hello");
}

TEST_F(DStringTest, CopyTakenDuringAWriteViewGetsItsOwnBuffer) {
  DString a("abc");
  DString* copy;
  {
    DChar view(a);
    char* p = view;
    // The open view can still write through p, so this copy must not share the buffer, or the 'X'
    // would appear in both strings. It lives on the heap to outlast the block.
    copy = new DString(a);
    EXPECT_NE(copy->getBuffer(), a.getBuffer());
    p[0] = 'X';
  }
  EXPECT_EQ(str(a), "Xbc");
  EXPECT_EQ(str(*copy), "abc");
  delete copy;
}

TEST_F(DStringTest, WriteViewOnASharedStringCopiesFirst) {
  DString a("abc");
  DString b(a);
  {
    // Opening the write view already separates b from a, before any character is changed.
    DChar view(b);
    static_cast<char*>(view)[1] = 'Y';
  }
  EXPECT_EQ(str(a), "abc");
  EXPECT_EQ(str(b), "aYc");
}

TEST_F(DStringTest, WideFormIsBuiltOnDemandAndKeptInStep) {
  DString s("gr\xC3\xBC\xC3\x9F");  // grüß
  const wchar_t want[] = {L'g', L'r', 0xFC, 0xDF, 0};
  {
    DWCharConst w(s);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(w)), std::wstring(want));
  }
  // The wide form already exists at this point, so a stale one would still read as the old text.
  s = "neu";
  {
    DWCharConst w(s);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(w)), L"neu");
  }
  s.concat("\xE2\x82\xAC");
  // The euro sign takes three bytes but counts as one character: 3 + 1 = 4.
  EXPECT_EQ(s.length(), 4);
  {
    DWCharConst w(s);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(w)), std::wstring(L"neu\x20AC"));
  }
  // Writing the wide form: the narrow form follows when the view ends.
  {
    DWChar w(s);
    // One wide character replaces another, but the narrow text grows by a byte, since 'n' takes
    // one byte and the new character two.
    static_cast<wchar_t*>(w)[0] = 0xE9;
  }
  EXPECT_EQ(str(s),
            "\xC3\xA9"
            "eu\xE2\x82\xAC");
  DCharConst c(s);
  EXPECT_STREQ(static_cast<const char*>(c),
               "\xC3\xA9"
               "eu\xE2\x82\xAC");
}

TEST_F(DStringTest, ConstructionFromPartsCountsCharacters) {
  const char* t =
      "a\xC3\xA9"
      "bcd";  // a é b c d
  // Start and count are in characters: skipping 'a' and taking two gives three bytes. A count of
  // -1 takes the rest.
  EXPECT_EQ(str(DString(t, 1, 2)),
            "\xC3\xA9"
            "b");
  EXPECT_EQ(str(DString(t, 2, -1)), "bcd");
  EXPECT_EQ(str(DString(t, 3, 10)), "cd");  // fewer left: the rest
  EXPECT_EQ(str(DString(t, 9, 1)), "");
  EXPECT_EQ(str(DString(L"wide text", 5, 3)), "tex");
  EXPECT_EQ(str(DString(L"x\x00E9y", 0, -1)), "x\xC3\xA9y");
  EXPECT_EQ(str(DString(static_cast<const char*>(nullptr))), "");
  DString s(t);
  EXPECT_EQ(s.length(), 5);
  EXPECT_FALSE(s.isEmpty());
  EXPECT_TRUE(DString().isEmpty());
  // For a multibyte character charAt gives its first byte. Index 2 is 'b', although that sits at
  // byte 3, and an index past the end gives '\0'.
  EXPECT_EQ(s.charAt(1), '\xC3');
  EXPECT_EQ(s.charAt(2), 'b');
  EXPECT_EQ(s.charAt(7), '\0');
}

TEST_F(DStringTest, SetCharAt) {
  DString s(
      "a\xC3\xA9"
      "b");
  // The string has three characters, so index 3 is just past the end: 0 is returned and nothing
  // changes.
  EXPECT_EQ(s.setCharAt(3, 'x'), 0);
  EXPECT_EQ(s.setCharAt(1, 'e'), 1);  // the two-byte character is replaced whole
  EXPECT_EQ(str(s), "aeb");
  DString t("abc");
  DString u(t);
  EXPECT_EQ(u.setCharAt(0, 'z'), 1);
  EXPECT_EQ(str(t), "abc");
  EXPECT_EQ(str(u), "zbc");
}

TEST_F(DStringTest, CopyToBoundaries) {
  DString s("abcd");
  char buf[8];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(s.copyTo(buf, 5), 1);
  EXPECT_STREQ(buf, "abcd");
  memset(buf, 'z', sizeof buf);
  // The size includes the terminator, so four characters need 5. With 4 the copy is cut to "abc",
  // the result is 0, and buf[4] must stay untouched.
  EXPECT_EQ(s.copyTo(buf, 4), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'z');
  wchar_t w[8];
  EXPECT_EQ(s.copyTo(w, 5), 1);
  EXPECT_EQ(std::wstring(w), L"abcd");
  EXPECT_EQ(s.copyTo(w, 4), 0);
  EXPECT_EQ(std::wstring(w), L"abc");
  EXPECT_EQ(s.copyTo(buf, 0), 0);
}

TEST_F(DStringTest, Comparisons) {
  DString a("Apple"), b("apple"), c("Apples");
  EXPECT_LT(a.compareTo(b), 0);
  EXPECT_EQ(a.compareNoCase(b), 0);
  EXPECT_LT(a.compareNoCase(c), 0);
  EXPECT_TRUE(a.regionMatches(1, DString("xpple"), 1, 4));
  EXPECT_FALSE(a.regionMatches(0, b, 0, 5));
  // The leading 1 makes the comparison ignore case; the same regions differ in the call above.
  EXPECT_TRUE(a.regionMatches(1, 0, b, 0, 5));
  // From index 3, "Apple" has only "le" left, so a region of three cannot match.
  EXPECT_FALSE(a.regionMatches(3, c, 3, 3));  // only two characters remain
  EXPECT_TRUE(a.startsWith(DString("pp"), 1));
  EXPECT_FALSE(a.startsWith(DString("pp"), 9));
  EXPECT_TRUE(c.endsWith(DString("les")));
  EXPECT_FALSE(a.endsWith(DString("Apples")));
}

TEST_F(DStringTest, Searches) {
  DString s(
      "a\xC3\xA9"
      "bab");  // a é b a b
  struct Case {
    const char* what;
    int from;
    int want;
  };
  // Results are character positions: the first "b" is at 2, though at byte 3. An empty search
  // text, or a start past the end, finds nothing.
  const Case kIndex[] = {{"b", 0, 2}, {"b", 3, 4},  {"ab", 0, 3}, {"\xC3\xA9", 0, 1},
                         {"", 0, -1}, {"b", 6, -1}, {"zz", 0, -1}};
  for (const Case& c : kIndex) EXPECT_EQ(s.indexOf(DString(c.what), c.from), c.want) << c.what;
  // The match must lie wholly within the first from characters: "b" at 4 is found with 5 but not
  // with 4, which gives the one at 2. "ab" at 3 ends at 5, so a limit of 4 excludes it.
  const Case kLast[] = {{"b", 5, 4}, {"b", 4, 2}, {"ab", 5, 3}, {"ab", 4, -1}, {"a", 2, 0}};
  for (const Case& c : kLast)
    EXPECT_EQ(s.lastIndexOf(DString(c.what), c.from), c.want) << c.what << " " << c.from;
  EXPECT_EQ(s.indexOfOneOf(DString("xb"), 0), 2);
  EXPECT_EQ(s.indexOfOneOf(DString("\xC3\xA9"), 0), 1);
  // Without a match this gives the length, 5, and not -1 as indexOf does; an empty set does the
  // same.
  EXPECT_EQ(s.indexOfOneOf(DString("xyz"), 0), 5);
  EXPECT_EQ(s.indexOfOneOf(DString(""), 1), 5);
}

TEST_F(DStringTest, SubstringsLeftAndRight) {
  DString s("hello");
  EXPECT_EQ(str(s.substring(1, 3)), "ell");
  EXPECT_EQ(str(s.left(2)), "he");
  EXPECT_EQ(str(s.left(10)), "hello");
  // A count that covers the whole text returns a string sharing the same buffer, without a copy.
  EXPECT_EQ(s.left(10).getBuffer(), s.getBuffer());
  EXPECT_EQ(str(s.right(3)), "llo");
  EXPECT_EQ(str(s.right(10)), "hello");
}

// The narrow array's capacity, through the access a derived class has.
struct NarrowCapacity : DSharedBuffer {
  static int of(const DString& s) {
    // Naming the member through the derived class passes the access check, and the resulting
    // pointer works on any DSharedBuffer.
    return (s.getBuffer()->*(&NarrowCapacity::narrow)).getCapacity();
  }
};

// A count past the end takes the characters that remain, and the buffer is
// sized by them, not by the count asked for.
TEST_F(DStringTest, CountsPastTheEndSizeByWhatRemains) {
  struct Case {
    const char* text;
    int first, count;
    const char* want;
  };
  // Adding to INT_MAX would overflow, and a buffer sized by 1 << 28 would be huge. Each text here
  // fits the smallest capacity, 16, so any other value shows that the requested count was used.
  const Case kCases[] = {
      {"abcdef", 2, 1 << 28, "cdef"},      {"abcdef", 2, INT_MAX, "cdef"},
      {"abcdef", 0, INT_MAX, "abcdef"},    {"abcdef", 5, INT_MAX, "f"},
      {"abcdef", 6, INT_MAX, ""},          {"h\xC3\xA9llo", 1, INT_MAX, "\xC3\xA9llo"},
      {"h\xC3\xA9llo", 1, 2, "\xC3\xA9l"}, {"abcdef", 1, -1, "bcdef"},
  };
  for (const Case& c : kCases) {
    DString sub = DString(c.text).substring(c.first, c.count);
    EXPECT_EQ(str(sub), c.want) << c.text << " " << c.first << " " << c.count;
    EXPECT_EQ(NarrowCapacity::of(sub), 16) << c.text << " " << c.first << " " << c.count;
    // The constructor from parts must follow the same rule as substring, so each row goes through
    // both.
    DString made(c.text, c.first, c.count);
    EXPECT_EQ(str(made), c.want) << c.text << " " << c.first << " " << c.count;
    EXPECT_EQ(NarrowCapacity::of(made), 16) << c.text << " " << c.first << " " << c.count;
  }
  DString wide(L"abcdef", 2, INT_MAX);
  EXPECT_EQ(str(wide), "cdef");
  EXPECT_EQ(NarrowCapacity::of(wide), 16);
}

TEST_F(DStringTest, ReplaceAndRemove) {
  struct Case {
    const char* text;
    const char* what;
    const char* with;
    const char* want;
  };
  // Text put in is not searched again, or "a" to "aa" would never end. Matches do not overlap:
  // "aaaa" holds two of "aa", each giving one "a".
  const Case kCases[] = {
      {"a", "a", "aa", "aa"},         {"abcabc", "b", "XYZ", "aXYZcaXYZc"},
      {"aaaa", "aa", "a", "aa"},      {"hello", "l", "", "heo"},
      {"none", "x", "y", "none"},     {"\xC3\xA9t\xC3\xA9", "\xC3\xA9", "e", "ete"},
      {"end.", ".", "!!!", "end!!!"},
  };
  for (const Case& c : kCases) {
    DString s(c.text);
    s.replace(DString(c.what), DString(c.with));
    EXPECT_EQ(str(s), c.want) << c.text;
  }
  DString r("banana");
  // Both occurrences go: b, an, an, a leaves "ba".
  r.remove(DString("an"));
  EXPECT_EQ(str(r), "ba");
  DString shared("keep");
  DString other(shared);
  other.replace(DString("x"), DString("y"));  // nothing found: still shared
  EXPECT_EQ(other.getBuffer(), shared.getBuffer());
}

TEST_F(DStringTest, Trimming) {
  struct Case {
    const char* in;
    const char* left;
    const char* right;
    const char* both;
  };
  const Case kCases[] = {
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"  ab c \t", "ab c \t", "  ab c", "ab c"},
      {"x", "x", "x", "x"},
  };
  for (const Case& c : kCases) {
    // One string for each operation, so that no trim works on the result of another.
    DString l(c.in), r(c.in), b(c.in);
    EXPECT_EQ(str(l.trimLeft()), c.left) << '"' << c.in << '"';
    EXPECT_EQ(str(r.trimRight()), c.right) << '"' << c.in << '"';
    EXPECT_EQ(str(b.trim()), c.both) << '"' << c.in << '"';
  }
}

TEST_F(DStringTest, CaseAndConcat) {
  DString s(
      "Stra\xC3\x9F"
      "e \xC3\xA4");
  s.toUpper();
  // The sharp s has no single upper-case character in this mapping and stays as it is, while the
  // a-umlaut changes.
  EXPECT_EQ(str(s),
            "STRA\xC3\x9F"
            "E \xC3\x84");
  s.toLower();
  EXPECT_EQ(str(s),
            "stra\xC3\x9F"
            "e \xC3\xA4");
  DString t("ab");
  // Source and target are the same string, so the text must still be readable while its buffer
  // grows.
  t.concat(t);  // with itself
  EXPECT_EQ(str(t), "abab");
  t.concat("");
  t.concat(static_cast<const char*>(nullptr));
  EXPECT_EQ(str(t), "abab");
  DString grow;
  // A hundred single appends pass several capacity steps, from 16 up to 128, and no character may
  // be lost on the way.
  for (int i = 0; i < 100; i++) grow.concat("x");
  EXPECT_EQ(grow.length(), 100);
  DString cap("abc");
  cap.ensureCapacity(100);
  EXPECT_EQ(str(cap), "abc");
  cap.clear();
  EXPECT_TRUE(cap.isEmpty());
}

TEST_F(DStringTest, ValueOfAndFormat) {
  EXPECT_EQ(str(DString::valueOf(4294967295u)), "4294967295");
  EXPECT_EQ(str(DString::valueOf(-12)), "-12");
  EXPECT_EQ(str(DString::valueOf(-9000000000L)), "-9000000000");
  EXPECT_EQ(str(DString::valueOf(18446744073709551615ul)), "18446744073709551615");
  EXPECT_EQ(str(DString::valueOf(2.5)), "2.5");
  EXPECT_EQ(str(DString::valueOf(0.25f)), "0.25");
  EXPECT_EQ(str(DString::valueOf('q')), "q");
  EXPECT_EQ(str(DString::valueOf(static_cast<wchar_t>(0x20AC))), "\xE2\x82\xAC");
  EXPECT_EQ(str(DString::format("%s-%d", "n", 7)), "n-7");
  DString fmt("[%s]");
  EXPECT_EQ(str(DString::format(&fmt, "x")), "[x]");
  std::string big(3000, 'b');
  // Formatted text is cut at 1023 characters, however long the arguments are.
  EXPECT_EQ(DString::format("%s", big.c_str()).length(), 1023);
}

TEST_F(DStringTest, IncrementNAndNullBuffer) {
  using DStringPrivUtils::IncrementN;
  const char* t =
      "a\xC3\xA9"
      "b";
  EXPECT_EQ(IncrementN(t, 0), t);
  // Two characters, 'a' and the two-byte one, are three bytes.
  EXPECT_EQ(IncrementN(t, 2), t + 3);
  EXPECT_EQ(IncrementN(t, 3), t + 4);  // the terminator
  // The string has three characters, so a fourth step would pass the terminator; that gives null,
  // not a pointer behind the text.
  EXPECT_EQ(IncrementN(t, 4), nullptr);
  EXPECT_EQ(IncrementN(nullptr, 2), nullptr);
  DSharedBuffer* nb = getNullBuffer(0);
  ASSERT_NE(nb, nullptr);
  // Repeated calls give the same shared empty buffer, so its address can be compared.
  EXPECT_EQ(getNullBuffer(0), nb);
  EXPECT_EQ(nb->getByteLen(), 0);
  EXPECT_EQ(getNullBuffer(1), nullptr);
}

TEST_F(DStringTest, InvalidMultibyteTextDoesNotBreakTheWideForm) {
  DString s(
      "a\xFF"
      "b");
  // 0xFF never occurs in valid UTF-8. It still counts as one character, so the letters behind it
  // keep their positions in the wide form; what stands at index 1 is left open.
  EXPECT_EQ(s.length(), 3);
  DWCharConst w(s);
  const wchar_t* p = w;
  EXPECT_EQ(p[0], L'a');
  EXPECT_EQ(p[2], L'b');
  EXPECT_EQ(p[3], 0);
}

TEST_F(DStringTest, MisuseStops) {
  // The statement runs in a child process, so its abort does not end the test run, and the message
  // must match the failed condition. A wide view may not be opened while a narrow one is open on
  // the same string.
  EXPECT_DEATH(
      {
        DString s("x");
        DChar narrowView(s);
        DWChar wideView(s);
      },
      "current == type");
  EXPECT_DEATH({ DSharedBuffer b(0); }, "minCapacity > 0");
}

}  // namespace
