/*
 * Creates, fills, closes and deletes backup groups on the server. A top-level group's leader is
 * first inserted under a temporary path; members are assigned to it, and closing renames it to its
 * final path, so an interrupted run leaves a leader that the next opening of the same group can
 * find and remove. baOpenGroup records the group in the backup specification's ids and tables, and
 * gtCheckAddGroup and the walk's calls depend on those, so it has to run first. Most server work
 * is a short transaction whose result comes in two parts, a return code and the server's vote with
 * a reason. Replies to a query are read to their end before the next request uses the session.
 */
#include "common/ba/objects/bagroup.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/ba/walk/bagroupcalls.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/fio/netattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/signon/sesscntl.h"
#include "common/string/strutils.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

namespace {

const char trSrcFile[] = __FILE__;

constexpr int RC_GROUP_FS_UNKNOWN = 124;  // a request's virtual file space is not in its table
constexpr uint8_t kStateActive = 1;
constexpr uint8_t kStateAny = 0xFF;
constexpr uint16_t kUpdObjInfo = 2;  // BackUpd: replace the attributes
constexpr uint8_t kYes = 2;          // the leader insert's yes/no byte
// Below this length a map buffer has at most 1023/8+2 = 129 bytes, so a one-byte length cannot be
// mistaken for the 0xFF that announces a long one.
constexpr unsigned kShortPathMap = 1024;  // a path map below this length has a 1-byte length

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;
using ListPtr = std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)>;

// An empty result means either a null argument or a failed copy, so callers test for null first
// when they need to tell the two apart.
SpecPtr dupSpec(fileSpec_t* s) { return SpecPtr(s ? fmFileSpecDup(s) : nullptr, fmDeleteFileSpec); }

// hi and lo split an id for the %u-%u form of the messages: 0x0000000500000007 is shown as 5-7.
unsigned hi(uint64_t id) { return static_cast<unsigned>(id >> 32); }
unsigned lo(uint64_t id) { return static_cast<unsigned>(id); }

// Lets the string code below take names that may be null without a test at each place.
const char* text(const char* s) { return s != nullptr ? s : ""; }

// One reply of a backup or group query.
struct Reply {
  // One Reply serves a whole loop. nextReply clears only srv and leader beforehand, so the other
  // fields are good only after a call that returned 0, and until the next call.
  uint32_t fsID = 0;
  char hl[CU_QRY_HL_SIZE] = "";
  char ll[CU_QRY_LL_SIZE] = "";
  Attrib attr{};
  ServerAttrib srv{};
  uint8_t leader = 0;
};

// Returns 0 for each reply. The callers take RC_FINISHED and RC_SRV_NO_MATCH as a normal end of
// the list and anything else as a failure.
int nextReply(Sess_o* sess, Reply* r) {
  // Cleared so that an object id or state of the previous reply cannot show through where this one
  // sets none.
  memset(&r->srv, 0, sizeof r->srv);
  r->leader = 0;
  return cuGetBackQryResp(sess, &r->fsID, r->hl, r->ll, &r->attr, nullptr, &r->srv, 0, nullptr,
                          &r->leader, 0, 0, nullptr, 0, nullptr);
}

// A one-item list of ids (items not owned).
ListPtr oneId(uint64_t* id) {
  // No free function is given because the item is the caller's own variable, which must outlive
  // the list.
  ListPtr l(new_LinkedList(nullptr, 0), delete_LinkedList);
  if (l && l->llInsertAtBottom(l.get(), id) == nullptr) l.reset();
  return l;
}

// Appends name's case map to block (1-byte length before a short path map,
// 0xFF and 4 bytes before a long one, no length for the file name's) and
// upper-cases name.
bool appendCaseMap(std::string* name, bool isPath, std::vector<unsigned char>* block) {
  // The buffer is sized by name length: 20 characters get 20/8+2 = 4 bytes. UpperCase changes the
  // name in place and reports in len how much of the map counts.
  std::vector<unsigned char> map(name->size() / 8 + 2);
  int len = 0;
  UpperCase(name->data(), map.data(), &len, 0);
  if (isPath) {
    if (name->size() < kShortPathMap) {
      block->push_back(static_cast<unsigned char>(len));
    } else {
      block->push_back(0xFF);
      // Highest byte first: a length of 300 goes out as 0, 0, 1, 44.
      for (int s = 24; s >= 0; s -= 8) block->push_back(static_cast<unsigned char>(len >> s));
    }
  }
  block->insert(block->end(), map.begin(), map.begin() + len);
  // The vector has already grown by then, so this is a limit on what may be sent, not on memory.
  // The size tested includes the attributes in front of the maps.
  return block->size() <= NAH_MAX_OBJINFO;
}

// The network form of attr: header and dependent part, the dependent size
// recorded in the header when recordSize; with caseMaps the file specification's names are
// upper-cased in place and their maps follow. 0, or 128 when the maps do not
// fit, 102.
int leaderBlock(Attrib* attr, fileSpec_t* spec, bool recordSize, bool caseMaps,
                std::vector<unsigned char>* block) {
  // The block starts at its full size so that the dependent part can be written behind the space
  // of the header; the resize below cuts it to what was used.
  block->assign(NAH_MAX_OBJINFO, 0);
  NetAttribHdr hdr;
  AttribToNet(&hdr, attr);
  const int dep = AttribDepToNetDep(block->data() + NAH_LEN, &attr->dep);
  // Must come before the header is copied into the block, or the recorded size would be missing
  // from what is sent.
  if (recordSize) AttribSetDepAttribSize(&hdr, dep);
  memcpy(block->data(), hdr.bytes, NAH_LEN);
  block->resize(NAH_LEN + dep);
  if (!caseMaps) return 0;
  // Upper-casing works on copies; the specification gets the new names once both maps fit, so on a
  // result of 128 its names are unchanged.
  std::string path = text(spec->hl), name = text(spec->ll);
  if (!appendCaseMap(&path, true, block) || !appendCaseMap(&name, false, block))
    return RC_OPERAND_TOO_LONG;
  int rc = fmSetPathName(spec, path.c_str());
  if (rc == 0) rc = fmSetFileName(spec, name.c_str());
  return rc;
}

