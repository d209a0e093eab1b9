// What tests of file operations set up beyond plain files: sockets left as names, a process without one of
// its capabilities, file systems of their own (a small memory volume, a folder bound elsewhere), locked
// folders, paths past PATH_MAX, and another thread that keeps swapping two entries under a walk. Header only; mounting needs root and is refused
// elsewhere, which the tests check and skip.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sched.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

namespace velk::test {

// A socket's name in the file system, with nobody listening on it any more.
// Gives the file at path the mark an update lock file gets at its making (platform/JournalFile), as this
// process would: a file written by a test stands for one the updater made. False where it cannot be set.
inline bool MarkAsLockFile(const std::string& path)
{
	struct stat status;
	if (::lstat(path.c_str(), &status) != 0)
		return false;
	const std::string value = std::to_string(status.st_ino);
	return ::lsetxattr(path.c_str(), ::geteuid() == 0 ? "trusted.velk.journal" : "user.velk.journal", value.data(),
			   value.size(), 0) == 0;
}

inline bool MakeSocketFile(const std::string& path)
{
	const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (descriptor < 0 || path.size() >= sizeof(address.sun_path))
	{
		if (descriptor >= 0)
			::close(descriptor);
		return false;
	}
	std::strcpy(address.sun_path, path.c_str());
	const bool bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
	::close(descriptor);
	return bound;
}

// Drops one capability from the calling process's effective set (a child's: the test's own stays whole).
inline bool DropEffectiveCapability(int capability)
{
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[2] = {};
	if (::syscall(SYS_capget, &header, data) != 0)
		return false;
	data[capability / 32].effective &= ~(1u << (capability % 32));
	return ::syscall(SYS_capset, &header, data) == 0;
}

// Every entry below top, mounts crossed and links not followed: a file's bytes, "link <text>" for a link,
// "dir" for a folder, "other" for anything else. Empty when nothing stands at top.
inline std::map<std::string, std::string> SnapshotTree(const std::string& top)
{
	namespace fs = std::filesystem;
	std::map<std::string, std::string> entries;
	std::error_code error;
	if (!fs::exists(fs::symlink_status(top, error)))
		return entries;
	for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top, error))
	{
		const std::string relative = entry.path().lexically_relative(top).string();
		if (entry.is_symlink())
			entries[relative] = "link " + fs::read_symlink(entry.path()).string();
		else if (entry.is_regular_file())
		{
			std::ifstream in(entry.path());
			entries[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}
		else
			entries[relative] = entry.is_directory() ? "dir" : "other";
	}
	return entries;
}

// What a neighbour would check was left alone: every entry below top (top included, links not followed,
// mounts crossed) but the names of top's own entries that skip accepts, as "<type> <owner> <mode> <inode>
// <content hash>" (a link's text for a link). Empty when nothing stands at top.
template <typename Skip>
std::map<std::string, std::string> ManifestOf(const std::string& top, Skip skip)
{
	namespace fs = std::filesystem;
	std::map<std::string, std::string> entries;
	auto describe = [](const fs::path& path) {
		struct stat status;
		if (::lstat(path.c_str(), &status) != 0)
			return std::string("gone");
		std::string content;
		if (S_ISLNK(status.st_mode))
			content = fs::read_symlink(path).string();
		else if (S_ISREG(status.st_mode))
		{
			std::ifstream in(path, std::ios::binary);
			content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}
		return std::to_string(status.st_mode >> 12) + " " + std::to_string(status.st_uid) + " " +
			std::to_string(status.st_mode & 07777) + " " + std::to_string(status.st_ino) + " " +
			std::to_string(std::hash<std::string>()(content));
	};
	std::error_code error;
	if (!fs::exists(fs::symlink_status(top, error)))
		return entries;
	entries["."] = describe(top);
	if (!fs::is_directory(fs::symlink_status(top, error)))
		return entries;
	for (const fs::directory_entry& entry : fs::directory_iterator(top, error))
	{
		if (skip(entry.path().filename().string()))
			continue;
		entries[entry.path().filename().string()] = describe(entry.path());
		if (!entry.is_symlink() && entry.is_directory())
		{
			for (const fs::directory_entry& inner : fs::recursive_directory_iterator(entry.path(), error))
				entries[inner.path().lexically_relative(top).string()] = describe(inner.path());
		}
	}
	return entries;
}

