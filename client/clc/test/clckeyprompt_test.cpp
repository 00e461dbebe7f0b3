// The key and mount prompts: the menu answers, keys that differ or that the
// encryption layer refuses, the end of input, and the mount choices that are
// not available.
#include "client/clc/clckeyprompt.h"

#include <gtest/gtest.h>

#include <string>

#include "client/clc/test/consoleprompt.h"
#include "common/unx/testflagrec.h"

namespace {

using clctest::count;
using clctest::prompt;

TEST(KeyPrompt, AnswersAndKeys) {
  struct Case {
    int form;
    bool noValidation;
    const char* input;
    int want;
    const char* wantKey;
    int menus;    // times the menu was shown
    int differ;   // message 296
    int refused;  // message 5196
    int runRc;
  };
  const Case cases[] = {
      {0, false, "1\nKey.1\nKey.1\n", CLC_KEY_ENTERED, "Key.1", 1, 0, 0, 0},
      {0, false, "2\n", CLC_KEY_CANCEL, "", 1, 0, 0, 0},
      {0, false, "", CLC_KEY_CANCEL, "", 1, 0, 0, 0},
      // Two different entries: the menu again, the run's return code raised.
      {0, false, "1\nabc\nabd\n1\nabc\nabc\n", CLC_KEY_ENTERED, "abc", 2, 1, 0, 12},
      // Characters the encryption layer refuses, unless validation is off.
      {0, false, "1\na*b\na*b\n2\n", CLC_KEY_CANCEL, "", 2, 0, 1, 12},
      {0, true, "1\na*b\na*b\n", CLC_KEY_ENTERED, "a*b", 1, 0, 0, 0},
      {0, false, "1\n\n\n2\n", CLC_KEY_CANCEL, "", 2, 0, 1, 12},
      // The restore form: its own choices, an empty key shows the menu again.
      {1, false, "2\n", CLC_KEY_SKIP_OBJECT, "", 1, 0, 0, 0},
      {1, false, "3\n", CLC_KEY_SKIP_ALL, "", 1, 0, 0, 0},
      {1, false, "4\n", CLC_KEY_CANCEL, "", 1, 0, 0, 0},
      {1, false, "", CLC_KEY_CANCEL, "", 1, 0, 0, 0},
      {1, false, "1\n\n\n1\na*b\na*b\n", CLC_KEY_ENTERED, "a*b", 2, 0, 0, 0},
      // The key ends mid-way: the menu again, then the end of input cancels.
      {0, false, "1\nabc\n", CLC_KEY_CANCEL, "", 2, 0, 0, 12},
  };
  for (const Case& c : cases) {
    auto p = prompt(c.input, [&] {
      TEST_DISABLE_VALID_ENCR_KEY.set = c.noValidation ? 1 : 0;
      char key[CLC_KEY_MAX + 1] = "";
      int rc = rqcKeyPrompt(key, c.form);
      printf("[%s]", key);
      return rc;
    });
    SCOPED_TRACE(std::to_string(c.form) + " " + c.input);
    EXPECT_EQ(p.result, c.want);
    EXPECT_NE(p.out.find(std::string("[") + c.wantKey + "]"), std::string::npos) << p.out;
    EXPECT_EQ(count(p.out, "Choose one of the following:"), c.menus);
    EXPECT_EQ(count(p.err, "QBS0296E"), c.differ);
    EXPECT_EQ(count(p.err, "QBS5196E"), c.refused);
    EXPECT_EQ(p.runRc, c.runRc);
    EXPECT_EQ(count(p.out + p.err, c.form == 1 ? "a*b\n" : "abc\n"), 0) << "a key was echoed";
  }
}

TEST(MountPrompt, ChoicesNotAvailableAreAskedAgain) {
  struct Case {
    int choice3, choice4;
    const char* input;
    int want;
    int asked;  // times the question was put
  };
  const Case cases[] = {
      {0, 0, "1\n", CLC_MOUNT_RETRY, 1},       {0, 0, "2\n", CLC_MOUNT_SKIP, 1},
      {0, 0, "3\n4\n5\n", CLC_MOUNT_WAIT, 3},  {1, 0, "3\n", CLC_MOUNT_CHOICE3, 1},
      {0, 1, "3\n4\n", CLC_MOUNT_CHOICE4, 2},  {0, 0, "6\n", CLC_MOUNT_CANCEL, 1},
      {0, 0, "3\n", CLC_MOUNT_CANCEL, 2},
  };
  for (const Case& c : cases) {
    auto p = prompt(c.input, [&] {
      char v[] = "VOL001", d[] = "TAPE1", o[] = "/data/file";
      return ciDoMountPrompt(v, d, o, c.choice3, c.choice4);
    });
    SCOPED_TRACE(c.input);
    EXPECT_EQ(p.result, c.want);
    EXPECT_EQ(count(p.out, "Select an action:"), c.asked);
    EXPECT_EQ(count(p.out, "Volume: VOL001\n"), 1);
    EXPECT_EQ(count(p.out, "(not available)"), 2 - c.choice3 - c.choice4);
  }
}

}  // namespace
