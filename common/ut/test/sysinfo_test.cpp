/*
 * Runs the sections of the system information report into a memory stream and compares the text
 * exactly. Most sections open with a ruled header and end with an empty line, and both belong to
 * the expected output. Sections that copy files are fed from a temporary directory, while the
 * cluster section depends on a process-wide handle that its test sets aside and puts back.
 */
#include "common/ut/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/testsupport/memstream.h"
#include "common/testsupport/tempdir.h"
#include "common/unxsvc/fssubsys.h"

namespace {

using testsupport::written;

// Builds the header by hand from a rule of 79 equals signs, the name and the rule again, so a
// change of the report's layout shows up here.
std::string header(const std::string& name) {
  std::string rule(79, '=');
  return rule + "\n" + name + "\n" + rule + "\n";
}

TEST(SysInfo, CopiedFilesFollowTheirHeaders) {
  testsupport::TempDir dir;
  // Far longer than usual line buffers, so a copy that cuts or splits long lines would not match.
  std::string longLine(40000, 'o');
  std::string opt = dir.write("rvq.opt", "NODENAME n\n" + longLine + "\n");
  std::string err = dir.write("errors.log", "one\n");
  std::string sched = dir.file("sched.log");  // none yet
  EXPECT_EQ(written([&](FILE* f) { QuerySystemInfoRVQOPTFILE(opt.c_str(), f); }),
            header("RVQOPTFILE") + "NODENAME n\n" + longLine + "\n\n");
  EXPECT_EQ(written([&](FILE* f) { QuerySystemInfoERRORLOG(err.c_str(), f); }),
            header("ERRORLOG") + "one\n\n");
  // A file that cannot be opened still gets its header; the message replaces the content and no
  // empty line follows it.
  EXPECT_EQ(written([&](FILE* f) { QuerySystemInfoSCHEDLOG(sched.c_str(), f); }),
            header("SCHEDLOG") + "Unable to open file '" + sched + "' (it may not exist)\n");
}

// The options files go into a report users send around: no password in it.
TEST(SysInfo, OptionsFilesNeverShowAPassword) {
  testsupport::TempDir dir;
  // Covers the spellings that must be hidden: lower case, leading blanks or a tab, an equals sign,
  // and the shortened "Passw". PASSWORDACCESS merely starts like the option and keeps its value,
  // and "PA" is too short to count.
  const std::string text =
      "NODENAME n\n"
      "PASSWORD secret1\n"
      "  password=secret2\n"
      "\tPassw secret3\n"
      "VMCPW secret4\n"
      "ICATPASSWORD secret5\n"
      "PASSWORDACCESS generate\n"
      "PA short\n";
  const std::string shown =
      "NODENAME n\n"
      "PASSWORD ****\n"
      "  password ****\n"
      "\tPassw ****\n"
      "VMCPW ****\n"
      "ICATPASSWORD ****\n"
      "PASSWORDACCESS generate\n"
      "PA short\n";
  const std::string opt = dir.write("rvq.opt", text);
  dir.write("rvq.sys", text);
  EXPECT_EQ(written([&](FILE* f) { QuerySystemInfoRVQOPTFILE(opt.c_str(), f); }),
            header("RVQOPTFILE") + shown + "\n");
  // This section takes a directory and finds rvq.sys in it. It ends with two empty lines where the
  // other options file has one.
  const std::string sys = written([&](FILE* f) { QuerySystemInfoRVQSYSFILE(dir.path().c_str(), f); });
  EXPECT_EQ(sys, header("RVQSYSFILE") + shown + "\n\n");
  EXPECT_EQ(sys.find("secret"), std::string::npos);
}

TEST(SysInfo, EncryptionSupport) {
  struct Case {
    unsigned map;
    const char* des;
    const char* aes;
  };
  const Case cases[] = {{0, "no", "no"},
                        {SI_CIPHER_DES56, "yes", "no"},
                        {SI_CIPHER_DES56 | SI_CIPHER_AES128, "yes", "yes"}};
  for (const Case& c : cases)
    EXPECT_EQ(written([&](FILE* f) { QuerySystemInfoENCRYPT(c.map, f); }),
              header("ENCRYPT") + "\nDES-56 encryption supported  : " + c.des +
                  "\nAES-128 encryption supported : " + c.aes + "\n\n")
        << c.map;
}

TEST(SysInfo, DatabaseSectionHoldsOnlyItsHeaders) {
  char db[] = "SAMPLE";
  EXPECT_EQ(written([&](FILE* f) { QuerySystemInfoQD9UDB(nullptr, f, db); }),
            header("BEGIN QD9UDB database=SAMPLE") + header("END QD9UDB database=SAMPLE") + "\n");
}

void printList(void* list, FILE* out) { fprintf(out, "%s\n", static_cast<const char*>(list)); }

TEST(SysInfo, PlatformSectionsEndWithAnEmptyLine) {
  // The handle is shared by the whole process, so it is cleared to get the empty section and
  // restored right after the check.
  fileSybsystemInfo_t* fs = getFileSubsystemInfoHandle();
  void* saved = fs->platform.clusterHandle;
  fs->platform.clusterHandle = nullptr;
  EXPECT_EQ(written([](FILE* f) { QuerySystemInfoCLUSTER(f); }), "\n");
  fs->platform.clusterHandle = saved;
  EXPECT_EQ(written([](FILE* f) { QuerySystemInfoREGISTRY(f); }), "\n");
  EXPECT_EQ(written([](FILE* f) { QuerySystemInfoTOKENPRIVILEGES(f); }), "\n");
  char list[] = "Exclude /tmp/*";
  EXPECT_EQ(written([&](FILE* f) { QuerySystemInfoINCLEXCL(printList, list, f); }),
            header("INCLEXCL") + "Exclude /tmp/*\n\n");

  testsupport::TempDir dir;
  dir.write("rvq.sys", "S x\n");
  EXPECT_EQ(written([&](FILE* f) { QuerySystemInfoRVQSYSFILE(dir.path().c_str(), f); }),
            header("RVQSYSFILE") + "S x\n\n\n");
  std::string env = written([](FILE* f) { QuerySystemInfoENV(f); });
  // The environment differs from run to run, so just the start and the end are checked. A reverse
  // search from position 0 succeeds only if the text begins with the header.
  EXPECT_EQ(env.rfind(header("ENV"), 0), 0u);
  EXPECT_EQ(env.substr(env.size() - 2), "\n\n");
}

}  // namespace
