/*
 * Runs BaJournaled against a scripted journal daemon and checks the statuses it reports, the
 * transactions it queues and the return code it records. A test writes the daemon's responses into
 * a socket pair before the run starts, so the run reads a fixed script and no second thread has to
 * play the daemon. The plain function callbacks reach the running test through the fixture's
 * static pointer. SetUp and TearDown install and remove the pipeline, inbound and journal hooks,
 * and runBoth calls them itself to give its second pass fresh sockets and a fresh producer.
 */
#include "common/ba/walk/bajournal.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/txnitemops.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/ba/status/txnblock.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/watchdog.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/pscomm.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"

namespace {

// One callback as the tests compare it. For codes other than 83, kind and value stay 0, so such
// entries differ by code alone.
struct Status {
  int code;
  uint32_t kind;  // code 83 only
  uint32_t value;
  bool operator==(const Status& o) const {
    return code == o.code && kind == o.kind && value == o.value;
  }
};

// Plays the journal daemon over two socketpairs: the run's requests go to
// sessPeer, its responses come from respPeer through the inbound source.
class BaJournaledTest : public ::testing::Test {
 public:
  // Ignores its argument and lends out the fixture's own member, which therefore has to outlive
  // the run.
  static Comm_p* respSource(const char*) { return &current->resp; }
  static int onStatus(int code, TxnBlock* item, void*) {
    Status s{code, 0, 0};
    if (code == BA_CB_SPEC_STATUS) {
      // Only for this code does the item pointer address a TxnStatusRec, so the cast must stay
      // inside this branch.
      auto* rec = reinterpret_cast<TxnStatusRec*>(item);
      s.kind = rec->statusKind;
      s.value = rec->value;
    }
    current->statuses.push_back(s);
    return RC_CONTINUE;
  }
  void SetUp() override {
    psSetThreadMode(1);
    current = this;
    // runBoth calls SetUp again on the same object, so without this the second pass would also see
    // the first one's statuses.
    statuses.clear();
    int s[2], r[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, r), 0);
    sess.methods = testsupport::sockPairEntries();
    sess.sockV4 = s[0];
    sessPeer = s[1];
    resp.methods = testsupport::sockPairEntries();
    // A shutdown ends a read blocked on the socket but keeps the descriptor open, so its number
    // cannot be reused while a reader still holds it.
    resp.methods.abort = [](Comm_p* c) { shutdown(c->sockV4, SHUT_RDWR); };
    resp.sockV4 = r[0];
    respPeer = r[1];
    jnlSetInboundSource(respSource);
    // Starts from the installed table, so that just the one call below differs from the real
    // pipeline.
    txnPipelineCalls_t c = *txnGetPipelineCalls();
    c.tlPostProcessTxnSpec = [](txnConsumerObject_t*, txnSpec_t* t, int, DccBackupController*) {
      tlReleaseTxnSpec(t);
    };
    txnSetPipelineCalls(&c);
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
    // The producer and the backup object get the same callback, so statuses from both land in one
    // list in the order they were made.
    bo.producer = tlNewProducerTxn(nullptr, onStatus, 0, nullptr);
    ASSERT_NE(bo.producer, nullptr);
    // The fixture keeps its own pointer to the queue, which is how drainItems later sees what the
    // run produced.
    tlSetTxnQ(bo.producer, q);
    tlInitialzeEx(bo.producer, 1000, 10, 0);
    bo.callback = onStatus;
    bo.jnlComm = &sess;
    spec.fileSpec = fmNewFileSpec("/", "/data", "/*");
    ASSERT_NE(spec.fileSpec, nullptr);
    spec.isSubdirsIncluded = 1;
    // Registers the request's file spec with the producer. The return code recorded there is what
    // the tests read back with tlGetFuncSpecRC.
    txnFuncSpec_t b;
    tlInitFuncSpecInfo(&b);
    b.producer = bo.producer;
    b.fileSpec = spec.fileSpec;
    ASSERT_EQ(tlCreateFuncSpecInfo(&b), 0);
  }
  void TearDown() override {
    // The order matters: what is still queued is released first, then the producer goes, and the
    // queue it was given goes last.
    tlSetProdFinished(bo.producer, 1);
    drainItems();
    tlDeleteProducerTxn(bo.producer);
    deletefifoObject(q);
    fmDeleteFileSpec(spec.fileSpec);
    txnSetPipelineCalls(nullptr);
    jnlSetInboundSource(nullptr);
    baSetJournalCalls(nullptr);
    if (sess.sockV4 >= 0) close(sess.sockV4);
    if (resp.sockV4 >= 0) close(resp.sockV4);
    close(sessPeer);
    close(respPeer);
    current = nullptr;
  }
  // Builds one query response and writes it to the daemon's end. The name goes last without a
  // terminating zero, its size following from the total length: a name of 7 bytes gives
  // JNL_LEN_QUERY_RESP + 7. A null name adds nothing.
  void respond(uint32_t action, uint32_t entry, const char* name, uint32_t hits = 0) {
    const size_t m = name != nullptr ? strlen(name) : 0;
    const unsigned len = JNL_LEN_QUERY_RESP + static_cast<unsigned>(m);
    std::vector<unsigned char> v(len, 0);
    // The length counts the whole message including these four bytes, in the host's byte order.
    // The fields are copied with memcpy because their offsets need not be aligned.
    memcpy(v.data(), &len, 4);
    v[JNL_OFF_VERB] = JNL_VERB_QUERY_RESP;
    memcpy(&v[JNL_OFF_QRESP_ACTION], &action, 4);
    memcpy(&v[JNL_OFF_QRESP_ENTRY], &entry, 4);
    memcpy(&v[JNL_OFF_QRESP_HITS], &hits, 4);
    if (m != 0) memcpy(&v[JNL_OFF_QRESP_NAME], name, m);
    ASSERT_TRUE(testsupport::writeAll(respPeer, v.data(), v.size()));
  }
  // Item kinds of every queued transaction, in order; frees them.
  std::vector<int> drainItems() {
    std::vector<int> out;
    void* e = nullptr;
    while (q->fifoQFlushing(q, &e) == 0 && e != nullptr) {
      auto* t = static_cast<txnSpec_t*>(e);
      // A transaction without a list adds no kinds but is still released below.
      if (t->txnList != nullptr)
        for (llNode_t* n = t->txnList->llGetNextItem(t->txnList, nullptr); n;
             n = t->txnList->llGetNextItem(t->txnList, n))
          out.push_back(static_cast<int>(static_cast<TxnBlock*>(n->data)->itemKind));
      tlReleaseTxnSpec(t);
      // Cleared so that a call which succeeds without storing an entry ends the loop, instead of
      // releasing the last transaction a second time.
      e = nullptr;
    }
    return out;
  }
  // Runs the journal-based backup once with and once without its reader
  // thread; the daemon's script is written before each run.
  template <typename Script>
  void runBoth(Script script, void (*check)(BaJournaledTest&, int rc)) {
    for (int disabled : {0, 1}) {
      SCOPED_TRACE(disabled ? "loop reads the pipe" : "reader thread");
      if (disabled) {
        // The framework has already run SetUp for the first pass and will run TearDown after the
        // second, so only the change between them is made here.
        TearDown();
        SetUp();
      }
      TestFlag saved = TEST_JNLDISABLEQUERYTHREAD;
      TEST_JNLDISABLEQUERYTHREAD.set = static_cast<unsigned char>(disabled);
      script(*this);
      // If the run hangs, the watchdog shuts the response socket down so that the read ends. The
      // check of finish below then demands that this was not needed.
      testsupport::Watchdog dog(20000, [this] { shutdown(resp.sockV4, SHUT_RDWR); });
      // While entries are handled, the request's file spec points to the entry. It has to be the
      // caller's again afterwards, because TearDown frees whatever the field holds.
      fileSpec_t* const callers = spec.fileSpec;
      const int rc = BaJournaled(&bo, &spec);
      // Put back right after the run and before any check, so a failed expectation cannot leave
      // the flag changed for later tests.
      TEST_JNLDISABLEQUERYTHREAD = saved;
      EXPECT_FALSE(dog.finish());
      EXPECT_EQ(spec.fileSpec, callers);
      EXPECT_EQ(spec.processed, 1);
      check(*this, rc);
    }
  }
  std::vector<Status> statusesOf(int code) const {
    std::vector<Status> out;
    for (const Status& s : statuses)
      if (s.code == code) out.push_back(s);
    return out;
  }

