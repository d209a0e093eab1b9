/*
 * Carries out on Linux the file-system steps of the staged bundle swap: identities of entries,
 * exchanges and exclusive renames, flushes, process and boot facts, and the lock file whose record
 * holds the journal. Most methods convert their VFilePath with SystemPath, call a plat helper, and
 * wrap the errno-style code it returns with MakePosixError. An identity comes in two forms: device
 * and inode from lstat, or one folded number from statx that leaves the device out and marks in
 * its top bit whether a birth time or a generation took part. XPosixSwapLockFile owns a
 * plat::JournalFile and stores its record as escaped "name=value" lines.
 */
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
#include "updater/mac/XPosixOwnEntry.h"
#include "kernel/strings/VString.h"
#include "platform/Bundle.h"
#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/JournalFile.h"
#include "platform/ProcFiles.h"
#include "platform/ProcessSessions.h"
#include "platform/Random.h"
#include "platform/Rename.h"
#include "platform/Trash.h"
#include "platform/UserInfo.h"

namespace velk {

namespace {

// FoldIdentity always sets or clears this bit, so every folded identity says whether it is proven.
constexpr uint64 kProvenIdentity = uint64(1) << 63;

std::string SystemPath(const VFilePath& path)
{
	return XMacFilePath::ToSystemFolderPath(path);
}

// A record's texts with '\\', '\n' and '=' escaped, so that any name fits on its line.
std::string Escaped(const std::string& text)
{
	// Example: "a=b" becomes "a\eb", so the first '=' on a written line is always the one between
	// name and value.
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
		// A backslash at the very end is kept as is; after any other backslash the next character
		// is unescaped, "\\\\" giving a single backslash, so Unescaped undoes Escaped.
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
	// A uid without an account, such as 1001, gives "user 1001".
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
		// IsNone depends on this shift; equality is unaffected, since every identity here is
		// shifted alike.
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
	// A birth time of exactly zero counts as none, and the generation is tried instead.
	if ((entry.stx_mask & STATX_BTIME) != 0 && (entry.stx_btime.tv_sec != 0 || entry.stx_btime.tv_nsec != 0))
	{
		kind = 'b';
		// Example: 5 s and 7 ns give 5000000007.
		stamp = uint64(entry.stx_btime.tv_sec) * 1000000000u + entry.stx_btime.tv_nsec;
	}
	else if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETVERSION, &generation) == 0)
	{
		kind = 'g';
		stamp = uint64(unsigned(generation));
	}
	uint64 hash = 0xcbf29ce484222325ull;
	// The inode, the kind and the stamp are each fed low byte first, all eight bytes, so a birth
	// time and a generation with equal values still fold differently.
	for (const uint64 part : {uint64(entry.stx_ino), uint64(kind), stamp})
	{
		for (int shift = 0; shift < 64; shift += 8)
		{
			hash ^= (part >> shift) & 0xff;
			hash *= 0x100000001b3ull;
		}
	}
	// 0 is left for "no identity", so a fold that lands on 0 becomes 1, which has the proven bit
	// clear.
	hash = kind != 0 ? hash | kProvenIdentity : hash & ~kProvenIdentity;
	return hash != 0 ? hash : 1;
}

}  // namespace

