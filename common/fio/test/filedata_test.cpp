#include "common/fio/filedata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fio/hlopen.h"
#include "common/fio/test/fiotestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

using fiotest::fileAttrib;
using fiotest::Spec;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

std::string zeros(size_t n) { return std::string(n, '\0'); }

class FileData : public ::testing::Test {
 protected:
  TempDir tmp;
  fiotest::PublishedOptions opts;

  void SetUp() override { opts.o.opt.MAKESPARSEFILE = 1; }

  // Restores data into name through HlOpen/FileOpen/FileWrite/FileClose,
  // handing it over in chunks of the given size.
  void restore(const std::string& name, Attrib a, const std::string& data, size_t chunk,
               int16_t mode = HL_MODE_CREATE, fileSpec_t* useSpec = nullptr) {
    Spec own(tmp.path(), name);
    fileSpec_t* spec = useSpec ? useSpec : own.spec;
    void* hl = nullptr;
    ASSERT_EQ(HlOpen(spec, &a, mode, nullptr, nullptr, &hl), 0) << name;
    void* fd = nullptr;
    ASSERT_EQ(FileOpen(spec, &a, mode, nullptr, &fd, hl), 0);
    ASSERT_NE(fd, nullptr);
    for (size_t pos = 0; pos < data.size(); pos += chunk) {
      std::string piece = data.substr(pos, chunk);
      uint32_t written = 0;
      ASSERT_EQ(FileWrite(fd, reinterpret_cast<uint8_t*>(&piece[0]), piece.size(), &written), 0);
      ASSERT_EQ(written, piece.size());
    }
    ASSERT_EQ(FileClose(fd), 0);
    ASSERT_EQ(HlClose(hl), 0);
  }

  struct stat statOf(const std::string& name) {
    struct stat st;
    EXPECT_EQ(stat(tmp.file(name).c_str(), &st), 0) << name;
    return st;
  }
};

// Data, a large run of zeros, data, and a trailing run of zeros.
std::string sparsePattern() {
  return std::string(4096, 'A') + zeros(1 << 20) + std::string(5000, 'B') + zeros(1 << 20);
}

TEST_F(FileData, SparseRestoreLeavesHolesAndKeepsFullLength) {
  const std::string data = sparsePattern();
  restore("sparse", fileAttrib(data.size(), 0644, true), data, 65536);
  opts.o.opt.MAKESPARSEFILE = 0;
  restore("dense", fileAttrib(data.size(), 0644, true), data, 65536);

  struct stat sparse = statOf("sparse"), dense = statOf("dense");
  EXPECT_EQ(sparse.st_size, static_cast<off_t>(data.size()));  // the trailing hole counts
  EXPECT_EQ(dense.st_size, static_cast<off_t>(data.size()));
  EXPECT_EQ(readFile(tmp.file("sparse")), data);
  EXPECT_LT(sparse.st_blocks * 4, dense.st_blocks);
  EXPECT_LT(sparse.st_blocks * 512, 256 * 1024);
}

TEST_F(FileData, AFileOfZerosIsOneHoleOfFullLength) {
  const std::string data = zeros(10 << 20);
  restore("allzero", fileAttrib(data.size(), 0600, true), data, 65536);
  struct stat st = statOf("allzero");
  EXPECT_EQ(st.st_size, 10 << 20);
  EXPECT_LT(st.st_blocks * 512, 64 * 1024);
  EXPECT_EQ(readFile(tmp.file("allzero")), data);
}

TEST_F(FileData, ContentSurvivesEveryChunking) {
  // Zero runs that start and end off the 1024-byte grid, single zero bytes
  // inside data, and a trailing hole that is shorter than one block.
  std::string data = std::string(100, 'a') + zeros(3000) + "b" + zeros(1) + std::string(2000, 'c') +
                     zeros(5000) + std::string(1023, 'd') + zeros(1024) + "e" + zeros(700);
  for (size_t chunk : {1u, 7u, 1000u, 1024u, 1500u, 4096u, 65536u}) {
    std::string name = "chunk" + std::to_string(chunk);
    restore(name, fileAttrib(data.size(), 0644, true), data, chunk);
    EXPECT_EQ(readFile(tmp.file(name)), data) << chunk;
    EXPECT_EQ(statOf(name).st_size, static_cast<off_t>(data.size())) << chunk;
  }
}

