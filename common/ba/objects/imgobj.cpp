/*
 * Creates the image object, loads the image plug-in behind it and wraps the plug-in's entries for
 * sessions, queries and restores. new_ImageObject must succeed first; imgOpen then obtains the
 * handle that queries and imgRestorePick pass on, and imgClose ends that session. A query is
 * begun, read until the code is no longer RC_IMG_QUERY_MORE, and ended. imgGetImageInfo leaves its
 * result in imageInfo, from which imgRestorePick builds its request. Objects with an ops table
 * have several calls answered there instead of by the plug-in.
 */
#include "common/ba/objects/imgobj.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include <strings.h>

#include "common/ba/status/rcbdata.h"
#include "common/ba/walk/accessval.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psmount.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/dstimer.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"
#include "common/ut/picommon.h"

static const char trSrcFile[] = "imgobj.cpp";

namespace {

constexpr unsigned kFuncImages = 10;       // the server keeps image objects
constexpr unsigned kFuncServer51 = 23;     // server version 5.1
constexpr unsigned kFuncServerFree = 27;   // server-free data movement
constexpr unsigned kPasswordGenerate = 1;  // PASSWORDACCESS GENERATE
constexpr uint32_t kDefaultWriteSize = 262144;
constexpr uint32_t kMaxWriteSize = 1048576;
constexpr uint8_t kImageObjType = 6;
constexpr int kVolumeNotKnown = 2;  // the server table has no such file space

// While this is set, new_ImageObject lets it build the object and never loads the plug-in. No lock
// guards it, so it is to be changed while no thread is creating objects.
piImageMaker_t gMaker = nullptr;

// Falls back to the calling thread's options when there is no session or the session has none; the
// result can still be null, and callers test for it.
clientOptions* optionsOf(Sess_o* sess) {
  clientOptions* o = sess != nullptr ? sess->sessGetOptions(sess) : nullptr;
  return o != nullptr ? o : optGetThreadOptionP();
}

// Gives an empty string for a missing session or value, so callers can compare and copy without a
// null test.
const char* sessString(Sess_o* sess, unsigned char id) {
  const char* s = sess != nullptr ? sess->sessGetString(sess, id) : nullptr;
  return s != nullptr ? s : "";
}

// A text too long for the field is cut, but the result is still terminated; null becomes an empty
// string.
void copyField(char* to, size_t room, const char* from) {
  snprintf(to, room, "%s", from != nullptr ? from : "");
}

// Fn has to be the exact type of entry i, as the cast checks nothing. Null comes back for a null
// object, an object without a plug-in or an empty slot, and callers turn that into a return code.
template <typename Fn>
Fn slot(imageObject_t* img, unsigned i) {
  if (img == nullptr || img->plugin == nullptr) return nullptr;
  return reinterpret_cast<Fn>(img->plugin->funcs.slot[i]);
}

// Appends text when all of it fits in the option field; false when it was left out.
bool appendOption(char* field, size_t room, const char* text) {
  // The 1 is for the terminator, which memcpy brings along: in a field of 10 bytes holding 5
  // characters, 4 more fit and 5 don't. Adding all or nothing keeps half an option from reaching
  // the plug-in's parser.
  const size_t have = strlen(field), add = strlen(text);
  if (have + add + 1 > room) {
    TRACE(TR_IMAGE, "imgOpen: option left out, no room: %.40s\n", text);
    return false;
  }
  memcpy(field + have, text, add + 1);
  return true;
}

// Only s is converted to upper case, so prefix must be given in capitals. If s is shorter, its
// terminator differs from the prefix character and the loop stops there.
bool startsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix != '\0'; ++s, ++prefix)
    if (toupper(static_cast<unsigned char>(*s)) != *prefix) return false;
  return true;
}

// The program's -NAME=value arguments for the plug-in's session. A password
// argument is not copied: the password has its own field, and an option
// string is traced and kept by the plug-in. A value holding a double quote
// could not be quoted without changing what the plug-in parses; it is left
// out and traced.
void appendArguments(char* field, size_t room) {
  osSystemInfo_t* si = dsGetSystemInfo();
  if (si == nullptr || si->argv == nullptr) return;
  // Starts at 1 to pass over the program name. Arguments without a leading dash or without an
  // equals sign are not options with a value and are skipped.
  for (int i = 1; i < si->argc && si->argv[i] != nullptr; ++i) {
    const char* arg = si->argv[i];
    const char* eq = strchr(arg, '=');
    if (arg[0] != '-' || eq == nullptr) continue;
    // Three letters are enough to match, so every option that begins with PAS in any case is held
    // back, not just the full password keyword.
    if (startsWithNoCase(arg + 1, "PAS")) {
      TRACE(TR_IMAGE, "imgOpen: password argument not passed to the plug-in\n");
      continue;
    }
    const char* value = eq + 1;
    if (strchr(value, '"') != nullptr) {
      TRACE(TR_IMAGE, "imgOpen: argument with a double quote in its value left out: %.*s\n",
            static_cast<int>(eq - arg), arg);
      continue;
    }
    char piece[1100];
    // The quotes go around the value alone: -DESC=my disk is appended as -DESC="my disk", so the
    // blank does not split it in two.
    if (strchr(value, ' ') != nullptr)
      snprintf(piece, sizeof piece, " %.*s\"%s\"", static_cast<int>(eq - arg + 1), arg, value);
    else
      snprintf(piece, sizeof piece, " %s", arg);
    appendOption(field, room, piece);
  }
}

