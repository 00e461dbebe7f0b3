/*
 * Answers queries about the client's own setup: it lists option values, and writes a system
 * information report to the console or a file. QueryOptions walks the keyword table, filters the
 * rows by pattern and has writeRow format each one, and the option lines leave through WriteResp,
 * which pages on stdout and writes plainly elsewhere. QuerySystemInfo opens the output, then runs
 * named sections from the kItems table, one of which is the same option listing. The option data
 * comes from the global optionsP, which may be null, while operands, target and session settings
 * are read from rvqcCB, whose detail flag some sections set before they print.
 */
#include "client/clc/rqcinfo.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "client/clc/rqcfsq.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/string/match.h"
#include "common/unxsvc/sireport.h"
#include "common/ut/nfdate.h"
#include "common/ut/sysinfo.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"
#include "vyr/vyrglobal.h"

static const char trSrcFile[] = "rqcinfo.cpp";

namespace {

constexpr int kMsgNoMatch = 8503;
constexpr int kMsgImplicitDomain = 11155;
constexpr int kMsgReportNotWritten = 1517, kMsgReportWritten = 1518;
constexpr int kMsgPolicyDomain = 11200, kMsgPolicySet = 11201, kMsgPolicyActivated = 11202,
              kMsgPolicyDefaultMC = 11203, kMsgGraceBackup = 11204, kMsgGraceArchive = 11205;
constexpr int kMsgMCName = 11175, kMsgMCDescription = 11176;

// Keywords are right-aligned in this width, and the continuation lines pad by the same amount, so
// values line up under each other. A longer keyword is not cut; it pushes its own colon to the
// right.
constexpr int kKeywordWidth = 25;
// Counts the terminating null, so a formatted line holds at most 2047 characters and anything
// beyond that is dropped by vsnprintf.
constexpr unsigned kLineMax = 2048;
// As a retention value this means no day count at all: retentionText then shows "N" and leaves the
// disposition out.
constexpr unsigned kNoPruning = 10000;
constexpr unsigned char kUnitSeconds = 4;
constexpr size_t kInstrNamesMax = 99;

// Options never listed, under any of their keywords: those that make no sense
// as a value, and every option that holds a password.
constexpr unsigned short kNeverShown[] = {
    OPT_LOCALBACKUPSET, OPT_WEBPORTS,          OPT_HTTPPORT,      OPT_NWIPCPORT,
    OPT_SKIPMIGRATED,   OPT_TCPCADADDRESS,     OPT_E2AOBJNAME,    OPT_ICSSNAME,
    OPT_INCLEXCL,       OPT_DFSINCLEXCL,       OPT_LOGO,          OPT_TCPDEBUG,
    OPT_USEUNICODEFILENAMES, OPT_REVOKEREMOTEACCESS, OPT_NWUSER,  OPT_FILESPACE,
    OPT_VERBOSE,        OPT_TFLAGS,            OPT_USELARGEBUFFERS,
    OPT_PASSWORD,       OPT_VMCPW,             OPT_ICATPASSWORD,
};

bool neverShown(unsigned short id) {
  for (unsigned short n : kNeverShown)
    if (n == id) return true;
  return false;
}

// Instrumentation classes by bit, as the TESTFLAGS value names them.
struct InstrClass {
  const char* name;
  unsigned bit;
};
constexpr InstrClass kInstrClasses[] = {{"DETAIL", 1}, {"API", 2}, {"DBOPS", 4}};

// The attribute makes the compiler check the arguments against the format string, which a plain
// variadic function would not get.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[kLineMax];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string keywordLine(const char* keyword, const std::string& value) {
  return format("%*s: %s", kKeywordWidth, keyword, value.c_str());
}

// Numbers without a case, such as 4, come out as "INVALID", and so does the 0 that fieldAs yields
// for an option without a field address.
const char* commMethodName(unsigned method) {
  switch (method) {
    case 1: return "TCP/IP";
    case 6: return "V6TCP/IP";
    case 2: return "Named Pipe";
    case 3: return "Shared Memory";
    case 5: return "Thread Shared Memory";
    default: return "INVALID";
  }
}

