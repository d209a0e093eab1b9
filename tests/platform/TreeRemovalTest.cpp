// Removals of whole trees while another thread keeps swapping one of their folders for a link to a folder
// outside, or moves a folder out of the tree, and removals of trees that hold a mount, at any path length,
// or that are deeper than any stack: nothing outside the tree is ever removed or changed, and a mount inside
// stops the removal before anything goes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/VTestFileSystem.h"
#include "platform/FolderWalk.h"
#include "platform/MountTable.h"
#include "platform/PathAttributes.h"
#include "platform/TreeRemoval.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRaceRuns = 100;

// One way of removing a tree: plain, forced, or the folder's contents only.
struct Removal
{
	const char* name;
	std::function<int(const std::string&, plat::RemovalFailure&)> remove;
	bool keepsTop;
};

const Removal kRemovals[] = {
	{ "RemoveTree", [](const std::string& path, plat::RemovalFailure& failure) { return plat::RemoveTree(path.c_str(), plat::RemovalOptions(), &failure); }, false },
	{ "DeleteForced", [](const std::string& path, plat::RemovalFailure& failure) { return plat::DeleteForced(path.c_str(), nullptr, &failure); }, false },
	{ "contents only",
		[](const std::string& path, plat::RemovalFailure& failure) {
			plat::RemovalOptions options;
			options.contentsOnly = true;
			return plat::RemoveTree(path.c_str(), options, &failure);
		},
		true },
	// The contents of a folder the caller opened and holds, reached through its descriptor alone.
	{ "contents through a descriptor",
		[](const std::string& path, plat::RemovalFailure& failure) {
			const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (folder < 0)
				return errno;
			const int result = plat::RemoveContentsThrough(folder, path, plat::RemovalOptions(), &failure);
			close(folder);
			return result;
		},
		true },
};

// The entries of a folder, "." and ".." left out; -1 when it cannot be read.
int CountEntries(const std::string& path)
{
	DIR* folder = opendir(path.c_str());
	if (folder == nullptr)
		return -1;
	int count = 0;
	while (const dirent* entry = readdir(folder))
		count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
	closedir(folder);
	return count;
}

// A chain of depth folders named "d" below root/name, a file at the bottom; false when it cannot be made.
bool MakeDeepTree(const std::string& root, int depth)
{
	int folder = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	for (int level = 0; folder >= 0 && level < depth; ++level)
	{
		const char* name = level == 0 ? "deep" : "d";
		const int next = mkdirat(folder, name, 0755) == 0 ? openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
		close(folder);
		folder = next;
	}
	if (folder < 0)
		return false;
	const int file = openat(folder, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	close(folder);
	if (file < 0)
		return false;
	close(file);
	return true;
}

// Runs body in a child process whose descriptors are limited to limit (0: to those it has open already),
// answering body's result, or -1 when the child did not end by itself.
int InChildWithDescriptors(rlim_t limit, const std::function<int()>& body)
{
	const pid_t child = fork();
	if (child == 0)
	{
		if (limit == 0)
		{
			limit = rlim_t(dup(0));
			close(int(limit));
		}
		const struct rlimit descriptors = { limit, limit };
		_exit(setrlimit(RLIMIT_NOFILE, &descriptors) == 0 ? body() : 255);
	}
	int status = 0;
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

class TreeRemovalTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-removal-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
		fs::create_directories(fRoot + "/outside/inner");
		for (int i = 0; i < 20; ++i)
			Write("outside/inner/kept" + std::to_string(i), "outside " + std::to_string(i));
		// Named as the files of the tree, so that a path through the link would find them.
		for (int i = 0; i < 5; ++i)
			Write("outside/f" + std::to_string(i), "secret");
		fOutside = Snapshot("outside");
	}

	void TearDown() override
	{
		plat::SetOpenWithoutResolveFlagsForTesting(false);
		plat::SetMountInfoTextForTesting(std::nullopt);
		std::error_code ignored;
		fs::remove_all(fRoot, ignored);
	}

	void Write(const std::string& name, const std::string& bytes) const
	{
		std::ofstream(fRoot + "/" + name) << bytes;
	}

	// Four folders of five files, a hidden file, a FIFO and a link to the folder outside.
	void MakeTree() const
	{
		for (int folder = 0; folder < 4; ++folder)
		{
			const std::string name = "tree/d" + std::to_string(folder);
			fs::create_directories(fRoot + "/" + name);
			for (int file = 0; file < 5; ++file)
				Write(name + "/f" + std::to_string(file), "tree");
		}
		Write("tree/.hidden", "h");
		mkfifo((fRoot + "/tree/fifo").c_str(), 0600);
		fs::create_directory_symlink(fRoot + "/outside", fRoot + "/tree/link");
	}

	// Every entry below the folder, mounts crossed, links not followed.
	std::map<std::string, std::string> Snapshot(const std::string& name) const
	{
		return velk::test::SnapshotTree(fRoot + "/" + name);
	}

	std::string fRoot;
	std::map<std::string, std::string> fOutside;
};

