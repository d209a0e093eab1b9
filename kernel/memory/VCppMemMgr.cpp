/*
 * Routes every request either to one system-allocator backend or to a set of arenas, a choice made
 * once in _Init from the requested kind, with the bundle's choice resolved there. In arena mode a
 * request walks the arenas in circular order from fCurrentArena. When every arena refuses, one
 * thread becomes the purger: it marks the arena, releases fLock, runs the purge handler and
 * retries, while other threads wait on a VSyncEvent until the purge ends. Frees, sizes and block
 * numbers always go to arena 0 under fLock. AddVirtualAllocation feeds the arenas system pages
 * that the destructor returns, and the manager object itself lives in pages of its own behind a
 * size header.
 */
#include "kernel/memory/VCppMemMgr.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "files/VSystem.h"
#include "kernel/memory/VMemCppImpl.h"
#include "kernel/memory/VMemCppImpl_stdlib.h"
#include "kernel/memory/VMemStats.h"
#include "kernel/memory/VMemoryHog.h"
#include "kernel/memory/mac/XMacCppMemMgr.h"
#include "runtime/VSyncEvent.h"

// Clang says which sanitizers are on through __has_feature, GCC through __SANITIZE_ADDRESS__ only.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELK_LEAK_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VELK_LEAK_SANITIZER)
#define VELK_LEAK_SANITIZER 1
#endif

#ifdef VELK_LEAK_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace velk {

namespace {

// The leak sanitizer scans stacks, globals and the heap, but not anonymous mappings like the manager's own
// pages: unless they are a root region, what only the manager points to (its backend, arenas, hog list)
// reads as leaked whenever a leak check runs while the manager lives.
#ifdef VELK_LEAK_SANITIZER
void AddLeakCheckRoot(const void* block, size_t size)
{
	__lsan_register_root_region(block, size);
}
void RemoveLeakCheckRoot(const void* block, size_t size)
{
	__lsan_unregister_root_region(block, size);
}
#else
void AddLeakCheckRoot(const void*, size_t)
{
}
void RemoveLeakCheckRoot(const void*, size_t)
{
}
#endif

// The manager's own block starts with its size, so the object sits this far in.
constexpr size_t kSelfHeaderSize = 8;

// Below this, AddVirtualAllocation is not worth splitting between the arenas.
constexpr size_t kMinVirtualAllocation = 0xA00000;

// Only text is lowered, so expected must already be lowercase ASCII: "VeLk" matches "velk", while
// "velk " fails on the length test before any character is compared.
bool EqualsIgnoringASCIICase(const std::string& text, const char* expected)
{
	size_t length = std::strlen(expected);
	if (text.size() != length)
		return false;
	for (size_t i = 0; i < length; ++i)
	{
		char c = text[i];
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
		if (c != expected[i])
			return false;
	}
	return true;
}

// The bundle asks for the arenas only with "velk" in any case (so "stdlib" and anything else mean the system).
bool BundleAsksForArenas()
{
	std::string name;
	// When the name cannot be read the result is false, so the caller falls back to the system
	// allocator.
	return XMacCppMemMgr::GetBundleAllocatorName(name) && EqualsIgnoringASCIICase(name, "velk");
}

}  // namespace

VCppMemMgr::VCppMemMgr(EAllocatorKind kind)
{
	_Init(kind, false, false);
}

VCppMemMgr::VCppMemMgr(EAllocatorKind kind, bool option1, bool option2)
{
	_Init(kind, option1, option2);
}

VCppMemMgr::~VCppMemMgr()
{
	// The arenas are deleted before the virtual allocations are freed, so arena destructors run
	// while the pages they were given are still mapped; hogs go last.
	delete fSystemBackend;
	for (IMemCppImpl* arena : fArenas)
		delete arena;
	for (const VirtualAllocation& allocation : fVirtualAllocations)
		VSystem::VirtualFree(allocation.fMemory, allocation.fSize, allocation.fPhysical);
	for (VMemoryHog* hog : fMemHogs)
		delete hog;
}