// The message's text without its identifier and line end.
std::string messageText(int msgNum) {
  char* t = nullptr;
  nlsprintf(t, msgNum);
  if (t == nullptr) return "";
  // The text is copied before the buffer goes back to rvqFree, since the trimming below and the
  // caller still need it.
  std::string s(t);
  rvqFree(t, trSrcFile, __LINE__);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

int writeTextList(const optTextList_t* list, int* lineCount, FILE* out) {
  for (const optTextList_t* e = list; e != nullptr; e = e->next) {
    // Padding, a blank and a marker column take 27 columns, the same as the keyword field plus ":
    // " in keywordLine, so the text starts exactly below a value shown on the keyword's line.
    const std::string line = format("%*c %c%s", kKeywordWidth, ' ', ' ', e->text);
    if (const int rc = WriteResp(line.c_str(), lineCount, out)) return rc;
  }
  return 0;
}

struct DomainBit {
  unsigned bit;
  const char* name;
};
// The order here is the order of output, and the first entry whose bit is set shares the line with
// the keyword.
constexpr DomainBit kDomainBits[] = {{OPT_DOM_ALL_LOCAL, "ALL-LOCAL"},
                                     {OPT_DOM_ALL_NFS, "ALL-NFS"},
                                     {OPT_DOM_ALL_AUTO_NFS, "ALL-AUTO-NFS"},
                                     {OPT_DOM_ALL_LOFS, "ALL-LOFS"},
                                     {OPT_DOM_ALL_AUTO_LOFS, "ALL-AUTO-LOFS"}};

// Writes the domain keywords first, then the listed domains, then the excluded ones marked with
// '-'. With the bits for ALL-LOCAL and ALL-NFS set, the first line is the keyword with ALL-LOCAL
// and the second shows ALL-NFS alone below it.
int writeDomain(clientOptions* o, const char* keyword, int* lineCount, FILE* out) {
  bool first = true;
  for (const DomainBit& b : kDomainBits) {
    if ((o->ctl.domainKeywords & b.bit) == 0) continue;
    const std::string line = first ? keywordLine(keyword, b.name)
                                   : format("%*c %c%s", kKeywordWidth, ' ', ' ', b.name);
    first = false;
    if (const int rc = WriteResp(line.c_str(), lineCount, out)) return rc;
  }
  // No keyword bit was set, so the keyword line has not been written yet. It must still appear as
  // the head of the lists below, with the implicit-domain text if grpImplicitLocal is set and an
  // empty value otherwise.
  if (first) {
    const std::string value = o->ctl.grpImplicitLocal ? messageText(kMsgImplicitDomain) : "";
    if (const int rc = WriteResp(keywordLine(keyword, value).c_str(), lineCount, out)) return rc;
  }
  if (const int rc = PrintDomainList(o->domainList, lineCount, kKeywordWidth, out, ' ')) return rc;
  return PrintDomainList(o->excludedDomains, lineCount, kKeywordWidth, out, '-');
}

// An option's keyword line followed by list lines: "KEYWORD:" alone first.
int writeListHead(const char* keyword, int* lineCount, FILE* out) {
  return WriteResp(format("%*s:", kKeywordWidth, keyword).c_str(), lineCount, out);
}

template <typename T>
T fieldAs(const void* f) {
  // A null address yields zero instead of a crash. The copy through memcpy avoids alignment and
  // aliasing trouble with an untyped address, but it reads sizeof(T) bytes, so T must be no wider
  // than the stored field.
  T v{};
  if (f != nullptr) memcpy(&v, f, sizeof v);
  return v;
}

// For example, 30 days with disposition 'D' gives "30, D", while 10000 gives "N" whatever the
// disposition is.
std::string retentionText(unsigned days, char disposition) {
  if (days == kNoPruning) return "N";
  return format("%u, %c", days, disposition);
}

std::string idleWaitText(unsigned ms, unsigned char unit) {
  // The number is held in milliseconds whatever the unit; the unit only picks the display. 2000
  // becomes "2S" or "2000MS", and the division drops a fraction, so 2500 in seconds reads "2S".
  return unit == kUnitSeconds ? format("%uS", ms / 1000) : format("%uMS", ms);
}

// The value of a row as one text, for the rows that show a single line.
std::string plainValue(clientOptions* o, const optionEntry* r, unsigned short id) {
  // The tests below run from the special to the general, and the first that applies decides. An
  // option that needs its own text must be caught before the switch on the plain data type at the
  // end.
  const void* f = o->GetFieldAddress(r->field);
  switch (id) {
    case OPT_COMMMETHOD: case OPT_LANFREECOMMMETHOD:
      return commMethodName(fieldAs<unsigned>(f));
    default: break;
  }
  if (r->parseKind == optParseKeyword && r->keywords != nullptr) {
    // Sixteen-bit fields are read as two bytes; reading them as an int would pull in whatever lies
    // next to them and look up the wrong keyword.
    const int v = (r->type == optTypeI16 || r->type == optTypeU16)
                      ? static_cast<int>(fieldAs<unsigned short>(f))
                      : fieldAs<int>(f);
    return getKeywordString(r->keywords, v);
  }
  // A toggle that is not of the bool type has three states: 1 is YES, 2 is NO, and anything else,
  // including 0, shows as INVALID. Bool fields go on to the type switch, where zero is NO.
  if (r->parseKind == optParseToggle && r->type != optTypeBool) {
    const int v = fieldAs<int>(f);
    return v == 1 ? "YES" : v == 2 ? "NO" : "INVALID";
  }
  if (id == OPT_QUIET) return fieldAs<int>(f) == 4 ? "VERBOSE" : "QUIET";
  if (r->modifier == OPTMOD_MB) {
    // The field is held in bytes and shown in whole megabytes, so 52428800 prints as 50 and a
    // remainder below one megabyte is dropped. Its width depends on the type, hence the two reads.
    const unsigned long long bytes = r->type == optTypeU64 ? fieldAs<unsigned long long>(f)
                                                           : fieldAs<unsigned>(f);
    return format("%d", static_cast<int>(bytes >> 20));
  }
  switch (id) {
    case OPT_MEMORYEFFICIENTBACKUP: {
      // Two settings are folded into one mode number. A disk cache value of 1 adds 2, so field
      // values 0 and 1 give 2 and 3, and the cap brings both to mode 2.
      int v = fieldAs<int>(f) + 2 * o->ctl.memEffDiskCache;
      if (v >= 2) v = 2;
      return getKeywordString(memEffModes, v);
    }
    case OPT_DIRMC: {
      const char* t = fieldAs<char*>(f);
      return t != nullptr && t[0] != '\0' ? t : "DEFAULT";
    }
    case OPT_ERRORLOGRETENTION:
      return retentionText(fieldAs<unsigned short>(f), o->ctl.errLogDisposition);
    case OPT_SCHEDLOGRETENTION:
      return retentionText(fieldAs<unsigned short>(f), o->ctl.schedLogDisposition);
    case OPT_SNAPSHOTFSIDLEWAIT:
      // Joins the wait and its minimum, each in its own unit, and whether the minimum was given:
      // 2000 in seconds and 50 in milliseconds give "2S,50MS; MINSET: 1".
      return idleWaitText(fieldAs<unsigned>(f), o->ctl.idleWaitUnit) + "," +
             idleWaitText(o->ctl.idleWaitMinMs, o->ctl.idleWaitMinUnit) +
             format("; MINSET: %d", o->ctl.idleWaitMinGiven ? 1 : 0);
    case OPT_TCPADMINPORT: {
      // Zero stands for "not set separately", in which case the port shown is the one in TCPPORT.
      const int port = fieldAs<int>(f);
      return format("%d", port != 0 ? port : o->opt.TCPPORT);
    }
    default: break;
  }
  // Without an address there is nothing to show. This must come before the type switch, because
  // optTypeFix turns the address straight into a string, which a null pointer does not allow.
  if (f == nullptr) return "";
  switch (r->type) {
    case optTypeI16: return format("%d", fieldAs<short>(f));
    case optTypeI32: return format("%d", fieldAs<int>(f));
    case optTypeU16: return format("%u", fieldAs<unsigned short>(f));
    case optTypeU32: return format("%u", fieldAs<unsigned>(f));
    case optTypeU64: return format("%llu", fieldAs<unsigned long long>(f));
    case optTypeBool: return fieldAs<int>(f) ? "YES" : "NO";
    // Here the characters lie in the field itself, whereas an optTypePtr field holds a pointer to
    // them that must be read first and may be null.
    case optTypeFix: return static_cast<const char*>(f);
    case optTypePtr: {
      const char* t = fieldAs<char*>(f);
      return t != nullptr ? t : "";
    }
    default: return "Unknown data type";
  }
}

// The lines of one shown row; 101 when the user quit.
int writeRow(clientOptions* o, const optSharedOptionTableEntry_t* k, const optionEntry* r,
             int* lineCount, FILE* out) {
  // Options with list values or a layout of their own return from inside the switch; all others
  // fall through to the single line at the end. Every writer stops at the first nonzero code from
  // WriteResp and passes it up, so that a quit in the pager reaches QueryOptions.
  const unsigned short id = k->id;
  const char* kw = k->keyword;
  if (r->parseKind == optParseStatement) return 0;
  switch (id) {
    case OPT_TESTFLAGS:
      if (const int rc = WriteResp(format("%*s: ", kKeywordWidth, kw).c_str(), lineCount, out))
        return rc;
      return PrintTestFlagList(lineCount, kKeywordWidth, out);
    case OPT_VIRTUALMOUNTPOINT:
      if (const int rc = writeListHead(kw, lineCount, out)) return rc;
      return writeTextList(o->mountPoints, lineCount, out);
    case OPT_AUTOMOUNT:
      if (const int rc = writeListHead(kw, lineCount, out)) return rc;
      return writeTextList(o->automounts, lineCount, out);
    case OPT_DOMAIN_IMAGE:
      if (const int rc = writeListHead(kw, lineCount, out)) return rc;
      return PrintDomainList(o->imgDomains, lineCount, kKeywordWidth, out, ' ');
    case OPT_DOMAIN_NAS:
      if (const int rc = writeListHead(kw, lineCount, out)) return rc;
      return PrintDomainList(o->nasDomains, lineCount, kKeywordWidth, out, ' ');
    case OPT_DOMAIN: return writeDomain(o, kw, lineCount, out);
    case OPT_MVXNODE:
      if (const int rc = writeListHead(kw, lineCount, out)) return rc;
      return PrintMvxNodes(o->mvxNodes, lineCount, kKeywordWidth, out);
    case OPT_SCHEDCMDEXCEPTION: {
      bool first = true;
      for (const optTextList_t* e = o->schedCmdExceptions; e != nullptr; e = e->next) {
        // Each exception is quoted, and only the first carries the keyword. An empty list still
        // gets its keyword line, written after the loop when first is still true.
        const std::string line = first ? format("%*s: '%s'", kKeywordWidth, kw, e->text)
                                       : format("%*s  '%s'", kKeywordWidth, "", e->text);
        first = false;
        if (const int rc = WriteResp(line.c_str(), lineCount, out)) return rc;
      }
      if (first) return WriteResp(format("%*s: ", kKeywordWidth, kw).c_str(), lineCount, out);
      return 0;
    }
    default: break;
  }
  // One option id serves both keywords, so the line names both and plainValue tells which one is
  // in force.
  if (id == OPT_QUIET) kw = "QUIET/VERBOSE";
  return WriteResp(keywordLine(kw, plainValue(o, r, id)).c_str(), lineCount, out);
}

}  // namespace

