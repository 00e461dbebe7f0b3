// Transactions and object sending: the begin and end of a transaction, the
// checks and decisions of each object, its insert verb and its data stream
// in data verbs (plain, or compressed with LZW), and the end of the object.
#include "api/common/apisend.h"

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiquery.h"
#include "api/common/apisess.h"
#include "api/common/apistruct.h"
#include "common/ba/pipeline/txnconfirm.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cubackup.h"
#include "common/cu/cutxn.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/enc/keyring.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/clntmisc.h"
#include "common/ut/verbcodes.h"

// Passed with __LINE__ to each rvqCalloc and rvqFree call below, so an allocation can be traced to
// the place that made it.
static const char trSrcFile[] = "apisend.cpp";

namespace {

constexpr char kApplNas[] = "KVRNAS";
// Numbers tested with sessTestFuncMap. The first decides whether InitTxnInfo reads the session's
// communication timeout; the second decides both whether image objects carry their structured
// header in the insert and whether a group's transaction ends with cuEndTxnEnhanced.
constexpr unsigned kFuncMapServerTimeout = 6;
constexpr unsigned kFuncMapEndTxnEnhanced = 23;

// Data verbs: a short verb of up to 32,764 data bytes, or an extended one of
// up to 1,048,564 with large buffers.
constexpr unsigned kShortHdr = 4;
constexpr unsigned kExtHdr = 12;
// With its 4-byte header a full short verb is 32,768 bytes, which still fits the 16-bit length
// field. A full extended verb is 12 + 1,048,564 = 1,048,576 bytes and needs the four-byte length.
constexpr unsigned kShortArea = 32764;
constexpr unsigned kExtArea = 1048564;
constexpr unsigned char kVerbMagic = 0xA5;
constexpr unsigned char kExtMarker = 8;

// The structured header that opens every object's stream: version 2, block
// type 2 (file data) and an open length.
constexpr unsigned kStructHdrLen = 10;
constexpr unsigned char kStructHdr[kStructHdrLen] = {2, 2, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF};
constexpr unsigned char kCompressByteNone = 0;
constexpr unsigned char kCompressByteLzw = 2;
constexpr unsigned kAttrHdrLen = API_ATTR_HDR_LEN;
constexpr uint64_t kCompressMin = 2049;  // estimate + 10 below this: never compressed
constexpr unsigned short kLzwBits = 12;
// Input slices small beside one verb's area, so that the growth rules see
// data that grows before its first area leaves.
constexpr unsigned kCompressSlice = 4096;
constexpr unsigned kCompressSliceLarge = 65536;

// The mount-wait variants follow the same path as the plain types; the two differ only in the
// mountWait value that apiDecide picks.
bool isBackupType(uint32_t t) { return t == stBackup || t == stBackupMountWait; }
bool isArchiveType(uint32_t t) { return t == stArchive || t == stArchiveMountWait; }

// The object types a backup takes.
bool backupObjType(uint8_t t) {
  return t == 1 || t == 2 || t == 6 || (t >= 13 && t <= 18);
}
// Types 2, 13 and 14 pass backupObjType but are missing here. decisionSize therefore gives 0 for
// them, so they are never compressed and take no part in the rule of one destination per
// transaction.
bool carriesData(uint8_t t) { return t == 1 || t == 6 || (t >= 15 && t <= 18) || t == 252; }

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// For example hi = 1 and lo = 5 give 4,294,967,301, and fromU64 splits that back into the same
// halves.
uint64_t toU64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }
void fromU64(dsStruct64_t* out, uint64_t v) {
  out->hi = static_cast<uint32_t>(v >> 32);
  out->lo = static_cast<uint32_t>(v);
}

// Under the test flag ENABLEIMAGEENCRYPT a session that generates its key
// encrypts every object, image data too, whose header then travels in the
// (encrypted) data.
bool imageEncrypt(const DSDATA* d) {
  // The answer is used twice: apiDecide lets object types other than files and directories be
  // encrypted when it is true, and apiSendObj then keeps the structured header out of the insert
  // verb.
  return TEST_ENABLEIMAGEENCRYPT.set && d->options != nullptr &&
         d->options->opt.ENCRYPTKEY == KEY_ENCRYPTKEY_GENERATE;
}

// The send paths ask this anew on each call to choose header size and capacity, while a compressed
// object keeps its open verb from call to call. The answer must not change during an object, or
// data would sit at the wrong offset in that verb.
bool largeBuffers(Sess_o* sess) { return sess->sessGetBool(sess, SESS_LARGE_BUFFERS) != 0; }

// Fills in the header once the data is in place, because only then is the length known. The length
// counts the header too: 100 data bytes give 104 in a short verb and 112 in an extended one. The
// verb pointer must be the start of the buffer, with the data already behind the header.
void closeVerb(unsigned char* verb, bool ext, unsigned dataLen) {
  if (ext) {
    // The two-byte length cannot express an extended verb, so it is zero here and the real length
    // goes into the four bytes at offset 8.
    SetTwo(verb, 0);
    verb[2] = kExtMarker;
    verb[3] = kVerbMagic;
    SetFour(verb + 4, VB_ExtData);
    SetFour(verb + 8, kExtHdr + dataLen);
  } else {
    SetTwo(verb, static_cast<unsigned short>(kShortHdr + dataLen));
    verb[2] = static_cast<unsigned char>(VB_Data);
    verb[3] = kVerbMagic;
  }
}

// After each data verb: a Confirm when the transaction's timer popped.
int confirmCheck(DSDATA* d, Sess_o* sess, const char* path) {
  // Without a transaction or confirm settings there is nothing to time, and the answer is 0. The
  // confirm is counted and the timer restarted only after cuConfirm succeeds; a failure goes back
  // to the sender, which stops although its verb has already left.
  dsConfirmSet* cs = d->txn != nullptr ? d->txn->confirmSet : nullptr;
  if (cs == nullptr || !dsHasTxnConfirmTimerPopped(cs)) return 0;
  TRACE(TR_API, "%s: issue cuConfirm.\n", path);
  const int rc = cuConfirm(sess);
  if (rc != 0) {
    TRACE(TR_API, "%s: cuConfirm rc = %d\n", path, rc);
    return rc;
  }
  dsIncrNumberOfConfirmsDone(cs);
  dsStartTxnConfirmTimer(cs);
  return 0;
}

// Sends one verb the session lent; the session owns it afterwards. The
// object's test file gets a copy of its data area.
int sendVerb(SendInfo* s, Sess_o* sess, unsigned char* verb, bool ext, unsigned dataLen,
             const char* path) {
  // The copy has to be taken before sessSendVerb, since the buffer belongs to the session
  // afterwards. It holds the data area exactly as sent, so a compressed or encrypted object lands
  // in the file in that form.
  if (s->testFile != nullptr) fwrite(verb + (ext ? kExtHdr : kShortHdr), 1, dataLen, s->testFile);
  closeVerb(verb, ext, dataLen);
  TRACE(TR_API, "%s: Sending a %u byte DataVerb.\n", path, dataLen + (ext ? kExtHdr : kShortHdr));
  return sess->sessSendVerb(sess, verb);
}

// The plain path: the compression byte and the structured header ahead of
// the caller's first bytes; every verb full but the last of the call.
int UncompressedObjSend(DSDATA* d, const unsigned char* data, unsigned len, int* bytesTaken) {
  static const char kPath[] = "UncompressedObjSend";
  *bytesTaken = 0;
  // The end of an object arrives here as an empty call. Nothing is pending then, because each call
  // on this path sends all its bytes before it returns.
  if (len == 0) return 0;
  Sess_o* sess = d->session;
  SendInfo* s = d->send;
  const bool ext = largeBuffers(sess);
  const unsigned hdr = ext ? kExtHdr : kShortHdr, cap = ext ? kExtArea : kShortArea;
  unsigned pos = 0;
  // With short verbs, a first call of 40,000 bytes makes two verbs: one with 1 prefix byte, 10
  // header bytes and 32,753 data bytes, then one with the other 7,247. bytesIn ends at 40,011 and
  // bytesTaken at 40,000.
  while (pos < len) {
    unsigned char* verb = sess->sessGetBufferP(sess);
    if (verb == nullptr) return RC_NO_SEND_BUFFER;
    unsigned char* area = verb + hdr;
    unsigned n = 0;
    // The prefix and the structured header are tracked in SendInfo and not by loop position, so
    // they appear once per object however many calls deliver the data. apiSendObj marks both as
    // done when the header went with the insert.
    if (s->prefixLen != 0) {
      area[n++] = kCompressByteNone;
      s->prefixLen = 0;
    }
    if (!s->structHdrSent) {
      memcpy(area + n, kStructHdr, kStructHdrLen);
      n += kStructHdrLen;
      s->structHdrSent = 1;
    }
    const unsigned take = std::min(cap - n, len - pos);
    memcpy(area + n, data + pos, take);
    n += take;
    pos += take;
    // bytesIn includes the prefix and the header, whereas bytesTaken counts only the caller's
    // bytes. kvrEndSendObjExWork takes the 11 extra bytes off again for its total.
    s->bytesIn += n;
    *bytesTaken += static_cast<int>(take);
    TRACE(TR_API, "SendData:  readLen = %d\n", static_cast<int>(n));
    int rc = sendVerb(s, sess, verb, ext, n, kPath);
    if (rc == 0) rc = confirmCheck(d, sess, kPath);
    if (rc != 0) return rc;
  }
  return 0;
}

