// The bag's JSON forms: the exact text of bags compact and pretty, lists of one bag as objects, markers and
// scalar array items, JSON text and values read back, and the shared workloads through a bag and text twice.
#include "containers/VValueBag.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "containers/VBagTestHelpers.h"
#include "containers/VBagArray.h"
#include "kernel/json/VJSONImporter.h"
#include "kernel/json/VJSONObject.h"
#include "kernel/json/VJSONValue.h"
#include "kernel/strings/VString.h"
#include "kernel/values/VTime.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VErrorBase.h"

namespace velk {
namespace {

using test::Text;
using test::StBag;
using test::AddChild;

TEST(VValueBagJSONTest, BagsAreWrittenAsTheirExactText)
{
	struct Row
	{
		const char* fName;
		// Fills the fresh, empty bag that the row starts from. Each row runs its lambda once, on a
		// bag that no other row shares.
		std::function<void(VValueBag&)> fFill;
		// Passed to GetJSONString as it stands. The rows use 0, 8, 32 and 8 | 32, and the expected
		// texts show what each value changes: 8 indents with tabs and line feeds, and 32 writes a
		// lone child as an object.
		uint32 fOptions;
		std::u16string fExpected;
	};
	// The rows pin the list rules. Two children of one name give an array. A single child also
	// gives an array, unless it carries "____objectunic" or option 32 is set. The names
	// "____objectunic" and "____property_name_in_jsarray" are never written themselves.
	const Row rows[] = {
		{"empty", [](VValueBag&) {}, 0, u"{}"},
		{"two children", [](VValueBag& b) { b.SetLong8("n", 5); AddChild(b, "c"); AddChild(b, "c"); }, 0, u"{\"n\":5,\"c\":[{},{}]}"},
		{"object marker", [](VValueBag& b) { b.SetLong8("n", 5); AddChild(b, "c")->SetBool("____objectunic", true); }, 0, u"{\"n\":5,\"c\":{}}"},
		{"one unmarked child", [](VValueBag& b) { AddChild(b, "c")->SetLong8("x", 1); }, 0, u"{\"c\":[{\"x\":1}]}"},
		{"option 32", [](VValueBag& b) { AddChild(b, "c")->SetLong8("x", 1); AddChild(b, "d"); AddChild(b, "d"); }, 32, u"{\"c\":{\"x\":1},\"d\":[{},{}]}"},
		{"skipped marker first", [](VValueBag& b) { b.SetBool("____objectunic", true); b.SetBool("____property_name_in_jsarray", true); b.SetLong8("x", 1); }, 0, u"{\"x\":1}"},
		{"scalar items", [](VValueBag& b) {
			 // Each child holds only "____FakeArrayElement", so "a" is written as the scalar array
			 // [1,"x"] rather than as an array of two objects.
			 AddChild(b, "a")->SetLong8("____FakeArrayElement", 1);
			 AddChild(b, "a")->SetString("____FakeArrayElement", VString("x"));
		 }, 0, u"{\"a\":[1,\"x\"]}"},
		{"scalar item under option 32", [](VValueBag& b) { AddChild(b, "a")->SetBool("____FakeArrayElement", false); }, 32, u"{\"a\":false}"},
		{"character data", [](VValueBag& b) { b.SetString(VValueBag::CDataAttributeName(), VString("t")); }, 0, u"{\"__CDATA\":\"t\"}"},
		{"values", [](VValueBag& b) {
			 b.SetString("s", VString("q\"\\\t\x01/é"));
			 b.SetBool("t", true);
			 b.SetReal("r", 2.5);
			 // 3.0 is expected as 3, with no fraction, while 2.5 keeps its fraction.
			 b.SetReal("w", 3.0);
			 // -9007199254740993 lies past 2^53 = 9007199254740992, so the row expects every digit
			 // of the 64-bit value back exactly.
			 b.SetLong8("big", -9007199254740993LL);
			 b.SetString("é", VString("k"));
		 }, 0, u"{\"s\":\"q\\\"\\\\\\t\\u0001/é\",\"t\":true,\"r\":2.5,\"w\":3,\"big\":-9007199254740993,\"é\":\"k\"}"},
		{"time", [](VValueBag& b) {
			 VTime time;
			 // A time at midnight UTC is expected as the date alone ("2024-03-05"). The time at
			 // 13:04:05.006 is expected in full, with milliseconds and a Z suffix.
			 time.FromUTCTime(2024, 3, 5, 0, 0, 0, 0);
			 b.SetTime("day", time);
			 time.FromUTCTime(2024, 3, 5, 13, 4, 5, 6);
			 b.SetTime("at", time);
		 }, 0, u"{\"day\":\"2024-03-05\",\"at\":\"2024-03-05T13:04:05.006Z\"}"},
		{"pretty", [](VValueBag& b) { b.SetLong8("n", 5); AddChild(b, "c"); AddChild(b, "c"); }, 8,
			u"\n{\n\t\"n\" : 5,\n\t\"c\" : \n\t[\n\t\t{\n\t\t},\n\t\t{\n\t\t}\n\t]\n}"},
		{"pretty object", [](VValueBag& b) { AddChild(b, "c")->SetLong8("x", 1); }, 8 | 32, u"\n{\n\t\"c\" : \n\t{\n\t\t\"x\" : 1\n\t}\n}"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		StBag bag;
		row.fFill(*bag);
		// Starts non-empty, so the comparison also shows that GetJSONString replaces the text
		// instead of appending to it.
		VString json("left over");
		EXPECT_EQ(bag->GetJSONString(json, row.fOptions), VE_OK);
		EXPECT_EQ(Text(json), row.fExpected);
	}
}

TEST(VValueBagJSONTest, JSONTextAndValuesAreReadIntoTheBag)
{
	struct Row
	{
		const char* fName;
		const char* fText;
		uint32 fOptions;
		// The bag's compact text afterwards.
		std::u16string fExpected;
		// Whether "d" afterwards reads back as a non-null time. Both date rows expect true, with
		// or without kJSON_NON_AMBIGUOUS_DATES.
		bool fDate;
	};
	// The first row's expected text moves __CDATA to the front, keeps the other properties in
	// order and drops the empty array "e".
	const Row rows[] = {
		{"properties, objects and arrays", "{\"a\":[1,\"x\",{\"y\":true}],\"b\":{\"c\":2.5},\"__CDATA\":\"t\",\"e\":[]}", 0,
			u"{\"__CDATA\":\"t\",\"a\":[1,\"x\",{\"y\":true}],\"b\":{\"c\":2.5}}", false},
		{"ISO date without the option", "{\"d\":\"2024-03-05T13:04:05Z\"}", 0, u"{\"d\":\"2024-03-05T13:04:05Z\"}", true},
		{"non-ambiguous dates", "{\"d\":\"2024-03-05T13:04:05Z\"}", VValueBag::kJSON_NON_AMBIGUOUS_DATES, u"{\"d\":\"2024-03-05T13:04:05Z\"}", true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		StBag bag;
		ASSERT_EQ(bag->FromJSONString(VString(row.fText), row.fOptions), VE_OK);
		VString json;
		// The result is not checked here, because FromJSONString already succeeded; only the
		// resulting text matters.
		bag->GetJSONString(json, 0);
		EXPECT_EQ(Text(json), row.fExpected);
		VTime time;
		// The first row has no "d" at all, so GetTime must answer false there.
		EXPECT_EQ(bag->GetTime("d", time) && !time.IsNull(), row.fDate);
	}

	// A JSON object goes into a bag and comes back as an equal object.
	VJSONValue source;
	// The value goes into a bag and back out. Both are then compared as stringified text, so
	// property order, numbers, booleans and nesting must all survive.
	ASSERT_EQ(source.ParseFromString(VString("{\"name\":\"x\",\"list\":[1,2],\"sub\":{\"k\":false}}")), VE_OK);
	StBag bag;
	ASSERT_EQ(bag->FromJSONValue(source), VE_OK);
	VJSONValue back;
	ASSERT_EQ(bag->GetJSONValue(back), VE_OK);
	VString a;
	VString b;
	source.Stringify(a);
	back.Stringify(b);
	EXPECT_EQ(Text(b), Text(a));

	// A value that is not an object leaves the bag as it was and says why.
	StErrorContextInstaller scope(false, true);
	// A string value is refused with VE_JSON_MALFORMED, and the installed error context collects
	// that error instead of letting it reach the caller.
	EXPECT_EQ(bag->FromJSONValue(VJSONValue(VString("text"))), VE_JSON_MALFORMED);
	// Of the round-tripped bag only "name" is an attribute ("list" and "sub" became elements). A
	// count of 1 shows the refused value neither cleared nor added anything.
	EXPECT_EQ(bag->GetAttributesCount(), 1);
	VError error = VE_OK;
	StBag empty;
	// Even an empty bag builds an object and leaves error at VE_OK. The caller holds that object
	// and releases it.
	VJSONObject* object = empty->BuildJSONObject(error);
	ASSERT_NE(object, nullptr);
	EXPECT_EQ(error, VE_OK);
	object->Release();
}

// A name no key can hold is refused with an error that names it, and only its property is left out: the
// properties after it, scalars, objects and arrays alike, are read.
TEST(VValueBagJSONTest, RefusedNamesLeaveOutTheirPropertyAlone)
{
	// 256 bytes is one past the 255-byte name that the last row shows is still accepted.
	const std::string tooLong(256, 'k');
	const std::string longest(255, 'k');
	struct Row
	{
		const char* fName;
		std::string fText;
		std::u16string fExpected;
		VError fError;
		std::string fRefused;
	};
	// Refusal is local. In "empty name inside", only the nameless array within "o" is dropped
	// while "z" stays. The expected text writes "b" before "o" because scalars come before
	// objects.
	const Row rows[] = {
		{"empty name", "{\"a\":1,\"\":2,\"b\":3}", u"{\"a\":1,\"b\":3}", VE_INVALID_PARAMETER, ""},
		{"empty name of an object", "{\"\":{\"x\":1},\"b\":[1,{\"y\":2}]}", u"{\"b\":[1,{\"y\":2}]}", VE_INVALID_PARAMETER, ""},
		{"empty name inside", "{\"o\":{\"\":[1,2],\"z\":true},\"b\":3}", u"{\"b\":3,\"o\":{\"z\":true}}", VE_INVALID_PARAMETER, ""},
		{"name over 255 bytes", "{\"" + tooLong + "\":\"v\",\"b\":3}", u"{\"b\":3}", VE_INVALID_PARAMETER, tooLong},
		{"255 bytes", "{\"" + longest + "\":1}", u"{\"" + std::u16string(255, u'k') + u"\":1}", VE_OK, ""},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		StErrorContextInstaller scope(false, true);
		StBag bag;
		EXPECT_EQ(bag->FromJSONString(VString(row.fText.c_str()), 0), row.fError);
		VString json;
		bag->GetJSONString(json, 0);
		EXPECT_EQ(Text(json), row.fExpected);
		// The last error in the context must be the same code that FromJSONString returned, VE_OK
		// included.
		EXPECT_EQ(scope.GetLastError(), row.fError);
		if (row.fError != VE_OK)
		{
			VErrorBase* error = scope.GetLast();
			ASSERT_NE(error, nullptr);
			VString refused;
			// The error carries the refused name under "p1": an empty string for the empty names,
			// or all 256 bytes for the long one.
			EXPECT_TRUE(error->GetString(VString("p1"), refused));
			// A widening copy byte by byte is enough, because the refused names here are ASCII or
			// empty.
			EXPECT_EQ(Text(refused), std::u16string(row.fRefused.begin(), row.fRefused.end()));
		}
	}
	// A malformed text after a refused name answers its own error.
	StErrorContextInstaller scope(false, true);
	StBag bag;
	// A refused "" followed by a missing value yields VE_JSON_MALFORMED, not VE_INVALID_PARAMETER.
	EXPECT_EQ(bag->FromJSONString(VString("{\"\":1,\"b\":}"), 0), VE_JSON_MALFORMED);
}

// Reads the named workload whole, as raw bytes, from the bench-data folder beside the test data. A
// file that is absent or cannot be opened gives an empty string, which the caller treats as
// absent.
std::string ReadWorkload(const char* name)
{
	std::ifstream file(std::string(VELK_TEST_DATA_DIR) + "/../bench-data/json/" + name + ".json", std::ios::binary);
	if (!file)
		return {};
	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(VValueBagJSONTest, WorkloadsGoThroughABagAndTextTwice)
{
	// Counts the workloads actually found, so the test is skipped rather than passing with nothing
	// checked.
	int read = 0;
	for (const char* name : {"twitter", "citm_catalog"})
	{
		SCOPED_TRACE(name);
		const std::string bytes = ReadWorkload(name);
		if (bytes.empty())
			continue;
		++read;
		VString source;
		source.FromBlock(bytes.data(), bytes.size(), 7);
		// The first pass puts attributes before elements and drops empty arrays; from then on the text holds.
		VString texts[2];
		// Two passes. The first reads the source file and the second reads the first pass's
		// output. Each pass writes its bag's text into its own slot.
		for (VString& text : texts)
		{
			StBag bag;
			// &text == texts is true only for the first slot, which therefore reads the source;
			// the second slot reads texts[0].
			ASSERT_EQ(bag->FromJSONString(&text == texts ? source : texts[0]), VE_OK);
			ASSERT_EQ(bag->GetJSONString(text), VE_OK);
		}
		// Nothing at the top is lost on the way.
		VJSONValue before;
		VJSONValue after;
		ASSERT_EQ(before.ParseFromString(source), VE_OK);
		ASSERT_EQ(after.ParseFromString(texts[0]), VE_OK);
		ASSERT_NE(after.GetObject(), nullptr);
		// Only the top-level property count is compared, because the first pass reorders
		// attributes before elements and drops empty arrays.
		EXPECT_EQ(after.GetObject()->GetPropertyCount(), before.GetObject()->GetPropertyCount());
		// The second text must equal the first: after one pass through a bag, the trip through
		// text is stable.
		EXPECT_TRUE(Text(texts[1]) == Text(texts[0]));
	}
	if (read == 0)
		GTEST_SKIP() << "the shared JSON workloads are absent";
}

}  // namespace
}  // namespace velk
