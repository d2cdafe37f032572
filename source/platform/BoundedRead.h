// Reading a small file whole without trusting its size: never more than a bound plus one byte.
#pragma once

#include <cstddef>
#include <string>

namespace dravo_vbn {

// Reads from descriptor until its end or until limit + 1 bytes are in text, so a file larger than limit
// shows as text.size() > limit without being read whole. False (errno kept) on a read error.
bool ReadAtMost(int descriptor, size_t limit, std::string* text);

}  // namespace dravo_vbn
