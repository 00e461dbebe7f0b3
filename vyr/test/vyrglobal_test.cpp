#include "vyr/vyrglobal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/localvyr.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/testflagrec.h"
#include "common/ut/trace.h"

namespace {

namespace fs = std::filesystem;

std::string buildDir() { return testsupport::cryptoBuildDir(); }

// An installation directory holding a copy of the build's library below it,
// the directory itself with the given mode.
std::string installation(testsupport::TempDir& tmp, const std::string& name, mode_t mode) {
  const std::string dir = tmp.file(name);
  fs::create_directories(dir + "/vyr/vyrlib");
  fs::copy_file(buildDir() + "/vyr/vyrlib/libvyrlib.so", dir + "/vyr/vyrlib/libvyrlib.so");
  chmod(dir.c_str(), mode);
  return dir;
}

// The load road with TESTFLAGS LOCALVYR: the options' installation directory,
// or without options the current directory, in place of the fixed one; a
// directory that others may write is no place to load code from, whichever
// road named it.
TEST(VyrGlobalInit, LocalLibraryComesFromTheInstallationOrCurrentDirectory) {
  if (buildDir().empty()) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
  testsupport::TempDir tmp;
  tmp.setEnv("LD_LIBRARY_PATH", "");
  const std::string good = installation(tmp, "good", 0755);
  const std::string open = installation(tmp, "open", 0777);
  const std::string sticky = installation(tmp, "sticky", 01777);
  const std::string empty = tmp.file("empty");
  fs::create_directory(empty);

  // Where the directory is given: as the options' installation directory,
  // as the current directory (PWD) without options, or as the current
  // directory beside options whose installation directory is empty.
  enum Where { kOptions, kPwd, kPwdBesideOptions };
  struct Case {
    const char* what;
    Where where;
    std::string dir;
    int rc;
  };
  const Case kCases[] = {
      {"installation directory", kOptions, good, 0},
      {"current directory", kPwd, good, 0},
      {"options without an installation directory", kPwdBesideOptions, good, 0},
      {"no library there", kOptions, empty, RC_VYR_LOAD_FAILED},
      {"world-writable installation directory", kOptions, open, RC_VYR_LOAD_FAILED},
      {"world-writable current directory", kPwd, open, RC_VYR_LOAD_FAILED},
      {"sticky current directory", kPwd, sticky, RC_VYR_LOAD_FAILED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    clientOptions opts{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
    clientOptions* saved = optionsP;
    optionsP = c.where == kPwd ? nullptr : &opts;
    {
      testsupport::LocalVyr local(c.dir);
      if (c.where == kPwdBesideOptions) {
        opts.ctl.dsDir[0] = '\0';
        tmp.setEnv("PWD", c.dir);
      }
      const std::string from = c.where == kOptions ? c.dir : c.dir + "/.";
      testsupport::TraceCapture trace;
      TR_ENCRYPT = 1;
      EXPECT_EQ(vyrGlobalInit(), c.rc);
      TR_ENCRYPT = 0;
      EXPECT_EQ(vyrIsLoaded(), c.rc == 0 ? 1 : 0);
      EXPECT_TRUE(trace.traced("vyrGlobalInit(): loading VYR from '" + from + "'\n"));
      if (c.rc != 0) {
        EXPECT_TRUE(trace.traced("vyrGlobalInit(): cannot load VYR from '" + from + "'\n"));
      }
      vyrGlobalCleanUp();
    }
    optionsP = saved;
  }
}

// Without the flag only the fixed directory is tried, whatever the options'
// installation directory holds.
TEST(VyrGlobalInit, WithoutTheFlagTheFixedDirectoryIsUsed) {
  if (buildDir().empty()) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
  testsupport::TempDir tmp;
  tmp.setEnv("LD_LIBRARY_PATH", "");
  clientOptions opts{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  clientOptions* saved = optionsP;
  optionsP = &opts;
  {
    testsupport::LocalVyr local(installation(tmp, "good", 0755));
    TEST_LOCALVYR.set = 0;
    testsupport::TraceCapture trace;
    TR_ENCRYPT = 1;
    vyrGlobalInit();
    TR_ENCRYPT = 0;
    EXPECT_TRUE(trace.traced(std::string("vyrGlobalInit(): loading VYR from '") +
                             VYR_LIBRARY_DIR + "'\n"));
    vyrGlobalCleanUp();
  }
  optionsP = saved;
}

}  // namespace
