#include "platform/ProvedEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/OwnMarks.h"
#include "platform/Random.h"
#include "platform/TestFaults.h"

namespace plat {

namespace {

constexpr char kRemovalPrefix[] = ".velk-remove-";
constexpr char kRemovalMark[] = "remove";
constexpr size_t kRandomDigits = 16;
constexpr mode_t kPrivateMode = 0700;

// The test build's hook between two steps that another process could come between.
void AtStep(const char* operation, const char* name)
{
#ifdef VELK_TEST_HOOKS
	PlayStepHook(operation, name);
#else
	(void)operation;
	(void)name;
#endif
}

// 0 when the folder open at folder holds nothing; ENOTEMPTY, or the errno of the listing.
int IsEmpty(int folder)
{
	if (lseek(folder, 0, SEEK_SET) != 0)
		return errno;
	alignas(dirent64) char buffer[1024];
	for (;;)
	{
		const ssize_t count = getdents64(folder, buffer, sizeof(buffer));
		if (count < 0 && errno == EINTR)
			continue;
		if (count < 0)
			return errno;
		if (count == 0)
			return 0;
		for (ssize_t at = 0; at < count;)
		{
			const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
			at += entry->d_reclen;
			const char* name = entry->d_name;
			if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
				return ENOTEMPTY;
		}
	}
}

// Whether the folder open at folder was made by this process just now: its own, with no more than the
// private bits, empty, and born no earlier than since (when the file system says). A file system that keeps
// no modes (exFAT, FAT) shows every folder with one mode, the parent's: that mode proves nothing either way.
bool IsFolderMade(int parent, int folder, const timespec& since)
{
	struct stat holder;
	if (fstat(parent, &holder) != 0)
		return false;
	struct statx status;
	if (statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_UID | STATX_BTIME, &status) != 0)
		return false;
	if (!S_ISDIR(status.stx_mode) || status.stx_uid != geteuid() ||
		((status.stx_mode & 07777 & ~kPrivateMode) != 0 && (status.stx_mode & 07777) != (holder.st_mode & 07777)))
		return false;
	if ((status.stx_mask & STATX_BTIME) != 0 &&
		(status.stx_btime.tv_sec < since.tv_sec || (status.stx_btime.tv_sec == since.tv_sec && long(status.stx_btime.tv_nsec) < since.tv_nsec)))
		return false;
	return IsEmpty(folder) == 0;
}

// Whether only this process's user may rename the entry (owned by owner) in the folder open at folder: the
// folder is its own and no one else may write it, or the folder is sticky, its own or root's, and so is
// the entry.
bool OnlyWeRename(int folder, uid_t owner)
{
	struct stat status;
	if (fstat(folder, &status) != 0)
		return false;
	const uid_t self = geteuid();
	if (status.st_uid == self && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
		return true;
	return (status.st_mode & S_ISVTX) != 0 && (status.st_uid == self || status.st_uid == 0) && owner == self;
}

// Whether the folder open at folder lies on a FUSE volume: one keeps a removed file that is still open under
// a hidden name in its folder, so a private folder could never be removed again. The FAT and exFAT volumes
// that come through FUSE have no Unix rights to keep anyone out of a folder in the first place.
bool OnFuseVolume(int folder)
{
	struct statfs volume;
	return fstatfs(folder, &volume) == 0 && volume.f_type == FUSE_SUPER_MAGIC;
}

// What stands at name in folder: its identity and owner; false, errno set, when nothing does.
bool LookAt(int folder, const char* name, EntryIdentity& identity, uid_t& owner)
{
	struct statx status;
	if (statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_UID | STATX_BTIME, &status) != 0)
		return false;
	identity = IdentityOfStatus(status);
	owner = status.stx_uid;
	return true;
}

int RenameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to)
{
	return renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// Removes the emptied private folder name (open at folder, which is closed) from parent while it stands
// there. Its name is the one thing still taken by name: an empty folder exchanged for it in between is one
// that whoever exchanged it could remove as well, from a folder they may write. It is closed first: a FUSE
// volume refuses to remove a folder still open.
void RemovePrivateFolder(int parent, const std::string& name, StDescriptor& folder)
{
	const bool standing = IsEntryAt(folder.Get(), parent, name.c_str());
	folder = StDescriptor();
	if (standing)
		unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

int OpenParentOf(const std::string& path, std::string& name, bool reading)
{
	const size_t slash = path.rfind('/');
	const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
	name = slash == std::string::npos ? path : path.substr(slash + 1);
	int folder = reading ? open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
	if (folder < 0)
		folder = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	return folder;
}

int MakeProvedFolder(int parent, const char* name, StDescriptor& folder)
{
	timespec since{};
	// The clock file systems stamp entries with: a finer reading could come after the stamp of the folder made.
	clock_gettime(CLOCK_REALTIME_COARSE, &since);
	if (mkdirat(parent, name, kPrivateMode) != 0)
		return errno;
	AtStep("proof-made", name);
	StDescriptor made(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (made.Get() < 0)
		return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ESTALE : errno;
	if (!IsFolderMade(parent, made.Get(), since))
		return ESTALE;
	folder = std::move(made);
	return 0;
}

int MakeProvedFolder(const std::string& path, StDescriptor& folder)
{
	std::string name;
	const StDescriptor parent(OpenParentOf(path, name, false));
	if (parent.Get() < 0)
		return errno;
	return MakeProvedFolder(parent.Get(), name.c_str(), folder);
}

int RemoveProvedEntry(int folder, const char* name, const EntryIdentity& identity, int flags)
{
	EntryIdentity standing;
	uid_t owner = 0;
	if (!LookAt(folder, name, standing, owner))
		return errno;
	if (standing != identity)
		return ESTALE;
	if (OnlyWeRename(folder, owner) || OnFuseVolume(folder))
	{
		AtStep("proof-checked", name);
		return unlinkat(folder, name, flags) == 0 ? 0 : errno;
	}
	std::string privateName;
	StDescriptor privateFolder;
	int error = EEXIST;
	for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt)
	{
		privateName = kRemovalPrefix + SecureRandomHex(kRandomDigits);
		error = MakeProvedFolder(folder, privateName.c_str(), privateFolder);
	}
	if (error != 0)
		return error;
	// Held while the folder is in use, so that a sweep takes only the folders of removals that were stopped;
	// marked as made here, so that a sweep never takes another folder that merely has such a name.
	flock(privateFolder.Get(), LOCK_EX | LOCK_NB);
	if ((error = SetOwnMark(privateFolder.Get(), kRemovalMark, std::string())) != 0)
	{
		RemovePrivateFolder(folder, privateName, privateFolder);
		return error;
	}
	AtStep("proof-checked", name);
	// Nothing else can stand at name in a folder that only this user may write and that was empty: a file
	// system without the no-replace flag may take a plain rename there.
	error = RenameNoReplaceAt(folder, name, privateFolder.Get(), name);
	if (error == EINVAL)
		error = renameat(folder, name, privateFolder.Get(), name) == 0 ? 0 : errno;
	if (error != 0)
	{
		RemovePrivateFolder(folder, privateName, privateFolder);
		// A folder this user may not write cannot change its parent. Its removal by name can reach only an
		// empty folder, which whoever could exchange it there may remove as well.
		if ((error == EACCES || error == EPERM) && (flags & AT_REMOVEDIR) != 0 && IsIdentityAt(identity, folder, name))
			return unlinkat(folder, name, flags) == 0 ? 0 : errno;
		return error;
	}
	const bool proved = IsIdentityAt(identity, privateFolder.Get(), name);
	error = proved ? (unlinkat(privateFolder.Get(), name, flags) == 0 ? 0 : errno) : ESTALE;
	if (error != 0)
	{
		// Not the entry proved, or not removable: it goes back. Should its name be taken again meanwhile, it
		// stays in the private folder, which stays too: nothing is ever lost, nor anything replaced.
		int back = RenameNoReplaceAt(privateFolder.Get(), name, folder, name);
		// A file system without the no-replace flag: nothing may stand at name for the plain rename.
		if (back == EINVAL && faccessat(folder, name, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
			back = renameat(privateFolder.Get(), name, folder, name) == 0 ? 0 : errno;
		if (back != 0)
			return error;
	}
	RemovePrivateFolder(folder, privateName, privateFolder);
	return error;
}

int RemoveProvedEntry(int folder, const char* name, int entry, int flags)
{
	EntryIdentity identity;
	if (!IdentityOfOpen(entry, identity))
		return errno;
	return RemoveProvedEntry(folder, name, identity, flags);
}

int RemoveProvedEntry(const std::string& path, const EntryIdentity& identity, int flags)
{
	std::string name;
	const StDescriptor parent(OpenParentOf(path, name, false));
	if (parent.Get() < 0)
		return errno;
	return RemoveProvedEntry(parent.Get(), name.c_str(), identity, flags);
}

int OpenLeftRemovalFolder(int parent, const char* name, StDescriptor& folder)
{
	if (!IsRemovalFolderName(name))
		return EINVAL;
	StDescriptor opened(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	if (opened.Get() < 0)
		return errno;
	struct stat status;
	if (fstat(opened.Get(), &status) != 0)
		return errno;
	// Only the user could have made it, as no wider than 0700 and marked, and no one else can have put
	// anything in it since: any other folder at such a name (one renamed there) is none of a removal's.
	if (status.st_uid != geteuid() || (status.st_mode & 077) != 0 || !HasOwnMark(opened.Get(), kRemovalMark, std::string()))
		return EPERM;
	if (flock(opened.Get(), LOCK_EX | LOCK_NB) != 0)
		return errno;
	if (!IsEntryAt(opened.Get(), parent, name))
		return ESTALE;
	folder = std::move(opened);
	return 0;
}

void RemoveLeftRemovalFolder(int parent, const char* name, StDescriptor& folder)
{
	RemovePrivateFolder(parent, name, folder);
}

int LinkNameless(int descriptor, int folder, const char* name)
{
	char path[40];
	std::snprintf(path, sizeof(path), "/proc/self/fd/%d", descriptor);
	if (linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0)
		return 0;
	if (errno != ENOENT || access("/proc/self/fd", F_OK) == 0)
		return errno;
	return linkat(descriptor, "", folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

bool IsRemovalFolderName(const char* name)
{
	return IsRandomName(name, kRemovalPrefix, kRandomDigits);
}

}  // namespace plat
