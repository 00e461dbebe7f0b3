/*
 * Pins down the byte layout and the 64-bit arithmetic of the byte-order helpers with literal
 * values worked out by hand. The tests share no state; each compares a helper's result with a
 * constant, and buffers or remainders are preset to odd values so that a stray or skipped write
 * becomes visible.
 */
#include "common/unx/byteorder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ByteOrder, FieldsAreWrittenMostSignificantFirst) {
  unsigned char b[9];
  // The 0xEE filler shows overruns: after SetTwo at offset 1, b[3] must still hold it, and b[0]
  // must survive all three setters.
  memset(b, 0xEE, sizeof b);
  SetTwo(b + 1, 0x0102);  // unaligned on purpose
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(b[3], 0xEE);

  SetFour(b + 1, 0x01020304u);
  const unsigned char four[] = {1, 2, 3, 4};
  EXPECT_EQ(memcmp(b + 1, four, 4), 0);
  EXPECT_EQ(GetFour(b + 1), 0x01020304u);

  SetEight(b + 1, 0x0102030405060708ull);
  const unsigned char eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(memcmp(b + 1, eight, 8), 0);
  EXPECT_EQ(b[0], 0xEE);
  EXPECT_EQ(GetEight(b + 1), 0x0102030405060708ull);

  const unsigned char two[] = {255, 1};
  // The first byte is the high one: 255 * 256 + 1 = 65281.
  EXPECT_EQ(GetTwo(two), 65281);
  const unsigned char high[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
  EXPECT_EQ(GetEight(high), 0xFFFEFDFCFBFAF9F8ull);
  EXPECT_EQ(GetFour(high), 0xFFFEFDFCu);
}

TEST(ByteOrder, ArithmeticWrapsModulo64Bits) {
  const unsigned long long max = ~0ull;
  EXPECT_EQ(Incr64(max, 2), 1ull);
  EXPECT_EQ(Incr64(0xFFFFFFFFull, 1), 0x100000000ull);  // carry into the high half
  EXPECT_EQ(Decr64(0x100000000ull, 1), 0xFFFFFFFFull);  // borrow from the high half
  EXPECT_EQ(Decr64(0, 1), max);
  // max + max is 2^65 - 2, which leaves 2^64 - 2, or max - 1, modulo 2^64.
  EXPECT_EQ(Add64(max, max), max - 1);
  EXPECT_EQ(Sub64(1, 2), max);
  unsigned short ovf = 7;
  // 2^32 * (2^32 + 1) = 2^64 + 2^32, and dropping the 2^64 leaves 2^32.
  EXPECT_EQ(Mul64(0x100000000ull, 0x100000001ull, &ovf), 0x100000000ull);
  EXPECT_EQ(ovf, 7);  // accepted, left unwritten
  EXPECT_EQ(pkSet64(1, 2), 0x100000002ull);
  EXPECT_EQ(pkGet64Hi(0x123456789ABCDEF0ull), 0x12345678u);
  EXPECT_EQ(pkGet64Lo(0x123456789ABCDEF0ull), 0x9ABCDEF0u);
  EXPECT_EQ(pkMake64(0xFFFFFFFFu), 0xFFFFFFFFull);
  EXPECT_LT(pkSet64(1, 0), pkSet64(1, 1));
  EXPECT_GT(pkSet64(2, 0), pkSet64(1, 0xFFFFFFFFu));
}

TEST(ByteOrder, DivisionAndPercent) {
  unsigned long long rem = 99;
  EXPECT_EQ(Div64(17, 5, &rem), 3ull);
  EXPECT_EQ(rem, 2ull);
  // Preset again so that the 0 expected below proves the remainder is written even when the
  // divisor is 0.
  rem = 99;
  EXPECT_EQ(Div64(17, 0, &rem), 0ull);
  EXPECT_EQ(rem, 0ull);
  rem = 99;
  EXPECT_EQ(Div64(0, 5, &rem), 0ull);
  EXPECT_EQ(rem, 0ull);
  EXPECT_EQ(Div64byU64(1ull << 63, 1), 9223372036854775808.0);
  EXPECT_EQ(Div64byU64(0, 3), 0.0);
  EXPECT_EQ(Div64byU64(3, 0), 0.0);
  EXPECT_EQ(Div64byU32(3, 2), 1.5);

  EXPECT_EQ(Percent64(5, 0), 100u);
  EXPECT_EQ(Percent64(0, 7), 0u);
  EXPECT_EQ(Percent64(1, 3), 33u);
  // Large byte counts: part x 100 does not fit 64 bits.
  EXPECT_EQ(Percent64(1ull << 62, 1ull << 63), 50u);
  // The product with 100 would wrap here too, yet equal operands must still give exactly 100.
  EXPECT_EQ(Percent64(~0ull, ~0ull), 100u);
}

TEST(ByteOrder, TextConversion) {
  // The longest text is octal: 64 bits need 22 digits (one for the top bit, 21 for three bits
  // each), plus the terminating null.
  char buf[23];
  EXPECT_STREQ(I64toCh(255, buf, 16), "FF");
  EXPECT_STREQ(I64toCh(255, buf, 10), "255");
  EXPECT_STREQ(I64toCh(8, buf, 8), "10");
  EXPECT_STREQ(I64toCh(~0ull, buf, 8), "1777777777777777777777");
  strcpy(buf, "keep");
  EXPECT_EQ(I64toCh(255, buf, 2), nullptr);
  EXPECT_STREQ(buf, "keep");

  EXPECT_EQ(ChtoI64("FF", 16), 255ull);
  EXPECT_EQ(ChtoI64("18446744073709551615", 10), ~0ull);
  EXPECT_EQ(ChtoI64("17", 8), 15ull);
  EXPECT_EQ(ChtoI64("12", 2), 0ull);
  // Text without digits, a null pointer and base 2 all yield 0, so the result alone does not tell
  // a failure from a parsed zero.
  EXPECT_EQ(ChtoI64("xyz", 10), 0ull);
  EXPECT_EQ(ChtoI64(nullptr, 10), 0ull);
}

TEST(ByteOrder, Uint160) {
  dsUint160_t v = Set160(1, 2, 3, 4, 5);
  EXPECT_EQ(v.top, 1u);
  EXPECT_EQ(v.bottom, 5u);
  dsUint160_t m = Make160(9);
  EXPECT_EQ(m.top, 0u);
  EXPECT_EQ(m.hi, 0u);
  EXPECT_EQ(m.mid, 0u);
  EXPECT_EQ(m.lo, 0u);
  EXPECT_EQ(m.bottom, 9u);
}

}  // namespace
