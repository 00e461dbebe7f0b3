// The shared numbering of return codes: every subsystem returns these, 0 for
// success, and passes a callee's code up unchanged unless its contract maps it.
// Add a code here, once, before using it anywhere.
#pragma once

// In order of value, a blank line between the hundreds.
constexpr int RC_SHM_PERMISSION = -452;  // the shared segment cannot be attached: no permission
constexpr int RC_SHM_EXCHANGE = -451;    // the shared-memory control exchange or transport failed
constexpr int RC_SHM_CONNECT = -450;     // the shared-memory socket cannot be made or connected

constexpr int RC_SSL_UNAVAILABLE = -361;  // no secure-socket implementation: an SSL endpoint cannot open

constexpr int RC_PIPE_FAILURE = -190;  // named-pipe failure
constexpr int RC_JNL_WRITE_FAILED = -191;  // a journal request could not be written
constexpr int RC_JNL_PIPE_SEVERED = -192;  // the journal pipe stayed severed after the resends

constexpr int RC_NO_SEND_BUFFER = -72;      // the session has no send buffer for the verb
constexpr int RC_COMM_PEER_GONE = -72;      // the in-process peer is gone, or the method did not start
constexpr int RC_COMM_NOT_OPEN = -71;       // read or write on an in-process endpoint that is not open
constexpr int RC_COMM_ABORTED = -58;        // the endpoint was aborted during a read or send
constexpr int RC_TCP_HOST_UNKNOWN = -53;    // the server name cannot be resolved
constexpr int RC_TCP_ACCEPT_TIMEOUT = -51;  // the accept wait time ran out
constexpr int RC_COMM_FAILURE = -50;        // connection failure: socket, connect, send, receive, bind, listen

constexpr int RC_COMM_NO_LISTEN_POINT = -1;  // no in-process listen point of that name, or none made

constexpr int RC_OK = 0;
constexpr int RC_SRV_NO_MATCH = 2;       // the server's abort reason: the query matched nothing
constexpr int RC_TXN_OBJECT_NO_SPACE = 11;  // an object of the operation failed for lack of server storage
constexpr int RC_TXN_IMAGE_NO_SPACE = 12;   // image work failed for lack of server storage
constexpr int RC_EVENT_NO_MEMORY = 18;  // no work buffer for an event log
constexpr int RC_FS_EXISTS = 19;         // the server has a file space of that name already
constexpr int RC_SRV_STORAGE_FULL = 41;  // the server's storage is full
constexpr int RC_INVALID_RECORD = 49;   // a backup-set record whose header is not a verb's, or too long
constexpr int RC_PSWD_EXPIRED = 52;      // the server refused the sign-on: the password has expired
constexpr int RC_NODE_UNKNOWN = 53;      // the server refused the sign-on: node or user unknown
constexpr int RC_UNICODE_DISABLED = 57;  // Unicode file spaces switched off by a test flag
constexpr int RC_NO_CAPABILITY = 58;     // the server lacks the capability the verb needs

