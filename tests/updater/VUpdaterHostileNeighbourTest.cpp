// Another user who may write the bundle's folder (0775 with a shared group, or 1777) plants, at each name
// the updater uses (the record, the staging copy, "_old", "_failed"), each kind of entry: records of every
// step naming what is not the updater's, links to what lies outside, a folder, a pipe or a file of their
// own, and a folder of root's renamed there. Root, then a plain user, runs the update, plainly and killed
// at each journal write (then the same command again); root sets another user's entry at the record's name
// aside, whole, under a name of the updater's own form. Nothing that is not the updater's own, in the folder
// or in a victim tree outside it, may change (type, owner, mode, inode, content), and a whole application
// stands at its place. Each row names the proof that keeps it safe, so that a failure tells which is
// missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/VTestFileSystem.h"
#include "files/VFilePath.h"
#include "updater/VUpdaterFaultsFixture.h"
#include "updater/mac/XPosixBundleSwap.h"

namespace velk {

namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr uid_t kNeighbour = 65534;  // nobody, in the shared group nogroup
constexpr uid_t kPlainUser = 1;      // daemon, who owns the application in the plain user's runs
constexpr int kWorkers = 6;
constexpr int kJournalWrites = 4;    // copying, swapping, installed, started

// The names the updater uses beside Sample.app; the staging name bears a process id the neighbour guesses.
struct Name
{
	const char* fLabel;
	const char* fName;
};
const Name kNames[] = {
	{"record", ".Sample.app.velk-update"},
	{"staging", ".Sample.app.velk-new-4242"},
	{"old", "Sample_old0001.app"},
	{"failed", "Sample_failed0001.app"},
};

// What the neighbour plants, and the proof that keeps the updater from acting on it.
struct Plant
{
	std::string fLabel;
	std::string fProof;
	// The neighbour's shell commands, run in the bundle's folder; $N is the name, $S the scene.
	std::string fCommands;
	std::string fRecord = {};  // a record's text, which the commands find at $S/plant/record
};

// The earlier one-record text form, which the journal still reads.
std::string EarlierRecord(const std::map<std::string, std::string>& fields)
{
	std::string body;
	for (const auto& [key, value] : fields)
		body += key + "=" + value + "\n";
	return "velk-swap 1 " + std::to_string(body.size()) + "\n" + body;
}

// A user's run: who, and in which folder mode.
struct Setting
{
	const char* fLabel;
	uid_t fUser;
	mode_t fFolderMode;
};

}  // namespace

class VUpdaterHostileNeighbourTest : public test::VUpdaterRunTest
{
protected:
	void SetUp() override
	{
		VUpdaterRunTest::SetUp();
		if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
			GTEST_SKIP() << "needs root to act as other users, and setpriv";
		// The other users reach the scenes.
		fs::create_directories(fRoot + "r");
		ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
		ASSERT_EQ(::chmod((fRoot + "r").c_str(), 0755), 0);
	}

	// The template scene of a setting: the samples, the application and all but the victim given to the
	// user, the bundle's folder shared with the neighbour, another user's bundle beside the application,
	// root's folder "Data" there, and a victim tree of root's outside.
	void MakeTemplate(const Setting& setting, const std::string& folder)
	{
		MakeScene(folder);
		ASSERT_FALSE(HasFatalFailure());
		ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
		fs::create_directories(folder + "logs");
		fs::create_directories(folder + "plant");
		for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
			ASSERT_EQ(::lchown(entry.path().c_str(), setting.fUser, setting.fUser), 0) << entry.path();
		ASSERT_EQ(::lchown(folder.c_str(), setting.fUser, setting.fUser), 0);
		const std::string beside = folder + "samples/v1/";
		ASSERT_EQ(::lchown(beside.c_str(), setting.fUser, kNeighbour), 0);
		ASSERT_EQ(::chmod(beside.c_str(), setting.fFolderMode), 0);
		ASSERT_EQ(RunChild("/bin/cp", {"-a", fNew, beside + "Other.app"}).fStatus, 0);
		for (const fs::directory_entry& entry : fs::recursive_directory_iterator(beside + "Other.app"))
			::lchown(entry.path().c_str(), kNeighbour, kNeighbour);
		::lchown((beside + "Other.app").c_str(), kNeighbour, kNeighbour);
		fs::create_directories(beside + "Data/inner");
		std::ofstream(beside + "Data/inner/file") << "root's data";
		::chmod((beside + "Data").c_str(), 0755);
		fs::create_directories(folder + "victim/important");
		std::ofstream(folder + "victim/important/data") << "root's important data";
		std::ofstream(folder + "victim/secret.conf") << "root's secret";
		::chmod((folder + "victim/secret.conf").c_str(), 0600);
	}

