#include "shared/guid/qlmguid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/testsupport/tempdir.h"

namespace {

const std::string kHeader = "This is the Quelm GUID file do not change or delete.\n";

unsigned fixedAddress(uint8_t node[6]) {
  const uint8_t a[6] = {10, 1, 2, 3, 0xAA, 0x77};
  memcpy(node, a, 6);
  return guid_s_ok;
}

class QlmGuid : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetGuidFilePath(dir.file("QLMGUID").c_str());
    guidSetAddressSource(fixedAddress);
  }
  void TearDown() override {
    psSetGuidFilePath(nullptr);
    guidSetAddressSource(nullptr);
  }
  testsupport::TempDir dir;
};

}  // namespace

TEST_F(QlmGuid, MissingFileIsGeneratedWrittenAndReadBack) {
  unsigned char id[16], back[16];
  EXPECT_EQ(qlm_guid_init(), guid_s_ok);
  EXPECT_EQ(qlm_guid_read(id), guid_s_file_invalid);
  ASSERT_EQ(qlm_guid_generate(id), guid_s_ok);
  ASSERT_EQ(qlm_guid_write(id), guid_s_ok);
  ASSERT_EQ(qlm_guid_read(back), guid_s_ok);
  EXPECT_EQ(memcmp(id, back, 16), 0);

  std::string file = testsupport::readFile(dir.file("QLMGUID"));
  ASSERT_EQ(file.size(), 53u + 16u);
  EXPECT_EQ(file.substr(0, 53), kHeader);
  EXPECT_EQ(file.substr(53), std::string(reinterpret_cast<char*>(id), 16));
}

TEST_F(QlmGuid, DamagedFilesAreNotValid) {
  const std::string sixteen(16, '\x5a');
  const struct {
    const char* what;
    std::string content;
  } kCases[] = {
      {"header differs", "This is not the file.\n" + sixteen},
      {"short identifier", kHeader + std::string(15, '\x5a')},
      {"trailing bytes", kHeader + sixteen + "x"},
      {"all zero", kHeader + std::string(16, '\0')},
      {"empty", ""},
  };
  for (const auto& c : kCases) {
    dir.write("QLMGUID", c.content);
    unsigned char id[16];
    EXPECT_EQ(qlm_guid_read(id), guid_s_file_invalid) << c.what;
  }
}

TEST_F(QlmGuid, RewriteReplacesAndLeavesNoTemporaries) {
  unsigned char a[16], b[16], back[16];
  ASSERT_EQ(qlm_guid_generate(a), guid_s_ok);
  ASSERT_EQ(qlm_guid_write(a), guid_s_ok);
  ASSERT_EQ(qlm_guid_generate(b), guid_s_ok);
  ASSERT_EQ(qlm_guid_write(b), guid_s_ok);
  ASSERT_EQ(qlm_guid_read(back), guid_s_ok);
  EXPECT_EQ(memcmp(b, back, 16), 0);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(QlmGuid, MissingDirectoryCannotBeWritten) {
  psSetGuidFilePath(dir.file("nodir/QLMGUID").c_str());
  unsigned char id[16] = {1};
  EXPECT_EQ(qlm_guid_write(id), guid_s_file_unwritable);
}

TEST_F(QlmGuid, GenerateWithoutAddressLeavesBufferZero) {
  guidSetAddressSource([](uint8_t*) -> unsigned { return guid_s_no_address; });
  unsigned char id[16];
  memset(id, 0xFF, 16);
  EXPECT_EQ(qlm_guid_generate(id), guid_s_no_address);
  const unsigned char zero[16] = {};
  EXPECT_EQ(memcmp(id, zero, 16), 0);
}

TEST(QlmGuidPaths, InstallPathAndNlsPath) {
  char buf[32];
  EXPECT_EQ(psGetInstallPath(buf), 0);
  EXPECT_STREQ(buf, "/opt/quelm/guid/");
  testsupport::TempDir dir;
  dir.setEnv("NLSPATH", "/x/%N");
  EXPECT_EQ(psSetNlsPath(), 0);
  EXPECT_STREQ(getenv("NLSPATH"), "/opt/quelm/guid/%L/%N.cat:/x/%N");
  ASSERT_NE(getenv("LANG"), nullptr);
}
