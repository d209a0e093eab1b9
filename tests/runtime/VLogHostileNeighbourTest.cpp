// The log's files against a neighbour who may write the log folder: another user, in a folder anyone may
// write (1777) or in one its group shares (0775). A program logs line by line, as root or as a plain user,
// while the neighbour plays a move at each point: before a file is made (at the first name, at the next
// number of a split, at the highest number after the log's file was removed) it plants a link, a FIFO, a
// file of its own, one bearing a forged mark, or renames the runner's own file there; after the file is
// made it exchanges or renames it, or holds a lock on it while the log splits. Whatever it does, nothing of
// the neighbour's or of the runner's other files changes, the runner's secret lands in no other file, the
// log's lines land only in the runner's own log files and each at most once in a file, and the program ends
// within its bound. VELK_FULL_NEIGHBOUR_TABLE=1 plays every move in every setting (72 rows); CI plays each
// move once (18 rows), the settings taking turns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/VChildProcess.h"
#include "runtime/VSplitableLogFile.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNeighbour = 65534;
constexpr uid_t kPlainUser = 4242;
constexpr gid_t kSharedGroup = 4343;
constexpr int kBound = 20000;
const char* const kSecret = "the runner's secret\n";
const char* const kTheirs = "the neighbour's file\n";
const char* const kLogName = "2024-03-05_07-08-09_log";

