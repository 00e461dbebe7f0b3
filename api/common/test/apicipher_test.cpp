#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"

namespace {

uint8_t kKey[8] = {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce};

TEST(ApiCipher, TextComesBackWithZerosAfterItAndAtTheEnd) {
  apitest::Installation inst;
  for (const std::string text : {std::string("a"), std::string("node password 1"),
                                 std::string(64, 'x')}) {
    uint8_t sealed[65];
    memset(sealed, 0xee, sizeof sealed);
    ASSERT_EQ(rvqEncryptEx(kKey, text.c_str(), sealed), 0) << text;
    EXPECT_EQ(sealed[64], 0);
    uint8_t block[64] = {};
    memcpy(block, text.data(), text.size());
    EXPECT_NE(memcmp(sealed, block, sizeof block), 0) << "enciphered: " << text;
    uint8_t open[65];
    memset(open, 0xee, sizeof open);
    ASSERT_EQ(rvqDecryptEx(kKey, sealed, open), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(open)), text);
    for (size_t i = text.size(); i < sizeof open; ++i) EXPECT_EQ(open[i], 0) << i;
  }
  // The calls set the library up for themselves and leave nothing set up.
  EXPECT_EQ(optionsP, nullptr);
  EXPECT_EQ(globalSetup, 0u);
}

TEST(ApiCipher, TextsOutsideTheBlockAreRefused) {
  apitest::Installation inst;
  uint8_t out[65];
  EXPECT_EQ(rvqEncryptEx(kKey, "", out), RC_INVALID_PARM);
  EXPECT_EQ(rvqEncryptEx(kKey, std::string(65, 'y').c_str(), out), RC_INVALID_PARM);
  EXPECT_EQ(rvqEncryptEx(nullptr, "text", out), RC_INVALID_PARM);
}

TEST(ApiCipher, BufferCipherReturnsTheCipherCode) {
  apitest::Installation inst;
  uint8_t in[16] = "sixteen bytes..";
  uint8_t out[16 + 64];
  uint32_t outLen = 99;
  // DES with nothing to do writes nothing.
  memset(out, 0xee, sizeof out);
  EXPECT_EQ(rvqCipherEx(1, 1, kKey, in, 0, out, &outLen), 0);
  EXPECT_EQ(outLen, 0u);
  EXPECT_EQ(out[0], 0xee);
  // A cipher that fails is no success: an unknown type, a missing length.
  outLen = 99;
  EXPECT_EQ(rvqCipherEx(4, 1, kKey, in, sizeof in, out, &outLen), RC_INVALID_PARM);
  EXPECT_EQ(outLen, 0u);
  EXPECT_EQ(rvqCipherEx(1, 1, kKey, in, sizeof in, out, nullptr), RC_INVALID_PARM);
  // A round trip.
  ASSERT_EQ(rvqCipherEx(1, 1, kKey, in, sizeof in, out, &outLen), 0);
  ASSERT_EQ(outLen, sizeof in);
  uint8_t back[16 + 64];
  uint32_t backLen = 0;
  ASSERT_EQ(rvqCipherEx(1, 0, kKey, out, outLen, back, &backLen), 0);
  ASSERT_EQ(backLen, sizeof in);
  EXPECT_EQ(memcmp(back, in, sizeof in), 0);
}

TEST(ApiCipher, SetUpOfTheCallerOrOfASessionStays) {
  apitest::Installation inst;
  uint8_t sealed[65];
  // Set up by the caller: left set up.
  ASSERT_EQ(kvrSetUp(1, nullptr), 0);
  EXPECT_EQ(rvqEncryptEx(kKey, "kept", sealed), 0);
  EXPECT_EQ(globalSetup, 1u);
  EXPECT_NE(optionsP, nullptr);
  ASSERT_EQ(kvrCleanUp(1), 0);
  // Set up implicitly by a single-thread session, whose handle is open: a
  // set-up of the call's own would be refused as a second one.
  ASSERT_EQ(ApiSetUp(0, nullptr, nullptr, nullptr, "test"), 0);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(rvqEncryptEx(kKey, "in a session", sealed), 0);
  uint8_t open[65];
  EXPECT_EQ(rvqDecryptEx(kKey, sealed, open), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(open), "in a session");
  uint32_t len = 0;
  EXPECT_EQ(rvqCipherEx(1, 1, kKey, sealed, 64, open, &len), 0);
  EXPECT_NE(optionsP, nullptr);
  uint32_t h = a->handle;
  EXPECT_EQ(ApiCleanUp(&h, 0), 0);
  EXPECT_EQ(optionsP, nullptr);
}

// The derivation is pinned: keys made from it protect stored data.
TEST(ApiCipher, KeyTextsOfTheDerivation) {
  struct Case {
    const char* text;
    const char* des;     // 8 characters
    const char* crypto;  // 16 characters
  } const kCases[] = {
      {"", "       1", "       1       1"},
      {"A", "      65", "      65    4225"},
      // A byte above 0x7F counts negative.
      {"\xff", "      -1", "      -1       1"},
      {"secret", "-7121191", "-712119162275191"},
      // Negative eight-digit values lose their last digit.
      {"password", "-4717285", "-4717285 7260941"},
      {"\x80zz", "-1905152", "-1905152-7146091"},
  };
  for (const Case& c : kCases) {
    uint8_t des[9] = {}, crypto[17] = {};
    memset(des, '#', 8);
    EXPECT_EQ(rvqCreateDesKeyEx(des, c.text), 0);
    EXPECT_EQ(rvqCreateCryptoKeyEx(crypto, c.text), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(des)), c.des) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(crypto)), c.crypto) << c.text;
  }
}

}  // namespace
