// The names the updater gives its own entries beside a bundle: bytes as on disk, never longer than a name
// may be, unique to their bundle, and recognised again, while no other name passes for one of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/VFilePath.h"
#include "updater/VBundleSwapNames.h"

namespace velk {

namespace {

constexpr size_t kLongestName = 255;

// A name of length bytes, ending in ".app", whose stem is cut at a multi-byte character near the end.
std::string LongName(size_t length, char fill = 'a')
{
	std::string stem(length - 4, fill);
	stem.replace(stem.size() - 40, 2, "\xc3\xa9");  // 'é': a cut must not split it
	return stem + ".app";
}

}  // namespace

// Each form, for short and long names, with bytes that a native path maps: within NAME_MAX, valid text,
// recognised as the bundle's own, and not another bundle's.
TEST(VBundleSwapNamesTest, FormsFitAndAreRecognised)
{
	const std::vector<std::string> bundles = {"Sample.app", "Sample: Pro.app", "Two\nLines.app", "Tool", LongName(200),
		LongName(244), LongName(255), LongName(255, 'b')};
	for (const std::string& bundle : bundles)
	{
		SCOPED_TRACE(bundle.size());
		const VBundleSwapNames names(bundle);
		const std::vector<std::string> forms = {names.Journal(), names.Staging(4194304), names.Staging(1),
			names.Numbered("old", 1), names.Numbered("old", 9999), names.Numbered("failed", 12)};
		for (const std::string& form : forms)
		{
			// A numbered name still takes the Trash's ".trashinfo".
			EXPECT_LE(form.size() + (form[0] == '.' ? 0 : std::strlen(".trashinfo")), kLongestName) << form;
			EXPECT_EQ(to_string(VString(form.c_str())), form) << "not text: " << form;
		}
		EXPECT_TRUE(names.IsOwnName(bundle));
		EXPECT_TRUE(names.IsStaging(names.Staging(4194304)));
		EXPECT_TRUE(names.IsOwnName(names.Staging(4194304)));
		EXPECT_EQ(names.CounterOf(names.Numbered("old", 9999), "old"), 9999);
		EXPECT_EQ(names.CounterOf(names.Numbered("failed", 12), "failed"), 12);
		EXPECT_EQ(names.CounterOf(names.Numbered("failed", 12), "old"), -1);
		EXPECT_TRUE(names.IsOwnName(names.Numbered("old", 1)));
		EXPECT_FALSE(names.IsOwnName(names.Journal()));
		// Short forms keep the bundle's whole name, as earlier versions wrote them.
		if (bundle.size() < 200)
		{
			EXPECT_EQ(names.Journal(), "." + bundle + ".velk-update");
			EXPECT_EQ(names.Staging(42), "." + bundle + ".velk-new-42");
		}
	}
	// Two long names that share their first 240 bytes have forms of their own.
	const VBundleSwapNames first(LongName(255, 'b'));
	const VBundleSwapNames second(LongName(254, 'b'));
	EXPECT_NE(first.StagingPrefix(), second.StagingPrefix());
	EXPECT_NE(first.Numbered("old", 1), second.Numbered("old", 1));
	EXPECT_FALSE(first.IsOwnName(second.Numbered("old", 1)));
	EXPECT_FALSE(first.IsStaging(second.Staging(7)));
}

// What a record may never name: anything that leaves the folder, another bundle's entries, other shapes.
TEST(VBundleSwapNamesTest, OtherNamesAreNotTheUpdatersOwn)
{
	const VBundleSwapNames names("Sample.app");
	const char* refused[] = {"", ".", "..", "../Sample.app", "a/Sample.app", "..:victim:important", "Other.app",
		"Sample.app/", ".Sample.app.velk-new-", ".Sample.app.velk-new-12x", ".Other.app.velk-new-1", "Sample_old01.app",
		"Sample_old00001.app", "Sample_old0001.appx", "Sample_gone0001.app", "sample.app", "Sample_old0001.app\n",
		".Sample.app.velk-new-12345678901"};
	for (const char* name : refused)
		EXPECT_FALSE(names.IsOwnName(name)) << name;
	const std::string withNul("Sample.app\0x", 12);
	EXPECT_FALSE(names.IsOwnName(withNul));
}

// Names travel as bytes: an entry beside a bundle with ':' or a newline in its name is that very name on
// disk, and a name that is no text is refused rather than read as another.
TEST(VBundleSwapNamesTest, NamesBesideABundleAreItsBytes)
{
	const VFilePath bundle(VString("/tmp/apps/Sample: Pro.app/"), FPS_POSIX);
	ASSERT_TRUE(bundle.IsValid());
	EXPECT_EQ(VBundleSwapNames::NameOf(bundle), "Sample: Pro.app");
	EXPECT_EQ(VBundleSwapNames::FolderOf(bundle), "/tmp/apps");
	for (const std::string& name : {std::string("Sample: Pro_old0001.app"), std::string(".Sample: Pro.app.velk-new-7"),
			 std::string("Two\nLines.app")})
	{
		const VFilePath beside = VBundleSwapNames::Beside(bundle, name);
		ASSERT_TRUE(beside.IsValid()) << name;
		EXPECT_EQ(VBundleSwapNames::NameOf(beside), name);
		EXPECT_EQ(VBundleSwapNames::FolderOf(beside), "/tmp/apps");
	}
	EXPECT_FALSE(VBundleSwapNames::Beside(bundle, "bad\xff" "name").IsValid());
	EXPECT_FALSE(VBundleSwapNames::Beside(bundle, "").IsValid());
}

}  // namespace velk
