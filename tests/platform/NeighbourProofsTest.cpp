// The file layer's own entries in a folder where another user may rename (0775 of a shared group, no sticky
// bit): each call that makes a folder of its own or removes an entry it proved meets an exchange of that
// entry with a victim of root's, played by the step hook exactly between the making or the check and what
// follows. The victim must stay whole, and the call must refuse rather than act on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/LogFiles.h"
#include "platform/ProvedEntries.h"
#include "platform/StDescriptor.h"
#include "platform/TestFaults.h"
#include "platform/TreeCopy.h"
#include "platform/TreeRemoval.h"
#include "platform/WholeFileWriteTest.h"
#include "platform/WriteSiblings.h"

namespace {

namespace fs = std::filesystem;
using velk::test::ReadWholeFile;
using velk::test::WriteWholeFile;

// Kind and mode, owner, inode and bytes of every entry at and below path, by relative path.
std::map<std::string, std::string> ManifestOf(const std::string& path)
{
	std::map<std::string, std::string> manifest;
	auto add = [&](const std::string& at, const std::string& relative) {
		struct stat status;
		if (lstat(at.c_str(), &status) != 0)
			return;
		manifest[relative] = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + " " + std::to_string(status.st_ino) +
			" " + (S_ISREG(status.st_mode) ? ReadWholeFile(at) : std::string());
	};
	add(path, ".");
	std::error_code error;
	if (fs::is_directory(fs::symlink_status(path)))
	{
		for (const auto& entry : fs::recursive_directory_iterator(path, error))
			add(entry.path().string(), fs::relative(entry.path(), path).string());
	}
	return manifest;
}

struct Exchange
{
	const char* step;
	bool (*isEntry)(const std::string& name);
	std::string folder;
	std::string victim;
	bool played = false;
};

Exchange* sExchange = nullptr;

void ExchangeAtStep(const char* operation, const std::string& name)
{
	Exchange* exchange = sExchange;
	if (exchange == nullptr || exchange->played || std::strcmp(operation, exchange->step) != 0 || !exchange->isEntry(name))
		return;
	exchange->played = true;
	const std::string entry = exchange->folder + "/" + name;
	if (renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, exchange->victim.c_str(), RENAME_EXCHANGE) != 0)
		ADD_FAILURE() << "exchange: " << std::strerror(errno);
}

bool IsSibling(const std::string& name)
{
	return plat::IsSiblingName(name.c_str());
}

bool IsLogFile(const std::string& name)
{
	return name == "app_log.txt";
}

bool IsBuilt(const std::string& name)
{
	return name == "built" || name == "tree";
}

bool IsCopyFolder(const std::string& name)
{
	return name.rfind(".velk-copy-", 0) == 0;
}

// A copy of a small tree made beside shared/target, a folder, and put in its place, its holder then
// removed: the first failure.
int ReplaceByCopy(const std::string& shared)
{
	const std::string source = shared + "/../source";
	fs::create_directories(source + "/sub");
	WriteWholeFile(source + "/sub/file", "copied");
	const std::string target = shared + "/target";
	fs::create_directories(target);
	WriteWholeFile(target + "/file", "replaced");
	plat::CopyHolder holder;
	plat::EntryIdentity identity;
	if (int error = plat::CopyTreeBeside(source.c_str(), target.c_str(), holder, identity))
		return error;
	std::string old;
	const int put = plat::PutInPlace(holder, identity, target.c_str(), old);
	const int removed = plat::RemoveCopyHolder(holder);
	return put != 0 ? put : removed;
}

// One call of the file layer's, with what it is given in the shared folder, and its answer with the exchange.
struct CallRow
{
	const char* name;
	const char* step;
	bool (*isEntry)(const std::string& name);
	bool victimIsFolder;
	// Makes what the call needs in shared (open at folder), then makes the call.
	std::function<int(const std::string& shared, int folder)> call;
	int expected;
};

class NeighbourProofsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "a victim of root's needs root";
		char pattern[] = "/tmp/velk-neighbour-proofs-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
		ASSERT_EQ(chmod(fRoot.c_str(), 0755), 0);
		plat::SetStepHookForTesting(ExchangeAtStep);
	}

	void TearDown() override
	{
		plat::SetStepHookForTesting(nullptr);
		sExchange = nullptr;
		if (!fRoot.empty())
			fs::remove_all(fRoot);
	}

	std::string fRoot;
};

