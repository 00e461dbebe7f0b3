// The stand-in server's backup object updates, through the client's own
// builders and readers over a real connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/cu/cubackup.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/ut/linklist.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/test/srvinvclient.h"

namespace srvtest {
namespace {

// One version as the client's reader reports it. query() fills it by position, so the order of the
// fields must match its brace list: id and state come from the server's attributes, class and size
// from the client's.
struct Seen {
  std::string hl, ll;
  uint64_t id;
  uint8_t state;
  uint32_t mgmtClass;
  uint64_t size;
};

// Gives each test a registered file space, a way to store a version and a way to list what is
// stored. The helpers report trouble through gtest, and a fatal assertion inside backup() ends
// only backup(), which is why tests wrap the call in ASSERT_NO_FATAL_FAILURE.
class SrvObjUpdTest : public InvClientTest {
 protected:
  void SetUp() override {
    InvClientTest::SetUp();
    // A fatal failure in the base only returns from the base's own SetUp. Without this check
    // addFs() would run on a session that may never have been set up.
    if (HasFatalFailure()) return;
    fsID = addFs("/home");
    ASSERT_NE(fsID, 0u);
  }
  // Backs /home/user/NAME up in a transaction of its own, size in its
  // attribute block.
  void backup(const char* name, uint64_t size = 512) {
    std::vector<unsigned char> info = fileObjInfo();
    // Writes just the low four bytes of the eight-byte size; the upper four stay as fileObjInfo()
    // left them. The cast drops anything above 32 bits, so sizes passed here must stay below 4
    // GiB.
    SetFour(info.data() + NAH_OFF_SIZE + 4, static_cast<unsigned>(size));
    // Committing each backup by itself makes a second call with the same name a second version:
    // the newer one is active and the earlier one turns inactive.
    ASSERT_EQ(cuBeginTxn(sess), 0);
    ASSERT_EQ(cuBackIns(sess, spec("/home", "/home/user", name, fsID), 1, 5, 6, "root", info.data(),
                        static_cast<uint16_t>(info.size()), 0, 1),
              0);
    ASSERT_EQ(commit(), 0);
  }
  // What BackQry lists for /home/user/LL in state; *end the closing code.
  std::vector<Seen> query(const char* ll, uint8_t state, int* end) {
    std::vector<Seen> got;
    nfDate noPit;
    dateSetMinusInfinite(&noPit);
    // On a failed begin the list is empty just as it is when nothing matches, so a caller that
    // needs to tell the two apart has to look at *end.
    if ((*end = cuBeginTxn(sess)) != RC_OK) return got;
    *end = cuBackQry(sess, "node1", spec("/home", "/home/user", ll, fsID), 1, 0, 0, "root", state,
                     2, &noPit, 0);
    // Reads until the first code that is not RC_OK: RC_FINISHED after the last version,
    // RC_SRV_NO_MATCH when there was none. The bound keeps a listing that never closes from
    // hanging the test; running into it leaves *end at RC_OK, so a check for RC_FINISHED then
    // fails.
    for (int i = 0; *end == RC_OK && i < 100; ++i) {
      uint32_t id = 0;
      char hl[CU_QRY_HL_SIZE], llOut[CU_QRY_LL_SIZE];
      Attrib attr{}, base{};
      ServerAttrib srv{};
      int cs = 0;
      uint8_t leader = 0;
      *end = cuGetBackQryResp(sess, &id, hl, llOut, &attr, &base, &srv, 0, &cs, &leader, 0, 0,
                              nullptr, 0, nullptr);
      // The closing code carries no version, so it must leave the loop before the push or the list
      // would end in an empty entry.
      if (*end != RC_OK) break;
      got.push_back({hl, llOut, srv.objId, srv.objState, attr.mcNum, attr.size});
    }
    return got;
  }
  // The file space that spec() and the update calls name. SetUp refuses 0, so a test body can rely
  // on a real id.
  uint32_t fsID = 0;
};

// The first two are used both as query filters and as expected states. kAny is a filter only,
// listing active and inactive versions together; no version is expected to carry it.
constexpr uint8_t kActive = 1, kInactive = 2, kAny = 0xFF;

// Two backups leave one active and one inactive version. The delete must turn the active one
// inactive, giving two inactive versions, and must not drop either.
TEST_F(SrvObjUpdTest, BackDelInactivatesTheActiveVersionAndKeepsEveryVersion) {
  ASSERT_NO_FATAL_FAILURE(backup("/f"));
  ASSERT_NO_FATAL_FAILURE(backup("/f"));
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuBackDel(sess, spec("/home", "/home/user", "/f", fsID), 1, 6), 0);
  ASSERT_EQ(commit(), 0);

