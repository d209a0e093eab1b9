// Targets destroyed while messages for them are queued or running, by another thread or from their own
// task: nothing is called on a destroyed target, a run either ends before the destructor goes on or never
// starts, and a target destroyed from inside one of its own messages does not wait for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common/StRunningTask.h"
#include "kernel/memory/VRefPtr.h"
#include "runtime/IMessageable.h"
#include "runtime/VFunctionMessage.h"
#include "runtime/VMessage.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace velk {
namespace {

using test::kForever;
using test::ServeUntilKilled;
using test::StressSize;
using test::StRunningTask;

constexpr uint32 kAlive = 0xA11FEu;
constexpr uint32 kEnded = 0xDEADu;

struct Tally
{
	std::atomic<int32> fRuns{0};
	std::atomic<int32> fRunsOnEndedTargets{0};
};

// A message whose run deletes its target, from inside the target's DoMessage.
class DeletingMessage : public VMessage
{
};

// Marks itself ended once its messages are ended: a run that sees the mark ran during its destruction.
class MortalTarget : public IMessageable
{
public:
	explicit MortalTarget(Tally& tally) : fTally(tally) {}
	~MortalTarget() override
	{
		_EndMessaging();
		fState.store(kEnded);
	}
	MortalTarget(const MortalTarget&) = delete;
	MortalTarget& operator=(const MortalTarget&) = delete;

	void DoMessage(VMessage& message) override
	{
		Tally& tally = fTally;
		if (fState.load() != kAlive)
			tally.fRunsOnEndedTargets.fetch_add(1);
		// Long enough for a destructor on another thread to start meanwhile.
		for (int i = 0; i < 3; ++i)
			VTaskMgr::YieldNow();
		if (fState.load() != kAlive)
			tally.fRunsOnEndedTargets.fetch_add(1);
		tally.fRuns.fetch_add(1);
		if (dynamic_cast<DeletingMessage*>(&message) != nullptr)
			delete this;
	}

private:
	Tally& fTally;
	std::atomic<uint32> fState{kAlive};
};

enum class EEnder
{
	Maker,  // the thread that made it deletes it right after posting
	OwnMessage,  // a message of its own, posted after the others, deletes it
	OwnMessageWhileAnotherTaskRuns,  // as above, its other messages split between two tasks
	OtherMessageOnItsTask  // a message posted to its task after its own deletes it
};

TEST(VMessageTargetLifetime, DestroyedTargetsAreNeverCalled)
{
	const struct
	{
		const char* name;
		EEnder ender;
	} rows[] = {
		{"deleted by its maker", EEnder::Maker},
		{"deleted from its own message", EEnder::OwnMessage},
		{"deleted from its own message while another task runs one", EEnder::OwnMessageWhileAnotherTaskRuns},
		{"deleted by another message on its task", EEnder::OtherMessageOnItsTask},
	};
	constexpr int kServers = 3;
	constexpr int kMakers = 4;
	constexpr int kMessagesEach = 4;
	const int32 rounds = StressSize(500, 5000);
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.name);
		StRunningTask servers[kServers] = {StRunningTask([] { ServeUntilKilled(false); }),
			StRunningTask([] { ServeUntilKilled(false); }), StRunningTask([] { ServeUntilKilled(false); })};
		Tally tally;
		std::vector<VRefPtr<VMessage>> messages[kMakers];
		std::vector<std::thread> makers;
		for (int m = 0; m < kMakers; ++m)
		{
			makers.emplace_back([&, m] {
				for (int32 r = 0; r < rounds; ++r)
				{
					VTask* server = servers[(m + r) % kServers].Get();
					VTask* other = servers[(m + r + 1) % kServers].Get();
					MortalTarget* target = new MortalTarget(tally);
					target->SetMessagingTask(server->GetID());
					auto post = [&](VMessage* made) {
						VRefPtr<VMessage> message(made, true);
						EXPECT_TRUE(message->PostTo(target));
						messages[m].push_back(message);
					};
					for (int i = 0; i < kMessagesEach; ++i)
					{
						if (row.ender == EEnder::OwnMessageWhileAnotherTaskRuns && i == kMessagesEach / 2)
							target->SetMessagingTask(other->GetID());
						post(new VMessage);
					}
					target->SetMessagingTask(server->GetID());
					if (row.ender == EEnder::OwnMessage || row.ender == EEnder::OwnMessageWhileAnotherTaskRuns)
						post(new DeletingMessage);
					// From here on the target may be gone, but in the first row.
					if (row.ender == EEnder::Maker)
					{
						delete target;
					}
					else if (row.ender == EEnder::OtherMessageOnItsTask)
					{
						EXPECT_TRUE(VFunctionMessage::PostFunctionTo(server, [target] { delete target; }));
					}
				}
			});
		}
		for (std::thread& maker : makers)
			maker.join();
		// Queued last on each server: once it ran, every message before it was taken.
		for (StRunningTask& server : servers)
		{
			VRefPtr<VFunctionMessage> last(new VFunctionMessage([] {}), true);
			EXPECT_TRUE(last->SendTo(server.Get()));
		}

