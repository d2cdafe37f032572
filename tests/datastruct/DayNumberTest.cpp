/*
 * Checks DateToDayNumber, which counts 1980-01-01 as day 1, against an independent calendar
 * calculation, and IsLeapYear on the four-year and century rules. The sweep turns a running day
 * count into a date, prints it as eight digits and expects the distance from the epoch plus one.
 * Fixed dates and malformed texts have their own tests.
 */
#include "datastruct/DayNumber.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace dravo_vbn {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
long DaysFromCivil(int y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day comes last.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March: April has m - 3 = 1, and (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// The inverse (civil_from_days).
void CivilFromDays(long z, int* y, unsigned* m, unsigned* d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. The last term keeps the final day of an era
    // in year 399: (146096 - 100 + 4 - 1) / 365 = 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

TEST(DayNumber, EveryDateFrom1980To2120MatchesTheCalendar) {
    const long epoch = DaysFromCivil(1980, 1, 1);
    const long last = DaysFromCivil(2120, 12, 31);
    for (long z = epoch; z <= last; z++) {
        int y;
        unsigned m, d;
        CivilFromDays(z, &y, &m, &d);
        char text[40];
        snprintf(text, sizeof text, "%04d%02u%02u", y, m, d);
        ASSERT_EQ(DateToDayNumber(text), z - epoch + 1) << text;
    }
}

TEST(DayNumber, KnownDays) {
    EXPECT_EQ(DateToDayNumber("19800101"), 1);
    EXPECT_EQ(DateToDayNumber("19800301"), 61);
    EXPECT_EQ(DateToDayNumber("19810101"), 367);
    // 20 years of 365 days and 5 leap days make 7305; 31 + 29 + 1 more give 7366.
    EXPECT_EQ(DateToDayNumber("20000301"), 7366);
    EXPECT_EQ(DateToDayNumber("20211123"), 15303);
    // Before 1980 only the month and the day count.
    EXPECT_EQ(DateToDayNumber("19790305"), 31 + 28 + 5);
}

// The trading day comes from the server: anything but a date text gives 0.
TEST(DayNumber, MalformedTextsGiveZero) {
    const char* texts[] = {"",         "2021112",  "202111233", "2021-1-23", "2021112a", " 0211123",
                           "20211323", "20210023", "20211100",  "20211132",  "+0211123"};
    for (const char* text : texts) {
        EXPECT_EQ(DateToDayNumber(text), 0) << "[" << text << "]";
    }
    EXPECT_EQ(DateToDayNumber(nullptr), 0);
}

TEST(DayNumber, LeapYears) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
}

}  // namespace
}  // namespace dravo_vbn
