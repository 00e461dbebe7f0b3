// The questions a running operation asks on the console: mount, key, file
// space renamed, file exists, disk full, access denied, restart, backup-set
// volume and the yes-or-no confirmations.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/clc/clckeyprompt.h"
#include "client/clc/clcutil.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/rvqccb.h"
#include "common/ba/status/ministat.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsfmt.h"
#include "common/string/strutils.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/numfmt.h"

namespace {

// Replies of the prompts.
constexpr int kReplyContinue = 140;
constexpr int kReplyStop = 101;
constexpr int kReplyReplace = 141;
constexpr int kReplySkip = 142;
constexpr int kReplyRetry = 143;
constexpr int kReplySkipObject = 144;
constexpr int kReplyFirstForAll = 904;
constexpr int kReplySkipAll = 905;
constexpr int kReplyDiskFullNoAsk = 111;
constexpr int kReplyRenameFirst = 952;  // 952 to 955: choices 1 to 4
constexpr int kReplyRenameNoName = 954;
constexpr int kReplyRestartRsm = 272;
constexpr int kReplyNoKeyInScheduler = 4581;

// Messages.
constexpr int MSG_MENU_HEAD = 11401;
constexpr int MSG_MENU_END = 11410;
constexpr int MSG_QUESTION = 11400;
constexpr int MSG_WAITING = 1114;
constexpr int MSG_UNKNOWN_TEXT = 18502;
constexpr int MSG_KEY_OBJECT = 11019;
constexpr int MSG_FS_RENAMED = 11094;
constexpr int MSG_ASK_FIVE = 11422;   // choices 1-4 and 5 to stop
constexpr int MSG_ASK_THREE = 11420;  // choices 1-2 and 3 to stop
constexpr int MSG_EXISTS_DIR = 11503;
constexpr int MSG_EXISTS_FILE = 11502;
constexpr int MSG_SKIPPED_DIR = 1947;
constexpr int MSG_SKIPPED_FILE = 1946;
constexpr int MSG_DISK_FULL = 11501;
constexpr int MSG_NOUN_RESTORE = 11139;
constexpr int MSG_NOUN_RETRIEVE = 11140;
constexpr int MSG_DENIED = 11500;
constexpr int MSG_DENIED_IN_USE = 11504;
constexpr int MSG_RESTART_NOT_POSSIBLE = 1249;
constexpr int MSG_RESTART_NOT_POSSIBLE2 = 1250;
constexpr int MSG_VOLUME_PROMPT = 11356;
constexpr int MSG_NO_SUCH_FILE = 297;
constexpr int MSG_ARCH_DELETE_CONFIRM = 11316;
constexpr int MSG_IMAGE_DELETE_CONFIRM = 11463;
constexpr int MSG_DELETE_ALL_CONFIRM = 11614;
constexpr int MSG_BACKUP_DELETE_CONFIRM = 11100;
constexpr int MSG_WARNING = 11021;
constexpr int MSG_DEST_LARGER = 24318;
constexpr int MSG_FBF_WARNING = 24320;

constexpr int kDeleteImage = 41;
constexpr uint16_t kTypeDirectory = 2;  // low three bits of an object type
constexpr int kEmptyAnswersToStop = 2;
constexpr int kSizeWidth = 14;

bool restoreKind(int k) { return k == 5 || k == 20 || k == 22 || k == 28; }

// Measures the user's think time, in microseconds as the status layer adds it.
class ThinkTime {
 public:
  ThinkTime() : start(std::chrono::steady_clock::now()) {}
  void store(DccTaskletMsg* msg) const {
    auto took = std::chrono::steady_clock::now() - start;
    msg->replyTime = std::chrono::duration<double, std::micro>(took).count();
  }