void* VCppMemMgr::operator new(size_t size) noexcept
{
	// The object sits 8 bytes past the block start, so its alignment must divide 8.
	static_assert(alignof(VCppMemMgr) <= kSelfHeaderSize);
	size_t total = size + kSelfHeaderSize;
	void* block = VSystem::VirtualAlloc(total, nullptr);
	if (block == nullptr)
		return nullptr;
	*static_cast<uint64*>(block) = uint64(total);
	AddLeakCheckRoot(block, total);
	return static_cast<char*>(block) + kSelfHeaderSize;
}

void VCppMemMgr::operator delete(void* object) noexcept
{
	if (object == nullptr)
		return;
	// Steps back over the header written by operator new to recover the block start and its
	// recorded size.
	char* block = static_cast<char*>(object) - kSelfHeaderSize;
	size_t total = size_t(*reinterpret_cast<uint64*>(block));
	RemoveLeakCheckRoot(block, total);
	VSystem::VirtualFree(block, total, false);
}

void VCppMemMgr::_Init(EAllocatorKind kind, bool option1, bool option2)
{
	// Both constructors run this, so the purge state is reset before any backend's Init can call
	// back into the manager.
	fTotalSystemMemory = 0;
	fPurgeHandler.store(nullptr);
	fCurrentArena = 0;
	fPurgingArena = -1;
	fLargestVirtualAllocation = 0;
	fOption1 = option1;
	fOption2 = option2;

	// eAllocator_FromBundle is resolved only here; fChosenKind keeps the result for GetChosenKind.
	if (kind == eAllocator_FromBundle)
		kind = BundleAsksForArenas() ? eAllocator_Velk : eAllocator_System;
	fChosenKind = kind;

	switch (kind)
	{
		case eAllocator_Velk:
		{
			std::vector<IMemCppImpl*> arenas;
			// fRequestedArenaCount arenas (4 unless changed), numbered from 0.
			for (int32 number = 0; number < fRequestedArenaCount; ++number)
			{
				VMemCppImpl* arena = new (std::nothrow) VMemCppImpl(number);
				// On a failed allocation, the arenas already made are deleted and the manager
				// keeps no backend at all: fSystemMode stays false and fArenas empty, so Malloc
				// gives null and Free does nothing.
				if (arena == nullptr)
				{
					for (IMemCppImpl* made : arenas)
						delete made;
					return;
				}
				arenas.push_back(arena);
			}
			// Arenas are handed over only once all of them exist, so the manager never runs with
			// part of the set.
			_UseArenas(std::move(arenas));
			break;
		}

		case eAllocator_System:
			fSystemBackend = new (std::nothrow) VMemCppImpl_stdlib;
			// If the backend cannot be made, fSystemMode stays false and, with no arenas, every
			// allocation gives null.
			if (fSystemBackend != nullptr)
			{
				fSystemBackend->Init(this);
				fSystemMode = true;
			}
			break;

		// Any other kind leaves both backends empty.
		default:
			break;
	}
}

void VCppMemMgr::_UseArenas(std::vector<IMemCppImpl*> arenas)
{
	// Each arena's Init runs only after fArenas and fArenaCount are set.
	fArenas = std::move(arenas);
	fArenaCount = int32(fArenas.size());
	for (IMemCppImpl* arena : fArenas)
		arena->Init(this);
	fCurrentArena = 0;
	fPurgingArena = -1;
	fLargestVirtualAllocation = 0;
	// With fLargestVirtualAllocation back at 0, Malloc refuses every nonzero size until
	// AddVirtualAllocation has given the arenas memory.
	fSystemMode = false;
}

