// Test helpers: a preemptive task running a body from its construction, killed and waited for at scope
// end; a body that serves the task's messages until it is killed; and the size of a stress probe, small in
// CI and full with VELK_FULL_STRESS set.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "runtime/VTask.h"

namespace velk::test {

inline constexpr int32 kForever = 600000;  // longer than a test may take: reaching it is a failure

// Runs the calling task's messages in short waits until it is killed; counts its passes.
inline void ServeUntilKilled(bool withIdle, std::atomic<int32>* passes = nullptr)
{
	while (!VTask::GetCurrent()->IsDying())
	{
		VTask::ExecuteMessagesWithTimeout(5, withIdle);
		if (passes != nullptr)
			passes->fetch_add(1);
	}
}

class StRunningTask
{
public:
	explicit StRunningTask(std::function<void()>&& body) : fTask(new VTask(0, eTaskStylePreemptive, std::move(body)))
	{
		EXPECT_TRUE(fTask->Run());
	}
	~StRunningTask()
	{
		fTask->Kill();
		EXPECT_TRUE(fTask->WaitForDeath(kForever));
		fTask->Release();
	}
	StRunningTask(const StRunningTask&) = delete;
	StRunningTask& operator=(const StRunningTask&) = delete;
	VTask* Get() const { return fTask; }

private:
	VTask* fTask;
};

// inCI in a plain run, full when VELK_FULL_STRESS is set (to anything but "0").
inline int32 StressSize(int32 inCI, int32 full)
{
	const char* wanted = std::getenv("VELK_FULL_STRESS");
	return wanted != nullptr && *wanted != 0 && *wanted != '0' ? full : inCI;
}

}  // namespace velk::test
