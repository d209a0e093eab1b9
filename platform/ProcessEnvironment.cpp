#include "platform/ProcessEnvironment.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

int OpenClosedStandardStreams()
{
	for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard)
	{
		if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF)
			continue;
		// The lowest free number is this one: every number below it is open.
		int opened;
		do
			opened = ::open("/dev/null", O_RDWR);
		while (opened < 0 && errno == EINTR);
		if (opened < 0)
			return errno;
		if (opened != standard)
		{
			// Taken meanwhile by another thread: there is none this early, but the stream must be this one.
			const int moved = ::dup2(opened, standard);
			const int error = errno;
			::close(opened);
			if (moved < 0)
				return error;
		}
	}
	return 0;
}

void ResetInheritedSignals()
{
	static constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
		SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGCHLD};
	struct sigaction defaultAction = {};
	defaultAction.sa_handler = SIG_DFL;
	::sigemptyset(&defaultAction.sa_mask);
	for (int signalNumber : kSignals)
		::sigaction(signalNumber, &defaultAction, nullptr);
	sigset_t none;
	::sigemptyset(&none);
	::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

int ProcShownProcessId()
{
	char link[32];
	const ssize_t length = ::readlink("/proc/self", link, sizeof(link));
	if (length <= 0 || length >= ssize_t(sizeof(link)))
		return int(::getpid());
	int pid = 0;
	for (ssize_t i = 0; i < length; ++i)
	{
		if (link[i] < '0' || link[i] > '9' || pid > 100000000)
			return int(::getpid());
		pid = pid * 10 + (link[i] - '0');
	}
	return pid > 0 ? pid : int(::getpid());
}

}  // namespace plat