// Also cleans up half-built objects from new_ImageObject, which is why each pointer is tested. The
// ops destroy hook runs first, while the object's other parts still exist. A borrowed server table
// is left to its owner, whereas listArray is freed here, so an array handed out by
// imgMakeImageList ends with the object.
void releaseObject(imageObject_t* img) {
  if (img->ops != nullptr && img->ops->destroy != nullptr) img->ops->destroy(img);
  if (img->plugin != nullptr) destroy_PiObj(img->plugin);
  if (img->localTable != nullptr) delete_CorrCTable(img->localTable);
  if (img->fsTableP != nullptr && !img->borrowedSTable) delete_CorrSTable(img->fsTableP);
  if (img->ownDestSpec != nullptr) fmDeleteFileSpec(img->ownDestSpec);
  if (img->listArray != nullptr) dsFree(img->listArray);
  delete img;
}

void logPluginFailure(const char* what, int rc) {
  LogInternalFailure("new_ImageObject", what, rc);
  TRACE(TR_IMAGE, "new_ImageObject: %s, rc %d (%s:%d)\n", what, rc, trSrcFile, __LINE__);
}

piImgDate_t toPiDate(const nfDate& d) {
  piImgDate_t p{};
  // Joins the two year bytes, high byte first: 7 and 232 give 1792 + 232 = 2024.
  p.year = static_cast<uint16_t>(d.year[0] << 8 | d.year[1]);
  p.month = d.mon;
  p.day = d.day;
  p.hour = d.hour;
  p.minute = d.min;
  p.second = d.sec;
  return p;
}

// Both the plus and the minus infinite date stand for no point in time. new_ImageObject sets the
// plus one, so a new object queries without a date until the caller sets pitDate.
bool pitDateSet(const nfDate& d) {
  nfDate plus, minus;
  dateSetPlusInfinite(&plus);
  dateSetMinusInfinite(&minus);
  return memcmp(&d, &plus, sizeof d) != 0 && memcmp(&d, &minus, sizeof d) != 0;
}

// The size in each report is read from the restore record at that moment, so setRecordSize must
// come before the reports that are to show a new size.
int reportRestore(imageObject_t* img, int kind, int rc) {
  if (img->callback == nullptr) return 0;
  const uint64_t size =
      img->cbDataP != nullptr && img->cbDataP->attrP != nullptr ? img->cbDataP->attrP->size : 0;
  return img->callback(kind, img->cbDataP, img->cbUserData, rc, size, 0.0, 1);
}

void setRecordSize(imageObject_t* img, uint64_t size) {
  if (img->cbDataP != nullptr && img->cbDataP->attrP != nullptr) img->cbDataP->attrP->size = size;
}

}  // namespace