// Whether compressed output larger than its input may go on.
bool growthAllowed(DSDATA* d) {
  // A value of 1 or 2 in the object's attributes overrides the client option. Anything else, such
  // as the 0 that apiDecide stores for archives and older attribute blocks, leaves the choice to
  // COMPRESSALWAYS.
  const uint32_t always = d->send->item->compressAlways;
  if (always == 1) return true;
  if (always == 2) return false;
  return d->options->opt.COMPRESSALWAYS != 0;
}

// The 10-byte encryption header of an object: the mark, version 3, the
// compression byte, the handle's encryption flags, the build and the key
// check value over the first 10 bytes the cipher takes.
void encrHeader(unsigned char* out, uint8_t compress, uint8_t flags, const unsigned char* first10) {
  // The header is exactly kStructHdrLen bytes long, and the callers rely on that when they place
  // the first cipher byte right behind it. The check value is computed over data before
  // encryption, so first10 must point to ten readable plain bytes. Without flag 0x80 the field is
  // 0.
  out[0] = 0x80;
  out[1] = 3;
  out[2] = compress;
  out[3] = flags;
  out[4] = 0x26;
  out[5] = 0;
  SetFour(out + 6, (flags & 0x80) ? Crypto::encChecksum(first10, kStructHdrLen) : 0);
  TRACE(TR_API,
        "fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, encrType: %s, encrAlg %s checksum: "
        "%#8.8x\n",
        3, 0x26, 0, compress, (flags & 0x40) ? "CLIENTENCRKEY" : "USERENCR",
        (flags & 0x02) ? "ORVANE_128BIT_AES" : (flags & 0x01) ? "ORVANE_56BIT_DES" : "UNKNOWN",
        (flags & 0x80) ? Crypto::encChecksum(first10, kStructHdrLen) : 0);
}

// The cipher of an encrypted object, made on its first data.
int makeCipher(DSDATA* d) {
  // Both encrypted paths come through here and an existing cipher is kept, so one cipher stream
  // runs through the whole object. Flag 0x02 selects AES, otherwise DES; flag 0x40 selects the
  // generated key, otherwise the user's password.
  SendInfo* s = d->send;
  if (s->crypto != nullptr) return 0;
  int rc = 0;
  s->crypto = new_Crypto((d->encryptFlags & 0x02) ? CRYPT_TYPE_AES : CRYPT_TYPE_DES, &rc);
  if (s->crypto == nullptr) {
    TRACE(TR_API, "error %d creating encrypt object.\n", rc);
    return rc != 0 ? rc : RC_NO_MEMORY;
  }
  const bool generated = (d->encryptFlags & 0x40) != 0;
  TRACE(TR_API, "Encryption Type :>%s<\n", generated ? "CLIENTENCRKEY" : "USERENCRYPT");
  rc = s->crypto->encDataInit(CRYPT_ENCRYPT, generated ? d->generatedKey : d->encryptKeyPassword);
  if (rc != 0) {
    TRACE(TR_API, "Error initializing encryption object %d\n", rc);
    // The pointer is cleared with the delete, because a non-null crypto means a cipher ready for
    // use to the rest of the code, and freeSendInfo would delete it a second time.
    delete_Crypto(s->crypto);
    s->crypto = nullptr;
    return rc;
  }
  // The reserve is taken off the usable area on both encrypted paths, so that cipher output longer
  // than its input still fits into the verb.
  s->reserve = s->crypto->encGetMaxResLen();
  return 0;
}

// Where the compressor writes: the open verb's data area, or for an
// encrypted object the buffer in front of the cipher.
unsigned char* compressArea(SendInfo* s, unsigned hdr) {
  // The choice hangs on crypto alone, so the cipher must exist before the first byte is
  // compressed. If it appeared later, earlier output would lie in the verb and later output in
  // encBuffer.
  return s->crypto != nullptr ? s->encBuffer : s->verb + hdr;
}

// Closes and sends the open verb of a compressed object and takes the next.
// An encrypted object's compressed bytes go through the cipher first; last
// adds the cipher's final block.
int sendCompressedVerb(DSDATA* d, bool ext, const char* path, bool last = false) {
  Sess_o* sess = d->session;
  SendInfo* s = d->send;
  const unsigned hdr = ext ? kExtHdr : kShortHdr;
  unsigned total = s->outUsed;
  if (s->crypto != nullptr) {
    unsigned char* out = s->verb + hdr;
    unsigned off = 0, start = 0;
    if (!s->encHeaderDone) {
      // Until there is something beyond the ten bytes of header room, nothing goes out, because
      // the header needs the first compressed bytes for its check value. The end of the object
      // overrides this.
      if (s->outUsed <= kStructHdrLen && !last) return 0;
      // The first ten bytes of encBuffer are only reserved room. The real header is written in
      // clear into the verb, and its check value covers the compressed bytes from offset 10 on,
      // the same ones the cipher takes first.
      encrHeader(out, kCompressByteLzw, d->encryptFlags, s->encBuffer + kStructHdrLen);
      s->encHeaderDone = true;
      off = start = kStructHdrLen;
    }
    // If the first area holds 32,000 bytes, 31,990 of them go through the cipher and land behind
    // the header. In later verbs start and off are 0 and the whole buffer is enciphered.
    uint32_t olen = 0;
    const unsigned n = s->outUsed > start ? s->outUsed - start : 0;
    TRACE(TR_API, "Encrypting %d bytes of compressed input data\n", static_cast<int>(n));
    int rc = s->crypto->encData(last ? 1 : 0, s->encBuffer + start, n, out + off, &olen);
    if (rc != 0) {
      TRACE(TR_API, "EncryptData() with compression failed with rc = %d\n", rc);
      return rc;
    }
    total = off + olen;
  }
  // With nothing to send the verb stays open in s->verb; if the object is over, freeSendInfo gives
  // it back to the session.
  if (total == 0) return 0;
  unsigned char* verb = s->verb;
  // The pointer is dropped before the send because the session owns the verb from then on. If it
  // stayed set and the send failed, freeSendInfo would return a buffer that is no longer ours.
  s->verb = nullptr;
  int rc = sendVerb(s, sess, verb, ext, total, path);
  s->outUsed = 0;
  s->areaSent = true;
  if (rc == 0) rc = confirmCheck(d, sess, path);
  if (rc != 0) return rc;
  // The next buffer is taken at once, even after the last verb of an object, so that compressArea
  // has somewhere to point. An unused one goes back through freeSendInfo.
  s->verb = sess->sessGetBufferP(sess);
  return s->verb == nullptr ? RC_NO_SEND_BUFFER : 0;
}

// Counts the output the compressor just added and applies the growth rules
// when an area is complete.
int countArea(DSDATA* d, unsigned produced, bool areaDone) {
  SendInfo* s = d->send;
  // Three counters move together: outUsed is the fill of the open area and is reset with each
  // verb, bytesOut runs for the whole object, and compressedThisCall is what kvrSendData reports
  // for one call.
  s->outUsed += produced;
  s->bytesOut += produced;
  d->send->item->compressedThisCall += produced;
  if (!areaDone) return 0;
  // Sizes are compared only at a full area, because in between the compressor may hold input that
  // has not yet shown up as output. Equal sizes do not count as growth.
  if (s->bytesIn < s->bytesOut) {
    if (!growthAllowed(d)) {
      TRACE(TR_API,
            "File grew while compressing AFTER data has been sent to server.\n"
            "COMPRESSALways=NO: return error code\n");
      return RC_COMPRESS_GREW;
    }
    if (!s->grewTraced)
      TRACE(TR_API_DETAIL,
            "File grew while compressing AFTER data has been sent to server.\n"
            "COMPRESSALways=YES: Continuing file send\n");
    s->grewTraced = true;
  }
  return 0;
}

