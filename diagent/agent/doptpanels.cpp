/*
 * Carries the preferences records to and from the panel elements of the preferences document.
 * Constructing a panel on a record and a document handle reads the edited values straight into
 * that record; WriteToXML goes the other way and appends the panel's element with its values. Both
 * WriteToXML overloads forward to one Write template, so the library document and the agent's text
 * document get the same elements in the same order. A panel works on the caller's record through
 * rec_, so the record must outlive it. The records also supply the limits and the mask flags that
 * say which values the editor may see. The name lists for the authorization panel come from the
 * system's user and group databases, walked under one lock.
 */
#include "diagent/agent/doptpanels.h"

#include <grp.h>
#include <pwd.h>

#include <cstring>
#include <mutex>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/ut/linklist.h"
#include "diagent/agent/doptstrings.h"

namespace {

// Values the panels read through a temporary reach the record only when the
// element was there and available: the temporary starts as the record value.
template <class F, class T>
void viaTemp(F read, T& field) {
  // Lets a field that is not an int32_t use the int32_t readers, which take their destination by
  // reference and would not bind to another type.
  int32_t temp = static_cast<int32_t>(field);
  read(temp);
  // The store is unconditional. When the reader left the temporary alone, this puts back the value
  // that was already there, so no separate "was it read" flag is needed.
  field = static_cast<T>(temp);
}

// 16-bit record values carried as signed numbers.
int32_t s16(uint16_t v) { return static_cast<int16_t>(v); }

// The reading side of s16: a record value of 65535 is written as -1, and -1 read back is stored as
// 65535 again. An element with no text stores 0; a missing or unavailable one keeps the field.
void readS16(DOptPanelBase& p, const cXML_Utility& xml, const std::string& name, uint16_t& field) {
  int16_t temp = static_cast<int16_t>(field);
  p.ReadInt(xml, name, temp, 0);
  field = static_cast<uint16_t>(temp);
}

// The system's name lists: the databases' enumeration is process-wide state.
std::mutex gNameListMutex;

// Walks one name database from its start to the first null and returns the names in database
// order. The caller owns the list and releases it with delete_LinkedList, which hands the items to
// StandardFreeDestructor. The result is null only when the list itself could not be made; a
// database without entries gives an empty list.
LinkedList_t* nameList(void (*rewind)(), const char* (*next)(), void (*close)()) {
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  if (!list) return nullptr;
  // Held from the rewind to the close: a second walk starting in between would move the shared
  // cursor, and both lists would lose or repeat names. Users and groups share this one mutex.
  std::lock_guard<std::mutex> lock(gNameListMutex);
  rewind();
  while (const char* name = next()) {
    // The name points into storage that the next getpwent or getgrent call may overwrite, so it
    // has to be copied before the loop asks for another one.
    char* copy = StrDup(name);
    // The list takes over the copy only when the insert succeeds; after a failed insert it still
    // belongs to this function and is freed here. A name that cannot be copied or inserted is left
    // out and the walk goes on.
    if (copy && !list->llInsertAtBottom(list, copy)) dsFree(copy);
  }
  close();
  return list;
}

}  // namespace

// The user names for the authorization panel. The lambda captures nothing, which is what allows it
// to be passed as the plain function pointer nameList expects.
LinkedList_t* psGetUserList() {
  return nameList(setpwent, [] {
    passwd* pw = getpwent();
    // The cast fixes the lambda's return type as const char*. Without it the type would be char*,
    // and the lambda would no longer convert to nameList's pointer type.
    return pw ? static_cast<const char*>(pw->pw_name) : nullptr;
  }, endpwent);
}

// Same walk as psGetUserList over the group database, with the same ownership: the caller deletes
// the list.
LinkedList_t* psGetGroupList() {
  return nameList(setgrent, [] {
    group* gr = getgrent();
    return gr ? static_cast<const char*>(gr->gr_name) : nullptr;
  }, endgrent);
}

// ---------------------------------------------------------------------------

DOptLogFrame::DOptLogFrame(optLogFrame& rec, const cXML_Utility& xml) : rec_(rec) {
  // The handle must already stand on the frame's own element, because the frame is used under more
  // than one name and does not look for it. The path is written in Base64, but nothing here says
  // so: the reader learns the encoding from the element.
  ReadString(xml, coStrPathFileName, rec_.pathFileName);
  ReadBool(xml, coStrPruneOldEntries, rec_.pruneOldEntries);
  // The last argument is stored only when the element is available but has no text. For example
  // "30" stores 30, "30d" also stores 30, "abc" keeps the old value and an empty element stores 0.
  ReadUInt(xml, coStrRetentionDays, rec_.retentionDays, 0);
  ReadBool(xml, coStrSavePrunedEntries, rec_.savePrunedEntries);
  ReadBool(xml, coStrLogEnableWrap, rec_.enableWrap);
  ReadUInt(xml, coStrMaxLogSize, rec_.maxLogSize, 0);
}

void DOptLogFrame::WriteToXML(cXML_Utility& xml, const std::string& name) { Write(xml, name); }
void DOptLogFrame::WriteToXML(DOptDocument& xml, const std::string& name) { Write(xml, name); }

// The element name is a parameter since the general panel writes this frame as its error log and
// the scheduler panel as its schedule log. Keep the elements in step with the reading constructor:
// a value written under a name that is not read there would lose the editor's change.
template <class Doc>
void DOptLogFrame::Write(Doc& xml, const std::string& name) {
  xml.CreateAndActivateNewElement(name);
  // The arguments after the text are the longest length the editor may enter, the availability
  // flag, the item form (0 for a named value) and the Base64 switch.
  SaveString(xml, coStrPathFileName, rec_.pathFileName, rec_.pathFileNameSize,
             rec_.pathFileNameMask, 0, 1);
  // The literal 1 in the flag position marks the value as available in every document; the values
  // that can be withheld pass a mask from the record instead.
  SaveBool(xml, coStrPruneOldEntries, rec_.pruneOldEntries, 1, 0);
  SaveUInt(xml, coStrRetentionDays, rec_.retentionDays, rec_.retentionDaysMin,
           rec_.retentionDaysMax, rec_.retentionMask);
  SaveBool(xml, coStrSavePrunedEntries, rec_.savePrunedEntries, 1, 0);
  SaveBool(xml, coStrLogEnableWrap, rec_.enableWrap, 1, 0);
  SaveUInt(xml, coStrMaxLogSize, rec_.maxLogSize, rec_.maxLogSizeMin, rec_.maxLogSizeMax,
           rec_.maxLogSizeMask);
  // Balances the activation at the top. A return added between the two would leave this element
  // active, and whatever is written next would end up inside it.
  xml.DeactivateNode();
}

