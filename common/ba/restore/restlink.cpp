#include "common/ba/restore/restlink.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/thrd/psthread.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restwrite.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/hlopen.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

int report(RestorePrivObject_t* ro, int type, int value) {
  if (!ro || !ro->callback) return RP_ANSWER_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

// The parent of spec's full name, walked from its file space following only
// a link the restore cannot have made: 0 with the descriptor and the leaf;
// else the walk's code.
int openParent(fileSpec_t* spec, char** full, PsFd* dir, const char** leaf) {
  *full = fmGetFullName(spec);
  if (!*full) return RC_NO_MEMORY;
  int fd = -1;
  int rc = psOpenParentByRule(spec->fs, *full, hlRestoreLinkRule(), &fd, leaf, nullptr);
  if (rc == 0) dir->fd = fd;
  return rc;
}

// lstat of spec's object: 1 when it exists (st filled), else 0.
int lstatDest(fileSpec_t* spec, struct stat* st) {
  char* full = fmGetFullName(spec);
  return full && psLstat(full, st) == 0 ? 1 : 0;
}

// Creates the missing directories of spec's path: 0 or the directory code.
int makeParents(fileSpec_t* spec) {
  char errPath[FIO_PATH_LIMIT] = "";
  int rc = fioMkDirPath(spec, errPath);
  if (rc != 0) TRACE(TR_RESTORE, "restlink: cannot make directories of '%s', rc=%d\n", errPath, rc);
  return rc;
}

std::atomic<unsigned> gLinkSerial{0};

}  // namespace

int rpCreateSymlink(const char* target, const char* linkName, unsigned mode,
                    unsigned char generation) {
  TRACE(TR_RESTORE, "rpCreateSymlink %s %s mode %d genvalue %d\n", target ? target : "",
        linkName ? linkName : "", static_cast<int>(mode), static_cast<int>(generation));
  if (!target || !linkName) {
    errno = EINVAL;
    return -1;
  }
  // Linux gives every symbolic link the bits 0777 and applies no creation
  // mask to it, so the recorded mode needs no umask change (which would
  // reach every thread creating files meanwhile).
  int fd = -1;
  const char* leaf = nullptr;
  errno = 0;
  int rc = psOpenParentNoFollow(nullptr, linkName, &fd, &leaf, nullptr);
  if (rc != 0) {
    errno = rc == RC_NOT_FOUND ? ENOENT : (errno != 0 ? errno : EACCES);
    return -1;
  }
  int r = psSymlinkAt(target, fd, leaf);
  int saved = errno;
  psClose(fd);
  errno = saved;
  return r;
}

int rlSymlinkCode(int err, int zeroLength) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return RC_DIR_MISSING;
    case EACCES:
    case EEXIST:
    case ETXTBSY:
    case EROFS: return RC_ACCESS_DENIED;
    case ENFILE: return RC_LINK_NO_HANDLES;
    case ENOSPC: return RC_DISK_FULL;
    case ENAMETOOLONG: return zeroLength ? RC_LINK_FAILED : RC_OPERAND_TOO_LONG;
    case ENOSYS: return RC_LINK_UNSUPPORTED;
    case ELOOP: return RC_LINK_LOOP;
    default: return RC_LINK_FAILED;
  }
}

int rlUnlinkDest(fileSpec_t* dest) {
  if (rcCheckDestName(dest) != 0) return RC_SESSION_FAILURE;
  char* full = nullptr;
  PsFd dir(-1);
  const char* leaf = nullptr;
  int rc = openParent(dest, &full, &dir, &leaf);
  if (rc == RC_NOT_FOUND) return 0;  // no parent, so nothing to remove
  if (rc != 0) return rc;
  if (psUnlinkAt(dir.fd, leaf, 0) != 0 && errno != ENOENT) return TransErrno(errno, "unlinkat");
  return 0;
}