// Runs input (none: the end of the stream) through the compressor into the
// open verb, sending every verb that fills.
int compressInto(DSDATA* d, const unsigned char* in, unsigned inLen, bool ext) {
  static const char kPath[] = "CompressedObjSend";
  SendInfo* s = d->send;
  const unsigned hdr = ext ? kExtHdr : kShortHdr;
  // The reserve is 0 unless there is a cipher, so an unencrypted object uses the whole area.
  const unsigned cap = (ext ? kExtArea : kShortArea) - s->reserve;
  // One turn is one compressor call. After a full area the verb is sent and the same in and inLen
  // are passed again; this loop does not advance them, so keeping the place within the slice is
  // left to the compressor.
  for (;;) {
    // The compressor keeps the area it was given until it reports it full;
    // only then does it take a fresh one (and it needs a whole code buffer).
    if (!s->cmpHolding) {
      if (cap - s->outUsed < static_cast<unsigned>(CM_LZW_MAX_CMP_BITS)) {
        int rc = sendCompressedVerb(d, ext, kPath);
        if (rc != 0) return rc;
      }
      unsigned char* area = compressArea(s, hdr);
      // For an unencrypted object the prefix is the one byte written here, and compression starts
      // at offset 1. For an encrypted one it is ten bytes, compression starts at offset 10, and
      // sendCompressedVerb puts the encryption header in the verb in their place.
      if (s->prefixLen != 0 && s->outUsed == 0) {
        // The compression byte, or the room of the encryption header.
        area[0] = kCompressByteLzw;
        s->outUsed = s->prefixLen;
        s->bytesOut += s->prefixLen;
        s->prefixLen = 0;
      }
      // cmpBase fixes where the compressor's area begins and cmpLast how much of it was already
      // counted. Both must stay as they are while cmpHolding is true, since the compressor goes on
      // writing relative to the same base.
      s->cmpBase = s->outUsed;
      s->cmpLast = 0;
    }
    unsigned char* area = compressArea(s, hdr);
    unsigned written = 0;  // bytes in the area the compressor holds, all calls
    int status = 0;
    int rc = s->compressor->cmCompressData(s->compressor, in, inLen, area + s->cmpBase,
                                           cap - s->cmpBase, &written, &status);
    // The compressor has nothing left to give, so this ends the stream normally and is not an
    // error for the caller.
    if (rc == RC_FINISHED) return 0;
    if (rc != 0) return rc;
    s->cmpHolding = true;
    // The written count is cumulative for the area, so only the difference is new. Counts of 500
    // and then 900 give 500 and 400 produced bytes.
    const unsigned produced = written - s->cmpLast;
    s->cmpLast = written;
    if (status == CM_OUTPUT_FULL) {
      // The area has been given up by the compressor, so the next turn sets a new base. This has
      // to happen before the verb leaves, or the compressor would be pointed at a stale position
      // in a new buffer.
      s->cmpHolding = false;
      // The first area tells whether the data compresses at all.
      if (!s->areaSent && s->bytesIn < s->bytesOut + produced && !growthAllowed(d)) {
        TRACE(TR_API,
              "File grew while compressing BEFORE first buffer sent to server.\n"
              "COMPRESSALways=NO: return error code\n");
        return RC_COMPRESS_GREW;
      }
      // The counters are brought up to date before the verb is sent, because sendCompressedVerb
      // takes the length from outUsed and then resets it.
      rc = countArea(d, produced, true);
      if (rc == 0) rc = sendCompressedVerb(d, ext, kPath);
      if (rc != 0) return rc;
      continue;
    }
    rc = countArea(d, produced, false);
    if (rc != 0) return rc;
    // A request for input ends the work on a slice. At the end of the stream inLen is 0 and there
    // is no more input, so the loop keeps calling until the compressor reports that it has
    // finished.
    if (status == CM_NEED_INPUT && inLen != 0) return 0;
    if (status == CM_FINISHED) return 0;
  }
}

// The compressed path: the open verb and the compressor's state stay between
// calls, so that a verb leaves only when full or at the end of the object.
int CompressedObjSend(DSDATA* d, const unsigned char* data, unsigned len, int* bytesTaken) {
  Sess_o* sess = d->session;
  SendInfo* s = d->send;
  const bool ext = largeBuffers(sess);
  *bytesTaken = 0;
  if (len == 0 && s->compressor == nullptr) return 0;  // no data ever: nothing to end
  if (s->verb == nullptr) {
    s->verb = sess->sessGetBufferP(sess);
    if (s->verb == nullptr) return RC_NO_SEND_BUFFER;
    s->outUsed = 0;
  }
  // The cipher comes first because compressInto depends on it twice: its reserve shrinks the
  // usable area, and its presence sends the compressor's output to encBuffer, which is as large as
  // a verb's whole data area.
  if (d->send->item->encrypt && s->crypto == nullptr) {
    int rc = makeCipher(d);
    if (rc != 0) return rc;
    const unsigned cap = ext ? kExtArea : kShortArea;
    s->encBuffer = static_cast<unsigned char*>(rvqCalloc(1, cap, trSrcFile, __LINE__));
    if (s->encBuffer == nullptr) return RC_COMPRESSOR_FAILED;
  }
  if (s->compressor == nullptr) {
    s->compressor = cmNewCompression();
    if (s->compressor == nullptr) return RC_COMPRESSOR_FAILED;
    int rc = s->compressor->cmInitCompress(s->compressor, kLzwBits);
    // A shortage of memory is reported as a compressor failure, like a failed cmNewCompression;
    // other codes pass through unchanged.
    if (rc != 0) return rc == RC_NO_MEMORY ? RC_COMPRESSOR_FAILED : rc;
  }
  int rc = 0;
  if (len != 0) {
    if (!s->structHdrSent) {
      s->structHdrSent = 1;
      // An encrypted object counts only the caller's bytes.
      if (!d->send->item->encrypt) s->bytesIn += kStructHdrLen;
      // The structured header goes through the compressor as the first input, so it is part of the
      // compressed stream and not a clear prefix as on the plain path.
      rc = compressInto(d, kStructHdr, kStructHdrLen, ext);
      if (rc != 0) return rc;
    }
    // In slices, so that the input counted at a full area is close to what
    // the compressor has taken: the growth rules compare the two.
    const unsigned slice = ext ? kCompressSliceLarge : kCompressSlice;
    // With short verbs, 10,000 bytes go in as 4,096, 4,096 and 1,808. bytesIn is raised before
    // each slice is compressed, and bytesTaken only after it, so a failure reports just the slices
    // that were completed.
    for (unsigned pos = 0; pos < len;) {
      const unsigned n = std::min(slice, len - pos);
      s->bytesIn += n;
      rc = compressInto(d, data + pos, n, ext);
      if (rc != 0) return rc;
      pos += n;
      *bytesTaken = static_cast<int>(pos);
    }
    // A partly filled verb is left open here on purpose; the next call continues it, and the call
    // with length 0 sends it.
    return 0;
  }
  // The end of the object: the rest of the stream and the last verb.
  rc = compressInto(d, nullptr, 0, ext);
  // The last flag makes the cipher add its final block, so this call is needed even when the
  // compressor had little left. It must come after the compressor has finished, since nothing can
  // be added to the cipher stream later.
  if (rc == 0) rc = sendCompressedVerb(d, ext, "CompressedObjSend", true);
  return rc;
}

// The encrypted path: the encryption header in clear, then the cipher
// stream of the structured header and the data; the end of the object adds
// the cipher's last block.
int EncrUncompressedObjSend(DSDATA* d, const unsigned char* data, unsigned len, int* bytesTaken) {
  static const char kPath[] = "EncrUncompressedObjSend";
  Sess_o* sess = d->session;
  SendInfo* s = d->send;
  const bool ext = largeBuffers(sess);
  const unsigned hdr = ext ? kExtHdr : kShortHdr, cap = ext ? kExtArea : kShortArea;
  *bytesTaken = 0;
  if (len == 0 && s->crypto == nullptr) return 0;  // no data ever: nothing to end
  // On later calls this returns at once, with the cipher's state carried over from the data
  // before.
  int rc = makeCipher(d);
  if (rc != 0) return rc;
  unsigned pos = 0;
  // The test stands at the end because a call with length 0 must still run once, to fetch the
  // cipher's final block.
  do {
    unsigned char* verb = sess->sessGetBufferP(sess);
    if (verb == nullptr) return RC_NO_SEND_BUFFER;
    unsigned char* area = verb + hdr;
    unsigned n = 0;
    uint32_t olen = 0;
    if (len == 0) {
      rc = s->crypto->encData(1, nullptr, 0, area, &olen);
      if (rc != 0) {
        TRACE(TR_API, "Error encrypting last bytes %d\n", rc);
        // Until sendVerb takes the buffer it is still on loan, so each early exit in this loop has
        // to hand it back. After sendVerb, whatever it returned, the buffer is the session's.
        sess->sessRetBuffer(sess, verb);
        return rc;
      }
      TRACE(TR_API, "Encrypted last %d bytes of user data\n", static_cast<int>(olen));
      n = olen;
    } else {
      if (!s->structHdrSent) {
        // The check value is taken from kStructHdr, since that is the first plain text the cipher
        // receives on this path. The header's own ten bytes stay outside the cipher.
        encrHeader(area, kCompressByteNone, d->encryptFlags, kStructHdr);
        n = kStructHdrLen;
        rc = s->crypto->encData(0, const_cast<unsigned char*>(kStructHdr), kStructHdrLen,
                                area + n, &olen);
        if (rc != 0) {
          TRACE(TR_API, "EncryptData() dataHdrBlock failed with rc = %d\n", rc);
          sess->sessRetBuffer(sess, verb);
          return rc;
        }
        n += olen;
        s->structHdrSent = 1;
        // The room for the encryption header is already counted in n, so the prefix is marked as
        // used.
        s->prefixLen = 0;
      }
      // The limit allows for what is already in the area and for the reserve. In the first verb n
      // covers the clear header and the enciphered structured header, so that verb takes less of
      // the caller's data than the following ones.
      const unsigned take = std::min(cap - n - s->reserve, len - pos);
      rc = s->crypto->encData(0, const_cast<unsigned char*>(data + pos), take, area + n, &olen);
      if (rc != 0) {
        sess->sessRetBuffer(sess, verb);
        return rc;
      }
      n += olen;
      pos += take;
      *bytesTaken += static_cast<int>(take);
    }
    // The cipher may keep a short input to itself and give no output. An empty verb is not sent;
    // the bytes held back come out with a later call or with the final block.
    if (n == 0) {
      TRACE(TR_API, "SendData: bytesSent is 0. Break out of while loop\n");
      sess->sessRetBuffer(sess, verb);
      break;
    }
    // This counts cipher output and headers, not the caller's bytes. The compressed path counts an
    // encrypted object's plain input instead, which is why the two have different overheads at the
    // end of the object.
    s->bytesIn += n;
    rc = sendVerb(s, sess, verb, ext, n, kPath);
    if (rc == 0) rc = confirmCheck(d, sess, kPath);
    if (rc != 0) return rc;
  } while (pos < len);
  return 0;
}