#ifdef VELK_TEST_HOOKS
void VCppMemMgr::_UseArenasForTesting(std::vector<IMemCppImpl*> arenas)
{
	// The system backend is deleted first so the manager is left holding only the given arenas.
	delete fSystemBackend;
	fSystemBackend = nullptr;
	_UseArenas(std::move(arenas));
	fChosenKind = eAllocator_Velk;
}
#endif

void* VCppMemMgr::_MallocFromArenas(size_t size, bool flag, int32 tag, int32 preferredArena)
{
	// An index outside 0 to fArenaCount - 1, such as -1, means no preference.
	bool hasPreferred = preferredArena >= 0 && preferredArena < fArenaCount;
	if (hasPreferred)
	{
		// The preferred arena is asked without checking fPurgingArena.
		if (void* block = fArenas[size_t(preferredArena)]->Malloc(size, false, flag, tag))
			return block;
	}
	int32 index = fCurrentArena;
	do
	{
		// Skips the preferred arena, already asked, and the arena under purge. With 4 arenas,
		// current 2, preferred 3 and arena 0 purging, only 2 and then 1 are asked.
		if (!(hasPreferred && index == preferredArena) && index != fPurgingArena)
		{
			if (void* block = fArenas[size_t(index)]->Malloc(size, false, flag, tag))
				return block;
		}
		index = (index + 1) % fArenaCount;
	} while (index != fCurrentArena);
	// Null after one full circle back to fCurrentArena.
	return nullptr;
}

bool VCppMemMgr::_Purge(std::unique_lock<std::recursive_mutex>& lock, int32 arenaIndex, int32 handlerArena, uint64 size,
						bool firstCall)
{
	// Without an event the others could not wait for this purge: better refuse it.
	VSyncEvent* event = new (std::nothrow) VSyncEvent;
	if (event == nullptr)
		return false;
	// Together these three fields mark a purge in progress; other threads read them under fLock to
	// decide whether to wait.
	fPurgeEvent = event;
	fPurgingArena = arenaIndex;
	fPurgingThread = std::this_thread::get_id();

	// Releasing fLock lets other threads enter Malloc and Free while the handler runs. Those that
	// find every arena full wait on the event instead of starting a second purge.
	lock.unlock();
	// The handler is loaded atomically because SetPurgeHandlerProc changes it without fLock; with
	// no handler the purge still ends normally.
	if (PurgeHandlerProc handler = fPurgeHandler.load())
		handler(handlerArena, size, firstCall);
	lock.lock();

	// fPurgeEvent is cleared under the lock before waiters are woken, so a woken thread that takes
	// fLock back no longer sees this purge.
	fPurgeEvent = nullptr;
	// Unlocking wakes the threads blocked in _WaitForPurge; Release drops only this function's
	// reference, since each waiter retained its own.
	event->Unlock();
	event->Release();
	fPurgingArena = -1;
	fPurgingThread = std::thread::id();
	return true;
}

void VCppMemMgr::_WaitForPurge(std::unique_lock<std::recursive_mutex>& lock)
{
	// Retain keeps the event alive past _Purge's Release, because this thread still uses it after
	// giving up fLock.
	VSyncEvent* event = fPurgeEvent;
	event->Retain();
	lock.unlock();
	// Blocks until _Purge unlocks the event; fLock is taken back only afterwards, so the caller
	// rechecks the state under the lock.
	event->Lock();
	event->Release();
	lock.lock();
}

