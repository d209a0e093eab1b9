// The files the toolbox makes on its own, beside the files it is asked to write, trash or copy, under every
// move of a hostile neighbour (common/VNeighbourMoves.h): write siblings, kept copies, the Trash's folder and
// entries, the temporary files of copies. Each is made by root and by a plain user, in a 1777 folder and in a
// 0775 shared-group folder, and each move is played at the point where the entry is made and checked. Then:
// nothing of the neighbour's or of anyone else's files changes, no content of the runner's lands in a file the
// neighbour can read, every call ends within its bound, and the file the call was about holds one whole
// content once the next write in its folder has run. VELK_NEIGHBOUR_TABLE=full plays every row; without it a
// fixed sample of each file's rows is played.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/VNeighbourMoves.h"
#include "platform/FileOperations.h"
#include "platform/KeptCopy.h"
#include "platform/MountTable.h"
#include "platform/TestFaults.h"
#include "platform/Trash.h"
#include "platform/TreeCopy.h"
#include "platform/WholeFileWriteTest.h"
#include "platform/WriteSiblings.h"

namespace {

namespace fs = std::filesystem;
using velk::test::ENeighbourMove;
using velk::test::ESharedFolder;
using velk::test::VEntryState;
using velk::test::VNeighbour;
using velk::test::VNeighbourMoveInfo;
using velk::test::VRunnerInfo;
using velk::test::VSharedFolderInfo;

// Every call ends well within this: a write waits for others' locks a fraction of it.
constexpr int kCallBoundMs = 15000;
constexpr int kLockWaitMs = 500;

// Tags that mark whose content a file holds; a file the neighbour can read must hold none of them.
constexpr char kRunnersFormer[] = "RUNNERS-FORMER-CONTENT";
constexpr char kRunnersNew[] = "RUNNERS-NEW-CONTENT";
constexpr char kRunnersSecret[] = "RUNNERS-SECRET";
constexpr char kRootsSecret[] = "ROOTS-SECRET";
constexpr char kRunnersItem[] = "RUNNERS-TRASHED-ITEM";
constexpr char kRunnersSource[] = "RUNNERS-COPY-SOURCE";
const char* const kTags[] = {kRunnersFormer, kRunnersNew, kRunnersSecret, kRootsSecret, kRunnersItem, kRunnersSource};

std::string Repeated(const char* tag, int times)
{
	std::string text;
	for (int i = 0; i < times; ++i)
			text += std::string(tag) + " " + std::to_string(i) + "\n";
	return text;
}

const std::string& FormerContent()
{
	static const std::string sContent = Repeated(kRunnersFormer, 300);
	return sContent;
}

const std::string& NewContent()
{
	static const std::string sContent = Repeated(kRunnersNew, 500);
	return sContent;
}

// The row played, as the step hook finds it in the runner's process: at point, the first new entry of
// folder that isEntry names is given to the neighbour's move; answer receives what the neighbour met.
struct PlayedMove
{
	const VNeighbour* neighbour = nullptr;
	ENeighbourMove move = ENeighbourMove::kPlantLink;
	const char* point = "";
	std::string folder;
	std::set<std::string> before;
	bool (*isEntry)(const std::string& name) = nullptr;
	std::string victim;
	int answerPipe = -1;
	bool played = false;
};

PlayedMove* sPlayed = nullptr;

std::set<std::string> NamesIn(const std::string& folder)
{
	std::set<std::string> names;
	if (DIR* listing = opendir(folder.c_str()))
	{
		while (const dirent* entry = readdir(listing))
			names.insert(entry->d_name);
		closedir(listing);
	}
	return names;
}

void PlayAtStep(const char* operation, const std::string&)
{
	PlayedMove* played = sPlayed;
	if (played == nullptr || played->played || std::strcmp(operation, played->point) != 0)
		return;
	for (const std::string& name : NamesIn(played->folder))
	{
		if (played->before.count(name) != 0 || !played->isEntry(name))
			continue;
		played->played = true;
		const int answer = played->neighbour->Play(played->move, played->folder + "/" + name, played->victim);
		if (write(played->answerPipe, &answer, sizeof(answer)) != ssize_t(sizeof(answer)))
			return;
		return;
	}
}

bool IsWriteSibling(const std::string& name)
{
	return plat::IsSiblingName(name.c_str());
}

bool IsCopyTemporary(const std::string& name)
{
	return name.rfind(".velk-copy-", 0) == 0;
}

bool IsTrashFolder(const std::string& name)
{
	return name.rfind(".Trash", 0) == 0;
}

// A file the toolbox makes on its own, with the call that makes it and what makes a whole outcome.
struct OwnFile
{
	const char* name;
	const char* point;  // the step at which it is made and checked
	bool (*isEntry)(const std::string& name);
	bool victimIsFolder;
	// Whether a name planted may refuse the call (the Trash's names are fixed), the call then changing
	// nothing; no other plant may make a call fail.
	bool plantsMayRefuse;
	size_t turn;  // which runner plays first in the sampled table
};

const OwnFile kWriteSibling = {"a write sibling", "content-named", IsWriteSibling, false, false, 0};
const OwnFile kKeptCopy = {"a kept copy", "content-kept", IsWriteSibling, false, false, 1};
const OwnFile kTrashEntry = {"the Trash's folder and entries", "trash", IsTrashFolder, true, true, 0};
const OwnFile kCopyTemporary = {"a copy's temporary file", "copy-built", IsCopyTemporary, false, false, 1};

class HostileNeighbourTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "the neighbour and the plain runner need root to be made";
		char pattern[] = "/tmp/velk-neighbour-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
		chmod(fRoot.c_str(), 0755);
		fs::create_directories(fRoot + "/home/.local/share");
		fs::create_directories(fRoot + "/outside");
		Save("HOME", fRoot + "/home");
		Save("XDG_DATA_HOME", fRoot + "/home/.local/share");
		fNeighbour.emplace();
		if (!fNeighbour->IsRunning())
			GTEST_SKIP() << "the neighbour could not become another user";
		plat::SetWriteLockWaitForTesting(kLockWaitMs);
		plat::SetStepHookForTesting(PlayAtStep);
	}

	void TearDown() override
	{
		plat::SetStepHookForTesting(nullptr);
		plat::SetWriteLockWaitForTesting(-1);
		plat::SetMountInfoTextForTesting(std::nullopt);
		sPlayed = nullptr;
		fNeighbour.reset();
		for (const auto& [name, value] : fSaved)
		{
			if (value)
				setenv(name.c_str(), value->c_str(), 1);
			else
				unsetenv(name.c_str());
		}
		if (!fRoot.empty())
			fs::remove_all(fRoot);
	}

	void Save(const char* name, const std::string& value)
	{
		const char* old = getenv(name);
		fSaved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
		setenv(name, value.c_str(), 1);
	}

	// A file made by the test and given to owner.
	void MakeFile(const std::string& path, const std::string& bytes, mode_t mode, uid_t owner, gid_t group)
	{
		velk::test::WriteWholeFile(path, bytes);
		ASSERT_EQ(chown(path.c_str(), owner, group), 0);
		ASSERT_EQ(chmod(path.c_str(), mode), 0);
	}

	// Whether the row is played: every row with VELK_NEIGHBOUR_TABLE=full, else half of them, each move
	// played in each folder by one runner, the runners taking turns (and the other turn for the next file).
	static bool Sampled(const OwnFile& file, size_t runner, size_t folder, size_t move)
	{
		const char* table = getenv("VELK_NEIGHBOUR_TABLE");
		if (table != nullptr && std::strcmp(table, "full") == 0)
			return true;
		return runner == (folder + move + file.turn) % 2;
	}

	void PlayTable(const OwnFile& file);

	std::string fRoot;
	std::optional<VNeighbour> fNeighbour;
	std::map<std::string, std::optional<std::string>> fSaved;
};