int apiSendData(DSDATA* d, const unsigned char* data, unsigned len, int* bytesTaken) {
  SendInfo* s = d->send;
  // After a failed call the compressor and the cipher hold a stream cut in
  // the middle: the object is given up, and its end sends nothing more.
  if (s->failedRc != 0) {
    *bytesTaken = 0;
    return s->failedRc;
  }
  const SendItem* it = s->item;
  int rc;
  // Compression is tested first because that path also runs the cipher. With the order reversed,
  // an object with both would be sent uncompressed although its attributes announce compression.
  if (it->compress != 0)
    rc = CompressedObjSend(d, data, len, bytesTaken);
  else if (it->encrypt)
    rc = EncrUncompressedObjSend(d, data, len, bytesTaken);
  else
    rc = UncompressedObjSend(d, data, len, bytesTaken);
  // The first failure sticks to the object: later data calls and the closing call return the same
  // code without touching the stream.
  if (rc != 0) s->failedRc = rc;
  return rc;
}

}  // namespace

// Builds the fixed attribute block that precedes the caller's object information; only the length
// of that information is stored here, and apiSendObj appends the bytes. applType must not be null,
// as it goes straight into strcmp.
void ApiAttribToNet(unsigned char* out, uint16_t objInfoLen, uint64_t sizeEstimate,
                    const char* applType, uint8_t compress, uint8_t encrFlags) {
  const bool nas = strcmp(applType, kApplNas) == 0;
  // Clearing first matters for bytes that are written only in some cases, such as byte 19 when the
  // object is not encrypted.
  memset(out, 0, kAttrHdrLen);
  out[0] = 7;
  out[1] = 9;
  out[2] = kAttrHdrLen;
  SetTwo(out + 3, objInfoLen);
  out[5] = nas ? 24 : 12;
  out[6] = nas ? '-' : 0xFF;
  out[7] = nas ? 3 : 2;
  SetFour(out + 8, static_cast<unsigned>(sizeEstimate >> 32));
  SetFour(out + 12, static_cast<unsigned>(sizeEstimate));
  SetTwo(out + 16, 1);
  // Compression and encryption are separate bits. A compressed object with flags 0xC2 gets 0xA0
  // here and 0x03 in the next byte: 0x01 for the generated key and 0x02 for AES.
  out[18] = static_cast<unsigned char>((compress != 0 ? 0x20 : 0) | (encrFlags != 0 ? 0x80 : 0));
  if (encrFlags != 0)
    out[19] = static_cast<unsigned char>(((encrFlags & 0x40) ? 0x01 : 0) | ((encrFlags & 0x02) ? 0x02 : 0));
  out[20] = 0x26;
  out[21] = 0;
}

namespace {

// The test file of an object: its low-level name with ".SEND" in the log
// directory. A name that would reach past that directory gets none, and
// nothing planted at the name is written through or waited on.
FILE* openTestFile(DSDATA* d, const kvrObjName* name) {
  // The first character of the low-level name is its delimiter and is skipped: "/a.txt" with the
  // log directory "/logs" gives "/logs/a.txt.SEND". A null result only means that no copy is
  // written; the object is sent all the same.
  const char* ll = name->ll;
  if (d->options == nullptr || strchr(ll + 1, name->dirDelimiter) != nullptr ||
      strchr(ll + 1, '/') != nullptr || strcmp(ll + 1, "..") == 0 || strcmp(ll + 1, ".") == 0) {
    TRACE(TR_API, "rvqSendObj: no test file for >%s<\n", ll);
    return nullptr;
  }
  char path[4096];
  const int n = snprintf(path, sizeof path, "%s/%s.SEND", d->options->ctl.logDir, ll + 1);
  // A path that does not fit is refused, since a shortened one could name a different file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
  return psOpenOwnStream(path, O_WRONLY | O_CREAT | O_TRUNC, "wb", 0600);
}

// Copes with a half-built SendInfo, because the block starts zeroed and each member is tested
// before release. The item's description goes before the item, and the item before s. Clearing
// d->send at the end makes a second call do nothing.
void freeSendInfo(DSDATA* d) {
  SendInfo* s = d->send;
  if (s == nullptr) return;
  if (s->verb != nullptr && d->session != nullptr) d->session->sessRetBuffer(d->session, s->verb);
  if (s->compressor != nullptr) cmDeleteCompression(s->compressor);
  if (s->crypto != nullptr) delete_Crypto(s->crypto);
  if (s->encBuffer != nullptr) rvqFree(s->encBuffer, trSrcFile, __LINE__);
  if (s->staging != nullptr) rvqFree(s->staging, trSrcFile, __LINE__);
  if (s->attrCopy != nullptr) rvqFree(s->attrCopy, trSrcFile, __LINE__);
  if (s->testFile != nullptr) fclose(s->testFile);
  if (s->item != nullptr) {
    if (s->item->description != nullptr) rvqFree(s->item->description, trSrcFile, __LINE__);
    rvqFree(s->item, trSrcFile, __LINE__);
  }
  rvqFree(s, trSrcFile, __LINE__);
  d->send = nullptr;
}

// An object that was begun but never ended still has its SendInfo here, so it is released first.
// If the second allocation fails, the first stays in d->send and goes with the next freeSendInfo.
int InitSendInfo(DSDATA* d) {
  freeSendInfo(d);
  d->send = static_cast<SendInfo*>(rvqCalloc(1, sizeof(SendInfo), trSrcFile, __LINE__));
  if (d->send == nullptr) return RC_NO_MEMORY;
  // One byte is the compression byte of an unencrypted object. apiDecide raises this to 10 for an
  // encrypted object, and apiSendObj sets it to 0 when the header travels in the insert.
  d->send->prefixLen = 1;
  d->send->item = static_cast<SendItem*>(rvqCalloc(1, sizeof(SendItem), trSrcFile, __LINE__));
  if (d->send->item == nullptr) return RC_NO_MEMORY;
  return 0;
}

// Overwrites d->txn without freeing it, so apiEndTxn has to run before. After a failure the partly
// filled TxnInfo stays in place, and the caller clears it with apiEndTxn.
int InitTxnInfo(DSDATA* d) {
  d->txn = static_cast<TxnInfo*>(rvqCalloc(1, sizeof(TxnInfo), trSrcFile, __LINE__));
  if (d->txn == nullptr) return RC_NO_MEMORY;
  Sess_o* sess = d->session;
  // On a server without this function the timeout stays 0 from the cleared allocation, and the
  // confirm settings are made with that value.
  if (sess->sessTestFuncMap(sess, kFuncMapServerTimeout))
    d->txn->serverTimeout = sess->sessGetUint32(sess, SESS_COMM_TIMEOUT);
  d->txn->confirmSet =
      dsCreateConfirmSettings(static_cast<int>(d->options->opt.COMPRESSION),
                              d->txn->serverTimeout, largeBuffers(sess), nullptr);
  if (d->txn->confirmSet == nullptr) return RC_NO_MEMORY;
  dsSetupConfirmThresholds(d->txn->confirmSet);
  dsStartTxnConfirmTimer(d->txn->confirmSet);
  return 0;
}

// The checks every object passes before anything is sent.
}  // namespace

// Returns the code of the first check that fails, so the order decides what a caller with several
// mistakes sees: the name, then the attributes, then the send type with its object type. The
// description is read for archives only.
int ParmSyntaxCheck(kvrObjName* name, kvrObjAttr* attr, const char* description,
                    uint32_t sendType, clientOptions* o) {
  if (name == nullptr) return RC_API_NO_OBJ_NAME;
  size_t fs = 0, hl = 0, ll = 0;
  // The bounded length comes first because the name may lack its terminator; strlen and the
  // wildcard scan would otherwise run past the array.
  if (strnlen(name->fs, sizeof name->fs) >= sizeof name->fs) return RC_API_FS_TOO_LONG;
  fs = strlen(name->fs);
  if (clmAnyWildCards(name->fs)) return RC_API_WILDCARD;
  int rc = apiNameLengths(name, &fs, &hl, &ll);
  if (rc != 0) return rc;
  // Only the high-level name can be allowed wildcards, through ALLOWWILDCARDCH. In the file space
  // and the low-level name they are refused whatever the option says.
  if (o->opt.ALLOWWILDCARDCH != 1 && clmAnyWildCards(name->hl)) return RC_API_WILDCARD;
  rc = checkDirDel(name);
  if (rc != 0) return rc;
  if (clmAnyWildCards(name->ll)) return RC_API_WILDCARD;
  if (attr == nullptr) return RC_API_NO_OBJ_ATTR;
  if (attr->stVersion != 2 && attr->stVersion != 3) return RC_API_BAD_VERSION;
  if (attr->objInfoLen > API_MAX_OBJINFO) return RC_API_OBJINFO_TOO_LONG;
  if (isBackupType(sendType)) {
    if (!backupObjType(name->objType)) return RC_API_BAD_OBJ_TYPE;
  } else if (isArchiveType(sendType)) {
    if (name->objType != KVR_OBJ_FILE && name->objType != KVR_OBJ_DIRECTORY)
      return RC_API_BAD_OBJ_TYPE;
    // Reading stops one character past the limit, so a very long description is not scanned to its
    // end. A description of exactly API_MAX_DESCR characters is accepted.
    if (strnlen(description, API_MAX_DESCR + 1) > API_MAX_DESCR) return RC_API_DESCR_TOO_LONG;
  } else {
    return RC_API_BAD_SENDTYPE;
  }
  return 0;
}

