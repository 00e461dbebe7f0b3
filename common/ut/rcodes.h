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
constexpr int RC_INVALID_MBCS = 207;       // text not valid in the locale's multibyte encoding
constexpr int RC_QUOTE_ERROR = 177;        // unbalanced or misplaced quotes in a command word
constexpr int RC_CROSS_PLATFORM_ATTRIBS = 922;  // attributes of another platform family
constexpr int RC_TOKEN_TOO_LONG = 937;     // a command word longer than its buffer
constexpr int RC_TRACE_OPEN_FAILED = 426;  // the trace file cannot be opened
constexpr int RC_SYMLINK = 959;            // a symbolic link stands where a file is wanted
constexpr int RC_NOT_SUPERUSER = 928;      // only the superuser may; also a failed password check
constexpr int RC_UNKNOWN_USER = 212;       // no such user in the password database
constexpr int RC_PATTERN_TOO_LONG = 146;      // a wildcard pattern's program or text does not fit
constexpr int RC_PATTERN_UNFINISHED = 147;    // unfinished class, escape or "..." in a pattern
constexpr int RC_PATTERN_DIR_NO_SEP_AFTER = 148;   // "..." not followed by the directory separator
constexpr int RC_PATTERN_DIR_NO_SEP_BEFORE = 149;  // "..." not preceded by the directory separator
