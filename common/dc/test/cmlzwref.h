// The LZW coder of cmlzw.cpp in its plain form: the string table hashed into
// prime-sized tables with the secondary probe, codes placed one at a time by
// the code writer, strings unwound onto the stack and copied out byte by
// byte. The tests hold the fast coder to it byte for byte, compressed streams
// and expansions alike, for every input and chunking: the stored data of every
// node is in its format. Traces and log lines are left out. Included by
// cmlzw_test.cpp alone.
#pragma once

#include <cstring>

#include "common/dc/cmlzw.h"
#include "common/mem/rvqmem.h"
#include "common/unx/testflagrec.h"

#define REF_QUIET(...) ((void)0)

namespace cmlzwref {

struct cmCompressState;
struct cmExpandState;

struct cmCompress_t {
  int (*cmInitCompress)(cmCompress_t* self, unsigned short maxBits);
  int (*cmCompressData)(cmCompress_t* self, const unsigned char* in, unsigned inLen,
                        unsigned char* out, unsigned outLen, unsigned* outActSize, int* status);
  void (*cmEndCompress)(cmCompress_t* self);
  cmCompressState* priv;
};

struct cmExpand_t {
  int (*cmInitExpand)(cmExpand_t* self, unsigned short maxBits);
  int (*cmExpandData)(cmExpand_t* self, const unsigned char* in, unsigned inLen, unsigned char* out,
                      unsigned outLen, unsigned* outActSize, int* status);
  void (*cmEndExpand)(cmExpand_t* self);
  cmExpandState* priv;
};

namespace {

// The code writer's answers.
constexpr int CM_NO_ERROR = 1;
// The code that asks the writer to flush the end of the stream.
constexpr long CM_FLUSH = -1;

// The reader's answers besides a code.
constexpr int READ_NEED_INPUT = -1;
constexpr int READ_END = -2;

// Hash table sizes (primes) by maximum width, 9 upwards.
constexpr int tabSizeArr[8] = {631, 1277, 2503, 5003, 10007, 20011, 40031, 80071};

enum CompressState {
  CS_RUNNING = 0,
  CS_NOT_STARTED = 1,
  CS_OUT_FULL = 2,        // output full inside the loop
  CS_OUT_FULL_CLEAR = 3,  // output full just before a clear code
  CS_OUT_FULL_END = 4,    // output full before the final flush
  CS_NEED_INPUT = 5,      // input used up: more input or the end
  CS_FINISHED = 6,
};

enum ExpandState {
  XS_RUNNING = 0,  // also left behind by an error: no further call is served
  XS_NOT_STARTED = 1,
  XS_FIRST_CODE = 2,  // header read, first code still to come
  XS_NEED_INPUT = 3,
  XS_OUT_FULL = 4,
  XS_END_SEEN = 5,
};

}  // namespace

struct cmCompressState {
  int hashSize;    // entries of hash and code, from tabSizeArr
  int numBits;     // current width
  int maxBits;     // 9..12
  long maxCode;    // largest code of the width; the code limit at maxBits
  long codeLimit;  // 2^maxBits
  long freeEnt;    // next free code
  unsigned char* out;
  unsigned inPos;   // next byte of the current input
  unsigned outPos;  // out[0, outPos) written
  unsigned outLen;
  int bitPos;                                  // codeBuf bits in use
  int* hash;                                   // (byte << 16 | prefix), or -1 for empty
  unsigned short* code;                        // parallel to hash
  int tabSize;                                 // entries hash and code were allocated with
  int pending;                                 // codeBuf waits for the next output buffer
  int compressState;                           // CompressState
  int hashShift;                               // maxBits - 8
  long prefix;                                 // current prefix code
  unsigned char codeBuf[CM_LZW_MAX_CMP_BITS];  // 8 codes of the width at most
};

struct cmExpandState {
  int numBits;                // current width
  int maxBits;                // from init, replaced by the stream's
  int streamBits;             // as read from the header
  int clearFlag;              // a clear code was read: the next read starts at 9 bits
  unsigned short* prefixTab;  // tabEntries entries
  unsigned char* suffixTab;   // tabEntries entries
  unsigned char* stack;       // stackSize bytes
  int tabBits;                // width the tables were allocated for
  const unsigned char* in;
  long maxCode;     // largest code of the width
  long codeLimit;   // 2^maxBits
  long freeEnt;     // next free code
  int expandState;  // ExpandState
  unsigned inPos;
  unsigned inLen;
  int missing;  // bytes of codeBuf still to come from the input
  int stackSize;
  int usableBits;  // bufBytes * 8 - numBits + 1: only whole codes are taken
  int bitPos;
  int sp;       // stack[0, sp) holds bytes to output, the top one first
  int finChar;  // first byte of the last decoded string
  long oldCode;
  unsigned char* out;
  unsigned outLen;
  unsigned outPos;
  unsigned char codeBuf[20];
  int bufBytes;  // codeBuf[0, bufBytes) loaded
  int version1;
  long codeReads;           // of this stream
  long outOfSeq;            // out-of-sequence codes of this stream
  unsigned char saved[16];  // version 1: a buffer of the maximum width, then the replay bytes
  int replayPos;
  int replayCount;
  int bufReplayed;  // version 1: codeBuf holds replay bytes
  int loadCount;    // version 1: buffer loads since the last width change
  unsigned char hdr[CM_HDR_SIZE];
  int hdrCount;
};

// ---------------------------------------------------------------- compressor

namespace {

bool outFits(const cmCompressState* s, int n) {
  return n <= static_cast<int>(s->outLen - s->outPos);
}

void putBytes(cmCompressState* s, int n) {
  memcpy(s->out + s->outPos, s->codeBuf, n);
  s->outPos += n;
  s->bitPos = 0;
}

void placeCode(cmCompressState* s, long code) {
  int b = s->bitPos >> 3;
  int r = s->bitPos & 7;
  unsigned long v = static_cast<unsigned long>(code) << r;
  s->codeBuf[b] = static_cast<unsigned char>((s->codeBuf[b] & ((1u << r) - 1)) | (v & 0xFF));
  for (int bits = s->numBits + r - 8; bits > 0; bits -= 8) {
    v >>= 8;
    s->codeBuf[++b] = static_cast<unsigned char>(v & 0xFF);
  }
  s->bitPos += s->numBits;
}

int OutputCode(cmCompressState* s, long code) {
  if (code == CM_FLUSH) {
    int n = (s->bitPos + 7) / 8;
    if (n == 0) return CM_NO_ERROR;
    if (!outFits(s, n)) {
      s->pending = 1;
      return CM_OUTPUT_FULL;
    }
    putBytes(s, n);
    s->pending = 0;
    return CM_NO_ERROR;
  }
  if (s->pending) {
    // Every call that left a buffer waiting returned a full output; this one
    // has a fresh buffer of at least one whole code buffer.
    putBytes(s, (s->bitPos + 7) / 8);
    s->pending = 0;
  }
  placeCode(s, code);
  if (s->bitPos == s->numBits * 8) {
    if (outFits(s, s->numBits))
      putBytes(s, s->numBits);
    else
      s->pending = 1;
  }
  if (s->freeEnt > s->maxCode) {
    s->numBits++;
    s->maxCode = s->numBits == s->maxBits ? s->codeLimit : (1L << s->numBits) - 1;
    REF_QUIET(TR_COMPRESSDETAIL, "OutputCode: increasing numBits to %u\n", s->numBits);
  }
  if (code == CM_CLEAR_CODE) {
    if (s->bitPos > 0 && !s->pending) {
      if (outFits(s, s->numBits))
        putBytes(s, s->numBits);
      else {
        s->pending = 1;
        s->bitPos = s->numBits * 8;
      }
    }
    s->numBits = CM_INIT_BITS;
    s->maxCode = (1L << CM_INIT_BITS) - 1;
  }
  return s->pending ? CM_OUTPUT_FULL : CM_NO_ERROR;
}

void clearHash(cmCompressState* s) {
  for (int i = 0; i < s->hashSize; i++) s->hash[i] = -1;
}

void takeOutput(cmCompressState* s, unsigned char* out, unsigned outLen) {
  s->out = out;
  s->outLen = outLen;
  s->outPos = 0;
}

// Returns the status of the call: CM_NEED_INPUT or CM_OUTPUT_FULL.
int compressLoop(cmCompressState* s, const unsigned char* in, unsigned inLen) {
  // The hot fields live in locals; s has them back whenever the loop leaves.
  int* const hash = s->hash;
  unsigned short* const code = s->code;
  const int size = s->hashSize;
  const int shift = s->hashShift;
  unsigned pos = s->inPos;
  int prefix = static_cast<int>(s->prefix);
  s->compressState = CS_RUNNING;
  for (;;) {
    if (pos >= inLen) {
      s->inPos = pos;
      s->prefix = prefix;
      s->compressState = CS_NEED_INPUT;
      return CM_NEED_INPUT;
    }
    int c = in[pos++];
    int key = (c << 16) | prefix;
    int i = prefix ^ (c << shift);
    if (hash[i] == key) {
      prefix = code[i];
      continue;
    }
    if (hash[i] >= 0) {
      int step = i == 0 ? 1 : size - i;
      do {
        i -= step;
        if (i < 0) i += size;
      } while (hash[i] != key && hash[i] >= 0);
      if (hash[i] == key) {
        prefix = code[i];
        continue;
      }
    }
    if (OutputCode(s, prefix) == CM_OUTPUT_FULL) s->compressState = CS_OUT_FULL;
    prefix = c;
    if (s->freeEnt < s->codeLimit) {
      code[i] = static_cast<unsigned short>(s->freeEnt++);
      hash[i] = key;
    } else {
      clearHash(s);
      s->freeEnt = CM_FIRST_CODE;
      if (s->compressState == CS_OUT_FULL)
        s->compressState = CS_OUT_FULL_CLEAR;
      else if (OutputCode(s, CM_CLEAR_CODE) == CM_OUTPUT_FULL)
        s->compressState = CS_OUT_FULL;
    }
    if (s->compressState != CS_RUNNING) {
      s->inPos = pos;
      s->prefix = prefix;
      return CM_OUTPUT_FULL;
    }
  }
}

// The end of the stream: the last prefix code, then the partial buffer.
// Returns the next state.
int compressEnd(cmCompressState* s) {
  if (OutputCode(s, s->prefix) == CM_OUTPUT_FULL) return CS_OUT_FULL_END;
  return OutputCode(s, CM_FLUSH) == CM_OUTPUT_FULL ? CS_OUT_FULL_END : CS_FINISHED;
}

int cmInitCompress(cmCompress_t* self, unsigned short maxBits) {
  cmCompressState* s = self->priv;
  int bits = maxBits >= CM_LZW_MAX_CMP_BITS ? CM_LZW_MAX_CMP_BITS
             : maxBits < 10                 ? CM_INIT_BITS
                                            : maxBits;
  int size = tabSizeArr[bits - CM_INIT_BITS];
  // A table made for a narrower width is too small: hash indexes run up to
  // 2^bits - 1.
  if (s->hash != nullptr && s->tabSize != size) self->cmEndCompress(self);
  if (s->hash == nullptr) {
    s->hash = static_cast<int*>(dsMalloc(sizeof(int) * size));
    s->code = static_cast<unsigned short*>(dsMalloc(sizeof(unsigned short) * size));
    if (s->hash == nullptr || s->code == nullptr) {
      self->cmEndCompress(self);
      return RC_NO_MEMORY;
    }
    s->tabSize = size;
  }
  s->hashSize = size;
  s->maxBits = bits;
  s->numBits = CM_INIT_BITS;
  s->maxCode = (1L << CM_INIT_BITS) - 1;
  s->codeLimit = 1L << bits;
  s->freeEnt = CM_FIRST_CODE;
  s->bitPos = 0;
  s->outPos = 0;
  s->inPos = 0;
  s->pending = 1;  // nothing waits: the buffer is empty
  s->compressState = CS_NOT_STARTED;
  clearHash(s);
  return RC_OK;
}

int cmCompressData(cmCompress_t* self, const unsigned char* in, unsigned inLen, unsigned char* out,
                   unsigned outLen, unsigned* outActSize, int* status) {
  cmCompressState* s = self->priv;
  if (outActSize == nullptr || status == nullptr) return RC_INVALID_PARM;
  if (in == nullptr) inLen = 0;
  *outActSize = 0;
  int st = s->compressState;
  // A state that takes a fresh output buffer needs room for a whole code
  // buffer: smaller buffers could not take one that waits.
  bool freshOut =
      st >= CS_NOT_STARTED && st <= CS_OUT_FULL_END && !(st == CS_NOT_STARTED && inLen == 0);
  if (freshOut && (out == nullptr || outLen < static_cast<unsigned>(CM_LZW_MAX_CMP_BITS)))
    return RC_INVALID_PARM;
  int rcStatus;
  switch (st) {
    case CS_NOT_STARTED:
      if (inLen == 0) {
        *status = CM_FINISHED;
        s->compressState = CS_FINISHED;
        return RC_FINISHED;
      }
      takeOutput(s, out, outLen);
      memcpy(s->out, cmMagicHeader, sizeof cmMagicHeader);
      s->out[2] = static_cast<unsigned char>(s->maxBits | CM_HDR_VERSION2 | CM_HDR_BLOCK_MODE);
      s->outPos = CM_HDR_SIZE;
      s->prefix = in[0];
      s->inPos = 1;
      s->hashShift = s->maxBits - 8;
      rcStatus = compressLoop(s, in, inLen);
      break;
    case CS_OUT_FULL:
      takeOutput(s, out, outLen);
      rcStatus = compressLoop(s, in, inLen);
      break;
    case CS_OUT_FULL_CLEAR:
      takeOutput(s, out, outLen);
      // The waiting buffer and the clear code's buffer together may not fit
      // a small output buffer: the loop then resumes in the next call.
      if (OutputCode(s, CM_CLEAR_CODE) == CM_OUTPUT_FULL) {
        s->compressState = CS_OUT_FULL;
        rcStatus = CM_OUTPUT_FULL;
      } else {
        rcStatus = compressLoop(s, in, inLen);
      }
      break;
    case CS_OUT_FULL_END:
      takeOutput(s, out, outLen);
      // A fresh buffer holds any one code buffer, so this flush succeeds; were
      // it not to, the state would stay and the next buffer take the rest.
      if (OutputCode(s, CM_FLUSH) == CM_NO_ERROR) s->compressState = CS_FINISHED;
      rcStatus = CM_OUTPUT_FULL;
      break;
    case CS_NEED_INPUT:
      if (inLen == 0) {
        s->compressState = compressEnd(s);
        rcStatus = CM_OUTPUT_FULL;
      } else {
        s->inPos = 0;
        rcStatus = compressLoop(s, in, inLen);
      }
      break;
    case CS_FINISHED: *status = CM_FINISHED; return RC_FINISHED;
    default:
      REF_QUIET(TR_COMPRESSDETAIL, "cmCompressData: invalid compress state: compressState = %d\n",
                st);
      return RC_UNKNOWN_ERROR;
  }
  *status = rcStatus;
  *outActSize = s->outPos;
  return RC_OK;
}

void cmEndCompress(cmCompress_t* self) {
  cmCompressState* s = self->priv;
  if (s->hash != nullptr || s->code != nullptr)
    REF_QUIET(TR_COMPRESSDETAIL, "cmEndCompress: freeing compress memory buffers.\n");
  if (s->hash != nullptr) dsFree(s->hash);
  if (s->code != nullptr) dsFree(s->code);
  s->hash = nullptr;
  s->code = nullptr;
  s->tabSize = 0;
  // The tables are gone: only a new initialisation serves data calls again.
  s->compressState = CS_RUNNING;
}

const cmCompress_t compressOps = {
    .cmInitCompress = cmInitCompress,
    .cmCompressData = cmCompressData,
    .cmEndCompress = cmEndCompress,
    .priv = nullptr,
};

}  // namespace

cmCompress_t* cmNewCompression() {
  cmCompress_t* obj = static_cast<cmCompress_t*>(dsMalloc(sizeof(cmCompress_t)));
  if (obj == nullptr) return nullptr;
  *obj = compressOps;
  obj->priv = static_cast<cmCompressState*>(dsCalloc(1, sizeof(cmCompressState)));
  if (obj->priv == nullptr) {
    dsFree(obj);
    return nullptr;
  }
  return obj;
}

void cmDeleteCompression(cmCompress_t* obj) {
  if (obj == nullptr) return;
  obj->cmEndCompress(obj);
  dsFree(obj->priv);
  dsFree(obj);
}

// ------------------------------------------------------------------ expander

namespace {

void growWidth(cmExpandState* e) {
  e->numBits++;
  e->maxCode = e->numBits == e->maxBits ? e->codeLimit : (1L << e->numBits) - 1;
  e->loadCount = 0;
}

// Completes the code buffer from the replay bytes and the input. READ_NEED_INPUT
// while bytes are missing and input may follow, READ_END when the stream ended
// before the buffer held a byte, else 0 (a short buffer at the end counts).
int fillBuffer(cmExpandState* e) {
  if (e->version1 && e->replayCount > 0) {
    e->bufReplayed = 1;
    int n = e->replayCount < e->missing ? e->replayCount : e->missing;
    memcpy(e->codeBuf + e->bufBytes, e->saved + e->replayPos, n);
    e->replayPos += n;
    e->replayCount -= n;
    e->bufBytes += n;
    e->missing -= n;
  }
  if (e->missing > 0) {
    if (e->inLen == 0) {
      if (e->bufBytes == 0) return READ_END;
      e->missing = 0;
    } else {
      unsigned avail = e->inLen - e->inPos;
      int n = avail < static_cast<unsigned>(e->missing) ? static_cast<int>(avail) : e->missing;
      memcpy(e->codeBuf + e->bufBytes, e->in + e->inPos, n);
      e->inPos += n;
      e->bufBytes += n;
      e->missing -= n;
      if (e->missing > 0) return READ_NEED_INPUT;
    }
  }
  e->usableBits = e->bufBytes * 8 - e->numBits + 1;
  if (e->version1 && e->loadCount == 1 << (e->maxBits - 4))
    memcpy(e->saved, e->codeBuf, e->maxBits);
  return 0;
}

int startLoad(cmExpandState* e) {
  e->bitPos = 0;
  e->bufBytes = 0;
  e->bufReplayed = 0;
  e->missing = e->numBits;
  if (e->version1) e->loadCount++;
  return fillBuffer(e);
}

// Version 1: the clear code's buffer is read again as the start of the 9-bit
// data that follows, unless it is the buffer saved at the width's last load.
// A clear code among replayed bytes starts no new replay: no stream holds one
// there (a table fills between two clears), and a hostile one would have the
// same bytes read for ever.
void replayAfterClear(cmExpandState* e) {
  int m = e->maxBits;
  if (e->bufReplayed) return;
  if (memcmp(e->codeBuf + 2, e->saved + 2, m - 2) != 0) {
    memmove(e->saved, e->codeBuf + 2, m - 2);
    e->replayPos = 0;
    e->replayCount = m - 2;
  }
}

// A code, READ_NEED_INPUT or READ_END.
long GetCode(cmExpandState* e) {
  e->codeReads++;
  if (e->missing > 0) {
    int rc = fillBuffer(e);
    if (rc < 0) return rc;
  } else if (e->inLen == 0 && e->bitPos >= e->usableBits) {
    return READ_END;
  }
  bool load = false;
  if (e->clearFlag) {
    if (e->version1) replayAfterClear(e);
    e->numBits = CM_INIT_BITS;
    e->maxCode = (1L << CM_INIT_BITS) - 1;
    e->clearFlag = 0;
    e->loadCount = 0;
    load = true;
  } else if (e->freeEnt > e->maxCode) {
    growWidth(e);
    load = true;
  } else if (e->bitPos >= e->usableBits) {
    load = true;
  }
  if (load) {
    int rc = startLoad(e);
    if (rc < 0) return rc;
  }
  // A short last buffer may hold no whole code.
  if (e->bitPos >= e->usableBits) return e->inLen == 0 ? READ_END : READ_NEED_INPUT;
  int b = e->bitPos >> 3;
  unsigned long v = e->codeBuf[b] | (e->codeBuf[b + 1] << 8) | (e->codeBuf[b + 2] << 16);
  v = (v >> (e->bitPos & 7)) & ((1UL << e->numBits) - 1);
  e->bitPos += e->numBits;
  return static_cast<long>(v);
}

// Moves stacked bytes to the output, the top first; false when the output
// filled before the stack emptied.
bool drainStack(cmExpandState* e) {
  while (e->sp > 0) {
    if (e->outPos >= e->outLen) return false;
    e->out[e->outPos++] = e->stack[--e->sp];
  }
  return true;
}

bool push(cmExpandState* e, int byte) {
  if (e->sp >= e->stackSize) return false;
  e->stack[e->sp++] = static_cast<unsigned char>(byte);
  return true;
}

void resetTable(cmExpandState* e) {
  for (int i = 0; i < 256; i++) {
    e->prefixTab[i] = 0;
    e->suffixTab[i] = static_cast<unsigned char>(i);
  }
}

// The header is complete: checks it and sets the stream's widths.
int startStream(cmExpandState* e) {
  if (e->hdr[0] != cmMagicHeader[0] || e->hdr[1] != cmMagicHeader[1]) return RC_LZW_BAD_MAGIC;
  int bits = e->hdr[2] & CM_HDR_BITS_MASK;
  if (bits > e->maxBits) {
    REF_QUIET(TR_COMPRESSDETAIL,
              "cmExpandData: ERROR: %u bit expander unable to expand %u bit data.\n", e->maxBits,
              bits);
    return RC_LZW_TOO_WIDE;
  }
  // No compressor writes fewer than 9 bits; a narrower table could not even
  // hold the single bytes.
  if (bits < CM_INIT_BITS) return RC_LZW_CORRUPT;
  e->streamBits = bits;
  e->maxBits = bits;
  e->version1 = (e->hdr[2] & CM_HDR_VERSION2) == 0;
  e->codeLimit = 1L << bits;
  resetTable(e);
  e->freeEnt = CM_FIRST_CODE;
  return RC_OK;
}

// Decodes codes into the output until the input is used up, the data ends or
// the output fills; sets the state and *status. 0 or RC_LZW_CORRUPT.
int expandLoop(cmExpandState* e, int* status) {
  e->expandState = XS_RUNNING;
  if (!drainStack(e)) {
    e->expandState = XS_OUT_FULL;
    *status = CM_OUTPUT_FULL;
    return RC_OK;
  }
  long code;
  while ((code = GetCode(e)) >= 0) {
    if (code == CM_CLEAR_CODE) {
      for (int i = 0; i < 256; i++) e->prefixTab[i] = 0;
      e->clearFlag = 1;
      e->freeEnt = CM_FIRST_CODE - 1;
      if ((code = GetCode(e)) < 0) break;
    }
    if (code > e->freeEnt) {
      e->outOfSeq++;
      REF_QUIET(TR_COMPRESSDETAIL,
                "The %ldth code was found to be out of sequence.\nThe code (%d) was greater than "
                "(%d), the next available slot in the string table.\n",
                e->codeReads, static_cast<int>(code), static_cast<int>(e->freeEnt));
      code = e->freeEnt;
      if (TEST_EXPANSIONRETRYLIMIT.set && e->outOfSeq > TEST_EXPANSIONRETRYLIMIT.value)
        return RC_LZW_CORRUPT;
    }
    long inCode = code;
    if (code >= e->freeEnt) {
      if (!push(e, e->finChar)) return RC_LZW_CORRUPT;
      code = e->oldCode;
    }
    while (code > 255) {
      if (!push(e, e->suffixTab[code])) return RC_LZW_CORRUPT;
      code = e->prefixTab[code];
    }
    e->finChar = e->suffixTab[code];
    if (!push(e, e->finChar)) return RC_LZW_CORRUPT;
    if (e->freeEnt < e->codeLimit) {
      e->prefixTab[e->freeEnt] = static_cast<unsigned short>(e->oldCode);
      e->suffixTab[e->freeEnt] = static_cast<unsigned char>(e->finChar);
      e->freeEnt++;
    }
    e->oldCode = inCode;
    if (!drainStack(e)) {
      e->expandState = XS_OUT_FULL;
      *status = CM_OUTPUT_FULL;
      return RC_OK;
    }
  }
  if (code == READ_END) {
    e->expandState = XS_END_SEEN;
    *status = CM_OUTPUT_FULL;
  } else {
    e->expandState = XS_NEED_INPUT;
    *status = CM_NEED_INPUT;
  }
  return RC_OK;
}

void takeInput(cmExpandState* e, const unsigned char* in, unsigned inLen) {
  e->in = in;
  e->inLen = inLen;
  e->inPos = 0;
}

void takeOutput(cmExpandState* e, unsigned char* out, unsigned outLen) {
  e->out = out;
  e->outLen = outLen;
  e->outPos = 0;
}

// The header byte by byte, across calls. 0 with the header complete, else
// the call's result with *status set.
int gatherHeader(cmExpandState* e, int* status, bool* complete) {
  *complete = false;
  while (e->hdrCount < CM_HDR_SIZE && e->inPos < e->inLen)
    e->hdr[e->hdrCount++] = e->in[e->inPos++];
  if (e->hdrCount == CM_HDR_SIZE) {
    *complete = true;
    return startStream(e);
  }
  if (e->inLen != 0) {
    *status = CM_NEED_INPUT;
    return RC_OK;
  }
  // The data ended inside the header: nothing at all is an empty stream,
  // part of a header is not a stream.
  if (e->hdrCount > 0) return RC_LZW_CORRUPT;
  e->expandState = XS_END_SEEN;
  *status = CM_OUTPUT_FULL;
  return RC_OK;
}

// The first code is a single byte; it starts the output. 0 with the output
// begun, else the call's result with the state and *status set.
int firstCode(cmExpandState* e, int* status, bool* begun) {
  *begun = false;
  long code = GetCode(e);
  if (code == READ_NEED_INPUT) {
    e->expandState = XS_FIRST_CODE;
    *status = CM_NEED_INPUT;
    return RC_OK;
  }
  if (code == READ_END) {
    e->expandState = XS_END_SEEN;
    *status = CM_OUTPUT_FULL;
    return RC_OK;
  }
  // Any other first code would name a string that no entry holds yet.
  if (code > 255) return RC_LZW_CORRUPT;
  e->oldCode = code;
  e->finChar = static_cast<int>(code);
  e->out[0] = static_cast<unsigned char>(code);
  e->outPos = 1;
  *begun = true;
  return RC_OK;
}

int cmExpandData(cmExpand_t* self, const unsigned char* in, unsigned inLen, unsigned char* out,
                 unsigned outLen, unsigned* outActSize, int* status) {
  cmExpandState* e = self->priv;
  if (outActSize == nullptr || status == nullptr) return RC_INVALID_PARM;
  if (in == nullptr) inLen = 0;
  *outActSize = 0;
  int st = e->expandState;
  bool freshOut = st == XS_NOT_STARTED || st == XS_FIRST_CODE || st == XS_OUT_FULL;
  if (freshOut && (out == nullptr || outLen == 0)) return RC_INVALID_PARM;
  int rc = RC_OK;
  bool go = false;
  switch (st) {
    case XS_NOT_STARTED: {
      if (e->hdrCount == 0) e->outOfSeq = 0;
      takeInput(e, in, inLen);
      takeOutput(e, out, outLen);
      bool complete;
      rc = gatherHeader(e, status, &complete);
      if (rc == RC_OK && complete) rc = firstCode(e, status, &go);
      break;
    }
    case XS_FIRST_CODE:
      takeInput(e, in, inLen);
      takeOutput(e, out, outLen);
      rc = firstCode(e, status, &go);
      break;
    case XS_NEED_INPUT:
      takeInput(e, in, inLen);
      go = true;
      break;
    case XS_OUT_FULL:
      takeOutput(e, out, outLen);
      go = true;
      break;
    case XS_END_SEEN: *status = CM_FINISHED; return RC_FINISHED;
    default:
      REF_QUIET(TR_COMPRESSDETAIL, "cmExpandData: invalid compress state: compressState = %d\n",
                st);
      return RC_UNKNOWN_ERROR;
  }
  if (rc == RC_OK && go) rc = expandLoop(e, status);
  if (rc != RC_OK) {
    // The rest of this stream cannot be read.
    e->expandState = XS_RUNNING;
    return rc;
  }
  *outActSize = e->outPos;
  return RC_OK;
}

void freeTables(cmExpandState* e) {
  if (e->prefixTab != nullptr) dsFree(e->prefixTab);
  if (e->suffixTab != nullptr) dsFree(e->suffixTab);
  if (e->stack != nullptr) dsFree(e->stack);
  e->prefixTab = nullptr;
  e->suffixTab = nullptr;
  e->stack = nullptr;
  e->tabBits = 0;
}

int cmInitExpand(cmExpand_t* self, unsigned short maxBits) {
  cmExpandState* e = self->priv;
  int bits = maxBits < CM_INIT_BITS          ? CM_INIT_BITS
             : maxBits > CM_LZW_MAX_EXP_BITS ? CM_LZW_MAX_EXP_BITS
                                             : maxBits;
  // Tables made for a narrower width would be too small for this one.
  if (e->prefixTab != nullptr && e->tabBits < bits) freeTables(e);
  if (e->prefixTab == nullptr) {
    // One entry beyond the code limit: a corrupt stream's repaired code can
    // name the limit itself, whose entry stays zero.
    size_t entries = (size_t{1} << bits) + 1;
    e->prefixTab = static_cast<unsigned short*>(dsCalloc(entries, sizeof(unsigned short)));
    e->suffixTab = static_cast<unsigned char*>(dsCalloc(entries, 1));
    e->stack = static_cast<unsigned char*>(dsMalloc(size_t{1} << bits));
    if (e->prefixTab == nullptr || e->suffixTab == nullptr || e->stack == nullptr) {
      freeTables(e);
      e->expandState = XS_RUNNING;
      return RC_NO_MEMORY;
    }
    e->tabBits = bits;
  }
  unsigned short* prefixTab = e->prefixTab;
  unsigned char* suffixTab = e->suffixTab;
  unsigned char* stack = e->stack;
  int tabBits = e->tabBits;
  memset(e, 0, sizeof *e);
  e->prefixTab = prefixTab;
  e->suffixTab = suffixTab;
  e->stack = stack;
  e->tabBits = tabBits;
  e->stackSize = 1 << tabBits;
  e->maxBits = bits;
  e->numBits = CM_INIT_BITS;
  e->maxCode = (1L << CM_INIT_BITS) - 1;
  e->freeEnt = CM_FIRST_CODE;
  e->expandState = XS_NOT_STARTED;
  return RC_OK;
}

void cmEndExpand(cmExpand_t* self) {
  freeTables(self->priv);
  self->priv->expandState = XS_RUNNING;
}

const cmExpand_t expandOps = {
    .cmInitExpand = cmInitExpand,
    .cmExpandData = cmExpandData,
    .cmEndExpand = cmEndExpand,
    .priv = nullptr,
};

}  // namespace

cmExpand_t* cmNewExpansion() {
  cmExpand_t* obj = static_cast<cmExpand_t*>(dsMalloc(sizeof(cmExpand_t)));
  if (obj == nullptr) return nullptr;
  *obj = expandOps;
  obj->priv = static_cast<cmExpandState*>(dsCalloc(1, sizeof(cmExpandState)));
  if (obj->priv == nullptr) {
    dsFree(obj);
    return nullptr;
  }
  return obj;
}

void cmDeleteExpansion(cmExpand_t* obj) {
  if (obj == nullptr) return;
  obj->cmEndExpand(obj);
  dsFree(obj->priv);
  dsFree(obj);
}

}  // namespace cmlzwref

#undef REF_QUIET
