// Folder copies of trees far deeper than any path the system takes, in both walk modes, merging and
// replacing: the copy is whole and equal to its source, and nothing crashes on the way. Copies made item by
// item work within a few descriptors: whole, or, failing, leaving nothing and naming their cause.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/VChildProcess.h"
#include "files/VFileError.h"
#include "runtime/VErrorContext.h"

#include "common/VDeepTree.h"
#include "common/VTemporaryFolderTest.h"
#include "files/VFolder.h"
#include "platform/FolderWalk.h"
#include "runtime/StErrorContextInstaller.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class VFolderDeepCopyTest : public test::VTemporaryFolderTest
{
protected:
	void TearDown() override
	{
		plat::SetOpenWithoutResolveFlagsForTesting(false);
		for (const char* tree : { "source", "dest/T", "dest" })
			test::RemoveDeepTree(fRoot + tree);
		test::VTemporaryFolderTest::TearDown();
	}

	VRefPtr<VFolder> Folder(const std::string& name) const
	{
		return VRefPtr<VFolder>(new VFolder(VFilePath(VString((fRoot + name + "/").c_str()), FPS_POSIX)), true);
	}
};

TEST_F(VFolderDeepCopyTest, DeepTreesCopyWhole)
{
	struct
	{
		const char* name;
		bool byNames;
		uint32 options;
		bool targetExists;  // an empty folder at the target, merged into or replaced
	} const cases[] = {
		{ "new target", false, 0, false },
		{ "new target, name at a time", true, 0, false },
		{ "merged into", false, 0, true },
		{ "replacing", false, eFCOPY_REPLACE, true },
		{ "replacing, name at a time", true, eFCOPY_REPLACE, true },
	};
	ASSERT_EQ(mkdir((fRoot + "source").c_str(), 0755), 0);
	ASSERT_TRUE(test::MakeDeepTree(fRoot + "source", 20000));
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);
		ASSERT_EQ(mkdir((fRoot + "dest").c_str(), 0755), 0);
		if (testCase.targetExists)
		{
			ASSERT_EQ(mkdir((fRoot + "dest/T").c_str(), 0755), 0);
		}
		plat::SetOpenWithoutResolveFlagsForTesting(testCase.byNames);
		StErrorContextInstaller errors(false);
		EXPECT_EQ(Folder("source")->CopyTo(*Folder("dest"), VString("T"), nullptr, testCase.options), VE_OK);
		plat::SetOpenWithoutResolveFlagsForTesting(false);
		EXPECT_EQ(test::CompareDeepTrees(fRoot + "source", fRoot + "dest/T", false), "");
		test::RemoveDeepTree(fRoot + "dest/T");
		test::RemoveDeepTree(fRoot + "dest");
	}
}

// Not a test of its own: the copy that the test below runs in a process of its own with a lowered
// descriptor limit. VELK_DEEP_COPY_CHILD is "<source>|<destination>|<name>|<options>|<descriptors>"; the
// result, the path of the last error and its text are written out.
TEST(VFolderDeepCopyChild, DISABLED_Copy)
{
	const char* job = std::getenv("VELK_DEEP_COPY_CHILD");
	ASSERT_NE(job, nullptr);
	std::vector<std::string> fields;
	std::stringstream stream(job);
	for (std::string field; std::getline(stream, field, '|');)
		fields.push_back(field);
	ASSERT_EQ(fields.size(), 5u);
	const rlim_t descriptors = rlim_t(std::stoul(fields[4]));
	const struct rlimit limit = {descriptors, descriptors};
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
	StErrorContextInstaller errors(false);
	const VFolder source(VFilePath(VString(fields[0].c_str()), FPS_POSIX));
	const VFolder destination(VFilePath(VString(fields[1].c_str()), FPS_POSIX));
	const VError result = source.CopyTo(destination, VString(fields[2].c_str()), nullptr, uint32(std::stoul(fields[3])));
	std::string failed;
	std::string said;
	if (const auto* error = dynamic_cast<const VFileError*>(errors.GetLast()))
		failed = to_string(error->GetFilePath().GetPath(FPS_POSIX));
	for (const VRefPtr<VErrorBase>& error : errors.GetContext()->GetErrors())
	{
		VString text;
		error->GetErrorDescription(text);
		said += to_string(text) + "; ";
	}
	std::cout << "result " << (result == VE_OK ? "ok" : "failed") << " at " << failed << " saying " << said << std::endl;
}

