/*
 * Implements XMacSystem's static calls mostly by forwarding each one to the platform layer
 * (plat::). The only logic of its own is in the GMT offsets and the secure random integer.
 * ComputeGMTOffsets reports the offset in force now, a standard offset found by looking half a
 * year away, and the next change within a bounded horizon. Random masks a secure 32-bit value down
 * to a non-negative int32.
 */
#include "files/mac/XMacSystem.h"

#include "kernel/strings/VString.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/SystemInfo.h"
#include "platform/VirtualMemory.h"

namespace velk {

namespace {

// How far ahead the next offset change is looked for; past it the offsets are simply computed again.
constexpr int64 kGMTOffsetRecheckSeconds = 400 * 86400;

// The zone's standard offset: the one half a year away, where daylight saving is out of force whichever
// hemisphere the zone lies in, else the C library's standard offset; shifts are not always an hour.
int32 StandardOffsetAround(int64 now)
{
	// 182 days is 15,724,800 seconds, so a summer instant is probed against one in the other
	// season.
	constexpr int64 kHalfYear = 182 * 24 * 3600;
	// Earlier first, then later; the first probe that reports standard time wins. For a zone at
	// +7200 in summer, the winter probe gives +3600.
	for (const int64 instant : {now - kHalfYear, now + kHalfYear})
	{
		int32 offset = 0;
		bool daylight = true;
		if (plat::GetUTCOffsetAt(instant, &offset, &daylight) && !daylight)
			return offset;
	}
	// This is reached when both probes fail or both still report daylight saving.
	return plat::GetStandardUTCOffset();
}

}  // namespace

size_t XMacSystem::GetVMPageSize()
{
	return plat::GetPageSize();
}

size_t XMacSystem::RoundUpVMPageSize(size_t size)
{
	return plat::RoundUpToPageSize(size);
}

void* XMacSystem::VirtualAlloc(size_t size, const void* address)
{
	return plat::ReserveMemory(size, address);
}

void* XMacSystem::VirtualAllocPhysicalMemory(size_t size, const void* address, bool* locked)
{
	return plat::ReservePhysicalMemory(size, address, locked);
}

// The physical flag is ignored: both kinds of reservation are released the same way.
void XMacSystem::VirtualFree(void* address, size_t size, bool)
{
	plat::ReleaseMemory(address, size);
}

uint64 XMacSystem::GetCurrentTime()
{
	return plat::GetMonotonicMilliseconds();
}

uint32 XMacSystem::GetCurrentTicks()
{
	return plat::GetMonotonicTicks();
}

void XMacSystem::Delay(int32 ms)
{
	plat::SleepMilliseconds(ms);
}

void XMacSystem::GetSystemUTCTime(int16* fields)
{
	plat::GetUTCNowFields(fields);
}

void XMacSystem::GetSystemLocalTime(int16* fields)
{
	plat::GetLocalNowFields(fields);
}

bool XMacSystem::UTCToLocalTime(int16* fields)
{
	return plat::UTCFieldsToLocal(fields);
}

bool XMacSystem::LocalToUTCTime(int16* fields)
{
	return plat::LocalFieldsToUTC(fields);
}

void XMacSystem::ComputeGMTOffsets(int32& withDaylight, int32& withoutDaylight, int64& validUntil)
{
	int64 now = plat::GetCalendarSeconds();
	int32 offset = 0;
	bool daylight = false;
	// If the lookup fails, the zone is treated as UTC with no daylight saving, so both offsets
	// come out as 0.
	if (!plat::GetUTCOffsetAt(now, &offset, &daylight))
	{
		offset = 0;
		daylight = false;
	}
	withDaylight = offset;
	// The standard offset is searched for only while daylight saving is in force; otherwise the
	// current offset is already the standard one.
	withoutDaylight = daylight ? StandardOffsetAround(now) : offset;
	// The search for the next change is bounded at 400 days ahead, as kGMTOffsetRecheckSeconds
	// sets.
	validUntil = plat::FindNextUTCOffsetChange(now, now + kGMTOffsetRecheckSeconds);
}

int64 XMacSystem::GetCalendarSeconds()
{
	return plat::GetCalendarSeconds();
}

void XMacSystem::ResetTimeZoneData()
{
	plat::ReloadTimeZone();
}

void XMacSystem::GetOSVersionString(VString& out)
{
	out = VString(plat::GetOSVersionText().c_str());
}

int32 XMacSystem::GetMacOSXVersionDecimal()
{
	return int32(plat::GetOSVersionDecimal());
}

bool XMacSystem::IsOSVersionAtLeast(int32, int32, int32)
{
	return true;
}

int32 XMacSystem::GetNumberOfLogicalProcessors()
{
	return plat::GetLogicalProcessorCount();
}

void XMacSystem::Random(void* buffer, size_t count)
{
	plat::FillSecureRandom(buffer, count);
}

int32 XMacSystem::Random(bool usePseudoRandom)
{
	if (usePseudoRandom)
		return plat::NextPseudoRandom();
	uint32 value = 0;
	plat::FillSecureRandom(&value, sizeof(value));
	// Clearing the top bit keeps the result in 0 to 2^31 - 1: 0xFFFFFFFF becomes 0x7FFFFFFF.
	return int32(value & 0x7FFFFFFFu);
}

}  // namespace velk
