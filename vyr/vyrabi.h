// What the loader stub and the crypto library both see: the status record
// every entry point fills, its major codes, the value ids of SetValue and
// GetValue, and where the library's file lies below a directory. Included by
// the stub (vyrstub.cpp) and by the library itself (lib/vyrlib.cpp).
#pragma once

#include <cstddef>

// Status record. Layout and sizes are shared with the library: never change.
constexpr int VYR_DESC_SIZE = 256;  // description, terminator included
struct VYR_STATUS_t {
  int major;                 // VYR_MAJOR_*
  int minor;                 // detail of the major code
  char desc[VYR_DESC_SIZE];  // always terminated
  int mode;                  // -1 for a call the stub rejected
};

constexpr int VYR_MAJOR_OK = 0;
constexpr int VYR_MAJOR_WARNING = 1;
constexpr int VYR_MAJOR_BAD_CALL = 2;  // bad call or missing entry points
constexpr int VYR_MAJOR_RESOURCE = 4;  // resource or loader failure

// Value ids of SetValue and GetValue.
constexpr int VYR_FIPS_APPROVED_MODE = 0;  // "on" / "off"
constexpr int VYR_VERSION = 2;             // the library's version text

// The library's file below a directory of the search.
constexpr char VYR_LIBRARY_FILE[] = "/vyr/vyrlib/libvyrlib.so";
// The longest directory plus library file the loader builds, terminator excluded.
constexpr size_t VYR_PATH_MAX = 255;

// Expands a parenthesised parameter or argument list of vyrentries.def behind
// a leading parameter: ", a, b", or nothing for an empty list.
#define VYR_TAIL(...) __VA_OPT__(, ) __VA_ARGS__