// Reads with the handle on the general panel's element. Values that are missing or marked
// unavailable stay as they are in the record, so the record should be filled with the current
// settings before the panel is constructed on it.
DOptGeneralPanel::DOptGeneralPanel(optGeneralPanel& rec, const cXML_Utility& xml) : rec_(rec) {
  ReadString(xml, coStrNodeName, rec_.nodeName);
  ReadString(xml, coStrAsNodeName, rec_.asNodeName);
  ReadBool(xml, coStrTreeViewAfterBackup, rec_.treeViewAfterBackup);
  ReadBool(xml, coStrSkipNTPermissions, rec_.skipNTPermissions);
  ReadBool(xml, coStrSkipNTSecurityCRC, rec_.skipNTSecurityCRC);
  ReadBool(xml, coStrPromptBefMnt, rec_.promptBefMnt);
  // An element without text falls back to the lower limit here, not to 0 as most other numbers do,
  // which keeps the stored value inside the range that Write announces.
  ReadUInt(xml, coStrBytesPerTrans, rec_.bytesPerTrans, rec_.bytesPerTransMin);
  // The temporary frame does all its work in its constructor and is gone at the end of the
  // statement; the values stay because it wrote through to rec_.errorLog.
  DOptLogFrame(rec_.errorLog, xml.GetNodeByName(coStrErrorLog));
  // A local array gives the ReadString template a size to cut to, OCG_NAME_LEN bytes with the
  // terminating zero. It is loaded with the record's name first, so a missing element copies the
  // same name back.
  char server[OCG_NAME_LEN];
  memcpy(server, rec_.serverName, sizeof server);
  ReadString(xml, coStrServerName, server);
  memcpy(rec_.serverName, server, sizeof server);
  ReadString(xml, coStrDefaultServerName, rec_.defaultServerName);
  ReadString(xml, coStrMigrateServerName, rec_.migrateServerName);
  viaTemp([&](int32_t& t) { ReadInt(xml, coStrAutoFsRename, t, 0); }, rec_.autoFsRename);
  ReadBool(xml, coStrEnableLANFree, rec_.enableLANFree);
  // The default of 1 matches the lower limit that Write gives for this value; 0 would lie outside
  // the range from 1 to 100.
  ReadInt(xml, coStrResourceUtilization, rec_.resourceUtilization, 1);
  viaTemp([&](int32_t& t) { ReadInt(xml, coStrClientView, t, 0); }, rec_.clientView);
  // Storing the preferences writes the server selection again.
  rec_.serverNameForceToWrite = 1;
}

void DOptGeneralPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptGeneralPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptGeneralPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrGeneralPanel);
  SaveString(xml, coStrNodeName, rec_.nodeName, rec_.nodeNameSize, rec_.nodeNameMask, 0, 0);
  SaveString(xml, coStrAsNodeName, rec_.asNodeName, rec_.asNodeNameSize, rec_.asNodeNameMask, 0,
             0);
  SaveBool(xml, coStrTreeViewAfterBackup, rec_.treeViewAfterBackup, rec_.treeViewAfterBackupMask,
           0);
  SaveBool(xml, coStrSkipNTPermissions, rec_.skipNTPermissions, rec_.skipNTPermissionsMask, 0);
  SaveBool(xml, coStrSkipNTSecurityCRC, rec_.skipNTSecurityCRC, rec_.skipNTSecurityCRCMask, 0);
  SaveBool(xml, coStrPromptBefMnt, rec_.promptBefMnt, rec_.promptBefMntMask, 0);
  SaveUInt(xml, coStrBytesPerTrans, rec_.bytesPerTrans, rec_.bytesPerTransMin,
           rec_.bytesPerTransMax, rec_.bytesPerTransMask);
  // Written while the general panel's element is active, so the frame becomes its child, where the
  // constructor looks for it. The frame closes its own element, and the following values go to the
  // panel again.
  DOptLogFrame(rec_.errorLog).WriteToXML(xml, coStrErrorLog);
  // The three server names have a fixed length limit and are marked available without asking the
  // record for a mask.
  SaveString(xml, coStrServerName, rec_.serverName, 65, 1, 0, 0);
  SaveString(xml, coStrDefaultServerName, rec_.defaultServerName, 65, 1, 0, 0);
  SaveString(xml, coStrMigrateServerName, rec_.migrateServerName, 65, 1, 0, 0);
  // The limits are the first and last choice, written out here because the record supplies none
  // for this value. A further choice has to raise the upper limit too, or the editor is told a
  // range that excludes it.
  SaveInt(xml, coStrAutoFsRename, rec_.autoFsRename, 0, 3, 1);
  SaveBool(xml, coStrEnableLANFree, rec_.enableLANFree, rec_.enableLANFreeMask, 0);
  SaveInt(xml, coStrResourceUtilization, rec_.resourceUtilization, 1, 100,
          rec_.resourceUtilizationMask);
  SaveInt(xml, coStrClientView, rec_.clientView, 0, 1, rec_.clientViewMask);
  xml.DeactivateNode();
}

// Reads the command line display settings; an element with no text turns either switch off and
// sets the scroll lines to 0, while a missing element changes nothing.
DOptCmdLinePanel::DOptCmdLinePanel(optCmdLinePanel& rec, const cXML_Utility& xml) : rec_(rec) {
  ReadBool(xml, coStrProcessInfoDisplay, rec_.processInfoDisplay);
  ReadBool(xml, coStrScrollToEnd, rec_.scrollToEnd);
  ReadInt(xml, coStrScrollLines, rec_.scrollLines, 0);
}

void DOptCmdLinePanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptCmdLinePanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptCmdLinePanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrCmdLinePanel);
  SaveBool(xml, coStrProcessInfoDisplay, rec_.processInfoDisplay, rec_.processInfoDisplayMask, 0);
  SaveBool(xml, coStrScrollToEnd, rec_.scrollToEnd, rec_.scrollToEndMask, 0);
  // Unlike the two switches, the line count carries limits, and they come from the record, so a
  // change of range is made where the record is filled and not here.
  SaveInt(xml, coStrScrollLines, rec_.scrollLines, rec_.scrollLinesMin, rec_.scrollLinesMax,
          rec_.scrollLinesMask);
  xml.DeactivateNode();
}

DOptWebClientPanel::DOptWebClientPanel(optWebClientPanel& rec, const cXML_Utility& xml)
    : rec_(rec) {
  // The four ports are read independently of one another: an editor that sends back only one of
  // them leaves the other three as they were in the record.
  ReadInt(xml, coStrHttpPort, rec_.httpPort, 0);
  ReadInt(xml, coStrHttpsPort, rec_.httpsPort, 0);
  ReadInt(xml, coStrCadPort, rec_.cadPort, 0);
  ReadInt(xml, coStrAgentPort, rec_.agentPort, 0);
  ReadBool(xml, coStrRevokeRemoteAccess, rec_.revokeRemoteAccess);
  ReadBool(xml, coStrCadWebClientMode, rec_.cadWebClientMode);
  ReadBool(xml, coStrCadScheduleMode, rec_.cadScheduleMode);
}

void DOptWebClientPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptWebClientPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptWebClientPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrWebClientPanel);
  SaveInt(xml, coStrHttpPort, rec_.httpPort, rec_.httpPortMin, rec_.httpPortMax,
          rec_.httpPortMask);
  SaveInt(xml, coStrHttpsPort, rec_.httpsPort, rec_.httpsPortMin, rec_.httpsPortMax,
          rec_.httpsPortMask);
  // One mask covers this port and the agent port below, so the editor gets both or neither; the
  // HTTP and HTTPS ports each have a mask of their own.
  SaveInt(xml, coStrCadPort, rec_.cadPort, rec_.cadPortMin, rec_.cadPortMax, rec_.webPortsMask);
  SaveInt(xml, coStrAgentPort, rec_.agentPort, rec_.agentPortMin, rec_.agentPortMax,
          rec_.webPortsMask);
  SaveBool(xml, coStrRevokeRemoteAccess, rec_.revokeRemoteAccess, rec_.revokeRemoteAccessMask, 0);
  // Both daemon modes hang on the one managed services mask and therefore become available
  // together.
  SaveBool(xml, coStrCadWebClientMode, rec_.cadWebClientMode, rec_.managedServicesMask, 0);
  SaveBool(xml, coStrCadScheduleMode, rec_.cadScheduleMode, rec_.managedServicesMask, 0);
  xml.DeactivateNode();
}

