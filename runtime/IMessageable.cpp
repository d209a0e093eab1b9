/*
 * Holds one reference to a messaging context made at construction and forwards each call to it.
 * Every method checks for null, since the nothrow allocation may fail. Ending clears the context's
 * target before any release.
 */
#include "runtime/IMessageable.h"

#include <new>

#include "runtime/VMessagingContext.h"

namespace velk {

IMessageable::IMessageable() : fMessagingContext(new (std::nothrow) VMessagingContext(this))
{
}

IMessageable::~IMessageable()
{
	if (fMessagingContext != nullptr)
	{
		// The target is cleared before the reference is dropped, so holders of a retained context
		// can no longer reach this object.
		fMessagingContext->ClearTarget();
		fMessagingContext->Release();
	}
}

void IMessageable::_EndMessaging()
{
	if (fMessagingContext != nullptr)
		fMessagingContext->ClearTarget();
}

void IMessageable::DoMessage(VMessage&)
{
}

VTaskID IMessageable::GetMessagingTask() const
{
	// After _EndMessaging the target is null, so this answers 0, as for a missing context.
	if (fMessagingContext == nullptr || fMessagingContext->GetTarget() == nullptr)
		return 0;
	return fMessagingContext->GetTaskID();
}

void IMessageable::SetMessagingTask(VTaskID id)
{
	if (fMessagingContext != nullptr)
		fMessagingContext->SetTaskID(id);
}

void IMessageable::StartMessaging()
{
	if (fMessagingContext != nullptr)
		fMessagingContext->SetActive(true);
}

void IMessageable::StopMessaging()
{
	if (fMessagingContext != nullptr)
		fMessagingContext->SetActive(false);
}

VMessagingContext* IMessageable::RetainMessagingContext() const
{
	// The caller receives its own reference and must release it.
	if (fMessagingContext != nullptr)
		fMessagingContext->Retain();
	return fMessagingContext;
}

}  // namespace velk
