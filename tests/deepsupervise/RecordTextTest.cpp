/*
 * Checks how records turn into text in which '@' separates the fields, first for one field
 * appended to a stream and then for whole records. The record tests start from a zeroed structure,
 * fill its fixed-width members through Set, run SerializeRecord and compare the complete output,
 * so a member that is moved, dropped or read too far shows up as a different string. Sizes are
 * tried at the exact limit and one byte below it, because each field is written with a trailing
 * '@' and the terminator also needs its byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "deepsupervise/DeepSuperviseImpl.h"
#include "deepsupervise/RecordText.h"
#include "deepsupervise/StreamField.h"
#include "support/CapturedStdout.h"

using namespace dravo_deep_supervise;

namespace {

// N is deduced from the member, so the copy cannot run past it. strncpy fills the rest with zeros,
// but a text of N or more characters leaves the member without a terminator.
template <size_t N>
void Set(char (&member)[N], const char* text) {
    strncpy(member, text, N);
}

// The buffer starts full of 'x', so a missing terminator would bring stray characters into the
// returned text, which is cut at the first zero byte.
std::string Serialized(const TDSWindowsSystemInfo& record, int outSize = 512) {
    std::string out(outSize, 'x');
    EXPECT_EQ(0, SerializeRecord(record, &out[0], outSize));
    return out.c_str();
}

}  // namespace

TEST(StreamFieldTest, CleansEscapesAndTerminatesEachField) {
    // Runs of spaces shrink to one and vanish at both ends, while tabs stay. Each '@' inside a
    // field becomes "&at", so the only bare '@' is the one that ends the field.
    struct {
        const char* stream;
        const char* field;
        int length;  // -2: the field's own length
        const char* expected;
    } cases[] = {
        {"", "  a  b   c  ", -2, "a b c@"},
        {"", "x@y", -2, "x&aty@"},
        {"", "@@", -2, "&at&at@"},
        {"", "&at", -2, "&at@"},
        {"", "   ", -2, "@"},
        {"", "", 0, "@"},
        {"", nullptr, 5, "@"},
        {"", "abc", -1, "@"},
        {"", "abcdef", 3, "abc@"},
        {"", "ab\0cd", 5, "ab@"},
        {"", "a\t\tb", -2, "a\t\tb@"},
        {"p@", "q", -2, "p@q@"},
    };
    for (const auto& c : cases) {
        char stream[64] = {};
        strcpy(stream, c.stream);
        // Only -2 is resolved with strlen; the null field must therefore carry an explicit length.
        // "ab\0cd" passes 5 and still gives "ab@", since the field also ends at its first zero
        // byte.
        int length = c.length == -2 ? static_cast<int>(strlen(c.field)) : c.length;
        EXPECT_EQ(0, AppendStreamField(stream, sizeof stream, c.field, length)) << c.expected;
        EXPECT_STREQ(c.expected, stream);
    }
}

TEST(StreamFieldTest, RefusesAFieldWithoutRoomAndLeavesTheStream) {
    // "ab" needs "ab@" and a terminator after the 2 bytes already used.
    char stream[8] = "p@";
    // The size argument sets the limit, not the array behind it: 2 used bytes + 3 for "ab@" + 1
    // terminator make 6, so 5 is refused and 6 fits exactly.
    EXPECT_EQ(-2, AppendStreamField(stream, 5, "ab", 2));
    EXPECT_STREQ("p@", stream);
    EXPECT_EQ(0, AppendStreamField(stream, 6, "ab", 2));
    EXPECT_STREQ("p@ab@", stream);
    // An empty field still needs "@" and a terminator.
    char full[3] = "p@";
    EXPECT_EQ(-2, AppendStreamField(full, 3, "", 0));
    // A stream with no terminator inside its size has no room at all.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(-2, AppendStreamField(unterminated, sizeof unterminated, "", 0));
    // Compared as raw bytes, because a string comparison would read past an array that has no
    // terminator.
    EXPECT_EQ(0, memcmp(unterminated, "abcd", 4));
}

TEST(StreamFieldTest, EscapingReportsTheLengthItNeeds) {
    char out[8];
    int length = 0;
    // "a@b" grows from 3 to 5 characters, and the terminator makes 6. The reported length leaves
    // the terminator out and is set on refusal too.
    EXPECT_EQ(-1, EscapeSeparator(out, 5, &length, "a@b"));
    EXPECT_EQ(5, length);
    EXPECT_EQ(0, EscapeSeparator(out, 6, &length, "a@b"));
    EXPECT_STREQ("a&atb", out);
}

TEST(StreamFieldTest, SubmitRefusesNullArgumentsAndKeepsTheFinalSeparator) {
    CDeepSuperviseImpl engine;
    char stream[32] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, engine.SubmitInfoToStream(nullptr, 32, "a", 1));
    EXPECT_EQ(-1, engine.SubmitInfoToStream(stream, 32, nullptr, 1));
    EXPECT_EQ(
        "CDeepSuperviseImpl::dravo_deep_supervise::CDeepSuperviseImpl::SubmitInfoToStream, input param is "
        "NULL "
        "!\n"
        "CDeepSuperviseImpl::dravo_deep_supervise::CDeepSuperviseImpl::SubmitInfoToStream, input param is "
        "NULL "
        "!\n",
        dravo_vbn::test::CapturedStdout());
    EXPECT_EQ(0, engine.SubmitInfoToStream(stream, 32, " a ", 3));
    EXPECT_EQ(0, engine.SubmitInfoToStream(stream, 32, "b", 1));
    EXPECT_STREQ("a@b@", stream);
    // The stream holds 4 bytes; "c@" and a terminator would bring it to 7, one more than the size
    // given.
    EXPECT_EQ(-2, engine.SubmitInfoToStream(stream, 6, "c", 1));
}

TEST(RecordTextTest, WindowsRecordJoinsTwelveMembersWithoutTheStatus) {
    TDSWindowsSystemInfo record = {};
    record.RecordKind = '1';
    record.CompletenessStatus = '3';
    // Twelve members give eleven separators, as the last '@' is removed. The status '3' must not
    // appear anywhere.
    EXPECT_EQ("1@@@@@@@@@@@", Serialized(record));

    Set(record.CollectTime, "2024-05-06 07:08:09");
    Set(record.IPAddress1, "192.168.1.10");
    Set(record.IPAddress2, "fe80::1");
    Set(record.MacAddress1, "0A1B2C3D4E5F");
    Set(record.MacAddress2, "000000000000");
    Set(record.HostName, "HOST  ONE");
    Set(record.OSVersion, "6.8.0");
    Set(record.DiskSerial, " S@N ");
    Set(record.CPUID, "BFEBFBFF000906EA");
    Set(record.BIOSSerial, "");
    Set(record.VolumeInfo, "/,1A2B3C4D,ext4,237");
    EXPECT_EQ(
        "1@2024-05-06 07:08:09@192.168.1.10@fe80::1@0A1B2C3D4E5F@000000000000@HOST ONE@6.8.0@S&atN@"
        "BFEBFBFF000906EA@@/,1A2B3C4D,ext4,237",
        Serialized(record));
}

TEST(RecordTextTest, MembersAreReadWithinTheirWidth) {
    TDSWindowsSystemInfo record = {};
    record.RecordKind = '1';
    // The copy fills all of HostName, so only the member's width can end the read; otherwise the
    // bytes behind it would join the host name.
    memcpy(record.HostName, "ABCDEFGHIJ", sizeof record.HostName);  // no terminator
    Set(record.OSVersion, "5.15.");
    EXPECT_EQ("1@@@@@@ABCDEFGHIJ@5.15.@@@@", Serialized(record));
}

TEST(RecordTextTest, OfflineAndAdditionalRecords) {
    TDSOfflineInfo offline = {};
    offline.RecordKind = '6';
    Set(offline.CollectTime, "2024-05-06 07:08:09");
    Set(offline.InvestorTel, "138 0000 0000");
    Set(offline.InvestorID, "INV01");
    offline.EndMark = '2';
    char out[256];
    ASSERT_EQ(0, SerializeRecord(offline, out, sizeof out));
    EXPECT_STREQ("6@2024-05-06 07:08:09@138 0000 0000@INV01@2", out);

    TDSAdditionalInfo info = {};
    info.ExceptionFlag = '0';
    Set(info.TerminalPubNetIP, "203.0.113.5");
    Set(info.TerminalPubNetPort, "8080");
    Set(info.TerminalLoginTime, "2024-05-06 07:08:09");
    Set(info.RelayID, "relay");
    Set(info.AppID, "app@1");
    Set(info.AddressB, "10.0.0.2");
    Set(info.PortB, "9090");
    Set(info.TimeB, "2024-05-06 07:00:00");
    Set(info.AddressC, "10.0.0.3");
    Set(info.PortC, "7070");
    Set(info.DataC, "data");
    Set(info.TextD, "d");
    info.FlagD = 'F';
    info.LayoutFlag = 1;
    ASSERT_EQ(0, SerializeRecord(info, out, sizeof out));
    EXPECT_STREQ("0@app&at1@203.0.113.5@8080@2024-05-06 07:08:09@relay@10.0.0.3@7070@data@d@F", out);
    // LayoutFlag picks the source of the address, port and time fields. With 0 they come from the
    // B members, and the relay and C fields stay empty but keep their separators, so both layouts
    // have eleven fields.
    info.LayoutFlag = 0;
    ASSERT_EQ(0, SerializeRecord(info, out, sizeof out));
    EXPECT_STREQ("0@app&at1@10.0.0.2@9090@2024-05-06 07:00:00@@@@@d@F", out);
}

TEST(RecordTextTest, TooSmallOutputFailsAtTheMemberThatOverflows) {
    TDSOfflineInfo offline = {};
    offline.RecordKind = '6';
    Set(offline.InvestorTel, "12345");
    offline.EndMark = '2';
    // "6@@12345@@2" is 11 characters; its serialisation needs one more byte for the final '@' it removes.
    char out[16];
    EXPECT_EQ(0, SerializeRecord(offline, out, 13));
    EXPECT_STREQ("6@@12345@@2", out);
    // The final text and its terminator would fit in 12 bytes, but the last field is first written
    // as "2@", which takes 13.
    EXPECT_EQ(-2, SerializeRecord(offline, out, 12));
    EXPECT_EQ(-2, SerializeRecord(offline, out, 0));
}
