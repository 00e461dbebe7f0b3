// The compressor keeps its strings in one open-addressed table of packed
// (byte, prefix code, code) entries and follows the input through it in a
// loop of its own. The expander keeps prefix and suffix tables; a string whose
// length it knows goes straight into the output, copied from where it was
// last written or read off its chain, any other is unwound on a stack. Both
// assemble codes in a buffer of one width and move whole buffers, so that no
// output is ever split inside a code; a buffer that does not fit waits in the
// state for the next output buffer.
#include "common/dc/cmlzw.h"

#include <cstdint>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "cmlzw.cpp";

namespace {

// The code writer's answers.
constexpr int CM_NO_ERROR = 1;
// The code that asks the writer to flush the end of the stream.
constexpr long CM_FLUSH = -1;

// The reader's answers besides a code.
constexpr int READ_NEED_INPUT = -1;
constexpr int READ_END = -2;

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

// The compressor's string table: one 32-bit entry per string, the string's
// last byte in bits 24-31, its prefix code in bits 12-23 and its own code in
// bits 0-11; 0 for an empty slot (no string has a code below 257). Four
// slots for every code keep most strings in their first slot, and the whole
// entry comes in one load. Where a string sits does not change the codes:
// only the strings and the order they were met do.
constexpr int CM_ENTRY_BYTE_SHIFT = 24;
constexpr int CM_ENTRY_PREFIX_SHIFT = 12;
constexpr uint32_t CM_ENTRY_CODE_MASK = 0xFFF;
// Odd constants that spread a byte over slot numbers (firstSlot, probeStep).
constexpr uint32_t CM_HASH_MULT = 0x85EBCA6Bu;
constexpr uint32_t CM_PROBE_MULT = 0x9E3779B1u;

struct cmCompressState {
  int numBits;     // current width
  int maxBits;     // 9..12
  long maxCode;    // largest code of the width; the code limit at maxBits
  long codeLimit;  // 2^maxBits
  long freeEnt;    // next free code
  unsigned char* out;
  unsigned inPos;   // next byte of the current input
  unsigned outPos;  // out[0, outPos) written
  unsigned outLen;
  int bitPos;         // codeBuf bits in use
  uint32_t* tab;      // the string table, tabMask + 1 entries
  unsigned tabMask;   // 2^(maxBits + 2) - 1
  int pending;        // codeBuf waits for the next output buffer
  int compressState;  // CompressState
  int hashShift;      // 32 - (maxBits + 2): firstSlot's share of a product
  long prefix;        // current prefix code
  // 8 codes of the width at most. Bytes past the codes in use keep what the
  // buffers before left there, and a clear code's buffer goes out whole with
  // them: the stream's bytes depend on it.
  unsigned char codeBuf[CM_LZW_MAX_CMP_BITS];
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
  // Known strings, for writing them without the stack (see knownLength): a
  // code's string length, or 0 when only its chain tells, and where in the
  // stream's output it was last written. Allocated for the stream's width,
  // both null when memory was short (the stack then serves every code).
  unsigned short* lenTab;
  uint64_t* posTab;
  int fastBits;        // width lenTab and posTab were allocated for
  uint64_t outBase;    // the stream's output before out[0]
  uint64_t prevStart;  // where the last decoded string begins in the output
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

// Puts code at bitPos of the code buffer, whose byte there holds partial in
// its low bits: those bits stay, and every byte the code reaches is written
// whole. A code of 9 to 12 bits reaches two bytes, or three when it starts
// high in the first. Returns the low bits of the byte at the new bit
// position, as written there.
inline uint32_t placeCode(unsigned char* codeBuf, int bitPos, int numBits, uint32_t partial,
                          uint32_t code) {
  unsigned char* b = codeBuf + (bitPos >> 3);
  const int r = bitPos & 7;
  const uint32_t v = partial | code << r;
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  if (numBits + r > 16) b[2] = static_cast<unsigned char>(v >> 16);
  return v >> ((r + numBits) & ~7);
}

// The low bits of the code buffer's byte at the bit position.
inline uint32_t partialAt(const cmCompressState* s) {
  return s->codeBuf[s->bitPos >> 3] & ((1u << (s->bitPos & 7)) - 1);
}

// The code writer: a code, CM_CLEAR_CODE or CM_FLUSH; CM_OUTPUT_FULL when a
// buffer waits for the next output buffer, else CM_NO_ERROR. The common run
// (shortRun) places string codes itself while nothing waits and a whole
// buffer has room.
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
  placeCode(s->codeBuf, s->bitPos, s->numBits, partialAt(s), static_cast<uint32_t>(code));
  s->bitPos += s->numBits;
  if (s->bitPos == s->numBits * 8) {
    if (outFits(s, s->numBits))
      putBytes(s, s->numBits);
    else
      s->pending = 1;
  }
  // The width grows once the next free code has passed its largest code,
  // which happens only right after a buffer filled.
  if (s->freeEnt > s->maxCode) {
    s->numBits++;
    s->maxCode = s->numBits == s->maxBits ? s->codeLimit : (1L << s->numBits) - 1;
    TRACE(TR_COMPRESSDETAIL, "OutputCode: increasing numBits to %u\n", s->numBits);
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

void clearTable(cmCompressState* s) { memset(s->tab, 0, sizeof(uint32_t) * (s->tabMask + 1)); }

void takeOutput(cmCompressState* s, unsigned char* out, unsigned outLen) {
  s->out = out;
  s->outLen = outLen;
  s->outPos = 0;
}

// The first slot of the string (byte c after prefix): the prefix code with
// the top bits of c times an odd constant, which scatter the strings of one
// byte (text has few bytes, each after many neighbouring prefix codes) over
// the table; no mask is needed, both parts are below the table size.
inline unsigned firstSlot(uint32_t prefix, uint32_t c, int shift) {
  return prefix ^ ((c * CM_HASH_MULT) >> shift);
}
// The distance between the slots probed after the first: odd, so that the
// probes reach every slot of the power-of-two table.
inline unsigned probeStep(uint32_t c) { return ((c * CM_PROBE_MULT) >> 20) | 1; }

// Follows the input from p through the strings the table holds, the prefix
// becoming each longer string's code. Returns where it stopped: the end, or
// the byte that makes a new string, with *slot the empty slot its entry
// takes and *keyP its key. Only what the lookups need is live here, so that
// it stays in registers.
inline const unsigned char* followStrings(const uint32_t* tab, unsigned mask, int shift,
                                          const unsigned char* p, const unsigned char* end,
                                          uint32_t* prefixP, unsigned* slot, uint32_t* keyP) {
  uint32_t prefix = *prefixP;
  if (p == end) return p;
  uint32_t c = *p;
  uint32_t key = c << CM_ENTRY_BYTE_SHIFT | prefix << CM_ENTRY_PREFIX_SHIFT;
  unsigned i = firstSlot(prefix, c, shift);
  for (;;) {
    uint32_t e = tab[i];
    // A slot holds the string when its key bits are the key and its code is
    // one (1 to 4095): e - key - 1 is then below 4095, and for any other
    // slot, an empty one included, it is not.
    if (e - key - 1 >= CM_ENTRY_CODE_MASK) {
      if (e != 0) {
        const unsigned step = probeStep(c);
        do {
          i = (i + step) & mask;
          e = tab[i];
        } while (e != 0 && e - key - 1 >= CM_ENTRY_CODE_MASK);
      }
      if (e == 0) {
        *slot = i;
        *keyP = key;
        break;
      }
    }
    prefix = e & CM_ENTRY_CODE_MASK;
    if (++p == end) break;
    c = *p;
    // The next first slot is the code (e ^ key) with the next byte's part:
    // with the key's part worked out beforehand, one operation after the
    // load of e stands between one lookup and the next.
    i = e ^ __builtin_assoc_barrier(key ^ ((c * CM_HASH_MULT) >> shift));
    key = c << CM_ENTRY_BYTE_SHIFT | prefix << CM_ENTRY_PREFIX_SHIFT;
  }
  *prefixP = prefix;
  return p;
}

// What the common run of the compressor works on, handed back when it stops.
struct ShortRun {
  const unsigned char* p;  // the next input byte
  uint32_t prefix;         // the current prefix code
  int bitPos;              // the code writer's fields (cmCompressState)
  uint32_t partial;        // the low bits of codeBuf's byte at bitPos, as written there
  unsigned outPos;
  long freeEnt;
  unsigned slot;  // where it stopped at a new string: its empty slot and its key
  uint32_t key;
};

// The common run: the lookups, and at each new string its prefix's code put
// in the code buffer as the code writer would (a full buffer goes out) and
// the string entered in the table. It stops at the end of the input (false),
// or at a new string whose code would need the code writer itself (outPos
// beyond shortLimit) or whose entry makes the width grow or fills the table
// (freeEnt at nextEvent), with p still on the string's last byte and slot
// and key set (true). A function of its own, so that its few fields stay in
// registers.
__attribute__((noinline)) bool shortRun(uint32_t* tab, unsigned mask, int shift,
                                        unsigned char* codeBuf, unsigned char* out, int numBits,
                                        long shortLimit, long nextEvent, const unsigned char* end,
                                        ShortRun* run) {
  const unsigned char* p = run->p;
  uint32_t prefix = run->prefix;
  int bitPos = run->bitPos;
  uint32_t partial = run->partial;
  unsigned outPos = run->outPos;
  long freeEnt = run->freeEnt;
  const int fullBits = numBits * 8;
  bool more;
  for (;;) {
    unsigned slot = 0;
    uint32_t key = 0;
    p = followStrings(tab, mask, shift, p, end, &prefix, &slot, &key);
    if (p == end) {
      more = false;
      break;
    }
    if (static_cast<long>(outPos) > shortLimit || freeEnt >= nextEvent) {
      run->slot = slot;
      run->key = key;
      more = true;
      break;
    }
    const uint32_t c = *p++;
    partial = placeCode(codeBuf, bitPos, numBits, partial, prefix);
    bitPos += numBits;
    if (bitPos == fullBits) {
      memcpy(out + outPos, codeBuf, numBits);
      outPos += numBits;
      bitPos = 0;
    }
    prefix = c;
    tab[slot] = key | static_cast<uint32_t>(freeEnt++);
  }
  run->p = p;
  run->prefix = prefix;
  run->bitPos = bitPos;
  run->partial = partial;
  run->outPos = outPos;
  run->freeEnt = freeEnt;
  return more;
}

// Returns the status of the call: CM_NEED_INPUT or CM_OUTPUT_FULL.
int compressLoop(cmCompressState* s, const unsigned char* in, unsigned inLen) {
  const unsigned char* const end = in + inLen;
  ShortRun run{in + s->inPos, static_cast<uint32_t>(s->prefix), 0, 0, 0, 0, 0, 0};
  s->compressState = CS_RUNNING;
  for (;;) {
    run.bitPos = s->bitPos;
    run.partial = partialAt(s);
    run.outPos = s->outPos;
    run.freeEnt = s->freeEnt;
    const long nextEvent = s->maxCode < s->codeLimit ? s->maxCode + 1 : s->codeLimit;
    const long shortLimit = s->pending ? -1 : static_cast<long>(s->outLen) - s->numBits;
    const bool more = shortRun(s->tab, s->tabMask, s->hashShift, s->codeBuf, s->out, s->numBits,
                               shortLimit, nextEvent, end, &run);
    s->bitPos = run.bitPos;
    s->outPos = run.outPos;
    s->freeEnt = run.freeEnt;
    if (!more) {
      s->inPos = static_cast<unsigned>(run.p - in);
      s->prefix = run.prefix;
      s->compressState = CS_NEED_INPUT;
      return CM_NEED_INPUT;
    }
    // A new string whose code needs the code writer, or whose entry makes
    // the width grow or fills the table.
    const uint32_t c = *run.p++;
    if (OutputCode(s, run.prefix) == CM_OUTPUT_FULL) s->compressState = CS_OUT_FULL;
    run.prefix = c;
    if (s->freeEnt < s->codeLimit) {
      s->tab[run.slot] = run.key | static_cast<uint32_t>(s->freeEnt++);
    } else {
      clearTable(s);
      s->freeEnt = CM_FIRST_CODE;
      if (s->compressState == CS_OUT_FULL)
        s->compressState = CS_OUT_FULL_CLEAR;
      else if (OutputCode(s, CM_CLEAR_CODE) == CM_OUTPUT_FULL)
        s->compressState = CS_OUT_FULL;
    }
    if (s->compressState != CS_RUNNING) {
      s->inPos = static_cast<unsigned>(run.p - in);
      s->prefix = run.prefix;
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
  const unsigned mask = (4u << bits) - 1;
  // The table is made for one width: slot numbers of a wider one run past it.
  if (s->tab != nullptr && s->tabMask != mask) self->cmEndCompress(self);
  if (s->tab == nullptr) {
    s->tab = static_cast<uint32_t*>(dsMalloc(sizeof(uint32_t) * (mask + 1)));
    if (s->tab == nullptr) return RC_NO_MEMORY;
    s->tabMask = mask;
  }
  s->hashShift = 32 - (bits + 2);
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
  clearTable(s);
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
      TRLOG(TR_COMPRESSDETAIL, "cmCompressData: invalid compress state: compressState = %d\n", st);
      return RC_UNKNOWN_ERROR;
  }
  *status = rcStatus;
  *outActSize = s->outPos;
  return RC_OK;
}

void cmEndCompress(cmCompress_t* self) {
  cmCompressState* s = self->priv;
  if (s->tab != nullptr) {
    TRACE(TR_COMPRESSDETAIL, "cmEndCompress: freeing compress memory buffers.\n");
    dsFree(s->tab);
  }
  s->tab = nullptr;
  s->tabMask = 0;
  // The table is gone: only a new initialisation serves data calls again.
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

// The code reader for the common case, a whole code in a loaded buffer of
// the width in force; GetCode for everything else.
inline long nextCode(cmExpandState* e) {
  if (e->missing == 0 && !e->clearFlag && e->freeEnt <= e->maxCode && e->bitPos < e->usableBits) {
    e->codeReads++;
    const unsigned char* b = e->codeBuf + (e->bitPos >> 3);
    unsigned long v = b[0] | (b[1] << 8) | (b[2] << 16);
    v = (v >> (e->bitPos & 7)) & ((1UL << e->numBits) - 1);
    e->bitPos += e->numBits;
    return static_cast<long>(v);
  }
  return GetCode(e);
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

// Known strings. Every code below the next free code was defined since the
// stream began or was last cleared from a prefix below it, the code before,
// so its prefixes lead down to a single byte and its length is its prefix's
// plus one. The exception is 256, defined right after a clear from the last
// code before it, which the clear has made stale unless it is a single byte:
// a prefix at or above the code it defines gives no length, and the strings
// of such codes, which only corrupt streams reach, are walked as they stand.
inline bool knownLength(const cmExpandState* e, long code) {
  return code < e->freeEnt && e->lenTab[code] != 0;
}

// The length of the string that code f is about to be defined as, the
// string of old and one byte; 0 when old's is not known.
inline unsigned short knownLengthAt(const unsigned short* lenTab, long f, long old) {
  return old < f && lenTab[old] != 0 ? static_cast<unsigned short>(lenTab[old] + 1) : 0;
}

// Copies n bytes from an earlier place of the same output buffer (the two
// never overlap: a string ends where it was written).
inline void copyString(unsigned char* dst, const unsigned char* src, unsigned n) {
  if (n >= 16) {
    memcpy(dst, src, n);
  } else if (n >= 8) {
    memcpy(dst, src, 8);
    memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    memcpy(dst, src, 4);
    memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    dst[0] = src[0];
    dst[n - 1] = src[n - 1];
    dst[n / 2] = src[n / 2];
  }
}

// Puts the n bytes of code's string at dst from its chain, last byte first.
inline void walkChain(const cmExpandState* e, unsigned char* dst, long code, unsigned n) {
  unsigned char* p = dst + n;
  for (; n > 1; n--) {
    *--p = e->suffixTab[code];
    code = e->prefixTab[code];
  }
  *--p = e->suffixTab[code];
}

// The string of a known code at p, n bytes: from where it was last written
// when that is still in this output buffer, else from its chain.
inline void putKnown(const cmExpandState* e, unsigned char* p, long code, uint64_t from,
                     unsigned n) {
  if (code < 256)
    *p = static_cast<unsigned char>(code);
  else if (from >= e->outBase)
    copyString(p, e->out + (from - e->outBase), n);
  else
    walkChain(e, p, code, n);
}

// Writes code's string straight into the output, as the stack would, when
// its length is known and the output has room for all of it; sets the last
// first character. false: the stack must do it.
inline bool writeKnown(cmExpandState* e, long code) {
  if (e->lenTab == nullptr) return false;
  const unsigned room = e->outLen - e->outPos;
  unsigned char* dst = e->out + e->outPos;
  unsigned n;
  if (code < e->freeEnt) {
    if (!knownLength(e, code)) return false;
    n = e->lenTab[code];
    if (n > room) return false;
    putKnown(e, dst, code, e->posTab[code], n);
  } else {
    // The code being defined: the previous string, just written, and the
    // first character of it again.
    const long old = e->oldCode;
    if (!knownLength(e, old)) return false;
    n = e->lenTab[old] + 1u;
    if (n > room) return false;
    putKnown(e, dst, old, e->prevStart, n - 1);
    dst[n - 1] = static_cast<unsigned char>(e->finChar);
  }
  e->finChar = dst[0];
  e->outPos += n;
  return true;
}

// Defines the next free code as the previous string and the last first
// character, while the table has room.
inline void defineNext(cmExpandState* e) {
  const long f = e->freeEnt;
  if (f >= e->codeLimit) return;
  e->prefixTab[f] = static_cast<unsigned short>(e->oldCode);
  e->suffixTab[f] = static_cast<unsigned char>(e->finChar);
  if (e->lenTab != nullptr) {
    e->lenTab[f] = knownLengthAt(e->lenTab, f, e->oldCode);
    e->posTab[f] = e->prevStart;
  }
  e->freeEnt = f + 1;
}

void resetTable(cmExpandState* e) {
  for (int i = 0; i < 256; i++) {
    e->prefixTab[i] = 0;
    e->suffixTab[i] = static_cast<unsigned char>(i);
  }
}

void freeKnown(cmExpandState* e) {
  if (e->lenTab != nullptr) dsFree(e->lenTab);
  if (e->posTab != nullptr) dsFree(e->posTab);
  e->lenTab = nullptr;
  e->posTab = nullptr;
  e->fastBits = 0;
}

// The known-string tables for a stream of the expander's width: the single
// bytes have length 1, everything else waits for its definition. Without
// memory for them the stack serves every code, as fast as it can.
void startKnown(cmExpandState* e) {
  if (e->lenTab != nullptr && e->fastBits < e->maxBits) freeKnown(e);
  if (e->lenTab == nullptr) {
    const size_t entries = (size_t{1} << e->maxBits) + 1;
    e->lenTab = static_cast<unsigned short*>(dsCalloc(entries, sizeof(unsigned short)));
    e->posTab = static_cast<uint64_t*>(dsCalloc(entries, sizeof(uint64_t)));
    if (e->lenTab == nullptr || e->posTab == nullptr) {
      freeKnown(e);
      return;
    }
    e->fastBits = e->maxBits;
  }
  for (int i = 0; i < 256; i++) e->lenTab[i] = 1;
  e->lenTab[CM_CLEAR_CODE] = 0;
}

// The header is complete: checks it and sets the stream's widths.
int startStream(cmExpandState* e) {
  if (e->hdr[0] != cmMagicHeader[0] || e->hdr[1] != cmMagicHeader[1]) return RC_LZW_BAD_MAGIC;
  int bits = e->hdr[2] & CM_HDR_BITS_MASK;
  if (bits > e->maxBits) {
    TRACE(TR_COMPRESSDETAIL, "cmExpandData: ERROR: %u bit expander unable to expand %u bit data.\n",
          e->maxBits, bits);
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
  startKnown(e);
  e->freeEnt = CM_FIRST_CODE;
  return RC_OK;
}

constexpr long CM_NO_CODE = -3;  // expandKnown read no code it left undecoded

// Decodes while every code is plain: read from a loaded buffer of a version-2
// stream or from a whole next buffer in the input, no width change due, a
// known string with room in the output. The fields it works on live in
// locals and go back to the state when it stops. Returns the code it read
// and left for the full loop (a clear code, one beyond the table, one whose
// string is not known or does not fit), or CM_NO_CODE.
long expandKnown(cmExpandState* e) {
  if (e->lenTab == nullptr || e->missing != 0 || e->clearFlag) return CM_NO_CODE;
  const unsigned char* const in = e->in;
  const unsigned inLen = e->inLen;
  unsigned char* const out = e->out;
  const unsigned outLen = e->outLen;
  const uint64_t outBase = e->outBase;
  unsigned short* const prefixTab = e->prefixTab;
  unsigned char* const suffixTab = e->suffixTab;
  unsigned short* const lenTab = e->lenTab;
  uint64_t* const posTab = e->posTab;
  unsigned char* const codeBuf = e->codeBuf;
  const int numBits = e->numBits;
  const unsigned long codeMask = (1UL << numBits) - 1;
  const long maxCode = e->maxCode;
  const long codeLimit = e->codeLimit;
  const bool loads = !e->version1;
  unsigned inPos = e->inPos;
  unsigned outPos = e->outPos;
  int bitPos = e->bitPos;
  int usableBits = e->usableBits;
  long freeEnt = e->freeEnt;
  long oldCode = e->oldCode;
  long codeReads = e->codeReads;
  int finChar = e->finChar;
  uint64_t prevStart = e->prevStart;
  long left = CM_NO_CODE;
  bool loaded = false;
  for (;;) {
    if (freeEnt > maxCode) break;  // the width grows before the next read
    if (bitPos >= usableBits) {
      if (!loads || inLen - inPos < static_cast<unsigned>(numBits)) break;
      memcpy(codeBuf, in + inPos, numBits);
      inPos += numBits;
      bitPos = 0;
      usableBits = numBits * 8 - numBits + 1;
      loaded = true;
    }
    codeReads++;
    const unsigned char* b = codeBuf + (bitPos >> 3);
    const long code =
        static_cast<long>(((b[0] | (b[1] << 8) | (b[2] << 16)) >> (bitPos & 7)) & codeMask);
    bitPos += numBits;
    unsigned char* const dst = out + outPos;
    const unsigned room = outLen - outPos;
    unsigned n;
    if (code < 256) {
      if (room == 0) {
        left = code;
        break;
      }
      *dst = static_cast<unsigned char>(code);
      n = 1;
    } else if (code < freeEnt && code != CM_CLEAR_CODE) {
      n = lenTab[code];
      if (n == 0 || n > room) {
        left = code;
        break;
      }
      const uint64_t from = posTab[code];
      if (from >= outBase)
        copyString(dst, out + (from - outBase), n);
      else
        walkChain(e, dst, code, n);
    } else if (code == freeEnt && code != CM_CLEAR_CODE && oldCode < freeEnt &&
               lenTab[oldCode] != 0 && lenTab[oldCode] + 1u <= room) {
      n = lenTab[oldCode] + 1u;
      if (oldCode < 256)
        *dst = static_cast<unsigned char>(oldCode);
      else if (prevStart >= outBase)
        copyString(dst, out + (prevStart - outBase), n - 1);
      else
        walkChain(e, dst, oldCode, n - 1);
      dst[n - 1] = static_cast<unsigned char>(finChar);
    } else {
      left = code;
      break;
    }
    finChar = *dst;
    const uint64_t start = outBase + outPos;
    if (freeEnt < codeLimit) {
      prefixTab[freeEnt] = static_cast<unsigned short>(oldCode);
      suffixTab[freeEnt] = static_cast<unsigned char>(finChar);
      lenTab[freeEnt] = knownLengthAt(lenTab, freeEnt, oldCode);
      posTab[freeEnt] = prevStart;
      freeEnt++;
    }
    oldCode = code;
    posTab[code] = start;
    prevStart = start;
    outPos += n;
  }
  e->inPos = inPos;
  e->outPos = outPos;
  e->bitPos = bitPos;
  e->usableBits = usableBits;
  e->freeEnt = freeEnt;
  e->oldCode = oldCode;
  e->codeReads = codeReads;
  e->finChar = finChar;
  e->prevStart = prevStart;
  if (loaded) {
    e->bufBytes = numBits;
    e->bufReplayed = 0;
  }
  return left;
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
  for (;;) {
    code = expandKnown(e);
    if (code == CM_NO_CODE) code = nextCode(e);
    if (code < 0) break;
    if (code == CM_CLEAR_CODE) {
      for (int i = 0; i < 256; i++) e->prefixTab[i] = 0;
      e->clearFlag = 1;
      e->freeEnt = CM_FIRST_CODE - 1;
      if ((code = GetCode(e)) < 0) break;
    }
    if (code > e->freeEnt) {
      e->outOfSeq++;
      TRLOG(TR_COMPRESSDETAIL,
            "The %ldth code was found to be out of sequence.\nThe code (%d) was greater than "
            "(%d), the next available slot in the string table.\n",
            e->codeReads, static_cast<int>(code), static_cast<int>(e->freeEnt));
      code = e->freeEnt;
      if (TEST_EXPANSIONRETRYLIMIT.set && e->outOfSeq > TEST_EXPANSIONRETRYLIMIT.value)
        return RC_LZW_CORRUPT;
    }
    const long inCode = code;
    const uint64_t start = e->outBase + e->outPos;
    const bool written = writeKnown(e, code);
    if (!written) {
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
    }
    defineNext(e);
    e->oldCode = inCode;
    if (e->posTab != nullptr) e->posTab[inCode] = start;
    e->prevStart = start;
    if (!written && !drainStack(e)) {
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
  e->outBase += e->outPos;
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
  e->prevStart = e->outBase;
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
      TRLOG(TR_COMPRESSDETAIL, "cmExpandData: invalid compress state: compressState = %d\n", st);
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
  freeKnown(e);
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
  unsigned short* lenTab = e->lenTab;
  uint64_t* posTab = e->posTab;
  int fastBits = e->fastBits;
  memset(e, 0, sizeof *e);
  e->prefixTab = prefixTab;
  e->suffixTab = suffixTab;
  e->stack = stack;
  e->tabBits = tabBits;
  e->lenTab = lenTab;
  e->posTab = posTab;
  e->fastBits = fastBits;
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
