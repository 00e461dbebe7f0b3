// File-space verbs: register, update and delete a node's file spaces, each as
// a transaction of its own, and list them (FSQry, FSQryEnhanced and their
// response stream). Called by the file-space tables, the backup engine, the
// query and delete commands and the interface library; no lock of its own.
//
// Wire layouts are the verb catalogue's (common/ut/verbs.def). The directory
// delimiter travels as one byte in the set of field kind 11.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;

// Action vector bits of FSUpd and FSUpdEx that the verb layer looks at: a
// rename needs a name.
constexpr uint16_t FSUPD_NAME = 0x0001;
constexpr uint16_t FSUPD_TYPE = 0x0002;
constexpr uint16_t FSUPD_INFO = 0x0004;
constexpr uint16_t FSUPD_BACKSTART = 0x0008;
constexpr uint16_t FSUPD_BACKCOMPLETE = 0x0010;
constexpr uint16_t FSUPD_OCCUPANCY = 0x0020;
constexpr uint16_t FSUPD_CAPACITY = 0x0040;
constexpr uint16_t FSUPD_DELIMITER = 0x0080;
constexpr uint16_t FSUPD_INCRIMAGEDATE = 0x0100;
constexpr uint16_t FSUPD_RENAMESTATE = 0x0200;
constexpr uint16_t FSUPD_SAVETIMESTAMP = 0x0400;
constexpr uint16_t FSUPD_MAXPATHLEN = 0x0800;
constexpr uint16_t FSUPD_OBJCOUNT = 0x1000;

// Code page of a file space whose names are stored as UCS-2.
constexpr uint16_t CU_FS_CODEPAGE_UCS2 = 0x7000;
// Capability bit: FSQryRespEnhanced carries the rename state.
constexpr unsigned CU_FUNC_FS_RENAME_STATE = 19;

// Result buffers of the response readers: a name or type longer than its
// buffer, or an information block longer than CU_FS_INFO_RESULT, gives 136.
constexpr unsigned CU_FS_NAME_RESULT = 1025;
constexpr unsigned CU_FS_TYPE_RESULT = 1025;
// An information block holds up to 500 bytes of the interface library's
// callers behind its 12-byte header.
constexpr unsigned CU_FS_INFO_RESULT = 512;

// The updates: 0, the server's abort reason, RC_FS_NO_NAME (nothing sent),
// RC_NO_SEND_BUFFER, or the session's code. Optional arguments may be null.
int cuFSAdd(Sess_o* sess, const char* fsName, const char* fsType, const unsigned char* fsInfo,
            uint16_t fsInfoLen, char dirDelimiter, uint16_t codePage, uint64_t capacity,
            uint64_t occupancy);
// fsID must not be 0. A name is needed when the action vector holds
// FSUPD_NAME or FSUPD_RENAMESTATE.
int cuFSUpd(Sess_o* sess, uint32_t fsID, uint16_t actionVector, const char* fsName,
            const char* fsType, const unsigned char* fsInfo, uint16_t fsInfoLen,
            const uint64_t* capacity, const uint64_t* occupancy, const char* dirDelimiter,
            int unicode);
int cuFSUpdEx(Sess_o* sess, uint32_t fsID, uint16_t actionVector, const char* fsName,
              const char* fsType, const unsigned char* fsInfo, uint16_t fsInfoLen,
              const uint64_t* capacity, const uint64_t* occupancy, const char* dirDelimiter,
              int unicode, const uint32_t* maxPathLength, const uint32_t* objectCount);
int cuFSDel(Sess_o* sess, uint32_t fsID, uint8_t repository);

// The queries open a transaction that the server's response stream closes.
// node and fsPattern may be null; the caller's strings stay unchanged.
int cuFSQry(Sess_o* sess, const char* node, const char* fsPattern, int unicode);
int cuFSQryEnhanced(Sess_o* sess, const char* node, const char* fsPattern, int unicode,
                    uint32_t tocToken);

// One file space per call: 0, RC_FINISHED at the end, the server's abort
// reason, 136 for a verb outside the stream, or the session's code. Every
// result may be null. fsName takes CU_FS_NAME_RESULT bytes, fsType
// CU_FS_TYPE_RESULT, fsInfo CU_FS_INFO_RESULT.
int cuGetFSQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                   unsigned char* fsInfo, uint16_t* fsInfoLen, char* dirDelimiter,
                   uint16_t* codePage, nfDate* backStart, nfDate* backComplete,
                   nfDate* incrImageDate, uint8_t* renameState, nfDate* deletionDate,
                   uint32_t* maxPathLength, uint32_t* objectCount);
// The interface library's reader: occupancy and capacity instead of the
// delimiter, code page, path length and object count; *unicode is set from an
// enhanced response's code page (FSQryResp leaves it). Failures go to the
// trace only.
uint16_t apicuGetFSQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                           unsigned char* fsInfo, uint16_t* fsInfoLen, uint64_t* occupancy,
                           uint64_t* capacity, nfDate* backStart, nfDate* backComplete,
                           nfDate* incrImageDate, uint8_t* renameState, int* unicode,
                           nfDate* deletionDate);