uint64 XPosixBundleSwap::GetIdentityInFolder(const VFilePath& path)
{
	const std::string system = SystemPath(path);
	struct statx entry;
	struct stat folder;
	// An entry whose device differs from its folder's is another file system mounted there, which
	// gives 0.
	if (system.empty() || ::statx(AT_FDCWD, system.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &entry) != 0 ||
		::stat(plat::ParentFolderOf(system).c_str(), &folder) != 0 ||
		makedev(entry.stx_dev_major, entry.stx_dev_minor) != folder.st_dev)
		return 0;
	// Opened only to ask for a generation where there is no birth time; a folder or a file, never a device
	// or a pipe, which an open may act on.
	int descriptor = -1;
	// The open is only needed when no birth time took part, and only for folders and regular
	// files.
	if (((entry.stx_mask & STATX_BTIME) == 0 || (entry.stx_btime.tv_sec == 0 && entry.stx_btime.tv_nsec == 0)) &&
		(S_ISDIR(entry.stx_mode) || S_ISREG(entry.stx_mode)))
	{
		descriptor = ::open(system.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		struct stat opened;
		// If another entry took the name between statx and open, the descriptor is dropped and the
		// identity falls back to the inode alone, unproven.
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
	// With AT_EMPTY_PATH statx describes the descriptor itself, so no folder check can be made.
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

std::string XPosixBundleSwap::GetRandomTag()
{
	unsigned char bytes[4];
	plat::FillSecureRandom(bytes, sizeof(bytes));
	char tag[9];
	// Four bytes, two hex digits each, fill the eight digits; tag's ninth byte holds the
	// terminating NUL.
	std::snprintf(tag, sizeof(tag), "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
	return tag;
}

VError XPosixBundleSwap::RemoveOrphanTrashInfo(const VFilePath& path)
{
	return MakePosixError(plat::RemoveOrphanTrashRecords(SystemPath(path).c_str()));
}

namespace {

// The names of the folder's entries, in directory order; empty when it cannot be read.
std::vector<std::string> NamesIn(const std::string& folder)
{
	std::vector<std::string> names;
	DIR* listing = ::opendir(folder.c_str());
	if (listing == nullptr)
		return names;
	// A readdir error part way through ends the list with the names read so far.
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
	// The mode needs some execute bit set; access then asks whether this process may use it.
	if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0 ||
		::access(path.c_str(), X_OK) != 0)
		return false;
	// A file that a power loss left empty, or that is no program at all, would only fail once installed.
	const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (descriptor < 0)
		return false;
	char head[4] = {};
	ssize_t got;
	// The read is retried when a signal interrupts it.
	do
		got = ::pread(descriptor, head, sizeof(head), 0);
	while (got < 0 && errno == EINTR);
	::close(descriptor);
	// Two bytes suffice for "#!", but the ELF magic needs all four.
	return (got == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (got >= 2 && head[0] == '#' && head[1] == '!');
}

bool XPosixBundleSwap::IsWholeBundle(const VFilePath& bundle, const VFilePath& place)
{
	const std::string folder = SystemPath(bundle);
	const std::string placeFolder = SystemPath(place);
	struct stat status;
	// The Info.plist is checked first; plat::Bundle then finds the executable, and running out of
	// memory there gives false.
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
	// Read at most 64 bytes; the trailing newline and spaces are cut so the id compares as plain
	// text.
	std::string boot = plat::ReadTextFile("/proc/sys/kernel/random/boot_id", 64);
	while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
		boot.pop_back();
	return boot;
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
	// Example: 12 s and 3 ns give 12000000003.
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
	// Only POSIX codes that a refused creation can give qualify, and only when lstat then finds
	// nothing at the lock's path.
	if (ERRCODE_SIGNATURE(error) != kPOSIX_SIGNATURE ||
		(code != EACCES && code != EROFS && code != EPERM && code != ENOENT))
		return false;
	struct stat status;
	return !fPath.empty() && ::lstat(fPath.c_str(), &status) != 0 && errno == ENOENT;
}

std::string XPosixSwapLockFile::DescribeEntry() const
{
	return XPosixOwnEntry::Describe(VFilePath(VString(fPath.c_str()), FPS_POSIX));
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

VError XPosixSwapLockFile::SetAsideForeignEntry(const VFilePath& aside, std::string& described)
{
	described.clear();
	const std::string target = XMacFilePath::ToSystemPath(aside);
	const size_t slash = fPath.rfind('/');
	// Only a root run may set an entry aside; a path with no '/' has no folder to work in.
	if (::geteuid() != 0 || fPath.empty() || target.empty() || slash == std::string::npos)
		return MakePosixError(EPERM);
	// The folder is held as an O_PATH descriptor so that both names below are taken in that same
	// folder.
	const int folder = ::open(plat::ParentFolderOf(fPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0)
		return MakePosixError(errno);
	const std::string name = fPath.substr(slash + 1);
	// The entry itself, never followed nor opened for reading: a pipe cannot hold the run, nor a link lead
	// elsewhere.
	const int entry = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
	struct stat status;
	// Root's own entry goes aside only when it is a file that bears no mark of a lock file's making (a file
	// of root's given the lock's name by whoever may rename in the folder).
	int error = entry < 0 ? errno : ::fstat(entry, &status) != 0 ? errno :
		status.st_uid == 0 && (!S_ISREG(status.st_mode) || plat::JournalFile::BearsMark(entry)) ? EPERM : 0;
	if (error == 0)
	{
		// Described before the move, so the log tells what stood at the lock's name.
		described = DescribeEntry();
		// Both names lie in the same folder; the entry's descriptor is handed over so
		// plat::MoveChecked can tell whether the entry it moved is the one opened.
		error = plat::MoveChecked(plat::NamedEntry{folder, name, fPath},
			plat::NamedEntry{folder, target.substr(target.rfind('/') + 1), target}, entry);
	}
	if (entry >= 0)
		::close(entry);
	::close(folder);
	return MakePosixError(error);
}

std::map<std::string, std::string> XPosixSwapLockFile::Read(bool* torn, bool* unreadable) const
{
	std::map<std::string, std::string> record;
	std::string text;
	bool tornSlot = false;
	// A failed read leaves the text, and so the record, empty.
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
		// Lines without '=' are skipped; for a name given twice the last line wins.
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
