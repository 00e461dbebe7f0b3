#include "common/ba/pipeline/txnsend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/ba/pipeline/encneeds.h"
#include "common/ba/pipeline/fdbhdr.h"
#include "common/ba/pipeline/txnconfirm.h"
#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/status/txnblock.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/dc/ccdecide.h"
#include "common/dc/ccentry.h"
#include "common/dc/dcglobal.h"
#include "common/dc/dcobject.h"
#include "common/enc/crypto.h"
#include "common/filem/fmname.h"
#include "common/fio/attribdep.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/fio/netattrib.h"
#include "common/signon/sesscntl.h"
#include "common/string/strutils.h"
#include "common/testsupport/localvyr.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/dstimer.h"
#include "common/ut/linklist.h"
#include "common/ut/verbcodes.h"
#include "vyr/vyrglobal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- The object data prefix ----

TEST(FdbPrefix, BuildsAndReadsBackEveryForm) {
  struct Case {
    const char* name;
    FdbHdr hdr;
    Bytes want;
  };
  const Case kCases[] = {
      {"plain", {0, 0, 0, 38, 0, 0}, {0x80, 3, 0, 0, 38, 0, 0, 0, 0, 0}},
      {"compressed", {0, 1, 0, 38, 0, 0}, {0x80, 3, 1, 0, 38, 0, 0, 0, 0, 0}},
      {"AES-128 with its key check",
       {0, 0, 0x82, 38, 0, 0x12345678},
       {0x80, 3, 0, 0x82, 38, 0, 0x12, 0x34, 0x56, 0x78}},
  };
  for (const Case& c : kCases) {
    uint8_t out[FDB_PREFIX_LEN];
    fdbBuildPrefix(out, &c.hdr);
    EXPECT_EQ(Bytes(out, out + FDB_PREFIX_LEN), c.want) << c.name;
    FdbHdr back{};
    unsigned used = 0;
    ASSERT_EQ(fdbParsePrefix(out, sizeof out, &back, &used), 0) << c.name;
    EXPECT_EQ(used, FDB_PREFIX_LEN);
    EXPECT_EQ(back.version, 3);
    EXPECT_EQ(back.compress, c.hdr.compress);
    EXPECT_EQ(back.encrypt, c.hdr.encrypt);
    EXPECT_EQ(back.keyCheck, c.hdr.keyCheck) << c.name;
  }
}

TEST(FdbPrefix, ReadsTheOlderFormsAndRefusesWhatItCannotRead) {
  uint8_t v2[FDB_PREFIX_V2_LEN] = {0x80, 2, 1, 0x81, 9, 9, 9, 9, 9};
  const uint32_t native = 0xA1B2C3D4;
  std::memcpy(v2 + FDB_V2_OFF_KEYCHECK, &native, sizeof native);
  FdbHdr h{};
  unsigned used = 0;
  ASSERT_EQ(fdbParsePrefix(v2, sizeof v2, &h, &used), 0);
  EXPECT_EQ(used, FDB_PREFIX_V2_LEN);
  EXPECT_EQ(h.compress, 1);
  EXPECT_EQ(h.encrypt, 0x81);
  EXPECT_EQ(h.keyCheck, native);

  const uint8_t old[] = {0x01, 0xF1};
  ASSERT_EQ(fdbParsePrefix(old, sizeof old, &h, &used), 0);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(h.version, 0);
  EXPECT_EQ(h.compress, 1);

  struct Bad {
    const char* name;
    Bytes in;
  };
  const Bad kBad[] = {
      {"empty", {}},
      {"marker alone", {0x80}},
      {"version 3 cut short", {0x80, 3, 0, 0, 38, 0, 0, 0, 0}},
      {"version 2 cut short", {0x80, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"unknown version", {0x80, 5, 0, 0, 38, 0, 0, 0, 0, 0}},
  };
  for (const Bad& b : kBad)
    EXPECT_EQ(fdbParsePrefix(b.in.data(), static_cast<unsigned>(b.in.size()), &h, &used),
              RC_UNEXPECTED)
        << b.name;
}

// ---- Confirm timers ----

long gNow = 1000;
long fakeClock() { return gNow; }

class ConfirmTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000;
    dsTimerSetClock(fakeClock);
  }
  void TearDown() override {
    TEST_CNFRM_TXNTIME = TestFlag{};
    TEST_CNFRM_INIT = TestFlag{};
    dsTimerSetClock(nullptr);
  }
};

TEST_F(ConfirmTimers, IntervalFollowsTheServerTimeOutWithAOneSecondFloor) {
  struct Case {
    unsigned timeout;
    unsigned want;
  };
  // Time-outs below 10 once wrapped to an interval of days.
  const Case kCases[] = {{0, 45}, {55, 45}, {600, 45}, {54, 44}, {20, 10}, {12, 2},
                         {11, 1}, {10, 1},  {9, 1},    {5, 1},   {1, 1}};
  for (const Case& c : kCases) {
    dsConfirmSet* cs = dsCreateConfirmSettings(0, c.timeout, 0, nullptr);
    ASSERT_NE(cs, nullptr);
    dsSetupConfirmThresholds(cs);
    EXPECT_EQ(cs->txnConfirmInterval, c.want) << "time-out " << c.timeout;
    EXPECT_EQ(cs->initialConfirmDelay, 1u);
    dsDestroyConfirmSettings(cs);
  }
}

TEST_F(ConfirmTimers, TestFlagsDecideTheIntervalAndTheInitialDelay) {
  TEST_CNFRM_TXNTIME.set = 1;
  TEST_CNFRM_TXNTIME.value = 0;
  TEST_CNFRM_INIT.set = 1;
  TEST_CNFRM_INIT.value = 7;
  dsConfirmSet* cs = dsCreateConfirmSettings(0, 20, 0, nullptr);
  dsSetupConfirmThresholds(cs);
  EXPECT_EQ(cs->txnConfirmInterval, 45u);  // whatever the server's time-out
  EXPECT_EQ(cs->initialConfirmDelay, 7u);
  TEST_CNFRM_TXNTIME.value = 30;
  dsSetupConfirmThresholds(cs);
  EXPECT_EQ(cs->txnConfirmInterval, 30u);
  dsDestroyConfirmSettings(cs);
}

TEST_F(ConfirmTimers, FirstTransactionWaitsTheInitialDelayLaterOnesTheInterval) {
  dsConfirmSet* cs = dsCreateConfirmSettings(1, 20, 1, nullptr);
  dsSetupConfirmThresholds(cs);
  dsInitNumberOfConfirmsDone(cs);
  dsStartTxnConfirmTimer(cs);
  EXPECT_EQ(dsHasTxnConfirmTimerPopped(cs), 0);
  gNow += 1;
  EXPECT_EQ(dsHasTxnConfirmTimerPopped(cs), 1);
  EXPECT_EQ(cs->initialConfirmDone, 1u);
  dsIncrNumberOfConfirmsDone(cs);
  dsStartTxnConfirmTimer(cs);  // now the 10-second interval
  gNow += 9;
  EXPECT_EQ(dsHasTxnConfirmTimerPopped(cs), 0);
  gNow += 1;
  EXPECT_EQ(dsHasTxnConfirmTimerPopped(cs), 1);
  dsIncrNumberOfConfirmsDone(cs);
  EXPECT_EQ(dsGetNumberOfConfirmsDone(cs), 2u);

  // The next transaction starts with the full interval.
  dsInitNumberOfConfirmsDone(cs);
  dsStartTxnConfirmTimer(cs);
  gNow += 1;
  EXPECT_EQ(dsHasTxnConfirmTimerPopped(cs), 0);
  EXPECT_EQ(dsGetNumberOfConfirmsDone(cs), 0u);
  EXPECT_EQ(dsGetTotalConfirmsDone(cs), 2u);
  dsDestroyConfirmSettings(cs);
}

