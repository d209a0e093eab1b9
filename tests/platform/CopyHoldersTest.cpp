// The holders replacing folder copies are made in: a sweep of their folder takes only a holder that a
// stopped copy left (this user's, no wider than 0700, bearing the mark made for it, its lock free), never one
// in use, nor a folder that merely has a holder's name or a mark copied from one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/CopyHolders.h"
#include "platform/OwnMarks.h"
#include "platform/StDescriptor.h"
#include "platform/WholeFileWriteTest.h"
#include "platform/WriteSiblings.h"

namespace {

namespace fs = std::filesystem;
using velk::test::WriteWholeFile;

class CopyHoldersTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-copy-holders-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
	}

	void TearDown() override
	{
		if (!fRoot.empty())
			fs::remove_all(fRoot);
	}

	// A holder beside fRoot/target with a file in it, its maker gone (the holder closed, not removed).
	std::string LeftHolder() const
	{
		plat::CopyHolder holder;
		EXPECT_EQ(plat::MakeCopyHolder(fRoot + "/target", holder), 0);
		WriteWholeFile(holder.path + "/copy", "a copy begun");
		return holder.path;
	}

	std::string fRoot;
};

TEST_F(CopyHoldersTest, ASweepTakesOnlyTheHoldersStoppedCopiesLeft)
{
	const std::string mark = plat::OwnMarkName("copy");
	struct Row
	{
		const char* name;
		// Makes the entry in fRoot; answers its path. held keeps a holder in use for the row's time.
		std::function<std::string(const std::string& root, plat::CopyHolder& held)> make;
		bool swept;
	};
	const Row rows[] = {
		{"a holder its copy left", [this](const std::string&, plat::CopyHolder&) { return LeftHolder(); }, true},
		{"a holder in use", [](const std::string& root, plat::CopyHolder& held) {
			 EXPECT_EQ(plat::MakeCopyHolder(root + "/target", held), 0);
			 return held.path;
		 }, false},
		{"a folder of this user's with a holder's name", [](const std::string& root, plat::CopyHolder&) {
			 const std::string path = root + "/.velk-copy-0123456789abcdef";
			 fs::create_directory(path);
			 chmod(path.c_str(), 0700);
			 WriteWholeFile(path + "/mine", "this user's");
			 return path;
		 }, false},
		{"a holder's mark copied onto another folder", [this, &mark](const std::string& root, plat::CopyHolder&) {
			 const std::string left = LeftHolder();
			 char value[256];
			 const ssize_t size = getxattr(left.c_str(), mark.c_str(), value, sizeof(value));
			 fs::remove_all(left);
			 const std::string path = root + "/.velk-copy-fedcba9876543210";
			 fs::create_directory(path);
			 chmod(path.c_str(), 0700);
			 EXPECT_GT(size, 0);
			 EXPECT_EQ(setxattr(path.c_str(), mark.c_str(), value, size_t(std::max<ssize_t>(size, 0)), 0), 0);
			 WriteWholeFile(path + "/mine", "this user's");
			 return path;
		 }, false},
		{"a holder opened to others", [this](const std::string&, plat::CopyHolder&) {
			 const std::string left = LeftHolder();
			 chmod(left.c_str(), 0770);
			 return left;
		 }, false},
		{"a holder of another user's", [this](const std::string&, plat::CopyHolder&) {
			 const std::string left = LeftHolder();
			 if (geteuid() == 0)
			 {
				 EXPECT_EQ(chown(left.c_str(), velk::test::kNobody, velk::test::kNobody), 0);
			 }
			 return left;
		 }, geteuid() != 0},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		fs::remove_all(fRoot);
		fs::create_directory(fRoot);
		plat::CopyHolder held;
		const std::string path = row.make(fRoot, held);
		const plat::StDescriptor folder(open(fRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		plat::SweepStaleSiblings(folder.Get(), true);
		EXPECT_EQ(!fs::exists(path), row.swept);
		if (held.IsMade())
		{
			EXPECT_EQ(plat::RemoveCopyHolder(held), 0);
		}
	}
}

}  // namespace
