// What stopped whole-content writers leave, and what the next write in the folder does with it: a new content
// goes, a kept former content is put back into every name of its file first, and nothing a live writer holds
// (by its lock, in whatever pid namespace) is touched. Writers are killed, or their file system shut down,
// at each step of the write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/StExt4Volume.h"
#include "common/VChildProcess.h"
#include "platform/FileOperations.h"
#include "platform/OwnMarks.h"
#include "platform/Random.h"
#include "platform/StDescriptor.h"
#include "platform/WholeFileWriteTest.h"
#include "platform/WriteSiblings.h"

namespace {

namespace fs = std::filesystem;
using velk::test::Brief;
using velk::test::ChildWrite;
using velk::test::Former;
using velk::test::Fresh;
using velk::test::HoldLock;
using velk::test::kNobody;
using velk::test::MakeChildWrite;
using velk::test::RunChildWrite;
using velk::test::StExt4Volume;
using velk::test::MakeSibling;
using velk::test::ReadWholeFile;
using velk::test::SiblingName;
using velk::test::WriteSiblingsIn;
using velk::test::WriteWholeFile;


using WriteSiblingsTest = velk::test::WholeFileWriteTest;

// What stopped writers left goes before the first write in its folder, only when proved a sibling of this
// user's writers (its mark, on a file of this user's that no one else could have marked) and no writer holds
// its lock: a name proves nothing, whatever stands at it.
TEST_F(WriteSiblingsTest, StaleSiblingsGoOnlyWhenProvedAndUnlocked)
{
	fs::create_directories(fRoot + "/other");
	WriteWholeFile(fRoot + "/elsewhere.txt", "elsewhere");
	struct Row
	{
		const char* what;
		std::string name;
		enum { kFile, kUnmarked, kLocked, kNobodys, kGroupWritable, kTwoNames, kFolder, kLink, kFifo } kind;
		bool removed;
	};
	const std::string shaped = SiblingName();
	const std::vector<Row> rows = {
		{"a new content left", SiblingName(), Row::kFile, true},
		{"another one", SiblingName(), Row::kFile, true},
		{"a sibling's name, unmarked", SiblingName(), Row::kUnmarked, false},
		{"held by a live writer", SiblingName(), Row::kLocked, false},
		{"another user's, marked", SiblingName(), Row::kNobodys, false},
		{"marked, but others may write it", SiblingName(), Row::kGroupWritable, false},
		{"marked, with a second name", SiblingName(), Row::kTwoNames, false},
		{"a folder", SiblingName(), Row::kFolder, false},
		{"a link to a marked file", SiblingName(), Row::kLink, false},
		{"a FIFO", SiblingName(), Row::kFifo, false},
		{"a former name's shape", ".velk-write-" + std::to_string(getpid()) + "-0", Row::kFile, false},
		{"too short", shaped.substr(0, shaped.size() - 1), Row::kFile, false},
		{"upper-case digits", ".velk-write-0123456789ABCDEF", Row::kFile, false},
		{"not hidden", shaped.substr(1), Row::kFile, false},
		{"not beside the file written", "other/" + SiblingName(), Row::kFile, false},
	};
	std::deque<plat::StDescriptor> locks;  // held in place: a descriptor is not moved
	for (const Row& row : rows)
	{
		const std::string path = fRoot + "/" + row.name;
		if (row.kind == Row::kFolder)
			fs::create_directories(path);
		else if (row.kind == Row::kLink)
			fs::create_symlink(fRoot + "/elsewhere.txt", path);
		else if (row.kind == Row::kFifo)
			ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
		else
			MakeSibling(path, row.kind == Row::kUnmarked ? "" : plat::kNewContentMark);
		if (row.kind == Row::kLocked)
		{
			locks.emplace_back(HoldLock(path));
			ASSERT_GE(locks.back().Get(), 0);
		}
		if (row.kind == Row::kNobodys && chown(path.c_str(), kNobody, kNobody) != 0)
			fs::remove(path);  // no other user to give it to: that row checks nothing
		if (row.kind == Row::kGroupWritable)
			fs::permissions(path, fs::perms(0620));
		if (row.kind == Row::kTwoNames)
			fs::create_hard_link(path, path + ".second");
	}
	setxattr((fRoot + "/elsewhere.txt").c_str(), plat::kSiblingMark, plat::kNewContentMark, 3, 0);

	ASSERT_EQ(plat::ReplaceFileContent((fRoot + "/data.txt").c_str(), "new", 3), 0);
	EXPECT_EQ(ReadWholeFile(fRoot + "/data.txt"), "new");
	EXPECT_EQ(ReadWholeFile(fRoot + "/elsewhere.txt"), "elsewhere");
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		if (row.kind == Row::kNobodys && geteuid() != 0)
			continue;
		EXPECT_EQ(fs::exists(fs::symlink_status(fRoot + "/" + row.name)), !row.removed);
	}
}

