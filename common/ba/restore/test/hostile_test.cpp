// The engines against a hostile peer and hostile inputs: a stand-in server
// that drops the connection in the middle of a transaction, files that change
// or vanish under the backup, names past the length limits. Each case runs
// through the controllers or drivers a front end calls, in a temporary
// directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/restore/nqrloop.h"
#include "common/ba/restore/nqrrequest.h"
#include "common/ba/restore/restbatch.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprep.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/filem/corrstable.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/recordingoutput.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::EngineFixture;
using testsupport::StoredObject;
using testsupport::TreeEntry;

// How often each name is held among the node's active versions.
std::map<std::string, int> activeCounts(const EngineFixture& f) {
  std::map<std::string, int> m;
  for (const StoredObject& o : f.storedObjects())
    if (o.state == 1) ++m[o.hl + o.ll];
  return m;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- Backups through the controller ----

using RunResult = testsupport::BackupRun;

// Runs one file change at the consumer's first send: after the walk has
// scanned every object, before any of them is read.
std::function<void()>* gBeforeFirstSend = nullptr;
const txnPipelineCalls_t* gRealCalls = nullptr;

void sendAfterChange(txnConsumerObject_t* ctxn, txnSpec_t* txn, txnSpec_t* held) {
  if (gBeforeFirstSend && *gBeforeFirstSend) {
    (*gBeforeFirstSend)();
    *gBeforeFirstSend = nullptr;
  }
  gRealCalls->tlSend(ctxn, txn, held);
}

class HostileBackupTest : public ::testing::Test {
 protected:
  void start(const std::string& profile, const std::vector<TreeEntry>& entries =
                                             testsupport::sampleTreeEntries()) {
    f.reset();  // one fixture at a time: it installs process-wide seams
    f = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile, false);
    ASSERT_TRUE(f->ok()) << f->serverLog();
    root = f->makeTree("tree", entries);
    ASSERT_FALSE(root.empty());
    // A lost session is reopened at once.
    f->options()->opt.COMMRESTARTDURATION = 1;
    f->options()->opt.COMMRESTARTINTERVAL = 0;
    savedOptions = optionsP;
    optionsP = f->options();
    ASSERT_EQ(pkTSDinit(), 0);
  }
  void TearDown() override {
    if (hooked) txnSetPipelineCalls(nullptr);
    gBeforeFirstSend = nullptr;
    if (f) optionsP = savedOptions;
    f.reset();
  }

  // Makes change run after the walk, before the first object is read.
  void changeBeforeRead(std::function<void()> change) {
    pending = std::move(change);
    gBeforeFirstSend = &pending;
    // The built-in calls, kept aside: the table the getter returns is the
    // one the setter overwrites.
    static txnPipelineCalls_t real, calls;
    real = *txnGetPipelineCalls();
    gRealCalls = &real;
    calls = real;
    calls.tlSend = sendAfterChange;
    txnSetPipelineCalls(&calls);
    hooked = true;
  }

  // An incremental of operand, as a front end runs it (root and everything
  // below it unless given).
  RunResult incremental(std::string operand = "") {
    if (operand.empty()) operand = root + "/";
    return testsupport::runBackup(*f, operand, BACKTYPE_INCREMENTAL);
  }

  // Every object of entries (and the root) held once, files with their bytes.
  void expectTreeHeldOnce(const std::vector<TreeEntry>& entries,
                          const std::string& except = "") {
    const std::map<std::string, int> counts = activeCounts(*f);
    std::map<std::string, std::string> data;
    for (const StoredObject& o : f->storedObjects())
      if (o.state == 1) data[o.hl + o.ll] = o.data;
    EXPECT_EQ(counts.count(root), 1u) << "the tree's root";
    for (const TreeEntry& e : entries) {
      if (e.path == except) continue;
      const std::string name = root + "/" + e.path;
      auto it = counts.find(name);
      ASSERT_NE(it, counts.end()) << e.path;
      EXPECT_EQ(it->second, 1) << e.path;
      if (e.kind == TreeEntry::File && e.size > 0)
        EXPECT_TRUE(endsWith(data[name], testsupport::sampleContent(e.path, e.size))) << e.path;
    }
  }

  std::unique_ptr<EngineFixture> f;
  std::string root;
  clientOptions* savedOptions = nullptr;
  std::function<void()> pending;
  bool hooked = false;
};