// The name 1959 shows for a leftover: the reply's file name, or for a group
// whose name ends in a component "null" the last component of a file space
// that holds a '/'.
std::string leftoverName(const fileSpec_t* spec, const char* replyLl) {
  const char* ll = text(spec->ll);
  const size_t n = strlen(ll);
  const char* fs = text(spec->fs);
  // With a file space "/a/b" and a group "/x/null" the name shown is "b". The length test keeps ll
  // + n - 5 inside the string, and the '/' test makes sure that strrchr finds something.
  if (n >= 5 && strcmp(ll + n - 5, "/null") == 0 && strchr(fs, '/') != nullptr)
    return strrchr(fs, '/') + 1;
  return replyLl;
}

// The query that finds the current and the temporary leaders.
int queryLeaders(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
                 const char* owner, uint8_t state, uint8_t ordering) {
  // Only sends the query, with no lower bound on the date. The caller must then read the replies
  // with nextReply until it returns something other than 0.
  nfDate minusInf;
  dateSetMinusInfinite(&minusInf);
  return cuBackQryEnh(sess, node, spec, objType, 0, 0, owner, state, ordering, &minusInf, 0, 0);
}

// Inserts a new leader in one transaction: begin, open the group, insert the object, end. The
// names in copy decide where the leader lands, so a top-level caller must have set the temporary
// path already.
int createLeader(Sess_o* sess, fileSpec_t* copy, Attrib* attr, uint64_t* groupId,
                 uint8_t objType) {
  int rc = cuBeginTxnEnhanced(sess, 0, 0);
  if (rc != 0) {
    TRACE(TR_GROUPS, "beginGroup: beginTxn failed with %d\n", rc);
    return rc;
  }
  if ((rc = cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, groupId, nullptr)) != 0) {
    TRACE(TR_GROUPS, "GROUP_ACTION_BEGIN for %s failed with %d\n", fmGetFullName(copy), rc);
    return rc;
  }
  std::vector<unsigned char> block;
  // On a case-insensitive file space this upper-cases the names in copy, so the insert below uses
  // the upper-case names and the block carries the maps of the original case.
  if ((rc = leaderBlock(attr, copy, true, fmIsCaseSensitive(copy) == 0, &block)) != 0) return rc;
  const char* owner = sess->sessGetString(sess, SESS_OWNER);
  rc = cuBackInsEnh(sess, copy, objType, attr->mcNum, attr->cgNum, owner, block.data(),
                    static_cast<uint16_t>(block.size()), 0, kYes, nullptr, nullptr, 0, nullptr, 0);
  if (rc != 0) {
    TRACE(TR_GROUPS, "BackInsEnh for %s failed with %d\n", fmGetFullName(copy), rc);
    return rc;
  }
  unsigned char vote = CU_VOTE_COMMIT, dVote = 0;
  unsigned short reason = 0, dReason = 0;
  // The end of the transaction gets the id by address and may change it; the value it leaves is
  // handed to the caller after a commit vote.
  unsigned long long id = *groupId;
  rc = cuEndTxnEnhanced(sess, &vote, &reason, &dVote, &dReason, &id);
  if (rc != 0) return rc;
  // The call can succeed while the server votes against the transaction. Then nothing was stored,
  // and the server's reason becomes the result.
  if (vote != CU_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "BackInsEnh for %s failed with server error %d\n", fmGetFullName(copy),
          reason);
    return reason;
  }
  *groupId = id;
  return 0;
}

