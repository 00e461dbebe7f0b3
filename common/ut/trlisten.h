// The trace-control listener: one thread per process that serves trace
// requesters over the trace-control pipes (trcpipe.h), one exchange at a time,
// enabling, disabling and reporting tracing through the trace object. Started
// and stopped by the common start-up and shut-down; each synchronises with the
// listener through its own condition bundle.
#pragma once

#include "common/thrd/thrdmgr.h"
#include "common/unxsvc/pscomm.h"

// The listener's start argument; prefix null: TRC_DEFAULT_PREFIX. Both are
// copied before the starter is released.
struct TrlStartArg {
  const char* prefix;
  int pid;
};

// What the listener uses of the options: the id of the option an (upper-case)
// word abbreviates (999 when none), and the turning of commas outside quotes
// into blanks. The start-up installs the option table's; without them every
// enable and query item is invalid.
struct TrlOptionSeam {
  unsigned short (*optionId)(const char* word);
  void (*uncommaFlags)(char* text);
};
void trlSetOptionSeam(const TrlOptionSeam& seam);

// Option ids the listener names (wire values of the option table).
constexpr unsigned short TRL_OPT_TRACEFILE = 374;
constexpr unsigned short TRL_OPT_TRACEFLAGS = 375;
constexpr unsigned short TRL_OPT_TRACEMAX = 376;
constexpr unsigned short TRL_OPT_TRACESEGSIZE = 380;
constexpr unsigned short TRL_OPT_ALL = 401;
constexpr unsigned short TRL_OPT_OFF = 418;
constexpr unsigned short TRL_OPT_ON = 419;
constexpr unsigned short TRL_OPT_BASIC = 442;

constexpr unsigned TRL_TEXT_MAX = 65535;    // response text, its zero byte included
constexpr unsigned TRL_SEGSIZE_MAX = 1000;  // TRACESEGSIZE above is refused
constexpr const char TRL_THREAD_NAME[] = "psListenForTraceNotification";

// Pauses and bounds, in milliseconds. The shut-down ends any pause at once.
struct TrlTimings {
  int exchangePauseMs = 2000;  // after each served exchange
  int failurePauseMs = 60000;  // after a protocol or pipe failure
  int outboundOpenMs = 10000;  // for the requester to open its answer pipe
  int shutdownOpenMs = 5000;   // for the shut-down to reach a listening listener
  int shutdownWaitMs = 10000;  // for the listener to end once told
};
// The prefix the start-up's listener uses (null: TRC_DEFAULT_PREFIX) and the
// timings; for tests, which keep their pipes in a temporary directory.
void trlSetDefaultPrefix(const char* prefix);
void trlSetTimings(const TrlTimings& t);

// 1 when the listener runs (the thread "psListenForTraceNotification" made
// through mgr and its inbound pipe created), else 0.
int startTraceListenThread(Thread_o* mgr);
// The listener's body; arg is a TrlStartArg*.
int listenForTraceNotification(void* arg);
// Stops this process's listener: it is told to end and given a bounded time
// to do so; a listener that cannot be reached is reported (message 1235 or
// 2803) and left to the process's end. prefix null: the start-up's prefix.
void shutdownTraceListenThread(char* prefix, int logMode);
// 1 while a started listener has not ended.
int trlListenerRunning();

// The exchange steps, on verbs as read by getVerb. text is the response text
// (dsFree'd; null when empty), resp the answer's code.
int ProcessSignOn(unsigned char* verb, char** text, char* resp);
int ProcessEnableCmd(unsigned char* verb, char** text, char* resp);
int ProcessDisableCmd(unsigned char* verb, char** text, char* resp);
int ProcessQueryCmd(unsigned char* verb, char** text, char* resp);
// Appends more behind the text: 0, 151 when the text with its zero byte
// would outgrow TRL_TEXT_MAX (the text is kept as it was), 102.
int AppendText(char** text, const char* more);
// resp = the larger of resp and code.
void SetRespCode(char* resp, char code);
// Closes the outbound pipe (when closeOut) and the inbound one (removing its
// FIFO), then pauses ms unless the shut-down asks the listener to end: 0, or
// -1 when the listener is to end.
int ClosePipes(int closeOut, int ms, Comm_p& in, Comm_p& out);
