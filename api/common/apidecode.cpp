// The decoding of a restored object's data into the caller's buffer: the
// prefix of the stored stream (compression byte or encryption header), the
// key check and the decryption, the expansion, and the structured stream
// whose header the caller never sees. Whatever does not fit the caller's
// buffer waits in the get state (one chunk, the expansion buffer, or the
// cipher's last block) and is delivered first by the next call, in order.
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apiget.h"
#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/mem/rvqmem.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

// RestoreObj receives server verbs in a loop and turns their bytes into user data in the caller's
// DataBlk until the buffer is full or the object ends. A data verb runs through dataStep, which
// reads the prefix on the first non-empty chunk, decrypts, and hands on to deliverPayload; from
// there bytes reach writeStream directly or by way of the expander. The stages share getInfo_t, so
// that a call stopped by RC_API_MORE_DATA can be taken up by GetLeftOver, which RestoreObj runs
// before it receives another verb. Once objDone is set, both return the stored endResult without
// touching the session.
static const char trSrcFile[] = "apidecode.cpp";

namespace {

constexpr unsigned kMsgConfirmFailed = 20334;
constexpr unsigned kMsgUnexpectedVerb = 20345;

// 0x80 is used twice: kEncrMark is the whole first byte of a chunk, kEncrCheck a bit of the flags
// in byte 3. Flags of 0xC2 are 0x80 + 0x40 + 0x02: key check present, client key, AES.
constexpr unsigned char kEncrMark = 0x80;
constexpr unsigned char kEncrClientKey = 0x40;
constexpr unsigned char kEncrAes = 0x02;
constexpr unsigned char kEncrDes = 0x01;
constexpr unsigned char kEncrCheck = 0x80;
constexpr unsigned kEncrHdrLen = 10;
constexpr unsigned char kStructVersion = 2;
constexpr unsigned char kStructDataType = 2;
constexpr unsigned kBlockHdrLen = 9;
constexpr unsigned char kReasonObjectDone = 5;
constexpr unsigned kBufferSmall = 32768;
constexpr unsigned kBufferLarge = 0xFFFF4;
constexpr unsigned short kExpandBits = 16;
constexpr int kKeyCheckGoOn = 140;
constexpr int kCmFresh = 1;  // cmStatus before the object's expander first ran

unsigned bufferSize(Sess_o* sess) {
  return sess->sessGetBool(sess, SESS_LARGE_BUFFERS) ? kBufferLarge : kBufferSmall;
}

// The structured-stream reader: the only copy into the caller's buffer.
// *used: bytes of src consumed (header bytes included).
int writeStream(getInfo_t* g, const unsigned char* src, unsigned len, DataBlk* blk,
                unsigned* used) {
  // pos counts the bytes taken from src, while the place inside the stream (version byte, header,
  // rest of the block) is kept in g, so src may be cut anywhere, even inside a block header.
  unsigned pos = 0;
  *used = 0;
  if (!g->versionSeen) {
    if (len == 0) return 0;
    g->structVersion = src[0];
    if (src[0] != kStructVersion) {
      TRACE(TR_API, "ApiWrite: structured stream version %d\n", src[0]);
      return RC_API_BAD_STRUCT;
    }
    g->versionSeen = 1;
    pos = 1;
  }
  while (pos < len) {
    if (!g->inBlock) {
      // A block header may continue in the next chunk.
      unsigned take = kBlockHdrLen - g->blockHdrFill;
      // If 4 header bytes end one chunk, blockHdrFill is 4 and the loop breaks; the next chunk
      // supplies the other 5 before the length is read.
      if (take > len - pos) take = len - pos;
      memcpy(g->blockHdr + g->blockHdrFill, src + pos, take);
      g->blockHdrFill = static_cast<uint16_t>(g->blockHdrFill + take);
      pos += take;
      if (g->blockHdrFill < kBlockHdrLen) break;
      // Byte 0 of the header is not looked at; bytes 1-4 are the high and 5-8 the low half of a
      // 64-bit length. Halves of 1 and 0 make a block of 4294967296 bytes, more than one chunk can
      // hold, hence the countdown in blockRemaining.
      g->blockRemaining =
          (static_cast<uint64_t>(GetFour(g->blockHdr + 1)) << 32) | GetFour(g->blockHdr + 5);
      g->inBlock = 1;
      g->blockHdrFill = 0;
      continue;
    }
    // A chunk that runs past the end of a finite block goes on with the
    // next block's header.
    uint64_t n = len - pos;
    if (n > g->blockRemaining) n = g->blockRemaining;
    // The subtraction is unsigned and needs numBytes <= bufferLen. With bufferLen 100, numBytes 90
    // and 25 bytes at hand, 10 are copied, blockRemaining drops by 10 and *used stops behind them.
    // A piece that fits exactly takes the path below and returns 0.
    const unsigned room = blk->bufferLen - blk->numBytes;
    if (n > room) {
      memcpy(blk->bufferPtr + blk->numBytes, src + pos, room);
      blk->numBytes = blk->bufferLen;
      g->blockRemaining -= room;
      *used = pos + room;
      return RC_API_MORE_DATA;
    }
    memcpy(blk->bufferPtr + blk->numBytes, src + pos, static_cast<size_t>(n));
    blk->numBytes += static_cast<uint32_t>(n);
    pos += static_cast<unsigned>(n);
    g->blockRemaining -= n;
    // A block of length zero also passes here: n is 0, nothing is copied and the next header
    // follows.
    if (g->blockRemaining == 0) g->inBlock = 0;
  }
  *used = len;
  return 0;
}

// Plain payload: what does not fit waits as the current chunk.
int writePlain(getInfo_t* g, const unsigned char* src, unsigned len, DataBlk* blk) {
  unsigned used = 0;
  const int rc = writeStream(g, src, len, blk, &used);
  // The pointer is kept, not a copy: the verb or decBuf that src points into has to stay unchanged
  // until GetLeftOver has emptied it. RestoreObj receives no verb before that.
  if (rc == RC_API_MORE_DATA) {
    g->chunk = src;
    g->chunkLen = len;
    g->curPos = used;
    g->chunkWaits = 1;
  }
  return rc;
}

int drainWith(DSDATA* d, int rc) {
  const int drc = apiDrainStream(d);
  return drc != 0 ? drc : rc;
}

// A second call does no harm, since released pointers become null. cmStatus and compressType are
// left alone; callers that go on with the object set them.
void freeExpansion(getInfo_t* g) {
  if (g->expander != nullptr) cmDeleteExpansion(g->expander);
  g->expander = nullptr;
  if (g->expBuf != nullptr) rvqFree(g->expBuf, trSrcFile, __LINE__);
  g->expBuf = nullptr;
  g->expBufSize = 0;
  g->actSize = 0;
  g->expUsed = 0;
}

// Setting crypto to null is what turns encrypted() off; encrType keeps its flags.
void freeCipher(getInfo_t* g) {
  if (g->crypto != nullptr) delete_Crypto(g->crypto);
  g->crypto = nullptr;
  if (g->decBuf != nullptr) rvqFree(g->decBuf, trSrcFile, __LINE__);
  g->decBuf = nullptr;
}

// Gives up the object: expander and cipher are released first, then the stream is drained, and the
// expander's code is returned unless the drain itself fails.
int expanderFailed(DSDATA* d, int rc) {
  getInfo_t* g = d->getInfo;
  if (rc == RC_LZW_TOO_WIDE)
    TRACE(TR_API, "File was compressed with more LZW bits than this\nexpander could handle.\n");
  else
    TRACE(TR_API, "Compressed file is corrupted and cannot be expanded.\n");
  freeExpansion(g);
  freeCipher(g);
  return drainWith(d, rc);
}

// Delivers the expander's output and runs it on until it wants input or
// has ended; 0 then, 2200 when the caller's buffer filled first.
int runExpander(DSDATA* d, DataBlk* blk) {
  // expUsed and actSize bound the output not yet delivered from expBuf. It has to be written out
  // before the expander runs on, because that call fills the same buffer.
  getInfo_t* g = d->getInfo;
  for (;;) {
    if (g->expUsed < g->actSize) {
      unsigned used = 0;
      const int rc = writeStream(g, g->expBuf + g->expUsed, g->actSize - g->expUsed, blk, &used);
      // Advanced before rc is tested, so that after a full caller's buffer the next call resumes
      // behind the bytes already copied.
      g->expUsed += used;
      if (rc != 0) return rc;
    }
    if (g->cmStatus != CM_OUTPUT_FULL) return 0;
    g->expUsed = g->actSize = 0;
    unsigned act = 0;
    int st = 0;
    const int rc = g->expander->cmExpandData(g->expander, nullptr, 0, g->expBuf, g->expBufSize,
                                             &act, &st);
    if (rc == RC_FINISHED) {
      g->cmStatus = CM_FINISHED;
      return 0;
    }
    if (rc != 0) return expanderFailed(d, rc);
    g->actSize = act;
    g->cmStatus = static_cast<uint32_t>(st);
  }
}

// Gives the expander the next input (none: the end of its stream).
int feedExpander(DSDATA* d, const unsigned char* in, unsigned len, DataBlk* blk) {
  getInfo_t* g = d->getInfo;
  // Bytes behind the end of the compressed stream are ignored and reported as success.
  if (g->cmStatus == CM_FINISHED) return 0;
  unsigned act = 0;
  int st = 0;
  const int rc = g->expander->cmExpandData(g->expander, in, len, g->expBuf, g->expBufSize, &act,
                                           &st);
  if (rc == RC_FINISHED) {
    g->cmStatus = CM_FINISHED;
    return 0;
  }
  // Passed back without expanderFailed, because deliverPayload must still be able to tell
  // RC_LZW_BAD_MAGIC, which it answers by going on uncompressed, from a final failure.
  if (rc != 0) return rc;
  g->actSize = act;
  g->cmStatus = static_cast<uint32_t>(st);
  return runExpander(d, blk);
}

// Runs the expander to the end of its stream.
int flushExpander(DSDATA* d, DataBlk* blk) {
  getInfo_t* g = d->getInfo;
  // While output is pending the expander is run on; otherwise it gets a null input, which tells it
  // that the stream is over. RC_API_MORE_DATA leaves the loop, and finishObject enters it again on
  // a later call.
  while (g->cmStatus != CM_FINISHED) {
    const int rc = g->cmStatus == CM_OUTPUT_FULL ? runExpander(d, blk)
                                                  : feedExpander(d, nullptr, 0, blk);
    if (rc != 0) return rc == RC_LZW_BAD_MAGIC || rc == RC_LZW_TOO_WIDE || rc == RC_LZW_CORRUPT
                            ? expanderFailed(d, rc)
                            : rc;
  }
  return 0;
}

// Payload of the object: expanded when it is compressed.
int deliverPayload(DSDATA* d, const unsigned char* p, unsigned len, DataBlk* blk) {
  getInfo_t* g = d->getInfo;
  if (g->compressType == 0) return writePlain(g, p, len, blk);
  const int rc = feedExpander(d, p, len, blk);
  // The stored type claimed compression, but the data lacks the expander's magic. The whole piece
  // is written as it is, and compressType 0 sends the object's later chunks down the plain path
  // too.
  if (rc == RC_LZW_BAD_MAGIC) {
    TRACE(TR_API, "Assumed compressed file not compressed\n");
    TRACE(TR_API, "Restoring file data without expanding\n");
    g->compressType = 0;
    freeExpansion(g);
    g->cmStatus = kCmFresh;
    return writePlain(g, p, len, blk);
  }
  if (rc == RC_LZW_TOO_WIDE || rc == RC_LZW_CORRUPT) return expanderFailed(d, rc);
  return rc;
}

// Starts with freeExpansion so that an expander left by an earlier object is released and the
// counters begin at 0. A step that fails releases what was built before it drains.
int setUpExpander(DSDATA* d) {
  getInfo_t* g = d->getInfo;
  freeExpansion(g);
  g->expander = cmNewExpansion();
  if (g->expander == nullptr) return drainWith(d, RC_NO_MEMORY);
  TRACE(TR_API, "Expanding file while restoring\n");
  g->expBufSize = bufferSize(d->session);
  g->expBuf = static_cast<unsigned char*>(rvqMalloc(g->expBufSize, trSrcFile, __LINE__));
  if (g->expBuf == nullptr) {
    freeExpansion(g);
    return drainWith(d, RC_NO_MEMORY);
  }
  const int rc = g->expander->cmInitExpand(g->expander, kExpandBits);
  if (rc != 0) {
    freeExpansion(g);
    return drainWith(d, rc);
  }
  g->cmStatus = kCmFresh;
  return 0;
}

const char* encrKind(uint8_t flags) {
  return (flags & kEncrClientKey) ? "CLIENTENCRKEY" : "USERENCR";
}
const char* encrAlg(uint8_t flags) {
  return (flags & kEncrAes) ? "ORVANE_128BIT_AES" : (flags & kEncrDes) ? "ORVANE_56BIT_DES"
                                                                         : "UNKNOWN";
}

// The 10-byte encryption header of an object's first chunk: the cipher,
// its key and, when the header carries one, the key check.
int setUpCipher(DSDATA* d, const unsigned char* chunk, unsigned len) {
  // Needs at least kEncrHdrLen bytes, which readPrefix checks. Byte 0 is the mark, 1 the version,
  // 2 the compression type, 3 the flags, 4 the build, 5 the mod, 6-9 the check value; the cipher
  // text starts at byte 10.
  getInfo_t* g = d->getInfo;
  const uint8_t flags = chunk[3];
  const unsigned check = GetFour(chunk + 6);
  TRACE(TR_API,
        "fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, encrType: %s, encrAlg %s checksum: "
        "%#8.8x\n",
        chunk[1], chunk[4], chunk[5], chunk[2], encrKind(flags), encrAlg(flags), check);
  g->compressType = chunk[2];
  g->encrType = flags;
  g->skip = kEncrHdrLen;
  if (flags == 0) return 0;
  // The cipher bits are masked with the supported ones: flags 0x41 against a map of 0x02 give 0x41
  // & 0x03 & 0x02 = 0, so DES is refused where AES alone is available.
  if ((flags & (kEncrAes | kEncrDes) & getEncryptionSupportMap()) == 0) {
    TRACE(TR_API, "Unsupported encryption type: %#2.2x\n", flags);
    return RC_API_ENCR_UNSUPPORTED;
  }
  freeCipher(g);
  int rc = 0;
  g->crypto = new_Crypto((flags & kEncrAes) ? CRYPT_TYPE_AES : CRYPT_TYPE_DES, &rc);
  if (g->crypto == nullptr) {
    TRACE(TR_API, "error %d creating encrypt object.\n", rc);
    return rc != 0 ? rc : RC_NO_MEMORY;
  }
  TRACE(TR_API, "Encryption Type :>%s<\n",
        (flags & kEncrClientKey) ? "CLIENTENCRKEY" : "USERENCRYPT");
  char* key;
  // The flag decides whose key decrypts: the one in serverKey or the password kept with the
  // handle. An empty one ends the restore before the cipher is initialized.
  if (flags & kEncrClientKey) {
    key = g->serverKey;
    if (key[0] == '\0') {
      TRACE(TR_API, "KVR_ENCRYPT_KEY Encryption Key not available\n");
      return RC_API_KEY_REQUIRED;
    }
  } else {
    key = d->encryptKeyPassword;
    if (key[0] == '\0') {
      TRACE(TR_API, "USER_ENCRYPT_KEY Encryption Key not available\n");
      return RC_API_KEY_REQUIRED;
    }
  }
  rc = g->crypto->encDataInit(CRYPT_DECRYPT, key);
  if (rc != 0) {
    TRACE(TR_API, "error %d initializing encrypt object.\n", rc);
    return rc;
  }
  // The cipher may hand out held-back bytes on top of a full chunk, so its residue is added. A
  // base of 32768 and a residue of, say, 16 give 32784 bytes, and dataStep refuses payloads longer
  // than 32768.
  g->decBufSize = bufferSize(d->session) + g->crypto->encGetMaxResLen();
  g->decBuf = static_cast<unsigned char*>(rvqMalloc(g->decBufSize, trSrcFile, __LINE__));
  if (g->decBuf == nullptr) {
    freeCipher(g);
    return RC_NO_MEMORY;
  }
  // The check runs on a cipher of its own, so g->crypto has consumed nothing yet and can decrypt
  // the payload from its start. Return code 140 is let through, but the object goes on only if
  // valid was set.
  if (flags & kEncrCheck) {
    int valid = 0;
    rc = ApiCheckKeyValidity(d->session, chunk + kEncrHdrLen, len - kEncrHdrLen, flags, key,
                             &valid, check);
    if (rc != 0 && rc != kKeyCheckGoOn) return drainWith(d, rc);
    if (!valid) return drainWith(d, RC_API_KEY_CHECK);
  }
  return 0;
}

// The prefix of the object's first chunk.
int readPrefix(DSDATA* d, unsigned code, const unsigned char* chunk, unsigned len) {
  getInfo_t* g = d->getInfo;
  g->encrType = 0;
  if (len == 0) return 0;
  if (chunk[0] != kEncrMark) {
    // The header came earlier in this case, so the chunk is payload from its first byte.
    // versionSeen, inBlock and the largest possible block length make writeStream pass the bytes
    // through without looking for a version or block header.
    if (code == VB_FramedData && g->cachedHdrSet) {
      if (g->cachedHdr[1] != kStructDataType) {
        TRACE(TR_API, "Using cached header FramedData structured data type (%d)\n",
              g->cachedHdr[1]);
        return RC_API_BAD_STRUCT;
      }
      g->inBlock = 1;
      g->versionSeen = 1;
      g->blockRemaining = ~0ull;
      g->compressType = g->cachedHdr[0];
      g->cachedHdrSet = 0;
      g->skip = 0;
    } else {
      g->compressType = chunk[0];
      g->skip = 1;
    }
  } else {
    // The sending side never splits the header; a chunk too short for it
    // is not a stream of ours.
    if (len < kEncrHdrLen) return RC_API_BAD_STRUCT;
    const int rc = setUpCipher(d, chunk, len);
    if (rc != 0) return rc;
  }
  if (g->compressType != 0) return setUpExpander(d);
  return 0;
}

// encrType outlives freeCipher, so the pointer has to be tested as well.
bool encrypted(const getInfo_t* g) { return g->encrType != 0 && g->crypto != nullptr; }

// One Data, ExtData or FramedData verb.
int dataStep(S_DSANCHOR* anchor, unsigned code, unsigned char* v, DataBlk* blk) {
  DSDATA* d = anchor->data;
  getInfo_t* g = d->getInfo;
  const unsigned hdr = code == VB_Data ? DATA_SHORT : code == VB_ExtData ? DATA_EXT : DATA_FRAMED;
  const unsigned total = apiVerbLength(v);
  // Without this test total - hdr would wrap to a huge unsigned length.
  if (total < hdr) return RC_SESSION_FAILURE;
  const unsigned char* chunk = v + hdr;
  const unsigned len = total - hdr;
  if (g->testFile != nullptr) fwrite(chunk, 1, len, g->testFile);
  if (g->firstData) {
    // firstData stays set, so the prefix is looked for in the next chunk.
    if (len == 0) return 0;
    const int rc = readPrefix(d, code, chunk, len);
    if (rc != 0) return rc;
  } else {
    g->skip = 0;
  }
  const unsigned char* payload = chunk + g->skip;
  unsigned plen = len - g->skip;
  g->skip = 0;
  if (encrypted(g)) {
    TRACE(TR_API_DETAIL, "Decrypting %d bytes of user data\n", static_cast<int>(plen));
    uint32_t olen = 0;
    // Keeps room in decBuf for bytes the cipher still holds from the chunk before.
    if (plen > g->decBufSize - g->crypto->encGetMaxResLen()) return drainWith(d, RC_SESSION_FAILURE);
    const int rc = g->crypto->encData(0, const_cast<unsigned char*>(payload), plen, g->decBuf,
                                      &olen);
    if (rc != 0) {
      TRACE(TR_API, "encData() failed, rc = %d\n", rc);
      return drainWith(d, rc);
    }
    payload = g->decBuf;
    plen = olen;
  }
  // Cleared before delivery, because that may return RC_API_MORE_DATA and the next verb must not
  // be read as having a prefix.
  g->firstData = 0;
  return deliverPayload(d, payload, plen, blk);
}

// The object's end: the cipher's last block and the rest of the expansion,
// then the server's verdict on the object.
int finishObject(DSDATA* d, DataBlk* blk) {
  getInfo_t* g = d->getInfo;
  if (g->compressType != 0 && g->expander != nullptr) {
    // On RC_API_MORE_DATA endPending stays 1, and GetLeftOver brings control back here until the
    // expander has ended.
    const int rc = flushExpander(d, blk);
    if (rc != 0) return rc;
    freeExpansion(g);
    if (g->encrType != 0) freeCipher(g);
  }
  g->endPending = 0;
  g->objDone = 1;
  return g->endResult;
}

int endObject(S_DSANCHOR* anchor, unsigned char reason, DataBlk* blk) {
  DSDATA* d = anchor->data;
  getInfo_t* g = d->getInfo;
  if (reason != 0) TRACE(TR_API, "Server aborted sub-transaction. Reason code: %d\n", reason);
  // Reasons 0 and 5 both count as a normal end; another reason, 7 for instance, becomes the return
  // code itself.
  g->endResult = reason == 0 || reason == kReasonObjectDone ? RC_FINISHED : reason;
  // Set before the last block is delivered: if the caller's buffer fills, GetLeftOver goes on to
  // finishObject, and the cipher is not asked for its last block a second time.
  g->endPending = 1;
  if (encrypted(g)) {
    uint32_t olen = 0;
    const int rc = g->crypto->encData(1, nullptr, 0, g->decBuf, &olen);
    if (rc != 0) {
      TRACE(TR_API, "encData() failed, rc = %d\n", rc);
      freeCipher(g);
      return drainWith(d, rc);
    }
    const int wrc = deliverPayload(d, g->decBuf, olen, blk);
    if (wrc != 0) return wrc;
  }
  return finishObject(d, blk);
}

}  // namespace

