/*
 * Converts between ISO 8601 text, calendar fields and counts since 1970. UTC values use the day
 * arithmetic here, while local values go through the system's time zone rules in localtime_r and
 * mktime. parse() walks the text once with a Cursor, checks the fields, and sends a value with a
 * zone through the epoch count to get UTC fields. A text without a zone keeps its fields as
 * written.
 */
#include "iso_date_time.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kSecondsPerDay = 86'400;
// Expanded years carry up to six digits; a time that lands beyond them cannot be written back.
constexpr int kMaxYearDigits = 6;
constexpr int kMaxYear = 999'999;

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day comes last; January and February belong to the
    // year before.
    y -= m <= 2;
    // An era is 400 years or 146097 days. Subtracting 399 makes the division round down for
    // negative years: -1 gives era -1, not 0.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Gives the day within the year that starts in March: 1 March is 0, 1 April is 31, 1 January
    // is 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + qint64(doe) - 719468;
}

// The inverse of daysFromCivil(), with the same years from March and the same eras.
void civilFromDays(qint64 z, int& year, int& month, int& day)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365. For doe = 135080 this is (135080 - 92 + 3 -
    // 0) / 365 = 369, which with era 4 is the March year 1969.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March: day 306 gives 10, which the lines below turn into 1 January of the
    // next year.
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(y + (month <= 2));
}

// Rounds towards minus infinity where C++ division rounds towards zero, so that times before 1970
// leave a remainder that is not negative.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// The month must already be 1 to 12, as it indexes the table.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A reading position that moves forward only. digits() and take() leave it in place when they
// fail, which lets parse() try an optional part and go on from the same spot.
class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}
    bool atEnd() const { return _pos >= _text.size(); }
    char peek() const { return peekAt(0); }
    // Past the end this gives a zero character, so callers can look ahead without checking the
    // length.
    char peekAt(size_t ahead) const { return _pos + ahead < _text.size() ? _text[_pos + ahead] : '\0'; }
    // How many decimal digits follow.
    size_t digitRun() const
    {
        size_t n = 0;
        while (peekAt(n) >= '0' && peekAt(n) <= '9') {
            ++n;
        }
        return n;
    }
    bool take(char c)
    {
        if (peek() == c) {
            ++_pos;
            return true;
        }
        return false;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(int n)
    {
        if (_pos + size_t(n) > _text.size()) {
            return std::nullopt;
        }
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const char c = _text[_pos + size_t(i)];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            v = v * 10 + (c - '0');
        }
        _pos += size_t(n);
        return v;
    }
    // One or more digits; the first six as microseconds, the rest ignored.
    std::optional<int> fraction()
    {
        int v = 0;
        int count = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            // Digits after the sixth are consumed but not added, which also keeps v within an int:
            // "1234567" gives 123456. The loop after it fills short fractions, so "5" gives
            // 500000.
            if (count < 6) {
                v = v * 10 + (peek() - '0');
            }
            ++count;
            ++_pos;
        }
        if (count == 0) {
            return std::nullopt;
        }
        for (int i = count; i < 6; ++i) {
            v *= 10;
        }
        return v;
    }

private:
    std::string_view _text;
    size_t _pos = 0;
};

}  // namespace

IsoDateTime IsoDateTime::nowLocal()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return fromMicrosSinceEpoch(qint64(micros), false);
}

IsoDateTime IsoDateTime::fromMicrosSinceEpoch(qint64 micros, bool utc)
{
    // One microsecond before 1970 becomes second -1 with 999999 microseconds, so the fraction is
    // never negative.
    const qint64 seconds = floorDiv(micros, kMicrosPerSecond);
    return fromSecondsSinceEpoch(seconds, int(micros - seconds * kMicrosPerSecond), utc);
}

IsoDateTime IsoDateTime::fromSecondsSinceEpoch(qint64 seconds, int micro, bool utc)
{
    IsoDateTime t;
    t._utc = utc;
    t._micro = micro;
    if (utc) {
        const qint64 days = floorDiv(seconds, kSecondsPerDay);
        const qint64 rest = seconds - days * kSecondsPerDay;
        civilFromDays(days, t._year, t._month, t._day);
        t._hour = int(rest / 3600);
        t._minute = int(rest / 60 % 60);
        t._second = int(rest % 60);
        return t;
    }
    const std::time_t s = std::time_t(seconds);
    std::tm tm{};
    localtime_r(&s, &tm);
    t._year = tm.tm_year + 1900;
    t._month = tm.tm_mon + 1;
    t._day = tm.tm_mday;
    t._hour = tm.tm_hour;
    t._minute = tm.tm_min;
    // tm_sec may be 60 for a leap second, a value parse() would refuse on reading it back.
    t._second = std::min(tm.tm_sec, 59);
    return t;
}