// Another thread keeps exchanging tree/d3 with tree/link, a link to the folder outside: whatever the walk
// met at either name, it never removed anything outside.
TEST_F(TreeRemovalTest, NothingOutsideGoesWhileAFolderIsSwappedForALink)
{
	for (const bool withoutResolveFlags : { false, true })
	{
		plat::SetOpenWithoutResolveFlagsForTesting(withoutResolveFlags);
		for (const Removal& removal : kRemovals)
		{
			SCOPED_TRACE(std::string(removal.name) + (withoutResolveFlags ? ", one name at a time" : ", openat2"));
			int removed = 0;
			for (int run = 0; run < kRaceRuns; ++run)
			{
				MakeTree();
				int result = 0;
				plat::RemovalFailure failure;
				{
					velk::test::StEntrySwapper swapper(fRoot + "/tree/d3", fRoot + "/tree/link");
					ASSERT_GT(swapper.Swaps(), 0);
					result = removal.remove(fRoot + "/tree", failure);
				}
				ASSERT_EQ(Snapshot("outside"), fOutside) << "run " << run << ": " << std::strerror(result) << " at " << failure.path;
				if (result == 0)
				{
					++removed;
					EXPECT_EQ(fs::exists(fs::symlink_status(fRoot + "/tree")), removal.keepsTop);
					EXPECT_TRUE(Snapshot("tree").empty());
				}
				std::error_code ignored;
				fs::remove_all(fRoot + "/tree", ignored);
			}
			// The walk takes each name as what it is when it gets there: the race ends in a whole removal.
			EXPECT_GT(removed, kRaceRuns / 2);
		}
	}
}

// A file system mounted inside the tree (another volume, or a folder bound there) stops every removal
// before anything is removed, and the failure names the mount. Told of no mount, the walk still stops at it.
TEST_F(TreeRemovalTest, AMountInsideStopsTheRemovalBeforeAnythingGoes)
{
	struct Mount
	{
		const char* name;
		const char* boundFolder;  // null: a memory volume
		bool tableHidesIt;
	};
	const Mount mounts[] = {
		{ "memory volume", nullptr, false },
		{ "bound folder", "outside", false },
		{ "memory volume the table does not show", nullptr, true },
	};
	for (const Mount& mount : mounts)
	{
		for (const Removal& removal : kRemovals)
		{
			SCOPED_TRACE(std::string(mount.name) + ", " + removal.name);
			MakeTree();
			{
				const std::string point = fRoot + "/tree/d1/mount";
				velk::test::StTemporaryVolume volume(point, "64k", mount.boundFolder != nullptr ? fRoot + "/" + mount.boundFolder : std::string());
				if (!volume.IsMounted())
					GTEST_SKIP() << "mounting a file system is refused here";
				if (mount.boundFolder == nullptr)
					Write("tree/d1/mount/precious.txt", "precious");
				const auto mounted = Snapshot("tree/d1/mount");
				const auto before = Snapshot("tree");
				if (mount.tableHidesIt)
					plat::SetMountInfoTextForTesting(std::string());

				plat::RemovalFailure failure;
				EXPECT_EQ(removal.remove(fRoot + "/tree", failure), EBUSY);
				plat::SetMountInfoTextForTesting(std::nullopt);
				EXPECT_EQ(failure.path, point);
				EXPECT_TRUE(failure.atMount);
				EXPECT_EQ(Snapshot("tree/d1/mount"), mounted);
				EXPECT_EQ(Snapshot("outside"), fOutside);
				// Looked up first, the mount leaves the whole tree as it was.
				if (!mount.tableHidesIt)
				{
					EXPECT_EQ(Snapshot("tree"), before);
				}
			}
			std::error_code ignored;
			fs::remove_all(fRoot + "/tree", ignored);
		}
	}
}

