/*
 * Reads one trans-unit of a localization file and files its text with the manager. fUnit collects
 * attributes, source and target as this handler is handed its own children. An alt-trans child
 * gets its own handler, which writes into this unit's bag. At the unit's end, _EndUnit skips
 * excluded units and adds the bag to the group's bag. It then registers the value by numeric group
 * and unit id, and either under a composite key built from the two innermost group names or under
 * the resource name and by id in every enclosing group.
 */
#include "documents/localization/VLocalizationTransUnitHandler.h"

#include <new>

#include "containers/VValueBag.h"
#include "documents/localization/VLocalizationAltTransHandler.h"
#include "documents/localization/VLocalizationManager.h"

namespace velk {

namespace {

// Sits between the names of a composite key; no resource name holds it.
const VString kCompositeKeySeparator("#}[{@");

}  // namespace

VLocalizationTransUnitHandler::VLocalizationTransUnitHandler(uint32 groupID, const std::vector<VString>& groupNames,
	VValueBag* groupBag, bool override, VLocalizationManager* manager)
	: fManager(manager), fGroupID(groupID), fOverride(override), fGroupNames(groupNames)
{
	if (groupBag != nullptr)
	{
		groupBag->Retain();
		fGroupBag = groupBag;
		fBag = new (std::nothrow) VValueBag();
	}
}

VLocalizationTransUnitHandler::~VLocalizationTransUnitHandler()
{
	if (fBag != nullptr)
		fBag->Release();
	if (fGroupBag != nullptr)
		fGroupBag->Release();
}

IXMLHandler* VLocalizationTransUnitHandler::StartElement(const VString& name)
{
	if (fUnit.StartChild(name))
	{
		Retain();
		return this;
	}
	// Any other element is refused with null, and the walker skips it with all it holds.
	if (name.EqualToUSASCIICString("alt-trans"))
		return new (std::nothrow) VLocalizationAltTransHandler(fGroupNames, fBag);
	return nullptr;
}

void VLocalizationTransUnitHandler::EndElement(const VString& name)
{
	if (fUnit.EndChild(name))
		_EndUnit();
}

void VLocalizationTransUnitHandler::SetAttribute(const VString& name, const VString& value)
{
	fUnit.SetAttribute(fBag, name, value);
}

void VLocalizationTransUnitHandler::SetText(const VString& text)
{
	fUnit.SetText(text);
}

// Only a list naming "mac", "win" or "linux" (case ignored) decides anything, and it can only set
// excluded, not clear it. E.g. includeIf "win linux" excludes, excludeIf "win" leaves the unit in,
// and "ios" alone does nothing.
void VLocalizationTransUnitHandler::CheckPlatformTag(const VString& value, bool isInclude, bool& excluded)
{
	// The files are written for this program as a macOS application, whatever it runs on.
	static const VString kThisPlatform("mac");
	static const VString kOtherPlatforms[] = {VString("win"), VString("linux")};

	std::vector<VString> pieces;
	value.GetSubStrings(u' ', pieces, false, true);
	bool namesThis = false;
	bool namesKnown = false;
	for (const VString& piece : pieces)
	{
		if (piece.EqualToString(kThisPlatform, false))
		{
			namesThis = true;
			namesKnown = true;
		}
		else if (piece.EqualToString(kOtherPlatforms[0], false) || piece.EqualToString(kOtherPlatforms[1], false))
		{
			namesKnown = true;
		}
	}
	if (!namesKnown)
		return;
	if (isInclude ? !namesThis : namesThis)
		excluded = true;
}

void VLocalizationTransUnitHandler::_EndUnit()
{
	if (fUnit.fExcluded)
		return;
	const VString& value = fUnit.GetValue();

	if (fBag != nullptr)
	{
		fBag->SetString("target", value);
		fGroupBag->AddElement("trans-unit", fBag);
	}
	// Both ids must be positive; SetAttribute keeps only positive unit ids. An empty value is
	// still stored here, before the empty check below.
	if (fUnit.fUnitID != 0 && fGroupID != 0)
		fManager->_InsertSTRSharpCodeAndString(STRSharpCodes{int32(fGroupID), uint32(fUnit.fUnitID)}, value, fOverride);
	if (value.IsEmpty())
		return;

	const size_t count = fGroupNames.size();
	if (count >= 2 && !fUnit.fResName.IsEmpty())
	{
		const VString& inner = fGroupNames[count - 1];
		const VString& outer = fGroupNames[count - 2];
		// E.g. groups ending "[Form1]", "Button" with resname "title" give "[Form1]", separator,
		// "Button", separator, "title"; in that case no group gets an id entry. Positions 1 and
		// GetLength() are taken as the first and last characters.
		if (!inner.IsEmpty() && !outer.IsEmpty() && outer.GetUniChar(1) == u'['
			&& outer.GetUniChar(outer.GetLength()) == u']')
		{
			VString key(outer);
			key.AppendUniChars(kCompositeKeySeparator.GetCPointer(), kCompositeKeySeparator.GetLength());
			key.AppendUniChars(inner.GetCPointer(), inner.GetLength());
			key.AppendUniChars(kCompositeKeySeparator.GetCPointer(), kCompositeKeySeparator.GetLength());
			key.AppendUniChars(fUnit.fResName.GetCPointer(), fUnit.fResName.GetLength());
			fManager->_InsertObjectURLAndString(key, value, fOverride);
			return;
		}
	}
	if (!fUnit.fResName.IsEmpty())
		fManager->_InsertObjectURLAndString(fUnit.fResName, value, fOverride);
	// Innermost group first, and even when fUnitID stayed 0.
	for (size_t i = count; i > 0; --i)
		fManager->_InsertIDAndStringInAGroup(uint32(fUnit.fUnitID), value, fGroupNames[i - 1], fOverride);
}

}  // namespace velk