  // Valid from SetUp to TearDown. The static callbacks use it without a null check, so they must
  // not run outside that span.
  static BaJournaledTest* current;
  Comm_p sess{}, resp{};
  int sessPeer = -1, respPeer = -1;
  fifoObject* q = nullptr;
  backupPrivObject_t bo{};
  backupSpec spec{};
  std::vector<Status> statuses;
};
BaJournaledTest* BaJournaledTest::current = nullptr;

// The end response itself carries the count here: with no results response before it, its 42 is
// what gets reported, after the opening query status.
TEST_F(BaJournaledTest, ImmediateEndReportsTheHitCountOnce) {
  runBoth([](BaJournaledTest& t) { t.respond(evNone, 0, nullptr, 42); },
          [](BaJournaledTest& t, int rc) {
            EXPECT_EQ(rc, 0);  // tlEnd's
            EXPECT_EQ(
                t.statusesOf(BA_CB_SPEC_STATUS),
                (std::vector<Status>{{83, BA_JNL_KIND_QUERY, 0}, {83, BA_JNL_KIND_HITS, 42}}));
            EXPECT_EQ(tlGetFuncSpecRC(t.bo.producer), 0);
          });
}

// Two progress and two heartbeat responses give four progress statuses. The count of 7 is reported
// where the results arrive, and the end response repeating it adds nothing.
TEST_F(BaJournaledTest, ProgressAndHeartbeatEachReportAndResultsCountOnce) {
  runBoth(
      [](BaJournaledTest& t) {
        t.respond(evQueryInProgress, 0, nullptr);
        t.respond(evQueryHeartbeat, 0, nullptr);
        t.respond(evQueryInProgress, 0, nullptr);
        t.respond(evQueryResults, 0, nullptr, 7);
        t.respond(evQueryHeartbeat, 0, nullptr);
        t.respond(evNone, 0, nullptr, 7);
      },
      [](BaJournaledTest& t, int rc) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(t.statusesOf(BA_CB_SPEC_STATUS), (std::vector<Status>{
                                                       {83, BA_JNL_KIND_QUERY, 0},
                                                       {83, BA_JNL_KIND_PROGRESS, 0},
                                                       {83, BA_JNL_KIND_PROGRESS, 0},
                                                       {83, BA_JNL_KIND_PROGRESS, 0},
                                                       {83, BA_JNL_KIND_HITS, 7},
                                                       {83, BA_JNL_KIND_PROGRESS, 0},
                                                   }));
      });
}

