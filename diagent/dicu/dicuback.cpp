/*
 * Builds the answer that reports one backed-up object to the browser, sends it and flushes the
 * session, so that the result does not wait for later verbs.
 */
#include "diagent/dicu/dicuback.h"

#include <utility>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"

int dicuSendBackupResp(Sess_o* browserSess, char* fs, char* hl, char* ll,
                       unsigned long long fileSize, unsigned char type, char* reopenTime,
                       int resultCode, unsigned short msgType) {
  auto off = [](const char* name) { return cuFieldOff(VB_diBackupResp, name); };
  static const unsigned oVersion = off("verbVersion"), oFs = off("fs"), oHl = off("hl"),
                        oLl = off("ll"), oSizeHi = off("fileSizeHi"), oSizeLo = off("fileSizeLo"),
                        oType = off("type"), oResult = off("resultCode"), oMsgType = off("msgType"),
                        oReopen = off("reopenTime");
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diBackupResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  int textRc = RC_OK;
  // The four pairs must have the same type for this list to compile, so each text is a plain
  // char*. The first failure is kept.
  for (auto [desc, text] : {std::pair{oFs, fs}, std::pair{oHl, hl}, std::pair{oLl, ll},
                            std::pair{oReopen, reopenTime}}) {
    const int r = dicuPutUcs(b, desc, text, CU_VAR_AREA_MAX);
    if (textRc == RC_OK) textRc = r;
  }
  cuPutU64(b, oSizeHi, oSizeLo, fileSize);
  cuPutU8(b, oType, type);
  // The low 16 bits go out: -1 becomes 65,535.
  cuPutU16(b, oResult, static_cast<unsigned>(resultCode) & 0xFFFF);
  cuPutU8(b, oMsgType, msgType);
  if (textRc != RC_OK) return textRc;
  rc = cuBuildSend(browserSess, b);
  if (rc != RC_OK) return rc;
  // Reached after a successful send, so a failure returned from here concerns the flush alone.
  return browserSess->sessFlushVerb(browserSess);
}
