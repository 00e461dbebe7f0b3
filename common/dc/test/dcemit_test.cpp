#include "common/dc/dcemit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/dc/test/dcfixture.h"
#include "common/unx/rcodes.h"

namespace {

using dctest::DcFixture;

struct DcEmit : DcFixture {
  void SetUp() override {
    DcFixture::SetUp();
    obj = open();
    ASSERT_NE(obj, nullptr);
  }
  std::string hex(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
      snprintf(b, sizeof b, "%02X ", c);
      out += b;
    }
    return out;
  }
};

TEST_F(DcEmit, ByteDifferencingThroughTheObject) {
  std::string data(100, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  std::string a = tmp.write("a", data), b = tmp.write("b", data);
  std::string delta = tmp.file("delta");
  ASSERT_EQ(obj->dcHPCPDiff(obj, a.c_str(), b.c_str(), delta.c_str()), 0);
  EXPECT_EQ(hex(testsupport::readFile(delta)), "C5 01 A4 00 00 03 00 ");
  EXPECT_EQ(obj->dcHPCPDiff(nullptr, a.c_str(), b.c_str(), delta.c_str()), RC_INVALID_PARM);
}

// Each slot writes its command before returning, so commands of several
// calls keep their order on the descriptor.
TEST_F(DcEmit, SlotsWriteCommandsInOrder) {
  std::string lit(300, 'q');
  std::string path = tmp.file("delta");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const auto* data = reinterpret_cast<const unsigned char*>(lit.data());
  EXPECT_EQ(obj->dcEmitAdd(obj, 0, 300, data, fd), 0);
  // Longer than the 29 length bits of one COPY: split in two.
  EXPECT_EQ(obj->dcEmitCopy(obj, 0x10, (1u << 29) + 4, fd), 0);
  EXPECT_EQ(obj->dcEmitEnd(obj, fd), 0);
  EXPECT_EQ(obj->dcEmitCopy(obj, 0x100000000ull, 5, fd), RC_DC_DELTA_WRITE);
  EXPECT_EQ(obj->dcEmitAdd(obj, 0, 1, nullptr, fd), RC_INVALID_PARM);
  close(fd);
  EXPECT_EQ(obj->dcEmitEnd(obj, -1), RC_INVALID_PARM);
  std::string got = testsupport::readFile(path);
  std::string want =
      "\x7F" + lit.substr(0, 127) + "\x7F" + lit.substr(0, 127) + "\x2E" + lit.substr(0, 46);
  ASSERT_EQ(got.size(), want.size() + 8 + 8 + 1);
  EXPECT_EQ(got.substr(0, want.size()), want);
  // (2^29 - 1) bytes from 0x10, then 5 bytes from 0x10 + 2^29 - 1.
  EXPECT_EQ(hex(got.substr(want.size())), "FF 00 00 00 10 FF FF FF E5 20 00 00 0F 00 00 00 00 ");
}

// The look-behind joins a COPY to the held one when the held bytes also
// stand just before the new base range, and writes the held one otherwise.
TEST_F(DcEmit, LookBehindJoinsCopiesTheBaseAllows) {
  // base: "abcdabcdXYZ..." so [0,4) equals [4,8).
  std::string baseText = "abcdabcdXYZWVUTSRQPO";
  const auto* base = reinterpret_cast<const unsigned char*>(baseText.data());
  std::string path = tmp.file("delta");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  fixupQueue* q = nullptr;
  ASSERT_EQ(obj->dcInitFixup(obj, &q), 0);
  EXPECT_EQ(obj->dcCacheCommand(obj, 0, 0, 4, 0, nullptr, base, fd, q), RC_INVALID_PARM);
  ASSERT_EQ(obj->dcCacheCommand(obj, 1, 0, 4, 0, nullptr, base, fd, q), 0);
  // [8,12) after a held [0,4): base[4,8) equals base[0,4), so one COPY of [4,12).
  ASSERT_EQ(obj->dcCacheCommand(obj, 1, 8, 4, 4, nullptr, base, fd, q), 0);
  EXPECT_EQ(q->offset, 4u);
  EXPECT_EQ(q->length, 8u);
  EXPECT_EQ(q->position, 0u);
  // [2,5): too close to the start for the 8 held bytes: the held COPY is written.
  ASSERT_EQ(obj->dcCacheCommand(obj, 1, 2, 3, 8, nullptr, base, fd, q), 0);
  EXPECT_EQ(testsupport::readFile(path).size(), 3u);
  ASSERT_EQ(obj->dcFlushFixup(obj, q, nullptr, fd), 0);
  EXPECT_EQ(q->kind, DC_FIXUP_NONE);
  ASSERT_EQ(obj->dcFlushFixup(obj, q, nullptr, fd), 0);  // nothing held: nothing written
  EXPECT_EQ(obj->dcTerminateFixup(obj, q), 0);
  close(fd);
  EXPECT_EQ(hex(testsupport::readFile(path)), "88 00 04 83 00 02 ");
}

}  // namespace