 private:
  std::chrono::steady_clock::time_point start;
};

// A menu: its head, one line per choice numbered from 1, its end, the question.
void menu(std::initializer_list<int> choices, int question) {
  nlprintf(MSG_MENU_HEAD);
  int n = 1;
  for (int choice : choices) nlprintf(choice, n++);
  nlprintf(MSG_MENU_END);
  nlprintf(question);
  fflush(stdout);
}

std::string messageText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string s = text != nullptr ? text : "";
  dsFree(text);
  return s;
}

int yesOrNo(DccTaskletMsg* msg, int32_t* reply, const ThinkTime& t) {
  *reply = PromptYN() ? kReplyContinue : kReplyStop;
  t.store(msg);
  return *reply;
}

}  // namespace

void DclBStatusOutput::skippedLine(const DccTaskletMsgName* msg, uint16_t typeBits) const {
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  nlprintf((typeBits & 0x07) == kTypeDirectory ? MSG_SKIPPED_DIR : MSG_SKIPPED_FILE, name.c_str());
}

int DclBStatusOutput::ccMsgWait(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgWait*>(m);
  if (msg->subID == TM_SUB_WAIT_NOTICE) {
    if (!quiet()) nlprintf(MSG_WAITING);
    return kReplyContinue;
  }
  ThinkTime t;
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  std::string unknown = messageText(MSG_UNKNOWN_TEXT);
  std::string volume = msg->volumeName != nullptr ? msg->volumeName : unknown;
  std::string device = msg->deviceName != nullptr ? msg->deviceName : unknown;
  msg->reply = ciDoMountPrompt(name.data(), volume.data(), device.data(), msg->mountArg1,
                               msg->mountArg2);
  t.store(msg);
  return kReplyContinue;
}

int DclBStatusOutput::ccMsgKey(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgKey*>(m);
  if (ScheduleMode) {
    msg->replyTime = 0;
    msg->reply = kReplyNoKeyInScheduler;
    return kReplyNoKeyInScheduler;
  }
  ThinkTime t;
  nlprintf(MSG_QUESTION);
  if (msg->keyFsName != nullptr && msg->keyHlName != nullptr && msg->keyLlName != nullptr) {
    const bool esc = stdoutRedirected == 0;
    nlprintf(MSG_KEY_OBJECT, showName(strCheckRoot(msg->keyFsName, msg->keyHlName), esc).c_str(),
             showName(msg->keyHlName, esc).c_str(), showName(msg->keyLlName, esc).c_str());
  }
  int rc = rqcKeyPrompt(static_cast<char*>(msg->keyRecord), msg->msgID == TM_RESTORE_KEY ? 1 : 0);
  msg->reply = rc;
  t.store(msg);
  return rc == 0 ? kReplyContinue : rc;
}

int DclBStatusOutput::ccMsgFsRenamePrompt(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  if (msg->fsName == nullptr) {
    msg->reply = kReplyRenameNoName;
    return msg->reply;
  }
  nlprintf(MSG_FS_RENAMED, msg->fsName, msg->fsName, msg->fsName, msg->fsName);
  menu({11090, 11091, 11092, 11093}, MSG_ASK_FIVE);
  int answer = CheckResp(MSG_ASK_FIVE);
  if (answer >= 1 && answer <= 4) {
    msg->reply = kReplyRenameFirst + answer - 1;
  } else if (answer == 5) {
    msg->reply = kReplyStop;
  } else {
    return 0;  // the end of input: the reply stays as the engine set it
  }
  return msg->reply;
}

