/*
 * Opens and closes the group that holds an image's objects, and works out which blocks of the
 * volume are in use. SendGroupLeader first removes groups left open for the volume, found through
 * CheckForOpenGroups, then stores a leader without data and keeps its id and group tag in the
 * control object. Members are sent after that, and CloseGroupLeader must come last: it needs the
 * same tag to close the group, then records the final size. GetExtentMaps stands apart from this
 * sequence and asks the disk mapper for used ranges and, on request, their physical extents.
 */
#include "plugin/image/common/imggroup.h"

#include <cstdio>
#include <cstring>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imglbsend.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr int kApiEndTxnRefused = 2302;
constexpr int kApiNoSpace = 27;
// Codes of the open-group query: 2200 comes with an answer that has more behind it, 121 ends the
// answers and may come with or without a last one, and 2 means nothing was found.
constexpr int kApiNoMore = 121;
constexpr int kApiMore = 2200;
constexpr int kApiNotFound = 2;
constexpr int kMsgRetrying = 1424;
constexpr int kMsgNoRetry = 1425;
constexpr uint8_t kGroupPeer = 2;
constexpr uint8_t kLeader = 1, kMember = 2;
// Selects what kvrUpdateObj changes; CloseGroupLeader updates the class and the size in separate
// calls, before and after the group is closed.
constexpr uint32_t kUpdateObjInfo = 2, kUpdateMc = 4;

SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }

int endTxn(uint32_t h, uint8_t vote) {
  kvrEndTxnExIn_t in{};
  kvrEndTxnExOut_t out{};
  in.stVersion = 1;
  in.rvqHandle = h;
  in.vote = vote;
  out.stVersion = 1;
  int rc = kvrEndTxnEx(&in, &out);
  if (rc == kApiEndTxnRefused) rc = out.reason;
  return rc;
}

// The file space to query: the virtual name when one is given, else the volume's own name.
const char* fsOf(const piImgSendIn* in) { return in->virtFsName[0] ? in->virtFsName : in->volName; }

// Runs one group action and must be called inside an open transaction. The tag in c->groupTag goes
// along, so it has to be set before the group is opened and kept until it is closed. Opening and
// closing pass a zero leader id; a member list is filled in only when member is given.
int groupCall(CtrlObject* c, uint8_t action, uint8_t memberType, kvrObjName* name,
              dsStruct64_t leader, dsStruct64_t* member) {
  kvrGroupHandlerIn_t g{};
  kvrGroupHandlerOut_t go{};
  g.stVersion = 1;
  g.rvqHandle = c->kvrHandle;
  g.groupType = kGroupPeer;
  g.actionType = action;
  g.memberType = memberType;
  g.leaderObjId = leader;
  g.uniqueGroupTag = c->groupTag;
  g.objName = name;
  if (member) {
    g.memberObjList.stVersion = 1;
    g.memberObjList.numObjId = 1;
    g.memberObjList.objId = member;
  }
  go.stVersion = 1;
  return kvrGroupHandler(&g, &go);
}

// One attempt at storing the leader; its id into the control object.
int storeLeader(CtrlObject* c, piImgSendIn* in, kvrObjAttr* attr) {
  checkTerminate(c);
  int rc = kvrBeginTxn(c->kvrHandle);
  // Nothing to abort yet: the transaction did not start.
  if (rc) return rc;
  kvrObjName name{};
  rc = imgFillObjName(in->virtFsName, in->virtPathName, in->volName, IMG_OBJ_IMAGE, &name);
  if (rc == 0) {
    // A new tag is taken on each attempt, and it must be in place before KVR_GROUP_OPEN, since
    // groupCall reads it from the control object.
    char tag[65];
    GetCurTime(tag);
    if (piImgLockMutex() == 0) {
      snprintf(c->groupTag, sizeof c->groupTag, "%s", tag);
      piImgUnlockMutex();
    }
    rc = groupCall(c, KVR_GROUP_OPEN, kLeader, &name, {0, 0}, nullptr);
  }
  kvrBindMCOut_t bound{};
  bound.stVersion = 1;
  // From here each step runs only while rc is 0, so the first failure falls through to the abort
  // with its code intact. The object is ended straight after it is opened because a leader carries
  // no data.
  if (rc == 0) rc = kvrBindMC(c->kvrHandle, &name, stBackup, &bound);
  if (rc == 0) rc = kvrSendObj(c->kvrHandle, stBackup, nullptr, &name, attr, nullptr);
  if (rc == 0) rc = kvrEndSendObj(c->kvrHandle);
  if (rc) {
    endTxn(c->kvrHandle, KVR_VOTE_ABORT);
    return rc;
  }
  // Spelled out instead of calling endTxn because the new leader's id comes back in the output
  // record, which endTxn does not pass on.
  kvrEndTxnExIn_t tin{};
  kvrEndTxnExOut_t tout{};
  tin.stVersion = 1;
  tin.rvqHandle = c->kvrHandle;
  tin.vote = KVR_VOTE_COMMIT;
  tout.stVersion = 1;
  rc = kvrEndTxnEx(&tin, &tout);
  if (rc == kApiEndTxnRefused) rc = tout.reason;
  // Set after the commit succeeded, so a failed attempt does not overwrite the id. Members are
  // added under this id.
  if (rc == 0) c->leaderId = tout.groupLeaderObjId;
  return rc;
}

}  // namespace

