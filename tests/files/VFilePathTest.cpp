// Native file paths: building from full and relative texts in both styles with their parent steps, the
// text conversions between styles, the queries and edits on names and extensions, containment compared
// unit by unit, and names that must reach the disk byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/VSystem.h"
#include "files/VURL.h"
#include "files/mac/XMacFilePath.h"
#include "kernel/strings/VString.h"
#include "runtime/StErrorContextInstaller.h"

namespace velk {
namespace {

// The length is passed explicitly, so embedded nulls and unpaired surrogates in the test texts
// reach VString intact.
VString Text(const std::u16string& units)
{
	return VString(units.data(), int32(units.size()));
}

// Copies GetLength units rather than stopping at a terminator, so a null inside the text is kept.
std::u16string Units(const VString& text)
{
	return std::u16string(text.GetCPointer(), size_t(text.GetLength()));
}

std::u16string Native(const VFilePath& path)
{
	VString text;
	path.GetPath(text);
	return Units(text);
}

// An invalid path gives an empty text here, which the tests use as the sign that no file is named.
std::u16string Posix(const VFilePath& path)
{
	VString text;
	path.GetPosixPath(text);
	return Units(text);
}

TEST(VFilePathTest, FullPathsResolveTheirParentStepsAndNeverClimbAboveTheVolume)
{
	struct Row
	{
		std::u16string text;
		FilePathStyle style;
		bool valid;
		std::u16string native;  // when valid
	};
	// Natively ':' separates, and each extra ':' climbs one folder: "Vol:a:b::c" drops b to give
	// "Vol:a:c", and "Vol:a:b:::x" climbs two to "Vol:x". Climbing above the volume ("Vol::x",
	// "Vol:a:b::::") is invalid, as are "." or ".." as names, a leading ':', an empty text and a
	// null. POSIX texts map "/" to the volume Root, collapse repeated slashes, resolve "." and
	// "..", and turn ':' in a name into '/'. "...", unlike "..", is an ordinary name.
	const std::vector<Row> rows = {
		{ u"Vol:", FPS_SYSTEM, true, u"Vol:" },
		{ u"Vol:a:b:f.txt", FPS_SYSTEM, true, u"Vol:a:b:f.txt" },
		{ u"Vol:a:b::c", FPS_SYSTEM, true, u"Vol:a:c" },
		{ u"Vol:a::", FPS_SYSTEM, true, u"Vol:" },
		{ u"Vol:..:x", FPS_SYSTEM, false, u"" },
		{ u"Vol:a:.:x", FPS_SYSTEM, false, u"" },
		{ u"Vol:a:..", FPS_SYSTEM, false, u"" },
		{ u"..:x", FPS_SYSTEM, false, u"" },
		{ u"Vol:a:...:x", FPS_SYSTEM, true, u"Vol:a:...:x" },
		{ u"Vol:a:b:::x", FPS_SYSTEM, true, u"Vol:x" },
		{ u"Vol:a:b::c::", FPS_SYSTEM, true, u"Vol:a:" },
		{ u"Vol::x", FPS_SYSTEM, false, u"" },
		{ u"Vol:a:::x", FPS_SYSTEM, false, u"" },
		{ u"Vol:a:b::::", FPS_SYSTEM, false, u"" },
		{ u":a:b:", FPS_SYSTEM, false, u"" },
		{ u"", FPS_SYSTEM, false, u"" },
		{ std::u16string(u"Vol:a\0b", 7), FPS_SYSTEM, false, u"" },
		{ u"/", FPS_POSIX, true, u"Root:" },
		{ u"/home/me/a", FPS_POSIX, true, u"Root:home:me:a" },
		{ u"/home/me/", FPS_POSIX, true, u"Root:home:me:" },
		{ u"/a/b//c", FPS_POSIX, true, u"Root:a:b:c" },
		{ u"//a///b/", FPS_POSIX, true, u"Root:a:b:" },
		{ u"/a/./b/.", FPS_POSIX, true, u"Root:a:b:" },
		{ u"/a/../b", FPS_POSIX, true, u"Root:b" },
		{ u"/a/b/..", FPS_POSIX, true, u"Root:a:" },
		{ u"/a/b/../../c/", FPS_POSIX, true, u"Root:c:" },
		{ u"/a:b/c d#%", FPS_POSIX, true, u"Root:a/b:c d#%" },
		{ u"/..", FPS_POSIX, false, u"" },
		{ u"/a/../../x", FPS_POSIX, false, u"" },
		{ u"a/b", FPS_POSIX, false, u"" },
		{ std::u16string(u"/a\0b", 4), FPS_POSIX, false, u"" },
		{ u"/a/\xD800", FPS_POSIX, false, u"" },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(to_string(Text(row.text))));
		const VFilePath path(Text(row.text), row.style);
		EXPECT_EQ(path.IsValid(), row.valid);
		if (row.valid)
		{
			EXPECT_EQ(Native(path), row.native);
		}
		else
		{
			// An invalid path has no POSIX text either.
			EXPECT_EQ(Posix(path), u"");
		}
	}
}

TEST(VFilePathTest, RelativePathsJoinTheBaseFolderWithEveryParentStepForm)
{
	struct Row
	{
		std::u16string base;
		std::u16string relative;
		FilePathStyle style;
		bool relativeOnly;
		bool valid;
		std::u16string native;
	};
	// POSIX relative texts climb from the base: "Vol:a:b:" + "../../x" gives "Vol:x", while
	// "Vol:a:" + "../../x" would climb above Vol and is invalid. An absolute POSIX text replaces
	// the base unless relativeOnly is set, which refuses it. A file base ("Vol:a:f") takes
	// nothing. In the native style a leading ':' climbs once (":x" gives "Vol:x") and "::x" climbs
	// twice, too far here. ".." is refused as a name. "../x" is a single name with its '/' kept.
	const std::vector<Row> rows = {
		{ u"Vol:dir:", u"../x", FPS_POSIX, false, true, u"Vol:x" },
		{ u"Vol:", u"../x", FPS_POSIX, false, false, u"" },
		{ u"Vol:a:", u"../../x", FPS_POSIX, false, false, u"" },
		{ u"Vol:a:b:", u"../../x", FPS_POSIX, false, true, u"Vol:x" },
		{ u"Vol:a:b:", u"..//../x", FPS_POSIX, false, true, u"Vol:x" },
		{ u"Vol:a:", u"c/../d", FPS_POSIX, false, true, u"Vol:a:d" },
		{ u"Vol:a:", u"c/..", FPS_POSIX, false, true, u"Vol:a:" },
		{ u"Vol:a:", u"..", FPS_POSIX, false, true, u"Vol:" },
		{ u"Vol:a:", u"./b/./c", FPS_POSIX, false, true, u"Vol:a:b:c" },
		{ u"Vol:a:", u"b//c/.", FPS_POSIX, false, true, u"Vol:a:b:c:" },
		{ u"Vol:a:", u"..x/.y", FPS_POSIX, false, true, u"Vol:a:..x:.y" },
		{ u"Vol:a:", u"n:m", FPS_POSIX, false, true, u"Vol:a:n/m" },
		{ u"Vol:a:", u"", FPS_POSIX, false, true, u"Vol:a:" },
		{ u"Vol:a:", u"/tmp/x", FPS_POSIX, false, true, u"Root:tmp:x" },
		{ u"Vol:a:", u"/tmp/x", FPS_POSIX, true, false, u"" },
		{ u"Vol:a:f", u"x", FPS_POSIX, false, false, u"" },
		{ u"Vol:a:", std::u16string(u"x\0y", 3), FPS_POSIX, false, false, u"" },
		{ u"Vol:a:", u"b:c", FPS_SYSTEM, false, true, u"Vol:a:b:c" },
		{ u"Vol:a:", u":x", FPS_SYSTEM, false, true, u"Vol:x" },
		{ u"Vol:a:", u"::x", FPS_SYSTEM, false, false, u"" },
		{ u"Vol:a:", u"..:x", FPS_SYSTEM, false, false, u"" },
		{ u"Vol:a:", u"b:.", FPS_SYSTEM, false, false, u"" },
		{ u"Vol:a:", u"..", FPS_SYSTEM, false, false, u"" },
		{ u"Vol:a:", u"../x", FPS_SYSTEM, false, true, u"Vol:a:../x" },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(to_string(Text(row.base + u" + " + row.relative))));
		const VFilePath base(Text(row.base), FPS_SYSTEM);
		const VFilePath path(base, Text(row.relative), row.style, row.relativeOnly);
		EXPECT_EQ(path.IsValid(), row.valid);
		if (row.valid)
		{
			EXPECT_EQ(Native(path), row.native);
		}
	}

