// The model's write-back on temporary options files: the lines each changed
// preference leaves, what an unchanged record leaves, refused lines that
// leave both files as they were, a user file that cannot be written, and two
// edits one after the other that keep each other's lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "client/comgui/optcommon.h"
#include "common/mem/rvqmem.h"
#include "common/pol/inclexcl.h"
#include "common/string/dstringutils.h"
#include "common/testsupport/childproc.h"
#include "client/comgui/test/prefsfixture.h"

namespace {

using ErrPtr = std::unique_ptr<optError, void (*)(optError*)>;
ErrPtr newErr() { return ErrPtr(new_optError(), delete_optError); }
using RecPtr = std::unique_ptr<optCommonGuiData, void (*)(optCommonGuiData*)>;

const char kUser[] = "SERVERNAME srv1\n* the user's own comment\n  COMPRESSALWAYS yes   * keep\n";
// Two stanzas, so a change meant for srv1 that touched srv2's lines would show. The first line is
// 16 characters with its newline, which the substr(16) calls below rely on.
const char kSys[] = "SERVERNAME srv1\nNODENAME node1\nTCPSERVERADDRESS host1\nTCPPORT 1600\n"
                    "SERVERNAME srv2\nTCPSERVERADDRESS host2\n";

struct OptWrite : prefstest::OptionsFixture {
  // Points RVQ_CONFIG at a file that these tests never write. SetUp then names rvq.opt in the
  // options block, so the tests pass only if the model goes by the block.
  OptWrite() { configName = "not-this.opt"; }
  void SetUp() override {
    inclExclInstallHooks();
    OptionsFixture::SetUp();
    // Has to follow the base SetUp, which creates the options block.
    snprintf(o->ctl.optFileName, sizeof o->ctl.optFileName, "%s", userPath().c_str());
  }
  // The record as the files give it, the statement lists unchanged.
  RecPtr read(optionCommonClass& m) {
    auto err = newErr();
    RecPtr r(m.getCommonGuiData(err.get()), optionCommonClass::freeCommonGuiDataCopy);
    if (r) {
      // The Out lists are set to the In lists themselves, not to copies, so a change made to an
      // element through one shows in the other.
      r->inclExcl.inclExclOutList = r->inclExcl.inclExclInList;
      r->performanceTuning.memEfficientOutList = r->performanceTuning.memEfficientInList;
    }
    return r;
  }
  std::string user() const { return testsupport::readFile(userPath()); }
  std::string sys() const { return testsupport::readFile(sysPath()); }
};

struct Case {
  const char* what;
  std::function<void(optCommonGuiData&)> edit;
  // What setCommonGuiData must return: 1 for a save, 0 for a refusal.
  int rc;
  std::string user, sys;  // the files afterwards
};

TEST_F(OptWrite, LinesOfEachChange) {
  // Together the two strings equal kSys. stanza1.substr(16) is srv1's stanza without its header,
  // so the expected texts can place a new line between the header and "NODENAME node1", where
  // additions to a stanza go.
  const std::string stanza1 = "SERVERNAME srv1\nNODENAME node1\nTCPSERVERADDRESS host1\nTCPPORT 1600\n";
  const std::string stanza2 = "SERVERNAME srv2\nTCPSERVERADDRESS host2\n";
  const Case cases[] = {
      {"an unchanged record changes no line", [](optCommonGuiData&) {}, 1, kUser, kSys},
      {"a server without a stanza gets one reached on this machine",
       [](optCommonGuiData& r) { snprintf(r.general.serverName, 65, "srv9"); }, 1,
       "SERVERNAME srv9\n* the user's own comment\n  COMPRESSALWAYS yes   * keep\n",
       std::string(kSys) + "SERVERNAME srv9\nTCPSERVERADDRESS 127.0.0.1\n"},
      {"a changed line keeps its indentation and comment",
       [](optCommonGuiData& r) { r.backup.continueCompression = 0; }, 1,
       "SERVERNAME srv1\n* the user's own comment\n  COMPRESSALWAYS NO    * keep\n", kSys},
      {"a cleared node name is refused", [](optCommonGuiData& r) { r.general.nodeName[0] = 0; },
       0, kUser, kSys},
      {"users go in one line each, in their order",
       [](optCommonGuiData& r) { r.auth.unixUserListString = const_cast<char*>("a b"); }, 1, kUser,
       "SERVERNAME srv1\nUSERS a\nUSERS b\n" + stanza1.substr(16) + stanza2},
      {"retention with pruning off",
       [](optCommonGuiData& r) {
         // With pruning off the number of days plays no part: 5 is set, but N is written.
         r.general.errorLog.pruneOldEntries = 0;
         r.general.errorLog.retentionDays = 5;
       },
       1, kUser, "SERVERNAME srv1\nERRORLOGRETENTION N\n" + stanza1.substr(16) + stanza2},
      {"thirty days, the pruned entries saved",
       [](optCommonGuiData& r) {
         r.general.errorLog.pruneOldEntries = 1;
         r.general.errorLog.retentionDays = 30;
         // This flag adds the S behind the 30.
         r.general.errorLog.savePrunedEntries = 1;
       },
       1, kUser, "SERVERNAME srv1\nERRORLOGRETENTION 30 S\n" + stanza1.substr(16) + stanza2},
      {"an image gap in megabytes",
       [](optCommonGuiData& r) {
         r.imageSnapshot.imageGapSize = 32;
         // Unit 2 is written as M, so 32 becomes 32M.
         r.imageSnapshot.imageGapSizeUnit = 2;
       },
       1, kUser, "SERVERNAME srv1\nIMAGEGAPSIZE 32M\n" + stanza1.substr(16) + stanza2},
      {"an idle wait given in seconds",
       [](optCommonGuiData& r) {
         // The value is held in milliseconds and the unit decides how it is written: unit 4 turns
         // 5000 into 5S. This option goes to the end of the user file, not into the stanza.
         r.imageSnapshot.snapshotFsIdleWait = 5000;
         r.imageSnapshot.snapshotFsIdleWaitUnit = 4;
         r.imageSnapshot.snapshotFsIdleWaitMinimumSet = 0;
       },
       1, kUser + std::string("SNAPSHOTFSIDLEWAIT 5S\n"), kSys},
      {"an idle wait with its minimum in milliseconds",
       [](optCommonGuiData& r) {
         r.imageSnapshot.snapshotFsIdleWait = 5000;
         r.imageSnapshot.snapshotFsIdleWaitUnit = 4;
         // Unit 5 keeps milliseconds, so 500 becomes 500MS, joined to the 5S by a comma.
         r.imageSnapshot.snapshotFsIdleWaitMinimum = 500;
         r.imageSnapshot.snapshotFsIdleWaitMinimumUnit = 5;
         r.imageSnapshot.snapshotFsIdleWaitMinimumSet = 1;
       },
       1, kUser + std::string("SNAPSHOTFSIDLEWAIT 5S,500MS\n"), kSys},
      {"a command is written between quotes",
       [](optCommonGuiData& r) {
         snprintf(r.scheduler.preSchedCmd, 1280, "/bin/echo hi; date");
         r.scheduler.preSchedCmdWait = 1;
       },
       1, kUser,
       "SERVERNAME srv1\nPRESCHEDULECMD \"/bin/echo hi; date\"\n" + stanza1.substr(16) + stanza2},
      {"a command without waiting leaves only the other keyword",
       [](optCommonGuiData& r) {
         snprintf(r.scheduler.postSchedCmd, 1280, "/bin/true");
         // Not waiting changes the keyword itself: POSTNSCHEDULECMD is written in place of
         // POSTSCHEDULECMD.
         r.scheduler.postSchedCmdWait = 0;
       },
       1, kUser, "SERVERNAME srv1\nPOSTNSCHEDULECMD \"/bin/true\"\n" + stanza1.substr(16) + stanza2},
      {"a line break in a command would start a line of its own",
       [](optCommonGuiData& r) {
         // Written as it stands, the text after the line break would become a POSTSCHEDULECMD
         // option. The whole save is refused instead, and both files stay as they were.
         snprintf(r.scheduler.preSchedCmd, 1280, "/bin/true\nPOSTSCHEDULECMD /tmp/x");
       },
       0, kUser, kSys},
      {"a carriage return in a text value",
       [](optCommonGuiData& r) { snprintf(r.auth.mailprog, 129, "mail\rUSERS root"); }, 0, kUser,
       kSys},
      {"a line refused late leaves the earlier changes unwritten",
       [](optCommonGuiData& r) {
         // The first two changes are valid, one for each file; only the port, above 65535, is
         // refused. So neither file may be written before all lines have been accepted.
         snprintf(r.general.asNodeName, 65, "PROXY1");
         r.backup.continueCompression = 0;
         r.tcpip.port = 99999;
       },
       0, kUser, kSys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("rvq.opt", kUser);
    dir.write("rvq.sys", kSys);
    optionCommonClass m(1, o, 0);
    RecPtr r = read(m);
    ASSERT_NE(r, nullptr);
    // One edit points this field at a string literal, which must not reach the record's deleter.
    // The pointer is kept here and put back after the checks.
    char* users = r->auth.unixUserListString;
    c.edit(*r);
    EXPECT_EQ(m.setCommonGuiData(r.get()), c.rc);
    EXPECT_EQ(user(), c.user);
    EXPECT_EQ(sys(), c.sys);
    r->auth.unixUserListString = users;  // the model's, freed with it
  }
}

TEST_F(OptWrite, ClearingTheAsNodeNameRemovesItsLineOnly) {
  const std::string sysWith = "SERVERNAME srv1\nASNODENAME PROXY1\nTCPSERVERADDRESS host1\n";
  // With the line present it is removed; without it nothing is added. Both starts must end in the
  // same file.
  for (const std::string& start : {sysWith, std::string("SERVERNAME srv1\nTCPSERVERADDRESS host1\n")}) {
    dir.write("rvq.opt", "SERVERNAME srv1\n");
    dir.write("rvq.sys", start);
    optionCommonClass m(1, o, 0);
    RecPtr r = read(m);
    ASSERT_NE(r, nullptr);
    r->general.asNodeName[0] = '\0';
    EXPECT_EQ(m.setCommonGuiData(r.get()), 1);
    EXPECT_EQ(sys(), "SERVERNAME srv1\nTCPSERVERADDRESS host1\n");
  }
}

TEST_F(OptWrite, EveryCallLinesGoEvenWhenNothingChanged) {
  dir.write("rvq.opt", "SERVERNAME srv1\n");
  dir.write("rvq.sys",
            "SERVERNAME srv1\nTCPSERVERADDRESS host1\nTCPCLIENTADDRESS client1\n"
            "SERVERNAME SETUPWIZARDDEFAULTSERVERNAME\nTCPSERVERADDRESS wizard\n");
  optionCommonClass m(1, o, 0);
  RecPtr r = read(m);
  ASSERT_NE(r, nullptr);
  // Only the client address is edited, yet the wizard's stanza must go as well: its removal does
  // not wait for a changed field of its own.
  snprintf(r->scheduler.schedModeFrame.tcpClientAddress, 65, "client2");
  EXPECT_EQ(m.setCommonGuiData(r.get()), 1);
  // The wizard's temporary stanza goes with its address line.
  EXPECT_EQ(sys(), "SERVERNAME srv1\nTCPSERVERADDRESS host1\nTCPCLIENTADDRESS client2\n");
}

TEST_F(OptWrite, AReadOnlyUserFileIsLeftAndTheSystemFileWritten) {
  dir.write("rvq.opt", kUser);
  dir.write("rvq.sys", kSys);
  // The open directory lets the unprivileged child create files in it, so only the user file's own
  // mode 0444 marks that file as not writable.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(userPath().c_str(), 0444), 0);
  ASSERT_EQ(chmod(sysPath().c_str(), 0666), 0);
  // Root writes any file: the model runs as an unprivileged user.
  int rc = testsupport::inChild([&] {
    // The group has to change first: after setuid the process would no longer have the right to
    // change it. Neither can be taken back, which is why this runs in a child.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    optionCommonClass m(1, o, 0);
    RecPtr r = read(m);
    if (!r) return 3;
    r->backup.continueCompression = 0;  // user file: kept in memory only
    r->tcpip.port = 1700;               // stanza
    // The save still returns 1 although the user file's change does not reach the disk.
    return m.setCommonGuiData(r.get()) == 1 ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(user(), kUser);
  EXPECT_EQ(sys(), "SERVERNAME srv1\nNODENAME node1\nTCPSERVERADDRESS host1\nTCPPORT 1700\n"
                   "SERVERNAME srv2\nTCPSERVERADDRESS host2\n");
}

TEST_F(OptWrite, TwoEditsKeepEachOthersLines) {
  dir.write("rvq.opt", kUser);
  dir.write("rvq.sys", kSys);
  // Both read the files before either writes, as two browsers do.
  optionCommonClass a(1, o, 0), b(1, o, 0);
  // Each record now holds the other's old value: rb still has port 1600, ra the old compression
  // setting. A save that wrote whole records would undo whichever change came first.
  RecPtr ra = read(a), rb = read(b);
  ASSERT_TRUE(ra && rb);
  ra->tcpip.port = 1700;
  rb->backup.continueCompression = 0;
  // The threads may save in either order, and the expected files are the same for both. The
  // lambdas hold locals by reference, so both must be joined before the test returns.
  std::thread ta([&] { EXPECT_EQ(a.setCommonGuiData(ra.get()), 1); });
  std::thread tb([&] { EXPECT_EQ(b.setCommonGuiData(rb.get()), 1); });
  ta.join();
  tb.join();
  EXPECT_EQ(user(), "SERVERNAME srv1\n* the user's own comment\n  COMPRESSALWAYS NO    * keep\n");
  EXPECT_EQ(sys(), "SERVERNAME srv1\nNODENAME node1\nTCPSERVERADDRESS host1\nTCPPORT 1700\n"
                   "SERVERNAME srv2\nTCPSERVERADDRESS host2\n");
}

}  // namespace
