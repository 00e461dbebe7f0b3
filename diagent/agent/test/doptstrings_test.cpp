// The vocabulary of the preferences document: every name spelt as the
// browser's editor expects it, and names matched exactly, letter case
// included.
#include "diagent/agent/doptstrings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "diagent/agent/doptguidata.h"
#include "diagent/agent/doptpanelbase.h"

namespace {

// Checks the preferences vocabulary in two ways: the text of the constants against a table, and
// the matching of names in a parsed document. The table ties each listed constant's address to its
// identifier and to the spelling written out by hand; the first test walks it, comparing texts and
// collecting the addresses to catch repeats and a changed total. The second test does not use the
// table. It sends a small document through the XML reader into a preferences record and sees from
// one field whether the element was recognised. The tests share only the constant table, so they
// can run in either order.
struct Tag {
  // The address serves as the constant's identity, so two constants with the same text still count
  // as two. Building the table this way also reads no string, so it does not depend on the
  // constants having been constructed first.
  const std::string* constant;
  // Used only in failure messages. The spelling alone would not lead to the constant, since the
  // two can differ: coStrSnapProviderFs stands for "SnapshotProviderFsRadio".
  const char* name;
  // Written out by hand and not derived from the identifier, so a changed constant fails the test.
  // For example, coStrLogEnableWrap is expected to hold "EnableWrap", without the "Log".
  const char* spelling;
};

// TAG(coStrYes, "yes") becomes {&coStrYes, "coStrYes", "yes"}. The order must follow the members
// of Tag: the last two are both const char*, so swapping them would still compile and would
// compare constants with their own identifiers.
#define TAG(c, s) {&c, #c, s}

// Every constant with the spelling the document holds.
const Tag kTags[] = {
    TAG(coStrOptions, "Options"),
    TAG(coStrGeneralPanel, "GeneralPanel"),
    TAG(coStrCmdLinePanel, "CmdLinePanel"),
    TAG(coStrWebClientPanel, "WebClientPanel"),
    TAG(coStrBackupPanel, "BackupPanel"),
    TAG(coStrRestorePanel, "RestorePanel"),
    TAG(coStrSchedModeFrame, "SchedModeFrame"),
    TAG(coStrSchedulerPanel, "SchedulerPanel"),
    TAG(coStrImageSnapshotPanel, "ImageSnapshotPanel"),
    TAG(coStrCommPanel, "CommPanel"),
    TAG(coStrTcpipPanel, "TcpipPanel"),
    TAG(coStrNlsPanel, "NlsPanel"),
    TAG(coStrInclExclPanel, "InclExclPanel"),
    TAG(coStrDiagnosticPanel, "DiagnosticPanel"),
    TAG(coStrAuthPanel, "AuthPanel"),
    TAG(coStrHsmPanel, "HsmPanel"),
    TAG(coStrPerformanceTuningPanel, "PerformanceTuningPanel"),
    TAG(coStrAvailable, "available"),
    TAG(coStrType, "type"),
    TAG(coStrYes, "yes"),
    TAG(coStrNo, "no"),
    TAG(coStrTypeString, "string"),
    TAG(coStrMaxLength, "maxlength"),
    TAG(coStrEncoding, "encoding"),
    TAG(coStrEncodingBase64, "base64"),
    TAG(coStrTypeBool, "bool"),
    TAG(coStrTRUE, "true"),
    TAG(coStrFALSE, "false"),
    TAG(coStrTypeUInt, "uint"),
    TAG(coStrTypeInt, "int"),
    TAG(coStrMax, "max"),
    TAG(coStrMin, "min"),
    TAG(coStrTypeList, "list"),
    TAG(coStrListEntry, "ListEntry"),
    TAG(coStrPathFileName, "PathFileName"),
    TAG(coStrPruneOldEntries, "PruneOldEntries"),
    TAG(coStrRetentionDays, "RetentionDays"),
    TAG(coStrSavePrunedEntries, "SavePrunedEntries"),
    TAG(coStrLogEnableWrap, "EnableWrap"),
    TAG(coStrMaxLogSize, "MaxLogSize"),
    TAG(coStrNodeName, "NodeName"),
    TAG(coStrAsNodeName, "AsNodeName"),
    TAG(coStrTreeViewAfterBackup, "TreeViewAfterBackup"),
    TAG(coStrSkipNTPermissions, "SkipNTPermissions"),
    TAG(coStrSkipNTSecurityCRC, "SkipNTSecurityCRC"),
    TAG(coStrPromptBefMnt, "PromptBefMnt"),
    TAG(coStrBytesPerTrans, "BytesPerTrans"),
    TAG(coStrErrorLog, "ErrorLog"),
    TAG(coStrServerName, "ServerName"),
    TAG(coStrDefaultServerName, "DefaultServerName"),
    TAG(coStrMigrateServerName, "MigrateServerName"),
    TAG(coStrAutoFsRename, "AutoFsRename"),
    TAG(coStrEnableLANFree, "EnableLANFree"),
    TAG(coStrEnableServerFree, "EnableServerFree"),
    TAG(coStrResourceUtilization, "ResourceUtilization"),
    TAG(coStrClientView, "ClientView"),
    TAG(coStrProcessInfoDisplay, "ProcessInfoDisplay"),
    TAG(coStrScrollToEnd, "ScrollToEnd"),
    TAG(coStrScrollLines, "ScrollLines"),
    TAG(coStrHttpPort, "HttpPort"),
    TAG(coStrHttpsPort, "HttpsPort"),
    TAG(coStrCadPort, "CadPort"),
    TAG(coStrAgentPort, "AgentPort"),
    TAG(coStrRevokeRemoteAccess, "RevokeRemoteAccess"),
    TAG(coStrCadWebClientMode, "CadWebClientMode"),
    TAG(coStrCadScheduleMode, "CadScheduleMode"),
    TAG(coStrLocalFileSpaceList, "LocalFileSpaceList"),
    TAG(coStrNetworkFileSpaceList, "NetworkFileSpaceList"),
    TAG(coStrRemovableFileSpaceList, "RemovableFileSpaceList"),
    TAG(coStrRawVolumeList, "RawVolumeList"),
    TAG(coStrDomainList, "DomainList"),
    TAG(coStrDomainRemoveList, "DomainRemoveList"),
    TAG(coStrDomainNotFoundList, "DomainNotFoundList"),
    TAG(coStrImgDomainList, "ImgDomainList"),
    TAG(coStrVirtualMountPointList, "VirtualMountPointList"),
    TAG(coStrCompressObjects, "CompressObjects"),
    TAG(coStrContinueCompression, "ContinueCompression"),
    TAG(coStrDomainAllLocal, "DomainAllLocal"),
    TAG(coStrDomainLoopback, "DomainLoopback"),
    TAG(coStrDomainAutoLoopback, "DomainAutoLoopback"),
    TAG(coStrDomainAutoNfs, "DomainAutoNfs"),
    TAG(coStrDomainNfs, "DomainNfs"),
    TAG(coStrMemoryEfficientIncr, "MemoryEfficientIncr"),
    TAG(coStrBackupRegistry, "BackupRegistry"),
    TAG(coStrPreserveLastAccessDate, "PreserveLastAccessDate"),
    TAG(coStrRetryFile, "RetryFile"),
    TAG(coStrSnapProviderFs, "SnapshotProviderFsRadio"),
    TAG(coStrDeltaCompress, "DeltaCompress"),
    TAG(coStrCachePath, "CachePath"),
    TAG(coStrCacheSize, "CacheSize"),
    TAG(coStrBackupOnlyAFSMountpoint, "BackupOnlyAFSMountpoint"),
    TAG(coStrBackupOnlyDFSMountpoint, "BackupOnlyDFSMountpoint"),
    TAG(coStrBackupSymlinkedFiles, "BackupSymlinkedFiles"),
    TAG(coStrArchiveSymlinkedFiles, "ArchiveSymlinkedFiles"),
    TAG(coStrResetArchiveAttribute, "ResetArchiveAttribute"),
    TAG(coStrDecryptEfs, "DecryptEfs"),
    TAG(coStrReplaceRadio, "ReplaceRadio"),
    TAG(coStrReplaceReadOnlyFiles, "ReplaceReadOnlyFiles"),
    TAG(coStrDoSparseFile, "doSparseFile"),
    TAG(coStrSchedModeRadio, "SchedModeRadio"),
    TAG(coStrQueryHours, "QueryHours"),
    TAG(coStrTcpClientAddress, "TcpClientAddress"),
    TAG(coStrTcpClientPort, "TcpClientPort"),
    TAG(coStrSessionInit, "SessionInit"),
    TAG(coStrSessionInitItemSelected, "SessionInitItemSelected"),
    TAG(coStrSchedLog, "SchedLog"),
    TAG(coStrRetryPeriod, "RetryPeriod"),
    TAG(coStrMaxCmdRetries, "MaxCmdRetries"),
    TAG(coStrPostSchedCmd, "PostSchedCmd"),
    TAG(coStrPostSchedCmdWait, "PostSchedCmdWait"),
    TAG(coStrPreSchedCmd, "PreSchedCmd"),
    TAG(coStrPreSchedCmdWait, "PreSchedCmdWait"),
    TAG(coStrRunAsService, "RunAsService"),
    TAG(coStrBlockCmd, "BlockCmd"),
    TAG(coStrPostBlockCmd, "PostBlockCmd"),
    TAG(coStrSchedCmdDisabled, "SchedCmdDisabled"),
    TAG(coStrSchedRestRetrDisabled, "SchedRestRetrDisabled"),
    TAG(coStrSrvPrePostSchedDisabled, "SrvPrePostSchedDisabled"),
    TAG(coStrImageGapSize, "ImageGapSize"),
    TAG(coStrSnapshotFsIdleRetries, "SnapshotFsIdleRetries"),
    TAG(coStrSnapshotFsIdleWait, "SnapshotFsIdleWait"),
    TAG(coStrCacheLoc, "CacheLoc"),
    TAG(coStrPreSnapCmd, "PreSnapCmd"),
    TAG(coStrPostSnapCmd, "PostSnapCmd"),
    TAG(coStrBlockPreSnapCmd, "BlockPreSnapCmd"),
    TAG(coStrBlockPostSnapCmd, "BlockPostSnapCmd"),
    TAG(coStrSrvPrePostSnapDisabled, "SrvPrePostSnapDisabled"),
    TAG(coStrSnapProviderImage, "SnapshotProviderImageRadio"),
    TAG(coStrCommMethodList, "CommMethodList"),
    TAG(coStrCommMethodListItemSelected, "CommMethodListItemSelected"),
    TAG(coStrRestartDuration, "RestartDuration"),
    TAG(coStrRestartInterval, "RestartInterval"),
    TAG(coStrUseLargeBuffers, "UseLargeBuffers"),
    TAG(coStrNamedPipe, "NamedPipe"),
    TAG(coStrShmPort, "ShmPort"),
    TAG(coStrShmQueue, "ShmQueue"),
    TAG(coStrUseDirectory, "UseDirectory"),
    TAG(coStrAdminPort, "AdminPort"),
    TAG(coStrBufferSize, "BufferSize"),
    TAG(coStrNoDelay, "NoDelay"),
    TAG(coStrUseSSL, "UseSSL"),
    TAG(coStrPort, "Port"),
    TAG(coStrServerAddress, "ServerAddress"),
    TAG(coStrWindowSize, "WindowSize"),
    TAG(coStrLanguageRadio, "LanguageRadio"),
    TAG(coStrRepository, "Repository"),
    TAG(coStrDateList, "DateList"),
    TAG(coStrDateItemSelected, "DateListItemSelected"),
    TAG(coStrTimeList, "TimeList"),
    TAG(coStrTimeItemSelected, "TimeListItemSelected"),
    TAG(coStrNumberList, "NumberList"),
    TAG(coStrNumberItemSelected, "NumberListItemSelected"),
    TAG(coStrInclExclInList, "InclExclInList"),
    TAG(coStrInclExclOutList, "InclExclOutList"),
    TAG(coStrInclExclUpdated, "InclExclUpdated"),
    TAG(coStrMcList, "McList"),
    TAG(coStrDefaultMC, "DefaultMC"),
    TAG(coStrInclExcl, "InclExcl"),
    TAG(coStrInclExclDfs, "InclExclDfs"),
    TAG(coStrTraceFileName, "traceFileName"),
    TAG(coStrTraceFlags, "traceFlags"),
    TAG(coStrTraceEnable, "traceEnable"),
    TAG(coStrWrapEnable, "wrapEnable"),
    TAG(coStrTraceMaxSize, "traceMaxSize"),
    TAG(coStrSpanEnable, "spanEnable"),
    TAG(coStrTraceSegSize, "traceSegSize"),
    TAG(coStrUnixUserList, "UnixUserList"),
    TAG(coStrUnixGroupList, "UnixGroupList"),
    TAG(coStrUnixUserListString, "UnixUserListString"),
    TAG(coStrUnixGroupListString, "UnixGroupListString"),
    TAG(coStrPasswordAccess, "PasswordAccess"),
    TAG(coStrPassword, "Password"),
    TAG(coStrPasswordDir, "PasswordDir"),
    TAG(coStrMailprog, "Mailprog"),
    TAG(coStrEncryptKey, "EncryptKey"),
    TAG(coStrEncryptType, "EncryptType"),
    TAG(coStrCheckUsageInterval, "CheckUsageInterval"),
    TAG(coStrReconcileInterval, "ReconcileInterval"),
    TAG(coStrMaxDaemons, "MaxDaemons"),
    TAG(coStrMinDaemons, "MinDaemons"),
    TAG(coStrReconcileProcesses, "ReconcileProcesses"),
    TAG(coStrMigrationProcesses, "MigrationProcesses"),
    TAG(coStrKeepFileDuration, "KeepFileDuration"),
    TAG(coStrOptionFormat, "OptionFormat"),
    TAG(coStrDisplayKernelMessages, "DisplayKernelMessages"),
    TAG(coStrRestoreToStubfiles, "RestoreToStubfiles"),
    TAG(coStrMemoryEfficientRadio, "MemoryEfficientRadio"),
    TAG(coStrDiskCacheLocation, "DiskCacheLocation"),
    TAG(coStrFileSpaceSelectionRadio, "FileSpaceSelectionRadio"),
    TAG(coStrFileSpaceSelected, "FileSpaceSelected"),
    TAG(coStrMemEfficientInList, "MemEfficientInList"),
    TAG(coStrMemEfficientOutList, "MemEfficientOutList"),
    TAG(coStrMemEffLIstUpdated, "MemEffListUpdated"),
    TAG(coStr, ""),
};

#undef TAG

// Uses EXPECT throughout, so one run reports every wrong spelling and every repeated row instead
// of stopping at the first.
TEST(DOptStrings, EveryNameIsSpeltAsTheEditorExpects) {
  // Ordered and compared by pointer, not by text: it answers whether this very constant was seen
  // before.
  std::set<const std::string*> seen;
  for (const Tag& t : kTags) {
    // Compares the whole text, letter case included; "Yes" would not pass for "yes".
    EXPECT_EQ(*t.constant, t.spelling) << t.name;
    // Does two jobs: insert adds the address, and the second member of its result is false when
    // the address was already there. The size check after the loop relies on this insertion, so
    // the line cannot be dropped as a mere check.
    EXPECT_TRUE(seen.insert(t.constant).second) << t.name << " listed twice";
  }
  // Counts distinct constants, not rows: overwriting one row with a copy of another lowers the
  // size by one. Adding or removing a constant means changing its row in kTags and this number
  // together.
  EXPECT_EQ(seen.size(), 194u);
}

// Each spelling gets its own parser and a record already holding an old path. A recognised element
// replaces that path and an unrecognised one leaves it, so both outcomes are visible in the same
// field.
TEST(DOptStrings, ElementNamesMatchOnlyInTheirOwnCase) {
  struct Case {
    const char* element;  // the trace file name's element as a document spells it
    const char* expect;   // the record's trace file name afterwards
  };
  // The exact spelling is the control: without it, the other two cases would pass even if the
  // document were never applied. They differ from it in the first letter only, and in all the
  // lower-case letters.
  const Case cases[] = {
      {"traceFileName", "/new/trace"},
      {"TraceFileName", "/old/trace"},
      {"TRACEFILENAME", "/old/trace"},
  };
  for (const Case& c : cases) {
    // Adds the spelling to any failure reported in this pass, since the checks below do not print
    // it.
    SCOPED_TRACE(c.element);
    // Opening and closing tags take the same spelling, so the document is well formed in every
    // case and only the name lookup can change the result. The enclosing elements keep their
    // proper case for the same reason. The first piece is made a std::string because two character
    // pointers cannot be added.
    const std::string doc = std::string("<Options><DiagnosticPanel><") + c.element +
                            " available=\"yes\" type=\"string\">/new/trace</" + c.element +
                            "></DiagnosticPanel></Options>";
    cXML_Utility xml(kXmlReadMode);
    // Must stop the test on failure: an unread document would leave the old path in place, which
    // is just what two of the cases expect. The length goes along explicitly and does not count a
    // terminating null.
    ASSERT_TRUE(xml.Parse(doc.data(), static_cast<unsigned>(doc.size()), false));
    // The empty braces give the members a defined starting value, which matters for the lists
    // released at the end of the pass even though this document names neither of them.
    optCommonGuiData r{};
    // Has to come before the document is applied, and has to differ from "/new/trace", or a
    // skipped element could not be told from an applied one.
    snprintf(r.diagnostic.traceFileName, sizeof r.diagnostic.traceFileName, "/old/trace");
    // The outcome is read from r alone. An element whose name does not match is not reported here;
    // it simply leaves the field as it was.
    DOptCommonGuiData(r, xml);
    // Compares characters, not pointers. As an EXPECT it lets a failing case go on to release the
    // lists and to try the next spelling.
    EXPECT_STREQ(r.diagnostic.traceFileName, c.expect);
    // The record is local to the pass, so its lists are released here, after the last look at r
    // and before it goes out of scope.
    DOptPanelBase::FreeLines(r.inclExcl.inclExclOutList);
    DOptPanelBase::FreeLines(r.performanceTuning.memEfficientOutList);
  }
}

}  // namespace
