#include "common/ba/restore/nqrrequest.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/curestor.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

// A restore object with its global data and one request whose source and
// destination the test names.
class NqrRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ro_ = new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr);
    ASSERT_NE(ro_, nullptr);
    rmSetRestGlobalData(ro_, &gd_);
    gd_.setReplace(2);
    gd_.setMountWait(2);
    spec_ = new_RestoreSpec(-1);
    ASSERT_NE(spec_, nullptr);
  }
  void TearDown() override {
    if (spec_ != nullptr) {
      fmDeleteFileSpec(spec_->srcFileSpec);
      fmDeleteFileSpec(spec_->destFileSpec);
      spec_->srcFileSpec = spec_->destFileSpec = nullptr;
      delete_RestoreSpec(spec_);
    }
    if (ro_ != nullptr) delete_RestoreObj(ro_);
  }
  void source(const char* hl, const char* ll) {
    spec_->srcFileSpec = fmNewFileSpec("/home", hl, ll);
  }
  void dest(const char* fs, const char* hl, const char* ll) {
    spec_->destFileSpec = fmNewFileSpec(fs, hl, ll);
  }
  std::vector<unsigned char> build(int* rc) {
    std::vector<unsigned char> buf(NQR_OPTIONS_BLOCK_SIZE, 0xEE);
    unsigned short len = 0xBEEF;
    *rc = buildOptionsInfo(ro_, spec_, buf.data(), &len);
    if (*rc != 0) {
      EXPECT_EQ(len, 0xBEEF) << "length written on failure";
      for (unsigned char b : buf) EXPECT_EQ(b, 0xEE) << "block written on failure";
      return {};
    }
    buf.resize(len);
    return buf;
  }
  static unsigned u16(const std::vector<unsigned char>& b, size_t at) {
    return (static_cast<unsigned>(b.at(at)) << 8) | b.at(at + 1);
  }

  DccRestoreGlobalData gd_;
  void* ro_ = nullptr;
  RestoreSpec_t* spec_ = nullptr;
};

TEST_F(NqrRequest, BlockWithoutDestinationOrSubPathIsTenPlusSource) {
  source("", "/a");
  spec_->preservePath = 2;
  spec_->procSubDirs = 1;
  int rc = -1;
  std::vector<unsigned char> b = build(&rc);
  ASSERT_EQ(rc, 0);
  const std::string src = "/home/a";
  ASSERT_EQ(b.size(), 10 + src.size() + 1);
  EXPECT_EQ(b[0], 2);               // preservePath
  EXPECT_EQ(b[1], 2);               // REPLACE YES
  EXPECT_EQ(b[2], NQR_SUBDIRS_YES);  // procSubDirs
  EXPECT_EQ(u16(b, 3), src.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[5])), src);
  const size_t after = 5 + src.size() + 1;
  EXPECT_EQ(u16(b, after), 0u);   // no destination
  EXPECT_EQ(b[after + 2], 0);     // restoreIfNewer
  EXPECT_EQ(u16(b, after + 3), 0u);  // no sub-path
}

TEST_F(NqrRequest, SourceWithSubDirsIsSentWithMatchAllButBlockKeepsIt) {
  source("", "/a");
  spec_->procSubDirs = 1;
  fileSpec_t* req = nqrBuildRequestSpec(spec_);
  ASSERT_NE(req, nullptr);
  EXPECT_STREQ(fmGetFullName(req), "/home/a/*");
  fmDeleteFileSpec(req);
  EXPECT_STREQ(fmGetFullName(spec_->srcFileSpec), "/home/a");

  spec_->procSubDirs = 0;
  req = nqrBuildRequestSpec(spec_);
  ASSERT_NE(req, nullptr);
  EXPECT_STREQ(fmGetFullName(req), "/home/a");
  fmDeleteFileSpec(req);
}

// The request field is 0/1 while the block's byte is 1 yes, 2 no: a 0 must
// not travel as 0, which a restart would read as neither.
TEST_F(NqrRequest, ProcSubDirsZeroIsWrittenAsNo) {
  source("", "/a");
  spec_->procSubDirs = 0;
  int rc = -1;
  std::vector<unsigned char> b = build(&rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(b[NQR_OB_PROC_SUBDIRS], NQR_SUBDIRS_NO);
}

TEST_F(NqrRequest, DirectoryDestinationGetsDelimiterAndSubPathIsCounted) {
  source("", "/a");
  dest("/tmp", "/x", "");
  spec_->restoreIfNewer = 1;
  char sub[] = "/var/dc/N1";
  rmSetDcSubPath(ro_, sub);
  int rc = -1;
  std::vector<unsigned char> b = build(&rc);
  ASSERT_EQ(rc, 0);
  const size_t n1 = std::strlen("/home/a") + 1;
  const size_t at = 5 + n1;
  ASSERT_EQ(u16(b, at), std::strlen("/tmp/x/") + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at + 2])), "/tmp/x/");
  const size_t n2 = std::strlen("/tmp/x/") + 1;
  EXPECT_EQ(b[at + 2 + n2], 1);  // restoreIfNewer
  EXPECT_EQ(u16(b, at + 3 + n2), sizeof sub);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at + 5 + n2])), sub);
  EXPECT_EQ(b.size(), 10 + n1 + n2 + sizeof sub);
  rmSetDcSubPath(ro_, nullptr);
}

