// The codes of the calls that maintain stored objects and the node's
// server-side records: renames, retention events, attribute updates, access
// rules, backup sets and remote operations. No lock.
#pragma once

// An attribute update that names nothing to change.
constexpr int RC_API_NO_UPDATE_ACTION = 2012;
// More object ids than the server takes in one transaction.
constexpr int RC_API_TXN_OBJ_LIMIT = 249;
// An access rule whose file space the node does not have.
constexpr int RC_API_RULE_FS_UNKNOWN = 124;
// An access rule's object check: not run, no backup match, no archive match,
// or a node or owner out of bounds (or the check failed otherwise).
constexpr int RC_API_ACCESS_CHECK_FAILED = 2111;
constexpr int RC_API_ACCESS_NO_BACKUP = 2112;
constexpr int RC_API_ACCESS_NO_ARCHIVE = 2113;
constexpr int RC_API_ACCESS_BAD_RULE = 2114;
