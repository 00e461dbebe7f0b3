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
// dcHPCPDiff with the object's window length and hash table size.
int dcObjHPCPDiff(dcObject* obj, const char* basePath, const char* newPath, const char* deltaPath);
