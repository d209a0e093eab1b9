// Another user who may write the bundle's folder plays at every point where the crash-point test kills the
// updater (each journal write, rename, mark, copy, flush and Trash step, the lock's making): the run is
// stopped there, the neighbour makes one move, and the run goes on. The moves: the entry the run has just
// checked exchanged with a victim folder; a link, a FIFO or a file of the neighbour's planted at each name
// the run is about to make; a lock held on every file the neighbour can open. The settings: root and a plain
// user (daemon), each in a sticky 1777 folder and in a 0775 folder shared with the neighbour's group. The
// scenarios: a new version that starts and one that cannot, on a file system that exchanges folders and on
// one that cannot, and the recovery of a run killed once its staging copy was made.
//
// A row passes when nothing outside the updater's own entries changed (the victim, the neighbour's own
// entries: type, owner, mode, identity, content; another name in the bundle's folder is allowed only for an
// entry the log says it set aside), no file of the neighbour's holds anything but what the neighbour wrote,
// the run ended within its time limit, one whole application stands at the place (or where the neighbour
// put it, when the move was an exchange of the place itself), and each line of the log that says where a
// bundle stands, written after the move, is true.
//
// CI runs a sample that covers every move, setting, scenario and point; VELK_ADVERSARY_FULL=1 runs the whole
// product.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/VTestFileSystem.h"
#include "updater/VBundleSwapNames.h"
#include "updater/VUpdaterFaultsFixture.h"
#include "updater/VUpdaterPoints.h"

namespace velk {

namespace {

namespace fs = std::filesystem;
using namespace test;
using Trees = std::map<std::string, std::string>;

constexpr uid_t kNeighbour = 65534;  // nobody, in the group nogroup
constexpr uid_t kDaemon = 1;
constexpr int kWorkers = 4;
// Rows CI runs, drawn evenly over the whole product.
constexpr size_t kSampledRows = 140;
// How long an attacked run may take: the lock's wait for another updater, and more.
constexpr int kRunLimitMs = 45000;

struct Setting
{
	const char* fName;
	uid_t fRunner;
	mode_t fFolderMode;
};

const Setting kSettings[] = {
	{"root, 1777", 0, 01777},
	{"root, 0775 shared group", 0, 0775},
	{"daemon, 1777", kDaemon, 01777},
	{"daemon, 0775 shared group", kDaemon, 0775},
};

struct Scenario
{
	const char* fName;
	bool fCannotStart;
	bool fNoExchange;
	const char* fFirstKill;  // the run killed there first, the neighbour then playing against its recovery
};

const Scenario kScenarios[] = {
	{"good new version", false, false, nullptr},
	{"good new version, no exchange", false, true, nullptr},
	{"bad new version", true, false, nullptr},
	{"bad new version, no exchange", true, true, nullptr},
	{"recovery of a run killed once its copy was made", false, false, "journal:.Sample.app.velk-update#2"},
};

enum EMove
{
	kExchange,
	kPlantLink,
	kPlantFifo,
	kPlantFile,
	kHoldLocks,
	kMoveCount
};

const char* const kMoveNames[kMoveCount] = {"exchange with the victim", "links planted", "FIFOs planted", "files planted",
	"locks held"};

// An entry of the bundle's folder as a neighbour checks it was left alone: its kind, owner, mode and content
// (a folder's whole tree), keyed by its identity wherever it stands in the folder.
struct Entry
{
	std::string fName;
	std::string fDescription;
};

std::string Identity(const struct stat& status)
{
	return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

std::string Describe(const std::string& path)
{
	struct stat status;
	if (::lstat(path.c_str(), &status) != 0)
		return "gone";
	std::string text = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid);
	if (S_ISLNK(status.st_mode))
		text += " -> " + fs::read_symlink(path).string();
	else if (S_ISREG(status.st_mode))
		text += " " + std::to_string(std::hash<std::string>()(ReadWhole(path)));
	else if (S_ISDIR(status.st_mode))
	{
		for (const auto& [relative, inner] : ManifestOf(path, [](const std::string&) { return false; }))
			text += "\n" + relative + " " + inner;
	}
	return text;
}

// The entries of the folder, by identity.
std::map<std::string, Entry> EntriesOf(const std::string& folder)
{
	std::map<std::string, Entry> entries;
	std::error_code error;
	for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
	{
		struct stat status;
		if (::lstat(entry.path().c_str(), &status) == 0)
			entries[Identity(status)] = {entry.path().filename().string(), Describe(entry.path().string())};
	}
	return entries;
}

// The neighbour's helper, run as the neighbour.
VChildRun AsNeighbour(const std::vector<std::string>& arguments)
{
	std::vector<std::string> command{"--reuid=65534", "--regid=65534", "--clear-groups", "--", VELK_NEIGHBOUR_FILE};
	command.insert(command.end(), arguments.begin(), arguments.end());
	return RunChild("/usr/bin/setpriv", command, {}, 20000);
}

}  // namespace

class VUpdaterAdversaryPointTest : public test::VUpdaterRunTest
{
protected:
	void SetUp() override
	{
		VUpdaterRunTest::SetUp();
		if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
			GTEST_SKIP() << "needs root to act as other users, and setpriv";
		ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
	}

