/*
 * Turns the status messages and figures of a running operation into verbs on the browser session
 * and brings the user's answers back. Periodic and final figures travel from the status block
 * through one statistics send, while object results go through one restore or backup response. A
 * prompt sends its question first and then reads one answer, which lands in the message's reply
 * field, the return value or both. The status block is the shared state: handlers leave their last
 * error or status text there, and the next statistics send carries it. Quiet mode silences
 * statistics, status texts and mount requests, but not the other prompts or object results.
 */
#include "diagent/agent/dibstatus.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ba/status/ministat.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/string/strutils.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"
#include "diagent/agent/dimap.h"
#include "diagent/agent/diremop.h"
#include "diagent/dicu/dicuback.h"
#include "diagent/dicu/dicurest.h"
#include "diagent/dicu/dicuremop.h"
#include "diagent/dicu/dicustats.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "dibstatus.cpp";

namespace {

// The date the elapsed time carries to the browser; only its time counts.
// The mover type the browser is told for a remote operation it watches.
constexpr uint8_t kMoverBrowserReport = 1;
// remoteOpBegun copies a whole token block out of the message's id block, so the build stops if
// the two sizes ever differ.
static_assert(TM_OP_ID_BLOCK_SIZE == DICU_PROC_TOKEN_BLOCK);
constexpr unsigned kStampYear = 1993;
constexpr unsigned char kStampMonth = 12;
constexpr unsigned char kStampDay = 4;

// Statistics types of diStatsNew.
constexpr unsigned char kTsPeriodic = 1;
// The type also goes into the block's lastMsgID, which a plain status text later reuses as its own
// type.
constexpr unsigned char kTsComplete = 2;
constexpr unsigned char kTsStatus = 3;

// Status codes of a file space processed through the journal.
constexpr uint16_t kStatusJournalA = 14, kStatusJournalB = 19, kStatusJournalC = 21;
// The list may not grow to this length (name, blank and room for the end).
constexpr size_t kJournaledLimit = 4861;

// Answers of the prompts.
constexpr int kAnsReplace = 141;
constexpr int kAnsSkip = 142;
constexpr int kAnsRetry = 143;
constexpr int kAnsSkipRedundant = 144;
constexpr int kAnsReplaceAll = 904;
constexpr int kAnsSkipAll = 905;
constexpr int kAnsDiskFull = 111;

// Message types of diRestoreResp the status output sends.
constexpr unsigned kMtRestoreFailed = 15;

// Catalogue messages.
constexpr int kMsgProcessingStatus = 5261;
constexpr int kMsgPreparingSnapshot = 17160;
constexpr int kMsgSnapshotCommand = 17161;
constexpr int kMsgPostSnapshotCommand = 15889;
constexpr int kMsgCheckingGroup = 11588;
constexpr int kMsgNoMediaName = 15662;
constexpr int kMsgSkippedFile = 1946;
constexpr int kMsgSkippedDir = 1947;
constexpr int kMsgRemoteBackupEnded = 5176;
constexpr int kMsgRemoteRestoreEnded = 5177;
constexpr int kMsgBusyFirst = 14987;
// Backup failures whose message takes the object's name.
constexpr int kMsgNamedFailures[] = {5131, 1753, 1754, 14042, 1740, 1741, 1115};
constexpr unsigned short kMapSkippedA = 5129, kMapSkippedB = 5128;
constexpr int kMsgSkippedA = 1008, kMsgSkippedB = 1007;
constexpr unsigned short kMapBusy = 15599;
constexpr unsigned short kMapJoined = 1751;
constexpr size_t kJoinedNameMax = 1303;

// The object-type bits of a directory.
constexpr uint16_t kTypeBitsDir = 2;
// Keeps the low three bits, so flags above them do not disturb the type: 0x0A & 0x07 is 2, a
// directory.
constexpr uint16_t kTypeMask = 0x07;

// An array rather than a literal because the send functions take char*. Every missing name shares
// it, so nothing may write through a pointer that orEmpty returned.
char kEmpty[] = "";

char* orEmpty(char* s) { return s != nullptr ? s : kEmpty; }

// The file space to show in front of path (the root file space gives way to
// a path that begins with the delimiter).
char* rootRule(char* fs, char* path) { return orEmpty(strCheckRoot(orEmpty(fs), orEmpty(path))); }

// The year is split high byte first: 1993 is 0x07C9, so the bytes are 7 and 201. The time fields
// of elapTime are left as they are.
void stamp(DccStatusBlock* b) {
  b->elapTime.year[0] = static_cast<uint8_t>(kStampYear >> 8);
  b->elapTime.year[1] = static_cast<uint8_t>(kStampYear & 0xFF);
  b->elapTime.mon = kStampMonth;
  b->elapTime.day = kStampDay;
}

// KB per second of bytes over microseconds; 0 when no time has passed.
double rate(uint64_t bytes, double usec) {
  // For example, 10485760 bytes are 10240 KB; over 2000000 microseconds, or 2 seconds, that gives
  // 5120.
  return usec > 0 ? (static_cast<double>(bytes) / 1024.0) / (usec / 1000000.0) : 0.0;
}

// Both rates use the same byte total. The first divides by the time spent moving data, the second
// by the whole elapsed time, so waits lower only the second.
void recomputeRates(DccStatusBlock* b) {
  b->transferRate = rate(b->totalBytes, b->dataXferUsec);
  b->aggrTransferRate = rate(b->totalBytes, b->elapsedUsec);
}

// A send's 0 continues, a transport failure aborts, a positive code passes.
int sentRc(int rc) {
  if (rc == 0) return RC_CONTINUE;
  return rc < 0 ? RC_ABORT : rc;
}

// Copies a catalogue text into a block text of size bytes (cut).
void copyText(char* to, size_t size, const char* text) {
  // A null text empties the field instead of leaving the previous message in it, and snprintf
  // always ends the text within size.
  snprintf(to, size, "%s", text != nullptr ? text : "");
}

// Marks the wait on the user on the browser session for a prompt's life.
class UserWait {
 public:
  // Takes the start time at once, so where the object is made decides what counts as the user's
  // time: made before the send, it includes the send. A session without sessSetBool is only timed.
  explicit UserWait(Sess_o* s) : sess_(s) {
    gettimeofday(&start_, nullptr);
    if (sess_->sessSetBool != nullptr) sess_->sessSetBool(sess_, SESS_NO_COMM_TIMER, 1);
  }
  // Covers the early returns between question and answer: without it a failed send would leave the
  // no-timer flag set on the session.
  ~UserWait() { end(); }
  // A copy would clear the flag in its own destructor while the first object is still waiting.
  UserWait(const UserWait&) = delete;
  UserWait& operator=(const UserWait&) = delete;
  // Stores the microseconds the user took and clears the flag (once).
  void end(DccTaskletMsg* msg = nullptr) {
    if (msg != nullptr) {
      timeval now;
      gettimeofday(&now, nullptr);
      // The microsecond part may be negative and still add up: from 10.9 s to 12.1 s it is 2000000
      // - 800000 = 1200000.
      msg->replyTime = (now.tv_sec - start_.tv_sec) * 1e6 + (now.tv_usec - start_.tv_usec);
    }
    // After an explicit end the destructor's call finds ended_ set and does nothing more.
    if (!ended_ && sess_->sessSetBool != nullptr) sess_->sessSetBool(sess_, SESS_NO_COMM_TIMER, 0);
    ended_ = true;
  }

