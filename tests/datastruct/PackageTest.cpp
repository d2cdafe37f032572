#include "datastruct/Package.h"

#include <gtest/gtest.h>

#include <cstring>

namespace dravo_vbn {
namespace {

// A package of 10 content bytes with 8 reserved in front, filled with "0123456789".
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        package.ConstructAllocate(10, 8);
        package.AllocateMax();
        package.Truncate(0);
        ASSERT_TRUE(package.Append("0123456789", 10));
    }
    char* BufferStart() const { return package.GetPackageBuffer()->Data(); }

    CPackage package;
};

TEST(PackageEmpty, NewPackageHasNoBuffer) {
    CPackage p;
    EXPECT_EQ(p.GetPackageBuffer(), nullptr);
    EXPECT_EQ(p.Address(), nullptr);
    EXPECT_EQ(p.Length(), 0);
    EXPECT_EQ(p.GetReserve(), 0);
    EXPECT_EQ(p.GetHeaderLength(), 0);
    EXPECT_EQ(p.AllocateMax(), nullptr);
    EXPECT_EQ(p.Push(1), nullptr);
    EXPECT_FALSE(p.Append("x", 1));
    EXPECT_TRUE(p.Append("x", 0));
}

TEST(PackageEmpty, ConstructAllocateStartsEmptyAtEndOfZeroedBuffer) {
    CPackage p;
    p.ConstructAllocate(6, 4);
    CPackageBuffer* buffer = p.GetPackageBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Size(), 10);
    EXPECT_EQ(buffer->GetRefCount(), 1);
    EXPECT_EQ(p.GetReserve(), 4);
    EXPECT_EQ(p.Address(), buffer->Data() + 10);
    EXPECT_EQ(p.Length(), 0);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(buffer->Data()[i], 0);
    }
    // Room to append comes only from AllocateMax, which places the content after the reserve.
    EXPECT_FALSE(p.Append("x", 1));
    EXPECT_EQ(p.AllocateMax(), buffer->Data() + 4);
    EXPECT_EQ(p.Length(), 6);
}

TEST_F(PackageTest, AppendUpToEndOnly) {
    package.AllocateMax();
    package.Truncate(7);
    EXPECT_FALSE(package.Append("abcd", 4));
    EXPECT_EQ(package.Length(), 7);
    EXPECT_TRUE(package.Append("abc", 3));
    EXPECT_EQ(package.Length(), 10);
    EXPECT_EQ(memcmp(package.Address(), "0123456abc", 10), 0);
}

TEST_F(PackageTest, TruncateOnlyShortens) {
    package.Truncate(10);
    EXPECT_EQ(package.Length(), 10);
    package.Truncate(11);
    EXPECT_EQ(package.Length(), 10);
    package.Truncate(4);
    EXPECT_EQ(package.Length(), 4);
    package.Truncate(0);
    EXPECT_EQ(package.Length(), 0);
}

TEST_F(PackageTest, PopTakesBytesOffTheFront) {
    char* head = package.Address();
    EXPECT_EQ(package.Pop(11), nullptr);
    EXPECT_EQ(package.Address(), head);
    EXPECT_EQ(package.Pop(3), head);
    EXPECT_EQ(package.Length(), 7);
    EXPECT_EQ(*package.Address(), '3');
    EXPECT_EQ(package.Pop(7), head + 3);
    EXPECT_EQ(package.Length(), 0);
}

TEST_F(PackageTest, PushNeedsRoomBeforeTheHead) {
    // The head is 8 bytes after the start of the buffer.
    EXPECT_EQ(package.Push(0), nullptr);
    EXPECT_EQ(package.Push(9), nullptr);
    EXPECT_EQ(package.Push(5), BufferStart() + 3);
    EXPECT_EQ(package.Push(4), nullptr);
    EXPECT_EQ(package.Address(), BufferStart() + 3);
    EXPECT_EQ(package.Push(3), BufferStart());
    EXPECT_EQ(package.Length(), 18);
}

// Lengths reach these operations from received headers: a negative one must change nothing.
TEST_F(PackageTest, NegativeLengthsAreRefused) {
    char* head = package.Address();
    EXPECT_FALSE(package.Append("x", -1));
    EXPECT_EQ(package.Pop(-1), nullptr);
    package.Truncate(-1);
    EXPECT_EQ(package.Push(-1), nullptr);
    EXPECT_EQ(package.Address(), head);
    EXPECT_EQ(package.Length(), 10);
}

