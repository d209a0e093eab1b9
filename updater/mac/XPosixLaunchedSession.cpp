/*
 * Answers the updater's questions about the session an opener starts an application in by handing
 * each to a platform call: the environment to give the opener, the grace period, a test stop
 * point, and how a recorded session stands now.
 */
#include "updater/mac/XPosixLaunchedSession.h"

#include "files/VFilePath.h"
#include "platform/ProcessSessions.h"
#include "updater/mac/XPosixBundleSwap.h"

namespace velk {

VEnvironmentVariables XPosixLaunchedSession::GetOpenerEnvironment()
{
	VEnvironmentVariables variables;
	for (const std::string& entry : plat::ProcessEnvironment())
	{
		const size_t equal = entry.find('=');
		// An entry with no '=' or an empty name is dropped; "A=b=c" keeps name A and value "b=c".
		if (equal != std::string::npos && equal > 0)
			variables[VString(entry.substr(0, equal).c_str())] = VString(entry.substr(equal + 1).c_str());
	}
	// Set after the copy, so it replaces any value this process already had.
	variables[VString("VELK_OPENER_HOLD")] = VString("1");
	return variables;
}

int32 XPosixLaunchedSession::GetGraceMs()
{
	return int32(plat::StartGraceMs());
}

void XPosixLaunchedSession::StopIfArmed(const VFilePath& place)
{
	VString posix;
	place.GetPosixPath(posix);
	std::string path = to_string(posix);
	// Trailing slashes are trimmed but a lone "/" is kept.
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	plat::StopIfArmedAtOpen(path);
}

XPosixLaunchedSession::EState XPosixLaunchedSession::Look(int32 leader, uint64 leaderStart, const std::string& boot,
	int32 graceMs)
{
	plat::SessionLook look;
	if (leader <= 0 || leaderStart == 0 || boot.empty() || boot != XPosixBundleSwap::GetBootID() ||
		!plat::LookAtSession(int(leader), leaderStart, look))
		return eEnded;
	// Checked before the leader's state, so a member past the grace wins even while the leader
	// runs.
	if (look.fOldestMemberMs >= graceMs)
		return eRunningPastGrace;
	if (look.fLeaderRuns)
		return eWatched;
	return look.fMembers > 0 ? eYoung : eEnded;
}

}  // namespace velk
