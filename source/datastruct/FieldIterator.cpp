/*
 * Decodes the iterator's current field, taking the short conversion when the field carries fewer
 * bytes than its descriptor expects.
 */
#include "datastruct/FieldIterator.h"

#include "datastruct/FieldHeader.h"

namespace dravo_vbn {

int CFieldIterator::Retrieve(void* record) const {
    if (m_pCurrent == nullptr || m_pFilter == nullptr) {
        return 0;
    }
    char* to = static_cast<char*>(record);
    int known = m_bPlainCopy ? m_pFilter->GetStructSize() : m_pFilter->GetStreamLength();
    // With 20 bytes known and 12 received, the short path runs and 20 is still returned; bytes
    // beyond the known length are ignored.
    if (m_wLength < known) {
        m_pFilter->StreamToStructShort(to, m_pCurrent, m_bPlainCopy, m_wLength);
    } else {
        m_pFilter->StreamToStruct(to, m_pCurrent, m_bPlainCopy);
    }
    return known;
}

}  // namespace dravo_vbn
