// Messages between tasks: sends, posts, waits that run the waiter's messages, time-outs that withdraw,
// tasks that end with messages queued, delayed posts, idlers and the main task's shortcuts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common/StRunningTask.h"
#include "files/VSystem.h"
#include "kernel/memory/VRefPtr.h"
#include "runtime/IIdleable.h"
#include "runtime/IMessageable.h"
#include "runtime/VFunctionMessage.h"
#include "runtime/VMessage.h"
#include "runtime/VMessageQueue.h"
#include "runtime/VSyncEvent.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace velk {
namespace {

using test::kForever;
using test::ServeUntilKilled;
using test::StRunningTask;

// Counts its runs and notes the task of the last.
class ProbeMessage : public VMessage
{
public:
	// Notes the task before counting, so a reader that sees fRuns go up also sees the task it ran
	// on; the base call is what reaches the target, whose own count the tests check afterwards.
	void DoExecute() override
	{
		fRanOn.store(VTask::GetCurrent());
		fRuns.fetch_add(1);
		VMessage::DoExecute();
	}
	std::atomic<int32> fRuns{0};
	std::atomic<VTask*> fRanOn{nullptr};
};

// Records when, on which task and how often a message reached it.
class ProbeTarget : public IMessageable
{
public:
	void DoMessage(VMessage&) override
	{
		// The count is stored last, so a poller that sees fMessages become nonzero (as the
		// delayed-post test does) reads this run's tick and task.
		fTick.store(VSystem::GetCurrentTicks());
		fTask.store(VTask::GetCurrent());
		fMessages.fetch_add(1);
	}
	std::atomic<int32> fMessages{0};
	std::atomic<uint32> fTick{0};
	std::atomic<VTask*> fTask{nullptr};
};

// Each row delivers to a target on the test's own task; ranAtOnce says whether the message must
// have run before the call returned.
TEST(VMessage, OnTheTargetsOwnTaskRunsAtOnceOrWhenPosted)
{
	struct Row
	{
		const char* name;
		std::function<bool(VMessage&, IMessageable*)> deliver;
		bool ranAtOnce;
	};
	const Row rows[] = {
		{"send", [](VMessage& m, IMessageable* t) { return m.SendTo(t); }, true},
		{"send with time-out", [](VMessage& m, IMessageable* t) { return m.SendTo(t, 100); }, true},
		{"post, now if same task", [](VMessage& m, IMessageable* t) { return m.PostTo(t, true); }, true},
		{"post and wait", [](VMessage& m, IMessageable* t) { return m.PostToAndWaitExecutingMessages(t); }, true},
		{"post", [](VMessage& m, IMessageable* t) { return m.PostTo(t); }, false},
	};
	ProbeTarget target;  // lives on the test's task
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		VRefPtr<ProbeMessage> message(new ProbeMessage, true);
		const int32 before = target.fMessages.load();
		EXPECT_TRUE(row.deliver(*message, &target));
		EXPECT_EQ(message->fRuns.load(), row.ranAtOnce ? 1 : 0);
		EXPECT_EQ(message->Answered(), row.ranAtOnce);
		// Only the plain post has anything left queued here; for the other rows the count must
		// stay at one.
		VTask::ExecuteMessages(false);
		EXPECT_EQ(message->fRuns.load(), 1);
		EXPECT_EQ(message->fRanOn.load(), VTask::GetCurrent());
		EXPECT_EQ(target.fMessages.load(), before + 1);
	}

	// Refused: a stopped target; a message in flight is not sent twice (a post of it says it is queued).
	VRefPtr<ProbeMessage> message(new ProbeMessage, true);
	// A stopped target refuses a send.
	target.StopMessaging();
	EXPECT_FALSE(message->SendTo(&target));
	target.StartMessaging();
	// Once queued, the message is in flight: a send of it fails and a second post only reports it
	// queued, so it still runs once.
	ASSERT_TRUE(message->PostTo(&target));
	EXPECT_FALSE(message->SendTo(&target));
	EXPECT_TRUE(message->PostTo(&target));
	VTask::ExecuteMessages(false);
	EXPECT_EQ(message->fRuns.load(), 1);
}

