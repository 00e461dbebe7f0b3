/*
 * Converts the Unix attribute record to its network block and back, and derives printable owner
 * data from it. Writing fills the whole current layout, or hands a local-backup record to its own
 * writer. Reading clears the record first, then chooses the old, local-backup or current form from
 * the header bytes and the block's version byte. Fields of the old and current forms pass through
 * a bounds-checked reader, so a short block leaves its missing fields 0.
 */
#include "common/fio/attribdep.h"

#include <cstring>
#include <ctime>

#include "common/fio/lbattrib.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "attribdep.cpp";

namespace {

// Reads big-endian fields of a received block, giving 0 for any field that
// does not lie wholly within the block's known length.
struct BlockReader {
  const unsigned char* block;
  unsigned limit;  // bytes that may be read
  // With a limit of 100, eight(90) ends at 98 and is read, while four(98) would end at 102 and
  // gives 0.
  bool has(unsigned off, unsigned len) const { return off + len <= limit; }
  uint8_t one(unsigned off) const { return has(off, 1) ? block[off] : 0; }
  uint16_t two(unsigned off) const { return has(off, 2) ? GetTwo(block + off) : 0; }
  uint32_t four(unsigned off) const { return has(off, 4) ? GetFour(block + off) : 0; }
  uint64_t eight(unsigned off) const { return has(off, 8) ? GetEight(block + off) : 0; }
  // Leaves the target untouched when the range does not fit; it ends up 0 because
  // transSrvAttribDep cleared the record.
  void bytes(unsigned off, unsigned len, uint8_t* to) const {
    if (has(off, len)) memcpy(to, block + off, len);
  }
};

void readFullBlock(const BlockReader& in, AttribDep* dep) {
  unsigned version = in.one(ADB_OFF_VERSION);
  // A newer version, say 9, is read as version 8, and the record stores 8 as well.
  if (version > ADB_VER_EXT) {
    TRACE(TR_GENERAL | TR_FIOATTRIBS,
          "transSrvAttribDep(): ==============>Attrib type unknown (%d): continuing "
          "<==============\n",
          static_cast<int>(version));
    version = ADB_VER_EXT;
  }
  // Versions 0 and 1 skip this, leaving both device numbers 0.
  if (version >= ADB_VER_RDEV) {
    dep->rdevMajor = in.four(ADB_OFF_RDEVMAJOR);
    dep->rdevMinor = in.four(ADB_OFF_RDEVMINOR);
  }
  dep->depType = static_cast<uint8_t>(version);
  dep->inode = in.four(ADB_OFF_INODE);
  dep->mode = in.four(ADB_OFF_MODE);
  dep->uid = in.four(ADB_OFF_UID);
  dep->gid = in.four(ADB_OFF_GID);
  dep->mtime = in.four(ADB_OFF_MTIME);
  dep->ctime = in.four(ADB_OFF_CTIME);
  dep->aclSize = in.four(ADB_OFF_ACLSIZE);
  dep->atime = in.four(ADB_OFF_ATIME);
  dep->allocKB = in.four(ADB_OFF_ALLOCKB);
  // The record holds the carried bytes in one piece, while the block splits them around the 32-bit
  // fields: 24 bytes at 37 and 4 at 61.
  in.bytes(ADB_OFF_CARRIED1, ATTRIBDEP_CARRIED_FIRST, dep->carried);
  in.bytes(ADB_OFF_CARRIED2, ATTRIBDEP_CARRIED_SECOND, dep->carried + ATTRIBDEP_CARRIED_FIRST);
  dep->aclChecksum = in.four(ADB_OFF_ACLCHECKSUM);
  dep->xattrByte = in.one(ADB_OFF_XATTRBYTE);
  // The version tests build on each other: version 5 or 6 brings the tag fields alone, version 7
  // adds the extended attributes, version 8 the last pair.
  if (version >= ADB_VER_TAG) {
    dep->tagCcsid = in.two(ADB_OFF_TAGCCSID);
    dep->tagFlags = in.two(ADB_OFF_TAGFLAGS);
  }
  if (version >= ADB_VER_XATTR) {
    dep->xattrSize = in.eight(ADB_OFF_XATTRSIZE);
    dep->xattrChecksum = in.four(ADB_OFF_XATTRCHECKSUM);
  }
  if (version >= ADB_VER_EXT) {
    dep->extSize = in.eight(ADB_OFF_EXTSIZE);
    dep->extValue = in.four(ADB_OFF_EXTVALUE);
  }
}

// The old block has no version byte, access time or checksums; what is not set here keeps the 0
// from the caller's clearing. attr->size must already be filled in, since the allocation is
// computed from it: 2048 bytes give 2 KiB and 2049 give 3.
void readOldBlock(const BlockReader& in, Attrib* attr) {
  AttribDep* dep = &attr->dep;
  attr->stateFlags |= ATTRIB_STATE_DOWNLEVEL;
  dep->depType = ATTRIBDEP_VERSION_CURRENT;
  dep->inode = in.four(ADB_OLD_OFF_INODE);
  dep->mode = in.four(ADB_OLD_OFF_MODE);
  dep->uid = in.four(ADB_OLD_OFF_UID);
  dep->gid = in.four(ADB_OLD_OFF_GID);
  dep->mtime = in.four(ADB_OLD_OFF_MTIME);
  dep->ctime = in.four(ADB_OLD_OFF_CTIME);
  dep->aclSize = in.four(ADB_OLD_OFF_ACLSIZE);
  // Rounded up to whole KiB without overflowing for sizes near 2^64.
  dep->allocKB = attr->size / 1024 + (attr->size % 1024 ? 1 : 0);
}

}  // namespace