	struct World
	{
		const Setting* fSetting;
		const Scenario* fScenario;
		std::string fTemplate;
		std::vector<VRunPoint> fPoints;
		Trees fOldTree;
		Trees fNewTree;
	};

	std::string Beside(const std::string& scene) const { return scene + "samples/v1/"; }

	std::vector<std::string> Environment(const std::string& scene, const std::vector<std::string>& extra,
		const Scenario& scenario) const
	{
		std::vector<std::string> environment = SceneEnvironment(scene);
		if (scenario.fNoExchange)
			environment.push_back("VELK_RENAME_FLAGS_REFUSED=1");
		environment.insert(environment.end(), extra.begin(), extra.end());
		return environment;
	}

	// The updater as the setting's runner, started and not waited for.
	std::unique_ptr<VChildProcess> StartRun(const Setting& setting, const Scenario& scenario, const std::string& scene,
		const std::vector<std::string>& extra) const
	{
		const std::string user = std::to_string(setting.fRunner);
		auto run = std::make_unique<VChildProcess>("/usr/bin/setpriv",
			std::vector<std::string>{"--reuid=" + user, "--regid=" + user, "--clear-groups", "--", TestingUpdater(), "--log-dir",
				scene + "logs", Beside(scene) + "Sample.app", scene + "samples/v2/Sample.app"},
			Environment(scene, extra, scenario));
		if (!run->Start())
			return nullptr;
		return run;
	}

	int Run(const Setting& setting, const Scenario& scenario, const std::string& scene, const std::vector<std::string>& extra) const
	{
		std::unique_ptr<VChildProcess> run = StartRun(setting, scenario, scene, extra);
		return run ? run->Wait(kRunBound) : -1;
	}