// Removes the temporary leaders a killed run of this group left.
int removeLeftovers(Sess_o* sess, fileSpec_t* copy) {
  // The query and the new leader's insert both go under the temporary path.
  const std::string tempPath = std::string(text(copy->hl)) + GROUP_TEMP_LEADER_PATH;
  int rc = fmSetPathName(copy, tempPath.c_str());
  if (rc != 0) return rc;
  if ((rc = cuBeginTxnEnhanced(sess, 0, 0)) != 0) {
    TRACE(TR_GROUPS, "beginGroup: BeginTxn failed with %d\n", rc);
    return rc;
  }
  const char* node = sess->sessGetString(sess, SESS_FROM_NODE);
  if ((rc = queryLeaders(sess, node, copy, GROUP_OBJ_ANY_LEADER, "", kStateAny, 1)) != 0)
    return rc;
  // The ids are collected first and deleted after the last reply, because GroupRecoveryProcess
  // starts a transaction of its own on the session that is still delivering replies.
  std::vector<uint64_t> ids;
  auto r = std::make_unique<Reply>();
  while ((rc = nextReply(sess, r.get())) == 0) {
    try {
      ids.push_back(r->srv.objId);
    } catch (const std::bad_alloc&) {
      // The unread replies have to be taken off the session, or the next request would read them
      // as its answer.
      cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
    nlfprintf(stderr, MSG_GROUP_REMOVING_LEFTOVER, leftoverName(copy, r->ll).c_str(),
              hi(r->srv.objId), lo(r->srv.objId));
    TRACE(TR_GROUPS, "Removing active Group Leader is '%s' Id:%u-%u\n", r->ll, hi(r->srv.objId),
          lo(r->srv.objId));
  }
  if (rc != RC_FINISHED && rc != RC_SRV_NO_MATCH) return rc;
  // A leftover that cannot be deleted is reported to the user and does not stop the new group.
  for (uint64_t id : ids)
    if (GroupRecoveryProcess(sess, id) != 0)
      nlfprintf(stderr, MSG_GROUP_REMOVE_FAILED, hi(id), lo(id));
  return 0;
}

// Runs in a fixed order: find the current leader, list its members for the caller, remove
// temporary leaders, create the new one. Removal has to precede creation, because its query looks
// under the very path where the new leader will be stored and would find it too.
int beginTopLevel(Sess_o* sess, fileSpec_t* copy, Attrib* attr, uint64_t* groupId,
                  uint8_t objType, LinkedList_t* members) {
  int rc = cuBeginTxnEnhanced(sess, 0, 0);
  if (rc != 0) {
    TRACE(TR_GROUPS, "beginGroup: BeginTxn failed with %d\n", rc);
    return rc;
  }
  const char* node = sess->sessGetString(sess, SESS_FROM_NODE);
  const char* owner = sess->sessGetString(sess, SESS_FROM_OWNER);
  if ((rc = queryLeaders(sess, node, copy, GROUP_OBJ_BASE, owner, kStateActive, 1)) != 0)
    return rc;
  uint64_t active = 0;
  auto r = std::make_unique<Reply>();
  while ((rc = nextReply(sess, r.get())) == 0) {
    TRACE(TR_GROUPS, "Active Group Leader is '%s' %c Id:%u-%u\n", r->ll,
          r->srv.objState == kStateActive ? 'A' : 'I', hi(r->srv.objId), lo(r->srv.objId));
    // The query can also return objects that lead no group; they must not be taken for the base.
    if (r->srv.objId == 0 || r->leader == 0) {
      TRACE(TR_GROUPS, "%s is NOT a group leader\n", r->ll);
      continue;
    }
    // With several leaders in the answer the last one counts. If there is none, active stays 0.
    active = r->srv.objId;
  }
  if (rc != RC_FINISHED && rc != RC_SRV_NO_MATCH) return rc;
  // Without an active leader the list stays empty, which baOpenGroup reads as a missing base for a
  // differential backup.
  if (members != nullptr && active != 0 &&
      (rc = baQueryGroupLeaders(sess, node, owner, copy->fsID, active, copy->fsCsType,
                                fmIsCaseSensitive(copy), GROUP_OBJ_ANY, members, 0, 0)) != 0)
    return rc;
  if ((rc = removeLeftovers(sess, copy)) != 0) return rc;
  return createLeader(sess, copy, attr, groupId, objType);
}

// Looks among the parent's members for a subgroup of the same name and returns its id; a new
// leader is created if there is none. Unlike a top-level group, a subgroup has no temporary path,
// and its leader is inserted under the name it keeps.
int beginSubgroup(Sess_o* sess, fileSpec_t* copy, Attrib* attr, uint64_t parent,
                  uint64_t* groupId, uint8_t objType) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRACE(TR_GROUPS, "beginGroup: BeginTxn failed with %d\n", rc);
    return rc;
  }
  const char* node = sess->sessGetString(sess, SESS_FROM_NODE);
  const char* owner = sess->sessGetString(sess, SESS_FROM_OWNER);
  if ((rc = cuBackQryGroups(sess, node, owner, copy->fsID, GROUP_TYPE_PEER, parent, GROUP_OBJ_ANY,
                            nullptr, kStateAny, 0)) != 0) {
    TRACE(TR_GROUPS, "beginGroup: BackQryGroups failed with %d\n", rc);
    return rc;
  }
  bool found = false;
  auto r = std::make_unique<Reply>();
  // A subgroup is stored under the name it is inserted with.
  while ((rc = nextReply(sess, r.get())) == 0) {
    if (strcmp(r->ll, text(copy->ll)) != 0) continue;
    *groupId = r->srv.objId;
    // The loop goes on after a match, since the remaining replies must be read before the session
    // can take another request.
    found = true;
    TRACE(TR_GROUPS, "beginGroup: Found existing subgroup %s Id:%u-%u\n", r->ll,
          hi(r->srv.objId), lo(r->srv.objId));
  }
  if (rc != RC_FINISHED && rc != RC_SRV_NO_MATCH) return rc;
  if (found) return 0;
  return createLeader(sess, copy, attr, groupId, objType);
}

// Makes an entry of name in table; 102 or -1 (entry not made) on failure.
int addEntry(groupTable_t* table, const char* name, uint64_t parent, uint64_t id) {
  // The caller holds the table's mutex. An entry can be allocated and still be unusable, which
  // valid tells, so both cases are tested and the entry is deleted before it gets into the table.
  auto* e = new (std::nothrow) groupEntry_t(name, parent, id, table->pool);
  if (e == nullptr || e->valid == 0) {
    TRACE(TR_GROUPS, "New groupEntry_t failed\n");
    const int rc = e == nullptr ? RC_NO_MEMORY : -1;
    delete e;
    return rc;
  }
  table->gtAddToTable(e);
  return 0;
}

