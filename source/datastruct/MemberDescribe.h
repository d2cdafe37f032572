// Description of one member of a field record: its kind, where it lies in the record and in the stream.
#pragma once

#include <cstdint>

namespace dravo_vbn {

enum TMemberType : int32_t {
    MT_CHAR = 0,
    MT_WORD = 1,
    MT_INT = 2,
    MT_INT64 = 3,
    MT_FLOAT = 4,
    MT_DOUBLE = 5,
};

struct TMemberDescribe {
    static const int NAME_SIZE = 128;

    TMemberType MemberType;
    int StructOffset;
    int StreamOffset;
    int Size;  // n for char[n], 1 for a char, 2, 4 or 8 for numbers
    char Name[NAME_SIZE];
    // A secret member (a password, a key) travels as it is but is dumped as empty text.
    bool IsSecret;
};

}  // namespace dravo_vbn
