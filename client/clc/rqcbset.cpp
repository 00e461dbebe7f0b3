/*
 * Lists the backup sets on a server or a local volume, lists what one set contains, and restores
 * from a set. The commands read the shared control block rvqcCB and also write to it, so
 * backupSetName can differ after a call. Most choices hang on local(): a server set is worked
 * through the user's own session, while the query and the restore of a volume run on a virtual
 * session made from it. Listings go line by line through the pager; a restore is queued on a
 * controller and waited for. Guard objects undo sessions, pools, operands and options on the way
 * out, so the order of their declarations matters.
 */
#include "client/clc/rqcbset.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/clc/clcsupport.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcquery.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/hldescr.h"
#include "common/com/session.h"
#include "common/cu/cuobjset.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/ut/clntmisc.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcbset.cpp";

namespace {

constexpr int kMsgServerNameBad = 11570;
constexpr int kMsgVolumeNameBad = 9161;
constexpr int kMsgNoServerMatch = 4213;
constexpr int kMsgNoVolumeMatch = 4212;
constexpr int kMsgNothingFound = 1092;
constexpr int kMsgListStopped = 11323, kMsgListDrained = 11324;

constexpr size_t kServerNameMax = 55;
constexpr size_t kVolumeNameMax = 1536;
constexpr unsigned kFuncBackupSets = 10;
constexpr int kNoBackupSets = 58;  // the server offers no backup sets
constexpr int kNoMatch = 42;       // the server's answer to a query that found no backup set
constexpr int kNoFile = 104;
constexpr uint8_t kBackupSetType = 7;
constexpr uint8_t kVolumeDisk = 1, kVolumeTape = 2;
constexpr uint8_t kAnyDataType = 255;
constexpr unsigned kNoLimit = 10000;
constexpr uint8_t kSignOnAsNode = 2;
constexpr unsigned kYieldEvery = 50;  // contents lines between yields

RvqcGlobalCB_t* cb() { return &rvqcCB; }

// Callers pass their own __LINE__, so the report points at the place of the failure and not at
// this wrapper.
void report(int rc, Sess_o* sess, const char* what, int line) {
  ProcessError2(rc, sess, const_cast<char*>(what), nullptr, nullptr, 0,
                const_cast<char*>(trSrcFile), static_cast<unsigned short>(line));
}

// Tests for "not the server" instead of for FILE or TAPE, so any other location value also follows
// the volume paths.
bool local() { return cb()->location != CLC_LOCATION_SERVER; }

// The virtual server's session of one command; closed at its end.
struct VirtualSession {
  // Null until a session is made, so a return before that point deletes nothing. Declare the guard
  // ahead of whatever uses the session: locals are destroyed in reverse order, and the session has
  // to go after its users.
  Sess_o* sess = nullptr;
  ~VirtualSession() {
    if (sess != nullptr) delete_SessionObject(sess);
  }
};

// The volume named must be a file that can be read; false after the code
// was reported.
bool volumeReadable(Sess_o* sess, const char* name) {
  int rc = 0;
  if (fioFileExists(const_cast<char*>(name), &rc)) return true;
  // The lookup can fail and still leave rc at 0; kNoFile then stands in, so that a failure is not
  // reported under code 0.
  report(rc != 0 ? rc : kNoFile, sess, name, __LINE__);
  return false;
}

std::string message(int msgNum) {
  char* t = nullptr;
  nlsprintf(t, msgNum);
  std::string s = t != nullptr ? t : "";
  if (t != nullptr) rvqFree(t, trSrcFile, __LINE__);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The formatter's column width comes back beside the text, so that the caller can pad with "%*s".
std::string sizeText(uint64_t size, uint8_t ownerKind, int* width) {
  char text[RQC_SIZE_TEXT];
  uint16_t w = 0;
  FormatNumberBuffer(size, ownerKind, text, sizeof text, &w);
  *width = w;
  return text;
}

}  // namespace

void ShowBackupsetVerbs() { fputs("Work in progress...\n\n", stdout); }

// Numbers the sets from 1 in list order. An empty list prints nothing, so the caller has to say
// that nothing was found.
void RqcPrintObjectSetList(LinkedList_t* sets) {
  int lineCount = 0, number = 1;
  for (llNode_t* n = sets->llGetNextItem(sets, nullptr); n != nullptr;
       n = sets->llGetNextItem(sets, n), ++number) {
    const auto* s = static_cast<const backupSetItem_t*>(sets->llGetData(sets, n));
    char d[DATE_TEXT_SIZE] = "", t[TIME_TEXT_SIZE] = "";
    dateFmt(&s->generationDate, d, t);
    // A retention of 10000 keeps this text. Any other value is formatted into the buffer, and
    // "days" then moves past the leading blanks: 30 arrives as blanks followed by "30" and prints
    // as "30".
    char retention[40] = "NOLIMIT";
    const char* days = retention;
    if (s->retention != kNoLimit) {
      if (numFormatUint32ToString(s->retention, retention, 35, 0) == nullptr || retention[0] == '\0')
        snprintf(retention, sizeof retention, "%u", s->retention);
      // The formatter right-aligns in its width; the column is left-aligned.
      while (*days == ' ') ++days;
    }
    char line[2048];
    snprintf(line, sizeof line, "%2d %-30s %5s %5s %-10s %s", number,
             s->objectSetName != nullptr ? s->objectSetName : "", d, t, days,
             s->descr != nullptr ? s->descr : "");
    // lineCount lives outside the loop because the pager carries its count from one line to the
    // next. Quitting drops the remaining sets and is no error.
    if (RqcDisplayResp(line, &lineCount) == RQC_PAGER_QUIT) return;
  }
}

int QueryBackupset() {
  RvqcGlobalCB_t* c = cb();
  // An explicit set name wins over the first operand, and "*" is used when there is neither. The
  // copy matters: backupSetName is overwritten further down, while the messages still need the
  // name as the user gave it.
  std::string name = c->backupSetName[0] != '\0' ? c->backupSetName
                     : c->operandCount > 0         ? c->operands[0]
                                                   : "*";
  Sess_o* sess = c->session;
  VirtualSession vs;
  if (!local()) {
    if (name.size() > kServerNameMax) {
      nlfprintf(stderr, kMsgServerNameBad, name.c_str());
      return RQC_REFUSED;
    }
  } else {
    // A volume is addressed by its exact name, so wildcards are refused here; a server name may
    // hold them and is only checked for length.
    if (name.size() > kVolumeNameMax || clmAnyWildCards(name.c_str())) {
      nlfprintf(stderr, kMsgVolumeNameBad, name.c_str());
      return RQC_REFUSED;
    }
    // Only a FILE volume is looked up in advance; for a tape, a missing volume shows up no earlier
    // than in the query.
    if (c->location == CLC_LOCATION_FILE && !volumeReadable(sess, name.c_str())) return RQC_REFUSED;
    vs.sess = CreateVSSession(sess);
    if (vs.sess == nullptr) {
      report(RC_NO_MEMORY, sess, nullptr, __LINE__);
      return RQC_REFUSED;
    }
    sess = vs.sess;
  }
  // From here on sess is the virtual session for a volume, so these strings go to the session that
  // will run the query.
  sessSetString(sess, SESS_FROM_NODE, c->fromNode);
  if (c->fromOwner[0] != '\0') sessSetString(sess, SESS_FROM_OWNER, c->fromOwner);
  const char* owner = sessGetString(sess, SESS_FROM_OWNER);
  // Order of choice for the owner: the one given with the command, then the one the session
  // already holds, then the session's own SESS_OWNER.
  if (owner == nullptr || owner[0] == '\0') sessSetString(sess, SESS_FROM_OWNER, sessGetString(sess, SESS_OWNER));

  if (!local()) {
    if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
      report(rc, sess, nullptr, __LINE__);
      return 1;
    }
    if (!sess->sessTestFuncMap(sess, kFuncBackupSets)) {
      report(kNoBackupSets, sess, nullptr, __LINE__);
      return 1;
    }
  } else if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
    report(rc, sess, nullptr, __LINE__);
    return 1;
  }

  // The name fills one of two roles and "*" fills the other. "WEEK*" on a server gives pattern
  // "WEEK*", volume "*" and data type 255; the file "/tmp/set1" gives pattern "*", volume
  // "/tmp/set1" and data type 0.
  std::string pattern, volume;
  uint8_t volType = kVolumeDisk, dataType = 0;
  if (!local()) {
    pattern = name;
    volume = "*";
    dataType = kAnyDataType;
  } else {
    volume = name;
    pattern = "*";
    volType = c->location == CLC_LOCATION_TAPE ? kVolumeTape : kVolumeDisk;
  }
  // After a server query the control block therefore holds "*" and not the name that was asked
  // for.
  snprintf(c->backupSetName, sizeof c->backupSetName, "%s", volume.c_str());
  // Tests the flag and not the text, so a description given as empty is passed on empty and does
  // not turn into "*".
  const std::string descr = c->descriptionGiven ? c->description : "*";
  const char* asNode = sessGetString(sess, SESS_ASNODE_NAME);
  // The as-node name counts only when the session signs on that way and the name is not empty;
  // otherwise the from-node set above is used.
  const char* node = sessGetUint8(sess, SESS_DESTINATION) == kSignOnAsNode && asNode != nullptr &&
                             asNode[0] != '\0'
                         ? asNode
                         : sessGetString(sess, SESS_FROM_NODE);
  const int pool = rvqpCreate(4, trSrcFile, __LINE__);
  LinkedList_t* sets = pool >= 0 ? new_LinkedList(nullptr, pool) : nullptr;
  if (sets == nullptr) {
    // The guard for the pool does not exist yet, so this branch has to destroy the pool itself.
    if (pool >= 0) rvqpDestroy(pool, trSrcFile, __LINE__);
    report(RC_NO_MEMORY, sess, nullptr, __LINE__);
    return RQC_REFUSED;
  }
  // The list was created on this pool and is not deleted separately. It must not be used once this
  // function returns.
  struct Free {
    int pool;
    ~Free() { rvqpDestroy(pool, trSrcFile, __LINE__); }
  } freePool{pool};
  // A volume after the first is asked of the user, who ends the query by
  // naming none.
  DclBStatusOutput console;
  int rc;
  // At most two passes. "WEEKLY" without a match is asked again as "WEEKLY.*"; a second miss ends
  // the loop because retried is then true. The suffix needs two characters, so names of 54 or 55
  // characters get no second try.
  for (bool retried = false;; retried = true) {
    nfDate dates[4];
    rc = hlQryBackupSet(sess, sets, pool, node, sessGetString(sess, SESS_FROM_OWNER),
                        pattern.c_str(), kBackupSetType, descr.c_str(), &dates[0], &dates[1],
                        &dates[2], &dates[3], volume.c_str(), volType, dataType, 0, &console);
    // A server name that matches nothing may be a set's name without its
    // generated suffix.
    if (rc == kNoMatch && !local() && !retried && pattern.size() + 2 <= kServerNameMax) {
      pattern += ".*";
      continue;
    }
    break;
  }
  TRACE(TR_GENERAL, "QueryBackupset: '%s' answered %d\n", pattern.c_str(), rc);
  // The server message prints name and not pattern, so the user does not see the ".*" that the
  // retry added.
  if (rc == kNoMatch) {
    if (!local())
      nlfprintf(stderr, kMsgNoServerMatch, name.c_str());
    else
      nlfprintf(stderr, kMsgNoVolumeMatch, volume.c_str());
    return RQC_REFUSED;
  }
  // Code 2 is let through like 0; the number of items in the list then decides what is printed.
  if (rc != 0 && rc != 2) {
    report(rc, sess, name.c_str(), __LINE__);
    return RQC_REFUSED;
  }
  // An empty list gets a message but still returns 0, whereas kNoMatch above returns RQC_REFUSED.
  if (sets->llGetNumItems(sets) == 0) {
    fputs("\n", stdout);
    nlfprintf(stderr, kMsgNothingFound);
  } else {
    RqcPrintObjectSetList(sets);
  }
  return 0;
}

