#include "common/ba/restore/nqrloop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ba/restore/nqrrequest.h"
#include "common/ba/restore/restartlist.h"
#include "common/ba/restore/restbatch.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restmedia.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprep.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/restthreads.h"
#include "common/ba/restore/restwrite.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/curestor.h"
#include "common/cu/test/cusessfixture.h"
#include "common/cu/test/cuverbmaker.h"
#include "common/dc/dclist.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiostream.h"
#include "common/fio/netattrib.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/subfilestore.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/verbcodes.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One object of a tree, as the comparison sees it.
struct Seen {
  mode_t mode = 0;
  uid_t uid = 0;
  time_t mtime = 0;
  std::string body;  // file bytes or link text
  ino_t ino = 0;
};

void walk(const std::string& root, const std::string& rel, std::map<std::string, Seen>* out) {
  const std::string full = root + rel;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(full.c_str()), closedir);
  if (!d) return;
  while (dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel + "/" + name;
    struct stat st{};
    if (lstat((root + r).c_str(), &st) != 0) continue;
    Seen s;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.mtime = st.st_mtime;
    s.ino = st.st_ino;
    if (S_ISREG(st.st_mode)) s.body = readAll(root + r);
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t n = readlink((root + r).c_str(), buf, sizeof buf);
      s.body.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    (*out)[r] = s;
    if (S_ISDIR(st.st_mode)) walk(root, r, out);
  }
}

// Every difference between the trees, one line each; the hard-link pair
// must share one inode on both sides.
std::string compareTrees(const std::string& a, const std::string& b) {
  std::map<std::string, Seen> x, y;
  walk(a, "", &x);
  walk(b, "", &y);
  std::string diff;
  for (const auto& [name, s] : x) {
    auto it = y.find(name);
    if (it == y.end()) {
      diff += "missing " + name + "\n";
      continue;
    }
    const Seen& t = it->second;
    if (s.mode != t.mode) diff += "mode " + name + "\n";
    if (s.body != t.body) diff += "bytes " + name + "\n";
    if (!S_ISLNK(s.mode) && s.mtime != t.mtime) diff += "mtime " + name + "\n";
  }
  for (const auto& [name, t] : y)
    if (x.find(name) == x.end()) diff += "extra " + name + "\n";
  return diff;
}

struct Report {
  int type;
  int value;
  std::string name;   // the destination the record names
  uint64_t size = 0;  // of the object it names
  uint64_t bytes = 0;  // counted by the report
  int kind = 0;        // of bytes counted
  bool operator==(const Report& o) const {
    return type == o.type && value == o.value && name == o.name && size == o.size &&
           bytes == o.bytes && kind == o.kind;
  }
};
std::vector<Report>* gReports = nullptr;
int gRestartAnswer = RC_CONTINUE;
int gAccessAnswer = RC_CONTINUE;  // the access question's answer: skip the object
int gDiskFullAnswer = RC_CONTINUE;
std::string gVolumeName;  // the front end's answer to the volume question; empty: none

std::string gMediaWaitName;  // destination named when the media wait asked

// Another writer: when the restore is about to open gTakenName (a
// destination's name as reports give it), gTakenPath is made with
// gTakenBytes first. The first object's open waits a little, so that
// whatever the restore makes is clearly younger than the restore.
std::string gTakenName, gTakenPath, gTakenBytes;
bool gFirstOpenSeen = false;

void takeNameFirst(int type, rCallBackData* cb) {
  if (type != RCB_RESTORING || cb == nullptr) return;
  if (!gFirstOpenSeen) {
    gFirstOpenSeen = true;
    usleep(20000);
  }
  const std::string name =
      std::string(cb->hl != nullptr ? cb->hl : "") + (cb->ll != nullptr ? cb->ll : "");
  if (gTakenName.empty() || name != gTakenName) return;
  std::ofstream(gTakenPath, std::ios::binary) << gTakenBytes;
  gTakenName.clear();
}

// The restored file whose report is answered with an abort, a while later.
std::string gAbortAt;

// The restored file whose report drops the journal connection, as a
// failed journal notice does, and the reports after it that still named one.
std::string gJnlDropAt;
bool gJnlDropped = false;
int gJnlStale = 0;
Comm_p* gJnlStart = nullptr;  // the connection a restore begins with

void dropJournal(int type, rCallBackData* cb) {
  if (gJnlDropAt.empty() || cb == nullptr) return;
  if (gJnlDropped && cb->jnlConnP != nullptr) ++gJnlStale;
  if (type == RCB_RESTORED &&
      std::string(cb->hl != nullptr ? cb->hl : "") + (cb->ll != nullptr ? cb->ll : "") ==
          gJnlDropAt) {
    usleep(30000);  // the writers go on with the files behind it meanwhile
    cb->jnlConnP = nullptr;
    gJnlDropped = true;
  }
}

int statusCallback(int type, rCallBackData* cb, void*, int value, uint64_t bytes, double,
                   int kind) {
  takeNameFirst(type & 0xFFFF, cb);
  dropJournal(type & 0xFFFF, cb);
  if (gReports != nullptr)
    gReports->push_back({type & 0xFFFF, value,
                         cb != nullptr ? std::string(cb->hl != nullptr ? cb->hl : "") +
                                             (cb->ll != nullptr ? cb->ll : "")
                                       : std::string(),
                         cb != nullptr && cb->attrP != nullptr ? cb->attrP->size : 0, bytes, kind});
  if ((type & 0xFFFF) == RCB_DISK_FULL) return gDiskFullAnswer;
  if ((type & 0xFFFF) == RCB_RESTORED && cb != nullptr && !gAbortAt.empty() &&
      std::string(cb->hl != nullptr ? cb->hl : "") + (cb->ll != nullptr ? cb->ll : "") ==
          gAbortAt) {
    usleep(30000);  // the writer goes on with the files behind it meanwhile
    return RC_ABORT;
  }
  if ((type & 0xFFFF) == RCB_MEDIA_WAIT && cb != nullptr) {
    gMediaWaitName = std::string(cb->hl != nullptr ? cb->hl : "?") + (cb->ll != nullptr ? cb->ll : "?");
    return RM_WAIT_PROMPT;  // wait for the mount
  }
  if ((type & 0xFFFF) == RCB_BACKUPSET_GET_VOLUME && cb != nullptr) {
    if (gVolumeName.empty()) return RC_ABORT;
    snprintf(cb->bsVolumeName, sizeof cb->bsVolumeName, "%s", gVolumeName.c_str());
    return RC_CONTINUE;
  }
  if ((type & 0xFFFF) == RCB_RESTART_NOT_POSSIBLE) return gRestartAnswer;
  if ((type & 0xFFFF) == RCB_ACCESS_DENIED) return gAccessAnswer;
  return RC_CONTINUE;
}