	// Base and result are the same object; the expected "Vol:a:c" shows the base is still read as
	// "Vol:a:b:" while the result is written into it.
	VFilePath self(VString("Vol:a:b:"), FPS_SYSTEM);
	self.FromRelativePath(self, VString("../c"), FPS_POSIX);
	EXPECT_EQ(Native(self), u"Vol:a:c");
}

TEST(VFilePathTest, PathTextsConvertBetweenStyles)
{
	struct Row
	{
		std::u16string text;
		EURLPathStyle from;
		EURLPathStyle to;
		bool relative;
		std::u16string result;
	};
	// Relative HFS texts climb with each extra ':': ":x" is "../x", "::x" is "../../x", and "a::b"
	// stays unresolved as "a/../b". ':' and '/' swap inside names ("a/b:c" becomes "a:b/c").
	// Towards HFS, "." and empty components vanish. With relative false the first HFS component is
	// a volume: Root becomes "/", any other volume a top folder ("Data:" gives "/Data/"), and
	// steps are resolved ("Root:tmp:a::b" gives "/tmp/b"). The Windows style only swaps '\\' and
	// '/', leaving ':' alone.
	const std::vector<Row> rows = {
		{ u"a::b", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, u"a/../b" },
		{ u"a:", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, u"a/" },
		{ u"a::", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, u"a/../" },
		{ u":", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, u"../" },
		{ u":x", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, u"../x" },
		{ u"::x", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, u"../../x" },
		{ u"a/b:c", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, u"a:b/c" },
		{ u"a/./b//c", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, u"a:b:c" },
		{ u"../x", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, u":x" },
		{ u"../../x/", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, u"::x:" },
		{ u"/x", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, u"Root:x" },
		{ u"a/..", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, u"a::" },
		{ u"Root:home:me:a", eURL_HFS_STYLE, eURL_POSIX_STYLE, false, u"/home/me/a" },
		{ u"Root:", eURL_HFS_STYLE, eURL_POSIX_STYLE, false, u"/" },
		{ u"Data:x/y:", eURL_HFS_STYLE, eURL_POSIX_STYLE, false, u"/Data/x:y/" },
		{ u"Root:tmp:a::b", eURL_HFS_STYLE, eURL_POSIX_STYLE, false, u"/tmp/b" },
		{ u"/tmp/a/../b", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, u"Root:tmp:b" },
		{ u"/a//c", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, u"Root:a:c" },
		{ u"a/b", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, u"a:b" },
		{ u"a\\b\\c", eURL_WIN_STYLE, eURL_POSIX_STYLE, false, u"a/b/c" },
		{ u"a/b/c", eURL_POSIX_STYLE, eURL_WIN_STYLE, false, u"a\\b\\c" },
		{ u"a:b\\c", eURL_HFS_STYLE, eURL_WIN_STYLE, false, u"a:b\\c" },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(to_string(Text(row.text))));
		VString text = Text(row.text);
		// Converts in place; every row here succeeds.
		EXPECT_TRUE(VFilePath::_ConvertPathText(text, row.from, row.to, row.relative));
		EXPECT_EQ(Units(text), row.result);
	}
}

