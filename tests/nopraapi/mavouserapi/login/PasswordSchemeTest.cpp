// The deployment's password scheme from the file KESTO_PASSWORD_SCHEME_FILE names: a well-formed file
// converts every login's password by its own tables; a file that is missing, malformed or off its
// checksum turns conversion off, so every login returns -1, and says why once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "nopraapi/mavouserapi/PasswordConvert.h"
#include "nopraapi/mavouserapi/PasswordScheme.h"
#include "nopraapi/mavouserapi/login/LoginTestSupport.h"
#include "qrvprotocol/ReportCapture.h"

namespace {

using namespace login_test;
using mavo_test::CScratchDir;

const char kSetting[] = "KESTO_PASSWORD_SCHEME_FILE";
const uint16_t kLoginFieldId = 0x3025;
// Compared byte for byte with the error text of a conversion whose rules could not be built.
const char MSG_NOT_INITIALISED[] =
    "\xc3\xdc\xc2\xeb\xd7\xaa\xbb\xbb\xb9\xe6\xd4\xf2\xce\xb4\xbd\xf8\xd0\xd0\xb3\xf5\xca\xbc\xbb\xaf";

// Ten shuffled alphabets, the same on every run.
std::vector<std::string> GeneratedTables() {
    // '!' to '~' are 94 characters. Each table is a further shuffle of the one before, so every
    // table is a permutation of the same characters.
    std::string alphabet;
    for (char c = '!'; c <= '~'; c++) {
        alphabet += c;
    }
    std::mt19937 random(20261215);
    std::vector<std::string> tables;
    for (int t = 0; t < 10; t++) {
        std::shuffle(alphabet.begin(), alphabet.end(), random);
        tables.push_back(alphabet);
    }
    return tables;
}

// The sum of all entries as byte values. A permutation of '!' to '~' sums to 7473, so ten
// well-formed tables give 74730 in whatever order their characters stand.
long long Checksum(const std::vector<std::string>& tables) {
    long long sum = 0;
    for (const std::string& table : tables) {
        for (unsigned char c : table) {
            sum += c;
        }
    }
    return sum;
}

// Eleven lines: the ten tables, then the checksum in decimal. The checksum is passed in, not
// computed, so that a test can write a wrong one.
std::string SchemeText(const std::vector<std::string>& tables, long long checksum,
                       const char* lineEnd = "\n") {
    std::string text;
    for (const std::string& table : tables) {
        text += table + lineEnd;
    }
    return text + std::to_string(checksum) + lineEnd;
}

// The conversion as the front inverts it, written here from the scheme's rule: step i substitutes the
// password's character at i mod p by the table the key's character at i mod k selects, for lcm(k, p) steps.
std::string ReferenceConversion(const std::vector<std::string>& tables, const std::string& key,
                                const std::string& password) {
    // Finds the least common multiple by adding the key's length until the password's length
    // divides it. For "user01" and "Secret#42" that is 6, 12, 18: eighteen steps, so each of the
    // nine characters is substituted twice. The password must not be empty, as its length is a
    // divisor.
    size_t steps = key.size();
    while (steps % password.size() != 0) {
        steps += key.size();
    }
    std::string converted = password;
    for (size_t i = 0; i < steps; i++) {
        const unsigned char k = static_cast<unsigned char>(key[i % key.size()]);
        // A digit selects the table of its own value, any other character its code modulo 10: 'u'
        // is 117 and selects table 7, while '0' selects table 0 and not the 8 that 48 modulo 10
        // would give.
        const int table = k >= '0' && k <= '9' ? k - '0' : k % 10;
        // The reference makes a later step work on the result of an earlier one. In the example
        // above, steps 0 and 9 both fall on the 'S', first through table 7 for 'u' and then
        // through table 4 for 'r'.
        char& c = converted[i % password.size()];
        c = tables[table][static_cast<unsigned char>(c) - '!'];
    }
    return converted;
}

TEST(PasswordSchemeParseTest, AWellFormedSchemeGivesItsTables) {
    const std::vector<std::string> tables = GeneratedTables();
    std::string ended = SchemeText(tables, Checksum(tables));
    // The line end after the checksum is optional, and "\r\n" is accepted as well. The third text
    // has the checksum 1 and still parses: parsing only stores the number, and the comparison with
    // the entries' sum happens when the file is put to use.
    const std::string texts[] = {ended, ended.substr(0, ended.size() - 1), SchemeText(tables, 1, "\r\n")};
    for (const std::string& text : texts) {
        TPasswordScheme scheme;
        std::string reason;
        ASSERT_TRUE(ParsePasswordScheme(text, &scheme, &reason)) << reason;
        for (int t = 0; t < 10; t++) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(scheme.tables[t]), 94), tables[t]);
        }
    }
    TPasswordScheme scheme;
    std::string reason;
    ASSERT_TRUE(ParsePasswordScheme(ended, &scheme, &reason));
    EXPECT_EQ(scheme.checksum, Checksum(tables));
}

