// The keyword matcher and the password hand-over through the environment.
#include "client/adm/admcmdline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testsupport/childproc.h"

namespace {

TEST(AdmCmdLine, ValidateParamMatchesAbbreviationsAndValues) {
  struct Case {
    const char* arg;
    const char* keyword;
    int min, needsValue, max;
    bool want;
  } const kCases[] = {
      {"PAS=x", "PASSWORD", 2, 1, 64, true},
      {"pa=x", "PASSWORD", 2, 1, 64, true},
      {"P=x", "PASSWORD", 2, 1, 64, false},          // shorter than 2
      {"PASSWORD=", "PASSWORD", 2, 1, 64, false},    // empty value
      {"PASSWORDX=a", "PASSWORD", 2, 1, 64, false},  // longer than the keyword
      {"PA='open", "PASSWORD", 2, 1, 64, false},     // unbalanced quote
      {"PA=      ", "PASSWORD", 2, 1, 64, true},     // a blanked value still matches
      {"OUTF=name", "OUTFILE", 3, 1, 100, true},
      {"OUTF", "OUTFILE", 3, 0, 0, true},
      {"OUTF=name", "OUTFILE", 3, 0, 0, false},  // a value where none is taken
      {"OUTF", "OUTFILE", 3, 1, 100, false},     // no value where one is needed
      {"DISPLAYMODE=abcdefg", "DISPLAYMODE", 5, 1, 6, false},
      {"id=12345678901234567890123456789012", "ID", 2, 1, 32, true},
      {"id=123456789012345678901234567890123", "ID", 2, 1, 32, false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ValidateParam(c.arg, c.keyword, c.min, c.needsValue, c.max), c.want) << c.arg;
  const std::string longArg(1500, 'P');
  EXPECT_FALSE(ValidateParam(longArg.c_str(), std::string(1500, 'P').c_str(), 1, 0, 0));
}

std::string handOverName() { return std::string(ADM_PA_PREFIX) + std::to_string(getpid()); }

TEST(AdmCmdLine, KeepPwdWithinEnvBlanksTheValueAndKeepsTheLength) {
  const int rc = testsupport::inChild([] {
    char a0[] = "rvqadmc", a1[] = "-id=admin", a2[] = "-pass=Secret", a3[] = "q";
    char* av[] = {a0, a1, a2, a3, nullptr};
    char** argv = av;
    if (KeepPwdWithinEnv(4, &argv) != 1) return 1;
    if (strcmp(a2, "-pass=      ") != 0) return 2;
    const char* v = getenv(handOverName().c_str());
    if (v == nullptr || strcmp(v, "-pass=Secret") != 0) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(AdmCmdLine, TheReExecutedProcessWipesAndRemovesTheVariable) {
  const int rc = testsupport::inChild([] {
    const std::string name = handOverName();
    // The variable as the first process left it, in a buffer of its own that
    // stands for the environment block the kernel handed over.
    static char entry[128];
    snprintf(entry, sizeof entry, "%s=-pa=Secret", name.c_str());
    putenv(entry);
    char* value = getenv(name.c_str());
    char* whole = value - name.size() - 1;
    char a0[] = "rvqadmc", a1[] = "-pa=      ", a2[] = "q";
    char* av[] = {a0, a1, a2, nullptr};
    char** argv = av;
    admHandOverPassword(3, &argv);
    if (strcmp(a1, "-pa=Secret") != 0) return 1;
    if (getenv(name.c_str()) != nullptr) return 2;
    // The whole "NAME=value" is wiped where it was kept.
    for (size_t i = 0; i < name.size() + 1 + strlen("-pa=Secret"); ++i)
      if (whole[i] != '\0') return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(AdmCmdLine, RestorePwdNeverWritesPastTheArgument) {
  char a0[] = "rvqadmc", a1[] = "-pa=   ", guard[] = "GUARD";
  char* av[] = {a0, a1, guard, nullptr};
  char** argv = av;
  RestorePwd(2, &argv, "-pa=a-much-longer-password");
  EXPECT_EQ(std::string(a1, sizeof a1 - 1), "-pa=a-m");
  EXPECT_STREQ(guard, "GUARD");
}

}  // namespace
