// The platform's sections of the system information report: cluster, system
// options file, environment, file information, operating system and limits.
// Called by the report's common sections (common/ut/sysinfo.h) with the
// section name and the open report; each writes its header and its lines.
#pragma once

#include <sys/stat.h>

#include <cstdio>

struct Sess_o;

// Where the installation puts the programs and the system options file.
constexpr const char* SI_DEFAULT_INSTALL_DIR = "/opt/quelm/kvr/client/ba/bin";
constexpr const char* SI_DEFAULT_SYS_FILE = "/opt/quelm/kvr/client/ba/bin/rvq.sys";

// Only when the file subsystem reached the cluster service: the header and
// the cluster name; otherwise nothing at all.
void psQuerySystemInfoCLUSTER(const char* name, FILE* out);
// The header and a copy of the system options file: the installation
// directory + "/rvq.sys", or SI_DEFAULT_SYS_FILE when installDir is null
// (no options object); with hideSecrets the values of secret options are
// masked (siWriteOptionsFile).
void psQuerySystemInfoRVQSYSFILE(const char* installDir, const char* name, FILE* out,
                                 bool hideSecrets = false);
// The header and every environment entry of the process, in its order.
void psQuerySystemInfoENV(const char* name, FILE* out);
// The header and the file information of file, or of the default
// installation directory and everything below it when file is null.
void psQuerySystemInfoFILE(const char* file, const char* name, FILE* out);
// The header, the host name, the system's identity and the resource limits.
void psQuerySystemInfoOSINFO(const char* name, FILE* out);

// Sections without content on this platform: they write nothing.
void psQuerySystemInfoFILESNOTTOBACKUP(const char* name, FILE* out);
void psQuerySystemInfoKEYSNOTTORESTORE(const char* name, FILE* out);
void psQuerySystemInfoTOKENPRIVILEGES(const char* name, FILE* out);
void psQuerySystemInfoMSINFO(const char* name, FILE* out);
void psQuerySystemInfoREGISTRY(const char* name, FILE* out);
void psQuerySystemInfoSFP(const char* file, const char* name, FILE* out);
void psQuerySystemInfoSYSTEMOBJECT(Sess_o* sess, const char* name, FILE* out);

// The label on a line, then the current and maximum limit of the resource
// (RLIMIT_*), "infinite" for the system's infinity, and an empty line.
void siShowLimit(const char* label, int resource, FILE* out);
// The information block of dir + "/" + name (name alone for an empty dir),
// read without following a final link; a directory is followed by the blocks
// of everything below it, depth first. Links are reported, never entered.
void siGetFileInfo(const char* dir, const char* name, FILE* out);
// One file information block from a status record.
void siWriteFileInfo(const char* path, const struct stat* st, FILE* out);
