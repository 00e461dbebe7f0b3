#include "common/dc/cmlzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dc/test/cmlzwref.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/testflagrec.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A small deterministic generator: the data sets are the same on every run.
struct Rng {
  uint32_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

Bytes randomBytes(size_t n, uint32_t seed) {
  Rng r{seed};
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(r.next());
  return b;
}

Bytes textBytes(size_t n) {
  static const char* const kWords[] = {"the ",    "backup ", "of ",    "files ", "restore ",
                                       "server ", "node ",   "data ",  "and ",   "\n",
                                       "policy ", "class ",  "space ", "a ",     "version "};
  Rng r{7};
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[r.next() % (sizeof kWords / sizeof kWords[0])];
    b.insert(b.end(), w, w + strlen(w));
  }
  b.resize(n);
  return b;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Result {
  int rc = -1;  // 0 when the stream ended with 121 and CM_FINISHED; -1 when the calls ran away
  Bytes out;
  size_t outCount = 0;  // bytes handed over, also when they are not kept
};

// Drives one coder as a sender or a restorer does: input in pieces of
// inChunk (then no input, to end) into output buffers of outChunk bytes, the
// same input again after CM_OUTPUT_FULL, the next piece after CM_NEED_INPUT.
// More than maxCalls calls, or output beyond outCap, counts as a runaway;
// keep false only counts the output.
template <class Call>
Result drive(Call call, const Bytes& in, size_t inChunk, unsigned outChunk, size_t maxCalls,
             size_t outCap, bool keep) {
  Result r;
  Bytes obuf(outChunk);
  size_t pos = 0;
  for (size_t calls = 0; calls < maxCalls; calls++) {
    size_t len = std::min(inChunk, in.size() - pos);
    unsigned act = 12345;
    int st = 0;
    int rc = call(len ? in.data() + pos : nullptr, static_cast<unsigned>(len), obuf.data(),
                  outChunk, &act, &st);
    if (rc == RC_FINISHED && st == CM_FINISHED && act == 0) {
      r.rc = 0;
      break;
    }
    if (rc != 0) {
      r.rc = rc;
      break;
    }
    if (st == CM_OUTPUT_FULL) {
      r.outCount += act;
      if (act > outChunk || r.outCount > outCap) break;
      if (keep) r.out.insert(r.out.end(), obuf.begin(), obuf.begin() + act);
    } else if (st == CM_NEED_INPUT) {
      pos += len;
    } else {
      break;
    }
  }
  return r;
}

// One stream through a compressor already initialised: the coder of cmlzw.h
// or the reference (Compress is either's object type).
template <class Compress>
Result compressWith(Compress* c, const Bytes& data, size_t inChunk, unsigned outChunk) {
  return drive([c](auto... a) { return c->cmCompressData(c, a...); }, data, inChunk, outChunk,
               4 * data.size() + 100, SIZE_MAX, true);
}

Result compress(const Bytes& data, size_t inChunk, unsigned outChunk, unsigned short bits = 12) {
  cmCompress_t* c = cmNewCompression();
  if (c == nullptr || c->cmInitCompress(c, bits) != 0) return Result{};
  Result r = compressWith(c, data, inChunk, outChunk);
  cmDeleteCompression(c);
  return r;
}

// The restore side's loop over an expander; output beyond outCap counts as a
// runaway. keep false only counts the output.
template <class Expand>
Result expandWith(Expand* x, const Bytes& stream, size_t inChunk, unsigned outChunk,
                  size_t outCap = 1 << 24, bool keep = true) {
  return drive([x](auto... a) { return x->cmExpandData(x, a...); }, stream, inChunk, outChunk,
               stream.size() + outCap / outChunk + 100, outCap, keep);
}

Result expand(const Bytes& stream, size_t inChunk, unsigned outChunk, unsigned short bits = 16,
              size_t outCap = 1 << 24, bool keep = true) {
  cmExpand_t* x = cmNewExpansion();
  if (x == nullptr || x->cmInitExpand(x, bits) != 0) return Result{};
  Result r = expandWith(x, stream, inChunk, outChunk, outCap, keep);
  cmDeleteExpansion(x);
  return r;
}

const size_t kAll = SIZE_MAX;

// In a 12-bit stream of data that does not repeat, the table fills after
// 256 9-bit, 512 10-bit, 1024 11-bit and 2048 12-bit codes; the clear code
// starts the next 12-byte buffer.
constexpr size_t kClearBuf = 3 + 32 * 9 + 64 * 10 + 128 * 11 + 256 * 12;

TEST(CmLzw, CompressesToTheKnownStream) {
  struct Case {
    const char* in;
    unsigned short bits;
    Bytes want;
  };
  const Case kCases[] = {
      {"", 12, {}},
      {"abc", 12, {0xF1, 0xD9, 0xCC, 0x61, 0xC4, 0x8C, 0x01}},
      {"abc", 16, {0xF1, 0xD9, 0xCC, 0x61, 0xC4, 0x8C, 0x01}},
      {"abc", 9, {0xF1, 0xD9, 0xC9, 0x61, 0xC4, 0x8C, 0x01}},
      {"abc", 2, {0xF1, 0xD9, 0xC9, 0x61, 0xC4, 0x8C, 0x01}},
      {"abc", 11, {0xF1, 0xD9, 0xCB, 0x61, 0xC4, 0x8C, 0x01}},
      // a, then the new string "aa" (257), then a
      {"aaaa", 12, {0xF1, 0xD9, 0xCC, 0x61, 0x02, 0x86, 0x01}},
  };
  for (const Case& c : kCases) {
    Result r = compress(bytesOf(c.in), kAll, 64, c.bits);
    EXPECT_EQ(r.rc, 0) << c.in << " " << c.bits;
    EXPECT_EQ(r.out, c.want) << c.in << " " << c.bits;
    Result back = expand(c.want, kAll, 64);
    EXPECT_EQ(back.rc, 0) << c.in;
    EXPECT_EQ(back.out, bytesOf(c.in)) << c.in;
  }
}

TEST(CmLzw, EmptyInputFinishesOnTheFirstCall) {
  cmCompress_t* c = cmNewCompression();
  ASSERT_EQ(c->cmInitCompress(c, 12), 0);
  unsigned char out[16];
  unsigned act = 99;
  int st = 0;
  EXPECT_EQ(c->cmCompressData(c, nullptr, 0, out, sizeof out, &act, &st), RC_FINISHED);
  EXPECT_EQ(st, CM_FINISHED);
  EXPECT_EQ(act, 0u);
  cmDeleteCompression(c);
}

// Every chunking gives the same stream, and every chunking of that stream
// gives the data back: the smallest output buffers make code buffers wait,
// and at 12 bytes the buffer before a clear code and the clear code's own
// buffer meet in one call.
TEST(CmLzw, EveryChunkingRoundTrips) {
  struct Data {
    const char* name;
    Bytes bytes;
  };
  const Data kData[] = {
      {"random", randomBytes(12000, 1)},  // about three table clears
      {"text", textBytes(40000)},
      {"zeros", Bytes(60000, 0)},
      {"one byte", Bytes(1, 'x')},
  };
  const size_t kInChunks[] = {1, 2, 3, 7, 64, 4093, kAll};
  const unsigned kCmpOut[] = {12, 13, 17, 64, 4096};
  const size_t kExpIn[] = {1, 2, 5, 13, 100, kAll};
  const unsigned kExpOut[] = {1, 2, 3, 13, 4096, 1 << 20};
  for (const Data& d : kData) {
    Result ref = compress(d.bytes, kAll, 1 << 20);
    ASSERT_EQ(ref.rc, 0) << d.name;
    ASSERT_LT(ref.out.size(), d.bytes.size() + d.bytes.size() / 2 + 16) << d.name;
    for (size_t in : kInChunks)
      for (unsigned out : kCmpOut) {
        Result r = compress(d.bytes, in, out);
        EXPECT_EQ(r.rc, 0) << d.name << " in " << in << " out " << out;
        EXPECT_TRUE(r.out == ref.out) << d.name << " in " << in << " out " << out;
      }
    for (size_t in : kExpIn)
      for (unsigned out : kExpOut) {
        Result r = expand(ref.out, in, out);
        EXPECT_EQ(r.rc, 0) << d.name << " in " << in << " out " << out;
        EXPECT_TRUE(r.out == d.bytes) << d.name << " in " << in << " out " << out;
      }
  }
}

// At 12 bits a whole code buffer is as long as the smallest output buffer: a
// stream whose last buffer is full and had to wait ends in a buffer that it
// fills exactly. Lengths in the 12-bit stretch before the first clear end
// at every position of the last buffer.
TEST(CmLzw, LastCodeBufferFitsTheSmallestOutputBuffer) {
  for (size_t n = 3000; n < 3032; n++) {
    const Bytes data = randomBytes(n, 11);
    Result ref = compress(data, kAll, 4096);
    Result small = compress(data, kAll, 12);
    EXPECT_EQ(small.rc, 0) << n;
    EXPECT_TRUE(small.out == ref.out) << n;
    EXPECT_TRUE(expand(small.out, kAll, 4096).out == data) << n;
  }
}

TEST(CmLzw, EveryWidthRoundTripsThroughWideEnoughExpanders) {
  const Bytes kInputs[] = {randomBytes(9000, 3), textBytes(20000)};
  for (unsigned short bits = 9; bits <= 12; bits++)
    for (const Bytes& data : kInputs) {
      Result s = compress(data, 1000, 12, bits);
      ASSERT_EQ(s.rc, 0) << bits;
      ASSERT_GE(s.out.size(), 3u);
      EXPECT_EQ(s.out[2], 0xC0 | bits);
      for (unsigned short xbits : {bits, static_cast<unsigned short>(16)}) {
        Result r = expand(s.out, 777, 100, xbits);
        EXPECT_EQ(r.rc, 0) << bits << " into " << xbits;
        EXPECT_TRUE(r.out == data) << bits << " into " << xbits;
      }
    }
}

// Where the widths change and the clear code falls: what another reader of
// the stream relies on.
TEST(CmLzw, ClearCodeStartsTheBufferAfterTheFull12BitTable) {
  Result s = compress(randomBytes(12000, 1), kAll, 1 << 20);
  ASSERT_GT(s.out.size(), kClearBuf + 12);
  EXPECT_EQ(s.out[kClearBuf], 0x00);
  EXPECT_EQ(s.out[kClearBuf + 1] & 0x0F, 0x01);
}

TEST(CmLzw, BadStreamsGiveTheirCodes) {
  struct Case {
    const char* what;
    Bytes stream;
    unsigned short bits;
    int want;
  };
  const Case kCases[] = {
      {"first magic byte", {0xF0, 0xD9, 0xCC, 0x61, 0xC4, 0x8C, 0x01}, 16, RC_LZW_BAD_MAGIC},
      {"second magic byte", {0xF1, 0xD8, 0xCC, 0x61, 0xC4, 0x8C, 0x01}, 16, RC_LZW_BAD_MAGIC},
      {"16 bits into 12", {0xF1, 0xD9, 0xD0, 0x61, 0xC4, 0x8C, 0x01}, 12, RC_LZW_TOO_WIDE},
      {"12 bits into 11", {0xF1, 0xD9, 0xCC, 0x61, 0xC4, 0x8C, 0x01}, 11, RC_LZW_TOO_WIDE},
      {"width below 9", {0xF1, 0xD9, 0xC5, 0x61, 0xC4, 0x8C, 0x01}, 16, RC_LZW_CORRUPT},
      {"header cut short", {0xF1, 0xD9}, 16, RC_LZW_CORRUPT},
      // 9-bit codes 300, 0x61: the first code names no string yet
      {"first code a string", {0xF1, 0xD9, 0xCC, 0x2C, 0xC3, 0x00}, 16, RC_LZW_CORRUPT},
  };
  for (const Case& c : kCases)
    for (size_t in : {size_t{1}, kAll}) {
      cmExpand_t* x = cmNewExpansion();
      ASSERT_EQ(x->cmInitExpand(x, c.bits), 0);
      Result r = expandWith(x, c.stream, in, 64);
      EXPECT_EQ(r.rc, c.want) << c.what << " in " << in;
      EXPECT_TRUE(r.out.empty()) << c.what;
      unsigned char out[8];
      unsigned act;
      int st;
      EXPECT_EQ(x->cmExpandData(x, c.stream.data(), 3, out, sizeof out, &act, &st),
                RC_UNKNOWN_ERROR)
          << c.what << ": the stream cannot go on";
      cmDeleteExpansion(x);
    }
}

TEST(CmLzw, ShortStreamsExpandToNothing) {
  const Bytes kStreams[] = {{}, {0xF1, 0xD9, 0xCC}, {0xF1, 0xD9, 0xD0}, {0xF1, 0xD9, 0xCC, 0x61}};
  for (const Bytes& s : kStreams)
    for (size_t in : {size_t{1}, kAll}) {
      Result r = expand(s, in, 1);
      EXPECT_EQ(r.rc, 0) << s.size();
      EXPECT_TRUE(r.out.empty()) << s.size();
    }
}

TEST(CmLzw, CallsOutOfSequenceAreRefused) {
  unsigned char out[64];
  const unsigned char in[] = {'a', 'b', 'c'};
  unsigned act;
  int st;
  cmCompress_t* c = cmNewCompression();
  EXPECT_EQ(c->cmCompressData(c, in, 3, out, sizeof out, &act, &st), RC_UNKNOWN_ERROR)
      << "before init";
  ASSERT_EQ(c->cmInitCompress(c, 12), 0);
  EXPECT_EQ(c->cmCompressData(c, in, 3, out, 11, &act, &st), RC_INVALID_PARM) << "short output";
  EXPECT_EQ(c->cmCompressData(c, in, 3, nullptr, 64, &act, &st), RC_INVALID_PARM) << "no output";
  EXPECT_EQ(c->cmCompressData(c, in, 3, out, sizeof out, &act, &st), 0);
  EXPECT_EQ(st, CM_NEED_INPUT);
  EXPECT_EQ(act, 3u) << "the header so far";
  c->cmEndCompress(c);
  EXPECT_EQ(c->cmCompressData(c, nullptr, 0, out, sizeof out, &act, &st), RC_UNKNOWN_ERROR)
      << "after end";
  cmDeleteCompression(c);
  cmDeleteCompression(nullptr);

  cmExpand_t* x = cmNewExpansion();
  EXPECT_EQ(x->cmExpandData(x, in, 3, out, sizeof out, &act, &st), RC_UNKNOWN_ERROR)
      << "before init";
  ASSERT_EQ(x->cmInitExpand(x, 16), 0);
  EXPECT_EQ(x->cmExpandData(x, in, 3, out, 0, &act, &st), RC_INVALID_PARM) << "no output";
  x->cmEndExpand(x);
  EXPECT_EQ(x->cmExpandData(x, in, 3, out, sizeof out, &act, &st), RC_UNKNOWN_ERROR) << "after end";
  cmDeleteExpansion(x);
  cmDeleteExpansion(nullptr);
}

// A second initialisation with a wider width must not keep the narrower
// width's tables: their indexes run to 2^width.
TEST(CmLzw, ReinitialisationWithAWiderWidthGrowsTheTables) {
  const Bytes data = randomBytes(12000, 5);
  const Bytes abc = bytesOf("abc");
  Result ref = compress(data, kAll, 1 << 20);

  cmCompress_t* c = cmNewCompression();
  Bytes out(1 << 20);
  unsigned act;
  int st;
  ASSERT_EQ(c->cmInitCompress(c, 9), 0);
  ASSERT_EQ(c->cmCompressData(c, abc.data(), 3, out.data(), 64, &act, &st), 0);
  ASSERT_EQ(c->cmInitCompress(c, 12), 0);
  ASSERT_EQ(c->cmCompressData(c, data.data(), data.size(), out.data(), out.size(), &act, &st), 0);
  ASSERT_EQ(st, CM_NEED_INPUT);
  ASSERT_EQ(c->cmCompressData(c, nullptr, 0, out.data(), out.size(), &act, &st), 0);
  ASSERT_EQ(st, CM_OUTPUT_FULL);
  EXPECT_TRUE(Bytes(out.begin(), out.begin() + act) == ref.out);
  cmDeleteCompression(c);

  cmExpand_t* x = cmNewExpansion();
  ASSERT_EQ(x->cmInitExpand(x, 9), 0);
  Result small = expandWith(x, compress(abc, kAll, 64, 9).out, kAll, 64);
  EXPECT_EQ(small.out, abc);
  ASSERT_EQ(x->cmInitExpand(x, 12), 0);
  Result r = expandWith(x, ref.out, kAll, 4096);
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out == data);
  cmDeleteExpansion(x);
}

