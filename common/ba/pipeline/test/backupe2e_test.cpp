// Incremental backups of real trees through the backup controller into the
// stand-in server, and the engines fixture they stand on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/accessval.h"
#include "common/ba/walk/badispatch.h"
#include "common/ba/walk/baobject.h"
#include "common/cu/cufs.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"
#include "common/pol/inclexcl.h"
#include "common/testsupport/acltext.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/recordingoutput.h"
#include "common/testsupport/usercopy.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/thrdmgr.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/verbcodes.h"

namespace {

using testsupport::EngineFixture;
using testsupport::StoredObject;

// hl + ll of every active version, with its stored bytes.
std::map<std::string, StoredObject> activeByName(const EngineFixture& f) {
  std::map<std::string, StoredObject> m;
  for (const StoredObject& o : f.storedObjects())
    if (o.state == 1) m[o.hl + o.ll] = o;
  return m;
}

// A partial incremental sends the directories above its start directory
// too: the levels between the file space's root and dir, dir excluded.
size_t dirsAbove(const std::string& dir) {
  size_t n = 0;
  for (size_t i = 1; i < dir.size(); ++i)
    if (dir[i] == '/') ++n;
  return n;
}

// A stored data stream ends with the file's bytes (after its prefix).
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(EngineFixtureTest, StoresEveryObjectOfTheSampleTreeOnceWithItsBytes) {
  EngineFixture f(RVQSERVER_PATH);
  ASSERT_TRUE(f.ok()) << f.serverLog();
  const std::string root = f.makeTree("tree");
  ASSERT_FALSE(root.empty());
  size_t sent = 0;
  ASSERT_EQ(f.storeTree(root, "/", &sent), 0) << f.serverLog();
  EXPECT_EQ(sent, 1 + testsupport::sampleTreeEntries().size());
  // The server file-space table loads through the calls the start-up installs.
  corrSTable_t* t =
      new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ctGetTable(f.session(), t), 0);
  EXPECT_NE(t->ctFindItem(t, 0, const_cast<char*>("/")), nullptr);
  delete_CorrSTable(t);
  const std::map<std::string, StoredObject> m = activeByName(f);
  EXPECT_EQ(m.size(), sent);
  EXPECT_EQ(f.storedObjects().size(), sent);
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries()) {
    auto it = m.find(root + "/" + e.path);
    ASSERT_NE(it, m.end()) << e.path;
    // A symbolic link is a file object on the server.
    const unsigned wantType = e.kind == testsupport::TreeEntry::Dir ? 2u : 1u;
    EXPECT_EQ(it->second.objType, wantType) << e.path;
    if (e.kind == testsupport::TreeEntry::Symlink)
      EXPECT_TRUE(endsWith(it->second.data, e.target)) << e.path;
    if (e.kind == testsupport::TreeEntry::File && e.size > 0)
      EXPECT_TRUE(endsWith(it->second.data, testsupport::sampleContent(e.path, e.size)))
          << e.path;
  }
}

// ---- Incremental backups through the controller ----

// What one incremental run shows: its code, the summary counts and every
// message the output object saw.
using RunResult = testsupport::BackupRun;

// In the child of UnreadableFileIsReportedAndTheRestBackedUp: the copy of
// the stand-in server that the child's user may run.
constexpr const char kChildEnv[] = "RVQ_BACKUPE2E_CHILD";

std::string serverProgram() {
  const char* copy = getenv(kChildEnv);
  return copy != nullptr ? copy : RVQSERVER_PATH;
}

class BackupE2eTest : public ::testing::Test {
 protected:
  // The stand-in server's profile for the test.
  virtual std::string profile() const { return ""; }
  void SetUp() override {
    f = std::make_unique<EngineFixture>(serverProgram(), profile());
    ASSERT_TRUE(f->ok()) << f->serverLog();
    root = f->makeTree("tree");
    ASSERT_FALSE(root.empty());
    savedOptions = optionsP;
    optionsP = f->options();
    ASSERT_EQ(pkTSDinit(), 0);
  }
  void TearDown() override {
    optionsP = savedOptions;
    f.reset();
  }

  // An incremental of root and everything below it, as a front end runs it.
  RunResult incremental() { return testsupport::runBackup(*f, root + "/", BACKTYPE_INCREMENTAL); }

