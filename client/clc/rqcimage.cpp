/*
 * Runs the image backup and image query commands from the settings parsed into rvqcCB. Both backup
 * commands check the session and the policy, set up an ImageRun, walk the volumes of the operands
 * or of the image domain, queue a backupSpec for those that qualify and collect the outcome from
 * the controller. QueryImage needs no controller: it gathers images into one list through an image
 * object, prints it, and for a table of contents lets one image be chosen and queries again for
 * that one. Clean-up sits in the destructors of ImageRun and ImageQuery, so early returns release
 * whatever was acquired up to then.
 */
#include "client/clc/rqcimage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/cmdtables.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/imgobj.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psmount.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/clntmisc.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcimage.cpp";

namespace {

constexpr int kMsgNoOperandOrDomain = 1155;  // no volume and an empty DOMAIN.IMAGE
constexpr int kMsgNoImagePlugin = 1168;
constexpr int kMsgVolumeAnnounce = 11158;
constexpr int kMsgQuietImage = 11359;
constexpr int kMsgQuietImageByDate = 11386;
constexpr int kMsgNoBackupCopyGroup = 1263;
constexpr int kMsgNothingToDo = 1149;
constexpr int kMsgNoOperand = 1079;
constexpr int kMsgPitNeedsServer = 1093;
constexpr int kMsgNoMemory = 1075;
constexpr int kMsgBadOperand = 1081;
constexpr int kMsgChooseImage = 11006;
constexpr int kMsgStopped = 1074;
constexpr int kMsgBadChoice = 1170;
constexpr int kMsgNoToc = 1169;
constexpr short kLogInfo = 4;

constexpr int kRcNotInTable = 124;
constexpr int kRcNothing = 2;
constexpr int kRcPathInvalid = 105;
// Number of the server function that must be present before a point-in-time date is accepted.
constexpr unsigned kFuncPit = 6;
constexpr cliFuncState_t kKindImage = 14;
constexpr cliFuncState_t kKindImageByDate = 15;
constexpr uint32_t kObjTypeVolume = 16;
constexpr uint32_t kQueryToc = 3;

RvqcGlobalCB_t* cb() { return &rvqcCB; }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Hands rc back unchanged, so a caller can report and return in one statement.
int report(int rc, Sess_o* sess, const char* what = nullptr) {
  ProcessError2(rc, sess, const_cast<char*>(what), nullptr, nullptr, 0,
                const_cast<char*>(trSrcFile), __LINE__);
  return rc;
}

// A session without a policy, a policy without a header and a header without a backup copy group
// all end in the same message. The callers run CheckSession with SESS_LOAD_POLICY first, so that
// there is a policy to look at.
int copyGroupPresent(Sess_o* sess) {
  policyObject_t* pol = sessGetPolicy(sess);
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  if (hdr != nullptr && hdr->hasBackupCG != 0) return 0;
  nlfprintf(stderr, kMsgNoBackupCopyGroup);
  return -1;
}

// The controller, its console output and the two tables of one run; the
// destructor is the clean-up of every exit.
struct ImageRun {
  // The pointers stay null until setUp reaches them, and the destructor passes them on as they
  // are. rqcBackCleanup therefore also gets runs that stopped part way.
  DccBackupController* ctl = nullptr;
  DclBStatusOutput* out = nullptr;
  corrCTable_t* local = nullptr;
  corrSTable_t* server = nullptr;
  ImageRun() = default;
  // Not copyable: a second copy would run the clean-up on the same four pointers again.
  ImageRun(const ImageRun&) = delete;
  ImageRun& operator=(const ImageRun&) = delete;
  ~ImageRun() { rqcBackCleanup(ctl, out, -1, local, server); }

