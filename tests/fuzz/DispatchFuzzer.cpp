// libFuzzer target: the dispatch target's work (DispatchTarget.h) on every input, on the reactor all
// inputs share; the API's replies go to a response log on /dev/null.

#include <cstddef>
#include <cstdint>

#include "channelprotocol/StaticConnectReactor.h"
#include "fuzz/DispatchTarget.h"
#include "fuzz/SharedReactor.h"
#include "init/LibraryInit.h"

namespace {

dispatch_fuzz::CDispatchTarget& Target() {
    static dispatch_fuzz::CDispatchTarget target(dravo_vbn::test::SharedReactor().Get(), "/dev/null");
    return target;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dravo_vbn::InitLibrary();
    // As the factory has it for every API it makes: connects on the API's own reactor.
    dravo_vbn::UseStaticConnectReactor(false, false, -1);
    dravo_vbn::test::SharedReactor();
    Target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Target().Run(data, size);
    dravo_vbn::test::SharedReactor().Reset();
    return 0;
}
