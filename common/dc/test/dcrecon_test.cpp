/*
 * Tests the rebuilding of a file from a base and a delta, using hand-written byte strings where a
 * certain code is wanted and deltas made by the differencer for whole round trips. Where no
 * special setup is needed, the fixture's rebuild writes both inputs, prepares a template target,
 * calls dcReconstruct and checks that the old times came back whatever the return code.
 * MapSizeFlag changes the process-wide mapping window around some cases. Random data comes from
 * fixed seeds, so a failing iteration can be repeated.
 */
#include "common/dc/dcrecon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/dc/dcdeltafile.h"
#include "common/dc/dchpcp.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr time_t kOldTime = 1000000000;

// Draws through unsigned because uniform_int_distribution is not defined for character types.
Bytes randomBytes(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<unsigned> d(0, 255);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(d(rng));
  return b;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Sets DELTARECONMAPSIZE for its life.
struct MapSizeFlag {
  explicit MapSizeFlag(unsigned value) {
    TEST_DELTARECONMAPSIZE.set = 1;
    TEST_DELTARECONMAPSIZE.value = value;
  }
  // Clears the process-wide flag also when an ASSERT leaves the test early. It sets zero and not
  // an earlier value, so two of these are not to be nested.
  ~MapSizeFlag() {
    TEST_DELTARECONMAPSIZE.set = 0;
    TEST_DELTARECONMAPSIZE.value = 0;
  }
};

class DcReconTest : public ::testing::Test {
 protected:
  // The template: old content and old times, as the restore leaves it.
  std::string makeTarget(const char* name = "target") {
    // The target of an earlier call has mode 0400, which an ordinary owner cannot open for
    // writing, so it is removed before the new one is written.
    unlink(dir_.file(name).c_str());
    std::string t = dir_.write(name, "old content that must go");
    // The times are set after the content, since writing would move st_mtime; the chmod that
    // follows changes only st_ctime.
    struct timespec ts[2] = {{kOldTime, 0}, {kOldTime, 0}};
    utimensat(AT_FDCWD, t.c_str(), ts, 0);
    chmod(t.c_str(), 0400);
    return t;
  }

  // Hands back what the target holds on failure too, so a test can look at a partial result. The
  // checks inside are EXPECT, as ASSERT does not compile in a function that returns a value.
  int rebuild(const Bytes& base, const Bytes& delta, std::string* out,
              unsigned long long* bytes = nullptr) {
    std::string b = dir_.write("base", str(base));
    std::string d = dir_.write("delta", str(delta));
    std::string t = makeTarget();
    unsigned long long n = ~0ull;
    int rc = dcReconstruct(b.c_str(), d.c_str(), t.c_str(), &n);
    if (bytes) *bytes = n;
    *out = testsupport::readFile(t);
    struct stat st;
    EXPECT_EQ(stat(t.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kOldTime) << "times put back, rc " << rc;
    return rc;
  }

  // The delta of cur against base, made by the differencer.
  Bytes diffOf(const Bytes& base, const Bytes& cur) {
    std::string b = dir_.write("dbase", str(base));
    std::string n = dir_.write("dnew", str(cur));
    std::string d = dir_.file("ddelta");
    unlink(d.c_str());
    dcDiffSettings s;
    EXPECT_EQ(dcHPCPDiff(&s, b.c_str(), n.c_str(), d.c_str()), 0);
    std::string text = testsupport::readFile(d);
    return Bytes(text.begin(), text.end());
  }

  testsupport::TempDir dir_;
};

// In these strings two header bytes are followed by commands: 0x00 ends, a byte with the top bit
// clear adds that many literal bytes, and one with it set copies from the base. Example: 0x02 'x'
// 'y' adds xy, then 0x83 0x00 0x02 copies 3 bytes from offset 2, giving xy234. On the 10-byte
// base, offset 8 with length 2 ends at 10 and is accepted, while length 3 ends at 11 and is
// refused.
TEST_F(DcReconTest, CommandsAndTheirFailures) {
  const Bytes base = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  struct Case {
    const char* what;
    Bytes delta;
    int want;
    const char* content;  // when want is 0
  };
  const Case kCases[] = {
      {"empty delta", {0xC5, 0x01, 0x00}, 0, ""},
      {"other version", {0xC5, 0x07, 0x03, 'a', 'b', 'c', 0x00}, 0, "abc"},
      {"ADD and COPY", {0xC5, 0x01, 0x02, 'x', 'y', 0x83, 0x00, 0x02, 0x00}, 0, "xy234"},
      {"COPY to the base's end", {0xC5, 0x01, 0x82, 0x00, 0x08, 0x00}, 0, "89"},
      {"the whole base in form 3", {0xC5, 0x01, 0xEA, 0, 0, 0, 0, 0, 0, 0, 0x00}, 0, "0123456789"},
      {"wrong magic", {0xC6, 0x01, 0x00}, RC_DC_NOT_DELTA, nullptr},
      {"one byte", {0xC5}, RC_DC_NOT_DELTA, nullptr},
      {"COPY of length 0", {0xC5, 0x01, 0x80, 0x00, 0x00, 0x00}, RC_DC_BAD_COPY, nullptr},
      {"ADD cut short", {0xC5, 0x01, 0x03, 'a', 'b'}, RC_DC_DELTA_SHORT, nullptr},
      {"no END", {0xC5, 0x01, 0x01, 'a'}, RC_DC_DELTA_SHORT, nullptr},
      {"COPY cut short", {0xC5, 0x01, 0xC1, 0x00, 0x00}, RC_DC_DELTA_SHORT, nullptr},
      // Never read past the base.
      {"COPY past the end", {0xC5, 0x01, 0x83, 0x00, 0x08, 0x00}, RC_DC_BAD_COPY, nullptr},
      {"COPY at the end", {0xC5, 0x01, 0x81, 0x00, 0x0A, 0x00}, RC_DC_BAD_COPY, nullptr},
      {"COPY far out",
       {0xC5, 0x01, 0xE1, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0x00},
       RC_DC_BAD_COPY,
       nullptr},
      {"COPY longer than the base",
       {0xC5, 0x01, 0xEB, 0, 0, 0, 0, 0, 0, 0, 0x00},
       RC_DC_BAD_COPY,
       nullptr},
  };
  for (const Case& c : kCases) {
    std::string out;
    unsigned long long bytes;
    int rc = rebuild(base, c.delta, &out, &bytes);
    EXPECT_EQ(rc, c.want) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(out, c.content) << c.what;
      EXPECT_EQ(bytes, out.size()) << c.what;
    }
  }
}

TEST_F(DcReconTest, ArgumentsAndFilesThatAreRefused) {
  std::string b = dir_.write("base", "0123456789");
  // A valid delta with no command but END, so each refusal below comes from the argument under
  // test.
  std::string d = dir_.write("delta", str({0xC5, 0x01, 0x00}));
  std::string t = makeTarget();
  std::string victim = dir_.write("victim", "not to be touched");
  std::string link = dir_.file("link");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  unsigned long long n;
  EXPECT_EQ(dcReconstruct(nullptr, d.c_str(), t.c_str(), &n), RC_INVALID_PARM);
  EXPECT_EQ(dcReconstruct(b.c_str(), d.c_str(), t.c_str(), nullptr), RC_INVALID_PARM);
  EXPECT_EQ(dcReconstruct(b.c_str(), d.c_str(), dir_.file("none").c_str(), &n), RC_NOT_FOUND);
  EXPECT_EQ(dcReconstruct(dir_.file("none").c_str(), d.c_str(), t.c_str(), &n), RC_DC_MAP_FAILED);
  // A link planted as the target is not followed.
  EXPECT_NE(dcReconstruct(b.c_str(), d.c_str(), link.c_str(), &n), 0);
  EXPECT_NE(dcReconstructTavmo(b.c_str(), link.c_str(), &n), 0);
  EXPECT_EQ(testsupport::readFile(victim), "not to be touched");
}

// A base larger than the window: views are placed where the COPYs fall,
// going back to earlier regions and crossing view boundaries.
TEST_F(DcReconTest, WindowedViewsOfTheBase) {
  const uint32_t page = psGetAllocationGranularity();
  std::mt19937 rng(11);
  Bytes base = randomBytes(rng, 16 * page + 123);
  struct Copy {
    uint64_t offset, length;
  };
  // Offsets are counted in granules, so the boundaries are crossed for any page size: {page - 10,
  // 20} has ten bytes on each side of one, and {15 * page, page + 123} ends exactly with the base.
  const Copy kCopies[] = {
      {10ull * page + 5, 100},        {7, 5000}, {page - 10, 20},
      {3ull * page, 3ull * page},     {0, 1},    {15ull * page, page + 123},
      {2ull * page + 1, 2ull * page},
  };
  Bytes want;
  std::string path = dir_.file("windelta");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  {
    DcDeltaWriter w(fd);
    ASSERT_EQ(w.header(), 0);
    for (const Copy& c : kCopies) {
      ASSERT_EQ(w.copy(c.offset, c.length), 0);
      want.insert(want.end(), base.begin() + c.offset, base.begin() + c.offset + c.length);
    }
    ASSERT_EQ(w.end(), 0);
  }
  close(fd);
  std::string text = testsupport::readFile(path);
  Bytes delta(text.begin(), text.end());
  // The windows run from below one granule to above the whole base. The window decides only how
  // the base is mapped, so the rebuilt bytes have to be the same for each.
  for (unsigned window : {0u, 1u, page, 2 * page, 1u << 30}) {
    MapSizeFlag flag(window);
    std::string out;
    unsigned long long bytes;
    EXPECT_EQ(rebuild(base, delta, &out, &bytes), 0) << window;
    EXPECT_EQ(out, str(want)) << window;
    EXPECT_EQ(bytes, want.size()) << window;
  }
}

TEST(DcReconViews, NewMappingRange) {
  struct Case {
    uint64_t offset, length, baseSize, window;
    uint32_t granularity;
    uint64_t wantStart, wantLength;
  };
  // A view starts at the offset rounded down to the granularity, and the bytes in between count
  // towards its length. Offset 5000 goes down to 4096, 904 bytes earlier, so 9000 wanted bytes
  // need 9904. Offset 65000 goes down to 61440, where just 4096 bytes are left before 65536.
  const Case kCases[] = {
      {5000, 100, 65536, 4096, 4096, 4096, 4096},
      {100, 10, 65536, 4096, 4096, 0, 4096},         // below the granularity: from 0
      {5000, 9000, 65536, 4096, 4096, 4096, 9904},   // longer than the window
      {65000, 100, 65536, 8192, 4096, 61440, 4096},  // the rest of the base
      {5000, 100, 65536, 4096, 0, 5000, 4096},       // no granularity
  };
  for (const Case& c : kCases) {
    uint64_t start = c.offset, len = c.length;
    GetNewMappingRange(&start, &len, c.baseSize, c.window, c.granularity);
    EXPECT_EQ(start, c.wantStart) << c.offset;
    EXPECT_EQ(len, c.wantLength) << c.offset;
  }
  EXPECT_EQ(AdjustOffsetAllocGranularity(12345, 0), 12345u);
  EXPECT_EQ(AdjustOffsetAllocGranularity(12345, 4096), 12288u);
}

// Random files, random edits: what the differencer writes the reconstruction
// rebuilds exactly.
TEST_F(DcReconTest, RoundTripsRandomEdits) {
  std::mt19937 rng(20);
  for (int iter = 0; iter < 40; iter++) {
    size_t size = std::uniform_int_distribution<size_t>(0, 150000)(rng);
    Bytes base = randomBytes(rng, size);
    if (iter % 4 == 1) {  // repetitive data: many equal windows
      for (size_t i = 0; i < base.size(); i++) base[i] = static_cast<unsigned char>("abcab"[i % 5]);
    }
    Bytes cur = base;
    int edits = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int e = 0; e < edits; e++) {
      // The position may equal the size: an insert then appends, and the other two edits change
      // nothing. The min keeps those inside cur: 400 bytes from 900 in a file of 1000 touch 900 to
      // 999.
      size_t at = cur.empty() ? 0 : std::uniform_int_distribution<size_t>(0, cur.size())(rng);
      size_t len = std::uniform_int_distribution<size_t>(1, 400)(rng);
      switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0: {
          Bytes ins = randomBytes(rng, len);
          cur.insert(cur.begin() + at, ins.begin(), ins.end());
          break;
        }
        case 1: cur.erase(cur.begin() + at, cur.begin() + std::min(cur.size(), at + len)); break;
        default:
          for (size_t i = at; i < std::min(cur.size(), at + len); i++) cur[i] ^= 0x5A;
      }
    }
    Bytes delta = diffOf(base, cur);
    std::string out;
    unsigned long long bytes;
    ASSERT_EQ(rebuild(base, delta, &out, &bytes), 0) << iter;
    ASSERT_EQ(out, str(cur)) << iter;
    ASSERT_EQ(bytes, cur.size()) << iter;
  }
}

