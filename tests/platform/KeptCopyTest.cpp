// The kept copy of a file written in place: put back only when proved its writer's, into the file that names
// it, and only while that file is still as the stopped write could have left it; found through any name of
// the file; never left able to act once a write returned; and the bounded wait for a lock that others hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/VNeighbourMoves.h"
#include "platform/FileOperations.h"
#include "platform/KeptCopy.h"
#include "platform/Random.h"
#include "platform/StDescriptor.h"
#include "platform/WholeFileWriteTest.h"

namespace {

namespace fs = std::filesystem;
using velk::test::Brief;
using velk::test::Former;
using velk::test::Fresh;
using velk::test::HoldLock;
using velk::test::kNobody;
using velk::test::MakeChildWrite;
using velk::test::MakeSibling;
using velk::test::ReadWholeFile;
using velk::test::RunChildWrite;
using velk::test::SiblingName;
using velk::test::WriteSiblingsIn;
using velk::test::WriteWholeFile;

constexpr size_t kFormerSize = 70000;
constexpr size_t kFreshSize = 90000;

bool IdentityOf(const std::string& path, plat::KeptFileIdentity& identity)
{
	const plat::StDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
	return file.Get() >= 0 && plat::GetFileIdentity(file.Get(), identity) == 0;
}

std::string RandomNonce()
{
	return plat::SecureRandomHex(32);
}

std::string PointerOf(const std::string& path)
{
	char text[8192];
	const ssize_t length = getxattr(path.c_str(), plat::kKeptCopyPointer, text, sizeof(text));
	return length > 0 ? std::string(text, size_t(length)) : std::string();
}

// What a write in place of the file fileName in folder, stopped while it wrote fresh over former, leaves:
// its kept copy (a sibling in folder), and the file's pointer to it.
struct KeptCopyLeft
{
	std::string path;
	plat::KeptCopyMark mark;
};

KeptCopyLeft MakeKeptCopy(const std::string& folder, const std::string& fileName, const std::string& former, const std::string& fresh)
{
	KeptCopyLeft left;
	left.path = folder + "/" + SiblingName();
	left.mark.formerSize = former.size();
	left.mark.newSize = fresh.size();
	EXPECT_TRUE(IdentityOf(folder + "/" + fileName, left.mark.identity));
	left.mark.nonce = RandomNonce();
	left.mark.fileName = fileName;
	MakeSibling(left.path, plat::FormatKeptCopyMark(left.mark), former + fresh);
	const std::string pointer = left.mark.nonce + " " + left.path;
	EXPECT_EQ(setxattr((folder + "/" + fileName).c_str(), plat::kKeptCopyPointer, pointer.data(), pointer.size(), 0), 0);
	return left;
}

// A folder made append-only (root only) for as long as the object lives: no sibling can be made in it.
class StAppendOnlyFolder
{
public:
	explicit StAppendOnlyFolder(const std::string& path)
		: fFolder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
	{
		int flags = 0;
		fSet = fFolder.Get() >= 0 && ioctl(fFolder.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_APPEND_FL) != 0 &&
			ioctl(fFolder.Get(), FS_IOC_SETFLAGS, &flags) == 0;
	}

	~StAppendOnlyFolder()
	{
		int flags = 0;
		if (fSet && ioctl(fFolder.Get(), FS_IOC_GETFLAGS, &flags) == 0)
		{
			flags &= ~FS_APPEND_FL;
			ioctl(fFolder.Get(), FS_IOC_SETFLAGS, &flags);
		}
	}

	StAppendOnlyFolder(const StAppendOnlyFolder&) = delete;
	StAppendOnlyFolder& operator=(const StAppendOnlyFolder&) = delete;

	bool IsSet() const { return fSet; }

private:
	plat::StDescriptor fFolder;
	bool fSet = false;
};


class KeptCopyTest : public velk::test::WholeFileWriteTest
{
protected:
	void SetUp() override
	{
		WholeFileWriteTest::SetUp();
		plat::KeptFileIdentity probe;
		WriteWholeFile(fRoot + "/probe", "x");
		if (!IdentityOf(fRoot + "/probe", probe) || setxattr((fRoot + "/probe").c_str(), "user.probe", "x", 1, 0) != 0)
			GTEST_SKIP() << "no birth times or extended attributes here";
	}

