// RESTORE IMAGE and DELETE BACKUP -OBJTYPE=IMAGE: the operands, or the
// images the user picks, become restore requests for the restore engine,
// which restores or deletes each image through an image object of its own.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <strings.h>

#include "client/clc/clcparse.h"
#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/pklist.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcimage.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/imgobj.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/globalrc.h"
#include "common/ut/linklist.h"
#include "common/ut/numfmt.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcimgrest.cpp";

namespace {

constexpr int kMsgNoOperand = 1079;
constexpr int kMsgOtherNode = 1906;
constexpr int kMsgBadSource = 1049;
constexpr int kMsgNoFileSpace = 1302;
constexpr int kMsgBadDest = 1082;
constexpr int kMsgWarning = 11021;
constexpr int kMsgOverwriteVolume = 11321;
constexpr int kMsgOverwriteFile = 15548;
constexpr int kMsgStopped = 1074;
constexpr int kMsgQuietRestore = 11389;
constexpr int kMsgQuietDelete = 11461;
constexpr int kMsgSameState = 1059;
constexpr int kMsgNoImagePlugin = 1168;
constexpr int kMsgBadOperand = 1081;
constexpr int kMsgFuncMapRefused = 1448;
constexpr int kMsgNoDeletePermission = 1519;
constexpr int kMsgNoMemoryPick = 1098;
constexpr int kMsgRestorePickTitle = 1160;
constexpr int kMsgDeletePickTitle = 11462;
constexpr int kMsgPickColumns = 1161;

constexpr int kFuncStateImageRestore = 22;
constexpr int kFuncStateImageDelete = 41;
// Here the presence of the function is what refuses the command: RqcDeleteImage stops when the
// server has it.
constexpr unsigned kFuncRetention = 31;
constexpr uint8_t kBackDelNotAllowed = 2;
constexpr int kRcNothing = 2;
constexpr int kPickKindImage = 3;

RvqcGlobalCB_t* cb() { return &rvqcCB; }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }
const char* firstOperand() { return cb()->operandCount > 0 ? cb()->operands[0] : nullptr; }

int report(int rc, Sess_o* sess, const char* what = nullptr) {
  ProcessError2(rc, sess, const_cast<char*>(what), nullptr, nullptr, 0,
                const_cast<char*>(trSrcFile), __LINE__);
  return rc;
}

// The node whose data the command works on: the from-node when one is set, otherwise the session's
// own node.
char* addressedNode(Sess_o* sess) {
  char* n = sessGetString(sess, SESS_FROM_NODE);
  return n != nullptr && n[0] != '\0' ? n : sessGetString(sess, SESS_NODE_NAME);
}

// Names are compared without regard to case, and a missing name counts as empty. Without a
// from-node the session's name is compared with itself, so the result is false.
bool otherNode(Sess_o* sess) {
  return strcasecmp(orEmpty(addressedNode(sess)), orEmpty(sessGetString(sess, SESS_NODE_NAME))) !=
         0;
}

// Any one of the three settings is enough to suppress the question: the test flag, the no-prompt
// option or a scheduled run.
bool askBeforeRestore() {
  return !TEST_IMAGENOPROMPT.set && !cb()->noPrompt && !cb()->schedLogging;
}

// The warning and the yes-or-no question before a volume or file is written.
bool confirmed(int what, const char* target) {
  nlprintf(kMsgWarning);
  nlprintf(what, target);
  if (PromptYN()) return true;
  nlprintf(kMsgStopped);
  return false;
}

// Loads the addressed node's file spaces into the run's table: 0 or 4 reported.
int loadTable(RqcRestRun& run, Sess_o* sess, bool backupSetData) {
  // The node and the backup set type have to be set before ctGetTable, which loads the table
  // according to them. Whatever code the load fails with, the caller gets 4.
  ctTempSetFromNode(run.table, addressedNode(sess));
  if (backupSetData) run.table->ctSetBackupSetDataType(run.table, 1);
  if (const int rc = run.table->ctGetTable(sess, run.table)) {
    report(rc, sess);
    return 4;
  }
  return 0;
}

