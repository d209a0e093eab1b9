// The updater's test build stopped at every operation where it can be killed, in the order a run reaches
// them (a listing run names them), and at random moments, in several worlds: a plain update, a file system
// that cannot exchange folders, a linked place, a new executable that cannot start, no usable Trash (the old
// version then stays beside the place, whole), and
// the run that recovers itself killed at each of its own operations; also with a second run of the same
// command waiting for the lock at each point, and with the journal zeroed, cut to nothing or removed after
// each kill. After each kill the same command runs
// again (and, where that run does not end as a clean one, once more), and what a user would find is
// checked: a version that can start at the place (at the latest after the run that follows), the version
// that worked never trashed or deleted before the new one started, nothing of the updater's beside the
// place once a run succeeds, no run stuck for good, and every log line that says where a bundle stands
// true of the folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/StFatVolume.h"
#include "updater/VBundleSwapNames.h"
#include "updater/VUpdaterFaultsFixture.h"
#include "updater/VUpdaterPoints.h"

namespace velk {

namespace {

namespace fs = std::filesystem;
using namespace test;
using Trees = std::map<std::string, std::string>;

constexpr int kWorkers = 4;
constexpr int kLingerSeconds = 8;
// Set, every point of the scenarios on volumes of their own is tried, with random kills; else a sample.
constexpr const char* kFullRun = "VELK_CRASH_POINTS_FULL";

// The volume a scene lies on.
enum class EVolume
{
	kLocal,  // the test's own folder
	kOverlay,  // an overlay mounted with redirect_dir=on, the scene in its lower layer (on a tmpfs of its own):
	           // a rename copies a folder up, its inode number kept and its birth time new
	kExFat,  // exFAT through FUSE on a loop device, mounted again after each kill: its entries then get other
	         // inode numbers, and it keeps no birth time, mode, owner, link or extended attribute
};

// What a scene's trees are compared by: on exFAT the kind and bytes of each entry, elsewhere all Tree sees.
Trees Look(const std::string& path, EVolume volume)
{
	if (volume != EVolume::kExFat)
		return Tree(path);
	Trees entries;
	std::error_code error;
	if (!fs::is_directory(fs::symlink_status(path, error)))
		return entries;
	for (auto it = fs::recursive_directory_iterator(path, error); it != fs::recursive_directory_iterator(); it.increment(error))
	{
		const std::string name = it->path().lexically_relative(path).string();
		entries[name] = it->is_directory() ? std::string("folder") : ReadWhole(it->path().string());
	}
	return entries;
}

// A volume of a scene's own for the life of the object, made in folder with the template scene copied onto
// it (nothing for EVolume::kLocal). GetRefusal says why it could not be had, for the test to skip.
class StSceneVolume
{
public:
	StSceneVolume(EVolume kind, const std::string& folder, const std::string& templateFolder)
		: fKind(kind)
		, fFolder(folder)
	{
		fRefusal = _Make(templateFolder);
	}
	~StSceneVolume() { Unmount(); }
	StSceneVolume(const StSceneVolume&) = delete;
	StSceneVolume& operator=(const StSceneVolume&) = delete;

	// Where the scene lies on a volume of that kind made in folder (ending with '/').
	static std::string SceneFolder(EVolume kind, const std::string& folder)
	{
		return kind == EVolume::kOverlay ? folder + "merged/scene/" : kind == EVolume::kExFat ? folder + "volume/scene/" : folder;
	}

	const std::string& GetRefusal() const { return fRefusal; }

	// An exFAT volume mounted again (StFatVolume::Remount); empty when done or for another volume.
	std::string Remount() { return fExFat ? fExFat->Remount() : std::string(); }

	void Unmount()
	{
		fExFat.reset();
		for (auto mount = fMounts.rbegin(); mount != fMounts.rend(); ++mount)
		{
			bool unmounted = false;
			for (int attempt = 0; attempt < 100 && !unmounted; ++attempt)
			{
				unmounted = ::umount2(mount->c_str(), 0) == 0;
				if (!unmounted)
					::usleep(20000);
			}
			if (!unmounted)
				::umount2(mount->c_str(), MNT_DETACH);
		}
		fMounts.clear();
	}

private:
	static std::string _Copy(const std::vector<std::string>& arguments)
	{
		const test::VChildRun run = test::RunChild("/bin/cp", arguments, {}, 30000);
		return EndedAs(run.fStatus, 0) ? std::string() : "the scene could not be copied: " + run.fErrors;
	}

	std::string _Mount(const std::string& source, const std::string& target, const char* type, const std::string& options)
	{
		fs::create_directories(target);
		if (::mount(source.c_str(), target.c_str(), type, 0, options.c_str()) != 0)
			return std::string("mounting ") + type + " is refused here: " + std::strerror(errno);
		fMounts.push_back(target);
		return std::string();
	}

	std::string _Make(const std::string& templateFolder)
	{
		if (fKind == EVolume::kLocal)
			return std::string();
		if (::geteuid() != 0)
			return "mounting a volume needs root";
		if (fKind == EVolume::kExFat)
		{
			fExFat = std::make_unique<test::StFatVolume>(test::EFatVolumeKind::kFuseExFat, fFolder.substr(0, fFolder.size() - 1));
			if (!fExFat->GetRefusal().empty())
				return fExFat->GetRefusal();
			// exFAT keeps no owner, mode or link: the template holds none to copy.
			return _Copy({"-r", templateFolder, fFolder + "volume/scene"});
		}
		const std::string layers = fFolder + "layers/";
		std::string refused = _Mount("tmpfs", layers, "tmpfs", "mode=0755");
		for (const char* layer : {"lower", "upper", "work"})
			fs::create_directories(layers + layer);
		if (refused.empty())
			refused = _Copy({"-a", templateFolder, layers + "lower/scene"});
		if (refused.empty())
			refused = _Mount("overlay", fFolder + "merged", "overlay",
				"lowerdir=" + layers + "lower,upperdir=" + layers + "upper,workdir=" + layers + "work,redirect_dir=on");
		return refused;
	}

