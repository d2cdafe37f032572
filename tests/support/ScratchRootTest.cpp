// A test process that is killed leaves no scratch folder behind, once every process it started has ended.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"

namespace {

// Bounded for a hang only.
const int kWaitMs = 30000;

int EntriesIn(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    int entries = 0;
    while (dir != nullptr) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        entries += strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return entries;
}

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// The holder, started as a test process of its own (its own scratch folder, in folder), and killed once it
// has made its directory; childInput, when not -1, becomes the standard input of the holder and its child.
std::string KillHolderInFolder(const char* mode, const std::string& folder, int childInput) {
    const std::string inherited = dravo_vbn::test::g_ScratchRoot;
    const char* temporary = getenv("TMPDIR");
    const std::string savedTemporary = temporary != nullptr ? temporary : "";
    unsetenv("KESTO_TEST_SCRATCH");
    setenv("TMPDIR", folder.c_str(), 1);
    int out[2];
    std::string made;
    if (pipe2(out, O_CLOEXEC) == 0) {
        dravo_vbn::test::CChildProcess holder(KESTO_SCRATCH_HOLDER, {mode}, kWaitMs);
        holder.Give(out[1], STDOUT_FILENO);
        if (childInput >= 0) {
            holder.Give(childInput, STDIN_FILENO);
        } else {
            holder.Open(STDIN_FILENO, "/dev/null", O_RDONLY);
        }
        const bool started = holder.Start();
        close(out[1]);
        made = started ? dravo_vbn::test::ReadUntil(out[0], "\n", holder.MsLeft()) : "";
        close(out[0]);
        holder.Signal(SIGKILL);
        holder.End();
    }
    setenv("KESTO_TEST_SCRATCH", inherited.c_str(), 1);
    if (temporary != nullptr) {
        setenv("TMPDIR", savedTemporary.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    return made.empty() ? made : made.substr(0, made.size() - 1);
}

TEST(ScratchRootTest, AKilledTestProcessLeavesNoFolder) {
    dravo_vbn::test::CScratchDir folder;
    const std::string made = KillHolderInFolder("alone", folder.Path(), -1);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(0, made.compare(0, folder.Path().size(), folder.Path())) << made;
    EXPECT_TRUE(dravo_vbn::test::Await(kWaitMs, 10, [&] { return EntriesIn(folder.Path()) == 0; }))
        << made << " is still there";
}

// A child the killed process forked (a death test's, say) may still use the folder: it stays until the
// child has ended too.
TEST(ScratchRootTest, TheFolderOfAKilledProcessStaysUntilItsChildEnds) {
    dravo_vbn::test::CScratchDir folder;
    int input[2];
    ASSERT_EQ(0, pipe2(input, O_CLOEXEC));
    const std::string made = KillHolderInFolder("with-child", folder.Path(), input[0]);
    close(input[0]);
    ASSERT_FALSE(made.empty());
    usleep(200 * 1000);
    EXPECT_TRUE(Exists(made)) << "removed while the child ran";
    close(input[1]);
    EXPECT_TRUE(dravo_vbn::test::Await(kWaitMs, 10, [&] { return EntriesIn(folder.Path()) == 0; }))
        << made << " is still there";
}

}  // namespace