int rlLinkDest(fileSpec_t* target, fileSpec_t* member, int over, int* err) {
  *err = 0;
  if (rcCheckDestName(target) != 0 || rcCheckDestName(member) != 0) return RC_SESSION_FAILURE;
  char* tFull = nullptr;
  char* mFull = nullptr;
  PsFd tDir(-1), mDir(-1);
  const char* tLeaf = nullptr;
  const char* mLeaf = nullptr;
  int rc = openParent(target, &tFull, &tDir, &tLeaf);
  if (rc == 0) rc = openParent(member, &mFull, &mDir, &mLeaf);
  if (rc != 0) {
    *err = rc == RC_NOT_FOUND ? ENOENT : EACCES;
    return -1;
  }
  if (!over) {
    if (psLinkAt(tDir.fd, tLeaf, mDir.fd, mLeaf) == 0) return 0;
    *err = errno;
    return -1;
  }
  // The new name appears only when the link is complete: made under a
  // temporary name in the member's directory and renamed over it.
  char tmp[64];
  snprintf(tmp, sizeof tmp, ".rvqlink.%08x%04x", static_cast<unsigned>(psGetPID()),
           gLinkSerial.fetch_add(1) & 0xFFFF);
  if (psLinkAt(tDir.fd, tLeaf, mDir.fd, tmp) != 0) {
    *err = errno;
    return -1;
  }
  if (psRenameAt(mDir.fd, tmp, mDir.fd, mLeaf) != 0) {
    *err = errno;
    psUnlinkAt(mDir.fd, tmp, 0);
    return -1;
  }
  return 0;
}

fileSpec_t* GetDestName(const RestEntry_t* entry) {
  if (!entry) return nullptr;
  return fmNewFileSpec(entry->place->destFs ? entry->place->destFs : entry->place->fs,
                       entry->place->destHl ? entry->place->destHl : entry->place->hl,
                       entry->destLl ? entry->destLl : entry->ll);
}

