// The virtual-machine list, the mount tool's argument vectors (a fake tool
// on PATH records them), the volumes of a file-level mount and the mapping
// of their file spaces, over options of the test's own and a mount base in a
// temporary directory.
#include "common/ba/objects/vmbackup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/testflagrec.h"
#include "common/ut/linklist.h"

namespace {

using testsupport::readFile;

// Writes a value into a fixed option field. N is deduced from the array, so the text is cut at N -
// 1 characters and terminated.
template <size_t N>
void put(char (&field)[N], const std::string& value) {
  snprintf(field, N, "%s", value.c_str());
}

// Collects the entries in list order. The list keeps owning them, so the pointers hold until it is
// deleted; a null list gives an empty vector.
std::vector<dsVmEntry_t*> entries(LinkedList_t* l) {
  std::vector<dsVmEntry_t*> out;
  for (llNode_t* n = l != nullptr ? l->head : nullptr; n != nullptr; n = n->next)
    out.push_back(static_cast<dsVmEntry_t*>(n->data));
  return out;
}

// Each test gets a session over its own options and fake tools found first on PATH. The fixture
// owns list_, and the list owns its entries, so pointers taken from list() hold until TearDown.
class VmBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    sessGlobalInit();
    sess_ = new_SessionObject(&opts_, 0);
    ASSERT_NE(sess_, nullptr);
    // A host name and an address with its node in brackets. The comma and the space between them
    // also cover two delimiters in a row.
    put(opts_.opt.VMLIST, "vm1.site, 10.1.1.5[vmnode2]");
    put(opts_.opt.VMCHOST, "vc.example");
    put(opts_.opt.VMCUSER, "backup");
    // The blank and the semicolon would split this value, or start a second command, if a shell
    // ever read it. As one argument it must come out on a single line of the recording.
    put(opts_.opt.VMCPW, "s3cret;rm -rf x");
    put(opts_.opt.VMBACKDIR, dir_.file("base"));
    // The fake tools write each argument on a line of their own.
    ASSERT_EQ(mkdir(dir_.file("bin").c_str(), 0755), 0);
    for (const char* tool : {VM_MOUNT_TOOL, VM_LIST_TOOL}) {
      // The script exits with the number kept in the file "status", or with 0 when there is no
      // such file, so a test sets the tool's result by writing that file.
      const std::string script = dir_.write(
          std::string("bin/") + tool,
          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + dir_.file("argv") +
              "\nexit $(cat " + dir_.file("status") + " 2>/dev/null || echo 0)\n");
      ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }
    const char* path = getenv("PATH");
    // The fake directory goes first so that its tools win over installed ones. The old path stays
    // behind it because the scripts still need cat.
    dir_.setEnv("PATH", dir_.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  }
  // Runs after a failed test too. The address lookup and the test flag are global to the process,
  // so they go back to their defaults here and do not reach the next test.
  void TearDown() override {
    if (list_ != nullptr) delete_LinkedList(list_);
    delete_SessionObject(sess_);
    sessGlobalDestroy();
    logtest::stopMessages();
    vmSetNameForAddress(nullptr);
    TEST_VMBACKUP_TEST1.set = 0;
  }
  // Fills list_ and can succeed only once per test, since a list that is already set is refused
  // with 109.
  std::vector<dsVmEntry_t*> list() {
    EXPECT_EQ(vmGetVMList(sess_, &list_), 0);
    return entries(list_);
  }
  // Joins the printed messages into one text, so that a single search can also show that
  // something, such as the password, appears in none of them.
  std::string printedText() const {
    std::string all;
    for (const auto& p : logtest::printed()) all += p.second;
    return all;
  }

