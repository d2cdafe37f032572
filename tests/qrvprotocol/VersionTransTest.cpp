/*
 * Checks the conversion of received packages up to version 10 and of version-10 packages down to
 * the early revisions. Upward, a package is loaded and validated before it is converted; downward,
 * the converted package needs MakePackage before its bytes can be compared. The same two fields
 * travel through both directions, so the tests can tell header changes from damage to the content.
 */
#include "qrvprotocol/QrvcPackageVersionTrans.h"

#include <gtest/gtest.h>

#include "qrvprotocol/ReportCapture.h"
#include "qrvprotocol/WireBytes.h"

namespace dravo_vbn {
namespace {

using early_revision::CEarlyQRVCPackage;
using early_revision::EEarlyRevision;

// Each field takes a 4-byte header plus its data, so the two come to (4 + 2) + (4 + 4) = 14 bytes,
// the content length used throughout.
const std::string kTwoFields = test::FieldBytes(0x3001, "ab") + test::FieldBytes(0x3002, "cdef");

// A received package as the QRVC layer holds it: validated in a buffer of exactly its bytes.
struct TReceived {
    explicit TReceived(const std::string& bytes) {
        test::LoadBytes(&package, bytes);
        // For a valid package the result is its whole length, header included, such as 20 + 14 for
        // korlan.
        result = package.ValidPackage();
    }
    CQRVCPackage package;
    int result;
};

TEST(VersionTransUp, Version10PassesUnchangedAndUnreported) {
    test::CReportCapture reports;
    TReceived in(test::QrvcBytes(test::TWireHeader(), kTwoFields));
    ASSERT_GT(in.result, 0);
    QrvcPackageVersionTrans trans;
    // The same pointer comes back: a version-10 package is handed on without a copy.
    EXPECT_EQ(trans.ExecUpQrvcPackageChange(&in.package, 0x11), &in.package);
    EXPECT_EQ(reports.Count("QrvcPackageVersionTrans"), 0);
}

TEST(VersionTransUp, KorlanBecomesVersion10OfTypeEarly) {
    test::CReportCapture reports;
    TReceived in(test::KorlanBytes(CHAIN_CONTINUE, 6, 0x5071, 300, 0x01020304, kTwoFields));
    ASSERT_EQ(in.result, 20 + 14);
    QrvcPackageVersionTrans trans;
    CQRVCPackage* out = trans.ExecUpQrvcPackageChange(&in.package, 0x11);
    ASSERT_NE(out, &in.package);
    // The header grows from 20 to 32 bytes while the content keeps its 14, so the result can't be
    // built over the old header and comes back as another package.
    ASSERT_EQ(out->Length(), 32 + 14);
    const TQRVCHeader* h = out->GetQRVCHeader();
    // The new header lies directly at the start of the package, in one piece with the fields that
    // follow.
    EXPECT_EQ(reinterpret_cast<const char*>(h), out->Address());
    EXPECT_EQ(h->Version, QRVC_VERSION);
    EXPECT_EQ(h->HeaderLength, 32);
    EXPECT_EQ(h->Type, QRVC_TYPE_EARLY);
    EXPECT_EQ(h->Chain, CHAIN_CONTINUE);
    EXPECT_EQ(h->GetContentLength(), 14);
    EXPECT_EQ(h->GetSequenceSeries(), 6);
    EXPECT_EQ(h->GetTransactionId(), 0x5071u);
    EXPECT_EQ(h->GetSequenceNo(), 300u);
    EXPECT_EQ(h->GetRequestID(), 0x01020304u);
    // The korlan header carries no session id, so the field is zero. The 0x11 passed in shows up
    // only in the report.
    EXPECT_EQ(h->GetSessionID(), 0u);
    EXPECT_EQ(test::ContentOf(out).substr(32), kTwoFields);
    EXPECT_EQ(
        reports.Count("dravo_vbn::QrvcPackageVersionTrans::ExecUpQrvcPackageChange, receive korlan qrvc "
                      "package. myVersion[10], pkg version[0], SessionId[0x00000011]"),
        1);
}

TEST(VersionTransUp, NewerVersionDropsTheLongerHeaderAndIsReportedOnce) {
    test::CReportCapture reports;
    test::TWireHeader h12;
    h12.version = 12;
    h12.headerLength = 40;
    h12.series = 3;
    h12.tid = 0x5070;
    h12.sequenceNo = 8;
    h12.sessionId = 0xAB;
    std::string bytes = test::QrvcBytes(h12, kTwoFields);
    // Fills the 8 bytes by which this header exceeds the usual 32 with a recognisable text, which
    // would show up in the content if the converter cut at the wrong place.
    bytes.replace(32, 8, "EXTRAHDR");
    QrvcPackageVersionTrans trans;
    // Both rounds share one converter, which has to convert each time but report only the first.
    for (int i = 0; i < 2; i++) {
        TReceived in(bytes);
        ASSERT_EQ(in.result, 40 + 14);
        CQRVCPackage* out = trans.ExecUpQrvcPackageChange(&in.package, 0x22);
        ASSERT_EQ(out->Length(), 32 + 14);
        const std::string converted = test::ContentOf(out);
        EXPECT_EQ(converted[0], 10);
        EXPECT_EQ(converted[2], 32);
        // Bytes 3 to 31 are carried over as they are. Only the version at 0 and the header length
        // at 2 are seen to change.
        EXPECT_EQ(converted.substr(3, 29), bytes.substr(3, 29));
        EXPECT_EQ(converted.substr(32), kTwoFields);
        EXPECT_EQ(out->GetQRVCHeader()->GetContentLength(), 14);
    }
    EXPECT_EQ(
        reports.Count("receive newer qrvc package. myVersion[10], pkg version[12], SessionId[0x00000022], "
                      "pkg SessionId[0x000000ab]"),
        1);
}

// A version-10 package as the publisher sends it: prepared, numbered, with two fields.
void BuildVersion10(CQRVCPackage* package) {
    package->ConstructAllocate(4032, 1000);
    package->PreparePackage(0x5003, CHAIN_CONTINUE);
    // Every header value is different, so a field that lands in the wrong place can't pass
    // unnoticed. SessionID and Reserved1 must differ for the extra word to show which of them was
    // used.
    TQRVCHeader* h = package->GetQRVCHeader();
    h->SetSequenceSeries(4);
    h->SetSequenceNo(17);
    h->SetRequestID(99);
    h->SetSessionID(0x0A0B0C0D);
    h->SetReserved1(0x01010202);
    memcpy(package->AllocField(0x3001, 2), "ab", 2);
    memcpy(package->AllocField(0x3002, 4), "cdef", 4);
    package->MakePackage();
}

// Converting down and back up keeps the header; the extra word carries SessionID (stock) or
// Reserved1 (md).
TEST(VersionTransDown, RoundTripThroughEveryRevision) {
    // The extra word is compared only for the 24-byte headers; the 0 for korlan is just a filler.
    struct {
        EEarlyRevision revision;
        int headerLength;
        uint32_t extraWord;
    } cases[] = {
        {early_revision::EARLY_REVISION_KORLAN, 20, 0},
        {early_revision::EARLY_REVISION_STOCK, 24, 0x0A0B0C0D},
        {early_revision::EARLY_REVISION_MD, 24, 0x01010202},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        CQRVCPackage v10;
        BuildVersion10(&v10);
        const std::string before = test::ContentOf(&v10);
        QrvcPackageVersionTrans trans(c.revision);
        CPackage* down = trans.ExecDownQrvcPackageChange(&v10, 0);
        ASSERT_NE(down, nullptr);
        // Converting down leaves the source package untouched.
        EXPECT_EQ(test::ContentOf(&v10), before);
        // This step puts the early header in front of the fields, so the wire bytes are complete
        // only after it.
        ASSERT_EQ(down->MakePackage(), 0);
        const std::string wire = test::ContentOf(down);
        ASSERT_EQ(wire.size(), c.headerLength + 14u);
        // The early layout is revision at 0, chain at 1, series at 2, TID at 4, sequence number at
        // 8, field count at 12, content length at 14 and request id at 16.
        EXPECT_EQ(wire[0], 1);
        EXPECT_EQ(wire[1], CHAIN_CONTINUE);
        EXPECT_EQ(test::GetU16(wire, 2), 4);
        EXPECT_EQ(test::GetU32(wire, 4), 0x5003u);
        EXPECT_EQ(test::GetU32(wire, 8), 17u);
        EXPECT_EQ(test::GetU16(wire, 12), 2);
        EXPECT_EQ(test::GetU16(wire, 14), 14);
        EXPECT_EQ(test::GetU32(wire, 16), 99u);
        // In a korlan package offset 20 is already the first field, so there is no extra word to
        // read.
        if (c.headerLength == 24) {
            EXPECT_EQ(test::GetU32(wire, 20), c.extraWord);
        }
        EXPECT_EQ(wire.substr(c.headerLength), kTwoFields);

        std::unique_ptr<CEarlyQRVCPackage> early = early_revision::NewEarlyPackage(c.revision);
        test::LoadBytes(early.get(), wire);
        // Reading the bytes back with a fresh package of the same revision checks that the writing
        // and the parsing side agree.
        ASSERT_EQ(early->ValidPackage(), static_cast<int>(wire.size()));
        EXPECT_EQ(early->m_QRVCHeader.FieldCount, 2);

        // Received back as korlan (the revision this process speaks), it converts up to the same header.
        if (c.revision == early_revision::EARLY_REVISION_KORLAN) {
            TReceived back(wire);
            ASSERT_GT(back.result, 0);
            CQRVCPackage* up = trans.ExecUpQrvcPackageChange(&back.package, 0);
            // Type and SessionID are left out of the comparison: the way up sets the type to
            // early, and korlan has no room for the session id.
            const TQRVCHeader* h = up->GetQRVCHeader();
            EXPECT_EQ(h->GetSequenceSeries(), 4);
            EXPECT_EQ(h->GetTransactionId(), 0x5003u);
            EXPECT_EQ(h->GetSequenceNo(), 17u);
            EXPECT_EQ(h->GetRequestID(), 99u);
            EXPECT_EQ(h->Chain, CHAIN_CONTINUE);
            EXPECT_EQ(test::ContentOf(up).substr(32), kTwoFields);
        }
    }
}

TEST(VersionTransDown, EarlyPackageWithoutRoomForItsHeaderFails) {
    CEarlyQRVCPackage early(early_revision::EARLY_REVISION_KORLAN);
    // The 19 bytes set aside are one short of the 20-byte korlan header, so MakePackage has to
    // refuse with -1 rather than write in front of the buffer.
    early.ConstructAllocate(10, 19);
    early.AllocateMax();
    early.Truncate(0);
    EXPECT_EQ(early.MakePackage(), -1);
}

}  // namespace
}  // namespace dravo_vbn
