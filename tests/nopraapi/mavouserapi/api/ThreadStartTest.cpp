// An API whose thread the system refuses to start says so; it can still be joined and released.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "nopraapi/mavouserapi/api/ProcessFaults.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"

namespace {

using mavo_test::LinesWith;

TEST(ThreadStartTest, AnApiWhoseThreadCannotStartSaysSo) {
    mavo_test::InitOnce();
    mavo_test::CScratchDir dir;
    const std::string output = mavo_test::OutputOfChild([&] {
        mavo_test::CEventLog log;
        CQrvcUserApiImpl* api = new mavo_test::CProbeUserApi(dir.FlowPath(), "MduserApi", &log);
        api->RegisterFront(const_cast<char*>("tcp://127.0.0.1:1"));
        mavo_test::StacksLargerThanTheAddressSpace();
        api->Init(0);
        printf("Join %d\n", api->Join());
        api->Release();
        printf("released\n");
    });
    // pthread_create's answer when the stack cannot be mapped.
    const std::string reason = strerror(EAGAIN);
    EXPECT_EQ(LinesWith(output, {"Error: ", "[api]", reason}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"report 3 ", "[api]", reason}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Join 1"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"released"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
}

}  // namespace
