/*
 * Converts between request and response structures and the di verbs for backup, statistics and
 * restore, using literal byte offsets. A packer initialises the verb in the caller's buffer, then
 * writes numbers and flags in place and passes texts on with the position of their descriptor and
 * the start of the variable area. An unpacker checks the verb code before it reads a field,
 * because the offsets hold for that one layout. The functions share no state and neither send nor
 * receive; a null buffer or structure gives RC_PROTOCOL_ERROR. A changed offset has to change at
 * the other end too.
 */
#include "common/cu/iccubackrest.h"

#include <cstring>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kBackupVar = 185;
constexpr unsigned kBackupRespVar = 54;
constexpr unsigned kStatsVar = 457;
constexpr unsigned kBeginRestoreVar = 30;
constexpr unsigned kBeginRestoreRespVar = 50;
// The agent's builder places dfltEvtLogRestDest relative to byte 49, one
// byte before the catalogue's variable area.
constexpr unsigned kBeginRestoreRespTextBase = 49;
constexpr unsigned kRestoreVar = 296;
constexpr unsigned kRestoreRespVar = 73;

// Mini-status entries sit in the reserved bytes of diStatsNew:
//   entry offset size field
//   0            4    number1
//   4            8    number64 (high half first)
//   12           4    text1 descriptor
//   16           4    text2 descriptor
//   20           4    text3 descriptor
//   24           4    text4 descriptor
//   28           4    number2
//   32           1    flag1
//   33           1    flag2
constexpr unsigned kMiniStatFirst = 185;
// Entries follow each other without padding, so entry 2 starts at 185 + 2 * 34 = 253 and its
// number64 at 257.
constexpr unsigned kMiniStatSize = 34;
// From 185 to 457 there are 272 bytes, exactly eight entries of 34. A larger ICCU_MINISTAT_MAX
// would make the unpacker read texts of the variable area as entries, so it stops the build here.
static_assert(kMiniStatFirst + ICCU_MINISTAT_MAX * kMiniStatSize <= kStatsVar,
              "mini-status entries fit before the variable area");

unsigned char* bytes(void* buf) { return static_cast<unsigned char*>(buf); }
// Flags are wider in the structures than on the wire. Only the low byte travels, so 0x101 arrives
// as 1.
unsigned char low(unsigned flag) { return static_cast<unsigned char>(flag & 0xFF); }
// Reads the high half first, matching put64: the bytes 00 00 00 01 00 00 00 02 give 0x100000002.
// Working from bytes also lets the field sit at an odd offset such as 133.
unsigned long long get64(const unsigned char* p) { return pkSet64(GetFour(p), GetFour(p + 4)); }
void put64(unsigned char* p, unsigned long long value) {
  SetFour(p, pkGet64Hi(value));
  SetFour(p + 4, pkGet64Lo(value));
}

}  // namespace

