#include "common/ba/walk/invload.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bacache.h"
#include "common/ba/walk/dirtree.h"
#include "common/cu/cuverb.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/fio/fiodir.h"
#include "common/fio/netattrib.h"
#include "common/mem/mempool.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

// One active backup-query answer of an ordinary file or directory, named as
// the client reads it back (path /home, name /notes.txt); the server's form
// ends the path with the delimiter and starts the name without it.
Bytes backQryResp(const std::string& path, const std::string& name, unsigned objType,
                  unsigned id) {
  const std::string hl = path + "/", ll = name.substr(1);
  const unsigned code = VB_BackQryResp;
  Bytes v(cuVarOff(code));
  auto u32 = [&](const char* f, unsigned x) { SetFour(v.data() + cuFieldOff(code, f), x); };
  auto bytes = [&](const char* f, const Bytes& content) {
    const unsigned d = cuFieldOff(code, f);
    SetTwo(v.data() + d, static_cast<unsigned short>(v.size() - cuVarOff(code)));
    SetTwo(v.data() + d + 2, static_cast<unsigned short>(content.size()));
    v.insert(v.end(), content.begin(), content.end());
  };
  Bytes attr(NAH_LEN);
  attr[NAH_OFF_MAJOR] = 7;
  attr[NAH_OFF_HDRLEN] = NAH_LEN;
  attr[NAH_OFF_PLATFORM] = ATTRIB_OS_UNIX;
  attr[NAH_OFF_CLIENT] = 1;
  SetFour(attr.data() + NAH_OFF_SIZE + 4, id);
  SetTwo(attr.data() + NAH_OFF_OBJTYPE,
         (objType == 2 ? ATTRIB_KIND_DIR : ATTRIB_KIND_FILE) | ATTRIB_SUB_ORDINARY);
  u32("fsID", 7);
  v[cuFieldOff(code, "objType")] = static_cast<unsigned char>(objType);
  bytes("hl", Bytes(hl.begin(), hl.end()));
  bytes("ll", Bytes(ll.begin(), ll.end()));
  u32("versIdLo", id);
  v[cuFieldOff(code, "objState")] = 1;
  bytes("objInfo", attr);
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  v[2] = static_cast<unsigned char>(code);
  v[3] = 0xA5;
  return v;
}

Bytes endOfQuery() { return cutest::shortVerb(VB_EndTxn, {1, 0}); }
Bytes pingAnswer() { return cutest::shortVerb(VB_Ping); }

// What the status callback was told.
struct Seen {
  int heartbeats = 0;  // code 67 with a progress timer
  std::vector<int> failed;  // code 66: the item's return code
  int cacheAdded = 0;
  int cacheDone = 0;
  int answer = RC_CONTINUE;
};

int record(int code, TxnBlock* item, void* data) {
  auto* s = static_cast<Seen*>(data);
  if (code == 67 && reinterpret_cast<TxnTimerRec*>(item)->timerKind == TXN_TIMER_PROGRESS)
    ++s->heartbeats;
  if (code == 66) s->failed.push_back(item->itemRc);
  if (code == 97) ++s->cacheAdded;
  if (code == 99) ++s->cacheDone;
  return s->answer;
}

class InvLoadTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    if (HasFatalFailure()) return;
    setFuncMap({});
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("NODE"));
    spec = fmNewFileSpec("/home", "/home/user", "/*");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
    spec->bIsFSCaseSensitive = 1;
    bo = baNewBackupObj(sess, record, &seen, nullptr, nullptr);
    ASSERT_NE(bo, nullptr);
    bo->dirTree = dtCreate(1, nullptr);
    ASSERT_NE(bo->dirTree, nullptr);
    bs = baInitDefaultSpec(spec, BACKTYPE_INCREMENTAL);
    bs.isWildcarded = 1;
  }
  void TearDown() override {
    if (bs.diskCache != nullptr) {
      bs.diskCache->baCacheClose(1);
      delete bs.diskCache;
    }
    if (bo != nullptr) {
      baDeleteDirTree(bo);
      baDeleteBackupObj(bo);
    }
    if (spec != nullptr) fmDeleteFileSpec(spec);
    CuSessionTest::TearDown();
  }
  void serverSendsFiles(const std::string& hl, unsigned n, unsigned firstId = 1) {
    for (unsigned i = 0; i < n; ++i)
      serverSends(backQryResp(hl, "/f" + std::to_string(i), 1, firstId + i));
  }
  // The files the tree holds for path; -1 when it does not know the path.
  int filesInTree(const char* path) {
    if (dtStrtExam(bo->dirTree, path, 1) != 1) return -1;
    int n = 0;
    Attrib a{};
    uint64_t id = 0;
    while (dtGetNext(bo->dirTree, DT_NEXT_FILE, &a, &id) != nullptr) ++n;
    return n;
  }
  // The codes of the verbs the client has sent so far.
  std::vector<unsigned> verbsSent() {
    std::vector<unsigned> codes;
    while (!nothingSent()) {
      Bytes v = clientSent();
      if (v.size() < 4) break;
      codes.push_back(v[2]);
    }
    return codes;
  }

  Seen seen;
  fileSpec_t* spec = nullptr;
  backupPrivObject_t* bo = nullptr;
  backupSpec bs{};
  testsupport::TempDir dir;
};

