// Relaunches an application bundle through the opener ("open -a" here) and tells whether it started, on the
// opener's own word only: its exit status 0 with a last line that ends ": started" or ": handed off". Any
// other end (another status, a signal, a start or a wait the launcher could not make, no such line) is no
// start. Before the new version can run, the opener names the session it will start it in, and the caller
// may record it. One use per object; pushes nothing.
#pragma once

#include <functional>

#include "kernel/VKernelTypes.h"
#include "kernel/strings/VString.h"
#include "runtime/VError.h"

namespace velk {

class VFilePath;

class VBundleOpener
{
public:
	// Receives the session's leader and its start (clock ticks since boot) before the opener is told to
	// go on; false withholds the start.
	using SessionHandler = std::function<bool(int32 leader, uint64 leaderStart)>;

	VBundleOpener() = default;
	VBundleOpener(const VBundleOpener&) = delete;
	VBundleOpener& operator=(const VBundleOpener&) = delete;

	// Runs commandLine (split as VProcessLauncher splits it), which opens bundle, with the opener asked to
	// hold the start, hands
	// the session it names to onSession, lets the start go on when that answers true, and waits for the
	// opener's end. True when the opener affirmed the start. Blocks for the opener's watch (its grace period).
	bool Open(const VString& commandLine, const VFilePath& bundle, const SessionHandler& onSession);

	// The launcher's error when the opener could not be run or waited for; 0 otherwise.
	VError GetLaunchError() const { return fLaunchError; }
	// The opener's exit status as the launcher gives it (-127 after a signal).
	int32 GetExitStatus() const { return fExitStatus; }
	// What the opener wrote on standard output after the session's line, and on standard error, trimmed.
	const VString& GetReport() const { return fReport; }
	const VString& GetReason() const { return fReason; }
	// Whether the session was named, and handed to onSession, before the opener ended.
	bool WasSessionNamed() const { return fSessionNamed; }

private:
	VError fLaunchError = VE_OK;
	int32 fExitStatus = 0;
	VString fReport;
	VString fReason;
	bool fSessionNamed = false;
};

}  // namespace velk
