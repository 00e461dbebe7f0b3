// The preferences tests' fixture: a temporary installation and log directory
// (the system options file is its rvq.sys), the user options file named by
// RVQ_CONFIG, and the options manager's object over them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/opt/optmgr.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/envtable.h"

namespace prefstest {

struct OptionsFixture : ::testing::Test {
  testsupport::TempDir dir;
  Optmgr_t* mgr = nullptr;
  clientOptions* o = nullptr;
  clientOptions* savedP = nullptr;
  std::string configName = "rvq.opt";  // the file RVQ_CONFIG names, in dir

  void SetUp() override {
    savedP = optionsP;
    dir.setEnv("RVQ_DIR", dir.path());
    dir.setEnv("RVQ_LOG", dir.path());
    dir.setEnv("RVQ_CONFIG", dir.file(configName));
    euGetEnvironment(nullptr);
    mgr = new_OptionMgrObject(ctCLBackup, nullptr, nullptr);
    ASSERT_NE(mgr, nullptr);
    o = mgr->optmgrReturnOptBlock();
  }
  void TearDown() override {
    optmgrCleanUpOpt(o);
    delete_OptionMgrObject(mgr);
    euFreeEnvironment(nullptr);
    optionsP = savedP;
  }
  std::string userPath() const { return dir.file("rvq.opt"); }
  std::string sysPath() const { return dir.file("rvq.sys"); }
};

}  // namespace prefstest
