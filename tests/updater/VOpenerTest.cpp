#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/VChildProcess.h"
#include "common/VTemporaryFolderTest.h"
#include "platform/MainBundle.h"

namespace velk::test {

namespace {

#ifdef VELK_OPENER_FILE
const std::string kOpener = VELK_OPENER_FILE;
#else
const std::string kOpener = std::string(VELK_UPDATER_BUNDLE) + "/Contents/MacOS/opener";
#endif
// The opener's test build, whose grace period VELK_TEST_START_GRACE_MS may shorten.
const std::string kTestingOpener = std::string(VELK_UPDATER_TESTING_BUNDLE) + "/Contents/MacOS/opener";

// What the started program wrote about itself: "key value" lines, arguments in order.
struct Record
{
	std::map<std::string, std::string> fValues;
	std::vector<std::string> fStandardStreams;
	std::vector<std::string> fArguments;
};

Record ParseRecord(const std::string& text)
{
	Record record;
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line))
	{
		const size_t space = line.find(' ');
		const std::string key = line.substr(0, space);
		const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
		if (key == "standard")
			record.fStandardStreams.push_back(value);
		else if (key == "argument")
			record.fArguments.push_back(value);
		else
			record.fValues[key] = value;
	}
	return record;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), 0 when there is no such process.
char ProcessState(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const size_t end = text.rfind(')');
	return end == std::string::npos || end + 2 >= text.size() ? 0 : text[end + 2];
}

// Bit of a signal in the masks of /proc/<pid>/status.
bool HasSignal(const std::string& hexMask, int signalNumber)
{
	return ((std::stoull(hexMask, nullptr, 16) >> (signalNumber - 1)) & 1) != 0;
}

}  // namespace

class VOpenerTest : public VTemporaryFolderTest
{
protected:
	// A bundle Contents/Info.plist naming the executable, and the executable with that body and mode (none
	// when body is empty). Answers the bundle path.
	std::string MakeBundle(const std::string& name, const std::string& executable, const std::string& body,
		mode_t mode) const
	{
		const std::string bundle = fRoot + name;
		std::filesystem::create_directories(bundle + "/Contents/MacOS");
		EXPECT_TRUE(plat::WriteInfoDictionaryStringsForTesting(bundle + "/Contents/Info.plist",
			{{"CFBundleExecutable", executable}, {"CFBundleName", "Probe"}}, false));
		if (!body.empty())
		{
			const std::string path = bundle + "/Contents/MacOS/" + executable;
			std::ofstream(path) << body;
			EXPECT_EQ(::chmod(path.c_str(), mode), 0);
		}
		return bundle;
	}
};

TEST_F(VOpenerTest, RefusesWhatItCannotStart)
{
	const std::string noExecutable = MakeBundle("Empty.app", "Empty", "", 0);
	const std::string notRunnable = MakeBundle("Plain.app", "Plain", "#!/bin/sh\nexit 0\n", 0644);
	const std::string noInterpreter = MakeBundle("Orphan.app", "Orphan", "#!/nonexistent/shell\n", 0755);
	const std::string noFormat = MakeBundle("Text.app", "Text", "neither a program nor a script\n", 0755);
	Write("file.app", "not a folder");

	// 126 says that the bundle is at fault: it has no executable, or the system could not execute it; 1 any
	// other reason.
	struct Row
	{
		const char* name;
		std::vector<std::string> arguments;
		std::string message;
		int exitCode;
	};
	const Row rows[] = {
		{"no arguments", {}, "usage: opener -a", 1},
		{"no bundle", {"-a"}, "usage: opener -a", 1},
		{"another option", {"-b", noExecutable}, "usage: opener -a", 1},
		{"arguments without --args", {"-a", notRunnable, "extra"}, "usage: opener -a", 1},
		{"missing bundle", {"-a", fRoot + "Missing.app", "--args", "x"},
			"cannot open the application bundle " + fRoot + "Missing.app: No such file or directory", 1},
		{"a file for a bundle", {"-a", fRoot + "file.app"}, "Not a directory", 1},
		{"no executable", {"-a", noExecutable}, "the application bundle " + noExecutable + " has no executable", 126},
		{"executable not runnable", {"-a", notRunnable + "/"},
			"cannot execute " + notRunnable + "/Contents/MacOS/Plain: Permission denied", 126},
		{"interpreter missing", {"-a", noInterpreter},
			"cannot execute " + noInterpreter + "/Contents/MacOS/Orphan: No such file or directory", 126},
		{"neither program nor script", {"-a", noFormat},
			"cannot execute " + noFormat + "/Contents/MacOS/Text: Exec format error", 126},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const VChildRun run = RunChild(kOpener, row.arguments);
		ASSERT_TRUE(WIFEXITED(run.fStatus)) << run.fStatus;
		EXPECT_EQ(WEXITSTATUS(run.fStatus), row.exitCode);
		EXPECT_NE(run.fErrors.find(row.message), std::string::npos) << run.fErrors;
		EXPECT_EQ(run.fOutput, "");
	}
}

