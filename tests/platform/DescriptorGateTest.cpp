// The writer never takes a descriptor the library is making for a standard stream that is closed, and a
// maker holds no line while the streams are open.
#include <cstdarg>

#include "platform/OutputFixture.h"

namespace {

using namespace output_fixture;

// A thread inside a call that may make a descriptor, for the scope: there once made, until it goes. With
// closeStandardError, standard error is closed before it enters, after the helper's own pipes are made, so
// that none of them takes its number.
class CMakerInside {
public:
    explicit CMakerInside(bool closeStandardError = false) {
        if (pipe2(m_Hold, O_CLOEXEC) != 0 || pipe2(m_Entered, O_CLOEXEC) != 0) {
            _exit(1);
        }
        if (closeStandardError) {
            close(STDERR_FILENO);
        }
        m_Maker = std::thread([this] {
            dravo_vbn::CMakingDescriptors making;
            (void)!::write(m_Entered[1], "e", 1);
            char byte;
            (void)!::read(m_Hold[0], &byte, 1);
        });
        char byte;
        (void)!::read(m_Entered[0], &byte, 1);
    }
    ~CMakerInside() {
        (void)!::write(m_Hold[1], "g", 1);
        m_Maker.join();
        for (int fd : {m_Hold[0], m_Hold[1], m_Entered[0], m_Entered[1]}) {
            close(fd);
        }
    }
    CMakerInside(const CMakerInside&) = delete;
    CMakerInside& operator=(const CMakerInside&) = delete;

private:
    int m_Hold[2] = {-1, -1};
    int m_Entered[2] = {-1, -1};
    std::thread m_Maker;
};

// A thread of the library inside a slow call that may make a descriptor (a name look-up), while the standard
// streams are open: another thread's line is written at once all the same.
TEST(DescriptorGateTest, AMakerInsideHoldsNoLineWhileTheStreamsAreOpen) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  CMakerInside maker;
                  dravo_vbn::Print("line\n");
                  dravo_vbn::FlushPrinted();
                  (void)!::write(STDOUT_FILENO, "flushed\n", 8);
              }));
    EXPECT_EQ("line\nflushed\n", ReadOutput(out, OUTPUT_PIPE, "", "flushed\n"));
}

// With standard error closed, a thread of the library inside a call that may make a descriptor holds a line
// back, and the writer's thread waits for it to leave: once it has, that thread is woken and writes the line.
TEST(DescriptorGateTest, ALineHeldBackByAMakerIsWrittenOnceTheMakerLeaves) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  {
                      CMakerInside maker(true);
                      dravo_vbn::Print("held back\n");
                      // The writer's thread has started, and waits for the maker.
                      dravo_vbn::CBoundedWait(kChildMs).Until(
                          [] { return !ThreadNamed(getpid(), "print").empty(); });
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  }
                  dravo_vbn::FlushPrinted();
                  (void)!::write(STDOUT_FILENO, "flushed\n", 8);
              }));
    EXPECT_EQ("held back\nflushed\n", ReadOutput(out, OUTPUT_PIPE, "", "flushed\n"));
}

// A process whose standard error is closed forks while a thread of its own is inside a call that may make a
// descriptor: that thread is not in the child, and the child's lines are written.
TEST(DescriptorGateTest, AMakerOfTheParentHoldsNoLineOfTheChild) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  CMakerInside maker(true);
                  const pid_t grandchild = fork();
                  if (grandchild == 0) {
                      dravo_vbn::Print("the child's line\n");
                      dravo_vbn::test::FlushPrintedGenerously();
                      _exit(0);
                  }
                  int status = 0;
                  waitpid(grandchild, &status, 0);
              }));
    EXPECT_EQ("the child's line\n", ReadOutput(out, OUTPUT_PIPE, "", "the child's line\n"));
}

// Called before each socket the process makes, and with each one made, before its maker has it; none when
// null.
void (*g_pBeforeSocket)() = nullptr;
void (*g_pOnSocketMade)(int fd) = nullptr;

}  // namespace

// Every socket of the process passes here, so that a test can act in the moment between a socket's making and
// its move above the standard streams.
extern "C" int socket(int domain, int type, int protocol) {
    using TSocket = int (*)(int, int, int);
    static const TSocket real = reinterpret_cast<TSocket>(dlsym(RTLD_NEXT, "socket"));
    if (g_pBeforeSocket != nullptr) {
        g_pBeforeSocket();
    }
    const int fd = real(domain, type, protocol);
    if (g_pOnSocketMade != nullptr) {
        g_pOnSocketMade(fd);
    }
    return fd;
}

namespace {

// Called in the thread that sets it around each look at whether descriptor 1 or 2 is open (the first look
// before, the last after); none when null.
thread_local void (*t_pBeforeStreamLook)() = nullptr;
thread_local void (*t_pAfterStreamLook)() = nullptr;

}  // namespace

