/*
 * Reads the header at the front of a restore data stream, sets up expansion and decryption from
 * it, tests decryption keys, and creates private temporary files. rcInitDataTransformer finds the
 * verb's data, decodes the header into the RestoreData_t and creates the cipher. It may return 0
 * with bFdbPending set, and must then be called again with the next buffer. CheckKeyValidity needs
 * the decoded header, so it comes after that; the two share the candidate key through
 * cbDataP->encrKey. A key installed by rcSetTransparentKey replaces the key ring and its prompts.
 */
#include "common/ba/restore/resttransform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <ctime>
#include <memory>

#include "common/ba/restore/restobj.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr uint32_t kDcHashModulus = 93512249;

// body starts at the version byte, after the marker. Version 3 stores keyCheck high byte first;
// the other layout is copied in host byte order. The caller must already have checked the version
// and length.
void fillHeader(FdbHdr* h, const uint8_t* body) {
  h->version = body[0];
  h->compression = body[1];
  h->encryption = body[2];
  if (h->version == RT_FDB_V3) {
    h->build = body[3];
    h->mod = body[4];
    h->keyCheck = (uint32_t{body[5]} << 24) | (uint32_t{body[6]} << 16) | (uint32_t{body[7]} << 8) |
                  body[8];
  } else {
    h->build = 0;
    h->mod = 0;
    memcpy(&h->keyCheck, body + 8, sizeof h->keyCheck);
  }
}

int bodyLenFor(uint8_t version) {
  if (version == RT_FDB_V3) return RT_FDB_V3_BODY;
  if (version == RT_FDB_V2) return RT_FDB_V2_BODY;
  TRACE(TR_RESTORE, "trInitDataTransformer(): invalid fdb version: %d\n", version);
  return -1;
}

// Any value without the AES bit gives DES, so rcInitDataTransformer rejects a type with neither
// bit before calling this. With both bits set, AES wins.
uint8_t cipherTypeFor(uint8_t encryption) {
  return (encryption & CRYPT_TYPE_AES) ? CRYPT_TYPE_AES : CRYPT_TYPE_DES;
}

// Without a restore object or callback the answer is RC_CONTINUE, so an unattended restore goes
// on.
int report(RestorePrivObject_t* ro, int type, int value) {
  if (!ro || !ro->callback) return RC_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

// Asks the user for the key into the ring's buffer (code 84) and adds it to
// the ring. 0 with *key the ring's copy, or the prompt's answer.
int askForKey(RestorePrivObject_t* ro, keyRingObject* keyRing, char** key) {
  *key = nullptr;
  if (!ro || !ro->cbDataP || !keyRing || !keyRing->keyBuffer) return RC_ENC_NO_KEY_BUFFER;
  ro->cbDataP->encrKey = keyRing->keyBuffer;
  int answer = report(ro, RCB_KEY, 0);
  if (answer != RC_CONTINUE) {
    // A refused prompt may still have left typed text in the buffer, so it is wiped before encrKey
    // stops pointing at it.
    explicit_bzero(keyRing->keyBuffer, KEY_TEXT_SIZE);
    ro->cbDataP->encrKey = nullptr;
    TRACE(TR_RESTORE, "error (%d) obtaining encryption key from notify function\n", answer);
    return answer;
  }
  // The ring takes the typed text and zeroes its buffer.
  *key = keyRing->keyAddKeyToRing(keyRing);
  // encrKey pointed at the ring's buffer, which is now zeroed; it must move to the ring's copy.
  ro->cbDataP->encrKey = *key;
  return *key ? 0 : RC_ENC_NO_KEY_BUFFER;
}

}  // namespace

// True only if these bytes alone show that the data is neither compressed nor encrypted. An
// incomplete header or unknown version gives false.
bool rcPlainData(const uint8_t* data, uint32_t len) {
  if (data == nullptr || len == 0) return false;
  if (!(data[0] & RT_MARKER_HDR)) return data[0] == 0;
  if (len < 2) return false;
  const int body = bodyLenFor(data[1]);
  if (body < 0 || len - 1 < static_cast<uint32_t>(body)) return false;
  FdbHdr h{};
  fillHeader(&h, data + 1);
  return h.compression == 0 && h.encryption == 0;
}