  // One request of type on operand through the controller; adjust sets what
  // the command's parameters would.
  RunResult run(std::string operand, dsBackType_t type,
                const std::function<void(backupSpec&)>& adjust) {
    return testsupport::runBackup(*f, std::move(operand), type, adjust);
  }

  std::unique_ptr<EngineFixture> f;
  std::string root;
  clientOptions* savedOptions = nullptr;
};

// Every object of the tree once, active, with its bytes; the summary counts
// each of them as backed up.
TEST_F(BackupE2eTest, FirstIncrementalSendsEveryObjectOnce) {
  const RunResult r = incremental();
  EXPECT_EQ(r.rc, 0) << f->serverLog();
  const std::map<std::string, StoredObject> m = activeByName(*f);
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries()) {
    auto it = m.find(root + "/" + e.path);
    ASSERT_NE(it, m.end()) << e.path;
    if (e.kind == testsupport::TreeEntry::File && e.size > 0)
      EXPECT_TRUE(endsWith(it->second.data, testsupport::sampleContent(e.path, e.size)))
          << e.path;
  }
  EXPECT_TRUE(m.count(root)) << "the tree's root directory";
  EXPECT_EQ(f->storedObjects().size(), m.size());
  EXPECT_EQ(r.completed, testsupport::sampleTreeEntries().size() + 1 + dirsAbove(root));
  for (size_t cut = root.find('/', 1); cut != std::string::npos; cut = root.find('/', cut + 1))
    EXPECT_EQ(m.count(root.substr(0, cut)), 1u) << "the parent " << root.substr(0, cut);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(r.expired, 0u);
}

// A second run of the unchanged tree stores nothing new and counts nothing
// backed up; after one file grows only that file goes again; after a file is
// removed its version is expired and nothing is sent. The tree keeps its
// symbolic link: an unchanged link is not sent again.
TEST_F(BackupE2eTest, LaterIncrementalsSendOnlyWhatChanged) {
  ASSERT_EQ(incremental().rc, 0) << f->serverLog();
  const size_t first = f->storedObjects().size();

  RunResult r = incremental();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(f->storedObjects().size(), first);
  EXPECT_EQ(r.completed, 0u);
  EXPECT_EQ(r.expired, 0u);

  const std::string grown = root + "/sub/medium";
  f->dir().write("tree/sub/medium", testsupport::sampleContent("sub/medium", 5000) + "more");
  r = incremental();
  EXPECT_EQ(r.rc, 0);
  std::vector<StoredObject> all = f->storedObjects();
  ASSERT_EQ(all.size(), first + 1);
  EXPECT_EQ(all.back().hl + all.back().ll, grown);
  EXPECT_TRUE(endsWith(all.back().data, testsupport::sampleContent("sub/medium", 5000) + "more"));
  EXPECT_EQ(r.completed, 1u);

  ASSERT_EQ(unlink((root + "/small").c_str()), 0);
  r = incremental();
  EXPECT_EQ(r.rc, 0);
  all = f->storedObjects();
  EXPECT_EQ(all.size(), first + 1);
  EXPECT_EQ(activeByName(*f).count(root + "/small"), 0u);
  EXPECT_EQ(r.expired, 1u);
  EXPECT_EQ(r.completed, 0u);
}

// The server drops the consumer's connection in the middle of its
// transaction (the walk's queries on the other session are over by then,
// the data verbs of the tree's files follow): the consumer reopens its
// session and resends what the server had not committed, so the backup
// ends well with every object held once.
class BackupDroppedE2eTest : public BackupE2eTest {
 protected:
  std::string profile() const override { return "dropverb 45\n"; }
};

TEST_F(BackupDroppedE2eTest, ADroppedConnectionEndsWithEveryObjectStoredOnce) {
  f->options()->opt.COMMRESTARTINTERVAL = 0;  // reopen at once
  const RunResult r = incremental();
  EXPECT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_NE(f->serverLog().find("dropped after verb"), std::string::npos) << f->serverLog();
  const std::map<std::string, StoredObject> m = activeByName(*f);
  EXPECT_EQ(m.size(), testsupport::sampleTreeEntries().size() + 1 + dirsAbove(root));
  EXPECT_EQ(f->storedObjects().size(), m.size());
  EXPECT_EQ(r.completed, testsupport::sampleTreeEntries().size() + 1 + dirsAbove(root));
  EXPECT_EQ(r.failed, 0u);
}

// ---- Objects the walk cannot read ----

