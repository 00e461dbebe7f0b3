// The image plug-in's entry points (C linkage, exported by name).
#pragma once

#include <cstdint>

#include "common/ut/piblocks.h"
#include "common/ut/piimgblk.h"

struct CtrlObject;

#define IMG_EXPORT __attribute__((visibility("default")))

extern "C" {
IMG_EXPORT int piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out);
IMG_EXPORT int16_t piImgInit(piImgInitIn_t* in, piImgInitOut_t* out);
IMG_EXPORT int16_t piImgOpen(piImgOpenIn_t* in, piImgOpenOut_t* out);
IMG_EXPORT int16_t piImgClose(piImgHandleIn_t* in, piImgHandleOut_t* out);
IMG_EXPORT void piTerminate();
IMG_EXPORT int16_t piImgBeginQuery(piImgBeginQueryIn* in, piImgBeginQueryOut* out);
IMG_EXPORT int16_t piImgGetQueryResp(piImgHandleIn_t* in, piImgGetQueryRespOut* out);
IMG_EXPORT int16_t piImgEndQuery(piImgHandleIn_t* in, piImgHandleOut_t* out);
IMG_EXPORT int16_t piImgQueryDisk(piImgQueryDiskIn* in, piImgQueryDiskOut* out);
}

// 4107 when the interface library is older than 5.5.4, else 0.
int Check_API_Level();
// Ends the session of one control object and frees its slot.
int cleanUp(uint32_t sessionHandle, uint32_t imgHandle);
// The control object of an image handle (never slot 0), or null.
CtrlObject* imgCtrlOf(uint32_t handle);

class DiskMapper;
class SharedUtil;
// Test seam: how piImgQueryDisk makes its disk mapper.
typedef DiskMapper* (*imgDiskMapperFactory_t)(SharedUtil*);
void imgSetDiskMapperFactory(imgDiskMapperFactory_t f);
// A disk mapper of the factory in use; null when memory is short.
DiskMapper* imgNewDiskMapper(SharedUtil* su);
