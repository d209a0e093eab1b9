#include "platform/JournalFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/FileOperations.h"
#include "platform/OwnMarks.h"
#include "platform/TestFaults.h"

namespace plat {

namespace {

// A slot: the magic, the sequence number, the record's length, four zero bytes, the checksum of the
// sequence, length and record (FNV-1a, 64 bits), then the record. Numbers are little-endian.
constexpr char kSlotMagic[8] = {'v', 'e', 'l', 'k', 'j', 'r', 'n', '2'};
constexpr size_t kSequenceAt = 8;
constexpr size_t kLengthAt = 16;
constexpr size_t kChecksumAt = 24;
constexpr size_t kFileSize = 2 * JournalFile::kSlotSize;
// What an earlier version wrote: "velk-swap 1 <length>\n" and that many bytes of record, alone in the file.
constexpr char kEarlierMagic[] = "velk-swap 1 ";
constexpr size_t kEarlierLongest = 65536;
constexpr int kLockPollMs = 50;

void PutNumber(unsigned char* at, uint64_t value, size_t bytes)
{
	for (size_t i = 0; i < bytes; ++i)
		at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetNumber(const unsigned char* at, size_t bytes)
{
	uint64_t value = 0;
	for (size_t i = 0; i < bytes; ++i)
		value |= uint64_t(at[i]) << (8 * i);
	return value;
}

uint64_t Checksum(const unsigned char* slot, size_t length)
{
	uint64_t hash = 0xcbf29ce484222325ull;
	auto add = [&hash](const unsigned char* bytes, size_t count) {
		for (size_t i = 0; i < count; ++i)
		{
			hash ^= bytes[i];
			hash *= 0x100000001b3ull;
		}
	};
	add(slot + kSequenceAt, kChecksumAt - kSequenceAt);
	add(slot + JournalFile::kSlotHeaderSize, length);
	return hash;
}

// The slot's bytes for a record, header and record only: what lies after it in the slot is never read.
std::vector<unsigned char> MakeSlot(uint64_t sequence, const std::string& text)
{
	std::vector<unsigned char> slot(JournalFile::kSlotHeaderSize + text.size(), 0);
	std::memcpy(slot.data(), kSlotMagic, sizeof(kSlotMagic));
	PutNumber(slot.data() + kSequenceAt, sequence, 8);
	PutNumber(slot.data() + kLengthAt, text.size(), 4);
	std::memcpy(slot.data() + JournalFile::kSlotHeaderSize, text.data(), text.size());
	PutNumber(slot.data() + kChecksumAt, Checksum(slot.data(), text.size()), 8);
	return slot;
}

// Whether the slot holds a whole record, and then its sequence and text.
bool ReadSlot(const unsigned char* slot, size_t available, uint64_t& sequence, std::string& text)
{
	if (available < JournalFile::kSlotHeaderSize || std::memcmp(slot, kSlotMagic, sizeof(kSlotMagic)) != 0)
		return false;
	const size_t length = size_t(GetNumber(slot + kLengthAt, 4));
	if (length > JournalFile::kLongestRecord || JournalFile::kSlotHeaderSize + length > available ||
		GetNumber(slot + kChecksumAt, 8) != Checksum(slot, length))
		return false;
	sequence = GetNumber(slot + kSequenceAt, 8);
	text.assign(reinterpret_cast<const char*>(slot + JournalFile::kSlotHeaderSize), length);
	return true;
}

int WriteAt(int descriptor, const unsigned char* bytes, size_t size, off_t at)
{
	size_t done = 0;
	while (done < size)
	{
		const ssize_t wrote = ::pwrite(descriptor, bytes + done, size - done, at + off_t(done));
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote <= 0)
			return wrote < 0 ? errno : EIO;
		done += size_t(wrote);
	}
	return 0;
}

int ReadAt(int descriptor, std::vector<unsigned char>& bytes, size_t limit)
{
	bytes.assign(limit, 0);
	size_t done = 0;
	while (done < limit)
	{
		const ssize_t got = ::pread(descriptor, bytes.data() + done, limit - done, off_t(done));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return errno;
		if (got == 0)
			break;
		done += size_t(got);
	}
	bytes.resize(done);
	return 0;
}

// The record an earlier version left in the file, when it is whole.
bool ReadEarlierRecord(const std::vector<unsigned char>& bytes, std::string& text)
{
	const std::string content(bytes.begin(), bytes.end());
	const size_t magic = sizeof(kEarlierMagic) - 1;
	const size_t header = content.find('\n');
	if (content.compare(0, magic, kEarlierMagic) != 0 || header == std::string::npos)
		return false;
	const size_t length = std::strtoull(content.c_str() + magic, nullptr, 10);
	if (content.size() < header + 1 + length || length > JournalFile::kLongestRecord)
		return false;
	text = content.substr(header + 1, length);
	return true;
}

template <typename Call>
int WithoutExceptions(Call call)
{
	try
	{
		return call();
	}
	catch (const std::bad_alloc&)
	{
		return ENOMEM;
	}
}

// Whether a file with group or other write bits lies on a file system that keeps no modes (FAT, exFAT),
// which gives every entry its mount's: the file's bits are then its folder's, and say nothing of who wrote it.
bool KeepsNoModes(const struct stat& status, const std::string& path)
{
	struct stat folder;
	return ::stat(ParentFolderOf(path).c_str(), &folder) == 0 && folder.st_uid == status.st_uid &&
		(folder.st_mode & 0777) == (status.st_mode & 0777) && (folder.st_mode & S_ISVTX) == 0;
}

// The mark a lock file gets at its making: only root can set a trusted attribute, and a user one only
// whoever may write the file, which no one but its maker may. Its value is the file's inode number, so
// that a copy of a marked file bears a mark that is not its own.
std::string MarkName()
{
	return OwnMarkName("journal");
}

bool IsUnsupported(int error)
{
	return error == ENOTSUP || error == EOPNOTSUPP;
}

// Marks the file open at descriptor as this user's lock file; a file system that keeps no attributes passes.
int SetMark(int descriptor)
{
	struct stat status;
	if (::fstat(descriptor, &status) != 0)
		return errno;
	const std::string value = std::to_string(status.st_ino);
	return ::fsetxattr(descriptor, MarkName().c_str(), value.data(), value.size(), 0) == 0 || IsUnsupported(errno) ? 0 : errno;
}

// Whether the file open at descriptor bears this user's mark of its own making; where the file system keeps
// no attributes, no file can bear one, and the other proofs stand alone.
bool BearsMark(int descriptor, const struct stat& status)
{
	char value[32];
	const ssize_t size = ::fgetxattr(descriptor, MarkName().c_str(), value, sizeof(value));
	if (size < 0)
		return IsUnsupported(errno);
	return std::string(value, size_t(size)) == std::to_string(status.st_ino);
}

// Why the file opened at the path is no lock file of ours, 0 when it is one: a regular file with one name
// that this user or root owns and no one else may write, so that no neighbour could have written the
// record it holds, nor have another file's name stand for it; one this user may write bears the mark of
// its making besides, for any file of this user's can be given the lock's name by whoever may rename in
// the folder. Root's file that this user may only read (readOnly) is never written, chmodded nor removed.
int Refusal(int descriptor, const struct stat& status, const std::string& path, bool readOnly)
{
	if (!S_ISREG(status.st_mode))
		return EINVAL;
	if (status.st_nlink != 1)
		return EMLINK;
	if (status.st_uid != ::geteuid() && status.st_uid != 0)
		return EPERM;
	if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !KeepsNoModes(status, path))
		return EPERM;
	if (!readOnly && !BearsMark(descriptor, status))
		return EPERM;
	return 0;
}

// A new lock file: for its owner alone. Whoever may open a file may hold a lock on it (flock needs no right
// to write), and so keep every later run waiting: another user must meet a file it cannot open.
constexpr mode_t kLockFileMode = 0600;
// The bits that let another user open the file.
constexpr mode_t kOthersBits = 0077;

// Removes the file open at descriptor from path, if it is still the one standing there: what a failed
// making left, or the file a lock holds, goes, and another that took its name meanwhile is left (its name is
// no more than whoever may write the folder could remove). ESTALE when the name leads elsewhere or nowhere.
int RemoveIfStillThere(const std::string& path, int descriptor)
{
	struct stat held;
	struct stat named;
	if (::fstat(descriptor, &held) != 0)
		return errno;
	if (::lstat(path.c_str(), &named) != 0)
		return errno == ENOENT ? ESTALE : errno;
	if (held.st_dev != named.st_dev || held.st_ino != named.st_ino)
		return ESTALE;
	return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// A new lock file, made whole, flushed and locked before it gets its name where the file system can make
// a file without one: nobody ever finds it empty. Elsewhere it is made at its name and locked at once.
// EEXIST when another made it meanwhile. A making that fails leaves nothing at the path.
int MakeLockFile(const std::string& path, int& descriptor)
{
	const std::string folder = ParentFolderOf(path);
	descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kLockFileMode);
	if (descriptor >= 0)
	{
		const std::string name = "/proc/self/fd/" + std::to_string(descriptor);
		int error = ::fchmod(descriptor, kLockFileMode) != 0 || ::flock(descriptor, LOCK_EX) != 0 ||
				::ftruncate(descriptor, off_t(kFileSize)) != 0 || (errno = SetMark(descriptor)) != 0 || ::fsync(descriptor) != 0 ||
				::linkat(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0
			? errno
			: 0;
		if (error == 0)
		{
			RecordCall("journal-create", path);
			error = SyncFolder(folder.c_str());
			// A name whose making is not flushed is no lock file: a power loss could leave it empty.
			if (error != 0)
				RemoveIfStillThere(path, descriptor);
		}
		if (error != 0)
		{
			::close(descriptor);
			descriptor = -1;
		}
		// No /proc to name it through: made at its name as below.
		if (error != ENOENT)
			return error;
	}
	else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
		return errno;
	descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLockFileMode);
	if (descriptor < 0)
		return errno;
	// The mode against the umask; a file system that keeps no modes (fusefat) has none to set.
	if ((::fchmod(descriptor, kLockFileMode) != 0 && errno != ENOSYS && errno != EOPNOTSUPP) ||
		::flock(descriptor, LOCK_EX) != 0 || (errno = SetMark(descriptor)) != 0)
	{
		const int error = errno;
		RemoveIfStillThere(path, descriptor);
		::close(descriptor);
		descriptor = -1;
		return error;
	}
	return 0;
}

// The file at the path, opened for writing where this user may, else for reading only (another user's
// record, whose lock can still be waited on), or made when nothing stands there. No blocking open:
// something other than a file at the path must not hold the run.
int OpenOrMake(const std::string& path, int& descriptor, bool& made, bool& readOnly)
{
	constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
	made = false;
	readOnly = false;
	descriptor = ::open(path.c_str(), O_RDWR | flags);
	if (descriptor < 0 && errno == EACCES)
	{
		descriptor = ::open(path.c_str(), O_RDONLY | flags);
		readOnly = descriptor >= 0;
	}
	if (descriptor >= 0)
		return 0;
	if (errno != ENOENT)
		return errno;
	const int error = MakeLockFile(path, descriptor);
	made = error == 0;
	return error;
}

}  // namespace