// Creates a request with the settings that restore and delete share, taken from the command block.
// The callers add the table and the fields of their own command afterwards. A null result covers a
// failed allocation as well as a failed initialisation.
RestoreSpec_t* newRequest(Sess_o* sess, fileSpec_t* src, fileSpec_t* dest, func_t func) {
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  if (spec == nullptr) return nullptr;
  if (spec->initDefaultSpec(spec, sess, src, dest, func, 0) != 0) return nullptr;
  spec->bInactive = cb()->inactive;
  spec->bPitDate = cb()->pitDateGiven;
  spec->pitDate = cb()->pitDate;
  spec->imageMode = cb()->imageRestoreMode;
  // The sense is reversed: the request says whether to prompt, the command block whether not to.
  spec->bPromptDelete = cb()->noPrompt ? 0 : 1;
  return spec;
}

// A copy of a query response the request keeps for its life.
void* responseCopy(const piImgGetQueryRespOut& r) {
  // The original sits in a list that ImagePick releases, so the request gets memory of its own.
  // The result is null when there is none.
  void* copy = dsMalloc(sizeof r);
  if (copy != nullptr) memcpy(copy, &r, sizeof r);
  return copy;
}

// The end of the requests, the wait, and the result: 4 after a failure. A
// failure of the wait is reported naming source, the volume the command named.
int finish(RqcRestRun& run, bool failed, const char* source = nullptr) {
  // The order matters: first the end marker in the queue, then the notice that everything is
  // queued, then the wait. Cancelled picks and failed requests come through here too, so the
  // controller is brought to its end in those cases as well.
  run.ctl->addRequest(nullptr, 1);
  run.ctl->boolRequest(RC_SET_ALL_QUEUED);
  const int wrc = run.ctl->waitTillComplete();
  if (wrc != 0) {
    // Built only to give the error handling a name to show, and freed right after it. Without a
    // source, null is passed.
    fileSpec_t* named = source != nullptr ? fmNewFileSpec(source, "", "") : nullptr;
    HandleRequestErrors(wrc, named, nullptr);
    if (named != nullptr) fmDeleteFileSpec(named);
    failed = true;
  }
  // A wait that returns 0 does not prove that each object succeeded. The status block's count of
  // failed objects is looked at as well, and any failure turns the result into 4.
  if (DccTaskStatus* task = run.ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock(); b != nullptr && b->objectsFailed != 0)
      failed = true;
  return failed ? 4 : 0;
}

// The image object of a pick and its list of images; released on every exit.
struct ImagePick {
  // Members are filled in the course of make. The destructor copes with any stage of it and closes
  // the object only if it was opened.
  imageObject_t* img = nullptr;
  fileSpec_t* src = nullptr;
  LinkedList_t* list = nullptr;
  bool opened = false;
  ~ImagePick() {
    if (list != nullptr) delete_LinkedList(list);
    if (opened) imgClose(img);
    if (img != nullptr) {
      // src is owned and freed here, so the image object must not keep its pointer to it when it
      // is deleted.
      img->srcFileSpec = nullptr;
      delete_ImageObject(img);
    }
    if (src != nullptr) fmDeleteFileSpec(src);
  }

