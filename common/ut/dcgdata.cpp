#include "common/ut/dcgdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/string/dstringutils.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "dcgdata.cpp";

namespace {

constexpr int kLineMax = 2047;        // characters of one line read
constexpr int kSetStringLimit = 490;  // key and value together stay below it
constexpr int kCopyBlock = 1024;

// Key and value as one line: "key=value".
std::string joined(const char* key, const char* value) { return std::string(key) + "=" + value; }

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

char* NewString(const char* text) {
  const size_t n = text != nullptr ? strlen(text) : 0;
  char* copy = new char[n + 1];
  if (n > 0) memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

TextLineClass::TextLineClass(const char* t) : text(NewString(t)), next(nullptr) {}

TextLineClass::~TextLineClass() { delete[] text; }

void TextLineClass::changeText(const char* t) {
  char* copy = NewString(t);
  delete[] text;
  text = copy;
}

TextStoreClass::TextStoreClass()
    : first(nullptr), last(nullptr), cursor(nullptr), count(0), cursorIndex(-1) {}

TextStoreClass::TextStoreClass(const char* fileName) : TextStoreClass() { loadFromFile(fileName); }

TextStoreClass::~TextStoreClass() { deleteAllLines(); }

void TextStoreClass::clearAccess() {
  cursor = nullptr;
  cursorIndex = -1;
}

void TextStoreClass::setAccess(TextLineClass* line, int index) {
  cursor = line;
  cursorIndex = line != nullptr ? index : -1;
}

void TextStoreClass::deleteAllLines() {
  while (first != nullptr) {
    TextLineClass* next = first->next;
    delete first;
    first = next;
  }
  last = nullptr;
  count = 0;
  clearAccess();
}

void TextStoreClass::addLine(const char* text) {
  auto* line = new TextLineClass(text);
  if (last != nullptr)
    last->next = line;
  else
    first = line;
  last = line;
  ++count;
  clearAccess();
}

TextLineClass* TextStoreClass::walkTo(int index) {
  if (index < 0 || index >= count) return nullptr;
  TextLineClass* line = first;
  int at = 0;
  if (cursor != nullptr && cursorIndex >= 0 && index >= cursorIndex) {
    line = cursor;
    at = cursorIndex;
  }
  for (; at < index && line != nullptr; ++at) line = line->next;
  setAccess(line, index);
  return line;
}

const char* TextStoreClass::getLine(int index) {
  TextLineClass* line = walkTo(index);
  return line != nullptr ? line->text : nullptr;
}

void TextStoreClass::changeLine(int index, const char* text) {
  TextLineClass* line = walkTo(index);
  if (line != nullptr) line->changeText(text);
}

void TextStoreClass::deleteLine(int index) {
  if (index < 0 || index >= count) return;
  clearAccess();
  TextLineClass* prev = nullptr;
  TextLineClass* line = first;
  for (int at = 0; at < index; ++at) {
    prev = line;
    line = line->next;
  }
  if (prev != nullptr)
    prev->next = line->next;
  else
    first = line->next;
  if (last == line) last = prev;
  delete line;
  --count;
}

void TextStoreClass::insertLine(int index, const char* text) {
  if (index < 0) return;
  if (index >= count) {
    addLine(text);
    return;
  }
  clearAccess();
  auto* line = new TextLineClass(text);
  TextLineClass* prev = nullptr;
  TextLineClass* at = first;
  for (int i = 0; i < index; ++i) {
    prev = at;
    at = at->next;
  }
  line->next = at;
  if (prev != nullptr)
    prev->next = line;
  else
    first = line;
  ++count;
}

void TextStoreClass::print() const {
  fprintf(stderr, "Number of lines = %d\n", count);
  int i = 0;
  for (const TextLineClass* line = first; line != nullptr; line = line->next, ++i) {
    if (line->text != nullptr)
      fprintf(stderr, "%6d:<%s>\n", i, line->text);
    else
      fprintf(stderr, "%6d:(NULL)\n", i);
  }
}

int TextStoreClass::loadFromFile(const char* fileName, bool callersOnly) {
  if (fileName == nullptr || *fileName == '\0') return -1;
  // Opened without waiting, so that a FIFO at the name is refused rather than
  // waited on; reading blocks again once the file is known to be regular.
  const int fd = open(fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (callersOnly && st.st_uid != getuid()) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    TRACE(TR_GENERAL, "loadFromFile(): %s is not a regular file of its own to read\n", fileName);
    close(fd);
    return -1;
  }
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) {
    close(fd);
    return -1;
  }
  char buf[kLineMax + 2];
  while (fgets(buf, kLineMax + 1, f) != nullptr) {
    size_t n = strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    addLine(buf);
  }
  fclose(f);
  return 0;
}

int TextStoreClass::saveToFile(const char* fileName) const {
  if (fileName == nullptr || *fileName == '\0') return -1;
  std::string tmp = std::string(fileName) + ".XXXXXX";
  const int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) {
    TRACE(TR_GENERAL, "saveToFile(): no new file beside %s, errno %d\n", fileName, errno);
    return -1;
  }
  // The file keeps the mode it had; a new one is readable by all.
  struct stat st;
  const mode_t mode =
      lstat(fileName, &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
  bool ok = fchmod(fd, mode) == 0;
  for (const TextLineClass* line = first; ok && line != nullptr; line = line->next) {
    const char* text = line->text != nullptr ? line->text : "";
    ok = writeAll(fd, text, strlen(text)) && writeAll(fd, "\n", 1);
  }
  ok = ok && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), fileName) != 0) ok = false;
  if (!ok) {
    TRACE(TR_GENERAL, "saveToFile(): %s not written, errno %d\n", fileName, errno);
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

DcgBaseDataServer::DcgBaseDataServer(const char* name)
    : store(new TextStoreClass()), loaded(0), changed(0), fileName(nullptr) {
  if (name != nullptr) {
    fileName = NewString(name);
    store->loadFromFile(fileName);
    loaded = store->getNumberOfLines() > 0 ? 1 : 0;
  }
}

DcgBaseDataServer::~DcgBaseDataServer() {
  delete store;
  delete[] fileName;
}

const char* DcgBaseDataServer::locateLine(const char* key, int* index) {
  *index = -1;
  if (key == nullptr || *key == '\0') return nullptr;
  const size_t keyLen = strlen(key);
  const int n = store->getNumberOfLines();
  for (int i = 0; i < n; ++i) {
    const char* line = store->getLine(i);
    if (line == nullptr || strncmp(line, key, keyLen) != 0) continue;
    const char* p = line + keyLen;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '=') ++p;
    *index = i;
    return p;
  }
  return nullptr;
}

