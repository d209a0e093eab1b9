#include "platform/WriteSiblings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/CopyHolders.h"
#include "platform/EntryIdentity.h"
#include "platform/KeptCopy.h"
#include "platform/ProvedEntries.h"
#include "platform/Random.h"
#include "platform/TestFaults.h"
#include "platform/UnixRights.h"

namespace plat {

namespace {

constexpr char kSiblingPrefix[] = ".velk-write-";
constexpr size_t kRandomDigits = 16;

// Where nameless siblings cannot be made: a file system without them, or an older kernel.
bool RefusesNameless(int error)
{
	return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR || error == EINVAL;
}

// Locks the sibling just made, then marks it a new content: a sweep never takes a sibling it cannot lock,
// and never one unmarked. Answers the errno of what failed, 0 once marked.
int LockAndMark(int sibling)
{
	if (flock(sibling, LOCK_EX | LOCK_NB) != 0 ||
		fsetxattr(sibling, kSiblingMark, kNewContentMark, sizeof(kNewContentMark) - 1, XATTR_CREATE) != 0)
		return errno;
	return 0;
}

// The mark of a replaced file: the word and the file's own identity (inode with birth time), so that a copy
// that kept the attributes, or another file given the mark's text, bears one that does not hold.
bool ReplacedMarkOf(int descriptor, std::string& mark)
{
	struct statx status;
	if (statx(descriptor, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0 || (status.stx_mask & STATX_BTIME) == 0)
		return false;
	mark = std::string(kReplacedMark) + " " + std::to_string(status.stx_ino) + " " + std::to_string(status.stx_btime.tv_sec) +
		" " + std::to_string(status.stx_btime.tv_nsec);
	return true;
}

// The folder's names with their inodes; empty when it cannot be listed.
std::vector<ListedEntry> ListFolder(int folder)
{
	std::vector<ListedEntry> entries;
	const int listed = folder < 0 ? -1 : dup(folder);
	if (listed < 0)
		return entries;
	DIR* listing = fdopendir(listed);
	if (listing == nullptr)
	{
		RetryingClose(listed);
		return entries;
	}
	while (const dirent* entry = readdir(listing))
		entries.push_back({entry->d_name, entry->d_ino});
	closedir(listing);
	return entries;
}

// The folders this process swept, by identity: a folder made again under the same inode number is another.
class SweptFolders
{
public:
	// Whether the folder open at folder is swept for the first time; it counts as swept from now on.
	bool FirstTime(int folder)
	{
		struct statx status;
		if (statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0)
			return true;
		const bool born = (status.stx_mask & STATX_BTIME) != 0;
		const Key key{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, born ? status.stx_btime.tv_sec : 0,
			born ? status.stx_btime.tv_nsec : 0};
		std::lock_guard<std::mutex> lock(fMutex);
		if (fSwept.size() >= kMost)
			fSwept.clear();
		return fSwept.insert(key).second;
	}

private:
	using Key = std::tuple<dev_t, uint64_t, int64_t, uint32_t>;
	static constexpr size_t kMost = 4096;
	std::mutex fMutex;
	std::set<Key> fSwept;
};

SweptFolders& GetSweptFolders()
{
	static SweptFolders sSwept;
	return sSwept;
}

}  // namespace

std::string NewSiblingName()
{
	return kSiblingPrefix + SecureRandomHex(kRandomDigits);
}

bool IsSiblingName(const char* name)
{
	return IsRandomName(name, kSiblingPrefix, kRandomDigits);
}

int CreateSibling(int folder, unsigned mode, std::string& name, StDescriptor& descriptor, int& markError)
{
	markError = 0;
	for (int attempt = 0; attempt < 16; ++attempt)
	{
		const std::string candidate = NewSiblingName();
		const int made = openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
		if (made < 0)
		{
			if (errno == EEXIST || errno == EINTR)
				continue;
			return errno;
		}
		StDescriptor sibling(made);
		StopIfArmed("sibling-made", candidate);
		markError = LockAndMark(made);
		name = candidate;
		std::swap(descriptor.Out(), sibling.Out());
		return 0;
	}
	return EEXIST;
}

int CreateNamelessSibling(int folder, unsigned mode, StDescriptor& descriptor, int& markError)
{
	markError = 0;
	StDescriptor sibling;
	do
		sibling.Out() = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode));
	while (sibling.Get() < 0 && errno == EINTR);
	if (sibling.Get() < 0)
		return RefusesNameless(errno) ? EOPNOTSUPP : errno;
	StopIfArmed("sibling-made", kSiblingPrefix);
	markError = LockAndMark(sibling.Get());
	std::swap(descriptor.Out(), sibling.Out());
	return 0;
}

