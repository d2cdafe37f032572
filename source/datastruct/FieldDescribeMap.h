// Process-wide registry of field descriptors by FieldID, consulted when types register at load.
#pragma once

#include <cstdint>

#include "datastruct/FieldDescribe.h"
#include "datastruct/HashMap.h"

namespace dravo_vbn {

typedef CHashMap<uint32_t, const CFieldDescribe*> CFieldDescribeMap;

// Created on first use, safely from any thread; lives until process exit.
CFieldDescribeMap* GetFieldDescribeMap();

}  // namespace dravo_vbn