TEST_F(ConfirmTimers, ANullRecordMeansNoConfirms) {
  dsSetupConfirmThresholds(nullptr);
  dsStartTxnConfirmTimer(nullptr);
  dsIncrNumberOfConfirmsDone(nullptr);
  dsInitNumberOfConfirmsDone(nullptr);
  EXPECT_EQ(dsHasTxnConfirmTimerPopped(nullptr), 0);
  EXPECT_EQ(dsHasObjConfirmTimerPopped(nullptr), 0);
  EXPECT_EQ(dsGetNumberOfConfirmsDone(nullptr), 0u);
  EXPECT_EQ(dsGetTotalConfirmsDone(nullptr), 0u);
  EXPECT_EQ(dsConfirmIfDue(nullptr, nullptr), 0);
  dsDestroyConfirmSettings(nullptr);
}

// ---- The network attribute header ----

Attrib sampleAttrib() {
  Attrib a{};
  a.os = 12;
  a.fs = 3;
  a.client = 1;
  a.size = 0x123456789ull;  // above 4 GiB
  a.type = 0x0001;
  a.flags = ATTRIB_FLAG_UNKNOWN_FORMAT | ATTRIB_FLAG_COMPRESSED | ATTRIB_FLAG_ENCRYPTED |
            (1u << 8) | ATTRIB_FLAG_AES128;
  a.build = 38;
  a.mod = 3;
  a.dep.depType = 8;
  a.dep.mode = 0100644;
  return a;
}

TEST(NetAttrib, HeaderCarriesTheAttribAndReadsBack) {
  Attrib a = sampleAttrib();
  NetAttribHdr h;
  AttribToNet(&h, &a);
  const Bytes want = {7, 9, 22, 0, 114, 12, 3, 1, 0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89,
                      0, 1, 0xA0, 0x03, 38, 3};
  EXPECT_EQ(Bytes(h.bytes, h.bytes + NAH_LEN), want);

  unsigned char info[NAH_MAX_OBJINFO];
  std::memcpy(info, h.bytes, NAH_LEN);
  ASSERT_EQ(AttribDepToNetDep(info + NAH_LEN, &a.dep), 114);
  Attrib back{};
  ASSERT_EQ(NetToAttrib(&back, info, NAH_LEN + 114), 0);
  EXPECT_EQ(back.size, a.size);
  EXPECT_EQ(back.type, a.type);
  EXPECT_EQ(back.flags, a.flags & ~ATTRIB_FLAG_UNKNOWN_FORMAT);  // bit 0 never travels
  EXPECT_EQ(back.build, a.build);
  EXPECT_EQ(back.mod, a.mod);
  EXPECT_EQ(back.dep.mode, a.dep.mode);

  AttribSetDepAttribSize(&h, 300);
  EXPECT_EQ(GetTwo(h.bytes + NAH_OFF_DEPLEN), 300);
}

TEST(NetAttrib, SaveAndRestoreKeepTheProducersDecisionsOnly) {
  Attrib a = sampleAttrib();
  a.mcNum = 5;
  a.cgNum = 6;
  SdAttrSave_t s;
  SaveAttrState(&s, &a);
  Attrib fresh{};
  fresh.size = 99;
  fresh.mcNum = 1;
  fresh.flags = ATTRIB_FLAG_NOT_WRITABLE;
  RestoreAttrState(&fresh, &s);
  EXPECT_EQ(fresh.size, 99u);
  EXPECT_EQ(fresh.mcNum, 5u);
  EXPECT_EQ(fresh.cgNum, 6u);
  EXPECT_EQ(fresh.flags, ATTRIB_FLAG_NOT_WRITABLE | ATTRIB_FLAG_ENCRYPTED | (1u << 8) |
                             ATTRIB_FLAG_AES128);
}

TEST(SizeEstimate, RoundsUpOneMoreThanTheSize) {
  struct Case {
    uint64_t size;
    int extra;
    uint64_t want;
  };
  const Case kCases[] = {{0, 0, 0}, {0, 1, 0}, {10, 0, 1024}, {1023, 0, 1024}, {1024, 0, 2048},
                         {10, 1, 1024 + 102400}};
  for (const Case& c : kCases)
    EXPECT_EQ(sdSizeEstimate(c.size, c.extra), c.want) << c.size << " " << c.extra;
}

// ---- Against the stand-in server ----

constexpr char kNode[] = "NODE1";
constexpr char kNodePswd[] = "Secret1";

// One verb of the transcript: "<conn> <in|out> <code> <length>: <hex>".
struct Logged {
  bool in;
  unsigned code;
  Bytes bytes;
};

std::vector<Logged> readTranscript(const std::string& path) {
  std::vector<Logged> out;
  std::istringstream s(testsupport::readFile(path));
  std::string line;
  while (std::getline(s, line)) {
    std::istringstream l(line);
    std::string conn, dir, code, len, hex;
    l >> conn >> dir >> code >> len;
    Logged v{dir == "in", static_cast<unsigned>(strtoul(code.c_str(), nullptr, 0)), {}};
    while (l >> hex)
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.bytes.push_back(static_cast<unsigned char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    out.push_back(v);
  }
  return out;
}

bool isInsert(unsigned code) {
  return code == VB_BackIns || code == VB_BackInsEnhanced || code == VB_BackInsNorm ||
         code == VB_BackInsNormEnhanced;
}

struct Insert {
  unsigned objType = 0;
  uint64_t estimate = 0;
  Bytes objInfo;
  std::vector<Bytes> data;  // the object's data verbs
};

// What the client sent: the inserts and the data verbs, in order.
struct Sent {
  std::vector<Insert> inserts;
  std::vector<Bytes> data;  // whole verbs, header included
};

Sent sentVerbs(const std::vector<Logged>& t) {
  Sent s;
  for (const Logged& v : t) {
    if (!v.in) continue;
    if (isInsert(v.code)) {
      Bytes b = v.bytes;
      Insert ins;
      unsigned char* p = nullptr;
      unsigned short n = 0;
      if (cuGetField(b.data(), cuFieldOff(v.code, "objInfo"), &p, &n) == 0) ins.objInfo.assign(p, p + n);
      ins.objType = cuGetU8(b.data(), cuFieldOff(v.code, "objType"));
      ins.estimate = (static_cast<uint64_t>(cuGetU32(b.data(), cuFieldOff(v.code, "sizeEstimateHi")))
                      << 32) |
                     cuGetU32(b.data(), cuFieldOff(v.code, "sizeEstimateLo"));
      s.inserts.push_back(ins);
    } else if (v.code == VB_Data || v.code == VB_ExtData) {
      s.data.push_back(v.bytes);
      if (!s.inserts.empty()) s.inserts.back().data.push_back(v.bytes);
    }
  }
  return s;
}

int goOn(int, TxnBlock*, void*) { return RC_CONTINUE; }

class SendObjServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  // The stand-in server's profile for this test.
  virtual std::string profile() const { return ""; }
  void SetUp() override {
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    testsupport::installSessionSeams();
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kNodePswd), 0);
    server = testsupport::startServerWithProfile(RVQSERVER_PATH, dir, profile(), true);
    ASSERT_GT(server->port(), 0) << server->log();
    opts = testsupport::tcpClientOptions(server->port(), kNode);
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", kNodePswd);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(CheckSession(sess, SESS_CHECK_ONLY), RC_OK) << server->log();
    ASSERT_EQ(mkdir(dir.file("files").c_str(), 0700), 0);
  }
  void TearDown() override {
    for (TxnBlock& b : items) fmDeleteFileSpec(b.fileSpec);
    if (sess) delete_SessionObject(sess);
    server.reset();
    testsupport::removeSessionSeams();
    sessGlobalDestroy();
    opts.reset();
  }

  // An item for files/name as the walk would have scanned it.
  TxnBlock& item(const std::string& name, uint32_t kind = TXN_ITEM_FILE) {
    TxnBlock b{};
    b.itemKind = kind;
    b.fileSpec = fmNewFileSpec("/", dir.file("files").c_str(), ("/" + name).c_str());
    b.fileSpec->fsID = 1;
    b.fileSpec->bIsFSCaseSensitive = 1;
    EXPECT_EQ(fioGetAttrib(b.fileSpec, &b.attr, 0), 0) << name;
    b.attr.mcNum = 1;
    b.attr.cgNum = 1;
    b.mediaWait = 1;
    b.state = 1;
    items.push_back(b);
    return items.back();
  }
  std::string file(const std::string& name, const std::string& content) {
    return dir.write("files/" + name, content);
  }
  // Sends the items in one transaction; each item's code, then the vote.
  std::vector<int> sendAll(unsigned char* voteOut = nullptr) {
    std::vector<int> rcs;
    EXPECT_EQ(cuBeginTxn(sess), 0);
    for (TxnBlock& b : items)
      rcs.push_back(sdSendObj(sess, &b, goOn, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                              nullptr));
    unsigned char vote = CU_VOTE_COMMIT, reason = 0;
    EXPECT_EQ(cuEndTxn(sess, &vote, &reason), 0);
    if (voteOut) *voteOut = vote;
    return rcs;
  }
  Sent sent() { return sentVerbs(readTranscriptAfterEnd()); }
  std::vector<Logged> readTranscriptAfterEnd() {
    delete_SessionObject(sess);  // the transcript is complete once the session ends
    sess = nullptr;
    server.reset();
    return readTranscript(dir.file("transcript"));
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  std::vector<TxnBlock> items;
};