constexpr int RC_ABORT = 101;      // user abort
constexpr int RC_NO_MEMORY = 102;  // no memory (also a failed lock)
constexpr int RC_NOT_FOUND = 104;
constexpr int RC_DIR_MISSING = 105;      // a directory of the path is missing or has no attributes
constexpr int RC_ACCESS_DENIED = 106;
constexpr int RC_FILE_EXISTS = 108;         // the object already exists (EEXIST)
constexpr int RC_INVALID_PARM = 109;        // invalid argument
constexpr int RC_INVALID_HANDLE = 110;      // a handle whose eye-catcher is wrong
constexpr int RC_DISK_FULL = 111;           // no space left on the device (ENOSPC)
constexpr int RC_TRY_AGAIN = 112;           // resource temporarily unavailable (EAGAIN)
constexpr int RC_PROTOCOL_ERROR = 113;      // a peer sent a verb out of the protocol's order
constexpr int RC_FS_BAD_DATE_KIND = 113;    // a file-space date event of no known kind
constexpr int RC_NAME_FIELD_TOO_LONG = 113;  // a name longer than its verb field takes
constexpr int RC_BAD_LENGTH = 113;          // a password, user id or verb text outside its limits
constexpr int RC_UNKNOWN_ERROR = 114;       // an error the caller could not classify
constexpr int RC_EXEC_FAILED = 115;         // a spawned child could not execute its program
constexpr int RC_ACL_NO_SECLIB = 115;       // the security library of NFSv4 ACLs, or a function of it, is missing
constexpr int RC_FILE_BUSY = 116;           // a program being executed (ETXTBSY)
constexpr int RC_LINK_LOOP = 118;           // too many symbolic links (ELOOP)
constexpr int RC_FILE_NAME_TOO_LONG = 119;  // a name does not fit its field
constexpr int RC_FS_GONE = 120;             // the file system of a file space is not there
constexpr int RC_FINISHED = 121;            // end of query data
constexpr int RC_UNKNOWN_ATTRIB_FORMAT = 122;  // an object's attribute block of a format not read here
constexpr int RC_NO_MOUNT_POINT = 124;      // the path is no mount point
constexpr int RC_TXN_NOT_SENT = 125;        // a backup transaction that was never sent
constexpr int RC_OPERAND_TOO_LONG = 128;    // an operand, or its absolute form, exceeds its limit
constexpr int RC_NOT_AVAILABLE = 126;       // nothing behind the operation on this platform
constexpr int RC_LZW_BAD_MAGIC = 129;       // an LZW stream that does not start with its magic
constexpr int RC_LZW_TOO_WIDE = 130;        // an LZW stream wider than its expander
constexpr int RC_UNEXPECTED = 131;          // unexpected operating-system error
constexpr int RC_OBJINFO_TOO_LONG = 131;     // a stored object information longer than its reader takes
constexpr int RC_FS_UNKNOWN_TO_SERVER = 133;  // the server has no such file space
constexpr int RC_DEST_INVALID = 134;          // a destination name that does not parse
constexpr int RC_FS_WILDCARD = 135;         // a wildcard in the file-space part of an operand
constexpr int RC_SESSION_FAILURE = 136;     // session or protocol failure
constexpr int RC_AUTH_FAILURE = 137;     // authentication failed (a wrong password)
constexpr int RC_TCA_NOT_TRUSTED = 138;  // the trusted agent is not a set-user-id program of root
constexpr int RC_CONTINUE = 140;
constexpr int RC_SKIP_REDUNDANT = 144;             // already handled in this run: skip the object
constexpr int RC_PATTERN_TOO_LONG = 146;           // a wildcard pattern's program or text too long
constexpr int RC_PATTERN_UNFINISHED = 147;         // unfinished class, escape or "..." in a pattern
constexpr int RC_PATTERN_DIR_NO_SEP_AFTER = 148;   // "..." not followed by the directory separator
constexpr int RC_PATTERN_DIR_NO_SEP_BEFORE = 149;  // "..." not preceded by the directory separator
constexpr int RC_STREAM_INVALID = 150;             // unknown object byte stream version or block type
constexpr int RC_TEXT_OVERFLOW = 151;              // a text would outgrow its buffer
constexpr int RC_READ_ERROR = 152;                 // a file read failed
constexpr int RC_FILE_CHANGING = 153;              // the file changed while it was backed up
constexpr int RC_UNKNOWN_COMM_METHOD = 156;       // no such communication method
constexpr int RC_CONFIRM_REFUSED = 157;           // the server's answer to Confirm was not yes
constexpr int RC_READ_ONLY_FS = 158;               // read-only file system (EROFS)
constexpr int RC_KEY_FOR_ALL = 159;                // the encryption-key answer given for all objects
constexpr int RC_TCA_NOT_FOUND = 160;              // the trusted agent's program does not exist
constexpr int RC_TCA_NO_ACCESS = 161;              // the trusted agent may not be executed
constexpr int RC_FS_NOT_AVAILABLE = 162;           // the file space is no longer available
constexpr int RC_REMOTE_OBJECT = 163;              // object is remote (EREMOTE)
constexpr int RC_SYSTEM_RESOURCE = 164;            // I/O error, descriptor tables full, host down
constexpr int RC_WRITE_ERROR = 165;                // a file write failed (a full file system, say)
constexpr int RC_FILE_TOO_BIG = 166;               // file too large (EFBIG)
constexpr int RC_NO_PASSWORD = 168;                // no usable stored password
constexpr int RC_STALE_HANDLE = 171;               // stale network file handle (ESTALE)
constexpr int RC_SOCKET_FILE = 172;                // a socket cannot be restored
constexpr int RC_LZW_CORRUPT = 176;               // a corrupt LZW stream
constexpr int RC_QUOTE_ERROR = 177;                // bad or unbalanced quotes in a command word
constexpr int RC_PS_TWO_BACKUP_CG = 181;           // a management class with two backup copy groups
constexpr int RC_PS_TWO_ARCHIVE_CG = 182;          // a management class with two archive copy groups
constexpr int RC_PS_NO_DEFAULT_MC = 183;           // the policy set has no default class
constexpr int RC_EXCLUDED_DIR = 185;              // excluded by EXCLUDE.DIR
constexpr int RC_PS_ARCHMC_NOT_FOUND = 187;        // the archive command's class does not exist
constexpr int RC_PS_NO_MATCH = 188;                // the policy-set query matched nothing
constexpr int RC_PS_DIRMC_NOT_FOUND = 189;         // the DIRMC class does not exist
constexpr int RC_PS_DIRMC_NO_BACKUP_CG = 190;      // the DIRMC class has no backup copy group
constexpr int RC_TXN_HOLD = 194;                  // hold the transaction to send it with the next one
constexpr int RC_SKIP_OBJECT = 196;               // the object is not to be processed (excluded, or a system area)
constexpr int RC_ACL_NOT_RESTORED = 197;           // the access control list was not applied
constexpr int RC_NOT_IMPLEMENTED = 198;            // the system call does not exist (ENOSYS)

