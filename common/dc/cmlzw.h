// LZW compression and expansion of object data, chunk by chunk: the backup
// senders compress what they send, the restore side expands what it gets.
// Each object belongs to one thread and keeps all progress in its own state;
// no lock.
#pragma once

#include "common/unx/rcodes.h"

// The LZW stream:
//
// | Offset | Size | Content                                                   |
// |--------|------|-----------------------------------------------------------|
// | 0      | 2    | magic 0xF1 0xD9 (cmMagicHeader)                           |
// | 2      | 1    | flags: bits 0-4 maximum code width (9-16); 0x40 set:      |
// |        |      | stream version 2, clear: version 1; 0x80 set by the       |
// |        |      | compressor and not tested; 0x20 is 0 and not tested      |
// | 3      | ...  | codes, least significant bit first, in buffers of 8 codes |
// |        |      | of one width w (w bytes each)                             |
//
// Codes 0-255 are single bytes, 256 clears the table, 257 is the first string.
// The width starts at 9 and grows by one after the code written while the next
// free code exceeds 2^w - 1, so a width change falls on a buffer boundary. The
// buffer holding a clear code is written whole and the width returns to 9. At
// the end only the bytes that hold code bits are written. An empty input gives
// an empty stream: no header at all. The compressor always writes version 2.
constexpr unsigned char cmMagicHeader[2] = {0xF1, 0xD9};
constexpr int CM_HDR_SIZE = 3;
constexpr int CM_HDR_BITS_MASK = 0x1F;   // flags: maximum code width
constexpr int CM_HDR_VERSION2 = 0x40;    // flags: stream version 2
constexpr int CM_HDR_BLOCK_MODE = 0x80;  // flags: set by the compressor
constexpr int CM_CLEAR_CODE = 256;
constexpr int CM_FIRST_CODE = 257;
constexpr int CM_INIT_BITS = 9;

// Widths: compressors are made with at most 12 (also the least output buffer
// the compressor accepts, in bytes: one whole code buffer); expanders with 16,
// so that they read any stream.
constexpr int CM_LZW_MAX_CMP_BITS = 12;
constexpr int CM_LZW_MAX_EXP_BITS = 16;

// Status values of cmCompressData and cmExpandData.
constexpr int CM_NEED_INPUT = 2;   // input used up: call again with the next input
                                   // (or none, to end the stream); output stays
constexpr int CM_OUTPUT_FULL = 3;  // take *outActSize bytes, call again with a fresh
                                   // output buffer (compressor: and the same input)
constexpr int CM_FINISHED = 4;     // nothing more; the call returned 121

struct cmCompressState;
struct cmExpandState;

struct cmCompress_t {
  // Clamps maxBits to 9..12 and starts a stream; 0, or 102 when the tables
  // cannot be had (nothing left half allocated).
  int (*cmInitCompress)(cmCompress_t* self, unsigned short maxBits);
  // Compresses in[0, inLen) into out[0, outLen) (outLen at least
  // CM_LZW_MAX_CMP_BITS, else 109); see the status values. No input (null or
  // length 0) after CM_NEED_INPUT ends the stream. 0, 121 after the end, 114
  // (RC_UNKNOWN_ERROR) before init, after end or in a state that allows no call.
  int (*cmCompressData)(cmCompress_t* self, const unsigned char* in, unsigned inLen,
                        unsigned char* out, unsigned outLen, unsigned* outActSize, int* status);
  // Frees the tables; a new cmInitCompress starts again.
  void (*cmEndCompress)(cmCompress_t* self);
  cmCompressState* priv;
};

struct cmExpand_t {
  // Clamps maxBits to 9..16 and starts a stream; 0, or 102 as above.
  int (*cmInitExpand)(cmExpand_t* self, unsigned short maxBits);
  // Expands as cmCompressData compresses; output buffers of any size from 1
  // byte. RC_LZW_BAD_MAGIC, RC_LZW_TOO_WIDE, RC_LZW_CORRUPT: the stream cannot
  // go on and further calls give 114. Codes beyond the table are repaired and
  // logged.
  int (*cmExpandData)(cmExpand_t* self, const unsigned char* in, unsigned inLen, unsigned char* out,
                      unsigned outLen, unsigned* outActSize, int* status);
  void (*cmEndExpand)(cmExpand_t* self);
  cmExpandState* priv;
};

// A new object with a zeroed state, not yet initialised; null when memory is
// short. Delete ends the object first and ignores null.
cmCompress_t* cmNewCompression();
void cmDeleteCompression(cmCompress_t* obj);
cmExpand_t* cmNewExpansion();
void cmDeleteExpansion(cmExpand_t* obj);