namespace {

// The object's path as the include/exclude statements see it.
int iePath(DSDATA* d, const kvrObjName* name, char* out, size_t size) {
  // The delimiters are rewritten in the copy only, so the name sent to the server keeps its own.
  // With a backslash as delimiter, \dir\a is matched as /dir/a.
  int rc = getFullPath(out, size, name, 0);
  if (rc != 0) return rc;
  if (d->dirDelimiter != '/')
    for (char* p = out; *p != '\0'; ++p)
      if (*p == d->dirDelimiter) *p = '/';
  return 0;
}

// The callers read the answer in opposite ways: encryption needs an explicit IE_MODE_INCLUDE,
// while compression is stopped only by IE_MODE_EXCLUDE. Without options or a list the answer is 0.
int ieMode(DSDATA* d, const char* path, unsigned char function) {
  clientOptions* o = d->options;
  if (o == nullptr || o->inclExcl == nullptr) return 0;
  auto* ie = static_cast<inclExclObj*>(o->inclExcl);
  return ie->checkIncludeExclude(ieListMain, path, function, 1);
}

// The insert verb with the attribute bytes, then the first data.
int apiSendObj(DSDATA* d, fileSpec_t* spec, const kvrObjName* name, DataBlk* blk) {
  Sess_o* sess = d->session;
  SendInfo* s = d->send;
  SendItem* it = s->item;
  const uint64_t estimate = s->sizeEstimate;
  // An object without data has nothing to compress or encrypt. The decisions are withdrawn before
  // the attribute block is built, so that its flags match what is sent.
  if (estimate == 0) it->compress = 0, it->encrypt = 0;
  s->attrCopyLen = static_cast<uint16_t>(kAttrHdrLen + it->attr.objInfoLen);
  s->attrCopy = static_cast<unsigned char*>(rvqCalloc(1, s->attrCopyLen, trSrcFile, __LINE__));
  if (s->attrCopy == nullptr) return RC_NO_MEMORY;
  ApiAttribToNet(s->attrCopy, it->attr.objInfoLen, estimate, d->applType, it->compress,
                 it->encrypt ? d->encryptFlags : 0);
  // A length without a pointer leaves the information bytes as zeros, because the copy was cleared
  // when allocated.
  if (it->attr.objInfoLen != 0 && it->attr.objInfo != nullptr)
    memcpy(s->attrCopy + kAttrHdrLen, it->attr.objInfo, it->attr.objInfoLen);
  if (!backupObjType(it->objType)) {
    TRACE(TR_API, "rvqSendObj: invalid objType: 0%x\n", it->objType);
    return RC_API_BAD_OBJ_TYPE;
  }
  // Image data objects on a server that takes it carry the structured
  // header in the insert: their stream is the data alone.
  unsigned char clientHdr[1 + kStructHdrLen];
  bool withClientHdr = false;
  if (sess->sessTestFuncMap(sess, kFuncMapEndTxnEnhanced) && it->objType >= 15 &&
      it->objType <= 18 && !imageEncrypt(d)) {
    TRACE(TR_API, "Object being sent without SDB in data stream.\n");
    // This flag byte is 1 for compressed data, unlike the stream's own compression byte, which is
    // 2.
    clientHdr[0] = it->compress != 0 ? 1 : 0;
    memcpy(clientHdr + 1, kStructHdr, kStructHdrLen);
    withClientHdr = true;
    // The three settings belong together: structHdrSent and prefixLen keep the send paths from
    // putting the header into the stream again, and hdrInInsert stops kvrEndSendObjExWork from
    // subtracting bytes that were never counted.
    s->hdrInInsert = true;
    s->structHdrSent = 1;
    s->prefixLen = 0;
  }
  const ApiBinding* b = d->binding;
  const char* owner = it->attr.owner;
  int rc;
  TxnInfo* t = d->txn;
  if (isBackupType(it->sendType) && t->groupLeaderPending) {
    // The first backup object after a group was opened is the group's
    // temporary leader, under a name of its own until the group closes.
    static thread_local char hl[API_MAX_HL];  // 8192 characters with the tag are too many
    // The leader's name is built from the high-level name and the group tag, and then replaces the
    // path in spec only; the caller's name block is left alone. A negative result means no usable
    // name.
    const int n = apiTempLeaderName(hl, sizeof hl, name->hl, d->dirDelimiter, t->uniqueGroupTag);
    if (n < 0) return RC_INVALID_PARM;
    if (t->uniqueGroupTag[0] != '\0')
      TRACE(TR_API, "apiSendObj: uniqueGroupTag is %s\n", t->uniqueGroupTag);
    if (fmSetPathName(spec, hl) != 0) return RC_NO_MEMORY;
    // Only one object per group may take the temporary name, so the pending mark is cleared here.
    // groupLeaderSent later makes kvrEndTxnExWork use cuEndTxnEnhanced where the server has it,
    // which yields the leader's object id.
    t->groupLeaderPending = 0;
    t->groupLeaderSent = 1;
  }
  if (isBackupType(it->sendType))
    rc = cuBackInsEnh(sess, spec, it->objType, b->mcNum, b->cgNum, owner, s->attrCopy,
                      s->attrCopyLen, estimate, it->mountWait, nullptr, nullptr, 0,
                      withClientHdr ? clientHdr : nullptr,
                      withClientHdr ? static_cast<uint16_t>(sizeof clientHdr) : 0);
  else
    rc = cuArchIns(sess, spec, it->objType, b->mcNum, b->cgNum, owner,
                   it->description != nullptr ? it->description : "", s->attrCopy,
                   s->attrCopyLen, estimate, it->mountWait);
  // Data may only follow an accepted insert, so a refusal ends the object before any data verb is
  // sent.
  if (rc != 0) return rc;
  it->bytesTaken = 0;
  // The caller may hand over the first data together with the object. The number of bytes taken is
  // kept in the item even if sending fails part of the way.
  if (estimate != 0 && blk != nullptr && blk->bufferLen != 0 && blk->bufferPtr != nullptr) {
    int taken = 0;
    rc = apiSendData(d, reinterpret_cast<unsigned char*>(blk->bufferPtr), blk->bufferLen, &taken);
    it->bytesTaken = static_cast<uint32_t>(taken);
  }
  return rc;
}

// The size that the limits and the compression choice go by.
uint64_t decisionSize(uint8_t objType, uint64_t estimate) {
  // A result of 0 means that neither the destination rule nor compression applies. An estimate of
  // 4 GiB or more yields kCompressMin, just enough to qualify. Below that the structured header is
  // added: 2,039 gives 2,049 and may be compressed, 2,038 gives 2,048 and may not.
  if (!carriesData(objType) || estimate == 0) return 0;
  if ((estimate >> 32) != 0) return kCompressMin;
  return estimate + 10;
}

// The limits, the mount wait, compression and encryption of one object.
int apiDecide(DSDATA* d, const kvrObjName* name, uint32_t sendType, bool archive) {
  // Runs before anything is sent, and its results in the item fix the path for the whole object.
  // The limits come first, so that a refused object costs no include/exclude lookup.
  SendItem* it = d->send->item;
  TxnInfo* t = d->txn;
  const ApiBinding* b = d->binding;
  Sess_o* sess = d->session;
  clientOptions* o = d->options;
  const uint64_t size = decisionSize(name->objType, d->send->sizeEstimate);
  const bool sizeLimits = !archive || name->objType == KVR_OBJ_FILE;
  // An archived file without a copy group has its own code, so this test must stand before the
  // general one below, which would otherwise catch it.
  if (archive && name->objType == KVR_OBJ_FILE && !b->haveCopyGroup)
    return RC_API_NO_ARCHIVE_GROUP;
  // A binding that found no copy group of the needed kind cannot be sent.
  if (!b->haveCopyGroup) return archive ? RC_API_ARCHIVE_NO_CG : RC_API_BACKUP_NO_CG;
  const uint16_t limit = sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT);
  // The count is of objects already in the transaction: with a limit of 3 and a count of 3, the
  // next object is refused.
  if (t->objCount >= limit) return RC_API_TXN_LIMIT;
  // The first object with data sets the transaction's destination, and ProcessObj stores it. One
  // bound for another destination gets the same code as a full transaction. Archived directories
  // are exempt.
  if (sizeLimits && size != 0 && t->destination != nullptr &&
      strcmp(t->destination, b->destination) != 0)
    return RC_API_TXN_LIMIT;
  it->mountWait = (sendType == stBackup || sendType == stArchive) && o->opt.TAPEPROMPT ? 1 : 2;