// A hundred levels copied item by item (into a new target, merged into an existing one) under a limit of 64
// and of 16 descriptors: the copy is whole; one that fails at the bottom (an input error reading the last
// file) leaves nothing it made, names the file and the system's cause, and the process lives to tell it.
TEST_F(VFolderDeepCopyTest, ItemByItemWithinFewDescriptors)
{
	constexpr int kDepth = 100;
	struct Row
	{
		const char* name;
		rlim_t descriptors;
		uint32 options;
		bool merged;  // an empty folder at the target
		bool fails;
	};
	const Row rows[] = {
		{"64 descriptors", 64, 0, false, false},
		{"16 descriptors", 16, 0, false, false},
		{"16 descriptors, merged into", 16, 0, true, false},
		{"64 descriptors, failing at the bottom", 64, 0, false, true},
		{"16 descriptors, failing at the bottom", 16, 0, false, true},
		{"16 descriptors, merged into, failing at the bottom", 16, 0, true, true},
	};
	ASSERT_EQ(mkdir((fRoot + "source").c_str(), 0755), 0);
	ASSERT_TRUE(test::MakeDeepTree(fRoot + "source", kDepth));
	std::string bottom = fRoot + "source";
	for (int level = 0; level < kDepth; ++level)
		bottom += "/d";
	bottom += "/bottom";
	char self[4096] = {};
	ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		ASSERT_EQ(mkdir((fRoot + "dest").c_str(), 0755), 0);
		if (row.merged)
		{
			ASSERT_EQ(mkdir((fRoot + "dest/T").c_str(), 0755), 0);
		}
		std::vector<std::string> environment{"VELK_DEEP_COPY_CHILD=" + fRoot + "source/|" + fRoot + "dest/|T|"
			+ std::to_string(row.options) + "|" + std::to_string(row.descriptors)};
		if (row.fails)
			environment.push_back("VELK_COPY_FAULT=EIO:" + bottom);
		const test::VChildRun run = test::RunChild(self, {"--gtest_also_run_disabled_tests",
			"--gtest_filter=VFolderDeepCopyChild.DISABLED_Copy"}, environment, 60000);
		ASSERT_TRUE(WIFEXITED(run.fStatus) && WEXITSTATUS(run.fStatus) == 0) << run.fStatus << run.fOutput << run.fErrors;
		if (row.fails)
		{
			EXPECT_NE(run.fOutput.find("result failed at " + bottom + " saying "), std::string::npos) << run.fOutput;
			EXPECT_NE(run.fOutput.find("Input/output error"), std::string::npos) << run.fOutput;
			// A new target is taken back whole; merged into, the sub-tree that failed is (what was merged whole
			// before it stays, as a merge leaves it).
			EXPECT_EQ(fs::exists(fs::symlink_status(fRoot + "dest/T")), row.merged);
			EXPECT_FALSE(fs::exists(fs::symlink_status(fRoot + "dest/T/d")));
			EXPECT_TRUE(fs::is_empty(fRoot + "dest") || row.merged);
		}
		else
		{
			EXPECT_NE(run.fOutput.find("result ok"), std::string::npos) << run.fOutput << run.fErrors;
			EXPECT_EQ(test::CompareDeepTrees(fRoot + "source", fRoot + "dest/T", false), "");
		}
		test::RemoveDeepTree(fRoot + "dest/T");
		test::RemoveDeepTree(fRoot + "dest");
	}
}

}  // namespace
}  // namespace velk
