/*
 * Enciphers and deciphers with DES, as one-shot calls or as a stream fed in pieces, and decides
 * which cipher object a caller gets. new_Crypto hands out a DESCrypt or, for AES, what
 * vyrNewCrypto returns; delete_Crypto takes it back. A DES stream runs encDataInit, encData until
 * the call flagged as last, then encDataTerm, and encState_ guards that order. The DES calls meet
 * in chain, which sees to the key schedule and sends each block through desBlock and its look-up
 * tables. An object holds key, chain value and left-over bytes, so it serves one stream at a time.
 */
#include "common/enc/crypto.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "common/enc/cryptconst.h"
#include "common/unx/psrandom.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/enc/vyrcrypt.h"
#include "vyr/vyrglobal.h"

static const char trSrcFile[] = "crypto.cpp";

namespace {

// ---- DES block cipher (FIPS 46-3) ----

// Bit positions count from 1 at the most significant bit, as the standard's
// tables do.
const uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                         38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                         36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                         34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
const uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Leaves out bits 8, 16 and so on up to 64, the lowest bit of each key byte, so these do not
// affect the cipher.
const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks bit tab[i] (1-based from the top of an inBits-wide value) of in as
// bit i of the result, the first the most significant.
uint64_t permute(uint64_t in, const uint8_t* tab, int outBits, int inBits) {
  // Works bit by bit, so it serves for filling tables and for key schedules, while blocks go
  // through PermTable. With inBits 64 an entry of 58 means a shift by 6, as place 1 is the top
  // bit.
  uint64_t out = 0;
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - tab[i])) & 1);
  return out;
}

// The S-boxes combined with the permutation P: sp[box][six input bits].
struct SpTables {
  uint32_t sp[8][64];
  SpTables() {
    for (int box = 0; box < 8; ++box)
      for (int v = 0; v < 64; ++v) {
        // The outer bits choose the row, the inner four the column.
        int row = ((v >> 4) & 2) | (v & 1);
        // For v = 38, binary 100110, the outer bits 1 and 0 give row 2 and the inner 0011 gives
        // column 3.
        int col = (v >> 1) & 0xF;
        // Box 0 fills the top four bits and box 7 the lowest. The boxes share no bit, also after
        // P, so desBlock can OR their entries.
        uint64_t s = static_cast<uint64_t>(kS[box][row * 16 + col]) << (28 - 4 * box);
        sp[box][v] = static_cast<uint32_t>(permute(s, kP, 32, 32));
      }
  }
};
// Filled at run time during static initialisation, like the PermTable objects below, so no block
// may be enciphered from a static initialiser in another source file.
const SpTables kSp;

// A bit permutation as one table per input byte: each entry holds where that
// byte's bits land, so a permutation is one look-up and OR per input byte.
template <int InBytes>
struct PermTable {
  // t[0] belongs to the most significant byte. The split works because each result bit depends on
  // one input bit, so the results of the single bytes can be ORed.
  uint64_t t[InBytes][256];
  PermTable(const uint8_t* tab, int outBits) {
    for (int i = 0; i < InBytes; ++i)
      for (int v = 0; v < 256; ++v)
        t[i][v] =
            permute(static_cast<uint64_t>(v) << (8 * (InBytes - 1 - i)), tab, outBits, 8 * InBytes);
  }
  uint64_t operator()(uint64_t in) const {
    uint64_t out = 0;
    for (int i = 0; i < InBytes; ++i) out |= t[i][(in >> (8 * (InBytes - 1 - i))) & 0xFF];
    return out;
  }
};
const PermTable<8> kIpTable(kIP, 64);
const PermTable<8> kFpTable(kFP, 64);
const PermTable<4> kETable(kE, 48);

// Byte 0 becomes the top byte whatever the host's byte order, which fits the bit numbering of the
// tables.
uint64_t load64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

