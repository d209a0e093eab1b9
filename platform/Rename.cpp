#include "platform/Rename.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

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

int RenameWithFlags(const char* from, const char* to, unsigned int flags)
{
	if (FlagsRefused())
		return EINVAL;
	return renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) == 0 ? 0 : errno;
}

// For a file system without the no-replace flag: link() fails when the target exists, so the file is never
// replaced; a file system without hard links (EPERM) gets the same check-then-rename as folders.
int RenameFileByLink(const char* from, const char* to)
{
	if (link(from, to) != 0)
		return errno;
	if (unlink(from) != 0)
	{
		// Two names for one file would look like a copy: the move is undone.
		const int error = errno;
		unlink(to);
		return error;
	}
	return 0;
}

int RenameAfterCheck(const char* from, const char* to)
{
	struct stat status;
	if (lstat(to, &status) == 0)
		return EEXIST;
	if (errno != ENOENT)
		return errno;
	return rename(from, to) == 0 ? 0 : errno;
}

}  // namespace

namespace {

int RenameExclusiveOnce(const char* from, const char* to)
{
	const int error = RenameWithFlags(from, to, RENAME_NOREPLACE);
	if (error != EINVAL)
		return error;
	struct stat status;
	if (lstat(from, &status) != 0)
		return errno;
	if (!S_ISDIR(status.st_mode))
	{
		const int linkError = RenameFileByLink(from, to);
		if (linkError != EPERM && linkError != ENOTSUP)
			return linkError;
	}
	return RenameAfterCheck(from, to);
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

// The identity of an entry: device, inode and birth time where the file system keeps one.
struct EntryIdentity
{
	uint64_t device = 0;
	uint64_t inode = 0;
	bool hasBirth = false;
	int64_t birth = 0;
	uint32_t birthNanoseconds = 0;
};

bool ReadIdentity(int folder, const char* name, int flags, EntryIdentity& identity)
{
	struct statx status;
	if (statx(folder, name, flags | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &status) != 0)
		return false;
	identity.device = (uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
	identity.inode = status.stx_ino;
	identity.hasBirth = (status.stx_mask & STATX_BTIME) != 0;
	identity.birth = identity.hasBirth ? status.stx_btime.tv_sec : 0;
	identity.birthNanoseconds = identity.hasBirth ? status.stx_btime.tv_nsec : 0;
	return true;
}

// A no-replace rename between two open folders; where the file system refuses the flag, a check and a plain
// rename, as RenameExclusiveOnce.
int RenameAtOnce(const NamedEntry& from, const NamedEntry& to)
{
	if (!FlagsRefused())
	{
		if (renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(), RENAME_NOREPLACE) == 0)
			return 0;
		if (errno != EINVAL)
			return errno;
	}
	struct stat status;
	if (fstatat(to.folder, to.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
		return EEXIST;
	if (errno != ENOENT)
		return errno;
	return renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0 ? 0 : errno;
}

int ExchangeAtOnce(const NamedEntry& first, const NamedEntry& second)
{
	if (FlagsRefused())
		return EINVAL;
	return renameat2(first.folder, first.name.c_str(), second.folder, second.name.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int RenameAndLook(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack)
{
	if (putBack != nullptr)
		*putBack = false;
	if (int error = RenameAtOnce(from, to))
		return error;
	if (IsEntryAt(entry, to.folder, to.name.c_str()))
		return 0;
	// Not what the caller proved: whatever it is goes back where it stood.
	const bool back = RenameAtOnce(to, from) == 0;
	if (putBack != nullptr)
		*putBack = back;
	return ESTALE;
}

}  // namespace

bool IsEntryAt(int entry, int folder, const char* name)
{
	EntryIdentity open;
	EntryIdentity named;
	if (entry < 0 || !ReadIdentity(entry, "", AT_EMPTY_PATH, open) || !ReadIdentity(folder, name, 0, named))
		return false;
	return open.device == named.device && open.inode == named.inode && open.hasBirth == named.hasBirth &&
		open.birth == named.birth && open.birthNanoseconds == named.birthNanoseconds;
}

int RenameChecked(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack)
{
	if (putBack != nullptr)
		*putBack = false;
	if (int busy = InjectedBusy(from.path.c_str()))
		return busy;
	return Recorded("rename", from.path.c_str(), to.path.c_str(), RenameAndLook(from, to, entry, putBack));
}

int MoveChecked(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack)
{
	return RenameAndLook(from, to, entry, putBack);
}

int ExchangeChecked(const NamedEntry& first, int firstEntry, const NamedEntry& second, int secondEntry, bool* putBack)
{
	if (putBack != nullptr)
		*putBack = false;
	if (int busy = InjectedBusy(first.path.c_str()))
		return busy;
	if (int error = ExchangeAtOnce(first, second))
		return error;
	RecordCall("exchange", first.path, second.path);
	if (IsEntryAt(firstEntry, second.folder, second.name.c_str()) &&
		(secondEntry < 0 || IsEntryAt(secondEntry, first.folder, first.name.c_str())))
		return 0;
	const bool back = ExchangeAtOnce(first, second) == 0;
	if (putBack != nullptr)
		*putBack = back;
	return ESTALE;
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
