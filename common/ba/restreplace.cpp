/*
 * Keeps the REPLACE value and its overwrite mode as one pair and hands it out by value, so a
 * thread works on a consistent copy while another changes it.
 */
#include "common/ba/restreplace.h"

#include "common/ba/taskstatus.h"

RestReplaceSetting::RestReplaceSetting(uint8_t replaceFile)
    : pair_{replaceFile, modeFor(replaceFile)} {}

uint8_t RestReplaceSetting::modeFor(uint8_t replaceFile) {
  if (replaceFile == RR_REPLACE_YES) return RR_MODE_CHECKED;
  if (replaceFile == RR_REPLACE_ALL) return RR_MODE_AT_ONCE;
  return RR_MODE_ASK;
}

RestReplacePair RestReplaceSetting::get() {
  std::lock_guard<std::mutex> g(mu_);
  return pair_;
}

void RestReplaceSetting::set(uint8_t replaceFile, uint8_t replaceMode) {
  std::lock_guard<std::mutex> g(mu_);
  pair_ = {replaceFile, replaceMode};
}

void RestReplaceSetting::setOverWrite() {
  std::lock_guard<std::mutex> g(mu_);
  // Undoes a mode that set() stored apart from its value: after set(2, 0) the pair becomes 2 with
  // mode 1.
  pair_.replaceMode = modeFor(pair_.replaceFile);
}

RestReplacePair RestReplaceSetting::applyReply(int reply) {
  std::lock_guard<std::mutex> g(mu_);
  if (reply == TS_REPLY_ALL_YES)
    pair_ = {RR_REPLACE_YES, RR_MODE_CHECKED};
  else if (reply == TS_REPLY_ALL_NO)
    pair_ = {RR_REPLACE_NO, RR_MODE_ASK};
  return pair_;
}