	EVolume fKind;
	std::string fFolder;
	std::vector<std::string> fMounts;  // in the order made
	std::unique_ptr<test::StFatVolume> fExFat;
	std::string fRefusal;
};

// A world the update runs in.
struct Scenario
{
	const char* fName;
	std::vector<std::string> fFaults;  // in the environment of every run
	bool fLinkedPlace = false;         // v1/Sample.app is a link to ../apps/Real.app, the bundle updated
	bool fCannotStart = false;         // the new executable names an interpreter that does not exist
	bool fNoTrash = false;             // a file stands where the Trash would be made
	bool fRecordLost = false;          // the journal is damaged or removed after the kill: old bundles may stay
	std::string fBundleName = "Sample.app";  // the installed bundle's name in v1
	bool fNewLingers = false;          // the new version runs on for a while once started
	EVolume fVolume = EVolume::kLocal;  // where each scene lies
};

using Point = test::VRunPoint;

// One scene: the sample bundles, the home and XDG folders, the dialog sink and the record of starts.
class Scene
{
public:
	// The scene lies in folder, or on a volume made there.
	Scene(const std::string& folder, const Scenario& scenario)
		: fFolder(StSceneVolume::SceneFolder(scenario.fVolume, folder))
		, fScenario(scenario)
		, fBase(folder)
	{
	}

	// Copies the template scene (made once per scenario) into this one's folder, on a volume of its own
	// when the scenario asks for one.
	bool MakeFrom(const std::string& templateFolder, std::string& problem)
	{
		std::error_code ignored;
		fs::create_directories(fs::path(fBase).parent_path().parent_path(), ignored);
		if (fScenario.fVolume != EVolume::kLocal)
		{
			fs::create_directories(fBase, ignored);
			fVolume = std::make_unique<StSceneVolume>(fScenario.fVolume, fBase, templateFolder);
			if (!fVolume->GetRefusal().empty())
				problem = "the scene's volume could not be made: " + fVolume->GetRefusal();
			return problem.empty();
		}
		const test::VChildRun copied = test::RunChild("/bin/cp", {"-a", templateFolder, fFolder});
		if (!EndedAs(copied.fStatus, 0))
			problem = "the scene could not be copied: " + copied.fErrors;
		return problem.empty();
	}

	// The scene's volume mounted again where the scenario asks for it (after a kill); empty when done.
	std::string Remount() { return fVolume ? fVolume->Remount() : std::string(); }
	// The scene's volume unmounted, before its folder is removed.
	void Release() { fVolume.reset(); }
	Trees Look(const std::string& path) const { return velk::Look(path, fScenario.fVolume); }

	std::string BundleName() const { return fScenario.fLinkedPlace ? "Real.app" : fScenario.fBundleName; }
	std::string Place() const { return fFolder + (fScenario.fLinkedPlace ? "samples/apps/Real.app" : "samples/v1/" + BundleName()); }
	std::string Beside() const { return fs::path(Place()).parent_path().string(); }
	std::string Outdated() const { return fFolder + "samples/v1/" + fScenario.fBundleName; }
	std::string UpToDate() const { return fFolder + "samples/v2/Sample.app"; }
	std::string Logs() const { return fFolder + "logs"; }
	std::string Journal() const { return Beside() + "/" + VBundleSwapNames(BundleName()).Journal(); }

	std::vector<std::string> Environment(const std::vector<std::string>& extra) const
	{
		std::vector<std::string> environment = test::SceneEnvironment(fFolder);
		environment.insert(environment.end(), fScenario.fFaults.begin(), fScenario.fFaults.end());
		environment.insert(environment.end(), extra.begin(), extra.end());
		return environment;
	}

	// The same command every time, with a log of this run only.
	test::VChildRun Run(const std::vector<std::string>& extra = {}) const
	{
		fs::remove_all(Logs());
		return test::RunChild(test::TestingUpdater(), {"--log-dir", Logs(), Outdated(), UpToDate()}, Environment(extra),
			test::kRunBound);
	}

	// Whether version 2.0 recorded a start; a start the opener reported reaches the record soon after.
	bool NewStarted(int waitMs) const
	{
		for (int waited = 0;; waited += 20)
		{
			if (ReadWhole(fFolder + "record.txt").find("version 2.0\n") != std::string::npos)
				return true;
			if (waited >= waitMs)
				return false;
			::usleep(20000);
		}
	}

	// Every entry beside the place and in the Trash that holds tree whole, by path.
	std::vector<std::string> FindWhole(const Trees& tree, bool inTrash) const
	{
		std::vector<std::string> found;
		const std::string folder = inTrash ? fFolder + "data/Trash/files" : Beside();
		if (!fs::is_directory(folder))
			return found;
		for (const fs::directory_entry& entry : fs::directory_iterator(folder))
		{
			if (!entry.is_symlink() && entry.is_directory() && Look(entry.path().string()) == tree)
				found.push_back(entry.path().string());
		}
		return found;
	}