// 9-bit codes 0x61 and 300 (beyond the next free code 257).
const Bytes kOutOfSequence = {0xF1, 0xD9, 0xCC, 0x61, 0x58, 0x02};

TEST(CmLzw, CodeBeyondTheTableIsRepairedAndLogged) {
  testsupport::TraceCapture cap;
  Result r = expand(kOutOfSequence, kAll, 64);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, bytesOf("aaa")) << "300 read as 257, the string being defined";
  EXPECT_TRUE(
      cap.logged("The 3th code was found to be out of sequence.\nThe code (300) was "
                 "greater than (257)"));
}

TEST(CmLzw, RetryLimitTestFlagEndsAnOutOfSequenceStream) {
  struct Case {
    unsigned limit;
    int want;
  };
  const Case kCases[] = {{0, RC_LZW_CORRUPT}, {1, 0}};
  for (const Case& c : kCases) {
    TEST_EXPANSIONRETRYLIMIT.set = 1;
    TEST_EXPANSIONRETRYLIMIT.value = c.limit;
    Result r = expand(kOutOfSequence, kAll, 64);
    TEST_EXPANSIONRETRYLIMIT.set = 0;
    TEST_EXPANSIONRETRYLIMIT.value = 0;
    EXPECT_EQ(r.rc, c.want) << c.limit;
  }
}

