// Compact name -> value stores under every value bag: the keys packed one after the other in one UTF-8
// buffer, one slot per key in insertion order, and a hash index built only once a dictionary grows to
// 6 keys (most bags hold a handful of attributes, which a linear scan finds faster than any index). Lookups,
// appends and removals cost about the same at any size.
#pragma once

#include "kernel/VExport.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "containers/StPackedDictionaryKey.h"
#include "kernel/memory/VObject.h"
#include "runtime/VError.h"

namespace velk {

class VBagArray;
class VStream;

// The hash index the binary form carries (Part of the stored layout, read by every reader of stored bags):
// entry (hash modulo size) holds the number of the first slot put there, or kEMPTY; a slot put where the
// entry is taken goes to the next empty entry, wrapping. Sizes come from a fixed table of primes. The
// dictionaries look keys up through their own index (_VKeyIndex) and build this one only to write it.
class VELK_API _VHashKeyMap
{
public:
	static constexpr uint32 kEMPTY = 0xFFFFFFFFu;

	// Entries to allocate for n keys: a prime well above n, from a fixed table.
	static size_t _ComputeHashVectorSize(size_t n);

	// size entries, all empty; 0 frees the index. False (index left empty) when memory is short.
	bool Rebuild(size_t size);
	// Stores slot at the first empty entry from hash modulo size on, wrapping; false when the table is full
	// or empty.
	bool Put(uint32 hash, uint32 slot);
	// How far from entry (wrapping) the first empty entry lies; limit when none lies within limit entries.
	// Probing goes through here a block of entries at a time: right before a table fills up, runs of taken
	// entries grow long.
	size_t FindEmpty(size_t entry, size_t limit) const;

	// The entry at position (below GetSize()).
	uint32 GetEntry(size_t position) const { return fEntries[position]; }

	// Binary form: the entry count, then every entry (a slot number or kEMPTY), all as uint32 in the stream's
	// byte order.
	VError WriteToStream(VStream* stream) const;
	// Reads that form into this index, replacing it. An entry count beyond the bytes left gives velk 200, no
	// memory velk 100; the index is then empty.
	VError Rebuild(VStream* stream);

	bool IsEmpty() const { return fEntries.empty(); }
	size_t GetSize() const { return fEntries.size(); }
	void Clear() { std::vector<uint32>().swap(fEntries); }

private:
	size_t _ScanRange(size_t from, size_t to) const;

	std::vector<uint32> fEntries;
};

// The index a dictionary finds its keys through: open addressing with linear probing over a power-of-two
// table at most half full (so a probe stays short whatever the count), each entry holding a slot number
// and the key's hash; the home entry is taken from the hash's bits mixed, so that keys whose hashes run
// in sequence do not crowd one run. Removal shifts the entries behind back, leaving no marker behind.
class VELK_API _VKeyIndex
{
public:
	static constexpr uint32 kEMPTY = 0xFFFFFFFFu;

	// The smallest capacity keeping count keys at most half the table (16 at least).
	static size_t CapacityFor(size_t count);

	bool IsEmpty() const { return fEntries.empty(); }
	size_t GetCapacity() const { return fEntries.size(); }
	size_t GetUsed() const { return fUsed; }
	void Clear()
	{
		std::vector<Entry>().swap(fEntries);
		fUsed = 0;
	}
	// Rehashes every entry into a table of capacity entries (a power of two holding them at most half
	// full); false, index unchanged, when memory is short.
	bool Resize(size_t capacity);
	// Whether one more entry keeps the table at most half full.
	bool HasRoomForOneMore() const { return (fUsed + 1) * 2 <= fEntries.size(); }

