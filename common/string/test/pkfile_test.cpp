/*
 * Drives the pk wrappers for formatting, stream files and file copies, in narrow and wide form,
 * with real files in a temporary directory. The formatting calls return the number of characters
 * stored, so a cut result shows as size minus one, and unusable arguments give -1. The last tests
 * cover scanstr, which takes a wide format and a bit mask and returns a rewritten format that the
 * caller releases with dsFree.
 */
#include "common/string/pkfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;

// Callers hand their va_list on as it decays, or its address.
int narrowV(bool byAddress, unsigned size, char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // On some platforms va_list is an array and decays to a pointer when passed, so both forms have
  // to work. Just one branch runs, since a list that has been walked needs a new va_start.
  int n = byAddress ? pkVsprintf(size, buf, fmt, &ap) : pkVsprintf(size, buf, fmt, ap);
  va_end(ap);
  return n;
}

int wideV(bool byAddress, unsigned size, wchar_t* buf, const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = byAddress ? pkVsprintf(size, buf, fmt, &ap) : pkVsprintf(size, buf, fmt, ap);
  va_end(ap);
  return n;
}

// Turns each char into one wchar_t, which holds for the ASCII names and texts used here.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(PkSprintf, NarrowIsBoundedAndTerminated) {
  char buf[8];
  EXPECT_EQ(pkSprintf(sizeof buf, buf, "%s-%d", "ab", 7), 4);
  EXPECT_STREQ(buf, "ab-7");
  // Seven characters and the terminator fill the 8 bytes. The result is what was stored, not the
  // 11 that snprintf would report.
  EXPECT_EQ(pkSprintf(sizeof buf, buf, "%s", "hello world"), 7);
  EXPECT_STREQ(buf, "hello w");
  EXPECT_EQ(pkSprintf(0, buf, "%s", "x"), -1);
  EXPECT_EQ(pkSprintf(sizeof buf, nullptr, "%s", "x"), -1);

  std::string big(10000, 'q');
  // The filler is not zero, so a missing terminator would spoil the comparison through c_str.
  std::string out(10001, '#');
  EXPECT_EQ(pkSprintf(10001, out.data(), "%s", big.c_str()), 10000);
  EXPECT_EQ(std::string(out.c_str()), big);
  std::string cut(100, '#');
  EXPECT_EQ(pkSprintf(100, cut.data(), "%s", big.c_str()), 99);
  EXPECT_EQ(std::string(cut.c_str()), std::string(99, 'q'));
}

TEST(PkSprintf, WideIsBoundedAndTerminated) {
  wchar_t buf[8];
  // The size is in wide characters, not bytes.
  EXPECT_EQ(pkSprintf(8, buf, L"%ls=%d", L"ab", 42), 5);
  EXPECT_STREQ(buf, L"ab=42");
  EXPECT_EQ(pkSprintf(5, buf, L"%ls", L"abcdefgh"), 4);
  EXPECT_STREQ(buf, L"abcd");
  EXPECT_EQ(pkSprintf(0, buf, L"%ls", L"x"), -1);

  std::wstring big(6000, L'w');
  std::wstring out(3000, L'#');
  // The standard vswprintf answers an overflow with a negative value and no length, so a cut wide
  // text cannot take its count from there.
  EXPECT_EQ(pkSprintf(3000, out.data(), L"%ls", big.c_str()), 2999);
  EXPECT_EQ(std::wstring(out.c_str()), std::wstring(2999, L'w'));
}

TEST(PkVsprintf, TakesTheListEitherWay) {
  for (bool byAddress : {false, true}) {
    char buf[16];
    EXPECT_EQ(narrowV(byAddress, sizeof buf, buf, "%d/%s/%c", 12, "xy", 'z'), 7);
    EXPECT_STREQ(buf, "12/xy/z");
    EXPECT_EQ(narrowV(byAddress, 4, buf, "%d", 123456), 3);
    EXPECT_STREQ(buf, "123");
    wchar_t wbuf[16];
    // In a wide format %ls takes wide text and %s narrow text. The count is 1 + 1 + 4 + 1 + 6 =
    // 13.
    EXPECT_EQ(wideV(byAddress, 16, wbuf, L"%d:%ls:%s", 5, L"wide", "narrow"), 13);
    EXPECT_STREQ(wbuf, L"5:wide:narrow");
    EXPECT_EQ(wideV(byAddress, 4, wbuf, L"%ls", L"abcdef"), 3);
    EXPECT_STREQ(wbuf, L"abc");
  }
  char buf[4] = "zz";
  // A null list is refused, yet the buffer is emptied, so the old "zz" cannot be taken for a
  // result.
  EXPECT_EQ(pkVsprintf(sizeof buf, buf, "x", nullptr), -1);
  EXPECT_STREQ(buf, "");
}

