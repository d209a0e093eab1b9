#include "platform/Rename.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TestFaults.h"

namespace plat {

namespace {

#ifdef VELK_TEST_HOOKS
struct RenameHooks
{
	std::mutex fMutex;
	int fBusyLeft = 0;
	char fBusyText[32] = {};  // the environment's count last read, to notice when it changes
	int fBusyTextLeft = 0;
	bool fFlagsRefused = false;
};

RenameHooks& GetHooks()
{
	static RenameHooks hooks;
	return hooks;
}

int InjectedBusy(const char* from)
{
	StopIfArmed("rename", from);
	if (TakeEnvironmentRenameBusy())
		return EBUSY;
	RenameHooks& hooks = GetHooks();
	std::lock_guard<std::mutex> lock(hooks.fMutex);
	if (hooks.fBusyLeft > 0)
	{
		--hooks.fBusyLeft;
		return EBUSY;
	}
	const char* text = std::getenv("VELK_RENAME_BUSY");
	if (text == nullptr)
		text = "";
	if (std::strncmp(text, hooks.fBusyText, sizeof(hooks.fBusyText)) != 0)
	{
		std::snprintf(hooks.fBusyText, sizeof(hooks.fBusyText), "%s", text);
		hooks.fBusyTextLeft = std::atoi(text);
	}
	if (hooks.fBusyTextLeft > 0)
	{
		--hooks.fBusyTextLeft;
		return EBUSY;
	}
	return 0;
}

bool FlagsRefused()
{
	RenameHooks& hooks = GetHooks();
	std::lock_guard<std::mutex> lock(hooks.fMutex);
	const char* text = std::getenv("VELK_RENAME_FLAGS_REFUSED");
	return hooks.fFlagsRefused || (text != nullptr && std::strcmp(text, "1") == 0);
}
// A change made, in the test build's call log.
int Recorded(const char* operation, const char* from, const char* to, int error)
{
	if (error == 0)
		RecordCall(operation, from, to);
	return error;
}
#else
constexpr int InjectedBusy(const char*)
{
	return 0;
}

constexpr bool FlagsRefused()
{
	return false;
}

constexpr int Recorded(const char*, const char*, const char*, int error)
{
	return error;
}
#endif

int RenameWithFlags(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
	if (FlagsRefused())
		return EINVAL;
	return renameat2(fromFolder, from, toFolder, to, flags) == 0 ? 0 : errno;
}

int RenameWithFlags(const char* from, const char* to, unsigned int flags)
{
	return RenameWithFlags(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// For a file system without the no-replace flag: link() fails when the target exists, so the file is never
// replaced; a file system without hard links (EPERM) gets the same check-then-rename as folders.
int RenameFileByLink(int fromFolder, const char* from, int toFolder, const char* to)
{
	if (linkat(fromFolder, from, toFolder, to, 0) != 0)
		return errno;
	if (unlinkat(fromFolder, from, 0) != 0)
	{
		// Two names for one file would look like a copy: the move is undone.
		const int error = errno;
		unlinkat(toFolder, to, 0);
		return error;
	}
	return 0;
}

int RenameAfterCheck(int fromFolder, const char* from, int toFolder, const char* to)
{
	struct stat status;
	if (fstatat(toFolder, to, &status, AT_SYMLINK_NOFOLLOW) == 0)
		return EEXIST;
	if (errno != ENOENT)
		return errno;
	return renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errno;
}

}  // namespace

namespace {

int RenameExclusiveOnce(int fromFolder, const char* from, int toFolder, const char* to)
{
	const int error = RenameWithFlags(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
	if (error != EINVAL)
		return error;
	struct stat status;
	if (fstatat(fromFolder, from, &status, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	if (!S_ISDIR(status.st_mode))
	{
		const int linkError = RenameFileByLink(fromFolder, from, toFolder, to);
		if (linkError != EPERM && linkError != ENOTSUP)
			return linkError;
	}
	return RenameAfterCheck(fromFolder, from, toFolder, to);
}

int RenameExclusiveOnce(const char* from, const char* to)
{
	return RenameExclusiveOnce(AT_FDCWD, from, AT_FDCWD, to);
}

}  // namespace

int RenameNoReplace(const char* from, const char* to)
{
	return RenameExclusiveOnce(from, to);
}

int RenameThereAndBack(const char* path, const char* aside)
{
	StopIfArmed("rename", path);
	if (int error = RenameExclusiveOnce(path, aside))
		return error;
	StopIfArmed("rename", aside);
	return RenameExclusiveOnce(aside, path);
}

int RenameExclusive(const char* from, const char* to)
{
	if (int busy = InjectedBusy(from))
		return busy;
	return Recorded("rename", from, to, RenameExclusiveOnce(from, to));
}

int ExchangePaths(const char* first, const char* second)
{
	if (int busy = InjectedBusy(first))
		return busy;
	return Recorded("exchange", first, second, RenameWithFlags(first, second, RENAME_EXCHANGE));
}

namespace {

int ExchangeAtOnce(const NamedEntry& first, const NamedEntry& second)
{
	return RenameWithFlags(first.folder, first.name.c_str(), second.folder, second.name.c_str(), RENAME_EXCHANGE);
}

int MoveAtOnce(const NamedEntry& from, const NamedEntry& to, bool replace)
{
	if (!replace)
		return RenameExclusiveOnce(from.folder, from.name.c_str(), to.folder, to.name.c_str());
	return renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0 ? 0 : errno;
}

// What a checked rename expects to find at a name afterwards: the entry open at a descriptor, whose identity is
// read only then (a file system that copies a folder up on its rename, as an overlay does, gives it a new
// one), or an entry known by its identity alone.
struct Expected
{
	int entry = -1;
	const EntryIdentity* identity = nullptr;

	bool IsAt(const NamedEntry& at) const
	{
		return identity != nullptr ? IsIdentityAt(*identity, at.folder, at.name.c_str()) : IsEntryAt(entry, at.folder, at.name.c_str());
	}
};

// What a checked rename does with an arrival that is not the entry expected: it goes back to from, else
// (another entry took that name meanwhile) to aside in from's folder when the caller gave one.
struct Arrival
{
	const std::string* aside = nullptr;
	bool* putBack = nullptr;
	bool* setAside = nullptr;
	bool stopAfterMove = false;  // the test build's point between the rename and the look ("moved")
};

// Moves from to to, then looks at what arrived: anything but what was expected goes back to from, or aside.
int MoveAndLook(const NamedEntry& from, const NamedEntry& to, const Expected& expected, bool replace, const Arrival& arrival)
{
	if (arrival.putBack != nullptr)
		*arrival.putBack = false;
	if (arrival.setAside != nullptr)
		*arrival.setAside = false;
	if (int error = MoveAtOnce(from, to, replace))
		return error;
	// Where a test plays another process once the rename is made, before it is looked at.
	if (arrival.stopAfterMove)
		StopIfArmed("moved", to.path);
	if (expected.IsAt(to))
		return 0;
	// Not what the caller proved: whatever it is goes back where it stood.
	const bool back = RenameExclusiveOnce(to.folder, to.name.c_str(), from.folder, from.name.c_str()) == 0;
	if (arrival.putBack != nullptr)
		*arrival.putBack = back;
	// Its name taken again meanwhile: it goes beside it, in the folder it came from, under the caller's name.
	if (!back && arrival.aside != nullptr && !arrival.aside->empty())
	{
		const bool aside = RenameExclusiveOnce(to.folder, to.name.c_str(), from.folder, arrival.aside->c_str()) == 0;
		if (arrival.setAside != nullptr)
			*arrival.setAside = aside;
	}
	return ESTALE;
}

// A checked rename; with hooks, the test build's busy renames, kill points and call log as RenameExclusive's.
int CheckedRename(const NamedEntry& from, const NamedEntry& to, const Expected& expected, bool replace, bool hooks,
	const Arrival& arrival)
{
	if (arrival.putBack != nullptr)
		*arrival.putBack = false;
	if (arrival.setAside != nullptr)
		*arrival.setAside = false;
	if (!hooks)
		return MoveAndLook(from, to, expected, replace, arrival);
	if (int busy = InjectedBusy(from.path.c_str()))
		return busy;
	return Recorded("rename", from.path.c_str(), to.path.c_str(), MoveAndLook(from, to, expected, replace, arrival));
}

// Exchanges first and second, then looks at both names; a side expected nowhere is not looked at. With hooks,
// the test build's busy renames, kill points and call log as ExchangePaths's.
int CheckedExchange(const NamedEntry& first, const Expected* atSecond, const NamedEntry& second, const Expected* atFirst,
	bool hooks, bool* putBack)
{
	if (putBack != nullptr)
		*putBack = false;
	if (hooks)
	{
		if (int busy = InjectedBusy(first.path.c_str()))
			return busy;
	}
	if (int error = ExchangeAtOnce(first, second))
		return error;
	if (hooks)
	{
		RecordCall("exchange", first.path, second.path);
#ifdef VELK_TEST_HOOKS
		// Where another user could move either entry on before it is looked at.
		PlayStepHook("exchanged", first.path.substr(first.path.rfind('/') + 1));
		PlayStepHook("exchanged", second.path.substr(second.path.rfind('/') + 1));
#endif
	}
	if ((atSecond == nullptr || atSecond->IsAt(second)) && (atFirst == nullptr || atFirst->IsAt(first)))
		return 0;
	const bool back = ExchangeAtOnce(first, second) == 0;
	if (putBack != nullptr)
		*putBack = back;
	return ESTALE;
}

int ExchangeEntries(const NamedEntry& first, int firstEntry, const NamedEntry& second, int secondEntry, bool hooks, bool* putBack)
{
	const Expected atSecond{firstEntry, nullptr};
	const Expected atFirst{secondEntry, nullptr};
	return CheckedExchange(first, &atSecond, second, secondEntry >= 0 ? &atFirst : nullptr, hooks, putBack);
}

}  // namespace

int RenameChecked(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack)
{
	return CheckedRename(from, to, Expected{entry, nullptr}, false, true, Arrival{nullptr, putBack, nullptr});
}

int RenameChecked(const NamedEntry& from, const NamedEntry& to, int entry, const std::string& aside, bool& putBack, bool& setAside)
{
	return CheckedRename(from, to, Expected{entry, nullptr}, false, true, Arrival{&aside, &putBack, &setAside});
}

int RenameChecked(const NamedEntry& from, const NamedEntry& to, const EntryIdentity& identity, bool* putBack)
{
	return CheckedRename(from, to, Expected{-1, &identity}, false, true, Arrival{nullptr, putBack, nullptr});
}

int RenameReplacingChecked(const NamedEntry& from, const NamedEntry& to, const EntryIdentity& identity, bool* putBack)
{
	return CheckedRename(from, to, Expected{-1, &identity}, true, true, Arrival{nullptr, putBack, nullptr});
}

int ExchangeChecked(const NamedEntry& first, int firstEntry, const NamedEntry& second, int secondEntry, bool* putBack)
{
	return ExchangeEntries(first, firstEntry, second, secondEntry, true, putBack);
}

int ExchangeChecked(const NamedEntry& first, const EntryIdentity* firstIdentity, const NamedEntry& second,
	const EntryIdentity* secondIdentity, bool* putBack)
{
	const Expected atSecond{-1, firstIdentity};
	const Expected atFirst{-1, secondIdentity};
	return CheckedExchange(first, firstIdentity != nullptr ? &atSecond : nullptr, second, secondIdentity != nullptr ? &atFirst : nullptr,
		true, putBack);
}

int MoveChecked(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack)
{
	return CheckedRename(from, to, Expected{entry, nullptr}, false, false, Arrival{nullptr, putBack, nullptr});
}

int MoveChecked(const NamedEntry& from, const NamedEntry& to, int entry, const std::string& aside, bool& putBack, bool& setAside)
{
	return CheckedRename(from, to, Expected{entry, nullptr}, false, false, Arrival{&aside, &putBack, &setAside, true});
}

int MoveReplacingChecked(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack)
{
	return CheckedRename(from, to, Expected{entry, nullptr}, true, false, Arrival{nullptr, putBack, nullptr});
}

int SwapChecked(const NamedEntry& first, int firstEntry, const NamedEntry& second, int secondEntry, bool* putBack)
{
	return ExchangeEntries(first, firstEntry, second, secondEntry, false, putBack);
}

int RenameReplacing(const char* from, const char* to)
{
	if (int busy = InjectedBusy(from))
		return busy;
	return Recorded("rename", from, to, rename(from, to) == 0 ? 0 : errno);
}

int RetryDelayMs(int milliseconds)
{
#ifdef VELK_TEST_HOOKS
	return ArmedRetryDelayMs(milliseconds);
#else
	return milliseconds;
#endif
}

#ifdef VELK_TEST_HOOKS
void SetRenameBusyForTesting(int count)
{
	RenameHooks& hooks = GetHooks();
	std::lock_guard<std::mutex> lock(hooks.fMutex);
	hooks.fBusyLeft = count;
}

void SetRenameFlagsRefusedForTesting(bool refused)
{
	RenameHooks& hooks = GetHooks();
	std::lock_guard<std::mutex> lock(hooks.fMutex);
	hooks.fFlagsRefused = refused;
}
#endif

}  // namespace plat
