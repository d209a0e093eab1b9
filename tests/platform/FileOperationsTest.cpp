// Whole-content writes as a user relies on them: refused where a plain write is, seen under every name of a
// file with several, durable once done, and clearing what stopped writers left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/VChildProcess.h"
#include "platform/FileOperations.h"
#include "platform/WholeFileWriteTest.h"

namespace {

namespace fs = std::filesystem;
using velk::test::kNobody;
using velk::test::ReadWholeFile;
using velk::test::WriteWholeFile;
using velk::test::WriteSiblingsIn;

using FileOperationsTest = velk::test::WholeFileWriteTest;

TEST_F(FileOperationsTest, WriteIsRefusedWhereAPlainWriteIs)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to act as nobody and to give files to others";
	// A folder that nobody may write, so that only the file's own rights can refuse.
	ASSERT_EQ(chmod(fRoot.c_str(), 0755), 0);
	ASSERT_EQ(chown(fRoot.c_str(), kNobody, kNobody), 0);
	struct Row
	{
		const char* name;
		uid_t owner;
		mode_t mode;
		int names;  // hard links
		int expected;
	};
	const Row rows[] = {
		{"nobody's own read-only file", kNobody, 0444, 1, EACCES},
		{"nobody's own read-only file with two names", kNobody, 0444, 2, EACCES},
		{"another user's private file", 0, 0600, 1, EACCES},
		{"another user's file that others only read", 0, 0644, 1, EACCES},
		{"nobody's own writable file", kNobody, 0644, 1, 0},
		{"another user's file that anyone may write", 0, 0666, 1, 0},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const std::string path = fRoot + "/data.txt";
		const std::string twin = fRoot + "/twin.txt";
		fs::remove(path);
		fs::remove(twin);
		WriteWholeFile(path, "old");
		if (row.names > 1)
		{
			ASSERT_EQ(link(path.c_str(), twin.c_str()), 0);
		}
		ASSERT_EQ(chown(path.c_str(), row.owner, row.owner), 0);
		ASSERT_EQ(chmod(path.c_str(), row.mode), 0);

		EXPECT_EQ(velk::test::ReplaceAsUser(kNobody, path, "new"), row.expected);
		EXPECT_EQ(ReadWholeFile(path), row.expected == 0 ? "new" : "old");
		struct stat status;
		ASSERT_EQ(stat(path.c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & 07777, row.mode);
		if (row.expected != 0)
		{
			// Refused: still the owner's, with all its names.
			EXPECT_EQ(status.st_uid, row.owner);
			EXPECT_EQ(status.st_nlink, nlink_t(row.names));
		}
		EXPECT_TRUE(WriteSiblingsIn(fRoot).empty());
	}
}

TEST_F(FileOperationsTest, FileWithSeveralNamesIsWrittenUnderEveryName)
{
	const std::string first = fRoot + "/first.txt";
	const std::vector<std::string> names = {first, fRoot + "/second.txt", fRoot + "/sub/third.txt"};
	struct Row
	{
		const char* name;
		const char* writtenThrough;  // inside the folder
		plat::WriteStep fault;
		int errorNumber;
		size_t formerSize;
	};
	const Row rows[] = {
		{"through one of its names", "/second.txt", plat::WriteStep::kNone, 0, 10},
		{"through a symbolic link to one", "/link", plat::WriteStep::kNone, 0, 10},
		{"over a former content larger than the new", "/first.txt", plat::WriteStep::kNone, 0, 300000},
		// The former content is copied aside in pieces and put back whole.
		{"disk full while writing", "/sub/third.txt", plat::WriteStep::kWrite, ENOSPC, 300000},
		{"no room for the copy of the former content", "/first.txt", plat::WriteStep::kCreate, EDQUOT, 10},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		fs::remove_all(fRoot + "/sub");
		for (const char* name : {"/first.txt", "/second.txt", "/link"})
			fs::remove(fRoot + name);
		fs::create_directories(fRoot + "/sub");
		std::string former(row.formerSize, 'o');
		for (size_t i = 0; i < former.size(); i += 4096)
			former[i] = char('a' + i / 4096 % 26);
		WriteWholeFile(first, former);
		ASSERT_EQ(chmod(first.c_str(), 0640), 0);
		for (size_t i = 1; i < names.size(); ++i)
			ASSERT_EQ(link(first.c_str(), names[i].c_str()), 0);
		ASSERT_EQ(symlink("second.txt", (fRoot + "/link").c_str()), 0);
		struct stat before;
		ASSERT_EQ(stat(first.c_str(), &before), 0);

		plat::SetWriteFaultForTesting(row.fault, row.errorNumber);
		const std::string written = "new content";
		EXPECT_EQ(plat::ReplaceFileContent((fRoot + row.writtenThrough).c_str(), written.data(), written.size()), row.errorNumber);
		plat::SetWriteFaultForTesting(plat::WriteStep::kNone, 0);

		for (const std::string& name : names)
		{
			SCOPED_TRACE(name);
			// Compared whole, not printed: the former content is long.
			EXPECT_TRUE(ReadWholeFile(name) == (row.errorNumber == 0 ? written : former));
			struct stat after;
			ASSERT_EQ(stat(name.c_str(), &after), 0);
			EXPECT_EQ(after.st_ino, before.st_ino);
			EXPECT_EQ(after.st_nlink, 3u);
			EXPECT_EQ(after.st_mode & 07777, 0640u);
		}
		EXPECT_TRUE(WriteSiblingsIn(fRoot).empty());
		EXPECT_TRUE(WriteSiblingsIn(fRoot + "/sub").empty());
	}
}

// The rename that puts the new content in place is followed by a flush of the folder, without which a
// power loss could bring back the former content (or a missing file) after the write answered success.
TEST_F(FileOperationsTest, CompletedWriteFlushesItsFolder)
{
	if (access("/usr/bin/strace", X_OK) != 0)
		GTEST_SKIP() << "no strace";
	const std::string path = fRoot + "/data.txt";
	WriteWholeFile(path, "old");
	int go[2];
	ASSERT_EQ(pipe(go), 0);
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		close(go[1]);
		char byte = 0;
		while (read(go[0], &byte, 1) < 0 && errno == EINTR)
		{
		}
		_exit(plat::ReplaceFileContent(path.c_str(), "new", 3));
	}
	close(go[0]);
	const std::string trace = fRoot + "/trace.txt";
	velk::test::VChildProcess tracer("/usr/bin/strace", {"-qq", "-y", "-o", trace, "-e", "trace=rename,renameat,renameat2,fsync,fdatasync",
		"-p", std::to_string(child)});
	const bool started = tracer.Start();
	// Released once the tracer holds it, so that the whole write is traced.
	bool traced = false;
	for (int waited = 0; started && !traced && waited < 10000; waited += 10)
	{
		std::ifstream status("/proc/" + std::to_string(child) + "/status");
		for (std::string line; std::getline(status, line);)
		{
			if (line.rfind("TracerPid:", 0) == 0)
				traced = std::stoi(line.substr(10)) != 0;
		}
		if (!traced)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	if (!traced)
		kill(child, SIGKILL);
	else
		EXPECT_EQ(write(go[1], "x", 1), 1);
	close(go[1]);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	tracer.Wait(10000);
	if (!traced)
		GTEST_SKIP() << "tracing is refused here: " << tracer.GetErrors();
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_EQ(ReadWholeFile(path), "new");

	std::vector<std::string> calls;
	std::istringstream text(ReadWholeFile(trace));
	for (std::string line; std::getline(text, line);)
		calls.push_back(line);
	size_t renamed = calls.size();
	size_t flushed = calls.size();
	for (size_t i = 0; i < calls.size(); ++i)
	{
		if (renamed == calls.size() && calls[i].find("rename") == 0 && calls[i].find(", \"data.txt\"") != std::string::npos)
			renamed = i;
		else if (renamed < i && calls[i].find("fsync(") == 0 && calls[i].find("<" + fRoot + ">") != std::string::npos)
			flushed = i;
	}
	std::string joined;
	for (const std::string& call : calls)
		joined += call + "\n";
	ASSERT_LT(renamed, calls.size()) << joined;
	EXPECT_LT(flushed, calls.size()) << "no flush of the folder after the rename\n" << joined;
}

// The errno of a plain open for writing of path by user (no file made: the open does not create).
int PlainOpenErrorAsUser(uid_t user, const std::string& path)
{
	const pid_t child = fork();
	if (child == 0)
	{
		if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)
			_exit(255);
		const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
		_exit(descriptor >= 0 ? 0 : errno);
	}
	int status = 0;
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// A link is followed as a plain open follows it: a target that cannot be reached is the open's error, with
// the link and everything else left as they were; only a missing last file, in a folder that exists, is
// made, where the link points.
TEST_F(FileOperationsTest, LinksAreFollowedAsAPlainOpenFollowsThem)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to act as nobody";
	ASSERT_EQ(chmod(fRoot.c_str(), 0755), 0);
	for (const char* folder : {"/mine", "/secret", "/open"})
		fs::create_directories(fRoot + folder);
	ASSERT_EQ(chown((fRoot + "/mine").c_str(), kNobody, kNobody), 0);
	ASSERT_EQ(chown((fRoot + "/open").c_str(), kNobody, kNobody), 0);
	ASSERT_EQ(chmod((fRoot + "/secret").c_str(), 0700), 0);
	WriteWholeFile(fRoot + "/secret/f", "secret");
	ASSERT_EQ(chmod((fRoot + "/secret/f").c_str(), 0666), 0);
	WriteWholeFile(fRoot + "/readonly.txt", "read only");
	struct Row
	{
		const char* name;
		const char* link;  // in mine
		const char* text;
		const char* written;  // the path written, in mine
		int expected;
		const char* made;  // the file the write makes, else null
	};
	const Row rows[] = {
		{"into a folder nobody may search", "l", "../secret/f", "l", EACCES, nullptr},
		{"a loop", "loop", "loop", "loop", ELOOP, nullptr},
		{"a loop of two", "ping", "pong", "ping", ELOOP, nullptr},
		{"into a missing folder", "lost", "../missing/f", "lost", ENOENT, nullptr},
		{"to a file nobody may write", "ro", "../readonly.txt", "ro", EACCES, nullptr},
		{"through a link into a folder nobody may search", "s", "../secret", "s/f", EACCES, nullptr},
		{"dangling, into a folder that exists", "fresh", "../open/fresh.txt", "fresh", 0, "/open/fresh.txt"},
		{"to a folder, with a new file below", "o", "../open", "o/below.txt", 0, "/open/below.txt"},
	};
	ASSERT_EQ(symlink("ping", (fRoot + "/mine/pong").c_str()), 0);
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const std::string link = fRoot + "/mine/" + row.link;
		ASSERT_EQ(symlink(row.text, link.c_str()), 0);
		const std::string written = fRoot + "/mine/" + row.written;
		if (row.expected != 0)
		{
			EXPECT_EQ(PlainOpenErrorAsUser(kNobody, written), row.expected);
		}