TEST(PkFile, StreamsOpenRenameRemove) {
  TempDir dir;
  std::string path = dir.file("a.txt");
  FILE* f = pkFopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(pkFputs("first\n", f), 0);
  EXPECT_EQ(pkFprintf(0, f, "%s %d\n", "second", 2), 9);
  fclose(f);
  EXPECT_EQ(readFile(path), "first\nsecond 2\n");

  std::wstring wpath = widen(path);
  f = pkFopen(wpath.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[16];
  EXPECT_STREQ(pkFgets(line, sizeof line, f), "first\n");
  fclose(f);

  std::wstring wto = widen(dir.file("b.txt"));
  EXPECT_EQ(pkRename(wpath.c_str(), wto.c_str()), 0);
  EXPECT_EQ(readFile(dir.file("b.txt")), "first\nsecond 2\n");
  EXPECT_EQ(pkRename(dir.file("b.txt").c_str(), path.c_str()), 0);
  EXPECT_EQ(pkRemove(wpath.data()), 0);
  // The second removal must fail: this proves that the wide name hit the same file, and that errno
  // comes through.
  EXPECT_EQ(pkRemove(path.data()), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(pkFputs(static_cast<const char*>(nullptr), stdout), EOF);
  EXPECT_EQ(pkFgets(line, sizeof line, nullptr), nullptr);
  EXPECT_EQ(pkFopen(static_cast<const char*>(nullptr), "r"), nullptr);
}

TEST(PkFile, WidePathsThatDoNotConvertAreRefused) {
  TempDir dir;
  std::wstring tooLong = widen(dir.path() + "/") + std::wstring(PK_WPATH_BUF, L'x');
  // Cleared first, so that ENAMETOOLONG can only stem from this call.
  errno = 0;
  EXPECT_EQ(pkFopen(tooLong.c_str(), "w"), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(pkRemove(tooLong.data()), -1);
  std::wstring renameLong = widen(dir.path() + "/") + std::wstring(PK_WRENAME_BUF, L'y');
  std::wstring shortName = widen(dir.file("s"));
  // The source does not exist either, so ENAMETOOLONG instead of ENOENT shows that the names are
  // converted before the rename is tried.
  EXPECT_EQ(pkRename(shortName.c_str(), renameLong.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(pkFopen(static_cast<const wchar_t*>(nullptr), "r"), nullptr);
}

TEST(PkCopyFile, CopiesLineByLineAndYields) {
  TempDir dir;
  std::string longLine(600, 'L');  // read in two pieces
  std::string text = "one\ntwo\n" + longLine + "\nlast without newline";
  std::string src = dir.write("src.txt", text);
  long before = testhooks::switchProcessCount();
  EXPECT_EQ(pkCopyFile(src.data(), dir.file("dst.txt").data()), 1);
  EXPECT_EQ(readFile(dir.file("dst.txt")), text);
  // One yield for each piece read: "one", "two", the long line in two pieces and the last line
  // make 5.
  EXPECT_EQ(testhooks::switchProcessCount() - before, 5);

  // The wide form, over an existing target.
  std::wstring wdst = widen(dir.file("dst.txt"));
  // The old text is longer than the new, so anything left over from it would show.
  dir.write("dst.txt", "old content that is longer than nothing");
  std::string small = dir.write("small.txt", "x\n");
  std::wstring wsmall = widen(small);
  EXPECT_EQ(pkCopyFile(wsmall.data(), wdst.data()), 1);
  EXPECT_EQ(readFile(dir.file("dst.txt")), "x\n");
}

TEST(PkCopyFile, FilesThatCannotBeOpened) {
  TempDir dir;
  std::string src = dir.write("src.txt", "data\n");
  EXPECT_EQ(pkCopyFile(dir.file("missing").data(), dir.file("dst").data()), 0);
  EXPECT_EQ(readFile(dir.file("dst")), "");  // no target made
  EXPECT_EQ(pkCopyFile(src.data(), dir.file("no/such/dir/dst").data()), 0);
  EXPECT_EQ(pkCopyFile(nullptr, src.data()), 0);
  // The null source is noticed before the target is opened for writing, which would have emptied
  // it.
  EXPECT_EQ(readFile(src), "data\n");
}

TEST(PkCopyFile, WriteFailureIsNotSuccess) {
  // /dev/full accepts the open and fails every write.
  FILE* probe = fopen("/dev/full", "w");
  if (!probe) GTEST_SKIP() << "no /dev/full";
  fclose(probe);
  TempDir dir;
  std::string src = dir.write("src.txt", "data\n");
  char full[] = "/dev/full";
  // Stream output is buffered, so five bytes may not fail until the flush or the close. A copy
  // that ignored those results would report success here.
  EXPECT_EQ(pkCopyFile(src.data(), full), 0);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(PkLocateFile, NotAvailable) {
  EXPECT_EQ(pkLocateFile(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(Scanstr, PrefixesSelectedStringConversions) {
  struct Case {
    // Bit n belongs to conversion n, counted from 0 whatever its type, and puts an l before s or
    // c. Mask 0x5 changes conversions 0 and 2, so the %c at 3 stays; 0xF marks all four, but %d
    // has nothing to change.
    unsigned mask;
    const wchar_t* in;
    const wchar_t* want;
  };
  const Case kCases[] = {
      {0x5, L"%s %d %-10s %c", L"%ls %d %-10ls %c"},
      {0xF, L"%s %d %-10s %c", L"%ls %d %-10ls %lc"},
      {0x0, L"%s %c", L"%s %c"},
      {0x2, L"100%% %s", L"100%% %ls"},  // "%%" takes the first mask bit
      {0x1, L"%5.2f %s", L"%5.2f %s"},   // bit 0 selected a conversion that is not s or c
      {0x1, L"plain text", L"plain text"},
      {0x1, L"tail %5", L"tail %5"},  // no conversion behind the last '%'
      {0x1, L"", L""},
  };
  for (const Case& c : kCases) {
    std::wstring in(c.in);
    wchar_t* out = scanstr(c.mask, in.data());
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.want);
    dsFree(out);
  }
  EXPECT_EQ(scanstr(1, nullptr), nullptr);
}

TEST(Scanstr, ManyConversionsFit) {
  std::wstring in, want;
  for (int i = 0; i < 40; ++i) {
    in += L"%s";
    want += i < 32 ? L"%ls" : L"%s";  // 32 mask bits
  }
  // The first 32 conversions each grow by one character, so the result needs 32 more than the
  // input. Numbers 33 to 40 have no bit and stay as they are.
  wchar_t* out = scanstr(~0u, in.data());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::wstring(out), want);
  dsFree(out);
}

}  // namespace
