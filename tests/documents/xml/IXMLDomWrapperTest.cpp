// The DOM wrapper: hostile and broken documents give null, trees read back through element handlers and
// bags, serialised line ends become carriage returns in every unit width, and files are replaced whole.
#include "documents/xml/IXMLDomWrapper.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <xercesc/framework/MemBufFormatTarget.hpp>

#include "common/VTemporaryFolderTest.h"
#include "containers/VBagArray.h"
#include "containers/VValueBag.h"
#include "documents/xml/IXMLHandler.h"
#include "documents/xml/VXMLBagFunctions.h"
#include "documents/xml/VXMLParser.h"
#include "files/VFile.h"
#include "files/VFileStream.h"
#include "files/VURL.h"
#include "kernel/intl/VTextConverters.h"
#include "kernel/values/VBlob.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "documents/xml/XMLTestTexts.h"

namespace velk {
namespace {

using test::U8;
using test::Load;
using test::Serialize;

// Records the calls an element handler receives; refuses the names in skip.
class VRecordingHandler : public VObject, public IXMLHandler
{
public:
	// Every handler in a walk writes to the same log; each child gets its own copy of skip.
	VRecordingHandler(std::vector<std::string>* log, std::set<std::string> skip) : fLog(log), fSkip(std::move(skip)) {}
	IXMLHandler* StartElement(const VString& name) override
	{
		fLog->push_back("<" + U8(name));
		// The start is logged before the refusal test, so a skipped element still shows as "<name"
		// but gets no "/name".
		return fSkip.count(U8(name)) != 0 ? nullptr : new VRecordingHandler(fLog, fSkip);
	}
	void EndElement(const VString& name) override { fLog->push_back("/" + U8(name)); }
	void SetAttribute(const VString& name, const VString& value) override { fLog->push_back("@" + U8(name) + "=" + U8(value)); }
	void SetText(const VString& text) override { fLog->push_back("'" + U8(text)); }
	void processingInstruction(const VString& target, const VString& data) override
	{
		fLog->push_back("?" + U8(target) + " " + U8(data));
	}

private:
	// Points at the test's own vector, which outlives every handler of the walk.
	std::vector<std::string>* fLog;
	std::set<std::string> fSkip;
};

// Provides the temporary folder: fRoot, Write, File and Read.
class IXMLDomWrapperTest : public test::VTemporaryFolderTest
{
};

TEST_F(IXMLDomWrapperTest, BrokenAndHostileDocumentsGiveNull)
{
	// Ten levels, each entity referring ten times to the one before, so &l10; would expand to
	// 10^10 copies of "ha".
	std::string laughs = "<!DOCTYPE r [<!ENTITY l0 'ha'>";
	for (int i = 1; i <= 10; ++i)
	{
		laughs += "<!ENTITY l" + std::to_string(i) + " '";
		for (int j = 0; j < 10; ++j)
			laughs += "&l" + std::to_string(i - 1) + ";";
		laughs += "'>";
	}
	laughs += "]><r>&l10;</r>";
	// 40,000 references to a 100,000-character entity, about four billion characters, in content
	// and again in an attribute value.
	std::string quadratic = "<!DOCTYPE r [<!ENTITY big '" + std::string(100000, 'x') + "'>]><r>";
	std::string quadraticAttribute = "<!DOCTYPE r [<!ENTITY big '" + std::string(100000, 'x') + "'>]><r a='";
	for (int i = 0; i < 40000; ++i)
	{
		quadratic += "&big;";
		quadraticAttribute += "&big;";
	}
	quadratic += "</r>";
	quadraticAttribute += "'/>";
	// Builds levels nested <a> elements, all closed in order.
	auto nested = [](int levels) {
		std::string xml;
		for (int i = 0; i < levels; ++i)
			xml += "<a>";
		for (int i = 0; i < levels; ++i)
			xml += "</a>";
		return xml;
	};
	// The root element, with references entities deep inside it, each entity referring to the next.
	auto references = [](int entities) {
		std::string xml = "<!DOCTYPE r [<!ENTITY e0 'x'>";
		for (int i = 1; i < entities; ++i)
			xml += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
		// The root holds one reference to the last entity, and each entity refers to the one
		// before it.
		return xml + "]><r>&e" + std::to_string(entities - 1) + ";</r>";
	};
	// Elements around an entity whose content nests elements again.
	auto mixed = [&](int outside, int inside) {
		const std::string inner = nested(inside);
		std::string xml = "<!DOCTYPE a [<!ENTITY e '" + inner + "'>]>";
		for (int i = 0; i < outside; ++i)
			xml += "<a>";
		xml += "&e;";
		for (int i = 0; i < outside; ++i)
			xml += "</a>";
		return xml;
	};

	const struct
	{
		const char* what;
		std::string xml;
		bool parses;
		const char* message;  // a part of the last error's message
	} rows[] = {
		{"plain", "<r a='1'>text<c/></r>", true, ""},
		{"unclosed element", "<r><c></r>", false, ""},
		{"no document element", "", false, ""},
		{"garbage", "\x01\x02<<", false, ""},
		{"unbound prefix", "<p:r/>", false, ""},
		{"billion laughs", laughs, false, "entity expansions"},
		{"quadratic blow-up", quadratic, false, "entity expansions"},
		{"quadratic blow-up in an attribute", quadraticAttribute, false, "entity expansions"},
		{"1,024 levels", nested(1024), true, ""},
		{"1,025 levels", nested(1025), false, "1024"},
		{"1,023 entity references inside the root", references(1023), true, ""},
		{"1,024 entity references inside the root", references(1024), false, "entity references"},
		{"elements around and inside an entity, 1,024 levels", mixed(500, 523), true, ""},
		{"elements around and inside an entity, 1,025 levels", mixed(500, 524), false, "entity references"},
	};
	// Rows pin the limits: 1,024 levels parse and 1,025 fail naming "1024". In the mixed rows, 500
	// outer levels plus 523 inside the entity count as 1,024, so depth is counted across the
	// entity.
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.what);
		StErrorContextInstaller scope(false, true);
		VXMLDOMNode_opaque* document = Load(row.xml);
		EXPECT_EQ(document != nullptr, row.parses);
		// With no error context installed there are no errors to read, and the list stays empty.
		const std::vector<VRefPtr<VErrorBase>> errors = scope.GetContext() != nullptr ? scope.GetContext()->GetErrors()
			: std::vector<VRefPtr<VErrorBase>>();
		// A document is made exactly when no error was recorded.
		EXPECT_EQ(errors.empty(), row.parses);
		if (!errors.empty())
		{
			EXPECT_EQ(errors.back()->GetCode(), VE_XML_FATAL_ERROR);
			VString message;
			errors.back()->GetString(VString("message"), message);
			// The last error's "message" must contain the row's phrase; an empty phrase matches
			// any message.
			EXPECT_NE(U8(message).find(row.message), std::string::npos) << U8(message);
		}
		IXMLDomWrapper::ReleaseNode(document);
	}
	// Clears errors left on the task by the failing rows.
	VTask::FlushErrors();
}