namespace {

// Restores member with its own data, repeating on the retry answers (the
// writer takes each open's mode from the shared setting itself).
int restoreWithData(void* rObj, RestoreSpec_t* spec, RestEntry_t* member,
                    rlRestoreOne_t restoreOne) {
  if (!restoreOne) return RC_INVALID_PARM;
  int rc;
  // Bounded: a retry answer comes from the user or the media wait.
  for (int round = 0; round < 64; ++round) {
    rc = restoreOne(rObj, spec, member);
    if (rc != RP_ANSWER_RETRY && rc != 907) break;
  }
  return rc;
}

// Reports a member linked or found linked: restoring, then restored.
int reportLinked(RestorePrivObject_t* ro, RestEntry_t* member) {
  int answer = RP_ANSWER_CONTINUE;
  if (!member->done) {
    report(ro, RCB_RESTORING, 0);
    answer = report(ro, RCB_RESTORED, 0);
  }
  member->done = 1;
  return answer == RP_ANSWER_CONTINUE ? 0 : answer;
}

// The reports about a member name the member: its server and destination
// names stay in the list's pool while the list is walked; dest lives only
// while the member is handled.
void nameMember(RestorePrivObject_t* ro, RestEntry_t* member, fileSpec_t* dest) {
  if (!ro || !ro->cbDataP) return;
  rCallBackData* cb = ro->cbDataP;
  cb->fsID = member->place->fsID;
  cb->srcFs = member->place->fs;
  cb->srcHl = member->place->hl;
  cb->srcLl = member->ll;
  cb->fs = member->place->destFs;
  cb->hl = member->place->destHl;
  cb->ll = member->destLl;
  cb->attrP = rlRecordAttrib(ro, member);
  cb->destSpecP = dest;
}

enum class Step { Next, Stop };

// rlLinkDest, the member's directory keeping the times it had before: a
// directory restored before the link is made into it keeps its own. They
// are read and put back through the walk the restore writes by.
int linkKeepingDirTimes(fileSpec_t* target, fileSpec_t* member, int over, int* err) {
  fileSpec_t* dir = fmNewFileSpec(member->fs ? member->fs : "", member->hl ? member->hl : "", "");
  Attrib before{};
  const bool have = dir && hlRestoredDirTimes(dir, &before) == 0;
  int rc = rlLinkDest(target, member, over, err);
  if (rc == 0 && have) hlChgRestoredTimes(dir, &before);
  fmDeleteFileSpec(dir);
  return rc;
}

// One member after the link target: links it, finds it linked, or restores
// it with its own data. *rc is the member's result.
Step linkMember(void* rObj, RestoreSpec_t* spec, RestEntry_t* target, RestEntry_t* member,
                rlRestoreOne_t restoreOne, int* rc) {
  RestorePrivObject_t* ro = obj(rObj);
  fileSpec_t* tSpec = GetDestName(target);
  fileSpec_t* mSpec = GetDestName(member);
  if (!tSpec || !mSpec) {
    fmDeleteFileSpec(tSpec);
    fmDeleteFileSpec(mSpec);
    *rc = RC_NO_MEMORY;
    return Step::Stop;
  }
  nameMember(ro, member, mSpec);
  struct stat ts {}, ms {};
  int tExists = lstatDest(tSpec, &ts);
  int mExists = lstatDest(mSpec, &ms);
  int mode = RR_MODE_ASK;
  const int file = rcGetReplaceFile(ro, &mode);
  Step step = Step::Next;
  int err = 0;
  if (tExists && mExists && ts.st_dev == ms.st_dev && ts.st_ino == ms.st_ino) {
    if (mode != RR_MODE_ASK || member->done) {
      *rc = reportLinked(ro, member);
    } else if (file == RR_REPLACE_NO) {
      *rc = 0;
    } else {
      int answer = report(ro, RCB_FILE_EXISTS, RC_FILE_EXISTS);
      if (answer == RP_ANSWER_YES) {
        *rc = reportLinked(ro, member);
      } else if (answer == RP_ANSWER_ALL) {
        rcSetReplaceFile(ro, RR_REPLACE_YES);
        *rc = reportLinked(ro, member);
      } else if (answer == RP_ANSWER_NONE) {
        *rc = 0;
        step = Step::Stop;
      } else {
        *rc = answer;
      }
    }
  } else if (mExists) {
    // An unrelated object at the member's name: with replace allowed the
    // link takes its place, else the per-object restore asks or keeps it.
    bool replace = file == RR_REPLACE_YES || file == RR_REPLACE_ALL || mode != RR_MODE_ASK;
    if (replace && tExists && target->place->destFs && member->place->destFs &&
        strcmp(target->place->destFs, member->place->destFs) == 0 && !S_ISDIR(ms.st_mode) &&
        linkKeepingDirTimes(tSpec, mSpec, 1, &err) == 0)
      *rc = reportLinked(ro, member);
    else
      *rc = restoreWithData(rObj, spec, member, restoreOne);
  } else if (tExists && target->place->destFs && member->place->destFs &&
             strcmp(target->place->destFs, member->place->destFs) == 0 &&
             linkKeepingDirTimes(tSpec, mSpec, 0, &err) == 0) {
    *rc = reportLinked(ro, member);
  } else {
    *rc = restoreWithData(rObj, spec, member, restoreOne);
  }
  if (*rc == 0) member->done = 1;
  if (ro && ro->cbDataP && ro->cbDataP->destSpecP == mSpec) ro->cbDataP->destSpecP = nullptr;
  fmDeleteFileSpec(tSpec);
  fmDeleteFileSpec(mSpec);
  return step;
}

}  // namespace

