// Folder copies of trees far deeper than any path the system takes, in both walk modes, merging and
// replacing: the copy is whole and equal to its source, and nothing crashes on the way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/VDeepTree.h"
#include "common/VTemporaryFolderTest.h"
#include "files/VFolder.h"
#include "platform/FolderWalk.h"
#include "runtime/StErrorContextInstaller.h"

namespace velk {
namespace {

class VFolderDeepCopyTest : public test::VTemporaryFolderTest
{
protected:
	void TearDown() override
	{
		plat::SetOpenWithoutResolveFlagsForTesting(false);
		for (const char* tree : { "source", "dest/T", "dest" })
			test::RemoveDeepTree(fRoot + tree);
		test::VTemporaryFolderTest::TearDown();
	}

	VRefPtr<VFolder> Folder(const std::string& name) const
	{
		return VRefPtr<VFolder>(new VFolder(VFilePath(VString((fRoot + name + "/").c_str()), FPS_POSIX)), true);
	}
};

TEST_F(VFolderDeepCopyTest, DeepTreesCopyWhole)
{
	struct
	{
		const char* name;
		bool byNames;
		uint32 options;
		bool targetExists;  // an empty folder at the target, merged into or replaced
	} const cases[] = {
		{ "new target", false, 0, false },
		{ "new target, name at a time", true, 0, false },
		{ "merged into", false, 0, true },
		{ "replacing", false, eFCOPY_REPLACE, true },
		{ "replacing, name at a time", true, eFCOPY_REPLACE, true },
	};
	ASSERT_EQ(mkdir((fRoot + "source").c_str(), 0755), 0);
	ASSERT_TRUE(test::MakeDeepTree(fRoot + "source", 20000));
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);
		ASSERT_EQ(mkdir((fRoot + "dest").c_str(), 0755), 0);
		if (testCase.targetExists)
		{
			ASSERT_EQ(mkdir((fRoot + "dest/T").c_str(), 0755), 0);
		}
		plat::SetOpenWithoutResolveFlagsForTesting(testCase.byNames);
		StErrorContextInstaller errors(false);
		EXPECT_EQ(Folder("source")->CopyTo(*Folder("dest"), VString("T"), nullptr, testCase.options), VE_OK);
		plat::SetOpenWithoutResolveFlagsForTesting(false);
		EXPECT_EQ(test::CompareDeepTrees(fRoot + "source", fRoot + "dest/T", false), "");
		test::RemoveDeepTree(fRoot + "dest/T");
		test::RemoveDeepTree(fRoot + "dest");
	}
}

}  // namespace
}  // namespace velk
