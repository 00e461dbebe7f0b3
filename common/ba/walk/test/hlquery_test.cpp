#include "common/ba/walk/hlquery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/cu/cuqrepos.h"
#include "common/cu/cuverb.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

nfDate day(unsigned d) { return nfDate{{0x07, 0xEA}, 5, static_cast<uint8_t>(d), 12, 0, 0}; }

// One answer of a backup (or archive) query for a directory /home/dir
// stored on insDate with version id id; hl, when given, replaces the path.
Bytes qryResp(unsigned code, unsigned id, const nfDate& ins, const std::string& hl = "/home/") {
  const std::string ll = "dir";
  Bytes v(cuVarOff(code));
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
  SetTwo(attr.data() + NAH_OFF_OBJTYPE, ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY);
  SetFour(v.data() + cuFieldOff(code, "fsID"), 7);
  v[cuFieldOff(code, "objType")] = 2;
  bytes("hl", Bytes(hl.begin(), hl.end()));
  bytes("ll", Bytes(ll.begin(), ll.end()));
  SetFour(v.data() + cuFieldOff(code, "versIdLo"), id);
  if (code == VB_BackQryResp) v[cuFieldOff(code, "objState")] = 1;
  memcpy(v.data() + cuFieldOff(code, "insDate"), &ins, sizeof ins);
  bytes("objInfo", attr);
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  v[2] = static_cast<unsigned char>(code);
  v[3] = 0xA5;
  return v;
}

Bytes endOfQuery() { return cutest::shortVerb(VB_EndTxn, {1, 0}); }
Bytes nothingStored() { return cutest::shortVerb(VB_EndTxn, {2, 2}); }

class HlQueryTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    if (HasFatalFailure()) return;
    setFuncMap({});
    fs = fmNewFileSpec("/home", "/home", "/dir");
    ASSERT_NE(fs, nullptr);
    fs->fsID = 7;
  }
  void TearDown() override {
    hlResettoDate(nullptr);
    if (fs) fmDeleteFileSpec(fs);
    CuSessionTest::TearDown();
  }
  int backup(dsBackType_t type = BACKTYPE_INCREMENTAL) {
    return hlQryOneObj(sess, HL_QRY_BACKUP, fs, HL_STATE_ACTIVE, "NODE", "", 1, &attr, &srv,
                       nullptr, nullptr, type);
  }
  // The verbs the client sent, by code.
  std::vector<unsigned> sentCodes() {
    std::vector<unsigned> codes;
    while (!nothingSent()) {
      Bytes v = clientSent();
      if (v.empty()) break;
      codes.push_back(v[2] == 8 ? GetFour(v.data() + 4) : v[2]);
    }
    return codes;
  }
  fileSpec_t* fs = nullptr;
  Attrib attr{};
  ServerAttrib srv{};
};

// The date in force is the caller's value at the time it was set: freeing
// or changing the caller's date afterwards does not move it.
TEST_F(HlQueryTest, PointInTimeDateIsCopiedWhenSet) {
  auto date = std::make_unique<nfDate>(day(10));
  hlSettoDate(date.get());
  *date = day(1);
  date.reset();
  serverSends(qryResp(VB_BackQryResp, 1, day(5)));
  serverSends(qryResp(VB_BackQryResp, 2, day(20)));
  serverSends(endOfQuery());
  ASSERT_EQ(backup(), RC_OK);
  EXPECT_EQ(srv.objId, 1u);
  const nfDate d5 = day(5);
  EXPECT_EQ(dateCmp(&srv.insDate, &d5), 0);

  nfDate got{};
  EXPECT_EQ(hlGetToDate(&got), 1);
  const nfDate d10 = day(10);
  EXPECT_EQ(dateCmp(&got, &d10), 0);
  hlResettoDate(nullptr);
  EXPECT_EQ(hlGetToDate(&got), 0);
}

