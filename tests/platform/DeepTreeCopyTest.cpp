// Tree copies of trees far deeper than any path the system takes, in both walk modes and with few
// descriptors: the copy is whole and equal, or fails and leaves nothing.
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

#include "common/VDeepTree.h"
#include "platform/TreeCopy.h"

namespace {

namespace fs = std::filesystem;
using namespace velk::test;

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