// A heartbeat at every 100th response of the load: 250 give two.
TEST_F(InvLoadTest, HeartbeatEveryHundredResponses) {
  serverSendsFiles("/home/user", 250);
  serverSends(endOfQuery());
  ASSERT_EQ(FillDirTree(bo, INV_LOAD_FILES, &bs), 0);
  EXPECT_EQ(seen.heartbeats, 2);
  ASSERT_EQ(dtStrtExam(bo->dirTree, "/home/user", 1), 1);
  unsigned n = 0;
  Attrib a{};
  uint64_t id = 0;
  while (dtGetNext(bo->dirTree, DT_NEXT_FILE, &a, &id) != nullptr) ++n;
  EXPECT_EQ(n, 250u);
}

// The user's abort reaches the load at the next heartbeat; the rest of the
// stream is read so the session stays usable.
TEST_F(InvLoadTest, AbortAtHeartbeatEndsTheLoad) {
  seen.answer = RC_ABORT;
  serverSendsFiles("/home/user", 150);
  serverSends(endOfQuery());
  EXPECT_EQ(FillDirTree(bo, INV_LOAD_FILES, &bs), RC_ABORT);
  EXPECT_EQ(seen.heartbeats, 1);
  (void)clientSent();  // BeginTxn
  (void)clientSent();  // BackQry
  EXPECT_TRUE(nothingSent());
  // Nothing of the stream is left for the next verb.
  serverSends(endOfQuery());
  unsigned char* verb = nullptr;
  unsigned code = 0;
  ASSERT_EQ(cuRecvVerb(sess, &verb, &code), 0);
  EXPECT_EQ(code, static_cast<unsigned>(VB_EndTxn));
}

// The directory list beats at the first response and every 100th after:
// 250 give three. Only entries of exactly the directory are listed, last
// response first.
TEST_F(InvLoadTest, ServerDirListHeartbeatsAndExactPath) {
  serverSendsFiles("/home/user", 250);
  serverSends(backQryResp("/home/user/sub", "/other", 1, 999));
  serverSends(endOfQuery());
  int pool = rvqpCreate(0, __FILE__, __LINE__);
  ASSERT_GE(pool, 0);
  S_DirEntNode* list = nullptr;
  ASSERT_EQ(GetServerDirList(bo, pool, spec, &list), 0);
  EXPECT_EQ(seen.heartbeats, 3);
  unsigned n = 0;
  for (S_DirEntNode* e = list; e != nullptr; e = e->next) ++n;
  EXPECT_EQ(n, 250u);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "/f249");
  rvqpDestroy(pool, __FILE__, __LINE__);
}

