// The block differencer: compares a new file with the block checksum base of
// its cache entry block by block at the same positions, and writes a delta
// file (dcdeltafile.h) of COPYs for unchanged blocks and ADDs for the others.
// Slots of dcObject, called by the backup sender; every call has its own
// state, no lock.
#pragma once

#include "common/dc/dcobject.h"

int dcBlock2Delta(dcObject* obj, const char* checksumPath, const char* newPath,
                  const char* deltaPath, unsigned long long newSize);
// Writes bytes [fileOffset, fileOffset + length) of the open new file as ADDs
// to the open delta file, reading them again through newFile (seek, read).
// 0; 109; 4517 when the new file holds fewer bytes; 4519 a write failed.
int dcBlockEmitAdd(dcObject* obj, unsigned long long fileOffset, unsigned length, int newFile,
                   int deltaFile);