TEST(VFilePathTest, PosixResolutionStaysInsideTheText)
{
	// A ".." is removed only with a preceding name to cancel: "a/b/../../c" gives "c", but in
	// "a/../../x" the second ".." has nothing left and stays, giving "../x". At the root "/.."
	// becomes "/". "." and doubled slashes go, but "./../x" comes back unchanged.
	const std::vector<std::pair<std::u16string, std::u16string>> rows = {
		{ u"/../x", u"/x" },
		{ u"/..", u"/" },
		{ u"/a/./b//c/", u"/a/b/c/" },
		{ u"a/b/../c", u"a/c" },
		{ u"a/b/../../c", u"c" },
		{ u"a/../../x", u"../x" },
		{ u"../../x", u"../../x" },
		{ u"./../x", u"./../x" },
		{ u"a/b/..", u"a/" },
		{ u"a", u"a" },
		{ u"", u"" },
	};
	for (const auto& [text, resolved] : rows)
	{
		VString path = Text(text);
		EXPECT_TRUE(VFilePath::ResolveRelativePosix(path));
		EXPECT_EQ(Units(path), resolved) << to_string(Text(text));
	}
}

TEST(VFilePathTest, QueriesReadTheNamesOfTheLastComponent)
{
	struct Row
	{
		std::u16string text;
		bool folder;
		std::u16string name;
		std::u16string bareFileName;    // GetFileName without extension
		std::u16string bareFolderName;  // GetFolderName without extension
		std::u16string extension;
		int32 depth;
		std::u16string parent;  // empty: none
	};
	// Depth counts the volume as 1, so "Vol:a:b:" is 3. A folder's GetFileName and a file's
	// GetFolderName are empty. The extension is what follows the last '.' of the last component
	// only: "f.tar.gz" gives "gz" with bare name "f.tar", a dot in a parent ("a.b:c") gives none,
	// and a trailing dot ("a.") gives an empty one. The volume alone has no parent.
	const std::vector<Row> rows = {
		{ u"Vol:", true, u"Vol", u"", u"Vol:", u"", 1, u"" },
		{ u"Vol:a:b:", true, u"b", u"", u"b", u"", 3, u"Vol:a:" },
		{ u"Vol:d.app:", true, u"d.app", u"", u"d", u"app", 2, u"Vol:" },
		{ u"Vol:a.b:c", false, u"c", u"c", u"", u"", 3, u"Vol:a.b:" },
		{ u"Vol:a:f.tar.gz", false, u"f.tar.gz", u"f.tar", u"", u"gz", 3, u"Vol:a:" },
		{ u"Vol:a.", false, u"a.", u"a", u"", u"", 2, u"Vol:" },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(to_string(Text(row.text))));
		const VFilePath path(Text(row.text), FPS_SYSTEM);
		// ASSERT, since every later query needs a valid path.
		ASSERT_TRUE(path.IsValid());
		EXPECT_EQ(path.IsFolder(), row.folder);
		EXPECT_EQ(path.IsFile(), !row.folder);
		VString text;
		path.GetName(text);
		EXPECT_EQ(Units(text), row.name);
		path.GetFileName(text, false);
		EXPECT_EQ(Units(text), row.bareFileName);
		path.GetFolderName(text, false);
		EXPECT_EQ(Units(text), row.bareFolderName);
		path.GetExtension(text);
		EXPECT_EQ(Units(text), row.extension);
		EXPECT_EQ(path.GetDepth(), row.depth);
		EXPECT_EQ(path.HasParent(), !row.parent.empty());
		VFilePath parent;
		// On failure the default parent stays empty, which Native reads as "".
		EXPECT_EQ(path.GetParent(parent), !row.parent.empty());
		EXPECT_EQ(Native(parent), row.parent);
	}

	// With false, "TXT" matches "txt"; with true it does not, while the lowercase "app" of d.app
	// matches. An empty extension matches a path with none, such as "Vol:a.b:c".
	const VFilePath file(VString("Vol:a:f.TXT"), FPS_SYSTEM);
	EXPECT_TRUE(file.MatchExtension(VString("txt"), false));
	EXPECT_FALSE(file.MatchExtension(VString("txt"), true));
	EXPECT_FALSE(file.MatchExtension(VString(), false));
	EXPECT_TRUE(VFilePath(VString("Vol:a:d.app:"), FPS_SYSTEM).MatchExtension(VString("app"), true));
	EXPECT_TRUE(VFilePath(VString("Vol:a.b:c"), FPS_SYSTEM).MatchExtension(VString(), false));
}