TEST_F(SendObjServerTest, ASmallFileGoesAsInsertAttributesAndOnePrefixedDataVerb) {
  file("ten", "0123456789");
  item("ten");
  unsigned char vote = 0;
  EXPECT_EQ(sendAll(&vote), std::vector<int>{0});
  EXPECT_EQ(vote, CU_VOTE_COMMIT);
  EXPECT_GT(items[0].postCompressBytes, 10u);
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), 1u);
  EXPECT_EQ(s.inserts[0].objType, 1u);
  EXPECT_EQ(s.inserts[0].estimate, 1024u);
  const Bytes& info = s.inserts[0].objInfo;
  ASSERT_EQ(info.size(), 136u);
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 6), (Bytes{0x07, 0x09, 0x16, 0x00, 0x72, 0x0C}));
  EXPECT_EQ(info[7], 1);
  EXPECT_EQ(info[20], 38);
  ASSERT_EQ(s.data.size(), 1u);
  const Bytes want = {0x80, 0x03, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A};
  ASSERT_GE(s.data[0].size(), 4 + want.size());
  EXPECT_EQ(s.data[0][2], VB_Data);
  EXPECT_EQ(Bytes(s.data[0].begin() + 4, s.data[0].begin() + 4 + want.size()), want);
}

TEST_F(SendObjServerTest, AnEmptyFileGoesWithoutDataAndWithoutPrefix) {
  file("empty", "");
  item("empty");
  EXPECT_EQ(sendAll(), std::vector<int>{0});
  EXPECT_EQ(items[0].postCompressBytes, 0u);
  EXPECT_EQ(items[0].preCompressBytes, 0u);
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), 1u);
  EXPECT_EQ(s.inserts[0].estimate, 0u);
  EXPECT_TRUE(s.data.empty());
}

// Short verbs hold 32,764 bytes after their header: no verb may be longer
// than 32,768 bytes, however the data verb size falls (it once went 32,772).
TEST_F(SendObjServerTest, ShortDataVerbsStayWithinTheirDataArea) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 >> 3);
  file("big", big);
  item("big");
  unsigned char vote = 0;
  EXPECT_EQ(sendAll(&vote), std::vector<int>{0});
  EXPECT_EQ(vote, CU_VOTE_COMMIT);
  const Sent s = sent();
  ASSERT_GE(s.data.size(), 7u);
  uint64_t total = 0;
  for (const Bytes& v : s.data) {
    EXPECT_LE(v.size(), 32768u);
    EXPECT_EQ(GetTwo(v.data()), v.size());
    total += v.size() - 4;
  }
  EXPECT_EQ(total, items[0].postCompressBytes);
}

// The data verbs of b's stream as the sender made them with one read per
// verb, each as large as a short verb's data area leaves (32,754 bytes after
// the prefix in the first, 32,764 in the others): header, prefix, stream.
std::vector<Bytes> verbsReadOneByOne(TxnBlock& b) {
  std::vector<Bytes> out;
  void* io = nullptr;
  EXPECT_EQ(fioOpen(b.fileSpec, &b.attr, HL_MODE_READ, nullptr, &io), 0);
  if (!io) return out;
  for (bool first = true;; first = false) {
    Bytes body(first ? FDB_PREFIX_LEN : 0);
    if (first) {
      FdbHdr h{};
      h.build = FDB_BUILD_CURRENT;
      h.mod = FDB_MOD_CURRENT;
      fdbBuildPrefix(body.data(), &h);
    }
    const uint32_t room = first ? 32754 : 32764;
    std::vector<uint8_t> piece(room);
    uint32_t got = 0;
    const int rc = fioRead(io, piece.data(), room, &got);
    if (rc != 0 && rc != RC_FINISHED) ADD_FAILURE() << "read " << rc;
    if (rc != 0) got = 0;
    if (got == 0 && !first) break;
    body.insert(body.end(), piece.begin(), piece.begin() + got);
    Bytes verb(4);
    SetTwo(verb.data(), static_cast<unsigned short>(4 + body.size()));
    verb[2] = VB_Data;
    verb[3] = 0xA5;
    verb.insert(verb.end(), body.begin(), body.end());
    out.push_back(verb);
    if (rc != 0) break;
  }
  fioClose(io);
  return out;
}

// Files read in runs of many verbs at once go out in the very verbs one
// read per verb made, whether the file is smaller than a verb, fills verbs
// exactly, ends one byte into a verb or runs over several runs, and whether
// CRC verbs cover the data verbs or not (the server checks each).
class DataVerbLayoutTest : public SendObjServerTest {
 protected:
  std::string profile() const override {
    return "funcmap " + testsupport::funcMapHex({23}) + "\n";
  }
};

TEST_F(DataVerbLayoutTest, ReadingInRunsSendsTheVerbsOfOneReadEach) {
  const size_t kFirst = 32754 - 10;  // the first verb's file bytes after the stream's header
  const size_t kVerb = 32764;
  const size_t kRun = kFirst + 15 * kVerb;  // the file bytes of one run of 16 verbs
  const size_t kSizes[] = {1,         kFirst - 1, kFirst,   kFirst + 1,   kFirst + kVerb,
                           100000,    kRun,       kRun + 1, 3 * kRun + 17};
  std::vector<std::vector<Bytes>> wants;  // by object, in the order sent
  for (unsigned char crcMode : {0, 1, 2}) {
    sess->sessSetUint8(sess, SESS_CRC_MODE, crcMode);
    ASSERT_EQ(cuBeginTxn(sess), 0);
    std::vector<std::vector<Bytes>> want;
    for (size_t size : kSizes) {
      std::string content(size, '\0');
      for (size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 2654435761u + size) >> 11);
      const std::string name = "f" + std::to_string(crcMode) + "_" + std::to_string(size);
      file(name, content);
      TxnBlock& b = item(name);
      want.push_back(verbsReadOneByOne(b));
      EXPECT_EQ(sdSendObj(sess, &b, goOn, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                          nullptr),
                0)
          << name;
    }
    unsigned char vote = CU_VOTE_COMMIT, reason = 0;
    EXPECT_EQ(cuEndTxn(sess, &vote, &reason), 0);
    EXPECT_EQ(vote, CU_VOTE_COMMIT);
    for (size_t i = 0; i < want.size(); ++i) wants.push_back(want[i]);
  }
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), wants.size()) << server->log();
  for (size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "CRC mode " << i / std::size(kSizes) << ", "
                                    << kSizes[i % std::size(kSizes)] << " bytes");
    const std::vector<Bytes>& got = s.inserts[i].data;
    ASSERT_EQ(got.size(), wants[i].size());
    for (size_t v = 0; v < got.size(); ++v) EXPECT_TRUE(got[v] == wants[i][v]) << "verb " << v;
  }
}

