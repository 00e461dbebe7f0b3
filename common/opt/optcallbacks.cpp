// The option callbacks. List callbacks check every item before they store any,
// so a refused value leaves the object as it was; a check-only call (apply 0)
// changes nothing.
#include "common/opt/optcallbacks.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/string/strutils.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pssock.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

// Turns the text of an option's value into fields, lists and flags of a clientOptions object. A
// callback tokenizes the value into the caller's scratch buffer work, checks it, and writes to the
// object when apply is set. Several list options run the same item code twice through
// checkThenStore, first checking, then storing. The node-name callbacks read marks in ctl that the
// other one sets, so the order in which options arrive matters. Some callbacks also act outside
// the object, on tracing, mounts or number formats. Commas in value may become blanks in place, so
// callers must pass writable text.
static const char trSrcFile[] = "optcallbacks.cpp";

// rvqFree reports a null block; owned pointers here are often still none.
#define OPT_FREE(p)   \
  do {                \
    if (p) dsFree(p); \
  } while (0)

namespace {

// With its terminator the longest item fills 1024 bytes. forEachItem accepts an item of 1023
// characters and refuses one of 1024 with RC_OPT_INVALID.
constexpr size_t kItemMax = 1023;  // longest list item
constexpr size_t kNodeMax = 64;    // longest node name
// The next item of a split value: 1 with the item in tok, 0 at the end, or
// a code (402 quoting, 400 too long).
int nextItem(char** cur, char* tok) {
  while (**cur == ' ' || **cur == '\t') ++*cur;
  // Trailing blanks have been skipped by now, so a value that ends in blanks ends the walk here
  // and yields no empty last item.
  if (!**cur) return 0;
  // Failures come back negated so that they cannot be mistaken for 1, an item, or 0, the end.
  // forEachItem turns the sign round again.
  int rc = GetQuotedToken(cur, tok);
  if (rc == RC_QUOTE_ERROR) return -RC_OPT_BAD_QUOTES;
  if (rc != 0) return -RC_OPT_INVALID;
  return 1;
}

// Calls each() with every item of a private copy of value in work; an item
// over kItemMax, a quoting fault or each()'s first non-zero code ends the walk.
template <class Each>
int forEachItem(const char* value, char* work, Each&& each) {
  // The walk moves through a copy, so value itself is still whole when a second pass reads it.
  char* text = StrDup(value);
  if (!text) return RC_NO_MEMORY;
  char* cur = text;
  int rc = RC_OK;
  int got;
  while ((got = nextItem(&cur, work)) == 1) {
    // The length is tested before each() sees the item; the item code relies on this when it
    // copies work into its own buffers with strcpy.
    if (strlen(work) > kItemMax) {
      rc = RC_OPT_INVALID;
      break;
    }
    // The item travels in work, not as an argument, so each() must read the same buffer that was
    // passed to forEachItem. A non-zero result need not be a real return code:
    // optAutomountCallback uses -1 to end the walk early.
    rc = each();
    if (rc) break;
  }
  // A negative result came from nextItem, not from each(). A walk stopped by a break leaves got at
  // 1, so the code already in rc is kept.
  if (got < 0) rc = -got;
  OPT_FREE(text);
  return rc;
}

// A list value is checked whole before anything of it is stored: the first
// pass only checks (store false), the second, run when apply is 1, stores.
template <class Item>
int checkThenStore(const char* value, char* work, int apply, Item&& item) {
  // The item code learns from its store argument which pass it is in. With the items "a b" and
  // apply 1 it is called four times: a and b with false, then a and b with true. A fault in b
  // therefore shows before a is stored.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !apply) break;
    int rc = forEachItem(value, work, [&] { return item(pass == 1); });
    if (rc) return rc;
  }
  return RC_OK;
}

// Replaces the first comma by a blank.
void firstCommaToBlank(char* value) {
  // Only one comma is replaced. In "30,S,x" the result is "30 S,x", so the second word is "S,x"
  // and a caller that expects a single letter refuses it.
  char* c = strchr(value, ',');
  if (c) *c = ' ';
}

