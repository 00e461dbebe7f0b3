/*
 * Compares the differ's output with hand-made bytes and checks what a failed run leaves on disk.
 * The fixture writes both inputs to files, runs dcHPCPDiff and reads the delta back. A delta is C5
 * 01, then instructions, then 00. An ADD is a count byte and its literals; a COPY has the high bit
 * set, a form in the next bits and the low five bits of its length in the rest.
 */
#include "common/dc/dchpcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Callers pass disjoint ranges, such as 'a' to 'z' against 'A' to 'Z', where a chance match would
// change the expected bytes.
Bytes randomBytes(std::mt19937& rng, size_t n, unsigned lo = 0, unsigned hi = 255) {
  std::uniform_int_distribution<unsigned> d(lo, hi);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(d(rng));
  return b;
}

class DcHPCPDiffTest : public ::testing::Test {
 protected:
  // The delta of newData against base, through the files.
  Bytes diff(const Bytes& base, const Bytes& newData, int* rc = nullptr) {
    std::string b = dir_.write("base", std::string(base.begin(), base.end()));
    std::string n = dir_.write("new", std::string(newData.begin(), newData.end()));
    std::string d = dir_.file("delta");
    // The differ refuses a delta path that exists, so the file of an earlier call has to go first.
    unlink(d.c_str());
    int r = dcHPCPDiff(&settings_, b.c_str(), n.c_str(), d.c_str());
    if (rc) *rc = r;
    EXPECT_TRUE(rc || r == 0) << r;
    std::string s = testsupport::readFile(d);
    return Bytes(s.begin(), s.end());
  }

  testsupport::TempDir dir_;
  dcDiffSettings settings_;
};

TEST(DcRollingHash, RolledEqualsDirectAndIsTheLast20Bits) {
  dcRollingHash kr = KRInit(16, 1048576);
  // The factor for the byte leaving the window is 256 to the 15th modulo 2 to the 20th, which is
  // 0. Older bytes therefore drop out of the hash by themselves.
  EXPECT_EQ(kr.power, 0u);
  std::mt19937 rng(5);
  Bytes b = randomBytes(rng, 4096);
  uint32_t h = KRHash(kr, b.data());
  for (size_t p = 1; p + 16 <= b.size(); p++) {
    h = KRHashInc(kr, h, b[p - 1], b[p + 15]);
    ASSERT_EQ(h, KRHash(kr, b.data() + p)) << p;
    ASSERT_EQ(h, ((b[p + 13] & 0x0Fu) << 16 | b[p + 14] << 8 | b[p + 15])) << p;
  }
}

TEST_F(DcHPCPDiffTest, IdenticalFilesGiveOneCopy) {
  Bytes data(100);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i);
  // COPY(0, 100) in form 1: A4 holds 4 in its low five bits, 00 00 is the offset, and 03 adds 3 *
  // 32.
  EXPECT_EQ(diff(data, data), (Bytes{0xC5, 0x01, 0xA4, 0x00, 0x00, 0x03, 0x00}));
}

TEST_F(DcHPCPDiffTest, ShortAndEmptyNewFilesAreOneAdd) {
  Bytes base(100, 'a');
  EXPECT_EQ(diff(base, {}), (Bytes{0xC5, 0x01, 0x00}));
  // 16 bytes equal to the base: never scanned, still one ADD.
  Bytes sixteen(16, 'a');
  Bytes want = {0xC5, 0x01, 16};
  want.insert(want.end(), sixteen.begin(), sixteen.end());
  want.push_back(0x00);
  EXPECT_EQ(diff(base, sixteen), want);
}

TEST_F(DcHPCPDiffTest, ALiteralRunOf300BytesIsThreeAdds) {
  std::mt19937 rng(1);
  Bytes base = randomBytes(rng, 1000, 'a', 'z');
  Bytes lit = randomBytes(rng, 300, 'A', 'Z');
  Bytes d = diff(base, lit);
  // 300 splits into 127 + 127 + 46, since a count byte with the high bit set would read as a COPY.
  // The three count bytes make 303.
  ASSERT_EQ(d.size(), 2u + 303u + 1u);
  EXPECT_EQ(d[2], 127);
  EXPECT_EQ(d[2 + 128], 127);
  EXPECT_EQ(d[2 + 256], 46);
  EXPECT_EQ(d.back(), 0x00);
}

TEST_F(DcHPCPDiffTest, ARepeatedSequenceIsCopiedFromItsFirstOccurrence) {
  std::mt19937 rng(2);
  Bytes seq = randomBytes(rng, 20, 'A', 'Z');
  Bytes base = randomBytes(rng, 100, 'a', 'z');
  base.insert(base.end(), seq.begin(), seq.end());
  Bytes filler = randomBytes(rng, 50, 'a', 'z');
  base.insert(base.end(), filler.begin(), filler.end());
  base.insert(base.end(), seq.begin(), seq.end());
  Bytes newData = seq;
  for (unsigned char c : {'0', '1', '2', '3', '4'}) newData.push_back(c);
  // The sequence stands at 100 and again at 170. 94 is form 0 with length 20, followed by the
  // two-byte offset 100.
  EXPECT_EQ(diff(base, newData),
            (Bytes{0xC5, 0x01, 0x94, 0x00, 100, 5, '0', '1', '2', '3', '4', 0x00}));
}

