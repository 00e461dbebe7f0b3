#include "common/unxsvc/pspswd.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/unx/byteorder.h"
#include "common/unx/psfile.h"
#include "common/unx/psrewrite.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/fssubsys.h"

static const char trSrcFile[] = "pspswd.cpp";

namespace {

std::atomic<const PsPswdServices*> services{nullptr};

// fileOp: every read, write and delete of the file in this process.
std::mutex& fileOp() {
  static std::mutex m;
  return m;
}

// cryptMutex: the crypt work area below is shared.
std::mutex& cryptMutex() {
  static std::mutex m;
  return m;
}

// The running product of the key maker stays below 10^8, so that it always
// prints as exactly eight digits.
constexpr unsigned long long kKeyModulus = 99999989ull;
constexpr size_t kDesCryptLen = 13;           // two salt characters and eleven of hash
constexpr unsigned kMaxFileSize = 16u << 20;  // far above any real file; bounds the read

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(&s[0], s.size());
  s.clear();
}

// One record as read from the file; kept byte for byte when written back.
struct Entry {
  unsigned char type = 0;
  unsigned char version = 0;
  std::string field[PSWD_FIELD_COUNT];
  bool match = false;
  Entry() = default;
  Entry(const Entry&) = default;
  Entry& operator=(const Entry&) = default;
  ~Entry() {
    for (std::string& f : field) wipe(f);
  }
  // A reader takes a record only when its fields fit the readers' buffers.
  bool usable() const {
    for (unsigned i = 0; i < 4; ++i)
      if (field[i].size() > PSWD_FIELD_MAX) return false;
    return field[4].size() <= PSWD_PSWD_MAX;
  }
  bool is(unsigned char t, const std::string& server, const std::string& node) const {
    return type == t && field[1] == server && field[2] == node;
  }
};

struct FileImage {
  bool exists = false;
  std::vector<Entry> entries;  // in file order, up to the first damaged record
};

std::string prefixed(unsigned char prefix, const char* text) {
  return std::string(1, static_cast<char>(prefix)) + text;
}

// The records of data behind the header. A wrong magic, or lengths that run
// past the end of the file, end the list: nothing behind them is a record.
void parseRecords(const std::vector<unsigned char>& data, std::vector<Entry>& out) {
  size_t off = PSWD_HEADER_SIZE;
  while (off + PSWD_REC_HEADER_SIZE <= data.size()) {
    const unsigned char* h = data.data() + off;
    if (h[PSWD_REC_MAGIC] != PSWD_MAGIC) break;
    size_t pos = off + PSWD_REC_HEADER_SIZE;
    Entry e;
    e.type = h[PSWD_REC_TYPE];
    e.version = h[PSWD_REC_VERSION];
    bool whole = true;
    for (unsigned i = 0; i < PSWD_FIELD_COUNT && whole; ++i) {
      size_t len = GetFour(h + PSWD_REC_LEN1 + 4 * i);
      if (len > data.size() - pos) {
        whole = false;
        break;
      }
      e.field[i].assign(reinterpret_cast<const char*>(data.data() + pos), len);
      pos += len;
    }
    if (!whole) {
      TRACE(TR_PASSWORD, "password file: damaged record at offset %zu ends the records\n", off);
      break;
    }
    out.push_back(std::move(e));
    off = pos;
  }
}

