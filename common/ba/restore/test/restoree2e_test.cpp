// Classic restores through the restore controller, as a front end runs them,
// of trees the backup controller stored in the stand-in server: nothing is
// installed beyond what the process start-up installs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/pipeline/encneeds.h"
#include "common/ba/pipeline/fdbhdr.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/enc/crypto.h"
#include "common/enc/keyring.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/localvyr.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/recordingoutput.h"
#include "common/testsupport/srvsession.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/thrdmgr.h"
#include "common/unxsvc/psperms.h"
#include "vyr/vyrglobal.h"

namespace {

using testsupport::EngineFixture;
using testsupport::TreeEntry;

constexpr cliFuncState_t kFuncRestore = 5;  // the operation kind of a restore

std::string readAll(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

Thread_o* threadManager() { return testsupport::engineThreadManager(); }

// How often each destination name was reported restored.
std::map<std::string, int> restoredCounts(testsupport::RecordingOutput& out) {
  std::map<std::string, int> restored;
  for (const testsupport::RecordingOutput::Seen& s : out.seen()) {
    if (s.op != "ccMsgRestored") continue;
    std::string name = s.hlName + s.llName;
    for (size_t k; (k = name.find("//")) != std::string::npos;) name.erase(k, 1);
    ++restored[name];
  }
  return restored;
}

// What the status output saw of each file the second restore found there:
// its file-exists notices and its failure reports, by destination name.
struct SkipReports {
  std::map<std::string, int> exists, failed;
};
SkipReports skipReports(testsupport::RecordingOutput& out) {
  SkipReports r;
  for (const testsupport::RecordingOutput::Seen& s : out.seen()) {
    std::string name = s.hlName + s.llName;
    for (size_t k; (k = name.find("//")) != std::string::npos;) name.erase(k, 1);
    if (s.op == "ccMsgFileExists") ++r.exists[name];
    if (s.op == "ccMsgFailed") ++r.failed[name];
  }
  return r;
}

class RestoreE2eTest : public ::testing::Test {
 protected:
  void start(const std::string& profile) {
    f = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile);
    ASSERT_TRUE(f->ok()) << f->serverLog();
    root = f->makeTree("tree");
    ASSERT_FALSE(root.empty());
    savedOptions = optionsP;
    optionsP = f->options();
    ASSERT_EQ(pkTSDinit(), 0);
    ASSERT_NE(threadManager(), nullptr);
  }
  void TearDown() override {
    if (f) optionsP = savedOptions;
    f.reset();
  }

  // An incremental of root and everything below it: its code.
  int incremental() { return testsupport::runBackup(*f, root + "/", BACKTYPE_INCREMENTAL).rc; }

  // Restores root/* with its subdirectories into destDir (partial preserve
  // path) through the threaded controller: the operation's code.
  int restore(const std::string& destDir, testsupport::RecordingOutput* out,
              rpType_t rpType = RP_BACKUP) {
    const uint32_t fsID = f->addFileSpace("/");
    if (fsID == 0) return -3;
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = rpType == RP_ARCHIVE ? FUNC_RETRIEVE : FUNC_RESTORE;
    spec->procSubDirs = 1;
    spec->preservePath = RL_PRESERVE_PARTIAL;
    spec->srcFileSpec = fmNewFileSpec("/", root.c_str(), "/*");
    spec->srcFileSpec->fsID = fsID;
    spec->destFileSpec = fmNewFileSpec("/", (destDir + "/").c_str(), "");
    return run(spec, out, rpType);
  }

  // Restores root and everything below it straight into destDir as a
  // no-query restore, the request shaped as the command line shapes
  // "restore ROOT/* DEST/ -subdir=yes": the operation's code.
  int nqrRestore(const std::string& destDir, testsupport::RecordingOutput* out) {
    const uint32_t fsID = f->addFileSpace("/");
    if (fsID == 0) return -3;
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->noQryRestore = 1;
    spec->bMatchAll = spec->bWildcard = 1;
    spec->procSubDirs = 1;
    spec->objType = RS_OBJ_DIR_TREE;
    spec->preservePath = RL_PRESERVE_NOBASE;
    spec->srcFileSpec = fmNewFileSpec("/", root.c_str(), "");
    spec->srcFileSpec->fsID = fsID;
    spec->destFileSpec = fmNewFileSpec("/", (destDir + "/").c_str(), "");
    return run(spec, out);
  }

  // Runs one request through the threaded controller and frees it: the
  // operation's code.
  int run(RestoreSpec_t* spec, testsupport::RecordingOutput* out, rpType_t rpType = RP_BACKUP) {
    int rc = 0;
    {
      DccRestoreController c;
      int finished = 0;
      Sess_o* sess = f->session();
      rc = c.init(sess, sess, threadManager(), 1, &finished, kFuncRestore, rpType, nullptr);
      if (rc == 0) {
        c.getRestGlobalDataObject()->setReplace(replace);
        c.setOutputObject(out, 1, 0, 0);
        rc = c.addRequest(spec, 1);
        c.boolRequest(RC_SET_ALL_QUEUED);
        // The message loop returns once per pass; the operation ends by
        // setting the finished flag.
        int wrc = 0;
        while (!__atomic_load_n(&finished, __ATOMIC_ACQUIRE)) wrc = c.waitTillComplete();
        wrc = c.waitTillComplete();
        if (rc == 0) rc = wrc;
      }
    }
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    return rc;
  }

  // Every entry of the tree at out equals its original (the sample tree's
  // unless entries says otherwise); the links in asFiles came back as the
  // files they name instead.
  void expectTreeEqual(const std::string& out,
                       const std::vector<TreeEntry>& entries = testsupport::sampleTreeEntries(),
                       const std::unordered_set<std::string>& asFiles = {}) {
    for (const TreeEntry& e : entries) {
      SCOPED_TRACE(e.path);
      if (asFiles.count(e.path) != 0) {
        const std::string want = root + "/" + e.path, got = out + "/" + e.path;
        struct stat a {}, b {};
        ASSERT_EQ(stat(want.c_str(), &a), 0);
        ASSERT_EQ(lstat(got.c_str(), &b), 0);
        EXPECT_TRUE(S_ISREG(b.st_mode)) << std::oct << b.st_mode;
        EXPECT_EQ(a.st_mode, b.st_mode);
        EXPECT_EQ(a.st_mtime, b.st_mtime);
        EXPECT_TRUE(readAll(want) == readAll(got));
        continue;
      }
      const std::string want = root + "/" + e.path, got = out + "/" + e.path;
      struct stat a {}, b {};
      ASSERT_EQ(lstat(want.c_str(), &a), 0);
      ASSERT_EQ(lstat(got.c_str(), &b), 0);
      EXPECT_EQ(a.st_mode, b.st_mode);
      EXPECT_EQ(a.st_uid, b.st_uid);
      EXPECT_EQ(a.st_gid, b.st_gid);
      if (e.kind == TreeEntry::File || e.kind == TreeEntry::HardLink) {
        EXPECT_TRUE(readAll(want) == readAll(got));
        EXPECT_EQ(a.st_mtime, b.st_mtime);
      }
      if (e.kind == TreeEntry::HardLink) {
        struct stat first {};
        ASSERT_EQ(lstat((out + "/" + e.target).c_str(), &first), 0);
        EXPECT_EQ(first.st_ino, b.st_ino);
        EXPECT_GE(b.st_nlink, 2u);
      }
      if (e.kind == TreeEntry::Symlink) {
        char t[256] = {};
        ASSERT_GT(readlink(got.c_str(), t, sizeof t - 1), 0);
        EXPECT_EQ(std::string(t), e.target);
      }
    }
  }

  // Every object of the tree, and the requested directory itself, is
  // reported restored exactly once, under its own destination name, and
  // nothing else is.
  void expectEachRestoredOnce(
      testsupport::RecordingOutput& out, const std::string& at,
      const std::vector<TreeEntry>& entries = testsupport::sampleTreeEntries()) {
    const std::map<std::string, int> restored = restoredCounts(out);
    std::map<std::string, int> want;
    want[at] = 1;
    for (const TreeEntry& e : entries) want[at + "/" + e.path] = 1;
    EXPECT_EQ(restored, want);
  }

  // A request made the way the command line makes one from its operands:
  // the source parsed, the destination as the parser shapes it, a source ending in "/*" taking its
  // subdirectories, with the given preserve-path style.
  RestoreSpec_t* commandLineRequest(const std::string& source, const std::string& dest,
                                    int preservePath) {
    corrSTable_t* table = new_CorrSTable(f->options()->opt.NODENAME, nullptr, 0, 0, nullptr, 0);
    if (!table) return nullptr;
    std::vector<char> fsName(source.size() + 1280);
    std::string s = source, d = dest;
    fileSpec_t* src = parseRestOperand(s.data(), nullptr, fsName.data(), table, f->session());
    delete_CorrSTable(table);
    parseStep = "source";
    if (!src) return nullptr;
    // The destination in the parser's shape: a trailing delimiter leaves
    // the match-all name, anything else names the last component.
    const size_t cut = d.find_last_of('/');
    std::string name = d.substr(cut);
    if (name == "/") name = "/*";
    fileSpec_t* dst = fmNewFileSpec("/", d.substr(0, cut).c_str(), name.c_str());
    parseStep = "request";
    RestoreSpec_t* spec = dst ? new_RestoreSpec(-1) : nullptr;
    if (spec && spec->initDefaultSpec(spec, f->session(), src, dst, FUNC_RESTORE, 0) != 0) {
      delete_RestoreSpec(spec);
      spec = nullptr;
    }
    fmDeleteFileSpec(src);
    if (dst) fmDeleteFileSpec(dst);
    if (!spec) return nullptr;
    spec->preservePath = preservePath;
    spec->srcFileSpec->fsID = f->addFileSpace("/");
    const char* ll = spec->srcFileSpec->ll ? spec->srcFileSpec->ll : "";
    if (strlen(ll) >= 2 && strcmp(ll + strlen(ll) - 2, "/*") == 0) {
      spec->bMatchAll = spec->bWildcard = 1;
      spec->procSubDirs = 1;
      spec->objType = RS_OBJ_DIR_TREE;
    }
    return spec;
  }

  std::unique_ptr<EngineFixture> f;
  std::string root;
  int replace = RR_REPLACE_PROMPT;  // the operation's REPLACE value
  const char* parseStep = "";  // where commandLineRequest stopped
  clientOptions* savedOptions = nullptr;
};

// The tree's directories, with distinctive modes and old times, so that a
// directory made afresh or written into after its times were set shows; sub
// holds the second name of the hard-link pair.
struct DirAttrs {
  const char* rel;
  mode_t mode;
  time_t mtime;
};
constexpr DirAttrs kDirs[] = {{"", 0751, 1000000000},
                              {"/sub", 0741, 1100000000},
                              {"/sub/deeper", 0731, 1200000000}};

void setDirAttrs(const std::string& root) {
  for (const DirAttrs& d : kDirs) {
    const std::string p = root + d.rel;
    ASSERT_EQ(chmod(p.c_str(), d.mode), 0) << p;
    const struct timespec times[2] = {{d.mtime, 0}, {d.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
}

void expectDirAttrs(const std::string& out) {
  for (const DirAttrs& d : kDirs) {
    SCOPED_TRACE(d.rel);
    struct stat st {};
    ASSERT_EQ(lstat((out + d.rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, d.mode);
    EXPECT_EQ(st.st_mtime, d.mtime);
  }
}

// The directories come back with their modes and times, sub's too though the
// pair's link is made in it after its first member is restored.
TEST_F(RestoreE2eTest, BackupThenClassicRestoreGivesAnEqualTree) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  ASSERT_NO_FATAL_FAILURE(setDirAttrs(root));
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput out;
  ASSERT_EQ(restore(dest, &out), 0) << f->serverLog();
  expectTreeEqual(dest + "/tree");
  expectEachRestoredOnce(out, dest + "/tree");
  expectDirAttrs(dest + "/tree");
}

// The server's compression choice and the client's COMPRESSION option decide
// together: only a server that leaves it to the client (or says yes) and
// COMPRESSION YES store the data compressed (its prefix says so, and a text
// takes a fraction of its bytes). A compressed tree comes back equal.
TEST_F(RestoreE2eTest, CompressedBackupComesBackEqual) {
  struct Case {
    const char* profile;
    unsigned option;
    bool compressed;
  };
  const Case kCases[] = {{"compression no\n", 1, false},
                         {"", 1, false},
                         {"compression client\n", 0, false},
                         {"compression yes\n", 0, true},
                         {"compression client\n", 1, true}};
  std::string text;
  for (int i = 0; text.size() < 200000; i++)
    text += "line " + std::to_string(i % 50) + " of a text\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.profile << " COMPRESSION " << c.option);
    TearDown();
    ASSERT_NO_FATAL_FAILURE(start(c.profile));
    f->dir().write("tree/text", text);
    f->options()->opt.COMPRESSION = c.option;
    ASSERT_EQ(incremental(), 0) << f->serverLog();
    std::map<std::string, std::string> stored;
    for (const testsupport::StoredObject& o : f->storedObjects()) stored[o.hl + o.ll] = o.data;
    const std::string& data = stored[root + "/text"];
    ASSERT_GT(data.size(), FDB_PREFIX_LEN) << f->serverLog();
    EXPECT_EQ(data[FDB_OFF_COMPRESS] != 0, c.compressed);
    EXPECT_EQ(data.size() < text.size() / 4, c.compressed) << data.size();
  }

  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput out;
  ASSERT_EQ(restore(dest, &out), 0) << f->serverLog();
  expectTreeEqual(dest + "/tree");
  EXPECT_TRUE(readAll(dest + "/tree/text") == text);
}

// An archive of the whole tree, retrieved into an empty directory, gives the
// tree back as a restore of its backup does, but for its symbolic links, as
// ARCHSYMLINKASFILE asks: YES archives a link to a file as that file under
// the link's name; a link that names nothing, or a directory, stays a link;
// NO keeps every link a link. Nothing is lost either way: every object is
// archived once and reported retrieved once. The directories travel as
// archive copies of their own: their modes and times come back.
TEST_F(RestoreE2eTest, ArchiveThenRetrieveGivesTheTreeTheOptionAsks) {
  std::vector<TreeEntry> entries = testsupport::sampleTreeEntries();
  entries.push_back({TreeEntry::Symlink, "dangling", 0, "nowhere"});
  entries.push_back({TreeEntry::Symlink, "sub/up", 0, ".."});
  struct Case {
    unsigned option;
    std::unordered_set<std::string> asFiles;
  };
  const Case kCases[] = {{1, {"link"}}, {0, {}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "ARCHSYMLINKASFILE " << c.option);
    TearDown();
    ASSERT_NO_FATAL_FAILURE(start(""));
    for (size_t i = testsupport::sampleTreeEntries().size(); i < entries.size(); ++i)
      ASSERT_EQ(symlink(entries[i].target.c_str(), (root + "/" + entries[i].path).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(setDirAttrs(root));
    f->options()->opt.ARCHSYMLINKASFILE = c.option;
    ASSERT_EQ(testsupport::runBackup(*f, root + "/", BACKTYPE_ARCHIVE).rc, 0) << f->serverLog();
    ASSERT_TRUE(f->storedObjects(0).empty()) << "an archive stores no backup copies";
    std::map<std::string, int> stored;
    for (const testsupport::StoredObject& o : f->storedObjects(1)) ++stored[o.hl + o.ll];
    for (const DirAttrs& d : kDirs) EXPECT_EQ(stored[root + d.rel], 1) << "archived " << d.rel;
    for (const TreeEntry& e : entries) EXPECT_EQ(stored[root + "/" + e.path], 1) << e.path;

    const std::string dest = f->dir().file("dest");
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    testsupport::RecordingOutput out;
    ASSERT_EQ(restore(dest, &out, RP_ARCHIVE), 0) << f->serverLog();
    expectTreeEqual(dest + "/tree", entries, c.asFiles);
    expectEachRestoredOnce(out, dest + "/tree", entries);
    expectDirAttrs(dest + "/tree");
  }
}

// The connection dropped in the middle of a batch's data: the session is
// opened again and the batch fetched again, and the restore still ends
// complete with every object in place.
// The restore ends with its summary, once, however often the front end waits
// after the end: the objects restored and the bytes they took.
TEST_F(RestoreE2eTest, ARestoreEndsWithItsSummaryOnce) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput out;
  ASSERT_EQ(logtest::startMessages(), 0);
  testing::internal::CaptureStdout();
  const int rc = restore(dest, &out);
  const std::string shown = testing::internal::GetCapturedStdout();
  logtest::stopMessages();
  ASSERT_EQ(rc, 0) << f->serverLog();
  // Each summary line is its message id and the value after the label.
  auto values = [&shown](const char* id) {
    std::vector<std::string> v;
    for (size_t at = shown.find(id); at != std::string::npos; at = shown.find(id, at + 1)) {
      const size_t colon = shown.find(':', at), end = shown.find('\n', at);
      std::string value = shown.substr(colon + 1, end - colon - 1);
      value.erase(0, value.find_first_not_of(' '));
      v.push_back(value);
    }
    return v;
  };
  // The tree's objects and the requested directory itself.
  const std::string count = std::to_string(testsupport::sampleTreeEntries().size() + 1);
  EXPECT_EQ(values("QBS4955I"), std::vector<std::string>{count}) << shown;
  EXPECT_EQ(values("QBS4959I"), std::vector<std::string>{"0"}) << shown;
  const std::vector<std::string> bytes = values("QBS4961I");
  ASSERT_EQ(bytes.size(), 1u) << shown;
  EXPECT_NE(bytes[0], "0 B") << shown;
}

// The destination's forms as a user types them: a trailing delimiter names a
// directory (parsed with the match-all name, which stands for each object's
// own name), and a missing directory below the destination is made. Each object lands under
// its own name and every object reported restored is there.
TEST_F(RestoreE2eTest, EachDestinationFormGivesBackTheTree) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  struct Case {
    const char* source;  // below the tree's root
    const char* dest;    // below the destination directory
    int preservePath;
    const char* at;      // where the tree's root comes back, below the destination
  };
  const Case cases[] = {
      {"/*", "/", RL_PRESERVE_PARTIAL, "/tree"},
      {"/", "/", RL_PRESERVE_PARTIAL, "/tree"},
      {"/*", "/sub/", RL_PRESERVE_PARTIAL, "/sub/tree"},
      {"/", "/sub/", RL_PRESERVE_PARTIAL, "/sub/tree"},
      {"/*", "/", RL_PRESERVE_NOBASE, ""},
      {"/small", "/", RL_PRESERVE_PARTIAL, ""},
      {"/small", "/sub/", RL_PRESERVE_PARTIAL, "/sub"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.dest);
    const std::string dest = f->dir().file("dest" + std::to_string(n++));
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    RestoreSpec_t* spec = commandLineRequest(root + c.source, dest + c.dest, c.preservePath);
    ASSERT_NE(spec, nullptr) << parseStep;
    testsupport::RecordingOutput out;
    ASSERT_EQ(run(spec, &out), 0) << f->serverLog();
    const std::string at = dest + c.at;
    if (strcmp(c.source, "/small") == 0) {
      EXPECT_EQ(readAll(at + "/small"), readAll(root + "/small"));
      struct stat st {};
      EXPECT_NE(lstat((dest + "/*").c_str(), &st), 0);
      continue;
    }
    expectTreeEqual(at);
    struct stat st {};
    EXPECT_NE(lstat((dest + "/*").c_str(), &st), 0);
  }
}

TEST_F(RestoreE2eTest, AConnectionDroppedMidRestoreStillEndsComplete) {
  ASSERT_NO_FATAL_FAILURE(start("dropdata 2\n"));
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput out;
  ASSERT_EQ(restore(dest, &out), 0) << f->serverLog();
  EXPECT_NE(f->serverLog().find("dropped after a data verb"), std::string::npos);
  expectTreeEqual(dest + "/tree");
  expectEachRestoredOnce(out, dest + "/tree");
}

// A second restore over the first with REPLACE NO: each file there already
// is reported once, by the file-exists notice the question gave, and kept;
// it is not reported again as failed (or skipped), and the restore ends
// with 0.
TEST_F(RestoreE2eTest, AFileKeptByReplaceNoIsReportedOnceByItsQuestion) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput first, second;
  ASSERT_EQ(restore(dest, &first), 0) << f->serverLog();
  f->dir().write("dest/tree/small", "kept");
  replace = RR_REPLACE_NO;
  ASSERT_EQ(restore(dest, &second), 0) << f->serverLog();
  SkipReports r = skipReports(second);
  EXPECT_EQ(r.exists[dest + "/tree/small"], 1);
  EXPECT_EQ(r.exists[dest + "/tree/sub/medium"], 1);
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(readAll(dest + "/tree/small"), "kept");
}

// ---- A no-query restore over several sessions ----

// Top-level directories enough to share out among the sessions, each with
// its files and a subdirectory; no hard links (a pair on two sessions has no
// common link table).
std::vector<TreeEntry> sessionsTree() {
  std::vector<TreeEntry> t;
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "d" + std::to_string(d);
    t.push_back({TreeEntry::Dir, dir});
    t.push_back({TreeEntry::Dir, dir + "/s"});
    for (int i = 0; i < 3; ++i) t.push_back({TreeEntry::File, dir + "/f" + std::to_string(i), size_t(700 * i + d)});
    t.push_back({TreeEntry::File, dir + "/s/g", 40000});
  }
  t.push_back({TreeEntry::File, "top", 123});
  return t;
}

class NqrSessionsE2eTest : public RestoreE2eTest {
 protected:
  // A server offering the no-query restore over sessions more sessions,
  // with the sign-on's mount-point limit and RESOURCEUTILIZATION at
  // resourceUtil.
  void startShared(unsigned sessions, int resourceUtil, const std::string& extra = "") {
    ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({6, 16, 21, 23}) +
                                  "\nmaxmountpoints 8\nrestoresessions " +
                                  std::to_string(sessions) + "\n" + extra));
    root = f->makeTree("shared", sessionsTree());
    ASSERT_FALSE(root.empty());
    // Distinct modes and old times on every directory and file: one made
    // afresh, or written into after its times were set, shows.
    time_t t = 1000000000;
    for (const std::string& rel : relNames()) {
      const std::string p = root + rel;
      struct stat st {};
      ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
      ASSERT_EQ(chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0751 : 0640), 0) << p;
      const struct timespec times[2] = {{t, 0}, {t, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
      t += 86400;
    }
    f->options()->opt.RESOURCEUTILIZATION = resourceUtil;
  }

  // The tree's names below root, deepest first: a directory's times set
  // after its contents'. (The request restores what is below root, not
  // root itself.)
  std::vector<std::string> relNames() {
    std::vector<std::string> out;
    for (const TreeEntry& e : sessionsTree()) out.insert(out.begin(), "/" + e.path);
    return out;
  }

  // dest equals the tree: content, mode and mtime of every file and
  // directory.
  void expectSharedTreeEqual(const std::string& dest) {
    for (const std::string& rel : relNames()) {
      SCOPED_TRACE(rel);
      struct stat a {}, b {};
      ASSERT_EQ(lstat((root + rel).c_str(), &a), 0);
      ASSERT_EQ(lstat((dest + rel).c_str(), &b), 0);
      EXPECT_EQ(a.st_mode, b.st_mode);
      EXPECT_EQ(a.st_mtime, b.st_mtime);
      if (S_ISREG(a.st_mode)) EXPECT_TRUE(readAll(root + rel) == readAll(dest + rel));
    }
  }

  // Each object reported restored exactly once, and nothing else.
  void expectSharedRestoredOnce(testsupport::RecordingOutput& out, const std::string& at) {
    const std::map<std::string, int> restored = restoredCounts(out);
    std::map<std::string, int> want;
    for (const std::string& rel : relNames()) want[at + rel] = 1;
    EXPECT_EQ(restored, want);
  }

  // The server's log lines that name a session of a shared restore.
  int logLines(const char* what) {
    const std::string log = f->serverLog();
    int n = 0;
    for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

TEST_F(NqrSessionsE2eTest, FourSessionsShareTheObjectsAndBringBackTheTree) {
  // The opening session waits for one more before it takes a unit, so that
  // the share does not hang on how fast a session signs on.
  ASSERT_NO_FATAL_FAILURE(startShared(4, 4, "restorejoinwait 60\n"));
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput out;
  ASSERT_EQ(nqrRestore(dest, &out), 0) << f->serverLog();
  EXPECT_EQ(logLines("opened a shared no-query restore"), 1) << f->serverLog();
  EXPECT_GE(logLines("joined a shared no-query restore"), 1) << f->serverLog();
  expectSharedTreeEqual(dest);
  expectSharedRestoredOnce(out, dest);
}

TEST_F(NqrSessionsE2eTest, OneSessionAllowedStillRestoresTheWholeTree) {
  ASSERT_NO_FATAL_FAILURE(startShared(4, 1));
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput out;
  ASSERT_EQ(nqrRestore(dest, &out), 0) << f->serverLog();
  EXPECT_EQ(logLines("opened a shared no-query restore, 7 units sent"), 1) << f->serverLog();
  EXPECT_EQ(logLines("joined a shared no-query restore"), 0) << f->serverLog();
  expectSharedTreeEqual(dest);
  expectSharedRestoredOnce(out, dest);
}

// The same over the no-query restore: the question's notice is the one
// report of a kept file, none follows it as failed or skipped.
TEST_F(NqrSessionsE2eTest, AFileKeptByReplaceNoIsReportedOnceByItsQuestion) {
  ASSERT_NO_FATAL_FAILURE(startShared(1, 1));
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput first, second;
  ASSERT_EQ(nqrRestore(dest, &first), 0) << f->serverLog();
  f->dir().write("dest/top", "kept");
  replace = RR_REPLACE_NO;
  ASSERT_EQ(nqrRestore(dest, &second), 0) << f->serverLog();
  SkipReports r = skipReports(second);
  EXPECT_EQ(r.exists[dest + "/top"], 1);
  EXPECT_EQ(r.exists[dest + "/d0/s/g"], 1);
  EXPECT_EQ(r.exists[dest + "/d0/f0"], 1);  // empty: it comes without data
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(readAll(dest + "/top"), "kept");
}

// ---- Retrieving archive copies by description ----

class RetrieveE2eTest : public RestoreE2eTest {
 protected:
  // Archives the one file root/path with description descr: the run's code.
  int archive(const std::string& path, std::string descr) {
    return testsupport::runBackup(*f, root + "/" + path, BACKTYPE_ARCHIVE,
                                  [&](backupSpec& bs) { bs.description = descr.data(); })
        .rc;
  }
  // Retrieves the copies of root/* and below whose description matches
  // descr into destDir (partial preserve path) through the threaded
  // controller: the operation's code.
  int retrieve(const std::string& destDir, std::string descr, testsupport::RecordingOutput* out) {
    const uint32_t fsID = f->addFileSpace("/");
    if (fsID == 0) return -3;
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RETRIEVE;
    spec->procSubDirs = 1;
    spec->preservePath = RL_PRESERVE_PARTIAL;
    spec->descriptionPattern = descr.data();
    spec->srcFileSpec = fmNewFileSpec("/", root.c_str(), "/*");
    spec->srcFileSpec->fsID = fsID;
    spec->destFileSpec = fmNewFileSpec("/", (destDir + "/").c_str(), "");
    return run(spec, out, RP_ARCHIVE);  // descr outlives the run
  }
};

// Two files archived under different descriptions: a retrieve by one
// description into another directory brings back that file alone, equal to
// its original in content, mode, owner and time.
TEST_F(RetrieveE2eTest, ARetrieveByDescriptionBringsBackOnlyTheMatchingCopy) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  ASSERT_EQ(archive("small", "first package"), 0) << f->serverLog();
  ASSERT_EQ(archive("sub/medium", "second package"), 0) << f->serverLog();
  const std::string dest = f->dir().file("dest");
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  testsupport::RecordingOutput out;
  ASSERT_EQ(retrieve(dest, "second package", &out), 0) << f->serverLog();
  const std::string want = root + "/sub/medium", got = dest + "/tree/sub/medium";
  struct stat a {}, b {};
  ASSERT_EQ(lstat(want.c_str(), &a), 0);
  ASSERT_EQ(lstat(got.c_str(), &b), 0) << f->serverLog();
  EXPECT_TRUE(readAll(want) == readAll(got));
  EXPECT_EQ(a.st_mode, b.st_mode);
  EXPECT_EQ(a.st_uid, b.st_uid);
  EXPECT_EQ(a.st_gid, b.st_gid);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
  EXPECT_NE(access((dest + "/tree/small").c_str(), F_OK), 0) << "the other description's copy";
  std::map<std::string, int> files;
  for (const testsupport::RecordingOutput::Seen& s : out.seen())
    if (s.op == "ccMsgRestored") ++files[s.llName];
  EXPECT_EQ(files["/medium"], 1);
  EXPECT_EQ(files.count("/small"), 0u);
}

// Swaps dir and link (renameat2 RENAME_EXCHANGE) as user nobody until it is
// ended; the child's pid, or -1.
pid_t swapForever(const std::string& dir, const std::string& link) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  for (;;) renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
}

// While root restores a tree with subdirectories into a directory of the
// destination that its user owns, the user swaps that directory, over and
// over, with a link to a directory only root may use: whatever the restore
// gets or refuses, nothing is ever made in the root-only directory.
TEST_F(RestoreE2eTest, ADestinationDirectorySwappedForALinkNeverRedirectsTheRestore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_NO_FATAL_FAILURE(start(""));
  for (const char* d : {"tree/a", "tree/a/b", "tree/a/b/c", "tree/sub/deeper/d"})
    ASSERT_EQ(mkdir(f->dir().file(d).c_str(), 0755), 0) << d;
  f->dir().write("tree/a/b/c/f", "f\n");
  ASSERT_EQ(incremental(), 0) << f->serverLog();
  constexpr int kRuns = 50;
  int redirected = 0;
  for (int run = 0; run < kRuns; ++run) {
    testsupport::TempDir race;
    ASSERT_EQ(chmod(race.path().c_str(), 0755), 0);
    const std::string home = race.file("home"), user = home + "/U", link = home + "/L",
                      rootOnly = race.file("R");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    ASSERT_EQ(symlink(rootOnly.c_str(), link.c_str()), 0);
    for (const std::string& p : {home, user, link})
      ASSERT_EQ(lchown(p.c_str(), 65534, 65534), 0) << p;
    const pid_t swapper = swapForever(user, link);
    ASSERT_GT(swapper, 0);
    testsupport::RecordingOutput out;
    restore(user, &out);
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    DIR* d = opendir(rootOnly.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++entries;
    closedir(d);
    if (entries != 0) ++redirected;
  }
  EXPECT_EQ(redirected, 0) << "of " << kRuns << " restores";
}

// ---- Encrypted backups ----

constexpr const char* kEncryptionKey = "e2e-Key-0815";
constexpr size_t kRun = 16;     // a run of plain text this long in stored data gives it away
constexpr size_t kEncByte = 3;  // the encryption byte of a stored stream's prefix

// Whether hay holds any run of kRun bytes of text.
bool holdsRunOf(const std::string& hay, const std::string& text) {
  std::unordered_set<std::string_view> runs;
  for (size_t i = 0; i + kRun <= text.size(); ++i)
    runs.insert(std::string_view(text).substr(i, kRun));
  for (size_t i = 0; i + kRun <= hay.size(); ++i)
    if (runs.count(std::string_view(hay).substr(i, kRun))) return true;
  return false;
}

// Every byte of the server's object data files.
std::string serverDataFiles(EngineFixture& f) {
  std::string all;
  const std::string dir = f.dir().file("srv/data");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') all += readAll(dir + "/" + e->d_name);
    closedir(d);
  }
  return all;
}

// A tree whose enc directory an INCLUDE.ENCRYPTION statement selects, with
// one file a later EXCLUDE.ENCRYPTION takes out again, an empty file, and a
// directory no statement names. The two selected files with data end on a
// part cipher block.
std::vector<TreeEntry> encTree() {
  return {
      {TreeEntry::Dir, "enc"},
      {TreeEntry::Dir, "enc/sub"},
      {TreeEntry::File, "enc/secret", 6000},
      {TreeEntry::File, "enc/sub/more", 70003},
      {TreeEntry::File, "enc/empty", 0},
      {TreeEntry::File, "enc/keepplain", 3000},
      {TreeEntry::Dir, "open"},
      {TreeEntry::File, "open/public", 2000},
  };
}

std::string encContent(const std::string& path) {
  for (const TreeEntry& e : encTree())
    if (e.path == path) return testsupport::sampleContent(e.path, e.size);
  return "";
}

// The process as a privileged start-up leaves it (it keeps its own
// passwords), a key ring, a server that offers the no-query restore, options
// asking for a prompted key of the parameter's type, and front ends that
// answer every key prompt with kEncryptionKey.
class EncryptedBackupE2eTest : public RestoreE2eTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    inclExclInstallHooks();
    perms.realUid = getuid();
    perms.effUid = geteuid();
    perms.pswdAuthorized = 1;
    savedPerms = psSetExtPerms(&perms);
    ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({6}) + "\n"));
    root = f->makeTree("secure", encTree());
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(keyInitGlobalKeyRing(), 0);
    if (GetParam() == ENC_ENCRYPTIONTYPE_AES128) {
      const char* b = getenv("RVQ_TEST_BUILD_DIR");
      if (b == nullptr) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
      // The library is taken through the developer's road alone.
      f->dir().setEnv("LD_LIBRARY_PATH", "");
      testsupport::LocalVyr local(b);
      ASSERT_EQ(vyrGlobalInit(), 0);
      ASSERT_NE(getEncryptionSupportMap() & CRYPT_TYPE_AES, 0u);
    }
    clientOptions* o = f->options();
    o->opt.ENCRYPTKEY = KEY_ENCRYPTKEY_PROMPT;
    o->opt.ENCRYPTIONTYPE = static_cast<unsigned>(GetParam());
  }
  void TearDown() override {
    keyDestroyGlobalKeyRing();
    vyrGlobalCleanUp();
    psSetExtPerms(savedPerms);
    RestoreE2eTest::TearDown();
  }

  // One include/exclude statement as the system options file gives it.
  int statement(std::string keyword, std::string value) {
    clientOptions* o = f->options();
    unsigned mode = 0;
    o->optGetValidMode(&mode);
    o->optSetValidMode(OPT_SRC_SYSFILE);
    const int rc = o->optValidateOption(&value[0], &keyword[0], 1, 1, OPT_FROM_FILE);
    o->optSetValidMode(mode);
    return rc;
  }

  // out answers key prompts; the names it was asked for go to prompted.
  static void answerKeyPrompts(testsupport::RecordingOutput& out,
                               std::vector<std::string>* prompted) {
    out.setAnswer([prompted](const std::string& op, DccStatusBlock*, DccTaskletMsg* m) {
      auto* k = dynamic_cast<DccTaskletMsgKey*>(m);
      if (op != "ccMsgKey" || k == nullptr) return RC_CONTINUE;
      prompted->push_back(std::string(k->hlName ? k->hlName : "") + (k->llName ? k->llName : ""));
      snprintf(static_cast<char*>(k->keyRecord), KEY_TEXT_SIZE, "%s", kEncryptionKey);
      k->reply = RC_CONTINUE;
      return RC_CONTINUE;
    });
  }

  testsupport::BackupRun backup(std::vector<std::string>* prompted) {
    testsupport::RecordingOutput out;
    answerKeyPrompts(out, prompted);
    testsupport::BackupRun r =
        testsupport::runBackup(*f, root + "/", BACKTYPE_INCREMENTAL, testsupport::wholeTree, &out);
    r.seen = out.seen();
    return r;
  }

  uint8_t wantType() const {
    return GetParam() == ENC_ENCRYPTIONTYPE_AES128 ? ENC_TYPE_AES128_CLIENT : ENC_TYPE_DES56_CLIENT;
  }

  extPerms perms{};
  extPerms* savedPerms = nullptr;
};

