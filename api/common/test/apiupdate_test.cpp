/*
 * Drives object updates through the interface library against a test server and checks both ends:
 * the return code on the client, and the verbs received and inventory rows on the server. Each
 * test starts a session, stores objects, and where needed edits their rows directly in SQLite to
 * create states a plain store does not give. The verb counts show whether a refusal came before
 * the query, after it, or not at all.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apimaint.h"
#include "api/common/apisend.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apisrvfixture.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using apitest::ServerSession;

// Bytes of the stored attribute header the update rewrites.
constexpr size_t kSizeAt = 8;
constexpr size_t kFlags1At = 18;  // 0x20 compressed, 0x80 encrypted
constexpr size_t kFlags2At = 19;  // 0x01 a key the client keeps, 0x02 AES-128

// Adds direct access to the server's SQLite inventory and a one-call update to the session
// fixture. The helpers open and close their own connection each time, so no lock is held while the
// server handles a request.
class ApiUpdate : public ServerSession {
 protected:
  // Runs sql on the server's inventory (the server reads it per request).
  void inventory(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file("srv/inventory.db").c_str(), &db), SQLITE_OK);
    // The server may hold the database at this moment; the wait of up to 5 seconds keeps a brief
    // lock from failing the test.
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_free(err);
    sqlite3_close(db);
  }
  std::string column(uint64_t objId, const char* col) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open(dir_.file("srv/inventory.db").c_str(), &db) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      // A column name cannot be a bound parameter, so col is joined into the text and must be a
      // literal from the test. A failed open or a missing row gives an empty string.
      const std::string sql = std::string("SELECT ") + col + " FROM versions WHERE objId = ?1";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(objId));
        if (sqlite3_step(st) == SQLITE_ROW) out = testsupport::sqliteBlob(st, 0);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }
  // Marks the stored header of objId: the flag bytes and the size.
  void mark(uint64_t objId, unsigned flags1, unsigned flags2, unsigned size) {
    // SQL substr counts from 1, so the pieces keep bytes 0-7, replace 8-15 with a big-endian
    // 64-bit size, keep 16-17, replace the flags at 18 and 19, and keep the rest from 20. A size
    // of 4096 is written as 00000000 00001000.
    char sql[512];
    snprintf(sql, sizeof sql,
             "UPDATE versions SET objInfo = substr(objInfo, 1, 8) || x'00000000%08x'"
             " || substr(objInfo, 17, 2) || x'%02x%02x' || substr(objInfo, 21)"
             " WHERE objId = %llu",
             size, flags1, flags2, static_cast<unsigned long long>(objId));
    inventory(sql);
  }
  int update(kvrSendType type, kvrObjName n, uint32_t act, const char* info = "",
             uint64_t objId = 0, const char* descr = nullptr, const char* mc = nullptr) {
    kvrObjAttr a{};
    a.stVersion = 3;
    // The structures take writable pointers, so the texts are copied into local strings that live
    // until the call returns. A null descr or mc stays a null pointer, distinct from an empty
    // text.
    std::string i = info, m = mc != nullptr ? mc : "";
    a.objInfo = i.data();
    a.objInfoLen = static_cast<uint16_t>(i.size());
    if (mc != nullptr) a.mcnameP = m.data();
    std::string d = descr != nullptr ? descr : "";
    kvrUpdateObjExIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = h_;
    in.sendType = type;
    in.descr = descr != nullptr ? d.data() : nullptr;
    in.objName = &n;
    in.objAttr = &a;
    in.objUpdAct = act;
    // The id travels as two 32-bit halves: 0x7fffffffff becomes hi 0x7f and lo 0xffffffff. Zero
    // means the caller names no copy.
    in.objId = dsStruct64_t{static_cast<uint32_t>(objId >> 32), static_cast<uint32_t>(objId)};
    kvrUpdateObjExOut_t out{};
    return kvrUpdateObjEx(&in, &out);
  }
  size_t queries() { return received(VB_BackQry).size() + received(VB_BackQryEnhanced3).size() +
                            received(VB_ArchQry).size(); }
};

TEST_F(ApiUpdate, BackupUpdateCarriesTheStoredFacts) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(store("/dir", "/aes"), 0);
  ASSERT_EQ(store("/dir", "/des"), 0);
  const auto ids = stored(0);
  ASSERT_EQ(ids.size(), 2u);
  mark(ids[0].objId, 0xA0, 0x02, 4096);  // compressed, AES-128
  mark(ids[1].objId, 0x80, 0x01, 77);    // DES-56 with a key the client keeps

  // Neither an empty action mask nor 0x08 alone counts as an action. These calls and the bad send
  // type must fail before any query goes out.
  EXPECT_EQ(update(stBackup, name("/dir", "/aes"), 0), RC_API_NO_UPDATE_ACTION);
  EXPECT_EQ(update(stBackup, name("/dir", "/aes"), 0x08), RC_API_NO_UPDATE_ACTION);
  EXPECT_EQ(update(7, name("/dir", "/aes"), KVR_UPD_OBJINFO), RC_API_BAD_SENDTYPE);
  EXPECT_EQ(queries(), 0u);

  struct Case {
    const char* ll;
    uint64_t objId;
    unsigned char flags1, flags2;
    unsigned size;
  } const kCases[] = {
      {"/aes", ids[0].objId, 0xA0, 0x02, 4096},
      {"/des", ids[1].objId, 0x80, 0x01, 77},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(update(stBackup, name("/dir", c.ll), KVR_UPD_OBJINFO, "new info"), 0) << c.ll;
    EXPECT_EQ(state(), AN_ST_IDLE_MC);
    const std::string info = column(c.objId, "objInfo");
    // "new info" is 8 bytes long, so the replaced text must follow the header directly with
    // nothing left of the old one.
    ASSERT_EQ(info.size(), API_ATTR_HDR_LEN + 8) << c.ll;
    EXPECT_EQ(info.substr(API_ATTR_HDR_LEN), "new info");
    EXPECT_EQ(static_cast<unsigned char>(info[kFlags1At]), c.flags1) << c.ll;
    EXPECT_EQ(static_cast<unsigned char>(info[kFlags2At]), c.flags2) << c.ll;
    // The caller gave no size estimate: the stored one stays.
    EXPECT_EQ(static_cast<unsigned char>(info[kSizeAt + 6]), (c.size >> 8) & 0xff) << c.ll;
    EXPECT_EQ(static_cast<unsigned char>(info[kSizeAt + 7]), c.size & 0xff) << c.ll;
  }
  EXPECT_EQ(received(VB_BackUpd).size(), 2u);
  // Nothing stored under the name: the query's answer.
  EXPECT_EQ(update(stBackup, name("/dir", "/none"), KVR_UPD_OBJINFO, "x"), RC_SRV_NO_MATCH);
  EXPECT_EQ(received(VB_BackUpd).size(), 2u);
}

TEST_F(ApiUpdate, RebindToAnUnknownClassAbortsTheTransaction) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(store("/dir", "/a"), 0);
  EXPECT_EQ(update(stBackup, name("/dir", "/a"), KVR_UPD_MGMTCLASS, "", 0, nullptr, "nosuch"),
            RC_API_BAD_MC_NAME);
  EXPECT_TRUE(state() == AN_ST_IDLE || state() == AN_ST_IDLE_MC) << state();
  EXPECT_TRUE(received(VB_BackRebind).empty());
  // A begin would be refused if the failed rebind had left its transaction open.
  EXPECT_EQ(kvrBeginTxn(h_), 0);  // no transaction was left open
  EXPECT_EQ(endTxn(), 0);
  // Not idle: refused before the query.
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  // The count is taken after the transaction begins, so the comparison covers just the refused
  // update.
  const size_t before = queries();
  EXPECT_EQ(update(stBackup, name("/dir", "/a"), KVR_UPD_OBJINFO, "x"), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(queries(), before);
  EXPECT_EQ(endTxn(), 0);
}

TEST_F(ApiUpdate, ArchiveUpdateNamesOneCopy) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const char* d : {"one", "two", "three"}) ASSERT_EQ(store("/dir", "/arc", stArchive, d), 0);
  const auto copies = stored(1);
  ASSERT_EQ(copies.size(), 3u);

  // An id no copy has: nothing is sent.
  EXPECT_EQ(update(stArchive, name("/dir", "/arc"), KVR_UPD_OBJINFO, "", 0x7fffffffffull,
                   "changed"),
            RC_SRV_NO_MATCH);
  EXPECT_TRUE(received(VB_ArchUpd).empty());

  // A named copy.
  EXPECT_EQ(update(stArchive, name("/dir", "/arc"), KVR_UPD_OBJINFO, "", copies[1].objId,
                   "second changed"),
            0);
  EXPECT_EQ(column(copies[1].objId, "description"), "second changed");

  // No id: one verb, for the copy the server lists last (its answers come
  // newest first).
  EXPECT_EQ(update(stArchive, name("/dir", "/arc"), KVR_UPD_OBJINFO, "", 0, "last listed"), 0);
  // One verb from the named copy above plus one from this call; an update of every copy would have
  // raised the count to 4.
  EXPECT_EQ(received(VB_ArchUpd).size(), 2u);
  // The copies were stored as one, two, three, and copies[2] still reads "three", so copies[0] is
  // the oldest, which a newest-first answer lists last.
  EXPECT_EQ(column(copies[0].objId, "description"), "last listed");
  EXPECT_EQ(column(copies[1].objId, "description"), "second changed");
  EXPECT_EQ(column(copies[2].objId, "description"), "three");

  // The classic call carries a description only for a plain archive.
  S_rvqObjName classic{};
  snprintf(classic.fs, sizeof classic.fs, "%s", apitest::kSrvFs);
  snprintf(classic.hl, sizeof classic.hl, "%s", "/dir");
  snprintf(classic.ll, sizeof classic.ll, "%s", "/arc");
  classic.objType = KVR_OBJ_FILE;
  rvqObjAttr attr{};
  attr.stVersion = 2;
  char descr[] = "mount wait";
  // The mount-wait type succeeds but leaves the description alone; the same call with stArchive
  // then changes it.
  EXPECT_EQ(rvqUpdateObj(h_, stArchiveMountWait, descr, &classic, &attr, KVR_UPD_OBJINFO), 0);
  EXPECT_EQ(column(copies[0].objId, "description"), "last listed");
  EXPECT_EQ(rvqUpdateObj(h_, stArchive, descr, &classic, &attr, KVR_UPD_OBJINFO), 0);
  EXPECT_EQ(column(copies[0].objId, "description"), "mount wait");
}

// A stored object information longer than the interface allows is
// refused; nothing is updated and the session goes on.
TEST_F(ApiUpdate, OverlongStoredObjectInformationIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(store("/dir", "/back"), 0);
  ASSERT_EQ(store("/dir", "/arc", stArchive, "copy"), 0);
  // The return of 2 confirms that both the backup and the archive row were enlarged, so each
  // update below meets an overlong one.
  ASSERT_EQ(apitest::inflateObjInfo(dir_.file("srv/inventory.db"), apitest::kSrvNode, 1000), 2);
  EXPECT_EQ(update(stBackup, name("/dir", "/back"), KVR_UPD_OBJINFO, "new"), RC_OBJINFO_TOO_LONG);
  EXPECT_EQ(update(stArchive, name("/dir", "/arc"), KVR_UPD_OBJINFO, "", 0, "changed"),
            RC_OBJINFO_TOO_LONG);
  EXPECT_TRUE(received(VB_BackUpd).empty());
  EXPECT_TRUE(received(VB_ArchUpd).empty());
  // This object is stored after the enlargement, so its information has normal length and its
  // update shows the session still works.
  ASSERT_EQ(store("/dir", "/later"), 0);
  EXPECT_EQ(update(stBackup, name("/dir", "/later"), KVR_UPD_OBJINFO, "new"), 0);
}

}  // namespace