// Source and destination may each be several kilobytes; together they must
// be refused before a byte goes into the caller's buffer.
TEST_F(NqrRequest, OversizeNamesAreRefusedBeforeWriting) {
  const std::string longName = "/" + std::string(1800, 'n');
  struct Case {
    size_t destLen;
    int want;
  };
  // Source full name is "/home" + longName (1806 bytes with its zero).
  const size_t n1 = 5 + longName.size() + 1;
  const size_t fits = NQR_OPTIONS_BLOCK_SIZE - 10 - n1;  // n2 that just fits
  const Case kCases[] = {{fits, 0}, {fits + 1, RC_OPERAND_TOO_LONG}, {8000, RC_OPERAND_TOO_LONG}};
  source("", longName.c_str());
  for (const Case& c : kCases) {
    fmDeleteFileSpec(spec_->destFileSpec);
    // destination "/d" + ll of destLen - 3 characters: full name destLen - 1.
    const std::string ll = "/" + std::string(c.destLen - 4, 'd');
    dest("/d", "", ll.c_str());
    int rc = -1;
    std::vector<unsigned char> b = build(&rc);
    EXPECT_EQ(rc, c.want) << c.destLen;
    if (c.want == 0) {
      EXPECT_EQ(b.size(), NQR_OPTIONS_BLOCK_SIZE) << c.destLen;
    }
  }
}

TEST_F(NqrRequest, OptionsRecord) {
  struct Case {
    int replace;
    int ifNewer;
    int filesOnly;
    uint8_t objType;
    uint8_t wantConfirm;
    uint8_t wantTopDir;
    uint8_t wantObjType;
  };
  const Case kCases[] = {
      {2, 0, 0, NQR_OBJ_ANY, 0, 2, NQR_OBJ_ANY_SENT},
      {3, 0, 1, 1, 1, 0, 1},
      {2, 1, 0, 2, 1, 2, 2},
      {4, 0, 0, 1, 0, 2, 1},
      {1, 0, 0, 1, 0, 2, 1},
  };
  for (const Case& c : kCases) {
    gd_.setReplace(c.replace);
    gd_.setMountWait(1);
    spec_->restoreIfNewer = c.ifNewer;
    spec_->bFilesOnly = c.filesOnly;
    spec_->pitDate.year[0] = 0x07;
    rmSetObjectType(ro_, c.objType);
    RestartOpts_t o;
    std::memset(&o, 0x5A, sizeof o);
    ASSERT_EQ(InitOptionsInfo(ro_, spec_, &o), 0);
    EXPECT_EQ(o.confirmsRequested, c.wantConfirm) << c.replace << " " << c.ifNewer;
    EXPECT_EQ(o.includeTopDir, c.wantTopDir);
    EXPECT_EQ(o.objType, c.wantObjType);
    EXPECT_EQ(o.mountWait, 1);
    EXPECT_EQ(o.requestMigrInfo, 0);
    EXPECT_EQ(o.aclInfoRequested, 0);
    EXPECT_EQ(o.minFileSize, NQR_MIN_FILE_SIZE);
    EXPECT_EQ(0, std::memcmp(&o.pitDate, &spec_->pitDate, sizeof o.pitDate));
  }
}

}  // namespace

