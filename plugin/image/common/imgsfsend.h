// The server-driven send of an image's data objects: the server reads the
// volume's disks itself, by the physical extents the plug-in names, and the
// plug-in only defines the operation, creates the object in the image's
// group and follows the operation to its end.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"

struct CtrlObject;
struct DmExtentMapList;

// objType 16 (the volume's data, its disks from the object's volume
// information) or 18 (the snapshot's original blocks, from the snapshot's).
// 0; 101 when the host asked to stop; the abort reason of an operation the
// server would not start; 4103 when the object could not be updated; or the
// failing call's code.
int16_t SfSendDataObj(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb, CtrlObject* c,
                      unsigned extentCount, DmExtentMapList* extents, kvrObjAttr* attr,
                      uint8_t objType);
