#include "rvqtrace/unx/trcprocs.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/nls/nlprint.h"
#include "common/string/match.h"

namespace {

constexpr int kMsgNoProcess = 2800;
constexpr char kLister[] = "/bin/ps";

struct Program {
  const char* name;
  const char* description;
};
constexpr Program kPrograms[] = {
    {"rvqc.exe", "Backup-Archive Client (CLI)"},
    {"rvq.exe", "Backup-Archive Client (GUI)"},
    {"rvqagent.exe", "Remote Client Agent"},
    {"rvqcad.exe", "Client Acceptor"},
    {"rvqcsvc.exe", "Scheduler Service"},
    {"kvrjbbd.exe", "Journal Service"},
    {"rvqagent.nlm", "Remote Client Agent"},
    {"rvqc.nlm", "Backup-Archive Client (CLI)"},
    {"rvqcad.nlm", "Client Acceptor"},
    {"rvqc", "Backup-Archive Client (CLI)"},
    {"rvqagent", "Remote Client Agent"},
    {"rvqcad", "Client Acceptor"},
    {"RVQC", "Backup-Archive Client (CLI)"},
    {"KVR BACKUP", "Backup-Archive Client (GUI)"},
    {"RVQAGENT", "Remote Client Agent"},
    {"RVQCAD", "Client Acceptor"},
    {"mvxrvq.exe", "Datovar for Morvex (GUI)"},
    {"mvxrvqc.exe", "Datovar for Morvex (CLI)"},
    {"pzlexc.exe", "Datovar for Microsoft Exchange (GUI)"},
    {"pzlexcc.exe", "Datovar for Microsoft Exchange (CLI)"},
    {"pzlsql.exe", "Datovar for Microsoft SQL Server (GUI)"},
    {"pzlsqlc.exe", "Datovar for Microsoft SQL Server (CLI)"},
    {" mvxrvqc", "Datovar for Morvex (CLI)"},
};

// The program name of a command text: its first word (a quoted one whole),
// after the last "/".
std::string programName(const std::string& command) {
  std::string copy = command;
  char* cursor = copy.data();
  char token[MAX_QUOTED_TOKEN + 1] = {};
  if (GetQuotedToken(&cursor, token) != 0) return "";
  const char* slash = strrchr(token, '/');
  return slash != nullptr ? slash + 1 : token;
}

}  // namespace

const char* psProgramDescription(const char* name) {
  for (const Program& p : kPrograms)
    if (strcasecmp(p.name, name) == 0) return p.description;
  return nullptr;
}

int psReadProcessList(FILE* in, processData* pd, const char* filter) {
  const bool filtered = filter != nullptr && filter[0] != '\0';
  std::string line;
  bool heading = true;
  char piece[1024];
  while (fgets(piece, sizeof piece, in) != nullptr) {
    line += piece;
    if (line.back() != '\n' && !feof(in)) continue;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::string text;
    text.swap(line);
    if (heading) {
      heading = false;
      continue;
    }
    size_t p = text.find_first_not_of(' ');
    if (p == std::string::npos) continue;
    size_t e = text.find(' ', p);
    std::string pid = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    p = e == std::string::npos ? e : text.find_first_not_of(' ', e);
    if (p == std::string::npos) continue;
    e = text.find(' ', p);
    std::string owner = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    p = e == std::string::npos ? e : text.find_first_not_of(' ', e);
    std::string command =
        p == std::string::npos ? std::string("Empty command column.") : text.substr(p);

    const std::string name = programName(command);
    const char* description = psProgramDescription(name.c_str());
    if (filtered) {
      if (!Match(name.c_str(), static_cast<unsigned>(name.size()), filter,
                 static_cast<unsigned>(strlen(filter)), '*', '?', 0))
        continue;
    } else if (description == nullptr) {
      continue;
    }
    processEntry entry{pid, command, owner, description};
    pd->maxPid = std::max(pd->maxPid, pid.size());
    pd->maxOwner = std::max(pd->maxOwner, owner.size());
    pd->maxCommand = std::max(pd->maxCommand, command.size());
    if (description != nullptr)
      pd->maxDescription = std::max(pd->maxDescription, strlen(description));
    pd->entries.insert(pd->entries.begin(), std::move(entry));
  }
  return 0;
}

int psGetProcessData(processData* pd, const char* filter) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    const char* argv[] = {"ps", "-eopid,user,args", nullptr};
    const char* envp[] = {nullptr};
    execve(kLister, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  int rc = -1;
  if (in != nullptr) {
    rc = psReadProcessList(in, pd, filter);
    fclose(in);
  } else {
    close(fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return rc;
}

bool ProcessEntryCompare(const processEntry& a, const processEntry& b) {
  return strcasecmp(a.command.c_str(), b.command.c_str()) < 0;
}

void DisplayProcessData(const processData& pd) {
  if (pd.entries.empty()) {
    nlprintf(kMsgNoProcess);
    return;
  }
  const int wPid = static_cast<int>(std::max(pd.maxPid, strlen("PROCESS ID")));
  const int wOwner = static_cast<int>(std::max(pd.maxOwner, strlen("PROCESS OWNER")));
  const int wDesc = static_cast<int>(std::max(pd.maxDescription, strlen("DESCRIPTION")));
  const int wCmd = static_cast<int>(std::max(pd.maxCommand, strlen("EXECUTABLE NAME")));
  const char* format = "%*s   %-*s   %-*s   %-*s\n";
  printf(format, wPid, "PROCESS ID", wOwner, "PROCESS OWNER", wDesc, "DESCRIPTION", wCmd,
         "EXECUTABLE NAME");
  for (const processEntry& e : pd.entries)
    printf(format, wPid, e.pid.c_str(), wOwner, e.owner.c_str(), wDesc,
           e.description != nullptr ? e.description : "", wCmd, e.command.c_str());
  fflush(stdout);
}

void psListProcesses(const char* filter) {
  processData pd;
  psGetProcessData(&pd, filter);
  std::stable_sort(pd.entries.begin(), pd.entries.end(), ProcessEntryCompare);
  DisplayProcessData(pd);
}
