#include "common/ba/objects/mvxobj.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/ba/pipeline/txnspecial.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/errlog.h"
#include "common/ut/picommon.h"
#include "common/ut/rcmap.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr uint16_t kHostVersion = 5, kHostRelease = 5, kHostLevel = 4;
constexpr unsigned kRecvNameLen = 1279;
constexpr unsigned kRecvTextLen[4] = {11, 2047, 2047, 259};
// Backup status codes.
constexpr int kCbStart = 64, kCbCommitted = 65, kCbFailed = 66, kCbTimer = 67, kCbProcessed = 68,
              kCbSent = 69, kCbStatus = 83;
constexpr uint32_t kItemCommittedAlready = 5;
// Restore status codes.
constexpr int kRsStart = 1, kRsObjBegin = 2, kRsObjDone = 3, kRsObjFailed = 4, kRsFinished = 9,
              kRsProgress = 10, kRsText = 88;
constexpr int kGoOn = 140;

// A zero-filled text buffer an entry may write its failure text into.
struct TextBuffer {
  char* p = static_cast<char*>(rvqCalloc(1, MVX_TEXT_LEN, trSrcFile, __LINE__));
  ~TextBuffer() {
    if (p != nullptr) rvqFree(p, trSrcFile, __LINE__);
  }
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
};

template <typename F>
F entry(mvxObject_t* mvx, unsigned slot) {
  return mvx != nullptr && mvx->pluginObj != nullptr
             ? reinterpret_cast<F>(mvx->pluginObj->funcs.slot[slot])
             : nullptr;
}

void clearText(int len, char* text) {
  if (text != nullptr && len > 0) text[0] = '\0';
}

// A non-empty plug-in text goes to the caller's buffer, and with a failure
// to the console as message 1608.
void takeText(const char* pluginText, int len, char* text, int rc) {
  if (pluginText == nullptr || pluginText[0] == '\0') return;
  if (text != nullptr && len > 0) snprintf(text, static_cast<size_t>(len), "%s", pluginText);
  if (rc != 0) nlprintf(MVX_MSG_PLUGIN_TEXT, pluginText);
}

void copyField(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src != nullptr ? src : "");
}

uint64_t join(uint32_t hi, uint32_t lo) { return (static_cast<uint64_t>(hi) << 32) | lo; }

bool goesOn(int answer) { return answer == 0 || answer == kGoOn; }

// The part of a backup object's name that names it: from its last "/" on.
const char* objectPart(const char* name) {
  if (name == nullptr) return "";
  const char* slash = strrchr(name, '/');
  return slash != nullptr ? slash : name;
}

// A copy bounded by limit characters, or null for an empty text.
char* boundedCopy(std::string& keep, const char* text, unsigned limit) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  keep.assign(text, strnlen(text, limit));
  return keep.data();
}

std::string traceFlagsFor(const clientOptions* opts) {
  std::string flags = opts != nullptr ? opts->opt.TRACEFLAGS : "";
  for (char& c : flags) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (TR_MVX_DETAIL || flags.find("SERVICE") != std::string::npos ||
      flags.find("ALL") != std::string::npos)
    return "SERVICE";
  if (TR_MVX) return TR_API ? "PZLAPI,CMD,API,ERI,PCM" : "PZLAPI,CMD";
  if (TR_API) return "API,ERI,PCM";
  return "";
}

