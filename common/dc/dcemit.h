// The delta object's slots that write delta file commands straight to a
// descriptor, and its byte differencer over the object's settings. Each call
// writes all its bytes before it returns; no lock.
#pragma once

#include "common/dc/dcobject.h"

// ADDs of data[offset, offset + length).
int dcEmitAdd(dcObject* obj, unsigned offset, unsigned length, const unsigned char* data,
              int deltaFile);
// COPYs of base[baseOffset, baseOffset + length), split where one COPY cannot
// hold the length.
int dcEmitCopy(dcObject* obj, unsigned long long baseOffset, unsigned length, int deltaFile);
int dcEmitEnd(dcObject* obj, int deltaFile);
// The copy look-behind of a caller that writes its own commands: it holds at
// most one command not yet written.
struct fixupQueue {
  unsigned char kind;  // DC_FIXUP_ADD, DC_FIXUP_COPY, DC_FIXUP_NONE
  unsigned offset;     // COPY: base offset; ADD: offset of the data in the new file
  unsigned length;
  unsigned position;  // where the command's bytes start in the new file
};
constexpr unsigned char DC_FIXUP_ADD = 0;
constexpr unsigned char DC_FIXUP_COPY = 1;
constexpr unsigned char DC_FIXUP_NONE = 255;

int dcInitFixup(dcObject* obj, fixupQueue** queue);  // 102 when memory is short
int dcTerminateFixup(dcObject* obj, fixupQueue* queue);
// Hands a COPY (kind 1; another kind gives 109) to the look-behind: a held
// COPY whose bytes also stand just before the new one's base range joins it,
// else the held one is written and the new one held.
int dcCacheCommand(dcObject* obj, unsigned char kind, unsigned baseOffset, unsigned length,
                   unsigned newPosition, const unsigned char* newData,
                   const unsigned char* baseData, int deltaFile, fixupQueue* queue);
// Writes the held command, if any, and marks the queue empty.
int dcFlushFixup(dcObject* obj, fixupQueue* queue, const unsigned char* newData, int deltaFile);
int dcFlushFixupEntry(dcObject* obj, fixupQueue* queue, const unsigned char* newData,
                      int deltaFile);

// dcHPCPDiff with the object's window length and hash table size.
int dcObjHPCPDiff(dcObject* obj, const char* basePath, const char* newPath, const char* deltaPath);