void rcLocateVerbData(RestoreData_t* rd) {
  uint32_t hdr = rd->verbCode == RW_VERB_FRAMED_DATA
                     ? RW_FRAMED_HDR_LEN
                     : (rd->bExtVerb ? RW_EXT_HDR_LEN : RW_SHORT_HDR_LEN);
  // For a framed verb this differs from the offset used for dataP: verbHdrLen still records the
  // short or extended length.
  rd->verbHdrLen = rd->bExtVerb ? RW_EXT_HDR_LEN : RW_SHORT_HDR_LEN;
  if (!rd->verbP || rd->verbLen < hdr) {
    rd->dataP = nullptr;
    rd->dataLen = 0;
    return;
  }
  rd->dataP = rd->verbP + hdr;
  rd->dataLen = rd->verbLen - hdr;
}

int rcInitDataTransformer(RestoreData_t* rd, void* rObj, keyRingObject* keyRing) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  rcLocateVerbData(rd);
  if (rd->dataLen == 0) return 0;
  if (rd->bFdbPending) {
    // If the last buffer ended right after the marker, nothing was kept and the version is the
    // first byte here; otherwise it is the first kept byte.
    int body = bodyLenFor(rd->fdbHave ? rd->fdbRaw[0] : rd->dataP[0]);
    if (body < 0) return RC_STREAM_INVALID;
    uint32_t need = static_cast<uint32_t>(body) - rd->fdbHave;
    // A header may span two buffers, not three: the second must complete it.
    if (rd->dataLen < need) return RC_STREAM_INVALID;
    memcpy(rd->fdbRaw + rd->fdbHave, rd->dataP, need);
    fillHeader(&rd->fdbStore, rd->fdbRaw);
    rd->fdb = &rd->fdbStore;
    // Counts only the header bytes in this buffer. If 3 body bytes were kept earlier, it is the
    // body length minus 3, with no marker byte.
    rd->dataHdrLen = static_cast<uint8_t>(need);
    rd->fdbHave = 0;
    rd->bFdbPending = 0;
  } else {
    uint8_t marker = rd->dataP[0];
    // Without the header bit the marker is the whole header: zero is plain, anything else
    // compressed, and never encrypted.
    if (!(marker & RT_MARKER_HDR)) {
      rd->bCompressed = marker != 0;
      rd->dataHdrLen = 1;
      rd->fdb = nullptr;
    } else {
      if (rd->dataLen == 1) {
        rd->fdbHave = 0;
        rd->bFdbPending = 1;
        rd->dataHdrLen = 1;
        TRACE(TR_RESTORE,
              "rcInitDataTransformer: not enough data in buffer to initialize FDB; requesting more "
              "data. Have %d bytes.\n",
              0);
        return 0;
      }
      int body = bodyLenFor(rd->dataP[1]);
      if (body < 0) return RC_STREAM_INVALID;
      uint32_t have = rd->dataLen - 1;
      if (have < static_cast<uint32_t>(body)) {
        memcpy(rd->fdbRaw, rd->dataP + 1, have);
        rd->fdbHave = static_cast<uint8_t>(have);
        rd->bFdbPending = 1;
        rd->dataHdrLen = static_cast<uint8_t>(rd->dataLen);
        return 0;
      }
      fillHeader(&rd->fdbStore, rd->dataP + 1);
      rd->fdb = &rd->fdbStore;
      rd->dataHdrLen = static_cast<uint8_t>(body + 1);
    }
  }
  if (rd->fdb) {
    rd->bCompressed = rd->fdb->compression != 0;
    if (rd->fdb->encryption != 0 && !(rd->fdb->encryption & (CRYPT_TYPE_DES | CRYPT_TYPE_AES))) {
      TRACE(TR_RESTORE, "trInitDataTransformer(): invalid encryption type: %d\n",
            rd->fdb->encryption);
      return RC_ENC_TYPE_UNUSABLE;
    }
  }
  if (rd->bCompressed && ro && ro->expandP) {
    int rc = ro->expandP->cmInitExpand(ro->expandP, CM_LZW_MAX_EXP_BITS);
    if (rc != 0 && rc != RC_CONTINUE) return rc;
    rd->bExpandPending = 0;
  }
  if (rd->fdb && rd->fdb->encryption != 0) {
    if (rd->keyMode == RW_KEY_RING) {
      char* key = nullptr;
      if (keyRing) {
        // Starts the walk over, so that CheckKeyValidity first tries the key placed in encrKey
        // here and then asks the ring for others.
        keyRing->keyResetKeyRing(keyRing);
        key = keyRing->keyGetKeyFromRing(keyRing);
      }
      if (!key && (!keyRing || !keyRing->promptAllowed)) return RC_ENC_NO_KEY_BUFFER;
      if (ro && ro->cbDataP) ro->cbDataP->encrKey = key;
      if (!key) {
        int answer = report(ro, RCB_RESTORING, 0);
        if (answer != RC_CONTINUE) return answer;
        int rc = askForKey(ro, keyRing, &key);
        if (rc != 0) return rc;
      }
    } else {
      TRACE(TR_RESTORE, "Process transparent encryption key\n");
    }
    int rc = 0;
    // The cipher of an earlier header is replaced. No key is set on it here; CheckKeyValidity
    // tries keys on a cipher of its own.
    delete rd->cipher;
    rd->cipher = new_Crypto(cipherTypeFor(rd->fdb->encryption), &rc);
    if (!rd->cipher) {
      TRACE(TR_RESTORE, "error %d creating encrypt object.\n", rc);
      return rc;
    }
    rd->bFirstBlock = 1;
  }
  return 0;
}

