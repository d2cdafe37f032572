// The seeds of the dispatch fuzz target, made from the message table and its descriptors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "crypt/Md5Digest.h"
#include "deepsupervise/CertificateStream.h"
#include "fuzz/DispatchInput.h"
#include "init/LibraryInit.h"
#include "nopraapi/mavouserapi/NsPackage.h"
#include "qrvfield/QrvMessages.h"
#include "qrvfield/QrvPackageDefine.h"
#include "qrvprotocol/WireBytes.h"

namespace dispatch_fuzz {

// Each seed by its name.
typedef std::vector<std::pair<std::string, std::string>> TSeeds;

namespace seeds {

using dravo_vbn::CFieldDescribe;
using dravo_vbn::TMemberDescribe;

template <class TNumber>
inline void PutNumber(char* at, TNumber value) {
    memcpy(at, &value, sizeof value);
}

// A record of describe whose members hold small plausible values: texts of up to eight letters made
// from the member's place (so records of one type share their keys), single characters '1', numbers 1.
inline std::string FilledRecord(const CFieldDescribe& describe) {
    std::string filled(describe.GetStructSize(), '\0');
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDescribe& member = describe.GetMember(i);
        char* at = &filled[member.StructOffset];
        switch (member.MemberType) {
            case dravo_vbn::MT_CHAR:
                for (int k = 0; k < member.Size - 1 && k < 8; k++) {
                    at[k] = static_cast<char>('a' + (i + k) % 26);
                }
                if (member.Size == 1) {
                    *at = '1';
                }
                break;
            case dravo_vbn::MT_WORD:
                PutNumber<uint16_t>(at, 1);
                break;
            case dravo_vbn::MT_INT:
                PutNumber<int32_t>(at, 1);
                break;
            case dravo_vbn::MT_INT64:
                PutNumber<int64_t>(at, 1);
                break;
            case dravo_vbn::MT_FLOAT:
                PutNumber<float>(at, 1);
                break;
            case dravo_vbn::MT_DOUBLE:
                PutNumber<double>(at, 1);
                break;
        }
    }
    return filled;
}

inline std::string StreamOf(const CFieldDescribe& describe, const void* record) {
    std::string stream(describe.GetStreamLength(), '\0');
    describe.StructToStream(static_cast<const char*>(record), &stream[0], false);
    return stream;
}

inline std::string StreamOf(const CFieldDescribe& describe) {
    return StreamOf(describe, FilledRecord(describe).data());
}

inline uint16_t MessageIndex(uint32_t tid) {
    for (int i = 0; i < PACKAGE_DEFINE_COUNT; i++) {
        if (g_PackageDefineTable[i].Tid == tid) {
            return static_cast<uint16_t>(i);
        }
    }
    fprintf(stderr, "fuzz_dispatch_seeds: TID 0x%x is not in the table\n", static_cast<unsigned>(tid));
    exit(1);
}

// The index in the whole table of the first use of describe's type.
inline uint16_t TableUse(const CFieldDescribe& describe) {
    for (int i = 0; i < FIELD_USE_COUNT; i++) {
        if (g_FieldUseTable[i].Describe == &describe) {
            return static_cast<uint16_t>(i);
        }
    }
    fprintf(stderr, "fuzz_dispatch_seeds: %s is used by no message\n", describe.GetTypeName());
    exit(1);
}

// A quarter of them write the response log: its lines take the same code whatever the message, and
// formatting them would take most of the fuzzing time from the rest; a depth record without the log reaches
// the adapter in the store's forms.
inline void AddMessageSeeds(TSeeds* seeds) {
    for (int i = 0; i < PACKAGE_DEFINE_COUNT; i++) {
        const TPackageDefine& define = g_PackageDefineTable[i];
        CInputWriter input(i % 4 == 0 ? kSetupResponseLog : 0, 0);
        input.Package(0, static_cast<uint16_t>(i), 0, 0, 1, 1, static_cast<uint8_t>(define.FieldUseCount));
        for (uint32_t use = 0; use < define.FieldUseCount; use++) {
            input.Field(static_cast<uint8_t>(use), StreamOf(*define.FieldUses[use].Describe));
        }
        char name[32];
        snprintf(name, sizeof name, "message_%04x", static_cast<unsigned>(define.Tid));
        seeds->push_back({name, input.Bytes()});
    }
}

// A full record stored on a market-data topic, then a delta on it through that topic's subscriber.
inline void AddDeltaSeed(TSeeds* seeds) {
    const uint16_t topic = 7;
    const std::string depth = StreamOf(CQRVMavoDepthMarketDataFieldDescribe);
    CInputWriter input(kSetupResponseLog | kSetupMarketData, topic);
    input.Package(kPackageDispatch, MessageIndex(TID_RtnDepthMarketData), 0, topic, topic, 1, 1);
    input.Field(0, depth);
    input.Package(0, MessageIndex(TID_RtnDepthMarketDataDelta), 0, 0, topic, 2, 1);
    input.TableField(TableUse(CQRVMavoDepthMarketDataFieldDescribe), depth);
    seeds->push_back({"depth_delta", input.Bytes()});
}

// A certificate reply as the supervision engine reads it (framed, base64, its cipher digest right), in
// parts of 200 characters (a part holds up to 800), the last one joining them.
inline void AddCertificateSeed(TSeeds* seeds) {
    dravo_deep_supervise::TDSRspUserCertificate reply = {};
    snprintf(reply.UserAppID, sizeof reply.UserAppID, "app");
    reply.UserEncryptType = '1';
    reply.SourceEncryptType = '1';
    snprintf(reply.SourceAppID, sizeof reply.SourceAppID, "source");
    reply.DigestType = '6';
    reply.CipherLength = 256;
    memset(reply.CipherText, 'c', reply.CipherLength);
    reply.DigestLength = dravo_deep_supervise::kDigestSize;
    dravo_vbn::Md5Digest(reply.CipherText, reply.CipherLength, reply.CipherDigest);
    std::string stream;
    std::string text;
    dravo_deep_supervise::WriteStream(reply, stream);
    dravo_deep_supervise::FrameBase64(stream, text);

    const size_t partSize = 200;
    const int parts = static_cast<int>((text.size() + partSize - 1) / partSize);
    CInputWriter input(kSetupResponseLog, 0);
    for (int part = 1; part <= parts; part++) {
        CQRVMavoDSUserCertRspDataField data;
        memset(static_cast<void*>(&data), 0, sizeof data);
        snprintf(data.AppID, sizeof data.AppID, "app");
        memcpy(data.UserCertRspData, text.data() + (part - 1) * partSize,
               std::min(partSize, text.size() - (part - 1) * partSize));
        data.TotalNum = parts;
        data.CurrentNum = part;
        input.Package(part < parts ? kPackageContinued : 0, MessageIndex(TID_RspDSUserCertification), 0, 0, 1,
                      static_cast<uint32_t>(part), 1);
        input.Field(0, StreamOf(CQRVMavoDSUserCertRspDataFieldDescribe, &data));
    }
    seeds->push_back({"certificate_parts", input.Bytes()});
}

inline std::string NsText(const std::string& text) {
    std::string bytes;
    dravo_vbn::test::PutU32(&bytes, static_cast<uint32_t>(text.size() + 1));
    return bytes + text + std::string(1, '\0');
}

inline void AddNsReplySeed(TSeeds* seeds) {
    std::string reply;
    dravo_vbn::test::PutU32(&reply, NS_REPLY_MAGIC);
    reply += NsText("tcp://127.0.0.1:1\r\nssl://[::1]:2\r\nnot an address") + NsText("SYMBOL");
    CInputWriter input(0, 0);
    input.NsReply(reply);
    seeds->push_back({"ns_reply", input.Bytes()});
}

// One login reply per kind of damage to its first field.
inline void AddDamageSeed(TSeeds* seeds) {
    const uint16_t message = MessageIndex(TID_RspUserLogin);
    const std::string login = StreamOf(CQRVMavoRspUserLoginFieldDescribe);
    const std::string info = StreamOf(CQRVMavoRspInfoFieldDescribe);
    CInputWriter input(kSetupResponseLog, 0);
    // With an amount of 8: 9 bytes fewer, 9 more, or the package ends after 8 (and has no second field).
    const uint8_t amount = 8;
    const std::string longer = login + std::string(amount + 1, 'x');
    input.Package(0, message, 0, 0, 1, 1, 2);
    input.DamagedField(0, DAMAGE_Short, amount, login.substr(0, login.size() - amount - 1));
    input.Field(1, info);
    input.Package(0, message, 0, 0, 1, 1, 2);
    input.DamagedField(0, DAMAGE_Long, amount, longer);
    input.Field(1, info);
    input.Package(0, message, 0, 0, 1, 1, 1);
    input.DamagedField(0, DAMAGE_CutOff, amount, login.substr(0, amount));
    seeds->push_back({"damaged_fields", input.Bytes()});
}

}  // namespace seeds

// One valid package of every message of the table, with each of its field uses once, and a few sequences
// no single package reaches (a delta on a stored instrument, a certificate in parts, a name-server reply,
// every kind of damaged field). The library must be initialised.
inline TSeeds DispatchSeeds() {
    TSeeds all;
    seeds::AddMessageSeeds(&all);
    seeds::AddDeltaSeed(&all);
    seeds::AddCertificateSeed(&all);
    seeds::AddNsReplySeed(&all);
    seeds::AddDamageSeed(&all);
    return all;
}

}  // namespace dispatch_fuzz
