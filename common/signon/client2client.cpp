#include "common/signon/client2client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/com/session.h"
#include "common/cu/iccubackrest.h"
#include "common/cu/iccuconn.h"
#include "common/cu/iccutxn.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/fifo.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Requests on a worker's queue besides the verb buffer's address.
void* const kReqReceive = reinterpret_cast<void*>(static_cast<uintptr_t>(1));
void* const kReqPing = reinterpret_cast<void*>(static_cast<uintptr_t>(2));

constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr unsigned char kDestAnotherClient = 3;
constexpr unsigned char kEncryptDes = CRYPT_TYPE_DES;
constexpr unsigned kMaxAuthMsg = 64;

void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void copyText(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  if (src == nullptr) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void wipe(char* p, size_t n) {
  volatile char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

int sendAndFlush(Sess_o* sess, unsigned char* verb) {
  int rc = sess->sessSendVerb(sess, verb);
  if (rc == RC_OK) rc = sess->sessFlushVerb(sess);
  return rc;
}

// Sends the verb in the session's buffer and receives the answer into it.
int exchange(Sess_o* sess, unsigned char** answer) {
  int rc = sendAndFlush(sess, sess->sessGetBufferP(sess));
  if (rc != RC_OK) return rc;
  return sess->sessRecvVerb(sess, answer);
}

}  // namespace

C2C::C2C() : sharedMode_(true) {}
C2C::C2C(int) : sharedMode_(false) {}

void C2C::wipeCredentials() {
  wipe(adminId_, sizeof adminId_);
  wipe(adminPassword_, sizeof adminPassword_);
}

C2C::~C2C() {
  if (haveTable_) {
    table_[0]->C2CUserInitState = 0;
    for (size_t i = 1; i < table_.size(); ++i) {
      if (table_[i]->C2CThrdInitState == 1) {
        table_[i]->requestQ->fifoQinsert(table_[i]->requestQ, FIFO_DEATH_TOKEN);
        pause(kPoll);
      }
    }
    while (table_[0]->C2CThrdInitState == 1) pause(kPoll);
    for (size_t i = 1; i < table_.size(); ++i) {
      C2CWorkerStruct* w = table_[i].get();
      if (w->C2CThrdInitState == 1) {
        w->sess->sessTcpShutDown(w->sess);
        while (w->C2CThrdInitState == 1) pause(kPoll);
      }
      void* entry = nullptr;
      if (w->requestQ) {
        while (w->requestQ->fifoQFlushing(w->requestQ, &entry) == 0 && entry != nullptr) {
        }
        deletefifoObject(w->requestQ);
      }
      if (w->recvQ) {
        while (w->recvQ->fifoQFlushing(w->recvQ, &entry) == 0 && entry != nullptr) {
        }
        deletefifoObject(w->recvQ);
      }
    }
    table_.clear();
  }
  if (sharedQ_) deletefifoObject(sharedQ_);
  wipeCredentials();
}

void C2C::C2CSetAdminCredentials(const char* id, const char* password) {
  if (id == nullptr || password == nullptr || *id == '\0' || *password == '\0') return;
  wipeCredentials();
  copyText(adminId_, sizeof adminId_, id);
  copyText(adminPassword_, sizeof adminPassword_, password);
}

void C2C::C2CSetKeepAliveInterval(short minutes) {
  if (minutes < 0) minutes = 0;
  if (minutes > C2C_KEEPALIVE_MAX) minutes = C2C_KEEPALIVE_MAX;
  keepAlive_ = minutes;
}

void C2C::C2CSetKeepAliveTiming(unsigned secondsPerUnit, unsigned monitorPeriodMs) {
  secondsPerUnit_ = secondsPerUnit;
  monitorPeriodMs_ = monitorPeriodMs;
}

C2CWorkerStruct* C2C::getItemAt(short handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!haveTable_ || handle < 0 || static_cast<size_t>(handle) >= table_.size()) return nullptr;
  return table_[static_cast<size_t>(handle)].get();
}

