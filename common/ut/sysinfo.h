// The system information report's common sections: one function per section,
// each writing its header and content to the open report (or the console).
// Called by the command-line client's QUERY SYSTEMINFO, which opens the report
// (siOpenReport, common/unxsvc/sireport.h) and passes what the options, the
// include/exclude list and the crypto layer know. No lock.
#pragma once

#include <cstdio>

struct Sess_o;

// Bits of the usable-cipher map passed to QuerySystemInfoENCRYPT.
constexpr unsigned SI_CIPHER_DES56 = 0x1;
constexpr unsigned SI_CIPHER_AES128 = 0x2;

// Prints the include/exclude list in effect as its query does.
typedef void (*siInclExclPrinter_t)(void* list, FILE* out);

void QuerySystemInfoCLUSTER(FILE* out);
// optFile: the client options file named in the options object.
void QuerySystemInfoRVQOPTFILE(const char* optFile, FILE* out);
// installDir: the installation directory option; null without options.
void QuerySystemInfoRVQSYSFILE(const char* installDir, FILE* out);
void QuerySystemInfoENV(FILE* out);
void QuerySystemInfoERRORLOG(const char* errorLog, FILE* out);
// file null: the installation directory and everything below it.
void QuerySystemInfoFILE(char* file, FILE* out);
void QuerySystemInfoFILESNOTTOBACKUP(FILE* out);
void QuerySystemInfoINCLEXCL(siInclExclPrinter_t print, void* list, FILE* out);
void QuerySystemInfoKEYSNOTTORESTORE(FILE* out);
void QuerySystemInfoTOKENPRIVILEGES(FILE* out);
void QuerySystemInfoMSINFO(FILE* out);
void QuerySystemInfoOSINFO(FILE* out);
// cipherMap: SI_CIPHER_* bits of the ciphers that can be used.
void QuerySystemInfoENCRYPT(unsigned cipherMap, FILE* out);
void QuerySystemInfoREGISTRY(FILE* out);
void QuerySystemInfoSCHEDLOG(const char* schedLog, FILE* out);
void QuerySystemInfoSFP(char* file, FILE* out);
void QuerySystemInfoSYSTEMOBJECT(Sess_o* sess, FILE* out);
void QuerySystemInfoQD9UDB(Sess_o* sess, FILE* out, char* database);
