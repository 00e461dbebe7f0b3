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

  static GlobalRC* instanceP;

 private:
  GlobalRC();
  int lock(const char* what);
  void unlock(const char* what, int* result);

  int rc;          // highest level since clearRC: the current command
  int rcMacroMax;  // highest level since clearMacroRC: the current macro
  int rcMax;       // highest level since start or clearAllRC: the exit code
  MutexDesc* lockP;
  // Always rc <= rcMacroMax <= rcMax: every raise updates all three.
};

// The instance as the core start-up publishes it; null before start-up and
// after clean-up.
extern GlobalRC* gRC;