TEST(VFilePathTest, EditsReplaceNamesAndExtensions)
{
	struct Row
	{
		const char* text;
		std::function<bool(VFilePath&)> edit;
		bool answer;
		const char* result;  // "" for an emptied, invalid path
	};
	// An empty extension removes it, but a leading dot belongs to the name: ".profile" and the
	// folder ".config:" keep theirs. A folder's extension goes before its final ':' ("Vol:d:"
	// gives "Vol:d.x:"). With false, SetFileName and SetFolderName replace only the part before
	// the extension ("f.txt" becomes "g.txt"), and SetFileName on a folder names a file inside it
	// ("Vol:a:" gives "Vol:a:g"). Renaming the volume fails and empties the path. ToSubFile on a
	// file leaves it as it was. RemoveBlanks trims spaces and no-break spaces around each
	// component but keeps inner ones.
	const std::vector<Row> rows = {
		{ "Vol:a.txt", [](VFilePath& p) { return p.SetExtension(VString()); }, true, "Vol:a" },
		{ "Vol:a", [](VFilePath& p) { return p.SetExtension(VString()); }, true, "Vol:a" },
		{ "Vol:a.", [](VFilePath& p) { return p.SetExtension(VString("txt")); }, true, "Vol:a.txt" },
		{ "Vol:a.md", [](VFilePath& p) { return p.SetExtension(VString("txt")); }, true, "Vol:a.txt" },
		{ "Vol:.profile", [](VFilePath& p) { return p.SetExtension(VString()); }, true, "Vol:.profile" },
		{ "Vol:d:", [](VFilePath& p) { return p.SetExtension(VString("x")); }, true, "Vol:d.x:" },
		{ "Vol:d.app:", [](VFilePath& p) { return p.SetExtension(VString("bundle")); }, true, "Vol:d.bundle:" },
		{ "Vol:d.app:", [](VFilePath& p) { return p.SetExtension(VString()); }, true, "Vol:d:" },
		{ "Vol:.config:", [](VFilePath& p) { return p.SetExtension(VString()); }, true, "Vol:.config:" },
		{ "Vol:a:f.txt", [](VFilePath& p) { return p.SetName(VString("g")); }, true, "Vol:a:g" },
		{ "Vol:a:b:", [](VFilePath& p) { return p.SetName(VString("c")); }, true, "Vol:a:c:" },
		{ "Vol:", [](VFilePath& p) { return p.SetName(VString("c")); }, false, "" },
		{ "Vol:a:f.txt", [](VFilePath& p) { return p.SetFileName(VString("g"), false); }, true, "Vol:a:g.txt" },
		{ "Vol:a:", [](VFilePath& p) { return p.SetFileName(VString("g"), false); }, true, "Vol:a:g" },
		{ "Vol:a:d.app:", [](VFilePath& p) { return p.SetFolderName(VString("e"), false); }, true, "Vol:a:e.app:" },
		{ "Vol:", [](VFilePath& p) { return p.SetFolderName(VString("e"), true); }, false, "" },
		{ "Vol:a:f", [](VFilePath& p) { return p.ToFolder().IsValid(); }, true, "Vol:a:" },
		{ "Vol:a:", [](VFilePath& p) { return p.ToSubFolder(VString("b")).ToSubFile(VString("f")).IsFile(); }, true, "Vol:a:b:f" },
		{ "Vol:a:f", [](VFilePath& p) { return p.ToSubFile(VString("g")).IsFile(); }, true, "Vol:a:f" },
		{ " Vol : a b :\u00A0f ", [](VFilePath& p) { p.RemoveBlanks(); return p.IsValid(); }, true, "Vol:a b:f" },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.text);
		VFilePath path(VString(row.text), FPS_SYSTEM);
		EXPECT_EQ(row.edit(path), row.answer);
		EXPECT_EQ(to_string(Text(Native(path))), row.result);
		// An emptied path is exactly an invalid one.
		EXPECT_EQ(path.IsValid(), *row.result != 0);
	}

	for (const bool fileName : { false, true })
	{
		VFilePath path(VString("Vol:a:f.txt"), FPS_SYSTEM);
		StErrorContextInstaller scope(false, true);
		// A ':' would split the name into two components, so both calls refuse it and leave the
		// path whole and valid.
		EXPECT_FALSE(fileName ? path.SetFileName(VString("x:y")) : path.SetName(VString("x:y")));
		EXPECT_EQ(scope.GetLastError(), VE_FILE_BAD_NAME);
		EXPECT_EQ(Native(path), u"Vol:a:f.txt");
		EXPECT_TRUE(path.IsValid());
	}
}

