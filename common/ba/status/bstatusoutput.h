// The base of the backup-archive front ends' output objects: turns the one
// message call into one virtual operation per message kind (rows of
// bstatusoutput.def), each defaulting to a trace and 140. Runs on the
// message-loop thread; no lock of its own.
#pragma once

#include "common/ba/status/statusoutput.h"

class DccBStatusOutput : public DccStatusOutput {
 public:
  DccBStatusOutput();
  ~DccBStatusOutput() override;

  // Stores the low byte of the id as the block's lastMsgID, calls the
  // operation of the id (-1 for an id without one: 0, 49, 54, 55, above 57),
  // sets the abort flag when it returned 101, yields (SwitchProcess(0)) and
  // returns the result.
  int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) override;

  // An overridden prompt fills the message's reply and should set its
  // replyTime to the microseconds the user took. Message 48 reaches
  // ccMsgStatus as a DccTaskletMsgLanFreeStats: look at msgID first.
#define BSO_OP(name) virtual int name(DccStatusBlock* block, DccTaskletMsg* msg);
#include "common/ba/status/bstatusoutput.def"
#undef BSO_OP

  // 1 once an output operation returned 101.
  int ccGetAbortFlag() const { return abortFlag; }

 private:
  int abortFlag;
};