namespace {

struct Reports {
  std::vector<std::pair<int, int>> seen;  // (type, value)
};

int recordCb(int type, rCallBackData*, void* user, int value, uint64_t, double, int) {
  static_cast<Reports*>(user)->seen.emplace_back(type & 0xFFFF, value);
  return 140;
}

// The request verbs over a scripted server session.
class NqrSession : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    if (HasFatalFailure()) return;
    ro_ = new_RestoreObj(sess, RP_BACKUP, recordCb, &reports_);
    ASSERT_NE(ro_, nullptr);
    rmSetRestGlobalData(ro_, &gd_);
    rmSetObjectType(ro_, NQR_OBJ_ANY);
    spec_ = new_RestoreSpec(-1);
    spec_->srcFileSpec = fmNewFileSpec("/home", "", "/a");
    spec_->srcFileSpec->fsID = 7;
    spec_->nodeName = node_;
  }
  void TearDown() override {
    if (spec_ != nullptr) {
      fmDeleteFileSpec(spec_->srcFileSpec);
      spec_->srcFileSpec = nullptr;
      spec_->nodeName = nullptr;
      delete_RestoreSpec(spec_);
    }
    if (ro_ != nullptr) delete_RestoreObj(ro_);
    CuSessionTest::TearDown();
  }
  DccRestoreGlobalData gd_;
  Reports reports_;
  char node_[8] = "NODE1";
  void* ro_ = nullptr;
  RestoreSpec_t* spec_ = nullptr;
};

TEST_F(NqrSession, SentOnlyAfterACompleteRestoreToACapableServer) {
  constexpr int kNoAnswer = -1, kEndTxn = -2;
  struct Case {
    const char* what;
    bool capable;
    int rc;
    int answer;  // EndNoQueryRestore reason, or kNoAnswer / kEndTxn
    bool wantSent;
    int want;
    bool wantReport;
  };
  const Case kCases[] = {
      {"down-level server", false, 0, kNoAnswer, false, 0, true},
      {"failed restore", true, 12, kNoAnswer, false, 12, true},
      {"nothing matched", true, RC_SRV_NO_MATCH, kNoAnswer, false, RC_SRV_NO_MATCH, false},
      {"complete", true, 0, 0, true, 0, true},
      {"some skipped", true, 69, 0, true, 69, true},
      {"user abort", true, 101, 0, true, 101, false},
      {"server refuses", true, 0, 41, true, 41, true},
      {"other answer", true, 0, kEndTxn, true, RC_PROTOCOL_ERROR, true},
  };
  for (const Case& c : kCases) {
    reports_.seen.clear();
    if (c.capable) setFuncMap({CAP_LANFREE_FIELDS});
    else setFuncMap({});
    if (c.answer == kEndTxn)
      serverSends(cutest::shortVerb(VB_EndTxn, {1, 0}));
    else if (c.answer != kNoAnswer)
      serverSends(cutest::shortVerb(VB_EndNoQueryRestore, {static_cast<unsigned char>(c.answer)}));
    EXPECT_EQ(nqrNotifyEndOfNoQryRestore(ro_, spec_, c.rc, 1), c.want) << c.what;
    if (c.wantSent) {
      cutest::Bytes v = clientSent();
      ASSERT_GT(v.size(), 33u) << c.what;
      EXPECT_EQ(v[2], VB_NoQueryRestore) << c.what;
      EXPECT_EQ(v[12], NQR_OBJ_ANY_SENT) << c.what;  // objType
      EXPECT_EQ(v[33], NQR_END) << c.what;           // restart byte
    }
    EXPECT_TRUE(nothingSent()) << c.what;
    std::vector<std::pair<int, int>> want;
    if (c.wantReport) want.emplace_back(RCB_FINISHED, c.want);
    EXPECT_EQ(reports_.seen, want) << c.what;
  }
}

// The object-set verb takes 0xFF for any object type, where NoQueryRestore
// takes 5.
TEST_F(NqrSession, ObjectSetRequestSendsAnyTypeAsFF) {
  struct Case {
    uint8_t objType;
    int bLast;
    uint8_t want;
  };
  const Case kCases[] = {{NQR_OBJ_ANY, 0, NQR_OBJ_ANY}, {NQR_OBJ_ANY_SENT, 1, NQR_OBJ_ANY}, {1, 1, 1}};
  for (const Case& c : kCases) {
    reports_.seen.clear();
    rmSetObjectType(ro_, c.objType);
    ASSERT_EQ(nqrSendObjectNQRRequest(ro_, spec_, c.bLast, 9), 0) << int(c.objType);
    cutest::Bytes v = clientSent();
    ASSERT_GT(v.size(), 69u);
    EXPECT_EQ(GetFour(v.data() + 4), VB_ObjectNoQueryRestore);
    EXPECT_EQ(v[34], c.want) << int(c.objType);  // objType
    EXPECT_EQ(v[64], c.bLast);                    // lastRequested
    EXPECT_EQ(GetFour(v.data() + 65), 9u);        // tocSetToken
    const std::vector<std::pair<int, int>> want = {{RCB_START, 0}, {RCB_WAIT_FOR_FILES, 0}};
    EXPECT_EQ(reports_.seen, want);
  }
  EXPECT_TRUE(nothingSent());
}

}  // namespace
