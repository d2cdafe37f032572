// View on a shared package buffer with room in front for the headers of lower protocol layers.
#pragma once

#include "datastruct/PackageBuffer.h"

namespace dravo_vbn {

class CPackage {
public:
    CPackage();
    virtual ~CPackage();

    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    // Identifier of the upper protocol this package is for.
    virtual int GetActiveID();
    // Length of the first whole package at the head (and delimits it), -1 when more bytes are
    // needed, below -1 when the bytes cannot be a valid package.
    virtual int ValidPackage();
    // Completes the header before sending; negative on failure.
    virtual int MakePackage();

    // New buffer of size + reserve bytes, zeroed unless asked otherwise; the content starts empty at its end.
    void ConstructAllocate(int size, int reserve, bool zeroed = true);
    // Content spans the whole buffer after the reserve; returns the head, null without a buffer.
    char* AllocateMax();
    // Shortens the content to length bytes when it is longer. Inline, with Pop: every layer of the receive
    // path delimits and unwraps each package with them.
    void Truncate(int length) {
        // Lengths come from the wire: a negative one must not move the tail before the head.
        if (length >= 0 && length < Length()) {
            m_pTail = m_pHead + length;
        }
    }
    // Copies length bytes after the tail; false, with nothing copied, when they do not fit.
    bool Append(const void* data, int length);
    // Takes length bytes off the front; returns where they began, null when the content is shorter.
    char* Pop(int length) {
        if (length < 0 || length > Length()) {
            return nullptr;
        }
        char* popped = m_pHead;
        m_pHead += length;
        return popped;
    }
    // Extends the content length bytes to the front; returns the new head, null when there is no room.
    char* Push(int length);
    // Shares other's buffer and content (not its reserve or header length).
    void DupPackage(CPackage* other);
    // Views other's buffer and content without a hold on the buffer, for as long as other keeps its own:
    // a layer's look at the package its lower layer passes up within one call. Release ends the view only.
    // Inline, as every layer of the receive path takes one view and ends it per package.
    void ViewPackage(CPackage* other) {
        if (other == this) {
            return;
        }
        // What Release drops; the members it clears are all set below.
        if (m_pPackageBuffer != nullptr && !m_bView) {
            DropHold();
        }
        m_pPackageBuffer = other->m_pPackageBuffer;
        m_pHead = other->m_pHead;
        m_pTail = other->m_pTail;
        m_pEnd = other->m_pEnd;
        m_bView = m_pPackageBuffer != nullptr;
    }
    // Drops the hold on the buffer; the last holder deletes it.
    void Release() {
        if (m_pPackageBuffer != nullptr && !m_bView) {
            DropHold();
        }
        m_bView = false;
        m_pPackageBuffer = nullptr;
        m_pHead = nullptr;
        m_pTail = nullptr;
        m_pEnd = nullptr;
    }

    // References to the package object itself (1 at construction); the last ReleaseRef deletes it.
    void AddRef() { m_nRefCount++; }
    void ReleaseRef();

    char* Address() const { return m_pHead; }
    int Length() const { return static_cast<int>(m_pTail - m_pHead); }
    CPackageBuffer* GetPackageBuffer() const { return m_pPackageBuffer; }
    int GetReserve() const { return m_nReserve; }
    int GetHeaderLength() const { return m_nHeaderLength; }

protected:
    // Gives up this package's own hold on its buffer, deleting the buffer after the last one.
    void DropHold();
    // Bytes from the tail to the end of the buffer.
    int SpaceAfterTail() const { return static_cast<int>(m_pEnd - m_pTail); }

    CPackageBuffer* m_pPackageBuffer;
    char* m_pHead;
    char* m_pTail;
    char* m_pEnd;
    int m_nRefCount;
    int m_nReserve;
    int m_nHeaderLength;
    // The buffer is another package's (ViewPackage): no hold of this package's own to drop.
    bool m_bView;
};

}  // namespace dravo_vbn
