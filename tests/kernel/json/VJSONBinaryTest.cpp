// Binary JSON: the exact bytes of the form, shared containers and cycles kept through a round trip, data cut
// short or corrupted at every byte (answered with an error, never read out of bounds), the writer's limits,
// native payloads through the factory, the Base64 embedding in JSON text, and the "$ref" pointers the
// reader resolves its references with.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/json/VJSONArray.h"
#include "kernel/json/VJSONBinaryImporter.h"
#include "kernel/json/VJSONBinaryWriter.h"
#include "kernel/json/VJSONObject.h"
#include "kernel/json/VJSONObjectFactory.h"
#include "kernel/json/VJSONPointerResolver.h"
#include "kernel/json/VJSONValue.h"
#include "kernel/values/VCompareOptions.h"
#include "kernel/values/VTime.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace velk {
namespace {

using ByteVector = std::vector<uint8_t>;

// Builds expected forms and hand-made inputs, little-endian.
class Bytes
{
public:
	// Appends one raw byte. The tests also use it for payload bytes that are not tags, as in
	// Tag(1).Tag(2).Tag(3) for the payload 01 02 03.
	Bytes& Tag(uint8_t tag)
	{
		fData.push_back(tag);
		return *this;
	}
	// U16, U32 and U64 all go through _Little with 2, 4 or 8 bytes, keeping only the low bytes of
	// the value. U16(0xFFFF) gives FF FF, the object end marker in the rows below.
	Bytes& U16(uint64_t value) { return _Little(value, 2); }
	Bytes& U32(uint64_t value) { return _Little(value, 4); }
	Bytes& U64(uint64_t value) { return _Little(value, 8); }
	// A number is the number tag followed by the eight bytes of the IEEE double's bit pattern, low
	// byte first. 1.0 has the pattern 0x3FF0000000000000, so it goes out as 00 00 00 00 00 00 F0
	// 3F.
	Bytes& Number(double number) { return Tag(JSON_number).U64(std::bit_cast<uint64_t>(number)); }
	// Each UTF-16 code unit becomes two bytes, so a character outside the basic plane takes two
	// units and four bytes.
	Bytes& Units(std::u16string_view text)
	{
		for (const char16_t unit : text)
			U16(unit);
		return *this;
	}
	// Tag, u32 length and units: a string or a reference.
	Bytes& Text(uint8_t tag, std::u16string_view text) { return Tag(tag).U32(text.size()).Units(text); }
	// A property name has a u16 unit count and no tag, unlike Text, whose count is a u32.
	Bytes& Name(std::u16string_view name) { return U16(name.size()).Units(name); }
	// Returns a copy, so a Bytes can go on growing after Get.
	ByteVector Get() const { return fData; }

private:
	// Byte i holds bits 8i to 8i+7, so U32(2) gives 02 00 00 00.
	Bytes& _Little(uint64_t value, int count)
	{
		for (int i = 0; i < count; ++i)
			fData.push_back(uint8_t(value >> (8 * i)));
		return *this;
	}
	ByteVector fData;
};

// The writer is built with option 0. Its status is only handed back through error, so callers that
// pass none read only the bytes. The bytes are returned even when writing failed.
ByteVector Write(const VJSONValue& value, VError* error = nullptr)
{
	VJSONBinaryWriter writer(0);
	VJSONBinaryWriter::Buffer buffer;
	const VError result = writer.StreamValue(value, buffer);
	if (error != nullptr)
		*error = result;
	return ByteVector(buffer.GetDataPtr(), buffer.GetDataPtr() + buffer.GetDataSize());
}

// Only the importer's status comes back, and out is filled by GetValue.
VError Read(const ByteVector& bytes, VJSONValue& out)
{
	VJSONBinaryImporter importer(bytes.data(), bytes.size());
	return importer.GetValue(out);
}

// Properties are set in the order listed, which is the order the exact byte rows expect them in
// the output.
VJSONValue Object(std::initializer_list<std::pair<const char*, VJSONValue>> properties)
{
	VJSONValue object(JSON_object);
	for (const auto& property : properties)
		object.SetProperty(VString(property.first), property.second);
	return object;
}

VJSONValue Array(std::initializer_list<VJSONValue> elements)
{
	VJSONValue array(JSON_array);
	for (const VJSONValue& element : elements)
		array.GetArray()->Push(element);
	return array;
}

// Pushing the value into its own array makes a cycle, since both refer to the same container. The
// writer must turn the inner occurrence into the reference "#".
VJSONValue SelfContainingArray()
{
	VJSONValue array(JSON_array);
	array.GetArray()->Push(array);
	return array;
}

// {"a": shared, "b": shared}
VJSONValue SharedUnderTwoNames()
{
	// Both properties get the one object, so the writer emits it once and writes a reference for
	// the second name.
	const VJSONValue shared = Object({{"n", VJSONValue(1.0)}});
	return Object({{"a", shared}, {"b", shared}});
}

// Runs action once the free stack has fallen below the writer's and reader's guard.
VError WithStackNearlySpent(const std::function<VError()>& action)
{
	// Each level of recursion holds at least this volatile 512-byte frame, so free stack shrinks
	// until it is below kMinFreeStack. The action then runs there.
	volatile char pad[512];
	pad[0] = 1;
	const VError result = VTaskMgr::Get()->GetCurrentFreeStackSize() < VJSONBinaryWriter::kMinFreeStack
		? action()
		: WithStackNearlySpent(action);
	// Reading pad after the call keeps this frame alive until action returns, so the recursion is
	// not turned into a loop that reuses one frame.
	pad[1] = pad[0];
	return result;
}

// Builds depth arrays, each holding the next. current is reassigned to the child, and pushes into
// it reach the same container root holds. Nested(1) is a single empty array.
VJSONValue Nested(int depth)
{
	VJSONValue root(JSON_array);
	VJSONValue current = root;
	for (int level = 1; level < depth; ++level)
	{
		VJSONValue child(JSON_array);
		current.GetArray()->Push(child);
		current = child;
	}
	return root;
}

// The tags below can be traced from the rows: null 0, false 1, true 2, string 3, object 5, array
// 6, undefined 7, date 8, reference 255. An object's properties end with the name count 0xFFFF.
TEST(VJSONBinary, ExactBytes)
{
	const VJSONValue shared(JSON_object);
	struct Row
	{
		const char* name;
		VJSONValue value;
		ByteVector bytes;
	};
	// First row: the object tag, then name "a", an array of count 2 holding 1.0 and the string
	// "x", then name "b" with the true tag, then the end marker.
	const Row rows[] = {
		{"object with an array", Object({{"a", Array({VJSONValue(1.0), VJSONValue(VString("x"))})}, {"b", VJSONValue(JSON_true)}}),
			Bytes().Tag(5).Name(u"a").Tag(6).U32(2).Number(1.0).Text(3, u"x").Name(u"b").Tag(2).U16(0xFFFF).Get()},
		{"array containing itself", SelfContainingArray(), Bytes().Tag(6).U32(1).Text(255, u"#").Get()},
		{"shared object written once", Object({{"a", shared}, {"b", shared}}),
			Bytes().Tag(5).Name(u"a").Tag(5).U16(0xFFFF).Name(u"b").Text(255, u"#/a").U16(0xFFFF).Get()},
		{"name escaped in a reference", Object({{"x/y~", shared}, {"r", shared}}),
			Bytes().Tag(5).Name(u"x/y~").Tag(5).U16(0xFFFF).Name(u"r").Text(255, u"#/x~1y~0").U16(0xFFFF).Get()},
		{"index path", Object({{"a", Array({VJSONValue(JSON_null), shared})}, {"b", shared}}),
			Bytes().Tag(5).Name(u"a").Tag(6).U32(2).Tag(0).Tag(5).U16(0xFFFF).Name(u"b").Text(255, u"#/a/1").U16(0xFFFF).Get()},
		{"scalars", Array({VJSONValue(JSON_null), VJSONValue(JSON_false), VJSONValue(JSON_undefined), VJSONValue(VString()),
						VJSONValue(-0.5)}),
			Bytes().Tag(6).U32(5).Tag(0).Tag(1).Tag(7).Text(3, u"").Number(-0.5).Get()},
		{"null containers", Array({VJSONValue(static_cast<VJSONObject*>(nullptr)), VJSONValue(static_cast<VJSONArray*>(nullptr))}),
			Bytes().Tag(6).U32(2).Tag(0).Tag(0).Get()},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		VError error = VE_UNKNOWN_ERROR;
		EXPECT_EQ(Write(row.value, &error), row.bytes);
		EXPECT_EQ(error, VE_OK);
	}

	// A date is tag 8 followed by its milliseconds as a u64.
	VTime time;
	time.FromUTCTime(2024, 2, 29, 0, 0, 0, 0);
	EXPECT_EQ(Write(VJSONValue(time)), Bytes().Tag(8).U64(uint64_t(time.GetMilliseconds())).Get());
	VString pointer;
	// A null path gives the pointer to the root, "#", the same text the self-containing array's
	// reference carries.
	VJSONBinaryWriter::BuildPathPointerString(nullptr, pointer);
	EXPECT_EQ(to_string(pointer), "#");
}

TEST(VJSONBinary, RoundTripKeepsKindsAndIdentity)
{
	VJSONValue cyclic(JSON_object);
	cyclic.SetProperty(VString("self"), cyclic);
	VTime time;
	time.FromUTCTime(2024, 2, 29, 0, 0, 0, 0);
	const VJSONValue samples[] = {SharedUnderTwoNames(), SelfContainingArray(), cyclic,
		Array({VJSONValue(time), VJSONValue(JSON_undefined), VJSONValue(VString(u"\u00E9t\u00E9 \xD83D\xDE00")),
			VJSONValue(1e300), VJSONValue(JSON_null), Object({{"", VJSONValue(JSON_true)}})})};
	for (const VJSONValue& sample : samples)
	{
		// Each sample is written, read back and written again; equal bytes prove the reader
		// rebuilt sharing and cycles.
		const ByteVector bytes = Write(sample);
		VJSONValue back;
		ASSERT_EQ(Read(bytes, back), VE_OK);
		// Writing what was read gives the same bytes: kinds, order, sharing and cycles all came back.
		EXPECT_EQ(Write(back), bytes);
	}

	// Besides equal bytes, the identities themselves are checked: one object under both names, and
	// each container pointing back to itself.
	VJSONValue back;
	ASSERT_EQ(Read(Write(samples[0]), back), VE_OK);
	EXPECT_NE(back.GetProperty(VString("a")).GetObject(), nullptr);
	EXPECT_EQ(back.GetProperty(VString("a")).GetObject(), back.GetProperty(VString("b")).GetObject());
	ASSERT_EQ(Read(Write(samples[1]), back), VE_OK);
	EXPECT_EQ(back.GetArray()->GetAt(0).GetArray(), back.GetArray());
	ASSERT_EQ(Read(Write(samples[2]), back), VE_OK);
	EXPECT_EQ(back.GetProperty(VString("self")).GetObject(), back.GetObject());
	ASSERT_EQ(Read(Write(samples[3]), back), VE_OK);
	int16 year = 0, month = 0, day = 0;
	EXPECT_TRUE(back.GetArray()->GetAt(0).GetDate(&year, &month, &day));
	// Packing the date into one number compares year, month and day at once: 2024, 2, 29 gives
	// 20240229.
	EXPECT_EQ(year * 10000 + month * 100 + day, 20240229);
	EXPECT_TRUE(back.GetArray()->GetAt(1).IsUndefined());
	EXPECT_TRUE(back.DeepEqualTo(samples[3], VCompareOptions()));

	// Starting from true shows that empty input is not an error and resets the value to undefined.
	VJSONValue nothing(JSON_true);
	EXPECT_EQ(Read({}, nothing), VE_OK);
	EXPECT_TRUE(nothing.IsUndefined());
}

// Every proper prefix of a form is data that ends early; flipped bytes give an error or some value. The
// sanitizers catch any read outside the data.
TEST(VJSONBinary, TruncatedAndCorruptedData)
{
	VTime time;
	time.FromUTCTime(2001, 9, 9, 0, 0, 0, 0);
	const VJSONValue samples[] = {SharedUnderTwoNames(), SelfContainingArray(),
		Object({{"a", Array({VJSONValue(1.0), VJSONValue(VString("xyz")), VJSONValue(time)})}, {"b", Object({})}})};
	for (const VJSONValue& sample : samples)
	{
		const ByteVector bytes = Write(sample);
		// Lengths run from 1 to size-1, so every cut is a proper prefix. Each must end with
		// VE_STREAM_EOF, both returned and posted as the task's last error.
		for (size_t length = 1; length < bytes.size(); ++length)
		{
			// Errors are flushed first so GetLastError reflects only this read.
			VTask::FlushErrors();
			VJSONValue out;
			ASSERT_EQ(Read(ByteVector(bytes.begin(), bytes.begin() + length), out), VE_STREAM_EOF) << length;
			EXPECT_EQ(VTask::GetLastError(), VE_STREAM_EOF);
		}
		for (size_t pos = 0; pos < bytes.size(); ++pos)
		{
			// The replacements include the tag and marker bytes and 0xFF and 0xFD from the
			// markers, plus one flipped bit of the original byte. Only an error from the accepted
			// three, or a value, may come out.
			for (const int flipped : {0x00, 0x01, 0x05, 0x06, 0x7F, 0x80, 0xFD, 0xFE, 0xFF, bytes[pos] ^ 0x20})
			{
				ByteVector corrupt = bytes;
				corrupt[pos] = uint8_t(flipped);
				VJSONValue out;
				const VError error = Read(corrupt, out);
				EXPECT_TRUE(error == VE_OK || error == VE_STREAM_EOF || error == VE_MEMORY_FULL) << pos << " " << error;
			}
		}
	}
	// A fixed seed repeats the same noise on every run. One byte in four is 0 to 8, a listed tag,
	// so the reader gets past the first byte more often.
	std::mt19937 random(1162);
	for (int round = 0; round < 2000; ++round)
	{
		ByteVector noise(random() % 40);
		for (uint8_t& byte : noise)
			byte = uint8_t(random() % 4 == 0 ? random() % 9 : random());
		VJSONValue out;
		const VError error = Read(noise, out);
		EXPECT_TRUE(error == VE_OK || error == VE_STREAM_EOF || error == VE_MEMORY_FULL) << round << " " << error;
	}
	VTask::FlushErrors();
}

TEST(VJSONBinary, UntrustedLengthsAndMarkers)
{
	// Builds depth arrays, each with count 1 except the innermost with count 0, without going
	// through the writer, whose own limit would stop deeper data.
	auto deep = [](int depth) {
		Bytes bytes;
		for (int level = 1; level < depth; ++level)
			bytes.Tag(6).U32(1);
		return bytes.Tag(6).U32(0).Get();
	};
	struct Row
	{
		const char* name;
		ByteVector bytes;
		VError error;
		JSONType type;
	};
	// An unlisted tag is followed by a u32 skip that counts its own four bytes. Skip 6 covers
	// those four plus the two bytes of U16(0), which the "skipped" row needs. Skips 0 and 3 are
	// below four and skip 7 needs three bytes where two remain, so all three end in VE_STREAM_EOF.
	const Row rows[] = {
		{"count beyond the bytes left", Bytes().Tag(6).U32(0x7FFFFFFF).Tag(0).Get(), VE_STREAM_EOF, JSON_undefined},
		{"negative count", Bytes().Tag(6).U32(0xFFFFFFFF).Get(), VE_STREAM_EOF, JSON_undefined},
		{"count -2 is undefined", Bytes().Tag(6).U32(0xFFFFFFFE).Get(), VE_OK, JSON_undefined},
		{"string length past the end", Bytes().Tag(3).U32(0xFFFFFFFF).U16('x').Get(), VE_STREAM_EOF, JSON_undefined},
		{"string one byte short", Bytes().Tag(3).U32(2).U16('x').Tag(0).Get(), VE_STREAM_EOF, JSON_undefined},
		{"number cut short", Bytes().Tag(4).U32(0).Get(), VE_STREAM_EOF, JSON_undefined},
		{"date cut short", Bytes().Tag(8).U16(1).Get(), VE_STREAM_EOF, JSON_undefined},
		{"unlisted tag skip of 0", Bytes().Tag(9).U32(0).Get(), VE_STREAM_EOF, JSON_undefined},
		{"unlisted tag skip of 3", Bytes().Tag(200).U32(3).Get(), VE_STREAM_EOF, JSON_undefined},
		{"unlisted tag skip past the end", Bytes().Tag(9).U32(7).U16(0).Get(), VE_STREAM_EOF, JSON_undefined},
		{"unlisted tag skipped", Bytes().Tag(6).U32(2).Tag(254).U32(6).U16(0).Tag(2).Get(), VE_OK, JSON_array},
		{"object marker for undefined", Bytes().Tag(5).U16(0xFFFE).Get(), VE_OK, JSON_undefined},
		{"object without its marker", Bytes().Tag(5).Tag(0xFF).Get(), VE_STREAM_EOF, JSON_undefined},
		{"name past the end", Bytes().Tag(5).U16(5).U16('a').Get(), VE_STREAM_EOF, JSON_object},
		{"long name length passed over", Bytes().Tag(5).U16(0x8000).U16(0xFFFF).Get(), VE_OK, JSON_object},
		{"payload header cut short", Bytes().Tag(5).U16(0xFFFD).U32(0x41424344).U32(0).Get(), VE_STREAM_EOF, JSON_object},
		{"payload past the end", Bytes().Tag(5).U16(0xFFFD).U32(0x41424344).U64(3).U16(0).Get(), VE_STREAM_EOF, JSON_object},
		{"unknown payload passed over", Bytes().Tag(5).U16(0xFFFD).U32(0x41424344).U64(2).U16(0).Get(), VE_OK, JSON_object},
		{"class reference passed over", Bytes().Tag(5).Name(u"k").Tag(2).U16(0xFFFD).U32(0x2A2A2A2A).U64(8).Name(u"n").Name(u"C").Get(),
			VE_OK, JSON_object},
		{"reference at the root", Bytes().Text(255, u"#").Get(), VE_OK, JSON_undefined},
		{"reference to nowhere", Bytes().Tag(6).U32(1).Text(255, u"#/9").Get(), VE_OK, JSON_array},
		{"containers as deep as text allows", deep(256), VE_OK, JSON_array},
		{"containers deeper", deep(257), VE_STACK_OVERFLOW, JSON_array},
	};
	// Each row checks the status twice, returned and posted on the task, and also the type of
	// whatever was built before the read stopped.
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		VTask::FlushErrors();
		VJSONValue out;
		EXPECT_EQ(Read(row.bytes, out), row.error);
		EXPECT_EQ(VTask::GetLastError(), row.error);
		EXPECT_EQ(out.GetType(), row.type);
	}
	// rows[10], rows[18] and rows[20] are the skipped tag, the class reference and the reference
	// to nowhere; reordering the rows breaks these indexes.
	VJSONValue out;
	ASSERT_EQ(Read(rows[10].bytes, out), VE_OK);
	EXPECT_EQ(out.GetArray()->GetAt(1).GetType(), JSON_true);
	// Marker 0xFFFD takes a signature, a u64 size and that many bytes; the row's eight bytes are
	// Name("n") and Name("C"), 2+2+2+2, passed over while "k" is kept.
	ASSERT_EQ(Read(rows[18].bytes, out), VE_OK);
	EXPECT_EQ(out.GetProperty(VString("k")).GetType(), JSON_true);
	ASSERT_EQ(Read(rows[20].bytes, out), VE_OK);
	EXPECT_TRUE(out.GetArray()->GetAt(0).IsUndefined());
	VTask::FlushErrors();
}

