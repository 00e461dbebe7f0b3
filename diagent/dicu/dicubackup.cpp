/*
 * Decodes the browser's backup and preview requests and builds the backup defaults and the plain
 * result answer. The two readers clear the request and pass a Reader over the verb, which converts
 * texts and keeps the first failure for the return value. The defaults come from the options of
 * one session and are sent on another, the browser's. Their domain list is shortened to whole
 * entries so that it and the date fit in the verb.
 */
#include "diagent/dicu/dicubackup.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicubackup.cpp";

namespace {

constexpr unsigned short kVerbVersion = 1;
// The two characters behind every DOMAIN entry of the answer.
constexpr char kDomainSeparator[] = "\\/";
// Sizes below are counted in bytes on the wire, two for each character.
constexpr unsigned kUcsBytes = 2;
// MEMORYEFFICIENTBACKUP as the browser shows it.
constexpr unsigned char kIncrSpeedMemEfficient = 2, kIncrSpeedNormal = 1;
constexpr unsigned kArchSymLinkAsLink = 2;

// Gives null for a missing session or one without the options callback; forced and
// dicuSendBeginBackupResp both accept that null.
clientOptions* optionsOf(Sess_o* s) {
  return s != nullptr && s->sessGetOptions != nullptr ? s->sessGetOptions(s) : nullptr;
}

// Gives 1 when the option object reports the option as forced by the server, else 0. Without
// options the answer is 0, and any nonzero flag is reduced to 1 for the one-byte field.
unsigned char forced(clientOptions* o, unsigned short id) {
  int f = 0;
  if (o != nullptr) o->optIsOptServerForced(id, &f);
  return f != 0 ? 1 : 0;
}

// UCS-2 bytes of a local text; 0 for one without a local form.
unsigned ucsBytes(const char* text) {
  // With a null target mbstowcs just counts the characters, without the terminator and by the
  // current locale. "/home" counts 5 and gives 10 bytes; an invalid sequence returns -1 and gives
  // 0.
  const size_t n = mbstowcs(nullptr, text, 0);
  return n == static_cast<size_t>(-1) ? 0 : static_cast<unsigned>(n) * kUcsBytes;
}

// The reader's steps over one received verb: the first failure stays and
// the later steps do nothing.
struct Reader {
  unsigned char* verb;
  unsigned varOff;
  int rc = RC_OK;
  // Empties the target before looking at rc, so texts that follow a failure are left as empty
  // strings. The failure is traced once, by the step that met it.
  void text(unsigned descOff, char* out, unsigned outSize) {
    out[0] = '\0';
    if (rc != RC_OK) return;
    rc = dicuGetText(verb, varOff, descOff, out, outSize);
    if (rc != RC_OK)
      TRACE(TR_VERBINFO, "%s: the text at %u does not fit its %u bytes\n", trSrcFile, descOff,
            outSize);
  }
  // The number reads do not look at rc: numbers are still filled in after a text has failed.
  uint8_t u8(unsigned off) const { return static_cast<uint8_t>(cuGetU8(verb, off)); }
  uint32_t u32(unsigned off) const { return cuGetU32(verb, off); }
};

}  // namespace

