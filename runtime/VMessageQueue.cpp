/*
 * Keeps a task's pending messages in a list guarded by fLock, with fEvent set while the list is
 * non-empty or a signal from SetEvent waits, so that a waiting task wakes for either. AddMessage
 * appends messages and may merge one into an earlier queued message of the same coalescing
 * signature. RetainMessage and RetainMessageWithTimeout pop the front message and hand the queue's
 * reference to the caller. Every change made under the lock ends with _NoteChange, which copies
 * the count into fQueued for lock-free reads and clears the event once nothing is pending.
 */
#include "runtime/VMessageQueue.h"

#include <algorithm>
#include <new>

#include "files/VSystem.h"
#include "runtime/VError.h"
#include "runtime/VMessage.h"

namespace velk {

VMessageQueue::~VMessageQueue()
{
	// Releasing alone would leave a sender without time-out blocked for ever.
	for (VMessage* message : fMessages)
	{
		// Abort comes before Release while the queue's reference still keeps the message alive.
		message->Abort();
		message->Release();
	}
}

bool VMessageQueue::AddMessage(VMessage* message)
{
	if (message == nullptr)
		return false;
	// Read before the lock is taken; a signature of 0 means the message is never offered for
	// coalescing.
	const int32 signature = message->GetCoalescingSignature();
	bool added = false;
	bool outOfMemory = false;
	{
		StLocker locker(&fLock);
		if (fClosed)
			return false;
		if (signature != 0)
		{
			// A match whose DoCoalesce answers true lets the newcomer be queued behind it as
			// usual.
			auto queued = std::find_if(fMessages.begin(), fMessages.end(),
				[signature](const VMessage* candidate) { return candidate->GetCoalescingSignature() == signature; });
			if (queued != fMessages.end() && !(*queued)->DoCoalesce(*message))
				return false;
		}
		// push_back may throw bad_alloc. Retain follows it, so a failed push leaves the message's
		// count untouched. The error is thrown only after the lock is released.
		try
		{
			fMessages.push_back(message);
			message->Retain();
			added = true;
		}
		catch (const std::bad_alloc&)
		{
			outOfMemory = true;
		}
		if (added)
		{
			fQueued.store(uint32(fMessages.size()));
			// The event is set only when the list goes from empty to one message. With more queued
			// it is already set, since _NoteChange clears it only when the list empties.
			if (fMessages.size() == 1)
				fEvent.Unlock();
			fEventCount.fetch_add(1);
		}
	}
	if (outOfMemory)
		_ThrowError(VE_MEMORY_FULL);
	return added;
}

VMessage* VMessageQueue::RetainMessage()
{
	// A task's run loop asks at every turn: an empty queue is told without the lock, which a signal
	// from another thread then finds free.
	if (fQueued.load() == 0)
		return nullptr;
	StLocker locker(&fLock);
	if (fMessages.empty())
		return nullptr;
	// The queue's reference passes to the caller with no extra Retain, so the caller must release
	// it.
	VMessage* message = fMessages.front();
	fMessages.pop_front();
	_NoteChange();
	return message;
}

VMessage* VMessageQueue::RetainMessageWithTimeout(int32 milliseconds, bool* outTimedOut)
{
	const uint64 start = VSystem::GetCurrentTime();
	int32 remaining = milliseconds;
	bool timedOut = false;
	VMessage* message = nullptr;
	for (;;)
	{
		// Lock answers false on time-out. The list is still checked afterwards, so a message that
		// arrived at the deadline is taken.
		const bool set = fEvent.Lock(remaining);
		{
			StLocker locker(&fLock);
			// A pending signal wins over queued messages: it is consumed and null is returned,
			// leaving the messages for a later call.
			if (fSignalled)
			{
				fSignalled = false;
				_NoteChange();
				break;
			}
			if (!fMessages.empty())
			{
				message = fMessages.front();
				fMessages.pop_front();
				_NoteChange();
				break;
			}
			// Nothing was found, so the event is cleared; otherwise the next Lock would return at
			// once and the loop would spin.
			_NoteChange();
		}
		// Woken for a message that is gone (cancelled or taken meanwhile): the wait goes on.
		const uint64 elapsed = VSystem::GetCurrentTime() - start;
		// Example: with milliseconds 500, an empty wake-up after 200 sets remaining to 300 for the
		// next wait. A time-out below 1 never retries.
		if (!set || milliseconds < 1 || elapsed >= uint64(milliseconds))
		{
			timedOut = true;
			break;
		}
		remaining = int32(uint64(milliseconds) - elapsed);
	}
	if (outTimedOut != nullptr)
		*outTimedOut = timedOut;
	return message;
}

void VMessageQueue::Wait(int32 milliseconds)
{
	// Lock's answer is not needed: a message stays queued for RetainMessage, and only the signal
	// is consumed here.
	fEvent.Lock(milliseconds);
	StLocker locker(&fLock);
	if (fSignalled)
	{
		fSignalled = false;
		_NoteChange();
	}
}

void VMessageQueue::SetEvent()
{
	StLocker locker(&fLock);
	// Flagged under the lock so that _NoteChange, seeing fSignalled, cannot reset the event before
	// a waiter consumes it.
	fEventCount.fetch_add(1);
	fSignalled = true;
	fEvent.Unlock();
}

void VMessageQueue::CancelMessages(IMessageable* target)
{
	_AbortMessages(false, target);
}

void VMessageQueue::CancelMessages()
{
	_AbortMessages(true, nullptr);
}

bool VMessageQueue::RemoveMessage(VMessage* message)
{
	{
		StLocker locker(&fLock);
		// Linear search by pointer; if the same pointer is queued twice, only the first is
		// removed.
		auto queued = std::find(fMessages.begin(), fMessages.end(), message);
		if (queued == fMessages.end())
			return false;
		fMessages.erase(queued);
		_NoteChange();
	}
	// Released after the lock is dropped, since this may be the last reference.
	message->Release();
	return true;
}

uint32 VMessageQueue::CountMessages() const
{
	StLocker locker(&fLock);
	return uint32(fMessages.size());
}

bool VMessageQueue::IsEmpty() const
{
	StLocker locker(&fLock);
	return fMessages.empty();
}

void VMessageQueue::Close()
{
	{
		StLocker locker(&fLock);
		// Set before draining, so an AddMessage racing with Close is refused and cannot slip in
		// behind the drain.
		fClosed = true;
	}
	_AbortMessages(true, nullptr);
}

void VMessageQueue::_NoteChange()
{
	fQueued.store(uint32(fMessages.size()));
	if (fMessages.empty() && !fSignalled)
		fEvent.Reset();
}

void VMessageQueue::_AbortMessages(bool all, IMessageable* target)
{
	for (;;)
	{
		VMessage* message = nullptr;
		{
			StLocker locker(&fLock);
			// Each pass searches again from the front because the lock was dropped and the list
			// may have changed. A pass that finds nothing still calls _NoteChange and then ends
			// the loop.
			auto queued = all ? fMessages.begin()
				: std::find_if(fMessages.begin(), fMessages.end(),
					[target](const VMessage* candidate) { return candidate->_IsFor(target); });
			if (queued != fMessages.end())
			{
				message = *queued;
				fMessages.erase(queued);
			}
			_NoteChange();
		}
		if (message == nullptr)
			break;
		// Aborted and released outside the lock, since aborting wakes the sender.
		message->Abort();
		message->Release();
	}
}

}  // namespace velk