	std::vector<std::string> NamesBeside() const
	{
		std::vector<std::string> names;
		for (const fs::directory_entry& entry : fs::directory_iterator(Beside()))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	const std::string fFolder;
	const Scenario& fScenario;

private:
	std::string fBase;
	std::unique_ptr<StSceneVolume> fVolume;
};

// What a run of the scenario that nothing stops ends with.
struct CleanOutcome
{
	int fExit = 0;
	Trees fPlace;
	std::string fListing;  // the points it passed
	int fMilliseconds = 0;
};

std::string Describe(const test::VChildRun& run, const Scene& scene)
{
	return Ending(run.fStatus) + "\n" + Joined(test::LogLines(scene.Logs()));
}

}  // namespace

class VUpdaterCrashPointTest : public test::VUpdaterRunTest
{
protected:
	// Makes the scenario's template scene: the sample bundles (the installed tree with an extended
	// attribute), moved behind a link or given a broken executable as the scenario asks, and the trees of
	// both versions as they are made.
	void MakeTemplate(const Scenario& scenario, const std::string& folder)
	{
		MakeScene(folder);
		ASSERT_FALSE(HasFatalFailure());
		const std::string attributed = fOld + "/" + test::kAttributeFile;
		ASSERT_EQ(::lsetxattr(attributed.c_str(), test::kAttributeName, test::kAttributeValue,
					  std::strlen(test::kAttributeValue), 0), 0);
		if (scenario.fCannotStart)
			std::ofstream(fNew + "/Contents/MacOS/Sample", std::ios::trunc) << "#!/nonexistent/sh\n";
		if (scenario.fNewLingers)
			std::ofstream(fNew + "/Contents/MacOS/Sample", std::ios::app) << "sleep " << kLingerSeconds << "\n";
		if (scenario.fNoTrash)
		{
			fs::create_directories(folder + "data");
			std::ofstream(folder + "data/Trash") << "a file where the Trash should be";
		}
		// exFAT keeps no link: the bundles hold what their links name.
		if (scenario.fVolume == EVolume::kExFat)
		{
			const test::VChildRun flattened = test::RunChild("/bin/cp", {"-RL", folder + "samples", folder + "flat"});
			ASSERT_TRUE(EndedAs(flattened.fStatus, 0)) << flattened.fErrors;
			fs::remove_all(folder + "samples");
			fs::rename(folder + "flat", folder + "samples");
		}
		fVolume = scenario.fVolume;
		fOldTree = Look(fOld);
		fNewTree = Look(fNew);
		if (scenario.fBundleName != "Sample.app")
			fs::rename(fOld, folder + "samples/v1/" + scenario.fBundleName);
		if (scenario.fLinkedPlace)
		{
			fs::create_directories(folder + "samples/apps");
			fs::rename(fOld, folder + "samples/apps/Real.app");
			fs::create_directory_symlink("../apps/Real.app", fOld);
		}
	}

	// A clean run in a scene of its own, listing its points.
	CleanOutcome RunClean(const Scenario& scenario, const std::string& templateFolder, const std::string& folder)
	{
		CleanOutcome outcome;
		Scene scene(folder, scenario);
		std::string problem;
		EXPECT_TRUE(scene.MakeFrom(templateFolder, problem)) << problem;
		const long start = test::NowMilliseconds();
		const test::VChildRun run = scene.Run({"VELK_TEST_POINT_LOG=" + folder + "points"});
		outcome.fMilliseconds = int(test::NowMilliseconds() - start);
		outcome.fExit = WIFEXITED(run.fStatus) ? WEXITSTATUS(run.fStatus) : -1;
		outcome.fPlace = Look(scene.Place());
		outcome.fListing = ReadWhole(folder + "points");
		const int expected = scenario.fCannotStart || scenario.fNoTrash ? 2 : 0;
		EXPECT_EQ(outcome.fExit, expected) << scenario.fName << ": " << Describe(run, scene);
		EXPECT_EQ(outcome.fPlace, scenario.fCannotStart ? fOldTree : fNewTree) << scenario.fName;
		// The same command again, twice, on what a complete run leaves: it ends the same way each time.
		std::vector<std::string> problems;
		for (const char* when : {"run again after a clean run", "run twice after a clean run"})
		{
			const test::VChildRun again = scene.Run();
			CheckNothingLost(scene, when, problems);
			CheckSettled(scene, again, outcome, when, problems);
		}
		EXPECT_TRUE(problems.empty()) << Joined(problems);
		return outcome;
	}

	// What a user finds after any run: the version that worked is at the place or beside it, unless the new
	// one started (then it may be in the Trash; where there is none, it stays beside).
	void CheckNothingLost(const Scene& scene, const char* when, std::vector<std::string>& problems) const
	{
		const bool atPlace = Look(scene.Place()) == fOldTree;
		const bool beside = !scene.FindWhole(fOldTree, false).empty();
		const bool trashed = !scene.FindWhole(fOldTree, true).empty();
		if (atPlace || beside)
			return;
		if (!scene.NewStarted(3000))
			problems.push_back(std::string(when) + ": the version that worked is " + (trashed ? "in the Trash" : "gone") +
				" though the new one never started");
		else if (!trashed)
			problems.push_back(std::string(when) + ": the version that worked is gone");
	}

	// After a run that ended as a clean run ends: the place holds what a clean run leaves, and beside it
	// nothing of the updater's but what that run keeps (the copy that could not start).
	void CheckSettled(const Scene& scene, const test::VChildRun& run, const CleanOutcome& clean, const char* when,
		std::vector<std::string>& problems) const
	{
		if (!EndedAs(run.fStatus, clean.fExit))
		{
			problems.push_back(std::string(when) + ": ended with " + Describe(run, scene));
			return;
		}
		if (Look(scene.Place()) != clean.fPlace)
			problems.push_back(std::string(when) + ": the place does not hold what a clean run leaves");
		// The mark of a staging copy never travels into the installed bundle.
		for (const char* mark : {"trusted.velk.staging", "user.velk.staging"})
		{
			if (::lgetxattr(scene.Place().c_str(), mark, nullptr, 0) >= 0)
				problems.push_back(std::string(when) + ": the application at the place bears " + mark);
		}
		int failedCopies = 0;
		const VBundleSwapNames names(scene.BundleName());
		// Where nothing proves that the updater made an entry (exFAT: no birth time, generation nor mark), a
		// bundle it would have deleted or trashed is kept under an "old" or "failed" name instead, whole.
		const bool unproven = scene.fScenario.fVolume == EVolume::kExFat;
		for (const std::string& name : scene.NamesBeside())
		{
			// With its record lost, an old bundle is kept beside the place rather than guessed at, whole; where
			// no Trash takes it, it stays there, whole.
			const bool old = names.CounterOf(name, "old") > 0;
			const bool failed = names.CounterOf(name, "failed") > 0;
			const bool mayKeep =
				(old && (scene.fScenario.fRecordLost || scene.fScenario.fNoTrash)) || (unproven && (old || failed));
			const Trees kept = mayKeep ? Look(scene.Beside() + "/" + name) : Trees();
			// A failed copy kept there is whatever the copy held when nothing could delete it (an unfinished copy
			// a deletion left, on exFAT); an old bundle, never anything but whole.
			if (name.find(".velk") != std::string::npos || (old && kept != fOldTree && kept != fNewTree))
				problems.push_back(std::string(when) + ": left beside the place: " + name);
			failedCopies += failed ? 1 : 0;
		}
		const int expected = scene.fScenario.fCannotStart ? 1 : 0;
		if (unproven ? failedCopies < expected : failedCopies != expected)
			problems.push_back(std::string(when) + ": " + std::to_string(failedCopies) + " failed copies beside the place");
		const std::string info = scene.fFolder + "data/Trash/info";
		if (fs::is_directory(info))
		{
			for (const fs::directory_entry& entry : fs::directory_iterator(info))
			{
				const std::string name = entry.path().filename().string();
				const std::string item = name.substr(0, name.size() - std::strlen(".trashinfo"));
				if (!fs::exists(fs::symlink_status(scene.fFolder + "data/Trash/files/" + item)))
					problems.push_back(std::string(when) + ": orphan Trash record " + name);
			}
		}
		if (scene.fScenario.fLinkedPlace && fs::read_symlink(scene.Outdated()) != "../apps/Real.app")
			problems.push_back(std::string(when) + ": the link to the place was changed");
	}

