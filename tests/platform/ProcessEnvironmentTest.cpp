// What a program takes over from its starter: each set of closed standard streams gets /dev/null and
// nothing else, and the run's signals get their default actions back, unblocked, the fault handlers kept.
// Each case runs in a child, whose streams and signals it changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/ProcessEnvironment.h"

namespace {

// The child's answer: 0 when check holds, else the line that failed.
template <class Check>
int InChild(Check check)
{
	const pid_t child = ::fork();
	if (child == 0)
		::_exit(check());
	int status = -1;
	::waitpid(child, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool IsNullDevice(int descriptor)
{
	struct stat status;
	struct stat null;
	return ::fstat(descriptor, &status) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(status.st_mode) &&
		status.st_rdev == null.st_rdev;
}

void SegmentationHandler(int)
{
}

}  // namespace

TEST(ProcessEnvironmentTest, ClosedStandardStreamsGetTheNullDevice)
{
	// Every set of the three, as a bit mask of the closed ones.
	for (int closed = 0; closed < 8; ++closed)
	{
		SCOPED_TRACE("closed " + std::to_string(closed));
		const int failed = InChild([closed]() -> int {
			// Each stream that stays open is a pipe, which the call must leave as it is.
			int pipes[2];
			if (::pipe(pipes) != 0)
				return __LINE__;
			for (int standard = 0; standard <= 2; ++standard)
			{
				if ((closed & (1 << standard)) != 0)
					::close(standard);
				else if (::dup2(pipes[standard == 0 ? 0 : 1], standard) != standard)
					return __LINE__;
			}
			::close(pipes[0]);
			::close(pipes[1]);
			if (plat::OpenClosedStandardStreams() != 0)
				return __LINE__;
			for (int standard = 0; standard <= 2; ++standard)
			{
				const bool wasClosed = (closed & (1 << standard)) != 0;
				if (IsNullDevice(standard) != wasClosed)
					return __LINE__;
			}
			// What the program opens next never takes a stream's number.
			const int next = ::open("/dev/null", O_RDONLY);
			return next > 2 ? 0 : __LINE__;
		});
		EXPECT_EQ(failed, 0) << "failed at line " << failed;
	}
}

TEST(ProcessEnvironmentTest, InheritedSignalSettingsAreSetBack)
{
	const int failed = InChild([]() -> int {
		struct sigaction ignore = {};
		ignore.sa_handler = SIG_IGN;
		for (int signal : {SIGCHLD, SIGTERM, SIGPIPE, SIGHUP, SIGXFSZ})
			::sigaction(signal, &ignore, nullptr);
		struct sigaction fault = {};
		fault.sa_handler = &SegmentationHandler;
		::sigaction(SIGSEGV, &fault, nullptr);
		sigset_t blocked;
		::sigemptyset(&blocked);
		for (int signal : {SIGTERM, SIGUSR1, SIGCHLD, SIGINT})
			::sigaddset(&blocked, signal);
		::sigprocmask(SIG_BLOCK, &blocked, nullptr);

		plat::ResetInheritedSignals();

		for (int signal : {SIGCHLD, SIGTERM, SIGPIPE, SIGHUP, SIGXFSZ})
		{
			struct sigaction now = {};
			if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
				return __LINE__;
		}
		struct sigaction now = {};
		if (::sigaction(SIGSEGV, nullptr, &now) != 0 || now.sa_handler != &SegmentationHandler)
			return __LINE__;
		sigset_t mask;
		::sigprocmask(SIG_SETMASK, nullptr, &mask);
		for (int signal = 1; signal < SIGRTMIN; ++signal)
		{
			if (::sigismember(&mask, signal) == 1)
				return __LINE__;
		}
		return 0;
	});
	EXPECT_EQ(failed, 0) << "failed at line " << failed;
}
