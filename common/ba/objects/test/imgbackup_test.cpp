// The image backup of a volume over the fake image plug-in: the send block
// it fills from the options and the volume's INCLUDE.IMAGE statement, and
// what it reports to the backup pipeline. The volumes are directories of the
// test's mount table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ba/objects/imgbackup.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/pipeline/txnspecial.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/pol/ieoptval.h"
#include "common/pol/test/iefixture.h"
#include "common/testsupport/fakemounts.h"
#include "common/thrd/psthread.h"
#include "common/unx/testflagrec.h"
#include "common/ut/picommon.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string dumped(const std::string& text, const std::string& name) {
  std::string value = "<none>";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + "=") == 0) value = line.substr(name.size() + 1);
  return value;
}

std::vector<int>* gKinds = nullptr;
int recordKind(int kind, TxnBlock*, void*) {
  gKinds->push_back(kind);
  return 140;
}

int noPrepare(imageObject_t*, char*) { return 0; }

class ImageBackupTest : public ietest::IEFixture {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    IEFixture::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
    vol = dir.file("vol1");
    fs::create_directories(vol);
    mounts = std::make_unique<testsupport::FakeMounts>(dir);
    mounts->setMounts("/dev/fakevol1 " + vol + " ext4 rw 0 0\n");
    fs::create_directories(dir.file("plugins"));
    const std::string to = dir.file("plugins/libPlugImage.so");
    fs::copy_file(std::string(RVQ_FAKE_IMAGE_DIR) + "/librvqfakeimg_full.so", to);
    chmod(to.c_str(), 0755);
    dir.setEnv("FAKE_IMG_DUMP", dir.file("dump.txt"));
    dir.setEnv("FAKE_IMG_SCRIPT", dir.file("script.txt"));
    dir.write("script.txt", "");
    piInitGlobalPluginTable();
    sessGlobalInit();
    sess = new_SessionObject(o, 0);
    ASSERT_NE(sess, nullptr);
    prevCalls = imgSetBackupCalls(nullptr);
    imgBackupCalls_t calls{noPrepare};
    imgSetBackupCalls(&calls);
    gKinds = &kinds;
  }
  void TearDown() override {
    if (sess != nullptr) {
      imgSetBackupCalls(&prevCalls);
      delete_SessionObject(sess);
      sessGlobalDestroy();
      piGlobalTerminate();
    }
    TEST_IMGREADSIZE = TestFlag{};
    gKinds = nullptr;
    mounts.reset();
    IEFixture::TearDown();
  }
  // One backup of volume; its result.
  int backup(const std::string& volume, uint8_t imageType = IMG_TYPE_STATIC, int typeGiven = 0) {
    dir.write("dump.txt", "");
    kinds.clear();
    int rc = -1;
    imageObject_t* img = new_ImageObject(sess, &rc, 1, nullptr, 0);
    EXPECT_NE(img, nullptr) << rc;
    if (img == nullptr) return rc;
    fileSpec_t* src = fmNewFileSpec(volume.c_str(), "/", "*");
    img->srcFileSpec = src;
    img->item = &item;
    img->imageType = imageType;
    img->imageTypeGiven = typeGiven;
    imgSetCallback(img, recordKind);
    rc = imgSelective(img);
    delete_ImageObject(img);
    fmDeleteFileSpec(src);
    return rc;
  }
  std::string sent(const char* field) { return dumped(slurp(dir.file("dump.txt")), field); }

  std::string vol;
  std::unique_ptr<testsupport::FakeMounts> mounts;
  Sess_o* sess = nullptr;
  imgBackupCalls_t prevCalls{};
  TxnBlock item{};
  std::vector<int> kinds;
};

// The read size: the default, the test flag's kilobytes up to 1 MiB, and
// the default again beyond.
TEST_F(ImageBackupTest, ReadSize) {
  struct Case {
    bool set;
    unsigned kb;
    const char* want;
  } cases[] = {
      {false, 0, "262144"}, {true, 512, "524288"}, {true, 1024, "1048576"}, {true, 1025, "262144"}};
  for (const Case& c : cases) {
    TEST_IMGREADSIZE.set = c.set;
    TEST_IMGREADSIZE.value = c.kb;
    EXPECT_EQ(backup(vol), 0) << c.kb;
    EXPECT_EQ(sent("send.readSize"), c.want) << c.kb;
  }
  EXPECT_EQ(kinds, (std::vector<int>{68, 64, 69, 65}));
}

// A snapshot provider cannot be used here: message 11487 names it and the
// image is static. A dynamic image asks for none: no message, not static.
TEST_F(ImageBackupTest, ProviderFallsBackToAStaticImage) {
  o->opt.SNAPSHOTPROVIDERIMAGE = IE_PROV_VSS;
  EXPECT_EQ(backup(vol), 0);
  EXPECT_TRUE(logtest::printedContains("VSS")) << "no message 11487";
  EXPECT_EQ(sent("send.provider"), "11");
  EXPECT_EQ(sent("send.isStatic"), "1");

  testsupport::printed().clear();
  EXPECT_EQ(backup(vol, IMG_TYPE_DYNAMIC, 1), 0);
  EXPECT_FALSE(logtest::printedContains("VSS"));
  EXPECT_EQ(sent("send.provider"), "11");
  EXPECT_EQ(sent("send.isStatic"), "0");
}

// The volume's INCLUDE.IMAGE statement sets the gap size unless the command
// line gave one.
TEST_F(ImageBackupTest, IncludeImageYieldsToTheCommandLine) {
  ASSERT_EQ(stmt("INCLUDE.IMAGE " + vol + " IMAGEGAPSIZE=64K"), 0);
  EXPECT_EQ(backup(vol), 0);
  EXPECT_EQ(sent("send.gapSizeKB"), "64");
  ASSERT_EQ(stmt("IMAGEGAPSIZE", "128K", OPT_FROM_APPL), 0);
  EXPECT_EQ(backup(vol), 0);
  EXPECT_EQ(sent("send.gapSizeKB"), "128");
}

// A volume the local table does not know: -1 and nothing reported. The
// retry answers are not reported as failures; 41 marks the item.
TEST_F(ImageBackupTest, MissingVolumeAndRetryAnswers) {
  EXPECT_EQ(backup(dir.file("novol")), -1);
  EXPECT_TRUE(kinds.empty());

  dir.write("script.txt", "send 41\n");
  item = TxnBlock{};
  EXPECT_EQ(backup(vol), 41);
  EXPECT_NE(item.state & 8, 0);
  EXPECT_EQ(kinds, (std::vector<int>{68, 64}));

  dir.write("script.txt", "send 143\n");
  EXPECT_EQ(backup(vol), 143);
  EXPECT_EQ(kinds, (std::vector<int>{68, 64}));

  dir.write("script.txt", "send 4160\n");
  EXPECT_EQ(backup(vol), 4160);
  EXPECT_EQ(item.itemRc, 4160);
  EXPECT_EQ(kinds, (std::vector<int>{68, 64, 66}));
}

// The consumer's object needs the server's image function: a session whose
// server lacks it gets 58 and no object.
TEST_F(ImageBackupTest, PipelineObjectNeedsTheServersImageFunction) {
  txnSubsysCalls_t calls{};
  imgInstallPipelineCalls(&calls);
  int rc = -1;
  EXPECT_EQ(calls.imgNew(sess, &rc), nullptr);
  EXPECT_EQ(rc, RC_IMG_SERVER_LACKS);
}

}  // namespace