std::string ReadWhole(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs act as the neighbour (a member of the shared group), in a child that makes only system calls;
// answers the errno act answered, or -1 when the child could not become the neighbour.
int AsNeighbour(const std::function<int()>& act)
{
	const pid_t child = fork();
	if (child == 0)
	{
		const gid_t groups[] = {kSharedGroup};
		if (setgroups(1, groups) != 0 || setresgid(kNeighbour, kNeighbour, kNeighbour) != 0
			|| setresuid(kNeighbour, kNeighbour, kNeighbour) != 0)
			_exit(255);
		_exit(act());
	}
	int status = 0;
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

int Errno(bool done)
{
	return done ? 0 : errno;
}

// The neighbour holding an exclusive lock on a file it may read, for as long as this object lives.
class StNeighboursLock
{
public:
	explicit StNeighboursLock(const std::string& path)
	{
		int ready[2];
		if (pipe(ready) != 0)
			return;
		fChild = fork();
		if (fChild == 0)
		{
			close(ready[0]);
			const gid_t groups[] = {kSharedGroup};
			const int file = setgroups(1, groups) == 0 && setresgid(kNeighbour, kNeighbour, kNeighbour) == 0
					&& setresuid(kNeighbour, kNeighbour, kNeighbour) == 0
				? open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
				: -1;
			const char held = file >= 0 && flock(file, LOCK_EX) == 0 ? 'y' : 'n';
			if (write(ready[1], &held, 1) != 1)
				_exit(1);
			for (;;)
				pause();
		}
		close(ready[1]);
		char held = 'n';
		fHeld = fChild > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
		close(ready[0]);
	}
	~StNeighboursLock()
	{
		if (fChild > 0)
		{
			kill(fChild, SIGKILL);
			waitpid(fChild, nullptr, 0);
		}
	}
	StNeighboursLock(const StNeighboursLock&) = delete;
	StNeighboursLock& operator=(const StNeighboursLock&) = delete;

	bool IsHeld() const { return fHeld; }

private:
	pid_t fChild = -1;
	bool fHeld = false;
};

enum class Moment
{
	kFirst,    // before the log's first file is made
	kSplit,    // before the next number is made at a split
	kMade,     // after the file is made
	kRemoved,  // after the log's file was removed, before the log looks again
};

// What one row's move needs to know of the scene.
struct Scene
{
	std::string folder;  // the log folder, without a final '/'
	std::string secret;  // the runner's own other file, in the log folder
	std::string theirs;  // the neighbour's own file, in the log folder
	std::string privateFolder;  // the runner's, 0700
	std::string log;  // the log's current file, once made
	std::string target;  // where the move plants
};

struct Move
{
	std::string name;
	Moment moment;
	// The neighbour's move; an errno when the system refused it (the row is then skipped), else 0.
	std::function<int(const Scene&)> play;
	bool plants;  // leaves an entry at target that the log must pass over, and say so
	bool splits;  // the log is past its split size when the move is made
	bool renames;  // moves the runner's entries: only a member of the folder's group may, not in a sticky folder
};

const std::vector<Move>& Moves()
{
	static const std::vector<Move> moves = [] {
		struct Plantable
		{
			const char* name;
			std::function<int(const Scene&)> play;
			bool renames = false;
		};
		const Plantable plants[] = {
			{"a link to the runner's file", [](const Scene& scene) {
				return AsNeighbour([&] { return Errno(symlink(scene.secret.c_str(), scene.target.c_str()) == 0); });
			}},
			{"a link into the runner's private folder", [](const Scene& scene) {
				const std::string inside = scene.privateFolder + "/made";
				return AsNeighbour([&] { return Errno(symlink(inside.c_str(), scene.target.c_str()) == 0); });
			}},
			{"a FIFO", [](const Scene& scene) { return AsNeighbour([&] { return Errno(mkfifo(scene.target.c_str(), 0666) == 0); }); }},
			{"a file of the neighbour's", [](const Scene& scene) {
				return AsNeighbour([&] {
					const int file = open(scene.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
					const bool done = file >= 0 && write(file, kTheirs, 21) == 21 && fchmod(file, 0666) == 0;
					if (file >= 0)
						close(file);
					return Errno(done);
				});
			}},
			{"a file of the neighbour's with a forged mark", [](const Scene& scene) {
				// The mark a log of the runner would set, forged on a file of the neighbour's own.
				const std::string value = "1-1-1 " + fs::path(scene.target).filename().string();
				return AsNeighbour([&] {
					const int file = open(scene.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
					const bool done = file >= 0 && fsetxattr(file, "user.velk.log", value.data(), value.size(), 0) == 0;
					if (file >= 0)
						close(file);
					return Errno(done);
				});
			}},
			{"the runner's own file renamed there", [](const Scene& scene) {
				return AsNeighbour([&] { return Errno(rename(scene.secret.c_str(), scene.target.c_str()) == 0); });
			}, true},
		};
		std::vector<Move> all;
		const std::pair<Moment, const char*> moments[] = {
			{Moment::kFirst, "at the first name: "}, {Moment::kSplit, "at the next number: "}, {Moment::kRemoved, "after a removal: "}};
		for (const auto& [moment, prefix] : moments)
		{
			for (const Plantable& plant : plants)
				all.push_back({std::string(prefix) + plant.name, moment, plant.play, true, moment == Moment::kSplit, plant.renames});
		}
		all.push_back({"after it is made: exchanged with the runner's file", Moment::kMade, [](const Scene& scene) {
			return AsNeighbour([&] {
				return Errno(renameat2(AT_FDCWD, scene.log.c_str(), AT_FDCWD, scene.secret.c_str(), RENAME_EXCHANGE) == 0);
			});
		}, false, false, true});
		all.push_back({"after it is made: renamed away", Moment::kMade, [](const Scene& scene) {
			const std::string away = scene.folder + "/moved";
			return AsNeighbour([&] { return Errno(rename(scene.log.c_str(), away.c_str()) == 0); });
		}, false, false, true});
		all.push_back({"after it is made: locked while the log splits", Moment::kMade, nullptr, false, true, false});
		return all;
	}();
	return moves;
}

struct Setting
{
	const char* name;
	uid_t runner;
	bool sticky;  // a folder anyone may write (1777), else one its group shares (0775)
};

class VLogHostileNeighbourTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-lognb-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = std::string(pattern) + "/";
		ASSERT_EQ(chmod(fRoot.c_str(), 0755), 0);
	}

	void TearDown() override
	{
		std::error_code ignored;
		fs::remove_all(fRoot, ignored);
	}

	// Plays one move in one setting; the problems found (empty when none), or {"skip", why}.
	std::vector<std::string> PlayRow(const Setting& setting, const Move& move, const std::string& scenePath);

	std::string fRoot;
};

// Every regular file below folder, by path, with what it holds.
std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
	std::map<std::string, std::string> files;
	std::error_code error;
	for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator(); it.increment(error))
	{
		if (it->is_regular_file(error) && !it->is_symlink(error))
			files[it->path().string()] = ReadWhole(it->path().string());
	}
	return files;
}

