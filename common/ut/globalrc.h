// The process-wide return code: every issued message raises it on the spot by
// its number or severity, at command, macro and run scope; the highest value
// becomes the exit code (0, 4, 8 or 12). Called by the message printers, the
// logs and the front ends. Takes its own lock (a MutexDesc) around each raise.
#pragma once

struct MutexDesc;

class GlobalRC {
 public:
  // Creates the instance on first use (not locked: start-up runs single-threaded).
  static GlobalRC* Instance();
  ~GlobalRC();
  GlobalRC(const GlobalRC&) = delete;
  GlobalRC& operator=(const GlobalRC&) = delete;

  // Raises the three codes to the level of message msgNum; 1 when rc changed.
  int set(int msgNum);
  int get();
  int getMacroMax();
  int getMax();
  // Each returns 1. clearRC: rc; clearMacroRC: rc and rcMacroMax; clearAllRC: all three.
  int clearRC();
  int clearMacroRC();
  int clearAllRC();

  // The level a message raises the codes to: 0, 4, 8 or 12.
  static int msgLevel(int msgNum);

  // A connection that was lost and reopened, after which the command went on
  // to its end, is no failure of the command. While a hold is open the raises
  // of the messages that report a lost connection and its reopen (1005, 1809)
  // wait in it; every other raise counts at once. settleConnLoss applies what
  // waits when count is 1 (the command did not recover) and drops it when
  // count is 0, and closes the hold. One hold at a time: holdConnLoss answers
  // 1 when it opened one, 0 when one is open already.
  int holdConnLoss();
  void settleConnLoss(int count);

  static GlobalRC* instanceP;

 private:
  GlobalRC();
  int lock(const char* what);
  void unlock(const char* what, int* result);
  // Raises the three codes to level, under the lock: 1 when rc changed.
  int raiseTo(int level, int msgNum);

  int rc;          // highest level since clearRC: the current command
  int rcMacroMax;  // highest level since clearMacroRC: the current macro
  int rcMax;       // highest level since start or clearAllRC: the exit code
  MutexDesc* lockP;
  int lossHeld = 0;   // a hold is open; under lockP
  int lossLevel = 0;  // the highest level that waits in it; under lockP
  // Always rc <= rcMacroMax <= rcMax: every raise updates all three.
};

// The instance as the core start-up publishes it; null before start-up and
// after clean-up.
extern GlobalRC* gRC;