	// Every log line of the run that says where a bundle stands, or what was deleted, checked against the
	// folder as the run left it; the run stopped before anything moved again.
	void CheckClaims(const Scene& scene, std::vector<std::string>& problems) const
	{
		auto strip = [](std::string path) {
			while (path.size() > 1 && path.back() == '/')
				path.pop_back();
			return path;
		};
		auto after = [](const std::string& message, const std::string& piece, const std::string& end) {
			const size_t at = message.find(piece);
			if (at == std::string::npos)
				return std::string();
			const size_t from = at + piece.size();
			const size_t to = end.empty() ? std::string::npos : message.find(end, from);
			return message.substr(from, to == std::string::npos ? std::string::npos : to - from);
		};
		struct Claim
		{
			const char* fPiece;
			const char* fEnd;
			std::function<bool(const std::string&)> fHolds;
		};
		const Claim claims[] = {
			{"The outdated application is back at ", ";", [&](const std::string& path) { return Look(path) == fOldTree; }},
			// The errors' texts, as the notice shows them.
			{"the outdated version is back at '", "'", [&](const std::string& path) { return Look(path) == fOldTree; }},
			{"the up-to-date one, which could not start, is kept at ", "", [&](const std::string& path) { return Look(path) == fNewTree; }},
			{"The outdated application of the interrupted update is kept at ", "",
				[&](const std::string& path) { return Look(path) == fOldTree; }},
			{"the up-to-date copy stays at ", "", [&](const std::string& path) { return Look(path) == fNewTree; }},
			{"The outdated application beside the place is kept at ", ": no birth time",
				[&](const std::string& path) { return Look(path) == fOldTree; }},
			{"A copy of the up-to-date application, whole or in part, is kept beside the application's place at ", ": no mark",
				[](const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }},
			{"The unfinished copy is kept at ", ": no birth time",
				[](const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }},
			{"An unfinished copy is kept beside the application's place at ", ": no mark",
				[](const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }},
			{"An outdated application is left beside the application's place at ", "",
				[](const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }},
			{"Deleted ", ", left by process", [](const std::string& path) { return !fs::exists(fs::symlink_status(path)); }},
			{"Keeping ", ", left by process", [](const std::string& path) { return fs::exists(fs::symlink_status(path)); }},
		};
		for (const std::string& message : LogMessages(scene.Logs()))
		{
			for (const Claim& claim : claims)
			{
				if (message.rfind(claim.fPiece, 0) != 0 && message.find(std::string("; ") + claim.fPiece) == std::string::npos)
					continue;
				const std::string path = strip(after(message, claim.fPiece, claim.fEnd));
				if (!path.empty() && !claim.fHolds(path))
					problems.push_back("untrue: " + message);
			}
		}
	}

	// One point: in a scene of its own, the run killed there, then the same command, paused at its first copy
	// so that what its recovery logged is checked against the folder before the update goes on, then, when
	// that run did not end as a clean run ends, the same command once more, which must.
	std::vector<std::string> CheckPoint(const Scenario& scenario, const std::string& templateFolder,
		const std::string& folder, const CleanOutcome& clean, const std::vector<std::string>& firstKill,
		const std::function<void(Scene&)>& stop)
	{
		std::vector<std::string> problems;
		Scene scene(folder + "scene/", scenario);
		std::string problem;
		if (!scene.MakeFrom(templateFolder, problem))
			return {problem};
		for (const std::string& kill : firstKill)
		{
			const test::VChildRun killed = scene.Run({"VELK_TEST_KILL_AT=" + kill});
			if (!EndedAs(killed.fStatus, test::kKilled))
				return {"the run was not killed at " + kill + ": " + Describe(killed, scene)};
		}
		stop(scene);
		// A volume whose identities do not last is mounted again, as after a reboot or a replug.
		if (const std::string refused = scene.Remount(); !refused.empty())
			return {"the volume could not be mounted again: " + refused};
		CheckNothingLost(scene, "killed", problems);

		const std::string pause = folder + "paused";
		fs::remove_all(scene.Logs());
		test::VChildProcess again(test::TestingUpdater(), {"--log-dir", scene.Logs(), scene.Outdated(), scene.UpToDate()},
			scene.Environment({"VELK_TEST_PAUSE_AT=copy:*", "VELK_TEST_PAUSE_FILE=" + pause}));
		if (!again.Start())
			return {"the run again could not start"};
		// Paused (its recovery done, its log written out) or ended.
		const long end = test::NowMilliseconds() + test::kRunBound;
		bool paused = false;
		while (!paused && !HasEnded(again.GetPid()) && test::NowMilliseconds() < end)
		{
			paused = fs::exists(pause) && Logged(scene, "Proceeding with up-to-date application install...");
			::usleep(10000);
		}
		if (paused)
		{
			CheckClaims(scene, problems);
			CheckNothingLost(scene, "recovered", problems);
		}
		fs::remove(pause);
		test::VChildRun run;
		run.fStatus = again.Wait(test::kRunBound);
		if (!paused)
			CheckClaims(scene, problems);
		CheckNothingLost(scene, "run again", problems);
		std::vector<std::string> unsettled;
		CheckSettled(scene, run, clean, "run again", unsettled);
		if (!unsettled.empty() && std::getenv("VELK_CRASH_POINTS_DEBUG") != nullptr)
			unsettled.push_back(Joined(test::LogLines(scene.Logs())));

		// A run that settled leaves what a clean run leaves, from which the same command was run again with
		// the clean run; one that did not must be put right by the run that follows.
		if (!unsettled.empty())
		{
			const test::VChildRun twice = scene.Run();
			CheckNothingLost(scene, "run twice", problems);
			const size_t before = problems.size();
			CheckSettled(scene, twice, clean, "run twice", problems);
			if (problems.size() != before)
				problems.insert(problems.end(), unsettled.begin(), unsettled.end());
		}
		scene.Release();
		fs::remove_all(folder);
		return problems;
	}

