// A session's connection served by a stream thread of the TCP/IP method for
// as long as a guard lives.
#pragma once

struct Sess_o;

// While it lives, the session's connection is read (TCP_OPT_STREAM_RECEIVE)
// or written (TCP_OPT_STREAM_SEND) by a thread of its own (TCP/IP; other
// methods go on as before), so that the socket's cost leaves the thread that
// restores or backs up the objects. Only what it started is stopped, on the
// connection the session has then: one the session reopened in between
// started without it.
class SessStream {
 public:
  SessStream(Sess_o* sess, int option);
  ~SessStream();
  SessStream(const SessStream&) = delete;
  SessStream& operator=(const SessStream&) = delete;

 private:
  Sess_o* sess_ = nullptr;
  int option_ = 0;
  bool started_ = false;
};
