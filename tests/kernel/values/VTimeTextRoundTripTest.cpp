// Every text form of a time read back, in zones whose offsets had seconds or whose clocks go back, for
// dates from year 1 to 32767: the same instant, or what the form's header says it keeps, or a refusal.
// CI runs a sample; VELK_FULL_TIME_TEXTS=1 runs every zone of the system's database over many more dates.
#include "kernel/values/VTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/VScopedSystemZone.h"
#include "kernel/json/VJSONValue.h"
#include "kernel/strings/VString.h"

namespace velk {
namespace {

constexpr int64 kDay = 86400000;

std::string Text(const VString& s)
{
	std::string out;
	for (int32 i = 1; i <= s.GetLength(); ++i)
		out += char(s.GetUniChar(i));
	return out;
}

VTime At(int16 y, int16 m, int16 d, int16 h = 0, int16 mi = 0, int16 s = 0, int16 ms = 0)
{
	VTime t;
	t.FromUTCTime(y, m, d, h, mi, s, ms);
	return t;
}

VTime FromCount(int64 count)
{
	VTime t;
	t.FromMilliseconds(count);
	return t;
}

VTime ZeroDateAt(int64 msOfDay)
{
	VTime t;
	t.FromStamp(uint64(msOfDay));
	return t;
}

bool IsZeroDate(const VTime& t)
{
	return !t.IsNull() && (t.GetStamp() >> 32) == 0;
}

int64 WholeSeconds(int64 count)
{
	return count - count % 1000;
}

// The UTC date's midnight.
VTime UTCMidnight(const VTime& t)
{
	return FromCount(t.GetMilliseconds() - t.GetMilliseconds() % kDay);
}

// The time of day of a dated time, or the one a zero date holds.
int64 MsOfDay(const VTime& t)
{
	return IsZeroDate(t) ? int64(uint32(t.GetStamp())) : t.GetMilliseconds() % kDay;
}

// "0000-00-00T00:00:00", then no milliseconds or none but 0, then the zone.
bool IsNullText(const std::string& text)
{
	return text.rfind("0000-00-00T00:00:00", 0) == 0 && (text.size() == 19 || text[19] != '.' || text.compare(19, 4, ".000") == 0);
}

// The offset a text ends with ("+05:30"), in minutes; 0 for "Z" or no zone.
int64 OffsetMinutesOf(const std::string& text)
{
	if (text.size() < 6 || (text[text.size() - 6] != '+' && text[text.size() - 6] != '-') || text[text.size() - 3] != ':')
		return 0;
	const int64 minutes = std::stoi(text.substr(text.size() - 5, 2)) * 60 + std::stoi(text.substr(text.size() - 2, 2));
	return text[text.size() - 6] == '-' ? -minutes : minutes;
}

// Local time of day of the instant, whole seconds, and the local date.
struct Local
{
	int16 fields[7];
	int64 MsOfDay(bool withMs) const
	{
		return (int64(fields[3]) * 3600 + fields[4] * 60 + fields[5]) * 1000 + (withMs ? fields[6] : 0);
	}
};

Local LocalOf(const VTime& t)
{
	Local local;
	t.GetLocalTime(local.fields[0], local.fields[1], local.fields[2], local.fields[3], local.fields[4], local.fields[5], local.fields[6]);
	return local;
}

bool SameLocalFields(const VTime& a, const VTime& b, bool withMs)
{
	const Local x = LocalOf(a);
	const Local y = LocalOf(b);
	for (int i = 0; i < (withMs ? 7 : 6); ++i)
	{
		if (x.fields[i] != y.fields[i])
			return false;
	}
	return true;
}

// Local time without an offset names the instant unless the clock went back over it: the text then reads as
// the later occurrence of the same local time.
bool LocalTextMatches(const VTime& written, const VTime& back, bool withMs)
{
	const int64 expected = withMs ? written.GetMilliseconds() : WholeSeconds(written.GetMilliseconds());
	if (back.GetMilliseconds() == expected)
		return true;
	return back.GetMilliseconds() > expected && SameLocalFields(written, back, withMs);
}

struct Form
{
	const char* fName;
	std::function<VString(const VTime&)> fWrite;
	// Reads the text; answers what the reader answered (true for readers without an answer).
	std::function<bool(const VString&, VTime&)> fRead;
	// Whether what came back is what the form keeps of the written instant.
	std::function<bool(const VTime& written, const std::string& text, const VTime& back)> fKeeps;
	// Local forms cannot carry a local date past year 32767: they give an empty text there.
	bool fLocal;
};

std::function<VString(const VTime&)> Rfc3339(uint32 options)
{
	return [options](const VTime& t) {
		VString text("before");
		t.GetRfc3339String(text, options);
		return text;
	};
}

bool ReadRfc3339(const VString& text, VTime& back)
{
	return back.FromRfc3339String(text);
}

std::vector<Form> Forms()
{
	constexpr uint32 kUTC = VTime::kRFC3339_UTC, kLocal = VTime::kRFC3339_LOCAL, kTime = VTime::kRFC3339_TIME_ONLY,
		kDate = VTime::kRFC3339_DATE_ONLY, kZero = VTime::kRFC3339_ZERO_DATE, kNoMs = VTime::kRFC3339_NO_MILLISECONDS;
	const auto sameInstant = [](const VTime& t, const std::string&, const VTime& back) { return back == t; };
	const auto sameSecond = [](const VTime& t, const std::string&, const VTime& back) {
		return back.GetMilliseconds() == WholeSeconds(t.GetMilliseconds());
	};
	const auto utcDate = [](const VTime& t, const std::string&, const VTime& back) { return back == UTCMidnight(t); };
	// A time of day with its offset names the instant's time of day. The zero date at midnight is the null
	// time's own text, and reads as null.
	const auto timeWithOffset = [](bool withMs) {
		return [withMs](const VTime& t, const std::string& text, const VTime& back) {
			if (back.IsNull())
				return IsNullText(text);
			const int64 shown = MsOfDay(back) - OffsetMinutesOf(text) * 60000;
			const int64 expected = withMs ? MsOfDay(t) : WholeSeconds(MsOfDay(t));
			return IsZeroDate(back) && ((shown - expected) % kDay + kDay) % kDay == 0;
		};
	};
	const auto localTimeOfDay = [](bool withMs) {
		return [withMs](const VTime& t, const std::string& text, const VTime& back) {
			if (back.IsNull())
				return IsNullText(text);
			return IsZeroDate(back) && MsOfDay(back) == LocalOf(t).MsOfDay(withMs);
		};
	};
	return {
		{"UTC", Rfc3339(kUTC), ReadRfc3339, sameInstant, false},
		{"UTC, no milliseconds", Rfc3339(kUTC | kNoMs), ReadRfc3339, sameSecond, false},
		{"UTC date", Rfc3339(kUTC | kDate), ReadRfc3339, utcDate, false},
		{"UTC time", Rfc3339(kUTC | kTime), ReadRfc3339, timeWithOffset(false), false},
		{"UTC, zero date", Rfc3339(kUTC | kZero), ReadRfc3339, timeWithOffset(true), false},
		{"with offset", Rfc3339(0), ReadRfc3339, sameSecond, true},
		{"time with offset", Rfc3339(kTime), ReadRfc3339, timeWithOffset(false), true},
		{"zero date with offset", Rfc3339(kZero), ReadRfc3339, timeWithOffset(false), true},
		// A date keeps its offset only as text: it reads as the local day.
		{"date with offset", Rfc3339(kDate), ReadRfc3339,
			[](const VTime&, const std::string& text, const VTime& back) {
				const Local local = LocalOf(back);
				return std::stoi(text.substr(0, text.size() - 12)) == local.fields[0]
					&& std::stoi(text.substr(text.size() - 11, 2)) == local.fields[1]
					&& std::stoi(text.substr(text.size() - 8, 2)) == local.fields[2];
			},
			true},
		{"local", Rfc3339(kLocal), ReadRfc3339,
			[](const VTime& t, const std::string&, const VTime& back) { return LocalTextMatches(t, back, true); }, true},
		{"local, no milliseconds", Rfc3339(kLocal | kNoMs), ReadRfc3339,
			[](const VTime& t, const std::string&, const VTime& back) { return LocalTextMatches(t, back, false); }, true},
		{"local time", Rfc3339(kLocal | kTime), ReadRfc3339, localTimeOfDay(false), true},
		{"local, zero date", Rfc3339(kLocal | kZero), ReadRfc3339, localTimeOfDay(true), true},
		// A date alone is short enough to read as UTC: the local day at midnight UTC.
		{"local date", Rfc3339(kLocal | kDate), ReadRfc3339,
			[](const VTime& t, const std::string&, const VTime& back) {
				const Local local = LocalOf(t);
				return back == At(local.fields[0], local.fields[1], local.fields[2]);
			},
			true},
		{"XML", [](const VTime& t) { VString text; t.GetXMLString(text, 0); return text; },
			[](const VString& text, VTime& back) { return back.FromXMLString(text); }, sameSecond, true},
		{"JSON text", [](const VTime& t) { VString text; t.GetJSONString(text, 0); return text; },
			[](const VString& text, VTime& back) { return back.FromJSONString(text) == VE_OK; }, sameInstant, false},
		{"JSON text, date at midnight",
			[](const VTime& t) { VString text; t.GetJSONString(text, VTime::kJSON_DATE_ONLY_AT_MIDNIGHT); return text; },
			[](const VString& text, VTime& back) { return back.FromJSONString(text) == VE_OK; }, sameInstant, false},
		{"JSON text with date marks",
			[](const VTime& t) { VString text; t.GetJSONString(text, VTime::kJSON_DATE_MARKS); return text; },
			[](const VString& text, VTime& back) { return back.FromJSONString(text) == VE_OK; }, sameInstant, false},
		{"JSON string value",
			[](const VTime& t) {
				VJSONValue json;
				t.GetJSONValue(json, 0);
				VString text;
				json.GetString(text);
				return text;
			},
			[](const VString& text, VTime& back) { return back.FromJSONValue(VJSONValue(text)) == VE_OK; }, sameInstant, false},
		{"JSON date value",
			[](const VTime& t) {
				VJSONValue json;
				t.GetJSONValue(json, VTime::kJSON_AS_DATE);
				VString stamp;
				stamp.AppendLong8(json.IsDate() ? t.GetMilliseconds() : -1);
				return stamp;
			},
			[](const VString& text, VTime& back) {
				VTime written = FromCount(text.GetLong8());
				VJSONValue json;
				written.GetJSONValue(json, VTime::kJSON_AS_DATE);
				return back.FromJSONValue(json) == VE_OK;
			},
			utcDate, false},
		{"RFC 822", [](const VTime& t) { VString text; t.GetRfc822String(text); return text; },
			[](const VString& text, VTime& back) { back.FromRfc822String(text); return true; }, sameSecond, false},
		{"day!month!year", [](const VTime& t) { VString text; t.toSimpleDateString(text); return text; },
			[](const VString& text, VTime& back) { back.FromString(text); return true; }, utcDate, false},
	};
}

bool HasZoneFile(const std::string& name)
{
	return ::access(("/usr/share/zoneinfo/" + name).c_str(), R_OK) == 0;
}

// Every zone of the system's database, by its region folders.
std::vector<std::string> AllZones()
{
	std::vector<std::string> zones;
	for (const char* region : {"Africa", "America", "Antarctica", "Asia", "Atlantic", "Australia", "Europe", "Indian", "Pacific"})
	{
		const std::string folder = std::string("/usr/share/zoneinfo/") + region;
		DIR* dir = ::opendir(folder.c_str());
		if (dir == nullptr)
			continue;
		while (const dirent* entry = ::readdir(dir))
		{
			struct stat status;
			const std::string name = entry->d_name;
			if (name[0] != '.' && ::stat((folder + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
				zones.push_back(std::string(region) + "/" + name);
		}
		::closedir(dir);
	}
	return zones;
}

void RunTable(const std::vector<std::string>& zones, const std::vector<VTime>& instants)
{
	const std::vector<Form> forms = Forms();
	const int64 lastDay = At(32767, 12, 31).GetMilliseconds();
	for (const std::string& zone : zones)
	{
		SCOPED_TRACE(zone);
		test::ScopedSystemZone scoped(zone.c_str());
		int32 failures = 0;
		for (const VTime& t : instants)
		{
			for (const Form& form : forms)
			{
				const VString text = form.fWrite(t);
				const std::string written = Text(text);
				if (text.IsEmpty())
				{
					// Only a local date past year 32767 is refused, and the refusal reads as nothing.
					VTime back = t;
					const bool refusedRightly = form.fLocal && t.GetMilliseconds() >= lastDay && !form.fRead(text, back) && back.IsNull();
					if (!refusedRightly && ++failures <= 10)
						ADD_FAILURE() << form.fName << ": " << t.GetStamp() << " gave an empty text";
					continue;
				}
				VTime back = FromCount(12345);
				const bool read = form.fRead(text, back);
				if ((!read || !form.fKeeps(t, written, back)) && ++failures <= 10)
				{
					int16 f[7];
					t.GetUTCTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
					ADD_FAILURE() << form.fName << ": " << f[0] << "-" << f[1] << "-" << f[2] << " " << f[3] << ":" << f[4] << ":" << f[5] << "."
						<< f[6] << "Z wrote \"" << written << "\", read " << (read ? "true" : "false") << " as stamp " << back.GetStamp();
				}
			}
		}
	}
}

// Instants at the ends of the years kept, around the epoch, across the dates where zones left local mean
// time, and in the hours that clocks going back repeat (New York, Lord Howe's half hour, Dublin).
std::vector<VTime> EdgeInstants()
{
	return {
		At(1, 1, 1),
		At(1, 1, 1, 23, 59, 59, 999),
		At(1, 3, 1, 12, 0, 0, 1),
		At(1883, 11, 18, 16, 59, 59, 999),
		At(1883, 11, 18, 17, 0, 0, 0),
		At(1900, 2, 28, 23, 59, 59, 999),
		At(1969, 12, 31, 23, 59, 59, 999),
		At(1970, 1, 1),
		At(1972, 1, 7, 0, 44, 29, 999),
		At(1972, 1, 7, 0, 44, 30, 0),
		At(2000, 2, 29, 12, 0, 0, 500),
		At(2024, 4, 6, 14, 45, 0, 10),
		At(2024, 4, 6, 15, 15, 0, 20),
		At(2024, 10, 27, 0, 30, 0, 30),
		At(2024, 10, 27, 1, 30, 0, 40),
		At(2024, 11, 3, 5, 30, 0, 50),
		At(2024, 11, 3, 6, 30, 0, 60),
		At(9999, 12, 31, 12, 0, 0, 0),
		At(9999, 12, 31, 23, 59, 59, 999),
		At(10000, 1, 1),
		At(22000, 12, 31, 23, 59, 59, 999),
		At(22001, 1, 1),
		At(32767, 1, 1),
		At(32767, 12, 31, 9, 59, 59, 999),
		At(32767, 12, 31, 23, 59, 59, 999),
	};
}

TEST(VTimeTextRoundTripTest, EveryFormReadsBackAsTheInstantItWasWrittenFrom)
{
	// Offsets with seconds: Monrovia until 1972, every zone's local mean time before the 1880s; clocks going
	// back by an hour or half an hour; the two ends of the offsets in use.
	std::vector<std::string> zones = {"UTC", "<-004430>0:44:30", "<+055328>-5:53:28", "CET-1CEST,M3.5.0,M10.5.0/3"};
	for (const char* name : {"Africa/Monrovia", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "Europe/Dublin",
			 "Pacific/Kiritimati", "Pacific/Pago_Pago"})
	{
		if (HasZoneFile(name))
			zones.push_back(name);
	}
	std::vector<VTime> instants = EdgeInstants();
	const bool full = std::getenv("VELK_FULL_TIME_TEXTS") != nullptr;
	if (full)
	{
		zones = AllZones();
		zones.insert(zones.begin(), {"UTC", "<-004430>0:44:30", "<+055328>-5:53:28"});
		std::mt19937_64 random(57);
		const int64 first = At(1, 1, 1).GetMilliseconds();
		const int64 last = At(32767, 12, 31, 23, 59, 59, 999).GetMilliseconds();
		const int64 from1800 = At(1800, 1, 1).GetMilliseconds();
		const int64 to2100 = At(2100, 1, 1).GetMilliseconds();
		for (int i = 0; i < 400; ++i)
			instants.push_back(FromCount(first + int64(random() % uint64(last - first + 1))));
		for (int i = 0; i < 1600; ++i)
			instants.push_back(FromCount(from1800 + int64(random() % uint64(to2100 - from1800))));
	}
	RunTable(zones, instants);
}

// What the reader does not fully understand is refused, never read as another instant.
TEST(VTimeTextRoundTripTest, TextsBeyondTheFormAreRefused)
{
	test::ScopedSystemZone zone("UTC");
	struct Row
	{
		const char* text;
		bool read;
		std::optional<uint64> stamp;  // none: null
	};
	const auto stamp = [](const VTime& t) { return std::optional<uint64>(t.GetStamp()); };
	const Row rows[] = {
		// Five-digit years, as the writer writes them.
		{"10000-01-01T00:00:00.000Z", true, stamp(At(10000, 1, 1))},
		{"32767-12-31T23:59:59.999Z", true, stamp(At(32767, 12, 31, 23, 59, 59, 999))},
		{"10000-01-01T05:30:00+05:30", true, stamp(At(10000, 1, 1))},
		{"10000-01-01", true, stamp(At(10000, 1, 1))},
		{"22001-03-01Z", true, stamp(At(22001, 3, 1))},
		// Six digits, a year the class cannot hold, or digits read as seconds before.
		{"100000-01-01T00:00:00Z", false, std::nullopt},
		{"32768-01-01T00:00:00Z", true, std::nullopt},
		{"10000", true, stamp(ZeroDateAt((2 * 3600 + 46 * 60) * 1000))},
		// Anything after the zone, or a zone that is not one.
		{"2024-03-05T07:08:09Zjunk", false, std::nullopt},
		{"2024-03-05T07:08:09 Z", false, std::nullopt},
		{"2024-03-05T07:08:09.5X", false, std::nullopt},
		{"2024-03-05T07:08:09+02:00:30", false, std::nullopt},
		{"2024-03-05T07:08:09+24:00", false, std::nullopt},
		{"2024-03-05T07:08:09+02:60", false, std::nullopt},
		{"2024-03-05T07:08:09+2:0", true, stamp(At(2024, 3, 5, 5, 8, 9))},
		{"2024-03-05x", false, std::nullopt},
		{"12:30:15 pm", false, std::nullopt},
		{"12:30:", false, std::nullopt},
		{"3725s", false, std::nullopt},
		{"3725Z", false, std::nullopt},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.text);
		VTime t = At(2001, 1, 1);
		EXPECT_EQ(t.FromRfc3339String(VString(row.text)), row.read);
		ASSERT_EQ(t.IsNull(), !row.stamp.has_value());
		if (row.stamp)
		{
			EXPECT_EQ(t.GetStamp(), *row.stamp);
		}
	}
}

// Offsets with seconds are written in whole minutes, the time moved to match: Monrovia's first instant of
// 1970 is no longer read back 30 s off.
TEST(VTimeTextRoundTripTest, OffsetsWithSecondsAreWrittenInWholeMinutes)
{
	struct Row
	{
		const char* zone;
		VTime time;
		const char* expected;
	};
	const Row rows[] = {
		{"<-004430>0:44:30", At(1970, 1, 1), "1969-12-31T23:16:00-00:44"},
		{"<-004430>0:44:30", At(1970, 1, 1, 0, 0, 29, 999), "1969-12-31T23:16:29-00:44"},
		{"<+055328>-5:53:28", At(1850, 6, 1, 12), "1850-06-01T17:53:00+05:53"},
		{"<+02>-2", At(9999, 12, 31, 23, 0, 0), "10000-01-01T01:00:00+02:00"},
		{"<-02>2", At(10000, 1, 1, 1), "9999-12-31T23:00:00-02:00"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.expected);
		test::ScopedSystemZone zone(row.zone);
		VString text;
		row.time.GetRfc3339String(text, 0);
		EXPECT_EQ(Text(text), row.expected);
		VTime back;
		EXPECT_TRUE(back.FromRfc3339String(text));
		EXPECT_EQ(back.GetMilliseconds(), WholeSeconds(row.time.GetMilliseconds()));
	}
}

}  // namespace
}  // namespace velk