// Sends one query and then reads a stream of responses. Code 0 carries an object to print, two
// other codes want a reply before the reading goes on, and anything else ends the loop. The
// regular end, RC_FINISHED, is turned into 0.
int QueryBackupsetContents() {
  RvqcGlobalCB_t* c = cb();
  if (!local()) {
    fputs("Query BackupsetContents not supported to server.\n", stdout);
    return RQC_REFUSED;
  }
  Sess_o* sess = c->session;
  if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
    report(rc, sess, nullptr, __LINE__);
    return 1;
  }
  // All three parts are "*", so the contents are not narrowed by file name.
  fileSpec_t* spec = fmNewFileSpec("*", "*", "*");
  if (spec == nullptr) return RC_NO_MEMORY;
  struct Free {
    fileSpec_t* s;
    ~Free() { fmDeleteFileSpec(s); }
  } freeSpec{spec};
  if (c->description[0] == '\0' && !c->descriptionGiven) snprintf(c->description, sizeof c->description, "*");
  const uint8_t volType = c->location == CLC_LOCATION_TAPE ? kVolumeTape : kVolumeDisk;
  char* node = sessGetString(sess, SESS_FROM_NODE);
  char* owner = sessGetString(sess, SESS_FROM_OWNER);
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuObjectSetContentsQuery(sess, node, owner, c->backupSetName, kBackupSetType, node, owner,
                                  0xFF, spec);
  if (rc != 0) {
    report(rc, sess, c->backupSetName, __LINE__);
    return RQC_REFUSED;
  }
  // These buffers are allocated once and refilled by each response, while attr and srv are zeroed
  // inside the loop so that no value carries over from the object before.
  std::vector<char> fs(CU_OBJSET_TEXT_SIZE), hl(CU_OBJSET_HL_SIZE), ll(CU_OBJSET_LL_SIZE);
  int shown = 0;        // the pager's line count
  unsigned listed = 0;  // objects listed, for the yield every kYieldEvery
  for (;;) {
    Attrib attr{};
    ServerAttrib srv{};
    rc = cuGetObjectSetTOCResp(sess, fs.data(), hl.data(), ll.data(), &attr, &srv, 0);
    // This response holds no object. The volume information is sent back and the loop reads again,
    // without counting a line.
    if (rc == RC_OBJSET_VOLUME_FIRST) {
      // Block sizes and buffer counts for tape and disk: none asked for.
      const unsigned char specs[16] = {};
      rc = cuSendGetVolumeInfoResp(sess, volType, c->backupSetName, specs, sizeof specs);
      if (rc != 0) break;
      continue;
    }
    if (rc == RC_OBJSET_CONFIRM) {
      rc = cuConfirmRespNum(sess, 1, 1);
      if (rc != 0) break;
      continue;
    }
    if (rc != 0) break;
    // The count is tested before it is raised, so the yield comes at objects 1, 51, 101 and so on.
    if (listed++ % kYieldEvery == 0) SwitchProcess(0);
    int width = 0;
    const std::string size = sizeText(attr.size, attr.client, &width);
    char d[DATE_TEXT_SIZE] = "", t[TIME_TEXT_SIZE] = "";
    dateFmt(&srv.insDate, d, t);
    char line[2048];
    snprintf(line, sizeof line, "%*s  %10s %-10s  %-10.10s  %c  %s%s%s", width, size.c_str(), d, t,
             "<Unknown>", srv.objState == 1 ? 'A' : 'I', fs.data(), hl.data(), ll.data());
    const int drc = RqcDisplayResp(line, &shown);
    // RQC_PAGER_EMPTY does not stop the listing; any other nonzero code does. The server may still
    // be sending, so the stream is drained before returning; otherwise the leftover responses
    // would meet the next request on this session. A user's quit returns RC_FINISHED, unlike the
    // regular end, which returns 0.
    if (drc != 0 && drc != RQC_PAGER_EMPTY) {
      nlprintf(kMsgListStopped);
      cuFlushServerStream(sess);
      nlprintf(kMsgListDrained);
      return drc == RQC_PAGER_QUIT ? RC_FINISHED : drc;
    }
  }
  if (rc == RC_FINISHED) return 0;
  report(rc, sess, c->backupSetName, __LINE__);
  return rc;
}

