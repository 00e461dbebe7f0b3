// The endpoint's per-method settings.
#include "common/com/commopt.h"

#include <cstring>

#include "common/com/commload.h"
#include "common/com/commtcp.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

// Moves settings between the client options, a caller's variables and the raw info block inside an
// endpoint. On set-up, setCommInfo picks the method, builds a typed block on the stack and copies
// it into the endpoint; later the set and get functions reach single fields by option id. Each set
// and get pair shares one function with a direction flag, so both sides agree on ids and fields. A
// few TCP/IP options bypass the block and go straight to the transport.
static const char trSrcFile[] = "commopt.cpp";

namespace {

// The block is untyped storage and nothing here checks T against the endpoint's method, so the
// caller must pick the matching type. The size checks in the header ensure that each type fits.
template <class T>
T* infoOf(Comm_p* comm) {
  return reinterpret_cast<T*>(comm->info);
}

// Bounded copy into a fixed text field: at most size - 1 characters, always
// terminated.
void copyField(char* field, size_t size, const char* value) {
  // The search stops at size - 1, so a longer or unterminated value is not read past that point.
  // Size must be at least 1. For the 8-byte icssName, a 10-character value keeps its first 7
  // characters, and a 3-character one is followed by 5 zero bytes.
  size_t n = value != nullptr ? strnlen(value, size - 1) : 0;
  if (n > 0) memcpy(field, value, n);
  // Clears the whole tail, not just one byte, so no part of an earlier, longer value remains when
  // textOption hands out the full field.
  memset(field + n, 0, size - n);
}

// A value of the kind an option id stands for, read or written by address.
template <class F>
int intOption(F& field, void* value, bool set) {
  // The caller's value must be an int; there is no length or type to check it against.
  if (set)
    field = *static_cast<const int*>(value);
  else
    *static_cast<int*>(value) = field;
  return 1;
}

// N comes from the field itself. A get copies all N bytes whatever the text's length, so the
// caller's buffer must hold the full field: 65 bytes for an address, 256 for the pipe name.
template <size_t N>
int textOption(char (&field)[N], void* value, bool set) {
  if (set)
    copyField(field, N, static_cast<const char*>(value));
  else
    memcpy(value, field, N);
  return 1;
}

int tcpOption(Comm_p* comm, int id, void* value, bool set) {
  // Tested before the switch because the helpers dereference value without a check of their own.
  if (comm == nullptr || value == nullptr) return 0;
  tcpCommInfo_t* t = infoOf<tcpCommInfo_t>(comm);
  switch (id) {
    case TCP_OPT_SERVER_PORT: return intOption(t->serverPort, value, set);
    case TCP_OPT_CLIENT_PORT: return intOption(t->clientPort, value, set);
    case TCP_OPT_WINDOW_SIZE: return intOption(t->windowSize, value, set);
    case TCP_OPT_DEBUG: return intOption(t->debug, value, set);
    case TCP_OPT_NODELAY: return intOption(t->noDelay, value, set);
    case TCP_OPT_BUFF_SIZE: return intOption(t->buffSize, value, set);
    case TCP_OPT_ICSS_NAME: return textOption(t->icssName, value, set);
    case TCP_OPT_SERVER_ADDRESS: return textOption(t->serverAddress, value, set);
    case TCP_OPT_CLIENT_ADDRESS: return textOption(t->clientAddress, value, set);
    // The set-only ids 9 to 13 also end here when they are asked for through the get function.
    default: return 0;
  }
}

int npOption(Comm_p* comm, int id, void* value, bool set) {
  if (comm == nullptr || value == nullptr || id != NP_OPT_PIPE_NAME) return 0;
  return textOption(infoOf<npCommInfo_t>(comm)->pipeName, value, set);
}

// The in-process flag has no id; it changes only through ShmLoadCommObjOptions.
int shmOption(Comm_p* comm, int id, void* value, bool set) {
  if (comm == nullptr || value == nullptr) return 0;
  shmCommInfo_t* s = infoOf<shmCommInfo_t>(comm);
  if (id == SHM_OPT_QUEUE_NAME) return textOption(s->queueName, value, set);
  if (id == SHM_OPT_PORT) return intOption(s->port, value, set);
  return 0;
}

int kvrOption(Comm_p* comm, int id, void* value, bool set) {
  if (comm == nullptr || value == nullptr || id != KVR_OPT_LISTEN_NAME) return 0;
  return textOption(infoOf<kvrCommInfo_t>(comm)->listenName, value, set);
}

}  // namespace