// Asks for the open groups of the file space and stops at the first that belongs to the volume.
// *leader is written only on a match, so callers must look at the return code before using it.
int CheckForOpenGroups(CtrlObject* c, piImgSendIn* in, dsStruct64_t* leader) {
  if (!c || !in || !leader) return IMG_RC_INTERNAL;
  kvrQryBackupGroups q{};
  q.stVersion = 2;
  q.groupType = kGroupPeer;
  q.fsName = const_cast<char*>(fsOf(in));
  q.objType = IMG_OBJ_IMAGE;
  int rc = kvrBeginQuery(c->kvrHandle, qtKvrOpenGroups, &q);
  if (rc) return rc;
  int result = kApiNotFound;
  for (;;) {
    kvrQryRespBackupData resp{};
    resp.stVersion = 6;
    DataBlk blk{};
    blk.stVersion = DataBlkVersion;
    blk.bufferLen = sizeof resp;
    blk.bufferPtr = reinterpret_cast<char*>(&resp);
    rc = kvrGetNextQObj(c->kvrHandle, &blk);
    // The end of the answers with no bytes delivered: resp holds nothing to examine.
    if (rc == kApiNoMore && blk.numBytes == 0) {
      result = kApiNotFound;
      break;
    }
    if (rc != 0 && rc != kApiNotFound && rc != kApiNoMore && rc != kApiMore) {
      // A query that has begun must be ended on this way out too; the fetch error is still the one
      // returned.
      kvrEndQuery(c->kvrHandle);
      return rc;
    }
    // Without a virtual name the query ran on the volume's own file space, so an open group found
    // there is taken as this volume's. With one, the file space may hold several volumes and the
    // object name has to mention this one.
    if (!resp.isOpenGroup) {
      imgTraceLine(c->kvrHandle, "CheckForOpenGroups: isOpenGroup != bTrue??");
      result = rc;
    } else if (!in->virtFsName[0] || strstr(resp.objName.ll, in->volName) ||
               strstr(resp.objName.hl, in->volName)) {
      // A group of this volume.
      *leader = resp.objId;
      result = rc;
      // Reading on overwrites resp, because blk still points at it; the id was therefore copied
      // out first.
      if (rc == kApiMore) {
        // The rest of the answers are read off below.
        while (kvrGetNextQObj(c->kvrHandle, &blk) == kApiMore) {
        }
      }
      break;
    }
    // The answer just examined was the last and did not match.
    if (rc != kApiMore) {
      result = kApiNotFound;
      break;
    }
  }
  // A failure to end the query replaces the result, even when a group was found.
  if (int e = kvrEndQuery(c->kvrHandle)) return e;
  return result;
}