// The temporary-id and rebind checks and the rename of a closing leader
// named by spec (final path in spec->hl). Returns 990, the failing query's
// code, a refused rebind's or rename's reason, or the rename's result.
int closeChecksAndRename(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint64_t groupId,
                         uint32_t mgmtClass, uint32_t copyGroup, bool leaderForm) {
  // Copied as strings because fmSetPathName below replaces the path in spec, and both paths are
  // needed again for the rename.
  const std::string finalPath = text(spec->hl);
  const std::string tempPath = finalPath + GROUP_TEMP_LEADER_PATH;
  const char* node = sess->sessGetString(sess, SESS_FROM_NODE);
  const char* owner = sess->sessGetString(sess, SESS_FROM_OWNER);
  auto r = std::make_unique<Reply>();

  // spec names the temporary leader for the first query and gets its final path back before the
  // second one. Every later step, and the caller after a successful close, relies on that final
  // path.
  int rc = fmSetPathName(spec, tempPath.c_str());
  if (rc != 0) return rc;
  (void)cuBeginTxn(sess);
  if ((rc = queryLeaders(sess, node, spec, objType, owner, kStateActive, 2)) != 0) {
    if (leaderForm) TRACE(TR_GROUPS, "backup query for %s failed rc=%d \n", fmGetFullName(spec), rc);
    return rc;
  }
  bool mismatch = false;
  // Each leader under the temporary path must be the one this run created; another id means that a
  // different run has been at work on the group. All replies are read even after a mismatch, and
  // only the first is traced. An empty answer is no mismatch.
  while ((rc = nextReply(sess, r.get())) == 0) {
    if (r->srv.objId != groupId && !mismatch) {
      mismatch = true;
      TRACE(TR_GROUPS, "Temp group ID %u-%u does not match  %u-%u\n", hi(r->srv.objId),
            lo(r->srv.objId), hi(groupId), lo(groupId));
    }
  }
  if (rc != RC_FINISHED && rc != RC_SRV_NO_MATCH) return rc;
  if (mismatch) return RC_GROUP_FILES_CHANGED;

  if ((rc = fmSetPathName(spec, finalPath.c_str())) != 0) return rc;
  (void)cuBeginTxn(sess);
  if ((rc = queryLeaders(sess, node, spec, objType, owner, kStateActive, 2)) != 0) {
    if (leaderForm) TRACE(TR_GROUPS, "backup query for %s failed rc=%d \n", fmGetFullName(spec), rc);
    return rc;
  }
  // 0 stands for no current leader under the final path. With several replies the last one's class
  // counts.
  uint32_t lastClass = 0;
  bool any = false;
  while ((rc = nextReply(sess, r.get())) == 0) {
    lastClass = r->attr.mcNum;
    any = true;
  }
  if (rc != RC_FINISHED && rc != RC_SRV_NO_MATCH) return rc;
  if (!any) lastClass = 0;
  if (leaderForm) TRACE(TR_GROUPS, "baCloseGroupLeader(): Checking if rebind is needed\n");
  // A group last stored with class 5 and now closed with class 7 is rebound before the rename. On
  // a first backup lastClass is 0 and the rebind is skipped, as there is nothing to move.
  if (lastClass != 0 && lastClass != mgmtClass) {
    if (leaderForm)
      TRACE(TR_GROUPS, "Mgmt class changed, prev='%d', new='%d', rebinding.\n",
            static_cast<int>(lastClass), static_cast<int>(mgmtClass));
    (void)cuBeginTxn(sess);
    // Runs in a transaction of its own, before the rename. A failure or refusal here returns
    // early, and the new leader stays under its temporary path.
    if ((rc = cuBackRebind(sess, spec, objType, copyGroup, mgmtClass)) != 0) return rc;
    unsigned char vote = CU_VOTE_COMMIT, reason = 0;
    if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) return rc;
    if (vote != CU_VOTE_COMMIT) {
      TRACE(TR_GROUPS, "ba rebind group server error %d on rebind\n", reason);
      return reason;
    }
  }

  rc = cuBeginTxnEnhanced(sess, 0, 1);
  TRACE(TR_GROUPS, "Renaming %s%s to %s%s\n", tempPath.c_str(), text(spec->ll), finalPath.c_str(),
        text(spec->ll));
  // Remembers whether a transaction is open, so that the abort below is sent for a failed rename
  // and not for a failed begin.
  const bool begun = rc == 0;
  if (rc == 0)
    rc = cuBackRenameEnhanced(sess, spec->fsCsType, spec->fsID, objType, tempPath.c_str(),
                              text(spec->ll), finalPath.c_str(), text(spec->ll), 1, '/');
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  if (rc == 0) {
    rc = cuEndTxn(sess, &vote, &reason);
  } else if (begun) {
    // A rename that could not be sent leaves no transaction open behind it,
    // so the caller's removal of the leader can run on the session.
    unsigned char abort = CU_VOTE_ABORT, ignored = 0;
    (void)cuEndTxn(sess, &abort, &ignored);
  }
  if (rc != 0) {
    // The rename did not happen: the leader stays temporary and the caller
    // removes it as after any failed close.
    TRACE(TR_GROUPS, "baCloseGroup error %d on rename\n", rc);
    return rc;
  }
  // Unlike the other refusals in this function, this one is also shown to the user.
  if (vote != CU_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "baCloseGroup server error %d on rename\n", reason);
    nlfprintf(stderr, MSG_GROUP_RENAME_REFUSED, static_cast<int>(reason));
    return reason;
  }
  return 0;
}

}  // namespace

// Gives the specification the name under which a group's leader is stored: group "g1" becomes the
// file name "/g1". baOpenGroup and gtCheckAddGroup strip that slash again for their table keys.
void baSetGroupFileSpecName(fileSpec_t* spec, const char* fsName, const char* path,
                            const char* groupName) {
  fmSetFileSpace(spec, fsName);
  // The leader's file space exists only on the server.
  if (char* v = mpStrDup(spec->memPool, text(fsName))) spec->virtualFSName = v;
  fmSetPathName(spec, path != nullptr ? path : "");
  fmSetFileName(spec, (std::string("/") + text(groupName)).c_str());
}

// A parent of 0 asks for a top-level group, any other value for a subgroup of that parent. members
// is used for top-level groups only and may be null.
int beginGroup(Sess_o* sess, fileSpec_t* spec, Attrib* attr, uint64_t parent, uint64_t* groupId,
               uint64_t* unused, uint8_t objType, LinkedList_t* members) {
  (void)unused;
  if (spec == nullptr || attr == nullptr || groupId == nullptr) return RC_INVALID_PARM;
  // The steps below change the path and the case of the names, so they work on a copy and the
  // caller's specification keeps its own.
  SpecPtr copy = dupSpec(spec);
  if (!copy) return RC_NO_MEMORY;
  if (parent == 0) return beginTopLevel(sess, copy.get(), attr, groupId, objType, members);
  return beginSubgroup(sess, copy.get(), attr, parent, groupId, objType);
}

