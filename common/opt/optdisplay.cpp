// Option display to the trace and the console domain display.
#include "common/opt/optdisplay.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/opt/optcallbacks.h"
#include "common/string/dstringutils.h"
#include "common/string/pkfile.h"
#include "common/ut/numfmt.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

// Turns the client's option values into text and prints them, either to the trace as a full
// sectioned listing or to the console as the domains alone. In the listing, each table-driven
// option goes through valueText, which finds the field by its table row and words it, and then
// through optPrintToScreen, which adds the keyword and, in the detailed form, the source. Values
// held elsewhere, such as lists and control fields, go out through pseudoLine. The trace output
// needs TR_CONFIG and an active trace, so optDisplay turns tracing on first and, in the short
// form, off again at the end. The console display also updates domainList before printing it.
static const char trSrcFile[] = "optdisplay.cpp";

// Writes the source byte in hex with a seven-character name, so the columns line up: 0x02 gives
// "0x02=Server ". The result is 12 characters plus the terminator, and out must hold 16 bytes, the
// bound given to snprintf. A value that is neither a listed single bit nor 0xFF, such as 0x05,
// comes out as "Multi".
void optSourceText(unsigned char flags, char* out) {
  const char* name;
  switch (flags) {
    // Zero needs its own text because the # flag of printf adds no 0x prefix to a zero value; the
    // format below would give "00" and shift the column.
    case 0x00: strcpy(out, "0x00=Default"); return;
    case 0x01: name = "File   "; break;
    case 0x02: name = "Server "; break;
    case 0x04: name = "SrvFrce"; break;
    case 0x08: name = "Appl   "; break;
    case 0x10: name = "Editor "; break;
    case 0x20: name = "Upd Usr"; break;
    case 0x40: name = "Upd Sys"; break;
    case 0xFF: name = "Any    "; break;
    default: name = "Multi  "; break;
  }
  snprintf(out, 16, "%#.2x=%s", flags, name);
}

// Prints one option line, with value already worded by the caller; a null value prints as empty. A
// nonzero detailed puts the administered flag and the source in front of the keyword.
void clientOptions::optPrintToScreen(unsigned short id, const char* value, int detailed) {
  if (!TR_CONFIG) return;
  char name[64];
  const char* kw = optSTGetKeyWord(shTab, id);
  // The keyword is copied because StrLower7Bit changes its argument in place and the table's text
  // must stay as it is. An id without a keyword still gets a line, under the name "bogus".
  snprintf(name, sizeof name, "%s", kw ? kw : "BOGUS");
  StrLower7Bit(name);
  if (!value) value = "";
  if (detailed) {
    // Starting at 0 means that an entry for which optGetSourceEntry stores nothing is shown as
    // Default.
    unsigned char flags = 0;
    optGetSourceEntry(id, &flags);
    char src[16];
    optSourceText(flags, src);
    trPrintf(trSrcFile, __LINE__, "SrvCanOvrRde(%c) Src(%s) %21s %s\n",
             optSTGetAdministered(shTab, id) ? 'Y' : 'N', src, name, value);
  } else {
    trPrintf(trSrcFile, __LINE__, "%21s %s\n", name, value);
  }
}