// Each data verb's progress record carries the time its send took in
// microseconds: the final statistics divide the bytes by it, so a time in
// seconds made a few kilobytes look like billions of kilobytes a second.
TEST_F(SendObjServerTest, DataProgressTimesAreInMicroseconds) {
  struct Timers {
    int records = 0;
    double usec = 0;
  } seen;
  auto record = [](int code, TxnBlock* b, void* data) {
    const auto* t = reinterpret_cast<const TxnTimerRec*>(b);
    if (code == TXN_CB_TIMER && t->timerKind == TXN_TIMER_DATA) {
      auto* s = static_cast<Timers*>(data);
      ++s->records;
      s->usec += t->elapsedUsec;
    }
    return RC_CONTINUE;
  };
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 >> 3);
  file("big", big);
  TxnBlock& b = item("big");
  ASSERT_EQ(cuBeginTxn(sess), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sdSendObj(sess, &b, record, &seen, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                      nullptr),
            0);
  const double wallUsec =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  EXPECT_EQ(cuEndTxn(sess, &vote, &reason), 0);
  ASSERT_GE(seen.records, 7);
  // Seven socket writes of up to 32 KiB take well over a microsecond together,
  // and never longer than the whole send.
  EXPECT_GE(seen.usec, 1.0);
  EXPECT_LE(seen.usec, wallUsec + 1e6);
}

// A time of day that moves only while a verb is being sent: every verb the
// session sends takes kVerbSendUsec, reading, compressing and enciphering
// take no time at all.
constexpr double kVerbSendUsec = 2e6;
std::atomic<long long> gTodUsec{0};
int (*gRealSendVerb)(Sess_o*, unsigned char*) = nullptr;

void fakeTod(timeval* now) {
  const long long t = gTodUsec.load();
  now->tv_sec = static_cast<time_t>(t / 1000000);
  now->tv_usec = static_cast<suseconds_t>(t % 1000000);
}

int slowSendVerb(Sess_o* s, unsigned char* verb) {
  gTodUsec += static_cast<long long>(kVerbSendUsec);
  return gRealSendVerb(s, verb);
}

// Puts the session's sends and the time of day on that clock while it lives.
class SlowSends {
 public:
  explicit SlowSends(Sess_o* sess) : sess_(sess) {
    gTodUsec = 1000000000LL * 1000000;
    dsTimerSetTodClock(fakeTod);
    gRealSendVerb = sess->sessSendVerb;
    sess->sessSendVerb = slowSendVerb;
  }
  ~SlowSends() {
    sess_->sessSendVerb = gRealSendVerb;
    dsTimerSetTodClock(nullptr);
  }
  SlowSends(const SlowSends&) = delete;
  SlowSends& operator=(const SlowSends&) = delete;

 private:
  Sess_o* sess_;
};

// The data transfer time is the sum of what each data verb reports: each
// verb adds the time of its own send, so an object's share is never more
// than the time it took to send it, however many verbs carry it.
TEST_F(SendObjServerTest, EachDataVerbReportsTheTimeOfItsOwnSend) {
  struct Case {
    const char* name;
    uint8_t compress;
    bool link;
    size_t verbs;  // at least
  };
  const Case kCases[] = {{"plain", 0, false, 7}, {"compressed", 1, false, 3}, {"link", 0, true, 1}};
  std::string noise(200000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Timers {
    std::vector<double> usec;
  };
  auto record = [](int code, TxnBlock* b, void* data) {
    const auto* t = reinterpret_cast<const TxnTimerRec*>(b);
    if (code == TXN_CB_TIMER && t->timerKind == TXN_TIMER_DATA)
      static_cast<Timers*>(data)->usec.push_back(t->elapsedUsec);
    return RC_CONTINUE;
  };
  SlowSends slow(sess);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  for (const Case& c : kCases) {
    if (c.link)
      ASSERT_EQ(symlink("/some/target", dir.file(std::string("files/") + c.name).c_str()), 0);
    else
      file(c.name, noise);
    TxnBlock& b = item(c.name, c.link ? TXN_ITEM_LINK : TXN_ITEM_FILE);
    b.compress = c.compress;
    Timers seen;
    const long long began = gTodUsec.load();
    EXPECT_EQ(sdSendObj(sess, &b, record, &seen, nullptr, 1, nullptr, nullptr, nullptr, 0, 0,
                        nullptr),
              0)
        << c.name;
    const double elapsed = static_cast<double>(gTodUsec.load() - began);
    ASSERT_GE(seen.usec.size(), c.verbs) << c.name;
    double sum = 0;
    for (double u : seen.usec) {
      EXPECT_EQ(u, kVerbSendUsec) << c.name;
      sum += u;
    }
    EXPECT_LE(sum, elapsed) << c.name;
  }
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  EXPECT_EQ(cuEndTxn(sess, &vote, &reason), 0);
}

TEST_F(SendObjServerTest, ACompressedStreamSaysSoInItsPrefix) {
  file("text", std::string(20000, 'a'));
  TxnBlock& c = item("text");
  c.compress = 1;
  unsigned char vote = 0;
  EXPECT_EQ(sendAll(&vote), std::vector<int>{0});
  EXPECT_EQ(vote, CU_VOTE_COMMIT);
  EXPECT_LT(items[0].postCompressBytes, items[0].preCompressBytes);
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), 1u);
  EXPECT_TRUE(s.inserts[0].objInfo[NAH_OFF_FLAGS1] & NAH_FLAG1_COMPRESSED);
  ASSERT_EQ(s.data.size(), 1u);
  const Bytes& cv = s.data[0];
  EXPECT_EQ(cv[4 + FDB_OFF_COMPRESS], 0x01);
  EXPECT_EQ(cv[4 + FDB_OFF_ENCRYPT], 0x00);
  EXPECT_EQ(Bytes(cv.begin() + 14, cv.begin() + 16), (Bytes{0xF1, 0xD9}));  // the LZW stream
  EXPECT_EQ(cv.size() - 4, items[0].postCompressBytes);
}

// The key check covers the first 10 bytes of the object byte stream: its
// stream header, which for a 28-byte file is known.
const Bytes kPlainStart = {0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 28};

