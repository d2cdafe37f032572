// A record with one member of every kind, described for the field tests.
#pragma once

#include <cstdint>

#include "datastruct/FieldDescribe.h"

namespace dravo_vbn {
namespace test {

struct TSampleField {
    char Code[5];
    char Flag;
    int32_t Volume;
    double Price;
    uint16_t Port;
    int64_t Big;
    float Ratio;
};
static_assert(sizeof(TSampleField) == 48, "natural alignment");

// FieldID 0x7001, stream length 32; Flag is marked secret.
extern CFieldDescribe SampleFieldDescribe;

}  // namespace test
}  // namespace dravo_vbn
