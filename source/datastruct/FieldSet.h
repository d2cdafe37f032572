// Package whose content, after a fixed header, is a sequence of tagged fields in their stream form.
#pragma once

#include <cstdint>

#include "datastruct/FieldDescribe.h"
#include "datastruct/FieldIterator.h"
#include "datastruct/Package.h"

namespace dravo_vbn {

class CFieldSet : public CPackage {
public:
    // fieldOffset: bytes between the head and the first field (the kind's own header).
    explicit CFieldSet(int fieldOffset);

    // Appends a field header and reserves length data bytes after it (not cleared); returns the data,
    // null when header and data would reach the end of the buffer.
    char* AllocField(uint16_t fieldId, uint16_t length);
    // How many fields of length data bytes AllocField would take from here on, one after the other.
    int FieldsThatFit(uint16_t length) const;
    // Decodes the first field of describe's type into record; 0 when there is none.
    int GetSingleField(const CFieldDescribe* describe, void* record) const;
    // Walk over the fields of filter's type (null: all), in this set's conversion mode. A content shorter
    // than the kind's header holds no fields.
    CFieldIterator GetFieldIterator(const CFieldDescribe* filter) const {
        const char* begin = Length() < m_nFieldOffset ? m_pTail : m_pHead + m_nFieldOffset;
        return CFieldIterator(begin, m_pTail, filter, m_bPlainCopy);
    }

    // Records travel as their raw memory image instead of member by member.
    bool IsPlainCopy() const { return m_bPlainCopy; }
    void SetPlainCopy(bool plainCopy) { m_bPlainCopy = plainCopy; }
    int GetFieldOffset() const { return m_nFieldOffset; }

private:
    // Bytes from the tail that fields may take: none may end exactly at the end of the buffer.
    int FieldRoom() const { return m_pPackageBuffer == nullptr ? 0 : SpaceAfterTail() - 1; }

    bool m_bPlainCopy;
    int m_nFieldOffset;
};

}  // namespace dravo_vbn
