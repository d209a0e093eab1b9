// The file layer's primitives for its own entries in folders others may write: a folder made is used only
// once proved the one made, and an entry is removed only while it is the one proved. Another process's move
// is played by the step hook exactly between the two steps it could come between.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ProvedEntries.h"
#include "platform/TestFaults.h"
#include "platform/WholeFileWriteTest.h"

namespace {

namespace fs = std::filesystem;
using velk::test::ReadWholeFile;
using velk::test::WriteWholeFile;

// What a victim is, to be compared before and after: kind, mode, owner, inode, and its bytes or its names.
struct Manifest
{
	mode_t mode = 0;
	uid_t owner = 0;
	ino_t inode = 0;
	std::string content;

	bool operator==(const Manifest&) const = default;
};

Manifest ManifestOf(const std::string& path)
{
	Manifest manifest;
	struct stat status;
	if (lstat(path.c_str(), &status) != 0)
		return manifest;
	manifest.mode = status.st_mode;
	manifest.owner = status.st_uid;
	manifest.inode = status.st_ino;
	if (S_ISREG(status.st_mode))
		manifest.content = ReadWholeFile(path);
	else if (S_ISDIR(status.st_mode))
	{
		for (const auto& entry : fs::directory_iterator(path))
			manifest.content += entry.path().filename().string() + "=" + ReadWholeFile(entry.path().string()) + "\n";
	}
	return manifest;
}

// The move played at the step hook: once, at operation, on the entry whose name is name.
struct Move
{
	const char* operation = "";
	std::string name;
	std::function<void()> play;
	bool played = false;
};

Move* sMove = nullptr;

void PlayMove(const char* operation, const std::string& path)
{
	if (sMove == nullptr || sMove->played || std::strcmp(operation, sMove->operation) != 0 || path != sMove->name)
		return;
	sMove->played = true;
	sMove->play();
}

class ProvedEntriesTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-proved-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
		// Anyone may rename in it, as in a shared folder with no sticky bit.
		ASSERT_EQ(chmod(fRoot.c_str(), 0777), 0);
		plat::SetStepHookForTesting(PlayMove);
	}

	void TearDown() override
	{
		plat::SetStepHookForTesting(nullptr);
		sMove = nullptr;
		if (!fRoot.empty())
			fs::remove_all(fRoot);
	}

	// Names in the folder that a removal made for itself and left.
	std::vector<std::string> LeftRemovalFolders() const
	{
		std::vector<std::string> left;
		for (const auto& entry : fs::directory_iterator(fRoot))
		{
			if (plat::IsRemovalFolderName(entry.path().filename().c_str()))
				left.push_back(entry.path().filename().string());
		}
		return left;
	}

	std::string fRoot;
};

// A victim to exchange with: made by make at path.
struct Victim
{
	const char* name;
	void (*make)(const std::string& path);
	bool needsRoot;  // given to another user
};

void MakeFilledFolder(const std::string& path)
{
	fs::create_directory(path);
	chmod(path.c_str(), 0700);
	WriteWholeFile(path + "/secret", "the runner's secret");
}

void MakeEmptyOlderFolder(const std::string& path)
{
	fs::create_directory(path);
	chmod(path.c_str(), 0700);
	// Born before the making it is exchanged in for: a second apart, whatever the clock's grain.
	sleep(1);
}

void MakeOpenFolder(const std::string& path)
{
	fs::create_directory(path);
	chmod(path.c_str(), 0755);
}

void MakeOthersFolder(const std::string& path)
{
	fs::create_directory(path);
	chmod(path.c_str(), 0700);
	if (chown(path.c_str(), 65534, 65534) != 0)
		ADD_FAILURE() << "chown: " << std::strerror(errno);
}

void MakeLink(const std::string& path)
{
	if (symlink("/", path.c_str()) != 0)
		ADD_FAILURE() << "symlink: " << std::strerror(errno);
}