int DclBStatusOutput::ccMsgFileExists(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(m);
  if (msg->replaceMode == TM_REPLACE_ALL || msg->replaceMode == TM_REPLACE_ALL_NEWER) {
    msg->reply = kReplyReplace;
    return msg->reply;
  }
  if (msg->replaceMode != TM_REPLACE_ASK) {
    msg->reply = kReplySkip;
    skippedLine(msg, msg->objTypeBits);
    return msg->reply;
  }
  ThinkTime t;
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  fputs("\n", stdout);
  nlprintf(MSG_QUESTION);
  nlprintf((msg->objTypeBits & 0x07) == kTypeDirectory ? MSG_EXISTS_DIR : MSG_EXISTS_FILE,
           name.c_str());
  menu({11404, 11405, 11406, 11408}, MSG_ASK_FIVE);
  switch (CheckResp(MSG_ASK_FIVE)) {
    case 1: msg->reply = kReplyReplace; break;
    case 2: msg->reply = kReplyFirstForAll; break;
    case 4: msg->reply = kReplySkipAll; break;
    case 5: msg->reply = kReplyStop; break;
    default: msg->reply = kReplySkip; break;  // 3, and the end of input
  }
  if (msg->reply == kReplySkip || msg->reply == kReplySkipAll) skippedLine(msg, msg->objTypeBits);
  t.store(msg);
  return msg->reply;
}

int DclBStatusOutput::ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailedPrompt*>(m);
  if (ScheduleMode || (!psCanPrompt() && !clUtIsStdinRedirected())) {
    msg->replyTime = 0;
    msg->reply = kReplyDiskFullNoAsk;
    return kReplyContinue;
  }
  ThinkTime t;
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  std::string noun = messageText(restoreKind(block->funcType) ? MSG_NOUN_RESTORE : MSG_NOUN_RETRIEVE);
  fputs("\n", stdout);
  nlprintf(MSG_QUESTION);
  nlprintf(MSG_DISK_FULL, noun.c_str(), name.c_str());
  menu({11409, 11406}, MSG_ASK_THREE);
  switch (CheckResp(MSG_ASK_THREE)) {
    case 1: msg->reply = kReplyRetry; break;
    case 2: msg->reply = kReplySkipObject; break;
    case 0:  // no more input: stop rather than go on filling the disk
    case 3: msg->reply = kReplyStop; break;
    default: msg->reply = kReplyContinue; break;
  }
  t.store(msg);
  return kReplyContinue;
}

int DclBStatusOutput::ccMsgAccessDenied(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(m);
  fputs("\n", stdout);
  if (msg->noAsk == 1) {
    msg->reply = kReplySkipObject;
    return msg->reply;
  }
  ThinkTime t;
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  nlprintf(MSG_QUESTION);
  int answer = 0;
  if (msg->variant == 0) {
    nlprintf(MSG_DENIED, name.c_str());
    menu({11402, 11403, 11406, 11407}, MSG_ASK_FIVE);
    answer = CheckResp(MSG_ASK_FIVE);
    switch (answer) {
      case 2: msg->reply = kReplyFirstForAll; break;
      case 3: msg->reply = kReplySkipObject; break;
      case 4: msg->reply = kReplySkipAll; break;
      case 0:
      case 5: msg->reply = kReplyStop; break;
      default: msg->reply = kReplyRetry; break;
    }
  } else {
    nlprintf(MSG_DENIED_IN_USE, name.c_str());
    menu({11406, 11507}, MSG_ASK_THREE);
    answer = CheckResp(MSG_ASK_THREE);
    switch (answer) {
      case 1: msg->reply = kReplySkipObject; break;
      case 2: msg->reply = kReplySkipAll; break;
      case 0:
      case 3: msg->reply = kReplyStop; break;
      default: msg->reply = kReplyRetry; break;
    }
  }
  t.store(msg);
  return msg->reply;
}

int DclBStatusOutput::ccMsgRestartNotPossible(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(m);
  ThinkTime t;
  nlprintf(MSG_RESTART_NOT_POSSIBLE);
  nlprintf(MSG_RESTART_NOT_POSSIBLE2);
  fflush(stdout);
  int answer = CheckResp(MSG_RESTART_NOT_POSSIBLE);
  msg->reply = answer == 2 || answer == 0 ? kReplyStop : kReplyRetry;
  t.store(msg);
  return msg->reply;
}

