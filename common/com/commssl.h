// The secure-socket interface of the TCP/IP method. This system carries no
// secure-socket implementation: every object refuses, so an endpoint marked
// for SSL fails to open with getRC's code. Called by the TCP/IP method; no lock.
#pragma once

#include "common/unx/rcodes.h"

class SSLsock {
 public:
  // getRC's answer on every object: secure sockets are not available.
  static constexpr int kNoSecureSockets = RC_SSL_UNAVAILABLE;

  // A new zero-filled object for the connected socket, or null without memory.
  static SSLsock* newSock(int socket);
  // Runs the virtual destructor and frees the object; null is ignored.
  static void delSock(SSLsock* sock);
  // Nothing is held process-wide.
  static void globalCleanup();

  virtual int getRC();                                          // RC_SSL_UNAVAILABLE
  virtual const char* getErrorStr();                            // null
  virtual int send(const unsigned char* data, unsigned length);  // RC_COMM_FAILURE
  virtual int recv(unsigned char* buf, unsigned length);        // RC_COMM_FAILURE
  virtual int getConnInfo(char* text, unsigned size);           // 0, text untouched
  virtual ~SSLsock();

  SSLsock(const SSLsock&) = delete;
  SSLsock& operator=(const SSLsock&) = delete;

 protected:
  SSLsock() = default;
};