// Every fcntl of the process passes here, so that a test can act between a maker's looks at the standard
// streams and its look again at the gate.
extern "C" int fcntl(int fd, int command, ...) {
    using TFcntl = int (*)(int, int, ...);
    static const TFcntl real = reinterpret_cast<TFcntl>(dlsym(RTLD_NEXT, "fcntl"));
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (command == F_GETFD && fd == STDOUT_FILENO && t_pBeforeStreamLook != nullptr) {
        t_pBeforeStreamLook();
    }
    const int result = real(fd, command, argument);
    if (command == F_GETFD && fd == STDERR_FILENO && t_pAfterStreamLook != nullptr) {
        t_pAfterStreamLook();
    }
    return result;
}

namespace {

// The receiver of what reaches a socket the library makes while a standard stream is closed.
int g_nReceiver = -1;
sockaddr_un g_ReceiverAddress;
// The standard stream the case closed.
int g_nClosed = -1;

// In the child: binds the receiver; the output kept for the verdict.
int CloseForTheCase(int stream) {
    g_nReceiver = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    g_ReceiverAddress = {};
    g_ReceiverAddress.sun_family = AF_UNIX;
    // An abstract name: the first byte of the path stays 0.
    snprintf(g_ReceiverAddress.sun_path + 1, sizeof g_ReceiverAddress.sun_path - 1, "line-writer-gate-%d",
             static_cast<int>(getpid()));
    if (g_nReceiver < 0 || bind(g_nReceiver, reinterpret_cast<const sockaddr*>(&g_ReceiverAddress),
                                sizeof g_ReceiverAddress) != 0) {
        _exit(1);
    }
    const int output = dup(STDOUT_FILENO);
    g_nClosed = stream;
    close(stream);
    return output;
}

// A socket of the library stands at the closed stream's number: a line printed to that stream now.
void PrintWhileMadeAtTheClosedNumber(int fd) {
    if (fd == g_nClosed &&
        connect(fd, reinterpret_cast<const sockaddr*>(&g_ReceiverAddress), sizeof g_ReceiverAddress) == 0) {
        if (g_nClosed == STDOUT_FILENO) {
            dravo_vbn::Print("printed while a socket of the library stands at 1\n");
        } else {
            dravo_vbn::PrintToStandardError("printed while a socket of the library stands at 2\n");
        }
    }
}

// In the child, at its end: what reached the receiver, to output.
void TellVerdict(int output, bool moved) {
    dravo_vbn::test::FlushPrintedGenerously();
    char received[256];
    const ssize_t size = recv(g_nReceiver, received, sizeof received, MSG_DONTWAIT);
    const std::string verdict = size > 0 ? "the socket got: " + std::string(received, size)
                                : moved  ? "clean\n"
                                         : "not moved\n";
    (void)!::write(output, verdict.data(), verdict.size());
}

class ClosedStreamTest : public testing::TestWithParam<int> {};

// A process with standard output, or standard error alone, closed makes a socket, and a line is printed to
// that stream the moment the socket stands at its number: the line never goes into the library's socket.
TEST_P(ClosedStreamTest, ALineNeverGoesIntoASocketTheLibraryIsMaking) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  const int output = CloseForTheCase(GetParam());
                  g_pOnSocketMade = PrintWhileMadeAtTheClosedNumber;
                  const int made = dravo_vbn::SocketOpen(AF_UNIX, SOCK_DGRAM, 0);
                  g_pOnSocketMade = nullptr;
                  TellVerdict(output, made > STDERR_FILENO);
              }));
    EXPECT_EQ("clean\n", ReadOutput(out, OUTPUT_PIPE, "", "\n"));
}

// The turns of the two makers of the next case.
int g_SecondGo[2];
int g_SecondInside[2];
int g_FirstLeft[2];
thread_local bool t_bSecondMaker = false;

void Tell(int fd) {
    (void)!::write(fd, "t", 1);
}

void Await(int fd) {
    char turn;
    (void)!::read(fd, &turn, 1);
}

// The first maker's socket stands at the closed number: the second maker enters now, and makes its own
// socket only once the first has moved its own and left.
void SecondEntersWhileTheFirstStandsThere(int fd) {
    if (t_bSecondMaker) {
        PrintWhileMadeAtTheClosedNumber(fd);
    } else if (fd == g_nClosed) {
        Tell(g_SecondGo[1]);
        Await(g_SecondInside[0]);
    }
}

void SecondWaitsForTheFirstToLeave() {
    if (t_bSecondMaker) {
        Tell(g_SecondInside[1]);
        Await(g_FirstLeft[0]);
    }
}

