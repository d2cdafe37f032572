// The report of a whole run: every stream shape and the latency, each measured on the API beside the raw
// baseline, printed as the table of figures.
#pragma once

#include <cstdint>

namespace kesto_bench {

// Measures and prints every figure for records records per shape; false, with a message, when a run failed.
bool Run(int64_t records);

}  // namespace kesto_bench