// Reads the whole file without following a link at its name. 0 (image.exists
// 0 when there is no file); else the errno of the failure.
int readFile(const char* path, FileImage& image) {
  int fd = psOpen(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat st;
  if (psFstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    psClose(fd);
    return EINVAL;
  }
  std::vector<unsigned char> data;
  unsigned char buf[4096];
  int err = 0;
  while (data.size() < kMaxFileSize) {
    ssize_t n = psRead(fd, buf, sizeof buf);
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  psClose(fd);
  explicit_bzero(buf, sizeof buf);
  if (err == 0) {
    image.exists = true;
    parseRecords(data, image.entries);
  }
  if (!data.empty()) explicit_bzero(data.data(), data.size());
  return err;
}

void putHeader(std::string& out) {
  char text[PSWD_HEADER_SIZE + 1] = {};
  const PsPswdServices* s = services.load();
  if (s != nullptr && s->format != nullptr) s->format(text, sizeof text, PSWD_HEADER_MSG);
  // The message is cut to the header and zero-filled behind its text.
  char header[PSWD_HEADER_SIZE] = {};
  memcpy(header, text, strnlen(text, PSWD_HEADER_SIZE));
  out.append(header, sizeof header);
}

void putRecord(std::string& out, const Entry& e) {
  unsigned char h[PSWD_REC_HEADER_SIZE] = {};
  h[PSWD_REC_TYPE] = e.type;
  h[PSWD_REC_MAGIC] = PSWD_MAGIC;
  h[PSWD_REC_VERSION] = e.version;
  for (unsigned i = 0; i < PSWD_FIELD_COUNT; ++i)
    SetFour(h + PSWD_REC_LEN1 + 4 * i, static_cast<unsigned>(e.field[i].size()));
  out.append(reinterpret_cast<const char*>(h), sizeof h);
  for (const std::string& f : e.field) out += f;
}

int cipherText(unsigned char direction, const unsigned char* key, const std::string& in,
               std::string& out) {
  const PsPswdServices* s = services.load();
  if (s == nullptr || s->cipher == nullptr) return RC_NOT_AVAILABLE;
  out.assign(in.size(), '\0');
  if (in.empty()) return 0;
  return s->cipher(direction, key, reinterpret_cast<const unsigned char*>(in.data()),
                   static_cast<unsigned>(in.size()), reinterpret_cast<unsigned char*>(&out[0]));
}

void logMsg(unsigned msgNum, const char* insert) {
  const PsPswdServices* s = services.load();
  if (s != nullptr && s->log != nullptr) s->log(msgNum, insert);
}

// Deciphers a record's password into out (room bytes, terminated).
int decipherInto(const unsigned char* key, const std::string& field, char* out, size_t room) {
  if (field.size() >= room) return RC_NO_PASSWORD;
  std::string plain;
  int rc = cipherText(0, key, field, plain);
  if (rc == 0) {
    memcpy(out, plain.data(), plain.size());
    out[plain.size()] = '\0';
  }
  wipe(plain);
  return rc;
}

// The directory part of path, without its final '/'; "" for a bare name.
std::string dirOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return std::string();
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// Makes dir with every missing parent, each for its owner only.
bool buildPath(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (psStat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (psMkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return psStat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Serialises the file between processes: the trusted agent and other
// client processes read and rewrite it too, and fileOp covers only this
// process. Each rewrite replaces the file itself, so the lock is taken on the
// directory that holds it. A directory this process cannot open goes unlocked.
class ProcessLock {
 public:
  explicit ProcessLock(const char* path) {
    std::string dir = dirOf(path);
    fd_ = psOpen(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        psClose(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~ProcessLock() {
    if (fd_ >= 0) psClose(fd_);  // closing releases the lock
  }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  int fd_ = -1;
};

// Writes header and entries as the new content of path. 0; -1 when the new
// file cannot be made (message 1834); 165 when its content cannot be written.
int rewriteFile(const char* path, const std::string& content) {
  PsRewrite rw(path, ".KVR.PWD");
  if (rw.file() == nullptr) {
    TRACE(TR_PASSWORD, "password file: cannot create a new file beside '%s', errno %d\n", path,
          rw.error());
    logMsg(PSWD_MSG_CANNOT_WRITE, path);
    return -1;
  }
  rw.setMode(0600);
  bool wrote = fwrite(content.data(), 1, content.size(), rw.file()) == content.size();
  if (!wrote) {
    rw.abandon();
    return RC_WRITE_ERROR;
  }
  if (!rw.commit()) {
    TRACE(TR_PASSWORD, "password file: cannot replace '%s', errno %d\n", path, rw.error());
    if (rw.failedWrite()) return RC_WRITE_ERROR;
    logMsg(PSWD_MSG_CANNOT_WRITE, path);
    return -1;
  }
  return 0;
}

// The write itself; fileOp is held.
int writeRecord(unsigned char type, const char* keyPswd, const char* pswd, const char* node,
                const char* server, pswdFileInfo* fi, const char* path) {
  const PsPswdServices* s = services.load();
  if (s == nullptr || s->cipher == nullptr) return RC_NOT_AVAILABLE;
  if (keyPswd == nullptr) keyPswd = "";
  if (pswd == nullptr) pswd = "";
  const char* secret = type != PSWD_TYPE_SERVER ? keyPswd : (pswd[0] != '\0' ? pswd : keyPswd);
  size_t maxLen = type == PSWD_TYPE_ENCRYPT ? PSWD_KEY_SLOT_SIZE - 1 : PSWD_PSWD_MAX;
  if (strlen(secret) > maxLen || strlen(node) > PSWD_FIELD_MAX - 1 ||
      strlen(server) > PSWD_FIELD_MAX - 1)
    return RC_INVALID_PARM;  // a record no reader could take
  if (!fi->keyReady) fi->keyReady = psSetUpCryptoKey(fi, node);
  if (!fi->keyReady) return RC_UNEXPECTED;

  std::string dir = dirOf(path);
  if (!buildPath(dir)) {
    logMsg(PSWD_MSG_CANNOT_WRITE, dir.c_str());
    return -1;
  }
  FileImage image;
  int err = readFile(path, image);
  if (err != 0) {
    TRACE(TR_PASSWORD, "password file: cannot read '%s', errno %d\n", path, err);
    logMsg(PSWD_MSG_CANNOT_WRITE, path);
    return -1;
  }
  const std::string srv(server), nod(node);
  bool savedCopies = false;
  for (Entry& e : image.entries) {
    e.match = e.is(type, srv, nod);
    if (e.is(type, prefixed(PSWD_PREFIX_V1KEY, server), prefixed(PSWD_PREFIX_V1KEY, node)) ||
        e.is(type, prefixed(PSWD_PREFIX_CURKEY, server), prefixed(PSWD_PREFIX_CURKEY, node)))
      savedCopies = true;
  }

  std::string content;
  putHeader(content);
  int rc = 0;
  for (const Entry& e : image.entries) {
    if (!e.match) {
      putRecord(content, e);
      continue;
    }
    if (type != PSWD_TYPE_ENCRYPT || savedCopies) continue;
    TRACE(TR_PASSWORD, "psWriteRecordPswdFile: Found the current entry\n");
    // Each copy holds the old password under the key its prefix names,
    // whichever key the old record itself was written with.
    unsigned char v1Key[PSWD_KEY_SIZE];
    bool haveV1 = psGetCryptoKeyV1(v1Key) != 0;
    const unsigned char* oldKey = e.version == PSWD_VERSION_1 ? v1Key : fi->currentKey;
    Entry copyV1 = e, copyCur = e;
    copyV1.field[1] = prefixed(PSWD_PREFIX_V1KEY, server);
    copyV1.field[2] = prefixed(PSWD_PREFIX_V1KEY, node);
    copyV1.version = PSWD_VERSION_3;
    copyCur.field[1] = prefixed(PSWD_PREFIX_CURKEY, server);
    copyCur.field[2] = prefixed(PSWD_PREFIX_CURKEY, node);
    copyCur.version = PSWD_VERSION_1;
    if (haveV1 || e.version != PSWD_VERSION_1) {
      std::string plain;
      rc = cipherText(0, oldKey, e.field[4], plain);
      if (rc == 0 && haveV1 && e.version != PSWD_VERSION_1)
        rc = cipherText(1, v1Key, plain, copyV1.field[4]);
      if (rc == 0) rc = cipherText(1, fi->currentKey, plain, copyCur.field[4]);
      wipe(plain);
    }
    explicit_bzero(v1Key, sizeof v1Key);
    if (rc != 0) break;
    putRecord(content, copyV1);
    putRecord(content, copyCur);
    savedCopies = true;
  }

  Entry fresh;
  fresh.type = type;
  fresh.version = PSWD_VERSION_3;
  fresh.field[0] = "NULL";
  fresh.field[1] = srv;
  fresh.field[2] = nod;
  if (rc == 0) {
    rc = cipherText(1, fi->currentKey, nod, fresh.field[3]);
    if (rc != 0)
      TRACE(TR_PASSWORD, "psWriteRecordPswdFile: Failed to encrypt nodename rc = %d\n", rc);
  }
  if (rc == 0) rc = cipherText(1, fi->currentKey, secret, fresh.field[4]);
  if (rc == 0) {
    putRecord(content, fresh);
    rc = rewriteFile(path, content);
  }
  wipe(content);
  return rc;
}

char saltChar(char c) {
  bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '.' || c == '/';
  return ok ? c : '.';
}

}  // namespace

void psSetPswdServices(const PsPswdServices* s) { services.store(s); }
const PsPswdServices* psGetPswdServices() { return services.load(); }

int psSetPswdFileOption(char* out, size_t size, const char* dir, const char* /*fileOption*/) {
  if (dir == nullptr || dir[0] == '\0') dir = PSWD_DEFAULT_DIR;
  size_t n = strlen(dir);
  const char* sep = dir[n - 1] == '/' ? "" : "/";
  int len = snprintf(out, size, "%s%s%s", dir, sep, PSWD_FILE_NAME);
  if (len < 0 || static_cast<size_t>(len) >= size) {
    if (size > 0) out[0] = '\0';
    return RC_FILE_NAME_TOO_LONG;
  }
  return 0;
}

int psCreateCryptoKey(unsigned char* key, const char* text) {
  std::lock_guard<std::mutex> guard(cryptMutex());
  static crypt_data work;  // guarded by cryptMutex
  unsigned long long value = 1;
  for (int half = 0; half < 2; ++half) {
    for (const char* p = text; *p != '\0'; ++p)
      value = value * static_cast<unsigned char>(*p) % kKeyModulus;
    char digits[16];
    snprintf(digits, sizeof digits, "%8llu", value);
    digits[8] = '\0';
    // The traditional DES crypt takes its salt from "./0-9A-Za-z" only, and
    // the system's crypt refuses any other character: the blanks of a
    // right-aligned value stand as '.', the alphabet's zero.
    char salt[3] = {saltChar(digits[0]), saltChar(digits[1]), '\0'};
    const char* hashed = crypt_r(digits, salt, &work);
    bool ok = hashed != nullptr && strlen(hashed) == kDesCryptLen && hashed[0] == salt[0] &&
              hashed[1] == salt[1];
    if (ok) memcpy(key + 8 * half, hashed + 2, 8);
    explicit_bzero(digits, sizeof digits);
    if (!ok) {
      TRACE(TR_PASSWORD, "psCreateCryptoKey: the system's crypt gave no DES result\n");
      memset(key, 0, PSWD_KEY_SIZE);
      explicit_bzero(&work, sizeof work);
      return 0;
    }
  }
  explicit_bzero(&work, sizeof work);
  return 1;
}

int psSetUpCryptoKey(pswdFileInfo* fi, const char* node) {
  std::string text(node != nullptr ? node : "");
  return psCreateCryptoKey(fi->currentKey, text.c_str());
}

int psGetCryptoKeyV1(unsigned char* key) {
  char name[256] = {};
  if (IsClusterNode()) {
    char cluster[FSUB_CLUSTER_NAME_LEN] = {};
    GetClusterName(cluster);
    snprintf(name, sizeof name, "%s", cluster);
  } else if (gethostname(name, sizeof name - 1) != 0) {
    return 0;
  }
  if (name[0] == '\0') return 0;
  return psCreateCryptoKey(key, name);
}

int psReadPswdFile(unsigned char type, unsigned char* keyOut, char* pswdOut, const char* node,
                   const char* server, pswdFileInfo* fi, const char* path, int convert) {
  char* out = type == PSWD_TYPE_ENCRYPT ? reinterpret_cast<char*>(keyOut) : pswdOut;
  size_t room = type == PSWD_TYPE_ENCRYPT ? PSWD_KEY_SLOT_SIZE : PSWD_PSWD_OUT_SIZE;
  if (fi == nullptr || out == nullptr || node == nullptr || server == nullptr || path == nullptr) {
    if (out != nullptr) out[0] = '\0';
    return RC_NO_PASSWORD;
  }
  std::lock_guard<std::mutex> guard(fileOp());
  ProcessLock processLock(path);
  if (type == PSWD_TYPE_ENCRYPT) memset(keyOut, 0, PSWD_KEY_OUT_SIZE);
  out[0] = '\0';
  if (!fi->keyReady) fi->keyReady = psSetUpCryptoKey(fi, node);

  FileImage image;
  if (readFile(path, image) != 0 || !image.exists) return RC_NO_PASSWORD;
  const std::string srv(server), nod(node);
  const Entry* current = nullptr;
  const Entry* copyV1 = nullptr;   // prefix-1 copy: version-1 key
  const Entry* copyCur = nullptr;  // prefix-2 copy: current key
  for (const Entry& e : image.entries) {
    if (!e.usable()) continue;
    if (e.is(type, srv, nod)) {
      current = &e;
      if (type != PSWD_TYPE_ENCRYPT) break;
    } else if (type == PSWD_TYPE_ENCRYPT) {
      if (e.is(type, prefixed(PSWD_PREFIX_V1KEY, server), prefixed(PSWD_PREFIX_V1KEY, node)))
        copyV1 = &e;
      if (e.is(type, prefixed(PSWD_PREFIX_CURKEY, server), prefixed(PSWD_PREFIX_CURKEY, node)))
        copyCur = &e;
    }
  }
  if (current == nullptr || !fi->keyReady) return RC_NO_PASSWORD;

  int rc = RC_NO_PASSWORD;
  if (current->version == PSWD_VERSION_1) {
    if (type == PSWD_TYPE_ENCRYPT && !convert) return RC_NO_PASSWORD;
    unsigned char v1Key[PSWD_KEY_SIZE];
    if (!psGetCryptoKeyV1(v1Key)) return RC_NO_PASSWORD;
    rc = decipherInto(v1Key, current->field[4], out, room);
    explicit_bzero(v1Key, sizeof v1Key);
    if (rc != 0) {
      out[0] = '\0';
      return rc;
    }
    rc = type == PSWD_TYPE_ENCRYPT ? writeRecord(type, out, nullptr, node, server, fi, path)
                                   : writeRecord(type, nullptr, out, node, server, fi, path);
    if (rc == 0 && type == PSWD_TYPE_ENCRYPT) {
      const PsPswdServices* s = services.load();
      if (s != nullptr && s->show != nullptr) s->show(PSWD_MSG_CONVERTED, node, server);
    }
    return rc;
  }
  if (current->version != PSWD_VERSION_3) {
    TRACE(TR_PASSWORD, "Unsupported record version: %d\n", current->version);
    return RC_NO_PASSWORD;
  }
  rc = decipherInto(fi->currentKey, current->field[4], out, room);
  std::string check;
  if (rc == 0) rc = cipherText(0, fi->currentKey, current->field[3], check);
  if (rc == 0 && check != nod) {
    logMsg(PSWD_MSG_WRONG_NODE, nullptr);
    rc = RC_NO_PASSWORD;
  }
  wipe(check);
  if (rc != 0) {
    if (type == PSWD_TYPE_ENCRYPT)
      memset(keyOut, 0, PSWD_KEY_OUT_SIZE);
    else
      out[0] = '\0';
    return rc;
  }
  if (type == PSWD_TYPE_ENCRYPT) {
    char* slot = out + PSWD_KEY_SLOT_SIZE;
    if (copyCur != nullptr &&
        decipherInto(fi->currentKey, copyCur->field[4], slot, PSWD_KEY_SLOT_SIZE) == 0)
      slot += PSWD_KEY_SLOT_SIZE;
    unsigned char v1Key[PSWD_KEY_SIZE];
    if (copyV1 != nullptr && psGetCryptoKeyV1(v1Key))
      decipherInto(v1Key, copyV1->field[4], slot, PSWD_KEY_SLOT_SIZE);
    explicit_bzero(v1Key, sizeof v1Key);
  }
  return 0;
}

int psWritePswdFile(unsigned char type, const char* keyPswd, const char* pswd, const char* node,
                    const char* server, pswdFileInfo* fi, const char* path) {
  if (fi == nullptr || node == nullptr || server == nullptr || path == nullptr) return -1;
  std::lock_guard<std::mutex> guard(fileOp());
  // The directory must exist before it can be locked; a read that converts a
  // record writes under the lock its read already holds.
  std::string dir = dirOf(path);
  if (!buildPath(dir)) {
    logMsg(PSWD_MSG_CANNOT_WRITE, dir.c_str());
    return -1;
  }
  ProcessLock processLock(path);
  return writeRecord(type, keyPswd, pswd, node, server, fi, path);
}

void psDeletePasswordRecord(unsigned char type, const char* node, const char* server,
                            const char* path) {
  if (node == nullptr || server == nullptr || path == nullptr) return;
  std::lock_guard<std::mutex> guard(fileOp());
  ProcessLock processLock(path);
  FileImage image;
  if (readFile(path, image) != 0 || !image.exists) return;
  if (image.entries.empty()) {
    psUnlink(path);
    return;
  }
  const std::string srv(server), nod(node);
  std::string content;
  putHeader(content);
  for (const Entry& e : image.entries)
    if (!e.is(type, srv, nod)) putRecord(content, e);
  rewriteFile(path, content);
  wipe(content);
}

int psCanUseEncryption(int pswdAuthorized, int passwordAccessGenerate, int encryptKeyNotPrompt) {
  if (!encryptKeyNotPrompt) return pswdAuthorized;
  if (pswdAuthorized && passwordAccessGenerate != 1) logMsg(PSWD_MSG_NO_AUTH_GENERATE, nullptr);
  return passwordAccessGenerate == 1;
}

int psEncryptionSupported() { return 1; }

namespace {

// The mail child: the real ids, each change checked, then the mail program
// with the text on its standard input. Never returns.
[[noreturn]] void mailChild(const char* program, const char* text) {
  if (setgid(getgid()) != 0 || setuid(getuid()) != 0) {
    TRACE(TR_PASSWORD, "psMailPswd: cannot take the real ids, errno %d; no mail sent\n", errno);
    _exit(1);
  }
  putenv(const_cast<char*>("IFS="));
  FILE* pipe = popen(program, "w");
  if (pipe == nullptr) {
    logMsg(PSWD_MSG_MAIL_NOT_STARTED, program);
    _exit(0);
  }
  fputs(text, pipe);
  int status = pclose(pipe);
  if (status != 0) {
    const PsPswdServices* s = services.load();
    if (s != nullptr && s->log != nullptr) s->log(PSWD_MSG_MAIL_STATUS, program, status);
  }
  _exit(0);
}

}  // namespace

void psMailPswd(pswdFileInfo* fi, const char* newPswd, const char* server) {
  if (fi == nullptr || fi->mailProgram == nullptr || fi->mailProgram[0] == '\0') return;
  const PsPswdServices* s = services.load();
  if (s == nullptr || s->format == nullptr) return;
  char text[1024];
  if (s->format(text, sizeof text, PSWD_MSG_MAIL_TEXT, server, newPswd) == 0) return;
  // The sender runs in a grandchild, so the caller is not held up by the mail
  // program, while the child between them is reaped at once.
  pid_t child = fork();
  if (child == 0) {
    pid_t sender = fork();
    if (sender == 0) mailChild(fi->mailProgram, text);
    _exit(sender < 0 ? 1 : 0);
  }
  explicit_bzero(text, sizeof text);
  if (child < 0) {
    TRACE(TR_PASSWORD, "psMailPswd: fork failed, errno %d\n", errno);
    return;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}