JournalFile::JournalFile(const std::string& path)
	: fPath(path)
{
}

JournalFile::~JournalFile()
{
	Unlock();
}

void JournalFile::Unlock()
{
	if (fDescriptor >= 0)
		::close(fDescriptor);
	fDescriptor = -1;
	fReadOnly = false;
}

int JournalFile::Lock(int waitMs, bool& waited)
{
	waited = false;
	if (fDescriptor >= 0)
		return 0;
	if (fPath.empty())
		return EINVAL;
	for (int waitedMs = 0;;)
	{
		int descriptor = -1;
		bool made = false;
		bool readOnly = false;
		const int opened = OpenOrMake(fPath, descriptor, made, readOnly);
		if (opened == EEXIST)
			continue;  // made meanwhile by another updater: its file is the one to wait on
		if (opened != 0)
			return opened;
		struct stat status;
		int examined = ::fstat(descriptor, &status) != 0 ? errno : Refusal(descriptor, status, fPath, readOnly);
		// A file made at its name where no unnamed one can be is locked before it is marked: its maker still
		// holds it, and it is waited on as any lock held.
		if (examined == EPERM && !made && RetryingFlock(descriptor, LOCK_SH | LOCK_NB) == EWOULDBLOCK &&
			Refusal(descriptor, status, fPath, true) == 0)
			examined = EWOULDBLOCK;
		if (examined == EWOULDBLOCK)
		{
			::close(descriptor);
			waited = true;
			if (waitedMs >= waitMs)
				return EWOULDBLOCK;
			::usleep(useconds_t(kLockPollMs) * 1000);
			waitedMs += kLockPollMs;
			continue;
		}
		if (examined != 0)
		{
			::close(descriptor);
			return examined;
		}
		const int locked = RetryingFlock(descriptor, LOCK_EX | LOCK_NB);
		if (locked == 0)
		{
			// The holder before us may have removed the file once done: the lock must be on the file that
			// stands at the path now.
			struct stat current;
			if (::stat(fPath.c_str(), &current) == 0 && current.st_dev == status.st_dev && current.st_ino == status.st_ino)
			{
				fDescriptor = descriptor;
				fReadOnly = readOnly;
				// A file this lock did not make is a record, whatever its size: one cut to nothing is damaged.
				fFound = !made;
				// One an earlier version left readable by others becomes this user's alone, through the
				// descriptor proved to be the file at the path.
				if (!readOnly && status.st_uid == ::geteuid() && (status.st_mode & kOthersBits) != 0 &&
					!KeepsNoModes(status, fPath))
					::fchmod(descriptor, status.st_mode & 07777 & ~kOthersBits);
				const int prepared = WithoutExceptions([this] { return _Prepare(); });
				if (prepared != 0)
				{
					// A file made here that could not be given its whole size stays no lock file of anyone's.
					if (made)
						RemoveIfStillThere(fPath, fDescriptor);
					::close(fDescriptor);
					fDescriptor = -1;
				}
				return prepared;
			}
			::close(descriptor);
			continue;
		}
		::close(descriptor);
		if (locked != EWOULDBLOCK)
			return locked;
		waited = true;
		if (waitedMs >= waitMs)
			return EWOULDBLOCK;
		::usleep(useconds_t(kLockPollMs) * 1000);
		waitedMs += kLockPollMs;
	}
}