TEST_F(HlQueryTest, NewestVersionRule) {
  struct Case {
    const char* what;
    bool pit;  // day 10 in force
    nfDate first, second;
    uint64_t wantId;  // 0: nothing kept, the insert date stays zero
  } const kCases[] = {
      {"later wins", false, day(3), day(4), 2},
      {"earlier read later keeps the first", false, day(4), day(3), 1},
      {"equal keeps the first", false, day(4), day(4), 1},
      {"a version after the date is skipped", true, day(11), day(9), 2},
      {"only versions after the date", true, day(11), day(12), 0},
  };
  for (const Case& c : kCases) {
    const nfDate d10 = day(10);
    hlSettoDate(c.pit ? &d10 : nullptr);
    serverSends(qryResp(VB_BackQryResp, 1, c.first));
    serverSends(qryResp(VB_BackQryResp, 2, c.second));
    serverSends(endOfQuery());
    EXPECT_EQ(backup(), RC_OK) << c.what;
    EXPECT_EQ(srv.objId, c.wantId) << c.what;
    const nfDate zero{};
    EXPECT_EQ(dateCmp(&srv.insDate, &zero) == 0, c.wantId == 0) << c.what;
    sentCodes();
  }
}

TEST_F(HlQueryTest, ArchivedRootFoundOrNot) {
  serverSends(nothingStored());
  EXPECT_EQ(hlQryOneObj(sess, HL_QRY_ARCHIVE, fs, 0, "NODE", "root", 2, &attr, &srv, "d", nullptr,
                        BACKTYPE_ARCHIVE),
            RC_SRV_NO_MATCH);
  EXPECT_EQ(srv.objId, 0u);
  sentCodes();

  serverSends(qryResp(VB_ArchQryResp, 4, day(2)));
  serverSends(qryResp(VB_ArchQryResp, 5, day(6)));
  serverSends(endOfQuery());
  EXPECT_EQ(hlQryOneObj(sess, HL_QRY_ARCHIVE, fs, 0, "NODE", "root", 2, &attr, &srv, "d", nullptr,
                        BACKTYPE_ARCHIVE),
            RC_OK);
  EXPECT_EQ(srv.objId, 5u);
  EXPECT_STREQ(fs->hl, "/home");
  EXPECT_STREQ(fs->ll, "/dir");
}

// A kind this module does not know asks nothing beyond the transaction
// start; a differential group backup counts it as not in the group.
TEST_F(HlQueryTest, UnknownKindSendsNoQuery) {
  for (dsBackType_t type : {BACKTYPE_INCREMENTAL, BACKTYPE_GROUP_DIFF, BACKTYPE_APP_CHANGED}) {
    const int want = type == BACKTYPE_INCREMENTAL ? RC_OK : RC_SRV_NO_MATCH;
    EXPECT_EQ(hlQryOneObj(sess, 12, fs, 1, "NODE", "", 1, &attr, &srv, nullptr, nullptr, type),
              want)
        << type;
    EXPECT_EQ(sentCodes(), std::vector<unsigned>{VB_BeginTxn}) << type;
  }
}

// A full group backup: a version with another id than the one recorded
// makes the object not a member.
TEST_F(HlQueryTest, FullGroupChecksTheRecordedId) {
  fs->groupObjId = 1;
  serverSends(qryResp(VB_BackQryResp, 1, day(2)));
  serverSends(endOfQuery());
  EXPECT_EQ(backup(BACKTYPE_GROUP_FULL), RC_OK);
  sentCodes();
  serverSends(qryResp(VB_BackQryResp, 9, day(2)));
  serverSends(endOfQuery());
  EXPECT_EQ(backup(BACKTYPE_GROUP_FULL), RC_SRV_NO_MATCH);
}

// A name longer than any the client can hold is the server's protocol
// failure, not an overrun of the query's buffers.
TEST_F(HlQueryTest, OverlongResponseNameIsRefused) {
  serverSends(qryResp(VB_BackQryResp, 1, day(2), "/" + std::string(CU_QRY_HL_SIZE + 10, 'p') + "/"));
  EXPECT_EQ(backup(), RC_SESSION_FAILURE);
  EXPECT_STREQ(fs->hl, "/home");
}

// A version that lists no group is no member of one: the query answers
// "nothing" and leaves the specification and the answer untouched.
TEST_F(HlQueryTest, GroupMemberNeedsTheGroupListed) {
  serverSends(qryResp(VB_BackQryResp, 1, day(2), "/other/"));
  serverSends(qryResp(VB_BackQryResp, 2, day(3), "/other/"));
  serverSends(endOfQuery());
  EXPECT_EQ(hlQryOneGroupObj(sess, fs, "NODE", "", 77, &attr, &srv), RC_SRV_NO_MATCH);
  EXPECT_STREQ(fs->hl, "/home");
  EXPECT_EQ(srv.objId, 0u);
}

}  // namespace
