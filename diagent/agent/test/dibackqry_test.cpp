// The backup object query against the stand-in server after a sample tree
// was backed up into it; the browser is a stand-in session that keeps what
// the agent sends.
#include "diagent/agent/dibackqry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ba/objects/nasobj.h"
#include "common/ba/objects/piobjects.h"
#include "common/ba/objects/test/nasfixture.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvsession.h"
#include "common/unx/unicode.h"
#include "common/ut/dstimer.h"
#include "common/ut/verbcat.h"
#include "diagent/dicu/dicutxn.h"
#include "diagent/test/difakesess.h"

namespace {

// A server that keeps image objects, so an image request reaches the image
// object's own answer.
const std::string kImagesServed = "funcmap " + testsupport::funcMapHex({10}) + "\n";

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

constexpr unsigned kResp = 0x11400, kEndTxn = 0x10c00;
constexpr unsigned kRespVar = 209;

struct Query {
  std::string fs = "/", hl, ll = "/*", owner, node = EngineFixture::kNode;
  unsigned fsID = 0, objType = 255, objState = 1;
  unsigned fromToSet = 0;
  nfDate from{}, to{};
  unsigned vssType = 0, toc = 0, nas = 0;
};

Verb requestOf(const Query& q) {
  Verb v(0x11300, 107);
  v.u16(12, 1)
      .ucs(16, q.node)
      .ucs(20, q.fs)
      .u32(24, q.fsID)
      .u8(28, q.objType)
      .ucs(29, q.hl)
      .ucs(33, q.ll)
      .ucs(45, q.owner)
      .u8(49, q.objState)
      .u8(51, 2)
      .u32(61, q.toc)
      .u32(75, q.vssType)
      .u8(79, q.nas)
      .u8(100, q.fromToSet)
      .u8(101, 1);
  for (unsigned i = 0; i < 7; ++i) {
    v.u8(86 + i, reinterpret_cast<const unsigned char*>(&q.from)[i]);
    v.u8(93 + i, reinterpret_cast<const unsigned char*>(&q.to)[i]);
  }
  return v;
}

nfDate date(unsigned year) { return nfDate{{uint8_t(year >> 8), uint8_t(year)}, 1, 1, 0, 0, 0}; }

class BackupObjectQuery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, kImagesServed, true);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    tree = fx->makeTree("tree");
    ASSERT_FALSE(tree.empty());
    ASSERT_EQ(fx->storeTree(tree, "/"), 0) << fx->serverLog();
    fsID = fx->addFileSpace("/");
  }
  void TearDown() override { fx.reset(); }
  // How many verbs of this name the server received; ends the server.
  unsigned received(const std::string& name) {
    const std::string t = fx->finishTranscript();
    unsigned n = 0;
    size_t pos = 0;
    for (size_t end; (end = t.find('\n', pos)) != std::string::npos; pos = end + 1) {
      unsigned conn = 0, code = 0, len = 0;
      char dir[4] = {};
      if (sscanf(t.substr(pos, end - pos).c_str(), "%u %3s %x %u:", &conn, dir, &code, &len) == 4 &&
          std::string(dir) == "in" && name == trVerbType(code))
        ++n;
    }
    return n;
  }
  Query query() {
    Query q;
    q.fsID = fsID;
    q.hl = tree;
    return q;
  }
  std::vector<Received> run(const Query& q) { return run(requestOf(q)); }
  std::vector<Received> run(const Verb& v) {
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(diBackQuery(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  static std::set<std::string> names(const std::vector<Received>& got) {
    std::set<std::string> s;
    for (const Received& r : got)
      if (r.code == kResp) s.insert(r.ucs(32, kRespVar));
    return s;
  }
  static void expectEnd(const Received& r, unsigned vote, unsigned reason) {
    EXPECT_EQ(r.code, kEndTxn);
    EXPECT_EQ(r.u8(14), vote);
    EXPECT_EQ(r.u16(15), reason);
  }
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
  std::string tree;
  uint32_t fsID = 0;
};

TEST_F(BackupObjectQuery, FileListing) {
  const std::vector<Received> got = run(query());
  ASSERT_FALSE(got.empty());
  expectEnd(got.back(), 1, 121);
  EXPECT_EQ(names(got), (std::set<std::string>{"/small", "/empty", "/link", "/pair1", "/sub"}));
  const Received& e = got[0];
  EXPECT_EQ(e.ucs(14, kRespVar), EngineFixture::kNode);
  EXPECT_EQ(e.ucs(18, kRespVar), "/");
  EXPECT_EQ(e.u32(22), fsID);
  EXPECT_EQ(e.ucs(28, kRespVar), tree);
  EXPECT_EQ(e.u16(46), 0u);                                 // owner empty
  EXPECT_EQ(e.u8(77), 1u);                                  // active
  EXPECT_EQ(e.bytes.substr(92, 7), e.bytes.substr(78, 7));  // backupDate is insDate
  EXPECT_EQ(e.u16(102), 22u + 114);                         // the network form of the attributes
  EXPECT_EQ(e.u8(112), 3u);                                 // included
  EXPECT_EQ(e.ucs(172, kRespVar), "DEFAULT");               // the set's default class
  EXPECT_EQ(e.bytes.substr(197, 12), std::string(12, '\0'));
  for (const Received& r : got) {
    if (r.ucs(32, kRespVar) == "/small") {
      EXPECT_EQ(r.u32(108), 10u);  // its size
    }
  }
}

long gNow = 5000;
// Ten seconds pass between two looks at the clock.
long movingClock() { return gNow += 10; }

TEST_F(BackupObjectQuery, ARefusedConfirmEndsTheWalkAndTheSessionStaysInStep) {
  Verb v = requestOf(query());
  v.u16(14, 5);  // confirms
  dsTimerSetClock(movingClock);
  fake.toRecv = {ditest::responseVerb(1), ditest::responseVerb(2)};
  std::vector<Received> got = run(v);
  dsTimerSetClock(nullptr);
  std::vector<unsigned> codes;
  for (const Received& r : got) codes.push_back(r.code);
  // Two answers, each followed by a confirm, the second refused.
  EXPECT_EQ(codes, (std::vector<unsigned>{kResp, 0x10d00, kResp, 0x10d00, kEndTxn}));
  expectEnd(got.back(), 2, 101);
  EXPECT_EQ(names(run(query())).size(), 5u);
}

TEST_F(BackupObjectQuery, FromToWindow) {
  Query q = query();
  q.fromToSet = 1;
  q.from = date(1990);
  q.to = date(1991);
  std::vector<Received> got = run(q);
  // Directories pass whatever their dates; nothing else lies in 1990.
  EXPECT_EQ(names(got), std::set<std::string>{"/sub"});
  expectEnd(got.back(), 1, 121);

  q.ll = "/small";
  got = run(q);
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 1, 121);

  q.from = date(2000);
  q.to = date(2100);
  EXPECT_EQ(names(run(q)), std::set<std::string>{"/small"});
}

TEST_F(BackupObjectQuery, OwnerRootAsksForEveryOwner) {
  Query q = query();
  q.owner = "root";  // the stored objects have no owner
  std::vector<Received> got = run(q);
  EXPECT_EQ(names(got).size(), 5u);
  q.owner = "someone";
  got = run(q);
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 2);  // the server's own "no match"
}

