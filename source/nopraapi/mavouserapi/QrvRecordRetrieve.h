// Decoding of received records: the records of the market-data path go straight-line, every other type
// through its descriptor.
#pragma once

#include <type_traits>

#include "datastruct/FieldIterator.h"
#include "qrvfield/QrvData.h"
#include "qrvfield/QrvFieldDecode.h"

// The iterator's current field into record, as CFieldIterator::Retrieve gives it.
template <class TRecord>
int RetrieveRecord(const dravo_vbn::CFieldIterator& it, TRecord* record) {
    if constexpr (std::is_same<TRecord, CQRVMavoDepthMarketDataField>::value ||
                  std::is_same<TRecord, CQRVMavoRspInfoField>::value) {
        return RetrieveStraight(it, record);
    } else {
        return it.Retrieve(record);
    }
}