TEST_F(VOpenerTest, StartsTheExecutableDetached)
{
	// The facts are gathered before any redirection, which would give the shell descriptors of its own; ls
	// lists its own descriptors, inherited from the script, plus the one it reads the list through. bash,
	// unlike dash, keeps the signal mask it was started with.
	const std::string record = fRoot + "record";
	const std::string bundle = MakeBundle("Good Probe.app", "Probe",
		"#!/bin/bash\n"
		"descriptors=$(ls /proc/self/fd | tr '\\n' ' ')\n"
		"streams=$(for fd in 0 1 2; do echo \"standard $(readlink /proc/$$/fd/$fd)\"; done)\n"
		"{\n"
		"  echo \"pid $$\"\n"
		"  echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"\n"
		"  echo \"parent $PPID\"\n"
		"  echo \"descriptors $descriptors\"\n"
		"  echo \"$streams\"\n"
		"  echo \"folder $(pwd -P)\"\n"
		"  sed -n -e 's/^SigBlk:[[:space:]]*/blocked /p' -e 's/^SigIgn:[[:space:]]*/ignored /p' /proc/$$/status\n"
		"  for argument in \"$@\"; do echo \"argument $argument\"; done\n"
		"} > '" + record + ".part'\n"
		"mv '" + record + ".part' '" + record + "'\n",
		0755);
	const std::vector<std::string> arguments = {"/path/with spaces/Link File.Rylink", "say \"hi\" 'there'", "",
		"--headless", "*"};

	// What a careless start would hand on: an ignored and a blocked signal, a descriptor without
	// close-on-exec.
	const int leaked = ::open("/dev/zero", O_RDONLY);
	ASSERT_GE(leaked, 3);
	struct sigaction ignore {};
	struct sigaction previousAction {};
	ignore.sa_handler = SIG_IGN;
	ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &previousAction), 0);
	sigset_t blocked;
	sigset_t previousMask;
	::sigemptyset(&blocked);
	::sigaddset(&blocked, SIGUSR2);
	ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

	std::vector<std::string> openerArguments = {"-a", bundle + "/", "--args"};
	openerArguments.insert(openerArguments.end(), arguments.begin(), arguments.end());
	VChildProcess opener(kOpener, openerArguments);
	const bool started = opener.Start();
	::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
	::sigaction(SIGUSR1, &previousAction, nullptr);
	::close(leaked);
	ASSERT_TRUE(started);
	const pid_t openerPid = opener.GetPid();
	const int status = opener.Wait(60000);
	ASSERT_TRUE(WIFEXITED(status)) << status;
	EXPECT_EQ(WEXITSTATUS(status), 0) << opener.GetErrors();
	EXPECT_EQ(opener.GetErrors(), "");

	// The program runs on its own: only its record says it ran (bound against a hang only).
	for (int i = 0; i < 600 && !std::filesystem::exists(record); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	const Record facts = ParseRecord(Read("record"));
	ASSERT_FALSE(facts.fValues.empty()) << "the started program left no record";

	const pid_t pid = std::stoi(facts.fValues.at("pid"));
	const pid_t session = std::stoi(facts.fValues.at("session"));
	EXPECT_NE(session, ::getsid(0));
	// Started from the session's leader rather than being it: no terminal can become its own.
	EXPECT_NE(session, pid);
	EXPECT_NE(std::stoi(facts.fValues.at("parent")), openerPid);
	EXPECT_NE(std::stoi(facts.fValues.at("parent")), ::getpid());
	EXPECT_EQ(facts.fStandardStreams, std::vector<std::string>(3, "/dev/null"));
	EXPECT_EQ(facts.fValues.at("descriptors"), "0 1 2 3 ");
	EXPECT_EQ(facts.fValues.at("folder"), "/");
	EXPECT_FALSE(HasSignal(facts.fValues.at("ignored"), SIGUSR1));
	EXPECT_FALSE(HasSignal(facts.fValues.at("blocked"), SIGUSR2));
	EXPECT_EQ(facts.fArguments, arguments);
}

}  // namespace velk::test

