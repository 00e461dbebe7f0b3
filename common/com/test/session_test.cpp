/*
 * Exercises the session object through the function pointers it carries: its registry and holders,
 * the shared policy object, the event cache, attributes, capability maps and verb framing.
 * SessionTest sets up the registry and a counting policy factory; FramingTest adds a socketpair
 * whose far end the test uses as the server. A framing session passes sessInit and sessOpen before
 * verbs flow, and sessClose takes it back to the initialised state. Some tests replace a single
 * slot, such as sessSendVerb, to isolate one step. Counters, sent verbs and test flags are
 * globals, so the code that uses them resets them.
 */
#include "common/com/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/sanitizers.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/tracecapture.h"
#include "common/testsupport/watchdog.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/fifo.h"
#include "shared/util/crc32.h"

namespace {

// A stand-in policy object: readable memory that ASan watches, and a count of
// the destructions.
struct FakePolicy {
  int magic;
};
int policiesMade = 0;
int policiesDestroyed = 0;
// The object comes from dsMalloc because destroyPolicy gives it back with dsFree. The session
// handles it as an opaque pointer, so a different struct can stand behind the cast.
policyObject_t* makePolicy(clientOptions*) {
  ++policiesMade;
  FakePolicy* p = static_cast<FakePolicy*>(dsMalloc(sizeof(FakePolicy)));
  p->magic = 4711;
  return reinterpret_cast<policyObject_t*>(p);
}
void destroyPolicy(policyObject_t* p) {
  ++policiesDestroyed;
  dsFree(p);
}
const sessPolicyCalls_t kPolicyCalls = {.create = makePolicy, .destroy = destroyPolicy};

// Prepares the registry and installs the policy calls before any session exists, because a new
// session already asks for its policy object. The counters start at zero in each test, so the
// tests can compare them with absolute numbers.
class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    sessGlobalInit();
    sessSetPolicyCalls(&kPolicyCalls);
    policiesMade = policiesDestroyed = 0;
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  }
  // Undoes the setup roughly in reverse: the policy calls and the registry go before the options,
  // because sessions hold a pointer to opts and not a copy.
  void TearDown() override {
    for (Sess_o*& s : live) delete_SessionObject(s);
    sessSetPolicyCalls(nullptr);
    sessGlobalDestroy();
    delete opts;
    logtest::stopMessages();
  }
  // Reports a failed creation but still returns the null pointer, as an ASSERT cannot be used in a
  // function that returns a value. Callers therefore assert again before they use the result.
  Sess_o* make(int serverSession = 0) {
    Sess_o* s = new_SessionObject(opts, serverSession);
    EXPECT_NE(s, nullptr);
    return s;
  }
  clientOptions* opts = nullptr;
  std::vector<Sess_o*> live;  // deleted at the end when a test leaves them
};

TEST_F(SessionTest, NewSessionStartsWithItsInitialValues) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sessGetUint8(s, SESS_SESSION_TYPE), 4);
  EXPECT_EQ(s->sessGetUint8(s, SESS_ID_TYPE), 2);
  EXPECT_EQ(s->sessGetUint8(s, SESS_SRV_AUTOFSRENAME), 2);
  EXPECT_EQ(s->sessGetUint8(s, SESS_PSWD_ACCESS), 1);
  EXPECT_EQ(s->sessGetUint8(s, SESS_AUTH_METHOD), 1);
  EXPECT_EQ(s->sessGetUint8(s, SESS_AUTH_STATE), 0);
  EXPECT_EQ(s->sessGetUint8(s, SESS_OPEN_KIND), 0);
  EXPECT_EQ(s->sessGetBool(s, SESS_PROMPT_ALLOWED), 0);
  EXPECT_STREQ(s->sessGetString(s, SESS_PLATFORM), "SUN SOLARIS");
  EXPECT_EQ(s->sessIsUninit(s), 1);
  EXPECT_EQ(s->sessGetOptions(s), opts);
  EXPECT_NE(s->sessGetPolicy(s), nullptr);
  // Two calls give the same address: without buffer lending the session keeps one buffer of its
  // own, and asking for it uses nothing up.
  EXPECT_EQ(s->sessGetBufferP(s), s->sessGetBufferP(s));
  EXPECT_EQ(s->feedbackRtn, nullptr);
  EXPECT_EQ(s->sessReopenHandler, nullptr);
  EXPECT_EQ(s->slot103, nullptr);
  delete_SessionObject(s);
  // Deleting through the last holder also sets the caller's pointer to null.
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(policiesDestroyed, 1);
}

TEST_F(SessionTest, OptionsDecideDestinationAsNodeAndClientMap) {
  struct Case {
    int lanFree;
    int retention;
    const char* asNode;
    unsigned char destination;
    unsigned char map[4];
    const char* wantAsNode;
  };
  // The two maps differ in byte 2, 0xFE against 0xFA. The difference is 0x04, which is 0x80 >> 5
  // in byte 2, so bit 2 * 8 + 5 = 21: the one that follows the retention option.
  const Case kCases[] = {
      {0, 1, "", 0, {0xDF, 0xF5, 0xFE, 0x8E}, ""},
      {1, 0, "OTHER", 1, {0xDF, 0xF5, 0xFA, 0x8E}, "OTHER"},
  };
  for (const Case& c : kCases) {
    opts->opt.ENABLELANFREE = c.lanFree;
    opts->opt.ENABLEARCHIVERETENTIONPROTECTION = c.retention;
    snprintf(opts->opt.ASNODENAME, sizeof opts->opt.ASNODENAME, "%s", c.asNode);
    Sess_o* s = make();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sessGetUint8(s, SESS_DESTINATION), c.destination) << c.lanFree;
    // The string accessor hands out the raw map, which may contain zero bytes, so it is compared
    // by length and not as text.
    const unsigned char* map =
        reinterpret_cast<const unsigned char*>(s->sessGetString(s, SESS_CLIENT_FUNCMAP));
    EXPECT_EQ(0, memcmp(map, c.map, 4)) << c.retention;
    for (int i = 4; i < 16; ++i) EXPECT_EQ(map[i], 0) << i;
    EXPECT_EQ(s->sessTestClientFuncMap(s, 21), c.retention);
    EXPECT_STREQ(s->sessGetString(s, SESS_ASNODE_NAME), c.wantAsNode);
    delete_SessionObject(s);
  }
}

