// The updater's test build on volumes and in settings where a plain rename does not do what the swap and
// the Trash step ask of it: a refusal that no wait lifts (another file system under an overlay, a locked
// bundle), a file system that loses a renamed folder's entries (fusefat), one that refuses the no-replace
// flag (exFAT through FUSE), an old bundle the user made read-only, and a HOME naming a missing folder.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/StFatVolume.h"
#include "platform/PathAttributes.h"
#include "updater/VUpdaterFaultsFixture.h"

namespace velk {

namespace {

namespace fs = std::filesystem;
using namespace test;

// How many lines of the point log name the operation on the entry ("rename Sample.app"): the attempts made.
long CountPoints(const std::string& log, const std::string& point)
{
	std::istringstream lines(ReadWhole(log));
	long count = 0;
	for (std::string line; std::getline(lines, line);)
		count += line == point ? 1 : 0;
	return count;
}

// Every entry under root by relative path: a file's bytes, "folder" for a folder. What a FAT volume keeps of
// a tree (no modes, owners or attributes).
std::map<std::string, std::string> Contents(const std::string& root)
{
	std::map<std::string, std::string> entries;
	if (!fs::is_directory(root))
		return entries;
	for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
	{
		const std::string name = entry.path().lexically_relative(root).string();
		entries[name] = entry.is_directory() ? std::string("folder") : ReadWhole(entry.path().string());
	}
	return entries;
}

// A mount of the test's own, undone at the end of the scope.
class StMount
{
public:
	StMount(const std::string& source, const std::string& target, const char* type, const std::string& options)
		: fTarget(target)
	{
		fs::create_directories(target);
		if (::mount(source.c_str(), target.c_str(), type, 0, options.c_str()) == 0)
			fMounted = true;
		else
			fRefusal = std::string("mounting ") + type + " is refused here: " + std::strerror(errno);
	}
	~StMount()
	{
		if (fMounted)
			::umount2(fTarget.c_str(), MNT_DETACH);
	}
	StMount(const StMount&) = delete;
	StMount& operator=(const StMount&) = delete;

	const std::string& GetRefusal() const { return fRefusal; }

private:
	std::string fTarget;
	std::string fRefusal;
	bool fMounted = false;
};

}  // namespace

class VUpdaterVolumesTest : public test::VUpdaterFaultsFixture
{
protected:
	void TearDown() override
	{
		// A locked bundle left by a failed case would stop the removal of the test's folder.
		std::error_code ignored;
		for (auto it = fs::recursive_directory_iterator(fRoot, ignored); it != fs::recursive_directory_iterator(); ++it)
		{
			if (!it->is_symlink())
				plat::SetPathAttributes(it->path().c_str(), false, 0);
		}
		VUpdaterFaultsFixture::TearDown();
	}

	// The sample bundles flattened (links replaced by what they name) into folder: what a FAT volume holds.
	void Flatten(const std::string& bundle, const std::string& into)
	{
		fs::create_directories(fs::path(into).parent_path());
		const VChildRun copied = RunChild("/bin/cp", {"-RL", bundle, into});
		ASSERT_TRUE(WIFEXITED(copied.fStatus) && WEXITSTATUS(copied.fStatus) == 0) << copied.fErrors;
	}

	std::string PointLog() const { return fScene + "points"; }
};

// A move aside that no wait can make possible ends the run at once, its cause named, the application where
// it was and nothing of the swap left: no second attempt, and no hint that the application may still be open.
TEST_F(VUpdaterVolumesTest, RefusalsThatLastEndTheRunAtOnce)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to mount an overlay and to lock a folder";
	enum Obstacle
	{
		kOverlayLowerLayer,  // EXDEV: the bundle lies in the lower layer of an overlay without redirect_dir
		kLockedBundle,  // EPERM: the bundle carries the immutable flag
	};
	struct Case
	{
		const char* fName;
		Obstacle fObstacle;
		std::string fCause;  // the log's line, after the bundle's path
	};
	const Case cases[] = {
		{"overlay's lower layer", kOverlayLowerLayer,
			"could not be moved aside: this file system cannot move the folder (Invalid cross-device link)"},
		{"locked bundle", kLockedBundle, "could not be moved aside: Operation not permitted"},
	};
	int index = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		const std::string folder = fRoot + "case" + std::to_string(++index) + "/";
		// The layers on a tmpfs of their own: an overlay's upper layer cannot lie on every file system.
		StMount layers("tmpfs", folder + "layers", "tmpfs", "mode=0755");
		if (!layers.GetRefusal().empty())
			GTEST_SKIP() << layers.GetRefusal();
		MakeScene(folder + "layers/lower/");
		if (HasFatalFailure())
			return;
		std::string merged = folder + "merged";
		std::optional<StMount> overlay;
		if (c.fObstacle == kOverlayLowerLayer)
		{
			fs::create_directories(folder + "layers/upper");
			fs::create_directories(folder + "layers/work");
			overlay.emplace("overlay", merged, "overlay",
				"lowerdir=" + folder + "layers/lower,upperdir=" + folder + "layers/upper,workdir=" + folder +
					"layers/work,redirect_dir=off");
			if (!overlay->GetRefusal().empty())
				GTEST_SKIP() << overlay->GetRefusal();
			fOld = merged + "/samples/v1/Sample.app";
		}
		else if (plat::SetPathAttributes(fOld.c_str(), false, plat::kPathLocked) != 0)
			GTEST_SKIP() << "this file system cannot lock a folder";

