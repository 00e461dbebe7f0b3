#include "common/com/sesspswdf.h"

#include <cstring>

#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/unx/clhooks.h"
#include "common/unx/psperms.h"
#include "common/unx/pspswd.h"
#include "common/unx/rcodes.h"
#include "common/ut/dspswd.h"
#include "common/ut/loginrec.h"
#include "common/ut/pswdf.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

void wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

// The node and server an entry of the file is filed under.
struct EntryName {
  const char* node;
  const char* server;
};

EntryName entryName(Sess_o* sess) {
  static char noName[] = "";
  clientOptions* opts = sess->sessGetOptions(sess);
  char* server = sess->sessGetString(sess, SESS_SERVER_NAME);
  EntryName e{};
  e.node = sess->sessGetString(sess, SESS_NODE_NAME);
  if (e.node == nullptr) e.node = "";
  e.server = psGetServerName(server != nullptr ? server : noName,
                             opts != nullptr ? opts->opt.SERVERNAME : noName);
  if (e.server == nullptr) e.server = "";
  return e;
}

}  // namespace

int pswdFGetPassword(Sess_o* sess) {
  char* current = sess->sessGetPasswordAddr(sess);
  if (current != nullptr && current[0] != '\0') return 0;
  pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
  if (fi == nullptr || fi->fileName == nullptr) return RC_NO_PASSWORD;
  const EntryName e = entryName(sess);
  char pswd[PSWD_PSWD_OUT_SIZE] = {};
  int rc = dsGetPassword(fi, PSWD_TYPE_SERVER, fi->fileName, nullptr, pswd, e.node, e.server, 0);
  if (rc == 0) {
    pswd[SESS_PSWD_FIELD - 1] = '\0';
    sess->sessSetPassword(sess, pswd);
    sess->sessSetBool(sess, SESS_PSWD_FROM_FILE, 1);
  }
  wipe(pswd, sizeof pswd);
  TRACE(TR_SESSION, "pswdFGetPassword: rc(%d)\n", rc);
  return rc;
}

int pswdFCleanUp(Sess_o* sess) {
  pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
  if (fi == nullptr) return 0;
  int rc = 0;
  if (fi->writePswd && fi->fileName != nullptr) {
    const EntryName e = entryName(sess);
    char pswd[SESS_PSWD_FIELD] = {};
    const char* current = sess->sessGetPasswordAddr(sess);
    if (current != nullptr) strncpy(pswd, current, SESS_PSWD_FIELD - 1);
    dsDeletePasswordRecord(fi, PSWD_TYPE_SERVER, fi->fileName, e.node, e.server);
    if (dsSetPassword(fi, PSWD_TYPE_SERVER, fi->fileName, nullptr, pswd, e.node, e.server) != 0) {
      rc = -1;
      loginStruct_t login{};
      login.msg.reason = LOGIN_MSG_PSWD_FILE_UNWRITABLE;
      login.msg.value = fi->fileName;
      gsLoginCallback(LOGIN_TYPE_MESSAGE, &login);
    } else if (fi->mailPswd && fi->mailProgram != nullptr) {
      psMailPswd(fi, pswd, e.server);
    }
    wipe(pswd, sizeof pswd);
  }
  fi->writePswd = 0;
  fi->mailPswd = 0;
  if (sess->sessGetBool(sess, SESS_PSWD_FROM_FILE)) sess->sessClearPassword(sess);
  return rc;
}
