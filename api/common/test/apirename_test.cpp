/*
 * Checks renames of stored backup and archive objects and retention events on archive copies, both
 * of which travel inside a transaction. The fixture's rename and event helpers build the versioned
 * call blocks, and the tests then look at the state of the handle, at the verbs the server
 * received and at the names it holds afterwards. A refused call must send nothing and leave the
 * transaction usable. Once an event has been accepted, the same transaction takes neither a rename
 * nor another event.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apimaint.h"
#include "api/common/apisend.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apisrvfixture.h"
#include "common/testsupport/srvsession.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using apitest::ServerSession;

// Archive rename and the enhanced backup rename, object signals; at most
// three objects in one transaction.
const std::string kProfile =
    "funcmap " + testsupport::funcMapHex({15, 18, 30}) + "\ntxngrouplimit 3\n";

// The block keeps the pointer n and not a copy of the name, so the name must outlive the call made
// with it. The object id stays zero until the caller sets it.
kvrRenameObjIn_t renameIn(uint32_t h, uint8_t repository, kvrObjName* n, const char* newHl,
                          const char* newLl) {
  kvrRenameObjIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = h;
  in.repository = repository;
  in.objName = n;
  snprintf(in.newHl, sizeof in.newHl, "%s", newHl);
  snprintf(in.newLl, sizeof in.newLl, "%s", newLl);
  return in;
}

// Splits a 64-bit id into its high and low words, for example 0x100000002 into 1 and 2.
dsStruct64_t id64(uint64_t v) {
  return dsStruct64_t{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

class ApiRename : public ServerSession {
 protected:
  // The name comes in by value, and the block points at this local copy, which lasts until
  // kvrRenameObj has returned.
  int rename(uint8_t repository, kvrObjName n, const char* newHl, const char* newLl,
             uint64_t objId = 0) {
    kvrRenameObjIn_t in = renameIn(h_, repository, &n, newHl, newLl);
    in.objId = id64(objId);
    kvrRenameObjOut_t out{};
    out.stVersion = 1;
    return kvrRenameObj(&in, &out);
  }
  // A handle of zero stands for the fixture's own, and any other value is passed on unchanged to
  // try the handle check. The list of ids lives here for the length of the call.
  int event(uint32_t type, const std::vector<uint64_t>& ids, uint32_t handle = 0) {
    std::vector<dsStruct64_t> list;
    for (uint64_t id : ids) list.push_back(id64(id));
    kvrRetentionEventIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = handle != 0 ? handle : h_;
    in.eventType = type;
    in.objList.stVersion = 1;
    in.objList.numObjId = static_cast<uint32_t>(list.size());
    in.objList.objId = list.data();
    kvrRetentionEventOut_t out{};
    out.stVersion = 1;
    return kvrRetentionEvent(&in, &out);
  }
};

TEST_F(ApiRename, RefusedRenamesSendNothingAndKeepTheTransaction) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  ASSERT_EQ(store("/dir", "/a"), 0);
  EXPECT_EQ(rename(KVR_REPOSITORY_BACKUP, name("/dir", "/a"), "/dir", "/b"),
            RC_API_BAD_CALL_SEQUENCE);  // no transaction
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  const uint16_t inTxn = state();  // 11, or 12 with the class of the store bound
  struct Case {
    uint8_t repository;
    kvrObjName objName;
    const char* newHl;
    const char* newLl;
    int want;
  } const kCases[] = {
      {KVR_REPOSITORY_BACKUP, name("/dir", "/a"), "/dir", "/x*", RC_API_WILDCARD},
      {KVR_REPOSITORY_BACKUP, name("/dir", "/a"), "/d?r", "/b", RC_API_WILDCARD},
      {KVR_REPOSITORY_BACKUP, name("/dir", "/*"), "/dir", "/b", RC_API_WILDCARD},
      {KVR_REPOSITORY_ARCHIVE, name("/dir", "/a", ""), "/dir", "/b", RC_API_FS_NOT_REGISTERED},
      {KVR_REPOSITORY_BACKUP, name("/dir", "/a", "/otherfs"), "/dir", "/b",
       RC_API_FS_NOT_REGISTERED},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(rename(c.repository, c.objName, c.newHl, c.newLl), c.want)
        << c.objName.hl << c.objName.ll << " -> " << c.newHl << c.newLl;
    // The state is compared after each refusal, so a case that closed the transaction or moved it
    // on would be found at once and not at the end.
    EXPECT_EQ(state(), inTxn);
  }
  // A new name that fills its field is refused, not read past its end.
  kvrObjName n = name("/dir", "/a");
  kvrRenameObjIn_t in = renameIn(h_, KVR_REPOSITORY_BACKUP, &n, "/dir", "");
  // The whole field is filled, leaving no room for a terminator.
  memset(in.newLl, 'l', sizeof in.newLl);
  kvrRenameObjOut_t out{};
  EXPECT_EQ(kvrRenameObj(&in, &out), RC_API_LL_TOO_LONG);
  EXPECT_TRUE(received(VB_BackRenameEnhanced).empty());
  EXPECT_TRUE(received(VB_ArchRename).empty());
  EXPECT_EQ(endTxn(), 0);
}

TEST_F(ApiRename, BackupAndArchiveRenamesShareOneTransaction) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  ASSERT_EQ(store("/dir", "/a"), 0);
  ASSERT_EQ(store("/dir", "/b", stArchive, "first"), 0);
  ASSERT_EQ(store("/dir", "/c", stArchive, "second"), 0);
  const auto archives = stored(1);
  // The copies come back in the order they were stored, so archives[0] is /b and archives[1] is
  // /c. The ids used below rely on that.
  ASSERT_EQ(archives.size(), 2u);

  ASSERT_EQ(kvrBeginTxn(h_), 0);
  const uint16_t inTxn = state();
  EXPECT_EQ(rename(KVR_REPOSITORY_BACKUP, name("/dir", "/a"), "/new", "/a2"), 0);
  EXPECT_EQ(state(), inTxn);
  // The archive copy is named by its id: the names given are not looked at.
  EXPECT_EQ(rename(KVR_REPOSITORY_ARCHIVE, name("/any", "/thing"), "/arch", "/c2",
                   archives[1].objId),
            0);
  // Through the classic block as well.
  S_rvqObjName classic{};
  snprintf(classic.fs, sizeof classic.fs, "%s", apitest::kSrvFs);
  snprintf(classic.hl, sizeof classic.hl, "%s", "/old");
  snprintf(classic.ll, sizeof classic.ll, "%s", "/name");
  classic.objType = KVR_OBJ_FILE;
  rvqRenameObjIn_t cin{};
  cin.rvqHandle = h_;
  cin.repository = KVR_REPOSITORY_ARCHIVE;
  cin.objName = &classic;
  snprintf(cin.newHl, sizeof cin.newHl, "%s", "/dir");
  snprintf(cin.newLl, sizeof cin.newLl, "%s", "/b2");
  // The names in the classic block match no stored object. The id alone picks /b, as it picked /c
  // in the call before.
  cin.objId = id64(archives[0].objId);
  EXPECT_EQ(rvqRenameObj(&cin), 0);
  EXPECT_EQ(endTxn(), 0);
  EXPECT_EQ(received(VB_BackRenameEnhanced).size(), 1u);
  EXPECT_EQ(received(VB_ArchRename).size(), 2u);

  const auto backups = stored(0);
  // One backup under the new name and none under the old one: the rename moved the object and made
  // no second copy.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].hl + backups[0].ll, "/new/a2");
  const auto renamed = stored(1);
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[0].hl + renamed[0].ll, "/dir/b2");
  EXPECT_EQ(renamed[1].hl + renamed[1].ll, "/arch/c2");
}

TEST_F(ApiRename, RetentionEventEndsWhatTheTransactionTakes) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  ASSERT_EQ(store("/dir", "/a", stArchive, "one"), 0);
  ASSERT_EQ(store("/dir", "/b", stArchive, "two"), 0);
  const auto archives = stored(1);
  ASSERT_EQ(archives.size(), 2u);
  const uint64_t a = archives[0].objId, b = archives[1].objId;

  EXPECT_EQ(event(3, {a}, 0xdead), RC_INVALID_PARM);  // the type before the handle
  EXPECT_EQ(event(1, {a}, 0xdead), RC_API_INVALID_HANDLE);
  EXPECT_EQ(event(1, {a}), RC_API_BAD_CALL_SEQUENCE);  // no transaction
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  const uint16_t inTxn = state();
  // Four ids exceed the limit of three that the profile sets. The refusal comes before anything is
  // sent, and the next event still goes through in the same transaction.
  EXPECT_EQ(event(1, {a, b, a, b}), RC_API_TXN_OBJ_LIMIT);
  EXPECT_EQ(state(), inTxn);
  EXPECT_TRUE(received(VB_ObjectSignal).empty());

  // Repeated ids count each time: b, a, b are three entries and just reach the limit.
  EXPECT_EQ(event(1, {b, a, b}), 0);
  EXPECT_EQ(state(), inTxn == AN_ST_TXN ? AN_ST_TXN_RETEVENT : AN_ST_TXN_MC_RETEVENT);
  EXPECT_EQ(rename(KVR_REPOSITORY_BACKUP, name("/dir", "/a"), "/dir", "/z"),
            RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(event(2, {a}), RC_API_BAD_CALL_SEQUENCE);
  // The value 99 makes sure that the zero found afterwards was written by the call.
  uint16_t reason = 99;
  EXPECT_EQ(endTxn(KVR_VOTE_COMMIT, &reason), 0);
  EXPECT_EQ(reason, 0);
  EXPECT_TRUE(state() == AN_ST_IDLE || state() == AN_ST_IDLE_MC) << state();

  // One signal, of type hold (2), with the three ids in the caller's order.
  const auto signals = received(VB_ObjectSignal);
  ASSERT_EQ(signals.size(), 1u);
  // The expected bytes are the ids one after another, eight bytes each with the highest first.
  // They must stand together in the verb, 24 bytes in a row.
  std::vector<unsigned char> want;
  for (uint64_t id : {b, a, b})
    for (int shift = 56; shift >= 0; shift -= 8) want.push_back(static_cast<unsigned char>(id >> shift));
  const auto& got = signals[0].bytes;
  EXPECT_NE(std::search(got.begin(), got.end(), want.begin(), want.end()), got.end());

  // An event on an id the server does not hold: the transaction aborts.
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  // The call itself succeeds for the unknown id. The refusal shows when the transaction ends.
  EXPECT_EQ(event(0, {0x7fff0000ffffull}), 0);
  reason = 0;
  EXPECT_EQ(endTxn(KVR_VOTE_COMMIT, &reason), RC_API_TXN_ABORTED);
  EXPECT_NE(reason, 0);
}

}  // namespace