// Ten thousand sends with time-outs of 0, 1 or 2 ms race the reader and an optional canceller;
// each must either run and return true or abort and return false, never run after its send gave
// up.
TEST(VMessage, TimedOutSendIsNeverRunLater)
{
	struct Row
	{
		const char* name;
		bool readingWhileSent;
		bool cancelledWhileSent;
	};
	const Row rows[] = {{"task reads only afterwards", false, false}, {"task reads meanwhile", true, false},
		{"task reads and cancels meanwhile", true, true}};
	constexpr int kSenders = 8;
	constexpr int kSendsEach = 1250;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		VSyncEvent startReading;
		// Unlocked beforehand, the reader serves at once; otherwise it blocks in Lock until the
		// senders are done.
		if (row.readingWhileSent)
			startReading.Unlock();
		StRunningTask reader([&startReading] {
			startReading.Lock();
			ServeUntilKilled(false);
		});
		if (!row.readingWhileSent)
		{
			VRefPtr<ProbeMessage> message(new ProbeMessage, true);
			uint64 start = VSystem::GetCurrentTime();
			// With nobody serving, the send gives up after its full time-out and marks the message
			// aborted.
			EXPECT_FALSE(message->SendTo(reader.Get(), 100));
			EXPECT_GE(VSystem::GetCurrentTime() - start, 100u);
			EXPECT_TRUE(message->Aborted());
		}
		// Each sender writes only its own vectors; they are read only after the joins.
		std::vector<VRefPtr<ProbeMessage>> messages[kSenders];
		std::vector<bool> results[kSenders];
		std::vector<std::thread> senders;
		for (int s = 0; s < kSenders; ++s)
		{
			senders.emplace_back([&, s] {
				for (int i = 0; i < kSendsEach; ++i)
				{
					VRefPtr<ProbeMessage> message(new ProbeMessage, true);
					results[s].push_back(message->SendTo(reader.Get(), i % 3));
					messages[s].push_back(message);
				}
			});
		}
		std::atomic<bool> sending{true};
		// In rows without cancelling the loop exits at once.
		std::thread canceller([&] {
			while (row.cancelledWhileSent && sending.load())
				reader.Get()->CancelMessages(reader.Get());
		});
		for (std::thread& sender : senders)
			sender.join();
		sending = false;
		canceller.join();
		// From here the reader serves whatever is still queued, including timed-out sends, which
		// must be skipped.
		startReading.Unlock();
		// Queued last: once it ran, every message queued before it was taken.
		VRefPtr<ProbeMessage> last(new ProbeMessage, true);
		EXPECT_TRUE(last->SendTo(reader.Get()));
		int sent = 0;
		for (int s = 0; s < kSenders; ++s)
		{
			for (int i = 0; i < kSendsEach; ++i)
			{
				const ProbeMessage& message = *messages[s][i];
				// A message ran exactly when its send returned true, and is aborted exactly when
				// it returned false.
				ASSERT_EQ(message.fRuns.load(), results[s][i] ? 1 : 0) << "sender " << s << " send " << i;
				ASSERT_NE(message.Aborted(), results[s][i]);
				sent += results[s][i] ? 1 : 0;
			}
		}
		// Nothing was served while the senders ran, so every send timed out.
		if (!row.readingWhileSent)
		{
			EXPECT_EQ(sent, 0);
		}
	}
}

