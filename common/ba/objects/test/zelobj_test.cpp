// The application-server object over the scripted test plug-in, loaded from
// a plug-in directory under a temporary installation directory.
#include "common/ba/objects/zelobj.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/picommon.h"

namespace fs = std::filesystem;

namespace {

// Starts each test with an empty plug-in directory and steers the fake plug-in through environment
// variables. Nothing is installed until a test calls install(), so a test can set the scripted
// answers first or run without a plug-in. The plug-in writes its calls to the log that calls()
// returns.
class ZelObject : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string log;

  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    fs::create_directories(dir.file("inst/plugins"));
    log = dir.file("plugin.log");
    setenv("RVQ_DIR", dir.file("inst").c_str(), 1);
    setenv("FAKE_ZEL_LOG", log.c_str(), 1);
  }
  // The environment outlives a test, so each variable a test may have set is removed; a scripted
  // failure would otherwise carry over into the next one.
  void TearDown() override {
    piGlobalTerminate();
    for (const char* v : {"RVQ_DIR", "FAKE_ZEL_LOG", "FAKE_ZEL_DIR", "FAKE_ZEL_LOCK", "FAKE_ZEL_FAIL"})
      unsetenv(v);
    logtest::stopMessages();
  }
  // The copy has to be in place before the plug-in table is set up: WhoMayMakeOne shows that a
  // table set up over the empty directory yields no object.
  void install() {
    const std::string to = dir.file("inst/plugins/libPlugZel.so");
    fs::copy_file(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_zel.so", to);
    chmod(to.c_str(), 0755);
    piInitGlobalPluginTable();
  }
  // rc starts at -1, so a call that never wrote it would be noticed. The caller deletes the
  // object.
  zelObject_t* make() {
    int rc = -1;
    zelObject_t* obj = new_ZelObject(nullptr, &rc, 0);
    EXPECT_EQ(rc, 0);
    if (obj != nullptr) snprintf(obj->node, sizeof obj->node, "n1");
    return obj;
  }
  std::string calls() { return testsupport::readFile(log); }
};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// At 5.2.1 an offline request reaches both calls; at 5.2.2 it is turned into 0 in the object
// itself, and message 1554 tells so.
TEST_F(ZelObject, OfflineStaysOnlyUpToItsLastLevel) {
  install();
  struct Case {
    int16_t release, level;
    const char* sent;  // the offline field of both the prepare and the end call
    bool told;         // message 1554
  } const kCases[] = {{2, 1, "offline=1", false}, {2, 2, "offline=0", true}};
  // The case without the message runs first, because the printed messages are not cleared between
  // the cases.
  for (const Case& c : kCases) {
    zelObject_t* obj = make();
    ASSERT_NE(obj, nullptr);
    obj->piVersion = 5;
    obj->piRelease = c.release;
    obj->piLevel = c.level;
    obj->offline = 1;
    // A fresh log for each case keeps the lines of the earlier one from matching.
    unlink(log.c_str());
    ASSERT_EQ(zelOpen(obj), 0);
    EXPECT_EQ(obj->handle, 77u);
    ASSERT_EQ(zelPrepSend(obj), 0);
    EXPECT_EQ(logtest::printedContains("1554"), c.told);
    ASSERT_EQ(zelEndSend(obj), 0);
    const std::string seen = calls();
    EXPECT_TRUE(has(seen, std::string("PrepSend kind=1 node=n1 force=0 ") + c.sent)) << seen;
    EXPECT_TRUE(has(seen, std::string("EndSend ") + c.sent + " handle=77")) << seen;
    // "offline=" has eight characters, so index 8 is the digit that was sent.
    EXPECT_EQ(obj->offline, c.sent[8] - '0');
    delete_ZelObject(obj);
  }
}