void C2C::setTxnState(short handle, int state) {
  if (C2CWorkerStruct* w = getItemAt(handle)) w->C2CTxnState = state;
}
void C2C::setThrdInitState(short handle, int state) {
  if (C2CWorkerStruct* w = getItemAt(handle)) w->C2CThrdInitState = state;
}
void C2C::setUserInitState(short handle, int state) {
  if (C2CWorkerStruct* w = getItemAt(handle)) w->C2CUserInitState = state;
}

C2CWorkerStruct* C2C::validHandle(short handle) {
  if (handle < 1 || handle > count_) return nullptr;
  C2CWorkerStruct* w = getItemAt(handle);
  if (w == nullptr || w->C2CUserInitState == 0) return nullptr;
  return w;
}

int C2C::startFirst() {
  if (sharedMode_) {
    sharedQ_ = newfifoObject();
    if (sharedQ_ == nullptr) return RC_NO_MEMORY;
  }
  auto monitor = std::make_unique<C2CWorkerStruct>();
  monitor->owner = this;
  C2CWorkerStruct* m = monitor.get();
  table_.push_back(std::move(monitor));
  haveTable_ = true;
  ThreadCreate tc;
  tc.threadId = &m->threadId;
  tc.startFunc = C2CMonitorThread;
  tc.arg = m;
  // Both states are set before the start: the destructor may clear the user
  // state before the thread first runs, and must then still see it end.
  m->C2CThrdInitState = 1;
  m->C2CUserInitState = 1;
  int rc = psThreadCreate(&tc);
  if (rc != 0) {
    m->C2CThrdInitState = 0;
    m->C2CUserInitState = 0;
    return rc;
  }
  pause(std::chrono::milliseconds(1));
  return RC_OK;
}

int C2C::C2CInitSession(short* handle, char* localNode, char* multiNode, char* remoteNode,
                        char* remoteAddress, char* remotePort, clientOptions* options,
                        Sess_o* localSess) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!haveTable_) {
    int rc = startFirst();
    if (rc != RC_OK) return rc;
  }
  lock.unlock();
  int rc = RC_OK;
  Sess_o* sess = AuthenticateSess(&rc, localNode, multiNode, remoteNode, remoteAddress,
                                  remotePort, adminId_[0] ? adminId_ : nullptr,
                                  adminPassword_[0] ? adminPassword_ : nullptr, options, localSess);
  if (sess == nullptr) return rc;
  lock.lock();

  auto entry = std::make_unique<C2CWorkerStruct>();
  C2CWorkerStruct* w = entry.get();
  copyText(w->localNode, sizeof w->localNode, localNode);
  copyText(w->multiNode, sizeof w->multiNode, multiNode);
  copyText(w->remoteNode, sizeof w->remoteNode, remoteNode);
  copyText(w->remoteAddress, sizeof w->remoteAddress, remoteAddress);
  copyText(w->remotePort, sizeof w->remotePort, remotePort);
  w->sess = sess;
  w->owner = this;
  w->requestQ = newfifoObject();
  w->verbBuffer = sess->sessGetBufferP(sess);
  w->keepAliveTimer = dsCreateTimer();
  if (!sharedMode_) w->recvQ = newfifoObject();
  if (w->requestQ == nullptr || w->keepAliveTimer == nullptr || (!sharedMode_ && !w->recvQ)) {
    deletefifoObject(w->requestQ);
    deletefifoObject(w->recvQ);
    dsDestroyTimer(w->keepAliveTimer);
    EndSession(sess);
    return RC_NO_MEMORY;
  }
  w->handle = static_cast<short>(count_ + 1);
  table_.push_back(std::move(entry));
  count_ = w->handle;

  ThreadCreate tc;
  tc.threadId = &w->threadId;
  tc.startFunc = C2CWorkerThread;
  tc.arg = w;
  w->C2CThrdInitState = 1;
  w->C2CUserInitState = 1;
  rc = psThreadCreate(&tc);
  if (rc != 0) {
    w->C2CThrdInitState = 0;
    w->C2CUserInitState = 0;
    deletefifoObject(w->requestQ);
    deletefifoObject(w->recvQ);
    dsDestroyTimer(w->keepAliveTimer);
    EndSession(sess);
    table_.pop_back();
    count_ = static_cast<short>(count_ - 1);
    return rc;
  }
  lock.unlock();
  while (w->C2CTxnState != C2C_TXN_WAITING && w->C2CThrdInitState == 1) pause(kPoll);
  *handle = w->handle;
  return RC_OK;
}

