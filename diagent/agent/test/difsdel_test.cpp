// The browser's file-space delete against the stand-in server and, for a
// NAS file server, through a NAS object over the test NAS plug-in that the
// browser session carries. The browser is a stand-in session.
#include "diagent/agent/difsdel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/objects/nasobj.h"
#include "common/ba/objects/test/nasfixture.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Verb;

constexpr unsigned kResponse = 0x12000;

nasObject_t* gNas = nullptr;

class FsDelete : public nastest::NasFixture {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  // The diResponse's resp for one request.
  unsigned run(uint32_t fsID, unsigned repository, bool nas) {
    fake.sent.clear();
    fake.place(Verb(0x12800, 157).u16(12, 1).u32(14, fsID).u8(18, repository).u8(23, nas ? 1 : 0));
    void* word = nullptr;
    EXPECT_EQ(diFSDelete(fx->session(), &fake.sess, &word), 0);
    EXPECT_EQ(fake.sent.size(), 1u);
    if (fake.sent.empty()) return 0xffff;
    EXPECT_EQ(fake.last().code, kResponse);
    EXPECT_EQ(fake.last().bytes.size(), 32u);
    return fake.last().u16(14);
  }
  FakeSess fake;
};

TEST_F(FsDelete, ServerFileSpaces) {
  start("");
  const uint32_t id = fx->addFileSpace("/home");
  ASSERT_NE(id, 0u);
  // No id: the server is not asked.
  EXPECT_EQ(run(0, 1, false), 109u);
  constexpr unsigned kServerNoFileSpace = 104;  // the stand-in server's reason
  EXPECT_EQ(run(id + 100, 1, false), kServerNoFileSpace);
  EXPECT_EQ(run(id, 1, false), 0u);
  EXPECT_EQ(run(id, 1, false), kServerNoFileSpace);  // gone
}

TEST_F(FsDelete, NasFileSpaces) {
  start("filespace /vol/vol1|WAFL\n");
  // Without the NAS sign-on of the connection: refused, nothing deleted.
  EXPECT_EQ(run(7, 1, true), RC_PROTOCOL_ERROR);
  int rc = 0;
  gNas = new_NasObject(fx->session(), &rc);
  ASSERT_NE(gNas, nullptr) << rc;
  ASSERT_EQ(nasOpen(gNas), 0);  // as the NAS sign-on leaves it
  fake.sess.sessGetPluginObjP = [](Sess_o*) { return static_cast<void*>(gNas); };
  EXPECT_EQ(run(8, 1, true), 2u);
  EXPECT_TRUE(dumped("delete").empty());
  EXPECT_EQ(run(7, 10, true), 0u);
  // Always the backup repository.
  EXPECT_EQ(dumped("delete"), std::vector<std::string>{"delete fs=/vol/vol1 type=0 repo=11"});
  nasClose(gNas);
  delete_NasObject(gNas);
  gNas = nullptr;
}

}  // namespace