// An external entity, general or parameter, reads as empty: the document is made, with the text around the
// reference, and the file the entity names is never read.
TEST_F(IXMLDomWrapperTest, ExternalEntitiesReadAsEmpty)
{
	// SECRET appears in no document text, so finding it in output would mean the named file was
	// read.
	Write("secret.txt", "SECRET");
	Write("secret.dtd", "<!ENTITY s 'SECRET'>");
	// The absolute file URL, and the relative name in the second row, both point at the files just
	// written.
	const std::string file = "file://" + fRoot;
	const struct
	{
		const char* what;
		std::string xml;
		const char* text;
	} rows[] = {
		{"general entity", "<!DOCTYPE r [<!ENTITY e SYSTEM '" + file + "secret.txt'>]><r>a&e;b</r>", "ab"},
		{"relative system identifier", "<!DOCTYPE r [<!ENTITY e SYSTEM 'secret.txt'>]><r>a&e;b</r>", "ab"},
		{"public identifier", "<!DOCTYPE r [<!ENTITY e PUBLIC '-//x//y' '" + file + "secret.txt'>]><r>&e;&e;</r>", ""},
		{"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + file + "secret.dtd'> %p;]><r>x</r>", "x"},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.what);
		StErrorContextInstaller scope(false, true);
		VXMLDOMNode_opaque* document = Load(row.xml);
		ASSERT_NE(document, nullptr);
		EXPECT_EQ(scope.GetLastError(), VE_OK);
		VString text;
		EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueString(IXMLDomWrapper::GetRootNodeElement(document), text));
		EXPECT_EQ(U8(text), row.text);
		// Neither the text nor the serialised document may hold the file's contents.
		EXPECT_EQ(Serialize(document).find("SECRET"), std::string::npos);
		IXMLDomWrapper::ReleaseNode(document);

		// The SAX parser reads the same text.
		std::vector<std::string> log;
		// An empty skip set, so the SAX walk enters every element; the reference is released once
		// Parse returns.
		VRecordingHandler* handler = new VRecordingHandler(&log, {});
		VXMLParser parser;
		// Without validation: the internal subset declares no element.
		EXPECT_TRUE(parser.Parse(row.xml.data(), row.xml.size(), handler, 2));
		handler->Release();
		std::string saxText;
		for (const std::string& entry : log)
		{
			// Only text entries, the ones starting with a quote, are joined, to compare with the
			// DOM's text.
			if (entry[0] == '\'')
				saxText += entry.substr(1);
		}
		EXPECT_EQ(saxText, row.text);
	}
	VTask::FlushErrors();
}

