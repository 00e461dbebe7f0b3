/*
 * Decodes the browser's request for a directory listing and encodes one directory entry per
 * answer. The reader fills a zeroed request structure and reports the first text that fails. The
 * sender takes the file space and path from the specification and the last name part from the
 * entry, adds the attributes in network form and as single fields, and sends the verb if all three
 * names could be converted.
 */
#include "diagent/dicu/dicudirent.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/netattrib.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"
#include "diagent/dicu/dicutext.h"

namespace {

constexpr unsigned short kVerbVersion = 1;
// The binding word's include/exclude state and the source of its statement.
constexpr unsigned kInExShift = 24, kSrcShift = 27, kThreeBits = 7;

}  // namespace

int dicuGetDirEntriesRequest(Sess_o* browserSess, dicuDirEntriesReq_t* req) {
  memset(req, 0, sizeof *req);
  unsigned char* verb = browserSess->sessGetBufferP(browserSess);
  auto off = [](const char* name) { return cuFieldOff(VB_diGetDirEntries, name); };
  const unsigned var = cuVarOff(VB_diGetDirEntries);
  req->confirms = static_cast<uint16_t>(cuGetU16(verb, off("confirms")));
  // The size of the destination member is the limit, so changing an array in the structure changes
  // what is accepted. After one failure the remaining texts are skipped and their members stay
  // empty from the memset.
  int rc = dicuGetText(verb, var, off("fs"), req->fs, sizeof req->fs);
  if (rc == RC_OK) rc = dicuGetText(verb, var, off("hl"), req->hl, sizeof req->hl);
  if (rc == RC_OK) rc = dicuGetText(verb, var, off("ll"), req->ll, sizeof req->ll);
  // The flags are read even after a text has failed; the caller must go by the result, not by
  // filled members.
  req->dirsOnly = static_cast<uint8_t>(cuGetU8(verb, off("dirsOnly")));
  req->filesOnly = static_cast<uint8_t>(cuGetU8(verb, off("filesOnly")));
  req->isWildcarded = static_cast<uint8_t>(cuGetU8(verb, off("isWildcarded")));
  req->isFullyWildcarded = static_cast<uint8_t>(cuGetU8(verb, off("isFullyWildcarded")));
  req->subdirObjs = static_cast<uint8_t>(cuGetU8(verb, off("subdirObjs")));
  req->funcType = static_cast<uint8_t>(cuGetU8(verb, off("funcType")));
  return rc;
}

int dicuSendDirEntryResp(Sess_o* browserSess, S_DirEntNode* entry, fileSpec_t* spec,
                         unsigned char dirEmpty, uint16_t type, unsigned char volMountPoint) {
  auto off = [](const char* name) { return cuFieldOff(VB_diDirEntryResp, name); };
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diDirEntryResp, b);
  if (rc != RC_OK) return rc;
  Attrib* a = &entry->attrib;
  cuPutU16(b, off("verbVersion"), kVerbVersion);
  int textRc = dicuPutUcs(b, off("fs"), spec->fs, CU_VAR_AREA_MAX);
  const int hlRc = dicuPutUcs(b, off("hl"), spec->hl, CU_VAR_AREA_MAX);
  const int llRc = dicuPutUcs(b, off("ll"), entry->name, CU_VAR_AREA_MAX);
  // All three texts are laid first, then the earliest failure in the order fs, hl, ll is kept.
  if (textRc == RC_OK) textRc = hlRc != RC_OK ? hlRc : llRc;
  cuPutU8(b, off("dirEmpty"), dirEmpty);
  NetAttribHdr hdr;
  AttribToNet(&hdr, a);
  unsigned char info[NAH_MAX_OBJINFO];
  memcpy(info, &hdr, NAH_LEN);
  // The dependent part follows the fixed header directly. A result of 0 or less adds nothing, and
  // the object information is then just the header of NAH_LEN bytes.
  const int dep = AttribDepToNetDep(info + NAH_LEN, &a->dep);
  cuPutBin(b, off("objInfo"), info, NAH_LEN + static_cast<unsigned>(dep > 0 ? dep : 0));
  cuPutU16(b, off("type"), type);
  cuPutU64(b, off("fileSizeHi"), off("fileSizeLo"), a->size);
  // Two three-bit values from one word, bits 24 to 26 and 27 to 29. With stateFlags 0x0A000000 the
  // state is 0x0A & 7 = 2 and the source is 1.
  cuPutU8(b, off("inexstat"), (a->stateFlags >> kInExShift) & kThreeBits);
  cuPutU8(b, off("ieSrcFile"), (a->stateFlags >> kSrcShift) & kThreeBits);
  nfDate d{};
  // createDate gets the date chosen by FIO_DATE_MINUS_INFINITE, not one of the entry's file times.
  // The same d serves all three dates, so each conversion must come directly before its put.
  fioAttrToNfdate(a, &d, FIO_DATE_MINUS_INFINITE, 0);
  cuPutDate(b, off("createDate"), d);
  fioAttrToNfdate(a, &d, FIO_DATE_ATIME, 0);
  cuPutDate(b, off("lastAccessDate"), d);
  fioAttrToNfdate(a, &d, FIO_DATE_MTIME, 0);
  cuPutDate(b, off("lastModifiedDate"), d);
  cuPutU32(b, off("mcNum"), a->mcNum);
  cuPutU8(b, off("bVolMountPoint"), volMountPoint);
  if (textRc != RC_OK) return textRc;
  return cuBuildSend(browserSess, b);
}