// Decrypts the start of data with each candidate key and compares a checksum with the header's
// keyCheck. Requires rd->fdb. The caller must look at *valid as well as the return code: data too
// short to test returns 0 with both *valid and *notChecked set, while a wrong transparent key
// returns RC_CONTINUE with *valid 0.
int CheckKeyValidity(void* rObj, RestoreData_t* rd, keyRingObject* keyRing, const uint8_t* data,
                     uint32_t len, int* valid, int* notChecked) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  *valid = 0;
  *notChecked = 0;
  int rc = 0;
  std::unique_ptr<Crypto> test(new_Crypto(cipherTypeFor(rd->fdb->encryption), &rc));
  if (!test) {
    TRACE(TR_RESTORE, "error %d creating encrypt object.\n", rc);
    return rc;
  }
  uint32_t needed = test->encGetMaxResLen() + RT_KEYCHECK_BYTES;
  if (len < needed) {
    TRACE(TR_RESTORE, "CheckKeyValidity: not enough data to perform checksum.\n");
    *valid = 1;
    *notChecked = 1;
    return 0;
  }
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[needed + test->encGetMaxResLen()]);
  if (!out) return RC_NO_MEMORY;
  // Bounded: the ring holds a finite number of keys and the walk ends.
  for (int tries = 0; tries < 1024; ++tries) {
    const char* key = nullptr;
    if (rd->keyMode == RW_KEY_TRANSPARENT) {
      key = rd->transparentKey;
    } else {
      // encrKey comes first; a mismatch clears it below, so the next pass turns to the ring and,
      // when that has no more keys, to the prompt.
      key = ro && ro->cbDataP ? ro->cbDataP->encrKey : nullptr;
      if (!key && keyRing) key = keyRing->keyGetKeyFromRing(keyRing);
      if (!key) {
        // Every key the ring knows is wrong: say so and ask for another.
        if (!keyRing || !keyRing->promptAllowed) return RC_ENC_KEY_INVALID;
        int answer = report(ro, RCB_ENC_WRONG_KEY, 0);
        if (answer != RC_CONTINUE) return answer;
        char* typed = nullptr;
        rc = askForKey(ro, keyRing, &typed);
        if (rc != 0) return rc;
        key = typed;
      }
    }
    uint32_t outLen = 0;
    rc = test->encDataInit(CRYPT_DECRYPT, const_cast<char*>(key));
    if (rc == 0) rc = test->encData(0, const_cast<uint8_t*>(data), needed, out.get(), &outLen);
    // Ends the trial before rc is examined, so it also runs after a failure and each key starts
    // afresh.
    test->encDataTerm();
    if (rc != 0) {
      TRACE(TR_RESTORE, "encData() failed, rc = %d\n", rc);
      return rc;
    }
    // The length test comes first so that the checksum never covers bytes the cipher did not
    // write.
    if (outLen >= RT_KEYCHECK_BYTES &&
        Crypto::encChecksum(out.get(), RT_KEYCHECK_BYTES) == rd->fdb->keyCheck) {
      if (rd->keyMode == RW_KEY_RING && keyRing) keyRing->keySetKeyValid(keyRing);
      // The key may have come straight from the ring while encrKey was null, so the one that
      // worked is stored back.
      if (rd->keyMode == RW_KEY_RING && ro && ro->cbDataP) ro->cbDataP->encrKey = const_cast<char*>(key);
      *valid = 1;
      return 0;
    }
    TRACE(TR_RESTORE, "CheckKeyValidity(): checksum data does not match.\n");
    if (ro && ro->cbDataP) ro->cbDataP->encrKey = nullptr;
    // There is only one transparent key; another pass would test the same one.
    if (rd->keyMode == RW_KEY_TRANSPARENT) return RC_CONTINUE;
  }
  return RC_ENC_KEY_INVALID;
}

