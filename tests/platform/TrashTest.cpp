// The trash: names and info files in the home trash, the trashes of other volumes, and failures that must
// leave the item where it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "common/StReducedCapabilities.h"
#include "platform/MountTable.h"
#include "platform/Rename.h"
#include "platform/TestFaults.h"
#include "platform/Trash.h"
#include "platform/TemporaryHomeTest.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether text has the shape of shape, where '9' stands for any digit.
bool HasShape(const std::string& text, const std::string& shape)
{
	if (text.size() != shape.size())
		return false;
	for (size_t i = 0; i < text.size(); ++i)
	{
		if (shape[i] == '9' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i])
			return false;
	}
	return true;
}

bool IsEmptyOrMissing(const std::string& folder)
{
	std::error_code error;
	return !fs::exists(folder, error) || fs::is_empty(folder, error);
}

class TrashTest : public TemporaryHomeTest
{
protected:
	void TearDown() override
	{
		plat::SetRenameFlagsRefusedForTesting(false);
		plat::SetMountInfoTextForTesting(std::nullopt);
		TemporaryHomeTest::TearDown();
	}

	// Checks the trashed entry and its info file: the recorded path and a local date and time.
	static void ExpectTrashed(const std::string& trash, const std::string& name, const std::string& recordedPath)
	{
		std::error_code error;
		EXPECT_TRUE(fs::exists(fs::symlink_status(trash + "/files/" + name, error))) << name;
		const std::string info = ReadFile(trash + "/info/" + name + ".trashinfo");
		const std::string head = "[Trash Info]\nPath=" + recordedPath + "\nDeletionDate=";
		EXPECT_EQ(info.substr(0, head.size()), head);
		EXPECT_TRUE(HasShape(info.substr(std::min(head.size(), info.size())), "9999-99-99T99:99:99\n")) << info;
	}
};

TEST_F(TrashTest, HomeTrashKeepsNamesAndRecordsTheOriginalPath)
{
	enum Kind
	{
		kFile,
		kFolder,
		kDanglingLink
	};
	std::string accented;  // 240 bytes: with ".txt", the longest name whose info file's name fits
	std::string encoded;
	for (int i = 0; i < 120; ++i)
	{
		accented += "\xC3\xA9";
		encoded += "%C3%A9";
	}
	struct
	{
		std::string name;
		Kind kind;
		std::string trashName;
		std::string encoded;
	} const cases[] = {
		{ "a.txt", kFile, "a.txt", "a.txt" },
		{ "a.txt", kFile, "a.2.txt", "a.txt" },
		{ "a.txt", kFolder, "a.3.txt", "a.txt" },
		{ "notes", kFile, "notes", "notes" },
		{ ".profile", kFile, ".profile", ".profile" },
		{ ".profile", kFile, ".profile.2", ".profile" },
		// A file left in files/ without its info file holds its name.
		{ "orphan.txt", kFile, "orphan.2.txt", "orphan.txt" },
		{ "100% \xC3\xA9.txt", kFile, "100% \xC3\xA9.txt", "100%25%20%C3%A9.txt" },
		{ "link", kDanglingLink, "link", "link" },
		// Longer names are cut, never inside a character.
		{ accented + ".txt", kFile, accented + ".txt", encoded + ".txt" },
		{ accented + ".txt", kFile, accented.substr(0, 238) + ".2.txt", encoded + ".txt" },
	};
	const std::string trash = fHome + "/.local/share/Trash";
	fs::create_directories(trash + "/files");
	std::ofstream(trash + "/files/orphan.txt") << "older";
	const std::string folder = fRoot + "/my docs";
	fs::create_directory(folder);
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.trashName);
		const std::string item = folder + "/" + testCase.name;
		if (testCase.kind == kFile)
			std::ofstream(item) << testCase.trashName;
		else if (testCase.kind == kFolder)
			fs::create_directories(item + "/inside");
		else
			fs::create_symlink("nowhere/at all", item);
		ASSERT_EQ(plat::MoveToTrash(item.c_str()), 0);
		std::error_code error;
		EXPECT_FALSE(fs::exists(fs::symlink_status(item, error)));
		ExpectTrashed(trash, testCase.trashName, fRoot + "/my%20docs/" + testCase.encoded);
		const std::string trashed = trash + "/files/" + testCase.trashName;
		if (testCase.kind == kFile)
			EXPECT_EQ(ReadFile(trashed), testCase.trashName);
		else if (testCase.kind == kFolder)
			EXPECT_TRUE(fs::is_directory(trashed + "/inside"));
		else
			EXPECT_EQ(fs::read_symlink(trashed, error), "nowhere/at all");
	}
	EXPECT_EQ(ReadFile(trash + "/files/orphan.txt"), "older");
}

