// Environment table.
#include "common/ut/envtable.h"

#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "envtable.cpp";

char* envRVQ_LOG = nullptr;
char* envRVQ_DIR = nullptr;
char* envRVQ_CONFIG = nullptr;
char* envLANG = nullptr;
char* envRVQI_LOG = nullptr;
char* envRVQI_DIR = nullptr;
char* envRVQI_CONFIG = nullptr;
char* envODBC_CONFIG = nullptr;
char* envODBC_DIR = nullptr;
char* envODBC_LOG = nullptr;
char* envSAGUI = nullptr;

envVarListEntry envVarList[] = {
    {"RVQ_LOG", &envRVQ_LOG},         {"RVQ_DIR", &envRVQ_DIR},
    {"RVQ_CONFIG", &envRVQ_CONFIG},   {"LANG", &envLANG},
    {"RVQI_LOG", &envRVQI_LOG},       {"RVQI_DIR", &envRVQI_DIR},
    {"RVQI_CONFIG", &envRVQI_CONFIG}, {"RVQODBC_CONFIG", &envODBC_CONFIG},
    {"RVQODBC_DIR", &envODBC_DIR},    {"RVQODBC_LOG", &envODBC_LOG},
    {"RVQG_DIR", &envSAGUI},          {"", nullptr},
};

namespace {

// A caller's row name need not be terminated inside its field: it is read
// only up to the field's end.
bool rowName(const envVarListEntry& row, char (&name)[ENV_VARNAME_LEN + 1]) {
  size_t n = strnlen(row.varName, ENV_VARNAME_LEN);
  memcpy(name, row.varName, n);
  name[n] = '\0';
  return n > 0;
}

// A variable that names an installation directory (RVQ_DIR and its kin), or
// any of the interface library's (RVQI_): the catalogues and libraries found
// through them are trusted, and the interface library runs inside its
// caller's process, so a process that runs with more privilege than its caller
// (a set-user-id program) never takes them from the caller's environment.
bool namesInstallDir(const char* name) {
  size_t n = strlen(name);
  return (n >= 4 && strcmp(name + n - 4, "_DIR") == 0) || strncmp(name, "RVQI_", 5) == 0;
}

}  // namespace

void euGetEnvironment(envVarListEntry* table) {
  if (table == nullptr) table = envVarList;
  char name[ENV_VARNAME_LEN + 1];
  for (int i = 0; rowName(table[i], name); i++) {
    const char* value = namesInstallDir(name) ? secure_getenv(name) : getenv(name);
    if (table[i].varValue == nullptr) continue;
    if (*table[i].varValue != nullptr) rvqFree(*table[i].varValue, trSrcFile, __LINE__);
    // A copy that cannot be made leaves the global null, as if unset.
    *table[i].varValue = value ? StrDup(value) : nullptr;
    TRACE(TR_CONFIG, "vars[%d].varName: %s, vars[%d].varValue: \"%s\"\n", i, name, i,
          *table[i].varValue ? *table[i].varValue : "NULL");
  }
}

void euFreeEnvironment(envVarListEntry* table) {
  if (table == nullptr) table = envVarList;
  char name[ENV_VARNAME_LEN + 1];
  for (int i = 0; rowName(table[i], name); i++) {
    if (table[i].varValue == nullptr) continue;
    if (*table[i].varValue != nullptr) rvqFree(*table[i].varValue, trSrcFile, __LINE__);
    *table[i].varValue = nullptr;
  }
}
