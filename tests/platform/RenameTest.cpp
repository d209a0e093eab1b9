// Renames that must not replace, that swap and that replace in one step, with and without the file system's
// rename flags, and the hooks that make renames busy or refuse the flags.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/Rename.h"

namespace {

namespace fs = std::filesystem;

// Make builds, and Describe tells apart, each kind of entry; kNothing makes nothing, so the name
// stays absent and Describe answers "none".
enum class Kind
{
	kNothing,
	kFile,
	kEmptyFolder,
	// Unlike kEmptyFolder, this folder holds one file named by its tag, so a rename onto it meets
	// a folder that is not empty (the ENOTEMPTY case).
	kFolder,
	// The link's text is "missing-" plus the tag, so it points at nothing; Describe reads the link
	// itself rather than following it.
	kLink
};

class RenameTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-rename-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		// fRoot ends in a slash, so Make, Describe and Path join names to it by plain
		// concatenation.
		fRoot = std::string(pattern) + "/";
	}

	void TearDown() override
	{
		// Both hooks and both environment variables are reset, so a busy count or refused flags
		// left by one test, even one that failed midway, cannot reach the next.
		plat::SetRenameBusyForTesting(0);
		plat::SetRenameFlagsRefusedForTesting(false);
		unsetenv("VELK_RENAME_BUSY");
		unsetenv("VELK_RENAME_FLAGS_REFUSED");
		fs::remove_all(fRoot);
	}

	// Makes an entry of that kind whose content shows its tag.
	void Make(Kind kind, const std::string& name, const std::string& tag) const
	{
		const std::string path = fRoot + name;
		if (kind == Kind::kFile)
			std::ofstream(path) << tag;
		else if (kind == Kind::kEmptyFolder)
			fs::create_directory(path);
		else if (kind == Kind::kFolder)
		{
			fs::create_directory(path);
			// The inner file is named and filled by the tag, so a folder made with tag "source" is
			// described as "folder:source;".
			std::ofstream(path + "/" + tag) << tag;
		}
		else if (kind == Kind::kLink)
			fs::create_symlink("missing-" + tag, path);
	}

	// What is at the name: "file:<bytes>", "folder:<names>", "link:<text>" or "none".
	std::string Describe(const std::string& name) const
	{
		const std::string path = fRoot + name;
		// symlink_status looks at the link itself, so a dangling link is described by its text
		// instead of reading as "none".
		const fs::file_status status = fs::symlink_status(path);
		if (fs::is_symlink(status))
			return "link:" + fs::read_symlink(path).string();
		if (fs::is_directory(status))
		{
			std::vector<std::string> names;
			for (const fs::directory_entry& entry : fs::directory_iterator(path))
				names.push_back(entry.path().filename().string());
			// Directory iteration order is unspecified; sorting makes two descriptions of the same
			// content compare equal.
			std::sort(names.begin(), names.end());
			std::string text = "folder:";
			for (const std::string& child : names)
				text += child + ";";
			return text;
		}
		if (fs::is_regular_file(status))
		{
			std::ifstream in(path);
			return "file:" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}
		return "none";
	}

	std::string Path(const std::string& name) const
	{
		return fRoot + name;
	}

	std::string fRoot;
};

// In each case, success moves the source's description to the target name and leaves "none" at the
// source; any error leaves both names as they were.
TEST_F(RenameTest, ExclusiveRenameNeverReplacesWithOrWithoutTheFlag)
{
	struct
	{
		Kind source;
		Kind target;
		int result;
	} const cases[] = {
		{ Kind::kFile, Kind::kNothing, 0 },
		{ Kind::kFolder, Kind::kNothing, 0 },
		{ Kind::kLink, Kind::kNothing, 0 },
		{ Kind::kFile, Kind::kFile, EEXIST },
		// A plain rename would replace the empty folder without a word.
		{ Kind::kFile, Kind::kEmptyFolder, EEXIST },
		{ Kind::kFolder, Kind::kEmptyFolder, EEXIST },
		{ Kind::kFolder, Kind::kFile, EEXIST },
		{ Kind::kFile, Kind::kLink, EEXIST },
		{ Kind::kLink, Kind::kFile, EEXIST },
		{ Kind::kNothing, Kind::kNothing, ENOENT },
	};
	// Every case runs twice, the second time with the flags refused, so the path taken without the
	// file system's flags is checked against the same expectations.
	for (const bool flagsRefused : { false, true })
	{
		plat::SetRenameFlagsRefusedForTesting(flagsRefused);
		int index = 0;
		for (const auto& testCase : cases)
		{
			SCOPED_TRACE(testing::Message() << "case " << index << (flagsRefused ? " without the flag" : " with the flag"));
			// The "f" suffix keeps the second pass from meeting entries left by the first, e.g.
			// case 3 uses from3 and to3, then from3f and to3f.
			const std::string from = "from" + std::to_string(index) + (flagsRefused ? "f" : "");
			// index is advanced only here, after both names have been built from it.
			const std::string to = "to" + std::to_string(index++) + (flagsRefused ? "f" : "");
			Make(testCase.source, from, "source");
			Make(testCase.target, to, "target");
			const std::string source = Describe(from);
			const std::string target = Describe(to);
			EXPECT_EQ(plat::RenameExclusive(Path(from).c_str(), Path(to).c_str()), testCase.result);
			EXPECT_EQ(Describe(from), testCase.result == 0 ? "none" : source);
			EXPECT_EQ(Describe(to), testCase.result == 0 ? source : target);
		}
	}
}

