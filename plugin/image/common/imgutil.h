// Services every image operation shares: object names on the server, time
// stamps, the image object information with its 92-byte network form, and
// the message record handed to the host.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"

struct DmUsedBlkList;
struct DmExtentMapList;

constexpr char IMG_IDENTIFIER[] = "KVRImage-SUN";

void fillObjName(const char* fsName, const char* hlPrefix, const char* volName,
                 const char* identifier, const char* kind, uint8_t objType, kvrObjName* out);
// 0; 4169 for a null volume name or output; 4103 for an unknown object type.
int imgFillObjName(const char* fsName, const char* hlPrefix, const char* volName, uint8_t objType,
                   kvrObjName* out);
void parseObjName(char* fs, char* hl, char* ll, uint8_t* objType, const kvrObjName& name);

void fillTime(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* hour, uint8_t* minute,
              uint8_t* second);
// MM/DD/YYYY HH:MM:SS of now; out holds 20 bytes.
void GetCurTime(char* out);

// The image object information in memory (version 3).
struct ImgObjInfo {
  uint16_t version;
  uint32_t staticImage;
  uint32_t readOnly;
  uint32_t fsType;
  dsStruct64_t volSize;
  uint8_t created[7];  // year in the writer's byte order, month, day, hour, minute, second
  uint32_t isRaw;
  dsStruct64_t reserved64;
  uint32_t reserved35;
  char mcName[32];
  uint8_t second[7];
  uint32_t reserved74;
  char shortText[3];
  uint8_t respByte;
  uint32_t reservedWord[4];
};

constexpr int NF_IMG_OBJ_INFO_LEN = 92;
struct nfImgObjInfo {
  uint8_t b[NF_IMG_OBJ_INFO_LEN];
};
static_assert(sizeof(nfImgObjInfo) == 92);

void GetNFImgObjInfo(nfImgObjInfo* out, const ImgObjInfo* in);
void GetImgObjInfo(ImgObjInfo* out, const nfImgObjInfo* in);

// Hands text to the host's callback as a message record; a null callback
// does nothing.
void piImgUIMessage(piImgCallBack_t callback, unsigned imgHandle, piImgCBType_t kind,
                    imageObject_t* imgP, char* text, int16_t rc, int16_t msgNum);

// 0 when the used blocks and the extent maps cover the same length, else 4135.
int imgVerifyPhysExtents(DmUsedBlkList* used, DmExtentMapList* maps);
