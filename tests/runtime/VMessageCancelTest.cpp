// Cancelling a target's messages, through its task or through the task manager: the delayed ones and the
// queued ones go alike, aborted, and those of other targets stay; a delayed message on its way to its
// queue when the cancel comes is stopped as well.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "common/StRunningTask.h"
#include "files/VSystem.h"
#include "kernel/memory/VRefPtr.h"
#include "runtime/IMessageable.h"
#include "runtime/VFunctionMessage.h"
#include "runtime/VMessage.h"
#include "runtime/VMessageQueue.h"
#include "runtime/VSyncEvent.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace velk {
namespace {

using test::ServeUntilKilled;
using test::StressSize;
using test::StRunningTask;

class CountingTarget : public IMessageable
{
public:
	~CountingTarget() override { _EndMessaging(); }
	void DoMessage(VMessage&) override { fRuns.fetch_add(1); }
	std::atomic<int32> fRuns{0};
};

using Canceller = std::function<void(VTask* task, IMessageable* target)>;

struct CancellerRow
{
	const char* name;
	Canceller cancel;
};

const CancellerRow kCancellers[] = {
	{"through the task", [](VTask* task, IMessageable* target) { task->CancelMessages(target); }},
	{"through the task manager", [](VTask*, IMessageable* target) { VTaskMgr::Get()->CancelMessages(target); }},
};

// Runs a task's messages once it is let go; the delayed messages it holds meanwhile wait in its queue.
class StHeldServer
{
public:
	StHeldServer()
	: fTask([this] {
		fGo.Lock();
		ServeUntilKilled(true);
	})
	{
	}
	VTask* Get() const { return fTask.Get(); }
	void LetGo() { fGo.Unlock(); }
	// Once it ran, every message queued on the task before it was taken.
	void Flush()
	{
		VRefPtr<VFunctionMessage> last(new VFunctionMessage([] {}), true);
		EXPECT_TRUE(last->SendTo(fTask.Get()));
	}

private:
	VSyncEvent fGo;
	StRunningTask fTask;
};

TEST(VMessageCancel, DelayedAndQueuedMessagesGoAlike)
{
	constexpr int32 kDelays[] = {0, 30, 200};  // queued, due soon, due later
	for (const CancellerRow& row : kCancellers)
	{
		SCOPED_TRACE(row.name);
		StHeldServer server;
		CountingTarget cancelled;
		CountingTarget kept;
		cancelled.SetMessagingTask(server.Get()->GetID());
		kept.SetMessagingTask(server.Get()->GetID());
		std::vector<VRefPtr<VMessage>> toCancelled;
		std::vector<VRefPtr<VMessage>> toKept;
		for (int32 delay : kDelays)
		{
			for (auto [target, made] : {std::pair{&cancelled, &toCancelled}, std::pair{&kept, &toKept}})
			{
				VRefPtr<VMessage> message(new VMessage, true);
				ASSERT_TRUE(message->PostTo(target, false, delay));
				made->push_back(message);
			}
		}
		// An idle step elsewhere moves the 30 ms ones to the held task's queue, beside the undelayed ones;
		// the 200 ms ones are still delayed when the cancel comes.
		StRunningTask idler([] { ServeUntilKilled(true); });
		VMessageQueue* queue = server.Get()->RetainMessageQueue();
		ASSERT_NE(queue, nullptr);
		while (queue->CountMessages() < 4)
			VTask::Sleep(1);
		queue->Release();
		row.cancel(server.Get(), &cancelled);
		for (const VRefPtr<VMessage>& message : toCancelled)
			EXPECT_TRUE(message->Aborted());

		server.LetGo();
		// The other target's last message comes once its delay is over and an idle step posted it.
		for (int32 waited = 0; waited < 60000 && kept.fRuns.load() < int32(std::size(kDelays)); ++waited)
			VTask::Sleep(1);
		server.Flush();
		EXPECT_EQ(cancelled.fRuns.load(), 0);
		EXPECT_EQ(kept.fRuns.load(), int32(std::size(kDelays)));
		for (const VRefPtr<VMessage>& message : toKept)
			EXPECT_TRUE(message->Answered());
		// Cancelled, a message is no longer in flight: it may be posted again, and then it runs.
		ASSERT_TRUE(toCancelled.back()->PostTo(&cancelled, false, 1));
		while (cancelled.fRuns.load() == 0)
			VTask::Sleep(1);
	}
}

// Messages fall due at tick changes, when the idle steps of other tasks move them to their queue; a cancel
// right at the change meets them on the way. The server reads nothing before the cancel, so every message
// must end aborted, none run.
TEST(VMessageCancel, MessagesOnTheirWayToTheQueueAreStopped)
{
	const int32 rounds = StressSize(60, 1000);
	constexpr int kMessages = 8;
	for (const CancellerRow& row : kCancellers)
	{
		SCOPED_TRACE(row.name);
		StRunningTask idlers[] = {StRunningTask([] { ServeUntilKilled(true); }),
			StRunningTask([] { ServeUntilKilled(true); }), StRunningTask([] { ServeUntilKilled(true); })};
		int32 escaped = 0;
		int32 notAborted = 0;
		for (int32 round = 0; round < rounds; ++round)
		{
			StHeldServer server;
			CountingTarget target;
			target.SetMessagingTask(server.Get()->GetID());
			std::vector<VRefPtr<VMessage>> messages;
			// Due at the next tick change.
			const uint32 tick = VSystem::GetCurrentTicks();
			for (int i = 0; i < kMessages; ++i)
			{
				VRefPtr<VMessage> message(new VMessage, true);
				ASSERT_TRUE(message->PostTo(&target, false, 1));
				messages.push_back(message);
			}
			while (VSystem::GetCurrentTicks() == tick)
				VTaskMgr::YieldNow();
			// A few rounds later and later into the tick, so the cancel meets the idle steps at all stages.
			for (int32 spin = 0; spin < round % 16; ++spin)
				VTaskMgr::YieldNow();
			row.cancel(server.Get(), &target);
			server.LetGo();
			server.Flush();
			escaped += target.fRuns.load();
			for (const VRefPtr<VMessage>& message : messages)
				notAborted += message->Aborted() ? 0 : 1;
		}
		EXPECT_EQ(escaped, 0);
		EXPECT_EQ(notAborted, 0);
	}
}

}  // namespace
}  // namespace velk
