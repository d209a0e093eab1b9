// The points of an updater run where its test build can be stopped, as a listing run names them
// (VELK_TEST_POINT_LOG), and the state of a run stopped there: what the crash-point and the adversary-point
// tests share.
#pragma once

#include <sys/types.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "updater/VUpdaterRunTest.h"

namespace velk::test {

// One operation to stop at, as VELK_TEST_KILL_AT names it.
struct VRunPoint
{
	std::string fSpec;  // "<operation>:<name>[#n]"
	std::string fLabel;
	std::string fOperation;
	std::string fName;  // the entry's name as the listing gave it
};

// A staging name bears its process's id: it is named by its prefix, which every run's shares.
inline std::string PointPattern(const std::string& name)
{
	constexpr const char* kStagingPrefix = ".velk-new-";
	const size_t at = name.find(kStagingPrefix);
	return at == std::string::npos ? name : name.substr(0, at + std::strlen(kStagingPrefix)) + "*";
}

// The points a listing run reached, in order, each with the count that names it among the operations of
// the same pattern.
inline std::vector<VRunPoint> PointsOf(const std::string& listing, size_t limit = std::string::npos)
{
	std::vector<VRunPoint> points;
	std::map<std::string, int> seen;
	std::istringstream lines(listing);
	for (std::string line; std::getline(lines, line) && points.size() < limit;)
	{
		const size_t space = line.find(' ');
		if (space == std::string::npos)
			continue;
		const std::string key = line.substr(0, space) + ":" + PointPattern(line.substr(space + 1));
		const int count = ++seen[key];
		points.push_back({key + "#" + std::to_string(count), line + " #" + std::to_string(count), line.substr(0, space),
			line.substr(space + 1)});
	}
	return points;
}

// The state letter of a process as /proc shows it, 0 once it is gone.
inline char ProcessState(pid_t pid)
{
	const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
	const size_t close = stat.rfind(')');
	return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Whether the process has ended (a zombie not yet collected counts).
inline bool HasEnded(pid_t pid)
{
	const char state = ProcessState(pid);
	return state == 0 || state == 'Z' || state == 'X';
}

// Whether the process is stopped (by a signal) and not ended.
inline bool IsStopped(pid_t pid)
{
	const char state = ProcessState(pid);
	return state == 'T' || state == 't';
}

}  // namespace velk::test
