// KillAllTasks from the main task while 1,000 other tasks idle, each in its run loop (DoRun answers true,
// then a message pass finds nothing and takes the idle step) or blocked in WaitAndExecuteMessages; the time
// is the kill alone, from the call until the main task is alone. The process's DeInit gives it 5 s.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchProcess.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace {

constexpr velk::int32 kKillTimeout = 60000;

enum class EIdle
{
	RunLoop,
	Waiting
};

// Starts count tasks idling as asked and returns once all of them run; false when one could not start.
bool StartIdleTasks(int64_t count, EIdle idle)
{
	for (int64_t i = 0; i < count; ++i)
	{
		velk::VTask* task = idle == EIdle::RunLoop ? new velk::VTask(nullptr, 0, velk::eTaskStylePreemptive, nullptr)
			: new velk::VTask(0, velk::eTaskStylePreemptive, []
			{
				while (!velk::VTask::GetCurrent()->IsDying())
					velk::VTask::WaitAndExecuteMessages();
			});
		bool running = task->Run();
		// Listed, the task is the manager's until it is purged.
		task->Release();
		if (!running)
			return false;
	}
	while (velk::VTaskMgr::Get()->GetTaskCount(false) < uint32_t(count) + 1)
		velk::VTaskMgr::YieldNow();
	return true;
}

void RunKillAllTasks(benchmark::State& state, EIdle idle)
{
	bench::EnsureProcess();
	velk::VTaskMgr* manager = velk::VTaskMgr::Get();
	if (!velk::VTask::IsCurrentMain() || manager->GetTaskCount(false) != 1)
	{
		state.SkipWithError("the benchmark needs the main task, alone");
		return;
	}
	for (auto _ : state)
	{
		state.PauseTiming();
		bool started = StartIdleTasks(state.range(0), idle);
		state.ResumeTiming();
		bool alone = manager->KillAllTasks(kKillTimeout);
		if (!started || !alone)
		{
			state.SkipWithError(started ? "tasks outlived the kill" : "a task did not start");
			manager->KillAllTasks(kKillTimeout);
			return;
		}
	}
}

void BM_KillAllTasks(benchmark::State& state)
{
	RunKillAllTasks(state, EIdle::RunLoop);
}
// Each iteration first starts its 1,000 tasks, which takes seconds with the others spinning: a few suffice.
BENCHMARK(BM_KillAllTasks)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_KillAllTasks_Waiting(benchmark::State& state)
{
	RunKillAllTasks(state, EIdle::Waiting);
}
BENCHMARK(BM_KillAllTasks_Waiting)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
