// Test helpers of the log units and of tests that read the error log: the
// message system with the built catalogue and recording output functions,
// dated log texts, the error log captured in a temporary directory, and a
// file-size limit that makes writes fail as on a full disk.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/nls/codepage.h"
#include "common/testsupport/msgrecord.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"

namespace logtest {

inline std::string catalogueDir() {
  const char* b = getenv("RVQ_TEST_BUILD_DIR");
  return b != nullptr ? std::string(b) + "/common/nls" : std::string();
}

using testsupport::printed;
using testsupport::record;
using testsupport::stopMessages;

// A fresh message object with the built English catalogue and the date and
// time formats 1 ("mm/dd/yyyy", "hh:mm:ss"); 0 when the catalogue opened.
inline int startMessages() {
  setDateFmt(1);
  setTimeFmt(1);
  return testsupport::startMessages(catalogueDir());
}

inline bool printedContains(const std::string& part) {
  for (const auto& p : printed())
    if (p.second.find(part) != std::string::npos) return true;
  return false;
}

// "<date> <time> " of today moved by days, as the logs write it.
inline std::string stamp(int days) {
  nfDate now, d;
  dateLocal(&now);
  dateIncr(&now, days, &d);
  char date[DATE_TEXT_SIZE], time[TIME_TEXT_SIZE];
  dateFmt(&d, date, time);
  return std::string(date) + " " + time + " ";
}

// A line as LogMsg writes it: date, time, the text and one newline.
inline const std::regex& datedLine() {
  static const std::regex r("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d ([\\s\\S]*)\n");
  return r;
}

// The texts of a log's dated lines, in file order; a line that is not dated
// gives "?".
inline std::vector<std::string> texts(const std::string& content) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    std::string line = content.substr(pos, end == std::string::npos ? end : end - pos + 1);
    std::smatch m;
    out.push_back(std::regex_match(line, m, datedLine()) ? m[1].str() : "?");
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// Names in dir, sorted.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline long long fileSize(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// While it lives, writes that would make a file grow beyond limit bytes fail
// (EFBIG), as on a full disk; works for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved_;
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_;
  sighandler_t oldHandler_;
};

// While it lives, the error log is a file of its own in a temporary directory;
// text() gives what reached it, each line without its date and time.
class ErrorLogCapture {
 public:
  ErrorLogCapture() {
    logMutexInit();
    errorLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    std::string path = dir_.file(DLOG_ERROR_LOG_NAME);
    errorLogFile.utOpenOutputFile(path.c_str(), 0);
  }
  ~ErrorLogCapture() { errorLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0); }
  ErrorLogCapture(const ErrorLogCapture&) = delete;
  ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;

  std::string text() const {
    static const std::regex stamp("^\\d+[/.-]\\d+[/.-]\\d+ +\\d+[:.]\\d+[:.]\\d+( ?[AaPp][Mm])? ",
                                  std::regex::multiline);
    return std::regex_replace(testsupport::readFile(dir_.file(DLOG_ERROR_LOG_NAME)), stamp, "");
  }

 private:
  testsupport::TempDir dir_;
};

}  // namespace logtest