int C2C::C2COpenSession(Sess_o* sess, char* address, char* port, clientOptions* o) {
  sess->sessSetUint8(sess, SESS_DESTINATION, kDestAnotherClient);
  if (o != nullptr)
    sess->sessFillSCBstartUp(sess, o->opt.TCPSERVERADDRESS, o->opt.TCPPORT, o->opt.NODENAME,
                             static_cast<unsigned short>(o->opt.COMMMETHOD),
                             o->opt.LARGECOMMBUFFERS, o->opt.LANGUAGE, o->opt.NAMEDPIPENAME);
  sess->sessSetString(sess, SESS_PEER_ADDRESS, address);
  sess->sessSetUint32(sess, SESS_PEER_PORT, static_cast<unsigned>(strtoul(port, nullptr, 10)));
  int rc = sess->sessInit(sess);
  if (rc == RC_OK) rc = sess->sessOpen(sess);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "C2COpenSession: open to %s port %s failed, rc %d\n", address, port, rc);
    Sess_o* doomed = sess;
    delete_SessionObject(doomed);
  }
  return rc;
}

int C2C::C2CContactCAD(Sess_o* sess, short* result, char* agentPort) {
  iccuPackConnectionRequest(sess->sessGetBufferP(sess));
  unsigned char* answer = nullptr;
  int rc = exchange(sess, &answer);
  if (rc != RC_OK) return rc;
  rc = iccuUnpackConnectionResp(answer, result, agentPort);
  if (rc != RC_OK) return rc;
  return *result;
}

int C2C::C2CContactAgent(Sess_o* sess, char* nodeName, char* multiNode,
                         diIdentifyResp_t* identity) {
  iccuPackIdentify(sess->sessGetBufferP(sess), nodeName, multiNode);
  unsigned char* answer = nullptr;
  int rc = exchange(sess, &answer);
  if (rc != RC_OK) return rc;
  rc = iccuUnpackIdentifyResp(answer, identity);
  if (rc != RC_OK) return rc;
  return identity->resultCode;
}

void C2C::EndSession(Sess_o* sess) {
  if (sess == nullptr) return;
  sess->sessClose(sess);
  sess->sessTerminate(sess);
  delete_SessionObject(sess);
}