		const VChildRun run = RunChild(TestingUpdater(), Arguments(),
			Environment({"VELK_TEST_RETRY_DELAY_MS=20", "VELK_TEST_POINT_LOG=" + PointLog()}), kRunBound);
		plat::SetPathAttributes(fOld.c_str(), false, 0);
		const std::vector<std::string> lines = LogLines(fScene + "logs");
		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		EXPECT_TRUE(EndedAs(run.fStatus, 2)) << Ending(run.fStatus) << "\n" << Joined(lines);
		EXPECT_EQ(CountPoints(PointLog(), "rename Sample.app"), 1) << ReadWhole(PointLog());
		EXPECT_TRUE(InOrder(messages, {"Proceeding with up-to-date application install...",
			"The application " + fOld + "/ " + c.fCause, "Up-to-date application install failed", "Update failed - ",
			"[100] The new version of the application could not be installed."}, true)) << Joined(lines);
		EXPECT_FALSE(InOrder(messages, {"It may still be open"}, true)) << Joined(lines);
		EXPECT_EQ(Tree(fOld), fOldTree);
		ExpectNoLeftovers();
		EXPECT_EQ(CountRelaunches(), 0);
	}
}

// On fusefat, whose renamed folders lose their entries, the update is refused before the old bundle moves,
// its cause named, and the application stays whole at its place. exFAT through FUSE refuses the no-replace
// flag, which both the swap and the Trash step do without: the update completes and the old bundle reaches
// the volume's Trash.
TEST_F(VUpdaterVolumesTest, VolumesThatRenameFoldersTheirOwnWay)
{
	struct Case
	{
		const char* fName;
		EFatVolumeKind fKind;
		int fExit;
		std::vector<std::string> fLogged;
	};
	const Case cases[] = {
		{"fusefat", EFatVolumeKind::kFuseFat, 2,
			{"Proceeding with up-to-date application install...",
				"loses the contents of a folder it renames: the application cannot be updated there",
				"Up-to-date application install failed", "Update failed - "}},
		{"exFAT through FUSE", EFatVolumeKind::kFuseExFat, 0,
			{"Up-to-date application restarted", "Update successful - "}},
	};
	int index = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		const std::string folder = fRoot + "volume" + std::to_string(++index);
		fs::create_directories(folder);
		StFatVolume volume(c.fKind, folder);
		if (!volume.GetRefusal().empty())
		{
			std::cout << "[  SKIPPED ] " << c.fName << ": " << volume.GetRefusal() << std::endl;
			continue;
		}
		MakeScene(folder + "/scene/");
		if (HasFatalFailure())
			return;
		Flatten(fOld, volume.GetMountPoint() + "/Sample.app");
		Flatten(fNew, fScene + "flat/Sample.app");
		if (HasFatalFailure())
			return;
		fOld = volume.GetMountPoint() + "/Sample.app";
		fNew = fScene + "flat/Sample.app";
		const std::map<std::string, std::string> oldContents = Contents(fOld);
		const std::map<std::string, std::string> newContents = Contents(fNew);
		ASSERT_FALSE(oldContents.empty());

		const VChildRun run = RunChild(TestingUpdater(), Arguments(), Environment(), kRunBound);
		const std::vector<std::string> lines = LogLines(fScene + "logs");
		EXPECT_TRUE(EndedAs(run.fStatus, c.fExit)) << Ending(run.fStatus) << "\n" << Joined(lines);
		EXPECT_TRUE(InOrder(LogMessages(fScene + "logs"), c.fLogged, true)) << Joined(lines);
		EXPECT_EQ(Contents(fNew), newContents);
		std::vector<std::string> names;
		// The lock file aside, which a volume that cannot lock files keeps: nothing of the swap is left.
		for (const fs::directory_entry& entry : fs::directory_iterator(volume.GetMountPoint()))
		{
			if (entry.path().filename() != ".Sample.app.velk-update")
				names.push_back(entry.path().filename().string());
		}
		std::sort(names.begin(), names.end());
		const std::string trash = ".Trash-" + std::to_string(::geteuid());
		if (c.fExit != 0)
		{
			EXPECT_TRUE(Contents(fOld) == oldContents);
			EXPECT_EQ(names, std::vector<std::string>{"Sample.app"});
			EXPECT_EQ(CountRelaunches(), 0);
			continue;
		}
		EXPECT_TRUE(Contents(fOld) == newContents);
		EXPECT_EQ(names, (std::vector<std::string>{trash, "Sample.app"}));
		EXPECT_TRUE(Contents(volume.GetMountPoint() + "/" + trash + "/files/Sample_old0001.app") == oldContents);
		EXPECT_TRUE(WaitForRecord("version 2.0\n")) << ReadWhole(fScene + "record.txt");
	}
}