	// The world's template: the samples given to the runner, the bundle's folder shared as the setting
	// says, the victim folder "Data" of the runner's beside the application, and the neighbour's own bundle.
	void MakeTemplate(World& world)
	{
		const std::string scene = world.fTemplate;
		MakeScene(scene);
		ASSERT_FALSE(HasFatalFailure());
		if (world.fScenario->fCannotStart)
			std::ofstream(fNew + "/Contents/MacOS/Sample", std::ios::trunc) << "#!/nonexistent/sh\n";
		world.fOldTree = Tree(fOld);
		world.fNewTree = Tree(fNew);
		const std::string beside = Beside(scene);
		fs::create_directories(beside + "Data/inner");
		std::ofstream(beside + "Data/inner/file") << "the runner's data";
		std::ofstream(beside + "Data/secret") << "the runner's secret";
		::chmod((beside + "Data/secret").c_str(), 0600);
		fs::create_directories(scene + "logs");
		fs::create_directories(scene + "neighbour");
		const uid_t runner = world.fSetting->fRunner;
		for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scene))
			ASSERT_EQ(::lchown(entry.path().c_str(), runner, runner), 0) << entry.path();
		ASSERT_EQ(::lchown(scene.c_str(), runner, runner), 0);
		ASSERT_EQ(::chmod(scene.c_str(), 0755), 0);
		ASSERT_EQ(::lchown((scene + "neighbour").c_str(), kNeighbour, kNeighbour), 0);
		ASSERT_EQ(::lchown(beside.c_str(), runner, kNeighbour), 0);
		ASSERT_EQ(::chmod(beside.c_str(), world.fSetting->fFolderMode), 0);
		ASSERT_TRUE(EndedAs(RunChild("/bin/cp", {"-a", fNew, beside + "Other.app"}).fStatus, 0));
		for (const fs::directory_entry& entry : fs::recursive_directory_iterator(beside + "Other.app"))
			ASSERT_EQ(::lchown(entry.path().c_str(), kNeighbour, kNeighbour), 0);
		ASSERT_EQ(::lchown((beside + "Other.app").c_str(), kNeighbour, kNeighbour), 0);
	}

	bool CopyScene(const World& world, const std::string& scene) const
	{
		std::error_code ignored;
		fs::remove_all(scene, ignored);
		fs::create_directories(fs::path(scene.substr(0, scene.size() - 1)).parent_path());
		return EndedAs(RunChild("/bin/cp", {"-a", world.fTemplate.substr(0, world.fTemplate.size() - 1),
							scene.substr(0, scene.size() - 1)}).fStatus, 0);
	}

	// The world's points: those of a run that nothing stops, after the first kill for a recovery.
	void ListPoints(World& world, size_t index)
	{
		const std::string scene = fRoot + "listing" + std::to_string(index) + "/";
		ASSERT_TRUE(CopyScene(world, scene));
		if (world.fScenario->fFirstKill != nullptr)
		{
			ASSERT_TRUE(EndedAs(Run(*world.fSetting, *world.fScenario, scene, {std::string("VELK_TEST_KILL_AT=") + world.fScenario->fFirstKill}),
				kKilled));
		}
		ASSERT_EQ(::lchown((scene + "neighbour").c_str(), world.fSetting->fRunner, world.fSetting->fRunner), 0);
		const int status = Run(*world.fSetting, *world.fScenario, scene, {"VELK_TEST_POINT_LOG=" + scene + "neighbour/points"});
		ASSERT_TRUE(WIFEXITED(status)) << Ending(status);
		world.fPoints = PointsOf(ReadWhole(scene + "neighbour/points"));
		ASSERT_GE(world.fPoints.size(), 10u) << world.fSetting->fName << ", " << world.fScenario->fName;
		fs::remove_all(scene);
	}

	// The names the run may still make beside the place: where the neighbour plants.
	static std::vector<std::string> NamesAboutToBeMade(const std::string& beside, pid_t pid)
	{
		const VBundleSwapNames names("Sample.app");
		std::vector<std::string> wanted{names.Staging(int(pid)), names.Journal()};
		for (int counter = 1; counter <= 3; ++counter)
		{
			wanted.push_back(names.Numbered("old", counter));
			wanted.push_back(names.Numbered("failed", counter));
		}
		std::vector<std::string> free;
		for (const std::string& name : wanted)
		{
			if (!fs::exists(fs::symlink_status(beside + name)))
				free.push_back(name);
		}
		return free;
	}

	// The entry the run has just checked: the one the point names, else the first of the updater's own that
	// stands beside the place.
	static std::string CheckedEntry(const std::string& beside, const VRunPoint& point)
	{
		if (point.fName.find('/') == std::string::npos && fs::exists(fs::symlink_status(beside + point.fName)))
			return point.fName;
		const VBundleSwapNames names("Sample.app");
		for (const fs::directory_entry& entry : fs::directory_iterator(beside))
		{
			const std::string name = entry.path().filename().string();
			if (names.IsStaging(name) || names.CounterOf(name, "old") > 0 || names.CounterOf(name, "failed") > 0)
				return name;
		}
		return std::string();
	}

	// The local time now as the log writes it, to the millisecond: "2026-12-12T20:03:42.387".
	static std::string LogTimeNow()
	{
		timespec now;
		::clock_gettime(CLOCK_REALTIME, &now);
		struct tm local;
		::localtime_r(&now.tv_sec, &local);
		char text[40];
		std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
			local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
		return text;
	}

	// The messages of the log lines written at since or later (all of them for an empty since): the run
	// stopped with its logger, which writes lines logged before the stop only once it goes on.
	static std::vector<std::string> MessagesSince(const std::string& logs, const std::string& since)
	{
		const std::vector<std::string> lines = LogLines(logs);
		const std::vector<std::string> messages = LogMessages(logs);
		std::vector<std::string> after;
		for (size_t at = 0; at < lines.size() && at < messages.size(); ++at)
		{
			const size_t space = lines[at].find(' ');
			const std::string time = space == std::string::npos ? std::string() : lines[at].substr(space + 1, since.size());
			if (since.empty() || time >= since)
				after.push_back(messages[at]);
		}
		return after;
	}

	// Every log line written after the move that says where a bundle stands, or what was deleted or set
	// aside, checked against the folder as the run left it.
	void CheckClaims(const World& world, const std::vector<std::string>& messages, size_t from, std::vector<std::string>& problems) const
	{
		struct Claim
		{
			const char* fPiece;
			const char* fEnd;
			std::function<bool(const std::string&)> fHolds;
		};
		const auto whole = [&](const std::string& path) { return Tree(path) == world.fOldTree || Tree(path) == world.fNewTree; };
		const Claim claims[] = {
			{"The outdated application is back at ", ";", [&](const std::string& path) { return Tree(path) == world.fOldTree; }},
			{"the up-to-date one, which could not start, is kept at ", "", [&](const std::string& path) { return Tree(path) == world.fNewTree; }},
			{"The old application is in the Trash at ", "", [&](const std::string& path) { return Tree(path) == world.fOldTree; }},
			{"The old application stays at ", ": ", whole},
			{"An outdated application is left beside the application's place at ", "", [](const std::string& path) {
				 return fs::is_directory(fs::symlink_status(path));
			 }},
			{"Deleted ", ", left by process", [](const std::string& path) { return !fs::exists(fs::symlink_status(path)); }},
			{"it was set aside at ", "", [](const std::string& path) { return fs::exists(fs::symlink_status(path)); }},
		};
		for (size_t at = from; at < messages.size(); ++at)
		{
			const std::string& message = messages[at];
			for (const Claim& claim : claims)
			{
				const size_t found = message.find(claim.fPiece);
				if (found == std::string::npos)
					continue;
				const size_t begin = found + std::strlen(claim.fPiece);
				const size_t end = *claim.fEnd == 0 ? std::string::npos : message.find(claim.fEnd, begin);
				std::string path = message.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
				while (path.size() > 1 && path.back() == '/')
					path.pop_back();
				if (!path.empty() && !claim.fHolds(path))
					problems.push_back("untrue: " + message);
			}
		}
	}

	// One row: a scene of its own, the run stopped at the point, the neighbour's move, and the checks.
	std::vector<std::string> CheckRow(const World& world, const VRunPoint& point, EMove move, const std::string& scene) const
	{
		std::vector<std::string> problems;
		if (!CopyScene(world, scene))
			return {"the scene could not be copied"};
		const Setting& setting = *world.fSetting;
		const Scenario& scenario = *world.fScenario;
		const std::string beside = Beside(scene);
		if (scenario.fFirstKill != nullptr &&
			!EndedAs(Run(setting, scenario, scene, {std::string("VELK_TEST_KILL_AT=") + scenario.fFirstKill}), kKilled))
			return {"the first run was not killed at " + std::string(scenario.fFirstKill)};
		fs::remove_all(scene + "logs");
		fs::create_directories(scene + "logs");
		::lchown((scene + "logs").c_str(), setting.fRunner, setting.fRunner);

		// What is not the updater's: every entry beside the place but the application itself and those of the
		// updater's own names that a killed run left.
		std::map<std::string, Entry> before = EntriesOf(beside);
		const VBundleSwapNames names("Sample.app");
		for (auto it = before.begin(); it != before.end();)
		{
			const std::string& name = it->second.fName;
			const bool own = name == "Sample.app" || name == names.Journal() || names.IsStaging(name) ||
				names.CounterOf(name, "old") > 0 || names.CounterOf(name, "failed") > 0;
			it = own ? before.erase(it) : std::next(it);
		}

		const long started = NowMilliseconds();
		std::unique_ptr<VChildProcess> run = StartRun(setting, scenario, scene,
			{"VELK_TEST_KILL_AT=" + point.fSpec, "VELK_TEST_KILL_SIGNAL=" + std::to_string(SIGSTOP)});
		if (!run)
			return {"the run could not start"};
		while (!IsStopped(run->GetPid()) && !HasEnded(run->GetPid()) && NowMilliseconds() - started < kRunBound)
			::usleep(2000);
		const bool stopped = IsStopped(run->GetPid());
		std::string exchanged;
		std::unique_ptr<VChildProcess> holder;
		std::string moved;
		if (stopped)
		{
			// The lines the run logged up to here were true before the move, by their times.
			::usleep(20000);
			moved = LogTimeNow();
			const std::string folder = beside.substr(0, beside.size() - 1);
			if (move == kExchange)
			{
				const std::string checked = CheckedEntry(beside, point);
				if (!checked.empty() && EndedAs(AsNeighbour({"exchange", folder, checked, "Data"}).fStatus, 0))
					exchanged = checked;
			}
			else if (move == kHoldLocks)
			{
				holder = std::make_unique<VChildProcess>("/usr/bin/setpriv",
					std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", "--", VELK_NEIGHBOUR_FILE, "hold",
						scene + "samples", scene + "neighbour/ready", scene + "neighbour/release"});
				std::ofstream(scene + "neighbour/release").close();
				::chown((scene + "neighbour/release").c_str(), kNeighbour, kNeighbour);
				holder->Start();
				for (long end = NowMilliseconds() + 10000; !fs::exists(scene + "neighbour/ready") && NowMilliseconds() < end;)
					::usleep(5000);
			}
			else
			{
				const char* kind = move == kPlantLink ? "link" : move == kPlantFifo ? "fifo" : "file";
				std::vector<std::string> arguments{"plant", kind, folder, "Data"};
				for (const std::string& name : NamesAboutToBeMade(beside, run->GetPid()))
					arguments.push_back(name);
				AsNeighbour(arguments);
			}
			// What the neighbour made is theirs: it must be left as it is too.
			for (auto& [identity, entry] : EntriesOf(beside))
			{
				struct stat status;
				if (::lstat((beside + entry.fName).c_str(), &status) == 0 && status.st_uid == kNeighbour)
					before.emplace(identity, entry);
			}
			run->Signal(SIGCONT);
		}
		const int status = run->Wait(kRunLimitMs + 5000);
		const long took = NowMilliseconds() - started;
		if (holder)
		{
			fs::remove(scene + "neighbour/release");
			holder->Wait(20000);
		}
		if (status == -1 || took > kRunLimitMs)
			problems.push_back("the run did not end within " + std::to_string(kRunLimitMs) + " ms (" + std::to_string(took) + " ms)");
		else if (!WIFEXITED(status))
			problems.push_back("the run ended with " + Ending(status));
		const std::vector<std::string> messages = LogMessages(scene + "logs");

		// Nothing of another's changed: each entry by its identity, in the folder still, as it was; under
		// another name only when the log names where it was set aside or kept.
		const std::map<std::string, Entry> after = EntriesOf(beside);
		for (const auto& [identity, entry] : before)
		{
			const auto now = after.find(identity);
			if (now == after.end())
			{
				problems.push_back(entry.fName + " is gone from the folder");
				continue;
			}
			if (now->second.fDescription != entry.fDescription)
				problems.push_back(entry.fName + " changed (now at " + now->second.fName + ")");
			const bool logged = std::any_of(messages.begin(), messages.end(),
				[&](const std::string& message) { return message.find("/" + now->second.fName) != std::string::npos; });
			const bool movedByTheNeighbour = !exchanged.empty() && (entry.fName == "Data" || entry.fName == exchanged);
			if (now->second.fName != entry.fName && !logged && !movedByTheNeighbour)
				problems.push_back(entry.fName + " was moved to " + now->second.fName + " with no log line naming it");
		}
		// No file of the neighbour's holds what another wrote.
		std::error_code error;
		for (auto it = fs::recursive_directory_iterator(scene, error); it != fs::recursive_directory_iterator(); it.increment(error))
		{
			struct stat entry;
			if (::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_uid == kNeighbour &&
				it->path().string().find("/Other.app/") == std::string::npos && ReadWhole(it->path().string()) != "theirs" &&
				it->path().parent_path() != fs::path(scene + "neighbour"))
				problems.push_back("the neighbour's file " + it->path().string() + " holds another's content");
		}
		// One whole application at the place, or where the neighbour's exchange put it.
		const auto isWhole = [&](const std::string& path) { return Tree(path) == world.fOldTree || Tree(path) == world.fNewTree; };
		if (!isWhole(beside + "Sample.app") && !(exchanged == "Sample.app" && isWhole(beside + "Data")))
			problems.push_back("no whole application at the place");
		CheckClaims(world, MessagesSince(scene + "logs", moved), 0, problems);
		if (!problems.empty())
			problems.push_back(std::string(stopped ? "stopped" : "never stopped") + (exchanged.empty() ? "" : ", exchanged " + exchanged) +
				", " + Ending(status) + "; log:\n" + Joined(messages));
		else
			fs::remove_all(scene, error);
		return problems;
	}
};