void store64(uint64_t v, uint8_t* b) {
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// One key's schedule; the decryption subkeys are the encryption ones in
// reverse round order.
struct DesSchedule {
  uint64_t enc[16];
  uint64_t dec[16];
  void build(const uint8_t key[8]) {
    uint64_t cd = permute(load64(key), kPC1, 56, 64);  // parity bits dropped
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xFFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0xFFFFFFF;
    for (int r = 0; r < 16; ++r) {
      for (int s = 0; s < kShifts[r]; ++s) {
        c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
        d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
      }
      enc[r] = permute((static_cast<uint64_t>(c) << 28) | d, kPC2, 48, 56);
    }
    for (int r = 0; r < 16; ++r) dec[r] = enc[15 - r];
  }
};

// Enciphers or deciphers depending only on the subkeys passed in, enc or dec; the rounds are the
// same.
uint64_t desBlock(uint64_t block, const uint64_t sub[16]) {
  uint64_t lr = kIpTable(block);
  uint32_t l = static_cast<uint32_t>(lr >> 32);
  uint32_t r = static_cast<uint32_t>(lr);
  for (int round = 0; round < 16; ++round) {
    uint64_t x = kETable(r) ^ sub[round];
    uint32_t f = 0;
    for (int box = 0; box < 8; ++box) f |= kSp.sp[box][(x >> (42 - 6 * box)) & 0x3F];
    uint32_t next = l ^ f;
    l = r;
    r = next;
  }
  // The last round's halves are not swapped back: R16 L16 goes into FP.
  return kFpTable((static_cast<uint64_t>(r) << 32) | l);
}

class DESCrypt final : public Crypto {
 public:
  // schedKey_ and sched_ have to belong together from the start, because useKey skips the build
  // when the key equals schedKey_.
  DESCrypt() : Crypto(CRYPT_TYPE_DES, 8, CRYPT_ENCR_DES) {
    memset(schedKey_, 0, sizeof schedKey_);
    sched_.build(schedKey_);
  }
  ~DESCrypt() override { wipe(); }

  int cipherData(uint8_t direction, uint8_t* key, uint8_t* in, uint32_t inLen, uint8_t* out,
                 uint32_t* outLen) override {
    if (out == nullptr || outLen == nullptr) {
      TRACE(TR_ENCRYPT, "cipherData(): outBuff or outLenP is NULL. Returning RC_INVALID_PARM\n");
      return RC_INVALID_PARM;
    }
    *outLen = inLen;
    // An empty input succeeds with a length of 0 before key and in are looked at, so they may be
    // null then.
    if (inLen == 0) return 0;
    if (key == nullptr || in == nullptr) return RC_INVALID_PARM;
    uint8_t iv[8];
    // chain takes a writable iv, so it gets a copy. Each call starts from the same value and
    // leaves an open stream's chainValue_ alone; useKey puts the stream's key schedule back on its
    // next call.
    memcpy(iv, CRYPT_DES_ONESHOT_IV, sizeof iv);
    chain(key, direction & 1, in, inLen, out, iv, false);
    return 0;
  }

  // Derives the key by chaining the whole text through DES under a fixed key and keeping the last
  // block, which depends on the blocks before it. The text is padded with zeros from the zeroed
  // buffer: 13 bytes become 16, and bytes 8 to 15 of the result are the key.
  int utEncKey(uint8_t* text, uint32_t textLen, uint8_t* keyOut) override {
    if (textLen == 0 || text == nullptr || keyOut == nullptr) return RC_INVALID_PARM;
    uint32_t padded = (textLen + 7) / 8 * 8;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[padded]());
    if (!buf) return RC_NO_MEMORY;
    memcpy(buf.get(), text, textLen);
    uint8_t iv[8];
    memcpy(iv, CRYPT_DES_ONESHOT_IV, sizeof iv);
    uint8_t key[8];
    memcpy(key, CRYPT_DES_DERIVE_KEY, sizeof key);
    chain(key, CRYPT_ENCRYPT, buf.get(), padded, buf.get(), iv, false);
    memcpy(keyOut, buf.get() + padded - 8, 8);
    memset(buf.get(), 0, padded);
    return 0;
  }

  int utRandKey(uint8_t* keyOut) override { return utRand(keyOut, keySize_); }

  // The kernel's generator: keys and generated passwords must not be
  // predictable from the time the process started.
  int utRand(uint8_t* buf, uint32_t len) override {
    if (buf == nullptr) return RC_INVALID_PARM;
    return psGetRandom(buf, len);
  }

  int encDataInit(uint8_t direction, char* keyText) override {
    memcpy(chainValue_, CRYPT_DES_STREAM_IV, sizeof chainValue_);
    residualCount_ = 0;
    if (keyText == nullptr || keyText[0] == '\0') return RC_INVALID_PARM;
    memset(residual_, 0, sizeof residual_);
    memset(workKey_, 0, sizeof workKey_);
    int rc = utEncKey(reinterpret_cast<uint8_t*>(keyText), static_cast<uint32_t>(strlen(keyText)),
                      workKey_);
    if (rc != 0) return rc;
    direction_ = direction & 1;
    encState_ = ENC_STATE_INIT;
    return 0;
  }

  // Gives out whole blocks and holds back up to 7 bytes for the next call; the last call gives out
  // everything. Example: 13 bytes in a first call give 8 and hold 5. A last call with 10 fills the
  // held block with 3, gives 8, then handles the other 7 as a part block: 23 bytes in, 23 out.
  // Once bytes are held, out must not overlap in: here 8 bytes are written when only 3 of in have
  // been read.
  int encData(int lastBuffer, uint8_t* in, uint32_t inLen, uint8_t* out,
              uint32_t* outLen) override {
    // After the last call the state is ENC_STATE_DONE, so more data is refused until encDataInit
    // runs again.
    if (encState_ != ENC_STATE_INIT && encState_ != ENC_STATE_DATA) {
      TRACE(TR_ENCRYPT, "DESCrypt::encData: unexpected encState <%d>. Exiting...\n", encState_);
      return RC_UNEXPECTED;
    }
    encState_ = ENC_STATE_DATA;
    if ((in == nullptr && !lastBuffer) || out == nullptr || outLen == nullptr) {
      TRACE(TR_ENCRYPT, "DESCrypt::encData: invalid buffer\n");
      return RC_UNEXPECTED;
    }
    if (in == nullptr) inLen = 0;
    if (TR_ENCRYPTDETAIL && inLen > 0) printBuffer(in, inLen, 1, direction_);
    uint32_t produced = 0;
    if (residualCount_ > 0) {
      uint32_t take = 8 - residualCount_;
      if (take > inLen) take = inLen;
      if (take > 0) memcpy(residual_ + residualCount_, in, take);  // a last call may have no input
      residualCount_ += take;
      in += take;
      inLen -= take;
      if (residualCount_ < 8 && !lastBuffer) {
        TRACE(TR_ENCRYPT,
              "Deferring processing of %d bytes in the residual buffer until next call\n",
              static_cast<int>(residualCount_));
        *outLen = 0;
        return 0;
      }
      chain(workKey_, direction_, residual_, residualCount_, out, chainValue_, true);
      produced = residualCount_;
      residualCount_ = 0;
    }
    uint32_t keep = 0;
    if (!lastBuffer) {
      // A part block may reach chain only at the end of a stream, since chain does not move the
      // chain value past it.
      keep = inLen % 8;
    } else {
      encState_ = ENC_STATE_DONE;
    }
    uint32_t now = inLen - keep;
    if (now > 0) chain(workKey_, direction_, in, now, out + produced, chainValue_, true);
    produced += now;
    if (keep > 0) {
      memcpy(residual_, in + now, keep);
      residualCount_ = keep;
    }
    *outLen = produced;
    if (TR_ENCRYPTDETAIL && produced > 0) printBuffer(out, produced, 0, direction_);
    return 0;
  }

  // Succeeds only after a call flagged as last. It ends the stream either way, and encDataInit is
  // needed before more data.
  int encDataTerm() override {
    if (encState_ == ENC_STATE_DONE && residualCount_ == 0) {
      encState_ = ENC_STATE_TERM;
      return 0;
    }
    if (encState_ == ENC_STATE_DONE)
      TRACE(TR_ENCRYPT, "DESCrypt::encDataTerm: Still some residual data left to be encrypted\n");
    else
      TRACE(TR_ENCRYPT, "DESCrypt::encDataTerm: encrypt block state is not yet encDone.\n");
    encState_ = ENC_STATE_TERM_ERROR;
    return RC_UNEXPECTED;
  }

  // A call can give at most 7 bytes more than it takes: 7 held and 1 new give 8.
  uint32_t encGetMaxResLen() override { return 7; }
  void cryptoCleanUp() override {}

 private:
  void useKey(const uint8_t key[8]) {
    // Repeated calls with one key, as in a stream, skip building the sixteen subkeys again.
    if (memcmp(key, schedKey_, 8) == 0) return;
    memcpy(schedKey_, key, 8);
    sched_.build(schedKey_);
  }

  // Cipher block chaining over the whole blocks of in[0, len); a final part
  // block is combined with the encryption of the last whole ciphertext block
  // (iv when there is none), so out is exactly as long as in. in and out may
  // be the same buffer. carry: iv becomes the last whole ciphertext block.
  void chain(const uint8_t key[8], uint8_t direction, const uint8_t* in, uint32_t len, uint8_t* out,
             uint8_t iv[8], bool carry) {
    useKey(key);
    uint64_t prev = load64(iv);
    uint32_t whole = len / 8 * 8;
    for (uint32_t off = 0; off < whole; off += 8) {
      uint64_t block = load64(in + off);
      if (direction & 1) {
        prev = desBlock(block ^ prev, sched_.enc);
        store64(prev, out + off);
      } else {
        store64(desBlock(block, sched_.dec) ^ prev, out + off);
        // The ciphertext was read into block before the store, so this also holds when in and out
        // are one buffer.
        prev = block;
      }
    }
    if (whole < len) {
      uint8_t pad[8];
      // Uses the enc subkeys in both directions, because XOR with the same pad undoes itself. For
      // len 13 the last 5 bytes take the first 5 of pad.
      store64(desBlock(prev, sched_.enc), pad);
      for (uint32_t i = whole; i < len; ++i) out[i] = in[i] ^ pad[i - whole];
      memset(pad, 0, sizeof pad);
    }
    if (carry) store64(prev, iv);
  }

  void wipe() {
    memset(workKey_, 0, sizeof workKey_);
    memset(schedKey_, 0, sizeof schedKey_);
    memset(&sched_, 0, sizeof sched_);
    memset(residual_, 0, sizeof residual_);
  }

  uint8_t direction_ = CRYPT_DECRYPT;
  uint32_t residualCount_ = 0;  // residual_[0, residualCount_) waits for the next call
  uint8_t residual_[8] = {};
  uint8_t workKey_[8] = {};
  DesSchedule sched_;
  uint8_t schedKey_[8];  // the key sched_ was built for
  // The last whole ciphertext block of the stream so far, or CRYPT_DES_STREAM_IV before the first.
  uint8_t chainValue_[8] = {};
};

}  // namespace