// A version-1 stream reads the bytes 2 to 11 of the clear code's buffer again
// as the first bytes of the 9-bit data that follows, unless they equal those
// of the buffer saved at the 256th 12-bit load. Our compressor leaves the
// previous buffer's bytes behind the clear code, so its streams read as
// version 1 replay nothing; moving the first 10 bytes after the clear code's
// buffer into it makes the version-1 form of the same data.
TEST(CmLzw, Version1ReplaysTheClearBufferUnlessItIsTheSavedOne) {
  const Bytes data = randomBytes(6000, 1);  // one table clear
  const Bytes v2 = compress(data, kAll, 1 << 20).out;
  ASSERT_GT(v2.size(), kClearBuf + 40);
  ASSERT_EQ(v2[kClearBuf], 0x00);
  Bytes same = v2;
  same[2] = 0x8C;
  Bytes moved(same.begin(), same.begin() + kClearBuf + 2);
  moved.insert(moved.end(), v2.begin() + kClearBuf + 12, v2.end());
  ASSERT_FALSE(std::equal(moved.begin() + kClearBuf + 2, moved.begin() + kClearBuf + 12,
                          v2.begin() + kClearBuf - 10));
  for (const Bytes* v1 : {&same, &moved})
    for (size_t in : {size_t{1}, size_t{100}, kAll}) {
      Result r = expand(*v1, in, 4096);
      EXPECT_EQ(r.rc, 0) << v1->size() << " in " << in;
      EXPECT_TRUE(r.out == data) << v1->size() << " in " << in;
    }
  moved[2] = 0xCC;
  Result r = expand(moved, kAll, 4096);
  EXPECT_FALSE(r.rc == 0 && r.out == data) << "version 2 replays nothing";
}