// The caller owns the buffer, which has to be large enough for the 185 bytes before the variable
// area and for all the texts, since no size is passed in to check against.
int iccuPackDiBackup(void* buf, const diBackupReq_t* r) {
  if (buf == nullptr || r == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  iccuInitVerb(v, VB_diBackup, kBackupVar, 0);
  // Binds the verb and its variable area, so each call names just the descriptor's place. A
  // descriptor takes four bytes, which is why the text at 16 is followed by one at 20.
  auto text = [v](unsigned off, const char* t) { iccuPutText(v, off, kBackupVar, t); };
  SetTwo(v + 14, r->confirms);
  text(16, r->node);
  text(20, r->fs);
  text(24, r->hl);
  text(28, r->ll);
  v[32] = low(r->backupType);
  v[33] = low(r->fullyWildcarded);
  v[34] = low(r->wildcarded);
  v[35] = low(r->isSubdirsIncluded);
  v[36] = low(r->backupVolInfo);
  v[37] = low(r->dirsOnly);
  v[38] = low(r->filesOnly);
  v[39] = low(r->journaled);
  v[40] = low(r->solveSparseTree);
  text(41, r->archDescription);
  v[45] = low(r->deleteAfterArchive);
  v[46] = low(r->isEntireFilespace);
  v[47] = low(r->isRootDir);
  v[48] = low(r->compression);
  v[49] = low(r->compressAlways);
  v[50] = low(r->skipNTPermissions);
  v[51] = low(r->skipNTSecurity);
  v[52] = low(r->incrSpeed);
  v[53] = low(r->tapePrompt);
  text(54, r->overrideInclExclList);
  SetFour(v + 58, r->backHives);
  v[62] = low(r->backupRegistry);
  SetFour(v + 63, r->objectType);
  v[67] = low(r->archSymLink);
  v[68] = low(r->imageTOC);
  v[69] = low(r->finished);
  v[70] = r->dRecover;
  v[71] = r->txnFilesOnly;
  text(72, r->DRImageDestination);
  text(76, r->driveLetter);
  SetFour(v + 80, r->zelType);
  text(84, r->zelInstanceName);
  SetFour(v + 88, r->nlsMsgId);
  v[92] = low(r->bumpSpecsCount);
  SetFour(v + 93, r->actionType);
  text(97, r->mvxCfgPath);
  text(101, r->optFilePath);
  text(105, r->virtualFS);
  text(109, r->virtualHL);
  put64(v + 113, r->parentGroupId);
  v[121] = low(r->isRemoteNode);
  text(122, r->remoteNodeName);
  text(126, r->remoteNodeHlAddress);
  text(130, r->remoteNodeLlAddress);
  // Without a vss structure bytes 134 to 149 stay as iccuInitVerb left them. isUseVSS at 150 lies
  // outside this block and travels either way.
  if (r->vss != nullptr) {
    text(134, r->vss->request);
    text(138, r->vss->backupXML);
    text(142, r->vss->providerId);
    v[146] = low(r->vss->vssBackupType);
    v[147] = low(r->vss->isPartialFileSupport);
    v[148] = low(r->vss->backupDestination);
    v[149] = low(r->vss->isBackupPreview);
  }
  v[150] = low(r->isUseVSS);
  text(151, r->kvrMC);
  text(155, r->localMC);
  SetFour(v + 159, r->vssBitMap);
  // Traced after the last field is in place, so the trace shows the whole request.
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, v);
  return RC_OK;
}

int iccuUnpackDiBackupResp(void* buf, diBackupResp_t* r) {
  if (buf == nullptr || r == nullptr) return RC_PROTOCOL_ERROR;
  const unsigned char* v = bytes(buf);
  // Tested before anything is stored, so a verb of another kind leaves the caller's structure
  // unchanged.
  if (iccuVerbCode(v) != VB_diBackupResp) return RC_PROTOCOL_ERROR;
  iccuGetText(v, 14, kBackupRespVar, r->fs, sizeof r->fs);
  iccuGetText(v, 18, kBackupRespVar, r->hl, sizeof r->hl);
  iccuGetText(v, 22, kBackupRespVar, r->ll, sizeof r->ll);
  r->fileSize = get64(v + 26);
  r->type = v[34];
  // The one-byte type at 34 puts this two-byte field at an odd offset. The layout is packed, so
  // fields are read through GetTwo and GetFour and not through a structure laid over the buffer.
  r->resultCode = GetTwo(v + 35);
  r->msgType = v[37];
  iccuGetText(v, 38, kBackupRespVar, r->reopenTime, sizeof r->reopenTime);
  return RC_OK;
}