TEST_F(TrashTest, FailuresLeaveTheItemAndNoInfoFile)
{
	fs::create_directory(fRoot + "/kept");
	struct
	{
		std::string path;
		int error;
	} const cases[] = {
		{ fRoot + "/missing", ENOENT },
		{ "/", EINVAL },
		{ fRoot + "/kept/..", EINVAL },
		// The home folder holds the trash: it cannot move into it.
		{ fHome, EINVAL },
		{ fHome + "/", EINVAL },
	};
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.path);
		EXPECT_EQ(plat::MoveToTrash(testCase.path.c_str()), testCase.error);
		EXPECT_TRUE(IsEmptyOrMissing(fHome + "/.local/share/Trash/info"));
		EXPECT_TRUE(IsEmptyOrMissing(fHome + "/.local/share/Trash/files"));
	}
	EXPECT_TRUE(fs::is_directory(fHome));
	EXPECT_TRUE(fs::is_directory(fRoot + "/kept"));
}

TEST_F(TrashTest, OtherVolumesUseTheirOwnTrash)
{
	// The mount table says the folder "volume" is a mount point of its own.
	const std::string volume = fRoot + "/volume";
	plat::SetMountInfoTextForTesting("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / " + volume + " rw - ext4 /dev/sdb1 rw\n");
	const std::string uid = std::to_string(geteuid());
	enum Setup
	{
		kNothing,
		kSharedSticky,
		kSharedNotSticky,
		kSharedIsLink,
		kOwnIsLink
	};
	struct
	{
		Setup setup;
		int error;
		std::string trash;  // under the volume
	} const cases[] = {
		{ kNothing, 0, ".Trash-" + uid },
		{ kSharedSticky, 0, ".Trash/" + uid },
		{ kSharedNotSticky, 0, ".Trash-" + uid },
		{ kSharedIsLink, 0, ".Trash-" + uid },
		{ kOwnIsLink, ENOTDIR, "" },
	};
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.setup);
		fs::remove_all(volume);
		fs::remove_all(fRoot + "/elsewhere");
		fs::create_directories(volume + "/dir");
		fs::create_directories(fRoot + "/elsewhere");
		fs::permissions(fRoot + "/elsewhere", fs::perms(01777));
		if (testCase.setup == kSharedSticky || testCase.setup == kSharedNotSticky)
		{
			fs::create_directory(volume + "/.Trash");
			fs::permissions(volume + "/.Trash", fs::perms(testCase.setup == kSharedSticky ? 01777 : 0777));
		}
		else if (testCase.setup == kSharedIsLink)
			fs::create_directory_symlink(fRoot + "/elsewhere", volume + "/.Trash");
		else if (testCase.setup == kOwnIsLink)
			fs::create_directory_symlink(fRoot + "/elsewhere", volume + "/.Trash-" + uid);
		const std::string item = volume + "/dir/x.txt";
		std::ofstream(item) << "x";

		EXPECT_EQ(plat::MoveToTrash(item.c_str()), testCase.error);
		// Whatever happens, nothing reaches a folder a link names.
		EXPECT_TRUE(fs::is_empty(fRoot + "/elsewhere"));
		if (testCase.error != 0)
		{
			EXPECT_EQ(ReadFile(item), "x");
			continue;
		}
		ExpectTrashed(volume + "/" + testCase.trash, "x.txt", "dir/x.txt");
		struct stat status;
		ASSERT_EQ(lstat((volume + "/" + testCase.trash).c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & 07777, 0700u);
		EXPECT_TRUE(IsEmptyOrMissing(fHome + "/.local/share/Trash/files"));
	}
}