  // Builds the run in a fixed order: controller, console output, bacInit, then the tables. A
  // failure leaves what exists so far to the destructor, so no step undoes an earlier one.
  int setUp(Sess_o* sess, cliFuncState_t kind) {
    ctl = new (std::nothrow) DccBackupController();
    if (ctl == nullptr) return report(RC_NO_MEMORY, sess);
    out = new (std::nothrow) DclBStatusOutput();
    if (out == nullptr) return report(RC_NO_MEMORY, sess);
    rqcSetRunning(ctl, out);
    // bacInit gets the address of this flag, so it must outlive the call to setUp; a plain local
    // would not. Being static it also keeps its value between commands, hence the reset on the
    // next line.
    static int finished;
    finished = 0;
    // Bit 0 is set for every run and bit 2 only with COLLOCATEBYFILESPEC, so the value is 1 or 5.
    const int flags = 1 | (optionsP->opt.COLLOCATEBYFILESPEC ? 4 : 0);
    int rc = ctl->bacInit(static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)), &finished, sess,
                          sess, flags, optionsP->opt.RESOURCEUTILIZATION, kind, 0);
    if (rc != 0) return report(rc, sess);
    ctl->bacSetOutputObject(out, 1, IsQuietModeSet(), cb()->schedLogging);
    local = new_CorrCTable();
    server = new_CorrSTable(sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
    if (local == nullptr || server == nullptr) return report(RC_NO_MEMORY, sess);
    // Only the local table is loaded here; the server table is created for the session's node and
    // left as it is.
    rc = local->ctGetTable(local, PS_MNT_ALL, nullptr, nullptr, nullptr);
    return rc != 0 ? report(rc, sess) : 0;
  }
};

// The specification of a whole volume.
backupSpec volumeSpec(ImageRun& run, dsBackType_t type) {
  // The result has no file specification yet; the caller must set one before queueing it. The two
  // tables are borrowed from the run, so a specification must not be used once its ImageRun is
  // gone.
  backupSpec spec = baInitDefaultSpec(nullptr, type);
  spec.objectType = kObjTypeVolume;
  spec.isFullyWildcarded = spec.isWildcarded = spec.isSubdirsIncluded = 1;
  spec.isEntireFilespace = 1;
  spec.txnFilesOnly = static_cast<uint8_t>(spec.filesOnly);
  spec.corrCTable = run.local;
  spec.corrSTable = run.server;
  return spec;
}

// Only the value 1 selects a dynamic image; any other value gives a static one. Whether the option
// was given at all travels separately in imageParam.
void setImageChoice(backupSpec* spec) {
  spec->imageMode = cb()->dynamicImage == 1 ? IMG_TYPE_DYNAMIC : IMG_TYPE_STATIC;
  spec->imageParam = cb()->dynamicImageGiven;
}

int setAnyMatch(fileSpec_t* fs) {
  const char all[] = {fs->dirDelimiter != '\0' ? fs->dirDelimiter : '/', '*', '\0'};
  return fmSetFileName(fs, all);
}

// Operands take precedence: the configured image domain is passed only when the command named no
// volume. Both callers take a nonzero result as having no volume to work on.
int startVolumes(domainIterator_t* it) {
  return StartDomainIterator(it, cb()->operandCount,
                             cb()->operandCount == 0 ? optionsP->imgDomains : nullptr);
}

int waitRun(ImageRun& run) {
  // The controller has to learn that no further request follows before the caller blocks in the
  // wait.
  run.ctl->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
  return run.ctl->bacWaitTillComplete(1);
}

}  // namespace

// Turns one volume name into a queued request, filling in the specification the caller prepared.
// The file specification is freed here on each exit before the hand-over and must not be freed
// after it.
int DoImgBackup(Sess_o* sess, DccBackupController* ctl, char* volume, backupSpec* spec) {
  fileSpec_t* fs = psCreateImgFileSpec(volume);
  if (fs == nullptr) return report(RC_NO_MEMORY, sess, volume);
  // A volume is a mounted file system or a raw device, as the platform tells.
  if (IsPathValid(fs, 1, 1, optionsP->opt.AUDITLOGGING) != 0) {
    fmDeleteFileSpec(fs);
    return kRcPathInvalid;
  }
  if (setAnyMatch(fs) != 0) {
    fmDeleteFileSpec(fs);
    return report(RC_NO_MEMORY, sess, volume);
  }
  // Assigned only after validation and the name pattern have succeeded, so spec never points to a
  // file specification freed above.
  spec->fileSpec = fs;
  setImageChoice(spec);
  // The controller owns the file specification from here on.
  const int rc = ctl->bacRequestHandler(sess, spec);
  // HandleRequestErrors gets the first look, and its nonzero result asks for a general report as
  // well. The controller's code is returned either way, which lets the caller tell a lack of
  // memory from a problem of one volume.
  if (rc != 0 && HandleRequestErrors(rc, fs, spec) != 0) report(rc, sess, volume);
  return rc;
}

