/*
 * Builds and reads the connection verbs in place in the caller's buffer. A packer has iccuInitVerb
 * clear the fixed part and set the total length to the start of the variable area, stores the
 * fixed fields, then appends names or binary messages, each append growing that length; the trace
 * comes last so that it shows the finished verb. An unpacker compares the verb code before it
 * reads any field, then takes fixed fields from their byte offsets and follows descriptors for the
 * rest.
 */
#include "common/cu/iccuconn.h"

#include <cstring>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Variable-area offsets and field offsets of the catalogue.
constexpr unsigned kEmptyVerbVar = 30;  // request connection, ping, disconnect
// The descriptor takes bytes 14 to 17, so the result word follows at 18. Descriptor offsets count
// from the variable-area offset, not from the start of the verb.
constexpr unsigned kConnRespVar = 36;
constexpr unsigned kConnRespData = 14;
constexpr unsigned kConnRespResult = 18;

constexpr unsigned kIdentifyVar = 46;
constexpr unsigned kIdentifyCharSet = 14;
constexpr unsigned kIdentifyNode = 18;
constexpr unsigned kIdentifyMultiNode = 22;

constexpr unsigned kIdRespVar = 189;

constexpr unsigned kSignOnVar = 72;
constexpr unsigned kSignOnId = 14;

constexpr unsigned kSignOnRespVar = 45;

constexpr unsigned kAuthExVar = 38;
constexpr unsigned kAuthExNode = 14;
constexpr unsigned kAuthExUserid = 18;

// Each date has seven bytes, 14 to 20 and 21 to 27, before the two result bytes. The unpacker
// copies sizeof(nfDate) for each, so these offsets rely on nfDate being exactly that long.
constexpr unsigned kAuthResultDateNode = 14;
constexpr unsigned kAuthResultDateUserid = 21;
constexpr unsigned kAuthResultNode = 28;
constexpr unsigned kAuthResultUserid = 29;

unsigned char* bytes(void* buf) { return static_cast<unsigned char*>(buf); }

void traceVerb(unsigned char* verb) {
  // __LINE__ is taken here, so the trace names this helper's line and not that of the packer or
  // unpacker that called it.
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
}

// A verb without fields is its cleared fixed part alone: the total length stays at 30, and the
// buffer needs room for just those bytes.
int packEmpty(void* buf, unsigned code, unsigned short version) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  iccuInitVerb(bytes(buf), code, kEmptyVerbVar, version);
  traceVerb(bytes(buf));
  return RC_OK;
}

}  // namespace

int iccuPackConnectionRequest(void* buf) { return packEmpty(buf, VB_diRequestConnection, 0); }
int iccuPackDisconnect(void* buf) { return packEmpty(buf, VB_diDisconnect, 1); }
int iccuPackPing(void* buf) { return packEmpty(buf, VB_diPing, 1); }

int iccuUnpackConnectionResp(void* buf, short* result, char* text) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  const unsigned char* v = bytes(buf);
  // Returns before *result is written, so the caller must look at the return code first.
  if (iccuVerbCode(v) != VB_diRequestConnectionResp) return RC_SESSION_FAILURE;
  *result = static_cast<short>(GetTwo(v + kConnRespResult));
  // With a non-zero result, text keeps whatever it held before the call.
  if (*result == 0 && text != nullptr)
    iccuGetText(v, kConnRespData, kConnRespVar, text, ICCU_CONNDATA_SIZE);
  return RC_OK;
}

int iccuPackIdentify(void* buf, const char* nodeName, const char* multiNodeName) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  iccuInitVerb(v, VB_diIdentify, kIdentifyVar, 1);
  SetTwo(v + kIdentifyCharSet, ICCU_CHARSET_UCS2);
  // Moves the verb's end back from 46 to 45 so that the first name lands on byte 45 with
  // descriptor offset 0. For names "ab" and "c", the first takes 4 bytes (offset 0, end 49) and
  // the second 2 bytes (offset 4, end 51). Both calls must pass the same base, or the offsets
  // would be one off.
  SetFour(v + ICCU_OFF_LENGTH, ICCU_IDENTIFY_TEXT_BASE);
  iccuPutText(v, kIdentifyNode, ICCU_IDENTIFY_TEXT_BASE, nodeName, true);
  iccuPutText(v, kIdentifyMultiNode, ICCU_IDENTIFY_TEXT_BASE, multiNodeName, true);
  unsigned total = GetFour(v + ICCU_OFF_LENGTH);
  // The closing zero byte lies beyond both descriptors but counts in the total: an end of 51 gives
  // a length of 52. With two empty names the length is 46.
  v[total] = 0;
  SetFour(v + ICCU_OFF_LENGTH, total + 1);
  traceVerb(v);
  return RC_OK;
}

