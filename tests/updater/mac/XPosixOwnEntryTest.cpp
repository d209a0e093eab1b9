// The proofs that make an entry the updater's own, asked of the descriptor it opened: a mark only the runner
// can have set (for a run not root's, on a folder no one else may write), its identity, its owner, and no
// live holder; and the acts that go through that descriptor whatever another user, who may write the folder,
// put at the entry's name in between.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/VTemporaryFolderTest.h"
#include "common/VTestFileSystem.h"
#include "files/VFilePath.h"
#include "kernel/strings/VString.h"
#include "platform/Rename.h"
#include "updater/mac/XPosixBundleSwap.h"
#include "updater/mac/XPosixOwnEntry.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;

class XPosixOwnEntryTest : public test::VTemporaryFolderTest
{
protected:
	void SetUp() override
	{
		VTemporaryFolderTest::SetUp();
		ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
	}

	VFilePath Folder(const std::string& name) const { return VFilePath(VString((fRoot + name + "/").c_str()), FPS_POSIX); }

	// The mark a neighbour computes for the folder, as the updater would set it: its identity.
	std::string MarkFor(const std::string& name) const
	{
		return std::to_string(XPosixBundleSwap::GetIdentityInFolder(Folder(name)));
	}

	void SetMark(const std::string& name, const char* attribute, const std::string& value) const
	{
		ASSERT_EQ(::setxattr((fRoot + name).c_str(), attribute, value.data(), value.size(), 0), 0) << std::strerror(errno);
	}

	// What the proof of kind answers, asked by a process of user (root asks in this process).
	bool ProvesAs(uid_t user, const std::string& name, EBundleOwnEntry kind, uint64 recorded = 0) const
	{
		auto ask = [&]() {
			XPosixOwnEntry entry;
			return entry.Open(Folder(name)) == VE_OK && entry.Proves(kind, recorded);
		};
		if (user == 0)
			return ask();
		const pid_t child = ::fork();
		if (child == 0)
			::_exit(::setgid(user) == 0 && ::setuid(user) == 0 ? (ask() ? 0 : 1) : 2);
		int status = 0;
		return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}
};

// Each kind's proof, for root's runs and a plain user's, against what a neighbour can do: forge a mark of
// the user namespace on a folder they may write, copy a marked folder, give a folder of theirs, hold the lock.
TEST_F(XPosixOwnEntryTest, ProofsOfEachKind)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to act as other users";
	struct Row
	{
		const char* fName;
		uid_t fRunner;
		EBundleOwnEntry fKind;
		// Makes the folder "Entry" as the row says; the mark value given is the folder's own identity.
		std::function<void()> fMake;
		bool fProves;
	};
	const auto folder = [this](uid_t owner, mode_t mode) {
		fs::create_directories(fRoot + "Entry/inner");
		ASSERT_EQ(::chown((fRoot + "Entry").c_str(), owner, owner), 0);
		ASSERT_EQ(::chmod((fRoot + "Entry").c_str(), mode), 0);
	};
	const auto marked = [this, folder](uid_t owner, mode_t mode, const char* attribute) {
		return [this, folder, owner, mode, attribute]() {
			folder(owner, mode);
			SetMark("Entry", attribute, MarkFor("Entry"));
		};
	};
	const Row rows[] = {
		{"root's staging copy, trusted mark", 0, eOwnStaging, marked(0, 0700, "trusted.velk.staging"), true},
		{"root's, a folder its group may write, trusted mark", 0, eOwnStaging, marked(0, 0775, "trusted.velk.staging"), true},
		{"root's, a user mark only", 0, eOwnStaging, marked(0, 0700, "user.velk.staging"), false},
		{"another user's folder, trusted mark", 0, eOwnStaging, marked(kNobody, 0700, "trusted.velk.staging"), false},
		{"a copy of a marked folder",
			0, eOwnStaging,
			[&]() {
				folder(0, 0700);
				SetMark("Entry", "trusted.velk.staging", "12345");
			},
			false},
		{"a plain user's sealed copy, user mark", kDaemon, eOwnStaging, marked(kDaemon, 0700, "user.velk.staging"), true},
		{"a plain user's folder its group may write, mark forged", kDaemon, eOwnStaging, marked(kDaemon, 0775, "user.velk.staging"),
			false},
		{"a plain user's folder others may write, mark forged", kDaemon, eOwnStaging, marked(kDaemon, 0757, "user.velk.staging"),
			false},
		{"root's failed copy", 0, eOwnFailed, marked(0, 0755, "trusted.velk.failed"), true},
		{"root's failed copy bearing a staging mark", 0, eOwnFailed, marked(0, 0755, "trusted.velk.staging"), false},
		{"a plain user's failed copy", kDaemon, eOwnFailed, marked(kDaemon, 0755, "user.velk.failed"), true},
		{"a plain user's folder its group may write, failed mark forged", kDaemon, eOwnFailed,
			marked(kDaemon, 0775, "user.velk.failed"), false},
		{"a folder of the runner's without a mark, kept", kDaemon, eOwnKept, [&]() { folder(kDaemon, 0755); },
			true},
		{"another user's folder, kept", kDaemon, eOwnKept, [&]() { folder(kNobody, 0755); }, false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(fRoot + "Entry");
		row.fMake();
		if (HasFatalFailure())
			return;
		EXPECT_EQ(ProvesAs(row.fRunner, "Entry", row.fKind), row.fProves);
	}

	// The record's identity proves a copy, the inode number alone never does; the old bundle needs no owner.
	fs::remove_all(fRoot + "Entry");
	folder(0, 0755);
	const uint64 identity = XPosixBundleSwap::GetIdentityInFolder(Folder("Entry"));
	EXPECT_EQ(ProvesAs(0, "Entry", eOwnCopy, identity), XPosixBundleSwap::IsProvenIdentity(identity));
	EXPECT_FALSE(ProvesAs(0, "Entry", eOwnCopy, identity + 1));
	EXPECT_FALSE(ProvesAs(0, "Entry", eOwnCopy, 0));
	ASSERT_EQ(::chown((fRoot + "Entry").c_str(), kNobody, kNobody), 0);
	EXPECT_FALSE(ProvesAs(0, "Entry", eOwnCopy, identity));
	EXPECT_EQ(ProvesAs(0, "Entry", eOwnOld, identity), XPosixBundleSwap::IsProvenIdentity(identity));
}