// A tree stored on the stand-in server through the object sender, restored
// by a no-query restore into an empty directory.
class NqrRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports = &reports;
    gRestartAnswer = RC_CONTINUE;
  }
  void TearDown() override {
    if (spec != nullptr) {
      fmDeleteFileSpec(spec->srcFileSpec);
      fmDeleteFileSpec(spec->destFileSpec);
      spec->srcFileSpec = spec->destFileSpec = nullptr;
      delete_RestoreSpec(spec);
    }
    if (ro != nullptr) delete_RestoreObj(ro);
    fx.reset();
    gReports = nullptr;
  }

  // The server with profile, the sample tree stored, and the request: the
  // stored directory src restored below out without its own name.
  void start(const std::string& profile) {
    fx = std::make_unique<testsupport::EngineFixture>(RVQSERVER_PATH, profile, false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    src = fx->dir().file("src");
    out = fx->dir().file("out");
    base = src.substr(0, src.size() - 4);
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    makeTree();
    ASSERT_EQ(fx->storeTree(src, base), 0) << fx->serverLog();
    const uint32_t fsID = fx->addFileSpace(base);
    // A lost session is reopened at once.
    fx->options()->opt.COMMRESTARTDURATION = 1;
    fx->options()->opt.COMMRESTARTINTERVAL = 0;
    ro = new_RestoreObj(fx->session(), RP_BACKUP, statusCallback, nullptr);
    ASSERT_NE(ro, nullptr);
    rmSetRestGlobalData(ro, &gd);
    gd.setReplace(2);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    spec->func = FUNC_RESTORE;
    spec->noQryRestore = 1;
    spec->procSubDirs = 1;
    spec->preservePath = RL_PRESERVE_NOBASE;
    spec->srcFileSpec = fmNewFileSpec(base.c_str(), "/src", "");
    spec->srcFileSpec->fsID = fsID;
    spec->srcFileSpec->bIsFSCaseSensitive = 1;
    spec->destFileSpec = fmNewFileSpec(out.c_str(), "", "");
  }

  // Files, a directory with a file, an empty file, a symbolic link and a
  // hard-link pair, with times and modes a restore must bring back.
  void makeTree() {
    if (topSmall) {
      // Small files only, the most of them straight in the stored
      // directory, and one in a directory below it after them.
      for (int i = 0; i < kManyFiles; ++i) writeFile(src + "/" + manyName(i), manyBytes(i));
      EXPECT_EQ(mkdir((src + "/u").c_str(), 0755), 0);
      writeFile(src + "/u/v", "vee");
      return;
    }
    writeFile(src + "/a.txt", "alpha");
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0750), 0);
    writeFile(src + "/sub/b.txt", std::string(70000, 'b'));
    writeFile(src + "/empty", "");
    ASSERT_EQ(symlink("a.txt", (src + "/link").c_str()), 0);
    writeFile(src + "/h1", "linked bytes");
    ASSERT_EQ(link((src + "/h1").c_str(), (src + "/h2").c_str()), 0);
    chmod((src + "/a.txt").c_str(), 0640);
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* n : {"/a.txt", "/sub/b.txt", "/empty", "/h1", "/sub"})
      utimensat(AT_FDCWD, (src + n).c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (manySmall) {
      // Small files, one after another in a directory, then a larger one
      // and a link group there: the writer thread takes the small ones.
      ASSERT_EQ(mkdir((src + "/many").c_str(), 0755), 0);
      for (int i = 0; i < kManyFiles; ++i) {
        const std::string name = src + "/many/" + manyName(i);
        writeFile(name, manyBytes(i));
        chmod(name.c_str(), i % 2 ? 0600 : 0644);
        const struct timespec t[2] = {{1100000000 + i, 0}, {1100000000 + i, 0}};
        utimensat(AT_FDCWD, name.c_str(), t, AT_SYMLINK_NOFOLLOW);
      }
      writeFile(src + "/many/zlarge", std::string(70000, 'z'));
      writeFile(src + "/many/zz1", "group");
      ASSERT_EQ(link((src + "/many/zz1").c_str(), (src + "/many/zz2").c_str()), 0);
    }
    if (!deepTree) return;
    // A directory below sub with files, and a file after it in sub: the
    // restart point can lie two directories down.
    ASSERT_EQ(mkdir((src + "/sub/deep").c_str(), 0711), 0);
    writeFile(src + "/sub/deep/c.txt", "gamma");
    writeFile(src + "/sub/deep/d.txt", "delta");
    writeFile(src + "/sub/e.txt", "epsilon");
    const struct timespec older[2] = {{900000000, 0}, {900000000, 0}};
    for (const char* n : {"/sub/deep/c.txt", "/sub/deep/d.txt", "/sub/e.txt", "/sub/deep", "/sub"})
      utimensat(AT_FDCWD, (src + n).c_str(), n == std::string("/sub") ? times : older,
                AT_SYMLINK_NOFOLLOW);
  }
  bool deepTree = false;  // makeTree adds sub/deep and its files
  bool manySmall = false;  // makeTree adds many/ with kManyFiles small files
  bool topSmall = false;   // makeTree makes small files alone (and not the rest)
  static constexpr int kManyFiles = 24;
  static std::string manyName(int i) { return "f" + std::to_string(100 + i); }
  // Each file's data starts with its name and a colon.
  static std::string manyBytes(int i) {
    std::string b = manyName(i) + ":";
    while (b.size() < static_cast<size_t>(40 * i + 7)) b += "bytes of " + manyName(i) + "\n";
    return b;
  }

  int count(int type) const {
    int n = 0;
    for (const Report& r : reports) n += r.type == type;
    return n;
  }

  std::unique_ptr<testsupport::EngineFixture> fx;
  std::string src, out, base;
  void* ro = nullptr;
  RestoreSpec_t* spec = nullptr;
  DccRestoreGlobalData gd;
  std::vector<Report> reports;
};

TEST_F(NqrRestore, StoredTreeComesBackEqual) {
  start("");
  ASSERT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "");
  struct stat h1{}, h2{};
  ASSERT_EQ(lstat((out + "/h1").c_str(), &h1), 0);
  ASSERT_EQ(lstat((out + "/h2").c_str(), &h2), 0);
  EXPECT_EQ(h1.st_ino, h2.st_ino) << "the second member is a link, not a copy";
  EXPECT_EQ(spec->numListEntries, 1);
}

