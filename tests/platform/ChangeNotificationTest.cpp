// The folder event stream: events name the folder whose entries changed, gathered into batches on the loop;
// the root's own end is a root event, and a folder made again at its path is watched; nothing comes after
// Stop.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ChangeNotification.h"
#include "platform/RunLoop.h"

using plat::FolderEventStream;

namespace {

bool RunUntil(const std::function<bool()>& condition)
{
	for (int i = 0; i < 500 && !condition(); ++i)
		plat::RunLoop::Current().RunOnce(20);
	return condition();
}

}  // namespace

TEST(FolderEventStream, EventsNameTheFolderAndTheRootsEnd)
{
	char pattern[] = "/tmp/velk-stream-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	const std::string parent = pattern, root = parent + "/watched/", sub = root + "sub/";
	std::filesystem::create_directories(sub);
	std::vector<FolderEventStream::Event> events;
	FolderEventStream stream(root, 10, [&](const std::vector<FolderEventStream::Event>& batch)
	{
		events.insert(events.end(), batch.begin(), batch.end());
	});
	int error = 0;
	ASSERT_TRUE(stream.Open(error));
	ASSERT_TRUE(stream.WatchFolders({root, sub}, error));
	ASSERT_TRUE(stream.Start(plat::RunLoop::Current(), error));
	const auto has = [&](const std::string& path, uint32_t flags)
	{
		for (const FolderEventStream::Event& event : events)
		{
			if (event.fPath == path && event.fFlags == flags)
				return true;
		}
		return false;
	};

	std::ofstream(sub + "file") << "x";
	EXPECT_TRUE(RunUntil([&] { return has(sub, 0); }));
	EXPECT_FALSE(has(root, 0));

	std::filesystem::rename(root, parent + "/renamed");
	EXPECT_TRUE(RunUntil([&] { return has(root, FolderEventStream::kRootChanged); }));

	stream.Stop();
	events.clear();
	std::ofstream(parent + "/renamed/sub/other") << "x";
	EXPECT_FALSE(plat::RunLoop::Current().RunOnce(0));
	EXPECT_TRUE(events.empty());
	std::filesystem::remove_all(parent);
}

TEST(FolderEventStream, TheRootIsWatchedByItsPath)
{
	char pattern[] = "/tmp/velk-stream-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	const std::string parent = std::string(pattern) + "/", above = parent + "above/", root = above + "watched/";
	std::filesystem::create_directories(root);
	std::vector<FolderEventStream::Event> events;
	FolderEventStream stream(root, 10, [&](const std::vector<FolderEventStream::Event>& batch)
	{
		events.insert(events.end(), batch.begin(), batch.end());
	});
	int error = 0;
	ASSERT_TRUE(stream.Open(error));
	ASSERT_TRUE(stream.WatchFolders({root}, error));
	ASSERT_TRUE(stream.Start(plat::RunLoop::Current(), error));
	const auto count = [&](uint32_t flags)
	{
		int found = 0;
		for (const FolderEventStream::Event& event : events)
			found += event.fPath == root && event.fFlags == flags ? 1 : 0;
		return found;
	};

	// Moved away: the watch does not go with the folder.
	std::filesystem::rename(root, parent + "moved");
	ASSERT_TRUE(RunUntil([&] { return count(FolderEventStream::kRootChanged) == 1; }));
	events.clear();
	std::ofstream(parent + "moved/stray") << "x";
	// What the moved folder holds is no event of the root's; a late one can only let this pass, never fail.
	for (int i = 0; i < 5; ++i)
		plat::RunLoop::Current().RunOnce(20);
	EXPECT_TRUE(events.empty());
	// The folder above goes too; made again, two levels at once, the root is awaited from the one left.
	std::filesystem::remove(above);
	std::filesystem::create_directories(root);
	ASSERT_TRUE(RunUntil([&] { return count(0) >= 1; }));
	events.clear();
	std::ofstream(root + "new") << "x";
	EXPECT_TRUE(RunUntil([&] { return count(0) >= 1; }));
	EXPECT_EQ(count(FolderEventStream::kRootChanged), 0);
	for (const FolderEventStream::Event& event : events)
		EXPECT_EQ(event.fPath, root);

	// Deleted, then made again while awaited.
	events.clear();
	std::filesystem::remove_all(root);
	ASSERT_TRUE(RunUntil([&] { return count(FolderEventStream::kRootChanged) == 1; }));
	std::filesystem::create_directories(root);
	EXPECT_TRUE(RunUntil([&] { return count(0) >= 1; }));
	stream.Stop();
	std::filesystem::remove_all(parent);
}
