/*
 * Defines the field description of TSampleField, handing it DescribeSample, which registers the
 * members in declaration order.
 */
#include "datastruct/SampleField.h"

#include <cstddef>

namespace dravo_vbn {
namespace test {

namespace {

void DescribeSample(CFieldDescribe* d) {
    // Sizes count member bytes without padding: 5+1+4+8+2+8+4 = 32, while offsetof carries the
    // gaps of the 48-byte struct.
    d->AddMember(MT_CHAR, offsetof(TSampleField, Code), 5, "Code");
    d->AddMember(MT_CHAR, offsetof(TSampleField, Flag), 1, "Flag", true);
    d->AddMember(MT_INT, offsetof(TSampleField, Volume), 4, "Volume");
    d->AddMember(MT_DOUBLE, offsetof(TSampleField, Price), 8, "Price");
    d->AddMember(MT_WORD, offsetof(TSampleField, Port), 2, "Port");
    d->AddMember(MT_INT64, offsetof(TSampleField, Big), 8, "Big");
    d->AddMember(MT_FLOAT, offsetof(TSampleField, Ratio), 4, "Ratio");
}

}  // namespace

CFieldDescribe SampleFieldDescribe(0x7001, sizeof(TSampleField), "TSampleField", "sample", DescribeSample);

}  // namespace test
}  // namespace dravo_vbn