// The unprivileged part of UnreadableFileIsReportedAndTheRestBackedUp: runs
// only in the child that test starts as uid 65534, where a file of mode 0
// cannot be opened.
class BackupE2eChildTest : public BackupE2eTest {
 protected:
  void SetUp() override {
    if (getenv(kChildEnv) == nullptr)
      GTEST_SKIP() << "runs only inside BackupE2eTest.UnreadableFileIsReportedAndTheRestBackedUp";
    BackupE2eTest::SetUp();
  }
};

TEST_F(BackupE2eChildTest, UnreadableFilePart) {
  const std::string unreadable = root + "/sub/medium";
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  const RunResult r = incremental();
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.completed, testsupport::sampleTreeEntries().size() + dirsAbove(root));
  bool reported = false;
  for (const testsupport::RecordingOutput::Seen& s : r.seen)
    if (s.hlName + s.llName == unreadable && s.op == "ccMsgFailed") {
      reported = true;
      EXPECT_EQ(s.msgRc, RC_ACCESS_DENIED) << s.op;
    }
  EXPECT_TRUE(reported) << "no failure named " << unreadable;
  const std::map<std::string, StoredObject> m = activeByName(*f);
  EXPECT_EQ(m.count(unreadable), 0u);
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries())
    if (e.path != "sub/medium") EXPECT_EQ(m.count(root + "/" + e.path), 1u) << e.path;
  fprintf(stderr, "incremental rc %d\n", r.rc);
}

// A file the backup cannot read is reported failed with the reason, and
// everything else of the tree is still backed up. CI runs as root, which
// reads any file: the run happens in a child as uid 65534.
TEST_F(BackupE2eTest, UnreadableFileIsReportedAndTheRestBackedUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the unprivileged child";
  testsupport::TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
  testsupport::UserCopy server;
  const std::string program = server.program(RVQSERVER_PATH);
  ASSERT_FALSE(program.empty());
  std::string out;
  const int rc = testsupport::runThisTestAs(
      65534, "BackupE2eChildTest.UnreadableFilePart",
      {std::string(kChildEnv) + "=" + program, "TMPDIR=" + tmp.path(),
       "ASAN_OPTIONS=detect_leaks=0"},
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// ---- Selective and archive requests ----

// Copies of one object of the given kind (0 backup, 1 archive).
std::vector<StoredObject> copiesOf(const EngineFixture& f, const std::string& name, int kind) {
  std::vector<StoredObject> out;
  for (const StoredObject& o : f.storedObjects(kind))
    if (o.hl + o.ll == name) out.push_back(o);
  return out;
}

// A selective backup of one file stores that file and nothing else of the
// tree's files; an archive stores a copy with its description and keeps the
// local file unless the request asks for DELETEFILES, which removes the file
// once its copy is committed.
TEST_F(BackupE2eTest, SelectiveAndArchiveOfOneFile) {
  const std::string small = root + "/small";
  const RunResult sel = run(small, BACKTYPE_SELECTIVE, [](backupSpec&) {});
  ASSERT_EQ(sel.rc, 0) << f->serverLog();
  const std::vector<StoredObject> backed = copiesOf(*f, small, 0);
  ASSERT_EQ(backed.size(), 1u);
  EXPECT_TRUE(endsWith(backed[0].data, testsupport::sampleContent("small", 10)));
  for (const StoredObject& o : f->storedObjects())
    EXPECT_TRUE(o.objType == 2 || o.hl + o.ll == small) << o.hl << o.ll << " was not asked for";

  struct Case {
    const char* path;
    size_t size;
    int deleteFiles;
  } kCases[] = {{"sub/medium", 5000, 0}, {"pair1", 300, 1}};
  for (const Case& c : kCases) {
    const std::string name = root + "/" + c.path;
    std::string description = std::string("archive of ") + c.path;
    const RunResult r = run(name, BACKTYPE_ARCHIVE, [&](backupSpec& bs) {
      bs.description = description.data();
      bs.deleteFiles = c.deleteFiles;
    });
    ASSERT_EQ(r.rc, 0) << c.path << f->serverLog();
    const std::vector<StoredObject> arch = copiesOf(*f, name, 1);
    ASSERT_EQ(arch.size(), 1u) << c.path;
    EXPECT_EQ(arch[0].description, description);
    EXPECT_TRUE(endsWith(arch[0].data, testsupport::sampleContent(c.path, c.size))) << c.path;
    EXPECT_EQ(access(name.c_str(), F_OK) == 0, c.deleteFiles == 0) << c.path;
  }
  EXPECT_EQ(access((root + "/sub/pair2").c_str(), F_OK), 0) << "the other name of the hard link";
}

// ---- The summary as server events ----

// The summary lines among the events the server recorded from index from on.
std::vector<EngineFixture::ServerEvent> summaryEvents(const EngineFixture& f, size_t from = 0) {
  std::vector<EngineFixture::ServerEvent> out;
  const std::vector<EngineFixture::ServerEvent> all = f.serverEvents();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].num >= 14951 && all[i].num <= 14972) out.push_back(all[i]);
  return out;
}