// Starts a group and makes it the current one of spec. The session stays locked from the
// file-space preparation to the return; the tables are locked only while entries are added. On
// success spec holds the group's id and file space, groupTable holds the group itself, and
// groupTable2 the subgroups of the previous backup.
int baOpenGroup(Sess_o* sess, backupSpec* spec, fileSpec_t* groupSpec, Attrib* attr,
                uint8_t objType, LinkedList_t* attribList, const char* listFile) {
  if (spec == nullptr || groupSpec == nullptr || attr == nullptr) return RC_INVALID_PARM;
  // The system-state file space is accepted only from a specification marked as a system object.
  if (!groupSpec->isSystemObject && strcasecmp(text(groupSpec->fs), GROUP_SYSTEM_STATE_FS) == 0)
    return RC_GROUP_SYSTEM_STATE;
  // Tables that could not be made leave nothing to record the group in:
  // refused before anything reaches the server.
  if (spec->groupTable == nullptr || !spec->groupTable->valid || spec->groupTable2 == nullptr ||
      !spec->groupTable2->valid)
    return RC_NO_MEMORY;
  int rc;
  if (attribList != nullptr && listFile != nullptr && (rc = BuildAttribList(listFile, attribList)) != 0) {
    TRACE(TR_GROUPS, "baOpenGroup() Exit.  BuildAttribList() failed.  rc = %d\n", rc);
    return rc;
  }
  // Releases the session lock on every return below, early ones included.
  struct SessLock {
    Sess_o* s;
    ~SessLock() { sessLock(s, FREELOCK); }
  };
  sessLock(sess, GETLOCK);
  SessLock held{sess};
  const char* ll = text(groupSpec->ll);
  // The table key has no leading slash: "/g1" is recorded as "g1".
  const std::string groupName = ll[0] == '/' ? ll + 1 : ll;

  char serverName[FS_NAME_MAX + 1];
  // Must precede beginGroup, which copies groupSpec: whatever was set in it later would miss the
  // copy.
  if ((rc = fsPrepareFilespace(sess, spec->corrCTable, spec->corrSTable, groupSpec, serverName,
                               "group")) != 0) {
    TRACE(TR_GROUPS, "fsPrepareFilespace for %s failed with %d\n", text(groupSpec->fs), rc);
    return rc;
  }
  // The list owns its members and frees them with rpFreeGroupMember, on the error returns too.
  ListPtr members(new_LinkedList(rpFreeGroupMember, 0), delete_LinkedList);
  if (!members) return RC_NO_MEMORY;
  uint64_t id = 0;
  if ((rc = beginGroup(sess, groupSpec, attr, 0, &id, nullptr, objType, members.get())) != 0) {
    TRACE(TR_GROUPS, "beginGroup for %s failed with %d\n", groupName.c_str(), rc);
    return rc;
  }
  // The new leader already exists on the server at this point. Its id is therefore stored in spec
  // even though the call fails, so that the caller can still name it; inGroup is left as it was.
  if (objType == GROUP_OBJ_DIFF && members->head == nullptr) {
    TRACE(TR_GROUPS, "NO base for a differential backup\n");
    spec->groupId = id;
    return RC_GROUP_NO_BASE;
  }
  groupTable_t* prior = spec->groupTable2;
  groupTable_t* table = spec->groupTable;
  {
    // Both mutexes are held while the tables are filled, groupTable's first. Code that needs both
    // should take them in the same order to avoid a deadlock.
    pkMutexNestedGuard lock(table->mutex);
    if (!lock.held()) return lock.rc();
    pkMutexNestedGuard priorLock(prior->mutex);
    if (!priorLock.held()) return priorLock.rc();
    for (llNode_t* n = members->head; n != nullptr; n = n->next) {
      auto* m = static_cast<groupMember_t*>(n->data);
      // Plain members are left out: the prior table answers which subgroup a name had, and those
      // are leaders.
      if (m->isGroupLeader != 1) {
        TRACE(TR_GROUPS, "Not Adding %s to priorTable\n", m->name);
        continue;
      }
      TRACE(TR_GROUPS, "Adding %s to priorTable\n", m->name);
      if ((rc = addEntry(prior, m->name, m->groupId, m->objId)) != 0) return rc;
    }
    members.reset();
    // A top-level group is recorded as its own parent, with the same id in both places.
    if ((rc = addEntry(table, groupName.c_str(), id, id)) != 0) return rc;
  }
  // Set last, after both tables are complete. gtCheckAddGroup later uses groupId as the parent of
  // new subgroups and groupFsId as their file space.
  spec->groupId = id;
  spec->groupFsId = groupSpec->fsID;
  spec->inGroup = 1;
  groupSpec->groupObjId = id;
  TRACE(TR_GROUPS, "OpenGroup setting ObjId %u-%u and fsID %d for fs %s\n", hi(id), lo(id),
        static_cast<int>(groupSpec->fsID), text(groupSpec->fs));
  return 0;
}

// Makes sure that the member's subgroup exists. A name found in the table costs no server call;
// otherwise the subgroup is found or created on the server, assigned to the current group and
// entered in the table.
int groupTable_t::gtCheckAddGroup(Sess_o* sess, backupSpec* spec, fileSpec_t* member,
                                  Attrib* attr) {
  // The specification's table is the one that counts, whichever is called.
  groupTable_t* table = spec != nullptr ? spec->groupTable : nullptr;
  if (table == nullptr || !table->valid || member == nullptr || attr == nullptr)
    return RC_INVALID_PARM;
  // Held across the server calls as well, so two threads asking for the same name cannot both miss
  // it in the table and create it twice.
  pkMutexNestedGuard lock(table->mutex);
  if (!lock.held()) return lock.rc();
  const char* ll = text(member->ll);
  const char* name = ll[0] == '/' ? ll + 1 : ll;
  fileSpec_t* specMember = spec->fileSpec;
  // Writes the ids into the specification's own file specification and into member; the first may
  // be null and is then passed over.
  auto mark = [&](uint64_t id, uint64_t parent) {
    for (fileSpec_t* f : {specMember, member}) {
      if (f == nullptr) continue;
      f->groupObjId = id;
      f->parentGroupObjId = parent;
      f->fsID = spec->groupFsId;
    }
  };
  if (groupEntry_t* e = table->gtFindItem(0, name)) {
    if (specMember != nullptr) {
      specMember->groupObjId = e->groupId;
      specMember->parentGroupObjId = e->parentId;
      specMember->fsID = spec->groupFsId;
    }
    TRACE(TR_GROUPS, "Found group %s in table, ID %u-%u\n", name, hi(e->groupId), lo(e->groupId));
    return 0;
  }
  // Subgroup leaders are stored with the management class and copy group of the whole group. This
  // overwrites the values in the caller's attr.
  attr->mcNum = spec->groupMgmtClass;
  attr->cgNum = spec->groupCopyGroup;
  // The subgroup's leader lives in the group's file space.
  if (member->fsID == 0) member->fsID = spec->groupFsId;
  uint64_t subId = 0;
  int rc = beginGroup(sess, member, attr, spec->groupId, &subId, nullptr, GROUP_OBJ_DIRECTORY,
                      nullptr);
  if (rc != 0) {
    TRACE(TR_GROUPS, "beginGroup for %s failed with %d\n", name, rc);
    return rc;
  }
  // Made before the assignment, so that a shortage of memory shows up before the subgroup is tied
  // to its parent.
  auto* e = new (std::nothrow) groupEntry_t(name, spec->groupId, subId, table->pool);
  if (e == nullptr || e->valid == 0) {
    TRACE(TR_GROUPS, "New groupEntry_t failed\n");
    rc = e == nullptr ? RC_NO_MEMORY : -1;
    delete e;
    return rc;
  }
  // Owns the entry through the error returns below, until release hands it to the table.
  std::unique_ptr<groupEntry_t> pending(e);
  ListPtr ids = oneId(&subId);
  if (!ids) return RC_NO_MEMORY;
  if ((rc = CheckSession(sess, SESS_CHECK_ONLY)) != 0) return rc;
  // A local copy, because the group call takes the parent's id by address.
  uint64_t parent = spec->groupId;
  rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, &parent, ids.get());
  if (rc != 0) {
    TRACE(TR_GROUPS, "GROUP_ACTION_ASSIGNTO failed for %u-%u\n", hi(parent), lo(parent));
    return rc;
  }
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc == 0 && vote != CU_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "GROUP_ACTION_ASSIGNTO server error %d\n", reason);
    return reason;
  }
  table->gtAddToTable(pending.release());
  mark(subId, parent);
  TRACE(TR_GROUPS, "filespac member group id for %s is %u-%u\n", name, hi(subId), lo(subId));
  return rc;
}

