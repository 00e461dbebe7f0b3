// The replace setting one restore shares among its consumer threads: the
// REPLACE value and the overwrite mode derived from it. An answer given for
// all objects (904, 905) on one thread governs the next objects of every
// thread, so the pair is read and changed only together, under its own lock.
#pragma once

#include <cstdint>
#include <mutex>

// REPLACE values.
constexpr uint8_t RR_REPLACE_PROMPT = 1;
constexpr uint8_t RR_REPLACE_YES = 2;
constexpr uint8_t RR_REPLACE_NO = 3;
constexpr uint8_t RR_REPLACE_ALL = 4;
// Overwrite modes: ask (or do not overwrite), overwrite after an access
// check, overwrite at once.
constexpr uint8_t RR_MODE_ASK = 0;
constexpr uint8_t RR_MODE_CHECKED = 1;
constexpr uint8_t RR_MODE_AT_ONCE = 2;

struct RestReplacePair {
  uint8_t replaceFile;
  uint8_t replaceMode;
};

class RestReplaceSetting {
 public:
  // The REPLACE value with the mode it implies.
  explicit RestReplaceSetting(uint8_t replaceFile = RR_REPLACE_PROMPT);
  RestReplaceSetting(const RestReplaceSetting&) = delete;
  RestReplaceSetting& operator=(const RestReplaceSetting&) = delete;

  RestReplacePair get();
  void set(uint8_t replaceFile, uint8_t replaceMode);
  // The mode again from the REPLACE value: YES checked, ALL at once, else ask.
  void setOverWrite();
  // Records a file-exists answer given for all objects: 904 makes it YES
  // with checked overwrite, 905 NO with ask; other answers change nothing.
  // The pair as it is afterwards.
  RestReplacePair applyReply(int reply);

  // The mode a REPLACE value implies.
  static uint8_t modeFor(uint8_t replaceFile);

 private:
  std::mutex mu_;
  RestReplacePair pair_;  // guarded by mu_
};
