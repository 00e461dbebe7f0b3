// Client-to-client sessions: a client signs on to another machine's agent
// (reached through that machine's acceptor daemon) and exchanges inter-client
// verbs with it over numbered handles. Each handle has its own session, a
// worker thread that alone touches that session, and queues to and from the
// caller; one monitor thread per C2C pings idle handles. The object's mutex
// serialises handle creation, ending and the monitor's walk of the table.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/cu/iccuval.h"
#include "common/thrd/psthread.h"

struct Sess_o;
struct fifoObject;
class clientOptions;

// The platform name the agent must report to be served by this client.
constexpr char C2C_LOCAL_PLATFORM[] = "SUN SOLARIS";
constexpr short C2C_KEEPALIVE_DEFAULT = 5;  // minutes
constexpr short C2C_KEEPALIVE_MAX = 15;
constexpr unsigned C2C_TEXT_SIZE = 64;
constexpr unsigned C2C_PORT_SIZE = 32;

// Transaction states of a worker.
constexpr int C2C_TXN_WAITING = 1;
constexpr int C2C_TXN_SENDING = 2;
constexpr int C2C_TXN_RECEIVING = 3;

struct C2CResult {
  short handle;
  short rc;
};

struct C2CWorkerStruct {
  psThreadId_t threadId{};
  char localNode[C2C_TEXT_SIZE] = {};
  char multiNode[C2C_TEXT_SIZE] = {};
  char remoteNode[C2C_TEXT_SIZE] = {};
  char remoteAddress[C2C_TEXT_SIZE] = {};
  char remotePort[C2C_PORT_SIZE] = {};
  // Polled by the caller's threads and the monitor while the worker writes.
  std::atomic<int> C2CThrdInitState{0};
  std::atomic<int> C2CUserInitState{0};
  std::atomic<int> C2CTxnState{0};
  C2CResult result{0, 0};
  void* keepAliveTimer = nullptr;
  Sess_o* sess = nullptr;
  fifoObject* requestQ = nullptr;
  fifoObject* recvQ = nullptr;  // null in shared-queue mode
  unsigned char* verbBuffer = nullptr;
  short handle = 0;
  class C2C* owner = nullptr;
};

class C2C {
 public:
  C2C();
  explicit C2C(int unused);
  ~C2C();
  C2C(const C2C&) = delete;
  C2C& operator=(const C2C&) = delete;

  int C2CInitSession(short* handle, char* localNode, char* multiNode, char* remoteNode,
                     char* remoteAddress, char* remotePort, clientOptions* options,
                     Sess_o* localSess);
  Sess_o* AuthenticateSess(int* rc, char* localNode, char* multiNode, char* remoteNode,
                           char* remoteAddress, char* remotePort, char* adminId,
                           char* adminPassword, clientOptions* options, Sess_o* localSess);
  int C2CVerifyRemoteClient(char* localNode, char* multiNode, char* remoteNode,
                            char* remoteAddress, char* remotePort, clientOptions* options,
                            diIdentifyResp_t* identity);
  int C2COpenSession(Sess_o* sess, char* address, char* port, clientOptions* options);
  int C2CContactCAD(Sess_o* sess, short* result, char* agentPort);
  int C2CContactAgent(Sess_o* sess, char* nodeName, char* multiNode, diIdentifyResp_t* identity);
  int C2CValidateCredentials(Sess_o* sess, char* adminId, char* adminPassword);

  unsigned char* C2CGetVerbBuffer(short handle);
  int C2CSendVerbBuffer(short handle);
  int C2CPutSessInRecvState(short handle);
  int C2CRecvVerbBuffer(short handle);
  int C2CRecvVerbBuffer(short* handle, short* rc);
  int C2CEndSession(short handle);
  static void EndSession(Sess_o* sess);

  void C2CGetLocalKvrNodeName(short handle, char* out);
  void C2CGetRemoteMultiNodeName(short handle, char* out);
  void C2CGetRemoteNodeName(short handle, char* out);
  void C2CGetRemoteHostIP(short handle, char* out);
  void C2CGetRemoteHostPortNum(short handle, char* out);

  void C2CSetAdminCredentials(const char* id, const char* password);
  void C2CSetKeepAliveInterval(short minutes);
  short keepAliveInterval() const { return keepAlive_.load(); }
  // Seconds per keep-alive unit (60) and the monitor's period (5,000 ms);
  // shortened by tests so that an idle handle pings within a second.
  void C2CSetKeepAliveTiming(unsigned secondsPerUnit, unsigned monitorPeriodMs);

  int C2CCipherBuffer(short handle, int mode, unsigned char* in, unsigned len,
                      unsigned char** out, unsigned* outLen);
  static int CipherBuffer(Sess_o* sess, int mode, unsigned char* in, unsigned len,
                          unsigned char** out, unsigned* outLen);

  C2CWorkerStruct* getItemAt(short handle);
  void setTxnState(short handle, int state);
  void setThrdInitState(short handle, int state);
  void setUserInitState(short handle, int state);

 private:
  static void* C2CWorkerThread(void* arg);
  static void* C2CMonitorThread(void* arg);
  void workerLoop(C2CWorkerStruct* w);
  void monitorLoop(C2CWorkerStruct* m);
  int startFirst();
  C2CWorkerStruct* validHandle(short handle);
  void wipeCredentials();

  std::vector<std::unique_ptr<C2CWorkerStruct>> table_;  // [0] the monitor, [1..] the handles
  bool haveTable_ = false;
  std::atomic<short> count_{0};
  std::atomic<short> keepAlive_{C2C_KEEPALIVE_DEFAULT};
  std::atomic<unsigned> secondsPerUnit_{60};
  std::atomic<unsigned> monitorPeriodMs_{5000};
  char adminId_[C2C_TEXT_SIZE + 1] = {};
  char adminPassword_[C2C_TEXT_SIZE + 1] = {};
  fifoObject* sharedQ_ = nullptr;
  const bool sharedMode_;
  std::mutex mutex_;
};

int icBackupSend(C2C* c2c, short handle, diBackupReq_t* req);
int icKillProcessSend(C2C* c2c, short handle, int abortCode);
int icEndTxn(Sess_o* sess, unsigned char vote, int reason);
int icEndTxnC2C(C2C* c2c, short handle, unsigned char vote, int reason);

// The thread manager's key of the calling thread's application object.
constexpr unsigned IC_APP_OBJECT_KEY = 11;
// *obj = the calling thread's application object (the value under
// IC_APP_OBJECT_KEY of the thread manager in anchor slot 0): 0, or
// RC_NO_MEMORY with *obj null when there is no anchor or no thread manager.
int icGetAppAnchorObject(void** obj);
