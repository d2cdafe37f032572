// The library in applications started as some hosts start them: standard output a pipe nobody reads,
// signals taken with sigwait, the standard streams closed. Each case runs HostApplication in a process of
// its own, with every signal at its default and none blocked, and expects it to end with status 0.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exports/HostRun.h"
#include "init/LibraryInit.h"
#include "sslnetwork/TestPki.h"
#include "support/ChildProcess.h"
#include "support/LargeTrustStore.h"
#include "support/LoopbackPeer.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

using dravo_vbn::test::CHostRun;
using dravo_vbn::test::kChildMs;

TEST(HostApplicationTest, LoadsWithStandardOutputAPipeNobodyReads) {
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    close(out[0]);
    CHostRun run({"load"});
    run.Give(out[1], STDOUT_FILENO);
    ASSERT_TRUE(run.Start());
    close(out[1]);
    EXPECT_EQ("exit 0", run.End());
}

struct TLineCase {
    const char* name;
    const char* mode;
    bool front;
};

class ReaderGoneTest : public testing::TestWithParam<TLineCase> {};

// The load-time line reaches a reader; once the child is ready the reader goes, and the line asked for next
// finds it gone.
TEST_P(ReaderGoneTest, ALineOfTheLibraryIsGivenUpAndTheApplicationLives) {
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort accepting(true);
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    int go[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go));
    std::vector<std::string> arguments = {GetParam().mode, scratch.FlowPath()};
    if (GetParam().front) {
        arguments.push_back(accepting.Location());
    }
    CHostRun run(arguments);
    run.Give(go[1], STDIN_FILENO);
    run.Give(out[1], STDOUT_FILENO);
    ASSERT_TRUE(run.Start());
    close(go[1]);
    close(out[1]);

    const char kLoadLine[] = "CVbnRegister.....Init...\n";
    const std::string printed = dravo_vbn::test::ReadUntil(out[0], kLoadLine, kChildMs);
    EXPECT_NE(std::string::npos, printed.find(kLoadLine)) << printed;
    EXPECT_EQ("r", dravo_vbn::test::ReadUntil(go[0], "r", kChildMs));
    close(out[0]);
    EXPECT_EQ(1, send(go[0], "g", 1, MSG_NOSIGNAL));
    EXPECT_EQ("exit 0", run.End());
    close(go[0]);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReaderGoneTest,
                         testing::Values(TLineCase{"OnTheApplicationsThread", "app-thread-line", false},
                                         // The object's thread prints its start line before it connects.
                                         TLineCase{"OnTheLibrarysThread", "library-thread-line", true}),
                         [](const testing::TestParamInfo<TLineCase>& info) {
                             return std::string(info.param.name);
                         });

class SigwaitTest : public testing::TestWithParam<int> {};

// The application blocks the signal after Init, on its own thread only: a library thread that left it
// unblocked would take it and end the process.
TEST_P(SigwaitTest, TheApplicationTakesTheSignalItBlockedAfterInit) {
    dravo_vbn::test::CScratchDir scratch;
    CHostRun run({"sigwait", scratch.FlowPath(), std::to_string(GetParam())});
    ASSERT_TRUE(run.Start());
    EXPECT_EQ("exit 0", run.End());
}

