/*
 * Checks the order that nodeCompare gives a qsort, and the status bits that SetRestInclExclStat
 * leaves in an Attrib. The exclusion test runs on a fixture that builds a session over one
 * clientOptions, and it hangs its own rule list on those options, so the session and the test
 * share them until teardown.
 */
#include "common/ba/restore/restdest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/inclexcl.h"

namespace {

// The number of delimiters in hl plus ll decides first: "/b" has one, "/a/b" and "/a/c" have two,
// "/x/y/z" has three. Only the tie between the middle two falls to the bytes.
TEST(NodeCompare, FewerDelimitersFirstThenBytewise) {
  std::vector<fileSpec_t*> nodes = {fmNewFileSpec("", "/x/y", "/z"), fmNewFileSpec("", "", "/b"),
                                    fmNewFileSpec("", "/a", "/c"), fmNewFileSpec("", "/a", "/b")};
  qsort(nodes.data(), nodes.size(), sizeof(fileSpec_t*), nodeCompare);
  std::vector<std::string> got;
  for (fileSpec_t* n : nodes) {
    got.push_back(std::string(n->hl) + n->ll);
    fmDeleteFileSpec(n);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/b", "/a/b", "/a/c", "/x/y/z"}));
}

}  // namespace

namespace {

uint32_t ieStatus(const Attrib& a) { return (a.stateFlags >> PB_STATE_SHIFT) & 7u; }

class RestExclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessGlobalInit();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    sess = new_SessionObject(opts, 0);
    ASSERT_NE(sess, nullptr);
    savedIE = opts->inclExcl;
    spec = fmNewFileSpec("/fs", "", "");
    memset(&attr, 0, sizeof attr);
  }
  void TearDown() override {
    // The test body points inclExcl at a local list that is gone by now, so the saved pointer goes
    // back before the session and options are torn down.
    opts->inclExcl = savedIE;
    fmDeleteFileSpec(spec);
    delete_SessionObject(sess);
    sessGlobalDestroy();
    delete opts;
  }
  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
  void* savedIE = nullptr;
  fileSpec_t* spec = nullptr;
  Attrib attr;
};

TEST_F(RestExclTest, RestoreExclusionMarksMatchingObjectsExcluded) {
  inclExclObj ie(opts);
  opts->inclExcl = &ie;
  // Without a restore exclusion every object is included.
  attr.stateFlags = 0;
  EXPECT_EQ(SetRestInclExclStat(sess, spec, "/d", "/secret", &attr), 0);
  EXPECT_EQ(ieStatus(attr), RD_IE_INCLUDED);

  // The pattern is matched against the file space, hl and ll joined: "/fs" + "/d" + "/secret2"
  // fits, while "/fs/e/secret" does not.
  ASSERT_EQ(ie.AddIncludeExcludeEntry(opts, 1, "/fs/d/secret*", IE_MODE_EXCLUDE, FUNC_IE_RESTORE,
                                      OPT_FROM_FILE, 0, 0, 1),
            0);
  struct Case {
    const char* hl;
    const char* ll;
    uint32_t want;
  };
  const Case kCases[] = {
      {"/d", "/secret", RD_IE_EXCLUDED},
      {"/d", "/secret2", RD_IE_EXCLUDED},
      {"/d", "/open", RD_IE_INCLUDED},
      {"/e", "/secret", RD_IE_INCLUDED},
  };
  for (const Case& c : kCases) {
    // Cleared each time so that a status left by the previous case cannot pass for this one.
    attr.stateFlags = 0;
    EXPECT_EQ(SetRestInclExclStat(sess, spec, c.hl, c.ll, &attr), 0) << c.hl << c.ll;
    EXPECT_EQ(ieStatus(attr), c.want) << c.hl << c.ll;
  }
  EXPECT_EQ(SetRestInclExclStat(sess, spec, "/d", nullptr, &attr), -1);
}

}  // namespace
