// Session start and end.
#include "api/common/apisess.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiopt.h"
#include "api/common/apisetup.h"
#include "common/com/session.h"
#include "common/enc/keyring.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/pswdf.h"
#include "shared/util/secretmask.h"
#include "vyr/vyrglobal.h"

// Starts and ends the sessions of the API. rvqInit, rvqInitEx and kvrInitEx all reach ApiInitEx,
// which creates an anchor for the handle, fills its DSDATA with password, options and session,
// signs on, sets up the encryption key and loads the file space table. The order matters: options
// come before the session, the name checks before the sign-on, and the key after it because the
// server's function map is tested. bIsSingleThread, globalSetup and optionsP are process-wide, so
// the starts run under the init mutex. Ending a handle goes through its state machine and then
// ApiCleanUp.
static const char trSrcFile[] = "apisess.cpp";

namespace {

constexpr char kApplImage[] = "KVRIMG";
constexpr char kApplNas[] = "KVRNAS";
constexpr char kApplOracleHP[] = "PZL Oracle HP";
constexpr char kImagePlatform[] = "SUN SOLARIS";

constexpr unsigned kPswdGenerate = 1;  // PASSWORDACCESS GENERATE
constexpr unsigned kKeyPrompt = 0, kKeySave = 1, kKeyGenerate = 2;  // ENCRYPTKEY
constexpr unsigned kEncAes128 = 1;                                  // ENCRYPTIONTYPE
// A cipher value is ORed with kEncGenerated when the key is made for the session: AES with a
// generated key gives 0x82 | 0x40 = 0xC2.
constexpr uint8_t kEncDes = 0x81, kEncAes = 0x82, kEncGenerated = 0x40;

constexpr unsigned kFuncMapEncryptKey = 33;  // the server takes session-generated keys
constexpr unsigned kFuncMapRetention = 31;
// Bits of the client's map, which are reset to withdraw a function; the kFuncMap numbers above
// index a different map, the one that sessTestFuncMap reads.
constexpr unsigned kClientMapUnicodeNames = 14;
constexpr unsigned kClientMapNas = 25;
constexpr unsigned kClientMapApiV2 = 9;
constexpr unsigned char kSessionTypeApi = 4;
// Reported as useridAuths when the session holds 0 for the user's authority.
constexpr int kNoUserAuths = 2;
// Goes into infoRC of a start that returns 0, unlike RC_PSWD_EXPIRED, which is a return code.
constexpr uint16_t kInfoPswdExpired = 69;

// Null and empty count as the same "not given" throughout the start.
bool given(const char* s) { return s != nullptr && s[0] != '\0'; }
const char* yesNo(bool b) { return b ? "YES" : "NO"; }

void wipe(char* p, size_t n) {
  // explicit_bzero, because a plain memset of a buffer that is not read again may be optimized
  // away.
  if (p != nullptr) explicit_bzero(p, n);
}

// The caller's password in the handle's own buffer.
int keepPassword(DSDATA* d, const char* pw) {
  // A missing password is no error here; d->password is then left alone.
  if (!given(pw)) return 0;
  if (strlen(pw) > API_PASSWORD_MAX) return RC_API_PASSWORD_TOO_LONG;
  // The buffer is zeroed and one byte longer than the longest password, so the memcpy below needs
  // no terminator of its own.
  d->password = static_cast<char*>(rvqCalloc(1, API_PASSWORD_MAX + 1, trSrcFile, __LINE__));
  if (d->password == nullptr) return RC_NO_MEMORY;
  memcpy(d->password, pw, strlen(pw));
  return 0;
}

// The data-encryption key of the handle: generated for the session, or the
// caller's, or the one the key ring keeps (ENCRYPTKEY SAVE).
int setUpEncryption(DSDATA* d, Sess_o* sess, clientOptions* o, kvrInitExIn_t* in) {
  // Flags of 0 mean that no client key is in use; they stay 0 when neither the options nor the
  // caller ask for one.
  d->encryptFlags = 0;
  // AES needs both the option and the loaded vyr library; otherwise the choice falls back to DES
  // without an error.
  const uint8_t cipher = o->opt.ENCRYPTIONTYPE == kEncAes128 && vyrIsLoaded() ? kEncAes : kEncDes;
  // The key fields belong to structure version 4, so the version test must come first to keep them
  // unread in an older structure.
  const bool callerKey = in->stVersion >= 4 && in->bEncryptKeyEnabled == 1;
  if (o->opt.ENABLECLIENTENCRYPTKEY || o->opt.ENCRYPTKEY == kKeyGenerate) {
    // A generated key needs a server that takes it; if not, the session's reason byte is turned
    // into the return code.
    if (!sess->sessTestFuncMap(sess, kFuncMapEncryptKey))
      return sess->sessFuncMapReasonRCToRC(sess, sess->sessGetUint8(sess, SESS_FUNCMAP_REASON),
                                           kFuncMapEncryptKey);
    if (callerKey) {
      TRACE(TR_API, "enableClientEncryptKey and bEncryptKeyEnabled specified\n");
      return RC_API_KEY_CONFLICT;
    }
    // Only reachable through ENABLECLIENTENCRYPTKEY, since ENCRYPTKEY cannot be both GENERATE and
    // SAVE.
    if (o->opt.ENCRYPTKEY == kKeySave) {
      TRACE(TR_API, "enableClientEncryptKey and ENCRYPT_SAVE spcified\n");
      return RC_API_KEY_CONFLICT;
    }
    char key[1024] = "";
    int rc = pswdFGeneratePswd(key);
    if (rc != 0) {
      wipe(key, sizeof key);
      return rc;
    }
    // The handle now holds the key, so the stack copy is cleared; the error path above clears it
    // too.
    snprintf(d->generatedKey, sizeof d->generatedKey, "%s", key);
    wipe(key, sizeof key);
    d->encryptFlags = static_cast<uint8_t>(cipher | kEncGenerated);
    return 0;
  }
  if (!callerKey) return 0;
  d->encryptFlags = cipher;
  // GENERATE has already returned above. A caller's key without SAVE is used as it is, no key with
  // PROMPT is an error, and SAVE goes on to the key ring whether or not the caller gave a key.
  const int mode = static_cast<int>(o->opt.ENCRYPTKEY);
  if (given(in->encryptKey) && mode != kKeySave) {
    snprintf(d->encryptKeyPassword, sizeof d->encryptKeyPassword, "%s", in->encryptKey);
    return 0;
  }
  if (!given(in->encryptKey) && mode == kKeyPrompt) {
    TRACE(TR_API, "Required encryption key not provided\n");
    return RC_API_KEY_REQUIRED;
  }
  int rc = 0;
  keyRingObject* ring = new_keyRingObject(sess, mode, static_cast<int>(o->opt.RUNASSERVICE), &rc);
  if (ring == nullptr) {
    TRACE(TR_API, "error %d creating keyRing.\n", rc);
    // The constructor may give null with rc still 0; that is reported as lack of memory so that
    // the failure is not taken for success.
    return rc != 0 ? rc : RC_NO_MEMORY;
  }
  const char* stored = ring->keyGetKeyFromRing(ring);
  if (stored != nullptr) {
    // The ring's key wins over the caller's.
    snprintf(d->encryptKeyPassword, sizeof d->encryptKeyPassword, "%s", stored);
  } else if (given(in->encryptKey)) {
    // Kept in the ring (and the stored-password file) for later sessions.
    snprintf(ring->keyBuffer, KEY_TEXT_SIZE, "%s", in->encryptKey);
    // A null result does not fail the start: this session then uses the caller's key directly.
    const char* kept = ring->keyAddKeyToRing(ring);
    snprintf(d->encryptKeyPassword, sizeof d->encryptKeyPassword, "%s",
             kept != nullptr ? kept : in->encryptKey);
  } else {
    TRACE(TR_API, "No encryption password in keyRing\n");
    rc = RC_API_KEY_REQUIRED;
  }
  // Reached with and without a key. The key text has been copied into the handle by now, so
  // nothing of the ring is used afterwards.
  delete_keyRingObject(ring);
  return rc;
}

}  // namespace

