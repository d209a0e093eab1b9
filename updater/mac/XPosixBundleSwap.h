// The platform half of the staged bundle swap: the identity of an entry on disk, the exchange of two folders
// in one step, renames that never replace, the flushes of a file system and of folders, whether a process
// still runs, and the lock file beside a bundle that also holds the swap's journal. Pushes nothing: codes
// are answered.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/VExport.h"
#include "kernel/VKernelTypes.h"
#include "runtime/VError.h"

namespace plat {
class JournalFile;
}

namespace velk {

class VFilePath;
class VString;

class VELK_API XPosixBundleSwap
{
public:
	XPosixBundleSwap() = delete;

	// Device and inode of the entry itself (a link is not followed): what a folder is, whatever its name.
	struct Identity
	{
		uint64 fDevice = 0;
		uint64 fInode = 0;
		bool IsNone() const { return fDevice == 0 && fInode == 0; }
		bool operator==(const Identity& other) const { return fDevice == other.fDevice && fInode == other.fInode; }
		bool operator!=(const Identity& other) const { return !(*this == other); }
	};
	// None when nothing stands at the path.
	static Identity GetIdentity(const VFilePath& path);
	// What names the entry at path (a link is not followed) among every entry its folder ever held, when it
	// lies on the file system of that folder as mounted now: its inode with its birth time, or where the file
	// system keeps none its inode generation, which a new entry given the same inode number does not share.
	// Neither depends on the device number, which a reboot may change. Identities compare equal or not; one
	// that IsProvenIdentity refuses holds the inode alone (the file system gives neither), and never proves
	// that an entry is the one recorded. 0 when nothing stands there or another file system is mounted there.
	static uint64 GetIdentityInFolder(const VFilePath& path);
	// The same identity for the entry open at descriptor, with no check of its folder; 0 when it cannot be read.
	static uint64 GetIdentityOf(int descriptor);
	static bool IsProvenIdentity(uint64 identity);

	// Swaps the two folders in one step. 'POSX' EINVAL when the file system cannot: nothing is changed.
	static VError Exchange(const VFilePath& first, const VFilePath& second);
	// Renames, failing with 'POSX' EEXIST when anything is at to.
	static VError RenameExclusive(const VFilePath& from, const VFilePath& to);
	// Makes the folder, for this user only; 'POSX' EEXIST when anything is there.
	static VError MakeFolder(const VFilePath& folder);
	// Writes the file system's dirty data out (syncfs on the file system holding the folder).
	static VError SyncFileSystem(const VFilePath& folder);
	// Flushes the folder's entries (fsync on the folder): what was renamed, made or removed in it is durable.
	static VError SyncFolder(const VFilePath& folder);
	// Flushes the files/ and info/ folders of the Trash that the entry at path goes to (nothing need stand at
	// path, and no Trash is made).
	static VError SyncTrashFor(const VFilePath& path);
	// The pause between two attempts at a refused step: milliseconds, except where a test build shortens it.
	static int32 GetRetryDelay(int32 milliseconds);
	// Eight hexadecimal digits from the system's secure random source: a name part nobody can guess ahead.
	static std::string GetRandomTag();

	// Removes the Trash records of the entry at path whose trashed item never arrived (a kill between the
	// record and the move).
	static VError RemoveOrphanTrashInfo(const VFilePath& path);

	// Whether the bundle at path holds what makes it an application: its Contents/Info.plist, a regular
	// file, and its executable as the opener finds it once the bundle stands at place (the two may be one).
	static bool IsWholeBundle(const VFilePath& bundle, const VFilePath& place);

	// The names of the folder's entries (UTF-8), in directory order; empty when it cannot be read.
	static std::vector<std::string> ListNames(const VFilePath& folder);
	// Whether a regular file (links followed) stands at the POSIX path with an execute bit that this
	// process may use, and begins as a program the system can start: an ELF header or "#!". An empty file,
	// one that cannot be read and one that begins otherwise are refused.
	static bool IsExecutableFile(const VString& posixPath);

	// This process's id and start time (clock ticks since boot), and the boot it runs in (the kernel's boot
	// id), which a record keeps to tell of its maker. Whether that maker still runs is known by the lock it
	// held, never by these.
	static int32 GetCurrentProcessID();
	static uint64 GetProcessStartTime(int32 pid);
	static std::string GetBootID();

	// Whether the entry at path is a folder itself (not a link).
	static bool IsPlainFolder(const VFilePath& path);
	// The last change of the entry itself (a link is not followed), in nanoseconds since 1970; 0 when
	// nothing is there.
	static int64 GetChangeTime(const VFilePath& path);
};

// A lock file held with flock for as long as the object holds it, its content a small record of named
// texts. A record is written into the slot that does not hold the last one and flushed before Write
// returns, so a process killed, or a power lost, at any moment leaves the previous record or the new one
// whole (platform/JournalFile.h).
class VELK_API XPosixSwapLockFile
{
public:
	explicit XPosixSwapLockFile(const VFilePath& path);
	// Unlocks, leaving the file.
	~XPosixSwapLockFile();
	XPosixSwapLockFile(const XPosixSwapLockFile&) = delete;
	XPosixSwapLockFile& operator=(const XPosixSwapLockFile&) = delete;

	// Makes the file when missing (flushed with its folder, readable by all) and locks it, waiting at most
	// waitMs for another holder to let it go; waited tells whether another process held it. 'POSX'
	// EWOULDBLOCK when it is still held then; what else refuses the lock, platform/JournalFile.h.
	VError Lock(int32 waitMs, bool& waited);
	// Lets the lock go, leaving the file.
	void Unlock();
	bool IsLocked() const;
	// Whether the lock was taken on root's file, which this user may read and not write: a record this
	// run cannot finish.
	bool IsReadOnly() const;
	// Whether the lock failed with error only because the folder takes no new entry (read-only, not
	// writable by this user, or missing): nothing stands at the lock's name, and no update can change the
	// folder either.
	bool FolderTakesNoEntry(VError error) const;
	// The entry at the lock's name for the log: its kind, owner and mode ("a folder of daemon, 0755"), or
	// why none can be reached there.
	std::string DescribeEntry() const;
	// Why Lock failed with error, for the log: the entry at the lock's name with the system's cause ("a
	// folder of daemon, 0755 (Is a directory)"), or the cause alone where nothing stands there (a lock file
	// this run could not finish making is removed again: "Too many open files").
	std::string DescribeFailure(VError error) const;
	// The name of the user who owns the lock file; empty when none stands there.
	std::string GetOwnerName() const;
	// For a root run: sets the entry at the lock's name aside at aside (a free name in the same folder)
	// when it belongs to another user, or is a file of root's that bears no lock file's mark, never opening
	// it but as a name; the rename is checked and undone
	// should another entry have taken its place meanwhile ('POSX' ESTALE). 'POSX' EPERM for a run not root's
	// or another entry of root's; described receives what it was, for the log.
	VError SetAsideForeignEntry(const VFilePath& aside, std::string& described);
	// The record last written whole, empty when there is none; torn, when given, tells whether the file
	// also held bytes that are no whole record, and unreadable whether a file this lock found (it did not
	// make it) holds no whole record at all (cut short, zeroed, overwritten).
	std::map<std::string, std::string> Read(bool* torn = nullptr, bool* unreadable = nullptr) const;
	VError Write(const std::map<std::string, std::string>& record);
	// Removes the file while it is still locked, then unlocks it.
	VError Remove();

private:
	std::string fPath;
	plat::JournalFile* fFile;  // owned
};

}  // namespace velk