DOptBackupPanel::DOptBackupPanel(optBackupPanel& rec, const cXML_Utility& xml) : rec_(rec) {
  // Lists do not follow the rule for single values: the old entries are freed before reading, so a
  // list that is missing or marked unavailable ends up empty in the record instead of keeping its
  // entries.
  ReadDomainEntry(xml, coStrDomainList, coStrListEntry, rec_.domainList);
  ReadDomainEntry(xml, coStrDomainRemoveList, coStrListEntry, rec_.domainRemoveList);
  ReadDomainEntry(xml, coStrImgDomainList, coStrListEntry, rec_.imgDomainList);
  ReadOsListElement(xml, coStrVirtualMountPointList, coStrListEntry, rec_.virtualMountPointList);
  ReadBool(xml, coStrCompressObjects, rec_.compressObjects);
  ReadBool(xml, coStrContinueCompression, rec_.continueCompression);
  ReadBool(xml, coStrDomainAllLocal, rec_.domainAllLocal);
  ReadBool(xml, coStrDomainLoopback, rec_.domainLoopback);
  ReadBool(xml, coStrDomainAutoLoopback, rec_.domainAutoLoopback);
  ReadBool(xml, coStrDomainAutoNfs, rec_.domainAutoNfs);
  ReadBool(xml, coStrDomainNfs, rec_.domainNfs);
  ReadBool(xml, coStrMemoryEfficientIncr, rec_.memoryEfficientIncr);
  ReadBool(xml, coStrBackupRegistry, rec_.backupRegistry);
  ReadBool(xml, coStrPreserveLastAccessDate, rec_.preserveLastAccessDate);
  ReadBool(xml, coStrResetArchiveAttribute, rec_.resetArchiveAttribute);
  ReadBool(xml, coStrDecryptEfs, rec_.decryptEfs);
  ReadInt(xml, coStrRetryFile, rec_.retryFile, 0);
  ReadBool(xml, coStrDeltaCompress, rec_.deltaCompress);
  // Same pattern as the server name in the general panel: the copy has array type, which sets the
  // cut at OCG_DIR_LEN, and it starts as the record's path so that an absent element changes
  // nothing. Both memcpy calls move the full array size, so the record field must be at least that
  // long.
  char path[OCG_DIR_LEN];
  memcpy(path, rec_.cachePath, sizeof path);
  ReadString(xml, coStrCachePath, path);
  memcpy(rec_.cachePath, path, sizeof path);
  ReadInt(xml, coStrCacheSize, rec_.cacheSize, 0);
  ReadBool(xml, coStrBackupOnlyAFSMountpoint, rec_.backupOnlyAFSMountpoint);
  ReadBool(xml, coStrBackupOnlyDFSMountpoint, rec_.backupOnlyDFSMountpoint);
  ReadBool(xml, coStrBackupSymlinkedFiles, rec_.backupSymlinkedFiles);
  ReadBool(xml, coStrArchiveSymlinkedFiles, rec_.archiveSymlinkedFiles);
  // The provider keeps the record's value when its element is absent, in contrast to the image
  // provider in DOptImageSnapshotPanel, which goes back to 0.
  viaTemp([&](int32_t& t) { ReadInt(xml, coStrSnapProviderFs, t, 0); }, rec_.snapProviderFs);
}

void DOptBackupPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptBackupPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptBackupPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrBackupPanel);
  // The four lists from here to the raw volumes tell the editor what exists on this machine. The
  // constructor does not read them, so changes to them in a returned document have no effect on
  // the record.
  SaveOsListElement(xml, coStrLocalFileSpaceList, coStrListEntry, rec_.localFileSpaceList, 1,
                    1023, 1);
  SaveOsListElement(xml, coStrNetworkFileSpaceList, coStrListEntry, rec_.networkFileSpaceList, 1,
                    1023, 1);
  SaveOsListElement(xml, coStrRemovableFileSpaceList, coStrListEntry,
                    rec_.removableFileSpaceList, 1, 1023, 1);
  SaveOsListElement(xml, coStrRawVolumeList, coStrListEntry, rec_.rawVolumeList, 1, 1023, 1);
  SaveDomainEntry(xml, coStrDomainList, coStrListEntry, rec_.domainList, rec_.domainListMask, 1);
  // The remove list shares the mask of the domain list: the two describe one domain statement
  // between them and are offered or withheld as a pair.
  SaveDomainEntry(xml, coStrDomainRemoveList, coStrListEntry, rec_.domainRemoveList,
                  rec_.domainListMask, 1);
  // Sent for display only, like the file space lists above: it is marked available without a mask
  // and has no reader in the constructor.
  SaveDomainEntry(xml, coStrDomainNotFoundList, coStrListEntry, rec_.domainNotFoundList, 1, 1);
  SaveDomainEntry(xml, coStrImgDomainList, coStrListEntry, rec_.imgDomainList,
                  rec_.imgDomainListMask, 1);
  SaveOsListElement(xml, coStrVirtualMountPointList, coStrListEntry, rec_.virtualMountPointList,
                    rec_.virtualMountPointListMask, 1023, 1);
  SaveBool(xml, coStrCompressObjects, rec_.compressObjects, rec_.compressObjectsMask, 0);
  SaveBool(xml, coStrContinueCompression, rec_.continueCompression, rec_.continueCompressionMask,
           0);
  SaveBool(xml, coStrDomainAllLocal, rec_.domainAllLocal, 1, 0);
  SaveBool(xml, coStrDomainLoopback, rec_.domainLoopback, 1, 0);
  SaveBool(xml, coStrDomainAutoLoopback, rec_.domainAutoLoopback, 1, 0);
  SaveBool(xml, coStrDomainAutoNfs, rec_.domainAutoNfs, 1, 0);
  SaveBool(xml, coStrDomainNfs, rec_.domainNfs, 1, 0);
  SaveBool(xml, coStrMemoryEfficientIncr, rec_.memoryEfficientIncr, rec_.memoryEfficientIncrMask,
           0);
  SaveBool(xml, coStrBackupRegistry, rec_.backupRegistry, rec_.backupRegistryMask, 0);
  SaveBool(xml, coStrPreserveLastAccessDate, rec_.preserveLastAccessDate,
           rec_.preserveLastAccessDateMask, 0);
  SaveBool(xml, coStrResetArchiveAttribute, rec_.resetArchiveAttribute,
           rec_.resetArchiveAttributeMask, 0);
  SaveBool(xml, coStrDecryptEfs, rec_.decryptEfs, rec_.decryptEfsMask, 0);
  SaveInt(xml, coStrRetryFile, rec_.retryFile, rec_.retryFileMin, rec_.retryFileMax,
          rec_.retryFileMask);
  SaveBool(xml, coStrDeltaCompress, rec_.deltaCompress, rec_.deltaCompressMask, 0);
  // The length offered to the editor is fixed at 1023 characters, the same as for the path items
  // in the lists above; the reader cuts separately, at the size of its own buffer.
  SaveString(xml, coStrCachePath, rec_.cachePath, 1023, rec_.cachePathMask, 0, 0);
  SaveInt(xml, coStrCacheSize, rec_.cacheSize, rec_.cacheSizeMin, rec_.cacheSizeMax,
          rec_.cacheSizeMask);
  SaveBool(xml, coStrBackupOnlyAFSMountpoint, rec_.backupOnlyAFSMountpoint,
           rec_.backupOnlyAFSMountpointMask, 0);
  SaveBool(xml, coStrBackupOnlyDFSMountpoint, rec_.backupOnlyDFSMountpoint,
           rec_.backupOnlyDFSMountpointMask, 0);
  SaveBool(xml, coStrBackupSymlinkedFiles, rec_.backupSymlinkedFiles,
           rec_.backupSymlinkedFilesMask, 0);
  SaveBool(xml, coStrArchiveSymlinkedFiles, rec_.archiveSymlinkedFiles,
           rec_.archiveSymlinkedFilesMask, 0);
  SaveInt(xml, coStrSnapProviderFs, rec_.snapProviderFs, 0, 1, rec_.snapProviderFsMask);
  xml.DeactivateNode();
}