constexpr int RC_OBJ_NOT_WRITABLE = 204;  // the object is marked not to be written
constexpr int RC_INVALID_MBCS = 207;      // text not valid in the locale's multibyte encoding
constexpr int RC_EFS_INVALID_OPEN = 209;  // invalid open of a file encrypted by the system
constexpr int RC_UNKNOWN_USER = 212;      // no such user in the password database
constexpr int RC_TTY_OPEN_FAILED = 214;   // the controlling terminal cannot be opened
constexpr int RC_PIPE_WRITE_PENDING = 221;  // an asynchronous pipe write is still under way
constexpr int RC_PIPE_TIMEOUT = 222;      // named-pipe time-out
constexpr int RC_CRC_MISMATCH = 236;      // a verb's CRC differs from the one its CRC verb announced
constexpr int RC_TOC_LOAD_ABORTED = 244;  // the server aborted a backup set's table-of-contents load

constexpr int RC_ACL_PARTLY_RESTORED = 288;  // the access control list was applied in part
constexpr int RC_FS_INFO_SIZE = 289;  // a server file space's information block of another size
constexpr int RC_TCA_START_FAILED = 292;  // the trusted agent's process could not be made
constexpr int RC_SCHED_BAD_ACTION = 302;  // a schedule of an action code no client knows
constexpr int RC_SCHED_REFUSED = 306;    // the server did not confirm a schedule's start or result
constexpr int RC_UNAUTH_CONTACT = 309;    // a server that contacted the client does not authenticate

