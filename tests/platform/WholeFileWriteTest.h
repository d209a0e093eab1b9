// What the tests of whole-content writes share: a temporary folder of their own, files read and written
// whole, the hidden siblings a write leaves, and a write run as another user. Header only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

#include "common/VChildProcess.h"
#include "platform/FileOperations.h"
#include "platform/Random.h"
#include "platform/WriteSiblings.h"

namespace velk::test {

constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemon = 1;

inline std::string ReadWholeFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Contents as a failure shows them: a long one by its size and first bytes only.
inline std::string Brief(const std::string& bytes)
{
	if (bytes.size() <= 64)
		return bytes;
	std::string shown = "<" + std::to_string(bytes.size()) + " bytes: ";
	for (size_t i = 0; i < 16; ++i)
		shown += bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '.';
	return shown + "...>";
}

// The names of the hidden siblings a write makes, in folder.
inline std::vector<std::string> WriteSiblingsIn(const std::string& folder)
{
	std::vector<std::string> names;
	for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
	{
		const std::string name = entry.path().filename().string();
		if (name.rfind(".velk-write-", 0) == 0)
			names.push_back(name);
	}
	return names;
}

// Contents told apart at every byte offset: a former and a new one of any size.
inline std::string Content(char first, size_t size)
{
	std::string bytes(size, first);
	for (size_t i = 0; i < size; i += 4093)
		bytes[i] = char(first + 1 + i / 4093 % 7);
	return bytes;
}

inline std::string Former(size_t size)
{
	return Content('a', size);
}

inline std::string Fresh(size_t size)
{
	return Content('n', size);
}

// The command line that runs the write of size bytes at path in a child of this program, with the
// environment given; prefix goes before it (a program that starts it).
struct ChildWrite
{
	std::string program;
	std::vector<std::string> arguments;
	std::vector<std::string> environment;
};

inline ChildWrite MakeChildWrite(const std::string& path, size_t size, std::vector<std::string> environment,
	const std::vector<std::string>& prefix = {})
{
	char self[4096] = {};
	if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
		return ChildWrite{};
	environment.push_back("VELK_CONTENT_WRITE_CHILD=" + path + "|" + std::to_string(size));
	ChildWrite write{self, {"--gtest_also_run_disabled_tests", "--gtest_filter=WholeFileWriteChild.DISABLED_Write"},
		std::move(environment)};
	if (!prefix.empty())
	{
		write.arguments.insert(write.arguments.begin(), self);
		write.arguments.insert(write.arguments.begin(), prefix.begin() + 1, prefix.end());
		write.program = prefix.front();
	}
	return write;
}

inline VChildRun RunChildWrite(const ChildWrite& write)
{
	return RunChild(write.program, write.arguments, write.environment, 60000);
}

// A name of the shape write siblings have, random as theirs.
inline std::string SiblingName()
{
	return ".velk-write-" + plat::SecureRandomHex(16);
}

// A descriptor holding the exclusive lock of the file at path, as a live writer does; -1 when refused.
inline int HoldLock(const std::string& path)
{
	const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) != 0)
	{
		close(descriptor);
		return -1;
	}
	return descriptor;
}

// A file of this process's at path, private to it, holding bytes, with mark as a sibling's mark (none when
// empty): what a writer stopped midway leaves, or a forgery of it.
inline void MakeSibling(const std::string& path, const std::string& mark, const std::string& bytes = "left")
{
	const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	ASSERT_GE(made, 0) << path;
	EXPECT_EQ(write(made, bytes.data(), bytes.size()), ssize_t(bytes.size()));
	if (!mark.empty())
	{
		EXPECT_EQ(fsetxattr(made, plat::kSiblingMark, mark.data(), mark.size(), 0), 0);
	}
	close(made);
}

// The whole-content write of path by a child process that runs as user (its own group, no other): the
// errno it answered, -1 when the child could not become user or did not end.
inline int ReplaceAsUser(uid_t user, const std::string& path, const std::string& bytes)
{
	const pid_t child = fork();
	if (child == 0)
	{
		const bool dropped = setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
		_exit(!dropped ? 255 : plat::ReplaceFileContent(path.c_str(), bytes.data(), bytes.size()));
	}
	int status = 0;
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
		return -1;
	return WEXITSTATUS(status);
}

class WholeFileWriteTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-write-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
	}

	void TearDown() override
	{
		plat::SetWriteFaultForTesting(plat::WriteStep::kNone, 0);
		std::error_code error;
		std::filesystem::remove_all(fRoot, error);
	}

	std::string fRoot;  // without a final '/'
};

}  // namespace velk::test
