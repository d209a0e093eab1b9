// Durations: components of negative spans, the text and ISO 8601 forms and their round trips, arithmetic at
// the edges (zero divisors, saturation, null spans), flat form and descriptor.
#include "kernel/values/VDuration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kernel/json/VJSONImporter.h"
#include "kernel/json/VJSONValue.h"
#include "kernel/strings/VString.h"
#include "kernel/values/VEmpty.h"
#include "kernel/values/VValueInfo.h"

namespace velk {
namespace {

// Saturation bounds in milliseconds, which the arithmetic rows expect when a result leaves the
// int64 range. Some tests declare their own copies under the same names.
constexpr int64 kMax = std::numeric_limits<int64>::max();
constexpr int64 kMin = std::numeric_limits<int64>::min();

// Characters are read by index from 1 to GetLength, and each is cut to one char. The comparisons
// therefore hold only for the ASCII texts this file checks.
std::string Utf8(const VString& text)
{
	std::string out;
	for (int32 i = 1; i <= text.GetLength(); ++i)
		out.push_back(char(text.GetUniChar(i)));
	return out;
}

// The span is set before the null flag, so the duration is null yet still holds ms. The tests
// below show that arithmetic and conversions keep using that span.
VDuration NullDuration(int64 ms)
{
	VDuration duration(ms);
	duration.SetNull(true);
	return duration;
}

// Every component takes the sign of the span and drops what a larger unit holds. For example,
// -1500 gives 0 days, -1 second and -500 milliseconds, and 90061001 is 1 day, 1 h, 1 min, 1 s and
// 1 ms.
TEST(VDurationTest, ComponentsTruncateTowardZero)
{
	struct Row
	{
		int64 ms;
		int64 day;
		int32 hour, minute, second, millisecond;
		// The expected byte is the whole seconds narrowed to int8, as each row writes it.
		int8 byte;
		const char* formatted;
	};
	const Row rows[] = {
		{ 90061001, 1, 1, 1, 1, 1, int8(90061), "1:1:1:1:1" },
		{ -1500, 0, 0, 0, -1, -500, -1, "0:0:0:-1:-500" },
		{ -90061001, -1, -1, -1, -1, -1, int8(-90061), "-1:-1:-1:-1:-1" },
		{ 86399999, 0, 23, 59, 59, 999, int8(86399), "0:23:59:59:999" },
		{ 0, 0, 0, 0, 0, 0, 0, "0:0:0:0:0" },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.ms);
		const VDuration d(row.ms);
		EXPECT_EQ(d.GetDay(), row.day);
		EXPECT_EQ(d.GetHour(), row.hour);
		EXPECT_EQ(d.GetMinute(), row.minute);
		EXPECT_EQ(d.GetSecond(), row.second);
		EXPECT_EQ(d.GetMillisecond(), row.millisecond);
		EXPECT_EQ(d.GetByte(), row.byte);
		// Integer division truncates toward zero, so -1500 gives -1 second.
		EXPECT_EQ(d.ConvertToSeconds(), row.ms / 1000);
		// The formatted form appends.
		VString text("x");
		d.GetFormattedString(text);
		EXPECT_EQ(Utf8(text), std::string("x") + row.formatted);
	}