std::vector<unsigned> numbersOf(const std::vector<EngineFixture::ServerEvent>& events) {
  std::vector<unsigned> out;
  for (const auto& e : events) out.push_back(e.num);
  return out;
}

// The figure a count line carries: the text's last blank-separated word.
std::string figureOf(const std::vector<EngineFixture::ServerEvent>& events, unsigned num) {
  for (const auto& e : events) {
    if (e.num != num) continue;
    std::string t = e.text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t.substr(t.find_last_of(' ') + 1);
  }
  return "(none)";
}

// A server that keeps a file space's longest path and object count
// (capability bit 38).
class BackupFsStatsE2eTest : public BackupE2eTest {
 protected:
  std::string profile() const override {
    return "funcmap " + testsupport::funcMapHex({38}) + "\n";
  }
  // The longest path or object count each FSUpdEx the server took carried,
  // in order; ends the server.
  std::vector<std::string> fsUpdates() {
    const std::string t = f->finishTranscript();
    std::vector<std::string> out;
    for (size_t pos = 0, end; (end = t.find('\n', pos)) != std::string::npos; pos = end + 1) {
      const std::string line = t.substr(pos, end - pos);
      unsigned conn = 0, code = 0, len = 0;
      char dir[4] = {};
      if (sscanf(line.c_str(), "%u %3s %x %u:", &conn, dir, &code, &len) != 4 ||
          strcmp(dir, "in") != 0 || code != VB_FSUpdEx)
        continue;
      const std::string hex = line.substr(line.find(": ") + 2);
      auto byte = [&](size_t i) {
        return static_cast<unsigned>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      };
      auto u16 = [&](size_t i) { return byte(i) << 8 | byte(i + 1); };
      auto u32 = [&](size_t i) { return u16(i) << 16 | u16(i + 2); };
      const unsigned what = u16(8);
      if (what == FSUPD_MAXPATHLEN) out.push_back("maxpath " + std::to_string(u32(47)));
      if (what == FSUPD_OBJCOUNT) out.push_back("count " + std::to_string(u32(51)));
    }
    return out;
  }
};

// After a request that succeeded the server learns the longest path seen
// when it is longer than the one kept, or always after a complete
// incremental of the whole file space, which also sends the number of local
// files and directories; the statistics file below the installation
// directory keeps the figures for the next run.
TEST_F(BackupFsStatsE2eTest, TheFileSpacesStatisticsGoToTheServerAndTheStatisticsFile) {
  snprintf(f->options()->ctl.dsDir, sizeof f->options()->ctl.dsDir, "%s",
           f->dir().path().c_str());
  ASSERT_EQ(statsGlobalInit(), 0);  // as start-up makes it
  const uint32_t fsID = f->addFileSpace(root);
  struct Case {
    bool entire;
    uint32_t keptMaxPath;
  };
  // Each case's request: the walk saw 5 directories and a longest path of
  // 120 characters.
  const Case kCases[] = {{true, 500}, {false, 100}, {false, 500}};
  for (const Case& c : kCases) {
    auto* st = new fsStatsObject(root.c_str(), fsID);
    st->maxPath = c.keptMaxPath;
    st->curMaxPath = 120;
    st->curLocalFiles = c.entire ? 37 : 99;  // counted only for the whole file space
    st->curLocalDirs = 5;
    backupSpec spec = baInitDefaultSpec(fmNewFileSpec(root.c_str(), "", "/*"), BACKTYPE_INCREMENTAL);
    spec.fileSpec->fsID = fsID;
    spec.isEntireFilespace = c.entire ? 1 : 0;
    spec.fsStats = st;
    backupPrivObject_t bo{};
    bo.sess = f->session();
    EXPECT_EQ(DumpFSStats(&bo, &spec), 0);
    fsStatsObject reread(root.c_str(), fsID);
    EXPECT_EQ(reread.LoadStatsFromIniFile(), 0) << reread.statsFileName;
    EXPECT_EQ(reread.maxPath, c.entire || c.keptMaxPath < 120 ? 120u : c.keptMaxPath);
    EXPECT_EQ(reread.totalLocalFiles, 37u);
    delete st;
    fmDeleteFileSpec(spec.fileSpec);
  }
  // One longest path for the complete incremental and one for the longer
  // path of the second request; one object count, of the first.
  EXPECT_EQ(fsUpdates(), (std::vector<std::string>{"maxpath 120", "count 42", "maxpath 120"}));
  statsGlobalDestroy();
}