// ---- RESTORE BACKUPSET ----

namespace {

constexpr int kMsgRestoreInvoked = 11151;
constexpr int kMsgNoServerSetName = 11569, kMsgNoVolumeName = 11589;
constexpr int kMsgBadDest = 1082;
constexpr int kMsgRebootNeeded = 1430;
constexpr int kRebootMsg = 956;
constexpr int kBadSource = 2;
constexpr int kNoSetOnServer = 4222, kNoSetOnVolume = 4212;
constexpr unsigned kFuncUnicodeNames = 19;
constexpr size_t kRestoreVolumeMax = 1280;
constexpr int kFuncStateRestore = 5;
constexpr int kSubdirYes = 1;
constexpr int kVerbose = 4;

// Tests for exactly this setting; without options the answer is false.
bool verbose() { return optionsP != nullptr && optionsP->opt.VERBOSE == kVerbose; }

constexpr int kMsgRecoveryVolume = 1844;
const char kRecoveryOperand[] = "KVRASR";

// In recovery mode the operand "KVRASR" stands for a volume the user names
// at the console: an existing file (FILE) or tape device (TAPE). *volume
// takes the answer; false at the end of input after message 9161.
bool askRecoveryVolume(std::string* volume) {
  // Asks again after an empty, overlong or unknown name. Text that ends without a newline is still
  // tried; if it fails, the next pass reads end of input with an empty line and gives up.
  for (;;) {
    nlprintf(kMsgRecoveryVolume);
    fflush(stdout);
    std::string line;
    int ch;
    while ((ch = getchar()) != EOF && ch != '\n') line += static_cast<char>(ch);
    if (ch == EOF && line.empty()) {
      nlprintf(kMsgVolumeNameBad, "");
      return false;
    }
    int rc = 0;
    const bool found = line.size() <= kRestoreVolumeMax && !line.empty() &&
                       (cb()->location == CLC_LOCATION_TAPE ? fioTapeDevExists(line.data(), &rc)
                                                            : fioFileExists(line.data(), &rc));
    if (found) {
      *volume = line;
      return true;
    }
    nlprintf(kMsgVolumeNameBad, line.c_str());
  }
}

// The first operand pointed at the recovery volume for one command.
struct OperandSwap {
  // Null means that nothing was swapped. While it is set, the operand points into text, so text
  // must not be changed or destroyed before the destructor has put the saved pointer back.
  char** slot = nullptr;
  char* saved = nullptr;
  std::string text;
  ~OperandSwap() {
    if (slot != nullptr) *slot = saved;
  }
};

// SUBDIR as the command found it, put back on every way out.
struct SubdirKeeper {
  int saved = optionsP != nullptr ? optionsP->opt.SUBDIR : 0;
  ~SubdirKeeper() {
    if (optionsP != nullptr) optionsP->opt.SUBDIR = saved;
  }
};

// The source operand parsed; null after code 2 was reported.
fileSpec_t* parseSource(Sess_o* sess, char* operand, corrSTable_t* table, char* parsed) {
  // Two parsers share the work. The restore parser is used when the session has the Unicode names
  // function or the operand starts with a braced file space, as in "{fs}/dir/file"; the rest goes
  // to the backup parser.
  const bool unicode = sess->sessTestFuncMap(sess, kFuncUnicodeNames) != 0;
  fileSpec_t* src = nullptr;
  if (unicode || (operand[0] == '{' && strchr(operand, '}') != nullptr)) {
    std::vector<char> fsName(strlen(operand) + DSP_REST_FS_NAME_SIZE);
    src = parseRestOperand(operand, sessGetString(sess, SESS_FROM_NODE), fsName.data(), table, sess);
  } else {
    int rc = 0;
    src = parseBackOperand(operand, &rc, 1);
  }
  const bool noName = src != nullptr && (src->hl == nullptr || src->hl[0] == '\0') &&
                      (src->ll == nullptr || src->ll[0] == '\0');
  // A wildcard is refused in hl only. One in ll passes, so a pattern over the names within one
  // directory can be restored.
  if (src == nullptr || noName || clmAnyWildCards(src->hl != nullptr ? src->hl : "")) {
    report(kBadSource, sess, operand, __LINE__);
    if (src != nullptr) fmDeleteFileSpec(src);
    return nullptr;
  }
  // The caller deletes the file spec before it needs this name again, so the text is kept in the
  // caller's own buffer.
  snprintf(parsed, CLC_LONG_TEXT_LEN, "%s", fmGetFullName(src) != nullptr ? fmGetFullName(src) : operand);
  return src;
}

// The destination operand under the restore's rules; null after message
// 1082 (or the file-system check's message).
fileSpec_t* parseDestination(fileSpec_t* src, char* operand, bool wholeSet) {
  fileSpec_t* dest = parseDestOperand(src, operand);
  // Frees whatever was parsed, so that each refusal below can simply return its result.
  auto refuse = [&]() -> fileSpec_t* {
    nlprintf(kMsgBadDest, operand);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return nullptr;
  };
  if (dest == nullptr) return refuse();
  const bool noPath = (dest->hl == nullptr || dest->hl[0] == '\0') &&
                      (dest->ll == nullptr || dest->ll[0] == '\0');
  // A destination with neither hl nor ll is a bare file space; that is accepted for "/" and for
  // UNC names only.
  if (noPath && strcmp(dest->fs != nullptr ? dest->fs : "", "/") != 0 && !dest->fsIsUncName)
    return refuse();
  // A lone "/" holds no file name. It is cleared first, or the test below would take it for the
  // name of one object.
  if (dest->ll != nullptr && strcmp(dest->ll, "/") == 0) fmSetFileName(dest, "");
  // "DIR/" names each object by its own name ("/*"); any other name is
  // one object's, which a whole set or a pattern cannot fill.
  const bool named = dest->ll != nullptr && dest->ll[0] != '\0' &&
                     !(dest->ll[0] == dest->dirDelimiter && strcmp(dest->ll + 1, "*") == 0);
  if (named && (wholeSet || clmAnyWildCards(fmGetFullName(src)))) return refuse();
  return dest;
}

}  // namespace

