// The updater's test build started as an application may start it: standard streams closed, signals
// ignored or blocked, any umask, a file size limit, a /proc that hides the caller or belongs to another pid
// namespace, or none at all. Each run ends, with the exit code, the log and the notice the run deserves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updater/VUpdaterFaultsFixture.h"

namespace velk {

namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr uid_t kNobody = 65534;
// Bound of a run that must end on its own: a hung updater fails the case instead of the suite's time-out.
constexpr int kEndBound = 30000;
// The end of a script that runs what it was given.
constexpr char kRun[] = "\nexec \"$@\"";

std::string Mode(const std::string& path)
{
	struct stat status;
	if (::lstat(path.c_str(), &status) != 0)
		return "missing";
	char text[8];
	std::snprintf(text, sizeof(text), "%04o", unsigned(status.st_mode & 07777));
	return text;
}

bool Holds(const std::vector<std::string>& messages, const std::string& piece)
{
	return InOrder(messages, {piece}, true);
}

}  // namespace

class VUpdaterEnvironmentTest : public VUpdaterFaultsFixture
{
protected:
	// The testing updater with arguments, run by bash's script (a umask, a limit, streams closed with exec),
	// which ends by running "$@": the words of wrapper (env with its signal options...), then the updater.
	VChildRun RunThrough(const std::string& script, const std::vector<std::string>& wrapper,
		const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {})
	{
		std::vector<std::string> words{"-c", script, "bash"};
		words.insert(words.end(), wrapper.begin(), wrapper.end());
		words.push_back(TestingUpdater());
		words.insert(words.end(), arguments.begin(), arguments.end());
		return RunChild("/bin/bash", words, Environment(extra), kEndBound);
	}

	// A scene of its own for the next run of a test.
	void MakeNextScene() { MakeScene(fRoot + "scene" + std::to_string(++fScenes) + "/"); }

	// A 2.0 whose executable names an interpreter that does not exist: the system cannot start it.
	void BreakUpToDateExecutable()
	{
		const std::string executable = fNew + "/Contents/MacOS/Sample";
		std::ofstream(executable, std::ios::trunc) << "#!/nonexistent/sh\necho never\n";
		ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);
		TakeTrees();
	}

	// Whether this system lets the test make the namespaces of wrapper.
	static bool CanUse(const std::vector<std::string>& wrapper)
	{
		std::vector<std::string> words(wrapper.begin() + 1, wrapper.end());
		words.push_back("/bin/true");
		const VChildRun run = RunChild(wrapper.front(), words, {}, kEndBound);
		return WIFEXITED(run.fStatus) && WEXITSTATUS(run.fStatus) == 0;
	}

	int fScenes = 0;
};

// Every set of closed standard streams, with and without the caller's progress line: /dev/null takes their
// numbers first, so no descriptor of the run is closed when the streams are given up, and the run ends.
TEST_F(VUpdaterEnvironmentTest, ClosedStandardStreams)
{
	struct Row
	{
		const char* fClosing;  // the shell's redirections
		bool fOutputOpen;
	};
	const Row rows[] = {
		{"0<&-", true},
		{"1>&-", false},
		{"2>&-", true},
		{"0<&- 1>&-", false},
		{"0<&- 2>&-", true},
		{"1>&- 2>&-", false},
		{"0<&- 1>&- 2>&-", false},
	};
	for (const Row& row : rows)
	{
		for (const bool callerLog : {true, false})
		{
			SCOPED_TRACE(std::string(row.fClosing) + (callerLog ? " with --caller-log" : ""));
			MakeNextScene();
			if (HasFatalFailure())
				return;
			const long start = NowMilliseconds();
			const VChildRun run = RunThrough(std::string("exec ") + row.fClosing + kRun, {},
				callerLog ? Arguments({"--caller-log", "yes"}) : Arguments());
			const std::vector<std::string> messages = LogMessages(fScene + "logs");
			EXPECT_TRUE(EndedAs(run.fStatus, 0)) << Ending(run.fStatus) << " after " << NowMilliseconds() - start
												 << " ms\n" << run.fErrors << Joined(messages);
			EXPECT_TRUE(Holds(messages, "Update successful - ")) << Joined(messages);
			EXPECT_EQ(run.fOutput, callerLog && row.fOutputOpen ? "waitquit,-1\n" : "");
			EXPECT_TRUE(WaitForRecord("version 2.0\n"));
			ExpectNothingLost(kNewTree);
		}
	}
}

