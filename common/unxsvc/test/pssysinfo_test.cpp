#include "common/unxsvc/pssysinfo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/testsupport/childproc.h"
#include "common/testsupport/memstream.h"
#include "common/testsupport/tempdir.h"
#include "common/unxsvc/fssubsys.h"

namespace {

using testsupport::written;

std::string header(const std::string& name) {
  std::string rule(79, '=');
  return rule + "\n" + name + "\n" + rule + "\n";
}

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1)) n++;
  return n;
}

TEST(PsSysInfo, ClusterSectionOnlyOnAClusterNode) {
  fileSybsystemInfo_t* fs = getFileSubsystemInfoHandle();
  fileSybsystemInfo_t saved = *fs;
  fs->platform.clusterHandle = nullptr;
  EXPECT_EQ(written([](FILE* f) { psQuerySystemInfoCLUSTER("CLUSTER", f); }), "");

  int handle = 0;
  fs->platform.clusterHandle = &handle;
  snprintf(fs->clusterName, sizeof fs->clusterName, "%s", "Clus1");
  EXPECT_EQ(written([](FILE* f) { psQuerySystemInfoCLUSTER("CLUSTER", f); }),
            header("CLUSTER") + "Cluster name=Clus1\n");
  *fs = saved;
}

TEST(PsSysInfo, SystemOptionsFileOfTheInstallationDirectory) {
  testsupport::TempDir dir;
  dir.write("rvq.sys", "SERVERNAME a\n");
  EXPECT_EQ(
      written([&](FILE* f) { psQuerySystemInfoRVQSYSFILE(dir.path().c_str(), "RVQSYSFILE", f); }),
      header("RVQSYSFILE") + "SERVERNAME a\n\n");
  std::string noOptions = written([](FILE* f) { psQuerySystemInfoRVQSYSFILE(nullptr, "S", f); });
  EXPECT_EQ(noOptions.rfind(header("S"), 0), 0u);
  EXPECT_NE(noOptions.find(SI_DEFAULT_SYS_FILE), std::string::npos) << noOptions;
}

TEST(PsSysInfo, EnvironmentInItsOrder) {
  int rc = testsupport::inChild([] {
    clearenv();
    if (written([](FILE* f) { psQuerySystemInfoENV("ENV", f); }) != header("ENV")) return 1;
    setenv("B", "2", 1);
    setenv("A", "x=y", 1);
    return written([](FILE* f) { psQuerySystemInfoENV("ENV", f); }) ==
                   header("ENV") + "B=2\nA=x=y\n"
               ? 0
               : 2;
  });
  EXPECT_EQ(rc, 0);
}

TEST(PsSysInfo, PermissionsShowTheSpecialBitsInTheExecutePlaces) {
  struct Case {
    mode_t mode;
    const char* want;
  };
  const Case cases[] = {
      {S_IFREG | 0755, "rwxr-xr-x"},  {S_IFREG | 04755, "rwsr-xr-x"},
      {S_IFREG | 04644, "rwSr--r--"}, {S_IFREG | 02750, "rwxr-s---"},
      {S_IFREG | 02640, "rw-r-S---"}, {S_IFDIR | 01777, "rwxrwxrwt"},
      {S_IFDIR | 01776, "rwxrwxrwT"}, {S_IFREG | 0, "---------"},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    std::string out = written([&](FILE* f) { siWriteFileInfo("p", &st, f); });
    EXPECT_NE(out.find(std::string("   Permissions:         ") + c.want + "\n"), std::string::npos)
        << c.want << "\n"
        << out;
  }
}

TEST(PsSysInfo, FileInformationBlock) {
  testsupport::TempDir dir;
  dir.setEnv("TZ", "UTC");
  tzset();
  struct stat st {};
  st.st_mode = S_IFCHR | 0620;
  st.st_size = 5000000000LL;
  st.st_blksize = 4096;
  st.st_blocks = 9765632;
  st.st_uid = 65534;
  st.st_gid = 5;
  st.st_nlink = 2;
  st.st_ctime = 86400 * 365;  // 01/01/1971 00:00:00
  st.st_mtime = 1000000000;   // 09/09/2001 01:46:40
  st.st_atime = 1700000000;   // 11/14/2023 22:13:20
  EXPECT_EQ(written([&](FILE* f) { siWriteFileInfo("/dev/x", &st, f); }),
            "\nFile name: /dev/x\n"
            "   File type:           character special file\n"
            "   Permissions:         rw--w----\n"
            "   File size:           5000000000\n"
            "   Best I/O block size: 4096\n"
            "   512 KB blocks:       9765632\n"
            "   Owner ID:            65534\n"
            "   Group ID:            5\n"
            "   Number of links:     2\n"
            "   Create time:         01/01/1971 00:00:00\n"
            "   Modification time:   09/09/2001 01:46:40\n"
            "   Access time:         11/14/2023 22:13:20\n"
            "\n");
}

