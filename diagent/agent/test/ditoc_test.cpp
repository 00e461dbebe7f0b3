// The browser's table-of-contents load: straight to the stand-in server, or
// through a NAS object over the test NAS plug-in that the browser session
// carries; and the reader of the request's id list. The browser is a
// stand-in session.
#include "diagent/agent/ditoc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/objects/nasobj.h"
#include "common/ba/objects/test/nasfixture.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "diagent/dicu/dicutoc.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;

constexpr unsigned kLoadTocResp = 0x18400;

// diLoadToc; the ids from byte 56 (the fixed part after the header is 44).
std::string tocVerb(unsigned action, const std::vector<uint64_t>& ids, uint32_t token = 9,
                    unsigned declared = 0xffff) {
  std::string bin;
  for (uint64_t id : ids)
    for (int s = 56; s >= 0; s -= 8) bin += static_cast<char>((id >> s) & 0xff);
  std::string v = Verb(0x18300, 44).u16(12, 1).u8(14, action).bin(15, bin).u32(19, token).bytes();
  if (declared != 0xffff) v[17] = static_cast<char>(declared >> 8), v[18] = static_cast<char>(declared);
  return v;
}

TEST(TocRequest, IdsFromByte56) {
  FakeSess fake;
  struct Case {
    const char* what;
    std::vector<uint64_t> ids;
    unsigned declared;
    std::vector<uint64_t> want;
  } const kCases[] = {
      {"two ids", {0x0102030405060708ull, 0x1112131415161718ull}, 0xffff,
       {0x0102030405060708ull, 0x1112131415161718ull}},
      {"below one id", {}, 7, {}},
      {"a broken last id is not read", {0x0102030405060708ull, 5}, 12, {0x0102030405060708ull}},
      {"longer than the verb", {7}, 800, {7}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fake.place(tocVerb(2, c.ids, 9, c.declared));
    dicuLoadTocReq_t q;
    ASSERT_EQ(dicuGetLoadTocRequest(&fake.sess, &q), 0);
    EXPECT_EQ(q.ids, c.want);
    EXPECT_EQ(q.action, 2);
    EXPECT_EQ(q.tocSetToken, 9u);
  }
}

nasObject_t* gNas = nullptr;

class TocLoad : public nastest::NasFixture {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  std::vector<Received> run(const std::string& v) {
    fake.sent.clear();
    fake.place(v);
    EXPECT_EQ(diLoadToc(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  static void expectFailed(const Received& r, uint32_t token) {
    EXPECT_EQ(r.code, kLoadTocResp);
    EXPECT_EQ(r.bytes.size(), 56u);
    EXPECT_EQ(r.u32(14), token);
    EXPECT_EQ(r.u8(18), 6u);
    EXPECT_EQ(r.u16(19), 1u);
    EXPECT_EQ(r.u8(21), 0u);
    EXPECT_EQ(r.u16(22), 0u);
  }
  FakeSess fake;
  void* word = nullptr;
};

TEST_F(TocLoad, ServerLoad) {
  start("", nastest::nasProfile(), false);
  // The end of a load that never began: nothing answered, nothing asked.
  EXPECT_TRUE(run(tocVerb(4, {})).empty());
  std::vector<Received> got = run(tocVerb(5, {42}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kLoadTocResp);
  EXPECT_EQ(got[0].u16(12), 1u);
  EXPECT_NE(got[0].u8(18), 6u);
  EXPECT_EQ(word, nullptr);
  // The server is gone: the load fails.
  fx->server().terminate();
  got = run(tocVerb(2, {42}, 77));
  ASSERT_EQ(got.size(), 1u);
  expectFailed(got[0], 77);
}

TEST_F(TocLoad, ThroughTheNasObject) {
  start("");
  // NAS mode without the NAS sign-on: a failed load, always filled.
  std::vector<Received> got = run(tocVerb(1, {42}, 5));
  ASSERT_EQ(got.size(), 1u);
  expectFailed(got[0], 5);
  EXPECT_TRUE(run(tocVerb(4, {})).empty());
  EXPECT_EQ(word, nullptr);

  int rc = 0;
  gNas = new_NasObject(fx->session(), &rc);
  ASSERT_NE(gNas, nullptr) << rc;
  ASSERT_EQ(nasOpen(gNas), 0);
  fake.sess.sessGetPluginObjP = [](Sess_o*) { return static_cast<void*>(gNas); };
  fake.sess.sessSetPluginObjP = [](Sess_o*, void* p) { gNas = static_cast<nasObject_t*>(p); };
  got = run(tocVerb(1, {42}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].u8(18), 0u);  // the plug-in's answer
  // A later request of another action goes to the object too.
  got = run(tocVerb(2, {42}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].u8(18), 0u);
  // The end closes and lets the object go, unanswered.
  EXPECT_TRUE(run(tocVerb(4, {})).empty());
  EXPECT_EQ(gNas, nullptr);
  EXPECT_EQ(word, nullptr);
}

}  // namespace
