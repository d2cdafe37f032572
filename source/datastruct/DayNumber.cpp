#include "datastruct/DayNumber.h"

namespace dravo_vbn {

namespace {

// Decimal value of count digits at text; -1 when one of them is not a digit.
int Digits(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; i++) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool IsLeapYear(int year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int DateToDayNumber(const char* yyyymmdd) {
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Digits() stops at the first non-digit, so a shorter text never reads past its NUL.
    if (yyyymmdd == nullptr || Digits(yyyymmdd, 8) < 0 || yyyymmdd[8] != '\0') {
        return 0;
    }
    int year = Digits(yyyymmdd, 4);
    int month = Digits(yyyymmdd + 4, 2);
    int day = Digits(yyyymmdd + 6, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        return 0;
    }
    int sum = 0;
    for (int y = 1980; y < year; y++) {
        sum += IsLeapYear(y) ? 366 : 365;
    }
    for (int m = 1; m < month; m++) {
        sum += kMonthDays[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
    }
    return sum + day;
}

}  // namespace dravo_vbn
