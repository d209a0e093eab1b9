// Packed dictionaries at scale: removals in every order leave the rest readable and in order, the lookup
// index stays at most half full whatever the count, a removal neither rebuilds nor compacts until removed
// slots are as many as live ones, and the binary form carries exactly the index the stored layout describes,
// checked against a model of that layout.
#include "containers/VPackedDictionary_with_backstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "containers/VBagArray.h"
#include "containers/VBagTestHelpers.h"
#include "containers/VPackedDictionary.h"
#include "containers/VValueBag.h"
#include "kernel/values/VLong8.h"
#include "kernel/values/VPtrStream.h"

namespace velk {
namespace {

using Attributes = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;
using test::StBag;

// Append moves the slots: end() is only meaningful once it has returned.
bool Appended(Attributes& attributes, const std::string& key, int64 value)
{
	const auto slot = attributes.Append(StPackedDictionaryKey(key.c_str()), VLong8(value));
	return slot != attributes.end();
}

std::string Name(int i)
{
	return "key_" + std::to_string(i);
}

// The orders in which a test removes the keys 0..count-1.
enum class Pattern
{
	kFrontToBack,
	kBackToFront,
	kOddThenEven,
	kRandom,
};

std::vector<int> RemovalOrder(int count, Pattern pattern)
{
	std::vector<int> order;
	switch (pattern)
	{
		case Pattern::kFrontToBack:
			for (int i = 0; i < count; ++i)
				order.push_back(i);
			break;
		case Pattern::kBackToFront:
			for (int i = count - 1; i >= 0; --i)
				order.push_back(i);
			break;
		case Pattern::kOddThenEven:
			for (int i = 1; i < count; i += 2)
				order.push_back(i);
			for (int i = 0; i < count; i += 2)
				order.push_back(i);
			break;
		case Pattern::kRandom:
			for (int i = 0; i < count; ++i)
				order.push_back(i);
			std::shuffle(order.begin(), order.end(), std::mt19937(uint32(count)));
			break;
	}
	return order;
}

// Every key present reads its value, every key removed is absent, the names come in insertion order, and
// the binary form reads back as the same bag.
void ExpectBag(const VValueBag& bag, int count, const std::vector<bool>& present)
{
	int expected = 0;
	for (int i = 0; i < count; ++i)
	{
		int64 value = -1;
		const bool found = bag.GetLong8(StPackedDictionaryKey(Name(i).c_str()), value);
		ASSERT_EQ(found, bool(present[size_t(i)])) << Name(i);
		if (found)
		{
			ASSERT_EQ(value, i) << Name(i);
			++expected;
		}
		const VBagArray* list = bag.GetElements(StPackedDictionaryKey(Name(i).c_str()));
		ASSERT_EQ(list != nullptr, bool(present[size_t(i)])) << Name(i);
	}
	ASSERT_EQ(bag.GetAttributesCount(), expected);
	ASSERT_EQ(bag.GetElementNamesCount(), expected);
	// Names in insertion order, through the walk and by position.
	int last = -1;
	const VValueBag::VPackedAttributes& attributes = bag.GetAttributes();
	for (auto slot = attributes.begin(); slot != attributes.end(); ++slot)
	{
		size_t length = 0;
		const char* bytes = attributes._GetKeyBytes(*slot, length);
		const std::string name(bytes, length);
		ASSERT_EQ(name.rfind("key_", 0), 0u) << name << " of " << length << " bytes";
		const int number = std::stoi(name.substr(4));
		ASSERT_GT(number, last);
		last = number;
	}
	last = -1;
	for (int32 n = 1; n <= bag.GetElementNamesCount(); ++n)
	{
		VString name;
		ASSERT_NE(bag.GetNthElementName(n, &name), nullptr);
		const std::u16string units = test::Text(name);
		const int number = std::stoi(std::string(units.begin() + 4, units.end()));
		ASSERT_GT(number, last);
		last = number;
	}
	StBag back;
	ASSERT_EQ(test::Read(*back, test::Written(bag, false), false), VE_OK);
	ASSERT_EQ(test::Written(*back, false), test::Written(bag, false));
}

// Keys removed in every order, with lookups and writes between, from dictionaries compacted at each removal
// to ones that wait; removed names then come back at the end.
TEST(VPackedDictionaryRemovalTest, RemovalsInEveryOrderLeaveTheRestReadable)
{
	struct Case
	{
		int fCount;
		Pattern fPattern;
	};
	const Case cases[] = {{3, Pattern::kFrontToBack}, {7, Pattern::kOddThenEven}, {40, Pattern::kFrontToBack}, {40, Pattern::kBackToFront},
		{40, Pattern::kRandom}, {700, Pattern::kOddThenEven}, {2000, Pattern::kFrontToBack}, {2000, Pattern::kRandom}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.fCount << " keys, pattern " << int(c.fPattern));
		StBag bag;
		for (int i = 0; i < c.fCount; ++i)
		{
			ASSERT_TRUE(bag->SetLong8(StPackedDictionaryKey(Name(i).c_str()), i));
			StBag child;
			ASSERT_TRUE(bag->AddElement(StPackedDictionaryKey(Name(i).c_str()), child.fBag));
		}
		std::vector<bool> present(size_t(c.fCount), true);
		const std::vector<int> order = RemovalOrder(c.fCount, c.fPattern);
		const size_t checks = std::max<size_t>(1, order.size() / 8);
		for (size_t step = 0; step < order.size(); ++step)
		{
			const int removed = order[step];
			ASSERT_TRUE(bag->RemoveAttribute(StPackedDictionaryKey(Name(removed).c_str())));
			ASSERT_FALSE(bag->RemoveAttribute(StPackedDictionaryKey(Name(removed).c_str())));
			ASSERT_TRUE(bag->RemoveElements(StPackedDictionaryKey(Name(removed).c_str())));
			present[size_t(removed)] = false;
			if (step % checks == 0 || step + 1 == order.size())
			{
				ExpectBag(*bag, c.fCount, present);
				if (HasFatalFailure())
					return;
			}
		}
		// Names removed come back, after the others.
		for (int i = c.fCount - 1; i >= 0; i -= 3)
		{
			ASSERT_TRUE(bag->SetLong8(StPackedDictionaryKey(Name(i).c_str()), i));
			StBag child;
			ASSERT_TRUE(bag->AddElement(StPackedDictionaryKey(Name(i).c_str()), child.fBag));
			present[size_t(i)] = true;
		}
		EXPECT_EQ(bag->GetAttributesCount(), int32(std::count(present.begin(), present.end(), true)));
		for (int i = 0; i < c.fCount; ++i)
		{
			int64 value = -1;
			EXPECT_EQ(bag->GetLong8(StPackedDictionaryKey(Name(i).c_str()), value), bool(present[size_t(i)]));
		}
	}
}

// The lookup index is at most half full at any count, the counts where the stored layout's index is
// nearly full among them; a removal leaves it as it was until removed slots are as many as live ones.
TEST(VPackedDictionaryRemovalTest, TheLookupIndexStaysHalfEmptyAndRemovalsDoNotRebuildIt)
{
	Attributes attributes;
	const size_t nearlyFull[] = {6, 10, 11, 22, 23, 102, 103, 5778, 9349, 24000, 64080};
	size_t next = 0;
	for (int i = 0; i < 64080; ++i)
	{
		ASSERT_TRUE(Appended(attributes, Name(i), i));
		const size_t count = size_t(i) + 1;
		ASSERT_GE(attributes._GetLookupIndexCapacity(), count < 6 ? 0 : 2 * count) << count;
		if (next < std::size(nearlyFull) && count == nearlyFull[next])
		{
			++next;
			EXPECT_LE(attributes._GetLookupIndexCapacity(), 4 * count + 16) << count;
			EXPECT_GE(attributes._GetIndexSize(), count);
			EXPECT_EQ(attributes._Find(StPackedDictionaryKey("absent")), attributes.end());
		}
	}
	EXPECT_EQ(attributes._GetIndexSize(), 103681u) << "the stored layout's index, as it always grew";

	const size_t capacity = attributes._GetLookupIndexCapacity();
	const size_t total = attributes.GetCount();
	size_t removed = 0;
	for (int i = 0; removed < total / 2 - 1; i += 2, ++removed)
	{
		ASSERT_TRUE(attributes.Clear(StPackedDictionaryKey(Name(i).c_str())));
		ASSERT_EQ(attributes._GetRemovedCount(), removed + 1) << "nothing compacted yet";
		ASSERT_EQ(attributes._GetLookupIndexCapacity(), capacity) << "nor rebuilt";
	}
	// One more makes the removed slots as many as the live ones: the dictionary closes up.
	ASSERT_TRUE(attributes.Clear(StPackedDictionaryKey(Name(int(2 * removed)).c_str())));
	EXPECT_EQ(attributes._GetRemovedCount(), 0u);
	EXPECT_EQ(attributes.GetCount(), total - removed - 1);
	int64 value = 0;
	for (int i = 1; i < 64080; i += 998)
	{
		VLong8 out;
		ASSERT_TRUE(attributes.GetValue(StPackedDictionaryKey(Name(i).c_str()), out)) << i;
		value += out.Get();
	}
	EXPECT_GT(value, 0);
}

// The stored layout's index as its description has it, kept beside a dictionary: put slot by slot, rebuilt
// for the count when an append finds it full or after a removal, empty below 6 keys.
class StoredIndexModel
{
public:
	void Appended(const std::string& key)
	{
		fKeys.push_back(key);
		if (fEntries.empty())
		{
			if (fKeys.size() >= 6)
				_Rebuild();
		}
		else if (!_Put(Hash(key), uint32(fKeys.size() - 1)))
		{
			_Rebuild();
		}
	}
	void Removed(const std::string& key)
	{
		fKeys.erase(std::find(fKeys.begin(), fKeys.end(), key));
		if (fKeys.size() >= 6)
			_Rebuild();
		else
			fEntries.clear();
	}
	const std::vector<uint32>& Entries() const { return fEntries; }

private:
	static uint32 Hash(const std::string& key) { return StPackedDictionaryKey::GetHashCode(key.data(), key.size()); }
	bool _Put(uint32 hash, uint32 slot)
	{
		for (size_t step = 0; step < fEntries.size(); ++step)
		{
			uint32& entry = fEntries[(hash + step) % fEntries.size()];
			if (entry == 0xFFFFFFFFu)
			{
				entry = slot;
				return true;
			}
		}
		return false;
	}
	void _Rebuild()
	{
		fEntries.assign(_VHashKeyMap::_ComputeHashVectorSize(fKeys.size()), 0xFFFFFFFFu);
		for (size_t i = 0; i < fKeys.size(); ++i)
			_Put(Hash(fKeys[i]), uint32(i));
	}