// The server closes the connection once a verb of the backup's transaction is
// answered. Counted from the fixture's sign-on, the first incremental's
// transaction runs from verb 37 (its begin) to 57 (its end): 40 is an
// object's header, 49 a data verb of sub/medium, 54 one in the middle of
// sub/deeper/large, 57 the end of the transaction. A run that could not
// finish is completed by the next incremental; at the end the tree is held
// whole, each object once.
TEST_F(HostileBackupTest, DroppedConnectionEndsWithTheTreeHeldOnce) {
  for (unsigned n : {40u, 49u, 54u, 57u}) {
    SCOPED_TRACE("dropverb " + std::to_string(n));
    start("dropverb " + std::to_string(n) + "\n");
    if (HasFatalFailure()) return;
    const RunResult first = incremental();
    const RunResult second = incremental();
    EXPECT_NE(f->serverLog().find("dropped after verb"), std::string::npos) << f->serverLog();
    EXPECT_EQ(second.rc, 0) << "first " << first.rc << "\n" << f->serverLog();
    expectTreeHeldOnce(testsupport::sampleTreeEntries());
    optionsP = savedOptions;
    f.reset();
  }
}

// A file that grows after the walk saw it: the send finds it changed and the
// object ends with 153; the rest of the tree is backed up.
TEST_F(HostileBackupTest, FileGrowingWhileReadEndsWith153) {
  start("");
  const std::string grown = root + "/sub/medium";
  changeBeforeRead([&] {
    f->dir().write("tree/sub/medium", testsupport::sampleContent("sub/medium", 5000) + "grown");
  });
  const RunResult r = incremental();
  const auto byName = r.rcByName();
  auto it = byName.find(grown);
  ASSERT_NE(it, byName.end());
  EXPECT_NE(std::find(it->second.begin(), it->second.end(), RC_FILE_CHANGING), it->second.end());
  expectTreeHeldOnce(testsupport::sampleTreeEntries(), "sub/medium");
}

// A file removed after the walk saw it is reported with 104; everything else
// is backed up.
TEST_F(HostileBackupTest, FileRemovedBeforeReadIsReported104AndTheRestGoes) {
  start("");
  const std::string gone = root + "/sub/medium";
  changeBeforeRead([&] { unlink(gone.c_str()); });
  const RunResult r = incremental();
  const auto byName = r.rcByName();
  auto it = byName.find(gone);
  ASSERT_NE(it, byName.end()) << "no report of the removed file";
  EXPECT_NE(std::find(it->second.begin(), it->second.end(), RC_NOT_FOUND), it->second.end());
  EXPECT_EQ(activeCounts(*f).count(gone), 0u);
  expectTreeHeldOnce(testsupport::sampleTreeEntries(), "sub/medium");
  EXPECT_EQ(r.failed, 1u);
}

// ---- A directory swapped for a link to another file system ----

constexpr int kNoMounts = 77;
constexpr uid_t kUser = 65534;
const std::string kSecret = "ROOT ONLY!!\n";
const std::string kMine = "public data\n";  // as long as the secret

// The trees of one test, made in a child with a private mount namespace: a
// fresh tmpfs on mounts/a, the backed-up file space, and another on mounts/b.
// The same creations on both number their inodes alike: a/tree/sub/f, root's
// and readable by all, and b/tree/sub/f, root's alone, have one inode
// number, size and modification time. a/tree is the user's, who may rename
// its directories.
struct TwinTrees {
  testsupport::TempDir mounts;
  std::string fs, tree, sub, target;

