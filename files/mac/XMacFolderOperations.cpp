// The operations of XMacFolder on its own folder: create, delete, rename, move, copy, trash, owner, modes,
// attributes, forced deletion and the system folders.
#include "files/mac/XMacFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/VFileError.h"
#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacFilePath.h"
#include "platform/PathAttributes.h"
#include "platform/Trash.h"
#include "platform/TreeCopy.h"
#include "platform/TreeRemoval.h"
#include "platform/UserFolders.h"

namespace velk {

namespace {

// The error DeleteForced pushes, alongside the native code, when the parent could not be put back
// after the walk.
constexpr VError kRestoreFailed = MakeVError(kVELK_SIGNATURE, 655);

}  // namespace

void TakeRemovalStop(const plat::RemovalFailure& failure, XMacRemovalStop* stop)
{
	// Only a real failure is copied. With error 0 the stop keeps what it held, which DeleteTree
	// and DeleteForced reset beforehand to an empty path.
	if (stop == nullptr || failure.error == 0)
		return;
	stop->fPath = failure.path;
	stop->fAtFolder = failure.atFolder;
	stop->fAtMount = failure.atMount;
	stop->fMovedOut = failure.movedOut;
}

VError XMacFolder::Create() const
{
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	// The umask trims 0755: umask 022 leaves 0755, umask 077 gives 0700. Anything already at the
	// path answers 'POSX' EEXIST.
	return MakePosixError(::mkdir(path.c_str(), 0755) == 0 ? 0 : errno);
}

VError XMacFolder::Delete() const
{
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	// rmdir refuses a folder that still holds entries, so nothing inside is ever removed here.
	return MakePosixError(::rmdir(path.c_str()) == 0 ? 0 : errno);
}

VError XMacFolder::MoveToTrash() const
{
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	return MakePosixError(plat::MoveToTrash(path.c_str()));
}

VError XMacFolder::IsHidden(bool& hidden) const
{
	// Cleared first, so a path that cannot be built answers not hidden.
	hidden = false;
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	uint32 attrs = 0;
	const VError result = XMacFile::GetPathAttributes(path.c_str(), true, attrs);
	// attrs starts at 0, so a failed read that leaves it untouched means not hidden; the read's
	// error is still answered.
	hidden = (attrs & plat::kPathHidden) != 0;
	return result;
}

VError XMacFolder::Rename(const VString& newName, VFilePath* out) const
{
	// renamed starts as the folder's own path, so the new name stays beside it: /a/b/ renamed "c"
	// targets /a/c/.
	VFilePath renamed(_GetFilePath());
	if (!renamed.SetName(newName))
	{
		// out is cleared as for a failure, while the caller gets velk 614 rather than the
		// invalid-parameter code.
		XMacFile::_SetResultPath(out, VE_INVALID_PARAMETER, renamed);
		return MakeVError(kVELK_SIGNATURE, 614);
	}
	std::string path;
	// An allocation failure also goes through _SetResultPath, so out is cleared as for any
	// failure.
	const VError result = _SystemPath(path) ? XMacFile::RenamePath(path.c_str(), renamed) : VE_STRING_ALLOC_FAILED;
	XMacFile::_SetResultPath(out, result, renamed);
	return result;
}

VError XMacFolder::Move(const VFilePath& dest, const VString* newName, VFilePath* out) const
{
	VString name;
	// A null or empty newName keeps the folder's own name: moving /a/b/ into /x/ gives /x/b/.
	if (newName != nullptr && !newName->IsEmpty())
		name = *newName;
	else
		_GetFilePath().GetName(name);
	// The name is checked before the target is built, so a name that is not one name never reaches
	// ToSubFolder.
	if (const VError bad = VFilePath::CheckName(name))
	{
		XMacFile::_SetResultPath(out, bad, dest);
		return bad;
	}
	VFilePath target(dest);
	target.ToSubFolder(name);
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	const std::string to = XMacFilePath::ToSystemFolderPath(target);
	// An empty system path or a target that is no folder answers EINVAL without touching the disk.
	// Otherwise the move runs through _RunCopyOrMove.
	const VError result = to.empty() || !target.IsFolder() ? MakePosixError(EINVAL) : MakePosixError(XMacFile::_RunCopyOrMove([&]() { return plat::MovePath(path.c_str(), to.c_str(), false); }));
	XMacFile::_SetResultPath(out, result, target);
	return result;
}

VError XMacFolder::CopyToNonExistingFolder(const VFilePath& dest, const VString& name) const
{
	if (const VError bad = VFilePath::CheckName(name))
		return bad;
	VFilePath target(dest);
	target.ToSubFolder(name);
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	const std::string to = XMacFilePath::ToSystemFolderPath(target);
	// An empty name is refused here even though CheckName was passed.
	if (to.empty() || !target.IsFolder() || name.IsEmpty())
		return MakePosixError(EINVAL);
	// Per the class contract, an entry already at the target answers EEXIST and a failed copy
	// leaves nothing behind.
	return MakePosixError(XMacFile::_RunCopyOrMove([&]() { return plat::CopyTree(path.c_str(), to.c_str()); }));
}

bool XMacFolder::IsSameOrInside(const VFilePath& folder) const
{
	std::string path;
	const std::string other = XMacFilePath::ToSystemFolderPath(folder);
	// A path that cannot be built on either side counts as not inside.
	return _SystemPath(path) && !other.empty() && plat::IsSameOrInsideFolder(path.c_str(), other.c_str());
}

VError XMacFolder::GetOwner(uint32& uid, uint32& gid) const
{
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	return XMacFile::_GetOwnerAt(path.c_str(), uid, gid);
}

VError XMacFolder::GetPermissions(uint16* mode) const
{
	*mode = 0;
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	// *mode was zeroed above, so every failure, the allocation one included, leaves 0. mode must
	// not be null.
	return XMacFile::_GetPermissionsAt(path.c_str(), true, mode);
}

VError XMacFolder::SetPermissions(uint16 mode) const
{
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	// Only the permission bits reach chmod: 04755 sets 0755.
	return MakePosixError(::chmod(path.c_str(), mode & 0777) == 0 ? 0 : errno);
}

VError XMacFolder::MakeWritableByAll() const
{
	// chmod does not apply the umask, so all nine bits are set.
	return SetPermissions(0777);
}

bool XMacFolder::IsWritableByAll() const
{
	// Writable by all means by the others too: an owner-writable folder is not.
	std::string path;
	struct stat status;
	// stat follows links, and only the others-write bit counts: 0775 answers false, 0777 true.
	return _SystemPath(path) && ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0002) != 0;
}

