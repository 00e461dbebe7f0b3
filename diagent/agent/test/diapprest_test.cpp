// The application kinds of a browser restore against the stand-in server:
// mail-server databases collected on one object and handed to the plug-in's
// receive, the application-server group and file restores through the
// plug-in's prepare, end and close, and a shadow-copy list queued on its
// finished request. The plug-ins are in-process tables that record what
// they are asked; the browser is a stand-in session.
#include "diagent/agent/diapprest.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/mvxobj.h"
#include "common/ba/objects/piobjects.h"
#include "common/ba/objects/zelobj.h"
#include "common/ba/restore/restlist.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvsession.h"
#include "common/thrd/pktsd.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/picommon.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/direstore.h"
#include "diagent/agent/distate.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

constexpr unsigned kRestoreFixed = 296 - 12;
constexpr unsigned kEndTxn = 0x10c00;
constexpr int kNoPlugin = 4004;

unsigned off(const char* field) { return cuFieldOff(VB_diRestore, field); }

// What the in-process plug-ins were asked.
struct Recv {
  int mode, activate, applyLogs, replace, last;
  std::string db, second;
};
struct Calls {
  int mvxOpens = 0;
  std::vector<Recv> recvs;
  int16_t installed[3] = {6, 1, 0};  // the application server's version, release, level
  int zelPrepares = 0, zelEnds = 0, zelCloses = 0;
  std::vector<std::string> zelInstances;
};
Calls gCalls;

int16_t fOk(void*, void*) { return 0; }
int16_t mvxInit(void*, void* out) {
  static_cast<piMvxInitOut_t*>(out)->context = 7;
  return 0;
}
int16_t mvxOpenEntry(void*, void*) {
  ++gCalls.mvxOpens;
  return 0;
}
int16_t mvxRecvEntry(void* in, void*, void*) {
  auto* b = static_cast<piMvxRecvIn_t*>(in);
  gCalls.recvs.push_back({b->mode, b->sel1, b->sel2, b->sel3, b->last,
                          b->dbName != nullptr ? b->dbName : "",
                          b->name2 != nullptr ? b->name2 : ""});
  return 0;
}
int16_t zelPrep(void* in, void* out) {
  ++gCalls.zelPrepares;
  gCalls.zelInstances.push_back(static_cast<char*>(in) + ZEL_OFF_PREP_NODE);
  memcpy(static_cast<char*>(out) + ZEL_OFF_PRO_VERSION, gCalls.installed, sizeof gCalls.installed);
  return 0;
}
int16_t zelEnd(void*, void*) {
  ++gCalls.zelEnds;
  return 0;
}
int16_t zelCloseEntry(void*, void*) {
  ++gCalls.zelCloses;
  return 0;
}

// One request of a list; more adds the kind's own fields.
struct Request {
  unsigned kind = 1, finished = 0, fsID = 0, preserve = RL_PRESERVE_COMPLETE, subDirs = 1;
  std::string fs = "/", hl, ll = "/*", dest;
  std::function<void(Verb&)> more;
};

Verb verbOf(const Request& r) {
  Verb v(VB_diRestore, kRestoreFixed);
  v.u16(off("verbVersion"), 1)
      .ucs(off("node"), EngineFixture::kNode)
      .ucs(off("fsName"), r.fs)
      .ucs(off("hl"), r.hl)
      .ucs(off("ll"), r.ll)
      .ucs(off("destination"), r.dest)
      .u8(off("restoreType"), r.kind)
      .u8(off("finished"), r.finished)
      .u32(off("fsID"), r.fsID)
      .u8(off("objState"), 1)
      .u8(off("wildcarded"), 1)
      .u8(off("procSubDirs"), r.subDirs)
      .u8(off("replaceFile"), 2)
      .u8(off("preservePath"), r.preserve);
  if (r.more) r.more(v);
  return v;
}