TEST_F(TrashTest, AnItemOnAnotherFileSystemIsNeverCopied)
{
	char pattern[] = "/dev/shm/velk-trash-XXXXXX";
	if (mkdtemp(pattern) == nullptr)
		GTEST_SKIP() << "no second writable file system at /dev/shm";
	const std::string other = pattern;
	struct stat otherStatus;
	struct stat homeStatus;
	if (stat(other.c_str(), &otherStatus) != 0 || stat(fHome.c_str(), &homeStatus) != 0 || otherStatus.st_dev == homeStatus.st_dev)
	{
		fs::remove_all(other);
		GTEST_SKIP() << "/dev/shm is on the home folder's file system";
	}
	// A table that puts everything on one mount sends the item to the home trash: the rename must fail
	// rather than copy. A read-only folder, made writable for the move, keeps its mode where it stays.
	plat::SetMountInfoTextForTesting(std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"));
	for (const bool folder : { false, true })
	{
		SCOPED_TRACE(folder ? "read-only folder" : "file");
		const std::string item = other + (folder ? "/App.app" : "/x.txt");
		if (folder)
			fs::create_directory(item);
		else
			std::ofstream(item) << "content";
		ASSERT_EQ(chmod(item.c_str(), folder ? 0555 : 0644), 0);
		EXPECT_EQ(plat::MoveToTrash(item.c_str()), EXDEV);
		struct stat status;
		ASSERT_EQ(lstat(item.c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & 07777, folder ? 0555u : 0644u);
		EXPECT_TRUE(folder || ReadFile(item) == "content");
		EXPECT_TRUE(IsEmptyOrMissing(fHome + "/.local/share/Trash/info"));
		EXPECT_TRUE(IsEmptyOrMissing(fHome + "/.local/share/Trash/files"));
		chmod(item.c_str(), 0755);
	}
	fs::remove_all(other);
}

// A file where the home trash should be makes the Trash unusable: the item stays where it is, and no other
// trash (the volume's top) takes it instead.
TEST_F(TrashTest, AFileInPlaceOfTheHomeTrashRefusesTheItem)
{
	fs::create_directories(fHome + "/.local/share");
	std::ofstream(fHome + "/.local/share/Trash") << "not a folder";
	const std::string item = fRoot + "/item.txt";
	std::ofstream(item) << "kept";
	EXPECT_EQ(plat::MoveToTrash(item.c_str()), ENOTDIR);
	EXPECT_TRUE(fs::is_regular_file(item));
	EXPECT_TRUE(fs::is_regular_file(fHome + "/.local/share/Trash"));
}

// A folder reaches the trash where the move needs more than a plain rename: the user's own read-only folder
// (whose ".." the move rewrites) gets its mode back in the trash, and a file system that refuses the
// no-replace flag (exFAT through FUSE) gets the check-then-rename, which still never replaces a name taken.
TEST_F(TrashTest, FoldersReachTheTrashWhereAPlainRenameWouldNot)
{
	struct
	{
		const char* name;
		mode_t mode;
		bool flagsRefused;
		bool nameTaken;  // an entry without its info file already holds the first name in files/
		const char* trashName;
	} const cases[] = {
		{ "read-only folder", 0555, false, false, "App_old0001.app" },
		{ "read-only folder, name taken", 0500, false, true, "App_old0001.2.app" },
		{ "no-replace flag refused", 0755, true, false, "App_old0001.app" },
		{ "no-replace flag refused, name taken", 0755, true, true, "App_old0001.2.app" },
		{ "both", 0555, true, false, "App_old0001.app" },
	};
	const std::string trash = fHome + "/.local/share/Trash";
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);
		fs::remove_all(trash);
		fs::create_directories(trash + "/files");
		if (testCase.nameTaken)
			std::ofstream(trash + "/files/App_old0001.app") << "older";
		const std::string item = fRoot + "/App_old0001.app";
		fs::create_directories(item + "/Contents");
		std::ofstream(item + "/Contents/Info.plist") << testCase.name;
		ASSERT_EQ(chmod(item.c_str(), testCase.mode), 0);
		int result = 0;
		{
			// Root would move the folder whatever its mode: it meets the mode as the folder's owner does.
			const velk::test::StReducedCapabilities reduced({ CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER });
			plat::SetRenameFlagsRefusedForTesting(testCase.flagsRefused);
			result = plat::MoveToTrash(item.c_str());
			plat::SetRenameFlagsRefusedForTesting(false);
		}
		EXPECT_EQ(result, 0);
		EXPECT_FALSE(fs::exists(item));
		const std::string trashed = trash + "/files/" + testCase.trashName;
		ExpectTrashed(trash, testCase.trashName, item);
		EXPECT_EQ(ReadFile(trashed + "/Contents/Info.plist"), testCase.name);
		struct stat status;
		ASSERT_EQ(lstat(trashed.c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & 07777, testCase.mode);
		if (testCase.nameTaken)
		{
			EXPECT_EQ(ReadFile(trash + "/files/App_old0001.app"), "older");
		}
		chmod(trashed.c_str(), 0755);
	}
}

// The home trash is used only below a home that exists: a HOME naming a missing folder (root's, say) is
// never made, and the item goes to its volume's trash instead. A data home of its own outside the home is
// used when the folder holding it exists.
TEST_F(TrashTest, AMissingHomeIsNeverMade)
{
	// The mount table says the test's folder is a volume of its own, so that its trash lies there.
	plat::SetMountInfoTextForTesting("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / " + fRoot + " rw - ext4 /dev/sdb1 rw\n");
	const std::string uid = std::to_string(geteuid());
	const std::string missingHome = fRoot + "/nonexistent/x";
	struct
	{
		const char* name;
		std::string home;
		std::string dataHome;  // empty: unset
		std::string trash;
	} const cases[] = {
		{ "missing home", missingHome, "", fRoot + "/.Trash-" + uid },
		{ "data home in the missing home", missingHome, missingHome + "/.local/share", fRoot + "/.Trash-" + uid },
		{ "data home beside the missing home", missingHome, fRoot + "/data", fRoot + "/data/Trash" },
		{ "home that exists", fHome, "", fHome + "/.local/share/Trash" },
	};
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);
		fs::remove_all(fRoot + "/.Trash-" + uid);
		fs::remove_all(fRoot + "/data");
		fs::remove_all(fHome + "/.local");
		SetVariable("HOME", testCase.home.c_str());
		SetVariable("XDG_DATA_HOME", testCase.dataHome.empty() ? nullptr : testCase.dataHome.c_str());
		fs::create_directories(fRoot + "/dir");
		const std::string item = fRoot + "/dir/x.txt";
		std::ofstream(item) << "x";
		EXPECT_EQ(plat::MoveToTrash(item.c_str()), 0);
		EXPECT_FALSE(fs::exists(fRoot + "/nonexistent"));
		EXPECT_FALSE(fs::exists(item));
		EXPECT_EQ(ReadFile(testCase.trash + "/files/x.txt"), "x");
	}
}

