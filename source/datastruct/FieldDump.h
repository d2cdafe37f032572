// Text form of a field record for the request and response logs.
#pragma once

#include <cstdio>

#include "datastruct/FieldDescribe.h"
#include "datastruct/LogText.h"

namespace dravo_vbn {

// Writes "[type," then each member as "name,value" separated by ",", then "]". Secret members are
// written as empty text; text members never read past their size.
void DumpField(const char* record, const CFieldDescribe* describe, FILE* file);
// The same into a line being gathered.
void DumpField(const char* record, const CFieldDescribe* describe, CLogText* text);

}  // namespace dravo_vbn