int Crypto::encDataInit(uint8_t direction, wchar_t* keyText) {
  if (keyText == nullptr) return encDataInit(direction, static_cast<char*>(nullptr));
  // This first call only counts the bytes. The conversion follows the current C locale, so a text
  // outside ASCII can give another key under another locale.
  size_t n = wcstombs(nullptr, keyText, 0);
  if (n == static_cast<size_t>(-1)) return RC_INVALID_PARM;
  std::unique_ptr<char[]> narrow(new (std::nothrow) char[n + 1]);
  if (!narrow) return RC_NO_MEMORY;
  wcstombs(narrow.get(), keyText, n + 1);
  int rc = encDataInit(direction, narrow.get());
  memset(narrow.get(), 0, n + 1);
  return rc;
}

// Takes a single type: a value with both type bits set gives 0, unlike new_Crypto, which tests
// bits.
uint8_t Crypto::getKeySize(uint8_t type) {
  switch (type) {
    case CRYPT_TYPE_DES: return 8;
    case CRYPT_TYPE_AES: return 16;
    default: return 0;
  }
}

// A zero byte is replaced because it would hold the product at 0 from there on. v stays below 2^32
// and a byte below 2^8, so the 64-bit product cannot overflow. Length 0 gives the start value.
uint32_t Crypto::encChecksum(const uint8_t* buf, uint32_t len) {
  uint64_t v = CRYPT_CHECKSUM_START;
  for (uint32_t i = 0; i < len; ++i)
    v = v * (buf[i] != 0 ? buf[i] : CRYPT_CHECKSUM_ZERO) % CRYPT_CHECKSUM_MODULUS;
  return static_cast<uint32_t>(v);
}

