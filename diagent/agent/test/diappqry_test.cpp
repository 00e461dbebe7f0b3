// The browser's application queries: the application-server objects through
// the test plug-in (type 10) installed in a temporary directory, the
// shadow-copy lists (empty here) and the format answer, also through the
// state machine before sign-on. The browser is a stand-in session.
#include "diagent/agent/diappqry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/zelobj.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/picommon.h"
#include "diagent/agent/distate.h"
#include "diagent/test/difakesess.h"

namespace {

namespace fs = std::filesystem;
using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

// A query's answer closes with kEndTxn after any data records, while the format answer is a single
// kFormatResp with no end verb behind it.
constexpr unsigned kEndTxn = 0x10c00, kZelResp = 0x14700, kFormatResp = 0x19000;

// The vote is one byte at 14 with the reason in the two bytes after it. A normal end carries vote
// 1 and reason 0; a failure carries vote 2 and a return code, for example 2 and 77.
void expectEnd(const Received& r, unsigned vote, unsigned reason) {
  EXPECT_EQ(r.code, kEndTxn);
  EXPECT_EQ(r.u8(14), vote);
  EXPECT_EQ(r.u16(15), reason);
}

class AppQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  // The plug-in directory starts empty and the plug-in table is not built here, so a test can
  // choose first whether a library is present.
  void SetUp() override {
    fs::create_directories(dir.file("inst/plugins"));
    log = dir.file("plugin.log");
    setenv("RVQ_DIR", dir.file("inst").c_str(), 1);
    setenv("FAKE_ZEL_LOG", log.c_str(), 1);
    fx = std::make_unique<EngineFixture>(
        RVQSERVER_PATH, "funcmap " + testsupport::funcMapHex({ZEL_SERVER_FUNC_BIT}) + "\n", false);
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
  }
  // The environment is shared by the whole process, so settings left behind would steer the
  // plug-in in later tests.
  void TearDown() override {
    fx.reset();
    piGlobalTerminate();
    for (const char* v : {"RVQ_DIR", "FAKE_ZEL_LOG", "FAKE_ZEL_QOBJS", "FAKE_ZEL_SKIP",
                          "FAKE_ZEL_FAIL"})
      unsetenv(v);
  }
  // The library must be in place before the table is initialised. Call this once per test, since
  // copy_file throws if the target already exists.
  void install() {
    const std::string to = dir.file("inst/plugins/libPlugZel.so");
    fs::copy_file(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_zel.so", to);
    chmod(to.c_str(), 0755);
    piInitGlobalPluginTable();
  }
  // Clearing the sent list first limits the result to this call's answers. The handler must return
  // 0 even when the query fails, because the failure travels in the end verb.
  std::vector<Received> run(int (*handler)(Sess_o*, Sess_o*, void**), const Verb& v) {
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(handler(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  static Verb zelVerb(unsigned type) { return Verb(0x14600, 22).u16(12, 1).u32(14, type); }
  // Reading also deletes the log, so a later call cannot match an earlier query's lines. A missing
  // log gives an empty string.
  std::string calls() {
    FILE* f = fopen(log.c_str(), "r");
    std::string s;
    if (f == nullptr) return s;
    char buf[512];
    while (fgets(buf, sizeof buf, f) != nullptr) s += buf;
    fclose(f);
    unlink(log.c_str());
    return s;
  }
  // Declared first and so destroyed last, after the engine that was started on its paths.
  testsupport::TempDir dir;
  std::string log;
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
};

TEST_F(AppQueries, NoApplicationServerPlugin) {
  piInitGlobalPluginTable();
  const std::vector<Received> got = run(diZelQry, zelVerb(1));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, RC_ZEL_NO_PLUGIN);
}

TEST_F(AppQueries, ApplicationServerObjects) {
  install();
  setenv("FAKE_ZEL_QOBJS", "3", 1);
  setenv("FAKE_ZEL_SKIP", "2", 1);
  // Type 1 reaches the plug-in as kind 2, while 0 and 3 both arrive as kind 1. The reply still
  // carries the requested type, so 3 comes back as 3.
  struct Case {
    unsigned zelType, kind;
  } const kCases[] = {{1, 2}, {0, 1}, {3, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zelType);
    const std::vector<Received> got = run(diZelQry, zelVerb(c.zelType));
    EXPECT_NE(calls().find("BeginQuery kind=" + std::to_string(c.kind)), std::string::npos);
    // Three records, the second skipped.
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i].code, kZelResp);
      EXPECT_EQ(got[i].ucs(14, 38), "cell01");
      EXPECT_EQ(got[i].u32(18), c.zelType);
    }
    expectEnd(got[2], 1, 0);
  }
  // No record at all: the normal end.
  setenv("FAKE_ZEL_QOBJS", "0", 1);
  std::vector<Received> got = run(diZelQry, zelVerb(1));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 1, 0);
  // A plug-in that cannot begin the query.
  setenv("FAKE_ZEL_FAIL", "BeginQuery:77", 1);
  // The plug-in's own code, 77, becomes the end verb's reason unchanged.
  got = run(diZelQry, zelVerb(1));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 77);
}