// Clears leftover groups, then stores the leader in at most two attempts. On success c->leaderId
// and c->groupTag are ready for the members.
int SendGroupLeader(CtrlObject* c, piImgSendIn* in, piImgSendOut*, piImgCallBack_t cb,
                    kvrObjAttr* imgAttr) {
  if (!c || !in || !imgAttr) return IMG_RC_INTERNAL;
  // Works on a copy so that zeroing the size does not touch the caller's attributes. The real size
  // is not known until the members are sent; CloseGroupLeader records it.
  kvrObjAttr attr = *imgAttr;
  attr.sizeEstimate = {0, 0};

  // Removes one group per pass and asks again, so two leftover groups take three queries, the last
  // returning 2.
  for (;;) {
    dsStruct64_t old{0, 0};
    const int q = CheckForOpenGroups(c, in, &old);
    if (q == kApiNotFound) break;
    // 0, 121 and 2200 all mean that old holds a group to delete; other codes are query errors.
    if (q != 0 && q != kApiNoMore && q != kApiMore) {
      char text[1024] = "";
      kvrRCMsg(c->kvrHandle, int16_t(q), text);
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendGroupLeader(): %s", text);
      return q;
    }
    const int d = deleteOpenGroup(c, old);
    // Ends the removal without failing the backup. It leaves the loop rather than asking again,
    // since the next query could return the same group.
    if (d == kApiNoSpace) break;
    if (d) {
      char text[1024] = "";
      kvrRCMsg(c->kvrHandle, int16_t(d), text);
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendGroupLeader(): %s", text);
      return d;
    }
  }

  int rc = 0;
  for (int attempt = 0; attempt <= 1; ++attempt) {
    if (attempt == 1) {
      // Leaves for the same severe-error ending that a second failed attempt reaches.
      if (!retryPossible(int16_t(rc))) break;
      char text[1024] = "";
      kvrRCMsg(c->kvrHandle, int16_t(rc), text);
      SharedUtil* su = host();
      if (su) su->suLogMsg(text);
      piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, text, 0,
                     int16_t(IMG_NO_MESSAGE));
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
                "SendGroupLeader(): Retrying previous operation, retry = %d, recovering from rc = %d",
                attempt, rc);
      char msg[1024] = "";
      if (su) su->suNlsprintf(msg, kMsgRetrying, in->volName);
      piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, msg, 0,
                     int16_t(kMsgRetrying));
    }
    // Aborts its own transaction when a step fails, so the second attempt can begin a new one.
    rc = storeLeader(c, in, &attr);
    if (rc == 0) {
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendGroupLeader(): Exit ok; Leader obj id %lu %lu",
                (unsigned long)c->leaderId.hi, (unsigned long)c->leaderId.lo);
      return 0;
    }
  }
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendGroupLeader(): Severe error, rc=%d; retry not possible", rc);
  if (rc != 41 && rc != 3) {
    char msg[1024] = "";
    if (SharedUtil* su = host()) su->suNlsprintf(msg, kMsgNoRetry, in->volName);
  }
  return rc;
}

// Binds the class, closes the group, records the size and, when the caller names an outer leader,
// puts this group's leader under it. The close and the assignment are separate transactions, so a
// failed assignment leaves the group closed.
int CloseGroupLeader(CtrlObject* c, piImgSendIn* in, kvrObjAttr* imgAttr, const char* mcName,
                     dsStruct64_t totalSize) {
  if (!c || !in || !imgAttr) return IMG_RC_INTERNAL;
  kvrObjName name{};
  int rc = imgFillObjName(in->virtFsName, in->virtPathName, in->volName, IMG_OBJ_IMAGE, &name);
  if (rc) return rc;
  char mc[31];
  // Names longer than 30 characters are cut; a null or empty name passes no class at all.
  snprintf(mc, sizeof mc, "%s", mcName ? mcName : "");
  imgAttr->mcnameP = mc[0] ? mc : nullptr;
  rc = kvrUpdateObj(c->kvrHandle, stBackup, nullptr, &name, imgAttr, kUpdateMc);
  // A result of 2 does not stop the close; other errors do, while the group is still open.
  if (rc != 0 && rc != kApiNotFound) return rc;

  if ((rc = kvrBeginTxn(c->kvrHandle)) != 0) return rc;
  if ((rc = groupCall(c, KVR_GROUP_CLOSE, kLeader, &name, {0, 0}, nullptr)) != 0) {
    endTxn(c->kvrHandle, KVR_VOTE_ABORT);
    return rc;
  }
  if ((rc = endTxn(c->kvrHandle, KVR_VOTE_COMMIT)) != 0) return rc;

  // Written into the caller's attributes, not a copy, so the total stays there after the call.
  imgAttr->sizeEstimate = totalSize;
  rc = kvrUpdateObj(c->kvrHandle, stBackup, nullptr, &name, imgAttr, kUpdateObjInfo);
  imgAttr->mcnameP = nullptr;
  if (rc != 0 && rc != kApiNotFound) return rc;
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "CloseGroupLeader(): group leader's sizeEstimate:  Hi (%lu) : Lo (%lu).",
            (unsigned long)totalSize.hi, (unsigned long)totalSize.lo);
  // The tag has served its purpose once the close is committed, and is cleared under the same lock
  // that guards its setting.
  if (piImgLockMutex() == 0) {
    c->groupTag[0] = '\0';
    piImgUnlockMutex();
  }
  // No outer group was named, so the work ends here.
  if (in->leaderIdHi == 0 && in->leaderIdLo == 0) return rc;

  if ((rc = kvrBeginTxn(c->kvrHandle)) != 0) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "imgsend: AssignGroupLeader(): kvrBeginTxn failed, rc=%d", rc);
    return rc;
  }
  // The roles change: this image's leader is now the member, and the id from the input names the
  // group it joins.
  dsStruct64_t member = c->leaderId;
  rc = groupCall(c, KVR_GROUP_ASSIGNTO, kMember, nullptr, {in->leaderIdHi, in->leaderIdLo}, &member);
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "Add GroupLeader to another group rc top group id %u-%u  rc %d",
            in->leaderIdHi, in->leaderIdLo, rc);
  if (rc) {
    endTxn(c->kvrHandle, KVR_VOTE_ABORT);
    return rc;
  }
  return endTxn(c->kvrHandle, KVR_VOTE_COMMIT);
}