// A staging copy as the swap makes it proves itself only once its maker let it go; a plain user's mark is
// refused on a folder that others may write, so none is ever set where it could have been forged.
TEST_F(XPosixOwnEntryTest, MadeStagingIsHeldAndMarkedOnlySealed)
{
	{
		XPosixOwnEntry made;
		ASSERT_EQ(made.MakeStaging(Folder("Staging")), VE_OK);
		EXPECT_EQ(made.GetMode() & 077, 0u);
		// Its maker lives: held.
		EXPECT_FALSE(ProvesAs(0, "Staging", eOwnStaging));
		XPosixOwnEntry again;
		EXPECT_EQ(again.MakeStaging(Folder("Staging")), MakePosixError(EEXIST));
	}
	EXPECT_EQ(ProvesAs(::geteuid(), "Staging", eOwnStaging), true);
	if (::geteuid() != 0)
		return;
	fs::create_directories(fRoot + "Shared");
	ASSERT_EQ(::chown((fRoot + "Shared").c_str(), kDaemon, kDaemon), 0);
	ASSERT_EQ(::chmod((fRoot + "Shared").c_str(), 0775), 0);
	const pid_t child = ::fork();
	if (child == 0)
	{
		if (::setgid(kDaemon) != 0 || ::setuid(kDaemon) != 0)
			::_exit(10);
		XPosixOwnEntry shared;
		if (shared.Open(Folder("Shared")) != VE_OK)
			::_exit(11);
		if (shared.Mark(eOwnStaging) != MakePosixError(EPERM))
			::_exit(12);
		// Sealed, it takes the mark, and proves.
		if (shared.SetMode(0700) != VE_OK || shared.Mark(eOwnStaging) != VE_OK || !shared.Proves(eOwnStaging))
			::_exit(13);
		::_exit(0);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

// The entry's name exchanged with another folder after it was opened, as a neighbour who may write the
// folder does: a deletion empties only the entry held and leaves the other folder whole at the name; a
// rename moves nothing and puts back what it moved; a mode change reaches the entry held alone.
TEST_F(XPosixOwnEntryTest, ActsReachTheEntryOpenedWhateverTookItsName)
{
	struct Row
	{
		const char* fName;
		std::function<VError(XPosixOwnEntry&, std::string&)> fAct;
		VError fResult;
		bool fHeldEmptied;
	};
	const Row rows[] = {
		{"delete", [](XPosixOwnEntry& entry, std::string& reason) { return entry.Delete(reason); }, MakePosixError(ESTALE), true},
		{"rename",
			[&](XPosixOwnEntry& entry, std::string&) {
				bool putBack = false;
				const VError result = entry.RenameTo(Folder("Moved"), putBack);
				return result == MakePosixError(ESTALE) && !putBack ? MakePosixError(EIO) : result;
			},
			MakePosixError(ESTALE), false},
		{"mode", [](XPosixOwnEntry& entry, std::string&) { return entry.SetMode(0500); }, VE_OK, false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(fRoot + "Own");
		fs::remove_all(fRoot + "Data");
		fs::create_directories(fRoot + "Own/Contents");
		std::ofstream(fRoot + "Own/Contents/file") << "own";
		fs::create_directories(fRoot + "Data/inner");
		std::ofstream(fRoot + "Data/inner/file") << "precious";
		XPosixOwnEntry entry;
		ASSERT_EQ(entry.Open(Folder("Own")), VE_OK);
		ASSERT_EQ(plat::ExchangePaths((fRoot + "Own").c_str(), (fRoot + "Data").c_str()), 0);
		const auto victim = test::ManifestOf(fRoot + "Own", [](const std::string&) { return false; });
		std::string reason;
		EXPECT_EQ(row.fAct(entry, reason), row.fResult);
		EXPECT_EQ(test::ManifestOf(fRoot + "Own", [](const std::string&) { return false; }), victim);
		EXPECT_FALSE(fs::exists(fRoot + "Moved"));
		EXPECT_EQ(fs::is_empty(fRoot + "Data"), row.fHeldEmptied);
		if (row.fResult == MakePosixError(ESTALE) && row.fHeldEmptied)
		{
			EXPECT_NE(reason.find("is now a folder of "), std::string::npos) << reason;
		}
		struct stat status;
		ASSERT_EQ(::stat((fRoot + "Own").c_str(), &status), 0);
		EXPECT_NE(status.st_mode & 07777, 0500u);
		fs::permissions(fRoot + "Data", fs::perms::owner_all, fs::perm_options::add);
	}
}

}  // namespace
}  // namespace velk
