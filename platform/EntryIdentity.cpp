/*
 * Reads an entry's identity through statx, asking for the inode and birth time, and never follows
 * a link. Every lookup goes through ReadIdentity, and the two comparisons are built on those
 * lookups.
 */
#include "platform/EntryIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace plat {

namespace {

bool ReadIdentity(int folder, const char* name, int flags, EntryIdentity& identity)
{
	struct statx status;
	// AT_SYMLINK_NOFOLLOW is added to every call, so a link's own identity is read.
	if (statx(folder, name, flags | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &status) != 0)
		return false;
	identity = IdentityOfStatus(status);
	return true;
}

}  // namespace

EntryIdentity IdentityOfStatus(const struct statx& status)
{
	EntryIdentity identity;
	identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
	identity.inode = status.stx_ino;
	// Birth counts only when statx filled it in; otherwise the birth fields stay 0, and identities
	// compare on device and inode alone.
	identity.hasBirth = (status.stx_mask & STATX_BTIME) != 0;
	identity.birth = identity.hasBirth ? status.stx_btime.tv_sec : 0;
	identity.birthNanoseconds = identity.hasBirth ? status.stx_btime.tv_nsec : 0;
	return identity;
}

bool IdentityOfOpen(int descriptor, EntryIdentity& identity)
{
	if (descriptor < 0)
	{
		// Checked here because AT_FDCWD is itself negative: with AT_EMPTY_PATH it would read the
		// current folder instead of failing.
		errno = EBADF;
		return false;
	}
	return ReadIdentity(descriptor, "", AT_EMPTY_PATH, identity);
}

bool IdentityOfEntry(int folder, const char* name, EntryIdentity& identity)
{
	return ReadIdentity(folder, name, 0, identity);
}

bool IdentityOfEntry(const std::string& path, EntryIdentity& identity)
{
	return ReadIdentity(AT_FDCWD, path.c_str(), 0, identity);
}

bool IsIdentityAt(const EntryIdentity& identity, int folder, const char* name)
{
	EntryIdentity named;
	return IdentityOfEntry(folder, name, named) && named == identity;
}

bool IsEntryAt(int entry, int folder, const char* name)
{
	EntryIdentity open;
	return IdentityOfOpen(entry, open) && IsIdentityAt(open, folder, name);
}

}  // namespace plat