// Puts the caller's settings into the session and must run before CheckSession signs on.
// d->useUnicode and the options have to be filled in already.
int apiSessionPrep(S_DSANCHOR* anchor, char* owner, char* applType, int crossPlatform) {
  DSDATA* d = anchor->data;
  Sess_o* sess = d->session;
  sess->sessSetClientUseP(sess, anchor);
  if (sess->sessGetBool(sess, SESS_PSWD_NEEDS_AGENT)) UxoUnblockSigcld();
  if (given(owner) && d->options->opt.PASSWORDACCESS != kPswdGenerate)
    sess->sessSetString(sess, SESS_OWNER, owner);
  if (given(applType)) {
    // For an image session this is the platform name, because ApiInitEx has by then written it
    // over the caller's "KVRIMG".
    sess->sessSetString(sess, SESS_PLATFORM, applType);
    if (strcmp(applType, kApplNas) == 0) {
      sess->sessResetClientFuncMap(sess, kClientMapNas);
      sess->sessSetBool(sess, SESS_AES_WITHDRAWN, 1);
    }
  }
  if (crossPlatform) {
    // Cross-platform use and Unicode names exclude each other; without Unicode, the client's
    // Unicode bit is withdrawn instead.
    if (d->useUnicode) return RC_INVALID_PARM;
    sess->sessResetClientFuncMap(sess, kClientMapUnicodeNames);
  }
  return 0;
}