// A delta from disk or the server is outside input: any damage gives a code,
// never a read outside the base or the delta.
TEST_F(DcReconTest, DamagedDeltasGiveCodes) {
  std::mt19937 rng(30);
  Bytes base = randomBytes(rng, 3000);
  Bytes cur = base;
  for (size_t i = 100; i < 3000; i += 250) cur[i] ^= 1;
  const Bytes good = diffOf(base, cur);
  for (int iter = 0; iter < 1500; iter++) {
    Bytes d = good;
    int damages = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int k = 0; k < damages; k++) {
      size_t at = std::uniform_int_distribution<size_t>(0, d.size() - 1)(rng);
      switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0: d[at] = static_cast<unsigned char>(rng()); break;
        case 1: d.resize(at); break;
        default: d.insert(d.begin() + at, static_cast<unsigned char>(rng()));
      }
      // A cut at 0 leaves nothing, and d.size() - 1 in the next round would wrap to a huge index.
      if (d.empty()) break;
    }
    std::string out;
    unsigned long long bytes;
    int rc = rebuild(base, d, &out, &bytes);
    // Success is allowed, because a random byte can equal the one it replaces or hit literal data
    // or the version byte, which still rebuilds.
    ASSERT_TRUE(rc == 0 || rc == RC_DC_NOT_DELTA || rc == RC_DC_DELTA_SHORT || rc == RC_DC_BAD_COPY)
        << iter << " rc " << rc;
    // The count has to match the file on failure too, so the old content must be gone even when
    // the header is refused.
    ASSERT_EQ(bytes, out.size()) << iter;
  }
}