// Only stdout goes through the pager, so only there can a listing be cut short. For any other
// stream the result is always 0 and lineCount is left alone.
int WriteResp(const char* line, int* lineCount, FILE* out) {
  if (out == stdout) {
    const int rc = RqcDisplayResp(line, lineCount);
    // A line that is only blanks is still a line of the listing.
    return rc == RQC_PAGER_EMPTY ? 0 : rc;
  }
  fputs(line, out);
  fputc('\n', out);
  return 0;
}

int PrintDomainList(const DomainEntryList* list, int* lineCount, int width, FILE* out,
                    char marker) {
  for (const DomainEntryList* e = list; e != nullptr; e = e->next) {
    // The marker sits in the column just before the name, so a blank and a '-' keep the names
    // aligned.
    const std::string line = format("%*c %c%s", width, ' ', marker, e->name);
    if (const int rc = WriteResp(line.c_str(), lineCount, out)) return rc;
  }
  return 0;
}

int PrintMvxNodes(const optTextList_t* list, int* lineCount, int width, FILE* out) {
  for (const optTextList_t* e = list; e != nullptr; e = e->next) {
    const std::string line = format("%*s  %s", width, "", e->text);
    if (const int rc = WriteResp(line.c_str(), lineCount, out)) return rc;
  }
  return 0;
}

