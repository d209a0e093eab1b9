// Replacing folder copies onto FAT volumes, fusefat among them, which loses a folder's contents when it
// renames the folder: the copy stands whole at its target, never empty. Skipped where FUSE or loop devices
// cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "common/StFatVolume.h"
#include "common/VTemporaryFolderTest.h"
#include "files/VFolder.h"
#include "runtime/StErrorContextInstaller.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class VFolderFatCopyTest : public test::VTemporaryFolderTest
{
protected:
	VRefPtr<VFolder> FolderAt(const std::string& path) const
	{
		return VRefPtr<VFolder>(new VFolder(VFilePath(VString((path + "/").c_str()), FPS_POSIX)), true);
	}

	// Every entry below the folder by its path inside it, with a file's bytes.
	static std::map<std::string, std::string> Contents(const std::string& folder)
	{
		std::map<std::string, std::string> entries;
		for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
		{
			std::string bytes;
			if (entry.is_regular_file())
			{
				std::ifstream in(entry.path(), std::ios::binary);
				bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
			}
			entries[entry.path().lexically_relative(folder).string()] = bytes;
		}
		return entries;
	}
};

TEST_F(VFolderFatCopyTest, ReplacingCopiesStandWholeAtTheirTarget)
{
	struct
	{
		const char* name;
		test::EFatVolumeKind kind;
		bool targetExists;
	} const cases[] = {
		{ "fusefat, over a target", test::EFatVolumeKind::kFuseFat, true },
		{ "fusefat, new target", test::EFatVolumeKind::kFuseFat, false },
		{ "exFAT, over a target", test::EFatVolumeKind::kFuseExFat, true },
	};
	fs::create_directories(fRoot + "source/App.app/Contents");
	Write("source/App.app/Contents/Info.plist", "<plist/>");
	Write("source/f.txt", "f");
	Write("source/g.txt", "g");
	const auto expected = Contents(fRoot + "source");
	int index = 0;
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);
		const std::string folder = fRoot + "volume" + std::to_string(index++);
		fs::create_directories(folder);
		test::StFatVolume volume(testCase.kind, folder);
		if (!volume.GetRefusal().empty())
		{
			std::cout << "skipped: " << volume.GetRefusal() << "\n";
			continue;
		}
		const std::string on = volume.GetMountPoint();
		if (testCase.targetExists)
		{
			fs::create_directories(on + "/T/old");
			std::ofstream(on + "/T/old/old.txt") << "old";
		}
		StErrorContextInstaller errors(false);
		EXPECT_EQ(FolderAt(fRoot + "source")->CopyTo(*FolderAt(on), VString("T"), nullptr, eFCOPY_REPLACE), VE_OK);
		EXPECT_TRUE(Contents(on + "/T") == expected);
		// Nothing left aside.
		EXPECT_EQ(std::distance(fs::directory_iterator(on), fs::directory_iterator()), 1);
	}
}

}  // namespace
}  // namespace velk