std::optional<IsoDateTime> IsoDateTime::parse(std::string_view text)
{
    while (!text.empty() && isAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    Cursor c(text);
    IsoDateTime t;
    // A year of four to six digits, signed or not. Without the "-" separators the year is what
    // the digits leave before month and day.
    const bool negative = c.peek() == '-';
    if (!c.take('+')) {
        c.take('-');
    }
    const size_t run = c.digitRun();
    const bool extended = c.peekAt(run) == '-';
    // In "20250307" the run is 8 digits, and 4 are left for the year; in "2025-03-07" the run of 4
    // is the year itself. The min keeps a run shorter than 4 from wrapping below zero.
    const int yearDigits = int(extended ? run : run - std::min<size_t>(run, 4));
    if (yearDigits < 4 || yearDigits > kMaxYearDigits) {
        return std::nullopt;
    }
    auto year = c.digits(yearDigits);
    // The first hyphen must be taken before the month is read. The year cannot fail here, since
    // its digits were counted above.
    const bool separated = !extended || c.take('-');
    auto month = c.digits(2);
    if (!month || !separated || (extended && !c.take('-'))) {
        return std::nullopt;
    }
    auto day = c.digits(2);
    if (!day) {
        return std::nullopt;
    }
    t._year = negative ? -*year : *year;
    t._month = *month;
    t._day = *day;
    std::optional<int> offsetMinutes;
    if (c.take('T') || c.take(' ')) {
        auto hour = c.digits(2);
        if (!hour) {
            return std::nullopt;
        }
        t._hour = *hour;
        // Minutes and seconds are optional, each with an optional leading colon.
        const auto optionalPart = [&c](int& field) -> std::optional<bool> {
            // Three results: true when two digits were read, false when the part is absent, none
            // when a colon has no two digits after it.
            const bool colon = c.take(':');
            if (auto v = c.digits(2)) {
                field = *v;
                return true;
            }
            return colon ? std::nullopt : std::optional<bool>(false);
        };
        auto minute = optionalPart(t._minute);
        if (!minute) {
            return std::nullopt;
        }
        // Seconds are tried only after minutes, and a fraction only after seconds. In "14.5" the
        // dot is therefore left over and the check for the end refuses the text.
        if (*minute) {
            auto second = optionalPart(t._second);
            if (!second) {
                return std::nullopt;
            }
            if (*second && (c.take('.') || c.take(','))) {
                auto micro = c.fraction();
                if (!micro) {
                    return std::nullopt;
                }
                t._micro = *micro;
            }
        }
        c.take(' ');
        if (c.take('Z') || c.take('z')) {
            offsetMinutes = 0;
        } else if (c.peek() == '+' || c.peek() == '-') {
            // The comma expression consumes the plus sign before giving 1. The sign covers hours
            // and minutes alike: "-03:30" is -(3 * 60 + 30) = -210.
            const int sign = c.take('-') ? -1 : (c.take('+'), 1);
            auto oh = c.digits(2);
            if (!oh || *oh > 23) {
                return std::nullopt;
            }
            int om = 0;
            const bool offsetColon = c.take(':');
            if (auto m = c.digits(2)) {
                om = *m;
            } else if (offsetColon) {
                return std::nullopt;
            }
            if (om > 59) {
                return std::nullopt;
            }
            offsetMinutes = sign * (*oh * 60 + om);
        }
    }
    if (!c.atEnd()) {
        return std::nullopt;
    }
    // The month is tested first, because daysInMonth() needs it in range.
    if (t._month < 1 || t._month > 12 || t._day < 1 || t._day > daysInMonth(t._year, t._month)
        || t._hour > 23 || t._minute > 59 || t._second > 59) {
        return std::nullopt;
    }
    if (!offsetMinutes) {
        return t;
    }
    // Marks the written fields as UTC so that secondsSinceEpoch() uses no local rules; subtracting
    // the offset then gives the real instant. 14:05 at +02:00 becomes 12:05 UTC.
    t._utc = true;
    IsoDateTime utc = fromSecondsSinceEpoch(t.secondsSinceEpoch() - qint64(*offsetMinutes) * 60, t._micro, true);
    // The offset can push a time near the end of year 999999 into the next one.
    if (utc._year < -kMaxYear || utc._year > kMaxYear) {
        return std::nullopt;
    }
    return utc;
}

QString IsoDateTime::toIso() const
{
    // Years outside 0000 to 9999 in the expanded form: a sign and six digits.
    const bool expanded = _year < 0 || _year > 9999;
    QString s = expanded ? QString(QLatin1Char(_year < 0 ? '-' : '+')) : QString();
    s += QStringLiteral("%1-%2-%3T%4:%5:%6.")
             .arg(std::abs(_year), expanded ? kMaxYearDigits : 4, 10, QLatin1Char('0'))
             .arg(_month, 2, 10, QLatin1Char('0'))
             .arg(_day, 2, 10, QLatin1Char('0'))
             .arg(_hour, 2, 10, QLatin1Char('0'))
             .arg(_minute, 2, 10, QLatin1Char('0'))
             .arg(_second, 2, 10, QLatin1Char('0'));
    // Three digits are always written and three more only when needed: 120000 gives ".120", 120
    // gives ".000120".
    const int millis = _micro / 1000;
    const int micros = _micro % 1000;
    s += QStringLiteral("%1").arg(millis, 3, 10, QLatin1Char('0'));
    if (micros != 0) {
        s += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    }
    if (_utc) {
        s += QLatin1Char('Z');
    }
    return s;
}

qint64 IsoDateTime::microsSinceEpoch() const
{
    return secondsSinceEpoch() * kMicrosPerSecond + _micro;
}

qint64 IsoDateTime::msecsSinceEpoch() const
{
    // The microseconds count forward from the second, also before 1970, so adding them is right
    // for negative seconds too.
    return secondsSinceEpoch() * 1000 + _micro / 1000;
}

qint64 IsoDateTime::secondsSinceEpoch() const
{
    if (_utc) {
        const qint64 days = daysFromCivil(_year, unsigned(_month), unsigned(_day));
        return days * kSecondsPerDay + _hour * 3600 + _minute * 60 + _second;
    }
    std::tm tm{};
    tm.tm_year = _year - 1900;
    tm.tm_mon = _month - 1;
    tm.tm_mday = _day;
    tm.tm_hour = _hour;
    tm.tm_min = _minute;
    tm.tm_sec = _second;
    // Lets mktime decide whether daylight saving applies on that date; a fixed 0 would shift
    // summer times in zones that have it.
    tm.tm_isdst = -1;
    return qint64(mktime(&tm));
}

QDateTime IsoDateTime::toQDateTime() const
{
    return _utc ? QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch(), Qt::UTC)
                : QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch());
}