  int end = 0;
  EXPECT_TRUE(query("/f", kActive, &end).empty());
  // An empty listing closes with RC_SRV_NO_MATCH, not with RC_FINISHED, which follows at least one
  // version.
  EXPECT_EQ(end, RC_SRV_NO_MATCH);
  std::vector<Seen> inactive = query("/f", kInactive, &end);
  EXPECT_EQ(end, RC_FINISHED);
  ASSERT_EQ(inactive.size(), 2u);
  EXPECT_EQ(inactive[0].state, kInactive);
  // Different ids show two separate versions, not one listed twice.
  EXPECT_NE(inactive[0].id, inactive[1].id);

  // Nothing active is left to delete: the server refuses with reason 2.
  ASSERT_EQ(cuBeginTxn(sess), 0);
  // The call itself still returns 0, as it does not report the server's verdict. The refusal
  // appears in what commit() returns, so both results have to be checked.
  ASSERT_EQ(cuBackDel(sess, spec("/home", "/home/user", "/f", fsID), 1, 6), 0);
  EXPECT_EQ(commit(), RC_SRV_NO_MATCH);
  EXPECT_EQ(query("/f", kAny, &end).size(), 2u);
}

// The updates of one transaction are stored together or not at all: a
// refused one takes back those before it.
TEST_F(SrvObjUpdTest, ARefusedUpdateLeavesTheTransactionsOtherUpdatesUndone) {
  ASSERT_NO_FATAL_FAILURE(backup("/kept"));
  ASSERT_EQ(cuBeginTxn(sess), 0);
  // The valid delete goes first on purpose: it must be taken back when the second is refused. In
  // the opposite order a server that merely stopped at the first failure would pass as well.
  ASSERT_EQ(cuBackDel(sess, spec("/home", "/home/user", "/kept", fsID), 1, 6), 0);
  ASSERT_EQ(cuBackDel(sess, spec("/home", "/home/user", "/never", fsID), 1, 6), 0);
  EXPECT_EQ(commit(), RC_SRV_NO_MATCH);

  int end = 0;
  std::vector<Seen> active = query("/kept", kActive, &end);
  EXPECT_EQ(end, RC_FINISHED);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].state, kActive);
}

// The ids are taken before the rename and compared by position afterwards, so the test also
// depends on both listings using the same order, with the active version first.
TEST_F(SrvObjUpdTest, BackRenameMovesEveryVersionToTheNewName) {
  ASSERT_NO_FATAL_FAILURE(backup("/old"));
  ASSERT_NO_FATAL_FAILURE(backup("/old"));
  int end = 0;
  std::vector<Seen> before = query("/old", kAny, &end);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuBackRename(sess, fsID, 1, "/home/user", "/old", "/home/user", "/new"), 0);
  ASSERT_EQ(commit(), 0);

  EXPECT_TRUE(query("/old", kAny, &end).empty());
  std::vector<Seen> after = query("/new", kAny, &end);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].ll, "/new");
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(after[1].id, before[1].id);
  EXPECT_EQ(after[0].state, kActive);
}