// A session shared twice is freed by the third delete only; a pointer the
// registry does not know is neither shared nor freed.
TEST_F(SessionTest, SharingCountsHoldersAndRefusesUnknownSessions) {
  // Created as a server session, so it is counted once; further holders do not raise that count.
  // One creation and two shares make three holders.
  Sess_o* s = make(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(getnumServerSessions(), 1);
  EXPECT_EQ(sessRequestToShare(s), 0);
  // The free function and the slot in the object add to the same count.
  EXPECT_EQ(s->sessRequestToShare(s), 0);
  Sess_o* a = s;
  Sess_o* b = s;
  delete_SessionObject(a);
  delete_SessionObject(b);
  // A delete that leaves other holders does not clear the caller's pointer, unlike the last one
  // below.
  EXPECT_EQ(a, s);
  EXPECT_EQ(b, s);
  EXPECT_EQ(s->sessGetUint8(s, SESS_SESSION_TYPE), 4);  // still alive
  EXPECT_EQ(getnumServerSessions(), 1);
  delete_SessionObject(s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(getnumServerSessions(), 0);

  // This object lives on the stack and never entered the registry; freeing it would corrupt
  // memory, so its address must merely be looked up and refused.
  Sess_o stranger = {};
  Sess_o* p = &stranger;
  EXPECT_EQ(sessRequestToShare(p), -1);
  EXPECT_EQ(sessRequestToShare(nullptr), -1);
  testsupport::TraceCapture cap;
  delete_SessionObject(p);
  EXPECT_EQ(p, &stranger);
  EXPECT_TRUE(cap.logged("Attempt to delete unknown session object"));
  Sess_o* none = nullptr;
  delete_SessionObject(none);  // ignored
}

TEST_F(SessionTest, FullRegistryRefusesTheNextSession) {
  SKIP_UNDER_THREAD_CHECKER("its allocator cannot hold 32,768 session buffers");
  std::vector<Sess_o*> all;
  all.reserve(SESS_REGISTRY_SIZE);
  for (int i = 0; i < SESS_REGISTRY_SIZE; ++i) {
    // Sessions are made without options here, and make() is avoided because the refused creation
    // below is expected to return null.
    Sess_o* s = new_SessionObject(nullptr, 0);
    ASSERT_NE(s, nullptr) << i;
    all.push_back(s);
  }
  EXPECT_EQ(new_SessionObject(nullptr, 0), nullptr);
  // A freed entry is taken again.
  delete_SessionObject(all[100]);
  // Any entry would do; one in the middle shows that the search for a free place does not just
  // look behind the last one used.
  all[100] = new_SessionObject(nullptr, 0);
  EXPECT_NE(all[100], nullptr);
  // Iterates by reference because delete_SessionObject writes null into the pointer it is given.
  for (Sess_o*& s : all) delete_SessionObject(s);
}

TEST_F(SessionTest, LockIsReentrantAndExcludesOtherThreads) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  // The return values differ by request: GETLOCK, TRYLOCK and FREELOCK answer 0 for success, while
  // HAVELOCK answers non-zero when the calling thread holds the lock. Two GETLOCK calls therefore
  // need two FREELOCK calls.
  EXPECT_EQ(s->sessLock(s, GETLOCK), 0);
  EXPECT_EQ(s->sessLock(s, GETLOCK), 0);
  EXPECT_NE(s->sessLock(s, HAVELOCK), 0);
  int otherTry = -1, otherHave = -1;
  // The thread is joined at once, so its two results can be read below without further locking.
  // The free function is called here instead of the slot; both work on the same lock.
  std::thread([&] {
    otherTry = sessLock(s, TRYLOCK);
    otherHave = sessLock(s, HAVELOCK);
  }).join();
  EXPECT_NE(otherTry, 0);
  EXPECT_EQ(otherHave, 0);
  EXPECT_EQ(s->sessLock(s, FREELOCK), 0);
  EXPECT_NE(s->sessLock(s, HAVELOCK), 0);  // one level still held
  EXPECT_EQ(s->sessLock(s, FREELOCK), 0);
  EXPECT_EQ(s->sessLock(s, HAVELOCK), 0);
  std::thread([&] {
    otherTry = sessLock(s, TRYLOCK);
    // The thread must give up what it took, because the lock belongs to a thread and the session
    // is deleted by another.
    if (otherTry == 0) sessLock(s, FREELOCK);
  }).join();
  EXPECT_EQ(otherTry, 0);
  delete_SessionObject(s);
}

// The worker shares its parent's policy object: the parent's deletion leaves
// it alive, the worker's (the last holder) destroys it, once.
TEST_F(SessionTest, WorkerKeepsThePolicyItSharesWithItsDeletedParent) {
  Sess_o* parent = make();
  ASSERT_NE(parent, nullptr);
  policyObject_t* policy = parent->sessGetPolicy(parent);
  parent->sessSetString(parent, SESS_USER_ID, const_cast<char*>("user1"));
  parent->sessSetPassword(parent, const_cast<char*>("Secret"));
  parent->sessSetString(parent, SESS_APP_NODE, const_cast<char*>("APPNODE"));
  parent->sessSetString(parent, SESS_ASNODE_NAME, const_cast<char*>("TARGET"));
  parent->sessSetBool(parent, SESS_ASNODE_ACTIVE, 1);
  parent->sessSetUint16(parent, SESS_PROXY_AFFINITY_ID, 77);
  parent->sessSetUint8(parent, SESS_PSWD_ACCESS, 3);

  // The clone data is a block the caller owns and frees with dsFree. It carries the password in
  // clear text, already upper-cased, and the same policy pointer as the parent.
  sessCloneData* clone = parent->sessExtractCloneData(parent);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->policy, policy);
  EXPECT_STREQ(clone->password, "SECRET");
  Sess_o* worker = make();
  ASSERT_NE(worker, nullptr);
  // Taking over the parent's policy gives up the one the worker was created with. That is the
  // single destruction counted a few lines below.
  worker->sessCopyCloneData(worker, clone);
  worker->sessSetBool(worker, SESS_WORKER_SESSION, 1);
  // The password is wiped before the block is freed, so that it does not stay behind in released
  // memory.
  sessClearCloneDataPwd(clone);
  EXPECT_EQ(clone->password[0], '\0');
  dsFree(clone);
  EXPECT_EQ(policiesDestroyed, 1);  // the worker's own one, replaced

  EXPECT_EQ(worker->sessGetPolicy(worker), policy);
  EXPECT_STREQ(worker->sessGetString(worker, SESS_USER_ID), "user1");
  EXPECT_STREQ(worker->sessGetPasswordAddr(worker), "SECRET");
  EXPECT_STREQ(worker->sessGetString(worker, SESS_APP_NODE), "APPNODE");
  EXPECT_STREQ(worker->sessGetString(worker, SESS_ASNODE_NAME), "TARGET");
  // The switch was not set directly on either session: naming an as-node different from the own
  // node turned it on in the parent, and the worker has it too.
  EXPECT_EQ(worker->sessGetBool(worker, SESS_ASNODE_SWITCH), 1);
  EXPECT_EQ(worker->sessGetUint16(worker, SESS_PROXY_AFFINITY_ID), 77);
  EXPECT_EQ(worker->sessGetUint8(worker, SESS_PSWD_ACCESS), 3);

  delete_SessionObject(parent);
  EXPECT_EQ(policiesDestroyed, 1);
  // Reads through the pointer after the parent is gone; a policy freed too early would be caught
  // here by ASan or by a wrong value.
  EXPECT_EQ(reinterpret_cast<FakePolicy*>(worker->sessGetPolicy(worker))->magic, 4711);
  delete_SessionObject(worker);
  EXPECT_EQ(policiesDestroyed, 2);
  // One policy was made for the parent and one for the worker. Both are gone by now, and neither
  // was destroyed twice.
  EXPECT_EQ(policiesMade, 2);
}

// Setting a policy another session holds shares it; setting a new one gives
// up the old.
TEST_F(SessionTest, SetPolicySharesAHeldObjectAndReleasesTheReplacedOne) {
  Sess_o* a = make();
  Sess_o* b = make();
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // The pointer already has a holder, so this adds a second one instead of taking the object over
  // from the first session.
  b->sessSetPolicy(b, a->sessGetPolicy(a));
  EXPECT_EQ(policiesDestroyed, 1);  // b's own
  delete_SessionObject(a);
  EXPECT_EQ(policiesDestroyed, 1);
  EXPECT_EQ(reinterpret_cast<FakePolicy*>(b->sessGetPolicy(b))->magic, 4711);
  // Null is a valid value: it gives up the last hold, and the later delete then finds nothing left
  // to destroy.
  b->sessSetPolicy(b, nullptr);
  EXPECT_EQ(policiesDestroyed, 2);
  EXPECT_EQ(b->sessGetPolicy(b), nullptr);
  delete_SessionObject(b);
  EXPECT_EQ(policiesDestroyed, 2);
}

// ---- Event cache ----

std::vector<std::string> sentVerbs;
// Stands in for sessSendVerb and copies the verb, because each cached event is moved into the same
// session buffer before it is sent. A 8 in byte 2 marks an extended header with a four-byte length
// at offset 8; otherwise the length is the first two bytes.
int fakeSend(Sess_o* s, unsigned char* verb) {
  EXPECT_EQ(verb, s->sessGetBufferP(s));
  const unsigned len = verb[2] == 8 ? GetFour(verb + 8) : GetTwo(verb);
  sentVerbs.emplace_back(reinterpret_cast<char*>(verb), len);
  return 0;
}
unsigned char* noBuffer(Sess_o*) { return nullptr; }

// Builds an event in a block from dsMalloc, which the cache takes over and frees. The length must
// cover the header, 12 bytes for the extended form and 4 for the short one, and in the short form
// it must fit 16 bits.
unsigned char* eventVerb(unsigned len, unsigned char fill, bool extended) {
  unsigned char* v = static_cast<unsigned char*>(dsMalloc(len));
  memset(v, fill, len);
  if (extended) {
    SetTwo(v, 0);
    v[2] = 8;
    SetFour(v + 4, 0x11000);
    SetFour(v + 8, len);
  } else {
    SetTwo(v, static_cast<unsigned short>(len));
    v[2] = 0xE0;
  }
  // Both header forms have the magic byte 0xA5 at the same place.
  v[3] = 0xA5;
  return v;
}