	// The entry holding a slot for which matches(slot) is true among those put with hash (found true), or
	// the empty entry that ends the probe (found false). The index must not be empty.
	template <class MATCHES>
	size_t Probe(uint32 hash, MATCHES matches, bool& found) const
	{
		size_t position = _Home(hash);
		for (;;)
		{
			const Entry& entry = fEntries[position];
			if (entry.fSlot == kEMPTY)
			{
				found = false;
				return position;
			}
			if (entry.fHash == hash && matches(entry.fSlot))
			{
				found = true;
				return position;
			}
			position = (position + 1) & (fEntries.size() - 1);
		}
	}
	uint32 GetSlot(size_t position) const { return fEntries[position].fSlot; }
	// Puts slot at position, which a probe for hash just ended on (empty), with no change since.
	void SetAt(size_t position, uint32 hash, uint32 slot)
	{
		fEntries[position] = Entry{slot, hash};
		++fUsed;
	}
	// Puts slot where a probe for hash ends. The table must have room (HasRoomForOneMore).
	void Insert(uint32 hash, uint32 slot);
	// Empties the entry at position, shifting back the entries of the run behind it that may move there.
	void Erase(size_t position);
	// Every slot number n becomes numbers[n] (the slots were renumbered; none of those in the index went).
	void Renumber(const std::vector<uint32>& numbers);

private:
	struct Entry
	{
		uint32 fSlot;
		uint32 fHash;
	};

	size_t _Home(uint32 hash) const
	{
		// Fibonacci hashing: the product's top bits, as many as the table's size needs.
		return size_t(uint32(hash * 0x9E3779B1u) >> fShift);
	}

	std::vector<Entry> fEntries;
	size_t fUsed = 0;
	uint32 fShift = 32;
};

// Walks the live slots of a dictionary: a removed slot stays in its place (marked by its key offset) until
// the dictionary is compacted, and the walk steps over it. SLOT may be const.
template <class SLOT>
class VPackedSlotIterator
{
public:
	using iterator_category = std::forward_iterator_tag;
	using value_type = std::remove_const_t<SLOT>;
	using difference_type = ptrdiff_t;
	using pointer = SLOT*;
	using reference = SLOT&;

	// The key offset of a removed slot.
	static constexpr size_t kDEAD = ~size_t(0);

	VPackedSlotIterator() = default;
	// At the first live slot from at on.
	VPackedSlotIterator(SLOT* at, SLOT* end) : fAt(at), fEnd(end) { _SkipDead(); }
	operator VPackedSlotIterator<const SLOT>() const { return VPackedSlotIterator<const SLOT>(fAt, fEnd); }

	SLOT& operator*() const { return *fAt; }
	SLOT* operator->() const { return fAt; }
	VPackedSlotIterator& operator++()
	{
		++fAt;
		_SkipDead();
		return *this;
	}
	VPackedSlotIterator operator++(int)
	{
		VPackedSlotIterator before = *this;
		++*this;
		return before;
	}
	friend bool operator==(const VPackedSlotIterator& a, const VPackedSlotIterator& b) { return a.fAt == b.fAt; }
	friend bool operator!=(const VPackedSlotIterator& a, const VPackedSlotIterator& b) { return a.fAt != b.fAt; }

	// The slot itself, for the dictionary.
	SLOT* _Get() const { return fAt; }

private:
	void _SkipDead()
	{
		while (fAt != fEnd && fAt->fKeyOffset == kDEAD)
			++fAt;
	}

	SLOT* fAt = nullptr;
	SLOT* fEnd = nullptr;
};

// Base of both dictionaries over a slot type whose first field, fKeyOffset, is the offset of the slot's key
// in the key buffer (one length byte, then the UTF-8 bytes). Keys are unique only as far as callers look
// them up before appending.
//
// Removing a key costs about a lookup: its slot is marked removed and taken out of the index, and the
// dictionary is compacted (slots, keys and values moved down, the index renumbered) only once removed slots
// are as many as live ones, or at once in a small dictionary. Iteration steps over removed slots.
//
// Two indexes are kept apart. Lookups go through _VKeyIndex, which grows before it is half full. The binary
// form carries the index the stored layout describes (_VHashKeyMap): its size follows the dictionary's
// history as it always has (built for the count when the dictionary reaches 6 keys, rebuilt for the count
// when an append finds it full and after a removal or a reordering, taken from the stream when read), and
// it is built for the writing only, slots put in their order.
//
// Like the standard containers, a dictionary has no lock: const operations may run on several threads at
// once, a modification may not run beside anything else. That is why the index is kept up to date by the
// modifications themselves and never built by a lookup.
template <class SLOT>
class VELK_API VPackedDictionary_base : public VObject
{
public:
	using SlotVector = std::vector<SLOT>;
	using iterator = VPackedSlotIterator<SLOT>;
	using const_iterator = VPackedSlotIterator<const SLOT>;

