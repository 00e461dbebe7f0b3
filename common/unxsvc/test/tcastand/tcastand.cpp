// A stand-in for the trusted agent, for the client's tests: it checks the
// argument vector and the pipes the way the agent does, answers requests A, B
// and C from fixed rules instead of the password file, and writes what it got
// to the file named by RVQ_TCASTAND_RECORD. RVQ_TCASTAND_MODE makes it
// misbehave on purpose (see answer modes below). A check that fails is
// reported on standard error, recorded as "verdict=CODE why" and ends it.
//
// Answers: A adds 1 to each data byte, B subtracts 1; the key passwords are
// byte i = key[i % 16] + i / 64; C's verifiers are "OLDSECRET" and
// "NEWSECRET1", each XORed with the session key when the encrypt flag is 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unxsvc/pstca.h"

namespace {

std::string g_record;
const char* g_mode = "";

bool mode(const char* m) { return strcmp(g_mode, m) == 0; }

void flushRecord() {
  const char* path = getenv("RVQ_TCASTAND_RECORD");
  if (path == nullptr) return;
  FILE* f = fopen(path, "w");
  if (f == nullptr) return;
  fwrite(g_record.data(), 1, g_record.size(), f);
  fclose(f);
}

[[noreturn]] void finish(int code, const char* why) {
  if (code != 0) fprintf(stderr, "tcastand: refused: %s\n", why);
  g_record += "verdict=" + std::to_string(code) + " " + why + "\n";
  flushRecord();
  _exit(code & 0xff);
}

std::string escaped(const char* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string hexOf(const unsigned char* p, size_t n) {
  std::string out;
  char h[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(h, sizeof h, "%02x", p[i]);
    out += h;
  }
  return out;
}

bool readAll(int fd, void* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = read(fd, static_cast<char*>(buf) + got, len - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void writeAll(int fd, const void* buf, size_t len) {
  if (write(fd, buf, len) != static_cast<ssize_t>(len)) finish(297, "short write");
}

int descriptor(const char* text) {
  if (*text == '\0' || strlen(text) > 6) finish(138, "pipe argument not a descriptor");
  for (const char* p = text; *p; p++)
    if (*p < '0' || *p > '9') finish(138, "pipe argument not decimal");
  return atoi(text);
}

void checkPipeEnd(int fd, int accessMode, ino_t* ino) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) finish(138, "pipe argument not a pipe");
  int fl = fcntl(fd, F_GETFL);
  if ((fl & O_ACCMODE) != accessMode) finish(138, "pipe end open the wrong way");
  *ino = st.st_ino;
}

void checkFlag(const char* text, const char* what) {
  if (strcmp(text, "0") != 0 && strcmp(text, "1") != 0) finish(138, what);
}

void bufferRequest(int in, int out, int delta) {
  unsigned char codeSet;
  if (!readAll(in, &codeSet, 1)) finish(297, "no code set");
  unsigned char data[TCA_DATA_MAX + 16];
  ssize_t n = read(in, data, TCA_DATA_MAX);
  if (n <= 0) finish(297, "no data");
  g_record += "codeset=" + std::to_string(codeSet) + "\n";
  g_record += "data=" + hexOf(data, static_cast<size_t>(n)) + "\n";
  for (ssize_t i = 0; i < n; i++) data[i] = static_cast<unsigned char>(data[i] + delta);
  if (mode("empty")) return;
  size_t len = static_cast<size_t>(n);
  if (mode("long")) {
    memset(data + len, 0xEE, sizeof data - len);
    len = 80;
  }
  writeAll(out, data, len);
}

void keyRequest(int in, int out) {
  unsigned char key[TCA_KEY_ITEM_LEN];
  if (!readAll(in, key, sizeof key)) finish(297, "no key item");
  g_record += "keyitem=" + hexOf(key, sizeof key) + "\n";
  unsigned char answer[TCA_KEY_ANSWER_LEN];
  for (unsigned i = 0; i < sizeof answer; i++)
    answer[i] = static_cast<unsigned char>(key[i % 16] + i / 64);
  if (mode("empty")) return;
  writeAll(out, answer, mode("short") ? 100 : sizeof answer);
}

void putVerifier(int out, const char* text, int32_t announced, const unsigned char* key,
                 unsigned keyLen, bool encrypt) {
  unsigned char buf[TCA_VERIFIER_MAX + 8] = {};
  size_t len = strlen(text);
  memcpy(buf, text, len);
  if (encrypt)
    for (size_t i = 0; i < len; i++) buf[i] ^= key[i % keyLen];
  writeAll(out, &announced, sizeof announced);
  if (announced > 0) writeAll(out, buf, static_cast<size_t>(announced) < len ? announced : len);
}

void generateRequest(int in, int out) {
  unsigned char head[3];
  if (!readAll(in, head, sizeof head)) finish(297, "no generate header");
  if (head[2] > TCA_SESS_KEY_MAX) finish(297, "key too long");
  unsigned char key[TCA_SESS_KEY_MAX] = {};
  if (!readAll(in, key, head[2])) finish(297, "short key");
  g_record += "codeset=" + std::to_string(head[0]) + " encrypt=" + std::to_string(head[1]) +
              " key=" + hexOf(key, head[2]) + "\n";
  bool enc = head[1] == 1 && head[2] > 0;
  const char* oldPw = "OLDSECRET";
  const char* newPw = "NEWSECRET1";
  int32_t oldLen = static_cast<int32_t>(strlen(oldPw));
  int32_t newLen = static_cast<int32_t>(strlen(newPw));
  if (mode("halflen")) {
    writeAll(out, &oldLen, 2);
  } else if (mode("short")) {
    putVerifier(out, oldPw, 40, key, head[2], enc);
  } else if (mode("overlong")) {
    unsigned char big[TCA_VERIFIER_MAX + 1];
    memset(big, 'X', sizeof big);
    int32_t l = sizeof big;
    writeAll(out, &l, sizeof l);
    writeAll(out, big, sizeof big);
  } else if (mode("negative")) {
    putVerifier(out, oldPw, -1, key, head[2], enc);
  } else if (mode("emptynew")) {
    putVerifier(out, oldPw, oldLen, key, head[2], enc);
    putVerifier(out, newPw, 0, key, head[2], enc);
  } else {
    putVerifier(out, oldPw, oldLen, key, head[2], enc);
    putVerifier(out, newPw, newLen, key, head[2], enc);
  }
  if (mode("gone")) finish(0, "gone");
  // Every misbehaving answer ends here: the client must not wait for more.
  close(out);
  int32_t status = 0;
  if (!readAll(in, &status, sizeof status)) {
    g_record += "status=none\n";
    return;
  }
  if (status == TCA_STATUS_MAIL) {
    int32_t len = 0;
    if (!readAll(in, &len, sizeof len) || len < 0 || len > 2302) finish(297, "bad mail length");
    std::string mail(static_cast<size_t>(len), '\0');
    if (!readAll(in, mail.data(), mail.size())) finish(297, "short mail text");
    g_record += "status=E mail=" + mail + "\n";
  } else if (status == TCA_STATUS_STORE || status == 'D') {
    g_record += "status=C\n";
  } else {
    g_record += "status=other\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* m = getenv("RVQ_TCASTAND_MODE")) g_mode = m;
  if (argc >= 2 && argv[1][0] == '1') finish(0, "debug stop requested");
  if (argc < 3 || strcmp(argv[tcaAlertString], TCA_ALERT_STRING) != 0) finish(-1, "alert text");
  if (argc != TCA_ARGC) finish(138, "argument count");
  for (int i = 0; i < argc; i++)
    g_record += "argv[" + std::to_string(i) + "]=" + escaped(argv[i], strlen(argv[i])) + "\n";
  if (geteuid() != 0) finish(138, "not running as the superuser");
  bool ownStamps = strcmp(argv[tcaBuildDate], TCA_BUILDDATE) == 0 &&
                   strcmp(argv[tcaBuildTime], TCA_BUILDTIME) == 0;
  bool testStamps = strcmp(argv[tcaBuildDate], TCA_BUILDDATETEST) == 0 &&
                    strcmp(argv[tcaBuildTime], TCA_BUILDTIMETEST) == 0;
  if (!ownStamps && !testStamps) finish(138, "build stamps");

  char self[PATH_MAX], named[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || realpath(argv[tcaProgramPath], named) == nullptr) finish(138, "program path");
  self[n] = '\0';
  if (strcmp(self, named) != 0) finish(138, "argument 0 is not this program");

  checkFlag(argv[tcaDebugStop], "debug flag");
  checkFlag(argv[tcaTraceTrusted], "trace flag");
  checkFlag(argv[tcaClusterEnabled], "cluster flag");
  if (strlen(argv[tcaCliType]) > 1) finish(138, "client type not one character");
  if (strlen(argv[tcaRequest]) != 1) finish(138, "request not one character");
  const char* file = argv[tcaPasswordFile];
  size_t fl = strlen(file);
  if (fl < 8 || strcmp(file + fl - 8, "/KVR.PWD") != 0) finish(138, "password file");
  char* end = nullptr;
  long crypto = strtol(argv[tcaCryptoType], &end, 10);
  if (*argv[tcaCryptoType] == '\0' || *end != '\0' || crypto < 0 || crypto > 255)
    finish(138, "crypto type");

  int fd[4];
  ino_t ino[4];
  for (int i = 0; i < 4; i++) fd[i] = descriptor(argv[tcaPipe0 + i]);
  checkPipeEnd(fd[0], O_RDONLY, &ino[0]);
  checkPipeEnd(fd[1], O_WRONLY, &ino[1]);
  checkPipeEnd(fd[2], O_RDONLY, &ino[2]);
  checkPipeEnd(fd[3], O_WRONLY, &ino[3]);
  if (ino[0] != ino[1] || ino[2] != ino[3] || ino[0] == ino[2])
    finish(138, "pipe ends do not pair");
  close(fd[1]);
  close(fd[2]);
  int in = fd[0], out = fd[3];

  if (mode("exit")) finish(0, "exit at once");
  unsigned char type = 0;
  switch (argv[tcaRequest][0]) {
    case 'A':
      if (!readAll(in, &type, 1)) finish(297, "no type byte");
      g_record += "type=" + std::to_string(type) + "\n";
      if (type == 0)
        bufferRequest(in, out, 1);
      else
        keyRequest(in, out);
      break;
    case 'B':
      if (!readAll(in, &type, 1)) finish(297, "no type byte");
      g_record += "type=" + std::to_string(type) + "\n";
      if (type == 0) bufferRequest(in, out, -1);
      break;
    case 'C': generateRequest(in, out); break;
    default: finish(295, "unknown request");
  }
  // The answer is complete: the client must see its end, not wait for more.
  close(out);
  // The client sends nothing beyond its request.
  unsigned char extra;
  if (read(in, &extra, 1) > 0) finish(297, "bytes beyond the request");
  finish(0, "ok");
}