void Crypto::printBuffer(const uint8_t* buf, uint32_t len, int before, uint8_t direction) {
  if (!TR_ENCRYPTDETAIL || buf == nullptr) return;
  TRACE(TR_ENCRYPTDETAIL, "\n     Buffer (%d bytes) %s %s\n", static_cast<int>(len),
        before ? "before" : "after", (direction & 1) ? "encrypt" : "decrypt");
  auto line = [&](uint32_t from) {
    char hex[16 * 3 + 1] = {};
    char text[17] = {};
    uint32_t n = len - from < 16 ? len - from : 16;
    for (uint32_t i = 0; i < n; ++i) {
      snprintf(hex + 3 * i, 4, "%02X ", buf[from + i]);
      text[i] =
          (buf[from + i] >= 0x20 && buf[from + i] < 0x7F) ? static_cast<char>(buf[from + i]) : '.';
    }
    TRACE(TR_ENCRYPTDETAIL, "\n     %-48s       %s", hex, text);
  };
  // More than 64 bytes show the first and last 32: for 100 bytes the lines start at 0, 16, 68 and
  // 84.
  if (len > 64) {
    for (uint32_t off = 0; off < 32; off += 16) line(off);
    TRACE(TR_ENCRYPTDETAIL, "\n     .\n     .\n     .");
    for (uint32_t off = len - 32; off < len; off += 16) line(off);
  } else {
    for (uint32_t off = 0; off < len; off += 16) line(off);
  }
  TRACE(TR_ENCRYPTDETAIL, "\n\n");
}