// Records left by a trash that was cut short go, and only they: a record of the same path whose item
// arrived, another path's record and a record without its item of another path all stay.
TEST_F(TrashTest, OrphanRecordsOfAPathAreRemoved)
{
	const std::string trash = fHome + "/.local/share/Trash";
	const std::string item = fRoot + "/App_old0001.app";
	struct Record
	{
		std::string name;
		std::string path;  // as recorded; none for a record left empty
		bool itemThere;
		bool removed;
	};
	const Record records[] = {
		{ "App_old0001.app", item, false, true },
		{ "App_old0001.2.app", item, false, true },
		{ "App_old0001.3.app", item, true, false },
		{ "Other.app", fRoot + "/Other.app", false, false },
		{ "App_old0001.4.app", item + "x", false, false },
		// Left empty by a trasher killed before it wrote it: it names nothing.
		{ "App_old0001.5.app", "", false, true },
		{ "App_old0001.6.app", "", true, false },
	};
	for (const bool itemStands : { false, true })
	{
		SCOPED_TRACE(itemStands ? "the item still stands" : "the item is gone");
		fs::remove_all(trash);
		fs::create_directories(trash + "/info");
		fs::create_directories(trash + "/files");
		for (const Record& record : records)
		{
			std::ofstream written(trash + "/info/" + record.name + ".trashinfo");
			if (!record.path.empty())
				written << "[Trash Info]\nPath=" << record.path << "\nDeletionDate=2026-01-01T00:00:00\n";
			if (record.itemThere)
				fs::create_directory(trash + "/files/" + record.name);
		}
		if (itemStands)
			fs::create_directory(item);
		EXPECT_EQ(plat::RemoveOrphanTrashRecords(item.c_str()), 0);
		for (const Record& record : records)
			EXPECT_EQ(fs::exists(trash + "/info/" + record.name + ".trashinfo"), !record.removed) << record.name;
		EXPECT_EQ(fs::is_directory(item), itemStands);
		// The item then goes to the trash under its first name again.
		if (itemStands)
		{
			EXPECT_EQ(plat::MoveToTrash(item.c_str()), 0);
			ExpectTrashed(trash, "App_old0001.app", item);
		}
		fs::remove_all(item);
	}
	// No trash at all: nothing to do, and nothing made.
	fs::remove_all(trash);
	EXPECT_EQ(plat::RemoveOrphanTrashRecords(item.c_str()), 0);
	EXPECT_FALSE(fs::exists(trash));
}

}  // namespace

