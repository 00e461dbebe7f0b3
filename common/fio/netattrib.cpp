/*
 * Packs an Attrib into the fixed header sent ahead of the dependent block, and carries binding
 * decisions across a re-read of the attributes. The header starts with the usual dependent length,
 * which a caller can then overwrite in place.
 */
#include "common/fio/netattrib.h"

#include <cstring>

#include "common/unx/byteorder.h"

namespace {
// Attrib flag bits the save/restore pair keeps: bit 2, bits 3-4, bits 7-10.
constexpr uint16_t kSavedFlags = 0x0004 | 0x0018 | 0x0780;
constexpr uint8_t kFlagBit0 = 0x01;
}  // namespace

void AttribToNet(NetAttribHdr* hdr, const Attrib* attr) {
  uint8_t* b = hdr->bytes;
  std::memset(b, 0, NAH_LEN);
  b[NAH_OFF_MAJOR] = NAH_MAJOR_CURRENT;
  b[NAH_OFF_MINOR] = NAH_MINOR_CURRENT;
  b[NAH_OFF_HDRLEN] = NAH_LEN;
  SetTwo(b + NAH_OFF_DEPLEN, NAH_DEP_LEN_UNIX);
  b[NAH_OFF_PLATFORM] = attr->os;
  b[NAH_OFF_FSTYPE] = attr->fs;
  b[NAH_OFF_CLIENT] = attr->client;
  // The size goes out as two 32-bit halves: 0x100000002 is written as 1, then 2.
  SetFour(b + NAH_OFF_SIZE, static_cast<unsigned>(attr->size >> 32));
  SetFour(b + NAH_OFF_SIZE + 4, static_cast<unsigned>(attr->size & 0xFFFFFFFFu));
  SetTwo(b + NAH_OFF_OBJTYPE, attr->type);
  // Flags 0x0781 become 0x80 here, bit 0 dropped, and 0x07 in the next byte.
  b[NAH_OFF_FLAGS1] = static_cast<uint8_t>(attr->flags & 0xFF & ~kFlagBit0);
  b[NAH_OFF_FLAGS2] = static_cast<uint8_t>((attr->flags >> 8) & 0x0F);
  b[NAH_OFF_BUILD] = attr->build;
  // Masking with 0x7F keeps a large mod value from setting the attributes-only bit.
  b[NAH_OFF_MOD] = static_cast<uint8_t>((attr->mod & 0x7F) | (attr->attrOnly ? NAH_MOD_ATTR_ONLY : 0));
}

int AttribDepToNetDep(unsigned char* out, AttribDep* dep) { return transCliAttribDep(out, dep); }

void AttribSetDepAttribSize(NetAttribHdr* hdr, int size) {
  SetTwo(hdr->bytes + NAH_OFF_DEPLEN, static_cast<unsigned short>(size));
}

void SaveAttrState(SdAttrSave_t* save, const Attrib* attr) {
  save->boundClass = attr->boundClass;
  save->mcNum = attr->mcNum;
  save->cgNum = attr->cgNum;
  save->stateFlags = attr->stateFlags;
  save->flags = attr->flags & kSavedFlags;
  save->linkFollowed = attr->linkFollowed;
  save->dev = attr->dev;
  save->ino = attr->ino;
}

void RestoreAttrState(Attrib* attr, const SdAttrSave_t* save) {
  attr->boundClass = save->boundClass;
  attr->mcNum = save->mcNum;
  attr->cgNum = save->cgNum;
  attr->stateFlags = save->stateFlags;
  // Bits outside the mask come from the fresh read, those inside it from the save.
  attr->flags = static_cast<uint16_t>((attr->flags & ~kSavedFlags) | (save->flags & kSavedFlags));
  // Without a followed link, the device and inode just read stay in place.
  if (save->linkFollowed) {
    attr->linkFollowed = 1;
    attr->dev = save->dev;
    attr->ino = save->ino;
  }
}