// Putting the outdated bundle back where the rename leaves it at its place without its information
// dictionary (as a file system that loses a renamed folder's entries would): no line and no notice says it
// is back; the log says what the rename left and names the whole copy. Both ways back: the swap back after
// a new version that cannot start, and the recovery of a run killed just after the exchange.
TEST_F(VUpdaterVolumesTest, BundleLeftBrokenByARenameIsNeverCalledBack)
{
	struct Case
	{
		const char* fName;
		bool fCannotStart;  // else killed after the exchange, then run again
		std::string fStop;  // where the first run stops (paused, or killed)
		std::string fBroken;  // the old bundle, under that name, loses its dictionary there
		std::vector<std::string> fLogged;
		std::string fWholeCopy;  // beside the place
	};
	const std::string lacks = "lacks its Contents/Info.plist or its executable after it was renamed";
	const Case cases[] = {
		{"swap back", true, "rename:Sample_old0001.app", "Sample_old0001.app",
			{"Putting the outdated application back", lacks}, "Sample_failed0001.app"},
		{"recovery", false, "rename:.Sample.app.velk-new-*", ".Sample.app.velk-new-*",
			{"Recovering the update interrupted in process", "Putting the outdated application back from ", lacks,
				"The interrupted update could not be recovered"},
			".Sample.app.velk-new-*"},
	};
	int index = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		MakeScene(fRoot + "back" + std::to_string(++index) + "/");
		if (HasFatalFailure())
			return;
		if (c.fCannotStart)
			std::ofstream(fNew + "/Contents/MacOS/Sample", std::ios::binary) << "#!/nonexistent/sh\n";
		TakeTrees();
		const std::string beside = fScene + "samples/v1/";
		// The entry beside the place whose name is given, with a trailing '*' for any rest.
		const auto find = [&](const std::string& name) {
			for (const fs::directory_entry& entry : fs::directory_iterator(beside))
			{
				const std::string found = entry.path().filename().string();
				if (name.back() == '*' ? found.rfind(name.substr(0, name.size() - 1), 0) == 0 : found == name)
					return beside + found + "/";
			}
			return std::string("<none>");
		};
		const std::string pause = fScene + "paused";
		int status = 0;
		if (c.fCannotStart)
		{
			VChildProcess updater(TestingUpdater(), Arguments(),
				Environment({"VELK_TEST_PAUSE_AT=" + c.fStop, "VELK_TEST_PAUSE_FILE=" + pause}));
			ASSERT_TRUE(updater.Start());
			const long end = NowMilliseconds() + kRunBound;
			while (!fs::exists(pause) && NowMilliseconds() < end)
				::usleep(10000);
			ASSERT_TRUE(fs::exists(pause)) << Joined(LogLines(fScene + "logs"));
			fs::remove(find(c.fBroken) + "Contents/Info.plist");
			fs::remove(pause);
			status = updater.Wait(kRunBound);
		}
		else
		{
			const VChildRun killed = RunChild(TestingUpdater(), Arguments(), Environment({"VELK_TEST_KILL_AT=" + c.fStop}), kRunBound);
			ASSERT_TRUE(EndedAs(killed.fStatus, kKilled)) << Ending(killed.fStatus);
			ASSERT_TRUE(fs::remove(find(c.fBroken) + "Contents/Info.plist"));
			status = RunChild(TestingUpdater(), Arguments(), Environment(), kRunBound).fStatus;
		}

		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		// The whole copy is named right after what the rename left.
		std::vector<std::string> logged;
		for (const std::string& piece : c.fLogged)
		{
			logged.push_back(piece);
			if (piece == lacks)
				logged.push_back("A whole copy of the application stands at " + find(c.fWholeCopy));
		}
		logged.push_back("Update failed - ");
		EXPECT_TRUE(EndedAs(status, 2)) << Ending(status) << "\n" << Joined(messages);
		EXPECT_TRUE(InOrder(messages, logged, true)) << Joined(messages);
		EXPECT_FALSE(InOrder(messages, {"The outdated application is back at "}, true)) << Joined(messages);
		EXPECT_EQ(ReadWhole(fScene + "sink").find("is back"), std::string::npos) << ReadWhole(fScene + "sink");
		EXPECT_EQ(Tree(find(c.fWholeCopy)), fNewTree);
		EXPECT_EQ(CountRelaunches(), 0);
	}
}