// A native implementation whose payload is a few bytes of its own.
class Payload : public VObject, public IJSONObject
{
public:
	// The signature is written after the 0xFFFD marker and is what the factory looks creators up
	// by.
	static constexpr uint32 kSignature = 0x54657374;  // Test

	explicit Payload(std::string bytes, bool writes = true) : fBytes(std::move(bytes)), fWrites(writes) {}
	uint32 IJSON_GetBinarySignature() const override { return kSignature; }
	// The u64 size is written before the bytes, matching the size field the reader expects after
	// the signature.
	EJSONStatus IJSON_WriteToBuffer(VMemoryBuffer<1024, 2, 1048576>& buffer, uint64* error) override
	{
		if (!fWrites)
			return IJSONObject::IJSON_WriteToBuffer(buffer, error);
		const uint64 size = fBytes.size();
		buffer.AddData(&size, sizeof(size));
		buffer.AddData(fBytes.data(), size);
		return eJSONStatusHandled;
	}
	// Only the data and its size are used; the reader hands over exactly the payload bytes, which
	// are copied.
	static IJSONObject* Create(VJSONObject*, uint32, const void* data, size_t size, VRefPtr<VJSONObject>&, uint64*)
	{
		return new Payload(std::string(static_cast<const char*>(data), size));
	}

