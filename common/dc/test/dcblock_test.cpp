#include "common/dc/dcblock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/dc/ccbase.h"
#include "common/dc/dcdeltafile.h"
#include "common/dc/dcrecon.h"
#include "common/dc/test/dcfixture.h"
#include "common/unx/rcodes.h"

namespace {

using dctest::DcFixture;

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::vector<DcDeltaCmd> commands(const std::string& path, int* rc) {
  std::vector<DcDeltaCmd> out;
  int fd = open(path.c_str(), O_RDONLY);
  DcDeltaReader r(fd);
  *rc = r.header();
  DcDeltaCmd c{};
  while (*rc == 0 && (*rc = r.next(&c)) == 0 && c.kind != DcDeltaCmd::END) {
    c.data = nullptr;
    out.push_back(c);
  }
  close(fd);
  return out;
}

struct DcBlock : DcFixture {
  void SetUp() override {
    DcFixture::SetUp();
    obj = open();
    ASSERT_NE(obj, nullptr);
  }
  // The block checksum file of base with block size block.
  std::string sumsOf(const std::string& base, unsigned block) {
    std::string src = tmp.file("base-src");
    put(src, base);
    std::string sums = tmp.file("sums");
    unlink(sums.c_str());
    unsigned long long n = 0;
    EXPECT_EQ(ccBlockCache(obj, block, src.c_str(), sums.c_str(), base.size(), &n), 0);
    return sums;
  }
  // The delta of cur against the checksums of base; *rc the differencer's code.
  std::string diff(const std::string& base, const std::string& cur, unsigned block, int* rc) {
    std::string sums = sumsOf(base, block);
    std::string now = tmp.file("new");
    put(now, cur);
    std::string delta = tmp.file("delta");
    unlink(delta.c_str());
    *rc = obj->dcBlock2Delta(obj, sums.c_str(), now.c_str(), delta.c_str(), cur.size());
    return delta;
  }
  std::string rebuild(const std::string& base, const std::string& delta) {
    std::string b = tmp.file("rb-base");
    put(b, base);
    std::string t = tmp.write("rb-target", "");
    unsigned long long n = 0;
    EXPECT_EQ(dcReconstruct(b.c_str(), delta.c_str(), t.c_str(), &n), 0);
    return testsupport::readFile(t);
  }
};

TEST_F(DcBlock, EqualFileGivesOneCopyPerBlock) {
  std::string base = pattern(8192, 1);
  int rc = -1;
  std::string delta = diff(base, base, 4096, &rc);
  ASSERT_EQ(rc, 0);
  const unsigned char want[] = {0xC5, 0x01, 0xA0, 0x00, 0x00, 0x80, 0xA0, 0x10, 0x00, 0x80, 0x00};
  EXPECT_EQ(testsupport::readFile(delta),
            std::string(reinterpret_cast<const char*>(want), sizeof want));
}

// Edits in some blocks of a file of several windows: every untouched block
// is a COPY of its own range, and the delta rebuilds the edited file.
TEST_F(DcBlock, EditedBlocksBecomeAddsAndTheDeltaRoundTrips) {
  const unsigned B = 4096;
  std::string base = pattern(300000, 5);
  struct Case {
    const char* what;
    size_t newSize;
    std::vector<size_t> edits;  // offsets changed
  } cases[] = {
      {"same size", base.size(), {10, 70000, 70001, 299999}},
      {"longer than the base", base.size() + 20000, {150000}},
      {"shorter than the base", 100000, {0}},
      {"one byte past a block", 4097 * 16 + 1, {}},
  };
  for (const Case& c : cases) {
    std::string cur = base.substr(0, std::min(base.size(), c.newSize));
    if (c.newSize > cur.size()) cur += pattern(c.newSize - cur.size(), 9);
    std::vector<bool> changed((cur.size() + B - 1) / B, false);
    for (size_t off : c.edits) {
      cur[off] = static_cast<char>(cur[off] ^ 0x5A);
      changed[off / B] = true;
    }
    for (size_t b = base.size() / B + (base.size() % B ? 1 : 0); b < changed.size(); ++b)
      changed[b] = true;  // blocks beyond the base's records
    if (base.size() % B && cur.size() > base.size()) changed[base.size() / B] = true;
    // A last short block differs from the full base block at its place.
    if (cur.size() % B && cur.size() != base.size()) changed.back() = true;

    int rc = -1;
    std::string delta = diff(base, cur, B, &rc);
    ASSERT_EQ(rc, 0) << c.what;
    int prc = -1;
    std::vector<DcDeltaCmd> cmds = commands(delta, &prc);
    ASSERT_EQ(prc, 0) << c.what;
    size_t pos = 0, block = 0;
    for (const DcDeltaCmd& cmd : cmds) {
      if (cmd.kind == DcDeltaCmd::COPY) {
        EXPECT_EQ(cmd.offset, pos) << c.what;
        EXPECT_EQ(pos % B, 0u) << c.what;
        EXPECT_FALSE(changed[pos / B]) << c.what << " block " << pos / B;
        ++block;
      }
      pos += cmd.length;
    }
    EXPECT_EQ(pos, cur.size()) << c.what;
    size_t unchanged = 0;
    for (bool ch : changed) unchanged += !ch;
    EXPECT_EQ(block, unchanged) << c.what;
    EXPECT_EQ(rebuild(base, delta), cur) << c.what;
  }
}

TEST_F(DcBlock, BadChecksumFilesFailAndLeaveNoDelta) {
  std::string base = pattern(8192, 2);
  std::string sums = testsupport::readFile(sumsOf(base, 4096));
  unsigned zero = 0, tooBig = 65537;
  std::string zeroBlock = sums, bigBlock = sums;
  memcpy(&zeroBlock[0], &zero, 4);
  memcpy(&bigBlock[0], &tooBig, 4);
  struct Case {
    const char* what;
    std::string bytes;
    int rc;
  } cases[] = {
      {"no block size", sums.substr(0, 2), RC_DC_DELTA_SHORT},
      {"block size 0", zeroBlock, RC_DC_DELTA_SHORT},
      {"block larger than a window", bigBlock, RC_DC_DELTA_SHORT},
      {"second record cut", sums.substr(0, 4 + 32 + 10), RC_DC_DELTA_SHORT},
  };
  std::string now = tmp.file("now");
  put(now, base);
  std::string delta = tmp.file("delta");
  for (const Case& c : cases) {
    std::string s = tmp.file("bad-sums");
    put(s, c.bytes);
    EXPECT_EQ(obj->dcBlock2Delta(obj, s.c_str(), now.c_str(), delta.c_str(), base.size()), c.rc)
        << c.what;
    EXPECT_FALSE(exists(delta)) << c.what;
  }
}

TEST_F(DcBlock, OpenFailures) {
  std::string base = pattern(5000, 3);
  std::string sums = sumsOf(base, 4096);
  std::string now = tmp.file("now");
  put(now, base);
  std::string delta = tmp.write("delta", "existing");
  EXPECT_EQ(dcBlock2Delta(nullptr, sums.c_str(), now.c_str(), delta.c_str(), 5000),
            RC_INVALID_PARM);
  EXPECT_EQ(dcBlock2Delta(obj, sums.c_str(), nullptr, delta.c_str(), 5000), RC_INVALID_PARM);
  // An existing delta file is neither used nor removed.
  EXPECT_NE(dcBlock2Delta(obj, sums.c_str(), now.c_str(), delta.c_str(), 5000), 0);
  EXPECT_EQ(testsupport::readFile(delta), "existing");
  unlink(delta.c_str());
  // A link at the checksum file's name is refused.
  std::string link = tmp.file("sums-link");
  ASSERT_EQ(symlink(sums.c_str(), link.c_str()), 0);
  EXPECT_NE(dcBlock2Delta(obj, link.c_str(), now.c_str(), delta.c_str(), 5000), 0);
  EXPECT_FALSE(exists(delta));
  EXPECT_EQ(dcBlock2Delta(obj, sums.c_str(), tmp.file("gone").c_str(), delta.c_str(), 5000),
            RC_NOT_FOUND);
  EXPECT_FALSE(exists(delta));
  // A file shorter than the size given cannot be mapped past its end.
  EXPECT_EQ(dcBlock2Delta(obj, sums.c_str(), now.c_str(), delta.c_str(), 9000), RC_DC_MAP_FAILED);
  EXPECT_FALSE(exists(delta));
}

// The bytes are read from the new file at the offset, as ADDs of 127 at most.
TEST_F(DcBlock, EmitAddReadsThePiecesFromTheFile) {
  std::string data = pattern(1000, 8);
  std::string now = tmp.file("now");
  put(now, data);
  std::string delta = tmp.file("delta");
  int in = ::open(now.c_str(), O_RDONLY);
  int out = ::open(delta.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(obj->dcBlockEmitAdd(obj, 500, 300, in, out), 0);
  EXPECT_EQ(obj->dcBlockEmitAdd(obj, 900, 200, in, out), RC_DC_DELTA_SHORT);
  close(in);
  close(out);
  std::string got = testsupport::readFile(delta);
  std::string want = std::string(1, '\x7F') + data.substr(500, 127) + std::string(1, '\x7F') +
                     data.substr(627, 127) + std::string(1, '\x2E') + data.substr(754, 46);
  EXPECT_EQ(got.substr(0, want.size()), want);
}

}  // namespace