int JournalFile::_Prepare()
{
	struct stat status;
	if (::fstat(fDescriptor, &status) != 0)
		return errno;
	// Another user's record that this one may only read is read as it is.
	if (!fReadOnly && size_t(status.st_size) != kFileSize)
	{
		std::vector<unsigned char> content;
		if (int error = ReadAt(fDescriptor, content, kEarlierLongest))
			return error;
		// Slots already there (a file cut short) are kept; so is an earlier version's record, as the first.
		std::vector<unsigned char> whole(kFileSize, 0);
		std::string earlier;
		if (ReadEarlierRecord(content, earlier))
		{
			const std::vector<unsigned char> slot = MakeSlot(1, earlier);
			std::memcpy(whole.data(), slot.data(), slot.size());
		}
		else
			std::memcpy(whole.data(), content.data(), std::min(content.size(), kFileSize));
		if (int error = WriteAt(fDescriptor, whole.data(), whole.size(), 0))
			return error;
		// Only a longer file is cut: some file systems (fusefat) refuse to set a size, and the write above
		// gave a shorter one its whole size already.
		if ((size_t(status.st_size) > kFileSize && ::ftruncate(fDescriptor, off_t(kFileSize)) != 0) || ::fsync(fDescriptor) != 0)
			return errno;
		RecordCall("journal-create", fPath);
		if (int error = SyncFolder(ParentFolderOf(fPath).c_str()))
			return error;
	}
	std::string text;
	bool torn = false;
	return _ReadSlots(text, torn);
}