// A removal stopped between renaming its entry into its private folder and unlinking it there leaves that
// folder: the sweep removes the spent sibling in it, gives anything else back its name, and removes the
// folder once empty; a folder of that shape that is not this user's alone, that bears no removal's mark (one
// renamed there), or whose removal still runs, is left as it is.
TEST_F(WriteSiblingsTest, RemovalsStoppedMidwayAreSettled)
{
	struct Row
	{
		const char* what;
		enum { kSpentSibling, kForeignFile, kKeptName, kTaken, kOpenToOthers, kRunning, kUnmarked } kind;
		bool folderGone;
	};
	const std::vector<Row> rows = {
		{"a spent sibling", Row::kSpentSibling, true},
		{"another entry that stood at the name", Row::kForeignFile, true},
		{"an unmarked file at a sibling's name", Row::kKeptName, true},
		{"an entry whose name was taken again", Row::kTaken, false},
		{"a folder others may write", Row::kOpenToOthers, false},
		{"a removal still running", Row::kRunning, false},
		{"a folder of this user's renamed to such a name", Row::kUnmarked, false},
	};
	std::deque<plat::StDescriptor> locks;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string folder = fRoot + "/" + std::to_string(int(row.kind));
		fs::create_directories(folder);
		const std::string holder = folder + "/.velk-remove-" + plat::SecureRandomHex(16);
		ASSERT_EQ(mkdir(holder.c_str(), 0700), 0);
		if (row.kind != Row::kUnmarked)
		{
			const plat::StDescriptor made(open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			ASSERT_EQ(plat::SetOwnMark(made.Get(), "remove", ""), 0);
		}
		const std::string inner = row.kind == Row::kSpentSibling || row.kind == Row::kKeptName ? SiblingName() : "data.txt";
		MakeSibling(holder + "/" + inner, row.kind == Row::kSpentSibling ? plat::kNewContentMark : "", "held");
		if (row.kind == Row::kTaken)
			WriteWholeFile(folder + "/data.txt", "newer");
		if (row.kind == Row::kOpenToOthers)
			fs::permissions(holder, fs::perms(0777));
		if (row.kind == Row::kRunning)
			locks.emplace_back(HoldLock(holder));

		const plat::StDescriptor opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		ASSERT_GE(opened.Get(), 0);
		plat::SweepStaleSiblings(opened.Get(), true);

		EXPECT_EQ(!fs::exists(holder), row.folderGone);
		switch (row.kind)
		{
		case Row::kSpentSibling:
			EXPECT_FALSE(fs::exists(folder + "/" + inner));
			break;
		case Row::kForeignFile:
		case Row::kKeptName:
			EXPECT_EQ(ReadWholeFile(folder + "/" + inner), "held");
			break;
		case Row::kTaken:
			EXPECT_EQ(ReadWholeFile(folder + "/data.txt"), "newer");
			EXPECT_EQ(ReadWholeFile(holder + "/data.txt"), "held");
			break;
		default:
			EXPECT_EQ(ReadWholeFile(holder + "/" + inner), "held");
			EXPECT_FALSE(fs::exists(folder + "/" + inner));
		}
	}
}

