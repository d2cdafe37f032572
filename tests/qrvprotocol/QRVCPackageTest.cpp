/*
 * Checks how a package lays out its header when it is built and how it judges received bytes
 * before their header is used. The building tests go through allocation, preparation, fields and
 * finishing in that order, then look at the resulting bytes. The validation tests load raw bytes
 * and expect either the total length or a negative code. Packages of the early revision, with its
 * 20-byte header, go through the same call but yield a header rebuilt outside the package bytes.
 */
#include "qrvprotocol/QRVCPackage.h"

#include <gtest/gtest.h>

#include "qrvprotocol/ReportCapture.h"
#include "qrvprotocol/WireBytes.h"

namespace dravo_vbn {
namespace {

using test::QrvcBytes;
using test::TWireHeader;

TEST(QRVCPackagePrepare, EmptyPackageIsExactlyTheHeader) {
    CQRVCPackage package;
    package.ConstructAllocate(100, 40);
    package.PreparePackage(0x12345678, CHAIN_LAST);
    // The length is read after MakePackage, which completes the package. With no fields it is just
    // the 32-byte header.
    EXPECT_EQ(package.MakePackage(), 0);
    ASSERT_EQ(package.Length(), 32);
    const std::string expected("\x0A\x00\x20\x4C\x00\x00\x00\x00\x12\x34\x56\x78", 12);
    // The bytes are version 10, type 0, header length 32, chain 'L', then content length and
    // series, both zero, and the transaction id high byte first. The explicit 12 keeps the zeros
    // inside the literal.
    EXPECT_EQ(test::ContentOf(&package).substr(0, 12), expected);
    EXPECT_EQ(test::ContentOf(&package).substr(12), std::string(20, '\0'));
    // Of the 40 bytes reserved in front, the header takes the last 32, so the package starts at
    // offset 8 of the buffer.
    EXPECT_EQ(package.Address(), package.GetPackageBuffer()->Data() + 40 - 32);
    EXPECT_EQ(package.GetQRVCHeader(), reinterpret_cast<TQRVCHeader*>(package.Address()));
}

// Reusing a package must leave nothing of the previous message, neither its fields nor the header
// values set by hand.
TEST(QRVCPackagePrepare, PrepareDiscardsTheEarlierMessage) {
    CQRVCPackage package;
    package.ConstructAllocate(100, 40);
    package.PreparePackage(1, CHAIN_CONTINUE);
    package.GetQRVCHeader()->SetSequenceSeries(7);
    package.GetQRVCHeader()->SetRequestID(9);
    ASSERT_NE(package.AllocField(0x3001, 10), nullptr);
    package.PreparePackage(2, CHAIN_LAST);
    ASSERT_NE(package.AllocField(0x3002, 4), nullptr);
    package.MakePackage();
    const TQRVCHeader* h = package.GetQRVCHeader();
    // A field costs four bytes of header plus its data, so the second one alone makes 8. Had the
    // first survived, its 14 bytes would be counted as well.
    EXPECT_EQ(package.Length(), 32 + 8);
    EXPECT_EQ(h->GetContentLength(), 8);
    EXPECT_EQ(h->Chain, CHAIN_LAST);
    EXPECT_EQ(h->GetTransactionId(), 2u);
    EXPECT_EQ(h->GetSequenceSeries(), 0);
    EXPECT_EQ(h->GetRequestID(), 0u);
    EXPECT_EQ(h->Type, 0);
}

// A reserve of 31 is one byte short of the header. The process must exit with code 1; this runs in
// a child process, and the empty pattern accepts any error output.
TEST(QRVCPackagePrepareDeathTest, NoRoomForTheHeaderIsFatal) {
    CQRVCPackage package;
    package.ConstructAllocate(100, 31);
    EXPECT_EXIT(package.PreparePackage(1, CHAIN_LAST), ::testing::ExitedWithCode(1), "");
}

struct TValidCase {
    const char* name;
    std::string bytes;
    // Total package length if valid, otherwise the negative code expected.
    int result;
    int headerLength;  // recorded when the result is positive
};

// Each case sits in a buffer of exactly its bytes, so a read past the content fails under ASan.
TEST(QRVCPackageValid, HeaderIsCheckedBeforeItIsRead) {
    // Version 10 must have a header of exactly 32 bytes, while a newer version may have a longer
    // one: 36 plus 4 bytes of content is accepted as 40 for version 11 and refused for version 10.
    // A newer header that has not fully arrived, 36 of 40 bytes, gives -1; the other refusals give
    // -2.
    TWireHeader v10;
    TWireHeader v11;
    v11.version = 11;
    v11.headerLength = 36;
    TWireHeader v11short = v11;
    v11short.headerLength = 4;
    TWireHeader v10long;
    v10long.headerLength = 36;
    TWireHeader v10short;
    v10short.headerLength = 31;
    TWireHeader v12;
    v12.version = 12;
    v12.headerLength = 40;
    const std::string eight(8, 'x');
    const TValidCase cases[] = {
        {"whole v10", QrvcBytes(v10, eight), 40, 32},
        {"content length one too many", QrvcBytes(v10, eight, 9), -2, 0},
        {"content length one too few", QrvcBytes(v10, eight, 7), -2, 0},
        {"v10 without content", QrvcBytes(v10, ""), 32, 32},
        {"newer version with longer header", QrvcBytes(v11, "abcd"), 40, 36},
        {"shorter than 32 bytes", QrvcBytes(v10, "").substr(0, 31), -2, 0},
        {"only the first six bytes", QrvcBytes(v10, "").substr(0, 6), -2, 0},
        {"one byte", std::string(1, '\x0A'), -2, 0},
        {"empty", std::string(), -2, 0},
        {"header length below 32", QrvcBytes(v11short, "").substr(0, 32), -2, 0},
        {"v10 header length 31", QrvcBytes(v10short, "x"), -2, 0},
        {"v10 header length 36", QrvcBytes(v10long, "abcd"), -2, 0},
        {"newer header not all there", QrvcBytes(v12, "").substr(0, 36), -1, 0},
    };
    for (const TValidCase& c : cases) {
        SCOPED_TRACE(c.name);
        CQRVCPackage package;
        test::LoadBytes(&package, c.bytes);
        EXPECT_EQ(package.ValidPackage(), c.result);
        if (c.result > 0) {
            ASSERT_NE(package.GetQRVCHeader(), nullptr);
            EXPECT_EQ(package.GetHeaderLength(), c.headerLength);
        }
    }
}

// The header claims 9 bytes of content, but 40 - 32 leaves 8. The capture has to exist before
// ValidPackage runs, and the message must appear exactly once.
TEST(QRVCPackageValid, WrongBodyLengthIsReported) {
    test::CReportCapture reports;
    CQRVCPackage package;
    test::LoadBytes(&package, QrvcBytes(TWireHeader(), std::string(8, 'x'), 9));
    EXPECT_EQ(package.ValidPackage(), -2);
    EXPECT_EQ(reports.Count("QRVCPackage::dravo_vbn::CQRVCPackage::ValidPackage...error body length. "
                            "ContentLen [9], Len [40], HdrLen [32]"),
              1);
}

TEST(QRVCPackageValid, ActiveIdIsTheSequenceSeries) {
    TWireHeader h;
    h.series = 4;
    CQRVCPackage package;
    test::LoadBytes(&package, QrvcBytes(h, ""));
    ASSERT_EQ(package.ValidPackage(), 32);
    EXPECT_EQ(package.GetActiveID(), 4);
}

// The two fields take 6 and 8 bytes, which with the 20-byte header makes 34. Series and sequence
// number are carried into the rebuilt header, but the transaction id 0x5071 is not and reads as
// zero.
TEST(QRVCPackageValid, EarlyRevisionGetsARebuiltHeader) {
    const std::string fields = test::FieldBytes(0x3001, "ab") + test::FieldBytes(0x3002, "cdef");
    CQRVCPackage package;
    test::LoadBytes(&package, test::KorlanBytes(CHAIN_LAST, 5, 0x5071, 77, 9, fields));
    ASSERT_EQ(package.ValidPackage(), 20 + 14);
    const TQRVCHeader* h = package.GetQRVCHeader();
    ASSERT_NE(h, nullptr);
    // The header must not point into the package, whose bytes keep the early layout.
    EXPECT_NE(reinterpret_cast<const char*>(h), package.Address());
    EXPECT_EQ(h->Version, 0);
    EXPECT_EQ(h->HeaderLength, 0);
    EXPECT_EQ(h->GetSequenceSeries(), 5);
    EXPECT_EQ(h->GetSequenceNo(), 77u);
    EXPECT_EQ(h->GetTransactionId(), 0u);
    EXPECT_EQ(package.GetActiveID(), 5);
    // The content still starts with the early header: the conversion up reads it.
    EXPECT_EQ(package.GetHeaderLength(), 0);
    EXPECT_EQ(package.Length(), 34);
}

// The sample is 20 header bytes plus 8 of content. One byte less than the header gives -1, and a
// declared length of 9 gives -2.
TEST(QRVCPackageValid, EarlyRevisionRules) {
    test::CReportCapture reports;
    const std::string korlan = test::KorlanBytes(CHAIN_LAST, 1, 0x5002, 1, 0, "12345678");
    struct {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"whole", korlan, 28},
        {"shorter than its header", korlan.substr(0, 19), -1},
        {"content length disagrees", test::KorlanBytes(CHAIN_LAST, 1, 0x5002, 1, 0, "12345678", 9), -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQRVCPackage package;
        test::LoadBytes(&package, c.bytes);
        EXPECT_EQ(package.ValidPackage(), c.result);
        // A refused package must not offer a header, so callers can't read one by mistake.
        EXPECT_EQ(package.GetQRVCHeader() != nullptr, c.result > 0);
    }
    // One capture spans all three cases, so this also shows that only the wrong length is reported
    // with this text.
    EXPECT_EQ(reports.Count("QRVPackage Length Inconsistent: TransactionId=00005002,Length()-QRVCHLEN=28 "
                            "m_QRVCHeader.ContentLength=9"),
              1);
}

}  // namespace
}  // namespace dravo_vbn