// The attributes of a group leader carrying the application words.
std::string leaderInfo(uint32_t pluginWord, uint32_t appWord) {
  Attrib attr{};
  attr.type = 2;
  attr.client = 1;
  attr.os = ATTRIB_OS_UNIX;
  zelSetAppWords(&attr, pluginWord, appWord);
  unsigned char out[NAH_MAX_OBJINFO];
  NetAttribHdr hdr;
  AttribToNet(&hdr, &attr);
  memcpy(out, &hdr, NAH_LEN);
  const int dep = AttribDepToNetDep(out + NAH_LEN, &attr.dep);
  return std::string(reinterpret_cast<char*>(out), NAH_LEN + (dep > 0 ? dep : 0));
}

size_t entriesBelow(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
  }
  return n;
}

class AppRestore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    gCalls = Calls{};
    fx = std::make_unique<EngineFixture>(
        RVQSERVER_PATH, "funcmap " + testsupport::funcMapHex({ZEL_SERVER_FUNC_BIT}) + "\n", false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    tree = fx->makeTree("tree");
    ASSERT_FALSE(tree.empty());
    ASSERT_EQ(fx->storeTree(tree, "/"), 0) << fx->serverLog();
    fsID = fx->addFileSpace("/");
    ASSERT_NE(fsID, 0u);
    saved = optionsP;
    optionsP = fx->options();
    fake.options = fx->options();
    ASSERT_EQ(pkTSDinit(), 0);
    ctInstallFsTableHooks();
    piInstallRestoreCalls();
    if (GAnchorP == nullptr) GAnchorP = new DccAnchor;
    GAnchorP->store(ANCHOR_THREAD_MGR, testsupport::engineThreadManager());
    dest = fx->dir().file("restored");
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    table.magic = PI_TABLE_MAGIC;
    table.state = 1;
    entry.handle = PI_FIRST_HANDLE;
    entry.info = &info;
    entry.funcs = &funcs;
  }
  void TearDown() override {
    if (replaced) piReplaceGlobalTable(saved_table);
    optionsP = saved;
    fx.reset();
  }
  void install(uint8_t type) {
    info.type = type;
    if (type == PI_TYPE_MORVEX) {
      funcs.slot[MVX_SLOT_INIT] = reinterpret_cast<void*>(mvxInit);
      for (unsigned s : {MVX_SLOT_TERMINATE, MVX_SLOT_CLOSE, MVX_SLOT_TERM})
        funcs.slot[s] = reinterpret_cast<void*>(fOk);
      funcs.slot[MVX_SLOT_OPEN] = reinterpret_cast<void*>(mvxOpenEntry);
      funcs.slot[MVX_SLOT_RECV] = reinterpret_cast<void*>(mvxRecvEntry);
    } else {
      info.version = 6;
      info.release = 1;
      for (unsigned s : {ZEL_SLOT_INIT, ZEL_SLOT_TERMINATE, ZEL_SLOT_OPEN})
        funcs.slot[s] = reinterpret_cast<void*>(fOk);
      funcs.slot[ZEL_SLOT_PREP_REST] = reinterpret_cast<void*>(zelPrep);
      funcs.slot[ZEL_SLOT_END_REST] = reinterpret_cast<void*>(zelEnd);
      funcs.slot[ZEL_SLOT_CLOSE] = reinterpret_cast<void*>(zelCloseEntry);
    }
    table.first = &entry;
    saved_table = piReplaceGlobalTable(&table);
    replaced = true;
  }
  Request request(unsigned kind, const std::string& below, unsigned finished) {
    Request r;
    r.kind = kind;
    r.fsID = fsID;
    r.hl = tree + below;
    r.dest = dest + "/";
    r.finished = finished;
    return r;
  }
  int send(const Request& r, const std::vector<Request>& queued = {}) {
    fake.place(verbOf(r));
    for (const Request& q : queued) fake.toRecv.push_back(verbOf(q).bytes());
    return diRestore(fx->session(), &fake.sess, &word);
  }
  void expectOneEnd(unsigned vote, unsigned reason) {
    std::vector<Received> ends;
    for (size_t i = 0; i < fake.sent.size(); ++i)
      if (fake.at(i).code == kEndTxn) ends.push_back(fake.at(i));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].u8(14), vote);
    EXPECT_EQ(ends[0].u16(15), reason);
  }
  // A mail-server database request.
  static Request database(unsigned kind, const std::string& hl, const std::string& ll,
                          const std::string& destination, unsigned action, unsigned finished) {
    Request r;
    r.kind = kind;
    r.fs = "MORVEX";
    r.hl = hl;
    r.ll = ll;
    r.dest = destination;
    r.finished = finished;
    r.more = [action](Verb& v) {
      v.u32(off("actionType"), action).u8(off("bActivatedb"), 1).ucs(off("mvxCfgPath"), "/cfg");
    };
    return r;
  }

  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
  clientOptions* saved = nullptr;
  std::string tree, dest;
  unsigned fsID = 0;
  void* word = nullptr;
  piInfoBlock info{};
  piFunctions_t funcs{};
  piTableEntry entry{};
  piTable table{};
  piTable* saved_table = nullptr;
  bool replaced = false;
};