int backupReport(mvxObject_t* mvx, piMvxCallBackIn* in, uint64_t delta) {
  if (mvx->backCallback == nullptr) return 0;
  TxnBlock item{};
  switch (in->kind) {
    case MVX_CB_PROGRESS: {
      TxnTimerRec t{};
      t.timerKind = TXN_TIMER_DATA;
      t.bytes = delta;
      t.elapsedUsec = dsTimeSinceLastReport(&mvx->lastReport);
      t.currentObject = 1;
      return mvx->backCallback(kCbTimer, reinterpret_cast<TxnBlock*>(&t), mvx->cbUserData);
    }
    case MVX_CB_FINISHED:
      item.itemKind = TXN_ITEM_EXAMINED;
      item.itemRetries = in->count1;
      return mvx->backCallback(kCbCommitted, &item, mvx->cbUserData);
    case MVX_CB_TEXT: {
      std::string copy = in->text != nullptr ? in->text : "";
      TxnStatusRec s{};
      s.statusKind = TXN_STATUS_TEXT;
      s.text3 = copy.data();
      return mvx->backCallback(kCbStatus, reinterpret_cast<TxnBlock*>(&s), mvx->cbUserData);
    }
    case MVX_CB_STARTING: return 0;
    default: break;
  }
  fileSpec_t* fs = mvx->backItem != nullptr ? mvx->backItem->fileSpec : nullptr;
  if (fs != nullptr) fmSetFileName(fs, objectPart(in->name));
  item.fileSpec = fs;
  if (in->kind == MVX_CB_OBJ_BEGIN) {
    item.attr.size = join(in->sizeHi, in->sizeLo);
    mvx->lastBytes = 0;
    mvx->backCallback(kCbStart, &item, mvx->cbUserData);
    return 0;
  }
  // The object ended.
  item.itemKind = TXN_ITEM_MAIL;
  item.attr.size = join(in->totalHi, in->totalLo);
  item.itemRc = static_cast<int32_t>(in->result);
  if (in->result == 0) {
    const int answer = mvx->backCallback(kCbProcessed, &item, mvx->cbUserData);
    mvx->backCallback(kCbSent, &item, mvx->cbUserData);
    mvx->backCallback(kCbCommitted, &item, mvx->cbUserData);
    return answer;
  }
  if (in->result == MVX_RESULT_COMMITTED) {
    item.itemKind = kItemCommittedAlready;
    mvx->backCallback(kCbCommitted, &item, mvx->cbUserData);
    return 0;
  }
  if (in->text != nullptr && in->text[0] != '\0') {
    mvx->backCallback(kCbFailed, &item, mvx->cbUserData);
    nlprintf(MVX_MSG_PLUGIN_TEXT, in->text);
    std::string copy = in->text;
    TxnStatusRec s{};
    s.statusKind = TXN_STATUS_TEXT;
    s.text3 = copy.data();
    mvx->backCallback(kCbStatus, reinterpret_cast<TxnBlock*>(&s), mvx->cbUserData);
  }
  return 0;
}

int restoreReport(mvxObject_t* mvx, piMvxCallBackIn* in, uint64_t delta) {
  if (mvx->callback == nullptr) return 0;
  rCallBackData* rec = mvx->cbDataP;
  auto call = [&](int code, int rc, uint64_t bytes, double secs, int flag) {
    return mvx->callback(code, rec, mvx->cbUserData, rc, bytes, secs, flag);
  };
  const uint64_t total = join(in->totalHi, in->totalLo);
  // The record's fields point at copies only while the callback runs.
  std::string name = in->name != nullptr ? in->name : "";
  std::string text = in->text != nullptr ? in->text : "";
  char empty[] = "";
  char* savedName = rec != nullptr ? rec->ll : nullptr;
  char* savedFirst = rec != nullptr ? rec->srcFs : nullptr;
  char* savedMsg = rec != nullptr ? rec->msgText : nullptr;
  struct Restore {
    rCallBackData* rec;
    char *name, *first, *msg;
    ~Restore() {
      if (rec == nullptr) return;
      rec->ll = name;
      rec->srcFs = first;
      rec->msgText = msg;
    }
  } restore{rec, savedName, savedFirst, savedMsg};
  switch (in->kind) {
    case MVX_CB_PROGRESS:
      return call(kRsProgress, 0, delta, dsTimeSinceLastReport(&mvx->lastReport), 1);
    case MVX_CB_FINISHED: return call(kRsFinished, 0, total, 0, 1);
    case MVX_CB_TEXT:
      if (rec != nullptr) rec->msgText = text.data();
      return call(kRsText, 0, 0, 0, 0);
    case MVX_CB_OBJ_BEGIN: {
      const uint64_t size = join(in->sizeHi, in->sizeLo);
      if (rec != nullptr) {
        rec->srcFs = empty;
        rec->ll = name.data();
        if (rec->attrP != nullptr) rec->attrP->size = size;
      }
      mvx->lastBytes = 0;
      return call(kRsObjBegin, 0, size, 0, 1);
    }
    case MVX_CB_STARTING: return call(kRsStart, 0, 0, 0, 0);
    default: break;
  }
  if (rec != nullptr) {
    rec->ll = name.data();
    if (rec->attrP != nullptr) rec->attrP->size = total;
  }
  if (in->result == 0) return call(kRsObjDone, 0, total, 0, 1);
  if (!text.empty()) {
    nlprintf(MVX_MSG_PLUGIN_TEXT, text.c_str());
    if (rec != nullptr) rec->msgText = text.data();
  }
  call(kRsObjFailed, static_cast<int>(in->result), total, 0, 1);
  return call(kRsText, 0, 0, 0, 0);
}

}  // namespace

