#include "common/unx/pwdb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Ids and a name no test machine gives out.
constexpr uid_t kNoUid = 2147480001;
constexpr gid_t kNoGid = 2147480001;
const char kNoName[] = "no-such-user-pwdb";

TEST(Pwdb, RootIsFoundByIdAndName) {
  PwdbBuffer buf;
  passwd pw{};
  ASSERT_EQ(pwdbGetPwUid(0, &pw, buf), &pw);
  EXPECT_STREQ(pw.pw_name, "root");
  EXPECT_EQ(pw.pw_uid, 0u);

  passwd byName{};
  ASSERT_EQ(pwdbGetPwNam("root", &byName, buf), &byName);
  EXPECT_EQ(byName.pw_uid, 0u);
  EXPECT_EQ(byName.pw_gid, 0u);

  PwdbBuffer grBuf;
  group gr{};
  ASSERT_EQ(pwdbGetGrGid(0, &gr, grBuf), &gr);
  EXPECT_STREQ(gr.gr_name, "root");
  EXPECT_EQ(gr.gr_gid, 0u);
}

TEST(Pwdb, UnknownEntriesAreNotFound) {
  PwdbBuffer buf;
  passwd pw{};
  group gr{};
  spwd sp{};
  EXPECT_EQ(pwdbGetPwUid(kNoUid, &pw, buf), nullptr);
  EXPECT_EQ(pwdbGetPwNam(kNoName, &pw, buf), nullptr);
  EXPECT_EQ(pwdbGetPwNam(nullptr, &pw, buf), nullptr);
  EXPECT_EQ(pwdbGetPwNam("root", nullptr, buf), nullptr);
  EXPECT_EQ(pwdbGetGrGid(kNoGid, &gr, buf), nullptr);
  EXPECT_EQ(pwdbGetSpNam(kNoName, &sp, buf), nullptr);
  EXPECT_EQ(pwdbGetSpNam(nullptr, &sp, buf), nullptr);
}

// A one-byte start forces every lookup through the ERANGE path; the buffer
// doubles until the entry fits and stays a power of two.
TEST(Pwdb, BufferGrowsUntilTheEntryFits) {
  PwdbBuffer buf(true);
  passwd pw{};
  ASSERT_EQ(pwdbGetPwUid(0, &pw, buf, 1), &pw);
  EXPECT_STREQ(pw.pw_name, "root");
  size_t grown = buf.size();
  EXPECT_GT(grown, std::strlen("root"));
  EXPECT_EQ(grown & (grown - 1), 0u) << grown;
  ASSERT_EQ(pwdbGetPwNam("root", &pw, buf, 1), &pw);
  EXPECT_EQ(pw.pw_uid, 0u);

  group gr{};
  ASSERT_EQ(pwdbGetGrGid(0, &gr, buf, 1), &gr);
  EXPECT_STREQ(gr.gr_name, "root");

  // A start beyond the bound is held to it.
  ASSERT_EQ(pwdbGetPwUid(0, &pw, buf, 4 * PWDB_MAX_BUF), &pw);
  EXPECT_EQ(buf.size(), PWDB_MAX_BUF);
}

TEST(Pwdb, ShadowEntryOfRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the shadow database needs root";
  PwdbBuffer buf(true);
  spwd sp{};
  spwd* found = pwdbGetSpNam("root", &sp, buf, 1);
  if (found == nullptr) GTEST_SKIP() << "root has no shadow entry here";
  EXPECT_EQ(found, &sp);
  EXPECT_STREQ(sp.sp_namp, "root");
  EXPECT_NE(sp.sp_pwdp, nullptr);
}

}  // namespace