	std::string fBytes;
	bool fWrites;
};

TEST(VJSONBinary, WriterLimitsAndNativePayloads)
{
	VTask::FlushErrors();
	VJSONBinaryWriter writer(0);
	// The buffer has no allocator, so even one number makes the writer report VE_MEMORY_FULL and
	// post it on the task.
	VJSONBinaryWriter::Buffer frozen(nullptr);  // without an allocator the buffer cannot grow
	EXPECT_EQ(writer.StreamValue(VJSONValue(1.0), frozen), VE_MEMORY_FULL);
	EXPECT_EQ(VTask::GetLastError(), VE_MEMORY_FULL);

	VError error = VE_OK;
	// A name of 32767 units is written and one of 32768 is refused.
	Write(Object({{std::string(32767, 'n').c_str(), VJSONValue(JSON_null)}}), &error);
	EXPECT_EQ(error, VE_OK);
	Write(Object({{std::string(32768, 'n').c_str(), VJSONValue(JSON_null)}}), &error);
	EXPECT_EQ(error, VE_INVALID_PARAMETER);
	// The writer stops at the same depth the reader accepts: 256 levels pass, 257 give
	// VE_STACK_OVERFLOW.
	Write(Nested(256), &error);
	EXPECT_EQ(error, VE_OK);
	Write(Nested(257), &error);
	EXPECT_EQ(error, VE_STACK_OVERFLOW);

	// These bytes are made on a full stack, so the read below is the only part that runs short of
	// stack.
	const ByteVector nested = Write(Nested(2));
	EXPECT_EQ(WithStackNearlySpent([&] {
		VError result = VE_OK;
		Write(Nested(2), &result);
		return result;
	}),
		VE_STACK_OVERFLOW);
	EXPECT_EQ(WithStackNearlySpent([&] {
		VJSONValue out;
		return Read(nested, out);
	}),
		VE_STACK_OVERFLOW);

	// Payloads: written after the signature, recreated by the registered creator, passed over otherwise.
	VJSONObjectFactory* factory = VJSONObjectFactory::Get();
	// The object carries Payload as its native implementation, alongside an ordinary property.
	VRefPtr<Payload> implementation(new Payload("\x01\x02\x03"), true);
	VRefPtr<VJSONObject> object(new VJSONObject(nullptr, implementation.Get(), false), true);
	object->SetProperty(VString("own"), VJSONValue(2.0));
	const ByteVector bytes = Write(VJSONValue(object.Get()));
	// After the property come the payload marker, the signature, the size 3 and the bytes 01 02
	// 03, with no 0xFFFF end marker after them.
	EXPECT_EQ(bytes, Bytes().Tag(5).Name(u"own").Number(2.0).U16(0xFFFD).U32(Payload::kSignature).U64(3).Tag(1).Tag(2).Tag(3).Get());
	EXPECT_FALSE(factory->IsSignatureSupported(Payload::kSignature));
	VJSONValue back;
	// Without a registered creator the payload is passed over and the object comes back with no
	// implementation.
	ASSERT_EQ(Read(bytes, back), VE_OK);
	EXPECT_EQ(back.GetObject()->GetImplementation(), nullptr);
	ASSERT_TRUE(factory->RegisterSignature(Payload::kSignature, &Payload::Create));
	EXPECT_TRUE(factory->IsSignatureSupported(Payload::kSignature));
	ASSERT_EQ(Read(bytes, back), VE_OK);
	const auto* recreated = dynamic_cast<const Payload*>(back.GetObject()->GetImplementation());
	ASSERT_NE(recreated, nullptr);
	EXPECT_EQ(recreated->fBytes, "\x01\x02\x03");
	EXPECT_EQ(back.GetProperty(VString("own")).GetNumber(), 2.0);
	// Unregistering a second time answers false, which also shows the first call removed the
	// signature.
	EXPECT_TRUE(factory->UnRegisterSignature(Payload::kSignature));
	EXPECT_FALSE(factory->UnRegisterSignature(Payload::kSignature));

	VRefPtr<Payload> silent(new Payload("", false), true);
	VRefPtr<VJSONObject> unwritable(new VJSONObject(nullptr, silent.Get(), false), true);
	Write(VJSONValue(unwritable.Get()), &error);
	EXPECT_EQ(error, MakeVError(kVELK_SIGNATURE, 915));
	VTask::FlushErrors();
}