  // The object, opened, and the images of every file space or of volume's:
  // 0, or the code that ends the command (reported).
  int make(Sess_o* sess, char* backupSetNames, uint8_t state, const char* volume, int* queryRc) {
    // Two results leave this method. The return value is for set-up failures, which are already
    // reported; the query's own code goes out through queryRc unreported, for the caller to judge.
    int rc = 0;
    img = new_ImageObject(sess, &rc, 0, backupSetNames, 0);
    if (img == nullptr) {
      report(rc, sess);
      nlprintf(kMsgNoImagePlugin);
      return rc;
    }
    img->queryType = PI_IMG_QUERY_BACKUP;
    img->objState = state;
    // Without a point in time the limit is plus infinity, which leaves out no backup for being too
    // recent.
    if (cb()->pitDateGiven)
      img->pitDate = cb()->pitDate;
    else
      dateSetPlusInfinite(&img->pitDate);
    img->passThrough = static_cast<uint32_t>(cb()->tocGiven);
    img->tocSetToken =
        img->fsTableP != nullptr ? img->fsTableP->ctGetTocSetToken(img->fsTableP) : 0;
    snprintf(img->fromNode, sizeof img->fromNode, "%s", cb()->fromNode);
    snprintf(img->fromOwner, sizeof img->fromOwner, "%s", cb()->fromOwner);
    if ((rc = imgOpen(img)) != 0) return report(rc, sess);
    opened = true;
    if (volume == nullptr) {
      // Starts empty and is renamed for each file space in the loop below.
      src = fmNewFileSpec("", "", "");
      if (src == nullptr) return report(RC_NO_MEMORY, sess);
      img->srcFileSpec = src;
      corrSTable_t* t = img->fsTableP;
      _CorrSInfo* e = t != nullptr ? t->ctGetNextItem(t, nullptr) : nullptr;
      // With no file space in the table a single query is still made, using the empty file space
      // name.
      if (e == nullptr) {
        *queryRc = imgMakeImageList(img, &list);
        return 0;
      }
      // A file space without images (2) does not end the loop, any other error does. Afterwards
      // queryRc holds the code of the last query only, so a 2 does not mean that the list is
      // empty; count() tells that.
      for (; e != nullptr; e = t->ctGetNextItem(t, e)) {
        img->fsID = t->ctGetfsID(t, e);
        fmSetFileSpace(src, t->ctGetFilespaceName(t, e));
        *queryRc = imgMakeImageList(img, &list);
        if (*queryRc != 0 && *queryRc != kRcNothing) break;
      }
      return 0;
    }
    char fsName[PI_IMG_NAME_LEN + 1] = {};
    // The callee gets no size for fsName, so a name that would not fit is stopped here and handled
    // like a failed call.
    src = strlen(volume) < sizeof fsName
              ? psCreateImgRestSrcFileSpec(const_cast<char*>(volume), fsName)
              : nullptr;
    if (src == nullptr) return report(RC_NO_MEMORY, sess);
    img->srcFileSpec = src;
    if (corrSTable_t* t = img->fsTableP)
      if (_CorrSInfo* e = t->ctFindItem(t, 0, fsName)) img->fsID = t->ctGetfsID(t, e);
    *queryRc = imgMakeImageList(img, &list);
    return 0;
  }
  unsigned count() const { return list != nullptr ? list->llGetNumItems(list) : 0; }
  // i counts from 0 and must be below count(). The list is not tested for null, so an index is
  // only valid after count() gave more than 0.
  imgListItem_t* at(unsigned i) const {
    return static_cast<imgListItem_t*>(list->llGetData(list, list->llGetItemAt(list, i)));
  }
};

// Whether the file space volume holds the image a restore of it takes: the
// active one, or at a point in time any. 0 when it does; else 1302 said and
// RQC_REFUSED, or the code of the failed query (reported).
int findImage(Sess_o* sess, const char* volume) {
  // The object lives only as long as this check, so its query is closed again before the restore
  // is queued.
  ImagePick pick;
  int queryRc = 0;
  char* sets = cb()->backupSetName[0] != '\0' ? cb()->backupSetName : nullptr;
  // With a date, the image valid at that time may have become inactive since, so both states are
  // asked for.
  const uint8_t state = cb()->pitDateGiven ? PI_STATE_ANY : PI_STATE_ACTIVE;
  if (const int rc = pick.make(sess, sets, state, volume, &queryRc)) return rc;
  if (queryRc != 0 && queryRc != kRcNothing) return report(queryRc, sess, volume);
  if (pick.count() != 0) return 0;
  nlprintf(kMsgNoFileSpace, volume);
  return RQC_REFUSED;
}