// A 10-bit version-1 stream whose replayed bytes hold a clear code again,
// with bytes that differ from the saved ones each time: replaying there would
// read the same bytes for ever without taking input.
TEST(CmLzw, Version1ClearAmongReplayedBytesReplaysNothing) {
  const Bytes s = {0xF1, 0xD9, 0x8A, 0xE1, 0xA6, 0xC3, 0xCA, 0x2E, 0xD2, 0x9C,
                   0x1C, 0x60, 0x21, 0xE6, 0x54, 0x00, 0xC8, 0xA2, 0x52};
  for (size_t in : {size_t{1}, kAll}) {
    Result r = expand(s, in, 4096, 16, 1 << 20);
    EXPECT_TRUE(r.rc == 0 || r.rc == RC_LZW_CORRUPT) << in << " " << r.rc;
    EXPECT_LT(r.outCount, 1000u) << in;
  }
}

// Hostile and damaged streams: whatever they hold, the expander stays inside
// its tables and buffers (the sanitizer build watches), ends every stream in
// a bounded number of calls and answers 0 or 176.
TEST(CmLzw, DamagedStreamsNeverLeaveTheirBounds) {
  const Bytes data = randomBytes(7000, 9);
  const Bytes stream = compress(data, kAll, 1 << 20).out;
  Rng rng{42};

  // Cut anywhere: what comes out is the start of the data.
  for (size_t cut = 0; cut < stream.size(); cut += 1 + rng.next() % 23) {
    Bytes s(stream.begin(), stream.begin() + cut);
    Result r = expand(s, 1 + rng.next() % 50, 1 + rng.next() % 70, 12);
    ASSERT_EQ(r.rc, 0) << cut;
    ASSERT_LE(r.out.size(), data.size()) << cut;
    ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << cut;
  }

  // One bit flipped after the header.
  for (int i = 0; i < 200; i++) {
    Bytes s = stream;
    s[3 + rng.next() % (s.size() - 3)] ^= static_cast<unsigned char>(1u << (rng.next() % 8));
    Result r = expand(s, 1 + rng.next() % 300, 1 + rng.next() % 500, 16);
    ASSERT_TRUE(r.rc == 0 || r.rc == RC_LZW_CORRUPT) << i << " " << r.rc;
  }

  // Random codes behind a valid header of every width and both versions, into
  // expanders as narrow as the stream allows. Repaired codes may each add a
  // byte to the string before, so the output may grow with the square of the
  // codes; no single code yields more than the decode stack.
  for (int i = 0; i < 400; i++) {
    unsigned bits = 9 + rng.next() % 8;
    Bytes s = randomBytes(rng.next() % 3000, rng.next() | 1);
    s.insert(s.begin(), {0xF1, 0xD9, static_cast<unsigned char>(bits | (rng.next() & 0xC0))});
    unsigned short xbits = static_cast<unsigned short>(bits + rng.next() % (17 - bits));
    size_t cap = (s.size() * 8 / 9 + 1) << xbits;
    Result r = expand(s, 1 + rng.next() % 600, 1 + rng.next() % 4000, xbits, cap, false);
    ASSERT_TRUE(r.rc == 0 || r.rc == RC_LZW_CORRUPT)
        << i << " " << r.rc << " header " << int(s[2]) << " into " << xbits;
  }
}