TEST_F(IXMLDomWrapperTest, WalksReadsAndFeedsHandlers)
{
	// The root has six child nodes, in order: the processing instruction, b, l, d, n:x and s.
	// Index 0 is the instruction.
	VXMLDOMNode_opaque* document = Load(
		"<r xmlns:n='urn:n' xml:lang='fr' id='top'><?pi data?><b>true</b><l>-42</l><d>2.5</d><n:x n:id='nx'/>"
		"<s a='1'>t<![CDATA[c]]><in/></s></r>");
	ASSERT_NE(document, nullptr);
	VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(document);
	ASSERT_NE(root, nullptr);
	VXMLDOMNode_opaque* rootNode = IXMLDomWrapper::GetNodeFromNodeElement(root);
	EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(rootNode), 6);
	// Index 6 is one past the end and -1 is before the start; both give null.
	EXPECT_EQ(IXMLDomWrapper::GetChildNode(rootNode, 6), nullptr);
	EXPECT_EQ(IXMLDomWrapper::GetChildNode(rootNode, -1), nullptr);
	// A processing instruction is no element, so asking for its element gives null.
	EXPECT_EQ(IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rootNode, 0)), nullptr);

	bool flag = false;
	int32 number = 0;
	double real = 0;
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueBoolean(IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rootNode, 1)), flag));
	EXPECT_TRUE(flag);
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueLong(IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rootNode, 2)), number));
	EXPECT_EQ(number, -42);
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueReal(IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rootNode, 3)), real));
	EXPECT_EQ(real, 2.5);

	// Attributes by plain name, by a bound prefix, and by the reserved "xml" prefix.
	const struct
	{
		const char* name;
		bool found;
		const char* value;
	} attributes[] = {{"id", true, "top"}, {"xml:lang", true, "fr"}, {"lang", false, ""}, {"xmlns:n", true, "urn:n"}, {"q:lang", false, ""}};
	// A miss must also set value to empty, replacing "stale". "lang" without its prefix is not
	// found, and an unbound "q:lang" is not found either.
	for (const auto& row : attributes)
	{
		VString value("stale");
		EXPECT_EQ(IXMLDomWrapper::GetNodeElementAttribute(root, VString(row.name), value), row.found) << row.name;
		EXPECT_EQ(U8(value), row.value) << row.name;
	}

	// IDs: plain and behind a prefix, once registered.
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(document, VString("nx")), nullptr);
	IXMLDomWrapper::RegisterNodeIDs(document);
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(document, VString("top")), root);
	// "n:id" is registered as an ID too, so "nx" finds n:x, the root's child at index 4.
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(document, VString("nx")),
		IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(rootNode, 4)));

	// Handlers see what the SAX reader would deliver; a refused element is not entered.
	const struct
	{
		std::set<std::string> skip;
		bool result;
		std::vector<std::string> log;
	} walks[] = {
		{{"r"}, false, {"<r"}},
		{{"s", "b", "l", "d", "n:x"}, true,
			{"<r", "@xmlns:n=urn:n", "@xml:lang=fr", "@id=top", "?pi data", "<b", "<l", "<d", "<n:x", "<s", "/r"}},
		{{"b", "l", "d", "n:x"}, true,
			{"<r", "@xmlns:n=urn:n", "@xml:lang=fr", "@id=top", "?pi data", "<b", "<l", "<d", "<n:x", "<s", "@a=1", "'t", "'c",
				"<in", "/in", "/s", "/r"}},
	};
	for (const auto& walk : walks)
	{
		std::vector<std::string> log;
		VRecordingHandler* handler = new VRecordingHandler(&log, walk.skip);
		EXPECT_EQ(IXMLDomWrapper::Parse(rootNode, handler), walk.result);
		handler->Release();
		// Xerces keeps attributes in its own order: compare them as a set within the element.
		std::vector<std::string> expected = walk.log;
		// Entries 1 to 3 are r's three attributes, sorted in both lists. The min keeps the first
		// walk, which has a single entry, in range.
		std::sort(log.begin() + 1, log.begin() + std::min<size_t>(log.size(), 4));
		std::sort(expected.begin() + 1, expected.begin() + std::min<size_t>(expected.size(), 4));
		EXPECT_EQ(log, expected);
	}

	// The system identifier given becomes the document's URL.
	const std::string bytes = "<r/>";
	const VString identifier("file:///tmp/some%20doc.xml");
	VXMLDOMNode_opaque* named = IXMLDomWrapper::CreateNodeDocumentFromBuffer(bytes.data(), bytes.size(), &identifier);
	ASSERT_NE(named, nullptr);
	VURL url;
	EXPECT_TRUE(IXMLDomWrapper::GetDocumentURL(named, url));
	VString urlText;
	url.GetLastPathComponent(urlText, false);
	// The last component comes back with "%20" as given.
	EXPECT_EQ(U8(urlText), "some%20doc.xml");
	IXMLDomWrapper::ReleaseNode(named);

	// The clone is a new document whose serialised text equals the original's.
	VXMLDOMNode_opaque* copy = IXMLDomWrapper::CloneNodeDocument(rootNode);
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, document);
	EXPECT_EQ(Serialize(copy), Serialize(document));
	IXMLDomWrapper::ReleaseNode(copy);
	IXMLDomWrapper::ReleaseNode(document);
}