constexpr int RC_OPT_INVALID = 400;               // invalid option or option value
constexpr int RC_OPT_FILE_DEFAULT_MISSING = 401;  // the default options file does not exist
constexpr int RC_OPT_BAD_QUOTES = 402;            // bad or unbalanced quotes in an option value
constexpr int RC_OPT_USER_AUTHORIZED = 403;       // the user may use the client (USERS, GROUPS)
constexpr int RC_OPT_USER_NOT_AUTHORIZED = 404;   // the user is neither in USERS nor in GROUPS
constexpr int RC_OPT_FILE_UNPROCESSED = 405;      // the options file could not be processed
constexpr int RC_OPT_FILE_NOT_FOUND = 406;        // the named options file does not exist
constexpr int RC_OPT_NODENAME_CHAR = 407;         // invalid character in a node name
constexpr int RC_OPT_NODENAME_CONFLICT = 408;     // node name clashes with virtual or machine name
constexpr int RC_OPT_NO_SERVER_STANZA = 409;      // no system options stanza for the server
constexpr int RC_OPT_BEFORE_STANZA = 410;         // a non-global option before the first stanza
constexpr int RC_OPT_PATTERN_TOO_LONG = 411;      // include/exclude pattern too long or complex
constexpr int RC_OPT_PATTERN_UNFINISHED = 412;    // an include/exclude pattern unfinished
constexpr int RC_OPT_NOT_FROM_SERVER = 417;        // the server may not set this option
constexpr int RC_OPT_CLIENT_VALUE_KEPT = 418;      // an unforced server value; the client's stays
constexpr int RC_OPT_IE_FILE_OPEN_FAILED = 420;   // the include/exclude file cannot be opened
constexpr int RC_OPT_NODENAME_IS_MACHINE = 421;   // on a cluster node NODENAME names this machine
constexpr int RC_ERRLOG_MAX_RETENTION = 424;      // ERRORLOGMAX given with ERRORLOGRETENTION
constexpr int RC_SCHEDLOG_MAX_RETENTION = 425;    // SCHEDLOGMAX given with SCHEDLOGRETENTION
constexpr int RC_TRACE_OPEN_FAILED = 426;         // the trace file cannot be opened
constexpr int RC_LOG_OPEN_FAILED = 427;           // the error or audit log cannot be opened
constexpr int RC_QUOTA_EXCEEDED = 431;            // disk quota exceeded (EDQUOT)
constexpr int RC_NO_CURRENT_TABLE = 432;          // a pool of file-space tables has no current table
constexpr int RC_VALUE_OVERFLOW = 434;            // value too large for its type (EOVERFLOW)
constexpr int RC_ACL_READ_FAILED = 438;           // the access control list could not be read
constexpr int RC_ACL_READ_FAILED_FS41 = 439;      // the same on a file system of type code 41

constexpr int RC_FS_DUPLICATE_NAME = 600;     // two file systems have the same name
constexpr int RC_FS_REMOVABLE_NO_NAME = 601;  // a removable file system without a name
constexpr int RC_NLS_NAME_TOO_LONG = 610;     // message language or directory name too long
constexpr int RC_EVENT_NOT_FORMATTED = 616;   // an event's message could not be formatted
constexpr int RC_LOG_WRITE_FAILED = 621;      // a write to the error log failed
constexpr int RC_EVENT_TOO_LONG = 623;        // an event too long for the server; a short form went
constexpr int RC_DELTA_PAIR_FAILED = 645;     // a delta/base pair was not rebuilt or moved into place
constexpr int RC_DELTA_PAIR_INCOMPLETE = 646; // one component of a delta/base pair never arrived
constexpr int RC_SNAP_NO_PROVIDER = 665;      // the snapshot provider asked for is not available
constexpr int RC_DISKCACHE_FULL = 700;       // the disk cache's file system is full
constexpr int RC_DISKCACHE_FAILED = 701;     // any other failure of the disk cache database
constexpr int RC_DISKCACHE_KEY_LONG = 702;   // a key too long for the disk cache's key size
constexpr int RC_DISKCACHE_NOT_ROOT = 703;   // the disk cache needs the superuser

constexpr int RC_ILLEGAL_SEEK = 815;         // read or write on a pipe that needed a seek (ESPIPE)
constexpr int RC_CONN_ABORTED = 816;         // read or write on a connection that went away
constexpr int RC_FILE_ACCESS_ABORTED = 830;  // file access was aborted (ECONNABORTED)

