/*
 * Runs the query calls of the API against a test server, in the kvr form and the classic rvq form.
 * A test stores objects or registers file spaces, begins a query, fetches one response per call
 * into a caller's block and ends the query, which returns the handle to AN_ST_IDLE. The block's
 * stVersion selects the response layout on each fetch, so sizes, untouched bytes and short buffers
 * are checked version by version. Much of the rest is about keeping step with the server: after an
 * early end, a refusal or an error, the next query must see its own answer and nothing left over.
 */
#include "api/common/apiquery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apiget.h"
#include "api/common/apisend.h"
#include "api/common/test/apisession.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using apitest::kFs;

class ApiQuery : public apitest::ApiSession {
 protected:
  // The query block has a plain char* for the owner, hence the cast. A null owner is the default
  // and leaves the choice of owner open.
  int beginBackup(kvrObjName* n, uint8_t state = KVR_ANY_MATCH, const char* owner = nullptr) {
    kvrQryBackupData q{};
    q.stVersion = 2;
    q.objName = n;
    q.owner = const_cast<char*>(owner);
    q.objState = state;
    return kvrBeginQuery(h_, qtKvrBackup, &q);
  }
  // Every response of the query in progress into blocks of this version,
  // then the end of the query; the responses' low-level names.
  std::vector<std::string> backupNames(uint16_t version = 6) {
    // Expects a query that has already begun and ends it itself, so a caller must begin a new one
    // before calling this again.
    std::vector<std::string> out;
    kvrQryRespBackupData r{};
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    for (;;) {
      // The version is an input of each fetch, so it is set again before every call.
      r.stVersion = version;
      const int rc = kvrGetNextQObj(h_, &blk);
      // Any other code leaves the loop, so a failing fetch shows up as one failed check and cannot
      // loop forever.
      if (rc != RC_API_MORE_DATA) {
        EXPECT_EQ(rc, RC_FINISHED);
        break;
      }
      out.push_back(r.objName.ll);
    }
    EXPECT_EQ(kvrEndQuery(h_), 0);
    return out;
  }
};

TEST_F(ApiQuery, BackupVersionsAndTheirBlocks) {
  start();
  // Three versions under two names: the query for any state gives three responses, the one for
  // active versions two. The three are read below as one in version 3 and two in version 6.
  ASSERT_EQ(store("/dir", "/a", "first"), 0);
  ASSERT_EQ(store("/dir", "/a", "second"), 0);
  ASSERT_EQ(store("/dir", "/b", "bee"), 0);
  kvrObjName n = name("/dir", "/*");
  ASSERT_EQ(beginBackup(&n), 0);
  EXPECT_EQ(plainState(), AN_ST_QUERY);
  // Version 3 is filled up to fsID; the fields after it stay as they were.
  kvrQryRespBackupData r;
  memset(&r, 0xAB, sizeof r);
  r.stVersion = 3;
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  ASSERT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA);
  // 3024 is the length of the version 3 layout, though the buffer is larger. The 0xAB bytes behind
  // it show that the call went by the version and not by bufferLen.
  EXPECT_EQ(blk.numBytes, 3024u);
  EXPECT_STREQ(r.objName.fs, kFs);
  EXPECT_STREQ(r.objName.hl, "/dir");
  EXPECT_EQ(r.objName.objType, KVR_OBJ_FILE);
  EXPECT_STREQ(r.mcName, "DEFAULT");  // the policy set's name of its default class
  EXPECT_EQ(r.sizeEstimate.lo, std::string(r.objName.ll) == "/b" ? 3u : r.sizeEstimate.lo);
  EXPECT_EQ(r.compressType, 0xAB);
  EXPECT_EQ(r.isGroupLeader, 0xABABABABu);
  // A block too small for version 6: nothing is read, the next call with
  // room enough returns that reply.
  r.stVersion = 6;
  // 3000 bytes are less than version 6 needs. The pending response must survive this call, or the
  // count of three would not come out below.
  blk.bufferLen = 3000;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_BUFFER_TOO_SMALL);
  EXPECT_EQ(blk.numBytes, 0u);
  blk.bufferLen = sizeof r;
  ASSERT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA);
  EXPECT_EQ(blk.numBytes, sizeof(kvrQryRespBackupData));
  EXPECT_EQ(r.compressType, 2);  // not compressed
  EXPECT_EQ(r.encryptionType, 0);
  ASSERT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA);
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
  EXPECT_EQ(blk.numBytes, 0u);
  // The end can be fetched repeatedly without an error; the handle leaves the query state at
  // kvrEndQuery.
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
  EXPECT_EQ(kvrEndQuery(h_), 0);
  EXPECT_EQ(plainState(), AN_ST_IDLE);

  // Active versions only: one per name; the ids are those the server keeps.
  ASSERT_EQ(beginBackup(&n, KVR_ACTIVE_STATE), 0);
  std::vector<std::string> names = backupNames();
  // Sorted because the order in which the server answers is not part of the check.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/a", "/b"}));
}