// Settles the names, prepares the session, builds one restore spec and runs it to the end. Returns
// 0, or 4 when the run failed or objects failed; refusals and setup errors return their own codes
// before anything is queued.
int RqcBackupsetRestore(Sess_o* sess) {
  RvqcGlobalCB_t* c = cb();
  if (verbose()) nlprintf(kMsgRestoreInvoked);
  // Declared first and so destroyed last: the operand keeps pointing at the typed volume until all
  // else here is torn down.
  OperandSwap recovery;
  if (optionsP != nullptr && optionsP->opt.ASRMODE && local() && c->operandCount > 0 &&
      strcmp(c->operands[0], kRecoveryOperand) == 0) {
    if (!askRecoveryVolume(&recovery.text)) return RQC_REFUSED;
    recovery.slot = &c->operands[0];
    recovery.saved = c->operands[0];
    c->operands[0] = recovery.text.data();
  }
  // With backupSetName already set, operand 0 is the source and operand 1 the destination.
  // Otherwise operand 0 names the set and both move up by one: for "SET1 /home/a /tmp/" next
  // becomes 1, the source is "/home/a" and the destination "/tmp/".
  int next = 0;  // the operand that names the source
  if (c->backupSetName[0] == '\0') {
    if (c->operandCount == 0) {
      nlprintf(local() ? kMsgNoVolumeName : kMsgNoServerSetName);
      return RQC_REFUSED;
    }
    const char* first = c->operands[0];
    if (!local() && strlen(first) > kServerNameMax) {
      nlprintf(kMsgServerNameBad, first);
      return RQC_REFUSED;
    }
    if (local() && strlen(first) > kRestoreVolumeMax) {
      nlprintf(kMsgVolumeNameBad, first);
      return RQC_REFUSED;
    }
    snprintf(c->backupSetName, sizeof c->backupSetName, "%s", first);
    next = 1;
  }
  // Placed after the branch above so that it covers a name set beforehand as well as one taken
  // from the operand.
  if (clmAnyWildCards(c->backupSetName)) {
    nlprintf(local() ? kMsgVolumeNameBad : kMsgServerNameBad, c->backupSetName);
    return RQC_REFUSED;
  }
  const uint8_t volType = c->location == CLC_LOCATION_TAPE ? kVolumeTape : kVolumeDisk;

  // Stands before run on purpose: run works on this session and must be destroyed while the
  // session still exists.
  VirtualSession vs;
  Sess_o* work = sess;
  if (!local()) {
    if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
      report(rc, sess, nullptr, __LINE__);
      return RQC_REFUSED;
    }
    if (!sess->sessTestFuncMap(sess, kFuncBackupSets)) {
      report(kNoBackupSets, sess, nullptr, __LINE__);
      return RQC_REFUSED;
    }
  } else {
    if (c->location == CLC_LOCATION_FILE && !volumeReadable(sess, c->backupSetName))
      return RQC_REFUSED;
    vs.sess = CreateVSSession(sess);
    if (vs.sess == nullptr) {
      report(RC_NO_MEMORY, sess, nullptr, __LINE__);
      return RQC_REFUSED;
    }
    if (const int rc = CheckSession(vs.sess, SESS_CHECK_ONLY)) {
      report(rc, vs.sess, nullptr, __LINE__);
      return RQC_REFUSED;
    }
    work = vs.sess;
  }

  RqcRestRun run;
  if (const int rc = run.init(work, kFuncStateRestore, 0, vs.sess)) {
    report(rc, work, nullptr, __LINE__);
    return rc;
  }
  // The table has to know its set before parseSource hands it to the operand parser.
  if (vs.sess != nullptr) {
    run.table->ctSetObjSetInfo(run.table, 2, volType, c->backupSetName);
    run.table->ctSetBackupSetStatusOutput(run.table, run.out);
  } else if (sess->sessTestFuncMap(sess, kFuncUnicodeNames)) {
    run.table->ctSetObjSetInfo(run.table, 1, volType, c->backupSetName);
  }
  run.table->ctSetTableType(run.table, 0);

  // Has to be created before SUBDIR is changed for a whole set, since it saves the value it finds.
  SubdirKeeper subdir;
  char* sourceOperand = c->operandCount > next ? c->operands[next] : nullptr;
  // No source and the source "*" mean the same, but a destination needs a source before it, so "*"
  // is how a whole set is sent to another place.
  const bool wholeSet = sourceOperand == nullptr || strcmp(sourceOperand, "*") == 0;
  char parsed[CLC_LONG_TEXT_LEN] = "";
  fileSpec_t* src = nullptr;
  if (wholeSet) {
    // The whole set, with everything below its roots, whatever SUBDIR says.
    src = fmNewFileSpec("", "", "");
    if (src != nullptr) src->fsCsType = 0;
    if (optionsP != nullptr) optionsP->opt.SUBDIR = kSubdirYes;
  } else {
    src = parseSource(work, sourceOperand, run.table, parsed);
    // The reason has already been reported, so only the code is handed on.
    if (src == nullptr) return kBadSource;
  }
  if (src == nullptr) {
    report(RC_NO_MEMORY, work, nullptr, __LINE__);
    return RC_NO_MEMORY;
  }
  fileSpec_t* dest = nullptr;
  if (c->operandCount > next + 1) {
    dest = parseDestination(src, c->operands[next + 1], wholeSet);
    if (dest == nullptr) {
      fmDeleteFileSpec(src);
      return RQC_REFUSED;
    }
  }
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  if (spec == nullptr) {
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    report(RC_NO_MEMORY, work, nullptr, __LINE__);
    return RC_NO_MEMORY;
  }
  int rc = spec->initDefaultSpec(spec, work, src, dest, FUNC_BACKUPSET, 1);
  // Both specs are released whether or not the setup worked. From here on use parsed and
  // spec->srcFileSpec, not src or dest.
  fmDeleteFileSpec(src);
  if (dest != nullptr) fmDeleteFileSpec(dest);
  if (rc == 0) {
    InitRestSpec(spec, parsed);
    spec->noQryRestore = 1;
    spec->objClass = kBackupSetType;
    spec->fsTableP = run.table;
    rc = run.ctl->addRequest(spec, 0);
  }
  bool failed = false;
  if (rc == 0) {
    // The null request and RC_SET_ALL_QUEUED follow the one real request and tell the controller
    // that no more will come. Both belong before the wait, which is for the whole queue to finish.
    run.ctl->addRequest(nullptr, 1);
    run.ctl->boolRequest(RC_SET_ALL_QUEUED);
    rc = run.ctl->waitTillComplete();
  }
  if (rc != 0) {
    // The general "no match" code is replaced by one that fits the place searched, so the user
    // reads about a server or a volume.
    if (rc == kNoMatch) rc = local() ? kNoSetOnVolume : kNoSetOnServer;
    HandleRequestErrors(rc, spec->srcFileSpec, nullptr);
    // The code itself ends here: the message is printed and the command returns 4.
    failed = true;
  }
  // A run can end with code 0 although single objects failed; the count in the status block turns
  // that into 4 as well.
  if (DccTaskStatus* task = run.ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock(); b != nullptr && b->objectsFailed != 0)
      failed = true;
  if (verbose() && run.ctl->getRebootMsg() == kRebootMsg) nlprintf(kMsgRebootNeeded);
  return failed ? 4 : 0;
}