  testsupport::TempDir dir_;
  // The session is made over the address of these options, so they must outlive it; TearDown
  // deletes the session before the members go.
  clientOptions opts_{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  Sess_o* sess_ = nullptr;
  LinkedList_t* list_ = nullptr;
};

TEST_F(VmBackup, ListNamesEachTokensMachineNodeAndMountDirectories) {
  const std::string base = dir_.file("base");
  struct Want {
    const char *vm, *host, *node;
  } const kWant[] = {{"vm1", "vm1.site", "vm1"}, {"10.1.1.5", "10.1.1.5", "vmnode2"}};
  const std::vector<dsVmEntry_t*> got = list();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < got.size(); ++i) {
    const Want& w = kWant[i];
    EXPECT_STREQ(got[i]->vmName, w.vm);
    EXPECT_STREQ(got[i]->hostAddress, w.host);
    EXPECT_STREQ(got[i]->nodeName, w.node);
    EXPECT_EQ(got[i]->fileLevelDir, base + "/filelevel/" + w.vm);
    EXPECT_EQ(got[i]->letterDir, base + "/filelevel/" + w.vm + "/letters");
    EXPECT_EQ(got[i]->fullVmDir, base + "/fullvm/" + w.vm);
    EXPECT_EQ(got[i]->mountedType, VM_MOUNTED_NONE);
    EXPECT_EQ(got[i]->volumes, nullptr);
    EXPECT_EQ(got[i]->finalRc, VM_RC_UNSET);
    EXPECT_EQ(got[i]->internalFinalRc, VM_RC_UNSET);
  }
  // A list that exists already is not made again.
  EXPECT_EQ(vmGetVMList(sess_, &list_), 109);
}

// An address token takes the name its reverse lookup gives, when it gives one;
// one without a name keeps the whole address as its node name too.
TEST_F(VmBackup, AnAddressThatHasANameIsNamedByIt) {
  // Knows one address and refuses the others, so the two tokens below take both ways through the
  // lookup. The lambda captures nothing, which lets it convert to the plain function pointer the
  // setter takes.
  vmSetNameForAddress([](const char* addr, char* name) {
    if (strcmp(addr, "10.1.1.7") != 0) return -1;
    strcpy(name, "host7.example");
    return 0;
  });
  put(opts_.opt.VMLIST, "10.1.1.7\t10.1.1.8");
  const std::vector<dsVmEntry_t*> got = list();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0]->hostAddress, "host7.example");
  EXPECT_STREQ(got[0]->vmName, "host7");
  EXPECT_STREQ(got[0]->nodeName, "host7");
  EXPECT_STREQ(got[1]->vmName, "10.1.1.8");
  EXPECT_STREQ(got[1]->nodeName, "10.1.1.8");
}

// One option is changed at a time and put back afterwards, so each case fails for its own reason
// alone.
TEST_F(VmBackup, MissingOptionsAndEntriesThatDoNotFitGive109) {
  struct Case {
    char* field;
    std::string value;
    const char* message;  // empty: none
  } const kCases[] = {
      {opts_.opt.VMLIST, "", "VMLIST"},
      {opts_.opt.VMCHOST, "", "VMCHOST"},
      {opts_.opt.VMCUSER, "", "VMCUSER"},
      {opts_.opt.VMLIST, "vm1 " + std::string(300, 'h'), ""},
      {opts_.opt.VMBACKDIR, "/" + std::string(1010, 'b'), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    const std::string saved = c.field;
    strcpy(c.field, c.value.c_str());
    LinkedList_t* l = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vmGetVMList(sess_, &l), 109);
    const std::string err = testing::internal::GetCapturedStderr();
    // In the case with the 300-letter name, "vm1" has already been accepted when the second token
    // fails. A null list here shows that a half-built one is dropped, not handed over.
    EXPECT_EQ(l, nullptr);
    // An entry that does not fit is told by the return code alone, so stderr must then be empty.
    const std::string want = c.message[0] == '\0'
                                 ? ""
                                 : std::string("QBS9280E The option ") + c.message +
                                       " is needed for a virtual-machine operation.\n";
    EXPECT_EQ(err, want);
    strcpy(c.field, saved.c_str());
  }
}

