/*
 * Builds a folder copy beside a target inside a private plat::CopyHolder, then swaps it into the
 * target's place. The copy is tracked from its making by its entry identity (fIdentity) rather
 * than by name. The expected order is FindTarget, then MakeBeside, then OpenInto to fill the copy,
 * then PutInPlace; TakeBack or RemoveEmpty clean up. fPosixPath is the shared switch: while it is
 * empty the copy lives in the holder, and once it is set the copy stands at the target. After
 * PutInPlace, removal acts on the target path, and only while the entry there is still the copy.
 */
#include "files/mac/XMacStagedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/mac/XMacFile.h"
#include "files/mac/XMacFileIterator.h"
#include "files/mac/XMacFilePath.h"
#include "files/mac/XMacOpenFolder.h"
#include "platform/CopyHolders.h"
#include "platform/EntryIdentity.h"
#include "platform/ProvedEntries.h"
#include "platform/TreeCopy.h"
#include "platform/TreeRemoval.h"

namespace velk {

// Both helpers are allocated up front so every other method can dereference fHolder and fIdentity
// without a null check.
XMacStagedFolder::XMacStagedFolder()
	: fHolder(std::make_unique<plat::CopyHolder>())
	, fIdentity(std::make_unique<plat::EntryIdentity>())
{
}

XMacStagedFolder::~XMacStagedFolder() = default;

bool XMacStagedFolder::IsMade() const
{
	// The second test keeps the copy counted as made once PutInPlace has moved it to the target
	// and set fPosixPath.
	return fHolder->IsMade() || !fPosixPath.empty();
}

void XMacStagedFolder::_Made(const plat::EntryIdentity& identity)
{
	*fIdentity = identity;
	// Resets the location to "in the holder": fPath is named only when the holder exists, so a
	// failed making leaves it empty.
	fPosixPath.clear();
	fPath.Clear();
	if (fHolder->IsMade())
		XMacFile::GetFilePathFromPosixPath((fHolder->path + "/" + plat::kHeldCopyName).c_str(), true, fPath);
}

VError XMacStagedFolder::FindTarget(const VFilePath& target)
{
	// Cleared first so that a failed lookup leaves no stale identity; PutInPlace then receives a
	// null fTarget.
	fTarget.reset();
	const std::string to = XMacFilePath::ToSystemFolderPath(target);
	if (to.empty())
		return MakePosixError(EINVAL);
	// One look gives both what the entry is and its kind: a folder or a link, anything else came meanwhile.
	struct statx status;
	// AT_SYMLINK_NOFOLLOW makes a link at the target count as the link itself, not as the folder
	// it points to.
	if (::statx(AT_FDCWD, to.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0)
		return MakePosixError(errno);
	if (!S_ISDIR(status.stx_mode) && !S_ISLNK(status.stx_mode))
		return MakePosixError(ESTALE);
	fTarget = std::make_unique<plat::EntryIdentity>(plat::IdentityOfStatus(status));
	return VE_OK;
}

VError XMacStagedFolder::MakeBeside(const VFilePath& target)
{
	const std::string to = XMacFilePath::ToSystemFolderPath(target);
	if (to.empty() || !target.IsFolder())
		return MakePosixError(EINVAL);
	plat::EntryIdentity identity;
	const int error = plat::MakeFolderBeside(to.c_str(), *fHolder, identity);
	// Called whatever error came back, so fIdentity and fPath always follow the holder's state
	// after this call.
	_Made(identity);
	return MakePosixError(error);
}

VError XMacStagedFolder::OpenInto(XMacOpenFolder& into) const
{
	if (!fHolder->IsMade())
		return MakePosixError(ENOENT);
	// OpenChecked compares what it opens against this device and inode pair recorded at making.
	VFolderIdentity expected;
	expected.fDevice = fIdentity->device;
	expected.fInode = fIdentity->inode;
	// Reached through the holder's descriptor: no one else can rename in the holder.
	return into.OpenChecked(fHolder->PathOf(plat::kHeldCopyName), expected);
}

void XMacStagedFolder::TakeBack()
{
	// While the holder still exists the copy is inside it, so removing the holder removes the copy
	// too.
	if (fHolder->IsMade())
	{
		plat::RemoveCopyHolder(*fHolder);
		return;
	}
	if (fPosixPath.empty())
		return;
	// In place already: only while the target's name leads to the copy.
	plat::RemovalOptions options;
	// The tree at the target is removed only if the entry there still has the copy's identity.
	options.onlyIf = *fIdentity;
	plat::RemoveTree(fPosixPath.c_str(), options, nullptr);
}

VError XMacStagedFolder::RemoveEmpty()
{
	if (fPosixPath.empty())
		return MakePosixError(ENOENT);
	// AT_REMOVEDIR removes it as a directory, which succeeds only when the copy is empty.
	return MakePosixError(plat::RemoveProvedEntry(fPosixPath, *fIdentity, AT_REMOVEDIR));
}

VError XMacStagedFolder::PutInPlace(const VFilePath& target, VFilePath& old, VError& removal, XMacRemovalStop& stop)
{
	// All outputs are reset first, so an early failure leaves no stale old path, removal outcome
	// or stop.
	old.Clear();
	removal = VE_OK;
	stop = XMacRemovalStop();
	const std::string to = XMacFilePath::ToSystemFolderPath(target);
	if (!fHolder->IsMade() || to.empty())
		return MakePosixError(EINVAL);
	std::string former;
	const int error = plat::PutInPlace(*fHolder, *fIdentity, to.c_str(), former, fTarget.get());
	if (error != 0)
		return MakePosixError(error);
	// Now at the target, known there by what it is; what it replaced went into the holder, which goes.
	XMacFile::GetFilePathFromPosixPath((fHolder->path + former.substr(former.rfind('/'))).c_str(), true, old);
	plat::RemovalFailure failure;
	// A failed holder removal does not fail the call; it is reported only through removal and
	// stop.
	removal = MakePosixError(plat::RemoveCopyHolder(*fHolder, &failure));
	TakeRemovalStop(failure, &stop);
	// From here on a non-empty fPosixPath marks the copy as in place for TakeBack and RemoveEmpty.
	fPosixPath = to;
	fPath = target;
	return VE_OK;
}

}  // namespace velk