int PrintTestFlagList(int* lineCount, int width, FILE* out) {
  // The table ends with an entry whose name is null. Flags that are not set are skipped; the
  // others show the most telling form they have: class names for TEST_INSTRUMENT, then the text,
  // then a nonzero value, then the bare name.
  for (const TestClass* t = TestClassTable; t->name != nullptr; ++t) {
    const TestFlag* f = t->flag;
    if (!f->set) continue;
    std::string line;
    if (f == &TEST_INSTRUMENT) {
      std::string names;
      for (const InstrClass& c : kInstrClasses) {
        // The value is a set of bits, so several names can apply: 5 is 1 + 4 and prints "DETAIL
        // DBOPS".
        if ((f->value & c.bit) == 0) continue;
        if (!names.empty()) names += ' ';
        names += c.name;
      }
      if (names.size() > kInstrNamesMax) names.resize(kInstrNamesMax);
      line = format("%*c  %s:%s", width, ' ', t->name, names.c_str());
    } else if (f->text != nullptr) {
      line = format("%*c  %s:%s", width, ' ', t->name, f->text);
    } else if (f->value != 0) {
      line = format("%*c  %s:%d", width, ' ', t->name, static_cast<int>(f->value));
    } else {
      line = format("%*c  %s", width, ' ', t->name);
    }
    if (const int rc = WriteResp(line.c_str(), lineCount, out)) return rc;
  }
  return 0;
}