	std::vector<std::string> fKeys;
	std::vector<uint32> fEntries;
};

// The index section of a keys block written by the dictionary: empty when it carries none.
std::vector<uint32> WrittenIndex(const Attributes& attributes)
{
	VPtrStream stream;
	EXPECT_EQ(stream.OpenWriting(), VE_OK);
	EXPECT_EQ(attributes.WriteToStream(&stream, true), VE_OK);
	stream.CloseWriting();
	const uint8* bytes = static_cast<const uint8*>(stream.GetUnderlyingData().fData);
	uint32 keyBytes = 0;
	std::memcpy(&keyBytes, bytes + 4, 4);
	const uint8* at = bytes + 8 + keyBytes;
	std::vector<uint32> entries;
	if (*at++ == 1)
	{
		uint32 size = 0;
		std::memcpy(&size, at, 4);
		entries.resize(size);
		std::memcpy(entries.data(), at + 4, size_t(size) * 4);
	}
	return entries;
}

// Written after appends, removals, copies and a read, the index is the one the layout's description gives,
// entry for entry: readers of stored bags find what they always found.
TEST(VPackedDictionaryRemovalTest, TheStoredIndexIsTheOneTheLayoutDescribes)
{
	std::mt19937 random(58);
	Attributes attributes;
	StoredIndexModel model;
	std::vector<std::string> live;
	int made = 0;
	for (int step = 0; step < 3000; ++step)
	{
		const uint32 draw = random() % 10;
		if (draw < 7 || live.size() < 4)
		{
			const std::string key = (random() % 3 == 0 ? "a_much_longer_key_of_the_bag_" : "k") + std::to_string(made++);
			ASSERT_TRUE(Appended(attributes, key, made));
			model.Appended(key);
			live.push_back(key);
		}
		else if (draw < 9)
		{
			const size_t which = random() % live.size();
			ASSERT_TRUE(attributes.Clear(StPackedDictionaryKey(live[which].c_str())));
			model.Removed(live[which]);
			live.erase(live.begin() + ptrdiff_t(which));
		}
		else if (random() % 2 == 0)
		{
			// A copy, and a dictionary read back, write what their source writes and grow from there.
			Attributes copy(attributes);
			attributes = copy;
		}
		else
		{
			VPtrStream stream;
			ASSERT_EQ(stream.OpenWriting(), VE_OK);
			ASSERT_EQ(attributes.WriteToStream(&stream, true), VE_OK);
			stream.CloseWriting();
			ASSERT_EQ(stream.OpenReading(), VE_OK);
			ASSERT_EQ(attributes.ReadFromStream(&stream), VE_OK);
			stream.CloseReading();
		}
		if (step % 50 == 0 || step > 2950)
		{
			ASSERT_EQ(WrittenIndex(attributes), live.size() >= 6 ? model.Entries() : std::vector<uint32>()) << "step " << step << ", " << live.size() << " keys";
		}
	}
}

}  // namespace
}  // namespace velk
