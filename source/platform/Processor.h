// What the processor offers beyond the baseline, asked once as the library loads, for the code that keeps a
// variant for it beside a portable one.
#pragma once

namespace dravo_vbn {

// True on processors with AVX2. Code that runs before the library's initialisers sees false, the portable
// choice. Asked by an initialiser rather than an ifunc, whose resolver runs before a sanitizer's run-time
// is ready, and rather than a guarded local, whose guard keeps registers busy on every call.
extern const bool kProcessorHasAvx2;

}  // namespace dravo_vbn