// A plain user's bundles with read-only folders (chmod -R a-w): the update is made, the old bundle reaches
// the Trash with its modes kept, and the run succeeds.
TEST_F(VUpdaterVolumesTest, ReadOnlyOldBundleReachesTheTrash)
{
	if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
		GTEST_SKIP() << "needs root to hand the scene to nobody, and setpriv";
	MakeScene(fRoot);
	fs::create_directories(fRoot + "logs");
	fs::create_directories(fRoot + "data");
	const uid_t nobody = 65534;
	for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fRoot))
		ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
	ASSERT_EQ(::lchown(fRoot.c_str(), nobody, nobody), 0);
	const VChildRun made = RunChild("/bin/chmod", {"-R", "a-w", fOld, fNew});
	ASSERT_TRUE(WIFEXITED(made.fStatus) && WEXITSTATUS(made.fStatus) == 0) << made.fErrors;
	TakeTrees();

	std::vector<std::string> arguments{"--reuid=65534", "--regid=65534", "--clear-groups", TestingUpdater()};
	for (const std::string& argument : Arguments())
		arguments.push_back(argument);
	const VChildRun run = RunChild("/usr/bin/setpriv", arguments, Environment(), kRunBound);
	const std::vector<std::string> lines = LogLines(fRoot + "logs");
	EXPECT_TRUE(EndedAs(run.fStatus, 0)) << Ending(run.fStatus) << "\n" << run.fErrors << Joined(lines);
	EXPECT_EQ(Tree(fOld), fNewTree);
	EXPECT_EQ(Tree(fRoot + "data/Trash/files/Sample_old0001.app"), fOldTree);
	ExpectNoLeftovers();
	EXPECT_TRUE(Dialogs().empty()) << ReadWhole(fRoot + "sink");
	EXPECT_TRUE(WaitForRecord("version 2.0\n")) << ReadWhole(fRoot + "record.txt");
	RunChild("/bin/chmod", {"-R", "u+w", fRoot + "data/Trash/files"});
}

// As root with HOME naming a missing folder and no XDG_DATA_HOME, the updater makes no home folder: the old
// bundle goes to its volume's own Trash.
TEST_F(VUpdaterVolumesTest, MissingHomeIsNeverMade)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to mount a volume of the test's own";
	// A volume of its own, so that its Trash lies inside the test's folder.
	StMount volume("tmpfs", fRoot + "volume", "tmpfs", "mode=0755");
	if (!volume.GetRefusal().empty())
		GTEST_SKIP() << volume.GetRefusal();
	MakeScene(fRoot + "volume/");
	const std::string home = fRoot + "volume/nonexistent/x";
	fEnvironment.erase(std::remove_if(fEnvironment.begin(), fEnvironment.end(),
		[](const std::string& entry) { return entry.rfind("XDG_DATA_HOME=", 0) == 0; }), fEnvironment.end());

	const VChildRun run = RunChild(TestingUpdater(), Arguments(), Environment({"HOME=" + home}), kRunBound);
	const std::vector<std::string> lines = LogLines(fScene + "logs");
	EXPECT_TRUE(EndedAs(run.fStatus, 0)) << Ending(run.fStatus) << "\n" << Joined(lines);
	EXPECT_FALSE(fs::exists(fRoot + "volume/nonexistent"));
	EXPECT_EQ(Tree(fOld), fNewTree);
	EXPECT_EQ(Tree(fRoot + "volume/.Trash-0/files/Sample_old0001.app"), fOldTree);
	EXPECT_TRUE(WaitForRecord("version 2.0\n")) << ReadWhole(fScene + "record.txt");
}