bool XMacFolder::IsTraversable() const
{
	std::string path;
	uint32 perm = 0;
	// The lowest bit of the effective permission (x in rwx order) decides.
	return _SystemPath(path) && XMacFile::GetEffectivePermission(path.c_str(), perm) == VE_OK && (perm & 1) != 0;
}

VError XMacFolder::GetFolderAttributes(uint32& attrs) const
{
	attrs = 0;
	std::string path;
	// attrs is cleared first so every failure leaves 0.
	return _SystemPath(path) ? XMacFile::GetPathAttributes(path.c_str(), true, attrs) : VE_STRING_ALLOC_FAILED;
}

VError XMacFolder::SetFolderAttributes(uint32 attrs) const
{
	std::string path;
	return _SystemPath(path) ? XMacFile::SetPathAttributes(path.c_str(), true, attrs) : VE_STRING_ALLOC_FAILED;
}

bool XMacFolder::IsPackage() const
{
	std::string path;
	return _SystemPath(path) && plat::IsPackage(path.c_str());
}

VError XMacFolder::GetVolumeFreeSpace(int64* free, bool withQuotas) const
{
	std::string path;
	// Free space and capacity share one call: here the total pointer is null, and for capacity the
	// free pointer is null with quotas off.
	return _SystemPath(path) ? XMacFile::GetVolumeFreeSpace(path.c_str(), free, nullptr, withQuotas) : VE_STRING_ALLOC_FAILED;
}

VError XMacFolder::GetVolumeCapacity(int64* total) const
{
	std::string path;
	return _SystemPath(path) ? XMacFile::GetVolumeFreeSpace(path.c_str(), nullptr, total, false) : VE_STRING_ALLOC_FAILED;
}

VError XMacFolder::DeleteTree(bool contentsOnly, bool recursive, const std::function<void()>& betweenFolders, XMacRemovalStop& stop) const
{
	// Reset first, so a success or the allocation failure leaves an empty stop.
	stop = XMacRemovalStop();
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	plat::RemovalOptions options;
	options.contentsOnly = contentsOnly;
	options.recursive = recursive;
	options.betweenFolders = betweenFolders;
	plat::RemovalFailure failure;
	const VError result = MakePosixError(plat::RemoveTree(path.c_str(), options, &failure));
	TakeRemovalStop(failure, &stop);
	return result;
}

void XMacFolder::FindMountInside(const VFilePath& folder, VFilePath& mount)
{
	// Cleared first, so a path that cannot be built or opened, or a failed lookup, reports no
	// mount.
	mount.Clear();
	const std::string path = XMacFilePath::ToSystemFolderPath(folder);
	// open follows a final link, and O_DIRECTORY fails for anything that is no folder.
	const int descriptor = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (descriptor < 0)
		return;
	std::string mountPoint;
	// A mount counts as found only when the answer is nonzero and the point is non-empty.
	if (plat::FindMountInside(descriptor, path, false, mountPoint) != 0 && !mountPoint.empty())
		XMacFile::GetFilePathFromPosixPath(mountPoint.c_str(), true, mount);
	::close(descriptor);
}

VError XMacFolder::DeleteForced(XMacRemovalStop* stop) const
{
	// stop is optional and is reset only when given.
	if (stop != nullptr)
		*stop = XMacRemovalStop();
	std::string path;
	if (!_SystemPath(path))
		return VE_STRING_ALLOC_FAILED;
	// Stays 0 unless the parent could not be put back after the walk.
	int restoreError = 0;
	plat::RemovalFailure failure;
	const VError result = MakePosixError(plat::DeleteForced(path.c_str(), &restoreError, &failure));
	TakeRemovalStop(failure, stop);
	// The restore failure is pushed naming the folder, but the walk's own answer is returned, so
	// the caller still learns whether the tree went.
	if (restoreError != 0)
	{
		VString posixPath;
		GetPosixPath(posixPath);
		VFileError::Throw(posixPath, MakePosixError(restoreError), kRestoreFailed);
	}
	return result;
}

VError XMacFolder::RevealInFinder() const
{
	std::string path;
	// A path that cannot be built reveals nothing; the answer is VE_OK either way.
	if (_SystemPath(path))
		XMacFile::_RevealFolder(path);
	return VE_OK;
}

VError XMacFolder::RetainSystemFolder(int32 kind, bool create, VFilePath* out)
{
	std::string path;
	const int error = plat::GetSystemFolder(kind, create, path);
	// A kind without a folder gives error 0 and an empty path, so out is cleared and the answer is
	// 0.
	if (error != 0 || path.empty())
	{
		if (out != nullptr)
			out->Clear();
		return MakePosixError(error);
	}
	if (out != nullptr)
		XMacFile::GetFilePathFromPosixPath(path.c_str(), true, *out);
	return VE_OK;
}

}  // namespace velk