int QueryOptions(char** operands, FILE* out) {
  clientOptions* o = optionsP;
  if (o == nullptr) return 0;
  // Without an operand the pattern "*" lists everything. Whether one was given is remembered
  // separately, since the no-match message makes sense only for a pattern the user typed.
  const char* pattern = operands != nullptr && operands[0] != nullptr ? operands[0] : "*";
  const bool patternGiven = operands != nullptr && operands[0] != nullptr;
  int lineCount = 0;
  bool matched = false;
  // The table has no count; the entry with OPT_HIGHEST_ID ends it and must stay last.
  for (const optSharedOptionTableEntry_t* k = o->keywordTable; k->id != OPT_HIGHEST_ID; ++k) {
    const optionEntry* r = o->optGetOptEntry(k->id);
    if (r == nullptr || r->parseKind == optParseCommand || neverShown(k->id)) continue;
    if (!Match(k->keyword, static_cast<unsigned>(strlen(k->keyword)), pattern,
               static_cast<unsigned>(strlen(pattern)), '*', '?', 1))
      continue;
    // Set before the row is written, so a match that prints nothing, or one where the user quits
    // at once, does not lead to the no-match message.
    matched = true;
    // Only a quit ends the listing. Any other nonzero code ends just that row, and the function
    // returns 0 in either case.
    if (writeRow(o, k, r, &lineCount, out) == RQC_PAGER_QUIT) break;
  }
  if (patternGiven && !matched) nlprintf(kMsgNoMatch, pattern);
  return 0;
}

