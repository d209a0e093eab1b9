/*
 * Tells a session's processes apart by reading /proc/<pid>/stat for each process. ReadStat picks
 * out the state, session and start fields. LookAtSession compares each process with the leader's
 * id and start ticks, and turns start ticks into milliseconds using the clock-tick rate and
 * CLOCK_BOOTTIME. The test-build hooks and the copy of environ stand apart from this.
 */
#include "platform/ProcessSessions.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/ProcFiles.h"
#include "platform/TestFaults.h"

extern char** environ;

namespace plat {

namespace {

// The fields of a stat file that a session is told by.
struct ProcessStat
{
	char fState = 0;
	int fSession = 0;
	uint64_t fStart = 0;
};

bool ReadStat(int pid, ProcessStat& stat)
{
	const std::string text = ReadTextFile("/proc/" + std::to_string(pid) + "/stat", 4096);
	// The command name may hold spaces and parentheses: the fields follow its last ')'.
	const size_t close = text.rfind(')');
	if (close == std::string::npos)
		return false;
	// After the last ')', the first field is the state, which is field 3 overall, so counting
	// starts at 3. A stat with fewer than 22 fields returns false.
	std::istringstream fields(text.substr(close + 1));
	std::string field;
	// State is field 3, the session field 6, the start time field 22.
	for (int index = 3; index <= 22 && (fields >> field); ++index)
	{
		if (index == 3)
			stat.fState = field.empty() ? 0 : field[0];
		else if (index == 6)
			stat.fSession = std::atoi(field.c_str());
		else if (index == 22)
		{
			stat.fStart = std::strtoull(field.c_str(), nullptr, 10);
			return true;
		}
	}
	return false;
}

bool HasEnded(const ProcessStat& stat)
{
	return stat.fState == 'Z' || stat.fState == 'X' || stat.fState == 'x';
}

// Milliseconds since boot, on the clock the kernel gives process starts in.
int64_t NowSinceBootMs()
{
	timespec now;
	::clock_gettime(CLOCK_BOOTTIME, &now);
	return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int StartGraceMs()
{
#ifdef VELK_TEST_HOOKS
	return ArmedStartGraceMs(kStartGraceMs);
#else
	return kStartGraceMs;
#endif
}

void StopIfArmedAtOpen(const std::string& path)
{
	StopIfArmed("open", path);
}

uint64_t ReadProcessStart(int pid)
{
	ProcessStat stat;
	return pid > 0 && ReadStat(pid, stat) ? stat.fStart : 0;
}

bool LookAtSession(int leader, uint64_t leaderStart, SessionLook& look)
{
	look = SessionLook();
	DIR* processes = ::opendir("/proc");
	if (processes == nullptr)
		return false;
	const long ticks = ::sysconf(_SC_CLK_TCK);
	const int64_t now = NowSinceBootMs();
	while (const dirent* entry = ::readdir(processes))
	{
		// Skips "self", "." and other names that do not start with a nonzero digit.
		if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
			continue;
		const int pid = std::atoi(entry->d_name);
		ProcessStat stat;
		if (!ReadStat(pid, stat) || HasEnded(stat) || stat.fSession != leader || stat.fStart < leaderStart)
			continue;
		if (pid == leader)
		{
			// A reused leader id whose start differs does not count as the leader running, and it
			// never counts as a member.
			look.fLeaderRuns = stat.fStart == leaderStart;
			continue;
		}
		++look.fMembers;
		// With 100 ticks per second, fStart 500 is 5000 ms after boot; at now 12000 the member has
		// run 7000 ms.
		const int64_t ran = ticks > 0 ? now - int64_t(stat.fStart * 1000 / uint64_t(ticks)) : 0;
		if (ran > look.fOldestMemberMs)
			look.fOldestMemberMs = ran;
	}
	::closedir(processes);
	return true;
}

std::vector<std::string> ProcessEnvironment()
{
	std::vector<std::string> entries;
	// environ may be null when there is no environment; that gives an empty list.
	for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
		entries.emplace_back(*entry);
	return entries;
}

}  // namespace plat