TEST_F(IXMLDomWrapperTest, TextContentIsEveryTextBelowTheElement)
{
	const struct
	{
		const char* what;
		std::string xml;
		std::string text;
	} rows[] = {
		{"empty", "<r/>", ""},
		{"only elements", "<r><e/><e></e></r>", ""},
		{"text at every level, in document order", "<r>a<b>b<c>c</c>d</b>e<f>f</f></r>", "abcdef"},
		{"comments and processing instructions left out", "<r><!--c-->a<?p d?>b<e><!--c--></e></r>", "ab"},
		{"CDATA sections and character references", "<r><![CDATA[<x>]]>&amp;&#x263A;</r>", "<x>&\xE2\x98\xBA"},
		{"entity references read through", "<!DOCTYPE r [<!ENTITY e '<i>in</i>side'>]><r>a&e;b</r>", "ainsideb"},
		{"beyond the basic plane", "<r>caf\xC3\xA9 \xF0\x9F\x98\x80</r>", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
		{"a long text", "<r>" + std::string(100000, 'y') + "<e>z</e></r>", std::string(100000, 'y') + "z"},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.what);
		VXMLDOMNode_opaque* document = Load(row.xml);
		ASSERT_NE(document, nullptr);
		// Starts as "stale" to show the text is replaced.
		VString text("stale");
		EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueString(IXMLDomWrapper::GetRootNodeElement(document), text));
		EXPECT_EQ(U8(text), row.text);
		// Even an element with no text gives an empty string, not a null one.
		EXPECT_FALSE(text.IsNull());
		IXMLDomWrapper::ReleaseNode(document);
	}
	VString text("stale");
	// A null element answers false and sets the text to empty.
	EXPECT_FALSE(IXMLDomWrapper::GetNodeElementValueString(nullptr, text));
	EXPECT_EQ(text.GetLength(), 0);
}