// Hi is widened before the shift, as shifting a 32-bit value by 32 is undefined. Hi 1 and lo 5
// give 4294967301, and imgMakeStruct64 splits it back into the same words.
uint64_t imgStruct64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }
dsStruct64_t imgMakeStruct64(uint64_t v) {
  return dsStruct64_t{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

nfDate imgRespBackupDate(const piImgGetQueryRespOut& r) {
  nfDate d{};
  d.year[0] = static_cast<uint8_t>(r.insDate.year >> 8);
  d.year[1] = static_cast<uint8_t>(r.insDate.year);
  d.mon = r.insDate.month;
  d.day = r.insDate.day;
  d.hour = r.insDate.hour;
  d.min = r.insDate.minute;
  d.sec = r.insDate.second;
  return d;
}

uint64_t imgRespObjId(const piImgGetQueryRespOut& r) { return imgStruct64(r.objId); }

// Returns the previous maker so that the caller can put it back; null brings the real plug-in back
// into use.
piImageMaker_t piSetImageMaker(piImageMaker_t maker) {
  piImageMaker_t prev = gMaker;
  gMaker = maker;
  return prev;
}

int SetImageTraceFlags(piImgInitIn_t* in) {
  if (in == nullptr) return RC_NO_MEMORY;
  in->traceFlags.flag[PI_IMG_TR_APPL] = TR_APPL;
  in->traceFlags.flag[PI_IMG_TR_IMAGE] = TR_IMAGE;
  in->traceFlags.flag[PI_IMG_TR_THREAD] = TR_IMAGE_THREAD;
  in->traceFlags.flag[PI_IMG_TR_DETAIL] = TR_IMAGE_DETAIL;
  return 0;
}

// Returns null with the reason in *rc, or the object with 0; rc itself may be null. The user and
// server checks come before anything is allocated, and each later failure goes through
// releaseObject. A localOnly object skips the server check and gets no server table, so
// imgRestorePick then looks up no file space.
imageObject_t* new_ImageObject(Sess_o* sess, int* rc, int localOnly, char* backupSetNames,
                               unsigned tocSetToken) {
  int dummy = 0;
  int& out = rc != nullptr ? *rc : dummy;
  TRACE(TR_IMAGE, "Entering new_ImageObject\n");
  // The plug-in reads raw devices: only the superuser may drive it.
  if (psEffectiveUid() != 0) {
    out = RC_NOT_SUPERUSER;
    return nullptr;
  }
  if (!localOnly && sess != nullptr && !sess->sessTestFuncMap(sess, kFuncImages)) {
    out = RC_IMG_SERVER_LACKS;
    return nullptr;
  }
  auto* img = new (std::nothrow) imageObject_t();
  if (img == nullptr) {
    out = RC_NO_MEMORY;
    return nullptr;
  }
  img->sessP = sess;
  img->tocSetToken = tocSetToken;
  dateSetPlusInfinite(&img->pitDate);
  clientOptions* o = optionsOf(sess);
  if (o != nullptr) {
    copyField(img->errorLogName, sizeof img->errorLogName, o->opt.ERRORLOGNAME);
    copyField(img->instDir, sizeof img->instDir, o->ctl.dsDir);
    copyField(img->optFileName, sizeof img->optFileName, o->ctl.optFileName);
    copyField(img->logDir, sizeof img->logDir, o->ctl.logDir);
  }

  if (gMaker != nullptr) {
    // A stand-in for the plug-in (tests of the callers).
    out = gMaker(img);
    if (out != 0) {
      releaseObject(img);
      return nullptr;
    }
    return img;
  }

  piImgInitIn_t in{};
  piImgInitOut_t initOut{};
  in.stVersion = 1;
  in.callerVer = piVersion_t{5, 5, 4};
  copyField(in.instDir, sizeof in.instDir, img->instDir);
  copyField(in.configFile, sizeof in.configFile, img->optFileName);
  copyField(in.logDir, sizeof in.logDir, img->logDir);
  copyField(in.logName, sizeof in.logName, img->errorLogName);
  osSystemInfo_t* si = dsGetSystemInfo();
  in.argv = si != nullptr ? si->argv : nullptr;
  // The plug-in formats its messages and allocates its records through it.
  in.hostUtil = static_cast<SharedUtil*>(piGetHostUtil());
  SetImageTraceFlags(&in);

  unsigned short handles[8];
  // The call yields the number of plug-ins found, so 0 is the failure here. Of the handles
  // returned, only the first is used.
  if (piGetPluginEntries(getPiGlobalTableHandle(), 0, PI_TYPE_IMAGE, handles, 8) == 0) {
    out = RC_PI_NO_IMAGE_PLUGIN;
    logPluginFailure("image plugin could not be loaded", out);
    releaseObject(img);
    return nullptr;
  }
  img->plugin = new_PiObj(getPiGlobalTableHandle(), handles[0], reinterpret_cast<piInitIn_t*>(&in),
                          reinterpret_cast<piInitOut_t*>(&initOut), &out);
  if (img->plugin == nullptr) {
    // Keeps a null return from being paired with rc 0, which a caller would take for success.
    if (out == 0) out = RC_NO_MEMORY;
    logPluginFailure("image plugin could not be initialized", out);
    releaseObject(img);
    return nullptr;
  }
  copyField(img->fromNode, sizeof img->fromNode, sessString(sess, SESS_FROM_NODE));
  copyField(img->fromOwner, sizeof img->fromOwner, sessString(sess, SESS_FROM_OWNER));

  img->localTable = new_CorrCTable();
  if (img->localTable == nullptr ||
      img->localTable->ctGetTable(img->localTable, 0xFFFF, nullptr, nullptr, nullptr) != 0) {
    out = RC_NO_MEMORY;
    releaseObject(img);
    return nullptr;
  }
  if (!localOnly) {
    img->fsTableP = new_CorrSTable(const_cast<char*>(sessString(sess, SESS_NODE_NAME)),
                                   backupSetNames, tocSetToken, 0, nullptr, 0);
    if (img->fsTableP == nullptr) {
      out = RC_NO_MEMORY;
      releaseObject(img);
      return nullptr;
    }
    // The from-node has to be in the table object before ctGetTable runs, so that the fetch
    // already has it.
    if (img->fromNode[0] != '\0') ctTempSetFromNode(img->fsTableP, img->fromNode);
    const int lrc = img->fsTableP->ctGetTable(sess, img->fsTableP);
    if (lrc != 0) {
      out = lrc;
      releaseObject(img);
      return nullptr;
    }
  }
  out = 0;
  return img;
}

void delete_ImageObject(imageObject_t* img) {
  if (img != nullptr) releaseObject(img);
}

// Opens the plug-in's session and keeps its handle. The option string is put together piece by
// piece; a piece that doesn't fit is traced and left out, and the open still goes ahead.
int imgOpen(imageObject_t* img) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  TRACE(TR_IMAGE, "Entering imgOpen\n");
  if (img->ops != nullptr)
    return img->ops->open != nullptr ? img->ops->open(img) : RC_NOT_SUPPORTED;
  auto open = slot<piImgOpen_t>(img, PI_IMG_SLOT_OPEN);
  if (open == nullptr) return RC_NOT_SUPPORTED;
  Sess_o* sess = img->sessP;
  clientOptions* o = optionsOf(sess);
  piImgOpenIn_t in{};
  piImgOpenOut_t outBlk{};
  in.stVersion = 1;
  char* opts = in.options;
  const size_t room = sizeof in.options;
  copyField(opts, room, "-IGNOREFAIL=YES ");
  appendArguments(opts, room);
  appendOption(opts, room, " -TAPEPROMPT=NO");

  // With PASSWORDACCESS GENERATE the node, owner and password fields stay empty. Otherwise, or
  // when no options are found, the session's own values are passed.
  if (o == nullptr || o->opt.PASSWORDACCESS != kPasswordGenerate) {
    copyField(in.nodeName, sizeof in.nodeName, sessString(sess, SESS_NODE_NAME));
    copyField(in.ownerName, sizeof in.ownerName, sessString(sess, SESS_OWNER));
    if (sess != nullptr)
      copyField(in.password, sizeof in.password, sess->sessGetPasswordAddr(sess));
  }
  const char* user = sessString(sess, SESS_USER_ID);
  if (user[0] != '\0') {
    copyField(in.userName, sizeof in.userName, user);
    if (sess != nullptr)
      copyField(in.userPassword, sizeof in.userPassword, sess->sessGetPasswordAddr(sess));
  }
  const char* asNode = sessString(sess, SESS_ASNODE_NAME);
  char piece[160];
  // An active as-node takes the place of both from-options: -FROMNODE and -FROMOWNER are not added
  // beside it.
  if (sess != nullptr && sess->sessGetBool(sess, SESS_ASNODE_ACTIVE) && asNode[0] != '\0') {
    TRACE(TR_IMAGE, "asNode : %s\n", asNode);
    snprintf(piece, sizeof piece, " -ASNODE=%s", asNode);
    appendOption(opts, room, piece);
  } else {
    // Only another node's or owner's data is named: the session's own are
    // the plug-in's default.
    if (img->fromNode[0] != '\0' &&
        strcasecmp(img->fromNode, sessString(sess, SESS_NODE_NAME)) != 0) {
      TRACE(TR_IMAGE, "fromnode : %s\n", img->fromNode);
      snprintf(piece, sizeof piece, " -FROMNODE=%s", img->fromNode);
      appendOption(opts, room, piece);
    }
    // Owners are compared with their case, unlike node names above: owner Root in a session of
    // root is named as another owner.
    if (img->fromOwner[0] != '\0' && strcmp(img->fromOwner, sessString(sess, SESS_OWNER)) != 0) {
      TRACE(TR_IMAGE, "fromowner : %s\n", img->fromOwner);
      snprintf(piece, sizeof piece, " -FROMOWNER=%s", img->fromOwner);
      appendOption(opts, room, piece);
    }
  }
  copyField(in.applType, sizeof in.applType, "KVRIMG");
  // The options keep no LAN-free-in-use indication here: the LAN-free word
  // stays 0 and the option string is not changed for it.
  in.serverFree = 0;
  in.groupCapable = sess != nullptr && sess->sessTestFuncMap(sess, kFuncServer51) ? 1 : 0;
  in.serverFreeCapable = sess != nullptr && sess->sessTestFuncMap(sess, kFuncServerFree) ? 1 : 0;

  const int rc = open(&in, &outBlk);
  // Handle and open mark are set only on success, so a failed open leaves both as they were.
  if (rc == 0) {
    img->imgHandle = outBlk.imgHandle;
    img->bOpened = 1;
  }
  // The block lives on this stack: no password stays in it.
  explicit_bzero(in.password, sizeof in.password);
  // A plain memset of a block about to go out of scope may be dropped by the compiler;
  // explicit_bzero is not. Both fields are cleared whether or not the open succeeded.
  explicit_bzero(in.userPassword, sizeof in.userPassword);
  return rc;
}

int imgClose(imageObject_t* img) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  int rc;
  if (img->ops != nullptr) {
    rc = img->ops->close != nullptr ? img->ops->close(img) : RC_NOT_SUPPORTED;
  } else {
    auto close = slot<piImgHandleCall_t>(img, PI_IMG_SLOT_CLOSE);
    if (close == nullptr) return RC_NOT_SUPPORTED;
    piImgHandleIn_t in{};
    piImgHandleOut_t out{};
    in.stVersion = 1;
    in.imgHandle = img->imgHandle;
    rc = close(&in, &out);
  }
  // The object counts as closed even when the close call returned an error; only a missing plug-in
  // entry returns earlier and leaves the mark.
  img->bOpened = 0;
  return rc;
}