// A file system of its own at folder for as long as the object lives: a memory volume of the given size
// ("256k", "2m"), or, with a source, that folder bound there. IsMounted says whether the system allowed it.
class StTemporaryVolume
{
public:
	StTemporaryVolume(const std::string& folder, const std::string& size, const std::string& boundFolder = std::string())
		: fFolder(folder)
	{
		std::filesystem::create_directories(folder);
		fMounted = boundFolder.empty()
			? ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0
			: ::mount(boundFolder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
	}
	~StTemporaryVolume()
	{
		if (fMounted)
			::umount2(fFolder.c_str(), MNT_DETACH);
	}
	StTemporaryVolume(const StTemporaryVolume&) = delete;
	StTemporaryVolume& operator=(const StTemporaryVolume&) = delete;

	bool IsMounted() const { return fMounted; }

private:
	std::string fFolder;
	bool fMounted = false;
};

// Exchanges the entries at first and second (renameat2 with RENAME_EXCHANGE) again and again on a thread of
// its own for as long as the object lives, as another process racing a walk would. Made, it waits (at most
// a second) until the first exchange went through, so the walk that follows starts mid-race.
class StEntrySwapper
{
public:
	StEntrySwapper(const std::string& first, const std::string& second)
		: fFirst(first)
		, fSecond(second)
		, fThread([this] { Run(); })
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
		while (fSwaps.load() == 0 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::yield();
	}
	~StEntrySwapper()
	{
		fStop.store(true);
		fThread.join();
	}
	StEntrySwapper(const StEntrySwapper&) = delete;
	StEntrySwapper& operator=(const StEntrySwapper&) = delete;

	int Swaps() const { return fSwaps.load(); }

private:
	void Run()
	{
		while (!fStop.load(std::memory_order_relaxed))
		{
			if (::renameat2(AT_FDCWD, fFirst.c_str(), AT_FDCWD, fSecond.c_str(), RENAME_EXCHANGE) == 0)
				fSwaps.fetch_add(1, std::memory_order_relaxed);
			else
				::sched_yield();  // one of them is gone: nothing left to race
		}
	}

	const std::string fFirst;
	const std::string fSecond;
	std::atomic<bool> fStop{false};
	std::atomic<int> fSwaps{0};
	std::thread fThread;  // last: it runs once the rest is made
};

// Gives the folder at path mode and, where the file system has it, the immutable flag; answers whether the
// folder is locked.
inline bool LockFolder(const std::string& path, mode_t mode)
{
	const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int flags = 0;
	const bool locked = folder >= 0 && ::fchmod(folder, mode) == 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
		(flags |= FS_IMMUTABLE_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0);
	if (folder >= 0)
		::close(folder);
	return locked;
}

// The folder's mode and lock as they are, the lock then cleared so the folder can go; false when it cannot
// be read.
inline bool UnlockFolder(const std::string& path, mode_t& mode, bool& locked)
{
	struct stat status;
	const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int flags = 0;
	const bool read = folder >= 0 && ::fstat(folder, &status) == 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0;
	mode = read ? status.st_mode & 07777 : 0;
	locked = (flags & FS_IMMUTABLE_FL) != 0;
	flags &= ~FS_IMMUTABLE_FL;
	if (read)
		::ioctl(folder, FS_IOC_SETFLAGS, &flags);
	if (folder >= 0)
		::close(folder);
	return read;
}

// A chain of folders below root, names of 250 bytes, until its path is at least length bytes long; answers
// the deepest folder open (O_PATH), whose path is too long for the system, and that path; -1 on failure.
inline int MakeLongChain(const std::string& root, size_t length, std::string& path)
{
	path = root;
	int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	const std::string name(250, 'x');
	while (folder >= 0 && path.size() < length)
	{
		const int next = ::mkdirat(folder, name.c_str(), 0755) == 0 ? ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
		::close(folder);
		folder = next;
		path += "/" + name;
	}
	return folder;
}

}  // namespace velk::test