 private:
  Sess_o* sess_;
  timeval start_;
  bool ended_ = false;
};

}  // namespace

// Both parameters have the same type, so the compiler does not notice swapped sessions: the server
// comes first, although the browser member is declared and set first.
DdiBStatusOutput::DdiBStatusOutput(Sess_o* server, Sess_o* browser)
    : browserSess(browser), confirmTimer(dsCreateTimer()), serverSess(server) {}

DdiBStatusOutput::~DdiBStatusOutput() { dsDestroyTimer(confirmTimer); }

void DdiBStatusOutput::initBStatusOutput(unsigned seconds) {
  // With 0 the timer stays as the constructor made it, and the operation runs without confirms.
  if (seconds > 0) dsStartTimer(confirmTimer, seconds);
}

int DdiBStatusOutput::sendStats(DccStatusBlock* b, int completed, unsigned char tsType,
                                bool fromStatusMsg) {
  return dicuSendStatsNewVerb(
      browserSess, b->funcType, b->objectsExamined, b->objectsCompleted, b->objectsFailed,
      b->objectsDeleted, b->elapTime, static_cast<unsigned long long>(b->transferRate),
      static_cast<unsigned long long>(b->aggrTransferRate), b->aggrRateProgress,
      b->networkRateProgress, b->totalBytes, b->lastErrMsg, b->statusMsg, b->validFlag, completed,
      b->objectsExpired, b->objectsRebound, b->objectsUpdated, b->objectsSubfile,
      b->postCompressBytes, b->preCompressBytes, b->compressRatio, b->subfileRatio,
      static_cast<int>(b->usingJournal), b->journaledFs, static_cast<int>(b->lanfreeEnabled),
      b->VsAgntBytesSent, b->VsAgntBytesRecv, b->VsAgntDataBytesSent, b->VsAgntDataBytesRecv,
      static_cast<int>(b->srvfreeEnabled), b->srvfreeBytes, b->miniStats(), tsType,
      fromStatusMsg ? 0 : b->objectsAddedToCache, fromStatusMsg ? 0 : b->objectsExaminedFromCache,
      fromStatusMsg ? dsTriBoth : b->addingToCache,
      fromStatusMsg ? dsTriBoth : b->examiningFromCache);
}