TEST_F(PackageTest, DupSharesBufferUntilBothRelease) {
    CPackageBuffer* buffer = package.GetPackageBuffer();
    package.Pop(2);
    {
        CPackage copy;
        copy.DupPackage(&package);
        EXPECT_EQ(copy.GetPackageBuffer(), buffer);
        EXPECT_EQ(buffer->GetRefCount(), 2);
        EXPECT_EQ(copy.Address(), package.Address());
        EXPECT_EQ(copy.Length(), 8);
        EXPECT_EQ(copy.GetReserve(), 0);
        // Each view moves on its own.
        copy.Pop(3);
        EXPECT_EQ(package.Length(), 8);
        package.Release();
        EXPECT_EQ(package.GetPackageBuffer(), nullptr);
        EXPECT_EQ(buffer->GetRefCount(), 1);
        EXPECT_EQ(memcmp(copy.Address(), "56789", 5), 0);
    }  // the copy's destructor deletes the buffer (ASan reports a leak or a double free otherwise)
}

TEST_F(PackageTest, DupOntoAnotherBufferDropsTheOldOne) {
    CPackage other;
    other.ConstructAllocate(4, 0);
    CPackageBuffer* otherBuffer = other.GetPackageBuffer();
    CPackage view;
    view.DupPackage(&other);
    EXPECT_EQ(otherBuffer->GetRefCount(), 2);
    view.DupPackage(&package);
    EXPECT_EQ(otherBuffer->GetRefCount(), 1);
    EXPECT_EQ(package.GetPackageBuffer()->GetRefCount(), 2);
    view.DupPackage(&view);
    EXPECT_EQ(package.GetPackageBuffer()->GetRefCount(), 2);
    CPackage none;
    view.DupPackage(&none);
    EXPECT_EQ(view.GetPackageBuffer(), nullptr);
    EXPECT_EQ(package.GetPackageBuffer()->GetRefCount(), 1);
}

TEST_F(PackageTest, ConstructAllocateAgainDropsTheHold) {
    CPackage view;
    view.DupPackage(&package);
    view.ConstructAllocate(2, 0);
    EXPECT_EQ(package.GetPackageBuffer()->GetRefCount(), 1);
    EXPECT_EQ(view.GetPackageBuffer()->GetRefCount(), 1);
}

// A view takes no hold: releasing it leaves the owner's buffer alone, and a Dup of the view holds the
// buffer beyond the owner.
TEST_F(PackageTest, ViewSharesContentWithoutAHold) {
    CPackageBuffer* buffer = package.GetPackageBuffer();
    package.Pop(2);
    CPackage view;
    view.ViewPackage(&package);
    EXPECT_EQ(view.GetPackageBuffer(), buffer);
    EXPECT_EQ(buffer->GetRefCount(), 1);
    EXPECT_EQ(view.Address(), package.Address());
    EXPECT_EQ(view.Length(), 8);
    view.Pop(3);
    EXPECT_EQ(package.Length(), 8);
    CPackage kept;
    kept.DupPackage(&view);
    EXPECT_EQ(buffer->GetRefCount(), 2);
    view.Release();
    EXPECT_EQ(view.GetPackageBuffer(), nullptr);
    EXPECT_EQ(buffer->GetRefCount(), 2);
    package.Release();
    EXPECT_EQ(buffer->GetRefCount(), 1);
    EXPECT_EQ(memcmp(kept.Address(), "56789", 5), 0);
    // A view taken over by a real allocation or Dup drops nothing of the buffer it viewed.
    view.ViewPackage(&kept);
    view.ConstructAllocate(2, 0);
    EXPECT_EQ(buffer->GetRefCount(), 1);
    view.ViewPackage(&kept);
    view.DupPackage(&kept);
    EXPECT_EQ(buffer->GetRefCount(), 2);
}  // kept and view each drop one hold; ASan reports a double free or a leak otherwise

TEST(PackageBase, ValidPackageIsTheWholeContent) {
    CPackage p;
    p.ConstructAllocate(5, 0);
    p.AllocateMax();
    EXPECT_EQ(p.ValidPackage(), 5);
    EXPECT_EQ(p.GetHeaderLength(), 0);
    EXPECT_EQ(p.GetActiveID(), 0);
    EXPECT_EQ(p.MakePackage(), 0);
}

class CountedPackage : public CPackage {
public:
    explicit CountedPackage(int* deleted) : m_pDeleted(deleted) {}
    ~CountedPackage() override { ++*m_pDeleted; }

private:
    int* m_pDeleted;
};

TEST(PackageBase, LastObjectReleaseDeletesThroughVirtualDestructor) {
    int deleted = 0;
    CPackage* p = new CountedPackage(&deleted);
    p->ConstructAllocate(3, 0);
    p->AddRef();
    p->ReleaseRef();
    EXPECT_EQ(deleted, 0);
    p->ReleaseRef();
    EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace dravo_vbn
