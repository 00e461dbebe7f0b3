// The process listing of rvqtrace's QUERY PIDS: the system's process lister
// run as "ps -eopid,user,args" straight into a pipe (no shell, no file), its
// lines kept when the program is a known client program or, with a filter,
// when its name matches the filter, and shown as a table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct processEntry {
  std::string pid;
  std::string command;  // the whole command line as the lister shows it
  std::string owner;
  const char* description = nullptr;  // the program table's, or none
};

struct processData {
  size_t maxPid = 0, maxCommand = 0, maxOwner = 0, maxDescription = 0;
  std::vector<processEntry> entries;  // the newest first, as collected
};

// The description of a known client program (exact name, case ignored), or null.
const char* psProgramDescription(const char* name);

// Reads the lister's output from in (its first line the heading) into pd,
// keeping the lines the filter (null or empty: the program table) passes. 0.
int psReadProcessList(FILE* in, processData* pd, const char* filter);
// Runs the lister and reads its output: 0, or -1 when it cannot be run.
int psGetProcessData(processData* pd, const char* filter);
// Orders by command text, case ignored.
bool ProcessEntryCompare(const processEntry& a, const processEntry& b);
// Prints the table, or message 2800 for an empty list.
void DisplayProcessData(const processData& pd);
// All of it: collect, sort, show.
void psListProcesses(const char* filter);