TEST(PsSysInfo, DirectoryIsWalkedButALinkIsNotEntered) {
  testsupport::TempDir dir;
  std::string top = dir.file("top");
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
  dir.write("top/sub/a.txt", "a");
  dir.write("outside/b.txt", "b");
  ASSERT_EQ(symlink(dir.file("outside").c_str(), (top + "/link").c_str()), 0);

  std::string out = written([&](FILE* f) { psQuerySystemInfoFILE(top.c_str(), "FILE", f); });
  EXPECT_EQ(out.rfind(header("FILE"), 0), 0u);
  EXPECT_EQ(count(out, "\nFile name: "), 4u) << out;
  for (const std::string& name : {top, top + "/sub", top + "/sub/a.txt", top + "/link"})
    EXPECT_NE(out.find("\nFile name: " + name + "\n"), std::string::npos) << name;
  EXPECT_EQ(out.find("b.txt"), std::string::npos);
  EXPECT_EQ(count(out, "File type:           directory\n"), 2u);
  EXPECT_EQ(count(out, "File type:           symbolic link\n"), 1u);
  // The directory's block comes before those below it.
  EXPECT_LT(out.find("File name: " + top + "/sub\n"), out.find("File name: " + top + "/sub/a.txt"));

  std::string missing = dir.file("none");
  EXPECT_EQ(written([&](FILE* f) { siGetFileInfo("", missing.c_str(), f); }),
            "ERROR: lstat() for '" + missing + "' failed, errno = 2\n");
  EXPECT_EQ(written([&](FILE* f) { siGetFileInfo(dir.path().c_str(), "none", f); }),
            "ERROR: lstat() for '" + missing + "' failed, errno = 2\n");
}

TEST(PsSysInfo, LimitsShowInfiniteAndValues) {
  int rc = testsupport::inChild([] {
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) != 0) return 1;
    rlim_t max = rl.rlim_max;
    rl.rlim_cur = 12345;
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
    std::string maxText = max == RLIM_INFINITY ? "infinite" : std::to_string(max);
    if (written([](FILE* f) { siShowLimit("Max file size", RLIMIT_FSIZE, f); }) !=
        "Max file size\n   Current limit: 12345\n   Maximum limit: " + maxText + "\n\n")
      return 3;
    if (max != RLIM_INFINITY) return 0;  // an infinite current limit needs an infinite maximum
    rl.rlim_cur = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 4;
    return written([](FILE* f) { siShowLimit("L", RLIMIT_FSIZE, f); }) ==
                   "L\n   Current limit: infinite\n   Maximum limit: infinite\n\n"
               ? 0
               : 5;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(written([](FILE* f) { siShowLimit("Bad", 9999, f); }),
            "ERROR: getrlimit() for Bad failed\n\n");
}

TEST(PsSysInfo, OperatingSystemSection) {
  char host[257] = "";
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string out = written([](FILE* f) { psQuerySystemInfoOSINFO("OSINFO", f); });
  EXPECT_EQ(
      out.rfind(header("OSINFO") + "hostname:         " + host + "\n\nOperating System: Linux\n",
                0),
      0u)
      << out;
  size_t at = 0;
  for (const char* label :
       {"Max core size\n", "Max CPU seconds\n", "Max data segment size\n", "Max file size\n",
        "Max open files\n", "Max stack size\n", "Max mapped address space size\n"}) {
    size_t p = out.find(label, at);
    ASSERT_NE(p, std::string::npos) << label;
    at = p;
  }
}

TEST(PsSysInfo, SectionsWithoutContentWriteNothing) {
  EXPECT_EQ(written([](FILE* f) {
              psQuerySystemInfoFILESNOTTOBACKUP("A", f);
              psQuerySystemInfoKEYSNOTTORESTORE("A", f);
              psQuerySystemInfoTOKENPRIVILEGES("A", f);
              psQuerySystemInfoMSINFO("A", f);
              psQuerySystemInfoREGISTRY("A", f);
              psQuerySystemInfoSFP("x", "A", f);
              psQuerySystemInfoSYSTEMOBJECT(nullptr, "A", f);
            }),
            "");
}

}  // namespace