TEST_F(RenameTest, ExchangeSwapsAndReplaceRenamesOver)
{
	// exchange chooses ExchangePaths over RenameReplacing; with flagsRefused a replacing rename
	// still succeeds (file onto link) while an exchange answers EINVAL.
	struct
	{
		bool exchange;
		Kind source;
		Kind target;
		bool flagsRefused;
		int result;
	} const cases[] = {
		{ true, Kind::kFile, Kind::kFolder, false, 0 },
		{ true, Kind::kFolder, Kind::kNothing, false, ENOENT },
		// No safe exchange in several steps: refused, nothing changed.
		{ true, Kind::kFolder, Kind::kFolder, true, EINVAL },
		{ false, Kind::kFile, Kind::kLink, true, 0 },
		{ false, Kind::kFolder, Kind::kEmptyFolder, false, 0 },
		{ false, Kind::kFolder, Kind::kFolder, false, ENOTEMPTY },
		{ false, Kind::kFile, Kind::kFolder, false, EISDIR },
	};
	int index = 0;
	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testing::Message() << "case " << index);
		// Set for each case because the cases differ; the last case's setting is cleared in
		// TearDown.
		plat::SetRenameFlagsRefusedForTesting(testCase.flagsRefused);
		const std::string from = "a" + std::to_string(index);
		const std::string to = "b" + std::to_string(index++);
		Make(testCase.source, from, "source");
		Make(testCase.target, to, "target");
		const std::string source = Describe(from);
		const std::string target = Describe(to);
		EXPECT_EQ(testCase.exchange ? plat::ExchangePaths(Path(from).c_str(), Path(to).c_str()) : plat::RenameReplacing(Path(from).c_str(), Path(to).c_str()),
			testCase.result);
		// On failure the source name keeps its entry; after an exchange it holds the old target,
		// e.g. "folder:target;" in the first case; after a replacing rename it reads "none".
		EXPECT_EQ(Describe(from), testCase.result != 0 ? source : testCase.exchange ? target : "none");
		EXPECT_EQ(Describe(to), testCase.result == 0 ? source : target);
	}
}

TEST_F(RenameTest, BusyAndRefusedFlagsArmedByCallOrEnvironment)
{
	Make(Kind::kFile, "a", "a");
	const std::string a = Path("a");
	const std::string b = Path("b");

	// The count of 2 is shared across calls: RenameExclusive and RenameReplacing each spend one
	// and answer EBUSY with a untouched, so the third call moves a to b.
	plat::SetRenameBusyForTesting(2);
	EXPECT_EQ(plat::RenameExclusive(a.c_str(), b.c_str()), EBUSY);
	EXPECT_EQ(plat::RenameReplacing(a.c_str(), b.c_str()), EBUSY);
	EXPECT_EQ(Describe("a"), "file:a");
	EXPECT_EQ(plat::RenameExclusive(a.c_str(), b.c_str()), 0);

	// The environment's count is spent once, and armed again only when its text changes.
	setenv("VELK_RENAME_BUSY", "1", 1);
	// The armed count answers EBUSY even for an exchange of b with itself, and spends it, so the
	// rename back to a that follows succeeds.
	EXPECT_EQ(plat::ExchangePaths(b.c_str(), b.c_str()), EBUSY);
	EXPECT_EQ(plat::RenameExclusive(b.c_str(), a.c_str()), 0);
	setenv("VELK_RENAME_BUSY", "1", 1);
	// The same text "1" set again does not arm the count again, so this rename goes through.
	EXPECT_EQ(plat::RenameExclusive(a.c_str(), b.c_str()), 0);
	// "01" is new text though the same number, so it arms once more and the rename back fails,
	// leaving the file at b.
	setenv("VELK_RENAME_BUSY", "01", 1);
	EXPECT_EQ(plat::RenameExclusive(b.c_str(), a.c_str()), EBUSY);
	unsetenv("VELK_RENAME_BUSY");

	Make(Kind::kFolder, "c", "c");
	// Refused flags set through the environment make the exchange answer EINVAL, as the call-set
	// hook does.
	setenv("VELK_RENAME_FLAGS_REFUSED", "1", 1);
	EXPECT_EQ(plat::ExchangePaths(b.c_str(), Path("c").c_str()), EINVAL);
	unsetenv("VELK_RENAME_FLAGS_REFUSED");
	// Once unset, the file at b and folder c swap, so c now holds the file whose content is "a".
	EXPECT_EQ(plat::ExchangePaths(b.c_str(), Path("c").c_str()), 0);
	EXPECT_EQ(Describe("c"), "file:a");
}

}  // namespace