TEST(VMessage, WaitEndsWhenTheTargetEndsOrTheWaiterIsKilled)
{
	struct Row
	{
		const char* name;
		std::function<bool(VMessage&, IMessageable*)> deliver;
		bool killWaiter;  // else the target ends with the message queued
	};
	const Row rows[] = {
		{"send, target ends", [](VMessage& m, IMessageable* t) { return m.SendTo(t); }, false},
		{"post and wait, target ends", [](VMessage& m, IMessageable* t) { return m.PostToAndWaitExecutingMessages(t); },
			false},
		{"post and wait, waiter killed",
			[](VMessage& m, IMessageable* t) { return m.PostToAndWaitExecutingMessages(t); }, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		VSyncEvent end;
		// The body only blocks on end and never serves messages, so a delivered message stays
		// queued.
		VTask* target = new VTask(0, eTaskStylePreemptive, [&end] { end.Lock(); });
		ASSERT_TRUE(target->Run());
		VRefPtr<ProbeMessage> message(new ProbeMessage, true);
		std::atomic<bool> delivered{true};
		{
			StRunningTask waiter([&] { delivered = row.deliver(*message, target); });
			VMessageQueue* queue = target->RetainMessageQueue();
			// A queued message means the waiter has delivered and is now waiting.
			while (queue->IsEmpty())
				VTask::Sleep(1);
			queue->Release();
			if (row.killWaiter)
				waiter.Get()->Kill();
			else
				end.Unlock();
		}
		// In the killed-waiter row this is what lets the target end.
		end.Unlock();
		EXPECT_FALSE(delivered.load());
		EXPECT_TRUE(message->Aborted());
		EXPECT_TRUE(target->WaitForDeath(kForever));
		// The message was queued but never taken, as the target never served it.
		EXPECT_EQ(message->fRuns.load(), 0);
		// Once the task is dead a send is refused at once.
		EXPECT_FALSE(message->SendTo(target));
		target->Release();
	}
}

// A waits on B while B waits on A; each wait must run the messages that come in, or neither
// returns.
TEST(VMessage, TwoTasksWaitingOnEachOtherBothComplete)
{
	struct Row
	{
		const char* name;
		bool nested;  // B's call comes from inside A's message rather than from B's own body
	};
	const Row rows[] = {{"crossed", false}, {"nested", true}};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		std::atomic<VTask*> taskA{nullptr};
		std::atomic<VTask*> taskB{nullptr};
		VSyncEvent go;
		std::atomic<bool> ranOnA{false};
		std::atomic<bool> ranOnB{false};
		std::atomic<int32> answered{0};
		auto callA = [&] { ranOnA = VTask::GetCurrent() == taskA.load(); };
		auto callB = [&] {
			ranOnB = VTask::GetCurrent() == taskB.load();
			// Nested: B, inside A's message, waits on A while A is still waiting for that very
			// message.
			if (row.nested && VFunctionMessage::PostToAndWait(taskA.load(), callA))
				answered.fetch_add(1);
		};
		StRunningTask a([&] {
			go.Lock();
			if (VFunctionMessage::PostToAndWait(taskB.load(), callB))
				answered.fetch_add(1);
			ServeUntilKilled(false);
		});
		StRunningTask b([&] {
			// Both bodies block on go, so neither reads taskA or taskB before they are set below.
			go.Lock();
			if (!row.nested && VFunctionMessage::PostToAndWait(taskA.load(), callA))
				answered.fetch_add(1);
			ServeUntilKilled(false);
		});
		taskA = a.Get();
		taskB = b.Get();
		go.Unlock();
		// Two answers mean both waits returned true.
		while (answered.load() < 2)
			VTask::Sleep(1);
		EXPECT_TRUE(ranOnA.load());
		EXPECT_TRUE(ranOnB.load());
	}
}

TEST(VMessage, DelayedPostArrivesAfterItsDueTick)
{
	StRunningTask task([] { ServeUntilKilled(true); });
	ProbeTarget target;
	// The target's messages are run on the serving task, not on the test's.
	target.SetMessagingTask(task.Get()->GetID());
	VRefPtr<ProbeMessage> message(new ProbeMessage, true);
	const uint32 posted = VSystem::GetCurrentTicks();
	ASSERT_TRUE(message->PostTo(&target, false, 50));
	while (target.fMessages.load() == 0)
		VTask::Sleep(1);
	// Due 3 ticks after the post: never run before that tick (the tick clock and the due time may part by
	// less than a tick, so the run's tick is not always a later one).
	EXPECT_GE(int32(target.fTick.load() - posted), 3);
	EXPECT_EQ(target.fTask.load(), task.Get());
	EXPECT_EQ(message->fRuns.load(), 1);
}