int LinkSibling(int folder, int descriptor, const std::string& name)
{
	return LinkNameless(descriptor, folder, name.c_str());
}

bool MarkReplaced(int descriptor)
{
	struct stat status;
	std::string mark;
	if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink != 1 ||
		(status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !ReplacedMarkOf(descriptor, mark))
		return false;
	return fsetxattr(descriptor, kSiblingMark, mark.data(), mark.size(), 0) == 0;
}

bool ProveSibling(int descriptor, std::string& mark)
{
	struct stat status;
	if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink != 1 ||
		(status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
		return false;
	char text[8192];
	const ssize_t length = fgetxattr(descriptor, kSiblingMark, text, sizeof(text));
	if (length <= 0)
		return false;
	mark.assign(text, size_t(length));
	return true;
}

int FlushFolder(int folder)
{
	const int error = fsync(folder) == 0 ? 0 : errno;
	return error == EINVAL || error == EBADF || FileSystemLacks(error, -1, nullptr) ? 0 : error;
}

int RemoveSibling(int folder, const std::string& name, int descriptor)
{
	const int error = RemoveProvedEntry(folder, name.c_str(), descriptor);
	return error == ENOENT ? ESTALE : error;
}

namespace {

// Whether the sibling open at descriptor, named name, is one the sweep removes: a new content, a spent kept
// copy or the file a write replaced, proved this user's writers' and no longer locked by one.
bool IsSpentSibling(int descriptor, const char* name, int folder)
{
	std::string mark;
	std::string replaced;
	return descriptor >= 0 && IsSiblingName(name) && ProveSibling(descriptor, mark) && flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
		IsEntryAt(descriptor, folder, name) && (mark == kNewContentMark || (ReplacedMarkOf(descriptor, replaced) && mark == replaced));
}

// Settles the private folder of a removal that a kill stopped: a spent sibling in it goes, anything else
// goes back to where it stood, and the folder goes once empty.
bool SettleLeftRemoval(int folder, const char* name)
{
	StDescriptor holder;
	if (OpenLeftRemovalFolder(folder, name, holder) != 0)
		return false;
	for (const ListedEntry& entry : ListFolder(holder.Get()))
	{
		const StDescriptor inner(openat(holder.Get(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
		// Only this user may write the private folder: a name checked there is acted on as checked.
		if (IsSpentSibling(inner.Get(), entry.name.c_str(), holder.Get()))
			unlinkat(holder.Get(), entry.name.c_str(), 0);
		else
			renameat2(holder.Get(), entry.name.c_str(), folder, entry.name.c_str(), RENAME_NOREPLACE);
	}
	RemoveLeftRemovalFolder(folder, name, holder);
	return true;
}

}  // namespace

void SweepStaleSiblings(int folder, bool force)
{
	if (!GetSweptFolders().FirstTime(folder) && !force)
		return;
	const std::vector<ListedEntry> entries = ListFolder(folder);
	bool removed = false;
	for (const ListedEntry& entry : entries)
	{
		if (IsRemovalFolderName(entry.name.c_str()))
		{
			removed |= SettleLeftRemoval(folder, entry.name.c_str());
			continue;
		}
		if (IsCopyHolderName(entry.name.c_str()))
		{
			removed |= SettleLeftCopyHolder(folder, entry.name.c_str());
			continue;
		}
		if (!IsSiblingName(entry.name.c_str()))
			continue;
		const StDescriptor sibling(openat(folder, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
		std::string mark;
		if (sibling.Get() < 0 || !ProveSibling(sibling.Get(), mark))
			continue;
		// A live writer holds its lock; once taken, the lock keeps another sweep out, and the name must
		// still be the one locked.
		if (flock(sibling.Get(), LOCK_EX | LOCK_NB) != 0 || !IsEntryAt(sibling.Get(), folder, entry.name.c_str()))
			continue;
		std::string replaced;
		if (mark == kNewContentMark || (ReplacedMarkOf(sibling.Get(), replaced) && mark == replaced))
			removed |= RemoveSibling(folder, entry.name, sibling.Get()) == 0;
		else
			removed |= SettleFromSweep(folder, entry.name, sibling.Get(), mark, entries);
	}
	// A sibling that came back after a power loss would be swept again; a kept copy put back once more.
	if (removed)
		fsync(folder);
}

}  // namespace plat