	// A null duration formats as -1 in every part, whatever span it holds, and GetDuration
	// likewise hands out -1 for each of the five parts.
	VString text;
	NullDuration(5).GetFormattedString(text);
	EXPECT_EQ(Utf8(text), "-1:-1:-1:-1:-1");
	int32 parts[5] = { 0, 0, 0, 0, 0 };
	NullDuration(5).GetDuration(parts[0], parts[1], parts[2], parts[3], parts[4]);
	for (int32 part : parts)
		EXPECT_EQ(part, -1);
}

// Adders add the signed parts, while adjusters replace one part only. 1 d 2 h 3 min 4 s 5 ms is
// 93784005 ms; taking away a day and 5 ms leaves 7384000 (2 h 3 min 4 s); AdjustHour(0) then keeps
// the 3 minutes.
TEST(VDurationTest, SettersAddersAndAdjusters)
{
	VDuration d;
	d.AddDays(30);
	EXPECT_EQ(d.ConvertToMilliseconds(), 2592000000);
	d.SetDuration(1, 2, 3, 4, 5);
	EXPECT_EQ(d.ConvertToMilliseconds(), 93784005);
	d.AddDuration(-1, 0, 0, 0, -5);
	EXPECT_EQ(d.ConvertToMilliseconds(), 7384000);
	d.AdjustDay(3);
	EXPECT_EQ(d.ConvertToMilliseconds(), 3 * 86400000 + 7384000);
	d.AdjustHour(0);
	EXPECT_EQ(d.GetHour(), 0);
	EXPECT_EQ(d.GetMinute(), 3);
	d.AdjustMinute(59);
	d.AdjustSecond(7);
	d.AdjustMillisecond(123);
	EXPECT_EQ(d.ConvertToMilliseconds(), 3 * 86400000 + 59 * 60000 + 7123);

	// Whole seconds from integers, a second from a true boolean.
	d.FromLong(-3);
	EXPECT_EQ(d.ConvertToMilliseconds(), -3000);
	// Any non-zero argument counts as true and gives 1000 ms.
	d.FromBoolean(7);
	EXPECT_EQ(d.ConvertToMilliseconds(), 1000);
	// Two hours is 7200000 ms, which reads back as exactly 2.0 hours.
	d.FromNbHours(2);
	EXPECT_EQ(d.GetDecimalHour(), 2.0);

	// Setters revive a null duration.
	VDuration revived = NullDuration(9);
	// Dirty is cleared first, so the check below proves that AddSeconds itself set it while
	// clearing the null state.
	revived.SetDirty(false);
	revived.AddSeconds(1);
	EXPECT_FALSE(revived.IsNull());
	EXPECT_TRUE(revived.IsDirty());
}

TEST(VDurationTest, DecimalHoursTruncateAndRealSecondsRound)
{
	VDuration d;
	// 1.0000001 h is 3600000.36 ms, -0.5000001 h is -1800000.36 ms: both cut toward zero.
	d.FromDecimalHour(1.0000001);
	EXPECT_EQ(d.ConvertToMilliseconds(), 3600000);
	d.FromDecimalHour(-0.5000001);
	EXPECT_EQ(d.ConvertToMilliseconds(), -1800000);
	d.FromNbMilliseconds(10);
	d.AddDecimalHour(0.00000099);  // 3.564 ms
	// 10 ms plus 3.564 ms comes to 13, not 14: added hours are truncated, like FromDecimalHour's,
	// not rounded.
	EXPECT_EQ(d.ConvertToMilliseconds(), 13);

	// Seconds as a real round to the nearest millisecond: every span survives GetReal and FromReal.
	for (int64 ms : { 1001LL, -1001LL, 4005LL, 1LL, 999LL, 123456789LL, -7LL })
	{
		// GetReal gives seconds as a double, in which a value such as 4.005 need not be exact.
		// FromReal rounds to the nearest millisecond, so a value a hair below still gives back
		// 4005 rather than 4004.
		VDuration back;
		back.FromReal(VDuration(ms).GetReal());
		EXPECT_EQ(back.ConvertToMilliseconds(), ms);
	}
	// Checks the same rounding against every millisecond count up to five seconds.
	for (int64 ms = 0; ms < 5000; ++ms)
		ASSERT_EQ(VDuration::MillisecondsFromSeconds(double(ms) / 1000.0), ms);
}

// Out-of-range results saturate at kMin or kMax, and a NaN gives 0. Dividing by 0.0 follows the
// sign of the span, giving 0 for a zero span. In-range results truncate: 7 * 2.5 = 17.5 gives 17,
// and -7 / 2 = -3.5 gives -3.
TEST(VDurationTest, RealResultsSaturateAndNaNGivesZero)
{
	const double inf = std::numeric_limits<double>::infinity();
	struct Row
	{
		int64 start;
		// A plain function pointer, so each row's lambda must capture nothing.
		void (*op)(VDuration&);
		int64 expected;
	};
	const Row rows[] = {
		{ 1000, [](VDuration& d) { d.Multiply(1e300); }, kMax },
		{ 1000, [](VDuration& d) { d.Multiply(-1e300); }, kMin },
		{ 1000, [](VDuration& d) { d.Multiply(std::numeric_limits<double>::quiet_NaN()); }, 0 },
		{ 1000, [](VDuration& d) { d.Divide(0.0); }, kMax },
		{ -1000, [](VDuration& d) { d.Divide(0.0); }, kMin },
		{ 0, [](VDuration& d) { d.Divide(0.0); }, 0 },
		{ 7, [](VDuration& d) { d.Multiply(2.5); }, 17 },
		{ -7, [](VDuration& d) { d.Divide(2.0); }, -3 },
		{ 0, [](VDuration& d) { d.FromDecimalHour(1e300); }, kMax },
		{ 0, [](VDuration& d) { d.FromReal(-std::numeric_limits<double>::infinity()); }, kMin },
		{ 5, [](VDuration& d) { d.FromReal(std::numeric_limits<double>::quiet_NaN()); }, 0 },
		{ kMax - 5, [](VDuration& d) { d.AddDecimalHour(1.0); }, kMax },
		{ kMax, [](VDuration& d) { d.Add(VDuration(1)); }, kMax },
		{ kMin, [](VDuration& d) { d.Substract(VDuration(1)); }, kMin },
		{ 0, [](VDuration& d) { d.FromNbDays(kMax / 1000); }, kMax },
		{ 0, [](VDuration& d) { d.FromNbSeconds(kMin / 10); }, kMin },
		{ kMin + 1, [](VDuration& d) { d.AddDays(-1); }, kMin },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
	{
		SCOPED_TRACE(i);
		VDuration d(rows[i].start);
		rows[i].op(d);
		EXPECT_EQ(d.ConvertToMilliseconds(), rows[i].expected);
	}

	// The ratio of two spans keeps IEEE answers.
	EXPECT_EQ(VDuration(5).Divide(VDuration(0)), inf);
	// Dividing a span by a span returns a double, so 0 by 0 is NaN here, whereas the in-place
	// Divide(0.0) above gave 0.
	EXPECT_TRUE(std::isnan(VDuration(0).Divide(VDuration(0))));
	EXPECT_EQ(VDuration(3).Divide(VDuration(2)), 1.5);
}

// Remainder returns the quotient and leaves the remainder in the duration, both signed as in C++
// integer division. -7 by 3 gives -2 and -1, 7 by -3 gives -2 and 1, and 90061001 by a day gives 1
// and 3661001.
TEST(VDurationTest, RemainderRefusesWhatCannotBeDivided)
{
	struct Row
	{
		int64 dividend;
		int64 divisor;
		int64 quotient;
		int64 remainder;
	};
	// kMin by 1 and kMax by -1 stay in range and are served like any other row.
	const Row rows[] = {
		{ 7, 3, 2, 1 },
		{ -7, 3, -2, -1 },
		{ 7, -3, -2, 1 },
		{ 90061001, 86400000, 1, 3661001 },
		// No divisor, and the one quotient that does not fit: nothing changes.
		{ 12345, 0, 0, 12345 },
		{ kMin, -1, 0, kMin },
		{ kMin, 1, kMin, 0 },
		{ kMax, -1, -kMax, 0 },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.dividend);
		VDuration d(row.dividend);
		EXPECT_EQ(d.Remainder(VDuration(row.divisor)), row.quotient);
		EXPECT_EQ(d.ConvertToMilliseconds(), row.remainder);
	}
}

// The stored span goes through all four steps while null stays set: (100 + 5 - 1) * 2 / 4 = 52.
TEST(VDurationTest, ArithmeticKeepsTheNullState)
{
	VDuration d = NullDuration(100);
	d.Add(VDuration(5));
	d.Substract(VDuration(1));
	d.Multiply(2.0);
	d.Divide(4.0);
	EXPECT_TRUE(d.IsNull());
	EXPECT_EQ(d.ConvertToMilliseconds(), 52);

	// Copies are not null; assignment revives.
	const VDuration null = NullDuration(3);
	EXPECT_FALSE(VDuration(null).IsNull());
	VDuration assigned = NullDuration(1);
	assigned = null;
	EXPECT_FALSE(assigned.IsNull());
	// Clone also gives a non-null value, owned here by the unique_ptr.
	std::unique_ptr<VValue> clone(null.Clone());
	EXPECT_FALSE(clone->IsNull());

	// The null state follows the source of a value conversion.
	VDuration target(7);
	// FromValue takes both the span and the null flag from its source. Target held 7 and was not
	// null; it becomes null holding 3.
	target.FromValue(null);
	EXPECT_TRUE(target.IsNull());
	EXPECT_EQ(target.ConvertToMilliseconds(), 3);
	// From a non-null duration, the flag clears again. A VEmpty is of another kind and is refused
	// with false.
	EXPECT_TRUE(target.FromValueSameKind(&assigned));
	EXPECT_FALSE(target.IsNull());
	const VEmpty empty;
	EXPECT_FALSE(target.FromValueSameKind(&empty));

	// GetDuration hands over the span only.
	VDuration receiver = NullDuration(0);
	VDuration(42).GetDuration(receiver);
	EXPECT_TRUE(receiver.IsNull());
	EXPECT_EQ(receiver.ConvertToMilliseconds(), 42);
}

TEST(VDurationTest, TextForms)
{
	struct Row
	{
		const char* text;
		int64 ms;
	};
	// A lone number is seconds. Two colon fields are minutes and seconds, three add hours in
	// front, and four add milliseconds at the end; "0:0:1:5" is 1005 ms. An empty field counts as
	// 0, so "1::5" is 1 h 5 s. A fifth field adds nothing: 1:2:3:4:5 is 3723004.
	const Row fromString[] = {
		{ "90", 90000 },
		{ "1:30", 90000 },
		{ "1:00:00", 3600000 },
		{ "0:0:1:5", 1005 },
		{ " 2 : 03 ", 123000 },
		{ "1::5", 3605000 },
		{ "1:2:3:4:5", 3723004 },
		{ "-5", -5000 },
		{ "abc", 0 },
		{ "", 0 },
	};
	for (const Row& row : fromString)
	{
		SCOPED_TRACE(row.text);
		VDuration d(77);
		// Every row starts null holding 77. This shows FromString always clears the null state and
		// replaces the span, even for text it cannot read, which gives 0.
		d.SetNull(true);
		d.FromString(VString(row.text));
		EXPECT_FALSE(d.IsNull());
		EXPECT_EQ(d.ConvertToMilliseconds(), row.ms);
	}

	VString text("junk");
	// GetString replaces what the string held with the signed millisecond count, unlike
	// GetFormattedString, which appends.
	VDuration(-1500).GetString(text);
	EXPECT_EQ(Utf8(text), "-1500");
	// A null duration gives an empty string that is not itself null.
	NullDuration(5).GetString(text);
	EXPECT_TRUE(text.IsEmpty());
	EXPECT_FALSE(text.IsNull());

	// JSON text counts milliseconds, whatever the null state.
	EXPECT_EQ(NullDuration(1500).GetJSONString(text), VE_OK);
	EXPECT_EQ(Utf8(text), "1500");
	VDuration d;
	// JSON text is read back as milliseconds too, sign included.
	EXPECT_EQ(d.FromJSONString(VString("-250")), VE_OK);
	EXPECT_EQ(d.ConvertToMilliseconds(), -250);
}

// GetJSONValue writes seconds as a double. Each row must come back to the exact millisecond both
// straight from the value and after Stringify and a parse, for large and small spans of either
// sign.
TEST(VDurationTest, JSONSecondsGiveBackTheMillisecondsWritten)
{
	// Seconds as a JSON value and as JSON text, in both directions of the truncation.
	const int64 rows[] = {1001, -1001, 1, 999, 4097, 86400001, 123456789, -70368744177663, 9007199254740, 0};
	for (const int64 ms : rows)
	{
		SCOPED_TRACE(ms);
		VJSONValue json;
		ASSERT_EQ(VDuration(ms).GetJSONValue(json, 0), VE_OK);
		VDuration back(5);
		EXPECT_EQ(back.FromJSONValue(json), VE_OK);
		EXPECT_EQ(back.ConvertToMilliseconds(), ms);

		VString text;
		ASSERT_EQ(json.Stringify(text), VE_OK);
		VJSONValue parsed;
		ASSERT_EQ(VJSONImporter::ParseString(text, parsed, 0), VE_OK);
		VDuration fromText(5);
		EXPECT_EQ(fromText.FromJSONValue(parsed), VE_OK);
		EXPECT_EQ(fromText.ConvertToMilliseconds(), ms);
	}
	// Past what a double tells from a whole millisecond, seconds still truncate.
	VDuration d;
	// 1.0019 s is 1001.9 ms, cut to 1001; -0.0009999 s is -0.9999 ms, cut toward zero to 0.
	d.FromJSONValue(VJSONValue(1.0019));
	EXPECT_EQ(d.ConvertToMilliseconds(), 1001);
	d.FromJSONValue(VJSONValue(-0.0009999));
	EXPECT_EQ(d.ConvertToMilliseconds(), 0);
}

TEST(VDurationTest, XMLFormsAndISO8601)
{
	struct Written
	{
		int64 ms;
		uint32 options;
		const char* text;
	};
	// Option 1 writes the ISO 8601 form. Days appear only when non-zero, and then every time part
	// follows them. A fractional second gets 14 decimals and a whole one is written plainly. Each
	// part carries its own sign, so -1500 is 0 h, 0 min and -1.5 s. Option 0 writes whole seconds
	// truncated toward zero.
	const Written written[] = {
		{ 93784500, 1, "P1DT2H3M4.50000000000000S" },
		{ 3723000, 1, "PT1H2M3S" },
		{ 86400000, 1, "P1DT0H0M0S" },
		{ 1001, 1, "PT0H0M1.00100000000000S" },
		{ -1500, 1, "PT0H0M-1.50000000000000S" },
		{ 93784500, 0, "93784" },
		{ -1500, 0, "-1" },
	};
	for (const Written& row : written)
	{
		SCOPED_TRACE(row.text);
		VString text;
		VDuration(row.ms).GetXMLString(text, row.options);
		EXPECT_EQ(Utf8(text), row.text);
	}
	VString text;
	// A null duration is written as if each part were -1, with the milliseconds folded into -1.001
	// s.
	NullDuration(0).GetXMLString(text, 1);
	EXPECT_EQ(Utf8(text), "P-1DT-1H-1M-1.00100000000000S");

	// Texts the writer does not write are refused, the duration left as it was, rather than read in part.
	struct Read
	{
		const char* text;
		bool accepted;
		int64 ms;
	};
	constexpr int64 kMax = std::numeric_limits<int64>::max();
	// Fractional seconds round to the nearest millisecond: 0.0005 s gives 1 and 0.0004 s gives 0.
	// Each number may carry a sign, and totals are checked against the int64 range, so the text
	// one millisecond past kMax is refused. Bare whole seconds and colon text are accepted, but a
	// decimal point in bare seconds is refused.
	const Read read[] = {
		{ "P1DT2H3M4.5S", true, 93784500 },
		{ "P1Y2M", true, int64(420) * 86400000 },
		{ "PT90S", true, 90000 },
		{ "PT0.001S", true, 1 },
		{ "PT0.0005S", true, 1 },
		{ "PT0.0004S", true, 0 },
		{ "PT-1.5S", true, -1500 },
		{ "P+1D", true, 86400000 },
		{ "P1DT1M", true, 86460000 },
		// Components past 32 bits.
		{ "P2147483648D", true, int64(2147483648) * 86400000 },
		{ "PT2147483648H", true, int64(2147483648) * 3600000 },
		{ "PT2147483648M", true, int64(2147483648) * 60000 },
		{ "PT9223372036854775.807S", true, kMax },
		{ "P106751991167DT7H12M55.807S", true, kMax },
		{ "P-106751991167DT-7H-12M-55.808S", true, std::numeric_limits<int64>::min() },
		{ "P106751991167DT7H12M55.808S", false, 5 },
		{ "PT9223372036854775808S", false, 5 },
		{ "P99999999999999999999999999D", false, 5 },
		{ "45", true, 45000 },
		{ "-1", true, -1000 },
		{ "9223372036854775", true, 9223372036854775000 },
		{ "9223372036854776", false, 5 },
		{ "1:30", true, 90000 },
		// Not a duration, or one with more than its form holds.
		{ "", false, 5 },
		{ "P", false, 5 },
		{ "PT", false, 5 },
		{ "P1DT", false, 5 },
		{ "P2W", false, 5 },
		{ "PT2D", false, 5 },
		{ "P1H", false, 5 },
		{ "PT1M2H", false, 5 },
		{ "PT1H1H", false, 5 },
		{ "P1.5D", false, 5 },
		{ "PT1.S", false, 5 },
		{ "PT1S ", false, 5 },
		{ "P1DT2H3M4.5Sx", false, 5 },
		{ "1.5", false, 5 },
		{ "abc", false, 5 },
	};
	for (const Read& row : read)
	{
		SCOPED_TRACE(row.text);
		// Each row starts from 5 ms, so a refused text must return false and leave exactly 5.
		VDuration d(5);
		EXPECT_EQ(d.FromXMLString(VString(row.text)), row.accepted);
		EXPECT_EQ(d.ConvertToMilliseconds(), row.ms);
	}
}

// Every span reads back from its ISO 8601 text to the millisecond, and from its seconds text to the whole
// second, from the smallest span to the largest, through components of any size.
TEST(VDurationTest, EverySpanReadsBackFromItsXMLText)
{
	constexpr int64 kMin = std::numeric_limits<int64>::min();
	constexpr int64 kMax = std::numeric_limits<int64>::max();
	// Fixed edge spans: zero, unit borders, components past 32 bits, and both ends of int64.
	std::vector<int64> spans = { 0, 1, -1, 999, -999, 1000, 1001, -1001, 59999, 3600000, 86399999, 86400000,
		-93784501, int64(2147483648) * 86400000, int64(2147483648) * 86400000 + 3723004, int64(2147483648) * 3600000,
		-int64(2147483648) * 60000 - 1, 1000000000000000123, -1000000000000000456, kMax, kMax - 1, kMin, kMin + 1 };
	// A fixed seed and the same update step make the 2000 extra spans identical on every run.
	uint64 seed = 58;
	for (int i = 0; i < 2000; ++i)
	{
		seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
		// Spans of every magnitude: the random bits shifted by a random amount.
		spans.push_back(int64(seed) >> (seed % 63));
	}
	for (const int64 ms : spans)
	{
		SCOPED_TRACE(ms);
		VString iso;
		VDuration(ms).GetXMLString(iso, 1);
		VDuration back(5);
		ASSERT_TRUE(back.FromXMLString(iso)) << Utf8(iso);
		ASSERT_EQ(back.ConvertToMilliseconds(), ms) << Utf8(iso);

		VString seconds;
		VDuration(ms).GetXMLString(seconds, 0);
		ASSERT_TRUE(back.FromXMLString(seconds)) << Utf8(seconds);
		// Seconds text keeps only whole seconds, truncated toward zero, so -1001 comes back as
		// -1000.
		ASSERT_EQ(back.ConvertToMilliseconds(), ms / 1000 * 1000) << Utf8(seconds);
	}
	// A null duration's text is a span of its own, not a null.
	VString text;
	NullDuration(0).GetXMLString(text, 1);
	VDuration back;
	EXPECT_TRUE(back.FromXMLString(text));
	EXPECT_FALSE(back.IsNull());
	// The null text's parts of -1 add up to -(86400000 + 3600000 + 60000 + 1000 + 1) = -90061001
	// ms, read as a plain non-null span.
	EXPECT_EQ(back.ConvertToMilliseconds(), -90061001);
}

TEST(VDurationTest, OrderFlatFormAndDescriptor)
{
	EXPECT_EQ(VDuration(-5).CompareTo(VDuration(3)), CR_SMALLER);
	EXPECT_EQ(VDuration(5).CompareTo(VDuration(3)), CR_BIGGER);
	// Comparison goes by span alone, so the null flag of NullDuration(3) does not make it differ.
	EXPECT_TRUE(VDuration(3) == NullDuration(3));
	EXPECT_TRUE(VDuration(-1) < VDuration(0));
	const VDuration other(10);
	EXPECT_EQ(VDuration(2).CompareTo(static_cast<const VValueSingle&>(other)), CR_SMALLER);
	EXPECT_EQ(VDuration(20).CompareToSameKind(&other), CR_BIGGER);

	// Flat form, unaligned, compared signed.
	unsigned char buffer[1 + 8 + 8] = {};
	// The span is written as 8 bytes at an odd address, and the pointer past them is returned.
	void* behind = VDuration(-42).WriteToPtr(buffer + 1);
	EXPECT_EQ(behind, buffer + 9);
	uint64 extra = 0;
	EXPECT_EQ(VDuration().GetSpace(extra), 8u);
	// Called with 4 as its last argument, WriteToPtr returns the pointer it was given rather than
	// one 8 bytes further on.
	EXPECT_EQ(VDuration(7).WriteToPtr(buffer + 9, 0, 4), buffer + 9);
	VDuration loaded = NullDuration(0);
	// Loading reads the 8 bytes back and clears the null flag.
	EXPECT_EQ(loaded.LoadFromPtr(buffer + 1), buffer + 9);
	EXPECT_EQ(loaded.ConvertToMilliseconds(), -42);
	EXPECT_FALSE(loaded.IsNull());
	// The bytes compare as a signed value, so 0 is bigger than the stored -42.
	EXPECT_EQ(VDuration(0).CompareToSameKindPtr(buffer + 1), CR_BIGGER);
	EXPECT_TRUE(VDuration(-42).EqualToSameKindPtr(buffer + 1));

	// The kind's value info is the very object a duration reports. It compares and loads flat data
	// without a VDuration at hand, and its LoadFromPtr gives a new value that the unique_ptr owns.
	const VValueInfo* info = VValue::ValueInfoFromValueKind(VK_DURATION);
	ASSERT_EQ(info, VDuration(0).GetValueInfo());
	VDuration(1).WriteToPtr(buffer + 9);
	EXPECT_EQ(info->CompareTwoPtrToData(buffer + 1, buffer + 9), CR_SMALLER);
	std::unique_ptr<VValue> made(info->LoadFromPtr(buffer + 1));
	ASSERT_NE(dynamic_cast<VDuration*>(made.get()), nullptr);
	EXPECT_EQ(static_cast<VDuration*>(made.get())->ConvertToMilliseconds(), -42);
	std::unique_ptr<VValue> generated(VValue::NewValueFromValueKind(VK_DURATION));
	ASSERT_NE(dynamic_cast<VDuration*>(generated.get()), nullptr);
	// A duration made from its kind starts non-null.
	EXPECT_FALSE(generated->IsNull());
}

}  // namespace
}  // namespace velk
