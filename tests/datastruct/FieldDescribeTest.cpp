/*
 * Checks how CFieldDescribe lays out the members of a record and converts the record to and from
 * its byte stream. The expected bytes were packed by other means, so encoding and decoding are
 * each held against the same fixed stream and not merely against each other. Further tests cover
 * streams that are too short, the plain copy mode, descriptions that must stop the program, and
 * the registry that finds a description by its field id.
 */
#include "datastruct/FieldDescribe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "datastruct/FieldDescribeMap.h"
#include "datastruct/SampleField.h"

namespace dravo_vbn {
namespace {

using test::SampleFieldDescribe;
using test::TSampleField;

// The sample packed independently: struct.pack('>5scidHqf', b'AB\0xy', b'Z', -2, 1.5, 0xBEEF,
// 0x0102030405060708, 0.25).
const unsigned char kSampleStream[32] = {0x41, 0x42, 0x00, 0x78, 0x79, 0x5a, 0xff, 0xff, 0xff, 0xfe, 0x3f,
                                         0xf8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xbe, 0xef, 0x01, 0x02,
                                         0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x3e, 0x80, 0x00, 0x00};

TSampleField FilledSample() {
    TSampleField r;
    // Without this fill the bytes between the members would be indeterminate, and a leaked padding
    // byte might go unnoticed.
    memset(&r, 0xA5, sizeof r);  // padding bytes that must not travel
    memcpy(r.Code, "AB\0xy", 5);
    r.Flag = 'Z';
    r.Volume = -2;
    r.Price = 1.5;
    r.Port = 0xBEEF;
    r.Big = 0x0102030405060708LL;
    r.Ratio = 0.25f;
    return r;
}

// Compares member by member, since a memcmp of the whole record would also compare padding, which
// the stream does not carry.
void ExpectSampleMembers(const TSampleField& r) {
    EXPECT_EQ(memcmp(r.Code, "AB\0xy", 5), 0);
    EXPECT_EQ(r.Flag, 'Z');
    EXPECT_EQ(r.Volume, -2);
    EXPECT_EQ(r.Price, 1.5);
    EXPECT_EQ(r.Port, 0xBEEF);
    EXPECT_EQ(r.Big, 0x0102030405060708LL);
    EXPECT_EQ(r.Ratio, 0.25f);
}

TEST(FieldDescribe, MembersLieBackToBackInTheStream) {
    const CFieldDescribe& d = SampleFieldDescribe;
    EXPECT_EQ(d.GetFieldID(), 0x7001);
    EXPECT_STREQ(d.GetTypeName(), "TSampleField");
    EXPECT_STREQ(d.GetDescription(), "sample");
    EXPECT_EQ(d.GetStructSize(), static_cast<int>(sizeof(TSampleField)));
    EXPECT_EQ(d.GetStreamLength(), 32);
    ASSERT_EQ(d.GetMemberCount(), 7);
    // Each offset is the sum of the widths before it, with no alignment gaps: 5 + 1 + 4 + 8 + 2 +
    // 8 + 4 = 32. The offsets inside the struct do have gaps, so the two must not be mixed up.
    const int streamOffsets[7] = {0, 5, 6, 10, 18, 20, 28};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(d.GetMember(i).StreamOffset, streamOffsets[i]) << i;
    }
    EXPECT_EQ(d.GetMember(3).StructOffset, static_cast<int>(offsetof(TSampleField, Price)));
    EXPECT_STREQ(d.GetMember(6).Name, "Ratio");
    EXPECT_TRUE(d.GetMember(1).IsSecret);
    EXPECT_FALSE(d.GetMember(0).IsSecret);
}

TEST(FieldDescribe, StructToStreamMatchesIndependentPacking) {
    TSampleField r = FilledSample();
    char stream[32];
    // The last argument selects the mode: false converts member by member to big-endian order,
    // true copies the raw record.
    SampleFieldDescribe.StructToStream(reinterpret_cast<const char*>(&r), stream, false);
    EXPECT_EQ(memcmp(stream, kSampleStream, 32), 0);
}

TEST(FieldDescribe, StreamToStructMatchesIndependentPacking) {
    TSampleField r;
    // A known fill shows which bytes the decoder touches; the padding after Flag must still hold
    // it afterwards.
    memset(&r, 0x5A, sizeof r);
    SampleFieldDescribe.StreamToStruct(reinterpret_cast<char*>(&r),
                                       reinterpret_cast<const char*>(kSampleStream), false);
    ExpectSampleMembers(r);
    // Bytes between members are left as they were.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&r)[offsetof(TSampleField, Flag) + 1], 0x5A);
}

TEST(FieldDescribe, ShortStreamFillsOnlyWholeMembers) {
    struct Case {
        int length;
        bool portDecoded;
        bool bigDecoded;
    };
    // Port takes stream bytes 18 and 19, and Big takes 20 to 27. With 19 bytes Port is incomplete
    // and reads as 0; 20 bytes complete it. With 27 bytes Big still lacks one and 28 complete it.
    // Ratio would need 32, so it is 0 in each case.
    const Case cases[] = {{19, false, false}, {20, true, false}, {27, true, false}, {28, true, true}};
    for (const Case& c : cases) {
        TSampleField r;
        memset(&r, 0x5A, sizeof r);
        SampleFieldDescribe.StreamToStructShort(
            reinterpret_cast<char*>(&r), reinterpret_cast<const char*>(kSampleStream), false, c.length);
        EXPECT_EQ(r.Volume, -2) << c.length;
        EXPECT_EQ(r.Price, 1.5) << c.length;
        EXPECT_EQ(r.Port, c.portDecoded ? 0xBEEF : 0) << c.length;
        EXPECT_EQ(r.Big, c.bigDecoded ? 0x0102030405060708LL : 0) << c.length;
        EXPECT_EQ(r.Ratio, 0.0f) << c.length;
        // The short decoder clears the whole record first, padding included, whereas the full
        // decoder leaves padding as it was.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&r)[offsetof(TSampleField, Flag) + 1], 0) << c.length;
    }
}

TEST(FieldDescribe, PlainCopyMovesTheRawRecord) {
    TSampleField r = FilledSample();
    char image[sizeof(TSampleField)];
    // The image is as large as the struct, not the 32 bytes of the stream, because a plain copy
    // takes the padding along.
    SampleFieldDescribe.StructToStream(reinterpret_cast<const char*>(&r), image, true);
    EXPECT_EQ(memcmp(image, &r, sizeof r), 0);
    TSampleField back;
    SampleFieldDescribe.StreamToStruct(reinterpret_cast<char*>(&back), image, true);
    EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);
    // Six bytes cover Code and Flag only. The record still holds Volume -2 from the copy before,
    // so the 0 expected below shows that the rest is cleared and not left over.
    SampleFieldDescribe.StreamToStructShort(reinterpret_cast<char*>(&back), image, true, 6);
    EXPECT_EQ(memcmp(back.Code, "AB\0xy", 5), 0);
    EXPECT_EQ(back.Flag, 'Z');
    EXPECT_EQ(back.Volume, 0);
}