// The source names always go out empty; only the destination names, size, result code and free
// text vary. Null names become empty here, but generic is passed on as it is and may be null.
int DdiBStatusOutput::sendRestoreResp(unsigned msgType, char* destFS, char* destHL, char* destLL,
                                      unsigned long long size, unsigned resultCode, char* generic) {
  return sentRc(dicuSendRestoreResp(browserSess, msgType, 0, kEmpty, kEmpty, orEmpty(destFS),
                                    orEmpty(destHL), orEmpty(destLL), size, nullptr, resultCode, 0,
                                    0, generic));
}

// The inserts must match the message in number and type, since the compiler cannot check them
// against the catalogue. The text is allocated by the formatting call and released here after the
// copy, cut to the size of lastErrMsg.
void DdiBStatusOutput::lastError(DccStatusBlock* block, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  char* text = nullptr;
  nlLogvsprintf(text, msgNum, args);
  va_end(args);
  copyText(block->lastErrMsg, sizeof block->lastErrMsg, text);
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

void DdiBStatusOutput::lastErrorNoInserts(DccStatusBlock* block, int msgNum) {
  char* text = nullptr;
  nlLogsprintfNoInserts(text, msgNum);
  copyText(block->lastErrMsg, sizeof block->lastErrMsg, text);
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

// For prompts that have already sent their question, so the stored time covers only the wait for
// the answer. The time is stored even when the read fails.
int DdiBStatusOutput::readAnswer(DccTaskletMsg* msg, unsigned short* answer) {
  UserWait wait(browserSess);
  const int rc = dicuGetResponse(browserSess, answer);
  wait.end(msg);
  return rc;
}

int DdiBStatusOutput::ccPeriodicUpdate(DccStatusBlock* block) {
  if (ccGetQuietMode()) return RC_CONTINUE;
  stamp(block);
  // The confirm comes before the figures: any result other than RC_OK ends this update without
  // sending statistics.
  const int rc = dicuDoConfirm(browserSess, confirmTimer);
  if (rc == DICU_RESP_CANCEL) {
    // The browser cancelled the watched remote operation: the server is
    // told first, and the watch ends once it took the cancel.
    const int cancelRc = dicuRemoteOpCancel(serverSess, browserSess, block->totalBytes);
    // If the cancel fails, its code goes back to the caller and the confirm timer is not stopped.
    if (cancelRc != RC_OK) return cancelRc;
    dsStopTimer(confirmTimer);
    return RC_ABORT;
  }
  if (rc != RC_OK) return rc;
  // Rates are worked out just before the send, so they match the byte total that goes with them.
  recomputeRates(block);
  block->lastMsgID = kTsPeriodic;
  return sendStats(block, 0, kTsPeriodic, false);
}

// Sends the closing statistics with completed set to 1. The rates are those last stored in the
// block, and the send's result is dropped because there is no return value to carry it.
void DdiBStatusOutput::ccActionComplete(DccStatusBlock* block) {
  if (ccGetQuietMode()) return;
  stamp(block);
  block->lastMsgID = kTsComplete;
  sendStats(block, 1, kTsComplete, false);
}

// Handles two kinds of status. A journal code adds the file space to the block's list and sends
// figures; the other known codes put a text into statusMsg and send that. Unknown codes send
// nothing.
int DdiBStatusOutput::ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* m) {
  if (ccGetQuietMode()) return RC_CONTINUE;
  stamp(block);
  if (m->msgID != TM_STATUS) return RC_CONTINUE;  // the LAN-free figures only
  auto* msg = static_cast<DccTaskletMsgStatus*>(m);
  const uint16_t code = msg->statusCode;
  if (code == kStatusJournalA || code == kStatusJournalB || code == kStatusJournalC) {
    block->usingJournal = 1;
    const char* name = orEmpty(msg->fsName);
    if (strstr(block->journaledFs, name) != nullptr) return RC_CONTINUE;
    const size_t have = strlen(block->journaledFs);
    // The 4 spare characters cover the blank and the end. With a name of 10 characters, a list of
    // 4846 still takes it (4860), one of 4847 does not (4861). A name that does not fit is left
    // out, but the statistics still go out.
    if (have + strlen(name) + 4 < kJournaledLimit) {
      if (have > 0) strcat(block->journaledFs, " ");
      strcat(block->journaledFs, name);
    }
    recomputeRates(block);
    block->lastMsgID = kTsStatus;
    const int rc = sendStats(block, 0, block->lastMsgID, true);
    // The flag is raised for the send above and lowered after it, while the list of names stays in
    // the block for later sends.
    block->usingJournal = 0;
    return rc;
  }
  char* text = nullptr;
  char* st = orEmpty(msg->statusText3);
  switch (code) {
    case 25: nlsprintf(text, kMsgProcessingStatus, static_cast<int>(msg->statusArg2)); break;
    case 26: nlsprintf(text, kMsgPreparingSnapshot); break;
    case 27: nlsprintf(text, kMsgSnapshotCommand, st); break;
    case 28: nlsprintf(text, kMsgPostSnapshotCommand, st); break;
    case 29: break;
    case 36: nlsprintf(text, kMsgCheckingGroup); break;
    default: return RC_CONTINUE;
  }
  // This text comes from the message itself, not the catalogue, so it is copied whole and keeps
  // its last character.
  if (code == 29) {
    copyText(block->statusMsg, sizeof block->statusMsg, st);
  } else {
    // Catalogue texts end in a line end that the browser does not show.
    copyText(block->statusMsg, sizeof block->statusMsg, text);
    size_t n = strlen(block->statusMsg);
    if (n > 0) block->statusMsg[n - 1] = '\0';
  }
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  // Goes out with the type that lastMsgID holds from an earlier send, for example 1 after a
  // periodic update.
  return sendStats(block, 0, block->lastMsgID, true);
}

// Serves backup and restore failures, told apart by msgID. Both map the return code to a catalogue
// message and leave its text as the block's last error; they differ in which inserts the message
// gets and which verb reports the object.
int DdiBStatusOutput::ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  const int rc = msg->msgRc;
  const unsigned short n = diMap(rc);
  // The file space is chosen against the high-level name once, so the logged name, the failure
  // record and the backup verb all show the same one.
  char* fs = rootRule(msg->fsName, msg->hlName);
  char* hl = orEmpty(msg->hlName);
  char* ll = orEmpty(msg->llName);
  // The catalogue's object messages take the whole name as one insert.
  std::string name = std::string(fs) + hl + ll;
  if (m->msgID == TM_BACKUP_FAILED) {
    // A backup failure with code 0 is no failure: nothing is logged, recorded or sent.
    if (rc == 0) return RC_CONTINUE;
    bool named = false;
    for (int k : kMsgNamedFailures) named = named || k == n;
    // The mapped number decides the inserts. Two numbers are exchanged for another message (5129
    // becomes 1008, 5128 becomes 1007), the listed ones take the full name, and all others are
    // formatted without inserts. A number whose message expects a name must be added to the list,
    // or the name is missing from the text.
    if (n == kMapSkippedA) {
      lastError(block, kMsgSkippedA, name.c_str());
    } else if (n == kMapSkippedB) {
      lastError(block, kMsgSkippedB, name.c_str());
    } else if (n == kMapBusy) {
      // Two messages are issued for one failure. The second overwrites the first in the block, so
      // the browser's last error is the mapped one.
      lastError(block, kMsgBusyFirst, name.c_str());
      lastError(block, n);
    } else if (n == kMapJoined) {
      // The name is cut to its first 1303 bytes before it becomes an insert; a shorter name passes
      // unchanged.
      lastError(block, n, name.substr(0, kJoinedNameMax).c_str());
    } else if (named) {
      lastError(block, n, name.c_str());
    } else {
      lastErrorNoInserts(block, n);
    }
    // Recorded before the send, so the failure stays in the block even if the browser cannot be
    // reached.
    block->ccAddFailure(block->funcType, static_cast<uint32_t>(rc), n, fs, hl, ll);
    return sentRc(dicuSendBackupResp(browserSess, fs, hl, ll, 0, 0, kEmpty, rc, 0));
  }
  // A restore failure.
  if (rc == RC_REST_OBJ_SKIPPED) {
    lastError(block, n, name.c_str());
    return RC_CONTINUE;
  }
  char* text = nullptr;
  // Uses the file space as the message has it, without the root rule, unlike the names sent in the
  // verb below.
  std::string raw = std::string(orEmpty(msg->fsName)) + hl + ll;
  // The mapped message takes the name as one text or in its three parts: the
  // two empty texts behind the whole name fill the parts it leaves.
  nlsprintf(text, n, raw.c_str(), kEmpty, kEmpty);
  copyText(block->lastErrMsg, sizeof block->lastErrMsg, text);
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  return sendRestoreResp(kMtRestoreFailed, fs, hl, ll, 0, static_cast<unsigned>(rc), msg->failText);
}