DOptRestorePanel::DOptRestorePanel(optRestorePanel& rec, const cXML_Utility& xml) : rec_(rec) {
  // The choice travels as a plain number from 0 to 2, with no list of items beside it; an element
  // without text selects 0.
  viaTemp([&](int32_t& t) { ReadInt(xml, coStrReplaceRadio, t, 0); }, rec_.replaceRadio);
  ReadBool(xml, coStrReplaceReadOnlyFiles, rec_.replaceReadOnlyFiles);
  ReadBool(xml, coStrDoSparseFile, rec_.doSparseFile);
}

void DOptRestorePanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptRestorePanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptRestorePanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrRestorePanel);
  SaveInt(xml, coStrReplaceRadio, rec_.replaceRadio, 0, 2, rec_.replaceRadioMask);
  SaveBool(xml, coStrReplaceReadOnlyFiles, rec_.replaceReadOnlyFiles,
           rec_.replaceReadOnlyFilesMask, 0);
  SaveBool(xml, coStrDoSparseFile, rec_.doSparseFile, rec_.doSparseFileMask, 0);
  xml.DeactivateNode();
}

DOptSchedModeFrame::DOptSchedModeFrame(optSchedModeFrame& rec, const cXML_Utility& xml)
    : rec_(rec) {
  viaTemp([&](int32_t& t) { ReadInt(xml, coStrSchedModeRadio, t, 0); }, rec_.schedModeRadio);
  // Goes through readS16 because the record holds the hours as an unsigned 16-bit value, for which
  // no matching signed reader exists.
  readS16(*this, xml, coStrQueryHours, rec_.queryHours);
  ReadString(xml, coStrTcpClientAddress, rec_.tcpClientAddress);
  ReadInt(xml, coStrTcpClientPort, rec_.tcpClientPort, 0);
  // The session initiation starts from the first choice.
  uint32_t selected = 0;
  // The selection starts at 0 and not at the record's value, so a missing, unavailable or
  // unreadable element resets the session initiation. With 2 in the record and no element in the
  // document, the record ends up with 0.
  ReadUInt(xml, coStrSessionInitItemSelected, selected, 0);
  rec_.sessionInit = static_cast<int32_t>(selected);
}

void DOptSchedModeFrame::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptSchedModeFrame::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptSchedModeFrame::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrSchedModeFrame);
  SaveInt(xml, coStrSchedModeRadio, rec_.schedModeRadio, 0, 1, rec_.schedModeRadioMask);
  // The value and both limits pass through the same signed conversion. Converting only the value
  // could put it outside its own range: 65535 would travel as -1 beside an upper limit of 65535.
  SaveInt(xml, coStrQueryHours, s16(rec_.queryHours), s16(rec_.queryHoursMin),
          s16(rec_.queryHoursMax), rec_.queryHoursMask);
  SaveString(xml, coStrTcpClientAddress, rec_.tcpClientAddress, rec_.tcpClientAddressSize,
             rec_.tcpClientAddressMask, 0, 0);
  SaveInt(xml, coStrTcpClientPort, rec_.tcpClientPort, rec_.tcpClientPortMin,
          rec_.tcpClientPortMax, rec_.tcpClientPortMask);
  // Writes two elements for one record value: a list of two "true" items and the selection, a
  // number from 0 to 2. Only the selection is read back.
  SaveChoiceList(xml, coStrSessionInit, coStrSessionInitItemSelected, 2,
                 static_cast<unsigned>(rec_.sessionInit), rec_.sessionInitMask);
  xml.DeactivateNode();
}

DOptSchedulerPanel::DOptSchedulerPanel(optSchedulerPanel& rec, const cXML_Utility& xml)
    : rec_(rec) {
  // The frame gets a handle on its own element, while the reads below use the panel's handle.
  // Mixing them up would find nothing, since the readers look at direct children only.
  DOptSchedModeFrame(rec_.schedModeFrame, xml.GetNodeByName(coStrSchedModeFrame));
  readS16(*this, xml, coStrRetryPeriod, rec_.retryPeriod);
  readS16(*this, xml, coStrMaxCmdRetries, rec_.maxCmdRetries);
  ReadString(xml, coStrPostSchedCmd, rec_.postSchedCmd);
  ReadBool(xml, coStrPostSchedCmdWait, rec_.postSchedCmdWait);
  ReadString(xml, coStrPreSchedCmd, rec_.preSchedCmd);
  ReadBool(xml, coStrPreSchedCmdWait, rec_.preSchedCmdWait);
  ReadBool(xml, coStrRunAsService, rec_.runAsService);
  ReadBool(xml, coStrBlockCmd, rec_.blockCmd);
  ReadBool(xml, coStrPostBlockCmd, rec_.postBlockCmd);
  ReadBool(xml, coStrSchedCmdDisabled, rec_.schedCmdDisabled);
  ReadBool(xml, coStrSchedRestRetrDisabled, rec_.schedRestRetrDisabled);
  ReadBool(xml, coStrSrvPrePostSchedDisabled, rec_.srvPrePostSchedDisabled);
  DOptLogFrame(rec_.schedLog, xml.GetNodeByName(coStrSchedLog));
}

void DOptSchedulerPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptSchedulerPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptSchedulerPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrSchedulerPanel);
  // Has to come between the panel's activation and its deactivation, so that the frame's element
  // becomes a child of the scheduler panel, as the constructor expects.
  DOptSchedModeFrame(rec_.schedModeFrame).WriteToXML(xml);
  SaveInt(xml, coStrRetryPeriod, s16(rec_.retryPeriod), s16(rec_.retryPeriodMin),
          s16(rec_.retryPeriodMax), rec_.retryPeriodMask);
  SaveInt(xml, coStrMaxCmdRetries, s16(rec_.maxCmdRetries), s16(rec_.maxCmdRetriesMin),
          s16(rec_.maxCmdRetriesMax), rec_.maxCmdRetriesMask);
  SaveString(xml, coStrPostSchedCmd, rec_.postSchedCmd, rec_.postSchedCmdSize,
             rec_.postSchedCmdMask, 0, 0);
  // The wait and block switches are marked available even when the mask of their command is 0;
  // they have no masks of their own here.
  SaveBool(xml, coStrPostSchedCmdWait, rec_.postSchedCmdWait, 1, 0);
  SaveString(xml, coStrPreSchedCmd, rec_.preSchedCmd, rec_.preSchedCmdSize, rec_.preSchedCmdMask,
             0, 0);
  SaveBool(xml, coStrPreSchedCmdWait, rec_.preSchedCmdWait, 1, 0);
  SaveBool(xml, coStrRunAsService, rec_.runAsService, rec_.runAsServiceMask, 0);
  SaveBool(xml, coStrBlockCmd, rec_.blockCmd, 1, 0);
  SaveBool(xml, coStrPostBlockCmd, rec_.postBlockCmd, 1, 0);
  SaveBool(xml, coStrSchedCmdDisabled, rec_.schedCmdDisabled, rec_.schedCmdDisabledMask, 0);
  SaveBool(xml, coStrSchedRestRetrDisabled, rec_.schedRestRetrDisabled,
           rec_.schedRestRetrDisabledMask, 0);
  SaveBool(xml, coStrSrvPrePostSchedDisabled, rec_.srvPrePostSchedDisabled,
           rec_.srvPrePostSchedDisabledMask, 0);
  DOptLogFrame(rec_.schedLog).WriteToXML(xml, coStrSchedLog);
  xml.DeactivateNode();
}

DOptImageSnapshotPanel::DOptImageSnapshotPanel(optImageSnapshotPanel& rec, const cXML_Utility& xml)
    : rec_(rec) {
  ReadUInt(xml, coStrImageGapSize, rec_.imageGapSize, 0);
  ReadUInt(xml, coStrSnapshotFsIdleRetries, rec_.snapshotFsIdleRetries, 0);
  ReadUInt(xml, coStrSnapshotFsIdleWait, rec_.snapshotFsIdleWait, 0);
  // The backup panel uses the same element name for its own cache size. The two do not collide,
  // because each is read as a direct child of its own panel element into its own record.
  ReadInt(xml, coStrCacheSize, rec_.cacheSize, 0);
  ReadString(xml, coStrCacheLoc, rec_.cacheLoc);
  ReadString(xml, coStrPreSnapCmd, rec_.preSnapCmd);
  ReadString(xml, coStrPostSnapCmd, rec_.postSnapCmd);
  ReadBool(xml, coStrBlockPreSnapCmd, rec_.blockPreSnapCmd);
  ReadBool(xml, coStrBlockPostSnapCmd, rec_.blockPostSnapCmd);
  ReadBool(xml, coStrSrvPrePostSnapDisabled, rec_.srvPrePostSnapDisabled);
  // The provider starts from the first choice.
  int32_t provider = 0;
  // With the temporary at 0, a document that lacks the element selects provider 0 whatever the
  // record held before. Reading into the record's value instead would change that to "keep".
  ReadInt(xml, coStrSnapProviderImage, provider, 0);
  rec_.snapProviderImage = provider;
}

void DOptImageSnapshotPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptImageSnapshotPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptImageSnapshotPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrImageSnapshotPanel);
  SaveUInt(xml, coStrImageGapSize, rec_.imageGapSize, rec_.imageGapSizeMin, rec_.imageGapSizeMax,
           rec_.imageGapSizeMask);
  SaveUInt(xml, coStrSnapshotFsIdleRetries, rec_.snapshotFsIdleRetries,
           rec_.snapshotFsIdleRetriesMin, rec_.snapshotFsIdleRetriesMax,
           rec_.snapshotFsIdleRetriesMask);
  SaveUInt(xml, coStrSnapshotFsIdleWait, rec_.snapshotFsIdleWait, rec_.snapshotFsIdleWaitMin,
           rec_.snapshotFsIdleWaitMax, rec_.snapshotFsIdleWaitMask);
  SaveInt(xml, coStrCacheSize, rec_.cacheSize, rec_.cacheSizeMin, rec_.cacheSizeMax,
          rec_.cacheSizeMask);
  SaveString(xml, coStrCacheLoc, rec_.cacheLoc, rec_.cacheLocSize, rec_.cacheLocMask, 0, 0);
  SaveString(xml, coStrPreSnapCmd, rec_.preSnapCmd, rec_.preSnapCmdSize, rec_.preSnapCmdMask, 0,
             0);
  SaveString(xml, coStrPostSnapCmd, rec_.postSnapCmd, rec_.postSnapCmdSize, rec_.postSnapCmdMask,
             0, 0);
  SaveBool(xml, coStrBlockPreSnapCmd, rec_.blockPreSnapCmd, 1, 0);
  SaveBool(xml, coStrBlockPostSnapCmd, rec_.blockPostSnapCmd, 1, 0);
  SaveBool(xml, coStrSrvPrePostSnapDisabled, rec_.srvPrePostSnapDisabled,
           rec_.srvPrePostSnapDisabledMask, 0);
  // Three providers, 0 to 2, are offered for images, against 0 and 1 for file systems in the
  // backup panel.
  SaveInt(xml, coStrSnapProviderImage, rec_.snapProviderImage, 0, 2, rec_.snapProviderImageMask);
  xml.DeactivateNode();
}

DOptCommPanel::DOptCommPanel(optCommPanel& rec, const cXML_Utility& xml) : rec_(rec) {
  // The result is assigned unconditionally, since this reader returns the table index instead of
  // filling a field. The index is rebuilt from the list of offered methods in the same document,
  // so the list and the selection must come back together.
  rec_.commMethodListItemSelected = ReadCommMethodChoice(xml);
  ReadUInt(xml, coStrRestartDuration, rec_.restartDuration, 0);
  ReadUInt(xml, coStrRestartInterval, rec_.restartInterval, 0);
  ReadBool(xml, coStrUseLargeBuffers, rec_.useLargeBuffers);
  ReadString(xml, coStrNamedPipe, rec_.namedPipe);
  ReadInt(xml, coStrShmPort, rec_.shmPort, 0);
  ReadString(xml, coStrShmQueue, rec_.shmQueue);
  ReadBool(xml, coStrUseDirectory, rec_.useDirectory);
  ReadInt(xml, coStrAdminPort, rec_.adminPort, 0);
}

void DOptCommPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptCommPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptCommPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrCommPanel);
  // The flags array must have OCG_COMM_METHODS entries, one for each method in the table. If only
  // the first and third methods are offered and the third is selected, the document shows it as
  // the second of the offered ones, and ReadCommMethodChoice turns that back into the third.
  SaveCommMethodChoice(xml, rec_.commMethodAvailable, OCG_COMM_METHODS,
                       rec_.commMethodListItemSelected);
  SaveUInt(xml, coStrRestartDuration, rec_.restartDuration, rec_.restartDurationMin,
           rec_.restartDurationMax, rec_.restartDurationMask);
  SaveUInt(xml, coStrRestartInterval, rec_.restartInterval, rec_.restartIntervalMin,
           rec_.restartIntervalMax, rec_.restartIntervalMask);
  SaveBool(xml, coStrUseLargeBuffers, rec_.useLargeBuffers, rec_.useLargeBuffersMask, 0);
  SaveString(xml, coStrNamedPipe, rec_.namedPipe, rec_.namedPipeSize, rec_.namedPipeMask, 0, 0);
  SaveInt(xml, coStrShmPort, rec_.shmPort, rec_.shmPortMin, rec_.shmPortMax, rec_.shmPortMask);
  SaveString(xml, coStrShmQueue, rec_.shmQueue, rec_.shmQueueSize, rec_.shmQueueMask, 0, 0);
  SaveBool(xml, coStrUseDirectory, rec_.useDirectory, rec_.useDirectoryMask, 0);
  SaveInt(xml, coStrAdminPort, rec_.adminPort, rec_.adminPortMin, rec_.adminPortMax,
          rec_.adminPortMask);
  xml.DeactivateNode();
}

DOptTcpipPanel::DOptTcpipPanel(optTcpipPanel& rec, const cXML_Utility& xml) : rec_(rec) {
  // Unlike the other panels, this one starts from the parent of the communication panel and steps
  // down two levels itself. Without a communication panel nothing was activated, so it returns at
  // once and the record stays as it is.
  if (!xml.ActivateNode(coStrCommPanel)) return;
  // Each successful activation is matched by one deactivation. If only this inner step fails, the
  // inner deactivation is skipped and the outer one still runs, so the handle ends where the
  // caller left it.
  if (xml.ActivateNode(coStrTcpipPanel)) {
    ReadUInt(xml, coStrBufferSize, rec_.bufferSize, 0);
    ReadBool(xml, coStrNoDelay, rec_.noDelay);
    ReadBool(xml, coStrUseSSL, rec_.useSSL);
    ReadInt(xml, coStrPort, rec_.port, 0);
    ReadString(xml, coStrServerAddress, rec_.serverAddress);
    ReadInt(xml, coStrWindowSize, rec_.windowSize, 0);
    xml.DeactivateNode();
  }
  xml.DeactivateNode();
}

void DOptTcpipPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptTcpipPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptTcpipPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrTcpipPanel);
  SaveUInt(xml, coStrBufferSize, rec_.bufferSize, rec_.bufferSizeMin, rec_.bufferSizeMax,
           rec_.bufferSizeMask);
  SaveBool(xml, coStrNoDelay, rec_.noDelay, rec_.noDelayMask, 0);
  SaveBool(xml, coStrUseSSL, rec_.useSSL, rec_.useSSLMask, 0);
  SaveInt(xml, coStrPort, rec_.port, rec_.portMin, rec_.portMax, rec_.portMask);
  SaveString(xml, coStrServerAddress, rec_.serverAddress, rec_.serverAddressSize,
             rec_.serverAddressMask, 0, 0);
  SaveInt(xml, coStrWindowSize, rec_.windowSize, rec_.windowSizeMin, rec_.windowSizeMax,
          rec_.windowSizeMask);
  xml.DeactivateNode();
}

DOptNlsPanel::DOptNlsPanel(optNlsPanel& rec, const cXML_Utility& xml) : rec_(rec) {
  ReadString(xml, coStrRepository, rec_.repository);
  // A missing or unavailable selection keeps the record's choice.
  viaTemp([&](int32_t& t) {
    // ReadUInt takes unsigned destinations only, so the signed temporary passes through an
    // unsigned one. It is loaded with the current choice: a record value of 2 with no element in
    // the document goes 2, 2, 2 and is stored unchanged.
    uint32_t u = static_cast<uint32_t>(t);
    ReadUInt(xml, coStrDateItemSelected, u, 0);
    t = static_cast<int32_t>(u);
  }, rec_.dateRadio);
  viaTemp([&](int32_t& t) {
    uint32_t u = static_cast<uint32_t>(t);
    ReadUInt(xml, coStrTimeItemSelected, u, 0);
    t = static_cast<int32_t>(u);
  }, rec_.timeRadio);
  viaTemp([&](int32_t& t) {
    uint32_t u = static_cast<uint32_t>(t);
    ReadUInt(xml, coStrNumberItemSelected, u, 0);
    t = static_cast<int32_t>(u);
  }, rec_.numberRadio);
}

void DOptNlsPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptNlsPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptNlsPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrNlsPanel);
  SaveString(xml, coStrRepository, rec_.repository, rec_.repositorySize, rec_.repositoryMask, 0,
             0);
  // Each format choice is a list of "true" items plus a selection that runs from 0 to the number
  // of items: 0 to 4 for dates, 0 to 3 for times and 0 to 5 for numbers. A new format needs a
  // higher count here.
  SaveChoiceList(xml, coStrDateList, coStrDateItemSelected, 4,
                 static_cast<unsigned>(rec_.dateRadio), rec_.dateRadioMask);
  SaveChoiceList(xml, coStrTimeList, coStrTimeItemSelected, 3,
                 static_cast<unsigned>(rec_.timeRadio), rec_.timeRadioMask);
  SaveChoiceList(xml, coStrNumberList, coStrNumberItemSelected, 5,
                 static_cast<unsigned>(rec_.numberRadio), rec_.numberRadioMask);
  xml.DeactivateNode();
}

DOptInclExclPanel::DOptInclExclPanel(optInclExclPanel& rec, const cXML_Utility& xml) : rec_(rec) {
  // The in-list is the list as the agent sent it: what the editor changed
  // is measured against it and it is never written, so only the out-list,
  // which may reach the options file, is checked statement by statement.
  ReadListElement(xml, coStrInclExclInList, coStrListEntry, rec_.inclExclInList);
  // The agent writes the switch "false": the editor sets it when it changed
  // the processing order. A missing switch reads as "false".
  int32_t updated = 0;
  // ReadBool takes anything but the exact text "false" or an empty text as set, so even "0" or
  // "no" makes the out-list count as edited.
  ReadBool(xml, coStrInclExclUpdated, updated);
  if (updated) {
    // The reader frees the old out-list itself, so no FreeLines is needed on this path. An
    // out-list that is missing although the switch is set leaves the record with an empty one.
    ReadStatementList(xml, coStrInclExclOutList, coStrListEntry, rec_.inclExclOutList);
  } else {
    // The old out-list must be freed before its pointer is overwritten by the new list, or its
    // items would leak.
    FreeLines(rec_.inclExclOutList);
    // Without an edit the out-list is the in-list backwards: "a", "b", "c" becomes "c", "b", "a".
    // The items are copies, so the two lists can be freed independently. This relies on the
    // in-list having been read above; an empty one gives null.
    rec_.inclExclOutList = getReversedList(rec_.inclExclInList);
  }
  ReadOsListElement(xml, coStrMcList, coStrListEntry, rec_.mcList);
  // The default class's text is exactly as long as it was made: a longer one
  // read back replaces it.
  if (rec_.defaultMC) {
    // Room for the 256 characters Write offers, plus the terminating zero.
    char mc[257];
    snprintf(mc, sizeof mc, "%s", rec_.defaultMC);
    ReadString(xml, coStrDefaultMC, mc);
    // The buffer started with the present class name, so a missing or unavailable element compares
    // equal and the allocation is left alone.
    if (strcmp(mc, rec_.defaultMC) != 0) {
      // The copy is made before the old text is freed. If it fails, the record keeps its old class
      // name instead of a dangling or null pointer.
      if (char* copy = StrDup(mc)) {
        dsFree(rec_.defaultMC);
        rec_.defaultMC = copy;
      }
    }
  }
  ReadString(xml, coStrInclExcl, rec_.inclExcl);
  ReadString(xml, coStrInclExclDfs, rec_.inclExclDfs);
}

void DOptInclExclPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptInclExclPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptInclExclPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrInclExclPanel);
  // Both statement lists go out in Base64 with items of up to 1280 characters, and both are marked
  // available, so the editor can show the list as it was beside the list it changes.
  SaveListElement(xml, coStrInclExclInList, coStrListEntry, rec_.inclExclInList, 1, 1280, 1);
  SaveListElement(xml, coStrInclExclOutList, coStrListEntry, rec_.inclExclOutList, 1, 1280, 1);
  // Written as 0 regardless of the record, so a document that comes back without an edit takes the
  // path that rebuilds the out-list from the in-list.
  SaveBool(xml, coStrInclExclUpdated, 0, 1, 0);
  SaveOsListElement(xml, coStrMcList, coStrListEntry, rec_.mcList, 1, 1023, 0);
  SaveString(xml, coStrDefaultMC, rec_.defaultMC, 256, 1, 0, 0);
  SaveString(xml, coStrInclExcl, rec_.inclExcl, 1023, rec_.inclExclMask, 0, 1);
  SaveString(xml, coStrInclExclDfs, rec_.inclExclDfs, 1023, rec_.inclExclDfsMask, 0, 0);
  xml.DeactivateNode();
}

DOptDiagnosticPanel::DOptDiagnosticPanel(optDiagnosticPanel& rec, const cXML_Utility& xml)
    : rec_(rec) {
  ReadString(xml, coStrTraceFileName, rec_.traceFileName);
  ReadString(xml, coStrTraceFlags, rec_.traceFlags);
  ReadBool(xml, coStrTraceEnable, rec_.traceEnable);
  ReadBool(xml, coStrWrapEnable, rec_.wrapEnable);
  ReadBool(xml, coStrSpanEnable, rec_.spanEnable);
  ReadUInt(xml, coStrTraceMaxSize, rec_.traceMaxSize, 0);
  // The record holds the segment size signed, and ReadUInt does not accept a signed destination.
  // The local starts with the record's value, so an element that is not there stores that value
  // again.
  uint32_t seg = static_cast<uint32_t>(rec_.traceSegSize);
  ReadUInt(xml, coStrTraceSegSize, seg, 0);
  rec_.traceSegSize = static_cast<int32_t>(seg);
}

void DOptDiagnosticPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptDiagnosticPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptDiagnosticPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrDiagnosticPanel);
  SaveString(xml, coStrTraceFileName, rec_.traceFileName, rec_.traceFileNameSize,
             rec_.traceFileNameMask, 0, 0);
  SaveString(xml, coStrTraceFlags, rec_.traceFlags, rec_.traceFlagsSize, rec_.traceFlagsMask, 0,
             0);
  // The three trace switches are marked available without a mask, so the editor can change them
  // even when the file name or the flags are withheld.
  SaveBool(xml, coStrTraceEnable, rec_.traceEnable, 1, 0);
  SaveBool(xml, coStrWrapEnable, rec_.wrapEnable, 1, 0);
  SaveBool(xml, coStrSpanEnable, rec_.spanEnable, 1, 0);
  SaveUInt(xml, coStrTraceMaxSize, rec_.traceMaxSize, rec_.traceMaxSizeMin, rec_.traceMaxSizeMax,
           rec_.traceMaxSizeMask);
  SaveInt(xml, coStrTraceSegSize, rec_.traceSegSize, rec_.traceSegSizeMin, rec_.traceSegSizeMax,
          rec_.traceSegSizeMask);
  xml.DeactivateNode();
}

DOptAuthPanel::DOptAuthPanel(optAuthPanel& rec, const cXML_Utility& xml) : rec_(rec) {
  // One unsigned local serves three fields in turn, as the record keeps these choices signed.
  uint32_t u = static_cast<uint32_t>(rec_.passwordAccess);
  ReadUInt(xml, coStrPasswordAccess, u, 0);
  rec_.passwordAccess = static_cast<int32_t>(u);
  // The stored password never goes to the browser: an empty text back means
  // "unchanged".
  char password[sizeof rec_.password] = "";
  ReadString(xml, coStrPassword, password);
  // Source and destination have the same size by declaration, so the full copy stays in bounds and
  // also replaces whatever followed the end of a longer old password. A missing or unavailable
  // element leaves the first byte zero and the record untouched.
  if (password[0]) memcpy(rec_.password, password, sizeof password);
  ReadString(xml, coStrPasswordDir, rec_.passwordDir);
  ReadString(xml, coStrMailprog, rec_.mailprog);
  // The local must be loaded again before each read. Without this line a document lacking the key
  // element would store the password access value as the encryption key choice.
  u = static_cast<uint32_t>(rec_.encryptKey);
  ReadUInt(xml, coStrEncryptKey, u, 0);
  rec_.encryptKey = static_cast<int32_t>(u);
  u = static_cast<uint32_t>(rec_.encryptType);
  ReadUInt(xml, coStrEncryptType, u, 0);
  rec_.encryptType = static_cast<int32_t>(u);
  // The items are joined into one text with a blank before, between and after them: "ann" and
  // "bob" give " ann bob ". A missing or unavailable list gives null, so here too absence does not
  // keep the old value.
  ReadStringList(xml, coStrUnixUserListString, coStrListEntry, rec_.unixUserListString);
  ReadStringList(xml, coStrUnixGroupListString, coStrListEntry, rec_.unixGroupListString);
}

void DOptAuthPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptAuthPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptAuthPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrAuthPanel);
  // The record has no limits for this choice or the two encryption ones, so a fixed range from 0
  // to 1000 is announced for all three.
  SaveUInt(xml, coStrPasswordAccess, static_cast<uint32_t>(rec_.passwordAccess), 0, 1000,
           rec_.passwordAccessMask);
  // The record's password text is not passed on; the editor learns only how long a password may be
  // and whether it may be set.
  SaveString(xml, coStrPassword, "", rec_.passwordSize, rec_.passwordMask, 0, 0);
  SaveString(xml, coStrPasswordDir, rec_.passwordDir, rec_.passwordDirSize, rec_.passwordDirMask,
             0, 0);
  SaveString(xml, coStrMailprog, rec_.mailprog, rec_.mailprogSize, rec_.mailprogMask, 0, 0);
  SaveUInt(xml, coStrEncryptKey, static_cast<uint32_t>(rec_.encryptKey), 0, 1000,
           rec_.encryptKeyMask);
  SaveUInt(xml, coStrEncryptType, static_cast<uint32_t>(rec_.encryptType), 0, 1000,
           rec_.encryptTypeMask);
  // The names are collected afresh for each document, so every write of this panel walks the whole
  // user database and, further down, the group database.
  LinkedList_t* users = psGetUserList();
  SaveLinkedList(xml, coStrUnixUserList, coStrListEntry, users, rec_.usersMask, 32, 0);
  // SaveLinkedList only reads the names into the document; the list stays with this method and is
  // deleted here. The test covers a list that could not be created.
  if (users) delete_LinkedList(users);
  LinkedList_t* groups = psGetGroupList();
  SaveLinkedList(xml, coStrUnixGroupList, coStrListEntry, groups, rec_.usersMask, 32, 0);
  if (groups) delete_LinkedList(groups);
  // Splits the record's text at its blanks, one item for each word. The blanks that ReadStringList
  // puts at both ends add no items, so the text survives a round trip.
  SaveStringList(xml, coStrUnixUserListString, coStrListEntry, rec_.unixUserListString,
                 rec_.usersMask, 32, 0);
  SaveStringList(xml, coStrUnixGroupListString, coStrListEntry, rec_.unixGroupListString,
                 rec_.groupsMask, 32, 0);
  xml.DeactivateNode();
}

