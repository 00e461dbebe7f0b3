// The agent's status output of a running backup, restore, retrieve or watched
// operation: progress statistics, per-object results and the prompts that
// stop a worker until the browser user answers, all as inter-client verbs on
// the browser session, plus the confirm through which the browser keeps or
// cancels a long operation. Made per operation by a request handler and
// called only on the thread that drains the operation's message queue; no
// lock of its own.
#pragma once

#include "common/ba/status/bstatusoutput.h"

struct Sess_o;
class DccTaskletMsgName;
class DccTaskletMsgRemoteOperation;

class DdiBStatusOutput : public DccBStatusOutput {
 public:
  // Both sessions are kept; the confirm timer is made stopped, so that no
  // confirm is asked before initBStatusOutput.
  DdiBStatusOutput(Sess_o* serverSess, Sess_o* browserSess);
  ~DdiBStatusOutput() override;

  // Statistics once a second (with the confirm), and at the end.
  int ccPeriodicUpdate(DccStatusBlock* block) override;
  void ccActionComplete(DccStatusBlock* block) override;

  int ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgStart(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWait(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgKey(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgReopen(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFsRenamePrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFinished(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestoring(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgEncWrongKey(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestored(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgObjFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgMissingComponent(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFileExists(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgAccessDenied(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWakeup(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDataUnavailable(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDataSkipped(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFileReadonly(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDirRest(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgSizeExceeded(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWaitMsg(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWaitForFiles(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartNotPossible(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgQueryBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmComplete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmPrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgArchiveDelete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgArchiveDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDestLarger(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFBFRestWarning(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRebootWarning(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFilesProcessed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgNullSymlink(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupExpire(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRemoteOperation(DccStatusBlock* block, DccTaskletMsg* msg) override;

  // Starts the confirm period: the browser is asked at the first periodic
  // update after each period of seconds (0: never).
  virtual void initBStatusOutput(unsigned seconds);
  // The three restartable-restore notices: one diRestoreResp, one answer
  // read; the message's answer field stays as the engine made it.
  virtual int ccMsgRestartRsm(DccStatusBlock* block, DccTaskletMsg* msg);

 private:
  // diStatsNew from the block's figures.
  int sendStats(DccStatusBlock* block, int completed, unsigned char tsType, bool fromStatusMsg);
  // A per-object result: 140 for a send of 0, 101 below 0, else the send's.
  int sendRestoreResp(unsigned msgType, char* destFS, char* destHL, char* destLL,
                      unsigned long long size, unsigned resultCode, char* generic);
  // The logged text of a catalogue message into the block's last-error text.
  void lastError(DccStatusBlock* block, int msgNum, ...);
  // The same for the message a return code maps to, without inserts: each
  // one is shown empty.
  void lastErrorNoInserts(DccStatusBlock* block, int msgNum);
  // The file-exists question of both prompts.
  int askFileExists(DccTaskletMsg* msg, unsigned char replaceFile, int accessDenied, int inUse,
                    bool rootAlways);
  int askVolume(DccTaskletMsg* msg);
  // diRemoteOpBeginResp for an operation the server reports begun.
  int remoteOpBegun(DccTaskletMsgRemoteOperation* msg);
  // One diResponse read under the user-wait flag, its time stored.
  int readAnswer(DccTaskletMsg* msg, unsigned short* answer);

  Sess_o* browserSess;
  void* confirmTimer;  // stopped until initBStatusOutput; owned
  Sess_o* serverSess;
};