// Fills the totals and up to listSize mini-status entries. A caller that does not want the entries
// may pass a null list and still gets all the totals.
int iccuUnpackDiStatsNew(void* buf, diStatsNew_t* s, miniStatList* list, unsigned listSize) {
  if (buf == nullptr || s == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  if (iccuVerbCode(v) != VB_diStatsNew) return RC_PROTOCOL_ERROR;
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, v);
  s->funcType = v[14];
  s->objectsExamined = GetFour(v + 15);
  s->objectsCompleted = GetFour(v + 19);
  s->objectsFailed = GetFour(v + 23);
  s->objectsDeleted = GetFour(v + 27);
  // The date is copied as raw bytes with no byte-order step. It fills 31 to 37, as the next field
  // at 38 shows, so nfDate has to remain a plain seven-byte structure.
  memcpy(&s->elapTime, v + 31, sizeof(nfDate));
  s->transferRate = get64(v + 38);
  s->aggrTransferRate = get64(v + 46);
  s->aggrRateProgress = GetFour(v + 54);
  s->networkRateProgress = GetFour(v + 58);
  s->totalBytes = get64(v + 62);
  iccuGetText(v, 70, kStatsVar, s->lastErrMsg, sizeof s->lastErrMsg);
  iccuGetText(v, 74, kStatsVar, s->statusMsg, sizeof s->statusMsg);
  s->validFlag = GetFour(v + 78);
  s->completedFlag = v[82];
  // The peer's count is kept apart from the structure until it has been cut to what can really be
  // read and stored.
  unsigned announced = GetFour(v + 83);
  s->objectsExpired = GetFour(v + 87);
  s->objectsRebound = GetFour(v + 91);
  s->objectsUpdated = GetFour(v + 95);
  // Bytes 99 to 102 are passed over here, as are 123 to 126 and 174 to 183 further on, so offsets
  // in this verb cannot be worked out by adding up the fields read.
  s->postCompressBytes = get64(v + 103);
  s->preCompressBytes = get64(v + 111);
  s->compressRatio = GetFour(v + 119);
  s->usingJournal = v[127];
  // For any flag value other than 1, journaledFs keeps what the caller had in it. The LAN-free and
  // server-free counters below follow the same rule, so look at the flag before using them or
  // clear the structure beforehand.
  if (s->usingJournal == 1) iccuGetText(v, 128, kStatsVar, s->journaledFs, sizeof s->journaledFs);
  s->lanfreeEnabled = v[132];
  if (s->lanfreeEnabled == 1) {
    s->VsAgntBytesSent = get64(v + 133);
    s->VsAgntBytesRecv = get64(v + 141);
    s->VsAgntDataBytesSent = get64(v + 149);
    s->VsAgntDataBytesRecv = get64(v + 157);
  }
  s->srvfreeEnabled = v[165];
  if (s->srvfreeEnabled == 1) s->srvfreeBytes = get64(v + 166);
  s->tsType = v[184];

  // Only the entries that fit before the variable area exist on the wire.
  unsigned n = announced < ICCU_MINISTAT_MAX ? announced : ICCU_MINISTAT_MAX;
  // A null list takes no entries whatever listSize says, so the loop below never touches it.
  if (list == nullptr) n = 0;
  if (n > listSize) n = listSize;
  // This is the number of entries stored, not the number announced: with 5 announced and a
  // listSize of 3 it is at most 3, and the others are dropped without an error.
  s->numMiniStat = n;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned off = kMiniStatFirst + i * kMiniStatSize;
    miniStatList& e = list[i];
    e.number1 = GetFour(v + off);
    e.number64 = get64(v + off + 4);
    iccuGetText(v, off + 12, kStatsVar, e.text1, sizeof e.text1);
    iccuGetText(v, off + 16, kStatsVar, e.text2, sizeof e.text2);
    iccuGetText(v, off + 20, kStatsVar, e.text3, sizeof e.text3);
    iccuGetText(v, off + 24, kStatsVar, e.text4, sizeof e.text4);
    e.number2 = GetFour(v + off + 28);
    e.flag1 = v[off + 32];
    e.flag2 = v[off + 33];
  }
  return RC_OK;
}

// This request has no fields of its own, so setting up the verb completes it.
int iccuPackDiBeginRestore(void* buf) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  iccuInitVerb(bytes(buf), VB_diBeginRestore, kBeginRestoreVar, 0);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, bytes(buf));
  return RC_OK;
}

