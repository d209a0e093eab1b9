// The caller the updater waits for, asked of the kernel, never of /proc's listing: hidepid hides another
// user's processes there, and a /proc of another pid namespace shows other processes under the same ids.
// A process descriptor is opened once, so the caller stays known as itself (an id it leaves behind and
// another process takes is not waited for); where none can be had, the liveness check signals nothing.
#pragma once

#include "kernel/VExport.h"

#include "kernel/VKernelTypes.h"

namespace velk {

class VString;

class VELK_API XPosixCallerWatch
{
public:
	// Watches pid from now on; a process already gone is gone for good.
	explicit XPosixCallerWatch(int32 pid);
	~XPosixCallerWatch();
	XPosixCallerWatch(const XPosixCallerWatch&) = delete;
	XPosixCallerWatch& operator=(const XPosixCallerWatch&) = delete;

	// Whether the process still runs: it has not ended (a zombie has). Without a process descriptor (none
	// left to open), kill(pid, 0), where another user's process answers that it lives.
	bool IsAlive() const;

	// Whether pid can never quit while this process waits for it, why in why: this process itself or one of
	// its threads, its own process group (0), or the first process of its pid namespace (1), which
	// outlives every other.
	static bool CanNeverQuit(int32 pid, VString& why);

private:
	int32 fPid;
	int fWatch = -1;
	bool fGoneAtStart = false;
};

}  // namespace velk
