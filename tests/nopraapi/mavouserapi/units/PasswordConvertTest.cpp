/*
 * Exercises ConvertPassword, which substitutes each password character through tables picked by
 * the characters of a key, and checks its refusals, its output alphabet and the way tables are
 * chosen. Accepted conversions mostly go through the Convert helper, which also checks success and
 * an empty error. Since the tables are not visible here, they are probed with one-character keys,
 * and longer keys are then checked against combinations of those results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "nopraapi/mavouserapi/PasswordConvert.h"

namespace {

// The expected messages are spelled as byte escapes, so the comparison does not depend on the
// encoding of this source file.
const char MSG_EMPTY[] = "\xbf\xcd\xbb\xa7\xba\xc5\xbb\xf2\xc3\xdc\xc2\xeb\xc3\xf7\xce\xc4\xce\xaa\xbf\xd5";
const char MSG_TOO_LONG[] =
    "\xbf\xcd\xbb\xa7\xba\xc5\xbb\xf2\xc3\xdc\xc2\xeb\xc3\xf7\xce\xc4\xcc\xab\xb3\xa4";
const char MSG_BAD_TYPE[] = "\xc3\xdc\xc2\xeb\xc0\xe0\xd0\xcd\xb4\xed\xce\xf3";
const char MSG_NOT_VISIBLE[] =
    "\xbf\xcd\xbb\xa7\xc3\xdc\xc2\xeb\xd6\xbb\xc4\xdc\xb0\xfc\xba\xac\xbf\xc9\xbc\xfb\xd7\xd6\xb7\xfb";

// Converts with type 1. Both outputs start as "stale" to show that a success clears an old error;
// the checks are non-fatal, so the result is returned even when one fails.
std::string Convert(const std::string& key, const std::string& password) {
    std::string result = "stale";
    std::string error = "stale";
    EXPECT_TRUE(ConvertPassword(key, password, 1, &result, &error)) << key << " / " << password;
    EXPECT_EQ("", error);
    return result;
}

// The second call shows that building the rules again also succeeds.
TEST(PasswordConvert, RulesBuildAndVerify) {
    EXPECT_TRUE(InitPasswordConvertRules());
    EXPECT_TRUE(InitPasswordConvertRules());
}

TEST(PasswordConvert, RefusalsInOrderWithTheirMessages) {
    struct TCase {
        std::string key;
        std::string password;
        int type;
        const char* message;
    };
    const std::string thirty(30, 'a');
    // The first broken rule decides the message, in the order empty, too long, bad type, not
    // visible. An empty key with a 31-character password and type 3 breaks three rules and reports
    // only the first. The NUL case is joined from pieces because a plain literal would end at the
    // NUL.
    const TCase cases[] = {
        {"", "secret", 1, MSG_EMPTY},
        {"user", "", 1, MSG_EMPTY},
        {"", std::string(31, 'a'), 3, MSG_EMPTY},  // emptiness is checked before length and type
        {"user", std::string(31, 'a'), 1, MSG_TOO_LONG},
        {std::string(31, 'u'), "secret", 1, MSG_TOO_LONG},
        {"user", std::string(31, ' '), 3, MSG_TOO_LONG},  // length before type and characters
        {"user", "secret", 3, MSG_BAD_TYPE},
        {"user", "secret", -1, MSG_BAD_TYPE},
        {"user", "sec ret", 3, MSG_BAD_TYPE},  // type before characters
        {"user", "sec ret", 1, MSG_NOT_VISIBLE},
        {"user", "tab\there", 1, MSG_NOT_VISIBLE},
        {"user", "del\x7f", 1, MSG_NOT_VISIBLE},
        {"user", "gbk\xc3\xdc", 1, MSG_NOT_VISIBLE},
        {"user", "nul" + std::string(1, '\0') + "x", 1, MSG_NOT_VISIBLE},
    };
    for (const TCase& c : cases) {
        // A refusal must empty the result, so that a caller cannot go on with an old value.
        std::string result = "stale";
        std::string error;
        EXPECT_FALSE(ConvertPassword(c.key, c.password, c.type, &result, &error))
            << "[" << c.key << "] [" << c.password << "] " << c.type;
        EXPECT_EQ(c.message, error) << "[" << c.key << "] [" << c.password << "] " << c.type;
        EXPECT_EQ("", result);
    }
    // Thirty characters is the longest key and password accepted; 31 is refused above.
    EXPECT_EQ(30u, Convert(thirty, thirty).size());
}

TEST(PasswordConvert, TypesZeroToTwoConvertAlike) {
    std::string results[3];
    for (int type = 0; type < 3; type++) {
        std::string error;
        ASSERT_TRUE(ConvertPassword("8001001234", "Pass!word~9", type, &results[type], &error));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[1], results[2]);
    // Equal results alone would also hold if nothing were converted.
    EXPECT_NE("Pass!word~9", results[0]);
}

TEST(PasswordConvert, SameLengthAndOnlyAlphabetCharacters) {
    std::string every;
    for (char c = '!'; c <= '~'; c++) {
        every += c;
    }
    const std::string keys[] = {"1", "user01", "\xb5\xc7\xc2\xbc", std::string(30, 'k'), "~!"};
    for (const std::string& key : keys) {
        // The alphabet has 94 characters, more than one password may hold, so it goes in pieces of
        // 30, 30, 30 and 4.
        for (std::string::size_type start = 0; start < every.size(); start += 30) {
            std::string password = every.substr(start, 30);
            std::string converted = Convert(key, password);
            ASSERT_EQ(password.size(), converted.size());
            for (char c : converted) {
                EXPECT_TRUE(c >= '!' && c <= '~') << static_cast<int>(c);
            }
        }
    }
}

TEST(PasswordConvert, EveryTableIsAPermutation) {
    // A one-character key applies one table once to every position.
    std::string every;
    for (char c = '!'; c <= '~'; c++) {
        every += c;
    }
    for (char digit = '0'; digit <= '9'; digit++) {
        std::string images;
        for (std::string::size_type start = 0; start < every.size(); start += 30) {
            images += Convert(std::string(1, digit), every.substr(start, 30));
        }
        std::string sorted = images;
        std::sort(sorted.begin(), sorted.end());
        // The alphabet is already in ascending order, so the sorted images equal it only if each
        // character appears exactly once; a duplicate would make two passwords convert alike.
        EXPECT_EQ(every, sorted) << "table " << digit;
    }
}

TEST(PasswordConvert, KeyCharactersSelectTablesInTurn) {
    // Key of 4, password of 6: lcm 12 steps. Position j is substituted at steps j and j + 6, by the key
    // characters j mod 4 and (j + 2) mod 4, so with key "0011" positions 0, 1, 4, 5 get table 0 then 1
    // and positions 2, 3 get table 1 then 0.
    const std::string password = "aZ3#~q";
    // The inner call applies its table first. Both orders are built because substitutions need not
    // commute.
    const std::string zeroThenOne = Convert("1", Convert("0", password));
    const std::string oneThenZero = Convert("0", Convert("1", password));
    const std::string converted = Convert("0011", password);
    ASSERT_EQ(6u, converted.size());
    for (int j = 0; j < 6; j++) {
        // Position 4, for example, is reached at step 4 by key character 0 and at step 10 by key
        // character 2, that is table 0 and then table 1.
        const std::string& expected = (j % 4 < 2) ? zeroThenOne : oneThenZero;
        EXPECT_EQ(expected[j], converted[j]) << "position " << j;
    }
}

TEST(PasswordConvert, NonDigitKeyCharactersSelectByUnsignedCodeModuloTen) {
    const std::string password = "Secret#2024";
    // 'A' is 65 and selects table 5; 0xB5 is 181 as an unsigned byte and selects table 1 (as a
    // signed char it would be -75 and index outside the tables).
    EXPECT_EQ(Convert("5", password), Convert("A", password));
    EXPECT_EQ(Convert("1", password), Convert("\xb5", password));
    // 0xFF is 255 and selects table 5, so this key must act like "15", with both bytes read as
    // unsigned.
    EXPECT_EQ(Convert("15", password), Convert("\xb5\xff", password));
    // Guards the equalities above, which would prove nothing if all tables were the same.
    EXPECT_NE(Convert("1", password), Convert("2", password));
}

TEST(PasswordConvert, GreatestCommonDivisor) {
    struct TCase {
        int a, b, gcd;
    };
    // Covers both argument orders, coprime numbers and zeros: with one zero the other number is
    // returned, and two zeros give 0.
    const TCase cases[] = {{12, 18, 6}, {18, 12, 6}, {7, 13, 1},  {0, 5, 5},
                           {5, 0, 5},   {0, 0, 0},   {30, 30, 30}};
    for (const TCase& c : cases) {
        EXPECT_EQ(c.gcd, GreatestCommonDivisor(c.a, c.b)) << c.a << "," << c.b;
    }
}

}  // namespace
