#include "datastruct/OpenFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace dravo_vbn {
namespace {

class OpenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/openfileXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    }
    void TearDown() override {
        unlink((dir + "/sub/f.con").c_str());
        rmdir((dir + "/sub").c_str());
        rmdir(dir.c_str());
    }

    std::string dir;
};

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

TEST_F(OpenFileTest, OverlongPathFailsInsteadOfBeingCut) {
    // 200 characters are accepted; with one more the cut name would be another file.
    std::string base = dir + "/sub/";
    std::string exact = base + std::string(200 - base.size(), 'p');
    FILE* f = OpenFile(exact.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    errno = 0;
    EXPECT_EQ(OpenFile((exact + "q").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    unlink(exact.c_str());
    EXPECT_EQ(OpenFile(nullptr, "rb"), nullptr);
}

TEST_F(OpenFileTest, MissingFileGivesNull) {
    EXPECT_EQ(OpenFile((dir + "/none").c_str(), "rb"), nullptr);
}

}  // namespace
}  // namespace dravo_vbn