// A folder is swept once per process, so a write's cost does not grow with it; but where no sibling can be
// made (no inode left, say), what stopped writers left is swept again at once, and the write goes on.
TEST_F(WriteSiblingsTest, ASiblingThatCannotBeMadeSweepsTheFolderAgain)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a volume of its own needs root";
	const std::string volume = fRoot + "/volume";
	fs::create_directories(volume);
	if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=4m,nr_inodes=64") != 0)
		GTEST_SKIP() << "tmpfs refused here: " << std::strerror(errno);
	struct Unmount
	{
		std::string path;
		~Unmount() { umount2(path.c_str(), MNT_DETACH); }
	} const unmount{volume};
	ASSERT_EQ(plat::ReplaceFileContent((volume + "/data.txt").c_str(), "first", 5), 0);
	// Left since the folder was swept: stopped writers' new contents, as many as the volume marks; then
	// other files, until no inode is left.
	size_t left = 0;
	for (;; ++left)
	{
		const std::string path = volume + "/" + SiblingName();
		const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (made < 0)
			break;
		const bool marked = fsetxattr(made, plat::kSiblingMark, plat::kNewContentMark, 3, 0) == 0;
		close(made);
		if (!marked)
		{
			unlink(path.c_str());
			break;
		}
	}
	int filler = 0;
	while (WriteWholeFile(volume + "/filler-" + std::to_string(filler), ""), fs::exists(volume + "/filler-" + std::to_string(filler)))
		++filler;
	ASSERT_GT(left, 0u) << "no extended attributes on this tmpfs";
	ASSERT_EQ(open((volume + "/one more").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), -1);
	ASSERT_EQ(errno, ENOSPC);

	EXPECT_EQ(plat::ReplaceFileContent((volume + "/data.txt").c_str(), "second", 6), 0);
	EXPECT_EQ(ReadWholeFile(volume + "/data.txt"), "second");
	EXPECT_TRUE(WriteSiblingsIn(volume).empty());
}

// Not a test of its own: the write that the tests below run in a process of their own, to kill it on the way
// or stop its file system. VELK_CONTENT_WRITE_CHILD is "<path>|<size>"; the errno answered is written out.
TEST(WholeFileWriteChild, DISABLED_Write)
{
	const char* job = std::getenv("VELK_CONTENT_WRITE_CHILD");
	ASSERT_NE(job, nullptr);
	const std::string text = job;
	const size_t bar = text.rfind('|');
	ASSERT_NE(bar, std::string::npos);
	const std::string bytes = Fresh(std::stoul(text.substr(bar + 1)));
	const int result = plat::ReplaceFileContent(text.substr(0, bar).c_str(), bytes.data(), bytes.size());
	std::cout << "result " << result << std::endl;
}

// The steps of the write that the test hooks reach, as "<operation> <name>", in order.
std::vector<std::string> StepsOf(const std::string& pointLog)
{
	std::vector<std::string> steps;
	std::istringstream text(ReadWholeFile(pointLog));
	for (std::string line; std::getline(text, line);)
	{
		if (line.rfind("content-", 0) == 0)
			steps.push_back(line);
	}
	return steps;
}

// Two names of one file, in folder, holding the former content.
void MakeTwoNames(const std::string& folder, size_t size)
{
	fs::remove_all(folder);
	fs::create_directories(folder);
	WriteWholeFile(folder + "/a.txt", Former(size));
	ASSERT_EQ(link((folder + "/a.txt").c_str(), (folder + "/b.txt").c_str()), 0);
}

