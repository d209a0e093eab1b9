#include "platform/WriteSiblings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

constexpr char kSiblingPrefix[] = ".velk-write-";
constexpr char kKeepsMark[] = "-keeps-";

// Reads the decimal digits at text into value, up to the first other character: the rest. Null when there
// are none, or too many.
const char* ReadNumber(const char* text, uint64_t& value)
{
	value = 0;
	const char* digit = text;
	for (; *digit >= '0' && *digit <= '9'; ++digit)
	{
		if (digit - text >= 19)
			return nullptr;
		value = value * 10 + uint64_t(*digit - '0');
	}
	return digit == text ? nullptr : digit;
}

// Reads "<number>-<number>" at text: the rest, or null.
const char* ReadPair(const char* text, uint64_t& first, uint64_t& second)
{
	text = ReadNumber(text, first);
	if (text == nullptr || *text != '-')
		return nullptr;
	return ReadNumber(text + 1, second);
}

// What a name says of a sibling: false for any other name. keeps tells a kept copy, identity then names its
// file.
bool ParseSiblingName(const char* name, bool& keeps, KeptFileIdentity& identity)
{
	const size_t prefix = sizeof(kSiblingPrefix) - 1;
	if (std::strncmp(name, kSiblingPrefix, prefix) != 0)
		return false;
	uint64_t pid = 0;
	uint64_t counter = 0;
	const char* rest = ReadPair(name + prefix, pid, counter);
	if (rest == nullptr)
		return false;
	keeps = *rest != '\0';
	if (!keeps)
		return true;
	const size_t mark = sizeof(kKeepsMark) - 1;
	if (std::strncmp(rest, kKeepsMark, mark) != 0)
		return false;
	uint64_t seconds = 0;
	uint64_t nanoseconds = 0;
	rest = ReadNumber(rest + mark, identity.inode);
	if (rest == nullptr || *rest != '-')
		return false;
	rest = ReadPair(rest + 1, seconds, nanoseconds);
	if (rest == nullptr || *rest != '\0' || nanoseconds >= 1000000000)
		return false;
	identity.birthSeconds = int64_t(seconds);
	identity.birthNanoseconds = int32_t(nanoseconds);
	return true;
}

