// The command-line client's output object of a running backup, archive,
// restore or retrieve: one line per object, the file-space summaries,
// failures, a turning progress indicator on a terminal, running counts every
// 500 objects, and Q pressed twice to stop. Runs only on the thread of the
// status message loop; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "common/ba/status/bstatusoutput.h"

class DccTaskletMsgName;
class DccTaskletMsgStatus;

class DclBStatusOutput : public DccBStatusOutput {
 public:
  DclBStatusOutput();
  ~DclBStatusOutput() override;

  // The base's dispatch, then the indicator is held still for 3 seconds and
  // the keyboard looked at; 101 when the user stopped the operation.
  int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) override;
  // The running counts, the indicator, the keyboard; 101 or 140.
  int ccPeriodicUpdate(DccStatusBlock* block) override;

  int ccMsgSent(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgReopen(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFinished(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestored(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgObjFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFileReadonly(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDirRest(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWaitForFiles(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgArchiveDelete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupDelete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupExpire(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFilesProcessed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgNullSymlink(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgEncWrongKey(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgEncSkipChecksum(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgEncNotAuthorized(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgMissingComponent(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWaitMsg(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmComplete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRebootWarning(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDeleteGroup(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRetentionEvent(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRemoteOperation(DccStatusBlock* block, DccTaskletMsg* msg) override;

  // The questions of a running operation (dclbprompts.cpp): each prints its
  // question on the console, reads the answer from standard input, stores
  // the reply in the message and records how long the user took.
  int ccMsgWait(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgKey(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFsRenamePrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFileExists(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgAccessDenied(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartNotPossible(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgQueryBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmPrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgArchiveDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDestLarger(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFBFRestWarning(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgYesNoPrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;

  // Switches the byte count of the indicator on or off.
  virtual void ccShowProgressBytes(int on) { showBytes = on; }

  // Looks at the keyboard at most once every 3 seconds: Q twice (either
  // case) sets the abort request. Returns the abort request.
  int CheckForUserAbort();

  // What the console shows of an object name: on a terminal each control
  // byte is written out (strEscapeControls), so
  // that a name cannot move the cursor or send commands to the terminal;
  // redirected output keeps every byte. Null shows as the empty text.
  static std::string showName(const char* raw, bool escape);

 private:
  // The skipped line of a restore object: 1947 for a directory, else 1946.
  void skippedLine(const DccTaskletMsgName* msg, uint16_t typeBits) const;
  // The backup-set volume question of both message ids.
  int askVolume(DccTaskletMsg* msg);

  // The displayed name of the three parts (the root file space does not
  // double the slash), escaped on a terminal.
  std::string displayName(const char* fs, const char* hl, const char* ll) const;
  // Writes a catalogue message's text; its length (0 when none).
  unsigned printText(int msgNum, ...);
  // A newline when the line's column leaves no room for what follows.
  void wrapCheck(unsigned column, int limit);
  // The quiet-mode flag and the abort flag of the base.
  bool quiet() const { return ccGetQuietMode() != 0; }
  // A status message of a code other than 12 and 22: printed; false for a
  // code that is neither.
  bool otherStatus(const DccTaskletMsgStatus* msg, const std::string& name);
  // Ends an object's line: on a terminal it is shown at once; redirected,
  // the lines go out together about once a second (one write for many
  // objects rather than one each), and at the periodic update.
  void flushLine();

  int stdoutRedirected;
  int screenRows;
  int screenColumns;
  uint16_t indicatorWidth;
  void* activityTimer;  // created by the first message
  void* keyPollTimer;
  uint16_t indicatorStep;  // the frame shown next, 0-3
  uint32_t reportedProcessed;
  int showBytes;
  uint32_t reportedCacheAdded;
  uint32_t reportedCacheExamined;
  int abortRequested;  // set by a handler's 101 or by Q pressed twice; stays set
  void* flushTimer;  // redirected output: pops when held lines are due; made by the first
  // The waiting line of a session being reopened is shown once per lost
  // connection: the wait reports every second, for up to an hour.
  bool reopenWaitShown = false;
};

// The message that names a restored object's compression kind.
unsigned short cgMsgGetCompMsgId(int kind);
