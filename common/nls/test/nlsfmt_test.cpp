/*
 * Checks how catalogue messages become finished text, in narrow and wide characters, and how their
 * inserts become binary event items. The fixture writes kEntries out as the English catalogue and
 * starts the message system on it, so a test needs only a message number and the arguments its
 * body takes. Bodies come in two forms, a printf form and an ordered form whose order bytes map
 * caller arguments to text positions. The plain tests at the end need no message system: they
 * drive the item writer, ParseFmt, the growing buffers and nlOrderInsert directly. Formatted texts
 * are allocated for the caller, so each one is released with rvqFree.
 */
#include "common/nls/nlsfmt.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/nlscat.h"
#include "common/nls/test/nlstestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"

#include <atomic>
#include <thread>

namespace {

using nlstest::printed;

// Ordered-form bodies written byte by byte as gencat reads them.
const char kEntries[] =
    "1 QBS1234E \\001Cannot open %s\n"
    "2 QBS1234Z \\001Cannot open %s\n"
    // N=2, order bytes 1 and 0, two %s descriptors, segments S0 S1 S2
    "3 QBS0003I "
    "\\020\\016\\020\\020\\020\\002\\001\\020\\020\\020%s\\020\\020\\020%s\\020S0\\020S1\\020S2\n"
    // N=1, extra 1, integer %*d, empty segments
    "4 QBS0004E \\020\\016\\020\\020\\020\\001\\020\\001\\001%*d\\020\\020\n"
    // N=1 wide-text inserts with one or two "*" values
    "5 QBS0005Z \\020\\016\\020\\020\\020\\001\\020\\001\\020%-*ls\\020[\\020]\n"
    "6 QBS0006Z \\020\\016\\020\\020\\020\\001\\020\\001\\020%*ls\\020[\\020]\n"
    "7 QBS0007Z \\020\\016\\020\\020\\020\\001\\020\\002\\020%*.*ls\\020[\\020]\n"
    // N=1 narrow text of a wide value
    "8 QBS0008Z \\020\\016\\020\\020\\020\\001\\020\\020\\020%ls\\020<\\020>\n"
    "9 QBS0009I \\001File %s has %d bytes, 100%% done\n"
    "10 QBS0010W \\001%d and %u\n"
    "11 QBS0011E \\001%s\n"
    // N=3, integer, text, double, text order 2 0 1
    "12 QBS0012S \\020\\016\\020\\020\\020\\003\\001\\002\\020"
    "\\020\\001%d\\020\\020\\020%s\\020\\020\\003%.1f\\020a=\\020 b=\\020 c=\\020.\n"
    "13 QBS0013T \\001%c%s\n"
    "14 QBS0014E \\001Name %ls, size %ld, mark %lc%s\n";

// Gives each test its own temporary catalogue and a freshly started message system, so a test may
// even shut the system down without affecting the next one.
class NlsFmtTest : public ::testing::Test {
 protected:
  // The catalogue has to exist before the start, which opens it. A fatal assertion here keeps the
  // test body from running, so no test formats against a system that failed to start.
  void SetUp() override {
    ASSERT_TRUE(nlstest::makeCatalogue(dir, "en_US", kEntries));
    ASSERT_EQ(nlstest::startMessages(dir.path()), 0);
  }
  void TearDown() override { nlstest::stopMessages(); }
  // Copies the allocated text into a string and frees it, so tests can compare by value. The
  // arguments are untyped: each must have exactly the type the message's conversion reads, such as
  // 5L for %ld. A null result becomes "<null>", which keeps a missing message apart from an empty
  // text.
  std::string narrowMsg(int n, ...) {
    char* t = nullptr;
    va_list ap;
    va_start(ap, n);
    nlvsprintf(t, n, ap);
    va_end(ap);
    std::string s = t ? t : "<null>";
    if (t) rvqFree(t, __FILE__, __LINE__);
    return s;
  }
  // Same contract as narrowMsg, but the wchar_t pointer selects the overload that builds wide
  // text.
  std::wstring wideMsg(int n, ...) {
    wchar_t* t = nullptr;
    va_list ap;
    va_start(ap, n);
    nlvsprintf(t, n, ap);
    va_end(ap);
    std::wstring s = t ? t : L"<null>";
    if (t) rvqFree(t, __FILE__, __LINE__);
    return s;
  }
  testsupport::TempDir dir;
};

TEST_F(NlsFmtTest, PrintfFormShowsIdentifierBySeverity) {
  EXPECT_EQ(narrowMsg(1, "x"), "QBS1234E Cannot open x");
  // Message 2 has the same body as message 1, but its severity letter Z drops the identifier from
  // the text.
  EXPECT_EQ(narrowMsg(2, "x"), "Cannot open x");
  EXPECT_EQ(wideMsg(1, "x"), L"QBS1234E Cannot open x");
  char* t = nullptr;
  // "Cannot open x" has 13 characters; the terminating null is not counted.
  EXPECT_EQ(nlsprintf(t, 2, "x"), 13);
  rvqFree(t, __FILE__, __LINE__);
  wchar_t* w = nullptr;
  // The wide nlsprintf returns bytes, 13 characters of four bytes each, while the wide
  // nlEngsprintf below returns the character count, 13. Callers must not mix the two units.
  EXPECT_EQ(nlsprintf(w, 2, "x"), 13 * 4);
  rvqFree(w, __FILE__, __LINE__);
  EXPECT_EQ(nlEngsprintf(w, 2, "x"), 13);
  rvqFree(w, __FILE__, __LINE__);
}

TEST_F(NlsFmtTest, OrderedFormPutsInsertsInTextOrder) {
  // Order bytes 1 and 0 send the first argument, P, to text position 1 and the second, Q, to
  // position 0.
  EXPECT_EQ(narrowMsg(3, "P", "Q"), "QBS0003I S0QS1PS2");
  EXPECT_EQ(wideMsg(3, "P", "Q"), L"QBS0003I S0QS1PS2");
  // The width 5 is taken from the arguments ahead of the value, so 42 gets three blanks in front,
  // after the one that ends the identifier.
  EXPECT_EQ(narrowMsg(4, 5, 42), "QBS0004E    42");
  // Order bytes 1, 2, 0 put "t" at position 1, 2.5 at position 2 and 7 at position 0. Each
  // argument must be read with the type of its target position, or the ones after it would be
  // misread.
  EXPECT_EQ(narrowMsg(12, "t", 2.5, 7), "QBS0012S a=7 b=t c=2.5.");
  EXPECT_EQ(wideMsg(12, "t", 2.5, 7), L"QBS0012S a=7 b=t c=2.5.");
}

TEST_F(NlsFmtTest, WideTextInsertsHonourWidthAndPrecision) {
  struct Case {
    int msg;
    std::vector<int> stars;
    const wchar_t* value;
    const wchar_t* want;
  };
  // The stars are listed in the order they are passed, width before precision. The last row shows
  // that a width smaller than the text pads nothing and cuts nothing; only a precision shortens,
  // as in the row before it.
  const Case cases[] = {
      {5, {6}, L"ab", L"[ab    ]"},
      {6, {6}, L"ab", L"[    ab]"},
      {7, {0, 1}, L"abc", L"[a]"},
      {6, {1}, L"abc", L"[abc]"},
  };
  for (const Case& c : cases) {
    // Each star is a separate int argument ahead of the value, so the number of stars decides
    // which call is made.
    std::wstring got = c.stars.size() == 1 ? wideMsg(c.msg, c.stars[0], c.value)
                                           : wideMsg(c.msg, c.stars[0], c.stars[1], c.value);
    EXPECT_EQ(got, c.want) << c.msg;
  }
  // The narrow form of the same inserts.
  EXPECT_EQ(narrowMsg(5, 6, L"ab"), "[ab    ]");
}

TEST_F(NlsFmtTest, NarrowWideInsertScrubsUnmappableCharacters) {
  const char* old = setlocale(LC_CTYPE, nullptr);
  // The string setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  std::string saved = old ? old : "C";
  setlocale(LC_CTYPE, "C");
  // The literal is split after \x4e2d because b is a hex digit and would otherwise be read as part
  // of the escape.
  EXPECT_EQ(narrowMsg(8,
                      L"a\x4e2d"
                      L"b"),
            "<a_b>");
  // The locale belongs to the whole process; the expectation above does not end the test on
  // failure, so this restore is still reached.
  setlocale(LC_CTYPE, saved.c_str());
}

// The printf form converts a wide text as the ordered form does: the rest of
// the message is shown, the characters without a local form as "_".
TEST_F(NlsFmtTest, PrintfWideInsertScrubsUnmappableCharacters) {
  const char* old = setlocale(LC_CTYPE, nullptr);
  std::string saved = old ? old : "C";
  setlocale(LC_CTYPE, "C");
  EXPECT_EQ(narrowMsg(14,
                      L"a\x4e2d"
                      L"b",
                      5L, (wint_t)0x4e2d, "!"),
            "QBS0014E Name a_b, size 5, mark _!");
  // Even in wide output the %ls insert shows "_" for the character that has no form in the C
  // locale.
  EXPECT_EQ(wideMsg(14,
                    L"a\x4e2d"
                    L"b",
                    5L, (wint_t)L'x', "!"),
            L"QBS0014E Name a_b, size 5, mark x!");
  setlocale(LC_CTYPE, saved.c_str());
}

// Covers both body forms with inserts longer than 4096 characters: 10000 through the printf form,
// 6000 through the ordered form.
TEST_F(NlsFmtTest, LongInsertsAreNotCut) {
  std::string big(10000, 'f');
  std::string want = "QBS1234E Cannot open " + big;
  EXPECT_EQ(narrowMsg(1, big.c_str()), want);
  std::string path(6000, 'p');
  EXPECT_EQ(narrowMsg(3, path.c_str(), "Q"), "QBS0003I S0QS1" + path + "S2");
}

// Threads share the small cache: entries are evicted and read again while
// other threads format; every text comes out whole.
TEST_F(NlsFmtTest, ThreadsFormatThroughTheSharedCache) {
  // Passes each message the argument types its body reads; the default branch serves 1, 2 and 11,
  // which take one text.
  auto format = [](int n) {
    char* t = nullptr;
    switch (n) {
      case 3: nlMessage(t, 3, "P", "Q"); break;
      case 4: nlMessage(t, 4, 5, 42); break;
      case 5:
      case 6: nlMessage(t, n, 6, L"ab"); break;
      case 7: nlMessage(t, 7, 0, 1, L"abc"); break;
      case 8: nlMessage(t, 8, L"ab"); break;
      case 9: nlMessage(t, 9, "f", 3); break;
      case 10: nlMessage(t, 10, 1, 2u); break;
      case 12: nlMessage(t, 12, "t", 2.5, 7); break;
      case 13: nlMessage(t, 13, 'c', "s"); break;
      default: nlMessage(t, n, "x"); break;
    }
    std::string s = t ? t : "<null>";
    if (t) rvqFree(t, __FILE__, __LINE__);
    return s;
  };
  // The reference texts are made before any thread starts and are only read afterwards, so they
  // need no lock. Slot 0 stays empty because message numbers start at 1.
  std::vector<std::string> want(14);
  for (int n = 1; n <= 13; ++n) want[n] = format(n);
  psSetThreadMode(1);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        // Since 5 and 13 share no factor, each thread passes through all 13 messages in every 13
        // rounds. Thread 0 asks for 1, 6, 11, 3 and so on, and the offset t starts each thread at
        // a different message.
        int n = 1 + (i * 5 + t) % 13;
        if (format(n) != want[n]) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(want[12], "QBS0012S a=7 b=t c=2.5.");
}

TEST_F(NlsFmtTest, MissingMessageGivesNoText) {
  // A non-null start value proves that the call itself resets the pointer; it is never
  // dereferenced.
  char* t = reinterpret_cast<char*>(1);
  EXPECT_EQ(nlMessage(t, 4040, "x"), nullptr);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(nlsprintf(t, 4040), 0);
}

TEST_F(NlsFmtTest, InterfaceTextShowsInsertsAsStars) {
  char out[200];
  nlapimsg(9, out, 0);
  EXPECT_STREQ(out, "QBS0009I File * has * bytes, 100%% done");
  nlapimsg(3, out, 1);
  EXPECT_STREQ(out, "QBS0003I S0*S1*S2");
  char small[12];
  // Twelve bytes hold eleven characters and the terminating null, so the text is cut after "Fi".
  nlapimsg(9, small, 0, sizeof small);
  EXPECT_STREQ(small, "QBS0009I Fi");
}

// A caller that has no inserts (one that prints the message a return code maps
// to) gets the text with each insert shown empty, whatever the body takes:
// texts, numbers, "*" widths, several in either form, in either width.
TEST_F(NlsFmtTest, NoInsertsShowsEveryInsertEmpty) {
  struct Case {
    int msg;
    const char* want;
  };
  const Case cases[] = {
      {1, "QBS1234E Cannot open "},
      {2, "Cannot open "},
      {3, "QBS0003I S0S1S2"},
      {4, "QBS0004E "},
      {7, "[]"},
      {9, "QBS0009I File  has  bytes, 100% done"},
      {10, "QBS0010W  and "},
      {12, "QBS0012S a= b= c=."},
      {14, "QBS0014E Name , size , mark "},
  };
  for (const Case& c : cases) {
    char* t = nullptr;
    // The narrow result counts characters and the wide one below counts bytes, as with nlsprintf.
    EXPECT_EQ(nlsprintfNoInserts(t, c.msg), static_cast<int>(strlen(c.want))) << c.msg;
    EXPECT_STREQ(t, c.want) << c.msg;
    if (t) rvqFree(t, __FILE__, __LINE__);
    wchar_t* w = nullptr;
    // The expected texts are plain ASCII, so widening them character by character is exact.
    const std::wstring wide(c.want, c.want + strlen(c.want));
    EXPECT_EQ(nlsprintfNoInserts(w, c.msg), static_cast<int>(wide.size() * sizeof(wchar_t)))
        << c.msg;
    EXPECT_EQ(std::wstring(w ? w : L"<null>"), wide) << c.msg;
    if (w) rvqFree(w, __FILE__, __LINE__);
  }
  // Inserts alone leave no text, as a missing message does.
  for (int msg : {13, 4040}) {
    // Message 13 has severity T, which shows no identifier, and its body is just %c%s, so nothing
    // remains once the inserts are empty.
    char* t = reinterpret_cast<char*>(1);
    EXPECT_EQ(nlsprintfNoInserts(t, msg), 0) << msg;
    EXPECT_EQ(t, nullptr) << msg;
  }
}

std::vector<unsigned char> bytesOf(const char* b, const char* e) {
  return std::vector<unsigned char>(b, e);
}

TEST_F(NlsFmtTest, EventInsertsCarryFullNumbersInArgumentOrder) {
  // nlEventMessage moves cur past what it writes, so the distance from buf is the number of bytes
  // produced. The pair holds the return code and that length.
  auto run = [](eventLog_t* ev, char* buf, unsigned avail, ...) {
    char* cur = buf;
    va_list ap;
    va_start(ap, avail);
    int rc = nlEventMessage(ev, cur, ap, avail);
    va_end(ap);
    return std::make_pair(rc, (size_t)(cur - buf));
  };
  char buf[64];
  eventLog_t ev{};
  ev.msgNum = 10;
  auto r = run(&ev, buf, sizeof buf, 70000, 3u);
  EXPECT_EQ(r.first, 1);
  ASSERT_EQ(r.second, 14u);
  // An item is a two-byte length that includes its four-byte header, a two-byte type, then the
  // data. 70000 is 0x00011170 and gives 8, type 3 and four data bytes; the unsigned 3 fits two
  // bytes and gives 6, type 2.
  EXPECT_EQ(bytesOf(buf, buf + 14),
            (std::vector<unsigned char>{0, 8, 0, 3, 0, 1, 0x11, 0x70, 0, 6, 0, 2, 0, 3}));
  EXPECT_EQ(ev.insertCount, 2);
  EXPECT_EQ(ev.eventSeverity, 3);  // W

  // An unsigned that does not fit two bytes travels in a four-byte item.
  r = run(&ev, buf, sizeof buf, 1, 70000u);
  // The signed 1 still takes a four-byte item, so both items have 8 bytes; only the unsigned
  // argument is ever shortened.
  ASSERT_EQ(r.second, 16u);
  EXPECT_EQ(bytesOf(buf, buf + 16),
            (std::vector<unsigned char>{0, 8, 0, 3, 0, 0, 0, 1, 0, 8, 0, 3, 0, 1, 0x11, 0x70}));

  ev.msgNum = 3;  // ordered: items in the caller's order
  r = run(&ev, buf, sizeof buf, "P", "QQ");
  EXPECT_EQ(r.first, 1);
  ASSERT_EQ(r.second, 11u);
  // The text would show QQ before P, but the items keep the argument order. Texts are stored
  // without a terminating null: 5 and 6 bytes.
  EXPECT_EQ(bytesOf(buf, buf + 11),
            (std::vector<unsigned char>{0, 5, 0, 5, 'P', 0, 6, 0, 5, 'Q', 'Q'}));
  EXPECT_EQ(ev.eventSeverity, 2);  // I

  ev.msgNum = 12;  // the double gives no item
  // The double must still be stepped over in the argument list, or 70000 would be read from the
  // wrong place. It also counts in insertCount, which is 3 although only two items are written.
  r = run(&ev, buf, sizeof buf, "t", 2.5, 70000);
  ASSERT_EQ(r.second, 13u);
  EXPECT_EQ(bytesOf(buf, buf + 13),
            (std::vector<unsigned char>{0, 5, 0, 5, 't', 0, 8, 0, 3, 0, 1, 0x11, 0x70}));
  EXPECT_EQ(ev.insertCount, 3);
  EXPECT_EQ(ev.eventSeverity, 5);  // S

  ev.msgNum = 13;
  r = run(&ev, buf, sizeof buf, 'z', "abc");
  ASSERT_EQ(r.second, 12u);
  EXPECT_EQ(bytesOf(buf, buf + 12),
            (std::vector<unsigned char>{0, 5, 0, 1, 'z', 0, 7, 0, 5, 'a', 'b', 'c'}));
  EXPECT_EQ(ev.eventSeverity, 7);  // T

  // Too little room: nothing written.
  memset(buf, 0x55, sizeof buf);
  ev.msgNum = 10;
  // The items need 8 + 6 = 14 bytes and 10 are offered. Even the first item, which would fit
  // alone, is left out, so the fill byte survives and cur does not move.
  r = run(&ev, buf, 10, 1, 2u);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.second, 0u);
  EXPECT_EQ((unsigned char)buf[0], 0x55);

