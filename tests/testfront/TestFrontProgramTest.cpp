// The test front program as a user starts it from a shell: what it says and how it ends when asked for help
// or given what it cannot serve.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LoopbackPeer.h"
#include "support/ReadToEnd.h"

namespace {

// Generous: a sanitized program takes a while to start.
const int kProgramMs = 30000;

struct TProgramCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* end;
    std::vector<std::string> said;
};

void PrintTo(const TProgramCase& programCase, std::ostream* out) {
    *out << programCase.name;
}

// How the program ended, and what it wrote to standard output and standard error together.
std::string RunTestFront(const std::vector<std::string>& arguments, std::string* said) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    dravo_vbn::test::CChildProcess run(KESTO_TESTFRONT_PROGRAM, arguments, kProgramMs);
    run.Open(STDIN_FILENO, "/dev/null", O_RDONLY);
    run.Give(out[1], STDOUT_FILENO);
    run.Give(out[1], STDERR_FILENO);
    const bool started = run.Start();
    close(out[1]);
    *said = dravo_vbn::test::ReadToEnd(out[0], run.MsLeft());
    return started ? run.End() : "not started";
}

class TestFrontProgramTest : public testing::TestWithParam<TProgramCase> {};

TEST_P(TestFrontProgramTest, EndsAsAskedAndSaysWhy) {
    std::string said;
    EXPECT_EQ(GetParam().end, RunTestFront(GetParam().arguments, &said)) << said;
    for (const std::string& text : GetParam().said) {
        EXPECT_NE(std::string::npos, said.find(text)) << "missing \"" << text << "\" in:\n" << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestFrontProgramTest,
    testing::Values(TProgramCase{"Help",
                                 {"--help"},
                                 "exit 0",
                                 {"usage: testfront", "--tls", "updateCount", "updatesPerSecond",
                                  "Instruments: kt2501 kt2502 kt2503 kt2504;", "answered with ErrorID 2"}},
                    TProgramCase{"UnknownOption", {"--verbose"}, "exit 2", {"usage: testfront"}},
                    TProgramCase{"KeyWithoutCertificate",
                                 {"--tls", "", "front.key", "0"},
                                 "exit 2",
                                 {"--tls needs both a certificate file and a key file"}},
                    TProgramCase{"CertificateWithoutKey",
                                 {"--tls", "front.pem", "", "0"},
                                 "exit 2",
                                 {"--tls needs both a certificate file and a key file"}}),
    [](const testing::TestParamInfo<TProgramCase>& info) { return std::string(info.param.name); });

// The port another program listens on: the front says so with the system's reason, rather than ending
// without a word.
TEST(TestFrontProgramPortTest, APortInUseIsRefusedWithTheSystemsReason) {
    dravo_vbn::test::CLoopbackPort taken(true);
    std::string said;
    EXPECT_EQ("exit 1", RunTestFront({std::to_string(taken.Port())}, &said)) << said;
    EXPECT_NE(std::string::npos, said.find("testfront: cannot listen on 127.0.0.1:" +
                                           std::to_string(taken.Port()) + ": Address already in use"))
        << said;
}

}  // namespace