// A mount is never crossed nor changed, at any path length: a memory volume at the top, locked and
// read-only, is refused before its mode or flag changes; one the table does not show is known by its mount
// id; and where the lookup cannot tell (an unreadable table, a folder whose path is past PATH_MAX) the
// removal is refused with nothing removed.
TEST_F(TreeRemovalTest, AMountIsNeitherCrossedNorChangedAtAnyPathLength)
{
	struct Row
	{
		const char* name;
		const char* table;  // the mount table the walk is given, null: the process's
		bool mountAtTop;  // a memory volume at tree itself, else at tree/d1/mount
		size_t pathLength;  // the tree's path at least that long (0: as it is)
		enum { kTree, kLongFolder, kShortTop } from;  // the folder removed: tree, the long path's last folder, or its first
		int error;
	};
	const Row rows[] = {
		{ "memory volume at the top", nullptr, true, 0, Row::kTree, EBUSY },
		{ "memory volume at the top, the table hiding it", "", true, 0, Row::kTree, EBUSY },
		{ "no mount, the table unreadable", "not a mount table\n", false, 0, Row::kTree, EINVAL },
		{ "memory volume at the top past PATH_MAX", nullptr, true, 4290, Row::kTree, EBUSY },
		{ "memory volume inside a folder past PATH_MAX", nullptr, false, 4290, Row::kLongFolder, ENAMETOOLONG },
		{ "memory volume past PATH_MAX inside a short top", nullptr, false, 4290, Row::kShortTop, EBUSY },
	};
	struct Kind
	{
		const char* name;
		bool forced;
		bool contentsOnly;
	};
	const Kind kinds[] = { { "plain", false, false }, { "forced", true, false }, { "contents only", false, true } };
	for (const Row& row : rows)
	{
		for (const Kind& kind : kinds)
		{
			// The contents of a mount point are its own to delete.
			if (row.mountAtTop && kind.contentsOnly)
				continue;
			SCOPED_TRACE(std::string(row.name) + ", " + kind.name);
			std::string longPath;
			const int deep = row.pathLength != 0 ? velk::test::MakeLongChain(fRoot, row.pathLength, longPath) : open(fRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
			ASSERT_GE(deep, 0);
			const std::string reached = "/proc/self/fd/" + std::to_string(deep);
			const std::string tree = (row.pathLength != 0 ? longPath : fRoot) + "/tree";
			ASSERT_EQ(mkdirat(deep, "tree", 0755), 0);
			const std::string point = reached + (row.mountAtTop ? "/tree" : "/tree/d1/mount");
			{
				velk::test::StTemporaryVolume volume(point, "64k");
				if (!volume.IsMounted())
				{
					close(deep);
					GTEST_SKIP() << "mounting a file system is refused here";
				}
				std::ofstream(point + "/precious.txt") << "precious";
				std::filesystem::create_directories(point + "/sub");
				std::ofstream(reached + "/tree/d1.txt") << "tree";
				// Read-only and locked: only an unlock, which must not come, would let anything go.
				const bool locked = row.mountAtTop && velk::test::LockFolder(point, 0500);
				const auto mounted = velk::test::SnapshotTree(point);
				if (row.table != nullptr)
					plat::SetMountInfoTextForTesting(std::string(row.table));

				plat::RemovalOptions options;
				options.forced = kind.forced;
				options.contentsOnly = kind.contentsOnly;
				plat::RemovalFailure failure;
				int result = 0;
				if (row.from == Row::kShortTop)
				{
					const std::string top = fRoot + "/" + std::string(250, 'x');
					result = kind.forced ? plat::DeleteForced(top.c_str(), nullptr, &failure) : plat::RemoveTree(top.c_str(), options, &failure);
				}
				else if (row.from == Row::kLongFolder)
				{
					// The long path's last folder, below its parent, as a caller holding that parent asks.
					const int above = openat(deep, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
					result = plat::RemoveTreeAt(above, longPath.substr(longPath.rfind('/') + 1).c_str(), longPath, options, &failure);
					close(above);
				}
				else if (row.pathLength != 0)
					result = plat::RemoveTreeAt(deep, "tree", tree, options, &failure);
				else if (kind.forced)
					result = plat::DeleteForced(tree.c_str(), nullptr, &failure);
				else
					result = plat::RemoveTree(tree.c_str(), options, &failure);
				plat::SetMountInfoTextForTesting(std::nullopt);

				EXPECT_EQ(result, row.error) << std::strerror(result);
				if (row.error == EBUSY)
				{
					EXPECT_TRUE(failure.atMount);
					EXPECT_EQ(failure.path, row.mountAtTop ? tree : tree + "/d1/mount");
				}
				EXPECT_EQ(velk::test::SnapshotTree(point), mounted);
				EXPECT_EQ(CountEntries(reached + "/tree/d1"), row.mountAtTop ? -1 : 1);
				mode_t mode = 0;
				bool stillLocked = false;
				if (row.mountAtTop)
				{
					ASSERT_TRUE(velk::test::UnlockFolder(point, mode, stillLocked));
					EXPECT_EQ(mode, 0500u);
					EXPECT_EQ(stillLocked, locked);
				}
			}
			close(deep);
			std::error_code ignored;
			std::filesystem::remove_all(fRoot + "/tree", ignored);
			if (row.pathLength != 0)
				plat::RemoveTree((fRoot + "/" + std::string(250, 'x')).c_str(), plat::RemovalOptions(), nullptr);
		}
	}
}

// Another thread moves tree/big out of the tree once the walk is inside it, then writes a new file into
// each of its folders: the folder moved out is left as it is, nothing written after the move is removed,
// and the removal fails naming tree/big.
TEST_F(TreeRemovalTest, AFolderMovedOutOfTheTreeIsLeftAsItIs)
{
	constexpr int kFolders = 300;
	constexpr int kFiles = 60;
	velk::test::StTemporaryVolume volume(fRoot + "/volume", "64m");
	const std::string root = volume.IsMounted() ? fRoot + "/volume" : fRoot;
	for (const bool withoutResolveFlags : { false, true })
	{
		plat::SetOpenWithoutResolveFlagsForTesting(withoutResolveFlags);
		for (const Removal& removal : kRemovals)
		{
			SCOPED_TRACE(std::string(removal.name) + (withoutResolveFlags ? ", one name at a time" : ", openat2"));
			for (int folder = 0; folder < kFolders; ++folder)
			{
				const std::string name = "tree/big/s" + std::to_string(folder);
				std::filesystem::create_directories(root + "/" + name);
				for (int file = 0; file < kFiles; ++file)
					std::ofstream(root + "/" + name + "/f" + std::to_string(file)) << "tree";
			}
			std::ofstream(root + "/tree/a.txt") << "tree";
			std::atomic<int> written{ 0 };
			std::atomic<bool> moved{ false };
			std::thread mover([&] {
				const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
				while (CountEntries(root + "/tree/big") > kFolders - 10 && std::chrono::steady_clock::now() < deadline)
					std::this_thread::yield();
				if (rename((root + "/tree/big").c_str(), (root + "/saved").c_str()) != 0)
					return;
				moved = true;
				for (const auto& entry : std::filesystem::directory_iterator(root + "/saved"))
				{
					std::ofstream out(entry.path() / "new.txt");
					out << "new";
					written += bool(out);
				}
			});
			plat::RemovalFailure failure;
			const int result = removal.remove(root + "/tree", failure);
			mover.join();
			ASSERT_TRUE(moved);
			EXPECT_EQ(result, ESTALE) << std::strerror(result) << " at " << failure.path;
			EXPECT_EQ(failure.path, root + "/tree/big");
			EXPECT_TRUE(failure.movedOut);
			// Every file written after the move is there, in every folder of big but those gone before it.
			int kept = 0;
			for (const auto& entry : std::filesystem::directory_iterator(root + "/saved"))
				kept += velk::test::SnapshotTree(entry.path().string()).count("new.txt") == 1;
			EXPECT_EQ(kept, written.load());
			EXPECT_GT(kept, kFolders / 2);
			std::error_code ignored;
			std::filesystem::remove_all(root + "/tree", ignored);
			std::filesystem::remove_all(root + "/saved", ignored);
		}
	}
}

// A folder of a deep tree moved out of it while the walk is below it, with all the descriptors and with 64,
// where the walk reopens the folders above through "..": the removal fails naming the folder moved out.
TEST_F(TreeRemovalTest, AFolderMovedOutAboveTheWalkIsNamed)
{
	constexpr int kDepth = 300;
	for (const rlim_t descriptors : { RLIM_INFINITY, rlim_t(64) })
	{
		SCOPED_TRACE(descriptors == RLIM_INFINITY ? "the process's descriptors" : "64 descriptors");
		ASSERT_TRUE(MakeDeepTree(fRoot, kDepth));
		const std::string moved = fRoot + "/deep/d/d";
		auto remove = [&] {
			int emptied = 0;
			plat::RemovalOptions options;
			options.betweenFolders = [&] {
				if (++emptied == 100)
					rename(moved.c_str(), (fRoot + "/saved").c_str());
			};
			plat::RemovalFailure failure;
			const int result = plat::RemoveTree((fRoot + "/deep").c_str(), options, &failure);
			return result == ESTALE && failure.movedOut && failure.path == moved ? 0 : result == 0 ? 1 : result;
		};
		EXPECT_EQ(descriptors == RLIM_INFINITY ? remove() : InChildWithDescriptors(descriptors, remove), 0);
		// What stays is the tree above the folder moved out, and that folder elsewhere, with what the walk
		// had not emptied in the batch since its last look.
		EXPECT_EQ(CountEntries(fRoot + "/deep/d"), 0);
		EXPECT_GE(CountEntries(fRoot + "/saved"), 0);
		std::error_code ignored;
		std::filesystem::remove_all(fRoot + "/deep", ignored);
		std::filesystem::remove_all(fRoot + "/saved", ignored);
	}
}

// Trees deeper than any thread's stack go whole, with the descriptors the process has, with 64, and with
// none to spare (EMFILE before anything is removed).
TEST_F(TreeRemovalTest, NoDepthOfTreeCrashesTheWalk)
{
	constexpr int kDepth = 20000;
	struct Row
	{
		const char* name;
		rlim_t descriptors;  // RLIMIT_NOFILE of the child that removes, 0: none beyond those open
		int error;
	};
	const Row rows[] = {
		{ "the process's descriptors", RLIM_INFINITY, 0 },
		{ "64 descriptors", 64, 0 },
		{ "no descriptor to spare", 0, EMFILE },
	};
	// A memory volume where the system allows one: deep trees are slow to make and remove on a disk.
	velk::test::StTemporaryVolume volume(fRoot + "/volume", "256m");
	const std::string root = volume.IsMounted() ? fRoot + "/volume" : fRoot;
	for (const Row& row : rows)
	{
		for (const Removal& removal : kRemovals)
		{
			SCOPED_TRACE(std::string(row.name) + ", " + removal.name);
			ASSERT_TRUE(MakeDeepTree(root, kDepth));
			const std::string tree = root + "/deep";
			int result = 0;
			if (row.descriptors == RLIM_INFINITY)
			{
				plat::RemovalFailure failure;
				result = removal.remove(tree, failure);
			}
			else
			{
				result = InChildWithDescriptors(row.descriptors, [&] {
					plat::RemovalFailure failure;
					return removal.remove(tree, failure);
				});
			}
			EXPECT_EQ(result, row.error) << std::strerror(result);
			struct stat status;
			EXPECT_EQ(lstat(tree.c_str(), &status) == 0, row.error != 0 || removal.keepsTop);
			EXPECT_EQ(CountEntries(tree), row.error != 0 ? 1 : removal.keepsTop ? 0 : -1);
			if (lstat(tree.c_str(), &status) == 0)
				plat::RemoveTree(tree.c_str(), plat::RemovalOptions(), nullptr);
		}
	}
}

}  // namespace

namespace {

// The contents of a folder go through the descriptor the caller holds, wherever the folder stands by now:
// another folder that took its name meanwhile is not touched.
TEST_F(TreeRemovalTest, ContentsThroughADescriptorLeaveWhatTookTheFolderName)
{
	MakeTree();
	std::filesystem::create_directories(fRoot + "/victim/inner");
	Write("victim/inner/data", "precious");
	const auto victim = Snapshot("victim");
	const int folder = open((fRoot + "/tree").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	ASSERT_GE(folder, 0);
	ASSERT_EQ(renameat2(AT_FDCWD, (fRoot + "/tree").c_str(), AT_FDCWD, (fRoot + "/victim").c_str(), RENAME_EXCHANGE), 0);
	plat::RemovalOptions options;
	options.forced = true;
	plat::RemovalFailure failure;
	EXPECT_EQ(plat::RemoveContentsThrough(folder, fRoot + "/tree", options, &failure), 0) << failure.path;
	close(folder);
	// What stands at the name now is the other folder, whole; the folder held is empty at its new name.
	EXPECT_EQ(Snapshot("tree"), victim);
	EXPECT_EQ(CountEntries(fRoot + "/victim"), 0);
	EXPECT_EQ(Snapshot("outside"), fOutside);
}

}  // namespace