namespace velk::test {

// The start is watched for the grace period, and with it whatever the executable leaves behind: an
// executable that dies of any signal or exits with another status than 0 within it could not start, and so
// could one that exits 0 when every process it left then ends so (126, the reason on standard error); one
// that exits 0 handed off, and one that still runs at its end started (0, which on standard output, the
// line ending with the word the updater reads). Whatever the end, the started program is never left a
// zombie, and one that runs on is neither killed nor waited for beyond the period.
TEST_F(VOpenerTest, WatchesTheStartForItsGracePeriod)
{
	// Orphans come to the test, so that a started program nobody collected would show here as a zombie.
	ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	// The programs that break write no core file.
	const rlimit noCore = {0, 0};
	ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
	struct Row
	{
		const char* fName;
		std::string fBody;  // after a line that records the program's pid; {pid} names that record's file
		const std::string* fOpener;
		const char* fGrace;  // VELK_TEST_START_GRACE_MS, or null
		int fExitCode;
		std::string fReported;  // on standard error for 126, on standard output for 0
		bool fRunsOn;  // the recorded process still runs after the period
	};
	const std::string cannot = "could not start: it ";
	const std::string crashes = "sh -c 'kill -SEGV $$' &\n";
	const Row rows[] = {
		{"dies of SIGSEGV after 0.1 s", "sleep 0.1\nkill -SEGV $$\n", &kTestingOpener, "1500", 126,
			cannot + "was ended by signal 11 (Segmentation fault) after ", false},
		{"aborts", "kill -ABRT $$\n", &kTestingOpener, "1500", 126, cannot + "was ended by signal 6 (Aborted) after ", false},
		{"ended by SIGTERM", "kill -TERM $$\n", &kTestingOpener, "1500", 126,
			cannot + "was ended by signal 15 (Terminated) after ", false},
		{"killed late in the period", "sleep 1\nkill -KILL $$\n", &kTestingOpener, "1500", 126,
			cannot + "was ended by signal 9 (Killed) after 1", false},
		{"exits 127 after 0.1 s", "sleep 0.1\nexit 127\n", &kTestingOpener, "1500", 126,
			cannot + "exited with status 127 after ", false},
		{"exits 1 at once", "exit 1\n", &kTestingOpener, "1500", 126, cannot + "exited with status 1 after ", false},
		{"forks and exits 0, its child crashing", crashes + "exit 0\n", &kTestingOpener, "1500", 126,
			cannot + "exited with status 0 after ", false},
		{"forks twice and exits 0, both children crashing", crashes + crashes + "exit 0\n", &kTestingOpener, "1500",
			126, "and each of the 2 processes it left ended by a signal or with another status than 0, the first was "
			"ended by signal 11", false},
		{"hands off with exit 0", "exit 0\n", &kTestingOpener, "1500", 0,
			"exited with status 0 after ", false},
		{"forks and exits 0, one child crashing and one ending well", crashes + "(sleep 0.2; exit 0) &\nexit 0\n",
			&kTestingOpener, "1500", 0, "and 1 of the 2 processes it left ended with status 0: handed off\n", false},
		{"forks and exits 0, its child running on", "sleep 60 &\necho $! > '{pid}'\nexit 0\n", &kTestingOpener,
			"1000", 0, "and what it left still ran at the end of the watch: handed off\n", true},
		{"runs on", "exec sleep 60\n", &kTestingOpener, "1000", 0, "was still running after 1000 ms: started\n", true},
		{"runs on, the period not shortened in a shipped opener", "exec sleep 60\n", &kOpener, "100", 0,
			"was still running after 2000 ms: started\n", true},
	};
	int index = 0;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		const std::string name = "Probe" + std::to_string(++index);
		const std::string pidFile = fRoot + name + ".pid";
		std::string body = row.fBody;
		if (const size_t at = body.find("{pid}"); at != std::string::npos)
			body.replace(at, 5, pidFile);
		const std::string bundle = MakeBundle(name + ".app", name, "#!/bin/sh\necho $$ > '" + pidFile + "'\n" + body, 0755);
		const std::string executable = bundle + "/Contents/MacOS/" + name;
		std::vector<std::string> environment;
		if (row.fGrace != nullptr)
			environment.push_back(std::string("VELK_TEST_START_GRACE_MS=") + row.fGrace);
		const auto begun = std::chrono::steady_clock::now();
		const VChildRun run = RunChild(*row.fOpener, {"-a", bundle}, environment);
		const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
		ASSERT_TRUE(WIFEXITED(run.fStatus)) << run.fStatus;
		EXPECT_EQ(WEXITSTATUS(run.fStatus), row.fExitCode) << run.fErrors << run.fOutput;
		const std::string& told = row.fExitCode == 0 ? run.fOutput : run.fErrors;
		EXPECT_EQ(told.rfind("opener: " + executable + " ", 0), 0u) << told;
		EXPECT_NE(told.find(row.fReported), std::string::npos) << told;
		// One line, and only a start ends with the word that says so.
		EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
		const bool affirmed = told.ends_with(": started\n") || told.ends_with(": handed off\n");
		EXPECT_EQ(affirmed, row.fExitCode == 0) << told;
		EXPECT_EQ(row.fExitCode == 0 ? run.fErrors : run.fOutput, "");

		const pid_t pid = pid_t(std::stol("0" + Read(name + ".pid")));
		ASSERT_GT(pid, 0) << "the program left no pid";
		if (!row.fRunsOn)
		{
			// Collected by the opener: no zombie came to the test.
			EXPECT_EQ(ProcessState(pid), 0) << "pid " << pid;
			continue;
		}
		// Watched for the whole period, then left running, reparented, alive a while later.
		EXPECT_GE(took.count(), row.fOpener == &kOpener ? 2000 : 1000);
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		const char state = ProcessState(pid);
		EXPECT_TRUE(state != 0 && state != 'Z') << "state " << state;
		::kill(pid, SIGKILL);
		::waitpid(pid, nullptr, 0);
	}
	::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Whatever its starter left it (SIGCHLD ignored, which would have the system collect the started program
// unseen; standard streams closed, which its status pipe would otherwise take), the opener tells a program
// that could not start from one that did.
TEST_F(VOpenerTest, StartsWhateverItsStarterLeft)
{
	struct Row
	{
		const char* fName;
		const char* fScript;  // bash's, ending by running the opener as "$@"
		const char* fBody;
		int fExitCode;
	};
	const Row rows[] = {
		{"SIGCHLD ignored, a program that cannot start", "exec env --ignore-signal=CHLD \"$@\"", "exit 127\n", 126},
		{"SIGCHLD ignored, a program that hands off", "exec env --ignore-signal=CHLD \"$@\"", "exit 0\n", 0},
		{"standard streams closed, a program that cannot start", "exec 0<&- 1>&- 2>&-\nexec \"$@\"", "exit 127\n", 126},
		{"standard streams closed, a program that hands off", "exec 0<&- 1>&- 2>&-\nexec \"$@\"", "exit 0\n", 0},
	};
	int index = 0;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		const std::string name = "Inherit" + std::to_string(++index);
		const std::string bundle = MakeBundle(name + ".app", name, std::string("#!/bin/sh\n") + row.fBody, 0755);
		const VChildRun run = RunChild("/bin/bash", {"-c", row.fScript, "bash", kTestingOpener, "-a", bundle},
			{"VELK_TEST_START_GRACE_MS=1500"});
		ASSERT_TRUE(WIFEXITED(run.fStatus)) << run.fStatus;
		EXPECT_EQ(WEXITSTATUS(run.fStatus), row.fExitCode) << run.fErrors << run.fOutput;
	}
}

}  // namespace velk::test

