// The opener, what "open -a" is to the updater here: `opener -a <bundle> [--args <argument>...]` starts the
// bundle's executable with those arguments, fully detached from whoever started the opener (its own session,
// standard streams on /dev/null, working folder "/", default signal handling, no inherited descriptor), and
// watches it for a grace period (2 s). Exits 0 once the executable started, which of the two it did on
// standard output: it still runs at the end of the period, or it exited within it with another status than
// 126 or 127 (handing its work to an instance already running, say). Else 126 when the bundle has no
// executable, the system could not execute it (its format, its interpreter, its permissions), or it could
// not start: within the period it exited with 126 or 127 (a missing interpreter or library) or died of
// SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE or SIGSYS; 1 for any other reason; the reason on standard error.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/ProcessEnvironment.h"
#include "platform/TestFaults.h"

namespace {

constexpr char kUsage[] = "usage: opener -a <application bundle> [--args <argument>...]\n";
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
};

const char* DescribeStep(int step)
{
	switch (step)
	{
		case eStartStepNewSession:
			return "cannot start a new session";
		case eStartStepFork:
			return "cannot fork";
		case eStartStepNullDevice:
			return "cannot open /dev/null";
		case eStartStepWorkingFolder:
			return "cannot change to the folder /";
		case eStartStepExec:
			return "cannot execute";
		case eStartStepEnded:
			break;
	}
	return "cannot start";
}

// Whether an executable that ended so within the grace period could not start at all: the shell's codes
// for a program or interpreter not found or not executable (a dynamic loader missing a library says 127),
// or the signals of a program that breaks before it does anything.
bool CouldNotStart(int waitStatus)
{
	if (WIFEXITED(waitStatus))
		return WEXITSTATUS(waitStatus) == 126 || WEXITSTATUS(waitStatus) == 127;
	if (!WIFSIGNALED(waitStatus))
		return false;
	const int signalNumber = WTERMSIG(waitStatus);
	return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGILL || signalNumber == SIGABRT ||
		signalNumber == SIGFPE || signalNumber == SIGSYS;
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
	Report(statusDescriptor, StartReport {step, errno, 0});
	::_exit(127);
}

// The session leader's part once the executable's side is forked: collects it if it ends within the grace
// period, and reports how; else lets go of it, still running, for the system to collect.
void WatchStart(pid_t started, int graceMs, int statusDescriptor)
{
	timespec start;
	::clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;)
	{
		int waitStatus = 0;
		const pid_t ended = ::waitpid(started, &waitStatus, WNOHANG);
		if (ended == started)
		{
			Report(statusDescriptor, StartReport {eStartStepEnded, waitStatus, MillisecondsSince(start)});
			return;
		}
		if (ended < 0 && errno != EINTR)
			return;
		const int left = graceMs - MillisecondsSince(start);
		if (left <= 0)
			return;
		const timespec pause {0, long(left < 10 ? left : 10) * 1000000};
		::nanosleep(&pause, nullptr);
	}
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

// Starts the executable two forks away, in a session of its own, so that it is nobody's child here and no
// terminal can become its own; the session leader between them watches it for the grace period. kStarted
// once it started, which way on standard output; else the exit code, with the reason on standard error.
int StartDetached(const std::string& executable, const std::vector<std::string>& arguments, int graceMs)
{
	// Built before forking: the forked sides only make async-signal-safe calls.
	std::vector<char*> argumentArray;
	argumentArray.push_back(const_cast<char*>(executable.c_str()));
	for (const std::string& argument : arguments)
		argumentArray.push_back(const_cast<char*>(argument.c_str()));
	argumentArray.push_back(nullptr);

	int status[2];
	if (::pipe2(status, O_CLOEXEC) != 0)
	{
		::fprintf(stderr, "opener: cannot create a pipe: %s\n", ::strerror(errno));
		return kCouldNotStart;
	}
	const pid_t child = ::fork();
	if (child < 0)
	{
		::fprintf(stderr, "opener: cannot fork: %s\n", ::strerror(errno));
		::close(status[0]);
		::close(status[1]);
		return kCouldNotStart;
	}
	if (child == 0)
	{
		::close(status[0]);
		if (::setsid() < 0)
			ReportAndExit(status[1], eStartStepNewSession);
		const pid_t grandchild = ::fork();
		if (grandchild < 0)
			ReportAndExit(status[1], eStartStepFork);
		if (grandchild == 0)
			BecomeExecutable(executable, argumentArray.data(), status[1]);
		WatchStart(grandchild, graceMs, status[1]);
		::_exit(0);
	}

	::close(status[1]);
	// End of stream once both forked sides have let go of the pipe: the executable by its exec, the session
	// leader at the end of the grace period or once the executable ended. A failed step is the first report.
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
	if (failure.fStep != 0)
	{
		::fprintf(stderr, "opener: %s %s: %s\n", DescribeStep(failure.fStep), executable.c_str(),
			::strerror(failure.fValue));
		return failure.fStep == eStartStepExec && !IsShortOfResources(failure.fValue) ? kCouldNotExecute : kCouldNotStart;
	}
	if (broken || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
	{
		::fprintf(stderr, "opener: cannot start %s\n", executable.c_str());
		return kCouldNotStart;
	}
	if (end.fStep == 0)
	{
		::printf("opener: %s started and was still running after %d ms\n", executable.c_str(), graceMs);
		return kStarted;
	}
	const std::string how = DescribeEnd(end.fValue) + " after " + std::to_string(end.fMilliseconds) + " ms";
	if (CouldNotStart(end.fValue))
	{
		::fprintf(stderr, "opener: %s could not start: it %s\n", executable.c_str(), how.c_str());
		return kCouldNotExecute;
	}
	::printf("opener: %s started, then %s: a hand-off\n", executable.c_str(), how.c_str());
	return kStarted;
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
	return StartDetached(executable, arguments, graceMs);
}