void* VCppMemMgr::Malloc(size_t size, bool flag, int32 tag, int32 preferredArena)
{
	// System mode calls the backend directly without taking fLock.
	if (fSystemMode)
		return fSystemBackend->Malloc(size, false, flag, tag);
	if (!_HasArenas())
		return nullptr;

	std::unique_lock<std::recursive_mutex> lock(fLock);
	// Nothing larger than the largest share ever given to an arena can be served, so such a
	// request fails at once without a purge.
	if (size > fLargestVirtualAllocation)
		return nullptr;

	// Each purge round advances fCurrentArena by one, and the loop stops when it comes back to
	// start. With 4 arenas starting at 1, arenas 1, 2, 3 and 0 are offered to the handler before
	// null.
	int32 start = fCurrentArena;
	bool firstPurgeCall = true;
	for (;;)
	{
		if (void* block = _MallocFromArenas(size, flag, tag, preferredArena))
			return block;

		if (fPurgingArena == -1)
		{
			// The handler gets the current arena; afterwards the next arena becomes current, so
			// the retry starts there.
			int32 purged = fCurrentArena;
			if (!_Purge(lock, purged, purged, uint64(size), firstPurgeCall))
				return nullptr;
			firstPurgeCall = false;
			fCurrentArena = (fCurrentArena + 1) % fArenaCount;
			// The retry after a purge ignores the preferred arena.
			if (void* block = _MallocFromArenas(size, flag, tag, -1))
				return block;
		}
		else if (_IsPurgingThread())
		{
			// The handler itself asks: it would wait for its own purge.
			return fArenas[size_t(fPurgingArena)]->Malloc(size, false, flag, tag);
		}
		else
		{
			// Another thread is purging: wait for it to end, then loop back to retry.
			_WaitForPurge(lock);
		}

		if (fCurrentArena == start)
			return nullptr;
		// After the first round, the caller's preference no longer applies.
		preferredArena = -1;
	}
}

void* VCppMemMgr::Calloc(int32 count, size_t size, int32 tag)
{
	// Negative counts are refused before the cast to size_t could turn them into huge sizes.
	if (count < 0)
		return nullptr;
	// Overflow is tested by division: count 3 with size SIZE_MAX / 2 gives 3 > 2 and is refused. A
	// size of 0 skips the test and asks Malloc for 0 bytes.
	if (size != 0 && size_t(count) > std::numeric_limits<size_t>::max() / size)
		return nullptr;
	size_t total = size_t(count) * size;
	void* block = Malloc(total, false, tag, -1);
	// A zero-byte block is never written.
	if (block != nullptr && total > 0)
		std::memset(block, 0, total);
	return block;
}

void VCppMemMgr::Free(void* block)
{
	// In system mode null goes to the backend as is; in arena mode null, or no arenas, returns
	// without locking.
	if (fSystemMode)
	{
		fSystemBackend->Free(block);
	}
	else if (block != nullptr && _HasArenas())
	{
		std::lock_guard<std::recursive_mutex> lock(fLock);
		// Every arena block goes to arena 0's Free, whichever arena served it.
		fArenas[0]->Free(block);
	}
}

void* VCppMemMgr::Realloc(void* block, size_t size)
{
	if (block == nullptr)
		return Malloc(size, false, 0, -1);
	if (size == 0)
	{
		Free(block);
		return nullptr;
	}

	// The system allocator resizes in place or remaps large blocks' pages; a copy would make growing
	// buffers quadratic. realloc keeps the block on failure, as the copy below does.
	if (fSystemMode)
		return fSystemBackend->Realloc(block, size);

	// The new block is taken before anything is touched, so on failure the old block is unchanged.
	void* moved = Malloc(size, false, kMEMTAG_GROW, -1);
	if (moved == nullptr)
		return nullptr;

	// fLock is recursive, so GetPtrSize and Free can take it again inside this scope.
	std::lock_guard<std::recursive_mutex> lock(fLock);
	// Copies the smaller of the old usable size and the new size: 100 usable bytes grown to 300
	// copies 100, and shrunk to 40 copies 40.
	std::memcpy(moved, block, std::min(GetPtrSize(block), size));
	Free(block);
	return moved;
}

size_t VCppMemMgr::GetPtrSize(const void* block)
{
	if (fSystemMode)
		return fSystemBackend->GetPtrSize(block);
	if (!_HasArenas())
		return 0;
	std::lock_guard<std::recursive_mutex> lock(fLock);
	return fArenas[0]->GetPtrSize(block);
}

