// Display names of the snapshot providers and snapshot types the plug-ins
// report, for traces and messages. Re-entrant; no lock.
#pragma once

// Room for any provider name, "UNKNOWN:" with a code included.
constexpr unsigned PI_SNAP_PROVIDER_STR_LEN = 40;
// Room for every snapshot type name run together.
constexpr unsigned PI_SNAP_TYPE_STR_LEN = 256;

// The provider's name, or "UNKNOWN:<code>", into out of size bytes (truncated
// to fit, always terminated). Returns out.
char* piGetSnapProviderStr(unsigned provider, char* out, unsigned size = PI_SNAP_PROVIDER_STR_LEN);

// The names of the snapshot type bits set in types, in a fixed order and run
// together without a separator; the empty text when none is set. Into out of
// size bytes (truncated to fit, always terminated). Returns out.
char* piGetSnapTypeStr(unsigned types, char* out, unsigned size = PI_SNAP_TYPE_STR_LEN);
