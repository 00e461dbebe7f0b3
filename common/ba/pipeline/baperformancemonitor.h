// DccBaPerformanceMonitor: the "B/A Performance" thread of a backup operation.
// It balances consumers per transaction queue from the queues' wait times,
// ends the producers once every spec is done, and at its end sets the front
// end's finished flag. It changes controller state only through its requests.
#pragma once

#include <cstdint>

struct fifoObject;
struct Thread_o;
class DccBackupController;

constexpr int BAPM_MAX_TXNQS = 50;

// Seconds between evaluations: waitSecs / 5, at least 1.
int32_t bapmEvalTicks(int32_t waitSecs);

class DccBaPerformanceMonitor {
 public:
  DccBaPerformanceMonitor() = default;
  virtual ~DccBaPerformanceMonitor() = default;
  DccBaPerformanceMonitor(const DccBaPerformanceMonitor&) = delete;
  DccBaPerformanceMonitor& operator=(const DccBaPerformanceMonitor&) = delete;

  static int DoThread(void* arg);
  int Run(void* arg);
  int Monitor();
  static void Cleanup(void* monitor);
  // True when producers run but no consumer is left or on its way to its
  // queue: the operation cannot go on.
  static bool consumersGone(DccBackupController* baCP, int numConsumers, int numProducers);

  DccBackupController* baCP = nullptr;
  int32_t consumerThreshold = 0;  // ms
  int32_t producerThreshold = 0;  // ms; lowered by each removed consumer
  int32_t evalTicks = 1;
  int* isBaCFinishedP = nullptr;
  Thread_o* threadMgr = nullptr;
  fifoObject* baSpecQ = nullptr;

 private:
  void purgeTxnQueues();
  void wakeAll();
  void evaluate(void* lastHead[], void*& lastSpecHead, bool specQWasEmpty);
};

void callMCleanup2(void* monitor);