TEST_F(AppQueries, ShadowCopiesListNothing) {
  // An empty list counts as success for both types and both verbs: just the end verb, with vote 1.
  for (unsigned type : {1u, 2u}) {
    std::vector<Received> got = run(diVSSQry, Verb(0x14400, 20).u16(12, 1).u16(14, type));
    ASSERT_EQ(got.size(), 1u);
    expectEnd(got[0], 1, 0);
    got = run(diVSSQryComponents, Verb(0x1a400, 20).u16(12, 1).u16(14, type));
    ASSERT_EQ(got.size(), 1u);
    expectEnd(got[0], 1, 0);
  }
}

TEST_F(AppQueries, FormatsBeforeSignOn) {
  // The reply has one byte per format, so 0x103 arrives as its low byte, 3.
  fx->options()->opt.DATEFORMAT = 0x103;
  fx->options()->opt.TIMEFORMAT = 2;
  fx->options()->opt.NUMBERFORMAT = 5;
  fake.options = fx->options();
  fake.sent.clear();
  fake.place(Verb(0x18f00, 10).u16(12, 1));
  void* word = nullptr;
  int rc = -1;
  // Going through state 0 instead of run() also proves that the verb is dispatched before sign-on.
  // The step itself returns 1, unlike the handlers' 0.
  EXPECT_EQ(diStateStep(0, 0x18f00, fx->session(), &fake.sess, &word, &rc), 1);
  ASSERT_EQ(fake.sent.size(), 1u);
  const Received r = fake.at(0);
  EXPECT_EQ(r.code, kFormatResp);
  // Seventeen bytes up to and including the number format, then eight zero bytes, make 25.
  ASSERT_EQ(r.bytes.size(), 25u);
  EXPECT_EQ(r.u16(12), 1u);
  EXPECT_EQ(r.u8(14), 3u);
  EXPECT_EQ(r.u8(15), 2u);
  EXPECT_EQ(r.u8(16), 5u);
  EXPECT_EQ(r.bytes.substr(17), std::string(8, '\0'));
  // Another verb in the buffer: a protocol failure, nothing sent.
  fake.sent.clear();
  fake.place(Verb(0x10400, 10).u16(12, 1));
  // Here the failure is the return value and no end verb is sent, unlike a refused diBackupDb,
  // which returns 0.
  EXPECT_EQ(diQueryDTNFormat(fx->session(), &fake.sess, &word), RC_SESSION_FAILURE);
  EXPECT_TRUE(fake.sent.empty());
}

// diBackupDb with its variable area at 21 (one byte before the catalogue's).
std::string backupDbVerb(const std::string& name, unsigned type, unsigned copy, unsigned preview) {
  return Verb(0x1a000, 9).u16(12, 1).ucs(14, name).u8(18, type).u8(19, copy).u8(20, preview).bytes();
}

// Runs without the fixture or an engine, so it initialises the language support itself. A name of
// 256 bytes is the longest accepted; the kind bytes are not checked, as 9, 9, 7 passes.
TEST(DatabaseBackup, AcceptedWithNothingMoved) {
  psNlsInit();
  struct Case {
    const char* what;
    std::string name;
    unsigned type, copy, preview;
    bool accepted;
  } const kCases[] = {
      {"well-formed", "db2cfg", 1, 2, 1, true},
      {"empty name", "", 0, 0, 0, true},
      {"other kinds", "db", 9, 9, 7, true},
      {"256 bytes", std::string(256, 'n'), 1, 1, 0, true},
      {"257 bytes", std::string(257, 'n'), 1, 1, 0, false},
      {"over the wire limit", std::string(515, 'n'), 1, 1, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeSess fake;
    fake.place(backupDbVerb(c.name, c.type, c.copy, c.preview));
    void* word = nullptr;
    EXPECT_EQ(diBackupDb(nullptr, &fake.sess, &word), 0);
    // An accepted request gets a response and an end verb; a refused one gets the end verb alone.
    ASSERT_EQ(fake.sent.size(), c.accepted ? 2u : 1u);
    if (c.accepted) {
      const Received r = fake.at(0);
      EXPECT_EQ(r.code, 0x1a100u);
      ASSERT_EQ(r.bytes.size(), 23u);
      EXPECT_EQ(r.u16(12), 1u);
      EXPECT_EQ(r.bytes.substr(14), std::string(9, '\0'));
      expectEnd(fake.at(1), 1, 0);
    } else {
      expectEnd(fake.at(0), 2, RC_SESSION_FAILURE);
    }
  }
}

}  // namespace