	void TearDown() override
	{
		plat::SetWriteLockWaitForTesting(-1);
		WholeFileWriteTest::TearDown();
	}

	// A new folder with a.txt and its second name b.txt holding content.
	std::string MakeTwoNames(const std::string& name, const std::string& content)
	{
		const std::string folder = fRoot + "/" + name;
		fs::remove_all(folder);
		fs::create_directories(folder);
		WriteWholeFile(folder + "/a.txt", content);
		EXPECT_EQ(link((folder + "/a.txt").c_str(), (folder + "/b.txt").c_str()), 0);
		return folder;
	}

	// A file with content named A/a.txt and B/b.txt, in two folders; answers its name in B.
	std::string MakeNamesInTwoFolders(const std::string& content)
	{
		const std::string a = MakeTwoNames("A", content) + "/a.txt";
		fs::remove(fRoot + "/A/b.txt");
		fs::remove_all(fRoot + "/B");
		fs::create_directories(fRoot + "/B");
		const std::string b = fRoot + "/B/b.txt";
		EXPECT_EQ(link(a.c_str(), b.c_str()), 0);
		return b;
	}
};

// The first write in a folder puts a kept copy back only when it is proved (its mark, on a private file of
// this user's with one name), its file's pointer names it, and the file holds what the stopped write could
// have left; a spent one (no pointer, the file holds its former content) goes; every other stays, with the
// file as it is.
TEST_F(KeptCopyTest, PutBackOnlyWhenProvedAndTheFileIsAsItsWriteLeftIt)
{
	const std::string former = Former(kFormerSize);
	const std::string fresh = Fresh(kFreshSize);
	std::string notPrefix = fresh.substr(0, 20000);
	notPrefix[12345] ^= 1;
	enum class EFile
	{
		kTorn,
		kEmpty,
		kWhole,
		kFormer,
		kChanged,
		kNotPrefix
	};
	enum class EForgery
	{
		kNone,
		kNoPointer,
		kOtherNonce,
		kOtherBirth,
		kNobodys,
		kReadableByOthers,
		kUnmarked,
		kCopyLocked,
		kFileLocked,
		kCopyTwoNames,
		kOlderFormOtherDevice
	};
	struct Row
	{
		const char* what;
		EFile file;
		EForgery forgery;
		bool putBack;
		bool stays;
	};
	const Row rows[] = {
		{"torn, proved", EFile::kTorn, EForgery::kNone, true, false},
		{"emptied, proved", EFile::kEmpty, EForgery::kNone, true, false},
		{"the new content whole, proved", EFile::kWhole, EForgery::kNone, true, false},
		{"the former content, proved", EFile::kFormer, EForgery::kNone, true, false},
		{"changed since", EFile::kChanged, EForgery::kNone, false, true},
		{"torn, then a byte changed", EFile::kNotPrefix, EForgery::kNone, false, true},
		{"spent: no pointer, the former content", EFile::kFormer, EForgery::kNoPointer, true, false},
		{"no pointer, torn", EFile::kTorn, EForgery::kNoPointer, false, true},
		{"the pointer names another copy", EFile::kTorn, EForgery::kOtherNonce, false, true},
		{"its inode number reused by a later file", EFile::kTorn, EForgery::kOtherBirth, false, true},
		{"another user's copy", EFile::kTorn, EForgery::kNobodys, false, true},
		{"a copy others may read", EFile::kTorn, EForgery::kReadableByOthers, false, true},
		{"another file renamed to a copy's name", EFile::kTorn, EForgery::kUnmarked, false, true},
		{"the copy held by a live writer", EFile::kTorn, EForgery::kCopyLocked, false, true},
		{"the file held by a live writer", EFile::kTorn, EForgery::kFileLocked, false, true},
		{"a copy with a second name", EFile::kTorn, EForgery::kCopyTwoNames, false, true},
		{"marked in the older form, on a volume mounted again", EFile::kTorn, EForgery::kOlderFormOtherDevice, true, false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string folder = MakeTwoNames("f", former);
		KeptCopyLeft left = MakeKeptCopy(folder, "a.txt", former, fresh);
		const std::string state = row.file == EFile::kTorn ? fresh.substr(0, 20000) :
			row.file == EFile::kEmpty                      ? std::string() :
			row.file == EFile::kWhole                      ? fresh :
			row.file == EFile::kFormer                     ? former :
			row.file == EFile::kChanged                    ? std::string("changed since") :
															 notPrefix;
		{
			// Written in place, as the stopped write wrote: every name shows it, the pointer stays.
			const plat::StDescriptor file(open((folder + "/a.txt").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
			ASSERT_EQ(write(file.Get(), state.data(), state.size()), ssize_t(state.size()));
		}
		std::deque<plat::StDescriptor> locks;
		switch (row.forgery)
		{
		case EForgery::kNone:
			break;
		case EForgery::kNoPointer:
			ASSERT_EQ(removexattr((folder + "/a.txt").c_str(), plat::kKeptCopyPointer), 0);
			break;
		case EForgery::kOtherNonce:
		{
			const std::string pointer = RandomNonce() + " " + left.path;
			ASSERT_EQ(setxattr((folder + "/a.txt").c_str(), plat::kKeptCopyPointer, pointer.data(), pointer.size(), 0), 0);
			break;
		}
		case EForgery::kOtherBirth:
		{
			left.mark.identity.birthNanoseconds = (left.mark.identity.birthNanoseconds + 1) % 1000000000;
			const std::string mark = plat::FormatKeptCopyMark(left.mark);
			ASSERT_EQ(setxattr(left.path.c_str(), plat::kSiblingMark, mark.data(), mark.size(), 0), 0);
			break;
		}
		case EForgery::kNobodys:
			if (chown(left.path.c_str(), kNobody, kNobody) != 0)
				GTEST_SKIP() << "no other user to give the copy to";
			break;
		case EForgery::kReadableByOthers:
			fs::permissions(left.path, fs::perms(0644));
			break;
		case EForgery::kUnmarked:
			ASSERT_EQ(removexattr(left.path.c_str(), plat::kSiblingMark), 0);
			break;
		case EForgery::kCopyLocked:
			locks.emplace_back(HoldLock(left.path));
			break;
		case EForgery::kFileLocked:
			locks.emplace_back(HoldLock(folder + "/a.txt"));
			break;
		case EForgery::kCopyTwoNames:
			fs::create_hard_link(left.path, folder + "/copy's other name");
			break;
		case EForgery::kOlderFormOtherDevice:
		{
			// The older form named the device too, which a volume mounted again no longer has.
			struct stat status;
			ASSERT_EQ(stat(left.path.c_str(), &status), 0);
			const plat::KeptCopyMark& kept = left.mark;
			const std::string mark = "keeps " + std::to_string(kept.formerSize) + " " + std::to_string(kept.newSize) + " " +
				std::to_string(status.st_dev + 1) + " " + std::to_string(kept.identity.inode) + " " +
				std::to_string(kept.identity.birthSeconds) + " " + std::to_string(kept.identity.birthNanoseconds) + " " + kept.nonce +
				" " + kept.fileName;
			ASSERT_EQ(setxattr(left.path.c_str(), plat::kSiblingMark, mark.data(), mark.size(), 0), 0);
			break;
		}
		}

		ASSERT_EQ(plat::ReplaceFileContent((folder + "/other.txt").c_str(), "x", 1), 0);
		locks.clear();
		const std::string expected = row.putBack ? former : state;
		// Compared whole, not printed: the contents are long.
		EXPECT_TRUE(ReadWholeFile(folder + "/a.txt") == expected);
		EXPECT_TRUE(ReadWholeFile(folder + "/b.txt") == expected);
		EXPECT_EQ(fs::exists(left.path), row.stays);
		if (row.stays)
		{
			EXPECT_TRUE(ReadWholeFile(left.path) == former + fresh);
		}
		if (!row.stays)
		{
			EXPECT_EQ(PointerOf(folder + "/a.txt"), "");
		}
	}
}

// A write of the file, through any of its names and in whatever folder, finds its kept copy through the
// file's pointer: it puts it back first when it may, else names it and leaves it. Either way the write goes
// on, and leaves no pointer behind.
TEST_F(KeptCopyTest, AWriteThroughAnyNameFindsTheKeptCopy)
{
	const std::string former = Former(kFormerSize);
	const std::string fresh = Fresh(kFreshSize);
	struct Row
	{
		const char* what;
		const char* through;  // relative to fRoot
		bool changedSince;
		bool plainly;  // through a folder that takes no siblings
	};
	const Row rows[] = {
		{"through the name it was kept for, torn", "A/a.txt", false, false},
		{"through a name in another folder, torn", "B/b.txt", false, false},
		{"through the name it was kept for, changed since", "A/a.txt", true, false},
		{"through a name in another folder, changed since", "B/b.txt", true, false},
		{"written plainly through a name in another folder, torn", "B/b.txt", false, true},
		{"written plainly through a name in another folder, changed since", "B/b.txt", true, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string a = MakeTwoNames("A", former) + "/a.txt";
		fs::remove(fRoot + "/A/b.txt");
		if (fs::exists(fRoot + "/B"))
			fs::permissions(fRoot + "/B", fs::perms(0755));
		fs::remove_all(fRoot + "/B");
		fs::create_directories(fRoot + "/B");
		ASSERT_EQ(link(a.c_str(), (fRoot + "/B/b.txt").c_str()), 0);
		// A folder the writer may not write takes no siblings; root may write any, but no append-only one.
		if (row.plainly && geteuid() != 0)
			fs::permissions(fRoot + "/B", fs::perms(0555));
		std::optional<StAppendOnlyFolder> appendOnly;
		if (row.plainly && geteuid() == 0 && !appendOnly.emplace(fRoot + "/B").IsSet())
			GTEST_SKIP() << "no append-only folders here";
		const KeptCopyLeft left = MakeKeptCopy(fRoot + "/A", "a.txt", former, fresh);
		const std::string state = row.changedSince ? std::string("changed since") : fresh.substr(0, 5000);
		{
			const plat::StDescriptor file(open(a.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
			ASSERT_EQ(write(file.Get(), state.data(), state.size()), ssize_t(state.size()));
		}

		std::string named;
		ASSERT_EQ(plat::ReplaceFileContent((fRoot + "/" + row.through).c_str(), "third", 5, &named), 0);
		EXPECT_EQ(Brief(ReadWholeFile(a)), "third");
		EXPECT_EQ(Brief(ReadWholeFile(fRoot + "/B/b.txt")), "third");
		EXPECT_EQ(PointerOf(a), "");
		EXPECT_EQ(named, row.changedSince ? left.path : std::string());
		// Named once, and gone: no later write names it again, no sweep can act on it.
		EXPECT_FALSE(fs::exists(left.path));
		EXPECT_TRUE(WriteSiblingsIn(fRoot + "/A").empty());
		EXPECT_TRUE(WriteSiblingsIn(fRoot + "/B").empty());
		// Named once: the next write goes on without it.
		ASSERT_EQ(plat::ReplaceFileContent(a.c_str(), "fourth", 6, &named), 0);
		EXPECT_EQ(named, "");
		appendOnly.reset();
		fs::permissions(fRoot + "/B", fs::perms(0755));
	}
}

// A write killed once it emptied its file, through A/a.txt: whatever is written through B/b.txt since, the
// kept copy in A never brings back the content before.
TEST_F(KeptCopyTest, AKilledWriteNeverRevertsANewerContent)
{
	struct Row
	{
		const char* what;
		bool bySetContent;
	};
	const Row rows[] = {
		{"written again through the other name", true},
		{"written again by a plain write through the other name", false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string b = MakeNamesInTwoFolders(Former(kFormerSize));
		const std::string a = fRoot + "/A/a.txt";
		const velk::test::VChildRun killed =
			RunChildWrite(MakeChildWrite(a, kFreshSize, {"VELK_TEST_KILL_AT=content-cut:a.txt"}));
		ASSERT_TRUE(WIFSIGNALED(killed.fStatus) && WTERMSIG(killed.fStatus) == SIGKILL) << killed.fOutput << killed.fErrors;
		ASSERT_EQ(WriteSiblingsIn(fRoot + "/A").size(), 1u);

		if (row.bySetContent)
			ASSERT_EQ(plat::ReplaceFileContent(b.c_str(), "newer", 5), 0);
		else
			WriteWholeFile(b, "newer");
		ASSERT_EQ(plat::ReplaceFileContent((fRoot + "/A/other.txt").c_str(), "x", 1), 0);
		EXPECT_EQ(Brief(ReadWholeFile(a)), "newer");
		EXPECT_EQ(Brief(ReadWholeFile(b)), "newer");
		// Put back before the newer write, or left for a person to look at.
		EXPECT_EQ(WriteSiblingsIn(fRoot + "/A").size(), row.bySetContent ? 0u : 1u);
	}
}

// A write in place through A/a.txt killed at each of its steps: the next write of the file through B/b.txt,
// in another folder, finds whatever the killed one left in A through the file's pointer. Made to fail once
// the file is settled, it shows what that settling left: the former content whole in both names, and
// nothing of the killed write's in either folder.
TEST_F(KeptCopyTest, AWriteKilledAtEachStepIsSettledThroughAnotherName)
{
	const char* const steps[] = {"sibling-made:.velk-write-*", "content-keep:a.txt", "content-keep-marked:a.txt",
		"content-pointed:a.txt", "content-kept:a.txt", "content-cut:a.txt", "content-written:a.txt"};
	const std::string former = Former(kFormerSize);
	for (const char* step : steps)
	{
		SCOPED_TRACE(step);
		const std::string b = MakeNamesInTwoFolders(former);
		const std::string a = fRoot + "/A/a.txt";
		const velk::test::VChildRun killed = RunChildWrite(MakeChildWrite(a, kFreshSize, {std::string("VELK_TEST_KILL_AT=") + step}));
		ASSERT_TRUE(WIFSIGNALED(killed.fStatus) && WTERMSIG(killed.fStatus) == SIGKILL) << killed.fOutput << killed.fErrors;

		plat::SetWriteFaultForTesting(plat::WriteStep::kWrite, ENOSPC);
		const std::string third = "third";
		EXPECT_EQ(plat::ReplaceFileContent(b.c_str(), third.data(), third.size()), ENOSPC);
		plat::SetWriteFaultForTesting(plat::WriteStep::kNone, 0);
		EXPECT_TRUE(ReadWholeFile(a) == former) << Brief(ReadWholeFile(a));
		EXPECT_TRUE(ReadWholeFile(b) == former);
		EXPECT_TRUE(WriteSiblingsIn(fRoot + "/A").empty());
		EXPECT_TRUE(WriteSiblingsIn(fRoot + "/B").empty());
		EXPECT_EQ(PointerOf(a), "");
	}
}

// A write in place killed once its kept copy was spent, but before it was removed, in a folder no later
// write of the file reaches (its name there gone): the next write through the other name removes it.
TEST_F(KeptCopyTest, ASpentKeptCopyGoesWithTheNextWriteThroughAnyName)
{
	const std::string b = MakeNamesInTwoFolders(Former(kFormerSize));
	const std::string a = fRoot + "/A/a.txt";
	const velk::test::VChildRun killed = RunChildWrite(MakeChildWrite(a, kFreshSize, {"VELK_TEST_KILL_AT=content-spent:a.txt"}));
	ASSERT_TRUE(WIFSIGNALED(killed.fStatus) && WTERMSIG(killed.fStatus) == SIGKILL) << killed.fOutput << killed.fErrors;
	ASSERT_EQ(WriteSiblingsIn(fRoot + "/A").size(), 1u);
	fs::remove(a);
	const std::string third = "third";
	ASSERT_EQ(plat::ReplaceFileContent(b.c_str(), third.data(), third.size()), 0);
	EXPECT_EQ(ReadWholeFile(b), third);
	EXPECT_TRUE(WriteSiblingsIn(fRoot + "/A").empty());
	EXPECT_EQ(PointerOf(b), "");
}

// A write in place that returned, whole or failed, leaves no kept copy and no pointer that could act later.
TEST_F(KeptCopyTest, AWriteThatReturnedLeavesNothingToAct)
{
	struct Row
	{
		const char* what;
		plat::WriteStep fault;
		int error;
	};
	const Row rows[] = {
		{"whole", plat::WriteStep::kNone, 0},
		{"a full disk", plat::WriteStep::kWrite, ENOSPC},
		{"a sibling refused", plat::WriteStep::kCreate, EDQUOT},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string folder = MakeTwoNames("f", Former(kFormerSize));
		plat::SetWriteFaultForTesting(row.fault, row.error);
		const std::string fresh = Fresh(kFreshSize);
		EXPECT_EQ(plat::ReplaceFileContent((folder + "/b.txt").c_str(), fresh.data(), fresh.size()), row.error);
		plat::SetWriteFaultForTesting(plat::WriteStep::kNone, 0);
		EXPECT_TRUE(ReadWholeFile(folder + "/a.txt") == (row.error == 0 ? fresh : Former(kFormerSize)));
		EXPECT_TRUE(WriteSiblingsIn(folder).empty());
		EXPECT_EQ(PointerOf(folder + "/a.txt"), "");
	}
}

// A lock on a file with several names, which anyone who may open it can take, holds a write back for its
// bound only: then the write fails busy with nothing changed, and succeeds once the lock is let go, putting
// back what a killed write kept first.
TEST_F(KeptCopyTest, ALockOthersHoldDelaysAWriteForItsBoundOnly)
{
	fs::permissions(fRoot, fs::perms(0755));
	const velk::test::VNeighbour neighbour;
	if (!neighbour.IsRunning())
		GTEST_SKIP() << "no other user to hold the lock";
	constexpr int kBoundMs = 300;
	plat::SetWriteLockWaitForTesting(kBoundMs);
	struct Row
	{
		const char* what;
		bool exclusive;
		bool keptCopy;
	};
	const Row rows[] = {
		{"a shared lock", false, false},
		{"an exclusive lock", true, false},
		{"a shared lock on a file a killed write left", false, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string former = Former(kFormerSize);
		const std::string folder = MakeTwoNames("f", former);
		fs::permissions(folder, fs::perms(0755));
		const std::string a = folder + "/a.txt";
		const std::string torn = Fresh(kFreshSize).substr(0, 100);
		if (row.keptCopy)
		{
			MakeKeptCopy(folder, "a.txt", former, Fresh(kFreshSize));
			WriteWholeFile(a, torn);
		}
		const std::string before = ReadWholeFile(a);
		ASSERT_EQ(neighbour.HoldLock(a, row.exclusive), 0);

		const auto began = std::chrono::steady_clock::now();
		EXPECT_EQ(plat::ReplaceFileContent((folder + "/b.txt").c_str(), "new", 3), EBUSY);
		const auto waited = std::chrono::steady_clock::now() - began;
		EXPECT_GE(waited, std::chrono::milliseconds(kBoundMs));
		EXPECT_LT(waited, std::chrono::milliseconds(kBoundMs + 10000));
		EXPECT_TRUE(ReadWholeFile(a) == before);
		EXPECT_EQ(WriteSiblingsIn(folder).size(), row.keptCopy ? 1u : 0u);

		ASSERT_EQ(neighbour.LetGo(), 0);
		ASSERT_EQ(plat::ReplaceFileContent((folder + "/b.txt").c_str(), "new", 3), 0);
		EXPECT_EQ(Brief(ReadWholeFile(a)), "new");
		EXPECT_TRUE(WriteSiblingsIn(folder).empty());
	}
}

}  // namespace