TEST_F(IXMLDomWrapperTest, ReleaseTakesOnlyNodesOutsideTheTree)
{
	VXMLDOMNode_opaque* document = Load("<r><c>t</c></r>");
	ASSERT_NE(document, nullptr);
	const std::string before = Serialize(document);

	// An element made apart, with elements, text and attributes below it.
	VXMLDOMElement_opaque* apart = IXMLDomWrapper::CreateElement(IXMLDomWrapper::GetNodeDocument(document), nullptr, u"x");
	ASSERT_NE(apart, nullptr);
	VXMLDOMElement_opaque* below = IXMLDomWrapper::AddNodeElement(apart, VString("y"), VString("text"));
	ASSERT_NE(below, nullptr);
	EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(below, VString("k"), VString("v")));
	EXPECT_NE(IXMLDomWrapper::AddNodeElement(below, VString("z")), nullptr);
	{
		StErrorContextInstaller scope(false, true);
		// Releasing a node made apart takes its whole subtree and raises no error.
		IXMLDomWrapper::ReleaseNode(IXMLDomWrapper::GetNodeFromNodeElement(apart));
		EXPECT_EQ(scope.GetLastError(), VE_OK);
	}

	// A node still in the tree is refused and stays.
	VXMLDOMNode_opaque* child = IXMLDomWrapper::GetChildNode(IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(document)), 0);
	ASSERT_NE(child, nullptr);
	{
		StErrorContextInstaller scope(false, true);
		IXMLDomWrapper::ReleaseNode(child);
		// A node still in the tree is refused with VE_XML_ERROR, and the document serialises
		// unchanged afterwards.
		EXPECT_EQ(scope.GetLastError(), VE_XML_ERROR);
	}
	EXPECT_EQ(Serialize(document), before);
	IXMLDomWrapper::ReleaseNode(document);
}

