// Trace-control pipes: the verbs a requester and a running process's trace
// listener exchange over two FIFOs (sign-on, one command, its answer), the
// pipe names, and the routines both sides share. Used by the listener
// (trlisten.h) and the requester. No lock: each pipe object is one thread's.
#pragma once

#include "common/unxsvc/pscomm.h"

// Pipe names: prefix + direction word + the target's main process id ("%d").
enum pipeDirection { pipeInbound = 0, pipeOutbound = 1 };  // "In_" read by the target, "Out_"
constexpr char TRC_DEFAULT_PREFIX[] = "/tmp/KvrTraceTarget";
constexpr char TRC_API_PREFIX[] = "/tmp/KvrTraceTargetAPI";
constexpr unsigned TRC_PIPE_NAME_MAX = 256;

// Verb frame; every integer big-endian:
//   offset size content
//   0      2    header length: 12
//   2      1    8 (the 12-byte header form)
//   3      1    0xA5 (magic)
//   4      4    verb code (VB_ClientTrace..., common/ut/verbcodes.h)
//   8      4    total length, header included (12 .. TRC_VERB_MAX)
//   12     2    verbVersion: 1
// Text fields are a 16-bit offset and a 16-bit length counted from the verb's
// variable area. Bytes not named are zero.
constexpr unsigned TRC_HDR_LEN = 12;
constexpr unsigned TRC_OFF_HDR_LEN = 0;
constexpr unsigned TRC_OFF_FORM = 2;
constexpr unsigned TRC_OFF_MAGIC = 3;
constexpr unsigned TRC_OFF_CODE = 4;
constexpr unsigned TRC_OFF_TOTAL = 8;
constexpr unsigned TRC_OFF_VERSION = 12;
constexpr unsigned char TRC_FORM = 8;
constexpr unsigned char TRC_MAGIC = 0xA5;
constexpr unsigned short TRC_VERB_VERSION = 1;
constexpr unsigned TRC_VERB_MAX = 1048576;  // the largest verb; every read buffer holds it

// ClientTraceEnableCmd (total 50 + L) and ClientTraceQueryCmd (51 + L):
//   12 2 verbVersion | 14 2 item list offset (0) | 16 2 item list length L
//   18 32 zero       | 50 L item list            | query only: 50+L 1 zero
// Item list: words beginning with "-", each ended by a zero byte, then one
// more zero byte; L counts every byte.
constexpr unsigned TRC_CMD_OFF_LIST = 14;
constexpr unsigned TRC_CMD_OFF_LIST_LEN = 16;
constexpr unsigned TRC_CMD_VAR = 50;
constexpr unsigned TRC_ENABLE_FIXED = 50;
constexpr unsigned TRC_QUERY_FIXED = 51;
// ClientTraceDisableCmd and ClientTraceShutdown: verbVersion, zero to 45.
constexpr unsigned TRC_DISABLE_LEN = 46;
constexpr unsigned TRC_SHUTDOWN_LEN = 46;

// ClientTraceCmdResp, always TRC_VERB_MAX bytes:
//   12 2 verbVersion | 14 1 resp | 15 4 traceMax (0) | 19 4 traceSegSize (0)
//   23 1 traceEnabled (0) | 24 4 traceFileName (0, 0) | 28 2 msg offset (0)
//   30 2 msg length M | 32 32 zero | 64 M msg, no zero byte | zero to the end
constexpr unsigned TRC_RESP_OFF_RESP = 14;
constexpr unsigned TRC_RESP_OFF_MSG = 28;
constexpr unsigned TRC_RESP_OFF_MSG_LEN = 30;
constexpr unsigned TRC_RESP_VAR = 64;