// A starter's signal settings survive exec. With SIGCHLD ignored the system would collect the opener
// before its end is read, and a 2.0 that cannot start would pass for one that did; with SIGTERM blocked no
// quit request would ever arrive. Both are set back at the start.
TEST_F(VUpdaterEnvironmentTest, InheritedSignalSettings)
{
	const std::vector<std::string> ignoring{"/usr/bin/env", "--ignore-signal=CHLD", "--block-signal=TERM"};
	if (::access(ignoring.front().c_str(), X_OK) != 0 || !CanUse(ignoring))
		GTEST_SKIP() << "env cannot set signal dispositions here";
	struct Row
	{
		bool fStarts;  // 2.0 can start
	};
	for (const Row row : {Row{false}, Row{true}})
	{
		SCOPED_TRACE(row.fStarts ? "2.0 starts" : "2.0 cannot start");
		MakeNextScene();
		if (!row.fStarts)
			BreakUpToDateExecutable();
		if (HasFatalFailure())
			return;
		const VChildRun run = RunThrough(kRun, ignoring, Arguments());
		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		if (row.fStarts)
		{
			EXPECT_TRUE(EndedAs(run.fStatus, 0)) << Ending(run.fStatus) << run.fErrors << Joined(messages);
			EXPECT_TRUE(WaitForRecord("version 2.0\n"));
			ExpectNothingLost(kNewTree);
			continue;
		}
		// Rolled back: 1.0 at its place, the copy that could not start kept beside it.
		EXPECT_TRUE(EndedAs(run.fStatus, 2)) << Ending(run.fStatus) << run.fErrors << Joined(messages);
		EXPECT_TRUE(InOrder(messages, {"Up-to-date application restart failed", "Update failed - ", "[120] "}, true))
			<< Joined(messages);
		EXPECT_FALSE(Holds(messages, "Up-to-date application restarted")) << Joined(messages);
		EXPECT_EQ(Tree(fOld), fOldTree);
		EXPECT_EQ(Tree(fs::path(fOld).parent_path().string() + "/Sample_failed0001.app"), fNewTree);
	}

	// SIGTERM blocked by the starter still asks the updater to quit while it waits for its caller.
	MakeScene(fRoot + "waiting/");
	if (HasFatalFailure())
		return;
	VChildProcess caller("/bin/sleep", {"30"});
	ASSERT_TRUE(caller.Start());
	std::vector<std::string> words{"--block-signal=TERM", TestingUpdater()};
	const std::vector<std::string> arguments = Arguments({"--pid", std::to_string(caller.GetPid())});
	words.insert(words.end(), arguments.begin(), arguments.end());
	VChildProcess updater("/usr/bin/env", words, Environment());
	ASSERT_TRUE(updater.Start());
	const long end = NowMilliseconds() + kEndBound;
	while (!Holds(LogMessages(fScene + "logs"), "Waiting for process ") && NowMilliseconds() < end)
		::usleep(20000);
	updater.Signal(SIGTERM);
	const int status = updater.Wait(kEndBound);
	const std::vector<std::string> messages = LogMessages(fScene + "logs");
	EXPECT_TRUE(EndedAs(status, 2)) << Ending(status) << Joined(messages);
	EXPECT_TRUE(Holds(messages, "The updater was asked to quit (signal " + std::to_string(SIGTERM) + ")")) << Joined(messages);
	ExpectNothingLost(kOldTree);
}