// A refusal never reaches the log or the notice bare: the journal on a full volume, the staging folder on a
// read-only one, and a bundle that is a mount point are each named with the step that met the cause, at
// once, nothing moved; the mount point is never tried again nor said to be perhaps still open.
TEST_F(VUpdaterVolumesTest, RefusalsNameThePathAndTheStep)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to mount the volumes";
	enum Obstacle
	{
		kFull,  // the bundle's volume is full: the journal cannot be written
		kReadOnly,  // the bundle's volume is mounted read-only
		kMountPoint,  // the bundle is itself the root of a volume
	};
	struct Case
	{
		const char* fName;
		Obstacle fObstacle;
		std::vector<std::string> fLogged;  // after the bundle's folder, in order
	};
	const Case cases[] = {
		{"full volume", kFull, {"Up-to-date application install failed", "Update failed - ",
			"[28] The update journal {beside}/.Sample.app.velk-update could not be written: No space left on device"}},
		{"read-only volume", kReadOnly, {"Up-to-date application install failed", "Update failed - ",
			"[30] The folder {beside}/.Sample.app.velk-new-*/ that holds the copy of the new version until it takes the "
			"application's place could not be made: Read-only file system"}},
		{"mount point", kMountPoint, {"The application {beside}/Sample.app/ is a mount point", "Update failed - ",
			"The application {beside}/Sample.app/ cannot be moved aside, as it is a mount point: Device or resource busy"}},
	};
	int index = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		const std::string folder = fRoot + "refusal" + std::to_string(++index) + "/";
		MakeScene(folder);
		if (HasFatalFailure())
			return;
		const std::string beside = folder + "samples/v1";
		const std::string mounted = c.fObstacle == kMountPoint ? fOld : beside;
		const std::string kept = folder + "kept";
		fs::rename(mounted, kept);
		StMount volume("tmpfs", mounted, "tmpfs", "size=4m,mode=0755");
		if (!volume.GetRefusal().empty())
			GTEST_SKIP() << volume.GetRefusal();
		const VChildRun copied = RunChild("/bin/cp", {"-a", kept + "/.", mounted});
		ASSERT_TRUE(EndedAs(copied.fStatus, 0)) << copied.fErrors;
		if (c.fObstacle == kFull)
		{
			std::ofstream filler(beside + "/filler", std::ios::binary);
			const std::string block(4096, 'f');
			while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush())
			{
			}
		}
		if (c.fObstacle == kReadOnly)
		{
			ASSERT_EQ(::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
		}

		const VChildRun run = RunChild(TestingUpdater(), Arguments(),
			Environment({"VELK_TEST_RETRY_DELAY_MS=20", "VELK_TEST_POINT_LOG=" + PointLog()}), kRunBound);
		const std::vector<std::string> lines = LogLines(fScene + "logs");
		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		// Each piece in a later message than the one before; a '*' in it stands for any text.
		auto holds = [](const std::string& message, const std::string& piece) {
			size_t at = 0;
			for (size_t from = 0; from <= piece.size();)
			{
				const size_t star = std::min(piece.find('*', from), piece.size());
				at = message.find(piece.substr(from, star - from), at);
				if (at == std::string::npos)
					return false;
				at += star - from;
				from = star + 1;
			}
			return true;
		};
		auto next = messages.begin();
		for (std::string piece : c.fLogged)
		{
			if (const size_t at = piece.find("{beside}"); at != std::string::npos)
				piece.replace(at, 8, beside);
			next = std::find_if(next, messages.end(), [&](const std::string& message) { return holds(message, piece); });
			EXPECT_NE(next, messages.end()) << piece << "\n" << Joined(lines);
			if (next == messages.end())
				break;
			++next;
		}
		EXPECT_TRUE(EndedAs(run.fStatus, 2)) << Ending(run.fStatus) << "\n" << Joined(lines);
		EXPECT_TRUE(InOrder(messages, {"[100] The new version of the application could not be installed."})) << Joined(lines);
		EXPECT_FALSE(InOrder(LogMessages(fScene + "logs"), {"It may still be open"}, true)) << Joined(lines);
		EXPECT_EQ(CountPoints(PointLog(), "rename Sample.app"), 0) << ReadWhole(PointLog());
		EXPECT_EQ(Tree(fOld), fOldTree);
		EXPECT_EQ(CountRelaunches(), 0);
	}
}

}  // namespace velk