// Active versions: the file space and object type come from the query.
TEST_F(ApiQuery, ActiveVersions) {
  start();
  ASSERT_EQ(store("/act", "/one", "1"), 0);
  ASSERT_EQ(store("/act", "/one", "22"), 0);
  kvrObjName n = name("/act", "/*");
  kvrQryABackupData q{};
  q.stVersion = 1;
  q.objName = &n;
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrBackupActive, &q), 0);
  kvrQryARespBackupData r{};
  r.stVersion = 1;
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  // One byte short is already refused. The same block with the full length then gets the response.
  blk.bufferLen = sizeof r - 1;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_BUFFER_TOO_SMALL);
  blk.bufferLen = sizeof r;
  // The checks inside the loop would pass unnoticed if it never ran, so the responses are counted.
  // "/one" was stored twice, but just its latest version is active, which makes one.
  int found = 0;
  int rc;
  while ((rc = kvrGetNextQObj(h_, &blk)) == RC_API_MORE_DATA) {
    ++found;
    EXPECT_EQ(blk.numBytes, 2680u);
    EXPECT_STREQ(r.objName.fs, kFs);
    EXPECT_EQ(r.objName.objType, KVR_OBJ_FILE);
    EXPECT_STREQ(r.objName.ll, "/one");
  }
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(kvrEndQuery(h_), 0);
}

// With FASTQUERYBACKUP NO a query sees a file space registered since the
// handle's table was loaded.
TEST_F(ApiQuery, FastQueryBackupNoReloadsTheFileSpaces) {
  start();
  static const unsigned char kInfo[8] = {};
  // Registered straight on the session, past the handle, so the server knows "/late" while the
  // handle's table does not.
  ASSERT_EQ(cuFSAdd(data()->session, "/late", "API", kInfo, sizeof kInfo, '/', 0, 1, 1), 0);
  kvrObjName n = name("/dir", "/*", KVR_OBJ_FILE, "/late");
  // 1 stands for yes and trusts the loaded table, so the name is not found. 2 stands for no and
  // loads the table again, after which the query begins and finds no objects.
  data()->options->opt.FASTQUERYBACKUP = 1;
  EXPECT_EQ(beginBackup(&n), RC_API_NOT_IN_FS_TABLE);
  data()->options->opt.FASTQUERYBACKUP = 2;
  ASSERT_EQ(beginBackup(&n), 0);
  EXPECT_TRUE(backupNames().empty());
}

// Proxy-node queries: the peers of a node name it, the nodes this node may
// act for do not; a server without proxy nodes refuses both.
TEST_F(ApiQuery, ProxyNodes) {
  // Proxy queries need this entry in the server's function map; the test after this one starts
  // without it and is refused.
  start("funcmap " + testsupport::funcMapHex({33}) + "\n");
  char nodea[] = "NODEA";
  struct Case {
    uint32_t type;
    unsigned char kind;
    std::string target;
  };
  // Both cases pass NODEA as the target, but the second one must send an empty name with kind 0.
  const Case kCases[] = {{qtKvrProxyNodePeer, 1, "NODEA"}, {qtKvrProxyNodeAuth, 0, ""}};
  size_t seen = 0;
  for (const Case& c : kCases) {
    kvrQryProxyNodeData q{};
    q.stVersion = 1;
    q.targetNode = nodea;
    ASSERT_EQ(kvrBeginQuery(h_, c.type, &q), 0);
    kvrQryRespProxyNodeData r{};
    r.stVersion = 1;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
    EXPECT_EQ(kvrEndQuery(h_), 0);
    const auto sent = received(VB_ProxyNodeQry);
    // The list holds all such verbs since the start, so its size must be 1 after the first case
    // and 2 after the second. That makes the last entry the verb of this case.
    ASSERT_EQ(sent.size(), ++seen);
    const std::vector<unsigned char>& v = sent.back();
    EXPECT_EQ(v[13], c.kind);
    // The name is stored as an offset and a length, two bytes each, with the offset counted from
    // byte 26. The sum is checked against the verb's size before the bytes are read; NODEA gives a
    // length of 5.
    const unsigned off = GetTwo(v.data() + 14), len = GetTwo(v.data() + 16);
    ASSERT_LE(26u + off + len, v.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data()) + 26 + off, len), c.target);
  }
}

TEST_F(ApiQuery, ProxyNodesNeedTheServersCapability) {
  start();
  kvrQryProxyNodeData q{};
  q.stVersion = 1;
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrProxyNodeAuth, &q), RC_SERVER_NO_CAPABILITY);
  EXPECT_EQ(plainState(), AN_ST_IDLE);
}

