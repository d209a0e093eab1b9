// A signed span of time counted in milliseconds.
#include "kernel/values/VDuration.h"
#include "kernel/values/VFlatDatum.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel/json/VJSONValue.h"
#include "kernel/strings/VString.h"
#include "kernel/values/VStream.h"

namespace velk {

// The type descriptor: kind VK_DURATION, stored as a single int64.
const VValueInfo_scalar<VDuration, VK_DURATION, int64> VDuration::sInfo;

namespace {

// Saturation bounds: results that overflow int64 are clamped to these.
constexpr int64 kMaxMs = std::numeric_limits<int64>::max();
constexpr int64 kMinMs = std::numeric_limits<int64>::min();

// On overflow, b's sign tells which end was crossed, since only a positive b can overflow upward:
// kMaxMs + 1 gives kMaxMs.
int64 SatAdd(int64 a, int64 b)
{
	int64 sum;
	if (__builtin_add_overflow(a, b, &sum))
		return b > 0 ? kMaxMs : kMinMs;
	return sum;
}

// Only subtracting a negative b can overflow upward: 0 - kMinMs gives kMaxMs, and kMinMs - 1 gives
// kMinMs.
int64 SatSub(int64 a, int64 b)
{
	int64 difference;
	if (__builtin_sub_overflow(a, b, &difference))
		return b < 0 ? kMaxMs : kMinMs;
	return difference;
}

// An overflowing product clamps toward the sign of the true product: unlike signs give kMinMs.
int64 SatMul(int64 a, int64 b)
{
	int64 product;
	if (__builtin_mul_overflow(a, b, &product))
		return ((a < 0) != (b < 0)) ? kMinMs : kMaxMs;
	return product;
}

// Truncation toward zero, with NaN as 0 and the ends of the range for what does not fit (a plain cast
// would be undefined there).
int64 TruncateToInt64(double value)
{
	if (std::isnan(value))
		return 0;
	// 2^63 is exactly representable; every double below it (and at or above -2^63) converts.
	if (value >= 9223372036854775808.0)
		return kMaxMs;
	// -2^63 itself converts exactly to kMinMs; only values below it are clamped.
	if (value < -9223372036854775808.0)
		return kMinMs;
	// Truncates toward zero: 1.9 gives 1, and -1.9 gives -1.
	return int64(value);
}

// Milliseconds of a count of seconds, truncated toward zero; a product that lies within the rounding of
// a double of a whole number of milliseconds counts as that number, so that the seconds written for a
// duration (ms / 1000.0) read back as the same milliseconds (1.001 * 1000.0 is 1000.9999999999999).
int64 TruncateSecondsToMilliseconds(double seconds)
{
	// 1.001 gives a product of 1000.9999999999999; 1001 lies within 4 epsilons times 1001 (about
	// 8.9e-13) of it, so 1001 is returned. 1.0015 gives about 1001.5, far from any whole number,
	// so it truncates to 1001.
	const double product = seconds * 1000.0;
	const double nearest = std::nearbyint(product);
	// The tolerance grows with the magnitude, as the spacing of doubles does; at 0 the product
	// must be exact.
	if (std::fabs(product - nearest) <= std::fabs(nearest) * 4 * std::numeric_limits<double>::epsilon())
		return TruncateToInt64(nearest);
	return TruncateToInt64(product);
}

// Parts may be negative or beyond their usual range: 0 days and 25 hours give 90000000 ms. The
// sums saturate.
int64 SumOfParts(int32 days, int32 hours, int32 minutes, int32 seconds, int32 ms)
{
	// Each product fits: |int32| * 86400000 < 2^63.
	int64 total = int64(days) * VDuration::kMS_PER_DAY;
	total = SatAdd(total, int64(hours) * VDuration::kMS_PER_HOUR);
	total = SatAdd(total, int64(minutes) * VDuration::kMS_PER_MINUTE);
	total = SatAdd(total, int64(seconds) * VDuration::kMS_PER_SECOND);
	return SatAdd(total, ms);
}

CompareResult CompareMs(int64 a, int64 b)
{
	if (a < b)
		return CR_SMALLER;
	if (a > b)
		return CR_BIGGER;
	return CR_EQUAL;
}

// The "%.14f" form, independent of the process locale.
void AppendFixed14(VString& text, double value)
{
	// 400 bytes hold the fixed form of any finite double with 14 decimals; the last byte is kept
	// for the terminator.
	char buffer[400];
	const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::fixed, 14);
	// On a conversion error nothing is appended.
	if (result.ec != std::errc())
		return;
	*result.ptr = 0;
	text.AppendCString(buffer);
}

bool IsDigit(UniChar c)
{
	return c >= u'0' && c <= u'9';
}

// An optional sign and at least one digit at pos; false when there is no number there, or one past 10^21,
// far beyond any span (so that a product by a unit and a sum of such stay exact in 128 bits).
bool ReadSignedDigits(const UniChar* units, int32 length, int32& pos, bool& negative, __int128& magnitude)
{
	// 10^21, checked after each digit, so the magnitude never goes past about 10^22 before it is
	// refused.
	constexpr __int128 kLargest = __int128(1000000000000000000LL) * 1000;
	negative = false;
	// A sign alone is refused below, since no digit follows it.
	if (pos < length && (units[pos] == u'+' || units[pos] == u'-'))
		negative = units[pos++] == u'-';
	const int32 first = pos;
	magnitude = 0;
	while (pos < length && IsDigit(units[pos]))
	{
		magnitude = magnitude * 10 + (units[pos++] - u'0');
		if (magnitude > kLargest)
			return false;
	}
	// At least one digit is required: "-" and "" both fail.
	return pos > first;
}

bool FitsSpan(__int128 ms)
{
	return ms >= kMinMs && ms <= kMaxMs;
}

// "45", "-1": a whole number of seconds and nothing else.
bool ReadWholeSeconds(const UniChar* units, int32 length, int64& ms)
{
	int32 pos = 0;
	bool negative = false;
	__int128 seconds = 0;
	// Trailing characters fail the match: "45s" is refused.
	if (!ReadSignedDigits(units, length, pos, negative, seconds) || pos != length)
		return false;
	// "-1" gives -1000 ms. 10^19 seconds passes the digit limit, but its milliseconds exceed int64
	// and are refused.
	const __int128 total = (negative ? -seconds : seconds) * 1000;
	if (!FitsSpan(total))
		return false;
	ms = int64(total);
	return true;
}

// ISO 8601 as GetXMLString writes it and its kin: "P", then years, months and days ("Y", "M", "D"), then
// "T" with hours, minutes and seconds ("H", "M", "S"), each component at most once and in that order, each
// a signed whole number but the seconds, which may have a fraction (rounded to the millisecond). A year
// counts 360 days, a month 30. At least one component; a "T" needs one after it. The sum must be a span.
bool ReadISODuration(const UniChar* units, int32 length, int64& ms)
{
	static constexpr char kDateDesignators[] = "YMD";
	static constexpr char kTimeDesignators[] = "HMS";
	static constexpr int64 kDateUnits[] = {360 * VDuration::kMS_PER_DAY, 30 * VDuration::kMS_PER_DAY, VDuration::kMS_PER_DAY};
	static constexpr int64 kTimeUnits[] = {VDuration::kMS_PER_HOUR, VDuration::kMS_PER_MINUTE, VDuration::kMS_PER_SECOND};
	// Position 1 skips the leading 'P' that the caller has checked.
	int32 pos = 1;
	bool inTime = false;
	int32 next = 0;  // the first designator of the current part still allowed
	int32 components = 0;
	int32 timeComponents = 0;
	__int128 total = 0;
	while (pos < length)
	{
		// A second 'T' is refused; the first restarts the designator order for the time part.
		if (units[pos] == u'T')
		{
			if (inTime)
				return false;
			inTime = true;
			next = 0;
			++pos;
			continue;
		}
		bool negative = false;
		__int128 magnitude = 0;
		if (!ReadSignedDigits(units, length, pos, negative, magnitude))
			return false;
		// The fraction of seconds: three digits, the fourth rounding.
		int32 fractionMs = -1;
		if (pos < length && units[pos] == u'.')
		{
			++pos;
			int32 digits = 0;
			fractionMs = 0;
			int32 rounding = 0;
			while (pos < length && IsDigit(units[pos]))
			{
				// Digits past the fourth are read and ignored: ".12345" gives 123 ms, and ".1236"
				// gives 124.
				if (digits < 3)
					fractionMs = fractionMs * 10 + (units[pos] - u'0');
				else if (digits == 3)
					rounding = units[pos] >= u'5' ? 1 : 0;
				++digits;
				++pos;
			}
			// A dot with no digit after it fails.
			if (digits == 0)
				return false;
			// Fewer than three digits are scaled up: ".5" gives 500 ms.
			for (int32 i = digits; i < 3; ++i)
				fractionMs *= 10;
			// Rounding can reach a whole second: ".9996" gives 1000 ms.
			fractionMs += rounding;
		}
		// A number must be followed by its designator.
		if (pos >= length)
			return false;
		const char* designators = inTime ? kTimeDesignators : kDateDesignators;
		int32 which = next;
		// The search starts at next, so a designator already used, or earlier in the order, is not
		// found: "PT1M1H" fails at "H". "M" means months before 'T' and minutes after.
		while (which < 3 && units[pos] != UniChar(designators[which]))
			++which;
		// A fraction is accepted only on seconds.
		if (which == 3 || (fractionMs >= 0 && !(inTime && which == 2)))
			return false;
		++pos;
		next = which + 1;
		// "PT1.5S" gives 1 × 1000 + 500 = 1500 ms. The sign applies to the whole part, fraction
		// included, so "PT-1.5S" gives -1500. "P1M" gives 2592000000.
		__int128 part = magnitude * (inTime ? kTimeUnits[which] : kDateUnits[which]) + (fractionMs > 0 ? fractionMs : 0);
		total += negative ? -part : part;
		++components;
		if (inTime)
			++timeComponents;
	}
	// "P", "PT" and "P1DT" fail. The 128-bit total is checked against int64 only here, at the end.
	if (components == 0 || (inTime && timeComponents == 0) || !FitsSpan(total))
		return false;
	ms = int64(total);
	return true;
}

}  // namespace

