// The start-up failure report as the daemon gives it: only a failed
// initialisation speaks on standard error; a listener or thread that cannot
// be had ends start-up without a word of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/testsupport/tempdir.h"
#include "common/unx/clitype.h"
#include "diagent/common/psdiproc.h"

namespace {

// What psdiNotLoadedMessage writes to standard error for the reason.
std::string stderrOf(cliType_t type, int reason, const testsupport::TempDir& dir) {
  const std::string path = dir.file("stderr." + std::to_string(reason));
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  FILE* f = fopen(path.c_str(), "w");
  if (saved < 0 || f == nullptr) return "?";
  dup2(fileno(f), STDERR_FILENO);
  psdiNotLoadedMessage(type, reason);
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  fclose(f);
  return testsupport::readFile(path);
}

TEST(CadNotLoaded, OnlyTheInitialisationFailureSpeaksOnStandardError) {
  struct Case {
    cliType_t type;
    int reason;
    const char* want;
  };
  const Case cases[] = {
      {ctDICAD, nlmInitFailed, "Execution terminated: CAD initialization failure\n"},
      {ctDIWebClient, nlmInitFailed, "Execution terminated: Agent initialization failure\n"},
      {ctDICAD, nlmNoListener, ""},
      {ctDICAD, nlmNoThread, ""},
      {ctDICAD, nlmNoMonitor, ""},
      {ctDICAD, 0, ""},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases)
    EXPECT_EQ(stderrOf(c.type, c.reason, dir), c.want) << "reason " << c.reason;
}

}  // namespace