// The query's own checks: no query goes to the server.
TEST_F(ApiQuery, RefusedBeforeAnythingIsSent) {
  start();
  auto queries = [&] {
    return received(VB_BackQryEnhanced3).size() + received(VB_BackQry).size() +
           received(VB_ArchQry).size();
  };
  // Taken after the start and compared at the end, so that queries sent while signing on do not
  // disturb the result.
  const size_t before = queries();
  kvrObjName n = name("/dir", "/*");
  EXPECT_EQ(beginBackup(&n, 3), RC_API_BAD_OBJ_STATE);
  kvrObjName badType = name("/dir", "/*", 7);
  EXPECT_EQ(beginBackup(&badType), RC_API_BAD_OBJ_TYPE);
  kvrObjName noFs = name("/dir", "/*", KVR_OBJ_FILE, "/nofs");
  EXPECT_EQ(beginBackup(&noFs), RC_API_NOT_IN_FS_TABLE);
  kvrQryBackupData v1{};
  v1.stVersion = 1;
  v1.objName = &n;
  v1.objState = KVR_ANY_MATCH;
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrBackup, &v1), RC_API_BAD_VERSION);
  // The same block is used with query types that these calls do not take. The type is reported,
  // not the block's version.
  EXPECT_EQ(kvrBeginQuery(h_, 16, &v1), RC_API_BAD_QUERY_TYPE);
  EXPECT_EQ(rvqBeginQuery(h_, qtKvrAuthNodes, &v1), RC_API_BAD_QUERY_TYPE);
  EXPECT_EQ(plainState(), AN_ST_IDLE);
  EXPECT_EQ(queries(), before);
  // Every begin above failed, so there is no query to fetch from or to end, and both calls must
  // say so.
  DataBlk blk{};
  blk.stVersion = 1;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(kvrEndQuery(h_), RC_API_BAD_CALL_SEQUENCE);
}

// No match ends at once; an early end drains the rest of the answer.
TEST_F(ApiQuery, NoMatchAndAnEarlyEnd) {
  start();
  kvrObjName none = name("/nothing", "/*");
  // A query without a match still begins well; that nothing was found shows at the first fetch.
  ASSERT_EQ(beginBackup(&none), 0);
  kvrQryRespBackupData r{};
  r.stVersion = 6;
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
  EXPECT_EQ(blk.numBytes, 0u);
  EXPECT_EQ(kvrEndQuery(h_), 0);

  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(store("/ten", ("/f" + std::to_string(i)).c_str(), "x"), 0);
  kvrObjName ten = name("/ten", "/*");
  ASSERT_EQ(beginBackup(&ten), 0);
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA);
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA);
  // Two of ten responses have been read, so the end has to take the other eight off the session.
  // If it left them, the next query would start with old answers and not count exactly ten.
  EXPECT_EQ(kvrEndQuery(h_), 0);
  EXPECT_EQ(plainState(), AN_ST_IDLE);
  ASSERT_EQ(beginBackup(&ten), 0);
  EXPECT_EQ(backupNames().size(), 10u);

  // Blocks of exactly their version's size: nothing is written past them.
  struct Case {
    uint16_t version;
    size_t bytes;
  };
  const Case kCases[] = {{2, 2732}, {3, 3024}, {4, 3036}, {5, offsetof(kvrQryRespBackupData, encryptionType)}};
  // One query serves all four versions, because the layout is chosen per fetch. Four of the ten
  // responses are used and the end drains the other six.
  ASSERT_EQ(beginBackup(&ten), 0);
  for (const Case& c : kCases) {
    // The buffer has no room to spare, so a write past the version's size would leave the
    // allocation.
    std::vector<char> exact(c.bytes);
    memcpy(exact.data(), &c.version, 2);
    DataBlk b{};
    b.stVersion = 1;
    b.bufferPtr = exact.data();
    b.bufferLen = static_cast<uint32_t>(exact.size());
    EXPECT_EQ(kvrGetNextQObj(h_, &b), RC_API_MORE_DATA) << c.version;
    EXPECT_EQ(b.numBytes, c.bytes);
  }
  EXPECT_EQ(kvrEndQuery(h_), 0);
}

// An archive query's dates are the caller's to keep: the same block queries
// the same twice. Version 2 answers 2988 bytes, later ones 2992.
TEST_F(ApiQuery, ArchiveCopies) {
  start();
  ASSERT_EQ(store("/arch", "/one", "archived", stArchive, "the first copy"), 0);
  kvrObjName n = name("/arch", "/*");
  kvrQryArchiveData q{};
  q.stVersion = 1;
  q.objName = &n;
  q.insDateLowerBound.year = 2000;
  q.insDateLowerBound.month = 1;
  q.insDateLowerBound.day = 1;
  // An upper bound with year 65535 leaves the range open at the top; the expiration date needs
  // this as well as the insert date, since a zeroed bound would be a limit.
  q.insDateUpperBound.year = 65535;
  q.expDateUpperBound.year = 65535;
  // A copy to compare with after each begin. The block is used three times, so a bound changed by
  // the first begin would also alter the later queries.
  const kvrQryArchiveData copy = q;
  struct Case {
    uint16_t version;
    uint32_t bytes;
  };
  const Case kCases[] = {{2, 2988}, {3, 2992}, {5, 2992}};
  for (const Case& c : kCases) {
    ASSERT_EQ(kvrBeginQuery(h_, qtKvrArchive, &q), 0) << c.version;
    EXPECT_EQ(memcmp(&q, &copy, sizeof q), 0) << "the caller's block changed";
    kvrQryRespArchiveData r{};
    r.stVersion = c.version;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    ASSERT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA) << c.version;
    EXPECT_EQ(blk.numBytes, c.bytes);
    EXPECT_STREQ(r.objName.ll, "/one");
    EXPECT_STREQ(r.descr, "the first copy");
    // The length of "archived", the data stored above.
    EXPECT_EQ(r.sizeEstimate.lo, 8u);
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
    EXPECT_EQ(kvrEndQuery(h_), 0);
  }
  kvrObjName dir = name("/arch", "/*", 6);
  q.objName = &dir;
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrArchive, &q), RC_API_BAD_OBJ_TYPE);
}