		EXPECT_EQ(velk::test::ReplaceAsUser(kNobody, written, "new"), row.expected);
		struct stat status;
		ASSERT_EQ(lstat(link.c_str(), &status), 0);
		EXPECT_TRUE(S_ISLNK(status.st_mode));
		if (row.made != nullptr)
		{
			EXPECT_EQ(ReadWholeFile(fRoot + row.made), "new");
		}
		for (const char* folder : {"/mine", "/open", "/secret"})
			EXPECT_TRUE(WriteSiblingsIn(fRoot + folder).empty()) << folder;
	}
	EXPECT_EQ(ReadWholeFile(fRoot + "/secret/f"), "secret");
	EXPECT_EQ(ReadWholeFile(fRoot + "/readonly.txt"), "read only");
	EXPECT_FALSE(fs::exists(fRoot + "/missing"));
}

// Sets or clears the append-only and immutable flags of the folder; false where its file system refuses.
bool SetFolderFlags(const std::string& folder, int flags)
{
	const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (descriptor < 0)
		return false;
	int current = 0;
	bool done = ioctl(descriptor, FS_IOC_GETFLAGS, &current) == 0;
	current = (current & ~(FS_APPEND_FL | FS_IMMUTABLE_FL)) | flags;
	done = done && ioctl(descriptor, FS_IOC_SETFLAGS, &current) == 0;
	close(descriptor);
	return done;
}