TEST_F(BackupObjectQuery, NewestActiveTypeFirst) {
  // Type 251 with active objects only asks for the newest active object
  // first; with none, 251 stays and the listing finds nothing either.
  Query q = query();
  q.objType = 251;
  std::vector<Received> got = run(q);
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 2);
  // The session is in step afterwards.
  got = run(query());
  EXPECT_EQ(names(got).size(), 5u);
  // Only active objects of type 251 ask first: two queries, then one each.
  q.objState = 2;
  run(q);
  EXPECT_EQ(received("BackQry"), 4u);
}

TEST_F(BackupObjectQuery, OtherSourcesAndRefusals) {
  struct Case {
    const char* what;
    Query q;
    unsigned vote, reason;
  };
  Query nas = query(), toc = query(), vss = query(), badFs = query(), img = query();
  nas.objType = 13;
  toc.toc = 5;
  toc.nas = 1;
  vss.vssType = 14;
  badFs.fsID = 9999;
  img.objType = 6;
  Query longName = query();
  longName.ll = "/" + std::string(256, 'l');
  const Case cases[] = {
      {"NAS image without a NAS object", nas, 2, 113},
      {"NAS table of contents without a NAS object", toc, 2, 113},
      {"nothing to list", vss, 2, 0},
      {"a file space the node lacks", badFs, 2, 124},
      {"no image plug-in", img, 2, 4004},
      {"a name over its buffer", longName, 2, 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Received> got = run(c.q);
    ASSERT_EQ(got.size(), 1u);
    expectEnd(got[0], c.vote, c.reason);
  }
}

// An image object whose plug-in finds no image.
const imageObjectOps_t kNoImages = {
    .open = [](imageObject_t*) { return 0; },
    .getImageInfo = nullptr,
    .recover = nullptr,
    .restorePick = nullptr,
    .makeImageList =
        [](imageObject_t*, piImgGetQueryRespOut** items, uint32_t* count) {
          *items = nullptr;
          *count = 0;
          return 0;
        },
    .close = [](imageObject_t*) { return 0; },
    .destroy = nullptr,
};

// The stand-in's object keeps the node's file-space table, as the plug-in's
// object does.
int withTable(imageObject_t* obj, const imageObjectOps_t* ops) {
  obj->ops = ops;
  obj->fsTableP =
      new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0, nullptr, 0);
  return obj->fsTableP != nullptr ? obj->fsTableP->ctGetTable(obj->sessP, obj->fsTableP) : 102;
}