  // 0; kNoMounts when the namespace or the mounts cannot be had; else the
  // step that failed.
  int make() {
    if (!testsupport::privateMountNamespace()) return kNoMounts;
    for (const char* m : {"a", "b"}) {
      const std::string p = mounts.file(m);
      if (!testsupport::mountSmallTmpfs(p)) return kNoMounts;
      const std::string t = p + "/tree";
      if (mkdir(t.c_str(), 0755) != 0 || mkdir((t + "/sub").c_str(), 0755) != 0) return 1;
    }
    fs = mounts.file("a");
    tree = fs + "/tree";
    sub = tree + "/sub";
    target = mounts.file("b/tree/sub");
    const std::string mine = mounts.write("a/tree/sub/f", kMine);
    const std::string secret = mounts.write("b/tree/sub/f", kSecret);
    const timespec when[2] = {{1500000000, 0}, {1500000000, 0}};
    struct stat sa, sb;
    if (chmod(secret.c_str(), 0600) != 0 || utimensat(AT_FDCWD, mine.c_str(), when, 0) != 0 ||
        utimensat(AT_FDCWD, secret.c_str(), when, 0) != 0 || stat(mine.c_str(), &sa) != 0 ||
        stat(secret.c_str(), &sb) != 0 || sa.st_ino != sb.st_ino)
      return 2;
    if (chmod(mounts.path().c_str(), 0755) != 0 || chown(tree.c_str(), kUser, kUser) != 0) return 3;
    return 0;
  }
  // The user's swap: sub renamed away, a link of his to b's directory in its place.
  void swapForLink() const {
    rename(sub.c_str(), (tree + "/sub.real").c_str());
    symlink(target.c_str(), sub.c_str());
    lchown(sub.c_str(), kUser, kUser);
  }
};

// Every stored version's name that holds the secret's bytes, one a line.
std::string holdingTheSecret(const EngineFixture& f) {
  std::string names;
  for (const StoredObject& o : f.storedObjects())
    if (o.data.find(kSecret) != std::string::npos) names += o.hl + o.ll + "\n";
  return names;
}

// Backups of the twin trees, each test in a child of its own.
class TwinTreesBackupTest : public HostileBackupTest {
 protected:
  // Runs body in a child that has the trees: the number of failed checks
  // body counts (their findings on standard error), or kNoMounts.
  int inChildWithTwins(const std::function<int(TwinTrees&)>& body) {
    return testsupport::inChild([&]() -> int {
      TwinTrees t;
      const int made = t.make();
      if (made != 0) {
        if (made != kNoMounts) fprintf(stderr, "the trees could not be made: step %d\n", made);
        return made;
      }
      const int bad = body(t);
      // The child leaves by _exit(): end the server here.
      if (f) optionsP = savedOptions;
      f.reset();
      return bad;
    });
  }
};

// Exactly between the scan and the read, the user swaps the scanned file's
// directory for his link to b's: the backup stores nothing of b's file and
// reports the object as changed.
TEST_F(TwinTreesBackupTest, DirectorySwappedForALinkToAnotherFileSystemIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as another user";
  const int rc = inChildWithTwins([&](TwinTrees& t) -> int {
    start("", {});
    if (HasFatalFailure()) return 10;
    changeBeforeRead([&t] { t.swapForLink(); });
    const RunResult r = testsupport::runBackup(*f, t.tree + "/", BACKTYPE_SELECTIVE);
    int bad = 0;
    const std::string held = holdingTheSecret(*f);
    if (!held.empty()) {
      fprintf(stderr, "stored with the secret's bytes:\n%s", held.c_str());
      ++bad;
    }
    const auto byName = r.rcByName();  // by path and name below the file space
    auto it = byName.find("/tree/sub/f");
    if (it == byName.end() ||
        std::find(it->second.begin(), it->second.end(), RC_FILE_CHANGING) == it->second.end()) {
      fprintf(stderr, "/tree/sub/f was not reported with 153\n");
      ++bad;
    }
    return bad;
  });
  if (rc == kNoMounts) GTEST_SKIP() << testsupport::kNoMountNamespace;
  EXPECT_EQ(rc, 0);
}