// Runs in three stages: name the entity to the mapper, get the used ranges, then map each range to
// physical extents if maps is given.
int GetExtentMaps(lvAttrib* lv, DiskMapper* dm, DmVolInfo** volInfo, DmExtentMapList** maps,
                  DmUsedBlkList** used, uint32_t gapSize, unsigned* extentCount) {
  if (!lv || !dm || !used) return IMG_RC_INTERNAL;
  SharedUtil* su = host();
  constexpr int32_t kFsSnapshotVolume = 44;
  constexpr DmEntityType_t kEntityFs = 32;
  int rc;
  if (lv->fsType == kFsSnapshotVolume && lv->readSnapshot) {
    // A snapshot is looked up by its device without the leading /dev, so /dev/hd5 becomes /hd5,
    // and with the type left unknown.
    const char* dev = lv->devName;
    if (!strncmp(dev, "/dev", 4)) dev += 4;
    rc = dm->dmSetEntityName(dev, 0);
    dm->dmSetEntityType(DM_ENTITY_UNKNOWN);
  } else {
    rc = dm->dmSetEntityName(lv->fsName, 0);
    dm->dmSetEntityType(kEntityFs);
  }
  if (rc) return imgMapDMRc(unsigned(rc));
  DmVolInfo* info = nullptr;
  rc = dm->dmGetVolConfig(&info, 0);
  // A mapper without volume information is accepted; info may then still be null, so callers must
  // check *volInfo.
  if (rc != 0 && rc != DM_RC_NOT_SUPPORTED) return imgMapDMRc(unsigned(rc));
  if (volInfo) *volInfo = info;

  *used = nullptr;
  // Stays true unless the mapper delivers a used-block list. A failed lookup thus costs a larger
  // image rather than leaving out blocks.
  bool whole = true;
  if (gapSize == 0) {
    imgTraceLine(0, "GetExtentMaps: imagegapsize is 0, assuming entire vol as used.");
  } else {
    rc = dm->dmGetUsedBlkList(used, int(gapSize));
    char msg[1024] = "";
    if (rc == 0) {
      whole = false;
    } else if (rc == 6215) {
      if (su) su->suNlsprintf(msg, 1453, lv->fsName);
    } else if (rc == 6220) {
      // DM_RC_NOT_SUPPORTED matches none of these branches and falls back to the whole volume
      // without a message.
      if (su) su->suNlsprintf(msg, 9296, lv->fsName);
    } else if (rc != DM_RC_NOT_SUPPORTED) {
      imgTraceLine(0, "GetExtentMaps: error getting used blocks, assuming entire vol as used.");
      if (su) su->suNlsprintf(msg, 1454, lv->fsName);
    }
  }
  if (whole) {
    // Bytes to 512-byte blocks: a volume of 1 GiB becomes one range of 2,097,152 blocks.
    const uint64_t size = uint64_t(lv->size.hi) << 32 | lv->size.lo;
    rc = dm->dmGetDefaultUsedBlkList(used, size / 512);
    if (rc) return imgMapDMRc(unsigned(rc));
  }
  // Shares the list with *used instead of copying it, so it is usable only as long as the mapper's
  // list exists.
  lv->usedBlocks = *used;

  if (extentCount) *extentCount = 0;
  if (!maps) {
    imgTraceLine(0, "GetExtentMaps: returning Used block logical extents only.");
    return 0;
  }
  *maps = nullptr;
  // Points at the link where the next chain is attached, which keeps the extents in the order of
  // the used ranges without searching for the end.
  DmExtentMapList** tail = maps;
  unsigned count = 0;
  for (DmUsedBlkList* u = *used; u; u = u->next) {
    DmExtentMapList* chain = nullptr;
    rc = dm->dmMapLogicalExt(1, u->start, u->length, &chain);
    if (rc) {
      // Frees the chains gathered so far. The used-block list stays set, and the extent count is
      // still 0.
      DiskMapper::freeExtentMapList(su, *maps);
      *maps = nullptr;
      return imgMapDMRc(unsigned(rc));
    }
    *tail = chain;
    // Counts the chain just attached and leaves tail at its end. Ranges that map to 2 extents and
    // 1 extent give a count of 3.
    for (; *tail; tail = &(*tail)->next) ++count;
  }
  if (extentCount) *extentCount = count;
  // Checks the maps against the used blocks before the caller gets them; on a mismatch they are
  // freed and the code is returned without going through imgMapDMRc.
  rc = imgVerifyPhysExtents(*used, *maps);
  if (rc) {
    DiskMapper::freeExtentMapList(su, *maps);
    *maps = nullptr;
    return rc;
  }
  return 0;
}