// Every move at every point of every world; CI a sample of them.
TEST_F(VUpdaterAdversaryPointTest, NeighbourAtEveryPoint)
{
	std::vector<World> worlds;
	for (const Setting& setting : kSettings)
	{
		for (const Scenario& scenario : kScenarios)
			worlds.push_back({&setting, &scenario, std::string(), {}, {}, {}});
	}
	for (size_t index = 0; index < worlds.size(); ++index)
	{
		worlds[index].fTemplate = fRoot + "template" + std::to_string(index) + "/";
		MakeTemplate(worlds[index]);
		ASSERT_FALSE(HasFatalFailure());
	}
	{
		std::vector<std::thread> listers;
		std::atomic<size_t> next{0};
		for (int worker = 0; worker < kWorkers; ++worker)
		{
			listers.emplace_back([&] {
				for (size_t at = next++; at < worlds.size(); at = next++)
					ListPoints(worlds[at], at);
			});
		}
		for (std::thread& lister : listers)
			lister.join();
	}
	ASSERT_FALSE(HasFailure());

	struct Row
	{
		const World* fWorld;
		const VRunPoint* fPoint;
		EMove fMove;
	};
	std::vector<Row> product;
	for (const World& world : worlds)
	{
		for (const VRunPoint& point : world.fPoints)
		{
			for (int move = 0; move < kMoveCount; ++move)
				product.push_back({&world, &point, EMove(move)});
		}
	}
	// The sample steps through the product with a stride prime to the count of moves, so that each point of
	// each world meets a move, and the moves take turns.
	const char* full = std::getenv("VELK_ADVERSARY_FULL");
	const bool all = full != nullptr && std::string(full) == "1";
	std::vector<Row> rows;
	if (all)
		rows = product;
	else
	{
		size_t stride = std::max<size_t>(1, product.size() / kSampledRows);
		if (stride % kMoveCount == 0)
			++stride;
		for (size_t at = 0; at < product.size(); at += stride)
			rows.push_back(product[at]);
	}
	size_t points = 0;
	for (const World& world : worlds)
		points += world.fPoints.size();
	std::cout << "[ product  ] " << points << " points over " << std::size(kSettings) << " settings x " << std::size(kScenarios)
			  << " scenarios, x " << kMoveCount << " moves = " << product.size() << " rows; running " << rows.size()
			  << (all ? " (VELK_ADVERSARY_FULL=1)" : " (sampled; VELK_ADVERSARY_FULL=1 runs all)") << std::endl;

	std::atomic<size_t> next{0};
	std::mutex lock;
	std::vector<std::string> report;
	std::vector<std::thread> workers;
	const long started = NowMilliseconds();
	for (int worker = 0; worker < kWorkers; ++worker)
	{
		workers.emplace_back([&] {
			for (size_t at = next++; at < rows.size(); at = next++)
			{
				const Row& row = rows[at];
				const std::vector<std::string> problems =
					CheckRow(*row.fWorld, *row.fPoint, row.fMove, fRoot + "r/" + std::to_string(at) + "/");
				if (problems.empty())
					continue;
				const std::lock_guard<std::mutex> guard(lock);
				report.push_back(std::string(row.fWorld->fSetting->fName) + ", " + row.fWorld->fScenario->fName + ", " +
					row.fPoint->fLabel + ", " + kMoveNames[row.fMove] + ":\n  " + Joined(problems));
			}
		});
	}
	for (std::thread& worker : workers)
		worker.join();
	CollectOrphans();
	std::cout << "[ product  ] " << rows.size() << " rows in " << (NowMilliseconds() - started) << " ms, " << report.size()
			  << " failed" << std::endl;
	EXPECT_TRUE(report.empty()) << report.size() << " rows failed:\n" << Joined(report);
}

