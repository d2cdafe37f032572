// Day numbers of trading days, counted from 1 January 1980 as day 1.
#pragma once

namespace dravo_vbn {

// Gregorian rule: divisible by 400, or by 4 and not by 100.
bool IsLeapYear(int year);

// Day number of an "yyyymmdd" text; years before 1980 count only their month and day. A text that
// is not eight digits with month 1-12 and day 1-31 gives 0, which no valid date gives.
int DateToDayNumber(const char* yyyymmdd);

}  // namespace dravo_vbn