// Decodes diBackup into req and returns the first text failure. A request can be partly filled
// when that happens, so the result must be checked before req is used.
int dicuGetBackupRequest(Sess_o* browserSess, dicuBackupReq_t* req) {
  memset(req, 0, sizeof *req);
  unsigned char* verb = browserSess->sessGetBufferP(browserSess);
  auto off = [](const char* name) { return cuFieldOff(VB_diBackup, name); };
  // rc is left out of the braces and so starts at RC_OK.
  Reader r{verb, cuVarOff(VB_diBackup)};
  req->confirms = static_cast<uint16_t>(cuGetU16(verb, off("confirms")));
  r.text(off("node"), req->node, sizeof req->node);
  r.text(off("fs"), req->fs, sizeof req->fs);
  r.text(off("hl"), req->hl, sizeof req->hl);
  r.text(off("ll"), req->ll, sizeof req->ll);
  req->backupType = r.u8(off("backupType"));
  req->fullyWildcarded = r.u8(off("fullyWildcarded"));
  req->wildcarded = r.u8(off("wildcarded"));
  req->isSubdirsIncluded = r.u8(off("isSubdirsIncluded"));
  req->backupVolInfo = r.u8(off("backupVolInfo"));
  req->dirsOnly = r.u8(off("dirsOnly"));
  req->filesOnly = r.u8(off("filesOnly"));
  req->journaled = r.u8(off("journaled"));
  req->solveSparseTree = r.u8(off("solveSparseTree"));
  r.text(off("archDescription"), req->archDescription, sizeof req->archDescription);
  req->deleteAfterArchive = r.u8(off("deleteAfterArchive"));
  req->isEntireFilespace = r.u8(off("isEntireFilespace"));
  req->isRootDir = r.u8(off("isRootDir"));
  req->compression = r.u8(off("compression"));
  req->compressAlways = r.u8(off("compressAlways"));
  req->skipNTPermissions = r.u8(off("skipNTPermissions"));
  req->skipNTSecurity = r.u8(off("skipNTSecurity"));
  req->incrSpeed = r.u8(off("incrSpeed"));
  req->tapePrompt = r.u8(off("tapePrompt"));
  // A class text of one character or less is no class.
  {
    unsigned char* p = nullptr;
    unsigned short n = 0;
    // A field that cannot be located is skipped without touching r.rc, so it does not refuse the
    // request; archMC then stays empty from the memset.
    if (cuGetFieldAt(verb, r.varOff, off("overrideInclExclList"), &p, &n) == RC_OK && n >= 2)
      r.text(off("overrideInclExclList"), req->archMC, sizeof req->archMC);
  }
  req->backHives = r.u32(off("backHives"));
  req->backupRegistry = r.u8(off("backupRegistry"));
  req->objectType = r.u32(off("objectType"));
  req->archSymLink = r.u8(off("archSymLink"));
  req->imageTOC = r.u8(off("imageTOC"));
  req->finished = r.u8(off("finished"));
  req->dRecover = r.u8(off("dRecover"));
  req->txnFilesOnly = r.u8(off("txnFilesOnly"));
  r.text(off("DRImageDestination"), req->drImageDestination, sizeof req->drImageDestination);
  r.text(off("driveLetter"), req->driveLetter, sizeof req->driveLetter);
  req->zelType = r.u32(off("zelType"));
  r.text(off("zelInstanceName"), req->zelInstanceName, sizeof req->zelInstanceName);
  req->nlsMsgId = r.u32(off("nlsMsgId"));
  req->bumpSpecsCount = r.u8(off("bumpSpecsCount"));
  req->actionType = r.u32(off("actionType"));
  r.text(off("mvxCfgPath"), req->mvxCfgPath, sizeof req->mvxCfgPath);
  r.text(off("optFilePath"), req->optFilePath, sizeof req->optFilePath);
  // The group fields are read for these three backup types alone. For the others virtualFS,
  // virtualHL and parentGroupId keep the zeros of the memset.
  if (req->backupType == 3 || req->backupType == 10 || req->backupType == 28) {
    r.text(off("virtualFS"), req->virtualFS, sizeof req->virtualFS);
    r.text(off("virtualHL"), req->virtualHL, sizeof req->virtualHL);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Halves of 1 and 2 give 4,294,967,298.
    req->parentGroupId = static_cast<uint64_t>(r.u32(off("parentGroupIdHi"))) << 32 |
                         r.u32(off("parentGroupIdLo"));
  }
  req->isRemoteNode = r.u8(off("isRemoteNode"));
  r.text(off("remoteNodeName"), req->remoteNodeName, sizeof req->remoteNodeName);
  r.text(off("remoteNodeHlAddress"), req->remoteNodeHlAddress, sizeof req->remoteNodeHlAddress);
  r.text(off("remoteNodeLlAddress"), req->remoteNodeLlAddress, sizeof req->remoteNodeLlAddress);
  // The verb's request, backupXML and providerId are stored under names that begin with vss.
  r.text(off("request"), req->vssRequest, sizeof req->vssRequest);
  r.text(off("backupXML"), req->vssBackupXML, sizeof req->vssBackupXML);
  r.text(off("providerId"), req->vssProviderId, sizeof req->vssProviderId);
  req->vssBackupType = r.u8(off("vssBackupType"));
  req->isPartialFileSupport = r.u8(off("isPartialFileSupport"));
  req->backupDestination = r.u8(off("backupDestination"));
  req->isBackupPreview = r.u8(off("isBackupPreview"));
  req->isUseVSS = r.u8(off("isUseVSS"));
  r.text(off("kvrMC"), req->kvrMC, sizeof req->kvrMC);
  r.text(off("localMC"), req->localMC, sizeof req->localMC);
  req->vssBitMap = r.u32(off("vssBitMap"));
  req->bIsFSCaseSensitive = r.u8(off("bIsFSCaseSensitive"));
  r.text(off("macHfsFsName"), req->macHfsFsName, sizeof req->macHfsFsName);
  req->bIsMacHfsFS = r.u8(off("bIsMacHfsFS"));
  return r.rc;
}