// Both updates travel in one transaction and address the same active version. The size goes from
// 512 to 4096, so a stale attribute block would show, and the class must read back as the 9 given
// to the rebind.
TEST_F(SrvObjUpdTest, UpdateAndRebindChangeTheStoredVersion) {
  ASSERT_NO_FATAL_FAILURE(backup("/f", 512));
  std::vector<unsigned char> info = fileObjInfo();
  SetFour(info.data() + NAH_OFF_SIZE + 4, 4096);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuBackUpd(sess, spec("/home", "/home/user", "/f", fsID), 1, 6, "root", info.data(),
                      static_cast<uint16_t>(info.size()), 2),
            0);
  ASSERT_EQ(cuBackRebind(sess, spec("/home", "/home/user", "/f", fsID), 1, 6, 9), 0);
  ASSERT_EQ(commit(), 0);
  int end = 0;
  std::vector<Seen> got = query("/f", kActive, &end);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size, 4096u);
  EXPECT_EQ(got[0].mgmtClass, 9u);
}

// Deletes by object id, not by name, so exactly one of two versions with the same name goes. The
// listing beforehand supplies the ids.
TEST_F(SrvObjUpdTest, ObjectDelRemovesOneVersion) {
  ASSERT_NO_FATAL_FAILURE(backup("/f"));
  ASSERT_NO_FATAL_FAILURE(backup("/f"));
  int end = 0;
  std::vector<Seen> both = query("/f", kAny, &end);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  // The verb is put together by hand in the session's own send buffer: its length of 30 in the
  // first two bytes, then the verb code, then its fields.
  unsigned char* b = sess->sessGetBufferP(sess);
  // The buffer may still hold an earlier verb. Clearing all 30 bytes makes those not set below go
  // out as zero.
  memset(b, 0, 30);
  SetTwo(b, 30);
  b[2] = static_cast<unsigned char>(VB_ObjectDel);
  b[3] = 0xA5;
  b[5] = 0x0B;
  // The 64-bit id is sent as two four-byte halves, high half first. An id of 0x500000001 puts 5 at
  // offset 6 and 1 at offset 10.
  SetFour(b + 6, static_cast<unsigned>(both[1].id >> 32));
  SetFour(b + 10, static_cast<unsigned>(both[1].id));
  ASSERT_EQ(sess->sessSendVerb(sess, b), 0);
  ASSERT_EQ(commit(), 0);
  std::vector<Seen> left = query("/f", kAny, &end);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, both[0].id);
}

TEST_F(SrvObjUpdTest, FileSpaceDeleteRemovesItsObjects) {
  ASSERT_NO_FATAL_FAILURE(backup("/f"));
  ASSERT_NO_FATAL_FAILURE(backup("/g"));
  // The backup repository alone: the objects go, the file space stays.
  ASSERT_EQ(cuFSDel(sess, fsID, 0x0B), 0);
  int end = 0;
  // The pattern covers /f and /g at once, so a single object left behind would make the list
  // non-empty.
  EXPECT_TRUE(query("/*", kAny, &end).empty());
  EXPECT_EQ(end, RC_SRV_NO_MATCH);
  EXPECT_EQ(listFs(nullptr, "/home", &end).size(), 1u);

  // Stores an object again under the same id. That shows the file space is still usable and gives
  // the full delete below something to remove.
  ASSERT_NO_FATAL_FAILURE(backup("/f"));
  ASSERT_EQ(cuFSDel(sess, fsID, 0x01), 0);
  EXPECT_TRUE(listFs(nullptr, "/home", &end).empty());
  EXPECT_TRUE(query("/*", kAny, &end).empty());
  // An id the node no longer has is refused.
  EXPECT_NE(cuFSDel(sess, fsID, 0x01), 0);
}

