// The conversions every family shares: object names between the classic and
// the newer form, and dates between the interface form and the network form.
// Called by the classic converters and the calls that return dates. No lock.
#pragma once

#include "api/common/rvqapi.h"

struct nfDate;

// Zero-fills dst and copies src's non-empty names and the object type; 109
// for a null src (dst stays zeroed). The delimiter byte stays 0.
int objName2kvrObjName(kvrObjName* dst, const S_rvqObjName* src);
int kvrObjName2objName(S_rvqObjName* dst, const kvrObjName* src);
void Date2RvqDate(rvqDate* dst, const nfDate* src);
void RvqDate2Date(nfDate* dst, const rvqDate* src);