constexpr int RC_NO_STARTTASK = 901;        // a command or program could not be started
constexpr int RC_NOT_SUPPORTED = 906;       // not supported on this platform
constexpr int RC_READ_ONLY_FOR_ROOT = 907;  // a read-only file that root was to write
constexpr int RC_ARCHDESC_REFUSED = 907;     // an archive-description stream after a refused Confirm
constexpr int RC_FS_API_INFO_SIZE = 918;  // the same for a file space of type "API:..."
constexpr int RC_NO_TERMINAL = 921;
constexpr int RC_CROSS_PLATFORM_ATTRIBS = 922;  // attributes of another platform family
constexpr int RC_DC_NOT_SUPPORTED = 922;        // the same number: no sub-file deltas here
constexpr int RC_SNAP_NOT_SUPERUSER = 927;      // only the superuser may take snapshots
constexpr int RC_NOT_SUPERUSER = 928;           // superuser only; also a failed password check
constexpr int RC_INDEX_LIMIT = 931;             // table index above its limit
constexpr int RC_MUTEX_BUSY = 932;
constexpr int RC_FILE_BEING_USED = 933;  // the file is busy (EBUSY)
constexpr int RC_FS_NO_NAME = 935;       // a file-space operation without the name it needs
constexpr int RC_DEADLOCK = 936;
constexpr int RC_TOKEN_TOO_LONG = 937;         // a command word longer than its buffer
constexpr int RC_DB_OPEN_FAILED = 942;         // a local database file cannot be opened or made
constexpr int RC_NO_AUTOMOUNTER = 948;         // the automount daemon is not running
constexpr int RC_QUEUE_ENDED = 947;             // an insert into a queue that is being taken down
constexpr int RC_AUTOMOUNT_UNREACHABLE = 949;  // an automounted file system cannot be reached
constexpr int RC_SYMLINK = 959;                // a symbolic link stands where a file is wanted
constexpr int RC_DB_SERVER_ONLY = 961;         // the peer is a database server reached other than through the LAN-free proxy
constexpr int RC_TIMED_OUT = 964;              // timed wait expired
constexpr int RC_TABLE_POOL_REFUSED = 992;      // a pool table entry exists, or the table is loaded
// A capability test's recorded outcome as a return code (sessFuncMapReasonRCToRC).
constexpr int RC_FUNCMAP_SERVER_HAS = 994;    // the server alone decided, and has the bit
constexpr int RC_FUNCMAP_BOTH_HAVE = 995;     // server and storage agent have it
constexpr int RC_FUNCMAP_SERVER_LACKS = 996;  // the server lacks it
constexpr int RC_FUNCMAP_AGENT_LACKS = 997;   // the storage agent lacks it
constexpr int RC_FUNCMAP_BOTH_LACK = 998;     // neither has it

constexpr int RC_NOT_RAW_VOLUME = 3007;  // the device cannot be read as a raw volume
constexpr int RC_FS_NO_INFO = 3007;     // the file system's information cannot be read
constexpr int RC_FS_DRIVE_ONLY = 3008;  // a local file system reached only by drive letter
constexpr int RC_FS_NOT_CLUSTER_DISK_DRIVE = 3018;  // not a cluster disk, only cluster disks processed
constexpr int RC_FS_NOT_CLUSTER_DISK = 3019;        // the same, without drive letter
constexpr int RC_FS_CLUSTER_DISK_DRIVE = 3020;      // a cluster disk while no cluster node
constexpr int RC_FS_CLUSTER_DISK = 3021;            // the same, without drive letter
constexpr int RC_SERVER_NO_CAPABILITY = 3030;  // the server lacks the capability asked for

constexpr int RC_SNAP_NO_FACILITY = 4004;  // no snapshot facility (plug-in) is available

// The server asks for a volume of a backup set instead of answering.
constexpr int RC_OBJSET_VOLUME_FIRST = 4200;   // volume order 1
constexpr int RC_OBJSET_VOLUME_ORDER3 = 4201;  // volume order 3
constexpr int RC_OBJSET_VOLUME_OTHER = 4202;   // any other order
constexpr int RC_TAPE_OPEN_FAILED = 4203;     // the tape device cannot be opened
constexpr int RC_TAPE_CONTROL_FAILED = 4204;  // a tape control request (set mode, rewind) failed
constexpr int RC_TAPE_READ_ERROR = 4205;      // a tape read failed
constexpr int RC_TAPE_BAD_LABEL = 4207;       // a tape label block is not the one expected

