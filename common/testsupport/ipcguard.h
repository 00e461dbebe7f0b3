// System V objects of a test program: a guard removes the queues and segments
// listed with it when it goes, whatever the test did, and every object ever
// listed is remembered so that a check at the program's end (IpcLeakCheck,
// a test environment) fails when one of them still exists. Objects another
// process makes are listed by their ids once the test learns them.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "common/unxsvc/psshm.h"

namespace testsupport {

inline bool ipcQueueExists(int id) {
  msqid_ds ds{};
  return id >= 0 && msgctl(id, IPC_STAT, &ds) == 0;
}
inline bool ipcSegmentExists(int id) {
  shmid_ds ds{};
  return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0;
}

// The shared-memory transport's queue messages (type SHM_MSG_TYPE, one
// ShmMsgBody): put one on qid; take the next, waiting for it when wait.
inline bool ipcPut(int qid, ShmMsgBody body) {
  struct {
    long mtype;
    ShmMsgBody body;
  } m{SHM_MSG_TYPE, body};
  return msgsnd(qid, &m, sizeof m.body, 0) == 0;
}
inline bool ipcTake(int qid, ShmMsgBody* body, bool wait) {
  struct {
    long mtype;
    ShmMsgBody body;
  } m{};
  ssize_t n;
  do n = msgrcv(qid, &m, sizeof m.body, SHM_MSG_TYPE, wait ? 0 : IPC_NOWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  *body = m.body;
  return true;
}

// Every id the program listed, for the final check.
struct IpcRegistry {
  std::mutex lock;
  std::vector<int> queues, segments;
  static IpcRegistry& get() {
    static IpcRegistry r;
    return r;
  }
  void add(std::vector<int>& to, int id) {
    std::lock_guard<std::mutex> g(lock);
    to.push_back(id);
  }
};

struct IpcGuard {
  std::vector<int> queues, segments;
  IpcGuard() = default;
  IpcGuard(const IpcGuard&) = delete;
  IpcGuard& operator=(const IpcGuard&) = delete;
  void queue(int id) {
    if (id < 0) return;
    queues.push_back(id);
    IpcRegistry::get().add(IpcRegistry::get().queues, id);
  }
  void segment(int id) {
    if (id < 0) return;
    segments.push_back(id);
    IpcRegistry::get().add(IpcRegistry::get().segments, id);
  }
  ~IpcGuard() {
    for (int q : queues) msgctl(q, IPC_RMID, nullptr);
    for (int s : segments) shmctl(s, IPC_RMID, nullptr);
  }
};

// Register once per program:
//   const auto* kLeakCheck = ::testing::AddGlobalTestEnvironment(new testsupport::IpcLeakCheck);
class IpcLeakCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    IpcRegistry& r = IpcRegistry::get();
    std::lock_guard<std::mutex> g(r.lock);
    for (int q : r.queues) EXPECT_FALSE(ipcQueueExists(q)) << "message queue " << q << " left behind";
    for (int s : r.segments) EXPECT_FALSE(ipcSegmentExists(s)) << "segment " << s << " left behind";
  }
};

}  // namespace testsupport