// BaJournaled returns 0 in each case; the cause shows only in the return code recorded for the
// file spec and in the last status.
TEST_F(BaJournaledTest, StoppedListsRecordTheirCause) {
  struct Case {
    const char* what;
    void (*script)(BaJournaledTest&);
    int recorded;
    uint32_t lastKind;
  };
  const Case cases[] = {
      {"unparsable entry name",
       [](BaJournaledTest& t) {
         // A file name longer than any the parser accepts.
         t.respond(evAdd, 1, ("/data/" + std::string(DSP_NAME_MAX + 8, 'x')).c_str());
         // This count of 1 must not appear as a hits status, since the list has already stopped at
         // the bad name.
         t.respond(evNone, 0, nullptr, 1);
       },
       RC_UNKNOWN_ERROR, BA_JNL_KIND_QUERY},
      {"query failed", [](BaJournaledTest& t) { t.respond(evQueryFailed, 0, nullptr); },
       RC_JNL_QUERY_FAILED, BA_JNL_KIND_FAILED},
      {"daemon gone", [](BaJournaledTest& t) { shutdown(t.respPeer, SHUT_WR); }, RC_JNL_READ_ERROR,
       BA_JNL_KIND_READ_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The check is passed as a plain function pointer, so its lambda cannot capture the case and
    // reads it through this static instead.
    static const Case* cur;
    cur = &c;
    runBoth(c.script, [](BaJournaledTest& t, int rc) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(tlGetFuncSpecRC(t.bo.producer), cur->recorded);
      std::vector<Status> s = t.statusesOf(BA_CB_SPEC_STATUS);
      ASSERT_FALSE(s.empty());
      EXPECT_EQ(s.back().kind, cur->lastKind);
      for (const Status& x : s) EXPECT_NE(x.kind, BA_JNL_KIND_HITS);
    });
    // A case can leave its sockets unusable, as the one that shuts down the daemon's end does, so
    // the next starts on new ones.
    TearDown();
    SetUp();
  }
}