TEST_F(FileData, HolesOnlyForObjectsThatMayBeSparse) {
  const std::string data = zeros(1 << 20);
  restore("notsparse", fileAttrib(data.size(), 0644, false), data, 65536);
  Attrib down = fileAttrib(data.size(), 0644, false);
  down.stateFlags |= ATTRIB_STATE_DOWNLEVEL;
  restore("downlevel", down, data, 65536);
  EXPECT_GE(statOf("notsparse").st_blocks * 512, 1 << 20);
  EXPECT_LT(statOf("downlevel").st_blocks * 512, 64 * 1024);
}

TEST_F(FileData, SignatureOfTheFirstWriteSwitchesHolesOff) {
  struct Case {
    uint8_t third, fourth;
    bool dense;
  };
  const Case kCases[] = {{1, 7, true}, {1, 8, true}, {1, 11, true}, {1, 9, false}, {2, 8, false}};
  for (const Case& c : kCases) {
    std::string data = zeros(1 << 20);
    data[2] = static_cast<char>(c.third);
    data[3] = static_cast<char>(c.fourth);
    std::string name = "sig" + std::to_string(c.third) + "_" + std::to_string(c.fourth);
    restore(name, fileAttrib(data.size(), 0644, true), data, 65536);
    EXPECT_EQ(readFile(tmp.file(name)), data) << name;
    EXPECT_EQ(statOf(name).st_blocks * 512 >= (1 << 20), c.dense) << name;
  }
}

TEST_F(FileData, InPlaceOverwriteIsCutToTheBytesReceived) {
  const std::string old(500000, 'X');
  tmp.write("target", old);
  Spec spec(tmp.path(), "target");
  spec.spec->accessChecked = 1;  // as the write-access check records it
  spec.spec->accessValue = old.size();
  const std::string data = std::string(1000, 'n');
  restore("target", fileAttrib(600000, 0644, false), data, 4096, HL_MODE_WRITE, spec);
  EXPECT_EQ(readFile(tmp.file("target")), data);
}

TEST_F(FileData, InPlaceOverwriteNeverLeavesOldBytesInHoles) {
  const std::string old(500000, 'X');
  tmp.write("target", old);
  Spec spec(tmp.path(), "target");
  spec.spec->accessChecked = 1;
  spec.spec->accessValue = old.size();
  // Not possibly sparse, so the target is overwritten in place; downlevel
  // attributes would otherwise ask for holes.
  Attrib a = fileAttrib(600000, 0644, false);
  a.stateFlags |= ATTRIB_STATE_DOWNLEVEL;
  const std::string data =
      std::string(10, 'n') + zeros(300000) + std::string(10, 'm') + zeros(299980);
  restore("target", a, data, 65536, HL_MODE_WRITE, spec);
  EXPECT_EQ(readFile(tmp.file("target")), data);
}

TEST_F(FileData, CloseAppliesTimesAndPermissions) {
  for (mode_t perm : {0640u, 0400u, 0755u, 04755u, 02711u}) {
    Attrib a = fileAttrib(3, perm, false);
    std::string name = "perm" + std::to_string(perm);
    restore(name, a, "abc", 3);
    struct stat st = statOf(name);
    EXPECT_EQ(st.st_mode & 07777, perm) << name;
    EXPECT_EQ(st.st_mtime, 1500000000) << name;
    EXPECT_EQ(st.st_atime, 1500000100) << name;
  }
}

