// Tests of the option callbacks through the options object, as an options
// file line reaches them.
#include "common/opt/optcallbacks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/nls/codepage.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

using testsupport::TempDir;

namespace {

// Sends option lines to the callbacks through optValidateOption2 and compares the return code with
// what the options object then holds. Refusals matter as much as successes: 400 stands for a bad
// value, 402 for unbalanced quotes, 407 for a bad node name character and 408 for a clashing
// virtual node name, and a refused line must leave the stored value as it was. Tables that need
// defaults build a fresh object for each case, and tests that touch process-wide settings such as
// formats and trace flags restore them.
struct Callbacks : ::testing::Test {
  clientOptions o{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  void SetUp() override { ASSERT_EQ(o.optSetValidMode(OPT_SOURCE_ANY), 0); }
  // With apply 0 the value is only checked and nothing is stored. The source matters to callbacks
  // that accept a value from one origin and refuse it from another.
  int set(const char* keyword, const std::string& value, int apply = 1,
          unsigned char source = OPT_FROM_FILE) {
    std::string kw = keyword, v = value;
    return o.optValidateOption2(&v[0], &kw[0], 1, apply, source, optGetOptionId(keyword));
  }
};

std::vector<std::string> names(DomainEntryList* l) {
  std::vector<std::string> out;
  for (; l; l = l->next) out.push_back(l->name);
  return out;
}

std::vector<std::string> texts(optTextList_t* l) {
  std::vector<std::string> out;
  for (; l; l = l->next) out.push_back(l->text);
  return out;
}

TEST_F(Callbacks, DomainNamesExclusionsAndKeywords) {
  // One statement with each kind of item: the quoted name keeps its blank, the comma separates
  // like a blank, the minus sign sends /tmp to the exclusions, and the keyword sets a bit instead
  // of adding a name.
  ASSERT_EQ(set("DOMAIN", "/home \"/my fs\",-/tmp ALL-NFS"), 0);
  EXPECT_EQ(names(o.domainList), (std::vector<std::string>{"/home", "/my fs"}));
  EXPECT_EQ(names(o.excludedDomains), (std::vector<std::string>{"/tmp"}));
  EXPECT_EQ(o.ctl.domainKeywords, OPT_DOM_ALL_NFS);
  EXPECT_EQ(o.ctl.grpAllNfs, 1);
  EXPECT_EQ(o.ctl.grpImplicitLocal, 0);
  ASSERT_EQ(set("DOMAIN", "all-local all-auto-lofs"), 0);
  // Keywords are matched in any case, and a later statement adds its bits to those already set.
  EXPECT_EQ(o.ctl.domainKeywords, OPT_DOM_ALL_NFS | OPT_DOM_ALL_LOCAL | OPT_DOM_ALL_AUTO_LOFS);
}

TEST_F(Callbacks, BadDomainItemsStoreNothing) {
  // Three of the values begin with a good /a. Storing items while parsing would leave it behind,
  // so the whole statement has to be checked first.
  static const char* const kBad[] = {"-ALL-LOCAL", "/a -ALL-NFS", "/a SYSTEMSTATE",
                                     "/a \"/unbalanced"};
  static const int kCodes[] = {400, 400, 400, 402};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(set("DOMAIN", kBad[i]), kCodes[i]) << kBad[i];
    EXPECT_EQ(o.domainList, nullptr) << kBad[i];
    EXPECT_EQ(o.ctl.grpImplicitLocal, 1) << kBad[i];
  }
  // The slash makes it 1024 characters, too long for a domain name.
  EXPECT_EQ(set("DOMAIN", "/" + std::string(1023, 'x')), 400);
  EXPECT_EQ(set("DOMAIN", "/a /b", 0), 0);  // check only
  EXPECT_EQ(o.domainList, nullptr);
}

TEST_F(Callbacks, ImageAndNasDomains) {
  ASSERT_EQ(set("DOMAIN.IMAGE", "/img1 /img2 -/img1"), 0);
  // The exclusion acts within its own statement: /img1 is added and taken out again, leaving
  // /img2.
  EXPECT_EQ(names(o.imgDomains), (std::vector<std::string>{"/img2"}));
  EXPECT_EQ(set("DOMAIN.IMAGE", "-all-local"), 400);
  ASSERT_EQ(set("DOMAIN.NAS", "all-nas nas1"), 0);
  // The keyword sets its bit and is also listed, with a slash in front; an ordinary name such as
  // nas1 is kept as written.
  EXPECT_EQ(names(o.nasDomains), (std::vector<std::string>{"/all-nas", "nas1"}));
  EXPECT_EQ(o.ctl.domainKeywords, OPT_DOM_ALL_NAS);
}

TEST_F(Callbacks, MountPointsAndExceptions) {
  ASSERT_EQ(set("VIRTUALMOUNTPOINT", "/v1,/v2"), 0);
  ASSERT_EQ(set("FILESPACE", "/f1"), 0);
  // FILESPACE shares the mount point list but not vmpNames, which takes just the virtual mount
  // points, newest first.
  EXPECT_EQ(texts(o.mountPoints), (std::vector<std::string>{"/v1", "/v2", "/f1"}));
  EXPECT_EQ(texts(o.vmpNames), (std::vector<std::string>{"/v2", "/v1"}));
  ASSERT_EQ(set("SCHEDCMDEXCEPTION", "\"rc 4\""), 0);
  EXPECT_EQ(set("SCHEDCMDEXCEPTION", "x", 0), 0);  // checking adds nothing
  EXPECT_EQ(set("SCHEDCMDEXCEPTION", std::string(1024, 'e')), 400);
  EXPECT_EQ(texts(o.schedCmdExceptions), (std::vector<std::string>{"rc 4"}));
}

TEST_F(Callbacks, AutomountChecksEveryItemBeforeStoringAny) {
  TempDir dir;
  testsupport::FakeMounts mounts(dir);
  // Gives the fake mount table an automounter, for the statement below that must succeed.
  mounts.addAutomounter();
  std::string tooLong = "/x" + std::string(1100, 'x');
  // The good / comes first and the 1102-character name second, so an empty list afterwards shows
  // that nothing was stored before the failure.
  EXPECT_EQ(set("AUTOMOUNT", "/ " + tooLong), 400);
  EXPECT_EQ(set("AUTOMOUNT", "/ \"/unbalanced"), 402);
  EXPECT_EQ(set("AUTOMOUNT", "/ " + tooLong, 0), 400);  // checking sees the same
  EXPECT_EQ(o.automounts, nullptr);
  ASSERT_EQ(set("AUTOMOUNT", "/,/"), 0);
  // Repeated names are kept here, unlike those of MVXNODE.
  EXPECT_EQ(texts(o.automounts), (std::vector<std::string>{"/", "/"}));
}

TEST_F(Callbacks, UsersAccumulateFramedByBlanks) {
  ASSERT_EQ(set("USERS", "ua"), 0);
  ASSERT_EQ(set("USERS", "ub"), 0);
  // Neighbouring names share one blank: " ua " grows to " ua ub ", so each name keeps a blank on
  // both sides.
  EXPECT_STREQ(o.opt.USERS, " ua ub ");
  // The tab between the names is stored as a blank, which keeps the framing uniform.
  ASSERT_EQ(set("GROUPS", "g1\tg2"), 0);
  EXPECT_STREQ(o.opt.GROUPS, " g1 g2 ");
}

TEST_F(Callbacks, LogRetention) {
  struct Case {
    const char* keyword;
    const char* value;
    int rc;
    unsigned short days;
    char disp;
  };
  // NO is stored as 10000, which is why the number 10000 itself is refused: 9999 days would be the
  // most a value can ask for. The disposition may be in either case, is stored in upper case and
  // must be one letter.
  static const Case kCases[] = {
      {"ERRORLOGRETENTION", "7 S", 0, 7, 'S'},
      {"ERRORLOGRETENTION", "7,s", 0, 7, 'S'},
      {"ERRORLOGRETENTION", "NO", 0, 10000, 'D'},
      {"ERRORLOGRETENTION", "10000", 400, 10000, 'D'},
      {"ERRORLOGRETENTION", "7 X", 400, 10000, 'D'},
      {"ERRORLOGRETENTION", "7 SS", 400, 10000, 'D'},
      {"ERRORLOGRETENTION", "yes", 400, 10000, 'D'},
      {"ERRORLOGRETENTION", "-1", 400, 10000, 'D'},
      {"SCHEDLOGRETENTION", "30 d", 0, 30, 'D'},
  };
  for (const Case& c : kCases) {
    // A fresh object for each row, so that a refused value shows the defaults 10000 and D instead
    // of the previous row's result.
    clientOptions f(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    f.optSetValidMode(OPT_SOURCE_ANY);
    std::string kw = c.keyword, v = c.value;
    EXPECT_EQ(f.optValidateOption2(&v[0], &kw[0], 1, 1, OPT_FROM_FILE, optGetOptionId(c.keyword)),
              c.rc)
        << c.value;
    bool sched = strcmp(c.keyword, "SCHEDLOGRETENTION") == 0;
    EXPECT_EQ(sched ? f.opt.SCHEDLOGRETENTION : f.opt.ERRORLOGRETENTION, c.days) << c.value;
    EXPECT_EQ(sched ? f.ctl.schedLogDisposition : f.ctl.errLogDisposition, c.disp) << c.value;
  }
}

TEST_F(Callbacks, SnapshotIdleWait) {
  // Checked the same everywhere; this platform has no snapshots to apply it to.
  EXPECT_EQ(set("SNAPSHOTFSIDLEWAIT", "5s,100ms", 0), 0);
  // Each number needs a unit, s or ms in either case, with nothing after it. The second value may
  // be smaller than the first, as 999MS 998ms shows.
  EXPECT_EQ(set("SNAPSHOTFSIDLEWAIT", "1 2", 0), 400);
  EXPECT_EQ(set("SNAPSHOTFSIDLEWAIT", "1000", 0), 400);
  EXPECT_EQ(set("SNAPSHOTFSIDLEWAIT", "5x", 0), 400);
  EXPECT_EQ(set("SNAPSHOTFSIDLEWAIT", "5mss", 0), 400);
  EXPECT_EQ(set("SNAPSHOTFSIDLEWAIT", "999MS 998ms", 0), 0);
  EXPECT_EQ(set("SNAPSHOTFSIDLEWAIT", "5s,100ms"), 400);
  // Still the default: the refused statement did not change it.
  EXPECT_EQ(o.opt.SNAPSHOTFSIDLEWAIT, 2000u);
  EXPECT_EQ(set("PRESNAPSHOTCMD", "cmd"), 400);
}

TEST_F(Callbacks, CommunicationSizes) {
  struct Case {
    const char* keyword;
    const char* value;
    int rc;
    long long stored;
  };
  // Values are given in kilobytes and stored in bytes: 128 becomes 131072. The largest buffer,
  // 512, would be 524288 but is stored one byte lower, and a window of 2000 is cut to 1048576
  // instead of being refused. Rows with 400 show the defaults.
  static const Case kCases[] = {
      {"TCPBUFFSIZE", "512", 0, 524287},     {"TCPBUFFSIZE", "32", 0, 32768},
      {"TCPBUFFSIZE", "0", 400, 32768},      {"TCPBUFFSIZE", "513", 400, 32768},
      {"TCPBUFFSIZE", "1k", 400, 32768},     {"TCPWINDOWSIZE", "128", 0, 131072},
      {"TCPWINDOWSIZE", "2000", 0, 1048576},  // the platform's largest allowed size
      {"TCPWINDOWSIZE", "x", 400, 64512},
  };
  for (const Case& c : kCases) {
    clientOptions f(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    f.optSetValidMode(OPT_SOURCE_ANY);
    std::string kw = c.keyword, v = c.value;
    EXPECT_EQ(f.ValidateOption(&v[0], &kw[0], 1), c.rc) << c.keyword << " " << c.value;
    long long got = strcmp(c.keyword, "TCPBUFFSIZE") == 0 ? f.opt.TCPBUFFSIZE : f.opt.TCPWINDOWSIZE;
    EXPECT_EQ(got, c.stored) << c.keyword << " " << c.value;
  }
}

TEST_F(Callbacks, NodeNames) {
  EXPECT_EQ(set("NODENAME", "AB*C"), 407);
  EXPECT_EQ(set("NODENAME", "AB#C"), 407);
  // 64 characters is the longest node name; one more is refused.
  EXPECT_EQ(set("NODENAME", std::string(65, 'n')), 400);
  EXPECT_EQ(set("NODENAME", std::string(64, 'n')), 0);
  ASSERT_EQ(set("NODENAME", "mynode"), 0);
  EXPECT_STREQ(o.opt.NODENAME, "MYNODE");
  EXPECT_EQ(o.ctl.nodeNameSet, 1);
  ASSERT_EQ(o.optSetValidMode(OPT_SRC_SYSFILE), 0);
  EXPECT_EQ(set("VIRTUALNODENAME", "virt"), 400);  // not from the system options file
  ASSERT_EQ(o.optSetValidMode(OPT_SRC_USERFILE), 0);
  // Compared without regard to case: mynode clashes with the stored MYNODE.
  EXPECT_EQ(set("VIRTUALNODENAME", "mynode"), 408);  // the same as the explicit node name
  // Switched on by hand to show that accepting a virtual node name turns it off again.
  o.opt.PASSWORDACCESS = 1;
  ASSERT_EQ(set("VIRTUALNODENAME", "virt"), 0);
  EXPECT_STREQ(o.opt.NODENAME, "VIRT");
  EXPECT_EQ(o.opt.PASSWORDACCESS, 0u);
  EXPECT_EQ(o.opt.ENCRYPTKEY, 0u);  // SAVE became PROMPT
  ASSERT_EQ(o.optSetValidMode(OPT_SOURCE_ANY), 0);
  ASSERT_EQ(set("NODENAME", "later"), 0);  // the virtual name stays in effect
  EXPECT_STREQ(o.opt.NODENAME, "VIRT");
  char host[256] = "";
  gethostname(host, sizeof host);
  // Skips host names that could not be node names, since those would be refused for their length
  // or characters before the comparison.
  if (host[0] && strlen(host) <= 64 && !strpbrk(host, "*#")) {
    clientOptions f(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    std::string kw = "VIRTUALNODENAME", v = host;
    // No node name was given to this object, so the virtual name is compared with the host name
    // instead.
    EXPECT_EQ(f.ValidateOption(&v[0], &kw[0], 1), 408);
  }
}

TEST_F(Callbacks, AsNodeName) {
  EXPECT_EQ(set("ASNODENAME", "\"\""), 400);
  // An empty name is refused from a file but accepted from the editor.
  EXPECT_EQ(set("ASNODENAME", "\"\"", 1, OPT_FROM_EDITOR), 0);
  ASSERT_EQ(set("ASNODENAME", "target"), 0);
  EXPECT_STREQ(o.opt.ASNODENAME, "TARGET");
  EXPECT_EQ(set("ASNODENAME", "a*b"), 407);
}

TEST_F(Callbacks, ManagedServicesAndRevokedAccess) {
  ASSERT_EQ(set("MANAGEDSERVICES", "schedule webclient"), 0);
  // One bit for each service: schedule is 1 and webclient 2, together 3.
  EXPECT_EQ(o.opt.MANAGEDSERVICES, 3u);
  // A shortened keyword is accepted, and the new statement replaces the set instead of adding to
  // it.
  ASSERT_EQ(set("MANAGEDSERVICES", "sched"), 0);
  EXPECT_EQ(o.opt.MANAGEDSERVICES, 1u);
  EXPECT_EQ(set("MANAGEDSERVICES", "none"), 400);
  // The valid first word does not count when a later one is unknown; the value stays 1.
  EXPECT_EQ(set("MANAGEDSERVICES", "webclient bogus"), 400);
  EXPECT_EQ(o.opt.MANAGEDSERVICES, 1u);
  ASSERT_EQ(set("REVOKEREMOTEACCESS", "access"), 0);
  // Starts from all bits set, the value NONE stores, and clears the lowest one.
  EXPECT_EQ(o.opt.REVOKEREMOTEACCESS, 0xFFFEu);
  EXPECT_EQ(set("REVOKEREMOTEACCESS", "everything"), 400);
  ASSERT_EQ(set("REVOKEREMOTEACCESS", "NONE"), 0);
  EXPECT_EQ(o.opt.REVOKEREMOTEACCESS, 0xFFFFu);
}

TEST_F(Callbacks, WebPorts) {
  ASSERT_EQ(set("WEBPORTS", "1581,1582"), 0);
  EXPECT_EQ(optWebPorts(o.opt).cad, 1581);
  EXPECT_EQ(optWebPorts(o.opt).agent, 1582);
  EXPECT_EQ(set("WEBPORTS", "0 0"), 0);
  // 0 is accepted as a port, but 999 lies below the lowest other value allowed.
  EXPECT_EQ(set("WEBPORTS", "999 1600"), 400);
  EXPECT_EQ(set("WEBPORTS", "1600"), 400);
  // Both refused statements left the zeros of the last good one.
  EXPECT_EQ(optWebPorts(o.opt).agent, 0);
}

TEST_F(Callbacks, FormatsReachTheMessageSystem) {
  ASSERT_EQ(set("DATEFORMAT", "3"), 0);
  EXPECT_EQ(o.opt.DATEFORMAT, 3u);
  // The callback passes the format on to the global that message output reads, besides storing it
  // in the object.
  EXPECT_EQ(date_fmt, 3u);
  EXPECT_EQ(set("DATEFORMAT", "6"), 400);
  EXPECT_EQ(set("TIMEFORMAT", "5"), 400);
  EXPECT_EQ(set("NUMBERFORMAT", "0"), 400);
  EXPECT_EQ(set("NUMBERFORMAT", "x"), 400);
  ASSERT_EQ(set("NUMBERFORMAT", "2"), 0);
  EXPECT_EQ(number_fmt, 2u);
  // The formats are global and would otherwise carry over into other tests of this process.
  setDateFmt(0);
  setNumberFmt(0);
}

TEST_F(Callbacks, ErrorLogNameAndScheduleCommands) {
  ASSERT_EQ(set("ERRORLOGNAME", "\"/var/log/my logs/err.log\""), 0);
  EXPECT_STREQ(o.opt.ERRORLOGNAME, "/var/log/my logs/err.log");
  // The directory is taken from the name after the quotes are gone, without its final slash.
  EXPECT_STREQ(o.ctl.logDirCopy, "/var/log/my logs");
  // An empty name succeeds but does not replace the stored one.
  EXPECT_EQ(set("ERRORLOGNAME", "\"\""), 0);  // announced and kept
  EXPECT_STREQ(o.opt.ERRORLOGNAME, "/var/log/my logs/err.log");
  // The directory of the longest name fits its copy whole.
  std::string dirPart = "/" + std::string(1200, 'l');
  ASSERT_EQ(set("ERRORLOGNAME", dirPart + "/e.log"), 0);
  EXPECT_EQ(std::string(o.ctl.logDirCopy), dirPart);

  ASSERT_EQ(set("PRESCHEDULECMD", "\"/bin/run me\""), 0);
  EXPECT_STREQ(o.opt.PRESCHEDULECMD, "/bin/run me");
  // Tells which of the two pre-schedule keywords was given last: 1 for PRESCHEDULECMD, 0 for
  // PRENSCHEDULECMD, whose empty value is flagged separately below.
  EXPECT_EQ(o.ctl.preCmdWhich, 1);
  ASSERT_EQ(set("PRENSCHEDULECMD", "\"\""), 0);
  EXPECT_EQ(o.ctl.preCmdWhich, 0);
  EXPECT_EQ(o.ctl.emptyPreCmd, 1);
  // With the lock set, a statement is accepted with 0 but its value is not taken over. A command
  // that is too long is refused all the same.
  o.ctl.postCmdLock = 1;
  ASSERT_EQ(set("POSTSCHEDULECMD", "post"), 0);
  EXPECT_STREQ(o.opt.POSTSCHEDULECMD, "");  // locked by the scheduler
  EXPECT_EQ(set("POSTSCHEDULECMD", std::string(1280, 'c')), 400);
}

TEST_F(Callbacks, MemoryEfficientAndDirmc) {
  ASSERT_EQ(set("MEMORYEFFICIENTBACKUP", "diskcachem"), 0);
  EXPECT_EQ(o.opt.MEMORYEFFICIENTBACKUP, 1);
  // This value switches on a second flag beside the option, which a later plain value has to clear
  // again.
  EXPECT_EQ(o.ctl.memEffDiskCache, 1);
  ASSERT_EQ(set("MEMORYEFFICIENTBACKUP", "no"), 0);
  EXPECT_EQ(o.ctl.memEffDiskCache, 0);
  EXPECT_EQ(set("MEMORYEFFICIENTBACKUP", "perhaps"), 400);
  EXPECT_EQ(set("DIRMC", "dirclass", 0), 0);
  // The field is a pointer that stays null until a class is applied; checking alone must not
  // allocate it.
  EXPECT_EQ(o.opt.DIRMC, nullptr);
  ASSERT_EQ(set("DIRMC", "dirclass"), 0);
  EXPECT_STREQ(o.opt.DIRMC, "DIRCLASS");
  // A class name longer than a field holds is refused, never cut.
  std::string longest(1279, 'd'), over(1280, 'd');
  EXPECT_EQ(set("DIRMC", over), 400);
  EXPECT_EQ(set("DIRMC", over, 0), 400);
  EXPECT_STREQ(o.opt.DIRMC, "DIRCLASS");
  ASSERT_EQ(set("DIRMC", longest), 0);
  EXPECT_EQ(strlen(o.opt.DIRMC), 1279u);
}

TEST_F(Callbacks, MvxnodeDuplicatesAreDropped) {
  ASSERT_EQ(set("MVXNODE", "host1"), 0);
  ASSERT_EQ(set("MVXNODE", "host1"), 0);
  ASSERT_EQ(set("MVXNODE", "host2"), 0);
  EXPECT_EQ(texts(o.mvxNodes), (std::vector<std::string>{"host1", "host2"}));
  EXPECT_EQ(set("MVXNODE", std::string(1024, 'm')), 400);
}

TEST_F(Callbacks, TraceAndTestFlags) {
  EXPECT_EQ(set("TRACEFLAGS", "nosuchclass"), 400);
  EXPECT_STREQ(o.opt.TRACEFLAGS, "");
  // The trace switch is global, so its earlier state is kept and put back after the statement has
  // turned it on.
  unsigned char saved = TR_DOMAIN;
  ASSERT_EQ(set("TRACEFLAGS", "domain"), 0);
  EXPECT_STREQ(o.opt.TRACEFLAGS, "domain");
  EXPECT_EQ(TR_DOMAIN, 1);
  TR_DOMAIN = saved;
  EXPECT_EQ(set("TESTFLAGS", "NOSUCHFLAG"), 400);
  // Flag names are looked up only when applied, so the same unknown name passes a check.
  EXPECT_EQ(set("TESTFLAGS", "NOSUCHFLAG", 0), 0);
}

// Tracing makes a relative trace file name absolute; a name that then no
// longer fits TRACEFILE is refused rather than kept cut.
TEST_F(Callbacks, TraceFileNameTooLongOnceAbsoluteIsRefused) {
  // A file already being traced to would change the outcome, so the test is skipped then.
  if (trGetTraceFileName() && trGetTraceFileName()[0])
    GTEST_SKIP() << "tracing already has a file in this process";
  // Without a trace object the test creates one and removes it at the end, leaving the process as
  // it was.
  bool ownTrace = trGetTraceFileName() == nullptr;
  if (ownTrace) {
    ASSERT_EQ(new_TraceObject(ctCLBackup, pthread_self(), nullptr), 0);
  }
  TempDir dir;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  std::string deep = dir.path();
  // Built one level at a time because a single directory name has a length limit; each round adds
  // 201 characters until the path alone no longer fits the option.
  while (deep.size() < 1100) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  dir.setEnv("PWD", deep);  // as the shell keeps it
  int rc = set("TRACEFILE", "t.trc");
  // Goes back before the results are checked, so that a failed expectation does not leave the
  // process in the deep directory.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(rc, 400);
  EXPECT_STREQ(o.opt.TRACEFILE, "");
  if (ownTrace) delete_TraceObject();
}

TEST(CallbackHelpers, NodeNameCheckAndCommas) {
  EXPECT_EQ(optCheckNodeName("NODE-1.A"), 0);
  EXPECT_EQ(optCheckNodeName("TAB\tNAME"), 1);
  EXPECT_EQ(optCheckNodeName("A*"), 1);
  // Commas within either kind of quotes stay, and those outside become blanks. The text is changed
  // in place, so it has to be a writable array.
  char text[] = "a,b \"c,d\" 'e,f',g";
  replaceNonQuotedCommas(text);
  EXPECT_STREQ(text, "a b \"c,d\" 'e,f' g");
}

}  // namespace