// A name another writer takes just before the restore opens it. In a
// directory the restore made, the name is not looked at first: the link
// that names the new file finds it taken, keeps the other writer's file and
// fails the object. In a directory older than the restore, the name is
// looked at as ever, and the replace setting (replace) decides.
struct TakenCase {
  const char* name;  // as reports name the destination
  bool inNewDir;     // the restore makes its directory
};
class NqrNameTaken : public NqrRestore, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(NqrNameTaken, KeptInADirectoryTheRestoreMadeElseAskedAboutAsEver) {
  const TakenCase c = GetParam();
  start("");
  // The name is taken when the loop's own open is reported: the writer
  // thread's files are reported only once written (NqrWriterFault).
  nqrSetWriter(false);
  gFirstOpenSeen = false;
  gTakenName = c.name;
  gTakenPath = out + c.name;
  gTakenBytes = "someone else's";
  const int rc = nqrNoQryRestore(ro, spec);
  nqrSetWriter(true);
  const bool taken = gTakenName.empty();
  gTakenName.clear();
  ASSERT_EQ(rc, 0) << fx->serverLog();
  ASSERT_TRUE(taken) << "the restore never opened " << c.name;
  struct statx stx {};
  ASSERT_EQ(statx(AT_FDCWD, (out + "/sub").c_str(), 0, STATX_BTIME, &stx), 0);
  if (!(stx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "no birth times on this file system";
  int failed = 0;
  for (const Report& r : reports)
    if (r.type == RCB_FAILED) {
      EXPECT_EQ(r.name, c.name);
      EXPECT_EQ(r.value, RC_FILE_EXISTS);
      ++failed;
    }
  std::map<std::string, Seen> now;
  walk(out, "", &now);
  for (const auto& [name, seen] : now) EXPECT_EQ(name.find(".rvqrest."), std::string::npos) << name;
  if (c.inNewDir) {
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(readAll(out + c.name), "someone else's");
    EXPECT_EQ(now.size(), 7u) << "every other object is restored";
  } else {
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(compareTrees(src, out), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Dirs, NqrNameTaken,
                         ::testing::Values(TakenCase{"/sub/b.txt", true},
                                           TakenCase{"/a.txt", false}),
                         [](const ::testing::TestParamInfo<TakenCase>& i) {
                           return std::string(i.param.inNewDir ? "MadeByTheRestore" : "Older");
                         });

// A fault the write hook injects into the data of one file of many/: a
// code its write fails with, or another writer taking the file's name
// before it is named.
struct WriteFault {
  const char* what;
  int failWith;    // 0: the write goes on
  bool takeName;   // the file's name is taken while its data is written
  int want;        // the restore's code
  bool laterKept;  // the files after it in many/ are restored
  bool classic = false;  // the list fetched in batches, else the no-query stream
  // Reports of the faulty file failed, and disk-full questions: the classic
  // road tries the objects of a batch that failed again one by one.
  int failed = 1;
  int asked = 0;
  // The server's profile: small batches, so that the writers go on from
  // one batch to the next.
  const char* profile = "";
};

std::string gFaultMark;  // data holding it is the faulty file's
int gFaultRc = 0;
std::string gFaultTake;  // a path made, when set, as the faulty data is written
std::atomic<int> gFaultHits{0};
pthread_t gLoopThread;                // the verb loop's
std::atomic<int> gWritesElsewhere{0};  // writes made by another thread

int faultyWrite(void* handle, uint8_t* buf, uint32_t len, uint32_t* done) {
  if (!pthread_equal(pthread_self(), gLoopThread)) ++gWritesElsewhere;
  // The object byte stream carries the file's data behind a block header.
  if (!gFaultMark.empty() && memmem(buf, len, gFaultMark.data(), gFaultMark.size()) != nullptr) {
    ++gFaultHits;
    if (!gFaultTake.empty()) {
      std::ofstream(gFaultTake, std::ios::binary) << "someone else's";
      // The other writer's file keeps one time in every run, so that the
      // trees of two runs compare equal even when a second turns between.
      const struct timespec fixed[2] = {{1000000000, 0}, {1000000000, 0}};
      utimensat(AT_FDCWD, gFaultTake.c_str(), fixed, 0);
    }
    if (gFaultRc != 0) {
      *done = 0;
      return gFaultRc;
    }
  }
  return fioWrite(handle, buf, len, done);
}

// The same stream restored twice, by the loop writing every object itself
// and with the writer thread taking the small files: the same code, the
// same reports in the same order (names, values, sizes and counted bytes),
// the same tree. A failed file ends the restore at it, or is reported and
// the rest goes on, as the code says.
class NqrWriterFault : public NqrRestore, public ::testing::WithParamInterface<WriteFault> {
 protected:
  void TearDown() override {
    rcSetWriteFn(nullptr);
    nqrSetWriter(true);
    gFaultMark.clear();
    gFaultTake.clear();
    gFaultRc = 0;
    gDiskFullAnswer = RC_CONTINUE;
    NqrRestore::TearDown();
  }
  // A restore of the stored tree below dest, with its own restore object:
  // by the no-query stream, or classic (the list fetched in batches).
  int restoreTo(const std::string& dest, bool writer, std::vector<Report>* got,
                bool classic = false) {
    if (mkdir(dest.c_str(), 0755) != 0) EXPECT_EQ(errno, EEXIST) << dest;
    if (!gFaultTake.empty()) gFaultTake = dest + "/many/" + manyName(kFaulty);
    nqrSetWriter(writer);
    reports.clear();
    void* own = new_RestoreObj(fx->session(), RP_BACKUP, statusCallback, nullptr);
    if (gJnlStart != nullptr) static_cast<RestorePrivObject_t*>(own)->cbDataP->jnlConnP = gJnlStart;
    DccRestoreGlobalData data;
    rmSetRestGlobalData(own, &data);
    data.setReplace(2);
    RestoreSpec_t* req = new_RestoreSpec(-1);
    req->func = FUNC_RESTORE;
    req->noQryRestore = classic ? 0 : 1;
    req->procSubDirs = 1;
    req->preservePath = RL_PRESERVE_NOBASE;
    req->srcFileSpec =
        classic ? fmNewFileSpec(base.c_str(), "/src", "/*") : fmFileSpecDup(spec->srcFileSpec);
    req->srcFileSpec->fsID = spec->srcFileSpec->fsID;
    req->srcFileSpec->bIsFSCaseSensitive = 1;
    req->destFileSpec = fmNewFileSpec(dest.c_str(), "", "");
    int rc = 0;
    if (classic) {
      // The directory's contents, as the command line asks for them.
      req->bMatchAll = req->bWildcard = 1;
      rc = rpSetupRestSpec(own, req);
      if (rc == 0) rc = rpPreRestoreProcessing(own, req);
      if (rc == 0) rc = rpDoIt(own, req);
      rmDestroyRestSpec(req);
    } else {
      rc = nqrNoQryRestore(own, req);
    }
    fmDeleteFileSpec(req->srcFileSpec);
    fmDeleteFileSpec(req->destFileSpec);
    req->srcFileSpec = req->destFileSpec = nullptr;
    delete_RestoreSpec(req);
    delete_RestoreObj(own);
    *got = reports;
    return rc;
  }
  // The abort test below, by either road.
  void abortAtFaulty(bool classic);
  static constexpr int kFaulty = 9;
};

TEST_P(NqrWriterFault, TheWriterThreadChangesNothingASessionSeesButTheTime) {
  const WriteFault c = GetParam();
  manySmall = true;
  start(c.profile);
  gDiskFullAnswer = RC_DISK_FULL;  // as the front end answers: the restore stops
  if (c.failWith != 0 || c.takeName) {
    gFaultMark = manyName(kFaulty) + ":";
    gFaultRc = c.failWith;
    gFaultTake = c.takeName ? "set below" : "";
  }
  gLoopThread = pthread_self();
  gWritesElsewhere = 0;
  gFaultHits = 0;
  rcSetWriteFn(faultyWrite);
  std::vector<Report> alone, withWriter;
  const std::string outAlone = out + "/alone", outWriter = out + "/writer";
  const int rcAlone = restoreTo(outAlone, false, &alone, c.classic);
  const int hitsAlone = gFaultHits.exchange(0);
  EXPECT_EQ(gWritesElsewhere.exchange(0), 0);
  const int rcWriter = restoreTo(outWriter, true, &withWriter, c.classic);
  EXPECT_GE(gWritesElsewhere.load(), c.failWith == 0 && !c.takeName ? kManyFiles : kFaulty + 1)
      << "the small files were not handed to the writer thread";
  EXPECT_EQ(rcAlone, c.want) << fx->serverLog();
  EXPECT_EQ(rcWriter, rcAlone);
  EXPECT_EQ(compareTrees(outAlone, outWriter), "");
  ASSERT_EQ(withWriter.size(), alone.size());
  for (size_t i = 0; i < alone.size(); ++i)
    EXPECT_TRUE(withWriter[i] == alone[i])
        << i << ": type " << withWriter[i].type << " " << withWriter[i].name << " value "
        << withWriter[i].value << " bytes " << withWriter[i].bytes << ", alone type "
        << alone[i].type << " " << alone[i].name << " value " << alone[i].value << " bytes "
        << alone[i].bytes;
  if (c.failWith == 0 && !c.takeName) {
    EXPECT_EQ(compareTrees(src, outWriter), "");
    return;
  }
  EXPECT_GE(hitsAlone, 1) << "the fault never came";
  // The faulty file is not there as restored; every one before it is.
  for (int i = 0; i < kManyFiles; ++i) {
    const std::string name = outWriter + "/many/" + manyName(i);
    struct stat st {};
    const bool there = lstat(name.c_str(), &st) == 0;
    if (i < kFaulty) {
      EXPECT_EQ(readAll(name), manyBytes(i)) << name;
    }
    // Tried again alone, the classic road finds the name taken and replaces
    // what holds it, as the answer for all says.
    const std::string taken = c.classic ? manyBytes(i) : "someone else's";
    if (i == kFaulty) {
      EXPECT_EQ(there ? readAll(name) : std::string("none"), c.takeName ? taken : "none");
    }
    if (i > kFaulty) {
      EXPECT_EQ(there, c.laterKept) << name;
    }
  }
  int failed = 0;
  for (const Report& r : withWriter) failed += r.type == RCB_FAILED;
  EXPECT_EQ(failed, c.failed);
  EXPECT_EQ(count(RCB_DISK_FULL), c.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NqrWriterFault,
    ::testing::Values(
        WriteFault{"None", 0, false, 0, true}, WriteFault{"NameTaken", 0, true, 0, true},
        WriteFault{"DiskFull", RC_DISK_FULL, false, RC_DISK_FULL, false, false, 0, 1},
        WriteFault{"NoMemory", RC_NO_MEMORY, false, RC_NO_MEMORY, false},
        WriteFault{"IoError", RC_SYSTEM_RESOURCE, false, 0, true},
        WriteFault{"ClassicNone", 0, false, 0, true, true},
        WriteFault{"ClassicNameTaken", 0, true, 0, true, true, 0},
        WriteFault{"ClassicDiskFull", RC_DISK_FULL, false, RC_DISK_FULL, false, true, 0, 2},
        WriteFault{"ClassicNoMemory", RC_NO_MEMORY, false, RC_NO_MEMORY, false, true},
        WriteFault{"ClassicIoError", RC_SYSTEM_RESOURCE, false, 0, true, true, 2},
        WriteFault{"ClassicBatchesOf4", 0, false, 0, true, true, 1, 0, "txngrouplimit 4\n"},
        WriteFault{"ClassicBatchesOf4IoError", RC_SYSTEM_RESOURCE, false, 0, true, true, 2, 0,
                   "txngrouplimit 4\n"}),
    [](const ::testing::TestParamInfo<WriteFault>& i) { return std::string(i.param.what); });

// An abort answered to the report of a handed file, while the writer has
// gone on with the files behind it: the restore ends with the same code as
// without the writer, and every file it made is reported restored, so that
// nothing under a name goes unreported.
void NqrWriterFault::abortAtFaulty(bool classic) {
  manySmall = true;
  start("");
  gAbortAt = "/many/" + manyName(kFaulty);
  std::vector<Report> alone, withWriter;
  const std::string outAlone = out + "/alone", outWriter = out + "/writer";
  const int rcAlone = restoreTo(outAlone, false, &alone, classic);
  const int rcWriter = restoreTo(outWriter, true, &withWriter, classic);
  gAbortAt.clear();
  EXPECT_NE(rcAlone, 0);
  EXPECT_EQ(rcWriter, rcAlone);
  std::set<std::string> restored;
  for (const Report& r : withWriter)
    if (r.type == RCB_RESTORED) restored.insert(r.name);
  // The reports without the writer come first, in their order.
  ASSERT_GE(withWriter.size(), alone.size());
  for (size_t i = 0; i < alone.size(); ++i)
    EXPECT_TRUE(withWriter[i] == alone[i]) << i << ": " << withWriter[i].name;
  for (int i = 0; i < kManyFiles; ++i) {
    const std::string name = "/many/" + manyName(i);
    struct stat st {};
    const bool there = lstat((outWriter + name).c_str(), &st) == 0;
    EXPECT_EQ(there, restored.count(name) == 1) << name;
    if (there) {
      EXPECT_EQ(readAll(outWriter + name), manyBytes(i)) << name;
    }
    if (i <= kFaulty) {
      EXPECT_TRUE(there) << name;
    }
    struct stat ast {};
    if (i > kFaulty) EXPECT_NE(lstat((outAlone + name).c_str(), &ast), 0) << name;
  }
}

TEST_F(NqrWriterFault, AnAbortReportsEveryFileTheWriterNamed) { abortAtFaulty(false); }
TEST_F(NqrWriterFault, AnAbortInAClassicRestoreReportsEveryFileTheWritersNamed) {
  abortAtFaulty(true);
}

// A report that drops the journal connection (a failed notice) while the
// writers have gone on: no report after it names the connection again.
TEST_F(NqrWriterFault, AJournalConnectionDroppedByAReportStaysDroppedInAClassicRestore) {
  manySmall = true;
  start("");
  Comm_p* const jnl = reinterpret_cast<Comm_p*>(&gJnlStale);  // never used as one
  gJnlStart = jnl;
  gJnlDropAt = "/many/" + manyName(kFaulty);
  gJnlDropped = false;
  gJnlStale = 0;
  std::vector<Report> got;
  const int rc = restoreTo(out + "/writer", true, &got, true);
  gJnlStart = nullptr;
  gJnlDropAt.clear();
  ASSERT_EQ(rc, 0) << fx->serverLog();
  EXPECT_TRUE(gJnlDropped);
  EXPECT_EQ(gJnlStale, 0);
}

// The classic road keeps the times of a directory that was there before
// and puts them back once it moves on to another: only after the writers
// have named every file they took for it.
TEST_F(NqrWriterFault, AClassicRestorePutsADirectorysTimesBackAfterTheWritersFiles) {
  topSmall = true;
  start("");
  const std::string dest = out + "/there";
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  const struct timespec old[2] = {{1200000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dest.c_str(), old, 0), 0);
  gLoopThread = pthread_self();
  gWritesElsewhere = 0;
  rcSetWriteFn(faultyWrite);
  std::vector<Report> got;
  ASSERT_EQ(restoreTo(dest, true, &got, true), 0) << fx->serverLog();
  EXPECT_GT(gWritesElsewhere.load(), 0) << "nothing was handed to the writers";
  EXPECT_EQ(compareTrees(src, dest), "");
  struct stat st {};
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1200000000);
}

// A file backed up whole and then, changed in part, as a sub-file delta.
// The stream brings the delta with its base; the file is rebuilt from both
// in working files below the destination and moved to its name, and the
// working files go at the end.
class NqrSubfileRestore : public NqrRestore {
 protected:
  void TearDown() override {
    subfile.reset();
    if (ro != nullptr) rmSetDcListObj(ro, nullptr);
    delete_dcListObj(deltas);
    NqrRestore::TearDown();
  }
  static std::string content(char fill) {
    std::string c(64 * 1024, '\0');
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>((i * 2654435761u) >> 13);
    c.replace(30000, 100, std::string(100, fill));
    return c;
  }
  // The sample tree with /changed stored whole and then as its delta, and
  // the restore given a delta list as the controller gives it one.
  void storeChanged() {
    ASSERT_NO_FATAL_FAILURE(start(testsupport::subfileProfile()));
    subfile = std::make_unique<testsupport::SubfileStore>(*fx, fx->dir().file("cache"));
    ASSERT_TRUE(subfile->ok());
    const uint32_t fsID = fx->addFileSpace(base);
    bool delta = true;
    writeFile(src + "/changed", content('x'));
    ASSERT_EQ(subfile->store(src + "/changed", base, fsID, &delta), 0) << fx->serverLog();
    ASSERT_FALSE(delta) << "the first run sends the whole file as the base";
    writeFile(src + "/changed", content('y'));
    chmod((src + "/changed").c_str(), 0604);
    struct timespec times[2] = {{1100000000, 0}, {1100000000, 0}};
    utimensat(AT_FDCWD, (src + "/changed").c_str(), times, 0);
    ASSERT_EQ(subfile->store(src + "/changed", base, fsID, &delta), 0) << fx->serverLog();
    ASSERT_TRUE(delta);
    deltas = new_dcListObj();
    ASSERT_NE(deltas, nullptr);
    rmSetDcListObj(ro, deltas);
    rmSetDcSubPath(ro, subPath);
  }
  // The reports of type whose name ends with the leaf.
  std::vector<Report> reportsOf(int type, const std::string& leaf) const {
    std::vector<Report> out;
    for (const Report& r : reports)
      if (r.type == type && r.name.size() >= leaf.size() &&
          r.name.compare(r.name.size() - leaf.size(), leaf.size(), leaf) == 0)
        out.push_back(r);
    return out;
  }
  // No name is reported restored twice, none is a working file.
  void expectEachRestoredOnce() const {
    std::vector<std::string> names;
    for (const Report& r : reports)
      if (r.type == RCB_RESTORED) names.push_back(r.name);
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) EXPECT_NE(names[i], names[i - 1]) << "reported restored twice";
      EXPECT_EQ(names[i].find("kvrtemp"), std::string::npos) << names[i];
    }
  }
  int failedWith(int value) const {
    int n = 0;
    for (const Report& r : reports) n += r.type == RCB_FAILED && r.value == value;
    return n;
  }
  std::unique_ptr<testsupport::SubfileStore> subfile;
  dcListObj_t* deltas = nullptr;
  char subPath[RC_DC_SUBPATH_SIZE] = "";
};

TEST_F(NqrSubfileRestore, TheChangedFileIsRebuiltAndTheRestRestored) {
  ASSERT_NO_FATAL_FAILURE(storeChanged());
  EXPECT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  // Bytes, mode and time of the rebuilt file as of the delta's backup; no
  // working file or directory is left below the destination.
  EXPECT_EQ(compareTrees(src, out), "");
  EXPECT_EQ(readAll(out + "/changed"), content('y'));
  struct stat st{};
  ASSERT_EQ(lstat((out + "/changed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(count(RCB_FAILED), 0);
  // The pair is one file: reported once, by its final name and size.
  const std::vector<Report> done = reportsOf(RCB_RESTORED, "/changed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].size, content('y').size());
  expectEachRestoredOnce();
  EXPECT_EQ(strncmp(subPath, "/~kvrtemp/", 10), 0) << subPath;
}

// The pair's final name already taken, with REPLACE NO: the local file is
// kept as it was and no working file is left; with REPLACE YES it is
// replaced by the rebuilt file.
TEST_F(NqrSubfileRestore, AnExistingFileIsReplacedOnlyAsTheReplaceSettingSays) {
  ASSERT_NO_FATAL_FAILURE(storeChanged());
  struct Case {
    int replace;
    bool wantRebuilt;
  };
  for (const Case& c : {Case{3, false}, Case{2, true}}) {
    SCOPED_TRACE(c.replace);
    reports.clear();
    gd.setReplace(c.replace);
    writeFile(out + "/changed", "local");
    EXPECT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
    EXPECT_EQ(readAll(out + "/changed"), c.wantRebuilt ? content('y') : "local");
    EXPECT_EQ(count(RCB_FAILED), 0);
    EXPECT_EQ(reportsOf(RCB_RESTORED, "/changed").size(), c.wantRebuilt ? 1u : 0u);
    // Nothing missing and nothing extra (no working file is left).
    const std::string diff = compareTrees(src, out);
    if (c.wantRebuilt) EXPECT_EQ(diff, "");
    EXPECT_EQ(diff.find("missing"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("extra"), std::string::npos) << diff;
    ASSERT_EQ(unlink((out + "/changed").c_str()), 0);
  }
}

// The pair's final name holds a file nobody may write: the access question
// is asked once, before anything of the delta is written; skipping keeps the
// local file and leaves no working file, going on rebuilds the file, and
// REPLACE ALL asks nothing.
TEST_F(NqrSubfileRestore, AFinalNameThatCannotBeWrittenIsAskedAboutFirst) {
  ASSERT_NO_FATAL_FAILURE(storeChanged());
  struct Case {
    int replace;
    int answer;
    int wantAsked;
    bool wantRebuilt;
  };
  for (const Case& c : {Case{RR_REPLACE_YES, RC_CONTINUE, 1, false},
                        Case{RR_REPLACE_YES, RP_ANSWER_RETRY, 1, true},
                        Case{RR_REPLACE_ALL, RC_CONTINUE, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.replace) + " " + std::to_string(c.answer));
    reports.clear();
    gd.setReplace(c.replace);
    gAccessAnswer = c.answer;
    writeFile(out + "/changed", "local");
    ASSERT_EQ(chmod((out + "/changed").c_str(), 0444), 0);
    EXPECT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
    gAccessAnswer = RC_CONTINUE;
    EXPECT_EQ(static_cast<int>(reportsOf(RCB_ACCESS_DENIED, "/changed").size()), c.wantAsked);
    EXPECT_EQ(readAll(out + "/changed"), c.wantRebuilt ? content('y') : "local");
    EXPECT_EQ(reportsOf(RCB_RESTORED, "/changed").size(), c.wantRebuilt ? 1u : 0u);
    const std::string diff = compareTrees(src, out);
    EXPECT_EQ(diff.find("extra"), std::string::npos) << diff;
    ASSERT_EQ(unlink((out + "/changed").c_str()), 0);
  }
}

// A rebuild that cannot finish: the delta cut short on the server, or a
// final name taken by a directory the rename cannot replace. The pair is
// reported failed (type 4), nothing is left at the final name but what was
// there, the working files go, and the rest of the tree is restored.
enum class RebuildFault { ShortDelta, DirectoryInTheWay };
class NqrSubfileFault : public NqrSubfileRestore,
                        public ::testing::WithParamInterface<RebuildFault> {};

TEST_P(NqrSubfileFault, AFailedRebuildIsReportedAndLeavesNothingHalfWritten) {
  ASSERT_NO_FATAL_FAILURE(storeChanged());
  if (GetParam() == RebuildFault::ShortDelta) {
    std::string stored;
    for (const testsupport::StoredObject& o : fx->storedObjects())
      if (o.objType == 9) stored = o.data;
    ASSERT_GT(stored.size(), 64u);
    const std::string dataDir = fx->dir().file("srv/data");
    bool cut = false;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dataDir.c_str()), closedir);
    while (dirent* e = d ? readdir(d.get()) : nullptr) {
      const std::string pack = dataDir + "/" + e->d_name;
      const std::string all = readAll(pack);
      if (all.size() < stored.size() ||
          all.compare(all.size() - stored.size(), stored.size(), stored) != 0)
        continue;
      ASSERT_EQ(truncate(pack.c_str(), static_cast<off_t>(all.size() - stored.size() / 2)), 0);
      cut = true;
    }
    ASSERT_TRUE(cut) << "no pack ends with the delta";
  } else {
    ASSERT_EQ(mkdir((out + "/changed").c_str(), 0755), 0);
    writeFile(out + "/changed/kept", "kept");
  }
  EXPECT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(failedWith(RC_DELTA_PAIR_FAILED), 1);
  EXPECT_EQ(count(RCB_FAILED), 1);
  EXPECT_EQ(reportsOf(RCB_FAILED, "/changed").size(), 1u);
  EXPECT_EQ(reportsOf(RCB_RESTORED, "/changed").size(), 0u) << "a failure reported as restored";
  expectEachRestoredOnce();
  if (GetParam() == RebuildFault::DirectoryInTheWay) {
    EXPECT_EQ(readAll(out + "/changed/kept"), "kept");
    ASSERT_EQ(unlink((out + "/changed/kept").c_str()), 0);
    ASSERT_EQ(rmdir((out + "/changed").c_str()), 0);
  }
  EXPECT_EQ(compareTrees(src, out), "missing /changed\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, NqrSubfileFault,
                         ::testing::Values(RebuildFault::ShortDelta,
                                           RebuildFault::DirectoryInTheWay),
                         [](const ::testing::TestParamInfo<RebuildFault>& i) {
                           return i.param == RebuildFault::ShortDelta ? "ShortDelta"
                                                                      : "DirectoryInTheWay";
                         });

// The stream cut after the second object: the session is reopened, the
// request resent as a restart, and every object ends up restored once.
TEST_F(NqrRestore, CutStreamResumesThroughRestart) {
  start("nqrcut 2\n");
  ASSERT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "");
  EXPECT_EQ(spec->bRestartSpec, 1);
}

// A restart the server refuses is reported (type 17, 37); the answer 143
// sends the request again as a new restore, which completes.
TEST_F(NqrRestore, RefusedRestartIsReportedAndRetriedAsNew) {
  start("nqrcut 2\nrestartrefuse\n");
  gRestartAnswer = 143;
  EXPECT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(count(RCB_RESTART_NOT_POSSIBLE), 1);
  EXPECT_EQ(spec->bRestartSpec, 0);
  EXPECT_EQ(compareTrees(src, out), "");
}

TEST_F(NqrRestore, RefusedRestartAnsweredOtherwiseEndsWithTheAnswer) {
  start("nqrcut 2\nrestartrefuse\n");
  gRestartAnswer = 101;
  EXPECT_EQ(nqrNoQryRestore(ro, spec), 101);
  EXPECT_EQ(count(RCB_RESTART_NOT_POSSIBLE), 1);
}

// A stream cut after each object in turn, before and between the members
// of the hard-link pair among them: the restart restores the rest, the
// pair still shares one inode and nothing is linked to itself.
class NqrCutAt : public NqrRestore, public ::testing::WithParamInterface<int> {};

TEST_P(NqrCutAt, LinkPairSurvivesTheRestart) {
  start("nqrcut " + std::to_string(GetParam()) + "\n");
  ASSERT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "");
  struct stat h1{}, h2{};
  ASSERT_EQ(lstat((out + "/h1").c_str(), &h1), 0);
  ASSERT_EQ(lstat((out + "/h2").c_str(), &h2), 0);
  EXPECT_EQ(h1.st_ino, h2.st_ino) << "the member after the cut was restored as a copy";
  EXPECT_EQ(h1.st_nlink, 2u);
}

// The sample tree streams eight objects (its top directory first).
INSTANTIATE_TEST_SUITE_P(EveryObject, NqrCutAt, ::testing::Range(1, 9));

// The transparent key field as the backup wrote it (marker, key; enciphered
// under the session password on an authenticated session) comes back as
// the key alone; a field that is not ours fails with 4580.
TEST_F(NqrRestore, TransparentKeyFieldIsDecodedAndChecked) {
  start("");
  Sess_o* sess = fx->session();
  struct Case {
    unsigned char authenticated;
    std::string plain;  // the field before the backup's cipher
    bool encipher;
    int want;
    const char* key;  // when want is 0
  };
  const std::string longKey(70, 'k');
  const Case kCases[] = {
      {0, "KEY:secret", false, 0, "secret"},
      {1, "KEY:secret", true, 0, "secret"},
      {0, "KEX:secret", false, RC_ENC_KEY_INVALID, nullptr},
      {1, "KEX:secret", true, RC_ENC_KEY_INVALID, nullptr},
      {0, "KEY", false, RC_ENC_KEY_INVALID, nullptr},
      {0, "KEY:" + longKey, false, RC_ENC_KEY_INVALID, nullptr},
      {0, "KEY:" + std::string(NQR_KEY_FIELD_MAX - 3, 'k'), false, RC_ENC_KEY_INVALID, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.plain);
    sess->sessSetUint8(sess, SESS_AUTHENTICATED, c.authenticated);
    std::vector<unsigned char> field(c.plain.begin(), c.plain.end());
    if (c.encipher) {
      std::vector<unsigned char> cipher(field.size() + 64);
      unsigned outLen = 0;
      ASSERT_EQ(sess->sessPswdEncrypt(sess, field.data(), static_cast<unsigned>(field.size()),
                                      cipher.data(), &outLen, 0, nullptr),
                0);
      cipher.resize(outLen);
      field = cipher;
    }
    RestoreData_t rd{};
    const int rc = nqrTakeTransparentKey(sess, &rd, field.data(), static_cast<unsigned>(field.size()));
    EXPECT_EQ(rc, c.want);
    if (c.want == 0) {
      EXPECT_STREQ(rd.transparentKey, c.key);
    }
  }
}

int reopenContinue(Sess_o*, unsigned char, void*, char*) { return SESS_REOPEN_CONTINUE; }

// A restore cut with its client gone (no reopen) stays on the server:
// RestoreQry lists it on a new session, and its entry turns back into a
// restart request with the interrupted restore's options.
TEST_F(NqrRestore, InterruptedRestoreIsListedAndTurnedIntoARestart) {
  start("nqrcut 3\n");
  Sess_o* sess = fx->session();
  fx->options()->opt.COMMRESTARTDURATION = 0;
  EXPECT_NE(nqrNoQryRestore(ro, spec), 0);
  ASSERT_NE(compareTrees(src, out), "") << "the cut left nothing to resume";
  fx->options()->opt.COMMRESTARTDURATION = 1;
  ASSERT_EQ(ReopenSess(sess, reopenContinue, nullptr), 0);

  std::unique_ptr<RestartList_t, void (*)(RestartList_t*)> list(new_RestartList(),
                                                                 delete_RestartList);
  ASSERT_EQ(rmGetRestartList(sess, nullptr, nullptr, list.get()), 0);
  ASSERT_EQ(list->GetNumEntries(list.get()), 1);
  RestartEntry_t* e = list->GetItemAt(list.get(), 0);
  EXPECT_EQ(e->srcName, base + "/src");
  EXPECT_EQ(e->procSubDirs, NQR_SUBDIRS_YES);

  std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)> table(
      new_CorrSTable(const_cast<char*>(testsupport::EngineFixture::kNode), nullptr, 0, 0, nullptr,
                     0),
      delete_CorrSTable);
  ASSERT_EQ(table->ctGetTable(sess, table.get()), 0);
  // The start-up's table seams and code page, for the operand parsers.
  ctInstallFsTableHooks();
  ASSERT_EQ(psNlsInit(), 0);
  struct Unhook {
    ~Unhook() {
      psNlsTerm();
      dsSetFsTableHooks(nullptr);
      psSetServerFSTableHooks(nullptr);
    }
  } unhook;
  DccRestoreGlobalData gd2;
  void* ro2 = new_RestoreObj(sess, RP_BACKUP, statusCallback, nullptr);
  ASSERT_NE(ro2, nullptr);
  rmSetRestGlobalData(ro2, &gd2);
  RestoreSpec_t* spec2 = new_RestoreSpec(-1);
  spec2->func = FUNC_RESTORE;
  spec2->noQryRestore = 1;
  ASSERT_EQ(rmInitRestartObjs(ro2, spec2, e, table.get()), 0);
  EXPECT_EQ(spec2->bRestartSpec, 1);
  EXPECT_EQ(spec2->procSubDirs, 1);
  EXPECT_EQ(spec2->preservePath, RL_PRESERVE_NOBASE);
  EXPECT_EQ(spec2->bPitDate, 0);
  int replaceFile = 0, replaceMode = 0;
  gd2.getReplace(&replaceFile, &replaceMode);
  EXPECT_EQ(replaceFile, 2);
  ASSERT_NE(spec2->destFileSpec, nullptr);
  // The directory destination as the parse gives it back: each object below
  // it keeps its own name.
  EXPECT_STREQ(fmGetFullName(spec2->destFileSpec), (out + "/*").c_str());
  EXPECT_STREQ(spec2->srcFileSpec->hl, "/src");
  EXPECT_STREQ(spec2->srcFileSpec->ll, "");
  rmDestroyRestSpec(spec2);
  delete_RestoreSpec(spec2);
  delete_RestoreObj(ro2);
}

// A client killed in the middle of its no-query restore (in a child, after
// its k-th restored object, the server's stream well ahead of what it wrote)
// leaves the restore on the server; a new client lists it, resumes it from
// its entry, and gets the whole tree back, the hard-link pair as one file.
// The server's restart point must not pass what the client acknowledged.
int gKillAfter = 0;  // restored objects after which the child kills itself
int gRestored = 0;

int killingCallback(int type, rCallBackData*, void*, int, uint64_t, double, int) {
  if ((type & 0xFFFF) == RCB_RESTORED && ++gRestored == gKillAfter) raise(SIGKILL);
  return RC_CONTINUE;
}

// A client killed in its no-query restore, and a new client that lists
// the interrupted restore and resumes it from its entry.
class NqrKilled : public NqrRestore {
 protected:
  void TearDown() override {
    spec2.reset();
    ro2.reset();
    if (hooked) {
      psNlsTerm();
      dsSetFsTableHooks(nullptr);
      psSetServerFSTableHooks(nullptr);
    }
    NqrRestore::TearDown();
  }

  // A server that takes the end signal, which drops the finished restore.
  void startKillable() {
    start("funcmap " + testsupport::funcMapHex({16, CAP_LANFREE_FIELDS}) + "\n");
  }

  // Runs the request in a child that kills itself after its k-th restored
  // object.
  void killAfter(int k) {
    gKillAfter = k;
    gRestored = 0;
    RestorePrivObject_t* rp = static_cast<RestorePrivObject_t*>(ro);
    rp->callback = killingCallback;
    ASSERT_EQ(testsupport::inChild([&] { return nqrNoQryRestore(ro, spec) == 0 ? 0 : 1; }),
              100 + SIGKILL);
    rp->callback = statusCallback;
    ASSERT_NE(compareTrees(src, out), "") << "the child wrote the whole tree before its end";
  }

  // The interrupted restore, listed on a new connection, resumed from its
  // entry: the resumed restore's code in *rc.
  void resume(int* rc) {
    Sess_o* sess = fx->session();
    // The child's connection ends with this process's copy of it.
    sess->sessClose(sess);
    ASSERT_EQ(ReopenSess(sess, reopenContinue, nullptr), 0);
    std::unique_ptr<RestartList_t, void (*)(RestartList_t*)> list(new_RestartList(),
                                                                   delete_RestartList);
    ASSERT_EQ(rmGetRestartList(sess, nullptr, nullptr, list.get()), 0);
    ASSERT_EQ(list->GetNumEntries(list.get()), 1);
    std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)> table(
        new_CorrSTable(const_cast<char*>(testsupport::EngineFixture::kNode), nullptr, 0, 0,
                       nullptr, 0),
        delete_CorrSTable);
    ASSERT_EQ(table->ctGetTable(sess, table.get()), 0);
    ctInstallFsTableHooks();
    ASSERT_EQ(psNlsInit(), 0);
    hooked = true;
    ro2.reset(new_RestoreObj(sess, RP_BACKUP, statusCallback, nullptr));
    ASSERT_NE(ro2, nullptr);
    rmSetRestGlobalData(ro2.get(), &gd2);
    spec2.reset(new_RestoreSpec(-1));
    spec2->func = FUNC_RESTORE;
    spec2->noQryRestore = 1;
    ASSERT_EQ(
        rmInitRestartObjs(ro2.get(), spec2.get(), list->GetItemAt(list.get(), 0), table.get()), 0);
    *rc = nqrNoQryRestore(ro2.get(), spec2.get());
  }

  // The resumed restore ended complete: nothing is left to resume.
  void expectNothingLeft() {
    std::unique_ptr<RestartList_t, void (*)(RestartList_t*)> after(new_RestartList(),
                                                                    delete_RestartList);
    EXPECT_EQ(rmGetRestartList(fx->session(), nullptr, nullptr, after.get()), 2);
  }

  void expectPairLinked() {
    struct stat h1{}, h2{};
    ASSERT_EQ(lstat((out + "/h1").c_str(), &h1), 0);
    ASSERT_EQ(lstat((out + "/h2").c_str(), &h2), 0);
    EXPECT_EQ(h1.st_ino, h2.st_ino);
    EXPECT_EQ(h1.st_nlink, 2u);
  }

  static void destroySpec(RestoreSpec_t* s) {
    rmDestroyRestSpec(s);
    delete_RestoreSpec(s);
  }

  bool hooked = false;
  DccRestoreGlobalData gd2;
  std::unique_ptr<void, void (*)(void*)> ro2{nullptr, delete_RestoreObj};
  std::unique_ptr<RestoreSpec_t, void (*)(RestoreSpec_t*)> spec2{nullptr, destroySpec};
};

class NqrKilledAt : public NqrKilled, public ::testing::WithParamInterface<int> {};

TEST_P(NqrKilledAt, ResumedFromTheListBringsBackTheWholeTree) {
  ASSERT_NO_FATAL_FAILURE(startKillable());
  ASSERT_NO_FATAL_FAILURE(killAfter(GetParam()));
  int rc = -1;
  ASSERT_NO_FATAL_FAILURE(resume(&rc));
  ASSERT_EQ(rc, 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "");
  std::map<std::string, Seen> outside;
  walk(src, "", &outside);
  EXPECT_EQ(outside.count("/out"), 0u) << "the restart wrote into the source tree";
  expectPairLinked();
  expectNothingLeft();
}

// The sample tree reports six restored objects (directories and files).
INSTANTIATE_TEST_SUITE_P(EveryRestoredObject, NqrKilledAt, ::testing::Range(1, 6));

// With REPLACE NO the server asks a Confirm for every object and resumes
// at the last one answered: the directories above that point are not sent
// again, yet the resumed restore leaves them with their stored mode and
// times.
class NqrKilledWithConfirmsAt : public NqrKilled, public ::testing::WithParamInterface<int> {};

TEST_P(NqrKilledWithConfirmsAt, DirectoriesAboveTheRestartPointGetTheirAttributes) {
  deepTree = true;
  ASSERT_NO_FATAL_FAILURE(startKillable());
  gd.setReplace(RR_REPLACE_NO);
  ASSERT_NO_FATAL_FAILURE(killAfter(GetParam()));
  int rc = -1;
  ASSERT_NO_FATAL_FAILURE(resume(&rc));
  ASSERT_EQ(rc, 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "");
  expectPairLinked();
  expectNothingLeft();
}

// The deeper tree reports ten restored objects.
INSTANTIATE_TEST_SUITE_P(EveryRestoredObject, NqrKilledWithConfirmsAt, ::testing::Range(1, 11));

// IFNEWER: a restore killed right after the first member of the hard-link
// pair resumes at that member, which the if-newer check passes over. The
// copy the killed client wrote (same size and time as the server's) still
// heads the pair: the second member is linked to it. A local copy that is
// strictly newer is not the pair's: the second member gets its own data.
class NqrKilledIfNewer : public NqrKilled {
 protected:
  static constexpr int kFirstMemberRestored = 3;  // a.txt, empty, h1
};

TEST_F(NqrKilledIfNewer, SkippedFirstMemberOfTheSameVersionHeadsThePair) {
  ASSERT_NO_FATAL_FAILURE(startKillable());
  spec->restoreIfNewer = 1;
  ASSERT_NO_FATAL_FAILURE(killAfter(kFirstMemberRestored));
  struct stat h2{};
  ASSERT_NE(lstat((out + "/h2").c_str(), &h2), 0) << "the child got past the first member";
  int rc = -1;
  ASSERT_NO_FATAL_FAILURE(resume(&rc));
  ASSERT_EQ(rc, 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "");
  expectPairLinked();
  expectNothingLeft();
}

TEST_F(NqrKilledIfNewer, StrictlyNewerFirstMemberLeavesTheSecondItsOwnData) {
  ASSERT_NO_FATAL_FAILURE(startKillable());
  spec->restoreIfNewer = 1;
  ASSERT_NO_FATAL_FAILURE(killAfter(kFirstMemberRestored));
  const struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (out + "/h1").c_str(), later, 0), 0);
  int rc = -1;
  ASSERT_NO_FATAL_FAILURE(resume(&rc));
  ASSERT_EQ(rc, 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "mtime /h1\n");
  struct stat h1{}, h2{};
  ASSERT_EQ(lstat((out + "/h1").c_str(), &h1), 0);
  ASSERT_EQ(lstat((out + "/h2").c_str(), &h2), 0);
  EXPECT_NE(h1.st_ino, h2.st_ino);
  EXPECT_EQ(h1.st_mtime, 2000000000);
  EXPECT_EQ(readAll(out + "/h2"), "linked bytes");
  EXPECT_EQ(h2.st_nlink, 1u);
}