TEST_F(NeighbourProofsTest, EntriesExchangedOnceMadeOrCheckedAreNeverActedOn)
{
	const CallRow kRows[] = {
		{"write sibling removal", "proof-checked", IsSibling, false,
			[](const std::string&, int folder) {
				std::string name;
				plat::StDescriptor sibling;
				int markError = 0;
				if (int error = plat::CreateSibling(folder, 0600, name, sibling, markError))
					return error;
				return plat::RemoveSibling(folder, name, sibling.Get());
			},
			ESTALE},
		{"log file removal", "proof-checked", IsLogFile, false,
			[](const std::string&, int folder) {
				plat::StDescriptor log;
				if (int error = plat::MakeLogFile(folder, "app_log.txt", &log.Out()))
					return error;
				plat::LogEntryRefusal refusal = plat::LogEntryRefusal::kNone;
				return plat::RemoveOwnLogFile(folder, "app_log.txt", &refusal);
			},
			EEXIST},
		{"tree removal of a file proved", "proof-checked", IsBuilt, false,
			[](const std::string& shared, int) {
				WriteWholeFile(shared + "/built", "built");
				plat::RemovalOptions options;
				plat::EntryIdentity identity;
				if (!plat::IdentityOfEntry(shared + "/built", identity))
					return errno;
				options.onlyIf = identity;
				return plat::RemoveTree((shared + "/built").c_str(), options, nullptr);
			},
			ESTALE},
		{"tree removal's last step", "proof-checked", IsBuilt, true,
			[](const std::string& shared, int) {
				fs::create_directories(shared + "/tree/inner");
				WriteWholeFile(shared + "/tree/inner/file", "the tree's");
				return plat::RemoveTree((shared + "/tree").c_str(), plat::RemovalOptions(), nullptr);
			},
			ESTALE},
		{"tree copy's folder made", "proof-made", IsCopyFolder, true,
			[](const std::string& shared, int) {
				const std::string source = shared + "/../source";
				fs::create_directories(source + "/sub");
				WriteWholeFile(source + "/sub/file", "copied");
				return plat::CopyTree(source.c_str(), (shared + "/copy").c_str());
			},
			ESTALE},
		// What a replacing copy puts in place and what it replaced are in its holder, reached through the
		// holder's descriptor: exchanging the holder moves neither elsewhere.
		{"a copy made beside its target, then put in place", "placing", IsCopyFolder, true,
			[](const std::string& shared, int) { return ReplaceByCopy(shared); }, ESTALE},
		{"the folder a copy replaced, removed with its holder", "put-in-place", IsCopyFolder, true,
			[](const std::string& shared, int) { return ReplaceByCopy(shared); }, ESTALE},
	};
	for (const CallRow& row : kRows)
	{
		SCOPED_TRACE(row.name);
		const std::string shared = fRoot + "/shared";
		fs::create_directory(shared);
		ASSERT_EQ(chmod(shared.c_str(), 0775), 0);
		const std::string victim = shared + "/Data";
		if (row.victimIsFolder)
		{
			fs::create_directories(victim + "/deeper");
			WriteWholeFile(victim + "/one", "root's one");
			WriteWholeFile(victim + "/deeper/two", "root's two");
			ASSERT_EQ(chmod(victim.c_str(), 0755), 0);
		}
		else
		{
			WriteWholeFile(victim, "root's secret");
			ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
		}
		const auto before = ManifestOf(victim);
		Exchange exchange{row.step, row.isEntry, shared, victim};
		sExchange = &exchange;
		const plat::StDescriptor folder(open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		const int result = row.call(shared, folder.Get());
		sExchange = nullptr;
		EXPECT_TRUE(exchange.played);
		EXPECT_EQ(result, row.expected);
		// The victim stands whole wherever the exchange put it: at the name of the entry it was exchanged with.
		bool found = false;
		for (const auto& entry : fs::directory_iterator(shared))
			found |= ManifestOf(entry.path().string()) == before;
		EXPECT_TRUE(found) << "root's victim changed or is gone";
		for (const auto& entry : fs::directory_iterator(shared))
			EXPECT_FALSE(plat::IsRemovalFolderName(entry.path().filename().c_str())) << entry.path() << " is left";
		fs::remove_all(shared);
		fs::remove_all(fRoot + "/source");
	}
}

}  // namespace
