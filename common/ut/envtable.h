// Environment table: the variables that steer where the client finds its
// installation, options files and logs, read once at core start-up into
// process-wide heap copies. Every later reader uses the copies. Start-up and
// shut-down call it on the main thread; no lock.
#pragma once

constexpr int ENV_VARNAME_LEN = 36;

struct envVarListEntry {
  char varName[ENV_VARNAME_LEN];  // empty ends a table
  char** varValue;                // receives a heap copy of the value, or null when unset
};

// The copies of the default table; null when the variable is unset (or its
// copy could not be made).
extern char* envRVQ_LOG;
extern char* envRVQ_DIR;
extern char* envRVQ_CONFIG;
extern char* envLANG;
extern char* envRVQI_LOG;
extern char* envRVQI_DIR;
extern char* envRVQI_CONFIG;
extern char* envODBC_CONFIG;
extern char* envODBC_DIR;
extern char* envODBC_LOG;
extern char* envSAGUI;

// The default table: 11 rows and the empty row that ends it.
extern envVarListEntry envVarList[];

// Reads every row of the table (the default table when null). A copy made by
// an earlier read is freed before the new one is stored.
void euGetEnvironment(envVarListEntry* table);
// Frees every copy of the table (the default table when null) and nulls each
// receiving global; harmless when repeated.
void euFreeEnvironment(envVarListEntry* table);
