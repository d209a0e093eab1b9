// The opener, what "open -a" is to the updater here: `opener -a <bundle> [--args <argument>...]` starts the
// bundle's executable with those arguments, fully detached from whoever started the opener (a session of its
// own, standard streams on /dev/null, working folder "/", default signal handling, no inherited descriptor),
// and watches the start for a grace period (2 s). Exits 0 only once the executable started, with one line on
// standard output that ends with ": started" (it still ran at the end of the period) or ": handed off" (it
// exited 0 within it, and what it left running, if anything, did not all end by a signal or a non-zero
// status within it). Else 126 when the bundle is at fault: it has no executable, the system could not
// execute it (its format, its interpreter, its permissions), or within the period the executable died of a
// signal, exited with another status than 0, or exited 0 and every process it left then ended so; 1 for any
// other reason; the reason on standard error.
// With VELK_OPENER_HOLD=1 in its environment (not handed on to the executable), the opener first writes
// "launch <pid>" on standard output, the id of the session's leader that will start the executable (its
// session id), and starts it only once "go" arrives as a line on standard input: the updater records the
// session before the new version can run. Without "go" (end of input), nothing is started, and it exits 1.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/ProcessEnvironment.h"
#include "platform/TestFaults.h"

namespace {

constexpr char kUsage[] = "usage: opener -a <application bundle> [--args <argument>...]\n";
constexpr char kHoldVariable[] = "VELK_OPENER_HOLD";
constexpr int kStarted = 0;
constexpr int kCouldNotStart = 1;
constexpr int kCouldNotExecute = 126;
// How long a start is watched: a program that cannot start ends well within it.
constexpr int kGraceMs = 2000;

// What the started side reports through the status pipe: the step it could not go on at, with errno; or,
// from the side that watches the start, that the executable ended within the grace period.
enum EStartStep : int
{
	eStartStepNewSession = 1,
	eStartStepWatch,
	eStartStepFork,
	eStartStepNullDevice,
	eStartStepWorkingFolder,
	eStartStepExec,
	eStartStepEnded
};

// One write each, smaller than PIPE_BUF: the reports of the two forked sides never mix.
struct StartReport
{
	int fStep;
	int fValue;  // errno, or the wait status of the ended executable
	int fMilliseconds;  // after how long it ended
	// For an executable that exited 0: the processes it left, as the watch saw them end or still run.
	int fLeftRunning;  // 1 when one still ran at the end of the period
	int fLeftClean;  // ended with status 0
	int fLeftBroken;  // ended by a signal or with another status
	int fFirstBrokenStatus;  // the wait status of the first of those, and after how long it ended
	int fFirstBrokenMilliseconds;
};

const char* DescribeStep(int step)
{
	switch (step)
	{
		case eStartStepNewSession:
			return "cannot start a new session for";
		case eStartStepWatch:
			return "cannot watch the processes left by";
		case eStartStepFork:
			return "cannot fork to start";
		case eStartStepNullDevice:
			return "cannot open /dev/null for";
		case eStartStepWorkingFolder:
			return "cannot change to the folder / for";
		case eStartStepExec:
			return "cannot execute";
		case eStartStepEnded:
			break;
	}
	return "cannot start";
}

bool EndedCleanly(int waitStatus)
{
	return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

// "exited with status N" or "was ended by signal N (name)".
std::string DescribeEnd(int waitStatus)
{
	if (WIFEXITED(waitStatus))
		return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
	const int signalNumber = WTERMSIG(waitStatus);
	const char* name = ::strsignal(signalNumber);
	return "was ended by signal " + std::to_string(signalNumber) + " (" + (name != nullptr ? name : "unknown") + ")";
}

int MillisecondsSince(const timespec& start)
{
	timespec now;
	::clock_gettime(CLOCK_MONOTONIC, &now);
	return int((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
}

// Whether an exec failed for want of what the system lends (memory, descriptors, room for the arguments)
// rather than because of the executable itself.
bool IsShortOfResources(int error)
{
	return error == ENOMEM || error == E2BIG || error == EMFILE || error == ENFILE || error == EAGAIN;
}

// Only async-signal-safe calls in the forked sides: a report, one write.
void Report(int statusDescriptor, const StartReport& report)
{
	ssize_t written;
	do
		written = ::write(statusDescriptor, &report, sizeof(report));
	while (written < 0 && errno == EINTR);
}

// The report of a step that failed, then the end of this side.
[[noreturn]] void ReportAndExit(int statusDescriptor, int step)
{
	Report(statusDescriptor, StartReport {step, errno, 0, 0, 0, 0, 0, 0});
	::_exit(127);
}

// The session leader's part once the executable's side is forked. It collects the executable and, as the
// reaper of its descendants, every process the executable leaves behind, until the period ends or the
// verdict is known: the executable still running at the end (no report); or its end, reported with how
// the processes it left ended, once it ended otherwise than with status 0, or once nothing it left runs any
// more, or at the end of the period. Whatever still runs then is let go, for the system to collect.
void WatchStart(pid_t started, int graceMs, int statusDescriptor)
{
	timespec start;
	::clock_gettime(CLOCK_MONOTONIC, &start);
	StartReport end {};
	for (;;)
	{
		int waitStatus = 0;
		const pid_t ended = ::waitpid(-1, &waitStatus, WNOHANG);
		if (ended == started)
			end = StartReport {eStartStepEnded, waitStatus, MillisecondsSince(start), 0, 0, 0, 0, 0};
		else if (ended > 0 && EndedCleanly(waitStatus))
			++end.fLeftClean;
		else if (ended > 0)
		{
			if (end.fLeftBroken++ == 0)
			{
				end.fFirstBrokenStatus = waitStatus;
				end.fFirstBrokenMilliseconds = MillisecondsSince(start);
			}
		}
		if (ended > 0)
			continue;  // collect whatever else has ended before deciding
		if (ended < 0 && errno == EINTR)
			continue;
		const bool nothingLeft = ended < 0;  // ECHILD: no child of this side is left, running or ended
		const bool executableEnded = end.fStep == eStartStepEnded;
		const int left = graceMs - MillisecondsSince(start);
		if (executableEnded && (!EndedCleanly(end.fValue) || nothingLeft))
			break;
		if (left <= 0)
		{
			end.fLeftRunning = nothingLeft ? 0 : 1;
			break;
		}
		const timespec pause {0, long(left < 10 ? left : 10) * 1000000};
		::nanosleep(&pause, nullptr);
	}
	if (end.fStep == eStartStepEnded)
		Report(statusDescriptor, end);
}

// The started side, in the grandchild: a clean process image for the executable. The status pipe's write end
// is close-on-exec, so a successful exec closes it without a word.
[[noreturn]] void BecomeExecutable(const std::string& executable, char* const* arguments, int statusDescriptor)
{
	struct sigaction defaultAction {};
	defaultAction.sa_handler = SIG_DFL;
	for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
		::sigaction(signalNumber, &defaultAction, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and unused numbers
	sigset_t emptyMask;
	::sigemptyset(&emptyMask);
	::sigprocmask(SIG_SETMASK, &emptyMask, nullptr);

	const int nullDevice = ::open("/dev/null", O_RDWR);
	if (nullDevice < 0)
		ReportAndExit(statusDescriptor, eStartStepNullDevice);
	for (int standard = 0; standard <= 2; ++standard)
		if (::dup2(nullDevice, standard) < 0)
			ReportAndExit(statusDescriptor, eStartStepNullDevice);
	if (::chdir("/") != 0)
		ReportAndExit(statusDescriptor, eStartStepWorkingFolder);

	// Every descriptor but the standard three and the status pipe.
	if (statusDescriptor > 3)
		::close_range(3, unsigned(statusDescriptor) - 1, 0);
	::close_range(unsigned(statusDescriptor) + 1, UINT_MAX, 0);

	::execv(executable.c_str(), arguments);
	ReportAndExit(statusDescriptor, eStartStepExec);
}

// Whether the holder of standard output said "go" on standard input: it recorded the session named on the
// line "launch <pid>" just written. An end of input, or anything else, says no.
bool ReleasedByCaller(pid_t sessionLeader)
{
	if (::printf("launch %d\n", int(sessionLeader)) < 0 || ::fflush(stdout) != 0)
		return false;
	std::string line;
	char byte = 0;
	while (line.size() < 16)
	{
		const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0 || byte == '\n')
			break;
		line += byte;
	}
	return line == "go" && byte == '\n';
}

// The verdict on an executable that ended within the period, as the watch reported it: kStarted, with the
// line on standard output, when it handed off; else kCouldNotExecute, the reason on standard error.
int JudgeEnd(const std::string& executable, const StartReport& end)
{
	const std::string how = DescribeEnd(end.fValue) + " after " + std::to_string(end.fMilliseconds) + " ms";
	if (!EndedCleanly(end.fValue))
	{
		::fprintf(stderr, "opener: %s could not start: it %s\n", executable.c_str(), how.c_str());
		return kCouldNotExecute;
	}
	if (end.fLeftRunning == 0 && end.fLeftClean == 0 && end.fLeftBroken > 0)
	{
		const std::string first = DescribeEnd(end.fFirstBrokenStatus) + " after " +
			std::to_string(end.fFirstBrokenMilliseconds) + " ms";
		if (end.fLeftBroken == 1)
			::fprintf(stderr, "opener: %s could not start: it %s, and the process it left %s\n", executable.c_str(),
				how.c_str(), first.c_str());
		else
			::fprintf(stderr, "opener: %s could not start: it %s, and each of the %d processes it left ended by a "
				"signal or with another status than 0, the first %s\n", executable.c_str(), how.c_str(), end.fLeftBroken,
				first.c_str());
		return kCouldNotExecute;
	}
	if (end.fLeftRunning != 0)
		::printf("opener: %s %s, and what it left still ran at the end of the watch: handed off\n", executable.c_str(),
			how.c_str());
	else if (end.fLeftClean + end.fLeftBroken > 0)
		::printf("opener: %s %s, and %d of the %d processes it left ended with status 0: handed off\n",
			executable.c_str(), how.c_str(), end.fLeftClean, end.fLeftClean + end.fLeftBroken);
	else
		::printf("opener: %s %s, leaving nothing running: handed off\n", executable.c_str(), how.c_str());
	return kStarted;
}

// Starts the executable two forks away, in a session of its own, so that it is nobody's child here and no
// terminal can become its own; the session leader between them reaps what it leaves and watches it for the
// grace period. With hold, the session is named to the caller and nothing is started before its "go".
// kStarted once it started, which way on standard output; else the exit code, with the reason on standard
// error.
int StartDetached(const std::string& executable, const std::vector<std::string>& arguments, int graceMs, bool hold)
{
	// Built before forking: the forked sides only make async-signal-safe calls.
	std::vector<char*> argumentArray;
	argumentArray.push_back(const_cast<char*>(executable.c_str()));
	for (const std::string& argument : arguments)
		argumentArray.push_back(const_cast<char*>(argument.c_str()));
	argumentArray.push_back(nullptr);

	int status[2];
	int release[2];
	int named[2];
	if (::pipe2(status, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0 || ::pipe2(named, O_CLOEXEC) != 0)
	{
		::fprintf(stderr, "opener: cannot create a pipe: %s\n", ::strerror(errno));
		return kCouldNotStart;
	}
	::fflush(stdout);
	const pid_t child = ::fork();
	if (child < 0)
	{
		::fprintf(stderr, "opener: cannot fork: %s\n", ::strerror(errno));
		return kCouldNotStart;
	}
	if (child == 0)
	{
		::close(status[0]);
		::close(release[1]);
		::close(named[0]);
		if (::setsid() < 0)
			ReportAndExit(status[1], eStartStepNewSession);
		// The session is recorded by the number /proc gives it, which a later run looks it up by: in a pid
		// namespace without a /proc of its own, that is not getpid().
		const int shown = plat::ProcShownProcessId();
		ssize_t sent;
		do
			sent = ::write(named[1], &shown, sizeof(shown));
		while (sent < 0 && errno == EINTR);
		::close(named[1]);
		// The processes the executable leaves behind come here when it ends, so that their ends are seen.
		if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
			ReportAndExit(status[1], eStartStepWatch);
		char go = 0;
		ssize_t got;
		do
			got = ::read(release[0], &go, 1);
		while (got < 0 && errno == EINTR);
		if (got != 1)
			::_exit(0);
		::close(release[0]);
		const pid_t grandchild = ::fork();
		if (grandchild < 0)
			ReportAndExit(status[1], eStartStepFork);
		if (grandchild == 0)
			BecomeExecutable(executable, argumentArray.data(), status[1]);
		WatchStart(grandchild, graceMs, status[1]);
		::_exit(0);
	}

	::close(status[1]);
	::close(release[0]);
	::close(named[1]);
	int shownLeader = 0;
	ssize_t got;
	do
		got = ::read(named[0], &shownLeader, sizeof(shownLeader));
	while (got < 0 && errno == EINTR);
	::close(named[0]);
	if (got != ssize_t(sizeof(shownLeader)) || shownLeader <= 0)
		shownLeader = int(child);
	const bool released = !hold || ReleasedByCaller(pid_t(shownLeader));
	if (released)
	{
		ssize_t written;
		do
			written = ::write(release[1], "g", 1);
		while (written < 0 && errno == EINTR);
	}
	::close(release[1]);
	// End of stream once both forked sides have let go of the pipe: the executable by its exec, the session
	// leader at the end of the grace period or once the executable's end is judged. A failed step is the
	// first report.
	StartReport failure {};
	StartReport end {};
	bool broken = false;
	for (;;)
	{
		StartReport report {};
		const ssize_t received = ::read(status[0], &report, sizeof(report));
		if (received < 0 && errno == EINTR)
			continue;
		if (received == 0)
			break;
		if (received != ssize_t(sizeof(report)))
		{
			broken = true;
			break;
		}
		if (report.fStep == eStartStepEnded)
			end = report;
		else if (failure.fStep == 0)
			failure = report;
	}
	::close(status[0]);
	int childStatus = 0;
	while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR)
		;
	if (!released)
	{
		::fprintf(stderr, "opener: %s was not started: its caller did not say to go on\n", executable.c_str());
		return kCouldNotStart;
	}
	if (failure.fStep != 0)
	{
		::fprintf(stderr, "opener: %s %s: %s\n", DescribeStep(failure.fStep), executable.c_str(),
			::strerror(failure.fValue));
		return failure.fStep == eStartStepExec && !IsShortOfResources(failure.fValue) ? kCouldNotExecute : kCouldNotStart;
	}
	if (broken || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
	{
		::fprintf(stderr, "opener: cannot start %s: the process that watches its start %s\n", executable.c_str(),
			broken ? "sent a report cut short" : DescribeEnd(childStatus).c_str());
		return kCouldNotStart;
	}
	if (end.fStep == 0)
	{
		::printf("opener: %s was still running after %d ms: started\n", executable.c_str(), graceMs);
		return kStarted;
	}
	return JudgeEnd(executable, end);
}

}  // namespace

int main(int argc, char** argv)
{
	// Children are collected here and their statuses read, whatever dispositions and mask the starter handed
	// down. Standard descriptors it left closed are taken first, so that the status pipe is never one of the
	// three that the started side puts /dev/null on.
	plat::ResetInheritedSignals();
	if (const int error = plat::OpenClosedStandardStreams())
	{
		::dprintf(STDERR_FILENO, "opener: cannot open /dev/null for the closed standard streams: %s\n", ::strerror(error));
		return kCouldNotStart;
	}

	if (argc < 3 || ::strcmp(argv[1], "-a") != 0 || (argc > 3 && ::strcmp(argv[3], "--args") != 0))
	{
		::fputs(kUsage, stderr);
		return kCouldNotStart;
	}
	const std::string bundlePath = argv[2];
	const std::vector<std::string> arguments(argv + (argc > 3 ? 4 : 3), argv + argc);

	struct stat bundleStatus;
	int error = 0;
	if (::stat(bundlePath.c_str(), &bundleStatus) != 0)
		error = errno;
	else if (!S_ISDIR(bundleStatus.st_mode))
		error = ENOTDIR;
	if (error != 0)
	{
		::fprintf(stderr, "opener: cannot open the application bundle %s: %s\n", bundlePath.c_str(),
			::strerror(error));
		return kCouldNotStart;
	}
	const std::string executable = plat::Bundle(bundlePath).GetExecutablePath();
	if (executable.empty())
	{
		// The bundle is at fault, as with an executable the system cannot execute.
		::fprintf(stderr, "opener: the application bundle %s has no executable\n", bundlePath.c_str());
		return kCouldNotExecute;
	}
#ifdef VELK_TEST_HOOKS
	const int graceMs = plat::ArmedStartGraceMs(kGraceMs);
#else
	const int graceMs = kGraceMs;
#endif
	// Asked of the opener alone: the executable never sees it.
	const char* hold = ::getenv(kHoldVariable);
	const bool holdStart = hold != nullptr && ::strcmp(hold, "1") == 0;
	::unsetenv(kHoldVariable);
	return StartDetached(executable, arguments, graceMs, holdStart);
}
