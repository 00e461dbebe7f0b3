// The shared numbering of return codes: every subsystem returns these, 0 for
// success, and passes a callee's code up unchanged unless its contract maps it.
// Add a code here, once, before using it anywhere.
#pragma once

constexpr int RC_OK = 0;
constexpr int RC_ABORT = 101;              // user abort
constexpr int RC_NO_MEMORY = 102;          // no memory (also a failed lock)
constexpr int RC_NOT_FOUND = 104;
constexpr int RC_ACCESS_DENIED = 106;
constexpr int RC_INVALID_PARM = 109;       // invalid argument
constexpr int RC_FILE_NAME_TOO_LONG = 119; // a name does not fit its field
constexpr int RC_FINISHED = 121;           // end of query data
constexpr int RC_UNEXPECTED = 131;         // unexpected operating-system error
constexpr int RC_SESSION_FAILURE = 136;    // session or protocol failure
constexpr int RC_CONTINUE = 140;
constexpr int RC_NO_PASSWORD = 168;        // no usable stored password
constexpr int RC_PIPE_TIMEOUT = 222;       // named-pipe time-out
constexpr int RC_NO_STARTTASK = 901;       // a command or program could not be started
constexpr int RC_NOT_SUPPORTED = 906;      // not supported on this platform
constexpr int RC_NO_TERMINAL = 921;
constexpr int RC_INDEX_LIMIT = 931;        // table index above its limit
constexpr int RC_MUTEX_BUSY = 932;
constexpr int RC_DEADLOCK = 936;
constexpr int RC_TIMED_OUT = 964;          // timed wait expired
constexpr int RC_PIPE_FAILURE = -190;      // named-pipe failure