// A key too long for the cache's key size: the failure is reported, the
// cache rebuilt once with the largest key size, the directories and then the
// files loaded again.
TEST_F(InvLoadTest, KeyTooLongRebuildsTheCacheOnceAndReloads) {
  bs.diskCacheMethod = 1;
  // An owner name: every load is a backup query, whose answers we script.
  sess->sessSetString(sess, SESS_OWNER, const_cast<char*>("joe"));
  snprintf(bs.diskCacheLocation, sizeof bs.diskCacheLocation, "%s", dir.path().c_str());
  bs.diskCache = new baCache(128, BACACHE_DATA_SIZE);
  ASSERT_EQ(bs.diskCache->baCacheInit("/home", bs.diskCacheLocation, 0), 0);
  const std::string longDir = "/home/" + std::string(200, 'd');
  // First load: the long key fails; the rest of the stream is flushed.
  serverSends(backQryResp(longDir, "/big", 1, 1));
  serverSendsFiles("/home/user", 3, 10);
  serverSends(endOfQuery());
  serverSends(pingAnswer());  // the session check before the reload
  // Reload: directories, then files.
  serverSends(backQryResp("/home", "/user", 2, 20));
  serverSends(endOfQuery());
  serverSends(backQryResp(longDir, "/big", 1, 1));
  serverSendsFiles("/home/user", 3, 10);
  serverSends(endOfQuery());
  ASSERT_EQ(FillDirTree(bo, INV_LOAD_FILES, &bs), 0);
  EXPECT_EQ(seen.failed, std::vector<int>{RC_DISKCACHE_KEY_LONG});
  baCacheRecord rec{};
  ASSERT_EQ(bs.diskCache->baCacheQueryEntry((longDir + "/big").c_str(), &rec), 0);
  EXPECT_EQ(rec.objId, 1u);
  EXPECT_EQ(bs.diskCache->baCacheQueryEntry("/home/user", &rec), 0);
  EXPECT_EQ(bs.diskCache->baCacheQueryEntry("/home/user/f2", &rec), 0);
  // The new cache takes keys up to 1279 bytes.
  const std::string k1279(1279, 'k'), k1280(1280, 'k');
  Attrib a{};
  EXPECT_EQ(bs.diskCache->baCacheAddEntry(k1279.c_str(), &a, 5, 0), 0);
  EXPECT_EQ(bs.diskCache->baCacheAddEntry(k1280.c_str(), &a, 5, 0), RC_DISKCACHE_KEY_LONG);
}

// A key too long even for the rebuilt cache: no second rebuild; the file
// space is reported failed and abandoned.
TEST_F(InvLoadTest, KeyTooLongAfterTheRebuildAbandonsTheFileSpace) {
  bs.diskCacheMethod = 1;
  // An owner name: every load is a backup query, whose answers we script.
  sess->sessSetString(sess, SESS_OWNER, const_cast<char*>("joe"));
  snprintf(bs.diskCacheLocation, sizeof bs.diskCacheLocation, "%s", dir.path().c_str());
  bs.diskCache = new baCache(128, BACACHE_DATA_SIZE);
  ASSERT_EQ(bs.diskCache->baCacheInit("/home", bs.diskCacheLocation, 0), 0);
  const std::string hugeDir = "/home/" + std::string(1400, 'd');
  serverSends(backQryResp(hugeDir, "/big", 1, 1));
  serverSends(endOfQuery());
  serverSends(pingAnswer());
  serverSends(backQryResp("/home", "/user", 2, 20));
  serverSends(endOfQuery());
  serverSends(backQryResp(hugeDir, "/big", 1, 1));
  serverSends(endOfQuery());
  // What a second rebuild would read: its session check and its reload.
  serverSends(pingAnswer());
  serverSends(backQryResp("/home", "/user", 2, 20));
  serverSends(endOfQuery());
  EXPECT_EQ(FillDirTree(bo, INV_LOAD_FILES, &bs), RC_CONTINUE);
  EXPECT_EQ(seen.failed, (std::vector<int>{RC_DISKCACHE_KEY_LONG, RC_DISKCACHE_KEY_LONG}));
  // Exactly three queries went out: the load, the directories, the files.
  int queries = 0;
  for (Bytes v = clientSent(); !v.empty() && queries < 10; v = clientSent()) {
    if (v[2] == VB_BackActiveQry || v[2] == VB_BackQry) ++queries;
    if (nothingSent()) break;
  }
  EXPECT_EQ(queries, 3);
}

// A client with an owner name never asks for the active versions, and the
// load falls back to per-directory mode.
TEST_F(InvLoadTest, OwnerNameUsesTheBackupQuery) {
  struct Case {
    const char* owner;
    unsigned wantVerb;
    uint8_t wantMode;
  };
  for (const Case& c : {Case{"", VB_BackActiveQry, 1}, Case{"joe", VB_BackQry, 2}}) {
    sess->sessSetString(sess, SESS_OWNER, const_cast<char*>(c.owner));
    bs.isEntireFilespace = 1;
    bs.inventoryMode = 1;
    serverSends(endOfQuery());
    ASSERT_EQ(FillDirTree(bo, INV_LOAD_FILES, &bs), 0) << c.owner;
    EXPECT_EQ(bs.inventoryMode, c.wantMode) << c.owner;
    Bytes begin = clientSent(), query = clientSent();
    ASSERT_GE(query.size(), 4u);
    EXPECT_EQ(query[2], c.wantVerb) << c.owner;
  }
}

