#include "updater/mac/XPosixBundleSwap.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "files/VFilePath.h"
#include "files/mac/XMacFilePath.h"
#include "kernel/strings/VString.h"
#include "platform/Bundle.h"
#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/JournalFile.h"
#include "platform/ProcFiles.h"
#include "platform/ProcessSessions.h"
#include "platform/Rename.h"
#include "platform/StWritableFolder.h"
#include "platform/Trash.h"
#include "platform/UserInfo.h"
#include "platform/TreeCopy.h"

namespace velk {

namespace {

constexpr uint64 kProvenIdentity = uint64(1) << 63;

std::string SystemPath(const VFilePath& path)
{
	return XMacFilePath::ToSystemFolderPath(path);
}

// A record's texts with '\\', '\n' and '=' escaped, so that any name fits on its line.
std::string Escaped(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	for (char c : text)
	{
		if (c == '\\')
			out += "\\\\";
		else if (c == '\n')
			out += "\\n";
		else if (c == '=')
			out += "\\e";
		else
			out += c;
	}
	return out;
}

std::string Unescaped(const std::string& text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); ++i)
	{
		if (text[i] != '\\' || i + 1 == text.size())
		{
			out += text[i];
			continue;
		}
		const char next = text[++i];
		out += next == 'n' ? '\n' : next == 'e' ? '=' : next;
	}
	return out;
}

// The account name of the user, or the number when it has none.
std::string UserName(uid_t user)
{
	std::string name;
	return plat::GetAccountNameOf(unsigned(user), name) ? name : "user " + std::to_string(user);
}

}  // namespace

XPosixBundleSwap::Identity XPosixBundleSwap::GetIdentity(const VFilePath& path)
{
	Identity identity;
	struct stat status;
	const std::string system = SystemPath(path);
	if (!system.empty() && ::lstat(system.c_str(), &status) == 0)
	{
		identity.fDevice = uint64(status.st_dev) + 1;  // never both 0 for an entry that exists
		identity.fInode = uint64(status.st_ino);
	}
	return identity;
}

namespace {

// The identity of the entry whose status is given: its inode with its birth time, else with its generation,
// asked of descriptor (open on that entry, -1 for none), folded into one number (FNV-1a), only ever compared
// for equality. Marked proven when a birth time or a generation took part.
uint64 FoldIdentity(const struct statx& entry, int descriptor)
{
	uint64 stamp = 0;
	char kind = 0;
	int generation = 0;
	if ((entry.stx_mask & STATX_BTIME) != 0 && (entry.stx_btime.tv_sec != 0 || entry.stx_btime.tv_nsec != 0))
	{
		kind = 'b';
		stamp = uint64(entry.stx_btime.tv_sec) * 1000000000u + entry.stx_btime.tv_nsec;
	}
	else if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETVERSION, &generation) == 0)
	{
		kind = 'g';
		stamp = uint64(unsigned(generation));
	}
	uint64 hash = 0xcbf29ce484222325ull;
	for (const uint64 part : {uint64(entry.stx_ino), uint64(kind), stamp})
	{
		for (int shift = 0; shift < 64; shift += 8)
		{
			hash ^= (part >> shift) & 0xff;
			hash *= 0x100000001b3ull;
		}
	}
	hash = kind != 0 ? hash | kProvenIdentity : hash & ~kProvenIdentity;
	return hash != 0 ? hash : 1;
}

}  // namespace