namespace {

// A folder of a volume's trash set up by another user, or a link: the trash refuses it, names it, and
// never moves the item there; the shared .Trash is used only when root made it (sticky, no link). The
// item itself moves only while its name still leads to the entry the caller opened.
TEST_F(TrashTest, TrashFoldersAreProvedOnTheirDescriptors)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to give folders to nobody";
	const std::string volume = fRoot + "/volume";
	plat::SetMountInfoTextForTesting("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / " + volume + " rw - ext4 /dev/sdb1 rw\n");
	const std::string uid = std::to_string(geteuid());
	const std::string own = volume + "/.Trash-" + uid;
	const auto nobodys = [](const std::string& path) { return ::lchown(path.c_str(), 65534, 65534) == 0; };
	struct Row
	{
		const char* fName;
		std::function<void()> fSetUp;
		int fError;
		plat::TrashCause fCause;
		std::string fTrash;  // the trash that took the item, or the folder refused
	};
	const Row rows[] = {
		{"the shared .Trash of root's", [&] { fs::create_directory(volume + "/.Trash"); fs::permissions(volume + "/.Trash", fs::perms(01777)); },
			0, plat::TrashCause::kNone, volume + "/.Trash/" + uid},
		{"the shared .Trash of another user's",
			[&] {
				fs::create_directory(volume + "/.Trash");
				fs::permissions(volume + "/.Trash", fs::perms(01777));
				nobodys(volume + "/.Trash");
			},
			0, plat::TrashCause::kNone, own},
		{"the user's own of another user's", [&] { fs::create_directory(own); nobodys(own); }, EPERM, plat::TrashCause::kOtherOwner, own},
		{"the user's own a link", [&] { fs::create_directory_symlink(fRoot + "/elsewhere", own); }, ENOTDIR, plat::TrashCause::kLink, own},
		{"the user's own a file", [&] { std::ofstream(own) << "x"; }, ENOTDIR, plat::TrashCause::kNotFolder, own},
		{"its files of another user's",
			[&] {
				fs::create_directories(own + "/files");
				fs::permissions(own, fs::perms(0700));
				nobodys(own + "/files");
			},
			EPERM, plat::TrashCause::kOtherOwner, own + "/files"},
		{"its info a link",
			[&] {
				fs::create_directories(own);
				fs::permissions(own, fs::perms(0700));
				fs::create_directory_symlink(fRoot + "/elsewhere", own + "/info");
			},
			ENOTDIR, plat::TrashCause::kLink, own + "/info"},
		// A folder of the user's renamed there by whoever may write the volume's top is no trash.
		{"the user's own a 0755 folder of the user's holding other entries",
			[&] {
				fs::create_directories(own + "/inner");
				fs::permissions(own, fs::perms(0755));
			},
			EPERM, plat::TrashCause::kNotTrash, own},
		{"the user's own 0700 holding an entry no trash holds",
			[&] {
				fs::create_directories(own + "/files");
				fs::create_directories(own + "/inner");
				fs::permissions(own, fs::perms(0700));
			},
			EPERM, plat::TrashCause::kNotTrash, own},
		{"the user's own of mode 0711", [&] { fs::create_directories(own); fs::permissions(own, fs::perms(0711)); }, EPERM,
			plat::TrashCause::kNotTrash, own},
		{"the user's own a proper one",
			[&] {
				for (const char* part : {"/files", "/info", "/directorysizes", "/expunged"})
					fs::create_directories(own + part);
				fs::permissions(own, fs::perms(0700));
			},
			0, plat::TrashCause::kNone, own},
		{"the shared .Trash of root's with the user's folder 0755",
			[&] {
				fs::create_directories(volume + "/.Trash/" + uid + "/files");
				fs::permissions(volume + "/.Trash", fs::perms(01777));
				fs::permissions(volume + "/.Trash/" + uid, fs::perms(0755));
			},
			0, plat::TrashCause::kNone, own},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(volume);
		fs::remove_all(fRoot + "/elsewhere");
		fs::create_directories(volume + "/dir/App.app/Contents");
		fs::create_directories(fRoot + "/elsewhere");
		fs::permissions(fRoot + "/elsewhere", fs::perms(01777));
		row.fSetUp();
		const int folder = ::open((volume + "/dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		const int entry = ::openat(folder, "App.app", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		ASSERT_GE(entry, 0);
		plat::TrashOutcome outcome;
		EXPECT_EQ(plat::MoveToTrashAt(folder, "App.app", entry, (volume + "/dir/App.app").c_str(), &outcome), row.fError);
		EXPECT_EQ(outcome.cause, row.fCause);
		EXPECT_EQ(outcome.trash, row.fTrash);
		EXPECT_EQ(fs::exists(volume + "/dir/App.app"), row.fError != 0);
		if (row.fError == 0)
		{
			EXPECT_EQ(outcome.placed, row.fTrash + "/files/App.app");
			ExpectTrashed(row.fTrash, "App.app", "dir/App.app");
		}
		// Nothing reaches a folder a link names, nor another user's.
		EXPECT_TRUE(fs::is_empty(fRoot + "/elsewhere"));
		::close(entry);
		::close(folder);
	}

	// The name exchanged with another folder after the item was opened: neither moves.
	fs::remove_all(volume);
	fs::create_directories(volume + "/dir/App.app");
	fs::create_directories(volume + "/dir/Data/inner");
	const int folder = ::open((volume + "/dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	const int entry = ::openat(folder, "App.app", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	ASSERT_EQ(plat::ExchangePaths((volume + "/dir/App.app").c_str(), (volume + "/dir/Data").c_str()), 0);
	plat::TrashOutcome outcome;
	EXPECT_EQ(plat::MoveToTrashAt(folder, "App.app", entry, (volume + "/dir/App.app").c_str(), &outcome), ESTALE);
	EXPECT_EQ(outcome.cause, plat::TrashCause::kNotArrived);
	EXPECT_TRUE(fs::is_directory(volume + "/dir/App.app/inner"));
	EXPECT_TRUE(fs::is_empty(volume + "/dir/Data"));
	EXPECT_TRUE(IsEmptyOrMissing(own + "/files"));
	::close(entry);
	::close(folder);
}

}  // namespace

namespace {

// The neighbour's moves, played from the trash's own test points: the entry exchanged with Data just before
// its move, and its name taken again just after, so that what arrived cannot go back.
std::string sRaceFolder;

void RaceAtTrashPoints(const char* operation, const std::string& path)
{
	const auto endsWith = [&](const char* tail) {
		const size_t size = std::strlen(tail);
		return path.size() >= size && path.compare(path.size() - size, size, tail) == 0;
	};
	if (std::string(operation) == "trash" && endsWith("/dir/App.app"))
		plat::ExchangePaths((sRaceFolder + "/App.app").c_str(), (sRaceFolder + "/Data").c_str());
	else if (std::string(operation) == "moved" && endsWith("/files/App.app"))
		::mkdir((sRaceFolder + "/App.app").c_str(), 0755);
}

}  // namespace

// What reached the trash in the proved entry's stead goes to the caller's aside name in the entry's folder
// when its own name was taken again: nothing of it stays in the trash, nor an info file. With no aside name,
// it stays in the trash with its info file, which names where it came from: never an item without its record.
TEST_F(TrashTest, AnArrivalThatCannotGoBackNeverStaysInTheTrashWithoutItsRecord)
{
	const std::string volume = fRoot + "/volume";
	plat::SetMountInfoTextForTesting("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / " + volume + " rw - ext4 /dev/sdb1 rw\n");
	const std::string own = volume + "/.Trash-" + std::to_string(geteuid());
	struct Row
	{
		const char* fName;
		std::string fAside;
	};
	const Row rows[] = {{"an aside name", ".App.app.velk-aside-0123abcd"}, {"no aside name", ""}};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(volume);
		fs::create_directories(volume + "/dir/App.app/Contents");
		fs::create_directories(volume + "/dir/Data/inner");
		std::ofstream(volume + "/dir/Data/inner/file") << "data";
		sRaceFolder = volume + "/dir";
		const int folder = ::open((volume + "/dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		const int entry = ::openat(folder, "App.app", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		ASSERT_GE(entry, 0);
		plat::SetStepHookForTesting(RaceAtTrashPoints);
		plat::TrashOutcome outcome;
		const int result = plat::MoveToTrashAt(folder, "App.app", entry, (volume + "/dir/App.app").c_str(), &outcome, row.fAside);
		plat::SetStepHookForTesting(nullptr);
		EXPECT_EQ(result, ESTALE);
		EXPECT_EQ(outcome.cause, plat::TrashCause::kNotArrived);
		// The proved entry stays where the exchange put it; the name taken again is left alone.
		EXPECT_TRUE(fs::is_directory(volume + "/dir/Data/Contents"));
		EXPECT_TRUE(fs::is_empty(volume + "/dir/App.app"));
		if (!row.fAside.empty())
		{
			EXPECT_EQ(outcome.arrival, volume + "/dir/" + row.fAside);
			EXPECT_FALSE(outcome.arrivalInTrash);
			EXPECT_EQ(ReadFile(volume + "/dir/" + row.fAside + "/inner/file"), "data");
			EXPECT_TRUE(IsEmptyOrMissing(own + "/files"));
			EXPECT_TRUE(IsEmptyOrMissing(own + "/info"));
		}
		else
		{
			EXPECT_EQ(outcome.arrival, own + "/files/App.app");
			EXPECT_TRUE(outcome.arrivalInTrash);
			EXPECT_EQ(ReadFile(own + "/files/App.app/inner/file"), "data");
			EXPECT_NE(ReadFile(own + "/info/App.app.trashinfo").find("Path=dir/App.app\n"), std::string::npos);
		}
		::close(entry);
		::close(folder);
	}
}