// Asked ahead: send puts the query out before anything is read, take reads
// the answers, and they reach the tree only at the load (after the walk's
// pass over the subdirectories), which asks nothing more.
TEST_F(InvLoadTest, FilesAskedAheadGoOutAtOnceAndReachTheTreeAtTheLoad) {
  InvFilesAhead ahead;
  ASSERT_EQ(ahead.send(bo, &bs), 0);
  EXPECT_EQ(verbsSent(), (std::vector<unsigned>{VB_BeginTxn, VB_BackQry}));
  serverSendsFiles("/home/user", 3);
  serverSends(backQryResp("/home/user/sub", "/other", 1, 99));  // not this directory's
  serverSends(endOfQuery());
  ahead.take(bo);
  EXPECT_EQ(filesInTree("/home/user"), -1);
  ASSERT_EQ(ahead.load(bo, &bs), 0);
  EXPECT_EQ(filesInTree("/home/user"), 3);
  EXPECT_TRUE(nothingSent());
}

// What the load gives when the answers did not simply arrive: the user's
// abort at a heartbeat while they were taken (the rest of the stream is
// read, so the session stays usable), and a load the walk may not ask
// ahead (the active-versions query), which goes out at the load itself.
TEST_F(InvLoadTest, FilesAskedAheadAbortedOrNotAskable) {
  {
    seen.answer = RC_ABORT;
    InvFilesAhead ahead;
    ASSERT_EQ(ahead.send(bo, &bs), 0);
    serverSendsFiles("/home/user", 150);
    serverSends(endOfQuery());
    ahead.take(bo);
    EXPECT_EQ(seen.heartbeats, 1);
    EXPECT_EQ(ahead.load(bo, &bs), RC_ABORT);
    EXPECT_EQ(filesInTree("/home/user"), -1);
    EXPECT_EQ(verbsSent(), (std::vector<unsigned>{VB_BeginTxn, VB_BackQry}));
    serverSends(endOfQuery());
    unsigned char* verb = nullptr;
    unsigned code = 0;
    ASSERT_EQ(cuRecvVerb(sess, &verb, &code), 0);
    EXPECT_EQ(code, static_cast<unsigned>(VB_EndTxn));
  }
  {
    seen.answer = RC_CONTINUE;
    bs.isEntireFilespace = 1;
    bs.inventoryMode = 1;
    InvFilesAhead ahead;
    ASSERT_EQ(ahead.send(bo, &bs), 0);
    EXPECT_TRUE(nothingSent());
    ahead.take(bo);
    serverSends(endOfQuery());
    ASSERT_EQ(ahead.load(bo, &bs), 0);
    EXPECT_EQ(verbsSent(), (std::vector<unsigned>{VB_BeginTxn, VB_BackActiveQry}));
  }
}

// A directory with more answers than are kept: they are read to the end and
// dropped, and the load asks again and puts every one into the tree.
TEST_F(InvLoadTest, FilesAskedAheadBeyondTheKeptNumberAreAskedAgain) {
  const unsigned n = INV_AHEAD_MAX_ENTRIES + 1;
  // Both answers are more than a socket holds: the server writes as the
  // client reads.
  std::thread server([&] {
    for (int round = 0; round < 2; ++round) {
      serverSendsFiles("/home/user", n);
      serverSends(endOfQuery());
    }
  });
  InvFilesAhead ahead;
  int sent = ahead.send(bo, &bs);
  if (sent == 0) ahead.take(bo);
  const int loaded = sent == 0 ? ahead.load(bo, &bs) : sent;
  server.join();
  ASSERT_EQ(sent, 0);
  ASSERT_EQ(loaded, 0);
  EXPECT_EQ(filesInTree("/home/user"), static_cast<int>(n));
  EXPECT_EQ(verbsSent(),
            (std::vector<unsigned>{VB_BeginTxn, VB_BackQry, VB_BeginTxn, VB_BackQry}));
}

}  // namespace