void* VCppMemMgr::TryToMalloc(size_t size, bool flag, int32 tag, int32 preferredArena)
{
	// Without arenas this is Malloc: the system backend, or null when there is no backend.
	if (!_HasArenas())
		return Malloc(size, flag, tag, preferredArena);
	return _MallocFromArenas(size, flag, tag, preferredArena);
}

void VCppMemMgr::PurgeMem(int32 arenaIndex)
{
	if (!_HasArenas())
		return;
	std::unique_lock<std::recursive_mutex> lock(fLock);
	// From inside the handler, waiting would block on the thread's own event, which is unlocked
	// only after the handler returns, so the call returns at once.
	if (fPurgingArena != -1 && _IsPurgingThread())
		return;
	// A loop, since another thread may start a new purge between the wake-up and this thread
	// getting the lock back.
	while (fPurgingArena != -1)
		_WaitForPurge(lock);
	// For -1, arena 0 is marked as purging while the handler still receives -1; the requested size
	// is 0 and this counts as a first call.
	_Purge(lock, arenaIndex == -1 ? 0 : arenaIndex, arenaIndex, 0, true);
}

PurgeHandlerProc VCppMemMgr::SetPurgeHandlerProc(PurgeHandlerProc handler)
{
	// The exchange is atomic and needs no fLock; a purge already running keeps the handler it
	// loaded.
	return fPurgeHandler.exchange(handler);
}

bool VCppMemMgr::AddVirtualAllocation(size_t size, const void* hint, bool physical)
{
	if (!_HasArenas())
		return false;
	// Requests below 0xA00000 bytes (10 MiB) report success without allocating anything.
	if (size < kMinVirtualAllocation)
		return true;

	std::lock_guard<std::recursive_mutex> lock(fLock);
	// The remainder is dropped: 10 MiB plus 3 bytes over 4 arenas gives each arena 2621440 bytes.
	size_t share = size / size_t(fArenaCount);
	// Memory is placed exactly at a hint or not at all, so the shares follow one another from the hint.
	const char* where = static_cast<const char*>(hint);
	for (IMemCppImpl* arena : fArenas)
	{
		bool locked = false;
		void* memory = physical ? VSystem::VirtualAllocPhysicalMemory(share, where, &locked) : VSystem::VirtualAlloc(share, where);
		if (memory == nullptr)
			return false;
		try
		{
			// Recorded before the arena sees it; if recording fails, the pages go straight back,
			// so the destructor's list matches what the arenas hold.
			fVirtualAllocations.push_back({memory, share, physical});
		}
		catch (const std::bad_alloc&)
		{
			VSystem::VirtualFree(memory, share, physical);
			return false;
		}
		arena->AddAlreadyAllocatedMem(memory, share, physical);
		// Raises the size limit that Malloc checks first.
		fLargestVirtualAllocation = std::max(fLargestVirtualAllocation, uint64(share));
		// The next hint lies past this share rounded up to a page, so the shares do not overlap.
		if (where != nullptr)
			where += VSystem::RoundUpVMPageSize(share);
	}
	return true;
}

int32 VCppMemMgr::CountVirtualAllocations()
{
	if (fSystemMode)
		return fSystemBackend->CountAllocations();
	std::lock_guard<std::recursive_mutex> lock(fLock);
	int32 count = 0;
	for (IMemCppImpl* arena : fArenas)
		count += arena->CountAllocations();
	return count;
}

VMemoryHog* VCppMemMgr::RegisterMemHog()
{
	// The hog is made before fHogsLock is taken, so the lock covers only the list.
	VMemoryHog* hog = new (std::nothrow) VMemoryHog;
	if (hog == nullptr)
		return nullptr;
	StLocker locker(&fHogsLock);
	try
	{
		fMemHogs.push_back(hog);
	}
	catch (const std::bad_alloc&)
	{
		delete hog;
		return nullptr;
	}
	return hog;
}

