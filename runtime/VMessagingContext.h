// Names an object that receives messages and the task it lives on. Messages in flight hold the
// context rather than the object, so an object destroyed meanwhile leaves them without a target; a
// message runs only inside a run the context admitted, and the object's end waits for those runs.
#pragma once

#include "kernel/VExport.h"

#include <atomic>

#include "kernel/memory/IRefCountable.h"
#include "kernel/memory/VObject.h"
#include "runtime/VTaskMgr.h"

namespace velk {

class IMessageable;

class VELK_API VMessagingContext : public VObject, public IRefCountable
{
public:
	// Active, bound to the calling task (0 on a thread without one before the manager starts).
	explicit VMessagingContext(IMessageable* target);

	// Null once the target was destroyed.
	IMessageable* GetTarget() const { return fTarget.load(); }
	// Ends the target: no run starts from now on, and the call blocks while a run admitted before goes
	// on elsewhere; then the target reads null. Runs the calling task is inside (the target destroyed
	// from one of its own messages) are not waited for. Later calls return at once.
	void ClearTarget();

	VTaskID GetTaskID() const { return fTaskID.load(); }
	void SetTaskID(VTaskID id) { fTaskID.store(id); }

	bool IsActive() const { return fActive.load(); }
	void SetActive(bool active) { fActive.store(active); }

	// Admits one run of a message for the target: false once the target is ended. Each true is closed
	// by one _EndRun, on the same task.
	bool _BeginRun();
	void _EndRun();

private:
	static constexpr uint32 kEnded = 0x80000000;

	std::atomic<IMessageable*> fTarget;
	std::atomic<VTaskID> fTaskID;
	std::atomic<bool> fActive{true};
	// Runs in progress, with kEnded once the target is ended.
	std::atomic<uint32> fRuns{0};
};

}  // namespace velk
