#include "datastruct/OpenFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "support/ScratchDir.h"
#include "support/StandardStreamsClosed.h"

namespace dravo_vbn {
namespace {

class OpenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.Path().empty());
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    }

    test::CScratchDir scratch;
    const std::string dir = scratch.Path();
};

// In a process started with its standard streams closed, a file of the library never takes their numbers,
// and neither a lasting nor a passing one is left to a program another thread starts.
TEST_F(OpenFileTest, EveryFileIsCloseOnExecAboveTheStandardStreams) {
    const std::string name = dir + "/sub/f.con";
    EXPECT_EQ("", test::WithStandardStreamsClosed([&name] {
                  std::string faults;
                  for (const char* mode : {"wb", "w+b", "r+b", "rb", "ab"}) {
                      FILE* file = OpenFile(name.c_str(), mode);
                      faults += test::DescriptorFault(mode, file != nullptr ? fileno(file) : -1);
                      if (file != nullptr) {
                          fclose(file);
                      }
                  }
                  return faults;
              }));
}

TEST_F(OpenFileTest, SeparatorsMapToSlash) {
    FILE* f = OpenFile((dir + "\\sub$f.con").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("1", f);
    fclose(f);
    f = OpenFile((dir + "/sub/f.con").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), '1');
    fclose(f);
}

// Only the system limits a path: one of several hundred characters is opened; one it
// refuses fails rather than being cut into another file's name.
TEST_F(OpenFileTest, OnlyTheSystemLimitsAPath) {
    const std::string level = dir + "/sub/" + std::string(200, 'l');
    ASSERT_EQ(mkdir(level.c_str(), 0700), 0);
    const std::string from = level + "\\" + std::string(200, 'f');
    const std::string to = level + "/" + std::string(200, 'f');
    FILE* f = OpenFile(from.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(0, access(to.c_str(), F_OK)) << "separators mapped";
    EXPECT_EQ(0, remove(to.c_str()));
    rmdir(level.c_str());

    errno = 0;
    EXPECT_EQ(OpenFile((dir + "/sub/" + std::string(PATH_MAX, 'p')).c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(OpenFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(OpenFileTest, MissingFileGivesNull) {
    EXPECT_EQ(OpenFile((dir + "/none").c_str(), "rb"), nullptr);
}

}  // namespace
}  // namespace dravo_vbn
