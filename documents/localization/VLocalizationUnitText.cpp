/*
 * Collects what a trans-unit or alt-trans handler needs from the elements it is handed. StartChild
 * and EndChild track which child is open and how deep inline markup runs inside it. SetText
 * appends to whichever of source or target is open, and SetAttribute keeps id, resname and the
 * platform conditions. GetValue then prefers target over source.
 */
#include "documents/localization/VLocalizationUnitText.h"

#include "containers/VValueBag.h"
#include "documents/localization/VLocalizationTransUnitHandler.h"

namespace velk {

bool VLocalizationUnitText::IsTextElement(const VString& name)
{
	return name.EqualToUSASCIICString("source") || name.EqualToUSASCIICString("target");
}

bool VLocalizationUnitText::StartChild(const VString& name)
{
	// E.g. in <source>Hi <g>you</g></source>, <g> raises the depth to 1 and fChildName stays
	// "source", so "you" is appended too.
	if (fInlineDepth > 0 || IsTextElement(fChildName))
	{
		++fInlineDepth;
		return true;
	}
	fChildName = name;
	// A refused child still sets fChildName, so text the unit gets until the next source or target
	// is not appended.
	return IsTextElement(name);
}

bool VLocalizationUnitText::EndChild(const VString& name)
{
	if (fInlineDepth > 0)
	{
		--fInlineDepth;
		return false;
	}
	if (IsTextElement(name))
	{
		fChildName.Clear();
		return false;
	}
	// Refused children never reach this handler, so any other name is the unit's own end.
	return true;
}

void VLocalizationUnitText::SetAttribute(VValueBag* bag, const VString& name, const VString& value)
{
	if (fInlineDepth > 0)
		return;
	if (bag != nullptr)
		bag->SetString(name, value);
	if (name.EqualToUSASCIICString("id"))
	{
		const int32 id = value.GetLong();
		// Anything read as zero or below leaves fUnitID as it was.
		if (id > 0)
			fUnitID = id;
	}
	else if (name.EqualToUSASCIICString("resname"))
	{
		fResName = value;
	}
	else if (name.EqualToUSASCIICString("yr:excludeIf"))
	{
		VLocalizationTransUnitHandler::CheckPlatformTag(value, false, fExcluded);
	}
	else if (name.EqualToUSASCIICString("yr:includeIf"))
	{
		VLocalizationTransUnitHandler::CheckPlatformTag(value, true, fExcluded);
	}
}

void VLocalizationUnitText::SetText(const VString& text)
{
	if (fChildName.EqualToUSASCIICString("source"))
	{
		fSource.AppendUniChars(text.GetCPointer(), text.GetLength());
		fHasSource = true;
	}
	else if (fChildName.EqualToUSASCIICString("target"))
	{
		fTarget.AppendUniChars(text.GetCPointer(), text.GetLength());
		fHasTarget = true;
	}
}

const VString& VLocalizationUnitText::GetValue() const
{
	return fHasTarget ? fTarget : (fHasSource ? fSource : VString::sEmpty);
}

}  // namespace velk