// Object information longer than the interface allows is refused, the
// rest of the answer is read away and the caller's block is not written.
TEST_F(ApiQuery, OverlongObjectInformationIsRefused) {
  start();
  ASSERT_EQ(store("/long", "/a", "aa"), 0);
  ASSERT_EQ(store("/long", "/b", "bb"), 0);
  ASSERT_EQ(store("/long", "/c", "archived", stArchive, "a copy"), 0);
  // The return value 3 matches the three objects just stored. The records are changed in the
  // server's inventory, because the objects were sent with information of normal length.
  ASSERT_EQ(apitest::inflateObjInfo(dir_.file("srv/inventory.db"), apitest::kNode, 1000), 3);
  kvrObjName n = name("/long", "/*");
  kvrQryBackupData backup{};
  backup.stVersion = 2;
  backup.objName = &n;
  backup.objState = KVR_ANY_MATCH;
  kvrQryABackupData active{};
  active.stVersion = 1;
  active.objName = &n;
  kvrQryArchiveData archive{};
  archive.stVersion = 1;
  archive.objName = &n;
  archive.insDateUpperBound.year = 65535;
  archive.expDateUpperBound.year = 65535;
  struct Case {
    const char* what;
    uint32_t type;
    void* block;
    uint16_t version;  // of the response block
  } const kCases[] = {
      {"backup", qtKvrBackup, &backup, 6},
      {"active", qtKvrBackupActive, &active, 1},
      {"archive", qtKvrArchive, &archive, 5},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(kvrBeginQuery(h_, static_cast<kvrQueryType>(c.type), c.block), 0) << c.what;
    // One block type serves all three queries, since it is the largest. Each response begins with
    // its version, so setting stVersion here works for the other layouts too.
    kvrQryRespBackupData r;  // the largest response block
    memset(&r, 0xAB, sizeof r);
    r.stVersion = c.version;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_OBJINFO_TOO_LONG) << c.what;
    EXPECT_EQ(blk.numBytes, 0u);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r);
    // Every byte after the version must still hold the fill. The version is left out of the count
    // because the test set it itself.
    EXPECT_EQ(std::count(bytes + sizeof r.stVersion, bytes + sizeof r, 0xAB),
              static_cast<long>(sizeof r - sizeof r.stVersion))
        << c.what << ": the caller's block was written";
    // The backup and active queries each have a second object waiting. It must not be delivered
    // after the error: the query is over and reports its end.
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED) << c.what;
    EXPECT_EQ(kvrEndQuery(h_), 0) << c.what;
  }
  // The session stays in step with the server.
  ASSERT_EQ(store("/long", "/d", "dd"), 0);
  kvrObjName d = name("/long", "/d");
  backup.objName = &d;
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrBackup, &backup), 0);
  EXPECT_EQ(backupNames(), std::vector<std::string>{"/d"});
}

// The option query answers the entries of the domain lists, one per call;
// other options of the table have nothing to return.
TEST_F(ApiQuery, OptionValues) {
  // The last argument is the text of the client's options, which gives the DOMAIN list its three
  // entries in this order.
  start("", false, 0, "DOMAIN /home /var /opt\n");
  struct Case {
    const char* option;
    int begin;
    std::vector<std::string> values;
  } const kCases[] = {
      {"DOMAIN", 0, {"/home", "/var", "/opt"}},
      {"domain", 0, {"/home", "/var", "/opt"}},
      {"DOMAIN.NAS", 0, {}},
      {"TCPPORT", 0, {}},
      {"LANGUAGE", RC_OPT_INVALID, {}},
      {"NOSUCHOPTION", RC_OPT_INVALID, {}},
      {"", RC_OPT_INVALID, {}},
  };
  for (const Case& c : kCases) {
    kvrQryOptionData q{};
    q.stVersion = 1;
    snprintf(q.optName, sizeof q.optName, "%s", c.option);
    ASSERT_EQ(kvrBeginQuery(h_, qtKvrOption, &q), c.begin) << c.option;
    // A refused begin leaves no query open, so there is nothing to fetch or end.
    if (c.begin != 0) continue;
    std::vector<std::string> got;
    kvrQryRespOptionData r{};
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    int rc = 0;
    // The longest list needs four calls, three values and the end. The limit of 10 stops a query
    // that would never finish.
    for (int i = 0; i < 10 && (rc = kvrGetNextQObj(h_, &blk)) == RC_API_MORE_DATA; ++i) {
      // The length follows the value: "/home" gives 2 bytes of version, 5 characters and a
      // terminator, 8 in all.
      EXPECT_EQ(blk.numBytes, sizeof r.stVersion + strlen(r.optValue) + 1) << c.option;
      got.push_back(r.optValue);
    }
    EXPECT_EQ(rc, RC_FINISHED) << c.option;
    EXPECT_EQ(got, c.values) << c.option;
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED) << c.option;
    EXPECT_EQ(kvrEndQuery(h_), 0) << c.option;
  }
  // A buffer too small for the value leaves it for the next call.
  kvrQryOptionData q{};
  q.stVersion = 1;
  snprintf(q.optName, sizeof q.optName, "DOMAIN");
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrOption, &q), 0);
  // "/home" needs 8 bytes, so 7 are refused without touching the buffer and 8 are just enough. The
  // ninth byte is a guard that must keep its x.
  char small[9];
  memset(small, 'x', sizeof small);
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = small;
  blk.bufferLen = 7;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, 'x'));
  blk.bufferLen = 8;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA);
  // The explicit length of 6 includes the terminator in the comparison.
  EXPECT_EQ(std::string(small + 2, 6), std::string("/home\0", 6));
  EXPECT_EQ(small[8], 'x');
  // A missing block is an error of this call alone. The query stays open with "/var" and "/opt"
  // unread, and the end still succeeds.
  EXPECT_EQ(kvrGetNextQObj(h_, nullptr), RC_API_NULL_DATABLK);
  EXPECT_EQ(kvrEndQuery(h_), 0);
}

