/*
 * Drives the cipher object through its public interface for both implementations, comparing
 * results with known answers, with round trips and with each other. The DES tests build their
 * objects without the crypto library and expect output as long as the input. The AES tests need a
 * build directory named in the environment and are skipped without it; their fixture loads the
 * library before making the object and lets go of the object before unloading. In both halves a
 * streamed result is held against a whole-buffer result under the same key text, so a change to
 * key derivation, chaining or padding shows up in several tests at once.
 */
#include "common/enc/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/testsupport/localvyr.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "vyr/vyrglobal.h"

namespace {

// Lets unique_ptr release through delete_Crypto, so that cryptoCleanUp runs before the memory
// goes; the default deleter would skip that step.
struct CryptoDeleter {
  void operator()(Crypto* c) const { delete_Crypto(c); }
};
using CryptoPtr = std::unique_ptr<Crypto, CryptoDeleter>;

// rc starts at -1 so that the check proves the factory wrote 0. The check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
CryptoPtr makeDes() {
  int rc = -1;
  CryptoPtr c(new_Crypto(CRYPT_TYPE_DES, &rc));
  EXPECT_EQ(rc, 0);
  return c;
}

// Two digits make one byte, "85E8" giving 0x85 and 0xE8. An odd last digit is dropped, and testing
// h[0] first keeps h[1] from being read past the terminator.
std::vector<uint8_t> hex(const char* h) {
  std::vector<uint8_t> out;
  for (; h[0] && h[1]; h += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
  return out;
}

// One-shot call for a cipher that keeps the length, so it suits DES and not the padded AES output.
// The extra 0xEE byte behind the output reveals a write past inLen, and the odd preset of outLen
// reveals a call that leaves it unset.
std::vector<uint8_t> cipher(Crypto* c, uint8_t dir, const std::vector<uint8_t>& key,
                            const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size() + 1, 0xEE);
  uint32_t outLen = 12345;
  EXPECT_EQ(c->cipherData(dir, const_cast<uint8_t*>(key.data()), const_cast<uint8_t*>(in.data()),
                          static_cast<uint32_t>(in.size()), out.data(), &outLen),
            0);
  EXPECT_EQ(outLen, in.size());
  EXPECT_EQ(out.back(), 0xEE) << "wrote past the input length";
  out.pop_back();
  return out;
}

// The plain DES block function seen through the chaining: with a zero first
// block C1 = E(IV), a second block X ^ C1 enciphers to E(X).
std::vector<uint8_t> desBlock(Crypto* c, const std::vector<uint8_t>& key,
                              const std::vector<uint8_t>& block) {
  std::vector<uint8_t> c1 = cipher(c, CRYPT_ENCRYPT, key, std::vector<uint8_t>(8, 0));
  std::vector<uint8_t> two(16);
  // The first half of two stays zero, so it enciphers to c1 again; the chaining then cancels the
  // XOR: E((X ^ C1) ^ C1) = E(X). The result does not depend on the initialisation vector, which
  // the tests therefore need not know.
  for (int i = 0; i < 8; ++i) two[8 + i] = block[i] ^ c1[i];
  std::vector<uint8_t> out = cipher(c, CRYPT_ENCRYPT, key, two);
  return std::vector<uint8_t>(out.begin() + 8, out.end());
}

TEST(DesCrypt, MatchesPublishedKnownAnswers) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case kCases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
      {"0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},
      // Parity bits are ignored: the same key with every low bit flipped.
      {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
  };
  // One object serves all rows, so each row also checks that a new key replaces the one used
  // before it.
  CryptoPtr c = makeDes();
  for (const Case& k : kCases) {
    EXPECT_EQ(desBlock(c.get(), hex(k.key), hex(k.plain)), hex(k.cipher)) << k.key;
  }
}

TEST(DesCrypt, DecipherRestoresEveryLengthAndKeepsTheLength) {
  CryptoPtr c = makeDes();
  std::vector<uint8_t> key = hex("0123456789ABCDEF");
  std::vector<uint8_t> other = hex("FEDCBA9876543210");
  // 1 to 33 covers inputs shorter than a block, the exact multiples 8, 16, 24 and 32, and each
  // possible tail length behind whole blocks.
  for (size_t len = 1; len <= 33; ++len) {
    std::vector<uint8_t> in(len);
    // 37 is odd, so the byte values do not repeat within a buffer and swapped or repeated blocks
    // would be noticed.
    for (size_t i = 0; i < len; ++i) in[i] = static_cast<uint8_t>(i * 37 + 1);
    std::vector<uint8_t> enc = cipher(c.get(), CRYPT_ENCRYPT, key, in);
    EXPECT_NE(enc, in) << len;
    EXPECT_EQ(cipher(c.get(), CRYPT_DECRYPT, key, enc), in) << len;
    // The schedule is rebuilt for another key and back.
    EXPECT_NE(cipher(c.get(), CRYPT_DECRYPT, other, enc), in) << len;
    EXPECT_EQ(cipher(c.get(), CRYPT_DECRYPT, key, enc), in) << len;
  }
}

// 13 bytes are one whole block and a tail of 5. The tail is XORed with the first bytes of E(C1),
// which is how the output keeps the input's length without padding.
TEST(DesCrypt, PartialBlockIsTheLastWholeBlockEnciphered) {
  CryptoPtr c = makeDes();
  std::vector<uint8_t> key = hex("0123456789ABCDEF");
  std::vector<uint8_t> in(13, 0x41);
  std::vector<uint8_t> enc = cipher(c.get(), CRYPT_ENCRYPT, key, in);
  std::vector<uint8_t> c1(enc.begin(), enc.begin() + 8);
  // desBlock makes further one-shot calls on the same object, which works because each cipherData
  // call starts its chaining afresh.
  std::vector<uint8_t> pad = desBlock(c.get(), key, c1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(enc[8 + i], in[8 + i] ^ pad[i]) << i;
}

TEST(DesCrypt, OneShotArgumentErrors) {
  CryptoPtr c = makeDes();
  uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t buf[8] = {};
  uint32_t len = 99;
  EXPECT_EQ(c->cipherData(1, key, buf, 8, nullptr, &len), RC_INVALID_PARM);
  EXPECT_EQ(c->cipherData(1, key, buf, 8, buf, nullptr), RC_INVALID_PARM);
  // An empty input is no error: the call succeeds and must still set len, which goes from 99 to 0.
  EXPECT_EQ(c->cipherData(1, key, buf, 0, buf, &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST(DesCrypt, StreamingInAnyPiecesEqualsOneCall) {
  std::vector<uint8_t> data(61);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
  char key[] = "stream key text";

  // Runs one complete stream on a fresh object. A single call may return fewer or more bytes than
  // it was given, since bytes short of a block can be held over, so the output is gathered by
  // outLen and not by n.
  auto stream = [&](uint8_t dir, const std::vector<uint8_t>& in, size_t piece) {
    CryptoPtr c = makeDes();
    EXPECT_EQ(c->encDataInit(dir, key), 0);
    EXPECT_EQ(c->encGetState(), ENC_STATE_INIT);
    std::vector<uint8_t> out;
    size_t pos = 0;
    do {
      size_t n = std::min(piece, in.size() - pos);
      // The flag goes with the piece that reaches the end. With 61 bytes and pieces of 60 the
      // calls take 60 and then 1, and the second is flagged.
      bool last = pos + n == in.size();
      std::vector<uint8_t> buf(n + c->encGetMaxResLen() + 1);
      uint32_t outLen = 0;
      EXPECT_EQ(c->encData(last, const_cast<uint8_t*>(in.data()) + pos, static_cast<uint32_t>(n),
                           buf.data(), &outLen),
                0);
      EXPECT_LE(outLen, n + c->encGetMaxResLen());
      out.insert(out.end(), buf.begin(), buf.begin() + outLen);
      pos += n;
    } while (pos < in.size());
    EXPECT_EQ(c->encGetState(), ENC_STATE_DONE);
    EXPECT_EQ(c->encDataTerm(), 0);
    EXPECT_EQ(c->encGetState(), ENC_STATE_TERM);
    return out;
  };

  std::vector<uint8_t> whole = stream(CRYPT_ENCRYPT, data, data.size());
  ASSERT_EQ(whole.size(), data.size());
  EXPECT_NE(whole, data);
  // The sizes lie below, on and above the 8-byte block. 61 is a multiple of none but 1, so the
  // larger pieces end in a shorter last call: pieces of 8 give seven full calls and one of 5.
  for (size_t piece : {1u, 3u, 7u, 8u, 9u, 16u, 60u}) {
    EXPECT_EQ(stream(CRYPT_ENCRYPT, data, piece), whole) << piece;
    EXPECT_EQ(stream(CRYPT_DECRYPT, whole, piece), data) << piece;
  }
}

TEST(DesCrypt, StreamingOutOfOrderCalls) {
  CryptoPtr c = makeDes();
  uint8_t buf[16] = {};
  uint32_t len = 0;
  char empty[] = "";
  char key[] = "k";
  EXPECT_EQ(c->encDataInit(CRYPT_ENCRYPT, empty), RC_INVALID_PARM);
  // The refused encDataInit above must leave the object unstarted, so data is still out of order
  // here.
  EXPECT_EQ(c->encData(1, buf, 8, buf, &len), RC_UNEXPECTED);  // never initialised

  ASSERT_EQ(c->encDataInit(CRYPT_ENCRYPT, key), 0);
  EXPECT_EQ(c->encData(0, nullptr, 0, buf, &len), RC_UNEXPECTED);
  EXPECT_EQ(c->encDataTerm(), RC_UNEXPECTED);  // the last buffer never came
  EXPECT_EQ(c->encGetState(), ENC_STATE_TERM_ERROR);

  // encDataInit starts a new stream even after the failed encDataTerm has left the object in the
  // error state.
  ASSERT_EQ(c->encDataInit(CRYPT_ENCRYPT, key), 0);
  EXPECT_EQ(c->encData(1, nullptr, 0, buf, &len), 0);  // a flagged empty last call
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(c->encDataTerm(), 0);
}

TEST(DesCrypt, KeyFromTextAndRandomBytes) {
  CryptoPtr c = makeDes();
  uint8_t k1[8], k2[8], k3[8];
  uint8_t t1[] = "password";
  uint8_t t2[] = "passwore";
  EXPECT_EQ(c->utEncKey(t1, 0, k1), RC_INVALID_PARM);
  ASSERT_EQ(c->utEncKey(t1, 8, k1), 0);
  ASSERT_EQ(c->utEncKey(t1, 8, k3), 0);
  // The texts differ in their last character, so a derivation that ignored the end of the text
  // would fail. The length 8 leaves out the terminator.
  ASSERT_EQ(c->utEncKey(t2, 8, k2), 0);
  EXPECT_EQ(memcmp(k1, k3, 8), 0);
  EXPECT_NE(memcmp(k1, k2, 8), 0);

  uint8_t r1[32] = {}, r2[32] = {};
  ASSERT_EQ(c->utRand(r1, sizeof r1), 0);
  ASSERT_EQ(c->utRand(r2, sizeof r2), 0);
  // Two draws of 32 random bytes agree with a chance of 1 in 2^256, so equality means that the
  // generator did not fill the buffers.
  EXPECT_NE(memcmp(r1, r2, sizeof r1), 0);
}

TEST(Crypto, FactoryTypesAndSupportMap) {
  testsupport::TempDir tmp;
  // The library is nowhere to be found.
  tmp.setEnv("LD_LIBRARY_PATH", "");
  testsupport::LocalVyr nowhere(tmp.path());
  ASSERT_EQ(vyrIsLoaded(), 0);
  EXPECT_EQ(getEncryptionSupportMap(), 1);
  struct Case {
    uint8_t type;
    int rc;
    uint8_t made;  // 0: no object
  };
  // Type 3 has both bits and falls back to DES while the library is absent. Type 2 asks for AES
  // alone and gets the library's load error instead of a weaker cipher. Type 4 has neither bit and
  // is refused as a parameter.
  const Case kCases[] = {
      {0, 0, CRYPT_TYPE_DES},  // best usable without the library
      {1, 0, CRYPT_TYPE_DES},     {3, 0, CRYPT_TYPE_DES},
      {2, RC_VYR_LOAD_FAILED, 0}, {4, RC_INVALID_PARM, 0},
  };
  for (const Case& k : kCases) {
    int rc = -1;
    CryptoPtr c(new_Crypto(k.type, &rc));
    EXPECT_EQ(rc, k.rc) << int(k.type);
    if (k.made == 0) {
      EXPECT_EQ(c, nullptr) << int(k.type);
      continue;
    }
    ASSERT_NE(c, nullptr) << int(k.type);
    EXPECT_EQ(c->getCryptoType(), k.made);
    EXPECT_EQ(c->getKeySize(), 8);
    EXPECT_EQ(c->encGetEncrType(), CRYPT_ENCR_DES);
  }
  EXPECT_EQ(Crypto::getKeySize(1), 8);
  EXPECT_EQ(Crypto::getKeySize(2), 16);
  // The static form takes one cipher type, not a set of bits: 3 yields 0, although new_Crypto
  // accepts it.
  EXPECT_EQ(Crypto::getKeySize(3), 0);
  delete_Crypto(nullptr);
}

TEST(Crypto, ChecksumTellsKeysApart) {
  // The buffers differ in one byte, a[3] = 0 against b[3] = 4. The zero is deliberate in a binary
  // key, which may hold such a byte anywhere.
  uint8_t a[10] = {1, 2, 3, 0, 5, 6, 7, 8, 9, 10};
  uint8_t b[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(Crypto::encChecksum(a, 10), Crypto::encChecksum(a, 10));
  EXPECT_NE(Crypto::encChecksum(a, 10), Crypto::encChecksum(b, 10));
  EXPECT_NE(Crypto::encChecksum(a, 10), 0u);
}

// ---- AES-128 through the crypto library of the build tree ----

class AesCrypt : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, but gtest still calls
  // TearDown, which must therefore cope with a null aes and a library that was not loaded.
  void SetUp() override {
    const char* b = getenv("RVQ_TEST_BUILD_DIR");
    if (b == nullptr) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
    tmp.setEnv("LD_LIBRARY_PATH", "");
    local = std::make_unique<testsupport::LocalVyr>(b);
    ASSERT_EQ(vyrGlobalInit(), 0);
    ASSERT_EQ(vyrIsLoaded(), 1);
    int rc = -1;
    aes.reset(new_Crypto(CRYPT_TYPE_AES, &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_NE(aes, nullptr);
  }
  void TearDown() override {
    // The object works through the loaded library, so it goes first, then the library, then the
    // setting that located it.
    aes.reset();
    vyrGlobalCleanUp();
    local.reset();
  }

  // For a wanted error the returned vector is empty and outLen is not looked at, so callers
  // compare the contents only after a success.
  std::vector<uint8_t> oneShot(uint8_t dir, const std::vector<uint8_t>& key,
                               const std::vector<uint8_t>& in, int wantRc = 0) {
    // Exactly the room the contract promises, so that a write beyond it is caught.
    std::vector<uint8_t> out(in.size() + aes->encGetMaxResLen());
    uint32_t outLen = 12345;
    EXPECT_EQ(
        aes->cipherData(dir, const_cast<uint8_t*>(key.data()), const_cast<uint8_t*>(in.data()),
                        static_cast<uint32_t>(in.size()), out.data(), &outLen),
        wantRc);
    out.resize(wantRc == 0 ? outLen : 0);
    return out;
  }

  // Streams in through pieces of the given sizes (the rest in the last call).
  std::vector<uint8_t> stream(uint8_t dir, const char* keyText, const std::vector<uint8_t>& in,
                              const std::vector<size_t>& pieces) {
    std::vector<uint8_t> all;
    EXPECT_EQ(aes->encDataInit(dir, const_cast<char*>(keyText)), 0);
    size_t off = 0;
    // Runs once more than there are pieces; the extra pass sends the rest, flagged as last. For 48
    // bytes and pieces {15, 16} the calls take 15, 16 and 17. The same pieces serve for
    // deciphering, where the 64-byte input makes the last call 33.
    for (size_t i = 0; i <= pieces.size(); ++i) {
      bool last = i == pieces.size();
      size_t n = last ? in.size() - off : std::min(pieces[i], in.size() - off);
      std::vector<uint8_t> chunk(in.begin() + off, in.begin() + off + n);
      std::vector<uint8_t> out(n + aes->encGetMaxResLen());
      uint32_t outLen = 0;
      EXPECT_EQ(aes->encData(last, chunk.data(), static_cast<uint32_t>(n), out.data(), &outLen), 0);
      EXPECT_LE(outLen, out.size());
      all.insert(all.end(), out.begin(), out.begin() + outLen);
      off += n;
    }
    EXPECT_EQ(aes->encDataTerm(), 0);
    return all;
  }

  // Left to themselves the members would be destroyed in reverse order, local before aes; the
  // explicit resets in TearDown prevent that.
  testsupport::TempDir tmp;
  CryptoPtr aes;
  std::unique_ptr<testsupport::LocalVyr> local;
};

TEST_F(AesCrypt, OneShotPadsToWholeBlocksAndRoundTrips) {
  EXPECT_EQ(aes->getCryptoType(), CRYPT_TYPE_AES);
  EXPECT_EQ(aes->getKeySize(), 16);
  EXPECT_EQ(aes->encGetEncrType(), CRYPT_ENCR_AES);
  std::vector<uint8_t> key = hex("00112233445566778899AABBCCDDEEFF");
  struct Case {
    size_t in, out;
  };
  // Padding adds at least one byte, so a full block of 16 grows to 32, and 100 grows to 112 (7
  // blocks). Empty input is the exception in the one-shot form: it stays empty, with no padding
  // block.
  const Case kCases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
  for (const Case& c : kCases) {
    std::vector<uint8_t> plain(c.in);
    for (size_t i = 0; i < c.in; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> enc = oneShot(CRYPT_ENCRYPT, key, plain);
    EXPECT_EQ(enc.size(), c.out) << c.in;
    EXPECT_EQ(oneShot(CRYPT_DECRYPT, key, enc), plain) << c.in;
  }
  uint32_t outLen = 0;
  EXPECT_EQ(aes->cipherData(CRYPT_ENCRYPT, key.data(), key.data(), 16, nullptr, &outLen),
            RC_INVALID_PARM);
}

// With the all-zero initialisation vector the first block of the chaining is
// the plain block cipher: the published AES-128 example.
TEST_F(AesCrypt, UsesAZeroInitialisationVector) {
  std::vector<uint8_t> enc = oneShot(CRYPT_ENCRYPT, hex("000102030405060708090A0B0C0D0E0F"),
                                     hex("00112233445566778899AABBCCDDEEFF"));
  // 16 bytes of input give a second block that is padding, so only the first half can be compared
  // with the published value.
  ASSERT_EQ(enc.size(), 32u);
  EXPECT_EQ(std::vector<uint8_t>(enc.begin(), enc.begin() + 16),
            hex("69C4E0D86A7B0430D8CDB78070B4C55A"));
}

// 20 bytes become 32, which leaves no room for anything but text and padding, so a wrong key can
// show only as malformed padding. Some wrong keys would pass by chance; the fixed keys and text
// keep the outcome the same in every run.
TEST_F(AesCrypt, DecryptingWithAnotherKeyFails) {
  std::vector<uint8_t> plain(20, 0x41);
  std::vector<uint8_t> enc = oneShot(CRYPT_ENCRYPT, hex("00112233445566778899AABBCCDDEEFF"), plain);
  oneShot(CRYPT_DECRYPT, hex("FF112233445566778899AABBCCDDEEFF"), enc, RC_VYR_CALL_FAILED);
}

TEST_F(AesCrypt, KeysFromTextsAndRandomBytes) {
  uint8_t k1[16], k2[16], k3[16];
  uint8_t t1[] = "password", t2[] = "passwore";
  EXPECT_EQ(aes->utEncKey(t1, 0, k1), RC_INVALID_PARM);
  ASSERT_EQ(aes->utEncKey(t1, 8, k1), 0);
  ASSERT_EQ(aes->utEncKey(t1, 8, k3), 0);
  ASSERT_EQ(aes->utEncKey(t2, 8, k2), 0);
  EXPECT_EQ(memcmp(k1, k3, 16), 0);
  EXPECT_NE(memcmp(k1, k2, 16), 0);
  uint8_t r1[32] = {}, r2[32] = {};
  ASSERT_EQ(aes->utRand(r1, sizeof r1), 0);
  ASSERT_EQ(aes->utRandKey(r2), 0);
  // Compares 16 bytes because utRandKey fills just the key size; the second half of r2 is still
  // zero.
  EXPECT_NE(memcmp(r1, r2, 16), 0);
}

// A stream gives the one-shot result under the key derived from its text,
// whatever the pieces; every call fits the room encGetMaxResLen promises (15
// bytes held over and the padding block can meet in the last call).
TEST_F(AesCrypt, StreamingMatchesOneShotForEveryChunking) {
  const char* text = "stream key";
  uint8_t key[16];
  // The length 10 is the text without its terminator. encDataInit is given no length and finds the
  // end itself, so both must cover the same characters for the keys to match.
  ASSERT_EQ(aes->utEncKey(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), 10, key), 0);
  std::vector<uint8_t> plain(48);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
  std::vector<uint8_t> want = oneShot(CRYPT_ENCRYPT, std::vector<uint8_t>(key, key + 16), plain);
  ASSERT_EQ(want.size(), 64u);
  // The sizes sit around the 16-byte block. With {47}, 32 bytes come out and 15 are held; the last
  // call brings 1 byte and returns 32, which is 31 beyond its input and the most that
  // encGetMaxResLen has to cover.
  const std::vector<std::vector<size_t>> kChunkings = {
      {},   {1},  {15},     {16},
      {31}, {47}, {15, 16}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
  };
  for (const auto& pieces : kChunkings) {
    std::vector<uint8_t> enc = stream(CRYPT_ENCRYPT, text, plain, pieces);
    EXPECT_EQ(enc, want) << pieces.size();
    EXPECT_EQ(stream(CRYPT_DECRYPT, text, enc, pieces), plain) << pieces.size();
  }
}

TEST_F(AesCrypt, StreamingCallsOutOfOrder) {
  uint8_t in[4] = {1, 2, 3, 4}, out[64];
  uint32_t outLen = 0;
  EXPECT_EQ(aes->encData(1, in, 4, out, &outLen), RC_UNEXPECTED);  // before encDataInit
  EXPECT_EQ(aes->encDataInit(CRYPT_ENCRYPT, const_cast<char*>("")), RC_INVALID_PARM);
  ASSERT_EQ(aes->encDataInit(CRYPT_ENCRYPT, const_cast<char*>("k")), 0);
  EXPECT_EQ(aes->encGetState(), ENC_STATE_INIT);
  EXPECT_EQ(aes->encData(0, nullptr, 0, out, &outLen), RC_UNEXPECTED);
  ASSERT_EQ(aes->encData(0, in, 4, out, &outLen), 0);
  EXPECT_EQ(outLen, 0u);  // held until a block is whole
  EXPECT_EQ(aes->encDataTerm(), RC_UNEXPECTED);
  EXPECT_EQ(aes->encGetState(), ENC_STATE_TERM_ERROR);
  ASSERT_EQ(aes->encDataInit(CRYPT_ENCRYPT, const_cast<char*>("k")), 0);
  ASSERT_EQ(aes->encData(1, nullptr, 0, out, &outLen), 0);
  // An empty stream still ends in a whole padding block, unlike the empty one-shot call, which
  // returns nothing, and unlike DES, which adds no padding.
  EXPECT_EQ(outLen, 16u);
  EXPECT_EQ(aes->encDataTerm(), 0);
  EXPECT_EQ(aes->encGetState(), ENC_STATE_TERM);
}

// AES-128 is the best cipher only once the library is loaded, and never
// while AES is switched off for testing.
TEST(Crypto, BestCipherFollowsTheLoadedLibrary) {
  const char* b = getenv("RVQ_TEST_BUILD_DIR");
  if (b == nullptr) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
  testsupport::TempDir tmp;
  struct Case {
    bool load, noAes;
    uint8_t map, best;
  };
  // In the map 3 is DES (1) plus AES (2). The last row has the library loaded but AES switched
  // off, so both the map and the best choice must fall back to DES.
  const Case kCases[] = {
      {false, false, 1, CRYPT_TYPE_DES},
      {true, false, 3, CRYPT_TYPE_AES},
      {true, true, 1, CRYPT_TYPE_DES},
  };
  for (const Case& c : kCases) {
    tmp.setEnv("LD_LIBRARY_PATH", "");
    testsupport::LocalVyr local(c.load ? b : tmp.path());
    if (c.load) {
      ASSERT_EQ(vyrGlobalInit(), 0);
    }
    TEST_NO_AES.set = c.noAes;
    EXPECT_EQ(getEncryptionSupportMap(), c.map) << c.load << c.noAes;
    int rc = -1;
    CryptoPtr best(new_Crypto(CRYPT_TYPE_BEST, &rc));
    EXPECT_EQ(rc, 0);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->getCryptoType(), c.best) << c.load << c.noAes;
    // The switch is shared by the whole process, so it is cleared once the choice has been
    // checked.
    TEST_NO_AES.set = 0;
    // Without this the object would live until the end of the loop body and be freed after the
    // library was unloaded. The unloading itself lets each row start from the same state.
    best.reset();
    vyrGlobalCleanUp();
  }
}

}  // namespace