// ---- The coder against the reference (cmlzwref.h), byte for byte ----

// Bytes in which no two neighbouring pairs are alike (a de Bruijn sequence of
// byte pairs): every byte but the first ends a string of one byte, so n bytes
// give exactly n codes and the lengths below fall at known places of the
// stream. In a 12-bit stream the width grows after codes 256, 768 and 1792,
// and the table is full at code 3840, where the clear code goes out.
Bytes pairsOnce(size_t n) {
  // The sequence of the Lyndon words of length 1 and 2 in order.
  Bytes b;
  for (unsigned a = 0; a < 256 && b.size() < n; a++) {
    b.push_back(static_cast<unsigned char>(a));
    for (unsigned c = a + 1; c < 256 && b.size() + 2 <= n; c++) {
      b.push_back(static_cast<unsigned char>(a));
      b.push_back(static_cast<unsigned char>(c));
    }
  }
  b.resize(std::min(n, b.size()));
  return b;
}

// Runs of one byte of random lengths between random bytes.
Bytes runs(size_t n, uint32_t seed) {
  Rng r{seed};
  Bytes b;
  while (b.size() < n) {
    const unsigned char c = static_cast<unsigned char>(r.next());
    b.insert(b.end(), r.next() % 3 == 0 ? r.next() % 2000 : 1 + r.next() % 4, c);
  }
  b.resize(n);
  return b;
}