// Counts the blocks the allocator holds singly; tests compare it before and after to see whether
// large verbs were freed.
long heldBlocks() {
  RvqMemStats st;
  rvqGetMemStats(&st);
  return st.dirBlockCount;
}

// Verbs this large are blocks of their own, so the allocator counts them.
constexpr unsigned kBigVerb = 70000;

TEST_F(SessionTest, FlushSendsCachedEventsInOrderAndFreesThem) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  s->sessSendVerb = fakeSend;
  sentVerbs.clear();
  // Taken after the session exists, so its own memory is left out of the difference.
  const long before = heldBlocks();
  EXPECT_EQ(s->sessCacheEvent(s, eventVerb(3542, 'a', false)), 0);
  // 70000 does not fit the two-byte length, so this verb needs the extended header.
  EXPECT_EQ(s->sessCacheEvent(s, eventVerb(kBigVerb, 'b', true)), 0);
  EXPECT_EQ(s->sessCacheEvent(s, eventVerb(kBigVerb, 'c', true)), 0);
  // The difference is 2 and not 3, because the event of 3542 bytes is too small to be a block of
  // its own.
  EXPECT_EQ(heldBlocks(), before + 2);
  EXPECT_EQ(s->sessFlushEvent(s), 0);
  EXPECT_EQ(heldBlocks(), before);
  ASSERT_EQ(sentVerbs.size(), 3u);
  EXPECT_EQ(sentVerbs[0].size(), 3542u);
  // Looks behind the header, where the fill byte is intact; the same holds for index 20 further
  // down, past the 12 header bytes.
  EXPECT_EQ(sentVerbs[0][100], 'a');
  EXPECT_EQ(sentVerbs[1].size(), kBigVerb);
  EXPECT_EQ(sentVerbs[1][kBigVerb - 1], 'b');
  EXPECT_EQ(sentVerbs[2][20], 'c');
  EXPECT_EQ(s->sessFlushEvent(s), 0);  // nothing left
  EXPECT_EQ(sentVerbs.size(), 3u);
  delete_SessionObject(s);
}

// Without a buffer the flush leaves the cache alone; the deletion frees what
// is still cached.
TEST_F(SessionTest, EventsLeftInTheCacheAreFreedWithTheSession) {
  // Taken before the session is created, so the final comparison covers the session as well as its
  // events.
  const long before = heldBlocks();
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  s->sessSendVerb = fakeSend;
  s->sessGetBufferP = noBuffer;
  sentVerbs.clear();
  s->sessCacheEvent(s, eventVerb(kBigVerb, 'x', true));
  s->sessCacheEvent(s, eventVerb(kBigVerb, 'y', true));
  // Returns 0 although nothing was sent, so the result does not tell a caller whether the events
  // have left the cache.
  EXPECT_EQ(s->sessFlushEvent(s), 0);
  EXPECT_TRUE(sentVerbs.empty());
  delete_SessionObject(s);
  EXPECT_EQ(heldBlocks(), before);
}

// ---- Attributes ----

TEST_F(SessionTest, AsNodeNameRules) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  s->sessSetString(s, SESS_NODE_NAME, const_cast<char*>("MYNODE"));
  EXPECT_STREQ(s->sessGetString(s, SESS_FROM_NODE), "MYNODE");
  struct Case {
    const char* value;
    int active;
    const char* want;
    int wantSwitch;
  };
  // The own name MYNODE, an empty text and null are stored as an empty name. The switch then
  // becomes 0, or 1 when the as-node is already active. The comparison respects case: "mynode"
  // counts as another node and is kept.
  const Case kCases[] = {
      {"TARGET", 0, "TARGET", 1}, {"MYNODE", 0, "", 0},       {"MYNODE", 1, "", 1}, {"", 0, "", 0},
      {nullptr, 1, "", 1},        {"mynode", 0, "mynode", 1},
  };
  for (const Case& c : kCases) {
    s->sessSetBool(s, SESS_ASNODE_ACTIVE, c.active);
    // 7 is neither expected result, so the set has to write the switch itself.
    s->sessSetBool(s, SESS_ASNODE_SWITCH, 7);
    s->sessSetString(s, SESS_ASNODE_NAME, const_cast<char*>(c.value));
    // The flag matters for the set alone; it is turned off again before the result is read.
    s->sessSetBool(s, SESS_ASNODE_ACTIVE, 0);
    EXPECT_STREQ(s->sessGetString(s, SESS_ASNODE_NAME), c.want) << (c.value ? c.value : "null");
    EXPECT_EQ(s->sessGetBool(s, SESS_ASNODE_SWITCH), c.wantSwitch) << (c.value ? c.value : "null");
  }
  s->sessSetString(s, SESS_ASNODE_NAME, const_cast<char*>("TARGET"));
  // While the as-node is active, the node name and the from-node both answer with the target; the
  // session's real name remains available under SESS_OWN_NODE_NAME.
  s->sessSetBool(s, SESS_ASNODE_ACTIVE, 1);
  EXPECT_STREQ(s->sessGetString(s, SESS_NODE_NAME), "TARGET");
  EXPECT_STREQ(s->sessGetString(s, SESS_FROM_NODE), "TARGET");
  EXPECT_STREQ(s->sessGetString(s, SESS_OWN_NODE_NAME), "MYNODE");
  // No from-owner was set, so that attribute falls back to the owner.
  s->sessSetString(s, SESS_OWNER, const_cast<char*>("root"));
  EXPECT_STREQ(s->sessGetString(s, SESS_FROM_OWNER), "root");
  delete_SessionObject(s);
}

// A text longer than its field is cut to the field's room; a null value
// changes nothing.
TEST_F(SessionTest, LongTextsAreCutToTheirField) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  const std::string longText(300, 'Q');
  struct Case {
    unsigned char id;
    size_t kept;
  };
  // The kept length is the room for text, without the terminator. SESS_LANGUAGE holds the 300
  // characters uncut.
  const Case kCases[] = {
      {SESS_SERVER_NAME, 64}, {SESS_SERVER_TYPE, 32},  {SESS_SERVER_PLATFORM, 16},
      {SESS_SCHED_NAME, 31},  {SESS_USER_ID, 64},      {SESS_SA_TYPE, 32},
      {SESS_FROM_OWNER, 64},  {SESS_PEER_ADDRESS, 64}, {SESS_GEN_KEY_PASSWORD, 64},
      {SESS_ASNODE_NAME, 64}, {SESS_LANGUAGE, 300}};
  for (const Case& c : kCases) {
    s->sessSetString(s, c.id, const_cast<char*>(longText.c_str()));
    EXPECT_EQ(strlen(s->sessGetString(s, c.id)), c.kept) << int(c.id);
    s->sessSetString(s, c.id, nullptr);
    // The as-node name is the exception: null empties it, as the rules for that name demand.
    if (c.id != SESS_ASNODE_NAME) EXPECT_EQ(strlen(s->sessGetString(s, c.id)), c.kept) << int(c.id);
  }
  // The neighbours of a cut field are untouched.
  s->sessSetString(s, SESS_SERVER_TYPE, const_cast<char*>("T"));
  s->sessSetString(s, SESS_SERVER_PLATFORM, const_cast<char*>("P"));
  // The platform is filled first and the type overrun afterwards, so a copy that ran past the type
  // field could damage the "P".
  s->sessSetString(s, SESS_SERVER_TYPE, const_cast<char*>(longText.c_str()));
  EXPECT_STREQ(s->sessGetString(s, SESS_SERVER_PLATFORM), "P");
  delete_SessionObject(s);
}

