/*
 * Drives request flow control and named per-second limits with a clock the tests set by hand, so
 * time-outs and second boundaries are exact. The table test builds one control per row and runs
 * its steps in order; each step moves g_Now and then acts, so a check's outcome depends on what
 * earlier steps left. Further tests check while another thread applies limits, count refusal lines
 * across forks, and run one ordered list against named limits.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "nopraapi/mavouserapi/NamedFlowLimits.h"
#include "nopraapi/mavouserapi/RequestFlowControl.h"
#include "support/CapturedStdout.h"
#include "support/ReadToEnd.h"

namespace {

// The second FakeSecond reports. It is a plain variable shared by the tests here, so a test sets
// it before starting a thread that may read it.
int64_t g_Now = 0;

int64_t FakeSecond() {
    return g_Now;
}

// One action on the control. Which fields matter depends on op: expected and repeat belong to
// CHECK, the last three to LIMITS.
struct TStep {
    enum TOp { CHECK, LIMITS, RETIRE, RESET } op;
    int64_t now;
    int expected;  // CHECK: the result of every repetition
    int repeat;
    int maxPerSecond, maxUnfinished, startPhaseSeconds;
};

TStep Check(int64_t now, int expected, int repeat = 1) {
    return TStep{TStep::CHECK, now, expected, repeat, 0, 0, 0};
}
TStep Limits(int64_t now, int maxPerSecond, int maxUnfinished, int startPhaseSeconds) {
    return TStep{TStep::LIMITS, now, 0, 1, maxPerSecond, maxUnfinished, startPhaseSeconds};
}
// The time is 0 here, so g_Now drops to 0 during the call; the next check or limits step sets its
// own time again.
TStep Retire() {
    return TStep{TStep::RETIRE, 0, 0, 1, 0, 0, 0};
}
TStep Reset() {
    return TStep{TStep::RESET, 0, 0, 1, 0, 0, 0};
}

struct TCase {
    const char* name;
    // In the table 1 and 4 are the topics whose checks can refuse; 2 stands for one that never
    // does.
    WORD topic;
    std::vector<TStep> steps;
};

// What a refusal prints on standard output.
std::string RefusalText(WORD topic, int result) {
    if (result == CRequestFlowControl::FLOW_CONTROL_PER_SECOND) {
        return "normal phase per-sec reject \n";
    }
    if (result == CRequestFlowControl::FLOW_CONTROL_UNFINISHED) {
        return topic == 1 ? "normal phase trade unfinished reject \n"
                          : "normal phase qry unfinished reject \n";
    }
    // A pass must print nothing, so the comparison also catches a stray line.
    return "";
}

TEST(RequestFlowControl, Cases) {
    const int PASS = CRequestFlowControl::FLOW_CONTROL_PASS;
    const int UNFINISHED = CRequestFlowControl::FLOW_CONTROL_UNFINISHED;
    const int PER_SECOND = CRequestFlowControl::FLOW_CONTROL_PER_SECOND;
    // With limits in force, the check that ends the start phase passes without being counted,
    // which is why many rows have one extra PASS. For example Limits(100, 1, 2, 0): the check at
    // 101 is 1 s past and ends the phase, the next is recorded, the third is refused per second,
    // the one at 102 is the second entry, and at 103 two are unfinished, so it is refused. Had the
    // refused one left an entry, 102 would already be refused.
    const TCase cases[] = {
        {"not armed before any limits reply", 1, {Check(5, PASS, 1000)}},
        {"query not armed either", 4, {Check(5, PASS, 100)}},
        {"start phase passes unrecorded, then the per-second rule",
         1,
         {Limits(100, 2, 0, 10), Check(100, PASS, 50), Check(110, PASS, 50),  // 10 s is not more than 10
          Check(111, PASS),                                                   // ends the start phase
          Check(111, PASS), Check(111, PASS), Check(111, PER_SECOND, 3), Check(112, PASS, 2),
          Check(112, PER_SECOND)}},
        {"query unfinished until its time-out of 30 s",
         4,
         {Limits(100, 0, 1, 0), Check(101, PASS), Check(101, PASS), Check(120, UNFINISHED),
          Check(131, UNFINISHED),  // 30 s old: still waited for
          Check(132, PASS),        // 31 s old: dropped, this one takes its place
          Check(132, UNFINISHED)}},
        {"query entry from a later second refuses",
         4,
         {Limits(100, 0, 1, 0), Check(201, PASS), Check(201, PASS), Check(150, UNFINISHED)}},
        {"dialog unfinished until a last reply retires it, with no time-out",
         1,
         {Limits(100, 0, 1, 0), Check(101, PASS), Check(101, PASS), Check(101, UNFINISHED),
          Check(5000, UNFINISHED), Retire(), Check(5000, PASS), Check(5000, UNFINISHED)}},
        {"retiring with nothing unfinished is harmless",
         1,
         {Limits(100, 0, 1, 0), Check(101, PASS), Retire(), Retire(), Check(101, PASS),
          Check(101, UNFINISHED)}},
        {"maxima of 0 switch the rules off",
         1,
         {Limits(100, 0, 0, 0), Check(101, PASS), Check(101, PASS, 1000)}},
        {"query maxima of 0 switch the rules off",
         4,
         {Limits(100, 0, 0, 0), Check(101, PASS), Check(101, PASS, 1000)}},
        {"a refused request leaves no entry",
         1,
         {Limits(100, 1, 2, 0), Check(101, PASS), Check(101, PASS), Check(101, PER_SECOND), Check(102, PASS),
          Check(103, UNFINISHED)}},
        {"a connection disarms until the next limits reply",
         1,
         {Limits(100, 1, 0, 0), Check(101, PASS), Check(101, PASS), Check(101, PER_SECOND), Reset(),
          Check(101, PASS, 100), Limits(101, 1, 0, 0), Check(102, PASS), Check(102, PASS),
          Check(102, PER_SECOND)}},
        {"a later limits reply restarts the start phase",
         1,
         {Limits(100, 1, 0, 0), Check(101, PASS), Check(101, PASS), Check(101, PER_SECOND),
          Limits(101, 1, 0, 5), Check(101, PASS, 10), Check(106, PASS, 10), Check(107, PASS),
          Check(107, PASS), Check(107, PER_SECOND)}},
        {"the start phase clears what it saw",
         4,
         {Limits(100, 0, 1, 3), Check(100, PASS, 5), Check(104, PASS), Check(104, PASS),
          Check(104, UNFINISHED)}},
        {"other topics never limit", 2, {Limits(100, 1, 1, 0), Check(101, PASS, 100), Retire()}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRequestFlowControl control(c.topic, FakeSecond);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const TStep& step = c.steps[i];
            g_Now = step.now;
            switch (step.op) {
                case TStep::CHECK:
                    for (int r = 0; r < step.repeat; r++) {
                        // Capture wraps every single check, so each repetition of a refusal is
                        // shown to print its line once.
                        testing::internal::CaptureStdout();
                        int result = control.Check();
                        std::string printed = dravo_vbn::test::CapturedStdout();
                        // ASSERT leaves the whole test at the first mismatch; the steps after it
                        // would start from a different state.
                        ASSERT_EQ(step.expected, result) << "step " << i << " repetition " << r;
                        ASSERT_EQ(RefusalText(c.topic, result), printed) << "step " << i;
                    }
                    break;
                case TStep::LIMITS:
                    control.SetLimits(step.maxPerSecond, step.maxUnfinished, step.startPhaseSeconds, 7);
                    break;
                case TStep::RETIRE:
                    control.Retire();
                    break;
                case TStep::RESET:
                    control.Reset(true);
                    break;
            }
        }
    }
}

// The reactor thread applies limits replies while application threads check; both sides go through
// the series' lock (a race checker sees the arming as one step).
TEST(RequestFlowControl, LimitsAppliedWhileChecking) {
    g_Now = 1000;
    CRequestFlowControl control(1, FakeSecond);
    std::thread reactor([&control] {
        for (int i = 0; i < 2000; i++) {
            // A start phase of -1 is over at once, since 0 elapsed seconds are more than -1. After
            // a reply one check passes uncounted, one more passes within the second, and the next
            // is refused until another reply arrives, so both results can occur.
            control.SetLimits(1, 0, -1, 0);
        }
    });
    int passed = 0;
    for (int i = 0; i < 2000; i++) {
        testing::internal::CaptureStdout();
        int result = control.Check();
        dravo_vbn::test::CapturedStdout();
        ASSERT_TRUE(result == CRequestFlowControl::FLOW_CONTROL_PASS ||
                    result == CRequestFlowControl::FLOW_CONTROL_PER_SECOND);
        passed += result == CRequestFlowControl::FLOW_CONTROL_PASS;
    }
    reactor.join();
    // Holds for any interleaving: the first check passes whether the control is still unarmed or
    // was just armed, when that check ends the start phase.
    EXPECT_GT(passed, 0);
}

// A refusal's line is out when the check returns: a child of fork that later leaves, flushing what the
// process had buffered, does not print it again.
TEST(RequestFlowControl, ARefusalIsPrintedOnceWhateverChildOfForkFollows) {
    int out[2];
    ASSERT_EQ(0, pipe(out));
    // Anything buffered before the fork would be copied into the child, which would flush it into
    // the pipe.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        g_Now = 1000;
        CRequestFlowControl control(1, FakeSecond);
        control.SetLimits(1, 0, 0, 0);
        g_Now = 1001;
        // The first ends the start phase, the second is the second's one, the third is refused.
        for (int i = 0; i < 3; i++) {
            control.Check();
        }
        // The grandchild inherits a copy of any output still buffered; if the check had left its
        // line there, both flushes would write it and the pipe would hold it twice.
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            fflush(stdout);  // as exit would
            _exit(0);
        }
        waitpid(grandchild, nullptr, 0);
        fflush(stdout);
        _exit(0);
    }
    // The read reaches its end only when every write end is closed, the parent's own included.
    close(out[1]);
    std::string printed = dravo_vbn::test::ReadToEnd(out[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ("normal phase per-sec reject \n", printed);
}

TEST(NamedFlowLimits, OnePerSecondByName) {
    struct TStep {
        const char* name;
        int64_t now;
        int expected;
    };
    const int PASS = CNamedFlowLimits::NAMED_FLOW_PASS;
    const int PER_SECOND = CNamedFlowLimits::NAMED_FLOW_PER_SECOND;
    const TStep steps[] = {
        {"YQFLOW", 0, PASS},  // the entry starts at second 0 with nothing counted
        {"YQFLOW", 0, PER_SECOND},  {"YQFLOW", 10, PASS},
        {"YQFLOW", 10, PER_SECOND}, {"YQFLOW", 10, PER_SECOND},  // a refusal changes nothing
        {"OTHER", 10, PASS},                                     // a name not entered is never limited
        {"OTHER", 10, PASS},        {"YQFLOW", 11, PASS},
        {"YQFLOW", 9, PASS},  // any other second starts a new count
        {"YQFLOW", 9, PER_SECOND},  {"TWO", 20, PASS},
        {"TWO", 20, PASS},          {"TWO", 20, PER_SECOND},
        {"YQFLOW", 20, PASS},  // names count apart
    };
    CNamedFlowLimits limits(FakeSecond);
    // The second argument is the number allowed per second: TWO passes twice at second 20 and is
    // refused on the third check.
    limits.Add("YQFLOW", 1);
    limits.Add("TWO", 2);
    for (const TStep& step : steps) {
        g_Now = step.now;
        EXPECT_EQ(step.expected, limits.Check(step.name)) << step.name << " at " << step.now;
    }
}

}  // namespace