// Replaces the stored attributes of a group's leader without changing its names. It suits a group
// that is still open: for a base object it addresses the temporary path, where the leader lies
// until the close renames it.
int groupTable_t::gtUpdateGroupAttr(Sess_o* sess, uint8_t objType, backupSpec* spec,
                                    fileSpec_t* fs, Attrib* attr) {
  if (fs == nullptr || attr == nullptr || spec == nullptr) return RC_INVALID_PARM;
  SpecPtr copy = dupSpec(fs);
  if (!copy) return RC_NO_MEMORY;
  if (objType == GROUP_OBJ_BASE &&
      fmSetPathName(copy.get(), (std::string(text(fs->hl)) + GROUP_TEMP_LEADER_PATH).c_str()) != 0)
    return RC_NO_MEMORY;
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  std::vector<unsigned char> block;
  if ((rc = leaderBlock(attr, copy.get(), false, false, &block)) != 0) return rc;
  // These point into copy and are taken after the path change, so the messages show the name that
  // was really sent.
  const char* f = text(copy->fs);
  const char* h = text(copy->hl);
  const char* l = text(copy->ll);
  if ((rc = cuBeginTxn(sess)) != 0) {
    trLogPrintf(trSrcFile, __LINE__, TR_GROUPS, "gtUpdateGroupAttr() cuBeginTxn error %d on %s%s%s\n",
                rc, f, h, l);
    return rc;
  }
  if ((rc = cuBackUpd(sess, copy.get(), objType, spec->groupCopyGroup, nullptr, block.data(),
                      static_cast<uint16_t>(block.size()), kUpdObjInfo)) != 0) {
    trLogPrintf(trSrcFile, __LINE__, TR_GROUPS, "gtUpdateGroupAttr() cuBackUpd error %d on %s%s%s\n",
                rc, f, h, l);
    return rc;
  }
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) return rc;
  if (vote != CU_VOTE_COMMIT) {
    trLogPrintf(trSrcFile, __LINE__, TR_GROUPS,
                "gtUpdateGroupAttr() server error %d on update %s%s%s\n", reason, f, h, l);
    return reason;
  }
  return 0;
}

// Assigns objects that already exist on the server to a group in one transaction. The items of
// members are pointers to 64-bit ids, as walkAssign builds them.
int baAssignMembersToGroup(Sess_o* sess, uint8_t groupType, uint64_t* groupId,
                           LinkedList_t* members) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRACE(TR_GROUPS, "baAssignMembersToGroup(): BeginTxn failed rc=%d\n", rc);
    return rc;
  }
  if ((rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, groupType, groupId, members)) != 0) {
    TRACE(TR_GROUPS, "baAssignMembersToGroup(): cuGroupHandler failed rc=%d\n", rc);
    return rc;
  }
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0 || vote != CU_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "baAssignMembersToGroup(): EndTxn failed rc=%d, vote=%d, reason=%d\n", rc,
          vote, reason);
  }
  // A vote against the assignment is a failure like any other.
  if (rc == 0 && vote != CU_VOTE_COMMIT) return reason;
  return rc;
}

// Takes one object out of a group; the object itself is not deleted here. The list made below only
// points at *memberId and does not own it.
int baRemoveMemberFromGroup(Sess_o* sess, uint8_t groupType, uint64_t* parentId,
                            uint64_t* memberId) {
  TRACE(TR_GROUPS, "baRemoveMemberFromGroup(): remove group id %d.%d from parent group %d.%d\n",
        hi(*memberId), lo(*memberId), hi(*parentId), lo(*parentId));
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  ListPtr ids = oneId(memberId);
  if (!ids) {
    TRACE(TR_GROUPS, "baRemoveMemberFromGroup(): new_LinkedList() failed.\n");
    return RC_NO_MEMORY;
  }
  if ((rc = cuGroupHandler(sess, GROUP_ACTION_REMOVE, groupType, parentId, ids.get())) != 0) {
    TRACE(TR_GROUPS, "baRemoveMemberFromGroup(): cuGroupHandler failed rc=%d\n", rc);
    return rc;
  }
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) TRACE(TR_GROUPS, "baRemoveMemberFromGroup(): EndTxn failed rc=%d\n", rc);
  return rc;
}

// Creates a leader and, for a subgroup, ties it to its parent in a second transaction, because
// beginGroup has already ended its own. The subgroup thus exists on the server before it belongs
// to the parent.
int baCreateGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attr, uint64_t parent,
                        uint64_t* groupId, uint8_t objType) {
  if (spec == nullptr) {
    TRACE(TR_GROUPS, "baCreateGroupLeader(): fileSpec == NULL\n");
    return RC_INVALID_PARM;
  }
  int rc = beginGroup(sess, spec, attr, parent, groupId, nullptr, objType, nullptr);
  if (rc != 0) {
    TRACE(TR_GROUPS, "baCreateGroupLeader(): beginGroup failed with rc=%d\n", rc);
    return rc;
  }
  // A top-level leader has nothing to be assigned to.
  if (parent == 0) return 0;
  ListPtr ids = oneId(groupId);
  if (!ids) return RC_NO_MEMORY;
  if ((rc = cuBeginTxn(sess)) != 0) {
    TRACE(TR_GROUPS, "baCreateGroupLeader(): cuBeginTxn() failed: rc=%d\n", rc);
    return rc;
  }
  uint64_t p = parent;
  if ((rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, &p, ids.get())) != 0) {
    TRACE(TR_GROUPS, "GROUP_ACTION_ASSIGNTO failed for %u-%u\n", hi(p), lo(p));
    return rc;
  }
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) return rc;
  if (vote != CU_VOTE_COMMIT) {
    TRACE(TR_GROUPS,
          "baCreateGroupLeader(): GROUP_ACTION_ASSIGNTO aborted by server: vote %d reason %d\n",
          vote, reason);
    return reason;
  }
  return 0;
}

