/*
 * Answers questions about bundle paths by asking the file system, not by comparing texts: whether
 * one folder is or lies inside another, where a symbolic link leads, and whether a mount sits at a
 * path. Each method converts its VFilePath to a system folder path first and treats an empty
 * conversion as a failure. Methods that allocate return false or an empty VString instead of
 * throwing when memory runs short. GetLinkedPlace follows a chain of links one hop at a time and
 * hands over to GetLinkedFolder when a link's text ends in "." or "..".
 */
#include "updater/mac/XPosixBundlePath.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <new>
#include <string>

#include "files/VFilePath.h"
#include "files/mac/XMacFilePath.h"
#include "kernel/intl/VTextConverters.h"
#include "kernel/strings/VString.h"
#include "platform/FileOperations.h"
#include "platform/TreeCopy.h"

namespace velk {

namespace {

// The path with every link and "." or ".." resolved; "" when it cannot be.
std::string Resolved(const std::string& path)
{
	// realpath with a null buffer allocates its result, which is freed below; it fails when any
	// component is missing, so a dangling path gives "".
	char* resolved = ::realpath(path.c_str(), nullptr);
	if (resolved == nullptr)
		return std::string();
	std::string text(resolved);
	::free(resolved);
	return text;
}

// Every folder path returned here goes through this form, ending in '/'; an empty text stays
// empty, so a failed Resolved passes through as "".
VString FromUTF8(std::string text)
{
	if (text.empty())
		return VString();
	if (text.back() != '/')
		text += '/';
	VString result;
	result.FromBlock(text.data(), text.size(), kCharSet_UTF8);
	return result;
}

// "folder" and "name" of a path without trailing slashes.
void SplitLast(const std::string& path, std::string& folder, std::string& name)
{
	// Examples: "a/b" gives folder "a" and name "b"; "/b" gives "/" and "b"; "b" alone gives "."
	// and "b".
	const size_t slash = path.rfind('/');
	folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
	name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool XPosixBundlePath::IsSameOrInside(const VFilePath& folder, const VFilePath& container)
{
	try
	{
		const std::string folderPath = XMacFilePath::ToSystemFolderPath(folder);
		const std::string containerPath = XMacFilePath::ToSystemFolderPath(container);
		// A bundle that cannot be reached lies nowhere: only folders that stand are compared.
		struct stat status;
		// The stat only checks that folder can be reached; the comparison itself is left to
		// plat::IsSameOrInsideFolder.
		return !folderPath.empty() && !containerPath.empty() && ::stat(folderPath.c_str(), &status) == 0 &&
			plat::IsSameOrInsideFolder(folderPath.c_str(), containerPath.c_str());
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
}

VString XPosixBundlePath::GetLinkedFolder(const VFilePath& path)
{
	try
	{
		const std::string system = XMacFilePath::ToSystemFolderPath(path);
		struct stat entry;
		struct stat target;
		// lstat tells whether the last name is itself a link; stat then follows the whole chain,
		// so a dangling link or a link to a file ends here.
		if (system.empty() || ::lstat(system.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode) ||
			::stat(system.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
			return VString();
		std::string resolved = Resolved(system);
		if (resolved.empty())
			return VString();
		if (resolved.back() != '/')
			resolved += '/';
		VString text;
		text.FromBlock(resolved.data(), resolved.size(), kCharSet_UTF8);
		return text;
	}
	catch (const std::bad_alloc&)
	{
		return VString();
	}
}

}  // namespace velk

namespace velk {

VString XPosixBundlePath::GetLinkedPlace(const VFilePath& path)
{
	constexpr int kMostLinks = 40;  // as the system allows in one lookup
	try
	{
		std::string current = XMacFilePath::ToSystemFolderPath(path);
		// Trailing slashes would make lstat follow a final link, so they are dropped; "/" alone is
		// kept.
		while (current.size() > 1 && current.back() == '/')
			current.pop_back();
		// The loop runs at most kMostLinks + 1 times; a chain still going after that is treated as
		// a loop.
		for (int hops = 0; !current.empty() && hops <= kMostLinks; ++hops)
		{
			struct stat entry;
			if (::lstat(current.c_str(), &entry) != 0)
				return hops > 0 && errno == ENOENT ? FromUTF8(current) : VString();
			if (!S_ISLNK(entry.st_mode))
				return hops > 0 && S_ISDIR(entry.st_mode) ? FromUTF8(Resolved(current)) : VString();
			// A link's st_size is its text's length; the extra byte lets a read filling the whole
			// buffer be refused as cut short. A size of 0 falls back to 4096.
			std::string target(size_t(entry.st_size > 0 ? entry.st_size : 4096) + 1, '\0');
			const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
			if (length <= 0 || size_t(length) >= target.size())
				return VString();
			target.resize(size_t(length));
			std::string folder;
			std::string name;
			SplitLast(current, folder, name);
			// Example: link "/a/b/l" with text "../c" becomes "/a/b/../c", split into folder
			// "/a/b/.." and name "c"; the folder resolves to "/a", so the next hop looks at
			// "/a/c".
			if (target[0] != '/')
				target = folder + "/" + target;
			while (target.size() > 1 && target.back() == '/')
				target.pop_back();
			SplitLast(target, folder, name);
			if (name == "." || name == "..")
				return GetLinkedFolder(path);
			const std::string resolvedFolder = Resolved(folder);
			if (resolvedFolder.empty())
				return VString();
			// Avoids "//name" when the folder resolves to the root.
			current = resolvedFolder == "/" ? "/" + name : resolvedFolder + "/" + name;
		}
		return VString();
	}
	catch (const std::bad_alloc&)
	{
		return VString();
	}
}

bool XPosixBundlePath::IsMountPoint(const VFilePath& path)
{
	const std::string system = XMacFilePath::ToSystemFolderPath(path);
	struct statx status;
	if (system.empty() || ::statx(AT_FDCWD, system.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0)
		return false;
	// The attribute is used only when the mask says this kernel reports it.
	if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
		return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
	// A kernel without the flag: another file system there shows as another device than its folder's.
	struct stat folder;
	return ::stat(plat::ParentFolderOf(system).c_str(), &folder) == 0 &&
		folder.st_dev != makedev(status.stx_dev_major, status.stx_dev_minor);
}

}  // namespace velk