int64 VDuration::MillisecondsFromSeconds(double seconds)
{
	if (std::isnan(seconds))
		return 0;
	// Rounding the product rather than truncating it keeps 1.001 s at 1001 ms (1.001 * 1000 is a hair
	// below 1001 as a double).
	return TruncateToInt64(std::round(seconds * 1000.0));
}

VDuration::VDuration(int64 ms) : fMilliseconds(ms)
{
	fFlags = kFLAG_DIRTY;
}

// Only the milliseconds are copied; the flags are set afresh to kFLAG_DIRTY.
VDuration::VDuration(const VDuration& other) : VValueSingle(), fMilliseconds(other.fMilliseconds)
{
	fFlags = kFLAG_DIRTY;
}

// With init true the datum is not read and the value is 0.
VDuration::VDuration(const int64* data, bool init) : fMilliseconds(init ? 0 : ReadFlatDatum<int64>(data))
{
	fFlags = kFLAG_DIRTY;
}

VDuration& VDuration::operator=(const VDuration& other)
{
	_Set(other.fMilliseconds);
	return *this;
}

VValue* VDuration::Clone() const
{
	return new VDuration(fMilliseconds);
}

void VDuration::Clear()
{
	_Set(0);
}

// ---------------------------------------------------------------------------------------------------------
// Setters and adders

