// The grouped form of an image: a group leader object opened before the
// members and closed after them, with the image's class and total size
// recorded on it; groups an interrupted backup of the volume left open are
// removed first.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"

struct CtrlObject;

int SendGroupLeader(CtrlObject* c, piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb,
                    kvrObjAttr* imgAttr);
// mcName: the class the image was bound to; totalSize: the image's size.
int CloseGroupLeader(CtrlObject* c, piImgSendIn* in, kvrObjAttr* imgAttr, const char* mcName,
                     dsStruct64_t totalSize);
// 2 when the volume has no open group; 0, 121 or 2200 with *leader set when
// one was found; any other code is a query error.
int CheckForOpenGroups(CtrlObject* c, piImgSendIn* in, dsStruct64_t* leader);

class DiskMapper;
struct lvAttrib;
struct DmVolInfo;
struct DmExtentMapList;
struct DmUsedBlkList;
// The used-block list of the volume through the mapper (the whole volume when
// the gap size is 0 or the mapper cannot tell), its volume information when
// volInfo is given and, when maps is given, the physical extents of every
// used range, checked against the used blocks. The lists stay the mapper's.
int GetExtentMaps(lvAttrib* lv, DiskMapper* dm, DmVolInfo** volInfo, DmExtentMapList** maps,
                  DmUsedBlkList** used, uint32_t gapSize, unsigned* extentCount = nullptr);