namespace velk::test {

// Asked to hold, the opener names the session it will start the executable in ("launch <pid>", the
// session's leader) and starts nothing until its caller says "go" on a line of its own; any other input,
// or its end, leaves the executable unstarted (1). The request never reaches the executable's environment.
TEST_F(VOpenerTest, HoldsTheStartUntilItsCallerSaysGo)
{
	ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	struct Row
	{
		const char* fName;
		const char* fInput;
		int fExitCode;
		bool fStarted;
	};
	const Row rows[] = {
		{"go", "go\n", 0, true},
		{"end of input", "", 1, false},
		{"another word", "stop\n", 1, false},
		{"go without its line's end", "go", 1, false},
		{"go, then more", "going\n", 1, false},
	};
	int index = 0;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		const std::string name = "Held" + std::to_string(++index);
		const std::string record = fRoot + name + ".record";
		const std::string bundle = MakeBundle(name + ".app", name,
			"#!/bin/sh\n{ echo \"pid $$\"; echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"; "
			"echo \"hold ${VELK_OPENER_HOLD-unset}\"; } > '" + record + ".part'\nmv '" + record + ".part' '" + record + "'\n",
			0755);
		const VChildRun run = RunChild("/bin/sh", {"-c", "printf '%s' \"$INPUT\" | \"$0\" -a \"$1\"", kOpener, bundle},
			{"VELK_OPENER_HOLD=1", std::string("INPUT=") + row.fInput});
		ASSERT_TRUE(WIFEXITED(run.fStatus)) << run.fStatus;
		EXPECT_EQ(WEXITSTATUS(run.fStatus), row.fExitCode) << run.fErrors;
		// The session is named first, whatever follows.
		ASSERT_EQ(run.fOutput.rfind("launch ", 0), 0u) << run.fOutput;
		const pid_t leader = pid_t(std::stol(run.fOutput.substr(7)));
		EXPECT_GT(leader, 0);
		if (!row.fStarted)
		{
			EXPECT_NE(run.fErrors.find("was not started: its caller did not say to go on"), std::string::npos) << run.fErrors;
			EXPECT_EQ(run.fOutput.find('\n'), run.fOutput.size() - 1) << run.fOutput;
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			EXPECT_FALSE(std::filesystem::exists(record)) << "the executable was started";
			continue;
		}
		EXPECT_TRUE(run.fOutput.ends_with(": handed off\n")) << run.fOutput;
		for (int i = 0; i < 600 && !std::filesystem::exists(record); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		const Record facts = ParseRecord(Read(name + ".record"));
		ASSERT_FALSE(facts.fValues.empty()) << "the started program left no record";
		EXPECT_EQ(facts.fValues.at("session"), std::to_string(leader));
		EXPECT_NE(facts.fValues.at("pid"), std::to_string(leader));
		EXPECT_EQ(facts.fValues.at("hold"), "unset");
	}
	while (::waitpid(-1, nullptr, WNOHANG) > 0)
	{
	}
	::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace velk::test