void TcpLoadOptions(tcpCommInfo_t* info, clientOptions* options, const char* address, int port) {
  // Gives every field a defined value even without options, including quickAck, which nothing
  // below sets.
  memset(info, 0, sizeof *info);
  if (options != nullptr) {
    const optValues_t& o = options->opt;
    info->serverPort = o.TCPPORT;
    info->clientPort = o.TCPCLIENTPORT;
    copyField(info->clientAddress, sizeof info->clientAddress, o.TCPCLIENTADDRESS);
    copyField(info->icssName, sizeof info->icssName, o.ICSSNAME);
    copyField(info->serverAddress, sizeof info->serverAddress, o.TCPSERVERADDRESS);
    info->windowSize = static_cast<int>(o.TCPWINDOWSIZE);
    info->buffSize = static_cast<int>(o.TCPBUFFSIZE);
    info->debug = static_cast<int>(o.TCPDEBUG);
    info->noDelay = static_cast<int>(o.TCPNODELAY);
  }
  // Explicit arguments come after the options so that they win. With TCPPORT 1500, a port of 1600
  // gives 1600, while 0 or a negative port leaves 1500.
  if (port > 0) info->serverPort = port;
  if (address != nullptr) copyField(info->serverAddress, sizeof info->serverAddress, address);
}

void NpLoadOptions(npCommInfo_t* info, clientOptions* options) {
  memset(info, 0, sizeof *info);
  if (options != nullptr)
    copyField(info->pipeName, sizeof info->pipeName, options->opt.NAMEDPIPENAME);
}

void ShmLoadOptions(shmCommInfo_t* info, clientOptions* options) {
  // This also leaves inProcessFlag null; ShmLoadCommObjOptions fills it in when the block is
  // copied to the endpoint.
  memset(info, 0, sizeof *info);
  if (options == nullptr) return;
  copyField(info->queueName, sizeof info->queueName, options->opt.SHMQUEUENAME);
  info->port = options->opt.SHMPORT;
}

// The options are not consulted: the result is the default listen name.
void KvrLoadOptions(kvrCommInfo_t* info, clientOptions*) {
  memset(info, 0, sizeof *info);
  copyField(info->listenName, sizeof info->listenName, KVR_DEFAULT_LISTEN_NAME);
}

void TcpLoadCommObjOptions(Comm_p* comm, void* settings) {
  // Copies the full structure, so settings must point to a complete tcpCommInfo_t. Bytes of the
  // info block beyond it keep their old content.
  if (comm != nullptr && settings != nullptr) memcpy(comm->info, settings, sizeof(tcpCommInfo_t));
}

void NpLoadCommObjOptions(Comm_p* comm, void* settings) {
  if (comm != nullptr && settings != nullptr) memcpy(comm->info, settings, sizeof(npCommInfo_t));
}

void ShmLoadCommObjOptions(Comm_p* comm, void* settings, int* inProcessFlag) {
  if (comm == nullptr) return;
  if (settings != nullptr) memcpy(comm->info, settings, sizeof(shmCommInfo_t));
  // Must follow the copy, because the copied block carries a flag pointer of its own, null when it
  // came from ShmLoadOptions. It is stored even when settings is null.
  infoOf<shmCommInfo_t>(comm)->inProcessFlag = inProcessFlag;
}

void KvrLoadCommObjOptions(Comm_p* comm, const char* name) {
  if (comm == nullptr) return;
  // A null name and an empty one both select the default. A name longer than 63 characters is cut.
  copyField(infoOf<kvrCommInfo_t>(comm)->listenName, sizeof(kvrCommInfo_t::listenName),
            name != nullptr && name[0] != '\0' ? name : KVR_DEFAULT_LISTEN_NAME);
}