TEST_F(SendObjServerTest, AnEncryptedStreamCarriesItsCipherAndKeyCheck) {
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t wantEncr;
    uint8_t wantFlags2;
  };
  const Case kCases[] = {
      {"AES-128", ENC_TYPE_AES128_CLIENT, 0x82, 0x03},
      {"DES-56", ENC_TYPE_DES56_CLIENT, 0x81, 0x01},
  };
  const char* build = getenv("RVQ_TEST_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
  dir.setEnv("LD_LIBRARY_PATH", "");
  {
    testsupport::LocalVyr local(build);
    ASSERT_EQ(vyrGlobalInit(), 0);
  }
  char key[] = "client key 1";
  for (const Case& c : kCases) {
    file(c.name, "attack at dawn, bring snacks");
    TxnBlock& e = item(c.name);
    e.encryptType = c.type;
    e.keyRecord = key;
  }
  unsigned char vote = 0;
  EXPECT_EQ(sendAll(&vote), (std::vector<int>{0, 0}));
  EXPECT_EQ(vote, CU_VOTE_COMMIT);
  const Sent s = sent();
  vyrGlobalCleanUp();
  ASSERT_EQ(s.inserts.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = kCases[i];
    // The last verb holds what the cipher kept back, and its padding.
    ASSERT_EQ(s.inserts[i].data.size(), 2u) << c.name;
    size_t body = 0;
    for (const Bytes& v : s.inserts[i].data) body += v.size() - 4;
    EXPECT_EQ(s.inserts[i].objInfo[NAH_OFF_FLAGS1] & NAH_FLAG1_ENCRYPTED, NAH_FLAG1_ENCRYPTED);
    EXPECT_EQ(s.inserts[i].objInfo[NAH_OFF_FLAGS2] & 0x03, c.wantFlags2) << c.name;
    const Bytes& ev = s.inserts[i].data[0];
    EXPECT_EQ(ev[4 + FDB_OFF_COMPRESS], 0x00) << c.name;
    EXPECT_EQ(ev[4 + FDB_OFF_ENCRYPT], c.wantEncr) << c.name;
    EXPECT_EQ(GetFour(ev.data() + 4 + FDB_OFF_KEYCHECK), Crypto::encChecksum(kPlainStart.data(), 10))
        << c.name;
    EXPECT_GT(body - FDB_PREFIX_LEN, 28u) << c.name;
    const Bytes& last = s.inserts[i].data[1];
    EXPECT_EQ(std::string(last.begin(), last.end()).find("dawn"), std::string::npos) << c.name;
    if (ev.size() >= 24) EXPECT_NE(Bytes(ev.begin() + 14, ev.begin() + 24), kPlainStart) << c.name;
  }
}

TEST_F(SendObjServerTest, TheKeyIsNeverTraced) {
  file("k", "some data to encipher");
  TxnBlock& e = item("k");
  e.encryptType = ENC_TYPE_DES56_CLIENT;
  char key[] = "KeyTextNotForTraces";
  e.keyRecord = key;
  TrFlag* const kFlags[] = {&TR_ENCRYPT, &TR_FDB, &TR_TXN, &TR_CONFIRM, &TR_COMPRESS};
  std::vector<unsigned char> saved;
  for (TrFlag* f : kFlags) {
    saved.push_back(f->load());
    *f = 1;
  }
  {
    testsupport::TraceCapture trace;
    EXPECT_EQ(sendAll(), std::vector<int>{0});
    EXPECT_TRUE(trace.traced("creating DES-56"));
    for (const std::string& line : trace.lines())
      EXPECT_EQ(line.find("KeyTextNotForTraces"), std::string::npos) << line;
  }
  for (size_t i = 0; i < saved.size(); ++i) *kFlags[i] = saved[i];
}

TEST_F(SendObjServerTest, SymbolicLinksGoAsOneShortDataVerbWithoutPrefix) {
  ASSERT_EQ(symlink("/plain/target", dir.file("files/l1").c_str()), 0);
  ASSERT_EQ(symlink("\x01starts", dir.file("files/l2").c_str()), 0);
  item("l1", TXN_ITEM_LINK);
  item("l2", TXN_ITEM_LINK);
  EXPECT_EQ(sendAll(), (std::vector<int>{0, 0}));
  const Sent s = sent();
  ASSERT_EQ(s.data.size(), 2u);
  const std::string t1 = "/plain/target";
  EXPECT_EQ(s.data[0], ([&] {
              Bytes b = {0, static_cast<unsigned char>(4 + t1.size()), 7, 0xA5};
              b.insert(b.end(), t1.begin(), t1.end());
              return b;
            }()));
  const Bytes want2 = {0, 4 + 8, 7, 0xA5, 0x00, 0x01, 's', 't', 'a', 'r', 't', 's'};
  EXPECT_EQ(s.data[1], want2);
}

TEST_F(SendObjServerTest, ALinkTextTooLongForAShortVerbIsRefused) {
  ASSERT_EQ(symlink("/t", dir.file("files/l").c_str()), 0);
  TxnBlock& b = item("l", TXN_ITEM_LINK);
  b.attr.size = SD_SHORT_DATA_AREA;  // as recorded by the scan
  uint64_t sent = 1;
  EXPECT_EQ(SendSymData(sess, fmGetFullName(b.fileSpec), goOn, nullptr, b.attr.size, &sent),
            RC_OPERAND_TOO_LONG);
  // A recorded length that differs from the target's: the link changed.
  EXPECT_EQ(SendSymData(sess, fmGetFullName(b.fileSpec), goOn, nullptr, 5, &sent), RC_FILE_CHANGING);
  EXPECT_EQ(SendSymData(sess, dir.file("files/none").c_str(), goOn, nullptr, 2, &sent),
            RC_READ_ERROR);
}

TEST_F(SendObjServerTest, KindsWithoutARowOfTheirOwn) {
  file("m", "migrated");
  file("u", "unknown");
  item("m", 26);
  item("u", TXN_ITEM_UPDATE2);
  EXPECT_EQ(sendAll(), (std::vector<int>{0, RC_UNKNOWN_ITEM_KIND}));
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), 1u);
  EXPECT_EQ(s.inserts[0].objType, 1u);  // sent as a migrated file goes
  EXPECT_EQ(s.data.size(), 1u);
}

// A file swapped for another after the scan is a changed file: none of the
// other file's bytes may reach the server.
TEST_F(SendObjServerTest, AFileSwappedSinceTheScanIsRefusedAsChanged) {
  file("f", "scanned one");
  TxnBlock& b = item("f");
  const std::string other = file("other", "SOMEONE ELSES SECRET");
  ASSERT_EQ(rename(other.c_str(), dir.file("files/f").c_str()), 0);
  EXPECT_EQ(sendAll(), std::vector<int>{RC_FILE_CHANGING});
  (void)b;
  const Sent s = sent();
  for (const Bytes& v : s.data) {
    const std::string body(v.begin(), v.end());
    EXPECT_EQ(body.find("SECRET"), std::string::npos);
  }
}

TEST_F(SendObjServerTest, ALinkSwappedInForTheFileIsRefusedAsChanged) {
  const std::string target = file("target", "NOT THIS ONE");
  file("f", "scanned");
  item("f");
  ASSERT_EQ(unlink(dir.file("files/f").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), dir.file("files/f").c_str()), 0);
  EXPECT_EQ(sendAll(), std::vector<int>{RC_FILE_CHANGING});
  const Sent s = sent();
  for (const Bytes& v : s.data)
    EXPECT_EQ(std::string(v.begin(), v.end()).find("NOT THIS"), std::string::npos);
}

// The same file, written to since the scan: its data goes, then the check
// finds it changed and the item carries the fresh attributes.
TEST_F(SendObjServerTest, AFileWrittenSinceTheScanIsReportedChanged) {
  file("g", "short");
  item("g");
  file("g", "rather longer now");
  EXPECT_EQ(sendAll(), std::vector<int>{RC_FILE_CHANGING});
  EXPECT_EQ(items[0].attr.size, 17u);
  EXPECT_EQ(items[0].attr.mcNum, 1u);  // the binding survives the fresh read
}

// What happens to the file while it is read, done at its first progress
// report (after the open, before the check that follows the read).
struct DuringRead {
  std::function<void()> change;
  bool done = false;
};
int changeOnce(int, TxnBlock*, void* data) {
  DuringRead* d = static_cast<DuringRead*>(data);
  if (!d->done) d->change();
  d->done = true;
  return RC_CONTINUE;
}