// Two images of the file space "/": an active one of 2026 and an inactive
// one of 2020.
piImgGetQueryRespOut twoImages[2];
const imageObjectOps_t kTwoImages = {
    .open = [](imageObject_t*) { return 0; },
    .getImageInfo = nullptr,
    .recover = nullptr,
    .restorePick = nullptr,
    .makeImageList =
        [](imageObject_t*, piImgGetQueryRespOut** items, uint32_t* count) {
          for (int i = 0; i < 2; ++i) {
            piImgGetQueryRespOut& r = twoImages[i];
            r = {};
            strcpy(r.fsName, "/");
            r.objType = 6;
            r.objState = i == 0 ? 1 : 2;
            strcpy(r.mcName, "DEFAULT");
            r.objId = {0, 77u + i};
            r.insDate = piImgDate_t{uint16_t(i == 0 ? 2026 : 2020), 3, 4, 5, 6, 7};
            r.sizeEstimate = {0, 8u << 20};
          }
          *items = twoImages;
          *count = 2;
          return 0;
        },
    .close = [](imageObject_t*) { return 0; },
    .destroy = nullptr,
};

// Each image of the node's file spaces is one answer named by its volume,
// and the whole listing ends with vote 2 and reason 0; the from/to window
// keeps the images inserted within it.
TEST_F(BackupObjectQuery, ImageQueryAnswersEachImage) {
  piImageMaker_t old =
      piSetImageMaker([](imageObject_t* obj) { return withTable(obj, &kTwoImages); });
  Query q = query();
  q.objType = 6;
  std::vector<Received> got = run(q);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].code, kResp);
    EXPECT_EQ(got[i].ucs(32, kRespVar), "/");
  }
  expectEnd(got[2], 2, 0);

  q.fromToSet = 1;
  q.from = date(2025);
  q.to = date(2027);
  got = run(q);
  piSetImageMaker(old);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kResp);
  expectEnd(got[1], 2, 0);
}