struct Chunking {
  size_t in;
  unsigned out;
};
constexpr Chunking kChunkings[] = {{kAll, 1 << 22}, {1, 12}, {7, 13}, {4093, 64}, {65536, 65536}};

Result refCompress(const Bytes& data, size_t inChunk, unsigned outChunk, unsigned short bits) {
  cmlzwref::cmCompress_t* c = cmlzwref::cmNewCompression();
  if (c == nullptr || c->cmInitCompress(c, bits) != 0) return Result{};
  Result r = compressWith(c, data, inChunk, outChunk);
  cmlzwref::cmDeleteCompression(c);
  return r;
}

// Text, random data, runs and zeros, each long enough for several table
// clears, at every width, in pieces of every size: the same stream as the
// reference writes, and back to the data.
TEST(CmLzwReference, CompressesToTheReferenceStream) {
  struct Data {
    const char* name;
    Bytes bytes;
  };
  const Data kData[] = {
      {"text", textBytes(150000)}, {"random", randomBytes(40000, 3)}, {"runs", runs(120000, 5)},
      {"zeros", Bytes(300000, 0)}, {"pairs once", pairsOnce(65536)},
  };
  for (const Data& d : kData)
    for (unsigned short bits = 9; bits <= 12; bits++)
      for (const Chunking& k : kChunkings) {
        SCOPED_TRACE(testing::Message()
                     << d.name << " bits " << bits << " in " << k.in << " out " << k.out);
        const Result want = refCompress(d.bytes, k.in, k.out, bits);
        ASSERT_EQ(want.rc, 0);
        const Result got = compress(d.bytes, k.in, k.out, bits);
        EXPECT_EQ(got.rc, 0);
        ASSERT_TRUE(got.out == want.out) << got.out.size() << " bytes, want " << want.out.size();
        if (k.in == kAll) {
          EXPECT_TRUE(expand(got.out, 4093, 65536).out == d.bytes);
        }
      }
}

