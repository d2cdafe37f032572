// One stored depth record of the market-data store with the topic it belongs to.
#pragma once

#include <cstddef>

#include "platform/Types.h"
#include "qrvfield/QrvData.h"

// One stored depth record followed by the topic it belongs to. A member, not a base: a derived
// member could be laid out in the record's tail padding, which deltas overwrite.
struct CTopicDepthMarketDataField {
    CQRVMavoDepthMarketDataField Depth;
    WORD TopicID;

    CTopicDepthMarketDataField() : TopicID(0) {}
};

static_assert(offsetof(CTopicDepthMarketDataField, TopicID) == sizeof(CQRVMavoDepthMarketDataField),
              "the topic follows the whole depth record");