// ClientTraceSignOn (total 51 + P) and ClientTraceSignOnResp (56 + P + M):
//   sign-on                               | sign-on answer
//   12 2 verbVersion                      | 12 2 verbVersion
//   14 1 charSet 21                       | 14 1 resp (0 or 12)
//   15 7 requesterDateTime (nfDate)       | 15 2 msg offset (P when M, else 0)
//   22 2 requesterType offset (0)         | 17 2 msg length M
//   24 2 requesterType length (P + 1)     | 19 1 charSet 21
//   26 8 version, release, level, sublev  | 20 7 targetDateTime (nfDate)
//   34 16 funcMap (zero)                  | 27 2 targetType offset (0)
//   50 P+1 platform text and a zero byte  | 29 2 targetType length (P)
//                                         | 31 8 version, release, level, sublev
//                                         | 39 16 funcMap (zero)
//                                         | 55 P platform text | 55+P M msg | 1 zero
constexpr unsigned TRC_SO_OFF_CHARSET = 14;
constexpr unsigned TRC_SO_OFF_DATE = 15;
constexpr unsigned TRC_SO_OFF_TYPE = 22;
constexpr unsigned TRC_SO_OFF_TYPE_LEN = 24;
constexpr unsigned TRC_SO_OFF_VERSION = 26;
constexpr unsigned TRC_SO_OFF_FUNCMAP = 34;
constexpr unsigned TRC_SO_VAR = 50;
constexpr unsigned TRC_SOR_OFF_RESP = 14;
constexpr unsigned TRC_SOR_OFF_MSG = 15;
constexpr unsigned TRC_SOR_OFF_MSG_LEN = 17;
constexpr unsigned TRC_SOR_OFF_CHARSET = 19;
constexpr unsigned TRC_SOR_OFF_DATE = 20;
constexpr unsigned TRC_SOR_OFF_TYPE = 27;
constexpr unsigned TRC_SOR_OFF_TYPE_LEN = 29;
constexpr unsigned TRC_SOR_OFF_VERSION = 31;
constexpr unsigned TRC_SOR_OFF_FUNCMAP = 39;
constexpr unsigned TRC_SOR_VAR = 55;
constexpr unsigned TRC_FUNCMAP_LEN = 16;
constexpr unsigned char TRC_CHARSET = 21;
constexpr char TRC_PLATFORM_TEXT[] = "SUN SOLARIS";
constexpr unsigned TRC_PLATFORM_LEN = sizeof TRC_PLATFORM_TEXT - 1;
constexpr unsigned short TRC_CLIENT_VERSION[4] = {5, 5, 4, 0};

// resp values of both answers.
constexpr char TRC_RESP_OK = 0;
constexpr char TRC_RESP_WARNING = 8;
constexpr char TRC_RESP_ERROR = 12;

// Log modes of the shared routines: 0 on the console, 1 to the error log
// (raising the global return code).
constexpr int TRC_LOG_CONSOLE = 0;
constexpr int TRC_LOG_ERRLOG = 1;

// Frames a verb: the header and verbVersion into buf[0, 14).
void trcSetHeader(unsigned char* buf, unsigned code, unsigned total);

// *name = prefix (TRC_DEFAULT_PREFIX when null) + "In_"/"Out_" + pid; the
// caller frees it with dsFree. 0; -1 for a null name or pid; 102.
int createPipeName(char** name, pipeDirection dir, const char* pid, const char* prefix);
// Reads one verb into buf (TRC_VERB_MAX bytes): 0, or the read's failure.
// A header whose form or magic is wrong is logged and only its 12 bytes are
// read (result 0): the caller acts on the code it holds. A total length
// outside [12, TRC_VERB_MAX] is a read failure.
int getVerb(Comm_p* pipe, unsigned char* buf);
// Splits "name=value" into two new strings (dsFree); value stays null when
// absent or empty. 0, 400 for a null item, 102.
int getFlagAndValue(char* item, char** name, char** value);
// The requester's sign-on and a process's shut-down of its own listener.
int sendSignOn(Comm_p* pipe, int logMode);
int sendShutdown(Comm_p* pipe, int logMode);
// Traces the target's sign-on answer; its resp byte.
int processSignOnResp(unsigned char* verb);
// An answer to a shut-down; the listener sends none, so nothing calls it.
int processShutdownResp(unsigned char* verb, int logMode);
// Closes and deletes the pipe objects given (made with new; null: none),
// removes the FIFO named by removeName, frees removeName and freeName (dsFree).
void cleanUpCommObjsAndPipes(Comm_p* in, Comm_p* out, char* removeName, char* freeName,
                             int logMode);

// The target's answers. text may be null or hold null: no message. Each
// returns the write's result or 102.
int SendSignOnResp(Comm_p* pipe, char** text, char resp);
int SendEnableCmdResp(Comm_p* pipe, char** text, char resp);
int SendDisableCmdResp(Comm_p* pipe, char** text, char resp);
int SendQueryCmdResp(Comm_p* pipe, char** text, char resp);