// Under option 2048 what the text cannot carry travels as Base64 binary, and the parser reads it back.
TEST(VJSONBinary, TextEmbedding)
{
	// Option 2048 with quotes makes Stringify fall back to Base64 binary for what plain text
	// cannot hold.
	constexpr uint32 kFallback = 2048 | VString::kJSON_WITH_QUOTES;
	const VJSONValue samples[] = {SharedUnderTwoNames(), SelfContainingArray()};
	for (const VJSONValue& sample : samples)
	{
		VString text;
		ASSERT_EQ(sample.Stringify(text, kFallback), VE_OK);
		// rfind from position 0 returning 0 checks that the text starts with the binary wrapper
		// object.
		EXPECT_EQ(to_string(text).rfind("{\"__PRIVATE_BINARY_OBJECT\":\"", 0), 0u) << to_string(text);
		VJSONValue back;
		ASSERT_EQ(back.ParseFromString(text), VE_OK);
		// The results are compared through their binary forms, which also hold sharing and cycles.
		EXPECT_EQ(Write(back), Write(sample));
		// Embedded inside other text it is read back in place too.
		VJSONValue outer;
		ASSERT_EQ(outer.ParseFromString(VString(("[1," + to_string(text) + "]").c_str())), VE_OK);
		EXPECT_EQ(Write(outer.GetArray()->GetAt(1)), Write(sample));
	}
	VString plain;
	// An object with nothing shared stays plain text under the same option.
	ASSERT_EQ(Object({{"a", VJSONValue(1.0)}}).Stringify(plain, kFallback), VE_OK);
	EXPECT_EQ(to_string(plain), "{\"a\":1}");

	VJSONValue notBase64;
	// A value that is not Base64 is left as an ordinary string property.
	ASSERT_EQ(notBase64.ParseFromString(VString("{\"__PRIVATE_BINARY_OBJECT\":\"#!\"}")), VE_OK);
	EXPECT_EQ(to_string(notBase64.GetProperty(VString("__PRIVATE_BINARY_OBJECT")).GetString()), "#!");
	VJSONValue corrupt;
	// "A/8=" is the bytes 03 FF: a string cut short.
	EXPECT_EQ(corrupt.ParseFromString(VString("{\"__PRIVATE_BINARY_OBJECT\":\"A/8=\"}")), VE_STREAM_EOF);
	VTask::FlushErrors();
}