// FROMOWNER root queries every owner's objects.
TEST_F(ApiQuery, FromOwnerRootAsksForAllOwners) {
  start();
  kvrObjName n = name("/own", "/f");
  // The object is sent step by step, not through store(), because its owner must be bob. The
  // management class is bound inside the transaction before the object is sent, and the commit
  // makes it visible to the queries below.
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrBindMCOut_t bound{};
  bound.stVersion = 1;
  ASSERT_EQ(kvrBindMC(h_, &n, stBackup, &bound), 0);
  kvrObjAttr attr{};
  attr.stVersion = 3;
  strcpy(attr.owner, "bob");
  attr.sizeEstimate.lo = 1;
  char byte[] = "b";
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = byte;
  blk.bufferLen = 1;
  ASSERT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, &attr, &blk), 0);
  ASSERT_EQ(kvrEndSendObj(h_), 0);
  uint16_t reason = 0;
  ASSERT_EQ(kvrEndTxn(h_, KVR_VOTE_COMMIT, &reason), 0);
  kvrObjName all = name("/own", "/*");
  char alice[] = "alice";
  // Alice owns nothing here, so her query is empty. With fromOwner set to root the same query
  // finds bob's file, which means the option overrides the owner in the query block.
  ASSERT_EQ(beginBackup(&all, KVR_ANY_MATCH, alice), 0);
  EXPECT_TRUE(backupNames().empty());
  strcpy(data()->options->ctl.fromOwner, "root");
  ASSERT_EQ(beginBackup(&all, KVR_ANY_MATCH, alice), 0);
  EXPECT_EQ(backupNames(), std::vector<std::string>{"/f"});
  // Cleared so that the option does not reach whatever still uses this session.
  data()->options->ctl.fromOwner[0] = '\0';
}

// A begin whose query cannot be sent leaves the session in step.
TEST_F(ApiQuery, TheNextBeginWorksAfterARefusedRestore) {
  start();
  ASSERT_EQ(store("/dir", "/x", "x"), 0);
  std::vector<dsStruct64_t> ids(1);
  ids[0].lo = static_cast<uint32_t>(storedIds()[0]);
  // Giving an array of partial object data asks for a partial restore, which is refused here. The
  // single id is a real stored one, so the refusal does not come from an unknown object.
  std::vector<PartialObjData> parts(1);
  rvqGetList list{};
  list.stVersion = 3;
  list.numObjId = 1;
  list.objId = ids.data();
  list.partialObjData = parts.data();
  kvrBeginGetDataExIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = h_;
  in.objList = &list;
  kvrBeginGetDataExOut_t out{};
  out.stVersion = 1;
  // The refusal must leave neither an open call nor unread data on the session, as the query that
  // follows depends on both.
  EXPECT_EQ(kvrBeginGetDataEx(&in, &out), RC_API_NO_PARTIAL);
  kvrObjName n = name("/dir", "/*");
  ASSERT_EQ(beginBackup(&n), 0);
  EXPECT_EQ(backupNames(), std::vector<std::string>{"/x"});
}