// new = A B against base = A C A B: A matches at base 0, B at the second
// A's end; the look-behind sees that the bytes before B's range equal A and
// makes the two one COPY from the second A.
TEST_F(DcHPCPDiffTest, AdjacentCopiesWithEqualBaseBytesBecomeOne) {
  std::mt19937 rng(3);
  Bytes a = randomBytes(rng, 200, 'a', 'm');
  Bytes b = randomBytes(rng, 300, 'n', 'z');
  Bytes c = randomBytes(rng, 100, 'A', 'Z');
  // Base layout: A at 0, C at 200, A again at 300, B at 500. Unjoined, the copies would be (0,
  // 200) and (500, 300).
  Bytes base = a;
  base.insert(base.end(), c.begin(), c.end());
  base.insert(base.end(), a.begin(), a.end());
  base.insert(base.end(), b.begin(), b.end());
  Bytes newData = a;
  newData.insert(newData.end(), b.begin(), b.end());
  // COPY(300, 500) in form 1: 500 = 15 * 32 + 20.
  EXPECT_EQ(diff(base, newData), (Bytes{0xC5, 0x01, 0xB4, 0x01, 0x2C, 15, 0x00}));
}

TEST_F(DcHPCPDiffTest, AnEditBetweenCopies) {
  std::mt19937 rng(4);
  Bytes base = randomBytes(rng, 70100);
  Bytes newData(base.begin(), base.begin() + 40);
  // Flipping all bits makes this byte differ from base[40] for certain, so the first COPY ends
  // after 40 bytes.
  newData.push_back(static_cast<unsigned char>(base[40] ^ 0xFF));
  newData.insert(newData.end(), base.begin() + 70000, base.begin() + 70040);
  // A8 00 00 01 is COPY(0, 40), the length being 8 + 1 * 32. Offset 70000 does not fit in two
  // bytes, so C8 selects the form with three: 01 11 70.
  Bytes want = {0xC5,        0x01, 0xA8, 0x00, 0x00, 0x01, 1,
                newData[40], 0xC8, 0x01, 0x11, 0x70, 0x01, 0x00};
  EXPECT_EQ(diff(base, newData), want);
}

TEST_F(DcHPCPDiffTest, FailuresAndWhatIsLeftBehind) {
  std::string base = dir_.write("b", "base data");
  std::string cur = dir_.write("n", "new data");
  std::string existing = dir_.write("exists", "keep me");
  std::string missing = dir_.file("missing");
  // The link's target does not exist. Following the link would create it, which the check on
  // "victim" below would notice.
  ASSERT_EQ(symlink(dir_.file("victim").c_str(), dir_.file("link").c_str()), 0);
  struct Case {
    const char* what;
    std::string base, cur, delta;
    int want;
  };
  const Case kCases[] = {
      {"no base", missing, cur, dir_.file("d1"), RC_DC_MAP_FAILED},
      {"no new file", base, missing, dir_.file("d2"), RC_NOT_FOUND},
      {"delta exists", base, cur, existing, RC_DC_DELTA_CREATE},
      {"delta is a link", base, cur, dir_.file("link"), RC_DC_DELTA_CREATE},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(dcHPCPDiff(&settings_, c.base.c_str(), c.cur.c_str(), c.delta.c_str()), c.want)
        << c.what;
  }
  EXPECT_EQ(access(dir_.file("d1").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir_.file("d2").c_str(), F_OK), -1);
  EXPECT_EQ(testsupport::readFile(existing), "keep me");
  EXPECT_EQ(access(dir_.file("victim").c_str(), F_OK), -1);
  EXPECT_EQ(dcHPCPDiff(&settings_, nullptr, cur.c_str(), existing.c_str()), RC_INVALID_PARM);

  // Sizes are checked before a byte is touched.
  DcDeltaWriter w(-1);
  // One real byte stands behind a claimed size of DC_DIFF_MAX_FILE. The limit itself already
  // counts as too large.
  unsigned char one = 0;
  EXPECT_EQ(dcHPCPDiffBuffers(&settings_, &one, DC_DIFF_MAX_FILE, &one, 1, &w),
            RC_DC_FILE_TOO_LARGE);
  EXPECT_EQ(dcHPCPDiffBuffers(&settings_, &one, 1, &one, DC_DIFF_MAX_FILE, &w),
            RC_DC_FILE_TOO_LARGE);
}

// A write that fails half way removes the delta: a delta file that exists
// is complete.
TEST_F(DcHPCPDiffTest, AFailedWriteRemovesThePartialDelta) {
  std::mt19937 rng(6);
  Bytes base = randomBytes(rng, 1000);
  Bytes cur = randomBytes(rng, 200000);
  std::string b = dir_.write("base", std::string(base.begin(), base.end()));
  std::string n = dir_.write("new", std::string(cur.begin(), cur.end()));
  std::string d = dir_.file("delta");
  // The limit holds for a whole process, hence the child. The inputs are written before it is set,
  // as the new file alone exceeds it.
  int status = testsupport::inChild([&] {
    // By default this signal ends the process; ignored, it lets the write fail with an error the
    // differ can return.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &lim);
    dcDiffSettings s;
    int rc = dcHPCPDiff(&s, b.c_str(), n.c_str(), d.c_str());
    return rc == RC_DC_DELTA_WRITE ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(access(d.c_str(), F_OK), -1);
}

}  // namespace