TEST_F(SessionTest, TypedValuesAndTheirSpecialIds) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  // SESS_STATE is written directly here, without a connection, to show that the state queries read
  // this one attribute.
  s->sessSetUint8(s, SESS_STATE, sSignedOn);
  EXPECT_EQ(s->sessIsSignedOn(s), 1);
  EXPECT_EQ(s->sessIsUninit(s), 0);
  s->sessSetUint8(s, SESS_DESTINATION, 3);
  EXPECT_EQ(s->sessGetUint8(s, SESS_DESTINATION), 3);

  s->sessFillSCBsignonE(s, 600, 1);
  EXPECT_EQ(s->sessGetUint32(s, SESS_COMM_TIMEOUT), 600u);
  EXPECT_EQ(s->sessGetUint8(s, SESS_SRV_SUBFILE), 1);
  // The flag is a global that changes the answer and not the stored value: the same field reads 1
  // before and 2 now. It is set back so that later tests see the stored value.
  TEST_DELTACOMPRESS.set = 1;
  EXPECT_EQ(s->sessGetUint8(s, SESS_SRV_SUBFILE), 2);
  TEST_DELTACOMPRESS.set = 0;

  nfDate d = {{0x07, 0xE9}, 12, 27, 1, 2, 3};
  s->sessSetDate(s, SESS_LAST_ACCESS, d);
  nfDate got = s->sessGetDate(s, SESS_LAST_ACCESS);
  EXPECT_EQ(0, memcmp(&got, &d, sizeof d));
  nfDate zero = {};
  // Id 28 is not a date. The accessor answers with zeros instead of leaving the result undefined,
  // and the pointer accessor answers with null.
  got = s->sessGetDate(s, 28);
  EXPECT_EQ(0, memcmp(&got, &zero, sizeof zero));
  EXPECT_EQ(s->sessGetVoid(s, 28), nullptr);
  int ctx = 0;
  s->sessSetVoid(s, SESS_SCHED_CONTEXT, &ctx);
  EXPECT_EQ(s->sessGetVoid(s, SESS_SCHED_CONTEXT), &ctx);

  s->sessSetBool(s, SESS_IN_COMM_CALL, 1);
  EXPECT_EQ(s->sessGetBool(s, SESS_IN_COMM_CALL), 1);
  EXPECT_EQ(s->sessGetUint32(s, SESS_IN_COMM_CALL), 0u);  // the start time, not the flag

  s->sessFillSCBadmin(s, '*', '?', 1);
  EXPECT_EQ(s->sessGetChar(s, SESS_ANYMATCH_CHAR), '*');
  EXPECT_EQ(s->sessGetChar(s, SESS_EXACTMATCH_CHAR), '?');
  EXPECT_EQ(s->sessGetCharP(s, SESS_TEXT_BUFFER), s->sessGetCharP(s, SESS_TEXT_BUFFER));
  EXPECT_NE(s->sessGetCharP(s, SESS_TEXT_BUFFER), nullptr);

  s->sessFillSCBproxyResp(s, 1, 2, 1, 1, 2, 256, 1, 3, 999, 2);
  EXPECT_EQ(s->sessGetUint8(s, SESS_SRV_COMPRESSION), 1);
  EXPECT_EQ(s->sessGetUint8(s, SESS_SRV_ENCRYPTION), 2);
  EXPECT_EQ(s->sessGetUint16(s, SESS_TXN_GROUP_LIMIT), 256);
  EXPECT_EQ(s->sessGetUint8(s, SESS_SRV_AUTOFSRENAME), 3);
  EXPECT_EQ(s->sessGetUint16(s, SESS_MAX_MOUNT_POINTS), 999);
  delete_SessionObject(s);
}

// An id the accessor does not take, or no session, is reported and answered
// with nothing; the session is not changed.
TEST_F(SessionTest, WrongIdOrNullSessionIsReported) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  testsupport::TraceCapture cap;
  EXPECT_EQ(s->sessGetUint8(s, SESS_CRC_MODE), 0);  // set only
  // The following read decides: had the refused set gone through, it would return 9.
  s->sessSetUint8(s, SESS_SRV_ENCRYPTION, 9);       // get only
  EXPECT_EQ(s->sessGetUint8(s, SESS_SRV_ENCRYPTION), 0);
  EXPECT_EQ(s->sessGetString(s, 0), nullptr);
  EXPECT_EQ(s->sessGetBool(s, 200), 0);
  EXPECT_TRUE(cap.logged("bFalse"));
  // A null session has no slots to call through, so the free function is used.
  EXPECT_EQ(sessGetUint16(nullptr, SESS_COMM_METHOD), 0);
  EXPECT_TRUE(cap.logged("sessP != NULL"));
  delete_SessionObject(s);
}

TEST_F(SessionTest, EventVectorOnlyWholeAndOnlyEventMessages) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  unsigned char v[SESS_EVENT_VECTOR_SIZE];
  memset(v, 0, sizeof v);
  // Message m is bit m - 14000. 14009 is bit 9, which is byte 1 with mask 0x40. 14999 is bit 999,
  // which is 124 * 8 + 7, so the last bit of byte 124. 13999 and 15000 lie just outside and must
  // answer 0 without reading the vector.
  v[0] = 0x80;  // 14000
  v[1] = 0x40;  // 14009
  v[124] = 0xFF;
  s->sessSetEventVector(s, v, sizeof v);
  struct Case {
    int msg;
    int want;
  };
  const Case kCases[] = {{13999, 0}, {14000, 1}, {14001, 0}, {14009, 1},
                         {14999, 1}, {15000, 0}, {-1, 0}};
  for (const Case& c : kCases) EXPECT_EQ(s->sessTestEventVector(s, c.msg), c.want) << c.msg;
  s->sessSetEventVector(s, v, 124);  // wrong size: cleared, not copied
  EXPECT_EQ(s->sessTestEventVector(s, 14000), 0);
  EXPECT_EQ(s->sessTestEventVector(s, 14999), 0);
  delete_SessionObject(s);
}

TEST_F(SessionTest, PasswordIsUpperCasedAndCleared) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  // Letters are folded to upper case; the dot, the hyphen and the digit pass through unchanged.
  s->sessSetPassword(s, const_cast<char*>("MiXed.case-9"));
  EXPECT_STREQ(s->sessGetPasswordAddr(s), "MIXED.CASE-9");
  s->sessSetBool(s, SESS_PSWD_FROM_FILE, 1);
  s->sessClearPassword(s);
  EXPECT_EQ(s->sessGetPasswordAddr(s)[0], '\0');
  // Clearing the password also drops the note that it came from a file, as that would describe a
  // password no longer there.
  EXPECT_EQ(s->sessGetBool(s, SESS_PSWD_FROM_FILE), 0);
  s->sessSetString(s, SESS_USER_ID, const_cast<char*>("u"));
  s->sessClearUserId(s);
  EXPECT_STREQ(s->sessGetString(s, SESS_USER_ID), "");
  delete_SessionObject(s);
}

TEST_F(SessionTest, StartUpSettingsByMethod) {
  char host[PS_HOST_NAME_LEN + 1] = {};
  psGetComputerName(host);
  struct Case {
    unsigned short preset;
    unsigned short method;
    const char* wantAddress;
    unsigned short wantMethod;
  };
  // Method 3 stays on this machine, so the computer's own name replaces the given address. A
  // method already set before the call wins over the argument: preset 5 with argument 1 stays 5.
  const Case kCases[] = {{0, 1, "srv.example", 1},
                         {0, 6, "srv.example", 6},
                         {0, 3, host, 3},
                         {5, 1, "srv.example", 5}};
  for (const Case& c : kCases) {
    Sess_o* s = make();
    ASSERT_NE(s, nullptr);
    s->sessSetUint16(s, SESS_COMM_METHOD, c.preset);
    s->sessFillSCBstartUp(s, const_cast<char*>("srv.example"), 1500, const_cast<char*>("NODE1"),
                          c.method, 1, const_cast<char*>("AMENG"), nullptr);
    EXPECT_STREQ(s->sessGetString(s, SESS_SERVER_ADDRESS), c.wantAddress) << c.method;
    EXPECT_EQ(s->sessGetUint16(s, SESS_COMM_METHOD), c.wantMethod);
    EXPECT_EQ(s->sessGetServerPort(s), 1500);
    EXPECT_STREQ(s->sessGetString(s, SESS_NODE_NAME), "NODE1");
    EXPECT_STREQ(s->sessGetString(s, SESS_FROM_NODE), "NODE1");
    EXPECT_EQ(s->sessGetBool(s, SESS_LARGE_BUFFERS), 1);
    EXPECT_STREQ(s->sessGetString(s, SESS_LANGUAGE), "AMENG");
    delete_SessionObject(s);
  }
}

