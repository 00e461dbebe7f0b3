// The extent-list objects of a grouped image: the volume's used ranges
// (type 15), the ranges its data object holds in the same order, and the
// snapshot provider's original-block index (type 17) behind the header the
// provider returned. Each is a member of the image's open group.
#pragma once

#include <cstdint>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"

struct CtrlObject;
struct DmUsedBlkList;

constexpr int IMG_EXT_HDR_LEN = 30;
constexpr int IMG_EXT_ENTRY_LEN = 16;
constexpr uint8_t IMG_OBJ_VOL_EXTENTS = 15;
constexpr uint8_t IMG_OBJ_OBF_EXTENTS = 17;

// The 30-byte header and the entries of a used-block list (big-endian, in
// 512-byte blocks); the entry count.
unsigned imgBuildExtentList(DmUsedBlkList* list, uint8_t* hdr, std::vector<uint8_t>* entries);

int16_t SendExtObj(CtrlObject* c, piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb,
                   DmUsedBlkList* list, uint8_t objType);
int16_t SendOBI(CtrlObject* c, piImgSendIn* in, uint64_t* bytesSent);