// A container shared under two names comes back shared whatever the first name holds: the reference
// to it names the first occurrence in a form the reader resolves back to that name, in the binary form and
// in its text embedding.
TEST(VJSONBinary, ReferencesFindTheirTargetUnderEveryName)
{
	// The names cover percent escapes, the pointer escapes ~0 and ~1, slashes, hashes, dots,
	// spaces and characters outside the basic plane. The loop adds every printable ASCII character
	// that is not a letter or digit.
	std::vector<std::u16string> names = {u"", u"%", u"%25", u"a%20b", u"%41", u"%e9", u"%C3%A9", u"%zz", u"%%41", u"~0", u"~1",
		u"~01", u"x/y~", u"a#b", u"#", u"..", u" ", u"\u00e9", u"\U0001F600", u"a\U0001D11Eb", u"\u2028"};
	for (char c = 0x21; c < 0x7F; ++c)
	{
		if (!std::isalnum(static_cast<unsigned char>(c)))
			names.push_back(std::u16string(1, char16_t(c)));
	}
	constexpr uint32 kFallback = 2048 | VString::kJSON_WITH_QUOTES;
	for (const std::u16string& name : names)
	{
		// The name is built from its UTF-16 units, so surrogate pairs reach VString intact.
		const VString first(name.data(), int32(name.size()));
		SCOPED_TRACE(to_string(first));
		// The shared object one step down, under the name twice over, and met again at the top.
		const VJSONValue shared = Object({{"n", VJSONValue(1.0)}});
		VJSONValue inner(JSON_object);
		inner.SetProperty(first, shared);
		VJSONValue root(JSON_object);
		root.SetProperty(first, inner);
		// "zz_again" is set after the nested name, so the object is first met at first/first and
		// the later reference must point there.
		root.SetProperty(VString("zz_again"), shared);

		VError error = VE_OK;
		const ByteVector bytes = Write(root, &error);
		ASSERT_EQ(error, VE_OK);
		VJSONValue back;
		ASSERT_EQ(Read(bytes, back), VE_OK);
		const VJSONObject* again = back.GetProperty(VString("zz_again")).GetObject();
		EXPECT_NE(again, nullptr) << "the reference was not resolved";
		// The reference must resolve to the very object at first/first, not to a copy.
		EXPECT_EQ(again, back.GetProperty(first).GetProperty(first).GetObject());

		VString text;
		ASSERT_EQ(root.Stringify(text, kFallback), VE_OK);
		VJSONValue parsed;
		ASSERT_EQ(parsed.ParseFromString(text), VE_OK);
		const VJSONObject* parsedAgain = parsed.GetProperty(VString("zz_again")).GetObject();
		EXPECT_NE(parsedAgain, nullptr);
		EXPECT_EQ(parsedAgain, parsed.GetProperty(first).GetProperty(first).GetObject());
	}
}