  ev.msgNum = 4040;
  r = run(&ev, buf, sizeof buf);
  EXPECT_EQ(r.first, 0);
  // Five question marks mark a number without a message; six, below, mark a message system that is
  // not running.
  EXPECT_STREQ(buf, "?????");
  // Has to come last, since every check above needs the running system. TearDown still calls
  // stopMessages afterwards, so that must cope with a system already ended.
  nlsGlobalObject.termMsgSys();
  r = run(&ev, buf, sizeof buf);
  EXPECT_EQ(r.first, 0);
  EXPECT_STREQ(buf, "??????");
}

TEST(NlsInsertItem, ItemsAreBigEndianWithLengthAndType) {
  char buf[32];
  struct Case {
    short type;
    int wide;
    const void* data;
    std::vector<unsigned char> want;
  };
  unsigned v70000 = 70000, v3 = 3;
  char c = 'q';
  // A wide text is stored narrow, so L"ab" takes 4 + 2 bytes. Type 9 has no data rule here and
  // yields the bare header, with null data.
  const Case cases[] = {
      {NLS_ITEM_TEXT, 0, "abc", {0, 7, 0, 5, 'a', 'b', 'c'}},
      {NLS_ITEM_TEXT, 1, L"ab", {0, 6, 0, 5, 'a', 'b'}},
      {NLS_ITEM_UINT32, 0, &v70000, {0, 8, 0, 3, 0, 1, 0x11, 0x70}},
      {NLS_ITEM_UINT16, 0, &v3, {0, 6, 0, 2, 0, 3}},
      {NLS_ITEM_CHAR, 0, &c, {0, 5, 0, 1, 'q'}},
      {9, 0, nullptr, {0, 4, 0, 9}},
  };
  for (const Case& k : cases) {
    char* cur = buf;
    nlInsertItem(cur, k.type, k.wide, const_cast<void*>(k.data));
    EXPECT_EQ(bytesOf(buf, cur), k.want) << k.type;
    // The computed size must equal what nlInsertItem writes, so that room can be measured before
    // anything is written.
    EXPECT_EQ(nlItemSize(k.type, k.wide, k.data), k.want.size()) << k.type;
  }
}