void VDuration::FromNbMilliseconds(int64 ms)
{
	_Set(ms);
}

void VDuration::FromNbSeconds(int64 seconds)
{
	// Whole-unit setters saturate: a day count too large for int64 milliseconds gives kMaxMs.
	_Set(SatMul(seconds, kMS_PER_SECOND));
}

void VDuration::FromNbMinutes(int64 minutes)
{
	_Set(SatMul(minutes, kMS_PER_MINUTE));
}

void VDuration::FromNbHours(int64 hours)
{
	_Set(SatMul(hours, kMS_PER_HOUR));
}

void VDuration::FromNbDays(int64 days)
{
	_Set(SatMul(days, kMS_PER_DAY));
}

void VDuration::FromDecimalHour(double hours)
{
	// Truncates toward zero: 1.5 hours is 5400000 ms, and NaN gives 0.
	_Set(TruncateToInt64(hours * double(kMS_PER_HOUR)));
}

void VDuration::SetDuration(int32 days, int32 hours, int32 minutes, int32 seconds, int32 ms)
{
	// SetDuration(1, 2, 3, 4, 5) gives 86400000 + 7200000 + 180000 + 4000 + 5 = 93784005 ms.
	_Set(SumOfParts(days, hours, minutes, seconds, ms));
}

void VDuration::AddDays(int32 days)
{
	// The int32 count is widened before the multiplication, so only the add can overflow, and it
	// saturates.
	_Set(SatAdd(fMilliseconds, int64(days) * kMS_PER_DAY));
}

