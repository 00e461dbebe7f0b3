// The image plug-in's restore entry point and what it asks of the platform
// beyond the common volume layer.
#pragma once

#include <cstdint>

#include "common/ut/piimgblk.h"
#include "plugin/image/common/imgentry.h"

struct lvAttrib;

extern "C" {
// Restores one image (or, with a file name, into that file): 0; 101 when the
// user stopped it; 143 when it must be run again with LAN-free movement; the
// failing step's code otherwise.
IMG_EXPORT int16_t piImgGet(piImgGetIn* in, piImgGetOut* out, piImgCallBack_t cb);
}

// The attributes of the restore's destination volume into dst, and src's
// names set from the image; 4185 when the image's kind (file system or raw
// volume) does not suit the destination.
int psGetVolAttrRcv(piImgGetIn* in, lvAttrib* src, lvAttrib* dst);
