// XLIFF files into the manager's tables: which text a unit gives, the platform test, composite keys, STR#
// lists, group tables and group bags, and when a file's target language lets it in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/VBagArray.h"
#include "containers/VValueBag.h"
#include "documents/localization/VLocalizationTestSupport.h"

namespace velk {
namespace {

using test::Unit;
using test::Xliff;

// Adds nothing of its own; fManager, WriteFile and Lookup come from test::VLocalizationTest.
class VLocalizationXMLHandlerTest : public test::VLocalizationTest
{
};

TEST_F(VLocalizationXMLHandlerTest, UnitsGiveTheirTextUnderTheirKey)
{
	struct Row
	{
		const char* what;
		// The target language written into the file, compared with the manager's own Canadian
		// French.
		const char* language;
		// Passed as LoadFile's second argument. A forced file is loaded even when its language
		// does not match.
		bool forced;
		std::string body;
		const char* key;
		const char* expected;
	};
	// An includeIf naming mac or ios loads, while one naming only win and linux does not.
	// excludeIf "MAC" skips regardless of case, and an excludeIf match skips a unit even when
	// includeIf also matches.
	const std::vector<Row> rows = {
		{"target wins over source", "fr-ca", false,
			"<trans-unit resname=\"k\"><source>S</source><target>T</target></trans-unit>", "k", "T"},
		{"empty target gives the source", "fr-ca", false,
			"<trans-unit resname=\"k\"><source>S</source><target/></trans-unit>", "k", "S"},
		{"neither gives nothing", "fr-ca", false, "<trans-unit resname=\"k\"></trans-unit>", "k", "<none>"},
		{"includeIf win linux is skipped", "fr-ca", false, Unit("k", "S", " yr:includeIf=\"win linux\""), "k", "<none>"},
		{"includeIf mac win is loaded", "fr-ca", false, Unit("k", "S", " yr:includeIf=\"mac  win\""), "k", "S"},
		{"excludeIf mac is skipped", "fr-ca", false, Unit("k", "S", " yr:excludeIf=\"MAC\""), "k", "<none>"},
		{"includeIf ios is loaded", "fr-ca", false, Unit("k", "S", " yr:includeIf=\"ios\""), "k", "S"},
		{"two conditions combine by or", "fr-ca", false,
			Unit("k", "S", " yr:includeIf=\"mac\" yr:excludeIf=\"mac\""), "k", "<none>"},
		{"composite key of a bracketed outer group", "fr-ca", false,
			"<group resname=\"[menus]\"><group resname=\"file\">" + Unit("open", "Open") + "</group></group>",
			"[menus]#}[{@file#}[{@open", "Open"},
		{"composite unit is not under its own name", "fr-ca", false,
			"<group resname=\"[menus]\"><group resname=\"file\">" + Unit("open", "Open") + "</group></group>", "open", "<none>"},
		{"plain groups keep the own name", "fr-ca", false,
			"<group resname=\"menus\"><group resname=\"file\">" + Unit("open", "Open") + "</group></group>", "open", "Open"},
		{"other language not forced adds nothing", "de", false, Unit("k", "S"), "k", "<none>"},
		{"other language forced is loaded", "de", true, Unit("k", "S"), "k", "S"},
		{"forced file still applies the platform test", "de", true, Unit("k", "S", " yr:includeIf=\"win\""), "k", "<none>"},
		{"partial language is accepted", "fr", false, Unit("k", "S"), "k", "S"},
		{"first unit wins when not overriding", "fr", false, Unit("k", "first") + Unit("k", "second"), "k", "first"},
		{"last unit wins when overriding", "fr-CA", false, Unit("k", "first") + Unit("k", "second"), "k", "second"},
		// An inline element inside the source does not end the unit before its target is read.
		{"inline element in the source", "fr", false,
			"<trans-unit resname=\"k\"><source>A<x id=\"1\"/>B</source><target>T</target></trans-unit>", "k", "T"},
		// The text around inline elements, and theirs, is the unit's; their attributes are not.
		{"text after an empty inline element", "fr", false,
			"<trans-unit resname=\"k\" id=\"3\"><source>Cliquez <x id=\"1\"/> pour continuer</source></trans-unit>", "k",
			"Cliquez  pour continuer"},
		{"text inside and after inline elements", "fr", false,
			"<trans-unit resname=\"k\"><source>S</source><target>Le <g id=\"1\">nom <ph id=\"2\">%@</ph></g> est pris.</target>"
			"</trans-unit>", "k", "Le nom %@ est pris."},
		{"every kind of inline element", "fr", false,
			"<trans-unit resname=\"k\"><source><bpt id=\"1\">&lt;b&gt;</bpt>a<ept id=\"1\">&lt;/b&gt;</ept><bx id=\"2\"/>b<ex id=\"2\"/>"
			"<it id=\"3\" pos=\"open\">x</it><mrk mtype=\"term\">c</mrk><sub>d</sub></source></trans-unit>", "k", "<b>a</b>bxcd"},
		{"inline element in an alt-trans", "fr-ca", false,
			"<trans-unit resname=\"k\"><source>S <x id=\"9\"/>T</source><alt-trans><target>A<g id=\"1\">l</g>t</target></alt-trans>"
			"</trans-unit>", "k", "S T"},
		{"alt-trans never reaches the tables", "fr-ca", false,
			"<trans-unit resname=\"k\"><source>S</source><alt-trans><target>Alt</target></alt-trans></trans-unit>", "k", "S"},
		{"refused group is read without effect", "de", false,
			"<group resname=\"g\">" + Unit("k", "S") + "</group>", "k", "<none>"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		// A new manager for each row keeps units loaded by earlier rows out of this row's lookup.
		fManager = VRefPtr<VLocalizationManager>(new VLocalizationManager(test::kCanadianFrench), true);
		VRefPtr<VFile> file = WriteFile("unit.xlf", Xliff(row.language, row.body));
		EXPECT_EQ(fManager->LoadFile(file.Get(), row.forced), VE_OK);
		EXPECT_EQ(Lookup(row.key), row.expected);
	}
}

TEST_F(VLocalizationXMLHandlerTest, GroupsFormListsTablesAndBags)
{
	// Group 128 is a numbered list whose units have ids 1, 2 and 4, plus an id of 0 and a unit
	// with no id. The other groups cover nested plain groups, a bracketed group, a named x-dialog
	// group and an unnamed one.
	const std::string body =
		"<group id=\"128\" resname=\"list\">"
		"<trans-unit id=\"1\"><source>one</source></trans-unit>"
		"<trans-unit id=\"2\"><source>two</source></trans-unit>"
		"<trans-unit id=\"4\"><source>four</source></trans-unit>"
		"<trans-unit id=\"0\" resname=\"zero\"><source>zero</source></trans-unit>"
		"<trans-unit resname=\"noid\"><source>noid</source></trans-unit>"
		"</group>"
		"<group resname=\"menus\"><group resname=\"file\">"
		"<trans-unit id=\"7\" resname=\"open\"><source>Open</source></trans-unit>"
		"<trans-unit id=\"3\" resname=\"close\"><source>Close</source></trans-unit>"
		"</group></group>"
		"<group resname=\"[tips]\"><group resname=\"edit\">" + Unit("cut", "Cut") + "</group></group>"
		"<group resname=\"Dialog\" restype=\"x-dialog\" extra=\"e\">"
		"<trans-unit id=\"1\" resname=\"ok\"><source>O<x id=\"5\"/>K</source>"
		"<alt-trans><target>Fi<g id=\"6\">n</g>e</target></alt-trans></trans-unit>"
		"</group>"
		"<group restype=\"x-dialog\">" + Unit("anon", "A") + "</group>";
	EXPECT_EQ(fManager->LoadFile(WriteFile("groups.xlf", Xliff("fr-ca", body)).Get(), false), VE_OK);

	std::vector<VString> texts;
	ASSERT_TRUE(fManager->LocalizeGroupOfStringsWithAStrSharpID(128, texts));
	// The list holds only "one" and "two"; "four" is left out because id 3 is missing, though its
	// own code still finds it.
	ASSERT_EQ(texts.size(), 2u);
	EXPECT_EQ(ToUTF8(texts[0]), "one");
	EXPECT_EQ(ToUTF8(texts[1]), "two");
	VString text;
	EXPECT_TRUE(fManager->LocalizeStringWithSTRSharpCodes(STRSharpCodes{128, 4}, text));
	// An id of 0 is not reachable through the STR# codes.
	EXPECT_FALSE(fManager->LocalizeStringWithSTRSharpCodes(STRSharpCodes{128, 0}, text));
	// A list that does not exist answers false and empties texts.
	EXPECT_FALSE(fManager->LocalizeGroupOfStringsWithAStrSharpID(129, texts));
	EXPECT_TRUE(texts.empty());

	// Units of plain nested groups are in the table of each group, by ascending unit id.
	for (const char* group : {"file", "menus"})
	{
		SCOPED_TRACE(group);
		// The inner and outer groups both hold the units, with Close (id 3) before Open (id 7).
		ASSERT_TRUE(fManager->GetOrderedStringsOfGroup(VString(group), texts));
		ASSERT_EQ(texts.size(), 2u);
		EXPECT_EQ(ToUTF8(texts[0]), "Close");
		EXPECT_EQ(ToUTF8(texts[1]), "Open");
	}
	// Units under a bracketed outer group go into no group table, only under their composite key.
	EXPECT_FALSE(fManager->GetOrderedStringsOfGroup(VString("edit"), texts));
	EXPECT_FALSE(fManager->GetOrderedStringsOfGroup(VString("[tips]"), texts));
	EXPECT_EQ(Lookup("[tips]#}[{@edit#}[{@cut"), "Cut");

	// A named group of a resource type keeps a bag of its attributes and units, found without case.
	VRefPtr<const VValueBag> bag(fManager->RetainGroupBag(VString("DIALOG")), true);
	ASSERT_NE(bag.Get(), nullptr);
	VString value;
	// Attributes of the group element, whatever their names, are kept in its bag as they stand.
	EXPECT_TRUE(bag->GetString("extra", value));
	EXPECT_EQ(ToUTF8(value), "e");
	EXPECT_TRUE(bag->GetString("resname", value));
	EXPECT_EQ(ToUTF8(value), "Dialog");
	VBagArray* units = bag->GetElements("trans-unit");
	ASSERT_NE(units, nullptr);
	ASSERT_EQ(units->GetCount(), 1);
	// The only unit is at 1, so _GetNth counts from 1.
	EXPECT_TRUE(units->_GetNth(1)->GetString("target", value));
	// The bag holds the unit's text under "target" even though the unit has only a source; the
	// inline x adds no text.
	EXPECT_EQ(ToUTF8(value), "OK");
	// The attributes of its inline elements are not the unit's.
	EXPECT_TRUE(units->_GetNth(1)->GetString("id", value));
	// The "id" is the trans-unit's 1, not the 5 of the inline x inside it.
	EXPECT_EQ(ToUTF8(value), "1");
	VBagArray* alternatives = units->_GetNth(1)->GetElements("alt-trans");
	ASSERT_NE(alternatives, nullptr);
	EXPECT_TRUE(alternatives->_GetNth(1)->GetString("target", value));
	// The alt-trans reaches the bag with its inline text read through, although it never reaches
	// the tables.
	EXPECT_EQ(ToUTF8(value), "Fine");
	// Units of a group without a resource type stay out of its bag.
	VRefPtr<const VValueBag> list(fManager->RetainGroupBag(VString("list")), true);
	ASSERT_NE(list.Get(), nullptr);
	// "list" has a bag, but without a resource type its units are not put in it.
	EXPECT_EQ(list->GetElements("trans-unit"), nullptr);

	// Only named groups file their bag.
	std::vector<VRefPtr<const VValueBag>> bags;
	fManager->RetainGroupBagsByRestype(VString("x-dialog"), bags);
	// The unnamed x-dialog group files no bag, so only "Dialog" is found, and it is the same
	// object RetainGroupBag gave.
	ASSERT_EQ(bags.size(), 1u);
	EXPECT_EQ(bags[0].Get(), bag.Get());
}

}  // namespace
}  // namespace velk
