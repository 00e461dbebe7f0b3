// Unique identifiers: version-1 (time-based) identifiers for the machine
// identifier and version-3 (name-based, MD5) identifiers, with their text forms.
// Generator state is process-wide; each part has its own lock.
#pragma once

#include <cstdint>

// Field order and widths as they lie in memory and in the machine identifier
// file; the integer fields are in host byte order there.
struct rvqUuid_t {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_hi_and_reserved;
  uint8_t clock_seq_low;
  uint8_t node[6];
};
static_assert(sizeof(rvqUuid_t) == 16, "identifier record is 16 bytes");

// Status codes of the identifier routines.
constexpr unsigned guid_s_ok = 0;
constexpr unsigned guid_s_bad_version = 231628936;      // reserved variant
constexpr unsigned guid_s_no_address = 231628939;       // no node address
constexpr unsigned guid_s_internal_error = 231628941;   // time comparison
constexpr unsigned guid_s_invalid_string = 231628943;   // text is not an identifier
constexpr unsigned guid_s_no_memory = 231628944;        // no memory for the text form
constexpr unsigned guid_s_file_invalid = 231628950;     // identifier file missing or not valid
constexpr unsigned guid_s_file_unwritable = 231628951;  // identifier file cannot be written

void guid_create(rvqUuid_t* id, unsigned* status);
void guid_create_nil(rvqUuid_t* id, unsigned* status);
void guid_create_from_name(rvqUuid_t* id, const rvqUuid_t* nameSpace, const unsigned char* name,
                           unsigned nameLen, unsigned* status);
// *text receives a new 37-byte text (free with rvqFree).
void guid_to_string(const rvqUuid_t* id, char** text, unsigned* status);
void guid_from_string(const char* text, rvqUuid_t* id, unsigned* status);
int guid_equal(const rvqUuid_t* a, const rvqUuid_t* b, unsigned* status);
int guid_is_nil(const rvqUuid_t* id, unsigned* status);
int guid_compare(const rvqUuid_t* a, const rvqUuid_t* b, unsigned* status);
uint16_t guid_hash(const rvqUuid_t* id, unsigned* status);

// The node address source; replaceable so tests can simulate a machine without
// a usable interface. Returns 0 and six bytes, or guid_s_no_address.
typedef unsigned (*guidAddressSource_t)(uint8_t node[6]);
void guidSetAddressSource(guidAddressSource_t src);  // null restores the interface list