TEST_F(SessionTest, TransitionIsTracedAsItsMessage) {
  testsupport::TraceCapture cap;
  // The trace flag is on for this one call, so exactly one message can be expected; it is turned
  // off at once because it is global.
  TR_SESSION = 1;
  PrintTransition("sessOpen", sInit, sOpened, 0);
  TR_SESSION = 0;
  const auto nls = cap.nls();
  ASSERT_EQ(nls.size(), 1u);
  EXPECT_EQ(nls[0].msgNum, 20051u);
}

// ---- Capability maps ----

void setBits(unsigned char (&map)[SESS_FUNCMAP_SIZE], std::initializer_list<unsigned> bits) {
  // Starts from an empty map, then sets bits counted from the top of each byte: bit 27 is byte 3,
  // mask 0x80 >> 3 = 0x10.
  memset(map, 0, sizeof map);
  for (unsigned b : bits) map[b / 8] |= static_cast<unsigned char>(0x80u >> (b % 8));
}

// The slot decides by the session's destination and records the outcome in
// SESS_FUNCMAP_REASON; a later test overwrites it.
TEST_F(SessionTest, FuncMapTestRecordsItsReason) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  unsigned char server[SESS_FUNCMAP_SIZE], agent[SESS_FUNCMAP_SIZE];
  setBits(server, {0, 7, 27, 34});
  setBits(agent, {0, 9});
  s->sessCopyFuncMap(s, server);
  s->sessCopySAFuncMap(s, agent);
  struct Case {
    unsigned char destination;
    unsigned bit;
    int want;
    unsigned char reason;
  };
  // Destination 0 asks the server map alone, 1 asks both. The reasons are 0 server has it, 1 both
  // have it, 2 server lacks it, 3 agent lacks it, 4 both lack it. Bit 7 is set for the server
  // alone, so behind the proxy it fails with 3, while bit 27, served by the server alone, still
  // succeeds with 0.
  const Case kCases[] = {
      {0, 34, 1, 0}, {0, 9, 0, 2}, {1, 0, 1, 1},  {1, 9, 0, 2},
      {1, 34, 0, 3}, {1, 5, 0, 4}, {1, 27, 1, 0}, {1, 7, 0, 3},
  };
  for (const Case& c : kCases) {
    s->sessSetUint8(s, SESS_DESTINATION, c.destination);
    // 99 is not a reason, so the value read back must have been stored by this very test.
    s->sessSetUint8(s, SESS_FUNCMAP_REASON, 99);
    EXPECT_EQ(s->sessTestFuncMap(s, c.bit), c.want) << int(c.destination) << " bit " << c.bit;
    EXPECT_EQ(s->sessGetUint8(s, SESS_FUNCMAP_REASON), c.reason)
        << int(c.destination) << " bit " << c.bit;
  }
  // This query reads the agent's map by itself: bit 34 is in the server's map and still answers 0.
  EXPECT_EQ(s->sessTestSAFuncMap(s, 9), 1);
  EXPECT_EQ(s->sessTestSAFuncMap(s, 34), 0);
  delete_SessionObject(s);
}

// A backup's producer and consumer test one session's maps at the same time
// (the file-space statistics and each new transaction): the reason each test
// records is one of the reasons, and the thread checker finds no race.
TEST_F(SessionTest, FuncMapTestsFromTwoThreadsAtOnce) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  unsigned char server[SESS_FUNCMAP_SIZE], agent[SESS_FUNCMAP_SIZE];
  setBits(server, {0, 34});
  setBits(agent, {0});
  s->sessCopyFuncMap(s, server);
  s->sessCopySAFuncMap(s, agent);
  auto tester = [s](unsigned bit) {
    for (int i = 0; i < 2000; ++i) s->sessTestFuncMap(s, bit);
  };
  // Bit 34 is in the server's map and records 0, bit 9 is in neither map and records 2. The main
  // thread reads the same attribute meanwhile, so those are the two values it may see.
  std::thread a(tester, 34), b(tester, 9);
  for (int i = 0; i < 2000; ++i) {
    const unsigned char r = s->sessGetUint8(s, SESS_FUNCMAP_REASON);
    EXPECT_TRUE(r == 0 || r == 2) << int(r);
  }
  // Both threads use the session, so they must have ended before it is deleted.
  a.join();
  b.join();
  delete_SessionObject(s);
}

// Reasons become 994-998; the failures also write three error-log entries:
// the reason's message, the bit's server name, the two levels.
TEST_F(SessionTest, FuncMapReasonBecomesItsCodeAndFailuresAreLogged) {
  Sess_o* s = make();
  ASSERT_NE(s, nullptr);
  s->sessSetServerLevel(s, 5, 3, 2, 0);
  s->sessSetSALevel(s, 5, 4, 0, 1);
  struct Case {
    unsigned char reason;
    int want;
    const char* first;  // the first entry logged, or null for none
  };
  // A reason from 0 to 4 becomes 994 plus the reason, so 3 gives 997. Reasons 0 and 1 are
  // successes and log nothing; a number outside the range gives 0 and no entry either.
  const Case kCases[] = {
      {0, 994, nullptr},    {1, 995, nullptr}, {2, 996, "QBS1978E"}, {3, 997, "QBS1979E"},
      {4, 998, "QBS1980E"}, {5, 0, nullptr},   {255, 0, nullptr},
  };
  for (const Case& c : kCases) {
    // A new capture for each case keeps the entries of earlier cases out of the line count.
    logtest::ErrorLogCapture log;
    EXPECT_EQ(s->sessFuncMapReasonRCToRC(s, c.reason, 126), c.want) << int(c.reason);
    const std::string text = log.text();
    if (c.first == nullptr) {
      EXPECT_EQ(text, "") << int(c.reason);
      continue;
    }
    std::vector<std::string> lines;
    // Splits at each newline and leaves the newline out; text after the last one would be dropped.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(text.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u) << text;
    // rfind with start position 0 can match nowhere but at the beginning, so this tests the
    // prefix.
    EXPECT_EQ(lines[0].rfind(c.first, 0), 0u) << text;
    EXPECT_NE(lines[1].find("FUNCTION : proxy enable"), std::string::npos) << text;
    EXPECT_NE(lines[2].find("Server level 5.3.2.0, storage agent level 5.4.0.1"), std::string::npos)
        << text;
  }
  delete_SessionObject(s);
}

// The listing names each set bit; the storage agent's part only behind the
// LAN-free proxy.
TEST_F(SessionTest, ShowSessListsTheMaps) {
  struct Case {
    int lanFree;
    const char* agentPart;
  };
  const Case kCases[] = {
      {0, ""},
      {1, "\nCurrent Storage Agent Connection Supports:\n   09 - archive expiration\n"},
  };
  for (const Case& c : kCases) {
    opts->opt.ENABLELANFREE = c.lanFree;
    opts->opt.ENABLEARCHIVERETENTIONPROTECTION = 0;
    Sess_o* s = make();
    ASSERT_NE(s, nullptr);
    unsigned char server[SESS_FUNCMAP_SIZE], agent[SESS_FUNCMAP_SIZE];
    setBits(server, {4, 126});
    setBits(agent, {9});
    s->sessCopyFuncMap(s, server);
    s->sessCopySAFuncMap(s, agent);
    // Of the client bits set at creation this leaves bit 3, the 0x10 in the first byte 0xDF. Bit
    // 31 is clear in the initial 0x8E anyway, so the listing shows one client line.
    for (unsigned bit = 0; bit < 32; ++bit)
      if (bit != 3 && bit != 31) s->sessResetClientFuncMap(s, bit);
    // Flushing first keeps earlier buffered output out of the capture; the flush after the call
    // makes sure the whole listing is in it.
    fflush(stdout);
    testing::internal::CaptureStdout();
    s->sessShowSess(s);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("Current Server Connection Supports:\n"
                               "   04 - unicode enabled\n"
                               "   126 - proxy enable\n") +
                       c.agentPart +
                       "\nClient Supports:\n"
                       "   03 - client version 2\n"
                       "\n")
        << c.lanFree;
    delete_SessionObject(s);
  }
}

// ---- Verb framing over a socketpair method ----

int crcCapable(Sess_o*, unsigned bit) { return bit == 23; }
int noCapability(Sess_o*, unsigned) { return 0; }