// A server that grants the event log (capability bit 6) and asks for the
// summary messages in its event vector; the client has its catalogue, as a
// front end loads it at start-up.
class BackupEventsE2eTest : public BackupE2eTest {
 protected:
  std::string profile() const override {
    return "funcmap " + testsupport::funcMapHex({6}) + "\nevents 14951-14972\n";
  }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    BackupE2eTest::SetUp();
  }
  void TearDown() override {
    BackupE2eTest::TearDown();
    logtest::stopMessages();
  }
  // The fixture's session asks the server a question after the run: the
  // answer comes once the server has taken every verb sent before it.
  void settle() {
    corrSTable_t* t = new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0,
                                     nullptr, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ctGetTable(f->session(), t), 0);
    delete_CorrSTable(t);
  }
};

// The incremental's summary reaches the server line by line in the order the
// console shows it, each with its figure; an archive names its count with
// its own label.
TEST_F(BackupEventsE2eTest, TheSummaryLinesReachTheServerAsEvents) {
  const RunResult r = incremental();
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  settle();
  std::vector<EngineFixture::ServerEvent> ev = summaryEvents(*f);
  EXPECT_EQ(numbersOf(ev), (std::vector<unsigned>{14952, 14954, 14958, 14960, 14957, 14970, 14959,
                                                  14965, 14961, 14963, 14966, 14967, 14968, 14969,
                                                  14964}));
  const std::string objects =
      std::to_string(testsupport::sampleTreeEntries().size() + 1 + dirsAbove(root));
  EXPECT_EQ(figureOf(ev, 14952), objects);
  EXPECT_EQ(figureOf(ev, 14954), objects);
  EXPECT_EQ(figureOf(ev, 14959), "0");

  const size_t before = f->serverEvents().size();
  std::string description = "one file";
  const RunResult a = run(root + "/small", BACKTYPE_ARCHIVE,
                          [&](backupSpec& bs) { bs.description = description.data(); });
  ASSERT_EQ(a.rc, 0) << f->serverLog();
  settle();
  ev = summaryEvents(*f, before);
  const std::vector<unsigned> nums = numbersOf(ev);
  ASSERT_GE(nums.size(), 2u);
  EXPECT_EQ(nums[1], 14953u);
  EXPECT_EQ(std::count(nums.begin(), nums.end(), 14954u), 0);
  // The file and the directories above it, none of them archived before.
  EXPECT_EQ(figureOf(ev, 14953), std::to_string(1 + dirsAbove(root) + 1));
}

// Without the event log granted the summary stays local.
TEST_F(BackupE2eTest, NoSummaryEventsWithoutTheEventLog) {
  ASSERT_EQ(incremental().rc, 0) << f->serverLog();
  EXPECT_TRUE(summaryEvents(*f).empty());
}

// ---- Access rules ----

