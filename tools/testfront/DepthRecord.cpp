/*
 * Rewrites a depth record member by member, guided by its field description, and subtracts one
 * record from another byte by byte. MakeDepthDelta does not normalize its inputs, so both records
 * need MakeCanonicalDepth first, or stray padding and leftover text would enter the delta. Neither
 * function keeps any state.
 */
#include "testfront/DepthRecord.h"

#include <cstddef>
#include <cstring>

namespace kesto_testfront {

namespace {

const double kDoubleZeroBound = 1e-9;

}  // namespace

void MakeCanonicalDepth(CQRVMavoDepthMarketDataField* record) {
    const dravo_vbn::CFieldDescribe& describe = CQRVMavoDepthMarketDataFieldDescribe;
    const char* from = reinterpret_cast<const char*>(record);
    char canonical[sizeof(CQRVMavoDepthMarketDataField)];
    memset(canonical, 0, sizeof canonical);
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const dravo_vbn::TMemberDescribe& member = describe.GetMember(i);
        const char* source = from + member.StructOffset;
        char* target = canonical + member.StructOffset;
        // Copying at most Size - 1 characters into zeroed memory keeps a final zero: an
        // unterminated text filling 9 bytes keeps 8. Single characters are copied whole below.
        if (member.MemberType == dravo_vbn::MT_CHAR && member.Size > 1) {
            memcpy(target, source, strnlen(source, member.Size - 1));
        } else if (member.MemberType == dravo_vbn::MT_DOUBLE) {
            double value;
            memcpy(&value, source, sizeof value);
            // Negative zero falls in this range too and gets the bytes of 0.0. A NaN fails both
            // comparisons and is copied unchanged.
            if (value > -kDoubleZeroBound && value < kDoubleZeroBound) {
                value = 0.0;
            }
            memcpy(target, &value, sizeof value);
        } else {
            memcpy(target, source, member.Size);
        }
    }
    memcpy(record, canonical, sizeof canonical);
}

void MakeDepthDelta(const CQRVMavoDepthMarketDataField& from, const CQRVMavoDepthMarketDataField& to,
                    CQRVMavoDepthMarketDataField* delta) {
    unsigned char fromBytes[sizeof from];
    unsigned char toBytes[sizeof to];
    unsigned char deltaBytes[sizeof to];
    memcpy(fromBytes, &from, sizeof from);
    memcpy(toBytes, &to, sizeof to);
    for (size_t i = 0; i < sizeof deltaBytes; i++) {
        // With from 5 and to 3 the byte is 254, and adding it back gives 259, which is 3 modulo
        // 256.
        deltaBytes[i] = static_cast<unsigned char>(toBytes[i] - fromBytes[i]);
    }
    memcpy(delta, deltaBytes, sizeof deltaBytes);
    memcpy(delta->InstrumentID, to.InstrumentID, sizeof delta->InstrumentID);
}

}  // namespace kesto_testfront
