// libFuzzer target: bytes from a peer go up a QRVC session's stack (XMP, compression, QRVC, the
// subscriber and response handler) and every delivered field is walked and decoded.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "channelprotocol/ChannelProtocol.h"
#include "datastruct/FieldDescribe.h"
#include "datastruct/FieldDump.h"
#include "datastruct/FieldIterator.h"
#include "fuzz/SharedReactor.h"
#include "qrvprotocol/MemoryChannel.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCSession.h"
#include "qrvprotocol/QRVCSubscriber.h"
#include "qrvprotocol/QrvcRspCallback.h"

namespace dravo_vbn {
namespace {

// A record with a text, a number and a price, as the catalogue's records are made.
struct TFuzzField {
    char Text[9];
    int32_t Number;
    double Price;
    char Flag;
};

void DescribeFuzzField(CFieldDescribe* d) {
    d->AddMember(MT_CHAR, offsetof(TFuzzField, Text), 9, "Text");
    d->AddMember(MT_INT, offsetof(TFuzzField, Number), 4, "Number");
    d->AddMember(MT_DOUBLE, offsetof(TFuzzField, Price), 8, "Price");
    d->AddMember(MT_CHAR, offsetof(TFuzzField, Flag), 1, "Flag");
}

CFieldDescribe FuzzFieldDescribe(0x3001, sizeof(TFuzzField), "TFuzzField", "fuzz", DescribeFuzzField);

FILE* DevNull() {
    static FILE* file = fopen("/dev/null", "w");
    return file;
}

// Reads every field of a delivered package the way the user API's dispatcher does.
void ReadFields(CQRVCPackage* package) {
    int fields = 0;
    for (CFieldIterator it = package->GetFieldIterator(nullptr); !it.IsEnd(); it.Next()) {
        fields++;
    }
    for (CFieldIterator it = package->GetFieldIterator(&FuzzFieldDescribe); !it.IsEnd(); it.Next()) {
        TFuzzField record;
        it.Retrieve(&record);
        DumpField(reinterpret_cast<const char*>(&record), &FuzzFieldDescribe, DevNull());
    }
    TFuzzField single;
    package->GetSingleField(&FuzzFieldDescribe, &single);
}

class CFuzzSubscriber : public CQRVCSubscriber {
public:
    explicit CFuzzSubscriber(WORD series) : m_series(series), m_count(0) {}
    void SetCommPhaseNo(WORD) override {}
    WORD GetSequenceSeries() override { return m_series; }
    int GetReceivedCount() override { return m_count; }
    int HandleMessage(CQRVCPackage* package) override {
        m_count++;
        ReadFields(package);
        return 0;
    }

private:
    WORD m_series;
    int m_count;
};

class CFuzzHandler : public CQrvcRspCallback {
public:
    int HandleResponse(CQRVCPackage* package, CQRVCSession*) override {
        ReadFields(package);
        return 0;
    }
};

}  // namespace
}  // namespace dravo_vbn

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dravo_vbn::SetSendCacheNodes(1);
    dravo_vbn::test::SharedReactor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dravo_vbn;
    if (size < 1) {
        return 0;
    }
    // The first byte chooses how the stream is cut into reads, so packages also arrive in pieces.
    const size_t chunk = data[0] < 0x80 ? static_cast<size_t>(data[0]) + 1 : size;

    // A session per input, as every connection gets: the state of all its layers starts afresh.
    test::CMemoryChannel* channel = new test::CMemoryChannel();
    channel->SetReadChunk(chunk);
    channel->Feed(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    CQRVCSession* session = new CQRVCSession(test::SharedReactor().Get(), channel);
    CFuzzSubscriber dialog(1), topic(3);
    CFuzzHandler handler;
    session->RegisterSubscriber(&dialog);
    session->RegisterSubscriber(&topic);
    session->SetRspHandler(&handler);
    while (channel->InputLeft() && channel->IsConnected()) {
        session->HandleInput();
    }
    delete session;
    test::SharedReactor().Reset();
    return 0;
}