// Accepts one whole number and leaves out untouched on failure. An empty word, a value beyond long
// long and any trailing text other than blanks or tabs are all refused, so "12k" fails while "12 "
// gives 12.
bool readNumber(const char* tok, long long* out) {
  if (!*tok) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, and "010" is read as
  // octal and gives 8.
  long long v = strtoll(tok, &end, 0);
  if (end == tok || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  *out = v;
  return true;
}

// Writes exactly sizeof(T) bytes, whatever the field's real type is. Callers name T explicitly so
// that it matches the field's width; a wider T would overwrite the next option's value.
template <typename T>
void storeAs(void* field, T v) {
  memcpy(field, &v, sizeof v);
}

// Adds a copy of text at the end of the list, so the list keeps the order in which values were
// given. bytes asks for a minimum block size, and 0 means just the text and its terminator.
int appendText(optTextList_t** list, const char* text, size_t bytes) {
  optTextList_t* n = static_cast<optTextList_t*>(dsCalloc(1, sizeof(optTextList_t)));
  if (!n) return RC_NO_MEMORY;
  size_t len = strlen(text);
  // With bytes 1024 and a 10-character text the block is 1024 bytes and the rest stays zero. When
  // bytes does not exceed the length, len + 1 is used instead, so there is room for the terminator
  // in either case, and the zeroed block supplies it.
  n->text = static_cast<char*>(dsCalloc(1, bytes > len ? bytes : len + 1));
  if (!n->text) {
    // The node is not linked yet, so it can be freed and the list stays as it was.
    OPT_FREE(n);
    return RC_NO_MEMORY;
  }
  memcpy(n->text, text, len);
  optTextList_t** tail = list;
  while (*tail) tail = &(*tail)->next;
  *tail = n;
  return RC_OK;
}

// Puts the copy at the head, so the newest text comes first, the reverse of appendText.
int pushText(optTextList_t** list, const char* text) {
  optTextList_t* n = static_cast<optTextList_t*>(dsCalloc(1, sizeof(optTextList_t)));
  if (!n) return RC_NO_MEMORY;
  n->text = StrDup(text);
  if (!n->text) {
    OPT_FREE(n);
    return RC_NO_MEMORY;
  }
  n->next = *list;
  *list = n;
  return RC_OK;
}

// One node name word; 0 with the upper-cased name in work, 400 or 407.
int readNodeName(char* value, char* work) {
  // Only the first word is read and what follows it is ignored. work must hold OPT_WORK_BUF_LEN
  // bytes.
  char* cur = value;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
  size_t len = strlen(work);
  if (len == 0 || len > kNodeMax) return RC_OPT_INVALID;
  // Names are stored in upper case, and the node-name callbacks compare them with strcmp, which
  // depends on both sides having been folded this way.
  StrUpper(work);
  if (optCheckNodeName(work)) return RC_OPT_NODENAME_CHAR;
  return RC_OK;
}

// Domain keywords of DOMAIN, tried in this order.
struct DomainKeyword {
  const char* word;
  int minLen;
  // Zero marks a keyword that is recognised only so that it can be refused.
  unsigned bit;
};
// domainPass takes the first row that matches, so the order of the rows decides if a word could
// fit more than one.
const DomainKeyword kDomainKeywords[] = {
    {"ALL-LOFS", 8, OPT_DOM_ALL_LOFS},
    {"ALL-NFS", 7, OPT_DOM_ALL_NFS},
    {"ALL-AUTO-NFS", 12, OPT_DOM_ALL_AUTO_NFS},
    {"ALL-AUTO-LOFS", 13, OPT_DOM_ALL_AUTO_LOFS},
    {"SYSTEMOBJECT", 7, 0},
    {"SYSTEMSTATE", 8, 0},
    {"ALL-LOCAL", 9, OPT_DOM_ALL_LOCAL},
};

// One pass over the DOMAIN items; stores only when apply is 1.
int domainPass(clientOptions* o, char* value, char* work, int apply) {
  return forEachItem(value, work, [&]() -> int {
    // A leading '-' marks an exclusion. For "-/home" the name looked at is "/home".
    bool excl = work[0] == '-';
    char* name = excl ? work + 1 : work;
    char upper[OPT_WORK_BUF_LEN];
    // The keyword test uses an upper-case copy, so keywords match in either case while a
    // file-system name keeps its own spelling.
    strcpy(upper, name);
    StrUpper7Bit(upper);
    const DomainKeyword* kw = nullptr;
    for (const DomainKeyword& k : kDomainKeywords)
      if (Abbrev(upper, k.word, k.minLen)) {
        kw = &k;
        break;
      }
    if (kw && kw->bit) {
      // A group keyword cannot be excluded: "-ALL-LOCAL" is refused, while "-/home" is accepted if
      // the platform's check takes it.
      if (excl) return RC_OPT_INVALID;
      if (apply) {
        // Only the request for the group is recorded here, once as a keyword bit and once as a grp
        // flag. No file systems are looked up or added to domainList at this point.
        o->ctl.domainKeywords |= kw->bit;
        switch (kw->bit) {
          case OPT_DOM_ALL_LOFS: o->ctl.grpAllLofs = 1; break;
          case OPT_DOM_ALL_NFS: o->ctl.grpAllNfs = 1; break;
          case OPT_DOM_ALL_AUTO_NFS: o->ctl.grpAllAutoNfs = 1; break;
          case OPT_DOM_ALL_AUTO_LOFS: o->ctl.grpAllAutoLofs = 1; break;
          case OPT_DOM_ALL_LOCAL: o->ctl.grpAllLocal = 1; break;
        }
      }
      return RC_OK;
    }
    if (kw) return RC_OPT_INVALID;  // no system-object domains on this platform
    char stored[OPT_WORK_BUF_LEN];
    // The platform's check runs in both passes. It also supplies, in stored, the form of the name
    // that goes into the list.
    int rc = psDomainCallBack(name, stored);
    if (rc || !apply) return rc;
    // Exclusions go into a separate list through the free function, which has no explicit-entry
    // handling. Nothing is removed from domainList here.
    if (excl) return optAddDomainEntry(stored, &o->excludedDomains) ? RC_OK : RC_NO_MEMORY;
    // Must be set just before the member optAddDomainEntry, which reads it to place this name
    // behind the names listed explicitly so far.
    o->ctl.addAfterExplicit = 1;
    return o->optAddDomainEntry(stored, &o->domainList) ? RC_OK : RC_NO_MEMORY;
  });
}

}  // namespace

// Returns 1 for a name with a control character, '*' or '#', and 0 otherwise. Length and emptiness
// are not looked at; callers test those themselves.
int optCheckNodeName(const char* name) {
  // Reading the bytes as unsigned matters: where char is signed, bytes from 0x80 up would be
  // negative and would wrongly count as below 0x20.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (*p < 0x20 || *p == 0x7F || *p == '*' || *p == '#') return 1;
  return 0;
}

// Blanks are refused up front because readNodeName looks at the first word only and would
// otherwise accept "NODE1 x" on the strength of "NODE1".
bool optIsNodeName(const char* name) {
  if (!name || !*name || strpbrk(name, " \t") || strlen(name) >= OPT_WORK_BUF_LEN) return false;
  // readNodeName takes writable text, so it works on a copy of the caller's constant string.
  std::string copy = name;
  char work[OPT_WORK_BUF_LEN];
  return readNodeName(copy.data(), work) == RC_OK;
}