// A change made while the file is read is caught, also one that leaves the
// object's own attributes alone: its name removed, moved away or taken by
// another file. A new hard link changes nothing that is stored.
TEST_F(SendObjServerTest, ANameChangedWhileTheFileIsReadIsCaught) {
  const std::string other = file("other", "another file");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    int want;
  };
  const Case kCases[] = {
      {"untouched", [](const std::string&) {}, 0},
      {"linked", [](const std::string& p) { ASSERT_EQ(link(p.c_str(), (p + ".2").c_str()), 0); },
       0},
      {"removed", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, RC_READ_ERROR},
      {"moved-away",
       [](const std::string& p) { ASSERT_EQ(rename(p.c_str(), (p + ".moved").c_str()), 0); },
       RC_READ_ERROR},
      {"replaced", [&](const std::string& p) { ASSERT_EQ(rename(other.c_str(), p.c_str()), 0); },
       RC_FILE_CHANGING},
      {"appended",
       [](const std::string& p) {
         const int fd = open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "more", 4), 4);
         close(fd);
       },
       RC_FILE_CHANGING},
  };
  for (const Case& c : kCases) file(c.name, std::string(1000, 'x'));
  // Every change below must move the change time the scan saw: wait (bounded)
  // until the clock the file system stamps with has left that tick.
  struct stat st;
  ASSERT_EQ(stat(dir.file("files/appended").c_str(), &st), 0);
  for (long i = 0; i < 1000000000L; ++i) {
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec ||
        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
      break;
  }
  for (const Case& c : kCases) item(c.name);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    const Case& c = kCases[i];
    const std::string path = dir.file(std::string("files/") + c.name);
    DuringRead during{[&] { c.change(path); }};
    EXPECT_EQ(sdSendObj(sess, &items[i], changeOnce, &during, nullptr, 0, nullptr, nullptr,
                        nullptr, 0, 0, nullptr),
              c.want)
        << c.name;
    EXPECT_TRUE(during.done) << c.name;
  }
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  EXPECT_EQ(cuEndTxn(sess, &vote, &reason), 0);
  EXPECT_EQ(items[5].attr.size, 1004u);  // the item carries the fresh attributes
}

// ---- Copy serialization of the read ----

// The change check after the read tells a shared static copy that shrank
// (message 1829) from any other change.
TEST_F(SendObjServerTest, AFileThatShrankUnderSharedStaticIsLogged) {
  ASSERT_EQ(logtest::startMessages(), 0);
  struct Case {
    const char* name;
    uint8_t serialization;
    size_t after;  // bytes left in the file before the send
    bool logged;
  };
  const Case kCases[] = {
      {"shared-static-shrank", 2, 40, true},
      {"shared-static-grew", 2, 200, false},
      {"shared-dynamic-shrank", 3, 40, false},
      {"static-shrank", 1, 40, false},
  };
  for (const Case& c : kCases) {
    file(c.name, std::string(100, 'a'));
    TxnBlock& b = item(c.name);
    b.serialization = c.serialization;
    file(c.name, std::string(c.after, 'b'));
  }
  logtest::ErrorLogCapture log;
  const std::vector<int> rcs = sendAll();
  for (size_t i = 0; i < rcs.size(); ++i) {
    const Case& c = kCases[i];
    EXPECT_EQ(rcs[i], RC_FILE_CHANGING) << c.name;
    EXPECT_EQ(items[i].attr.size, c.after) << c.name;
    const bool found = log.text().find(std::string("/") + c.name + "' became smaller") !=
                       std::string::npos;
    EXPECT_EQ(found, c.logged) << c.name << "\n" << log.text();
  }
  testsupport::stopMessages();
}

// A date the attribute block cannot hold (before 1970, after 2106) goes out
// as 0, 1 January 1970, with a warning that names the object, never as a
// wrapped value; a date it can hold goes as it is, without a warning.
TEST_F(SendObjServerTest, ADateTheBlockCannotHoldGoesAs1970WithAWarning) {
  ASSERT_EQ(logtest::startMessages(), 0);
  struct Case {
    const char* name;
    time_t mtime, atime;
    uint32_t wantMtime, wantAtime;
    bool warned;
  };
  const Case kCases[] = {
      {"in-range", 1500000000, 1500000100, 1500000000, 1500000100, false},
      {"modified-1969", -86400, 1500000100, 0, 1500000100, true},
      {"read-1969", 1500000000, -1, 1500000000, 0, true},
      {"modified-2106", 0x100000000LL + 60, 1500000100, 0, 1500000100, true},
  };
  for (const Case& c : kCases) {
    const std::string path = file(c.name, "data");
    const timespec ts[2] = {{c.atime, 0}, {c.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << c.name;
    item(c.name);
  }
  testsupport::printed().clear();
  EXPECT_EQ(sendAll(), std::vector<int>(std::size(kCases), 0));
  std::vector<std::string> printed;
  for (const auto& p : testsupport::printed()) printed.push_back(p.second);
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    const unsigned char* dep = s.inserts[i].objInfo.data() + NAH_LEN;
    EXPECT_EQ(GetFour(dep + ADB_OFF_MTIME), c.wantMtime) << c.name;
    EXPECT_EQ(GetFour(dep + ADB_OFF_ATIME), c.wantAtime) << c.name;
    const std::string want = "QBS4085W The object '" + dir.file(std::string("files/") + c.name) +
                             "' has a date before 1970 or after 2106; it is stored as 1 January "
                             "1970.";
    const bool warned = std::count_if(printed.begin(), printed.end(), [&](const std::string& p) {
                          return p.find(want) != std::string::npos;
                        }) == 1;
    EXPECT_EQ(warned, c.warned) << c.name;
  }
  testsupport::stopMessages();
}

// Static serialization reads under a shared lock: a writer's lock held
// elsewhere keeps the read from starting; other serializations read anyway.
TEST_F(SendObjServerTest, StaticSerializationReadsUnderASharedLock) {
  const std::string path = file("locked", "held by a writer");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    char c = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  item("locked").serialization = 1;
  item("locked").serialization = 3;
  const std::vector<int> rcs = sendAll();
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  ASSERT_EQ(rcs.size(), 2u);
  EXPECT_NE(rcs[0], 0);
  EXPECT_EQ(rcs[1], 0);
}

// ---- The case-map trailer ----

// Behind the 114-byte dependent block of an object whose file system ignores
// case: the path's map with its length prefix, then the name's map.
TEST_F(SendObjServerTest, ACaseInsensitiveObjectCarriesItsCaseMapTrailer) {
  std::string longDir = "files";
  for (int i = 0; i < 5; ++i) {
    longDir += "/" + std::string(220, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(dir.file(longDir).c_str(), 0700), 0);
  }
  file("MixedCase", "");
  dir.write(longDir + "/Deep", "");
  item("MixedCase");
  item(longDir.substr(6) + "/Deep");
  // The deep directories belong to the path, not to the name.
  ASSERT_EQ(fmSetPathName(items[1].fileSpec, dir.file(longDir).c_str()), 0);
  ASSERT_EQ(fmSetFileName(items[1].fileSpec, "/Deep"), 0);
  for (TxnBlock& b : items) b.fileSpec->bIsFSCaseSensitive = 0;
  const std::string shortPath = items[0].fileSpec->hl;
  const std::string longPath = items[1].fileSpec->hl;
  ASSERT_LE(shortPath.size(), 1023u);
  ASSERT_GT(longPath.size(), 1023u);
  EXPECT_EQ(sendAll(), (std::vector<int>{0, 0}));
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), 2u);
  auto mapOf = [](std::string text) {
    unsigned char map[1024] = {};
    int len = 0;
    UpperCase(&text[0], map, &len, 0);
    return Bytes(map, map + len);
  };
  struct Case {
    const Insert& ins;
    std::string path;
    std::string name;
    Bytes prefix;
  };
  const Bytes pShort = mapOf(shortPath), pLong = mapOf(longPath);
  const Bytes lenLong = {0xFF, 0, 0, static_cast<unsigned char>(pLong.size() >> 8),
                         static_cast<unsigned char>(pLong.size())};
  const Case kCases[] = {
      {s.inserts[0], shortPath, "/MixedCase", Bytes{static_cast<unsigned char>(pShort.size())}},
      {s.inserts[1], longPath, "/Deep", lenLong},
  };
  for (const Case& c : kCases) {
    Bytes want = c.prefix;
    const Bytes pm = mapOf(c.path), nm = mapOf(c.name);
    want.insert(want.end(), pm.begin(), pm.end());
    want.insert(want.end(), nm.begin(), nm.end());
    ASSERT_EQ(c.ins.objInfo.size(), 136u + want.size()) << c.name;
    EXPECT_EQ(GetTwo(const_cast<unsigned char*>(c.ins.objInfo.data()) + 3), 114u);
    EXPECT_EQ(Bytes(c.ins.objInfo.begin() + 136, c.ins.objInfo.end()), want) << c.name;
  }
}

