// The blocks the host and the plug-in libraries hand each other: the query
// blocks of piQueryApp, the host's copy of a plug-in's identity, the entry
// table and the plug-in object. Plug-ins are built apart from the host, so
// every field keeps its order and width; pointers take their natural eight
// bytes. The asserts below pin the layout both sides rely on.
#pragma once

#include <cstddef>
#include <cstdint>

// Plug-in types (one byte).
constexpr uint8_t PI_TYPE_ENCRYPTION = 4;
constexpr uint8_t PI_TYPE_IMAGE = 5;
constexpr uint8_t PI_TYPE_NAS = 8;
constexpr uint8_t PI_TYPE_SNAPSHOT = 9;
constexpr uint8_t PI_TYPE_ZEL = 10;
constexpr uint8_t PI_TYPE_MORVEX = 11;
constexpr uint8_t PI_TYPE_QD9 = 12;
constexpr uint8_t PI_TYPE_HDW = 13;
constexpr uint8_t PI_TYPE_HSMBA = 14;

constexpr unsigned PI_SHORT_NAME_LEN = 17;
constexpr unsigned PI_LIB_NAME_LEN = 256;
constexpr unsigned PI_BANNER_LEN = 1025;
constexpr unsigned PI_LIB_PATH_LEN = 1024;
constexpr unsigned PI_SUFFIX_LEN = 20;
constexpr unsigned PI_FUNC_SLOTS = 16;

// A plug-in's version: version, release, level. Compared as
// version*100 + release*10 + level.
struct piVersion_t {
  uint16_t version;
  uint16_t release;
  uint16_t level;
};
static_assert(sizeof(piVersion_t) == 6);

// Type-specific information of a snapshot plug-in (20 bytes).
struct piSnapInfo_t {
  uint16_t stVersion;  // 1
  uint16_t pad;
  uint32_t stackPos;  // 1 file system, 2 volume manager, 3 hardware
  uint32_t provider;  // snapshot provider code
  uint32_t snapFuncMap;
  uint32_t fsMap;
};
static_assert(sizeof(piSnapInfo_t) == 20, "snapshot information is 20 bytes");

// What the host hands to piQueryApp.
struct piQueryAppIn_t {
  uint16_t stVersion;  // 1
  uint16_t reserved1;
  void* hostUtil;  // the host service object (SharedUtil*)
  uint8_t reserved2[24];
};
static_assert(offsetof(piQueryAppIn_t, hostUtil) == 8);
static_assert(sizeof(piQueryAppIn_t) == 40);

// The identity block piQueryApp fills; the host clears it before the call.
struct piQueryAppOut_t {
  uint16_t stVersion;  // the delivered plug-ins set 3
  char shortName[PI_SHORT_NAME_LEN];
  char libName[PI_LIB_NAME_LEN];
  char banner[PI_BANNER_LEN];
  piVersion_t version;
  uint8_t pad1[2];
  uint32_t funcMap;
  uint8_t type;
  void* specific;  // 20 bytes of type-specific information, or null
  uint16_t fourthVersion;  // taken from version 5.3 on
  char versionSuffix[PI_SUFFIX_LEN];
};
static_assert(offsetof(piQueryAppOut_t, shortName) == 2);
static_assert(offsetof(piQueryAppOut_t, libName) == 19);
static_assert(offsetof(piQueryAppOut_t, banner) == 275);
static_assert(offsetof(piQueryAppOut_t, version) == 1300);
static_assert(offsetof(piQueryAppOut_t, funcMap) == 1308);
static_assert(offsetof(piQueryAppOut_t, type) == 1312);
static_assert(offsetof(piQueryAppOut_t, specific) == 1320);
static_assert(offsetof(piQueryAppOut_t, fourthVersion) == 1328);
static_assert(offsetof(piQueryAppOut_t, versionSuffix) == 1330);
static_assert(sizeof(piQueryAppOut_t) == 1352);

// The host's copy of one plug-in's identity; also the first part of every
// Plugin_t the plug-ins receive.
struct piInfoBlock {
  uint32_t funcMap;
  uint8_t type;
  uint8_t pad1;
  uint16_t version, release, level;
  char shortName[PI_SHORT_NAME_LEN];
  char libName[PI_LIB_NAME_LEN];
  char banner[PI_BANNER_LEN];
  char libPath[PI_LIB_PATH_LEN];
  uint16_t fourthVersion;
  char versionSuffix[PI_SUFFIX_LEN];
  piSnapInfo_t* specific;  // the host's own copy of the type-specific information, or null
};
static_assert(offsetof(piInfoBlock, version) == 6);
static_assert(offsetof(piInfoBlock, shortName) == 12);
static_assert(offsetof(piInfoBlock, libName) == 29);
static_assert(offsetof(piInfoBlock, banner) == 285);
static_assert(offsetof(piInfoBlock, libPath) == 1310);
static_assert(offsetof(piInfoBlock, fourthVersion) == 2334);
static_assert(offsetof(piInfoBlock, versionSuffix) == 2336);
static_assert(offsetof(piInfoBlock, specific) == 2360);
static_assert(sizeof(piInfoBlock) == 2368);

// Sixteen entry points, filled by name for the entry's type; slots without a
// name for the type are null.
struct piFunctions_t {
  void* slot[PI_FUNC_SLOTS];
};
static_assert(sizeof(piFunctions_t) == 128);

// One plug-in object: copies of the entry's information and entry points.
struct Plugin_t {
  piInfoBlock info;
  piFunctions_t funcs;
};
static_assert(offsetof(Plugin_t, funcs) == 2368);
static_assert(sizeof(Plugin_t) == 2496);

// The generic head of the per-type init blocks handed through new_PiObj to a
// plug-in's init entry; each type's own block begins the same way. Snapshot
// objects made through the host service object use these two as they stand.
struct piInitIn_t {
  uint16_t stVersion;
  uint16_t reserved;
  void* hostUtil;  // the host service object (snapshot plug-ins)
};
struct piInitOut_t {
  uint16_t stVersion;
  uint16_t reserved[3];
};

extern "C" {
// The entry points every plug-in exports (C linkage). Init and the other
// typed slots answer a 16-bit code, 0 for success.
typedef int (*piQueryApp_t)(piQueryAppIn_t* in, piQueryAppOut_t* out);
typedef int16_t (*piInit_t)(void* in, void* out);
typedef void (*piTerminate_t)();
}
