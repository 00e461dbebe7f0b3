/*
 * Answers whether an access rule's pattern matches objects stored on the server, by running a real
 * backup or archive query and judging only how it ends. buValidateAccess first obtains a file
 * specification, either built from the pattern or, for the interface library, supplied by the
 * caller. It then sends the query and lets a drain helper read the answers until a code other than
 * RC_OK arrives, which it maps to a BA_ACCESS result. A separate helper picks the owner name for
 * archive copies.
 */
#include "common/ba/walk/accessval.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

namespace {

constexpr uint8_t OBJTYPE_ANY = 254;
constexpr uint8_t STATE_ANY = 255;

// Reads the query's answers to the end; the objects are not looked at.
int drainBackup(Sess_o* sess, bool api) {
  char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
  uint32_t respFs = 0;
  for (;;) {
    Attrib a;
    ServerAttrib s{};
    int rc;
    if (api) {
      ApiReturnAttrib ra{};
      ApiQueryResp resp{};
      rc = apicuGetBackQryResp(sess, &respFs, hl, ll, &ra, &s, &resp, 0, nullptr, nullptr,
                               nullptr, 0);
    } else {
      rc = cuGetBackQryResp(sess, &respFs, hl, ll, &a, nullptr, &s, 0, nullptr, nullptr, 0, 0,
                            nullptr, 0, nullptr);
    }
    // Each round starts with a fresh ServerAttrib, so group entries allocated for this answer must
    // be freed here, before the exit test, or the final round would leak them.
    if (s.groupEntries) rvqFree(s.groupEntries, __FILE__, __LINE__);
    if (rc != RC_OK) return rc;
  }
}

int drainArchive(Sess_o* sess, bool api) {
  char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
  uint32_t respFs = 0;
  for (;;) {
    Attrib a;
    ServerAttrib s{};
    int rc;
    if (api) {
      ApiReturnAttrib ra{};
      ApiQueryResp resp{};
      rc = apicuGetArchQryResp(sess, &respFs, hl, ll, &ra, &s, nullptr, &resp, 0);
    } else {
      rc = cuGetArchQryResp(sess, &respFs, hl, ll, &a, &s, nullptr, 0, 0);
    }
    if (rc != RC_OK) return rc;
  }
}

}  // namespace

int buValidateAccess(Sess_o* sess, char ruleType, fileSpec_t** specP, corrSTable_t* fsTable,
                     const char* pattern) {
  const bool api = cuGetClientType(sess) == ctCLAPI;
  nfDate lo, hi;
  dateSetMinusInfinite(&lo);
  dateSetPlusInfinite(&hi);
  const int unicode = sess->sessIsUnicodeEnabled(sess);

  // A lone star covers everything and is accepted without asking the server. It returns before the
  // fsID test below, which would otherwise reject its file-space id of 0.
  if (pattern != nullptr && strcmp(pattern, "*") == 0) {
    if (!api) *specP = fmNewFileSpec("", "*", "/*");
    if (*specP == nullptr) return BA_ACCESS_NO_SPEC;
    fmSetFsCsType(*specP, unicode ? DS_FS_CS_UCS2 : 0);
    fmSetfsID(*specP, 0);
    return BA_ACCESS_VALID;
  }
  char* node = sess->sessGetString(sess, SESS_FROM_NODE);
  if (!api) {
    // parseRestOperand may write into the operand, so it gets a copy.
    std::string operand = pattern ? pattern : "";
    char fsName[DSP_REST_FS_NAME_SIZE] = "";
    *specP = parseRestOperand(&operand[0], node, fsName, fsTable, sess);
  }
  fileSpec_t* fs = *specP;
  if (fs == nullptr) return BA_ACCESS_NO_SPEC;
  if (fs->fsID == 0) return BA_ACCESS_NO_FS;
  if (fs->ll == nullptr || fs->ll[0] == '\0') {
    const char any[] = {fs->dirDelimiter ? fs->dirDelimiter : '/', '*', '\0'};
    fmSetFileName(fs, any);
  }
  cuBeginTxn(sess);
  const char* owner = sess->sessGetString(sess, SESS_FROM_OWNER);
  if (!owner) owner = "";
  int rc;
  if (ruleType == BA_RULE_BACKUP) {
    if (cuBackQry(sess, node, fs, OBJTYPE_ANY, 0, 0, owner, STATE_ANY, 2, &lo, 0) != RC_OK)
      return BA_ACCESS_QUERY_FAILED;
    rc = drainBackup(sess, api);
  } else {
    // The same open range from lo to hi is passed for both date pairs, so no archive copy is
    // excluded by date.
    if (cuArchQry(sess, node, fs, OBJTYPE_ANY, 0, 0, owner, 2, lo, hi, lo, hi, "*") != RC_OK)
      return BA_ACCESS_QUERY_FAILED;
    rc = drainArchive(sess, api);
  }
  // RC_FINISHED means the answers ended normally, and RC_SRV_NO_MATCH that there were none. Any
  // other code is a failed query, so an error is not mistaken for an empty result.
  if (rc == RC_FINISHED) return BA_ACCESS_VALID;
  if (rc == RC_SRV_NO_MATCH) return BA_ACCESS_NO_MATCH;
  return BA_ACCESS_QUERY_FAILED;
}

int baDetermineArchiveOwner(Sess_o* sess, char* ownerOut) {
  // A null session is accepted and treated like an empty owner name. A longer name is cut by
  // snprintf to fit with its terminating NUL.
  const char* owner = sess ? sess->sessGetString(sess, SESS_OWNER) : nullptr;
  if (owner == nullptr || owner[0] == '\0') owner = "root";
  snprintf(ownerOut, CU_QRY_OWNER_SIZE, "%s", owner);
  return 0;
}