// Adds what group tests need beyond plain commits: an end of transaction that hands back the
// leader's id, and a look at the recorded members in the store itself.
class SrvGroupTest : public SrvObjUpdTest {
 protected:
  // GroupHandler with members, then EndTxnEnhanced: the server's vote and
  // the leader id it returns.
  int endEnhanced(unsigned long long* leader) {
    // The vote goes both ways: 1 asks for a commit going in, and afterwards the variable holds the
    // server's answer.
    unsigned char vote = 1, deferredVote = 0;
    unsigned short reason = 0, deferredReason = 0;
    int rc = cuEndTxnEnhanced(sess, &vote, &reason, &deferredVote, &deferredReason, leader);
    // A failed call wins over the vote. Otherwise a vote of 1 gives 0 and any other vote gives the
    // server's reason.
    return rc != RC_OK ? rc : vote == 1 ? 0 : reason;
  }
  // Stops the server for good, so call it only after the last use of the session. The store is
  // closed again on return, which lets a test open it once more for further checks.
  std::vector<uint64_t> membersInStore(uint64_t leader) {
    std::vector<uint64_t> m;
    // Non-fatal checks are used here because gtest's ASSERT macros cannot stand in a function that
    // returns a value.
    EXPECT_EQ(server->terminate(), 0);
    // Declared before the inventory so that it is destroyed after it; the inventory is opened on a
    // bare pointer to this store.
    std::unique_ptr<SrvStore> store;
    std::unique_ptr<SrvInventory> inv;
    std::string why;
    if (SrvStore::open(dir.file("srv"), &store, &why) != 0 ||
        SrvInventory::open(store.get(), &inv, &why) != 0) {
      ADD_FAILURE() << why;
      return m;
    }
    EXPECT_EQ(inv->groupMembers(leader, &m), 0);
    return m;
  }
};

TEST_F(SrvGroupTest, AssignedMembersAreRecordedUnderTheLeaderItReturns) {
  // The values exercise both halves of a 64-bit id: different halves, low half only, and high half
  // only with the top bit set. Swapped or truncated halves would change at least one of them.
  // Nothing is backed up in this test, so the group is recorded from the ids alone.
  uint64_t ids[3] = {0x0000000100000002ull, 3, 0xFFFFFFFF00000000ull};
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  ASSERT_NE(list, nullptr);
  // Taken by reference so that the list is given the address of each array element, which outlives
  // the list, and not that of a loop variable.
  for (uint64_t& id : ids) list->llInsertAtBottom(list, &id);
  const uint64_t leader = 0x0000000A0000000Bull;
  ASSERT_EQ(cuBeginTxn(sess), 0);
  // The result is kept so that the list can be freed before an assertion may leave the test.
  const int rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, &leader, list);
  delete_LinkedList(list);
  ASSERT_EQ(rc, 0);
  unsigned long long returned = 0;
  ASSERT_EQ(endEnhanced(&returned), 0);
  EXPECT_EQ(returned, leader);
  std::vector<uint64_t> members = membersInStore(leader);
  // The order of members is not under test here, so both sides are compared sorted by value.
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<uint64_t>{3, 0x0000000100000002ull, 0xFFFFFFFF00000000ull}));
}

TEST_F(SrvGroupTest, BeginMakesTheNextInsertTheLeaderWhoseIdComesBack) {
  const std::vector<unsigned char> info = fileObjInfo();
  ASSERT_EQ(cuBeginTxn(sess), 0);
  // No leader id is passed because none exists yet; the insert that follows creates it, and the id
  // first reaches the client with the end of the transaction.
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, nullptr, nullptr), 0);
  ASSERT_EQ(cuBackIns(sess, spec("/home", "/home/user", "/lead", fsID), 11, 5, 6, "root",
                      info.data(), static_cast<uint16_t>(info.size()), 0, 1),
            0);
  unsigned long long returned = 0;
  ASSERT_EQ(endEnhanced(&returned), 0);
  EXPECT_NE(returned, 0u);

  // An aborted transaction gives no leader.
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, nullptr, nullptr), 0);
  unsigned char vote = 2, deferredVote = 0;
  unsigned short reason = 0, deferredReason = 0;
  // Starts at a value other than 0 so that the 0 expected below must have been written by the
  // call.
  unsigned long long none = 7;
  ASSERT_EQ(cuEndTxnEnhanced(sess, &vote, &reason, &deferredVote, &deferredReason, &none), 0);
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(none, 0u);

  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  std::string why;
  ASSERT_EQ(server->terminate(), 0);
  ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
  ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), 0) << why;
  SrvVersion v;
  ASSERT_EQ(inv->versionById(returned, &v), 0);
  // The name was sent as "/lead"; the inventory holds it without the leading slash.
  EXPECT_EQ(v.ll, "lead");
  EXPECT_EQ(v.objType, 11);
}