	// From this many keys on, lookups go through the index.
	static constexpr size_t kINDEX_THRESHOLD = 6;
	// Dictionaries of at most this many slots are compacted at each removal.
	static constexpr size_t kCOMPACT_AT_ONCE = 32;
	static constexpr size_t kDEAD = iterator::kDEAD;

	VPackedDictionary_base() = default;
	// Copies the live keys and slots, and builds the copy's own index. When memory is short the copy is
	// empty.
	VPackedDictionary_base(const VPackedDictionary_base& other) { _CopyBase(other); }
	VPackedDictionary_base& operator=(const VPackedDictionary_base&) = delete;
	~VPackedDictionary_base() override = default;

	size_t GetCount() const { return fSlots.size() - fDead; }
	bool IsEmpty() const { return GetCount() == 0; }

	iterator begin() { return iterator(fSlots.data(), fSlots.data() + fSlots.size()); }
	iterator end() { return iterator(fSlots.data() + fSlots.size(), fSlots.data() + fSlots.size()); }
	const_iterator begin() const { return const_iterator(fSlots.data(), fSlots.data() + fSlots.size()); }
	const_iterator end() const { return const_iterator(fSlots.data() + fSlots.size(), fSlots.data() + fSlots.size()); }

	// The live slot at the 0-based position n, end() past the count. Immediate unless slots were removed
	// since the last compaction (a walk from the start then).
	iterator _GetNth(size_t n) { return iterator(fSlots.data() + _NthSlotNumber(n), fSlots.data() + fSlots.size()); }
	const_iterator _GetNth(size_t n) const { return const_iterator(fSlots.data() + _NthSlotNumber(n), fSlots.data() + fSlots.size()); }

	// Where a key that a lookup did not find would go in the index; only good for appending that key before
	// the dictionary changes otherwise.
	using FreeEntry = size_t;
	static constexpr FreeEntry kNO_FREE_ENTRY = ~size_t(0);

	// The slot of the key, or end(). Through the index when there is one; scans the slots otherwise (fewer
	// than 6 keys, or memory was short when the index was due). Writes nothing but outFree: for an absent
	// key, the index entry that ended the probe, which saves appending the key the same probe again.
	iterator _Find(const StPackedDictionaryKey& key, FreeEntry* outFree = nullptr) { return _SlotAt(_FindSlotNumber(key, outFree)); }
	const_iterator _Find(const StPackedDictionaryKey& key, FreeEntry* outFree = nullptr) const { return _SlotAt(_FindSlotNumber(key, outFree)); }

	// Appends the key and the slot (whose key offset is set here) without looking for the key first, and
	// records it in the index (at free, from a _Find of this key just before, when given), building the
	// index when the dictionary reaches 6 keys. Returns the new slot, or end() with the dictionary
	// unchanged when the key is longer than 255 bytes or memory is short.
	iterator _AppendKeyAndSlot(const StPackedDictionaryKey& key, const SLOT& slot, FreeEntry free = kNO_FREE_ENTRY);

	// The slot's key bytes (not terminated) and their count.
	const char* _GetKeyBytes(const SLOT& slot, size_t& outLength) const
	{
		outLength = fKeys[slot.fKeyOffset];
		return reinterpret_cast<const char*>(fKeys.data() + slot.fKeyOffset + 1);
	}

