// optcheck [-mode=N] 'KEYWORD value': validates and applies one option line
// the way an options file line is (source byte "file"; validation mode N,
// default 255 = every source accepted), then prints the value stored for the option (one
// line; empty for an option that keeps no value) and the return code (one
// line). Exit status 0 when the option was accepted, 1 otherwise, 2 for a
// usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"

namespace {

std::string valueOf(clientOptions& opts, unsigned short id) {
  optionType_e type;
  void* field = nullptr;
  opts.optGetOptionInfo(id, &type, &field);
  if (!field) return "";
  char buf[64];
  switch (type) {
    case optTypeI16: {
      short v;
      memcpy(&v, field, sizeof v);
      snprintf(buf, sizeof buf, "%d", v);
      break;
    }
    case optTypeU16: {
      unsigned short v;
      memcpy(&v, field, sizeof v);
      snprintf(buf, sizeof buf, "%u", v);
      break;
    }
    case optTypeI32:
    case optTypeBool: {
      int v;
      memcpy(&v, field, sizeof v);
      snprintf(buf, sizeof buf, "%d", v);
      break;
    }
    case optTypeU32: {
      unsigned v;
      memcpy(&v, field, sizeof v);
      snprintf(buf, sizeof buf, "%u", v);
      break;
    }
    case optTypeU64: {
      unsigned long long v;
      memcpy(&v, field, sizeof v);
      snprintf(buf, sizeof buf, "%llu", v);
      break;
    }
    case optTypeFix: return static_cast<char*>(field);
    case optTypePtr: {
      char* t = *static_cast<char**>(field);
      return t ? t : "";
    }
    case optTypeBlk: {
      const optionEntry* r = opts.optGetOptEntry(id);
      std::string hex;
      for (unsigned i = 0; r && i < r->size; ++i) {
        snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char*>(field)[i]);
        hex += buf;
      }
      return hex;
    }
    default: return "";
  }
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned mode = OPT_SOURCE_ANY;
  int arg = 1;
  if (argc == 3 && strncmp(argv[1], "-mode=", 6) == 0) {
    mode = static_cast<unsigned>(strtoul(argv[1] + 6, nullptr, 0));
    arg = 2;
  }
  if (argc != arg + 1) {
    fprintf(stderr, "usage: optcheck [-mode=N] 'KEYWORD value'\n");
    return 2;
  }
  std::string line = argv[arg];
  char* text = &line[0];
  char keyword[OPT_WORK_BUF_LEN];
  char* cur = text;
  GetToken(&cur, keyword, sizeof keyword);
  StrUpper7Bit(keyword);
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  if (!opts.constructed || !opts.optGetShTabP()) {
    fprintf(stderr, "optcheck: the options object cannot be built\n");
    return 2;
  }
  if (opts.optSetValidMode(mode) != 0) {
    fprintf(stderr, "optcheck: invalid validation mode %u\n", mode);
    return 2;
  }
  unsigned short id = opts.optGetOptionId(keyword);
  int rc = opts.optValidateOption2(cur, keyword, 1, 1, OPT_FROM_FILE, id);
  printf("%s\n%d\n", valueOf(opts, id).c_str(), rc);
  return rc == 0 ? 0 : 1;
}
