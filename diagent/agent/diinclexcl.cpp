/*
 * Serves two requests about include/exclude statements. diGetIEInfo asks the policy which pattern
 * decides a named object, looks up the file that pattern came from and returns both texts.
 * diInclExcl takes a statement typed in the browser and hands it to iePrepareStatement, answering
 * with a diResponse that carries the result code. Both call CheckSession with SESS_LOAD_POLICY
 * before they fetch the policy from the server session.
 */
#include "diagent/agent/diinclexcl.h"

#include <cstring>
#include <memory>

#include "common/ba/inclexcl/ieedit.h"
#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/pol/inclexcl.h"
#include "common/signon/sesscntl.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "diinclexcl.cpp";

namespace {

constexpr unsigned kPatternDesc = 16;  // diInclExcl
constexpr unsigned kNameDesc = 18;     // diGetIEInfo
constexpr unsigned kIePatternDesc = 14;
constexpr unsigned kSrcFileDesc = 18;
constexpr unsigned kTextRoom = 4 * (PB_PATTERN_TEXT_MAX + IE_NAME_MAX + 2);

// A UCS-2 field holding a NUL character: its text would end there.
bool holdsNul(unsigned char* verb, unsigned varOff, unsigned descOff) {
  // Bytes are tested in aligned pairs, so 41 00 00 42 holds no NUL although two zero bytes touch,
  // while 00 41 00 00 does. An odd last byte is ignored.
  unsigned char* p = nullptr;
  unsigned short n = 0;
  // An unreadable field is not reported here; dicuGetText reads the same field next and gives its
  // own code.
  if (cuGetFieldAt(verb, varOff, descOff, &p, &n) != RC_OK) return false;
  for (unsigned i = 0; i + 1 < n; i += 2)
    if (p[i] == 0 && p[i + 1] == 0) return true;
  return false;
}

int sendResponse(Sess_o* browser, int rc) {
  static const unsigned oVersion = cuFieldOff(VB_diResponse, "verbVersion");
  static const unsigned oResp = cuFieldOff(VB_diResponse, "resp");
  CuBuild b;
  int st = cuBuildStart(browser, VB_diResponse, b);
  if (st != RC_OK) return st;
  cuPutU16(b, oVersion, 1);
  cuPutU16(b, oResp, static_cast<unsigned>(rc));
  return cuBuildSend(browser, b);
}

// Lets unique_ptr return memory from rvqCalloc through rvqFree, the matching release, instead of
// delete.
struct FreeBuf {
  void operator()(unsigned char* p) const { rvqFree(p, trSrcFile, __LINE__); }
};

}  // namespace

int diGetIEInfo(Sess_o* server, Sess_o* browser, void**) {
  // The empty pattern and the option file source are what the answer is built from when the
  // session check fails and ieGetPattern is not run.
  char pattern[PB_PATTERN_TEXT_MAX] = "";
  unsigned source = IE_SRC_OPTFILE;
  clientOptions* opts = server->sessGetOptions ? server->sessGetOptions(server) : nullptr;
  int rc = CheckSession(server, SESS_LOAD_POLICY);
  if (rc == RC_OK) {
    unsigned char* verb = browser->sessGetBufferP(browser);
    char name[IE_NAME_MAX + 1];
    rc = dicuGetText(verb, DIIE_INFO_VAR_OFF, kNameDesc, name, sizeof name);
    if (rc != RC_OK) return rc;
    policyObject_t* pol = server->sessGetPolicy ? server->sessGetPolicy(server) : nullptr;
    ieGetPattern(pol, name, static_cast<int>(cuGetU8(verb, 14)),
                 static_cast<unsigned short>(cuGetU8(verb, 15)), static_cast<int>(cuGetU8(verb, 16)),
                 static_cast<int>(cuGetU8(verb, 17)), pattern, &source);
    TRACE(TR_VERBINFO, "diGetIEInfo(): '%s' decided by '%s' (source %u)\n", name, pattern, source);
  }
  char srcFile[IE_FILE_NAME_MAX + 1] = "";
  inclExclObj* ie = opts ? static_cast<inclExclObj*>(opts->inclExcl) : nullptr;
  // Uses the source that ieGetPattern reported, so it has to come after that call. Without options
  // the file name stays empty.
  if (ie) ie->GetIEFileName(source, srcFile, sizeof srcFile);

  // Longer than the session's verb buffer: a buffer of its own.
  std::unique_ptr<unsigned char, FreeBuf> buf(static_cast<unsigned char*>(
      rvqCalloc(1, DIIE_INFO_RESP_BASE_LEN + kTextRoom, trSrcFile, __LINE__)));
  if (!buf) return RC_NO_MEMORY;
  // The verb header is filled in by hand because this answer lives in its own buffer; the builder
  // starts with an empty variable area at offset 38.
  CuBuild b{buf.get(), VB_diGetIEInfoResp, DIIE_INFO_VAR_OFF, 0, 0};
  buf.get()[2] = CU_EXTENDED_CODE_BYTE;
  buf.get()[3] = CU_VERB_MAGIC;
  SetFour(buf.get() + 4, VB_diGetIEInfoResp);
  SetTwo(buf.get() + 12, 1);
  dicuPutText(b, kIePatternDesc, pattern);
  dicuPutText(b, kSrcFileDesc, srcFile);
  // Set last because each dicuPutText adds to varLen: two texts of 30 bytes in total give 32841.
  SetFour(buf.get() + 8, DIIE_INFO_RESP_BASE_LEN + b.varLen);
  return browser->sessSendVerb(browser, buf.get());
}

int diInclExcl(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_LOAD_POLICY);
  if (rc == RC_OK) {
    unsigned char* verb = browser->sessGetBufferP(browser);
    const int mode = static_cast<int>(cuGetU8(verb, 14));
    const int function = static_cast<int>(cuGetU8(verb, 15));
    // One byte more than the longest pattern, for the terminator.
    std::unique_ptr<char[]> text(new (std::nothrow) char[DIIE_PATTERN_MAX + 1]);
    if (!text) {
      rc = RC_NO_MEMORY;
    } else if (holdsNul(verb, DIIE_INCLEXCL_VAR_OFF, kPatternDesc)) {
      // A NUL would cut the pattern short of what the browser showed.
      rc = IE_RC_BAD_STATEMENT;
    } else {
      rc = dicuGetText(verb, DIIE_INCLEXCL_VAR_OFF, kPatternDesc, text.get(), DIIE_PATTERN_MAX + 1);
      if (rc == RC_OK) {
        clientOptions* opts = server->sessGetOptions(server);
        policyObject_t* pol = server->sessGetPolicy ? server->sessGetPolicy(server) : nullptr;
        // Reached only when the pattern was read whole; the mode and function bytes are passed on
        // unchecked here, and the result becomes the code sent to the browser.
        rc = iePrepareStatement(opts, pol, text.get(), text.get(), mode, function);
      }
    }
    TRACE(TR_VERBINFO, "diInclExcl(): mode %d function %d: %d\n", mode, function, rc);
  }
  // Sent on failure as well, so the browser learns the outcome from this response and not from the
  // return value, which is always 0.
  sendResponse(browser, rc);
  return 0;
}

namespace {
// Installed at start-up, before any connection.
const bool installed =
    (diSetHandler(dhGetIEInfo, diGetIEInfo), diSetHandler(dhInclExcl, diInclExcl), true);
}  // namespace