namespace {

// Formats through numFormatUint64ToString and falls back to plain digits when that returns 0. The
// largest 64-bit value has 20 digits, so 40 bytes leave room for separators as well.
std::string number(unsigned long long v) {
  char buf[40];
  if (!numFormatUint64ToString(v, buf, sizeof buf)) snprintf(buf, sizeof buf, "%llu", v);
  return buf;
}

// Puts the sign in front of the formatted magnitude, so -5 becomes "-" plus number(5). The callers
// here pass values widened from short or int, for which the negation cannot overflow.
std::string signedNumber(long long v) {
  return v < 0 ? "-" + number(static_cast<unsigned long long>(-v))
               : number(static_cast<unsigned long long>(v));
}

// Searches by the method value, not by the index, which serves only to mark the end of the table.
// The table must therefore keep its OPT_COMM_END row last.
const char* commName(unsigned method) {
  for (const optCommMethodEntry_t* t = optCommMethodTable; t->index != OPT_COMM_END; ++t)
    if (t->method == method) return t->displayName;
  return "INVALID";
}

// The value of an option as the listing shows it.
std::string valueText(clientOptions* o, unsigned short id) {
  // An id without a table row, or a row without a field address, yields empty text, so the listing
  // shows the bare name instead of failing.
  const optionEntry* r = o->optGetOptEntry(id);
  if (!r) return "";
  void* f = o->GetFieldAddress(r->field);
  if (!f) return "";
  // Only the three four-byte types are loaded into u; for the others it stays 0 and the value is
  // read from f further down. The copy by memcpy makes no demand on the field's alignment or
  // declared type.
  unsigned u = 0;
  if (r->type == optTypeU32 || r->type == optTypeI32 || r->type == optTypeBool)
    memcpy(&u, f, sizeof u);
  // These ids are worded here before the row's keywords or type are looked at, so a case in this
  // switch overrides both. A new option needs a case only when the generic handling below would
  // not show it well.
  switch (id) {
    case OPT_PASSWORDACCESS:
      return u == 0 ? "Prompt" : u == 1 ? "Generate" : u == 2 ? "Store" : "Unknown";
    case OPT_REPLACE:
      return u == 1 ? "Prompt" : u == 2 ? "Yes" : u == 3 ? "No" : u == 4 ? "All" : "Unknown";
    case OPT_OPTIONFORMAT: return u == 0 ? "Standard" : u == 1 ? "Short" : "Unknown";
    case OPT_SCHEDMODE: return u == 1 ? "Polling" : u == 2 ? "Prompted" : "???";
    case OPT_CLIENTVIEW: return u == 0 ? "standard" : u == 1 ? "lumex" : "???";
    case OPT_VERBOSE:
    // Both options share one test: 4 reads as Verbose and any other value as Quiet, whichever of
    // the two names is on the line.
    case OPT_QUIET: return u == 4 ? "Verbose" : "Quiet";
    case OPT_COMMMETHOD:
    case OPT_LANFREECOMMMETHOD: return commName(u);
    // The field holds a pointer to text, so f is the address of that pointer. Null means that no
    // class was set and is shown as DEFAULT.
    case OPT_DIRMC: {
      char* t = *static_cast<char**>(f);
      return t ? t : "DEFAULT";
    }
    default: break;
  }
  if (r->keywords) return getKeywordString(r->keywords, static_cast<int>(u));
  switch (r->type) {
    case optTypeI16: {
      short v;
      memcpy(&v, f, sizeof v);
      return signedNumber(v);
    }
    case optTypeU16: {
      unsigned short v;
      memcpy(&v, f, sizeof v);
      return number(v);
    }
    // The bits were loaded as unsigned, and the cast restores the sign: 0xFFFFFFFF is shown as -1.
    case optTypeI32: return signedNumber(static_cast<int>(u));
    case optTypeU32: return number(u);
    case optTypeU64: {
      unsigned long long v;
      memcpy(&v, f, sizeof v);
      return number(v);
    }
    case optTypeBool: return u ? "Yes" : "No";
    // A fixed text lies in the field itself, so f is already its first character; optTypePtr below
    // needs one more dereference and a null check.
    case optTypeFix: return static_cast<char*>(f);
    case optTypePtr: {
      char* t = *static_cast<char**>(f);
      return t ? t : "";
    }
    default: return "";
  }
}

// Prints a name and value that do not come from a table row. The name keeps its case and no source
// is shown, even in the detailed listing; the 21-character name column matches the short form of
// optPrintToScreen.
void pseudoLine(const char* name, const std::string& value) {
  trPrintf(trSrcFile, __LINE__, "%21s %s\n", name, value.c_str());
}

}  // namespace

