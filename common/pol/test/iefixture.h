// An options object with the include/exclude object plugged in, the message
// system with the built catalogue and the error log in a temporary directory,
// for the tests of the include/exclude units.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"
#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/memstream.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/envtable.h"

namespace ietest {

inline void noAfterRead(clientOptions*) {}
inline void noReport(optError*) {}

struct IEFixture : ::testing::Test {
  testsupport::TempDir dir;
  Optmgr_t* mgr = nullptr;
  clientOptions* o = nullptr;
  clientOptions* savedP = nullptr;
  std::unique_ptr<logtest::ErrorLogCapture> log;

  void SetUp() override {
    savedP = optionsP;
    inclExclInstallHooks();
    ASSERT_EQ(logtest::startMessages(), 0);
    log.reset(new logtest::ErrorLogCapture);
    dir.setEnv("RVQ_DIR", dir.path());
    dir.setEnv("RVQ_LOG", dir.path());
    dir.setEnv("RVQ_CONFIG", dir.file("rvq.opt"));
    euGetEnvironment(nullptr);
    mgr = new_OptionMgrObject(ctCLBackup, noAfterRead, noReport);
    ASSERT_NE(mgr, nullptr);
    o = mgr->optmgrReturnOptBlock();
    ASSERT_NE(o->inclExcl, nullptr);
  }
  void TearDown() override {
    optmgrCleanUpOpt(o);
    delete_OptionMgrObject(mgr);
    euFreeEnvironment(nullptr);
    optionsP = savedP;
    log.reset();
    logtest::stopMessages();
  }
  inclExclObj* ie() const { return static_cast<inclExclObj*>(o->inclExcl); }

  // One statement as the system options file gives it.
  int stmt(const std::string& keyword, const std::string& value,
           unsigned char source = OPT_FROM_FILE, int line = 1) {
    std::string k = keyword, v = value;
    unsigned mode = 0;
    o->optGetValidMode(&mode);
    o->optSetValidMode(OPT_SRC_SYSFILE);
    int rc = o->optValidateOption(&v[0], &k[0], line, 1, source);
    o->optSetValidMode(mode);
    return rc;
  }
  // "KEYWORD value" split at the first blank.
  int stmt(const std::string& text, unsigned char source = OPT_FROM_FILE) {
    size_t sp = text.find(' ');
    return stmt(text.substr(0, sp), sp == std::string::npos ? "" : text.substr(sp + 1), source);
  }
  int check(const char* name, unsigned char function = FUNC_IE_ALL) {
    return ie()->checkIncludeExclude(ieListMain, name, function, 1);
  }
  std::string listing(const char* pattern = nullptr, int detailed = 0) {
    return testsupport::written([&](FILE* f) { ie()->DispInclExclList(pattern, detailed, f); });
  }
  // The catalogue text of a message.
  static std::string msg(int num) {
    return testsupport::written([&](FILE* f) { nlfprintf(f, num); });
  }
  std::string sysFileName() const { return std::string(o->ctl.dsDir) + "/rvq.sys"; }
};

}  // namespace ietest
