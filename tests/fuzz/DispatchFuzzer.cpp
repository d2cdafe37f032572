// libFuzzer target: packages of every message of the table, with fields made from its own descriptors
// (some damaged), reach a market-data user API's response handler and dispatcher, its depth store and
// delta decoding, its certificate joining and the market-data adapter, whose application callback object
// reads every byte it is given; name-server replies reach the reply parser. No socket, no thread.

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "KestoQrvcMdApi.h"
#include "channelprotocol/StaticConnectReactor.h"
#include "fuzz/DispatchInput.h"
#include "fuzz/SharedReactor.h"
#include "init/LibraryInit.h"
#include "mdapi/KestoMduserApiImpl.h"
#include "nopraapi/mavouserapi/NsPackage.h"
#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"
#include "platform/ByteOrder.h"
#include "qrvfield/QrvPackageDefine.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/WireBytes.h"

namespace dispatch_fuzz {

using dravo_vbn::test::LoadBytes;
using dravo_vbn::test::PutU16;

// A text as wide as its member fills it without a NUL; a shorter one ends in NUL bytes up to the member's
// end, so an application reading with a bound never sees a remnant of another text.
template <size_t N>
void CheckText(const char (&text)[N], const char* record, const char* member) {
    for (size_t i = strnlen(text, N); i < N; ++i) {
        if (text[i] != 0) {
            fprintf(stderr, "%s.%s has a byte after its end at %zu of %zu\n", record, member, i, N);
            abort();
        }
    }
}

// One per record the adapter converts; those of the other direction go unused.
#define KESTO_MD_CONVERT_BEGIN(target, source) \
    void CheckTexts(const target& record) {    \
        const char* name = #target;            \
        (void)name;
#define KESTO_MD_TEXT(targetMember, sourceMember) CheckText(record.targetMember, name, #targetMember);
#define KESTO_MD_NUMBER(targetMember, sourceMember)
#define KESTO_MD_CONVERT_END(target, source) }
#include "mdapi/KestoMdFieldConvert.def"
#undef KESTO_MD_CONVERT_BEGIN
#undef KESTO_MD_TEXT
#undef KESTO_MD_NUMBER
#undef KESTO_MD_CONVERT_END

// The application's callback object: reads every byte of each record it is given, so a record that is
// not whole or no longer there is caught, and checks that each text is zero past its end.
class CTouchingMdSpi : public CKestoQrvcMdSpi {
public:
    void OnRspUserLogin(CKestoQrvcRspUserLoginField* login, CKestoQrvcRspInfoField* info, int requestID,
                        bool isLast) override {
        Touch(login);
        Touch(info);
        Note(requestID, isLast);
    }
    void OnRspUserLogout(CKestoQrvcUserLogoutField* logout, CKestoQrvcRspInfoField* info, int requestID,
                         bool isLast) override {
        Touch(logout);
        Touch(info);
        Note(requestID, isLast);
    }
    void OnRspError(CKestoQrvcRspInfoField* info, int requestID, bool isLast) override {
        Touch(info);
        Note(requestID, isLast);
    }
    void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField* instrument, CKestoQrvcRspInfoField* info,
                            int requestID, bool isLast) override {
        Touch(instrument);
        Touch(info);
        Note(requestID, isLast);
    }
    void OnRspUnSubMarketData(CKestoQrvcSpecificInstrumentField* instrument, CKestoQrvcRspInfoField* info,
                              int requestID, bool isLast) override {
        Touch(instrument);
        Touch(info);
        Note(requestID, isLast);
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override { Touch(depth); }

    unsigned Sum() const { return m_sum; }

private:
    template <class TRecord>
    void Touch(const TRecord* record) {
        if (record != nullptr) {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
            for (size_t i = 0; i < sizeof *record; i++) {
                m_sum += bytes[i];
            }
            CheckTexts(*record);
        }
    }
    void Note(int requestID, bool isLast) { m_sum += static_cast<unsigned>(requestID) + isLast; }

    unsigned m_sum = 0;
};

// The definition of tid in the message table; null for a TID outside it.
const TPackageDefine* FindDefine(uint32_t tid) {
    for (const TPackageDefine& define : g_PackageDefineTable) {
        if (define.Tid == tid) {
            return &define;
        }
    }
    return nullptr;
}

const TFieldUse& ReadUse(CInputReader* in, const TPackageDefine* define) {
    const uint8_t use = in->U8();
    if (use >= kUseAnyMessage) {
        return g_FieldUseTable[in->U16() % FIELD_USE_COUNT];
    }
    if (define == nullptr || define->FieldUseCount == 0) {
        return g_FieldUseTable[use % FIELD_USE_COUNT];
    }
    return define->FieldUses[use % define->FieldUseCount];
}

// Appends one field of the input to content; false once the package must end with it (cut off, or no
// room for it in a package).
bool AppendField(CInputReader* in, const TPackageDefine* define, std::string* content) {
    const dravo_vbn::CFieldDescribe& describe = *ReadUse(in, define).Describe;
    const uint8_t damage = in->U8();
    const uint8_t amount = HasAmount(damage) ? in->U8() : 0;
    const size_t stream = static_cast<size_t>(describe.GetStreamLength());
    uint16_t fieldID = describe.GetFieldID();
    size_t length = stream;
    size_t present = stream;
    switch (damage % kDamageKinds) {
        case DAMAGE_Short:
            length = present = stream - (amount + 1u < stream ? amount + 1u : stream);
            break;
        case DAMAGE_Long:
            length = present = stream + amount + 1u;
            break;
        case DAMAGE_FieldID:
            fieldID = in->U16();
            break;
        case DAMAGE_CutOff:
            present = amount < stream ? amount : stream;
            break;
        default:
            break;
    }
    std::string data = in->Bytes(present);
    data.resize(present, '\0');
    if (content->size() + 4 + present > 0xffff - dravo_vbn::QRVC_HEADER_LENGTH) {
        return false;
    }
    PutU16(content, fieldID);
    PutU16(content, static_cast<uint16_t>(length));
    *content += data;
    return present == length;
}

// The context of one input: a market-data user API, never started, wrapped by the adapter. Made afresh
// for every input, as the factory makes it (on a reactor of its own, here the one all inputs share), so
// none of its state (subscribers, depth store, joined certificate parts, previous instrument, resume
// record, logs) outlives the input; never started, it ends without the thread join of Release.
class CFuzzedApi {
public:
    CFuzzedApi(dravo_vbn::CReactor* reactor, const std::string& flowPath, CInputReader* in)
        : m_UserApi(flowPath.c_str(), "MduserApi", reactor, false), m_Adapter(&m_UserApi) {
        m_Adapter.RegisterSpi(&m_Spi);
        const uint8_t setup = in->U8();
        const uint16_t topic = in->U16();
        if (setup & kSetupResponseLog) {
            m_UserApi.OpenResponseLog("/dev/null");
        }
        if (setup & kSetupMarketData) {
            m_UserApi.AddSubscriber(topic, nullptr, 1, true);
        }
    }

    void Package(CInputReader* in, uint8_t kind) {
        const uint16_t message = (kind & kPackageRawTid) ? 0 : in->U16();
        dravo_vbn::test::TWireHeader header;
        header.tid =
            (kind & kPackageRawTid) ? in->U32() : g_PackageDefineTable[message % PACKAGE_DEFINE_COUNT].Tid;
        header.chain = (kind & kPackageContinued) ? dravo_vbn::CHAIN_CONTINUE : dravo_vbn::CHAIN_LAST;
        header.series = in->U16();
        const uint16_t topic = in->U16();
        header.requestId = in->U32();
        header.sequenceNo = in->U32();
        const TPackageDefine* define = FindDefine(header.tid);
        std::string content;
        for (int fields = in->U8(); fields > 0 && AppendField(in, define, &content); fields--) {
        }
        dravo_vbn::CQRVCPackage package;
        LoadBytes(&package, dravo_vbn::test::QrvcBytes(header, content));
        if (package.ValidPackage() <= 0) {
            return;
        }
        if (kind & kPackageDispatch) {
            m_UserApi.DispatchPackage(&package, topic);
        } else {
            m_UserApi.HandleResponse(&package, nullptr);
        }
    }

    // Whole replies only, as the name-server factory takes them.
    void NsReply(CInputReader* in) {
        CNsPackage reply;
        LoadBytes(&reply, in->Bytes(in->U16()));
        if (reply.ValidPackage() > 0 && dravo_vbn::LoadU32BE(reply.Address()) == NS_REPLY_MAGIC) {
            m_UserApi.HandleNsReply(&reply);
            m_sum += static_cast<unsigned>(m_UserApi.GetNsReplyText().size());
        }
    }

    unsigned Sum() const { return m_sum + m_Spi.Sum(); }

private:
    CTouchingMdSpi m_Spi;
    CQrvcUserApiImpl m_UserApi;
    CKestoMduserApiImpl m_Adapter;
    unsigned m_sum = 0;
};

int RemoveFile(const char* path, const struct stat*, int type, struct FTW* at) {
    return type == FTW_F || at->level > 0 ? remove(path) : 0;
}

// A directory of this process for the API's files, emptied after every input and removed at exit; on a
// memory file system when there is one, so that the resume file's writes cost no disk flush.
class CScratchFlowPath {
public:
    CScratchFlowPath() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
        if (base == nullptr) {
            base = "/tmp";
        }
        std::string pattern = std::string(base) + "/fuzz-dispatch-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            perror("fuzz_dispatch: mkdtemp");
            abort();
        }
        m_path = pattern + "/";
    }
    ~CScratchFlowPath() {
        Empty();
        rmdir(m_path.c_str());
    }
    void Empty() { nftw(m_path.c_str(), RemoveFile, 8, FTW_DEPTH | FTW_PHYS); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

CScratchFlowPath& FlowPath() {
    static CScratchFlowPath path;
    return path;
}

}  // namespace dispatch_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dravo_vbn::InitLibrary();
    // As the factory has it for every API it makes: connects on the API's own reactor.
    dravo_vbn::UseStaticConnectReactor(false, false, -1);
    dispatch_fuzz::FlowPath();
    dravo_vbn::test::SharedReactor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dispatch_fuzz;
    static volatile unsigned sink;
    CInputReader in(data, size);
    {
        CFuzzedApi api(dravo_vbn::test::SharedReactor().Get(), FlowPath().Path(), &in);
        while (!in.AtEnd()) {
            const uint8_t kind = in.U8();
            if (kind & kItemNsReply) {
                api.NsReply(&in);
            } else {
                api.Package(&in, kind);
            }
        }
        sink = sink + api.Sum();
    }
    dravo_vbn::test::SharedReactor().Reset();
    FlowPath().Empty();
    return 0;
}
