/*
 * Turns a connection option on at construction and, if that worked, off again at destruction.
 */
#include "common/ba/pipeline/sessstream.h"

#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/session.h"

SessStream::SessStream(Sess_o* sess, int option) : sess_(sess), option_(option) {
  Comm_p* comm =
      sess != nullptr && sess->sessGetCommt != nullptr ? sess->sessGetCommt(sess) : nullptr;
  int on = 1;
  started_ = comm != nullptr && commSetCommOption(comm, option, &on) == 1;
}

SessStream::~SessStream() {
  if (!started_) return;
  // Asked for again because the session may have replaced its connection since.
  Comm_p* comm = sess_->sessGetCommt(sess_);
  int off = 0;
  if (comm != nullptr) commSetCommOption(comm, option_, &off);
}
