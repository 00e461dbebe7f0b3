/*
 * Checks the Base64 functions at two levels: the base functions with exact capacities, then the
 * conversions that size most of their own buffers. The base tests run tables of cases through a
 * Buffer, whose canary bytes show where a call wrote. One int carries the capacity in and the
 * length out, so it is set afresh before each such call.
 */
#include "shared/xml/xmlutil/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Neither in the Base64 alphabet nor among the bytes the decode cases expect, so a stray write
// shows.
constexpr char kCanary = 0x7F;

// A buffer of the capacity with canaries behind it, to see that a call never
// writes beyond what it was given.
struct Buffer {
  explicit Buffer(int capacity) : bytes(static_cast<size_t>(capacity) + 8, kCanary), cap(capacity) {}
  char* data() { return bytes.data(); }
  bool behindUntouched() const {
    for (size_t i = static_cast<size_t>(cap); i < bytes.size(); ++i)
      if (bytes[i] != kCanary) return false;
    return true;
  }
  std::vector<char> bytes;
  int cap;
};

// Each started group of 3 bytes gives 4 characters, and the capacity must exceed the text by 5: 4
// bytes give 8 characters, so 13 passes and 12 fails. Empty input is exempt and succeeds even with
// capacity 0.
TEST(Base64Encode, CapacityRuleAndPads) {
  struct Case {
    std::string in;
    int capacity;
    int rc;
    const char* text;  // on success
  } kCases[] = {
      {std::string("\x01", 1), 8, -1, nullptr},  // needs the text's length plus 5
      {std::string("\x01", 1), 9, 0, "AQ=="},
      {std::string("\x01\x02", 2), 9, 0, "AQI="},
      {std::string("\x01\x02\x03", 3), 9, 0, "AQID"},
      {std::string("\x01\x02\x03\x04", 4), 12, -1, nullptr},
      {std::string("\x01\x02\x03\x04", 4), 13, 0, "AQIDBA=="},
      {std::string("\x01\x02\x03", 3), 2, -1, nullptr},  // shorter than the input
      {std::string("\x01", 1), 4, -1, nullptr},          // not even one group and its zero
      {"", 0, 0, ""},
      {"", 1, 0, ""},
  };
  for (const Case& c : kCases) {
    Buffer out(c.capacity);
    int length = c.capacity;
    EXPECT_EQ(Base64Encode(c.in.data(), static_cast<int>(c.in.size()), out.data(), length), c.rc)
        << c.in.size() << " bytes, capacity " << c.capacity;
    EXPECT_TRUE(out.behindUntouched()) << c.in.size() << " bytes, capacity " << c.capacity;
    if (c.text != nullptr) {
      EXPECT_EQ(length, static_cast<int>(strlen(c.text)));
      // With capacity 0 there is no room for a terminating zero, and a C string comparison would
      // run into the canaries.
      if (c.capacity > 0) {
        EXPECT_STREQ(out.data(), c.text);
      }
    }
  }
}

TEST(Base64Decode, GroupsPadsAndCharactersOutsideTheTable) {
  struct Case {
    std::string text;
    int capacity;
    int rc;
    std::string bytes;  // on success
  } kCases[] = {
      {"AQ==", 4, 0, std::string("\x01", 1)},
      {"AQI=", 4, 0, std::string("\x01\x02", 2)},
      {"AQID", 4, 0, std::string("\x01\x02\x03", 3)},
      {"AAAA", 4, 0, std::string(3, '\0')},  // zero bytes count
      {"AA==", 4, 0, std::string(1, '\0')},
      {"AQ", 2, 0, std::string("\x01", 1)},  // cut short by the end
      {"AQI", 3, 0, std::string("\x01\x02", 2)},
      {"AQIDB", 5, 0, std::string("\x01\x02\x03", 3)},  // a single character left gives nothing
      {"", 0, 0, ""},
      {"AQID", 3, -1, ""},  // longer than the capacity
      {"AQ*=", 4, -1, ""},
      {"AQ I", 4, -1, ""},
      {"AQ\n=", 4, -1, ""},
      {"AQ\xC3\xA4", 4, -1, ""},
      {std::string("AQ\0=", 4), 4, -1, ""},
  };
  for (const Case& c : kCases) {
    Buffer out(c.capacity);
    int count = c.capacity;
    EXPECT_EQ(Base64Decode(c.text.data(), static_cast<int>(c.text.size()), out.data(), count),
              c.rc)
        << c.text;
    EXPECT_TRUE(out.behindUntouched()) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(out.data(), static_cast<size_t>(count)), c.bytes) << c.text;
    } else {
      // A failure leaves the count and the whole buffer alone, even where valid characters precede
      // the bad one, as in "AQ*=".
      EXPECT_EQ(count, c.capacity) << c.text;
      for (int i = 0; i < c.capacity; ++i) EXPECT_EQ(out.bytes[i], kCanary) << c.text << " at " << i;
    }
  }
}