// A listing of two images whose confirms the browser answers: what the agent
// sends and how it ends.
struct ConfirmCase {
  const char* what;
  std::vector<unsigned> answers;  // the browser's answers to the confirms
  std::vector<unsigned> codes;    // what the agent sends
  unsigned vote, reason;
};
const ConfirmCase kConfirmCases[] = {
    {"refused at the first image", {2}, {0x10d00, kEndTxn}, 2, 101},
    {"cancelled at the second image",
     {1, DICU_RESP_CANCEL},
     {0x10d00, kResp, 0x10d00, kEndTxn},
     2,
     5008},
    {"accepted each time", {1, 1}, {0x10d00, kResp, 0x10d00, kResp, kEndTxn}, 2, 0},
};

// A confirm the browser refuses or cancels ends the image listing with its
// code, aborted, as it ends the file listing; one it accepts lets it go on.
TEST_F(BackupObjectQuery, ARefusedOrCancelledConfirmEndsTheImageListing) {
  piImageMaker_t old =
      piSetImageMaker([](imageObject_t* obj) { return withTable(obj, &kTwoImages); });
  Query q = query();
  q.objType = 6;
  for (const ConfirmCase& c : kConfirmCases) {
    SCOPED_TRACE(c.what);
    Verb v = requestOf(q);
    v.u16(14, 5);  // confirms
    fake.toRecv.clear();
    for (unsigned a : c.answers) fake.toRecv.push_back(ditest::responseVerb(a));
    dsTimerSetClock(movingClock);
    const std::vector<Received> got = run(v);
    dsTimerSetClock(nullptr);
    std::vector<unsigned> codes;
    for (const Received& r : got) codes.push_back(r.code);
    EXPECT_EQ(codes, c.codes);
    ASSERT_FALSE(got.empty());
    expectEnd(got.back(), c.vote, c.reason);
  }
  piSetImageMaker(old);
}

TEST_F(BackupObjectQuery, ImageQueryWithoutImages) {
  piImageMaker_t old =
      piSetImageMaker([](imageObject_t* obj) { return withTable(obj, &kNoImages); });
  Query q = query();
  q.objType = 6;
  const std::vector<Received> got = run(q);
  piSetImageMaker(old);
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 2);
}

// The browser's NAS image listing through the NAS object the browser session
// carries (the test NAS plug-in lists two images of /vol/vol1): a confirm
// the browser refuses or cancels ends it aborted with its code.
nasObject_t* gNas = nullptr;

// The query of the NAS node's images of /vol/vol1.
Query nasImages() {
  Query q;
  q.node = "NASNODE";
  q.fs = "/vol/vol1";
  q.hl = q.ll = "";
  q.objType = 13;
  q.objState = 255;
  return q;
}

