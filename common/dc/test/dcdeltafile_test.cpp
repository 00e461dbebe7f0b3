#include "common/dc/dcdeltafile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes fileBytes(const std::string& path) {
  std::string s = testsupport::readFile(path);
  return Bytes(s.begin(), s.end());
}

// Runs body against a writer on a new file and returns what was written.
template <class F>
Bytes written(const testsupport::TempDir& dir, F body, int* rc) {
  std::string path = dir.file("delta");
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  {
    DcDeltaWriter w(fd);
    *rc = body(w);
    if (*rc == 0) *rc = w.flush();
  }
  close(fd);
  return fileBytes(path);
}

Bytes encode(uint32_t offset, uint32_t length) {
  unsigned char out[DC_COPY_MAX_SIZE];
  unsigned n = dcEncodeCopy(offset, length, out);
  return Bytes(out, out + n);
}

struct CopyCase {
  uint32_t offset;
  uint32_t length;
  Bytes want;
};
const CopyCase kCopyCases[] = {
    {0, 100, {0xA4, 0x00, 0x00, 0x03}},                               // form 1: 3 * 32 + 4
    {0, 31, {0x9F, 0x00, 0x00}},                                      // form 0, longest
    {65535, 1, {0x81, 0xFF, 0xFF}},                                   // form 0, highest offset
    {65535, 8191, {0xBF, 0xFF, 0xFF, 0xFF}},                          // form 1, longest
    {65536, 1, {0xC1, 0x01, 0x00, 0x00, 0x00}},                       // form 2 from 65536
    {70000, 40, {0xC8, 0x01, 0x11, 0x70, 0x01}},                      // form 2
    {70000, 9000, {0xE8, 0x00, 0x01, 0x11, 0x70, 0x00, 0x01, 0x19}},  // form 3: 281 * 32 + 8
    {0, 8192, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},      // small offset, long copy
    {16777216, 1, {0xE1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0xFFFFFFFF, DC_COPY_MAX_LEN, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(DcDeltaFile, CopyFormsAndTheirDecoding) {
  testsupport::TempDir dir;
  for (const CopyCase& c : kCopyCases) {
    EXPECT_EQ(encode(c.offset, c.length), c.want) << c.offset << "/" << c.length;
    // The reader gets back what the writer put.
    std::string path = dir.file("one");
    unlink(path.c_str());
    Bytes file = {DC_DELTA_MAGIC, DC_DELTA_VERSION};
    file.insert(file.end(), c.want.begin(), c.want.end());
    file.push_back(DC_CMD_END);
    dir.write("one", std::string(file.begin(), file.end()));
    int fd = open(path.c_str(), O_RDONLY);
    DcDeltaReader r(fd);
    DcDeltaCmd cmd;
    ASSERT_EQ(r.header(), 0);
    ASSERT_EQ(r.next(&cmd), 0);
    EXPECT_EQ(cmd.kind, DcDeltaCmd::COPY);
    EXPECT_EQ(cmd.offset, c.offset);
    EXPECT_EQ(cmd.length, c.length);
    ASSERT_EQ(r.next(&cmd), 0);
    EXPECT_EQ(cmd.kind, DcDeltaCmd::END);
    close(fd);
  }
}

TEST(DcDeltaFile, LongLiteralRunsAreSplitInto127ByteAdds) {
  testsupport::TempDir dir;
  Bytes data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 7 + 1);
  int rc;
  Bytes out = written(
      dir, [&](DcDeltaWriter& w) { return w.add(data.data(), data.size()); }, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(out.size(), 303u);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[128], 127);
  EXPECT_EQ(out[256], 46);
  EXPECT_EQ(Bytes(out.begin() + 257, out.end()), Bytes(data.begin() + 254, data.end()));
}

// Form 3 holds 29 length bits: a longer copy must become several, else its
// top bits are lost and the rebuilt file comes out short.
TEST(DcDeltaFile, CopiesLongerThanTheLargestFormAreSplit) {
  testsupport::TempDir dir;
  int rc;
  uint64_t len = (1ull << 30) + 5;
  Bytes out = written(
      dir, [&](DcDeltaWriter& w) { return w.copy(10, len); }, &rc);
  ASSERT_EQ(rc, 0);
  Bytes want = encode(10, DC_COPY_MAX_LEN);
  Bytes second = encode(10 + DC_COPY_MAX_LEN, DC_COPY_MAX_LEN);
  Bytes third = encode(10 + 2 * DC_COPY_MAX_LEN, 7);
  want.insert(want.end(), second.begin(), second.end());
  want.insert(want.end(), third.begin(), third.end());
  EXPECT_EQ(out, want);

  out = written(
      dir, [&](DcDeltaWriter& w) { return w.copy(5, 0); }, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(out.empty()) << "a COPY of nothing would be refused when read";
}

TEST(DcDeltaFile, OffsetsBeyond32BitsAreRefused) {
  testsupport::TempDir dir;
  struct Case {
    uint64_t offset;
    uint64_t length;
    int want;
  };
  const Case kCases[] = {
      {1ull << 32, 1, RC_DC_DELTA_WRITE},
      {0xFFFFFFFFull, 1, 0},
      // The split's second COPY would start past 32 bits.
      {0xFFFFFFFFull, DC_COPY_MAX_LEN + 1ull, RC_DC_DELTA_WRITE},
  };
  for (const Case& c : kCases) {
    int rc;
    Bytes out = written(
        dir, [&](DcDeltaWriter& w) { return w.copy(c.offset, c.length); }, &rc);
    EXPECT_EQ(rc, c.want) << c.offset;
    if (c.want != 0) {
      EXPECT_TRUE(out.empty()) << c.offset;
    }
  }
}

TEST(DcDeltaFile, AFailedWriteIsReportedAndSticks) {
  testsupport::TempDir dir;
  dir.write("ro", "");
  int fd = open(dir.file("ro").c_str(), O_RDONLY);
  DcDeltaWriter w(fd);
  ASSERT_EQ(w.header(), 0);  // buffered
  EXPECT_EQ(w.end(), RC_DC_DELTA_WRITE);
  unsigned char b = 'x';
  EXPECT_EQ(w.add(&b, 1), RC_DC_DELTA_WRITE);
  close(fd);
}

TEST(DcDeltaFile, TheReaderChecksEveryLength) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    Bytes file;
    int headerRc;
    int lastRc;  // of the command after the valid ones
  };
  const Case kCases[] = {
      {"empty", {}, RC_DC_NOT_DELTA, 0},
      {"one byte", {0xC5}, RC_DC_NOT_DELTA, 0},
      {"wrong magic", {0xC6, 0x01, 0x00}, RC_DC_NOT_DELTA, 0},
      {"other version", {0xC5, 0x02, 0x00}, 0, 0},
      {"no END", {0xC5, 0x01}, 0, RC_DC_DELTA_SHORT},
      {"ADD cut short", {0xC5, 0x01, 0x03, 'a', 'b'}, 0, RC_DC_DELTA_SHORT},
      {"COPY form 0 cut short", {0xC5, 0x01, 0x81, 0x00}, 0, RC_DC_DELTA_SHORT},
      {"COPY form 3 cut short", {0xC5, 0x01, 0xE1, 0, 0, 0, 0, 0, 0}, 0, RC_DC_DELTA_SHORT},
      {"COPY of length 0, form 0", {0xC5, 0x01, 0x80, 0x00, 0x00}, 0, RC_DC_BAD_COPY},
      {"COPY of length 0, form 1", {0xC5, 0x01, 0xA0, 0x00, 0x00, 0x00}, 0, RC_DC_BAD_COPY},
      {"COPY of length 0, form 3", {0xC5, 0x01, 0xE0, 1, 2, 3, 4, 0, 0, 0}, 0, RC_DC_BAD_COPY},
  };
  for (const Case& c : kCases) {
    std::string path = dir.write("d", std::string(c.file.begin(), c.file.end()));
    int fd = open(path.c_str(), O_RDONLY);
    DcDeltaReader r(fd);
    EXPECT_EQ(r.header(), c.headerRc) << c.what;
    if (c.headerRc == 0) {
      DcDeltaCmd cmd;
      EXPECT_EQ(r.next(&cmd), c.lastRc) << c.what;
      if (c.lastRc == 0) {
        EXPECT_EQ(cmd.kind, DcDeltaCmd::END) << c.what;
      }
    }
    close(fd);
  }
}

// Commands larger than one refill of the reader's buffer still decode whole.
TEST(DcDeltaFile, CommandsAcrossBufferRefills) {
  testsupport::TempDir dir;
  int rc;
  Bytes lit(127);
  for (size_t i = 0; i < lit.size(); i++) lit[i] = static_cast<unsigned char>(i);
  Bytes out = written(
      dir,
      [&](DcDeltaWriter& w) {
        int r = w.header();
        for (int i = 0; i < 2000 && r == 0; i++) {
          r = w.add(lit.data(), 1 + i % 127);
          if (r == 0) r = w.copy(static_cast<uint64_t>(i) * 70001, 1 + i);
        }
        return r == 0 ? w.end() : r;
      },
      &rc);
  ASSERT_EQ(rc, 0);
  int fd = open(dir.file("delta").c_str(), O_RDONLY);
  DcDeltaReader r(fd);
  ASSERT_EQ(r.header(), 0);
  for (int i = 0; i < 2000; i++) {
    DcDeltaCmd cmd;
    ASSERT_EQ(r.next(&cmd), 0);
    ASSERT_EQ(cmd.kind, DcDeltaCmd::ADD);
    ASSERT_EQ(cmd.length, 1u + i % 127);
    ASSERT_EQ(Bytes(cmd.data, cmd.data + cmd.length), Bytes(lit.begin(), lit.begin() + cmd.length));
    ASSERT_EQ(r.next(&cmd), 0);
    ASSERT_EQ(cmd.kind, DcDeltaCmd::COPY);
    ASSERT_EQ(cmd.offset, static_cast<uint64_t>(i) * 70001);
    ASSERT_EQ(cmd.length, 1u + i);
  }
  DcDeltaCmd cmd;
  ASSERT_EQ(r.next(&cmd), 0);
  EXPECT_EQ(cmd.kind, DcDeltaCmd::END);
  close(fd);
}

}  // namespace
