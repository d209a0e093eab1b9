// The file-system notifier over inotify: each kind of change in a watched tree reaches the handler on the
// watching task, new sub-folders are watched as they come and what they already hold is reported, a watched
// folder that goes is reported and followed when made again, lost events still report every change, a
// stopped watch reports nothing, and failures of the change feed are never success.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/VTemporaryFolderTest.h"
#include "files/VFileSystemNotifier.h"
#include "files/VFolder.h"
#include "platform/ChangeNotification.h"
#include "runtime/VTask.h"

namespace velk {

namespace {

using Report = std::pair<VFileSystemNotifier::EventKind, std::string>;
using Kind = VFileSystemNotifier::EventKind;
// Each test builds a VFileSystemNotifier over the temporary root, registers a RecordingHandler and
// changes the disk. It then runs the task's messages through RunMessagesUntil, since reports reach
// the handler only when the watching task runs its messages. The handler strips the root from each
// path, so expectations are short relative texts with folders ending in '/'. Most tests sort
// reports before comparing, so the order inside a batch does not matter, while the last test calls
// EventSignaledCallback directly to check how a batch is cut into calls. kAllKinds asks for all
// three event kinds.
constexpr Kind kAllKinds = Kind(VFileSystemNotifier::kFileModified | VFileSystemNotifier::kFileAdded
	| VFileSystemNotifier::kFileDeleted);

// Keeps every path reported, relative to the root, with its kind; and each call's paths as one group.
class RecordingHandler : public VFileSystemNotifier::IEventHandler
{
public:
	// The root is kept as given and must match the start of each reported POSIX path, trailing '/'
	// included, for the stripping below to work.
	explicit RecordingHandler(std::string root) : fRoot(std::move(root)) {}

	// Each path goes both into the flat list and into this call's group, so a test can check what
	// was reported or how it was batched.
	void FileSystemEventHandler(const std::vector<VFilePath>& paths, VFileSystemNotifier::EventKind kind) override
	{
		std::vector<std::string> call;
		for (const VFilePath& path : paths)
		{
			std::string text = to_string(path.GetPath(FPS_POSIX));
			// Only a path that starts with the root is shortened; one outside it stays whole, so
			// an unexpected report is easy to read. For root "/tmp/r/", "/tmp/r/sub/y" becomes
			// "sub/y" and the folder "/tmp/r/sub/" becomes "sub/".
			if (text.compare(0, fRoot.size(), fRoot) == 0)
				text.erase(0, fRoot.size());
			fReports.emplace_back(kind, text);
			call.push_back(text);
		}
		// One group is added per callback, even when paths is empty.
		fCalls.emplace_back(kind, call);
	}

	// The search is linear and needs both the kind and the text to match, so "sub" and "sub/" are
	// different reports.
	bool Has(const Report& report) const
	{
		return std::find(fReports.begin(), fReports.end(), report) != fReports.end();
	}

	const std::string fRoot;
	// In order of arrival, across all calls.
	std::vector<Report> fReports;
	// One entry per callback, holding that call's kind and its relative paths.
	std::vector<std::pair<Kind, std::vector<std::string>>> fCalls;
};

class VFileSystemNotifierTest : public test::VTemporaryFolderTest
{
protected:
	void TearDown() override
	{
		// These test switches are set on the platform stream as a whole, not on one notifier.
		// Without this reset, one test's dropping or refused watch would carry into the next test.
		plat::FolderEventStream::SetDroppingEventsForTesting(false);
		plat::FolderEventStream::SetWatchFailureForTesting(0, 0);
		test::VTemporaryFolderTest::TearDown();
	}

	// A new folder object is built on each call, yet Start and Stop made with different objects
	// still match, so watches are found by the folder's path.
	VFolder Root() const { return VFolder(VString(fRoot.c_str()), FPS_POSIX); }

	// Runs the task's messages, where the reports arrive, until the condition holds or a generous bound.
	static bool RunMessagesUntil(const std::function<bool()>& condition)
	{
		// Up to 500 rounds of at most 20 ms each, about ten seconds. The loop stops early once the
		// condition holds.
		for (int i = 0; i < 500 && !condition(); ++i)
			VTask::ExecuteMessagesWithTimeout(20, false);
		// The condition is checked once more after the loop, so the last round of messages still
		// counts.
		return condition();
	}

