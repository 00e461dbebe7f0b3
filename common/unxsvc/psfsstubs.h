// The special-file handles and the fixed answers of the file-system platform
// calls: nothing on this system is a special file, and the disaster-recovery,
// power-management, HFS-name and NSS-volume services do not exist here.
// Callers: the file layer and the backup and restore engines. Takes no lock.
#pragma once

#include <cstdint>
#include <cwchar>

struct fileSpec_t;
struct FileHandle;  // the file layer's handle; its layout is the file layer's
struct C2C;
struct Sess_o;
// What psIsSpecialFile would report of a special file; no special file exists
// here, so its layout is left to a platform that has them.
struct psSpecialFileFlags_t;

// Where a file handle keeps its special handle, installed by the file layer,
// which owns the handle's layout. Null removes it.
using psSpecialSlotFunc = void** (*)(FileHandle* fh);
void psSetSpecialSlotFunc(psSpecialSlotFunc func);

// 0: nothing is a special file; flags are not touched.
int psIsSpecialFile(fileSpec_t* spec, long mode, psSpecialFileFlags_t* flags);
// A new special handle (a one-word record, never filled) for the file handle's
// special-handle slot; null when memory is short.
void* psSpecialOpen(FileHandle* fh, long mode, fileSpec_t* spec);
// The whole length reported done (*done, when not null); the data is not
// touched. 0.
int psSpecialRead(FileHandle* fh, void* buf, unsigned len, unsigned* done);
int psSpecialWrite(FileHandle* fh, void* buf, unsigned len, unsigned* done);
// Frees the record in the handle's special-handle slot and clears the slot;
// nothing for a null handle or while no slot function is installed.
void psSpecialClose(FileHandle* fh);

// Copies in to out unchanged: names carry no bracketed parts here.
void psParseBrackets(const char* in, char* out);

// ---- Fixed answers: the arguments are not looked at ----
int setExtendedAttributes(const char* name, int xattrByte, int mode, uint16_t ccsid,
                          uint16_t flags);                  // 0
int psSetSystemObjectSpec(fileSpec_t* spec, void* object);  // 0
int psSetVolStatusBits(fileSpec_t* spec);                   // 0
int psIsNSSVolume(fileSpec_t* spec);                        // 0
void psConstructDRFSName(char* name);                       // nothing
int psIsDRSupported();                                      // 0
int psImageRebootMachine();                                 // 0
void psInitCliCrashHandler();                               // nothing
void psEndCliCrashHandler();                                // nothing
unsigned long psPwrMgmtGetTotalTimeSlept();                 // 0
int psPowerThread(void* arg);                               // 0
int psSetTimeToWakeUp(unsigned long seconds);               // 0
int psSupportsPowerMgmt();                                  // 0
// 0, name unchanged: no HFS names here.
int psCuUtConvertFromHFS(char* name, unsigned char kind);
int psCuUtConvertFromHFS(wchar_t* name, unsigned char kind);
int psCuUtConvertToHFS(char* name, unsigned char kind);
int psCuUtConvertToHFS(wchar_t* name, unsigned char kind);
void psIcTestMainMenu(C2C* c2c, long arg, Sess_o* sess);  // nothing