void clientOptions::optDisplay() {
  if (!TR_CONFIG) return;
  // The state has to be read before trStartTracing, as afterwards it would no longer tell whether
  // a trace was already running. The space-management client gets the short form in either case.
  const int detailed = trGetTraceState() && ctl.clientType != ctCLSpaceMGT;
  trStartTracing();
  // The string from valueText is a temporary that lives until the call has returned, so passing
  // its c_str() is valid as long as both stay in one expression.
  auto show = [&](unsigned short id) {
    optPrintToScreen(id, valueText(this, id).c_str(), detailed);
  };
  auto section = [&](unsigned msg) { trNlsPrintf(trSrcFile, __LINE__, msg); };
  auto endSection = [&]() {
    if (!detailed) trPrint("\n");
  };

  section(9622);
  show(OPT_COMMMETHOD);
  // Only the settings of the chosen method are listed. Methods 1 and 6 share the TCP settings, 2
  // has the pipe name and 3 the shared-memory pair; another value leaves the method line alone.
  if (opt.COMMMETHOD == 1 || opt.COMMMETHOD == 6) {
    for (unsigned short id :
         {OPT_TCPSERVERADDRESS, OPT_TCPPORT, OPT_TCPADMINPORT, OPT_TCPBUFFSIZE, OPT_TCPWINDOWSIZE,
          OPT_TCPCLIENTADDRESS, OPT_TCPCLIENTPORT, OPT_TCPDEBUG, OPT_TCPNODELAY, OPT_SSL})
      show(id);
  } else if (opt.COMMMETHOD == 2) {
    show(OPT_NAMEDPIPENAME);
  } else if (opt.COMMMETHOD == 3) {
    show(OPT_SHMPORT);
    show(OPT_SHMQUEUENAME);
  }
  endSection();

  section(9614);
  for (unsigned short id :
       {OPT_POSTNSCHEDULECMD, OPT_POSTSCHEDULECMD, OPT_PRENSCHEDULECMD, OPT_PRESCHEDULECMD,
        OPT_QUERYSCHEDPERIOD, OPT_RETRYPERIOD, OPT_SCHEDMODE, OPT_SCHEDLOGNAME,
        OPT_SCHEDLOGRETENTION, OPT_SCHEDLOGMAX, OPT_SCHEDCMDDISABLED})
    show(id);
  // An empty list gets an explicit line. Each entry is put in quotes, which makes leading and
  // trailing blanks in a command visible.
  if (!schedCmdExceptions) pseudoLine("schedCmdException", "not specified");
  for (optTextList_t* e = schedCmdExceptions; e; e = e->next)
    pseudoLine("schedCmdException", std::string("'") + e->text + "'");
  for (unsigned short id :
       {OPT_SRVOPTSETENCRYPTIONDISABLED, OPT_SRVPREPOSTSCHEDDISABLED, OPT_SCHEDRESTRETRDISABLED})
    show(id);
  endSection();

  section(9615);
  // The order here is the order of the output.
  for (unsigned short id : {OPT_ACTIVATEKEY,
                            OPT_AFSBACKUPMNTPNT,
                            OPT_ARCHMC,
                            OPT_ARCHSYMLINKASFILE,
                            OPT_ASNODENAME,
                            OPT_AUDITLOGGING,
                            OPT_AUDITLOGNAME,
                            OPT_AUTOFSRENAME,
                            OPT_BACKUPREGISTRY,
                            OPT_CASESENSITIVEAWARE,
                            OPT_CHANGINGRETRIES,
                            OPT_CLIENTVIEW,
                            OPT_CLUSTERDISKSONLY,
                            OPT_CLUSTERNODE,
                            OPT_COLLOCATEBYFILESPEC,
                            OPT_COMPRESSALWAYS,
                            OPT_COMPRESSION,
                            OPT_SUBFILEBACKUP,
                            OPT_SUBFILECACHEPATH,
                            OPT_SUBFILECACHESIZE,
                            OPT_COMMRESTARTDURATION,
                            OPT_COMMRESTARTINTERVAL,
                            OPT_DATEFORMAT,
                            OPT_EFSDECRYPT,
                            OPT_DFSBACKUPMNTPNT,
                            OPT_DIRMC,
                            OPT_DISKBUFFSIZE,
                            OPT_DISKCACHELOCATION,
                            OPT_EDITOR,
                            OPT_ENABLEARCHIVERETENTIONPROTECTION,
                            OPT_ENABLE8DOT3NAMESUPPORT,
                            OPT_ENCRYPTKEY,
                            OPT_ENCRYPTIONTYPE,
                            OPT_ERRORLOGMAX,
                            OPT_ERRORLOGNAME,
                            OPT_ERRORLOGRETENTION,
                            OPT_EVENTLOGGING,
                            OPT_FOLLOWSYMBOLIC,
                            OPT_FRSPRIMARYRESTORE,
                            OPT_GROUPS,
                            OPT_GUITREEVIEWAFTERBACKUP,
                            OPT_INCRTHRESHOLD,
                            OPT_LANGUAGE,
                            OPT_LARGECOMMBUFFERS,
                            OPT_MAKESPARSEFILE,
                            OPT_MAXCMDRETRIES,
                            OPT_MEMORYEFFICIENTBACKUP,
                            OPT_NASNODENAME,
                            OPT_NFSTIMEOUT,
                            OPT_NODENAME,
                            OPT_NUMBERFORMAT,
                            OPT_NWIGNORECOMPRESSBIT,
                            OPT_NWEXITNLMPROMPT,
                            OPT_OPTIONFORMAT,
                            OPT_PASSWORDACCESS,
                            OPT_REPLACE,
                            OPT_RESETARCHIVEATTRIBUTE,
                            OPT_RESOURCEUTILIZATION,
                            OPT_SCHEDLOGMAX,
                            OPT_SCROLLLINES,
                            OPT_SCROLLPROMPT,
                            OPT_SERVERNAME,
                            OPT_SESSIONINITIATION,
                            OPT_SKIPACL,
                            OPT_SKIPACLUPDATECHECK,
                            OPT_SKIPNTPERMISSIONS,
                            OPT_SKIPNTSECURITYCRC,
                            OPT_SUBDIR,
                            OPT_TIMEFORMAT,
                            OPT_TAPEPROMPT,
                            OPT_TRACEMAX,
                            OPT_TRACESEGSIZE,
                            OPT_TXNBYTELIMIT,
                            OPT_USEDIRECTORY,
                            OPT_USERS,
                            OPT_VERBOSE})
    show(id);
  pseudoLine("ds_dir", ctl.dsDir);
  endSection();

  section(11439);
  if (!mountPoints) pseudoLine("fileSpaceList", "not specified");
  for (optTextList_t* e = mountPoints; e; e = e->next) pseudoLine("fileSpaceList", e->text);
  // Adds the domain lines under a heading of their own, inside this section and while tracing is
  // still on.
  optDomainTrace();
  endSection();

  section(9619);
  for (unsigned short id :
       {OPT_CHECKFORORPHANS,    OPT_CHECKTHRESHOLDS,  OPT_DEFAULTSERVER,    OPT_ERRORPROG,
        OPT_KERNELMESSAGES,     OPT_MAILPROG,         OPT_MAXFILESINFS,     OPT_MAXRECALLDAEMONS,
        OPT_MAXRECONCILEPROC,   OPT_MAXTHRESHOLDPROC, OPT_MINRECALLDAEMONS, OPT_MIGFILEEXPIRATION,
        OPT_MIGRATESERVER,      OPT_MINMIGFILESIZE,   OPT_MAXMIGRATORS,     OPT_MAXCANDPROCS,
        OPT_STREAMSEQ,          OPT_FAILOVERDISABLED, OPT_OVERLAPRECALL,    OPT_RECONCILEINTERVAL,
        OPT_CANDIDATESINTERVAL, OPT_RESTOREMIGSTATE,  OPT_SKIPMIGRATED})
    show(id);
  endSection();

  section(9620);
  show(OPT_HTTPPORT);
  // The option holds two ports, so it appears as two lines under the same keyword: first cad, then
  // agent.
  const optWebPorts_t ports = optWebPorts(opt);
  optPrintToScreen(OPT_WEBPORTS, signedNumber(ports.cad).c_str(), detailed);
  optPrintToScreen(OPT_WEBPORTS, signedNumber(ports.agent).c_str(), detailed);
  std::string services;
  // The bits add up: 3 gives "SCHEDULE WEBCLIENT ", and a value with neither bit gives "NONE".
  if (opt.MANAGEDSERVICES & 1) services += "SCHEDULE ";
  if (opt.MANAGEDSERVICES & 2) services += "WEBCLIENT ";
  if (services.empty()) services = "NONE";
  optPrintToScreen(OPT_MANAGEDSERVICES, services.c_str(), detailed);
  show(OPT_TCPCADADDRESS);
  show(OPT_PRESERVELASTACCESSDATE);
  endSection();

  section(9621);
  // The bits equal the OPT_AUTH_ constants in optcallbacks.h and must change with them. A value of
  // 0x0005 prints ACCESS and POLICY.
  static const struct {
    unsigned bit;
    const char* name;
  } kAuth[] = {{0x0001, "ACCESS"}, {0x0002, "OWNER"}, {0x0004, "POLICY"}, {0x0008, "SYSTEM"}};
  // The mask covers exactly the four bits of kAuth, so a value with only higher bits set still
  // prints NONE. A fifth authority needs both a row above and a wider mask.
  if ((opt.REVOKEREMOTEACCESS & 0x000F) == 0) trPrint("   NONE\n");
  for (const auto& a : kAuth)
    if (opt.REVOKEREMOTEACCESS & a.bit) pseudoLine("access auth", a.name);
  endSection();

  section(11440);
  for (unsigned short id : {OPT_ENABLELANFREE, OPT_LANFREETCPSERVERADDRESS, OPT_LANFREECOMMMETHOD,
                            OPT_LANFREETCPPORT, OPT_LANFREESHMPORT})
    show(id);
  endSection();

  section(11442);
  for (unsigned short id :
       {OPT_PRESNAPSHOTCMD, OPT_POSTSNAPSHOTCMD, OPT_SNAPSHOTCACHESIZE, OPT_SNAPSHOTCACHELOCATION,
        OPT_SNAPSHOTFSIDLERETRIES, OPT_SNAPSHOTFSIDLEWAIT})
    show(id);
  pseudoLine("SNAPSHOTFSIDLEWAITMIN", number(ctl.idleWaitMinMs));
  pseudoLine("fsIdleWaitUnit", number(ctl.idleWaitUnit));
  pseudoLine("fsIdleWaitMinUnit", number(ctl.idleWaitMinUnit));
  pseudoLine("bSetfsIdleWaitMin", number(ctl.idleWaitMinGiven));
  show(OPT_SRVPREPOSTSNAPDISABLED);
  show(OPT_IMAGEGAPSIZE);
  pseudoLine("imageGapSizeUnit", number(ctl.imageGapUnit));
  pseudoLine("bSetImageGapSize", number(ctl.imageGapSet));
  pseudoLine("srvPrePostSnapDisabled", opt.SRVPREPOSTSNAPDISABLED ? "Yes" : "No");
  trPrint("\n");
  // These four are always in the detailed form for the space-management client.
  const int snapDetailed = detailed || ctl.clientType == ctCLSpaceMGT;
  // detailed is 0 for the space-management client by its definition above, hence the separate
  // flag; for other clients these lines follow the rest of the listing.
  for (unsigned short id :
       {OPT_SNAPSHOTPROVIDERFS, OPT_SNAPSHOTPROVIDERIMAGE, OPT_DISABLENQR, OPT_HSMREPARSETAG})
    optPrintToScreen(id, valueText(this, id).c_str(), snapDetailed);
  endSection();

  // A trace that was already running stays on and also gets the trace settings and test flags. In
  // the short form tracing was switched on for this listing, so it is stopped here.
  if (detailed) {
    trQuery();
    trPrintEnabledTestFlags();
  } else {
    trStopTracing();
  }
}