  // Static storage keeps this large buffer off the stack, and each thread has its own. Both
  // lookups below fill it afresh.
  static thread_local char path[API_MAX_FS + API_MAX_HL + API_MAX_LL + 1];
  it->encrypt = 0;
  if (d->encryptFlags != 0 && (archive || name->objType == KVR_OBJ_FILE ||
                               name->objType == KVR_OBJ_DIRECTORY || imageEncrypt(d))) {
    int rc = iePath(d, name, path, sizeof path);
    if (rc != 0) return rc;
    if (ieMode(d, path, FUNC_IE_ENCRYPT) == IE_MODE_INCLUDE) {
      TRACE(TR_API, "apiBackObj: file %s has been included for encryption\n", path);
      it->encrypt = 1;
      // The stream now opens with the ten-byte encryption header in place of the single
      // compression byte.
      d->send->prefixLen = kStructHdrLen;
    } else {
      TRACE(TR_API, "apiBackObj: file %s has been excluded for encryption\n", path);
    }
  }

  it->compress = 0;
  // Data the caller has already compressed, small objects and sessions with useKvrBuffers are left
  // as they are.
  if (!it->attr.objCompressed && size >= kCompressMin && !d->useKvrBuffers) {
    bool wish = o->opt.COMPRESSION != 0;
    // In a backup with version 3 attributes, 1 asks for compression and 2 declines it; any other
    // value leaves the client option in force.
    if (!archive && it->attr.stVersion >= 3 && (it->attr.compressOw == 1 || it->attr.compressOw == 2))
      wish = it->attr.compressOw == 1;
    const uint8_t server = sess->sessGetUint8(sess, SESS_SRV_COMPRESSION);
    // The server's setting ranks above the client's: 1 compresses even if the client declined, 3
    // follows the client's wish, and any other value means no compression. An exclude statement
    // can still turn it off afterwards.
    bool compress = server == 3 ? wish : server == 1;
    if (compress) {
      int rc = iePath(d, name, path, sizeof path);
      if (rc != 0) return rc;
      if (ieMode(d, path, FUNC_IE_COMPRESS) == IE_MODE_EXCLUDE) {
        TRACE(TR_COMPRESS, "file (%s%s%s) excluded from compression.\n", name->fs, name->hl,
              name->ll);
        compress = false;
      }
    }
    if (compress) {
      it->compress = 2;
      // A 0 here makes growthAllowed fall back to the client option.
      it->compressAlways = !archive && it->attr.stVersion >= 3 ? it->attr.compressAlwaysOw : 0;
    }
  }
  return 0;
}

int ProcessObj(DSDATA* d, kvrObjName* name, uint32_t sendType, void* sendBuff, kvrObjAttr* attr,
               DataBlk* blk) {
  Sess_o* sess = d->session;
  const bool nas = strcmp(d->applType, kApplNas) == 0;
  const char* sessOwner = sess->sessGetString(sess, SESS_OWNER);
  if (sessOwner != nullptr && sessOwner[0] != '\0' && !nas) {
    // An empty owner is filled in directly in the caller's attribute block, so the comparison
    // below then matches. An owner that was set must equal the session's exactly.
    if (attr->owner[0] == '\0') snprintf(attr->owner, sizeof attr->owner, "%s", sessOwner);
    if (strcmp(attr->owner, sessOwner) != 0) return RC_API_OWNER_MISMATCH;
  }
  _CorrSInfo* e = nullptr;
  if (name->fs[0] != '\0' && d->fsTable != nullptr)
    e = d->fsTable->ctFindItem(d->fsTable, 0, name->fs);
  // An empty file space name, a missing table and an unknown file space all end in the same code.
  if (e == nullptr) return RC_API_FS_NOT_REGISTERED;
  const bool archive = isArchiveType(sendType);
  const char* descr = "";
  if (archive) {
    if (name->objType != KVR_OBJ_FILE && name->objType != KVR_OBJ_DIRECTORY)
      return RC_API_BAD_OBJ_TYPE;
    auto* ab = static_cast<kvrArchiveData*>(sendBuff);
    if (ab != nullptr) {
      if (ab->stVersion != kvrArchiveDataVersion) return RC_API_BAD_VERSION;
      if (ab->descr != nullptr) descr = ab->descr;
    }
  } else if (!backupObjType(name->objType)) {
    return RC_API_BAD_OBJ_TYPE;
  }
  SendItem* it = d->send->item;
  it->sendType = sendType;
  it->objType = name->objType;
  // The copy is shallow: objInfo still points to the caller's memory. It may be read only during
  // this call, and apiSendObj copies the bytes into attrCopy for that reason.
  it->attr = *attr;
  if (archive) {
    it->description = static_cast<char*>(rvqCalloc(1, strlen(descr) + 1, trSrcFile, __LINE__));
    if (it->description == nullptr) return RC_NO_MEMORY;
    memcpy(it->description, descr, strlen(descr));
  }
  // The decisions are made before the file spec exists, so a refusal has nothing to release.
  int rc = apiDecide(d, name, sendType, archive);
  if (rc != 0) return rc;

  fileSpec_t* spec = fmNewFileSpec(name->fs, name->hl, name->ll);
  if (spec == nullptr) return RC_NO_MEMORY;
  fmSetfsID(spec, d->fsTable->ctGetfsID(d->fsTable, e));
  fmSetDirDelimiter(spec, d->dirDelimiter);
  it->compressedThisCall = 0;
  rc = apiSendObj(d, spec, name, blk);
  // The spec is freed before the result is looked at, so that success and failure both release it.
  fmDeleteFileSpec(spec);
  if (rc != 0) {
    TRACE(TR_API, "Error %d from ProcessObj of %s file '%s%s%s'\n", rc,
          archive ? "Archive" : "Backup", name->fs, name->hl, name->ll);
    return rc;
  }
  TxnInfo* t = d->txn;
  if (!archive && (name->objType == KVR_OBJ_IMAGE_BASE || name->objType == KVR_OBJ_IMAGE_DELTA))
    ++t->objCount;
  else if (blk != nullptr)
    blk->numBytes = it->bytesTaken;
  const bool sizeLimits = !archive || name->objType == KVR_OBJ_FILE;
  if (sizeLimits && decisionSize(name->objType, d->send->sizeEstimate) != 0 &&
      t->destination == nullptr) {
    const size_t n = strlen(d->binding->destination);
    t->destination = static_cast<char*>(rvqCalloc(1, n + 1, trSrcFile, __LINE__));
    if (t->destination != nullptr) memcpy(t->destination, d->binding->destination, n);
  }
  TRACE(TR_API, "apiBackObj: ApiSendIt rc = %d\n", rc);
  return 0;
}

}  // namespace

// Drops the client's side of a transaction and sends nothing to the server. An object still open
// goes with it. It may be called with no transaction at all, which kvrBeginTxnWork relies on.
int apiEndTxn(S_DSANCHOR* anchor) {
  DSDATA* d = anchor->data;
  freeSendInfo(d);
  TxnInfo* t = d->txn;
  if (t == nullptr) return 0;
  if (t->confirmSet != nullptr) dsDestroyConfirmSettings(t->confirmSet);
  if (t->destination != nullptr) rvqFree(t->destination, trSrcFile, __LINE__);
  rvqFree(t, trSrcFile, __LINE__);
  d->txn = nullptr;
  return 0;
}

void apiFreeSendState(DSDATA* d) {
  freeSendInfo(d);
  if (d->txn != nullptr) {
    if (d->txn->confirmSet != nullptr) dsDestroyConfirmSettings(d->txn->confirmSet);
    if (d->txn->destination != nullptr) rvqFree(d->txn->destination, trSrcFile, __LINE__);
    rvqFree(d->txn, trSrcFile, __LINE__);
    d->txn = nullptr;
  }
  // The binding is released only here, not in apiEndTxn, so it outlives the single transaction.
  if (d->binding != nullptr) rvqFree(d->binding, trSrcFile, __LINE__);
  d->binding = nullptr;
}

namespace {

const char* tocStatusWord(uint8_t status) {
  return status == KVR_TOC_RUNNING ? "RUNNING" : status == KVR_TOC_COMPLETE ? "COMPLETE" : "ERROR";
}

// Has the server unload the node's tables of contents, following the
// unload until it is complete or reports its abort reason.
int unloadTocs(S_DSANCHOR* a) {
  kvrLoadTocIn in{};
  in.stVersion = 2;
  in.action = KVR_TOC_UNLOAD;
  kvrLoadTocOut out{};
  int rc = kvrLoadToc(a->handle, &in, &out);
  if (rc != 0) return rc;
  TRACE(TR_API,
        "issue unload of tocs tocSetToken is >%d< status is >%s : %d< percent is >%d< delay is "
        ">%d< \n",
        static_cast<int>(out.tocSetToken), tocStatusWord(out.status), out.status,
        out.percentComplete, out.statusQryDelay);
  // An abort reason ends the loop just as completion does, and both return 0, so the transaction
  // begins in either case. Only a failing kvrLoadToc call stops it.
  while (out.abortReasonCode == 0 && out.status != KVR_TOC_COMPLETE) {
    psThreadDelay(static_cast<int>(out.statusQryDelay) * 1000);
    kvrLoadTocIn progress{};
    progress.stVersion = 2;
    progress.action = KVR_TOC_PROGRESS;
    // The token is copied out before the call, because the call writes its answer into the same
    // out block.
    progress.tocSetToken = out.tocSetToken;
    rc = kvrLoadToc(a->handle, &progress, &out);
    if (rc != 0) return rc;
    TRACE(TR_API, "tocSetToken is >%d< status is >%s : %d< percent is >%d< delay is >%d< \n",
          static_cast<int>(out.tocSetToken), tocStatusWord(out.status), out.status,
          out.percentComplete, out.statusQryDelay);
  }
  return 0;
}

}  // namespace

