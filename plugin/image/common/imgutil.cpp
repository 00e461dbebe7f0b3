/*
 * Gathers helpers that mostly convert between forms: volume names into server object names, the
 * clock into fields or text, and image information into fixed big-endian bytes and back. The two
 * converters for image information mirror each other offset by offset, so a change to one needs
 * the same change in the other. The rest builds the host's message record and compares block
 * totals.
 */
#include "plugin/image/common/imgutil.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "shared/diskmap/diskmapper.h"

namespace {

void copyTo(char* dst, size_t size, const char* a, const char* b = "", const char* c = "",
            const char* d = "") {
  // snprintf cuts a name that is too long and still terminates it; the caller is not told.
  snprintf(dst, size, "%s%s%s%s", a, b, c, d);
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t get32(const uint8_t* p) {
  // Each byte is widened before the shift; otherwise a top byte of 0x80 or more would be shifted
  // into the sign bit of an int.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

void fillObjName(const char* fsName, const char* hlPrefix, const char* volName,
                 const char* identifier, const char* kind, uint8_t objType, kvrObjName* out) {
  if (!out) return;
  const char* fs = fsName ? fsName : "";
  const char* hl = hlPrefix ? hlPrefix : "";
  const char* vol = volName ? volName : "";
  copyTo(out->fs, sizeof out->fs, *fs ? fs : vol);
  // With identifier ID and volume /data, an empty fs gives fs /data and hl /ID. A given fs with no
  // prefix gives hl /data/ID, and with prefix snap it gives /snap/data/ID.
  if (!*fs)
    copyTo(out->hl, sizeof out->hl, "/", identifier);
  else if (!*hl)
    copyTo(out->hl, sizeof out->hl, vol, "/", identifier);
  else {
    char tmp[sizeof out->hl];
    copyTo(tmp, sizeof tmp, "/", hl, vol);
    copyTo(out->hl, sizeof out->hl, tmp, "/", identifier);
  }
  copyTo(out->ll, sizeof out->ll, "/", kind);
  out->objType = objType;
}

int imgFillObjName(const char* fsName, const char* hlPrefix, const char* volName, uint8_t objType,
                   kvrObjName* out) {
  if (!volName || !out) return IMG_RC_NO_MEMORY;
  const char* kind;
  switch (objType) {
    case 6: kind = "FULL"; break;
    case 15: kind = "VOL_EXTENTS"; break;
    case 16: kind = "VOL_DATA"; break;
    case 17: kind = "OBF_EXTENTS"; break;
    case 18: kind = "OBF_DATA"; break;
    default: return IMG_RC_INTERNAL;
  }
  fillObjName(fsName, hlPrefix, volName, IMG_IDENTIFIER, kind, objType, out);
  return 0;
}

// A null output is skipped; the others must be as large as the matching field of kvrObjName, since
// strcpy has no limit.
void parseObjName(char* fs, char* hl, char* ll, uint8_t* objType, const kvrObjName& name) {
  if (fs) strcpy(fs, name.fs);
  if (hl) strcpy(hl, name.hl);
  if (ll) strcpy(ll, name.ll);
  if (objType) *objType = name.objType;
}

void fillTime(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* hour, uint8_t* minute,
              uint8_t* second) {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  // tm counts years from 1900 and months from 0, hence the two corrections.
  if (year) *year = uint16_t(t.tm_year + 1900);
  if (month) *month = uint8_t(t.tm_mon + 1);
  if (day) *day = uint8_t(t.tm_mday);
  if (hour) *hour = uint8_t(t.tm_hour);
  if (minute) *minute = uint8_t(t.tm_min);
  if (second) *second = uint8_t(t.tm_sec);
}

void GetCurTime(char* out) {
  if (!out) return;
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  // The remainder holds the year to four digits, so the text is 19 characters and fits the 20
  // bytes with its terminator.
  snprintf(out, 20, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
           (t.tm_year + 1900) % 10000, t.tm_hour, t.tm_min, t.tm_sec);
}

void GetNFImgObjInfo(nfImgObjInfo* out, const ImgObjInfo* in) {
  if (!out || !in) return;
  uint8_t* b = out->b;
  // Bytes 66 and 77 are not written below; zeroed here, they end the 30-byte name and the 2-byte
  // text.
  memset(b, 0, sizeof out->b);
  put16(b + 0, in->version);
  // Fields stored in one byte keep only their low 8 bits, so a value of 256 would come back as 0.
  b[2] = uint8_t(in->staticImage);
  put32(b + 3, in->readOnly);
  put32(b + 7, in->fsType);
  put32(b + 11, in->volSize.hi);
  put32(b + 15, in->volSize.lo);
  memcpy(b + 19, in->created, 7);
  b[26] = uint8_t(in->isRaw);
  put32(b + 27, in->reserved64.hi);
  put32(b + 31, in->reserved64.lo);
  b[35] = uint8_t(in->reserved35);
  strncpy(reinterpret_cast<char*>(b + 36), in->mcName, 30);
  memcpy(b + 67, in->second, 7);
  b[74] = uint8_t(in->reserved74);
  memcpy(b + 75, in->shortText, 2);
  b[78] = in->respByte;
  put32(b + 79, in->reservedWord[0]);
  put32(b + 83, in->reservedWord[1]);
  put32(b + 87, in->reservedWord[2]);
  b[91] = uint8_t(in->reservedWord[3]);
}

void GetImgObjInfo(ImgObjInfo* out, const nfImgObjInfo* in) {
  if (!out || !in) return;
  const uint8_t* b = in->b;
  memset(out, 0, sizeof *out);
  out->version = uint16_t(get16(b));
  out->staticImage = b[2];
  out->readOnly = get32(b + 3);
  out->fsType = get32(b + 7);
  out->volSize = {get32(b + 11), get32(b + 15)};
  // The date bytes are copied unchanged, so the year keeps the byte order of its writer, unlike
  // the integers around it.
  memcpy(out->created, b + 19, 7);
  out->isRaw = b[26];
  out->reserved64 = {get32(b + 27), get32(b + 31)};
  out->reserved35 = b[35];
  memcpy(out->mcName, b + 36, 30);
  out->mcName[30] = '\0';
  memcpy(out->second, b + 67, 7);
  out->reserved74 = b[74];
  memcpy(out->shortText, b + 75, 2);
  out->shortText[2] = '\0';
  out->respByte = b[78];
  out->reservedWord[0] = get32(b + 79);
  out->reservedWord[1] = get32(b + 83);
  out->reservedWord[2] = get32(b + 87);
  out->reservedWord[3] = b[91];
}

void piImgUIMessage(piImgCallBack_t callback, unsigned imgHandle, piImgCBType_t kind,
                    imageObject_t* imgP, char* text, int16_t rc, int16_t msgNum) {
  if (!callback) return;
  // Both records live on this stack frame, so the host may use them only during the callback. Its
  // answer in out is not looked at.
  piImgCallBackIn in{};
  piImgCallBackOut out{};
  in.stVersion = 1;
  in.imgHandle = imgHandle;
  in.cbType = PI_IMG_CB_MESSAGE;
  in.cbData = text;
  in.cbKind = kind;
  in.imgObj = imgP;
  in.rc = rc;
  in.msgNum = uint16_t(msgNum);
  out.stVersion = 1;
  callback(&in, &out);
}

int imgVerifyPhysExtents(DmUsedBlkList* used, DmExtentMapList* maps) {
  if (!piImgglobalObjP) return IMG_RC_INTERNAL;
  uint64_t logical = 0, physical = 0;
  // Only totals are compared: extents at wrong places with the right sum still match, and so do
  // two empty lists.
  for (DmUsedBlkList* u = used; u; u = u->next) logical += u->length;
  for (DmExtentMapList* m = maps; m; m = m->next) physical += m->verifyLength;
  if (logical == physical) {
    imgTraceLine(0, "imgVerifyPhysExtents: total lengths match");
    return 0;
  }
  imgTracef(0, PI_IMG_TR_APPL,
            "imgVerifyPhysExtents: *** Total length mismatch *** Log hi/lo: %ld/%ld, Phys hi/lo: "
            "%ld/%ld",
            long(logical >> 32), long(logical & 0xffffffffu), long(physical >> 32),
            long(physical & 0xffffffffu));
  return IMG_RC_DM_SYSCALL;
}