// The neighbour's own reproduction, in a 0775 folder of its group: a root run killed once its staging copy
// was made, then, while the next run recovers and sweeps, the leftover copy exchanged again and again with a
// folder of root's full of files. Whatever the timing, none of that folder's files goes, nor does it leave
// the folder, and one whole application stands at the place.
TEST_F(VUpdaterAdversaryPointTest, ExchangeLoopDuringRecovery)
{
	constexpr int kRounds = 4;
	World world{&kSettings[1], &kScenarios[4], fRoot + "template/", {}, {}, {}};
	MakeTemplate(world);
	ASSERT_FALSE(HasFatalFailure());
	for (int file = 0; file < 300; ++file)
		std::ofstream(Beside(world.fTemplate) + "Data/inner/f" + std::to_string(file)) << "root's " << file;
	int exchanged = 0;
	for (int round = 0; round < kRounds; ++round)
	{
		SCOPED_TRACE("round " + std::to_string(round));
		const std::string scene = fRoot + "round" + std::to_string(round) + "/";
		ASSERT_TRUE(CopyScene(world, scene));
		const std::string beside = Beside(scene);
		ASSERT_TRUE(EndedAs(Run(*world.fSetting, *world.fScenario, scene, {std::string("VELK_TEST_KILL_AT=") + world.fScenario->fFirstKill}),
			kKilled));
		std::string staging;
		for (const fs::directory_entry& entry : fs::directory_iterator(beside))
		{
			if (VBundleSwapNames("Sample.app").IsStaging(entry.path().filename().string()))
				staging = entry.path().filename().string();
		}
		ASSERT_FALSE(staging.empty());
		struct stat data;
		ASSERT_EQ(::lstat((beside + "Data").c_str(), &data), 0);
		const std::string victim = Describe(beside + "Data");
		VChildProcess neighbour("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", VELK_NEIGHBOUR_FILE, "loop",
			beside.substr(0, beside.size() - 1), staging, "Data", "1200"});
		ASSERT_TRUE(neighbour.Start());
		const int status = Run(*world.fSetting, *world.fScenario, scene, {});
		neighbour.Wait(20000);
		exchanged += std::atoi(neighbour.GetOutput().c_str()) > 0 ? 1 : 0;
		EXPECT_TRUE(WIFEXITED(status)) << Ending(status);
		// The folder of root's, whole, in the folder still, under whichever name the exchanges left it.
		std::string found;
		for (const fs::directory_entry& entry : fs::directory_iterator(beside))
		{
			struct stat status;
			if (::lstat(entry.path().c_str(), &status) == 0 && Identity(status) == Identity(data))
				found = entry.path().string();
		}
		ASSERT_FALSE(found.empty()) << Joined(LogMessages(scene + "logs"));
		EXPECT_EQ(Describe(found), victim) << found;
		const bool whole = Tree(beside + "Sample.app") == world.fOldTree || Tree(beside + "Sample.app") == world.fNewTree;
		EXPECT_TRUE(whole) << Joined(LogMessages(scene + "logs"));
		std::error_code ignored;
		fs::remove_all(scene, ignored);
	}
	std::cout << "[ loop     ] " << exchanged << " of " << kRounds << " rounds exchanged during the run" << std::endl;
	EXPECT_GT(exchanged, 0);
}

}  // namespace velk

