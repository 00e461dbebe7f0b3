// The connection verbs between the browser applet and the acceptor daemon:
// diRequestConnection (read) and diRequestConnectionResp (built and sent).
// Used by the daemon's verb session threads; no lock.
//
// diRequestConnectionResp, extended header, all fields big-endian:
//   offset size field
//   0      2    0
//   2      1    8 (extended header)
//   3      1    0xA5
//   4      4    verb code 0x10300
//   8      4    total length = 36 + connectionData length
//   12     2    verbVersion = 1
//   14     2    connectionData offset in the variable area = 0
//   16     2    connectionData length in bytes
//   18     2    resultCode: 0, or 3026 when the agent could not be started
//   20     16   four 32-bit fields, 0
//   36     n    connectionData: the agent's port as decimal text, UCS-2
//               big-endian, not terminated
#pragma once

struct Sess_o;

constexpr unsigned DICU_RESP_VERSION_OFF = 12;
constexpr unsigned DICU_RESP_DATA_OFF = 14;
constexpr unsigned DICU_RESP_DATA_LEN = 16;
constexpr unsigned DICU_RESP_RESULT_OFF = 18;
constexpr unsigned DICU_RESP_RESERVED_OFF = 20;
constexpr unsigned DICU_RESP_FIXED = 36;
// The longest connection text the response carries, in characters.
constexpr unsigned DICU_RESP_TEXT_MAX = 64;

// resultCode of a response whose agent could not be started.
constexpr int DICU_AGENT_START_FAILED = 3026;

// Builds the response for the text into buf (room for DICU_RESP_FIXED + 2 x
// DICU_RESP_TEXT_MAX bytes); the verb's length, or 0 when the text is too long
// or cannot be converted.
unsigned dicuBuildConnectionResp(unsigned char* buf, const char* connectionData, int resultCode);

// Receives one verb: 0 when it is diRequestConnection, 136 for another verb,
// or the receive's code.
int dicuGetConnectionRequest(Sess_o* sess);
// Builds the response in the session's buffer and sends it: the send's code.
int dicuSendConnectionResp(Sess_o* sess, const char* connectionData, int resultCode);
