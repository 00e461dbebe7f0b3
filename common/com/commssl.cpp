// The secure-socket interface: objects that refuse every operation.
#include "common/com/commssl.h"

#include <new>

#include "common/mem/rvqmem.h"

static const char trSrcFile[] = "commssl.cpp";

SSLsock* SSLsock::newSock(int) {
  void* mem = rvqCalloc(1, sizeof(SSLsock), trSrcFile, __LINE__);
  if (mem == nullptr) return nullptr;
  // The zero-filled block gets its operations table from the constructor.
  return new (mem) SSLsock();
}

void SSLsock::delSock(SSLsock* sock) {
  if (sock == nullptr) return;
  sock->~SSLsock();
  rvqFree(sock, trSrcFile, __LINE__);
}

void SSLsock::globalCleanup() {}

int SSLsock::getRC() { return kNoSecureSockets; }
const char* SSLsock::getErrorStr() { return nullptr; }
int SSLsock::send(const unsigned char*, unsigned) { return RC_COMM_FAILURE; }
int SSLsock::recv(unsigned char*, unsigned) { return RC_COMM_FAILURE; }
int SSLsock::getConnInfo(char*, unsigned) { return 0; }
SSLsock::~SSLsock() = default;
