// A recording output object for the status engines' tests: every output
// operation of DccBStatusOutput is overridden to record what it saw (the
// operation, the message's ids, names and return code, the calling thread)
// and to answer with what the test scripted. The record has its own lock: a
// test reads it from another thread than the message loop's.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/status/bstatusoutput.h"
#include "common/ba/status/taskletmsg.h"
#include "common/unx/rcodes.h"

namespace testsupport {

class RecordingOutput : public DccBStatusOutput {
 public:
  struct Seen {
    std::string op;  // the output operation, e.g. "ccMsgSent"
    unsigned msgID;
    unsigned subID;
    unsigned statusCode;
    int msgRc;
    int waitForReply;
    std::string fsName, hlName, llName;  // of a DccTaskletMsgName, else empty
    std::thread::id thread;
  };

  // Called for each message after it is recorded, outside the record's lock;
  // its result is the operation's. A prompt's answer fills the reply here.
  using Answer = std::function<int(const std::string& op, DccStatusBlock*, DccTaskletMsg*)>;

  void setAnswer(Answer a) {
    std::lock_guard<std::mutex> g(mu);
    answer = std::move(a);
  }
  // What ccPeriodicUpdate answers (140 unless set).
  void setPeriodicResult(int rc) {
    std::lock_guard<std::mutex> g(mu);
    periodicResult = rc;
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mu);
    return log;
  }
  int periodicCalls() {
    std::lock_guard<std::mutex> g(mu);
    return periodic;
  }
  int actionCompleteCalls() {
    std::lock_guard<std::mutex> g(mu);
    return actionComplete;
  }

  int ccPeriodicUpdate(DccStatusBlock*) override {
    std::lock_guard<std::mutex> g(mu);
    ++periodic;
    return periodicResult;
  }
  void ccActionComplete(DccStatusBlock*) override {
    std::lock_guard<std::mutex> g(mu);
    ++actionComplete;
  }

#define BSO_OP(name) \
  int name(DccStatusBlock* block, DccTaskletMsg* msg) override { return note(#name, block, msg); }
#include "common/ba/status/bstatusoutput.def"
#undef BSO_OP

 private:
  static std::string text(const char* s) { return s != nullptr ? s : ""; }

  int note(const char* op, DccStatusBlock* block, DccTaskletMsg* msg) {
    Seen s{op, msg->msgID, msg->subID, msg->statusCode, msg->msgRc, msg->waitForReply,
           {}, {}, {}, std::this_thread::get_id()};
    if (auto* named = dynamic_cast<DccTaskletMsgName*>(msg)) {
      s.fsName = text(named->fsName);
      s.hlName = text(named->hlName);
      s.llName = text(named->llName);
    }
    Answer a;
    {
      std::lock_guard<std::mutex> g(mu);
      log.push_back(std::move(s));
      a = answer;
    }
    return a ? a(op, block, msg) : RC_CONTINUE;
  }

  std::mutex mu;
  std::vector<Seen> log;
  Answer answer;
  int periodicResult = RC_CONTINUE;
  int periodic = 0;
  int actionComplete = 0;
};

}  // namespace testsupport