TEST(NlsParseFmt, WidthPrecisionAndAlignment) {
  struct Case {
    const char* spec;
    unsigned width, prec;
    const wchar_t* value;
    const wchar_t* want;
  };
  // ~0u means that no precision is given. The %lc rows take only the first character of the
  // string, and width 3 then pads "x" with two blanks.
  const Case cases[] = {
      {"%-*ls", 6, ~0u, L"ab", L"ab    "}, {"%*ls", 6, ~0u, L"ab", L"    ab"},
      {"%*.*ls", 0, 1, L"abc", L"a"},      {"%lc", 0, ~0u, L"xyz", L"x"},
      {"%*ls", 2, ~0u, L"abcd", L"abcd"},  {"%*lc", 3, ~0u, L"xyz", L"  x"},
  };
  for (const Case& c : cases) {
    wchar_t out[32];
    ParseFmt(c.spec, out, c.width, c.prec, c.value);
    EXPECT_STREQ(out, c.want) << c.spec;
  }
}

TEST(NlsBuffer, GrowsInFourKilobyteSteps) {
  nlsCharBuffer b(nlsBuffer::INIT_SIZE_KB);
  EXPECT_EQ(b.isChar(), 1);
  std::string a(5000, 'a');
  // The result is the total length so far, not the length added. A count of 0 appends the whole
  // text and any other count limits it, so two characters of "xyz" bring 5000 to 5002.
  EXPECT_EQ(b.addToBuffer(a.data(), 0), 5000u);
  EXPECT_EQ(b.addToBuffer((char*)"xyz", 2), 5002u);
  EXPECT_EQ(std::string((char*)b.getBuffer()), a + "xy");
  nlsWcharBuffer w(1);
  EXPECT_EQ(w.isChar(), 0);
  // The wide buffer widens narrow text and counts in bytes: two characters make 8, one more makes
  // 12.
  EXPECT_EQ(w.addToBuffer((char*)"ab", 0), 8u);
  EXPECT_EQ(w.addToBuffer((wchar_t*)L"cd", 1), 12u);
  EXPECT_STREQ((wchar_t*)w.getBuffer(), L"abc");
  // A buffer built without a size starts with no memory, and the first append must still work.
  nlsCharBuffer none;
  EXPECT_EQ(none.getBuffer(), nullptr);
  EXPECT_EQ(none.addToBuffer((char*)"q", 0), 1u);
}

TEST(NlsOrderInsert, PlainBufferIsBounded) {
  // Ordered body with N=1: "<" insert ">".
  const char body[] = "\0\x0e\0\0\0\x01\0\0\0%s\0<\0>";
  // Room for five characters and the null: "<" and four letters of the insert fit, and the closing
  // ">" is lost. The return value counts the characters kept, not the length the full text would
  // have had.
  char out[6];
  auto fill = [&](char* o, unsigned n, ...) {
    va_list ap;
    va_start(ap, n);
    int r = nlOrderInsert(o, n, body, ap);
    va_end(ap);
    return r;
  };
  EXPECT_EQ(fill(out, sizeof out, "abcdef"), 5);
  EXPECT_STREQ(out, "<abcd");
  char big[32];
  EXPECT_EQ(fill(big, sizeof big, "ab"), 4);
  EXPECT_STREQ(big, "<ab>");
}

}  // namespace