TEST(Base64Convert, KnownTextsBothWays) {
  struct Case {
    const char* text;
    const char* base64;
  } kCases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                {"foo", "Zm9v"},   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                {"foobar", "Zm9vYmFy"}};
  for (const Case& c : kCases) {
    std::string s = c.text;
    EXPECT_TRUE(ConvertStringToBase64(s));
    EXPECT_EQ(s, c.base64);
    EXPECT_TRUE(ConvertBase64ToString(s));
    EXPECT_EQ(s, c.text);
  }
}

TEST(Base64Convert, BytesWithZerosAnywhereRoundTrip) {
  for (int n = 0; n <= 10; ++n) {
    for (int zeroAt = 0; zeroAt < n; ++zeroAt) {
      std::string bytes;
      // Bytes from 0xF0 up are negative where char is signed, so an encoder that did not treat
      // them as unsigned would pick wrong digits.
      for (int i = 0; i < n; ++i) bytes += static_cast<char>(i == zeroAt ? 0 : 0xF0 + i);
      std::string text;
      ASSERT_TRUE(ConvertBinaryToBase64(bytes.data(), n, text));
      // The capacity is held against the text's length, not the decoded size: 10 bytes make 16
      // characters, which just fit.
      std::vector<char> back(16, 'x');
      int count = static_cast<int>(back.size());
      ASSERT_TRUE(ConvertBase64ToBinary(text, back.data(), count)) << text;
      EXPECT_EQ(std::string(back.data(), static_cast<size_t>(count)), bytes) << text;
    }
  }
}

TEST(Base64Convert, DecodedTextEndsAtItsFirstZero) {
  std::string text;
  ASSERT_TRUE(ConvertBinaryToBase64("ab\0cd", 5, text));
  EXPECT_TRUE(ConvertBase64ToString(text));
  EXPECT_EQ(text, "ab");
}

TEST(Base64Convert, LongInputIsOneLine) {
  std::string s(100000, 'q');
  ASSERT_TRUE(ConvertStringToBase64(s));
  // "qqq" is "cXFx" and the last "q" alone "cQ==": one line, no break anywhere.
  std::string expected;
  // 33333 whole groups cover 99999 bytes and leave one over.
  for (int i = 0; i < 100000 / 3; ++i) expected += "cXFx";
  EXPECT_EQ(s, expected + "cQ==");
}

TEST(Base64Convert, FailuresLeaveTheOutputAsItWas) {
  std::string bad = "Zm9v*mFy";
  EXPECT_FALSE(ConvertBase64ToString(bad));
  EXPECT_EQ(bad, "Zm9v*mFy");

  struct Case {
    const char* text;
    int capacity;
  } kCases[] = {{"Zm9vYmFy", 7},    // longer than the array
                {"Zm9v\xFFmFy", 8}}; // a character outside the table
  for (const Case& c : kCases) {
    std::vector<char> out(static_cast<size_t>(c.capacity), 'x');
    int count = c.capacity;
    EXPECT_FALSE(ConvertBase64ToBinary(c.text, out.data(), count)) << c.text;
    EXPECT_EQ(count, c.capacity) << c.text;
    // Unlike the base function, this conversion clears the array before it can fail, so the 'x'
    // bytes are gone while the count stays. The first case fails although its 8 characters would
    // decode to only 6 bytes.
    EXPECT_EQ(std::string(out.data(), out.size()), std::string(out.size(), '\0')) << c.text;
  }
}

}  // namespace
