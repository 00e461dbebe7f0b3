#include "common/signon/sesstca.h"

#include "common/com/session.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pspswd.h"
#include "common/unxsvc/pstca.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned char kTypeNodeUpdVerifier = 3;

const char* textOf(Sess_o* sess, unsigned char id) {
  const char* s = sess->sessGetString(sess, id);
  return s != nullptr ? s : "";
}

// What the agent is started with: the session's and its options' texts. The
// texts stay the session's; the agent client copies what it sends.
taAgentArgs agentArgs(Sess_o* sess) {
  clientOptions* o = sess->sessGetOptions(sess);
  pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
  taAgentArgs a{};
  a.cryptoType = sess->sessGetUint8(sess, SESS_ENCRYPT_TYPE);
  a.cliType = sess->sessGetClientType(sess);
  a.pswdFileName = fi != nullptr ? fi->fileName : nullptr;
  // The agent is told the options' server name, under which the record is
  // filed (psGetServerName picks it over what the server calls itself).
  a.serverOpt = textOf(sess, SESS_SERVER_NAME);
  a.sessID = textOf(sess, SESS_NODE_NAME);
  if (o != nullptr) {
    a.installDir = o->ctl.dsDir;
    a.pswdDir = o->opt.PASSWORDDIR;
    a.serverName = o->opt.SERVERNAME;
    a.lang = o->opt.LANGUAGE;
    a.errorLog = o->opt.ERRORLOGNAME;
  }
  return a;
}

// The server step of a generation: the agent's verifiers in one VerUpd
// transaction on the session that ctx is.
int sendVerifiers(void* ctx, const unsigned char* oldVer, unsigned oldLen,
                  const unsigned char* newVer, unsigned newLen, int* vote, int* reason) {
  unsigned char v = 0, r = 0;
  int rc = cuSendVerUpdTxn(static_cast<Sess_o*>(ctx), oldVer, oldLen, newVer, newLen, &v, &r);
  *vote = v;
  *reason = r;
  return rc;
}

int generate(Sess_o* sess) {
  int rc = OpenSess(sess);
  if (rc != 0) return rc;
  // Only a session key of a proven password protects the verifiers on the way.
  const unsigned char authenticated = sess->sessGetUint8(sess, SESS_AUTHENTICATED);
  if (authenticated == 0) {
    TRACE(TR_TRUSTED, "taPswdExpGenerate: the session did not authenticate\n");
    return RC_NO_PASSWORD;
  }
  const taAgentArgs a = agentArgs(sess);
  pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
  const unsigned keyLen = Crypto::getKeySize(sess->sessGetUint8(sess, SESS_ENCRYPT_TYPE));
  rc = taGeneratePswd(&a, sess->sessGetUint8(sess, SESS_SERVER_CHARSET), authenticated,
                      sess->sessGetSessKeyNew(sess), keyLen,
                      fi != nullptr ? fi->mailProgram : nullptr, sendVerifiers, sess);
  TRACE(TR_TRUSTED, "taPswdExpGenerate: rc(%d)\n", rc);
  return rc;
}

}  // namespace

void psPtrsInitTCA(Sess_o* sess) {
  sess->sessPswdEncrypt = taPswdEncrypt;
  sess->sessPswdDecrypt = taPswdDecrypt;
  sess->PasswordExpiredGenerate = taPswdExpGenerate;
}

int taPswdEncrypt(Sess_o* sess, unsigned char* in, unsigned inLen, unsigned char* out,
                  unsigned* outLen, unsigned char pswdType, void* keyItem) {
  if (pswdType != KVR_SERVER_PSWD && pswdType != KVR_ENC_PSWD) return 0;
  const taAgentArgs a = agentArgs(sess);
  const unsigned char codeSet = sess->sessGetUint8(sess, SESS_SERVER_CHARSET);
  if (pswdType == KVR_ENC_PSWD)
    return getKeyforNonRootUser(a.cryptoType, a.cliType, a.installDir, a.pswdDir, a.serverOpt,
                                a.serverName, a.pswdFileName, a.lang, a.errorLog, a.sessID, codeSet,
                                in, inLen, out, outLen, pswdType,
                                static_cast<const unsigned char*>(keyItem));
  return encryptNonRootBuffer(a.cryptoType, a.cliType, a.installDir, a.pswdDir, a.serverOpt,
                              a.serverName, a.pswdFileName, a.lang, a.errorLog, a.sessID, codeSet,
                              in, inLen, out, outLen, pswdType);
}

int taPswdDecrypt(Sess_o* sess, unsigned char* in, unsigned inLen, unsigned char* out,
                  unsigned* outLen, unsigned char pswdType, void*) {
  if (pswdType != KVR_SERVER_PSWD) return 0;
  const taAgentArgs a = agentArgs(sess);
  return decryptNonRootBuffer(a.cryptoType, a.cliType, a.installDir, a.pswdDir, a.serverOpt,
                              a.serverName, a.pswdFileName, a.lang, a.errorLog, a.sessID,
                              sess->sessGetUint8(sess, SESS_SERVER_CHARSET), in, inLen, out, outLen,
                              pswdType);
}

int taPswdExpGenerate(Sess_o* sess) {
  const unsigned char formerType = sess->sessGetUint8(sess, SESS_SESSION_TYPE);
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, kTypeNodeUpdVerifier);
  const int rc = generate(sess);
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, formerType);
  return rc;
}
