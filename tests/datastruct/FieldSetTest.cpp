/*
 * Checks how CFieldSet packs fields into one buffer and how CFieldIterator finds and decodes them
 * again. AllocField puts a 4-byte header with id and size before the data and returns the place
 * for the caller to fill; a walk then steps from header to header, optionally stopping only at one
 * type. The tests also cover the limit of the buffer, fields cut off or of another length than the
 * description expects, and plain copy mode.
 */
#include "datastruct/FieldSet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "datastruct/FieldHeader.h"
#include "datastruct/FieldIterator.h"
#include "datastruct/SampleField.h"

namespace dravo_vbn {
namespace {

using test::SampleFieldDescribe;
using test::TSampleField;

void DescribeByte(CFieldDescribe* d) {
    d->AddMember(MT_CHAR, 0, 1, "B");
}
CFieldDescribe ByteFieldDescribe(0x7002, 1, "TByteField", "byte", DescribeByte);

// A field set with a 6-byte kind header in front of its fields.
class FieldSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        set.ConstructAllocate(200, 16);
        set.AllocateMax();
        // The buffer is emptied before the header goes in, so a test starts with a length of 6.
        // One test calls SetUp again to get back to this state.
        set.Truncate(0);
        ASSERT_TRUE(set.Append("HEADER", 6));
    }

    void AddSample(int volume) {
        TSampleField r = {};
        r.Volume = volume;
        // The field is reserved first and encoded in place, so the size given here must match what
        // StructToStream writes.
        char* data = set.AllocField(SampleFieldDescribe.GetFieldID(), SampleFieldDescribe.GetStreamLength());
        ASSERT_NE(data, nullptr);
        SampleFieldDescribe.StructToStream(reinterpret_cast<const char*>(&r), data, false);
    }

    void AddByte(char b) {
        char* data = set.AllocField(ByteFieldDescribe.GetFieldID(), 1);
        ASSERT_NE(data, nullptr);
        *data = b;
    }

    CFieldSet set{6};
};

TEST_F(FieldSetTest, AllocFieldWritesBigEndianHeader) {
    int before = set.Length();
    char* data = set.AllocField(0x3051, 0x0081);
    ASSERT_NE(data, nullptr);
    // The six header bytes, 4 for the field header and 0x81 = 129 for the data make 139.
    EXPECT_EQ(set.Length(), before + 4 + 0x0081);
    const unsigned char expected[4] = {0x30, 0x51, 0x00, 0x81};
    EXPECT_EQ(memcmp(data - 4, expected, 4), 0);
    TFieldHeader header = TFieldHeader::Read(data - 4);
    EXPECT_EQ(header.FieldID, 0x3051);
    EXPECT_EQ(header.Size, 0x0081);
}

TEST_F(FieldSetTest, AllocFieldThatWouldFillTheBufferIsRefused) {
    // 194 bytes remain after the tail: a field of 4 + 190 would end exactly at the end.
    EXPECT_EQ(set.AllocField(1, 190), nullptr);
    EXPECT_EQ(set.Length(), 6);
    // One byte must stay free: 4 + 189 = 193 is still below the 194 available.
    EXPECT_NE(set.AllocField(1, 189), nullptr);
    // No buffer was allocated here, so even a field without data is refused.
    CFieldSet empty(0);
    EXPECT_EQ(empty.AllocField(1, 0), nullptr);
}

// What a caller reckons room with is what AllocField then takes.
TEST_F(FieldSetTest, FieldsThatFitAreTheFieldsAllocFieldTakes) {
    const uint16_t lengths[] = {0, 1, 41, 45, 93, 189, 190, 400};
    for (const uint16_t length : lengths) {
        SetUp();
        // The reckoning must keep the free byte too. Two fields of 93 need 2 * 97 = 194, exactly
        // what is left, so only one fits; with 45, three of 49 bytes fit.
        const int expected = set.FieldsThatFit(length);
        int taken = 0;
        while (set.AllocField(1, length) != nullptr) {
            taken++;
        }
        EXPECT_EQ(taken, expected) << length;
        EXPECT_EQ(set.FieldsThatFit(length), 0) << length;
    }
    CFieldSet empty(0);
    EXPECT_EQ(empty.FieldsThatFit(0), 0);
}

TEST_F(FieldSetTest, FilteredWalkYieldsOnlyThatTypeInOrder) {
    AddSample(1);
    AddByte('x');
    AddSample(2);
    // The filter makes the iterator step over the byte field between the two samples.
    CFieldIterator it = set.GetFieldIterator(&SampleFieldDescribe);
    int seen[2] = {};
    int count = 0;
    for (; !it.IsEnd(); it.Next()) {
        TSampleField r;
        // Retrieve returns the stream length of the record, not the larger size of the struct.
        EXPECT_EQ(it.Retrieve(&r), 32);
        ASSERT_LT(count, 2);
        seen[count++] = r.Volume;
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[1], 2);

    CFieldIterator all = set.GetFieldIterator(nullptr);
    const uint16_t ids[3] = {0x7001, 0x7002, 0x7001};
    for (uint16_t id : ids) {
        ASSERT_FALSE(all.IsEnd());
        EXPECT_EQ(all.GetFieldID(), id);
        all.Next();
    }
    EXPECT_TRUE(all.IsEnd());
}

