// The file-space table query: the server form against the stand-in server
// through a signed-on session, the client form over a mount table written
// into the test's directory; the browser is a stand-in session that keeps
// what the agent sends.
#include "diagent/agent/dicorrtab.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/cu/cufs.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/srvsession.h"
#include "common/unx/unicode.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/dstimer.h"
#include "common/ut/picommon.h"
#include "diagent/test/difakesess.h"
#include "plugin/image/common/test/loopvolumes.h"

namespace {

// A server that keeps image objects, so an image request reaches the image
// object's own answer.
const std::string kImagesServed = "funcmap " + testsupport::funcMapHex({10}) + "\n";

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

constexpr unsigned kEntry = 0x11600, kEndTxn = 0x10c00, kConfirm = 0x10d00;
constexpr unsigned kEntryVar = 129;

long gNow = 5000;
// Ten seconds pass between two looks at the clock.
long movingClock() { return gNow += 10; }

Verb request(const std::string& fs, unsigned queryType, unsigned tableType, unsigned confirms = 0) {
  return Verb(0x11500, 35)
      .ucs(14, fs)
      .u16(18, queryType)
      .u16(20, confirms)
      .u8(22, tableType)
      .ucs(23, EngineFixture::kNode);
}

class FileSpaceTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, kImagesServed, false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
  }
  void TearDown() override { fx.reset(); }
  // Runs the handler on the request; the verbs it sent.
  std::vector<Received> run(const Verb& v) {
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(diGetCorrTable(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  static void expectEnd(const Received& r, unsigned vote, unsigned reason) {
    EXPECT_EQ(r.code, kEndTxn);
    EXPECT_EQ(r.u8(14), vote);
    EXPECT_EQ(r.u16(15), reason);
  }
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
};

TEST_F(FileSpaceTable, ServerForm) {
  // Nothing matches: the server closes the stream with its abort reason.
  std::vector<Received> got = run(request("/none", 1, 0));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 2);

  // The only file space is of a NetWare type: not sent, and the committing
  // end is all the browser sees.
  static const unsigned char kInfo[4] = {1, 2, 3, 4};
  ASSERT_EQ(cuFSAdd(fx->session(), "/nw", "NTWFS", kInfo, 4, '/', 0, 1000, 400), 0);
  got = run(request("/nw", 1, 0));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 1, 0);

  const uint32_t id = fx->addFileSpace("/home");
  ASSERT_NE(id, 0u);
  got = run(request("/home", 1, 0));
  ASSERT_EQ(got.size(), 2u);
  const Received& e = got[0];
  EXPECT_EQ(e.code, kEntry);
  EXPECT_EQ(e.ucs(14, kEntryVar), EngineFixture::kNode);
  EXPECT_EQ(e.ucs(18, kEntryVar), "/home");
  EXPECT_EQ(e.ucs(22, kEntryVar), "/home");  // label
  EXPECT_EQ(e.u32(26), id);
  EXPECT_EQ(e.ucs(30, kEntryVar), "EXT4");
  EXPECT_EQ(e.u16(36), 8u);  // fsInfo as the server holds it
  EXPECT_EQ(e.bytes[38], '/');
  for (unsigned f : {55u, 59u, 63u, 67u}) EXPECT_EQ(e.u32(f), 0u) << f;  // never sizes
  EXPECT_EQ(e.u8(110), 0u);                                              // bIsNAS
  EXPECT_EQ(e.u8(111), 1u);                                              // case-sensitive
  EXPECT_EQ(e.bytes.substr(117, 12), std::string(12, '\0'));
  expectEnd(got[1], 1, 0);

  // The browser stops the listing at the first confirm; the rest of the
  // server's answers are read off, so that the next request is in step.
  ASSERT_NE(fx->addFileSpace("/home2"), 0u);
  dsTimerSetClock(movingClock);
  fake.toRecv = {ditest::responseVerb(2)};
  got = run(request("/home*", 1, 0, 5));
  dsTimerSetClock(nullptr);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].code, kEntry);
  EXPECT_EQ(got[1].code, kConfirm);
  expectEnd(got[2], 2, 101);
  got = run(request("/home", 1, 0));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ucs(18, kEntryVar), "/home");
}

