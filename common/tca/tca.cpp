/*
 * Serves password requests: reads the fields of a request from one pipe in a fixed order, works
 * with the stored password or key of the context's node and server, and writes the answer to
 * another pipe. One path ciphers a block of data under a key made from the stored password, one
 * hands out a stored key, and one generates a new password and stores it after the client has
 * reported back. Secrets sit in local buffers with guards that clear them on return.
 */
#include "common/tca/tca.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/enc/crypto.h"
#include "common/nls/nlprint.h"
#include "common/startup/dscommon.h"
#include "common/string/cvtcharset.h"
#include "common/tca/tcasysopt.h"
#include "common/unx/clitype.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pspswd.h"
#include "common/unxsvc/pstca.h"
#include "common/ut/dspswd.h"
#include "common/ut/errlog.h"
#include "common/ut/pswdf.h"

namespace {

constexpr int kVersion = 5, kRelease = 5, kLevel = 4, kSubLevel = 0;
constexpr unsigned kCipherArea = 80;  // a padded cipher's answer to 64 bytes
constexpr unsigned kPswdArea = PSWD_PSWD_OUT_SIZE;
constexpr char kCodeSetEbcdic = 22;

// A plain memset on a buffer that is about to go away may be optimised out; explicit_bzero is not.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

// Wipes a buffer when it goes, however the request ends.
struct Wiped {
  // Points to the buffer without owning it. A guard must be declared after its buffer, so that it
  // is destroyed first, while the buffer still exists.
  void* p;
  size_t n;
  ~Wiped() { wipe(p, n); }
};

// One read of at most len bytes: what it delivers, -1 on failure or at the end.
ssize_t readOnce(int fd, void* buf, size_t len) {
  ssize_t n;
  do n = read(fd, buf, len);
  while (n < 0 && errno == EINTR);
  // Zero bytes mean that the other end has closed. Callers get -1 for it, so they never see 0 and
  // need no separate test.
  return n > 0 ? n : -1;
}

bool readAll(int fd, void* buf, size_t len) {
  size_t got = 0;
  // A pipe may deliver a field in pieces. A length of 0 reads nothing and succeeds, which an empty
  // mail text relies on.
  while (got < len) {
    ssize_t n = readOnce(fd, static_cast<char*>(buf) + got, len - got);
    if (n < 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, static_cast<const char*>(buf) + done, len - done);
    // A signal before the first byte just repeats the write; a short write goes on behind what was
    // taken.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void toServerCodeSet(unsigned char codeSet, unsigned char* buf, size_t len) {
  // Upper case comes first, because toupper works on the local codes and not on the EBCDIC ones
  // that the table gives.
  for (size_t i = 0; i < len; i++) buf[i] = static_cast<unsigned char>(toupper(buf[i]));
  if (codeSet == kCodeSetEbcdic)
    for (size_t i = 0; i < len; i++) buf[i] = asciitoebcdic[buf[i]];
}

struct CryptoHold {
  Crypto* c;
  ~CryptoHold() { delete_Crypto(c); }
};

// Requests A and B of type 0: the stored password's key ciphers the data.
int cipherBuff(tcaRequestCtx& c, uint8_t direction) {
  unsigned char codeSet = 0;
  if (readOnce(c.readFd, &codeSet, 1) != 1) return TCA_RC_PIPE;
  unsigned char data[TCA_DATA_MAX];
  unsigned char pswd[kPswdArea] = {};
  unsigned char key[PSWD_KEY_SIZE] = {};
  unsigned char result[kCipherArea] = {};
  Wiped w1{data, sizeof data}, w2{pswd, sizeof pswd}, w3{key, sizeof key},
      w4{result, sizeof result};
  // The data has no length field: what one read delivers, up to TCA_DATA_MAX bytes, is the whole
  // block.
  ssize_t n = readOnce(c.readFd, data, sizeof data);
  if (n < 0) return TCA_RC_PIPE;

  int rc = dsGetPassword(c.fi, PSWD_TYPE_SERVER, c.passwordFile.c_str(), nullptr,
                         reinterpret_cast<char*>(pswd), c.node.c_str(), c.server.c_str(), 0);
  if (rc != 0) return rc;
  CryptoHold crypto{new_Crypto(c.cryptoType, &rc)};
  if (crypto.c == nullptr) return rc;
  size_t pswdLen = strnlen(reinterpret_cast<char*>(pswd), sizeof pswd);
  // The password takes the server's form before the key is made from it; another case or code set
  // would give another key.
  toServerCodeSet(codeSet, pswd, pswdLen);
  rc = crypto.c->utEncKey(pswd, static_cast<uint32_t>(pswdLen), key);
  uint32_t outLen = 0;
  if (rc == 0)
    rc = crypto.c->cipherData(direction, key, data, static_cast<uint32_t>(n), result, &outLen);
  if (rc != 0) return rc;
  if (outLen > sizeof result) return TCA_RC_PIPE;
  return writeAll(c.writeFd, result, outLen) ? 0 : TCA_RC_PIPE;
}

// A length-prefixed password onto the reply pipe.
bool writeCounted(int fd, const unsigned char* p, int32_t len) {
  // The length goes out as a native int32_t, so the reader must use the same byte order. An empty
  // password is a length of 0 with no bytes behind it.
  return writeAll(fd, &len, sizeof len) && writeAll(fd, p, static_cast<size_t>(len));
}

}  // namespace

int EncryptBuff(tcaRequestCtx& c) { return cipherBuff(c, CRYPT_ENCRYPT); }
int DecryptBuff(tcaRequestCtx& c) { return cipherBuff(c, CRYPT_DECRYPT); }

int getEncryptKey(tcaRequestCtx& c, unsigned char* keyData) {
  unsigned char result[PSWD_KEY_OUT_SIZE] = {};
  unsigned char work[PSWD_KEY_OUT_SIZE] = {};
  Wiped w1{result, sizeof result}, w2{work, sizeof work};
  // The record's key is the node's; the key data only says which record is
  // meant, and the file holds one per node and server.
  wipe(keyData, TCA_KEY_ITEM_LEN);
  int rc = dsGetPassword(c.fi, PSWD_TYPE_ENCRYPT, c.passwordFile.c_str(), result, nullptr,
                         c.node.c_str(), c.server.c_str(), 1);
  if (rc != 0) return rc;
  // The full area is sent, however much of it is used, so the reader can count on
  // PSWD_KEY_OUT_SIZE bytes.
  return writeAll(c.writeFd, result, sizeof result) ? 0 : TCA_RC_PIPE;
}

int GeneratePassword(tcaRequestCtx& c) {
  unsigned char head[3];
  if (readOnce(c.readFd, head, 1) != 1 || readOnce(c.readFd, head + 1, 1) != 1 ||
      readOnce(c.readFd, head + 2, 1) != 1)
    return TCA_RC_PIPE;
  const unsigned char codeSet = head[0], encrypt = head[1], keyLen = head[2];
  // The length is one byte from the pipe and can be up to 255, so it is checked before it governs
  // the read into sessKey.
  if (keyLen > TCA_SESS_KEY_MAX) return TCA_RC_PIPE;
  unsigned char sessKey[TCA_SESS_KEY_MAX] = {};
  char oldPswd[kPswdArea] = {}, newPswd[kPswdArea] = {}, plainNew[kPswdArea] = {};
  unsigned char oldOut[kCipherArea] = {}, newOut[kCipherArea] = {};
  char mail[TCA_MAIL_TEXT_MAX + 1] = {};
  Wiped w1{sessKey, sizeof sessKey}, w2{oldPswd, sizeof oldPswd}, w3{newPswd, sizeof newPswd},
      w4{plainNew, sizeof plainNew}, w5{oldOut, sizeof oldOut}, w6{newOut, sizeof newOut},
      w7{mail, sizeof mail};
  if (keyLen != 0 && !readAll(c.readFd, sessKey, keyLen)) return TCA_RC_PIPE;

  // A stored password that cannot be read does not end the request: the old one counts as empty
  // and is sent with length 0.
  if (dsGetPassword(c.fi, PSWD_TYPE_SERVER, c.passwordFile.c_str(), nullptr, oldPswd,
                    c.node.c_str(), c.server.c_str(), 0) != 0)
    oldPswd[0] = '\0';
  int rc = pswdFGeneratePswd(newPswd);
  if (rc != 0) return rc;
  size_t newLen = strnlen(newPswd, sizeof newPswd);
  if (newLen == 0 || newLen > PSWD_PSWD_MAX) return TCA_RC_BAD_PSWD;
  // Kept as generated for the file and the mail, since the copy for the client is upper-cased, may
  // be translated and may be ciphered.
  memcpy(plainNew, newPswd, newLen + 1);
  size_t oldLen = strnlen(oldPswd, sizeof oldPswd);

  memcpy(oldOut, oldPswd, oldLen);
  memcpy(newOut, newPswd, newLen);
  toServerCodeSet(codeSet, oldOut, oldLen);
  toServerCodeSet(codeSet, newOut, newLen);
  // These lengths hold for the plain answer; the cipher replaces them with those of its own
  // output, which padding can make longer.
  uint32_t oldOutLen = static_cast<uint32_t>(oldLen), newOutLen = static_cast<uint32_t>(newLen);
  if (encrypt == 1) {
    CryptoHold crypto{new_Crypto(c.cryptoType, &rc)};
    if (crypto.c == nullptr) return rc;
    unsigned char in[kCipherArea];
    Wiped w8{in, sizeof in};
    // Ciphering an empty password could yield padding, and the client would no longer see a length
    // of 0.
    if (oldLen != 0) {
      // The input is copied aside so that cipherData does not read and write the same buffer.
      memcpy(in, oldOut, oldLen);
      rc = crypto.c->cipherData(CRYPT_ENCRYPT, sessKey, in, oldOutLen, oldOut, &oldOutLen);
      if (rc != 0) return rc;
    }
    memcpy(in, newOut, newLen);
    rc = crypto.c->cipherData(CRYPT_ENCRYPT, sessKey, in, newOutLen, newOut, &newOutLen);
    if (rc != 0) return rc;
  }
  if (!writeCounted(c.writeFd, oldOut, static_cast<int32_t>(oldOutLen)) ||
      !writeCounted(c.writeFd, newOut, static_cast<int32_t>(newOutLen)))
    return TCA_RC_PIPE;

  // The client now has the server take the new password; its status says
  // whether to store it. No status: the server refused, nothing changes.
  int32_t status = 0;
  if (!readAll(c.readFd, &status, sizeof status)) return 0;
  // All three accepted codes store the password, but only TCA_STATUS_MAIL goes on to the mail. Any
  // other code leaves the record as it was.
  if (status != TCA_STATUS_MAIL && status != TCA_STATUS_STORE && status != 'D') return 0;
  // One write replaces the record: a failure leaves the old one whole.
  rc = dsSetPassword(c.fi, PSWD_TYPE_SERVER, c.passwordFile.c_str(), "", plainNew, c.node.c_str(),
                     c.server.c_str());
  // A failed store ends here, so no mail announces a password that is not in the file.
  if (rc != 0 || status != TCA_STATUS_MAIL) return rc;
  // The client's mail text is read to its end but never run: only the mail
  // program of the agent's own options file is.
  int32_t mailLen = 0;
  // The sign is tested before the cast to unsigned, and the limit leaves room for a terminator in
  // mail. The new password is already stored by now, so a failure here returns TCA_RC_PIPE but
  // does not undo it.
  if (!readAll(c.readFd, &mailLen, sizeof mailLen) || mailLen < 0 ||
      static_cast<uint32_t>(mailLen) > TCA_MAIL_TEXT_MAX ||
      !readAll(c.readFd, mail, static_cast<size_t>(mailLen)))
    return TCA_RC_PIPE;
  psMailPswd(c.fi, plainNew, c.server.c_str());
  return 0;
}
