// Log files in folders others may write: a log file is made only where nothing stands, and what stands at a
// log name is opened again or removed only when it proves a log file this user made there; the log folder's
// way never passes through another user's link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/VTestFileSystem.h"
#include "platform/EntryIdentity.h"
#include "platform/LogFiles.h"
#include "platform/StDescriptor.h"

namespace {

namespace fs = std::filesystem;
using plat::LogEntryRefusal;
using plat::StDescriptor;

constexpr uid_t kNobody = 65534;

class LogFilesTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-logfiles-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
		fFolder.Out() = open(fRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		ASSERT_GE(fFolder.Get(), 0);
	}

	void TearDown() override
	{
		std::error_code ignored;
		fs::remove_all(fRoot, ignored);
	}

	std::string Path(const std::string& name) const { return fRoot + "/" + name; }

	std::string Read(const std::string& name) const
	{
		std::ifstream in(Path(name), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const
	{
		std::ofstream(Path(name), std::ios::binary) << bytes;
		chmod(Path(name).c_str(), mode);
	}

	// A log file made at name, holding bytes.
	bool MakeLog(const std::string& name, const std::string& bytes) const
	{
		StDescriptor made;
		return plat::MakeLogFile(fFolder.Get(), name.c_str(), &made.Out()) == 0
			&& write(made.Get(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
	}

	std::string fRoot;
	StDescriptor fFolder;
};

// What each kind of entry at a log name is to the log: its own file is opened again (and only then
// appended to, or emptied when asked), anything else is refused and left as it was.
TEST_F(LogFilesTest, OnlyTheLogsOwnFileIsOpenedAgain)
{
	const bool root = geteuid() == 0;
	const char* mark = root ? "trusted.velk.log" : "user.velk.log";
	StDescriptor reader;
	struct Row
	{
		const char* what;
		std::function<bool()> plant;  // puts the entry at "log"; false when this system refuses it
		LogEntryRefusal refusal;
	};
	const Row rows[] = {
		{"the log's own file", [&] { return MakeLog("log", "own\n"); }, LogEntryRefusal::kNone},
		{"a link to the log's own file", [&] { return MakeLog("other", "own\n") && symlink("other", Path("log").c_str()) == 0; },
			LogEntryRefusal::kLink},
		{"a dangling link", [&] { return symlink((fRoot + "/missing/file").c_str(), Path("log").c_str()) == 0; }, LogEntryRefusal::kLink},
		{"a FIFO no one reads", [&] { return mkfifo(Path("log").c_str(), 0666) == 0; }, LogEntryRefusal::kNotAFile},
		{"a FIFO someone reads", [&] {
			reader.Out() = mkfifo(Path("log").c_str(), 0666) == 0 ? open(Path("log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
			return reader.Get() >= 0;
		}, LogEntryRefusal::kNotAFile},
		{"a folder", [&] { return mkdir(Path("log").c_str(), 0755) == 0; }, LogEntryRefusal::kNotAFile},
		{"a socket", [&] { return velk::test::MakeSocketFile(Path("log")); }, LogEntryRefusal::kNotAFile},
		{"another user's file", [&] {
			Write("log", "theirs\n");
			return root && chown(Path("log").c_str(), kNobody, kNobody) == 0;
		}, LogEntryRefusal::kOtherOwner},
		{"the log's file with a second name", [&] { return MakeLog("log", "own\n") && link(Path("log").c_str(), Path("second").c_str()) == 0; },
			LogEntryRefusal::kSeveralNames},
		{"the log's file made writable by its group", [&] { return MakeLog("log", "own\n") && chmod(Path("log").c_str(), 0664) == 0; },
			LogEntryRefusal::kWritableByOthers},
		{"a file of this user that no log made", [&] { Write("log", "secret\n", 0600); return true; }, LogEntryRefusal::kNotMarked},
		{"a copy of a log file that kept its mark", [&] {
			char value[160];
			const ssize_t size = MakeLog("original", "own\n") ? getxattr(Path("original").c_str(), mark, value, sizeof(value)) : -1;
			Write("log", "own\n");
			return size > 0 && setxattr(Path("log").c_str(), mark, value, size_t(size), 0) == 0;
		}, LogEntryRefusal::kNotMarked},
		{"a log file of another name renamed there", [&] { return MakeLog("other", "own\n") && rename(Path("other").c_str(), Path("log").c_str()) == 0; },
			LogEntryRefusal::kNotMarked},
	};
	std::string skipped;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		TearDown();
		SetUp();
		if (!row.plant())
		{
			skipped += std::string(row.what) + "; ";
			continue;
		}
		struct stat before;
		ASSERT_EQ(lstat(Path("log").c_str(), &before), 0);
		const std::string content = S_ISREG(before.st_mode) ? Read("log") : std::string();

		StDescriptor opened;
		LogEntryRefusal refusal = LogEntryRefusal::kNone;
		const int error = plat::OpenOwnLogFile(fFolder.Get(), "log", false, &opened.Out(), &refusal);
		EXPECT_EQ(refusal, row.refusal);
		EXPECT_EQ(error, row.refusal == LogEntryRefusal::kNone ? 0 : EEXIST);
		EXPECT_EQ(opened.Get() >= 0, row.refusal == LogEntryRefusal::kNone);
		// Nothing else is made at the name either, and only the log's own file is removed.
		StDescriptor made;
		EXPECT_EQ(plat::MakeLogFile(fFolder.Get(), "log", &made.Out()), EEXIST);
		EXPECT_EQ(made.Get(), -1);
		if (opened.Get() >= 0)
		{
			ASSERT_EQ(write(opened.Get(), "more\n", 5), 5);
			EXPECT_EQ(Read("log"), content + "more\n");
			StDescriptor emptied;
			EXPECT_EQ(plat::OpenOwnLogFile(fFolder.Get(), "log", true, &emptied.Out(), &refusal), 0);
			EXPECT_EQ(Read("log"), "");
		}
		struct stat after;
		ASSERT_EQ(lstat(Path("log").c_str(), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		if (row.refusal != LogEntryRefusal::kNone)
		{
			EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
			EXPECT_EQ(S_ISREG(after.st_mode) ? Read("log") : std::string(), content);
		}
		EXPECT_EQ(plat::RemoveOwnLogFile(fFolder.Get(), "log", &refusal), row.refusal == LogEntryRefusal::kNone ? 0 : EEXIST);
		EXPECT_EQ(refusal, row.refusal);
		EXPECT_EQ(fs::exists(fs::symlink_status(Path("log"))), row.refusal != LogEntryRefusal::kNone);
	}
	EXPECT_FALSE(fs::exists(fRoot + "/missing"));
	if (!skipped.empty())
		GTEST_SKIP() << "refused here: " << skipped;
}

// A log reopened for appending after its writer was killed mid-line: the cut line is ended first, so that
// the next line never shares it; a log that ends its last line, or holds nothing, gets nothing more.
TEST_F(LogFilesTest, ACutLastLineIsEndedBeforeTheNext)
{
	struct Row
	{
		const char* what;
		const char* held;
		const char* after;
		bool writerLive;  // another logger has the file open, its line still being written
	};
	const Row rows[] = {
		{"cut mid-line", "first\nsecond, cut", "first\nsecond, cut\nthird\n", false},
		{"cut before its line's end", "first\nsecond", "first\nsecond\nthird\n", false},
		{"whole lines", "first\n", "first\nthird\n", false},
		{"empty", "", "third\n", false},
		{"a line another logger is writing", "first\n", "first\nsecthird\n", true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string name = std::string("log-") + std::to_string(&row - rows);
		ASSERT_TRUE(MakeLog(name, row.held));
		LogEntryRefusal refusal = LogEntryRefusal::kNone;
		StDescriptor live;
		if (row.writerLive)
		{
			ASSERT_EQ(plat::OpenOwnLogFile(fFolder.Get(), name.c_str(), false, &live.Out(), &refusal), 0);
			ASSERT_EQ(write(live.Get(), "sec", 3), 3);
		}
		StDescriptor opened;
		ASSERT_EQ(plat::OpenOwnLogFile(fFolder.Get(), name.c_str(), false, &opened.Out(), &refusal), 0);
		ASSERT_EQ(write(opened.Get(), "third\n", 6), 6);
		EXPECT_EQ(Read(name), row.after);
	}
}

// A log file appears at its name already marked, and a name already taken, by anything, is never made.
TEST_F(LogFilesTest, MadeOnlyWhereNothingStands)
{
	StDescriptor first;
	ASSERT_EQ(plat::MakeLogFile(fFolder.Get(), "log", &first.Out()), 0);
	struct stat status;
	ASSERT_EQ(fstat(first.Get(), &status), 0);
	const mode_t mask = umask(0);
	umask(mask);
	EXPECT_EQ(status.st_mode & 07777, 0644u & ~mask);
	EXPECT_EQ(status.st_nlink, 1u);
	EXPECT_NE(fcntl(first.Get(), F_GETFD) & FD_CLOEXEC, 0);
	EXPECT_NE(fcntl(first.Get(), F_GETFL) & O_APPEND, 0);
	StDescriptor again;
	EXPECT_EQ(plat::MakeLogFile(fFolder.Get(), "log", &again.Out()), EEXIST);
	ASSERT_EQ(symlink("nowhere", Path("link").c_str()), 0);
	EXPECT_EQ(plat::MakeLogFile(fFolder.Get(), "link", &again.Out()), EEXIST);
	EXPECT_FALSE(fs::exists(Path("nowhere")));
	EXPECT_EQ(again.Get(), -1);
	EXPECT_TRUE(plat::IsEntryAt(first.Get(), fFolder.Get(), "log"));
	ASSERT_EQ(rename(Path("log").c_str(), Path("moved").c_str()), 0);
	EXPECT_FALSE(plat::IsEntryAt(first.Get(), fFolder.Get(), "log"));
	EXPECT_TRUE(plat::IsEntryAt(first.Get(), fFolder.Get(), "moved"));
}

// The log folder's way: a link is followed when it is the running user's or the folder owner's, and
// another user's link is refused, named, as the kernel refuses it in a sticky folder.
TEST_F(LogFilesTest, FolderWayRefusesOtherUsersLinks)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give links to another user";
	ASSERT_EQ(chmod(fRoot.c_str(), 0755), 0);
	fs::create_directories(fRoot + "/target/logs");
	fs::create_directories(fRoot + "/sticky");
	ASSERT_EQ(chmod((fRoot + "/sticky").c_str(), 01777), 0);
	fs::create_directories(fRoot + "/theirs");
	ASSERT_EQ(chown((fRoot + "/theirs").c_str(), kNobody, kNobody), 0);
	auto link = [&](const std::string& at, const std::string& to, uid_t owner) {
		return symlink(to.c_str(), (fRoot + at).c_str()) == 0 && lchown((fRoot + at).c_str(), owner, owner) == 0;
	};
	ASSERT_TRUE(link("/sticky/mine", fRoot + "/target", 0));
	ASSERT_TRUE(link("/sticky/nobodys", fRoot + "/target", kNobody));
	ASSERT_TRUE(link("/theirs/owners", fRoot + "/target", kNobody));
	ASSERT_TRUE(link("/sticky/relative", "nobodys", 0));
	ASSERT_TRUE(link("/sticky/loop", "loop", 0));
	struct Row
	{
		const char* what;
		std::string path;
		int error;
		std::string refused;
	};
	const Row rows[] = {
		{"no link", fRoot + "/target/logs/", 0, ""},
		{"the user's own link", fRoot + "/sticky/mine/logs", 0, ""},
		{"a link of the folder's owner", fRoot + "/theirs/owners/logs", 0, ""},
		{"another user's link, last", fRoot + "/sticky/nobodys", EACCES, fRoot + "/sticky/nobodys"},
		{"another user's link on the way", fRoot + "/sticky/nobodys/logs", EACCES, fRoot + "/sticky/nobodys"},
		{"the user's link to another user's link", fRoot + "/sticky/relative/logs", EACCES, fRoot + "/sticky/nobodys"},
		{"dot and dot-dot", fRoot + "/sticky/../target/./logs", 0, ""},
		{"a loop", fRoot + "/sticky/loop", ELOOP, ""},
		{"a missing folder", fRoot + "/target/missing/logs", ENOENT, ""},
		{"a file on the way", fRoot + "/target/file/logs", ENOTDIR, ""},
	};
	Write("target/file", "");
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		int folder = -1;
		std::string refused = "stale";
		EXPECT_EQ(plat::OpenLogFolder(row.path.c_str(), &folder, &refused), row.error);
		EXPECT_EQ(refused, row.refused);
		EXPECT_EQ(folder >= 0, row.error == 0);
		if (folder < 0)
			continue;
		StDescriptor held(folder);
		struct stat opened;
		struct stat expected;
		ASSERT_EQ(fstat(folder, &opened), 0);
		ASSERT_EQ(stat((fRoot + "/target/logs").c_str(), &expected), 0);
		EXPECT_EQ(opened.st_ino, expected.st_ino);
	}
}

}  // namespace