	void Touch(const std::string& name, time_t seconds) const
	{
		// Both the access and the modification time are set to the same second. A file that was
		// just written has a much later time, so this is a real change.
		const timeval times[2] = {{seconds, 0}, {seconds, 0}};
		// An ASSERT in a void helper leaves only Touch, not the test that called it.
		ASSERT_EQ(::utimes((fRoot + name).c_str(), times), 0);
	}
};

}  // namespace

TEST_F(VFileSystemNotifierTest, EachChangeIsReportedWithItsKind)
{
	struct Row
	{
		const char* what;
		// The kind mask given to StartWatchingForChanges for this row.
		Kind kinds;
		// Runs after the watch has started, on the fresh tree built for the row.
		std::function<void()> change;
		std::vector<Report> expected;	// in full: nothing else may be reported
	};
	const std::vector<Row> rows = {
		{"created", kAllKinds, [this] { Write("new", "x"); },
			{{VFileSystemNotifier::kFileAdded, "new"}}},
		{"folder created", kAllKinds, [this] { std::filesystem::create_directory(fRoot + "made"); },
			{{VFileSystemNotifier::kFileAdded, "made/"}}},
		{"modified", kAllKinds, [this] { Touch("file", 1000); },
			{{VFileSystemNotifier::kFileModified, "file"}}},
		{"deleted", kAllKinds, [this] { std::filesystem::remove(fRoot + "file"); },
			{{VFileSystemNotifier::kFileDeleted, "file"}}},
		{"renamed", kAllKinds, [this] { std::filesystem::rename(fRoot + "file", fRoot + "moved"); },
			{{VFileSystemNotifier::kFileDeleted, "file"}, {VFileSystemNotifier::kFileAdded, "moved"}}},
		{"renamed, creations only", VFileSystemNotifier::kFileAdded,
			[this] { std::filesystem::rename(fRoot + "file", fRoot + "moved"); },
			{{VFileSystemNotifier::kFileAdded, "moved"}}},
		// The last file of each of these rows is only there to tell when the batch has come.
		{"metadata file and folder times", kAllKinds, [this]
			{
				// A file named .DS_Store and a new time on a folder are both expected to go
				// unreported.
				Write(".DS_Store", "x");
				Touch("folder", 1000);
				// Unlike .DS_Store, an ordinary dot-file is reported.
				Write(".hidden", "x");
			},
			{{VFileSystemNotifier::kFileAdded, ".hidden"}}},
		{"deletions not asked for", Kind(VFileSystemNotifier::kFileAdded | VFileSystemNotifier::kFileModified),
			[this]
			{
				// The deletion does happen, but kFileDeleted is not in this row's mask, so only
				// the later addition may be reported.
				std::filesystem::remove(fRoot + "file");
				Write("after", "x");
			},
			{{VFileSystemNotifier::kFileAdded, "after"}}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		// Each row starts from the same tree: a "folder" sub-folder and a "file" with content. A
		// row's changes therefore never show up in the next row.
		std::filesystem::remove_all(fRoot);
		std::filesystem::create_directories(fRoot + "folder");
		Write("file", "content");
		// The notifier and handler are local to the iteration, so each row has its own watch, and
		// the notifier goes away at the end of the row.
		VFileSystemNotifier notifier;
		RecordingHandler handler(fRoot);
		ASSERT_EQ(notifier.StartWatchingForChanges(Root(), row.kinds, &handler, 50), VE_OK);
		row.change();
		// The wait ends at the expected count. Any extra report is caught by the full comparison
		// below.
		EXPECT_TRUE(RunMessagesUntil([&] { return handler.fReports.size() >= row.expected.size(); }));
		EXPECT_EQ(notifier.StopWatchingForChanges(Root(), &handler), VE_OK);
		std::vector<Report> reports = handler.fReports, expected = row.expected;
		// Both sides are sorted because a rename gives a deletion and an addition whose order is
		// not fixed.
		std::sort(reports.begin(), reports.end());
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(reports, expected);
	}
}

TEST_F(VFileSystemNotifierTest, NewSubFoldersAreWatchedAsTheyCome)
{
	VFileSystemNotifier notifier;
	RecordingHandler handler(fRoot);
	ASSERT_EQ(notifier.StartWatchingForChanges(Root(), kAllKinds, &handler, 20), VE_OK);
	std::filesystem::create_directories(fRoot + "sub");
	// Waiting for "sub/" first means the next changes happen in a folder the notifier has already
	// taken in.
	ASSERT_TRUE(RunMessagesUntil([&] { return handler.Has({VFileSystemNotifier::kFileAdded, "sub/"}); }));
	// A second level of folder plus a file in the first level. Both must be reported through the
	// new sub-folder's watch.
	std::filesystem::create_directories(fRoot + "sub/deeper");
	Write("sub/y", "1");
	ASSERT_TRUE(RunMessagesUntil([&]
	{
		return handler.Has({VFileSystemNotifier::kFileAdded, "sub/deeper/"}) && handler.Has({VFileSystemNotifier::kFileAdded, "sub/y"});
	}));
	// A file two levels down shows that the watch reaches folders made after the start.
	Write("sub/deeper/x", "1");
	EXPECT_TRUE(RunMessagesUntil([&] { return handler.Has({VFileSystemNotifier::kFileAdded, "sub/deeper/x"}); }));
	// A rename between two watched sub-folders is seen as a deletion at the old path and an
	// addition at the new one.
	std::filesystem::rename(fRoot + "sub/y", fRoot + "sub/deeper/z");
	EXPECT_TRUE(RunMessagesUntil([&]
	{
		return handler.Has({VFileSystemNotifier::kFileDeleted, "sub/y"}) && handler.Has({VFileSystemNotifier::kFileAdded, "sub/deeper/z"});
	}));
	EXPECT_EQ(notifier.StopWatchingForChanges(Root(), &handler), VE_OK);
}

TEST_F(VFileSystemNotifierTest, AFolderMadeWithItsContentsReportsEachOfItsEntriesOnce)
{
	// Makes one folder holding 20 files and an inner folder with 3 files and a deep folder with 1
	// file: 26 entries below the folder itself.
	const auto fill = [this](const std::string& folder)
	{
		std::filesystem::create_directories(fRoot + folder + "inner/deep");
		for (int i = 0; i < 20; ++i)
			Write(folder + "f" + std::to_string(i), "x");
		for (int i = 0; i < 3; ++i)
			Write(folder + "inner/g" + std::to_string(i), "x");
		Write(folder + "inner/deep/h", "x");
	};
	struct Row
	{
		const char* what;
		std::function<void()> make;
	};
	// The two rows reach the same tree in different ways. In one, a single rename brings
	// everything in at once and the contents can only be found by a scan. In the other, events and
	// the scan of each new folder race.
	const Row rows[] = {
		{"moved in whole, as an archive unpacked aside", [&] { fill("aside/pack/"); std::filesystem::rename(fRoot + "aside/pack", fRoot + "watched/pack"); }},
		{"made in place entry by entry", [&] { fill("watched/pack/"); }},
	};
	// 5 fixed entries (pack/, inner/, deep/, h and the sentinel) plus the 20 and 3 added below
	// give 28 reports, each expected exactly once.
	std::vector<Report> expected = {{VFileSystemNotifier::kFileAdded, "watched/pack/"},
		{VFileSystemNotifier::kFileAdded, "watched/pack/inner/"}, {VFileSystemNotifier::kFileAdded, "watched/pack/inner/deep/"},
		{VFileSystemNotifier::kFileAdded, "watched/pack/inner/deep/h"}, {VFileSystemNotifier::kFileAdded, "watched/sentinel"}};
	for (int i = 0; i < 20; ++i)
		expected.emplace_back(VFileSystemNotifier::kFileAdded, "watched/pack/f" + std::to_string(i));
	for (int i = 0; i < 3; ++i)
		expected.emplace_back(VFileSystemNotifier::kFileAdded, "watched/pack/inner/g" + std::to_string(i));
	std::sort(expected.begin(), expected.end());
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		// Both trees are cleared so the moved-in row's source does not collide with the previous
		// row.
		std::filesystem::remove_all(fRoot + "watched");
		std::filesystem::remove_all(fRoot + "aside");
		std::filesystem::create_directories(fRoot + "watched");
		VFileSystemNotifier notifier;
		RecordingHandler handler(fRoot);
		// Only "watched/" is watched, but the handler strips fRoot, so every report keeps the
		// "watched/" prefix.
		const VFolder watched(VString((fRoot + "watched/").c_str()), FPS_POSIX);
		ASSERT_EQ(notifier.StartWatchingForChanges(watched, kAllKinds, &handler, 20), VE_OK);
		row.make();
		// 28 minus the sentinel: the wait is for all 27 entries of the pack.
		ASSERT_TRUE(RunMessagesUntil([&] { return handler.fReports.size() >= expected.size() - 1; }));
		// Reports come in order: once the sentinel's has come, a late duplicate would have come before it.
		Write("watched/sentinel", "x");
		EXPECT_TRUE(RunMessagesUntil([&] { return handler.Has({VFileSystemNotifier::kFileAdded, "watched/sentinel"}); }));
		EXPECT_EQ(notifier.StopWatchingForChanges(watched, &handler), VE_OK);
		std::vector<Report> reports = handler.fReports;
		std::sort(reports.begin(), reports.end());
		// Each entry is expected once, so a duplicate from both the event and the scan makes the
		// vectors differ.
		EXPECT_EQ(reports, expected);
	}
}

TEST_F(VFileSystemNotifierTest, AWatchedFolderThatGoesIsReportedAndFollowedWhenMadeAgain)
{
	// The watched folder lies one level below "above", so the parent itself can be deleted too.
	const std::string above = fRoot + "above/", watched = above + "watched/";
	// gone("") and made("") name the watched folder itself, "above/watched/".
	const auto gone = [](const char* path) { return Report {VFileSystemNotifier::kFileDeleted, std::string("above/watched/") + path}; };
	const auto made = [](const char* path) { return Report {VFileSystemNotifier::kFileAdded, std::string("above/watched/") + path}; };
	// What a watched folder holding "old" and "oldsub/x" reports when it goes: each entry, then
	// the folder itself.
	const std::vector<Report> oldTree = {gone("old"), gone("oldsub/"), gone("oldsub/x"), gone("")};
	struct Row
	{
		const char* what;
		// Whether the watched folder and its old tree exist before the watch starts.
		bool existed;
		std::function<void()> go;
		bool waitForTheEnd;  // the folder made again only once its end was reported
	};
	const Row rows[] = {
		{"deleted", true, [&] { std::filesystem::remove_all(watched); }, true},
		{"moved away", true, [&] { std::filesystem::rename(watched, fRoot + "moved"); Write("moved/stray", "x"); }, true},
		{"deleted with the folder above it", true, [&] { std::filesystem::remove_all(above); }, true},
		{"moved away and made again at once", true, [&] { std::filesystem::rename(watched, fRoot + "moved"); }, false},
		{"not there yet", false, [] {}, false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		std::filesystem::remove_all(above);
		std::filesystem::remove_all(fRoot + "moved");
		// When the folder did not exist, only "above" is made, so the watched path is missing when
		// the watch starts.
		std::filesystem::create_directories(row.existed ? watched + "oldsub" : above);
		if (row.existed)
		{
			Write("above/watched/old", "x");
			Write("above/watched/oldsub/x", "x");
		}
		VFileSystemNotifier notifier;
		RecordingHandler handler(fRoot);
		const VFolder folder(VString(watched.c_str()), FPS_POSIX);
		// Starting on a folder that may be missing still succeeds.
		ASSERT_EQ(notifier.StartWatchingForChanges(folder, kAllKinds, &handler, 20), VE_OK);
		row.go();
		if (row.waitForTheEnd)
		{
			// Waits for the watched folder's own deletion, which is reported after its entries.
			ASSERT_TRUE(RunMessagesUntil([&] { return handler.Has(gone("")); }));
		}
		std::filesystem::create_directories(watched);
		Write("above/watched/new", "x");
		ASSERT_TRUE(RunMessagesUntil([&] { return handler.Has(made("new")); }));
		// Followed: what comes later in the folder made again is reported, and the watch is still the same.
		Write("above/watched/later", "x");
		EXPECT_TRUE(RunMessagesUntil([&] { return handler.Has(made("later")); }));
		// The same handler is still registered on the same folder after the folder went and came
		// back, so a second start is refused.
		EXPECT_EQ(notifier.StartWatchingForChanges(folder, kAllKinds, &handler, 20), VE_FS_NOTIFICATION_ALREADY_WATCHING);
		EXPECT_EQ(notifier.StopWatchingForChanges(folder, &handler), VE_OK);

		// The folder made again is reported as an addition of the folder itself. The old tree's
		// deletions are expected only when it existed.
		std::vector<Report> expected = {made(""), made("new"), made("later")};
		if (row.existed)
			expected.insert(expected.end(), oldTree.begin(), oldTree.end());
		std::vector<Report> reports = handler.fReports;
		std::sort(reports.begin(), reports.end());
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(reports, expected);
	}
}

TEST_F(VFileSystemNotifierTest, ChangesLostToAnOverflowAreStillReported)
{
	std::filesystem::create_directories(fRoot + "sub");
	VFileSystemNotifier notifier;
	RecordingHandler handler(fRoot);
	ASSERT_EQ(notifier.StartWatchingForChanges(Root(), kAllKinds, &handler, 20), VE_OK);
	// The dropped-event counter is shared by the whole process, so the value is read first and
	// later compared against it.
	const uint64_t dropped = plat::FolderEventStream::GetDroppedEventsForTesting();
	plat::FolderEventStream::SetDroppingEventsForTesting(true);
	Write("sub/lost", "1");
	// Waiting for the counter to rise proves the event for "sub/lost" was dropped rather than
	// delivered.
	ASSERT_TRUE(RunMessagesUntil([&] { return plat::FolderEventStream::GetDroppedEventsForTesting() > dropped; }));
	plat::FolderEventStream::SetDroppingEventsForTesting(false);
	Write("next", "1");
	// Without the overflow, only "next" would be compared and the rebuilt snapshot would take "sub/lost" in.
	EXPECT_TRUE(RunMessagesUntil([&]
	{
		return handler.Has({VFileSystemNotifier::kFileAdded, "sub/lost"}) && handler.Has({VFileSystemNotifier::kFileAdded, "next"});
	}));
	EXPECT_EQ(notifier.StopWatchingForChanges(Root(), &handler), VE_OK);
}

TEST_F(VFileSystemNotifierTest, AStoppedWatchReportsNothing)
{
	VFileSystemNotifier notifier;
	// Both handlers watch the same root. The sentinel's report of "after" shows that events for
	// both writes have already been processed.
	RecordingHandler stopped(fRoot), sentinel(fRoot);
	ASSERT_EQ(notifier.StartWatchingForChanges(Root(), kAllKinds, &stopped, 20), VE_OK);
	// A different handler on a folder that is already watched is accepted.
	ASSERT_EQ(notifier.StartWatchingForChanges(Root(), kAllKinds, &sentinel, 20), VE_OK);
	// A change found but not yet delivered is dropped with its watch.
	Write("before", "1");
	ASSERT_EQ(notifier.StopWatchingForChanges(Root(), &stopped), VE_OK);
	Write("after", "1");
	// "before" came before "after", so once the sentinel has "after", any report of "before" to
	// the stopped handler would already have been delivered.
	ASSERT_TRUE(RunMessagesUntil([&] { return sentinel.Has({VFileSystemNotifier::kFileAdded, "after"}); }));
	EXPECT_TRUE(stopped.fReports.empty());
	// A second stop for a handler that is no longer registered fails instead of passing quietly.
	EXPECT_EQ(notifier.StopWatchingForChanges(Root(), &stopped), VE_FS_NOTIFICATION_NOT_WATCHING);
}

TEST_F(VFileSystemNotifierTest, ReportsOnTheirWayOutliveTheNotifier)
{
	RecordingHandler handler(fRoot);
	{
		VFileSystemNotifier notifier;
		ASSERT_EQ(notifier.StartWatchingForChanges(Root(), kAllKinds, &handler, 20), VE_OK);
		Write("late", "1");
		// Polls for up to 2000 rounds of 5 ms without running messages, so the report is queued
		// but not delivered when the notifier is destroyed.
		for (int i = 0; i < 2000 && !VTask::IsAnyMessagePending(); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		ASSERT_TRUE(VTask::IsAnyMessagePending());
	}
	// The message holds the watch, not the notifier, which is gone: it must deliver nothing.
	VTask::ExecuteMessages(false);
	EXPECT_TRUE(handler.fReports.empty());
}

TEST_F(VFileSystemNotifierTest, WatchErrors)
{
	VFileSystemNotifier notifier;
	RecordingHandler first(fRoot), second(fRoot);
	// Stopping before any start is refused.
	EXPECT_EQ(notifier.StopWatchingForChanges(Root(), &first), VE_FS_NOTIFICATION_NOT_WATCHING);
	ASSERT_EQ(notifier.StartWatchingForChanges(Root(), kAllKinds, &first, 20), VE_OK);
	// The same handler cannot watch the same folder twice.
	EXPECT_EQ(notifier.StartWatchingForChanges(Root(), kAllKinds, &first, 20), VE_FS_NOTIFICATION_ALREADY_WATCHING);
	// A second handler on the same folder is accepted, and stopping it leaves the first one in
	// place.
	EXPECT_EQ(notifier.StartWatchingForChanges(Root(), kAllKinds, &second, 20), VE_OK);
	EXPECT_EQ(notifier.StopWatchingForChanges(Root(), &second), VE_OK);

	// A refused watch, with the reason the system gave, or none at all, is a failure and leaves no watch.
	const int reasons[] = {ENOSPC, 0};
	for (const int reason : reasons)
	{
		SCOPED_TRACE(reason);
		plat::FolderEventStream::SetWatchFailureForTesting(1, reason);
		const VError result = notifier.StartWatchingForChanges(Root(), kAllKinds, &second, 20);
		// The failure is a POSIX error even when the reason was 0, and its number is never 0.
		EXPECT_EQ(ERRCODE_SIGNATURE(result), kPOSIX_SIGNATURE);
		EXPECT_NE(ERRCODE_NUMBER(result), 0);
		if (reason != 0)
		{
			EXPECT_EQ(ERRCODE_NUMBER(result), reason);
		}
		// A refused start leaves no watch behind to stop.
		EXPECT_EQ(notifier.StopWatchingForChanges(Root(), &second), VE_FS_NOTIFICATION_NOT_WATCHING);
	}
	// The first handler's watch outlived both refused attempts by the second handler.
	EXPECT_EQ(notifier.StopWatchingForChanges(Root(), &first), VE_OK);
}

TEST_F(VFileSystemNotifierTest, DeliveryCutsRunsOfOneKindAndReportsEachPathOncePerRun)
{
	VFileSystemNotifier notifier;
	RecordingHandler handler(fRoot);
	// Change data is built by hand for the current task, so the test skips the disk and checks
	// only how a batch is delivered.
	VFileSystemNotifier::VChangeData* data = new VFileSystemNotifier::VChangeData(
		VFilePath(VString(fRoot.c_str()), FPS_POSIX), kAllKinds, &handler, VTask::GetCurrent(), nullptr);
	const auto path = [this](const char* name) { return VFilePath(VString((fRoot + name).c_str()), FPS_POSIX); };
	// Five changes form three runs of one kind each: [a, a, b] modified, [c] added, [a] modified.
	// Inside the first run "a" is reported once; it appears again in the third run because that is
	// a new run.
	data->fChanges = {{path("a"), VFileSystemNotifier::kFileModified}, {path("a"), VFileSystemNotifier::kFileModified},
		{path("b"), VFileSystemNotifier::kFileModified}, {path("c"), VFileSystemNotifier::kFileAdded},
		{path("a"), VFileSystemNotifier::kFileModified}};
	// Called directly, the callback reaches the handler at once: the calls are checked with no
	// messages run.
	notifier.EventSignaledCallback(data);
	const std::vector<std::pair<Kind, std::vector<std::string>>> expected = {
		{VFileSystemNotifier::kFileModified, {"a", "b"}}, {VFileSystemNotifier::kFileAdded, {"c"}},
		{VFileSystemNotifier::kFileModified, {"a"}}};
	EXPECT_EQ(handler.fCalls, expected);
	// Delivery empties the batch it has handed over.
	EXPECT_TRUE(data->fChanges.empty());
	// Drops the reference made with new above.
	data->Release();
}

}  // namespace velk
