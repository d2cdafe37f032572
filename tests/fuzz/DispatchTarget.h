// The dispatch fuzz target's work on one input: packages of every message of the table, with fields made
// from its own descriptors (some damaged), reach a market-data user API's response handler and
// dispatcher, its depth store and delta decoding, its certificate joining and the market-data adapter,
// whose application callback object reads every byte it is given; name-server replies reach the reply
// parser. No socket, no thread.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "KestoQrvcMdApi.h"
#include "event/Reactor.h"
#include "fuzz/DispatchInput.h"
#include "mdapi/KestoMduserApiImpl.h"
#include "nopraapi/mavouserapi/NsPackage.h"
#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"
#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"
#include "platform/ByteOrder.h"
#include "qrvfield/QrvPackageDefine.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/WireBytes.h"

namespace dispatch_fuzz {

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
#define KESTO_MD_CONVERT_BEGIN(target, source)     \
    inline void CheckTexts(const target& record) { \
        const char* name = #target;                \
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
// not whole or no longer there is caught, and checks that each text is zero past its end. Its digest
// stands for every callback, its order, arguments and records.
class CTouchingMdSpi : public CKestoQrvcMdSpi {
public:
    void OnRspUserLogin(CKestoQrvcRspUserLoginField* login, CKestoQrvcRspInfoField* info, int requestID,
                        bool isLast) override {
        Note(1, requestID, isLast);
        Touch(login);
        Touch(info);
    }
    void OnRspUserLogout(CKestoQrvcUserLogoutField* logout, CKestoQrvcRspInfoField* info, int requestID,
                         bool isLast) override {
        Note(2, requestID, isLast);
        Touch(logout);
        Touch(info);
    }
    void OnRspError(CKestoQrvcRspInfoField* info, int requestID, bool isLast) override {
        Note(3, requestID, isLast);
        Touch(info);
    }
    void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField* instrument, CKestoQrvcRspInfoField* info,
                            int requestID, bool isLast) override {
        Note(4, requestID, isLast);
        Touch(instrument);
        Touch(info);
    }
    void OnRspUnSubMarketData(CKestoQrvcSpecificInstrumentField* instrument, CKestoQrvcRspInfoField* info,
                              int requestID, bool isLast) override {
        Note(5, requestID, isLast);
        Touch(instrument);
        Touch(info);
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override {
        Note(6, 0, false);
        Touch(depth);
    }

    uint64_t Digest() const { return m_digest; }
    void Restart() { m_digest = 0; }

private:
    void Add(uint64_t value) { m_digest = (m_digest ^ value) * 0x100000001b3ull; }
    template <class TRecord>
    void Touch(const TRecord* record) {
        if (record == nullptr) {
            Add(0x100);
            return;
        }
        // A word at a time, then the bytes past the last whole word.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
        size_t i = 0;
        for (uint64_t word; i + sizeof word <= sizeof *record; i += sizeof word) {
            memcpy(&word, bytes + i, sizeof word);
            Add(word);
        }
        for (; i < sizeof *record; i++) {
            Add(bytes[i]);
        }
        CheckTexts(*record);
    }
    void Note(int callback, int requestID, bool isLast) {
        Add(static_cast<uint64_t>(callback) << 40 | static_cast<uint32_t>(requestID) << 1 | isLast);
    }

    uint64_t m_digest = 0;
};

// The definition of tid in the message table; null for a TID outside it.
inline const TPackageDefine* FindDefine(uint32_t tid) {
    for (const TPackageDefine& define : g_PackageDefineTable) {
        if (define.Tid == tid) {
            return &define;
        }
    }
    return nullptr;
}

inline const TFieldUse& ReadUse(CInputReader* in, const TPackageDefine* define) {
    const uint8_t use = in->U8();
    if (use >= kUseAnyMessage) {
        return g_FieldUseTable[in->U16() % FIELD_USE_COUNT];
    }
    if (define == nullptr || define->FieldUseCount == 0) {
        return g_FieldUseTable[use % FIELD_USE_COUNT];
    }
    return define->FieldUses[use % define->FieldUseCount];
}

// The bytes of a package are written here, header first, without an allocation per field: it keeps its
// room from package to package.
class CPackageWriter {
public:
    CPackageWriter() { m_bytes.reserve(kMaxPackage); }

    void Start() { m_bytes.assign(dravo_vbn::QRVC_HEADER_LENGTH, '\0'); }
    // Appends one field of the input; false once the package must end with it (cut off, or no room for it
    // in a package). Its data is taken from the input even when there is no room for it.
    bool AppendField(CInputReader* in, const TPackageDefine* define) {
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
        size_t got = 0;
        const uint8_t* data = in->Take(present, &got);
        if (m_bytes.size() + 4 + present > kMaxPackage) {
            return false;
        }
        dravo_vbn::test::PutU16(&m_bytes, fieldID);
        dravo_vbn::test::PutU16(&m_bytes, static_cast<uint16_t>(length));
        m_bytes.append(reinterpret_cast<const char*>(data), got);
        m_bytes.append(present - got, '\0');
        return present == length;
    }
    // The header before the fields, then the whole package into a buffer of its own size, so that a read
    // beyond it is caught.
    void Load(const dravo_vbn::test::TWireHeader& header, dravo_vbn::CQRVCPackage* package) {
        const size_t content = m_bytes.size() - dravo_vbn::QRVC_HEADER_LENGTH;
        const std::string head = dravo_vbn::test::QrvcBytes(header, std::string(), static_cast<int>(content));
        m_bytes.replace(0, head.size(), head);
        package->ConstructAllocate(static_cast<int>(m_bytes.size()), 0, false);
        package->AllocateMax();
        memcpy(package->Address(), m_bytes.data(), m_bytes.size());
    }

private:
    static const size_t kMaxPackage = 0xffff;
    std::string m_bytes;
};

inline int RemoveEntry(const char* path, const struct stat*, int type, struct FTW* at);

// A directory of this process for an API's files, removed with it; on a memory file system when there
// is one, so that the resume file's writes cost no disk flush.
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
    CScratchFlowPath(const CScratchFlowPath&) = delete;
    CScratchFlowPath& operator=(const CScratchFlowPath&) = delete;

    void Empty() { nftw(m_path.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

inline int RemoveEntry(const char* path, const struct stat*, int type, struct FTW* at) {
    return type == FTW_F || at->level > 0 ? remove(path) : 0;
}

inline std::string ReadFile(const std::string& name) {
    std::string text;
    if (FILE* file = fopen(name.c_str(), "rb")) {
        char buffer[256];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text.append(buffer, n);
        }
        fclose(file);
    }
    return text;
}

// What one input left to be seen, apart from its response-log lines: the application's callbacks, the
// resume file and trading day, the text of the last name-server reply, the certificate parts held, the
// flag a certification reply sets, the counts of the dialog and query topics.
struct TDispatchResult {
    uint64_t callbacks = 0;
    std::string resumeFile;
    std::string tradingDay;
    std::string nsReplyText;
    std::string certificateText;
    bool submitLocalInfo = false;
    int dialogCount = 0;
    int queryCount = 0;
};

// The flow directory of an API, made before the API, which makes its directories and the resume file
// there.
struct TFlowDirectory {
    CScratchFlowPath m_FlowDirectory;
};

// A market-data user API, never started, as the factory makes it (on a reactor of its own, here the one
// all inputs share), wrapped by the adapter, in a flow directory of its own. Never started, it ends
// without the thread join of Release.
class CDispatchApi : private TFlowDirectory, public CQrvcUserApiImpl {
public:
    explicit CDispatchApi(dravo_vbn::CReactor* reactor)
        : CQrvcUserApiImpl(m_FlowDirectory.Path().c_str(), "MduserApi", reactor, false), m_Adapter(this) {}

    CKestoMduserApiImpl* Adapter() { return &m_Adapter; }

    // Back to how it was made, for an API whose input made no subscription and reached none of the state
    // that only a new object drops (see CDispatchTarget): what a connection's end drops (the depth store,
    // the certificate parts held), the flag a certification reply sets, the counts Dissemination fields
    // set, and the resume record with its file as a first load writes them. The response log is the next
    // input's to open or close: each line is flushed, so a log left open is as one opened anew.
    void Restart() {
        m_MarketDataStore.Clear();
        m_CertificateReply.Clear();
        m_bSubmitLocalInfoBeforeLogin = false;
        for (WORD topic : {kDialogTopic, kQueryTopic}) {
            GetSubscriber(topic)->SetReceivedCount(0);
        }
        char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
        int dataCenterID = 0;
        m_ResumeInfo.Get(tradingDay, &dataCenterID);
        if (tradingDay[0] != '\0' || dataCenterID != 0) {
            m_FlowDirectory.Empty();
            m_ResumeInfo.Load(m_FlowDirectory.Path().c_str(), "MduserApi", "resume.con");
        }
    }
    // As the input's set-up asks.
    void SetResponseLog(bool open, const std::string& fileName) {
        if (!open) {
            m_ResponseLog.Open(nullptr);
        } else if (!m_ResponseLog.IsOpen()) {
            OpenResponseLog(fileName.c_str());
        }
    }
    // What the input left, but for the callbacks.
    void Observe(TDispatchResult* result) {
        // Saves are written on the writer's thread: the file is read once the record is written.
        m_ResumeInfo.Save();
        result->resumeFile = ReadFile(m_ResumeInfo.GetFileName());
        result->tradingDay = GetTradingDay();
        result->nsReplyText = GetNsReplyText();
        result->certificateText = m_CertificateReply.GetText();
        result->submitLocalInfo = m_bSubmitLocalInfoBeforeLogin;
        result->dialogCount = GetSubscriber(kDialogTopic)->GetReceivedCount();
        result->queryCount = GetSubscriber(kQueryTopic)->GetReceivedCount();
    }

private:
    CKestoMduserApiImpl m_Adapter;
};

// Runs inputs, each on an API as new. One API serves every input that makes no subscription, restarted
// after each; an input that subscribes a market-data topic, passes a name-server reply (fronts registered),
// or reaches an instrument reply (the base of the next difference) or the server's request limits (the
// flow controls' limits) gets an API made for it alone, since only a new object drops those.
class CDispatchTarget {
public:
    // responseLog is where an input asking for the log writes it.
    CDispatchTarget(dravo_vbn::CReactor* reactor, std::string responseLog)
        : m_pReactor(reactor), m_ResponseLogName(std::move(responseLog)) {}

    // keepApi false: every input on an API made for it alone. result, when given, gets what the input
    // left.
    void Run(const uint8_t* data, size_t size, bool keepApi = true, TDispatchResult* result = nullptr) {
        CInputReader in(data, size);
        const uint8_t setup = in.U8();
        const uint16_t topic = in.U16();
        const bool alone = !keepApi || (setup & kSetupMarketData) != 0;
        std::unique_ptr<CDispatchApi>& api = alone ? m_pAloneApi : m_pKeptApi;
        if (api == nullptr) {
            api.reset(new CDispatchApi(m_pReactor));
            api->Adapter()->RegisterSpi(&m_Spi);
        }
        m_Spi.Restart();
        m_bOnlyNew = alone;
        api->SetResponseLog((setup & kSetupResponseLog) != 0, m_ResponseLogName);
        if (setup & kSetupMarketData) {
            api->AddSubscriber(topic, nullptr, 1, true);
        }
        while (!in.AtEnd()) {
            const uint8_t kind = in.U8();
            if (kind & kItemNsReply) {
                NsReply(api.get(), &in);
            } else {
                Package(api.get(), &in, kind);
            }
        }
        if (result != nullptr) {
            result->callbacks = m_Spi.Digest();
            api->Observe(result);
        }
        if (m_bOnlyNew) {
            api.reset();
        } else {
            api->Restart();
        }
    }

private:
    void Package(CDispatchApi* api, CInputReader* in, uint8_t kind) {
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
        m_Writer.Start();
        for (int fields = in->U8(); fields > 0 && m_Writer.AppendField(in, define); fields--) {
        }
        dravo_vbn::CQRVCPackage package;
        m_Writer.Load(header, &package);
        if (package.ValidPackage() <= 0) {
            return;
        }
        if (header.tid == TID_RspQryInstrument || header.tid == TID_RspApiReqLimit) {
            m_bOnlyNew = true;
        }
        if (kind & kPackageDispatch) {
            api->DispatchPackage(&package, topic);
        } else {
            api->HandleResponse(&package, nullptr);
        }
    }

    // Whole replies only, as the name-server factory takes them.
    void NsReply(CDispatchApi* api, CInputReader* in) {
        size_t got = 0;
        const uint8_t* bytes = in->Take(in->U16(), &got);
        CNsPackage reply;
        reply.ConstructAllocate(static_cast<int>(got), 0, false);
        reply.AllocateMax();
        if (got != 0) {
            memcpy(reply.Address(), bytes, got);
        }
        if (reply.ValidPackage() > 0 && dravo_vbn::LoadU32BE(reply.Address()) == NS_REPLY_MAGIC) {
            m_bOnlyNew = true;
            api->HandleNsReply(&reply);
        }
    }

    dravo_vbn::CReactor* m_pReactor;
    std::string m_ResponseLogName;
    CTouchingMdSpi m_Spi;
    CPackageWriter m_Writer;
    std::unique_ptr<CDispatchApi> m_pKeptApi;
    std::unique_ptr<CDispatchApi> m_pAloneApi;
    // The input reached what Restart does not drop.
    bool m_bOnlyNew = false;
};

}  // namespace dispatch_fuzz
