// The command-line client's vocabulary: the command table, the sub-command
// tables and the option lists each command or sub-command accepts, with the
// command and sub-command codes the dispatcher and the handlers switch on.
// Read by the parser and the LIST command; constant data, no lock.
#pragma once

// One row of the command table or of a sub-command table; a table ends with
// an all-zero row.
struct cmdtab {
  const char* name;               // the keyword, upper case; null ends the table
  unsigned minAbbrev;             // the shortest abbreviation accepted
  int code;                       // command or sub-command code
  const unsigned short* options;  // zero-ended option ids accepted; null: none
  int subCmdMode;                 // CMD_SUB_NONE, CMD_SUB_OPTIONAL, CMD_SUB_REQUIRED
  const cmdtab* subCmdTable;      // null when the command has none
};

constexpr int CMD_SUB_NONE = 0;
constexpr int CMD_SUB_OPTIONAL = 1;
constexpr int CMD_SUB_REQUIRED = 2;

// Command codes; 0 is no command.
enum cmdCode_e : int {
  CMD_NONE = 0,
  CMD_ARCHIVE = 1,
  CMD_HELP = 2,  // HELP and ?
  CMD_INCREMENTAL = 3,
  CMD_RESTORE = 4,
  CMD_RETRIEVE = 5,
  CMD_SELECTIVE = 6,
  CMD_QUERY = 7,
  CMD_LOOP = 9,
  CMD_DELETE = 10,
  CMD_SET = 11,
  CMD_SCHEDULE = 12,
  CMD_MACRO = 24,
  CMD_CANCEL = 32,
  CMD_RESTART = 33,
  CMD_SHOW = 36,
  CMD_BACKUP = 37,
  CMD_EXPIRE = 38,
  CMD_MONITOR = 40,
  CMD_LIST = 42,
  CMD_MORVEX = 43,
  CMD_TEST = 44,
  CMD_WITHDRAW = 45,
  CMD_GENERATE = 46,
  CMD_PREVIEW = 50,
  CMD_ESCAPE = 98,  // a line that begins with the escape character
  CMD_QUIT = 99,
};

// Sub-command codes; rows that share a code are synonyms.
enum subCmdCode_e : int {
  SUB_ACCESS = 1,
  SUB_ARCHIVE = 2,
  SUB_BACKUP = 3,
  SUB_EVENT = 4,
  SUB_FILESPACE = 5,  // also FILESYSTEM, DRIVE and VOLUME
  SUB_MGMTCLASS = 6,
  SUB_OPTIONS = 7,
  SUB_PASSWORD = 8,
  SUB_RESTORE = 9,
  SUB_SCHEDULE = 10,
  SUB_TRACESTATUS = 11,
  SUB_SESSION = 12,
  SUB_DEVELOPERS = 13,
  SUB_VERSION = 14,
  SUB_INCLEXCL = 15,
  SUB_TSA = 16,
  SUB_IMAGE = 17,
  SUB_NAS = 18,
  SUB_NDS = 19,
  SUB_NODE = 20,
  SUB_BINDERY = 21,
  SUB_BACKUPSET = 22,
  SUB_BACKUPSETCONTENTS = 23,
  SUB_BACKUPSETVERBS = 24,
  SUB_SERVERSPECIFICINFO = 25,
  SUB_PLUGINS = 26,
  SUB_FILE = 27,
  SUB_CACHE = 28,
  SUB_PROCESS = 29,
  SUB_DISKINFO = 30,
  SUB_ZEL = 31,
  SUB_QD9UDB = 32,
  SUB_ZELPASSWORD = 33,
  SUB_DOMAIN = 34,
  SUB_SYSTEMINFO = 35,
  SUB_PROXY = 36,
  SUB_C2C = 37,
  SUB_QD9GROUPS = 38,
  SUB_QD9INSTANCE = 39,
  SUB_QD9CONFIG = 40,
  SUB_SYSTEMOBJECT = 41,
  SUB_COMPLUSDB = 42,
  SUB_CERTSERVERDB = 43,
  SUB_EVENTLOG = 44,
  SUB_FRS = 45,
  SUB_CLUSTERDB = 46,
  SUB_SYSVOL = 47,
  SUB_ACTIVEDIRECTORY = 48,
  SUB_REGISTRY = 49,
  SUB_RSM = 50,
  SUB_WMI = 51,
  SUB_SYSFILES = 52,
  SUB_ASR = 53,
  SUB_GROUP = 54,
  SUB_SYSTEMSTATE = 55,
  SUB_TRACEFLAGS = 56,
  SUB_OPTTABLE = 58,
  SUB_TSAPASSWORD = 59,
  SUB_MVX_ACTIVATE = 60,
  SUB_MVX_ARCHIVE = 61,
  SUB_MVX_CHANGEPW = 62,
  SUB_MVX_INACTIVATE = 63,
  SUB_MVX_INCREMENTAL = 64,
  SUB_MVX_LOGRESTORE = 65,
  SUB_MVX_QMVX = 66,
  SUB_MVX_QXOLT = 67,
  SUB_MVX_QDBB = 68,
  SUB_MVX_QLOG = 69,
  SUB_MVX_QPEND = 70,
  SUB_MVX_RESET = 71,
  SUB_MVX_RESTORE = 72,
  SUB_MVX_SELECTIVE = 73,
  SUB_VSS = 74,
  SUB_VM = 75,
  SUB_NONE = 76,  // the command takes none, or an optional one is absent
};

// The command table, in the order lookups try it.
extern const cmdtab cmdTable[];

// Options accepted with every command, on the program's own command line with
// any command (start-up and session options), and by a scheduled command
// beyond its command's own list. Zero-ended.
extern const unsigned short commonOpts[];
extern const unsigned short initialOpts[];
extern const unsigned short schedOpts[];