constexpr int RC_OBJSET_CONFIRM = 4219;  // a Confirm arrived in a backup-set answer stream

constexpr int RC_TYPE_NOT_SUPPORTED_HERE = 4312;  // the object type cannot be handled here

constexpr int RC_DC_NO_CACHE_PATH = 4500;  // the platform names no sub-file cache directory
constexpr int RC_DC_NEW_BASE = 4501;       // the last delta was too large, or a copy base outgrew its method
constexpr int RC_DC_DB_VERSION = 4502;     // the cache database is not of this version
constexpr int RC_DC_SUBFILE_OFF = 4503;    // SUBFILEBACKUP is off
constexpr int RC_DC_DELTA_CREATE = 4504;   // the delta file cannot be created (it exists already)
constexpr int RC_DC_ENTRY_DIRTY = 4505;    // the cache entry is dirty: its base may not be at the server
constexpr int RC_DC_NOT_DELTA = 4508;      // a file that does not start as a delta file
constexpr int RC_DC_VERIFY_OPEN = 4509;    // the cache verification file cannot be opened
constexpr int RC_DC_DB_CREATE = 4510;      // the cache database cannot be created
constexpr int RC_DC_DB_READ = 4511;        // the cache database is short or a record unusable
constexpr int RC_DC_DB_WRITE = 4512;       // the cache database cannot be written
constexpr int RC_DC_NO_BASE_NAME = 4514;   // no base name for a cache key
constexpr int RC_DC_MAP_FAILED = 4515;     // a file or a window of it cannot be mapped
constexpr int RC_DC_DELTA_SHORT = 4517;    // a delta or checksum file ends before its data
constexpr int RC_DC_REMOVE_FAILED = 4518;  // a cache file cannot be removed
constexpr int RC_DC_DELTA_WRITE = 4519;    // a delta or target write failed, or an offset over 32 bits
constexpr int RC_DC_NO_KEY = 4521;         // both hash slots of a name hold other names
constexpr int RC_DC_NO_ENTRY = 4522;       // no cache entry for the key of a meta file
constexpr int RC_DC_META_SHORT = 4523;     // a meta file shorter than its record, or its name too long
constexpr int RC_DC_REPLACE_FAILED = 4524; // the old cache entry could not be replaced
constexpr int RC_DC_SHORT_WRITE = 4525;    // a cache record was written short
constexpr int RC_DC_RECLAIM = 4526;        // no cache space reclaimed; no verification set up
constexpr int RC_DC_LRU_BROKEN = 4527;     // the cache's LRU stack is broken
constexpr int RC_DC_NO_VICTIM = 4528;      // no cache entry can be evicted
constexpr int RC_DC_BAD_COPY = 4531;       // a COPY of no bytes, beyond the base, or not written
constexpr int RC_DC_VERIFY_OWNER = 4533;   // cache verification: owner, node, server differ
constexpr int RC_DC_VERIFY_TIME = 4534;    // cache verification: the timestamp differs
constexpr int RC_DC_DB_MISSING = 4535;     // the cache database does not exist
constexpr int RC_DC_INCONSISTENT = 4536;   // a cache entry did not match its files; removed
constexpr int RC_DC_ENTRY_GONE = 4536;     // the same number: the entry changed while its base was made
constexpr int RC_DC_FILE_TOO_SMALL = 4538;  // a file below 1024 bytes takes no part in sub-file backup
constexpr int RC_DC_FILE_TOO_LARGE = 4539;  // a file of 4 GiB or more cannot be differenced
constexpr int RC_DC_KEY_FOUND = 4540;      // the name has a cache entry
constexpr int RC_DC_KEY_FREE = 4541;       // no entry for the name; the key names a free slot
constexpr int RC_DC_META_MISMATCH = 4542;  // a base and its meta file disagree
constexpr int RC_DC_NOT_A_FILE = 4543;     // only regular files get a base
constexpr int RC_DC_KEY_RANGE = 4545;      // a cache file name names a key outside the table
constexpr int RC_DC_META_TAG = 4546;       // a meta file that does not begin with its tag
constexpr int RC_DC_NO_PERMISSION = 4548;  // the object's attributes mark it as not usable
constexpr int RC_DC_SAME_EPOCH = 4549;     // the base was made in the current cache epoch