// The caller is asked of the kernel, whatever /proc shows: one that hides it (hidepid=2, the updater run by
// another user), or one of another pid namespace, where the caller's id names another process or none.
TEST_F(VUpdaterEnvironmentTest, CallerWaitAsksTheKernel)
{
	if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
		GTEST_SKIP() << "needs root, unshare and setpriv";
	// Long enough that a run that did not wait for the caller ends well before it: the wait's second after
	// the caller's end is counted too.
	constexpr int kCallerMs = 2500;
	struct Row
	{
		const char* fName;
		std::vector<std::string> fWrapper;
		const char* fScript;  // runs in the namespaces, then the updater as "$@" with the caller's pid
		bool fAsNobody;  // the scene is then nobody's
	};
	const std::string caller = "sleep " + std::to_string(kCallerMs / 1000.0) + " & caller=$!\n";
	const Row rows[] = {
		{"a /proc with hidepid=2, the updater run by nobody",
			{"/usr/bin/unshare", "--pid", "--fork", "--mount", "--propagation", "private", "--"},
			"mount -t proc -o hidepid=2 proc /proc || exit 77\n"
			"exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\" --pid \"$caller\"", true},
		{"a pid namespace without its own /proc", {"/usr/bin/unshare", "--pid", "--fork", "--"},
			"exec \"$@\" --pid \"$caller\"", false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		if (!CanUse(row.fWrapper))
		{
			std::printf("skipped: %s (the namespaces are refused)\n", row.fName);
			continue;
		}
		MakeNextScene();
		if (HasFatalFailure())
			return;
		// The run as nobody reaches and changes its scene, its trash included.
		if (row.fAsNobody)
		{
			ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
			for (auto it = fs::recursive_directory_iterator(fScene); it != fs::recursive_directory_iterator(); ++it)
				ASSERT_EQ(::lchown(it->path().c_str(), kNobody, kNobody), 0) << std::strerror(errno);
			ASSERT_EQ(::lchown(fScene.c_str(), kNobody, kNobody), 0);
		}
		std::vector<std::string> words{"-c", caller + row.fScript, "sh", TestingUpdater()};
		const std::vector<std::string> arguments = Arguments();
		words.insert(words.end(), arguments.begin(), arguments.end());
		std::vector<std::string> command(row.fWrapper);
		command.push_back("/bin/sh");
		command.insert(command.end(), words.begin(), words.end());
		const long start = NowMilliseconds();
		const VChildRun run = RunChild(command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
			Environment(), kEndBound);
		const long elapsed = NowMilliseconds() - start;
		if (WIFEXITED(run.fStatus) && WEXITSTATUS(run.fStatus) == 77)
		{
			std::printf("skipped: %s (proc cannot be mounted)\n", row.fName);
			continue;
		}
		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		EXPECT_TRUE(EndedAs(run.fStatus, 0)) << Ending(run.fStatus) << run.fErrors << Joined(messages);
		EXPECT_TRUE(InOrder(messages, {"Waiting for process ", " has quit. Proceeding.", "Update successful - "}, true))
			<< Joined(messages);
		// Neither at once, while the caller ran, nor the full minute for a process that is not it.
		EXPECT_GE(elapsed, kCallerMs + 1000);
		EXPECT_LT(elapsed, kEndBound);
		ExpectNothingLost(kNewTree);
	}
}

// Without /proc the updater cannot find its own bundle: it says so, with the cause, and ends as a start-up
// that failed, having touched nothing. (The empty file system in its place holds only the sanitizers'
// options, which they read there.)
TEST_F(VUpdaterEnvironmentTest, StartUpWithoutProc)
{
	const std::vector<std::string> wrapper{"/usr/bin/unshare", "--mount", "--propagation", "private", "--"};
	if (::geteuid() != 0 || ::access(wrapper.front().c_str(), X_OK) != 0 || !CanUse(wrapper))
		GTEST_SKIP() << "needs root and a mount namespace";
	MakeScene(fRoot + "scene/");
	if (HasFatalFailure())
		return;
	std::vector<std::string> words(wrapper.begin() + 1, wrapper.end());
	words.insert(words.end(), {"/bin/sh", "-c",
		"mount -t tmpfs none /proc && mkdir /proc/self && printf 'ASAN_OPTIONS=detect_leaks=0\\0' > /proc/self/environ "
		"|| exit 77\nexec \"$@\"", "sh", TestingUpdater()});
	const std::vector<std::string> arguments = Arguments();
	words.insert(words.end(), arguments.begin(), arguments.end());
	const VChildRun run = RunChild(wrapper.front(), words, Environment(), kEndBound);
	if (WIFEXITED(run.fStatus) && WEXITSTATUS(run.fStatus) == 77)
		GTEST_SKIP() << "no tmpfs could take the place of /proc";
	EXPECT_TRUE(EndedAs(run.fStatus, 1)) << Ending(run.fStatus) << run.fErrors;
	EXPECT_NE(run.fErrors.find("updater: cannot start: the application's resources folder cannot be found: "
							   "/proc/self/exe cannot be read: No such file or directory\n"),
		std::string::npos)
		<< run.fErrors;
	EXPECT_FALSE(fs::exists(fScene + "logs"));
	ExpectNothingLost(kOldTree);
}

// A caller that can never quit while the updater waits for it is refused at once, as a caller that did not
// quit: the updater itself, its own process group, and the first process of the system.
TEST_F(VUpdaterEnvironmentTest, CallersThatCanNeverQuit)
{
	struct Row
	{
		const char* fName;
		const char* fScript;
		const char* fReason;
	};
	const Row rows[] = {
		{"itself", "exec \"$@\" --pid $$", "it is the updater itself"},
		{"pid 1", "exec \"$@\" --pid 1", "it is the first process of the system"},
		{"pid 0", "exec \"$@\" --pid 0", "it names the updater's own process group"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		MakeNextScene();
		if (HasFatalFailure())
			return;
		const long start = NowMilliseconds();
		const VChildRun run = RunThrough(row.fScript, {}, Arguments());
		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		EXPECT_TRUE(EndedAs(run.fStatus, 2)) << Ending(run.fStatus) << run.fErrors << Joined(messages);
		EXPECT_LT(NowMilliseconds() - start, 10000);
		EXPECT_TRUE(InOrder(messages, {"can never quit while the updater waits for it: " + std::string(row.fReason),
			"External process wait failed", "Update failed - ", "[1] "}, true)) << Joined(messages);
		ExpectNothingLost(kOldTree);
		EXPECT_EQ(CountRelaunches(), 0);
	}
}

// What the updater makes has the modes its users need whatever the runner's umask: the link file 0644 and
// the Database folder made for it 0755; the log file 0644 at most.
TEST_F(VUpdaterEnvironmentTest, ModesWhateverTheUmask)
{
	struct Row
	{
		const char* fUmask;
		const char* fLogMode;
	};
	const Row rows[] = {{"077", "0600"}, {"000", "0644"}, {"027", "0640"}};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string("umask ") + row.fUmask);
		MakeNextScene();
		if (HasFatalFailure())
			return;
		const VChildRun run = RunThrough(std::string("umask ") + row.fUmask + kRun, {},
			Arguments({"--client-info", fScene + "samples/client.json"}));
		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		ASSERT_TRUE(EndedAs(run.fStatus, 0)) << Ending(run.fStatus) << run.fErrors << Joined(messages);
		EXPECT_EQ(Mode(fOld + "/Contents/Database"), "0755");
		EXPECT_EQ(Mode(fOld + "/Contents/Database/RiduzovOduziz.Rylink"), "0644");
		for (const fs::directory_entry& log : fs::directory_iterator(fScene + "logs"))
			EXPECT_EQ(Mode(log.path().string()), row.fLogMode) << log.path();
	}
}