void QuerySystemInfoOPTIONS(FILE* out) {
  siWriteHeader("OPTIONS", out);
  QueryOptions(nullptr, out);
  fputc('\n', out);
}

void QuerySystemInfoKVRVERSION(FILE* out) {
  siWriteHeader("KVRVERSION", out);
  QueryVersion(out);
  fputc('\n', out);
}

void QuerySystemInfoPOLICY(FILE* out) {
  siWriteHeader("POLICY", out);
  Sess_o* sess = rvqcCB.session;
  // Each step depends on the one before: a usable session, the policy object, its header. If one
  // fails, the section consists of its heading and the closing blank line, and the report goes on.
  if (sess != nullptr && CheckSession(sess, SESS_LOAD_POLICY) == 0) {
    policyObject_t* pol = sessGetPolicy(sess);
    pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
    if (hdr != nullptr) {
      char d[DATE_TEXT_SIZE] = "", t[TIME_TEXT_SIZE] = "";
      dateFmt(&hdr->actDate, d, t);
      // A null name is replaced by an empty string, because these values go through a variadic
      // call for text.
      nlfprintf(out, kMsgPolicyDomain, hdr->domainName != nullptr ? hdr->domainName : "");
      nlfprintf(out, kMsgPolicySet, hdr->psName != nullptr ? hdr->psName : "");
      nlfprintf(out, kMsgPolicyActivated, d, t);
      nlfprintf(out, kMsgPolicyDefaultMC, hdr->defaultMCName != nullptr ? hdr->defaultMCName : "");
      nlfprintf(out, kMsgGraceBackup, static_cast<unsigned>(hdr->graceBackRet));
      nlfprintf(out, kMsgGraceArchive, static_cast<unsigned>(hdr->graceArchRet));
      if (const char** names = pol->psqGetMCList(pol, psqNodeSet)) {
        // The name array ends with a null pointer. A name for which no class is found is skipped,
        // and the rest are still listed.
        for (const char** n = names; *n != nullptr; ++n) {
          const S_mclass* mc = pol->psqGetMC(pol, *n, psqNodeSet);
          if (mc == nullptr) continue;
          nlfprintf(out, kMsgMCName, mc->name != nullptr ? mc->name : "");
          nlfprintf(out, kMsgMCDescription, mc->description != nullptr ? mc->description : "");
        }
      }
    }
  }
  fputc('\n', out);
}