// ---- Creation and end ----

mvxObject_t* new_MvxObject(Sess_o* sess, char* text, int* rc) {
  int dummy = 0;
  if (rc == nullptr) rc = &dummy;
  auto* mvx = static_cast<mvxObject_t*>(rvqCalloc(1, sizeof(mvxObject_t), trSrcFile, __LINE__));
  if (mvx == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  mvx->sess = sess;
  auto in = std::make_unique<piMvxInitIn_t>();
  auto out = std::make_unique<piMvxInitOut_t>();
  memset(in.get(), 0, sizeof *in);
  memset(out.get(), 0, sizeof *out);
  std::unique_ptr<char, void (*)(char*)> failText(
      static_cast<char*>(rvqCalloc(1, MVX_INIT_TEXT_LEN, trSrcFile, __LINE__)),
      [](char* p) { rvqFree(p, trSrcFile, __LINE__); });
  if (failText == nullptr) {
    rvqFree(mvx, trSrcFile, __LINE__);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  in->stVersion = 1;
  in->version = kHostVersion;
  in->release = kHostRelease;
  in->level = kHostLevel;
  in->mvxObj = mvx;
  in->hostUtil = piGetHostUtil();
  const clientOptions* opts = sess != nullptr ? sessGetOptions(sess) : nullptr;
  if (opts != nullptr) {
    copyField(in->installDir, sizeof in->installDir, opts->ctl.dsDir);
    copyField(in->optionsFile, sizeof in->optionsFile, opts->ctl.optFileName);
    copyField(in->logDir, sizeof in->logDir, opts->ctl.logDir);
    copyField(in->errorLogName, sizeof in->errorLogName, opts->opt.ERRORLOGNAME);
    copyField(in->traceFile, sizeof in->traceFile, opts->opt.TRACEFILE);
    in->traceMax = opts->opt.TRACEMAX;
  }
  copyField(in->traceFlags, sizeof in->traceFlags, traceFlagsFor(opts).c_str());
  if (text != nullptr) copyField(in->text, sizeof in->text, text);
  in->failText = failText.get();

  unsigned short handles[255];
  if (piGetPluginEntries(getPiGlobalTableHandle(), 0, PI_TYPE_MORVEX, handles, 255) == 0) {
    *rc = RC_PI_NO_ENTRY;
    TRACE(TR_MVX, "new_MvxObject: plugin could not be loaded. Plugin Library not found.\n");
    LogMsg("new_MvxObject: plugin could not be loaded. Plugin Library not found.\n");
    rvqFree(mvx, trSrcFile, __LINE__);
    return nullptr;
  }
  mvx->pluginObj = new_PiObj(getPiGlobalTableHandle(), handles[0],
                             reinterpret_cast<piInitIn_t*>(in.get()),
                             reinterpret_cast<piInitOut_t*>(out.get()), rc);
  if (mvx->pluginObj == nullptr) {
    nlprintfNoInserts(rcMapMsgNum(*rc));
    char line[MVX_PATH_LEN];
    snprintf(line, sizeof line, "new_MvxObject: plugin could not be initialized rc %d\n message '%.1000s'\n",
             *rc, failText.get());
    LogMsg(line);
    out->msgFile[sizeof out->msgFile - 1] = '\0';
    if (out->msgFile[0] != '\0') logMsgFile(out->msgFile);
    rvqFree(mvx, trSrcFile, __LINE__);
    return nullptr;
  }
  mvx->context = out->context;
  *rc = 0;
  return mvx;
}

void delete_MvxObject(mvxObject_t* mvx) {
  if (mvx == nullptr) return;
  if (auto term = entry<piMvxEntry_t>(mvx, MVX_SLOT_TERM)) {
    piMvxCtxIn_t in{1, 0, mvx->context, 0};
    piMvxResultOut_t out{1, 0, 0};
    term(&in, &out);  // its result is of no use at the end
  }
  destroy_PiObj(mvx->pluginObj);
  rvqFree(mvx, trSrcFile, __LINE__);
}

// ---- Open, close and queries ----

int mvxOpen(mvxObject_t* mvx, int textLen, char* text) {
  clearText(textLen, text);
  auto open = entry<piMvxEntry_t>(mvx, MVX_SLOT_OPEN);
  if (open == nullptr) return RC_NOT_SUPPORTED;
  TextBuffer buf;
  if (buf.p == nullptr) return RC_NO_MEMORY;
  auto in = std::make_unique<piMvxOpenIn_t>();
  memset(in.get(), 0, sizeof *in);
  in->stVersion = 1;
  in->context = mvx->context;
  in->text = buf.p;
  piMvxOpenOut_t out{};
  out.stVersion = 1;
  const int rc = open(in.get(), &out);
  buf.p[MVX_TEXT_LEN - 1] = '\0';
  takeText(buf.p, textLen, text, rc);
  if (rc == 0) mvx->open = 1;
  return rc;
}

int mvxClose(mvxObject_t* mvx) {
  auto close = entry<piMvxEntry_t>(mvx, MVX_SLOT_CLOSE);
  if (mvx != nullptr) mvx->open = 0;
  if (close == nullptr) return RC_NOT_SUPPORTED;
  piMvxCtxIn_t in{1, 0, mvx->context, 0};
  piMvxResultOut_t out{1, 0, 0};
  const int rc = close(&in, &out);
  return rc != 0 ? rc : out.result;
}

int mvxBeginQuery(mvxObject_t* mvx, mvxQueryType type, int sel1, int sel2, int textLen, char* text,
                  void* names, char* pattern, const uint8_t* date, int sel4, int sel5, int sel6) {
  clearText(textLen, text);
  auto begin = entry<piMvxEntry_t>(mvx, MVX_SLOT_BEGIN_QUERY);
  if (begin == nullptr) return RC_NOT_SUPPORTED;
  TextBuffer buf;
  if (buf.p == nullptr) return RC_NO_MEMORY;
  std::string patternCopy = pattern != nullptr ? pattern : "";
  piMvxBeginQueryIn_t in{};
  in.stVersion = 2;
  in.context = mvx->context;
  in.queryType = type;
  in.sel1 = sel1;
  in.sel2 = sel2;
  in.names = names;
  if (date != nullptr) memcpy(in.date, date, sizeof in.date);
  in.pattern = pattern != nullptr ? patternCopy.data() : nullptr;
  in.sel4 = sel4;
  in.sel5 = sel5;
  in.sel6 = sel6;
  in.text = buf.p;
  piMvxResultOut_t out{1, 0, 0};
  const int rc = begin(&in, &out);
  buf.p[MVX_TEXT_LEN - 1] = '\0';
  takeText(buf.p, textLen, text, rc);
  return rc != 0 ? rc : out.result;
}

int mvxGetNextQObj(mvxObject_t* mvx, mvxQueryType type, mvxApiSessInfo* a, mvxrvqApiVersion* b,
                   mvxServerInfo_t* c, mvxDbInfoEnt_t* d, mvxqryRespBackupData* e,
                   mvxQd9Info_t* f) {
  auto next = entry<piMvxEntry_t>(mvx, MVX_SLOT_NEXT_QOBJ);
  if (next == nullptr) return RC_NOT_SUPPORTED;
  piMvxCtxIn_t in{1, 0, mvx->context, type};
  piMvxNextQObjOut_t out{};
  out.stVersion = 2;
  out.sessInfo = a;
  out.apiVersion = b;
  out.serverInfo = c;
  out.dbInfo = d;
  out.backupData = e;
  out.qd9Info = f;
  return next(&in, &out);
}

int mvxEndQuery(mvxObject_t* mvx, mvxQueryType type) {
  auto end = entry<piMvxEntry_t>(mvx, MVX_SLOT_END_QUERY);
  if (end == nullptr) return RC_NOT_SUPPORTED;
  piMvxCtxIn_t in{1, 0, mvx->context, type};
  piMvxResultOut_t out{1, 0, 0};
  return end(&in, &out);
}

// ---- Send and receive ----

int mvxSend(mvxObject_t* mvx, int selector, char* dbName, mvxqryRespBackupData* data, int textLen,
            char* text, int last) {
  clearText(textLen, text);
  auto send = entry<piMvxTransfer_t>(mvx, MVX_SLOT_SEND);
  if (send == nullptr) return RC_NOT_SUPPORTED;
  mvx->lastBytes = 0;
  GetTod(&mvx->lastReport);
  TextBuffer buf;
  if (buf.p == nullptr) return RC_NO_MEMORY;
  std::string name = dbName != nullptr ? dbName : "";
  piMvxSendIn_t in{};
  in.stVersion = 1;
  in.context = mvx->context;
  in.selector = selector;
  in.dbName = name.data();
  in.data = data;
  in.last = last;
  in.text = buf.p;
  piMvxResultOut_t out{1, 0, 0};
  const int rc = send(&in, &out, MvxCallback);
  buf.p[MVX_TEXT_LEN - 1] = '\0';
  takeText(buf.p, textLen, text, rc);
  return rc;
}

int mvxRecv(mvxObject_t* mvx, int mode, char* dbName, char* name2, mvxqryRespBackupData* data,
            int textLen, char* text, int sel1, int sel2, int sel3, int sel4, nfDate date, int sel5,
            char* text1, char* text2, char* text3, char* text4, int sel6, int sel7, int last) {
  clearText(textLen, text);
  auto recv = entry<piMvxTransfer_t>(mvx, MVX_SLOT_RECV);
  if (recv == nullptr) return RC_NOT_SUPPORTED;
  mvx->lastBytes = 0;
  GetTod(&mvx->lastReport);
  TextBuffer buf;
  if (buf.p == nullptr) return RC_NO_MEMORY;
  std::string name, second, texts[4];
  piMvxRecvIn_t in{};
  in.stVersion = 3;
  in.context = mvx->context;
  in.mode = mode;
  in.sel1 = sel1;
  in.sel2 = sel2;
  in.sel3 = sel3;
  in.sel4 = sel4;
  in.dbName = boundedCopy(name, dbName, kRecvNameLen);
  if (in.dbName == nullptr) in.dbName = name.data();
  in.name2 = boundedCopy(second, name2, kRecvNameLen);
  in.data = data;
  in.last = last;
  in.text = buf.p;
  in.date.year = static_cast<uint16_t>((date.year[0] << 8) | date.year[1]);
  in.date.mon = date.mon;
  in.date.day = date.day;
  in.date.hour = date.hour;
  in.date.min = date.min;
  in.date.sec = date.sec;
  char* const given[4] = {text1, text2, text3, text4};
  char** slots[4] = {&in.text1, &in.text2, &in.text3, &in.text4};
  for (int i = 0; i < 4; ++i) *slots[i] = boundedCopy(texts[i], given[i], kRecvTextLen[i]);
  in.sel5 = sel5;
  in.sel6 = sel6;
  in.sel7 = sel7;
  piMvxRecvOut_t out{1, 0, 0};
  const bool restore = mode == MVX_RECV_RESTORE;
  if (restore && mvx->callback != nullptr)
    mvx->callback(kRsStart, mvx->cbDataP, mvx->cbUserData, 0, 0, 0, 0);
  int rc = recv(&in, &out, MvxCallback);
  buf.p[MVX_TEXT_LEN - 1] = '\0';
  if (buf.p[0] != '\0' && text != nullptr && textLen > 0)
    snprintf(text, static_cast<size_t>(textLen), "%s", buf.p);
  if (rc == 0) {
    if (restore && mvx->callback != nullptr) {
      for (uint32_t i = 0; i < out.received; ++i) {
        mvx->callback(kRsObjBegin, mvx->cbDataP, mvx->cbUserData, 0, 0, 0, 1);
        mvx->callback(kRsObjDone, mvx->cbDataP, mvx->cbUserData, 0, 0, 0, 1);
      }
      mvx->callback(kRsFinished, mvx->cbDataP, mvx->cbUserData, 0, 0, 0, 1);
    }
    return 0;
  }
  if (restore && mvx->callback != nullptr) {
    char* saved = mvx->cbDataP != nullptr ? mvx->cbDataP->msgText : nullptr;
    if (mvx->cbDataP != nullptr && buf.p[0] != '\0' && text != nullptr) mvx->cbDataP->msgText = text;
    rc = mvx->callback(kRsText, mvx->cbDataP, mvx->cbUserData, 0, 0, 0, 0);
    if (mvx->cbDataP != nullptr) mvx->cbDataP->msgText = saved;
  }
  if (buf.p[0] != '\0') nlprintf(MVX_MSG_PLUGIN_TEXT, buf.p);
  return rc;
}

int mvxRecv(mvxObject_t* mvx, int32_t recvKind, const char* itemName, void* itemData,
            mvxqryRespBackupData* item, uint32_t msgBufSize, char* msgBuf, int32_t setting1,
            int32_t setting2, int32_t setting3, int32_t subDirs, const nfDate* pitDate,
            const int32_t* itemFields, int bLast) {
  if (mvx == nullptr) return RC_NOT_SUPPORTED;
  if (mvx->ops != nullptr)
    return mvx->ops->recv != nullptr
               ? mvx->ops->recv(mvx, recvKind, itemName, itemData, item, msgBufSize, msgBuf,
                                setting1, setting2, setting3, subDirs, pitDate, itemFields, bLast)
               : RC_NOT_SUPPORTED;
  const nfDate date = pitDate != nullptr ? *pitDate : nfDate{};
  const int32_t none[4] = {0, 0, 0, 0};
  const int32_t* f = itemFields != nullptr ? itemFields : none;
  return mvxRecv(mvx, recvKind, const_cast<char*>(itemName), static_cast<char*>(itemData), item,
                 static_cast<int>(msgBufSize), msgBuf, setting1, setting2, setting3, subDirs, date,
                 f[0], nullptr, nullptr, nullptr, nullptr, f[1], f[2], bLast);
}

int mvxSetCallback(mvxObject_t* mvx, mvxBackCallback_t callback) {
  if (mvx == nullptr) return RC_INVALID_PARM;
  mvx->backCallback = callback;
  return 0;
}

int mvxSetCBData(mvxObject_t* mvx, void* data) {
  if (mvx == nullptr) return RC_INVALID_PARM;
  mvx->cbUserData = data;
  return 0;
}

int mvxSetRCallback(mvxObject_t* mvx, rmCallback_t callback, void* userData, rCallBackData* rec) {
  if (mvx == nullptr) return RC_INVALID_PARM;
  mvx->callback = callback;
  mvx->cbUserData = userData;
  mvx->cbDataP = rec;
  return 0;
}

// ---- The plug-in's reports ----

int16_t MvxCallback(piMvxCallBackIn* in, piMvxCallBackOut* out) {
  if (out != nullptr) {
    out->stVersion = 1;
    out->decision = MVX_DECISION_GO_ON;
  }
  if (in == nullptr || in->mvxObj == nullptr) return 0;
  auto* mvx = static_cast<mvxObject_t*>(in->mvxObj);
  const uint64_t processed = join(in->processedHi, in->processedLo);
  uint64_t delta = 0;
  if (in->kind == MVX_CB_PROGRESS) {
    delta = processed != 0 && processed >= mvx->lastBytes ? processed - mvx->lastBytes : 0;
    mvx->lastBytes = processed;
  }
  const bool known = in->kind <= MVX_CB_STARTING || in->kind == MVX_CB_OBJ_END;
  if (!known) {
    TRACE(TR_MVX, "MvxCallback(): report kind %u passed over\n", in->kind);
    return 0;
  }
  const bool backup = in->direction == MVX_DIRECTION_BACKUP;
  const int answer = backup ? backupReport(mvx, in, delta) : restoreReport(mvx, in, delta);
  // In a backup only progress, the end, texts and an object ended well ask.
  const bool asks = !backup || in->kind == MVX_CB_PROGRESS || in->kind == MVX_CB_FINISHED ||
                    in->kind == MVX_CB_TEXT || (in->kind == MVX_CB_OBJ_END && in->result == 0);
  if (asks && !goesOn(answer) && out != nullptr) out->decision = MVX_DECISION_ABORT;
  return 0;
}

void logMsgFile(char* path) {
  if (path == nullptr || path[0] == '\0') return;
  FILE* f = fopen(path, "r");
  if (f == nullptr) {
    TRACE(TR_MVX, "logMsgFile(): '%s' does not open\n", path);
    return;
  }
  std::string contents;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) contents.append(chunk, n);
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    TRACE(TR_MVX, "logMsgFile(): '%s' cannot be read\n", path);
    return;
  }
  char* text = nullptr;
  nlMessage(text, MVX_MSG_FILE, contents.c_str());
  if (text != nullptr) {
    LogMsg(text);
    dsFree(text);
  }
}

namespace {

int pipeMvxSend(void* obj, uint32_t value, const char* name, int32_t, unsigned msgLen, char* msg,
                int last) {
  auto* mvx = static_cast<mvxObject_t*>(obj);
  std::string dbName = name != nullptr ? name : "";
  const int rc = mvxSend(mvx, static_cast<int>(value), dbName.data(), nullptr,
                         static_cast<int>(msgLen), msg, last);
  if (rc != 0 && mvx != nullptr && mvx->sendRc == 0) mvx->sendRc = rc;
  return rc;
}

void pipeMvxSetCallbacks(void* obj, TxnBlock* item, txnStatusCallback_t cb, void* data) {
  auto* mvx = static_cast<mvxObject_t*>(obj);
  if (mvx == nullptr) return;
  mvx->txnItem = item;
  mvx->backItem = item;
  mvxSetCallback(mvx, cb);
  mvxSetCBData(mvx, data);
}

}  // namespace

void mvxInstallPipelineCalls() {
  txnSubsysCalls_t calls = *txnGetSubsysCalls();
  calls.mvxSetCallbacks = pipeMvxSetCallbacks;
  calls.mvxSend = pipeMvxSend;
  txnSetSubsysCalls(&calls);
}