int HardLinkRestore(void* rObj, RestoreSpec_t* spec, RestEntry_t* head, int headRc,
                    rlRestoreOne_t restoreOne) {
  if (!head) return RC_INVALID_PARM;
  RestorePrivObject_t* ro = obj(rObj);
  if (ro && ro->rpType != RP_BACKUP && ro->rpType != RP_ARCHIVE) return headRc;
  if (!(head->type & RL_TYPE_HARDLINK) || !head->nextLink) return headRc;
  RestEntry_t* target = head;
  RestEntry_t* member = head->nextLink;
  int rc = headRc;
  if (headRc != 0) {
    // The group's data goes through the first member that can be restored.
    target = nullptr;
    for (; member; member = member->nextLink) {
      if (member->done) continue;
      rc = restoreWithData(rObj, spec, member, restoreOne);
      member->done = 1;
      if (rc == 0) {
        target = member;
        member = member->nextLink;
        break;
      }
    }
    if (!target) return rc;
  }
  for (; member; member = member->nextLink)
    if (linkMember(rObj, spec, target, member, restoreOne, &rc) == Step::Stop) break;
  return rc;
}

int HandleHardLink(void* rObj, RestoreSpec_t*, RestoreData_t* rd, fileSpec_t* firstAlias) {
  if (!rd || !rd->destSpec || !firstAlias) return RC_INVALID_PARM;
  RestorePrivObject_t* ro = obj(rObj);
  char* dest = fmGetFullName(rd->destSpec);
  char* first = fmGetFullName(firstAlias);
  if (!dest || !first) return RC_NO_MEMORY;
  bool differ = strcmp(dest, first) != 0;
  struct stat st {};
  if (psLstat(dest, &st) == 0) {
    int mode = RR_MODE_ASK;
    const int file = rcGetReplaceFile(ro, &mode);
    bool unlink = false;
    if (mode == RR_MODE_AT_ONCE) {
      unlink = true;
    } else if (mode == RR_MODE_CHECKED) {
      // Bounded: each further check follows a retry answer of the user.
      for (int round = 0;; ++round) {
        if (psAccess(dest, W_OK) == 0) break;
        int err = errno;
        if ((err != EACCES && err != EPERM) || round >= 64) return 0;
        int answer = report(ro, RCB_ACCESS_DENIED, RC_ACCESS_DENIED);
        if (answer == RP_ANSWER_SKIP) return 0;
        if (answer != RP_ANSWER_RETRY) return answer;
      }
      unlink = true;
    } else if (file == RR_REPLACE_PROMPT) {
      int answer = report(ro, RCB_FILE_EXISTS, RC_FILE_EXISTS);
      if (answer == RP_ANSWER_YES) {
        if (psAccess(dest, W_OK) != 0) {
          if (errno == EACCES || errno == EPERM) report(ro, RCB_ACCESS_DENIED, RC_ACCESS_DENIED);
          return 0;
        }
        unlink = true;
      } else if (answer == RP_ANSWER_ALL) {
        rcSetReplaceFile(ro, RR_REPLACE_YES);
        rcSetOverWrite(ro, rd);
        unlink = true;
      } else {
        if (answer == RP_ANSWER_NONE) {
          rcSetReplaceFile(ro, RR_REPLACE_NO);
          rcSetOverWrite(ro, rd);
        }
        return 0;
      }
    } else {
      report(ro, RCB_FILE_EXISTS, 0);
      return 0;
    }
    if (unlink && differ) {
      int rc = rlUnlinkDest(rd->destSpec);
      if (rc != 0) {
        TRACE(TR_RESTORE, "HandleHardLink: destination '%s' not removed, rc=%d\n", dest, rc);
        report(ro, RCB_FAILED, rc);
        return rc;
      }
    }
  }
  report(ro, RCB_RESTORING, 0);
  int err = 0;
  int rc = rlLinkDest(firstAlias, rd->destSpec, 0, &err);
  if (rc != 0 && rc != RC_SESSION_FAILURE && (err == ENOENT || err == ENOTDIR)) {
    rc = makeParents(rd->destSpec);
    if (rc == 0) rc = rlLinkDest(firstAlias, rd->destSpec, 0, &err);
    else err = 0;
  }
  if (rc == -1) rc = TransErrno(err, "linkat");
  if (rc == 0) {
    report(ro, RCB_RESTORED, 0);
    return 0;
  }
  TRACE(TR_RESTORE, "HandleHardLink: System link command failed, rc=%d\n", rc);
  report(ro, RCB_FAILED, rc);
  return rc;
}

