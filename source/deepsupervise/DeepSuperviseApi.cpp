/*
 * Ties the abstract interface to its concrete engine; the caller owns the object it gets.
 */
#include "deepsupervise/DeepSuperviseApi.h"

#include <new>

#include "deepsupervise/DeepSuperviseImpl.h"

namespace dravo_deep_supervise {

CDeepSuperviseApi* CDeepSuperviseApi::CreateDeepSuperviseApi() {
    return new (std::nothrow) CDeepSuperviseImpl;
}

CDeepSuperviseApi::~CDeepSuperviseApi() {}

}  // namespace dravo_deep_supervise
