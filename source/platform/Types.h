// Basic integer types shared by the framework and the wire formats.
#pragma once

#include <cstdint>

#include "platform/ByteOrder.h"

typedef uint32_t DWORD;
typedef uint16_t WORD;