// The message carries one complete name, which travels in the file space field with the other two
// parts empty. A skipped object gives neither an error text nor a verb.
int DdiBStatusOutput::ccMsgObjFailed(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  if (msg->msgRc == RC_REST_OBJ_SKIPPED) return RC_CONTINUE;
  lastErrorNoInserts(block, diMap(msg->msgRc));
  return sendRestoreResp(m->msgID, msg->failName, kEmpty, kEmpty, 0,
                         static_cast<unsigned>(msg->msgRc), nullptr);
}

// There is no object name to report, so all three name fields are empty and failText alone says
// what is missing.
int DdiBStatusOutput::ccMsgMissingComponent(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  lastErrorNoInserts(block, diMap(msg->msgRc));
  return sendRestoreResp(m->msgID, kEmpty, kEmpty, kEmpty, 0, static_cast<unsigned>(msg->msgRc),
                         msg->failText);
}

int DdiBStatusOutput::ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailedPrompt*>(m);
  const int rc = sendRestoreResp(m->msgID, rootRule(msg->fsName, msg->llName), msg->hlName,
                                 msg->llName, 0, static_cast<unsigned>(msg->msgRc), nullptr);
  lastErrorNoInserts(block, diMap(msg->msgRc));
  // The user is not asked: the reply is fixed, and it is set whatever the send returned.
  msg->reply = kAnsDiskFull;
  return rc;
}

