// The backup of one volume as an image: the entry point, the preparation of
// the volume and of the object's attributes, and the choice of the send
// routines that move its data.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgutil.h"

struct CtrlObject;
struct lvAttrib;
class DiskMapper;

extern "C" {
IMG_EXPORT int16_t piImgSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb);
}

// Binds the class, reads and prepares the volume (opened for reading,
// its used blocks listed) and fills the image information and the object
// attributes; 0 or the failing step's code.
int PrepareSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb, CtrlObject* c,
                DiskMapper* dm, kvrObjAttr* attr, ImgObjInfo* info);
void BuildImgObjInfo(ImgObjInfo* info, const lvAttrib* lv);
// The size estimate: the used blocks' bytes, or the volume's size without a
// list.
dsStruct64_t fillObjSize(const lvAttrib* lv, const ImgObjInfo* info);
void fillObjAttr(kvrObjAttr* attr, const char* owner, const char* mcName, const lvAttrib* lv,
                 const ImgObjInfo* info);