// Stores the node name in upper case and applies the PASSWORDACCESS GENERATE rules. It reads the
// handle's options and its applType, so both must be set before the call.
int CheckNodeName(S_DSANCHOR* anchor, char* node, char* owner) {
  clientOptions* o = anchor->data->options;
  if (given(node)) {
    if (strlen(node) > API_PASSWORD_MAX) return RC_OPT_INVALID;
    snprintf(o->opt.NODENAME, sizeof o->opt.NODENAME, "%s", node);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char* c = o->opt.NODENAME; *c != '\0'; ++c)
      *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    o->ctl.nodeNameSet = 1;
  }
  // With GENERATE an owner is always refused, and a node name is refused except for KVRNAS. So
  // node "alpha" is stored as "ALPHA" and gives 0 for KVRNAS, but RC_API_NODE_WITH_GENERATE for
  // another type.
  const bool generate = o->opt.PASSWORDACCESS == kPswdGenerate;
  if (given(owner) && generate) return RC_API_OWNER_WITH_GENERATE;
  if (strcmp(anchor->data->applType, kApplNas) == 0 || !given(node)) return 0;
  return generate ? RC_API_NODE_WITH_GENERATE : 0;
}

int GetMyFSTable(DSDATA* d) {
  Sess_o* sess = d->session;
  // The table is created once per handle and kept; a later call only loads it again.
  if (d->fsTable == nullptr) {
    d->fsTable = new_CorrSTable(sess->sessGetString(sess, SESS_NODE_NAME), nullptr, d->tocToken,
                                0, nullptr, 0);
    if (d->fsTable == nullptr) return RC_NO_MEMORY;
  }
  // The other node's name must be in the session and the table before ctGetTable runs, so that the
  // load sees it.
  if (d->options->ctl.fromNode[0] != '\0') {
    sess->sessSetString(sess, SESS_FROM_NODE, d->options->ctl.fromNode);
    ctTempSetFromNode(d->fsTable, d->options->ctl.fromNode);
  }
  // Compares the handle's own copy of applType, which still says "KVRIMG" after the caller's
  // string has been overwritten.
  if (strcmp(d->applType, kApplImage) != 0) d->fsTable->ctSetCaseSensitivity(d->fsTable, 1);
  return d->fsTable->ctGetTable(sess, d->fsTable);
}