// Where the write through a sibling cannot be made (a folder that takes no new entry, or no rename, or no
// removal; a file that cannot be read for its kept copy; another user's file in a sticky folder), the file
// is written plainly, as a plain write would, and nothing is left beside it.
TEST_F(FileOperationsTest, NoFalseRefusalWhereAPlainWriteSucceeds)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to act as other users and to set folder flags";
	ASSERT_EQ(chmod(fRoot.c_str(), 0755), 0);
	struct Row
	{
		const char* name;
		uid_t writer;
		uid_t folderOwner;
		mode_t folderMode;
		int folderFlags;  // FS_APPEND_FL, FS_IMMUTABLE_FL
		bool exists;
		uid_t fileOwner;
		mode_t fileMode;
		int names;
	};
	const Row rows[] = {
		{"nobody's own file in root's folder", kNobody, 0, 0755, 0, true, kNobody, 0644, 1},
		{"nobody's own write-only file with a second name", kNobody, kNobody, 0755, 0, true, kNobody, 0200, 2},
		{"daemon's file that anyone may write, in a sticky folder", kNobody, 0, 01777, 0, true, velk::test::kDaemon, 0666, 1},
		{"root's file in an append-only folder", 0, 0, 0755, FS_APPEND_FL, true, 0, 0644, 1},
		{"root's file with two names in an append-only folder", 0, 0, 0755, FS_APPEND_FL, true, 0, 0644, 2},
		{"a new file in an append-only folder", 0, 0, 0755, FS_APPEND_FL, false, 0, 0644, 1},
		{"root's file in an immutable folder", 0, 0, 0755, FS_IMMUTABLE_FL, true, 0, 0600, 1},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const std::string folder = fRoot + "/folder";
		const std::string path = folder + "/data.txt";
		SetFolderFlags(folder, 0);
		fs::remove_all(folder);
		fs::create_directories(folder);
		if (row.exists)
		{
			WriteWholeFile(path, "old content");
			if (row.names > 1)
			{
				ASSERT_EQ(link(path.c_str(), (folder + "/twin.txt").c_str()), 0);
			}
			ASSERT_EQ(chown(path.c_str(), row.fileOwner, row.fileOwner), 0);
			ASSERT_EQ(chmod(path.c_str(), row.fileMode), 0);
		}
		ASSERT_EQ(chown(folder.c_str(), row.folderOwner, row.folderOwner), 0);
		ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
		if (row.folderFlags != 0 && !SetFolderFlags(folder, row.folderFlags))
		{
			ADD_FAILURE() << "folder flags refused here, row skipped";
			continue;
		}
		struct stat before = {};
		if (row.exists)
		{
			ASSERT_EQ(stat(path.c_str(), &before), 0);
		}
		// Twice: an attempt that left a sibling would show it by then.
		for (const char* content : {"new", "newer content"})
		{
			EXPECT_EQ(velk::test::ReplaceAsUser(row.writer, path, content), 0);
			EXPECT_EQ(ReadWholeFile(path), content);
			if (row.names > 1)
			{
				EXPECT_EQ(ReadWholeFile(folder + "/twin.txt"), content);
			}
		}
		struct stat after;
		ASSERT_EQ(stat(path.c_str(), &after), 0);
		if (row.exists)
		{
			EXPECT_EQ(after.st_ino, before.st_ino);
			EXPECT_EQ(after.st_uid, row.fileOwner);
			EXPECT_EQ(after.st_mode & 07777, row.fileMode);
		}
		EXPECT_TRUE(WriteSiblingsIn(folder).empty());
		EXPECT_TRUE(SetFolderFlags(folder, 0));
	}
}

}  // namespace