TEST_F(AppRestore, MailServerRequestsShareOneObjectAndOneRun) {
  install(PI_TYPE_MORVEX);
  // The first destination is the first item's even after the second
  // request brought its own.
  EXPECT_EQ(send(database(26, "/SG1", "db1", "/alt/one", 7, 0)), DI_RC_ALTERNATIVE);
  EXPECT_TRUE(gCalls.recvs.empty()) << "an unfinished mail-server request ran";
  Request second = database(26, "", "db2", "/alt/two", 7, 1);
  second.preserve = RL_PRESERVE_PARTIAL;
  EXPECT_EQ(send(second), 0);
  expectOneEnd(1, 0);
  EXPECT_EQ(gCalls.mvxOpens, 1);
  ASSERT_EQ(gCalls.recvs.size(), 2u);
  struct Want {
    const char* db;
    const char* second;
    int last;
  } const kWant[] = {{"/SG1/db1", "/alt/one/==", 0}, {"db2", "/alt/two/=", 1}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(kWant[i].db);
    const Recv& r = gCalls.recvs[i];
    EXPECT_EQ(r.db, kWant[i].db);
    EXPECT_EQ(r.second, kWant[i].second);
    EXPECT_EQ(r.last, kWant[i].last);
    EXPECT_EQ(r.mode, 7);
    EXPECT_EQ(r.activate, 1);
    EXPECT_EQ(r.applyLogs, 0);
    EXPECT_EQ(r.replace, 1);  // REPLACE yes
  }
  EXPECT_EQ(word, nullptr);
}