// Common start of all entry points; both callers here hold the init mutex. enhanced is 1 for
// kvrInitEx and for rvqInitEx, which goes through it, and 0 for rvqInit; only with 1 are userName
// and userPassword used.
int ApiInitEx(uint32_t* handleP, kvrInitExIn_t* in, kvrInitExOut_t* out, int enhanced) {
  if (handleP == nullptr || in == nullptr || out == nullptr) return RC_INVALID_PARM;
  if (in->apiVersion == nullptr) return RC_API_BAD_VERSION;
  const char* caller = enhanced ? "rvqInitEx" : "rvqInit";
  if (bIsSingleThread && !globalSetup) {
    // Options that exist without a global set-up mean that a start was already made in this
    // process, so another one is refused.
    if (optionsP != nullptr) return RC_API_BAD_CALL_SEQUENCE;
    // In single-thread mode the first start makes the process set-up itself, from this caller's
    // configuration file and options.
    int rc = ApiSetUp(0, nullptr, in->configFile, in->options, caller);
    if (rc != 0) {
      uint32_t none = 0;
      ApiCleanUp(&none, static_cast<int16_t>(rc));
      return rc;
    }
  }
  if (in->stVersion >= 3 && optionsP != nullptr) optionsP->opt.RUNASSERVICE = in->runAsService;

  S_DSANCHOR* anchor = nullptr;
  int rc = anCreateAnchor(&anchor);
  if (rc != 0) {
    // No handle: an implicit set-up made for this start goes again.
    uint32_t none = 0;
    ApiCleanUp(&none, static_cast<int16_t>(rc));
    return rc;
  }
  *handleP = anchor->handle;
  DSDATA* d = anchor->data;
  // For errors after the anchor exists: cleans up the handle and passes the code through, so it
  // can be used in a return.
  auto fail = [&](int code) {
    ApiCleanUp(handleP, static_cast<int16_t>(code));
    return code;
  };

  rc = keepPassword(d, in->nodePassword);
  if (rc != 0) return fail(rc);

  // A single-threaded process shares the one global options object; otherwise each handle gets its
  // own, and settings of one session do not reach another.
  if (bIsSingleThread) {
    d->options = optionsP;
  } else {
    d->options = new (std::nothrow)
        clientOptions(ctCLAPI, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    if (d->options == nullptr) return fail(RC_NO_MEMORY);
  }
  clientOptions* o = d->options;

  if (given(in->applType)) {
    if (strlen(in->applType) > API_APPLTYPE_MAX) return fail(RC_API_STRING_TOO_LONG);
    // This copy must be made before the next step changes the caller's string, since CheckNodeName
    // and GetMyFSTable compare it later.
    snprintf(d->applType, sizeof d->applType, "%s", in->applType);
    // The caller's string is written over: image sessions name the platform.
    if (strcmp(in->applType, kApplImage) == 0) strcpy(in->applType, kImagePlatform);
    // A flag of the whole process: it is set here and not cleared when the handle ends. The
    // comparison ignores case.
    if (strcasecmp(in->applType, kApplOracleHP) == 0) bIsAPIOracleHP = 1;
  }
  d->dirDelimiter = in->delimiter != 0 ? in->delimiter : '/';
  d->useUnicode = in->useUnicode;

  // A handle's own options take over the directories and log name of the process before the
  // configuration is read. In single-thread mode o is optionsP itself, and snprintf from a buffer
  // onto itself would be undefined.
  if (!bIsSingleThread) {
    snprintf(o->ctl.dsDir, sizeof o->ctl.dsDir, "%s", optionsP->ctl.dsDir);
    snprintf(o->ctl.optFileName, sizeof o->ctl.optFileName, "%s", optionsP->ctl.optFileName);
    snprintf(o->ctl.logDir, sizeof o->ctl.logDir, "%s", optionsP->ctl.logDir);
    snprintf(o->opt.ERRORLOGNAME, sizeof o->opt.ERRORLOGNAME, "%s", optionsP->opt.ERRORLOGNAME);
  }
  rc = SetAPIConfigOptions(o, in->configFile, in->options);
  if (rc != 0) return fail(rc);
  // Set again after the configuration has been read, so that the caller's value stands; with
  // several threads o is also a different object from the one set above.
  if (in->stVersion >= 3) o->opt.RUNASSERVICE = in->runAsService;
  // A user name with password switches GENERATE off for this session. It must happen before
  // CheckNodeName, which would otherwise refuse a node or owner name.
  if (enhanced && given(in->userName) && given(in->userPassword)) o->opt.PASSWORDACCESS = 0;

  d->session = new_SessionObject(o, 1);
  if (in->stVersion >= 4) {
    d->useKvrBuffers = in->useKvrBuffers;
    d->numKvrBuffers = in->numKvrBuffers;
    if (in->useKvrBuffers) {
      // Lent buffers cannot be combined with client encryption, whether the key is the caller's or
      // generated.
      if (in->bEncryptKeyEnabled == 1 || o->opt.ENABLECLIENTENCRYPTKEY ||
          o->opt.ENCRYPTKEY == kKeyGenerate)
        return fail(RC_API_BUFFERS_WITH_KEY);
      if (in->numKvrBuffers == 0) return fail(RC_INVALID_PARM);
      long brc = 0;
      d->buffers = new_sbArray(static_cast<char>(in->numKvrBuffers), &brc);
      if (d->buffers == nullptr) return static_cast<int>(brc);
      psMutexInit(&d->bufferMutex[0], nullptr);
      psMutexInit(&d->bufferMutex[1], nullptr);
    } else {
      d->useKvrBuffers = 0;
    }
  }
  Sess_o* sess = d->session;
  if (sess == nullptr) return fail(RC_NO_MEMORY);
  if (d->useKvrBuffers) {
    sess->sessSetUint8(sess, SESS_BUFFER_POOL, d->numKvrBuffers);
    o->opt.USELARGEBUFFERS = 1;
  }
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, kSessionTypeApi);
  if (o->opt.ENABLELANFREE) {
    // LAN-free needs the multi-threaded mode; asking for it in a single-threaded process ends the
    // start.
    if (bIsSingleThread) {
      TRLOG(TR_API,
            "ApiInitEx: Error: ENABLELANFREE option not valid for                      single "
            "threaded applications.\n");
      return fail(RC_INVALID_PARM);
    }
    sess->sessSetUint8(sess, SESS_DESTINATION, 1);
  }
  if (in->apiVersion->version == 2) sess->sessResetClientFuncMap(sess, kClientMapApiV2);

  rc = CheckNodeName(anchor, in->nodeName, in->ownerName);
  if (rc != 0) return fail(rc);
  // Tested before the sign-on, because setUpEncryption copies the key without looking at its
  // length.
  if (in->stVersion >= 4 && given(in->encryptKey) && strlen(in->encryptKey) > API_PASSWORD_MAX)
    return fail(RC_API_PASSWORD_TOO_LONG);

  // The masked string is built only when tracing is on, and it is traced in place of the options
  // as the caller gave them.
  if (TR_API) {
    const std::string shown = maskSecrets(in->options);
    TRACE(TR_API, "%s ENTRY:\n", caller);
    TRACE(TR_API,
          "caller's ver/rel/lev = %d/%d/%d/%d  library's ver/rel/lev = %d/%d/%d/%d. \n",
          in->apiVersion->version, in->apiVersion->release, in->apiVersion->level,
          in->apiVersion->subLevel, KVR_API_VERSION, KVR_API_RELEASE, KVR_API_LEVEL,
          KVR_API_SUBLEVEL);
    TRACE(TR_API, "applType : >%s<, configfile : >%s<, options >%s<\n",
          in->applType != nullptr ? in->applType : "",
          in->configFile != nullptr ? in->configFile : "", shown.c_str());
  }
  rc = apiSessionPrep(anchor, in->ownerName, in->applType, static_cast<int>(in->crossPlatform));
  if (rc != 0) return rc;

  if (enhanced && given(in->userName) && given(in->userPassword)) {
    sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, 1);
    sess->sessSetString(sess, SESS_USER_ID, in->userName);
    // The session is given a local copy rather than the caller's buffer, and the copy is cleared
    // right after use.
    char copy[API_PASSWORD_MAX + 1];
    snprintf(copy, sizeof copy, "%s", in->userPassword);
    sess->sessSetPassword(sess, copy);
    wipe(copy, sizeof copy);
    TRACE(TR_API, "Use Enhanced Auth userName >%s<\n", in->userName);
  }
  sess->sessSetBool(sess, SESS_NO_PSWD_RETRY, 1);
  rc = CheckSession(sess, SESS_LOAD_POLICY);
  // Filled in before rc is looked at, so a caller also gets these fields when the sign-on fails.
  // Output structures of version 1 lack them, hence the test.
  if (out->stVersion >= 2) {
    snprintf(out->serverName, sizeof out->serverName, "%s",
             sess->sessGetString(sess, SESS_SERVER_NAME));
    sess->sessGetServerLevel(sess, &out->serverVer, &out->serverRel, &out->serverLev,
                             &out->serverSubLev);
  }
  // An expired password keeps the handle, for kvrChangePW.
  if (rc == RC_PSWD_EXPIRED) return rc;
  // Any other sign-on error gives the handle up.
  if (rc != 0) return fail(rc);

  rc = setUpEncryption(d, sess, o, in);
  if (rc != 0) return rc;

  TRACE(TR_API, "rvqInit Session started Handle = %d. Use TrustedAgent = %s.\n",
        static_cast<int>(anchor->handle), yesNo(sess->sessGetBool(sess, SESS_PSWD_NEEDS_AGENT)));
  TRACE(TR_API, "rvqInit: node parm = >%s<.\n", in->nodeName != nullptr ? in->nodeName : "");
  TRACE(TR_API, "         owner parm = >%s<.\n", in->ownerName != nullptr ? in->ownerName : "");
  TRACE(TR_API, "ArchiveRetentionProtection: client= %s server= %s.\n",
        yesNo(o->opt.ENABLEARCHIVERETENTIONPROTECTION),
        yesNo(sess->sessTestFuncMap(sess, kFuncMapRetention)));
  TRACE(TR_API, "useKvrBuffers = >%d< numKvrBuffers >%d<\n", static_cast<int>(d->useKvrBuffers),
        d->numKvrBuffers);
  TRACE(TR_API, "useUnicode= %s, crossPlatform= %s\n", yesNo(d->useUnicode),
        yesNo(in->crossPlatform));

  rc = GetMyFSTable(d);
  if (rc != 0) return fail(rc);
  // Set only after the file space table has loaded. A start that returned early for an expired
  // password has not reached this state.
  d->state = AN_ST_IDLE;
  out->useridAuths = sess->sessGetUint16(sess, SESS_USER_AUTHORITY);
  if (out->useridAuths == 0) out->useridAuths = kNoUserAuths;
  // The sign-on answered that the password has expired, but signed on.
  if (out->stVersion >= 2)
    out->infoRC = sess->sessGetBool(sess, SESS_PSWD_EXPIRED) ? kInfoPswdExpired : 0;
  return 0;
}