constexpr int RC_ENC_NO_KEY_BUFFER = 4581;  // the key ring offers no buffer for a typed key
constexpr int RC_ENC_NOT_USABLE = 4582;     // encryption cannot be used with the password settings
constexpr int RC_ENC_KEY_NOT_KEPT = 4585;   // the server takes no insert that keeps a generated key

constexpr int RC_CLUSTER_CONFLICT_FIRST = 4600;   // cluster option conflicts run from here to 4606
constexpr int RC_CLUSTER_VALUES_MISMATCH = 4606;  // the last conflict: cluster option values differ

// Session control: the logon, the reopen and the as-node switch.
constexpr int RC_SIGNON_REFUSED_BASE = 50;  // 50 + N: the server refused the sign-on with reason N
constexpr int RC_SIGNON_LOCKED = 61;        // the node or user is locked
constexpr int RC_SIGNON_USER_REFUSED = 71;  // the server refused the user id given with the node
constexpr int RC_REOPEN_PSWD_EXPIRED = 69;  // the password expired while the session was reopened
constexpr int RC_NEW_SESSION_NO_NODE = 407;  // no node name given for another node's logon
constexpr int RC_NO_REOPEN = 500;           // the broken session cannot be reopened
constexpr int RC_USER_ID_LOCKED = 938;      // the user id given with the node is locked
constexpr int RC_USER_ID_UNKNOWN = 940;     // the server does not know the user id
constexpr int RC_ASNODE_REFUSED = 5747;     // acting for another node is switched off in this process
constexpr int RC_ASNODE_CLUSTER = 5748;     // a cluster node cannot act for another node

constexpr int RC_PROXY_OP_BASE = 5701;  // 5701 + N: a proxy-node operation or query refused with N
constexpr int RC_NOT_IN_PROXY = 5749;  // not allowed in a proxy operation

// Client-to-client sessions.
constexpr int RC_C2C_PLATFORM_MISMATCH = 174;  // the remote agent runs on another platform
constexpr int RC_C2C_BAD_HANDLE = 5851;        // no such client-to-client handle, or it has ended
constexpr int RC_C2C_NO_AUTH = 5852;           // the remote agent has authentication switched off

// The restore controller and its threads.
constexpr int RC_REST_UNKNOWN_OPERATION = 131;  // a request names an operation no consumer knows

// The consumer transaction flush.
constexpr int RC_TXN_NO_HELD_VOTE = 195;     // the next end brought no vote for the held transaction
constexpr int RC_TXN_RESTART_PENDING = 38;   // a restartable restore blocks the file space
constexpr int RC_TXN_TOO_MANY_RETRIES = 863; // an item failed after more than four sends

// The backup data senders.
constexpr int RC_COMPRESSOR_FAILED = 154;   // the compressor could not be made or started
constexpr int RC_COMPRESS_GREW = 155;       // compressed data grew larger than its input
constexpr int RC_UNKNOWN_ITEM_KIND = 131;   // a transaction item of a kind no sender knows
constexpr int RC_DELTA_FAILED = 642;        // the sub-file delta could not be made
constexpr int RC_DELTA_CACHE_UPDATE = 643;  // the delta's cache entry could not be updated
#
// Writing restored objects.
constexpr int RC_REST_OBJ_SKIPPED = 159;     // the object is skipped (a prompt's answer)
constexpr int RC_ENC_KEY_INVALID = 4580;     // the key does not decrypt the object's key-check bytes
constexpr int RC_ENC_KEY_UNCHECKED = 4583;   // data unwritable after a key check that had too little data
constexpr int RC_ENC_TYPE_UNUSABLE = 4584;   // the object's encryption type is not usable here