extern "C" {

static int kvrBeginTxnWork(uint32_t handle) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  Sess_o* sess = d->session;
  // The session's start named them (the session's own from-owner follows
  // its owner, which the caller's options may set).
  const char* fromNode = d->options->ctl.fromNode;
  const char* fromOwner = d->options->ctl.fromOwner;
  const char* node = sess->sessGetString(sess, SESS_NODE_NAME);
  // A from-node is accepted when it is the session's own node, ignoring case; any non-empty
  // from-owner is refused. This stands before the state machine, so a refused call does not touch
  // the handle's state.
  if ((fromNode != nullptr && fromNode[0] != '\0' &&
       strcasecmp(fromNode, node != nullptr ? node : "") != 0) ||
      (fromOwner != nullptr && fromOwner[0] != '\0')) {
    TRACE(TR_API, "rvqBeginTxn FROMNODE or FROMOWNER not allowed for TXN operations.\n");
    return RC_API_FROMNODE_TXN;
  }
  rc = anRunStateMachine(a, AN_EV_BEGIN_TXN);
  if (rc != 0) return rc;
  rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (apiServerHasObjectSets(d)) {
    rc = unloadTocs(a);
    if (rc != 0) return rc;
  }
  // A transaction changes what the node has: the tables of contents loaded
  // for the queries are stale, and so is the file-space table read from them.
  if (globalTocSetToken != 0) {
    // The order matters: the old table is deleted and its pointer cleared before GetMyFSTable, so
    // a failure there leaves no dangling table. ProcessObj looks up every object's file space in
    // the new one.
    globalTocSetToken = 0;
    d->tocToken = 0;
    if (d->fsTable != nullptr) delete_CorrSTable(d->fsTable);
    d->fsTable = nullptr;
    rc = GetMyFSTable(d);
    if (rc != 0) return rc;
  }
  apiEndTxn(a);  // nothing is left of an earlier transaction
  rc = InitTxnInfo(d);
  // The local transaction is set up first, so that a lack of memory does not leave a transaction
  // open on the server. If the server refuses, the local part is taken down again.
  if (rc == 0) rc = cuBeginTxn(sess);
  if (rc != 0) {
    apiEndTxn(a);
    return rc;
  }
  return anFinishStateMachine(a);
}

kvrRC kvrBeginTxn(uint32_t handle) {
  return apiCall("rvqBeginTxn", [&] { return kvrBeginTxnWork(handle); }, apicall::Entry::traced,
                 instrAPIMisc);
}

kvrRC rvqBeginTxn(uint32_t handle) { return kvrBeginTxn(handle); }

static int kvrSendObjWork(uint32_t handle, kvrSendType sendType, void* sendBuff,
                          kvrObjName* objName, kvrObjAttr* objAttr, DataBlk* blk) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  if (blk != nullptr) {
    if (blk->stVersion != 1 && blk->stVersion != 2) return RC_API_BAD_VERSION;
    if (d->useKvrBuffers) return RC_API_BUFFERS_IN_USE;
    // The count is cleared early, so that a call that fails afterwards reports no bytes taken.
    blk->numBytes = 0;
  }
  // The session's delimiter replaces whatever the caller put there, since the name checks and the
  // path building below depend on it.
  if (objName != nullptr) objName->dirDelimiter = d->dirDelimiter;
  const char* descr = "";
  if (isArchiveType(sendType) && sendBuff != nullptr) {
    auto* ab = static_cast<kvrArchiveData*>(sendBuff);
    // A block of another version is not read here, as its layout is unknown; ProcessObj reports
    // the version later.
    if (ab->stVersion == kvrArchiveDataVersion && ab->descr != nullptr) descr = ab->descr;
  }
  rc = ParmSyntaxCheck(objName, objAttr, descr, sendType, d->options);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_SEND_OBJ);
  if (rc != 0) return rc;
  rc = IsBindMcDone(a, objName);
  if (rc != 0) return rc;
  rc = CheckMcOverride(a, sendType, objAttr);
  if (rc != 0) return rc;
  // Comes after the binding checks, so a refused object leaves the previous SendInfo untouched. If
  // ProcessObj fails, the new SendInfo stays until the next object or the end of the transaction.
  rc = InitSendInfo(d);
  if (rc != 0) return rc;
  d->send->sizeEstimate = toU64(objAttr->sizeEstimate);
  if (TEST_APIDATAFILE.set) d->send->testFile = openTestFile(d, objName);
  rc = ProcessObj(d, objName, sendType, sendBuff, objAttr, blk);
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

kvrRC kvrSendObj(uint32_t handle, kvrSendType sendType, void* sendBuff, kvrObjName* objName,
                 kvrObjAttr* objAttr, DataBlk* dataBlk) {
  return apiCall(
      "rvqSendObj", [&] { return kvrSendObjWork(handle, sendType, sendBuff, objName, objAttr, dataBlk); },
      apicall::Entry::traced, instrAPISendData);
}

static int kvrSendDataWork(uint32_t handle, DataBlk* blk) {
  if (blk != nullptr) {
    if (blk->stVersion != 1 && blk->stVersion != 2) return RC_API_BAD_VERSION;
    blk->numBytes = 0;
    // An empty block is accepted as a call with nothing to do, before the handle is looked up or
    // the state machine runs.
    if (blk->bufferLen == 0 || blk->bufferPtr == nullptr) return 0;
  }
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_SEND_DATA);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  if (d->useKvrBuffers) return RC_API_BAD_CALL_SEQUENCE;
  // An estimate of 0 declared the object to be without data, and its insert was sent on those
  // terms, so data is refused.
  if (d->send->sizeEstimate == 0) return RC_API_NO_SIZE_ESTIMATE;
  d->send->item->compressedThisCall = 0;
  if (blk == nullptr) return anFinishStateMachine(a);
  int taken = 0;
  rc = apiSendData(d, reinterpret_cast<unsigned char*>(blk->bufferPtr), blk->bufferLen, &taken);
  // numBytes stays 0 after a failure, even if part of the buffer has gone out.
  if (rc != 0) return rc;
  blk->numBytes = static_cast<uint32_t>(taken);
  // Only version 2 blocks receive this count; a version 1 block is not written to here.
  if (blk->stVersion >= 2) blk->numBytesCompressed = d->send->item->compressedThisCall;
  return anFinishStateMachine(a);
}

kvrRC kvrSendData(uint32_t handle, DataBlk* dataBlk) {
  return apiCall("rvqSendData", [&] { return kvrSendDataWork(handle, dataBlk); },
                 apicall::Entry::traced, instrAPISendData);
}

kvrRC rvqSendData(uint32_t handle, DataBlk* dataBlk) { return kvrSendData(handle, dataBlk); }

static int kvrEndSendObjExWork(kvrEndSendObjExIn_t* in, kvrEndSendObjExOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_END_SEND_OBJ);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  SendInfo* s = d->send;
  // The object counts towards the transaction limit even if the final flush below fails.
  ++d->txn->objCount;
  int flushRc = 0;
  if (!d->useKvrBuffers || s->sizeEstimate == 0) {
    int taken = 0;
    // A call with no data marks the end of the object. It sends what the compressor and the cipher
    // still hold; after an earlier failure it just returns the stored code.
    flushRc = apiSendData(d, nullptr, 0, &taken);
  }
  const SendItem* it = s->item;
  // bytesOut grows only on the compressed path, so this total is 0 for other objects.
  fromU64(&out->totalCompressSize, s->bytesOut);
  out->objCompressed = it->compress != 0;
  // The library's own bytes in the stream: the prefix and the structured
  // header, none when the header travelled in the insert.
  const uint64_t overhead =
      s->hdrInInsert ? 0 : it->encrypt ? (it->compress ? 0 : 20) : (it->compress ? 10 : 11);
  // The test for 0 keeps the unsigned subtraction from wrapping around when no data was sent. A
  // plain object of 40,000 bytes has 40,011 counted and 11 taken off; a compressed one of 10,000
  // has 10,010 and 10.
  fromU64(&out->totalBytesSent, s->bytesIn != 0 ? s->bytesIn - overhead : 0);
  fromU64(&out->totalLFBytesSent, 0);
  // The value joins the key source and the cipher: flags 0x42 give 2 | 8 = 10, while a user
  // password with DES gives 1 | 4 = 5. Version 1 output blocks are not written to here.
  if (out->stVersion >= 2)
    out->encryptionType =
        it->encrypt ? static_cast<uint8_t>(((d->encryptFlags & 0x40) ? 2 : 1) |
                                           ((d->encryptFlags & 0x02) ? 8 : 4))
                    : 0;
  d->sqlInBackup = 0;
  TRACE(TR_API,
        "kvrEndSendObjEx: Total bytes send %u %u, encryptType is %s encryptAlg is %s compress is "
        "%d, totalCompress is %u %u totalLFBytesSent %u %u\n",
        out->totalBytesSent.hi, out->totalBytesSent.lo, "NONE", "NONE", it->compress,
        out->totalCompressSize.hi, out->totalCompressSize.lo, 0u, 0u);
  // The results must be in out by now, since s and it point into what is freed here. The state
  // machine is finished even after a failed flush, and the flush error takes precedence.
  freeSendInfo(d);
  rc = anFinishStateMachine(a);
  return flushRc != 0 ? flushRc : rc;
}