int RqcSelImage(Sess_o* sess) {
  TRACE(TR_ENTER, "=========> Entering RqcSelImage()\n");
  if (!IsPluginAvailable(PI_TYPE_IMAGE)) {
    nlfprintf(stderr, kMsgNoImagePlugin);
    return RQC_REFUSED;
  }
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) return report(rc, sess);
  if (IsQuietModeSet()) nlprintf(kMsgQuietImage);
  if (copyGroupPresent(sess) != 0) return RQC_REFUSED;
  // Constructed after the plug-in, session and policy checks, so a refused command never starts a
  // controller.
  ImageRun run;
  if (const int rc = run.setUp(sess, kKindImage)) return rc;
  domainIterator_t it{};
  if (startVolumes(&it) != 0) {
    nlfprintf(stderr, kMsgNoOperandOrDomain);
    return RQC_REFUSED;
  }
  int rc = 0;
  bool noMemory = false;
  do {
    fputs("\n", stdout);
    nlprintf(kMsgVolumeAnnounce, it.entry);
    psLogNlsMsg(kMsgVolumeAnnounce, kLogInfo, optionsP->opt.EVENTLOGGING, it.entry);
    backupSpec spec = volumeSpec(run, BACKTYPE_IMAGE);
    rc = DoImgBackup(sess, run.ctl, it.entry, &spec);
    // Only a lack of memory ends the walk. Any other code, such as 105 for a volume that is not
    // valid, lets the next volume have its turn.
    if (rc == RC_NO_MEMORY) {
      noMemory = true;
      break;
    }
  } while (GetNextDomain(&it) == 0);
  // Runs after a break too, since volumes queued earlier are still in the controller. The result
  // replaces the last volume's code, which is why the lack of memory is remembered in noMemory.
  rc = waitRun(run);
  if (rc != 0 && rc != kRcPathInvalid)
    HandleRequestErrors(rc, run.ctl->bacGetErrorFileSpec(), nullptr);
  return noMemory ? RC_NO_MEMORY : rc;
}

int RqcIncrByImageDate(Sess_o* sess) {
  TRACE(TR_ENTER, "=========> Entering RqcIncrByImageDate()\n");
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) return report(rc, sess);
  if (IsQuietModeSet()) nlprintf(kMsgQuietImageByDate);
  if (copyGroupPresent(sess) != 0) return RQC_REFUSED;
  ImageRun run;
  if (const int rc = run.setUp(sess, kKindImageByDate)) return rc;
  domainIterator_t it{};
  if (startVolumes(&it) != 0) {
    nlfprintf(stderr, kMsgNoOperand);
    return RQC_REFUSED;
  }
  auto* ie = static_cast<inclExclObj*>(optionsP->inclExcl);
  // queued counts accepted requests. It separates a walk that found nothing to back up from one
  // that ended with an error.
  int queued = 0, rc = 0;
  do {
    fileSpec_t* fs = psCreateImgFileSpec(it.entry);
    if (fs == nullptr) return report(RC_NO_MEMORY, sess, it.entry);
    _CorrCInfo* item = run.local->ctFindItem(run.local, nullptr, fs->fs, nullptr);
    if (item != nullptr) fmSetFSCaseSensitivity(fs, item);
    // An exclusion skips the entry only when it names a whole file system, that is when both the
    // path and the name part are empty.
    if (ie != nullptr && ie->CheckFsExclude(fs->fs, 1) == 0 && (fs->hl == nullptr || !*fs->hl) &&
        (fs->ll == nullptr || !*fs->ll)) {
      fmDeleteFileSpec(fs);
      // In a do-while loop, continue jumps to the GetNextDomain condition, so the walk still
      // advances to the next entry.
      continue;
    }
    // Tested after the exclusion, so an excluded volume that is missing from the table is passed
    // over without an error message.
    if (item == nullptr) {
      report(kRcNotInTable, sess, it.entry);
      fmDeleteFileSpec(fs);
      continue;
    }
    // Must follow the exclusion test, which looks at the path and name as the domain gave them,
    // before the pattern is put in.
    if (setAnyMatch(fs) != 0) {
      fmDeleteFileSpec(fs);
      return report(RC_NO_MEMORY, sess, it.entry);
    }
    backupSpec spec = volumeSpec(run, BACKTYPE_INCR_BY_IMAGE_DATE);
    spec.fileSpec = fs;
    setImageChoice(&spec);
    rc = run.ctl->bacRequestHandler(sess, &spec);
    if (rc != 0) break;
    ++queued;
  } while (GetNextDomain(&it) == 0);
  if (queued == 0 && rc == 0) nlfprintf(stderr, kMsgNothingToDo);
  // With nothing queued rc is still 0, so the controller is told the end of the requests and
  // waited for in that case as well.
  if (rc == 0) rc = waitRun(run);
  if (rc == 0) return 0;
  HandleRequestErrors(rc, run.ctl->bacGetErrorFileSpec(), nullptr);
  return 4;
}

