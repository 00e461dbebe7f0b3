// Delta reconstruction: rebuilds a restored file's content from its restored
// base and its delta file, writing into the restored delta file (the
// template, which carries the object's attributes); called by the delta
// restore list. Every call has its own state; no lock.
#pragma once

#include <cstdint>

// The base is read through a view of this size (512 MiB), or of the
// DELTARECONMAPSIZE test flag's number when it is set (0: the whole base).
constexpr uint32_t DC_RECON_WINDOW = 536870912u;

// Rebuilds targetPath from basePath and the commands of deltaPath (a copy of
// the restored delta file: the target itself is rewritten). The target's
// times are kept and put back on every path after it was opened; its old
// content is replaced. *bytesWritten: the bytes written to the target.
// 0; 109 null argument; the open's code; 4515 base cannot be mapped; 4508 not
// a delta; 4517 delta ends early; 4519 an ADD not written; 4531 a COPY of
// length 0, one that reaches past the base's end, or one that cannot be
// mapped or written; 111 when the target's file system is full during a
// COPY. On failure the target keeps what was written so far.
int dcReconstruct(const char* basePath, const char* deltaPath, const char* targetPath,
                  unsigned long long* bytesWritten);

// Copies source to destination (created when missing, its old content
// replaced) in chunks of 4096 bytes: 0; 109; the open's code; 164 when a read
// or write fails; 102.
int dcReconCopyToTemplate(const char* source, const char* destination);

// Writes the whole base into the target, window by window; as dcReconstruct
// for the target's times and codes; an empty base gives 4531.
int dcReconstructTavmo(const char* basePath, const char* targetPath,
                       unsigned long long* bytesWritten);

// The start of a view that holds offset: offset rounded down to a multiple
// of granularity (granularity 0 leaves it).
uint64_t AdjustOffsetAllocGranularity(uint64_t offset, uint32_t granularity);
// Places a view for [*offset, *offset + *length) of a base of baseSize bytes
// under a window: *offset becomes the view's start, *length its size.
void GetNewMappingRange(uint64_t* offset, uint64_t* length, uint64_t baseSize, uint64_t window,
                        uint32_t granularity);
