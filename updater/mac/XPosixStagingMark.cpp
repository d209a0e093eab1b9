#include "updater/mac/XPosixStagingMark.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "files/VFilePath.h"
#include "files/mac/XMacFilePath.h"
#include "updater/mac/XPosixBundleSwap.h"

namespace velk {

namespace {

// Why no neighbour can forge the mark: an attribute of the trusted namespace can be set only with
// CAP_SYS_ADMIN, so for root's runs no other user can put it on any folder, even one of theirs; one of the
// user namespace can be set on a folder only by its owner (or a privileged process), so for another user's
// runs, where the mark counts only on that user's own folders, no one else can either. An entry written
// inside the folder would travel with its contents into the installed bundle, and a name or a pid proves
// nothing.
const char* AttributeName()
{
	return ::geteuid() == 0 ? "trusted.velk.staging" : "user.velk.staging";
}

// The mark's value: the identity of the folder it was set on (the updater's own, inode with birth time or
// generation), so that a copy of a marked folder that kept its attributes (cp -a, rsync -X) bears a mark
// that does not hold.
bool MarkOf(int descriptor, std::string& value, uid_t& owner, bool& mountRoot)
{
	struct statx status;
	if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) != 0 || !S_ISDIR(status.stx_mode))
		return false;
	value = std::to_string(XPosixBundleSwap::GetIdentityOf(descriptor));
	owner = status.stx_uid;
	mountRoot = (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
	return true;
}

int OpenFolder(const VFilePath& path)
{
	const std::string system = XMacFilePath::ToSystemPath(path);
	if (system.empty())
		return -1;
	int descriptor;
	do
		descriptor = ::open(system.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	while (descriptor < 0 && errno == EINTR);
	return descriptor;
}

bool IsUnsupported(int error)
{
	return error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

XPosixStagingMark::~XPosixStagingMark()
{
	if (fDescriptor >= 0)
		::close(fDescriptor);
}

VError XPosixStagingMark::MakeFolder(const VFilePath& folder)
{
	const VError made = XPosixBundleSwap::MakeFolder(folder);
	if (made != VE_OK)
		return made;
	if (fDescriptor >= 0)
		::close(fDescriptor);
	fDescriptor = OpenFolder(folder);
	int error = fDescriptor < 0 ? errno : 0;
	// Held until this process lets it go or ends: a sweep that can take it knows the maker is gone.
	if (error == 0 && ::flock(fDescriptor, LOCK_EX | LOCK_NB) != 0)
		error = errno;
	if (error == 0)
		error = int(ERRCODE_NUMBER(Renew()));
	if (error == 0)
		return VE_OK;
	if (fDescriptor >= 0)
		::close(fDescriptor);
	fDescriptor = -1;
	::rmdir(XMacFilePath::ToSystemPath(folder).c_str());
	return MakePosixError(error);
}

VError XPosixStagingMark::Renew()
{
	std::string value;
	uid_t owner = 0;
	bool mountRoot = false;
	if (fDescriptor < 0 || !MarkOf(fDescriptor, value, owner, mountRoot))
		return MakePosixError(fDescriptor < 0 ? EBADF : errno);
	if (::fsetxattr(fDescriptor, AttributeName(), value.data(), value.size(), 0) == 0 || IsUnsupported(errno))
		return VE_OK;
	return MakePosixError(errno);
}

XPosixStagingMark::EFound XPosixStagingMark::Examine(const VFilePath& path)
{
	const int descriptor = OpenFolder(path);
	if (descriptor < 0)
		return eNotMarked;
	// A folder that a live process holds is left alone, marked or not (the lock goes with this descriptor).
	EFound found = eNotMarked;
	std::string expected;
	uid_t owner = 0;
	bool mountRoot = false;
	if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
		found = errno == EWOULDBLOCK ? eInUse : eNotMarked;
	// Root's too must still be root's own: a copy given to another user (the copy keeps its source's owner)
	// is one that user may have filled with anything since.
	else if (MarkOf(descriptor, expected, owner, mountRoot) && !mountRoot && owner == ::geteuid())
	{
		char value[128];
		const ssize_t size = ::fgetxattr(descriptor, AttributeName(), value, sizeof(value));
		if (size >= 0 && std::string(value, size_t(size)) == expected)
			found = eLeft;
	}
	::close(descriptor);
	return found;
}

VError XPosixStagingMark::Clear(const VFilePath& path)
{
	const int descriptor = OpenFolder(path);
	if (descriptor < 0)
		return MakePosixError(errno);
	const int error = ::fremovexattr(descriptor, AttributeName()) == 0 || errno == ENODATA || IsUnsupported(errno) ? 0 : errno;
	::close(descriptor);
	return MakePosixError(error);
}

}  // namespace velk