// The user swaps the directory back and forth while 50 backups of the tree
// run: none of them stores the bytes of b's file under any name.
TEST_F(TwinTreesBackupTest, DirectorySwappingDuringFiftyBackupsNeverStoresTheOtherFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as another user";
  const int rc = inChildWithTwins([&](TwinTrees& t) -> int {
    // The user's swapper, started while this process has one thread.
    fflush(nullptr);
    const pid_t swapper = fork();
    if (swapper == 0) {
      if (setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0) _exit(1);
      const std::string real = t.tree + "/sub.real";
      const timespec hold = {0, 2000000};
      for (;;) {
        rename(t.sub.c_str(), real.c_str());
        symlink(t.target.c_str(), t.sub.c_str());
        nanosleep(&hold, nullptr);
        unlink(t.sub.c_str());
        rename(real.c_str(), t.sub.c_str());
        nanosleep(&hold, nullptr);
      }
    }
    if (swapper < 0) return 11;
    start("", {});
    int bad = HasFatalFailure() ? 1 : 0;
    for (int run = 0; run < 50 && bad == 0; ++run) {
      testsupport::runBackup(*f, t.tree + "/", BACKTYPE_SELECTIVE);
      const std::string held = holdingTheSecret(*f);
      if (!held.empty()) {
        fprintf(stderr, "backup %d stored the secret's bytes as:\n%s", run + 1, held.c_str());
        ++bad;
      }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    return bad;
  });
  if (rc == kNoMounts) GTEST_SKIP() << testsupport::kNoMountNamespace;
  EXPECT_EQ(rc, 0);
}

// A path of 4,095 bytes, past what a name may carry on the wire: the object
// is refused with 119 and the rest of the tree is backed up.
TEST_F(HostileBackupTest, OverlongPathIsRefused119) {
  start("");
  // Directories of 200 bytes below root until a name of at most 255 bytes
  // makes the path 4,095 bytes long.
  std::string rel;
  std::string path = root;
  while (4094 - path.size() > 255) {
    const std::string seg(200, 'd');
    rel += (rel.empty() ? "" : "/") + seg;
    path += "/" + seg;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  const size_t leaf = 4095 - path.size() - 1;
  ASSERT_LE(leaf, 255u);
  const std::string deep = path + "/" + std::string(leaf, 'f');
  ASSERT_EQ(deep.size(), 4095u);
  f->dir().write("tree/" + rel + "/" + std::string(leaf, 'f'), "deep");
  const RunResult r = incremental();
  const auto byName = r.rcByName();
  bool refused = false;
  for (const auto& [name, rcs] : byName)
    if (std::find(rcs.begin(), rcs.end(), RC_FILE_NAME_TOO_LONG) != rcs.end()) refused = true;
  EXPECT_TRUE(refused) << "no object reported with 119";
  EXPECT_EQ(activeCounts(*f).count(deep), 0u);
  expectTreeHeldOnce(testsupport::sampleTreeEntries());
}

// Names of every byte 0x01-0xFF but "/" (each after an "n", so that "."
// makes no directory entry of its own), one file each below root, in a
// child process with locale: the names the locale can convert are stored
// with their exact bytes; under a locale that cannot convert bytes
// 0x80-0xFF those are reported with 935 and their siblings go on. The
// child ends 0 when every check held; its findings go to standard error.
class HostileNamesTest : public HostileBackupTest {
 protected:
  static std::string nameOf(int byte) { return std::string("n") + static_cast<char>(byte); }

  // Runs in the child: 0 when every check held.
  int backUpEveryByte(const char* locale, bool highConverts) {
    if (setlocale(LC_ALL, locale) == nullptr) {
      fprintf(stderr, "no locale %s\n", locale);
      return 2;
    }
    std::vector<TreeEntry> entries;
    for (int b = 1; b <= 0xFF; ++b)
      if (b != '/') entries.push_back({TreeEntry::File, nameOf(b), 1});
    start("", entries);
    if (HasFatalFailure()) {
      f.reset();
      return 3;
    }
    const RunResult r = incremental();
    const std::map<std::string, int> held = activeCounts(*f);
    const auto byName = r.rcByName();
    int bad = 0;
    for (int b = 1; b <= 0xFF; ++b) {
      if (b == '/') continue;
      const std::string name = root + "/" + nameOf(b);
      const bool wantHeld = b < 0x80 || highConverts;
      auto it = held.find(name);
      const bool isHeld = it != held.end() && it->second == 1;
      if (isHeld != wantHeld) {
        fprintf(stderr, "byte %02X: held %d\n", b, it == held.end() ? 0 : it->second);
        ++bad;
      }
      if (!wantHeld) {
        auto rep = byName.find(name);
        if (rep == byName.end() ||
            std::find(rep->second.begin(), rep->second.end(), RC_FS_NO_NAME) == rep->second.end()) {
          fprintf(stderr, "byte %02X: not reported with 935\n", b);
          ++bad;
        }
      }
    }
    // The child leaves by exit(): end the server here.
    optionsP = savedOptions;
    f.reset();
    return bad == 0 ? 0 : 1;
  }
};

TEST_F(HostileNamesTest, EveryByteRoundTripsOrIsReported935ByLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* locale;
    bool highConverts;
  };
  for (const Case& c : {Case{"en_US", true}, Case{"C", false}, Case{"C.UTF-8", false}}) {
    SCOPED_TRACE(c.locale);
    EXPECT_EXIT(exit(backUpEveryByte(c.locale, c.highConverts)), ::testing::ExitedWithCode(0),
                "");
  }
}

// ---- Restores ----

struct Report {
  int type;
  int value;
  std::string name;
};
std::vector<Report>* gReports = nullptr;
int gExistsAnswer = RC_CONTINUE;    // the answer to "the file exists"
int gDiskFullAnswer = RC_CONTINUE;  // the answer to "the disk is full"

int record(int type, rCallBackData* rec, void*, int value, uint64_t, double, int) {
  if (gReports)
    gReports->push_back({type & 0xFFFF, value,
                         std::string(rec && rec->hl ? rec->hl : "") + (rec && rec->ll ? rec->ll : "")});
  if ((type & 0xFFFF) == RCB_FILE_EXISTS) return gExistsAnswer;
  if ((type & 0xFFFF) == RCB_DISK_FULL) return gDiskFullAnswer;
  return RC_CONTINUE;
}

// Every difference between the objects of entries below a and below b, one
// line each, and every name below b that a lacks.
std::string compareBelow(const std::string& a, const std::string& b,
                         const std::vector<TreeEntry>& entries) {
  std::string diff;
  for (const TreeEntry& e : entries) {
    const std::string x = a + "/" + e.path, y = b + "/" + e.path;
    struct stat sa {}, sb {};
    if (lstat(x.c_str(), &sa) != 0) continue;
    if (lstat(y.c_str(), &sb) != 0) {
      diff += "missing " + e.path + "\n";
      continue;
    }
    if (sa.st_mode != sb.st_mode) diff += "mode " + e.path + "\n";
    if (S_ISREG(sa.st_mode) &&
        testsupport::readFile(x) != testsupport::readFile(y))
      diff += "bytes " + e.path + "\n";
  }
  // Nothing restored twice under another name.
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string rel = stack.back();
    stack.pop_back();
    DIR* d = opendir((b + rel).c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string r = rel + "/" + n;
      struct stat st {};
      if (lstat((a + r).c_str(), &st) != 0) diff += "extra " + r + "\n";
      else if (S_ISDIR(st.st_mode)) stack.push_back(r);
    }
    closedir(d);
  }
  return diff;
}

class HostileRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { gReports = &reports; }
  void TearDown() override {
    gReports = nullptr;
    gExistsAnswer = gDiskFullAnswer = RC_CONTINUE;
    fx.reset();
  }
  // The server with profile and the sample tree src stored below base; an
  // empty destination.
  void start(const std::string& profile,
             const std::vector<TreeEntry>& entries = testsupport::sampleTreeEntries()) {
    reports.clear();
    fx.reset();  // one fixture at a time: it installs process-wide seams
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile, false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    src = fx->makeTree("src", entries);
    ASSERT_FALSE(src.empty());
    base = src.substr(0, src.size() - 4);
    ASSERT_EQ(fx->storeTree(src, base), 0) << fx->serverLog();
    dest = fx->dir().file("dest");
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    fx->options()->opt.COMMRESTARTDURATION = 1;
    fx->options()->opt.COMMRESTARTINTERVAL = 0;
  }

  // A classic restore of src/* with its subdirectories into destHl (dest
  // unless given) without the stored directory's own name: rpDoIt's code, or
  // the first failing step's.
  int classic(const std::string& destHl = "") {
    void* ro = new_RestoreObj(fx->session(), RP_BACKUP, record, nullptr);
    EXPECT_NE(ro, nullptr);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->procSubDirs = 1;
    spec->preservePath = RL_PRESERVE_NOBASE;
    spec->srcFileSpec = fmNewFileSpec(base.c_str(), "/src", "/*");
    spec->srcFileSpec->fsID = fx->addFileSpace(base);
    spec->srcFileSpec->bIsFSCaseSensitive = 1;
    spec->destFileSpec =
        fmNewFileSpec("", ((destHl.empty() ? dest : destHl) + "/").c_str(), "");
    int rc = rpSetupRestSpec(ro, spec);
    if (rc == 0) rc = rpPreRestoreProcessing(ro, spec);
    if (rc == 0) rc = rpDoIt(ro, spec);
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    delete_RestoreObj(ro);
    return rc;
  }

  // A no-query restore of the stored directory src into destFs (dest unless
  // given) without its own name: nqrNoQryRestore's code.
  int noQuery(const std::string& destFs = "") {
    void* ro = new_RestoreObj(fx->session(), RP_BACKUP, record, nullptr);
    EXPECT_NE(ro, nullptr);
    DccRestoreGlobalData gd;
    rmSetRestGlobalData(ro, &gd);
    gd.setReplace(2);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->noQryRestore = 1;
    spec->procSubDirs = 1;
    spec->preservePath = RL_PRESERVE_NOBASE;
    spec->srcFileSpec = fmNewFileSpec(base.c_str(), "/src", "");
    spec->srcFileSpec->fsID = fx->addFileSpace(base);
    spec->srcFileSpec->bIsFSCaseSensitive = 1;
    spec->destFileSpec = fmNewFileSpec((destFs.empty() ? dest : destFs).c_str(), "", "");
    const int rc = nqrNoQryRestore(ro, spec);
    fmDeleteFileSpec(spec->srcFileSpec);
    fmDeleteFileSpec(spec->destFileSpec);
    spec->srcFileSpec = spec->destFileSpec = nullptr;
    delete_RestoreSpec(spec);
    delete_RestoreObj(ro);
    return rc;
  }

  // Whether the restore reported reopening its session.
  bool reopened() const {
    for (const Report& r : reports)
      if (r.type >= RCB_REOPEN_FIRST && r.type <= RCB_REOPEN_LAST) return true;
    return false;
  }

  std::vector<TreeEntry> topLevel() const {
    std::vector<TreeEntry> out;
    for (const TreeEntry& e : testsupport::sampleTreeEntries())
      if (e.path.find('/') == std::string::npos) out.push_back(e);
    return out;
  }

  std::vector<Report> reports;
  std::unique_ptr<EngineFixture> fx;
  std::string src, base, dest;
};

