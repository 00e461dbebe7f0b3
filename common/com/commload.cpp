// The method table and commLoad.
#include "common/com/commload.h"

#include "common/com/commkvr.h"
#include "common/com/commobj.h"
#include "common/com/commshm.h"
#include "common/com/commtcp.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"

namespace {

// The entries set in place of a method's own (tests); the get-buffer and
// return-buffer entries serve every method and the first and write-async
// entries stay null.
commMethodTable_t methodEntries[COMM_METHOD_COUNT];
bool replaced[COMM_METHOD_COUNT];

// The entries a method's unit provides; none for a method not built in.
commMethodTable_t ownEntries(int method) {
  switch (method) {
    case COMM_TCPIP: return tcpMethodEntries();
    case COMM_SHM: return shmMethodEntries();
    case COMM_INPROCESS: return kvrMethodEntries();
    case COMM_TCPIP6: return v6TcpMethodEntries();
    default: return commMethodTable_t{};
  }
}

bool loadable(int method) {
  return method == COMM_TCPIP || method == COMM_SHM || method == COMM_INPROCESS ||
         method == COMM_TCPIP6;
}

commMethodTable_t entriesOf(int method) {
  commMethodTable_t t = replaced[method] ? methodEntries[method] : ownEntries(method);
  t.reserved = nullptr;
  t.writeAsync = nullptr;
  t.getBuff = comGetBuff;
  t.retBuff = comRetBuff;
  return t;
}

}  // namespace

int commSetMethodEntries(int method, const commMethodTable_t* entries) {
  if (!loadable(method)) return RC_UNKNOWN_COMM_METHOD;
  replaced[method] = entries != nullptr;
  methodEntries[method] = entries != nullptr ? *entries : commMethodTable_t{};
  return 0;
}

int commLoad(Comm_p* comm, int method) {
  if (!loadable(method)) {
    void* reserved = comm->methods.reserved;
    auto writeAsync = comm->methods.writeAsync;
    comm->methods = commMethodTable_t{};
    comm->methods.reserved = reserved;
    comm->methods.writeAsync = writeAsync;
    return RC_UNKNOWN_COMM_METHOD;
  }
  comm->methods = entriesOf(method);
  comm->method = method;
  // One hold over install and init: another thread loading the same method
  // finds the hook taken only once the init has finished.
  pkMutexGuard hold(commGetMutex());
  commInstallGlobalFunc(method, commGlobalTerminate_, comm->methods.end);
  if (commInstallGlobalFunc(method, commGlobalInit, comm->methods.init) == 0) return 0;
  return commCallGlobalFunc(method, commGlobalInit);
}
