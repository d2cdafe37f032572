/*
 * Appends tagged fields at the package's tail and reads them back through CFieldIterator.
 */
#include "datastruct/FieldSet.h"

#include "datastruct/FieldHeader.h"

namespace dravo_vbn {

CFieldSet::CFieldSet(int fieldOffset) : m_bPlainCopy(false), m_nFieldOffset(fieldOffset) {}

char* CFieldSet::AllocField(uint16_t fieldId, uint16_t length) {
    // With 100 bytes after the tail FieldRoom is 99, so length may be at most 95.
    if (TFieldHeader::WIRE_LENGTH + length > FieldRoom()) {
        return nullptr;
    }
    TFieldHeader{fieldId, length}.Write(m_pTail);
    char* data = m_pTail + TFieldHeader::WIRE_LENGTH;
    m_pTail = data + length;
    return data;
}

int CFieldSet::FieldsThatFit(uint16_t length) const {
    const int room = FieldRoom();
    // The same 99 bytes hold 99 / (4 + 20) = 4 fields of 20 bytes.
    return room > 0 ? room / (TFieldHeader::WIRE_LENGTH + length) : 0;
}

int CFieldSet::GetSingleField(const CFieldDescribe* describe, void* record) const {
    return GetFieldIterator(describe).Retrieve(record);
}

}  // namespace dravo_vbn