// Messages that name what failed, and what they leave: a lock file that cannot get its size past the file
// size limit (SIGXFSZ would have ended the run before its first line), and a log folder that is a file.
TEST_F(VUpdaterEnvironmentTest, MessagesNameWhatFailed)
{
	struct Row
	{
		const char* fName;
		const char* fScript;
		bool fLogIsAFile;
		std::vector<std::string> fLogged;  // in order, each held by a message
		std::string fNotice;  // held by the notice
	};
	const Row rows[] = {
		{"a file size limit of 4 KiB", "ulimit -f 4\nexec \"$@\"", false,
			{".Sample.app.velk-update cannot be taken: File too large", "Update failed - ", "[15] "},
			".Sample.app.velk-update' of the application '"},
		{"a log folder that is a file", "exec \"$@\"", true, {}, "samples/client.json/' could not be created."},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		MakeNextScene();
		if (HasFatalFailure())
			return;
		std::vector<std::string> arguments = Arguments();
		if (row.fLogIsAFile)
			arguments[1] = fScene + "samples/client.json";
		const VChildRun run = RunThrough(row.fScript, {}, arguments);
		const std::vector<std::string> messages = LogMessages(fScene + "logs");
		EXPECT_TRUE(EndedAs(run.fStatus, 2)) << Ending(run.fStatus) << run.fErrors << Joined(messages);
		EXPECT_TRUE(InOrder(messages, row.fLogged, true)) << Joined(messages);
		const std::vector<std::string> dialogs = Dialogs();
		ASSERT_EQ(dialogs.size(), 1u);
		EXPECT_NE(dialogs[0].find(row.fNotice), std::string::npos) << dialogs[0];
		// Paths as the user gave them, never the native form.
		EXPECT_EQ(dialogs[0].find("Root:"), std::string::npos) << dialogs[0];
		EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(fOld).parent_path() / ".Sample.app.velk-update")));
		ExpectNothingLost(kOldTree);
	}
}

// A root run that inherited another user's XDG_DATA_HOME (as sudo -E passes it) makes nothing there: the old
// bundle goes to the trash of the runner's own home.
TEST_F(VUpdaterEnvironmentTest, TrashOnlyInTheRunnersOwnDataHome)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to give a home to another user";
	MakeScene(fRoot + "scene/");
	if (HasFatalFailure())
		return;
	const std::string userHome = fScene + "user";
	fs::create_directories(userHome + "/.local/share");
	for (const std::string& folder : {userHome, userHome + "/.local", userHome + "/.local/share"})
		ASSERT_EQ(::lchown(folder.c_str(), kNobody, kNobody), 0);
	fs::create_directories(fScene + "home");
	const VChildRun run = RunChild(TestingUpdater(), Arguments(),
		Environment({"XDG_DATA_HOME=" + userHome + "/.local/share"}), kEndBound);
	const std::vector<std::string> messages = LogMessages(fScene + "logs");
	EXPECT_TRUE(EndedAs(run.fStatus, 0)) << Ending(run.fStatus) << run.fErrors << Joined(messages);
	EXPECT_TRUE(fs::is_empty(userHome + "/.local/share"));
	const std::string trash = fScene + "home/.local/share/Trash/files/Sample_old0001.app";
	EXPECT_EQ(Tree(trash), fOldTree);
}

}  // namespace velk