TEST(VFilePathTest, EditsNeverLeaveAStepInThePath)
{
	struct Row
	{
		const char* text;
		std::function<bool(VFilePath&)> edit;
		bool answer;
		const char* result;
		bool valid;
		VError raised;
	};
	// An extension holding ':' would add components. Removing the extension of "..." or of the
	// folder "..x:" would leave ".." or "." as the name, so both are refused. ToSubFolder with an
	// empty name raises the error without breaking the chain, and ToSubFile still appends "x". A
	// null in a name is refused. RemoveBlanks turning " .. " into ".." invalidates the path. A
	// blank component becomes empty, which reads as one climb: "Vol:a:b::x" is "Vol:a:x".
	const std::vector<Row> rows = {
		{ "Vol:a:f", [](VFilePath& p) { return p.SetExtension(VString(":..:..:x")); }, false, "Vol:a:f", true, VE_FILE_BAD_NAME },
		{ "Vol:a:...", [](VFilePath& p) { return p.SetExtension(VString()); }, false, "Vol:a:...", true, VE_FILE_BAD_NAME },
		{ "Vol:a:..x:", [](VFilePath& p) { return p.SetExtension(VString()); }, false, "Vol:a:..x:", true, VE_FILE_BAD_NAME },
		{ "Vol:a:b:", [](VFilePath& p) { return p.ToSubFolder(VString()).ToSubFile(VString("x")).IsFile(); }, true, "Vol:a:b:x", true, VE_FILE_BAD_NAME },
		{ "Vol:a:b:", [](VFilePath& p) { return p.ToSubFile(Text(std::u16string(u"x\0y", 3))).IsFile(); }, false, "Vol:a:b:", true, VE_FILE_BAD_NAME },
		{ "Vol:a: .. :x", [](VFilePath& p) { p.RemoveBlanks(); return p.IsValid(); }, false, "Vol:a:..:x", false, VE_OK },
		{ "Vol:a:b: :x", [](VFilePath& p) { p.RemoveBlanks(); return p.IsValid(); }, true, "Vol:a:x", true, VE_OK },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.text);
		VFilePath path(VString(row.text), FPS_SYSTEM);
		StErrorContextInstaller scope(false, true);
		EXPECT_EQ(row.edit(path), row.answer);
		EXPECT_EQ(scope.GetLastError(), row.raised);
		EXPECT_EQ(to_string(Text(Native(path))), row.result);
		EXPECT_EQ(path.IsValid(), row.valid);
	}
}