		EXPECT_EQ(tally.fRunsOnEndedTargets.load(), 0);
		int32 answered = 0;
		for (const std::vector<VRefPtr<VMessage>>& made : messages)
		{
			for (const VRefPtr<VMessage>& message : made)
			{
				// Each message ran or was aborted, never both, never neither.
				ASSERT_NE(message->Answered(), message->Aborted());
				answered += message->Answered() ? 1 : 0;
			}
		}
		EXPECT_EQ(answered, tally.fRuns.load());
		// Deleted on its task after its messages there, a target ran them all; with half of them on
		// another task, at least those on its own and the deleting one.
		const int32 targets = kMakers * rounds;
		if (row.ender == EEnder::OwnMessage)
		{
			EXPECT_EQ(answered, targets * (kMessagesEach + 1));
		}
		else if (row.ender == EEnder::OwnMessageWhileAnotherTaskRuns)
		{
			EXPECT_GE(answered, targets * (kMessagesEach / 2 + 1));
		}
		else if (row.ender == EEnder::OtherMessageOnItsTask)
		{
			EXPECT_EQ(answered, targets * kMessagesEach);
		}
	}
}

// Holds its run open until told to finish, and notes whether its target was destroyed by then.
class StallingMessage : public VMessage
{
public:
	void DoExecute() override
	{
		fRunning = true;
		while (!fFinish.load())
			VTaskMgr::YieldNow();
		VMessage::DoExecute();
		fTargetLivedThrough = !fTargetDestroyed.load();
	}
	std::atomic<bool> fRunning{false};
	std::atomic<bool> fFinish{false};
	std::atomic<bool> fTargetDestroyed{false};
	std::atomic<bool> fTargetLivedThrough{false};
};

// A plain object (no class of its own above the base) is protected by the base destructor alone.
TEST(VMessageTargetLifetime, BaseDestructorWaitsForARunElsewhere)
{
	StRunningTask server([] { ServeUntilKilled(false); });
	IMessageable* target = new IMessageable;
	target->SetMessagingTask(server.Get()->GetID());
	VRefPtr<StallingMessage> stalling(new StallingMessage, true);
	VRefPtr<VMessage> queued(new VMessage, true);
	ASSERT_TRUE(stalling->PostTo(target));
	ASSERT_TRUE(queued->PostTo(target));
	while (!stalling->fRunning.load())
		VTaskMgr::YieldNow();
	std::thread destroyer([&] {
		delete target;
		stalling->fTargetDestroyed = true;
	});
	// Had the destructor not waited, it would most likely be over by now.
	VTask::Sleep(20);
	EXPECT_FALSE(stalling->fTargetDestroyed.load());
	stalling->fFinish = true;
	destroyer.join();
	EXPECT_TRUE(stalling->fTargetLivedThrough.load());
	EXPECT_TRUE(stalling->Answered());
	VRefPtr<VFunctionMessage> last(new VFunctionMessage([] {}), true);
	EXPECT_TRUE(last->SendTo(server.Get()));
	EXPECT_TRUE(queued->Aborted()) << "queued for a destroyed target: runs nothing";
}

}  // namespace
}  // namespace velk