	static bool Logged(const Scene& scene, const std::string& message)
	{
		const std::vector<std::string> messages = LogMessages(scene.Logs());
		return std::find(messages.begin(), messages.end(), message) != messages.end();
	}

	// Runs the checks on a few threads, each point in scenes of its own, and reports every problem by point.
	void CheckAll(const std::vector<std::pair<std::string, std::function<std::vector<std::string>(const std::string&)>>>& checks)
	{
		std::atomic<size_t> next{0};
		std::mutex lock;
		std::vector<std::string> report;
		std::vector<std::thread> workers;
		for (int worker = 0; worker < kWorkers; ++worker)
		{
			workers.emplace_back([&] {
				for (size_t index = next++; index < checks.size(); index = next++)
				{
					const std::vector<std::string> problems = checks[index].second(fRoot + "p" + std::to_string(index) + "/");
					const std::lock_guard<std::mutex> guard(lock);
					for (const std::string& problem : problems)
						report.push_back(checks[index].first + ": " + problem);
				}
			});
		}
		for (std::thread& worker : workers)
			worker.join();
		CollectOrphans();
		EXPECT_TRUE(report.empty()) << report.size() << " problems:\n" << Joined(report);
	}

	// The scenario's template scene, and a clean run in a scene of its own with the points it passed. False
	// with fSkipped set when the scenario's volume cannot be had here.
	bool Prepare(const Scenario& scenario, const std::string& templateFolder, CleanOutcome& clean, std::vector<Point>& points)
	{
		MakeTemplate(scenario, templateFolder);
		if (HasFatalFailure())
			return false;
		if (scenario.fVolume != EVolume::kLocal)
		{
			const StSceneVolume probe(scenario.fVolume, fRoot + "probe/", templateFolder);
			fSkipped = probe.GetRefusal();
			if (!fSkipped.empty())
				return false;
		}
		clean = RunClean(scenario, templateFolder, fRoot + "clean/");
		points = PointsOf(clean.fListing);
		EXPECT_GE(points.size(), 20u) << clean.fListing;
		return points.size() >= 20u;
	}

	// Every point of the scenario, then random moments of a run. With sampled, unless kFullRun is set, the
	// points where a file of the bundle is copied are left out but for the first, and no random moment is.
	void CheckScenario(const Scenario& scenario, int randomKills, bool sampled = false)
	{
		const std::string templateFolder = fRoot + "template/";
		CleanOutcome clean;
		std::vector<Point> points;
		if (!Prepare(scenario, templateFolder, clean, points))
		{
			if (!fSkipped.empty())
				GTEST_SKIP() << fSkipped;
			return;
		}
		const size_t listed = points.size();
		if (sampled && std::getenv(kFullRun) == nullptr)
		{
			bool copied = false;
			points.erase(std::remove_if(points.begin(), points.end(), [&](const Point& point) {
				const bool copy = point.fSpec.rfind("copy:", 0) == 0;
				const bool drop = copy && copied;
				copied = copied || copy;
				return drop;
			}), points.end());
			randomKills = 0;
		}
		std::vector<std::pair<std::string, std::function<std::vector<std::string>(const std::string&)>>> checks;
		for (const Point& point : points)
		{
			checks.emplace_back(point.fLabel, [&, point](const std::string& folder) {
				return CheckPoint(scenario, templateFolder, folder, clean, {point.fSpec}, [](Scene&) {});
			});
		}
		std::mt19937 random(20261211);
		std::uniform_int_distribution<int> moment(0, std::max(clean.fMilliseconds, 1));
		for (int kill = 0; kill < randomKills; ++kill)
		{
			const int delay = moment(random);
			checks.emplace_back("killed after " + std::to_string(delay) + " ms", [&, delay](const std::string& folder) {
				return CheckPoint(scenario, templateFolder, folder, clean, {}, [&, delay](Scene& scene) {
					fs::remove_all(scene.Logs());
					test::VChildProcess child(test::TestingUpdater(), {"--log-dir", scene.Logs(), scene.Outdated(), scene.UpToDate()},
						scene.Environment({}));
					if (!child.Start())
						return;
					::usleep(useconds_t(delay) * 1000);
					child.Signal(SIGKILL);
					child.Wait(test::kRunBound);
				});
			});
		}
		std::cout << "[ points   ] " << scenario.fName << ": " << points.size() << " of " << listed << " points, "
				  << randomKills << " random kills, a clean run takes " << clean.fMilliseconds << " ms" << std::endl;
		CheckAll(checks);
	}

	void CheckSecondWaiting(const Scenario& scenario);
	void CheckRecordDamaged(Scenario scenario);

	Trees Look(const std::string& path) const { return velk::Look(path, fVolume); }