// The checks of access rules against what an incremental and an archive
// stored: a backup rule on the tree (by pattern, by directory alone, by one
// file) finds its versions, one on names never stored finds none; an archive
// rule finds archive copies only. The queries ask for every object type.
TEST_F(BackupE2eTest, AccessRulesFindTheStoredObjectsTheyName) {
  ASSERT_EQ(incremental().rc, 0) << f->serverLog();
  // The operand's file space is found in the table through the hooks the
  // process start-up installs.
  ctInstallFsTableHooks();
  corrSTable_t* table = new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0,
                                       nullptr, 0);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ctGetTable(f->session(), table), 0);
  struct Case {
    char rule;
    std::string pattern;
    int want;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      fileSpec_t* fs = nullptr;
      EXPECT_EQ(buValidateAccess(f->session(), c.rule, &fs, table, c.pattern.c_str()), c.want)
          << c.pattern << " rule " << int{c.rule};
      if (fs != nullptr) fmDeleteFileSpec(fs);
    }
  };
  check({
      {BA_RULE_BACKUP, root + "/*", BA_ACCESS_VALID},
      {BA_RULE_BACKUP, root + "/sub/", BA_ACCESS_VALID},
      {BA_RULE_BACKUP, root + "/sub/deeper/large", BA_ACCESS_VALID},
      {BA_RULE_BACKUP, root + "/never*", BA_ACCESS_NO_MATCH},
      {BA_RULE_ARCHIVE, root + "/*", BA_ACCESS_NO_MATCH},
  });
  std::string description = "for the rule";
  ASSERT_EQ(run(root + "/small", BACKTYPE_ARCHIVE,
                [&](backupSpec& bs) { bs.description = description.data(); })
                .rc,
            0);
  check({
      {BA_RULE_ARCHIVE, root + "/small", BA_ACCESS_VALID},
      {BA_RULE_ARCHIVE, root + "/sub/medium", BA_ACCESS_NO_MATCH},
  });
  delete_CorrSTable(table);
  dsSetFsTableHooks(nullptr);
  psSetServerFSTableHooks(nullptr);
}

// ---- What the server saw ----

// One verb of the server's transcript: "CONN in|out CODE LEN: HEX".
struct TranscriptVerb {
  bool in = false;
  unsigned code = 0;
  std::string bytes;
};

std::vector<TranscriptVerb> parseTranscript(const std::string& text) {
  std::vector<TranscriptVerb> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    unsigned conn = 0, code = 0, len = 0;
    char dir[4] = {};
    int used = 0;
    if (sscanf(line.c_str(), "%u %3s %x %u: %n", &conn, dir, &code, &len, &used) < 4) continue;
    TranscriptVerb v;
    v.in = strcmp(dir, "in") == 0;
    v.code = code;
    for (size_t i = static_cast<size_t>(used); i + 1 < line.size(); i += 2)
      v.bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    out.push_back(std::move(v));
  }
  return out;
}

size_t dataVerbs(const std::vector<TranscriptVerb>& verbs) {
  size_t n = 0;
  for (const TranscriptVerb& v : verbs) n += v.in && v.code == VB_Data;
  return n;
}

class BackupE2eTranscriptTest : public BackupE2eTest {
 protected:
  // The verbs the server received during one incremental. A file-space
  // query on the fixture's session after the run is answered only once the
  // server has taken (and transcribed) every verb sent before it on that
  // session; the run's consumer sessions ended with their commits answered.
  std::vector<TranscriptVerb> runAndTranscribe(RunResult* r) {
    const size_t before = settledTranscript().size();
    *r = incremental();
    const std::string all = settledTranscript();
    return parseTranscript(all.substr(before));
  }
  std::string settledTranscript() {
    corrSTable_t* t = new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0,
                                     nullptr, 0);
    if (t != nullptr) {
      EXPECT_EQ(t->ctGetTable(f->session(), t), 0);
      delete_CorrSTable(t);
    }
    std::string text = testsupport::readFile(f->dir().file("transcript"));
    return text.substr(0, text.rfind('\n') + 1);
  }
};

// The special objects of a tree: a FIFO (its attributes only; reading it
// would wait for a writer), a sparse file (stored byte for byte, holes as
// zeros) and a file with an extended ACL (skipped where the temporary file
// system refuses ACLs). Each is stored once; a second run sends no data.
TEST_F(BackupE2eTranscriptTest, FifoSparseAndAclObjectsGoOnceAndNotAgain) {
  const std::string fifo = root + "/fifo", sparse = root + "/sparse", acl = root + "/acl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string tail = "end of a sparse file";
  constexpr off_t kHole = 1 << 20;
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), kHole), static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  f->dir().write("tree/acl", "guarded");
  acl_t a = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  ASSERT_NE(a, nullptr);
  const bool aclSet = acl_set_file(acl.c_str(), ACL_TYPE_ACCESS, a) == 0;
  acl_free(a);

  RunResult r;
  std::vector<TranscriptVerb> verbs = runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_GT(dataVerbs(verbs), 0u);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(r.completed, testsupport::sampleTreeEntries().size() + 4 + dirsAbove(root));
  const std::map<std::string, StoredObject> m = activeByName(*f);
  for (const std::string& name : {fifo, sparse, acl}) EXPECT_EQ(m.count(name), 1u) << name;
  EXPECT_EQ(f->storedObjects().size(), m.size()) << "an object stored twice";
  ASSERT_TRUE(m.count(sparse));
  EXPECT_TRUE(endsWith(m.at(sparse).data, std::string(kHole, '\0') + tail));
  ASSERT_TRUE(m.count(acl));
  EXPECT_NE(m.at(acl).data.find("guarded"), std::string::npos);

  verbs = runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_EQ(dataVerbs(verbs), 0u);
  EXPECT_EQ(r.completed, 0u);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(f->storedObjects().size(), m.size());
  if (!aclSet) GTEST_SKIP() << "no ACLs on " << root << "; the rest passed";
}