// Joins the domain names, each followed by the separator, until room is used up. room counts UCS-2
// bytes, although the returned string is local text. The walk ends at the first entry that does
// not fit, even if a later one would, and *cut tells the caller so.
std::string dicuDomainText(DomainEntryList* list, unsigned room, bool* cut) {
  std::string text;
  unsigned used = 0;
  *cut = false;
  const unsigned sep = ucsBytes(kDomainSeparator);
  for (DomainEntryList* d = list; d != nullptr; d = d->next) {
    // A null name counts as empty and adds just its separator.
    const char* name = d->name != nullptr ? d->name : "";
    const unsigned need = ucsBytes(name) + sep;
    // With room for 30 bytes, "/home" takes 10 + 4 and "/usr" 8 + 4, which makes 26. A following
    // "/" needs 2 + 4 and would reach 32, so it is left out whole. An exact fit is accepted.
    if (used + need > room) {
      *cut = true;
      break;
    }
    text += name;
    text += kDomainSeparator;
    used += need;
  }
  return text;
}

int dicuSendBeginBackupResp(Sess_o* sess, Sess_o* browserSess, void**) {
  auto off = [](const char* name) { return cuFieldOff(VB_diBeginBackupResp, name); };
  clientOptions* o = optionsOf(sess);
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diBeginBackupResp, b);
  if (rc != RC_OK) return rc;
  // Must run before the first field is written. It gives every option field a defined 0 when the
  // session has no options, and the buffer has to hold DICU_BEGIN_BACKUP_MAX bytes.
  memset(b.verb, 0, DICU_BEGIN_BACKUP_MAX);
  cuPutU16(b, off("verbVersion"), kVerbVersion);
  if (o != nullptr) {
    const optValues_t& v = o->opt;
    cuPutU8(b, off("compression"), v.COMPRESSION & 0xFF);
    cuPutU8(b, off("compressAlways"), v.COMPRESSALWAYS & 0xFF);
    cuPutU8(b, off("skipNTPermissions"), v.SKIPNTPERMISSIONS & 0xFF);
    cuPutU8(b, off("skipNTSecurity"), v.SKIPNTSECURITYCRC & 0xFF);
    cuPutU8(b, off("tapePrompt"), v.TAPEPROMPT & 0xFF);
    cuPutU8(b, off("backupRegistry"), v.BACKUPREGISTRY & 0xFF);
    cuPutU8(b, off("incrSpeed"),
            v.MEMORYEFFICIENTBACKUP ? kIncrSpeedMemEfficient : kIncrSpeedNormal);
    cuPutU8(b, off("compressionForced"), forced(o, OPT_COMPRESSION));
    cuPutU8(b, off("compressAlwaysForced"), forced(o, OPT_COMPRESSALWAYS));
    cuPutU8(b, off("skipNTPermsForced"), forced(o, OPT_SKIPNTPERMISSIONS));
    cuPutU8(b, off("skipNTSecForced"), forced(o, OPT_SKIPNTSECURITYCRC));
    cuPutU8(b, off("incrSpeedForced"), forced(o, OPT_MEMORYEFFICIENTBACKUP));
    cuPutU8(b, off("tapePromptForced"), forced(o, OPT_TAPEPROMPT));
    cuPutU8(b, off("backupRegForced"), forced(o, OPT_BACKUPREGISTRY));
    cuPutU8(b, off("domainForced"), forced(o, OPT_DOMAIN));
    // The sense is turned round here: option value 2 is sent as 0, any other value as 1.
    cuPutU8(b, off("archSymLink"), v.ARCHSYMLINKASFILE == kArchSymLinkAsLink ? 0 : 1);
    cuPutU8(b, off("snapProviderFs"), v.SNAPSHOTPROVIDERFS & 0xFF);
  }
  cuPutU8(b, off("backupImageTOC"), 0);

  nfDate today{};
  dateLocal(&today);
  char date[DATE_TEXT_SIZE] = "";
  dateFmt(&today, date, nullptr);
  // Strips the trailing blanks from the end backwards, so that they take no room in the verb; n >
  // 0 stops the loop on an empty or blank text.
  for (size_t n = strlen(date); n > 0 && date[n - 1] == ' '; --n) date[n - 1] = '\0';

  // The list takes what the verb has left after the fixed part and the date.
  const unsigned fixed = cuVarOff(VB_diBeginBackupResp);
  const unsigned dateBytes = ucsBytes(date);
  // The date is measured first because the list gets the remainder; a date of ten characters takes
  // 20 bytes from it. The subtraction is unsigned, so the fixed part and the date together must
  // not exceed the maximum.
  const unsigned room = DICU_BEGIN_BACKUP_MAX - fixed - dateBytes;
  bool cut = false;
  const std::string domain =
      dicuDomainText(o != nullptr ? o->domainList : nullptr, room, &cut);
  // A shortened list is no failure: it is logged and traced, and the answer still goes out with
  // the entries that fit.
  if (cut) {
    char line[160];
    snprintf(line, sizeof line,
             "The DOMAIN list is longer than the browser's backup defaults take; its entries "
             "end after %zu bytes\n",
             domain.size());
    LogMsg(line);
    TRACE(TR_GENERAL, "%s", line);
  }
  int textRc = dicuPutUcs(b, off("domainList"), domain.c_str(), CU_VAR_AREA_MAX);
  const int descRc = dicuPutUcs(b, off("archDescription"), date, CU_VAR_AREA_MAX);
  // The list's failure takes precedence over the date's; either one stops the send.
  if (textRc == RC_OK) textRc = descRc;
  if (textRc != RC_OK) return textRc;
  return cuBuildSend(browserSess, b);
}

