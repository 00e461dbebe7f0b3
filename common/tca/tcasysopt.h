// What the trusted agent believes of its caller comes from its own
// installation, never from the caller: the directory of the agent's program
// and the system options file there, which must belong to the superuser and
// be writable by nobody else. The agent reads only the options it needs: the
// password directory, and for one server its node name and mail program.
#pragma once

#include <string>

// The system options file's name in the agent's directory.
constexpr char TCA_SYS_OPT_FILE[] = "rvq.sys";

struct tcaSysOpts {
  std::string pswdDir;       // PASSWORDDIR of the server's stanza, else the global one, else the
                             // default; always ends with '/'
  bool stanzaFound = false;  // the file has a SERVERNAME stanza for the server
  std::string nodeName;      // NODENAME of that stanza (empty: none given)
  std::string mailProg;      // MAILPROG of that stanza (empty: none)
};

// Results of tcaReadSysOpts.
constexpr int TCA_SYSOPT_OK = 0;
constexpr int TCA_SYSOPT_MISSING = 1;    // no such file: the defaults are in *out
constexpr int TCA_SYSOPT_UNTRUSTED = 2;  // not a regular file of root's that only root may
                                         // change, or it cannot be read: the defaults
                                         // are in *out

// Reads the system options file at path for server (compared ignoring case).
// Lines are those of every options file: "*" comments, a keyword (its
// accepted abbreviations, any case) and a value, quotes around it removed;
// options before the first SERVERNAME are global. The file is opened without
// following a link and checked through its descriptor.
int tcaReadSysOpts(const char* path, const char* server, tcaSysOpts* out);

// dir with exactly one '/' at its end ("" stays ""; "/" stays "/").
std::string tcaDirWithSlash(const std::string& dir);
// Everything of path up to and including its last '/'; "" when it has none.
std::string tcaDirPart(const std::string& path);
