// The text parser reading an object straight into a value bag, without building JSON values.
#include "kernel/json/VJSONImporter.h"

#include <new>

#include "containers/StPackedDictionaryKey.h"
#include "containers/VValueBag.h"
#include "kernel/json/VJSONBinaryImporter.h"
#include "kernel/json/VJSONNumberWords.h"
#include "kernel/values/VTime.h"

namespace velk {

using jsonwords::IsNumberWord;
using jsonwords::WordToLong8;
using jsonwords::WordToReal;

VError VJSONImporter::JSONObjectToBag(VValueBag& bag)
{
	// A failure left by an earlier call is answered again and nothing more is read.
	if (fError != VE_OK)
		return fError;
	// With no container open, the opening brace has to be read here; otherwise _ObjectToBag starts
	// right after it.
	if (fNestingDepth == 0)
	{
		VString text;
		const JsonToken token = _ScanToken(&text, nullptr);
		if (fError != VE_OK)
			return fError;
		if (token != jsonBeginObject)
		{
			_ThrowErrorInvalidToken(token == jsonString ? text : _TokenToString(token), "{");
			return fError;
		}
	}
	const VError error = _ObjectToBag(bag);
	// Any parse error wins over a refused name, which is answered only when everything else was
	// read.
	return error != VE_OK ? error : fRefusedName;
}

VError VJSONImporter::_ObjectToBag(VValueBag& bag)
{
	// The depth check runs for every object, so every level of nesting is bounded.
	if (!_EnterNesting(fNestingDepth + 1))
		return fError;
	bool first = true;
	for (;;)
	{
		VString name;
		bool isString = false;
		JsonToken token = _ScanToken(&name, &isString);
		// Running out of text ends the object just as its closing brace does.
		if (fError != VE_OK || token == jsonNone || token == jsonEndObject)
			break;
		if (token != jsonString)
		{
			// Before the first property the object may also close, so "}" is expected there as
			// well.
			_ThrowErrorInvalidToken(_TokenToString(token), first ? "\" }" : "\"");
			break;
		}
		token = _ScanToken(nullptr, nullptr);
		if (fError != VE_OK)
			break;
		if (token != jsonAssigne)
		{
			_ThrowErrorInvalidToken(_GetStartTokenFirstChar(), ":");
			break;
		}
		// A name no key can hold is refused on its own: its value is read and dropped, the rest goes on.
		const bool refused = StPackedDictionaryKey(name).IsEmpty();
		if (refused)
		{
			_ThrowError(VE_INVALID_PARAMETER, &name);
			// Only the first refusal is kept; each refused name is still raised.
			if (fRefusedName == VE_OK)
				fRefusedName = VE_INVALID_PARAMETER;
		}
		VString text;
		token = _ScanToken(&text, &isString);
		if (fError != VE_OK)
			break;
		if (token == jsonBeginObject || token == jsonBeginArray)
		{
			const bool isObject = token == jsonBeginObject;
			// An object is one child bag; an array one child bag per element, all under the name.
			bool more = true;
			// An object runs this loop once; an array runs it once per element until "]" or the
			// end of the text.
			while (more && fError == VE_OK)
			{
				bool childIsObject = isObject;
				VString elementText;
				bool elementQuoted = false;
				if (!isObject)
				{
					token = _ScanToken(&elementText, &elementQuoted);
					if (fError != VE_OK || token == jsonEndArray || token == jsonNone)
						break;
					if (token == jsonSeparator)
						continue;
					// An element may be an object or a word or string; an array directly inside an
					// array is refused here.
					if (token != jsonBeginObject && token != jsonString)
					{
						_ThrowErrorInvalidToken(_TokenToString(token), "\" 0-9 null true false {");
						break;
					}
					childIsObject = token == jsonBeginObject;
				}
				VValueBag* child = new (std::nothrow) VValueBag();
				if (child == nullptr)
				{
					_FailForMemory(VE_MEMORY_FULL);
					break;
				}
				// Only a property's object is marked; the elements of an array are not, even when
				// they are objects.
				if (isObject)
					child->SetBool("____objectunic", true);
				if (childIsObject)
				{
					// The depth goes up around the nested read, so its check sees the next level;
					// its failure comes back through fError and stops the loop.
					++fNestingDepth;
					_ObjectToBag(*child);
					--fNestingDepth;
				}
				else
				{
					_SetBagAttribute(*child, sFakeArrayElementKey, elementText, elementQuoted);
				}
				// For a refused name the child is still read, which consumes its text, but it is
				// never stored. A store that fails while no error is pending counts as a memory
				// failure.
				if (!refused && !bag.AddElement(StPackedDictionaryKey(name), child) && fError == VE_OK)
					_FailForMemory(VE_OK);
				child->Release();
				more = !isObject;
			}
		}
		else if (token == jsonString && refused)
		{
			// The value of a refused name goes nowhere.
		}
		else if (token == jsonString)
		{
			if (name.EqualToUSASCIICString("__CDATA"))
			{
				// Any other word is the text itself; a null stays one, as it does in an attribute.
				const bool isNull = !isString && text.EqualToUSASCIICString("null");
				if (!bag.SetString(VValueBag::CDataAttributeName(), isNull ? VString(true) : text))
					_FailForMemory(VE_OK);
			}
			else if (isString && name.EqualToUSASCIICString("__PRIVATE_BINARY_OBJECT"))
			{
				// Binary JSON embedded in Base64: the bag takes the value written there.
				VJSONValue value;
				bool decoded = false;
				// If decoded stays false the text was not the binary form, and it is kept as an
				// ordinary attribute. A decoding or conversion error becomes the parse's error as
				// it is, with nothing reported here.
				VError error = VJSONBinaryImporter::GetValueFromBase64(text, value, decoded);
				if (error == VE_OK && decoded)
					error = bag.FromJSONValue(value);
				else if (error == VE_OK)
					_SetBagAttribute(bag, name, text, isString);
				if (error != VE_OK)
					fError = error;
			}
			else
			{
				_SetBagAttribute(bag, name, text, isString);
			}
		}
		else
		{
			_ThrowErrorInvalidToken(_TokenToString(token), kExpectedValue);
		}
		if (fError != VE_OK)
			break;
		VString found;
		// After a value only "," or "}" may follow; the end of the text also closes the object.
		token = _ScanToken(&found, nullptr);
		if (fError != VE_OK || token == jsonNone || token == jsonEndObject)
			break;
		if (token != jsonSeparator)
		{
			_ThrowErrorInvalidToken(token == jsonString ? found : _TokenToString(token), "} ,");
			break;
		}
		first = false;
	}
	return fError;
}

void VJSONImporter::_SetBagAttribute(VValueBag& bag, const VString& name, const VString& text, bool isQuoted)
{
	const StPackedDictionaryKey key(name);
	bool stored = true;
	if (isQuoted)
	{
		VTime time;
		// A quoted text becomes a date only when the date test chosen by fNonAmbiguousDates
		// accepts it and it parses as a time; otherwise it stays a string.
		const bool isDate = fNonAmbiguousDates ? text.IsNonAmbigousDate() : text.IsISODate();
		if (isDate && time.FromXMLString(text))
			stored = bag.SetTime(key, time);
		else
			stored = bag.SetString(key, text);
	}
	else if (text.EqualToUSASCIICString("null"))
	{
		stored = bag.SetString(key, VString(true));
	}
	else if (text.EqualToUSASCIICString("true") || text.EqualToUSASCIICString("false"))
	{
		stored = bag.SetBool(key, text.GetUniChar(1) == u't');
	}
	else
	{
		// An integer word that fits in 64 bits, "12" for one, becomes a long. A number word beyond
		// 64 bits, or one with a point or an exponent such as "1e3", becomes a real. Any other
		// word becomes a real when it holds a point after its first unit, and a long otherwise.
		int64 integer = 0;
		if (WordToLong8(text, integer))
			stored = bag.SetLong8(key, integer);
		else if (IsNumberWord(text.GetCPointer(), text.GetCPointer() + text.GetLength()))
			stored = bag.SetReal(key, WordToReal(text));
		else if (text.FindUniChar(u'.') > 0)
			stored = bag.SetReal(key, text.GetReal());
		else
			stored = bag.SetLong8(key, text.GetLong8());
	}
	// A value that could not be stored counts as a memory failure for the whole parse.
	if (!stored)
		_FailForMemory(VE_OK);
}

}  // namespace velk