// A catalogue text as one 129-byte line of a pick list's title.
void titleLine(char* field, int msg) {
  // Emptied first, so a message text that cannot be had leaves a blank title line instead of old
  // contents.
  field[0] = '\0';
  char* text = nullptr;
  nlsprintf(text, msg);
  if (text == nullptr) return;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') --n;
  // The field has room for PK_HEADER_TEXT characters and the terminator, 128 + 1 bytes. A text of
  // 140 characters is cut to 128, after its trailing newlines have been dropped.
  if (n > PK_HEADER_TEXT) n = PK_HEADER_TEXT;
  memcpy(field, text, n);
  field[n] = '\0';
  dsFree(text);
}

}  // namespace

// Makes one line per image in list order. On failure entries stays null and the result is 0. An
// empty list also gives 0 but does leave an allocated array behind, which the caller has to free.
unsigned MakeImgArray(LinkedList_t* images, unsigned count, pickTextEntry** entries, char* title,
                      imgPickType_t kind) {
  *entries = nullptr;
  titleLine(title, kind == IMG_PICK_DELETE ? kMsgDeletePickTitle : kMsgRestorePickTitle);
  // The second title line starts right behind the first with its terminator, at byte 129 of title.
  titleLine(title + PK_HEADER_TEXT + 1, kMsgPickColumns);
  // The pick list frees its lines with free().
  auto* lines = static_cast<pickTextEntry*>(calloc(count + 1, sizeof(pickTextEntry)));
  if (lines == nullptr) {
    nlprintf(kMsgNoMemoryPick);
    return 0;
  }
  unsigned n = 0;
  // The bound on n keeps the writes inside the array even if the list holds more items than the
  // caller counted.
  for (llNode_t* node = images->llGetNextItem(images, nullptr); node != nullptr && n < count;
       node = images->llGetNextItem(images, node), ++n) {
    const piImgGetQueryRespOut& r =
        static_cast<imgListItem_t*>(images->llGetData(images, node))->resp;
    Attrib attr{};
    attr.size = imgStruct64(r.volSize);
    // The backup date, as the local time the pick list shows.
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    tm.tm_year = r.insDate.year - 1900;
    tm.tm_mon = r.insDate.month - 1;
    tm.tm_mday = r.insDate.day;
    tm.tm_hour = r.insDate.hour;
    tm.tm_min = r.insDate.minute;
    tm.tm_sec = r.insDate.second;
    // A negative value leaves it to mktime to work out whether daylight saving time applied on
    // that date.
    tm.tm_isdst = -1;
    // A response without a date keeps the modification time at 0 instead of converting a year 0.
    if (r.insDate.year != 0) attr.dep.mtime = static_cast<uint32_t>(mktime(&tm));
    char size[32];
    const uint64_t imageSize = imgStruct64(r.sizeEstimate);
    if (imageSize == 0)
      snprintf(size, sizeof size, "-");
    else
      numFormatUint64ToMegKB(imageSize, size, 14);
    char line[2 * PI_IMG_NAME_LEN + 256];
    pkFormatEntry(kPickKindImage, r.objState == PI_STATE_ACTIVE ? 1 : 0, &attr, size, r.fsName, "",
                  "", line, 0);
    lines[n].text = strdup(line);
    if (lines[n].text == nullptr) {
      nlprintf(kMsgNoMemoryPick);
      // Entry n has no text yet, so n is exactly the number of entries whose text must be freed.
      DeletePickArray(lines, n);
      return 0;
    }
  }
  *entries = lines;
  return n;
}

