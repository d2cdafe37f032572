/*
 * Owns one heap array; the count starts at 1, the creator's own hold.
 */
#include "datastruct/PackageBuffer.h"

namespace dravo_vbn {

CPackageBuffer::CPackageBuffer(int size, bool zeroed)
    : m_pData(zeroed ? new char[size]() : new char[size]), m_nSize(size), m_nRefCount(1) {}

CPackageBuffer::~CPackageBuffer() {
    delete[] m_pData;
}

}  // namespace dravo_vbn
