/*
 * Decides per object whether its data is encrypted, by which cipher and with which key, and
 * whether the session's owner may back it up. The key decision runs through gates: the include
 * statements, encryption by the file system, then either a server-generated key or a client key. A
 * client key comes from the key ring, or from a prompt whose answer is added to the ring. Each
 * refusal leaves the item marked as not encrypted. What the code needs of its surroundings comes
 * through the functions in encNeedsCtx_t, which may be null.
 */
#include "common/ba/pipeline/encneeds.h"

#include <cstring>

#include "common/ba/status/txnblock.h"
#include "common/enc/crypto.h"
#include "common/enc/keyring.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr uint8_t kAttribOsKind7 = 7;
constexpr uint8_t kAttribOsKind4 = 4;
constexpr uint16_t kSubtypeAlwaysOwned = 5 << 3;  // object-type bits 0x28
constexpr int kStatusGoOn = 140;

int ieCheck(const encNeedsCtx_t* env, fileSpec_t* spec, Attrib* attrib) {
  if (!env->ieCheck) return 0;
  bool isDir = (attrib->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
  return env->ieCheck(env->ctx, fmGetFullName(spec), isDir ? 1 : 0,
                      spec->bIsFSCaseSensitive);
}

// When AES-128 is asked for but the support map lacks it, this is false and the callers choose the
// DES-56 type.
bool aesUsable(const encNeedsCtx_t* env) {
  return env->encryptionType == ENC_ENCRYPTIONTYPE_AES128 &&
         (getEncryptionSupportMap() & CRYPT_TYPE_AES) != 0;
}

// A zero-byte object without named streams, or a directory, has no data to
// encrypt and needs no key.
bool nothingToEncrypt(fileSpec_t* spec, Attrib* attrib) {
  if ((attrib->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) return true;
  // The size is tested first, so named streams are looked up only for zero-byte objects.
  return attrib->size == 0 && fioGetTotalNamedStreamSize(spec) == 0;
}

int callback(const encNeedsCtx_t* env, int code, TxnBlock* item) {
  return env->statusCallback ? env->statusCallback(env->ctx, code, item) : kStatusGoOn;
}

// The key the user typed, or a part of it, must not outlive the prompt.
void wipeKeyBuffer(keyRingObject* ring) {
  if (ring && ring->keyBuffer) {
    // volatile keeps the compiler from dropping writes to memory that is not read again. The whole
    // buffer is cleared, not just the text up to its terminator.
    volatile char* p = ring->keyBuffer;
    for (unsigned i = 0; i < KEY_TEXT_SIZE; ++i) p[i] = 0;
  }
}

}  // namespace

int FulfillKeyPasswordNeeds(const encNeedsCtx_t* env, Sess_o* sess, keyRingObject** ring,
                            fileSpec_t* spec, TxnBlock* item, Attrib* attrib,
                            const char* opName) {
  // Reset first, so the early returns below leave an item that reads as unencrypted and without a
  // key.
  item->encryptType = ENC_TYPE_NONE;
  item->keyRecord = nullptr;
  int ie = ieCheck(env, spec, attrib);
  // Only an explicit include encrypts. An object that no statement matches goes on unencrypted
  // just like an excluded one, but without a trace line.
  if (ie != ENC_IE_INCLUDE) {
    if (ie == ENC_IE_EXCLUDE)
      TRACE(TR_ENCRYPT, "FulfillKeyPasswordNeeds: file %s has been excluded for encryption\n",
            fmGetFullName(spec));
    return 0;
  }
  if (fioSkipOsEncryptedFile(attrib, spec)) {
    TRACE(TR_ENCRYPT, "%s: %s is encrypted by the file system; not encrypting it again\n", opName,
          fmGetFullName(spec));
    return 0;
  }

  // With a server-generated key the text travels on the file spec; keyRecord stays null and the
  // key ring is not touched.
  if (env->encryptKey == KEY_ENCRYPTKEY_GENERATE) {
    if (!env->serverSupports || !env->serverSupports(env->ctx, sess, ENC_FUNCMAP_SERVER_KEY)) {
      TRACE(TR_ENCRYPT, "Encryption is not allowed.  Skipping...\n");
      return RC_FUNCMAP_SERVER_LACKS;
    }
    const char* key = env->sessString ? env->sessString(env->ctx, sess, ENC_SESS_CLIENT_KEY) : "";
    fmSetClientEncrKey(spec, key ? key : "");
    // The item may carry a spec object of its own; then both need the key.
    if (item->fileSpec && item->fileSpec != spec) fmSetClientEncrKey(item->fileSpec, key ? key : "");
    item->encryptType = aesUsable(env) ? ENC_TYPE_AES128_SERVER : ENC_TYPE_DES56_SERVER;
    TRACE(TR_ENCRYPT, "%s: encrypting %s with a server-generated key, type 0x%x\n", opName,
          fmGetFullName(spec), item->encryptType);
    // Comes before the key-kept test, so directories and empty files still go to a server that
    // would have their data refused.
    if (nothingToEncrypt(spec, attrib)) {
      TRACE(TR_ENCRYPT, "%s: %s has no data; sent unencrypted\n", opName, fmGetFullName(spec));
      item->encryptType = ENC_TYPE_NONE;
      return 0;
    }
    // Data encrypted with a key the server does not keep could never be
    // restored: the object is refused, not stored.
    if (!env->serverSupports(env->ctx, sess, ENC_FUNCMAP_KEY_KEPT)) {
      TRACE(TR_ENCRYPT, "%s: the server keeps no generated key; %s is not sent\n", opName,
            fmGetFullName(spec));
      item->encryptType = ENC_TYPE_NONE;
      return RC_ENC_KEY_NOT_KEPT;
    }
    return 0;
  }

  // The last argument is true when the key is not to be prompted for each time. On refusal
  // encryptType is still ENC_TYPE_NONE from the reset.
  if (!psCanUseEncryption(env->pswdAuthorized, env->passwordAccess,
                          env->encryptKey != KEY_ENCRYPTKEY_PROMPT)) {
    TRACE(TR_ENCRYPT, "Encryption is not allowed.  Skipping...\n");
    return RC_ENC_NOT_USABLE;
  }
  item->encryptType = aesUsable(env) ? ENC_TYPE_AES128_CLIENT : ENC_TYPE_DES56_CLIENT;
  TRACE(TR_ENCRYPT, "%s: encrypting %s, type 0x%x\n", opName, fmGetFullName(spec),
        item->encryptType);
  // Must precede the ring and the prompt, or the user would be asked for a key for a mere
  // directory.
  if (nothingToEncrypt(spec, attrib)) {
    TRACE(TR_ENCRYPT, "%s: %s has no data; sent unencrypted\n", opName, fmGetFullName(spec));
    item->encryptType = ENC_TYPE_NONE;
    return 0;
  }

  // A ring the caller brings is reused. One made here stays in *ring on the error returns further
  // down too, so the caller has to delete it in those cases as well.
  if (!*ring) {
    int rc = 0;
    *ring = new_keyRingObject(sess, env->encryptKey, env->runAsService, &rc);
    if (!*ring) {
      TRACE(TR_ENCRYPT, "%s: the key ring cannot be made, rc %d\n", opName, rc);
      item->encryptType = ENC_TYPE_NONE;
      // A missing ring with rc 0 must not read as success, hence the substitute code.
      return rc ? rc : RC_NO_MEMORY;
    }
  }
  keyRingObject* kr = *ring;
  if (char* key = kr->keyGetKeyFromRing(kr)) {
    item->keyRecord = key;
    return 0;
  }
  // Without authority to keep passwords, or without a buffer to type into, there is no point in
  // prompting.
  if (!env->pswdAuthorized || !kr->keyBuffer) {
    item->encryptType = ENC_TYPE_NONE;  // the item is refused; nothing of it is encrypted
    return !env->pswdAuthorized ? RC_NO_PASSWORD : RC_ENC_NO_KEY_BUFFER;
  }

  // The front end prompts for the key into the ring's buffer.
  item->keyRecord = kr->keyBuffer;
  int answer = callback(env, ENC_STATUS_KEY_PROMPT, item);
  // Both 0 and 140 mean go on; any other answer becomes the return code, and a half-typed key is
  // wiped.
  if (answer != 0 && answer != kStatusGoOn) {
    TRACE(TR_ENCRYPT, "error obtaining encryption key.\n");
    wipeKeyBuffer(kr);
    item->keyRecord = nullptr;
    item->encryptType = ENC_TYPE_NONE;
    return answer;
  }
  // The ring takes the key from keyBuffer, so the wipe has to follow this call.
  char* added = kr->keyAddKeyToRing(kr);
  wipeKeyBuffer(kr);  // keyAddKeyToRing zeroes it too; a failed add must not leave it behind
  if (!added) {
    TRACE(TR_ENCRYPT, "error obtaining encryption key.\n");
    item->keyRecord = nullptr;
    item->encryptType = ENC_TYPE_NONE;
    return RC_NO_MEMORY;
  }
  // Until now keyRecord pointed to the prompt buffer, which is blank after the wipe.
  item->keyRecord = added;
  return 0;
}

int AuthToBackup(const encNeedsCtx_t* env, Sess_o* sess, TxnBlock* item) {
  const char* owner = env->sessString ? env->sessString(env->ctx, sess, ENC_SESS_OWNER) : nullptr;
  if (!owner || !*owner) return 1;
  const Attrib& a = item->attr;
  // The numeric comparison settles the common case without a name lookup.
  if (a.dep.uid == env->realUid) return 1;
  uint16_t subtype = a.type & ATTRIB_SUBTYPE_MASK;
  char name[256] = "";
  if (a.os == kAttribOsKind7) {
    if (subtype == kSubtypeAlwaysOwned) return 1;
    fioUnixNumToName(a.dep.uid, name);
    // owner is not empty here, so a lookup that leaves name empty cannot match.
    return strcmp(name, owner) == 0 ? 1 : 0;
  }
  // Names are compared for kind 7 only. For other kinds an object of another uid is refused even
  // if its owner's name would match, except this subtype on kind 4.
  if (a.os == kAttribOsKind4 && subtype == kSubtypeAlwaysOwned) return 1;
  TRACE(TR_TXN, "AuthToBackup: %s is not the owner's; refused\n",
        item->fileSpec ? fmGetFullName(item->fileSpec) : "");
  return 0;
}