// Members inserted after OPEN join the leader inserted after CLOSE; every
// one inserted after a bare ADD joins the leader ADD names (the client sends
// one ADD for a whole transaction of members).
TEST_F(SrvGroupTest, MembersInsertedInTheTransactionJoinTheirLeader) {
  const std::vector<unsigned char> info = fileObjInfo();
  auto insert = [&](const char* name, uint8_t type) {
    return cuBackIns(sess, spec("/home", "/home/user", name, fsID), type, 5, 6, "root", info.data(),
                     static_cast<uint16_t>(info.size()), 0, 1);
  };
  ASSERT_EQ(cuBeginTxn(sess), 0);
  // The members arrive before their leader has an id, so their membership can be settled only once
  // the insert after CLOSE has come in. An OPEN precedes each member, and the CLOSE must directly
  // precede the leader.
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_OPEN, GROUP_TYPE_PEER, nullptr, nullptr), 0);
  ASSERT_EQ(insert("/m1", 12), 0);
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_OPEN, GROUP_TYPE_PEER, nullptr, nullptr), 0);
  ASSERT_EQ(insert("/m2", 12), 0);
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_CLOSE, GROUP_TYPE_PEER, nullptr, nullptr), 0);
  ASSERT_EQ(insert("/lead", 11), 0);
  unsigned long long leader = 0;
  ASSERT_EQ(endEnhanced(&leader), 0);
  ASSERT_NE(leader, 0u);

  const uint64_t other = 0x500000001ull;
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_ADD, GROUP_TYPE_PEER, &other, nullptr), 0);
  ASSERT_EQ(insert("/m3", 12), 0);
  ASSERT_EQ(insert("/m4", 12), 0);
  unsigned long long returned = 0;
  ASSERT_EQ(endEnhanced(&returned), 0);
  // No leader is inserted in this transaction, so the id returned is the one ADD named.
  EXPECT_EQ(returned, other);

  // This ends the server, so it has to come after both transactions, although it checks only the
  // first.
  std::vector<uint64_t> opened = membersInStore(leader);
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
  ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), 0) << why;
  std::vector<std::string> names;
  for (uint64_t id : opened) {
    SrvVersion v;
    ASSERT_EQ(inv->versionById(id, &v), 0);
    names.push_back(v.ll);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"m1", "m2"}));
  std::vector<uint64_t> added;
  ASSERT_EQ(inv->groupMembers(other, &added), 0);
  ASSERT_EQ(added.size(), 2u);
  // Unlike the names above, these are not sorted: the members must come back in the order of their
  // inserts, /m3 before /m4. Each version must also carry the leader's id itself.
  for (size_t i = 0; i < added.size(); ++i) {
    SrvVersion m;
    ASSERT_EQ(inv->versionById(added[i], &m), 0);
    EXPECT_EQ(m.ll, i == 0 ? "m3" : "m4");
    EXPECT_EQ(m.groupLeader, other);
  }
}