	// Entries of the hash index the binary form carries for this dictionary; 0 while it has none.
	size_t _GetIndexSize() const { return fStoredIndexSize; }
	// Entries of the lookup index; 0 while there is none.
	size_t _GetLookupIndexCapacity() const { return fIndex.GetCapacity(); }
	// Removed slots still in place.
	size_t _GetRemovedCount() const { return fDead; }
	// Slot numbers: a slot's place among all slots, removed ones counted, good until the next compaction or
	// reordering. _SlotAt gives the live slot at or after the number (end() past the last).
	size_t _GetSlotCount() const { return fSlots.size(); }
	size_t _SlotNumber(const_iterator slot) const { return size_t(slot._Get() - fSlots.data()); }
	iterator _SlotAt(size_t slotNumber) { return iterator(fSlots.data() + slotNumber, fSlots.data() + fSlots.size()); }
	const_iterator _SlotAt(size_t slotNumber) const { return const_iterator(fSlots.data() + slotNumber, fSlots.data() + fSlots.size()); }

	// Puts the live slots in the given order (order[i] is the position of the slot that becomes slot i; a
	// permutation of 0..count-1), each key moving with its slot. False with the dictionary unchanged when
	// memory is short or order is not a permutation.
	bool _Reorder(const std::vector<size_t>& order);

	// Keys block of the binary form (VPackedDictionaryStream.cpp): key count, key buffer length, the key
	// buffer, then 1 and the stored hash index for a dictionary of 6 keys or more when withIndex is set, else
	// 0. Removed keys are left out. Answers the stream's error, velk 100 when memory is short for the index.
	VError _WriteKeysToStream(VStream* stream, bool withIndex) const;
	// Reads a keys block into this dictionary, which the caller has emptied: one default slot per key, each
	// with its key offset. The data are not trusted: a count beyond the bytes left, or keys that do not end
	// exactly at the buffer's end, give velk 200 (stored in the stream). A stored index is kept (its size
	// written back later) only when every lookup through it finds its key; otherwise the dictionary counts
	// as one whose index was built from its keys. On failure the dictionary is left empty.
	VError _ReadKeysFromStream(VStream* stream);

protected:
	// Copies the live keys and slots and builds the index for them; false with this dictionary unchanged
	// when memory is short.
	bool _CopyBase(const VPackedDictionary_base& other);
	// Drops keys, slots and index; what the slots point to is the caller's.
	void _ClearBase()
	{
		std::vector<uint8>().swap(fKeys);
		SlotVector().swap(fSlots);
		fIndex.Clear();
		fDead = 0;
		fStoredIndexSize = 0;
	}

	bool _SlotHasKey(size_t slotNumber, const StPackedDictionaryKey& key) const
	{
		const size_t offset = fSlots[slotNumber].fKeyOffset;
		return offset != kDEAD && fKeys[offset] == key.GetKeyLength()
			&& StPackedDictionaryKey::SameBytes(key.GetKey(), reinterpret_cast<const char*>(fKeys.data() + offset + 1), fKeys[offset]);
	}

	// Marks the slot removed and takes it out of the index; what the slot points to is the caller's, and so
	// is the compaction that _NeedsCompaction then asks for.
	void _RemoveSlot(size_t slotNumber);
	// Whether removed slots are now enough to compact.
	bool _NeedsCompaction() const { return fDead > 0 && (fSlots.size() <= kCOMPACT_AT_ONCE || fDead * 2 >= fSlots.size()); }
	// Moves the live slots and their keys down over the removed ones, keeping their order, and renumbers
	// the index; numbers[n] receives slot n's new number (kEMPTY for a removed one) when given. What the
	// slots point to (values, backstore indexes) is the caller's. False, nothing changed, when memory is
	// short.
	bool _CompactSlots(std::vector<uint32>* numbers = nullptr);

	size_t _NthSlotNumber(size_t n) const;
	// The hash of the key of a live slot.
	uint32 _KeyHash(size_t slotNumber) const
	{
		size_t length = 0;
		const char* bytes = _GetKeyBytes(fSlots[slotNumber], length);
		return StPackedDictionaryKey::GetHashCode(bytes, length);
	}