// The tool gets the password as its own argument, run without a shell; what
// is shown hides it.
TEST_F(VmBackup, MountAndUnmountRunTheToolWithItsArgumentVector) {
  const std::vector<dsVmEntry_t*> got = list();
  ASSERT_EQ(got.size(), 2u);
  dsVmEntry_t* vm = got[1];
  // Type 1 asks for a file-level mount and 2 for a full-VM one. An empty argv or shown leaves that
  // comparison out, as in the failing case.
  struct Case {
    int type;
    std::string status;
    int rc;
    uint32_t mounted;
    std::string argv, shown;
  } const kCases[] = {
      {1, "0", 0, VM_MOUNTED_FILE,
       "-h\nvc.example\n-u\nbackup\n-p\ns3cret;rm -rf x\n-a\nipaddr:10.1.1.5\n-r\n" +
           std::string(vm->fileLevelDir) + "\n-t\nfile\n",
       "vcbMounter -h vc.example -u backup -p **** -a ipaddr:10.1.1.5 -r " +
           std::string(vm->fileLevelDir) + " -t file "},
      {2, "0", 0, VM_MOUNTED_FULLVM,
       "-h\nvc.example\n-u\nbackup\n-p\ns3cret;rm -rf x\n-a\nipaddr:10.1.1.5\n-r\n" +
           std::string(vm->fullVmDir) + "\n-t\nfullvm\n",
       "vcbMounter -h vc.example -u backup -p **** -a ipaddr:10.1.1.5 -r " +
           std::string(vm->fullVmDir) + " -t fullvm "},
      // A failed mount leaves nothing mounted.
      {1, "1", 1, VM_MOUNTED_NONE, "", ""},
  };
  // The cases share one entry, so the failing one also shows that the full-VM state left by the
  // case before it is cleared.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    dir_.write("status", c.status);
    // Emptied for each case, or the text of an earlier run could satisfy the searches below.
    logtest::printed().clear();
    EXPECT_EQ(vmStartOffloadMount(sess_, vm, c.type), c.rc);
    EXPECT_EQ(vm->mountedType, c.mounted);
    if (!c.argv.empty()) {
      EXPECT_EQ(readFile(dir_.file("argv")), c.argv);
    }
    const std::string text = printedText();
    if (!c.shown.empty()) {
      // Each shown argument is followed by a blank, the last one too, so a blank stands before the
      // line end.
      EXPECT_NE(text.find("Running the command: " + c.shown + "\n"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("ended with return code " + c.status), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }

  // A file-level mount is unmounted with the tool, a full-VM one is not.
  dir_.write("status", "0");
  // Set by hand, because the failing mount above left the entry unmounted.
  vm->mountedType = VM_MOUNTED_FILE;
  logtest::printed().clear();
  EXPECT_EQ(vmEndOffloadMount(sess_, vm), 0);
  EXPECT_EQ(readFile(dir_.file("argv")), "-h\nvc.example\n-u\nbackup\n-p\ns3cret;rm -rf x\n-U\n" +
                                             std::string(vm->fileLevelDir) + "\n");
  EXPECT_NE(printedText().find("vcbMounter -h vc.example -u backup -p **** -U " +
                               std::string(vm->fileLevelDir) + " \n"),
            std::string::npos)
      << printedText();
  EXPECT_EQ(printedText().find("s3cret"), std::string::npos);
  EXPECT_EQ(vm->mountedType, VM_MOUNTED_NONE);
  // The recording of the last run is removed first, so that its absence afterwards proves that no
  // tool ran.
  unlink(dir_.file("argv").c_str());
  vm->mountedType = VM_MOUNTED_FULLVM;
  EXPECT_EQ(vmEndOffloadMount(sess_, vm), 0);
  EXPECT_EQ(vm->mountedType, VM_MOUNTED_NONE);
  EXPECT_EQ(access(dir_.file("argv").c_str(), F_OK), -1);

  // Without the tool on the path nothing runs.
  dir_.setEnv("PATH", dir_.file("none"));
  // The code of the attempted run is passed on as it is. Being nonzero, it also takes back the
  // mounted type that was set ahead of the run.
  EXPECT_EQ(vmStartOffloadMount(sess_, vm, 1), 901);
  EXPECT_EQ(vm->mountedType, VM_MOUNTED_NONE);
}

// A volume is a directory entry named by one capital letter. Of the five made here "C" and "D"
// count; "data" and "EE" are too long and "f" is lower case.
TEST_F(VmBackup, OneLetterEntriesAreTheVolumesAndTheirFileSpacesMap) {
  dsVmEntry_t* vm = list()[0];
  const std::string letters = vm->letterDir;
  for (const char* d : {"C", "D", "data", "EE", "f"})
    std::filesystem::create_directories(letters + "/" + d);
  EXPECT_EQ(vmGetVmFsAccess(vm, "//vm1/c$", nullptr), 109);
  char access[1023] = {};
  EXPECT_EQ(vmGetVmFsAccess(vm, "//vm1/c$", access), 109);  // not discovered yet
  ASSERT_EQ(vmGetVMAllLocal(sess_, vm), 0);
  // A second discovery is refused, so the volumes cannot be listed twice.
  EXPECT_EQ(vmGetVMAllLocal(sess_, vm), 109);

  std::vector<std::string> names, domain;
  for (llNode_t* n = vm->volumes->head; n != nullptr; n = n->next)
    names.push_back(static_cast<dsVmFSEntry_t*>(n->data)->fsName);
  for (DomainEntryList* d = vm->domain; d != nullptr; d = d->next) domain.push_back(d->name);
  // A directory is read in no promised order, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::sort(domain.begin(), domain.end());
  EXPECT_EQ(names, (std::vector<std::string>{"//vm1/c$", "//vm1/d$"}));
  EXPECT_EQ(domain, names);

  // The lookup ignores letter case, so "//VM1/D$" finds "//vm1/d$". The directory "data" exists
  // but never became a volume, so its name gives 124 just as the unknown letter does.
  struct Case {
    const char* fsName;
    int rc;
    std::string access;
  } const kCases[] = {
      {"//vm1/c$", 0, letters + "/C"},
      {"//VM1/D$", 0, letters + "/D"},
      {"//vm1/e$", 124, ""},
      {"//vm1/data$", 124, ""},
  };
  for (const Case& c : kCases) {
    // Cleared each time, so that the empty text expected with 124 shows that a failed lookup
    // writes nothing.
    memset(access, 0, sizeof access);
    EXPECT_EQ(vmGetVmFsAccess(vm, c.fsName, access), c.rc) << c.fsName;
    EXPECT_EQ(access, c.access) << c.fsName;
  }

  // A machine whose drive-letter directory is missing has no volumes.
  dsVmEntry_t* other = entries(list_)[1];
  ASSERT_EQ(vmGetVMAllLocal(sess_, other), 0);
  // The list is empty but not null: the machine counts as discovered.
  EXPECT_EQ(other->volumes->llGetNumItems(other->volumes), 0u);
  EXPECT_EQ(other->domain, nullptr);
}

TEST_F(VmBackup, InitChecksTheTypeAndMakesTheMountBaseThatTheEndRemoves) {
  const std::string base = dir_.file("base");
  opts_.opt.VMBACKUPTYPE = VM_TYPE_FULLVM;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vmBackupInit(sess_), 109);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "QBS1184E This platform does not support the request: BACKUP VM -VMBACKUPTYPE=FULLVM.\n");
  struct stat st;
  // The refused type must return before any directory is made.
  EXPECT_NE(stat(base.c_str(), &st), 0);
  // With this flag set the full-VM type is accepted and left as it is.
  TEST_VMBACKUP_TEST1.set = 1;
  EXPECT_EQ(vmBackupInit(sess_), 0);
  EXPECT_EQ(opts_.opt.VMBACKUPTYPE, VM_TYPE_FULLVM);

  opts_.opt.VMBACKUPTYPE = VM_TYPE_UNSET;
  EXPECT_EQ(vmBackupInit(sess_), 0);
  EXPECT_EQ(opts_.opt.VMBACKUPTYPE, VM_TYPE_FILE);
  // The empty suffix checks the base itself.
  for (const char* d : {"", "/filelevel", "/fullvm"})
    EXPECT_EQ(stat((base + d).c_str(), &st), 0) << d;

  // What a mount left in the base stays, with the base.
  ASSERT_EQ(mkdir((base + "/filelevel/vm1").c_str(), 0755), 0);
  // Directories that cannot be removed do not change the result. "fullvm" is empty and goes;
  // "filelevel" stays because of "vm1", and the base stays because of "filelevel".
  EXPECT_EQ(vmBackupEnd(sess_), 0);
  EXPECT_EQ(stat((base + "/fullvm").c_str(), &st), -1);
  EXPECT_EQ(stat((base + "/filelevel/vm1").c_str(), &st), 0);
  ASSERT_EQ(rmdir((base + "/filelevel/vm1").c_str()), 0);
  // With "vm1" gone, a second end removes "filelevel" and then the base; that "fullvm" is missing
  // already does no harm.
  EXPECT_EQ(vmBackupEnd(sess_), 0);
  EXPECT_EQ(stat(base.c_str(), &st), -1);
  // The base's parent is the test's own directory, which is not empty.
  EXPECT_EQ(stat(dir_.path().c_str(), &st), 0);
}

}  // namespace
