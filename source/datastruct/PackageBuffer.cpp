#include "datastruct/PackageBuffer.h"

namespace dravo_vbn {

CPackageBuffer::CPackageBuffer(int size) : m_pData(new char[size]()), m_nSize(size), m_nRefCount(1) {}

CPackageBuffer::~CPackageBuffer() {
    delete[] m_pData;
}

}  // namespace dravo_vbn