Sess_o* C2C::AuthenticateSess(int* rc, char* localNode, char* multiNode, char*,
                              char* remoteAddress, char* remotePort, char* adminId,
                              char* adminPassword, clientOptions* options, Sess_o* localSess) {
  Sess_o* sess = new_SessionObject(options, 0);
  if (sess == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  if (localSess != nullptr) sess->sessSetClientUseP(sess, localSess->sessGetClientUseP(localSess));
  *rc = C2COpenSession(sess, remoteAddress, remotePort, options);
  if (*rc != RC_OK) return nullptr;  // the session is gone

  short cadResult = 0;
  char agentPort[ICCU_CONNDATA_SIZE] = {};
  *rc = C2CContactCAD(sess, &cadResult, agentPort);
  if (*rc != RC_OK) {
    EndSession(sess);
    return nullptr;
  }
  sess->sessClose(sess);
  sess->sessTerminate(sess);
  *rc = C2COpenSession(sess, remoteAddress, agentPort, options);
  if (*rc != RC_OK) return nullptr;

  diIdentifyResp_t identity{};
  *rc = C2CContactAgent(sess, localNode, multiNode, &identity);
  if (*rc == RC_OK && strcmp(identity.agentPlatformName, C2C_LOCAL_PLATFORM) != 0) {
    TRACE(TR_C2C, "AuthenticateSess: agent platform '%s' is not ours\n",
          identity.agentPlatformName);
    iccuPackDisconnect(sess->sessGetBufferP(sess));
    sess->sessSendVerb(sess, sess->sessGetBufferP(sess));
    *rc = RC_C2C_PLATFORM_MISMATCH;
  }
  if (*rc == RC_OK) {
    sess->sessSetString(sess, SESS_SERVER_NAME, identity.serverName);
    sess->sessSetUint8(sess, SESS_SERVER_CHARSET,
                       static_cast<unsigned char>(identity.serverCharSet));
    sess->sessSetUint8(sess, SESS_ENCRYPT_TYPE, kEncryptDes);
    if (identity.authentication == 0) *rc = RC_C2C_NO_AUTH;
  }
  if (*rc == RC_OK) {
    const bool asAdmin = adminId != nullptr && *adminId != '\0';
    iccuPackSignOn(sess->sessGetBufferP(sess), asAdmin ? adminId : localNode);
    unsigned char* answer = nullptr;
    *rc = exchange(sess, &answer);
    if (*rc == RC_OK) {
      char platform[ICCU_NAME_SIZE];
      unsigned short result = 0, authority = 0;
      unsigned char reg, comp, enc, arch, back, dis;
      int uni = 0;
      *rc = iccuUnpackSignOnResp(answer, platform, &result, &reg, &comp, &enc, &arch, &back,
                                 &dis, &authority, &uni);
      if (*rc == RC_OK) *rc = result;
    }
  }
  if (*rc == RC_OK) *rc = C2CValidateCredentials(sess, adminId, adminPassword);
  if (*rc != RC_OK) {
    TRACE(TR_C2C, "AuthenticateSess: rc %d\n", *rc);
    EndSession(sess);
    return nullptr;
  }
  return sess;
}

int C2C::C2CValidateCredentials(Sess_o* sess, char* adminId, char* adminPassword) {
  const unsigned char type = sess->sessGetUint8(sess, SESS_ENCRYPT_TYPE);
  const unsigned k = Crypto::getKeySize(type);
  int rc = RC_OK;
  std::unique_ptr<Crypto> crypto(new_Crypto(type, &rc));
  if (!crypto) return rc;
  unsigned char plain[2 * 16] = {};
  unsigned char msg[kMaxAuthMsg] = {};
  unsigned msgLen = 0;
  crypto->utRandKey(plain);      // S, the new session key
  crypto->utRandKey(plain + k);  // C, the challenge
  sess->sessSetSessKeyNew(sess, plain);
  const bool asAdmin = adminId != nullptr && *adminId != '\0';
  if (asAdmin) {
    char pswd[C2C_TEXT_SIZE + 1];
    copyText(pswd, sizeof pswd, adminPassword);
    rc = encryptBufferWithPswd(type, pswd, plain, 2 * k, msg, &msgLen,
                               sess->sessGetUint8(sess, SESS_SERVER_CHARSET));
    wipe(pswd, sizeof pswd);
  } else {
    rc = scPswdEncrypt(sess, plain, 2 * k, msg, &msgLen, 0, nullptr);
  }
  if (rc != RC_OK) return rc;
  unsigned char* buf = sess->sessGetBufferP(sess);
  if (asAdmin)
    iccuPackSignOnAuthEx(buf, nullptr, 0, msg, msgLen);
  else
    iccuPackSignOnAuthEx(buf, msg, msgLen, nullptr, 0);
  unsigned char* answer = nullptr;
  rc = exchange(sess, &answer);
  if (rc != RC_OK) return rc;

  unsigned char node[kMaxAuthMsg], user[kMaxAuthMsg];
  unsigned nodeLen = sizeof node, userLen = sizeof user;
  rc = iccuUnPackSignOnAuthEx(answer, node, &nodeLen, user, &userLen);
  if (rc != RC_OK) return rc;
  unsigned char* theirs = asAdmin ? user : node;
  unsigned theirLen = asAdmin ? userLen : nodeLen;
  unsigned char clear[kMaxAuthMsg] = {};
  uint32_t clearLen = 0;
  bool echoed = false;
  unsigned char reply[16] = {};
  uint32_t replyLen = 0;
  if (theirLen == 2 * k &&
      crypto->cipherData(CRYPT_DECRYPT, plain, theirs, theirLen, clear, &clearLen) == 0) {
    echoed = memcmp(clear, plain + k, k) == 0;
    crypto->cipherData(CRYPT_ENCRYPT, plain, clear + k, k, reply, &replyLen);
  }
  if (asAdmin)
    iccuPackSignOnAuthEx(buf, nullptr, 0, reply, replyLen);
  else
    iccuPackSignOnAuthEx(buf, reply, replyLen, nullptr, 0);
  rc = exchange(sess, &answer);
  if (rc != RC_OK) return rc;
  nfDate lastNode, lastUser;
  unsigned char resultNode = 0, resultUser = 0;
  rc = iccuUnpackAuthResultEx(answer, &lastNode, &lastUser, &resultNode, &resultUser);
  if (rc != RC_OK) return rc;
  if (!echoed || (asAdmin ? resultUser : resultNode) != 0) {
    TRACE(TR_C2C, "%s - failed to authenticate as user\n", asAdmin ? adminId : "node");
    return RC_AUTH_FAILURE;
  }
  sess->sessSetUint8(sess, SESS_AUTHENTICATED, 1);
  sess->sessSetUint8(sess, SESS_AUTH_METHOD, 1);
  return RC_OK;
}

int C2C::C2CVerifyRemoteClient(char* localNode, char* multiNode, char*, char* remoteAddress,
                               char* remotePort, clientOptions* options,
                               diIdentifyResp_t* identity) {
  Sess_o* sess = new_SessionObject(options, 0);
  if (sess == nullptr) return RC_NO_MEMORY;
  int rc = C2COpenSession(sess, remoteAddress, remotePort, options);
  if (rc != RC_OK) return rc;
  short cadResult = 0;
  char agentPort[ICCU_CONNDATA_SIZE] = {};
  rc = C2CContactCAD(sess, &cadResult, agentPort);
  if (rc == RC_OK) {
    sess->sessClose(sess);
    sess->sessTerminate(sess);
    rc = C2COpenSession(sess, remoteAddress, agentPort, options);
    if (rc != RC_OK) return rc;
    rc = C2CContactAgent(sess, localNode, multiNode, identity);
  }
  EndSession(sess);
  return rc;
}

unsigned char* C2C::C2CGetVerbBuffer(short handle) {
  C2CWorkerStruct* w = validHandle(handle);
  return w ? w->verbBuffer : nullptr;
}

int C2C::C2CSendVerbBuffer(short handle) {
  C2CWorkerStruct* w = validHandle(handle);
  if (w == nullptr) return RC_C2C_BAD_HANDLE;
  while (w->C2CTxnState != C2C_TXN_WAITING) {
    if (w->C2CThrdInitState == 0) return RC_C2C_BAD_HANDLE;
    pause(kPoll);
  }
  w->result.rc = 0;
  w->C2CTxnState = C2C_TXN_SENDING;
  int rc = w->requestQ->fifoQinsert(w->requestQ, w->verbBuffer);
  if (rc != 0) return rc;
  while (w->C2CTxnState == C2C_TXN_SENDING && w->C2CThrdInitState == 1) pause(kPoll);
  return w->result.rc;
}

int C2C::C2CPutSessInRecvState(short handle) {
  C2CWorkerStruct* w = validHandle(handle);
  if (w == nullptr) return RC_C2C_BAD_HANDLE;
  return w->requestQ->fifoQinsert(w->requestQ, kReqReceive);
}

int C2C::C2CRecvVerbBuffer(short handle) {
  C2CWorkerStruct* w = validHandle(handle);
  if (w == nullptr) return RC_C2C_BAD_HANDLE;
  if (w->recvQ == nullptr) return -1;
  void* entry = nullptr;
  int rc = w->recvQ->fifoQget(w->recvQ, &entry);
  if (rc != 0) return rc;
  return static_cast<C2CResult*>(entry)->rc;
}

int C2C::C2CRecvVerbBuffer(short* handle, short* code) {
  if (!sharedMode_ || sharedQ_ == nullptr) return -1;
  void* entry = nullptr;
  int rc = sharedQ_->fifoQget(sharedQ_, &entry);
  if (rc != 0) return rc;
  const C2CResult* r = static_cast<C2CResult*>(entry);
  *handle = r->handle;
  *code = r->rc;
  return RC_OK;
}

int C2C::C2CEndSession(short handle) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (handle < 1 || handle > count_) return RC_OK;
  C2CWorkerStruct* w = table_[static_cast<size_t>(handle)].get();
  if (w->C2CUserInitState == 0) return RC_OK;
  int rc = w->requestQ->fifoQinsert(w->requestQ, FIFO_DEATH_TOKEN);
  w->C2CUserInitState = 0;
  lock.unlock();
  pause(kPoll);
  return rc;
}

