#include "plugin/nas/common/psnas.h"

#include <cstring>

int psPrepQLocal() { return 0; }
int psGetLocalLV() { return 0; }
int GetTOC() { return 0; }

int psSetFsInfo(char* fsInfo, uint16_t* fsInfoLen, uint16_t len, const char* text, char) {
  if (len > 480) len = 480;
  if (fsInfoLen) *fsInfoLen = len;
  if (fsInfo) {
    memset(fsInfo, 0, 500);
    if (text && len) memcpy(fsInfo, text, len);
  }
  return 0;
}
