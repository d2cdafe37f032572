// Replacing a file whole: the mode it had, a disk whose writes make no progress, the folder synced after
// the rename, and the clean-up of what replacements killed half-way left, against a writer that makes a new
// file under the same name meanwhile.
#include "datastruct/ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/Await.h"
#include "support/DiskSeam.h"
#include "support/ScratchDir.h"
#include "support/StandardStreamsClosed.h"

namespace dravo_vbn {
namespace {

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a child that runs body ended: its status, or -1 when it had to be stopped after ten seconds.
int StatusOfChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class ReplacementFileTest : public testing::Test {
protected:
    std::string Target() const { return m_dir.Path() + "/resume.con"; }
    // The names in the scratch folder.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_dir.Path().c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    names.push_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        return names;
    }
    // The leftover of a replacement killed half-way: no one holds it.
    std::string Abandoned() const { return Target() + ".kesto-save.424242.3"; }

    test::CScratchDir m_dir;
};

// A replacement keeps the permissions of the file it replaces; a new file gets those a plain "wb" open
// gives.
TEST_F(ReplacementFileTest, TheReplacedFileKeepsItsMode) {
    const mode_t mask = umask(0022);
    umask(mask);
    const struct {
        mode_t before;  // 0: no file yet
        mode_t after;
    } cases[] = {
        {0, 0666 & ~mask}, {0400, 0400}, {0600, 0600}, {0640, 0640}, {0604, 0604}, {0666, 0666},
    };
    for (const auto& c : cases) {
        unlink(Target().c_str());
        if (c.before != 0) {
            WriteFile(Target(), "old\n");
            ASSERT_EQ(0, chmod(Target().c_str(), c.before));
        }
        EXPECT_EQ(0, ReplaceFile(Target().c_str(), "new\n")) << std::oct << c.before;
        struct stat info;
        ASSERT_EQ(0, stat(Target().c_str(), &info));
        EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << c.before;
        EXPECT_EQ(ReadFile(Target()), "new\n") << std::oct << c.before;
    }
}

// A write that returns 0 without an error makes no progress: the replacement fails, the old file stays and
// nothing of the attempt is left.
TEST_F(ReplacementFileTest, AWriteThatMakesNoProgressFails) {
    WriteFile(Target(), "old\n");
    const std::string target = Target();
    const int status = StatusOfChild([&] {
        test::CWritesWithoutProgress seam;
        return ReplaceFile(target.c_str(), "new\n") != 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "-1: the replacement never returned";
    EXPECT_EQ(ReadFile(Target()), "old\n");
    EXPECT_EQ(access(Abandoned().c_str(), F_OK), -1);
}

// The clean-up locks a leftover before it removes it; a writer that, meanwhile, removed that leftover too
// and made its own new file under the same name keeps that file.
TEST_F(ReplacementFileTest, TheCleanUpRemovesOnlyTheFileItLocked) {
    WriteFile(Abandoned(), "1,2024");
    int writer = -1;
    const std::string name = Abandoned();
    test::AfterNextTryLock([&] {
        unlink(name.c_str());
        writer = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        flock(writer, LOCK_EX);
    });
    RemoveAbandonedReplacements(Target().c_str());
    ASSERT_GE(writer, 0);
    struct stat named;
    struct stat held;
    EXPECT_EQ(0, lstat(name.c_str(), &named)) << "the writer's new file was removed";
    ASSERT_EQ(0, fstat(writer, &held));
    EXPECT_EQ(named.st_ino, held.st_ino);
    close(writer);
    unlink(name.c_str());
}

// With the standard streams closed, the folder the clean-up reads is not opened as one of them.
TEST_F(ReplacementFileTest, TheCleanUpTakesNoStandardStreamsNumber) {
    WriteFile(Abandoned(), "1,2024");
    const std::string target = Target();
    EXPECT_EQ("", test::WithStandardStreamsClosed([&] {
                  std::string open;
                  test::AfterNextTryLock([&] {
                      for (int fd = 0; fd <= 2; fd++) {
                          if (fcntl(fd, F_GETFD) != -1) {
                              open += "descriptor " + std::to_string(fd) + " in use; ";
                          }
                      }
                  });
                  RemoveAbandonedReplacements(target.c_str());
                  return open;
              }));
    EXPECT_EQ(access(Abandoned().c_str(), F_OK), -1);
}

// The folder is synced once the new file is in place, so that a power cut brings back no older line: at
// its sync the folder already names the new file, for a replacement and for a first file. A folder sync
// that fails fails the replacement, although the new file is in place, as the caller learns. A replacement
// its caller gives up once the new file is on disk leaves the old file and nothing beside it.
TEST_F(ReplacementFileTest, TheFolderIsSyncedOnceTheNewFileIsInPlace) {
    const struct {
        const char* name;
        EPlacement placement;
        int syncError;
        bool wanted;
        int result;
        const char* atSync;
        const char* after;
    } cases[] = {
        {"replacing", EPlacement::Replace, 0, true, 0, "new\n", "new\n"},
        {"where missing", EPlacement::OnlyWhereMissing, 0, true, 0, "new\n", "new\n"},
        {"folder sync failing", EPlacement::Replace, EIO, true, EIO, "new\n", "new\n"},
        {"given up", EPlacement::Replace, 0, false, ECANCELED, "no folder synced", "old\n"},
    };
    for (const auto& c : cases) {
        if (c.placement == EPlacement::Replace) {
            WriteFile(Target(), "old\n");
        } else {
            remove(Target().c_str());
        }
        std::string atSync = "no folder synced";
        test::AtNextFolderSync([&] {
            atSync = ReadFile(Target());
            return c.syncError;
        });
        TReplacement replacement;
        std::string atQuestion;
        replacement.stillWanted = [&] {
            atQuestion = ReadFile(Target());
            return c.wanted;
        };
        EXPECT_EQ(ReplaceFile(Target().c_str(), "new\n", c.placement, &replacement), c.result) << c.name;
        test::AtNextFolderSync(nullptr);
        EXPECT_EQ(atQuestion, c.placement == EPlacement::Replace ? "old\n" : "") << c.name;
        EXPECT_EQ(replacement.inPlace, c.wanted) << c.name;
        EXPECT_EQ(atSync, c.atSync) << c.name;
        EXPECT_EQ(ReadFile(Target()), c.after) << c.name;
        EXPECT_EQ(Entries(), std::vector<std::string>{"resume.con"}) << c.name;
    }
}

// A replacement only over an unusable file puts its file where there is none or where the one there is of
// no use to its caller, and keeps every other (EEXIST), a FIFO among them, which it never opens.
TEST_F(ReplacementFileTest, OnlyAnUnusableFileIsReplacedByOneThatAsksSo) {
    const struct {
        const char* name;
        const char* before;  // null: no file; "fifo": a FIFO
        int result;
        const char* after;
    } cases[] = {
        {"no file", nullptr, 0, "new\n"},  {"an unusable file", "bad\n", 0, "new\n"},
        {"an empty file", "", 0, "new\n"}, {"a usable file", "good\n", EEXIST, "good\n"},
        {"a FIFO", "fifo", EEXIST, ""},
    };
    for (const auto& c : cases) {
        unlink(Target().c_str());
        if (c.before != nullptr && std::string(c.before) == "fifo") {
            ASSERT_EQ(0, mkfifo(Target().c_str(), 0600));
        } else if (c.before != nullptr) {
            WriteFile(Target(), c.before);
        }
        TReplacement replacement;
        replacement.usable = [](const std::string& content) { return content == "good\n"; };
        EXPECT_EQ(ReplaceFile(Target().c_str(), "new\n", EPlacement::OnlyOverUnusable, &replacement),
                  c.result)
            << c.name;
        struct stat info;
        ASSERT_EQ(0, lstat(Target().c_str(), &info)) << c.name;
        if (S_ISREG(info.st_mode)) {
            EXPECT_EQ(ReadFile(Target()), c.after) << c.name;
        }
        EXPECT_EQ(Entries(), std::vector<std::string>{"resume.con"}) << c.name;
    }
}

// A replacement holds the folder from its look at the file in place to its rename, and waits for another's
// hold no longer than its bound: one only over an unusable file then fails and leaves the file, one that
// replaces goes on.
TEST_F(ReplacementFileTest, AFolderHeldByAnotherIsWaitedForWithinABound) {
    const int holder = open(m_dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_EX | LOCK_NB));
    WriteFile(Target(), "bad\n");
    TReplacement replacement;
    replacement.usable = [](const std::string&) { return false; };
    EXPECT_EQ(ReplaceFile(Target().c_str(), "new\n", EPlacement::OnlyOverUnusable, &replacement),
              EWOULDBLOCK);
    EXPECT_EQ(ReadFile(Target()), "bad\n");
    EXPECT_EQ(ReplaceFile(Target().c_str(), "day\n"), 0);
    EXPECT_EQ(ReadFile(Target()), "day\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"resume.con"});
    close(holder);
    EXPECT_EQ(ReplaceFile(Target().c_str(), "new\n", EPlacement::OnlyOverUnusable, &replacement), 0);
    EXPECT_EQ(ReadFile(Target()), "new\n");
}

// A replacement that replaces waits for the hold of one only over an unusable file, from its look at the
// file in place to its rename: a day another process puts in place meanwhile comes after it, never before
// its rename and under its look.
TEST_F(ReplacementFileTest, AReplacementWaitsBetweenAnothersLookAndItsRename) {
    WriteFile(Target(), "bad\n");
    const std::string target = Target();
    pid_t child = -1;
    int status = 0;
    bool reaped = false;
    test::BeforeNextRename([&] {
        child = fork();
        if (child == 0) {
            alarm(10);
            _exit(ReplaceFile(target.c_str(), "day\n") == 0 ? 0 : 1);
        }
        // Time enough for the other replacement to end, were it not held up.
        test::Await(200, 1, [&] { return reaped || (reaped = waitpid(child, &status, WNOHANG) == child); });
    });
    TReplacement replacement;
    replacement.usable = [](const std::string& content) { return content == "day\n"; };
    EXPECT_EQ(ReplaceFile(Target().c_str(), "empty\n", EPlacement::OnlyOverUnusable, &replacement), 0);
    ASSERT_GT(child, 0);
    if (!reaped) {
        EXPECT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(Target()), "day\n");
}

// A child forked while a replacement holds the folder, and living on, holds it no longer than that
// replacement: its copy of the held descriptor keeps no lock once the parent's hold ends, neither against
// the parent's next replacement nor against the child's own.
TEST_F(ReplacementFileTest, AChildForkedDuringAHoldKeepsNoHoldOfItsOwn) {
    WriteFile(Target(), "bad\n");
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    const std::string target = Target();
    pid_t child = -1;
    // The replacement's first try-lock is of its own new file, the next of the folder.
    test::AfterNextTryLock([&] {
        test::AfterNextTryLock([&] {
            child = fork();
            if (child == 0) {
                alarm(10);
                close(toChild[1]);
                char go = 0;
                const bool told = read(toChild[0], &go, 1) == 1;
                TReplacement own;
                own.usable = [](const std::string&) { return false; };
                const int error =
                    told ? ReplaceFile(target.c_str(), "child\n", EPlacement::OnlyOverUnusable, &own) : EINTR;
                const char result = static_cast<char>(error);
                _exit(write(fromChild[1], &result, 1) == 1 && read(toChild[0], &go, 1) >= 0 ? 0 : 1);
            }
        });
    });
    TReplacement replacement;
    replacement.usable = [](const std::string&) { return false; };
    EXPECT_EQ(ReplaceFile(Target().c_str(), "first\n", EPlacement::OnlyOverUnusable, &replacement), 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(ReplaceFile(Target().c_str(), "parent\n", EPlacement::OnlyOverUnusable, &replacement), 0)
        << "the child forked during the first replacement's hold holds the folder";
    EXPECT_EQ(ReadFile(Target()), "parent\n");
    char go = 1;
    ASSERT_EQ(1, write(toChild[1], &go, 1));
    char childResult = -1;
    EXPECT_EQ(1, read(fromChild[0], &childResult, 1));
    EXPECT_EQ(childResult, 0) << "the child's own replacement: " << strerror(childResult);
    EXPECT_EQ(ReadFile(Target()), "child\n");
    close(toChild[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(toChild[0]);
    close(fromChild[0]);
    close(fromChild[1]);
}

}  // namespace
}  // namespace dravo_vbn