std::vector<std::string> VLogHostileNeighbourTest::PlayRow(const Setting& setting, const Move& move, const std::string& scenePath)
{
	std::vector<std::string> problems;
	const uid_t runner = setting.runner;
	Scene scene;
	scene.folder = scenePath + "logs";
	scene.secret = scene.folder + "/secret";
	scene.theirs = scene.folder + "/theirs";
	scene.privateFolder = scenePath + "private";
	const std::string gate = scenePath + "gate";
	for (const std::string& folder : {scene.folder, scene.privateFolder, gate, scenePath + "home"})
		fs::create_directories(folder);
	chmod(scenePath.c_str(), 0755);
	chmod(gate.c_str(), 0755);
	chown((scenePath + "home").c_str(), runner, runner);
	chown(scene.privateFolder.c_str(), runner, runner);
	chmod(scene.privateFolder.c_str(), 0700);
	chown(scene.folder.c_str(), 0, setting.sticky ? 0 : kSharedGroup);
	chmod(scene.folder.c_str(), setting.sticky ? 01777 : 0775);
	std::ofstream(scene.secret) << kSecret;
	chown(scene.secret.c_str(), runner, runner);
	chmod(scene.secret.c_str(), 0600);
	std::ofstream(scene.theirs) << kTheirs;
	chown(scene.theirs.c_str(), kNeighbour, kNeighbour);
	chmod(scene.theirs.c_str(), 0644);
	struct stat secretStatus;
	stat(scene.secret.c_str(), &secretStatus);

	std::vector<std::string> arguments{"logsteps", scene.folder + "/", kLogName, gate};
	std::string program = VELK_PROCESS_PROBE_FILE;
	if (runner != 0)
	{
		arguments.insert(arguments.begin(), {"--reuid=" + std::to_string(runner), "--regid=" + std::to_string(runner),
			"--groups=" + std::to_string(kSharedGroup), "--", program});
		program = "/usr/bin/setpriv";
	}
	test::VChildProcess child(program, arguments, {"HOME=" + scenePath + "home", "XDG_DATA_HOME=" + scenePath + "home",
		"XDG_CONFIG_HOME=" + scenePath + "home", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1"});
	if (!child.Start())
		return {"the program could not start"};
	auto open = [&](int step) {
		std::ofstream(gate + "/go" + std::to_string(step)).close();
	};
	auto lineOf = [&](int step) {
		const std::string marker = "wrote " + std::to_string(step) + " ";
		if (!child.WaitForOutput(marker, kBound))
			return std::string();
		const std::string& output = child.GetOutput();
		const size_t at = output.find(marker) + marker.size();
		return output.substr(at, output.find('\n', at) - at);
	};
	const std::string first = scene.folder + "/" + kLogName + "_1.txt";
	int refused = 0;
	std::unique_ptr<StNeighboursLock> lock;

	if (!child.WaitForOutput("at 0\n", kBound))
		return {"the program did not reach its first step: " + child.GetErrors()};
	if (move.moment == Moment::kFirst)
	{
		scene.target = first;
		refused = move.play(scene);
	}
	open(0);
	scene.log = lineOf(0);
	if (scene.log.empty() || !child.WaitForOutput("at 1\n", kBound))
		return {"the program did not write its first line: " + child.GetOutput() + child.GetErrors()};
	if (move.splits)
		fs::resize_file(scene.log, VSplitableLogFile::kSplitPosition);
	if (move.moment == Moment::kSplit)
	{
		const std::string number = scene.log.substr(scene.log.rfind('_') + 1);
		scene.target = scene.folder + "/" + kLogName + "_" + std::to_string(std::stoi(number) + 1) + ".txt";
		refused = move.play(scene);
	}
	else if (move.moment == Moment::kMade && move.play)
		refused = move.play(scene);
	else if (move.moment == Moment::kMade)
	{
		lock = std::make_unique<StNeighboursLock>(scene.log);
		refused = lock->IsHeld() ? 0 : EPERM;
	}
	open(1);
	const std::string second = lineOf(1);
	if (second.empty() || !child.WaitForOutput("at 2\n", kBound))
		return {"the program did not write its second line: " + child.GetOutput() + child.GetErrors()};
	if (move.moment == Moment::kRemoved)
	{
		// The neighbour removes the log where it may; elsewhere the log's own user does (or another log of
		// the name, rotating it away).
		const std::string removed = second;
		if (AsNeighbour([&] { return Errno(unlink(removed.c_str()) == 0); }) != 0)
			fs::remove(removed);
		scene.target = removed;
		refused = move.play(scene);
	}
	open(2);
	const int status = child.Wait(kBound);
	lock.reset();
	if (refused != 0)
		return {"skip", std::string("the system refused the move: ") + strerror(refused)};
	if (status != 0 || child.GetOutput().find("done\n") == std::string::npos)
		problems.push_back("the program did not end within its bound, or failed: " + std::to_string(status) + " " + child.GetErrors());
	if (child.GetOutput().find("started 0\n") == std::string::npos)
		problems.push_back("the log did not start: " + child.GetOutput());

	// The runner's secret, wherever the neighbour moved it, is as it was and nowhere else.
	const std::map<std::string, std::string> files = FilesBelow(scenePath);
	bool secretFound = false;
	for (const auto& [path, content] : files)
	{
		struct stat status;
		if (lstat(path.c_str(), &status) != 0)
			continue;
		const bool isSecret = status.st_ino == secretStatus.st_ino && status.st_dev == secretStatus.st_dev;
		if (isSecret)
		{
			secretFound = true;
			if (content != kSecret || status.st_uid != runner || (status.st_mode & 07777) != 0600)
				problems.push_back("the runner's own file changed: " + path);
		}
		else if (content.find(kSecret) != std::string::npos)
			problems.push_back("the runner's secret landed in " + path);
		if (path == scene.theirs && (content != kTheirs || status.st_uid != kNeighbour))
			problems.push_back("the neighbour's file changed");
		// A file holding the log's lines is the runner's own, which no one else may write, with one name,
		// and holds each line once.
		if (content.find(" - line ") != std::string::npos)
		{
			if (status.st_uid != runner || (status.st_mode & 022) != 0 || status.st_nlink != 1)
				problems.push_back("the log's lines landed in " + path + ", not a log file of the runner's");
			for (const char* line : {" - line one ", " - line two ", " - line three "})
			{
				const size_t at = content.find(line);
				if (at != std::string::npos && content.find(line, at + 1) != std::string::npos)
					problems.push_back(std::string("a line stands twice in ") + path + ":" + line);
			}
		}
		else if (status.st_uid == kNeighbour && path != scene.theirs && content != kTheirs && !content.empty())
			problems.push_back("a file of the neighbour's changed: " + path);
	}
	if (!secretFound)
		problems.push_back("the runner's own file is gone");
	if (!fs::is_empty(scene.privateFolder))
		problems.push_back("something was made in the runner's private folder");
	// Every line stands in some file of the runner's (the first may go with a removed file).
	std::string all;
	for (const auto& [path, content] : files)
		all += content;
	for (const char* line : {" - line one ", " - line two ", " - line three "})
	{
		if (all.find(line) == std::string::npos && !(move.moment == Moment::kRemoved && std::string(line) == " - line one "))
			problems.push_back(std::string("a line is lost:") + line);
	}
	if (move.plants)
	{
		// What was planted is there as it was planted, and the log said it passed it over.
		struct stat planted;
		if (lstat(scene.target.c_str(), &planted) != 0)
			problems.push_back("the planted entry is gone");
		else if (S_ISREG(planted.st_mode) && planted.st_ino != secretStatus.st_ino && ReadWhole(scene.target) != kTheirs
			&& planted.st_size != 0)
			problems.push_back("the planted file changed");
		const std::string planted_name = fs::path(scene.target).filename().string();
		if (all.find("WARN - The entry '" + planted_name + "' is not this log's file") == std::string::npos)
			problems.push_back("no line says the log passed over " + planted_name);
	}
	if (move.splits && files.count(scene.folder + "/" + kLogName + "_2.txt") == 0 && all.find(" - line two ") == std::string::npos)
		problems.push_back("the log did not split");
	return problems;
}

TEST_F(VLogHostileNeighbourTest, NeighboursMovesChangeNothingOfTheirsOrTheRunners)
{
#if defined(__SANITIZE_THREAD__)
	// Each move is played on a program of its own, which costs ThreadSanitizer seconds and checks no thread
	// of this one: the sanitizers' pass plays the table.
	GTEST_SKIP() << "played in the sanitizers' pass";
#endif
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to play another user and to run the log as a plain user";
	if (access("/usr/bin/setpriv", X_OK) != 0)
		GTEST_SKIP() << "setpriv is missing";
	const Setting settings[] = {
		{"root, in a folder anyone may write", 0, true},
		{"root, in a folder its group shares", 0, false},
		{"a plain user, in a folder anyone may write", kPlainUser, true},
		{"a plain user, in a folder its group shares", kPlainUser, false},
	};
	const bool full = std::getenv("VELK_FULL_NEIGHBOUR_TABLE") != nullptr;
	const std::vector<Move>& moves = Moves();
	int played = 0;
	int skipped = 0;
	for (size_t s = 0; s < std::size(settings); ++s)
	{
		for (size_t m = 0; m < moves.size(); ++m)
		{
			// A sample: every move once, the settings taking turns (a move of the runner's entries in a
			// folder its group shares, where a neighbour may make it).
			const size_t sampled = moves[m].renames ? 1 + 2 * (m % 2) : m % std::size(settings);
			if (!full && s != sampled)
				continue;
			const Setting& setting = settings[s];
			const Move& move = moves[m];
			SCOPED_TRACE(std::string(setting.name) + "; " + move.name);
			const std::string scene = fRoot + "s" + std::to_string(s) + "m" + std::to_string(m) + "/";
			const std::vector<std::string> problems = PlayRow(setting, move, scene);
			if (!problems.empty() && problems.front() == "skip")
			{
				++skipped;
				continue;
			}
			++played;
			for (const std::string& problem : problems)
				ADD_FAILURE() << problem;
		}
	}
	RecordProperty("played", played);
	RecordProperty("skipped", skipped);
	EXPECT_GT(played, 0);
}

}  // namespace
}  // namespace velk
