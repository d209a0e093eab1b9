// A point in time in UTC with its calendar arithmetic.
#include "kernel/values/VTime.h"
#include "kernel/values/VFlatDatum.h"

#include <cstring>
#include <limits>

#include "files/VSystem.h"
#include "kernel/strings/VString.h"
#include "kernel/values/VStream.h"

namespace velk {

// The kind's descriptor; the flat datum it names is the 64-bit stamp that GetStamp builds.
const VValueInfo_scalar<VTime, VK_TIME, uint64> VTime::sInfo;

namespace {

// Indexed by month 0 to 12 (0 is the zero date's month). February counts 29 days; the leap rule is
// applied apart.
constexpr int16 kDaysInMonth[13] = { 0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
// Days before the month in a year that begins on March 1.
constexpr int16 kDaysBefore[13] = { 0, 306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275 };

constexpr int64 kMS_PER_HOUR = 3600000;
constexpr int64 kMS_PER_MINUTE = 60000;
constexpr int64 kMS_PER_SECOND = 1000;
// The largest year the int16 year field holds; kLastDay is December 31 of it.
constexpr int64 kMaxYear = 32767;
// Day number of 1970-01-01.
constexpr int64 kUnixEpochDay = 2440587;

// Division rounded toward minus infinity, where C++ truncates toward zero: FloorDiv(-1, 4) is -1,
// not 0, which keeps the leap counts in DayNumber right for years below 1.
constexpr int64 FloorDiv(int64 a, int64 b)
{
	const int64 q = a / b;
	return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Remainder with the divisor's sign: FloorMod(-1, 7) is 6 and FloorMod(-1, 86400000) is 86399999.
constexpr int64 FloorMod(int64 a, int64 b)
{
	return a - FloorDiv(a, b) * b;
}

// month must be 0 to 12.
constexpr int64 DayNumber(int64 year, int32 month, int64 day)
{
	// January and February count as months of the previous year, so the year runs from March 1 and
	// February 29, its last day, needs no table entry. For 2000-01-01: y 1999, 306 + 1 + 729635 +
	// 499 - 19 + 4 + 1721118 = 2451544, the value checked below.
	const int64 y = month < 3 ? year - 1 : year;
	return kDaysBefore[month] + day + 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) + 1721118;
}

// Day numbers outside kFirstDay..kLastDay (years 0 to kMaxYear) are refused by _FromDayNumber and
// _FromLocalDateAndMs.
constexpr int64 kFirstDay = DayNumber(0, 1, 1);
constexpr int64 kLastDay = DayNumber(kMaxYear, 12, 31);
// The formula and the epoch constant are checked at compile time.
static_assert(DayNumber(2000, 1, 1) == 2451544);
static_assert(DayNumber(1970, 1, 1) == kUnixEpochDay);

// The end of the inverse once the March-based year c and the day e of that year are known.
void MonthAndDay(int64 c, int64 e, int64& year, int64& month, int64& day)
{
	// e counts from 1 on March 1; m runs from 3 (March) to 14, and 13 and 14 are January and
	// February of the next year. For e 307: m is 1991 / 153 = 13 and day is 307 - 1532 / 5 = 1, so
	// year c + 1, month 1, day 1.
	const int64 m = (5 * e + 456) / 153;
	day = e - (153 * m - 457) / 5;
	if (m >= 13)
	{
		year = c + 1;
		month = m - 12;
	}
	else
	{
		year = c;
		month = m;
	}
}

// The Gregorian date of a day number; the products in 64 bits so any day number of the years kept fits.
void DateOfDayNumber(int64 dayNumber, int64& year, int64& month, int64& day)
{
	// a and the FloorDiv(a, 4) correction add back the days the Gregorian rule drops per century,
	// so b counts on a plain four-year cycle; c is the March-based year and e its day. For day
	// 2451544: a 19, b 2451559, c 1999, e 307, which MonthAndDay turns into 2000-01-01.
	const int64 a = FloorDiv(dayNumber * 100 - 172111825, 3652425);
	const int64 b = dayNumber + a - FloorDiv(a, 4);
	const int64 c = FloorDiv(b * 100 - 172111825, 36525);
	const int64 e = b - 365 * c - 1721118 - FloorDiv(c, 4);
	MonthAndDay(c, e, year, month, day);
}

int64 SatAdd(int64 a, int64 b)
{
	int64 sum;
	// GCC and Clang builtin; an overflow can only happen when a and b share a sign, so b's sign
	// tells which end to stop at.
	if (__builtin_add_overflow(a, b, &sum))
		return b > 0 ? std::numeric_limits<int64>::max() : std::numeric_limits<int64>::min();
	return sum;
}

bool TimeOfDayIsValid(int16 hour, int16 minute, int16 second, int16 ms)
{
	return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && ms >= 0 && ms <= 999;
}

bool FitsInt16(int64 value)
{
	// Checked before narrowing a year, so an int32 beyond int16 makes the time null instead of
	// wrapping.
	return value >= std::numeric_limits<int16>::min() && value <= std::numeric_limits<int16>::max();
}

CompareResult Order(int64 a, int64 b)
{
	if (a < b)
		return CR_SMALLER;
	if (a > b)
		return CR_BIGGER;
	return CR_EQUAL;
}

struct Fields
{
	int16 fYear;
	uint8 fMonth;
	uint8 fDay;
	uint32 fMilliseconds;
};

// Stamp layout: year in bits 48 to 63, month in 40 to 47, day in 32 to 39, milliseconds of the day
// in the low 32 bits. The year is read back signed.
Fields FieldsOfStamp(uint64 stamp)
{
	return Fields { int16(uint16(stamp >> 48)), uint8(stamp >> 40), uint8(stamp >> 32), uint32(stamp) };
}

// Year, then month, then day, then time of day: the first field that differs decides; the null
// flag plays no part.
CompareResult CompareFields(const Fields& a, const Fields& b)
{
	if (a.fYear != b.fYear)
		return Order(a.fYear, b.fYear);
	if (a.fMonth != b.fMonth)
		return Order(a.fMonth, b.fMonth);
	if (a.fDay != b.fDay)
		return Order(a.fDay, b.fDay);
	return Order(int32(a.fMilliseconds), int32(b.fMilliseconds));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction

VTime::VTime(VTimeInitParam init)
{
	// Starts not null and dirty; only eInitWithCurrentTime loads a value, the current UTC time
	// through FromUTCTime.
	fFlags = kFLAG_DIRTY;
	if (init == eInitWithCurrentTime)
		Now(*this);
}

VTime::VTime(uint64 stamp)
{
	fFlags = kFLAG_DIRTY;
	FromStamp(stamp);
}

VTime::VTime(const uint64* data, bool init)
{
	fFlags = kFLAG_DIRTY;
	// With init the fields keep their starting values; otherwise the flat stamp is loaded
	// unchecked.
	if (!init)
		FromStamp(ReadFlatDatum<uint64>(data));
}

VTime::VTime(const VTime& other)
	: VValueSingle(), fYear(other.fYear), fMonth(other.fMonth), fDay(other.fDay), fMilliseconds(other.fMilliseconds)
{
	// Unlike VDuration's copy, the source's null flag is kept; its other flags give way to dirty.
	fFlags = uint8((other.fFlags & kFLAG_NULL) | kFLAG_DIRTY);
}

VTime& VTime::operator=(const VTime& other)
{
	fYear = other.fYear;
	fMonth = other.fMonth;
	fDay = other.fDay;
	fMilliseconds = other.fMilliseconds;
	// The fields are copied first; the null state then follows the source, and dirty is added.
	SetNull(other.IsNull());
	fFlags |= kFLAG_DIRTY;
	return *this;
}

VValue* VTime::Clone() const
{
	return new VTime(*this);
}

void VTime::Clear()
{
	// The zero date at midnight, not null: FromMilliseconds(0) leads here and _Count answers 0 for
	// it.
	fYear = 0;
	fMonth = 0;
	fDay = 0;
	fMilliseconds = 0;
	_SetNotNullDirty();
}

void VTime::DoNullChanged()
{
	// Whenever this runs with the null flag set, all four fields are zeroed.
	if (IsNull())
	{
		fYear = 0;
		fMonth = 0;
		fDay = 0;
		fMilliseconds = 0;
	}
}

void VTime::FromStamp(uint64 stamp)
{
	// No check: any stamp, even one with a month of 0 or above 12, is stored as it is and made not
	// null and dirty.
	fYear = uint16(stamp >> 48);
	fMonth = uint8(stamp >> 40);
	fDay = uint8(stamp >> 32);
	fMilliseconds = uint32(stamp);
	_SetNotNullDirty();
}

uint64 VTime::GetStamp() const
{
	return (uint64(fYear) << 48) | (uint64(fMonth) << 40) | (uint64(fDay) << 32) | uint64(fMilliseconds);
}

// ---------------------------------------------------------------------------------------------------------
// Fields in UTC

void VTime::FromUTCTime(int16 year, int16 month, int16 day, int16 hour, int16 minute, int16 second, int16 ms)
{
	// 1:02:03.004 gives 3600000 + 120000 + 3000 + 4 = 3723004.
	const int64 msOfDay = int64(hour) * kMS_PER_HOUR + int64(minute) * kMS_PER_MINUTE + int64(second) * kMS_PER_SECOND + ms;
	// The zero date keeps a time of day only, and its parts are not checked here, so 25:00 is kept
	// as 90000000 ms.
	if (year == 0 && month == 0 && day == 0)
	{
		fYear = 0;
		fMonth = 0;
		fDay = 0;
		fMilliseconds = uint32(msOfDay);
		_SetNotNullDirty();
		return;
	}
	if (!CheckDate(year, month, day) || !TimeOfDayIsValid(hour, minute, second, ms))
	{
		// Clear runs first so a refused date leaves zero fields, then the value is made null; it
		// ends null and dirty.
		Clear();
		SetNull(true);
		return;
	}
	fYear = uint16(year);
	fMonth = uint8(month);
	fDay = uint8(day);
	fMilliseconds = uint32(msOfDay);
	_SetNotNullDirty();
}

void VTime::GetUTCTime(int16& year, int16& month, int16& day, int16& hour, int16& minute, int16& second, int16& ms) const
{
	year = int16(fYear);
	month = int16(fMonth);
	day = int16(fDay);
	// The hour is not taken modulo 24, so a zero-date time past a day reports 24 or more.
	hour = int16(fMilliseconds / kMS_PER_HOUR);
	minute = int16((fMilliseconds / kMS_PER_MINUTE) % 60);
	second = int16((fMilliseconds / kMS_PER_SECOND) % 60);
	ms = int16(fMilliseconds % kMS_PER_SECOND);
}

void VTime::Now(VTime& time)
{
	int16 f[7];
	// The seven parts come in the order year, month, day, hour, minute, second, millisecond, as
	// FromUTCTime takes them.
	VSystem::GetSystemUTCTime(f);
	time.FromUTCTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
}

void VTime::FromSystemTime()
{
	int16 f[7];
	VSystem::GetSystemUTCTime(f);
	fYear = uint16(f[0]);
	fMonth = uint8(f[1]);
	fDay = uint8(f[2]);
	// Stores the system's parts without the date and time checks FromUTCTime makes.
	fMilliseconds = uint32(int64(f[3]) * kMS_PER_HOUR + int64(f[4]) * kMS_PER_MINUTE + int64(f[5]) * kMS_PER_SECOND + f[6]);
	_SetNotNullDirty();
}

// ---------------------------------------------------------------------------------------------------------
// Fields in local time

bool VTime::_GetLocalFields(int16* f) const
{
	// Null times and times without a calendar month give seven zeros and true; a zero date is
	// answered in UTC, unconverted.
	if (IsNull() || !_HasCalendarMonth())
	{
		std::memset(f, 0, 7 * sizeof(int16));
		return true;
	}
	GetUTCTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
	return _IsZeroDate() || VSystem::UTCToLocalTime(f);
}

int16 VTime::_GetLocalField(int32 index) const
{
	int16 f[7];
	_GetLocalFields(f);
	return f[index];
}

void VTime::_SetLocalTimeField(int32 index, int32 value)
{
	int16 f[7];
	_GetLocalFields(f);
	// index is 3 to 6 (hour to millisecond). The new part may leave its range: from local 23:30,
	// hour 25 gives 91800000 ms, which _FromLocalDateAndMs carries into 01:30 of the next day.
	int64 parts[4] = { f[3], f[4], f[5], f[6] };
	parts[index - 3] = value;
	_FromLocalDateAndMs(f, parts[0] * kMS_PER_HOUR + parts[1] * kMS_PER_MINUTE + parts[2] * kMS_PER_SECOND + parts[3]);
}

void VTime::_FromLocalFields(int16* f)
{
	// The zero date gets no zone conversion and goes straight to FromUTCTime.
	const bool zeroDate = f[0] == 0 && f[1] == 0 && f[2] == 0;
	if (!zeroDate)
	{
		// The conversion would roll an impossible date over into the next month: refuse it first.
		if (!CheckDate(f[0], f[1], f[2]) || !TimeOfDayIsValid(f[3], f[4], f[5], f[6]))
		{
			Clear();
			SetNull(true);
			return;
		}
		// A local time whose UTC reading falls outside what the system can represent has no instant here.
		if (!VSystem::LocalToUTCTime(f))
		{
			Clear();
			SetNull(true);
			return;
		}
	}
	FromUTCTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
}

void VTime::_FromLocalDateAndMs(const int16* local, int64 msFromMidnight)
{
	if (local[0] == 0 && local[1] == 0 && local[2] == 0)
	{
		// No date to run into: the time of day alone changes.
		if (msFromMidnight < 0 || msFromMidnight > int64(std::numeric_limits<uint32>::max()))
		{
			Clear();
			SetNull(true);
			return;
		}
		fYear = 0;
		fMonth = 0;
		fDay = 0;
		fMilliseconds = uint32(msFromMidnight);
		_SetNotNullDirty();
		return;
	}
	// DayNumber indexes its table by month, so months outside 1 to 12 must not reach it.
	if (local[1] < 1 || local[1] > 12)
	{
		Clear();
		SetNull(true);
		return;
	}
	// The day may lie past the month's end and the count may be negative or past a day: from
	// January 31, 86400000 ms lands on February 1, and -1 ms gives 23:59:59.999 of the day before,
	// through FloorDiv and FloorMod.
	const int64 dayNumber = DayNumber(local[0], local[1], local[2]) + FloorDiv(msFromMidnight, kMS_PER_DAY);
	if (dayNumber < kFirstDay || dayNumber > kLastDay)
	{
		Clear();
		SetNull(true);
		return;
	}
	const int64 ms = FloorMod(msFromMidnight, kMS_PER_DAY);
	int64 year, month, day;
	DateOfDayNumber(dayNumber, year, month, day);
	int16 f[7] = { int16(year), int16(month), int16(day), int16(ms / kMS_PER_HOUR), int16((ms / kMS_PER_MINUTE) % 60),
		int16((ms / kMS_PER_SECOND) % 60), int16(ms % kMS_PER_SECOND) };
	// The rebuilt local fields still pass the date check and the local-to-UTC conversion.
	_FromLocalFields(f);
}

void VTime::GetLocalTime(int16& year, int16& month, int16& day, int16& hour, int16& minute, int16& second, int16& ms) const
{
	int16 f[7];
	_GetLocalFields(f);
	year = f[0];
	month = f[1];
	day = f[2];
	hour = f[3];
	minute = f[4];
	second = f[5];
	ms = f[6];
}

int32 VTime::GetLocalYear() const
{
	return _GetLocalField(0);
}

int32 VTime::GetLocalMonth() const
{
	return _GetLocalField(1);
}

int32 VTime::GetLocalDay() const
{
	return _GetLocalField(2);
}

int32 VTime::GetLocalHour() const
{
	return _GetLocalField(3);
}

int32 VTime::GetLocalMinute() const
{
	return _GetLocalField(4);
}

int32 VTime::GetLocalSecond() const
{
	return _GetLocalField(5);
}

int32 VTime::GetLocalMillisecond() const
{
	return _GetLocalField(6);
}

VDuration VTime::GetLocalDurationSinceMidnight() const
{
	int16 f[7];
	_GetLocalFields(f);
	VDuration duration;
	// For a null time, or one without a calendar month, every part is 0, giving a zero span.
	duration.SetDuration(0, f[3], f[4], f[5], f[6]);
	return duration;
}

void VTime::FromLocalTime(int16 year, int16 month, int16 day, int16 hour, int16 minute, int16 second, int16 ms)
{
	int16 f[7] = { year, month, day, hour, minute, second, ms };
	_FromLocalFields(f);
}

void VTime::SetLocalYear(int32 year)
{
	int16 f[7];
	_GetLocalFields(f);
	// The other fields are kept, so February 29 moved to a year that is not leap is refused and
	// the time becomes null.
	if (!FitsInt16(year))
	{
		Clear();
		SetNull(true);
		return;
	}
	f[0] = int16(year);
	_FromLocalFields(f);
}

void VTime::SetLocalMonth(int32 month)
{
	int16 f[7];
	_GetLocalFields(f);
	// k is the zero-based month: month 13 gives k 12, January of the next year; month 0 gives k
	// -1, the year unchanged (C++ truncation) and month 0. The day is kept, so January 31 set to
	// month 2 is refused and becomes null.
	const int64 k = int64(month) - 1;
	const int64 year = int64(f[0]) + k / 12;
	if (!FitsInt16(year))
	{
		Clear();
		SetNull(true);
		return;
	}
	f[0] = int16(year);
	// A negative month leaves a month of 0 or below, which the validation refuses.
	f[1] = int16(k % 12 + 1);
	_FromLocalFields(f);
}

void VTime::SetLocalDay(int32 day)
{
	int16 f[7];
	_GetLocalFields(f);
	// A zero date or a null time has month 0 here and becomes null.
	if (f[1] < 1 || f[1] > 12)
	{
		Clear();
		SetNull(true);
		return;
	}
	const int64 msOfDay = int64(f[3]) * kMS_PER_HOUR + int64(f[4]) * kMS_PER_MINUTE + int64(f[5]) * kMS_PER_SECOND + f[6];
	// Day 1 of the month plus (day - 1) days, moved along the calendar.
	const int16 first[3] = { f[0], f[1], 1 };
	// Day 0 gives the last day of the month before, and day 32 of January gives February 1; the
	// local time of day is kept.
	_FromLocalDateAndMs(first, (int64(day) - 1) * kMS_PER_DAY + msOfDay);
}

void VTime::SetLocalHour(int32 hour)
{
	_SetLocalTimeField(3, hour);
}

void VTime::SetLocalMinute(int32 minute)
{
	_SetLocalTimeField(4, minute);
}

void VTime::SetLocalSecond(int32 second)
{
	_SetLocalTimeField(5, second);
}

void VTime::SetLocalMillisecond(int32 ms)
{
	_SetLocalTimeField(6, ms);
}

int64 VTime::GetLocalUnixTime(bool inMilliseconds) const
{
	// 0 for a null time and for one without a calendar month.
	if (IsNull() || fMonth < 1 || fMonth > 12)
		return 0;
	int16 f[7];
	_GetLocalFields(f);
	// Read back through the zone's own rule for repeated and skipped hours.
	VSystem::LocalToUTCTime(f);
	// A month outside 1 to 12 after the conversion answers 0 instead of indexing DayNumber's
	// table.
	if (f[1] < 1 || f[1] > 12)
		return 0;
	// Seconds from 1970-01-01 counted on the UTC fields: 1970-01-02 00:00:01 gives 86401, and with
	// inMilliseconds the milliseconds are added.
	const int64 seconds = (DayNumber(f[0], f[1], f[2]) - kUnixEpochDay) * 86400 + int64(f[3]) * 3600 + int64(f[4]) * 60 + f[5];
	return inMilliseconds ? seconds * 1000 + f[6] : seconds;
}

void VTime::FromToday(int32 ms)
{
	int16 f[7];
	VSystem::GetSystemLocalTime(f);
	// Local midnight of today, converted to UTC; ms is then added to the count, which does nothing
	// if the conversion left the time null.
	f[3] = f[4] = f[5] = f[6] = 0;
	_FromLocalFields(f);
	_AddToCount(ms);
}

// ---------------------------------------------------------------------------------------------------------
// Calendar

int32 VTime::GetJulianDay() const
{
	if (IsNull() || !_HasCalendarMonth())
		return -1;
	// The year field is read signed, as in the stamp comparisons; 2000-01-01 gives 2451544.
	return int32(DayNumber(int16(fYear), fMonth, fDay));
}

void VTime::FromJulianDay(int32 dayNumber)
{
	// Midnight of that day; a day outside the years kept gives a null time.
	_FromDayNumber(dayNumber, 0);
}

int32 VTime::ComputeJulianDay(int32 year, int32 month, int32 day)
{
	// Only the month is checked, because it indexes DayNumber's table; the day is counted as
	// given, so day 0 or day 40 shifts the result.
	if (month < 0 || month > 12)
		return -1;
	return int32(DayNumber(year, month, day));
}

int32 VTime::GetWeekDay() const
{
	if (IsNull() || !_HasCalendarMonth())
		return -1;
	return ComputeWeekDay(int16(fYear), fMonth, fDay);
}

int32 VTime::ComputeWeekDay(int32 year, int32 month, int32 day)
{
	if (month < 0 || month > 12)
		return -1;
	// The +2 sets the origin: 2000-01-01, day 2451544, gives 2451546 mod 7 = 6, a Saturday, so 0
	// is Sunday.
	return int32(FloorMod(DayNumber(year, month, day) + 2, 7));
}

int32 VTime::GetYearDay() const
{
	if (IsNull() || !_HasCalendarMonth())
		return -1;
	return ComputeYearDay(int16(fYear), fMonth, fDay);
}

int32 VTime::ComputeYearDay(int32 year, int32 month, int32 day)
{
	if (month < 0 || month > 12)
		return -1;
	// In 2000, March 1 is day 2451604 against 2451544 for January 1, which gives 61.
	return int32(DayNumber(year, month, day) - DayNumber(year, 1, 1) + 1);
}

bool VTime::IsLeapYear(int16 year)
{
	// Gregorian rule: 2000 is leap, 1900 is not.
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool VTime::CheckDate(int16 year, int16 month, int16 day)
{
	// The table allows February 29; the next line refuses it outside leap years.
	if (year < 0 || month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month])
		return false;
	return !(month == 2 && day == 29 && !IsLeapYear(year));
}

void VTime::GetJulianDate(int16& year, int16& month, int16& day) const
{
	if (IsNull() || !_HasCalendarMonth())
	{
		year = month = day = 0;
		return;
	}
	const int64 dayNumber = DayNumber(int16(fYear), fMonth, fDay);
	// The same inverse as DateOfDayNumber, without the century correction and with offsets two
	// days apart, so it answers the Julian-calendar date: day 2451544 gives c 1999, e 294, and so
	// 1999-12-19.
	const int64 c = FloorDiv(dayNumber * 100 - 172111625, 36525);
	const int64 e = dayNumber - 365 * c - 1721116 - FloorDiv(c, 4);
	int64 y, m, d;
	MonthAndDay(c, e, y, m, d);
	year = int16(y);
	month = int16(m);
	day = int16(d);
}

void VTime::FromJulianDate(int16 year, int16 month, int16 day)
{
	// Julian leap rule: February 29 in any year divisible by 4. The fields then go through
	// DayNumber and _FromDayNumber, which makes the time null outside the years kept.
	if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month] || (month == 2 && day == 29 && year % 4 != 0))
	{
		Clear();
		SetNull(true);
		return;
	}
	_FromDayNumber(DayNumber(year, month, day), 0);
}

void VTime::NullIfZero()
{
	if (_IsZeroDate())
		SetNull(true);
}

void VTime::_FromDayNumber(int64 dayNumber, uint32 msOfDay)
{
	// kFirstDay to kLastDay span years 0 to kMaxYear; the time of day is stored as given.
	if (dayNumber < kFirstDay || dayNumber > kLastDay)
	{
		Clear();
		SetNull(true);
		return;
	}
	int64 year, month, day;
	DateOfDayNumber(dayNumber, year, month, day);
	fYear = uint16(year);
	fMonth = uint8(month);
	fDay = uint8(day);
	fMilliseconds = msOfDay;
	_SetNotNullDirty();
}

// ---------------------------------------------------------------------------------------------------------
// Millisecond count and arithmetic

int64 VTime::_Count() const
{
	// -1 stands for a null time or one without a calendar month, and a zero date counts 0 whatever
	// its time of day; FromMilliseconds reads both back.
	if (IsNull() || !_HasCalendarMonth())
		return -1;
	if (_IsZeroDate())
		return 0;
	return DayNumber(int16(fYear), fMonth, fDay) * kMS_PER_DAY + fMilliseconds;
}

int64 VTime::GetMilliseconds() const
{
	return _Count();
}

void VTime::FromMilliseconds(int64 count)
{
	if (count == 0)
	{
		Clear();
		return;
	}
	if (count < 0)
	{
		// -1 is the null time's count; other negative counts lie before the years kept.
		Clear();
		SetNull(true);
		return;
	}
	// count is positive here, so truncating division matches the floor; counts below kFirstDay
	// days give a null time through _FromDayNumber.
	_FromDayNumber(count / kMS_PER_DAY, uint32(count % kMS_PER_DAY));
}

void VTime::_AddToCount(int64 delta)
{
	if (IsNull() || !_HasCalendarMonth())
		return;
	// SatAdd keeps the sum from wrapping: a sum at the int64 ends lies past kLastDay and gives a
	// null time, a sum of 0 gives the zero date, and a negative sum gives null.
	FromMilliseconds(SatAdd(_Count(), delta));
}

void VTime::Add(const VDuration& duration)
{
	_AddToCount(duration.ConvertToMilliseconds());
}

void VTime::Substract(const VDuration& duration)
{
	const int64 ms = duration.ConvertToMilliseconds();
	// -ms would overflow for the smallest int64, so the largest is used instead, which _AddToCount
	// then takes past the years kept.
	_AddToCount(ms == std::numeric_limits<int64>::min() ? std::numeric_limits<int64>::max() : -ms);
}

void VTime::AddMilliseconds(int64 ms)
{
	_AddToCount(ms);
}

void VTime::AddSeconds(int32 seconds)
{
	_AddToCount(int64(seconds) * kMS_PER_SECOND);
}

void VTime::AddMinutes(int32 minutes)
{
	_AddToCount(int64(minutes) * kMS_PER_MINUTE);
}

void VTime::AddHours(int32 hours)
{
	_AddToCount(int64(hours) * kMS_PER_HOUR);
}

void VTime::AddDays(int32 days)
{
	_AddToCount(int64(days) * kMS_PER_DAY);
}

void VTime::Substract(const VTime& other, VDuration& result) const
{
	const int64 mine = _Count();
	const int64 theirs = other._Count();
	if (mine < 0 || theirs < 0)
	{
		result.Clear();
		result.SetNull(true);
		return;
	}
	// Both counts are small (below 2^51): the difference fits.
	result.FromNbMilliseconds(mine - theirs);
}

void VTime::AddMonths(int32 months)
{
	if (IsNull() || fMonth < 1 || fMonth > 12)
		return;
	// Zero-based month plus months: January minus 1 month gives k -1, so year - 1 and month 12.
	// Only the month and year fields change; the day is kept as it is.
	const int64 k = int64(fMonth) - 1 + months;
	fYear = uint16(int64(fYear) + FloorDiv(k, 12));
	fMonth = uint8(FloorMod(k, 12) + 1);
}

void VTime::AddYears(int32 years)
{
	if (IsNull() || fMonth < 1 || fMonth > 12)
		return;
	// Only the year field changes, cut to 16 bits.
	fYear = uint16(int64(fYear) + years);
}

// ---------------------------------------------------------------------------------------------------------
// Comparison

CompareResult VTime::CompareTo(const VTime& other) const
{
	// Both sides go through their stamps, the same path the flat-form comparisons take, so a value
	// and its flat form order alike.
	return CompareFields(FieldsOfStamp(GetStamp()), FieldsOfStamp(other.GetStamp()));
}

bool VTime::operator==(const VTime& other) const
{
	return fYear == other.fYear && fMonth == other.fMonth && fDay == other.fDay && fMilliseconds == other.fMilliseconds;
}

CompareResult VTime::CompareToSameKindWithOptions(const VValue* other, const VCompareOptions&) const
{
	// other must be a VTime; the options are not used.
	return CompareTo(*static_cast<const VTime*>(other));
}

bool VTime::EqualToSameKindWithOptions(const VValue* other, const VCompareOptions&) const
{
	return *this == *static_cast<const VTime*>(other);
}

CompareResult VTime::CompareToSameKindPtrWithOptions(const void* other, const VCompareOptions&) const
{
	// other is a flat stamp in the form WriteToPtr writes.
	return CompareFields(FieldsOfStamp(GetStamp()), FieldsOfStamp(ReadFlatDatum<uint64>(other)));
}

bool VTime::EqualToSameKindPtrWithOptions(const void* other, const VCompareOptions&) const
{
	// Equal only when all 64 bits of the two stamps match.
	return GetStamp() == ReadFlatDatum<uint64>(other);
}

CompareResult VTime::CompareToSameKind(const VValue* other, bool) const
{
	return CompareTo(*static_cast<const VTime*>(other));
}

bool VTime::EqualToSameKind(const VValue* other, bool) const
{
	return *this == *static_cast<const VTime*>(other);
}

CompareResult VTime::CompareToSameKindPtr(const void* other, bool) const
{
	return CompareFields(FieldsOfStamp(GetStamp()), FieldsOfStamp(ReadFlatDatum<uint64>(other)));
}

bool VTime::EqualToSameKindPtr(const void* other, bool) const
{
	return GetStamp() == ReadFlatDatum<uint64>(other);
}

CompareResult VTime::CompareTo(const VValueSingle& other, bool) const
{
	VTime converted;
	// other fills a time through its GetTime and its null flag is copied, then the fields are
	// compared.
	other.GetTime(converted);
	converted.SetNull(other.IsNull());
	return CompareTo(converted);
}

bool VTime::FromValueSameKind(const VValue* other)
{
	// Unlike the SameKind comparisons, the kind is checked here: false, with nothing changed, when
	// other is not a VTime.
	const VTime* time = dynamic_cast<const VTime*>(other);
	if (time == nullptr)
		return false;
	FromTime(*time);
	SetNull(time->IsNull());
	// FromTime leaves the dirty flag as it was, so it is set here.
	fFlags |= kFLAG_DIRTY;
	return true;
}

// ---------------------------------------------------------------------------------------------------------
// Flat and stream forms

const void* VTime::LoadFromPtr(const void* data, uint8)
{
	FromStamp(ReadFlatDatum<uint64>(data));
	// Answers the byte after the 8-byte stamp.
	return static_cast<const uint8*>(data) + sizeof(uint64);
}

const void* VTime::LoadFromPtrBounded(const void* data, uint64 available, uint8)
{
	uint64 stamp;
	// Null, with the value unchanged, when ReadFlatDatum can't read a stamp from the available
	// bytes.
	if (!ReadFlatDatum(data, available, stamp))
		return nullptr;
	FromStamp(stamp);
	return static_cast<const uint8*>(data) + sizeof(uint64);
}

void* VTime::WriteToPtr(void* data, uint8, uint64 limit) const
{
	return WriteFlatDatum(data, GetStamp(), limit);
}

uint64 VTime::GetSpace(uint64&, uint64) const
{
	// Always 8 bytes; ioExtra is not changed.
	return sizeof(uint64);
}

VError VTime::ReadFromStream(VStream* stream, int32)
{
	uint16 year = 0;
	uint8 month = 0;
	uint8 day = 0;
	uint32 milliseconds = 0;
	// Year, month, day, milliseconds: the order WriteToStream puts them in. The flags are left as
	// they are.
	stream->Get(year);
	stream->Get(month);
	stream->Get(day);
	stream->Get(milliseconds);
	fYear = year;
	fMonth = month;
	fDay = day;
	fMilliseconds = milliseconds;
	// The fields are set whatever the stream did; only its last error tells whether the read
	// worked.
	return stream->GetLastError();
}

VError VTime::WriteToStream(VStream* stream, int32) const
{
	stream->Put(fYear);
	stream->Put(fMonth);
	stream->Put(fDay);
	stream->Put(fMilliseconds);
	return stream->GetLastError();
}

// ---------------------------------------------------------------------------------------------------------
// Conversions

void VTime::GetTime(VTime& time) const
{
	time.FromTime(*this);
}

void VTime::GetValue(VValueSingle& value) const
{
	value.FromTime(*this);
}

void VTime::FromTime(const VTime& time)
{
	fYear = time.fYear;
	fMonth = time.fMonth;
	fDay = time.fDay;
	fMilliseconds = time.fMilliseconds;
	// The null state is copied but the dirty flag is left alone.
	SetNull(time.IsNull());
}

void VTime::FromValue(const VValueSingle& value)
{
	// The value fills this time through its GetTime, then the null state and dirty are set.
	value.GetTime(*this);
	SetNull(value.IsNull());
	fFlags |= kFLAG_DIRTY;
}

}  // namespace velk
