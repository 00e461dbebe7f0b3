#include "common/ut/picommon.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kProviders[] = {
    nullptr,   "KIPO",   "LVM",    "VSS",    "Hardware Storage Server Glimcopy", "QTB", "WLF2",
    "Trellan", "NETAPP", "QV4000", "QV8000",
};

struct TypeName {
  unsigned bit;
  const char* name;
};
// In the order the names are appended.
constexpr TypeName kTypes[] = {
    {0x1, "Copy-On-Write"},
    {0x2, "Full-copy"},
    {0x4, "Incremental-refresh"},
    {0x8, "Virtualized Copy"},
    {0x10, "Raw Copy"},
    {0x20, "Incremental"},
    {0x40, "No-copy"},
    {0x80, "Cancel"},
    {0x400, "Cancel Full-copy"},
    {0x800, "Cancel No-copy"},
    {0x1000, "Cancel Incremental-copy"},
    {0x100, "Reverse Incremental-copy"},
    {0x200, "Reverse Full-copy"},
    {0x2000, "Snapshot Set"},
};

constexpr unsigned allTypeNamesLen() {
  unsigned n = 0;
  for (const TypeName& t : kTypes)
    for (const char* p = t.name; *p; ++p) ++n;
  return n;
}
static_assert(allTypeNamesLen() < PI_SNAP_TYPE_STR_LEN);

}  // namespace

char* piGetSnapProviderStr(unsigned provider, char* out, unsigned size) {
  if (!out || size == 0) return out;
  constexpr unsigned kCount = sizeof(kProviders) / sizeof(kProviders[0]);
  if (provider != 0 && provider < kCount)
    snprintf(out, size, "%s", kProviders[provider]);
  else
    snprintf(out, size, "UNKNOWN:%d", static_cast<int>(provider));
  return out;
}

char* piGetSnapTypeStr(unsigned types, char* out, unsigned size) {
  if (!out || size == 0) return out;
  out[0] = '\0';
  for (const TypeName& t : kTypes)
    if (types & t.bit) strncat(out, t.name, size - 1 - strlen(out));
  return out;
}