// Names the server sends that would climb out of the destination, or a
// link planted in the destination: nothing is written outside it.
TEST_F(NqrRestore, DestinationChecksKeepWritesInside) {
  start("");
  const std::string outside = fx->dir().file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (out + "/sub").c_str()), 0);
  nqrNoQryRestore(ro, spec);
  std::map<std::string, Seen> seen;
  walk(outside, "", &seen);
  EXPECT_TRUE(seen.empty()) << seen.begin()->first;
  struct stat st{};
  ASSERT_EQ(lstat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the directory's attributes went through the link";
}

}  // namespace

// The destination rule, without a server.
namespace {

struct DestCase {
  int preservePath;
  const char* srcHl;
  const char* hl;
  const char* ll;
  const char* wantHl;  // null: refused
  int wantRc;
};

TEST(NqrSetDestination, PreservePathAndRefusedNames) {
  const DestCase kCases[] = {
      {RL_PRESERVE_PARTIAL, "/a/b/", "/a/b/c/d/", "/f", "/dst/c/d/", 0},
      {RL_PRESERVE_NOBASE, "/a/b/", "/a/b/c/d/", "/f", "/dst/c/d/", 0},
      {RL_PRESERVE_COMPLETE, "/a/b/", "/a/b/c/d/", "/f", "/dst/a/b/c/d/", 0},
      {RL_PRESERVE_NONE, "/a/b/", "/a/b/c/d/", "/f", "/dst", 0},
      {RL_PRESERVE_COMPLETE, "/a", "/a/../../etc", "/f", nullptr, RC_SESSION_FAILURE},
      {RL_PRESERVE_COMPLETE, "/a", "/a", "/..", nullptr, RC_SESSION_FAILURE},
      {RL_PRESERVE_COMPLETE, "/a", "/a", "/x/y", nullptr, RC_SESSION_FAILURE},
      {RL_PRESERVE_PARTIAL, "/a/b/", "/z/q/c", "/f", nullptr, RC_SESSION_FAILURE},
  };
  for (const DestCase& c : kCases) {
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->srcFileSpec = fmNewFileSpec("/fs", c.srcHl, "/*");
    spec->destFileSpec = fmNewFileSpec("/out", "/dst", "");
    spec->preservePath = c.preservePath;
    int rc = -1;
    fileSpec_t* d = nqrSetDestination(spec, c.hl, c.ll, &rc);
    EXPECT_EQ(rc, c.wantRc) << c.hl << c.ll;
    if (c.wantHl == nullptr) {
      EXPECT_EQ(d, nullptr) << c.hl << c.ll;
    } else if (d != nullptr) {
      EXPECT_STREQ(d->hl, c.wantHl) << c.preservePath;
      EXPECT_STREQ(d->ll, c.ll);
      EXPECT_STREQ(d->fs, "/out");
    } else {
      ADD_FAILURE() << "no destination for " << c.hl << c.ll;
    }
    fmDeleteFileSpec(d);
    fmDeleteFileSpec(spec->srcFileSpec);
    fmDeleteFileSpec(spec->destFileSpec);
    spec->srcFileSpec = spec->destFileSpec = nullptr;
    delete_RestoreSpec(spec);
  }
}

TEST(NqrSetDestination, OverlongDestinationIsSkippedWith128) {
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  spec->srcFileSpec = fmNewFileSpec("/fs", "", "/*");
  const std::string deep(1000, 'd');
  spec->destFileSpec = fmNewFileSpec("/out", ("/" + deep).c_str(), "");
  spec->preservePath = RL_PRESERVE_COMPLETE;
  int rc = -1;
  fileSpec_t* ok = nqrSetDestination(spec, "/x", "/f", &rc);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(rc, 0);
  fmDeleteFileSpec(ok);
  const std::string longer = "/" + std::string(30, 'p');
  EXPECT_EQ(nqrSetDestination(spec, longer.c_str(), "/f", &rc), nullptr);
  EXPECT_EQ(rc, RC_OPERAND_TOO_LONG);
  fmDeleteFileSpec(spec->srcFileSpec);
  fmDeleteFileSpec(spec->destFileSpec);
  spec->srcFileSpec = spec->destFileSpec = nullptr;
  delete_RestoreSpec(spec);
}

}  // namespace

