#include "platform/KeptCopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/FileOperations.h"
#include "platform/Random.h"
#include "platform/TestFaults.h"

namespace plat {

namespace {

constexpr char kKeepsWord[] = "keeps";
constexpr size_t kNonceDigits = 32;

bool IsHexText(const std::string& text, size_t length)
{
	return text.size() == length &&
		std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads the decimal number at text[at] up to a space; false for anything else.
bool ReadNumberWord(const std::string& text, size_t& at, uint64_t& value)
{
	const size_t space = text.find(' ', at);
	if (space == std::string::npos || space == at || space - at > 20)
		return false;
	value = 0;
	for (size_t i = at; i < space; ++i)
	{
		if (text[i] < '0' || text[i] > '9')
			return false;
		value = value * 10 + uint64_t(text[i] - '0');
	}
	at = space + 1;
	return true;
}

// Whether count bytes of first from firstOffset equal those of second from secondOffset.
bool SameBytes(int first, uint64_t firstOffset, int second, uint64_t secondOffset, uint64_t count)
{
	std::vector<char> one(65536);
	std::vector<char> other(65536);
	for (uint64_t done = 0; done < count;)
	{
		const size_t chunk = size_t(std::min<uint64_t>(one.size(), count - done));
		if (pread(first, one.data(), chunk, off_t(firstOffset + done)) != ssize_t(chunk) ||
			pread(second, other.data(), chunk, off_t(secondOffset + done)) != ssize_t(chunk) ||
			std::memcmp(one.data(), other.data(), chunk) != 0)
			return false;
		done += chunk;
	}
	return true;
}

uint64_t SizeOf(int descriptor)
{
	struct stat status;
	return fstat(descriptor, &status) == 0 ? uint64_t(status.st_size) : UINT64_MAX;
}

// The file's pointer: its nonce and the kept copy's path. False when it has none that can be read.
bool ReadPointer(int file, std::string& nonce, std::string& path)
{
	char text[8192];
	const ssize_t length = fgetxattr(file, kKeptCopyPointer, text, sizeof(text));
	if (length <= 0)
		return false;
	const std::string pointer(text, size_t(length));
	const size_t space = pointer.find(' ');
	if (space == std::string::npos)
		return false;
	nonce = pointer.substr(0, space);
	path = pointer.substr(space + 1);
	return true;
}

bool PointerNames(int file, const std::string& nonce)
{
	std::string found;
	std::string path;
	return ReadPointer(file, found, path) && found == nonce;
}

// The kept copy open at descriptor, proved: a sibling of this user's (WriteSiblings.h), private to its
// owner, marked as a kept copy.
bool ProveKeptCopy(int descriptor, KeptCopyMark& mark)
{
	std::string text;
	struct stat status;
	return ProveSibling(descriptor, text) && fstat(descriptor, &status) == 0 && (status.st_mode & 07777) == 0600 &&
		ParseKeptCopyMark(text, mark);
}

// The file a kept copy names in its folder: by its name, else (renamed since) among the folder's entries by
// its inode; open for reading and writing, its identity proved. -1 when it is not there.
int OpenKeptFile(int folder, const KeptCopyMark& mark, const std::vector<ListedEntry>& entries)
{
	const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
	auto open = [&](const std::string& name) {
		StDescriptor file(openat(folder, name.c_str(), flags));
		KeptFileIdentity found;
		return file.Get() >= 0 && GetFileIdentity(file.Get(), found) == 0 && found == mark.identity ? std::exchange(file.Out(), -1) : -1;
	};
	if (int file = open(mark.fileName); file >= 0)
		return file;
	for (const ListedEntry& entry : entries)
	{
		if (uint64_t(entry.inode) != mark.identity.inode || IsSiblingName(entry.name.c_str()))
			continue;
		if (int file = open(entry.name); file >= 0)
			return file;
	}
	// Some file systems (overlays) list other numbers than their files bear: each entry is asked then.
	for (const ListedEntry& entry : entries)
	{
		struct stat status;
		if (uint64_t(entry.inode) == mark.identity.inode || IsSiblingName(entry.name.c_str()) ||
			fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || uint64_t(status.st_ino) != mark.identity.inode ||
			!S_ISREG(status.st_mode))
			continue;
		if (int file = open(entry.name); file >= 0)
			return file;
	}
	return -1;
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

std::string FormatKeptCopyMark(const KeptCopyMark& mark)
{
	char numbers[256];
	std::snprintf(numbers, sizeof(numbers), "%s %llu %llu %llu %lld %d ", kKeepsWord, (unsigned long long) mark.formerSize,
		(unsigned long long) mark.newSize, (unsigned long long) mark.identity.inode, (long long) mark.identity.birthSeconds,
		int(mark.identity.birthNanoseconds));
	return numbers + mark.nonce + " " + mark.fileName;
}

bool ParseKeptCopyMark(const std::string& text, KeptCopyMark& mark)
{
	const size_t word = sizeof(kKeepsWord) - 1;
	if (text.compare(0, word, kKeepsWord) != 0 || text.size() <= word || text[word] != ' ')
		return false;
	// Sizes, inode and birth time; the older form had the device between the sizes and the inode. The nonce
	// after them is too long to be read as a number.
	size_t at = word + 1;
	uint64_t numbers[6] = {};
	size_t count = 0;
	while (count < 6 && ReadNumberWord(text, at, numbers[count]))
		++count;
	if (count != 5 && count != 6)
		return false;
	const uint64_t* identity = numbers + count - 3;
	const uint64_t seconds = identity[1];
	const uint64_t nanoseconds = identity[2];
	if (nanoseconds >= 1000000000 || seconds > uint64_t(INT64_MAX))
		return false;
	mark.formerSize = numbers[0];
	mark.newSize = numbers[1];
	mark.identity.inode = identity[0];
	const size_t space = text.find(' ', at);
	if (space == std::string::npos)
		return false;
	mark.identity.birthSeconds = int64_t(seconds);
	mark.identity.birthNanoseconds = int32_t(nanoseconds);
	mark.nonce = text.substr(at, space - at);
	mark.fileName = text.substr(space + 1);
	return IsHexText(mark.nonce, kNonceDigits) && !mark.fileName.empty() && mark.fileName != "." && mark.fileName != ".." &&
		mark.fileName.find('/') == std::string::npos && mark.fileName.find('\0') == std::string::npos;
}

int CopyRange(int in, uint64_t offset, uint64_t count, int out, uint64_t& copied)
{
	copied = 0;
	off_t at = off_t(offset);
	while (copied < count)
	{
		const ssize_t moved = sendfile(out, in, &at, size_t(std::min<uint64_t>(count - copied, uint64_t(1) << 30)));
		if (moved < 0)
		{
			if (errno == EINTR)
				continue;
			return errno;
		}
		if (moved == 0)
			return 0;
		copied += uint64_t(moved);
	}
	return 0;
}

int KeptCopy::Make(int folder, const std::string& folderPath, const std::string& fileName, int former, int file,
	const KeptFileIdentity& identity, const void* bytes, size_t size)
{
	std::string name;
	int markError = 0;
	int error = CreateNamelessSibling(folder, 0600, fOwned, markError);
	const bool nameless = error == 0;
	if (error == EOPNOTSUPP)
		error = CreateSibling(folder, 0600, name, fOwned, markError);
	if (error != 0)
		return error;
	fFolder = folder;
	fDescriptor = fOwned.Get();
	auto discard = [&](int error) {
		fremovexattr(file, kKeptCopyPointer);
		// A nameless one goes with its descriptor.
		if (!fName.empty())
			RemoveSibling(fFolder, fName, fDescriptor);
		StDescriptor gone;
		std::swap(gone.Out(), fOwned.Out());
		fDescriptor = -1;
		const bool lacks = error == ENOTSUP || error == EOPNOTSUPP || error == E2BIG || error == ERANGE;
		return lacks ? ENOTSUP : error;
	};
	if (markError != 0)
	{
		fName = name;
		return discard(markError);
	}
	StopIfArmed("content-keep", fileName);
	fMark.newSize = size;
	fMark.identity = identity;
	fMark.nonce = SecureRandomHex(kNonceDigits);
	fMark.fileName = fileName;
	// The file says where its kept copy is, durably, before the copy appears at that name (and before a byte
	// of the file changes): a copy its file does not name could never be found from another of its names.
	auto point = [&](const std::string& at) {
		const std::string pointer = fMark.nonce + " " + (folderPath == "/" ? std::string() : folderPath) + "/" + at;
		if (fsetxattr(file, kKeptCopyPointer, pointer.data(), pointer.size(), 0) != 0 || fsync(file) != 0)
			return errno;
		StopIfArmed("content-pointed", fileName);
		return 0;
	};
	// Where the copy must have its name from the start, it is still marked a new content while pointed to,
	// so that a sweep removes it and the pointer then names nothing.
	error = nameless ? 0 : point(name);
	fName = name;
	// Named a kept copy only once whole and flushed: a part of the former content is never put back.
	if (error == 0)
		error = CopyRange(former, 0, UINT64_MAX, fDescriptor, fMark.formerSize);
	if (error == 0)
		error = AppendToOpenFile(fDescriptor, bytes, size);
	const std::string mark = FormatKeptCopyMark(fMark);
	if (error == 0 && fsetxattr(fDescriptor, kSiblingMark, mark.data(), mark.size(), XATTR_REPLACE) != 0)
		error = errno;
	if (error == 0 && fsync(fDescriptor) != 0)
		error = errno;
	if (error == 0)
		StopIfArmed("content-keep-marked", fileName);
	for (int attempt = 0; error == 0 && nameless && fName.empty(); ++attempt)
	{
		const std::string candidate = NewSiblingName();
		error = point(candidate);
		if (error == 0)
			error = LinkSibling(folder, fDescriptor, candidate);
		if (error == 0)
			fName = candidate;
		// A name planted meanwhile: another, and the pointer made to name it.
		else if ((error == EEXIST || error == EINTR) && attempt < 16)
			error = 0;
	}
	if (error == 0)
		error = FlushFolder(folder);
	return error == 0 ? 0 : discard(error);
}

void KeptCopy::Adopt(int folder, const std::string& name, int descriptor, const KeptCopyMark& mark)
{
	fFolder = folder;
	fName = name;
	fDescriptor = descriptor;
	fMark = mark;
}

bool KeptCopy::MayHaveLeft(int reading) const
{
	const uint64_t size = SizeOf(reading);
	if (HoldsFormer(reading))
		return true;
	return size <= fMark.newSize && SameBytes(reading, 0, fDescriptor, fMark.formerSize, size);
}

bool KeptCopy::HoldsFormer(int reading) const
{
	return SizeOf(reading) == fMark.formerSize && SameBytes(reading, 0, fDescriptor, 0, fMark.formerSize);
}

int KeptCopy::PutBack(int file) const
{
	if (ftruncate(file, 0) != 0 || lseek(file, 0, SEEK_SET) != 0)
		return errno;
	uint64_t copied = 0;
	if (int error = CopyRange(fDescriptor, 0, fMark.formerSize, file, copied))
		return error;
	if (copied != fMark.formerSize)
		return EIO;
	return fsync(file) == 0 ? 0 : errno;
}

int KeptCopy::Retire(int file)
{
	fsetxattr(fDescriptor, kSiblingMark, kNewContentMark, sizeof(kNewContentMark) - 1, XATTR_REPLACE);
	StopIfArmed("content-spent", fMark.fileName);
	if (PointerNames(file, fMark.nonce))
		fremovexattr(file, kKeptCopyPointer);
	// Gone for good once its folder is flushed; where its name now holds another entry, it is at least spent.
	if (RemoveSibling(fFolder, fName, fDescriptor) == 0)
		return FlushFolder(fFolder);
	return fsync(fDescriptor) == 0 ? 0 : errno;
}

int SettleKeptCopyOf(int file, int reading, const KeptFileIdentity& identity, std::string* left)
{
	std::string nonce;
	std::string path;
	if (!ReadPointer(file, nonce, path))
		return 0;
	const std::string folderPath = ParentFolderOf(path);
	const size_t slash = path.rfind('/');
	const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	StDescriptor folder;
	if (IsHexText(nonce, kNonceDigits) && IsSiblingName(name.c_str()) && !path.empty() && path[0] == '/')
	{
		folder.Out() = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
		if (folder.Get() < 0)
			folder.Out() = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	}
	const StDescriptor kept(folder.Get() < 0 ? -1 : openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	KeptCopyMark mark;
	// A pointer that names nothing proved to be this file's kept copy (a write that finished, a forgery) goes.
	if (kept.Get() < 0 || !ProveKeptCopy(kept.Get(), mark) || !(mark.identity == identity) || mark.nonce != nonce)
	{
		// A kept copy spent by a write stopped before it removed it is one of this user's new contents that
		// no writer holds: it goes too, as a sweep of its folder would take it, since no other write of the
		// file may ever reach that folder.
		std::string spent;
		if (kept.Get() >= 0 && ProveSibling(kept.Get(), spent) && spent == kNewContentMark && flock(kept.Get(), LOCK_EX | LOCK_NB) == 0 &&
			RemoveSibling(folder.Get(), name, kept.Get()) == 0)
			FlushFolder(folder.Get());
		fremovexattr(file, kKeptCopyPointer);
		return 0;
	}
	if (flock(kept.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
		return EBUSY;
	KeptCopy copy;
	copy.Adopt(folder.Get(), name, kept.Get(), mark);
	if (copy.MayHaveLeft(reading))
	{
		if (int error = copy.PutBack(file))
			return error;
		copy.Retire(file);
		return 0;
	}
	// Named once, and gone: the write that follows replaces the whole content, and a copy kept of what came
	// before the file's change would only be named again at every write.
	if (left != nullptr)
		*left = path;
	copy.Retire(file);
	return 0;
}

bool SettleFromSweep(int folder, const std::string& name, int kept, const std::string& mark, const std::vector<ListedEntry>& entries)
{
	KeptCopyMark parsed;
	struct stat status;
	if (!ParseKeptCopyMark(mark, parsed) || fstat(kept, &status) != 0 || (status.st_mode & 07777) != 0600)
		return false;
	const StDescriptor file(OpenKeptFile(folder, parsed, entries));
	// A writer of the file, through this name or another, holds its lock: a later write settles it.
	if (file.Get() < 0 || flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
		return false;
	KeptCopy copy;
	copy.Adopt(folder, name, kept, parsed);
	const bool named = PointerNames(file.Get(), parsed.nonce);
	if (named && copy.MayHaveLeft(file.Get()))
	{
		if (copy.PutBack(file.Get()) != 0)
			return false;
		copy.Retire(file.Get());
		return true;
	}
	// No pointer names it and the file holds its former content: a write stopped before it cut the file.
	if (!named && copy.HoldsFormer(file.Get()))
	{
		copy.Retire(file.Get());
		return true;
	}
	return false;
}

}  // namespace plat