// Also serves skipped data and read-only files. The message's own msgID is used as the verb type,
// so the browser can still tell the three apart.
int DdiBStatusOutput::ccMsgDataUnavailable(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  lastErrorNoInserts(block, diMap(msg->msgRc));
  return sendRestoreResp(m->msgID, rootRule(msg->fsName, msg->llName), msg->hlName, msg->llName, 0,
                         static_cast<unsigned>(msg->msgRc), nullptr);
}

int DdiBStatusOutput::ccMsgDataSkipped(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgDataUnavailable(block, msg);
}

int DdiBStatusOutput::ccMsgFileReadonly(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgDataUnavailable(block, msg);
}

// Differs from the data-unavailable result in that failText goes along with the code.
int DdiBStatusOutput::ccMsgSizeExceeded(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  lastErrorNoInserts(block, diMap(msg->msgRc));
  return sendRestoreResp(m->msgID, rootRule(msg->fsName, msg->hlName), msg->hlName, msg->llName, 0,
                         static_cast<unsigned>(msg->msgRc), msg->failText);
}

int DdiBStatusOutput::ccMsgEncWrongKey(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgName*>(m);
  // The confirm is asked first, so a cancel or a lost session returns from here before the notice
  // is sent.
  const int rc = dicuDoConfirm(browserSess, confirmTimer);
  if (rc != RC_OK) return rc;
  return sendRestoreResp(m->msgID, rootRule(msg->fsName, msg->hlName), msg->hlName, msg->llName, 0,
                         0, nullptr);
}

int DdiBStatusOutput::ccMsgWait(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgWait*>(m);
  // A mere notice needs no answer, and in quiet mode nobody is asked; in both cases reply is left
  // untouched.
  if (ccGetQuietMode() || msg->subID == TM_SUB_WAIT_NOTICE) return RC_CONTINUE;
  char* none = nullptr;
  // The replacement text is fetched only when a name is missing, and the same text stands in for
  // the device, the volume or both.
  if (msg->deviceName == nullptr || msg->volumeName == nullptr) nlsprintf(none, kMsgNoMediaName);
  if (none != nullptr) {
    // The catalogue text's line end does not belong in a field.
    size_t n = strlen(none);
    if (n > 0 && none[n - 1] == '\n') none[n - 1] = '\0';
  }
  UserWait wait(browserSess);
  int rc = dicuSendMediaMount(browserSess, msg->deviceName ? msg->deviceName : orEmpty(none),
                              msg->volumeName ? msg->volumeName : orEmpty(none),
                              rootRule(msg->fsName, msg->hlName), orEmpty(msg->hlName),
                              orEmpty(msg->llName), kEmpty, kEmpty, kEmpty, msg->mountArg2);
  // Released before the send's result is looked at, so the early return below does not leak it.
  if (none != nullptr) rvqFree(none, trSrcFile, __LINE__);
  if (rc != RC_OK) {
    // A failed send or read is put into reply as well as returned, so whoever reads only the reply
    // sees the failure too.
    msg->reply = rc < 0 ? RC_ABORT : rc;
    return msg->reply;
  }
  unsigned short answer = 0;
  rc = dicuGetResponse(browserSess, &answer);
  wait.end(msg);
  if (rc != RC_OK) {
    msg->reply = rc;
    return rc;
  }
  msg->reply = answer;
  // The user's choice is in reply; the return value only says that the exchange worked.
  return RC_CONTINUE;
}

