/*
 * Fills an option record with known values, writes it as an XML document, reads that document into
 * another record and compares the two. One table of accessors serves both ends: Record's
 * constructor sets fields through it and the round-trip test reads them back through it. The other
 * tests pin down element order, attributes, password handling, the rebuilt second lists and the
 * reading of odd or absent input. Text comes from document(), and parsed() turns text back into a
 * handle. Lists live on the heap, and Record's destructor frees those the tests put into it.
 */
#include "diagent/agent/doptguidata.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/trseam.h"
#include "diagent/agent/doptpanelbase.h"
#include "diagent/agent/doptstrings.h"

namespace {

// One record value: how a test sets it to the distinct value `n` and how it
// reads it back as text.
struct Field {
  // The field's own spelling, made by #f in the macros, so a failed comparison names the value
  // that differs.
  const char* where;
  // Not every setter uses `n`: the one made by BOOL ignores it and stores 1.
  std::function<void(optCommonGuiData&, int n)> set;
  std::function<std::string(const optCommonGuiData&)> get;
};

// The cast narrows `n` to whatever numeric type the field has. std::to_string then prints even a
// one-byte field as a number rather than as a character.
#define NUM(f) \
  {#f, [](optCommonGuiData& r, int n) { r.f = static_cast<decltype(r.f)>(n); }, \
   [](const optCommonGuiData& r) { return std::to_string(r.f); }}
// sizeof r.f has to be the room of a char array, so a pointer member cannot use this form. With n
// = 2 the field holds "v2".
#define TXT(f) \
  {#f, [](optCommonGuiData& r, int n) { snprintf(r.f, sizeof r.f, "v%d", n); }, \
   [](const optCommonGuiData& r) { return std::string(r.f); }}
// A flag travels as true or false and comes back as 1 or 0, so a distinct number would not survive
// the trip. 1 is also what tells a flag that was read from one still zero in the target record.
#define BOOL(f) \
  {#f, [](optCommonGuiData& r, int) { r.f = 1; }, [](const optCommonGuiData& r) { return std::to_string(r.f); }}

// Every value the document carries back into the record.
const std::vector<Field>& readBackFields() {
  // The position in this table fixes the number a field gets, counting from 2 and counting flags
  // too: nodeName holds "v2", bytesPerTrans holds 8 and errorLog.pathFileName holds "v9". A value
  // without an entry here is not compared by the round-trip test.
  static const std::vector<Field> fields = {
      TXT(general.nodeName), TXT(general.asNodeName), BOOL(general.treeViewAfterBackup),
      BOOL(general.skipNTPermissions), BOOL(general.skipNTSecurityCRC), BOOL(general.promptBefMnt),
      NUM(general.bytesPerTrans), TXT(general.errorLog.pathFileName),
      BOOL(general.errorLog.pruneOldEntries), NUM(general.errorLog.retentionDays),
      BOOL(general.errorLog.savePrunedEntries), BOOL(general.errorLog.enableWrap),
      NUM(general.errorLog.maxLogSize), TXT(general.serverName), TXT(general.defaultServerName),
      TXT(general.migrateServerName), NUM(general.autoFsRename), BOOL(general.enableLANFree),
      NUM(general.resourceUtilization), BOOL(general.clientView),
      BOOL(cmdLine.processInfoDisplay), BOOL(cmdLine.scrollToEnd), NUM(cmdLine.scrollLines),
      NUM(webClient.httpPort), NUM(webClient.httpsPort), NUM(webClient.cadPort),
      NUM(webClient.agentPort), BOOL(webClient.revokeRemoteAccess),
      BOOL(webClient.cadWebClientMode), BOOL(webClient.cadScheduleMode),
      BOOL(backup.compressObjects), BOOL(backup.continueCompression), BOOL(backup.domainAllLocal),
      BOOL(backup.domainLoopback), BOOL(backup.domainAutoLoopback), BOOL(backup.domainAutoNfs),
      BOOL(backup.domainNfs), BOOL(backup.memoryEfficientIncr), BOOL(backup.backupRegistry),
      BOOL(backup.preserveLastAccessDate), BOOL(backup.resetArchiveAttribute),
      BOOL(backup.decryptEfs), NUM(backup.retryFile), BOOL(backup.deltaCompress),
      TXT(backup.cachePath), NUM(backup.cacheSize), BOOL(backup.backupOnlyAFSMountpoint),
      BOOL(backup.backupOnlyDFSMountpoint), BOOL(backup.backupSymlinkedFiles),
      BOOL(backup.archiveSymlinkedFiles), BOOL(backup.snapProviderFs),
      NUM(restore.replaceRadio), BOOL(restore.replaceReadOnlyFiles), BOOL(restore.doSparseFile),
      BOOL(scheduler.schedModeFrame.schedModeRadio), NUM(scheduler.schedModeFrame.queryHours),
      TXT(scheduler.schedModeFrame.tcpClientAddress), NUM(scheduler.schedModeFrame.tcpClientPort),
      BOOL(scheduler.schedModeFrame.sessionInit), NUM(scheduler.retryPeriod),
      NUM(scheduler.maxCmdRetries), TXT(scheduler.postSchedCmd), BOOL(scheduler.postSchedCmdWait),
      TXT(scheduler.preSchedCmd), BOOL(scheduler.preSchedCmdWait), BOOL(scheduler.runAsService),
      BOOL(scheduler.blockCmd), BOOL(scheduler.postBlockCmd), BOOL(scheduler.schedCmdDisabled),
      BOOL(scheduler.schedRestRetrDisabled), BOOL(scheduler.srvPrePostSchedDisabled),
      TXT(scheduler.schedLog.pathFileName), BOOL(scheduler.schedLog.pruneOldEntries),
      NUM(scheduler.schedLog.retentionDays), BOOL(scheduler.schedLog.savePrunedEntries),
      BOOL(scheduler.schedLog.enableWrap), NUM(scheduler.schedLog.maxLogSize),
      NUM(imageSnapshot.imageGapSize), NUM(imageSnapshot.snapshotFsIdleRetries),
      NUM(imageSnapshot.snapshotFsIdleWait), NUM(imageSnapshot.cacheSize),
      TXT(imageSnapshot.cacheLoc), TXT(imageSnapshot.preSnapCmd), TXT(imageSnapshot.postSnapCmd),
      BOOL(imageSnapshot.blockPreSnapCmd), BOOL(imageSnapshot.blockPostSnapCmd),
      BOOL(imageSnapshot.srvPrePostSnapDisabled), NUM(imageSnapshot.snapProviderImage),
      NUM(comm.commMethodListItemSelected), NUM(comm.restartDuration), NUM(comm.restartInterval),
      BOOL(comm.useLargeBuffers), TXT(comm.namedPipe), NUM(comm.shmPort), TXT(comm.shmQueue),
      BOOL(comm.useDirectory), NUM(comm.adminPort), NUM(tcpip.bufferSize), BOOL(tcpip.noDelay),
      BOOL(tcpip.useSSL), NUM(tcpip.port), TXT(tcpip.serverAddress), NUM(tcpip.windowSize),
      TXT(nls.repository), NUM(nls.dateRadio), NUM(nls.timeRadio), NUM(nls.numberRadio),
      TXT(inclExcl.inclExcl), TXT(inclExcl.inclExclDfs), TXT(diagnostic.traceFileName),
      TXT(diagnostic.traceFlags), BOOL(diagnostic.traceEnable), BOOL(diagnostic.wrapEnable),
      BOOL(diagnostic.spanEnable), NUM(diagnostic.traceMaxSize), NUM(diagnostic.traceSegSize),
      NUM(auth.passwordAccess), TXT(auth.passwordDir), TXT(auth.mailprog), NUM(auth.encryptKey),
      BOOL(auth.encryptType), NUM(hsm.checkUsageInterval), NUM(hsm.reconcileInterval),
      NUM(hsm.maxDaemons), NUM(hsm.minDaemons), NUM(hsm.reconcileProcesses),
      NUM(hsm.migrationProcesses), NUM(hsm.keepFileDuration), NUM(hsm.optionFormat),
      BOOL(hsm.displayKernelMessages), BOOL(hsm.restoreToStubfiles),
      BOOL(performanceTuning.memoryEfficientRadio), TXT(performanceTuning.diskCacheLocation),
      BOOL(performanceTuning.fileSpaceSelectionRadio), TXT(performanceTuning.fileSpaceSelected),
  };
  return fields;
}

// The nodes and their texts are heap copies, so whoever holds the list must release it with
// FreeLines. No items gives a null list.
listElement_t* lines(std::initializer_list<const char*> items) {
  listElement_t* head = nullptr;
  // `at` points to the link to fill next, first `head` and then the `next` of the newest node, so
  // the first item needs no special case and the order is kept. The zeroed allocation leaves the
  // last `next` null, which ends the list.
  listElement_t** at = &head;
  for (const char* s : items) {
    *at = static_cast<listElement_t*>(dsCalloc(1, sizeof(listElement_t)));
    (*at)->text = StrDup(s);
    at = &(*at)->next;
  }
  return head;
}

// Copies the texts out so that a whole list can be compared in one step; a null list gives an
// empty vector.
std::vector<std::string> texts(const listElement_t* l) {
  std::vector<std::string> v;
  for (; l; l = l->next) v.push_back(l->text);
  return v;
}

// A record whose every flag and limit byte is 1 (every value available), its
// values distinct, its lists empty.
struct Record {
  optCommonGuiData r;
  Record() {
    // Every byte becomes 1, so a four-byte limit reads 0x01010101, which is 16843009, the number
    // the attribute tests expect. Pointers are filled the same way and must be nulled below before
    // the writer follows them or the destructor frees them.
    memset(&r, 1, sizeof r);
    // After the memset a char array holds no terminator. The table ends the texts it lists, but
    // this one is not in the table and has to be ended here.
    r.currentServer[0] = 0;
    auto& b = r.backup;
    b.localFileSpaceList = b.networkFileSpaceList = b.removableFileSpaceList = b.rawVolumeList =
        b.virtualMountPointList = nullptr;
    b.domainList = b.domainRemoveList = b.domainNotFoundList = b.imgDomainList = nullptr;
    b.dirMC = nullptr;
    b.dirMCList = nullptr;
    auto& ie = r.inclExcl;
    ie.inclExclOptValues = nullptr;
    ie.inclExclInList = ie.inclExclOutList = nullptr;
    ie.mcList = nullptr;
    ie.defaultMC = nullptr;
    r.auth.unixUserListString = r.auth.unixGroupListString = nullptr;
    r.performanceTuning.memEfficientInList = r.performanceTuning.memEfficientOutList = nullptr;
    // The memset sets bytes, so an element wider than one byte would not equal 1 without this
    // loop.
    for (int i = 0; i < OCG_COMM_METHODS; ++i) r.comm.commMethodAvailable[i] = 1;
    // A recognizable word that the password test searches the written document for.
    snprintf(r.auth.password, sizeof r.auth.password, "secret");
    // Starting at 2 keeps the numeric values apart from the 0 and 1 that flags use. This has to
    // come after the memset, which would overwrite the values.
    int n = 2;
    for (const Field& f : readBackFields()) f.set(r, n++);
  }
  // Takes whatever the lists hold at the end, whether the test filled them or a read replaced
  // them. A Record owns these pointers, so it should be passed by reference: a copy would free
  // them a second time.
  ~Record() {
    DOptPanelBase::FreeLines(r.inclExcl.inclExclInList);
    DOptPanelBase::FreeLines(r.inclExcl.inclExclOutList);
    DOptPanelBase::FreeLines(r.inclExcl.mcList);
    DOptPanelBase::FreeLines(r.performanceTuning.memEfficientInList);
    DOptPanelBase::FreeLines(r.performanceTuning.memEfficientOutList);
    DOptPanelBase::FreeLines(r.backup.virtualMountPointList);
    DOptPanelBase::FreeDomainEntries(r.backup.domainList);
    DOptPanelBase::FreeDomainEntries(r.backup.domainRemoveList);
    DOptPanelBase::FreeDomainEntries(r.backup.imgDomainList);
    // Released with dsFree, so a test must put a StrDup copy here and not a string literal.
    if (r.inclExcl.defaultMC) dsFree(r.inclExcl.defaultMC);
    if (r.auth.unixUserListString) dsFree(r.auth.unixUserListString);
    if (r.auth.unixGroupListString) dsFree(r.auth.unixGroupListString);
  }
};

std::string document(optCommonGuiData& r) {
  cXML_Utility xml(kXmlCreateMode);
  DOptCommonGuiData(r).WriteToXML(xml);
  std::ostringstream out;
  xml.SaveToStream(out);
  return out.str();
}

// EXPECT_TRUE reports a text that does not parse but lets the test go on, so later failures in the
// same test may only follow from this one.
cXML_Utility parsed(const std::string& text) {
  cXML_Utility xml(kXmlReadMode);
  EXPECT_TRUE(xml.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  return xml;
}

// The empty name makes the iterator visit children of every name, in document order. Deeper
// elements are left out, which is why a nested frame shows up as a single name.
std::vector<std::string> childNames(const cXML_Utility& xml) {
  std::vector<std::string> v;
  for (cXMLiterator it(xml, ""); !it.end(); ++it) v.push_back((*it).GetNodeName());
  return v;
}

// The attributes of the first element of that name, as "name=value ...".
std::string attributes(const std::string& doc, const std::string& element) {
  // The space after the name stops a longer name with the same start from matching. It also means
  // that an element without attributes is not found.
  size_t at = doc.find("<" + element + " ");
  if (at == std::string::npos) return "";
  // find_first_of stops at either character, so this ends both <X a="b"/> and <X a="b">. An
  // attribute value containing a slash would be cut there.
  size_t end = doc.find_first_of("/>", at);
  // The 2 covers the opening bracket and the space. For DomainList, 10 letters long, the copy
  // starts 12 characters after `at` and gives available="no".
  return doc.substr(at + element.size() + 2, end - at - element.size() - 2);
}

TEST(DOptCommonGuiData, EveryValueComesBackIntoItsField) {
  Record a;
  std::string doc = document(a.r);
  // Starts zeroed, so a value that the read misses shows up: the table puts a nonzero number, a
  // nonempty text or a set flag into each field of `a`.
  optCommonGuiData b{};
  DOptCommonGuiData(b, parsed(doc));
  for (const Field& f : readBackFields()) EXPECT_EQ(f.get(b), f.get(a.r)) << f.where;
  // This field is not in the table because reading sets it by itself; even an empty <Options/>
  // leaves it at 1.
  EXPECT_EQ(b.general.serverNameForceToWrite, 1);
}

TEST(DOptCommonGuiData, PanelsAndFramesStandInTheirPlaces) {
  Record a;
  cXML_Utility xml = parsed(document(a.r));
  EXPECT_EQ(xml.GetNodeName(), "Options");
  EXPECT_EQ(childNames(xml),
            (std::vector<std::string>{"GeneralPanel", "CmdLinePanel", "WebClientPanel",
                                      "BackupPanel", "RestorePanel", "SchedulerPanel",
                                      "ImageSnapshotPanel", "CommPanel", "NlsPanel",
                                      "InclExclPanel", "DiagnosticPanel", "AuthPanel", "HsmPanel",
                                      "PerformanceTuningPanel"}));
  std::vector<std::string> comm = childNames(xml.GetNodeByName("CommPanel"));
  // ASSERT rather than EXPECT: with fewer than two children the unsigned size() - 2 below would
  // wrap round and index far outside the vector.
  ASSERT_GE(comm.size(), 2u);
  EXPECT_EQ(comm[comm.size() - 2], "AdminPort");
  // The TCP/IP panel has to be nested here, since a reader finds its values only inside CommPanel.
  EXPECT_EQ(comm.back(), "TcpipPanel");
  std::vector<std::string> general = childNames(xml.GetNodeByName("GeneralPanel"));
  auto at = std::find(general.begin(), general.end(), "ErrorLog");
  ASSERT_NE(at, general.end());
  // The error log frame stands in the middle of its panel, between two plain values, unlike the
  // scheduler's frames, which open and close theirs.
  EXPECT_EQ(*(at - 1), "BytesPerTrans");
  EXPECT_EQ(*(at + 1), "ServerName");
  std::vector<std::string> sched = childNames(xml.GetNodeByName("SchedulerPanel"));
  EXPECT_EQ(sched.front(), "SchedModeFrame");
  EXPECT_EQ(sched.back(), "SchedLog");
}

// Same construction as lines(), but for the domain node type, whose text is in `name` and which is
// released with FreeDomainEntries.
DomainEntryList* domains(std::initializer_list<const char*> names) {
  DomainEntryList* head = nullptr;
  DomainEntryList** at = &head;
  for (const char* s : names) {
    *at = static_cast<DomainEntryList*>(dsCalloc(1, sizeof(DomainEntryList)));
    (*at)->name = StrDup(s);
    at = &(*at)->next;
  }
  return head;
}

// The agent sends the document written from its own text document: the very
// bytes the library's handle gives for the same record.
TEST(DOptCommonGuiData, TextDocumentGivesTheLibrarysBytes) {
  struct Case {
    const char* what;
    // Changes the record once, before both writers run, so that they see the same input.
    std::function<void(optCommonGuiData&)> fill;
  };
  const std::vector<Case> cases = {
      {"every value available", [](optCommonGuiData&) {}},
      {"lists and markup",
       [](optCommonGuiData& r) {
         // Quotes, an ampersand, angle brackets and spaces at the end of an entry all have to be
         // escaped or kept alike by both writers.
         r.inclExcl.inclExclInList =
             lines({"EXCLUDE \"/a b/*\"", "INCLUDE /x&y/<z>", "EXCLUDE.DIR  /tmp  "});
         // The second entry is a single blank, so a writer that trims or drops blank text would
         // differ here.
         r.performanceTuning.memEfficientInList = lines({"/home", " "});
         r.backup.domainList = domains({"/", "/home dir", "ALL-LOCAL"});
         r.backup.imgDomainList = domains({"/dev/sda1"});
         r.auth.unixUserListString = StrDup(" root  adm ");
         r.inclExcl.defaultMC = StrDup("STANDARD");
         snprintf(r.general.nodeName, sizeof r.general.nodeName, "  node \"1\" & <2>\t");
         snprintf(r.scheduler.preSchedCmd, sizeof r.scheduler.preSchedCmd, "echo a > /dev/null");
       }},
      {"values off",
       [](optCommonGuiData& r) {
         r.general.nodeNameMask = r.backup.domainListMask = r.auth.usersMask = 0;
         r.general.errorLog.retentionMask = 0;
         // Leaves gaps among the methods, so that table index and position among the offered
         // methods are no longer the same number.
         r.comm.commMethodAvailable[1] = r.comm.commMethodAvailable[3] = 0;
       }},
      {"text beyond ASCII",
       [](optCommonGuiData& r) {
         // A lone byte E4 followed by a plain letter is not valid UTF-8, so both writers must
         // treat such a byte the same way. The domain name below holds a valid two-byte sequence
         // instead.
         snprintf(r.general.nodeName, sizeof r.general.nodeName, "kn\xE4ul");
         r.backup.domainList = domains({"/d\xC3\xA4ten"});
       }},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so that lists or cleared masks do not carry over to the next.
    Record a;
    c.fill(a.r);
    DOptDocument mine;
    DOptCommonGuiData(a.r).WriteToXML(mine);
    // Compares the full text, header line and indentation included, not only the values.
    EXPECT_EQ(mine.Text(), document(a.r)) << c.what;
  }
}

TEST(DOptCommonGuiData, FixedAvailabilityAndLimits) {
  Record a;
  // Flags off: the values that are always available stay so.
  a.r.general.serverNameMask = a.r.general.defaultServerNameMask =
      a.r.general.migrateServerNameMask = 0;
  // The limits of this value are also fixed: max 3 and min 0 are expected although the record's
  // limit bytes are all 1.
  a.r.general.autoFsRenameMask = 0;
  // Expected to switch off DomainList and DomainRemoveList together, while DomainNotFoundList
  // stays available.
  a.r.backup.domainListMask = 0;
  // One mask covers both the user list and the group list.
  a.r.auth.usersMask = 0;
  a.r.inclExcl.defaultMC = StrDup("STANDARD");
  std::string doc = document(a.r);
  struct Case {
    const char* element;
    const char* attrs;
  } cases[] = {
      {"ServerName", "available=\"yes\" maxlength=\"65\" type=\"string\""},
      {"DefaultServerName", "available=\"yes\" maxlength=\"65\" type=\"string\""},
      {"MigrateServerName", "available=\"yes\" maxlength=\"65\" type=\"string\""},
      {"AutoFsRename", "available=\"yes\" max=\"3\" min=\"0\" type=\"int\""},
      {"DefaultMC", "available=\"yes\" maxlength=\"256\" type=\"string\""},
      {"DomainList", "available=\"no\""},
      {"DomainRemoveList", "available=\"no\""},
      {"DomainNotFoundList", "available=\"yes\" maxlength=\"30\" type=\"list\""},
      {"UnixUserListString", "available=\"no\""},
      {"UnixGroupList", "available=\"no\""},
      {"traceSegSize", "available=\"yes\" max=\"16843009\" min=\"16843009\" type=\"int\""},
      {"InclExclUpdated", "available=\"yes\" type=\"bool\""},
  };
  for (const Case& c : cases) EXPECT_EQ(attributes(doc, c.element), c.attrs) << c.element;
  // The writer puts false into both switches. On reading, that makes the second list be rebuilt
  // from the first.
  EXPECT_NE(doc.find("<InclExclUpdated available=\"yes\" type=\"bool\">false</InclExclUpdated>"),
            std::string::npos);
  EXPECT_NE(doc.find("<MemEffListUpdated available=\"yes\" type=\"bool\">false</MemEffListUpdated>"),
            std::string::npos);
}

TEST(DOptCommonGuiData, PasswordNeverLeavesAndEmptyKeepsIt) {
  Record a;
  std::string doc = document(a.r);
  // Searches the whole document, so the password may not turn up under another element either.
  EXPECT_EQ(doc.find("secret"), std::string::npos);
  // The element itself is still written with its attributes; only its text is left out.
  EXPECT_EQ(attributes(doc, "Password"), "available=\"yes\" maxlength=\"16843009\" type=\"string\"");
  optCommonGuiData b{};
  snprintf(b.auth.password, sizeof b.auth.password, "kept");
  // An available but empty password leaves the field alone, whereas other texts are cleared by an
  // empty element. Without this exception, a document sent out and returned unchanged would wipe
  // the stored password.
  DOptCommonGuiData(b, parsed(doc));
  EXPECT_STREQ(b.auth.password, "kept");
  DOptCommonGuiData(b, parsed("<Options><AuthPanel><Password available=\"yes\">new</Password>"
                              "</AuthPanel></Options>"));
  EXPECT_STREQ(b.auth.password, "new");
}

// Global because the trace writer is a plain function and has no object to keep the text in.
std::string gTrace;
int captureTrace(const char*, unsigned, const char* fmt, va_list args) {
  // A longer trace line is cut to 4095 characters in gTrace, while the returned count is still the
  // full length.
  char line[4096];
  int n = vsnprintf(line, sizeof line, fmt, args);
  gTrace += line;
  return n;
}

TEST(DOptCommonGuiData, PasswordReadBackIsNotTraced) {
  optCommonGuiData b{};
  // The trace flag and the line writer are shared by the whole process, so both are put back after
  // the read for the sake of later tests.
  unsigned char was = TR_CONFIG;
  TR_CONFIG = 1;
  trSetLineWriter(captureTrace);
  gTrace.clear();
  DOptCommonGuiData(b, parsed("<Options><AuthPanel><Password available=\"yes\">hush</Password>"
                              "<Mailprog available=\"yes\">mailx</Mailprog></AuthPanel></Options>"));
  trSetLineWriter(nullptr);
  TR_CONFIG = was;
  EXPECT_STREQ(b.auth.password, "hush");
  // Finding the mail program shows that values were being traced at all; without this check the
  // missing password would prove nothing.
  EXPECT_NE(gTrace.find("mailx"), std::string::npos) << gTrace;
  EXPECT_EQ(gTrace.find("hush"), std::string::npos) << gTrace;
  // This is a plain record and not a Record, so nothing frees the lists that the read may have
  // made.
  DOptPanelBase::FreeLines(b.inclExcl.inclExclOutList);
  DOptPanelBase::FreeLines(b.performanceTuning.memEfficientOutList);
}

TEST(DOptCommonGuiData, SecondListsFollowTheUpdatedSwitches) {
  Record a;
  a.r.inclExcl.inclExclInList = lines({"EXCLUDE /a", "EXCLUDE /b", "EXCLUDE /c"});
  // Must not come through: with the switch written as false, the reader derives the second list
  // from the first and ignores this one.
  a.r.inclExcl.inclExclOutList = lines({"ignored"});
  a.r.performanceTuning.memEfficientInList = lines({"x", "y"});
  a.r.performanceTuning.memEfficientOutList = lines({"ignored"});
  std::string doc = document(a.r);
  Record b;
  DOptCommonGuiData(b.r, parsed(doc));
  // The first list a, b, c arrives reversed as c, b, a.
  EXPECT_EQ(texts(b.r.inclExcl.inclExclOutList),
            (std::vector<std::string>{"EXCLUDE /c", "EXCLUDE /b", "EXCLUDE /a"}));
  EXPECT_EQ(texts(b.r.performanceTuning.memEfficientOutList), (std::vector<std::string>{"y", "x"}));

  // The editor's own order, when it says so; a missing switch reads "false".
  const char* updated =
      "<Options><InclExclPanel>"
      "<InclExclInList available=\"yes\"><ListEntry>EXCLUDE /a</ListEntry>"
      "<ListEntry>EXCLUDE /b</ListEntry></InclExclInList>"
      "<InclExclOutList available=\"yes\"><ListEntry>EXCLUDE /a</ListEntry>"
      "<ListEntry>EXCLUDE /b</ListEntry></InclExclOutList>"
      "<InclExclUpdated available=\"yes\">true</InclExclUpdated></InclExclPanel>"
      "<PerformanceTuningPanel><MemEfficientInList available=\"yes\"><ListEntry>x</ListEntry>"
      "<ListEntry>y</ListEntry></MemEfficientInList><MemEfficientOutList available=\"yes\">"
      "<ListEntry>x</ListEntry></MemEfficientOutList></PerformanceTuningPanel></Options>";
  // Reads into the same record again, so the lists from the first read must be replaced and not
  // extended.
  DOptCommonGuiData(b.r, parsed(updated));
  // With the switch true the given order a, b stands; a rebuilt list would be b, a.
  EXPECT_EQ(texts(b.r.inclExcl.inclExclOutList),
            (std::vector<std::string>{"EXCLUDE /a", "EXCLUDE /b"}));
  // The document gives only x here, but without its switch the list is rebuilt from x, y as y, x.
  EXPECT_EQ(texts(b.r.performanceTuning.memEfficientOutList), (std::vector<std::string>{"y", "x"}));
}

// Each document sets one thing apart from the normal path. AutoFsRename 260 ends as 260 - 256 = 4,
// what is left in one byte, and traceSegSize 4294967295 ends as -1 in 32 signed bits. An available
// but empty BytesPerTrans takes the record's own minimum, and a selection marked as not available
// is not taken.
TEST(DOptCommonGuiData, ReadsValuesThroughTheirOwnRules) {
  struct Case {
    const char* doc;
    std::function<void(const optCommonGuiData&)> check;
  } cases[] = {
      {"<Options><GeneralPanel><AutoFsRename available=\"yes\">260</AutoFsRename></GeneralPanel></Options>",
       [](const optCommonGuiData& r) { EXPECT_EQ(r.general.autoFsRename, 4); }},
      {"<Options><GeneralPanel><BytesPerTrans available=\"yes\"/></GeneralPanel></Options>",
       [](const optCommonGuiData& r) { EXPECT_EQ(r.general.bytesPerTrans, r.general.bytesPerTransMin); }},
      // A TCP/IP panel outside the communication panel is not read.
      {"<Options><CommPanel/><TcpipPanel><Port available=\"yes\">1</Port></TcpipPanel></Options>",
       [](const optCommonGuiData& r) { EXPECT_EQ(r.tcpip.port, 777); }},
      {"<Options><CommPanel><TcpipPanel><Port available=\"yes\">1</Port></TcpipPanel></CommPanel></Options>",
       [](const optCommonGuiData& r) { EXPECT_EQ(r.tcpip.port, 1); }},
      // Missing selections: the session initiation and the image provider
      // start over, the language choices keep theirs.
      {"<Options/>",
       [](const optCommonGuiData& r) {
         // The loop starts this at 1 and the image provider at 2, so a 0 here can only come from
         // the read.
         EXPECT_EQ(r.scheduler.schedModeFrame.sessionInit, 0);
         EXPECT_EQ(r.imageSnapshot.snapProviderImage, 0);
         EXPECT_EQ(r.nls.dateRadio, 3);
         EXPECT_EQ(r.restore.replaceRadio, 2);
         EXPECT_EQ(r.general.serverNameForceToWrite, 1);
       }},
      {"<Options><RestorePanel><ReplaceRadio available=\"no\">1</ReplaceRadio></RestorePanel></Options>",
       [](const optCommonGuiData& r) { EXPECT_EQ(r.restore.replaceRadio, 2); }},
      {"<Options><DiagnosticPanel><traceSegSize available=\"yes\">4294967295</traceSegSize>"
       "</DiagnosticPanel></Options>",
       [](const optCommonGuiData& r) { EXPECT_EQ(r.diagnostic.traceSegSize, -1); }},
      {"<Options><InclExclPanel><DefaultMC available=\"yes\">A_LONGER_CLASS_NAME</DefaultMC>"
       "</InclExclPanel></Options>",
       [](const optCommonGuiData& r) { EXPECT_STREQ(r.inclExcl.defaultMC, "A_LONGER_CLASS_NAME"); }},
  };
  for (const Case& c : cases) {
    optCommonGuiData r{};
    // Start values differ from what the documents carry, so a kept value can be told from one that
    // was read.
    r.tcpip.port = 777;
    // In a zeroed record the minimum would be 0 as well, and the empty element case could not show
    // where its value came from.
    r.general.bytesPerTransMin = 25;
    r.scheduler.schedModeFrame.sessionInit = 1;
    r.imageSnapshot.snapProviderImage = 2;
    r.nls.dateRadio = 3;
    r.restore.replaceRadio = 2;
    // On the heap because the field is a pointer that the read may replace: the last case stores
    // 19 characters where this copy has room for 3.
    r.inclExcl.defaultMC = StrDup("STD");
    DOptCommonGuiData(r, parsed(c.doc));
    c.check(r);
    // Comes after the check, which still reads the text, and frees whichever string the field
    // points to by then.
    dsFree(r.inclExcl.defaultMC);
    DOptPanelBase::FreeLines(r.inclExcl.inclExclOutList);
    DOptPanelBase::FreeLines(r.performanceTuning.memEfficientOutList);
  }
}

}  // namespace