namespace velk {

// An application on a volume of its own (a sticky 1777 top, as removable disks often have), the home on
// another: the old bundle goes to the volume's Trash, never to one another user set up there. A shared
// .Trash of another user's is passed over for the user's own .Trash-$uid; where that one is another user's,
// or a link, the old bundle stays beside the place, whole, the run fails and the log gives the cause.
TEST_F(VUpdaterVolumesTest, VolumeTrashOfAnotherUserNeverTakesTheOldBundle)
{
	if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
		GTEST_SKIP() << "needs root to mount a volume and give entries to nobody";
	const std::string volume = fRoot + "volume";
	ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
	const StMount mounted("tmpfs", volume, "tmpfs", "mode=1777,size=64m");
	if (!mounted.GetRefusal().empty())
		GTEST_SKIP() << mounted.GetRefusal();
	const std::string own = volume + "/.Trash-0";
	struct Row
	{
		const char* fName;
		std::vector<std::string> fNeighbourMakes;  // shell commands of nobody's, in the volume
		int fExit;
		std::string fLogged;
		std::vector<std::string> fRunnerMakes = {};  // shell commands of the runner's, in the volume
	};
	const Row rows[] = {
		// A folder of the runner's renamed there by another user who may write the volume's top.
		{"the user's own a folder of the user's, 0755, holding other entries", {}, 2,
			"the Trash of this volume, '" + own + "', cannot be used: no Trash of this user's was made there (mode 0755)",
			{"mkdir -p .Trash-0/inner && chmod 0755 .Trash-0"}},
		{"a shared .Trash of another user's", {"mkdir .Trash && chmod 1777 .Trash"}, 0,
			"The old application is in the Trash at " + own + "/files/Sample_old0001.app/"},
		{"the user's own of another user's", {"mkdir .Trash-0"}, 2, "the Trash of this volume, '" + own + "', belongs to another user"},
		{"the user's own a link", {"mkdir elsewhere && chmod 777 elsewhere && ln -s elsewhere .Trash-0"}, 2,
			"the Trash of this volume, '" + own + "', is a symbolic link"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		RunChild("/bin/sh", {"-c", "rm -rf '" + volume + "'/* '" + volume + "'/.[!.]*"});
		MakeScene(volume + "/scene/");
		ASSERT_FALSE(HasFatalFailure());
		for (const std::string& commands : row.fRunnerMakes)
			ASSERT_TRUE(EndedAs(RunChild("/bin/sh", {"-c", "cd '" + volume + "' && " + commands}).fStatus, 0));
		for (const std::string& commands : row.fNeighbourMakes)
		{
			ASSERT_TRUE(EndedAs(RunChild("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
				"cd '" + volume + "' && " + commands}).fStatus, 0));
		}
		const VChildRun run = RunChild(TestingUpdater(), Arguments(),
			Environment({"HOME=" + fRoot + "home", "XDG_DATA_HOME=" + fRoot + "home/data"}), kRunBound);
		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		EXPECT_TRUE(EndedAs(run.fStatus, row.fExit)) << Ending(run.fStatus) << "\n" << Joined(messages);
		EXPECT_TRUE(InOrder(messages, {row.fLogged}, true)) << Joined(messages);
		EXPECT_EQ(Tree(fOld), fNewTree);
		EXPECT_EQ(Tree(row.fExit == 0 ? own + "/files/Sample_old0001.app" : fScene + "samples/v1/Sample_old0001.app"), fOldTree);
		// Nothing reached a folder another user made.
		EXPECT_FALSE(fs::exists(volume + "/.Trash/0"));
		EXPECT_TRUE(!fs::exists(volume + "/elsewhere") || fs::is_empty(volume + "/elsewhere"));
	}
}

}  // namespace velk