class NasImageListing : public nastest::NasFixture {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  std::vector<Received> list(const std::vector<unsigned>& answers, const Query& q = nasImages()) {
    int rc = 0;
    gNas = new_NasObject(fx->session(), &rc);
    EXPECT_NE(gNas, nullptr) << rc;
    if (gNas == nullptr) return {};
    EXPECT_EQ(nasOpen(gNas), 0);
    fake.sess.sessGetPluginObjP = [](Sess_o*) { return static_cast<void*>(gNas); };
    fake.sess.sessSetPluginObjP = [](Sess_o*, void* p) { gNas = static_cast<nasObject_t*>(p); };
    fake.sess.sessSetSignOnThruApi = [](Sess_o*, int) {};
    fake.sent.clear();
    fake.toRecv.clear();
    for (unsigned a : answers) fake.toRecv.push_back(ditest::responseVerb(a));
    Verb v = requestOf(q);
    v.u16(14, 5);  // confirms
    fake.place(v);
    void* word = nullptr;
    dsTimerSetClock(movingClock);
    EXPECT_EQ(diBackQuery(fx->session(), &fake.sess, &word), 0);
    dsTimerSetClock(nullptr);
    EXPECT_EQ(gNas, nullptr) << "the listing keeps the NAS object";
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  FakeSess fake;
};

TEST_F(NasImageListing, ARefusedOrCancelledConfirmEndsIt) {
  for (const ConfirmCase& c : kConfirmCases) {
    SCOPED_TRACE(c.what);
    start("image /vol/vol1|1|13|1000|5|DEFAULT\nimage /vol/vol1|2|14|200|6|DEFAULT\n");
    const std::vector<Received> got = list(c.answers);
    std::vector<unsigned> codes;
    for (const Received& r : got) codes.push_back(r.code);
    EXPECT_EQ(codes, c.codes);
    ASSERT_FALSE(got.empty());
    const Received& end = got.back();
    EXPECT_EQ(end.code, kEndTxn);
    EXPECT_EQ(end.u8(14), c.vote);
    EXPECT_EQ(end.u16(15), c.reason);
    TearDown();
  }
}

// The bytes of a variable field of an answer.
std::string rawField(const Received& r, const char* field) {
  const unsigned at = cuFieldOff(kResp, field);
  const unsigned off = r.u16(at), len = r.u16(at + 2);
  return kRespVar + off + len <= r.bytes.size() ? r.bytes.substr(kRespVar + off, len) : "";
}

// A date field's seven bytes for a local time (year high and low, month,
// day, hour, minute, second).
std::string localDateBytes(time_t seconds) {
  struct tm tm {};
  localtime_r(&seconds, &tm);
  const int year = tm.tm_year + 1900;
  const char b[7] = {char(year >> 8),  char(year),      char(tm.tm_mon + 1), char(tm.tm_mday),
                     char(tm.tm_hour), char(tm.tm_min), char(tm.tm_sec)};
  return std::string(b, 7);
}

// The answers carry the entry's group id, base object information and
// table-of-contents status; a table-of-contents entry's answer also the
// local times of the modification and access times its object information
// holds, an image's answer none.
TEST_F(NasImageListing, AnswersCarryTheEntrysGroupBaseStatusAndTimes) {
  constexpr time_t kModified = 1767225600, kAccessed = 1798765432;
  const std::string zeroDate(7, '\0');
  struct Want {
    unsigned groupHi, groupLo, tocStatus;
    const char* base;
    std::string modified, accessed;
  };
  struct Case {
    const char* what;
    Query q;
    Want want;
  };
  Query toc = nasImages();
  toc.toc = 5;
  toc.nas = 1;
  toc.objType = 1;
  toc.hl = "/dir";
  toc.ll = "/*";
  const Case cases[] = {
      {"an image", nasImages(), {1, 5, 2, "base-of-5", zeroDate, zeroDate}},
      {"a table-of-contents entry",
       toc,
       {3, 2, 1, "base-of-9", localDateBytes(kModified), localDateBytes(kAccessed)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(
        "image /vol/vol1|1|13|1000|5|DEFAULT|3|20270315101112|4294967301|2|base-of-5\n"
        "tocentry /vol/vol1|/dir|/file|9|" +
        std::to_string(kModified) + "|" + std::to_string(kAccessed) + "|12884901890|1|base-of-9\n");
    // One confirm before the one answer, accepted.
    const std::vector<Received> got = list({1}, c.q);
    ASSERT_EQ(got.size(), 3u);
    const Received& r = got[1];
    ASSERT_EQ(r.code, kResp);
    EXPECT_EQ(r.u32(cuFieldOff(kResp, "groupObjIdHi")), c.want.groupHi);
    EXPECT_EQ(r.u32(cuFieldOff(kResp, "groupObjIdLo")), c.want.groupLo);
    EXPECT_EQ(rawField(r, "baseObjInfo"), c.want.base);
    EXPECT_EQ(r.u8(cuFieldOff(kResp, "tocStatus")), c.want.tocStatus);
    const unsigned oModified = cuFieldOff(kResp, "lastModifiedDate");
    const unsigned oAccessed = cuFieldOff(kResp, "lastAccessDate");
    EXPECT_EQ(r.bytes.substr(oModified, 7), c.want.modified);
    EXPECT_EQ(r.bytes.substr(oAccessed, 7), c.want.accessed);
    EXPECT_EQ(got[2].code, kEndTxn);
    EXPECT_EQ(got[2].u8(14), 2u);
    EXPECT_EQ(got[2].u16(15), 0u);
    TearDown();
  }
}

}  // namespace