// Starts a query with the object's own settings: its query type, volume, dates and, unless pitDate
// is set, its objState. A null img is caught by slot, which returns null before anything here
// reads the object.
int imgBeginQuery(imageObject_t* img) {
  TRACE(TR_IMAGE, "Entering imgBeginQuery\n");
  auto begin = slot<piImgBeginQuery_t>(img, PI_IMG_SLOT_BEGIN_QUERY);
  if (begin == nullptr) return RC_NOT_SUPPORTED;
  auto* in = new (std::nothrow) piImgBeginQueryIn{};
  if (in == nullptr) return RC_NO_MEMORY;
  piImgBeginQueryOut out{};
  in->stVersion = 3;
  in->imgHandle = img->imgHandle;
  in->queryType = img->queryType;
  fileSpec_t* src = img->srcFileSpec;
  if (src != nullptr) copyField(in->volName, sizeof in->volName, src->fs);
  // The image's object information goes at 2319, inside the reserved run.
  constexpr size_t kObjInfoAt = 2319 - offsetof(piImgBeginQueryIn, reserved1);
  static_assert(kObjInfoAt + 255 == sizeof(piImgBeginQueryIn::reserved1));
  // Sends along the object information of the image last stored in imageInfo. The assertion above
  // ties the offset to the block's layout: the 255 bytes must end exactly where reserved1 ends, so
  // a changed structure fails to compile instead of writing past it.
  memcpy(in->reserved1 + kObjInfoAt, img->imageInfo.objInfo, 255);
  in->objType = kImageObjType;
  const bool pit = pitDateSet(img->pitDate);
  // A point in time may be answered by an image that is no longer active, so the state is widened
  // to any.
  in->objState = pit ? PI_STATE_ANY : img->objState;
  copyField(in->owner, sizeof in->owner, sessString(img->sessP, SESS_OWNER));
  in->pitDate = toPiDate(img->pitDate);
  // Despite their names, the two passWord fields carry the table-of-contents token and the file
  // space ID.
  in->passWord1 = img->tocSetToken;
  in->passWord2 = img->fsID;
  const int rc = begin(in, &out);
  delete in;
  TRACE(TR_IMAGE, "Exit imgBeginQuery rc :%d\n", rc);
  return rc;
}

