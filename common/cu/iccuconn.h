// Packers and unpackers of the inter-client connection verbs: the request to
// another machine's acceptor daemon, identify, sign-on, the two-step
// authentication, ping and disconnect. Called by the client-to-client
// sessions; caller buffers only, no lock. Results: 0, or 113 for a missing
// buffer or a verb of another code (136 for the connection response).
#pragma once

#include "common/cu/iccuval.h"

// diIdentify on the wire: the two names are placed from byte 45, one byte
// before the catalogue's variable area at 46, and one zero byte ends the
// verb; the agent reads from byte 45 too.
constexpr unsigned ICCU_IDENTIFY_TEXT_BASE = 45;
constexpr unsigned ICCU_CHARSET_UCS2 = 21;
constexpr unsigned ICCU_CONNDATA_SIZE = 512;

int iccuPackConnectionRequest(void* buf);
// *result takes resultCode; when it is 0, connectionData (the agent's port)
// goes into text (at most ICCU_CONNDATA_SIZE bytes with the terminator).
int iccuUnpackConnectionResp(void* buf, short* result, char* text);
int iccuPackDisconnect(void* buf);
int iccuPackPing(void* buf);
int iccuPackIdentify(void* buf, const char* nodeName, const char* multiNodeName);
// Another code zeroes the record (but its authNodeName) and returns 113.
int iccuUnpackIdentifyResp(void* buf, diIdentifyResp_t* resp);
int iccuPackSignOn(void* buf, const char* id);
// platform receives at most ICCU_NAME_SIZE bytes. Another code zeroes the
// outputs and returns 113.
int iccuUnpackSignOnResp(void* buf, char* platform, unsigned short* result,
                         unsigned char* regMethod, unsigned char* compression,
                         unsigned char* encryption, unsigned char* archDel,
                         unsigned char* backDel, unsigned char* disasterBackDel,
                         unsigned short* authorityLevel, int* isUnicode);
// Each message travels only when its length is non-zero.
int iccuPackSignOnAuthEx(void* buf, const unsigned char* nodeMsg, unsigned nodeLen,
                         const void* useridMsg, unsigned useridLen);
// *nodeLen and *useridLen hold the capacity of their buffers on entry and the
// bytes copied on return; a message longer than its buffer is cut to it.
int iccuUnPackSignOnAuthEx(void* buf, unsigned char* nodeMsg, unsigned* nodeLen,
                           void* useridMsg, unsigned* useridLen);
// Another code zeroes the outputs and returns 113.
int iccuUnpackAuthResultEx(void* buf, nfDate* lastAccessNode, nfDate* lastAccessUserid,
                           unsigned char* resultNode, unsigned char* resultUserid);
