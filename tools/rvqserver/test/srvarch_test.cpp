// The stand-in server's archive answers, through the client's own builders
// and readers over a real connection.
#include <gtest/gtest.h>

#include "common/fio/fioattrib.h"
#include "tools/rvqserver/test/srvinvclient.h"

namespace srvtest {
namespace {

class SrvArchTest : public InvClientTest {
 protected:
  void SetUp() override {
    InvClientTest::SetUp();
    if (HasFatalFailure()) return;
    fsID = addFs("/home");
    ASSERT_NE(fsID, 0u);
    dateSetMinusInfinite(&lo);
    dateSetPlusInfinite(&hi);
  }
  // Archives /home/user/NAME with descr and its data in one transaction.
  void archive(const char* name, const char* descr, const std::string& data) {
    const std::vector<unsigned char> info = fileObjInfo();
    ASSERT_EQ(cuBeginTxn(sess), 0);
    ASSERT_EQ(cuArchIns(sess, spec("/home", "/home/user", name, fsID), 1, 5, 6, "root", descr,
                        info.data(), static_cast<uint16_t>(info.size()), data.size(), 1),
              0);
    if (!data.empty()) {
      ASSERT_EQ(sendData(data), 0);
    }
    ASSERT_EQ(commit(), 0);
  }
  struct Copy {
    uint32_t fsID;
    std::string hl, ll, descr;
    uint64_t id;
  };
  // What ArchQry lists for the names and description pattern; *end gets the
  // code that ended the listing.
  std::vector<Copy> query(const char* ll, const char* descr, int* end) {
    std::vector<Copy> got;
    if ((*end = cuBeginTxn(sess)) != RC_OK) return got;
    *end = cuArchQry(sess, "node1", spec("/home", "/home/user", ll, fsID), 1, 0, 0, "", 0, lo, hi,
                     lo, hi, descr);
    for (int i = 0; *end == RC_OK && i < 100; ++i) {
      uint32_t id = 0;
      char hl[8192], llOut[512], d[CU_QRY_DESCR_SIZE];
      Attrib attr{};
      ServerAttrib srv{};
      if ((*end = cuGetArchQryResp(sess, &id, hl, llOut, &attr, &srv, d, 0, 0)) != RC_OK) break;
      got.push_back({id, hl, llOut, d, srv.objId});
    }
    return got;
  }
  uint32_t fsID = 0;
  nfDate lo{}, hi{};
};

TEST_F(SrvArchTest, ArchivedObjectComesBackByArchQryWithItsData) {
  ASSERT_NO_FATAL_FAILURE(archive("/f.txt", "my files", "archived bytes"));
  ASSERT_NO_FATAL_FAILURE(archive("/g.txt", "other set", ""));

  int end = 0;
  std::vector<Copy> got = query("/*", "my*", &end);
  EXPECT_EQ(end, RC_FINISHED);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].fsID, fsID);
  EXPECT_EQ(got[0].hl, "/home/user");
  EXPECT_EQ(got[0].ll, "/f.txt");
  EXPECT_EQ(got[0].descr, "my files");
  ASSERT_NE(got[0].id, 0u);
  int rc = 0;
  EXPECT_EQ(retrieve(got[0].id, &rc), "archived bytes");
  EXPECT_EQ(rc, RC_OK);

  EXPECT_EQ(query("/*", "", &end).size(), 2u);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_TRUE(query("/none", "", &end).empty());
  EXPECT_EQ(end, RC_SRV_NO_MATCH);
}

// A description is text: its wildcards take '/' like any other character
// (the default description holds a date such as 12/29/26).
TEST_F(SrvArchTest, DescriptionPatternsMatchAcrossSlashes) {
  ASSERT_NO_FATAL_FAILURE(archive("/d.txt", "Archive Date: 12/29/26", "dated"));
  struct Case {
    const char* pattern;
    size_t found;
  } const kCases[] = {{"*", 1}, {"Archive*", 1}, {"*/29/*", 1}, {"Archive Date: ??/??/26", 1},
                      {"Archive Date: 12/29", 0}, {"other*", 0}};
  for (const Case& c : kCases) {
    int end = 0;
    EXPECT_EQ(query("/*", c.pattern, &end).size(), c.found) << c.pattern;
  }
}

