// The secure-socket layer as the TCP/IP method uses it: one made over a
// connected socket. This system's layer refuses every operation, so making
// one always gives its refusal code. Called by commtcp; no lock.
#pragma once

#include "common/unx/pscomm.h"

// 0 with *handle set, or the layer's code (RC_SSL_REFUSED), *handle null.
int tcpSslCreate(Comm_p* comm, int sock, void** handle);
void tcpSslDelete(void* handle);
// Process-wide clean-up of the layer.
void tcpSslGlobalCleanup();