TEST_F(AppRestore, MailServerKindsAndRefusals) {
  struct Case {
    const char* what;
    bool plugin;
    Request req;
    unsigned vote, reason;
    int mode;  // of the one receive, -1 for none
  };
  Request full = database(27, "/SG1", "db1", "/alt", 7, 1);
  Request longName = database(26, "/SG1", "db1", "", 1, 1);
  longName.more = [](Verb& v) { v.ucs(off("altQd9DbName"), "NINECHARS"); };
  Request longPath = database(26, "/SG1", "db1", "", 1, 1);
  longPath.more = [](Verb& v) { v.ucs(off("altQd9DbPath"), "/" + std::string(1279, 'p')); };
  // A destination that fits the request but not with its mark.
  Request longDest = database(26, "/SG1", "db1", "/" + std::string(2301, 'd'), 7, 1);
  const Case kCases[] = {
      {"kind 27 receives with action 1", true, full, 1, 0, 1},
      {"an alternate name too long for its item", true, longName, 2, 136, -1},
      {"an alternate path too long for its item", true, longPath, 2, 136, -1},
      {"a destination with no room for its mark", true, longDest, 2, 136, -1},
      {"no plug-in", false, database(26, "/SG1", "db1", "", 1, 1), 2, kNoPlugin, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gCalls = Calls{};
    fake.sent.clear();
    if (c.plugin && !replaced) install(PI_TYPE_MORVEX);
    if (!c.plugin && replaced) {
      piReplaceGlobalTable(saved_table);
      replaced = false;
    }
    EXPECT_EQ(send(c.req), 0);
    expectOneEnd(c.vote, c.reason);
    ASSERT_EQ(gCalls.recvs.size(), c.mode < 0 ? 0u : 1u);
    if (c.mode >= 0) {
      EXPECT_EQ(gCalls.recvs[0].mode, c.mode);
      EXPECT_EQ(gCalls.recvs[0].second, "/alt") << "action 1 takes no destination mark";
    }
  }
}

TEST_F(AppRestore, GroupRestoreComparesTheBackedUpLevel) {
  install(PI_TYPE_ZEL);
  struct Case {
    const char* what;
    int16_t installed[3];
    uint32_t pluginWord, appWord;
    bool refused;
  } const kCases[] = {
      {"another installed level", {6, 1, 1}, 1000, 6105, true},
      {"the same level, offline mark ignored", {6, 1, 0}, 1000, 6105, false},
      {"nothing installed", {0, 0, 0}, 1000, 6105, false},
      {"no version record", {5, 2, 0}, 0, 6105, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gCalls = Calls{};
    memcpy(gCalls.installed, c.installed, sizeof c.installed);
    fake.sent.clear();
    Request r = request(23, "", 1);
    r.dest = "";
    const std::string info = leaderInfo(c.pluginWord, c.appWord);
    r.more = [&info](Verb& v) {
      v.bin(off("objInfo"), info).u32(off("versIdLo"), 99).ucs(off("zelInstanceName"), "inst1");
    };
    EXPECT_EQ(send(r), 0);
    ASSERT_EQ(gCalls.zelPrepares, 1);
    EXPECT_EQ(gCalls.zelInstances[0], "inst1");
    EXPECT_EQ(gCalls.zelCloses, 1) << "the object was not closed";
    if (c.refused) {
      expectOneEnd(2, DI_RC_APP_VERSION_DIFFERS);
      EXPECT_EQ(gCalls.zelEnds, 0);
    } else {
      // Whatever the group query gives, the level check let it run.
      std::vector<Received> ends;
      for (size_t i = 0; i < fake.sent.size(); ++i)
        if (fake.at(i).code == kEndTxn) ends.push_back(fake.at(i));
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_NE(ends[0].u16(15), static_cast<unsigned>(DI_RC_APP_VERSION_DIFFERS));
      EXPECT_EQ(gCalls.zelEnds, ends[0].u8(14) == 1 ? 1 : 0);
    }
    EXPECT_EQ(word, nullptr);
  }
}

TEST_F(AppRestore, ApplicationFileRestoresEndOnlyKindOne) {
  install(PI_TYPE_ZEL);
  struct Case {
    unsigned kind;
    int ends;
  } const kCases[] = {{1, 1}, {2, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    gCalls = Calls{};
    fake.sent.clear();
    Request r = request(c.kind, "", 1);
    r.more = [](Verb& v) { v.u8(off("bIsZelFile"), 1).u32(off("zelType"), 1); };
    EXPECT_EQ(send(r), 0);
    expectOneEnd(1, 0);
    EXPECT_EQ(gCalls.zelPrepares, 1);
    EXPECT_EQ(gCalls.zelEnds, c.ends);
    EXPECT_EQ(gCalls.zelCloses, 1);
  }
  EXPECT_GT(entriesBelow(dest + tree), 0u);

  // An instance name the object cannot hold would name another instance.
  gCalls = Calls{};
  fake.sent.clear();
  Request r = request(1, "", 1);
  r.more = [](Verb& v) {
    v.u8(off("bIsZelFile"), 1).ucs(off("zelInstanceName"), std::string(65, 'i'));
  };
  EXPECT_EQ(send(r), 0);
  expectOneEnd(2, 136);
  EXPECT_EQ(gCalls.zelPrepares, 0);
}

TEST_F(AppRestore, ShadowCopyRequestsRunTogetherOnTheLast) {
  EXPECT_EQ(send(request(32, "/sub", 0)), DI_RC_ALTERNATIVE);
  EXPECT_EQ(send(request(32, "/sub", 0)), DI_RC_ALTERNATIVE);
  EXPECT_EQ(entriesBelow(dest), 0u) << "a shadow-copy request ran before the list was complete";
  EXPECT_TRUE(fake.sent.empty());
  EXPECT_EQ(send(request(32, "", 1)), 0);
  expectOneEnd(1, 0);
  EXPECT_EQ(word, nullptr);
  EXPECT_GT(entriesBelow(dest + tree), 0u);
  EXPECT_GT(entriesBelow(dest + tree + "/sub"), 0u);
}

}  // namespace
