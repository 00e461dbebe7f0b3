/*
 * Checks two rules of access validation on a session fixture: which owner an archive gets, and
 * that a match-all rule is accepted with nothing sent to the server.
 */
#include "common/ba/walk/accessval.h"

#include <gtest/gtest.h>

#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"

namespace {

class AccessValTest : public cutest::CuSessionTest {};

TEST_F(AccessValTest, ArchiveOwnerIsTheSessionsOrRoot) {
  struct Case {
    const char* owner;  // null: not set
    const char* want;
  } const kCases[] = {{nullptr, "root"}, {"", "root"}, {"alice", "alice"}};
  // The row without an owner must come first: sessSetString changes the one session, so no later
  // row could find the owner unset.
  for (const Case& c : kCases) {
    if (c.owner) sess->sessSetString(sess, SESS_OWNER, const_cast<char*>(c.owner));
    // Prefilled, so a buffer left untouched cannot pass.
    char out[CU_QRY_OWNER_SIZE] = "x";
    EXPECT_EQ(baDetermineArchiveOwner(sess, out), 0);
    EXPECT_STREQ(out, c.want) << (c.owner ? c.owner : "(none)");
  }
}

// The rule for every object is valid without asking the server.
TEST_F(AccessValTest, AnyMatchPatternSendsNothing) {
  for (char rule : {BA_RULE_BACKUP, BA_RULE_ARCHIVE}) {
    fileSpec_t* fs = nullptr;
    EXPECT_EQ(buValidateAccess(sess, rule, &fs, nullptr, "*"), BA_ACCESS_VALID);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->fsID, 0u);
    EXPECT_STREQ(fs->hl, "*");
    EXPECT_STREQ(fs->ll, "/*");
    EXPECT_TRUE(nothingSent());
    fmDeleteFileSpec(fs);
  }
}

}  // namespace
