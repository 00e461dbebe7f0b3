// The function-map bits that decide how long the names of a request may be:
// the server's bits for long low-level names and the long path, and the
// client's own bit. Read by the backup preparation and the restore
// specification; no state.
#pragma once

// Server function-map bits.
constexpr unsigned FUNC_LONG_LL = 28;   // low-level names beyond 256 bytes
constexpr unsigned FUNC_LEVEL_55 = 40;  // with the client bit: paths up to 8,192 bytes
// Client function-map bit.
constexpr unsigned CLIENT_FUNC_LONG_NAME = 31;