TEST_F(FileData, ReadDeliversTheFileAndRefusesWrites) {
  const std::string content = "hello, file data";
  Spec spec(tmp.path(), "src");
  Attrib a = fiotest::scannedAttrib(tmp.write("src", content));
  void* hl = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_READ, nullptr, &size, &hl), 0);
  EXPECT_EQ(size, content.size());
  void* fd = nullptr;
  size = 0;
  ASSERT_EQ(FileOpen(spec, &a, HL_MODE_READ, &size, &fd, hl), 0);
  EXPECT_EQ(size, content.size());
  uint8_t buf[64];
  uint32_t got = 0, written = 0;
  ASSERT_EQ(FileRead(fd, buf, 5, &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "hello");
  ASSERT_EQ(FileRead(fd, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), ", file data");
  ASSERT_EQ(FileRead(fd, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(static_cast<FileHandle*>(fd)->bytes, content.size());
  EXPECT_EQ(FileWrite(fd, buf, 1, &written), RC_ACCESS_DENIED);
  EXPECT_EQ(FileClose(fd), 0);
  EXPECT_EQ(HlClose(hl), 0);
  EXPECT_EQ(readFile(tmp.file("src")), content);
}

TEST_F(FileData, EmptyFileHasNoDataBlock) {
  Spec spec(tmp.path(), "empty");
  Attrib a = fiotest::scannedAttrib(tmp.write("empty", ""));
  void* hl = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_READ, nullptr, nullptr, &hl), 0);
  void* fd = reinterpret_cast<void*>(1);
  uint64_t size = 99;
  EXPECT_EQ(FileOpen(spec, &a, HL_MODE_READ, &size, &fd, hl), 0);
  EXPECT_EQ(fd, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(HlClose(hl), 0);
}

TEST_F(FileData, WrongHandlesAreRefused) {
  uint8_t buf[4] = {};
  uint32_t n = 0;
  FileHandle bogus;
  memset(&bogus, 0, sizeof bogus);
  void* out = nullptr;
  EXPECT_EQ(FileRead(&bogus, buf, 4, &n), RC_INVALID_HANDLE);
  EXPECT_EQ(FileWrite(&bogus, buf, 4, &n), RC_INVALID_HANDLE);
  EXPECT_EQ(FileClose(&bogus), RC_INVALID_HANDLE);
  EXPECT_EQ(FileClose(nullptr), RC_INVALID_HANDLE);
  HlHandle localBogus;
  memset(&localBogus, 0, sizeof localBogus);
  EXPECT_EQ(FileOpen(nullptr, nullptr, HL_MODE_READ, nullptr, &out, &localBogus),
            RC_INVALID_HANDLE);
  EXPECT_EQ(out, nullptr);

  // A handle opened for writing does not read.
  tmp.write("f", "x");
  Spec spec(tmp.path(), "f");
  Attrib a = fileAttrib(1, 0644, false);
  void* hl = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_CREATE, nullptr, nullptr, &hl), RC_FILE_EXISTS);
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_WRITE, nullptr, nullptr, &hl), 0);
  void* fd = nullptr;
  ASSERT_EQ(FileOpen(spec, &a, HL_MODE_WRITE, nullptr, &fd, hl), 0);
  EXPECT_EQ(FileRead(fd, buf, 4, &n), RC_ACCESS_DENIED);
  EXPECT_EQ(FileClose(fd), 0);
  EXPECT_EQ(HlClose(hl), 0);
}

TEST_F(FileData, ZeroTests) {
  uint8_t z[3000] = {};
  uint8_t d[3000];
  memset(d, 'x', sizeof d);
  struct Case {
    const char* what;
    std::vector<uint8_t> buf;
    uint16_t block;
    bool may;
  };
  std::vector<uint8_t> lastBlockZero(2048, 'x');
  memset(&lastBlockZero[1024], 0, 1024);
  std::vector<uint8_t> edgesOnly(1024, 'x');
  edgesOnly[0] = edgesOnly[1023] = 0;
  const Case kCases[] = {
      {"short zero", std::vector<uint8_t>(z, z + 10), 1024, true},
      {"short data", std::vector<uint8_t>(d, d + 10), 1024, false},
      {"edges zero", edgesOnly, 1024, true},  // a quick test: the full test decides
      {"last block zero", lastBlockZero, 1024, true},
      {"no zero block", std::vector<uint8_t>(d, d + 3000), 1024, false},
      {"empty", {}, 1024, false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(bufferMayContainSparse(const_cast<uint8_t*>(c.buf.data()), c.buf.size(), c.block),
              c.may)
        << c.what;
  EXPECT_TRUE(IsItSparse(z, 100, 2000));
  EXPECT_TRUE(IsItSparse(d, 0, 0));
  EXPECT_FALSE(IsItSparse(edgesOnly.data(), 0, 1024));
  d[2999] = 0;
  EXPECT_FALSE(IsItSparse(d, 2990, 10));
  EXPECT_TRUE(IsItSparse(d, 2999, 1));

  opts.o.opt.MAKESPARSEFILE = 0;
  EXPECT_FALSE(bufferMayContainSparse(z, sizeof z, 1024));
  EXPECT_FALSE(IsItSparse(z, 0, sizeof z));
  EXPECT_FALSE(IsItSparse(z, 0, 0));
}

}  // namespace