TEST_F(ZelObject, PrepareKeepsWhatAFailingPlugInReported) {
  // The plug-in's scripted answers: a list location, a lock reason and return code 12 for
  // PrepSend.
  setenv("FAKE_ZEL_DIR", "/var/zel/list", 1);
  setenv("FAKE_ZEL_LOCK", "3", 1);
  setenv("FAKE_ZEL_FAIL", "PrepSend:12", 1);
  install();
  zelObject_t* obj = make();
  ASSERT_NE(obj, nullptr);
  // The plug-in sees this as kind=2, one more than the field.
  obj->appKind = 1;
  obj->forceUnlock = 1;
  // The code is passed on, yet the answer's fields are stored as well, so the caller can still
  // tell the lock reason.
  EXPECT_EQ(zelPrepSend(obj), 12);
  EXPECT_STREQ(obj->fileListLocation, "/var/zel/list");
  EXPECT_EQ(obj->appVersion, 6);
  EXPECT_EQ(obj->appRelease, 1);
  EXPECT_EQ(obj->lockReason, 3);
  EXPECT_TRUE(has(calls(), "PrepSend kind=2 node=n1 force=1 offline=0")) << calls();

  // List generation: force 0 and offline 1; a failed or empty answer keeps
  // the location of the prepare.
  setenv("FAKE_ZEL_FAIL", "", 1);
  setenv("FAKE_ZEL_DIR", "", 1);
  // forceUnlock is still 1 in the object, so force=0 in the log shows that list generation sends
  // its own value.
  EXPECT_EQ(zelGenerateFilelist(obj), 0);
  EXPECT_STREQ(obj->fileListLocation, "/var/zel/list");
  EXPECT_TRUE(has(calls(), "PrepSend kind=2 node=n1 force=0 offline=1")) << calls();
  setenv("FAKE_ZEL_DIR", "/var/zel/after", 1);
  EXPECT_EQ(zelGenerateFilelist(obj), 0);
  EXPECT_STREQ(obj->fileListLocation, "/var/zel/after");
  delete_ZelObject(obj);
}

TEST_F(ZelObject, PasswordHandOverSendsNodeUserAndPrompt) {
  install();
  zelObject_t* obj = make();
  ASSERT_NE(obj, nullptr);
  obj->appKind = 1;
  snprintf(obj->user, sizeof obj->user, "wasadmin");
  snprintf(obj->passwordPrompt, sizeof obj->passwordPrompt, "Password: ");
  ASSERT_EQ(zelOpen(obj), 0);
  EXPECT_EQ(zelSetPassword(obj), 0);
  EXPECT_EQ(zelClose(obj), 0);
  EXPECT_TRUE(has(calls(), "SetPassword kind=2 node=n1 user=wasadmin prompt=Password: ")) << calls();
  EXPECT_TRUE(has(calls(), "Close handle=77")) << calls();
  delete_ZelObject(obj);
}

TEST_F(ZelObject, WhoMayMakeOne) {
  int rc = 0;
  piInitGlobalPluginTable();
  EXPECT_EQ(new_ZelObject(nullptr, &rc, 0), nullptr);
  EXPECT_EQ(rc, RC_ZEL_NO_PLUGIN) << "no plug-in installed";
  piGlobalTerminate();
  install();
  // Runs in a child because a process that has given up root cannot take it back. 99 means that
  // the switch itself failed, 1 that the object call answered wrongly.
  const int childRc = testsupport::inChild([] {
    // The group is changed first, since setuid gives up the right to change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
    int code = 0;
    return new_ZelObject(nullptr, &code, 0) == nullptr && code == RC_ZEL_NOT_ROOT ? 0 : 1;
  });
  EXPECT_EQ(childRc, 0) << "a user without superuser rights gets 928";
  // The server check comes after the user check, so only root can reach it.
  if (geteuid() == 0) {
    EXPECT_EQ(new_ZelObject(nullptr, &rc, 1), nullptr);
    EXPECT_EQ(rc, RC_ZEL_SERVER_TOO_OLD) << "no server that keeps application-server backups";
  }
}

}  // namespace