// AES-128 counts only once the library is loaded: choosing it before would
// make the best cipher depend on a load that may fail.
uint8_t getEncryptionSupportMap() {
  bool aes = vyrIsSupported() && vyrIsLoaded();
  return static_cast<uint8_t>(CRYPT_TYPE_DES | (aes ? CRYPT_TYPE_AES : 0));
}

Crypto* new_Crypto(uint8_t type, int* rc) {
  int localRc = 0;
  if (rc == nullptr) rc = &localRc;
  *rc = 0;
  if (type == CRYPT_TYPE_BEST)
    type = (getEncryptionSupportMap() & CRYPT_TYPE_AES) ? CRYPT_TYPE_AES : CRYPT_TYPE_DES;
  // The type is tested by bits and DES first, so a map with both bits gives DES; CRYPT_TYPE_BEST
  // is settled before this.
  if (type & CRYPT_TYPE_DES) {
    TRACE(TR_ENCRYPT, "new_Crypto(): creating new DES-56 object\n");
    Crypto* c = new (std::nothrow) DESCrypt();
    if (c == nullptr) *rc = RC_NO_MEMORY;
    return c;
  }
  if (type & CRYPT_TYPE_AES) {
    TRACE(TR_ENCRYPT, "new_Crypto(): creating new AES-128 object\n");
    return vyrNewCrypto(type, rc);
  }
  TRACE(TR_ENCRYPT, "new_Crypto(): invalid parameter: <%d>\n", type);
  *rc = RC_INVALID_PARM;
  return nullptr;
}

void delete_Crypto(Crypto* c) {
  if (c == nullptr) return;
  // Called before delete because a virtual call from the base destructor would no longer reach the
  // derived class.
  c->cryptoCleanUp();
  delete c;
}