int imgGetNextResp(imageObject_t* img, piImgGetQueryRespOut* out) {
  TRACE(TR_IMAGE, "Entering imgGetNextResp\n");
  auto next = slot<piImgGetQueryResp_t>(img, PI_IMG_SLOT_QUERY_RESP);
  if (next == nullptr || out == nullptr) return RC_NOT_SUPPORTED;
  // Cleared on each call, so a record never shows values left from the one before. The caller's
  // loop goes on while RC_IMG_QUERY_MORE comes back, which means that out holds a record.
  memset(out, 0, sizeof *out);
  out->stVersion = 2;
  piImgHandleIn_t in{};
  in.stVersion = 1;
  in.imgHandle = img->imgHandle;
  const int rc = next(&in, out);
  TRACE(TR_IMAGE, "Exit imgGetNextResp rc :%d\n", rc);
  return rc;
}

int imgEndQuery(imageObject_t* img) {
  TRACE(TR_IMAGE, "Entering imgEndQuery\n");
  auto end = slot<piImgHandleCall_t>(img, PI_IMG_SLOT_END_QUERY);
  if (end == nullptr) return RC_NOT_SUPPORTED;
  piImgHandleIn_t in{};
  piImgHandleOut_t out{};
  in.stVersion = 1;
  in.imgHandle = img->imgHandle;
  const int rc = end(&in, &out);
  TRACE(TR_IMAGE, "Exit imgEndQuery rc :%d\n", rc);
  return rc;
}

// Runs a complete query in a session of its own and drops the records; only the way it ends
// matters. A normal end gives RC_FINISHED and no match is passed on, while any other end,
// including no memory for the record, becomes BA_ACCESS_QUERY_FAILED. Failures of the open or the
// begin are returned unchanged.
int DoImageQuery(imageObject_t* img) {
  if (const int rc = imgOpen(img)) return rc;
  img->queryType = PI_IMG_QUERY_BACKUP;
  if (const int rc = imgBeginQuery(img)) {
    imgClose(img);
    return rc;
  }
  auto* resp = new (std::nothrow) piImgGetQueryRespOut;
  int rc = RC_NO_MEMORY;
  if (resp != nullptr)
    while ((rc = imgGetNextResp(img, resp)) == RC_IMG_QUERY_MORE) {
    }
  delete resp;
  imgEndQuery(img);
  imgClose(img);
  if (rc == RC_IMG_QUERY_END) return RC_FINISHED;
  return rc == RC_SRV_NO_MATCH ? RC_SRV_NO_MATCH : BA_ACCESS_QUERY_FAILED;
}