// Turns commas outside quotes into blanks, in place: a,"b,c",d becomes a "b,c" d. A quote ends
// only at the same character that opened it, and after an unclosed quote the remaining commas
// stay. A null text is accepted and does nothing.
void replaceNonQuotedCommas(char* text) {
  char quote = 0;
  for (char* p = text; p && *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == ',') {
      *p = ' ';
    }
  }
}

// ---------------------------------------------------------------------------
// DOMAIN, DOMAIN.IMAGE, DOMAIN.NAS

int optDomainCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                      int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  if (!*value) return RC_INVALID_PARM;
  replaceNonQuotedCommas(value);
  // The check comes before grpImplicitLocal is cleared, so a refused DOMAIN value leaves the
  // default domain in force.
  int rc = domainPass(o, value, work, 0);
  if (rc || !apply) return rc;
  // Any DOMAIN value replaces the default of all local file systems.
  o->ctl.grpImplicitLocal = 0;
  return domainPass(o, value, work, 1);
}

int optImgDomainCallback(clientOptions* o, char* value, char* work, int line,
                         const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  if (!*value) return RC_INVALID_PARM;
  replaceNonQuotedCommas(value);
  // This has its own two passes because the exclusions of the whole value must be gathered before
  // any can be applied, which checkThenStore has no step for.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !apply) break;
    DomainEntryList* excluded = nullptr;
    int rc = forEachItem(value, work, [&]() -> int {
      bool excl = work[0] == '-';
      char* name = excl ? work + 1 : work;
      char upper[OPT_WORK_BUF_LEN];
      strcpy(upper, name);
      StrUpper7Bit(upper);
      if (Abbrev(upper, "ALL-LOCAL", 9)) {
        if (excl) return RC_OPT_INVALID;
        if (pass == 1) {
          o->ctl.domainKeywords |= OPT_DOM_ALL_LOCAL;
          // Unlike DOMAIN, ALL-LOCAL is expanded at once, so that exclusions later in the same
          // value have the local names to work on. Any failure of the expansion is reported as
          // lack of memory.
          if (o->optGetLocalFS(0)) return RC_NO_MEMORY;
        }
        return RC_OK;
      }
      char stored[OPT_WORK_BUF_LEN];
      int crc = psDomainCallBack(name, stored);
      if (crc || pass == 0) return crc;
      DomainEntryList** list = excl ? &excluded : &o->imgDomains;
      return optAddDomainEntry(stored, list) ? RC_OK : RC_NO_MEMORY;
    });
    // Removal runs after the last item, so "/fs1 -/fs1" and "-/fs1 /fs1" give the same result. It
    // works on the whole imgDomains list, including names left there by earlier DOMAIN.IMAGE
    // values.
    if (rc == RC_OK && pass == 1) o->optDomainRemoveEntries(excluded, &o->imgDomains);
    // The exclusion list lives for one pass only and is freed on failure too, before rc is
    // returned.
    optFreeDomainList(&excluded);
    if (rc) return rc;
  }
  return RC_OK;
}

int optNasDomainCallback(clientOptions* o, char* value, char* work, int line,
                         const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  if (!*value) return RC_INVALID_PARM;
  replaceNonQuotedCommas(value);
  return checkThenStore(value, work, apply, [&](bool store) -> int {
    char upper[OPT_WORK_BUF_LEN];
    strcpy(upper, work);
    StrUpper7Bit(upper);
    // One byte more than the work buffer, for the slash put in front of ALL-NAS.
    char stored[OPT_WORK_BUF_LEN + 1];
    if (Abbrev(upper, "ALL-NAS", 7)) {
      if (store) o->ctl.domainKeywords |= OPT_DOM_ALL_NAS;
      // The keyword is listed as if it were a file-space name, in the case it was typed: "all-nas"
      // is stored as "/all-nas". Other names are stored as they stand, without the platform check
      // that DOMAIN makes.
      stored[0] = '/';
      strcpy(stored + 1, work);
    } else {
      strcpy(stored, work);
    }
    if (store && !optAddDomainEntry(stored, &o->nasDomains)) return RC_NO_MEMORY;
    return RC_OK;
  });
}

// ---------------------------------------------------------------------------
// Mount points, AUTOMOUNT, SCHEDCMDEXCEPTION

int optMountPointCallback(clientOptions* o, char* value, char* work, int line,
                          const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)source;
  if (!*value) return RC_INVALID_PARM;
  replaceNonQuotedCommas(value);
  return checkThenStore(value, work, apply, [&](bool store) -> int {
    // There is nothing to test about a single mount point here, so the first pass serves only to
    // find quoting faults and overlong items anywhere in the value.
    if (!store) return RC_OK;
    int rc = appendText(&o->mountPoints, work, 0);
    // A VIRTUALMOUNTPOINT goes into both lists, other options that use this callback into
    // mountPoints only. For "/a /b" on empty lists, mountPoints holds /a, /b and vmpNames holds
    // /b, /a.
    if (rc == RC_OK && row->id == OPT_VIRTUALMOUNTPOINT) rc = pushText(&o->vmpNames, work);
    return rc;
  });
}

int optAutomountCallback(clientOptions* o, char* value, char* work, int line,
                         const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  if (!*value) return RC_INVALID_PARM;
  replaceNonQuotedCommas(value);
  // The automounter is not there: the items after this one are passed over.
  constexpr int kNoAutomounter = -1;
  int rc = checkThenStore(value, work, apply, [&](bool store) -> int {
    // Mounting is a real action on the system, so it is left to the storing pass; a check-only
    // call mounts nothing.
    if (!store) return RC_OK;
    int mrc = mountAutoFS(work);
    if (mrc == RC_NO_AUTOMOUNTER) {
      nlprintf(11106);
      return kNoAutomounter;
    }
    if (mrc == RC_AUTOMOUNT_UNREACHABLE)
      nlprintf(11107, work);
    else if (mrc != 0)
      nlprintf(11108, work);
    // Reached after a failed mount as well. The message has told the user, and the file system is
    // still listed.
    return appendText(&o->automounts, work, 0);
  });
  // A system without an automounter has been reported by message 11106 and does not make the
  // option invalid.
  return rc == kNoAutomounter ? RC_OK : rc;
}