int iccuUnpackIdentifyResp(void* buf, diIdentifyResp_t* r) {
  if (buf == nullptr || r == nullptr) return RC_PROTOCOL_ERROR;
  const unsigned char* v = bytes(buf);
  // The caller's authNodeName is carried across the memset, as no field of the verb supplies it.
  // The clearing comes before the code check, so a verb of another code leaves no values of an
  // earlier response behind.
  char authNode[ICCU_NAME_SIZE];
  memcpy(authNode, r->authNodeName, sizeof authNode);
  memset(r, 0, sizeof *r);
  memcpy(r->authNodeName, authNode, sizeof authNode);
  if (iccuVerbCode(v) != VB_diIdentifyResp) return RC_PROTOCOL_ERROR;
  traceVerb(bytes(buf));

  r->verbVersion = GetTwo(v + 12);
  r->version = v[14];
  memcpy(&r->serverDateTime, v + 15, sizeof(nfDate));
  iccuGetText(v, 22, kIdRespVar, r->serverName, sizeof r->serverName);
  iccuGetText(v, 26, kIdRespVar, r->serverType, sizeof r->serverType);
  r->serverVer = GetTwo(v + 30);
  r->serverRel = GetTwo(v + 32);
  r->serverLev = GetTwo(v + 34);
  r->serverSubLev = GetTwo(v + 36);
  iccuGetText(v, 38, kIdRespVar, r->agentPlatformName, sizeof r->agentPlatformName);
  r->agentPathMax = GetFour(v + 42);
  r->agentNameMax = GetFour(v + 46);
  r->agentVolNameMax = GetFour(v + 50);
  r->agentFSNameMax = GetFour(v + 54);
  r->agentDirDelimiter = static_cast<char>(v[58]);
  r->agentVolDelimiter = static_cast<char>(v[59]);
  r->agentNDSDelimiter = static_cast<char>(v[60]);
  r->agentServerDelimiter = static_cast<char>(v[61]);
  r->casePreserving = v[62];
  r->caseInsensitive = v[63];
  r->useDriveLetters = v[64];
  r->useFsName = v[65];
  // The two maps are copied as raw bytes, 66 to 81 and 82 to 97; changing either member's size
  // would make its copy run into the next field or stop short.
  memcpy(r->agentFuncMap, v + 66, sizeof r->agentFuncMap);
  memcpy(r->funcMap, v + 82, sizeof r->funcMap);
  r->anyMatchChar = static_cast<char>(v[98]);
  r->exactMatchChar = static_cast<char>(v[99]);
  r->agentCharSet = GetTwo(v + 100);
  r->serverCharSet = GetTwo(v + 102);
  iccuGetText(v, 104, kIdRespVar, r->owner, sizeof r->owner);
  iccuGetText(v, 108, kIdRespVar, r->machineName, sizeof r->machineName);
  r->authentication = v[116];
  r->resultCode = GetTwo(v + 117);
  iccuGetText(v, 119, kIdRespVar, r->win32ComputerName, sizeof r->win32ComputerName);
  iccuGetText(v, 123, kIdRespVar, r->win32UserName, sizeof r->win32UserName);
  r->win32LocalSystemAcct = v[127];
  r->isClusterEnabled = v[128];
  r->bClusterDisksOnly = v[129];
  r->isWin2000 = v[130];
  memcpy(r->isSupported, v + 131, sizeof r->isSupported);
  r->isDotNET = v[135];
  r->proxyState = v[136];
  r->isLocalBackupset = v[137];
  iccuGetText(v, 138, kIdRespVar, r->SAName, sizeof r->SAName);
  iccuGetText(v, 142, kIdRespVar, r->SAType, sizeof r->SAType);
  r->SAVer = GetTwo(v + 146);
  r->SARel = GetTwo(v + 148);
  r->SALev = GetTwo(v + 150);
  r->SASubLev = GetTwo(v + 152);
  r->isLanFreeMode = v[154];
  r->agentBuild = v[155];
  r->agentMod = v[156];
  return RC_OK;
}

