// The remote-operation verbs between the browser and the agent: the listing
// request and its answers, the request to watch one operation, the report
// that the watched operation has begun and the browser's cancel of it. Texts
// travel as big-endian UCS-2; 64-bit counts as a high and a low word. A
// process token is a length-prefixed string kept in a 32-byte block (the
// first byte the count of the bytes that follow). Called in the session
// thread that owns the browser session.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;

constexpr unsigned DICU_PROC_TOKEN_BLOCK = 32;

// The listing request carries nothing the agent uses: every listing asks
// the server the same question. 0.
int dicuGetRemoteOpQryRequest(Sess_o* browser);

// One file specification's three names (any may be null: an empty field).
struct dicuRemoteNames_t {
  const char* fs;
  const char* hl;
  const char* ll;
};

// One diRemoteOpQryResp. 136 for a token block whose count does not fit it
// or a text that cannot be converted (nothing sent); else the send's result.
int dicuSendRemoteOpQryResp(Sess_o* browser, uint32_t processID, const nfDate& startTime,
                            const unsigned char token[DICU_PROC_TOKEN_BLOCK], uint8_t moverType,
                            uint8_t operationType, const dicuRemoteNames_t& source,
                            const dicuRemoteNames_t& dest, uint32_t elapsedTime,
                            uint64_t bytesMoved, uint64_t totalBytes, const char* nodeName,
                            uint8_t status, uint8_t percentComplete, const char* initiatingAdmin,
                            uint8_t valuesToIgnore);

// The watch request: the token into a zeroed block, the mover type and the
// browser's operation type. 136 for a token over the block or a field
// outside the verb.
int dicuGetRemoteOpProgressRequest(Sess_o* browser, unsigned char token[DICU_PROC_TOKEN_BLOCK],
                                   uint8_t* moverType, uint8_t* operationType);

// The report that the watched operation has begun (diRemoteOpBeginResp).
// Same results as dicuSendRemoteOpQryResp.
int dicuRemoteOpBeginResp(Sess_o* browser, uint32_t processID, const nfDate& startTime,
                          const unsigned char token[DICU_PROC_TOKEN_BLOCK], uint8_t moverType,
                          uint8_t operationType, const dicuRemoteNames_t& source,
                          const dicuRemoteNames_t& dest, uint64_t totalBytes,
                          const char* nodeName, const char* initiatingAdmin, uint8_t status,
                          uint8_t abortReasonCode, uint8_t valuesToIgnore);

// The browser's diRemoteOpCancel, still in the browser session's buffer,
// forwarded to the server under the server session's lock and answered
// with diRemoteOpCancelResp (vote 1 when the server took it, else 2 and the
// low byte of its code). 113 for another verb or version, 136 for a token
// over the block (neither answered); else the server's code.
int dicuRemoteOpCancel(Sess_o* server, Sess_o* browser, uint64_t bytesMoved);