TEST_F(FileSpaceTable, ClientFormListsTheMounts) {
  testsupport::FakeMounts mounts(fx->dir());
  const std::string tmp = fx->dir().file("");
  const std::string tmpPath = tmp.substr(0, tmp.size() - 1);
  mounts.setMounts(
      "/dev/vda / ext4 rw 0 0\n"
      "tmpfs " +
      tmpPath +
      " tmpfs rw 0 0\n"
      "server:/export /net nfs rw 0 0\n"
      "proc /proc proc rw 0 0\n");
  std::vector<Received> got = run(request("*", 1, 1));
  ASSERT_EQ(got.size(), 3u);
  const std::vector<std::string> names = {"/", tmpPath};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const Received& e = got[i];
    EXPECT_EQ(e.code, kEntry);
    EXPECT_EQ(e.ucs(18, kEntryVar), names[i]);
    EXPECT_EQ(e.u32(26), 0u);                                  // fsID
    EXPECT_EQ(e.bytes.substr(41, 14), std::string(14, '\0'));  // both dates
    fioStatFSInfo info{};
    ASSERT_EQ(GetFSInfo(names[i].c_str(), &info), 0);
    EXPECT_EQ((static_cast<uint64_t>(e.u32(63)) << 32) | e.u32(67), info.fsCapacity);
    EXPECT_EQ(e.ucs(30, kEntryVar), info.fsTypeName);
  }
  expectEnd(got[2], 1, 0);

  // A filter that names no mounted file system: nothing, and a committing end.
  got = run(request("/nowhere", 1, 1));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 1, 0);
  got = run(request("/", 1, 1));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ucs(18, kEntryVar), "/");

  // With a confirm period the browser is asked before each entry; a refusal
  // ends the stream after what was sent.
  dsTimerSetClock(movingClock);
  fake.toRecv = {ditest::responseVerb(1), ditest::responseVerb(2)};
  got = run(request("*", 1, 1, 5));
  dsTimerSetClock(nullptr);
  std::vector<unsigned> codes;
  for (const Received& r : got) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<unsigned>{kConfirm, kEntry, kConfirm, kEndTxn}));
  expectEnd(got.back(), 2, 101);
}

// The raw volumes of the client form come from the image plug-in's local
// volume query, each with its device's figures.
TEST_F(FileSpaceTable, RawVolumesComeFromTheImagePlugin) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  imgtest::LoopVolumes loops;
  const std::string why = loops.setUp();
  if (!why.empty()) GTEST_SKIP() << why;
  testsupport::TempDir& dir = fx->dir();
  std::filesystem::create_directories(dir.file("inst/plugins"));
  const std::string lib = dir.file("inst/plugins/libPlugImage_full.so");
  std::filesystem::copy_file(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakeimg_full.so", lib);
  chmod(lib.c_str(), 0755);
  dir.setEnv("RVQ_DIR", dir.file("inst"));
  dir.setEnv("FAKE_IMG_DUMP", dir.file("img.dump"));
  dir.setEnv("FAKE_IMG_SCRIPT", dir.write("img.script", "resp " + loops.raw + " 1 0 0\n"));
  piInitGlobalPluginTable();
  std::vector<Received> got = run(request("*", 8, 1));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kEntry);
  EXPECT_EQ(got[0].ucs(18, kEntryVar), loops.raw);
  EXPECT_EQ((static_cast<uint64_t>(got[0].u32(63)) << 32) | got[0].u32(67), 8u << 20);
  EXPECT_EQ(got[0].ucs(30, kEntryVar), "RAW");
  expectEnd(got[1], 1, 0);
  const std::string dump = testsupport::readFile(dir.file("img.dump"));
  EXPECT_NE(dump.find("query.type=4"), std::string::npos) << dump;
  EXPECT_NE(dump.find("query.end=1"), std::string::npos) << dump;

  // A volume whose figures cannot be read ends the stream with the code.
  dir.write("img.script", "resp " + dir.file("none") + " 1 0 0\n");
  got = run(request("*", 8, 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kEndTxn);
  EXPECT_EQ(got[0].u8(14), 2u);
  piGlobalTerminate();
}

TEST_F(FileSpaceTable, RequestsRefused) {
  struct Case {
    const char* what;
    Verb verb;
    unsigned reason;
  };
  const Case cases[] = {
      {"a file-space name over 1024 bytes", request("/" + std::string(1024, 'f'), 1, 0), 136},
      {"a node name over 64 bytes", Verb(0x11500, 35).ucs(14, "*").ucs(23, std::string(65, 'N')),
       136},
      {"NAS without a NAS object, server form", request("*", 32, 0), 113},
      {"NAS without a NAS object, client form", request("*", 32, 1), 113},
      {"raw volumes without an image plug-in", request("*", 8, 1), 4004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Received> got = run(c.verb);
    ASSERT_EQ(got.size(), 1u);
    expectEnd(got[0], 2, c.reason);
  }
}

}  // namespace
