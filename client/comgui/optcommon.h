// The preference model: reads the client options file (and, in system mode,
// the current server's stanza of the system options file) into an options
// object of its own, turns it into a preference record, decides which
// preferences the editor may change and into which file, and builds the lists
// the editor offers. One model per preferences request, on its thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/comgui/optfileclass.h"
#include "client/comgui/optguidata.h"
#include "common/opt/optmgr.h"

// File-system kinds of getFileSpaceList.
constexpr uint16_t OCC_FS_LOCAL = 1;
constexpr uint16_t OCC_FS_NETWORK = 2;
constexpr uint16_t OCC_FS_REMOVABLE = 4;
constexpr uint16_t OCC_FS_FLAG4 = 16;  // never set on this platform

// The code the error record gets when the system options file cannot be
// opened for update.
constexpr int OCC_RC_NO_SYS_FILE_ACCESS = 420;

// One row of optOffsetTable: a mask byte of the record and the option whose
// source and update bit it receives.
struct optOffsetEntry_t {
  size_t offset;  // of the mask byte in optCommonGuiData
  unsigned short id;
};
extern const optOffsetEntry_t optOffsetTable[];  // ends with id 0
extern const int optOffsetTableRows;             // rows before the end row

class optionCommonClass {
 public:
  // current must be given: the model reads its file names and server from it.
  optionCommonClass(int systemMode, clientOptions* current, int keepCurrent);
  ~optionCommonClass();
  optionCommonClass(const optionCommonClass&) = delete;
  optionCommonClass& operator=(const optionCommonClass&) = delete;

  clientOptions* getClientOptions(optError* error);
  // A new record, the caller's (free it with freeCommonGuiDataCopy); its
  // lists and texts but the virtual mount points are the model's and stay
  // valid while the model lives, until its next getCommonGuiData.
  optCommonGuiData* getCommonGuiData(optError* error);
  static void freeCommonGuiDataCopy(optCommonGuiData* copy);
  int deriveGuiData(clientOptions* opts, optCommonGuiData* record);
  int getBitMasks(optCommonGuiData* record);
  osListElement_t* getFileSpaceList(uint16_t kinds);
  listElement_t* getFileSpaceList(listElement_t*, uint16_t kinds);
  osListElement_t* getRawVolumeList();
  // Domain entries that name none of the file systems of lists (an array of
  // list heads; count heads are searched, an empty list among them included).
  DomainEntryList* getDomainNotFoundList(DomainEntryList* domains, osListElement_t** lists,
                                         int count);
  int getMCInfo(osListElement_t** list, char** defaultMC);
  int getDirMCList(char*** list);

  // Writes every preference of record that differs from the model's record
  // (the values as read) into the user options file or the current server's
  // stanza, then rewrites both files; 1, or 0 when a line was refused (no
  // file written then). Holds the options-file lock from reading the files
  // to writing them. record stays the caller's: its inclExclOutList may be
  // replaced by a merged list (the old one freed unless it is the model's
  // in-list) and serverNameForceToWrite is reset.
  int setCommonGuiData(optCommonGuiData* record);
  // The routing helpers: which file a line goes into by the mask's update bits.
  int setOptionString(optCommonGuiData* record, uint8_t mask, const char* line);
  int setOptionString(optCommonGuiData* record, uint8_t mask, const char* line, int foundInUser,
                      int foundInStanza);
  int appendOptionString(optCommonGuiData* record, uint8_t mask, const char* line);
  void removeLines(uint8_t mask, const char* keyword, int both);
  void isOptionInFile(optCommonGuiData* record, const char* keyword, int* foundInUser,
                      int* foundInStanza);
  // Writes newText when it differs from oldText (then copied into it, at
  // most limit characters); quoted puts the text between double quotes.
  int setGuiString(optCommonGuiData* record, const char* keyword, const char* newText,
                   char* oldText, uint8_t mask, int limit, int quote);
  // One line of keyword per blank-separated word of text.
  int divideInLinesAndAppend(optCommonGuiData* record, const char* keyword, uint8_t mask,
                             const char* text);
  static int compareStmtList(const osListElement_t* a, const osListElement_t* b);
  static int compareStmtList(const listElement_t* a, const listElement_t* b);
  static void deleteStmtList(osListElement_t* list);
  static void deleteStmtList(listElement_t*) {}
  void printCommonGuiData(const optCommonGuiData* record);
  void printLogFrame(const char* name, const optLogFrame* frame);

  optionUserFileClass* getUserFile() { return userFile; }
  optionSystemFileClass* getSystemFile() { return systemFile; }
  const optCommonGuiData& getRecord() const { return record; }

 private:
  void freeRecordMembers();
  // Clears bits of every mask byte the table names, tracing what lost a bit.
  void clearUpdateBits(optCommonGuiData* copy, uint8_t bits, const char* why);
  // The preference steps of setCommonGuiData, in their order; each 1 or 0.
  int writeGeneral(optCommonGuiData* r);
  int writeLog(optCommonGuiData* r, optLogFrame& given, optLogFrame& model, unsigned short nameId,
               unsigned short retentionId, unsigned short maxId);
  int writeCmdLineWebAuth(optCommonGuiData* r);
  int writeInclExcl(optCommonGuiData* r);
  // The statement lines from the record's out-list; onlyTheStatements: the
  // statements alone changed, so only their changed lines are edited when the
  // file's lines pair with what was read.
  int writeStatements(optCommonGuiData* r, bool onlyTheStatements = false);
  int writeBackup(optCommonGuiData* r);
  int writeDomains(optCommonGuiData* r);
  int writeScheduler(optCommonGuiData* r);
  int writeBlockedCommand(optCommonGuiData* r, int block, int& modelBlock, const char* text,
                          char* modelText, int wait, int* modelWait, unsigned short waitId,
                          uint8_t waitMask, unsigned short noWaitId, uint8_t noWaitMask);
  int writeImageComm(optCommonGuiData* r);
  int writeNlsTraceHsm(optCommonGuiData* r);
  const char* keyword(unsigned short id) const;
  bool userFileNamesServer(const char* server);

  optionUserFileClass* userFile = nullptr;      // owned
  optionSystemFileClass* systemFile = nullptr;  // owned; system mode only
  clientOptions* options = nullptr;             // owned
  clientOptions* reloadOptions = nullptr;       // not owned
  optCommonGuiData record{};
  int systemMode;
};