extern "C" {

static kvrRC kvrInitExWork(uint32_t* handleP, kvrInitExIn_t* in, kvrInitExOut_t* out) {
  // ApiInitEx reads and sets up process-wide state, so only one start may run at a time.
  rvqInitMutexLock();
  int rc = ApiInitEx(handleP, in, out, 1);
  rvqInitMutexUnlock();
  return static_cast<kvrRC>(rc);
}

// Translates the older structures and calls the public kvrInitEx. That call takes the init mutex
// itself, so it must not be held here.
static kvrRC rvqInitExWork(uint32_t* handleP, rvqInitExIn_t* in, rvqInitExOut_t* out) {
  if (handleP == nullptr || in == nullptr || out == nullptr) return RC_INVALID_PARM;
  // Checked here as well as in ApiInitEx, because the version is read below before that check
  // would run.
  if (in->apiVersion == nullptr) return RC_API_BAD_VERSION;
  kvrApiVersionEx ver{};
  ver.stVersion = kvrApiVersionExVersion;
  ver.version = in->apiVersion->version;
  ver.release = in->apiVersion->release;
  ver.level = in->apiVersion->level;
  kvrInitExIn_t kin;
  memset(&kin, 0, sizeof kin);
  // kin claims the newest version whatever the caller's is, so ApiInitEx looks at all its fields.
  // The memset makes those an older caller lacks read as 0: with stVersion 2, no encryption key
  // and no lent buffers.
  kin.stVersion = kvrInitExInVersion;
  kin.apiVersion = &ver;
  kin.nodeName = in->nodeName;
  kin.ownerName = in->ownerName;
  kin.nodePassword = in->nodePassword;
  kin.userName = in->userName;
  kin.userPassword = in->userPassword;
  kin.applType = in->applType;
  kin.configFile = in->configFile;
  kin.options = in->options;
  kin.delimiter = '/';
  if (in->stVersion >= 2) {
    // A delimiter of 0 here is turned back into '/' by ApiInitEx.
    kin.delimiter = in->delimiter;
    kin.crossPlatform = in->crossPlatform;
  }
  if (in->stVersion >= 3) kin.runAsService = in->runAsService;
  if (in->stVersion >= 4) {
    kin.bEncryptKeyEnabled = in->bEncryptKeyEnabled;
    kin.encryptKey = in->encryptKey;
    kin.useKvrBuffers = in->useKvrBuffers;
    kin.numKvrBuffers = in->numKvrBuffers;
  }
  kvrInitExOut_t kout;
  memset(&kout, 0, sizeof kout);
  // The full version is requested internally; what the caller's structure can hold is decided by
  // its own stVersion below.
  kout.stVersion = kvrInitExOutVersion;
  kvrRC rc = kvrInitEx(handleP, &kin, &kout);
  // Copied on failure too; the memset of kout makes it 0 if the start stopped before setting it.
  out->useridAuths = kout.useridAuths;
  if (out->stVersion >= 2) {
    out->infoRC = kout.infoRC;
    memcpy(out->serverName, kout.serverName, sizeof out->serverName);
    out->serverVer = kout.serverVer;
    out->serverRel = kout.serverRel;
    out->serverLev = kout.serverLev;
    out->serverSubLev = kout.serverSubLev;
  }
  return rc;
}

static kvrRC rvqInitWork(uint32_t* handleP, rvqApiVersion* apiVersion, char* node, char* owner,
                         char* password, char* applType, char* configFile, char* options) {
  if (handleP == nullptr) return RC_INVALID_PARM;
  if (apiVersion == nullptr) return RC_API_BAD_VERSION;
  kvrApiVersionEx ver{};
  ver.stVersion = kvrApiVersionExVersion;
  ver.version = apiVersion->version;
  ver.release = apiVersion->release;
  ver.level = apiVersion->level;
  kvrInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = kvrInitExInVersion;
  in.apiVersion = &ver;
  in.nodeName = node;
  in.ownerName = owner;
  in.nodePassword = password;
  in.applType = applType;
  in.configFile = configFile;
  in.options = options;
  in.delimiter = '/';
  kvrInitExOut_t out;
  memset(&out, 0, sizeof out);
  // rvqInit has no output structure to hand back. Version 1 makes ApiInitEx leave out the server
  // fields and infoRC, so a sign-on with an expired-password notice looks like a plain 0 to this
  // caller.
  out.stVersion = 1;
  rvqInitMutexLock();
  int rc = ApiInitEx(handleP, &in, &out, 0);
  rvqInitMutexUnlock();
  return static_cast<kvrRC>(rc);
}

static kvrRC kvrTerminateWork(uint32_t handle) {
  // With no handle left in single-thread mode, the call only undoes the process set-up; the handle
  // value is not looked at and the result is 0.
  if (bIsSingleThread && !anAnyAnchor()) {
    uint32_t none = 0;
    ApiCleanUp(&none, 0);
    return 0;
  }
  S_DSANCHOR* anchor = nullptr;
  int rc = anFindAnchor(handle, &anchor);
  if (rc != 0) return static_cast<kvrRC>(rc);
  SESSBUFFARRAY* b = anchor->data->buffers;
  // One entry of the array is left out of the count. With count 5, four buffers can be lent: free
  // 4 means all are back, free 3 means one is still out.
  if (anchor->data->useKvrBuffers && b != nullptr && b->free < b->count - 1) {
    rc = anRunStateMachine(anchor, AN_EV_TERMINATE_BUFFERS_OUT);
    if (rc != 0) return static_cast<kvrRC>(rc);
    TRACE(TR_API, "rvqTerminate: Need to release buffers numBuff %d numFree: %d. rc = %d\n",
          b->count - 1, b->free, RC_API_BUFFERS_OUT);
    // The handle has not been cleaned up, so the caller can release the buffers and terminate
    // again.
    return RC_API_BUFFERS_OUT;
  }
  // The state machine can refuse the event, and then the handle is left as it is; only an accepted
  // one leads to the clean-up.
  rc = anRunStateMachine(anchor, AN_EV_TERMINATE);
  if (rc != 0) return static_cast<kvrRC>(rc);
  return static_cast<kvrRC>(ApiCleanUp(&handle, 0));
}

static kvrRC rvqTerminateWork(uint32_t handle) { return kvrTerminate(handle); }

// ApiInitEx writes its own ENTRY line, with the options masked, and this entry is marked own;
// kvrTerminateWork writes none, and its entry is marked traced.
kvrRC kvrInitEx(uint32_t* handleP, kvrInitExIn_t* in, kvrInitExOut_t* out) {
  return apiCall(
      "kvrInitEx", [&] { return kvrInitExWork(handleP, in, out); }, apicall::Entry::own);
}

kvrRC rvqInitEx(uint32_t* handleP, rvqInitExIn_t* in, rvqInitExOut_t* out) {
  return apiCall(
      "rvqInitEx", [&] { return rvqInitExWork(handleP, in, out); }, apicall::Entry::traced);
}

kvrRC rvqInit(uint32_t* handleP, rvqApiVersion* apiVersion, char* node, char* owner, char* password,
              char* applType, char* configFile, char* options) {
  return apiCall(
      "rvqInit",
      [&] {
        return rvqInitWork(handleP, apiVersion, node, owner, password, applType, configFile,
                           options);
      },
      apicall::Entry::own);
}

kvrRC kvrTerminate(uint32_t handle) {
  return apiCall(
      "kvrTerminate", [&] { return kvrTerminateWork(handle); }, apicall::Entry::traced);
}

// Goes through kvrTerminate, so apiCall is entered twice, once under each name.
kvrRC rvqTerminate(uint32_t handle) {
  return apiCall(
      "rvqTerminate", [&] { return rvqTerminateWork(handle); }, apicall::Entry::traced);
}

}  // extern "C"