int JournalFile::_ReadSlots(std::string& text, bool& torn)
{
	text.clear();
	torn = false;
	std::vector<unsigned char> content;
	if (int error = ReadAt(fDescriptor, content, kFileSize))
		return error;
	fSequence = 0;
	fNewestSlot = -1;
	for (int slot = 0; slot < 2; ++slot)
	{
		const size_t at = size_t(slot) * kSlotSize;
		const size_t available = content.size() > at ? std::min(content.size() - at, kSlotSize) : 0;
		uint64_t sequence = 0;
		std::string record;
		if (ReadSlot(content.data() + at, available, sequence, record))
		{
			if (fNewestSlot < 0 || sequence > fSequence)
			{
				fSequence = sequence;
				fNewestSlot = slot;
				text = record;
			}
		}
		else
		{
			for (size_t i = 0; i < available && !torn; ++i)
				torn = content[at + i] != 0;
		}
	}
	return 0;
}

int JournalFile::Read(std::string& text, bool& torn)
{
	text.clear();
	torn = false;
	if (fDescriptor < 0)
		return EBADF;
	return WithoutExceptions([&] { return _ReadSlots(text, torn); });
}

int JournalFile::Write(const std::string& text)
{
	if (fDescriptor < 0 || fReadOnly)
		return EBADF;
	if (text.size() > kLongestRecord)
		return ENAMETOOLONG;
	StopIfArmed("journal", fPath);
	return WithoutExceptions([&] {
		const int slot = fNewestSlot == 0 ? 1 : 0;
		const std::vector<unsigned char> bytes = MakeSlot(fSequence + 1, text);
		if (int error = WriteAt(fDescriptor, bytes.data(), bytes.size(), off_t(size_t(slot) * kSlotSize)))
			return error;
		if (::fdatasync(fDescriptor) != 0)
			return errno;
		++fSequence;
		fNewestSlot = slot;
		std::string summary = text;
		std::replace(summary.begin(), summary.end(), '\n', ' ');
		RecordCall("journal-write", fPath, summary);
		return 0;
	});
}

bool JournalFile::BearsMark(int descriptor)
{
	struct stat status;
	if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
		return false;
	// A path-only descriptor reads no attributes: its /proc name leads to the very file.
	char value[32];
	const std::string through = "/proc/self/fd/" + std::to_string(descriptor);
	const ssize_t size = ::getxattr(through.c_str(), MarkName().c_str(), value, sizeof(value));
	return size > 0 && std::string(value, size_t(size)) == std::to_string(status.st_ino);
}

int JournalFile::Remove()
{
	if (fDescriptor < 0)
		return 0;
	if (fReadOnly)
	{
		Unlock();
		return EACCES;
	}
	// Only the file this lock holds goes.
	const int removed = RemoveIfStillThere(fPath, fDescriptor);
	Unlock();
	if (removed == 0)
		RecordCall("journal-remove", fPath);
	return removed;
}

}  // namespace plat