void VDuration::AddHours(int32 hours)
{
	_Set(SatAdd(fMilliseconds, int64(hours) * kMS_PER_HOUR));
}

void VDuration::AddMinutes(int32 minutes)
{
	_Set(SatAdd(fMilliseconds, int64(minutes) * kMS_PER_MINUTE));
}

void VDuration::AddSeconds(int32 seconds)
{
	_Set(SatAdd(fMilliseconds, int64(seconds) * kMS_PER_SECOND));
}

void VDuration::AddMilliseconds(int64 ms)
{
	_Set(SatAdd(fMilliseconds, ms));
}

void VDuration::AddDecimalHour(double hours)
{
	_Set(SatAdd(fMilliseconds, TruncateToInt64(hours * double(kMS_PER_HOUR))));
}

void VDuration::AddDuration(int32 days, int32 hours, int32 minutes, int32 seconds, int32 ms)
{
	_Set(SatAdd(fMilliseconds, SumOfParts(days, hours, minutes, seconds, ms)));
}

void VDuration::AdjustDay(int32 days)
{
	// Replaces the whole days and keeps the rest, which has the sign of fMilliseconds: -1 day - 1
	// h adjusted to 2 days gives 2 days - 1 h (169200000 ms).
	_Set(SatAdd(int64(days) * kMS_PER_DAY, fMilliseconds % kMS_PER_DAY));
}

void VDuration::AdjustHour(int32 hours)
{
	// Moves the value by the difference between the new hour and GetHour(), leaving the smaller
	// fields' milliseconds as they were.
	_Set(SatAdd(fMilliseconds, (int64(hours) - GetHour()) * kMS_PER_HOUR));
}

void VDuration::AdjustMinute(int32 minutes)
{
	_Set(SatAdd(fMilliseconds, (int64(minutes) - GetMinute()) * kMS_PER_MINUTE));
}

void VDuration::AdjustSecond(int32 seconds)
{
	_Set(SatAdd(fMilliseconds, (int64(seconds) - GetSecond()) * kMS_PER_SECOND));
}

void VDuration::AdjustMillisecond(int32 ms)
{
	_Set(SatAdd(fMilliseconds - GetMillisecond(), ms));
}

void VDuration::GetDuration(int32& days, int32& hours, int32& minutes, int32& seconds, int32& ms) const
{
	if (IsNull())
	{
		// A null duration reports -1 in every field.
		days = hours = minutes = seconds = ms = -1;
		return;
	}
	days = int32(GetDay());
	hours = GetHour();
	minutes = GetMinute();
	seconds = GetSecond();
	ms = GetMillisecond();
}

// ---------------------------------------------------------------------------------------------------------
// Arithmetic

void VDuration::Add(const VDuration& other)
{
	// Saturates at the ends: kMaxMs plus 1 ms stays kMaxMs.
	fMilliseconds = SatAdd(fMilliseconds, other.fMilliseconds);
}

void VDuration::Substract(const VDuration& other)
{
	fMilliseconds = SatSub(fMilliseconds, other.fMilliseconds);
}

void VDuration::Multiply(double factor)
{
	// Computed in double, so spans above 2^53 ms lose low bits. The result truncates and clamps:
	// 1000 ms × 1.5 gives 1500, and × NaN gives 0.
	fMilliseconds = TruncateToInt64(double(fMilliseconds) * factor);
}

void VDuration::Divide(double divisor)
{
	// A divisor of 0.0 gives an infinity that clamps to an end of the range; 0 ms / 0.0 is NaN and
	// gives 0.
	fMilliseconds = TruncateToInt64(double(fMilliseconds) / divisor);
}

double VDuration::Divide(const VDuration& divisor) const
{
	// A zero divisor gives an infinity or NaN rather than an error.
	return double(fMilliseconds) / double(divisor.fMilliseconds);
}

int64 VDuration::Remainder(const VDuration& divisor)
{
	const int64 d = divisor.fMilliseconds;
	// For a zero divisor, or kMinMs by -1 (whose quotient overflows), the value is left as is and
	// 0 is returned.
	if (d == 0 || (d == -1 && fMilliseconds == kMinMs))
		return 0;
	// Both truncate toward zero: 7000 ms by 2000 ms returns 3 and leaves 1000 ms, while -7000 ms
	// returns -3 and leaves -1000.
	const int64 quotient = fMilliseconds / d;
	fMilliseconds %= d;
	return quotient;
}