void C2C::C2CGetLocalKvrNodeName(short handle, char* out) {
  if (C2CWorkerStruct* w = validHandle(handle)) copyText(out, C2C_TEXT_SIZE, w->localNode);
}
void C2C::C2CGetRemoteMultiNodeName(short handle, char* out) {
  if (C2CWorkerStruct* w = validHandle(handle)) copyText(out, C2C_TEXT_SIZE, w->multiNode);
}
void C2C::C2CGetRemoteNodeName(short handle, char* out) {
  if (C2CWorkerStruct* w = validHandle(handle)) copyText(out, C2C_TEXT_SIZE, w->remoteNode);
}
void C2C::C2CGetRemoteHostIP(short handle, char* out) {
  if (C2CWorkerStruct* w = validHandle(handle)) copyText(out, C2C_TEXT_SIZE, w->remoteAddress);
}
void C2C::C2CGetRemoteHostPortNum(short handle, char* out) {
  if (C2CWorkerStruct* w = validHandle(handle)) copyText(out, C2C_PORT_SIZE, w->remotePort);
}

int C2C::C2CCipherBuffer(short handle, int mode, unsigned char* in, unsigned len,
                         unsigned char** out, unsigned* outLen) {
  if (handle < 1 || handle > count_) return RC_OK;
  C2CWorkerStruct* w = getItemAt(handle);
  if (w == nullptr || w->sess == nullptr) return RC_OK;
  return CipherBuffer(w->sess, mode, in, len, out, outLen);
}

