// The description and backup-set list queries: archive descriptions against
// the stand-in server (which keeps a transcript of the verbs it received),
// object-set descriptions and backup sets against a scripted server.
#include "common/ba/walk/hldescr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ba/status/taskletmsg.h"
#include "common/cu/test/cusessfixture.h"
#include "common/cu/test/cuverbmaker.h"
#include "common/mem/mempool.h"
#include "common/testsupport/recordingoutput.h"
#include "common/ut/linklist.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/test/srvinvclient.h"

namespace {

// A pool and a list of the pool's records for one query.
struct PoolList {
  int pool = rvqpCreate(4, __FILE__, __LINE__);
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  ~PoolList() {
    delete_LinkedList(list);
    rvqpDestroy(pool, __FILE__, __LINE__);
  }
  template <typename T>
  std::vector<T*> items() {
    std::vector<T*> got;
    for (llNode_t* n = list->llGetNextItem(list, nullptr); n != nullptr;
         n = list->llGetNextItem(list, n))
      got.push_back(static_cast<T*>(list->llGetData(list, n)));
    return got;
  }
};

int unicodeOn(Sess_o*) { return 1; }

}  // namespace

namespace srvtest {
namespace {

class ArchDescrTest : public InvClientTest {
 protected:
  void SetUp() override {
    InvClientTest::SetUp();
    if (HasFatalFailure()) return;
    endSession();
    server.reset();
    server = testsupport::startServerWithProfile(RVQSERVER_PATH, dir, invProfile(), true);
    ASSERT_GT(server->port(), 0) << server->log();
    ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
    fsID = addFs("/home");
    ASSERT_NE(fsID, 0u);
  }
  void archive(const char* ll, const char* descr) {
    const std::vector<unsigned char> info = fileObjInfo();
    ASSERT_EQ(cuBeginTxn(sess), 0);
    ASSERT_EQ(cuArchIns(sess, spec("/home", "/home/user", ll, fsID), 1, 5, 6, "root", descr,
                        info.data(), static_cast<uint16_t>(info.size()), 0, 1),
              0);
    ASSERT_EQ(commit(), 0);
  }
  // How many archive description queries the server has received.
  size_t descQueries() {
    std::ifstream in(dir.file("transcript"));
    size_t n = 0;
    std::string line;
    char want[16];
    snprintf(want, sizeof want, "0x%x", static_cast<unsigned>(VB_ArchDescQry));
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string conn, way, code;
      s >> conn >> way >> code;
      if (way == "in" && code == want) ++n;
    }
    return n;
  }
  static std::vector<std::string> descrsOf(PoolList& pl) {
    std::vector<std::string> d;
    for (descrItem_t* r : pl.items<descrItem_t>()) d.push_back(r->descr);
    return d;
  }
  uint32_t fsID = 0;
};

// One query for "*" or on a session without Unicode; on a Unicode-enabled
// session any other pattern is asked in both forms and both answers are kept.
TEST_F(ArchDescrTest, UnicodeSessionAsksTwiceForAPatternOtherThanAll) {
  ASSERT_NO_FATAL_FAILURE(archive("/a", "alpha"));
  ASSERT_NO_FATAL_FAILURE(archive("/b", "beta"));
  struct Case {
    bool unicode;
    const char* pattern;
    size_t queries;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {false, "*", 1, {"alpha", "beta"}},
      {false, "al*", 1, {"alpha"}},
      {true, "*", 1, {"alpha", "beta"}},
      {true, "al*", 2, {"alpha", "alpha"}},
      {true, "nothing", 2, {}},
  };
  int (*const plain)(Sess_o*) = sess->sessIsUnicodeEnabled;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    sess->sessIsUnicodeEnabled = c.unicode ? unicodeOn : plain;
    PoolList pl;
    const size_t before = descQueries();
    EXPECT_EQ(hlQryUniqueArchDescr(sess, pl.list, pl.pool, c.pattern, kNode, "", 1, 0, 0), 0)
        << server->log();
    EXPECT_EQ(descQueries() - before, c.queries);
    EXPECT_EQ(descrsOf(pl), c.want);
    for (descrItem_t* r : pl.items<descrItem_t>()) {
      EXPECT_STREQ(r->fsName, "/home");
      EXPECT_EQ(r->fsId, fsID);
    }
  }
  sess->sessIsUnicodeEnabled = plain;
}

TEST_F(ArchDescrTest, DescriptionIsUniqueOnlyWhenNoPackageCarriesIt) {
  ASSERT_NO_FATAL_FAILURE(archive("/a", "alpha"));
  struct Case {
    const char* descr;
    int want;
  };
  for (const Case& c : {Case{"alpha", 0}, Case{"gamma", 1}}) {
    int unique = -1;
    EXPECT_EQ(hlIsDescriptionUnique(sess, c.descr, kNode, "", 1, &unique), 0) << server->log();
    EXPECT_EQ(unique, c.want) << c.descr;
  }
}

}  // namespace
}  // namespace srvtest