// A server with a second management class, and options that take INCLUDE
// statements.
class BackupE2eRebindTest : public BackupE2eTranscriptTest {
 protected:
  std::string profile() const override { return "mgmtclass SECOND\n"; }
  void SetUp() override {
    inclExclInstallHooks();
    BackupE2eTranscriptTest::SetUp();
  }
  // One INCLUDE statement as the system options file gives it.
  int include(const std::string& value) {
    clientOptions* o = f->options();
    std::string k = "INCLUDE", v = value;
    unsigned mode = 0;
    o->optGetValidMode(&mode);
    o->optSetValidMode(OPT_SRC_SYSFILE);
    const int rc = o->optValidateOption(&v[0], &k[0], 1, 1, OPT_FROM_FILE);
    o->optSetValidMode(mode);
    return rc;
  }
};

// After an unchanged run, one file's mode changes, one grows, one is bound to
// the other class and one is removed: the next run sends data for the grown
// file alone and counts one of each.
TEST_F(BackupE2eRebindTest, ModeGrowthRebindingAndRemovalAreCountedOnce) {
  RunResult r;
  runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  std::vector<TranscriptVerb> verbs = runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_EQ(dataVerbs(verbs), 0u);
  EXPECT_EQ(r.completed, 0u);

  ASSERT_EQ(chmod((root + "/small").c_str(), 0600), 0);
  f->dir().write("tree/sub/medium", testsupport::sampleContent("sub/medium", 5000) + "more");
  ASSERT_EQ(include(root + "/sub/deeper/large SECOND"), 0);
  ASSERT_EQ(unlink((root + "/empty").c_str()), 0);
  const size_t before = f->storedObjects().size();
  verbs = runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_GT(dataVerbs(verbs), 0u);
  EXPECT_EQ(r.completed, 1u);
  EXPECT_EQ(r.updated, 1u);
  EXPECT_EQ(r.rebound, 1u);
  EXPECT_EQ(r.expired, 1u);
  EXPECT_EQ(r.failed, 0u);
  const std::vector<StoredObject> all = f->storedObjects();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.back().hl + all.back().ll, root + "/sub/medium");
}

// What the server receives shows what each run did: the first run sends data,
// a second run of the unchanged tree sends none (nor does a mode change
// alone), and after one file grows the next run sends data again.
TEST_F(BackupE2eTranscriptTest, UnchangedRunSendsNoData) {
  RunResult r;
  std::vector<TranscriptVerb> verbs = runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_GT(dataVerbs(verbs), 0u);

  verbs = runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_EQ(dataVerbs(verbs), 0u);
  EXPECT_EQ(r.completed, 0u);

  ASSERT_EQ(chmod((root + "/small").c_str(), 0600), 0);
  verbs = runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_EQ(dataVerbs(verbs), 0u);
  // What the run did and said, should the update ever go uncounted.
  std::string codes;
  for (const TranscriptVerb& v : verbs) codes += (v.in ? " <" : " >") + std::to_string(v.code);
  EXPECT_EQ(r.updated, 1u) << "examined " << r.examined << ", completed " << r.completed
                           << ", failed " << r.failed << "; verbs" << codes << "\n"
                           << f->serverLog();

  f->dir().write("tree/sub/medium", testsupport::sampleContent("sub/medium", 5000) + "more");
  verbs = runAndTranscribe(&r);
  ASSERT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_GT(dataVerbs(verbs), 0u);
  EXPECT_EQ(r.completed, 1u);
}

}  // namespace