int C2C::CipherBuffer(Sess_o* sess, int mode, unsigned char* in, unsigned len,
                      unsigned char** out, unsigned* outLen) {
  if (sess == nullptr || in == nullptr || in[0] == 0) return RC_OK;
  unsigned char* result = static_cast<unsigned char*>(calloc(len + 16, 1));
  if (result == nullptr) return RC_NO_MEMORY;
  int rc = RC_OK;
  std::unique_ptr<Crypto> crypto(new_Crypto(sess->sessGetUint8(sess, SESS_ENCRYPT_TYPE), &rc));
  if (!crypto) {
    free(result);
    return rc;
  }
  uint32_t n = 0;
  rc = crypto->cipherData(static_cast<uint8_t>(mode), sess->sessGetSessKeyNew(sess), in, len,
                          result, &n);
  if (rc != 0) {
    free(result);
    return rc;
  }
  *out = result;
  *outLen = n;
  return RC_OK;
}

void* C2C::C2CWorkerThread(void* arg) {
  C2CWorkerStruct* w = static_cast<C2CWorkerStruct*>(arg);
  w->owner->workerLoop(w);
  return nullptr;
}

void C2C::workerLoop(C2CWorkerStruct* w) {
  Sess_o* sess = w->sess;
  unsigned char ping[64];
  bool death = false;
  int rc = RC_OK;
  while (!death && rc == RC_OK) {
    dsStartTimer(w->keepAliveTimer, static_cast<unsigned>(keepAlive_) * secondsPerUnit_);
    w->C2CTxnState = C2C_TXN_WAITING;
    void* req = nullptr;
    rc = w->requestQ->fifoQget(w->requestQ, &req);
    dsStopTimer(w->keepAliveTimer);
    if (rc != 0) break;
    if (req == FIFO_DEATH_TOKEN) {
      w->C2CUserInitState = 0;
      death = true;
    } else if (req == kReqPing) {
      iccuPackPing(ping);
      w->C2CTxnState = C2C_TXN_SENDING;
      rc = sendAndFlush(sess, ping);
      if (rc != RC_OK) w->result = {w->handle, static_cast<short>(rc)};
    } else if (req == kReqReceive) {
      w->C2CTxnState = C2C_TXN_RECEIVING;
      unsigned char* verb = nullptr;
      do {
        rc = sess->sessRecvVerb(sess, &verb);
      } while (rc == RC_OK && iccuVerbCode(verb) == VB_diPing);
      w->result = {w->handle, static_cast<short>(rc)};
      fifoObject* q = sharedMode_ ? sharedQ_ : w->recvQ;
      q->fifoQinsert(q, &w->result);
    } else {
      w->C2CTxnState = C2C_TXN_SENDING;
      rc = sendAndFlush(sess, w->verbBuffer);
      if (rc != RC_OK) w->result = {w->handle, static_cast<short>(rc)};
    }
  }
  if (death) {
    iccuPackDisconnect(w->verbBuffer);
    sendAndFlush(sess, w->verbBuffer);
  }
  dsDestroyTimer(w->keepAliveTimer);
  w->keepAliveTimer = nullptr;
  w->sess = nullptr;
  EndSession(sess);
  w->C2CTxnState = 0;
  w->C2CUserInitState = 0;
  w->C2CThrdInitState = 0;
}

