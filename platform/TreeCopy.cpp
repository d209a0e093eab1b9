// The copy of one entry (a regular file's bytes and metadata, a link, a special file) and the calls of
// TreeCopy.h built on it alone; the walk over whole trees is in TreeCopier.cpp.
#include "platform/TreeCopy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <deque>
#include <set>
#include <utility>
#include <new>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/EntryCopy.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/ProvedEntries.h"
#include "platform/Random.h"
#include "platform/Rename.h"
#include "platform/StDescriptor.h"
#include "platform/TestFaults.h"
#include "platform/TreeRemoval.h"
#include "platform/UnixRights.h"

namespace plat {

namespace copying {

#ifdef VELK_TEST_HOOKS
struct CopyHooks
{
	std::mutex fMutex;
	std::string fPath;
	int fError = 0;
};

CopyHooks& GetHooks()
{
	static CopyHooks hooks;
	return hooks;
}

int ParseErrorNumber(const std::string& text)
{
	if (text == "EIO")
		return EIO;
	if (text == "ENOSPC")
		return ENOSPC;
	return std::atoi(text.c_str());
}

int InjectedCopyFault(const std::string& source)
{
	StopIfArmed("copy", source);
	if (int error = EnvironmentCopyFault(source))
		return error;
	CopyHooks& hooks = GetHooks();
	{
		std::lock_guard<std::mutex> lock(hooks.fMutex);
		if (!hooks.fPath.empty())
			return source == hooks.fPath ? hooks.fError : 0;
	}
	const char* armed = std::getenv("VELK_COPY_FAULT");
	const char* colon = armed != nullptr ? std::strchr(armed, ':') : nullptr;
	if (colon == nullptr || source != colon + 1)
		return 0;
	return ParseErrorNumber(std::string(armed, colon));
}

// A full disk refuses the contents, after the file itself was made.
int InjectedWriteFault()
{
	return EnvironmentWriteFault();
}
#else
int InjectedCopyFault(const std::string&)
{
	return 0;
}

constexpr int InjectedWriteFault()
{
	return 0;
}
#endif

constexpr size_t kReadWriteBuffer = size_t(1) << 20;
constexpr size_t kRangeCopyChunk = size_t(1) << 30;

bool IsRefusal(int error)
{
	return error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV || error == EINVAL || error == ENOSYS || error == ENOTTY;
}

// Copies the bytes of in from offset at to the same offset of out, at most size of them, or up to the end
// of in when size is negative: inside the kernel where the file systems can, else by read and write.
int CopyRange(int in, int out, off_t at, off_t size, CopyMethods& methods, Scratch& scratch)
{
	off_t inAt = at;
	off_t outAt = at;
	const auto left = [&] { return size < 0 ? kRangeCopyChunk : size_t(std::min<off_t>(size - (inAt - at), off_t(kRangeCopyChunk))); };
	if (!methods.fNoRangeCopy.load(std::memory_order_relaxed))
	{
		bool copiedAny = false;
		while (left() > 0)
		{
			const ssize_t count = copy_file_range(in, &inAt, out, &outAt, left(), 0);
			if (count > 0)
			{
				copiedAny = true;
				continue;
			}
			if (count == 0)
				return 0;
			if (errno == EINTR)
				continue;
			if (copiedAny || !IsRefusal(errno))
				return errno;
			methods.fNoRangeCopy.store(true, std::memory_order_relaxed);
			break;
		}
		if (left() == 0)
			return 0;
	}
	scratch.fBytes.resize(kReadWriteBuffer);
	while (left() > 0)
	{
		const ssize_t count = pread(in, scratch.fBytes.data(), std::min(scratch.fBytes.size(), left()), inAt);
		if (count < 0)
		{
			if (errno == EINTR)
				continue;
			return errno;
		}
		if (count == 0)
			return 0;
		for (ssize_t done = 0; done < count;)
		{
			const ssize_t written = pwrite(out, scratch.fBytes.data() + done, size_t(count - done), outAt);
			if (written < 0)
			{
				if (errno == EINTR)
					continue;
				return errno;
			}
			done += written;
			outAt += written;
		}
		inAt += count;
	}
	return 0;
}

// A file with holes (fewer blocks than its size needs) is copied one data extent at a time, so that its
// holes stay holes: copy_file_range and write would fill them. Where the file system cannot say where the
// data lies, SEEK_DATA answers the whole file as data.
int CopySparseContent(int in, int out, off_t size, CopyMethods& methods, Scratch& scratch)
{
	for (off_t at = 0; at < size;)
	{
		const off_t data = lseek(in, at, SEEK_DATA);
		if (data < 0)
		{
			if (errno == ENXIO)
				break;  // holes to the end
			return errno;
		}
		off_t hole = lseek(in, data, SEEK_HOLE);
		if (hole < 0)
			return errno;
		hole = std::min(hole, size);
		if (hole <= data)
			break;
		if (int error = CopyRange(in, out, data, hole - data, methods, scratch))
			return error;
		at = hole;
	}
	return ftruncate(out, size) == 0 ? 0 : errno;
}

// Cloning shares the blocks on file systems that can; copy_file_range copies inside the kernel; read and
// write is what always works. A method is given up for the whole copy only when a file system refuses it.
// status is the source's.
int CopyContent(int in, int out, const struct stat& status, CopyMethods& methods, Scratch& scratch)
{
	if (int error = InjectedWriteFault())
		return error;
	if (!methods.fNoClone.load(std::memory_order_relaxed))
	{
		if (ioctl(out, FICLONE, in) == 0)
			return 0;
		if (IsRefusal(errno))
			methods.fNoClone.store(true, std::memory_order_relaxed);
	}
	if (status.st_size > 0 && off_t(status.st_blocks) * 512 < status.st_size)
		return CopySparseContent(in, out, status.st_size, methods, scratch);
	return CopyRange(in, out, 0, -1, methods, scratch);
}

int CopyOwner(int toFd, const char* to, const struct stat& status)
{
	if (geteuid() != 0)
		return 0;
	// A volume without owners keeps its own.
	const int result = toFd >= 0 ? fchown(toFd, status.st_uid, status.st_gid) : lchown(to, status.st_uid, status.st_gid);
	return IgnoringWhatFileSystemLacks(result, toFd, to);
}

int CopyTimes(int toFd, const char* to, const struct stat& status)
{
	const struct timespec times[2] = { status.st_atim, status.st_mtim };
	const int result = toFd >= 0 ? futimens(toFd, times) : utimensat(AT_FDCWD, to, times, AT_SYMLINK_NOFOLLOW);
	return result == 0 ? 0 : errno;
}

// The owner first, since chown clears the set-id bits and drops a file capability (security.capability);
// then the attributes, before the mode, which could forbid writing them; the times last, after everything
// that could touch them.
int CopyMetadata(int fromFd, const char* from, int toFd, const char* to, const struct stat& status, Scratch& scratch)
{
	const bool isLink = S_ISLNK(status.st_mode);
	int error = CopyOwner(toFd, to, status);
	// A user attribute that cannot be kept fails the copy rather than losing it quietly.
	if (error == 0)
		error = CopyExtendedAttributes(fromFd, from, toFd, to, isLink, true, scratch.fNames, scratch.fValue);
	if (error == 0 && !isLink)
	{
		const int result = toFd >= 0 ? fchmod(toFd, status.st_mode & 07777) : chmod(to, status.st_mode & 07777);
		error = IgnoringWhatFileSystemLacks(result, toFd, to);
	}
	if (error == 0)
		error = CopyTimes(toFd, to, status);
	return error;
}

// The source was opened without following a link and without blocking, and must still be a regular file: a
// FIFO put in its place would otherwise hang the copy.
int CopyOpenRegularFile(int in, const std::string& from, int out, const std::string& to, CopyMethods& methods, Scratch& scratch)
{
	struct stat status;
	int error = fstat(in, &status) == 0 ? 0 : errno;
	if (error == 0 && !S_ISREG(status.st_mode))
		error = ENOTSUP;
	if (error == 0)
		error = CopyContent(in, out, status, methods, scratch);
	if (error == 0)
		error = InjectedCopyFault(from);
	if (error == 0)
		error = CopyMetadata(in, from.c_str(), out, to.c_str(), status, scratch);
	return error;
}

// Copies the regular file from into out, a new file at to.
int CopyRegularFileInto(const CopySource& from, int out, const std::string& to, CopyMethods& methods, Scratch& scratch)
{
	const int in = openat(from.folder, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (in < 0)
		return errno;
	const int error = CopyOpenRegularFile(in, from.path, out, to, methods, scratch);
	RetryingClose(in);
	return error;
}

int CreateFile(const std::string& path, int* descriptor)
{
	*descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	return *descriptor >= 0 ? 0 : errno;
}

int ReadLinkTextAt(int folder, const char* name, const struct stat& status, std::string& text)
{
	// The size lstat gives may be short when the link is rewritten meanwhile: grow until the text fits.
	size_t size = size_t(status.st_size) + 1;
	for (;;)
	{
		text.resize(size);
		const ssize_t length = readlinkat(folder, name, text.data(), size);
		if (length < 0)
			return errno;
		if (size_t(length) < size)
		{
			text.resize(size_t(length));
			return 0;
		}
		size *= 2;
	}
}

bool IsSpecialFile(mode_t mode)
{
	return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

// Makes at to a new FIFO, socket or device like the one whose status is given, as `cp -a` does: a socket
// is a name only (nobody listens on the copy), a device is made only where the system lets this process
// (EPERM otherwise). The mode is set with the rest of the metadata.
int MakeSpecialFileAt(int folder, const char* name, const struct stat& status)
{
	const mode_t type = status.st_mode & S_IFMT;
	int result = 0;
	if (type == S_IFIFO)
		result = mkfifoat(folder, name, 0600);
	else if (type == S_IFSOCK)
		result = mknodat(folder, name, S_IFSOCK | 0600, 0);
	else if (type == S_IFCHR || type == S_IFBLK)
		result = mknodat(folder, name, type | 0600, status.st_rdev);
	else
		return ENOTSUP;
	return result == 0 ? 0 : errno;
}

std::string WithoutTrailingSlashes(const char* path)
{
	std::string text = path;
	while (text.size() > 1 && text.back() == '/')
		text.pop_back();
	return text;
}

std::string RandomSiblingName()
{
	return ".velk-copy-" + SecureRandomHex(16);
}

// Its folders may already have their final modes (0500): each is opened to its owner first, as a forced
// deletion does.
void RemoveBuiltTree(const std::string& path, const EntryIdentity& identity) noexcept
{
	try
	{
		RemovalOptions options;
		options.forced = true;
		options.onlyIf = identity;
		RemoveTree(path.c_str(), options, nullptr);
	}
	catch (...)
	{
	}
}

void RemoveBuiltContents(int folder, const std::string& path) noexcept
{
	try
	{
		RemovalOptions options;
		options.forced = true;
		RemoveContentsThrough(folder, path, options, nullptr);
	}
	catch (...)
	{
	}
}

int RenameIntoPlace(const std::string& built, const EntryIdentity& identity, const std::string& target, bool replace)
{
	if (!IsIdentityAt(identity, AT_FDCWD, built.c_str()))
		return ESTALE;
	const NamedEntry from{AT_FDCWD, built, built};
	const NamedEntry to{AT_FDCWD, target, target};
	struct stat old;
	EntryIdentity replaced;
	const bool replacing = replace && lstat(target.c_str(), &old) == 0 && IdentityOfEntry(target, replaced);
	struct stat made;
	if (replacing && lstat(built.c_str(), &made) == 0 && !S_ISDIR(made.st_mode) && !S_ISDIR(old.st_mode))
	{
		// Exchanged, so that the file replaced stays whole until what arrived is known to be the copy.
		const int exchanged = ExchangeChecked(to, nullptr, from, &identity);
		if (exchanged == 0)
		{
			RemoveProvedEntry(built, replaced);
			return 0;
		}
		if (exchanged != EINVAL)
			return exchanged;
	}
	// What arrives is looked at: an entry swapped in after the check goes back where it came from.
	return replace ? RenameReplacingChecked(from, to, identity) : RenameChecked(from, to, identity);
}

int CopyOneFile(const CopySource& source, const std::string& to, bool replace, std::string* failedPath)
{
	const std::string& from = source.path;
	Failure failure;
	struct stat status;
	if (fstatat(source.folder, source.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
		failure.Set(errno, from);
	else if (S_ISDIR(status.st_mode))
		failure.Set(EISDIR, from);
	else if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode) && !IsSpecialFile(status.st_mode))
		failure.Set(ENOTSUP, from);
	struct stat existing;
	if (!failure.HasFailed() && !replace && lstat(to.c_str(), &existing) == 0)
		failure.Set(EEXIST, to);
	if (failure.HasFailed())
		return failure.Report(failedPath);

	CopyMethods methods;
	Scratch scratch;
	std::string built;
	std::string text;
	if (S_ISLNK(status.st_mode))
	{
		if (int error = ReadLinkTextAt(source.folder, source.name.c_str(), status, text))
		{
			failure.Set(error, from);
			return failure.Report(failedPath);
		}
	}
	int out = -1;
	const bool byPath = !S_ISREG(status.st_mode);
	EntryIdentity identity;
	// A link or a special file is known by its name alone: it is made in a folder made and proved beside
	// the target, which no one else may write, and reached through that folder's descriptor.
	std::string holderPath;
	StDescriptor holder;
	EntryIdentity holderIdentity;
	int error = CreateSibling(to, byPath ? holderPath : built, [&](const std::string& path) {
		if (byPath)
		{
			if (int made = MakeProvedFolder(path, holder))
				return made;
			return IdentityOfOpen(holder.Get(), holderIdentity) ? 0 : errno;
		}
		const int made = CreateFile(path, &out);
		// Known by what was made, not by its name.
		return made == 0 && !IdentityOfOpen(out, identity) ? errno : made;
	});
	if (error == 0 && byPath)
	{
		constexpr char kMade[] = "entry";
		error = S_ISLNK(status.st_mode) ? (symlinkat(text.c_str(), holder.Get(), kMade) == 0 ? 0 : errno)
										: MakeSpecialFileAt(holder.Get(), kMade, status);
		if (error == 0 && !IdentityOfEntry(holder.Get(), kMade, identity))
			error = errno;
		built = PathBelow(holder.Get(), kMade, holderPath + "/" + kMade);
	}
	if (error == 0 && byPath)
	{
		error = InjectedCopyFault(from);
		// Read through the folder the source was found in, whatever its path leads to by now.
		const std::string reached = PathBelow(source.folder, source.name, from);
		if (error == 0)
			error = CopyMetadata(-1, reached.c_str(), -1, built.c_str(), status, scratch);
	}
	else if (error == 0)
	{
		error = CopyRegularFileInto(source, out, built, methods, scratch);
		const int closeError = RetryingClose(out);
		if (error == 0)
			error = closeError;
	}
	if (error != 0)
	{
		if (!built.empty())
			RemoveBuiltTree(built, identity);
		if (!holderPath.empty())
		{
			holder = StDescriptor();  // a FUSE volume refuses to remove a folder still open
			RemoveProvedEntry(holderPath, holderIdentity, AT_REMOVEDIR);
		}
		failure.Set(error, from);
		return failure.Report(failedPath);
	}
	StopIfArmed("copy-built", to);
	if ((error = RenameIntoPlace(built, identity, to, replace)) != 0)
	{
		RemoveBuiltTree(built, identity);
		failure.Set(error, to);
	}
	if (!holderPath.empty())
	{
		holder = StDescriptor();
		RemoveProvedEntry(holderPath, holderIdentity, AT_REMOVEDIR);
	}
	return failure.Report(failedPath);
}

}  // namespace copying

using namespace copying;

int CopyFile(const char* from, const char* to, bool replace, std::string* failedPath)
{
	return WithoutExceptions(from, failedPath, [&] {
		const std::string source = WithoutTrailingSlashes(from);
		return CopyOneFile(CopySource{ AT_FDCWD, source, source }, WithoutTrailingSlashes(to), replace, failedPath);
	});
}

int CopyFileFrom(int fromFolder, const char* fromName, const char* from, const char* to, bool replace, std::string* failedPath)
{
	return WithoutExceptions(from, failedPath, [&] {
		return CopyOneFile(CopySource{ fromFolder, fromName, from }, WithoutTrailingSlashes(to), replace, failedPath);
	});
}

int MakeFolderBeside(const char* to, CopyHolder& holder, EntryIdentity& identity)
{
	return WithoutExceptions(to, nullptr, [&] {
		if (int error = MakeCopyHolder(WithoutTrailingSlashes(to), holder))
			return error;
		StDescriptor folder;
		int error = MakeProvedFolder(holder.folder.Get(), kHeldCopyName, folder);
		if (error == 0 && !IdentityOfOpen(folder.Get(), identity))
			error = errno;
		// Opened to others through the folder proved, never through its name.
		if (error == 0 && fchmod(folder.Get(), 0755) != 0)
			error = errno;
		if (error != 0)
		{
			folder = StDescriptor();
			RemoveCopyHolder(holder);
		}
		return error;
	});
}

int PutInPlace(CopyHolder& holder, EntryIdentity& identity, const char* to, std::string& old, const EntryIdentity* formerIdentity)
{
	old.clear();
	return WithoutExceptions(to, nullptr, [&] {
		if (!holder.IsMade())
			return EINVAL;
		const std::string target = WithoutTrailingSlashes(to);
		const std::string built = holder.PathOf(kHeldCopyName);
		// Both entries are held from here: each rename is checked against what was opened, so that a name
		// given to another entry meanwhile moves nothing.
		const StDescriptor copy(openat(holder.folder.Get(), kHeldCopyName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
		EntryIdentity standing;
		if (copy.Get() < 0 || !IdentityOfOpen(copy.Get(), standing))
			return errno == ENOENT ? ESTALE : errno;
		if (standing != identity)
			return ESTALE;
		const StDescriptor former(open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
		if (former.Get() < 0)
			return errno;
		EntryIdentity found;
		if (formerIdentity != nullptr && (!IdentityOfOpen(former.Get(), found) || found != *formerIdentity))
			return ESTALE;
		// The copy's contents reach the disk before it takes the place: a power cut after the exchange must
		// find the copy whole, since the former entry is removed next. Then the exchange itself is made
		// lasting before the caller removes anything.
		const StDescriptor folder(open(ParentFolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		if (folder.Get() < 0 || syncfs(folder.Get()) != 0)
			return errno;
#ifdef VELK_TEST_HOOKS
		// Where another user could give the target's name, or the holder's, to an entry of someone else's.
		PlayStepHook("placing", holder.path.substr(holder.path.rfind('/') + 1));
#endif
		const NamedEntry from{holder.folder.Get(), kHeldCopyName, built};
		const NamedEntry at{AT_FDCWD, target, target};
		auto moved = [&] {
			fsync(folder.Get());
			// Read once moved: a file system may give an entry a new identity when it renames it.
			if (!IdentityOfOpen(copy.Get(), identity))
				identity = EntryIdentity();
			// Where another user could exchange the holder, with what it replaced, before the caller removes it.
			StopIfArmed("put-in-place", holder.path.substr(holder.path.rfind('/') + 1));
		};
		int error = ExchangeChecked(at, nullptr, from, &standing);
		// What went into the holder, where no one else can move it on, must be what stood at the target when
		// looked at: anything another user gave the target's name meanwhile goes back, never with the holder.
		if (error == 0 && !IsEntryAt(former.Get(), holder.folder.Get(), kHeldCopyName))
		{
			renameat2(AT_FDCWD, target.c_str(), holder.folder.Get(), kHeldCopyName, RENAME_EXCHANGE);
			if (!IsEntryAt(copy.Get(), holder.folder.Get(), kHeldCopyName))
			{
				// The target's name changed hands once more: what the holder has now is set aside beside it.
				std::string aside;
				CreateSibling(target, aside, [&](const std::string& path) {
					return renameat2(holder.folder.Get(), kHeldCopyName, AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
				});
			}
			return ESTALE;
		}
		if (error == 0)
		{
			old = built;
			moved();
			return 0;
		}
		if (error != EINVAL)
			return error;
		constexpr char kReplaced[] = "replaced";
		const NamedEntry aside{holder.folder.Get(), kReplaced, holder.PathOf(kReplaced)};
		if ((error = RenameChecked(at, aside, former.Get())) != 0)
			return error;
		if ((error = RenameChecked(from, at, copy.Get())) != 0)
		{
			// Back where it was: the caller still has its copy in the holder and nothing changed.
			RenameChecked(aside, at, former.Get());
			return error;
		}
		old = aside.path;
		moved();
		return 0;
	});
}

bool IsSameOrInsideFolder(const char* path, const char* folder)
{
	try
	{
		struct stat wanted;
		if (stat(folder, &wanted) != 0 || !S_ISDIR(wanted.st_mode))
			return false;
		// The nearest ancestor that exists, as the system resolves it: what is still to be made lies in it.
		std::string current = WithoutTrailingSlashes(path);
		std::string real;
		for (;;)
		{
			if (char* resolved = realpath(current.c_str(), nullptr))
			{
				real = resolved;
				std::free(resolved);
				break;
			}
			if ((errno != ENOENT && errno != ENOTDIR) || current == "/" || current == ".")
				return false;
			current = ParentFolderOf(current);
		}
		// A real path's text parents are its parents; compared by identity, so that bind mounts show too.
		for (;;)
		{
			struct stat status;
			if (stat(real.c_str(), &status) == 0 && status.st_dev == wanted.st_dev && status.st_ino == wanted.st_ino)
				return true;
			if (real == "/")
				return false;
			const size_t slash = real.rfind('/');  // a real path is absolute
			real.resize(slash == 0 ? 1 : slash);
		}
	}
	catch (...)
	{
		return false;
	}
}

int HoldsFolderOrParent(const char* target, int folder, bool& holds)
{
	holds = false;
	return WithoutExceptions(target, nullptr, [&] {
		// The folder and every folder above it, up to the root, where ".." stays.
		std::set<std::pair<dev_t, ino_t>> above;
		StDescriptor current(openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
		for (;;)
		{
			struct stat status;
			if (current.Get() < 0 || fstat(current.Get(), &status) != 0)
				return errno;
			if (!above.insert({ status.st_dev, status.st_ino }).second)
				break;
			StDescriptor parent(openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
			std::swap(current.Out(), parent.Out());
		}
		// The target's folders, depth first, each opened from the folder above it on the target's own mount.
		struct Level
		{
			StDescriptor fFolder;
			std::vector<std::string> fFolders;
			size_t fNext = 0;
		};
		std::deque<Level> levels;
		auto visit = [&](int descriptor) {
			levels.emplace_back();
			levels.back().fFolder.Out() = descriptor;
			struct stat status;
			if (fstat(descriptor, &status) != 0)
				return errno;
			if (above.count({ status.st_dev, status.st_ino }) != 0)
			{
				holds = true;
				return 0;
			}
			std::vector<FolderEntry> entries;
			if (int error = ListFolder(descriptor, entries))
				return error;
			for (const FolderEntry& entry : entries)
			{
				struct stat child;
				if (entry.kind == EntryKind::kFolder || (entry.kind == EntryKind::kUnknown && fstatat(descriptor, entry.name.c_str(), &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(child.st_mode)))
					levels.back().fFolders.push_back(entry.name);
			}
			return 0;
		};
		const int top = open(target, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (top < 0)
			return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : errno;
		int error = visit(top);
		while (error == 0 && !holds && !levels.empty())
		{
			Level& level = levels.back();
			if (level.fNext == level.fFolders.size())
			{
				levels.pop_back();
				continue;
			}
			int child = -1;
			error = OpenSubFolder(level.fFolder.Get(), level.fFolders[level.fNext++].c_str(), true, child);
			if (error == ENOENT || error == ELOOP || error == ENOTDIR)
				error = 0;  // gone, or no folder any more
			else if (error == EXDEV)
				error = EBUSY;  // a mount inside: not the target's own to tell
			else if (error == 0)
				error = visit(child);
		}
		return error;
	});
}

#ifdef VELK_TEST_HOOKS
void SetCopyFaultForTesting(const std::string& path, int errorNumber)
{
	CopyHooks& hooks = GetHooks();
	std::lock_guard<std::mutex> lock(hooks.fMutex);
	hooks.fPath = path;
	hooks.fError = errorNumber;
}
#endif

}  // namespace plat
