/*
 * Compares the text DumpField writes for a record with the exact line expected. Dump catches the
 * output in memory, and the descriptions defined at namespace scope supply the member names,
 * kinds, widths and secret marks that steer the dump. The tests go through empty and blanked
 * values, check number formatting against printf, and dump texts of several thousand bytes.
 */
#include "datastruct/FieldDump.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datastruct/SampleField.h"

namespace dravo_vbn {
namespace {

std::string Dump(const void* record, const CFieldDescribe& describe) {
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    DumpField(static_cast<const char*>(record), &describe, file);
    // The text and size are only dependable once the stream is flushed or closed, so fclose comes
    // before they are read. The buffer then belongs to the caller, hence the free below.
    fclose(file);
    std::string result(text, size);
    free(text);
    return result;
}

struct TInfoField {
    int32_t ErrorID;
    char ErrorMsg[81];
};

void DescribeInfo(CFieldDescribe* d) {
    d->AddMember(MT_INT, offsetof(TInfoField, ErrorID), 4, "ErrorID");
    d->AddMember(MT_CHAR, offsetof(TInfoField, ErrorMsg), 81, "ErrorMsg");
}
CFieldDescribe InfoFieldDescribe(0x7003, sizeof(TInfoField), "CQRVMavoRspInfoField", "", DescribeInfo);

struct TMixField {
    double Price;
    char Flag;
    char Code[4];
    char Password[6];
    double Last;
};

void DescribeMix(CFieldDescribe* d) {
    d->AddMember(MT_DOUBLE, offsetof(TMixField, Price), 8, "Price");
    d->AddMember(MT_CHAR, offsetof(TMixField, Flag), 1, "Flag");
    d->AddMember(MT_CHAR, offsetof(TMixField, Code), 4, "Code");
    // The final true marks the member as secret: the dump keeps its name but leaves the value
    // blank.
    d->AddMember(MT_CHAR, offsetof(TMixField, Password), 6, "Password", true);
    d->AddMember(MT_DOUBLE, offsetof(TMixField, Last), 8, "Last");
}
CFieldDescribe MixFieldDescribe(0x7004, sizeof(TMixField), "TMixField", "", DescribeMix);

TEST(FieldDump, InfoRecordWithEmptyText) {
    TInfoField r = {};
    EXPECT_EQ(Dump(&r, InfoFieldDescribe), "[CQRVMavoRspInfoField,ErrorID,0,ErrorMsg,]");
    r.ErrorID = -1;
    strcpy(r.ErrorMsg, "bad");
    // Integers of this kind are written as unsigned 32-bit numbers, so -1 comes out as 2^32 - 1 =
    // 4294967295.
    EXPECT_EQ(Dump(&r, InfoFieldDescribe), "[CQRVMavoRspInfoField,ErrorID,4294967295,ErrorMsg,bad]");
}

TEST(FieldDump, ValuesByKind) {
    TMixField r = {};
    r.Price = 1.5;
    r.Flag = 'A';
    memcpy(r.Code, "ABCD", 4);  // no NUL: bounded by the member size
    strcpy(r.Password, "12345");
    r.Last = 2.25;
    // A double is followed by a comma of its own besides the separator: 1.500000 is trailed by two
    // before Flag, and 2.250000 by one before the closing bracket.
    EXPECT_EQ(Dump(&r, MixFieldDescribe),
              "[TMixField,Price,1.500000,,Flag,A,Code,ABCD,Password,,Last,2.250000,]");

    // DBL_MAX means no value: the number and its extra comma are both left out, so only the
    // separators around the blank remain.
    r.Price = DBL_MAX;
    r.Flag = 0;
    // A NUL in the first byte makes the text empty, though BCD still follows it in the member.
    r.Code[0] = 0;
    r.Last = DBL_MAX;
    EXPECT_EQ(Dump(&r, MixFieldDescribe), "[TMixField,Price,,Flag,,Code,,Password,,Last,]");

    r.Flag = static_cast<char>(0xE9);  // a high byte is not printable
    EXPECT_EQ(Dump(&r, MixFieldDescribe), "[TMixField,Price,,Flag,,Code,,Password,,Last,]");
}

TEST(FieldDump, SampleWithEveryKind) {
    test::TSampleField r = {};
    // The text stops at the NUL, so x and y behind it are not dumped.
    memcpy(r.Code, "AB\0xy", 5);
    r.Flag = 'Z';  // secret
    r.Volume = 3;
    r.Price = 0.5;
    r.Port = 0xFFFF;
    r.Big = -4;
    // A float gets no extra comma, unlike the double Price.
    r.Ratio = 0.25f;
    EXPECT_EQ(Dump(&r, test::SampleFieldDescribe),
              "[TSampleField,Code,AB,Flag,,Volume,3,Price,0.500000,,Port,65535,Big,-4,Ratio,0.250000]");
}

// Numbers come out as printf writes them, whatever their size: the largest doubles' 309 digits, the
// smallest fractions, rounding, signs, infinities and NaN.
TEST(FieldDump, NumbersAsPrintfWritesThem) {
    // The halves at the seventh decimal test rounding, and 9.9999995 tests a carry into the
    // integer part. -DBL_MAX must be printed in full, since only the positive one counts as no
    // value.
    const double doubles[] = {0.0,         -0.0,     1.5,      -2.25,     0.0000005,    0.0000015,
                              0.0000025,   1e22,     -1e300,   DBL_MIN,   5e-324,       9.9999995,
                              123456.5e-7, -DBL_MAX, HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan("")};
    for (double value : doubles) {
        TMixField r = {};
        r.Price = value;
        // Keeps the second double blank, so that only Price varies in the expected line.
        r.Last = DBL_MAX;
        // Large enough for -DBL_MAX: a sign, 309 digits, the point and 6 decimals make 317
        // characters beside the fixed text.
        char expected[512];
        snprintf(expected, sizeof expected, "[TMixField,Price,%lf,,Flag,,Code,,Password,,Last,]", value);
        EXPECT_EQ(Dump(&r, MixFieldDescribe), expected) << value;
    }
    for (float value : {0.1f, -3.0e38f, 1e-8f}) {
        test::TSampleField r = {};
        r.Ratio = value;
        r.Port = 0;
        // The smallest 64-bit value has no positive counterpart, so a writer that simply negates
        // it would overflow.
        r.Big = INT64_MIN;
        char expected[512];
        snprintf(expected, sizeof expected,
                 "[TSampleField,Code,,Flag,,Volume,0,Price,0.000000,,Port,0,Big,%lld,Ratio,%f]",
                 static_cast<long long>(INT64_MIN), value);
        EXPECT_EQ(Dump(&r, test::SampleFieldDescribe), expected) << value;
    }
}

// A record longer than the writer's own buffer, in texts wider than it, comes out whole.
TEST(FieldDump, TextsWiderThanOneWrite) {
    struct TWideField {
        char First[3000];
        char Second[3000];
    };
    static TWideField r;
    // First has no NUL, so its 3000-byte width must end it, or the dump would run on into Second.
    // Second ends in a NUL and so shows 2999 letters.
    memset(r.First, 'a', sizeof r.First);
    memset(r.Second, 'b', sizeof r.Second - 1);
    r.Second[sizeof r.Second - 1] = '\0';
    CFieldDescribe describe(0x7005, sizeof(TWideField), "TWideField", "", [](CFieldDescribe* d) {
        d->AddMember(MT_CHAR, offsetof(TWideField, First), 3000, "First");
        d->AddMember(MT_CHAR, offsetof(TWideField, Second), 3000, "Second");
    });
    EXPECT_EQ(Dump(&r, describe),
              "[TWideField,First," + std::string(3000, 'a') + ",Second," + std::string(2999, 'b') + "]");
}

}  // namespace
}  // namespace dravo_vbn