// A server that keeps groups (29) names the groups of a version in its
// query answers, for a plain query as for an enhanced one, so that a
// differential group backup tells what its base group holds.
class SrvGroupInfoTest : public SrvGroupTest {
 protected:
  // Goes past the parent's SetUp to the session's, since the server has to be started with a
  // profile of its own. Sign-on and the file space must therefore be repeated here.
  void SetUp() override {
    ClientSessionTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({6, 15, 23, 29}) + "\n"));
    ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
    fsID = addFs("/home");
    ASSERT_NE(fsID, 0u);
  }
  // The groups each version of /home/user/* names, by file name.
  std::map<std::string, std::vector<uint64_t>> groupsListed(bool enhanced) {
    std::map<std::string, std::vector<uint64_t>> out;
    nfDate noPit;
    dateSetMinusInfinite(&noPit);
    EXPECT_EQ(cuBeginTxn(sess), 0);
    fileSpec_t* all = spec("/home", "/home/user", "/*", fsID);
    int rc = enhanced ? cuBackQryEnh(sess, "node1", all, 1, 0, 0, "root", kActive, 2, &noPit, 0, 0)
                      : cuBackQry(sess, "node1", all, 1, 0, 0, "root", kActive, 2, &noPit, 0);
    for (int i = 0; rc == RC_OK && i < 100; ++i) {
      uint32_t id = 0;
      char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
      Attrib attr{}, base{};
      ServerAttrib srv{};
      int cs = 0;
      uint8_t leader = 0;
      rc = cuGetBackQryResp(sess, &id, hl, ll, &attr, &base, &srv, 0, &cs, &leader, 1, 0, nullptr,
                            0, nullptr);
      if (rc != RC_OK) break;
      // Looking the name up creates its entry even if no group follows, so a version without
      // groups appears with an empty list instead of missing from the map.
      std::vector<uint64_t>& g = out[ll];
      for (unsigned k = 0; k < srv.groupEntryCount; ++k) {
        EXPECT_EQ(srv.groupEntries[k].groupType, GROUP_TYPE_PEER);
        g.push_back(srv.groupEntries[k].objId);
      }
      // The entries belong to the caller and are allocated per answer, so they are released in
      // each round. srv is zeroed at the top of the round, so the pointer is null when an answer
      // brought none.
      if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, __FILE__, __LINE__);
    }
    EXPECT_EQ(rc, RC_FINISHED);
    return out;
  }
};

TEST_F(SrvGroupInfoTest, QueryAnswersNameTheGroupsOfAVersion) {
  backup("/assigned");
  backup("/alone");
  int end = 0;
  const std::vector<Seen> stored = query("/assigned", kActive, &end);
  ASSERT_EQ(stored.size(), 1u);
  // One group by assignment, a second by ADD in the insert's transaction.
  uint64_t first = 0x0000000A0000000Bull, second = 0x0000000C0000000Dull;
  // The id found by the query goes into a variable of its own because the list takes an address,
  // and stored is const.
  uint64_t assigned = stored[0].id;
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  ASSERT_NE(list, nullptr);
  list->llInsertAtBottom(list, &assigned);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  const int rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, &first, list);
  delete_LinkedList(list);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(commit(), 0);
  const std::vector<unsigned char> info = fileObjInfo();
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_ADD, GROUP_TYPE_PEER, &second, nullptr), 0);
  ASSERT_EQ(cuBackIns(sess, spec("/home", "/home/user", "/added", fsID), 1, 5, 6, "root",
                      info.data(), static_cast<uint16_t>(info.size()), 0, 1),
            0);
  ASSERT_EQ(commit(), 0);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  list = new_LinkedList(nullptr, 0);
  ASSERT_NE(list, nullptr);
  list->llInsertAtBottom(list, &assigned);
  // Puts /assigned into a second group without taking it out of the first.
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, &second, list), 0);
  delete_LinkedList(list);
  ASSERT_EQ(commit(), 0);

  // The vectors compare in order, so /assigned must name its groups in the order they were
  // assigned: first, then second.
  const std::map<std::string, std::vector<uint64_t>> want = {
      {"/assigned", {first, second}}, {"/alone", {}}, {"/added", {second}}};
  // The same content is expected from either form; the streamed flag tells which one failed.
  for (bool enhanced : {false, true}) EXPECT_EQ(groupsListed(enhanced), want) << enhanced;
}