// Turns the temporary leader into the group's current one and, when finalAttr is given, replaces
// its attributes afterwards. The specification is built from the names given, so the caller needs
// none from the opening.
int baCloseGroup(Sess_o* sess, uint32_t fsID, const char* groupName, const char* vfsName,
                 uint8_t csType, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
                 Attrib* finalAttr, uint64_t groupId, LinkedList_t* attribList,
                 const char* listFile) {
  SpecPtr work(fmNewFileSpec(text(vfsName), "", (std::string("/") + text(groupName)).c_str()),
               fmDeleteFileSpec);
  if (!work) return RC_NO_MEMORY;
  work->fsID = fsID;
  work->fsCsType = csType;
  int rc;
  // Compares the files with the attributes recorded at the opening. A difference ends the call
  // before anything is sent, and the leader stays temporary.
  if (attribList != nullptr && listFile != nullptr &&
      (rc = CompareLists(attribList, listFile)) != 0)
    return rc;
  if ((rc = CheckSession(sess, SESS_CHECK_ONLY)) != 0) return rc;
  if ((rc = closeChecksAndRename(sess, work.get(), objType, groupId, mgmtClass, copyGroup, false)) !=
      0)
    return rc;
  // The rename is already committed here, so a failure further down leaves a closed group with its
  // earlier attributes.
  if (finalAttr == nullptr) return 0;
  std::vector<unsigned char> block;
  if ((rc = leaderBlock(finalAttr, work.get(), false, false, &block)) != 0) return rc;
  if ((rc = cuBeginTxn(sess)) != 0) return rc;
  // work has its final path back from closeChecksAndRename, so the update reaches the renamed
  // leader.
  if ((rc = cuBackUpd(sess, work.get(), objType, copyGroup, nullptr, block.data(),
                      static_cast<uint16_t>(block.size()), kUpdObjInfo)) != 0)
    return rc;
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) return rc;
  if (vote != CU_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "baCloseGroup server error %d on update\n", reason);
    return reason;
  }
  return 0;
}

// The same close for a caller that has a full file specification in place of separate names. The
// copy keeps the path changes of the close away from spec; the last argument only turns on more
// tracing.
int baCloseGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint64_t groupId,
                       uint32_t mgmtClass, uint32_t copyGroup) {
  if (spec == nullptr) {
    TRACE(TR_GROUPS, "baCloseGroupLeader(): fileSpec == NULL\n");
    return RC_INVALID_PARM;
  }
  SpecPtr work = dupSpec(spec);
  if (!work) return RC_NO_MEMORY;
  return closeChecksAndRename(sess, work.get(), objType, groupId, mgmtClass, copyGroup, true);
}

// Replaces the attributes of the leader exactly where spec names it, with no temporary path added.
int baUpdateGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, Attrib* attr) {
  if (spec == nullptr || attr == nullptr) return RC_INVALID_PARM;
  SpecPtr work = dupSpec(spec);
  if (!work) return RC_NO_MEMORY;
  std::vector<unsigned char> block;
  // Upper-cases the names for a case-insensitive file space just as createLeader did at the
  // insert, so that both address the same object.
  int rc = leaderBlock(attr, work.get(), true, fmIsCaseSensitive(work.get()) == 0, &block);
  if (rc != 0) return rc;
  if ((rc = cuBeginTxn(sess)) != 0) return rc;
  if ((rc = cuBackUpd(sess, work.get(), objType, attr->cgNum, nullptr, block.data(),
                      static_cast<uint16_t>(block.size()), kUpdObjInfo)) != 0)
    return rc;
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) return rc;
  if (vote != CU_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "%s(): cuBackuUpd: server returned '%d'\n", "baUpdateGroupLeader", reason);
    return reason;
  }
  return 0;
}

// Deletes one object of the backup repository by its id. It needs no names or tables, so it can
// remove leaders left by another run.
int GroupRecoveryProcess(Sess_o* sess, uint64_t groupId) {
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  rc = cuBeginTxn(sess);
  // Each step runs only if the one before it succeeded, and a failure of any of them is reported
  // once below.
  if (rc == 0) rc = cuObjectDel(sess, GROUP_REPOSITORY_BACKUP, groupId);
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  if (rc == 0) rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    TRACE(TR_GROUPS, "GroupRecoveryProcess ObjDel error %d\n", rc);
    return rc;
  }
  if (vote != CU_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "GroupGroupRecoveryProcess ObjDel error %d\n", reason);
    return reason;
  }
  return 0;
}

