// The per-method settings of an endpoint: setCommInfo fills the info block
// from the client options, and each method's load, set and get functions read
// and write its own block. Called by the session and the acceptor; no lock.
#pragma once

#include "common/unxsvc/pscomm.h"

class clientOptions;

// The TCP/IP methods' info block. The TCP/IP method owns the fields behind
// noDelay.
struct tcpCommInfo_t {
  int serverPort;          // TCPPORT
  int clientPort;          // TCPCLIENTPORT
  char clientAddress[65];  // TCPCLIENTADDRESS
  char icssName[8];        // ICSSNAME
  char serverAddress[65];  // TCPSERVERADDRESS
  int windowSize;          // TCPWINDOWSIZE
  int buffSize;            // TCPBUFFSIZE
  int debug;               // TCPDEBUG
  int noDelay;             // TCPNODELAY
  // Acknowledge what a read took at once. For an endpoint whose peer writes
  // a verb that has no answer and the next one right behind it: a peer that
  // holds small writes back until the last is acknowledged would otherwise
  // wait for the delayed acknowledgement before the second verb goes out.
  int quickAck;
};
// The named-pipe method's: the pipe name behind one leading word.
struct npCommInfo_t {
  int reserved;
  char pipeName[256];  // NAMEDPIPENAME
};
// The shared-memory method's.
struct shmCommInfo_t {
  char queueName[32];  // SHMQUEUENAME
  int port;            // SHMPORT
  int* inProcessFlag;  // the session's in-process-passing flag
};
// The in-process method's.
struct kvrCommInfo_t {
  char listenName[64];
};
static_assert(sizeof(tcpCommInfo_t) <= COMM_INFO_SIZE && sizeof(npCommInfo_t) <= COMM_INFO_SIZE &&
              sizeof(shmCommInfo_t) <= COMM_INFO_SIZE && sizeof(kvrCommInfo_t) <= COMM_INFO_SIZE);

// Option ids of the set and get functions.
enum tcpCommOption_t : int {
  TCP_OPT_SERVER_PORT = 0,
  TCP_OPT_CLIENT_PORT = 1,
  TCP_OPT_WINDOW_SIZE = 2,
  TCP_OPT_DEBUG = 3,
  TCP_OPT_NODELAY = 4,
  TCP_OPT_BUFF_SIZE = 5,
  TCP_OPT_ICSS_NAME = 6,
  TCP_OPT_SERVER_ADDRESS = 7,
  TCP_OPT_CLIENT_ADDRESS = 8,
  // Set only: an int, 1 or 0, for TcpStreamReceive.
  TCP_OPT_STREAM_RECEIVE = 9,
  // Set only: an int, 1 or 0, for TcpStreamSend.
  TCP_OPT_STREAM_SEND = 10,
  // Set only: an int of milliseconds, for TcpRecvDeadline.
  TCP_OPT_RECV_DEADLINE = 11,
  // Set only: an int of milliseconds, for TcpSendStallBound.
  TCP_OPT_SEND_STALL = 12,
  // Set only: an int of milliseconds, for TcpRecvStall.
  TCP_OPT_RECV_STALL = 13,
};
constexpr int NP_OPT_PIPE_NAME = 0;
constexpr int SHM_OPT_QUEUE_NAME = 0;
constexpr int SHM_OPT_PORT = 1;
constexpr int KVR_OPT_LISTEN_NAME = 0;

constexpr const char KVR_DEFAULT_LISTEN_NAME[] = "VS_LANFreeMode";

// Stores the pool and secure-socket settings in the endpoint and the method's
// settings in its info block. A port above 0 and a non-null address replace
// the options' server port and address. 0, or 156 for an unknown method.
int setCommInfo(Comm_p* comm, clientOptions* options, int method, int sslRequest,
                const char* address, int port, unsigned char poolCount, int shmPool,
                unsigned char** lentHolder, int* inProcessFlag, const char* listenName);

void TcpLoadOptions(tcpCommInfo_t* info, clientOptions* options, const char* address, int port);
void NpLoadOptions(npCommInfo_t* info, clientOptions* options);
void ShmLoadOptions(shmCommInfo_t* info, clientOptions* options);
void KvrLoadOptions(kvrCommInfo_t* info, clientOptions* options);

// Copy a settings block into the endpoint's info block.
void TcpLoadCommObjOptions(Comm_p* comm, void* settings);
void NpLoadCommObjOptions(Comm_p* comm, void* settings);
void ShmLoadCommObjOptions(Comm_p* comm, void* settings, int* inProcessFlag);
void KvrLoadCommObjOptions(Comm_p* comm, const char* name);

// 1 for a known option id (the value passed by address), else 0 with
// nothing changed.
int TcpSetCommObjOption(Comm_p* comm, int id, void* value);
int TcpGetCommObjOption(Comm_p* comm, int id, void* value);
int NpSetCommObjOption(Comm_p* comm, int id, void* value);
int NpGetCommObjOption(Comm_p* comm, int id, void* value);
int ShmSetCommObjOption(Comm_p* comm, int id, void* value);
int ShmGetCommObjOption(Comm_p* comm, int id, void* value);
int KvrSetCommObjOption(Comm_p* comm, int id, void* value);
int KvrGetCommObjOption(Comm_p* comm, int id, void* value);
