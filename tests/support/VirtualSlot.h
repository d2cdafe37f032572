// The virtual-table slot of an operation, for tests that pin the exported interfaces' layout.
#pragma once

#include <cstddef>
#include <cstring>

namespace test_support {

// Under the Itanium ABI a pointer to a virtual member function holds 1 + the operation's byte offset in
// the virtual table, and an adjustment of 0 for a member of the primary table; -1 for anything else.
template <class F>
int SlotOf(F function) {
    static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t), "pointer to member function of two words");
    ptrdiff_t words[2];
    memcpy(words, &function, sizeof words);
    if ((words[0] & 1) == 0 || words[1] != 0) {
        return -1;
    }
    return static_cast<int>((words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

}  // namespace test_support