namespace {
// Shared by the trace and the console display, and printed in this order. A keyword bit without a
// row would print nothing at all, since a nonzero mask also suppresses the "not specified" line.
const struct {
  unsigned bit;
  const char* name;
} kDomainBits[] = {
    {OPT_DOM_ALL_LOCAL, "ALL-LOCAL"},         {OPT_DOM_ALL_NFS, "ALL-NFS"},
    {OPT_DOM_ALL_AUTO_NFS, "ALL-AUTO-NFS"},   {OPT_DOM_ALL_LOFS, "ALL-LOFS"},
    {OPT_DOM_ALL_AUTO_LOFS, "ALL-AUTO-LOFS"}, {OPT_DOM_ALL_NAS, "ALL-NAS"},
};
}  // namespace

// Prints the lists as they stand, without the expansion and removal that optDomainDisplay does
// first. It does not test TR_CONFIG itself; optDisplay has done so before calling.
void clientOptions::optDomainTrace() {
  trNlsPrintf(trSrcFile, __LINE__, 9617);
  if (!ctl.domainKeywords) pseudoLine("domainKeywords", "not specified");
  for (const auto& b : kDomainBits)
    if (ctl.domainKeywords & b.bit) pseudoLine("domainKeywords", b.name);
  struct {
    const char* name;
    DomainEntryList* list;
  } lists[] = {{"domain", domainList},
               {"-domain", excludedDomains},
               {"domain.image", imgDomains},
               {"domain.nas", nasDomains}};
  // Each list prints one line per entry under its own name, or a single "not specified" line when
  // its head is null.
  for (const auto& l : lists) {
    if (!l.list) pseudoLine(l.name, "not specified");
    for (DomainEntryList* e = l.list; e; e = e->next) pseudoLine(l.name, e->name);
  }
}

