// The preference model: the record as the files give it, the mask bytes that
// say where a change may be written, the lists offered to the editor, and a
// system options file that cannot be written.
#include "client/comgui/optcommon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/comgui/cgappstate.h"
#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/pol/policy.h"
#include "common/pol/inclexcl.h"
#include "common/testsupport/srvsession.h"
#include "common/ut/picommon.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/tracecapture.h"
#include "client/comgui/test/prefsfixture.h"

namespace {

using ErrPtr = std::unique_ptr<optError, void (*)(optError*)>;
// The error block goes back through delete_optError even when a failed ASSERT leaves the test
// early.
ErrPtr newErr() { return ErrPtr(new_optError(), delete_optError); }

using RecPtr = std::unique_ptr<optCommonGuiData, void (*)(optCommonGuiData*)>;

struct OptCommon : prefstest::OptionsFixture {
  OptCommon() {
    // The user file is named on the command line (-optfile), as the
    // start-up's read of it leaves the name; no default may stand in for it.
    configName = "not-this.opt";
  }
  void SetUp() override {
    inclExclInstallHooks();
    OptionsFixture::SetUp();
    snprintf(o->ctl.optFileName, sizeof o->ctl.optFileName, "%s", userPath().c_str());
  }
  // The user file selects server srv1, whose stanza the system file holds.
  void files(const std::string& user, const std::string& stanza) {
    // Both texts are appended as they stand, so a caller ends each of its lines with a newline.
    // The stanza text follows the srv1 lines and so belongs to that server.
    dir.write("rvq.opt", "SERVERNAME srv1\n" + user);
    dir.write("rvq.sys", "SERVERNAME srv1\nTCPSERVERADDRESS host1\n" + stanza);
  }
  // The record is released with freeCommonGuiDataCopy, not with delete, because it shares some
  // lists with the model. Declare the model before the RecPtr, so that the record goes first and
  // its shared lists are still there while it is read.
  RecPtr read(optionCommonClass& m, optError* err) {
    return RecPtr(m.getCommonGuiData(err), optionCommonClass::freeCommonGuiDataCopy);
  }
};

TEST_F(OptCommon, TheRecordAsTheFilesGiveIt) {
  struct Case {
    const char* name;
    std::string user, stanza;
    std::function<void(const optCommonGuiData&)> check;
  };
  const Case cases[] = {
      {"logs keeping every entry, without a maximum size", "", "",
       [](const optCommonGuiData& r) {
         // With neither retention nor maximum in the stanza, 0 stands for "keep everything" and
         // "no limit", while retentionDaysMax still gives the upper bound for the editor's field.
         // The server name comes back in capitals: srv1 in the file, SRV1 in the record.
         EXPECT_EQ(r.general.errorLog.pruneOldEntries, 0);
         EXPECT_EQ(r.general.errorLog.retentionDays, 0);
         EXPECT_EQ(r.general.errorLog.enableWrap, 0);
         EXPECT_EQ(r.general.errorLog.maxLogSize, 0u);
         EXPECT_EQ(r.general.errorLog.retentionDaysMax, 9999);
         EXPECT_STREQ(r.currentServer, "SRV1");
       }},
      {"a pruned log that saves and wraps", "", "ERRORLOGRETENTION 30 S\nERRORLOGMAX 5\n",
       [](const optCommonGuiData& r) {
         // One statement fills three fields: "30 S" turns pruning on, sets 30 days and asks for
         // pruned entries to be saved. A maximum other than 0 also turns wrapping on, so
         // ERRORLOGMAX 5 gives enableWrap 1 and maxLogSize 5.
         EXPECT_EQ(r.general.errorLog.pruneOldEntries, 1);
         EXPECT_EQ(r.general.errorLog.retentionDays, 30);
         EXPECT_EQ(r.general.errorLog.savePrunedEntries, 1);
         EXPECT_EQ(r.general.errorLog.enableWrap, 1);
         EXPECT_EQ(r.general.errorLog.maxLogSize, 5u);
       }},
      {"an empty client address shows as localhost", "", "",
       [](const optCommonGuiData& r) {
         EXPECT_STREQ(r.scheduler.schedModeFrame.tcpClientAddress, "localhost");
         EXPECT_STREQ(r.tcpip.serverAddress, "host1");
       }},
      {"a client address given", "", "TCPCLIENTADDRESS client.example\n",
       [](const optCommonGuiData& r) {
         EXPECT_STREQ(r.scheduler.schedModeFrame.tcpClientAddress, "client.example");
       }},
      {"REPLACE ALL", "REPLACE ALL\n", "",
       [](const optCommonGuiData& r) {
         // ALL and YES share radio value 2; replaceReadOnlyFiles tells them apart, 1 for ALL and 0
         // for YES. A change to one of the two fields must keep the other in step.
         EXPECT_EQ(r.restore.replaceRadio, 2);
         EXPECT_EQ(r.restore.replaceReadOnlyFiles, 1);
       }},
      {"REPLACE YES", "REPLACE YES\n", "",
       [](const optCommonGuiData& r) {
         EXPECT_EQ(r.restore.replaceRadio, 2);
         EXPECT_EQ(r.restore.replaceReadOnlyFiles, 0);
       }},
      {"REPLACE NO", "REPLACE NO\n", "",
       [](const optCommonGuiData& r) { EXPECT_EQ(r.restore.replaceRadio, 1); }},
      {"REPLACE PROMPT", "REPLACE PROMPT\n", "",
       [](const optCommonGuiData& r) { EXPECT_EQ(r.restore.replaceRadio, 0); }},
      {"number and date formats given", "NUMBERFORMAT 3\nDATEFORMAT 5\n", "",
       [](const optCommonGuiData& r) {
         // The radio values count from 0 and the options from 1, so NUMBERFORMAT 3 becomes 2 and
         // DATEFORMAT 5 becomes 4.
         EXPECT_EQ(r.nls.numberRadio, 2);
         EXPECT_EQ(r.nls.dateRadio, 4);
       }},
      {"units of the transaction and buffer sizes", "", "TXNBYTELIMIT 2048\nTCPBUFFSIZE 31\n",
       [](const optCommonGuiData& r) {
         // The numbers reach the record without scaling: 2048 stays 2048 and 31 stays 31.
         EXPECT_EQ(r.general.bytesPerTrans, 2048u);
         EXPECT_EQ(r.tcpip.bufferSize, 31u);
       }},
      {"statements split into the memory-efficient ones and the others", "",
       "INCLUDE /a\nINCLUDE.FS /b memoryefficientbackup=yes\n",
       [](const optCommonGuiData& r) {
         // The null next shows that the /b statement is not listed here as well: its
         // memoryefficientbackup=yes moves it to the performance list.
         ASSERT_NE(r.inclExcl.inclExclInList, nullptr);
         EXPECT_EQ(r.inclExcl.inclExclInList->next, nullptr);
         ASSERT_NE(r.performanceTuning.memEfficientInList, nullptr);
         EXPECT_NE(strstr(r.performanceTuning.memEfficientInList->text, "/b"), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files(c.user, c.stanza);
    // A new model is made for each row after its files are written, so no record is carried over
    // from the row before.
    optionCommonClass m(1, o, 0);
    auto err = newErr();
    RecPtr r = read(m, err.get());
    ASSERT_NE(r, nullptr) << err->rc << " " << err->line;
    EXPECT_EQ(r->bitMasksSet, 1);
    c.check(*r);
  }
}

TEST_F(OptCommon, AServerNamedBeforeTheFilesChoosesTheStanza) {
  files("", "TCPPORT 1600\n");
  dir.write("rvq.sys", "SERVERNAME srv1\nTCPSERVERADDRESS host1\nTCPPORT 1600\n"
                       "SERVERNAME srv2\nTCPSERVERADDRESS host2\nTCPPORT 1700\n");
  snprintf(o->opt.SERVERNAME, sizeof o->opt.SERVERNAME, "SRV2");
  // The call takes no name, so SERVERNAME has to be filled in first. The user file still says
  // srv1, yet the srv2 stanza must win: port 1700 and not 1600.
  o->optSetPreparsedServerName();
  optionCommonClass m(1, o, 0);
  auto err = newErr();
  RecPtr r = read(m, err.get());
  ASSERT_NE(r, nullptr) << err->rc << " " << err->line;
  EXPECT_STREQ(r->currentServer, "SRV2");
  EXPECT_EQ(r->tcpip.port, 1700);
}

TEST_F(OptCommon, NumberFormatFromTheLocaleSeparators) {
  files("", "");
  char thousands = thousand_sep, decimal = decimal_sep;
  thousand_sep = ' ';
  decimal_sep = ',';
  optionCommonClass m(1, o, 0);
  auto err = newErr();
  RecPtr r = read(m, err.get());
  // The separators are globals of the process. They are put back before the first ASSERT, since a
  // failure there would leave the test and pass the changed values on to later ones.
  thousand_sep = thousands;
  decimal_sep = decimal;
  ASSERT_NE(r, nullptr);
  // A space for thousands and a comma for decimals select radio 2, the same value that
  // NUMBERFORMAT 3 gives.
  EXPECT_EQ(r->nls.numberRadio, 2);
}

TEST_F(OptCommon, MaskBytesSayWhichFileAChangeGoesTo) {
  files("", "");
  optionCommonClass m(1, o, 0);
  auto err = newErr();
  RecPtr r = read(m, err.get());
  ASSERT_NE(r, nullptr);
  // REPLACE may live in the user file; TCPPORT only in the system file.
  EXPECT_EQ(r->restore.replaceRadioMask & 0x60, SOURCE_UPDATE_USER);
  // 0x60 covers the two update bits, user and system. The same byte also holds where the value
  // came from, so a comparison without this mask has to name the source too, as the one for
  // serverAddressMask does.
  EXPECT_EQ(r->tcpip.portMask & 0x60, SOURCE_UPDATE_SYSTEM);
  // Read as the editor reads: the source is the editor's.
  EXPECT_EQ(r->tcpip.serverAddressMask, OPT_FROM_EDITOR | SOURCE_UPDATE_SYSTEM);
  // Not an option of this platform: neither bit.
  EXPECT_EQ(r->backup.backupRegistryMask & 0x60, 0);

  // Forced by the server: neither bit, whatever file it lives in.
  clientOptions* own = m.getClientOptions(err.get());
  ASSERT_NE(own, nullptr);
  // The flags are changed in the model's own options, and getBitMasks then works the masks out
  // again from them without another read of the files. OPT_REPLACE feeds two masks, the radio's
  // and the read-only box's, so both must lose their bits.
  own->sourceFlags[OPT_TCPPORT] |= OPT_FROM_SERVER_FORCED;
  own->sourceFlags[OPT_REPLACE] |= OPT_FROM_SERVER_FORCED;
  optCommonGuiData masks{};
  ASSERT_EQ(m.getBitMasks(&masks), 1);
  EXPECT_EQ(masks.tcpip.portMask & 0x60, 0);
  EXPECT_EQ(masks.restore.replaceRadioMask & 0x60, 0);
  EXPECT_EQ(masks.restore.replaceReadOnlyFilesMask & 0x60, 0);
  EXPECT_EQ(m.getBitMasks(nullptr), 0);

  // One options file: every change goes to it.
  optionCommonClass single(0, o, 0);
  optCommonGuiData one{};
  ASSERT_NE(single.getClientOptions(err.get()), nullptr);
  ASSERT_EQ(single.getBitMasks(&one), 1);
  // The same port mask gave the system bit with two files; in the model made with 0 as its first
  // argument it gives the user bit.
  EXPECT_EQ(one.tcpip.portMask & 0x60, SOURCE_UPDATE_USER);
}

TEST_F(OptCommon, TheOffsetTableNamesEveryMaskOnceAnOptionAtATime) {
  EXPECT_EQ(optOffsetTableRows, 144);
  // The closing entry with id 0 lies just past the counted rows, at index 144. A new row therefore
  // needs the count changed as well, and must go in before this entry.
  EXPECT_EQ(optOffsetTable[optOffsetTableRows].id, 0);
  // The key is the pair of offset and option. An option may fill several masks and a mask may
  // appear with another option; a repeat of the same pair is the failure.
  std::set<std::pair<size_t, unsigned short>> seen;
  for (int i = 0; i < optOffsetTableRows; ++i) {
    const optOffsetEntry_t& row = optOffsetTable[i];
    EXPECT_LT(row.offset, sizeof(optCommonGuiData));
    // The id is turned into its keyword and the keyword is looked up again. OPT_ZZZLASTENTRY as
    // the answer means that the keyword is not known, so the row's id is wrong.
    EXPECT_NE(optGetOptionId(optSTGetKeyWord(o->optGetShTabP(), row.id)), OPT_ZZZLASTENTRY)
        << "row " << i << " names no keyword";
    EXPECT_TRUE(seen.insert({row.offset, row.id}).second) << "row " << i << " repeats";
  }
}

TEST_F(OptCommon, AReadOnlySystemFileTakesAwayEverySystemChange) {
  files("REPLACE ALL\n", "TCPPORT 1600\n");
  // Others may enter the directory and read both files, but only the user file can be written by
  // them. Without these modes the unprivileged user could fail to read at all, which is another
  // case than the one tested.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.file("rvq.opt").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.file("rvq.sys").c_str(), 0444), 0);
  // Root writes any file: the model runs as an unprivileged user.
  int rc = testsupport::inChild([&] {
    // The group is changed first, because a process that has given up the root user may no longer
    // change its group. Giving up root can't be undone, hence the child process. Each check
    // returns a number of its own, so the parent's failure message tells which one went wrong.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    optionCommonClass m(1, o, 0);
    auto err = newErr();
    RecPtr r = read(m, err.get());
    if (!r) return 3;
    // The missing write access is reported beside a usable record: the read still succeeds and
    // err->rc carries the notice. A caller can't take a non-zero rc here to mean that there is no
    // record.
    if (err->rc != OCC_RC_NO_SYS_FILE_ACCESS) return 4;
    optCommonGuiData full{};
    // These masks are computed without regard to the file's access and serve as the "before" side.
    // The loop compares them byte by byte with the record: portMask has the system bit here and
    // must have neither bit there, while replaceRadioMask must keep its user bit.
    if (!m.getBitMasks(&full)) return 5;
    for (int i = 0; i < optOffsetTableRows; ++i) {
      size_t off = optOffsetTable[i].offset;
      uint8_t before = reinterpret_cast<uint8_t*>(&full)[off];
      uint8_t after = reinterpret_cast<uint8_t*>(r.get())[off];
      if ((before & SOURCE_UPDATE_SYSTEM) && (after & 0x60)) return 10;
      if ((before & SOURCE_UPDATE_USER) && !(after & SOURCE_UPDATE_USER)) return 11;
    }
    // Only the right to change is taken away. The values are still those of the files, ALL as
    // radio 2 and port 1600 from the read-only one.
    if (r->restore.replaceRadio != 2 || r->tcpip.port != 1600) return 6;
    if (r->tcpip.portMask & 0x60) return 7;
    if (!(r->restore.replaceRadioMask & SOURCE_UPDATE_USER)) return 8;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(OptCommon, AFileThatFailsToReadGivesNoRecord) {
  files("TCPPORT notaport\n", "");
  optionCommonClass m(1, o, 0);
  auto err = newErr();
  EXPECT_EQ(m.getCommonGuiData(err.get()), nullptr);
  EXPECT_NE(err->rc, 0);
  EXPECT_EQ(m.getCommonGuiData(nullptr), nullptr);
}

TEST_F(OptCommon, FileSystemListsByKind) {
  testsupport::FakeMounts fake{dir};
  // Three file systems on devices of their own, so that none reads as a
  // bind mount of another: the test's directory, and two the system always
  // mounts apart, given here the types of a network and a removable one.
  std::string local = dir.file("local"), net = "/proc", cd = "/sys";
  ASSERT_EQ(mkdir(local.c_str(), 0755), 0);
  std::vector<std::string> devs;
  for (const std::string& p : {local, net, cd}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mount information names a device as major:minor. The real numbers are used, so that the
    // faked lines agree with what stat says about these directories.
    devs.push_back(std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  }
  // Two paths on one device would read as a bind mount of each other and the lists would come out
  // shorter, so the test has no meaning there.
  if (devs[0] == devs[1] || devs[0] == devs[2] || devs[1] == devs[2])
    GTEST_SKIP() << "no three devices apart here";
  fake.setMounts("/dev/a " + local + " ext4 rw 0 0\nsrv:/x " + net + " nfs rw 0 0\n/dev/sr0 " +
                 cd + " iso9660 ro 0 0\n");
  fake.setMountInfo("1 0 " + devs[0] + " / " + local + " rw - ext4 /dev/a rw\n2 0 " + devs[1] +
                    " / " + net + " rw - nfs srv:/x rw\n3 0 " + devs[2] + " / " + cd +
                    " ro - iso9660 /dev/sr0 ro\n");
  optionCommonClass m(1, o, 0);
  // Copies the texts and then frees the list, so each expectation below can use a fresh list
  // without keeping track of it.
  auto names = [](osListElement_t* list) {
    std::vector<std::string> v;
    for (osListElement_t* e = list; e; e = e->next) v.emplace_back(e->text);
    listElementListDelete(list);
    return v;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(m.getFileSpaceList(OCC_FS_LOCAL | OCC_FS_NETWORK)), (V{local, net}));
  EXPECT_EQ(names(m.getFileSpaceList(OCC_FS_LOCAL)), (V{local}));
  EXPECT_EQ(names(m.getFileSpaceList(OCC_FS_NETWORK)), (V{net}));
  EXPECT_EQ(names(m.getFileSpaceList(OCC_FS_REMOVABLE)), (V{cd}));
  EXPECT_EQ(names(m.getFileSpaceList(OCC_FS_FLAG4)), V{});
}

TEST_F(OptCommon, DomainEntriesThatNameNoFileSystem) {
  optionCommonClass m(1, o, 0);
  // The entries are built from last to first because each one points at its successor; the chain
  // reads /home, /NET, /gone. They live on the stack, while the result is freed with
  // optFreeDomainList, so the result has to be a list of its own.
  DomainEntryList c{nullptr, const_cast<char*>("/gone")};
  DomainEntryList b{&c, const_cast<char*>("/NET")};
  DomainEntryList a{&b, const_cast<char*>("/home")};
  osListElement_t home{nullptr, const_cast<char*>("/home"), '\n'};
  osListElement_t net{nullptr, const_cast<char*>("/net"), '\n'};
  // An empty list between two others: the list after it is searched too.
  osListElement_t* lists[] = {&home, nullptr, &net};
  // /home is found in the first list. /NET matches /net, as case does not count, and that match
  // lies behind the null list, so the count of 3 and not the null ends the search. Only /gone is
  // left over.
  DomainEntryList* missing = m.getDomainNotFoundList(&a, lists, 3);
  ASSERT_NE(missing, nullptr);
  EXPECT_STREQ(missing->name, "/gone");
  EXPECT_EQ(missing->next, nullptr);
  optFreeDomainList(&missing);
  EXPECT_EQ(m.getDomainNotFoundList(nullptr, lists, 3), nullptr);
  EXPECT_EQ(m.getDomainNotFoundList(&a, nullptr, 0), nullptr);
}

TEST_F(OptCommon, WithoutASessionNoVolumesAndNoClasses) {
  files("", "");
  optionCommonClass m(1, o, 0);
  auto err = newErr();
  RecPtr r = read(m, err.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->backup.rawVolumeList, nullptr);
  EXPECT_EQ(r->inclExcl.mcList, nullptr);
  EXPECT_EQ(r->inclExcl.defaultMC, nullptr);
  EXPECT_EQ(r->backup.dirMCList, nullptr);
  // An address that is not null, and is never followed, so the null expected after the failed call
  // proves that getMCInfo clears the list even when it returns -1.
  osListElement_t* list = reinterpret_cast<osListElement_t*>(1);
  char* dflt = nullptr;
  EXPECT_EQ(m.getMCInfo(&list, &dflt), -1);
  EXPECT_EQ(list, nullptr);
  // A state made, but this request recorded no session.
  gSoup.getOrMakeState();
  EXPECT_EQ(m.getRawVolumeList(), nullptr);
  EXPECT_EQ(m.getMCInfo(&list, &dflt), -1);
  delete gSoup.currentState;
  gSoup.currentState = nullptr;
}

TEST_F(OptCommon, TheCopyOwnsOnlyItsVirtualMountPoints) {
  files("", "");
  std::string vmp = dir.file("vmp");
  ASSERT_EQ(mkdir(vmp.c_str(), 0755), 0);
  dir.write("rvq.sys", "SERVERNAME srv1\nTCPSERVERADDRESS host1\nVIRTUALMOUNTPOINT " + vmp + "\n");
  optionCommonClass m(1, o, 0);
  auto err = newErr();
  RecPtr r = read(m, err.get());
  ASSERT_NE(r, nullptr) << err->rc << " " << err->line;
  ASSERT_NE(r->backup.virtualMountPointList, nullptr);
  EXPECT_EQ(std::string(r->backup.virtualMountPointList->text), vmp);
  // The mount points are the copy's own nodes with the same text, but the include-exclude list is
  // the model's very list. Freeing the copy must release the first and leave the second alone.
  EXPECT_NE(r->backup.virtualMountPointList, m.getRecord().backup.virtualMountPointList);
  EXPECT_EQ(r->inclExcl.inclExclInList, m.getRecord().inclExcl.inclExclInList);
}

TEST_F(OptCommon, ThePasswordNeverReachesTheTrace) {
  dir.write("rvq.opt", "SERVERNAME srv1\nTCPSERVERADDRESS host1\nPASSWORD secret123\n");
  testsupport::TraceCapture cap;
  // Tracing covers the read as well as the editing of the user file, and is turned off before the
  // first ASSERT so that a failure does not leave it on.
  TR_CONFIG = 1;
  optionCommonClass m(0, o, 0);
  auto err = newErr();
  RecPtr r = read(m, err.get());
  optionUserFileClass f(o, userPath().c_str());
  EXPECT_EQ(f.getFile("r"), 1);
  EXPECT_EQ(f.setOptionString("PASSWORD other456"), 1);
  EXPECT_EQ(f.setFile(), 1);
  TR_CONFIG = 0;
  ASSERT_NE(r, nullptr) << err->rc << " " << err->line;
  // The masking concerns the trace alone: the record still holds the password as the file gave it.
  EXPECT_STREQ(r->auth.password, "secret123");
  EXPECT_TRUE(cap.traced("Auth: passwordAccess"));
  EXPECT_TRUE(cap.traced("PASSWORD ****"));  // the lines read and written are traced, masked
  // Both passwords are looked for, the one read and the one set afterwards. The two traced checks
  // above keep this loop honest, since with tracing off there would be no lines to search and it
  // would pass.
  for (const std::string& l : cap.lines()) {
    EXPECT_EQ(l.find("secret123"), std::string::npos) << l;
    EXPECT_EQ(l.find("other456"), std::string::npos) << l;
  }
}

// The policy of the request's session: its classes and its default class.
TEST_F(OptCommon, ManagementClassesComeFromTheRequestsSession) {
  static pmPolicyHdr hdr{};
  static char dflt[] = "STANDARD";
  hdr.defaultMCName = dflt;
  policyObject_t pol{};
  pol.psqGetPolHdr = [](policyObject_t*, psqCallType) { return &hdr; };
  pol.psqGetMCList = [](policyObject_t*, psqCallType) {
    // Three slots hold two names and the null that ends the array. The names are literals, so only
    // the array itself comes from the heap.
    const char** names = static_cast<const char**>(dsMalloc(3 * sizeof(char*)));
    names[0] = "STANDARD";
    names[1] = "LONGTERM";
    names[2] = nullptr;
    return names;
  };
  // The function table takes lambdas without captures, which can't reach the local policy. They
  // get to it through this static pointer, which is set again on each run.
  static policyObject_t* current = nullptr;
  current = &pol;
  Sess_o sess{};
  sess.sessGetPolicy = [](Sess_o*) { return current; };
  gSoup.getOrMakeState()->cgSetCurrentSession(&sess);

  optionCommonClass m(1, o, 0);
  osListElement_t* list = nullptr;
  char* name = nullptr;
  EXPECT_EQ(m.getMCInfo(&list, &name), 0);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->text, "STANDARD");
  EXPECT_STREQ(list->next->text, "LONGTERM");
  EXPECT_EQ(list->next->next, nullptr);
  EXPECT_STREQ(name, "STANDARD");
  // The list and the default name are both the caller's to free, each in its own way: the list by
  // its delete function, the name by dsFree.
  listElementListDelete(list);
  dsFree(name);

  // The session ends: the next request finds none.
  cgForgetSession(&sess);
  EXPECT_EQ(m.getMCInfo(&list, &name), -1);
  EXPECT_EQ(list, nullptr);
  delete gSoup.currentState;
  gSoup.currentState = nullptr;
}


// The raw volumes offered to the editor are the image plug-in's local
// volumes, asked through an image object of the request's session, which
// is signed on to the stand-in server.
class RawVolumes : public ::testing::Test {
 protected:
  // Builds the engine, the plug-in directory and the session. The order counts: the library and
  // the environment are in place before the plug-in table is initialised, and the session is
  // recorded last. An empty function list stands for a server without image support, and plugin
  // false leaves the directory empty.
  void start(std::initializer_list<unsigned> serverFunctions, bool plugin) {
    fx = std::make_unique<testsupport::EngineFixture>(
        RVQSERVER_PATH, "funcmap " + testsupport::funcMapHex(serverFunctions) + "\n", false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    testsupport::TempDir& dir = fx->dir();
    std::filesystem::create_directories(dir.file("inst/plugins"));
    if (plugin) {
      const std::string lib = dir.file("inst/plugins/libPlugImage_full.so");
      std::filesystem::copy_file(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakeimg_full.so", lib);
      chmod(lib.c_str(), 0755);
    }
    dir.setEnv("RVQ_DIR", dir.file("inst"));
    dir.setEnv("FAKE_IMG_DUMP", dir.file("img.dump"));
    piInitGlobalPluginTable();
    gSoup.getOrMakeState()->cgSetCurrentSession(fx->session());
  }
  // The session is forgotten while the fixture that owns it still exists, and the fixture goes
  // last. The test for null is needed because one test calls this by hand and the framework then
  // calls it again, with fx already reset.
  void TearDown() override {
    if (fx) cgForgetSession(fx->session());
    delete gSoup.currentState;
    gSoup.currentState = nullptr;
    piGlobalTerminate();
    fx.reset();
  }
  std::vector<std::string> volumes(const std::string& script) {
    // The script is written anew for each call, so one signed-on session can be asked several
    // times with different answers.
    fx->dir().setEnv("FAKE_IMG_SCRIPT", fx->dir().write("img.script", script));
    optionCommonClass m(1, nullptr, 0);
    osListElement_t* list = m.getRawVolumeList();
    std::vector<std::string> names;
    for (osListElement_t* e = list; e; e = e->next) names.push_back(e->text);
    listElementListDelete(list);
    return names;
  }
  std::unique_ptr<testsupport::EngineFixture> fx;
};

TEST_F(RawVolumes, ListedInThePluginsOrder) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  start({10}, true);
  // The order is the plug-in's and not an alphabetical one, which would put /dev/loop7 before
  // /dev/vgA/lv1.
  EXPECT_EQ(volumes("resp /dev/vgA/lv1 1 0 0\nresp /dev/loop7 1 0 0\n"),
            (std::vector<std::string>{"/dev/vgA/lv1", "/dev/loop7"}));
  const std::string dump = testsupport::readFile(fx->dir().file("img.dump"));
  EXPECT_NE(dump.find("query.type=4"), std::string::npos) << dump;
  EXPECT_NE(dump.find("query.end=1"), std::string::npos) << dump;
  // The object is closed: the next request asks again.
  EXPECT_EQ(volumes("resp /dev/loop8 1 0 0\n"), std::vector<std::string>{"/dev/loop8"});
  EXPECT_EQ(volumes(""), std::vector<std::string>{});
}

// A query the plug-in ends with a failure after some volumes is no list of
// the machine's volumes: none is offered, and the failure goes to the log.
// The same query ended by its end mark gives every volume.
TEST_F(RawVolumes, AQueryCutShortGivesNoListAndIsLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  start({10}, true);
  const std::string two = "resp /dev/vgA/lv1 1 0 0\nresp /dev/loop7 1 0 0\n";
  {
    // This capture ends with its block, before the next one starts, so the count of 0 below covers
    // the second query alone. The two scripts differ only in the closing code: 4199 drops both
    // volumes, 4122 keeps them.
    testsupport::TraceCapture capture;
    EXPECT_EQ(volumes(two + "qend 4199\n"), std::vector<std::string>{});
    EXPECT_TRUE(capture.logged("the local volume query failed, rc 4199")) << capture.logCount();
  }
  testsupport::TraceCapture capture;
  EXPECT_EQ(volumes(two + "qend 4122\n"), (std::vector<std::string>{"/dev/vgA/lv1", "/dev/loop7"}));
  EXPECT_EQ(capture.logCount(), 0u);
}

TEST_F(RawVolumes, NoListWhenTheQueryCannotRun) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  // Each script offers /dev/loop7, so an empty list must come from the condition named in the row
  // and not from a plug-in with nothing to report.
  struct Case {
    const char* what;
    std::initializer_list<unsigned> functions;
    bool plugin;
    const char* script;
  } const kCases[] = {
      {"the plug-in refuses the open", {10}, true, "open 12\nresp /dev/loop7 1 0 0\n"},
      {"no image plug-in installed", {10}, false, "resp /dev/loop7 1 0 0\n"},
      {"the server keeps no images", {}, true, "resp /dev/loop7 1 0 0\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start(c.functions, c.plugin);
    EXPECT_EQ(volumes(c.script), std::vector<std::string>{});
    // Each row needs a server and plug-in directory of its own, so the engine is taken down here
    // before start builds the next one.
    TearDown();
  }
}

}  // namespace
