/*
 * Carries one browser setting from the diSendOption verb to the agent data file and back.
 * dicuGetOptionRequest checks and unpacks the verb, and dicuSendOptionRespRequest returns a result
 * code to the browser. dicuWriteOption and dicuReadOption both go through openStore and promptKey,
 * so they agree on the file and on the key. The store object lives for a single call, and a write
 * counts only once saveAllData has succeeded.
 */
#include "diagent/dicu/dicuopt.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/dcgdata.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicuopt.cpp";

namespace {

constexpr unsigned kCwdMax = 1073;
constexpr unsigned kOptionVarOff = 40;   // the variable area of diSendOption
constexpr unsigned kOptionRespLen = 15;  // what the browser expects, one short of the field
constexpr char kDataFileSuffix[] = "\\rvq.ini";
constexpr char kKeySuffix[] = ".supressPrompt";
// Stays inside this code: the write and the read turn it into RC_OK before returning.
constexpr int kNothingToDo = -1;  // an option type this agent does not keep

// For the address "srv1" the key is "srv1.supressPrompt". A null address leaves the suffix alone,
// so such sessions share one entry. The suffix's spelling is part of the stored key, and changing
// it would orphan saved values.
std::string promptKey(Sess_o* server) {
  const char* addr = server->sessGetString(server, SESS_SERVER_ADDRESS);
  return std::string(addr != nullptr ? addr : "") + kKeySuffix;
}

// Steps shared by the write and the read: the arguments, the type, the file.
int openStore(Sess_o* server, unsigned short type, const void* key, const void* value,
              std::unique_ptr<DcgBaseDataServer>* store) {
  if (server == nullptr || key == nullptr || value == nullptr) return RC_INVALID_PARM;
  if (type != DICU_OPT_SUPPRESS_PROMPT) return kNothingToDo;
  // Both sizes fit exactly: 1073 bytes of directory plus 9 for the suffix and its terminator make
  // 1082.
  char name[kCwdMax + sizeof kDataFileSuffix];
  dicuDataFileName(name, sizeof name);
  if (name[0] == '\0') return RC_UNKNOWN_ERROR;
  store->reset(new (std::nothrow) DcgBaseDataServer(name));
  return *store ? RC_OK : RC_NO_MEMORY;
}

}  // namespace

void dicuDataFileName(char* out, unsigned outSize) {
  out[0] = '\0';
  char cwd[kCwdMax + 1];
  if (getcwd(cwd, sizeof cwd) == nullptr || cwd[0] == '\0') return;
  // sizeof counts the terminator too, so the sum is the whole space needed. A name that does not
  // fit leaves out empty instead of cut.
  if (strlen(cwd) + sizeof kDataFileSuffix > outSize) return;
  strcpy(out, cwd);
  strcat(out, kDataFileSuffix);
}

int dicuGetOptionRequest(Sess_o* browser, unsigned short* optionType, char* key, char* value) {
  static const unsigned oType = cuFieldOff(VB_diSendOption, "optionType");
  static const unsigned oKey = cuFieldOff(VB_diSendOption, "key");
  static const unsigned oValue = cuFieldOff(VB_diSendOption, "value");
  unsigned char* verb = browser->sessGetBufferP(browser);
  if (verb == nullptr || cuVerbCode(verb) != VB_diSendOption || cuVerbLen(verb) < kOptionVarOff)
    return RC_SESSION_FAILURE;
  *optionType = static_cast<unsigned short>(cuGetU16(verb, oType));
  int rc = dicuGetText(verb, kOptionVarOff, oKey, key, DICU_OPT_TEXT_MAX + 1);
  if (rc == RC_OK) rc = dicuGetText(verb, kOptionVarOff, oValue, value, DICU_OPT_TEXT_MAX + 1);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "dicuGetOptionRequest(): key or value damaged or over %u bytes\n",
          DICU_OPT_TEXT_MAX);
    return rc;
  }
  TRACE(TR_VERBINFO, "dicuGetOptionRequest(): type %u, key '%s', value '%s'\n", *optionType, key,
        value);
  return RC_OK;
}

int dicuSendOptionRespRequest(Sess_o* browser, int rc) {
  static const unsigned oVersion = cuFieldOff(VB_diSendOptionResp, "verbVersion");
  static const unsigned oRc = cuFieldOff(VB_diSendOptionResp, "rc");
  // A buffer of its own: the request's is the session's.
  auto* buf = static_cast<unsigned char*>(
      rvqCalloc(1, cuVarOff(VB_diSendOptionResp) + 16, trSrcFile, __LINE__));
  if (buf == nullptr) return RC_NO_MEMORY;
  // Bytes 0 and 1 stay zero from the allocation; the real code and length follow as four-byte
  // values at 4 and 8.
  buf[2] = CU_EXTENDED_CODE_BYTE;
  buf[3] = CU_VERB_MAGIC;
  SetFour(buf + 4, VB_diSendOptionResp);
  SetFour(buf + 8, kOptionRespLen);
  SetTwo(buf + oVersion, 1);
  // Only the low 16 bits travel: 136 arrives unchanged, -1 would go as 65535.
  SetTwo(buf + oRc, static_cast<unsigned short>(rc));
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, buf);
  const int sent = browser->sessSendVerb(browser, buf);
  rvqFree(buf, trSrcFile, __LINE__);
  return sent;
}

// key is checked for null but does not choose the entry; the server's address does.
int dicuWriteOption(Sess_o* server, unsigned short optionType, const char* key, const char* value) {
  std::unique_ptr<DcgBaseDataServer> store;
  int rc = openStore(server, optionType, key, value, &store);
  if (rc != RC_OK) return rc == kNothingToDo ? RC_OK : rc;
  char upper[DICU_OPT_TEXT_MAX + 1];
  // Cutting a longer value is harmless here, since a text over 64 bytes cannot equal "TRUE".
  snprintf(upper, sizeof upper, "%s", value);
  StrUpper(upper);
  store->setInt(promptKey(server).c_str(), strcmp(upper, "TRUE") == 0 ? 1 : 0);
  if (store->saveAllData() != 0) {
    TRACE(TR_GENERAL, "dicuWriteOption(): the data file %s was not saved\n",
          store->getDataFilename());
    return RC_WRITE_ERROR;
  }
  return RC_OK;
}

// With an option type that is not kept, *value is left as the caller set it although the result is
// RC_OK.
int dicuReadOption(Sess_o* server, unsigned short optionType, const char* key, int* value) {
  std::unique_ptr<DcgBaseDataServer> store;
  int rc = openStore(server, optionType, key, value, &store);
  if (rc != RC_OK) return rc == kNothingToDo ? RC_OK : rc;
  store->getInt(promptKey(server).c_str(), value, 0);
  return RC_OK;
}
