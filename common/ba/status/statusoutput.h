// The status output interface: where tasklet messages and statistics leave
// the engine. A front end derives its own class and hands an object to the
// task status. ccStatusOutput runs on the message-loop thread (message 57 on
// the thread of the backup-set query); ccPeriodicUpdate and ccActionComplete
// run under the task status's mutex. The object itself takes no lock.
#pragma once

class DccStatusBlock;
class DccTaskletMsg;

class DccStatusOutput {
 public:
  DccStatusOutput();  // both flags 0
  DccStatusOutput(const DccStatusOutput&) = delete;
  DccStatusOutput& operator=(const DccStatusOutput&) = delete;
  virtual ~DccStatusOutput();

  // Handles one message; this base answers 140.
  virtual int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg);
  // About once a second after the statistics were updated; 101 asks the
  // task to abort. The base answers 140.
  virtual int ccPeriodicUpdate(DccStatusBlock* block);
  // Once, after the last update of the final statistics; the base does nothing.
  virtual void ccActionComplete(DccStatusBlock* block);

  // The quiet flag is the front end's business: the base only keeps it.
  void ccSetQuietMode(int quiet) { quietMode = quiet; }
  int ccGetQuietMode() const { return quietMode; }
  // Set to 1 when the message loop ends, so that a progress indicator still
  // shown is removed.
  void ccEraseProgressInd(int erase) { eraseProgress = erase; }
  int ccGetEraseProgressInd() const { return eraseProgress; }

 private:
  int quietMode;
  int eraseProgress;
};
