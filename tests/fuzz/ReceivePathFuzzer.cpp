// libFuzzer target: bytes from a peer go up a QRVC session's stack (XMP, compression, QRVC, the
// subscriber and response handler) and every delivered field is walked and decoded.

#include <sanitizer/asan_interface.h>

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
    void Restart() { m_count = 0; }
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

// A memory channel that marks the free room it reads into unaddressable past the bytes it delivers: a
// layer reading beyond what the peer sent is caught at once, and never meets bytes an earlier input left
// in the session's receive buffer.
class CFuzzChannel : public test::CMemoryChannel {
protected:
    // The room offered is the receive buffer after its kept bytes: all of it is marked on the first read,
    // since an earlier input has been there; later reads mark only what was addressable before.
    int ReadImp(int size, char* buffer) override {
        if (size <= 0) {
            return test::CMemoryChannel::ReadImp(size, buffer);
        }
        char* end = m_addressableEnd != nullptr ? m_addressableEnd : buffer + size;
        ASAN_UNPOISON_MEMORY_REGION(buffer, NextReadSize(size));
        const int read = test::CMemoryChannel::ReadImp(size, buffer);
        char* delivered = buffer + (read > 0 ? read : 0);
        if (end > delivered) {
            ASAN_POISON_MEMORY_REGION(delivered, static_cast<size_t>(end - delivered));
        }
        m_addressableEnd = delivered;
        return read;
    }

private:
    char* m_addressableEnd = nullptr;
};

// The session all inputs share, with its subscribers and handler: made once, since its buffers cost
// far more to make than most inputs take. Every input gets a new channel, on which the session restarts
// as a new connection's would, and the subscribers count from zero again; the session's settings are
// those made here, so an input meets the same state whatever came before it.
class CFuzzSession {
public:
    explicit CFuzzSession(CReactor* reactor)
        : m_session(reactor, new test::CMemoryChannel()), m_dialog(1), m_topic(3) {
        m_session.RegisterSubscriber(&m_dialog);
        m_session.RegisterSubscriber(&m_topic);
        m_session.SetRspHandler(&m_handler);
    }

    // Offers bytes to the stack, cut into reads of chunk bytes, until they are used up or the session
    // ends. The reactor's events must have been dropped since the previous input.
    void Run(size_t chunk, const uint8_t* bytes, size_t size) {
        test::CMemoryChannel* channel = new CFuzzChannel();
        channel->SetReadChunk(chunk);
        channel->Feed(std::string(reinterpret_cast<const char*>(bytes), size));
        m_session.Restart(channel);
        m_dialog.Restart();
        m_topic.Restart();
        while (channel->InputLeft() && channel->IsConnected()) {
            m_session.HandleInput();
        }
    }

private:
    CQRVCSession m_session;
    CFuzzSubscriber m_dialog;
    CFuzzSubscriber m_topic;
    CFuzzHandler m_handler;
};

CFuzzSession& FuzzSession() {
    static CFuzzSession session(test::SharedReactor().Get());
    return session;
}

}  // namespace
}  // namespace dravo_vbn

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dravo_vbn::SetSendCacheNodes(1);
    dravo_vbn::FuzzSession();
    // The session's own timer requests too: no input finds anything queued.
    dravo_vbn::test::SharedReactor().Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dravo_vbn;
    if (size < 1) {
        return 0;
    }
    // The first byte chooses how the stream is cut into reads, so packages also arrive in pieces.
    const size_t chunk = data[0] < 0x80 ? static_cast<size_t>(data[0]) + 1 : size;
    FuzzSession().Run(chunk, data + 1, size - 1);
    // Drops what the input queued (a loss to handle, timer requests), so the next input finds none.
    test::SharedReactor().Reset();
    return 0;
}