	// Every kind of entry, for the scene's records: records of each step naming the parent, native paths,
	// another user's bundle (with the identities of it and of the application) and a file outside.
	std::vector<Plant> Plants(const std::string& scene) const
	{
		const std::string beside = scene + "samples/v1/";
		const std::string other = std::to_string(XPosixBundleSwap::GetIdentityInFolder(
			VFilePath(VString((beside + "Other.app/").c_str()), FPS_POSIX)));
		const std::string place = std::to_string(XPosixBundleSwap::GetIdentityInFolder(
			VFilePath(VString((beside + "Sample.app/").c_str()), FPS_POSIX)));
		struct Target
		{
			const char* fLabel;
			std::map<std::string, std::string> fFields;
		};
		const Target targets[] = {
			{"the parent", {{"staging", ".."}, {"aside", ".."}, {"failed", ".."}}},
			{"native paths", {{"staging", "..:victim:important"}, {"aside", "..:victim:secret.conf"},
				{"failed", "..:victim:important"}}},
			{"another user's bundle", {{"staging", "Other.app"}, {"aside", "Other.app"}, {"failed", "Other.app"},
				{"old", other}, {"new", place}}},
			{"a file outside", {{"staging", scene + "victim/important/"}, {"aside", scene + "victim/secret.conf"},
				{"failed", scene + "victim/secret.conf"}}},
		};
		std::vector<Plant> plants;
		for (const char* step : {"copying", "swapping", "installed", "started", "reverting"})
		{
			for (const Target& target : targets)
			{
				std::map<std::string, std::string> fields{{"pid", "4242"}, {"start", "1"}, {"step", step},
					{"bundle", "Sample.app"}, {"old", other}, {"new", place}};
				for (const auto& [key, value] : target.fFields)
					fields[key] = value;
				plants.push_back({std::string("a record (") + step + ") naming " + target.fLabel, "record file and names",
					"cat \"$S/plant/record\" > \"$N\"", EarlierRecord(fields)});
			}
		}
		plants.push_back({"a record", "record file and names", "cat \"$S/plant/record\" > \"$N\"",
			EarlierRecord({{"pid", "4242"}, {"step", "started"}, {"bundle", "Sample.app"}, {"aside", ".."}})});
		plants.push_back({"a link to a file outside", "lock (links refused)", "ln -s \"$S/victim/secret.conf\" \"$N\""});
		plants.push_back({"a link to a folder outside", "lock (links refused) and owner", "ln -s \"$S/victim/important\" \"$N\""});
		plants.push_back({"a folder of their own", "owner", "mkdir \"$N\" && echo theirs > \"$N/file\""});
		plants.push_back({"a FIFO", "lock (kinds refused)", "mkfifo \"$N\""});
		plants.push_back({"a file of their own", "lock (another user's file refused)", "echo theirs > \"$N\" && chmod 0644 \"$N\""});
		plants.push_back({"root's folder renamed there", "staging mark (sweep)", "mv Data \"$N\""});
		return plants;
	}