// Shows the list and copies the selection back into the images. Line i belongs to item i, so the
// list must not change between building the lines and copying the flags.
int pkImgPickHandler(LinkedList_t* images, imgPickType_t kind) {
  const unsigned count = images != nullptr ? images->llGetNumItems(images) : 0;
  pickHeader header{};
  pickTextEntry* lines = nullptr;
  const unsigned n = MakeImgArray(images, count, &lines, header.title, kind);
  if (n == 0) {
    // An empty list comes here with an array but no line texts, hence the count of 0.
    if (lines != nullptr) DeletePickArray(lines, 0);
    return 0;
  }
  const int picked = ProcessPick(lines, static_cast<int>(n), &header, PK_SCROLL_PICK, 0);
  // The flags are written only when the user accepted. After a cancel the items keep the flags
  // they had, so callers must test the result before reading them.
  if (picked == 1) {
    unsigned i = 0;
    for (llNode_t* node = images->llGetNextItem(images, nullptr); node != nullptr && i < n;
         node = images->llGetNextItem(images, node), ++i)
      static_cast<imgListItem_t*>(images->llGetData(images, node))->picked =
          lines[i].selected ? 1 : 0;
  }
  DeletePickArray(lines, static_cast<int>(n));
  return picked;
}

int RqcImageRecover(Sess_o*) { return 0; }
int RqcCDImageRestore(Sess_o*) { return 0; }

