// The process's exit-handler list does not grow with the objects an application makes and ends: the
// program counts every registration made in it, the library's included.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "KestoQrvcMdApi.h"
#include "support/LoopbackPeer.h"
#include "support/ScratchDir.h"

namespace {

std::atomic<int> g_nRegistrations(0);

}  // namespace

// Takes the place of the C library's registration for the shared library too (atexit comes here): the
// program exports it.
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*handler)(void*), void* argument,
                                                                   void* dso) {
    typedef int (*TRegister)(void (*)(void*), void*, void*);
    static const TRegister real = reinterpret_cast<TRegister>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    ++g_nRegistrations;
    return real(handler, argument, dso);
}

namespace {

// Objects made, started and ended one after another, as a service that reconnects by making a new object
// does: after the first few, none adds to the list.
TEST(ExitHandlerCountTest, CreateInitReleaseCyclesAddNoExitHandler) {
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort refusing(false);
    std::string front = refusing.Location();
    auto cycle = [&](int i) {
        CKestoQrvcMdApi* api =
            CKestoQrvcMdApi::CreateQrvcMdApi(scratch.FlowPath(std::to_string(i % 4)).c_str(), false, false);
        api->RegisterFront(&front[0]);
        api->Init();
        api->Release();
    };
    for (int i = 0; i < 4; i++) {
        cycle(i);
    }
    const int before = g_nRegistrations;
    const int kCycles = 2000;
    for (int i = 0; i < kCycles; i++) {
        cycle(i);
    }
    EXPECT_EQ(before, g_nRegistrations.load()) << "after " << kCycles << " cycles";
}

}  // namespace
