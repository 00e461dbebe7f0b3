// Makes the command-line client's help file from its text source.
//   usage: clchelpc SOURCE OUTPUT
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/clchelp.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: clchelpc SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "clchelpc: %s cannot be read\n", argv[1]);
    return 1;
  }
  std::stringstream source;
  source << in.rdbuf();
  std::vector<HelpTopic> topics;
  std::string error;
  // The source is parsed in full before the output is opened, because opening truncates it: a
  // source with an error leaves an earlier help file as it was.
  if (!ParseHelpSource(source.str(), &topics, &error)) {
    fprintf(stderr, "clchelpc: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::string bytes = WriteHelpFile(topics);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing pushes the buffered bytes out, so a failed open, write or flush shows up in this one
  // test.
  if (!out.flush()) {
    fprintf(stderr, "clchelpc: %s cannot be written\n", argv[2]);
    return 1;
  }
  return 0;
}