int DdiBStatusOutput::ccMsgFsRenamePrompt(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  UserWait wait(browserSess);
  int rc = dicuSendAutoFsRename(browserSess, orEmpty(msg->fsName));
  // On a failed send or read, reply keeps the value it came with, and the UserWait destructor
  // clears the session flag.
  if (rc != RC_OK) return rc < 0 ? RC_ABORT : rc;
  unsigned short answer = 0;
  rc = dicuGetResponse(browserSess, &answer);
  wait.end(msg);
  if (rc != RC_OK) return rc;
  msg->reply = answer;
  return RC_CONTINUE;
}

int DdiBStatusOutput::ccMsgKey(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgKey*>(m);
  UserWait wait(browserSess);
  // Each name part falls back on its own to the key's copy, so a message may mix parts from both
  // sets.
  char* fs = msg->fsName != nullptr ? msg->fsName : msg->keyFsName;
  char* hl = msg->hlName != nullptr ? msg->hlName : msg->keyHlName;
  char* ll = msg->llName != nullptr ? msg->llName : msg->keyLlName;
  int rc = dicuSendEncKey(browserSess, orEmpty(fs), orEmpty(hl), orEmpty(ll));
  if (rc != RC_OK) return rc < 0 ? RC_ABORT : rc;
  auto* key = static_cast<char*>(msg->keyRecord);
  // The caller's record is cleared over its full DICU_KEY_BUF size, so a shorter key leaves no
  // rest of an earlier one behind. The record must be at least that large.
  if (key != nullptr) memset(key, 0, DICU_KEY_BUF);
  // With no record to fill, the key is still read, into this buffer, so that the answer behind it
  // is taken off the session.
  char scratch[DICU_KEY_BUF] = {};
  unsigned short answer = 0;
  rc = dicuGetEncKeyResp(browserSess, key != nullptr ? key : scratch, &answer);
  // A plain memset on a buffer that is not used again may be optimised away; explicit_bzero is
  // not. It runs before the result check so that a failed read is wiped too.
  explicit_bzero(scratch, sizeof scratch);
  wait.end(msg);
  if (rc != RC_OK) return rc;
  msg->reply = answer;
  // Here the answer itself is returned, not RC_CONTINUE as in the rename prompt.
  return answer;
}

int DdiBStatusOutput::askFileExists(DccTaskletMsg* m, unsigned char replaceFile, int accessDenied,
                                    int inUse, bool rootAlways) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(m);
  char* hl = orEmpty(msg->hlName);
  // With rootAlways false, an empty high-level name keeps the file space as it is; otherwise the
  // root rule chooses. The file-exists prompt passes false, the access-denied prompt true.
  char* fs = (!rootAlways && hl[0] == '\0') ? orEmpty(msg->fsName) : rootRule(msg->fsName, hl);
  return dicuSendFileExist(browserSess, orEmpty(msg->localName), fs, hl, orEmpty(msg->llName),
                           msg->srvDate, msg->srvSize, msg->localDate, msg->localSize, replaceFile,
                           accessDenied, inUse);
}

// The replace mode decides whether the user is asked: both replace-all modes answer 141 at once,
// the ask mode sends the question, and any other mode skips the object without asking.
int DdiBStatusOutput::ccMsgFileExists(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(m);
  int result = kAnsSkip;
  if (msg->replaceMode == TM_REPLACE_ALL || msg->replaceMode == TM_REPLACE_ALL_NEWER) {
    msg->reply = kAnsReplace;
    return kAnsReplace;
  }
  if (msg->replaceMode == TM_REPLACE_ASK) {
    // The wait ends with this block, before the skip message is formatted.
    UserWait wait(browserSess);
    int rc = askFileExists(m, 1, 0, 0, false);
    if (rc != RC_OK) return rc < 0 ? RC_ABORT : rc;
    unsigned short answer = 0;
    rc = dicuGetResponse(browserSess, &answer);
    wait.end(msg);
    if (rc != RC_OK) return rc;
    result = answer;
  }
  // Reached only with a decision in hand; a failed send or read has returned above, leaving reply
  // unset and no skip message logged.
  msg->reply = result;
  // Both skip answers log the object's full name, with separate messages for directories and
  // files.
  if (result == kAnsSkip || result == kAnsSkipAll) {
    std::string name = std::string(rootRule(msg->fsName, msg->hlName)) + orEmpty(msg->hlName) +
                       orEmpty(msg->llName);
    lastError(block,
              (msg->objTypeBits & kTypeMask) == kTypeBitsDir ? kMsgSkippedDir : kMsgSkippedFile,
              name.c_str());
  }
  return result;
}