int imgGetImageInfo(imageObject_t* img) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  if (img->ops != nullptr)
    return img->ops->getImageInfo != nullptr ? img->ops->getImageInfo(img) : RC_NOT_SUPPORTED;
  TRACE(TR_IMAGE, "Entering imgGetImageInfo for %s\n",
        img->srcFileSpec != nullptr && img->srcFileSpec->fs != nullptr ? img->srcFileSpec->fs : "");
  // Cleared up front, so a failed query can't leave the details of an earlier image for
  // imgRestorePick to use. A query that ends without a record also leaves zeros, though the return
  // code may be 0.
  memset(&img->imageInfo, 0, sizeof img->imageInfo);
  // The info query asks for the active image (any state at a point in
  // time) as any owner.
  auto begin = slot<piImgBeginQuery_t>(img, PI_IMG_SLOT_BEGIN_QUERY);
  if (begin == nullptr) return RC_NOT_SUPPORTED;
  auto* in = new (std::nothrow) piImgBeginQueryIn{};
  if (in == nullptr) return RC_NO_MEMORY;
  piImgBeginQueryOut qout{};
  in->stVersion = 3;
  in->imgHandle = img->imgHandle;
  in->queryType = img->queryType;
  if (img->srcFileSpec != nullptr) copyField(in->volName, sizeof in->volName, img->srcFileSpec->fs);
  in->objType = kImageObjType;
  // Uses the active state here, not objState as imgBeginQuery does.
  in->objState = pitDateSet(img->pitDate) ? PI_STATE_ANY : PI_STATE_ACTIVE;
  in->pitDate = toPiDate(img->pitDate);
  in->passWord1 = img->tocSetToken;
  in->passWord2 = img->fsID;
  int rc = begin(in, &qout);
  delete in;
  if (rc != 0) return rc;
  auto* resp = new (std::nothrow) piImgGetQueryRespOut;
  if (resp == nullptr) return RC_NO_MEMORY;
  while ((rc = imgGetNextResp(img, resp)) == RC_IMG_QUERY_MORE) img->imageInfo = *resp;
  delete resp;
  // Each record overwrote the one before, so after three of them imageInfo holds the third. On a
  // normal end the caller gets the code of imgEndQuery, otherwise the code that stopped the loop.
  if (rc == RC_IMG_QUERY_END) rc = imgEndQuery(img);
  return rc;
}

namespace {

// A list passed in is added to and a null one is created; it belongs to the caller, also when an
// error code is returned. onlyMarked has an effect only together with dr.
int makeList(imageObject_t* img, LinkedList_t** list, bool dr, int onlyMarked) {
  if (img == nullptr || list == nullptr) return RC_NOT_SUPPORTED;
  if (*list == nullptr) {
    *list = new_LinkedList(StandardFreeDestructor, 0);
    if (*list == nullptr) return RC_NO_MEMORY;
  }
  int rc = imgBeginQuery(img);
  if (rc != 0) return rc;
  auto* resp = new (std::nothrow) piImgGetQueryRespOut;
  if (resp == nullptr) return RC_NO_MEMORY;
  while ((rc = imgGetNextResp(img, resp)) == RC_IMG_QUERY_MORE) {
    if (dr && onlyMarked && resp->imgReserved74 == 0) continue;
    // Allocated with dsCalloc because the list releases its items through StandardFreeDestructor,
    // not with delete.
    auto* item = static_cast<imgListItem_t*>(dsCalloc(1, sizeof(imgListItem_t)));
    if (item == nullptr) continue;
    item->resp = *resp;
    (*list)->llInsertAtBottom(*list, item);
  }
  delete resp;
  if (rc == RC_IMG_QUERY_END) {
    rc = imgEndQuery(img);
    // For this kind of list a query read to its end counts as success, whatever imgEndQuery
    // returned.
    if (dr) rc = 0;
  }
  return rc;
}

}  // namespace

int imgMakeImageList(imageObject_t* img, LinkedList_t** list) {
  return makeList(img, list, false, 0);
}

int imgMakeDRList(imageObject_t* img, LinkedList_t** list, int onlyMarked) {
  return makeList(img, list, true, onlyMarked);
}

// Turns the list into one array that stays the property of the object. The next call frees it, as
// does deleting the object, so callers copy what they need for longer and never free it.
int imgMakeImageList(imageObject_t* img, piImgGetQueryRespOut** items, uint32_t* count) {
  if (items != nullptr) *items = nullptr;
  if (count != nullptr) *count = 0;
  if (img == nullptr || items == nullptr || count == nullptr) return RC_NOT_SUPPORTED;
  if (img->ops != nullptr)
    return img->ops->makeImageList != nullptr ? img->ops->makeImageList(img, items, count)
                                              : RC_NOT_SUPPORTED;
  LinkedList_t* list = nullptr;
  const int rc = imgMakeImageList(img, &list);
  // The list can exist although the query failed, so only a missing list ends the call here;
  // otherwise the array and count are filled and rc is returned with them.
  if (list == nullptr) return rc;
  const unsigned n = list->llGetNumItems(list);
  if (img->listArray != nullptr) dsFree(img->listArray);
  // The extra element avoids a request for zero bytes when the list is empty: 3 records give 4
  // elements, the last one all zero, and a count of 3.
  img->listArray =
      static_cast<piImgGetQueryRespOut*>(dsCalloc(n + 1, sizeof(piImgGetQueryRespOut)));
  if (img->listArray == nullptr) {
    delete_LinkedList(list);
    return RC_NO_MEMORY;
  }
  unsigned i = 0;
  for (llNode_t* node = list->llGetNextItem(list, nullptr); node != nullptr;
       node = list->llGetNextItem(list, node))
    img->listArray[i++] = static_cast<imgListItem_t*>(list->llGetData(list, node))->resp;
  delete_LinkedList(list);
  *items = img->listArray;
  *count = i;
  return rc;
}

