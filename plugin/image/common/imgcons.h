// The consumer of a LAN-based image send: the thread that hands each buffer
// the producer filled to the interface library as more data of the open
// object, counts the bytes, reports progress to the host at a fixed interval
// and the totals at the end, and carries an abort the host asks for back to
// the sender. It follows the ring's hand-over from the other side (imgprod.h).
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"

struct ImgFileHandle;
struct lvAttrib;

// Built and freed by the sender; the thread only reads it.
struct ImgConsumerThrdData {
  piImgSendIn* in;
  piImgSendOut* out;
  piImgCallBack_t piImgCallBackFunc;
  ImgFileHandle* fHandleP;
  lvAttrib* lvAttribP;
};

void* ConsumeDataToXolt(void* thrdData);

// The progress switches from RVQ_IMAGE_STATUS: unset turns entries 0 to 2
// on; set, its colon-separated tokens "NONE" (all off, and the end of the
// scan), "PROGRESS1" (entry 1: periodic progress), "PROGRESS2" (entry 2:
// final totals) and "LAST" (entry 3) are read in any case. 0, or 4102.
constexpr int IMG_PROG_ENTRIES = 4;
int imgFillProgMatrix(uint32_t* matrix);
void imgToUpper(char* text);

constexpr uint16_t IMG_NO_MESSAGE = 1112;
constexpr int16_t IMG_RC_USER_ABORT = 4151;

// Test seam: the library's send of one buffer (null: kvrSendData).
typedef kvrRC (*imgSendData_t)(uint32_t handle, DataBlk* blk);
void imgSetSendData(imgSendData_t f);
// One buffer of the open object, through the seam.
kvrRC imgSendData(uint32_t handle, DataBlk* blk);