DOptHsmPanel::DOptHsmPanel(optHsmPanel& rec, const cXML_Utility& xml) : rec_(rec) {
  // All the space management numbers have 0 as the value for an empty element, whatever lower
  // limit Write announces for them; a missing element keeps the record's number.
  ReadInt(xml, coStrCheckUsageInterval, rec_.checkUsageInterval, 0);
  ReadInt(xml, coStrReconcileInterval, rec_.reconcileInterval, 0);
  ReadInt(xml, coStrMaxDaemons, rec_.maxDaemons, 0);
  ReadInt(xml, coStrMinDaemons, rec_.minDaemons, 0);
  ReadInt(xml, coStrReconcileProcesses, rec_.reconcileProcesses, 0);
  ReadInt(xml, coStrMigrationProcesses, rec_.migrationProcesses, 0);
  ReadInt(xml, coStrKeepFileDuration, rec_.keepFileDuration, 0);
  ReadInt(xml, coStrOptionFormat, rec_.optionFormat, 0);
  ReadBool(xml, coStrDisplayKernelMessages, rec_.displayKernelMessages);
  ReadBool(xml, coStrRestoreToStubfiles, rec_.restoreToStubfiles);
}

void DOptHsmPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptHsmPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptHsmPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrHsmPanel);
  SaveInt(xml, coStrCheckUsageInterval, rec_.checkUsageInterval, rec_.checkUsageIntervalMin,
          rec_.checkUsageIntervalMax, rec_.checkUsageIntervalMask);
  SaveInt(xml, coStrReconcileInterval, rec_.reconcileInterval, rec_.reconcileIntervalMin,
          rec_.reconcileIntervalMax, rec_.reconcileIntervalMask);
  SaveInt(xml, coStrMaxDaemons, rec_.maxDaemons, rec_.maxDaemonsMin, rec_.maxDaemonsMax,
          rec_.maxDaemonsMask);
  SaveInt(xml, coStrMinDaemons, rec_.minDaemons, rec_.minDaemonsMin, rec_.minDaemonsMax,
          rec_.minDaemonsMask);
  SaveInt(xml, coStrReconcileProcesses, rec_.reconcileProcesses, rec_.reconcileProcessesMin,
          rec_.reconcileProcessesMax, rec_.reconcileProcessesMask);
  SaveInt(xml, coStrMigrationProcesses, rec_.migrationProcesses, rec_.migrationProcessesMin,
          rec_.migrationProcessesMax, rec_.migrationProcessesMask);
  SaveInt(xml, coStrKeepFileDuration, rec_.keepFileDuration, rec_.keepFileDurationMin,
          rec_.keepFileDurationMax, rec_.keepFileDurationMask);
  // The format has a fixed range, whereas the intervals and process counts above take theirs from
  // the record.
  SaveInt(xml, coStrOptionFormat, rec_.optionFormat, 0, 1000, rec_.optionFormatMask);
  SaveBool(xml, coStrDisplayKernelMessages, rec_.displayKernelMessages,
           rec_.displayKernelMessagesMask, 0);
  SaveBool(xml, coStrRestoreToStubfiles, rec_.restoreToStubfiles, rec_.restoreToStubfilesMask, 0);
  xml.DeactivateNode();
}

DOptPerformanceTuningPanel::DOptPerformanceTuningPanel(optPerformanceTuningPanel& rec,
                                                       const cXML_Utility& xml)
    : rec_(rec) {
  // Kept through the temporary: a document without this element leaves the chosen method in the
  // record as it is.
  viaTemp([&](int32_t& t) { ReadInt(xml, coStrMemoryEfficientRadio, t, 0); },
          rec_.memoryEfficientRadio);
  ReadString(xml, coStrDiskCacheLocation, rec_.diskCacheLocation);
  viaTemp([&](int32_t& t) { ReadInt(xml, coStrFileSpaceSelectionRadio, t, 0); },
          rec_.fileSpaceSelectionRadio);
  ReadString(xml, coStrFileSpaceSelected, rec_.fileSpaceSelected);
  ReadListElement(xml, coStrMemEfficientInList, coStrListEntry, rec_.memEfficientInList);
  // Same protocol as the include/exclude panel. The switch starts at 0, so a document without it
  // counts as not edited.
  int32_t updated = 0;
  ReadBool(xml, coStrMemEffLIstUpdated, updated);
  if (updated) {
    ReadListElement(xml, coStrMemEfficientOutList, coStrListEntry, rec_.memEfficientOutList);
  } else {
    // Free first, then replace the pointer. The new out-list holds copies of the in-list in
    // reverse order, so the in-list has to be read before this point.
    FreeLines(rec_.memEfficientOutList);
    rec_.memEfficientOutList = getReversedList(rec_.memEfficientInList);
  }
}

void DOptPerformanceTuningPanel::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptPerformanceTuningPanel::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptPerformanceTuningPanel::Write(Doc& xml) {
  xml.CreateAndActivateNewElement(coStrPerformanceTuningPanel);
  // The constructor reads these values in a different order. That does no harm, because the
  // readers find each element by its name among the panel's children.
  SaveInt(xml, coStrFileSpaceSelectionRadio, rec_.fileSpaceSelectionRadio, 0, 1,
          rec_.fileSpaceSelectionRadioMask);
  SaveString(xml, coStrFileSpaceSelected, rec_.fileSpaceSelected, rec_.fileSpaceSelectedSize,
             rec_.fileSpaceSelectedMask, 0, 0);
  SaveInt(xml, coStrMemoryEfficientRadio, rec_.memoryEfficientRadio, 0, 2,
          rec_.memoryEfficientRadioMask);
  SaveString(xml, coStrDiskCacheLocation, rec_.diskCacheLocation, rec_.diskCacheLocationSize,
             rec_.diskCacheLocationMask, 0, 0);
  // Sent as 0 each time; the editor sets it to have its own out-list read instead of one derived
  // from the in-list.
  SaveBool(xml, coStrMemEffLIstUpdated, 0, 1, 0);
  SaveListElement(xml, coStrMemEfficientInList, coStrListEntry, rec_.memEfficientInList, 1, 1280,
                  1);
  SaveListElement(xml, coStrMemEfficientOutList, coStrListEntry, rec_.memEfficientOutList, 1,
                  1280, 1);
  xml.DeactivateNode();
}
