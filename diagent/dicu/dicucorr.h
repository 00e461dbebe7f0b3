// The file-space table verbs: the reader of the browser's diGetCorrTable
// request and the two forms of its diCorrTableEntry answers, the server
// form (a file space as the server knows it) and the client form (a file
// system of this machine). Every name travels as big-endian UCS-2, fsType
// included; the three spare words before the variable area are zero. Called
// in the session thread that owns the browser session.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct fioStatFSInfo;

// The handler's buffers: a name that does not fit is refused, not cut.
constexpr unsigned DICU_CORR_FS_NAME = 1025;  // 1024 bytes and the terminator
constexpr unsigned DICU_CORR_NODE = 65;

// Reads diGetCorrTable from the browser session's buffer: 0, or 136 for a
// damaged field or a name over its buffer (nothing else is then set).
int dicuGetCorrTableRequest(Sess_o* browser, char* node, char* fsName, uint16_t* fsQueryType,
                            uint16_t* confirms, uint8_t* tableType, uint32_t* tocSetToken);

// A server-form entry; the send's result.
int dicuSendCorrTableResp(Sess_o* browser, const char* node, const char* fsName, const char* label,
                          uint32_t fsID, const char* fsType, const unsigned char* fsInfo,
                          uint16_t fsInfoLen, char dirDelimiter, uint16_t codePage,
                          nfDate backStartDate, nfDate backCompleteDate, uint64_t occupancy,
                          uint64_t capacity, uint8_t bIsNAS, uint8_t bIsFSCaseSensitive,
                          uint8_t bIsMacHfsFS, const char* macHfsFsName);

// A client-form entry of the specification's file space described by info;
// the send's result.
int dicuSendCorrCTabResp(Sess_o* browser, const char* node, fileSpec_t* spec,
                         const fioStatFSInfo* info, uint8_t bIsNAS);
