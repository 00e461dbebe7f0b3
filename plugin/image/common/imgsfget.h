// The extent side of an image restore: an extent-list object of the image
// restored into a used-block list, the used blocks of the destination mapped
// to physical disk extents, and the restore of a data object by a remote
// operation of the server that writes the extents itself.
#pragma once

#include <cstdint>

#include "common/ut/piimgblk.h"

class DiskMapper;
struct CtrlObject;
struct DmExtentMapList;
struct DmUsedBlkList;
struct DmVolInfo;

// The head of an extent list, as the object information of an extent-list
// object and the first bytes of its data (numbers big-endian).
struct nfExtentListHdr {
  uint8_t magic;
  uint8_t version;
  uint8_t length[4];
  uint8_t numExt[4];
  uint8_t blockSize[4];
};
static_assert(sizeof(nfExtentListHdr) == 14);

constexpr int16_t IMG_RC_SF_REJECTED = 55;
constexpr int16_t IMG_RC_OBF_TOO_SMALL = 4131;
constexpr int16_t IMG_RC_SF_COMPRESSED = 4189;
constexpr int16_t IMG_RC_HOST_ASKED_ABORT = 4147;
constexpr uint64_t IMG_SF_MIN_OBF = 10485760;
constexpr unsigned IMG_EXT_RECORDS_PER_READ = 1024;

// 0 when equal; 4103 at the first field that differs; 4169 for a null one.
int16_t CompExtListHdrs(const nfExtentListHdr* l, const nfExtentListHdr* r);
// The extent list of kind (15 or 17) as a new used-block list the caller
// frees with DiskMapper::freeUsedBlockList; 2 when the image has none.
int16_t GetExtObj(piImgGetIn* in, CtrlObject* c, uint8_t kind, piImgCallBack_t cb, DmUsedBlkList** list);
// The physical extents of the used blocks of volume: *map (the caller's,
// freed with DiskMapper::freeExtentMapList) of *count nodes, and the volume
// configuration (the mapper's).
int16_t MapLogicalToPhysical(DiskMapper* dm, const char* volume, DmUsedBlkList* used, unsigned* count,
                             DmExtentMapList** map, DmVolInfo** config);
int16_t SfGetDataObj(piImgGetIn* in, piImgGetOut* out, CtrlObject* c, piImgCallBack_t cb, unsigned count,
                     DmExtentMapList* map, DmVolInfo* config, uint8_t kind);
// The name of an object kind in messages.
const char* imgKindName(uint8_t kind, char* buf, unsigned size);
