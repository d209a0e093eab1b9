// The bag's XML text: the exact text of elements, attributes and character data, indented and plain, the
// choice of CDATA sections, and hostile attribute and character data read back by an XML parser.
#include "containers/VValueBag.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLChar.hpp>

#include "containers/StPackedDictionaryKey.h"
#include "containers/VBagArray.h"
#include "containers/VBagTestHelpers.h"
#include "kernel/strings/VString.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VErrorBase.h"

namespace velk {
namespace {

using test::Text;
using test::StBag;
using test::AddChild;

// Stores the text as the bag's character data under CDataAttributeName. The explicit length keeps
// every unit, including lone surrogates.
void SetCData(VValueBag& bag, const std::u16string& text)
{
	bag.SetString(VValueBag::CDataAttributeName(), VString(text.data(), int32(text.size())));
}

// Each row is written twice under the root name "a", once indented and once plain, and both whole
// texts are compared.
TEST(VValueBagXMLTest, BagsAreWrittenAsTheirExactText)
{
	struct Row
	{
		const char* fName;
		std::function<void(VValueBag&)> fFill;
		// Expected after the "<?xml?>" prefix that the output starts with; each level of depth
		// adds one tab.
		std::u16string fIndented;
		// The plain form has no tabs, but a line feed still follows an opening tag whose element
		// has children.
		std::u16string fPlain;
	};
	// CDATA sections are chosen for markup or line feeds among text. "]]>" is split across two
	// sections, plain text is written bare, a lone CR becomes &#xD;, and the two marker names are
	// never written as attributes.
	const Row rows[] = {
		{"empty", [](VValueBag&) {}, u"<a/>", u"<a/>"},
		{"attribute and empty child", [](VValueBag& b) { b.SetLong8("x", 1); AddChild(b, "b"); }, u"<a x=\"1\">\n\t<b/>\n</a>", u"<a x=\"1\">\n<b/></a>"},
		{"grandchild", [](VValueBag& b) { AddChild(*AddChild(b, "b"), "c"); }, u"<a>\n\t<b>\n\t\t<c/>\n\t</b>\n</a>", u"<a>\n<b>\n<c/></b></a>"},
		{"markers are not attributes", [](VValueBag& b) { b.SetBool("____objectunic", true); b.SetBool("____property_name_in_jsarray", true); b.SetBool("f", false); },
			u"<a f=\"false\"/>", u"<a f=\"false\"/>"},
		{"markup in character data", [](VValueBag& b) { SetCData(b, u"x<y"); }, u"<a><![CDATA[x<y]]></a>", u"<a><![CDATA[x<y]]></a>"},
		{"section end in character data", [](VValueBag& b) { SetCData(b, u"a]]>b"); }, u"<a><![CDATA[a]]>]]<![CDATA[>b]]></a>", u"<a><![CDATA[a]]>]]<![CDATA[>b]]></a>"},
		{"line ends among text", [](VValueBag& b) { SetCData(b, u"l1\nl2"); }, u"<a><![CDATA[l1\nl2]]></a>", u"<a><![CDATA[l1\nl2]]></a>"},
		{"plain character data", [](VValueBag& b) { SetCData(b, u"plain text"); AddChild(b, "b"); }, u"<a>\n\t<b/>plain text</a>", u"<a>\n<b/>plain text</a>"},
		// White space alone follows the reader's layout rule: left out whole with a line feed, else kept.
		{"white space with a line feed is layout", [](VValueBag& b) { SetCData(b, u" \t\n "); }, u"<a>\n</a>", u"<a></a>"},
		{"white space without a blank", [](VValueBag& b) { SetCData(b, u"\t\n"); }, u"<a>\n</a>", u"<a></a>"},
		{"a tab alone", [](VValueBag& b) { SetCData(b, u"\t"); }, u"<a>\t</a>", u"<a>\t</a>"},
		{"blanks alone", [](VValueBag& b) { SetCData(b, u"  "); }, u"<a>  </a>", u"<a>  </a>"},
		{"a carriage return among blanks", [](VValueBag& b) { SetCData(b, u" \r\t"); }, u"<a> &#xD;\t</a>", u"<a> &#xD;\t</a>"},
		{"number as character data", [](VValueBag& b) { b.SetLong8(VValueBag::CDataAttributeName(), 7); }, u"<a>7</a>", u"<a>7</a>"},
		{"escaped attribute", [](VValueBag& b) { b.SetString("q", VString("a&b<c>\"'")); }, u"<a q=\"a&amp;b&lt;c&gt;&quot;&apos;\"/>", u"<a q=\"a&amp;b&lt;c&gt;&quot;&apos;\"/>"},
		{"line spaces and forbidden characters in an attribute",
			[](VValueBag& b) {
				// The tab, LF and CR are expected as character references. The control unit 0x01,
				// the lone high surrogate and 0xFFFE are dropped. The surrogate pair is written as
				// one character.
				const UniChar units[] = {u'1', 0x09, u'2', 0x0A, u'3', 0x0D, u'4', 0x01, 0xD800, u'5', 0xFFFE, 0xD83D, 0xDE00};
				b.SetString("v", VString(units, int32(std::size(units))));
			},
			u"<a v=\"1&#x9;2&#xA;3&#xD;45\U0001F600\"/>", u"<a v=\"1&#x9;2&#xA;3&#xD;45\U0001F600\"/>"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		StBag bag;
		row.fFill(*bag);
		// Starts with "<?xml?>" so the indented row shows DumpXML appends to the text. The plain
		// text starts empty.
		VString indented("<?xml?>");
		bag->DumpXML(indented, VString("a"), true);
		EXPECT_EQ(Text(indented), u"<?xml?>" + row.fIndented);
		VString plain;
		bag->DumpXML(plain, VString("a"), false);
		EXPECT_EQ(Text(plain), row.fPlain);
	}
}

std::u16string FromXerces(const XMLCh* text)
{
	// A null pointer gives an empty string. Otherwise the XMLCh units are read as 16-bit units up
	// to their terminator.
	return text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

std::string Bytes(const VString& text)
{
	// Reserves three bytes for each unit, plus one, then trims to the byte count that ToBlock
	// reports.
	std::string bytes(size_t(text.GetLength()) * 3 + 1, '\0');
	bytes.resize(text.ToBlock(bytes.data(), bytes.size(), 7, false, false));
	return bytes;
}

// Whether an XML parser (namespaces off, as bags are read) takes the text whole; the document element's
// first child element, or the element itself, is returned by name.
bool ParsesWithName(const VString& xml, std::u16string* name)
{
	const std::string bytes = Bytes(xml);
	xercesc::XercesDOMParser parser;
	xercesc::HandlerBase errors;
	// The default handler throws on a fatal error, so the catch below turns an unparsable text
	// into false.
	parser.setErrorHandler(&errors);
	xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), "bag");
	try
	{
		parser.parse(source);
	}
	catch (...)
	{
		return false;
	}
	// Errors that do not throw are still counted by the parser, and any of them also means the
	// text was not taken whole.
	if (parser.getErrorCount() != 0 || parser.getDocument() == nullptr)
		return false;
	const xercesc::DOMElement* root = parser.getDocument()->getDocumentElement();
	// With no child element, the document element's own name is returned instead.
	const xercesc::DOMElement* child = root != nullptr ? root->getFirstElementChild() : nullptr;
	*name = FromXerces(child != nullptr ? child->getTagName() : root->getTagName());
	return true;
}

// Element and attribute names are written as they are, prefixes and all, when XML can carry them, and the
// text then reads back under those names; any other name is refused, nothing written, velk 3 naming it.
TEST(VValueBagXMLTest, NamesAreWrittenWholeOrRefused)
{
	// Xerces must be initialised before any parser exists and terminated after every parser is
	// gone. The inner block ends each parser's life before Terminate.
	xercesc::XMLPlatformUtils::Initialize();
	{
		struct Row
		{
			std::u16string fName;
			bool fCarried;
		};
		// Hand-picked names, including prefixes, several colons, a leading colon, characters
		// beyond the basic plane, and names with blanks, markup, digits or forbidden units.
		std::vector<Row> rows = {
			{u"a:b", true}, {u"x:y:z", true}, {u":lead", true}, {u"_u", true}, {u"a.b-c\u00B7d", true}, {u"\u00E9t\u00E9", true},
			{u"\u0391\u03A9", true}, {u"a\U00010000", true}, {u"\U000EFFFFb", true}, {u"\u3001x", true},
			{u"", false}, {u"1a", false}, {u"-a", false}, {u".a", false}, {u"a b", false}, {u"a/b", false}, {u"<a>", false},
			{u"a&b", false}, {u"a\"b", false}, {u"a=b", false}, {u"a\tb", false}, {u"\u00D7x", false}, {u"a\U000F0000", false},
			{u"a\uFFFE", false},
		};
		// Around the edge of every range of name characters, first and later in a name, against the parser's
		// own rule.
		const uint32 edges[] = {0x2D, 0x2E, 0x30, 0x39, 0x3A, 0x41, 0x5A, 0x5F, 0x61, 0x7A, 0xB7, 0xC0, 0xD6, 0xD8, 0xF6, 0xF8,
			0x2FF, 0x300, 0x36F, 0x370, 0x37D, 0x37F, 0x1FFF, 0x200C, 0x200D, 0x203F, 0x2040, 0x2070, 0x218F, 0x2C00, 0x2FEF,
			0x3001, 0xD7FF, 0xF900, 0xFDCF, 0xFDF0, 0xFFFD};
		// Each edge is tried one below, at, and one above. Each character is tried both first and
		// last in a name, and what counts as carried comes from Xerces' XML 1.0 name check.
		for (const uint32 edge : edges)
		{
			for (uint32 c = edge - 1; c <= edge + 1; ++c)
			{
				// A single surrogate unit cannot stand for a character on its own, so those code
				// points are left out.
				if (c >= 0xD800 && c <= 0xDFFF)
					continue;
				for (const std::u16string& name : {std::u16string(1, char16_t(c)) + u"a", u"a" + std::u16string(1, char16_t(c))})
					rows.push_back({name, xercesc::XMLChar1_0::isValidName(reinterpret_cast<const XMLCh*>(name.c_str()), name.size())});
			}
		}
		for (const Row& row : rows)
		{
			const VString name(row.fName.data(), int32(row.fName.size()));
			for (const bool asAttribute : {false, true})
			{
				SCOPED_TRACE(testing::Message() << "name of " << row.fName.size() << " units, first " << int(row.fName.empty() ? 0 : row.fName[0])
					<< (asAttribute ? ", as attribute" : ", as element"));
				// No bag holds a name no key can hold (empty, a lone surrogate): only the document element can
				// have one.
				if (StPackedDictionaryKey(name).IsEmpty())
					continue;
				StErrorContextInstaller scope(false, true);
				StBag bag;
				if (asAttribute)
				{
					// As an attribute, the name is the key of a string value. As an element, it
					// names a child of "x", so it sits two levels below the document element.
					bag->SetString(StPackedDictionaryKey(name), VString("v"));
				}
				else
				{
					StBag child;
					AddChild(*bag, "x")->AddElement(StPackedDictionaryKey(name), child.fBag);
				}
				// Starts as "kept": a refusal must leave it untouched, and on success the four
				// units are stripped before parsing.
				VString xml("kept");
				bag->DumpXML(xml, VString("root"), false);
				std::u16string found;
				if (row.fCarried)
				{
					EXPECT_EQ(scope.GetLastError(), VE_OK);
					ASSERT_TRUE(ParsesWithName(VString(xml.GetCPointer() + 4, xml.GetLength() - 4), &found)) << Bytes(xml);
					if (!asAttribute)
					{
						// In the element case, the document element's first child element must
						// still be "x".
						EXPECT_EQ(found, u"x");
					}
					// The name must appear in the text unchanged, prefix included.
					EXPECT_NE(Text(xml).find(row.fName), std::u16string::npos);
				}
				else
				{
					EXPECT_EQ(Text(xml), u"kept") << "nothing is written";
					EXPECT_EQ(scope.GetLastError(), VE_INVALID_PARAMETER);
					VString refused;
					ASSERT_NE(scope.GetLast(), nullptr);
					// The refused name is carried under "p1", unit for unit.
					EXPECT_TRUE(scope.GetLast()->GetString(VString("p1"), refused));
					EXPECT_EQ(Text(refused), row.fName);
				}
			}
		}
		// The document element's own name is checked too.
		StErrorContextInstaller scope(false, true);
		VString xml;
		// The document element's name is checked the same way: "two words", the empty name and a
		// trailing lone surrogate each leave xml empty.
		StBag().fBag->DumpXML(xml, VString("two words"), true);
		EXPECT_TRUE(xml.IsEmpty());
		StBag().fBag->DumpXML(xml, VString(""), false);
		EXPECT_TRUE(xml.IsEmpty());
		const UniChar lone[] = {u'a', 0xD800};
		StBag().fBag->DumpXML(xml, VString(lone, 2), false);
		EXPECT_TRUE(xml.IsEmpty());
		EXPECT_EQ(scope.GetLastError(), VE_INVALID_PARAMETER);
	}
	xercesc::XMLPlatformUtils::Terminate();
}

TEST(VValueBagXMLTest, HostileTextReadsBackThroughAnXMLParser)
{
	struct Row
	{
		// Each value is written twice on one item, as the attribute "value" and as the item's
		// character data.
		std::u16string fValue;
		// What a reader finds in the attribute, and in the character data (where readers make every line
		// end a LF).
		std::u16string fRead;
		std::u16string fReadText;
	};
	// Control units and lone surrogates are expected to vanish. Sequences like "]]>" and quotes,
	// ampersands and angle brackets must read back unchanged.
	const Row rows[] = {
		{u"tab\there", u"tab\there", u"tab\there"},
		{u"line\nfeed\rreturn", u"line\nfeed\rreturn", u"line\nfeed\nreturn"},
		{u"control\x01gone", u"controlgone", u"controlgone"},
		{std::u16string(u"lone") + char16_t(0xDC00) + u"surrogate" + char16_t(0xD800), u"lonesurrogate", u"lonesurrogate"},
		{u"a]]>b", u"a]]>b", u"a]]>b"},
		{u"]]]]>>&<\"'", u"]]]]>>&<\"'", u"]]]]>>&<\"'"},
	};
	xercesc::XMLPlatformUtils::Initialize();
	{
		StBag bag;
		for (size_t i = 0; i < std::size(rows); ++i)
		{
			VValueBag* child = AddChild(*bag, "item");
			child->SetString("value", VString(rows[i].fValue.data(), int32(rows[i].fValue.size())));
			SetCData(*child, rows[i].fValue);
		}
		VString xml;
		bag->DumpXML(xml, VString("items"), true);
		// The same byte conversion as Bytes: three bytes for each unit plus one, trimmed to what
		// ToBlock wrote.
		std::string bytes(size_t(xml.GetLength()) * 3 + 1, '\0');
		bytes.resize(xml.ToBlock(bytes.data(), bytes.size(), 7, false, false));

		xercesc::XercesDOMParser parser;
		xercesc::HandlerBase errors;
		parser.setErrorHandler(&errors);
		xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), "bag");
		ASSERT_NO_THROW(parser.parse(source)) << bytes;
		ASSERT_EQ(parser.getErrorCount(), 0u) << bytes;
		const xercesc::DOMElement* root = parser.getDocument()->getDocumentElement();
		ASSERT_NE(root, nullptr);
		// The root's child nodes include the text that indentation puts between items, so only
		// element nodes are kept.
		const xercesc::DOMNodeList* items = root->getChildNodes();
		std::vector<const xercesc::DOMElement*> elements;
		for (XMLSize_t n = 0; n < items->getLength(); ++n)
		{
			if (items->item(n)->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
				elements.push_back(static_cast<const xercesc::DOMElement*>(items->item(n)));
		}
		// One item for each row, in row order, so item i is checked against row i.
		ASSERT_EQ(elements.size(), std::size(rows));
		for (size_t i = 0; i < elements.size(); ++i)
		{
			SCOPED_TRACE(i);
			const std::u16string valueName = u"value";
			EXPECT_EQ(FromXerces(elements[i]->getAttribute(reinterpret_cast<const XMLCh*>(valueName.c_str()))), rows[i].fRead);
			EXPECT_EQ(FromXerces(elements[i]->getTextContent()), rows[i].fReadText);
		}
	}
	xercesc::XMLPlatformUtils::Terminate();
}

}  // namespace
}  // namespace velk
