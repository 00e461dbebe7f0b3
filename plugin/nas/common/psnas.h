// The platform's share of the NAS plug-in: local volumes and tables of
// contents, which a NAS node's client never reads itself.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"

struct piNasGetQueryRespOut;

int psPrepQLocal();
int psGetLocalLV();
int GetTOC();
// Keeps len and text in a file space's attributes (len at most 480).
int psSetFsInfo(char* fsInfo, uint16_t* fsInfoLen, uint16_t len, const char* text, char delimiter);