// Streams that end at every place around the width changes and the first
// two clears: the last buffer is cut anywhere in its 8 codes.
TEST(CmLzwReference, StreamEndsAroundEveryWidthChangeAndClear) {
  const Bytes all = pairsOnce(8000);
  const size_t kAround[] = {1, 8, 256, 768, 1792, 3840, 3840 + 256, 2 * 3840};
  for (size_t at : kAround)
    for (size_t n = at > 12 ? at - 12 : 1; n <= at + 12; n++) {
      const Bytes data(all.begin(), all.begin() + n);
      for (const Chunking& k : {Chunking{kAll, 1 << 16}, Chunking{3, 12}}) {
        const Result want = refCompress(data, k.in, k.out, 12);
        const Result got = compress(data, k.in, k.out, 12);
        EXPECT_EQ(got.rc, 0) << n;
        ASSERT_TRUE(got.out == want.out) << n << " in " << k.in;
      }
    }
}

// One object through many streams, widths changing between them: a clear
// code's buffer carries bytes left by the buffers before it, also those of
// an earlier stream, and they must be the reference's.
TEST(CmLzwReference, ReusedObjectsMatchTheReference) {
  const Bytes kStreams[] = {randomBytes(9000, 7), textBytes(30000),     Bytes(),
                            runs(20000, 9),       randomBytes(5000, 8), pairsOnce(4000)};
  const unsigned short kBits[] = {12, 11, 12, 9, 12, 10};
  cmCompress_t* c = cmNewCompression();
  cmlzwref::cmCompress_t* ref = cmlzwref::cmNewCompression();
  cmExpand_t* x = cmNewExpansion();
  cmlzwref::cmExpand_t* xref = cmlzwref::cmNewExpansion();
  for (size_t i = 0; i < sizeof kBits / sizeof kBits[0]; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(c->cmInitCompress(c, kBits[i]), 0);
    ASSERT_EQ(ref->cmInitCompress(ref, kBits[i]), 0);
    const Result got = compressWith(c, kStreams[i], 1000, 100);
    const Result want = compressWith(ref, kStreams[i], 1000, 100);
    EXPECT_EQ(got.rc, 0);
    ASSERT_TRUE(got.out == want.out);
    ASSERT_EQ(x->cmInitExpand(x, static_cast<unsigned short>(16 - i % 2 * 4)), 0);
    ASSERT_EQ(xref->cmInitExpand(xref, static_cast<unsigned short>(16 - i % 2 * 4)), 0);
    const Result back = expandWith(x, got.out, 333, 4000);
    EXPECT_EQ(back.rc, 0);
    EXPECT_TRUE(back.out == kStreams[i]);
    EXPECT_TRUE(expandWith(xref, got.out, 333, 4000).out == back.out);
  }
  cmDeleteCompression(c);
  cmlzwref::cmDeleteCompression(ref);
  cmDeleteExpansion(x);
  cmlzwref::cmDeleteExpansion(xref);
}