// ---- Sub-file delta ----

clientOptions* sessionOptions(Sess_o* s) { return s->sessGetOptions(s); }
char* noNodeName(Sess_o*, uint8_t) { return nullptr; }  // a loaded cache is not checked

// The server takes sub-file objects (session attribute 60 is 2); it says so
// in the answer to the enhanced sign-on (capability 6).
class SubfileServerTest : public SendObjServerTest {
 protected:
  std::string profile() const override {
    return "subfile 2\nfuncmap " + testsupport::funcMapHex({6}) + "\n";
  }
  void SetUp() override {
    SendObjServerTest::SetUp();
    if (HasFatalFailure()) return;
    opts->opt.SUBFILEBACKUP = 1;
    snprintf(opts->opt.SUBFILECACHEPATH, sizeof opts->opt.SUBFILECACHEPATH, "%s",
             dir.file("cache").c_str());
    opts->opt.SUBFILECACHESIZE = 10485760;
    static const dcSessionCalls calls = {.sessGetOptions = sessionOptions,
                                         .sessGetString = noNodeName};
    dcSetSessionCalls(&calls);
    ASSERT_EQ(dcInitGlobalDeltaCompObj(), 0);
  }
  void TearDown() override {
    while (dcTableP && dcTableP->userCount > 0) destroy_dcObject(dcTableP->shared);
    dcDestroyGlobalDeltaCompObj();
    dcSetSessionCalls(nullptr);
    SendObjServerTest::TearDown();
  }
  // One backup run of files/name: a fresh scan and one transaction through
  // a consumer, which settles the cache entry when the server commits.
  int run(const std::string& name, uint32_t retries = 0) {
    TxnBlock& b = item(name);
    b.itemRetries = retries;
    int rc = -1;
    dcObject* dc = new_dcObject(sess, DC_FLAG_CONSUMER, &rc);
    EXPECT_NE(dc, nullptr) << rc;
    txnConsumerObject_t* cons = tlNewConsumerTxn(sess, goOn, nullptr, nullptr, nullptr, dc);
    EXPECT_NE(cons, nullptr);
    LinkedList_t* list = new_LinkedList(nullptr, 0);
    list->llInsertAtBottom(list, &b);
    txnSpec_t t{};
    t.txnList = list;
    t.txnListCount = 1;
    tlSend(cons, &t, nullptr);
    EXPECT_EQ(t.rc, RC_CONTINUE);
    EXPECT_EQ(b.state, TXN_ST_DONE);
    delete_LinkedList(list);
    tlDeleteConsumerTxn(cons);  // and the delta object with it
    return b.itemRc;
  }
  std::string content(char fill) {
    std::string c(64 * 1024, '\0');
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>((i * 2654435761u) >> 13);
    c.replace(30000, 100, std::string(100, fill));
    return c;
  }
  bool deltaFilesLeft() {
    for (const std::string& e : logtest::entries(dir.file("cache")))
      if (e.rfind(".d", 0) == 0) return true;
    return false;
  }
};

// The first run adds the file to the cache as a base and sends it whole; a
// later run sends only its delta (object type 9), then deletes the delta
// file; from the third retry on the file goes whole again.
TEST_F(SubfileServerTest, ALaterRunSendsTheDeltaAgainstTheCachedBase) {
  file("sub", content('x'));
  EXPECT_EQ(run("sub"), 0);
  EXPECT_EQ(items.back().fileSpec->isSubfileDelta, 0);
  file("sub", content('y'));
  EXPECT_EQ(run("sub"), 0);
  EXPECT_EQ(items.back().fileSpec->isSubfileDelta, 1);
  EXPECT_GT(items.back().fileSpec->subfileDeltaSize, 0u);
  EXPECT_LT(items.back().fileSpec->subfileDeltaSize, 16384u);  // a quarter of the file
  EXPECT_FALSE(deltaFilesLeft());
  file("sub", content('z'));
  EXPECT_EQ(run("sub", 3), 0);
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), 3u);
  EXPECT_EQ(s.inserts[0].objType, 1u);
  EXPECT_EQ(s.inserts[1].objType, 9u);
  EXPECT_EQ(s.inserts[2].objType, 1u);
  auto bytesOf = [](const Insert& ins) {
    size_t n = 0;
    for (const Bytes& v : ins.data) n += v.size();
    return n;
  };
  EXPECT_GT(bytesOf(s.inserts[0]), 64u * 1024);
  EXPECT_LT(bytesOf(s.inserts[1]), 16384u);
  EXPECT_GT(bytesOf(s.inserts[2]), 64u * 1024);
}

// A server that does not take sub-file objects gets the whole file each run.
class SubfileRefusedTest : public SubfileServerTest {
 protected:
  std::string profile() const override {
    return "subfile 1\nfuncmap " + testsupport::funcMapHex({6}) + "\n";
  }
};

TEST_F(SubfileRefusedTest, WithoutTheServersConsentTheFileGoesWhole) {
  file("sub", content('x'));
  EXPECT_EQ(run("sub"), 0);
  file("sub", content('y'));
  EXPECT_EQ(run("sub"), 0);
  const Sent s = sent();
  ASSERT_EQ(s.inserts.size(), 2u);
  EXPECT_EQ(s.inserts[0].objType, 1u);
  EXPECT_EQ(s.inserts[1].objType, 1u);
  EXPECT_EQ(items.back().fileSpec->isSubfileDelta, 0);
}

// ---- Whole transactions through a consumer, with faults injected ----

// Inserts of the server transactions that the server committed: a pass cut
// off by a lost connection, or voted down, holds nothing.
size_t committedInserts(const std::vector<Logged>& t) {
  size_t committed = 0;
  size_t pending = 0;
  for (const Logged& v : t) {
    if (v.in && v.code == VB_BeginTxn) pending = 0;
    if (v.in && isInsert(v.code)) ++pending;
    if (!v.in && v.code == VB_EndTxn && v.bytes.size() > CU_ET_VOTE) {
      if (v.bytes[CU_ET_VOTE] == CU_VOTE_COMMIT) committed += pending;
      pending = 0;
    }
  }
  return committed;
}

