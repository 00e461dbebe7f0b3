// Plug-in files on this platform: the plug-in directory, the libPlug* files in
// it, loading one with every symbol resolved and asking for its entry points;
// also the process's one handle of the security library. Called by the
// plug-in loader and the access-control units. Keeps no lock: the security
// library's handle is made once (std::call_once).
#pragma once

// One name of a list of directories or files.
constexpr unsigned PI_NAME_MAX = 1022;  // characters of a name, without its zero
struct piNameList {
  char name[PI_NAME_MAX + 1];
  piNameList* next;
};

// Status words of the list builders: the high byte the outcome, the next
// byte the function (1 directory list, 2 candidate list).
constexpr unsigned PI_STAT_DIRLIST_MADE = 0x00010000u;
constexpr unsigned PI_STAT_DIRLIST_EXISTS = 0xC2010000u;
constexpr unsigned PI_STAT_CANDLIST_MADE = 0x00020000u;
// The candidate list existed already, or no directory list was given.
constexpr unsigned PI_STAT_CANDLIST_EXISTS = 0xC2020000u;
// Added to the candidate list's status: a directory could not be opened.
constexpr unsigned PI_STAT_OPENDIR_FAILED = 0xC4000000u;
// Added to the candidate list's status: no plug-in file was found.
constexpr unsigned PI_STAT_NO_FILE = 0xC1000000u;

// The plug-in directory into out (room for 1024 bytes): the installation
// directory followed by "plugins" when that is a directory; the default
// installation directory's when that path does not exist. When the path
// exists but is no directory, out is set to "" (no plug-in directory). 0.
int psGetPluginInstallDir(char* out);
// With *list null: *list = a one-node list of the plug-in directory, status
// PI_STAT_DIRLIST_MADE, 1. Otherwise nothing changes, status
// PI_STAT_DIRLIST_EXISTS, 0.
unsigned char psPluginMakeDirList(piNameList** list, unsigned* status);
// Appends "<dir>/<entry>" to *out for every entry named libPlug* of every
// directory of dirs, directories in list order and entries in reading order;
// the number of names (modulo 256). A directory that cannot be opened frees
// what was found and gives 0 with PI_STAT_OPENDIR_FAILED added.
unsigned char psPluginMakeCandidateList(piNameList* dirs, piNameList** out, unsigned* status);
// Frees a list made above; null is allowed.
void psPluginFreeList(piNameList* list);

// Loads file with all its symbols resolved and stores the loader's handle in
// *handle (null when loading failed); 1 when the file has the entry
// piQueryApp, else 0. Failures are logged with the loader's text.
int psPluginIsValid(char* file, int** handle);
// The address of the named entry, or null (logged).
void* psGetProcAddress(int* handle, char* name);
// Unloads; 0, or -1 when the system refuses.
int psPluginUnload(int* handle);

// The named entry of the security library "libsec.so", loaded on first use and
// kept for the process; null when the library or the entry is missing.
void* psGetFunctionPointer(const char* name);
