// Tree copies of trees far deeper than any path the system takes, in both walk modes and with few
// descriptors: the copy is whole and equal, or fails and leaves nothing. The trees are made, compared and
// removed level by level, since no ordinary tool reaches their bottom.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FolderWalk.h"
#include "platform/StDescriptor.h"
#include "platform/TreeCopy.h"

namespace {

namespace fs = std::filesystem;

// Every this many levels a level holds a file, a link and a folder of its own besides the way down.
constexpr int kFurnishedEvery = 2500;
// Every this many levels a level holds an empty folder besides the way down.
constexpr int kSideEvery = 40;

bool WriteAt(int folder, const char* name, const std::string& bytes)
{
	const int file = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
	if (file < 0)
		return false;
	const bool written = write(file, bytes.data(), bytes.size()) == ssize_t(bytes.size());
	close(file);
	return written;
}

// A chain of folders "d" depth levels deep below root; every few levels have an empty folder "e" beside "d"
// too, so that the walk keeps far more folders still to enter on its way down than it holds open.
bool MakeDeepTree(const std::string& root, int depth)
{
	int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (int level = 0; folder >= 0 && level < depth; ++level)
	{
		bool made = mkdirat(folder, "d", 0755) == 0 && (level % kSideEvery != 0 || mkdirat(folder, "e", 0700) == 0);
		if (made && level % kFurnishedEvery == 0)
			made = WriteAt(folder, "f", "level " + std::to_string(level)) && symlinkat("f", folder, "l") == 0;
		const int next = made ? openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
		close(folder);
		folder = next;
	}
	if (folder < 0)
		return false;
	const bool written = WriteAt(folder, "bottom", "the bottom");
	close(folder);
	return written;
}

std::string Describe(int folder, const std::string& name)
{
	struct stat status;
	if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
		return name + " missing";
	std::string text = name + " " + std::to_string(status.st_mode);
	if (S_ISLNK(status.st_mode))
	{
		char link[256];
		const ssize_t length = readlinkat(folder, name.c_str(), link, sizeof(link));
		text += " -> " + std::string(link, size_t(std::max<ssize_t>(length, 0)));
	}
	else if (S_ISREG(status.st_mode))
	{
		const int file = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
		char bytes[256];
		const ssize_t length = file >= 0 ? read(file, bytes, sizeof(bytes)) : -1;
		if (file >= 0)
			close(file);
		text += " = " + std::string(bytes, size_t(std::max<ssize_t>(length, 0)));
	}
	return text;
}

// The entries of every level, compared level by level; empty when both trees are equal, else the first
// difference.
std::string CompareDeepTrees(const std::string& left, const std::string& right)
{
	plat::StDescriptor a(open(left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	plat::StDescriptor b(open(right.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	for (int level = 0;; ++level)
	{
		if (a.Get() < 0 || b.Get() < 0)
			return "level " + std::to_string(level) + " cannot be opened";
		std::vector<plat::FolderEntry> leftEntries;
		std::vector<plat::FolderEntry> rightEntries;
		plat::ListFolder(a.Get(), leftEntries);
		plat::ListFolder(b.Get(), rightEntries);
		std::vector<std::string> leftText;
		std::vector<std::string> rightText;
		for (const plat::FolderEntry& entry : leftEntries)
			leftText.push_back(Describe(a.Get(), entry.name));
		for (const plat::FolderEntry& entry : rightEntries)
			rightText.push_back(Describe(b.Get(), entry.name));
		std::sort(leftText.begin(), leftText.end());
		std::sort(rightText.begin(), rightText.end());
		if (leftText != rightText)
			return "level " + std::to_string(level) + " differs";
		if (std::find_if(leftEntries.begin(), leftEntries.end(), [](const plat::FolderEntry& entry) { return entry.name == "d"; }) == leftEntries.end())
			return std::string();
		plat::StDescriptor nextA(openat(a.Get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		plat::StDescriptor nextB(openat(b.Get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		std::swap(a.Out(), nextA.Out());
		std::swap(b.Out(), nextB.Out());
	}
}

// Removes a deep tree from the top down: the level below the first is moved up in its place each time, so
// that no path grows long.
void RemoveDeepTree(const std::string& root)
{
	std::error_code ignored;
	const std::string first = root + "/d";
	const std::string next = root + "/.next";
	while (fs::is_directory(fs::symlink_status(first)))
	{
		const bool deeper = rename((first + "/d").c_str(), next.c_str()) == 0;
		fs::remove_all(first, ignored);
		if (!deeper || rename(next.c_str(), first.c_str()) != 0)
			break;
	}
	fs::remove_all(root, ignored);
}

// The leftovers of a copy beside its target: hidden names of the copy's own.
std::vector<std::string> HiddenCopies(const std::string& folder)
{
	std::vector<std::string> names;
	for (const fs::directory_entry& entry : fs::directory_iterator(folder))
	{
		if (entry.path().filename().string().rfind(".velk-copy-", 0) == 0)
			names.push_back(entry.path().filename().string());
	}
	return names;
}

class DeepTreeCopyTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-deepcopy-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
	}

	void TearDown() override
	{
		plat::SetOpenWithoutResolveFlagsForTesting(false);
		plat::SetCopyFaultForTesting("", 0);
		for (const fs::directory_entry& entry : fs::directory_iterator(fRoot))
		{
			RemoveDeepTree(entry.path().string() + "/target");
			RemoveDeepTree(entry.path().string());
		}
		RemoveDeepTree(fRoot);
	}

	std::string fRoot;
};

// The copy runs in a child, which may lower its own descriptor limit; its exit status is the copy's errno.
int CopyInChild(const std::string& from, const std::string& to, rlim_t descriptors, const std::string& faultAt)
{
	const pid_t child = fork();
	if (child == 0)
	{
		if (descriptors != 0)
		{
			const struct rlimit limit = { descriptors, descriptors };
			if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
				_exit(200);
		}
		if (!faultAt.empty())
			plat::SetCopyFaultForTesting(faultAt, EIO);
		_exit(plat::CopyTree(from.c_str(), to.c_str()));
	}
	int status = 0;
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

TEST_F(DeepTreeCopyTest, DeepTreesCopyWholeOrNotAtAll)
{
	constexpr int kDepth = 20000;
	struct
	{
		const char* name;
		bool byNames;  // the walk without openat2
		rlim_t descriptors;  // 0: the process's own limit
		bool fault;  // the copy fails near the bottom
		int expected;
	} const cases[] = {
		{ "openat2", false, 0, false, 0 },
		{ "name at a time", true, 0, false, 0 },
		{ "openat2, 64 descriptors", false, 64, false, 0 },
		{ "name at a time, 64 descriptors", true, 64, false, 0 },
		{ "fails near the bottom", false, 64, true, EIO },
		{ "fails near the bottom, name at a time", true, 0, true, EIO },
	};
	const std::string source = fRoot + "/source";
	ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
	ASSERT_TRUE(MakeDeepTree(source, kDepth));
	// The file of the deepest furnished level, by a path the fault compares.
	std::string faultAt = source;
	for (int level = 0; level < (kDepth - 1) / kFurnishedEvery * kFurnishedEvery; ++level)
		faultAt += "/d";
	faultAt += "/f";
	int index = 0;
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);
		const std::string folder = fRoot + "/copy" + std::to_string(index++);
		const std::string target = folder + "/target";
		ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
		plat::SetOpenWithoutResolveFlagsForTesting(testCase.byNames);
		EXPECT_EQ(CopyInChild(source, target, testCase.descriptors, testCase.fault ? faultAt : std::string()), testCase.expected);
		plat::SetOpenWithoutResolveFlagsForTesting(false);
		if (testCase.expected == 0)
			EXPECT_EQ(CompareDeepTrees(source, target), "");
		else
			EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
		EXPECT_TRUE(HiddenCopies(folder).empty());
		RemoveDeepTree(target);
		RemoveDeepTree(folder);
	}
}

}  // namespace
