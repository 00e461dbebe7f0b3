// File-space verbs of the stand-in server. FSAdd, FSUpd, FSUpdEx and FSDel
// each come in a transaction of their own and act when the client commits;
// a refusal (a name the node has already: RC_FS_EXISTS) aborts it with its
// code as the reason. FSQry and FSQryEnhanced answer one response per
// matching file space and close the transaction with EndTxn (vote 2, reason
// 2 when none matched).
#include <functional>

#include "common/cu/cufs.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvinvreply.h"
#include "tools/rvqserver/srvinvverbs.h"
#include "tools/rvqserver/srvreply.h"

namespace {

// Repository byte of FSDel.
constexpr unsigned char kRepoAll = 0x01;
constexpr unsigned char kRepoArchive = 0x0A;
constexpr unsigned char kRepoBackup = 0x0B;
constexpr unsigned char kRepoAny = 0x0C;
constexpr unsigned char kRepoDisaster = 0x0D;

// The node's file space named name exactly, if any: fsID 0 when none.
int fileSpaceNamed(SrvInventory& inv, const std::string& node, const std::string& name,
                   SrvFileSpace* out) {
  std::vector<SrvFileSpace> all;
  int rc = inv.listFileSpaces(node, std::string(), &all);
  if (rc != RC_OK) return rc;
  *out = SrvFileSpace();
  for (const SrvFileSpace& fs : all)
    if (fs.name == name) *out = fs;
  return RC_OK;
}

int fsAdd(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  SrvFileSpace fs;
  fs.node = ctx.node;
  fs.name = srvBytesOf(v, "fsName");
  fs.fsType = srvBytesOf(v, "fsType");
  fs.fsInfo = srvBytesOf(v, "fsInfo");
  fs.dirDelimiter = static_cast<unsigned char>(v.data[srvFieldOffset(v.code, "dirDelimiter")]);
  fs.codePage = srvU16Of(v, "codePage");
  fs.occupancy = srvU64Of(v, "occupancyHi", "occupancyLo");
  fs.capacity = srvU64Of(v, "capacityHi", "capacityLo");
  if (fs.name.empty()) {
    *why = "FSAdd without a file-space name";
    return RC_SESSION_FAILURE;
  }
  SrvInventory* inv = ctx.inv;
  return srvOnCommit(
      ctx,
      [inv, fs] {
        SrvFileSpace had;
        int rc = fileSpaceNamed(*inv, fs.node, fs.name, &had);
        if (rc != RC_OK) return rc;
        if (had.fsID != 0) return RC_FS_EXISTS;
        unsigned id = 0;
        return inv->addFileSpace(fs, &id);
      },
      why);
}

// FSUpd and FSUpdEx: the properties the action vector names. The server
// stamps its own time for the backup dates.
int fsUpd(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  const unsigned fsID = srvU32Of(v, "fsID");
  const unsigned action = srvU16Of(v, "actionVector");
  SrvFileSpace sent;
  sent.name = srvBytesOf(v, "fsName");
  sent.fsType = srvBytesOf(v, "fsType");
  sent.fsInfo = srvBytesOf(v, "fsInfo");
  sent.dirDelimiter = static_cast<unsigned char>(v.data[srvFieldOffset(v.code, "dirDelimiter")]);
  sent.occupancy = srvU64Of(v, "occupancyHi", "occupancyLo");
  sent.capacity = srvU64Of(v, "capacityHi", "capacityLo");
  if (fsID == 0 || ((action & (FSUPD_NAME | FSUPD_RENAMESTATE)) != 0 && sent.name.empty())) {
    *why = "file-space update without an id, or a rename without a name";
    return RC_SESSION_FAILURE;
  }
  SrvInventory* inv = ctx.inv;
  const std::string node = ctx.node;
  return srvOnCommit(
      ctx,
      [inv, node, fsID, action, sent] {
        SrvFileSpace fs;
        int rc = inv->fileSpaceById(node, fsID, &fs);
        if (rc != RC_OK) return rc;
        if ((action & FSUPD_NAME) != 0 && sent.name != fs.name) {
          // Names stay unique per node: a rename onto another file space's name
          // is refused as FSAdd refuses it.
          SrvFileSpace other;
          rc = fileSpaceNamed(*inv, node, sent.name, &other);
          if (rc != RC_OK) return rc;
          if (other.fsID != 0) return RC_FS_EXISTS;
          fs.name = sent.name;
        }
        if (action & FSUPD_TYPE) fs.fsType = sent.fsType;
        if (action & FSUPD_INFO) fs.fsInfo = sent.fsInfo;
        if (action & FSUPD_BACKSTART) fs.backStart = srvNow();
        if (action & FSUPD_BACKCOMPLETE) fs.backComplete = srvNow();
        if (action & FSUPD_OCCUPANCY) fs.occupancy = sent.occupancy;
        if (action & FSUPD_CAPACITY) fs.capacity = sent.capacity;
        if (action & FSUPD_DELIMITER) fs.dirDelimiter = sent.dirDelimiter;
        return inv->updateFileSpace(fs);
      },
      why);
}

// FSDel: the repository says which objects go; with all (or any) the file
// space goes with them.
int fsDel(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  const unsigned fsID = srvU32Of(v, "fsID");
  const unsigned char repo = static_cast<unsigned char>(srvU8Of(v, "repository"));
  if (fsID == 0) {
    *why = "FSDel without a file-space id";
    return RC_SESSION_FAILURE;
  }
  SrvInventory* inv = ctx.inv;
  const std::string node = ctx.node;
  return srvOnCommit(
      ctx,
      [inv, node, fsID, repo] {
        SrvFileSpace fs;
        int rc = inv->fileSpaceById(node, fsID, &fs);
        if (rc != RC_OK) return rc;
        if (repo == kRepoAll || repo == kRepoAny) return inv->deleteFileSpace(node, fsID);
        SrvVersionQuery q;
        q.node = node;
        q.fsID = fsID;
        std::vector<SrvVersion> found;
        if (repo == kRepoBackup || repo == kRepoDisaster) {
          rc = inv->findVersions(q, &found);
          for (size_t i = 0; rc == RC_OK && i < found.size(); ++i)
            rc = inv->deleteVersion(found[i].objId);
        } else if (repo == kRepoArchive) {
          rc = inv->findArchives(q, std::string(), &found);
          for (size_t i = 0; rc == RC_OK && i < found.size(); ++i)
            rc = inv->deleteArchive(found[i].objId);
        }
        return rc;
      },
      why);
}

int sendFileSpace(const SrvFileSpace& fs, bool enhanced, SrvInvCtx& ctx) {
  const unsigned code = enhanced ? VB_FSQryRespEnhanced : VB_FSQryResp;
  SrvReply r(ctx.out.buf, ctx.out.capacity);
  int rc = r.begin(code);
  if (rc == RC_OK)
    rc = r.addContent("fsName", fs.name.data(), static_cast<unsigned>(fs.name.size()));
  if (rc == RC_OK) rc = r.setNumber("fsID", fs.fsID);
  if (rc == RC_OK)
    rc = r.addContent("fsType", fs.fsType.data(), static_cast<unsigned>(fs.fsType.size()));
  if (rc == RC_OK)
    rc = r.addContent("fsInfo", fs.fsInfo.data(), static_cast<unsigned>(fs.fsInfo.size()));
  if (rc == RC_OK) rc = r.setBytes("dirDelimiter", &fs.dirDelimiter, 1);
  if (rc == RC_OK) rc = r.setNumber("codePage", fs.codePage);
  if (rc == RC_OK) rc = r.setDate("backStartDate", fs.backStart);
  if (rc == RC_OK) rc = r.setDate("backCompleteDate", fs.backComplete);
  if (rc == RC_OK) rc = r.setNumber("occupancyHi", static_cast<unsigned>(fs.occupancy >> 32));
  if (rc == RC_OK) rc = r.setNumber("occupancyLo", static_cast<unsigned>(fs.occupancy));
  if (rc == RC_OK) rc = r.setNumber("capacityHi", static_cast<unsigned>(fs.capacity >> 32));
  if (rc == RC_OK) rc = r.setNumber("capacityLo", static_cast<unsigned>(fs.capacity));
  if (rc == RC_OK) rc = r.finish(ctx.out.limit);
  if (rc == RC_OK && ctx.out.send(code, r.length()) != 0) rc = RC_SESSION_FAILURE;
  return rc;
}

int fsQry(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  int rc = srvNeedTxn(ctx, why);
  if (rc != RC_OK) return rc;
  const std::string node = srvNodeOf(v, "node", ctx);
  std::vector<SrvFileSpace> found;
  rc = ctx.inv->listFileSpaces(node, srvBytesOf(v, "fsName"), &found);
  if (rc != RC_OK) {
    *why = "the inventory could not list the file spaces";
    return rc;
  }
  for (const SrvFileSpace& fs : found)
    if ((rc = sendFileSpace(fs, v.code == VB_FSQryEnhanced, ctx)) != RC_OK) return rc;
  return srvCloseQuery(ctx, !found.empty());
}

}  // namespace

bool srvFsHandles(unsigned code) {
  return code == VB_FSAdd || code == VB_FSUpd || code == VB_FSUpdEx || code == VB_FSDel ||
         code == VB_FSQry || code == VB_FSQryEnhanced;
}

int srvFsVerb(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  switch (verb.code) {
    case VB_FSAdd: return fsAdd(verb, ctx, why);
    case VB_FSUpd:
    case VB_FSUpdEx: return fsUpd(verb, ctx, why);
    case VB_FSDel: return fsDel(verb, ctx, why);
    default: return fsQry(verb, ctx, why);
  }
}
