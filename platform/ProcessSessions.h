// A session of processes as the kernel shows it under /proc, told by its leader's id and start time: whether
// its leader still runs, and which of its other processes run and for how long. Also the grace period the
// opener watches a start for, and this process's environment, which a child is handed with additions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// How long the opener watches a start, in milliseconds.
constexpr int kStartGraceMs = 2000;

// kStartGraceMs, or in a test build the period VELK_TEST_START_GRACE_MS arms (so that the updater judges a
// start as its opener does).
int StartGraceMs();

// A test build's stop (VELK_TEST_KILL_AT, VELK_TEST_PAUSE_AT) at "open" on the bundle at path: once the
// opener was told to start it. Nothing elsewhere.
void StopIfArmedAtOpen(const std::string& path);

// A process's start in clock ticks since boot (field 22 of its stat), 0 when there is no such process.
uint64_t ReadProcessStart(int pid);

// What the process list holds of a session.
struct SessionLook
{
	bool fLeaderRuns = false;  // the process of the leader's id, started then, has not ended
	int fMembers = 0;  // other processes of the session, started since the leader, that have not ended
	int64_t fOldestMemberMs = -1;  // how long the oldest of those has run; -1 without any
};

// Looks at the session whose leader has the id leader and started at leaderStart (clock ticks since boot).
// A process counts only when it started no earlier than the leader: a number the session no longer holds
// may have been given again since. Zombies have ended. False when /proc cannot be read.
bool LookAtSession(int leader, uint64_t leaderStart, SessionLook& look);

// This process's environment as "NAME=value" entries.
std::vector<std::string> ProcessEnvironment();

}  // namespace plat