	Trees fOldTree;
	Trees fNewTree;
	EVolume fVolume = EVolume::kLocal;
	std::string fSkipped;  // why the scenario's volume cannot be had here
};

// Every point of the scenario with a second run of the same command waiting for the lock: the first is
// stopped there (as a stopped process, not killed yet), the second starts and waits, then the first is
// killed. The second either ran the whole update itself (the first was stopped before it took the lock) or
// ended with 'UPRy' 15 (the first had recorded nothing yet) or 18 (it finished or undid what the first
// recorded, and says so); the run after it settles as a clean run does.
void VUpdaterCrashPointTest::CheckSecondWaiting(const Scenario& scenario)
{
	const std::string templateFolder = fRoot + "template/";
	CleanOutcome clean;
	std::vector<Point> points;
	if (!Prepare(scenario, templateFolder, clean, points))
		return;
	std::atomic<int> refusals{0};
	std::vector<std::pair<std::string, std::function<std::vector<std::string>(const std::string&)>>> checks;
	for (const Point& point : points)
	{
		checks.emplace_back(point.fLabel + ", a second run waiting", [&, point](const std::string& folder) {
			std::vector<std::string> seen;
			std::vector<std::string> problems = CheckPoint(scenario, templateFolder, folder, clean, {}, [&](Scene& scene) {
				test::VChildProcess first(test::TestingUpdater(), {"--log-dir", scene.Logs(), scene.Outdated(), scene.UpToDate()},
					scene.Environment({"VELK_TEST_KILL_AT=" + point.fSpec, "VELK_TEST_KILL_SIGNAL=" + std::to_string(SIGSTOP)}));
				if (!first.Start())
					return seen.push_back("the first run could not start");
				const long end = test::NowMilliseconds() + test::kRunBound;
				while (!IsStopped(first.GetPid()) && !HasEnded(first.GetPid()) && test::NowMilliseconds() < end)
					::usleep(5000);
				if (!IsStopped(first.GetPid()))
					return seen.push_back("the first run did not stop at " + point.fSpec);
				const std::string logs = scene.fFolder + "second-logs";
				test::VChildProcess second(test::TestingUpdater(), {"--log-dir", logs, scene.Outdated(), scene.UpToDate()},
					scene.Environment({}));
				if (!second.Start())
					return seen.push_back("the second run could not start");
				// Long enough for the second to reach the lock and wait on it.
				::usleep(700000);
				first.Signal(SIGKILL);
				first.Wait(test::kRunBound);
				const int status = second.Wait(test::kRunBound);
				const std::vector<std::string> messages = LogMessages(logs);
				// Refused as another update under way, or, once it recovered what the first left, with what it did.
				const bool refused = std::find_if(messages.begin(), messages.end(), [](const std::string& message) {
					return message.find("[15] ") != std::string::npos || message.find("[18] ") != std::string::npos;
				}) != messages.end();
				refusals += EndedAs(status, 2) && refused ? 1 : 0;
				if (!EndedAs(status, clean.fExit) && !(EndedAs(status, 2) && refused))
					seen.push_back("the second run ended with " + Ending(status) + "\n" + Joined(test::LogLines(logs)));
				CheckNothingLost(scene, "the second run ended", seen);
				fs::remove_all(logs);
			});
			problems.insert(problems.end(), seen.begin(), seen.end());
			return problems;
		});
	}
	CheckAll(checks);
	std::cout << "[ points   ] " << scenario.fName << ", a second run waiting: " << points.size() << " points, "
			  << refusals.load() << " refused as another update under way or recovered" << std::endl;
	// Past its first points the first run holds the lock: the second waits, then refuses.
	EXPECT_GE(size_t(refusals.load()) * 2, points.size());
}

// Every point of the scenario, the journal then zeroed, cut to nothing or removed before the same command
// runs again: a record it cannot read is named in the log, nothing it cannot prove its own is deleted, and
// the runs that follow settle, any old bundle kept beside the place whole.
void VUpdaterCrashPointTest::CheckRecordDamaged(Scenario scenario)
{
	scenario.fRecordLost = true;
	const std::string templateFolder = fRoot + "template/";
	CleanOutcome clean;
	std::vector<Point> points;
	if (!Prepare(scenario, templateFolder, clean, points))
		return;
	struct Damage
	{
		const char* fName;
		std::function<void(const std::string& journal)> fDo;
	};
	const Damage damages[] = {
		{"zeroed",
			[](const std::string& journal) {
				std::error_code missing;
				const uintmax_t size = fs::file_size(journal, missing);
				if (!missing)
					std::ofstream(journal, std::ios::binary | std::ios::trunc) << std::string(size_t(size), '\0');
			}},
		{"cut to nothing",
			[](const std::string& journal) {
				std::error_code missing;
				fs::resize_file(journal, 0, missing);
			}},
		{"missing", [](const std::string& journal) { fs::remove(journal); }},
	};
	std::vector<std::pair<std::string, std::function<std::vector<std::string>(const std::string&)>>> checks;
	for (const Damage& damage : damages)
	{
		for (const Point& point : points)
		{
			checks.emplace_back(point.fLabel + ", the record " + damage.fName, [&, point](const std::string& folder) {
				return CheckPoint(scenario, templateFolder, folder, clean, {point.fSpec},
					[&](Scene& scene) { damage.fDo(scene.Journal()); });
			});
		}
	}
	std::cout << "[ points   ] " << scenario.fName << ", the record damaged: " << points.size() << " points × "
			  << std::size(damages) << " damages" << std::endl;
	CheckAll(checks);
}

TEST_F(VUpdaterCrashPointTest, PlainUpdate)
{
	CheckScenario({"plain update", {}}, 6);
}

TEST_F(VUpdaterCrashPointTest, FileSystemThatCannotExchange)
{
	CheckScenario({"no exchange", {"VELK_RENAME_FLAGS_REFUSED=1"}}, 2);
}

TEST_F(VUpdaterCrashPointTest, LinkedPlace)
{
	Scenario scenario{"linked place", {"VELK_RENAME_FLAGS_REFUSED=1"}};
	scenario.fLinkedPlace = true;
	CheckScenario(scenario, 2);
}

TEST_F(VUpdaterCrashPointTest, NewExecutableThatCannotStart)
{
	Scenario scenario{"cannot start", {}};
	scenario.fCannotStart = true;
	CheckScenario(scenario, 2);
}

TEST_F(VUpdaterCrashPointTest, NoUsableTrash)
{
	Scenario scenario{"no Trash", {}};
	scenario.fNoTrash = true;
	CheckScenario(scenario, 2);
}

// The run that recovers killed in turn at each of its own operations, up to the first record of the update
// it then makes, after a first run killed in each state that recovery acts on.
TEST_F(VUpdaterCrashPointTest, RecoveryKilled)
{
	const Scenario scenario{"recovery killed", {}};
	const std::string templateFolder = fRoot + "template/";
	MakeTemplate(scenario, templateFolder);
	ASSERT_FALSE(HasFatalFailure());
	const CleanOutcome clean = RunClean(scenario, templateFolder, fRoot + "clean/");
	// One kill in each state that recovery acts on: swapping with the old bundle at the staging name, then
	// aside; installed; installed with the session of the start recorded, during the opener's watch;
	// started, at the Trash.
	const std::vector<std::string> firstKills = {"rename:.Sample.app.velk-new-*#1", "journal:.Sample.app.velk-update#3",
		"open:Sample.app#1", "trash:Sample_old0001.app#1"};
	for (const std::string& kill : firstKills)
		ASSERT_NE(clean.fListing.find(kill.substr(kill.find(':') + 1, kill.find_first_of("*#") - kill.find(':') - 1)), std::string::npos) << kill;
	std::vector<std::pair<std::string, std::function<std::vector<std::string>(const std::string&)>>> checks;
	size_t count = 0;
	for (const std::string& first : firstKills)
	{
		// The recovering run's own points, listed by a run after the same first kill.
		Scene listing(fRoot + "listing" + std::to_string(count++) + "/", scenario);
		std::string problem;
		ASSERT_TRUE(listing.MakeFrom(templateFolder, problem)) << problem;
		ASSERT_TRUE(EndedAs(listing.Run({"VELK_TEST_KILL_AT=" + first}).fStatus, test::kKilled)) << first;
		listing.Run({"VELK_TEST_POINT_LOG=" + listing.fFolder + "points"});
		const std::string points = ReadWhole(listing.fFolder + "points");
		// Up to the second journal write: the record cleared, then the first record of the new update.
		size_t journals = 0;
		size_t limit = 0;
		for (const Point& point : PointsOf(points))
		{
			++limit;
			if (point.fSpec.rfind("journal:", 0) == 0 && ++journals == 2)
				break;
		}
		for (const Point& point : PointsOf(points, limit))
		{
			checks.emplace_back(first + " then " + point.fLabel, [&, first, point](const std::string& folder) {
				return CheckPoint(scenario, templateFolder, folder, clean, {first, point.fSpec}, [](Scene&) {});
			});
		}
	}
	std::cout << "[ points   ] " << scenario.fName << ": " << firstKills.size() << " first kills, " << checks.size()
			  << " points of the recovering run" << std::endl;
	CheckAll(checks);
}

// The second of two runs of the same command waiting while the first is stopped at each point, then killed.
TEST_F(VUpdaterCrashPointTest, SecondRunWaiting)
{
	CheckSecondWaiting({"plain update", {}});
}

TEST_F(VUpdaterCrashPointTest, SecondRunWaitingNewExecutableThatCannotStart)
{
	Scenario scenario{"cannot start", {}};
	scenario.fCannotStart = true;
	CheckSecondWaiting(scenario);
}

// The record zeroed, cut to nothing or removed after a kill at each point.
TEST_F(VUpdaterCrashPointTest, RecordDamaged)
{
	CheckRecordDamaged({"plain update", {}});
}

// On an overlay mounted with redirect_dir=on, the bundles in its lower layer, the swap's renames copy the
// folders up: their inode numbers stay and their birth times change, so that recovery knows the bundles
// by what they hold. In CI, a sample of the points (VELK_CRASH_POINTS_FULL for all, with random kills).
TEST_F(VUpdaterCrashPointTest, OverlayWithRedirectDir)
{
	Scenario scenario{"overlay with redirect_dir", {}};
	scenario.fVolume = EVolume::kOverlay;
	CheckScenario(scenario, 2, true);
}

TEST_F(VUpdaterCrashPointTest, OverlayWithRedirectDirNewExecutableThatCannotStart)
{
	Scenario scenario{"overlay with redirect_dir, cannot start", {}};
	scenario.fVolume = EVolume::kOverlay;
	scenario.fCannotStart = true;
	CheckScenario(scenario, 2, true);
}

// exFAT through FUSE, mounted again between each kill and the run that follows, as after a reboot or a
// replug: its entries come back under other inode numbers, one bundle's old number now another's, and it
// keeps no birth time, generation or mark, so nothing proves what the updater made. In CI, a sample of the
// points (VELK_CRASH_POINTS_FULL for all, with random kills).
TEST_F(VUpdaterCrashPointTest, ExFatMountedAgain)
{
	Scenario scenario{"exFAT mounted again", {}};
	scenario.fVolume = EVolume::kExFat;
	CheckScenario(scenario, 2, true);
}

TEST_F(VUpdaterCrashPointTest, ExFatMountedAgainNewExecutableThatCannotStart)
{
	Scenario scenario{"exFAT mounted again, cannot start", {}};
	scenario.fVolume = EVolume::kExFat;
	scenario.fCannotStart = true;
	CheckScenario(scenario, 2, true);
}

}  // namespace velk

namespace velk {

// A ':' in the bundle's name, which a native path reads as '/': recorded as its bytes and recovered at every
// point, with a new version that cannot start, so that each swap back is recorded and finished too.
TEST_F(VUpdaterCrashPointTest, NameWithAColon)
{
	Scenario scenario{"name with a colon", {}};
	scenario.fBundleName = "Sample: Pro.app";
	scenario.fCannotStart = true;
	CheckScenario(scenario, 2);
}

// The longest name a folder entry may have: the updater's own names beside it are shortened, and the sweep
// and recovery still find them at every point.
TEST_F(VUpdaterCrashPointTest, LongestBundleName)
{
	Scenario scenario{"longest name", {}};
	scenario.fBundleName = std::string(251, 'n') + ".app";
	CheckScenario(scenario, 2);
}

// The new version runs on once started. Killed during the opener's watch, before the start is recorded,
// the next run waits until the session recorded for it has run past the watch's period, and goes on as
// from the start: the old version to the Trash, the running new one kept.
TEST_F(VUpdaterCrashPointTest, NewVersionRunning)
{
	// The opener's watch, and the wait of the run that recovers, shortened: each run of the scenario would
	// otherwise watch the running version for 2 s.
	Scenario scenario{"new version running", {"VELK_TEST_START_GRACE_MS=600"}};
	scenario.fNewLingers = true;
	const std::string templateFolder = fRoot + "template/";
	MakeTemplate(scenario, templateFolder);
	ASSERT_FALSE(HasFatalFailure());
	Scene scene(fRoot + "killed/", scenario);
	std::string problem;
	ASSERT_TRUE(scene.MakeFrom(templateFolder, problem)) << problem;
	const test::VChildRun killed = scene.Run({"VELK_TEST_KILL_AT=open:Sample.app"});
	ASSERT_TRUE(EndedAs(killed.fStatus, test::kKilled)) << Describe(killed, scene);
	const test::VChildRun again = scene.Run();
	const std::vector<std::string> messages = LogMessages(scene.Logs());
	EXPECT_TRUE(EndedAs(again.fStatus, 0)) << Describe(again, scene);
	EXPECT_TRUE(InOrder(messages, {"Recovering the update interrupted in process", "Waiting until the up-to-date application",
		"for longer than the 600 ms a start is watched: it started", "started: the interrupted update goes on as started",
		"Moving the old application", "Interrupted update recovered"}, true)) << Joined(messages);
	EXPECT_EQ(Tree(scene.Place()), fNewTree);
	EXPECT_EQ(scene.FindWhole(fOldTree, true).size(), 1u);
	// The first start of the new version still runs, its script never deleted under it.
	const std::string record = ReadWhole(scene.fFolder + "record.txt");
	const size_t started = record.find("version 2.0\npid ");
	ASSERT_NE(started, std::string::npos) << record;
	const std::string pid = record.substr(started + 16, record.find('\n', started + 16) - started - 16);
	std::error_code error;
	const std::string script = fs::read_symlink("/proc/" + pid + "/fd/255", error).string();
	EXPECT_FALSE(error) << "the first start of the new version no longer runs";
	EXPECT_EQ(script.find("(deleted)"), std::string::npos) << script;
	// Every other point too, the new version running on.
	CheckScenario(scenario, 2);
}

// On ext4, the run killed before it records the start; the user then deletes the application at the place
// and puts a copy of their own there, which takes the freed inode number. The next run must not take it
// for the copy the record names: what the user put there is never deleted.
TEST_F(VUpdaterCrashPointTest, InodeNumberReusedOnExt4)
{
	const char* losetup = "/usr/sbin/losetup";
	const char* mkfs = "/usr/sbin/mkfs.ext4";
	if (::geteuid() != 0 || ::access(losetup, X_OK) != 0 || ::access(mkfs, X_OK) != 0)
		GTEST_SKIP() << "needs root, losetup and mkfs.ext4";
	const Scenario scenario{"inode reuse", {}};
	const std::string templateFolder = fRoot + "template/";
	MakeTemplate(scenario, templateFolder);
	ASSERT_FALSE(HasFatalFailure());
	const std::string image = fRoot + "volume.img";
	const std::string volume = fRoot + "volume";
	fs::create_directories(volume);
	std::ofstream(image, std::ios::binary).close();
	fs::resize_file(image, 64 << 20);
	ASSERT_TRUE(EndedAs(test::RunChild(mkfs, {"-q", "-F", image}).fStatus, 0));
	const test::VChildRun attached = test::RunChild(losetup, {"--find", "--show", image});
	const std::string device = attached.fOutput.substr(0, attached.fOutput.find('\n'));
	if (!EndedAs(attached.fStatus, 0) || device.empty())
		GTEST_SKIP() << "loop devices are refused here";
	if (::mount(device.c_str(), volume.c_str(), "ext4", 0, nullptr) != 0)
	{
		test::RunChild(losetup, {"--detach", device});
		GTEST_SKIP() << "ext4 mounts are refused here";
	}
	Scene scene(volume + "/scene/", scenario);
	std::string problem;
	EXPECT_TRUE(scene.MakeFrom(templateFolder, problem)) << problem;
	const test::VChildRun killed = scene.Run({"VELK_TEST_KILL_AT=journal:.Sample.app.velk-update#4"});
	EXPECT_TRUE(EndedAs(killed.fStatus, test::kKilled)) << Describe(killed, scene);

	struct stat copy;
	ASSERT_EQ(::lstat(scene.Place().c_str(), &copy), 0);
	fs::remove_all(scene.Place());
	fs::create_directory(scene.Place());
	EXPECT_TRUE(EndedAs(test::RunChild("/bin/cp", {"-a", templateFolder + "samples/v2/Sample.app/.", scene.Place()}).fStatus, 0));
	std::ofstream(scene.Place() + "/Contents/Resources/Mine.txt") << "the user's own";
	struct stat mine;
	ASSERT_EQ(::lstat(scene.Place().c_str(), &mine), 0);
	const bool reused = mine.st_ino == copy.st_ino;
	std::cout << "[ inode    ] the user's copy " << (reused ? "took" : "did not take") << " the freed inode " << copy.st_ino << std::endl;
	EXPECT_TRUE(reused) << "the test proves less: ext4 gave another inode";

	const test::VChildRun again = scene.Run();
	EXPECT_TRUE(EndedAs(again.fStatus, 0)) << Describe(again, scene);
	// The user's copy is at the place, beside it, or in the Trash, whole with their file.
	size_t found = 0;
	for (auto it = fs::recursive_directory_iterator(volume); it != fs::recursive_directory_iterator(); ++it)
		found += it->path().filename() == "Mine.txt" && ReadWhole(it->path().string()) == "the user's own" ? 1 : 0;
	EXPECT_EQ(found, 1u) << Describe(again, scene);
	for (const std::string& message : LogMessages(scene.Logs()))
		EXPECT_EQ(message.rfind("Deleting the unfinished copy", 0), std::string::npos) << message;
	::umount2(volume.c_str(), MNT_DETACH);
	test::RunChild(losetup, {"--detach", device});
}

}  // namespace velk
