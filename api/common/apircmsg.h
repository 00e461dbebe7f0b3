// Return codes of the interface library turned into catalogue messages with
// the code in the text: kvrRCMsg, rvqRCMsg, rvqRCMsgEx. Works with or without
// a session and sets the library up for its own use when nobody has.
// Formatting is serialised by message_mutex.
#pragma once

#include <cstdint>

// The catalogue message of a return code: 302 for 0, the library's map, then
// the status layer's general map (322 where that has none).
int apiRCMsgNum(int16_t rc);
// The body of the three calls; the handle is only traced.
int apiRCMsg(uint32_t handle, int16_t rc, char* msg, uint8_t english);
// Writes "(RC<rc>)" over the start of text, padded with blanks to eight.
void SwapMsgNumWithRC(int16_t rc, char* text);
// The decimal digits of value, '-' first when negative, terminated.
void ItoA(int16_t value, char* text);