// Takes an explicit length because verbs contain zero bytes, at which a plain C string would end.
std::string bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A verb of the given code and total length, extended when the code or the
// length needs it; body byte i is (i * 7) & 0xFF.
std::vector<unsigned char> makeVerb(unsigned code, unsigned length) {
  // The length includes the header and must be at least 4, or 12 for the extended form.
  // makeVerb(0x100, 16) is extended because of its code: 12 header bytes and 4 body bytes, the
  // first being 12 * 7 = 84. makeVerb(7, 16) has a 4-byte header and 12 body bytes.
  std::vector<unsigned char> v(length);
  const bool extended = code > 0xFF || length > 0xFFFF;
  const unsigned header = extended ? 12 : 4;
  for (unsigned i = header; i < length; ++i) v[i] = static_cast<unsigned char>(i * 7);
  if (extended) {
    SetTwo(v.data(), 0);
    v[2] = 8;
    SetFour(v.data() + 4, code);
    SetFour(v.data() + 8, length);
  } else {
    SetTwo(v.data(), static_cast<unsigned short>(length));
    v[2] = static_cast<unsigned char>(code);
  }
  v[3] = 0xA5;
  return v;
}

// Covers the whole verb including its header, starting from 0.
unsigned crcOf(const std::vector<unsigned char>& v) {
  unsigned value = 0;
  kvr_crc_32(v.data(), static_cast<int>(v.size()), &value);
  return value;
}

// Builds the 21-byte verb that announces the covered one: a 12-byte extended header with code
// 0x30000 and length 21, the version in byte 12, the CRC at 13 and the covered verb's code at 17.
// The code is read from offset 4 or from byte 2, depending on the covered verb's header form.
std::vector<unsigned char> makeCrcVerb(const std::vector<unsigned char>& covered) {
  std::vector<unsigned char> c = {0, 0, 8, 0xA5, 0, 3, 0, 0, 0, 0, 0, 21, 0};
  c.resize(21);
  SetFour(c.data() + 13, crcOf(covered));
  SetFour(c.data() + 17, covered[2] == 8 ? GetFour(covered.data() + 4) : covered[2]);
  return c;
}

// Puts a socketpair transport in place of method 1. fds[0] is the session's end and fds[1] the
// server's, which the test reads and writes directly. Tests that need another setup create sess
// themselves, and TearDown deletes whatever is left in it.
class FramingTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    commMutexInit();
    commInitGlobalFuncTable();
    ASSERT_EQ(commSetMethodEntries(1, &testsupport::sockPairEntries()), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  }
  void TearDown() override {
    // The session goes first, while the transport's entries are still installed, because deleting
    // it closes the connection through them.
    if (sess != nullptr) delete_SessionObject(sess);
    // Once a session has taken the socket over, closing it is the endpoint's job; a second close
    // could hit a number that has been reused.
    if (fds[0] >= 0 && !endpointOwnsSocket) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    commSetMethodEntries(1, nullptr);
    commInitGlobalFuncTable();
    SessionTest::TearDown();
  }
  // A server session signed on over the socketpair's first end.
  void open(bool largeBuffers = false, int serverSession = 1) {
    sess = new_SessionObject(opts, serverSession);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
    sess->sessSetBool(sess, SESS_LARGE_BUFFERS, largeBuffers);
    ASSERT_EQ(sess->sessInit(sess), 0);
    // The endpoint exists after sessInit and is used by sessOpen, so the socket can be handed over
    // between the two and nowhere else. The method and the buffer size are set before sessInit.
    sess->sessGetCommt(sess)->sockV4 = fds[0];
    endpointOwnsSocket = true;
    ASSERT_EQ(sess->sessOpen(sess), 0);
    ASSERT_EQ(sess->sessIsSignedOn(sess), 1);
  }
  // What the session wrote until it closed its end.
  std::string peerReadsToEnd() { return testsupport::drainToEof(fds[1]); }

  Sess_o* sess = nullptr;
  int fds[2] = {-1, -1};
  bool endpointOwnsSocket = false;
};

TEST_F(FramingTest, ClosingASignedOnServerSessionSaysSignOffAndFlushes) {
  for (unsigned char crcMode : {0, 1}) {
    SCOPED_TRACE(crcMode);
    if (sess != nullptr) delete_SessionObject(sess);
    close(fds[1]);
    // Each round needs a pair of its own, because closing the session ends the connection.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    open();
    // The session could send CRC verbs, and in the second round mode 1 is on. The stream must
    // still be just the four bytes of the SignOff: length 4, code 0x14, magic 0xA5.
    sess->sessTestFuncMap = crcCapable;
    sess->sessSetUint8(sess, SESS_CRC_MODE, crcMode);
    const int flushes = testsupport::sockPairCounts().flushes;
    EXPECT_EQ(sess->sessClose(sess), 0);
    EXPECT_EQ(peerReadsToEnd(), std::string("\x00\x04\x14\xA5", 4));
    EXPECT_EQ(testsupport::sockPairCounts().flushes, flushes + 1);
    EXPECT_EQ(sess->sessIsInit(sess), 1);
  }
}

TEST_F(FramingTest, AfterAReceiveFailureNothingIsSent) {
  open();
  // Closes one direction: the session reads an end of stream but could still write. An empty
  // stream at the end therefore shows that it chose not to send a SignOff.
  shutdown(fds[1], SHUT_WR);
  unsigned char* verb = nullptr;
  EXPECT_NE(sess->sessRecvVerb(sess, &verb), 0);
  EXPECT_EQ(sess->sessIsInit(sess), 1);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_CONN_BROKEN), 1);
  EXPECT_EQ(sess->sessClose(sess), 0);
  EXPECT_EQ(peerReadsToEnd(), "");
}

// Large verbs pass only where the sign-on agreed them: the session's large
// buffers on and the server's identification offering them (capability
// 5). Before the identification is in, and after a sign-on that switched
// them off, a raised length is refused at once rather than waited for.
TEST_F(FramingTest, ReceivedLengthBounds) {
  enum class Large { off, notOffered, offered, switchedOff };
  struct Case {
    unsigned length;
    Large large;
    int want;
  };
  // 32768 is the limit without large buffers and 1048576 the limit with them. Each is tried
  // exactly and one byte above. Having large buffers on does not raise the limit until the server
  // has offered them, so 0xFFFF is refused in that case.
  const Case kCases[] = {
      {32768, Large::off, 0},           {32769, Large::off, 136},
      {1048576, Large::offered, 0},     {1048577, Large::offered, 136},
      {32768, Large::notOffered, 0},    {0xFFFF, Large::notOffered, 136},
      {32769, Large::switchedOff, 136}, {2, Large::off, 136},  // shorter than its own header
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.length << " large " << static_cast<int>(c.large));
    if (sess != nullptr) delete_SessionObject(sess);
    close(fds[1]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    open(c.large != Large::off);
    if (c.large == Large::offered || c.large == Large::switchedOff) {
      unsigned char map[SESS_FUNCMAP_SIZE] = {0x04};  // bit 5
      sess->sessCopyFuncMap(sess, map);
    }
    // Switched off after the offer arrived, so the capability bit alone must not be enough.
    if (c.large == Large::switchedOff) sess->sessSetBool(sess, SESS_LARGE_BUFFERS, 0);
    // makeVerb cannot build a verb shorter than its header, so a 4-byte one is made and its length
    // field overwritten with 2.
    std::vector<unsigned char> v = makeVerb(7, c.length < 4 ? 4 : c.length);
    if (c.length < 4) SetTwo(v.data(), static_cast<unsigned short>(c.length));
    testsupport::TraceCapture cap;
    const int peer = fds[1];
    // A refused header is all the peer gets to send: the rest would wait.
    const size_t sent = c.want == 0 ? v.size() : v[2] == 8 ? 12 : 4;
    // Writing on a second thread lets the receive empty the socket meanwhile; a verb of a megabyte
    // need not fit the socket's buffer, and a single thread would block in the write.
    std::thread writer([&v, peer, sent] { testsupport::writeAll(peer, v.data(), sent); });
    // If the receive waits for bytes that will not come, shutting the socket down ends it, and the
    // test fails instead of hanging.
    testsupport::Watchdog dog(20000, [this] { shutdown(fds[0], SHUT_RDWR); });
    unsigned char* got = nullptr;
    const int rc = sess->sessRecvVerb(sess, &got);
    EXPECT_FALSE(dog.finish()) << "the receive waited for the rest";
    if (rc == 0) EXPECT_EQ(sess->sessIsSignedOn(sess), 1);
    // The writer uses v, so it must end before this round's vector goes away.
    writer.join();
    EXPECT_EQ(rc, c.want);
    if (c.want == 0) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(bytes(got, v.size()), bytes(v.data(), v.size()));
    } else {
      EXPECT_EQ(sess->sessIsInit(sess), 1);
      EXPECT_TRUE(cap.logged("sessRecvVerb(): Verb exceeds allowed length.\n"));
    }
  }
}