TEST(VFilePathTest, EveryFormOfAPathNamesTheSameFile)
{
	// One file in its native and POSIX forms, and the native path both make (empty: no file in any form).
	struct Forms
	{
		std::u16string native;
		std::u16string posix;
		std::u16string path;
	};
	// Full paths.
	const std::vector<Forms> fulls = {
		{ u"Root:tmp:a::b", u"/tmp/a/../b", u"Root:tmp:b" },
		{ u"Root:tmp:a:b:", u"/tmp/a/b/", u"Root:tmp:a:b:" },
		{ u"Root:tmp:a:b:::c:", u"/tmp/a/b/../../c/", u"Root:tmp:c:" },
		{ u"Root:tmp:a/b", u"/tmp/a:b", u"Root:tmp:a/b" },
		{ u"Root:tmp:a::", u"/tmp/a/..", u"Root:tmp:" },
		{ u"Root::x", u"/../x", u"" },
		{ u"Root:tmp:..:x", u"", u"" },
	};
	// Unlike ResolveRelativePosix, which turns "/../x" into "/x", a full path refuses any climb
	// above the volume, in either form.
	for (const Forms& row : fulls)
	{
		SCOPED_TRACE(std::string(to_string(Text(row.native))));
		const VFilePath native(Text(row.native), FPS_SYSTEM);
		EXPECT_EQ(native.IsValid(), !row.path.empty());
		const std::u16string posix = Posix(native);
		VString converted = Text(row.native);
		EXPECT_EQ(VURL::HFS_to_POSIX(converted, false), !row.path.empty());
		if (row.path.empty())
		{
			// A failed conversion leaves its text untouched.
			EXPECT_EQ(Units(converted), row.native);
			// "Root:tmp:..:x" has no POSIX counterpart to test.
			if (!row.posix.empty())
			{
				EXPECT_FALSE(VFilePath(Text(row.posix), FPS_POSIX).IsValid());
			}
			continue;
		}
		EXPECT_EQ(Native(native), row.path);
		EXPECT_EQ(Units(converted), posix);
		EXPECT_EQ(Native(VFilePath(Text(row.posix), FPS_POSIX)), row.path);
		converted = Text(row.posix);
		EXPECT_TRUE(VURL::POSIX_to_HFS(converted, false));
		EXPECT_EQ(Units(converted), row.path);
		// The URL of either form, and the URL's own text read back, name the same path.
		VFilePath back;
		EXPECT_TRUE(VURL(native).GetFilePath(back));
		EXPECT_EQ(Native(back), row.path);
		// The POSIX text begins with '/', so this gives an absolute file URL with three slashes.
		EXPECT_TRUE(VURL(Text(u"file://" + row.posix), false).GetFilePath(back));
		EXPECT_EQ(Native(back), row.path);
	}

	// Relative texts behind the folder /tmp/a/b/.
	const std::vector<Forms> relatives = {
		{ u"x", u"x", u"Root:tmp:a:b:x" },
		{ u":x", u"../x", u"Root:tmp:a:x" },
		{ u"::x:y", u"../../x/y", u"Root:tmp:x:y" },
		{ u"x::y", u"x/../y", u"Root:tmp:a:b:y" },
		{ u"x:", u"x/", u"Root:tmp:a:b:x:" },
		{ u"::", u"../../", u"Root:tmp:" },
		{ u"n/m:k", u"n:m/k", u"Root:tmp:a:b:n/m:k" },
	};
	const VFilePath base(VString("Root:tmp:a:b:"), FPS_SYSTEM);
	const VFolder folder(base);
	const VString baseURL("file:///tmp/a/b/");
	for (const Forms& row : relatives)
	{
		SCOPED_TRACE(std::string(to_string(Text(row.native))));
		EXPECT_EQ(Native(VFilePath(base, Text(row.native), FPS_SYSTEM)), row.path);
		EXPECT_EQ(Native(VFilePath(base, Text(row.posix), FPS_POSIX)), row.path);
		VString text = Text(row.native);
		EXPECT_TRUE(VURL::HFS_to_POSIX(text, true));
		EXPECT_EQ(Units(text), row.posix);
		EXPECT_TRUE(VURL::POSIX_to_HFS(text, true));
		EXPECT_EQ(Units(text), row.native);
		// Two URLs resolve against the base URL text and two against the folder, each in both
		// styles.
		const VURL urls[] = {
			VURL(Text(row.native), eURL_HFS_STYLE, baseURL),
			VURL(Text(row.posix), eURL_POSIX_STYLE, baseURL),
			VURL(folder, Text(row.native), eURL_HFS_STYLE),
			VURL(folder, Text(row.posix), eURL_POSIX_STYLE),
		};
		for (const VURL& url : urls)
		{
			VString absolute;
			url.GetAbsoluteURL(absolute, false);
			SCOPED_TRACE(to_string(absolute));
			// One '/' before a step: a reader of URLs and the file system climb from the same folder.
			EXPECT_EQ(absolute.FindRawString(VString("//..")), 0);
			VFilePath back;
			EXPECT_TRUE(url.GetFilePath(back));
			EXPECT_EQ(Native(back), row.path);
		}
	}

	// A native name the system reads as a step names no file in any form.
	VString step("..:x");
	// A relative ".." name is refused and the text left as it was.
	EXPECT_FALSE(VURL::HFS_to_POSIX(step, true));
	EXPECT_EQ(to_string(step), "..:x");
	EXPECT_FALSE(VURL(VString("..:x"), eURL_HFS_STYLE, baseURL).IsValid());
	VURL url(baseURL, false);
	// ".." in the middle of a relative text is refused just as at its start.
	EXPECT_FALSE(url.SetRelativePath(VString("a:..:x"), eURL_HFS_STYLE, false));
}