// The normalised insert names its file space; the short form (version 0)
// carries its texts from byte 70, the long one (version 2) from 83 with the
// client encryption key.
TEST_F(SrvArchTest, NormalisedInsertsOfBothFormsAreStored) {
  struct Case {
    const char* what;
    std::initializer_list<unsigned> caps;
  } cases[] = {{"short form", {6, 15, 23, 29}}, {"long form", {6, 15, 23, 33}}};
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(resetNode());
    ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex(c.caps) + "\n"));
    ASSERT_EQ(signOn(kNodePswd), 0) << c.what;
    fsID = addFs("/home");
    ASSERT_NE(fsID, 0u) << c.what;
    char key[] = "secretkey";
    fileSpec_t* s = spec("/home", "/home/user", "/n.txt", fsID);
    s->clientEncrKey = key;
    const std::vector<unsigned char> info = fileObjInfo();
    ASSERT_EQ(cuBeginTxn(sess), 0);
    const int rc = cuArchIns(sess, s, 1, 5, 6, "root", "normalised", info.data(),
                             static_cast<uint16_t>(info.size()), 4, 1);
    s->clientEncrKey = nullptr;
    ASSERT_EQ(rc, 0) << c.what;
    ASSERT_EQ(sendData("data"), 0);
    ASSERT_EQ(commit(), 0) << c.what << "\n" << server->log();
    int end = 0;
    std::vector<Copy> got = query("/n.txt", "", &end);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].fsID, fsID) << c.what;
    EXPECT_EQ(got[0].hl, "/home/user") << c.what;
    EXPECT_EQ(got[0].descr, "normalised") << c.what;
    EXPECT_EQ(retrieve(got[0].id, &end), "data") << c.what;
  }
}

TEST_F(SrvArchTest, DescriptionQueryListsEachDescriptionOnce) {
  ASSERT_NO_FATAL_FAILURE(archive("/a", "set one", ""));
  ASSERT_NO_FATAL_FAILURE(archive("/b", "set one", ""));
  ASSERT_NO_FATAL_FAILURE(archive("/c", "set two", ""));
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuArchDescQry(sess, nullptr, "", lo, hi, "set*", 0), 0);
  std::vector<std::string> seen;
  int rc = RC_OK;
  for (int i = 0; rc == RC_OK && i < 10; ++i) {
    char descr[CU_QRY_DESCR_SIZE], fsName[CU_QRY_FSNAME_SIZE], owner[CU_QRY_OWNER_SIZE];
    uint32_t id = 0;
    nfDate ins{};
    uint8_t ver = 0, cs = 0;
    rc = cuGetArchDescQryResp(sess, descr, fsName, &id, owner, &ins, &ver, 1, &cs);
    if (rc != RC_OK) break;
    EXPECT_STREQ(fsName, "/home");
    EXPECT_EQ(id, fsID);
    EXPECT_STREQ(owner, "root");
    seen.push_back(descr);
  }
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(seen, (std::vector<std::string>{"set one", "set two"}));
}

TEST_F(SrvArchTest, UpdateAndDeleteActOnlyWhenCommitted) {
  ASSERT_NO_FATAL_FAILURE(archive("/f", "old", ""));
  int end = 0;
  std::vector<Copy> got = query("/f", "", &end);
  ASSERT_EQ(got.size(), 1u);
  const uint64_t id = got[0].id;

  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuArchDel(sess, id), 0);
  unsigned char vote = 2, reason = 0;
  ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);
  EXPECT_EQ(query("/f", "", &end).size(), 1u) << "an aborted delete keeps the copy";

  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuArchUpd(sess, 0, id, nullptr, nullptr, 0, "new", 8), 0);
  ASSERT_EQ(commit(), 0);
  got = query("/f", "new", &end);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].descr, "new");

  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuArchDel(sess, id), 0);
  ASSERT_EQ(commit(), 0);
  EXPECT_TRUE(query("/f", "", &end).empty());
}

TEST_F(SrvArchTest, FileSpaceDeleteTakesItsArchiveCopies) {
  ASSERT_NO_FATAL_FAILURE(archive("/f", "d", "x"));
  ASSERT_EQ(cuFSDel(sess, fsID, 0x01), 0);
  int end = 0;
  EXPECT_TRUE(listFs(nullptr, "/home", &end).empty());
  EXPECT_EQ(end, RC_SRV_NO_MATCH);
  EXPECT_TRUE(query("/*", "", &end).empty());
  EXPECT_EQ(end, RC_SRV_NO_MATCH);
}

}  // namespace
}  // namespace srvtest
