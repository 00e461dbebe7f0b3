// A stand-in backup pipeline for the controller's tests and benchmarks: a
// fake walk (producer) that cuts each queued spec into transactions of a
// fixed number of items, and a consumer whose tlSend is a function of the
// test. Every transaction ends in post-processing, which counts it once per
// call. One pipeline per process (the entries are plain functions).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baobject.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/thrdmgr.h"
#include "common/ut/fifo.h"

namespace testsupport {

struct FakeTxn {
  int id;
  int specIndex;  // backupSpec::objectType of the backup spec it came from (the fakes number them there)
  int items;
};

struct FakePipeline {
  int itemsPerSpec = 100;
  int itemsPerTxn = 10;
  int consumersPerQueue = 1;  // started by the producer for its queue
  // The fake tlSend: the transaction's code (0 sent).
  std::function<int(FakeTxn*)> send = [](FakeTxn*) { return 0; };

  std::mutex mu;
  std::vector<FakeTxn*> made;          // every transaction, in order of making
  std::vector<int> postCount;          // by id: post-processing calls
  std::vector<int> postRc;             // by id: the last code post-processed with
  std::atomic<int> consumersStarted{0};

  static FakePipeline*& current() {
    static FakePipeline* p = nullptr;
    return p;
  }

  void install() {
    current() = this;
    bacSetThreadEntries(producer, consumer);
    bacSetPostProcess(postProcess);
  }
  void uninstall() {
    bacSetThreadEntries(nullptr, nullptr);
    bacSetPostProcess(nullptr);
    current() = nullptr;
  }
  ~FakePipeline() {
    for (FakeTxn* t : made) delete t;
  }

  FakeTxn* makeTxn(int spec, int items) {
    std::lock_guard<std::mutex> g(mu);
    FakeTxn* t = new FakeTxn{static_cast<int>(made.size()), spec, items};
    made.push_back(t);
    postCount.push_back(0);
    postRc.push_back(-1);
    return t;
  }

  static void postProcess(void* txn, int rc, DccBackupController*) {
    FakePipeline* p = current();
    FakeTxn* t = static_cast<FakeTxn*>(txn);
    std::lock_guard<std::mutex> g(p->mu);
    ++p->postCount[t->id];
    p->postRc[t->id] = rc;
  }

  // The fake walk's thread.
  static int producer(void* arg) {
    bacThreadArg a = *static_cast<bacThreadArg*>(arg);
    dsFree(arg);
    FakePipeline* p = current();
    DccBackupController* c = a.baCP;
    c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 1, nullptr);
    c->bacBoolRequest(BAC_SET_PRODUCER_STARTED);
    fifoObject* q = newfifoObject();
    c->bacTxnQRequest(&q, BAC_Q_REGISTER, 0, nullptr, nullptr);
    c->bacTxnQRequest(&q, BAC_Q_PRODUCERS, 1, nullptr, nullptr);
    char name[] = "B/A Txn Consumer";
    for (int i = 0; i < p->consumersPerQueue; ++i) {
      c->bacTxnQRequest(&q, BAC_Q_CONSUMER_IN_TRANSIT, 1, nullptr, nullptr);
      if (c->bacStartThread(consumer, name, nullptr, nullptr, q, 0) != 0)
        c->bacTxnQRequest(&q, BAC_Q_CONSUMER_IN_TRANSIT, -1, nullptr, nullptr);
    }
    c->bacBoolRequest(BAC_CLEAR_PRODUCER_IN_TRANSIT);
    for (;;) {
      void* e = nullptr;
      if (a.baSpecQ->fifoQget(a.baSpecQ, &e) != 0 || e == BAC_DEATH_TOKEN) break;
      backupSpec* spec = static_cast<backupSpec*>(e);
      for (int done = 0; done < p->itemsPerSpec; done += p->itemsPerTxn)
        q->fifoQinsert(q, p->makeTxn(spec->objectType, p->itemsPerTxn));
      fmDeleteFileSpec(spec->fileSpec);
      dsFree(spec);
    }
    // The producer's own end order: counted out before its queue is
    // quiesced, so no moment shows producers without consumers.
    c->bacChangeReturnNum(BAC_NUM_PRODUCERS_ENDING, 1, nullptr);
    c->bacChangeReturnNum(BAC_NUM_PRODUCERS, -1, nullptr);
    c->bacTxnQRequest(&q, BAC_Q_PRODUCERS, -1, nullptr, nullptr);
    c->bacPostDone();
    c->bacChangeReturnNum(BAC_NUM_PRODUCERS_ENDING, -1, nullptr);
    return 0;
  }

  // A consumer thread with the fake tlSend.
  static int consumer(void* arg) {
    bacThreadArg a = *static_cast<bacThreadArg*>(arg);
    dsFree(arg);
    FakePipeline* p = current();
    DccBackupController* c = a.baCP;
    fifoObject* q = a.txnQ;
    c->bacChangeReturnNum(BAC_NUM_CONSUMERS, 1, nullptr);
    c->bacTxnQRequest(&q, BAC_Q_CONSUMERS, 1, nullptr, nullptr);
    c->bacTxnQRequest(&q, BAC_Q_CONSUMERS_CREATED, 1, nullptr, nullptr);
    c->bacTxnQRequest(&q, BAC_Q_CONSUMER_IN_TRANSIT, -1, nullptr, nullptr);
    c->bacBoolRequest(BAC_SET_CONSUMER_STARTED);
    ++p->consumersStarted;
    for (;;) {
      void* e = nullptr;
      if (q->fifoQget(q, &e) != 0 || e == BAC_DEATH_TOKEN) break;
      FakeTxn* t = static_cast<FakeTxn*>(e);
      int rc = p->send(t);
      if (rc != 0) {
        char hl[32];
        snprintf(hl, sizeof hl, "/spec%d", t->specIndex);
        fileSpec_t* fs = fmNewFileSpec("/fs", hl, "/item");
        if (c->bacSetRc(rc, fs) == 0) fmDeleteFileSpec(fs);
      }
      postProcess(t, rc, c);
    }
    c->bacTxnQRequest(&q, BAC_Q_CONSUMERS, -1, nullptr, nullptr);
    // As the real consumer: post before the count drops, for once it is zero
    // the monitor may end the operation and the front end free the controller.
    c->bacPostDone();
    c->bacChangeReturnNum(BAC_NUM_CONSUMERS, -1, nullptr);
    return 0;
  }
};

}  // namespace testsupport