// Splits its calls into those made on fTask and any made elsewhere.
class CountingIdler : public IIdleable
{
public:
	void DoIdle() override { (VTask::GetCurrent() == fTask ? fCalls : fCallsElsewhere).fetch_add(1); }
	VTask* fTask = nullptr;
	std::atomic<int32> fCalls{0};
	std::atomic<int32> fCallsElsewhere{0};
};

TEST(VMessage, IdlersAreCalledFromTheIdleStepsOfTheirTask)
{
	std::atomic<int32> passes{0};
	// passes counts the serving loop's rounds, used below to see the task go on.
	StRunningTask task([&passes] { ServeUntilKilled(true, &passes); });
	CountingIdler* idler = new CountingIdler;
	idler->fTask = task.Get();
	idler->StartIdling(task.Get());
	while (idler->fCalls.load() < 3)
		VTask::Sleep(1);
	EXPECT_EQ(idler->fCallsElsewhere.load(), 0);
	// Stopped and destroyed on its task, between passes: the task must no longer name it.
	EXPECT_TRUE(VFunctionMessage::PostToAndWait(task.Get(), [idler] {
		idler->StopIdling();
		delete idler;
	}));
	// Ten more rounds after the delete: an idle step still naming the idler would call into freed
	// memory.
	const int32 after = passes.load() + 10;
	while (passes.load() < after)
		VTask::Sleep(1);
}

// A task hands a function to the main task; with "now" true it runs at once on the handing task,
// otherwise it is queued for the main task.
TEST(VMessage, MainTaskShortcuts)
{
	struct Row
	{
		const char* name;
		std::function<bool(std::function<void()>)> hand;
		bool runsOnMain;
		bool ranBeforeReturn;
	};
	const Row rows[] = {
		{"post", [](std::function<void()> f) { return VFunctionMessage::PostToMainTask(std::move(f), false); }, true, false},
		{"post, now", [](std::function<void()> f) { return VFunctionMessage::PostToMainTask(std::move(f), true); }, false,
			true},
		{"post and wait", [](std::function<void()> f) { return VFunctionMessage::PostToMainTaskAndWait(std::move(f), false); },
			true, true},
		{"post and wait, now",
			[](std::function<void()> f) { return VFunctionMessage::PostToMainTaskAndWait(std::move(f), true); }, false, true},
	};
	VTask* mainTask = VTask::GetCurrent();
	ASSERT_TRUE(VTask::IsCurrentMain());
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		std::atomic<VTask*> ranOn{nullptr};
		std::atomic<bool> ranBeforeReturn{false};
		std::atomic<bool> done{false};
		std::atomic<bool> handed{false};
		StRunningTask task([&] {
			handed = row.hand([&ranOn] { ranOn = VTask::GetCurrent(); });
			ranBeforeReturn = ranOn.load() != nullptr;
			done = true;
		});
		// The main task must serve its own messages, or the queued functions never run and the
		// waiting rows never return.
		while (!done.load() || ranOn.load() == nullptr)
			VTask::ExecuteMessagesWithTimeout(5, false);
		EXPECT_TRUE(handed.load());
		EXPECT_EQ(ranOn.load(), row.runsOnMain ? mainTask : task.Get());
		// A plain post may run before or after it returns, so only the other rows check this.
		if (row.ranBeforeReturn)
		{
			EXPECT_TRUE(ranBeforeReturn.load());
		}
	}
	// On the main task itself the wait runs the function at once.
	bool ran = false;
	EXPECT_TRUE(VFunctionMessage::PostToMainTaskAndWait([&ran] { ran = true; }, false));
	EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velk