// Object-set headers over a scripted server.
namespace {

struct SetObject {
  unsigned objType;
  std::string fsName, fsType, hl, ll;
  uint64_t id;
  std::vector<uint64_t> groups;  // groupInfo ids
  unsigned state;
  unsigned isGroupLeader;
};

// The network attributes of a plain file.
std::string fileObjInfo() {
  Attrib a{};
  a.type = ATTRIB_KIND_FILE;
  a.client = 1;
  a.os = ATTRIB_OS_UNIX;
  a.dep.depType = 8;
  a.dep.mode = 0100644;
  NetAttribHdr h;
  AttribToNet(&h, &a);
  std::string info(reinterpret_cast<const char*>(h.bytes), NAH_LEN);
  unsigned char dep[NAH_MAX_OBJINFO];
  info.append(reinterpret_cast<const char*>(dep), AttribDepToNetDep(dep, &a.dep));
  return info;
}

cutest::Bytes objectHeader(const SetObject& o) {
  const std::string info = fileObjInfo();
  std::string gi;
  for (uint64_t id : o.groups) {
    unsigned char e[9] = {1};
    SetFour(e + 1, static_cast<unsigned>(id >> 32));
    SetFour(e + 5, static_cast<unsigned>(id));
    gi.append(reinterpret_cast<const char*>(e), sizeof e);
  }
  return cutest::VerbMaker(VB_ObjectInsNorm)
      .u8("version", 1)
      .u8("objType", o.objType)
      .u32("objIdHi", static_cast<unsigned>(o.id >> 32))
      .u32("objIdLo", static_cast<unsigned>(o.id))
      .u8("objState", o.state)
      .u8("isGroupLeader", o.isGroupLeader)
      .text("fsName", o.fsName)
      .text("fsType", o.fsType)
      .text("hl", o.hl)
      .text("ll", o.ll)
      .text("objInfo", info)
      .text("groupInfo", gi)
      .done();
}

class NqrObjectSet : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    if (HasFatalFailure()) return;
    gReports = &reports;
    ro = new_RestoreObj(sess, RP_BACKUP, statusCallback, nullptr);
    ASSERT_NE(ro, nullptr);
    rmSetRestGlobalData(ro, &gd);
    gd.setReplace(2);
    spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->noQryRestore = 1;
    fs = dir.file("fs");
    spec->srcFileSpec = fmNewFileSpec(fs.c_str(), "", "/*");
    ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (spec != nullptr) {
      fmDeleteFileSpec(spec->srcFileSpec);
      spec->srcFileSpec = nullptr;
      delete_RestoreSpec(spec);
    }
    if (ro != nullptr) delete_RestoreObj(ro);
    gReports = nullptr;
    CuSessionTest::TearDown();
  }
  // Each object, then its end of data: reason 5, no data.
  void stream(const std::vector<SetObject>& objects) {
    for (const SetObject& o : objects) {
      serverSends(objectHeader(o));
      serverSends(cutest::VerbMaker(VB_EndObjData).u8("abortReasonCode", 5).done());
    }
    serverSends(cutest::VerbMaker(VB_EndObjectNoQueryRestore).u8("abortReasonCode", 0).done());
  }
  int count(int type) const {
    int n = 0;
    for (const Report& r : reports) n += r.type == type;
    return n;
  }
  bool exists(const std::string& p) {
    struct stat st{};
    return lstat(p.c_str(), &st) == 0;
  }

  testsupport::TempDir dir;
  std::string fs;
  DccRestoreGlobalData gd;
  void* ro = nullptr;
  RestoreSpec_t* spec = nullptr;
  std::vector<Report> reports;
};