// ---- QUERY IMAGE ----

namespace {

// The headings' pager: 101 stops the listing.
bool showLine(const char* line, int* counter) { return RqcDisplayResp(line, counter) != 101; }

char stateLetter(const piImgGetQueryRespOut& r) {
  return r.objState == PI_STATE_ACTIVE ? 'A' : 'I';
}

// Formats one numbered line of the listing. A size estimate of 0 prints as "-", and with a
// table-of-contents token on the file space table the management class column holds a dash. The
// high-level name follows the file space name only when the test flag is on and a virtual file
// space name is set.
void formatImage(char* line, size_t room, unsigned n, const piImgGetQueryRespOut& r,
                 bool tocTable) {
  char volSize[32], imgSize[32], date[64];
  numFormatUint64ToMegKB(imgStruct64(r.volSize), volSize, 14);
  const uint64_t size = imgStruct64(r.sizeEstimate);
  if (size == 0)
    snprintf(imgSize, sizeof imgSize, "-");
  else
    numFormatUint64ToMegKB(size, imgSize, 14);
  const nfDate d = imgRespBackupDate(r);
  dateNfDateToString(&d, date);
  const bool virt = TEST_IMGVIRTUALFSNAME.set && cb()->virtualFsName[0] != '\0';
  snprintf(line, room, "%2d %10s %11s  %-5s %s %-10s  %c  %s%s", n, volSize, imgSize, r.fsTypeName,
           date, tocTable ? "    -    " : r.mcName, stateLetter(r), r.fsName,
           virt ? r.hlName : " ");
}

}  // namespace

// Numbers the images from 1 in list order. QueryImage maps the number a user types straight back
// to a list position, so the order and the numbering here must stay in step with that lookup.
void RqcPrintImageList(corrSTable_t* fsTable, LinkedList_t* images) {
  if (images == nullptr) return;
  const bool tocTable = fsTable != nullptr && fsTable->ctGetTocSetToken(fsTable) != 0;
  int counter = 0;
  unsigned n = 0;
  for (llNode_t* node = images->llGetNextItem(images, nullptr); node != nullptr;
       node = images->llGetNextItem(images, node)) {
    auto* item = static_cast<imgListItem_t*>(images->llGetData(images, node));
    char line[2600];
    formatImage(line, sizeof line, ++n, item->resp, tocTable);
    if (!showLine(line, &counter)) return;
  }
}

// Prints one line per entry until the pager stops it. The change of subCmdCode lasts beyond this
// call, as nothing here restores the previous value.
void RqcPrintImageToc(LinkedList_t* entries) {
  if (entries == nullptr) return;
  // The table of contents lists under QUERY BACKUP's headings.
  cb()->subCmdCode = SUB_BACKUP;
  int counter = 0;
  for (llNode_t* node = entries->llGetNextItem(entries, nullptr); node != nullptr;
       node = entries->llGetNextItem(entries, node)) {
    const piImgGetQueryRespOut& r =
        static_cast<imgListItem_t*>(entries->llGetData(entries, node))->resp;
    char size[40], date[64], line[2600];
    numFormatUint64ToString(imgStruct64(r.sizeEstimate), size, 30);
    const nfDate d = imgRespBackupDate(r);
    dateNfDateToString(&d, date);
    char name[2 * PI_IMG_NAME_LEN + 4];
    snprintf(name, sizeof name, "%s%s%s", r.fsName, r.hlName, r.llName);
    // The state column is the constant 'A' here, not taken from the response as in the image
    // listing.
    snprintf(line, sizeof line, "%17s  %20s   %-10s  %c  %s", size, date, r.mcName, 'A', name);
    if (!showLine(line, &counter)) return;
  }
}