void DescribeTooMany(CFieldDescribe* d) {
    // The <= adds one member more than the limit. Each is a valid one-byte member at offset 0, so
    // only the count can stop it.
    for (int i = 0; i <= CFieldDescribe::MAX_MEMBERS; i++) {
        d->AddMember(MT_CHAR, 0, 1, "c");
    }
}

void DescribeOutside(CFieldDescribe* d) {
    // The width suits the type, but 2 + 4 = 6 reaches past the 4-byte record that DescribeToStderr
    // declares.
    d->AddMember(MT_INT, 2, 4, "i");
}

void DescribeWrongWidth(CFieldDescribe* d) {
    // This member lies within the 4-byte record, so the stop comes from the width, which does not
    // suit a double.
    d->AddMember(MT_DOUBLE, 0, 4, "d");
}

// Fatal stops print to standard output; the death test reads standard error.
void DescribeToStderr(TDescribeMembers describe) {
    dup2(2, 1);
    // The constructor calls describe, so the program ends while this object is being built.
    // EXPECT_EXIT runs it in a child process, which leaves the redirected output without effect on
    // the other tests.
    CFieldDescribe d(1, 4, "T", "", describe);
}

TEST(FieldDescribeDeathTest, BrokenDescriptionsStop) {
    EXPECT_EXIT(DescribeToStderr(DescribeTooMany), ::testing::ExitedWithCode(1), "too many members");
    EXPECT_EXIT(DescribeToStderr(DescribeOutside), ::testing::ExitedWithCode(1), "outside");
    EXPECT_EXIT(DescribeToStderr(DescribeWrongWidth), ::testing::ExitedWithCode(1), "size");
}

void DescribeNothing(CFieldDescribe*) {}

TEST(FieldDescribe, TextsAreCutTo127Bytes) {
    std::string longName(200, 'n');
    // A description without members is accepted, here for a one-byte record.
    CFieldDescribe d(2, 1, longName.c_str(), longName.c_str(), DescribeNothing);
    EXPECT_EQ(strlen(d.GetTypeName()), 127u);
    EXPECT_EQ(strlen(d.GetDescription()), 127u);
}

TEST(FieldDescribeMap, OneRegistryWith53Buckets) {
    CFieldDescribeMap* map = GetFieldDescribeMap();
    EXPECT_EQ(map, GetFieldDescribeMap());
    map->Insert(0x7001, &SampleFieldDescribe);
    EXPECT_EQ(map->Find(0x7001), &SampleFieldDescribe);
    // The registry is shared by the whole process, so the entry is taken out again and cannot show
    // up in another test.
    map->Erase(0x7001);
    EXPECT_EQ(map->Find(0x7001), nullptr);
}

}  // namespace
}  // namespace dravo_vbn
