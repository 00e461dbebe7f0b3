#include "common/ut/clntmisc.h"

#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/string/dstringutils.h"

namespace {

constexpr uint32_t kCrcPoly = 0xEDB88320u;

struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t r = n;
      for (int i = 0; i < 8; ++i) r = (r & 1u) ? (r >> 1) ^ kCrcPoly : r >> 1;
      v[n] = r;
    }
  }
};
constexpr CrcTable kCrc;

// One row per system-object bit. rank orders clmDecodeSystemObjectName (1 is
// taken first); 0: the bit is never decoded.
struct SysObjRow {
  unsigned bit;
  unsigned char node;
  int msg;
  int rank;
};
constexpr SysObjRow kSysObj[] = {
    {0x20, 17, 13008, 8},    {0x40, 10, 13004, 2},      {0x80, 15, 13009, 10},
    {0x100, 11, 13010, 11},  {0x200, 14, 13006, 5},     {0x800, 41, 13043, 0},
    {0x1000, 29, 13005, 4},  {0x2000, 28, 13007, 7},    {0x4000, 30, 13012, 6},
    {0x8000, 31, 13011, 12}, {0x10000, 33, 13003, 1},   {0x20000, 34, 13008, 9},
    {0x40000, 35, 13004, 3}, {0x200000, 36, 13014, 13},
};

const SysObjRow* rowOfBit(unsigned bit) {
  for (const SysObjRow& r : kSysObj)
    if (r.bit == bit) return &r;
  return nullptr;
}

}  // namespace

const uint32_t checksum_table[256] = {
#define ROW8(i)                                                                         \
  kCrc.v[i], kCrc.v[i + 1], kCrc.v[i + 2], kCrc.v[i + 3], kCrc.v[i + 4], kCrc.v[i + 5], \
      kCrc.v[i + 6], kCrc.v[i + 7]
#define ROW64(i)                                                                              \
  ROW8(i), ROW8(i + 8), ROW8(i + 16), ROW8(i + 24), ROW8(i + 32), ROW8(i + 40), ROW8(i + 48), \
      ROW8(i + 56)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192)
#undef ROW64
#undef ROW8
};

void CheckSumBuff(void* buf, unsigned len, unsigned* out, unsigned start) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  uint32_t v = start;
  for (unsigned i = 0; i < len; ++i) v = checksum_table[(v ^ p[i]) & 0xFFu] ^ (v >> 8);
  if (out) *out = v;
}

unsigned char MapSysObjTypeToNode(unsigned sysObjType) {
  const SysObjRow* r = rowOfBit(sysObjType);
  return r ? r->node : CLM_NODE_SYSOBJ_UNKNOWN;
}

unsigned MapNodeToSysObjType(unsigned char nodeType) {
  // Node type 41 has a bit for the name but maps back to none.
  for (const SysObjRow& r : kSysObj)
    if (r.node == nodeType && r.rank != 0) return r.bit;
  return 0;
}

int clmGetSystemObjectName(char* buf, unsigned sysObjType, unsigned bufSize) {
  if (!buf || bufSize == 0) return 0;
  const SysObjRow* r = rowOfBit(sysObjType);
  char* text = nullptr;
  nlMessage(text, r ? r->msg : CLM_MSG_SYSOBJ_UNKNOWN);
  buf[0] = '\0';
  if (text) {
    strncat(buf, text, bufSize - 1);
    dsFree(text);
  }
  return r ? 1 : 0;
}

int clmDecodeSystemObjectName(unsigned& mask, unsigned& bit) {
  const SysObjRow* best = nullptr;
  for (const SysObjRow& r : kSysObj)
    if ((mask & r.bit) && r.rank != 0 && (!best || r.rank < best->rank)) best = &r;
  if (!best) {
    bit = 0;
    return 0;
  }
  bit = best->bit;
  mask &= ~best->bit;
  return 1;
}

int clmAnyWildCards(const char* name) {
  if (!name) return 0;
  return StrpBrk(name, "*?\x18\x19") ? 1 : 0;
}

const char validEncryptPwdChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&";
const wchar_t validEncryptPwdCharsW[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&";

int isValidEncryptPwd(const char* pwd) {
  return pwd && *pwd && strspn(pwd, validEncryptPwdChars) == strlen(pwd) ? 1 : 0;
}

int isValidEncryptPwd(const wchar_t* pwd) {
  return pwd && *pwd && wcsspn(pwd, validEncryptPwdCharsW) == wcslen(pwd) ? 1 : 0;
}
