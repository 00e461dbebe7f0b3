// Small client services the front ends, engines and the platform's ACL code
// share: the CRC-32 of a buffer, the system-object types (their bits, node
// types, catalogue names and decoding order), the wildcard test and the test
// of an encryption-key password's characters. Re-entrant; the tables are
// read-only and no lock is taken.
#pragma once

#include <cstdint>
#include <cwchar>

// The reflected CRC-32 of polynomial 0xEDB88320, one entry per byte value.
extern const uint32_t checksum_table[256];

// Runs the CRC over buf[0, len) from start and stores the result in *out,
// complementing neither before nor after: a caller that wants the common
// check value starts at 0xFFFFFFFF and complements the result itself. The
// result is part of the attributes stored on the server (ACL checksum), so
// the table and the step never change.
void CheckSumBuff(void* buf, unsigned len, unsigned* out, unsigned start);

// Node type of a system-object bit whose bit is not one of the known ones.
constexpr unsigned char CLM_NODE_SYSOBJ_UNKNOWN = 13;
// Catalogue message naming an unknown system object.
constexpr int CLM_MSG_SYSOBJ_UNKNOWN = 13013;

// The node type of a system-object bit (13 for any other value).
unsigned char MapSysObjTypeToNode(unsigned sysObjType);
// The system-object bit of a node type; 0 for a type no bit maps to.
unsigned MapNodeToSysObjType(unsigned char nodeType);

// The catalogue name of a system-object bit into buf of bufSize bytes
// (truncated to fit, always terminated): 1 for a known bit, 0 with the text
// of message 13013 otherwise. The empty text when the catalogue has no text.
int clmGetSystemObjectName(char* buf, unsigned sysObjType, unsigned bufSize);

// Takes the highest-ranked known bit out of mask and returns 1 with it in
// *bit; 0 (mask and *bit 0 for the bit) when no known, decodable bit is left.
// Unknown bits stay in the mask.
int clmDecodeSystemObjectName(unsigned& mask, unsigned& bit);

// 1 when name holds '*', '?' or one of the internal wildcard codes 0x18 and
// 0x19; else 0 (also for a null name).
int clmAnyWildCards(const char* name);

// The characters an encryption-key password may hold.
extern const char validEncryptPwdChars[];
extern const wchar_t validEncryptPwdCharsW[];

// 1 when the text is not empty and holds only those characters; else 0.
int isValidEncryptPwd(const char* pwd);
int isValidEncryptPwd(const wchar_t* pwd);