uint64 XPosixBundleSwap::GetIdentityInFolder(const VFilePath& path)
{
	const std::string system = SystemPath(path);
	struct statx entry;
	struct stat folder;
	if (system.empty() || ::statx(AT_FDCWD, system.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &entry) != 0 ||
		::stat(plat::ParentFolderOf(system).c_str(), &folder) != 0 ||
		makedev(entry.stx_dev_major, entry.stx_dev_minor) != folder.st_dev)
		return 0;
	// Opened only to ask for a generation where there is no birth time; a folder or a file, never a device
	// or a pipe, which an open may act on.
	int descriptor = -1;
	if (((entry.stx_mask & STATX_BTIME) == 0 || (entry.stx_btime.tv_sec == 0 && entry.stx_btime.tv_nsec == 0)) &&
		(S_ISDIR(entry.stx_mode) || S_ISREG(entry.stx_mode)))
	{
		descriptor = ::open(system.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		struct stat opened;
		if (descriptor >= 0 && (::fstat(descriptor, &opened) != 0 || opened.st_ino != entry.stx_ino))
		{
			::close(descriptor);
			descriptor = -1;
		}
	}
	const uint64 identity = FoldIdentity(entry, descriptor);
	if (descriptor >= 0)
		::close(descriptor);
	return identity;
}

uint64 XPosixBundleSwap::GetIdentityOf(int descriptor)
{
	struct statx entry;
	if (descriptor < 0 || ::statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &entry) != 0)
		return 0;
	return FoldIdentity(entry, descriptor);
}

bool XPosixBundleSwap::IsProvenIdentity(uint64 identity)
{
	return (identity & kProvenIdentity) != 0;
}

VError XPosixBundleSwap::Exchange(const VFilePath& first, const VFilePath& second)
{
	return MakePosixError(plat::ExchangePaths(SystemPath(first).c_str(), SystemPath(second).c_str()));
}

VError XPosixBundleSwap::RenameExclusive(const VFilePath& from, const VFilePath& to)
{
	return MakePosixError(plat::RenameExclusive(SystemPath(from).c_str(), SystemPath(to).c_str()));
}

VError XPosixBundleSwap::MakeFolder(const VFilePath& folder)
{
	return MakePosixError(plat::MakeFolder(SystemPath(folder).c_str(), 0700));
}

VError XPosixBundleSwap::SyncFileSystem(const VFilePath& folder)
{
	return MakePosixError(plat::SyncFileSystem(SystemPath(folder).c_str()));
}

VError XPosixBundleSwap::SyncFolder(const VFilePath& folder)
{
	return MakePosixError(plat::SyncFolder(SystemPath(folder).c_str()));
}

VError XPosixBundleSwap::SyncTrashFor(const VFilePath& path)
{
	return MakePosixError(plat::SyncTrashFor(SystemPath(path).c_str()));
}

int32 XPosixBundleSwap::GetRetryDelay(int32 milliseconds)
{
	return int32(plat::RetryDelayMs(int(milliseconds)));
}

VError XPosixBundleSwap::CopyTreeInPlace(const VFilePath& from, const VFilePath& to, VString& failedPath)
{
	std::string failed;
	const int result = plat::CopyTreeInPlace(SystemPath(from).c_str(), SystemPath(to).c_str(), &failed);
	failedPath = VString(failed.c_str());
	return MakePosixError(result);
}

VError XPosixBundleSwap::RemoveOrphanTrashInfo(const VFilePath& path)
{
	return MakePosixError(plat::RemoveOrphanTrashRecords(SystemPath(path).c_str()));
}

int64 XPosixBundleSwap::CountEntries(const VFilePath& folder)
{
	const std::string root = SystemPath(folder);
	return root.empty() ? 0 : int64(plat::CountTreeEntries(root.c_str()));
}

namespace {

// The names of the folder's entries, in directory order; empty when it cannot be read.
std::vector<std::string> NamesIn(const std::string& folder)
{
	std::vector<std::string> names;
	DIR* listing = ::opendir(folder.c_str());
	if (listing == nullptr)
		return names;
	while (const dirent* entry = ::readdir(listing))
	{
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
			names.emplace_back(entry->d_name);
	}
	::closedir(listing);
	return names;
}

}  // namespace

std::vector<std::string> XPosixBundleSwap::ListNames(const VFilePath& folder)
{
	return NamesIn(SystemPath(folder));
}

