/*
 * Checks the in-place conversions between wide text and packed two-byte big-endian units, both
 * ways and at the length limit, and the byte swap within wide characters. The helper wire() packs
 * units into a wide buffer as input for Cvt2PsUcs. The narrowing test inspects the packed bytes
 * and then widens them again, so the round trip must restore the text. The values used need a
 * four-byte wchar_t.
 */
#include "common/string/cvtucs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Big-endian units laid into a wide buffer with room for the widened text.
std::vector<wchar_t> wire(const std::vector<unsigned short>& units, size_t room) {
  // The filler makes leftovers visible: a widened character or terminator that is not written in
  // full would keep 0x5A bytes.
  std::vector<wchar_t> buf(room, static_cast<wchar_t>(0x5A5A5A5A));
  unsigned char* b = reinterpret_cast<unsigned char*>(buf.data());
  for (size_t i = 0; i < units.size(); ++i) {
    b[2 * i] = static_cast<unsigned char>(units[i] >> 8);
    b[2 * i + 1] = static_cast<unsigned char>(units[i]);
  }
  // The packed text ends with a two-byte zero unit, not with a whole wide zero.
  b[2 * units.size()] = 0;
  b[2 * units.size() + 1] = 0;
  return buf;
}

TEST(Cvt2PsUcs, WidensInPlace) {
  struct Case {
    std::vector<unsigned short> units;
    std::wstring want;
  };
  // 0x0100 has a zero low byte and 'A' a zero high byte; neither may be taken for the end of the
  // text.
  const Case kCases[] = {
      {{}, L""},
      {{'A'}, L"A"},
      {{'a', 'b', 'c'}, L"abc"},
      {{0x00E9, 0x20AC, 0xFFFD, 0x0100}, L"\u00e9\u20ac\ufffd\u0100"},
  };
  for (const Case& c : kCases) {
    std::vector<wchar_t> buf = wire(c.units, c.units.size() + 2);
    Cvt2PsUcs(buf.data());
    EXPECT_EQ(std::wstring(buf.data()), c.want);
    EXPECT_EQ(buf[c.units.size()], L'\0');
  }
}

TEST(Cvt2PsUcs, LongTextIsCutAtTheLimit) {
  std::vector<unsigned short> units(9000, 'q');
  std::vector<wchar_t> buf = wire(units, units.size() + 1);
  Cvt2PsUcs(buf.data());
  EXPECT_EQ(wcslen(buf.data()), static_cast<size_t>(CVT_UCS_MAX_CHARS));
  EXPECT_EQ(buf[0], L'q');
  EXPECT_EQ(buf[CVT_UCS_MAX_CHARS - 1], L'q');
}

TEST(Cvt2PsUcs, NullIsIgnored) { Cvt2PsUcs(nullptr); }

TEST(Cvt2NfUcs, NarrowsInPlaceToBigEndianUnitsAndBack) {
  const std::wstring kTexts[] = {L"", L"A", L"abc", L"\u00e9\u20ac\ufffd\u0100"};
  for (const std::wstring& t : kTexts) {
    std::vector<wchar_t> buf(t.begin(), t.end());
    buf.push_back(L'\0');
    // Copied before the next call overwrites buf; the form with a work buffer must later give the
    // same bytes.
    std::vector<wchar_t> viaWork = buf;
    Cvt2NfUcs(buf.data());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(buf.data());
    // Runs one past the text so that the terminating unit is checked as well.
    for (size_t i = 0; i <= t.size(); ++i) {
      unsigned want = i < t.size() ? static_cast<unsigned>(t[i]) : 0;
      EXPECT_EQ(b[2 * i], want >> 8) << i;
      EXPECT_EQ(b[2 * i + 1], want & 0xFF) << i;
    }
    std::vector<unsigned char> work(2 * (t.size() + 1));
    Cvt2NfUcs(viaWork.data(), work.data());
    EXPECT_EQ(std::memcmp(viaWork.data(), buf.data(), 2 * (t.size() + 1)), 0);
    Cvt2PsUcs(buf.data());
    EXPECT_EQ(std::wstring(buf.data()), t);
  }
}

TEST(Cvt2NfUcs, OneArgumentFormCutsAtTheLimit) {
  std::vector<wchar_t> buf(9001, L'q');
  buf[9000] = L'\0';
  Cvt2NfUcs(buf.data());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(buf.data());
  // The low byte of the last unit kept; the unit after it must be the terminator.
  EXPECT_EQ(b[2 * (CVT_UCS_MAX_CHARS - 1) + 1], 'q');
  EXPECT_EQ(b[2 * CVT_UCS_MAX_CHARS], 0);
  EXPECT_EQ(b[2 * CVT_UCS_MAX_CHARS + 1], 0);
}

TEST(Cvt2LocalUcs, SwapsTheLowBytesUpToTheTerminator) {
  wchar_t text[] = {static_cast<wchar_t>(0x1234), static_cast<wchar_t>(0x00410042), 0,
                    static_cast<wchar_t>(0x5566)};
  Cvt2LocalUcs(text);
  // Only the low two bytes change places: 0x00410042 becomes 0x00414200, its upper half untouched.
  // The value behind the terminator stays as it was.
  EXPECT_EQ(static_cast<unsigned>(text[0]), 0x3412u);
  EXPECT_EQ(static_cast<unsigned>(text[1]), 0x00414200u);
  EXPECT_EQ(static_cast<unsigned>(text[3]), 0x5566u);
}

}  // namespace