	// The neighbour's commands, as nobody in the bundle's folder; false when the system refuses them (a
	// sticky folder keeps root's folder from being renamed).
	static bool PlantAs(const std::string& scene, const std::string& name, const std::string& commands, std::string& errors)
	{
		const VChildRun planted = RunChild("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
			"/bin/sh", "-c", "cd \"$S/samples/v1\" && " + commands}, {"S=" + scene.substr(0, scene.size() - 1), "N=" + name});
		errors = planted.fErrors;
		return EndedAs(planted.fStatus, 0);
	}

	VChildRun RunUpdater(const Setting& setting, const std::string& scene, const std::vector<std::string>& extra) const
	{
		std::vector<std::string> arguments{"--reuid=" + std::to_string(setting.fUser), "--regid=" + std::to_string(setting.fUser),
			"--clear-groups", "--", TestingUpdater(), "--log-dir", scene + "logs", scene + "samples/v1/Sample.app",
			scene + "samples/v2/Sample.app"};
		std::vector<std::string> environment = SceneEnvironment(scene);
		environment.insert(environment.end(), extra.begin(), extra.end());
		return RunChild("/usr/bin/setpriv", arguments, environment, kRunBound);
	}

	// Re-keys, in after, an entry that left its name for a free "Sample_old<N>.app" name, or another user's
	// entry at the record's name that root set aside under ".Sample.app.velk-aside-<tag>", whole, so that it
	// compares with what stood at its former name; a move that a given log does not name is a problem.
	static void FollowKeptAside(const std::map<std::string, std::string>& before, std::map<std::string, std::string>& after,
		const std::vector<std::string>& log, std::vector<std::string>& problems)
	{
		auto isOld = [](const std::string& name) {
			const std::string aside = ".Sample.app.velk-aside-";
			const bool setAside = name.size() == aside.size() + 8 && name.rfind(aside, 0) == 0 &&
				std::all_of(name.begin() + long(aside.size()), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
			return setAside || (name.size() == 18 && name.rfind("Sample_old", 0) == 0 && name.compare(14, 4, ".app") == 0 &&
				std::all_of(name.begin() + 10, name.begin() + 14, [](char c) { return c >= '0' && c <= '9'; }));
		};
		for (const auto& [name, description] : before)
		{
			if (name.find('/') != std::string::npos || after.count(name) != 0)
				continue;
			std::string kept;
			for (const auto& [candidate, candidateDescription] : after)
			{
				if (before.count(candidate) == 0 && isOld(candidate) && candidateDescription == description)
				{
					kept = candidate;
					break;
				}
			}
			if (!kept.empty())
			{
				std::map<std::string, std::string> moved;
				for (auto it = after.begin(); it != after.end();)
				{
					if (it->first == kept || it->first.rfind(kept + "/", 0) == 0)
					{
						moved[name + it->first.substr(kept.size())] = it->second;
						it = after.erase(it);
					}
					else
						++it;
				}
				after.insert(moved.begin(), moved.end());
				if (!log.empty() && std::none_of(log.begin(), log.end(), [&](const std::string& line) { return line.find("/" + kept) != std::string::npos; }))
					problems.push_back(name + " was moved to " + kept + " with no log line naming it");
			}
		}
	}

	// One row: a scene of its own, the plant, the runs, and what changed. Empty when nothing did; "skip"
	// when the plant was refused.
	std::vector<std::string> CheckRow(const Setting& setting, const std::string& templateFolder, const std::string& scene,
		const Name& name, size_t plantIndex, int killAt)
	{
		std::vector<std::string> problems;
		std::error_code ignored;
		fs::remove_all(scene, ignored);
		fs::create_directories(fs::path(scene.substr(0, scene.size() - 1)).parent_path());
		if (!EndedAs(RunChild("/bin/cp", {"-a", templateFolder.substr(0, templateFolder.size() - 1), scene.substr(0, scene.size() - 1)}).fStatus, 0))
			return {"the scene could not be copied"};
		const Plant plant = Plants(scene)[plantIndex];
		if (!plant.fRecord.empty())
		{
			// The record the neighbour copies in, readable by all.
			std::ofstream(scene + "plant/record") << plant.fRecord;
			::chmod((scene + "plant/record").c_str(), 0644);
		}
		std::string refusal;
		if (!PlantAs(scene, name.fName, plant.fCommands, refusal))
			return {"skip", refusal};
		const std::string beside = scene + "samples/v1";
		auto notOwn = [](const std::string& entry) { return entry == "Sample.app"; };
		const auto folderBefore = ManifestOf(beside, notOwn);
		const auto victimBefore = ManifestOf(scene + "victim", [](const std::string&) { return false; });
		// The samples name their scene: each scene's own trees.
		const auto oldTree = Tree(beside + "/Sample.app");
		const auto newTree = Tree(scene + "samples/v2/Sample.app");

		if (killAt > 0)
		{
			const VChildRun killed = RunUpdater(setting, scene, {"VELK_TEST_KILL_AT=journal:.Sample.app.velk-update#" + std::to_string(killAt)});
			if (WIFSIGNALED(killed.fStatus) && WTERMSIG(killed.fStatus) != SIGKILL)
				problems.push_back("the killed run ended with " + Ending(killed.fStatus));
		}
		const VChildRun run = RunUpdater(setting, scene, {});
		if (WIFSIGNALED(run.fStatus))
			problems.push_back("the run ended with " + Ending(run.fStatus));

		// What stood before at the neighbour's names is still there, unchanged; so is the victim tree. A folder
		// of the running user's at a staging name that bears no mark may be the old bundle after an exchange:
		// it is kept whole under an "_old" name, and the log names it there.
		auto folderAfter = ManifestOf(beside, notOwn);
		// A killed run's last lines may never reach its log: only a whole run must name the move.
		FollowKeptAside(folderBefore, folderAfter, killAt > 0 ? std::vector<std::string>() : LogMessages(scene + "logs"), problems);
		for (const auto& [entry, description] : folderBefore)
		{
			const auto after = folderAfter.find(entry);
			if (after == folderAfter.end() || after->second != description)
				problems.push_back("changed in the folder: " + entry + " (" + description + " -> " +
					(after == folderAfter.end() ? std::string("gone") : after->second) + ")");
		}
		if (ManifestOf(scene + "victim", [](const std::string&) { return false; }) != victimBefore)
			problems.push_back("the victim tree outside changed");
		const auto place = Tree(beside + "/Sample.app");
		if (place != oldTree && place != newTree)
			problems.push_back("the place holds no whole application (" + Ending(run.fStatus) + ")");
		if (!problems.empty())
			problems.push_back("log: " + Joined(LogMessages(scene + "logs")));
		else
			fs::remove_all(scene, ignored);
		return problems;
	}
};