int DclBStatusOutput::askVolume(DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgBackupset*>(m);
  tmVolRequest* v = msg->volRequest;
  if (v == nullptr) return RC_NO_MEMORY;
  if (v->value1 == 1) {
    // Only the first volume comes from the command line.
    snprintf(v->volumeName, sizeof v->volumeName, "%s", rvqcCB.backupSetName);
    rvqcCB.backupSetName[0] = '\0';
  } else {
    ThinkTime t;
    fputs("\n", stderr);
    int empty = 0;
    for (;;) {
      nlfprintf(stderr, MSG_VOLUME_PROMPT);
      fputs(" ", stderr);
      fflush(stderr);
      v->volumeName[0] = '\0';
      bool ended = fgets(v->volumeName, sizeof v->volumeName, stdin) == nullptr;
      v->volumeName[strcspn(v->volumeName, "\n")] = '\0';
      fputs("\n", stderr);
      if (v->volumeName[0] == '\0') {
        if (ended || ++empty >= kEmptyAnswersToStop) break;
        continue;
      }
      if (rvqcCB.location == CLC_LOCATION_FILE && !fioFileExists(v->volumeName, nullptr)) {
        nlfprintf(stderr, MSG_NO_SUCH_FILE, v->volumeName);
        empty = 0;
        continue;
      }
      break;
    }
    t.store(m);
  }
  v->kind = rvqcCB.location == CLC_LOCATION_TAPE ? 1 : 0;
  return v->volumeName[0] == '\0' ? kReplyStop : kReplyContinue;
}

int DclBStatusOutput::ccMsgQueryBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  return askVolume(msg);
}

int DclBStatusOutput::ccMsgBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  return askVolume(msg);
}

int DclBStatusOutput::ccMsgRestartRsmPrompt(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(m);
  msg->reply = rvqcCB.restartGiven ? kReplyRestartRsm : 0;
  return msg->reply;
}

int DclBStatusOutput::ccMsgArchiveDeleteConfirm(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(m);
  ThinkTime t;
  fputs("\n\n", stdout);
  nlprintf(MSG_ARCH_DELETE_CONFIRM);
  return yesOrNo(msg, &msg->reply, t);
}

int DclBStatusOutput::ccMsgBackupDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(m);
  ThinkTime t;
  fputs("\n\n", stdout);
  if (block->funcType == kDeleteImage)
    nlprintf(MSG_IMAGE_DELETE_CONFIRM);
  else if (rvqcCB.delType == CLC_DELTYPE_ALL && !rvqcCB.pick)
    nlprintf(MSG_DELETE_ALL_CONFIRM);
  else
    nlprintf(MSG_BACKUP_DELETE_CONFIRM);
  return yesOrNo(msg, &msg->reply, t);
}

int DclBStatusOutput::ccMsgDestLarger(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  ThinkTime t;
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  char size[64] = "";
  numFormatUint64ToMegKB(msg->objSize, size, kSizeWidth);
  fputs("\n\n", stdout);
  nlprintf(MSG_WARNING);
  nlprintf(MSG_DEST_LARGER, name.c_str(), size);
  return yesOrNo(msg, &msg->reply, t);
}

int DclBStatusOutput::ccMsgFBFRestWarning(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  ThinkTime t;
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  fputs("\n\n", stdout);
  nlprintf(MSG_WARNING);
  nlprintf(MSG_FBF_WARNING, name.c_str());
  return yesOrNo(msg, &msg->reply, t);
}

int DclBStatusOutput::ccMsgYesNoPrompt(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(m);
  ThinkTime t;
  // The engine's question is text, not a format: a "%" in it prints as it is.
  DccMiniStat* ms = msg->taskletP != nullptr ? msg->taskletP->miniStatP : nullptr;
  if (ms != nullptr) {
    std::string question;
    {
      std::lock_guard<std::mutex> g(ms->lock);
      question = ms->statusText;
    }
    if (!question.empty()) fputs(question.c_str(), stdout);
  }
  return yesOrNo(msg, &msg->reply, t);
}
