#include "platform/LogFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/EntryIdentity.h"
#include "platform/FileOperations.h"
#include "platform/OwnMarks.h"
#include "platform/ProvedEntries.h"
#include "platform/StDescriptor.h"

namespace plat {

namespace {

// How many links a folder's path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;

constexpr char kLogMark[] = "log";

// Marks the log file made at name (platform/OwnMarks): a file system without extended attributes leaves it
// unmarked, which only keeps it from being opened again.
int Mark(int descriptor, const char* name)
{
	return SetOwnMark(descriptor, kLogMark, name);
}

// What keeps the file open at descriptor, found at name, from being a log file of this user's.
LogEntryRefusal Prove(int descriptor, const char* name)
{
	struct stat status;
	if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
		return LogEntryRefusal::kNotAFile;
	if (status.st_uid != geteuid())
		return LogEntryRefusal::kOtherOwner;
	if (status.st_nlink != 1)
		return LogEntryRefusal::kSeveralNames;
	if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
		return LogEntryRefusal::kWritableByOthers;
	if (!HasOwnMark(descriptor, kLogMark, name))
		return LogEntryRefusal::kNotMarked;
	return LogEntryRefusal::kNone;
}

bool IsEmptyAndUnmarked(int descriptor)
{
	struct stat status;
	char value[1];
	return fstat(descriptor, &status) == 0 && status.st_size == 0 && fgetxattr(descriptor, OwnMarkName(kLogMark).c_str(), value, 0) < 0
		&& errno == ENODATA;
}

// Opens the entry at name without following a link and without waiting (a FIFO with no reader, a lease);
// ENOENT when nothing is there, EEXIST with refusal when the entry is none that could be a file of ours.
int OpenEntry(int folder, const char* name, int access, int* descriptor, LogEntryRefusal* refusal)
{
	*refusal = LogEntryRefusal::kNone;
	do
		*descriptor = openat(folder, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	while (*descriptor < 0 && errno == EINTR);
	if (*descriptor >= 0)
		return 0;
	switch (errno)
	{
		case ELOOP:
			*refusal = LogEntryRefusal::kLink;
			return EEXIST;
		case ENXIO:  // a FIFO no one reads, a socket
		case EISDIR:
		case ENODEV:
		case ETXTBSY:
		case EWOULDBLOCK:  // a lease another holds
			*refusal = LogEntryRefusal::kNotAFile;
			return EEXIST;
		case EACCES:
		case EPERM:
			// A log file of ours is one we may write.
			*refusal = LogEntryRefusal::kOtherOwner;
			return EEXIST;
		default:
			return errno;
	}
}

bool SameFile(int first, int second)
{
	EntryIdentity one;
	EntryIdentity other;
	return IdentityOfOpen(first, one) && IdentityOfOpen(second, other) && one == other;
}

// A log whose writer was killed mid-line ends without its line's end: the next line would share the cut
// one's. The file open for appending at descriptor is given the end of line it lacks. It is read through
// the same file opened again for reading, as the descriptor cannot read; where that is refused, it is left.
void EndLastLine(int descriptor)
{
	char path[40];
	std::snprintf(path, sizeof(path), "/proc/self/fd/%d", descriptor);
	const StDescriptor reading(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	struct stat status;
	char last = '\n';
	if (reading.Get() < 0 || !SameFile(reading.Get(), descriptor) || fstat(reading.Get(), &status) != 0 || status.st_size == 0 ||
		pread(reading.Get(), &last, 1, status.st_size - 1) != 1 || last == '\n')
		return;
	ssize_t written;
	do
		written = write(descriptor, "\n", 1);
	while (written < 0 && errno == EINTR);
}

}  // namespace

int OpenLogFolder(const char* path, int* folder, std::string* refusedLink)
{
	*folder = -1;
	refusedLink->clear();
	std::deque<std::string> names;
	auto split = [&names](const std::string& text) {
		std::deque<std::string> parts;
		size_t start = 0;
		while (start <= text.size())
		{
			const size_t slash = std::min(text.find('/', start), text.size());
			if (slash > start)
				parts.emplace_back(text, start, slash - start);
			start = slash + 1;
		}
		names.insert(names.begin(), parts.begin(), parts.end());
	};
	const std::string text(path);
	if (text.empty())
		return ENOENT;
	StDescriptor current(open(text[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
	if (current.Get() < 0)
		return errno;
	std::string walked = text[0] == '/' ? "" : ".";
	split(text);
	int links = 0;
	while (!names.empty())
	{
		const std::string name = names.front();
		names.pop_front();
		if (name == ".")
			continue;
		StDescriptor next(openat(current.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
		if (next.Get() < 0)
			return errno;
		struct stat status;
		if (fstat(next.Get(), &status) != 0)
			return errno;
		const std::string here = walked + "/" + name;
		if (S_ISLNK(status.st_mode))
		{
			struct stat holder;
			if (fstat(current.Get(), &holder) != 0)
				return errno;
			if (status.st_uid != geteuid() && status.st_uid != holder.st_uid)
			{
				*refusedLink = here;
				return EACCES;
			}
			if (++links > kMaxLinks)
				return ELOOP;
			char target[4096];
			const ssize_t length = readlinkat(next.Get(), "", target, sizeof(target));
			if (length < 0)
				return errno;
			if (length == 0 || size_t(length) == sizeof(target))
				return length == 0 ? ENOENT : ENAMETOOLONG;
			const std::string linked(target, size_t(length));
			if (linked[0] == '/')
			{
				StDescriptor root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
				if (root.Get() < 0)
					return errno;
				std::swap(current.Out(), root.Out());
				walked.clear();
			}
			split(linked);
			continue;
		}
		if (!S_ISDIR(status.st_mode))
			return ENOTDIR;
		std::swap(current.Out(), next.Out());
		walked = here;
	}
	// Listed through a descriptor that can read; one that can only reach names serves a folder the process
	// may search but not read.
	*folder = openat(current.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (*folder >= 0)
		return 0;
	if (errno != EACCES)
		return errno;
	*folder = current.Release();
	return 0;
}

int MakeLogFile(int folder, const char* name, int* descriptor)
{
	constexpr int kAccess = O_WRONLY | O_APPEND | O_CLOEXEC;
	// Made nameless, marked, then linked in: no one ever finds it at its name unmarked, and the link fails
	// when anything stands there.
	StDescriptor made(openat(folder, ".", O_TMPFILE | kAccess, 0644));
	if (made.Get() >= 0)
	{
		if (const int error = Mark(made.Get(), name))
			return error;
		if (const int error = LinkNameless(made.Get(), folder, name))
			return error;
		// Opened again by its name, so that the descriptor shows it (a nameless file's keeps its first name);
		// what stands there by then may be another's, and the file made stays the one written.
		LogEntryRefusal refusal = LogEntryRefusal::kNone;
		StDescriptor named;
		if (OpenEntry(folder, name, kAccess, &named.Out(), &refusal) == 0 && SameFile(named.Get(), made.Get()))
			*descriptor = named.Release();
		else
			*descriptor = made.Release();
		flock(*descriptor, LOCK_SH | LOCK_NB);
		return 0;
	}
	if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
		return errno;
	// A file system without nameless files: made at its name at once, exclusively.
	do
		made.Out() = openat(folder, name, kAccess | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
	while (made.Get() < 0 && errno == EINTR);
	if (made.Get() < 0)
		return errno;
	if (const int error = Mark(made.Get(), name))
	{
		RemoveProvedEntry(folder, name, made.Get());
		return error;
	}
	*descriptor = made.Release();
	flock(*descriptor, LOCK_SH | LOCK_NB);
	return 0;
}

int OpenOwnLogFile(int folder, const char* name, bool truncate, int* descriptor, LogEntryRefusal* refusal)
{
	StDescriptor opened;
	if (const int error = OpenEntry(folder, name, O_WRONLY | O_APPEND, &opened.Out(), refusal))
		return error;
	*refusal = Prove(opened.Get(), name);
	// Where a file system has no nameless files, a log marks its file just after making it at its name: a
	// file of this user still empty and bearing no mark at all is looked at again for a few milliseconds.
	for (int wait = 0; wait < 20 && *refusal == LogEntryRefusal::kNotMarked && IsEmptyAndUnmarked(opened.Get()); ++wait)
	{
		usleep(1000);
		*refusal = Prove(opened.Get(), name);
	}
	if (*refusal != LogEntryRefusal::kNone)
		return EEXIST;
	if (truncate && ftruncate(opened.Get(), 0) != 0)
		return errno;
	// A cut line is ended only by the one logger that has the file: while another has it open, a last line
	// not yet ended is one it is still writing.
	if (!truncate && flock(opened.Get(), LOCK_EX | LOCK_NB) == 0)
		EndLastLine(opened.Get());
	flock(opened.Get(), LOCK_SH | LOCK_NB);
	*descriptor = opened.Release();
	return 0;
}

int RemoveOwnLogFile(int folder, const char* name, LogEntryRefusal* refusal)
{
	StDescriptor opened;
	if (const int error = OpenEntry(folder, name, O_RDONLY, &opened.Out(), refusal))
		return error;
	*refusal = Prove(opened.Get(), name);
	if (*refusal != LogEntryRefusal::kNone)
		return EEXIST;
	// The name is all an unlink takes: only the file proved goes.
	const int error = RemoveProvedEntry(folder, name, opened.Get());
	if (error == ESTALE || error == ENOENT)
	{
		*refusal = LogEntryRefusal::kNotMarked;
		return EEXIST;
	}
	return error;
}

int AppendLines(int descriptor, const void* bytes, size_t size, bool* cut)
{
	*cut = false;
	size_t done = 0;
	const int error = AppendToOpenFile(descriptor, bytes, size, &done);
	if (error != 0 && done > 0)
	{
		// The part written ends the file unless another writer's lines came after it: only then is it taken
		// back, never a line of theirs.
		struct stat status;
		const off_t end = lseek(descriptor, 0, SEEK_CUR);
		*cut = end < off_t(done) || fstat(descriptor, &status) != 0 || status.st_size != end || ftruncate(descriptor, end - off_t(done)) != 0;
	}
	return error;
}

}  // namespace plat