// An object without a recover hook has nothing to do here, so the answer is 0 and not
// RC_NOT_SUPPORTED as elsewhere.
int imgRecover(imageObject_t* img, void* recoverList) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  if (img->ops != nullptr && img->ops->recover != nullptr)
    return img->ops->recover(img, recoverList);
  return 0;
}

// Restores the image described by imageInfo, which must be filled beforehand. Reports run in the
// order 1, 2, then 3 and 9 on success or 4 on failure, with those of ImageCallback in between
// while the plug-in works.
int imgRestorePick(imageObject_t* img) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  if (img->ops != nullptr)
    return img->ops->restorePick != nullptr ? img->ops->restorePick(img) : RC_NOT_SUPPORTED;
  TRACE(TR_IMAGE, "Entering imgRestorePick\n");
  auto get = slot<piImgGet_t>(img, PI_IMG_SLOT_GET);
  if (get == nullptr) return RC_NOT_SUPPORTED;
  const piImgGetQueryRespOut& info = img->imageInfo;
  auto* in = new (std::nothrow) piImgGetIn{};
  if (in == nullptr) return RC_NO_MEMORY;
  piImgGetOut out{};
  in->stVersion = 4;
  in->imgHandle = img->imgHandle;
  copyField(in->srcVolName, sizeof in->srcVolName, info.fsName);
  fileSpec_t* dest = img->destFileSpec;
  // Without a destination name the image goes back onto the volume it was taken from.
  copyField(in->destVolName, sizeof in->destVolName,
            dest != nullptr && dest->fs != nullptr && dest->fs[0] != '\0' ? dest->fs : info.fsName);
  char destName[2 * PI_IMG_NAME_LEN + 8] = {};
  if (img->bImageToFile && dest != nullptr) {
    snprintf(destName, sizeof destName, "%s%s%s", dest->fs ? dest->fs : "",
             dest->hl ? dest->hl : "", dest->ll ? dest->ll : "");
    // Only the pointer is stored, so destName is declared at function level to stay valid until
    // get returns.
    in->destFileName = destName;
  }
  copyField(in->fromNode, sizeof in->fromNode, img->fromNode);
  in->xx[0] = in->xx[1] = 'X';
  in->objId = info.objId;
  // The recorded length is limited to the size of the buffer, so a larger one can't make memcpy
  // read or write past it.
  const uint16_t n = info.objInfoLen <= sizeof info.objInfo ? info.objInfoLen : sizeof info.objInfo;
  memcpy(in->objInfo, info.objInfo, n);
  in->objInfoLen = n;
  in->cbData = img->cbUserData;
  in->one = 1;
  in->cbVersion = 1;
  in->imgObj = img;
  // The test value counts in units of 1024 bytes: 512 gives 524288 and 1024 just reaches the limit
  // of 1048576, while 2048 is over it and falls back to 262144. Widening to 64 bits before the
  // multiplication keeps a huge value from wrapping below the limit.
  in->writeSize = TEST_IMGWRITESIZE.set && uint64_t(TEST_IMGWRITESIZE.value) * 1024 <= kMaxWriteSize
                      ? TEST_IMGWRITESIZE.value * 1024
                      : kDefaultWriteSize;
  in->imageSize = info.sizeEstimate;
  in->restoreMode = static_cast<uint32_t>(img->imageMode);
  in->respWord = info.respWord;
  in->alwaysServerFree = TEST_IMGOBFALWAYSSRVFREE.set ? 1 : 0;
  in->buildVolumeTable = TEST_IMGBUILDVOLUMETABLE.set ? 1 : 0;
  in->obfToFile = TEST_IMGOBFTOFILE.set ? 1 : 0;
  in->skipBlocks = TEST_IMGSKIPBLKONRESTORE.set ? 1 : 0;
  in->skipBlockValue = TEST_IMGSKIPBLKONRESTORE.set ? TEST_IMGSKIPBLKONRESTORE.value : 0;
  in->tocToken = img->tocSetToken;
  in->fsID = img->fsID;

  uint64_t size = imgStruct64(info.sizeEstimate);
  // An image without an estimate is shown with its volume size, so that progress has a total to
  // refer to.
  if (size == 0) size = imgStruct64(info.volSize);
  setRecordSize(img, size);
  reportRestore(img, 1, 0);

  // The volume must be known to the server table.
  if (img->fsTableP != nullptr) {
    const char* name = img->srcFileSpec != nullptr && img->srcFileSpec->fs != nullptr
                           ? img->srcFileSpec->fs
                           : info.fsName;
    _CorrSInfo* e = img->fsTableP->ctFindItem(img->fsTableP, 0, const_cast<char*>(name));
    // Leaves before report 2 and before the destination is looked at; the code 2 is the only sign
    // the caller gets.
    if (e == nullptr) {
      delete in;
      return kVolumeNotKnown;
    }
    if (img->cbDataP != nullptr) img->cbDataP->fsID = img->fsTableP->ctGetfsID(img->fsTableP, e);
  }
  reportRestore(img, 2, 0);

  // A destination volume must be a mounted file system or a device that
  // carries none: anything else is refused before the plug-in opens it.
  if (!img->bImageToFile) {
    const int rc = psIsValidLVPath(in->destVolName, nullptr);
    if (rc != 0) {
      TRACE(TR_IMAGE, "imgRestorePick: %s is no volume to restore onto, rc = %d\n", in->destVolName,
            rc);
      // Freed only after the trace, which still reads destVolName from the block.
      delete in;
      reportRestore(img, 4, rc);
      return rc;
    }
  }

  in->verify = static_cast<uint32_t>(img->bVerify);
  {
    // Must be done before get starts, since its threads may report at once. Clearing the mark lets
    // this restore show its wait message once, and the fresh time keeps the first elapsed value
    // from counting the preparation.
    std::lock_guard<std::mutex> g(img->cbLock);
    img->getWaitShown = 0;
    GetTod(&img->lastReport);
  }
  int rc = get(in, &out, ImageCallback);
  delete in;
  // The estimate has served its purpose: the closing reports carry the volume's real size.
  setRecordSize(img, imgStruct64(info.volSize));
  // Returned without a failure report, because the caller is expected to run the operation again.
  if (rc == RC_IMG_LANFREE_RETRY) {
    TRACE(TR_IMAGE, "piImgGet returned RC_RETRY\n");
    TRACE(TR_IMAGE, "image backup will be retried from scratch via LAN-free\n");
    return rc;
  }
  // An image restored but left unmounted counts as success; report 3 carries that code so the
  // callback can tell the difference.
  if (rc == 0 || rc == RC_IMG_RESTORED_UNMOUNTED) {
    reportRestore(img, 3, rc);
    reportRestore(img, 9, 0);
    TRACE(TR_IMAGE, "Exit imgRestorePick rc : %d\n", rc);
    return rc;
  }
  reportRestore(img, 4, rc);
  return rc;
}