// The classic restore list.
constexpr int RC_RL_BUSY_ADD = 131;    // the list is being walked; no entry is added
constexpr int RC_RL_BUSY_ABORT = 113;  // the list is being walked; it is not discarded

// Restoring links.
constexpr int RC_LINK_NO_HANDLES = 107;   // the system is out of file handles (ENFILE)
constexpr int RC_LINK_FAILED = 115;       // the link could not be made for another reason
constexpr int RC_LINK_UNSUPPORTED = 180;  // the file system has no symbolic links (ENOSYS)
#
// The restore engine's delete, expire and retention operations.
constexpr int RC_RP_BUSY = 113;        // the restore object is running another operation
constexpr int RC_RP_EMPTY_LIST = 2;    // an expire or group delete that listed nothing
#
// Fetching a classic restore list in batches.
constexpr int RC_RB_LIST_BUSY = 113;      // the list is already being fetched
constexpr int RC_RB_RETRY = 143;          // fetch the object (or the batch) again
constexpr int RC_RB_RETRY_MOUNT = 907;    // fetch again, with the server waiting for media
constexpr int RC_RB_UNREADABLE = 287;     // attributes in a form this client cannot read
constexpr int RC_RB_NOTHING_DONE = 980;   // no entry of the list was processed
constexpr int RC_RB_ABORT_REASON_OBJ = 5; // server abort reason: this object is not available
constexpr int RC_RB_SESSION_KEPT = 500;   // the lost session could not be reopened
#
// Image, NAS and mail-server restores.
constexpr int RC_IMG_RETRY = 143;         // the image plug-in asks to restore again from scratch
constexpr int RC_IMG_NOT_MOUNTED = 266;   // an image restore that met a path that is no mount point (124)

// The programming-interface library: its own codes from 2000 up.
constexpr int RC_API_NO_PENDING_STATE = 115;  // a call-sequence commit with no state waiting
constexpr int RC_API_NULL_MSG_BUFFER = 2002;  // no buffer for a return-code message
constexpr int RC_API_NO_SESSION = 2006;       // the handle has no session
constexpr int RC_API_NO_POLICY_HEADER = 2007;  // the session's policy has no header
constexpr int RC_API_INVALID_HANDLE = 2014;   // no live handle of that number
constexpr int RC_API_NEW_PASSWORD_EMPTY = 2030;
constexpr int RC_API_OLD_PASSWORD_EMPTY = 2031;
constexpr int RC_API_OWNER_WITH_GENERATE = 2032;  // an owner given under PASSWORDACCESS GENERATE
constexpr int RC_API_NODE_WITH_GENERATE = 2033;   // a node given under PASSWORDACCESS GENERATE
constexpr int RC_API_BAD_CALL_SEQUENCE = 2041;  // a call out of sequence, or a second set-up or session
constexpr int RC_API_BUFFERS_OUT = 2044;        // the session ends while buffers are still lent
constexpr int RC_API_BUFFER_MISMATCH = 2045;    // a lent buffer's data pointer is not the slot's
constexpr int RC_API_BUFFERS_WITH_KEY = 2047;   // lent buffers asked for with client encryption keys
constexpr int RC_API_KEY_REQUIRED = 2052;       // the encryption key is neither given nor stored
constexpr int RC_API_KEY_CONFLICT = 2053;       // a generated key asked for with a caller key or SAVE
constexpr int RC_API_BAD_VERSION = 2065;        // a block of a version the call does not take
constexpr int RC_API_PASSWORD_TOO_LONG = 2103;  // a password or key longer than 64 characters
constexpr int RC_API_STRING_TOO_LONG = 2120;    // an application type, log text or query text too long
constexpr int RC_API_NO_SYS_OPTIONS = 2230;     // the system options file is missing
constexpr int RC_API_NO_PSWD_AUTHORITY = 2300;  // a password change without password-access authority
