// Tests of the options object: shadow copies, DOMAIN lists and expansion,
// sources, environment-derived locations, languages and the per-thread object.
#include "common/opt/clientopt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/string/dstringutils.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/ut/envtable.h"

using testsupport::TempDir;

namespace {

// Drives an options object through ValidateOption with keyword and value texts and checks the
// fields, lists and flags left behind. Each test starts with a fresh backup-client object that
// accepts options from any source, so a refusal comes from the value and not from where it was
// given. The file system list function and the output formats belong to the process, not to the
// object, so tests that change them put them back. Locations are derived from a rebuilt
// environment table, and the per-thread tests run in a child process.
struct ClientOpt : ::testing::Test {
  clientOptions o{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  void SetUp() override { ASSERT_EQ(o.optSetValidMode(OPT_SOURCE_ANY), 0); }
  void TearDown() override { optSetFSListFunc(nullptr); }
  // Copies both texts because ValidateOption takes writable pointers. The copies are gone when
  // this returns, so whatever a test reads afterwards must be stored by the object itself.
  int set(clientOptions& t, const char* keyword, const char* value) {
    std::string kw = keyword, v = value;
    return t.ValidateOption(&v[0], &kw[0], 1);
  }
  int set(const char* keyword, const char* value) { return set(o, keyword, value); }
};

// Walks the chain from its head; a null list gives an empty vector. Comparing the result checks
// order, count and names at once.
std::vector<std::string> names(DomainEntryList* l) {
  std::vector<std::string> out;
  for (; l; l = l->next) out.push_back(l->name);
  return out;
}

// The mounted file systems the fake platform reports.
std::vector<std::string> gMounted;
// The groups the latest expansion asked for, which shows whether the DOMAIN statement was turned
// into the right request.
unsigned gAskedGroups;
// Ignores the requested groups when choosing names and only records them. The array and each name
// are fresh heap memory that nothing here keeps, so they belong to the receiver.
int fakeFSList(unsigned groups, char*** list, int* count) {
  gAskedGroups = groups;
  *list = static_cast<char**>(dsCalloc(gMounted.size() + 1, sizeof(char*)));
  *count = 0;
  // The count doubles as the write index, so it ends at the number of names; the array has one
  // slot more, which also keeps its size above zero when nothing is mounted.
  for (const std::string& m : gMounted) (*list)[(*count)++] = StrDup(m.c_str());
  return 0;
}

// ---- Shadow copies ----

TEST_F(ClientOpt, ResetRestoresWhatACommandChanged) {
  // One option of each storage kind: a plain value, lists, a text that accumulates, an allocated
  // text and, written directly below, a source flag. Each needs its own handling when cloned.
  ASSERT_EQ(set("COMPRESSION", "yes"), 0);
  ASSERT_EQ(set("DOMAIN", "/home /data"), 0);
  ASSERT_EQ(set("DOMAIN", "-/tmp"), 0);
  ASSERT_EQ(set("USERS", "ua"), 0);
  ASSERT_EQ(set("DIRMC", "dirs"), 0);
  ASSERT_EQ(set("MVXNODE", "node1"), 0);
  o.sourceFlags[OPT_COMPRESSION] = OPT_FROM_FILE;
  clientOptions* shadow = nullptr;
  ASSERT_EQ(ouCloneOptions(&o, shadow), 0);
  ASSERT_NE(shadow, nullptr);

  // A command changes options, frees and replaces texts and lists.
  ASSERT_EQ(set("COMPRESSION", "no"), 0);
  // USERS accumulates, so this gives " ua ub "; the reset has to replace the text, not append to
  // it.
  ASSERT_EQ(set("USERS", "ub"), 0);
  ASSERT_EQ(set("DIRMC", "other"), 0);
  ASSERT_EQ(set("DOMAIN", "/extra"), 0);
  // Frees the nodes of the live list. The shadow can still restore /tmp only if it holds nodes of
  // its own.
  optFreeDomainList(&o.excludedDomains);
  o.sourceFlags[OPT_COMPRESSION] = OPT_FROM_SERVER;
  o.optSetOptionDefaults(0);  // frees the allocated texts the shadow had seen

  ASSERT_EQ(ouResetOptions(&o, shadow), 0);
  EXPECT_EQ(o.opt.COMPRESSION, 1);
  EXPECT_STREQ(o.opt.USERS, " ua ");
  EXPECT_STREQ(o.opt.DIRMC, "DIRS");
  EXPECT_EQ(names(o.domainList), (std::vector<std::string>{"/home", "/data"}));
  // The tail marks the last explicit entry. Were it not restored with the list, the next expansion
  // would take /home and /data for expanded entries and drop them.
  ASSERT_NE(o.domainExplicitTail, nullptr);
  EXPECT_STREQ(o.domainExplicitTail->name, "/data");
  EXPECT_EQ(names(o.excludedDomains), (std::vector<std::string>{"/tmp"}));
  ASSERT_NE(o.mvxNodes, nullptr);
  EXPECT_STREQ(o.mvxNodes->text, "node1");
  EXPECT_EQ(o.sourceFlags[OPT_COMPRESSION], OPT_FROM_FILE);

  // Target and shadow own separate copies: changing one leaves the other.
  ASSERT_EQ(set("USERS", "uc"), 0);
  EXPECT_STREQ(shadow->opt.USERS, " ua ");
  EXPECT_NE(shadow->domainList, o.domainList);
  // The pointer is passed by reference and comes back null, so the caller is not left with a
  // dangling shadow.
  ASSERT_EQ(ouDeleteShadowOpts(shadow), 0);
  EXPECT_EQ(shadow, nullptr);
  EXPECT_STREQ(o.opt.USERS, " ua uc ");
}

// date_fmt is a global beside the object's DATEFORMAT field. A reset that restored just the field
// would leave messages in the command's format, hence the check of both.
TEST_F(ClientOpt, ResetRestoresTheFormats) {
  ASSERT_EQ(set("DATEFORMAT", "2"), 0);
  clientOptions* shadow = nullptr;
  ASSERT_EQ(ouCloneOptions(&o, shadow), 0);
  ASSERT_EQ(set("DATEFORMAT", "4"), 0);
  EXPECT_EQ(date_fmt, 4u);
  ASSERT_EQ(ouResetOptions(&o, shadow), 0);
  EXPECT_EQ(date_fmt, 2u);
  EXPECT_EQ(o.opt.DATEFORMAT, 2u);
  ouDeleteShadowOpts(shadow);
  // A null shadow is accepted and means there is nothing to restore.
  EXPECT_EQ(ouResetOptions(&o, nullptr), 0);
  setDateFmt(0);
}

// The pointer starts as a non-null dummy, so finding null afterwards proves that a refused clone
// still clears its output.
TEST_F(ClientOpt, CloneOfNothingIsRefused) {
  clientOptions* shadow = reinterpret_cast<clientOptions*>(1);
  EXPECT_EQ(ouCloneOptions(nullptr, shadow), 109);
  EXPECT_EQ(shadow, nullptr);
}

// ---- DOMAIN lists and expansion ----

TEST_F(ClientOpt, WithoutDomainTheFirstExpansionAddsEveryLocalFileSystem) {
  // Five file systems are mounted and three are expected: the expansion leaves out /tmp and /vrm.
  gMounted = {"/", "/tmp", "/home", "/vrm", "/usr"};
  optSetFSListFunc(fakeFSList);
  ASSERT_EQ(o.optGetLocalFS(0), 0);
  EXPECT_EQ(gAskedGroups, OPT_FSGRP_LOCAL);
  EXPECT_EQ(names(o.domainList), (std::vector<std::string>{"/", "/home", "/usr"}));
}

TEST_F(ClientOpt, ExplicitDomainsStayAheadOfExpandedOnes) {
  // The keyword stands between two names, yet it only selects a group to expand. Giving a DOMAIN
  // statement also switches off the implied local group.
  ASSERT_EQ(set("DOMAIN", "/data ALL-NFS /home"), 0);
  EXPECT_EQ(o.ctl.grpImplicitLocal, 0);
  // /home is both named and reported as mounted; it must appear once, in its explicit place.
  gMounted = {"/nfs1", "/home"};
  optSetFSListFunc(fakeFSList);
  ASSERT_EQ(o.optGetLocalFS(0), 0);
  EXPECT_EQ(gAskedGroups, OPT_FSGRP_NFS);
  EXPECT_EQ(names(o.domainList), (std::vector<std::string>{"/data", "/home", "/nfs1"}));
  // A second expansion replaces only the entries after the explicit ones.
  gMounted = {"/nfs2", "/nfs3"};
  ASSERT_EQ(o.optGetLocalFS(0), 0);
  EXPECT_EQ(names(o.domainList), (std::vector<std::string>{"/data", "/home", "/nfs2", "/nfs3"}));
  // Answers 1 for an expanded entry while the object has explicit ones. An object without explicit
  // entries answers 0, as a later test shows.
  EXPECT_EQ(o.optFSNotAllLocal(const_cast<char*>("/nfs2")), 1);
  // Later explicit names still go ahead of the expanded ones.
  ASSERT_EQ(set("DOMAIN", "/late"), 0);
  EXPECT_EQ(names(o.domainList),
            (std::vector<std::string>{"/data", "/home", "/late", "/nfs2", "/nfs3"}));
}

// A name listed explicitly stays explicit when the list holds it already:
// put there by an expansion, or left from an earlier read of the files.
TEST_F(ClientOpt, ExplicitNamesAlreadyListedSurviveTheExpansion) {
  gMounted = {"/", "/home"};
  optSetFSListFunc(fakeFSList);
  ASSERT_EQ(set("DOMAIN.IMAGE", "ALL-LOCAL"), 0);  // expands into DOMAIN
  ASSERT_EQ(names(o.domainList), (std::vector<std::string>{"/", "/home"}));
  // /home is already listed, but as an expanded entry. Naming it must move it to the explicit part
  // even though no entry is added.
  ASSERT_EQ(set("DOMAIN", "/home"), 0);
  ASSERT_NE(o.domainExplicitTail, nullptr);
  EXPECT_STREQ(o.domainExplicitTail->name, "/home");
  ASSERT_EQ(o.optGetLocalFS(0), 0);
  // Both names are still mounted, but DOMAIN now names a file system, so local ones are no longer
  // implied and / goes away.
  EXPECT_EQ(names(o.domainList), (std::vector<std::string>{"/home"}));

  // The next read starts without explicit entries; its names find themselves
  // in the list and must not be taken for expanded ones.
  o.optSetOptionDefaults(0);
  // /home is still in the list from the earlier read, while /data is new. Both become explicit, in
  // the order of the statement.
  ASSERT_EQ(set("DOMAIN", "/data /home"), 0);
  ASSERT_EQ(o.optGetLocalFS(0), 0);
  EXPECT_EQ(names(o.domainList), (std::vector<std::string>{"/data", "/home"}));
  // A name already among the explicit ones keeps its place.
  ASSERT_EQ(set("DOMAIN", "/data"), 0);
  EXPECT_EQ(names(o.domainList), (std::vector<std::string>{"/data", "/home"}));
  // Repeating /data must not pull the tail back to it: /home would then count as expanded and be
  // lost at the next expansion.
  EXPECT_STREQ(o.domainExplicitTail->name, "/home");
}

TEST_F(ClientOpt, AddingANamePresentLeavesTheList) {
  DomainEntryList* l = nullptr;
  char a[] = "/a", b[] = "/b";
  EXPECT_EQ(optAddDomainEntry(a, &l), 1);
  EXPECT_EQ(optAddDomainEntry(b, &l), 1);
  // A duplicate also returns 1, so the result does not tell whether an entry was added.
  EXPECT_EQ(optAddDomainEntry(a, &l), 1);
  wchar_t wb[] = L"/b", wc[] = L"/c";
  // The wide-character overload compares with names added as narrow text: L"/b" is recognised as
  // present, L"/c" is new.
  EXPECT_EQ(optAddDomainEntry(wb, &l), 1);
  EXPECT_EQ(optAddDomainEntry(wc, &l), 1);
  EXPECT_EQ(names(l), (std::vector<std::string>{"/a", "/b", "/c"}));
  DomainEntryList* x = nullptr;
  EXPECT_EQ(optAddDomainEntry(b, &x), 1);
  // Takes the names in the first list out of the second. The first list stays with the caller, who
  // frees it separately.
  o.optDomainRemoveEntries(x, &l);
  EXPECT_EQ(names(l), (std::vector<std::string>{"/a", "/c"}));
  EXPECT_EQ(o.optFSNotAllLocal(a), 0);  // no explicit entries in the object
  optFreeDomainList(&l);
  optFreeDomainList(&x);
}

// ---- Sources and small tests ----

TEST_F(ClientOpt, SourceFlagsAndServerForcing) {
  // Starts with a junk pattern, so that reading 0 proves the call wrote the flags.
  unsigned char flags = 0xEE;
  EXPECT_EQ(o.optGetSourceEntry(OPT_COMPRESSION, &flags), 1);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(o.optGetSourceEntry(999, &flags), 0);
  // Two sources are set together: forcing is one bit to be tested, not a value to be compared.
  o.sourceFlags[OPT_COMPRESSION] = OPT_FROM_FILE | OPT_FROM_SERVER_FORCED;
  int forced = 0;
  EXPECT_EQ(o.optIsOptServerForced(OPT_COMPRESSION, &forced), 0);
  EXPECT_EQ(forced, 1);
  EXPECT_EQ(o.optIsOptServerForced(OPT_TCPPORT, &forced), 0);
  EXPECT_EQ(forced, 0);
  // An unknown id is reported through the return code; for known ids that is 0 and the answer is
  // in the output argument.
  EXPECT_EQ(o.optIsOptServerForced(999, &forced), 400);
}

TEST(OptAlwaysForce, StatementsDomainsAndVerbosity) {
  for (unsigned short id : {167, 187, 194, 223, 224, 226, 322, 391, 455, 460, 464, 469, 470, 497,
                            499, 501, 509, 608, 609})
    EXPECT_EQ(optAlwaysForceOpt(id), 1) << id;
  // Mostly direct neighbours of forced ids, such as 166 beside 167 and 500 between 499 and 501, to
  // catch a range drawn too wide. An unknown id such as 999 is not forced either.
  for (unsigned short id : {166, 195, 222, 225, 465, 500, 510, 607, 610, 999})
    EXPECT_EQ(optAlwaysForceOpt(id), 0) << id;
}

TEST_F(ClientOpt, AuditLoggingLevels) {
  EXPECT_FALSE(o.optIsAuditLoggingEnabled());
  ASSERT_EQ(set("AUDITLOGGING", "basic"), 0);
  EXPECT_TRUE(o.optIsAuditLoggingEnabled());
  EXPECT_TRUE(o.optIsAuditLoggingBasic());
  EXPECT_FALSE(o.optIsAuditLoggingFull());
  ASSERT_EQ(set("AUDITLOGGING", "full"), 0);
  EXPECT_TRUE(o.optIsAuditLoggingFull());
}

TEST_F(ClientOpt, ServerStanzaOptionsGoBackToTheirDefaults) {
  ASSERT_EQ(set("TCPPORT", "1700"), 0);
  ASSERT_EQ(set("NODENAME", "mine"), 0);
  ASSERT_EQ(set("TXNBYTELIMIT", "400"), 0);
  ASSERT_EQ(set("TCPSERVERADDRESS", "host"), 0);
  ASSERT_EQ(o.optResetServerStanza(), 0);
  EXPECT_EQ(o.opt.TCPPORT, 1500);
  EXPECT_STREQ(o.opt.NODENAME, "");
  EXPECT_STREQ(o.opt.TCPSERVERADDRESS, "");
  // Not a stanza option, so it keeps its value: 400 is stored in bytes, 400 * 1024 = 409600.
  EXPECT_EQ(o.opt.TXNBYTELIMIT, 400u * 1024);
  // From here on the node name counts as given ahead of the options files, so the stanza reset
  // must leave it alone.
  o.optSetPreparsedNodename();
  ASSERT_EQ(set("NODENAME", "mine"), 0);
  ASSERT_EQ(o.optResetServerStanza(), 0);
  EXPECT_STREQ(o.opt.NODENAME, "MINE");
}

// ---- Environment-derived locations ----

struct EnvOpt : ClientOpt {
  TempDir dir;
  // The environment table is released here, before the members of the fixture, the directory among
  // them, are destroyed.
  void TearDown() override {
    euFreeEnvironment(nullptr);
    ClientOpt::TearDown();
  }
};

TEST_F(EnvOpt, InterfaceLibraryWithoutLogDirectoryGetsTheBareName) {
  dir.setEnv("RVQI_LOG", "");
  dir.setEnv("RVQI_DIR", "");
  // Both variables end up unset rather than empty, which is the case under test.
  unsetenv("RVQI_LOG");
  unsetenv("RVQI_DIR");
  // Must follow the changes to the variables and precede optEnvVarInit, which works from the table
  // built here.
  euGetEnvironment(nullptr);
  clientOptions api(ctCLAPI, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  ASSERT_EQ(api.optEnvVarInit(), 0);
  EXPECT_STREQ(api.opt.ERRORLOGNAME, "rvqierror.log");
  EXPECT_STREQ(api.ctl.dsDir, "/opt/quelm/kvr/client/api/bin");
}

TEST_F(EnvOpt, InterfaceLibraryLogDirectory) {
  dir.setEnv("RVQI_LOG", dir.path() + "/");
  dir.setEnv("RVQI_DIR", dir.path());
  euGetEnvironment(nullptr);
  clientOptions api(ctCLAPI, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  ASSERT_EQ(api.optEnvVarInit(), 0);
  EXPECT_EQ(std::string(api.opt.ERRORLOGNAME), dir.path() + "/rvqierror.log");
  // The trailing slash given in RVQI_LOG is dropped in the copy and not doubled in the log name.
  EXPECT_EQ(std::string(api.ctl.logDirCopy), dir.path());
  EXPECT_EQ(std::string(api.ctl.dsDir), dir.path());
}

TEST_F(EnvOpt, ClientLogsGoUnderTheLogDirectoryOrTheWorkingDirectory) {
  dir.setEnv("RVQ_LOG", dir.path() + "/logs/");
  dir.setEnv("RVQ_DIR", dir.path() + "/inst/");
  euGetEnvironment(nullptr);
  ASSERT_EQ(o.optEnvVarInit(), 0);
  EXPECT_EQ(std::string(o.opt.ERRORLOGNAME), dir.path() + "/logs/rvqerror.log");
  EXPECT_EQ(std::string(o.opt.SCHEDLOGNAME), dir.path() + "/logs/rvqsched.log");
  EXPECT_EQ(std::string(o.opt.AUDITLOGNAME), dir.path() + "/logs/rvqaudit.log");
  EXPECT_EQ(std::string(o.ctl.dsDir), dir.path() + "/inst");
  EXPECT_EQ(std::string(o.ctl.msgRepository), dir.path() + "/inst/rvqclientv3.cat");

  unsetenv("RVQ_LOG");
  unsetenv("RVQ_DIR");
  // The work directory is never created: the log name is composed from the text of PWD alone.
  dir.setEnv("PWD", dir.path() + "/work");
  euGetEnvironment(nullptr);
  // A second object, because the first already carries names derived from the earlier variables.
  clientOptions b(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  ASSERT_EQ(b.optEnvVarInit(), 0);
  EXPECT_EQ(std::string(b.opt.ERRORLOGNAME), dir.path() + "/work/rvqerror.log");
  EXPECT_STREQ(b.ctl.dsDir, "/opt/quelm/kvr/client/ba/bin");
}

TEST(OptPaths, BuildFullName) {
  struct Case {
    const char* dir;
    const char* name;
    const char* sep;
    const char* out;
  };
  // The separator is added only where the directory lacks one, and not after an empty directory.
  // An empty name still gets it, giving "/a/", and an empty separator joins the parts directly.
  static const Case kCases[] = {
      {"/a", "f", "/", "/a/f"}, {"/a/", "f", "/", "/a/f"}, {"", "f", "/", "f"},
      {"/a", "f", "", "/af"},   {"/a", "", "/", "/a/"},
  };
  for (const Case& c : kCases) {
    char out[64];
    optBuildFullName(c.dir, c.name, c.sep, out);
    EXPECT_STREQ(out, c.out) << c.dir << "|" << c.name;
  }
}

TEST(OptPaths, CreateDirPath) {
  TempDir dir;
  std::string file = dir.path() + "/x/y/log.txt";
  // With 1 the last component is a file name: its parents are created, the file is not. With 0 the
  // path is all directories.
  EXPECT_EQ(optCreateDirPath(&file[0], 1), 0);
  struct stat st;
  EXPECT_EQ(stat((dir.path() + "/x/y").c_str(), &st), 0);
  EXPECT_NE(stat(file.c_str(), &st), 0);
  std::string d = dir.path() + "/p/q/";
  EXPECT_EQ(optCreateDirPath(&d[0], 0), 0);
  EXPECT_EQ(stat((dir.path() + "/p/q").c_str(), &st), 0);
  char empty[] = "", rel[] = "noslash";
  // A path without a slash, the empty one included, has no directory to create and gives -1.
  EXPECT_EQ(optCreateDirPath(empty, 0), -1);
  EXPECT_EQ(optCreateDirPath(rel, 0), -1);
}

// ---- Languages ----

TEST(OptLanguage, TokensMapToAbbreviations) {
  char abbrev[OPT_LANG_ABBREV_LEN];
  char fr[] = "French", de[] = "deu", xx[] = "klingon";
  EXPECT_EQ(optLangToken2Abbrev(fr, abbrev, 0), 0);
  EXPECT_STREQ(abbrev, "fra");
  EXPECT_EQ(optLangToken2Abbrev(de, abbrev, 0), 0);
  EXPECT_STREQ(abbrev, "deu");
  EXPECT_EQ(optLangToken2Abbrev(xx, abbrev, 0), 400);
  // The last argument chooses what an unknown language does: 0 reports 400, 1 falls back to enu
  // and succeeds.
  EXPECT_EQ(optLangToken2Abbrev(xx, abbrev, 1), 0);
  EXPECT_STREQ(abbrev, "enu");
  EXPECT_EQ(optLangToken2Abbrev(nullptr, abbrev, 1), 109);
  char shortOne[OPT_LANG_ABBREV_LEN] = "e";
  EXPECT_EQ(optLangAbbrev2Radio(shortOne, 0), 0);
  // Without the fallback an unknown abbreviation is left as it is, and the call still returns 0.
  EXPECT_STREQ(shortOne, "e");
  EXPECT_EQ(optLangAbbrev2Radio(shortOne, 1), 0);
  EXPECT_STREQ(shortOne, "enu");
  EXPECT_EQ(optLangAbbrev2Radio(nullptr, 1), 109);
}

TEST(OptLanguage, TheLastLanguageLineWins) {
  TempDir dir;
  // Mixes a comment, another option and both keyword spellings; the scan must go on past german to
  // reach jpn.
  std::string f = dir.write("rvq.opt", "* comment\nLANGUAGE german\nTCPPORT 1500\nLANG jpn\n");
  char abbrev[OPT_LANG_ABBREV_LEN];
  EXPECT_TRUE(optGetLanguage(abbrev, &f[0]));
  EXPECT_STREQ(abbrev, "jpn");
  std::string bad = dir.write("bad.opt", "LANGUAGE klingon\n");
  EXPECT_FALSE(optGetLanguage(abbrev, &bad[0]));
  std::string none = dir.file("missing.opt");
  EXPECT_FALSE(optGetLanguage(abbrev, &none[0]));
  // The buffer held jpn before the failing calls, so a failure leaves the default language there,
  // not the previous answer.
  EXPECT_STREQ(abbrev, "enu");
}

// ---- Per-thread object ----

// The thread manager's key 1 holds a thread's own object; without one, or
// without a manager, every thread reads the process-wide object. Runs in a
// child: it sets up the process's thread manager and anchor; each failure
// exits with its own code.
void seeThreadObjects() {
  clientOptions proc(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  optionsP = &proc;
  if (optGetThreadOptionP() != &proc) _exit(1);  // no anchor yet
  psSetThreadMode(1);
  thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
  if (pkTSDinit() != 0) _exit(2);
  Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
  if (mgr == nullptr) _exit(3);
  GAnchorP = new DccAnchor;
  // The accessor finds the manager through the anchor, so per-thread lookup starts with this
  // store.
  GAnchorP->store(ANCHOR_THREAD_MGR, mgr);
  if (optGetThreadOptionP() != &proc) _exit(4);  // no own object
  auto* own =
      new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  thrd_setTSD(mgr, own, THRD_KEY_OPTIONS);
  if (optGetThreadOptionP() != own) _exit(5);
  clientOptions* seenByOther = nullptr;
  std::thread t([&] { seenByOther = optGetThreadOptionP(); });
  t.join();
  if (seenByOther != &proc) _exit(6);  // a thread the manager did not start
  // A thread the manager started inherits this one's object, and sees
  // it change each time this thread changes it, however often it asked
  // in between.
  struct Child {
    std::atomic<int> step{0};  // odd: the child looks; even: it has looked
    clientOptions* seen[3] = {};
  } child;
  // Captures nothing, so it converts to the plain function pointer the thread manager takes; its
  // data arrives through arg.
  auto look = [](void* arg) -> int {
    Child* c = static_cast<Child*>(arg);
    for (int i = 0; i < 3; i++) {
      while (c->step.load() != 2 * i + 1) std::this_thread::yield();
      // Repeated calls give the accessor the chance to reuse an earlier answer, which must be
      // dropped once the parent changes its object.
      for (int n = 0; n < 3; n++) c->seen[i] = optGetThreadOptionP();
      c->step.store(2 * i + 2);
    }
    return 0;
  };
  char name[] = "look";
  if (mgr->BeginNamedThread(mgr, look, &child, nullptr, name, 0) != 0) _exit(8);
  auto* other =
      new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  // Round 0 uses the object set before the child started, round 1 swaps it, and round 2 removes
  // it, so the process-wide one is expected.
  clientOptions* given[3] = {own, other, nullptr};
  for (int i = 0; i < 3; i++) {
    if (i > 0) thrd_setTSD(mgr, given[i], THRD_KEY_OPTIONS);
    // Round i moves step from 2i+1 to 2i+2, so the child never looks while the object is being
    // changed.
    child.step.store(2 * i + 1);
    while (child.step.load() != 2 * i + 2) std::this_thread::yield();
    if (child.seen[i] != (given[i] != nullptr ? given[i] : &proc)) _exit(10 + i);
  }
  // Deleted only after the last round has cleared the key and the child has finished looking, so
  // no thread can still be handed either object.
  delete other;
  delete own;
  if (optGetThreadOptionP() != &proc) _exit(7);
  // Ends the child at once, without running destructors for the objects still on this stack.
  _exit(0);
}

TEST(OptThread, ThreadsSeeTheirOwnObjectElseTheProcessOne) {
  EXPECT_EXIT(seeThreadObjects(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
