// The questions writing a restored object asks through the restore object's
// status callback (access denied, in use, file exists, disk full) and what
// their answers do to the object and to the replace setting shared by the
// operation. Called on the verb loop's thread by the writer (restwrite.h).
#pragma once

#include <cstdint>

struct RestoreSpec_t;
struct RestoreData_t;
struct fileSpec_t;

// Prompt answers of the status callback.
constexpr int RP_ANSWER_ABORT = 101;
constexpr int RP_ANSWER_CONTINUE = 140;
constexpr int RP_ANSWER_YES = 141;
constexpr int RP_ANSWER_NO = 142;
constexpr int RP_ANSWER_RETRY = 143;
constexpr int RP_ANSWER_SKIP = 144;
constexpr int RP_ANSWER_ALL = 904;
constexpr int RP_ANSWER_NONE = 905;

// The operation's replace setting, which every consumer of the restore
// shares (DccRestoreGlobalData): its REPLACE value, and in *replaceMode
// (when given) the open mode it implies. A restore object without one
// (PROMPT, ask) remembers no answer for all objects.
int rcGetReplaceFile(void* rObj, int* replaceMode);
// An answer for all objects: the shared REPLACE value becomes replaceFile,
// and this object's status record shows it.
void rcSetReplaceFile(void* rObj, int replaceFile);
// The object's open mode (rd->replaceMode) and the status record's REPLACE
// value from the shared setting as it stands: YES checked, ALL at once,
// else ask. Taken before every open, so that an answer another consumer
// gave meanwhile counts for this object too.
void rcSetOverWrite(void* rObj, RestoreData_t* rd);

// Each answers 143 to open again, 159 to skip the object, 101 to abort, 0
// to go on, or the answer itself.
int rcHandleAccessCallBack(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);
int rcHandleInUseCallBack(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);
int rcHandleFileExistsCallBack(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);
// rc is 111 or 431.
int rcHandleDiskFullCallBack(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, int rc);

// The name space of a file space's root as the volume information asks for
// it; a directory under it is always restored.
constexpr uint32_t RP_NS_VOLUME_ROOT = 7;

// Whether a directory answered by the server (path, name) is restored for
// the request's source, directories-only and PRESERVEPATH settings: object
// is its query specification, destination the request's redirection (null
// when it has none). 1 needed, 0 not.
int rcIsDirectoryNeeded(RestoreSpec_t* spec, fileSpec_t* destination, fileSpec_t* object,
                        char* path, char* name);