namespace {

// Takes the list as void* to fit the callback that QuerySystemInfoINCLEXCL is given, so the
// pointer passed along with it must be an inclExclObj.
void printInclExcl(void* list, FILE* out) {
  if (list != nullptr) static_cast<inclExclObj*>(list)->DispInclExclList(nullptr, 1, out);
}

unsigned cipherMap() {
  // The DES56 bit is always set; the AES128 bit is added only when vyrIsSupported says so.
  return SI_CIPHER_DES56 | (vyrIsSupported() ? SI_CIPHER_AES128 : 0u);
}

using Section = void (*)(Sess_o* sess, char* arg, FILE* out);

// The lambdas in the table capture nothing, which is what lets them convert to this plain function
// pointer. Whatever a section needs must come from its arguments or from global state.
struct Item {
  const char* name;
  Section write;
};

// The report can run without options loaded, so these accessors check for null on behalf of the
// sections. File names fall back to an empty string, the install directory and the include-exclude
// list to null.
clientOptions* opts() { return optionsP; }
const char* optFile() { return opts() != nullptr ? opts()->ctl.optFileName : ""; }
const char* installDir() { return opts() != nullptr ? opts()->ctl.dsDir : nullptr; }
const char* errorLog() { return opts() != nullptr ? opts()->opt.ERRORLOGNAME : ""; }
const char* schedLog() { return opts() != nullptr ? opts()->opt.SCHEDLOGNAME : ""; }
void* inclExclList() { return opts() != nullptr ? opts()->inclExcl : nullptr; }

// The report's sections by item name; arg is the text after "=" of the
// items that take one, else null.
const Item kItems[] = {
    {"CLUSTER", [](Sess_o*, char*, FILE* out) { QuerySystemInfoCLUSTER(out); }},
    {"RVQOPTFILE", [](Sess_o*, char*, FILE* out) { QuerySystemInfoRVQOPTFILE(optFile(), out); }},
    {"RVQSYSFILE", [](Sess_o*, char*, FILE* out) { QuerySystemInfoRVQSYSFILE(installDir(), out); }},
    {"ENV", [](Sess_o*, char*, FILE* out) { QuerySystemInfoENV(out); }},
    {"ERRORLOG", [](Sess_o*, char*, FILE* out) { QuerySystemInfoERRORLOG(errorLog(), out); }},
    {"FILESNOTTOBACKUP", [](Sess_o*, char*, FILE* out) { QuerySystemInfoFILESNOTTOBACKUP(out); }},
    {"FILE", [](Sess_o*, char* arg, FILE* out) { QuerySystemInfoFILE(arg, out); }},
    {"INCLEXCL",
     [](Sess_o*, char*, FILE* out) { QuerySystemInfoINCLEXCL(printInclExcl, inclExclList(), out); }},
    {"KEYSNOTTORESTORE", [](Sess_o*, char*, FILE* out) { QuerySystemInfoKEYSNOTTORESTORE(out); }},
    {"TOKENPRIVILEGES", [](Sess_o*, char*, FILE* out) { QuerySystemInfoTOKENPRIVILEGES(out); }},
    {"MSINFO", [](Sess_o*, char*, FILE* out) { QuerySystemInfoMSINFO(out); }},
    {"OPTIONS", [](Sess_o*, char*, FILE* out) { QuerySystemInfoOPTIONS(out); }},
    {"OSINFO", [](Sess_o*, char*, FILE* out) { QuerySystemInfoOSINFO(out); }},
    {"ENCRYPT", [](Sess_o*, char*, FILE* out) { QuerySystemInfoENCRYPT(cipherMap(), out); }},
    {"POLICY",
     [](Sess_o*, char*, FILE* out) {
       // The flag is not put back afterwards, so sections that run later see it set as well.
       rvqcCB.detail = 1;
       QuerySystemInfoPOLICY(out);
     }},
    {"REGISTRY", [](Sess_o*, char*, FILE* out) { QuerySystemInfoREGISTRY(out); }},
    {"SCHEDLOG", [](Sess_o*, char*, FILE* out) { QuerySystemInfoSCHEDLOG(schedLog(), out); }},
    {"SFP", [](Sess_o*, char* arg, FILE* out) { QuerySystemInfoSFP(arg, out); }},
    {"SYSTEMOBJECT", [](Sess_o* s, char*, FILE* out) { QuerySystemInfoSYSTEMOBJECT(s, out); }},
};

const Item* findItem(const char* name) {
  for (const Item& i : kItems)
    if (strcasecmp(i.name, name) == 0) return &i;
  return nullptr;
}

void runItem(const char* name, Sess_o* sess, char* arg, FILE* out) {
  // A name that is not in kItems is passed over without a message. A misspelled entry in one of
  // the report lists would therefore just drop its section.
  if (const Item* i = findItem(name)) i->write(sess, arg, out);
}

// The full report's sections in their order.
constexpr const char* kFullReport[] = {
    "RVQSYSFILE", "RVQOPTFILE", "OPTIONS", "INCLEXCL", "FILESNOTTOBACKUP", "KEYSNOTTORESTORE",
    "SFP", "ENV", "ERRORLOG", "SCHEDLOG", "POLICY", "SYSTEMOBJECT", "OSINFO", "ENCRYPT",
    "REGISTRY", "CLUSTER", "FILE", "TOKENPRIVILEGES", "MSINFO"};

// The database item: the database section and the sections a database
// problem needs.
constexpr const char* kDatabaseReport[] = {"RVQOPTFILE", "RVQSYSFILE", "ENV", "ERRORLOG",
                                           "OPTIONS", "OSINFO", "POLICY"};

// An operand "NAME=value" of the items FILE and SFP: its value, else null.
char* itemArgument(char* operand, const char* name) {
  const size_t n = strlen(name);
  // The '=' test keeps longer names apart: "FILE=/tmp/a" gives "/tmp/a", while "FILESNOTTOBACKUP"
  // has an 'S' there and gives null. "FILE=" gives an empty string, not null. The result points
  // into the operand and lives only as long as it does.
  if (strncasecmp(operand, name, n) == 0 && operand[n] == '=') return operand + n + 1;
  return nullptr;
}

void customItem(char* item, Sess_o* sess, FILE* out) {
  // The forms with a value come first, because findItem compares whole names and would not
  // recognize "FILE=..." or "SFP=...".
  if (char* path = itemArgument(item, "FILE")) {
    runItem("FILE", sess, path, out);
    return;
  }
  if (char* name = itemArgument(item, "SFP")) {
    runItem("SFP", sess, name, out);
    return;
  }
  // Handled here and not through kItems, since it needs the database from rvqcCB and brings a
  // series of other sections with it.
  if (strcasecmp(item, "QD9UDB") == 0) {
    rvqcCB.detail = 1;
    QuerySystemInfoQD9UDB(sess, out, rvqcCB.database);
    for (const char* s : kDatabaseReport) runItem(s, sess, nullptr, out);
    return;
  }
  // Checked before the call because runItem would ignore an unknown name silently. The message
  // goes to stdout even when the report goes to a file, and the remaining operands are still
  // processed.
  if (findItem(item) != nullptr) {
    runItem(item, sess, nullptr, out);
    return;
  }
  fprintf(stdout, "Unknown SYSTEMINFO item '%s'\n", item);
}

}  // namespace