// A target that cannot take the bytes: an ADD gives 4519, a COPY 4531; the
// target keeps what was written and its times.
TEST_F(DcReconTest, WritesThatFail) {
  Bytes base(20000, 'b');
  Bytes add = {0xC5, 0x01};
  for (int i = 0; i < 100; i++) {
    add.push_back(100);
    add.insert(add.end(), 100, 'a');
  }
  add.push_back(0x00);
  // The length's upper part is 0x0271, or 625, and 625 * 32 is 20000; the five low bits of 0xE0
  // add nothing. The ADDs above make 10000 bytes, so both deltas go beyond the 5000-byte limit.
  Bytes copy = {0xC5, 0x01, 0xE0, 0, 0, 0, 0, 0, 0x02, 0x71, 0x00};  // 20000 bytes from 0
  struct Case {
    const Bytes* delta;
    int want;
  };
  for (const Case& c : {Case{&add, RC_DC_DELTA_WRITE}, Case{&copy, RC_DC_BAD_COPY}}) {
    std::string b = dir_.write("base", str(base));
    std::string d = dir_.write("delta", str(*c.delta));
    std::string t = makeTarget();
    // The limit and the ignored signal hold for a whole process, and an ordinary user cannot raise
    // a lowered hard limit again, so they are set in a child. Without SIG_IGN the write past 5000
    // bytes would end the child by SIGXFSZ instead of failing. The inputs are written before, as
    // the limit would stop the 20000-byte base too.
    int status = testsupport::inChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {5000, 5000};
      setrlimit(RLIMIT_FSIZE, &lim);
      unsigned long long n;
      int rc = dcReconstruct(b.c_str(), d.c_str(), t.c_str(), &n);
      return rc == c.want ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.want;
    struct stat st;
    ASSERT_EQ(stat(t.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kOldTime);
    EXPECT_LE(st.st_size, 5000);
  }
}

TEST_F(DcReconTest, TavmoCopiesTheWholeBase) {
  const uint32_t page = psGetAllocationGranularity();
  std::mt19937 rng(40);
  // Three granules and 77 bytes, so with a window of one granule the base does not divide into
  // full views.
  Bytes base = randomBytes(rng, 3 * page + 77);
  std::string b = dir_.write("base", str(base));
  for (unsigned window : {0u, page}) {
    MapSizeFlag flag(window);
    std::string t = makeTarget();
    unsigned long long n = 0;
    EXPECT_EQ(dcReconstructTavmo(b.c_str(), t.c_str(), &n), 0) << window;
    EXPECT_EQ(n, base.size());
    EXPECT_EQ(testsupport::readFile(t), str(base));
    struct stat st;
    ASSERT_EQ(stat(t.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kOldTime);
  }
  std::string empty = dir_.write("empty", "");
  std::string t = makeTarget();
  unsigned long long n;
  // There is no byte to copy, which counts as a bad copy, like the COPY of length 0 above.
  EXPECT_EQ(dcReconstructTavmo(empty.c_str(), t.c_str(), &n), RC_DC_BAD_COPY);
}

TEST_F(DcReconTest, CopyToTemplate) {
  std::mt19937 rng(50);
  // These 12293 bytes are fewer than the 20000 written into dst later, so a copy that did not cut
  // the file would leave 7707 old bytes behind.
  Bytes data = randomBytes(rng, 3 * 4096 + 5);
  std::string src = dir_.write("src", str(data));
  std::string dst = dir_.file("dst");
  EXPECT_EQ(dcReconCopyToTemplate(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(testsupport::readFile(dst), str(data));
  // An existing destination gets exactly the source, no old tail.
  dir_.write("dst", std::string(20000, 'z'));
  EXPECT_EQ(dcReconCopyToTemplate(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(testsupport::readFile(dst), str(data));
  EXPECT_EQ(dcReconCopyToTemplate(dir_.file("none").c_str(), dst.c_str()), RC_NOT_FOUND);
  EXPECT_EQ(dcReconCopyToTemplate(nullptr, dst.c_str()), RC_INVALID_PARM);
}

}  // namespace