// The classic calls: their versions and what each copies.
TEST_F(ApiQuery, ClassicBlocks) {
  start();
  ASSERT_EQ(store("/dir", "/c", "classic"), 0);
  ASSERT_EQ(store("/arch", "/c", "classic", stArchive, "d"), 0);
  S_rvqObjName n{};
  strcpy(n.fs, kFs);
  strcpy(n.hl, "/dir");
  strcpy(n.ll, "/*");
  n.objType = KVR_OBJ_FILE;
  rvqQryBackupData q{};
  q.stVersion = 1;
  q.objName = &n;
  q.objState = KVR_ANY_MATCH;
  struct Case {
    uint16_t version;
    uint32_t bytes;
    int rc;
  };
  // The classic call takes versions 1 and 5 here and refuses 3 and 7, unlike the kvr call, which
  // accepts 3.
  const Case kCases[] = {{1, 2704, RC_API_MORE_DATA},
                         {5, static_cast<uint32_t>(offsetof(kvrQryRespBackupData, encryptionType)),
                          RC_API_MORE_DATA},
                         {3, 0, RC_API_BAD_VERSION},
                         {7, 0, RC_API_BAD_VERSION}};
  for (const Case& c : kCases) {
    // Each case has its own query. After a bad version the response has not been fetched, and the
    // end must clear it before the next case begins.
    ASSERT_EQ(rvqBeginQuery(h_, qtKvrBackup, &q), 0);
    kvrQryRespBackupData r;
    memset(&r, 0xCD, sizeof r);
    r.stVersion = c.version;
    // Set by hand, because the fill would leave a nonzero value in it.
    r.wantGroupMembers = 0;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    EXPECT_EQ(rvqGetNextQObj(h_, &blk), c.rc) << c.version;
    if (c.rc == RC_API_MORE_DATA) {
      EXPECT_EQ(blk.numBytes, c.bytes);
      // The classic call writes the name in the S_rvqObjName layout, so it is read through that
      // type. The delimiter of the larger name structure is not part of it and keeps the fill.
      EXPECT_STREQ(reinterpret_cast<S_rvqObjName*>(&r.objName)->ll, "/c");
      EXPECT_EQ(static_cast<unsigned char>(r.objName.dirDelimiter), 0xCD);
      if (c.version == 1) {
        // Version 1 ends at 2704 bytes, before this field.
        EXPECT_EQ(r.restoreOrderExt[0], 0xCDCDCDCDu);
      }
      if (c.version == 5) {
        // With wantGroupMembers at 0 the count is left alone, even in version 5.
        EXPECT_EQ(r.groupMemberCount, 0xCDCD);
      }
    }
    EXPECT_EQ(rvqEndQuery(h_), 0);
  }
  // A classic archive response of version 1 ends after objInfo.
  S_rvqObjName an = n;
  strcpy(an.hl, "/arch");
  rvqQryArchiveData aq{};
  aq.stVersion = 1;
  aq.objName = &an;
  aq.insDateUpperBound.year = 65535;
  aq.expDateUpperBound.year = 65535;
  ASSERT_EQ(rvqBeginQuery(h_, qtKvrArchive, &aq), 0);
  kvrQryRespArchiveData ar;
  memset(&ar, 0xCD, sizeof ar);
  ar.stVersion = 1;
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&ar);
  // Exactly the length of the version 1 layout, which must be enough. The restoreOrderExt field
  // behind it therefore keeps its fill.
  blk.bufferLen = 2960;
  EXPECT_EQ(rvqGetNextQObj(h_, &blk), RC_API_MORE_DATA);
  EXPECT_EQ(blk.numBytes, 2960u);
  EXPECT_STREQ(ar.descr, "d");
  EXPECT_EQ(ar.restoreOrderExt[0], 0xCDCDCDCDu);
  EXPECT_EQ(rvqGetNextQObj(h_, &blk), RC_FINISHED);
  EXPECT_EQ(rvqEndQuery(h_), 0);
}