// Two makers at once with a stream closed: the second enters while the first's socket stands at the closed
// number, so that the stream looks open to it; its own socket then comes to stand there once the first has
// gone. The writer never takes it for the stream.
TEST_P(ClosedStreamTest, ASecondMakerEnteringWhileTheFirstsSocketStandsThereIsSeen) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  if (pipe2(g_SecondGo, O_CLOEXEC) != 0 || pipe2(g_SecondInside, O_CLOEXEC) != 0 ||
                      pipe2(g_FirstLeft, O_CLOEXEC) != 0) {
                      _exit(1);
                  }
                  const int output = CloseForTheCase(GetParam());
                  int secondMade = -1;
                  std::thread second([&] {
                      Await(g_SecondGo[0]);
                      t_bSecondMaker = true;
                      secondMade = dravo_vbn::SocketOpen(AF_UNIX, SOCK_DGRAM, 0);
                  });
                  g_pBeforeSocket = SecondWaitsForTheFirstToLeave;
                  g_pOnSocketMade = SecondEntersWhileTheFirstStandsThere;
                  const int firstMade = dravo_vbn::SocketOpen(AF_UNIX, SOCK_DGRAM, 0);
                  Tell(g_FirstLeft[1]);
                  second.join();
                  g_pBeforeSocket = nullptr;
                  g_pOnSocketMade = nullptr;
                  TellVerdict(output, firstMade > STDERR_FILENO && secondMade > STDERR_FILENO);
              }));
    EXPECT_EQ("clean\n", ReadOutput(out, OUTPUT_PIPE, "", "\n"));
}

// The turns of the next case's two makers: the second has read the gate and is about to look at the streams;
// the first's socket stands at the closed number; the second has looked; the first has left.
int g_Ready[2];
int g_Standing[2];
int g_Looked[2];
int g_Left[2];
// The first maker leaves between the second's look at the streams and its look again at the gate.
bool g_bFirstLeavesBetween = false;

void AwaitTheFirstStanding() {
    t_pBeforeStreamLook = nullptr;
    Tell(g_Ready[1]);
    Await(g_Standing[0]);
}

void TellLookedAndAwaitTheFirst() {
    t_pAfterStreamLook = nullptr;
    Tell(g_Looked[1]);
    if (g_bFirstLeavesBetween) {
        Await(g_Left[0]);
    }
}

void SecondMakesItsSocketOnceTheFirstHasLeft() {
    if (t_bSecondMaker) {
        if (!g_bFirstLeavesBetween) {
            Await(g_Left[0]);
        }
        g_pBeforeSocket = nullptr;
    }
}

void FirstStandsThereWhileTheSecondLooks(int fd) {
    if (t_bSecondMaker) {
        PrintWhileMadeAtTheClosedNumber(fd);
    } else if (fd == g_nClosed) {
        Tell(g_Standing[1]);
        Await(g_Looked[0]);
    }
}

class LookAgainTest : public testing::TestWithParam<std::tuple<int, bool>> {};

// A maker that finds no counted maker inside and looks at the streams while a counted maker's socket stands
// at the closed number sees them open; the gate is looked at again after that, and the counted maker's entry
// is seen there whether it is still inside or has left meanwhile: the second maker is counted, and the writer
// never takes its socket, standing at that number later, for the stream.
TEST_P(LookAgainTest, AMakerThatEnteredOrLeftDuringAnothersLookIsSeen) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  if (pipe2(g_Ready, O_CLOEXEC) != 0 || pipe2(g_Standing, O_CLOEXEC) != 0 ||
                      pipe2(g_Looked, O_CLOEXEC) != 0 || pipe2(g_Left, O_CLOEXEC) != 0) {
                      _exit(1);
                  }
                  g_bFirstLeavesBetween = std::get<1>(GetParam());
                  const int output = CloseForTheCase(std::get<0>(GetParam()));
                  int secondMade = -1;
                  g_pBeforeSocket = SecondMakesItsSocketOnceTheFirstHasLeft;
                  g_pOnSocketMade = FirstStandsThereWhileTheSecondLooks;
                  std::thread second([&] {
                      t_bSecondMaker = true;
                      t_pBeforeStreamLook = AwaitTheFirstStanding;
                      t_pAfterStreamLook = TellLookedAndAwaitTheFirst;
                      secondMade = dravo_vbn::SocketOpen(AF_UNIX, SOCK_DGRAM, 0);
                  });
                  Await(g_Ready[0]);
                  const int firstMade = dravo_vbn::SocketOpen(AF_UNIX, SOCK_DGRAM, 0);
                  Tell(g_Left[1]);
                  second.join();
                  g_pOnSocketMade = nullptr;
                  TellVerdict(output, firstMade > STDERR_FILENO && secondMade > STDERR_FILENO);
              }));
    EXPECT_EQ("clean\n", ReadOutput(out, OUTPUT_PIPE, "", "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LookAgainTest, testing::Combine(testing::Values(STDOUT_FILENO, STDERR_FILENO), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<int, bool>>& info) {
        return std::string(std::get<0>(info.param) == STDOUT_FILENO ? "OutputClosed" : "ErrorClosed") +
               (std::get<1>(info.param) ? "TheFirstLeavingBetween" : "TheFirstStillInside");
    });

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreamTest, testing::Values(STDOUT_FILENO, STDERR_FILENO),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == STDOUT_FILENO ? "OutputClosed" : "ErrorClosed");
                         });

}  // namespace