namespace {

using cutest::Bytes;
using cutest::VerbMaker;

Bytes endTxn(unsigned char vote, unsigned char reason) {
  return cutest::shortVerb(VB_EndTxn, {vote, reason});
}

Bytes backupSet(const char* name, unsigned protocol) {
  return VerbMaker(VB_ObjectSetInsNorm)
      .u8("version", 2)
      .text("nodeName", "NODE1")
      .text("objectSetName", name)
      .text("owner", "alice")
      .u8("objectSetType", 7)
      .text("fsNameList", "/home")
      .u8("protocol", protocol)
      .done();
}

Bytes volumeQuestion(unsigned order) {
  return VerbMaker(VB_GetVolumeInfo).u8("version", 1).u8("volumeOrder", order).done();
}

class ObjSetListTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    if (HasFatalFailure()) return;
    setFuncMap({HL_CAP_OBJECT_SET});
  }
  int querySets(PoolList& pl, DccStatusOutput* out = nullptr, uint8_t volType = 1) {
    for (nfDate* d : {&dates[0], &dates[1], &dates[2], &dates[3]}) memset(d, 0x11, sizeof *d);
    return hlQryBackupSet(sess, pl.list, pl.pool, "NODE1", "", "*", 7, "*", &dates[0], &dates[1],
                          &dates[2], &dates[3], "vol1", volType, 0, 0, out);
  }
  // The volume type and name of the next volume answer the client sent.
  std::pair<int, std::string> volumeAnswer() {
    Bytes v = clientSent();
    EXPECT_FALSE(v.empty());
    if (v.size() < 38 || GetFour(v.data() + 4) != VB_GetVolumeInfoResp) return {-1, ""};
    const unsigned off = GetTwo(v.data() + 14), len = GetTwo(v.data() + 16);
    return {v[13], std::string(reinterpret_cast<char*>(v.data()) + 38 + off, len)};
  }
  nfDate dates[4];
};

// A backup set of a newer format is left out without failing the query, and
// the caller's four date buffers hold the infinities the query covered.
TEST_F(ObjSetListTest, BackupSetOfANewerFormatIsLeftOut) {
  serverSends(backupSet("OLD", 5));
  serverSends(backupSet("NEW", 6));
  serverSends(backupSet("NEWER", 9));
  serverSends(endTxn(1, 0));
  PoolList pl;
  ASSERT_EQ(querySets(pl), 0);
  std::vector<backupSetItem_t*> got = pl.items<backupSetItem_t>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0]->objectSetName, "OLD");
  EXPECT_STREQ(got[0]->fsNameList, "/home");
  EXPECT_STREQ(got[0]->owner, "alice");
  EXPECT_EQ(got[0]->protocol, 5);
  nfDate minus, plus;
  dateSetMinusInfinite(&minus);
  dateSetPlusInfinite(&plus);
  EXPECT_EQ(memcmp(&dates[0], &minus, sizeof minus), 0);
  EXPECT_EQ(memcmp(&dates[1], &plus, sizeof plus), 0);
  EXPECT_EQ(memcmp(&dates[2], &minus, sizeof minus), 0);
  EXPECT_EQ(memcmp(&dates[3], &plus, sizeof plus), 0);
}

// The ends of the two object-set queries: nothing matched is 2, a user's
// stop 101, a server without the capability 906 with nothing sent.
TEST_F(ObjSetListTest, QueryEnds) {
  struct Case {
    Bytes end;
    int want;
  };
  const Case kCases[] = {{endTxn(2, 2), 2}, {endTxn(2, 3), RC_ABORT}, {endTxn(1, 0), 0}};
  for (const Case& c : kCases) {
    PoolList a, b;
    serverSends(c.end);
    EXPECT_EQ(querySets(a), c.want);
    serverSends(c.end);
    EXPECT_EQ(hlQryUniqueObjDescr(sess, b.list, b.pool, "*", "NODE1", "", 7, "vol1", 1, nullptr),
              c.want);
    while (!nothingSent()) clientSent();
  }
  setFuncMap({});
  PoolList pl;
  EXPECT_EQ(querySets(pl), RC_NOT_SUPPORTED);
  EXPECT_EQ(hlQryUniqueArchDescr(sess, pl.list, pl.pool, "*", "NODE1", "", 1, 0, 0),
            RC_NOT_SUPPORTED);
  EXPECT_TRUE(nothingSent());
}

// A first-volume question is answered without a prompt with the caller's
// name and type; a further one prompts, and a prompt that names a tape makes
// the answer's volume type 2 from then on.
TEST_F(ObjSetListTest, VolumeQuestionsAreAnsweredWithThePromptsChoice) {
  testsupport::RecordingOutput out;
  out.setAnswer([](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
    if (auto* b = dynamic_cast<DccTaskletMsgBackupset*>(m)) {
      b->volRequest->kind = 1;
      snprintf(b->volRequest->volumeName, TM_VOLUME_NAME_SIZE, "tape7");
    }
    return RC_CONTINUE;
  });
  PoolList pl;
  serverSends(volumeQuestion(1));
  serverSends(volumeQuestion(2));
  serverSends(volumeQuestion(1));
  serverSends(endTxn(1, 0));
  ASSERT_EQ(querySets(pl, &out, 1), 0);
  clientSent();  // BeginTxn
  clientSent();  // the query
  EXPECT_EQ(volumeAnswer(), (std::pair<int, std::string>{1, "vol1"}));
  EXPECT_EQ(volumeAnswer(), (std::pair<int, std::string>{2, "tape7"}));
  EXPECT_EQ(volumeAnswer(), (std::pair<int, std::string>{2, "vol1"}));
  const std::vector<testsupport::RecordingOutput::Seen> seen = out.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].op, "ccMsgQueryBackupSetGetVolume");
  EXPECT_EQ(seen[0].waitForReply, 1);
}

}  // namespace
