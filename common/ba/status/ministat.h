// One worker's mini statistics: what that worker is doing right now. Owned
// by the operation's status block (statusblock.h); the worker fills it while
// the output objects read it on the message-loop thread. Its own lock guards
// every change and every read that copies it out; nothing else is taken while
// it is held.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int MS_FS_NAME_SIZE = 1024;
constexpr int MS_HL_NAME_SIZE = 1024;
constexpr int MS_LL_NAME_SIZE = 257;
constexpr int MS_STATUS_TEXT_SIZE = 2303;

class DccMiniStat {
 public:
  DccMiniStat();  // every member zero
  DccMiniStat(const DccMiniStat&) = delete;
  DccMiniStat& operator=(const DccMiniStat&) = delete;
  virtual ~DccMiniStat();

  uint32_t taskletID;  // the id of its worker's tasklet
  uint64_t objSize;    // size of the current object
  char fsName[MS_FS_NAME_SIZE];
  char hlName[MS_HL_NAME_SIZE];
  char llName[MS_LL_NAME_SIZE];
  char statusText[MS_STATUS_TEXT_SIZE];
  uint32_t percent;      // of the current object done, 0-99 while it runs
  uint32_t drcdFlag;     // the worker's own use
  uint32_t largeObject;  // 1 when at least the worker's large-object threshold
  uint32_t objFlags;
  uint32_t restPhase;  // restore phase 1-3
  uint8_t lastCode;    // last callback code handled
  std::mutex lock;
};
