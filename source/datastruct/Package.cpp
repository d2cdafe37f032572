/*
 * Keeps a package as a window, from head to tail, into a reference-counted buffer.
 * ConstructAllocate puts both at the buffer's end, where Push can grow the content towards the
 * front but Append has no room. AllocateMax instead opens everything after the reserve, and
 * shortening that content makes room for Append.
 */
#include "datastruct/Package.h"

#include <cstring>

namespace dravo_vbn {

CPackage::CPackage()
    : m_pPackageBuffer(nullptr),
      m_pHead(nullptr),
      m_pTail(nullptr),
      m_pEnd(nullptr),
      m_nRefCount(1),
      m_nReserve(0),
      m_nHeaderLength(0),
      m_bView(false) {}

CPackage::~CPackage() {
    Release();
}

int CPackage::GetActiveID() {
    return 0;
}

int CPackage::ValidPackage() {
    m_nHeaderLength = 0;
    return Length();
}

int CPackage::MakePackage() {
    return 0;
}

void CPackage::ConstructAllocate(int size, int reserve, bool zeroed) {
    Release();
    m_pPackageBuffer = new CPackageBuffer(size + reserve, zeroed);
    m_nReserve = reserve;
    m_pEnd = m_pPackageBuffer->Data() + m_pPackageBuffer->Size();
    m_pHead = m_pEnd;
    m_pTail = m_pEnd;
}

char* CPackage::AllocateMax() {
    if (m_pPackageBuffer == nullptr) {
        return nullptr;
    }
    m_pHead = m_pPackageBuffer->Data() + m_nReserve;
    m_pEnd = m_pPackageBuffer->Data() + m_pPackageBuffer->Size();
    m_pTail = m_pEnd;
    return m_pHead;
}

bool CPackage::Append(const void* data, int length) {
    if (length < 0 || length > SpaceAfterTail()) {
        return false;
    }
    if (length > 0) {
        memcpy(m_pTail, data, length);
        m_pTail += length;
    }
    return true;
}

char* CPackage::Push(int length) {
    // Room is measured down to the buffer's start, so headers may use the reserve; a zero length
    // also gives null.
    if (length <= 0 || m_pPackageBuffer == nullptr || length > m_pHead - m_pPackageBuffer->Data()) {
        return nullptr;
    }
    m_pHead -= length;
    return m_pHead;
}

void CPackage::DupPackage(CPackage* other) {
    if (other == this) {
        return;
    }
    Release();
    if (other->m_pPackageBuffer == nullptr) {
        return;
    }
    m_pPackageBuffer = other->m_pPackageBuffer;
    // The hold taken here is this package's own, even when other is only a view.
    m_pPackageBuffer->AddRef();
    m_pHead = other->m_pHead;
    m_pTail = other->m_pTail;
    m_pEnd = other->m_pEnd;
}

void CPackage::DropHold() {
    // Needs a buffer; the pointer is left dangling after the delete, so the caller must reset it
    // at once.
    if (m_pPackageBuffer->DropRef() == 0) {
        delete m_pPackageBuffer;
    }
}

void CPackage::ReleaseRef() {
    if (--m_nRefCount == 0) {
        delete this;
    }
}

}  // namespace dravo_vbn