// Management classes come from the policy set of the sign-on.
TEST_F(ApiQuery, ManagementClasses) {
  start("mgmtclass A\nmgmtclass B\nmgmtclass C\n");
  // Collects the class names and appends every return code to codes, first that of the begin, then
  // one per fetch. This lets a caller see at which step a query failed. The caller clears codes
  // between queries.
  auto names = [&](const char* name, uint32_t detail, uint16_t version, std::vector<int>* codes) {
    std::vector<std::string> out;
    std::string mc = name;
    kvrQryMCData q{};
    q.stVersion = 1;
    q.mcName = mc.data();
    q.mcDetail = detail;
    int rc = kvrBeginQuery(h_, qtKvrMC, &q);
    codes->push_back(rc);
    // Without a successful begin there is no query to end, so the lambda returns before
    // kvrEndQuery.
    if (rc != 0) return out;
    kvrQryRespMCDetailData r{};
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    do {
      r.stVersion = version;
      rc = kvrGetNextQObj(h_, &blk);
      codes->push_back(rc);
      if (rc == RC_API_MORE_DATA) out.push_back(r.mcName);
    } while (rc == RC_API_MORE_DATA);
    EXPECT_EQ(kvrEndQuery(h_), 0);
    return out;
  };
  std::vector<int> codes;
  // An empty name asks for all classes: the three from the start text and STANDARD.
  EXPECT_EQ(names("", 0, 1, &codes), (std::vector<std::string>{"A", "B", "C", "STANDARD"}));
  EXPECT_EQ(codes.back(), RC_FINISHED);
  codes.clear();
  EXPECT_EQ(names("b", 0, 1, &codes), std::vector<std::string>{"B"});
  EXPECT_EQ(codes, (std::vector<int>{0, RC_API_MORE_DATA, RC_FINISHED}));
  codes.clear();
  EXPECT_TRUE(names("NOSUCH", 0, 1, &codes).empty());
  // A name of valid length that does not exist is noticed at the first fetch, so the begin still
  // gives 0 and the query has to be ended.
  EXPECT_EQ(codes, (std::vector<int>{0, RC_API_BAD_MC_NAME}));
  codes.clear();
  // 31 characters are too many for a class name. This is found at the begin, so there is a single
  // code and the handle stays idle.
  EXPECT_TRUE(names(std::string(31, 'A').c_str(), 0, 1, &codes).empty());
  EXPECT_EQ(codes, (std::vector<int>{RC_API_BAD_MC_NAME}));
  EXPECT_EQ(plainState(), AN_ST_IDLE);

  // The detailed form by version: sizes and where the backup part lies.
  struct Case {
    uint16_t version;
    uint32_t bytes;
    size_t backAt;
  };
  const Case kCases[] = {{1, 436, 360}, {2, 456, 372}, {3, 460, 376}};
  for (const Case& c : kCases) {
    std::string mc = "standard";
    kvrQryMCData q{};
    q.stVersion = 1;
    q.mcName = mc.data();
    q.mcDetail = 1;
    ASSERT_EQ(kvrBeginQuery(h_, qtKvrMC, &q), 0);
    // A plain byte buffer is used because the backup part moves with the version, at 360, 372 or
    // 376, and the fields of the newest structure would not fit the older layouts.
    char buf[sizeof(kvrQryRespMCDetailData)];
    memset(buf, 0x11, sizeof buf);
    *reinterpret_cast<uint16_t*>(buf) = c.version;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = buf;
    // One byte less than the version needs is refused and the response is kept, so the second call
    // with the exact length gets it.
    blk.bufferLen = c.bytes - 1;
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_BUFFER_TOO_SMALL);
    blk.bufferLen = c.bytes;
    ASSERT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA) << c.version;
    EXPECT_EQ(blk.numBytes, c.bytes);
    EXPECT_STREQ(buf + 2, "STANDARD");
    EXPECT_STREQ(buf + c.backAt, "STANDARD") << c.version;
    // The destination lies 44 bytes into the backup part. For version 2 that is 372 + 44 = 416,
    // the offset used for the classic call below.
    EXPECT_STREQ(buf + c.backAt + (c.version == 1 ? 44 : 44), "BACKUPPOOL") << c.version;
    // The guard byte exists just for layouts that end before the buffer does.
    if (c.bytes < sizeof buf) {
      EXPECT_EQ(buf[c.bytes], 0x11) << "past the block";
    }
    EXPECT_EQ(kvrEndQuery(h_), 0);
  }
  // The classic call with details and version 2: 456 bytes.
  rvqQryMCData cq{};
  cq.stVersion = 1;
  char standard[] = "STANDARD";
  cq.mcName = standard;
  cq.mcDetail = 1;
  ASSERT_EQ(rvqBeginQuery(h_, qtKvrMC, &cq), 0);
  char buf[460];
  memset(buf, 0, sizeof buf);
  *reinterpret_cast<uint16_t*>(buf) = 2;
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = buf;
  blk.bufferLen = sizeof buf;
  EXPECT_EQ(rvqGetNextQObj(h_, &blk), RC_API_MORE_DATA);
  EXPECT_EQ(blk.numBytes, 456u);
  EXPECT_STREQ(buf + 372, "STANDARD");
  EXPECT_STREQ(buf + 416, "BACKUPPOOL");
  EXPECT_EQ(rvqEndQuery(h_), 0);
}