int DcgBaseDataServer::getInt(const char* key, int* value) {
  int index = -1;
  const char* text = locateLine(key, &index);
  if (text == nullptr) return 0;
  *value = static_cast<int>(StrToL(text, nullptr, 10));
  return 1;
}

int DcgBaseDataServer::getInt(const char* key, int* value, int dflt) {
  if (getInt(key, value)) return 1;
  *value = dflt;
  return 0;
}

int DcgBaseDataServer::getInt(const char* key, int* value, int dflt, int minimum, int maximum) {
  if (!getInt(key, value)) {
    *value = dflt;
    return 0;
  }
  if (*value <= minimum || *value > maximum) *value = minimum;
  return 1;
}

int DcgBaseDataServer::getDouble(const char* key, double* value) {
  int index = -1;
  const char* text = locateLine(key, &index);
  if (text == nullptr) return 0;
  *value = strtod(text, nullptr);
  return 1;
}

int DcgBaseDataServer::getString(const char* key, char** value) {
  int index = -1;
  const char* text = locateLine(key, &index);
  if (text == nullptr) return 0;
  *value = NewString(text);
  return 1;
}

int DcgBaseDataServer::setLine(const char* key, const char* line) {
  int index = -1;
  if (locateLine(key, &index) != nullptr)
    store->changeLine(index, line);
  else
    store->addLine(line);
  changed = 1;
  return 1;
}

int DcgBaseDataServer::setInt(const char* key, int value) {
  if (key == nullptr || *key == '\0') return 0;
  return setLine(key, joined(key, std::to_string(value).c_str()).c_str());
}

int DcgBaseDataServer::setDouble(const char* key, double value) {
  if (key == nullptr || *key == '\0') return 0;
  char buf[64];
  snprintf(buf, sizeof buf, "%g", value);
  return setLine(key, joined(key, buf).c_str());
}

int DcgBaseDataServer::setString(const char* key, const char* value) {
  if (key == nullptr || *key == '\0' || value == nullptr) return 0;
  if (strlen(key) + strlen(value) >= static_cast<size_t>(kSetStringLimit)) return 0;
  return setLine(key, joined(key, value).c_str());
}

int DcgBaseDataServer::cgDeleteItem(const char* key) {
  int index = -1;
  if (locateLine(key, &index) != nullptr) {
    store->deleteLine(index);
    changed = 1;
  }
  return 1;
}

int DcgBaseDataServer::saveAllData() {
  if (!changed || fileName == nullptr) return 0;
  return saveAllData(fileName);
}

int DcgBaseDataServer::saveAllData(const char* name) {
  if (!changed) return 0;
  if (store->saveToFile(name) != 0) return -1;
  changed = 0;
  return 0;
}

DcgRestorableFile::DcgRestorableFile() : overwritten(0), lines(nullptr) {}

DcgRestorableFile::~DcgRestorableFile() { delete lines; }

void DcgRestorableFile::Backup(const char* name) {
  if (name == nullptr) return;
  if (!fileName.isEmpty() && strcmp(fileName.getAsString(), name) == 0) return;
  fileName = name;
  delete lines;
  lines = nullptr;
  auto* store = new TextStoreClass();
  if (store->loadFromFile(name) == 0)
    lines = store;
  else
    delete store;
  overwritten = 0;
}

int DcgRestorableFile::Overwrite(const char* source) {
  const char* target = fileName.getAsString();
  if (source == nullptr || *source == '\0' || fileName.isEmpty()) return 0;
  if (strcmp(source, target) == 0 || StriCmp(source, target) == 0) return 0;
  FILE* in = fopen(source, "re");
  if (in == nullptr) return 0;
  FILE* out = fopen(target, "we");
  if (out == nullptr) {
    fclose(in);
    return 0;
  }
  char buf[kCopyBlock];
  size_t n;
  bool ok = true;
  while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
  fclose(in);
  if (fclose(out) != 0) ok = false;
  overwritten = 1;
  return ok ? 1 : 0;
}

int DcgRestorableFile::Restore() {
  if (lines == nullptr && !fileName.isEmpty()) {
    unlink(fileName.getAsString());
    return 1;
  }
  if (overwritten && lines != nullptr) {
    lines->saveToFile(fileName.getAsString());
    overwritten = 0;
    return 1;
  }
  overwritten = 0;
  return 0;
}
