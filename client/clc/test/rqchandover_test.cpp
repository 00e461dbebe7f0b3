// The password hand-over of rvqc's first step: which arguments go into the
// environment, what stays in the argument vector, and what the re-executed
// copy gives the parser. Each case in a child: it changes the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/clc/rqcmain.h"
#include "common/testsupport/childproc.h"

namespace {

std::string varName() { return std::string(RQC_PA_PREFIX) + std::to_string(getpid()); }

// An argument vector over the strings of store, ended by a null.
std::vector<char*> argvOf(std::vector<std::string>& store) {
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

TEST(RqcHandOver, WhichArgumentsAreHandedOver) {
  struct Case {
    std::vector<std::string> args;
    int wantRc;
    int at;            // the argument that carries the password
    std::string want;  // the variable's value
  } const kCases[] = {
      {{"rvqc", "-password=s3cret", "q", "se"}, 1, 1, "-password=s3cret"},
      {{"rvqc", "-PAS=s3cret"}, 1, 1, "-PAS=s3cret"},
      {{"rvqc", "q", "-Passw=a=b"}, 1, 2, "-Passw=a=b"},
      {{"rvqc", "-passwordaccess=generate"}, 1, 1, "-passwordaccess=generate"},
      {{"rvqc", "-pa=s3cret"}, 0, -1, ""},
      {{"rvqc", "-password", "s3cret"}, 0, -1, ""},
      {{"rvqc", "query", "password=s3cret"}, 0, -1, ""},
      {{"rvqc"}, 0, -1, ""},
  };
  for (const Case& c : kCases) {
    const int rc = testsupport::inChild([&] {
      std::vector<std::string> store = c.args;
      std::vector<char*> argv = argvOf(store);
      char** v = argv.data();
      const int got = KeepPwdWithinEnv(static_cast<int>(c.args.size()), &v);
      if (got != c.wantRc) return 10 + got;
      const char* value = getenv(varName().c_str());
      if (c.wantRc == 0) return value == nullptr ? 0 : 20;
      if (value == nullptr || c.want != value) return 21;
      // The value is blanked in place; the argument keeps its length.
      const std::string& typed = c.args[c.at];
      const size_t eq = typed.find('=');
      const std::string blanked = typed.substr(0, eq + 1) + std::string(typed.size() - eq - 1, ' ');
      if (blanked != v[c.at]) return 22;
      if (rqcHandOverEntry() == nullptr ||
          std::string(rqcHandOverEntry()) != varName() + "=" + c.want)
        return 23;
      return 0;
    });
    EXPECT_EQ(rc, 0) << c.args[1 < c.args.size() ? 1 : 0];
  }
}

// SET PASSWORD's operands are the passwords: each goes over in a variable
// of its own and is blanked whole in the process list; the re-executed copy
// gets every one back, and the variables stay, empty.
TEST(RqcHandOver, SetPasswordOperandsGoOverAndComeBack) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> at;  // the arguments handed over, in the order of their variables
  } const kCases[] = {
      {{"rvqc", "set", "password", "old1", "new22"}, {3, 4}},
      {{"rvqc", "SET", "PASSW", "old1", "-password=pw", "new22"}, {4, 3, 5}},
      {{"rvqc", "set", "zelpassword", "z", "old1", "new22"}, {3, 4, 5}},
      {{"rvqc", "set", "password", "old1"}, {3}},
      {{"rvqc", "set", "access", "backup", "*"}, {}},
  };
  for (const Case& c : kCases) {
    const int rc = testsupport::inChild([&] {
      std::vector<std::string> store = c.args;
      std::vector<char*> argv = argvOf(store);
      char** v = argv.data();
      const int argc = static_cast<int>(c.args.size());
      if (KeepPwdWithinEnv(argc, &v) != (c.at.empty() ? 0 : 1)) return 1;
      for (size_t n = 0; n < c.at.size(); ++n) {
        const std::string name = varName() + (n == 0 ? "" : "_" + std::to_string(n));
        const char* value = getenv(name.c_str());
        if (value == nullptr || c.args[c.at[n]] != value) return 10 + static_cast<int>(n);
        const std::string& typed = c.args[c.at[n]];
        const size_t keep = typed[0] == '-' ? typed.find('=') + 1 : 0;
        if (typed.substr(0, keep) + std::string(typed.size() - keep, ' ') != argv[c.at[n]])
          return 20 + static_cast<int>(n);
      }
      if (c.at.empty()) return 0;
      // The copy started again: its vector is the blanked one.
      char** again = argv.data();
      rqcHandOverPassword(argc, &again);
      for (int i = 0; i < argc; ++i)
        if (c.args[i] != again[i]) return 30 + i;
      for (size_t n = 0; n < c.at.size(); ++n) {
        const std::string name = varName() + (n == 0 ? "" : "_" + std::to_string(n));
        const char* left = getenv(name.c_str());
        if (left == nullptr || left[0] != '\0') return 40 + static_cast<int>(n);
        if (c.args[c.at[n]] == argv[c.at[n]]) return 50 + static_cast<int>(n);
      }
      return 0;
    });
    EXPECT_EQ(rc, 0) << c.args[1] << " " << c.args[2] << " " << c.args.size();
  }
}

// A value far beyond the 128 bytes a fixed buffer would take goes over whole.
TEST(RqcHandOver, LongValuesFit) {
  const int rc = testsupport::inChild([] {
    std::string arg = "-password=" + std::string(3000, 'x');
    std::string prog = "rvqc";
    char* argv[] = {prog.data(), arg.data(), nullptr};
    char** v = argv;
    if (KeepPwdWithinEnv(2, &v) != 1) return 1;
    const char* value = getenv(varName().c_str());
    return value != nullptr && strlen(value) == 3010 ? 0 : 2;
  });
  EXPECT_EQ(rc, 0);
}

// The re-executed copy: the parser gets the password from a private vector,
// the process's own one keeps the blanks, and the variable stays, empty.
TEST(RqcHandOver, RestoreGoesIntoAPrivateCopy) {
  const int rc = testsupport::inChild([] {
    std::string prog = "rvqc", opt = "-password=      ", cmd = "q";
    char* argv[] = {prog.data(), opt.data(), cmd.data(), nullptr};
    const std::string entry = varName() + "=-password=s3cret";
    std::string env = entry;
    putenv(env.data());
    char** v = argv;
    rqcHandOverPassword(3, &v);
    if (v == argv) return 1;
    if (strcmp(v[1], "-password=s3cret") != 0 || strcmp(v[2], "q") != 0 || v[3] != nullptr)
      return 2;
    if (strcmp(argv[1], "-password=      ") != 0) return 3;
    const char* left = getenv(varName().c_str());
    if (left == nullptr || left[0] != '\0') return 4;
    // The environment block the variable first stood in holds no password.
    if (env.find("s3cret") != std::string::npos) return 5;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