int DdiBStatusOutput::ccMsgAccessDenied(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(m);
  UserWait wait(browserSess);
  // The variant goes out as the in-use flag, so the browser can word the question for a busy file
  // or a refused one.
  askFileExists(m, 0, 1, msg->variant, true);  // a failed send shows in the receive
  unsigned short answer = 0;
  const int rc = dicuGetResponse(browserSess, &answer);
  wait.end(msg);
  // A failed read other than an abort is answered with retry, so the object is tried again; an
  // abort becomes the reply and goes on to the failure report below.
  if (rc != RC_OK) {
    if (rc != RC_ABORT) {
      msg->reply = kAnsRetry;
      return kAnsRetry;
    }
    msg->reply = RC_ABORT;
  } else {
    msg->reply = answer;
    // These answers leave the decision to the engine and return without an error report. Any
    // other, such as 141, falls through and the object is reported as failed.
    if (answer == kAnsRetry || answer == kAnsReplaceAll || answer == kAnsSkip ||
        answer == kAnsSkipRedundant || answer == kAnsSkipAll)
      return answer;
  }
  // The same variant selects the result code: nonzero reports the file as in use, 0 as access
  // denied. The send's result is dropped because the reply decides what happens next.
  sendRestoreResp(kMtRestoreFailed, rootRule(msg->fsName, msg->hlName), msg->hlName, msg->llName, 0,
                  msg->variant != 0 ? RC_FILE_BEING_USED : RC_ACCESS_DENIED, nullptr);
  lastErrorNoInserts(block, diMap(msg->msgRc));
  return msg->reply;
}

// The answer is both stored in reply and returned. The send's result is not checked; a failed read
// returns its code and leaves reply alone.
int DdiBStatusOutput::ccMsgRestartNotPossible(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(m);
  UserWait wait(browserSess);
  dicuSendRestoreResp(browserSess, m->msgID, 0, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, 0, nullptr,
                      0, 0, 0, nullptr);
  unsigned short answer = 0;
  const int rc = dicuGetResponse(browserSess, &answer);
  wait.end(msg);
  if (rc != RC_OK) return rc;
  msg->reply = answer;
  return answer;
}

// Both backup set handlers come here. The request must exist before anything is sent, since it
// supplies the question's two values and receives the volume's kind and name. The user's response
// is the return value; reply is not set.
int DdiBStatusOutput::askVolume(DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgBackupset*>(m);
  if (msg->volRequest == nullptr) return RC_NO_MEMORY;
  UserWait wait(browserSess);
  int rc = dicuGetVolumeInfoReq(browserSess, static_cast<unsigned char>(msg->volRequest->value1),
                                static_cast<unsigned char>(msg->volRequest->value2));
  if (rc != RC_OK) return rc < 0 ? RC_ABORT : rc;
  unsigned char type = 0;
  char name[1024];
  int resp = 0;
  rc = dicuGetVolumeInfoResp(browserSess, &type, name, &resp);
  wait.end(msg);
  if (rc != RC_OK) return rc;
  // Written only after a successful read, so a failed exchange leaves the caller's request as it
  // was.
  msg->volRequest->kind = type;
  copyText(msg->volRequest->volumeName, sizeof msg->volRequest->volumeName, name);
  return resp;
}

int DdiBStatusOutput::ccMsgQueryBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  return askVolume(msg);
}

int DdiBStatusOutput::ccMsgBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  return askVolume(msg);
}

// The larger size travels in the verb's size field and the file space in its first name field. The
// timer starts only after the send, inside readAnswer, and the choice comes back in reply.
int DdiBStatusOutput::ccMsgDestLarger(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  int rc = dicuSendRestoreResp(browserSess, m->msgID, 0, kEmpty, kEmpty, orEmpty(msg->fsName),
                               kEmpty, kEmpty, msg->objSize, nullptr,
                               static_cast<unsigned>(msg->msgRc), 0, 0, nullptr);
  if (rc != RC_OK) return rc < 0 ? RC_ABORT : rc;
  unsigned short answer = 0;
  rc = readAnswer(m, &answer);
  if (rc != RC_OK) return rc;
  msg->reply = answer;
  return RC_CONTINUE;
}

// Same exchange as the larger-destination prompt, but with size 0.
int DdiBStatusOutput::ccMsgFBFRestWarning(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  int rc =
      dicuSendRestoreResp(browserSess, m->msgID, 0, kEmpty, kEmpty, orEmpty(msg->fsName), kEmpty,
                          kEmpty, 0, nullptr, static_cast<unsigned>(msg->msgRc), 0, 0, nullptr);
  if (rc != RC_OK) return rc < 0 ? RC_ABORT : rc;
  unsigned short answer = 0;
  rc = readAnswer(m, &answer);
  if (rc != RC_OK) return rc;
  msg->reply = answer;
  return RC_CONTINUE;
}

// The answer to these notices is read so that the exchange stays in step;
// what the engine reads stays as it made it (0).
int DdiBStatusOutput::ccMsgRebootWarning(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgRestartRsm(block, msg);
}