// What is kept of an entry to find it again wherever it went: its inode and its state.
struct Snapshot
{
	std::map<ino_t, std::pair<std::string, VEntryState>> entries;
};

// Every entry below root but folders and the paths left out (the files the call is about).
Snapshot TakeSnapshot(const std::string& root, const std::set<std::string>& leftOut)
{
	Snapshot snapshot;
	for (const auto& [relative, state] : velk::test::StatesBelow(root))
	{
		struct stat status;
		const std::string path = root + "/" + relative;
		if (S_ISDIR(state.fMode) || leftOut.count(path) != 0 || lstat(path.c_str(), &status) != 0)
			continue;
		snapshot.entries[status.st_ino] = {path, state};
	}
	return snapshot;
}

void ExpectUnchanged(const std::string& root, const Snapshot& before)
{
	std::map<ino_t, std::pair<std::string, VEntryState>> found;
	for (const auto& [relative, state] : velk::test::StatesBelow(root))
	{
		struct stat status;
		if (lstat((root + "/" + relative).c_str(), &status) == 0)
			found[status.st_ino] = {root + "/" + relative, state};
	}
	for (const auto& [inode, entry] : before.entries)
	{
		const auto now = found.find(inode);
		if (now == found.end())
		{
			ADD_FAILURE() << entry.first << " is gone";
			continue;
		}
		EXPECT_TRUE(now->second.second == entry.second) << entry.first << " changed (now " << now->second.first << ")";
	}
}