// A group leader and its member are the leader's to restore, a system
// object is refused with 4221, an ordinary object is restored, and an object
// deleted by the set's time goes locally only with DELETEFILES and never
// through a link out of the destination.
// The volume reader's question in the stream goes to the front end and its
// answer to the reader, which waits for it; without a volume the reader is
// told none and the restore ends stopped once the stream is read out.
TEST_F(NqrObjectSet, TheVolumeQuestionIsAnswered) {
  struct Case {
    const char* volume;
    int want;
  } const kCases[] = {{"/vol/set.002", 0}, {"", RC_ABORT}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.volume);
    reports.clear();
    gVolumeName = c.volume;
    serverSends(cutest::VerbMaker(VB_GetVolumeInfo)
                    .u8("version", 1)
                    .u8("volumeOrder", 2)
                    .u8("volumeNumber", 2)
                    .done());
    serverSends(cutest::VerbMaker(VB_EndObjectNoQueryRestore).u8("abortReasonCode", 0).done());
    char restart[NQR_RESTART_NAME_SIZE] = "";
    EXPECT_EQ(RestoreFiles(ro, spec, restart), c.want);
    const cutest::Bytes v = clientSent();
    ASSERT_GE(v.size(), 38u);
    EXPECT_EQ(GetFour(v.data() + 4), VB_GetVolumeInfoResp);
    EXPECT_EQ(GetFour(v.data() + 8), 38u + 16u + strlen(c.volume));
    EXPECT_NE(std::string(v.begin(), v.end()).find(c.volume), std::string::npos);
    EXPECT_EQ(count(RCB_BACKUPSET_GET_VOLUME), 1);
    EXPECT_EQ(static_cast<RestorePrivObject_t*>(ro)->cbDataP->bsVolNumber, 2u);
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "verbs of the stream left unread";
  }
  gVolumeName.clear();
}