namespace {

// RESTORE IMAGE of the operands.
int restoreOperands(Sess_o* sess, RqcRestRun& run) {
  const int count = cb()->operandCount;
  if (count == 0) {
    nlprintf(kMsgNoOperand);
    return RQC_REFUSED;
  }
  // With a single operand the source is also the destination. Data of another node may therefore
  // be restored only when a second operand says where it should go.
  if (count == 1 && otherNode(sess)) {
    nlprintf(kMsgOtherNode);
    return RQC_REFUSED;
  }
  char* operand = cb()->operands[0];
  std::vector<char> parsed(strlen(operand) + DSP_REST_FS_NAME_SIZE + 1);
  // The parse serves only as a check that the operand is a usable source; its result is freed at
  // once and the name is worked out again below.
  fileSpec_t* parsedSpec =
      parseRestOperand(operand, addressedNode(sess), parsed.data(), run.table, sess);
  if (parsedSpec == nullptr) {
    nlprintf(kMsgBadSource, operand);
    return RQC_REFUSED;
  }
  fmDeleteFileSpec(parsedSpec);
  // The image restored is that of the file space the operand names whole:
  // the parse's longest prefix (a device under "/" parses into "/") would
  // put another volume's image onto the operand.
  std::string volume = operand;
  while (volume.size() > 1 && volume.back() == '/') volume.pop_back();
  if (run.table->ctFindItem(run.table, 0, volume.data()) == nullptr) {
    nlprintf(kMsgNoFileSpace, operand);
    return RQC_REFUSED;
  }
  std::vector<char> fsName(volume.size() + 1);
  fileSpec_t* src = psCreateImgRestSrcFileSpec(volume.data(), fsName.data());
  if (src == nullptr) return report(RC_NO_MEMORY, sess, operand);
  if (fsName[0] == '\0') {
    fmDeleteFileSpec(src);
    nlprintf(kMsgNoFileSpace, operand);
    return RQC_REFUSED;
  }
  // Without a second operand the image goes back to the volume it came from, under the name as the
  // user typed it.
  char* target = count >= 2 ? cb()->operands[1] : operand;
  const bool toFile = cb()->imageToFile != 0;
  // A destination volume is named whole, as the backup names it: a device
  // under /dev is a volume of its own, not a path of the file system /dev.
  fileSpec_t* dest = psCreateImgRestDestFileSpec(target, src, 0);
  // A missing destination is an error here only when the user named one. With one operand the
  // request can go on with a null destination, unless the image is to go to a file.
  if (dest == nullptr && count >= 2) {
    fmDeleteFileSpec(src);
    nlprintf(kMsgBadDest, target);
    return RQC_REFUSED;
  }
  struct stat st;
  // Needed twice: to turn down an existing directory as an image file, and to decide whether there
  // is a file to ask about.
  const bool exists = stat(target, &st) == 0;
  if (toFile && (dest == nullptr || (exists && S_ISDIR(st.st_mode)))) {
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    nlfprintf(stderr, kMsgBadSource, target);
    return RQC_REFUSED;
  }
  // Asked before the question and before the plug-in starts: the plug-in
  // makes the destination ready for the image it gets, so an image file
  // named as the destination would be gone though no image is stored.
  if (const int rc = findImage(sess, volume.c_str())) {
    // No request has taken over the two specifications yet, so they are freed here.
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return rc;
  }
  RestoreSpec_t* spec = newRequest(sess, src, dest, FUNC_IMAGE_RESTORE);
  if (spec == nullptr) return report(RC_NO_MEMORY, sess, operand);
  spec->bDeleteFiles = cb()->deleteFiles;
  spec->fsTableP = run.table;
  spec->bIncremental = cb()->incrementalGiven;
  spec->bImageToFile = toFile ? 1 : 0;
  spec->bVerifyImage = cb()->verifyImage;
  // Restoring from a backup set turns on both options, whatever the command said.
  if (cb()->backupSetName[0] != '\0') spec->bIncremental = spec->bDeleteFiles = 1;
  if (askBeforeRestore()) {
    // A volume always brings the question, a file only when it already exists; a new file has
    // nothing to overwrite. Answering no ends the command with 0 and nothing queued.
    const int question = toFile ? (exists ? kMsgOverwriteFile : 0) : kMsgOverwriteVolume;
    if (question != 0 && !confirmed(question, target)) return 0;
  }
  if (const int rc = run.ctl->addRequest(spec, 0)) {
    HandleRequestErrors(rc, src, nullptr);
    // Even after a refused request the queue is closed and waited for; the flag makes the result
    // 4.
    return finish(run, true, volume.c_str());
  }
  return finish(run, false, volume.c_str());
}

// RESTORE IMAGE -PICK.
int restorePicked(Sess_o* sess, RqcRestRun& run) {
  // Cleared in the shared command block, as a picked image goes to a volume, not to a file.
  cb()->imageToFile = 0;
  ImagePick pick;
  int queryRc = 0;
  char* sets = cb()->backupSetName[0] != '\0' ? cb()->backupSetName : nullptr;
  if (const int rc = pick.make(sess, sets, cb()->inactive ? PI_STATE_ANY : PI_STATE_ACTIVE,
                               firstOperand(), &queryRc))
    return rc;
  const int count = cb()->operandCount;
  fileSpec_t* dest = nullptr;
  if (count >= 1) {
    // With one operand this only tests that the name can serve as a destination; the requests
    // below use dest only when there are two operands.
    char* target = count >= 2 ? cb()->operands[1] : cb()->operands[0];
    dest = psCreateImgRestDestFileSpec(target, pick.src, 0);
    if (dest == nullptr) {
      nlprintf(kMsgBadDest, target);
      return RC_NO_MEMORY;
    }
  }
  // Frees the original destination on every exit. The requests get copies of it, so the two never
  // free the same object.
  struct DestGuard {
    fileSpec_t* d;
    ~DestGuard() {
      if (d != nullptr) fmDeleteFileSpec(d);
    }
  } destGuard{dest};
  // make does not report a failed query, it only passes the code out. Here it becomes a result of
  // 4 by way of finish.
  if (queryRc != 0 && queryRc != kRcNothing) return finish(run, true);
  if (pick.count() == 0) {
    report(kRcNothing, sess);
    GlobalRC::Instance()->set(kMsgBadOperand);
    return kRcNothing;
  }
  // A cancelled pick still goes through finish, which ends the controller although nothing was
  // queued.
  if (pkImgPickHandler(pick.list, IMG_PICK_RESTORE) != 1) return finish(run, false);
  unsigned picked = 0;
  for (unsigned i = 0; i < pick.count(); ++i) picked += pick.at(i)->picked;
  // Several images cannot go to one destination. With two operands and two picks nothing is
  // queued; one operand or none allows any number, each to its own volume.
  if (picked == 0 || (count >= 2 && picked > 1)) return finish(run, false);

  bool failed = false;
  for (unsigned i = 0; i < pick.count(); ++i) {
    imgListItem_t* item = pick.at(i);
    if (!item->picked) continue;
    // A later pick of the same volume: the active image of the two is restored.
    imgListItem_t* chosen = item;
    bool stop = false;
    // Looks through the remaining picks for the same file space, since only one image can end up
    // on a volume.
    for (unsigned j = i + 1; j < pick.count(); ++j) {
      imgListItem_t* later = pick.at(j);
      if (!later->picked || strcmp(later->resp.fsName, item->resp.fsName) != 0) continue;
      // Two picks in the same state give no rule for choosing between them, so the message is
      // shown and the loop ends. Requests queued for earlier volumes are still completed by
      // finish.
      if (later->resp.objState == item->resp.objState) {
        nlprintf(kMsgSameState);
        stop = true;
        break;
      }
      if (later->resp.objState == PI_STATE_ACTIVE) chosen = later;
      // Clearing the flag keeps the outer loop from restoring the volume a second time. If an
      // inactive and then an active image of "/data" are picked, chosen moves to the active one
      // and a single request results.
      later->picked = 0;
    }
    if (stop) break;
    const char* fsName = chosen->resp.fsName;
    const char* target = count >= 2 ? cb()->operands[1] : fsName;
    // Declining skips this volume only; the other picks are still asked about.
    if (askBeforeRestore() && !confirmed(kMsgOverwriteVolume, target)) continue;
    fileSpec_t* src = fmNewFileSpec(fsName, "", "");
    fileSpec_t* to =
        count >= 2 && dest != nullptr ? fmCopyFileSpec(dest) : fmNewFileSpec(fsName, "", "");
    // Each step yields null when the one before it did, so the single test of info below covers
    // both file specifications, the request and the copy.
    RestoreSpec_t* spec =
        src != nullptr && to != nullptr ? newRequest(sess, src, to, FUNC_IMAGE_RESTORE) : nullptr;
    void* info = spec != nullptr ? responseCopy(chosen->resp) : nullptr;
    if (info == nullptr) {
      report(RC_NO_MEMORY, sess, fsName);
      failed = true;
      break;
    }
    // The request carries the response of the image picked; restores by operand do not set this
    // field.
    spec->imageInfoP = info;
    spec->fsTableP = run.table;
    spec->bIncremental = cb()->incrementalGiven;
    spec->bVerifyImage = cb()->verifyImage;
    if (sets != nullptr) spec->bIncremental = spec->bDeleteFiles = 1;
    if (const int rc = run.ctl->addRequest(spec, 0)) {
      HandleRequestErrors(rc, src, nullptr);
      failed = true;
      break;
    }
  }
  return finish(run, failed);
}

}  // namespace

