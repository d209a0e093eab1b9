/*
 * Holds one folder descriptor per object and does every listing, opening, copy and removal
 * relative to it, so later steps of a walk act on the folder that was opened, whatever its path
 * names now. Open starts from a path. OpenSub, MakeSub, OpenSame, OpenParent and OpenChecked
 * derive new descriptors from a held one or a path; the last three compare device and inode
 * through TakeChecked. Each opening closes the old descriptor only once the new one is in hand, so
 * a failed opening leaves the object as it was.
 */
#include "files/mac/XMacOpenFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacFilePath.h"
#include "files/mac/XMacStagedFolder.h"
#include "platform/CopyHolders.h"
#include "platform/EntryIdentity.h"
#include "platform/FolderWalk.h"
#include "platform/TreeCopy.h"
#include "platform/TreeRemoval.h"

namespace velk {

XMacOpenFolder::~XMacOpenFolder()
{
	// -1 marks no descriptor, so only a held one is closed.
	if (fDescriptor >= 0)
		::close(fDescriptor);
}

VError XMacOpenFolder::Open(const VFilePath& path)
{
	const std::string text = XMacFilePath::ToSystemPath(path);
	// A path that cannot be converted answers EINVAL before any system call.
	if (text.empty())
		return MakePosixError(EINVAL);
	const int descriptor = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (descriptor < 0)
		return MakePosixError(errno);
	// The old descriptor goes only after the new one opened.
	if (fDescriptor >= 0)
		::close(fDescriptor);
	fDescriptor = descriptor;
	return VE_OK;
}

VError XMacOpenFolder::OpenSub(const XMacOpenFolder& parent, const std::string& name, bool follow)
{
	int descriptor = -1;
	int error = 0;
	if (follow)
	{
		// With follow, openat follows a final link to a folder.
		descriptor = ::openat(parent.fDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		error = descriptor < 0 ? errno : 0;
	}
	else
		error = plat::OpenSubFolder(parent.fDescriptor, name.c_str(), false, descriptor);
	if (error != 0)
		return MakePosixError(error);
	if (fDescriptor >= 0)
		::close(fDescriptor);
	fDescriptor = descriptor;
	return VE_OK;
}

VError XMacOpenFolder::MakeSub(const XMacOpenFolder& parent, const std::string& name)
{
	// mkdirat fails with EEXIST for any entry at name, so an existing folder is never adopted. The
	// folder made stays if the opening below fails.
	if (::mkdirat(parent.fDescriptor, name.c_str(), 0755) != 0)
		return MakePosixError(errno);
	return OpenSub(parent, name, false);
}

namespace {

// Takes descriptor as the folder's own when it is the folder expected; else closes it: ESTALE.
int TakeChecked(int descriptor, const VFolderIdentity& expected, int& into)
{
	// Reads errno at once; the open call in the argument runs just before this body.
	if (descriptor < 0)
		return errno;
	struct stat status;
	// A folder swapped at the path gives another inode: the new descriptor is closed, into is left
	// as it was, and the answer is ESTALE.
	if (::fstat(descriptor, &status) != 0 || uint64(status.st_dev) != expected.fDevice || uint64(status.st_ino) != expected.fInode)
	{
		::close(descriptor);
		return ESTALE;
	}
	if (into >= 0)
		::close(into);
	into = descriptor;
	return 0;
}

}  // namespace

VError XMacOpenFolder::OpenSame(const XMacOpenFolder& other)
{
	// Reopening "." gives a fresh descriptor with its own lifetime, checked against other's
	// identity.
	return MakePosixError(TakeChecked(::openat(other.fDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), other.GetIdentity(), fDescriptor));
}

VError XMacOpenFolder::OpenParent(const XMacOpenFolder& child, const VFolderIdentity& expected)
{
	// For a child reached through a link, ".." is the link target's parent, which the identity
	// check tells apart from the expected one.
	return MakePosixError(TakeChecked(::openat(child.fDescriptor, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC), expected, fDescriptor));
}

VError XMacOpenFolder::OpenChecked(const std::string& path, const VFolderIdentity& expected)
{
	return MakePosixError(TakeChecked(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), expected, fDescriptor));
}

void XMacOpenFolder::Close()
{
	if (fDescriptor >= 0)
		::close(fDescriptor);
	fDescriptor = -1;
}

bool XMacOpenFolder::IsShortOfDescriptors(VError error)
{
	// EMFILE is the process's descriptor limit, ENFILE the system's.
	return error == MakePosixError(EMFILE) || error == MakePosixError(ENFILE);
}

VFolderIdentity XMacOpenFolder::GetIdentity() const
{
	VFolderIdentity identity;
	struct stat status;
	// Stays zeros when the object is not open or fstat fails.
	if (fDescriptor >= 0 && ::fstat(fDescriptor, &status) == 0)
	{
		identity.fDevice = uint64(status.st_dev);
		identity.fInode = uint64(status.st_ino);
	}
	return identity;
}

VError XMacOpenFolder::List(std::vector<std::string>& folders, std::vector<std::string>& others) const
{
	folders.clear();
	others.clear();
	std::vector<plat::FolderEntry> entries;
	// The listing's error is kept and answered after the entries already read are sorted.
	const int error = plat::ListFolder(fDescriptor, entries);
	for (plat::FolderEntry& entry : entries)
	{
		bool isFolder = entry.kind == plat::EntryKind::kFolder;
		// When the listing gives no kind, the entry itself is asked without following links; an
		// entry gone meanwhile is dropped.
		if (entry.kind == plat::EntryKind::kUnknown && !HasEntry(entry.name, false, isFolder))
			continue;  // gone since it was listed
		(isFolder ? folders : others).push_back(std::move(entry.name));
	}
	return MakePosixError(error);
}

bool XMacOpenFolder::HasEntry(const std::string& name, bool follow, bool& isFolder) const
{
	struct stat status;
	isFolder = false;
	// Without follow a link to a folder is seen as a link, so isFolder stays false.
	if (::fstatat(fDescriptor, name.c_str(), &status, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
		return false;
	isFolder = S_ISDIR(status.st_mode);
	return true;
}

VError XMacOpenFolder::CopyEntry(const std::string& name, const std::string& from, const std::string& to, bool replace) const
{
	return MakePosixError(XMacFile::_RunCopyOrMove([&]() { return plat::CopyFileFrom(fDescriptor, name.c_str(), from.c_str(), to.c_str(), replace); }));
}

VError XMacOpenFolder::CopyTree(const std::string& from, const std::string& to) const
{
	return MakePosixError(XMacFile::_RunCopyOrMove([&]() { return plat::CopyTreeFrom(fDescriptor, from.c_str(), to.c_str()); }));
}

VError XMacOpenFolder::CopyTreeBeside(const std::string& from, const std::string& to, XMacStagedFolder& staging) const
{
	plat::EntryIdentity identity;
	plat::CopyHolder& holder = staging._Holder();
	const int error = XMacFile::_RunCopyOrMove([&]() { return plat::CopyTreeBesideFrom(fDescriptor, from.c_str(), to.c_str(), holder, identity); });
	// staging is told the identity whether or not the copy succeeded.
	staging._Made(identity);
	return MakePosixError(error);
}

VError XMacOpenFolder::RemoveSub(const std::string& name, const std::string& path, XMacRemovalStop& stop) const
{
	// Reset first, and the removal runs with default options.
	stop = XMacRemovalStop();
	plat::RemovalFailure failure;
	const int error = plat::RemoveTreeAt(fDescriptor, name.c_str(), path, plat::RemovalOptions(), &failure);
	TakeRemovalStop(failure, &stop);
	return MakePosixError(error);
}

VError XMacOpenFolder::IsInside(const std::string& target, bool& inside) const
{
	return MakePosixError(plat::HoldsFolderOrParent(target.c_str(), fDescriptor, inside));
}

std::string XMacOpenFolder::PathTo(const std::string& name, const std::string& fallback) const
{
	return plat::PathBelow(fDescriptor, name, fallback);
}

}  // namespace velk