// The set's own header comes first: a set of a protocol level above the
// client's ends the restore with 4218, any other goes on.
TEST_F(NqrObjectSet, TheSetHeaderOfANewerLevelEndsTheRestore) {
  struct Case {
    unsigned protocol;
    int want;
  } const kCases[] = {{2, 0}, {5, 0}, {6, 4218}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.protocol);
    serverSends(cutest::VerbMaker(VB_ObjectSetInsNorm).u8("version", 2).u8("protocol", c.protocol).done());
    stream({});
    char restart[NQR_RESTART_NAME_SIZE] = "";
    EXPECT_EQ(RestoreFiles(ro, spec, restart), c.want);
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "verbs of the stream left unread";
  }
}

TEST_F(NqrObjectSet, GroupsSystemObjectsAndDeletedObjects) {
  for (int deleteFiles : {0, 1}) {
    SCOPED_TRACE(deleteFiles);
    reports.clear();
    const std::string outside = dir.file("outside" + std::to_string(deleteFiles));
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    writeFile(outside + "/victim", "keep");
    const std::string lnk = "/lnk" + std::to_string(deleteFiles);
    ASSERT_EQ(symlink(outside.c_str(), (fs + lnk).c_str()), 0);
    mkdir((fs + "/d").c_str(), 0755);
    writeFile(fs + "/d/gone", "old");
    const std::string grp = dir.file("grp");
    spec->bDeleteFiles = deleteFiles;
    stream({
        {20, grp, "UNIX", "", "", 100, {100}, 1, 0},
        {1, grp, "UNIX", "/d", "/member", 101, {100}, 1, 0},
        {1, fs, "UNIX", "/d", "/gone", 102, {}, 2, 0},
        {1, fs, "UNIX", lnk, "/victim", 103, {}, 2, 0},
        {1, fs, "UNIX", "/d", "/new", 104, {}, 1, 0},
        {8, "SYSTEM STATE", "SYSTEM", "", "", 105, {}, 1, 0},
    });
    char restart[NQR_RESTART_NAME_SIZE] = "";
    EXPECT_EQ(RestoreFiles(ro, spec, restart), 0);
    EXPECT_FALSE(exists(grp)) << "a group member was written by the loop";
    EXPECT_EQ(exists(fs + "/d/gone"), deleteFiles == 0);
    EXPECT_EQ(readAll(outside + "/victim"), "keep");
    EXPECT_TRUE(exists(fs + "/d/new"));
    int failed4221 = 0;
    for (const Report& r : reports) failed4221 += r.type == RCB_FAILED && r.value == 4221;
    EXPECT_EQ(failed4221, 1);
    unlink((fs + "/d/new").c_str());
  }
}