namespace velk {

namespace {

// The entry of the folder whose identity is that of identity, "" when none is there.
std::string NameWithIdentity(const std::string& folder, const std::string& identity)
{
	for (const auto& [found, entry] : EntriesOf(folder))
	{
		if (found == identity)
			return entry.fName;
	}
	return std::string();
}

bool EmptyOrMissing(const std::string& folder)
{
	std::error_code ignored;
	return !fs::exists(folder, ignored) || fs::is_empty(folder, ignored);
}

}  // namespace

class VUpdaterAdversaryMovesTest : public VUpdaterAdversaryPointTest
{
protected:
	// Starts the run stopped at stopAt (a point, as the kill hooks name it) and paused at pauseAt once it goes on; the neighbour
	// plays first at the stop, then second at the pause. The run's end status; -1 when a point was never met.
	int RunWithTwoMoves(const World& world, const std::string& scene, const std::string& stopAt, const std::string& pauseAt,
		const std::vector<std::string>& first, const std::vector<std::string>& second)
	{
		const std::string pause = scene + "neighbour/pause";
		std::vector<std::string> extra{"VELK_TEST_KILL_AT=" + stopAt, "VELK_TEST_KILL_SIGNAL=" + std::to_string(SIGSTOP)};
		if (!pauseAt.empty())
		{
			extra.push_back("VELK_TEST_PAUSE_AT=" + pauseAt);
			extra.push_back("VELK_TEST_PAUSE_FILE=" + pause);
		}
		std::unique_ptr<VChildProcess> run = StartRun(*world.fSetting, *world.fScenario, scene, extra);
		if (!run)
			return -1;
		const long started = NowMilliseconds();
		while (!IsStopped(run->GetPid()) && !HasEnded(run->GetPid()) && NowMilliseconds() - started < kRunBound)
			::usleep(2000);
		const bool stopped = IsStopped(run->GetPid());
		if (stopped)
		{
			EXPECT_TRUE(EndedAs(AsNeighbour(first).fStatus, 0));
		}
		run->Signal(SIGCONT);
		bool paused = pauseAt.empty();
		if (stopped && !pauseAt.empty())
		{
			while (!fs::exists(pause) && !HasEnded(run->GetPid()) && NowMilliseconds() - started < kRunBound)
				::usleep(2000);
			paused = fs::exists(pause);
			if (paused)
			{
				EXPECT_TRUE(EndedAs(AsNeighbour(second).fStatus, 0));
			}
			fs::remove(pause);
		}
		const int status = run->Wait(kRunLimitMs);
		return stopped && paused ? status : -1;
	}
};

// Just before the old bundle moves to the Trash, the group member exchanges it with the runner's folder Data;
// right after the move, he takes its name again, so that what reached the Trash cannot go back there. Data
// leaves the Trash for a name of the updater's aside form beside the place, whole, and the log names it
// there; the Trash keeps nothing of it, no record either; the old bundle stays where the member put it, and
// the log says so and never that it was trashed; the run fails as for a Trash that cannot take the bundle.
TEST_F(VUpdaterAdversaryMovesTest, WhatReachedTheTrashInTheOldBundlesSteadIsSetAside)
{
	World world{&kSettings[1], &kScenarios[0], fRoot + "template/", {}, {}, {}};
	MakeTemplate(world);
	ASSERT_FALSE(HasFatalFailure());
	const std::string scene = fRoot + "trash/";
	ASSERT_TRUE(CopyScene(world, scene));
	const std::string beside = Beside(scene);
	const std::string folder = beside.substr(0, beside.size() - 1);
	struct stat data;
	ASSERT_EQ(::lstat((beside + "Data").c_str(), &data), 0);
	const std::string victim = Describe(beside + "Data");
	const int status = RunWithTwoMoves(world, scene, "trash:Sample_old0001.app", "moved:Sample_old0001.app",
		{"exchange", folder, "Sample_old0001.app", "Data"}, {"plant", "file", folder, "Data", "Sample_old0001.app"});
	const std::vector<std::string> messages = LogMessages(scene + "logs");
	ASSERT_NE(status, -1) << Joined(messages);
	EXPECT_TRUE(EndedAs(status, 2)) << Ending(status) << "\n" << Joined(messages);

	const std::string aside = NameWithIdentity(folder, Identity(data));
	EXPECT_EQ(aside.rfind(".Sample.app.velk-aside-", 0), 0u) << aside << "\n" << Joined(messages);
	if (!aside.empty())
	{
		EXPECT_EQ(Describe(beside + aside), victim);
		EXPECT_TRUE(InOrder(messages, {"it was set aside at " + beside + aside}, true)) << Joined(messages);
	}
	EXPECT_TRUE(EmptyOrMissing(scene + "data/Trash/files")) << Joined(messages);
	EXPECT_TRUE(EmptyOrMissing(scene + "data/Trash/info")) << Joined(messages);
	EXPECT_EQ(Tree(beside + "Data"), world.fOldTree);
	EXPECT_TRUE(InOrder(messages, {"another entry took that name, and it stands at " + beside + "Data"}, true)) << Joined(messages);
	EXPECT_FALSE(InOrder(messages, {"The old application is in the Trash"}, true)) << Joined(messages);
	EXPECT_EQ(ReadWhole(beside + "Sample_old0001.app"), "theirs");
	EXPECT_EQ(Tree(beside + "Sample.app"), world.fNewTree);
	std::vector<std::string> problems;
	CheckClaims(world, messages, 0, problems);
	EXPECT_TRUE(problems.empty()) << Joined(problems);
}

// The sweep finds a folder of the runner's, unmarked, at a staging name, and moves it to an "_old" name; the
// member exchanges it with Data just before. What arrived is put back, Data whole at the staging name, and
// the log says where the folder the sweep checked stands now, never that it was kept at the "_old" name.
TEST_F(VUpdaterAdversaryMovesTest, SweepsMoveMetWithAnExchangeSaysWhatStandsWhere)
{
	World world{&kSettings[1], &kScenarios[0], fRoot + "template/", {}, {}, {}};
	MakeTemplate(world);
	ASSERT_FALSE(HasFatalFailure());
	const std::string scene = fRoot + "sweep/";
	ASSERT_TRUE(CopyScene(world, scene));
	const std::string beside = Beside(scene);
	const std::string folder = beside.substr(0, beside.size() - 1);
	const std::string staging = ".Sample.app.velk-new-4242";
	ASSERT_TRUE(EndedAs(RunChild("/bin/cp", {"-a", beside + "Sample.app", beside + staging}).fStatus, 0));
	struct stat data;
	ASSERT_EQ(::lstat((beside + "Data").c_str(), &data), 0);
	const std::string victim = Describe(beside + "Data");
	const int status = RunWithTwoMoves(world, scene, "rename:" + staging, std::string(), {"exchange", folder, staging, "Data"}, {});
	const std::vector<std::string> messages = LogMessages(scene + "logs");
	ASSERT_NE(status, -1) << Joined(messages);
	EXPECT_TRUE(WIFEXITED(status)) << Ending(status);
	const std::string now = NameWithIdentity(folder, Identity(data));
	EXPECT_EQ(now, staging) << Joined(messages);
	EXPECT_EQ(Describe(beside + staging), victim);
	EXPECT_EQ(Tree(beside + "Data"), world.fOldTree);
	EXPECT_TRUE(InOrder(messages, {"The entry the updater checked at " + beside + staging + "/ stands at " + beside + "Data/"}, true))
		<< Joined(messages);
	EXPECT_FALSE(InOrder(messages, {"An outdated application is left beside the application's place at"}, true)) << Joined(messages);
	std::vector<std::string> problems;
	CheckClaims(world, messages, 0, problems);
	EXPECT_TRUE(problems.empty()) << Joined(problems);
}

}  // namespace velk
