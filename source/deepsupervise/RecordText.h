// The '@'-joined text of each supervision record kind, as it is encrypted for the trading system.
#pragma once

#include "DeepSuperviseUserApi.h"

namespace dravo_deep_supervise {

// Each writes f1@f2@...@fn (members cleaned and escaped) into out, which holds outSize bytes and is zeroed
// first. Returns 0, or -2 when the text does not fit.
int SerializeRecord(const TDSWindowsSystemInfo& record, char* out, int outSize);
int SerializeRecord(const TDSOfflineInfo& record, char* out, int outSize);
int SerializeRecord(const TDSAdditionalInfo& record, char* out, int outSize);

}  // namespace dravo_deep_supervise
