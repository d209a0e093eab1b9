/*
 * Reads one "alt-trans" element of a trans-unit. fUnit gathers its attributes into a fresh bag and
 * collects its source and target text. When the element itself closes and no platform condition
 * excluded it, the bag gets a "target" string and is added under "alt-trans" to the unit's bag.
 * With a null unit bag, nothing is recorded.
 */
#include "documents/localization/VLocalizationAltTransHandler.h"

#include <new>

#include "containers/VValueBag.h"

namespace velk {

VLocalizationAltTransHandler::VLocalizationAltTransHandler(const std::vector<VString>& groupNames, VValueBag* unitBag)
	: fGroupNames(groupNames)
{
	if (unitBag != nullptr)
	{
		unitBag->Retain();
		fUnitBag = unitBag;
		fBag = new (std::nothrow) VValueBag();
	}
}

VLocalizationAltTransHandler::~VLocalizationAltTransHandler()
{
	if (fBag != nullptr)
		fBag->Release();
	if (fUnitBag != nullptr)
		fUnitBag->Release();
}

IXMLHandler* VLocalizationAltTransHandler::StartElement(const VString& name)
{
	if (!fUnit.StartChild(name))
		return nullptr;
	// Source, target and inline children are read by this same handler; the walker releases each
	// handler StartElement returns, so it is retained once per child.
	Retain();
	return this;
}

void VLocalizationAltTransHandler::EndElement(const VString& name)
{
	if (!fUnit.EndChild(name))
		return;
	if (fUnit.fExcluded || fBag == nullptr)
		return;
	fBag->SetString("target", fUnit.GetValue());
	fUnitBag->AddElement("alt-trans", fBag);
}

void VLocalizationAltTransHandler::SetAttribute(const VString& name, const VString& value)
{
	fUnit.SetAttribute(fBag, name, value);
}

void VLocalizationAltTransHandler::SetText(const VString& text)
{
	fUnit.SetText(text);
}

}  // namespace velk
