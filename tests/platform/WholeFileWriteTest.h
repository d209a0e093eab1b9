// What the tests of whole-content writes share: a temporary folder of their own, files read and written
// whole, the hidden siblings a write leaves, and a write run as another user. Header only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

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

// A name of the shape write siblings have, random as theirs.
inline std::string SiblingName()
{
	unsigned char bytes[8];
	plat::FillSecureRandom(bytes, sizeof(bytes));
	std::string name = ".velk-write-";
	for (unsigned char byte : bytes)
	{
		name += "0123456789abcdef"[byte >> 4];
		name += "0123456789abcdef"[byte & 15];
	}
	return name;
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