kvrRC kvrEndSendObjEx(kvrEndSendObjExIn_t* in, kvrEndSendObjExOut_t* out) {
  return apiCall("kvrEndSendObjEx", [&] { return kvrEndSendObjExWork(in, out); },
                 apicall::Entry::traced, instrAPISendData);
}

kvrRC kvrEndSendObj(uint32_t handle) {
  kvrEndSendObjExIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = handle;
  kvrEndSendObjExOut_t out{};
  out.stVersion = kvrEndSendObjExOutVersion;
  return apiCall("rvqEndSendObj", [&] { return static_cast<int>(kvrEndSendObjEx(&in, &out)); });
}

kvrRC rvqEndSendObj(uint32_t handle) { return kvrEndSendObj(handle); }

static int kvrEndTxnExWork(kvrEndTxnExIn_t* in, kvrEndTxnExOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  unsigned char vote, reason;
  // The vote is checked before the state machine runs, so an unknown one changes nothing. An abort
  // is sent with reason 3, a commit with 0.
  if (in->vote == KVR_VOTE_COMMIT) vote = CU_VOTE_COMMIT, reason = 0;
  else if (in->vote == KVR_VOTE_ABORT) vote = CU_VOTE_ABORT, reason = 3;
  else return RC_API_BAD_VOTE;
  rc = anRunStateMachine(a, vote == CU_VOTE_COMMIT ? AN_EV_END_TXN_COMMIT : AN_EV_END_TXN_ABORT);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  Sess_o* sess = d->session;
  int xrc;
  // The enhanced verb is used only when a temporary group leader was sent in this transaction and
  // the server knows the verb; otherwise the plain one ends the transaction and the leader id is
  // 0.
  if (d->txn != nullptr && d->txn->groupLeaderSent &&
      sess->sessTestFuncMap(sess, kFuncMapEndTxnEnhanced)) {
    unsigned short r16 = reason, defReason = 0;
    unsigned char defVote = 0;
    unsigned long long leader = 0;
    xrc = cuEndTxnEnhanced(sess, &vote, &r16, &defVote, &defReason, &leader);
    reason = static_cast<unsigned char>(r16);
    out->reason = r16;
    fromU64(&out->groupLeaderObjId, leader);
    out->deferredVote = defVote;
    out->deferredReason = defReason;
    TRACE(TR_API, "Called EndTxnEnhanced groupObjId %u %u \n", out->groupLeaderObjId.hi,
          out->groupLeaderObjId.lo);
  } else {
    xrc = cuEndTxn(sess, &vote, &reason);
    out->reason = reason;
    fromU64(&out->groupLeaderObjId, 0);
  }
  int result;
  if (xrc != 0) {
    TRACE(TR_API, "cuEndTxn: rc = %d, reason code = %d\n", xrc, out->reason);
    // The local transaction is dropped even when the server call fails, so the handle can begin a
    // new one.
    apiEndTxn(a);
    result = xrc;
  } else {
    if (out->reason != 0) TRACE(TR_API, "cuEndTxn: rc = %d, reason code = %d\n", xrc, out->reason);
    apiEndTxn(a);
    // The vote was passed by address and is read again after the call, so a commit that comes back
    // as an abort is reported as RC_API_TXN_ABORTED.
    result = vote == CU_VOTE_ABORT ? RC_API_TXN_ABORTED : 0;
  }
  rc = anFinishStateMachine(a);
  return result != 0 ? result : rc;
}

kvrRC kvrEndTxnEx(kvrEndTxnExIn_t* in, kvrEndTxnExOut_t* out) {
  return apiCall("kvrEndTxnEx", [&] { return kvrEndTxnExWork(in, out); }, apicall::Entry::traced,
                 instrAPIEndTxn);
}

kvrRC kvrEndTxn(uint32_t handle, uint8_t vote, uint16_t* reason) {
  kvrEndTxnExIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = handle;
  in.vote = vote;
  kvrEndTxnExOut_t out{};
  out.stVersion = 1;
  const kvrRC rc = kvrEndTxnEx(&in, &out);
  // The reason is stored whatever the result; it is 0 if the call failed before reaching the
  // server, because out starts cleared.
  if (reason != nullptr) *reason = out.reason;
  return rc;
}

kvrRC rvqEndTxn(uint32_t handle, uint8_t vote, uint16_t* reason) {
  return kvrEndTxn(handle, vote, reason);
}

kvrRC rvqSendObj(uint32_t handle, kvrSendType sendType, void* sendBuff, S_rvqObjName* objName,
                 rvqObjAttr* objAttr, DataBlk* dataBlk) {
  return apiCall("rvqSendObj", [&]() -> int {
    // The newer blocks, with copies of everything the caller's point to.
    kvrObjAttr attr{};
    // The buffer holds one character more than the longest valid name, so an overlong name is cut
    // but remains recognisably too long.
    char mc[API_MAX_MC + 2] = "";
    if (objAttr != nullptr) {
      // The override fields for compression stay 0 in this cleared block, so the client options
      // decide for callers of the older interface.
      attr.stVersion = kvrObjAttrVersion;
      // Working on a copy also means that ProcessObj, which may fill in the owner, does not alter
      // the caller's own block.
      memcpy(attr.owner, objAttr->owner, sizeof attr.owner);
      attr.owner[sizeof attr.owner - 1] = '\0';
      attr.sizeEstimate = objAttr->sizeEstimate;
      attr.objCompressed = objAttr->objCompressed;
      attr.objInfoLen = objAttr->objInfoLen;
      attr.objInfo = objAttr->objInfo;
      if (objAttr->stVersion >= 2 && objAttr->mcnameP != nullptr) {
        snprintf(mc, sizeof mc, "%s", objAttr->mcnameP);
        attr.mcnameP = mc;
      }
    }
    // A classic archive send without its block ends with 2065.
    kvrArchiveData arch{};
    // One character beyond the limit is kept, so that ParmSyntaxCheck still sees an overlong
    // description and refuses it.
    static thread_local char descr[API_MAX_DESCR + 2];
    descr[0] = '\0';
    auto* classicArch = static_cast<rvqArchiveData*>(sendBuff);
    if (isArchiveType(sendType) && classicArch != nullptr) {
      arch.stVersion = kvrArchiveDataVersion;
      if (classicArch->descr != nullptr) snprintf(descr, sizeof descr, "%s", classicArch->descr);
      arch.descr = descr;
    }
    kvrObjName name;
    int rc = objName2kvrObjName(&name, objName);
    if (rc != 0) return rc;
    // The local archive block is passed for backups as well, where it is not read. Missing
    // attributes are passed on as null, so that ParmSyntaxCheck reports them.
    return kvrSendObj(handle, sendType, &arch, &name, objAttr != nullptr ? &attr : nullptr, dataBlk);
  }, apicall::Entry::traced, instrAPISendData);
}

kvrRC rvqEndSendObjEx(rvqEndSendObjExIn_t* in, rvqEndSendObjExOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  kvrEndSendObjExIn_t kin{};
  kin.stVersion = 1;
  kin.rvqHandle = in->rvqHandle;
  kvrEndSendObjExOut_t kout{};
  kout.stVersion = kvrEndSendObjExOutVersion;
  const kvrRC rc = kvrEndSendObjEx(&kin, &kout);
  // The results are copied without looking at rc, because the object may have totals although its
  // flush failed. After an early failure they are the zeros kout began with.
  out->totalBytesSent = kout.totalBytesSent;
  out->objCompressed = kout.objCompressed;
  out->totalCompressSize = kout.totalCompressSize;
  out->totalLFBytesSent = kout.totalLFBytesSent;
  if (out->stVersion >= 2) out->encryptionType = kout.encryptionType;
  return rc;
}

kvrRC rvqEndTxnEx(rvqEndTxnExIn_t* in, rvqEndTxnExOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  kvrEndTxnExIn_t kin{};
  kin.stVersion = 1;
  kin.rvqHandle = in->rvqHandle;
  kin.vote = in->vote;
  kvrEndTxnExOut_t kout{};
  kout.stVersion = 1;
  const kvrRC rc = kvrEndTxnEx(&kin, &kout);
  // As with the object's end, the fields are copied whatever the result, so the reason of a
  // refused commit reaches the caller.
  out->reason = kout.reason;
  out->groupLeaderObjId = kout.groupLeaderObjId;
  out->deferredVote = kout.deferredVote;
  out->deferredReason = kout.deferredReason;
  return rc;
}

}  // extern "C"