TEST_F(IXMLDomWrapperTest, EditsAndBagsRoundTrip)
{
	VXMLDOMNode_opaque* document = Load("<?xml version='1.0' encoding='UTF-8'?><root xmlns:n='urn:n'/>");
	ASSERT_NE(document, nullptr);
	VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(document);

	VValueBag* bag = new VValueBag();
	bag->SetString(StPackedDictionaryKey("name"), VString("a & <b>"));
	bag->SetLong8(StPackedDictionaryKey("count"), 3);
	bag->SetBool(StPackedDictionaryKey("on"), true);
	// A null value is expected to write no attribute at all (see the check on "none" below).
	bag->SetString(StPackedDictionaryKey("none"), VString(true));
	// Character data with a line feed reads back under the key "<>".
	bag->AppendToCData(VString("text\nline"));
	for (int i = 0; i < 2; ++i)
	{
		VValueBag* child = new VValueBag();
		child->SetLong8(StPackedDictionaryKey("i"), i);
		VValueBag* grandChild = new VValueBag();
		grandChild->SetString(StPackedDictionaryKey("deep"), VString("yes"));
		child->AddElement(StPackedDictionaryKey("g"), grandChild);
		// The test's own references are dropped once the parent bag holds each child.
		grandChild->Release();
		bag->AddElement(StPackedDictionaryKey("item"), child);
		child->Release();
	}
	std::vector<VXMLDOMNode_opaque*> created;
	ASSERT_EQ(IXMLDomWrapper::WriteBagToDomXML(*bag, IXMLDomWrapper::GetNodeFromNodeElement(root), &created), VE_OK);
	// created collects the nodes that writing makes; four are expected for this bag.
	EXPECT_EQ(created.size(), 4u);
	// Writing onto the document node, rather than onto an element, is refused.
	EXPECT_NE(IXMLDomWrapper::WriteBagToDomXML(*bag, document, nullptr), VE_OK);

	VValueBag* back = new VValueBag();
	ASSERT_EQ(IXMLDomWrapper::ReadBagFromDomXML(document, *back), VE_OK);
	VString text;
	EXPECT_TRUE(back->GetString(StPackedDictionaryKey("name"), text));
	EXPECT_EQ(U8(text), "a & <b>");
	EXPECT_TRUE(back->GetString(StPackedDictionaryKey("count"), text));
	// After passing through XML every value reads back as text: 3 as "3" and true as "true".
	EXPECT_EQ(U8(text), "3");
	EXPECT_TRUE(back->GetString(StPackedDictionaryKey("on"), text));
	EXPECT_EQ(U8(text), "true");
	EXPECT_FALSE(back->GetString(StPackedDictionaryKey("none"), text)) << "a null is no attribute";
	EXPECT_TRUE(back->GetString(StPackedDictionaryKey("<>"), text));
	EXPECT_EQ(U8(text), "text\nline");
	ASSERT_NE(back->GetElements(StPackedDictionaryKey("item")), nullptr);
	EXPECT_EQ(back->GetElements(StPackedDictionaryKey("item"))->GetCount(), 2);
	// _GetNth(2) is the second item, written with i = 1.
	VValueBag* second = back->GetElements(StPackedDictionaryKey("item"))->_GetNth(2);
	ASSERT_NE(second, nullptr);
	EXPECT_TRUE(second->GetString(StPackedDictionaryKey("i"), text));
	EXPECT_EQ(U8(text), "1");
	ASSERT_NE(second->GetElements(StPackedDictionaryKey("g")), nullptr);
	back->Release();
	bag->Release();

	// Attributes: namespaced by prefix, kept or replaced, "id" declared as ID.
	bool existed = true;
	// With true the attribute is created and existed is false. The next call passes false, so "it"
	// does not replace "de", and existed is true.
	EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("xml:lang"), VString("de"), true, &existed));
	EXPECT_FALSE(existed);
	EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("xml:lang"), VString("it"), false, &existed));
	EXPECT_TRUE(existed);
	// A bound prefix works, and "id" is declared as an ID, so FindNodeElementByID("key") finds
	// root.
	EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("n:id"), VString("key")));
	// A name with a blank and a name with the unbound prefix u are both refused.
	EXPECT_FALSE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("bad name"), VString("x")));
	EXPECT_FALSE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("u:x"), VString("x")));
	EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(document, VString("key")), root);
	VString lang;
	EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(root, VString("xml:lang"), lang));
	EXPECT_EQ(U8(lang), "de");

	// Values in their XML forms; an unbound prefix and nesting past 1,024 are refused.
	VXMLDOMElement_opaque* values = IXMLDomWrapper::AddNodeElement(root, VString("values"));
	ASSERT_NE(values, nullptr);
	// The values are written as "true", "-7" and "0.5", and the text of values is the three
	// joined: "true-70.5".
	IXMLDomWrapper::AddNodeElement(values, VString("b"), static_cast<unsigned char>(1));
	IXMLDomWrapper::AddNodeElement(values, VString("i"), -7);
	IXMLDomWrapper::AddNodeElement(values, VString("r"), 0.5);
	IXMLDomWrapper::AddNodeElement(values, VString("n:e"));
	// The unbound prefix u makes no element.
	EXPECT_EQ(IXMLDomWrapper::AddNodeElement(values, VString("u:e")), nullptr);
	VString all;
	IXMLDomWrapper::GetNodeElementValueString(values, all);
	EXPECT_EQ(U8(all), "true-70.5");
	VXMLDOMElement_opaque* parent = values;
	int depth = 2;
	// values is at depth 2. Iteration k adds a "d" at depth k + 1, so the last add that works is
	// at 1024 when k = 1023. At k = 1024 the add gives null, and the final ++ leaves depth at
	// 1025.
	for (; depth <= 1100 && parent != nullptr; ++depth)
		parent = IXMLDomWrapper::AddNodeElement(parent, VString("d"));
	// The last element added sits 1,024 deep.
	EXPECT_EQ(depth, 1025);

	// The edited document reads back the same after serialising.
	const std::string serialised = Serialize(document);
	// The serialised text must parse again and serialise to the same bytes.
	VXMLDOMNode_opaque* again = Load(serialised);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(Serialize(again), serialised);
	IXMLDomWrapper::ReleaseNode(again);
	IXMLDomWrapper::ReleaseNode(document);
	VTask::FlushErrors();
}