int TcpSetCommObjOption(Comm_p* comm, int id, void* value) {
  // These five ids have no field in the info block and must be caught before tcpOption, which
  // would answer 0 for them. The result is whatever the transport function returns.
  if (id == TCP_OPT_STREAM_RECEIVE)
    return comm != nullptr && value != nullptr ? TcpStreamReceive(comm, *static_cast<int*>(value)) : 0;
  if (id == TCP_OPT_STREAM_SEND)
    return comm != nullptr && value != nullptr ? TcpStreamSend(comm, *static_cast<int*>(value)) : 0;
  if (id == TCP_OPT_RECV_DEADLINE)
    return comm != nullptr && value != nullptr ? TcpRecvDeadline(comm, *static_cast<int*>(value))
                                               : 0;
  if (id == TCP_OPT_SEND_STALL)
    return comm != nullptr && value != nullptr ? TcpSendStallBound(comm, *static_cast<int*>(value))
                                               : 0;
  if (id == TCP_OPT_RECV_STALL)
    return comm != nullptr && value != nullptr ? TcpRecvStall(comm, *static_cast<int*>(value)) : 0;
  return tcpOption(comm, id, value, true);
}
int TcpGetCommObjOption(Comm_p* comm, int id, void* value) {
  return tcpOption(comm, id, value, false);
}
int NpSetCommObjOption(Comm_p* comm, int id, void* value) {
  return npOption(comm, id, value, true);
}
int NpGetCommObjOption(Comm_p* comm, int id, void* value) {
  return npOption(comm, id, value, false);
}
int ShmSetCommObjOption(Comm_p* comm, int id, void* value) {
  return shmOption(comm, id, value, true);
}
int ShmGetCommObjOption(Comm_p* comm, int id, void* value) {
  return shmOption(comm, id, value, false);
}
int KvrSetCommObjOption(Comm_p* comm, int id, void* value) {
  return kvrOption(comm, id, value, true);
}
int KvrGetCommObjOption(Comm_p* comm, int id, void* value) {
  return kvrOption(comm, id, value, false);
}

int setCommInfo(Comm_p* comm, clientOptions* options, int method, int sslRequest,
                const char* address, int port, unsigned char poolCount, int shmPool,
                unsigned char** lentHolder, int* inProcessFlag, const char* listenName) {
  // The endpoint must not be null. These four fields are stored before the method is looked at, so
  // they are changed even when the call ends with RC_UNKNOWN_COMM_METHOD.
  comm->shmClientOwned = shmPool ? 1 : 0;
  comm->poolCount = poolCount;
  comm->lentHolder = lentHolder;
  comm->sslRequest = sslRequest;
  TRACE(TR_COMMDETAIL, "setCommInfo: Entry: Getting information for communication method %d.\n",
        method);
  switch (method) {
    // Both TCP/IP methods use the same block, and the block does not record which of the two was
    // chosen.
    case COMM_TCPIP:
    case COMM_TCPIP6: {
      tcpCommInfo_t t;
      TcpLoadOptions(&t, options, address, port);
      TcpLoadCommObjOptions(comm, &t);
      break;
    }
    case COMM_NAMEDPIPE: {
      // The local block may start uninitialised, because the load function clears it before
      // filling it.
      npCommInfo_t n;
      NpLoadOptions(&n, options);
      NpLoadCommObjOptions(comm, &n);
      break;
    }
    case COMM_SHM: {
      shmCommInfo_t s;
      ShmLoadOptions(&s, options);
      ShmLoadCommObjOptions(comm, &s, inProcessFlag);
      break;
    }
    // The only method whose settings come from an argument and not from the client options.
    case COMM_INPROCESS: KvrLoadCommObjOptions(comm, listenName); break;
    default: return RC_UNKNOWN_COMM_METHOD;
  }
  TRACE(TR_COMMDETAIL, "setCommInfo: Exit.\n");
  return 0;
}