bool XPosixBundleSwap::IsExecutableFile(const VString& posixPath)
{
	std::string path;
	if (!XMacFilePath::ToSystemPath(posixPath, path) || path.empty())
		return false;
	struct stat status;
	if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0 ||
		::access(path.c_str(), X_OK) != 0)
		return false;
	// A file that a power loss left empty, or that is no program at all, would only fail once installed.
	const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (descriptor < 0)
		return false;
	char head[4] = {};
	ssize_t got;
	do
		got = ::pread(descriptor, head, sizeof(head), 0);
	while (got < 0 && errno == EINTR);
	::close(descriptor);
	return (got == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (got >= 2 && head[0] == '#' && head[1] == '!');
}

bool XPosixBundleSwap::IsWholeBundle(const VFilePath& bundle, const VFilePath& place)
{
	const std::string folder = SystemPath(bundle);
	const std::string placeFolder = SystemPath(place);
	struct stat status;
	if (folder.empty() || placeFolder.empty() || ::stat((folder + "/Contents/Info.plist").c_str(), &status) != 0 ||
		!S_ISREG(status.st_mode))
		return false;
	try
	{
		return !plat::Bundle(folder).GetExecutablePath(placeFolder).empty();
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
}

bool XPosixBundleSwap::KeepsRenamedContents(const VFilePath& folder, VError& refusal)
{
	refusal = VE_OK;
	const std::string root = SystemPath(folder);
	const std::string contents = root + "/Contents";
	const std::string aside = root + "/.Contents.velk-renamed";
	struct stat status;
	if (root.empty() || ::lstat(contents.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
		return true;
	// Such a file system empties the renamed folder itself: its own listing tells, without a walk of the tree.
	std::vector<std::string> before = NamesIn(contents);
	// A read-only up-to-date bundle gives its mode to the copy: the renames within it need it writable.
	const plat::StWritableFolder writable(root);
	const int error = plat::RenameThereAndBack(contents.c_str(), aside.c_str());
	refusal = MakePosixError(error);
	std::vector<std::string> after = NamesIn(contents);
	std::sort(before.begin(), before.end());
	std::sort(after.begin(), after.end());
	return error == 0 && after == before;
}

int32 XPosixBundleSwap::GetCurrentProcessID()
{
	return int32(::getpid());
}

uint64 XPosixBundleSwap::GetProcessStartTime(int32 pid)
{
	return uint64(plat::ReadProcessStart(int(pid)));
}

std::string XPosixBundleSwap::GetBootID()
{
	std::string boot = plat::ReadTextFile("/proc/sys/kernel/random/boot_id", 64);
	while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
		boot.pop_back();
	return boot;
}

bool XPosixBundleSwap::IsOwnPlainFolder(const VFilePath& path)
{
	const std::string system = SystemPath(path);
	struct statx status;
	if (system.empty() || ::statx(AT_FDCWD, system.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0 ||
		!S_ISDIR(status.stx_mode) || status.stx_uid != ::geteuid())
		return false;
	if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
		return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
	// A kernel without the mount flag: another file system mounted there shows as another device.
	struct stat folder;
	return ::stat(plat::ParentFolderOf(system).c_str(), &folder) == 0 && folder.st_dev == makedev(status.stx_dev_major, status.stx_dev_minor);
}

bool XPosixBundleSwap::IsPlainFolder(const VFilePath& path)
{
	struct stat status;
	const std::string system = SystemPath(path);
	return !system.empty() && ::lstat(system.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int64 XPosixBundleSwap::GetChangeTime(const VFilePath& path)
{
	struct stat status;
	const std::string system = SystemPath(path);
	if (system.empty() || ::lstat(system.c_str(), &status) != 0)
		return 0;
	return int64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

XPosixSwapLockFile::XPosixSwapLockFile(const VFilePath& path)
	: fPath(XMacFilePath::ToSystemPath(path))
	, fFile(new (std::nothrow) plat::JournalFile(fPath))
{
}

XPosixSwapLockFile::~XPosixSwapLockFile()
{
	delete fFile;
}

VError XPosixSwapLockFile::Lock(int32 waitMs, bool& waited)
{
	waited = false;
	return MakePosixError(fFile != nullptr ? fFile->Lock(int(waitMs), waited) : ENOMEM);
}

void XPosixSwapLockFile::Unlock()
{
	if (fFile != nullptr)
		fFile->Unlock();
}

bool XPosixSwapLockFile::IsLocked() const
{
	return fFile != nullptr && fFile->IsLocked();
}

bool XPosixSwapLockFile::IsReadOnly() const
{
	return fFile != nullptr && fFile->IsReadOnly();
}

bool XPosixSwapLockFile::FolderTakesNoEntry(VError error) const
{
	const int code = int(ERRCODE_NUMBER(error));
	if (ERRCODE_SIGNATURE(error) != kPOSIX_SIGNATURE ||
		(code != EACCES && code != EROFS && code != EPERM && code != ENOENT))
		return false;
	struct stat status;
	return !fPath.empty() && ::lstat(fPath.c_str(), &status) != 0 && errno == ENOENT;
}

std::string XPosixSwapLockFile::DescribeEntry() const
{
	struct stat status;
	if (fPath.empty() || ::lstat(fPath.c_str(), &status) != 0)
		return std::string("no entry that can be reached: ") + std::strerror(fPath.empty() ? EINVAL : errno);
	const char* kind = S_ISLNK(status.st_mode) ? "a link" : S_ISDIR(status.st_mode) ? "a folder" :
		S_ISFIFO(status.st_mode) ? "a pipe" : S_ISSOCK(status.st_mode) ? "a socket" :
		S_ISREG(status.st_mode) ? (status.st_nlink > 1 ? "a file with several names" : "a file") : "a device";
	char mode[8];
	std::snprintf(mode, sizeof(mode), "%04o", unsigned(status.st_mode & 07777));
	return std::string(kind) + " of " + UserName(status.st_uid) + ", " + mode;
}

std::string XPosixSwapLockFile::DescribeFailure(VError error) const
{
	const std::string cause = ERRCODE_SIGNATURE(error) == kPOSIX_SIGNATURE ? std::strerror(int(ERRCODE_NUMBER(error)))
																		   : "error " + std::to_string(int32(error));
	struct stat status;
	if (fPath.empty() || ::lstat(fPath.c_str(), &status) != 0)
		return cause;
	return DescribeEntry() + " (" + cause + ")";
}

std::string XPosixSwapLockFile::GetOwnerName() const
{
	struct stat status;
	return !fPath.empty() && ::lstat(fPath.c_str(), &status) == 0 ? UserName(status.st_uid) : std::string();
}

std::map<std::string, std::string> XPosixSwapLockFile::Read(bool* torn, bool* unreadable) const
{
	std::map<std::string, std::string> record;
	std::string text;
	bool tornSlot = false;
	const bool read = fFile != nullptr && fFile->Read(text, tornSlot) == 0;
	if (!read)
		text.clear();
	if (torn != nullptr)
		*torn = tornSlot;
	if (unreadable != nullptr)
		*unreadable = fFile != nullptr && fFile->WasFound() && (!read || !fFile->HasRecord());
	// "name=value" lines.
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);)
	{
		const size_t equal = line.find('=');
		if (equal != std::string::npos)
			record[Unescaped(line.substr(0, equal))] = Unescaped(line.substr(equal + 1));
	}
	return record;
}

VError XPosixSwapLockFile::Write(const std::map<std::string, std::string>& record)
{
	std::string text;
	for (const auto& [name, value] : record)
		text += Escaped(name) + "=" + Escaped(value) + "\n";
	return MakePosixError(fFile != nullptr ? fFile->Write(text) : EBADF);
}

VError XPosixSwapLockFile::Remove()
{
	return MakePosixError(fFile != nullptr ? fFile->Remove() : 0);
}

}  // namespace velk