// The server closes the connection after a data verb of the restore stream:
// the restore goes on on a new session and every object comes back once.
TEST_F(HostileRestoreTest, ClassicRestoreDroppedMidStreamEndsComplete) {
  for (unsigned n : {1u, 2u, 3u}) {
    SCOPED_TRACE("dropdata " + std::to_string(n));
    start("dropdata " + std::to_string(n) + "\n");
    if (HasFatalFailure()) return;
    EXPECT_EQ(classic(), 0) << fx->serverLog();
    EXPECT_TRUE(reopened()) << "the stream was not cut";
    EXPECT_EQ(compareBelow(src, dest, topLevel()), "");
  }
}

TEST_F(HostileRestoreTest, NoQueryRestoreCutMidStreamEndsComplete) {
  for (const char* profile : {"nqrcut 1\n", "nqrcut 4\n", "dropdata 3\n"}) {
    SCOPED_TRACE(profile);
    start(profile);
    if (HasFatalFailure()) return;
    EXPECT_EQ(noQuery(), 0) << fx->serverLog();
    EXPECT_TRUE(reopened()) << "the stream was not cut";
    EXPECT_EQ(compareBelow(src, dest, testsupport::sampleTreeEntries()), "");
  }
}

// A destination longer than 1,023 characters ends the restore with 128 and
// nothing is reported or written.
TEST_F(HostileRestoreTest, OverlongDestinationEnds128WithoutReport) {
  start("");
  const std::string longDest = dest + "/" + std::string(1030, 'x');
  EXPECT_EQ(classic(longDest), RC_OPERAND_TOO_LONG);
  for (const Report& r : reports) ADD_FAILURE() << "report " << r.type << ":" << r.value;
  DIR* d = opendir(dest.c_str());
  ASSERT_NE(d, nullptr);
  int names = 0;
  while (dirent* e = readdir(d)) names += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(names, 0);
}