// ---------------------------------------------------------------------------------------------------------
// Comparison

CompareResult VDuration::CompareTo(const VDuration& other) const
{
	return CompareMs(fMilliseconds, other.fMilliseconds);
}

CompareResult VDuration::CompareToSameKindWithOptions(const VValue* other, const VCompareOptions&) const
{
	// Same-kind calls cast without checking, and the options and flags go unused.
	return CompareMs(fMilliseconds, static_cast<const VDuration*>(other)->fMilliseconds);
}

bool VDuration::EqualToSameKindWithOptions(const VValue* other, const VCompareOptions&) const
{
	return fMilliseconds == static_cast<const VDuration*>(other)->fMilliseconds;
}

CompareResult VDuration::CompareToSameKindPtrWithOptions(const void* other, const VCompareOptions&) const
{
	// The flat form is one int64, read through ReadFlatDatum.
	return CompareMs(fMilliseconds, ReadFlatDatum<int64>(other));
}

bool VDuration::EqualToSameKindPtrWithOptions(const void* other, const VCompareOptions&) const
{
	return fMilliseconds == ReadFlatDatum<int64>(other);
}

CompareResult VDuration::CompareToSameKind(const VValue* other, bool) const
{
	return CompareMs(fMilliseconds, static_cast<const VDuration*>(other)->fMilliseconds);
}

bool VDuration::EqualToSameKind(const VValue* other, bool) const
{
	return fMilliseconds == static_cast<const VDuration*>(other)->fMilliseconds;
}

CompareResult VDuration::CompareToSameKindPtr(const void* other, bool) const
{
	return CompareMs(fMilliseconds, ReadFlatDatum<int64>(other));
}

bool VDuration::EqualToSameKindPtr(const void* other, bool) const
{
	return fMilliseconds == ReadFlatDatum<int64>(other);
}

CompareResult VDuration::CompareTo(const VValueSingle& other, bool) const
{
	// other is converted through its own GetDuration; the comparison reads only the milliseconds.
	VDuration converted;
	other.GetDuration(converted);
	converted.SetNull(other.IsNull());
	return CompareMs(fMilliseconds, converted.fMilliseconds);
}

bool VDuration::FromValueSameKind(const VValue* other)
{
	// A value that is not a duration gives false and leaves this one unchanged.
	const VDuration* duration = dynamic_cast<const VDuration*>(other);
	if (duration == nullptr)
		return false;
	FromDuration(*duration);
	SetNull(duration->IsNull());
	fFlags |= kFLAG_DIRTY;
	return true;
}

// ---------------------------------------------------------------------------------------------------------
// Flat and stream forms

const void* VDuration::LoadFromPtr(const void* data, uint8)
{
	_Set(ReadFlatDatum<int64>(data));
	// Returns the address just past the 8-byte datum.
	return static_cast<const uint8*>(data) + sizeof(int64);
}

const void* VDuration::LoadFromPtrBounded(const void* data, uint64 available, uint8)
{
	int64 ms;
	// When ReadFlatDatum finds too few bytes available, null is returned and the value is
	// unchanged.
	if (!ReadFlatDatum(data, available, ms))
		return nullptr;
	_Set(ms);
	return static_cast<const uint8*>(data) + sizeof(int64);
}

void* VDuration::WriteToPtr(void* data, uint8, uint64 limit) const
{
	return WriteFlatDatum(data, fMilliseconds, limit);
}

uint64 VDuration::GetSpace(uint64&, uint64) const
{
	// Always 8 bytes, whatever the arguments.
	return sizeof(int64);
}

VError VDuration::ReadFromStream(VStream* stream, int32)
{
	// The stream form is the milliseconds as one 8-byte integer, the same as WriteToStream puts.
	return stream->GetLong8(fMilliseconds);
}

VError VDuration::WriteToStream(VStream* stream, int32) const
{
	return stream->PutLong8(fMilliseconds);
}

// ---------------------------------------------------------------------------------------------------------
// Conversions

void VDuration::GetDuration(VDuration& duration) const
{
	duration.fMilliseconds = fMilliseconds;
}