// Decodes diPreview as dicuGetBackupRequest does diBackup, with fewer fields and none that depend
// on the backup type. The first text failure is the result.
int dicuGetPreviewRequest(Sess_o* browserSess, dicuPreviewReq_t* req) {
  memset(req, 0, sizeof *req);
  unsigned char* verb = browserSess->sessGetBufferP(browserSess);
  auto off = [](const char* name) { return cuFieldOff(VB_diPreview, name); };
  Reader r{verb, cuVarOff(VB_diPreview)};
  r.text(off("node"), req->node, sizeof req->node);
  r.text(off("fs"), req->fs, sizeof req->fs);
  r.text(off("hl"), req->hl, sizeof req->hl);
  r.text(off("ll"), req->ll, sizeof req->ll);
  req->backupType = r.u8(off("backupType"));
  req->fullyWildcarded = r.u8(off("fullyWildcarded"));
  req->wildcarded = r.u8(off("wildcarded"));
  req->isSubdirsIncluded = r.u8(off("isSubdirsIncluded"));
  req->dirsOnly = r.u8(off("dirsOnly"));
  req->filesOnly = r.u8(off("filesOnly"));
  req->solveSparseTree = r.u8(off("solveSparseTree"));
  req->isEntireFilespace = r.u8(off("isEntireFilespace"));
  req->objectType = r.u32(off("objectType"));
  req->finished = r.u8(off("finished"));
  r.text(off("driveLetter"), req->driveLetter, sizeof req->driveLetter);
  req->filter = r.u8(off("filter"));
  req->isFirst = r.u8(off("isFirst"));
  r.text(off("prevFileName"), req->prevFileName, sizeof req->prevFileName);
  return r.rc;
}

// Tells the browser the outcome of an operation. The parameter rc is the code to report, while the
// returned value says whether the answer could be built and sent.
int dicuSendResponse(Sess_o* browserSess, int rc) {
  static const unsigned oVersion = cuFieldOff(VB_diResponse, "verbVersion");
  static const unsigned oResp = cuFieldOff(VB_diResponse, "resp");
  CuBuild b;
  const int brc = cuBuildStart(browserSess, VB_diResponse, b);
  if (brc != RC_OK) return brc;
  cuPutU16(b, oVersion, kVerbVersion);
  // Keeps the low 16 bits: 136 goes out unchanged, and -1 as 65,535.
  cuPutU16(b, oResp, static_cast<unsigned>(rc) & 0xFFFF);
  return cuBuildSend(browserSess, b);
}
