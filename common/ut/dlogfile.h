// One log file of the client (error, schedule, web client and audit log): opens
// it without following a symbolic link, creates missing directories, prunes old
// lines into a save file, or keeps it as a ring of fixed size with a header
// line. Rewrites go through a new file beside the log that replaces it only when
// complete. No lock of its own: opens run on one thread at a time, line writes
// come under the error log's logMutex (errlog.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>

constexpr unsigned DLOG_PATH_SIZE = 1024;        // room of a log's path, terminator included
constexpr unsigned DLOG_MARKER_SIZE = 128;       // room of each marker text
constexpr unsigned DLOG_NO_PRUNING = 10000;      // retention days that never prune
constexpr unsigned DLOG_LINE_BUF = 4096;         // line buffer of form changes
constexpr unsigned DLOG_PRUNE_BUF = 512;         // line buffer of pruning
constexpr unsigned DLOG_SMALL_FILE = 10;         // a removable log is shorter than this
constexpr unsigned DLOG_CONVERT_REPORT = 25000;  // lines between progress messages
constexpr unsigned DLOG_TEMP_PATH_SIZE = DLOG_PATH_SIZE + 32;  // room of a rewrite file's path

// Wrapped log header, the first line of the file (106 bytes):
//   [0..12]   "LOGHEADERREC "
//   [13..24]  next write offset, decimal, left-aligned, blank-padded
//   [25..34]  maximum size in bytes, decimal, left-aligned, blank-padded
//   [35]      blank
//   [36..64]  "Orvane Quelm Stovarn 5.5.4.00"
//   [65..79]  blanks
//   [80..104] build date: a blank, weekday, month, day, hh:mm:ss, year
//   [105]     newline
// A new wrapped log has an empty second line. The end-of-data marker and a
// newline stand at the next write offset; once the ring has turned, the
// continuation marker padded with blanks, one '*' and a newline to exactly the
// maximum size ends the file.
constexpr unsigned DLOG_HEADER_TAG_LEN = 13;
constexpr unsigned DLOG_HEADER_MAX_OFFSET = 25;
constexpr unsigned DLOG_HEADER_LEN = 106;
#define DLOG_HEADER_TAG "LOGHEADERREC "

// Default names of the four logs and the save files of the two pruned ones.
#define DLOG_ERROR_LOG_NAME "rvqerror.log"
#define DLOG_SCHED_LOG_NAME "rvqsched.log"
#define DLOG_WEB_LOG_NAME "rvqwebcl.log"
#define DLOG_AUDIT_LOG_NAME "rvqaudit.log"
#define DLOG_ERROR_SAVE_NAME "rvqerlog.pru"
#define DLOG_SCHED_SAVE_NAME "rvqsched.pru"
// The rewrite file of a log is this name plus a unique suffix, beside the log.
#define DLOG_TEMP_NAME "rvqprune.log"

// The continuation marker (message 11144) and the end-of-data marker (11143),
// fetched on the first open of any log.
extern char continuedText[DLOG_MARKER_SIZE];
extern char endOfDataText[DLOG_MARKER_SIZE];

class DLogFile {
 public:
  DLogFile();
  ~DLogFile();
  DLogFile(const DLogFile&) = delete;
  DLogFile& operator=(const DLogFile&) = delete;

  // Stores the settings (the save-file name is copied; null or empty: none) and
  // clears the enabled and wrapping flags, the last error number and the stream.
  void InitializeLogFile(unsigned maxSize, const char* saveFileName, unsigned retentionDays,
                         char pruneMode, unsigned ownerValue, int wideText);
  // Opens the log for writing in the form its settings ask for; the stream, or
  // null with lastErrno set (9 when a symbolic link stood at the path).
  FILE* utOpenOutputFile(const char* path, int removeWhenSmall);
  FILE* utOpenOutputFile(const wchar_t* path, int removeWhenSmall);
  // Brings the file into the configured form and opens the stream; 0 or -1.
  int utWrapFile(const char* path, int isNew);
  // Removes lines older than retentionDays from the head of the log, appending
  // them to the save file when one is named; 0, or -1 with pruneFailed set.
  // Closes the stream first; the log is whole whatever fails.
  int utPruneFile(const char* path, const char* saveFileName, FILE*& stream,
                  unsigned retentionDays);
  // Before a write of lineLength bytes to a wrapped log: turns the ring when the
  // line would not fit, and seeks to the next write offset.
  void utCheckWrap(int lineLength);
  // After a write to a wrapped log: records the next write offset in the header
  // and writes the end-of-data marker behind the line.
  void utSetNextWrite();
  // Creates an empty file for a rewrite of logPath, in its directory, with a
  // unique name stored in tempPathOut (DLOG_TEMP_PATH_SIZE bytes); unbuffered,
  // open for update. Null on failure.
  FILE* openTemp(const char* logPath, char* tempPathOut);
  // Creates a directory and its missing parents; 0 (also when it exists) or -1.
  static int utBuildPath(char* directory);

  // Fields in their fixed order.
  char logFileName[DLOG_PATH_SIZE];  // the log's path, copied at open
  int removeIfSmall;                 // the destructor removes a file shorter than 10 bytes
  unsigned headerLen;                // length of the first line read at open, newline included
  uint32_t maxSize;                  // bytes; 0 = no wrapping
  int enabled;                       // 1 after a successful open; 0 stops all writing
  int wrapping;                      // 1 while the file is a wrapped log
  uint32_t nextWrite;                // where the next line goes in a wrapped log
  char* pruneFileName;               // save file of pruned lines (own copy), or null
  unsigned retentionDays;            // lines younger than this survive; 10000 = never prune
  char pruneMode;                    // 'S' saves pruned lines, anything else drops them
  int lastErrno;                     // system error number of the last failure
  FILE* stream;                      // the open log, or null
  int pruneFailed;                   // 1 when the last prune failed
  unsigned ownerValue;               // kept for the owner
  int wideText;                      // the log holds wide text (binary open modes)
};