void VDuration::GetString(VString& text) const
{
	// Milliseconds as decimal text; a null value gives an empty string.
	text.Clear();
	if (!IsNull())
		text.AppendLong8(fMilliseconds);
}

void VDuration::GetValue(VValueSingle& value) const
{
	value.FromDuration(*this);
}

void VDuration::FromBoolean(uint8 value)
{
	// Numbers are read as seconds: true is 1000 ms, and FromLong(5) is 5000 ms.
	_Set(value != 0 ? kMS_PER_SECOND : 0);
}

void VDuration::FromByte(int8 value)
{
	_Set(int64(value) * kMS_PER_SECOND);
}

void VDuration::FromWord(int16 value)
{
	_Set(int64(value) * kMS_PER_SECOND);
}

void VDuration::FromLong(int32 value)
{
	_Set(int64(value) * kMS_PER_SECOND);
}

void VDuration::FromLong8(int64 value)
{
	// Through FromNbSeconds, so a huge count saturates instead of wrapping.
	FromNbSeconds(value);
}

void VDuration::FromReal(double seconds)
{
	// Reals are seconds, rounded to the nearest millisecond.
	_Set(MillisecondsFromSeconds(seconds));
}

void VDuration::FromDuration(const VDuration& duration)
{
	_Set(duration.fMilliseconds);
}

void VDuration::FromString(const VString& text)
{
	// With no ':' (FindUniChar gives 0), the text is whole seconds: "90" gives 90000 ms.
	if (text.FindUniChar(u':') == 0)
	{
		FromNbSeconds(text.GetLong8());
		return;
	}
	std::vector<VString> pieces;
	text.GetSubStrings(u':', pieces, true, true);
	int64 hours = 0, minutes = 0, seconds = 0, ms = 0;
	// Four or more pieces are h:m:s:ms, with extra pieces ignored; three are h:m:s and two m:s.
	// "1:02:03" gives 3723000 ms.
	if (pieces.size() >= 4)
	{
		hours = pieces[0].GetLong8();
		minutes = pieces[1].GetLong8();
		seconds = pieces[2].GetLong8();
		ms = pieces[3].GetLong8();
	}
	else if (pieces.size() == 3)
	{
		hours = pieces[0].GetLong8();
		minutes = pieces[1].GetLong8();
		seconds = pieces[2].GetLong8();
	}
	else if (pieces.size() == 2)
	{
		minutes = pieces[0].GetLong8();
		seconds = pieces[1].GetLong8();
	}
	// Each part saturates, so out-of-range fields clamp rather than wrap.
	int64 total = SatMul(hours, kMS_PER_HOUR);
	total = SatAdd(total, SatMul(minutes, kMS_PER_MINUTE));
	total = SatAdd(total, SatMul(seconds, kMS_PER_SECOND));
	_Set(SatAdd(total, ms));
}

void VDuration::FromValue(const VValueSingle& value)
{
	// The source writes this duration through its own GetDuration; the null state is copied
	// afterwards and the dirty flag set.
	value.GetDuration(*this);
	SetNull(value.IsNull());
	fFlags |= kFLAG_DIRTY;
}

void VDuration::FromRESTValue(const VValueSingle& value)
{
	// A nonzero integer reading counts as milliseconds (1500 gives 1500 ms); only 0 falls back to
	// the value's duration conversion.
	const int64 ms = value.GetLong8();
	if (ms != 0)
		fMilliseconds = ms;
	else
		value.GetDuration(*this);
	SetNull(value.IsNull());
	fFlags |= kFLAG_DIRTY;
}

// ---------------------------------------------------------------------------------------------------------
// Text forms

void VDuration::GetFormattedString(VString& text) const
{
	if (IsNull())
	{
		// A null value prints -1 in each of the five fields, as GetDuration reports them.
		text.AppendCString("-1:-1:-1:-1:-1");
		return;
	}
	// Appended to what text already holds, with no padding:
	// days:hours:minutes:seconds:milliseconds.
	text.AppendLong8(GetDay());
	text.AppendUniChar(u':');
	text.AppendLong(GetHour());
	text.AppendUniChar(u':');
	text.AppendLong(GetMinute());
	text.AppendUniChar(u':');
	text.AppendLong(GetSecond());
	text.AppendUniChar(u':');
	text.AppendLong(GetMillisecond());
}

