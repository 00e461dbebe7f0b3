// The LAN-based restore of one image object: its data stream received over
// the control object's session and written into the destination's used
// blocks (or sequentially), with an optional read-back check; and the two get
// primitives every restore phase shares: the lookup of one member of an
// image group and the end of a get.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"
#include "plugin/image/common/imgcons.h"

struct CtrlObject;
struct DmUsedBlkList;
struct ImgFileHandle;
struct lvAttrib;

constexpr int IMG_API_MORE_DATA = 2200;
constexpr int IMG_API_FINISHED = 121;
constexpr int IMG_API_NO_MATCH = 2;
constexpr int IMG_API_END_TXN_REFUSED = 2302;
// The user stopped the restore (a prompt or progress answer, or a cancelled
// remote operation).
constexpr int16_t IMG_RC_STOPPED = 101;

// Test seam: the data call of the LAN restores (the library's kvrGetData).
typedef kvrRC (*imgGetData_t)(uint32_t handle, DataBlk* blk);
void imgSetGetData(imgGetData_t f);
kvrRC imgGetData(uint32_t handle, DataBlk* blk);
// Test seam: the read-back of a verified piece (psGetBuffer).
typedef int (*imgVerifyRead_t)(int sw, const char* name, ImgFileHandle* fh, void* buf, unsigned* len);
void imgSetVerifyRead(imgVerifyRead_t f);

// Finds the member of kind of the image group in leads (in->objId): 0 with
// the outputs that are given filled when one was found, 0 with nothing filled
// when the query ended empty, 2200 when it gave an empty answer; otherwise
// the library's code. A found size estimate is kept in the control object for
// kinds 16 and 18.
int16_t QueryForObj(piImgGetIn* in, CtrlObject* c, uint8_t kind, dsStruct64_t* objId, void* objInfo,
                    kvrQryRespBackupData* resp);
// Ends the object and the get transaction; 2302 is replaced by the reason of
// the end's output, which is copied to out when given.
int16_t CloseGet(uint32_t handle, const char* caller, kvrEndGetDataExOut_t* out);
// Restores the object of kind (6: the image in one object, in->objId) into
// the control object's device, placed by source->usedBlocks.
int16_t LbGetDataObj(piImgGetIn* in, CtrlObject* c, piImgCallBack_t cb, lvAttrib* source, uint8_t kind);
// Moves *list past the first srcBlkToSkip blocks, cutting the extent that
// straddles them, and adds the data blocks passed to *discardDataBlk.
void AdjustSkipBlkWithUsedBlk(DmUsedBlkList** list, unsigned srcBlkToSkip,
                              unsigned long long* discardDataBlk);

// A callback record of a restore with the get block's routing fields.
void imgFillGetReport(piImgCallBackIn* r, const CtrlObject* c, const piImgGetIn* in, uint32_t type);
// Hands r to the callback; false when the answer asks to stop (an answer of a
// structure version above 1 is traced with 4150 and never stops).
bool imgAskHost(piImgCallBack_t cb, piImgCallBackIn* r, const CtrlObject* c);
// The library's text for rc into the error log and to the host as a text
// record without a catalogue number.
void imgShowApiText(piImgCallBack_t cb, const CtrlObject* c, const piImgGetIn* in, int rc);
// Catalogue message n with up to one text insert and four numbers: logged,
// and handed to the host as a text record carrying n when report is set.
void imgGetMessage(piImgCallBack_t cb, const CtrlObject* c, const piImgGetIn* in, bool report, int n,
                   const char* insert = nullptr);
