#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

// A civil date and time to the microsecond, either local or UTC. QDateTime keeps milliseconds
// only and drops the difference between "no zone" and "Z", which program files must keep.
class IsoDateTime {
public:
    IsoDateTime() = default;

    static IsoDateTime nowLocal();
    static IsoDateTime fromMicrosSinceEpoch(qint64 micros, bool utc);

    // The one reader of time texts. ISO 8601: date (extended or basic; a year of four to six
    // digits, optionally signed), optionally "T" or a blank and a time with
    // optional fraction, optionally "Z" or a numeric offset. A zone turns the result into UTC.
    // Surrounding blanks are ignored; impossible dates and times give none.
    static std::optional<IsoDateTime> parse(std::string_view text);

    // 2025-03-07T14:05:09.123, .123456 when the microseconds are not zero, "Z" for UTC; years
    // outside 0000 to 9999 as a sign and six digits.
    QString toIso() const;

    // The same instant to the millisecond (the microseconds below it dropped); UTC when zoned,
    // else local time.
    QDateTime toQDateTime() const;

    // Microseconds reach about 290,000 years either side of 1970; milliseconds every year read.
    qint64 microsSinceEpoch() const;
    qint64 msecsSinceEpoch() const;
    bool isUtc() const { return _utc; }

    int year() const { return _year; }
    int month() const { return _month; }
    int day() const { return _day; }
    int hour() const { return _hour; }
    int minute() const { return _minute; }
    int second() const { return _second; }
    int microsecond() const { return _micro; }

    friend bool operator==(const IsoDateTime&, const IsoDateTime&) = default;

private:
    static IsoDateTime fromSecondsSinceEpoch(qint64 seconds, int micro, bool utc);
    qint64 secondsSinceEpoch() const;

    int _year = 1970;
    int _month = 1;
    int _day = 1;
    int _hour = 0;
    int _minute = 0;
    int _second = 0;
    int _micro = 0;
    bool _utc = false;
};