int optSchedCmdExceptionCallback(clientOptions* o, char* value, char* work, int line,
                                 const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  if (!*value) return RC_INVALID_PARM;
  char* cur = value;
  // Just one token is taken, so an exception that contains blanks has to be quoted.
  int rc = GetQuotedToken(&cur, work);
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (rc) return RC_OPT_INVALID;
  if (strlen(work) >= 1024) return RC_OPT_INVALID;
  if (!apply) return RC_OK;
  return appendText(&o->schedCmdExceptions, work, 0);
}

// ---------------------------------------------------------------------------
// USERS, GROUPS, LANGUAGE

int optUserGroupCallback(clientOptions* o, char* value, char* work, int line,
                         const optionEntry* row, int apply, unsigned char source) {
  (void)work, (void)line, (void)source;
  // A check-only call accepts any text, and an empty value is accepted without changing the field.
  if (!apply || !*value) return RC_OK;
  for (char* p = value; *p; ++p)
    if (*p == '\t') *p = ' ';
  // The field holds a pointer to an owned heap string that grows with every USERS or GROUPS value;
  // a later value adds to the earlier ones and does not replace them.
  char** field = static_cast<char**>(o->GetFieldAddress(row->field));
  if (!field) return RC_OPT_INVALID;
  size_t old = *field ? strlen(*field) : 0;
  size_t add = strlen(value);
  // The text always begins and ends with a blank so that a name can be found
  // framed by blanks.
  char* text = static_cast<char*>(dsMalloc(old + add + 3));
  if (!text) {
    if (TR_CONFIG) trNlsPrintf(trSrcFile, __LINE__, row->id == OPT_USERS ? 21308 : 21309);
    return RC_NO_MEMORY;
  }
  if (*field)
    snprintf(text, old + add + 3, "%s%s ", *field, value);
  else
    snprintf(text, old + add + 3, " %s ", value);
  // The old text is a source of the snprintf above, so it must not be freed any earlier.
  OPT_FREE(*field);
  *field = text;
  return RC_OK;
}

int optLanguageCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                        int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  // Platforms with bit 0x400 take the language from the locale.
  if (o->platformSet & 0x400) return RC_OK;
  char* cur = value;
  int rc = GetQuotedToken(&cur, work);
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (rc) return RC_OPT_INVALID;
  StrLower7Bit(work);
  char abbrev[OPT_LANG_ABBREV_LEN];
  if (optLangToken2Abbrev(work, abbrev, 0) != RC_OK) return RC_OPT_INVALID;
  if (!apply) return RC_OK;
  // Large enough for a full installation directory plus the file name, so the length test below
  // sees the real path and not one cut short.
  char path[OPT_PATH_LEN + OPT_DIR_LEN];
  snprintf(path, sizeof path, "%s/rqc%s.txt", o->ctl.dsDir, abbrev);
  // Tested before either copy, so that langAbbrev and LANGUAGE change together or not at all.
  // dsDir must already be set when this option is applied.
  if (strlen(path) >= sizeof o->opt.LANGUAGE) return RC_OPT_INVALID;
  strcpy(o->ctl.langAbbrev, abbrev);
  strcpy(o->opt.LANGUAGE, path);
  o->optSetPreparsedLanguage();
  return RC_OK;
}

// ---------------------------------------------------------------------------
// Node names

int optMachineNameCallback(clientOptions* o, char* value, char* work, int line,
                           const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  int rc = readNodeName(value, work);
  if (rc || !apply) return rc;
  // The system file may not give the name that the virtual node already uses. The test needs
  // NODENAME to hold the virtual name, which it does while virtualNodeInEffect is set.
  if (o->validMode == OPT_SRC_SYSFILE && o->ctl.virtualNodeInEffect &&
      strcmp(work, o->opt.NODENAME) == 0)
    return RC_OPT_NODENAME_CONFLICT;
  // A virtual node name takes precedence: a NODENAME value arriving later is accepted and returns
  // RC_OK, but the stored name stays the virtual one.
  if (!o->ctl.virtualNodeInEffect) strcpy(o->opt.NODENAME, work);
  o->ctl.nodeNameSet = 1;
  return RC_OK;
}

int optVirtualNodeNameCallback(clientOptions* o, char* value, char* work, int line,
                               const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  int rc = readNodeName(value, work);
  if (rc || !apply) return rc;
  // A virtual node name is taken only from the user options file or the single options file. This
  // and the conflict tests below run only when the value is applied; a check-only call judges the
  // name alone.
  if (o->validMode != OPT_SRC_USERFILE && o->validMode != OPT_SRC_SINGLEFILE) return RC_OPT_INVALID;
  // nodeNameSet without virtualNodeInEffect means that NODENAME came from its own option, and the
  // two must differ. Once a virtual name is in effect this test is skipped, so repeating the same
  // virtual name is no conflict.
  if (o->ctl.nodeNameSet && !o->ctl.virtualNodeInEffect && strcmp(work, o->opt.NODENAME) == 0)
    return RC_OPT_NODENAME_CONFLICT;
  char host[PS_HOST_NAME_LEN + 1];
  psGetComputerName(host);
  // work is already in upper case, so the host name has to be folded as well for strcmp to find
  // them equal.
  StrUpper(host);
  if (strcmp(work, host) == 0) return RC_OPT_NODENAME_CONFLICT;
  // State changes start here, after the last test that can refuse, so a conflict leaves the node
  // name and the password settings alone.
  o->ctl.virtualNodeInEffect = 1;
  o->ctl.nodeNameSet = 1;
  strcpy(o->opt.NODENAME, work);
  o->opt.PASSWORDACCESS = 0;
  if (o->opt.ENCRYPTKEY == 1) o->opt.ENCRYPTKEY = 0;
  return RC_OK;
}