TEST_F(ProvedEntriesTest, AFolderMadeIsUsedOnlyOnceProvedTheOneMade)
{
	const Victim kVictims[] = {
		{"a folder of the runner's with a file in it", MakeFilledFolder, false},
		{"an empty folder of the runner's made earlier", MakeEmptyOlderFolder, false},
		{"a folder others may read", MakeOpenFolder, false},
		{"another user's empty folder", MakeOthersFolder, true},
		{"a link", MakeLink, false},
	};
	for (const Victim& victim : kVictims)
	{
		SCOPED_TRACE(victim.name);
		if (victim.needsRoot && geteuid() != 0)
			continue;
		const std::string victimPath = fRoot + "/victim";
		victim.make(victimPath);
		const Manifest before = ManifestOf(victimPath);
		Move move{"proof-made", "made", [&] {
			ASSERT_EQ(renameat2(AT_FDCWD, (fRoot + "/made").c_str(), AT_FDCWD, victimPath.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
		}};
		sMove = &move;
		plat::StDescriptor folder;
		EXPECT_EQ(plat::MakeProvedFolder(fRoot + "/made", folder), ESTALE);
		sMove = nullptr;
		EXPECT_TRUE(move.played);
		EXPECT_EQ(folder.Get(), -1);
		// The victim stands, unchanged, where the exchange put it; the folder made where the victim stood.
		EXPECT_TRUE(ManifestOf(fRoot + "/made") == before);
		fs::remove_all(fRoot + "/made");
		fs::remove_all(victimPath);
	}
}

TEST_F(ProvedEntriesTest, AFolderPlantedAtTheNameIsNeverTaken)
{
	const Victim kPlanted[] = {
		{"a folder of the runner's, empty", MakeEmptyOlderFolder, false},
		{"another user's empty folder", MakeOthersFolder, true},
		{"a link to a folder", MakeLink, false},
	};
	for (const Victim& planted : kPlanted)
	{
		SCOPED_TRACE(planted.name);
		if (planted.needsRoot && geteuid() != 0)
			continue;
		const std::string path = fRoot + "/made";
		planted.make(path);
		const Manifest before = ManifestOf(path);
		plat::StDescriptor folder;
		EXPECT_EQ(plat::MakeProvedFolder(path, folder), EEXIST);
		EXPECT_EQ(folder.Get(), -1);
		EXPECT_TRUE(ManifestOf(path) == before);
		fs::remove_all(path);
	}
}

TEST_F(ProvedEntriesTest, AFolderMadeUndisturbedIsProved)
{
	plat::StDescriptor folder;
	ASSERT_EQ(plat::MakeProvedFolder(fRoot + "/made", folder), 0);
	struct stat opened;
	struct stat named;
	ASSERT_EQ(fstat(folder.Get(), &opened), 0);
	ASSERT_EQ(lstat((fRoot + "/made").c_str(), &named), 0);
	EXPECT_EQ(opened.st_ino, named.st_ino);
	EXPECT_EQ(named.st_mode & 07777, 0700u);
}

// An entry to remove and what stands in for it.
struct RemovalRow
{
	const char* name;
	mode_t folderMode;  // of the folder the entry is in
	bool entryIsFolder;
	bool exchanged;  // a victim is exchanged for the entry between the check and the removal
	int expected;
};

TEST_F(ProvedEntriesTest, AnEntryIsRemovedOnlyWhileItIsTheOneProved)
{
	const RemovalRow kRows[] = {
		{"a file, undisturbed, in a folder others may write", 0777, false, false, 0},
		{"a file, undisturbed, in a folder of the runner's alone", 0700, false, false, 0},
		{"a file exchanged once checked", 0777, false, true, ESTALE},
		{"a file exchanged once checked, in a shared-group folder", 0775, false, true, ESTALE},
		{"an empty folder, undisturbed", 0777, true, false, 0},
		{"an empty folder exchanged once checked", 0777, true, true, ESTALE},
	};
	for (const RemovalRow& row : kRows)
	{
		SCOPED_TRACE(row.name);
		const std::string folder = fRoot + "/in";
		fs::create_directory(folder);
		ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
		const std::string entry = folder + "/entry";
		const std::string victim = folder + "/victim";
		if (row.entryIsFolder)
		{
			fs::create_directory(entry);
			// An empty folder too: a removal of the victim would succeed.
			fs::create_directory(victim);
		}
		else
		{
			WriteWholeFile(entry, "the runner's own entry");
			WriteWholeFile(victim, "the victim's bytes");
			chmod(victim.c_str(), 0600);
		}
		const Manifest victimBefore = ManifestOf(victim);
		const Manifest entryBefore = ManifestOf(entry);
		plat::EntryIdentity identity;
		ASSERT_TRUE(plat::IdentityOfEntry(entry, identity));
		Move move{"proof-checked", "entry", [&] {
			ASSERT_EQ(renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, victim.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
		}};
		sMove = row.exchanged ? &move : nullptr;
		const plat::StDescriptor held(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		EXPECT_EQ(plat::RemoveProvedEntry(held.Get(), "entry", identity, row.entryIsFolder ? AT_REMOVEDIR : 0), row.expected);
		sMove = nullptr;
		EXPECT_EQ(move.played, row.exchanged);
		if (row.exchanged)
		{
			// The victim is whole at the name it was exchanged to, and the entry at the victim's.
			EXPECT_TRUE(ManifestOf(entry) == victimBefore);
			EXPECT_TRUE(ManifestOf(victim) == entryBefore);
		}
		else
		{
			EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
			EXPECT_TRUE(ManifestOf(victim) == victimBefore);
		}
		// Nothing is left of the removal's own folder.
		for (const auto& left : fs::directory_iterator(folder))
		{
			const std::string name = left.path().filename().string();
			EXPECT_TRUE(name == "entry" || name == "victim") << name << " is left";
		}
		fs::remove_all(folder);
	}
}

TEST_F(ProvedEntriesTest, AnotherEntryAtTheNameIsLeft)
{
	const std::string entry = fRoot + "/entry";
	WriteWholeFile(entry, "first");
	plat::EntryIdentity identity;
	ASSERT_TRUE(plat::IdentityOfEntry(entry, identity));
	ASSERT_EQ(rename(entry.c_str(), (fRoot + "/moved").c_str()), 0);
	WriteWholeFile(entry, "second");
	const Manifest before = ManifestOf(entry);
	const plat::StDescriptor held(open(fRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	EXPECT_EQ(plat::RemoveProvedEntry(held.Get(), "entry", identity), ESTALE);
	EXPECT_TRUE(ManifestOf(entry) == before);
	EXPECT_EQ(plat::RemoveProvedEntry(held.Get(), "missing", identity), ENOENT);
	EXPECT_TRUE(LeftRemovalFolders().empty());
}

}  // namespace