void VDuration::GetXMLString(VString& text, uint32 options) const
{
	text.Clear();
	// Without option bit 1, the form is the whole seconds from ConvertToSeconds.
	if ((options & 1) == 0)
	{
		text.AppendLong8(ConvertToSeconds());
		return;
	}
	// A null value writes -1 in every field: "P-1DT-1H-1M-1.00100000000000S".
	int64 days = -1;
	int32 hours = -1, minutes = -1, seconds = -1, ms = -1;
	if (!IsNull())
	{
		days = GetDay();
		hours = GetHour();
		minutes = GetMinute();
		seconds = GetSecond();
		ms = GetMillisecond();
	}
	text.AppendUniChar(u'P');
	// Zero days are left out, but hours and minutes are always written: 90061001 ms gives
	// "P1DT1H1M1.00100000000000S", and 3600000 ms gives "PT1H0M0S".
	if (days != 0)
	{
		text.AppendLong8(days);
		text.AppendUniChar(u'D');
	}
	text.AppendUniChar(u'T');
	text.AppendLong(hours);
	text.AppendUniChar(u'H');
	text.AppendLong(minutes);
	text.AppendUniChar(u'M');
	// Seconds with milliseconds get 14 decimals, which ReadISODuration rounds back to the
	// millisecond.
	if (ms == 0)
		text.AppendLong(seconds);
	else
		AppendFixed14(text, double(seconds) + double(ms) / 1000.0);
	text.AppendUniChar(u'S');
}

bool VDuration::FromXMLString(const VString& text)
{
	const UniChar* units = text.GetCPointer();
	// A null string counts as length 0, so units is never indexed for it.
	const int32 length = text.IsNull() ? 0 : text.GetLength();
	int64 ms = 0;
	if (length > 0 && units[0] == u'P')
	{
		if (!ReadISODuration(units, length, ms))
			return false;
	}
	else if (text.FindUniChar(u':') != 0)
	{
		FromString(text);
		return true;
	}
	else if (!ReadWholeSeconds(units, length, ms))
	{
		return false;
	}
	// The value changes only on success; a failed parse leaves it as it was.
	_Set(ms);
	return true;
}

VError VDuration::GetJSONString(VString& json, uint32) const
{
	json.Clear();
	// The milliseconds as integer text, written without checking IsNull.
	json.AppendLong8(fMilliseconds);
	return VE_OK;
}

VError VDuration::FromJSONString(const VString& json, uint32)
{
	// Always returns VE_OK; the value is whatever GetLong8 reads.
	_Set(json.GetLong8());
	return VE_OK;
}

VError VDuration::GetJSONValue(VJSONValue& json, uint32 options) const
{
	if (IsNull())
	{
		json.SetNull();
	}
	else if ((options & kJSON_AS_CLOCK_TEXT) != 0)
	{
		// Hours are not reduced to a day; each of the two smaller fields gets a "0" below 10. A negative
		// duration is its sign before the clock text of its length, never a sign inside each field.
		VString text;
		// The magnitude is taken in uint64, so kMinMs, whose negation overflows int64, gives 2^63.
		uint64 ms = uint64(fMilliseconds);
		if (fMilliseconds < 0)
		{
			text.AppendUniChar(u'-');
			ms = 0 - ms;
		}
		text.AppendLong8(int64(ms / uint64(kMS_PER_HOUR)));
		// Milliseconds are dropped: -3723000 ms gives "-1:02:03", and 90000000 ms gives
		// "25:00:00".
		for (const uint64 field : {(ms / uint64(kMS_PER_MINUTE)) % 60, (ms / uint64(kMS_PER_SECOND)) % 60})
		{
			text.AppendUniChar(u':');
			if (field <= 9)
				text.AppendUniChar(u'0');
			text.AppendLong8(int64(field));
		}
		json.SetString(text);
	}
	else if ((options & kJSON_IN_MILLISECONDS) != 0)
	{
		json.SetNumber(double(fMilliseconds));
	}
	else
	{
		// By default, seconds with their fraction: 1500 ms gives 1.5.
		json.SetNumber(double(fMilliseconds) / 1000.0);
	}
	return VE_OK;
}

VError VDuration::FromJSONValue(const VJSONValue& json)
{
	// A JSON null sets null and leaves the milliseconds as they were.
	if (json.IsNull())
		SetNull(true);
	else
		_Set(TruncateSecondsToMilliseconds(json.GetNumber()));
	return VE_OK;
}

}  // namespace velk