	// The slot number of the key, or the slot count (and outFree, when given, set as _Find says). The scan
	// of a small dictionary is inline: it is the lookup of most bags.
	size_t _FindSlotNumber(const StPackedDictionaryKey& key, FreeEntry* outFree) const
	{
		if (outFree != nullptr)
			*outFree = kNO_FREE_ENTRY;
		const size_t count = fSlots.size();
		if (!fIndex.IsEmpty())
		{
			bool found = false;
			const size_t entry = fIndex.Probe(key.GetHashCode(), [&](uint32 slot) { return _SlotHasKey(slot, key); }, found);
			if (found)
				return fIndex.GetSlot(entry);
			if (outFree != nullptr)
				*outFree = entry;
			return count;
		}
		for (size_t i = 0; i < count; ++i)
		{
			if (_SlotHasKey(i, key))
				return i;
		}
		return count;
	}
	// Sizes the lookup index for the live count and puts every live slot; false (index empty) when memory
	// is short, lookups then scan the slots.
	bool _RebuildIndex();
	// The stored index's size once the dictionary was rebuilt for its count, as the layout has it: for 6 keys
	// or more, the table's size for the count; none below.
	void _ResetStoredIndexSize() { fStoredIndexSize = GetCount() >= kINDEX_THRESHOLD ? _VHashKeyMap::_ComputeHashVectorSize(GetCount()) : 0; }
	// After the slots changed wholesale: a lookup index for 6 keys or more, none below; the stored index
	// as rebuilt for the count.
	void _UpdateIndexForCount()
	{
		_ResetStoredIndexSize();
		if (GetCount() >= kINDEX_THRESHOLD)
			_RebuildIndex();
		else
			fIndex.Clear();
	}
	// The stored index for the live keys, numbered in their order, of fStoredIndexSize entries (the table's
	// size for the count should that not hold them all); false when memory is short.
	bool _BuildStoredIndex(_VHashKeyMap& index) const;
	// Whether the index just read from a stream fits the keys: at least one entry per key, every entry empty
	// or naming a slot, each slot once, and each key reachable from its home entry (hash modulo size)
	// through taken entries, as Put leaves them.
	bool _StoredIndexFits(const _VHashKeyMap& index) const;

