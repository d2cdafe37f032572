// The straight-line decoders against the descriptors, byte for byte, on the same tagged fields: every field
// type, every length from empty through the whole stream to a newer peer's longer one, both modes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "datastruct/FieldHeader.h"
#include "datastruct/FieldIterator.h"
#include "qrvfield/QrvData.h"
#include "qrvfield/QrvFieldDecode.h"
#include "support/CatalogueEnvironment.h"
#include "support/RandomDepth.h"

namespace {

using dravo_vbn::CFieldDescribe;
using dravo_vbn::CFieldIterator;
using dravo_vbn::TFieldHeader;

// Bytes a newer peer appends after the members this side knows.
const int kNewerTail = 9;

// One tagged field of the given type holding the first length bytes of data.
std::string TaggedField(const CFieldDescribe& describe, const std::string& data, int length) {
    std::string field(TFieldHeader::WIRE_LENGTH, '\0');
    TFieldHeader{describe.GetFieldID(), static_cast<uint16_t>(length)}.Write(&field[0]);
    return field + data.substr(0, length);
}

// Decodes the field both ways into records that start as the same garbage, so that a byte one path
// writes and the other leaves shows too.
template <class T>
void ExpectSameDecoding(const CFieldDescribe& describe, const std::string& field, bool plainCopy,
                        int length) {
    const char* begin = field.data();
    const char* end = begin + field.size();
    CFieldIterator reference(begin, end, &describe, plainCopy);
    CFieldIterator straight(begin, end, &describe, plainCopy);
    ASSERT_FALSE(reference.IsEnd());
    T expected;
    T decoded;
    memset(static_cast<void*>(&expected), 0xA5, sizeof expected);
    memset(static_cast<void*>(&decoded), 0xA5, sizeof decoded);
    const int expectedResult = reference.Retrieve(&expected);
    EXPECT_EQ(expectedResult, RetrieveStraight(straight, &decoded))
        << describe.GetTypeName() << " length " << length << (plainCopy ? " plain" : "");
    EXPECT_EQ(0, memcmp(&expected, &decoded, sizeof expected))
        << describe.GetTypeName() << " length " << length << (plainCopy ? " plain" : "");
}

template <class T>
void ExpectSameDecodingAtEveryLength(const CFieldDescribe& describe, std::mt19937* random) {
    for (bool plainCopy : {false, true}) {
        const int whole = plainCopy ? describe.GetStructSize() : describe.GetStreamLength();
        std::string data(whole + kNewerTail, '\0');
        for (char& byte : data) {
            byte = static_cast<char>((*random)());
        }
        for (int length = 0; length <= whole + kNewerTail; length++) {
            ExpectSameDecoding<T>(describe, TaggedField(describe, data, length), plainCopy, length);
        }
    }
}

TEST(QrvFieldDecode, EveryTypeDecodesAsItsDescriptorDoes) {
    std::mt19937 random(15);
#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength) \
    ExpectSameDecodingAtEveryLength<type>(type##Describe, &random);
#define QRV_MEMBER(type, name, kind, width, secrecy, initial)
#define QRV_FIELD_END(type)
#include "qrvfield/QrvData.def"
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END
}

// A package's fields walked both ways in step: the hot types among others, whole, from an older peer, from a
// newer one, and a last field cut off by the end of the package.
template <class T>
void ExpectSameWalk(const CFieldDescribe& describe, const std::string& fields) {
    CFieldIterator reference(fields.data(), fields.data() + fields.size(), &describe, false);
    CFieldIterator straight(fields.data(), fields.data() + fields.size(), &describe, false);
    int count = 0;
    for (; !reference.IsEnd(); reference.Next(), straight.Next(), count++) {
        ASSERT_FALSE(straight.IsEnd());
        T expected;
        T decoded;
        memset(static_cast<void*>(&expected), 0x5A, sizeof expected);
        memset(static_cast<void*>(&decoded), 0x5A, sizeof decoded);
        EXPECT_EQ(reference.Retrieve(&expected), RetrieveStraight(straight, &decoded));
        EXPECT_EQ(0, memcmp(&expected, &decoded, sizeof expected))
            << describe.GetTypeName() << " field " << count;
    }
    EXPECT_TRUE(straight.IsEnd());
    EXPECT_EQ(3, count) << describe.GetTypeName();
}

TEST(QrvFieldDecode, PackageFieldsDecodeAsByTheirDescriptors) {
    std::mt19937 random(16);
    std::string bytes(2000, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    const CFieldDescribe& depth = CQRVMavoDepthMarketDataFieldDescribe;
    const CFieldDescribe& info = CQRVMavoRspInfoFieldDescribe;
    const CFieldDescribe& other = CQRVMavoRspUserLoginFieldDescribe;
    std::string fields;
    for (int older : {0, 1}) {
        fields += TaggedField(depth, bytes, depth.GetStreamLength() - older * 97);
        // The older information record ends exactly after its ErrorID.
        fields += TaggedField(info, bytes.substr(older * 5), info.GetStreamLength() - older * 81);
        fields += TaggedField(other, bytes, other.GetStreamLength());
    }
    fields += TaggedField(depth, bytes.substr(7), depth.GetStreamLength() + kNewerTail);
    fields += TaggedField(info, bytes.substr(11), info.GetStreamLength() + kNewerTail);
    // Claims more bytes than the package holds: ends the walk.
    const std::string cut = TaggedField(depth, bytes, depth.GetStreamLength());
    fields += cut.substr(0, cut.size() - 1);
    ExpectSameWalk<CQRVMavoDepthMarketDataField>(depth, fields);
    ExpectSameWalk<CQRVMavoRspInfoField>(info, fields);
}

// Without a current field nothing is written, as with the descriptor.
TEST(QrvFieldDecode, NoFieldLeavesTheRecord) {
    const std::string other = TaggedField(CQRVMavoRspUserLoginFieldDescribe, std::string(200, 'x'), 190);
    CFieldIterator it(other.data(), other.data() + other.size(), &CQRVMavoRspInfoFieldDescribe, false);
    CQRVMavoRspInfoField record;
    record.ErrorID = 7;
    EXPECT_EQ(0, RetrieveStraight(it, &record));
    EXPECT_EQ(7, record.ErrorID);
}

// The depth decoder for processors with AVX2 writes the bytes the portable one writes and leaves the
// bytes it leaves, for records of every awkward value.
TEST(QrvFieldDecode, WholeDepthDecodersForEveryProcessorAgree) {
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    EXPECT_TRUE(test_support::SameWrites(DecodeWholeDepthPortable, DecodeWholeDepthAvx2, 11, 3000));
}

}  // namespace
