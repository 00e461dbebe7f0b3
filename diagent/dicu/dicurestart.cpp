#include "diagent/dicu/dicurestart.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/cu/restartopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicurestart.cpp";

namespace {

constexpr unsigned kVerbVersion = 1;

nfDate dateAt(const unsigned char* verb, unsigned off) {
  nfDate d;
  memcpy(&d, verb + off, sizeof d);
  return d;
}

unsigned char* received(Sess_o* browser, unsigned code) {
  unsigned char* v = browser->sessGetBufferP(browser);
  return v != nullptr && cuVerbLen(v) >= cuVarOff(code) ? v : nullptr;
}

}  // namespace

int dicuGetRestartListRequest(Sess_o* browserSess, char* node, char* owner) {
  auto off = [](const char* n) { return cuFieldOff(VB_diGetRestartList, n); };
  unsigned char* v = received(browserSess, VB_diGetRestartList);
  if (v == nullptr) return RC_SESSION_FAILURE;
  if (cuGetU16(v, off("verbVersion")) != kVerbVersion) return RC_PROTOCOL_ERROR;
  const unsigned varOff = cuVarOff(VB_diGetRestartList);
  int rc = dicuGetText(v, varOff, off("node"), node, RESTART_NODE_SIZE);
  if (rc == RC_OK) rc = dicuGetText(v, varOff, off("owner"), owner, RESTART_NODE_SIZE);
  return rc;
}

int dicuSendRestartEntry(Sess_o* browserSess, RestartEntry_t* e) {
  auto off = [](const char* n) { return cuFieldOff(VB_diRestartEntry, n); };
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diRestartEntry, b);
  if (rc != RC_OK) return rc;
  int textRc = RC_OK;
  auto text = [&](const char* field, const char* s) {
    const int t = dicuPutUcs(b, off(field), s, CU_VAR_AREA_MAX);
    if (textRc == RC_OK) textRc = t;
  };
  cuPutU16(b, off("verbVersion"), kVerbVersion);
  text("node", e->node);
  text("owner", e->owner);
  cuPutDate(b, off("pitDate"), e->pitRestDate);
  cuPutDate(b, off("startDate"), e->restStartTime);
  cuPutU8(b, off("objType"), e->objType);
  cuPutU8(b, off("mountWait"), e->mountWait);
  cuPutU8(b, off("inclTopDir"), e->includeTopDir);
  cuPutU8(b, off("confirmReq"), e->confirmsRequested);
  cuPutU8(b, off("reqMigr"), e->requestMigrInfo);
  cuPutU8(b, off("aclReq"), e->aclInfoRequested);
  cuPutU32(b, off("maxTxnByteLimit"), e->maxTxnByteLimit);
  cuPutU32(b, off("minFileSize"), e->minFileSize);
  cuPutU8(b, off("preservePath"), e->preservePath);
  cuPutU8(b, off("replaceFile"), e->replaceFile);
  cuPutU8(b, off("procSubDirs"), e->procSubDirs);
  cuPutU32(b, off("sessionNum"), e->sessionNum);
  text("source", e->srcName);
  text("destination", e->destName);
  if (textRc != RC_OK) return textRc;
  return cuBuildSend(browserSess, b);
}

int dicuGetRestartEntry(Sess_o* browserSess, RestartEntry_t* e, unsigned short* confirms,
                        int* cancel, int* restart) {
  auto off = [](const char* n) { return cuFieldOff(VB_diRestartEntry, n); };
  unsigned char* v = received(browserSess, VB_diRestartEntry);
  if (v == nullptr) return RC_SESSION_FAILURE;
  if (cuGetU16(v, off("verbVersion")) != kVerbVersion) return RC_PROTOCOL_ERROR;
  memset(e, 0, sizeof *e);
  const unsigned varOff = cuVarOff(VB_diRestartEntry);
  int rc = dicuGetText(v, varOff, off("node"), e->node, sizeof e->node);
  if (rc == RC_OK) rc = dicuGetText(v, varOff, off("owner"), e->owner, sizeof e->owner);
  if (rc == RC_OK) rc = dicuGetText(v, varOff, off("source"), e->srcName, sizeof e->srcName);
  if (rc == RC_OK)
    rc = dicuGetText(v, varOff, off("destination"), e->destName, sizeof e->destName);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "dicuGetRestartEntry(): a name is damaged or over its field\n");
    return rc;
  }
  *confirms = static_cast<unsigned short>(cuGetU16(v, off("confirms")));
  e->pitRestDate = dateAt(v, off("pitDate"));
  e->restStartTime = dateAt(v, off("startDate"));
  e->objType = static_cast<uint8_t>(cuGetU8(v, off("objType")));
  e->mountWait = static_cast<uint8_t>(cuGetU8(v, off("mountWait")));
  e->includeTopDir = static_cast<uint8_t>(cuGetU8(v, off("inclTopDir")));
  e->confirmsRequested = static_cast<uint8_t>(cuGetU8(v, off("confirmReq")));
  e->requestMigrInfo = static_cast<uint8_t>(cuGetU8(v, off("reqMigr")));
  e->aclInfoRequested = static_cast<uint8_t>(cuGetU8(v, off("aclReq")));
  e->maxTxnByteLimit = cuGetU32(v, off("maxTxnByteLimit"));
  e->minFileSize = cuGetU32(v, off("minFileSize"));
  e->preservePath = static_cast<uint8_t>(cuGetU8(v, off("preservePath")));
  e->replaceFile = static_cast<uint8_t>(cuGetU8(v, off("replaceFile")));
  e->procSubDirs = static_cast<uint8_t>(cuGetU8(v, off("procSubDirs")));
  e->sessionNum = cuGetU32(v, off("sessionNum"));
  *cancel = cuGetU8(v, off("cancel"));
  *restart = cuGetU8(v, off("restart"));
  return RC_OK;
}