int optAsNodeNameCallback(clientOptions* o, char* value, char* work, int line,
                          const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)row;
  char* cur = value;
  // A token that cannot be read, bad quoting included, is treated as an empty name and so falls
  // under the rule for empty values below.
  if (GetQuotedToken(&cur, work) != 0) work[0] = '\0';
  size_t len = strlen(work);
  // Only the editor may pass an empty value; when applied, it clears ASNODENAME.
  if (len == 0 && source != OPT_FROM_EDITOR) return RC_OPT_INVALID;
  if (len > kNodeMax) return RC_OPT_INVALID;
  StrUpper(work);
  if (optCheckNodeName(work)) return RC_OPT_NODENAME_CHAR;
  if (apply) strcpy(o->opt.ASNODENAME, work);
  return RC_OK;
}

int optDPNodeCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                      int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  // A check-only call accepts anything; syntax and length are looked at only when the value is
  // stored.
  if (!apply) return RC_OK;
  if (!*value) return RC_OPT_INVALID;
  char* cur = value;
  int rc = GetQuotedToken(&cur, work);
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (rc) return RC_OPT_INVALID;
  size_t len = strlen(work);
  // A text of at most 1023 characters leaves room for the terminator in the 1024-byte copy made at
  // the end.
  if (len == 0 || len >= OPT_MVXNODE_LEN) return RC_OPT_INVALID;
  for (optTextList_t* e = o->mvxNodes; e; e = e->next) {
    if (strStrCmpFS(e->text, work) == 0) {
      TRACE(TR_CONFIG, "Duplicate MVXNODE option (MVXNODE %s %s), ignoring option.\n", e->text,
            work);
      // A repeated value is ignored with success, so it does not stop option processing and the
      // first entry stays.
      return RC_OK;
    }
  }
  return appendText(&o->mvxNodes, work, OPT_MVXNODE_LEN);
}

// ---------------------------------------------------------------------------
// Numbers with their own syntax

int optLogRetentionCallback(clientOptions* o, char* value, char* work, int line,
                            const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)source;
  // The value is a number of days with an optional disposition: "30,S" becomes "30 S" and gives 30
  // days and 'S'.
  firstCommaToBlank(value);
  char* cur = value;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
  unsigned short days;
  char disposition = 0;
  if (isalpha(static_cast<unsigned char>(work[0]))) {
    StrUpper7Bit(work);
    // Only the first letter is compared, so "N" and "No" are both accepted, and a second word is
    // not looked at in this branch.
    if (work[0] != 'N') return RC_OPT_INVALID;
    // Lies just above the largest number a user can give, 9999, so it cannot be confused with a
    // real count of days.
    days = 10000;  // keep everything, no pruning
  } else if (isdigit(static_cast<unsigned char>(work[0]))) {
    long long v;
    if (!readNumber(work, &v) || v < 0 || v > 9999) return RC_OPT_INVALID;
    days = static_cast<unsigned short>(v);
    char second[OPT_WORK_BUF_LEN];
    GetToken(&cur, second, sizeof second);
    if (second[0]) {
      if (second[1] != '\0') return RC_OPT_INVALID;
      if (second[0] == 'S' || second[0] == 's')
        disposition = 'S';
      else if (second[0] == 'D' || second[0] == 'd')
        disposition = 'D';
      else
        return RC_OPT_INVALID;
    }
  } else {
    return RC_OPT_INVALID;
  }
  if (!apply) return RC_OK;
  storeAs<unsigned short>(o->GetFieldAddress(row->field), days);
  // Without a second word the disposition set earlier, or the default, stays in place; only the
  // days change.
  if (disposition) {
    if (row->id == OPT_SCHEDLOGRETENTION)
      o->ctl.schedLogDisposition = disposition;
    else
      o->ctl.errLogDisposition = disposition;
  }
  return RC_OK;
}

int optWebPortCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                       int apply, unsigned char source) {
  (void)line, (void)source;
  firstCommaToBlank(value);
  char* cur = value;
  int ports[2];
  // Both ports are required: with "1500" alone the second token is empty, readNumber fails and the
  // value is refused. Words after the second are ignored.
  for (int i = 0; i < 2; ++i) {
    GetToken(&cur, work, OPT_WORK_BUF_LEN);
    long long v;
    if (!readNumber(work, &v)) return RC_OPT_INVALID;
    // Zero is accepted even where it lies below the row's minimum; the range applies to other
    // numbers only.
    if (v != 0 &&
        (v < static_cast<long long>(row->minimum) || v > static_cast<long long>(row->maximum)))
      return RC_OPT_INVALID;
    ports[i] = static_cast<int>(v);
  }
  // The two ints are stored side by side in one block field. optWebPorts reads them back in the
  // same order, so both must change together.
  if (apply) memcpy(o->GetFieldAddress(row->field), ports, sizeof ports);
  return RC_OK;
}

optWebPorts_t optWebPorts(const optValues_t& values) {
  int ports[2];
  static_assert(sizeof values.WEBPORTS == sizeof ports);
  // WEBPORTS is a byte array with no alignment promised for an int, so it is copied out and not
  // read through a cast pointer.
  memcpy(ports, values.WEBPORTS, sizeof ports);
  return {ports[0], ports[1]};
}

