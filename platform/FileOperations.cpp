#include "platform/FileOperations.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/EntryIdentity.h"
#include "platform/ExtendedAttributes.h"
#include "platform/KeptCopy.h"
#include "platform/ProvedEntries.h"
#include "platform/Rename.h"
#include "platform/StDescriptor.h"
#include "platform/TestFaults.h"
#include "platform/UnixRights.h"
#include "platform/WriteSiblings.h"

namespace plat {

namespace {

#ifdef VELK_TEST_HOOKS
std::atomic<int> sFaultStep{int(WriteStep::kNone)};
std::atomic<int> sFaultError{0};
std::atomic<int> sLockWaitMs{-1};

int WriteLockWaitMs()
{
	const int armed = sLockWaitMs.load();
	return armed >= 0 ? armed : kWriteLockWaitMs;
}

int InjectedFault(WriteStep step)
{
	if (sFaultStep.load() == int(step))
		return sFaultError.load();
	// A full disk armed from the environment refuses the bytes, not the file's making.
	return step == WriteStep::kWrite ? EnvironmentWriteFault() : 0;
}
#else
enum class WriteStep
{
	kCreate,
	kWrite,
	kRename
};

constexpr int InjectedFault(WriteStep)
{
	return 0;
}

constexpr int WriteLockWaitMs()
{
	return kWriteLockWaitMs;
}
#endif

int WriteAllBytes(int descriptor, const void* bytes, size_t size, size_t* done = nullptr)
{
	const char* next = static_cast<const char*>(bytes);
	const char* const end = next + size;
	int error = 0;
	while (next < end)
	{
		ssize_t written = write(descriptor, next, size_t(end - next));
		if (written < 0)
		{
			if (errno == EINTR)
				continue;
			error = errno;
			break;
		}
		next += written;
	}
	if (done != nullptr)
		*done = size_t(next - static_cast<const char*>(bytes));
	return error;
}

int WriteAll(int descriptor, const void* bytes, size_t size)
{
	if (int fault = InjectedFault(WriteStep::kWrite))
		return fault;
	if (int error = WriteAllBytes(descriptor, bytes, size))
		return error;
	return fsync(descriptor) == 0 ? 0 : errno;
}

// The replaced file's owner and group on the sibling, as far as the process may give them: root gives
// both, another user only a group it belongs to. Answers whether both were given; what is refused stays
// the process's own.
bool KeepOwner(int descriptor, const struct stat& status)
{
	if (fchown(descriptor, status.st_uid, status.st_gid) == 0)
		return true;
	return errno == EPERM && fchown(descriptor, uid_t(-1), status.st_gid) == 0 && status.st_uid == geteuid();
}

// The replaced file's extended attributes (its ACL included) on the sibling. One the process may read but
// not write (a capability without the privilege to set it) stays behind: the write itself goes on.
void KeepExtendedAttributes(const char* from, int descriptor)
{
	std::vector<char> names;
	std::vector<char> value;
	// The marks of this layer's own siblings and kept copies belong to the file replaced, not to the new one.
	CopyExtendedAttributes(-1, from, descriptor, nullptr, false, false, names, value,
		[](const char* name) { return std::strcmp(name, kSiblingMark) != 0 && std::strcmp(name, kKeptCopyPointer) != 0; });
}

// Where a whole-content write lands: what a plain open for writing of the path reaches.
struct WriteTarget
{
	std::string path;  // links followed
	bool exists = false;
	struct stat status = {};
};

// The link's text, read in full.
int ReadLinkText(const std::string& path, std::string& text)
{
	std::vector<char> buffer(256);
	for (;;)
	{
		const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
		if (length < 0)
			return errno;
		if (size_t(length) < buffer.size())
		{
			text.assign(buffer.data(), size_t(length));
			return 0;
		}
		buffer.resize(buffer.size() * 2);
	}
}

// Follows path as a plain open does. Only the absence of the last name reached (the path's own, or a
// dangling link's target), in a folder that exists, means "no file yet": target.path then names where the
// file is made. Any other failure to reach it is the errno a plain open gives.
int FindWriteTarget(const char* path, WriteTarget& target)
{
	const StDescriptor reached(open(path, O_PATH | O_CLOEXEC));
	if (reached.Get() >= 0)
	{
		if (fstat(reached.Get(), &target.status) != 0)
			return errno;
		char resolved[PATH_MAX];
		if (realpath(path, resolved) == nullptr)
			return errno;
		target.path = resolved;
		target.exists = true;
		return 0;
	}
	if (errno != ENOENT)
		return errno;
	std::string current = path;
	for (int hops = 0; hops < 40; ++hops)
	{
		struct stat status;
		if (lstat(current.c_str(), &status) == 0)
		{
			// Made since the open looked: the open's answer stands.
			if (!S_ISLNK(status.st_mode))
				return ENOENT;
			std::string text;
			if (int error = ReadLinkText(current, text))
				return error;
			current = !text.empty() && text[0] == '/' ? text : ParentFolderOf(current) + "/" + text;
			continue;
		}
		if (errno != ENOENT)
			return errno;
		struct stat folder;
		if (stat(ParentFolderOf(current).c_str(), &folder) != 0)
			return errno;
		if (!S_ISDIR(folder.st_mode))
			return ENOTDIR;
		target.path = current;
		return 0;
	}
	return ELOOP;
}

// The name of the entry at path in its folder.
std::string LastName(std::string path)
{
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the process may make, rename and remove hidden siblings in the folder open at folder: it may write
// there, and the folder is neither append-only (a sibling made could never go) nor immutable.
bool FolderTakesSiblings(int folder, const std::string& folderPath)
{
	if (faccessat(AT_FDCWD, folderPath.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
		return false;
	int flags = 0;
	if (ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0)
		return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
	// A folder reached without reading tells its flags through statx.
	struct statx status;
	if (statx(folder, "", AT_EMPTY_PATH, 0, &status) != 0)
		return false;
	const uint64_t refusing = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
	return (status.stx_attributes_mask & refusing) != refusing || (status.stx_attributes & refusing) == 0;
}

// Takes the file's exclusive lock (flock), waiting at most the bound for those who hold it: anyone who may
// open the file can. EBUSY once the bound has passed; 0 also where the file system has no such locks.
int LockWithinBound(int file)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteLockWaitMs());
	int pause = 1;
	for (;;)
	{
		if (flock(file, LOCK_EX | LOCK_NB) == 0)
			return 0;
		if (errno == EINTR)
			continue;
		if (errno != EWOULDBLOCK)
			return 0;
		const auto now = std::chrono::steady_clock::now();
		if (now >= deadline)
			return EBUSY;
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
		usleep(useconds_t(std::min<long long>(pause, left + 1)) * 1000);
		pause = std::min(pause * 2, 50);
	}
}

// The file open at file as the same file open for reading through its name in the folder open at folder,
// with its identity: -1 where it cannot be read or proved the same file (no birth time).
int OpenForReading(int file, int folder, const std::string& name, KeptFileIdentity& identity)
{
	StDescriptor reading(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	struct stat written;
	struct stat read;
	if (reading.Get() < 0 || fstat(file, &written) != 0 || fstat(reading.Get(), &read) != 0 || written.st_ino != read.st_ino ||
		written.st_dev != read.st_dev || GetFileIdentity(file, identity) != 0)
		return -1;
	return std::exchange(reading.Out(), -1);
}

// Settles the kept copy that a stopped write in place of the file open at file left, wherever it was made,
// before any write of the file: its pointer says where (one fgetxattr for a file without one). A file that
// cannot be read here cannot be compared with it: the kept copy is then named and goes, as one the file's
// change keeps from being put back, since this write replaces the whole content anyway.
int SettleKeptCopyBefore(int file, int folder, const std::string& name, std::string* left)
{
	if (file < 0 || fgetxattr(file, kKeptCopyPointer, nullptr, 0) <= 0)
		return 0;
	if (int error = LockWithinBound(file))
		return error;
	KeptFileIdentity identity;
	const StDescriptor reading(OpenForReading(file, folder, name, identity));
	if (reading.Get() < 0 && GetFileIdentity(file, identity) != 0)
		return 0;
	return SettleKeptCopyOf(file, reading.Get(), identity, left);
}

// Writes as a plain write does, where no sibling can serve: the file open at file (or, when it is -1, made
// as name in the folder open at folder) is emptied, given the new size and written. A kept copy the file
// names is settled first, so that it can never act on the content written here.
int WritePlainly(int file, int folder, const std::string& name, const void* bytes, size_t size, std::string* left)
{
	if (int error = SettleKeptCopyBefore(file, folder, name, left))
		return error;
	StDescriptor made;
	if (file < 0)
	{
		made.Out() = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
		if (made.Get() < 0)
			return errno;
		file = made.Get();
	}
	else if (ftruncate(file, 0) != 0 || lseek(file, 0, SEEK_SET) != 0)
	{
		return errno;
	}
	StopIfArmed("content-cut", name);
	if (ftruncate(file, off_t(size)) != 0)
		return errno;
	if (int error = WriteAll(file, bytes, size))
		return error;
	StopIfArmed("content-written", name);
	return made.Get() >= 0 ? FlushFolder(folder) : 0;
}

// Writes a file with several names in place, so that every name shows the new content; a new file renamed
// over one name would leave the others with the old. The former content is first kept (KeptCopy.h),
// flushed, and put back when the write fails, so every name then still shows it; the kept copy goes once the
// file holds the whole new content, or the former again. A writer killed meanwhile leaves it for the next
// write of the file, through any of its names, or the next sweep of the folder. Where the file cannot be
// read, its identity proved, or the kept copy marked, nothing can be kept: it is written plainly.
int WriteInPlace(int file, int folder, const std::string& folderPath, const std::string& name, const void* bytes,
	size_t size, std::string* left)
{
	// This layer's writers of the file take turns: a kept copy holds a whole former content, never another
	// writer's half.
	if (int error = LockWithinBound(file))
		return error;
	KeptFileIdentity identity;
	const StDescriptor former(OpenForReading(file, folder, name, identity));
	if (former.Get() < 0)
		return WritePlainly(file, folder, name, bytes, size, left);
	if (int error = SettleKeptCopyOf(file, former.Get(), identity, left))
		return error;
	if (int fault = InjectedFault(WriteStep::kCreate))
		return fault;
	KeptCopy kept;
	const int made = kept.Make(folder, folderPath, name, former.Get(), file, identity, bytes, size);
	if (made == ENOTSUP)
		return WritePlainly(file, folder, name, bytes, size, left);
	if (made != 0)
		return made;
	StopIfArmed("content-kept", name);
	// From the start, wherever putting back an earlier kept copy left the descriptor.
	int error = ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0 ? 0 : errno;
	StopIfArmed("content-cut", name);
	if (error == 0)
		error = WriteAll(file, bytes, size);
	if (error == 0)
		StopIfArmed("content-written", name);
	// Not put back: the lock goes with the descriptor, and the next write of the file puts it back.
	if (error != 0 && kept.PutBack(file) != 0)
		return error;
	const int flushed = kept.Retire(file);
	return error != 0 ? error : flushed;
}

// Puts the sibling open at sibling in the place of name, in the folder open at folder, and makes sure what
// arrived is the sibling: in a folder others may write, the sibling's name may have been given to another
// entry meanwhile. Where a file stood (replaced, whose status is given, open at replacedFile or -1), the two
// are exchanged, what arrived checked (and exchanged back when it is not the sibling) and what left removed
// only when it is the file replaced. That file is marked replaced first, where a sweep can prove the mark,
// so that a writer killed before the removal leaves nothing unmarked at the sibling's name. Elsewhere, and
// where the file system cannot exchange, a plain rename follows a check. ESTALE when another entry stood at
// the sibling's name (nothing of it stays at name).
int PutSiblingInPlace(int folder, const std::string& siblingName, int sibling, const std::string& name, const struct stat* replaced,
	int replacedFile)
{
	if (int fault = InjectedFault(WriteStep::kRename))
		return fault;
	const NamedEntry from{folder, siblingName, siblingName};
	const NamedEntry to{folder, name, name};
	// Exchanged only with the file replaced: whatever stands at name by now is replaced as a rename
	// replaces it (a folder refuses).
	EntryIdentity standing;
	if (replaced != nullptr && IdentityOfEntry(folder, name.c_str(), standing) && standing.device == uint64_t(replaced->st_dev) &&
		standing.inode == uint64_t(replaced->st_ino))
	{
		const bool marked = replacedFile >= 0 && MarkReplaced(replacedFile);
		const int exchanged = SwapChecked(from, sibling, to, -1);
		if (exchanged == 0)
		{
			StopIfArmed("content-exchanged", name);
			if (RemoveProvedEntry(folder, siblingName.c_str(), standing) == 0)
				return 0;
		}
		// Wherever the replaced file is now, it is no sibling of this write's.
		if (marked)
			fremovexattr(replacedFile, kSiblingMark);
		if (exchanged == 0)
			return 0;
		if (exchanged != EINVAL && exchanged != ENOENT && exchanged != ENOSYS)
			return exchanged;
	}
	if (!IsEntryAt(sibling, folder, siblingName.c_str()))
		return ESTALE;
	return MoveReplacingChecked(from, to, sibling);
}

// Makes the new sibling of a write: nameless where the file system allows it (name then stays empty), so
// that a writer stopped before LinkSibling leaves nothing; else named at once, and marked before anything is
// written. Answers 0 or the errno of the refused making.
int MakeWriteSibling(int folder, unsigned mode, std::string& name, StDescriptor& descriptor, int& markError)
{
	name.clear();
	const int error = CreateNamelessSibling(folder, mode, descriptor, markError);
	return error == EOPNOTSUPP ? CreateSibling(folder, mode, name, descriptor, markError) : error;
}

// Gives the nameless sibling open at descriptor a random name in the folder open at folder, another one
// while a name is taken (planted): 0, or the errno of the refused link.
int NameWriteSibling(int folder, int descriptor, std::string& name)
{
	for (int attempt = 0; attempt < 16; ++attempt)
	{
		const std::string candidate = NewSiblingName();
		const int error = LinkSibling(folder, descriptor, candidate);
		if (error == 0)
			name = candidate;
		if (error != EEXIST && error != EINTR)
			return error;
	}
	return EEXIST;
}

// Writes the bytes to a new sibling, gives it what the replaced file had, puts it in place of the target and
// flushes the folder. A kept copy that a stopped write in place left for the file is settled first.
int WriteThroughSibling(const WriteTarget& target, int file, int folder, const std::string& name, const void* bytes,
	size_t size, std::string* left)
{
	if (int error = SettleKeptCopyBefore(file, folder, name, left))
		return error;
	if (int fault = InjectedFault(WriteStep::kCreate))
		return fault;
	// Private while it fills; a new file gets 0666 less the umask from its making.
	std::string sibling;
	StDescriptor descriptor;
	int markError = 0;
	const unsigned mode = target.exists ? 0600 : 0666;
	int error = MakeWriteSibling(folder, mode, sibling, descriptor, markError);
	if (error != 0 && error != EEXIST)
	{
		// Stale siblings may hold what is missing (space, a quota).
		SweepStaleSiblings(folder, true);
		error = MakeWriteSibling(folder, mode, sibling, descriptor, markError);
	}
	if (error != 0)
		return error;
	StopIfArmed("content-sibling", name);
	error = WriteAll(descriptor.Get(), bytes, size);
	// After the bytes, which would clear set-id bits and capabilities. The owner first: a change of owner
	// clears the set-id bits, which the mode then gives back. The attributes last, so that no change of
	// owner drops a capability among them. A volume without Unix rights keeps its own.
	if (error == 0 && target.exists)
	{
		KeepOwner(descriptor.Get(), target.status);
		error = IgnoringWhatFileSystemLacks(fchmod(descriptor.Get(), target.status.st_mode & 07777), descriptor.Get(), nullptr);
		if (error == 0)
			KeepExtendedAttributes(target.path.c_str(), descriptor.Get());
	}
	if (error == 0 && sibling.empty())
		error = NameWriteSibling(folder, descriptor.Get(), sibling);
	if (error == 0)
		StopIfArmed("content-named", name);
	if (error == 0)
		error = PutSiblingInPlace(folder, sibling, descriptor.Get(), name, target.exists ? &target.status : nullptr, file);
	if (error != 0)
	{
		// A nameless sibling goes with its descriptor.
		if (!sibling.empty())
			RemoveSibling(folder, sibling, descriptor.Get());
		return error;
	}
	// The written file is no sibling any more.
	if (markError == 0)
		fremovexattr(descriptor.Get(), kSiblingMark);
	return FlushFolder(folder);
}

int ReplaceThroughSibling(const char* path, const void* bytes, size_t size, std::string* left)
{
	WriteTarget target;
	if (int error = FindWriteTarget(path, target))
		return error;
	if (target.exists && S_ISDIR(target.status.st_mode))
		return EISDIR;
	const bool regular = target.exists && S_ISREG(target.status.st_mode);
	// Refused where a plain open for writing is, with its errno: the rename needs only the folder's rights,
	// and would replace a read-only file. A running program's file, which a plain open refuses, is still
	// replaced whole.
	StDescriptor file;
	int openError = 0;
	if (regular)
	{
		file.Out() = open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		openError = file.Get() < 0 ? errno : 0;
		if (openError != 0 && openError != ETXTBSY)
			return openError;
		if (file.Get() >= 0 && fstat(file.Get(), &target.status) != 0)
			return errno;
	}
	else if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
	{
		return errno;
	}
	const std::string folderPath = ParentFolderOf(target.path);
	const std::string name = LastName(target.path);
	// One descriptor of the folder serves the sweep, the siblings, the rename and the flush.
	StDescriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (folder.Get() < 0)
		folder.Out() = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (folder.Get() < 0)
		return errno;
	// Where no sibling can be made and removed, or the rename would give another user's file to this process
	// (or is refused, in a sticky folder), the write is plain: never a sibling left that cannot go.
	const bool replaceable = !regular || target.status.st_uid == geteuid() || geteuid() == 0;
	if (!FolderTakesSiblings(folder.Get(), folderPath) || !replaceable)
		return regular && file.Get() < 0 ? openError : WritePlainly(file.Get(), folder.Get(), name, bytes, size, left);
	SweepStaleSiblings(folder.Get(), false);
	if (regular && target.status.st_nlink > 1)
		return file.Get() < 0 ? openError : WriteInPlace(file.Get(), folder.Get(), folderPath, name, bytes, size, left);
	return WriteThroughSibling(target, file.Get(), folder.Get(), name, bytes, size, left);
}

}  // namespace

std::string ParentFolderOf(std::string path)
{
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int GetPathInfo(const char* path, PathInfo* info)
{
	struct stat status;
	if (stat(path, &status) != 0)
		return errno;
	info->isFolder = S_ISDIR(status.st_mode);
	info->modifiedSeconds = int64_t(status.st_mtim.tv_sec);
	info->modifiedNanoseconds = int32_t(status.st_mtim.tv_nsec);
	info->accessedSeconds = int64_t(status.st_atim.tv_sec);
	info->accessedNanoseconds = int32_t(status.st_atim.tv_nsec);
	return 0;
}

int OpenFileForReading(const char* path, int* descriptor)
{
	*descriptor = open(path, O_RDONLY | O_CLOEXEC);
	return *descriptor >= 0 ? 0 : errno;
}

int GetOpenFileSize(int descriptor, uint64_t* size)
{
	struct stat status;
	if (fstat(descriptor, &status) != 0)
		return errno;
	if (S_ISDIR(status.st_mode))
		return EISDIR;
	*size = uint64_t(status.st_size);
	return 0;
}

int ReadOpenFile(int descriptor, void* buffer, size_t size, size_t* bytesRead)
{
	char* next = static_cast<char*>(buffer);
	*bytesRead = 0;
	while (*bytesRead < size)
	{
		ssize_t count = read(descriptor, next + *bytesRead, size - *bytesRead);
		if (count < 0)
		{
			if (errno == EINTR)
				continue;
			return errno;
		}
		if (count == 0)
			break;
		*bytesRead += size_t(count);
	}
	return 0;
}

void CloseFile(int descriptor)
{
	RetryingClose(descriptor);
}

int GetOpenFileStatus(int descriptor, OpenFileStatus* status)
{
	struct statx found;
	if (statx(descriptor, "", AT_EMPTY_PATH, STATX_SIZE | STATX_NLINK | STATX_BTIME, &found) == 0)
	{
		status->size = uint64_t(found.stx_size);
		status->links = uint64_t(found.stx_nlink);
		status->birthKnown = (found.stx_mask & STATX_BTIME) != 0;
		status->birthSeconds = status->birthKnown ? int64_t(found.stx_btime.tv_sec) : 0;
		status->birthNanoseconds = status->birthKnown ? int32_t(found.stx_btime.tv_nsec) : 0;
		return 0;
	}
	if (errno != ENOSYS)
		return errno;
	// A kernel without statx tells no birth.
	struct stat plain;
	if (fstat(descriptor, &plain) != 0)
		return errno;
	*status = OpenFileStatus();
	status->size = uint64_t(plain.st_size);
	status->links = uint64_t(plain.st_nlink);
	return 0;
}

int RetryingFlock(int descriptor, int operation)
{
	int result;
	do
		result = flock(descriptor, operation);
	while (result != 0 && errno == EINTR);
	return result == 0 ? 0 : errno;
}

int AppendToOpenFile(int descriptor, const void* bytes, size_t size, size_t* written)
{
	return WriteAllBytes(descriptor, bytes, size, written);
}

int ReplaceFileContent(const char* path, const void* bytes, size_t size, std::string* keptCopyLeft)
{
	try
	{
		if (keptCopyLeft != nullptr)
			keptCopyLeft->clear();
		return ReplaceThroughSibling(path, bytes, size, keptCopyLeft);
	}
	catch (const std::bad_alloc&)
	{
		return ENOMEM;
	}
}

int MakeFolder(const char* path, unsigned mode)
{
	RecordCall("mkdir", path);
	return mkdir(path, mode_t(mode)) == 0 ? 0 : errno;
}

int SetMarkOf(int descriptor, const char* name, const std::string& value, const std::string& path)
{
	StopIfArmed("mark", path);
	return fsetxattr(descriptor, name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

namespace {

// Runs flush (fsync or syncfs) on a descriptor of the folder at path, recorded as operation once done.
int FlushThroughFolder(const char* path, const char* operation, int (*flush)(int))
{
	const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0)
		return errno;
	const int error = flush(folder) == 0 ? 0 : errno;
	RetryingClose(folder);
	if (error == 0)
		RecordCall(operation, path);
	return error;
}

}  // namespace

int SyncFolder(const char* path)
{
	StopIfArmed("sync", path);
	return FlushThroughFolder(path, "sync", fsync);
}

int SyncFileSystem(const char* path)
{
	return FlushThroughFolder(path, "syncfs", syncfs);
}

#ifdef VELK_TEST_HOOKS
void SetWriteFaultForTesting(WriteStep step, int errorNumber)
{
	sFaultError.store(errorNumber);
	sFaultStep.store(int(step));
}

void SetWriteLockWaitForTesting(int milliseconds)
{
	sLockWaitMs.store(milliseconds);
}
#endif

}  // namespace plat