// File spaces: registered with the library's header and type prefix, which
// the query removes again for version-1 blocks.
TEST_F(ApiQuery, FileSpaces) {
  start("", false);
  char app1[] = "/app1";
  char db[] = "DB";
  kvrRegFSData reg{};
  reg.stVersion = 1;
  reg.fsName = app1;
  reg.fsType = db;
  reg.occupancy.lo = 100;
  reg.capacity.lo = 1000;
  reg.fsInfoLen = 5;
  memcpy(reg.fsInfo, "info!", 5);
  ASSERT_EQ(kvrRegisterFS(h_, &reg), 0);
  // Registering the same name twice is an error and leaves the first registration in place.
  EXPECT_EQ(kvrRegisterFS(h_, &reg), 2062);
  // One byte more than the 480 allowed. The registration fails, so "/app2" stays unknown to the
  // server, which the update and delete checks at the end rely on.
  reg.fsInfoLen = 481;
  char app2[] = "/app2";
  reg.fsName = app2;
  EXPECT_EQ(kvrRegisterFS(h_, &reg), 2106);
  // The most information a registration takes comes back whole.
  char big[] = "/big";
  reg.fsName = big;
  reg.fsInfoLen = 480;
  memset(reg.fsInfo, 'i', 480);
  ASSERT_EQ(kvrRegisterFS(h_, &reg), 0);
  {
    kvrQryFSData q{};
    q.stVersion = 1;
    q.fsName = big;
    ASSERT_EQ(kvrBeginQuery(h_, qtKvrFilespace, &q), 0);
    kvrQryRespFSData r{};
    r.stVersion = 1;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_MORE_DATA);
    // The string is built from the returned length, so the check does not depend on a terminator
    // after 480 full bytes.
    EXPECT_EQ(std::string(r.fsInfo, r.fsInfoLen), std::string(480, 'i'));
    EXPECT_EQ(kvrEndQuery(h_), 0);
  }
  char rel[] = "app3";
  reg.fsName = rel;
  reg.fsInfoLen = 0;
  EXPECT_EQ(kvrRegisterFS(h_, &reg), RC_API_BAD_FS_NAME);

  // The server keeps the type with its prefix and the header before the
  // caller's bytes.
  DSDATA* d = data();
  // Asked through the lower-level calls, which show the stored form that kvrGetNextQObj converts.
  ASSERT_EQ(cuFSQry(d->session, apitest::kNode, "/app1", 0), 0);
  char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
  unsigned char info[CU_FS_INFO_RESULT];
  uint16_t infoLen = 0;
  uint32_t fsID = 0;
  uint64_t occ = 0, cap = 0;
  nfDate s{}, c{}, i{}, del{};
  uint8_t ren = 0;
  int uc = 0;
  ASSERT_EQ(apicuGetFSQryResp(d->session, name, &fsID, type, info, &infoLen, &occ, &cap, &s, &c,
                              &i, &ren, &uc, &del),
            0);
  EXPECT_STREQ(type, "API:DB");
  // The 12 bytes of header and the 5 of "info!".
  ASSERT_EQ(infoLen, 17u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 7), std::string(7, '\x33'));
  EXPECT_EQ(info[8], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info) + 12, 5), "info!");
  // The answer is read to its end, as this query has no kvrEndQuery to drain it and the session is
  // used again below.
  EXPECT_EQ(apicuGetFSQryResp(d->session, name, &fsID, type, info, &infoLen, &occ, &cap, &s, &c,
                              &i, &ren, &uc, &del),
            RC_FINISHED);

  struct Case {
    uint16_t version;
    uint32_t len;
    int rc;
    const char* type;
  };
  // For version 4, 1604 bytes are still too few and 1612 fit. In the good cases the buffer has
  // exactly the version's length, so numBytes must equal it.
  const Case kCases[] = {{1, 1580, RC_API_MORE_DATA, "DB"},
                         {2, 1596, RC_API_MORE_DATA, "API:DB"},
                         {4, 1604, RC_API_BUFFER_TOO_SMALL, ""},
                         {4, 1612, RC_API_MORE_DATA, "API:DB"}};
  for (const Case& k : kCases) {
    kvrQryFSData q{};
    q.stVersion = 1;
    q.fsName = app1;
    ASSERT_EQ(kvrBeginQuery(h_, qtKvrFilespace, &q), 0);
    kvrQryRespFSData r{};
    r.stVersion = k.version;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = k.len;
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), k.rc) << k.version << " " << k.len;
    if (k.rc == RC_API_MORE_DATA) {
      EXPECT_EQ(blk.numBytes, k.len);
      EXPECT_STREQ(r.fsName, "/app1");
      EXPECT_STREQ(r.fsType, k.type) << k.version;
      EXPECT_EQ(std::string(r.fsInfo, r.fsInfoLen), "info!");
      EXPECT_EQ(r.capacity.lo, 1000u);
      if (k.version == 4) {
        EXPECT_NE(r.fsID, 0u);
      }
    }
    // In the case with the short buffer the response is still pending, and the end has to remove
    // it.
    EXPECT_EQ(kvrEndQuery(h_), 0);
  }
  // The classic query keeps the prefix for every classic version.
  rvqQryFSData cq{};
  cq.stVersion = 1;
  cq.fsName = app1;
  ASSERT_EQ(rvqBeginQuery(h_, qtKvrFilespace, &cq), 0);
  kvrQryRespFSData cr{};
  cr.stVersion = 1;
  DataBlk cblk{};
  cblk.stVersion = 1;
  cblk.bufferPtr = reinterpret_cast<char*>(&cr);
  cblk.bufferLen = sizeof cr;
  EXPECT_EQ(rvqGetNextQObj(h_, &cblk), RC_API_MORE_DATA);
  EXPECT_EQ(cblk.numBytes, 1580u);
  EXPECT_STREQ(cr.fsType, "API:DB");
  EXPECT_EQ(rvqEndQuery(h_), 0);

  // Updates and deletion.
  kvrFSUpd upd{};
  upd.stVersion = 1;
  upd.fsType = db;
  // Too long on purpose. The length matters just when the mask in the last argument selects the
  // information: 0x60 succeeds with it, 0x04 gives the 2106 also seen at registration.
  upd.fsInfoLen = 600;
  EXPECT_EQ(kvrUpdateFS(h_, app1, &upd, 0x01), 2012);
  EXPECT_EQ(kvrUpdateFS(h_, app1, &upd, 0x60), 0);
  EXPECT_EQ(kvrUpdateFS(h_, app1, &upd, 0x04), 2106);
  EXPECT_EQ(kvrUpdateFS(h_, app2, &upd, 0x60), RC_API_FS_NOT_REGISTERED);
  // An unknown repository value is refused and nothing is deleted, so the full deletion two calls
  // later still finds "/app1".
  EXPECT_EQ(kvrDeleteFS(h_, app1, 12), 2015);
  EXPECT_EQ(kvrDeleteFS(h_, app2, KVR_REPOS_ALL), 2060);
  EXPECT_EQ(kvrDeleteFS(h_, app1, KVR_REPOS_ALL), 0);
  kvrQryFSData q{};
  q.stVersion = 1;
  q.fsName = app1;
  // A query for the deleted name begins as usual and ends at the first fetch; a missing file space
  // is no error here.
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrFilespace, &q), 0);
  kvrQryRespFSData r{};
  r.stVersion = 1;
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
  EXPECT_EQ(kvrEndQuery(h_), 0);
}

}  // namespace
