// Tracing of the image plug-in: lines go to the interface library's trace,
// each under one of the four switches the host handed to the start.
#pragma once

#include "common/ut/piimgblk.h"

// Traces text under the switch of index which (0 to 3) when it is on.
void imgTrace(unsigned kvrHandle, const char* text, int which);
// The same, formatted.
void imgTracef(unsigned kvrHandle, int which, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// A line under the library's application trace class.
void imgTraceLine(unsigned kvrHandle, const char* text, int which = PI_IMG_TR_APPL);
void imgTraceOnFlags();
// Traces "%s(%d): %s is NULL" and answers -1 when *p is null, else 0.
int imgCheckNullPter(const char* where, unsigned line, void** p, const char* name);