TEST(PasswordSchemeParseTest, AMalformedSchemeIsRefusedWithItsReason) {
    const std::vector<std::string> tables = GeneratedTables();
    const long long sum = Checksum(tables);
    std::vector<std::string> nine(tables.begin(), tables.begin() + 9);
    std::vector<std::string> shortTable = tables;
    // Each damaged copy breaks one rule in one table: a character missing, a character standing
    // twice so that another is lost, and a space, which lies just below '!'.
    shortTable[3].pop_back();
    std::vector<std::string> repeated = tables;
    repeated[5][0] = repeated[5][1];
    std::vector<std::string> blank = tables;
    blank[9][10] = ' ';
    // An extra line is refused even when it is empty, and a lone "\r" ends no line. In the last
    // case the ten tables take 10 times 95 characters with their line ends, so cutting at 950
    // removes exactly the checksum line and "x" takes its place.
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "not eleven lines"},
        {SchemeText(nine, sum), "not eleven lines"},
        {SchemeText(tables, sum) + "\n", "not eleven lines"},
        {SchemeText(tables, sum) + "1\n", "not eleven lines"},
        {SchemeText(shortTable, sum), "table 3 has 93 characters, not 94"},
        {SchemeText(repeated, sum), "table 5 is not a permutation"},
        {SchemeText(blank, sum), "table 9 holds a character outside"},
        {SchemeText(tables, sum, "\r"), "not eleven lines"},
        {SchemeText(tables, -1), "the checksum line is not a decimal number"},
        {SchemeText(tables, sum).substr(0, 950) + "x\n", "the checksum line is not a decimal number"},
    };
    for (const auto& c : cases) {
        TPasswordScheme scheme;
        std::string reason;
        EXPECT_FALSE(ParsePasswordScheme(c.text, &scheme, &reason)) << c.reason;
        // The expected text is only a part of the reason, so wording around it may change.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// The setting is read when the first conversion builds the process's rules, so each case runs in a
// process of its own, started afresh.
class PasswordSchemeFileTest : public testing::Test {
protected:
    // In this style gtest starts the test program again for the child and runs the test up to its
    // EXPECT_EXIT, where plain forking would copy the parent with any rules already built.
    // Whatever stands before EXPECT_EXIT in a test therefore runs in both processes.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

CQRVMavoReqUserLoginField LoginRecord(const std::string& password) {
    CQRVMavoReqUserLoginField login;
    SetText(login.UserID, "user01");
    SetText(login.BrokerID, "9999");
    SetText(login.Password, password);
    return login;
}

// Failures go to standard error, which the parent shows; the exit code is the result.
int Failed(const std::string& what) {
    fprintf(stderr, "FAILED: %s\n", what.c_str());
    return 1;
}

int LoginWithSuppliedScheme() {
    CScratchDir dir;
    const std::vector<std::string> tables = GeneratedTables();
    const std::string path = dir.Path() + "/scheme.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it. File and setting must both be in place before the first login converts a
    // password.
    std::ofstream(path) << SchemeText(tables, Checksum(tables));
    setenv(kSetting, path.c_str(), 1);
    dravo_vbn::test::CReportCapture reports;
    CConnectedApi front(dir.FlowPath(), false);
    if (!front.Connect()) {
        return Failed("no connection");
    }
    CQRVMavoReqUserLoginField login = LoginRecord("Secret#42");
    if (front.Api()->ReqUserLogin(&login, 5) != 0) {
        return Failed("the login was not sent");
    }
    TPackage package;
    if (!front.Read(&package) || package.FieldsOf(kLoginFieldId).size() != 1) {
        return Failed("no login package");
    }
    const CQRVMavoReqUserLoginField sent = Decode<CQRVMavoReqUserLoginField>(
        package.FieldsOf(kLoginFieldId)[0], CQRVMavoReqUserLoginFieldDescribe);
    // The expected text comes from this file's own implementation and the generated tables, so the
    // login is checked from the scheme file through to the bytes the front receives.
    const std::string expected = ReferenceConversion(tables, "user01", "Secret#42") + "<!C>";
    if (TextOf(sent.Password) != expected) {
        return Failed("sent " + TextOf(sent.Password) + ", the scheme gives " + expected);
    }
    if (reports.Count("PasswordConvert") != 0) {
        return Failed("a well-formed scheme was reported");
    }
    // EXPECT_EXIT looks for this line on standard error, in addition to exit code 0.
    fprintf(stderr, "converted by the supplied tables\n");
    return 0;
}

TEST_F(PasswordSchemeFileTest, ASuppliedSchemeConvertsTheLoginPassword) {
    // The function returns before _exit is called, so its API is released and its scratch
    // directory object destroyed; _exit then skips the process's static destructors and exit
    // handlers.
    EXPECT_EXIT(_exit(LoginWithSuppliedScheme()), testing::ExitedWithCode(0),
                "converted by the supplied tables");
}

// Two logins over a connection both return -1; the one report names the file and the reason.
int LoginWithUnusableScheme(const std::string& content, bool writeFile, const std::string& reason) {
    // When writeFile is false the content is ignored and the setting names a file that does not
    // exist.
    CScratchDir dir;
    const std::string path = dir.Path() + "/scheme.txt";
    if (writeFile) {
        std::ofstream(path) << content;
    }
    setenv(kSetting, path.c_str(), 1);
    // EXPECT_EXIT matches standard error only, so a report printed on standard output has to be
    // redirected for the callers' patterns to find it.
    mavo_test::StdoutToStderr();
    dravo_vbn::test::CReportCapture reports;
    CConnectedApi front(dir.FlowPath(), false);
    if (!front.Connect()) {
        return Failed("no connection");
    }
    // The second login shows that a failed set-up stays failed: it is neither retried with success
    // nor reported again.
    for (int requestId = 1; requestId <= 2; requestId++) {
        CQRVMavoReqUserLoginField login = LoginRecord("secret1");
        const int result = front.Api()->ReqUserLogin(&login, requestId);
        if (result != -1) {
            return Failed("login " + std::to_string(requestId) + " returned " + std::to_string(result));
        }
    }
    std::string converted;
    std::string errorText;
    // A login only returns -1, so the conversion is also called directly to see the error text
    // behind it. This third attempt must not add a report either.
    if (ConvertPassword("user01", "secret1", 1, &converted, &errorText) || errorText != MSG_NOT_INITIALISED) {
        return Failed("conversion did not fail as uninitialised");
    }
    const std::vector<std::string> lines = reports.Lines("PasswordConvert");
    // Exactly one report, naming both the file and the reason.
    if (lines.size() != 1 || lines[0].find(path) == std::string::npos ||
        lines[0].find(reason) == std::string::npos) {
        return Failed(std::to_string(lines.size()) +
                      " reports, the first: " + (lines.empty() ? "" : lines[0]));
    }
    return 0;
}

TEST_F(PasswordSchemeFileTest, ADamagedSchemeFailsEveryLoginWithOneMessage) {
    const std::vector<std::string> tables = GeneratedTables();
    // The tables themselves are well formed and parse, so only the comparison of sums can refuse
    // them: the entries give 74730 and the file says 74731.
    const std::string offByOne = SchemeText(tables, Checksum(tables) + 1);
    EXPECT_EXIT(_exit(LoginWithUnusableScheme(offByOne, true, "not to the checksum")),
                testing::ExitedWithCode(0),
                "password scheme file .*scheme.txt: the entries sum to [0-9]+, not to the checksum [0-9]+; "
                "password conversion is off");
    // The checksum is computed from the damaged tables, so it agrees with them and the repeated
    // character is the only thing wrong.
    std::vector<std::string> repeated = tables;
    repeated[2][7] = repeated[2][8];
    EXPECT_EXIT(_exit(LoginWithUnusableScheme(SchemeText(repeated, Checksum(repeated)), true,
                                              "table 2 is not a permutation")),
                testing::ExitedWithCode(0), "table 2 is not a permutation");
}

TEST_F(PasswordSchemeFileTest, AMissingSchemeFileFailsEveryLogin) {
    EXPECT_EXIT(_exit(LoginWithUnusableScheme("", false, "cannot be read: No such file or directory")),
                testing::ExitedWithCode(0), "scheme.txt: cannot be read: No such file or directory");
}

}  // namespace