TEST(VFilePathTest, ContainmentAndRelativeTextsCompareUnitsExactly)
{
	const VFilePath folder(VString("Root:a:"), FPS_SYSTEM);
	struct Row
	{
		std::u16string text;
		bool child;
		bool sameOrChild;
		std::u16string relative;  // GetRelativePosixPath against folder
	};
	// Containment compares whole components: "Root:ab" starts with "Root:a" yet is not inside
	// "Root:a:", and "Root:A:b" is not inside either, so case counts. The folder itself is the
	// same but no child, with an empty relative text. Paths outside answer false but still receive
	// their full POSIX text. A native '/' in a name shows as ':' in POSIX ("x/y" gives "x:y").
	const std::vector<Row> rows = {
		{ u"Root:a:", false, true, u"" },
		{ u"Root:a:b", true, true, u"b" },
		{ u"Root:a:b:c:", true, true, u"b/c/" },
		{ u"Root:a:x/y", true, true, u"x:y" },
		{ u"Root:ab", false, false, u"/ab" },
		{ u"Root:A:b", false, false, u"/A/b" },
		{ u"Root:", false, false, u"/" },
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(to_string(Text(row.text))));
		const VFilePath path(Text(row.text), FPS_SYSTEM);
		EXPECT_EQ(path.IsChildOf(folder), row.child);
		EXPECT_EQ(path.IsChildOfRawPath(folder), row.child);
		EXPECT_EQ(path.IsSameOrChildOf(folder), row.sameOrChild);
		VString relative;
		EXPECT_EQ(path.GetRelativePosixPath(folder, relative), row.sameOrChild);
		EXPECT_EQ(Units(relative), row.relative);
		// The native relative text answers alike; its content is not checked.
		EXPECT_EQ(path.GetRelativePath(folder, relative), row.sameOrChild);
	}

	// The same name composed and decomposed: two files on disk.
	const VFilePath composed(Text(u"Root:caf\u00E9:"), FPS_SYSTEM);
	const VFilePath decomposed(Text(u"Root:cafe\u0301:x"), FPS_SYSTEM);
	// Units are compared without normalising, so the decomposed name is not inside the composed
	// folder.
	EXPECT_FALSE(decomposed.IsChildOf(composed));
	EXPECT_FALSE(decomposed.IsSameOrChildOf(composed));
	const VFilePath file(VString("Root:a"), FPS_SYSTEM);
	// A file path contains nothing, even though "Root:a:b" begins with its components.
	EXPECT_FALSE(VFilePath(VString("Root:a:b"), FPS_SYSTEM).IsSameOrChildOf(file));
}

