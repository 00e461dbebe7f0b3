// The policy set and client option set the stand-in server gives its nodes,
// as the item streams PSQryResp and OptQryResp carry: read once at start-up
// from the data directory and constant afterwards, so every connection
// thread reads them without a lock.
//
//   DIR/policyset  the policy items (absent: the built-in set below)
//   DIR/optionset  the option-set items (absent: the node has no option set)
// Both files are sequences of items, each a u16 total length (header
// included, at least 4), a u16 code and its data, big-endian; nested items
// stay inside their parent. The built-in set: domain STANDARD, set ACTIVE,
// default class STANDARD (number 1) with a backup and an archive copy group.
// The LAN-free set, given to a storage agent's nodes and to a policy query
// that names a storage agent (PSQryEnhanced), is DIR/policyset when present,
// else the built-in set with a second class LANFREE (number 2) whose copy
// groups store through the storage agent (item 4120 set to 1 right after
// the destination).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct SrvPolicySet {
  std::vector<unsigned char> policy;
  bool hasOptions = false;
  std::vector<unsigned char> options;
  std::vector<unsigned char> lanFree;  // empty: the policy above
};

// classes: further management classes of the built-in sets (not of a
// policyset file), numbered from 3 in their order, with copy groups as
// STANDARD's. 0; RC_INVALID_PARM for a file that is not a well-formed item sequence, or
// RC_ACCESS_DENIED for one that cannot be read, with the reason in *why.
int srvLoadPolicySet(const std::string& dataDir, SrvPolicySet* out, std::string* why,
                     const std::vector<std::string>& classes = {});
// Checks text as srvLoadPolicySet checks a file.
bool srvItemsWellFormed(const std::vector<unsigned char>& items, std::string* why);
// The built-in policy set.
std::vector<unsigned char> srvDefaultPolicy();
// The built-in LAN-free set.
std::vector<unsigned char> srvLanFreePolicy();

// Splits a well-formed item sequence at its top-level item boundaries into
// areas of at most maxArea bytes each (offset, length). False when one item
// alone is longer than maxArea.
bool srvSplitItems(const std::vector<unsigned char>& items, unsigned maxArea,
                   std::vector<std::pair<size_t, size_t>>* areas);