// An element is made only under a name the wrapper's parser reads back: the serialised document parses again.
TEST_F(IXMLDomWrapperTest, ElementNamesThatCannotBeReadBackAreRefused)
{
	const struct
	{
		const char* name;
		bool made;
	} rows[] = {
		{"plain", true}, {"n:e", true}, {"xml:e", true}, {"xmlnsx", true}, {"xmlns", true}, {"a.b-c_d", true},
		{"xmlns:p", false}, {"xmlns:n", false}, {"u:e", false}, {":e", false}, {"n:", false}, {"n:e:f", false},
		{"", false}, {"1e", false}, {"a b", false}, {"a<b", false},
	};
	StErrorContextInstaller scope(false, true);
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.name);
		VXMLDOMNode_opaque* document = Load("<root xmlns:n='urn:n'/>");
		ASSERT_NE(document, nullptr);
		VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(document);
		VXMLDOMElement_opaque* element = IXMLDomWrapper::AddNodeElement(root, VString(row.name), VString("v"));
		EXPECT_EQ(element != nullptr, row.made);
		// A refused name leaves root without any child.
		EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(IXMLDomWrapper::GetNodeFromNodeElement(root)), row.made ? 1 : 0);
		// Made or refused, the document still serialises to text that parses.
		VXMLDOMNode_opaque* again = Load(Serialize(document));
		EXPECT_NE(again, nullptr) << Serialize(document);
		IXMLDomWrapper::ReleaseNode(again);
		IXMLDomWrapper::ReleaseNode(document);
	}
	VTask::FlushErrors();
}

TEST_F(IXMLDomWrapperTest, LineEndsBecomeCarriageReturnsInEachEncoding)
{
	// A document's own serialisation: no line feed anywhere, one CR for each line end.
	VXMLDOMNode_opaque* document = Load("<r>a\nb\r\nc</r>");
	ASSERT_NE(document, nullptr);
	for (const bool pretty : {false, true})
	{
		const std::string out = Serialize(document, pretty);
		EXPECT_EQ(out.find('\n'), std::string::npos) << out;
		EXPECT_NE(out.find("a\rb\rc"), std::string::npos) << out;
	}
	IXMLDomWrapper::ReleaseNode(document);

	// a, CR, LF, LF: the CR LF pair is one line end and the lone LF another, giving a, CR, CR.
	const std::string utf16le("a\0\r\0\n\0\n\0", 8);
	const std::string utf16be("\0a\0\r\0\n\0\n", 8);
	const std::string utf32be("\0\0\0\r\0\0\0\n\0\0\0\n\0\0\0a", 16);
	// These bytes are expected to pass through unchanged.
	const std::string ebcdic("\xC1\x0D\x25", 3);
	const struct
	{
		const char* encoding;
		bool convert;
		std::string in;
		std::string out;
	} rows[] = {
		{"UTF-8", true, "a\r\nb\nc\rd", "a\rb\rc\rd"},
		{"utf-8", false, "a\r\nb", "a\r\nb"},
		{"UTF-8", true, std::string(65535, 'a') + "\r\nb\n", std::string(65535, 'a') + "\rb\r"},
		{"UTF-16LE", true, std::string(65534, 'a') + utf16le, std::string(65534, 'a') + std::string("a\0\r\0\r\0", 6)},
		{"ISO-8859-1", true, "\xE9\n", "\xE9\r"},
		{"UTF-16LE", true, utf16le, std::string("a\0\r\0\r\0", 6)},
		{"utf-16be", true, utf16be, std::string("\0a\0\r\0\r", 6)},
		{"UTF-16", true, utf16le, std::string("a\0\r\0\r\0", 6)},
		{"UTF-32BE", true, utf32be, std::string("\0\0\0\r\0\0\0\r\0\0\0a", 12)},
		{"ucs-4", true, std::string("\n\0\0\0", 4), std::string("\r\0\0\0", 4)},
		{"IBM037", true, ebcdic, ebcdic},
		// Names Xerces knows for the same encodings.
		{"UTF16", true, utf16le, std::string("a\0\r\0\r\0", 6)},
		{"UCS-2", true, utf16le, std::string("a\0\r\0\r\0", 6)},
		{"ISO-10646-UCS-2", true, utf16le, std::string("a\0\r\0\r\0", 6)},
		{"ISO-10646-UCS-4", true, std::string("\n\0\0\0", 4), std::string("\r\0\0\0", 4)},
		{"no-such-encoding", true, "a\n", "a\n"},
	};
	// Whole documents declared in each of those names, read from their own bytes and serialised.
	for (const char* encoding : {"UTF16", "UCS-2", "ISO-10646-UCS-2", "ISO-10646-UCS-4", "UTF-16"})
	{
		SCOPED_TRACE(encoding);
		const std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><r>a\nb\r\nc</r>";
		// Four bytes a unit for the UCS-4 names and two for the others. Each ASCII character is
		// followed by zero bytes, after the FF FE (or FF FE 00 00) byte order mark.
		const size_t width = std::string(encoding).find("UCS-4") != std::string::npos ? 4 : 2;
		std::string bytes = width == 4 ? std::string("\xFF\xFE\0\0", 4) : std::string("\xFF\xFE", 2);
		for (const char c : text)
		{
			bytes += c;
			bytes += std::string(width - 1, '\0');
		}
		VXMLDOMNode_opaque* declared = IXMLDomWrapper::CreateNodeDocumentFromBuffer(bytes.data(), bytes.size());
		ASSERT_NE(declared, nullptr);
		const std::string out = Serialize(declared);
		EXPECT_EQ(out.find('\n'), std::string::npos);
		// "b", CR, "c" must appear in the declared unit width, with no LF anywhere.
		EXPECT_NE(out.find(std::string("b") + std::string(width - 1, '\0') + "\r" + std::string(width - 1, '\0') + "c"), std::string::npos);
		IXMLDomWrapper::ReleaseNode(declared);
	}
	for (const auto& row : rows)
	{
		xercesc::MemBufFormatTarget target;
		target.writeChars(reinterpret_cast<const XMLByte*>(row.in.data()), row.in.size(), nullptr);
		VBlobWithPtr blob;
		// The blob already holds "xx" and the copy goes at offset 2, so the result must be "xx"
		// followed by the converted bytes.
		blob.PutData("xx", 2, 0);
		// The 99 must be replaced by the number of bytes copied.
		size_t size = 99;
		ASSERT_TRUE(IXMLDomWrapper::CopyMemBufFormatTargetToBlob(&blob, 2, size,
			reinterpret_cast<VXMLMemBufFormatTarget_opaque*>(&target), VString(row.encoding), row.convert))
			<< row.encoding;
		EXPECT_EQ(size, row.out.size()) << row.encoding;
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetDataPtr()), blob.GetSize()), "xx" + row.out) << row.encoding;
	}
	VTask::FlushErrors();
}

