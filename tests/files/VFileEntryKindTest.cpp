// What a file's calls see at its path: a symbolic link is followed to what it leads to, so that a dangling
// link, a loop of links or a link to a folder is no existing file, its size is the target's, and a folder
// (or a link to one) is of the folder kind whatever its name; a file system's snapshot of times agrees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/VTemporaryFolderTest.h"
#include "files/VFileAttributesCache.h"
#include "files/VFileKindManager.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "runtime/StErrorContextInstaller.h"

namespace velk {
namespace {

class VFileEntryKindTest : public test::VTemporaryFolderTest
{
protected:
	// Every entry of the table below, in the temporary folder.
	void MakeEntries() const
	{
		namespace fs = std::filesystem;
		Write("file.txt", "12345");
		fs::create_symlink("file.txt", fRoot + "link.txt");
		fs::create_symlink("link.txt", fRoot + "chain.txt");
		fs::create_symlink("missing.txt", fRoot + "dangling.txt");
		fs::create_symlink("loop-b.txt", fRoot + "loop-a.txt");
		fs::create_symlink("loop-a.txt", fRoot + "loop-b.txt");
		fs::create_directory(fRoot + "notes.txt");
		fs::create_symlink("notes.txt", fRoot + "folder-link.txt");
		ASSERT_EQ(::mkfifo((fRoot + "fifo.txt").c_str(), 0600), 0);
	}
};

struct EntryRow
{
	const char* name;
	bool exists;
	int64 size;  // -1: GetSize fails
	bool plainText;  // conforms to text/plain
	bool folderKind;  // conforms to the folder kind
	bool privateKind;  // conforms to a private kind of the extension txt
};

// Size 0: not asked (a folder's or a FIFO's says nothing of a file). A link that leads nowhere has no type,
// but its name still has its extension.
const EntryRow kEntries[] = {
	{"file.txt", true, 5, true, false, true},
	{"link.txt", true, 5, true, false, true},
	{"chain.txt", true, 5, true, false, true},
	{"dangling.txt", false, -1, false, false, true},
	{"loop-a.txt", false, -1, false, false, true},
	{"notes.txt", false, 0, false, true, false},
	{"folder-link.txt", false, 0, false, true, false},
	{"fifo.txt", false, 0, true, false, true},
};

TEST_F(VFileEntryKindTest, LinksAreFollowedToWhatTheyLeadTo)
{
	MakeEntries();
	ASSERT_NE(VFileKindManager::sManager, nullptr);
	ASSERT_TRUE(VFileKindManager::sManager->RegisterPrivateFileKind(VString("com.example.text-notes"), VString("Notes"),
		{VString("txt")}, {}));
	for (const EntryRow& row : kEntries)
	{
		SCOPED_TRACE(row.name);
		VRefPtr<VFile> file = File(row.name);
		EXPECT_EQ(file->Exists(), row.exists);
		int64 size = 77;
		StErrorContextInstaller scope(false, true);
		const VError result = file->GetSize(&size);
		if (row.size < 0)
		{
			EXPECT_NE(result, VE_OK);
			EXPECT_EQ(scope.GetLastError(), result);
			EXPECT_EQ(size, 0);
		}
		else if (row.size > 0)
		{
			EXPECT_EQ(result, VE_OK);
			EXPECT_EQ(size, row.size);
		}
		EXPECT_EQ(file->ConformsTo(VString("text/plain")), row.plainText);
		EXPECT_EQ(file->ConformsTo(VString("inode/directory")), row.folderKind);
		EXPECT_EQ(file->ConformsTo(VString("com.example.text-notes")), row.privateKind);
	}
}

TEST_F(VFileEntryKindTest, ASnapshotOfTimesHoldsOnlyExistingFiles)
{
	MakeEntries();
	VRefPtr<VFolder> folder(new VFolder(VString(fRoot.c_str()), FPS_POSIX), true);
	VRefPtr<VFileSystem> fileSystem(VFileSystem::Create(VString("cached"), folder.Get(), eFSO_ATTRIBUTES_CACHE, 0, 0), true);
	ASSERT_NE(fileSystem->GetAttributesCache(), nullptr);
	VFileAttributesCache::Map map;
	VRefPtr<VFolder> root(fileSystem->RetainRootFolder(), true);
	ASSERT_TRUE(VFileAttributesCache::CollectFileAttributes(map, root.Get()));
	for (const EntryRow& row : kEntries)
	{
		VRefPtr<VFile> file(new VFile(*root, VString(row.name), FPS_POSIX), true);
		ASSERT_TRUE(VFileAttributesCache::CollectFileAttributes(map, file.Get()));
	}
	fileSystem->GetAttributesCache()->SwapMap(map);
	for (const EntryRow& row : kEntries)
	{
		SCOPED_TRACE(row.name);
		VRefPtr<VFile> file(new VFile(*root, VString(row.name), FPS_POSIX), true);
		ASSERT_EQ(file->GetFileSystem(), fileSystem.Get());
		EXPECT_EQ(fileSystem->GetAttributesCache()->FileExists(file->GetPath()), row.exists);
		EXPECT_EQ(file->Exists(), row.exists);
	}
}

}  // namespace
}  // namespace velk
