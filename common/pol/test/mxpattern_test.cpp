/*
 * Tests a wildcard path matcher from pattern text to answer. compile() turns a pattern into a
 * program of 32-bit words in a guarded buffer; tests then compare those words, run the program
 * against whole names or name beginnings, or turn it back into text. Tables of fixed cases state
 * the rules, and a fuzz test compares the engine with Reference, a small backtracking matcher that
 * reads the same words. Tests that change APIcaseInSensitive, which is shared by the whole
 * process, hold a CaseSwitch; the others pass case flag 1, so their answers do not depend on it.
 */
#include "common/pol/mxpattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"

namespace {

// Starts from a zeroed set, so a field the call leaves alone reads as zero. FillsEveryPlatformCode
// uses a filled pattern instead, because there an untouched field has to be told from one set to
// zero.
specialchars setOf(int code) {
  specialchars s{};
  EXPECT_EQ(mxSetSpecialChars(code, &s), 0);
  return s;
}

// Patterns are compiled with kStd throughout, even those matched under kNas. What keeps a relative
// pattern from getting "/.../" in front is the kind passed to the compiler, so a NAS test needs
// both MX_KIND_NAS and kNas.
const specialchars kStd = setOf(12);
const specialchars kNas = setOf(24);

// A compiled program and what the compiler said. The buffer is larger than the
// size passed, and its tail must stay untouched.
struct Program {
  int rc = -1;
  int len = 0;
  std::vector<unsigned char> buf;
  // Copies the bytes out instead of casting the pointer, since the buffer is an array of bytes.
  // With len still 0 the result is empty.
  std::vector<uint32_t> words() const {
    std::vector<uint32_t> w(static_cast<size_t>(len) / 4);
    memcpy(w.data(), buf.data(), w.size() * 4);
    return w;
  }
  const void* prog() const { return buf.data(); }
};

// Guard value and guard length in bytes. The guard also keeps the vector from being empty at size
// 0, so the compiler still gets a non-null buffer.
constexpr unsigned char kCanary = 0xAB;
constexpr int kSlack = 64;

Program compile(const wchar_t* pat, unsigned char kind = 0, int size = 2046) {
  Program p;
  // A negative size gives an empty usable area, but the raw value is still handed to mxCompile, so
  // its own handling of negative sizes is what gets tested.
  const int room = std::max(size, 0);
  p.buf.assign(static_cast<size_t>(room) + kSlack, kCanary);
  p.rc = mxCompile(pat, p.buf.data(), size, &p.len, kStd, kind);
  for (int i = room; i < room + kSlack; ++i) {
    EXPECT_EQ(p.buf[i], kCanary) << "written past outSize at " << i;
    // One overwritten byte is enough to fail; stopping here avoids up to 64 messages for a single
    // overrun.
    if (p.buf[i] != kCanary) break;
  }
  EXPECT_LE(p.len, room);
  return p;
}

// Reports a failed compile but still returns the program. Cases that go on to read a large or
// unusual program use compile() with ASSERT_EQ instead.
Program compileOk(const wchar_t* pat, unsigned char kind = 0) {
  Program p = compile(pat, kind);
  EXPECT_EQ(p.rc, 0) << "pattern " << std::wstring(pat).size();
  return p;
}

std::string narrowOf(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The buffer holds no zero byte beforehand, so turning it into a string relies on the terminator
// mxDisplayPattern writes. The bytes from size onward must keep their 'Z'.
std::string display(const Program& p, int size = 1279) {
  std::vector<char> out(static_cast<size_t>(size) + kSlack, 'Z');
  int rc = mxDisplayPattern(p.prog(), out.data(), size);
  EXPECT_EQ(rc, 0);
  for (int i = size; i < size + kSlack; ++i) EXPECT_EQ(out[i], 'Z');
  return out.data();
}

// Builds the first program word from two signed 16-bit halves: the shortest name that can match,
// then the number of closures. The halves are copied in memory order; Reference::run reads the
// first one back as the low 16 bits, which holds on a little-endian machine.
uint32_t hdr(int minLen, int closures) {
  int16_t h[2] = {static_cast<int16_t>(minLen), static_cast<int16_t>(closures)};
  uint32_t w;
  memcpy(&w, h, 4);
  return w;
}

// Restores the process-wide case switch after a test changes it.
struct CaseSwitch {
  // Taken when the object is built, so it must be declared before the test's first assignment. The
  // destructor also runs when a failed ASSERT leaves the test early.
  int saved = APIcaseInSensitive;
  ~CaseSwitch() { APIcaseInSensitive = saved; }
};

// ---- Special-character sets -----------------------------------------------------

TEST(MxSetSpecialChars, FillsEveryPlatformCode) {
  struct Case {
    int code;
    const wchar_t* chars;  // fields 1..12, '0' for none
    int anchor;            // -1: left unchanged
  };
  const Case kCases[] = {
      {11, L"%*00[-]\\0\\\\*", -1}, {21, L"%*00[-]\\0\\\\*", -1}, {12, L"?*/0[-]\\.\\\\*", 1},
      {18, L"?*/0[-]\\.\\\\*", 1},  {20, L"?*/:[-]\\.\\\\*", 1},  {22, L"?*\\:[-]\\.\\\\*", 1},
      {23, L"?*/0[-]\\.\\\\*", 1},  {24, L"?*/0[-]\\.\\\\*", 0},
  };
  for (const Case& c : kCases) {
    specialchars s;
    // Filling every byte with 0x5A makes an untouched field visible: a 32-bit anchorRule that was
    // not set reads 0x5A5A5A5A, which is what codes 11 and 21 must show.
    memset(&s, 0x5A, sizeof s);
    ASSERT_EQ(mxSetSpecialChars(c.code, &s), 0) << c.code;
    // The order here must follow the columns of the chars strings, since the loop below compares
    // them by index.
    const wchar_t got[12] = {s.oneChar,   s.multiChar, s.dirSep,     s.driveSep,
                             s.classOpen, s.rangeMark, s.classClose, s.escape,
                             s.dirWild,   s.netName1,  s.netName2,   s.multiChar2};
    for (int k = 0; k < 12; ++k) {
      const wchar_t want = c.chars[k] == L'0' ? 0 : c.chars[k];
      EXPECT_EQ(got[k], want) << "code " << c.code << " field " << k + 1;
    }
    EXPECT_EQ(s.anchorRule, c.anchor < 0 ? 0x5A5A5A5A : c.anchor) << c.code;
    EXPECT_EQ(s.setCode, c.code);
  }
}

TEST(MxSetSpecialChars, RefusesOtherCodesAndLeavesTheSet) {
  for (int code : {0, 10, 13, 14, 15, 16, 17, 19, 25, -12, 1000}) {
    specialchars s;
    memset(&s, 0x5A, sizeof s);
    specialchars before = s;
    EXPECT_EQ(mxSetSpecialChars(code, &s), RC_INVALID_PARM) << code;
    EXPECT_EQ(memcmp(&s, &before, sizeof s), 0) << code;
  }
  EXPECT_EQ(mxSetSpecialChars(12, nullptr), RC_INVALID_PARM);
}

// ---- Compiler -----------------------------------------------------------------

TEST(MxCompile, WritesTheProgramWords) {
  struct Case {
    const wchar_t* pat;
    unsigned char kind;
    std::vector<uint32_t> want;
  };
  // How to read the words: 0x80 is a literal run followed by its length and characters, 0x20 is
  // "?", 0x08 is "*", 0x04 is the directory wildcard and 0x00 ends the program. 0x40 is a class
  // followed by member count, range marks and members. A range mark for member k is bit 31-k: in
  // "[ab-d\-]" member 1 starts a range, giving 0x40000000. The minimum length of "/home/.../core"
  // is 10, not 6+5, because the wildcard may share its separator, as in "/home/core".
  const Case kCases[] = {
      {L"/a*", 0, {hdr(2, 1), 0x80, 2, '/', 'a', 0x08, 0x00}},
      {L"/?x", 0, {hdr(3, 0), 0x80, 1, '/', 0x20, 0x80, 1, 'x', 0x00}},
      // Relative under the standard set: "/.../" in front, counted as a closure only.
      {L"a/b", 0, {hdr(3, 1), 0x80, 1, '/', 0x04, 0x80, 1, '/', 0x80, 3, 'a', '/', 'b', 0x00}},
      {L"a/b", MX_KIND_NAS, {hdr(3, 0), 0x80, 3, 'a', '/', 'b', 0x00}},
      {L"/home/.../core",
       0,
       {hdr(10, 1), 0x80, 6, '/', 'h', 'o', 'm', 'e', '/', 0x04, 0x80, 5, '/', 'c', 'o', 'r', 'e',
        0x00}},
      {L".../x", MX_KIND_NAS, {hdr(2, 1), 0x04, 0x80, 2, '/', 'x', 0x00}},
      {L"/[a-c]x",
       0,
       {hdr(3, 0), 0x80, 1, '/', 0x40, 2, 0x80000000u, 'a', 'c', 0x80, 1, 'x', 0x00}},
      {L"/[c-a]x",
       0,
       {hdr(3, 0), 0x80, 1, '/', 0x40, 2, 0x80000000u, 'a', 'c', 0x80, 1, 'x', 0x00}},
      {L"/[]]", 0, {hdr(2, 0), 0x80, 1, '/', 0x40, 1, 0, ']', 0x00}},
      {L"/[-a]", 0, {hdr(2, 0), 0x80, 1, '/', 0x40, 2, 0, '-', 'a', 0x00}},
      {L"/[a/b]", 0, {hdr(2, 0), 0x80, 1, '/', 0x40, 2, 0, 'a', 'b', 0x00}},
      {L"/[a\\]b]", 0, {hdr(2, 0), 0x80, 1, '/', 0x40, 3, 0, 'a', ']', 'b', 0x00}},
      {L"/[ab-d\\-]", 0, {hdr(2, 0), 0x80, 1, '/', 0x40, 4, 0x40000000u, 'a', 'b', 'd', '-', 0x00}},
      // Outside a class the escape character is an ordinary character.
      {L"/a\\b", 0, {hdr(4, 0), 0x80, 4, '/', 'a', '\\', 'b', 0x00}},
      // Three dots are literal under the four-dot kind; four are the wildcard.
      {L"/.../x", MX_KIND_FOURDOT, {hdr(6, 0), 0x80, 6, '/', '.', '.', '.', '/', 'x', 0x00}},
      {L"/x/....", MX_KIND_FOURDOT, {hdr(2, 1), 0x80, 3, '/', 'x', '/', 0x04, 0x00}},
  };
  for (const Case& c : kCases) {
    Program p = compile(c.pat, c.kind);
    ASSERT_EQ(p.rc, 0) << std::wstring(c.pat).size();
    EXPECT_EQ(p.words(), c.want) << "pattern index " << (&c - kCases);
    EXPECT_EQ(p.len, static_cast<int>(c.want.size() * 4));
  }
}

TEST(MxCompile, RefusesInvalidPatterns) {
  struct Case {
    const wchar_t* pat;
    unsigned char kind;
    int want;
  };
  // A directory wildcard needs a separator on both sides, though it may open a NAS pattern. If the
  // pattern ends straight after the dots it counts as unfinished, while any other character there,
  // even a fourth dot, is reported as a missing separator.
  const Case kCases[] = {
      {L"/[a-]", 0, RC_PATTERN_UNFINISHED},  // the range takes ']' and the class stays open
      {L"/x/[ab", 0, RC_PATTERN_UNFINISHED},
      {L"/x/[", 0, RC_PATTERN_UNFINISHED},
      {L"/x/[\\", 0, RC_PATTERN_UNFINISHED},
      {L"/x/[a\\", 0, RC_PATTERN_UNFINISHED},
      {L"/x/[a-\\", 0, RC_PATTERN_UNFINISHED},
      {L"/x/...", 0, RC_PATTERN_UNFINISHED},
      {L"/x/...y", 0, RC_PATTERN_DIR_NO_SEP_AFTER},
      {L"/x/....", 0, RC_PATTERN_DIR_NO_SEP_AFTER},
      {L"x...", 0, RC_PATTERN_DIR_NO_SEP_BEFORE},
      {L"/x.../y", 0, RC_PATTERN_DIR_NO_SEP_BEFORE},
      {L"x.../y", MX_KIND_NAS, RC_PATTERN_DIR_NO_SEP_BEFORE},
      {L"/x/.../", 0, 0},
      {L".../x", MX_KIND_NAS, 0},
      {L"...", MX_KIND_NAS, RC_PATTERN_UNFINISHED},
      {L"/x/...", MX_KIND_FOURDOT, 0},  // three dots are plain text there
  };
  for (const Case& c : kCases) EXPECT_EQ(compile(c.pat, c.kind).rc, c.want) << (&c - kCases);
  int len;
  unsigned char buf[64];
  // The cast is needed because mxCompile has a narrow and a wide form, and a bare nullptr would
  // fit both.
  EXPECT_EQ(mxCompile(static_cast<const wchar_t*>(nullptr), buf, 64, &len, kStd, 0),
            RC_INVALID_PARM);
  EXPECT_EQ(mxCompile(L"/x", nullptr, 64, &len, kStd, 0), RC_INVALID_PARM);
}

TEST(MxCompile, BoundsEveryWordByOutSize) {
  // "/abc*" needs 9 words = 36 bytes; every smaller size is refused without a
  // byte written past it (checked by the canary in compile()).
  for (int size = 0; size < 36; ++size) EXPECT_EQ(compile(L"/abc*", 0, size).rc, 146) << size;
  EXPECT_EQ(compile(L"/abc*", 0, 36).rc, 0);
  EXPECT_EQ(compile(L"/abc*", 0, -5).rc, 146);
  // Class members count as they are read.
  std::wstring cls = L"/[" + std::wstring(600, L'q') + L"]";
  EXPECT_EQ(compile(cls.c_str()).rc, 146);
  // A literal path longer than the 2046-byte buffer of a statement.
  std::wstring longPath(4095, L'p');
  longPath[0] = L'/';
  EXPECT_EQ(compile(longPath.c_str()).rc, 146);
}

TEST(MxCompile, RefusesCountsBeyondTheHeader) {
  // One megabyte is far more than these programs need (32768 one-word closures take about 128 KB),
  // so a refusal here comes from the 16-bit header fields and not from the buffer.
  const int size = 1 << 20;
  // 32767 closures is the largest count a signed 16-bit field holds; the extra star below makes
  // 32768 and must be refused instead of wrapping to a negative number.
  std::wstring stars = L"/" + std::wstring(32767, L'*');
  EXPECT_EQ(compile(stars.c_str(), 0, size).rc, 0);
  stars += L'*';
  EXPECT_EQ(compile(stars.c_str(), 0, size).rc, 146);
  // The slash and 32767 letters give a minimum length of 32768, one too many for the other half of
  // the header.
  std::wstring chars = L"/" + std::wstring(32767, L'a');
  EXPECT_EQ(compile(chars.c_str(), 0, size).rc, 146);
}

TEST(MxCompile, NarrowFormConvertsThePattern) {
  unsigned char buf[256];
  int len = 0;
  ASSERT_EQ(mxCompile("/home/*.c", buf, sizeof buf, &len, kStd, 0), 0);
  Program p = compileOk(L"/home/*.c");
  ASSERT_EQ(len, p.len);
  EXPECT_EQ(memcmp(buf, p.buf.data(), static_cast<size_t>(len)), 0);
  // A byte that starts no character stands for itself, in pattern and name alike.
  ASSERT_EQ(mxCompile("/x/\xff*", buf, sizeof buf, &len, kStd, 0), 0);
  // The literal is split because a hex escape takes as many hex digits as follow, so "\xffabc"
  // would be read as one oversized escape.
  EXPECT_EQ(mxMatch(buf,
                    "/x/\xff"
                    "abc",
                    kStd, 1),
            1);
  EXPECT_EQ(mxMatch(buf, "/x/abc", kStd, 1), 0);
  char out[64];
  ASSERT_EQ(mxDisplayPattern(buf, out, sizeof out), 0);
  EXPECT_STREQ(out, "/x/\xff*");
}

// ---- Matcher ------------------------------------------------------------------

struct MatchCase {
  const wchar_t* pat;
  const wchar_t* name;
  int want;
};

// Runs each case through the wide and the narrow matcher, which must agree. The narrow name is
// made by cutting each character down to a char, so the tables may hold ASCII names only.
void expectMatches(const MatchCase* cases, size_t count, const specialchars& set,
                   unsigned char kind, int caseFlag) {
  for (size_t i = 0; i < count; ++i) {
    const MatchCase& c = cases[i];
    Program p = compileOk(c.pat, kind);
    std::string name;
    for (const wchar_t* q = c.name; *q; ++q) name += static_cast<char>(*q);
    EXPECT_EQ(mxMatch(p.prog(), c.name, set, caseFlag), c.want) << "case " << i << " " << name;
    EXPECT_EQ(mxMatch(p.prog(), name.c_str(), set, caseFlag), c.want) << "narrow case " << i;
  }
}

TEST(MxMatch, StandardSet) {
  // "core" does not match the name "core" because the compiler put "/.../" in front, so the name
  // must begin with a slash. "/home/.../core" takes "/home/core" because the wildcard may stand
  // for no directory at all, but not "/homecore", since the separator itself is still required.
  const MatchCase kCases[] = {
      {L"/home/.../core", L"/home/core", 1},
      {L"/home/.../core", L"/home/a/core", 1},
      {L"/home/.../core", L"/home/a/b/core", 1},
      {L"/home/.../core", L"/home/a/b/core.1", 0},
      {L"/home/.../core", L"/home/xcore", 0},
      {L"/home/.../core", L"/homecore", 0},
      {L"/home/*", L"/home/x", 1},
      {L"/home/*", L"/home/", 1},
      {L"/home/*", L"/home/x/y", 0},
      {L"/home/*/*", L"/home/x/y", 1},
      {L"/home/*/*", L"/home/x", 0},
      {L"core", L"/core", 1},
      {L"core", L"/var/tmp/core", 1},
      {L"core", L"/var/tmp/xcore", 0},
      {L"core", L"core", 0},
      {L"a/b", L"/x/a/b", 1},
      {L"/a?", L"/a", 0},
      {L"/a?", L"/a/", 0},
      {L"/a?", L"/ab", 1},
      {L"/a?", L"/abc", 0},
      {L"/[a-c]x", L"/bx", 1},
      {L"/[a-c]x", L"/ax", 1},
      {L"/[a-c]x", L"/cx", 1},
      {L"/[a-c]x", L"/dx", 0},
      {L"/[c-a]x", L"/bx", 1},
      {L"/[]]", L"/]", 1},
      {L"/[-a]", L"/-", 1},
      {L"/[-a]", L"/b", 0},
      {L"/[a/b]", L"//", 0},
      {L"/[a/b]", L"/b", 1},
      {L"/[*]", L"/*", 1},
      {L"/[*]", L"/a", 0},
      {L"/x/.../", L"/x/", 1},
      {L"/x/.../", L"/x/a/b/", 1},
      {L"/x/.../", L"/x/a", 0},
      {L"/usr/*/lib*.so", L"/usr/local/libz.so", 1},
      {L"/usr/*/lib*.so", L"/usr/local/sub/libz.so", 0},
      {L"/.../*.o", L"/a/b/c.o", 1},
      {L"/.../*.o", L"/a/b/c.oo", 0},
      {L"/a*b*c", L"/aXbYbZc", 1},
      {L"/a*b*c", L"/aXbYbZ", 0},
      {L"/*.[ch]", L"/main.c", 1},
      {L"/*.[ch]", L"/main.o", 0},
      {L"/a/.../b/.../c", L"/a/b/c", 1},
      {L"/a/.../b/.../c", L"/a/x/b/y/z/c", 1},
      {L"/a/.../b/.../c", L"/a/x/y/c", 0},
      {L"/", L"/", 1},
  };
  expectMatches(kCases, sizeof kCases / sizeof kCases[0], kStd, 0, 1);
}

TEST(MxMatch, NasSetMatchesFromTheStart) {
  // Under the NAS kind nothing is put in front, so "core" has to match from the first character.
  // ".../core" still needs the separator before "core", hence the refusal of the bare name.
  const MatchCase kCases[] = {
      {L"core", L"core", 1},          {L"core", L"/core", 0},
      {L"core", L"/var/tmp/core", 0}, {L".../core", L"/var/tmp/core", 1},
      {L".../core", L"core", 0},      {L"vol/*", L"vol/a", 1},
  };
  expectMatches(kCases, sizeof kCases / sizeof kCases[0], kNas, MX_KIND_NAS, 1);
}

TEST(MxMatch, FourDotKind) {
  Program p = compileOk(L"/x/..../y", MX_KIND_FOURDOT);
  EXPECT_EQ(mxMatch(p.prog(), L"/x/a/b/y", kStd, 1), 1);
  Program lit = compileOk(L"/x/.../y", MX_KIND_FOURDOT);
  EXPECT_EQ(mxMatch(lit.prog(), L"/x/.../y", kStd, 1), 1);
  EXPECT_EQ(mxMatch(lit.prog(), L"/x/a/y", kStd, 1), 0);
}

TEST(MxMatch, CaseRule) {
  CaseSwitch guard;
  Program p = compileOk(L"/Home/*.TXT");
  Program cls = compileOk(L"/[A-C]x");
  // Case flag 1 compares exactly whatever the switch says. Flag 0 folds case when the switch is
  // on, or when the set code is 24.
  APIcaseInSensitive = 1;
  EXPECT_EQ(mxMatch(p.prog(), L"/home/a.txt", kStd, 0), 1);
  EXPECT_EQ(mxMatch(p.prog(), L"/home/a.txt", kStd, 1), 0);
  EXPECT_EQ(mxMatch(p.prog(), L"/Home/a.TXT", kStd, 1), 1);
  EXPECT_EQ(mxMatch(cls.prog(), L"/bX", kStd, 0), 1);
  EXPECT_EQ(mxMatch(cls.prog(), L"/bx", kStd, 1), 0);
  // The interface switched to case-sensitive: only the NAS set still folds.
  APIcaseInSensitive = 0;
  EXPECT_EQ(mxMatch(p.prog(), L"/home/a.txt", kStd, 0), 0);
  EXPECT_EQ(mxMatch(p.prog(), L"/home/a.txt", kNas, 0), 1);
  EXPECT_EQ(mxMatch(p.prog(), L"/home/a.txt", kNas, 1), 0);
}

TEST(MxMatch, ShortNamesFailOnTheMinimumLength) {
  // The seven elements each take exactly one character, so the minimum is 7. "/abqxc" has 6
  // characters and fails on length, though it agrees with the pattern as far as it goes.
  Program p = compileOk(L"/ab?[xy]cd");
  EXPECT_EQ(p.words()[0], hdr(7, 0));
  EXPECT_EQ(mxMatch(p.prog(), L"/abqxc", kStd, 1), 0);
  EXPECT_EQ(mxMatch(p.prog(), L"/abqxcd", kStd, 1), 1);
}

TEST(MxMatch, NamesOfAnyLength) {
  Program p = compileOk(L"/.../core");
  // Each level adds two characters, so 3000 levels make a name of over 6000. The near miss "/cord"
  // differs only in the last character, which makes the matcher reach the end of the name before
  // it can say no.
  for (size_t depth : {10, 700, 1400, 3000}) {  // up to far beyond 4095 characters
    std::string name;
    for (size_t i = 0; i < depth; ++i) name += "/d";
    EXPECT_EQ(mxMatch(p.prog(), (name + "/core").c_str(), kStd, 1), 1) << depth;
    EXPECT_EQ(mxMatch(p.prog(), (name + "/cord").c_str(), kStd, 1), 0) << depth;
    std::wstring wide(name.begin(), name.end());
    EXPECT_EQ(mxMatch(p.prog(), (wide + L"/core").c_str(), kStd, 1), 1) << depth;
  }
  EXPECT_EQ(mxMatch(p.prog(), static_cast<const char*>(nullptr), kStd, 1), 0);
}

TEST(MxMatch, HostilePatternsFinish) {
  // 300 directory closures against a name of 4000 characters, and 100 "*" in
  // one level against a long run: a backtracking search would not end.
  std::wstring dirs = L"/x";
  for (int i = 0; i < 300; ++i) dirs += L"/...";
  std::wstring hit = dirs + L"/z";
  std::wstring miss = dirs + L"/y";
  std::wstring name = L"/x";
  while (name.size() < 4000) name += L"/a";
  name += L"/z";
  const auto t0 = std::chrono::steady_clock::now();
  // The larger size is needed: each repeated "/..." adds four words (wildcard, literal mark,
  // length 1, slash), so 300 of them take about 4800 bytes and would not fit in the default 2046.
  Program ph = compile(hit.c_str(), 0, 1 << 16);
  Program pm = compile(miss.c_str(), 0, 1 << 16);
  ASSERT_EQ(ph.rc, 0);
  ASSERT_EQ(pm.rc, 0);
  EXPECT_EQ(mxMatch(ph.prog(), name.c_str(), kStd, 1), 1);
  EXPECT_EQ(mxMatch(pm.prog(), name.c_str(), kStd, 1), 0);

  std::wstring stars = L"/";
  for (int i = 0; i < 100; ++i) stars += L"*a";
  stars += L"*b";
  Program ps = compile(stars.c_str(), 0, 1 << 16);
  ASSERT_EQ(ps.rc, 0);
  std::wstring run = L"/" + std::wstring(3000, L'a');
  // There is no "b" to end on, so no division of the run among the stars can succeed. Adding "b"
  // makes it match, while "/b" fails again because "*" may not cross a separator.
  EXPECT_EQ(mxMatch(ps.prog(), run.c_str(), kStd, 1), 0);
  EXPECT_EQ(mxMatch(ps.prog(), (run + L"b").c_str(), kStd, 1), 1);
  EXPECT_EQ(mxMatch(ps.prog(), (run + L"/b").c_str(), kStd, 1), 0);
  // Generous: the point is that it ends at all (ASan builds included).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST(MxMatch, ClassesOfMoreThan32Members) {
  // Range a-c at member 0 and, 32 members later, the pair 0,9: the range marks
  // are a bit per member index modulo 32, so written as read the class would
  // also take 1..8.
  std::wstring cls = L"/[a-c";
  // Characters from 0x100 upwards keep these fillers clear of the letters and digits tested below.
  // "a" and "c" are members 0 and 1, so 30 fillers put "0" at index 32, which shares its mark bit
  // with member 0.
  for (wchar_t ch = 0x100; ch < 0x100 + 30; ++ch) cls += ch;  // members 2..31
  cls += L"09]";                                              // members 32 and 33
  Program p = compileOk(cls.c_str());
  struct Case {
    const wchar_t* name;
    int want;
  };
  const Case kCases[] = {{L"/a", 1}, {L"/b", 1}, {L"/c", 1}, {L"/d", 0}, {L"/\x100", 1},
                         {L"/0", 1}, {L"/9", 1}, {L"/5", 0}, {L"/1", 0}};
  for (const Case& c : kCases)
    EXPECT_EQ(mxMatch(p.prog(), c.name, kStd, 1), c.want) << static_cast<int>(c.name[1]);
  // Up to 32 members the class is written as read.
  Program small = compileOk(L"/[a-cxyz]");
  // Word 5 is the member count, after the header, the three words for "/" and the class mark.
  // "a-c" gives two members and "xyz" three, hence 5; word 6 has only the top bit set, for the
  // range starting at member 0.
  EXPECT_EQ(small.words()[5], 5u);
  EXPECT_EQ(small.words()[6], 0x80000000u);
}

TEST(MxMatch, UnknownElementAnswersNo) {
  // 0x77 is an element code the matcher does not know. The header asks for no minimum length, so
  // the answer must come from the element and not from the length check.
  const uint32_t prog[] = {hdr(0, 0), 0x77, 0x00};
  EXPECT_EQ(mxMatch(prog, L"/x", kStd, 1), 0);
  EXPECT_EQ(partialMatch(prog, L"/x", kStd, 1), 0);
  char out[64];
  EXPECT_EQ(mxDisplayPattern(prog, out, sizeof out), RC_INVALID_PARM);
}

TEST(MxMatch, DriveAndNetworkClosure) {
  // Never compiled on this platform; hand-made programs still match and show.
  const uint32_t prog[] = {hdr(0, 1), 0x10, 0x80, 2, '/', 'x', 0x00};
  EXPECT_EQ(mxMatch(prog, L"\\\\srv/share/x", kStd, 1), 1);
  EXPECT_EQ(mxMatch(prog, L"\\\\srv/x", kStd, 1), 0);
  // Set 20 has ":" as its drive separator, where kStd has none, so "c:" can be taken as a drive
  // here. Without the colon, "cx" must fail.
  const specialchars win = setOf(20);
  const uint32_t drive[] = {hdr(0, 1), 0x10, 0x80, 1, 'x', 0x00};
  EXPECT_EQ(mxMatch(drive, L"c:x", win, 1), 1);
  EXPECT_EQ(mxMatch(drive, L"cx", win, 1), 0);
  char out[64];
  ASSERT_EQ(mxDisplayPattern(prog, out, sizeof out), 0);
  EXPECT_STREQ(out, "*/x");
}

TEST(PartialMatch, NameCouldBeginAMatch) {
  CaseSwitch guard;
  APIcaseInSensitive = 1;
  Program p = compileOk(L"/home/*/x");
  struct Case {
    const char* name;
    int caseFlag;
    int want;
  };
  // The answer is yes as soon as the name is used up without a conflict, even in the middle of a
  // literal: "/ho" ends inside "/home/". Characters left over after the pattern ends still give
  // no, as in "/home/a/x/y".
  const Case kCases[] = {
      {"", 1, 1},
      {"/ho", 1, 1},
      {"/home", 1, 1},
      {"/home/", 1, 1},
      {"/home/abc/", 1, 1},
      {"/home/abc/x", 1, 1},
      {"/var", 1, 0},
      {"/home/a/y", 1, 0},
      {"/home/a/x/y", 1, 0},
      {"/HOME", 1, 0},
      {"/HOME", 0, 1},
      // A closure stops only where its follower begins: inside "*" the name is
      // not yet used up.
      {"/home/abc", 1, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(partialMatch(p.prog(), c.name, kStd, c.caseFlag), c.want) << c.name;
  // The NAS set code does not make partial matching fold.
  APIcaseInSensitive = 0;
  EXPECT_EQ(partialMatch(p.prog(), "/HOME", kNas, 0), 0);
}

// ---- Display ------------------------------------------------------------------

TEST(MxDisplayPattern, ShowsTheProgramAsText) {
  struct Case {
    const wchar_t* pat;
    unsigned char kind;
    const char* want;
  };
  // The text is rebuilt from the program, not from the source pattern. That is why the added
  // "/.../" shows, the separator in "[a/b]" is gone and a reversed range comes out ascending. The
  // four-dot wildcard shows as three dots because both kinds compile to the same 0x04 word, so
  // that text would need the standard kind to compile back.
  const Case kCases[] = {
      {L"/[a-e]", 0, "/[abcde]"},
      {L"/[e-a]x", 0, "/[abcde]x"},
      {L"a/b", 0, "/.../a/b"},
      {L"a/b", MX_KIND_NAS, "a/b"},
      {L"/home/.../*.[ch]", 0, "/home/.../*.[ch]"},
      {L"/a?b", 0, "/a?b"},
      {L"/[\\]x]", 0, "/[\\]x]"},
      {L"/x/[a/b]", 0, "/x/[ab]"},
      {L"/x/....", MX_KIND_FOURDOT, "/x/..."},
  };
  for (const Case& c : kCases) EXPECT_EQ(display(compileOk(c.pat, c.kind)), c.want) << c.want;
}

// What a class shows compiles back to the same class: the text is stable
// under display and compile, and both programs take the same characters.
TEST(MxDisplayPattern, ClassTextCompilesBackToTheSameClass) {
  struct Case {
    const wchar_t* pat;
    const char* want;
  };
  // Inside a class the escape character, "]" and "-" are shown escaped, so that none of them is
  // read as syntax the second time. "[Z-\^]" covers five characters and becomes "Z[\\\]^" between
  // the brackets. "[!-0]" is kept as a range because "/" lies between its bounds and would be
  // dropped if it were spelled out as a member.
  const Case kCases[] = {
      {L"/[\\]]", "/[\\]]"},
      {L"/[]a]", "/[\\]a]"},
      {L"/[x\\]]", "/[x\\]]"},
      {L"/[-a]", "/[\\-a]"},
      {L"/[a\\-c]", "/[a\\-c]"},
      {L"/[\\\\]", "/[\\\\]"},
      {L"/[+--]", "/[+,\\-]"},
      {L"/[Z-\\^]", "/[Z[\\\\\\]^]"},
      {L"/[^a]", "/[^a]"},
      {L"/[*?.[]", "/[*?.[]"},
      {L"/[aa]", "/[a]"},
      {L"/[a-a]", "/[a]"},
      // A range over the separator keeps its bounds: the separator cannot be a member.
      {L"/[!-0]", "/[!-0]"},
      {L"/[a/]x", "/[a]x"},
      {L"/[/]x", "/[/]x"},
      // More than 32 members: a range mark also falls on member 32.
      {L"/[a-cABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789]", "/[abcABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789]"},
      {L"/[\\]-aABCDEFGHIJKLMNOPQRSTUVWXYZ012345\\-]",
       "/[\\]^_`aABCDEFGHIJKLMNOPQRSTUVWXYZ012345\\-]"},
      {L"/[ABCDEFGHIJKLMNOPQRSTUVWXYZ012345a-e!-0]", "/[ABCDEFGHIJKLMNOPQRSTUVWXYZ012345abcde!-0]"},
  };
  for (const Case& c : kCases) {
    Program first = compileOk(c.pat);
    const std::string shown = display(first);
    EXPECT_EQ(shown, c.want);
    const std::wstring again(shown.begin(), shown.end());
    Program second = compileOk(again.c_str());
    EXPECT_EQ(display(second), shown) << c.want;
    // Patterns with an "x" after the class only match names that have it too; without this tail
    // both programs would refuse every name and the comparison would prove nothing.
    const std::wstring tail = wcsstr(c.pat, L"]x") ? L"x" : L"";
    // Starts at 1 because a zero would end the name. The span covers ASCII, the separator
    // included, and some characters beyond it that the listed classes do not hold.
    for (wchar_t ch = 1; ch < 0x180; ++ch) {
      const std::wstring name = L"/" + std::wstring(1, ch) + tail;
      ASSERT_EQ(mxMatch(second.prog(), name.c_str(), kStd, 1),
                mxMatch(first.prog(), name.c_str(), kStd, 1))
          << c.want << " character " << static_cast<int>(ch);
    }
  }
}

TEST(MxDisplayPattern, CountsFourBytesACharacter) {
  Program p = compileOk(L"/abcdefg");  // 8 characters + terminator = 36 bytes
  char out[64];
  EXPECT_EQ(mxDisplayPattern(p.prog(), out, 36), 0);
  EXPECT_STREQ(out, "/abcdefg");
  // These sizes are all below the 36 bytes needed. At size 0 the check for untouched bytes starts
  // at byte 1.
  for (int size : {0, 3, 4, 35}) {
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(mxDisplayPattern(p.prog(), out, size), 146) << size;
    for (int i = std::max(size, 1); i < 64; ++i) ASSERT_EQ(out[i], 'Z') << size;
  }
  // A huge range runs into the limit instead of being spelled out.
  Program wide = compileOk(L"/[0-\x10FFFF]");
  EXPECT_EQ(mxDisplayPattern(wide.prog(), out, sizeof out), 146);
  EXPECT_EQ(mxDisplayPattern(nullptr, out, sizeof out), RC_INVALID_PARM);
}

// ---- Against the backtracking search ----------------------------------------------
// A direct depth-first search over closure lengths with matchto and backtrack,
// as the engine's rules state it; the engine must give the same answers.

struct Reference {
  const std::vector<uint32_t>& prog;
  std::wstring name;
  specialchars sc;
  int caseFlag;
  bool partial;
  int n() const { return static_cast<int>(name.size()); }

  // Mirrors the rule tested in CaseRule and PartialMatch: set code 24 makes full matching fold
  // with the switch off, but not partial matching.
  bool sensitive() const {
    return caseFlag == 1 || (APIcaseInSensitive == 0 && (partial || sc.setCode != 24));
  }
  bool same(wchar_t a, wchar_t b, bool sens) const {
    return sens ? a == b : ToUpper(a) == ToUpper(b);
  }
  // Returns the index of the member count, passing over filler words that may stand between the
  // class mark and the count. A class with exactly 0x6f6f members would have its count skipped as
  // filler.
  size_t classStart(size_t pp) const {
    size_t j = pp + 1;
    while (prog[j] == 0x6f6f) ++j;
    return j;
  }
  bool member(size_t pp, wchar_t ch) const {
    size_t j = classStart(pp);
    uint32_t m = prog[j], marks = prog[j + 1];
    bool s = sensitive();
    wchar_t x = s ? ch : ToUpper(ch);
    for (uint32_t k = 0; k < m; ++k) {
      wchar_t lo = static_cast<wchar_t>(prog[j + 2 + k]);
      if (!s) lo = ToUpper(lo);
      // Testing the lower bound first also covers the upper one: it is the next member, so the
      // next turn of the loop compares it. The range test below therefore looks only at what lies
      // strictly between.
      if (x == lo) return true;
      if (k + 1 < m && ((marks >> (31 - k % 32)) & 1)) {
        wchar_t hi = static_cast<wchar_t>(prog[j + 3 + k]);
        // Each bound is folded by itself, so a range can shrink: "[B-a]" becomes B to A, with
        // nothing between, and then takes only those two letters.
        if (!s) hi = ToUpper(hi);
        if (lo < x && x < hi) return true;
      }
    }
    return false;
  }
  // Finds the next length, not below len, at which the closure could stop, judged by the element
  // that follows it; -1 means there is none. The result counts from start, not from the current
  // position. The search folds case whenever the flag is 0, which may offer a stop that run() then
  // rejects with the stricter rule in sensitive().
  int matchto(int len, int start, size_t follow, uint32_t kind) const {
    uint32_t f = prog[follow] & 0xFF;
    int from = start + len;
    wchar_t sep = sc.dirSep;
    if (kind == 0x08) {
      if (f == 0x00) {
        // A "*" at the end of the pattern must take the whole rest of the name, so one separator
        // in it rules this out.
        for (int q = from; q < n(); ++q)
          if (name[q] == sep) return -1;
        return n() - start;
      }
      if (f == 0x80) {
        wchar_t c = static_cast<wchar_t>(prog[follow + 2]);
        for (int q = from; q < n(); ++q) {
          if (same(name[q], c, caseFlag != 0)) return q - start;
          if (name[q] == sep) return -1;
        }
        return -1;
      }
      if (f == 0x40) {
        for (int q = from; q < n(); ++q) {
          if (member(follow, name[q])) return q - start;
          if (name[q] == sep) return -1;
        }
        return -1;
      }
      // Before "?" or another closure there is no character to search for, so the asked length is
      // returned as it is and the following element decides.
      return len;
    }
    // Closures other than "*" may run across separators, but they can stop only before a literal,
    // at a character equal to its first one.
    if (f != 0x80) return -1;
    wchar_t c = static_cast<wchar_t>(prog[follow + 2]);
    for (int q = from; q < n(); ++q)
      if (same(name[q], c, caseFlag != 0)) return q - start;
    return -1;
  }
  size_t skip(size_t pp) const {
    switch (prog[pp] & 0xFF) {
      case 0x80: return pp + 2 + prog[pp + 1];
      case 0x40: {
        size_t j = classStart(pp);
        return j + 2 + prog[j];
      }
      default: return pp + 1;
    }
  }
  int run() const {
    struct Clo {
      int len, start;
      size_t after;
      uint32_t kind;
    };
    std::vector<Clo> st;
    // Partial matching skips the minimum length, since a name that only begins a match may be
    // shorter than it.
    if (!partial && n() < static_cast<int16_t>(prog[0] & 0xFFFF)) return 0;
    size_t pp = 1;
    int np = 0;
    // Gives the newest closure at least one more character and resumes at the element after it. A
    // "*" whose next character is a separator, or any closure at the end of the name, cannot grow
    // and is dropped, so that the one before it gets its turn.
    auto backtrack = [&]() {
      while (!st.empty()) {
        Clo& c = st.back();
        int at = c.start + c.len;
        if (at < n() && !(c.kind == 0x08 && name[at] == sc.dirSep)) {
          int a = matchto(c.len + 1, c.start, c.after, c.kind);
          if (a > 0) {
            c.len = a;
            pp = c.after;
            np = c.start + a;
            return true;
          }
        }
        st.pop_back();
      }
      return false;
    };
    for (;;) {
      // Checked before every element, so a partial match succeeds as soon as the name runs out,
      // even if required elements remain.
      if (partial && np == n()) return 1;
      uint32_t code = prog[pp] & 0xFF;
      bool ok = true;
      if (code == 0x00) {
        if (np == n()) return 1;
        ok = false;
      } else if (code == 0x80) {
        int len = static_cast<int>(prog[pp + 1]);
        // Compares only as much of the literal as the name still has: "/ho" against "/home/" is
        // cut to three characters.
        if (partial) len = std::min(len, n() - np);
        ok = np + len <= n();
        for (int k = 0; ok && k < len; ++k)
          ok = same(name[np + k], static_cast<wchar_t>(prog[pp + 2 + k]), sensitive());
        if (ok) np += len;
      } else if (code == 0x20) {
        ok = np < n() && name[np] != sc.dirSep;
        if (ok) ++np;
      } else if (code == 0x40) {
        ok = np < n() && member(pp, name[np]);
        if (ok) ++np;
      } else {
        // Steps back onto the separator just matched, so the wildcard can stand for nothing. For
        // "/home/.../core" and "/home/a/core" the position is 6 and start is 5: length 0 stops at
        // the slash at 5, where "/core" fails, then backtracking stops at the slash at 7 with
        // length 2, and the literal ends at 12, the end of the name.
        int start = (code == 0x04 && np > 0) ? np - 1 : np;
        int a = matchto(0, start, pp + 1, code);
        ok = a >= 0;
        if (ok) {
          st.push_back({a, start, pp + 1, code});
          np = start + a;
        }
      }
      if (ok) {
        // Only after success does the element get stepped over. After a backtrack, pp and np have
        // already been set to the closure's follower.
        pp = skip(pp);
      } else if (!backtrack()) {
        return 0;
      }
    }
  }
};

TEST(MxMatch, SameAnswersAsTheBacktrackingSearch) {
  CaseSwitch guard;
  // A few letters in both cases, with "/" and "*" listed twice to come up more often, let short
  // random names hit often. Many token strings are not valid patterns, such as one ending in
  // "/...", and are skipped below.
  const wchar_t* const kTokens[] = {L"a", L"b",    L"A",    L"/",     L"/",     L"*", L"*",
                                    L"?", L"/...", L"[ab]", L"[a-b]", L"[B-a]", L".", L"ab"};
  const wchar_t kNameChars[] = L"aabbA//.";
  // A fixed seed makes a failure repeatable; adding or moving a call to rng() changes all cases
  // after it.
  std::mt19937 rng(12345);
  int compiled = 0, matched = 0;
  for (int round = 0; round < 20000; ++round) {
    std::wstring pat;
    const int tokens = 1 + static_cast<int>(rng() % 7);
    for (int t = 0; t < tokens; ++t) pat += kTokens[rng() % (sizeof kTokens / sizeof kTokens[0])];
    const bool nas = rng() % 3 == 0;
    Program p = compile(pat.c_str(), nas ? MX_KIND_NAS : 0, 512);
    if (p.rc != 0) continue;
    ++compiled;
    const std::vector<uint32_t> words = p.words();
    const specialchars& set = nas ? kNas : kStd;
    APIcaseInSensitive = static_cast<int>(rng() % 2);
    for (int k = 0; k < 8; ++k) {
      std::wstring name;
      const int len = static_cast<int>(rng() % 11);
      for (int i = 0; i < len; ++i)
        name += kNameChars[rng() % (sizeof kNameChars / sizeof(wchar_t) - 1)];
      const int caseFlag = static_cast<int>(rng() % 2);
      Reference full{words, name, set, caseFlag, false};
      Reference part{words, name, set, caseFlag, true};
      const int want = full.run();
      matched += want;
      ASSERT_EQ(mxMatch(p.prog(), name.c_str(), set, caseFlag), want)
          << narrowOf(pat) << " vs " << narrowOf(name) << " case " << caseFlag << " nas " << nas
          << " api " << APIcaseInSensitive;
      ASSERT_EQ(partialMatch(p.prog(), name.c_str(), set, caseFlag), part.run())
          << "partial " << narrowOf(pat) << " vs " << narrowOf(name) << " case " << caseFlag;
    }
  }
  // Guards the test itself: if most patterns were refused or nearly every name missed, the two
  // matchers would agree without much being tested.
  EXPECT_GT(compiled, 10000);
  EXPECT_GT(matched, 1000);  // the table exercises matches, not only misses
}

}  // namespace

// A class whose word count would equal the filler word cannot be read back
// as a count, so it is refused; one member fewer compiles.
TEST(MxCompile, ClassWithTheFillerCountIsRefused) {
  // One megabyte leaves room for both classes, so the refusal can only come from the member count
  // and not from the buffer size.
  std::vector<char> buf(1 << 20);
  int len = 0;
  for (size_t members : {size_t(MX_CLASS_FILLER) - 1, size_t(MX_CLASS_FILLER)}) {
    std::wstring pat = L"/[" + std::wstring(members, L'a') + L"]";
    int rc = mxCompile(pat.c_str(), buf.data(), int(buf.size()), &len, kStd, 0);
    EXPECT_EQ(rc, members == MX_CLASS_FILLER ? RC_PATTERN_TOO_LONG : RC_OK) << members;
  }
}