int ApiWrite(S_DSANCHOR* anchor, const unsigned char* src, DataBlk* blk, unsigned len,
             unsigned verbCode, unsigned verbLen) {
  getInfo_t* g = anchor->data->getInfo;
  unsigned used = 0;
  const int rc = writeStream(g, src, len, blk, &used);
  g->lastKind = verbCode;
  g->lastLen = verbLen;
  return rc;
}

// Decrypts the head of the object with a separate cipher and compares a checksum of the first ten
// plain bytes with the header's value. *valid becomes 1 on a match.
int ApiCheckKeyValidity(Sess_o* sess, const unsigned char* cipher, unsigned cipherLen,
                        unsigned char encFlags, char* key, int* valid, unsigned checkValue) {
  (void)sess;
  *valid = 0;
  int rc = 0;
  Crypto* c = new_Crypto((encFlags & kEncrAes) ? CRYPT_TYPE_AES : CRYPT_TYPE_DES, &rc);
  if (c == nullptr) {
    TRACE(TR_API, "error %d creating encrypt object.\n", rc);
    return rc != 0 ? rc : RC_NO_MEMORY;
  }
  unsigned char in[64] = {}, out[128] = {};
  // Enough input for ten plain bytes even if the cipher holds back its maximum: a residue of 16
  // gives n = 26. The caps keep n inside in[64] and inside the bytes that arrived.
  unsigned n = c->encGetMaxResLen() + kEncrHdrLen;
  if (n > sizeof in) n = sizeof in;
  if (n > cipherLen) n = cipherLen;
  memcpy(in, cipher, n);
  uint32_t olen = 0;
  rc = c->encDataInit(CRYPT_DECRYPT, key);
  if (rc == 0) rc = c->encData(0, in, n, out, &olen);
  // An object shorter than the cipher holds back is complete in n bytes.
  if (rc == 0 && olen < kEncrHdrLen) {
    uint32_t last = 0;
    rc = c->encData(1, nullptr, 0, out + olen, &last);
    olen += last;
  }
  c->encDataTerm();
  delete_Crypto(c);
  if (rc != 0) {
    TRACE(TR_API, "encData() failed, rc = %d\n", rc);
    return rc;
  }
  if (olen < kEncrHdrLen || Crypto::encChecksum(out, kEncrHdrLen) != checkValue) {
    TRACE(TR_API, "CheckKeyValidity(): checksum data does not match.\n");
    memset(out, 0, sizeof out);
    return RC_API_KEY_CHECK;
  }
  memset(out, 0, sizeof out);
  *valid = 1;
  return 0;
}