int iccuUnpackDiBeginRestoreResp(void* buf, diBeginRestoreResp_t* r) {
  if (buf == nullptr || r == nullptr) return RC_PROTOCOL_ERROR;
  const unsigned char* v = bytes(buf);
  if (iccuVerbCode(v) != VB_diBeginRestoreResp) return RC_PROTOCOL_ERROR;
  r->replace = v[14];
  r->tapePrompt = v[15];
  r->procSubDirs = v[16];
  r->skipNTPermissions = v[17];
  r->skipNTSecurity = v[18];
  r->replaceForced = v[19];
  r->tapePromptForced = v[20];
  r->procSubDirsForced = v[21];
  r->skipNTPermsForced = v[22];
  r->skipNTSecForced = v[23];
  r->arDelPermitted = v[24];
  // The descriptor fills bytes 25 to 28, between the one-byte flags. Its offsets count from 49, so
  // an offset of 1 means byte 50; using the catalogue's start here would shift the text by one
  // byte.
  iccuGetText(v, 25, kBeginRestoreRespTextBase, r->dfltEvtLogRestDest,
              sizeof r->dfltEvtLogRestDest);
  r->imageIncremental = v[29];
  r->imageDeleteFiles = v[30];
  return RC_OK;
}

// Writes the largest of these layouts: the last field ends at byte 239 and the variable area
// starts at 296. As with the backup request, the caller vouches for the size of the buffer.
int iccuPackDiRestore(void* buf, const diRestoreReq_t* r) {
  if (buf == nullptr || r == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  iccuInitVerb(v, VB_diRestore, kRestoreVar, 1);
  // The restore request's texts travel even when empty.
  auto text = [v](unsigned off, const char* t) { iccuPutText(v, off, kRestoreVar, t, true); };
  // Writes five words as 20 bytes, with the third and fourth changing places: 1, 2, 3, 4, 5
  // travels as 1, 2, 4, 3, 5. Both restore orders go through here, so a reader has to undo the
  // same exchange for each.
  auto order = [v](unsigned off, const unsigned* words) {
    SetFour(v + off, words[0]);
    SetFour(v + off + 4, words[1]);
    SetFour(v + off + 8, words[3]);
    SetFour(v + off + 12, words[2]);
    SetFour(v + off + 16, words[4]);
  };
  text(14, r->node);
  SetTwo(v + 18, r->confirms);
  text(20, r->fsName);
  text(24, r->hl);
  text(28, r->ll);
  text(32, r->destination);
  v[36] = low(r->restoreType);
  SetFour(v + 37, r->rvqObjectType);
  v[41] = low(r->finished);
  SetFour(v + 42, r->fsID);
  // This id is already held as two halves. Writing the high one first gives the same eight bytes
  // that put64 would.
  SetFour(v + 46, r->versIdHi);
  SetFour(v + 50, r->versIdLo);
  order(54, r->restoreOrder);
  v[74] = low(r->objState);
  // Object info goes with an explicit length because it is binary and may contain zero bytes,
  // which would cut it short as a text. baseObjInfo and qryRespData are passed the same way.
  iccuPutBin(v, 75, kRestoreVar, r->objInfo, r->objInfoLen);
  v[79] = low(r->fullyWildcarded);
  v[80] = low(r->wildcarded);
  v[81] = low(r->procSubDirs);
  v[82] = low(r->restEntireFileSpace);
  v[83] = low(r->restoreVolInfo);
  v[84] = low(r->replaceFile);
  v[85] = low(r->overwrite);
  v[86] = low(r->restoreIfNewer);
  v[87] = low(r->dirsOnly);
  v[88] = low(r->filesOnly);
  v[89] = low(r->preservePath);
  // Seven raw bytes, 90 to 96, as with the dates at 119 and 164; a change in the size of nfDate
  // would overwrite the field that follows each of them.
  memcpy(v + 90, &r->pitDate, sizeof(nfDate));
  v[97] = low(r->skipNTPermissions);
  v[98] = low(r->skipNTSecurity);
  v[99] = low(r->tapePrompt);
  text(100, r->descr);
  SetFour(v + 104, r->restHives);
  v[108] = low(r->regActivate);
  SetFour(v + 109, r->imageSizeHi);
  SetFour(v + 113, r->imageSizeLo);
  v[117] = low(r->imageIncremental);
  v[118] = low(r->imageDeleteFiles);
  memcpy(v + 119, &r->imageInsertDate, sizeof(nfDate));
  text(126, r->objectSetName);
  v[130] = low(r->bsIsLocal);
  v[131] = low(r->groupType);
  SetFour(v + 132, r->groupObjIdHi);
  SetFour(v + 136, r->groupObjIdLo);
  iccuPutBin(v, 140, kRestoreVar, r->baseObjInfo, r->baseObjInfoLen);
  order(144, r->baseRestoreOrder);
  memcpy(v + 164, &r->insDate, sizeof(nfDate));
  v[171] = low(r->bIsGroupLeader);
  SetFour(v + 172, r->tocSetToken);
  SetFour(v + 176, r->nlsMsgId);
  text(180, r->groupPathName);
  SetFour(v + 184, r->zelType);
  text(188, r->zelInstanceName);
  v[192] = low(r->bIsZelFile);
  v[193] = low(r->bActivatedb);
  v[194] = low(r->bApplyLogs);
  SetFour(v + 195, r->actionType);
  text(199, r->mvxCfgPath);
  text(203, r->optFilePath);
  iccuPutBin(v, 207, kRestoreVar, r->qryRespData, r->qryRespDataLen);
  SetFour(v + 211, r->backDelType);
  text(215, r->virtualFS);
  text(219, r->virtualHL);
  // The descriptor before this one ends at 222 and this one starts at 224. Byte 223 is not written
  // here, so keep the literal offset and do not derive it from the previous field.
  text(224, r->requestToken);
  SetFour(v + 228, r->vssBitMap);
  text(232, r->vssRMSList);
  SetFour(v + 236, r->vssRestOpts);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, v);
  return RC_OK;
}