// Common to the reboot warning and the restart notices, which differ for the browser only by the
// msgID sent. The answer's value is dropped; only a failed read reaches the caller.
int DdiBStatusOutput::ccMsgRestartRsm(DccStatusBlock*, DccTaskletMsg* m) {
  dicuSendRestoreResp(browserSess, m->msgID, 0, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, 0, nullptr,
                      static_cast<unsigned>(m->msgRc), 0, 0, nullptr);
  unsigned short answer = 0;
  const int rc = readAnswer(m, &answer);
  return rc != RC_OK ? rc : RC_CONTINUE;
}

int DdiBStatusOutput::ccMsgRestartRsmComplete(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgRestartRsm(block, msg);
}

int DdiBStatusOutput::ccMsgRestartRsmFailed(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgRestartRsm(block, msg);
}

int DdiBStatusOutput::ccMsgRestartRsmPrompt(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgRestartRsm(block, msg);
}

int DdiBStatusOutput::remoteOpBegun(DccTaskletMsgRemoteOperation* msg) {
  // The browser's kind for the operation, also kept in the message.
  msg->opKind = diRemoteOpKind(msg->opKind, kMoverBrowserReport);
  unsigned char token[DICU_PROC_TOKEN_BLOCK] = {};
  // With no id block the token stays all zero and the begin verb is still sent.
  if (msg->opIdBlock != nullptr) memcpy(token, msg->opIdBlock, sizeof token);
  const dicuRemoteNames_t source{msg->srcFsName, msg->srcHlName, msg->srcLlName};
  const dicuRemoteNames_t dest{msg->dstFsName, msg->dstHlName, msg->dstLlName};
  const int rc = dicuRemoteOpBeginResp(browserSess, msg->opNumber, msg->opStart, token,
                                       kMoverBrowserReport, msg->opKind, source, dest,
                                       msg->opBytes, msg->opText1, msg->opText2, msg->opFlag1,
                                       msg->opFlag2, msg->opFlags);
  return sentRc(rc);
}

// Only the remote-restore subID is looked at. State 1 reports the start to the browser; state 3
// sends no verb and only leaves an ending text in the tasklet's mini statistics. Other states are
// ignored.
int DdiBStatusOutput::ccMsgRemoteOperation(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgRemoteOperation*>(m);
  if (m->subID != TM_SUB_REMOTE_RESTORE) return RC_CONTINUE;
  if (msg->opState == 1) return remoteOpBegun(msg);
  if (msg->opState != 3) return RC_CONTINUE;
  // Kind 1 selects message 5176 and kind 3 message 5177; any other kind gives 0 and leaves the
  // status text unchanged.
  const int num =
      msg->opKind == 1 ? kMsgRemoteBackupEnded : (msg->opKind == 3 ? kMsgRemoteRestoreEnded : 0);
  DccMiniStat* ms = m->taskletP != nullptr ? m->taskletP->miniStatP : nullptr;
  if (num == 0 || ms == nullptr) return RC_CONTINUE;
  char* text = nullptr;
  nlsprintf(text, num);
  {
    // The text is formatted before the lock is taken and freed after it is released, so the lock
    // covers only the copy into the shared field.
    std::lock_guard<std::mutex> g(ms->lock);
    copyText(ms->statusText, sizeof ms->statusText, text);
  }
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  return RC_CONTINUE;
}

// Messages whose figures reach the browser with the next periodic update.
int DdiBStatusOutput::ccMsgStart(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgStart(b, m);
}
int DdiBStatusOutput::ccMsgReopen(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgReopen(b, m);
}
int DdiBStatusOutput::ccMsgFinished(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgFinished(b, m);
}
int DdiBStatusOutput::ccMsgRestoring(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgRestoring(b, m);
}
int DdiBStatusOutput::ccMsgRestored(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgRestored(b, m);
}
int DdiBStatusOutput::ccMsgWakeup(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgWakeup(b, m);
}
int DdiBStatusOutput::ccMsgDirRest(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgDirRest(b, m);
}
int DdiBStatusOutput::ccMsgWaitMsg(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgWaitMsg(b, m);
}
int DdiBStatusOutput::ccMsgWaitForFiles(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgWaitForFiles(b, m);
}
int DdiBStatusOutput::ccMsgArchiveDelete(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgArchiveDelete(b, m);
}
// Asks the browser nothing, despite the name: the base class's result is returned as it is.
int DdiBStatusOutput::ccMsgArchiveDeleteConfirm(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgArchiveDeleteConfirm(b, m);
}
int DdiBStatusOutput::ccMsgFilesProcessed(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgFilesProcessed(b, m);
}
int DdiBStatusOutput::ccMsgNullSymlink(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgNullSymlink(b, m);
}
int DdiBStatusOutput::ccMsgBackupExpire(DccStatusBlock* b, DccTaskletMsg* m) {
  return DccBStatusOutput::ccMsgBackupExpire(b, m);
}