namespace {

// What one QUERY IMAGE holds; the destructor releases it.
struct ImageQuery {
  // Filled step by step by QueryImage. The destructor tests each member, so it fits any point at
  // which the query ends.
  imageObject_t* img = nullptr;
  fileSpec_t* spec = nullptr;
  LinkedList_t* list = nullptr;
  bool opened = false;
  ~ImageQuery() {
    if (list != nullptr) delete_LinkedList(list);
    // Only an object that imgOpen accepted is closed, and that happens before it is deleted.
    if (opened) imgClose(img);
    if (img != nullptr) {
      // The file specification belongs to this struct and is freed below, so the image object
      // gives up its pointer before it is deleted.
      img->srcFileSpec = nullptr;
      delete_ImageObject(img);
    }
    if (spec != nullptr) fmDeleteFileSpec(spec);
  }
};

// A result of 2 is not reported here, because one file space without images is no error while
// others are still to be asked. QueryImage reports it once if the whole list stays empty.
int listImages(ImageQuery& q, const char* name) {
  const int rc = imgMakeImageList(q.img, &q.list);
  if (rc != 0 && rc != kRcNothing) report(rc, q.img->sessP, name);
  return rc;
}

unsigned countOf(LinkedList_t* list) { return list != nullptr ? list->llGetNumItems(list) : 0; }

// Drops the images without a table of contents.
void keepWithToc(LinkedList_t* list) {
  llNode_t* node = list->llGetNextItem(list, nullptr);
  while (node != nullptr) {
    // The successor is fetched first, because the node may be gone after llDeleteItem.
    llNode_t* next = list->llGetNextItem(list, node);
    if (static_cast<imgListItem_t*>(list->llGetData(list, node))->resp.imgReserved35 == 0)
      list->llDeleteItem(list, node);
    node = next;
  }
}

}  // namespace