	std::vector<uint8> fKeys;
	SlotVector fSlots;
	_VKeyIndex fIndex;
	size_t fDead = 0;
	size_t fStoredIndexSize = 0;
};

template <class SLOT>
bool VPackedDictionary_base<SLOT>::_CopyBase(const VPackedDictionary_base& other)
{
	try
	{
		std::vector<uint8> keys;
		SlotVector slots;
		if (other.fDead == 0)
		{
			keys = other.fKeys;
			slots = other.fSlots;
		}
		else
		{
			keys.reserve(other.fKeys.size());
			slots.reserve(other.GetCount());
			for (const SLOT& slot : other)
			{
				slots.push_back(slot);
				slots.back().fKeyOffset = keys.size();
				keys.insert(keys.end(), other.fKeys.begin() + ptrdiff_t(slot.fKeyOffset), other.fKeys.begin() + ptrdiff_t(slot.fKeyOffset + 1 + other.fKeys[slot.fKeyOffset]));
			}
		}
		fKeys.swap(keys);
		fSlots.swap(slots);
		fDead = 0;
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	_UpdateIndexForCount();
	return true;
}

template <class SLOT>
size_t VPackedDictionary_base<SLOT>::_NthSlotNumber(size_t n) const
{
	if (fDead == 0)
		return n < fSlots.size() ? n : fSlots.size();
	for (size_t i = 0; i < fSlots.size(); ++i)
	{
		if (fSlots[i].fKeyOffset != kDEAD && n-- == 0)
			return i;
	}
	return fSlots.size();
}

template <class SLOT>
void VPackedDictionary_base<SLOT>::_RemoveSlot(size_t slotNumber)
{
	if (!fIndex.IsEmpty())
	{
		bool found = false;
		const size_t entry = fIndex.Probe(_KeyHash(slotNumber), [slotNumber](uint32 slot) { return slot == slotNumber; }, found);
		if (found)
			fIndex.Erase(entry);
	}
	fSlots[slotNumber].fKeyOffset = kDEAD;
	++fDead;
	// The stored layout rebuilds its index for the new count after every removal.
	_ResetStoredIndexSize();
	if (GetCount() < kINDEX_THRESHOLD)
		fIndex.Clear();
}

template <class SLOT>
bool VPackedDictionary_base<SLOT>::_CompactSlots(std::vector<uint32>* numbers)
{
	std::vector<uint32> renumbered;
	try
	{
		renumbered.assign(fSlots.size(), _VKeyIndex::kEMPTY);
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	// In place, front to back: every live slot and key moves down or stays.
	size_t keyEnd = 0;
	size_t live = 0;
	for (size_t i = 0; i < fSlots.size(); ++i)
	{
		if (fSlots[i].fKeyOffset == kDEAD)
			continue;
		const size_t offset = fSlots[i].fKeyOffset;
		const size_t bytes = size_t(1) + fKeys[offset];
		std::memmove(fKeys.data() + keyEnd, fKeys.data() + offset, bytes);
		fSlots[live] = fSlots[i];
		fSlots[live].fKeyOffset = keyEnd;
		renumbered[i] = uint32(live);
		keyEnd += bytes;
		++live;
	}
	fKeys.resize(keyEnd);
	fSlots.resize(live);
	fDead = 0;
	if (!fIndex.IsEmpty())
		fIndex.Renumber(renumbered);
	if (numbers != nullptr)
		numbers->swap(renumbered);
	return true;
}

template <class SLOT>
bool VPackedDictionary_base<SLOT>::_Reorder(const std::vector<size_t>& order)
{
	const size_t count = GetCount();
	if (order.size() != count)
		return false;
	if (fDead > 0 && !_CompactSlots())
		return false;
	try
	{
		std::vector<bool> seen(count, false);
		std::vector<uint8> keys;
		SlotVector slots;
		keys.reserve(fKeys.size());
		slots.reserve(count);
		for (const size_t from : order)
		{
			if (from >= count || seen[from])
				return false;
			seen[from] = true;
			const size_t offset = fSlots[from].fKeyOffset;
			slots.push_back(fSlots[from]);
			slots.back().fKeyOffset = keys.size();
			keys.insert(keys.end(), fKeys.begin() + ptrdiff_t(offset), fKeys.begin() + ptrdiff_t(offset + 1 + fKeys[offset]));
		}
		fKeys.swap(keys);
		fSlots.swap(slots);
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	_UpdateIndexForCount();
	return true;
}

template <class SLOT>
bool VPackedDictionary_base<SLOT>::_RebuildIndex()
{
	_VKeyIndex index;
	if (!index.Resize(_VKeyIndex::CapacityFor(GetCount())))
	{
		fIndex.Clear();
		return false;
	}
	for (size_t i = 0; i < fSlots.size(); ++i)
	{
		if (fSlots[i].fKeyOffset != kDEAD)
			index.Insert(_KeyHash(i), uint32(i));
	}
	fIndex = std::move(index);
	return true;
}

template <class SLOT>
bool VPackedDictionary_base<SLOT>::_BuildStoredIndex(_VHashKeyMap& index) const
{
	const size_t count = GetCount();
	if (!index.Rebuild(fStoredIndexSize >= count && fStoredIndexSize > 0 ? fStoredIndexSize : _VHashKeyMap::_ComputeHashVectorSize(count)))
		return false;
	uint32 number = 0;
	for (size_t i = 0; i < fSlots.size(); ++i)
	{
		if (fSlots[i].fKeyOffset != kDEAD && !index.Put(_KeyHash(i), number++))
		{
			index.Clear();
			return false;
		}
	}
	return true;
}

template <class SLOT>
typename VPackedDictionary_base<SLOT>::iterator VPackedDictionary_base<SLOT>::_AppendKeyAndSlot(const StPackedDictionaryKey& key, const SLOT& slot, FreeEntry free)
{
	const size_t length = key.GetKeyLength();
	if (length > StPackedDictionaryKey::kMAX_KEY_LENGTH)
		return end();

	const size_t offset = fKeys.size();
	try
	{
		// Doubling keeps a long run of appends linear.
		if (fKeys.capacity() - offset < 1 + length)
			fKeys.reserve(std::max(offset + 1 + length, std::max<size_t>(128, 2 * fKeys.capacity())));
		if (fSlots.capacity() == fSlots.size())
			fSlots.reserve(std::max<size_t>(12, 2 * fSlots.capacity()));
	}
	catch (const std::bad_alloc&)
	{
		return end();
	}
	catch (const std::length_error&)
	{
		return end();
	}
	// Both vectors have their room now: nothing below can fail.
	fKeys.push_back(uint8(length));
	fKeys.insert(fKeys.end(), reinterpret_cast<const uint8*>(key.GetKey()), reinterpret_cast<const uint8*>(key.GetKey()) + length);
	fSlots.push_back(slot);
	fSlots.back().fKeyOffset = offset;
	const size_t slotNumber = fSlots.size() - 1;

	// The stored layout's index: built for the count at 6 keys, rebuilt for the count once full.
	const size_t count = GetCount();
	if (fStoredIndexSize == 0 ? count >= kINDEX_THRESHOLD : count > fStoredIndexSize)
		fStoredIndexSize = _VHashKeyMap::_ComputeHashVectorSize(count);

	// The lookup index grows before it is half full; without memory for it lookups scan the slots until a
	// later append manages to build it.
	if (fIndex.IsEmpty())
	{
		if (count >= kINDEX_THRESHOLD)
			_RebuildIndex();
	}
	else if (fIndex.HasRoomForOneMore())
	{
		if (free != kNO_FREE_ENTRY)
			fIndex.SetAt(free, key.GetHashCode(), uint32(slotNumber));
		else
			fIndex.Insert(key.GetHashCode(), uint32(slotNumber));
	}
	else if (fIndex.Resize(fIndex.GetCapacity() * 2))
	{
		fIndex.Insert(key.GetHashCode(), uint32(slotNumber));
	}
	else
	{
		fIndex.Clear();
	}
	return _SlotAt(slotNumber);
}

// Slot of the element dictionary: the key and one list of bags, held by one reference.
struct VELK_API VPackedValue_VBagArray
{
	size_t fKeyOffset = 0;
	VBagArray* fValue = nullptr;
};

// The element dictionary of a bag: element name -> list of bags, names in order of first insertion. It
// holds one reference on each list and releases them all when it goes.
template <class SLOT>
class VELK_API VPackedDictionary : public VPackedDictionary_base<SLOT>
{
public:
	VPackedDictionary() = default;
	// A deep copy: every list is copied into a new list of copied bags. When memory is short, or a bag
	// below is nested deeper than the free stack allows, the copy holds fewer names (GetCopyError tells
	// why: velk 100 or velk 108).
	VPackedDictionary(const VPackedDictionary& other);
	VPackedDictionary& operator=(const VPackedDictionary&) = delete;
	~VPackedDictionary() override;

	// The list stored under the key, not retained; null when the key is absent.
	VBagArray* GetValue(const StPackedDictionaryKey& key) const;
	// Stores the list under the key (appending the key when absent): the new list is retained and the one
	// stored before released; storing the list already there changes nothing. False when the key cannot be
	// appended (longer than 255 bytes, memory short).
	bool SetValue(const StPackedDictionaryKey& key, VBagArray* list);
	// Releases the key's list and removes the key, at about the cost of a lookup; false when absent.
	bool Clear(const StPackedDictionaryKey& key);

	// Drops the removed slots still in place (a modification); nothing when memory is short.
	void _Compact();

	// False when a copy could not take every name of its source.
	bool IsComplete() const { return fCopyError == VE_OK; }
	VError GetCopyError() const { return fCopyError; }

	// Releases every list and empties the dictionary, then reads a keys block and, per key in order, a new
	// list of bags in its binary form (VBagArray::ReadFromStreamMinimal). A pending stream error is answered
	// at once. The first error stops the read and empties the dictionary (releasing the lists read): the
	// stream's error, velk 200 for data that do not hold together, velk 100 when memory is short, velk 108
	// on a low free stack.
	VError ReadFromStream(VStream* stream);

private:
	void _ReleaseAll();

	VError fCopyError = VE_OK;
};

}  // namespace velk