// Empties the stores in stream order: a waiting chunk, then the expander's output, then the
// pending end of the object. A non-zero code stops there and leaves the later stores for another
// call.
int GetLeftOver(S_DSANCHOR* anchor, DataBlk* blk) {
  DSDATA* d = anchor->data;
  getInfo_t* g = d->getInfo;
  TRACE(TR_API_DETAIL, "GetLeftOver Called GetLeftOver verb is %X \n", g->lastKind);
  if (g->objDone) return g->endResult;
  if (g->chunkWaits) {
    unsigned used = 0;
    const int rc = writeStream(g, g->chunk + g->curPos, g->chunkLen - g->curPos, blk, &used);
    // The position alone moves, so several small buffers can work through one chunk: taking 40 and
    // then 30 of 100 bytes leaves curPos at 70.
    g->curPos += used;
    if (rc != 0) return rc;
    g->chunkWaits = 0;
    g->curPos = 0;
  }
  if (g->compressType != 0 && g->expander != nullptr) {
    const int rc = runExpander(d, blk);
    if (rc != 0) return rc;
  }
  if (g->endPending) return finishObject(d, blk);
  return 0;
}

int RestoreObj(S_DSANCHOR* anchor, DataBlk* blk) {
  DSDATA* d = anchor->data;
  getInfo_t* g = d->getInfo;
  Sess_o* sess = d->session;
  if (g->objDone) return g->endResult;
  // Anything that waits goes first, in stream order.
  int rc = GetLeftOver(anchor, blk);
  if (rc != 0) return rc;
  for (;;) {
    // Catches the exact fit, where writeStream returned 0 with the buffer full, so no verb is
    // received that has no room.
    if (blk->numBytes >= blk->bufferLen) return RC_API_MORE_DATA;
    if (!g->txnOpen) return RC_FINISHED;
    unsigned char* v = nullptr;
    rc = sess->sessRecvVerb(sess, &v);
    if (rc != 0) {
      TRACE(TR_API, "sessRecvVerb received rc = %d\n", rc);
      return rc;
    }
    g->verb = v;
    const unsigned code = apiVerbCode(v);
    const unsigned total = apiVerbLength(v);
    switch (code) {
      case VB_Confirm:
        rc = cuConfirmResp(sess, CU_CONFIRM_YES);
        if (rc != 0) trNlsPrintf(trSrcFile, __LINE__, kMsgConfirmFailed, rc);
        rc = 0;
        break;
      case VB_EndTxn:
        apiGetStreamEnded(g);
        g->lastReason = v[ET_REASON];
        g->objDone = 1;
        if (v[ET_VOTE] != CU_VOTE_ABORT) {
          g->endResult = RC_FINISHED;
        } else {
          TRACE(TR_API, "Server aborted transaction. Reason code: %d\n", v[ET_REASON]);
          g->endResult = v[ET_REASON] == kReasonObjectDone ? RC_FINISHED : v[ET_REASON];
        }
        return g->endResult;
      case VB_EndObjData:
        // A verb too short to hold a reason byte counts as reason 0.
        return endObject(anchor, total > EOD_REASON ? v[EOD_REASON] : 0, blk);
      case VB_EndFramedData:
        return endObject(anchor, total > EFD_REASON ? v[EFD_REASON] : 0, blk);
      case VB_PartialObjData: {
        // Raw stored bytes: no prefix, no structured header.
        g->firstData = 0;
        g->versionSeen = 1;
        g->inBlock = 1;
        const unsigned n = total > DATA_SHORT ? total - DATA_SHORT : 0;
        // The block length is this verb's own size, so writeStream passes n bytes through and then
        // leaves the block; the next such verb opens it anew.
        g->blockRemaining = n;
        rc = writePlain(g, v + DATA_SHORT, n, blk);
        break;
      }
      case VB_BackInsNormEnhanced: {
        unsigned char hdr[API_STREAM_PREFIX] = {};
        // hdr stays zero when the verb carries no header or one that reaches beyond its end, and
        // the type test below then refuses the object.
        if (total > BINE_HDR + 4 && v[BINE_SEND_HDR] != 0) {
          const unsigned off = GetTwo(v + BINE_HDR), n = GetTwo(v + BINE_HDR + 2);
          if (n != 0 && BINE_VAR + off + n <= total)
            memcpy(hdr, v + BINE_VAR + off, n < sizeof hdr ? n : sizeof hdr);
        }
        if (hdr[1] != kStructDataType) {
          TRACE(TR_API, "SearchObj: unknown structured data type (%d)\n", hdr[1]);
          return RC_API_BAD_STRUCT;
        }
        g->inBlock = 1;
        g->versionSeen = 1;
        g->blockRemaining = ~0ull;
        g->firstData = 0;
        g->compressType = hdr[0];
        if (g->compressType != 0) rc = setUpExpander(d);
        break;
      }
      case VB_Data:
      case VB_ExtData:
      case VB_FramedData:
        rc = dataStep(anchor, code, v, blk);
        // Counted whatever rc is, since the verb has been taken from the session even when part of
        // it still waits for the caller.
        apiCountData(d, total);
        break;
      default:
        trNlsLogPrintf(trSrcFile, __LINE__, TR_API, kMsgUnexpectedVerb, code);
        return RC_UNEXPECTED;
    }
    if (rc != 0) return rc;
  }
}
