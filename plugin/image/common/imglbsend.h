// The LAN-based send of one data object of an image: a transaction of its
// own, the object joined to the image's group when the server keeps images
// as groups, the bytes moved through the ring by a producer and a consumer
// thread, the object ended with a vote that follows the threads' results,
// and one more attempt when the failure allows it.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"

struct CtrlObject;
struct ImgFileHandle;
struct lvAttrib;

// Ends the current object and its transaction with vote; a copy of the end
// of the object's report into endOut when given. The transaction's code,
// with a refused commit answered by its reason.
int closeSend(uint32_t kvrHandle, uint8_t vote, const char* caller, kvrEndSendObjExOut_t* endOut);

// 0; 101 when the host asked to abort; else the failing step's code.
int16_t LbSendDataObj(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb, CtrlObject* c,
                      ImgFileHandle* fh, lvAttrib* lv, kvrObjAttr* attr, uint8_t objType);

constexpr uint8_t IMG_OBJ_IMAGE = 6;
constexpr uint8_t IMG_OBJ_VOL_DATA = 16;
constexpr uint8_t IMG_OBJ_OBF_DATA = 18;
constexpr int IMG_RC_HOST_ABORT = 101;
