#include "updater/mac/XPosixOwnEntry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "files/mac/XMacFilePath.h"
#include "kernel/strings/VString.h"
#include "platform/Bundle.h"
#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/Rename.h"
#include "platform/TestFaults.h"
#include "platform/Trash.h"
#include "platform/TreeCopy.h"
#include "platform/TreeRemoval.h"
#include "platform/UserInfo.h"
#include "updater/mac/XPosixBundleSwap.h"

namespace velk {

namespace {

// How long before the mkdir a folder may seem born and still be the one made: file times come from a clock
// that may lag the one read here by a tick.
constexpr int64 kBirthSlackNs = 50 * 1000 * 1000;

std::string SystemPath(const VFilePath& path)
{
	return XMacFilePath::ToSystemFolderPath(path);
}

std::string NameIn(const std::string& path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The account name of the user, or the number when it has none.
std::string UserName(uid_t user)
{
	std::string name;
	return plat::GetAccountNameOf(unsigned(user), name) ? name : "user " + std::to_string(user);
}

// The attribute of kind's mark for this user: trusted ones only root can set, on any folder; user ones
// whoever may write the folder.
std::string MarkName(EBundleOwnEntry kind)
{
	const char* mark = kBundleOwnEntries[kind].fMark;
	return mark == nullptr ? std::string() : std::string(::geteuid() == 0 ? "trusted." : "user.") + mark;
}

bool IsUnsupported(int error)
{
	return error == ENOTSUP || error == EOPNOTSUPP;
}

// Whether no one but its owner may write the entry: the mode's group and other write bits (an access list
// shows its mask there).
bool IsSealed(const struct statx& status)
{
	return (status.stx_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool Status(int descriptor, struct statx& status)
{
	return ::statx(descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) == 0;
}

// The root of another mount: by the kernel's flag where it gives it, else by a device other than the
// folder's.
bool IsMountRoot(const struct statx& status, int folder)
{
	if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
		return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
	struct stat parent;
	return ::fstat(folder, &parent) != 0 || parent.st_dev != makedev(status.stx_dev_major, status.stx_dev_minor);
}

int OpenParent(const std::string& system)
{
	return ::open(plat::ParentFolderOf(system).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

XPosixOwnEntry::~XPosixOwnEntry()
{
	_Close();
}

XPosixOwnEntry::XPosixOwnEntry(XPosixOwnEntry&& other) noexcept
	: fFolder(std::exchange(other.fFolder, -1))
	, fEntry(std::exchange(other.fEntry, -1))
	, fName(std::move(other.fName))
	, fPath(other.fPath)
{
}

XPosixOwnEntry& XPosixOwnEntry::operator=(XPosixOwnEntry&& other) noexcept
{
	if (this != &other)
	{
		_Close();
		fFolder = std::exchange(other.fFolder, -1);
		fEntry = std::exchange(other.fEntry, -1);
		fName = std::move(other.fName);
		fPath = other.fPath;
	}
	return *this;
}

void XPosixOwnEntry::_Close()
{
	if (fEntry >= 0)
		::close(fEntry);
	if (fFolder >= 0)
		::close(fFolder);
	fEntry = -1;
	fFolder = -1;
}

VError XPosixOwnEntry::_OpenIn(const VFilePath& path, int flags)
{
	_Close();
	const std::string system = SystemPath(path);
	const std::string name = NameIn(system);
	if (system.empty() || name.empty() || name == "." || name == "..")
		return MakePosixError(EINVAL);
	fFolder = OpenParent(system);
	if (fFolder < 0)
		return MakePosixError(errno);
	do
		fEntry = ::openat(fFolder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
	while (fEntry < 0 && errno == EINTR);
	if (fEntry < 0)
	{
		int error = errno;
		struct stat status;
		// A link met where a folder is asked for answers as a link, whatever the open made of it.
		if (error == ENOTDIR && ::fstatat(fFolder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
			error = ELOOP;
		_Close();
		return MakePosixError(error);
	}
	fName = name;
	fPath = path;
	return VE_OK;
}

VError XPosixOwnEntry::Open(const VFilePath& path)
{
	return _OpenIn(path, O_RDONLY | O_DIRECTORY);
}

VError XPosixOwnEntry::MakeStaging(const VFilePath& path)
{
	_Close();
	struct timespec before;
	::clock_gettime(CLOCK_REALTIME_COARSE, &before);
	const VError made = XPosixBundleSwap::MakeFolder(path);
	if (made != VE_OK)
		return made;
	// Between the mkdir and the open another user who may write the folder can put another entry at the
	// name: only a folder empty and this user's, born since where the file system tells births, is taken for
	// it (a volume without modes gives every folder its mount's).
	const VError opened = Open(path);
	if (opened != VE_OK)
		return opened == MakePosixError(ENOENT) || opened == MakePosixError(ELOOP) || opened == MakePosixError(ENOTDIR)
			? MakePosixError(ESTALE)
			: opened;
	struct statx status;
	std::vector<plat::FolderEntry> entries;
	const int64 born = int64(before.tv_sec) * 1000000000 + before.tv_nsec - kBirthSlackNs;
	const bool fresh = Status(fEntry, status) && status.stx_uid == ::geteuid() &&
		((status.stx_mask & STATX_BTIME) == 0 ||
			int64(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec >= born) &&
		plat::ListFolder(fEntry, entries) == 0 && entries.empty();
	if (!fresh)
	{
		_Close();
		return MakePosixError(ESTALE);
	}
	// Held until this process lets it go or ends: a sweep that can take it knows the maker is gone.
	VError error = ::flock(fEntry, LOCK_EX | LOCK_NB) == 0 ? VE_OK : MakePosixError(errno);
	if (error == VE_OK)
		error = Mark(eOwnStaging);
	if (error != VE_OK)
	{
		std::string ignored;
		Delete(ignored);
		_Close();
	}
	return error;
}

uint64 XPosixOwnEntry::GetIdentity() const
{
	struct statx status;
	struct stat folder;
	if (fEntry < 0 || !Status(fEntry, status) || ::fstat(fFolder, &folder) != 0 ||
		folder.st_dev != makedev(status.stx_dev_major, status.stx_dev_minor))
		return 0;
	return XPosixBundleSwap::GetIdentityOf(fEntry);
}

VFilePath XPosixOwnEntry::GetCurrentPath() const
{
	const std::string now = fEntry >= 0 ? plat::PathOfDescriptor(fEntry) : std::string();
	if (now.empty() || now.front() != '/')
		return fPath;
	const VFilePath path(VString((now + "/").c_str()), FPS_POSIX);
	return path.IsValid() ? path : fPath;
}

bool XPosixOwnEntry::IsAt(const VFilePath& path) const
{
	const std::string system = SystemPath(path);
	if (fEntry < 0 || system.empty())
		return false;
	const int folder = OpenParent(system);
	if (folder < 0)
		return false;
	const bool at = plat::IsEntryAt(fEntry, folder, NameIn(system).c_str());
	::close(folder);
	return at;
}

bool XPosixOwnEntry::IsRunners() const
{
	struct statx status;
	return fEntry >= 0 && Status(fEntry, status) && S_ISDIR(status.stx_mode) && status.stx_uid == ::geteuid() &&
		!IsMountRoot(status, fFolder);
}

bool XPosixOwnEntry::HoldsApplication(const VFilePath& place, std::string& cause) const
{
	cause.clear();
	struct stat status;
	if (fEntry < 0 || ::fstat(fEntry, &status) != 0 || !S_ISDIR(status.st_mode))
	{
		cause = "it is not a folder";
		return false;
	}
	const int contents = ::openat(fEntry, "Contents", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	const bool plist = contents >= 0 && ::fstatat(contents, "Info.plist", &status, AT_SYMLINK_NOFOLLOW) == 0 &&
		S_ISREG(status.st_mode);
	if (contents >= 0)
		::close(contents);
	if (!plist)
	{
		cause = "it holds no Contents/Info.plist";
		return false;
	}
	// Read through the descriptor, so that what is judged is the folder open here, whatever its name leads to now.
	try
	{
		const std::string through = "/proc/self/fd/" + std::to_string(fEntry);
		if (!plat::Bundle(through).GetExecutablePath(SystemPath(place)).empty())
			return true;
	}
	catch (const std::bad_alloc&)
	{
	}
	cause = "it holds no executable that its Contents/Info.plist names";
	return false;
}

bool XPosixOwnEntry::Proves(EBundleOwnEntry kind, uint64 recorded)
{
	const unsigned proofs = kBundleOwnEntries[kind].fProofs;
	struct statx status;
	if (fEntry < 0 || !Status(fEntry, status) || !S_ISDIR(status.stx_mode))
		return false;
	if ((proofs & kProofRunners) != 0 && !IsRunners())
		return false;
	if ((proofs & kProofSealed) != 0 && ::geteuid() != 0 && !IsSealed(status))
		return false;
	const uint64 identity = (proofs & (kProofIdentity | kProofMark)) != 0 ? GetIdentity() : 0;
	if ((proofs & kProofIdentity) != 0 && (recorded == 0 || identity != recorded || !XPosixBundleSwap::IsProvenIdentity(identity)))
		return false;
	if ((proofs & kProofEmpty) != 0)
	{
		std::vector<plat::FolderEntry> entries;
		if (plat::ListFolder(fEntry, entries) != 0 || !entries.empty())
			return false;
	}
	if ((proofs & kProofMark) != 0)
	{
		char value[128];
		const ssize_t size = ::fgetxattr(fEntry, MarkName(kind).c_str(), value, sizeof(value));
		if (identity == 0 || size < 0 || std::string(value, size_t(size)) != std::to_string(identity))
			return false;
	}
	// A folder a live process holds is its maker's still, marked or not.
	if ((proofs & kProofFree) != 0 && ::flock(fEntry, LOCK_EX | LOCK_NB) != 0)
		return false;
	return true;
}

VError XPosixOwnEntry::Mark(EBundleOwnEntry kind)
{
	const std::string name = MarkName(kind);
	struct statx status;
	if (fEntry < 0 || name.empty() || !Status(fEntry, status))
		return MakePosixError(EBADF);
	// A mark of the user namespace proves nothing on a folder that others may write, nor later.
	if (::geteuid() != 0 && (!IsSealed(status) || status.stx_uid != ::geteuid()))
		return MakePosixError(EPERM);
	const std::string value = std::to_string(GetIdentity());
	const int error = plat::SetMarkOf(fEntry, name.c_str(), value, SystemPath(fPath));
	return error == 0 || IsUnsupported(error) ? VE_OK : MakePosixError(error);
}

bool XPosixOwnEntry::CanBearMarks() const
{
	char value[1];
	return fEntry >= 0 && (::fgetxattr(fEntry, MarkName(eOwnStaging).c_str(), value, 0) >= 0 || !IsUnsupported(errno));
}

VError XPosixOwnEntry::ClearMarks()
{
	if (fEntry < 0)
		return MakePosixError(EBADF);
	for (int kind = 0; kind < eOwnEntryCount; ++kind)
	{
		const std::string name = MarkName(EBundleOwnEntry(kind));
		if (!name.empty() && ::fremovexattr(fEntry, name.c_str()) != 0 && errno != ENODATA && !IsUnsupported(errno))
			return MakePosixError(errno);
	}
	return VE_OK;
}

uint32 XPosixOwnEntry::GetMode() const
{
	struct statx status;
	return fEntry >= 0 && Status(fEntry, status) ? uint32(status.stx_mode & 07777) : 0;
}

VError XPosixOwnEntry::SetMode(uint32 mode)
{
	if (fEntry < 0)
		return MakePosixError(EBADF);
	// A volume without Unix modes refuses the change, and has no modes to keep.
	if (::fchmod(fEntry, mode_t(mode)) == 0 || errno == ENOSYS || IsUnsupported(errno))
		return VE_OK;
	return MakePosixError(errno);
}

VError XPosixOwnEntry::RenameTo(const VFilePath& to, bool& putBack, const std::string& aside, bool* setAside)
{
	putBack = false;
	if (setAside != nullptr)
		*setAside = false;
	const std::string target = SystemPath(to);
	const std::string name = NameIn(target);
	if (fEntry < 0 || target.empty() || name.empty() || name == "." || name == "..")
		return MakePosixError(EINVAL);
	const int folder = OpenParent(target);
	if (folder < 0)
		return MakePosixError(errno);
	bool wentAside = false;
	const int error = plat::RenameChecked(plat::NamedEntry{fFolder, fName, SystemPath(fPath)},
		plat::NamedEntry{folder, name, target}, fEntry, aside, putBack, wentAside);
	if (setAside != nullptr)
		*setAside = wentAside;
	if (error != 0)
	{
		::close(folder);
		return MakePosixError(error);
	}
	::close(fFolder);
	fFolder = folder;
	fName = name;
	fPath = to;
	return VE_OK;
}

VError XPosixOwnEntry::ExchangeWith(XPosixOwnEntry& other, bool& putBack)
{
	putBack = false;
	if (fEntry < 0 || other.fEntry < 0)
		return MakePosixError(EBADF);
	const int error = plat::ExchangeChecked(plat::NamedEntry{fFolder, fName, SystemPath(fPath)}, fEntry,
		plat::NamedEntry{other.fFolder, other.fName, SystemPath(other.fPath)}, other.fEntry, &putBack);
	if (error != 0)
		return MakePosixError(error);
	std::swap(fFolder, other.fFolder);
	std::swap(fName, other.fName);
	std::swap(fPath, other.fPath);
	return VE_OK;
}

VError XPosixOwnEntry::MoveToTrash(VFilePath& placed, std::string& trash, std::string& cause, const std::string& aside,
	std::string& arrival)
{
	trash.clear();
	cause.clear();
	arrival.clear();
	if (fEntry < 0)
		return MakePosixError(EBADF);
	plat::TrashOutcome outcome;
	const int error = plat::MoveToTrashAt(fFolder, fName.c_str(), fEntry, SystemPath(fPath).c_str(), &outcome, aside);
	trash = outcome.trash;
	arrival = outcome.arrival;
	if (error == 0)
	{
		placed = VFilePath(VString((outcome.placed + "/").c_str()), FPS_POSIX);
		fPath = placed;
		fName = NameIn(outcome.placed);
		const int folder = ::open(plat::ParentFolderOf(outcome.placed).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		::close(fFolder);
		fFolder = folder;
		return VE_OK;
	}
	const std::string quoted = "'" + outcome.trash + "'";
	switch (outcome.cause)
	{
		case plat::TrashCause::kOtherOwner:
			cause = "the Trash of this volume, " + quoted + ", belongs to another user";
			break;
		case plat::TrashCause::kLink:
			cause = "the Trash of this volume, " + quoted + ", is a symbolic link";
			break;
		case plat::TrashCause::kNotFolder:
			cause = "the Trash of this volume, " + quoted + ", is not a folder";
			break;
		case plat::TrashCause::kNotArrived:
			if (outcome.arrival.empty())
				cause = "another entry took its name on the way to the Trash, and was put back";
			else if (outcome.arrivalInTrash)
				cause = "another entry took its name on the way to the Trash, and could not be put back: it stays in the "
					"Trash at '" + outcome.arrival + "', with its record";
			else
				cause = "another entry took its name on the way to the Trash, and could not be put back: it was set aside "
					"at " + outcome.arrival;
			break;
		case plat::TrashCause::kNotTrash:
			cause = "the Trash of this volume, " + quoted + ", cannot be used: no Trash of this user's was made there (" +
				outcome.detail + ")";
			break;
		default:
			cause = error == EXDEV ? "the Trash " + quoted + " is on another file system"
								   : (outcome.trash.empty() ? std::string() : "the Trash " + quoted + ": ") + std::strerror(error);
			break;
	}
	return MakePosixError(error);
}

VError XPosixOwnEntry::Delete(std::string& reason)
{
	reason.clear();
	if (fEntry < 0)
		return MakePosixError(EBADF);
	const std::string path = SystemPath(fPath);
	// Its own to empty: a read-only copy is given its owner's bits first, through the descriptor.
	const uint32 mode = GetMode();
	if ((mode & S_IRWXU) != S_IRWXU)
		SetMode(mode | S_IRWXU);
	plat::RemovalOptions options;
	options.forced = true;
	plat::RemovalFailure failure;
	const int emptied = plat::RemoveContentsThrough(fEntry, path, options, &failure);
	if (emptied != 0)
	{
		const std::string now = plat::PathOfDescriptor(fEntry);
		reason = std::string(std::strerror(emptied)) + (failure.path.empty() ? std::string() : " (" + failure.path + ")") + "; " +
			std::to_string(now.empty() ? 0 : plat::CountTreeEntries(now.c_str())) + " entries are left";
		return MakePosixError(emptied);
	}
	// Another user who may write the folder could have exchanged the name since: only while it still leads
	// here does it go (what such a user can exchange in, they could remove themselves).
	if (!plat::IsEntryAt(fEntry, fFolder, fName.c_str()))
	{
		reason = "its contents were deleted, but " + path + " is now " + Describe(fPath) + ", which is left as it is";
		return MakePosixError(ESTALE);
	}
	if (::unlinkat(fFolder, fName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
	{
		reason = std::strerror(errno);
		return MakePosixError(errno);
	}
	return VE_OK;
}

VError XPosixOwnEntry::CopyInto(const VFilePath& from, VString& failedPath)
{
	failedPath.Clear();
	if (fEntry < 0)
		return MakePosixError(EBADF);
	std::string failed;
	const int result = plat::CopyTreeInto(SystemPath(from).c_str(), fEntry, SystemPath(fPath).c_str(), &failed);
	failedPath = VString(failed.c_str());
	return MakePosixError(result);
}

bool XPosixOwnEntry::KeepsRenamedContents(VError& refusal)
{
	refusal = VE_OK;
	struct stat status;
	if (fEntry < 0 || ::fstatat(fEntry, "Contents", &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
		return true;
	auto names = [this]() {
		std::vector<std::string> listed;
		const int contents = ::openat(fEntry, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		std::vector<plat::FolderEntry> entries;
		if (contents >= 0 && plat::ListFolder(contents, entries) == 0)
		{
			for (const plat::FolderEntry& entry : entries)
				listed.push_back(entry.name);
		}
		if (contents >= 0)
			::close(contents);
		std::sort(listed.begin(), listed.end());
		return listed;
	};
	// Such a file system empties the renamed folder itself: its own listing tells, without a walk of the tree.
	const std::vector<std::string> before = names();
	// A read-only up-to-date bundle gives its mode to the copy: the renames within it need it writable.
	const uint32 mode = GetMode();
	if ((mode & S_IWUSR) == 0)
		SetMode(mode | S_IWUSR);
	const std::string path = SystemPath(fPath);
	const plat::NamedEntry contents{fEntry, "Contents", path + "/Contents"};
	const plat::NamedEntry aside{fEntry, ".Contents.velk-renamed", path + "/.Contents.velk-renamed"};
	plat::StopIfArmed("rename", contents.path);
	int error = renameat2(fEntry, contents.name.c_str(), fEntry, aside.name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
	if (error == EINVAL)
		error = ::renameat(fEntry, contents.name.c_str(), fEntry, aside.name.c_str()) == 0 ? 0 : errno;
	if (error == 0)
	{
		plat::StopIfArmed("rename", aside.path);
		error = ::renameat(fEntry, aside.name.c_str(), fEntry, contents.name.c_str()) == 0 ? 0 : errno;
	}
	if ((mode & S_IWUSR) == 0)
		SetMode(mode);
	refusal = MakePosixError(error);
	return error == 0 && names() == before;
}

std::string XPosixOwnEntry::Describe(const VFilePath& path)
{
	const std::string system = SystemPath(path);
	struct stat status;
	if (system.empty() || ::lstat(system.c_str(), &status) != 0)
		return std::string("no entry that can be reached: ") + std::strerror(system.empty() ? EINVAL : errno);
	const char* kind = S_ISLNK(status.st_mode) ? "a link" : S_ISDIR(status.st_mode) ? "a folder" :
		S_ISFIFO(status.st_mode) ? "a pipe" : S_ISSOCK(status.st_mode) ? "a socket" :
		S_ISREG(status.st_mode) ? (status.st_nlink > 1 ? "a file with several names" : "a file") : "a device";
	char mode[8];
	std::snprintf(mode, sizeof(mode), "%04o", unsigned(status.st_mode & 07777));
	return std::string(kind) + " of " + UserName(status.st_uid) + ", " + mode;
}

}  // namespace velk