// A name whose field holds a zero byte would be restored under the shorter
// name before it: both object headers of the stream refuse it with 136, and
// nothing is written under the shorter name.
TEST_F(NqrObjectSet, NamesHoldingAZeroByteAreRefused) {
  ASSERT_EQ(mkdir((fs + "/d").c_str(), 0755), 0);
  const std::string cutLl("/new\0tail", 9);
  struct Case {
    const char* what;
    cutest::Bytes header;
  };
  const Case kCases[] = {
      {"backup object header", cutest::VerbMaker(VB_BackInsNorm)
                                   .u8("objType", 1)
                                   .text("fsName", fs)
                                   .text("hl", "/d")
                                   .text("ll", cutLl)
                                   .text("objInfo", fileObjInfo())
                                   .done()},
      {"object-set header", objectHeader({1, fs, "UNIX", "/d", cutLl, 301, {}, 1, 0})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    serverSends(c.header);
    serverSends(cutest::VerbMaker(VB_EndObjData).u8("abortReasonCode", 5).done());
    serverSends(cutest::VerbMaker(VB_EndObjectNoQueryRestore).u8("abortReasonCode", 0).done());
    char restart[NQR_RESTART_NAME_SIZE] = "";
    const int rc = RestoreFiles(ro, spec, restart);
    EXPECT_EQ(rc, RC_SESSION_FAILURE);
    EXPECT_FALSE(exists(fs + "/d/new"));
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "verbs of the stream left unread";
  }
}

// A backup set comes back through the restore consumer: one object-set
// request for each listed request, only the last one marked as last, then
// one stream that answers them all. With no request listed nothing is sent
// and nothing is awaited.
TEST_F(NqrObjectSet, ABackupSetSendsEveryListedRequestThenReadsOneStream) {
  for (unsigned requests : {2u, 0u}) {
    SCOPED_TRACE(requests);
    reports.clear();
    auto* list = new DccRestoreReqList;  // the consumer's from here on
    ASSERT_EQ(list->init(), 0);
    RestoreSpec_t* second = new_RestoreSpec(-1);
    ASSERT_NE(second, nullptr);
    second->func = FUNC_BACKUPSET;
    second->srcFileSpec = fmNewFileSpec(fs.c_str(), "/other", "/*");
    char node[] = "NODE";
    spec->nodeName = second->nodeName = node;
    spec->func = FUNC_BACKUPSET;
    if (requests == 2) {
      ASSERT_EQ(list->addRequestItem(spec, RL_BACKUPSET), 0);
      ASSERT_EQ(list->addRequestItem(second, RL_BACKUPSET), 0);
      stream({{1, fs, "UNIX", "/d", "/fromset", 201, {}, 1, 0}});
      mkdir((fs + "/d").c_str(), 0755);
    }
    DccRestoreController c;
    DccRestoreConsumer con(&c);
    con.reqListP = list;
    con.rlType = RL_BACKUPSET;
    const rcRequestOps_t defaults = rcDefaultRequestOps();
    const rcRequestOps_t prev = rcSetRequestOps(&defaults);
    EXPECT_EQ(con.ProcessRequest(ro, spec, 0, 0, 1), 0);
    rcSetRequestOps(&prev);
    for (unsigned i = 0; i < requests; ++i) {
      cutest::Bytes v = clientSent();
      ASSERT_GT(v.size(), 69u) << i;
      EXPECT_EQ(GetFour(v.data() + 4), VB_ObjectNoQueryRestore) << i;
      EXPECT_EQ(v[64], i + 1 == requests ? 1 : 0) << i;  // lastRequested
    }
    EXPECT_TRUE(nothingSent());
    EXPECT_EQ(exists(fs + "/d/fromset"), requests != 0);
    unlink((fs + "/d/fromset").c_str());
    EXPECT_EQ(spec->objClass, requests != 0 ? 7 : 0);
    spec->objClass = 0;
    spec->nodeName = second->nodeName = nullptr;
    fmDeleteFileSpec(second->srcFileSpec);
    second->srcFileSpec = nullptr;
    delete_RestoreSpec(second);
  }
}

// The object-set stream reports its outcome unless nothing matched or the
// user stopped, and never sends the end signal of a restartable restore.
TEST_F(NqrObjectSet, PerformReportsTheOutcomeAndSendsNoEndSignal) {
  struct Case {
    unsigned reason;
    bool wantReport;
  };
  const Case kCases[] = {{0, true}, {RC_SRV_NO_MATCH, false}, {41, true}};
  for (const Case& c : kCases) {
    reports.clear();
    serverSends(
        cutest::VerbMaker(VB_EndObjectNoQueryRestore).u8("abortReasonCode", c.reason).done());
    EXPECT_EQ(nqrPerformObjectNQR(ro, spec), static_cast<int>(c.reason));
    EXPECT_EQ(count(RCB_FINISHED), c.wantReport ? 1 : 0) << c.reason;
    EXPECT_TRUE(nothingSent()) << c.reason;
  }
}

// A MediaMount before an object asks with that object's own destination,
// the server hears the answer, and the object is restored after the wait.
TEST_F(NqrObjectSet, MediaMountAsksAboutTheNamedObjectAndTheStreamGoesOn) {
  rmSetSession(ro, sess);
  static_cast<RestorePrivObject_t*>(ro)->waitMsgMode = RM_WAIT_PROMPT;
  sessSetBool(sess, SESS_RESTORE_ACTIVE, 1);
  gMediaWaitName.clear();
  const std::string names[] = {"TAPECLASS", "VOL001", "/d", "/later"};
  cutest::Bytes v(36, 0);
  unsigned at = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned desc = 4 + 4 * i;
    v[desc] = static_cast<unsigned char>(at >> 8);
    v[desc + 1] = static_cast<unsigned char>(at);
    v[desc + 2] = static_cast<unsigned char>(names[i].size() >> 8);
    v[desc + 3] = static_cast<unsigned char>(names[i].size());
    v.insert(v.end(), names[i].begin(), names[i].end());
    at += static_cast<unsigned>(names[i].size());
  }
  v[0] = static_cast<unsigned char>(v.size() >> 8);
  v[1] = static_cast<unsigned char>(v.size());
  v[2] = VB_MediaMount;
  v[3] = 0xA5;
  serverSends(v);
  stream({{1, fs, "UNIX", "/d", "/later", 104, {}, 1, 0}});
  char restart[NQR_RESTART_NAME_SIZE] = "";
  EXPECT_EQ(RestoreFiles(ro, spec, restart), 0);
  EXPECT_EQ(count(RCB_MEDIA_WAIT), 1);
  EXPECT_NE(gMediaWaitName.find("/d/later"), std::string::npos) << gMediaWaitName;
  ASSERT_FALSE(nothingSent()) << "the server heard no answer";
  const cutest::Bytes resp = clientSent();
  ASSERT_GE(resp.size(), 3u);
  EXPECT_EQ(resp[2], VB_MediaMountResp);
  EXPECT_TRUE(exists(fs + "/d/later"));
}

// A nested group whose leader never came ends the stream with -1.
TEST_F(NqrObjectSet, NestedGroupWithoutLeaderEndsTheStream) {
  const std::string grp = dir.file("grp");
  stream({
      {20, grp, "UNIX", "", "", 100, {100}, 1, 0},
      {1, grp, "UNIX", "/d", "/nested", 101, {555}, 1, 1},
  });
  char restart[NQR_RESTART_NAME_SIZE] = "";
  EXPECT_EQ(RestoreFiles(ro, spec, restart), -1);
}

}  // namespace