// A temporary tree of two files, f and g, with the request naming it; h is
// journaled but gone before the run reads it.
struct JournalTree {
  // Keeps the caller's file spec aside and puts a parsed one in its place. The destructor frees
  // the parsed one and restores the other before TearDown frees it.
  explicit JournalTree(backupSpec& s) : spec(s), callers(s.fileSpec) {
    dir.write("f", "data");
    dir.write("g", "data");
    // The parser takes a writable buffer, hence a string of its own. The parts list is freed at
    // once, while the file spec lives as long as the tree.
    std::string all = dir.path() + "/*";
    char** parts = nullptr;
    spec.fileSpec = parseFullQName(&all[0], &parts);
    psFreeFSList(parts);
  }
  ~JournalTree() {
    fmDeleteFileSpec(spec.fileSpec);
    spec.fileSpec = callers;
  }
  std::string name(const char* rel) const { return dir.path() + "/" + rel; }
  // The name a recorded item carries: path followed by name.
  std::string itemName(const char* rel) const { return std::string(spec.fileSpec->hl) + "/" + rel; }
  testsupport::TempDir dir;
  backupSpec& spec;
  fileSpec_t* callers;
};

TEST_F(BaJournaledTest, EntriesAreExpiredOrHandedOn) {
  JournalTree tree(spec);
  ASSERT_NE(spec.fileSpec, nullptr);
  // Static so that the captureless calls below can reach it, and cleared because it would survive
  // a repeated run of the test.
  static std::vector<std::string> handed;
  handed.clear();
  const baJournalCalls_t calls = {
      .changedObject =
          [](backupPrivObject_t*, backupSpec* s, fileSpec_t* e, jnlFlag k, unsigned short) {
            // During the call the request names the entry itself, not the tree the caller asked
            // for.
            EXPECT_EQ(s->fileSpec, e);
            EXPECT_EQ(e->isAttribChangeObj, k == attribChange ? 1 : 0);
            handed.push_back(std::string(k == attribChange ? "attr " : "back ") + e->ll);
            return 0;
          },
      .renamedDir =
          [](backupPrivObject_t*, backupSpec*, fileSpec_t* e, jnlFlag k) {
            handed.push_back(std::string(k == renameDirOldName ? "old " : "new ") + e->hl);
            return 0;
          },
  };
  baSetJournalCalls(&calls);
  respond(evAdd, 1, tree.name("f").c_str());
  respond(evAttrib, 1, tree.name("g").c_str());
  respond(evDel, 1, tree.name("x").c_str());
  respond(evAdd, 1, tree.name("h").c_str());  // vanished: expired, not read
  // No d exists on disk either, yet a directory rename is handed on and not expired as h is.
  respond(evRenameDirNew, 2, tree.name("d").c_str());
  respond(evNone, 0, nullptr, 5);
  EXPECT_EQ(BaJournaled(&bo, &spec), 0);
  EXPECT_EQ(handed, (std::vector<std::string>{"back /f", "attr /g", "new " + tree.itemName("d")}));
  EXPECT_EQ(statusesOf(BA_CB_JNL_ENTRY).size(), 5u);
  // The two expirations are x, which was deleted, and h, which was added but is no longer there.
  EXPECT_EQ(drainItems(), (std::vector<int>{TXN_ITEM_EXPIRE, TXN_ITEM_EXPIRE}));
}

// Through the built-in per-entry work: each entry is read by its own name and
// compared without a server entry; an attribute-only change goes as an
// attribute update, never as data.
TEST_F(BaJournaledTest, ChangedEntriesAreReadAndCompared) {
  testsupport::FakeWalk w;
  JournalTree tree(spec);
  ASSERT_NE(spec.fileSpec, nullptr);
  spec.journaled = 1;
  spec.isEntireFilespace = 1;
  w.excluded = {"/e"};
  // The file really exists, so it is the exclusion and not its absence that keeps it out of the
  // items.
  tree.dir.write("e", "data");
  respond(evAdd, 1, tree.name("f").c_str());
  respond(evAttrib, 1, tree.name("g").c_str());
  respond(evAdd, 1, tree.name("e").c_str());  // excluded: dropped, forgotten
  respond(evNone, 0, nullptr, 3);
  EXPECT_EQ(BaJournaled(&bo, &spec), 0);
  using Item = testsupport::FakeWalk::Item;
  const unsigned mc = testsupport::FakeWalk::kDefaultMC;
  EXPECT_EQ(w.items, (std::vector<Item>{{"back", BA_ITEM_FILE, tree.itemName("f"), mc},
                                        {"back", BA_ITEM_ATTR_UPDATE, tree.itemName("g"), mc}}));
  EXPECT_EQ(tlGetFuncSpecRC(bo.producer), 0);
}

}  // namespace