int QuerySystemInfo(Sess_o* sess) {
  const char* target = rvqcCB.outputFile;
  const bool console = strcasecmp(target, CLC_CONSOLE_OUTPUT) == 0;
  FILE* out = stdout;
  if (!console) {
    // The report carries the options files and the environment, and the
    // client runs as root where FILENAME points: siOpenReport creates it
    // 0600 and follows no final symbolic link.
    out = siOpenReport(target);
    if (out == nullptr) {
      printf("Unable to open file '%s'\n", target);
      // The line above raises no return code: the message does, and says
      // how to put the report elsewhere.
      fflush(stdout);
      nlfprintf(stderr, kMsgReportNotWritten);
      return RQC_INFO_OPEN_FAILED;
    }
  }
  // No operands means the full report; otherwise each operand adds its sections in the order
  // typed, and a repeated operand repeats them. The version section comes first in both cases.
  const bool full = rvqcCB.operandCount == 0;
  nfDate now;
  dateLocal(&now);
  char d[DATE_TEXT_SIZE] = "", t[TIME_TEXT_SIZE] = "";
  dateFmt(&now, d, t);
  fprintf(out, "%s system information report generated %s %s\n\n", full ? "Full" : "Custom", d, t);
  TRACE(TR_GENERAL, "QuerySystemInfo: %s report to '%s'\n", full ? "full" : "custom", target);
  QuerySystemInfoKVRVERSION(out);
  if (full) {
    for (const char* s : kFullReport) runItem(s, sess, nullptr, out);
  } else {
    for (int i = 0; i < rvqcCB.operandCount; ++i) customItem(rvqcCB.operands[i], sess, out);
  }
  // Only a file opened here is closed, and the message that names it follows the close. Stdout
  // belongs to the whole process, so it is just flushed.
  if (!console) {
    fclose(out);
    nlprintf(kMsgReportWritten, target);
  } else {
    fflush(stdout);
  }
  return 0;
}
