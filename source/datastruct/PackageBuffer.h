// Reference-counted byte buffer shared by the packages that view it.
#pragma once

namespace dravo_vbn {

class CPackageBuffer {
public:
    // A new buffer of size bytes, held by one package; zeroed unless its holder only ever reads bytes it
    // wrote first.
    explicit CPackageBuffer(int size, bool zeroed = true);
    virtual ~CPackageBuffer();

    CPackageBuffer(const CPackageBuffer&) = delete;
    CPackageBuffer& operator=(const CPackageBuffer&) = delete;

    char* Data() const { return m_pData; }
    int Size() const { return m_nSize; }
    int GetRefCount() const { return m_nRefCount; }

    void AddRef() { m_nRefCount++; }
    // Drops one hold; returns the holds that remain (the caller deletes the buffer at 0).
    int DropRef() { return --m_nRefCount; }

private:
    char* m_pData;
    int m_nSize;
    int m_nRefCount;
};

}  // namespace dravo_vbn
