// rvqtca, the trusted communication agent: a program installed root-owned
// with the set-user-id bit that serves one stored-password request of a
// client program running without privileges (request A: encipher a buffer
// with the stored password or hand out the encryption-key passwords; B:
// decipher; C: generate a new password and store it once the server took it),
// over the two pipes and the 22 arguments of the client's ForkTA
// (common/unxsvc/pstca.h).
//
// The caller is not trusted: the environment is dropped, the password
// directory, catalogue and mail program come from the agent's own directory
// and its system options file (tcasysopt.h), a caller other than the
// superuser is held to the node its server's stanza names, and the error log
// the caller names is opened with the caller's own rights.
#pragma once

#include <string>

struct pswdFileInfo;

// Exit values besides a request's own code (the process sees the low 8 bits).
constexpr int TCA_RC_BANNER = -1;        // started by hand: the banner only
constexpr int TCA_RC_NOT_TRUSTED = 138;  // incompatible or untrusted caller
constexpr int TCA_RC_NO_MEMORY = 292;    // the argument copies
constexpr int TCA_RC_UNKNOWN_REQ = 295;  // a request letter other than A, B, C
constexpr int TCA_RC_PIPE = 297;         // a pipe read or write was short
constexpr int TCA_RC_BAD_PSWD = 113;     // a generated password of no or too many bytes
constexpr int TCA_RC_NLS = 610;          // the message system did not start

// The mail text of status "E" fits this many bytes; a longer one is refused.
constexpr unsigned TCA_MAIL_TEXT_MAX = 2302;

// Everything a request works with, all of it from the agent's own side
// except the node and server names (checked against the options file for a
// caller other than the superuser).
struct tcaRequestCtx {
  unsigned char cryptoType;
  int readFd;   // request pipe
  int writeFd;  // reply pipe
  pswdFileInfo* fi;
  std::string node;
  std::string server;
  std::string passwordFile;  // the password directory and "KVR.PWD"
  std::string passwordDir;
  std::string installDir;
};

int EncryptBuff(tcaRequestCtx& c);
int DecryptBuff(tcaRequestCtx& c);
int getEncryptKey(tcaRequestCtx& c, unsigned char* keyData);
int GeneratePassword(tcaRequestCtx& c);

// The agent's start and dispatch; the exit value.
int tcaMain(int argc, char** argv);