int iccuPackSignOn(void* buf, const char* id) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  iccuInitVerb(v, VB_diSignOn, kSignOnVar, 1);
  // With always set, a null or empty id still gets a descriptor, offset 0 and length 0, and the
  // verb ends at 72.
  iccuPutText(v, kSignOnId, kSignOnVar, id, true);
  traceVerb(v);
  return RC_OK;
}

int iccuUnpackSignOnResp(void* buf, char* platform, unsigned short* result,
                         unsigned char* regMethod, unsigned char* compression,
                         unsigned char* encryption, unsigned char* archDel,
                         unsigned char* backDel, unsigned char* disasterBackDel,
                         unsigned short* authorityLevel, int* isUnicode) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  const unsigned char* v = bytes(buf);
  // One flag drives all outputs, so each is set on both paths. Only platform may be null; the
  // other pointers are written unconditionally.
  bool ours = iccuVerbCode(v) == VB_diSignOnResp;
  if (platform != nullptr) platform[0] = '\0';
  if (ours && platform != nullptr) iccuGetText(v, 14, kSignOnRespVar, platform, ICCU_NAME_SIZE);
  *result = ours ? GetTwo(v + 18) : 0;
  *regMethod = ours ? v[20] : 0;
  *compression = ours ? v[21] : 0;
  *encryption = ours ? v[22] : 0;
  *archDel = ours ? v[23] : 0;
  *backDel = ours ? v[24] : 0;
  *disasterBackDel = ours ? v[25] : 0;
  *authorityLevel = ours ? GetTwo(v + 26) : 0;
  *isUnicode = ours ? v[28] : 0;
  return ours ? RC_OK : RC_PROTOCOL_ERROR;
}

int iccuPackSignOnAuthEx(void* buf, const unsigned char* nodeMsg, unsigned nodeLen,
                         const void* useridMsg, unsigned useridLen) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  iccuInitVerb(v, VB_diSignOnAuthEx, kAuthExVar, 0);
  // Order decides the layout. A node message of 20 bytes and a userid message of 8 give
  // descriptors (0, 20) and (20, 8) and a total of 38 + 28 = 66. If the node message is absent,
  // its descriptor stays zero and the userid message starts at offset 0.
  iccuPutBin(v, kAuthExNode, kAuthExVar, nodeMsg, nodeLen);
  iccuPutBin(v, kAuthExUserid, kAuthExVar, static_cast<const unsigned char*>(useridMsg),
             useridLen);
  traceVerb(v);
  return RC_OK;
}

int iccuUnPackSignOnAuthEx(void* buf, unsigned char* nodeMsg, unsigned* nodeLen,
                           void* useridMsg, unsigned* useridLen) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  const unsigned char* v = bytes(buf);
  // On this return the two lengths still hold the capacities passed in, so they must not be taken
  // as byte counts unless the call returned 0.
  if (iccuVerbCode(v) != VB_diSignOnAuthEx) return RC_PROTOCOL_ERROR;
  *nodeLen = iccuGetBin(v, kAuthExNode, kAuthExVar, nodeMsg, *nodeLen);
  *useridLen = iccuGetBin(v, kAuthExUserid, kAuthExVar, static_cast<unsigned char*>(useridMsg),
                          *useridLen);
  return RC_OK;
}

int iccuUnpackAuthResultEx(void* buf, nfDate* lastAccessNode, nfDate* lastAccessUserid,
                           unsigned char* resultNode, unsigned char* resultUserid) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  const unsigned char* v = bytes(buf);
  // Cleared ahead of the code check so that a foreign verb yields zero dates and results; a
  // missing buffer returns earlier and leaves the outputs untouched.
  memset(lastAccessNode, 0, sizeof *lastAccessNode);
  memset(lastAccessUserid, 0, sizeof *lastAccessUserid);
  *resultNode = 0;
  *resultUserid = 0;
  if (iccuVerbCode(v) != VB_diAuthResultEx) return RC_PROTOCOL_ERROR;
  memcpy(lastAccessNode, v + kAuthResultDateNode, sizeof(nfDate));
  memcpy(lastAccessUserid, v + kAuthResultDateUserid, sizeof(nfDate));
  *resultNode = v[kAuthResultNode];
  *resultUserid = v[kAuthResultUserid];
  return RC_OK;
}