// Opens the session, starts the restore engine and loads the file space table, then branches by
// the pick option. Both branches use the same run, which stays alive until they have waited for
// their requests.
int RqcImageRestore(Sess_o* sess) {
  if (IsQuietModeSet()) nlprintf(kMsgQuietRestore);
  // The session's own code is reported, but the command returns the general refusal.
  if (const int rc = SessionOpen(sess, cb()->fromNode, cb()->fromOwner)) {
    report(rc, sess);
    return RQC_REFUSED;
  }
  RqcRestRun run;
  if (const int rc = run.init(sess, kFuncStateImageRestore, RP_BACKUP)) return report(rc, sess);
  // Backup set data is switched on for the restore; the delete command loads its table without it.
  if (const int rc = loadTable(run, sess, true)) return rc;
  return cb()->pick ? restorePicked(sess, run) : restoreOperands(sess, run);
}

// Deletes images named by operand or picked from a list. All refusals that depend on the server
// come before the engine is started, so a refused command has nothing to wind down.
int RqcDeleteImage(Sess_o* sess) {
  TRACE(TR_ENTER, "=========> Entering RqcDeleteImage()\n");
  if (const int rc = SessionOpen(sess, cb()->fromNode, cb()->fromOwner)) {
    report(rc, sess);
    return RQC_REFUSED;
  }
  if (sess->sessTestFuncMap(sess, kFuncRetention)) {
    nlprintf(kMsgFuncMapRefused, clcShownLine(cb()->cmdLine).c_str());
    return RQC_FUNCMAP_REFUSED;
  }
  if (sess->sessGetUint8(sess, SESS_SRV_BACKDEL) == kBackDelNotAllowed) {
    nlprintf(kMsgNoDeletePermission);
    return RQC_REFUSED;
  }
  if (IsQuietModeSet()) nlprintf(kMsgQuietDelete);
  // An operand is required even with the pick option, where it limits the list to one file space.
  if (cb()->operandCount == 0) {
    nlprintf(kMsgNoOperand);
    return RQC_REFUSED;
  }
  RqcRestRun run;
  if (const int rc = run.init(sess, kFuncStateImageDelete, RP_BACKUP)) return report(rc, sess);
  if (const int rc = loadTable(run, sess, false)) return rc;
  if (!cb()->pick) {
    // A single operand is not accepted for another node's data; the pick option bypasses this
    // test.
    if (cb()->operandCount == 1 && otherNode(sess)) {
      nlprintf(kMsgOtherNode);
      return RQC_REFUSED;
    }
    char* operand = cb()->operands[0];
    // The buffer is as long as the operand with its terminator, since the callee is not told a
    // size.
    std::vector<char> fsName(strlen(operand) + 1);
    fileSpec_t* src = psCreateImgRestSrcFileSpec(operand, fsName.data());
    if (src == nullptr) return report(RC_NO_MEMORY, sess, operand);
    RestoreSpec_t* spec = newRequest(sess, src, nullptr, FUNC_IMAGE_DELETE);
    if (spec == nullptr) return report(RC_NO_MEMORY, sess, operand);
    spec->bDeleteFiles = 0;
    spec->fsTableP = run.table;
    // No list is made here: the request gets the deletion type and leaves the choice of versions
    // to the engine.
    spec->deleteVersions = cb()->delType;
    if (const int rc = run.ctl->addRequest(spec, 0)) {
      HandleRequestErrors(rc, src, nullptr);
      return finish(run, true, operand);
    }
    return finish(run, false, operand);
  }
  const int delType = cb()->delType;
  // The list offers just what the deletion type covers: 1 shows inactive images, 2 shows both
  // states, and any other value shows active ones.
  const uint8_t state = delType == 1   ? PI_STATE_INACTIVE
                        : delType == 2 ? PI_STATE_ANY
                                       : PI_STATE_ACTIVE;
  ImagePick pick;
  int queryRc = 0;
  // Null for the backup set names: a deletion looks at the server's images only, unlike the
  // restore pick.
  if (const int rc = pick.make(sess, nullptr, state, firstOperand(), &queryRc)) return rc;
  if (pick.count() == 0) {
    report(kRcNothing, sess);
    GlobalRC::Instance()->set(kMsgBadOperand);
    return kRcNothing;
  }
  if (pkImgPickHandler(pick.list, IMG_PICK_DELETE) != 1) return finish(run, false);
  bool failed = false;
  for (unsigned i = 0; i < pick.count(); ++i) {
    imgListItem_t* item = pick.at(i);
    // Each pick becomes a request of its own. Unlike the restore, picks of the same volume are not
    // merged, so an active and an inactive image of it are two deletions.
    if (!item->picked) continue;
    fileSpec_t* src = fmNewFileSpec(item->resp.fsName, "", "");
    RestoreSpec_t* spec =
        src != nullptr ? newRequest(sess, src, nullptr, FUNC_IMAGE_DELETE) : nullptr;
    void* info = spec != nullptr ? responseCopy(item->resp) : nullptr;
    // Null if any of the three steps above failed: the file specification, the request or the
    // copy.
    if (info == nullptr) {
      report(RC_NO_MEMORY, sess, item->resp.fsName);
      failed = true;
      break;
    }
    spec->imageInfoP = info;
    spec->fsTableP = run.table;
    spec->deleteVersions = delType;
    if (const int rc = run.ctl->addRequest(spec, 0)) {
      HandleRequestErrors(rc, src, nullptr);
      failed = true;
      // Stops queueing, but finish below still waits for the deletions already accepted and then
      // returns 4.
      break;
    }
  }
  return finish(run, failed);
}