// Not a pure display: it can call optGetLocalFS and it passes domainList by address for removal,
// so the object may differ afterwards.
void clientOptions::optDomainDisplay() {
  if (ctl.grpAllLocal) optGetLocalFS(0);
  // Must follow optGetLocalFS, so that file systems which that call puts in domainList are also
  // checked against the exclusions.
  optDomainRemoveEntries(excludedDomains, &domainList);
  pkPrintf(0, "Domain specifications:\n");
  if (!ctl.domainKeywords) pkPrintf(0, "domain keywords: not specified\n");
  for (const auto& b : kDomainBits)
    if (ctl.domainKeywords & b.bit) pkPrintf(0, "domain keywords: %s\n", b.name);
  // The exclusions are still printed after they have been applied, which lets the user see why a
  // domain is absent from the list below.
  if (!excludedDomains) pkPrintf(0, "-domain        : not specified\n");
  for (DomainEntryList* e = excludedDomains; e; e = e->next)
    pkPrintf(0, "-domain       : %s\n", e->name);
  pkPrintf(0, "Domains in effect:\n");
  if (!domainList) pkPrintf(0, "domain         : not specified\n");
  for (DomainEntryList* e = domainList; e; e = e->next)
    pkPrintf(0, "domain         : %s\n", e->name);
  // The image and NAS lists are printed as stored; the removal above was applied to domainList
  // alone.
  if (!imgDomains) pkPrintf(0, "domain.image   : not specified\n");
  for (DomainEntryList* e = imgDomains; e; e = e->next)
    pkPrintf(0, "domain.image   : %s\n", e->name);
  if (!nasDomains) pkPrintf(0, "domain.nas     : not specified\n");
  for (DomainEntryList* e = nasDomains; e; e = e->next)
    pkPrintf(0, "domain.nas     : %s\n", e->name);
}
