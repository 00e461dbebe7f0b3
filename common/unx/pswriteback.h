// Early write-back of file data: asks the kernel to start writing a range
// that was just written, so that the fsync which makes it durable later
// finds little left to do. Never a durability step of its own; only fsync
// (psFsync) makes data durable.
#pragma once

#include <cstdint>

// Starts the write-back of [offset, offset + length) of fd without waiting
// for it. 0, or -1 with errno; 0 and nothing done where the system has no
// such request.
int psStartWriteback(int fd, uint64_t offset, uint64_t length);
