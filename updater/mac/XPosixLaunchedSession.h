// The platform half of what the updater knows of the session the opener starts an application in: the
// environment that asks the opener to name that session and hold the start until it is recorded, the grace
// period the opener watches a start for, and how a recorded session stands now (the process list). Pushes
// nothing.
#pragma once

#include <string>

#include "kernel/VExport.h"
#include "kernel/VKernelTypes.h"
#include "updater/VProcessLauncher.h"

namespace velk {

class VFilePath;

class VELK_API XPosixLaunchedSession
{
public:
	XPosixLaunchedSession() = delete;

	// This process's environment, and VELK_OPENER_HOLD=1: the opener writes "launch <pid>" first and starts
	// the executable only after "go".
	static VEnvironmentVariables GetOpenerEnvironment();
	// How long the opener watches a start, in milliseconds (a test build may arm another period, as for its
	// opener).
	static int32 GetGraceMs();
	// Where a test build may stop the updater: once the opener was told to go on with the start at place.
	static void StopIfArmed(const VFilePath& place);

	// How a recorded session stands.
	enum EState
	{
		eEnded,  // nothing of it runs: its leader is gone and no other process of it runs
		eWatched,  // its leader, the opener's watch, still runs, and nothing else of it has run for the grace
		eYoung,  // without its leader, other processes of it run, none yet for the grace
		eRunningPastGrace,  // a process of it other than its leader has run for the grace or longer
	};
	// The session led by the process leader that started at leaderStart (clock ticks since boot, as
	// XPosixBundleSwap::GetProcessStartTime gives it) in the boot
	// whose id is boot (another boot: eEnded). A process that cannot be read counts as ended.
	static EState Look(int32 leader, uint64 leaderStart, const std::string& boot, int32 graceMs);
};

}  // namespace velk