// Lists images, or with TOC the contents of one image. Settings go into the image object first,
// then one query runs per file space or a single one for the operand. Only the first operand is
// looked at.
int QueryImage() {
  Sess_o* sess = cb()->session;
  if (!IsPluginAvailable(PI_TYPE_IMAGE)) {
    nlprintf(kMsgNoImagePlugin);
    return RQC_REFUSED;
  }
  // The node is stored even when it is empty, the owner only when one was given. Both are in place
  // before CheckSession runs on the session.
  sess->sessSetString(sess, SESS_FROM_NODE, cb()->fromNode);
  if (cb()->fromOwner[0] != '\0') sess->sessSetString(sess, SESS_FROM_OWNER, cb()->fromOwner);
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) return report(rc, sess);
  if (cb()->pitDateGiven && !sess->sessTestFuncMap(sess, kFuncPit)) {
    nlfprintf(stderr, kMsgPitNeedsServer);
    return RQC_REFUSED;
  }
  ImageQuery q;
  int rc = 0;
  q.img = new_ImageObject(sess, &rc, 0,
                          cb()->backupSetName[0] != '\0' ? cb()->backupSetName : nullptr, 0);
  if (q.img == nullptr) return report(rc, sess);
  // An empty specification to start with: the walk over all file spaces renames it each time
  // round, and an operand replaces it.
  q.spec = fmNewFileSpec("", "", "");
  if (q.spec == nullptr) {
    nlprintf(kMsgNoMemory);
    return RC_NO_MEMORY;
  }
  imageObject_t* img = q.img;
  img->srcFileSpec = q.spec;
  img->queryType = PI_IMG_QUERY_BACKUP;
  img->passThrough = 0;
  img->tocSetToken = img->fsTableP != nullptr ? img->fsTableP->ctGetTocSetToken(img->fsTableP) : 0;
  // Without a date the limit is set to plus infinity, so that no backup counts as too recent.
  if (cb()->pitDateGiven)
    img->pitDate = cb()->pitDate;
  else
    dateSetPlusInfinite(&img->pitDate);
  img->objState = cb()->inactive ? PI_STATE_ANY : PI_STATE_ACTIVE;

  char* name = cb()->operandCount > 0 ? cb()->operands[0] : nullptr;
  if (name == nullptr) {
    corrSTable_t* t = img->fsTableP;
    const uint32_t n = t != nullptr ? t->ctGetNumEntries(t) : 0;
    if (n == 0) {
      report(kRcNothing, sess);
      return kRcNothing;
    }
    if ((rc = imgOpen(img)) != 0) return report(rc, sess);
    q.opened = true;
    for (_CorrSInfo* e = t->ctGetNextItem(t, nullptr); e != nullptr; e = t->ctGetNextItem(t, e)) {
      // The id and the name of the file space must change together, as both describe the file
      // space the next query is for.
      img->fsID = t->ctGetfsID(t, e);
      const char* fsName = t->ctGetFilespaceName(t, e);
      fmSetFileSpace(q.spec, fsName);
      rc = listImages(q, fsName);
      if (rc != 0 && rc != kRcNothing) break;
    }
  } else {
    if (clmAnyWildCards(name)) {
      nlprintf(kMsgBadOperand, name);
      return RQC_REFUSED;
    }
    if ((rc = imgOpen(img)) != 0) return report(rc, sess);
    q.opened = true;
    char fsName[PI_IMG_NAME_LEN + 1] = {};
    // psCreateImgRestSrcFileSpec fills fsName without being told its size, so a longer operand is
    // turned away before the call. That case and a failed call share the exit below.
    fileSpec_t* src =
        strlen(name) < sizeof fsName ? psCreateImgRestSrcFileSpec(name, fsName) : nullptr;
    if (src == nullptr) {
      nlprintf(kMsgNoMemory);
      return RC_NO_MEMORY;
    }
    // q.spec and img->srcFileSpec both point to the specification freed here, so both have to be
    // moved to the new one before the next use.
    fmDeleteFileSpec(q.spec);
    q.spec = src;
    img->srcFileSpec = src;
    if (corrSTable_t* t = img->fsTableP)
      if (_CorrSInfo* e = t->ctFindItem(t, 0, fsName)) img->fsID = t->ctGetfsID(t, e);
    rc = listImages(q, fsName);
  }
  const char* shown = name != nullptr ? name : "";
  if (countOf(q.list) == 0) {
    report(kRcNothing, sess, shown);
    return kRcNothing;
  }
  rc = 0;
  if (!cb()->tocGiven) {
    if (cb()->operandCount <= 1) RqcPrintImageList(img->fsTableP, q.list);
    return 0;
  }
  // The filter shifts list positions, so it has to run before the count is taken and before
  // numbers are shown to the user.
  keepWithToc(q.list);
  const unsigned count = countOf(q.list);
  if (count == 0) {
    report(kRcNothing, sess, shown);
    return kRcNothing;
  }
  unsigned pick = 1;
  // Without an operand the question is asked even for a single image; with one operand only when
  // several images remain. One operand with one matching image therefore goes straight to number
  // 1.
  if (cb()->operandCount == 0 || (cb()->operandCount == 1 && count > 1)) {
    for (;;) {
      RqcPrintImageList(img->fsTableP, q.list);
      nlprintf(kMsgChooseImage, count);
      char answer[80] = {};
      ReadAnswer(answer, sizeof answer - 1);
      // An empty line leaves the choice just as q does.
      if (answer[0] == 'q' || answer[0] == 'Q' || answer[0] == '\0') {
        nlprintf(kMsgStopped);
        return 1;
      }
      char* end = nullptr;
      const long n = strtol(answer, &end, 10);
      // The whole answer must be a number within the list. With 3 images, "2" is accepted, while
      // "0", "4" and "2x" bring the message and the list again.
      if (end != answer && *end == '\0' && n >= 1 && n <= static_cast<long>(count)) {
        pick = static_cast<unsigned>(n);
        break;
      }
      nlprintf(kMsgBadChoice);
    }
  }
  // Choices count from 1 and list positions from 0, so choice 3 reads position 2.
  auto* chosen =
      static_cast<imgListItem_t*>(q.list->llGetData(q.list, q.list->llGetItemAt(q.list, pick - 1)));
  // The open image object is used again for the second query. The entries go into a list of their
  // own, because chosen points into q.list and is still needed for the messages below.
  img->queryType = kQueryToc;
  img->passThrough = 1;
  fmSetFileSpace(q.spec, chosen->resp.fsName);
  img->imageInfo = chosen->resp;
  LinkedList_t* entries = nullptr;
  rc = imgMakeImageList(img, &entries);
  if (rc == 0 && countOf(entries) > 0) {
    RqcPrintImageToc(entries);
  } else if (rc == 0 || rc == kRcNothing) {
    nlprintf(kMsgNoToc, chosen->resp.fsName);
  } else {
    report(rc, sess, chosen->resp.fsName);
    nlprintf(kMsgNoToc, chosen->resp.fsName);
  }
  // This list is not a member of ImageQuery, so its destructor would not release it.
  if (entries != nullptr) delete_LinkedList(entries);
  return rc;
}
