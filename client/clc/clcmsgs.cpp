// The command-line client's message list.
#include "client/clc/clcmsgs.h"

#define CLC_MSG_ROW(name, number) number,
const int clcMessageTable[] = {CLC_MESSAGES(CLC_MSG_ROW)};
#undef CLC_MSG_ROW
const int clcMessageCount = sizeof clcMessageTable / sizeof clcMessageTable[0];