INSTANTIATE_TEST_SUITE_P(Signals, SigwaitTest, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A stop names the file where it was detected from the project's root, not from the build machine's folders.
TEST(HostApplicationTest, AStopNamesItsSourceFileFromTheProjectsRoot) {
    dravo_vbn::test::CScratchDir scratch;
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    CHostRun run({"stop", scratch.FlowPath()});
    run.Give(out[1], STDOUT_FILENO);
    ASSERT_TRUE(run.Start());
    close(out[1]);
    std::string printed = dravo_vbn::test::ReadToEnd(out[0], run.MsLeft());
    EXPECT_EQ("exit 1", run.End());
    EXPECT_TRUE(testing::internal::RE::PartialMatch(
        printed, "\nRuntimeError:Invalid location in line [0-9]+ of file source/network/ServiceName\\.cpp\n"))
        << printed;
}

// The test front streaming 1,000 updates a second, and runs of the application against it, four at a time.
class StreamingFrontTest : public testing::Test {
protected:
    void SetUp() override {
        dravo_vbn::InitLibrary();
        kesto_testfront::TTestFrontOptions options;
        options.updatesPerSecond = 1000;
        m_pFront.reset(new kesto_testfront::CTestFront(options));
        ASSERT_GT(m_pFront->Start(0), 0);
    }

    // How each of count runs ended; run i takes mode, a flow path of its own, the front and extra(i).
    std::vector<std::string> Ends(const char* mode, int count, const std::function<std::string(int)>& extra) {
        const int kAtOnce = 4;
        std::vector<std::string> ends;
        for (int first = 0; first < count; first += kAtOnce) {
            std::vector<std::unique_ptr<CHostRun>> runs;
            for (int run = first; run < first + kAtOnce && run < count; run++) {
                std::vector<std::string> arguments = {mode, m_Scratch.FlowPath(mode + std::to_string(run)),
                                                      m_pFront->GetLocation()};
                const std::string more = extra(run);
                if (!more.empty()) {
                    arguments.push_back(more);
                }
                // Room for a child that waits its longest for its records.
                runs.emplace_back(new CHostRun(arguments, 2 * kChildMs));
                if (!runs.back()->Start()) {
                    runs.pop_back();
                    ends.push_back("not started");
                }
            }
            for (std::unique_ptr<CHostRun>& run : runs) {
                ends.push_back(run->End());
            }
        }
        return ends;
    }

    dravo_vbn::test::CScratchDir m_Scratch;
    std::unique_ptr<kesto_testfront::CTestFront> m_pFront;
};

// A callback object that is a static made before Init, and main returning while market data streams: exit
// stops the callbacks before the static is destroyed, in every run, wherever the return falls.
TEST_F(StreamingFrontTest, MainReturningWhileAStaticCallbackObjectReceivesCallsItNoMoreOnceDestroyed) {
    const int kRuns = 20;
    // From at once to 50 ms after the first records, spread over the runs.
    EXPECT_EQ(std::vector<std::string>(kRuns, "exit 0"),
              Ends("static-spi", kRuns, [&](int run) { return std::to_string(run * 50000 / kRuns); }));
}

// exit called from a callback, on its object's own thread, while another object streams: exit waits for
// the other's callback, not for the one it was called from, and ends with the status given to it.
TEST_F(StreamingFrontTest, ExitFromACallbackEndsWithItsStatusWhileAnotherObjectStreams) {
    EXPECT_EQ(std::vector<std::string>(4, "exit 5"), Ends("exit-in-callback", 4, [](int) { return ""; }));
}

// A named pipe nobody writes, in place of a trust file: a reader that opens it waits for ever, as one of a
// network file system that hangs.
class CTrustPipe {
public:
    CTrustPipe(const char* variable, const std::string& value, const std::string& pipe)
        : m_Variable(variable), m_Pipe(pipe) {
        mkfifo(pipe.c_str(), 0600);
        setenv(variable, value.c_str(), 1);
    }
    ~CTrustPipe() {
        unsetenv(m_Variable);
        unlink(m_Pipe.c_str());
    }
    CTrustPipe(const CTrustPipe&) = delete;
    CTrustPipe& operator=(const CTrustPipe&) = delete;

private:
    const char* m_Variable;
    const std::string m_Pipe;
};

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A TLS front with the test PKI's certificate, and runs of the application's trust-wait mode against it.
class TrustWaitTest : public testing::Test {
protected:
    void SetUp() override {
        dravo_vbn::InitLibrary();
        kesto_testfront::TTestFrontOptions options;
        options.certificateFile = m_Pki.Path("server.pem");
        options.keyFile = m_Pki.Path("server.key");
        m_pFront.reset(new kesto_testfront::CTestFront(options));
        ASSERT_GT(m_pFront->Start(0), 0);
    }

    // One run that takes step once beforeGo has seen what it waits for on the run's standard output; how
    // the run ended, and in printed what it printed until then.
    std::string RunStep(const std::string& name, const char* step,
                        const std::function<std::string(int out)>& beforeGo, std::string* printed) {
        int out[2];
        int go[2];
        if (pipe2(out, O_CLOEXEC) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
            return "no pipe";
        }
        CHostRun run({"trust-wait", m_Scratch.FlowPath(name), m_pFront->GetLocation(), step});
        run.Give(go[1], STDIN_FILENO);
        run.Give(out[1], STDOUT_FILENO);
        const bool started = run.Start();
        close(go[1]);
        close(out[1]);
        std::string end = "not started";
        if (started && dravo_vbn::test::ReadUntil(go[0], "r", kChildMs) == "r") {
            *printed = beforeGo(out[0]);
            const auto sent = std::chrono::steady_clock::now();
            send(go[0], "g", 1, MSG_NOSIGNAL);
            end = run.End();
            // An exit has no time of its own to tell. Ended at once, it takes a loaded machine's while; an
            // exit that waits for a thread inside the TLS library waits far longer.
            if (strcmp(step, "exit") == 0 &&
                std::chrono::steady_clock::now() - sent > std::chrono::seconds(6)) {
                end += " after more than 6 s";
            }
        }
        close(go[0]);
        close(out[0]);
        return end;
    }

    dravo_vbn::test::CTestPki m_Pki;
    dravo_vbn::test::CScratchDir m_Scratch;
    std::unique_ptr<kesto_testfront::CTestFront> m_pFront;
};

// A trust file that is a named pipe nobody writes, as the bundle or as an entry of a hashed directory met
// while a handshake verifies: the library refuses it at once and says so, and fork, exit and Release go
// on as ever.
TEST_F(TrustWaitTest, ATrustFileThatIsAPipeIsRefusedAndForkExitAndReleaseDoNotWaitForIt) {
    const std::string hashed = m_Scratch.Path() + "/hashed";
    mkdir(hashed.c_str(), 0700);
    const std::string empty = m_Scratch.Path() + "/empty.pem";
    close(open(empty.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    for (const char* where : {"bundle", "directory"}) {
        const bool bundle = strcmp(where, "bundle") == 0;
        const std::string pipe = bundle ? m_Scratch.Path() + "/bundle.pem"
                                        : hashed + "/" + dravo_vbn::test::HashedName(m_Pki.Path("ca.pem"));
        CTrustPipe trust(bundle ? "SSL_CERT_FILE" : "SSL_CERT_DIR", bundle ? pipe : hashed, pipe);
        if (!bundle) {
            setenv("SSL_CERT_FILE", empty.c_str(), 1);
        }
        for (const char* step : {"fork", "exit", "release"}) {
            std::string printed;
            // Bounded for a library that never says it: the step is then taken all the same.
            EXPECT_EQ("exit 0", RunStep(
                                    std::string(where) + step, step,
                                    [](int out) {
                                        return dravo_vbn::test::ReadUntil(out, "not a regular file", 30000);
                                    },
                                    &printed))
                << where << ", " << step;
            EXPECT_NE(std::string::npos, printed.find("[" + pipe + "] refused: not a regular file"))
                << where << ", " << step << ":\n"
                << printed;
        }
        unsetenv("SSL_CERT_FILE");
    }
}

// A trust bundle of 15 MiB (the CA many times over) is taken in piece by piece: a fork waits for one piece
// at most, and Release gives the rest up; either comes back with most of the bundle still to take in.
TEST_F(TrustWaitTest, ALargeTrustBundleHoldsUpNeitherForkNorRelease) {
    dravo_vbn::test::CLargeTrustStore trust(m_Scratch, FileText(m_Pki.Path("ca.pem")), 15u << 20);
    for (const char* step : {"fork-while-taken-in", "release-while-taken-in"}) {
        std::string printed;
        // Once the object's thread has read the bundle and is taking it in.
        EXPECT_EQ("exit 0",
                  RunStep(
                      step, step, [&](int) { return std::string(trust.WaitReads(1) > 0 ? "" : "not read"); },
                      &printed))
            << step << " " << printed;
    }
}

// Where no thread can be started (a container's pids limit), every line still reaches a file: the load
// line, Init's word that its thread could not start, and the reason of the stop that follows.
TEST(HostApplicationTest, WithoutThreadsEveryLineAndTheStopsReasonReachAFile) {
    dravo_vbn::test::CScratchDir scratch;
    const std::string output = scratch.Path() + "/output";
    CHostRun run({"threadless-stop", scratch.FlowPath()});
    run.Open(STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(run.Start());
    const std::string end = run.End();
    if (end == "exit 77") {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 1", end);
    const std::string printed = FileText(output);
    EXPECT_EQ(0u, printed.find("CVbnRegister.....Init...\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("\nError: Init could not start the API's thread [api]: "))
        << printed;
    EXPECT_TRUE(
        testing::internal::RE::PartialMatch(printed, "\nRuntimeError:Invalid location in line [0-9]+ of "))
        << printed;
}

// Started with descriptors 0 to 2 closed, the library takes none of those numbers: a line it prints then
// goes nowhere instead of into its connection or its files.
TEST(HostApplicationTest, WithTheStandardStreamsClosedNoDescriptorOfTheLibraryTakesTheirNumbers) {
    dravo_vbn::InitLibrary();
    kesto_testfront::CTestFront front;
    ASSERT_GT(front.Start(0), 0);
    dravo_vbn::test::CScratchDir scratch;
    CHostRun run({"closed-streams", scratch.FlowPath(), front.GetLocation()});
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        run.Close(fd);
    }
    ASSERT_TRUE(run.Start());
    EXPECT_EQ("exit 0", run.End()) << "descriptors:\n" << FileText(scratch.FlowPath() + "descriptors");
    EXPECT_EQ(1, front.GetCounters().loginsAccepted);

    // The resume file holds its one record and nothing printed.
    int resumeFiles = 0;
    DIR* directory = opendir(scratch.Path().c_str());
    ASSERT_NE(nullptr, directory);
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() > 10 && name.compare(name.size() - 10, 10, "resume.con") == 0) {
            resumeFiles++;
            const std::string text = FileText(scratch.FlowPath() + name);
            EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
        }
    }
    closedir(directory);
    EXPECT_EQ(1, resumeFiles);
}

// Objects made on six threads at once, each saving a first resume record, while standard output (and in
// the second case standard input and error too) is closed: the writer never takes a descriptor the library
// is making at that number for the stream, so no resume file holds a printed line.
class ClosedOutputTest : public testing::TestWithParam<int> {};

TEST_P(ClosedOutputTest, NoResumeFileHoldsALineOfTheLibrary) {
    dravo_vbn::test::CScratchDir scratch;
    CHostRun run({"many-objects", scratch.FlowPath()}, 4 * kChildMs);
    for (int fd = GetParam() == 1 ? STDOUT_FILENO : STDIN_FILENO; fd <= GetParam(); fd++) {
        run.Close(fd);
    }
    ASSERT_TRUE(run.Start());
    ASSERT_EQ("exit 0", run.End());
    int files = 0;
    int spoilt = 0;
    std::string first;
    DIR* directory = opendir(scratch.Path().c_str());
    ASSERT_NE(nullptr, directory);
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string text = FileText(scratch.FlowPath() + entry->d_name + "/MduserApiresume.con");
        files++;
        if (text != "1,,0\n") {
            spoilt++;
            first = first.empty() ? text : first;
        }
    }
    closedir(directory);
    EXPECT_EQ(600, files);
    EXPECT_EQ(0, spoilt) << "the first:\n" << first;
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedOutputTest, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 1 ? "OutputClosed" : "AllThreeClosed");
                         });

}  // namespace