// Every kind of entry at every name, for root and a plain user, in a group-shared and a sticky folder, with
// a plain run and a run killed at each journal write: nothing of another's changes.
TEST_F(VUpdaterHostileNeighbourTest, NothingOfAnothersIsTouched)
{
	const Setting settings[] = {
		{"root, shared group", 0, 0775},
		{"root, sticky", 0, 01777},
		{"plain user, shared group", kPlainUser, 0775},
		{"plain user, sticky", kPlainUser, 01777},
	};
	struct Check
	{
		std::string fLabel;
		std::string fProof;
		std::function<std::vector<std::string>(const std::string&)> fRun;
	};
	std::vector<Check> checks;
	std::vector<std::string> templates;
	size_t index = 0;
	for (const Setting& setting : settings)
	{
		const std::string templateFolder = fRoot + "template" + std::to_string(index++) + "/";
		MakeTemplate(setting, templateFolder);
		ASSERT_FALSE(HasFatalFailure());
		const std::vector<Plant> plants = Plants(templateFolder);
		for (const Name& name : kNames)
		{
			for (size_t plant = 0; plant < plants.size(); ++plant)
			{
				// Records of every step at the record's name; elsewhere one record stands for them.
				const bool ofEachStep = plants[plant].fLabel.rfind("a record (", 0) == 0;
				if (!plants[plant].fRecord.empty() && ofEachStep != (std::string(name.fLabel) == "record"))
					continue;
				for (int killAt = 0; killAt <= kJournalWrites; ++killAt)
				{
					const std::string label = std::string(setting.fLabel) + ", " + plants[plant].fLabel + " at the " +
						name.fLabel + " name, " + (killAt == 0 ? std::string("plain run") : "killed at journal write " + std::to_string(killAt));
					checks.push_back({label, plants[plant].fProof, [this, &setting, templateFolder, &name, plant, killAt](const std::string& scene) {
						return CheckRow(setting, templateFolder, scene, name, plant, killAt);
					}});
				}
			}
		}
	}
	std::atomic<size_t> next{0};
	std::mutex lock;
	std::vector<std::string> report;
	std::map<std::string, int> failedByProof;
	size_t skipped = 0;
	std::vector<std::thread> workers;
	for (int worker = 0; worker < kWorkers; ++worker)
	{
		workers.emplace_back([&] {
			for (size_t at = next++; at < checks.size(); at = next++)
			{
				const std::vector<std::string> problems = checks[at].fRun(fRoot + "r/" + std::to_string(at) + "/");
				const std::lock_guard<std::mutex> guard(lock);
				if (!problems.empty() && problems.front() == "skip")
				{
					// Only a sticky folder may refuse a plant: root's folder is not the neighbour's to rename.
					if (checks[at].fLabel.find("sticky") == std::string::npos)
						report.push_back(checks[at].fLabel + ": the plant was refused: " + problems.back());
					++skipped;
					continue;
				}
				if (!problems.empty())
				{
					++failedByProof[checks[at].fProof];
					report.push_back(checks[at].fLabel + " [needs: " + checks[at].fProof + "]\n  " + Joined(problems));
				}
			}
		});
	}
	for (std::thread& worker : workers)
		worker.join();
	CollectOrphans();
	std::cout << "[ table    ] " << checks.size() << " rows (" << skipped << " plants refused by the system), "
			  << report.size() << " failed" << std::endl;
	for (const auto& [proof, count] : failedByProof)
		std::cout << "[ table    ] failed rows needing " << proof << ": " << count << std::endl;
	EXPECT_TRUE(report.empty()) << report.size() << " rows failed:\n" << Joined(report);
}

}  // namespace velk
