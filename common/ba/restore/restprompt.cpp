/*
 * Turns the answers of the status callback into changes on the object being written and on the
 * replace setting the operation shares, and decides whether a directory entry has to be restored.
 * The access, in-use and file-exists handlers put the destination in the status record, get an
 * answer, and pass it to deniedAnswer or fileExistsAnswer, which set the write flags and pick the
 * return code; disk full is handled in place. Answers for all objects go through rcSetReplaceFile,
 * so later objects find them. rcIsDirectoryNeeded asks nothing and works from the request's
 * settings and names.
 */
#include "common/ba/restore/restprompt.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/restwrite.h"
#include "common/dc/dclist.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"

namespace {

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

// Without a callback the answer is CONTINUE (140), which never leads to a write: deniedAnswer and
// fileExistsAnswer turn it into 159, the disk-full handler into 144.
int report(RestorePrivObject_t* ro, int type, int value) {
  if (!ro || !ro->callback) return RP_ANSWER_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

// Must run before report, because the callback is handed cbDataP and finds the destination there.
void recordDest(RestorePrivObject_t* ro, RestoreData_t* rd) {
  if (ro && ro->cbDataP) ro->cbDataP->destSpecP = rd->destSpec;
}

}  // namespace

int rcGetReplaceFile(void* rObj, int* replaceMode) {
  RestorePrivObject_t* ro = obj(rObj);
  int file = RR_REPLACE_PROMPT, mode = RR_MODE_ASK;
  if (ro && ro->restGlobalDataP) ro->restGlobalDataP->getReplace(&file, &mode);
  if (replaceMode) *replaceMode = mode;
  return file;
}

void rcSetReplaceFile(void* rObj, int replaceFile) {
  RestorePrivObject_t* ro = obj(rObj);
  if (ro && ro->restGlobalDataP) ro->restGlobalDataP->setReplace(replaceFile);
  // The record gets the value read back, not the argument: without shared data nothing was stored
  // and it shows PROMPT (1).
  if (ro && ro->cbDataP)
    ro->cbDataP->replaceFile = static_cast<uint32_t>(rcGetReplaceFile(rObj, nullptr));
}

void rcSetOverWrite(void* rObj, RestoreData_t* rd) {
  RestorePrivObject_t* ro = obj(rObj);
  int mode = RR_MODE_ASK;
  const int file = rcGetReplaceFile(rObj, &mode);
  rd->replaceMode = static_cast<uint8_t>(mode);
  if (ro && ro->cbDataP) ro->cbDataP->replaceFile = static_cast<uint32_t>(file);
}

namespace {

// What an answer to the access-denied or in-use question does to the write.
int deniedAnswer(void* rObj, RestorePrivObject_t* ro, RestoreData_t* rd, int answer) {
  switch (answer) {
    case RP_ANSWER_ABORT: rd->bWriteData = 0; return RP_ANSWER_ABORT;
    case RP_ANSWER_CONTINUE:
    case RP_ANSWER_SKIP:
      rd->bWriteData = 0;
      rd->bSkipRest = 1;
      return RC_REST_OBJ_SKIPPED;
    case RP_ANSWER_RETRY: rd->replaceMode = RR_MODE_AT_ONCE; return RP_ANSWER_RETRY;
    // Stored as REPLACE ALL, so rcHandleInUseCallBack reopens later in-use objects without asking.
    case RP_ANSWER_ALL:
      rcSetReplaceFile(rObj, RR_REPLACE_ALL);
      rd->replaceMode = RR_MODE_AT_ONCE;
      return RP_ANSWER_RETRY;
    case RP_ANSWER_NONE:
      if (ro && ro->cbDataP) ro->cbDataP->existsFlag = 1;
      rd->replaceMode = RR_MODE_ASK;
      rd->bWriteData = 0;
      return RC_REST_OBJ_SKIPPED;
    default: return answer;
  }
}

}  // namespace

int rcHandleAccessCallBack(void* rObj, RestoreSpec_t*, RestoreData_t* rd) {
  RestorePrivObject_t* ro = obj(rObj);
  recordDest(ro, rd);
  if (ro && ro->cbDataP) ro->cbDataP->bInUse = 0;
  int answer = report(ro, RCB_ACCESS_DENIED, RC_ACCESS_DENIED);
  return deniedAnswer(rObj, ro, rd, answer);
}

int rcHandleInUseCallBack(void* rObj, RestoreSpec_t*, RestoreData_t* rd) {
  // This platform has no replacement at reboot (psReplaceOnReboot answers
  // 906), so an in-use destination is asked about like a denied one and a
  // "replace" answer only opens it again; it never moves the object aside.
  RestorePrivObject_t* ro = obj(rObj);
  recordDest(ro, rd);
  if (ro && ro->cbDataP) ro->cbDataP->bInUse = 1;
  // Once REPLACE ALL is in force the question counts as answered: deniedAnswer sets the at-once
  // mode and returns 143.
  int answer = rcGetReplaceFile(rObj, nullptr) == RR_REPLACE_ALL
                   ? RP_ANSWER_ALL
                   : report(ro, RCB_ACCESS_DENIED, RC_ACCESS_DENIED);
  return deniedAnswer(rObj, ro, rd, answer);
}

namespace {

int fileExistsAnswer(void* rObj, RestoreData_t* rd, int answer) {
  RestorePrivObject_t* ro = obj(rObj);
  switch (answer) {
    case RP_ANSWER_ABORT: rd->bWriteData = 0; return RP_ANSWER_ABORT;
    case RP_ANSWER_YES:
      rd->replaceMode = RR_MODE_CHECKED;
      rd->bWriteData = 1;
      return 0;
    case RP_ANSWER_NO:
      rd->bSkipped = 1;
      rd->bWriteData = 0;
      return RC_REST_OBJ_SKIPPED;
    case RP_ANSWER_ALL:
      rd->bWriteData = 1;
      // Stored as YES (2), not ALL (4): later existing files are opened in checked mode, and a
      // denied or in-use one is still asked about.
      rcSetReplaceFile(rObj, RR_REPLACE_YES);
      rd->replaceMode = RR_MODE_CHECKED;
      return 0;
    case RP_ANSWER_NONE:
      rcSetReplaceFile(rObj, RR_REPLACE_NO);
      if (ro && ro->cbDataP) ro->cbDataP->replaceFile = 0;
      rd->replaceMode = RR_MODE_ASK;
      rd->bSkipped = 1;
      rd->bWriteData = 0;
      return RC_REST_OBJ_SKIPPED;
    // Takes every other answer, including the 140 that report gives without a callback; the object
    // is not written.
    default: rd->bWriteData = 0; return RC_REST_OBJ_SKIPPED;
  }
}

}  // namespace

int rcHandleFileExistsCallBack(void* rObj, RestoreSpec_t*, RestoreData_t* rd) {
  RestorePrivObject_t* ro = obj(rObj);
  recordDest(ro, rd);
  dcListItem_t* pair = rd->bSubFile ? rd->subFileEntry : nullptr;
  // The two components of a sub-file pair become one file: the first one
  // asks and the other follows its answer.
  if (pair && !rd->bSubFileDecides)
    return fileExistsAnswer(rObj, rd, pair->skipped ? RP_ANSWER_NO : RP_ANSWER_YES);
  int rc = fileExistsAnswer(rObj, rd, report(ro, RCB_FILE_EXISTS, RC_FILE_EXISTS));
  if (pair) {
    // Derived from bWriteData, so YES and ALL let the second component through, while NO, NONE and
    // an abort make it skip. This relies on the deciding component being handled first.
    pair->skipped = rd->bWriteData ? 0 : 1;
    pair->answered = 1;
  }
  return rc;
}

int rcHandleDiskFullCallBack(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, int rc) {
  RestorePrivObject_t* ro = obj(rObj);
  // With reporting off, rc stands in for the answer and comes back unchanged through the
  // space-code cases below, with bWriteData untouched.
  int answer = rd->bReportStatus ? report(ro, RCB_DISK_FULL, rc) : rc;
  switch (answer) {
    case RP_ANSWER_ABORT: rd->bWriteData = 0; return RP_ANSWER_ABORT;
    case RC_DISK_FULL:
    case RC_QUOTA_EXCEEDED: return answer;
    case RP_ANSWER_RETRY:
      // An object set is restored as a whole: writing it again cannot
      // make room, so the space failure ends it.
      if (spec && spec->objectSetName && spec->objectSetName[0]) {
        rd->bWriteData = 0;
        return rc;
      }
      return RP_ANSWER_RETRY;
    case RP_ANSWER_SKIP:
      rcAbandonRestoreFile(rd);
      rd->bWriteData = 0;
      return RC_REST_OBJ_SKIPPED;
    default: rd->bWriteData = 0; return RP_ANSWER_SKIP;
  }
}

namespace {

size_t lenOf(const char* s) { return s ? strlen(s) : 0; }

// A single-file request restores only the directory it names.
int namesTheSource(const RestoreSpec_t* spec, const fileSpec_t* destination, const char* path,
                   const char* name) {
  if (!destination) return 1;
  const fileSpec_t* src = spec->srcFileSpec;
  // Path and name are joined before comparing, so it does not matter where either side splits:
  // "/a" + "/b/c" equals "/a/b" + "/c".
  const std::string entry = std::string(path ? path : "") + (name ? name : "");
  const std::string wanted =
      std::string(src && src->hl ? src->hl : "") + (src && src->ll ? src->ll : "");
  if (destination->bIsFSCaseSensitive) return entry == wanted ? 1 : 0;
  // The sizes are compared first because strncasecmp stops after entry.size() characters and would
  // accept an entry that is only a prefix of the source.
  return entry.size() == wanted.size() && strncasecmp(entry.c_str(), wanted.c_str(), entry.size()) == 0
             ? 1
             : 0;
}

// The PRESERVEPATH rule shared by both directories-only settings.
int neededByPath(const RestoreSpec_t* spec, const fileSpec_t* destination,
                 const fileSpec_t* object, size_t entryLen) {
  // Only lengths are compared. With source path "/home/a" (7), the entry "/home/a/b" (9) lies
  // below it and is needed; "/home" (5) is needed only under COMPLETE or by the checks that
  // follow.
  const size_t srcLen = spec->srcFileSpec ? lenOf(spec->srcFileSpec->hl) : 0;
  if (srcLen < entryLen || spec->preservePath == RL_PRESERVE_COMPLETE) return 1;
  // targetPathLen is the length of the leading part that already exists, set by rmInitFinalSpec; a
  // longer object name means directories may have to be made.
  if (!destination) return lenOf(object->hl) + lenOf(object->ll) > spec->targetPathLen ? 1 : 0;
  if (spec->preservePath == RL_PRESERVE_PARTIAL) return entryLen == srcLen ? 1 : 0;
  return 0;
}

}  // namespace

int rcIsDirectoryNeeded(RestoreSpec_t* spec, fileSpec_t* destination, fileSpec_t* object,
                        char* path, char* name) {
  // The checks run from strongest to weakest, and a missing request or query counts as needed.
  if (!spec || !object) return 1;
  if (object->nameSpace == RP_NS_VOLUME_ROOT) return 1;
  const size_t pathLen = lenOf(path), nameLen = lenOf(name);
  // The root itself only when the query asks for nothing below it.
  if (pathLen < 2 && nameLen < 2 && (lenOf(object->hl) > pathLen || lenOf(object->ll) > nameLen))
    return 0;
  if (!spec->bDirsOnly) {
    if (spec->bSingleFile) return namesTheSource(spec, destination, path, name);
    if (spec->preservePath == RL_PRESERVE_NONE) {
      if (destination) return 0;
      return lenOf(object->hl) + lenOf(object->ll) > spec->targetPathLen ? 1 : 0;
    }
  } else {
    // Under directories-only, PRESERVE_NONE wins over the single-file test; in the branch above
    // the single-file test comes first.
    if (spec->preservePath == RL_PRESERVE_NONE) return 1;
    if (spec->bSingleFile) return namesTheSource(spec, destination, path, name);
  }
  return neededByPath(spec, destination, object, pathLen + nameLen);
}
