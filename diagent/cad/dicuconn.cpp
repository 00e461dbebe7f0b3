/*
 * Builds, reads and sends the two verbs by which a session thread tells a browser the agent's
 * port. A caller first waits for the request and then answers it; the answer is built straight in
 * the session's own buffer, so nothing is allocated here. Failures found here become
 * RC_SESSION_FAILURE, while the session's own codes pass through unchanged.
 */
#include "diagent/cad/dicuconn.h"

#include <cstring>
#include <cwchar>

#include "common/com/session.h"
#include "common/string/cvtucs.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "dicuconn.cpp";

namespace {
constexpr unsigned char kExtendedType = 8;
constexpr unsigned char kMagic = 0xA5;
constexpr unsigned short kRespVersion = 1;
}  // namespace

unsigned dicuBuildConnectionResp(unsigned char* buf, const char* connectionData, int resultCode) {
  if (strlen(connectionData) > DICU_RESP_TEXT_MAX) return 0;
  wchar_t wide[DICU_RESP_TEXT_MAX + 1] = {};
  unsigned written = 0;
  if (psLocalToUcs(connectionData, 0, wide, sizeof wide, &written) < 0) return 0;
  Cvt2NfUcs(wide);
  // Four bytes a character in the wide form, two on the wire.
  const unsigned dataLen = written / 2;
  // For the port text "1581", written is 16, dataLen 8 and total 44.
  const unsigned total = DICU_RESP_FIXED + dataLen;
  // Clearing the fixed part first leaves the reserved bytes 20 to 35 zero; nothing below sets
  // them.
  memset(buf, 0, DICU_RESP_FIXED);
  SetTwo(buf, 0);
  buf[2] = kExtendedType;
  buf[3] = kMagic;
  SetFour(buf + 4, VB_diRequestConnectionResp);
  SetFour(buf + 8, total);
  SetTwo(buf + DICU_RESP_VERSION_OFF, kRespVersion);
  SetTwo(buf + DICU_RESP_DATA_OFF, 0);
  SetTwo(buf + DICU_RESP_DATA_LEN, static_cast<unsigned short>(dataLen));
  SetTwo(buf + DICU_RESP_RESULT_OFF, static_cast<unsigned short>(resultCode));
  memcpy(buf + DICU_RESP_FIXED, wide, dataLen);
  return total;
}

int dicuGetConnectionRequest(Sess_o* sess) {
  unsigned char* verb = nullptr;
  int rc = sess->sessRecvVerb(sess, &verb);
  if (rc != 0) return rc;
  // Byte 2 holds the code of a short header, or 8 to say that the code is the four-byte field at
  // offset 4.
  const unsigned code = verb[2] == kExtendedType ? GetFour(verb + 4) : verb[2];
  if (code != VB_diRequestConnection) return RC_SESSION_FAILURE;
  TRACE(TR_VERBINFO, "dicuGetConnectionRequest: Received a RequestConnection\n");
  return 0;
}

int dicuSendConnectionResp(Sess_o* sess, const char* connectionData, int resultCode) {
  unsigned char* buf = sess->sessGetBufferP(sess);
  if (buf == nullptr) return RC_SESSION_FAILURE;
  const unsigned len = dicuBuildConnectionResp(buf, connectionData, resultCode);
  if (len == 0) return RC_SESSION_FAILURE;
  if (TR_VERBDETAIL) trPrintFormattedDump(buf, len, 16);
  TRACE(TR_VERBINFO,
        "dicuSendConnectionResp: Sent a RequestConnectionResp\n"
        "                        connectionData %s\n",
        connectionData);
  return sess->sessSendVerb(sess, buf);
}