// What an INCLUDE.ENCRYPTION statement selects reaches the server encrypted
// with the key typed at the one prompt, and both restore roads, in a process
// that has not seen the key, ask for it and bring the files back whole; the
// object a later EXCLUDE.ENCRYPTION names, the empty file and the directory
// outside the statement go in clear without a prompt.
TEST_P(EncryptedBackupE2eTest, SelectedFilesTravelEncryptedAndComeBack) {
  ASSERT_EQ(statement("INCLUDE.ENCRYPTION", root + "/enc/.../*"), 0);
  ASSERT_EQ(statement("EXCLUDE.ENCRYPTION", root + "/enc/keepplain"), 0);
  std::vector<std::string> prompted;
  const testsupport::BackupRun r = backup(&prompted);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_EQ(r.failed, 0u);
  // One prompt, for the first selected file with data; the second finds
  // the key on the ring.
  EXPECT_EQ(prompted.size(), 1u);
  for (const std::string& name : prompted)
    EXPECT_TRUE(name == root + "/enc/secret" || name == root + "/enc/sub/more") << name;

  std::map<std::string, std::string> stored;
  for (const testsupport::StoredObject& o : f->storedObjects()) stored[o.hl + o.ll] = o.data;
  const std::string data = serverDataFiles(*f);
  struct Case {
    const char* path;
    bool encrypted;
  } cases[] = {{"enc/secret", true},
               {"enc/sub/more", true},
               {"enc/keepplain", false},
               {"open/public", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(stored.count(root + "/" + c.path), 1u);
    const std::string& got = stored[root + "/" + c.path];
    ASSERT_GT(got.size(), kEncByte);
    EXPECT_EQ(static_cast<uint8_t>(got[kEncByte]), c.encrypted ? wantType() : 0);
    EXPECT_EQ(holdsRunOf(data, encContent(c.path)), !c.encrypted);
  }
  ASSERT_EQ(stored.count(root + "/enc/empty"), 1u);

  struct Road {
    const char* what;
    bool noQuery;
  } roads[] = {{"classic", false}, {"no-query", true}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    keyDestroyGlobalKeyRing();
    ASSERT_EQ(keyInitGlobalKeyRing(), 0);
    std::vector<std::string> restorePrompts;
    testsupport::RecordingOutput out;
    answerKeyPrompts(out, &restorePrompts);
    const std::string dest = f->dir().file(std::string("dest-") + road.what);
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    const std::string at = road.noQuery ? dest : dest + "/secure";
    ASSERT_EQ(road.noQuery ? nqrRestore(dest, &out) : restore(dest, &out), 0) << f->serverLog();
    EXPECT_EQ(restorePrompts.size(), 1u);
    for (const TreeEntry& e : encTree())
      if (e.kind == TreeEntry::File)
        EXPECT_TRUE(readAll(at + "/" + e.path) == encContent(e.path)) << e.path;
  }
}

// Key settings under which no key can be had: every object the statement
// selects, its directories too, is refused with the code that says why and
// nothing of it reaches the server; the rest of the tree is backed up.
TEST_P(EncryptedBackupE2eTest, KeySettingsThatGiveNoKeyRefuseTheSelectedObjects) {
  ASSERT_EQ(statement("INCLUDE.ENCRYPTION", root + "/enc/.../*"), 0);
  struct Case {
    const char* what;
    int encryptKey;
    unsigned passwordAccess;
    int pswdAuthorized;
    int wantRc;
  } cases[] = {
      {"a server-generated key from a server that offers none", KEY_ENCRYPTKEY_GENERATE,
       KEY_PASSWORDACCESS_GENERATE, 1, RC_FUNCMAP_SERVER_LACKS},
      {"a saved key without PASSWORDACCESS GENERATE", KEY_ENCRYPTKEY_SAVE, 0, 1, RC_ENC_NOT_USABLE},
      {"a prompted key in a process that may not keep passwords", KEY_ENCRYPTKEY_PROMPT,
       KEY_PASSWORDACCESS_GENERATE, 0, RC_ENC_NOT_USABLE},
  };
  const std::vector<std::string> selected = {"enc/sub", "enc/secret", "enc/sub/more", "enc/empty",
                                             "enc/keepplain"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clientOptions* o = f->options();
    o->opt.ENCRYPTKEY = static_cast<unsigned>(c.encryptKey);
    o->opt.PASSWORDACCESS = c.passwordAccess;
    perms.pswdAuthorized = c.pswdAuthorized;
    std::vector<std::string> prompted;
    const testsupport::BackupRun r = backup(&prompted);
    EXPECT_TRUE(prompted.empty());
    EXPECT_EQ(r.failed, selected.size()) << f->serverLog();
    const std::map<std::string, std::vector<int>> rcs = r.rcByName();
    std::map<std::string, int> stored;
    for (const testsupport::StoredObject& o : f->storedObjects()) ++stored[o.hl + o.ll];
    for (const std::string& rel : selected) {
      const std::string name = root + "/" + rel;
      EXPECT_EQ(stored.count(name), 0u) << rel;
      ASSERT_EQ(rcs.count(name), 1u) << rel;
      EXPECT_NE(std::find(rcs.at(name).begin(), rcs.at(name).end(), c.wantRc), rcs.at(name).end())
          << rel;
    }
    EXPECT_EQ(stored[root + "/open/public"], 1);
  }
  EXPECT_FALSE(holdsRunOf(serverDataFiles(*f), encContent("enc/secret")));
}

INSTANTIATE_TEST_SUITE_P(Ciphers, EncryptedBackupE2eTest,
                         ::testing::Values(ENC_ENCRYPTIONTYPE_DES56, ENC_ENCRYPTIONTYPE_AES128),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == ENC_ENCRYPTIONTYPE_AES128 ? "Aes128" : "Des56";
                         });

}  // namespace