// Expansions of sound, damaged and made-up streams of both versions and every
// width, fed and drained in random pieces: the same codes, bytes and calls as
// the reference's, whatever the stream holds.
TEST(CmLzwReference, ExpandsAsTheReferenceDoes) {
  Rng rng{77};
  std::vector<Bytes> streams;
  for (unsigned short bits = 9; bits <= 12; bits++) {
    streams.push_back(compress(textBytes(60000), kAll, 1 << 20, bits).out);
    streams.push_back(compress(randomBytes(20000, bits), kAll, 1 << 20, bits).out);
    streams.push_back(compress(runs(50000, bits), kAll, 1 << 20, bits).out);
  }
  const size_t sound = streams.size();
  for (size_t i = 0; i < sound; i++) {
    // The version-1 form, one bit flipped, cut short.
    Bytes v1 = streams[i];
    v1[2] &= static_cast<unsigned char>(~CM_HDR_VERSION2);
    streams.push_back(v1);
    for (int k = 0; k < 8; k++) {
      Bytes s = streams[i];
      s[3 + rng.next() % (s.size() - 3)] ^= static_cast<unsigned char>(1u << (rng.next() % 8));
      streams.push_back(s);
    }
    streams.emplace_back(streams[i].begin(), streams[i].begin() + rng.next() % streams[i].size());
  }
  // Random codes behind a header of every width and both versions.
  for (int i = 0; i < 200; i++) {
    Bytes s = randomBytes(rng.next() % 3000, rng.next() | 1);
    const unsigned bits = 9 + rng.next() % 8;
    s.insert(s.begin(), {0xF1, 0xD9, static_cast<unsigned char>(bits | (rng.next() & 0xC0))});
    streams.push_back(s);
  }
  // One object each for all streams, as the restore side keeps its expander:
  // what a stream leaves in the tables must not reach the next.
  cmExpand_t* x = cmNewExpansion();
  cmlzwref::cmExpand_t* ref = cmlzwref::cmNewExpansion();
  for (size_t i = 0; i < streams.size(); i++) {
    const Bytes& s = streams[i];
    const unsigned bits = s.size() > 2 ? s[2] & CM_HDR_BITS_MASK : 12;
    const unsigned short xbits =
        static_cast<unsigned short>(std::max(12u, bits) + rng.next() % (17 - std::max(12u, bits)));
    const size_t in = 1 + rng.next() % 700;
    const unsigned out = 1 + rng.next() % 5000;
    const size_t cap = (s.size() * 8 / 9 + 1) << xbits;
    ASSERT_EQ(ref->cmInitExpand(ref, xbits), 0);
    ASSERT_EQ(x->cmInitExpand(x, xbits), 0);
    const Result want = expandWith(ref, s, in, out, cap, i < sound * 11);
    const Result got = expandWith(x, s, in, out, cap, i < sound * 11);
    ASSERT_EQ(got.rc, want.rc) << i << " in " << in << " out " << out << " into " << xbits;
    ASSERT_EQ(got.outCount, want.outCount) << i;
    ASSERT_TRUE(got.out == want.out) << i;
  }
  cmDeleteExpansion(x);
  cmlzwref::cmDeleteExpansion(ref);
}

}  // namespace