// Verbs cut inside the fixed fields their code has, each followed on the
// connection by a whole EndTxn.
struct CutVerb {
  const char* what;
  unsigned code;
  unsigned length;
  int want;
};
// The lengths lie on both sides of each limit. EndTxn needs 4 header bytes plus one each for vote
// and reason, so 5 is refused and 6 passes. A code that is not in the catalogue has no known
// minimum, so the bare header is accepted.
const CutVerb kCutVerbs[] = {
    {"EndTxn without vote and reason", 0x13, 4, 136},
    {"EndTxn without its reason", 0x13, 5, 136},
    {"EndTxn whole", 0x13, 6, 0},
    {"AuthQryRespEnhanced cut in its last field", 0xC7, 31, 136},
    {"AuthQryRespEnhanced without its reserved bytes", 0xC7, 32, 0},
    {"ProxyNodeOpResp cut, extended header", 0x31200, 41, 136},
    {"CRC verb without its fields", 0x30000, 12, 136},
    {"Identify, which has no fields", 0x1D, 4, 0},
    {"a code outside the catalogue", 0x0B, 4, 0},
};

// A reader would take a cut verb's fields from what the buffer held before:
// the receive refuses it, and the stream goes on framed behind it.
TEST_F(FramingTest, VerbShorterThanItsFixedFieldsIsRefused) {
  open();
  const std::vector<unsigned char> next = makeVerb(0x13, 6);
  for (const CutVerb& c : kCutVerbs) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> v = makeVerb(c.code, c.length);
    ASSERT_TRUE(testsupport::writeAll(fds[1], v.data(), v.size()));
    // Queued directly behind the cut verb: it arrives intact only if the refused receive took
    // exactly the announced number of bytes.
    ASSERT_TRUE(testsupport::writeAll(fds[1], next.data(), next.size()));
    testsupport::TraceCapture cap;
    unsigned char* got = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(sess, &got), c.want);
    EXPECT_EQ(cap.logged("sessRecvVerb(): Verb "), c.want != 0);
    if (c.want != 0)
      EXPECT_TRUE(cap.logged(" of " + std::to_string(c.length) +
                             " bytes is shorter than its fixed fields"));
    // Unlike a wrong magic or an excessive length, a short verb does not close the session, since
    // the stream is still in step.
    EXPECT_EQ(sess->sessIsSignedOn(sess), 1);
    ASSERT_EQ(sess->sessRecvVerb(sess, &got), 0);
    EXPECT_EQ(bytes(got, next.size()), bytes(next.data(), next.size()));
  }
}

// The in-process receive takes each verb whole from the method: the same
// refusal holds there.
std::vector<std::vector<unsigned char>> handedVerbs;
size_t handedNext = 0;
// Lends the session a pointer into handedVerbs instead of copying, and notes it in the endpoint's
// holder if there is one. When the list is used up it fails, so a receive too many ends with an
// error.
int handOver(Comm_p* comm, unsigned char** buf) {
  if (handedNext == handedVerbs.size()) return testsupport::SOCKPAIR_IO_FAILED;
  *buf = handedVerbs[handedNext++].data();
  if (comm->lentHolder != nullptr) *comm->lentHolder = *buf;
  return 0;
}
// There is nothing to release, as handedVerbs keeps owning the memory.
void takeBack(Comm_p*, unsigned char*) {}

TEST_F(FramingTest, InProcessVerbShorterThanItsFixedFieldsIsRefused) {
  // Starts from the socketpair's entries and changes just the two calls that lend and return a
  // whole buffer.
  commMethodTable_t entries = testsupport::sockPairEntries();
  entries.recvBuff = handOver;
  entries.retBuff = takeBack;
  ASSERT_EQ(commSetMethodEntries(5, &entries), 0);
  // A destructor puts the original entries back even when an ASSERT leaves the test early. It is
  // declared after entries, so it runs while those still exist.
  struct OwnEntriesBack {
    ~OwnEntriesBack() { commSetMethodEntries(5, nullptr); }
  } back;
  handedVerbs.clear();
  handedNext = 0;
  // The list is complete before the first receive; growing it later could move the vectors while
  // the session still refers to it.
  for (const CutVerb& c : kCutVerbs) handedVerbs.push_back(makeVerb(c.code, c.length));
  sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  // No method is set here: a session for the backup-set server uses method 5, whose entries were
  // just replaced.
  sess->sessSetUint8(sess, SESS_DESTINATION, 2);
  ASSERT_EQ(sess->sessInit(sess), 0);
  ASSERT_EQ(sess->sessOpen(sess), 0);
  for (const CutVerb& c : kCutVerbs) {
    SCOPED_TRACE(c.what);
    testsupport::TraceCapture cap;
    unsigned char* got = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(sess, &got), c.want);
    // The address difference gives the index of the case. The verb is handed out even when it is
    // refused, so callers have to look at the return code before they read its fields.
    EXPECT_EQ(got, handedVerbs[&c - kCutVerbs].data());
    EXPECT_EQ(cap.logged("sessRecvBuff(): Verb "), c.want != 0);
  }
  // Deleted here, before the guard restores the entries of method 5; the pointer becomes null, so
  // TearDown does not delete it again.
  delete_SessionObject(sess);
}

TEST_F(FramingTest, BadMagicClosesTheSessionAndIsLogged) {
  open();
  // The header is complete and the length of 8 is true; the last header byte alone is wrong, 0xA4
  // instead of 0xA5.
  const unsigned char bad[] = {0x00, 0x08, 0x1D, 0xA4, 1, 2, 3, 4};
  ASSERT_TRUE(testsupport::writeAll(fds[1], bad, sizeof bad));
  testsupport::TraceCapture cap;
  unsigned char* verb = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(sess, &verb), 136);
  EXPECT_TRUE(cap.logged("sessRecvVerb(): Invalid verb received.\n"));
  EXPECT_TRUE(cap.logged("sessRecvVerb(): length=0008, verb=1d,magic=a4\n"));
  EXPECT_EQ(sess->sessIsInit(sess), 1);
  EXPECT_EQ(peerReadsToEnd(), "");  // no SignOff on a broken connection
}

TEST_F(FramingTest, IllegalCallsAreReportedOnceAndInitRecovers) {
  logtest::ErrorLogCapture log;
  sess = new_SessionObject(opts, 1);
  ASSERT_NE(sess, nullptr);
  unsigned char* verb = nullptr;
  // The session was not initialised. The first illegal call moves it to the error state, and the
  // second is refused there without another log entry.
  EXPECT_EQ(sess->sessRecvVerb(sess, &verb), 136);
  EXPECT_EQ(sess->sessIsTransErr(sess), 1);
  EXPECT_EQ(sess->sessRecvVerb(sess, &verb), 136);
  const std::string text = log.text();
  const std::string line = "sessRecvVerb(): illegal call in session state sUninit";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // Searches again from one position past the first match, so a second entry would be found.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
  EXPECT_EQ(sess->sessOpen(sess), 136);
  sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
  // sessInit is the way out of the error state, where sessOpen is refused as well.
  EXPECT_EQ(sess->sessInit(sess), 0);
  EXPECT_EQ(sess->sessIsInit(sess), 1);
  // Forces the open state without a connection, to show that sessTerminate is refused until the
  // session has been closed.
  sess->sessSetOpenState(sess);
  EXPECT_EQ(sess->sessTerminate(sess), 136);
}

