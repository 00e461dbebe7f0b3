// The trusted-agent client: a program run by an ordinary user, without the
// set-user-id bit, has the stored password used for it by starting the
// privileged agent "rvqtca" once per request and talking to it over two pipes.
// Called by the session layer's password entries. Every exchange holds the
// password-file mutex (taSetPswdFMutex) from the agent's start to its reaping.
#pragma once

#include <sys/types.h>

struct MutexDesc;

// The agent's program name, looked for beside the running program.
constexpr char TCA_PROGRAM_NAME[] = "rvqtca";

// Texts that the client and the agent both compile in from here; the agent
// refuses a caller whose texts differ from its own. The alert text is 32
// bytes: letters and blanks, two backspaces among them, ending in a digit.
constexpr char TCA_ALERT_STRING[] = "Trusted agent\bcall from client\b1";
static_assert(sizeof TCA_ALERT_STRING - 1 == 32);
// Build stamps, 25 characters each (a blank, weekday, month, day, time, year),
// and the test pair the agent also accepts.
constexpr char TCA_BUILDDATE[] = " Sun Dec 27 00:00:00 2026";
constexpr char TCA_BUILDTIME[] = " Sun Dec 27 00:00:00 2026";
constexpr char TCA_BUILDDATETEST[] = "BLDDATE";
constexpr char TCA_BUILDTIMETEST[] = "BLDTIME";
static_assert(sizeof TCA_BUILDDATE - 1 == 25 && sizeof TCA_BUILDTIME - 1 == 25);

// The request, the one character of argument 11.
enum taRequest : char {
  TA_REQ_ENCRYPT = 'A',   // encipher with the stored password, or fetch the key passwords
  TA_REQ_DECRYPT = 'B',   // decipher with the stored password
  TA_REQ_GENERATE = 'C',  // generate a new password
};

// Password types: the type byte that opens requests A and B.
constexpr unsigned char KVR_SERVER_PSWD = 0;  // the node's server password
constexpr unsigned char KVR_ENC_PSWD = 1;     // the encryption-key passwords

// The agent's argument vector, TCA_ARGC entries and a terminating null.
enum taArgIndex {
  tcaProgramPath = 0,      // the agent's full path as located
  tcaDebugStop = 1,        // "1": the agent stops at once for a debugger (test flag DSTASTOP)
  tcaAlertString = 2,      // TCA_ALERT_STRING
  tcaPipe0 = 3,            // read end of the client-to-agent pipe, in decimal
  tcaPipe1 = 4,            // write end of the client-to-agent pipe (the agent closes it)
  tcaPipe2 = 5,            // read end of the agent-to-client pipe (the agent closes it)
  tcaPipe3 = 6,            // write end of the agent-to-client pipe
  tcaPswdFileName = 7,     // the session's password file name
  tcaLang = 8,             // option LANGUAGE
  tcaErrorLog = 9,         // option ERRORLOGNAME
  tcaDsDir = 10,           // the installation directory
  tcaRequest = 11,         // the taRequest character
  tcaSessID = 12,          // the session's node name
  tcaServerName = 13,      // psGetServerName of the server option and name
  tcaPasswordFile = 14,    // psSetPswdFileOption of the password directory
  tcaPasswordDir = 15,     // option PASSWORDDIR
  tcaBuildDate = 16,       // TCA_BUILDDATE
  tcaBuildTime = 17,       // TCA_BUILDTIME
  tcaCliType = 18,         // one character whose code is the client type (empty for type 0)
  tcaTraceTrusted = 19,    // "1" when the TRUSTED trace class is on
  tcaClusterEnabled = 20,  // "1" when the process runs as a cluster node
  tcaCryptoType = 21,      // the session's crypto type in decimal
  TCA_ARGC = 22
};

// Pipe traffic, integers 4 bytes in the machine's own byte order:
//
// | request         | client writes                                  | client reads            |
// |-----------------|------------------------------------------------|-------------------------|
// | A, type 0       | 0; code-set byte; data (1..64 bytes)           | up to 80 bytes          |
// | B, type 0       | 0; code-set byte; data (1..64 bytes)           | up to 80 bytes          |
// | A, type 1       | 1; key item (16 bytes)                         | exactly 192 bytes       |
// | C               | code set; encrypt flag; key size; key          | len, old; len, new      |
// | C, continued    | 'E', len, mail program text  or  'C'           | nothing                 |
//
// The two verifiers of C are at most TCA_VERIFIER_MAX bytes each; the new one
// is never empty. Anything short, empty or out of bounds gives 168.
constexpr unsigned TCA_DATA_MAX = 64;         // data of A and B towards the agent
// The agent's answer to A and B: a block cipher with padding (AES-128) turns
// 64 bytes into 80.
constexpr unsigned TCA_ANSWER_MAX = 80;
constexpr unsigned TCA_KEY_ITEM_LEN = 16;     // key item of A, type 1
constexpr unsigned TCA_KEY_ANSWER_LEN = 192;  // three 64-byte key-password slots
constexpr unsigned TCA_SESS_KEY_MAX = 16;     // the session key of C
constexpr unsigned TCA_VERIFIER_MAX = 71;     // each verifier of C
constexpr int TCA_STATUS_MAIL = 'E';          // store the new password and mail it
constexpr int TCA_STATUS_STORE = 'C';         // store it without mail
constexpr int TCA_VOTE_ABORT = 2;             // the server's vote that refuses the new password