TEST(VFilePathTest, NamesReachTheDiskByteForByte)
{
	const std::vector<std::u16string> names = {
		u"a:b", u"with space", u"hash#1", u"100%", u"caf\u00E9", u"cafe\u0301", u"\U0001F600", u"..x",
	};
	std::vector<std::u16string> natives;
	for (const std::u16string& name : names)
	{
		SCOPED_TRACE(std::string(to_string(Text(name))));
		const std::u16string posix = u"/tmp/" + name;
		const VFilePath path(Text(posix), FPS_POSIX);
		ASSERT_TRUE(path.IsValid());
		EXPECT_EQ(Posix(path), posix);
		natives.push_back(Native(path));

		// The trailing '/' sends the path through the folder form of the conversion.
		const std::string bytes = to_string(Text(posix + u"/"));
		VString native;
		ASSERT_TRUE(XMacFilePath::PosixFullPathToHFS(bytes.c_str(), false, native));
		VString back;
		ASSERT_TRUE(XMacFilePath::HFSFullPathToPosix(native, back));
		// The round trip through the native form must give back the same bytes.
		EXPECT_EQ(to_string(back), bytes);
	}
	// Composed and decomposed names stay distinct natively, as two separate disk names.
	EXPECT_NE(natives[4], natives[5]);

	for (const char* bad : { "/\xFF", "/a\xC0\xAF", "/\xED\xA0\x80", "/\xE2\x82", "/\x80", "/\xF4\x90\x80\x80" })
	{
		VString native("unchanged");
		// Each malformed byte text is refused, and the output keeps its earlier value.
		EXPECT_FALSE(XMacFilePath::PosixFullPathToHFS(bad, true, native));
		EXPECT_EQ(to_string(native), "unchanged");
	}
	// An unpaired surrogate has no bytes to name a file with.
	const VFilePath lone(Text(u"Root:a\xDC00"), FPS_SYSTEM);
	// The native path is valid, yet it has no POSIX text.
	EXPECT_TRUE(lone.IsValid());
	EXPECT_EQ(Posix(lone), u"");
}

TEST(VFilePathTest, ExecutableSearchGivesAFilePath)
{
	VString text;
	// Starts from a stale path, so the failed search below can be seen to clear it.
	VFilePath path(VString("Root:stale"), FPS_SYSTEM);
	ASSERT_TRUE(VSystem::SearchExecutablePath(VString("sh"), text));
	ASSERT_TRUE(VSystem::SearchExecutablePath(VString("sh"), path));
	EXPECT_TRUE(path.IsFile());
	// The text and path overloads find the same program.
	EXPECT_EQ(Posix(path), Units(text));
	EXPECT_FALSE(VSystem::SearchExecutablePath(VString("no-such-program-anywhere"), path));
	EXPECT_FALSE(path.IsValid());
	EXPECT_EQ(Native(path), u"");
}

}  // namespace
}  // namespace velk