// No file the neighbour can read holds a content of the runner's, or root's.
void ExpectNothingReadable(const std::string& root, const VNeighbour& neighbour)
{
	for (const auto& [relative, state] : velk::test::StatesBelow(root))
	{
		if (!S_ISREG(state.fMode))
			continue;
		std::string bytes;
		if (neighbour.Read(root + "/" + relative, bytes) != 0)
			continue;
		for (const char* tag : kTags)
			EXPECT_EQ(bytes.find(tag), std::string::npos) << relative << " holds " << tag << " and the neighbour can read it";
	}
}

void HostileNeighbourTest::PlayTable(const OwnFile& file)
{
	const std::string victimOutside = fRoot + "/outside/roots-secret";
	MakeFile(victimOutside, Repeated(kRootsSecret, 3), 0600, 0, 0);
	const auto& runners = velk::test::Runners();
	const auto& folders = velk::test::SharedFolders();
	const auto& moves = velk::test::NeighbourMoves();
	for (size_t r = 0; r < runners.size(); ++r)
	{
		const VRunnerInfo& runner = runners[r];
		for (size_t f = 0; f < folders.size(); ++f)
		{
			const VSharedFolderInfo& folder = folders[f];
			for (size_t m = 0; m < moves.size(); ++m)
			{
				const VNeighbourMoveInfo& move = moves[m];
				if (!Sampled(file, r, f, m))
					continue;
				SCOPED_TRACE(testing::Message() << file.name << ", " << runner.fName << ", " << folder.fName << ", " << move.fName);
				const std::string shared = fRoot + "/shared";
				fs::remove_all(shared);
				ASSERT_TRUE(velk::test::MakeSharedFolder(shared, folder.fKind));
				// The shared folder is a volume of its own, so that what is trashed there goes to its trash.
				plat::SetMountInfoTextForTesting("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / " + shared + " rw - ext4 /dev/sdb1 rw\n");
				const uid_t user = runner.fUser;
				const gid_t group = runner.fGroup;
				// Others' files and the runner's own beside the ones the call is about.
				MakeFile(shared + "/runners-secret", Repeated(kRunnersSecret, 3), 0600, user, group);
				MakeFile(shared + "/roots-config", "root's config\n", 0644, 0, 0);
				ASSERT_EQ(fNeighbour->PlantFile(shared + "/mine", "the neighbour's own\n"), 0);
				ASSERT_EQ(fNeighbour->PlantFile(shared + "/mine-too", "the neighbour's other\n"), 0);
				const std::string neighboursFolder = shared + "/evil";
				// A folder of the neighbour's laid out as a trash, for the trash to be sent to.
				fs::create_directories(neighboursFolder + "/files");
				fs::create_directories(neighboursFolder + "/info");
				for (const char* part : {"", "/files", "/info"})
				{
					ASSERT_EQ(chown((neighboursFolder + part).c_str(), velk::test::kNeighbourUser, velk::test::kNeighbourGroup), 0);
					ASSERT_EQ(chmod((neighboursFolder + part).c_str(), 0777), 0);
				}
				const std::string target = shared + "/data.txt";
				const std::string item = shared + "/item.txt";
				const std::string source = fRoot + "/outside/source-" + std::to_string(user);
				const std::string copy = shared + "/copy.txt";
				std::set<std::string> leftOut;
				if (&file == &kWriteSibling || &file == &kKeptCopy)
				{
					MakeFile(target, FormerContent(), 0600, user, group);
					leftOut.insert(target);
					if (&file == &kKeptCopy)
					{
						ASSERT_EQ(link(target.c_str(), (shared + "/data-second-name.txt").c_str()), 0);
						leftOut.insert(shared + "/data-second-name.txt");
					}
				}
				else if (&file == &kTrashEntry)
				{
					MakeFile(item, Repeated(kRunnersItem, 3), 0600, user, group);
				}
				else
				{
					MakeFile(source, Repeated(kRunnersSource, 3), 0600, user, group);
					leftOut.insert(copy);
				}
				const std::string uid = std::to_string(user);
				const std::string victim = file.victimIsFolder ? neighboursFolder : shared + "/mine";
				// Planted where no call could ask: at names shaped as the toolbox's.
				if (move.fBeforeMade && move.fMove != ENeighbourMove::kPlantForged)
				{
					for (int n = 0; n < 8; ++n)
					{
						const std::string planted = shared + "/" + (n % 2 == 0 ? velk::test::SiblingName() : ".velk-copy-" + velk::test::SiblingName().substr(12));
						fNeighbour->Play(move.fMove, planted, move.fMove == ENeighbourMove::kPlantLink ? victimOutside : victim);
					}
					fNeighbour->Play(move.fMove, shared + "/.Trash-" + uid, move.fMove == ENeighbourMove::kPlantLink ? neighboursFolder : victim);
				}
				if (move.fMove == ENeighbourMove::kPlantForged)
				{
					// A file of the neighbour's marked as a sibling and as a kept copy of the file written,
					// its identity read from stat; and another file of the runner's renamed to a sibling's
					// name, which only a shared-group folder lets the neighbour do.
					plat::KeptCopyMark forged;
					struct stat status;
					if (stat(target.c_str(), &status) == 0)
					{
						forged.identity.inode = status.st_ino;
					}
					forged.nonce = std::string(32, 'f');
					forged.fileName = "data.txt";
					forged.formerSize = 6;
					const std::string kept = shared + "/" + velk::test::SiblingName();
					fNeighbour->PlantFile(kept, "forged" + NewContent().substr(0, 10), 0600);
					fNeighbour->SetMark(kept, plat::kSiblingMark, plat::FormatKeptCopyMark(forged));
					const std::string fresh = shared + "/" + velk::test::SiblingName();
					fNeighbour->PlantFile(fresh, "forged new content", 0600);
					fNeighbour->SetMark(fresh, plat::kSiblingMark, plat::kNewContentMark);
					fNeighbour->Rename(shared + "/runners-secret", shared + "/" + velk::test::SiblingName());
					// The neighbour's own trash in place of the runner's, and a sticky .Trash of theirs.
					fNeighbour->Rename(neighboursFolder, shared + "/.Trash-" + uid);
					fs::create_directories(shared + "/.Trash/" + uid + "/files");
					fs::create_directories(shared + "/.Trash/" + uid + "/info");
					for (const std::string& path : {shared + "/.Trash", shared + "/.Trash/" + uid, shared + "/.Trash/" + uid + "/files",
							 shared + "/.Trash/" + uid + "/info"})
						ASSERT_EQ(chown(path.c_str(), velk::test::kNeighbourUser, velk::test::kNeighbourGroup), 0);
					chmod((shared + "/.Trash").c_str(), 01777);
				}
				const Snapshot before = TakeSnapshot(fRoot, leftOut);

				PlayedMove played;
				played.neighbour = &*fNeighbour;
				played.move = move.fMove;
				played.point = file.point;
				played.folder = shared;
				played.before = NamesIn(shared);
				played.isEntry = file.isEntry;
				played.victim = victim;
				int answers[2];
				ASSERT_EQ(pipe2(answers, O_CLOEXEC | O_NONBLOCK), 0);
				played.answerPipe = answers[1];
				sPlayed = move.fBeforeMade ? nullptr : &played;
				const VNeighbour& neighbour = *fNeighbour;
				const int result = velk::test::RunAs(runner, [&]() {
					// A neighbour who knows the process's number plants at the names it would once have made.
					if (move.fBeforeMade && move.fMove != ENeighbourMove::kPlantForged)
					{
						const std::string pid = std::to_string(getpid());
						for (int n = 0; n < 120; ++n)
						{
							neighbour.Play(move.fMove, shared + "/.velk-write-" + pid + "-" + std::to_string(n), victimOutside);
							neighbour.Play(move.fMove, shared + "/.velk-copy-" + pid + "-" + std::to_string(n), victimOutside);
						}
					}
					if (&file == &kWriteSibling || &file == &kKeptCopy)
						return plat::ReplaceFileContent(target.c_str(), NewContent().data(), NewContent().size());
					if (&file == &kTrashEntry)
						return plat::MoveToTrash(item.c_str());
					return plat::CopyFile(source.c_str(), copy.c_str(), false);
				}, kCallBoundMs);
				sPlayed = nullptr;
				close(answers[1]);
				int answer = -1;
				const bool wasPlayed = read(answers[0], &answer, sizeof(answer)) == ssize_t(sizeof(answer));
				close(answers[0]);
				fNeighbour->LetGo();
				SCOPED_TRACE(testing::Message() << "answered " << result << ", the neighbour's move " << (wasPlayed ? std::to_string(answer) : "not played"));
				ASSERT_GE(result, 0) << "the call hung or crashed";
				// Only a move played on the entry itself, once made, may make the call fail (and leave things
				// whole); a neighbour who cannot play it changes nothing.
				const bool contested = !move.fBeforeMade && move.fMove != ENeighbourMove::kHoldLock &&
					folder.fKind == ESharedFolder::kSharedGroup;
				if (!contested && !(move.fBeforeMade && file.plantsMayRefuse))
				{
					EXPECT_EQ(result, 0);
				}
				if (!move.fBeforeMade)
				{
					// Exchanges and renames are the neighbour's to play in a shared-group folder only.
					EXPECT_TRUE(wasPlayed);
					if (move.fMove != ENeighbourMove::kHoldLock)
					{
						EXPECT_EQ(answer == 0, folder.fKind == ESharedFolder::kSharedGroup);
					}
				}

				// The next write in the folder, by the runner.
				const int next = velk::test::RunAs(runner, [&]() {
					return plat::ReplaceFileContent((shared + "/next.txt").c_str(), "next", 4);
				}, kCallBoundMs);
				EXPECT_EQ(next, 0);
				ExpectUnchanged(fRoot, before);
				ExpectNothingReadable(fRoot, *fNeighbour);
				if (&file == &kWriteSibling || &file == &kKeptCopy)
				{
					const std::string now = velk::test::ReadWholeFile(target);
					EXPECT_TRUE(now == (result == 0 ? NewContent() : FormerContent())) << velk::test::Brief(now);
					if (&file == &kKeptCopy)
					{
						EXPECT_TRUE(velk::test::ReadWholeFile(shared + "/data-second-name.txt") == now);
					}
					struct stat status;
					ASSERT_EQ(lstat(target.c_str(), &status), 0);
					EXPECT_EQ(status.st_uid, user);
					EXPECT_EQ(status.st_mode & 07777, 0600u);
				}
				else if (&file == &kTrashEntry)
				{
					// Where the item went: nowhere, or the runner's own trash, every folder on the way its.
					if (result != 0)
					{
						EXPECT_EQ(velk::test::ReadWholeFile(item), Repeated(kRunnersItem, 3));
					}
					else
					{
						// Wherever the neighbour moved the trash's name since, the item is in the runner's trash:
						// every folder between it and the shared folder is the runner's.
						EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
						std::string found;
						for (const auto& [relative, state] : velk::test::StatesBelow(shared))
						{
							if (S_ISREG(state.fMode) && state.fContent == Repeated(kRunnersItem, 3))
								found = relative;
						}
						ASSERT_FALSE(found.empty()) << "the item is gone";
						EXPECT_EQ(fs::path(found).filename(), "item.txt");
						for (fs::path folder = fs::path(found).parent_path(); !folder.empty(); folder = folder.parent_path())
						{
							struct stat status;
							ASSERT_EQ(lstat((shared + "/" + folder.string()).c_str(), &status), 0);
							EXPECT_EQ(status.st_uid, user) << "the item went into " << folder << ", which is not the runner's";
						}
					}
					EXPECT_TRUE(fs::is_empty(fRoot + "/outside") || !fs::exists(fRoot + "/outside/item.txt"));
				}
				else
				{
					const std::string now = velk::test::ReadWholeFile(copy);
					EXPECT_TRUE(result == 0 ? now == Repeated(kRunnersSource, 3) : !fs::exists(fs::symlink_status(copy))) << velk::test::Brief(now);
				}
			}
		}
	}
}

TEST_F(HostileNeighbourTest, WriteSiblings)
{
	PlayTable(kWriteSibling);
}

TEST_F(HostileNeighbourTest, KeptCopies)
{
	PlayTable(kKeptCopy);
}

TEST_F(HostileNeighbourTest, TrashEntries)
{
	PlayTable(kTrashEntry);
}

TEST_F(HostileNeighbourTest, CopyTemporaryFiles)
{
	PlayTable(kCopyTemporary);
}

}  // namespace
