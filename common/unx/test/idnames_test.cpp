/*
 * Checks how numeric user and group ids become names, including names too long for the caller's
 * buffer. The simple cases ask the system's own database; the long ones run in a forked child that
 * sees substitute password and group files. The child writes its results and its error log to
 * files in a temporary directory, and the parent reads them once the child has exited.
 */
#include "common/unx/idnames.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/testsupport/tempdir.h"
#include "common/ut/dlogfile.h"
#include "common/ut/errlog.h"

namespace {

TEST(IdNames, RootUnknownAndNull) {
  char name[PS_ID_NAME_MAX + 1];
  UidToName(0, name);
  EXPECT_STREQ(name, "root");
  // An id without a database entry comes back as its decimal text; one above 2^31 also shows that
  // it is printed unsigned.
  UidToName(3999999999u, name);
  EXPECT_STREQ(name, "3999999999");
  GidToName(3999999998u, name);
  EXPECT_STREQ(name, "3999999998");
  UidToName(0, nullptr);
  GidToName(0, nullptr);
}

// Long names need database entries that no system has: a child process
// mounts its own password and group files over the system's in a private
// mount namespace, which needs root.
TEST(IdNames, LongNamesAreShortenedAndLoggedOnce) {
  testsupport::TempDir dir;
  const std::string u70(70, 'u');
  const std::string u80(80, 'v');
  const std::string g66(66, 'g');
  // At 64 characters this name still fits and must come back whole, while the 66, 70 and 80
  // character names are shortened.
  const std::string u64(64, 'w');
  std::string pw =
      dir.write("passwd", "root:x:0:0:root:/root:/bin/sh\n" + u70 + ":x:1234:100::/:/bin/sh\n" +
                              u80 + ":x:1235:100::/:/bin/sh\n" + u64 + ":x:1236:100::/:/bin/sh\n");
  std::string gr = dir.write("group", "root:x:0:\n" + g66 + ":x:4321:\n");
  std::string out = dir.file("out");
  std::string err = dir.file("err");

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit status 77 tells the parent that the namespace or mounts are not available, which skips
    // the test; 78 means that a file could not be opened and fails it.
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    // Without private propagation, the bind mounts below could spread back to the parent's
    // namespace and hide the real system files.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount(pw.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    if (mount(gr.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    // The error log goes to a file of the test's directory.
    logMutexInit();
    errorLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    if (errorLogFile.utOpenOutputFile(err.c_str(), 0) == nullptr) _exit(78);
    FILE* o = fopen(out.c_str(), "w");
    if (!o) _exit(78);
    char name[PS_ID_NAME_MAX + 1];
    UidToName(1234, name);
    fprintf(o, "%s\n", name);
    UidToName(1235, name);
    fprintf(o, "%s\n", name);
    UidToName(1236, name);
    fprintf(o, "%s\n", name);
    GidToName(4321, name);
    fprintf(o, "%s\n", name);
    // _exit does not flush stdio buffers, so the results must be closed here to reach the file.
    fclose(o);
    errorLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // A shortened name is its first 53 characters, a slash and the id, so the id still tells apart
  // names with the same beginning.
  std::string want = u70.substr(0, 53) + "/1234\n" + u80.substr(0, 53) + "/1235\n" + u64 + "\n" +
                     g66.substr(0, 53) + "/4321\n";
  EXPECT_EQ(testsupport::readFile(out), want);
  std::string log = testsupport::readFile(err);
  std::string first =
      "Long user name found.  Mangled " + u70 + " to " + u70.substr(0, 53) + "/1234\n";
  EXPECT_NE(log.find(first), std::string::npos) << log;
  // Only the first shortening in the process reaches the error log.
  EXPECT_EQ(log.find("Long user name found", log.find(first) + 1), std::string::npos) << log;
  // Users and groups share the one-time report: the group name was shortened as well, but after
  // the first user name had used it up.
  EXPECT_EQ(log.find("Long group name found"), std::string::npos) << log;
}

}  // namespace