class ConsumerServerTest : public SendObjServerTest {
 protected:
  struct Report {
    int code;
    int rc;  // the item's code, or the transaction's for code 71
    bool operator==(const Report& o) const { return code == o.code && rc == o.rc; }
  };
  static int record(int code, TxnBlock* item, void* self) {
    auto* t = static_cast<ConsumerServerTest*>(self);
    if (code == TXN_CB_START) {
      ++t->starts;
      if (t->onStart) t->onStart(item);
    }
    if (code == TXN_CB_TIMER && reinterpret_cast<TxnTimerRec*>(item)->timerKind == TXN_TIMER_PASS)
      ++t->passes;
    if (code == TXN_CB_COMMITTED || code == TXN_CB_FAILED)
      t->reports.push_back({code, item->itemRc});
    if (code == TXN_CB_PRODUCER_FAILED)
      t->reports.push_back({code, reinterpret_cast<txnErrReport_t*>(item)->rc});
    if (code == TXN_CB_REOPEN1 || code == TXN_CB_REOPEN2 || code == TXN_CB_REOPEN3 ||
        code == TXN_CB_REOPEN4 || code == TXN_CB_REOPEN5)
      ++t->reopens;
    return RC_CONTINUE;
  }
  // Files of the given size under names f0, f1, ...
  void files(int n, size_t size) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "f" + std::to_string(i);
      file(name, std::string(size, static_cast<char>('a' + i)));
      item(name);
    }
  }
  // The items in one transaction on a fresh consumer; the transaction's code.
  int flush() {
    reports.clear();
    starts = 0;
    passes = 0;
    for (TxnBlock& b : items) {
      b.state = TXN_ST_SEND;
      b.itemRc = 0;
      b.itemRetries = 0;
      b.changeCount = 0;
    }
    txnConsumerObject_t* cons = tlNewConsumerTxn(sess, record, this, nullptr, nullptr, nullptr);
    EXPECT_NE(cons, nullptr);
    if (cons == nullptr) return -1;
    LinkedList_t* list = new_LinkedList(nullptr, 0);
    for (TxnBlock& b : items) list->llInsertAtBottom(list, &b);
    txnSpec_t t{};
    t.txnList = list;
    t.txnListCount = static_cast<uint16_t>(items.size());
    tlSend(cons, &t, nullptr);
    delete_LinkedList(list);
    tlDeleteConsumerTxn(cons);
    return t.rc;
  }
  std::vector<Report> reports;
  int starts = 0;
  int passes = 0;  // pass timer records
  int reopens = 0;
  std::function<void(TxnBlock*)> onStart;
};

// Every end of a transaction is refused for lack of storage (reason 11).
class StorageFullServerTest : public ConsumerServerTest {
 protected:
  std::string profile() const override { return "endtxnvote 1 11 0\n"; }
};

// Objects of 400 KiB, refused while nothing was committed: with QUIET each
// fails by itself and the backup goes on; with VERBOSE the fourth refusal
// in a row stops it with the reason.
TEST_F(StorageFullServerTest, QuietFailsEachObjectVerboseStopsAtTheFourth) {
  files(5, 400 * 1024);
  struct Case {
    int verbose;
    int wantRc;
    std::vector<Report> want;
  };
  const Report failed{TXN_CB_FAILED, 11};
  const Case kCases[] = {
      {0, RC_CONTINUE, std::vector<Report>(5, failed)},
      {4, 11, {failed, failed, failed, {TXN_CB_PRODUCER_FAILED, 11}}},
  };
  for (const Case& c : kCases) {
    opts->opt.VERBOSE = c.verbose;
    EXPECT_EQ(flush(), c.wantRc) << c.verbose;
    EXPECT_EQ(reports, c.want) << c.verbose;
  }
  EXPECT_EQ(committedInserts(readTranscriptAfterEnd()), 0u);
}

// Small files in one transaction go to the server in one server
// transaction, each object once.
TEST_F(ConsumerServerTest, SmallFilesOfOneTransactionGoInOneServerTransaction) {
  files(20, 1024);
  EXPECT_EQ(flush(), RC_CONTINUE);
  EXPECT_EQ(reports, std::vector<Report>(20, Report{TXN_CB_COMMITTED, 0}));
  EXPECT_EQ(starts, 20);
  EXPECT_EQ(passes, 1);
  const std::vector<Logged> t = readTranscriptAfterEnd();
  size_t begins = 0;
  for (const Logged& v : t)
    if (v.in && (v.code == VB_BeginTxn || v.code == VB_BeginTxnEnhanced)) ++begins;
  EXPECT_EQ(begins, 1u);
  EXPECT_EQ(sentVerbs(t).inserts.size(), 20u);
  EXPECT_EQ(committedInserts(t), 20u);
}

// The first end is refused with reason 2 (no match): each item of that
// pass goes again alone, and each is then held by the server once.
class NoMatchServerTest : public ConsumerServerTest {
 protected:
  std::string profile() const override { return "endtxnvote 1 2\n"; }
};

TEST_F(NoMatchServerTest, APassOfSeveralItemsIsResentItemByItem) {
  files(3, 10);
  EXPECT_EQ(flush(), RC_CONTINUE);
  EXPECT_EQ(reports, std::vector<Report>(3, Report{TXN_CB_COMMITTED, 0}));
  EXPECT_EQ(starts, 6);
  const Sent s = sent();
  EXPECT_EQ(s.inserts.size(), 6u);
}

// A file that grows before every read: shared static gives up after
// CHANGINGRETRIES changes and fails it with 153; shared dynamic sends what
// it read at that point.
TEST_F(ConsumerServerTest, AFileGrowingDuringEveryReadFailsAfterTheChangingRetries) {
  file("grows", "x");
  item("grows");
  const std::string path = dir.file("files/grows");
  onStart = [&](TxnBlock*) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "y", 1), 1);
    close(fd);
  };
  struct Case {
    uint8_t serialization;
    std::vector<Report> want;
  };
  const Case kCases[] = {
      {2, {{TXN_CB_FAILED, RC_FILE_CHANGING}}},
      {3, {{TXN_CB_COMMITTED, 0}}},
  };
  opts->opt.CHANGINGRETRIES = 4;
  for (const Case& c : kCases) {
    items[0].serialization = c.serialization;
    EXPECT_EQ(flush(), RC_CONTINUE) << int(c.serialization);
    EXPECT_EQ(reports, c.want) << int(c.serialization);
    EXPECT_EQ(starts, 5) << int(c.serialization);  // the first read and 4 retries
  }
}

// Data that grows when compressed is sent again, uncompressed.
TEST_F(ConsumerServerTest, IncompressibleDataIsResentWithoutCompression) {
  std::string noise(64 * 1024, '\0');
  uint32_t x = 2463534242u;
  for (char& ch : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x);
  }
  file("noise", noise);
  item("noise").compress = 1;
  EXPECT_EQ(flush(), RC_CONTINUE);
  EXPECT_EQ(reports, (std::vector<Report>{{TXN_CB_COMMITTED, 0}}));
  EXPECT_EQ(items[0].compress, 0);
  const std::vector<Logged> t = readTranscriptAfterEnd();
  const Sent s = sentVerbs(t);
  ASSERT_EQ(s.inserts.size(), 2u);
  ASSERT_FALSE(s.inserts[0].data.empty());
  ASSERT_FALSE(s.inserts[1].data.empty());
  EXPECT_EQ(s.inserts[0].data[0][4 + FDB_OFF_COMPRESS], 0x01);
  EXPECT_EQ(s.inserts[1].data[0][4 + FDB_OFF_COMPRESS], 0x00);
  EXPECT_EQ(committedInserts(t), 1u);
}

// The server drops the connection in the middle of the transaction: the
// session is reopened, the unfinished items go again, and each object is
// committed once.
class DroppedServerTest : public ConsumerServerTest {
 protected:
  std::string profile() const override { return "dropverb 8\n"; }
};

TEST_F(DroppedServerTest, ALostSessionIsReopenedAndTheUnfinishedItemsResent) {
  files(4, 100);
  opts->opt.COMMRESTARTINTERVAL = 0;  // reopen at once
  EXPECT_EQ(flush(), RC_CONTINUE);
  EXPECT_EQ(reports, std::vector<Report>(4, Report{TXN_CB_COMMITTED, 0}));
  EXPECT_GE(reopens, 1);
  EXPECT_EQ(committedInserts(readTranscriptAfterEnd()), 4u);
}

}  // namespace