// After the next write in the folder: both names show one whole content, former or new, and no sibling is
// left. Answers which: 'f', 'n', or '?' for anything else.
char SettledContent(const std::string& folder, size_t formerSize, size_t newSize)
{
	EXPECT_EQ(plat::ReplaceFileContent((folder + "/other.txt").c_str(), "x", 1), 0);
	EXPECT_TRUE(WriteSiblingsIn(folder).empty());
	const std::string a = ReadWholeFile(folder + "/a.txt");
	if (a != ReadWholeFile(folder + "/b.txt"))
		return '?';
	// Made once per size: the contents are long.
	static std::map<size_t, std::string> sFormer;
	static std::map<size_t, std::string> sFresh;
	if (a.size() == formerSize && a == sFormer.try_emplace(formerSize, Former(formerSize)).first->second)
		return 'f';
	return a.size() == newSize && a == sFresh.try_emplace(newSize, Fresh(newSize)).first->second ? 'n' : '?';
}

// Whether the process has ended (a zombie not yet collected counts).
bool Ended(pid_t pid)
{
	std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
	const size_t close = stat.rfind(')');
	return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// Waits until a hidden sibling stands in folder, the sign that the write began, or until the writer ended;
// false after 60 s.
bool WaitForSibling(const std::string& folder, pid_t writer)
{
	for (int waited = 0; waited < 60000; ++waited)
	{
		if (!WriteSiblingsIn(folder).empty() || Ended(writer))
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return false;
}

constexpr size_t kFormerSize = 8 << 20;
constexpr size_t kNewSize = 16 << 20;

// A write in place killed at each step it reaches, and at random moments of its work: the next write in the folder
// leaves every name with the whole former content, or the whole new one once the write was complete.
TEST_F(WriteSiblingsTest, KilledInPlaceWriteIsPutBack)
{
	const std::string folder = fRoot + "/f";
	MakeTwoNames(folder, kFormerSize);
	const std::string pointLog = fRoot + "/points.txt";
	const ChildWrite first = MakeChildWrite(folder + "/a.txt", kNewSize, {"VELK_TEST_POINT_LOG=" + pointLog});
	velk::test::VChildProcess whole(first.program, first.arguments, first.environment);
	ASSERT_TRUE(whole.Start());
	ASSERT_TRUE(WaitForSibling(folder, whole.GetPid()));
	const auto began = std::chrono::steady_clock::now();
	ASSERT_EQ(whole.Wait(60000), 0) << whole.GetErrors();
	const auto lasted = std::chrono::steady_clock::now() - began;
	EXPECT_NE(whole.GetOutput().find("result 0\n"), std::string::npos) << whole.GetOutput();
	EXPECT_EQ(SettledContent(folder, kFormerSize, kNewSize), 'n');
	const std::vector<std::string> steps = StepsOf(pointLog);
	EXPECT_EQ(steps, (std::vector<std::string>{"content-keep a.txt", "content-keep-marked a.txt", "content-pointed a.txt",
						 "content-kept a.txt", "content-cut a.txt", "content-written a.txt", "content-spent a.txt"}));

	for (const std::string& step : steps)
	{
		SCOPED_TRACE(step);
		MakeTwoNames(folder, kFormerSize);
		const std::string armed = step.substr(0, step.find(' ')) + ":a.txt";
		const velk::test::VChildRun run = RunChildWrite(MakeChildWrite(folder + "/a.txt", kNewSize, {"VELK_TEST_KILL_AT=" + armed}));
		ASSERT_TRUE(WIFSIGNALED(run.fStatus) && WTERMSIG(run.fStatus) == SIGKILL) << run.fOutput << run.fErrors;
		// Until the kept copy was spent, the former content is what the next write finds.
		EXPECT_EQ(SettledContent(folder, kFormerSize, kNewSize), step.rfind("content-spent", 0) == 0 ? 'n' : 'f');
	}

	std::mt19937 random(std::random_device{}());
	const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count();
	for (int round = 0; round < 10; ++round)
	{
		const int delay = int(std::uniform_int_distribution<long>(0, std::max<long>(span, 1))(random));
		SCOPED_TRACE(testing::Message() << "killed after " << delay << " ms");
		MakeTwoNames(folder, kFormerSize);
		const ChildWrite write = MakeChildWrite(folder + "/a.txt", kNewSize, {});
		velk::test::VChildProcess child(write.program, write.arguments, write.environment);
		ASSERT_TRUE(child.Start());
		ASSERT_TRUE(WaitForSibling(folder, child.GetPid()));
		std::this_thread::sleep_for(std::chrono::milliseconds(delay));
		child.Signal(SIGKILL);
		child.Wait(60000);
		EXPECT_NE(SettledContent(folder, kFormerSize, kNewSize), '?');
	}
}

// A write of a file with one name, through a new file exchanged with it, killed at each step: whatever the
// kill left, the next write in the folder leaves the file with its whole former or new content, and no
// sibling: none is ever at its name unmarked, neither the new file being made nor the former one exchanged.
TEST_F(WriteSiblingsTest, KilledWriteThroughASiblingLeavesNothing)
{
	struct Row
	{
		const char* step;
		char settled;  // 'f' the former content, 'n' the new one
	};
	const Row rows[] = {
		{"sibling-made:.velk-write-*", 'f'},
		{"content-sibling:a.txt", 'f'},
		{"content-named:a.txt", 'f'},
		{"content-exchanged:a.txt", 'n'},
	};
	const std::string folder = fRoot + "/f";
	constexpr size_t kOne = 70000;
	constexpr size_t kOther = 90000;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.step);
		fs::remove_all(folder);
		fs::create_directories(folder);
		WriteWholeFile(folder + "/a.txt", Former(kOne));
		fs::permissions(folder + "/a.txt", fs::perms(0644));
		const velk::test::VChildRun run =
			RunChildWrite(MakeChildWrite(folder + "/a.txt", kOther, {std::string("VELK_TEST_KILL_AT=") + row.step}));
		ASSERT_TRUE(WIFSIGNALED(run.fStatus) && WTERMSIG(run.fStatus) == SIGKILL) << run.fOutput << run.fErrors;
		EXPECT_EQ(plat::ReplaceFileContent((folder + "/other.txt").c_str(), "x", 1), 0);
		EXPECT_EQ(WriteSiblingsIn(folder), std::vector<std::string>());
		const std::string a = ReadWholeFile(folder + "/a.txt");
		EXPECT_TRUE(a == (row.settled == 'f' ? Former(kOne) : Fresh(kOther))) << Brief(a);
	}
}