// A plain query of group leaders (object type 251) is answered in the plain
// form, or, under "leaderanswers enhanced", in the enhanced one that marks
// each leader as one; a leader that hangs under another group is a leader
// all the same.
class SrvLeaderAnswersTest : public SrvGroupTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({6, 15, 23, 29}) +
                                  "\nleaderanswers " + (GetParam() ? "enhanced" : "plain") + "\n"));
    ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
    fsID = addFs("/home");
    ASSERT_NE(fsID, 0u);
  }
};
INSTANTIATE_TEST_SUITE_P(Forms, SrvLeaderAnswersTest, ::testing::Bool());

TEST_P(SrvLeaderAnswersTest, LeaderQueryAnswersTakeTheFormTheProfileAsks) {
  const std::vector<unsigned char> info = fileObjInfo();
  std::map<std::string, uint64_t> ids;
  // Each leader gets its own transaction because the end of a transaction returns a single leader
  // id.
  for (const char* name : {"/top", "/sub"}) {
    ASSERT_EQ(cuBeginTxn(sess), 0);
    ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, nullptr, nullptr), 0);
    ASSERT_EQ(cuBackIns(sess, spec("/home", "/home/user", name, fsID), 20, 5, 6, "root",
                        info.data(), static_cast<uint16_t>(info.size()), 0, 1),
              0);
    unsigned long long id = 0;
    ASSERT_EQ(endEnhanced(&id), 0);
    ids[name] = id;
  }
  uint64_t sub = ids["/sub"];
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  ASSERT_NE(list, nullptr);
  list->llInsertAtBottom(list, &sub);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  const int assigned =
      cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, &ids["/top"], list);
  delete_LinkedList(list);
  ASSERT_EQ(assigned, 0);
  ASSERT_EQ(commit(), 0);

  nfDate noPit;
  dateSetMinusInfinite(&noPit);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  // Both leaders were stored with type 20, so a listing by 251 must find them by their being
  // leaders, not by an equal type number.
  ASSERT_EQ(cuBackQry(sess, "node1", spec("/home", "/home/user", "/*", fsID), 251, 0, 0, "root",
                      kActive, 2, &noPit, 0),
            0);
  std::map<std::string, int> marks;
  std::map<std::string, size_t> groups;
  int rc = RC_OK;
  for (int i = 0; rc == RC_OK && i < 10; ++i) {
    uint32_t id = 0;
    char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
    Attrib attr{};
    ServerAttrib srv{};
    int cs = 0;
    uint8_t leader = 0;
    rc = cuGetBackQryResp(sess, &id, hl, ll, &attr, nullptr, &srv, 0, &cs, &leader, 1, 0, nullptr,
                          0, nullptr);
    // There is no early break here: the closing round must still reach the release of the group
    // entries below, and the loop condition ends the loop afterwards.
    if (rc == RC_OK) {
      marks[ll] = leader;
      groups[ll] = srv.groupEntryCount;
    }
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, __FILE__, __LINE__);
  }
  EXPECT_EQ(rc, RC_FINISHED);
  // A plain answer leaves the mark at the 0 it was set to before the read; an enhanced one sets it
  // to 1 for both leaders, the one under another group included.
  const int mark = GetParam() ? 1 : 0;
  EXPECT_EQ(marks, (std::map<std::string, int>{{"/top", mark}, {"/sub", mark}}));
  // The enhanced answer names the group the subgroup's leader hangs under.
  EXPECT_EQ(groups, (std::map<std::string, size_t>{{"/top", 0}, {"/sub", GetParam() ? 1 : 0}}));
}

}  // namespace
}  // namespace srvtest