// Resembles the backup response but has its own offsets and widths: type takes two bytes here and
// one there, so the two readers cannot share code by shifting a base.
int iccuUnpackDiRestoreResp(void* buf, diRestoreResp_t* r) {
  if (buf == nullptr || r == nullptr) return RC_PROTOCOL_ERROR;
  const unsigned char* v = bytes(buf);
  if (iccuVerbCode(v) != VB_diRestoreResp) return RC_PROTOCOL_ERROR;
  r->fsID = GetFour(v + 14);
  iccuGetText(v, 18, kRestoreRespVar, r->srcHL, sizeof r->srcHL);
  iccuGetText(v, 22, kRestoreRespVar, r->srcLL, sizeof r->srcLL);
  iccuGetText(v, 26, kRestoreRespVar, r->destFS, sizeof r->destFS);
  iccuGetText(v, 30, kRestoreRespVar, r->destHL, sizeof r->destHL);
  iccuGetText(v, 34, kRestoreRespVar, r->destLL, sizeof r->destLL);
  // The size stays in two halves for the caller to join, unlike fileSize in the backup response,
  // which get64 has already combined.
  r->fileSizeHi = GetFour(v + 38);
  r->fileSizeLo = GetFour(v + 42);
  r->type = GetTwo(v + 46);
  r->resultCode = GetTwo(v + 48);
  r->msgType = v[50];
  iccuGetText(v, 51, kRestoreRespVar, r->reopenTime, sizeof r->reopenTime);
  r->compGroupType = GetTwo(v + 55);
  iccuGetText(v, 57, kRestoreRespVar, r->genericString, sizeof r->genericString);
  return RC_OK;
}