namespace {
// A wait word of SNAPSHOTFSIDLEWAIT: milliseconds and unit; false when refused.
bool readIdleWait(const char* w, unsigned long long maxValue, unsigned* ms, unsigned char* unit) {
  if (!isdigit(static_cast<unsigned char>(w[0]))) return false;
  unsigned long long v = 0;
  const char* p = w;
  while (isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Testing after every digit keeps v small, so a very long run of digits is refused before it
    // can overflow. The limit applies to the number as written, before the unit: "5" and "5ms" are
    // both compared as 5.
    if (v > maxValue) return false;
    ++p;
  }
  // Seconds are the default unit: "5" and "5s" both give 5000 milliseconds, while "500ms" gives
  // 500. The unit is kept as well, so the value can be told apart from the same time in the other
  // unit.
  if (*p == '\0' || ((p[0] == 's' || p[0] == 'S') && p[1] == '\0')) {
    *ms = static_cast<unsigned>(v * 1000);
    *unit = OPT_UNIT_SEC;
    return true;
  }
  if ((p[0] == 'm' || p[0] == 'M') && (p[1] == 's' || p[1] == 'S') && p[2] == '\0') {
    *ms = static_cast<unsigned>(v);
    *unit = OPT_UNIT_MSEC;
    return true;
  }
  return false;
}
}  // namespace

int optSnapshotFsIdleWaitCallback(clientOptions* o, char* value, char* work, int line,
                                  const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)source;
  firstCommaToBlank(value);
  char* cur = value;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
  unsigned waitMs, minMs = 0;
  unsigned char waitUnit, minUnit = OPT_UNIT_SEC;
  int minGiven = 0;
  if (!readIdleWait(work, row->maximum, &waitMs, &waitUnit)) return RC_OPT_INVALID;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
  if (work[0]) {
    if (!readIdleWait(work, row->maximum, &minMs, &minUnit)) return RC_OPT_INVALID;
    minGiven = 1;
  }
  // Both waits are in milliseconds here, so mixed units compare correctly: "2s,500ms" passes as
  // 2000 against 500, and "1s,1500ms" is refused. A missing minimum counts as 0 and passes.
  if (waitMs < minMs) return RC_OPT_INVALID;
  if (!apply) return RC_OK;
  // Snapshot support is tested only when storing, so a check-only call judges the syntax and not
  // the platform.
  if (!psSupportsSnapshot()) return RC_OPT_INVALID;
  storeAs<unsigned>(o->GetFieldAddress(row->field), waitMs);
  o->ctl.idleWaitUnit = waitUnit;
  o->ctl.idleWaitMinMs = minMs;
  o->ctl.idleWaitMinUnit = minUnit;
  o->ctl.idleWaitMinGiven = minGiven;
  return RC_OK;
}

int optCADModeCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                       int apply, unsigned char source) {
  (void)line, (void)source;
  for (char* p = value; *p; ++p)
    if (*p == ',') *p = ' ';
  char* cur = value;
  // The words are combined with OR, so their order and repeats make no difference. Words with the
  // values 1 and 2 would store 3.
  unsigned bits = 0;
  int words = 0;
  for (;;) {
    GetToken(&cur, work, OPT_WORK_BUF_LEN);
    if (!work[0]) break;
    if (strlen(work) > 256) return RC_OPT_INVALID;
    StrUpper7Bit(work);
    const keywordListEntry* hit = nullptr;
    // The search starts at the second row of the table, so the first name is not matched. An entry
    // with a null keyword ends it.
    for (const keywordListEntry* e = cadModeNames + 1; e->keyword; ++e)
      if (Abbrev(work, e->keyword, e->minAbbrev)) {
        hit = e;
        break;
      }
    if (!hit) return RC_OPT_INVALID;
    bits |= static_cast<unsigned>(hit->value);
    ++words;
  }
  // A value of nothing but commas and blanks is refused, so bits is never stored as 0 merely
  // because no word was given.
  if (words == 0) return RC_OPT_INVALID;
  if (apply) storeAs<unsigned>(o->GetFieldAddress(row->field), bits);
  return RC_OK;
}

int optRevokeAccessCallback(clientOptions* o, char* value, char* work, int line,
                            const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)source;
  for (char* p = value; *p; ++p)
    if (*p == ',') *p = ' ';
  char* cur = value;
  int rc = GetQuotedToken(&cur, work);
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (rc || !work[0]) return RC_OPT_INVALID;
  StrUpper7Bit(work);
  unsigned* field = static_cast<unsigned*>(o->GetFieldAddress(row->field));
  unsigned bits;
  // ACCESS changes the current value, so the field is read first. ACCESS clears its bit and keeps
  // the others; a later NONE overwrites the result with 0xFFFF.
  memcpy(&bits, field, sizeof bits);
  if (strcmp(work, "NONE") == 0)
    bits = 0xFFFF;
  else if (strcmp(work, "ACCESS") == 0)
    bits &= ~OPT_AUTH_ACCESS;
  else
    return RC_OPT_INVALID;
  if (apply) memcpy(field, &bits, sizeof bits);
  return RC_OK;
}

int optCommCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                    int apply, unsigned char source) {
  (void)line, (void)source;
  char* cur = value;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
  StrUpper7Bit(work);
  void* f = o->GetFieldAddress(row->field);
  if (row->id == OPT_COMMMETHOD || row->id == OPT_LANFREECOMMMETHOD) {
    const optCommMethodEntry_t* t =
        row->id == OPT_COMMMETHOD ? optCommMethodTable : optLanFreeCommMethodTable;
    if (!work[0]) return RC_OPT_INVALID;
    for (; t->index != OPT_COMM_END; ++t) {
      if (!Abbrev(work, t->keyword, static_cast<int>(t->minAbbrev))) continue;
      // The first matching keyword decides. If its method is not for this platform the value is
      // refused, and later rows are not tried.
      if ((t->platforms & o->platformSet) == 0) return RC_OPT_INVALID;
      if (apply) storeAs<unsigned>(f, t->method);
      return RC_OK;
    }
    return RC_OPT_INVALID;
  }
  long long v;
  if (!readNumber(work, &v)) return RC_OPT_INVALID;
  if (row->id == OPT_TCPBUFFSIZE) {
    if (v < 1 || v > 512) return RC_OPT_INVALID;
    // The value is given in units of 1024 bytes: 32 stores 32768. The top value 512 would be
    // 524288 and is stored as one less.
    if (apply) storeAs<unsigned>(f, v == 512 ? 524287u : static_cast<unsigned>(v * 1024));
    return RC_OK;
  }
  if (row->id == OPT_TCPWINDOWSIZE) {
    // The number must fit an int before it is narrowed for the platform call; otherwise a huge
    // value could wrap to a valid one.
    if (v < INT_MIN || v > INT_MAX) return RC_OPT_INVALID;
    int requested = static_cast<int>(v);
    int allowed;
    // A size outside what is allowed is adjusted, not refused. The adjusted size is what gets
    // stored, times 1024: 63 becomes 64512. A difference from the request shows only in the trace.
    psGetAllowedTcpWindowSize(requested, static_cast<int>(row->minimum),
                              static_cast<int>(row->maximum), &allowed);
    if (allowed != requested && TR_CONFIG)
      trNlsPrintf(trSrcFile, __LINE__, 11099, requested, allowed);
    if (apply) storeAs<int>(f, allowed * 1024);
    return RC_OK;
  }
  return RC_OPT_INVALID;
}

int optDIRMCCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                     int apply, unsigned char source) {
  (void)line, (void)source;
  char* cur = value;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
  if (!work[0]) return RC_OPT_INVALID;
  // GetToken stops at the buffer's end: a word that goes on did not fit.
  if (*cur && !isspace(static_cast<unsigned char>(*cur))) return RC_OPT_INVALID;
  StrUpper(work);
  if (!apply) return RC_OK;
  // The copy is made before the old string is freed, so when memory is short the field still
  // points to its earlier value.
  char* copy = StrDup(work);
  if (!copy) return RC_NO_MEMORY;
  char** field = static_cast<char**>(o->GetFieldAddress(row->field));
  OPT_FREE(*field);
  *field = copy;
  return RC_OK;
}

int optNLSCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                   int apply, unsigned char source) {
  (void)line, (void)source;
  char* cur = value;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
  // -1 stands for a word that is not a usable decimal number, and it is left to the range test
  // below to turn it down.
  long v = -1;
  if (isdigit(static_cast<unsigned char>(work[0]))) {
    char* end = nullptr;
    errno = 0;
    // Decimal only, unlike readNumber: "010" is 10 here, not 8, and "0x1" is refused because of
    // the text after the 0.
    v = strtol(work, &end, 10);
    if (*end || errno == ERANGE) v = -1;
  }
  if (v < static_cast<long>(row->minimum) || v > static_cast<long>(row->maximum))
    return RC_OPT_INVALID;
  // A locale-default format (0) is refused on platform sets with a bit of 0x25.
  if (v == 0 && row->id != OPT_NUMBERFORMAT && (o->platformSet & 0x25)) return RC_OPT_INVALID;
  if (!apply) return RC_OK;
  // The format is set in the message formatting code as well as in the object; if only one were
  // updated, output and the displayed option would disagree.
  if (row->id == OPT_DATEFORMAT)
    setDateFmt(static_cast<int>(v));
  else if (row->id == OPT_TIMEFORMAT)
    setTimeFmt(static_cast<int>(v));
  else
    setNumberFmt(static_cast<int>(v));
  storeAs<unsigned>(o->GetFieldAddress(row->field), static_cast<unsigned>(v));
  return RC_OK;
}

// ---------------------------------------------------------------------------
// Log names and commands

int optErrorLogNameCallback(clientOptions* o, char* value, char* work, int line,
                            const optionEntry* row, int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  char* cur = value;
  int rc = GetQuotedToken(&cur, work);
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  size_t len = rc == 0 ? strlen(work) : 0;
  // An unusable name is not an error to the caller: the user is told, the current ERRORLOGNAME
  // stays, and processing goes on. 1279 characters plus the terminator fill OPT_PATH_LEN.
  if (rc != 0 || len == 0 || len > 1279) {
    nlprintf(11340, value);
    nlprintf(11341, o->opt.ERRORLOGNAME);
    return RC_OK;
  }
  if (!apply) return RC_OK;
  // The full name is copied first because work is cut at the last slash below. "/var/log/err.log"
  // leaves "/var/log" in logDirCopy; a name without a slash leaves logDirCopy as it was.
  strcpy(o->opt.ERRORLOGNAME, work);
  char* slash = strrchr(work, '/');
  if (slash) {
    *slash = '\0';
    snprintf(o->ctl.logDirCopy, sizeof o->ctl.logDirCopy, "%s", work);
  }
  return RC_OK;
}

int optSchedCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                     int apply, unsigned char source) {
  (void)line, (void)source;
  char* cur = value;
  int rc = GetQuotedToken(&cur, work);
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (rc) return RC_OPT_INVALID;
  size_t len = strlen(work);
  // The row's range decides whether an empty command is allowed; the size test also keeps a byte
  // for the terminator.
  if (len < row->minimum || len > row->maximum || len >= row->size) return RC_OPT_INVALID;
  if (!apply) return RC_OK;
  bool pre = row->id == OPT_PRESCHEDULECMD || row->id == OPT_PRENSCHEDULECMD;
  // The form is recorded before the empty and lock tests, so it reflects the last option given
  // even when its command is not stored.
  int which = (row->id == OPT_PRESCHEDULECMD || row->id == OPT_POSTSCHEDULECMD) ? 1 : 0;
  (pre ? o->ctl.preCmdWhich : o->ctl.postCmdWhich) = which;
  // An empty command, or one starting with a blank, only raises its flag; the command already in
  // the field is not erased.
  if (len == 0 || work[0] == ' ') {
    (pre ? o->ctl.emptyPreCmd : o->ctl.emptyPostCmd) = 1;
    return RC_OK;
  }
  // While the scheduler holds the lock, a new command is accepted without error but the current
  // one stays.
  if (pre ? o->ctl.preCmdLock : o->ctl.postCmdLock) return RC_OK;
  strcpy(static_cast<char*>(o->GetFieldAddress(row->field)), work);
  return RC_OK;
}

int optSnapshotCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                        int apply, unsigned char source) {
  (void)line;
  // A statement's settings are kept for the file space it names, whether or
  // not this platform takes snapshots; the client's own options are refused.
  if (!psSupportsSnapshot() && !o->statementValues) return RC_OPT_INVALID;
  char* cur = value;
  int rc = GetQuotedToken(&cur, work);
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (rc) return RC_OPT_INVALID;
  if (!apply) return RC_OK;
  char* field = static_cast<char*>(o->GetFieldAddress(row->field));
  size_t len = strlen(work);
  if (row->id == OPT_SNAPSHOTCACHELOCATION) {
    if (len > 1022) return RC_OPT_INVALID;
    strcpy(field, work);
    return RC_OK;
  }
  if (len >= row->size) return RC_OPT_INVALID;
  bool fromServer = source == OPT_FROM_SERVER || source == OPT_FROM_SERVER_FORCED;
  bool pre = row->id == OPT_PRESNAPSHOTCMD;
  // An empty command from the server is recorded by a flag, and the field keeps its text. An empty
  // one from the client has no effect, and a non-empty one from either side is stored.
  if (!o->opt.SRVPREPOSTSNAPDISABLED) {
    if (fromServer && len == 0)
      (pre ? o->ctl.emptyPreSnapFromServer : o->ctl.emptyPostSnapFromServer) = 1;
    else if (len)
      strcpy(field, work);
  } else if (fromServer) {
    TRACE(TR_CONFIG,
          "SrvPrePostSnapDisabled option set; Ignoring server specified pre/post command.\n");
  } else if (len) {
    strcpy(field, work);
  }
  return RC_OK;
}

int optMemEffCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                      int apply, unsigned char source) {
  (void)line, (void)row, (void)source;
  char* cur = value;
  int rc = GetQuotedToken(&cur, work);
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (rc || !work[0]) return RC_OPT_INVALID;
  StrUpper7Bit(work);
  const keywordListEntry* hit = nullptr;
  for (const keywordListEntry* e = memEffModes; e->keyword; ++e)
    if (Abbrev(work, e->keyword, e->minAbbrev)) {
      hit = e;
      break;
    }
  if (!hit) return RC_OPT_INVALID;
  if (!apply) return RC_OK;
  // The table's value 2 is split in two: the option becomes 1 and memEffDiskCache becomes 1. Other
  // values are stored directly and clear the flag, so a later plain mode undoes an earlier
  // disk-cache mode.
  o->opt.MEMORYEFFICIENTBACKUP = hit->value == 2 ? 1 : hit->value;
  o->ctl.memEffDiskCache = hit->value == 2 ? 1 : 0;
  return RC_OK;
}

int optFlagCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                    int apply, unsigned char source) {
  (void)work, (void)line, (void)source;
  if (!value || !*value) return RC_INVALID_PARM;
  replaceNonQuotedCommas(value);
  // A check-only call accepts any non-empty text, because the flag and file names are judged by
  // the trace functions, which also act on them.
  if (!apply) return RC_OK;
  switch (row->id) {
    case OPT_TESTFLAGS: return trProcTestFlags(value) == 0 ? RC_OK : RC_OPT_INVALID;
    case OPT_TFLAGS:
    case OPT_TRACEFLAGS:
      // The length is tested before tracing is switched on, so flags that could not be recorded in
      // TRACEFLAGS are not enabled.
      if (strlen(value) >= sizeof o->opt.TRACEFLAGS) return RC_OPT_INVALID;
      if (trEnable(value, 0) != 0) return RC_OPT_INVALID;
      strcpy(o->opt.TRACEFLAGS, value);
      return RC_OK;
    case OPT_TRACEFILE: {
      if (strlen(value) >= sizeof o->opt.TRACEFILE) return RC_OPT_INVALID;
      int rc = trSetTraceFileName(value);
      // Passed on unchanged so that the caller can tell a symbolic link from the other failures,
      // which all become RC_OPT_INVALID.
      if (rc == RC_SYMLINK) return rc;
      if (rc != 0) return RC_OPT_INVALID;
      // Tracing reports the name it uses, made absolute: that may not fit.
      const char* name = trGetTraceFileName();
      if (!name) name = value;
      if (strlen(name) >= sizeof o->opt.TRACEFILE) return RC_OPT_INVALID;
      strcpy(o->opt.TRACEFILE, name);
      return RC_OK;
    }
    default: return RC_OPT_INVALID;
  }
}

int optVMListCallback(clientOptions* o, char* value, char* work, int line, const optionEntry* row,
                      int apply, unsigned char source) {
  // Only fixed-size character fields are handled here; rows of another type go to the general
  // callback with the same arguments.
  if (row->type != optTypeFix) return optGeneralCallback(o, value, work, line, row, apply, source);
  if (!*value) return RC_OK;
  if (strlen(value) >= row->size) return RC_OPT_INVALID;
  if (!apply) return RC_OK;
  char* field = static_cast<char*>(o->GetFieldAddress(row->field));
  // The whole value is kept, blanks and commas included, since nothing is tokenized. The size test
  // above guarantees room for the terminator.
  strcpy(field, value);
  if (row->modifier != OPTMOD_KEEPCASE) StrUpper(field);
  return RC_OK;
}

int optNWUserCallback(clientOptions*, char*, char*, int, const optionEntry*, int, unsigned char) {
  // Accepts any value and stores nothing, so the option may be given but has no effect.
  return RC_OK;
}

int optNWWaitCallback(clientOptions*, char*, char*, int, const optionEntry*, int, unsigned char) {
  return RC_OK;
}