// The session texts an agent is started with; null texts travel as empty.
struct taAgentArgs {
  unsigned char cryptoType;
  int cliType;
  const char* installDir;
  const char* pswdDir;
  const char* serverOpt;
  const char* serverName;
  const char* pswdFileName;
  const char* lang;
  const char* errorLog;
  const char* sessID;
};

// Installs the password-file mutex that every exchange holds (not owned; null
// withdraws it). Until one is installed the exchanges serialise on a lock of
// this unit.
void taSetPswdFMutex(MutexDesc* md);

// The agent's path into out (PATH_MAX bytes): the installation directory for
// the interface library (client type 4), else the running program's
// directory; a "/" when missing, then progName. 0; 160 when the file does not
// exist; 161 when it or its directory may not be executed or searched; 138 when
// it is not owned by the superuser, lacks the set-user-id bit or cannot be
// examined otherwise (no directory known, a path too long).
int GetProgramPath(int cliType, const char* installDir, const char* progName, char* out);

// Locates and starts the agent with request and the argument vector above.
// 0 with *fromAgent (read end of the agent-to-client pipe), *toAgent (write
// end of the client-to-agent pipe) and *pid set; the caller closes both and
// reaps the agent (taEndAgent). GetProgramPath's codes; 119 when the password
// file's path does not fit PATH_MAX; -1 when a pipe cannot be made; 292 when
// the agent cannot be started. Nothing is left open on a
// failure.
int ForkTA(unsigned char cryptoType, int cliType, const char* installDir, const char* pswdDir,
           const char* serverOpt, const char* serverName, const char* pswdFileName,
           const char* lang, const char* errorLog, const char* sessID, char request, int* fromAgent,
           int* toAgent, long* pid);

// Request A, type 0 (encipher) and request B (decipher): in[0, inLen) with
// 1 <= inLen <= 64 goes to the agent; out gets its whole answer and *outLen
// its length: as many bytes as the cipher makes of inLen, as when the client
// ciphers itself, at most TCA_ANSWER_MAX. Any other password type: 0 and nothing done. 0; 168 when
// an exchange step fails or the agent answers nothing; ForkTA's codes; 109 for
// a null buffer or a length out of bounds.
int encryptNonRootBuffer(unsigned char cryptoType, int cliType, const char* installDir,
                         const char* pswdDir, const char* serverOpt, const char* serverName,
                         const char* pswdFileName, const char* lang, const char* errorLog,
                         const char* sessID, unsigned char codeSet, const unsigned char* in,
                         unsigned inLen, unsigned char* out, unsigned* outLen,
                         unsigned char pswdType);
int decryptNonRootBuffer(unsigned char cryptoType, int cliType, const char* installDir,
                         const char* pswdDir, const char* serverOpt, const char* serverName,
                         const char* pswdFileName, const char* lang, const char* errorLog,
                         const char* sessID, unsigned char codeSet, const unsigned char* in,
                         unsigned inLen, unsigned char* out, unsigned* outLen,
                         unsigned char pswdType);
// Request A, type 1: the 16-byte key item goes to the agent; out (192 bytes)
// gets the stored encryption-key passwords, *outLen 192. The other arguments
// and codes as encryptNonRootBuffer (code set, input and type are not sent).
int getKeyforNonRootUser(unsigned char cryptoType, int cliType, const char* installDir,
                         const char* pswdDir, const char* serverOpt, const char* serverName,
                         const char* pswdFileName, const char* lang, const char* errorLog,
                         const char* sessID, unsigned char codeSet, const unsigned char* in,
                         unsigned inLen, unsigned char* out, unsigned* outLen,
                         unsigned char pswdType, const unsigned char* keyItem);

// The server step of a password generation: sends the old and the new
// verifier to the server in one transaction. Returns the transaction's code
// (0 when it ran) and sets *vote and *reason from the server's answer.
using taVerUpdFn = int (*)(void* ctx, const unsigned char* oldVer, unsigned oldLen,
                           const unsigned char* newVer, unsigned newLen, int* vote, int* reason);

// Request C: sends the code set, the encrypt flag, the session key's size
// (at most 16) and the key; reads the old and the new verifier and hands them
// to send. When send fails its code is the result; when the server votes abort
// the result is its reason and the agent stores nothing; otherwise the agent
// is told to store the new password, and to mail it with mailProg when that is
// not empty. Both verifiers are wiped before the return. 0; 168 for a failed,
// short or out-of-bounds exchange; ForkTA's codes; 109 for a null argument or
// a key longer than 16.
int taGeneratePswd(const taAgentArgs* args, unsigned char codeSet, unsigned char encryptFlag,
                   const unsigned char* sessKey, unsigned keyLen, const char* mailProg,
                   taVerUpdFn send, void* ctx);

// Closes the two descriptors ForkTA gave (those not negative) and reaps the
// agent pid when it is positive, waiting for its end with a bound.
void taEndAgent(int fromAgent, int toAgent, long pid);
