// The settings written after the pattern of INCLUDE.FS, INCLUDE.IMAGE,
// INCLUDE.FS.NAS and INCLUDE.SIZE: checked pair by pair while the include/
// exclude list reads the statement, kept by the statement's entry, printed by
// the detailed listing. No lock: an entry's values are written before it is
// linked into its list (the list's lock covers them).
#pragma once

#include <cstdio>
#include <string>

#include "common/opt/optiontable.h"

class clientOptions;
struct mxInclExcl;

// Snapshot providers.
constexpr unsigned char IE_PROV_NONE = 0, IE_PROV_KIPO = 1, IE_PROV_VSS = 2, IE_PROV_LVM = 3,
                        IE_PROV_WLF2 = 4;
// INCLUDE.FS.NAS table of contents.
constexpr unsigned char IE_TOC_NO = 0, IE_TOC_YES = 1, IE_TOC_PREFERRED = 2;

// Base of the values of one statement: a private options object into which
// the values parsed by the general option rules are written, as an options
// file would write them.
class DccIEOptVal {
 public:
  explicit DccIEOptVal(cliType_t type, bool withOptions = true);
  virtual ~DccIEOptVal();
  DccIEOptVal(const DccIEOptVal&) = delete;
  DccIEOptVal& operator=(const DccIEOptVal&) = delete;
  bool built() const { return built_; }
  clientOptions* opts() const { return opts_; }

 private:
  clientOptions* opts_ = nullptr;  // owned
  bool built_ = false;
};

class DccIEOptValFs : public DccIEOptVal {
 public:
  explicit DccIEOptValFs(cliType_t type);
  static int validateOptVal(unsigned short optionId, char* name, char* value, mxInclExcl* entry);
  void setOverrideFlag(unsigned short optionId, int on);
  void resetOptVal();

  bool fileLevelGiven = false;
  unsigned char fileLevelType = 0;  // 0 dynamic, 1 snapshot
  unsigned char memEff = 0;
  bool diskCacheMethod = false;
  char diskCacheLoc[1279] = {};
  unsigned char providerFs = IE_PROV_NONE;
  bool providerFsGiven = false;
  unsigned char dynamicImage = 2;  // 1 yes, 2 no
  bool dynamicImageGiven = false;
  bool gapSizeGiven = false;
  unsigned char providerImage = IE_PROV_NONE;
  bool providerImageGiven = false;
  bool preCmdGiven = false, postCmdGiven = false, cacheLocGiven = false, cacheSizeGiven = false;
  bool idleRetriesGiven = false, idleWaitGiven = false, memEffGiven = false,
       memEffDiskGiven = false, diskCacheLocGiven = false;
};

class DccIEOptValNAS : public DccIEOptVal {
 public:
  explicit DccIEOptValNAS(cliType_t type) : DccIEOptVal(type, false) {}
  static int validateOptVal(unsigned short optionId, char* name, char* value, mxInclExcl* entry);

  unsigned given = 0;
  unsigned char toc = IE_TOC_NO;
  unsigned char optSource = 0;
};

class DccIEOptValSize : public DccIEOptVal {
 public:
  explicit DccIEOptValSize(cliType_t type) : DccIEOptVal(type, false) {}
  static int validateOptVal(unsigned short optionId, char* name, char* value, mxInclExcl* entry);
};

// 1 for mode 1 with function 10, 11, 16 or 21.
int mxSupportsOptionValues(int mode, int function);
// Checks one name=value pair of the entry's statement and keeps it:
// 0, 102, 400 (or the option's own code). The entry's option source is used.
int mxValidateOptionValue(char* name, char* value, mxInclExcl* entry);
// Destroys the entry's option values; 0.
int CleanUpOptValues(mxInclExcl* entry);

// The settings of one include entry for the detailed listing: 0, 102 without
// an entry.
int PrintIEDetails(const mxInclExcl* entry, FILE* out);
// The same text, appended to out.
int ieDetailsText(const mxInclExcl* entry, std::string* out);
void TraceIEOptValues(unsigned char traceClass, const mxInclExcl* entry);
