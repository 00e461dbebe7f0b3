// The report's common sections; see sysinfo.h.
#include "common/ut/sysinfo.h"

#include <string>

#include "common/string/pkfile.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/pssysinfo.h"
#include "common/unxsvc/sireport.h"

static const char trSrcFile[] = "sysinfo.cpp";

namespace {

// Traces the section function's entry and exit.
class SectionTrace {
 public:
  explicit SectionTrace(const char* fn) : fn_(fn) {
    TRACE(TR_ENTER, "=========> Entering %s()\n", fn_);
  }
  ~SectionTrace() { TRACE(TR_ENTER, "=========> Exiting %s()\n", fn_); }
  SectionTrace(const SectionTrace&) = delete;
  SectionTrace& operator=(const SectionTrace&) = delete;

 private:
  const char* fn_;
};

void emptyLine(FILE* out) { pkFputs("\n", out); }

void copySection(const char* name, const char* path, FILE* out) {
  siWriteHeader(name, out);
  siWriteFile(path != nullptr ? path : "", "r", out);
}

}  // namespace

void QuerySystemInfoCLUSTER(FILE* out) {
  SectionTrace t("QuerySystemInfoCLUSTER");
  psQuerySystemInfoCLUSTER("CLUSTER", out);
  emptyLine(out);
}

void QuerySystemInfoRVQOPTFILE(const char* optFile, FILE* out) {
  SectionTrace t("QuerySystemInfoRVQOPTFILE");
  siWriteHeader("RVQOPTFILE", out);
  siWriteOptionsFile(optFile != nullptr ? optFile : "", out);
}

void QuerySystemInfoRVQSYSFILE(const char* installDir, FILE* out) {
  SectionTrace t("QuerySystemInfoRVQSYSFILE");
  psQuerySystemInfoRVQSYSFILE(installDir, "RVQSYSFILE", out, true);
  emptyLine(out);
}

void QuerySystemInfoENV(FILE* out) {
  SectionTrace t("QuerySystemInfoENV");
  psQuerySystemInfoENV("ENV", out);
  emptyLine(out);
}

void QuerySystemInfoERRORLOG(const char* errorLog, FILE* out) {
  SectionTrace t("QuerySystemInfoERRORLOG");
  copySection("ERRORLOG", errorLog, out);
}

void QuerySystemInfoFILE(char* file, FILE* out) {
  SectionTrace t("QuerySystemInfoFILE");
  psQuerySystemInfoFILE(file, "FILE", out);
  emptyLine(out);
}

void QuerySystemInfoFILESNOTTOBACKUP(FILE* out) {
  SectionTrace t("QuerySystemInfoFILESNOTTOBACKUP");
  psQuerySystemInfoFILESNOTTOBACKUP("FILESNOTTOBACKUP", out);
  emptyLine(out);
}

void QuerySystemInfoINCLEXCL(siInclExclPrinter_t print, void* list, FILE* out) {
  SectionTrace t("QuerySystemInfoINCLEXCL");
  siWriteHeader("INCLEXCL", out);
  if (print != nullptr) print(list, out);
  emptyLine(out);
}

void QuerySystemInfoKEYSNOTTORESTORE(FILE* out) {
  SectionTrace t("QuerySystemInfoKEYSNOTTORESTORE");
  psQuerySystemInfoKEYSNOTTORESTORE("KEYSNOTTORESTORE", out);
  emptyLine(out);
}

void QuerySystemInfoTOKENPRIVILEGES(FILE* out) {
  SectionTrace t("QuerySystemInfoTOKENPRIVILEGES");
  psQuerySystemInfoTOKENPRIVILEGES("TOKEN PRIVILEGES", out);
  emptyLine(out);
}

void QuerySystemInfoMSINFO(FILE* out) {
  SectionTrace t("QuerySystemInfoMSINFO");
  psQuerySystemInfoMSINFO("MSINFO", out);
  emptyLine(out);
}

void QuerySystemInfoOSINFO(FILE* out) {
  SectionTrace t("QuerySystemInfoOSINFO");
  psQuerySystemInfoOSINFO("OSINFO", out);
  emptyLine(out);
}

void QuerySystemInfoENCRYPT(unsigned cipherMap, FILE* out) {
  SectionTrace t("QuerySystemInfoENCRYPT");
  siWriteHeader("ENCRYPT", out);
  pkFprintf(0, out, "\nDES-56 encryption supported  : %s\n",
            (cipherMap & SI_CIPHER_DES56) ? "yes" : "no");
  pkFprintf(0, out, "AES-128 encryption supported : %s\n\n",
            (cipherMap & SI_CIPHER_AES128) ? "yes" : "no");
}

void QuerySystemInfoREGISTRY(FILE* out) {
  SectionTrace t("QuerySystemInfoREGISTRY");
  psQuerySystemInfoREGISTRY("REGISTRY", out);
  emptyLine(out);
}

void QuerySystemInfoSCHEDLOG(const char* schedLog, FILE* out) {
  SectionTrace t("QuerySystemInfoSCHEDLOG");
  copySection("SCHEDLOG", schedLog, out);
}

void QuerySystemInfoSFP(char* file, FILE* out) {
  SectionTrace t("QuerySystemInfoSFP");
  psQuerySystemInfoSFP(file, "SFP", out);
  emptyLine(out);
}

void QuerySystemInfoSYSTEMOBJECT(Sess_o* sess, FILE* out) {
  SectionTrace t("QuerySystemInfoSYSTEMOBJECT");
  psQuerySystemInfoSYSTEMOBJECT(sess, "SYSTEMOBJECT", out);
  emptyLine(out);
}

void QuerySystemInfoQD9UDB(Sess_o*, FILE* out, char* database) {
  SectionTrace t("QuerySystemInfoQD9UDB");
  std::string db = database != nullptr ? database : "";
  siWriteHeader(("BEGIN QD9UDB database=" + db).c_str(), out);
  siWriteHeader(("END QD9UDB database=" + db).c_str(), out);
  emptyLine(out);
}
