// The refusing secure-socket layer.
#include "common/com/tcpssl.h"

#include "common/unx/rcodes.h"

int tcpSslCreate(Comm_p*, int, void** handle) {
  *handle = nullptr;
  return RC_SSL_REFUSED;
}

void tcpSslDelete(void*) {}

void tcpSslGlobalCleanup() {}
