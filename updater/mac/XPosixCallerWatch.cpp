/*
 * Watches the process the updater waits for through a descriptor from plat::OpenExitWatch, opened
 * once at construction and closed by the destructor. ESRCH at that open marks the process gone for
 * good. Without a descriptor, IsAlive leaves the answer to plat::IsProcessAlive.
 */
#include "updater/mac/XPosixCallerWatch.h"

#include <unistd.h>

#include <cerrno>

#include "kernel/strings/VString.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessList.h"

namespace velk {

XPosixCallerWatch::XPosixCallerWatch(int32 pid) : fPid(pid)
{
	fWatch = plat::OpenExitWatch(int(pid));
	// Only ESRCH means gone; any other failure leaves fWatch at -1 and the process counted as
	// living until asked.
	fGoneAtStart = fWatch < 0 && errno == ESRCH;
}

XPosixCallerWatch::~XPosixCallerWatch()
{
	if (fWatch >= 0)
		::close(fWatch);
}

bool XPosixCallerWatch::IsAlive() const
{
	return !fGoneAtStart && plat::IsProcessAlive(int(fPid), fWatch);
}

bool XPosixCallerWatch::CanNeverQuit(int32 pid, VString& why)
{
	if (pid == 0)
		why = VString("it names the updater's own process group");
	else if (pid == 1)
		why = VString("it is the first process of the system, which outlives every other");
	else if (plat::IsOwnProcessOrThread(int(pid)))
		why = VString("it is the updater itself");
	else
		return false;
	return true;
}

}  // namespace velk
