// The machine identifier: made once, kept in the machine identifier file
// "/etc/QLMGUID" (53-byte header line, then the 16-byte record) and read by every
// later process. Entry points return the identifier status codes of guid.h.
#pragma once

#include "shared/guid/guid.h"

unsigned qlm_guid_init();
unsigned qlm_guid_terminate();
unsigned qlm_guid_read(unsigned char id[16]);
unsigned qlm_guid_write(const unsigned char id[16]);
unsigned qlm_guid_generate(unsigned char id[16]);

unsigned psReadGuid(unsigned char id[16]);
unsigned psWriteGuid(const unsigned char id[16]);
unsigned psGenerateGuid(unsigned char id[16]);

// The file's path; "/etc/QLMGUID" unless a test has pointed it elsewhere
// (null restores the default).
const char* psGuidFilePath();
void psSetGuidFilePath(const char* path);

// Puts LANG (the message locale, "en_US" for none or "C") and the identifier
// catalogue path into NLSPATH, keeping a previous NLSPATH behind ":". -1 when
// memory runs out, else 0.
int psSetNlsPath();
// Copies "/opt/quelm/guid/" into buf (at least 17 bytes); returns 0.
int psGetInstallPath(char* buf);