// Returns 0 without writing when either pointer is null.
int transCliAttribDep(unsigned char* out, AttribDep* dep) {
  if (!out || !dep) return 0;
  if (dep->depType == ATTRIBDEP_VERSION_LOCALBKUP) {
    // The local-backup record occupies the start of the dependent part.
    localBkupDepAttrib_t lb;
    // Copied rather than cast, which avoids reading the record through a pointer of another type.
    memcpy(&lb, dep, sizeof lb);
    return lbDepAttibToNet(out, &lb);
  }
  // The version goes out as recorded, yet every field below is written whatever it is; the
  // receiver decides by version which ones to read.
  out[ADB_OFF_VERSION] = dep->depType;
  SetFour(out + ADB_OFF_INODE, dep->inode);
  SetFour(out + ADB_OFF_MODE, dep->mode);
  SetFour(out + ADB_OFF_UID, dep->uid);
  SetFour(out + ADB_OFF_GID, dep->gid);
  SetFour(out + ADB_OFF_MTIME, dep->mtime);
  SetFour(out + ADB_OFF_CTIME, dep->ctime);
  SetFour(out + ADB_OFF_ACLSIZE, dep->aclSize);
  SetFour(out + ADB_OFF_ATIME, dep->atime);
  // Only the low half travels: 2^32 + 5 KiB is sent as 5.
  SetFour(out + ADB_OFF_ALLOCKB, pkGet64Lo(dep->allocKB));
  memcpy(out + ADB_OFF_CARRIED1, dep->carried, ATTRIBDEP_CARRIED_FIRST);
  memcpy(out + ADB_OFF_CARRIED2, dep->carried + ATTRIBDEP_CARRIED_FIRST, ATTRIBDEP_CARRIED_SECOND);
  SetFour(out + ADB_OFF_ACLCHECKSUM, dep->aclChecksum);
  SetFour(out + ADB_OFF_RDEVMAJOR, dep->rdevMajor);
  SetFour(out + ADB_OFF_RDEVMINOR, dep->rdevMinor);
  out[ADB_OFF_XATTRBYTE] = dep->xattrByte;
  SetTwo(out + ADB_OFF_TAGCCSID, dep->tagCcsid);
  SetTwo(out + ADB_OFF_TAGFLAGS, dep->tagFlags);
  // Clears bytes 82 to 89 so that earlier contents of the output buffer are not sent.
  memset(out + ADB_OFF_ZERO, 0, ADB_ZERO_LEN);
  SetEight(out + ADB_OFF_XATTRSIZE, dep->xattrSize);
  SetFour(out + ADB_OFF_XATTRCHECKSUM, dep->xattrChecksum);
  SetEight(out + ADB_OFF_EXTSIZE, dep->extSize);
  SetFour(out + ADB_OFF_EXTVALUE, dep->extValue);
  return ATTRIBDEP_LEN;
}

int transSrvAttribDep(NetAttribHdr* hdr, Attrib* attr, unsigned char* block, int blockLen) {
  if (!attr) return 0;
  // Done before the header and block are checked, so a null one leaves a zeroed record instead of
  // old values.
  memset(&attr->dep, 0, sizeof attr->dep);
  if (!hdr || !block) return 0;
  // The header type is only declared, so its fields are reached by byte offset.
  const auto* h = reinterpret_cast<const unsigned char*>(hdr);
  unsigned major = h[NAH_OFF_MAJOR];
  bool full = (major == 5 || major == 6 || major == 7) && h[NAH_OFF_CLIENT] == 1;
  unsigned wanted = full ? ATTRIBDEP_LEN : ATTRIBDEP_OLD_LEN;
  // The limit is the smaller of the layout's length and a positive blockLen: 90 stays 90, 200
  // becomes 114 for the full form. With 0 or less the full length is assumed, and the caller must
  // supply that many bytes.
  BlockReader in{block, blockLen > 0 && static_cast<unsigned>(blockLen) < wanted
                            ? static_cast<unsigned>(blockLen)
                            : wanted};
  if (!full) {
    readOldBlock(in, attr);
    return 0;
  }
  // Tested before readFullBlock, which would take 201 for an unknown newer version and read the
  // block as version 8.
  if (in.one(ADB_OFF_VERSION) == ATTRIBDEP_VERSION_LOCALBKUP) {
    // A block too short for this form, or one the converter rejects, leaves the record zeroed; the
    // return is 0 all the same.
    if (in.has(0, LB_DEPATTR_LEN)) {
      localBkupDepAttrib_t lb{};
      if (lbNetToDepAttib(&lb, block, ATTRIBDEP_VERSION_LOCALBKUP) == 0)
        memcpy(&attr->dep, &lb, sizeof lb);
    }
    return 0;
  }
  readFullBlock(in, &attr->dep);
  return 0;
}

int psCrossClientCnvtAttribs(AttribDep* dep, unsigned char*, int, unsigned long long, unsigned char,
                             unsigned char) {
  // Cleared so that a caller going on after the error code finds no foreign or old values.
  if (dep) memset(dep, 0, sizeof *dep);
  return RC_CROSS_PLATFORM_ATTRIBS;
}

void psGetObjAttributes(const AttribDep* dep, PSObjInfo* info) {
  if (!dep || !info) return;
  UidToName(dep->uid, info->owner);
  GidToName(dep->gid, info->group);
  time_t t = static_cast<time_t>(dep->ctime);
  std::tm tm{};
  // localtime_r fills the local tm instead of a shared buffer, so concurrent calls do not disturb
  // each other.
  if (localtime_r(&t, &tm) == nullptr) {
    // Not representable in local time: no date rather than a wrong one.
    dateSetMinusInfinite(&info->ctime);
    return;
  }
  dateConvert(&tm, &info->ctime);
}