void VCppMemMgr::UnRegisterMemHog(VMemoryHog* hog)
{
	StLocker locker(&fHogsLock);
	// Only a listed hog is destroyed, so a second call with the same pointer does nothing.
	auto found = std::find(fMemHogs.begin(), fMemHogs.end(), hog);
	if (found == fMemHogs.end())
		return;
	fMemHogs.erase(found);
	delete hog;
}

size_t VCppMemMgr::GetAllocatedMem()
{
	if (fSystemMode)
		return size_t(fSystemBackend->GetTotalAllocation());
	std::lock_guard<std::recursive_mutex> lock(fLock);
	uint64 total = 0;
	for (IMemCppImpl* arena : fArenas)
		total += arena->GetTotalAllocation();
	return size_t(total);
}

size_t VCppMemMgr::GetMaxFree()
{
	return 0;
}

void VCppMemMgr::GetMemStatistics(uint64& outReserved1, uint64& outReserved2, uint64& outAllocatedMem,
								  uint64& outReserved4, uint64& outReserved5, uint64& outReserved6,
								  uint64& outReserved7, uint64& outReserved8, uint64& outReserved9)
{
	outReserved1 = outReserved2 = outReserved4 = outReserved5 = outReserved6 = outReserved7 = outReserved8 =
		outReserved9 = 0;
	outAllocatedMem = uint64(GetAllocatedMem());
}

void VCppMemMgr::GetMemUsageInfo(uint64& outTotal, uint64& outUsed)
{
	outTotal = 0;
	outUsed = 0;
	if (fSystemMode)
	{
		fSystemBackend->GetMemUsageInfo(outTotal, outUsed);
		return;
	}
	std::lock_guard<std::recursive_mutex> lock(fLock);
	for (IMemCppImpl* arena : fArenas)
	{
		uint64 total = 0;
		uint64 used = 0;
		arena->GetMemUsageInfo(total, used);
		outTotal += total;
		outUsed += used;
	}
}

void VCppMemMgr::GetStatistics(VMemStats& stats, int32 arenaIndex)
{
	std::lock_guard<std::recursive_mutex> dumping(fStatsLock);
	std::lock_guard<std::recursive_mutex> lock(fLock);
	// stats is cleared first, so the figures are added to a blank record.
	stats.Clear();
	if (fSystemMode)
	{
		fSystemBackend->GetStats(stats, 0);
	}
	else if (arenaIndex >= 0 && arenaIndex < fArenaCount)
	{
		fArenas[size_t(arenaIndex)]->GetStats(stats, int16(arenaIndex));
	}
	else
	{
		// Any index out of range, -1 included, sums the figures of every arena.
		for (int32 index = 0; index < fArenaCount; ++index)
			fArenas[size_t(index)]->GetStats(stats, int16(index));
	}
}

int32 VCppMemMgr::GetAllocationBlockNumber(const void* block)
{
	// 0 for null and whenever there are no arenas, system mode included.
	if (block == nullptr || !_HasArenas())
		return 0;
	std::lock_guard<std::recursive_mutex> lock(fLock);
	return fArenas[0]->GetAllocationBlockNumber(block);
}

void VCppMemMgr::RegisterUser(const void*)
{
}

void VCppMemMgr::UnregisterUser(const void*)
{
}

void VCppMemMgr::RegisterBlock(DebugBlockHeader*, size_t, bool)
{
}

void VCppMemMgr::UnregisterBlock(DebugBlockHeader*)
{
}

void VCppMemMgr::GetUsage(VArrayString&, VArrayLong&, VArrayLong&)
{
}

void VCppMemMgr::DumpLeaks()
{
}

// With no blocks tracked, every check reports success.
bool VCppMemMgr::Check()
{
	return true;
}

bool VCppMemMgr::CheckNow()
{
	return true;
}

bool VCppMemMgr::CheckPtr(const void*)
{
	return true;
}

bool VCppMemMgr::IsAPtr(const void*, size_t)
{
	return true;
}

}  // namespace velk