namespace {

// Makes the link in its directory as the restore's file creates reach it
// (the thread's kept descriptor, or the walk that refuses links on the way),
// whatever held the name before removed first. 0 with *dirFd (not ours to
// close) and *leaf; -1 with *err; else the walk's or the removal's code.
int linkInParent(fileSpec_t* dest, const char* full, const char* text, int* dirFd,
                 const char** leaf, int* err) {
  *err = 0;
  int rc = hlRestoreParent(dest, full, dirFd, leaf, true);
  if (rc == RC_NOT_FOUND) {
    *err = ENOENT;  // no parent, so nothing to remove either
    return -1;
  }
  if (rc != 0) return rc;
  if (psUnlinkAt(*dirFd, *leaf, 0) != 0 && errno != ENOENT) return TransErrno(errno, "unlinkat");
  if (psSymlinkAt(text, *dirFd, *leaf) != 0) {
    *err = errno;
    return -1;
  }
  return 0;
}

}  // namespace

int rlMakeSymlink(void* rObj, fileSpec_t* dest, const char* text, const Attrib* attr) {
  if (!dest || !text || !attr) return RC_INVALID_PARM;
  RestorePrivObject_t* ro = obj(rObj);
  char* full = fmGetFullName(dest);
  if (!full) return RC_NO_MEMORY;
  int answer = report(ro, RCB_RESTORING, 0);
  if (answer != RP_ANSWER_CONTINUE) return answer;
  if (rcCheckDestName(dest) != 0) return RC_SESSION_FAILURE;
  const int empty = text[0] == '\0';
  int err = 0;
  int dirFd = -1;
  const char* leaf = nullptr;
  // Linux gives every symbolic link the bits 0777 and applies no creation
  // mask to it, so the recorded mode needs no umask change.
  int rc = linkInParent(dest, full, text, &dirFd, &leaf, &err);
  // The system refuses an empty link text with ENOENT whatever exists:
  // making directories for it would only leave them behind.
  if (rc == -1 && !empty && (err == ENOENT || err == ENOTDIR)) {
    rc = makeParents(dest);
    if (rc == 0) rc = linkInParent(dest, full, text, &dirFd, &leaf, &err);
  }
  // A link on the way fails this object alone.
  if (rc == RC_SYMLINK) report(ro, RCB_FAILED, rc);
  if (rc != 0 && rc != -1) return rc;
  rc = 0;
  if (err != 0) {
    rc = rlSymlinkCode(err, empty);
    TRACE(TR_RESTORE, "rlMakeSymlink: '%s' -> '%s' failed, errno=%d rc=%d\n", full, text, err, rc);
  }
  if (rc == 0) {
    if (psRealUid() == 0 &&
        psFchownAt(dirFd, leaf, attr->dep.uid, attr->dep.gid, AT_SYMLINK_NOFOLLOW) != 0)
      TRACE(TR_RESTORE, "rlMakeSymlink: owner of '%s' not set, errno=%d\n", full, errno);
    answer = report(ro, RCB_RESTORED, 0);
    return answer == RP_ANSWER_CONTINUE ? 0 : answer;
  }
  if (rc == RC_DISK_FULL) {
    answer = report(ro, RCB_DISK_FULL, RC_DISK_FULL);
    return answer == RP_ANSWER_CONTINUE ? 0 : answer;
  }
  report(ro, RCB_FAILED, rc);
  return rc;
}