// Steps through the disks of the volume, one per call. The caller starts with null in *cursor and
// *context and passes both back unchanged; at the end *cursor is null again. Each output pointer
// may be null if its value is not wanted.
int imgQueryDisk(imageObject_t* img, void** cursor, void** context, char* name1, char* name2,
                 unsigned* value) {
  const char* fs = img != nullptr && img->srcFileSpec != nullptr && img->srcFileSpec->fs != nullptr
                       ? img->srcFileSpec->fs
                       : "";
  TRACE(TR_IMAGE, "Entering imgQueryDisk, fs: %s\n", fs);
  auto query = slot<piImgQueryDisk_t>(img, PI_IMG_SLOT_QUERY_DISK);
  if (query == nullptr) {
    TRACE(TR_IMAGE, "Exit imgQueryDisk rc :%d\n", RC_IMG_NO_QUERY_DISK);
    return RC_IMG_NO_QUERY_DISK;
  }
  piImgQueryDiskIn in{};
  piImgQueryDiskOut out{};
  in.stVersion = 1;
  in.current = cursor != nullptr ? static_cast<piImgDiskEntry*>(*cursor) : nullptr;
  in.head = context != nullptr ? static_cast<piImgDiskEntry*>(*context) : nullptr;
  copyField(in.volName, sizeof in.volName, fs);
  const int rc = query(&in, &out);
  if (rc == 0 && out.current != nullptr) {
    // The caller's buffers must be at least as large as the entry's name fields, as those sizes
    // bound the copy.
    if (name1 != nullptr) copyField(name1, sizeof out.current->diskName, out.current->diskName);
    if (name2 != nullptr) copyField(name2, sizeof out.current->diskName2, out.current->diskName2);
    if (value != nullptr) *value = out.current->diskValue;
    if (cursor != nullptr) *cursor = out.current;
    if (context != nullptr) *context = out.head;
  } else if (rc == RC_IMG_QUERY_END && cursor != nullptr) {
    *cursor = nullptr;
  }
  TRACE(TR_IMAGE, "Exit imgQueryDisk rc :%d\n", rc);
  return rc;
}

// Sets the callback that sendReport uses; null makes its reports count as answered with 0.
int imgSetCallback(imageObject_t* img, imgBackCallback_t callback) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  img->backCallback = callback;
  return 0;
}

int imgSetCBData(imageObject_t* img, void* data) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  // The same field is set by imgSetRCallback, so the later of the two calls decides what both
  // callbacks receive.
  img->cbUserData = data;
  return 0;
}

// The record is kept by pointer, and ImageCallback and imgRestorePick write into it, so it has to
// outlive the restore. A null record is allowed: the reports then show size 0.
int imgSetRCallback(imageObject_t* img, rmCallback_t callback, void* userData, rCallBackData* rec) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  img->callback = callback;
  img->cbUserData = userData;
  img->cbDataP = rec;
  return 0;
}
