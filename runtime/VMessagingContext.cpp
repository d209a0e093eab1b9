#include "runtime/VMessagingContext.h"

#include "runtime/VMessage.h"

namespace velk {

VMessagingContext::VMessagingContext(IMessageable* target)
: fTarget(target), fTaskID(VTaskMgr::Get()->GetCurrentTaskID())
{
}

bool VMessagingContext::_BeginRun()
{
	uint32 runs = fRuns.load();
	do
	{
		if ((runs & kEnded) != 0)
			return false;
	} while (!fRuns.compare_exchange_weak(runs, runs + 1));
	return true;
}

void VMessagingContext::_EndRun()
{
	// Only an ended target has someone to wake.
	if ((fRuns.fetch_sub(1) & kEnded) != 0)
		fRuns.notify_all();
}

void VMessagingContext::ClearTarget()
{
	uint32 runs = fRuns.fetch_or(kEnded);
	if ((runs & kEnded) != 0)
		return;
	// The runs of the calling task enclose this call: they end only after it returns.
	const uint32 own = VMessage::_CountRunsOnCurrentTask(this);
	for (runs = fRuns.load(); (runs & ~kEnded) > own; runs = fRuns.load())
		fRuns.wait(runs);
	// Last, so that a run admitted before sees its target to the end.
	fTarget.store(nullptr);
}

}  // namespace velk
