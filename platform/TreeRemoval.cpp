#include "platform/TreeRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/MountTable.h"
#include "platform/PathAttributes.h"
#include "platform/ProvedEntries.h"
#include "platform/StDescriptor.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace plat {

namespace {

// How often one name may turn into another kind of entry under the walk before the walk gives up on it.
constexpr int kKindChanges = 8;
// Removals between two checks that the folders being emptied still stand at their names (more in a tree
// deeper than that): what another process moves out of the tree meanwhile loses at most one batch of what
// it held when it was moved, and nothing written into it since.
constexpr uint64_t kBatch = 256;
constexpr uint64_t kNever = UINT64_MAX;
// Descriptors left to the walk's own calls once the process ran short.
constexpr size_t kSpareDescriptors = 4;
// What the steps of the walk answer besides 0 and an errno already recorded by Fail.
constexpr int kEntered = -1;  // a folder was opened and put on the stack
constexpr int kUnwound = -2;  // folders removed by another meanwhile were taken off the stack

std::string Join(const std::string& folder, const std::string& name)
{
	return folder == "/" ? folder + name : folder + "/" + name;
}

bool IsAtOrUnder(const std::string& path, const std::string& folder, bool below)
{
	if (path == folder)
		return !below;
	if (folder == "/")
		return path.size() > 1 && path[0] == '/';
	return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// What tells a folder from any other while the walk looks at it: device, mount, inode and, where the file
// system keeps one, birth time (an inode number alone is reused once freed).
struct Identity
{
	uint64_t device = 0;
	uint64_t mount = 0;
	uint64_t inode = 0;
	int64_t birth = 0;
	uint32_t birthNanoseconds = 0;
	bool hasBirth = false;
	uint32_t links = 0;

	bool IsSame(const Identity& other) const
	{
		return device == other.device && mount == other.mount && inode == other.inode &&
			(!hasBirth || !other.hasBirth || (birth == other.birth && birthNanoseconds == other.birthNanoseconds));
	}
};

// Of name in folder (the folder itself for an empty name), a final link followed only when follow.
int IdentityAt(int folder, const char* name, bool follow, Identity& identity)
{
	struct statx status;
	const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (*name == 0 ? AT_EMPTY_PATH : 0);
	if (statx(folder, name, flags, STATX_INO | STATX_NLINK | STATX_BTIME | STATX_MNT_ID, &status) != 0)
		return errno;
	identity.device = (uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
	identity.mount = (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0;
	identity.inode = status.stx_ino;
	identity.hasBirth = (status.stx_mask & STATX_BTIME) != 0;
	identity.birth = identity.hasBirth ? status.stx_btime.tv_sec : 0;
	identity.birthNanoseconds = identity.hasBirth ? status.stx_btime.tv_nsec : 0;
	identity.links = status.stx_nlink;
	return 0;
}

// A mount at or under the folder open at descriptor (path names it): EBUSY with failure set to name the
// mount, the errno of a lookup that cannot tell, or 0.
int LookUpMounts(int descriptor, const std::string& path, bool below, std::string& mountPoint, std::string& failedAt)
{
	const int found = FindMountInside(descriptor, path, below, mountPoint);
	failedAt = found == EBUSY ? mountPoint : path;
	return found;
}

// One folder the walk is emptying.
struct Frame
{
	std::string name;  // in the folder below it on the stack; for the first, in the caller's folder
	int descriptor = -1;  // -1 while closed for want of descriptors
	Identity identity;
	std::vector<FolderEntry> entries;
	size_t next = 0;
	int changes = 0;  // how often its name turned into another kind of entry before it was opened
	uint64_t checkedAt = kNever;  // removal count when it and the folders above were last found in place
	bool followed = false;  // reached through a link at its name (the folder whose contents alone go)
	bool anchored = false;  // the caller's own descriptor: it is emptied wherever it stands, by no name
};

class Removal
{
public:
	Removal(const RemovalOptions& options, RemovalFailure* failure, int folder, const std::string& path)
		: fOptions(options)
		, fFailure(failure)
		, fFolder(folder)
		, fTopPath(path)
	{
	}

	~Removal()
	{
		for (Frame& frame : fStack)
			Close(frame);
	}

	Removal(const Removal&) = delete;
	Removal& operator=(const Removal&) = delete;

	int Fail(int error, const std::string& path, bool atFolder, bool atMount = false, bool movedOut = false)
	{
		if (fFailure != nullptr)
		{
			fFailure->error = error;
			fFailure->path = path;
			fFailure->atFolder = atFolder;
			fFailure->atMount = atMount;
			fFailure->movedOut = movedOut;
		}
		return error;
	}

	// Removes name of the caller's folder, taking it as a folder first when asFolder.
	int RemoveTop(const char* name, bool asFolder)
	{
		const int result = Take(-1, name, asFolder, 0);
		if (result != kEntered)
			return result;
		return Run(false);
	}

	// Removes the entries of the folder at name in the caller's folder (a link there followed).
	int RemoveContentsOf(const char* name)
	{
		Frame frame;
		frame.name = name;
		frame.followed = true;
		frame.descriptor = openat(fFolder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (frame.descriptor < 0)
			return Fail(errno, fTopPath, true);
		return EmptyTop(std::move(frame), fOptions.recursive);
	}

	// Removes the entries of the folder open at descriptor, which the caller keeps: wherever that folder
	// stands by now, its entries are reached through it alone.
	int RemoveContentsThrough(int descriptor)
	{
		Frame frame;
		frame.anchored = true;
		frame.descriptor = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
		if (frame.descriptor < 0)
			return Fail(errno, fTopPath, true);
		return EmptyTop(std::move(frame), true);
	}

private:
	// Puts the opened top folder on the stack and removes its entries, the mounts under it looked up first
	// when asked; the folder itself stays.
	int EmptyTop(Frame frame, bool lookUpMounts)
	{
		fStack.push_back(std::move(frame));
		++fOpen;
		Frame& top = fStack.back();
		std::string mountPoint;
		std::string failedAt;
		if (lookUpMounts)
		{
			if (int error = LookUpMounts(top.descriptor, fTopPath, true, mountPoint, failedAt))
				return Fail(error, failedAt, true, error == EBUSY);
		}
		if (int error = IdentityAt(top.descriptor, "", false, top.identity))
			return Fail(error, fTopPath, true);
		if (int error = ListFolder(top.descriptor, top.entries))
			return Fail(error, fTopPath, true);
		return Run(true);
	}

	// Empties the folders on the stack, the last first, removing each once it is empty; with keepTop the
	// first stays.
	int Run(bool keepTop)
	{
		while (!fStack.empty())
		{
			const size_t level = fStack.size() - 1;
			Frame& frame = fStack.back();
			if (frame.next < frame.entries.size())
			{
				const FolderEntry entry = std::move(frame.entries[frame.next++]);
				const int result = fOptions.recursive ? Take(int(level), entry.name, entry.kind == EntryKind::kFolder, 0) : TakeNoFolder(entry);
				if (result > 0)
					return result;
				continue;
			}
			if (level == 0 && keepTop)
				return 0;
			if (level > 0 && fOptions.betweenFolders)
				fOptions.betweenFolders();
			const int result = Leave();
			if (result > 0)
				return result;
		}
		return 0;
	}

	// Without recursion only what is no folder goes, asked of the entry as it is when removed.
	int TakeNoFolder(const FolderEntry& entry)
	{
		if (entry.kind == EntryKind::kFolder)
			return 0;
		if (int checked = Checked(0))
			return checked;
		const int error = Unlink(fStack[0].descriptor, entry.name.c_str());
		if (error == 0)
			++fRemovals;
		else if (error != ENOENT && error != EISDIR)
			return Fail(error, Join(fTopPath, entry.name), false);
		return 0;
	}

	// Whether the entry (name in the folder open at folder; the folder itself for an empty name) is the one
	// the options ask for, when they ask for one.
	bool IsOnlyIf(int folder, const char* name) const
	{
		if (!fOptions.onlyIf)
			return true;
		EntryIdentity found;
		return (*name == 0 ? IdentityOfOpen(folder, found) : IdentityOfEntry(folder, name, found)) && found == *fOptions.onlyIf;
	}

	// Removes name of the folder at level (-1: the caller's folder), or opens it onto the stack when it is a
	// folder. A name that is not there is passed over, except for the top.
	int Take(int level, const std::string& name, bool asFolder, int change)
	{
		const bool top = level < 0;
		for (;; ++change)
		{
			const bool mayChange = change < kKindChanges;
			if (!asFolder)
			{
				if (int checked = Checked(level))
					return checked;
				if (top && !IsOnlyIf(Parent(level), name.c_str()))
					return Fail(ESTALE, PathIn(level, name), false);
				const int error = top && fOptions.onlyIf ? UnlinkProved(Parent(level), name.c_str(), *fOptions.onlyIf, 0)
														 : Unlink(Parent(level), name.c_str());
				if (error == 0)
				{
					++fRemovals;
					return 0;
				}
				if (error == ENOENT && !top)
					return 0;
				if (error == EISDIR && mayChange)
				{
					asFolder = true;
					continue;
				}
				return Fail(error, PathIn(level, name), false);
			}
			bool stopped = false;
			const int error = Enter(level, name, change, stopped);
			if (stopped || error == kEntered)
				return error;
			if (error == ENOENT && !top)
				return 0;
			if ((error == ELOOP || error == ENOTDIR) && mayChange)
			{
				// A link or a file by now: removed as such, never entered.
				asFolder = false;
				continue;
			}
			return Fail(error, PathIn(level, name), true);
		}
	}

	// Opens the folder name of the folder at level onto the stack. A mount is known before anything of the
	// folder is changed: a forced walk looks at it first (O_PATH) and unlocks it through that descriptor.
	// Answers kEntered, or with stopped false the errno of the open for Take to judge.
	int Enter(int level, const std::string& name, int change, bool& stopped)
	{
		stopped = true;
		const bool top = level < 0;
		const int parent = Parent(level);
		int look = -1;
		const int flags = fOptions.forced ? O_PATH : O_RDONLY;
		int error = Opening(level, [&] { return OpenSubFolderWith(parent, name.c_str(), flags, true, look); });
		if (error == EXDEV)
			return Fail(EBUSY, PathIn(level, name), true, true);
		if (error != 0)
		{
			stopped = false;
			return error;
		}
		StDescriptor looked(look);
		if (top && !IsOnlyIf(look, ""))
			return Fail(ESTALE, PathIn(level, name), true);
		if (top)
		{
			std::string mountPoint;
			std::string failedAt;
			if ((error = LookUpMounts(look, fTopPath, false, mountPoint, failedAt)) != 0)
				return Fail(error, failedAt, true, error == EBUSY);
		}
		Frame frame;
		if (fOptions.forced)
		{
			// Its own to delete by now: unlocked through the descriptor, never through a name swapped since.
			const std::string reached = PathBelow(look, std::string(), std::string());
			if (reached.empty())
				UnlockPathAt(parent, name.c_str(), false);
			else
				UnlockPathAt(AT_FDCWD, reached.c_str(), true);
			error = Opening(level, [&] {
				frame.descriptor = openat(look, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
				return frame.descriptor < 0 ? errno : 0;
			});
		}
		else
		{
			frame.descriptor = looked.Release();
		}
		if (error != 0)
			return Fail(error, PathIn(level, name), true);
		frame.name = name;
		frame.changes = change;
		fStack.push_back(std::move(frame));
		++fOpen;
		Frame& entered = fStack.back();
		if ((error = IdentityAt(entered.descriptor, "", false, entered.identity)) != 0 || (error = ListFolder(entered.descriptor, entered.entries)) != 0)
			return Fail(error, PathOf(fStack.size() - 1), true);
		while (fOpen > fBudget && CloseFurthestUp(fStack.size() - 1))
		{
		}
		return kEntered;
	}

	// Takes the emptied folder off the stack and removes it from the folder below, reopened through ".."
	// when it was closed.
	int Leave()
	{
		const size_t level = fStack.size() - 1;
		Frame& done = fStack.back();
		if (level == 0)
		{
			// The top goes by its name: it must still be the folder emptied.
			done.checkedAt = kNever;
			if (int checked = Checked(0))
				return checked;
		}
		else if (fStack[level - 1].descriptor < 0)
		{
			Frame& below = fStack[level - 1];
			int reopened = -1;
			const int error = Opening(int(level) - 1, [&] {
				reopened = openat(done.descriptor, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
				return reopened < 0 ? errno : 0;
			});
			if (error != 0)
				return Fail(error, PathOf(level - 1), true);
			Identity identity;
			if (IdentityAt(reopened, "", false, identity) != 0 || !identity.IsSame(below.identity))
			{
				close(reopened);
				return Fail(ESTALE, PathOf(level), true, false, true);
			}
			below.descriptor = reopened;
			++fOpen;
			fClosedBelow = std::min(fClosedBelow, level - 1);
		}
		// Held open until it is gone: a folder no longer at its name may have been moved, not removed.
		StDescriptor emptied(done.descriptor);
		done.descriptor = -1;
		--fOpen;
		const std::string name = std::move(done.name);
		const int change = done.changes;
		fStack.pop_back();
		fClosedBelow = std::min(fClosedBelow, fStack.size());
		const int parentLevel = int(level) - 1;
		if (int checked = Checked(parentLevel))
			return checked;
		const bool top = parentLevel < 0;
		// The top's name is in a folder others may write: only the folder emptied goes.
		EntryIdentity proved;
		const int removed = !top ? (unlinkat(Parent(parentLevel), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno)
								 : !IdentityOfOpen(emptied.Get(), proved) ? errno
								 : UnlinkProved(Parent(parentLevel), name.c_str(), proved, AT_REMOVEDIR);
		if (removed == 0)
		{
			++fRemovals;
			return 0;
		}
		const int error = removed;
		if (error == ESTALE)
			return Fail(ESTALE, PathIn(parentLevel, name), true, false, true);
		Identity identity;
		if (error == ENOENT && !top && IdentityAt(emptied.Get(), "", false, identity) == 0 && identity.links != 0)
			return Fail(ESTALE, PathIn(parentLevel, name), true, false, true);
		if (error == ENOENT && !top)
			return 0;
		// Swapped for another entry since it was opened, or given new entries meanwhile: taken again as it
		// is now.
		if ((error == ENOTDIR || error == ENOTEMPTY) && change < kKindChanges)
			return Take(parentLevel, name, error == ENOTEMPTY, change + 1);
		return Fail(error, PathIn(parentLevel, name), true);
	}

	// Before a removal in the folder at level: that folder and every one below it on the stack still stand
	// at their names, checked again once a batch of removals went since the last look. A folder found
	// elsewhere is left as it is (ESTALE naming it); one removed by another meanwhile is taken off the stack
	// with those above it (kUnwound).
	int Checked(int level)
	{
		if (level < 0)
			return 0;
		// A look costs a call per folder on the stack: deeper than a batch, the batch is as long as the stack.
		const uint64_t batch = std::max(kBatch, uint64_t(level) + 1);
		if (fStack[size_t(level)].checkedAt != kNever && fRemovals - fStack[size_t(level)].checkedAt < batch)
			return 0;
		int current = fStack[size_t(level)].descriptor;
		StDescriptor held;  // current when it is a folder reopened for the look
		for (int at = level; at >= 0; --at)
		{
			const Frame& frame = fStack[size_t(at)];
			// The caller's folder is where the walk holds it, whatever name it has.
			if (frame.anchored)
				break;
			int parent = at == 0 ? fFolder : fStack[size_t(at) - 1].descriptor;
			StDescriptor reopened;
			if (at > 0 && parent < 0)
			{
				const int error = Opening(at - 1, [&] {
					reopened.Out() = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
					return reopened.Get() < 0 ? errno : 0;
				});
				if (error != 0 && error != ENOENT)
					return Fail(error, PathOf(size_t(at) - 1), true);
				Identity identity;
				if (error != 0 || IdentityAt(reopened.Get(), "", false, identity) != 0 || !identity.IsSame(fStack[size_t(at) - 1].identity))
					return Misplaced(at, current);
				parent = reopened.Get();
			}
			Identity now;
			const int error = IdentityAt(parent, frame.name.c_str(), frame.followed, now);
			if (error != 0 && error != ENOENT)
				return Fail(error, PathOf(size_t(at)), true);
			if (error == ENOENT || !now.IsSame(frame.identity))
				return Misplaced(at, current);
			current = parent;
			std::swap(held.Out(), reopened.Out());
		}
		for (int at = 0; at <= level; ++at)
			fStack[size_t(at)].checkedAt = fRemovals;
		return 0;
	}

	// The folder at level, open at descriptor, no longer stands at its name.
	int Misplaced(int level, int descriptor)
	{
		Identity identity;
		const bool removed = IdentityAt(descriptor, "", false, identity) == 0 && identity.links == 0;
		if (!removed)
			return Fail(ESTALE, PathOf(size_t(level)), true, false, true);
		if (level == 0)
			return Fail(ENOENT, fTopPath, true);
		// Removed by another with everything in it: nothing of it is left to remove.
		while (fStack.size() > size_t(level))
		{
			Close(fStack.back());
			fStack.pop_back();
		}
		fClosedBelow = std::min(fClosedBelow, fStack.size());
		return kUnwound;
	}

	// Runs open, which answers 0 or an errno; where descriptors run short, closes the folders furthest up the
	// stack (below index limit) to make room, keeping a few spare from then on.
	template <typename Open>
	int Opening(int limit, Open open)
	{
		for (;;)
		{
			const int error = open();
			if (error != EMFILE && error != ENFILE)
				return error;
			fBudget = std::min(fBudget, fOpen > kSpareDescriptors ? fOpen - kSpareDescriptors : size_t(1));
			bool closed = false;
			while (fOpen > fBudget && CloseFurthestUp(limit))
				closed = true;
			if (!closed && !CloseFurthestUp(limit))
				return error;
		}
	}

	// Closes the open folder nearest the top of the tree among the first limit of the stack.
	bool CloseFurthestUp(int limit)
	{
		for (size_t at = fClosedBelow; int(at) < limit && at < fStack.size(); ++at)
		{
			if (fStack[at].descriptor >= 0)
			{
				Close(fStack[at]);
				fClosedBelow = at + 1;
				return true;
			}
		}
		return false;
	}

	void Close(Frame& frame)
	{
		if (frame.descriptor < 0)
			return;
		RetryingClose(frame.descriptor);
		frame.descriptor = -1;
		--fOpen;
	}

	int Parent(int level) const
	{
		return level < 0 ? fFolder : fStack[size_t(level)].descriptor;
	}

	std::string PathOf(size_t level) const
	{
		std::string path = fTopPath;
		for (size_t at = 1; at <= level && at < fStack.size(); ++at)
			path = Join(path, fStack[at].name);
		return path;
	}

	std::string PathIn(int level, const std::string& name) const
	{
		return level < 0 ? fTopPath : Join(PathOf(size_t(level)), name);
	}

	int Unlink(int folder, const char* name)
	{
		if (unlinkat(folder, name, 0) == 0)
			return 0;
		const int error = errno;
		// Only a refusal an unlock can lift: a busy name (a file mounted over) is left as it is.
		if (!fOptions.forced || (error != EPERM && error != EACCES))
			return error;
		UnlockPathAt(folder, name, false);
		return unlinkat(folder, name, 0) == 0 ? 0 : errno;
	}

	// Unlink of the entry identity gives, and only of it (ProvedEntries.h).
	int UnlinkProved(int folder, const char* name, const EntryIdentity& identity, int flags)
	{
		const int error = RemoveProvedEntry(folder, name, identity, flags);
		if (!fOptions.forced || (error != EPERM && error != EACCES))
			return error;
		UnlockPathAt(folder, name, false);
		return RemoveProvedEntry(folder, name, identity, flags);
	}

	const RemovalOptions& fOptions;
	RemovalFailure* fFailure;
	const int fFolder;
	const std::string fTopPath;
	std::vector<Frame> fStack;
	size_t fOpen = 0;  // frames whose descriptor is open
	size_t fBudget = SIZE_MAX;  // frames that may be open at once, lowered when descriptors ran short
	size_t fClosedBelow = 0;  // every frame below this index is closed
	uint64_t fRemovals = 0;
};

}  // namespace

int FindMountInside(int folder, const std::string& path, bool below, std::string& mountPoint)
{
	mountPoint.clear();
	try
	{
		std::string top = PathOfDescriptor(folder);
		if (top.empty())
		{
			// /proc names no path past PATH_MAX, nor does realpath: such a folder cannot be found in the table.
			if (path.size() >= PATH_MAX)
				return ENAMETOOLONG;
			char resolved[PATH_MAX];
			if (realpath(path.c_str(), resolved) == nullptr)
				return errno;
			top = resolved;
		}
		std::vector<MountEntry> entries;
		if (int error = ReadMountTable(entries))
			return error;
		for (const MountEntry& entry : entries)
		{
			if (IsAtOrUnder(entry.mountPoint, top, below))
			{
				mountPoint = entry.mountPoint;
				return EBUSY;
			}
		}
		return 0;
	}
	catch (const std::bad_alloc&)
	{
		return ENOMEM;
	}
}

int LookForMountsAt(int folder, const char* name, const std::string& path, RemovalFailure* failure)
{
	if (failure != nullptr)
		*failure = RemovalFailure();
	try
	{
		Removal removal(RemovalOptions(), failure, folder, path);
		StDescriptor look;
		const int error = OpenSubFolderWith(folder, name, O_PATH, true, look.Out());
		if (error == EXDEV)
			return removal.Fail(EBUSY, path, true, true);
		if (error != 0)
			return 0;
		std::string mountPoint;
		std::string failedAt;
		if (int found = LookUpMounts(look.Get(), path, false, mountPoint, failedAt))
			return removal.Fail(found, failedAt, true, found == EBUSY);
		return 0;
	}
	catch (const std::bad_alloc&)
	{
		if (failure != nullptr)
			failure->error = ENOMEM;
		return ENOMEM;
	}
}

int RemoveTreeAt(int folder, const char* name, const std::string& path, const RemovalOptions& options, RemovalFailure* failure)
{
	if (failure != nullptr)
		*failure = RemovalFailure();
	try
	{
		Removal removal(options, failure, folder, path);
		if (options.contentsOnly)
			return removal.RemoveContentsOf(name);
		struct stat status;
		if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
			return removal.Fail(errno, path, true);
		return removal.RemoveTop(name, S_ISDIR(status.st_mode));
	}
	catch (const std::bad_alloc&)
	{
		if (failure != nullptr)
			failure->error = ENOMEM;
		return ENOMEM;
	}
}

int RemoveContentsThrough(int folder, const std::string& path, const RemovalOptions& options, RemovalFailure* failure)
{
	if (failure != nullptr)
		*failure = RemovalFailure();
	try
	{
		Removal removal(options, failure, -1, path);
		return removal.RemoveContentsThrough(folder);
	}
	catch (const std::bad_alloc&)
	{
		if (failure != nullptr)
			failure->error = ENOMEM;
		return ENOMEM;
	}
}

int RemoveTree(const char* path, const RemovalOptions& options, RemovalFailure* failure)
{
	try
	{
		std::string text = path;
		while (text.size() > 1 && text.back() == '/')
			text.pop_back();
		if (options.contentsOnly)
			return RemoveTreeAt(AT_FDCWD, text.c_str(), text, options, failure);
		if (failure != nullptr)
			*failure = RemovalFailure();
		const std::string name = text.substr(text.rfind('/') + 1);
		if (text == "/" || name.empty() || name == "." || name == "..")
		{
			Removal removal(options, failure, AT_FDCWD, text);
			return removal.Fail(EINVAL, text, false);
		}
		StDescriptor folder(open(ParentFolderOf(text).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
		if (folder.Get() < 0)
		{
			const int error = errno;
			if (failure != nullptr)
			{
				failure->error = error;
				failure->path = text;
				failure->atFolder = true;
			}
			return error;
		}
		return RemoveTreeAt(folder.Get(), name.c_str(), text, options, failure);
	}
	catch (const std::bad_alloc&)
	{
		if (failure != nullptr)
			failure->error = ENOMEM;
		return ENOMEM;
	}
}

}  // namespace plat
