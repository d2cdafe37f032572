// The key-information suffix "@Version@AppID@Status[@KeyIndex]" that ends a built-in-key local-system text.
#pragma once

#include "DeepSuperviseUserApi.h"

namespace dravo_deep_supervise {

// Finds the suffix among the last 70 characters of text. On success fills info (when given; KeyIndex 'u'
// for the short form) and, with remove set, zeroes the text from the suffix's first '@' on.
bool ParseAdditionalKeyInfo(char* text, TDSAdditionalKeyInfo* info, bool remove);

}  // namespace dravo_deep_supervise
