// KillAllTasks against tasks that make others as fast as they can, and idle steps that find nothing to do
// while another thread holds the task manager's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/StRunningTask.h"
#include "common/VTestEnvironment.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace velk {
namespace {

using test::kForever;
using test::ServeUntilKilled;

enum class EChild
{
	RunLoop,  // the task's own loop: DoRun, then a message pass with its idle step, without waiting
	Waiting  // blocked in WaitAndExecuteMessages
};

VTask* NewChild(EChild kind)
{
	if (kind == EChild::RunLoop)
		return new VTask(nullptr, 0, eTaskStylePreemptive, nullptr);
	return new VTask(0, eTaskStylePreemptive, [] {
		while (!VTask::GetCurrent()->IsDying())
			VTask::WaitAndExecuteMessages();
	});
}

// Makes a child every 2 ms until it is asked to die; counts its hook.
class MakerTask : public VTask
{
public:
	explicit MakerTask(EChild kind)
	: VTask(0, eTaskStylePreemptive, [this] {
		while (!IsDying())
		{
			VTask* child = NewChild(fKind);
			if (child->Run())
				fMade.fetch_add(1);
			child->Release();
			VTask::Sleep(2);
		}
	})
	, fKind(kind)
	{
	}
	void DoPrepareToDie() override { fPrepared.fetch_add(1); }

	std::atomic<int32> fMade{0};
	std::atomic<int32> fPrepared{0};

private:
	EChild fKind;
};

TEST(VTaskMgrKillAll, ReachesTasksThatMakeOthersAsFastAsTheyCan)
{
	VTestEnvironment::StopLoggerTask();  // the counts are of the tasks the test makes
	const struct
	{
		const char* name;
		EChild children;
	} rows[] = {{"children in their run loops", EChild::RunLoop}, {"children waiting for messages", EChild::Waiting}};
	constexpr int kMakers = 4;
	VTaskMgr* manager = VTaskMgr::Get();
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.name);
		std::vector<MakerTask*> makers;
		for (int i = 0; i < kMakers; ++i)
		{
			makers.push_back(new MakerTask(row.children));
			ASSERT_TRUE(makers.back()->Run());
		}
		// Every maker under way, with a few children of its own.
		for (MakerTask* maker : makers)
		{
			while (maker->fMade.load() < 5)
				VTask::Sleep(1);
		}
		// Far more than the kill takes, far less than a walk the makers outrun would (minutes).
		const bool alone = manager->KillAllTasks(30000);
		EXPECT_TRUE(alone);
		if (!alone)
			manager->KillAllTasks(kForever);
		EXPECT_EQ(manager->GetTaskCount(false), 1u);
		for (MakerTask* maker : makers)
		{
			EXPECT_EQ(maker->GetState(), eTaskStateDead);
			EXPECT_EQ(maker->fPrepared.load(), 1);
			maker->Release();
		}
	}
}

// Counts the idle steps that reach DoIdle.
class IdleCountingTask : public VTask
{
public:
	IdleCountingTask() : VTask(0, eTaskStylePreemptive, [] { ServeUntilKilled(true); }) {}
	void DoIdle() override { fIdles.fetch_add(1); }
	std::atomic<int32> fIdles{0};
};

// Without idlers or delayed messages an idle step has nothing to do under the manager's lock: steps go on
// while another thread holds it (they come once a tick, so a few take a few ticks).
TEST(VTaskMgrKillAll, IdleStepsWithNothingToDoGoOnWhileTheManagersLockIsHeld)
{
	IdleCountingTask* task = new IdleCountingTask;
	ASSERT_TRUE(task->Run());
	while (task->fIdles.load() == 0)
		VTask::Sleep(1);
	bool wentOn = false;
	{
		VTaskMgr::StMutexLocker locker(VTaskMgr::Get());
		const int32 before = task->fIdles.load();
		// Bounded generously: a step that waits for the lock never comes.
		for (int32 waited = 0; waited < 10000 && !wentOn; ++waited)
		{
			wentOn = task->fIdles.load() >= before + 3;
			if (!wentOn)
				VTask::Sleep(1);
		}
	}
	EXPECT_TRUE(wentOn);
	task->Kill();
	EXPECT_TRUE(task->WaitForDeath(kForever));
	task->Release();
}

}  // namespace
}  // namespace velk