namespace {

// Renames that look at what arrived: the entry opened (or known by its identity) before is moved; another one
// that took its name in between (a neighbour's exchange) goes back where it stood, and ESTALE tells it, with
// or without the file system's flags. The calls for callers with hooks of their own take no busy rename.
TEST_F(RenameTest, CheckedRenamesPutBackWhatWasNotOpened)
{
	// Which checked call a row makes; exchange, exchange by identity and swap expect the entry at
	// the second name afterwards, the others at "to".
	enum class Call
	{
		kRename,            // RenameChecked by descriptor
		kRenameByIdentity,  // RenameChecked by identity
		kReplacing,         // RenameReplacingChecked
		kMove,              // MoveChecked
		kMoveReplacing,     // MoveReplacingChecked
		kExchange,          // ExchangeChecked by descriptors
		kExchangeByIdentity,
		kSwap,              // SwapChecked
	};
	struct Row
	{
		const char* fName;
		Call fCall;
		int fNameTaken;      // 1: the first entry's name, 2: the second's, exchanged with "victim" before the call
		bool fCheckSecond;   // for an exchange: the second entry looked at too
		bool fFlagsRefused;
		bool fBusy;          // one busy rename armed
		bool fTargetStands;  // an entry of its own already at "to"
		int fResult;
	};
	const Row rows[] = {
		{"rename", Call::kRename, 0, false, false, false, false, 0},
		{"rename of a name taken", Call::kRename, 1, false, false, false, false, ESTALE},
		{"rename of a name taken, no flags", Call::kRename, 1, false, true, false, false, ESTALE},
		{"rename onto an entry", Call::kRename, 0, false, false, false, true, EEXIST},
		{"rename, busy", Call::kRename, 0, false, false, true, false, EBUSY},
		{"rename by identity", Call::kRenameByIdentity, 0, false, false, false, false, 0},
		{"rename by identity of a name taken", Call::kRenameByIdentity, 1, false, false, false, false, ESTALE},
		{"replacing rename", Call::kReplacing, 0, false, false, false, true, 0},
		{"replacing rename of a name taken", Call::kReplacing, 1, false, false, false, false, ESTALE},
		{"replacing rename, busy", Call::kReplacing, 0, false, false, true, true, EBUSY},
		{"move", Call::kMove, 0, false, false, false, false, 0},
		{"move of a name taken", Call::kMove, 1, false, false, false, false, ESTALE},
		{"move, busy renames not taken", Call::kMove, 0, false, false, true, false, 0},
		{"replacing move", Call::kMoveReplacing, 0, false, false, false, true, 0},
		{"replacing move of a name taken, no flags", Call::kMoveReplacing, 1, false, true, false, false, ESTALE},
		{"exchange", Call::kExchange, 0, true, false, false, false, 0},
		{"exchange of a name taken", Call::kExchange, 1, true, false, false, false, ESTALE},
		{"exchange, the second's name taken", Call::kExchange, 2, true, false, false, false, ESTALE},
		{"exchange, the second's name taken and not looked at", Call::kExchange, 2, false, false, false, false, 0},
		{"exchange without the flags", Call::kExchange, 0, true, true, false, false, EINVAL},
		{"exchange, busy", Call::kExchange, 0, true, false, true, false, EBUSY},
		{"exchange by identities, the second's name taken", Call::kExchangeByIdentity, 2, true, false, false, false, ESTALE},
		{"exchange by identities", Call::kExchangeByIdentity, 0, true, false, false, false, 0},
		{"swap of a name taken", Call::kSwap, 1, true, false, false, false, ESTALE},
		{"swap, busy renames not taken", Call::kSwap, 0, true, false, true, false, 0},
	};
	// Names carry the row's index, so each row's entries are fresh; only "to" is shared and is
	// removed after each row.
	int index = 0;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		const std::string own = "own" + std::to_string(index);
		const std::string other = "other" + std::to_string(index);
		const std::string victim = "victim" + std::to_string(index++);
		Make(Kind::kFolder, own, "own");
		Make(Kind::kFolder, other, "other");
		Make(Kind::kFolder, victim, "victim");
		if (row.fTargetStands)
			Make(Kind::kEmptyFolder, "to", "to");
		// An O_PATH descriptor of the test folder is the folder for every NamedEntry and at-call
		// below.
		const int folder = ::open(fRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		const int entry = ::openat(folder, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		const int otherEntry = ::openat(folder, other.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		ASSERT_GE(entry, 0);
		// These checks prove the descriptor and identity helpers recognise the entries before
		// anything moves, so a later ESTALE comes from the neighbour's exchange and not from a
		// wrong identity.
		ASSERT_TRUE(plat::IsEntryAt(entry, folder, own.c_str()));
		ASSERT_FALSE(plat::IsEntryAt(entry, folder, other.c_str()));
		plat::EntryIdentity identity;
		plat::EntryIdentity otherIdentity;
		ASSERT_TRUE(plat::IdentityOfOpen(entry, identity));
		ASSERT_TRUE(plat::IdentityOfEntry(folder, other.c_str(), otherIdentity));
		ASSERT_TRUE(plat::IsIdentityAt(otherIdentity, folder, other.c_str()));
		if (row.fNameTaken != 0)
		{
			// The neighbour's exchange: the victim now stands at own's (or other's) name, while
			// entry, identity and otherEntry still refer to folders now under victim's name.
			ASSERT_EQ(plat::ExchangePaths(Path(row.fNameTaken == 1 ? own : other).c_str(), Path(victim).c_str()), 0);
		}
		// Taken after that exchange, so "put back" means the victim returns to the name it was
		// exchanged to, and "to" is recorded even when absent.
		const std::map<std::string, std::string> before = {
			{own, Describe(own)}, {other, Describe(other)}, {victim, Describe(victim)}, {"to", Describe("to")}};
		plat::SetRenameFlagsRefusedForTesting(row.fFlagsRefused);
		plat::SetRenameBusyForTesting(row.fBusy ? 1 : 0);
		bool putBack = false;
		const plat::NamedEntry from{folder, own, Path(own)};
		const plat::NamedEntry second{folder, other, Path(other)};
		const plat::NamedEntry to{folder, "to", Path("to")};
		const bool exchange = row.fCall == Call::kExchange || row.fCall == Call::kExchangeByIdentity || row.fCall == Call::kSwap;
		int result = -1;
		switch (row.fCall)
		{
		case Call::kRename: result = plat::RenameChecked(from, to, entry, &putBack); break;
		case Call::kRenameByIdentity: result = plat::RenameChecked(from, to, identity, &putBack); break;
		case Call::kReplacing: result = plat::RenameReplacingChecked(from, to, identity, &putBack); break;
		case Call::kMove: result = plat::MoveChecked(from, to, entry, &putBack); break;
		case Call::kMoveReplacing: result = plat::MoveReplacingChecked(from, to, entry, &putBack); break;
		case Call::kExchange:
			result = plat::ExchangeChecked(from, entry, second, row.fCheckSecond ? otherEntry : -1, &putBack);
			break;
		case Call::kExchangeByIdentity:
			result = plat::ExchangeChecked(from, &identity, second, row.fCheckSecond ? &otherIdentity : nullptr, &putBack);
			break;
		case Call::kSwap: result = plat::SwapChecked(from, entry, second, row.fCheckSecond ? otherEntry : -1, &putBack); break;
		}
		// Cleared before the checks so that a busy count which a move or swap did not spend cannot
		// carry over to the next row.
		plat::SetRenameFlagsRefusedForTesting(false);
		plat::SetRenameBusyForTesting(0);
		EXPECT_EQ(result, row.fResult);
		// putBack must be reported exactly when the call answers ESTALE, and never on success or
		// on other errors.
		EXPECT_EQ(putBack, result == ESTALE);
		if (result == 0)
		{
			// On success the opened folder is at "to", or at other's name for an exchange; the
			// second entry at own's name is checked only when it was looked at.
			EXPECT_TRUE(plat::IsEntryAt(entry, folder, exchange ? other.c_str() : "to"));
			EXPECT_TRUE(!exchange || !row.fCheckSecond || plat::IsEntryAt(otherEntry, folder, own.c_str()));
		}
		else
		{
			// Everything where it stood before the call.
			for (const auto& [name, description] : before)
				EXPECT_EQ(Describe(name), description) << name;
		}
		// Clears the shared "to" so the next row finds nothing there unless it makes its own.
		fs::remove_all(Path("to"));
		::close(otherEntry);
		::close(entry);
		::close(folder);
	}
}

}  // namespace