TEST_F(FramingTest, CrcVerbPrecedesTheVerbsItsModeCovers) {
  struct Case {
    unsigned char mode;
    unsigned code;
    bool capable;
    bool wantCrc;
  };
  // Mode 1 covers codes 0x100 and 7 but not 0x1D, mode 2 covers 0x1D too, and mode 0 covers none.
  // Without the server's capability no CRC verb is sent in any mode.
  const Case kCases[] = {
      {1, 0x100, true, true},   {1, 0x1D, true, false},  {2, 0x1D, true, true},
      {2, 0x100, false, false}, {0, 0x100, true, false}, {1, 7, true, true},
  };
  open();
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int{c.mode} << " " << c.code);
    sess->sessTestFuncMap = c.capable ? crcCapable : noCapability;
    sess->sessSetUint8(sess, SESS_CRC_MODE, c.mode);
    const std::vector<unsigned char> v = makeVerb(c.code, 16);
    unsigned char* buf = sess->sessGetBufferP(sess);
    memcpy(buf, v.data(), v.size());
    ASSERT_EQ(sess->sessSendVerb(sess, buf), 0);
    if (c.wantCrc) {
      unsigned char crc[21];
      ASSERT_TRUE(testsupport::readAll(fds[1], crc, sizeof crc));
      EXPECT_EQ(bytes(crc, 13), bytes(makeCrcVerb(v).data(), 13));
      EXPECT_EQ(GetFour(crc + 13), crcOf(v));
      EXPECT_EQ(GetFour(crc + 17), c.code);
    }
    // The verb itself follows unchanged. If a CRC verb had been sent where none is expected, its
    // bytes would turn up here and fail the comparison.
    unsigned char sent[16];
    ASSERT_TRUE(testsupport::readAll(fds[1], sent, sizeof sent));
    EXPECT_EQ(bytes(sent, 16), bytes(v.data(), 16));
  }
  // Checks the helper: the covered code is stored high byte first, so 0x100 becomes 00 00 01 00.
  const std::vector<unsigned char> ext = makeVerb(0x100, 16);
  EXPECT_EQ(bytes(makeCrcVerb(ext).data() + 17, 4), std::string("\x00\x00\x01\x00", 4));
}

TEST_F(FramingTest, ReceivedCrcVerbIsCheckedAgainstTheVerbItCovers) {
  enum Tamper { none, wrongFollowing, corruptByte, otherVersion, crcInPlace };
  struct Case {
    Tamper tamper;
    int want;
  };
  // A verb other than the announced one gives 113, and a CRC that does not match gives 236.
  // Version 1 in place of 0 is accepted when the rest agrees.
  const Case kCases[] = {
      {none, 0}, {wrongFollowing, 113}, {corruptByte, 236}, {otherVersion, 0}, {crcInPlace, 113},
  };
  open();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tamper);
    std::vector<unsigned char> v = makeVerb(0x100, 40);
    std::vector<unsigned char> crc = makeCrcVerb(v);
    if (c.tamper == wrongFollowing) SetFour(crc.data() + 17, 7);
    // Flipped after the CRC was computed, so the announced value belongs to the undamaged verb.
    if (c.tamper == corruptByte) v[39] ^= 1;
    if (c.tamper == otherVersion) crc[12] = 1;
    if (c.tamper == crcInPlace) v = makeCrcVerb(v);  // a CRC verb where the covered one belongs
    ASSERT_TRUE(testsupport::writeAll(fds[1], crc.data(), crc.size()));
    ASSERT_TRUE(testsupport::writeAll(fds[1], v.data(), v.size()));
    // Nothing follows the last case: a receive that nests on a CRC verb ends.
    if (c.tamper == crcInPlace) shutdown(fds[1], SHUT_WR);
    testsupport::TraceCapture cap;
    unsigned char* got = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(sess, &got), c.want);
    // The covered verb is delivered in the failing cases too, complete and as it was received.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(bytes(got, v.size()), bytes(v.data(), v.size()));
    if (c.want == 236) EXPECT_TRUE(cap.logged("Server CRC: "));
    EXPECT_EQ(sess->sessIsSignedOn(sess), 1);  // the caller decides
  }
}

TEST_F(FramingTest, CrcTestFlagCorruptsTheChosenByte) {
  struct Case {
    unsigned value;   // what << 28 | when << 24 | mask << 16 | n
    unsigned offset;  // of the corrupted byte in CRC verb + covered verb
    unsigned char mask;
  };
  // The top digit chooses the field, and a mask of 0 counts as 1. The second case has digit 2 and
  // mask 0x40, so byte 17, where the covered code starts, is changed with 0x40. In the last case
  // the offset is 21 bytes of CRC verb plus 15, the final byte of the 16-byte verb.
  const Case kCases[] = {
      {1u << 28 | 1u << 24 | 0x100, 13, 1},                   // CRC value, verb type 0x100
      {2u << 28 | 1u << 24 | 0x40u << 16 | 0x100, 17, 0x40},  // vbFollowing
      {4u << 28 | 1u << 24 | 0x100, 12, 1},                   // crcVer
      {0u << 28 | 0u << 24 | 0x80u << 16, 21 + 15, 0x80},     // the covered verb, every data verb
  };
  open();
  sess->sessTestFuncMap = crcCapable;
  sess->sessSetUint8(sess, SESS_CRC_MODE, 1);
  // The flag is global, so its earlier content is put back after the loop.
  const TestFlag saved = TEST_CRC;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    TEST_CRC.set = 1;
    TEST_CRC.value = c.value;
    const std::vector<unsigned char> v = makeVerb(0x100, 16);
    // Built from the undamaged verb: the expected CRC is that of the verb before the flag changed
    // it, and then one byte of the whole stream is altered.
    std::vector<unsigned char> want = makeCrcVerb(v);
    want.insert(want.end(), v.begin(), v.end());
    want[c.offset] ^= c.mask;
    unsigned char* buf = sess->sessGetBufferP(sess);
    memcpy(buf, v.data(), v.size());
    ASSERT_EQ(sess->sessSendVerb(sess, buf), 0);
    std::vector<unsigned char> got(want.size());
    ASSERT_TRUE(testsupport::readAll(fds[1], got.data(), got.size()));
    EXPECT_EQ(bytes(got.data(), got.size()), bytes(want.data(), want.size()));
  }
  TEST_CRC = saved;
}

// Replaces the transport's open step, so that the endpoint already has its buffer pool when
// sessOpen returns.
int openWithPool(Comm_p* comm) { return allocateBufferPool(comm, 8); }

TEST_F(FramingTest, LentBuffersGoBackToThePoolAndTheLastIsFreedWithIt) {
  commMethodTable_t entries = testsupport::sockPairEntries();
  entries.open = openWithPool;
  ASSERT_EQ(commSetMethodEntries(1, &entries), 0);
  sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
  // Buffer lending is requested before sessInit and can be confirmed once sessOpen has found a
  // pool.
  sess->sessSetUint8(sess, SESS_BUFFER_POOL, 2);
  ASSERT_EQ(sess->sessInit(sess), 0);
  Comm_p* comm = sess->sessGetCommt(sess);
  comm->sockV4 = fds[0];
  endpointOwnsSocket = true;
  ASSERT_EQ(sess->sessOpen(sess), 0);
  ASSERT_EQ(sess->sessGetBool(sess, SESS_BUFFER_LENDING), 1);
  fifoObject* q = comm->shmFreeBuffers;
  ASSERT_NE(q, nullptr);
  const int pooled = q->fifoQreturnNumEntries(q);
  EXPECT_EQ(pooled, 10);

  // With lending on, asking for the buffer takes one out of the pool, so it should be asked for
  // once per verb and then sent.
  unsigned char* out = sess->sessGetBufferP(sess);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), pooled - 1);
  const std::vector<unsigned char> v = makeVerb(0x1D, 8);
  memcpy(out, v.data(), v.size());
  ASSERT_EQ(sess->sessSendVerb(sess, out), 0);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), pooled);  // back once written

  // Both verbs wait in the socket before the first receive, so the two calls below do not block.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(testsupport::writeAll(fds[1], v.data(), v.size()));
  unsigned char* first = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(sess, &first), 0);
  // The received buffer stays out of the pool so that the caller can read the verb.
  EXPECT_EQ(q->fifoQreturnNumEntries(q), pooled - 1);  // held as the lent buffer
  unsigned char* second = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(sess, &second), 0);
  // The count is unchanged because one buffer went back and another came out. A pointer from an
  // earlier receive must therefore not be used after the next one.
  EXPECT_EQ(q->fifoQreturnNumEntries(q), pooled - 1);  // the first went back
  EXPECT_EQ(bytes(second, v.size()), bytes(v.data(), v.size()));
  // Deleting closes and terminates: the pool and the lent buffer are freed
  // (ASan's leak check).
}

}  // namespace
