// The shadow-copy listing's answer over a stand-in browser session: every
// field where the verb's layout puts it, empty texts left empty, and a text
// too long for the conversion buffer refused, never cut.
#include "diagent/dicu/dicuapp.h"

#include <gtest/gtest.h>

#include <string>

#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;

unsigned off(const char* field) { return cuFieldOff(VB_diVSSQryComponentsResp, field); }

class VssComponentsResp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  FakeSess fake;
};

TEST_F(VssComponentsResp, CarriesEveryFieldOfTheEntry) {
  char writer[] = "System Writer", comp[] = "config", caption[] = "", logical[] = "/etc/app",
       full[] = "/etc/app/config", extra[] = "not sent";
  vssQuery_t e{0x1234, writer, comp, caption, logical, full,
               extra,  0x101,  1,    0x200,   nullptr, 0x303};
  ASSERT_EQ(dicuSendVSSQryComponentsResp(&fake.sess, &e), 0);
  ASSERT_EQ(fake.sent.size(), 1u);
  const Received r = fake.last();
  const unsigned var = cuVarOff(VB_diVSSQryComponentsResp);
  EXPECT_EQ(r.code, VB_diVSSQryComponentsResp);
  EXPECT_EQ(r.u16(off("verbVersion")), 1u);
  // Numbers go as their low byte.
  EXPECT_EQ(r.u8(off("usage")), 0x34u);
  EXPECT_EQ(r.u8(off("isWriter")), 0x01u);
  EXPECT_EQ(r.u8(off("isSelectable")), 1u);
  EXPECT_EQ(r.u8(off("isDisplayable")), 0x00u);
  EXPECT_EQ(r.u8(off("level")), 0x03u);
  EXPECT_EQ(r.ucs(off("writerName"), var), "System Writer");
  EXPECT_EQ(r.ucs(off("componentName"), var), "config");
  EXPECT_EQ(r.ucs(off("componentLogicalPath"), var), "/etc/app");
  EXPECT_EQ(r.ucs(off("componentFullPath"), var), "/etc/app/config");
  // An empty and a null text leave their descriptors zero.
  for (const char* f : {"componentCaption", "request"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(r.u32(off(f)), 0u);
  }
  EXPECT_EQ(r.bytes.size(), var + 2u * (13 + 6 + 8 + 15));
  EXPECT_EQ(r.bytes.find("not sent"), std::string::npos);
}

TEST_F(VssComponentsResp, ATextBeyondTheBufferIsRefused) {
  std::string fits(DICU_VSS_TEXT_MAX, 'p'), over(DICU_VSS_TEXT_MAX + 1, 'p');
  vssQuery_t e{};
  e.fullPath = fits.data();
  EXPECT_EQ(dicuSendVSSQryComponentsResp(&fake.sess, &e), 0);
  ASSERT_EQ(fake.sent.size(), 1u);
  EXPECT_EQ(fake.last().ucs(off("componentFullPath"), cuVarOff(VB_diVSSQryComponentsResp)), fits);
  e.fullPath = nullptr;
  e.request = over.data();
  EXPECT_EQ(dicuSendVSSQryComponentsResp(&fake.sess, &e), RC_SESSION_FAILURE);
  EXPECT_EQ(fake.sent.size(), 1u) << "a refused entry went out";
}

}  // namespace