TEST_F(IXMLDomWrapperTest, WriteToFileReplacesTheWholeFile)
{
	VXMLDOMNode_opaque* document = Load("<r a='1'/>");
	ASSERT_NE(document, nullptr);
	const std::string expected = Serialize(document);
	const struct
	{
		const char* name;
		std::string before;  // empty: no file yet
	} rows[] = {{"new.xml", ""}, {"longer.xml", std::string(5000, 'z')}, {"shorter.xml", "<"}};
	for (const auto& row : rows)
	{
		VRefPtr<VFile> file = row.before.empty() ? File(row.name) : Write(row.name, row.before);
		EXPECT_TRUE(IXMLDomWrapper::WriteToFile(document, *file, false)) << row.name;
		EXPECT_EQ(Read(row.name), expected) << row.name;
	}

	// Into a stream the caller opened, after what it already wrote.
	VFileStream stream(File("stream.xml").Get(), FO_FOLLOW_LINK | FO_CREATE_IF_NOT_FOUND);
	ASSERT_EQ(stream.OpenWriting(), VE_OK);
	ASSERT_EQ(stream.PutData("<!-- -->", 8), VE_OK);
	size_t size = 0;
	EXPECT_TRUE(IXMLDomWrapper::SerializeToFile(document, stream, size, false));
	EXPECT_EQ(size, expected.size());
	ASSERT_EQ(stream.CloseWriting(), VE_OK);
	EXPECT_EQ(Read("stream.xml"), "<!-- -->" + expected);
	IXMLDomWrapper::ReleaseNode(document);
}

}  // namespace
}  // namespace velk
