// The crypto library of the build tree for tests and benchmarks, loaded the
// way a developer's run of the programs loads it: TESTFLAGS LOCALVYR on and
// the build directory, below which the library lies at vyr/vyrlib, as the
// options' installation directory (as the current directory when there are
// no options). Header only; the destructor puts the flag and the directory back.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/opt/clientopt.h"
#include "common/unx/testflagrec.h"

namespace testsupport {

// The build directory: RVQ_TEST_BUILD_DIR (ctest sets it), else the directory
// of the running program (the benchmark program lies at the build's top);
// "" when neither is known.
inline std::string cryptoBuildDir(bool programDir = false) {
  if (const char* b = getenv("RVQ_TEST_BUILD_DIR")) return b;
  if (!programDir) return "";
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  const std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

class LocalVyr {
 public:
  explicit LocalVyr(const std::string& dir) : flag_(TEST_LOCALVYR) {
    TEST_LOCALVYR.set = 1;
    if (optionsP != nullptr) {
      savedDsDir_ = optionsP->ctl.dsDir;
      snprintf(optionsP->ctl.dsDir, sizeof optionsP->ctl.dsDir, "%s", dir.c_str());
    } else {
      const char* pwd = getenv("PWD");
      hadPwd_ = pwd != nullptr;
      if (hadPwd_) savedPwd_ = pwd;
      setenv("PWD", dir.c_str(), 1);
    }
    options_ = optionsP;
  }
  ~LocalVyr() {
    TEST_LOCALVYR = flag_;
    if (options_ != nullptr && options_ == optionsP)
      snprintf(options_->ctl.dsDir, sizeof options_->ctl.dsDir, "%s", savedDsDir_.c_str());
    else if (hadPwd_)
      setenv("PWD", savedPwd_.c_str(), 1);
    else
      unsetenv("PWD");
  }
  LocalVyr(const LocalVyr&) = delete;
  LocalVyr& operator=(const LocalVyr&) = delete;

 private:
  TestFlag flag_;
  clientOptions* options_ = nullptr;
  std::string savedDsDir_;
  bool hadPwd_ = false;
  std::string savedPwd_;
};

}  // namespace testsupport
