#include "common/tca/tcasysopt.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/unxsvc/pspswd.h"

namespace {

// The options read, with the shortest abbreviation each accepts.
struct Keyword {
  const char* name;
  size_t minLen;
};
constexpr Keyword kServerName{"SERVERNAME", 3};
constexpr Keyword kPswdDir{"PASSWORDDIR", 9};
constexpr Keyword kNodeName{"NODENAME", 3};
constexpr Keyword kMailProg{"MAILPROG", 3};

bool is(const std::string& word, const Keyword& k) {
  return word.size() >= k.minLen && word.size() <= strlen(k.name) &&
         strncasecmp(word.c_str(), k.name, word.size()) == 0;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) e--;
  return s.substr(b, e - b);
}

std::string unquoted(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::string tcaDirWithSlash(const std::string& dir) {
  if (dir.empty()) return dir;
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d != "/") d += '/';
  return d;
}

std::string tcaDirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int tcaReadSysOpts(const char* path, const char* server, tcaSysOpts* out) {
  *out = tcaSysOpts{};
  out->pswdDir = PSWD_DEFAULT_DIR;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? TCA_SYSOPT_MISSING : TCA_SYSOPT_UNTRUSTED;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return TCA_SYSOPT_UNTRUSTED;
  }
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) {
    close(fd);
    return TCA_SYSOPT_UNTRUSTED;
  }
  std::string globalDir, stanzaDir;
  bool inStanza = false;  // within the stanza of server
  bool pastGlobals = false;
  char line[3584];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string text = trimmed(line);
    if (text.empty() || text[0] == '*') continue;
    size_t sp = 0;
    while (sp < text.size() && !isspace(static_cast<unsigned char>(text[sp]))) sp++;
    std::string word = text.substr(0, sp);
    std::string value = unquoted(trimmed(text.substr(sp)));
    if (is(word, kServerName)) {
      pastGlobals = true;
      inStanza = server != nullptr && strcasecmp(value.c_str(), server) == 0;
      if (inStanza) out->stanzaFound = true;
    } else if (is(word, kPswdDir)) {
      if (!pastGlobals) globalDir = value;
      if (inStanza) stanzaDir = value;
    } else if (inStanza && is(word, kNodeName)) {
      out->nodeName = value;
    } else if (inStanza && is(word, kMailProg)) {
      out->mailProg = value;
    }
  }
  bool readFailed = ferror(f) != 0;
  fclose(f);
  if (readFailed) {
    *out = tcaSysOpts{};
    out->pswdDir = PSWD_DEFAULT_DIR;
    return TCA_SYSOPT_UNTRUSTED;
  }
  const std::string& dir = !stanzaDir.empty() ? stanzaDir : globalDir;
  if (!dir.empty()) out->pswdDir = tcaDirWithSlash(dir);
  return TCA_SYSOPT_OK;
}
