#include "datastruct/FieldIterator.h"

#include "datastruct/FieldHeader.h"

namespace dravo_vbn {

CFieldIterator::CFieldIterator(const char* begin, const char* end, const CFieldDescribe* filter,
                               bool plainCopy)
    : m_wFieldID(0),
      m_wLength(0),
      m_pFilter(filter),
      m_pEnd(end),
      m_pCursor(begin),
      m_pCurrent(nullptr),
      m_bPlainCopy(plainCopy) {
    Next();
}

void CFieldIterator::Next() {
    m_pCurrent = nullptr;
    while (m_pCursor != nullptr && m_pEnd - m_pCursor >= TFieldHeader::WIRE_LENGTH) {
        TFieldHeader header = TFieldHeader::Read(m_pCursor);
        m_pCursor += TFieldHeader::WIRE_LENGTH;
        if (m_pEnd - m_pCursor < header.Size) {
            m_pCursor = m_pEnd;
            return;
        }
        const char* data = m_pCursor;
        m_pCursor += header.Size;
        if (m_pFilter == nullptr || m_pFilter->GetFieldID() == header.FieldID) {
            m_wFieldID = header.FieldID;
            m_wLength = header.Size;
            m_pCurrent = data;
            return;
        }
    }
}

int CFieldIterator::Retrieve(void* record) const {
    if (m_pCurrent == nullptr || m_pFilter == nullptr) {
        return 0;
    }
    char* to = static_cast<char*>(record);
    int known = m_bPlainCopy ? m_pFilter->GetStructSize() : m_pFilter->GetStreamLength();
    if (m_wLength < known) {
        m_pFilter->StreamToStructShort(to, m_pCurrent, m_bPlainCopy, m_wLength);
    } else {
        m_pFilter->StreamToStruct(to, m_pCurrent, m_bPlainCopy);
    }
    return known;
}

}  // namespace dravo_vbn
