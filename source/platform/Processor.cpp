/*
 * Runs __builtin_cpu_init first, as it fills what __builtin_cpu_supports reads.
 */
#include "platform/Processor.h"

namespace dravo_vbn {

const bool kProcessorHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

}  // namespace dravo_vbn