TEST(VJSONPointerResolver, ResolvesInTheRootDocument)
{
	const VJSONValue list = Array({VJSONValue(10.0), VJSONValue(20.0), VJSONValue(30.0)});
	const VJSONValue root = Object({{"c/d", VJSONValue(1.0)}, {"m~n", VJSONValue(2.0)}, {"x~1", VJSONValue(3.0)},
		{"", VJSONValue(4.0)}, {"list", list}});
	struct Row
	{
		const char* pointer;
		double number;
		int error;
	};
	VTask::FlushErrors();
	// Each row pairs a pointer with its number or its expected recorded code. "#/x~01" reaches
	// "x~1" because ~0 becomes ~ before the 1 is read, and "#/" names the empty property.
	const Row rows[] = {{"#/c~1d", 1, 0}, {"#/m~0n", 2, 0}, {"#/x~01", 3, 0}, {"#/", 4, 0}, {"#/list/2", 30, 0},
		{"#/list/01", 0, 907}, {"#/list/-", 0, 909}, {"#/list/7", 0, 906}, {"#/list/x", 0, 907}, {"#/list/1/z", 0, 910},
		{"#c", 0, 907}, {"#/none", 0, 906}, {"other.json#/a", 0, 913}, {"https://host/a.json#/a", 0, 909}};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.pointer);
		// A new resolver for each row keeps its error list to this row, so GetAt(0) is that row's
		// error.
		VRefPtr<VJSONPointerResolver> resolver(new VJSONPointerResolver(root), true);
		VRefPtr<VJSONObject> reference(new VJSONObject(nullptr, nullptr, false), true);
		reference->SetPropertyAsString(VJSONPointerResolver::sRefPropertyName, VString(row.pointer));
		VJSONValue result;
		// The call answers true for any object holding "$ref", even when resolving fails; the
		// failure is in the result and the recorded errors.
		EXPECT_TRUE(resolver->ResolveOnePointer(reference.Get(), false, result));
		if (row.error == 0)
		{
			EXPECT_EQ(result.GetNumber(), row.number);
			EXPECT_EQ(resolver->GetErrors(), nullptr);
			continue;
		}
		EXPECT_TRUE(result.IsUndefined());
		ASSERT_NE(resolver->GetErrors(), nullptr);
		const VJSONValue recorded = resolver->GetErrors()->GetAt(0);
		EXPECT_EQ(recorded.GetProperty(VString("code")).GetNumber(), row.error);
		EXPECT_EQ(to_string(recorded.GetProperty(VString("pointerURI")).GetString()), row.pointer);
	}
	// Nothing is raised on the caller's context, and an object without "$ref" is no reference.
	EXPECT_EQ(VTask::GetLastError(), VE_OK);
	VRefPtr<VJSONPointerResolver> resolver(new VJSONPointerResolver(root), true);
	VJSONValue result;
	// An object without "$ref" answers false and the result is that same object.
	EXPECT_FALSE(resolver->ResolveOnePointer(root.GetObject(), false, result));
	EXPECT_EQ(result.GetObject(), root.GetObject());

	// Followed references: one met on the way is replaced by its target; one that leads into itself is a cycle.
	VJSONValue chained = Object({{"to", Object({{"$ref", VJSONValue(VString("#/list"))}})}, {"list", list}});
	VRefPtr<VJSONPointerResolver> following(new VJSONPointerResolver(chained), true);
	VRefPtr<VJSONObject> reference(new VJSONObject(nullptr, nullptr, false), true);
	reference->SetPropertyAsString(VJSONPointerResolver::sRefPropertyName, VString("#/to/1"));
	EXPECT_TRUE(following->ResolveOnePointer(reference.Get(), true, result));
	EXPECT_EQ(result.GetNumber(), 20.0);
	// The pointer goes through "a", which is the reference itself, so following it would loop; the
	// resolver records an error with code 908 instead.
	VJSONValue looping = Object({{"a", Object({{"$ref", VJSONValue(VString("#/a/b"))}})}});
	VRefPtr<VJSONPointerResolver> cycle(new VJSONPointerResolver(looping), true);
	EXPECT_TRUE(cycle->ResolveOnePointer(looping.GetProperty(VString("a")).GetObject(), true, result));
	EXPECT_TRUE(result.IsUndefined());
	ASSERT_NE(cycle->GetErrors(), nullptr);
	EXPECT_EQ(cycle->GetErrors()->GetAt(0).GetProperty(VString("code")).GetNumber(), 908);
}

}  // namespace
}  // namespace velk