TEST_F(FieldSetTest, CutOffFieldEndsTheWalk) {
    AddSample(1);
    AddSample(2);
    // The second header still announces 32 bytes but only 31 remain, so the walk ends there and
    // does not hand out a partial field.
    set.Truncate(set.Length() - 1);
    CFieldIterator it = set.GetFieldIterator(&SampleFieldDescribe);
    ASSERT_FALSE(it.IsEnd());
    it.Next();
    EXPECT_TRUE(it.IsEnd());
    // A dangling partial header ends it too.
    CFieldSet headerOnly(0);
    // Three bytes cannot hold the 4-byte header, so there is no size to read.
    headerOnly.ConstructAllocate(3, 0);
    headerOnly.AllocateMax();
    EXPECT_TRUE(headerOnly.GetFieldIterator(nullptr).IsEnd());
}

TEST_F(FieldSetTest, GetSingleFieldDecodesTheFirstOfItsType) {
    TSampleField r;
    // Without a field of that type the result is 0, which a caller can tell from the length
    // returned on success.
    EXPECT_EQ(set.GetSingleField(&SampleFieldDescribe, &r), 0);
    AddByte('q');
    AddSample(7);
    AddSample(8);
    EXPECT_EQ(set.GetSingleField(&SampleFieldDescribe, &r), 32);
    EXPECT_EQ(r.Volume, 7);
    char b = 0;
    EXPECT_EQ(set.GetSingleField(&ByteFieldDescribe, &b), 1);
    EXPECT_EQ(b, 'q');
}

// An older peer sends a shorter field, a newer one a longer field.
TEST_F(FieldSetTest, ShortAndLongFieldsDecodeTheKnownMembers) {
    TSampleField full = {};
    full.Volume = -2;
    full.Price = 1.5;
    full.Port = 0xBEEF;
    full.Big = 9;
    char stream[40];
    // The marker bytes past the 32 encoded ones stand in for members that this side does not know.
    memset(stream, 0x77, sizeof stream);
    SampleFieldDescribe.StructToStream(reinterpret_cast<const char*>(&full), stream, false);

    // 19 bytes end in the middle of Port, so Port and what follows decode as 0. The return value
    // is still 32, so it does not tell a caller that the field was short.
    char* data = set.AllocField(0x7001, 19);
    memcpy(data, stream, 19);
    TSampleField r;
    memset(&r, 0x11, sizeof r);
    EXPECT_EQ(set.GetSingleField(&SampleFieldDescribe, &r), 32);
    EXPECT_EQ(r.Price, 1.5);
    EXPECT_EQ(r.Port, 0);
    EXPECT_EQ(r.Big, 0);

    CFieldSet longer(0);
    longer.ConstructAllocate(100, 0);
    longer.AllocateMax();
    longer.Truncate(0);
    // The 8 surplus bytes are ignored, and the return value stays at 32 rather than 40.
    data = longer.AllocField(0x7001, 40);
    memcpy(data, stream, 40);
    memset(&r, 0, sizeof r);
    EXPECT_EQ(longer.GetSingleField(&SampleFieldDescribe, &r), 32);
    EXPECT_EQ(r.Volume, -2);
    EXPECT_EQ(r.Port, 0xBEEF);
    EXPECT_EQ(r.Big, 9);
}

TEST_F(FieldSetTest, PlainCopyComparesWithTheRecordSize) {
    // In this mode the received size is held against sizeof the record, not against the 32 bytes
    // of the stream.
    set.SetPlainCopy(true);
    TSampleField r = {};
    r.Flag = 'F';
    r.Volume = 5;
    // Eight bytes take in Code, Flag and the padding after it, but stop just before Volume, which
    // is why Volume reads 0 despite the 5 set above.
    char* data = set.AllocField(0x7001, 8);  // fewer bytes than the record
    memcpy(data, &r, 8);
    TSampleField out;
    memset(&out, 0x33, sizeof out);
    EXPECT_EQ(set.GetSingleField(&SampleFieldDescribe, &out), static_cast<int>(sizeof(TSampleField)));
    EXPECT_EQ(out.Flag, 'F');
    EXPECT_EQ(out.Volume, 0);  // not received
    EXPECT_EQ(out.Price, 0.0);
}

TEST_F(FieldSetTest, RetrieveWithoutFilterOrFieldGivesZero) {
    AddByte('z');
    char b;
    CFieldIterator it = set.GetFieldIterator(nullptr);
    ASSERT_FALSE(it.IsEnd());
    // Without a filter the iterator has no description to decode with, so it returns 0 even though
    // a field is there.
    EXPECT_EQ(it.Retrieve(&b), 0);
    it.Next();
    EXPECT_EQ(it.Retrieve(&b), 0);
}

}  // namespace
}  // namespace dravo_vbn