// The field need not end in a NUL: the key runs to the first NUL or to len. A rejected field
// leaves the previous key and mode untouched.
int rcSetTransparentKey(RestoreData_t* rd, const uint8_t* field, uint32_t len) {
  if (!field || len > RW_KEY_FIELD_MAX) return RC_ENC_KEY_INVALID;
  const void* nul = memchr(field, '\0', len);
  size_t keyLen = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : len;
  if (keyLen > RW_KEY_TEXT_MAX) return RC_ENC_KEY_INVALID;
  // Clearing the whole array first keeps the tail of a longer earlier key from following the new
  // text.
  explicit_bzero(rd->transparentKey, sizeof rd->transparentKey);
  memcpy(rd->transparentKey, field, keyLen);
  rd->keyMode = RW_KEY_TRANSPARENT;
  return 0;
}

int rcBuildDcSubPath(char* out, const char* name, const char* suffix) {
  if (!out) return RC_NO_MEMORY;
  const char* n = name && *name ? name : "SUBFILE";
  // Starts at 1 because a product starting at 0 would stay 0. "AB" gives 65, then 65 * 66 = 4290,
  // printed as 000010c2. The signed char cast gives bytes above 127 the same hash whether plain
  // char is signed or not.
  uint32_t hash = 1;
  for (const char* p = n; *p; ++p)
    hash = (hash * static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)))) %
           kDcHashModulus;
  // Writes 10 characters of directory, 8 of hash, 8 of time, then the suffix and a NUL, so out
  // needs 27 bytes plus the suffix length.
  sprintf(out, "%c%s%c%8.8x%8.8x%s", '/', "~kvrtemp", '/', hash,
          static_cast<unsigned>(time(nullptr)), suffix ? suffix : "");
  return 0;
}

// On success the caller owns *fd and out holds the full path. On failure after the argument check
// *fd is -1, though out may already have been written.
int rcCreateDcSubFile(const char* base, const char* name, const char* suffix, char* out,
                      size_t outSize, int* fd) {
  if (!base || !out || !fd) return RC_INVALID_PARM;
  *fd = -1;
  std::string dir = std::string(base) + "/~kvrtemp";
  if (psMkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return TransErrno(errno, "mkdir");
  // The name is predictable, so the directory must be one no one else can
  // have prepared: ours, private, and not a link to somewhere else.
  struct stat st;
  // lstat, not stat: a symbolic link is then seen as a link and fails the directory test.
  if (psLstat(dir.c_str(), &st) != 0) return TransErrno(errno, "lstat");
  // Any group or other permission bit refuses the directory: 0750 & 077 leaves 050, while 0700
  // leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != psEffectiveUid() || (st.st_mode & 077) != 0) {
    TRACE(TR_RESTORE, "rcCreateDcSubFile: '%s' is not a private directory of ours\n", dir.c_str());
    return RC_ACCESS_DENIED;
  }
  char sub[64];
  int rc = rcBuildDcSubPath(sub, name, suffix);
  if (rc != 0) return rc;
  int n = snprintf(out, outSize, "%s%s", base, sub);
  if (n < 0 || static_cast<size_t>(n) >= outSize) return RC_FILE_NAME_TOO_LONG;
  // The same name hash within the same second yields the same path; O_EXCL makes that second open
  // fail instead of sharing the file.
  int f = psOpen(out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (f < 0) return TransErrno(errno, "open");
  *fd = f;
  return 0;
}
