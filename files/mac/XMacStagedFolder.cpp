#include "files/mac/XMacStagedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/mac/XMacFile.h"
#include "files/mac/XMacFileIterator.h"
#include "files/mac/XMacFilePath.h"
#include "files/mac/XMacOpenFolder.h"
#include "platform/EntryIdentity.h"
#include "platform/ProvedEntries.h"
#include "platform/TreeCopy.h"
#include "platform/TreeRemoval.h"

namespace velk {

XMacStagedFolder::XMacStagedFolder() : fIdentity(std::make_unique<plat::EntryIdentity>()) {}

VError XMacStagedFolder::FindTarget(const VFilePath& target)
{
	fTarget.reset();
	std::string to = XMacFilePath::ToSystemFolderPath(target);
	while (to.size() > 1 && to.back() == '/')
		to.pop_back();
	if (to.empty())
		return MakePosixError(EINVAL);
	struct stat status;
	plat::EntryIdentity identity;
	if (::lstat(to.c_str(), &status) != 0 || !plat::IdentityOfEntry(to, identity))
		return MakePosixError(errno);
	// Both looks must have met the same entry, a folder or a link: anything else came meanwhile.
	if ((!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) || identity.inode != uint64_t(status.st_ino))
		return MakePosixError(ESTALE);
	fTarget = std::make_unique<plat::EntryIdentity>(identity);
	return VE_OK;
}

XMacStagedFolder::~XMacStagedFolder() = default;

void XMacStagedFolder::_Take(const std::string& posixPath, const plat::EntryIdentity& identity)
{
	fPosixPath = posixPath;
	*fIdentity = identity;
	fPath.Clear();
	if (!fPosixPath.empty())
		XMacFile::GetFilePathFromPosixPath(fPosixPath.c_str(), true, fPath);
}

VError XMacStagedFolder::MakeBeside(const VFilePath& target)
{
	_Take(std::string(), plat::EntryIdentity());
	const std::string to = XMacFilePath::ToSystemFolderPath(target);
	if (to.empty() || !target.IsFolder())
		return MakePosixError(EINVAL);
	std::string made;
	plat::EntryIdentity identity;
	const int error = plat::MakeFolderBeside(to.c_str(), made, identity);
	if (error == 0)
		_Take(made, identity);
	return MakePosixError(error);
}

VError XMacStagedFolder::OpenInto(XMacOpenFolder& into) const
{
	if (!IsMade())
		return MakePosixError(ENOENT);
	VFolderIdentity expected;
	expected.fDevice = fIdentity->device;
	expected.fInode = fIdentity->inode;
	// The path may lead through a link by now: the folder reached is compared with the one made.
	VError opened = into.OpenChecked(fPosixPath, expected);
	if (opened == VE_OK && !plat::IsIdentityAt(*fIdentity, AT_FDCWD, fPosixPath.c_str()))
	{
		into.Close();
		opened = MakePosixError(ESTALE);
	}
	return opened;
}

void XMacStagedFolder::TakeBack()
{
	if (!IsMade())
		return;
	plat::RemovalOptions options;
	options.onlyIf = *fIdentity;
	plat::RemoveTree(fPosixPath.c_str(), options, nullptr);
}

VError XMacStagedFolder::RemoveEmpty()
{
	if (!IsMade())
		return MakePosixError(ENOENT);
	return MakePosixError(plat::RemoveProvedEntry(fPosixPath, *fIdentity, AT_REMOVEDIR));
}

VError XMacStagedFolder::PutInPlace(const VFilePath& target, VFilePath& old, VError& removal, XMacRemovalStop& stop)
{
	old.Clear();
	removal = VE_OK;
	stop = XMacRemovalStop();
	const std::string to = XMacFilePath::ToSystemFolderPath(target);
	if (!IsMade() || to.empty())
		return MakePosixError(EINVAL);
	std::string aside;
	plat::EntryIdentity former;
	plat::EntryIdentity placed = *fIdentity;
	const int error = plat::PutInPlace(fPosixPath.c_str(), placed, to.c_str(), aside, &former, fTarget.get());
	if (error != 0)
		return MakePosixError(error);
	// Now at the target: the copy is known there by what it is, as it was beside it.
	_Take(to.size() > 1 && to.back() == '/' ? to.substr(0, to.size() - 1) : to, placed);
	XMacFile::GetFilePathFromPosixPath(aside.c_str(), true, old);
	plat::RemovalOptions options;
	options.onlyIf = former;
	plat::RemovalFailure failure;
	removal = MakePosixError(plat::RemoveTree(aside.c_str(), options, &failure));
	TakeRemovalStop(failure, &stop);
	return VE_OK;
}

}  // namespace velk