// A tmpfs mounted on a directory for one test, unmounted when it goes.
class SmallFs {
 public:
  SmallFs(const std::string& dir, const char* size) : dir_(dir) {
    const std::string opts = std::string("size=") + size;
    mounted_ = mkdir(dir.c_str(), 0755) == 0 &&
               mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallFs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A restore that replaces a file on a 16 MiB file system with one of 20 MiB
// runs out of space: whether the answer is to skip the object or to end the
// restore, every file that was there keeps its bytes; after a skip the rest
// is restored.
TEST_F(HostileRestoreTest, FullDestinationKeepsEveryExistingFile) {
  const std::vector<TreeEntry> entries = {
      {TreeEntry::File, "big", 20u << 20},
      {TreeEntry::File, "later", 3000},
  };
  struct Case {
    int answer;
    bool restOfTree;  // the objects after the full one are restored
  };
  for (const Case& c : {Case{RP_ANSWER_SKIP, true}, Case{RP_ANSWER_ABORT, false}}) {
    SCOPED_TRACE("answer " + std::to_string(c.answer));
    start("", entries);
    if (HasFatalFailure()) return;
    ASSERT_EQ(rmdir(dest.c_str()), 0);
    SmallFs small(dest, "16m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string mine(1u << 20, 'm');
    fx->dir().write("dest/big", mine);
    fx->dir().write("dest/keep", "not in the backup");
    gExistsAnswer = RP_ANSWER_YES;
    gDiskFullAnswer = c.answer;
    const int rc = classic();
    if (c.answer == RP_ANSWER_ABORT) EXPECT_NE(rc, 0);
    EXPECT_TRUE(testsupport::readFile(dest + "/big") == mine) << "the replaced file changed";
    EXPECT_EQ(testsupport::readFile(dest + "/keep"), "not in the backup");
    int full = 0;
    for (const Report& r : reports) full += r.type == RCB_DISK_FULL;
    EXPECT_EQ(full, 1);
    if (c.restOfTree)
      EXPECT_TRUE(testsupport::readFile(dest + "/later") ==
                  testsupport::sampleContent("later", 3000));
    // The mount goes at the end of this pass, before the next start()
    // removes the fixture's directory.
  }
}

}  // namespace
