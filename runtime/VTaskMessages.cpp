// The task's side of messages: its queue, message passes, waits and idle steps.
#include "runtime/VTask.h"

#include <new>

#include "files/VSystem.h"
#include "runtime/IFiberScheduler.h"
#include "runtime/IIdleable.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VMessage.h"
#include "runtime/VMessageQueue.h"
#include "runtime/mac/XMacTask.h"

namespace velk {

namespace {

// Waits are cut into slices so that a dying state set without a signal is still noticed.
constexpr int32 kMessageWaitSlice = 1000;
// IsResponding compares against this: a task counts as responding while its last message pass
// ended less than 1000 ms ago, in the same milliseconds as VSystem::GetCurrentTime.
constexpr uint64 kRespondingDelay = 1000;

// The fiber scheduler may update the screen while the calling fiber waits for its messages.
class StDirectUpdateWhileWaiting
{
public:
	// Holds a retained scheduler for the scope; when the manager has none, the flag is never
	// touched and the destructor does nothing.
	explicit StDirectUpdateWhileWaiting(VTaskMgr* manager) : fScheduler(manager->RetainFiberScheduler())
	{
		if (fScheduler != nullptr)
			fScheduler->SetDirectUpdateAllowedEvenIfWaitingForFlag(true);
	}
	~StDirectUpdateWhileWaiting()
	{
		if (fScheduler != nullptr)
		{
			// The flag is cleared before the reference taken by the constructor is released.
			fScheduler->SetDirectUpdateAllowedEvenIfWaitingForFlag(false);
			fScheduler->Release();
		}
	}
	StDirectUpdateWhileWaiting(const StDirectUpdateWhileWaiting&) = delete;
	StDirectUpdateWhileWaiting& operator=(const StDirectUpdateWhileWaiting&) = delete;

private:
	IFiberScheduler* fScheduler;
};

}  // namespace

// Makes the queue on first use and returns it with an extra retain the caller must release. The
// reference from new stays with fMessageQueue. Null only when memory is short.
VMessageQueue* VTask::RetainMessageQueue()
{
	VMessageQueue* queue = fMessageQueue.load();
	if (queue == nullptr)
	{
		VMessageQueue* made = new (std::nothrow) VMessageQueue;
		if (made == nullptr)
			return nullptr;
		// One queue per task: a loser of the race drops its own.
		if (fMessageQueue.compare_exchange_strong(queue, made))
			queue = made;
		else
			made->Release();
	}
	queue->Retain();
	return queue;
}

// Makes the queue if needed, so messages sent before the task first waits are kept. False for a
// null message or when no queue can be made.
bool VTask::AddMessage(VMessage* message)
{
	if (message == nullptr)
		return false;
	VMessageQueue* queue = RetainMessageQueue();
	if (queue == nullptr)
		return false;
	bool added = queue->AddMessage(message);
	queue->Release();
	return added;
}

// Works on the calling task's queue. The timed-out flag is dropped, so null means a timeout or a
// failure alike.
VMessage* VTask::RetainMessageWithTimeout(int32 milliseconds)
{
	VTask* task = GetCurrent();
	if (task == nullptr)
		return nullptr;
	VMessageQueue* queue = task->RetainMessageQueue();
	if (queue == nullptr)
		return nullptr;
	bool timedOut = false;
	VMessage* message = queue->RetainMessageWithTimeout(milliseconds, &timedOut);
	queue->Release();
	return message;
}

// Makes no queue. Without one, a null message still lets _ExecuteMessages poll system messages and
// run an idle step.
bool VTask::ExecuteMessages(bool withIdle)
{
	VTask* task = GetCurrent();
	if (task == nullptr)
		return false;
	VMessage* message = nullptr;
	if (VMessageQueue* queue = task->fMessageQueue.load())
		message = queue->RetainMessage();
	return task->_ExecuteMessages(message, withIdle);
}

bool VTask::ExecuteMessagesWithTimeout(int32 milliseconds, bool withIdle)
{
	VTask* task = GetCurrent();
	if (task == nullptr)
		return false;
	// The retained message passes to _ExecuteMessages, which releases it.
	return task->_ExecuteMessages(RetainMessageWithTimeout(milliseconds), withIdle);
}

// Takes ownership of message and then drains the queue. Returns true when at least one message
// ran. System polling and the idle step run only when none did, and the response time is stamped
// either way.
bool VTask::_ExecuteMessages(VMessage* message, bool withIdle)
{
	bool executed = message != nullptr;
	while (message != nullptr)
	{
		{
			// Errors of a message were reported when raised; kept, they would pile up on the task.
			StErrorContextInstaller scope(false);
			message->Execute();
		}
		message->Release();
		// Read again on each turn, since the queue may be made by another thread while messages
		// run.
		VMessageQueue* queue = fMessageQueue.load();
		message = queue != nullptr ? queue->RetainMessage() : nullptr;
	}
	if (!executed)
	{
		bool systemMessages = false;
		if (fManager->WithSystemEventPolling() && fPlatformTask != nullptr)
			systemMessages = fPlatformTask->CheckSystemMessages();
		if (withIdle && !systemMessages)
			_IdleStep(true);
	}
	fLastResponseTime.store(VSystem::GetCurrentTime());
	return executed;
}

// True only when this call ran an idle step itself: it was not inside one and the idle time moved.
// DoIdle is not called.
bool VTask::_CheckIdleEvents()
{
	uint32 before = fLastIdleTime;
	bool wasInIdle = fInIdle;
	_IdleStep(false);
	return !wasInIdle && fLastIdleTime != before;
}

void VTask::_IdleStep(bool withDoIdle)
{
	uint32 now = VSystem::GetCurrentTicks();
	// The unsigned difference survives tick wrap: with last 0xFFFFFFF0 and now 0x10 it is 0x20.
	// Exactly fIdlePeriod ticks is still too soon. A nested call made from inside an idle step
	// returns at once.
	if (fInIdle || now - fLastIdleTime <= fIdlePeriod)
		return;
	// Set before any callback, so a message pass run by DoIdle or an idler does not start a second
	// idle step.
	fInIdle = true;
	fLastIdleTime = now;
	if (withDoIdle)
		DoIdle();
	CallIdlers();
	// Any task's idle step re-posts the delayed messages that are due.
	fManager->_CheckDelayedMessages();
	fInIdle = false;
}

void VTask::WaitAndExecuteMessages()
{
	VTask* task = GetCurrent();
	if (task == nullptr)
	{
		// A thread without a task waits at most one slice on its own event, then returns. Reset
		// after a signal so the next wait blocks again.
		thread_local VSyncEvent sThreadEvent;
		if (sThreadEvent.Lock(kMessageWaitSlice))
			sThreadEvent.Reset();
		return;
	}
	VMessageQueue* queue = task->RetainMessageQueue();
	if (queue == nullptr)
	{
		// No queue to wait on: a short sleep keeps the caller's loop from spinning.
		Sleep(10);
		return;
	}
	StTaskWaitReason reason(eTaskWaitReasonMessage);
	StDirectUpdateWhileWaiting direct(task->fManager);
	// The stamp is taken before the loop, so a SetMessageQueueEvent after this point ends the
	// wait.
	const uint32 stamp = task->fWakeStamp.load();
	while (task->fState.load() < eTaskStateDying && task->fWakeStamp.load() == stamp)
	{
		bool timedOut = false;
		VMessage* message = queue->RetainMessageWithTimeout(kMessageWaitSlice, &timedOut);
		// Null without a timeout means the queue stopped waiting for another reason; the loop ends
		// instead of spinning.
		if (message == nullptr && !timedOut)
			break;
		// A timed-out slice passes null, so the idle step still runs about once per slice while no
		// message comes.
		task->_ExecuteMessages(message, true);
	}
	queue->Release();
}

void VTask::WaitAndExecuteMessages(int32 milliseconds, bool* outTimedOut)
{
	// Starts true, so a caller without a task, or with fewer than 1 ms, sees a timeout.
	bool timedOut = true;
	VTask* task = GetCurrent();
	VMessageQueue* queue = task != nullptr && milliseconds >= 1 ? task->RetainMessageQueue() : nullptr;
	if (queue != nullptr)
	{
		StTaskWaitReason reason(eTaskWaitReasonMessage);
		StDirectUpdateWhileWaiting direct(task->fManager);
		const uint32 stamp = task->fWakeStamp.load();
		const uint64 start = VSystem::GetCurrentTime();
		timedOut = false;
		while (task->fState.load() < eTaskStateDying && task->fWakeStamp.load() == stamp)
		{
			uint64 elapsed = VSystem::GetCurrentTime() - start;
			if (elapsed >= uint64(milliseconds))
			{
				timedOut = true;
				break;
			}
			// Fits in int32 because elapsed is below milliseconds. For 2500 ms with 1800 elapsed,
			// remaining is 700 and the slice is 700 rather than 1000.
			int32 remaining = int32(uint64(milliseconds) - elapsed);
			bool sliceTimedOut = false;
			VMessage* message = queue->RetainMessageWithTimeout(remaining < kMessageWaitSlice ? remaining : kMessageWaitSlice, &sliceTimedOut);
			if (message == nullptr && !sliceTimedOut)
				break;
			task->_ExecuteMessages(message, true);
		}
		queue->Release();
	}
	if (outTimedOut != nullptr)
		*outTimedOut = timedOut;
}

bool VTask::IsAnyMessagePending()
{
	VTask* task = GetCurrent();
	if (task == nullptr)
		return false;
	VMessageQueue* queue = task->fMessageQueue.load();
	return queue != nullptr && !queue->IsEmpty();
}

void VTask::SetMessageQueueEvent()
{
	// Bumped before the queue's event is set, so a waiter woken by it sees the new stamp and
	// leaves its loop.
	fWakeStamp.fetch_add(1);
	if (VMessageQueue* queue = RetainMessageQueue())
	{
		queue->SetEvent();
		queue->Release();
	}
}

uint32 VTask::GetMessageQueueStamp() const
{
	VMessageQueue* queue = fMessageQueue.load();
	// 0 until the queue is made.
	return queue != nullptr ? queue->GetEventCount() : 0;
}

void VTask::CancelMessages(IMessageable* target)
{
	fManager->_CancelMessages(this, target);
}

bool VTask::IsResponding() const
{
	return VSystem::GetCurrentTime() - fLastResponseTime.load() < kRespondingDelay;
}

void VTask::RegisterIdler(IIdleable* idler)
{
	if (idler == nullptr)
		return;
	// Duplicates are ignored, and a failed allocation leaves the idler unregistered.
	VTaskMgr::StMutexLocker locker(fManager);
	for (IIdleable* known : fIdlers)
	{
		if (known == idler)
			return;
	}
	try
	{
		fIdlers.push_back(idler);
	}
	catch (const std::bad_alloc&)
	{
		return;
	}
	fIdlerCount.store(uint32(fIdlers.size()));
	// Clearing this stops a CallIdlers pass in progress after its current idler.
	fCallingIdlers.store(false);
}

void VTask::UnregisterIdler(IIdleable* idler)
{
	// From any thread: an idler destroyed elsewhere must not stay listed.
	VTaskMgr::StMutexLocker locker(fManager);
	for (auto i = fIdlers.begin(); i != fIdlers.end(); ++i)
	{
		if (*i == idler)
		{
			fIdlers.erase(i);
			fIdlerCount.store(uint32(fIdlers.size()));
			fCallingIdlers.store(false);
			return;
		}
	}
}

void VTask::CallIdlers()
{
	// Without idlers the manager's lock is not taken: every idle step of every task passes here.
	if (GetCurrent() != this || fIdlerCount.load() == 0)
		return;
	std::vector<IIdleable*> idlers;
	{
		VTaskMgr::StMutexLocker locker(fManager);
		if (fIdlers.empty())
			return;
		try
		{
			idlers = fIdlers;
		}
		catch (const std::bad_alloc&)
		{
			return;
		}
		fCallingIdlers.store(true);
	}
	// A registration change stops the pass: the copy may name an idler gone since.
	for (IIdleable* idler : idlers)
	{
		if (!fCallingIdlers.load())
			break;
		// Called outside the lock, so an idler may register or unregister; either change ends this
		// pass.
		idler->Idle();
	}
}

}  // namespace velk