// Appends a groupMember_t to out for each member of the group, active or not, or for leaders only
// when asked. The items are new allocations, so out should free them with rpFreeGroupMember, as
// the list in baOpenGroup does. After a failure out may hold a part of the members.
int baQueryGroupLeaders(Sess_o* sess, const char* node, const char* owner, uint32_t fsID,
                        uint64_t groupId, uint8_t csType, int caseFlag, uint8_t objTypeSel,
                        LinkedList_t* out, int leadersOnly, uint32_t tocToken) {
  (void)csType;
  (void)caseFlag;
  if (out == nullptr) return RC_INVALID_PARM;
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuBackQryGroups(sess, node, owner, fsID, GROUP_TYPE_PEER, groupId, objTypeSel, nullptr,
                         kStateAny, tocToken);
  if (rc != 0) {
    TRACE(TR_GROUPS, "baQueryGroupLeaders: cuBackQryGroups for %u-%u failed with %d\n", hi(groupId),
          lo(groupId), rc);
    return rc;
  }
  auto r = std::make_unique<Reply>();
  while ((rc = nextReply(sess, r.get())) == 0) {
    if (leadersOnly && r->leader == 0) continue;
    TRACE(TR_GROUPS, "The group is '%s' %c Id:%u-%u GId:%u-%u\n", r->ll, r->leader ? 'L' : 'M',
          hi(r->srv.objId), lo(r->srv.objId), hi(groupId), lo(groupId));
    // An entry without a name could not be looked up later, so it is traced and passed over.
    if (r->ll[0] == '\0') {
      TRACE(TR_GROUPS, "Unexpected entry returned from cuGetBackQryResp");
      continue;
    }
    // The braces set every pointer to null, so a half-built member can be freed whichever
    // allocation failed.
    auto* m = new (std::nothrow) groupMember_t{};
    bool ok = m != nullptr;
    if (ok) {
      m->name = static_cast<char*>(rvqMalloc(strlen(r->ll) + 1, trSrcFile, __LINE__));
      if (m->name != nullptr) strcpy(m->name, r->ll);
      if (r->hl[0] != '\0') {
        m->path = static_cast<char*>(rvqMalloc(strlen(r->hl) + 1, trSrcFile, __LINE__));
        if (m->path != nullptr) strcpy(m->path, r->hl);
      }
      m->fsID = r->fsID;
      m->groupId = groupId;
      m->objId = r->srv.objId;
      m->isGroupLeader = r->leader;
      m->srvAttr = new (std::nothrow) ServerAttrib(r->srv);
      // The structure was copied member by member, so this pointer would be shared with the reply,
      // which is reused for the next member.
      if (m->srvAttr != nullptr) m->srvAttr->groupEntries = nullptr;
      m->attr = new (std::nothrow) Attrib;
      if (m->attr != nullptr) fioCopyAttrib(m->attr, &r->attr);
      // All allocations are judged here at once. A missing path is an error only if the reply had
      // one. The insertion comes last, so a member that fails is not yet in the list.
      ok = m->name != nullptr && (r->hl[0] == '\0' || m->path != nullptr) && m->srvAttr != nullptr &&
           m->attr != nullptr && out->llInsertAtBottom(out, m) != nullptr;
    }
    if (!ok) {
      // The members read so far stay; the rest of the stream is drained.
      rpFreeGroupMember(m);
      cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
  }
  // Only the end of the query data is a complete listing.
  return rc == RC_FINISHED || rc == RC_SRV_NO_MATCH ? 0 : rc;
}

// Closes the groups of a request list one by one; a request that fails does not keep the later
// ones from being tried.
int DoCloseGroup(Sess_o* sess, LinkedList_t* list) {
  int rc = 0;
  if (list == nullptr) return 0;
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    auto* r = static_cast<groupRequest_t*>(n->data);
    corrSTable_t* t = r->fsTable;
    // The request carries a file-space name only; its id and code-page type come from the table of
    // that request.
    _CorrSInfo* e = t != nullptr ? t->ctFindItem(t, 0, r->virtualFsName) : nullptr;
    if (e == nullptr) {
      TRACE(TR_GROUPS, "DoCloseGroup: %s is not in the file-space table\n", r->virtualFsName);
      rc = RC_GROUP_FS_UNKNOWN;
      continue;
    }
    // With no final attributes and no list file, the close consists of the checks and the rename.
    rc = baCloseGroup(sess, t->ctGetfsID(t, e), r->groupName, r->virtualFsName,
                      t->ctGetFsCsType(t, e), GROUP_OBJ_BASE, r->mgmtClass, r->copyGroup, nullptr,
                      r->groupId, nullptr, nullptr);
  }
  return rc;
}

// Each deletion stands alone: one that fails leaves its trace and the next is still tried. The
// result is 0 in every case.
int DoRemoveGroup(Sess_o* sess, LinkedList_t* list) {
  if (list == nullptr) return 0;
  for (llNode_t* n = list->head; n != nullptr; n = n->next)
    GroupRecoveryProcess(sess, static_cast<groupRequest_t*>(n->data)->groupId);
  return 0;
}

namespace {

// A member file space's subgroup is kept under the file-space name: the
// walk names its leader "/" + that name; the group table drops the "/",
// the prior table keeps the leader's name as the server returned it.
bool tableGroupIdOf(groupTable_t* groups, fileSpec_t* fs, uint64_t* id) {
  // False covers missing tables, a lock that could not be had and an unknown name alike; *id is
  // then unchanged.
  if (groups == nullptr || !groups->valid || fs == nullptr || fs->fs == nullptr) return false;
  const char* name = fs->fs;
  pkMutexNestedGuard lock(groups->mutex);
  if (!lock.held()) return false;
  // For a file space "/home" the leader is named "//home". The group table has it as "/home" and
  // the first lookup finds it; the prior table has "//home", which takes the second. One function
  // thus serves both tables.
  groupEntry_t* e = groups->gtFindItem(0, name);
  if (e == nullptr) e = groups->gtFindItem(0, ("/" + std::string(name)).c_str());
  if (e == nullptr) return false;
  *id = e->groupId;
  return true;
}

// Bridges the walk, which passes ids by value, to the calls that want addresses. The parameters
// live until the call returns, so pointing at them is enough.
int walkAssign(Sess_o* sess, uint64_t parent, uint64_t member) {
  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> ids(new_LinkedList(nullptr, 0),
                                                            delete_LinkedList);
  if (!ids || ids->llInsertAtBottom(ids.get(), &member) == nullptr) return RC_NO_MEMORY;
  return baAssignMembersToGroup(sess, GROUP_TYPE_PEER, &parent, ids.get());
}

int walkRemove(Sess_o* sess, uint64_t parent, uint64_t member) {
  return baRemoveMemberFromGroup(sess, GROUP_TYPE_PEER, &parent, &member);
}

// The table is tested here because the method is called through it.
int walkCheckAddGroup(Sess_o* sess, backupSpec* spec, fileSpec_t* groupSpec, Attrib* attr) {
  if (spec == nullptr || spec->groupTable == nullptr) return RC_INVALID_PARM;
  return spec->groupTable->gtCheckAddGroup(sess, spec, groupSpec, attr);
}

// Has static storage, so the address handed to the walk stays valid for as long as the calls are
// installed.
const baGroupCalls kGroupCalls = {
    .checkAddGroup = walkCheckAddGroup,
    .groupIdOf = tableGroupIdOf,
    .assign = walkAssign,
    .remove = walkRemove,
};

}  // namespace

// Connects the walk to the functions above through a table of pointers. It has to run before a
// walk that handles groups; baRemoveGroupCalls takes the table away again.
void baInstallGroupCalls() { baSetGroupCalls(&kGroupCalls); }
void baRemoveGroupCalls() { baSetGroupCalls(nullptr); }