void* C2C::C2CMonitorThread(void* arg) {
  C2CWorkerStruct* m = static_cast<C2CWorkerStruct*>(arg);
  m->owner->monitorLoop(m);
  return nullptr;
}

void C2C::monitorLoop(C2CWorkerStruct* m) {
  while (m->C2CUserInitState == 1) {
    // The period is slept in short steps so that destruction need not wait
    // out a whole period.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(monitorPeriodMs_.load());
    while (m->C2CUserInitState == 1 && std::chrono::steady_clock::now() < until)
      pause(std::min(kPoll, std::chrono::duration_cast<std::chrono::milliseconds>(
                                until - std::chrono::steady_clock::now())));
    if (m->C2CUserInitState != 1 || keepAlive_ == 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 1; i < table_.size(); ++i) {
      C2CWorkerStruct* w = table_[i].get();
      if (w->C2CThrdInitState == 1 && w->C2CTxnState == C2C_TXN_WAITING &&
          dsHasTimerPopped(w->keepAliveTimer))
        w->requestQ->fifoQinsert(w->requestQ, kReqPing);
    }
  }
  m->C2CThrdInitState = 0;
}

int icEndTxn(Sess_o* sess, unsigned char vote, int reason) {
  unsigned char* buf = sess->sessGetBufferP(sess);
  iccuPackEndTxn(buf, vote, reason);
  return sendAndFlush(sess, buf);
}

int icEndTxnC2C(C2C* c2c, short handle, unsigned char vote, int reason) {
  unsigned char* buf = c2c->C2CGetVerbBuffer(handle);
  if (buf == nullptr) return RC_C2C_BAD_HANDLE;
  iccuPackEndTxn(buf, vote, reason);
  return c2c->C2CSendVerbBuffer(handle);
}

int icBackupSend(C2C* c2c, short handle, diBackupReq_t* req) {
  unsigned char* buf = c2c->C2CGetVerbBuffer(handle);
  if (buf == nullptr) return RC_C2C_BAD_HANDLE;
  iccuPackBeginTxn(buf);
  int rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != RC_OK) return rc;
  rc = iccuPackDiBackup(buf, req);
  if (rc == RC_OK) rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != RC_OK) icEndTxnC2C(c2c, handle, 2, rc);
  return rc;
}

int icKillProcessSend(C2C* c2c, short handle, int abortCode) {
  unsigned char* buf = c2c->C2CGetVerbBuffer(handle);
  if (buf == nullptr) return RC_C2C_BAD_HANDLE;
  iccuPackKillProcess(buf, abortCode);
  return c2c->C2CSendVerbBuffer(handle);
}

int icGetAppAnchorObject(void** obj) {
  Thread_o* mgr =
      GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
  if (mgr == nullptr) {
    if (obj != nullptr) *obj = nullptr;
    return RC_NO_MEMORY;
  }
  if (obj != nullptr) *obj = mgr->returnTSD(mgr, IC_APP_OBJECT_KEY);
  return RC_OK;
}
