// The value bag's element lists: adding, replacing and removing lists, finding unique elements and
// ordering element names.
#include "containers/VValueBag.h"

#include <algorithm>
#include <new>
#include <vector>

#include "containers/IBaggable.h"
#include "containers/VBagArray.h"
#include "kernel/strings/VString.h"
#include "runtime/VError.h"

namespace velk {

// Creates the element dictionary on first use. If allocation fails, it reports through _MemoryFull
// and returns null, so every caller must check the result.
VValueBag::VPackedElements* VValueBag::_GetOrMakeElements()
{
	if (fElements == nullptr)
	{
		fElements = new (std::nothrow) VPackedElements();
		if (fElements == nullptr)
			_MemoryFull();
	}
	return fElements;
}

// Frees the dictionary once it holds no names, so a failed insert leaves the bag as if it never
// had elements.
void VValueBag::_DropEmptyElements()
{
	if (fElements != nullptr && fElements->IsEmpty())
	{
		delete fElements;
		fElements = nullptr;
	}
}

bool VValueBag::AddElement(const StPackedDictionaryKey& key, VValueBag* bag)
{
	if (bag == nullptr || !_IsStorableKey(key))
		return false;
	if (_GetOrMakeElements() == nullptr)
		return false;
	// An existing name only gets the bag appended. A failed append is reported through
	// _MemoryFull, and that call's result is returned.
	if (VBagArray* list = fElements->GetValue(key))
		return list->AddTail(bag) || _MemoryFull();

	// The list is filled before it is stored so that a failure leaves no empty name behind.
	VBagArray* list = new (std::nothrow) VBagArray();
	// The conditions short-circuit: SetValue runs only when the list was allocated and already
	// holds the bag.
	const bool added = list != nullptr && list->AddTail(bag) && fElements->SetValue(key, list);
	// The reference taken by new is released on success and on failure alike.
	if (list != nullptr)
		list->Release();
	// The dictionary may have been created just for this call and still be empty.
	if (!added)
		_DropEmptyElements();
	return added || _MemoryFull();
}

// A null object adds nothing and returns VE_OK. Otherwise the object fills a fresh bag and
// supplies the kind name that becomes its element name.
VError VValueBag::AddElement(const IBaggable* object)
{
	if (object == nullptr)
		return VE_OK;
	VValueBag* bag = new (std::nothrow) VValueBag();
	if (bag == nullptr)
	{
		_MemoryFull();
		return VE_MEMORY_FULL;
	}
	VStr<31> kind;
	VError error = object->SaveToBag(*bag, kind);
	if (error == VE_OK)
	{
		const StPackedDictionaryKey key(kind);
		// A kind name no dictionary can store would lose the object without a word.
		if (!_IsStorableKey(key))
		{
			error = VE_INVALID_PARAMETER;
			_ThrowError(error);
		}
		else if (!AddElement(key, bag))
		{
			error = VE_MEMORY_FULL;
		}
	}
	// The local reference is released on every path, whether or not the bag was added.
	bag->Release();
	return error;
}

VBagArray* VValueBag::GetElements(const StPackedDictionaryKey& key) const
{
	return fElements != nullptr ? fElements->GetValue(key) : nullptr;
}

// The position n is 1-based. For a value outside 1 to the name count, the name is cleared and null
// is returned.
VBagArray* VValueBag::GetNthElementName(int32 n, VString* name) const
{
	if (n < 1 || n > GetElementNamesCount())
	{
		if (name != nullptr)
			name->Clear();
		return nullptr;
	}
	// Immediate unless names were removed since the last compaction.
	const VPackedValue_VBagArray& slot = *fElements->_GetNth(size_t(n - 1));
	if (name != nullptr)
	{
		size_t bytes = 0;
		const char* key = fElements->_GetKeyBytes(slot, bytes);
		name->FromBlock(key, bytes, 7);
	}
	return slot.fValue;
}

// A failed store reports memory full. It also drops the dictionary if this call created it and
// left it empty.
bool VValueBag::SetElements(const StPackedDictionaryKey& key, VBagArray* list)
{
	if (!_IsStorableKey(key) || _GetOrMakeElements() == nullptr)
		return false;
	if (fElements->SetValue(key, list))
		return true;
	_DropEmptyElements();
	return _MemoryFull();
}

bool VValueBag::RemoveElements(const StPackedDictionaryKey& key)
{
	return fElements != nullptr && fElements->Clear(key);
}

// Makes the bag the only element under the key. A null bag removes the name and returns false. A
// bag that is already the sole element also returns false, with nothing changed.
bool VValueBag::ReplaceElement(const StPackedDictionaryKey& key, VValueBag* bag)
{
	if (bag == nullptr)
	{
		RemoveElements(key);
		return false;
	}
	if (!_IsStorableKey(key))
		return false;
	VBagArray* list = GetElements(key);
	if (list == nullptr)
		return AddElement(key, bag);
	if (list->GetCount() == 1 && list->_GetNth(1) == bag)
		return false;
	// The list may hold the only reference to the bag: emptying it first would free the bag.
	bag->Retain();
	list->Destroy();
	const bool added = list->AddTail(bag);
	bag->Release();
	return added || _MemoryFull();
}

// ---------------------------------------------------------------------------------------------------------
// Unique elements

VValueBag* VValueBag::RetainUniqueElementWithAttribute(const StPackedDictionaryKey& elementKey, const StPackedDictionaryKey& attributeKey, const VValueSingle& value) const
{
	// Returns a retained bag only when exactly one element's attribute equals the value. No match
	// and several matches both give null.
	const VBagArray* list = GetElements(elementKey);
	if (list == nullptr || list->GetCount() == 0)
		return nullptr;
	VValue* made = nullptr;
	try
	{
		// The clone has the value's own kind, so each attribute is read as that kind. A bad_alloc
		// is caught and handled with the other failures below.
		made = value.Clone();
	}
	catch (const std::bad_alloc&)
	{
	}
	VValueSingle* read = made != nullptr ? made->IsVValueSingle() : nullptr;
	if (read == nullptr)
	{
		delete made;
		_MemoryFull();
		return nullptr;
	}
	int32 matches = 0;
	int32 found = 0;
	// The scan stops at a second match, since uniqueness has then failed. With matches at
	// positions 2 and 5, matches reaches 2 and the result is null.
	for (int32 pos = 1; pos <= list->GetCount() && matches < 2; ++pos)
	{
		const VValueBag* bag = list->_GetNth(pos);
		// A missing bag or attribute clears the holder, so the previous element's value cannot
		// match again.
		if (bag == nullptr || !bag->GetAttribute(attributeKey, *read))
			read->Clear();
		if (read->EqualTo(value, false))
		{
			++matches;
			found = pos;
		}
	}
	delete read;
	return matches == 1 ? list->RetainNth(found) : nullptr;
}

// Succeeds only for exactly one name holding exactly one bag. The bag is returned without a
// retain, unlike RetainUniqueElementWithAttribute.
VValueBag* VValueBag::GetUniqueElementAnyKind(VString& name) const
{
	if (GetElementNamesCount() != 1)
		return nullptr;
	VString only;
	const VBagArray* list = GetNthElementName(1, &only);
	if (list == nullptr || list->GetCount() != 1 || list->_GetNth(1) == nullptr)
		return nullptr;
	name.FromString(only);
	return list->_GetNth(1);
}

// ---------------------------------------------------------------------------------------------------------
// Ordering

namespace {

// The orderings array ends at a record whose fElementName is null.
const StBagElementsOrdering* FindOrdering(const StBagElementsOrdering* orderings, const char* name, size_t length)
{
	for (const StBagElementsOrdering* record = orderings; record->fElementName != nullptr; ++record)
	{
		if (record->fElementName->EqualsBytes(name, length))
			return record;
	}
	return nullptr;
}

}  // namespace

// A key without a record needs no sorting, so it counts as success.
bool VValueBag::SortElements(const StPackedDictionaryKey& key, const StBagElementsOrdering* orderings)
{
	if (orderings == nullptr)
		return true;
	const StBagElementsOrdering* record = FindOrdering(orderings, key.GetKey(), key.GetKeyLength());
	if (record == nullptr)
		return true;
	VError error = VE_OK;
	_Sort(*record, orderings, error);
	return error == VE_OK || _Failed(error);
}

// The error keeps only the first failure, because every assignment checks VE_OK first.
void VValueBag::_Sort(const StBagElementsOrdering& ordering, const StBagElementsOrdering* orderings, VError& error)
{
	const size_t count = size_t(GetElementNamesCount());
	if (count == 0)
		return;
	// Each child is sorted by its own call.
	if (_IsStackLow())
	{
		if (error == VE_OK)
			error = VE_STACK_OVERFLOW;
		return;
	}
	// Positions below are those of the live names only.
	fElements->_Compact();
	try
	{
		// Each name's place in the record, 0 for a name it does not list.
		std::vector<size_t> places(count, 0);
		for (size_t i = 0; i < count; ++i)
		{
			size_t bytes = 0;
			const char* name = fElements->_GetKeyBytes(*fElements->_GetNth(i), bytes);
			for (size_t j = 0; j < StBagElementsOrdering::kMAX_CHILDREN; ++j)
			{
				const StPackedDictionaryKey* child = ordering.fChildElementNames[j];
				if (child != nullptr && child->EqualsBytes(name, bytes))
				{
					// Places start at 1, so 0 marks an unlisted name.
					places[i] = j + 1;
					break;
				}
			}
		}
		size_t last = 0;
		bool ascending = true;
		for (const size_t place : places)
		{
			if (place == 0)
				continue;
			// Unlisted names are skipped here, so [1,0,2] counts as ordered and is left as it is.
			// Only listed names out of order trigger the sort.
			ascending = ascending && place >= last;
			last = place;
		}
		if (count >= 2 && !ascending)
		{
			std::vector<size_t> order(count);
			for (size_t i = 0; i < count; ++i)
				order[i] = i;
			// The stable sort puts unlisted names (place 0) first. Places [2,0,1] give the order
			// [1,2,0].
			std::stable_sort(order.begin(), order.end(), [&places](size_t a, size_t b) { return places[a] < places[b]; });
			if (!fElements->_Reorder(order) && error == VE_OK)
				error = VE_MEMORY_FULL;
		}
	}
	catch (const std::bad_alloc&)
	{
		if (error == VE_OK)
			error = VE_MEMORY_FULL;
	}

	// Children are still sorted after a failure here, each by the record for its own element name.
	for (const VPackedValue_VBagArray& slot : *fElements)
	{
		size_t bytes = 0;
		const char* name = fElements->_GetKeyBytes(slot, bytes);
		const StBagElementsOrdering* childOrdering = FindOrdering(orderings, name, bytes);
		if (childOrdering == nullptr || slot.fValue == nullptr)
			continue;
		for (int32 pos = 1; pos <= slot.fValue->GetCount(); ++pos)
		{
			if (VValueBag* child = slot.fValue->_GetNth(pos))
				child->_Sort(*childOrdering, orderings, error);
		}
	}
}

}  // namespace velk