// Waits for the paused child to make the pause file; false after 60 s.
bool WaitForPause(const std::string& pauseFile)
{
	for (int waited = 0; waited < 60000; waited += 10)
	{
		if (access(pauseFile.c_str(), F_OK) == 0)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

// The file system stopped at each step of a write in place, its log unwritten (a power loss): once mounted
// again, the next write in the folder leaves every name with one whole content.
TEST_F(WriteSiblingsTest, PowerLossAtEachStepOfAnInPlaceWrite)
{
	StExt4Volume volume(fRoot);
	if (!volume.GetRefusal().empty())
		GTEST_SKIP() << volume.GetRefusal();
	const std::string folder = volume.GetMountPoint() + "/f";
	constexpr size_t kFormer = 4 << 20;
	constexpr size_t kFresh = 24 << 20;
	for (const char* step : {"content-keep", "content-keep-marked", "content-pointed", "content-kept", "content-cut", "content-written"})
	{
		SCOPED_TRACE(step);
		MakeTwoNames(folder, kFormer);
		sync();
		const std::string pauseFile = fRoot + "/paused";
		const ChildWrite write = MakeChildWrite(folder + "/a.txt", kFresh,
			{std::string("VELK_TEST_PAUSE_AT=") + step + ":a.txt", "VELK_TEST_PAUSE_FILE=" + pauseFile});
		velk::test::VChildProcess child(write.program, write.arguments, write.environment);
		ASSERT_TRUE(child.Start());
		ASSERT_TRUE(WaitForPause(pauseFile));
		const bool shutDown = volume.ShutDown();
		const int error = errno;
		child.Signal(SIGKILL);
		fs::remove(pauseFile);
		child.Wait(60000);
		if (!shutDown)
			GTEST_SKIP() << "the file system cannot be shut down here: " << std::strerror(error);
		ASSERT_EQ(volume.Remount(), "");
		EXPECT_EQ(SettledContent(folder, kFormer, kFresh), 'f');
	}
}

// A write in place killed once it emptied its file, on a volume then mounted again under another device
// number: the kept copy is still known for its file's, and put back.
TEST_F(WriteSiblingsTest, AKeptCopyOutlivesAMountUnderAnotherDevice)
{
	StExt4Volume volume(fRoot);
	if (!volume.GetRefusal().empty())
		GTEST_SKIP() << volume.GetRefusal();
	const std::string folder = volume.GetMountPoint() + "/f";
	constexpr size_t kFormer = 70000;
	constexpr size_t kFresh = 90000;
	MakeTwoNames(folder, kFormer);
	const velk::test::VChildRun run = RunChildWrite(MakeChildWrite(folder + "/a.txt", kFresh, {"VELK_TEST_KILL_AT=content-cut:a.txt"}));
	ASSERT_TRUE(WIFSIGNALED(run.fStatus) && WTERMSIG(run.fStatus) == SIGKILL) << run.fOutput << run.fErrors;
	struct stat before;
	ASSERT_EQ(stat(folder.c_str(), &before), 0);
	const std::string refused = volume.Remount(true);
	if (!refused.empty())
		GTEST_SKIP() << refused;
	struct stat after;
	ASSERT_EQ(stat(folder.c_str(), &after), 0);
	if (after.st_dev == before.st_dev)
		GTEST_SKIP() << "mounted again under the same device number";
	EXPECT_EQ(SettledContent(folder, kFormer, kFresh), 'f');
}

// A writer in another pid namespace (its pid means nothing here, or another process) keeps its sibling
// while a write on the host sweeps the folder, and completes.
TEST_F(WriteSiblingsTest, WriterInAnotherPidNamespaceKeepsItsSibling)
{
	if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
		GTEST_SKIP() << "a pid namespace needs root and unshare";
	const velk::test::VChildRun probe = velk::test::RunChild("/usr/bin/unshare", {"--pid", "--fork", "--kill-child", "/bin/true"}, {}, 30000);
	if (probe.fStatus != 0)
		GTEST_SKIP() << "pid namespaces refused here: " << probe.fErrors;
	struct Row
	{
		const char* name;
		const char* step;
		bool twoNames;
	};
	const Row rows[] = {
		{"a new content at its name", "content-named", false},
		{"a former content kept", "content-cut", true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const std::string folder = fRoot + "/f";
		MakeTwoNames(folder, 100000);
		if (!row.twoNames)
			fs::remove(folder + "/b.txt");
		const std::string pauseFile = fRoot + "/paused";
		const ChildWrite write = MakeChildWrite(folder + "/a.txt", 200000,
			{std::string("VELK_TEST_PAUSE_AT=") + row.step + ":a.txt", "VELK_TEST_PAUSE_FILE=" + pauseFile},
			{"/usr/bin/unshare", "--pid", "--fork", "--kill-child"});
		velk::test::VChildProcess child(write.program, write.arguments, write.environment);
		ASSERT_TRUE(child.Start());
		ASSERT_TRUE(WaitForPause(pauseFile));
		const std::vector<std::string> held = WriteSiblingsIn(folder);
		ASSERT_EQ(held.size(), 1u);

		ASSERT_EQ(plat::ReplaceFileContent((folder + "/other.txt").c_str(), "x", 1), 0);
		EXPECT_EQ(WriteSiblingsIn(folder), held);
		fs::remove(pauseFile);
		EXPECT_EQ(child.Wait(60000), 0) << child.GetErrors();
		EXPECT_NE(child.GetOutput().find("result 0\n"), std::string::npos) << child.GetOutput();
		EXPECT_TRUE(ReadWholeFile(folder + "/a.txt") == Fresh(200000));
		EXPECT_TRUE(WriteSiblingsIn(folder).empty());
	}
}

}  // namespace
