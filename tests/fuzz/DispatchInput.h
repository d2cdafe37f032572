// The input of the dispatch fuzz target, read by the target and written by its seed generator: a set-up,
// then items, each a name-server reply or a QRVC package of a message of the table whose fields are made
// from that message's descriptors, intact or damaged.
//
//   input   := setup:u8 topic:u16 item*
//   item    := kind:u8 (kind & kItemNsReply ? length:u16 bytes : package)
//   package := (kind & kPackageRawTid ? tid:u32 : message:u16) series:u16 topic:u16 requestID:u32
//              sequenceNo:u32 fieldCount:u8 field*
//   field   := use:u8 [use >= kUseAnyMessage: tableUse:u16] damage:u8 [amount:u8 | fieldID:u16] data
//
// Numbers are big-endian. A reader past the end gets zeros, so every byte string is an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dispatch_fuzz {

// Set-up flags.
const uint8_t kSetupResponseLog = 0x01;  // every reply is also written to a response log
const uint8_t kSetupMarketData = 0x02;   // the set-up topic gets a market-data subscriber

// Item kinds.
const uint8_t kItemNsReply = 0x80;
const uint8_t kPackageDispatch = 0x01;   // to the dispatcher with the item's topic, not the response handler
const uint8_t kPackageContinued = 0x02;  // chain flag C instead of L
const uint8_t kPackageRawTid = 0x04;     // any TID, in or out of the table

// A use below this is one of the message's own field uses (modulo their count); from it on, the
// following number picks any use of the whole table.
const uint8_t kUseAnyMessage = 0xc0;

// How a field goes wrong (the damage byte modulo kDamageKinds).
enum TDamage : uint8_t {
    DAMAGE_None = 0,
    DAMAGE_Short = 1,    // amount + 1 bytes fewer than the descriptor's stream (no fewer than none)
    DAMAGE_Long = 2,     // amount + 1 bytes more, taken from the input
    DAMAGE_FieldID = 3,  // the data of the descriptor under another FieldID
    DAMAGE_CutOff = 4,   // the package ends amount bytes into the data its length announces
    kDamageKinds = 8,    // kinds above DAMAGE_CutOff leave the field intact
};

inline bool HasAmount(uint8_t damage) {
    const uint8_t kind = damage % kDamageKinds;
    return kind == DAMAGE_Short || kind == DAMAGE_Long || kind == DAMAGE_CutOff;
}

class CInputReader {
public:
    CInputReader(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_at(0) {}

    bool AtEnd() const { return m_at >= m_size; }
    uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Operands of one expression are read in no fixed order: the high part is read first, on its own.
    uint16_t U16() {
        const uint16_t high = U8();
        return static_cast<uint16_t>(high << 8 | U8());
    }
    uint32_t U32() {
        const uint32_t high = U16();
        return high << 16 | U16();
    }
    // The next length bytes where they are, *got of them: fewer when the input ends first.
    const uint8_t* Take(size_t length, size_t* got) {
        const uint8_t* at = m_data + m_at;
        *got = length < m_size - m_at ? length : m_size - m_at;
        m_at += *got;
        return at;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at;
};

class CInputWriter {
public:
    CInputWriter(uint8_t setup, uint16_t topic) {
        U8(setup);
        U16(topic);
    }

    void NsReply(const std::string& bytes) {
        U8(kItemNsReply);
        U16(static_cast<uint16_t>(bytes.size()));
        m_bytes += bytes;
    }
    // kind without kPackageRawTid; message is the index in the message table.
    void Package(uint8_t kind, uint16_t message, uint16_t series, uint16_t topic, uint32_t requestID,
                 uint32_t sequenceNo, uint8_t fieldCount) {
        U8(kind);
        U16(message);
        U16(series);
        U16(topic);
        U32(requestID);
        U32(sequenceNo);
        U8(fieldCount);
    }
    // use is below kUseAnyMessage; data is the descriptor's whole stream.
    void Field(uint8_t use, const std::string& data) {
        U8(use);
        U8(DAMAGE_None);
        m_bytes += data;
    }
    // Any use of the whole table, by its index there.
    void TableField(uint16_t tableUse, const std::string& data) {
        U8(kUseAnyMessage);
        U16(tableUse);
        U8(DAMAGE_None);
        m_bytes += data;
    }
    void DamagedField(uint8_t use, TDamage damage, uint8_t amount, const std::string& data) {
        U8(use);
        U8(damage);
        U8(amount);
        m_bytes += data;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    void U8(uint8_t v) { m_bytes.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v >> 8));
        U8(static_cast<uint8_t>(v));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v >> 16));
        U16(static_cast<uint16_t>(v));
    }

    std::string m_bytes;
};

}  // namespace dispatch_fuzz