// Whether name, in the folder open at folder, still names the open file.
bool StillNamed(int folder, const char* name, int descriptor)
{
	struct stat named;
	struct stat opened;
	return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(descriptor, &opened) == 0 &&
		named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

struct ListedEntry
{
	std::string name;
	ino_t inode;
};

// The folder's names with their inodes; empty when it cannot be listed.
std::vector<ListedEntry> ListFolder(int folder)
{
	std::vector<ListedEntry> entries;
	const int listed = folder < 0 ? -1 : dup(folder);
	if (listed < 0)
		return entries;
	DIR* listing = fdopendir(listed);
	if (listing == nullptr)
	{
		RetryingClose(listed);
		return entries;
	}
	while (const dirent* entry = readdir(listing))
		entries.push_back({entry->d_name, entry->d_ino});
	closedir(listing);
	return entries;
}

// Puts the kept copy open at kept into the file of the entry name when that file is the one identity names:
// 0 once it holds the former content, flushed; ENOENT when it is another file.
int RestoreInto(int folder, const std::string& name, const KeptFileIdentity& identity, int kept)
{
	const StDescriptor file(openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	KeptFileIdentity found;
	if (file.Get() < 0 || GetFileIdentity(file.Get(), found) != 0 || !(found == identity))
		return ENOENT;
	// A writer of this file through another name holds it: this one waits for a later write.
	if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
		return EWOULDBLOCK;
	return PutBack(kept, file.Get());
}

// Puts the kept copy open at kept back into the file it names, found among the folder's entries: 0 once
// that file holds the former content, flushed.
int RestoreKeptCopy(int folder, const std::vector<ListedEntry>& entries, const KeptFileIdentity& identity, int kept)
{
	for (const ListedEntry& entry : entries)
	{
		if (uint64_t(entry.inode) != identity.inode)
			continue;
		if (int error = RestoreInto(folder, entry.name, identity, kept); error != ENOENT)
			return error;
	}
	// Some file systems (overlays) list other numbers than their files bear: each entry is asked then.
	for (const ListedEntry& entry : entries)
	{
		struct stat status;
		if (uint64_t(entry.inode) == identity.inode || fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
			uint64_t(status.st_ino) != identity.inode || !S_ISREG(status.st_mode))
			continue;
		if (int error = RestoreInto(folder, entry.name, identity, kept); error != ENOENT)
			return error;
	}
	return ENOENT;
}

}  // namespace

int GetFileIdentity(int descriptor, KeptFileIdentity& identity)
{
	struct statx found;
	if (statx(descriptor, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &found) != 0)
		return errno;
	if ((found.stx_mask & STATX_BTIME) == 0 || found.stx_btime.tv_sec < 0)
		return ENOTSUP;
	identity.inode = found.stx_ino;
	identity.birthSeconds = int64_t(found.stx_btime.tv_sec);
	identity.birthNanoseconds = int32_t(found.stx_btime.tv_nsec);
	return 0;
}

int CopyBytes(int in, int out)
{
	for (;;)
	{
		const ssize_t count = sendfile(out, in, nullptr, size_t(1) << 30);
		if (count < 0)
		{
			if (errno == EINTR)
				continue;
			return errno;
		}
		if (count == 0)
			return 0;
	}
}

int PutBack(int kept, int file)
{
	if (lseek(kept, 0, SEEK_SET) != 0 || lseek(file, 0, SEEK_SET) != 0 || ftruncate(file, 0) != 0)
		return errno;
	if (int error = CopyBytes(kept, file))
		return error;
	return fsync(file) == 0 ? 0 : errno;
}

int CreateLockedSibling(int folder, unsigned mode, std::string& name, StDescriptor& descriptor)
{
	static std::atomic<unsigned> sCounter{0};
	for (int attempt = 0; attempt < 100; ++attempt)
	{
		char text[64];
		std::snprintf(text, sizeof(text), "%s%ld-%u", kSiblingPrefix, long(getpid()), sCounter.fetch_add(1));
		const int made = openat(folder, text, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
		if (made < 0)
		{
			if (errno == EEXIST || errno == EINTR)
				continue;
			return errno;
		}
		StDescriptor sibling(made);
		// A sweep may have taken it between its making and the lock: then it is gone, and another is made. A
		// file system without locks leaves the sibling unlocked, and no sweep removes it.
		flock(made, LOCK_EX);
		if (!StillNamed(folder, text, made))
			continue;
		name = text;
		std::swap(descriptor.Out(), sibling.Out());
		return 0;
	}
	return EEXIST;
}

int MarkAsKeptCopy(int folder, std::string& name, const KeptFileIdentity& identity)
{
	char mark[96];
	std::snprintf(mark, sizeof(mark), "%s%llu-%lld-%d", kKeepsMark, (unsigned long long) identity.inode,
		(long long) identity.birthSeconds, int(identity.birthNanoseconds));
	const std::string kept = name + mark;
	if (renameat(folder, name.c_str(), folder, kept.c_str()) != 0)
		return errno;
	name = kept;
	return 0;
}

void SweepStaleSiblings(int folder)
{
	const std::vector<ListedEntry> entries = ListFolder(folder);
	const uid_t owner = geteuid();
	bool removed = false;
	for (const ListedEntry& entry : entries)
	{
		bool keeps = false;
		KeptFileIdentity identity;
		if (!ParseSiblingName(entry.name.c_str(), keeps, identity))
			continue;
		const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
		StDescriptor sibling(openat(folder, entry.name.c_str(), O_RDONLY | flags));
		// A new content given a mode without reading (0200) by a writer stopped before its rename.
		if (sibling.Get() < 0 && errno == EACCES && !keeps)
			sibling.Out() = openat(folder, entry.name.c_str(), O_WRONLY | flags);
		struct stat status;
		if (sibling.Get() < 0 || fstat(sibling.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != owner)
			continue;
		// A live writer holds its lock, whatever pid namespace it runs in; once taken, the lock keeps another
		// sweep out, and the name must still be the one locked.
		if (flock(sibling.Get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(folder, entry.name.c_str(), sibling.Get()))
			continue;
		if (keeps && RestoreKeptCopy(folder, entries, identity, sibling.Get()) != 0)
			continue;
		if (unlinkat(folder, entry.name.c_str(), 0) == 0)
			removed = true;
	}
	// A kept copy that came back after a power loss would put a former content back once more.
	if (removed)
		fsync(folder);
}

}  // namespace plat
