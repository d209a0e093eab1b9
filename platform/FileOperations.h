// File operations on POSIX paths: what a path names and its times, reading a whole file through a
// descriptor, appending to a file that several writers share (and looking at it, and locking it, through its
// descriptor), replacing a file's content in one step, making folders and flushing them to the disk. Every call answers 0 or the errno of the system call that failed;
// paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// The folder holding the entry at path, trailing slashes aside, as text: "." for a bare name, "/" for an
// entry of the root.
std::string ParentFolderOf(std::string path);

// What a path names, after following symbolic links.
struct PathInfo
{
	bool isFolder = false;
	int64_t modifiedSeconds = 0;  // since 1970-01-01 UTC
	int32_t modifiedNanoseconds = 0;
	int64_t accessedSeconds = 0;
	int32_t accessedNanoseconds = 0;
};

// ENOENT (or ENOTDIR) when nothing is there; info is written only on success.
int GetPathInfo(const char* path, PathInfo* info);

// A descriptor for reading, following a final symbolic link; close it with CloseFile.
int OpenFileForReading(const char* path, int* descriptor);
int GetOpenFileSize(int descriptor, uint64_t* size);
// Reads until size bytes are in or the file ends; *bytesRead says how many came.
int ReadOpenFile(int descriptor, void* buffer, size_t size, size_t* bytesRead);
void CloseFile(int descriptor);

// What an open file is now.
struct OpenFileStatus
{
	uint64_t size = 0;
	uint64_t links = 0;  // 0 once every name of the file is removed
	// When the file was made; unknown where the file system keeps no such time.
	bool birthKnown = false;
	int64_t birthSeconds = 0;
	int32_t birthNanoseconds = 0;
};

// status is written only on success.
int GetOpenFileStatus(int descriptor, OpenFileStatus* status);

// flock(descriptor, operation), tried again when a signal interrupts it; 0 or the errno (EWOULDBLOCK for a
// lock asked with LOCK_NB that another holds).
int RetryingFlock(int descriptor, int operation);

// Writes all the bytes, retrying an interrupted or partial write. On an appending descriptor the bytes of
// one call that the system takes at once land together at the end, never mixed with another writer's;
// only a disk that fills midway splits them. Test faults do not reach it: a log stays writable while file
// contents are refused. written, when given, receives how many bytes went, all or (on a refusal) some.
int AppendToOpenFile(int descriptor, const void* bytes, size_t size, size_t* written = nullptr);

// How long a whole-content write waits, at the most, for the lock of a file with several names that
// others hold (anyone who may open the file can take it) before it fails with EBUSY: 10 seconds.
constexpr int kWriteLockWaitMs = 10000;

// Writes the bytes to a new file beside path, flushes it to disk, puts it in place of path and flushes the
// folder, so that on any failure path keeps its former content (or stays absent) and the new file is removed,
// and a completed write survives a power loss. Links are followed as a plain open follows them: the file
// reached is replaced, and a dangling link's target made. Only the absence of that last file, in a folder
// that exists, means a new file; any other failure to reach it (EACCES, ELOOP, ENOENT of a folder on the
// way) is answered as the plain open answers it, nothing changed. An existing file the process may not
// write is refused with the errno a plain open for writing gives (EACCES, EPERM, EROFS), nothing changed.
// A file that is replaced keeps what an in-place write would: its permissions, its owner and group where
// the process may set them (root; else the group, when the process belongs to it), and the extended
// attributes the process may write (its ACL among them), each as far as its file system has them
// (UnixRights.h); a new one gets 0666 less the process's umask. The new file is made under a random name
// (WriteSiblings.h), so that no name planted beside the file makes the write fail, and is exchanged with
// the file replaced, so that what arrives is checked to be it: should another entry have taken its name
// meanwhile (in a folder others may write), that entry is put back and the write fails with ESTALE, the
// file as it was.
// A file with several names (hard links) is written in place instead, so that every name shows the new
// content: its former content is first kept, whole and flushed, in a hidden sibling (KeptCopy.h) and put
// back if the write fails; a write killed meanwhile leaves it for the next write of that file, through any
// of its names, which puts it back first when the file still holds what the killed write could have left.
// A kept copy that cannot be put back (the file changed since, or cannot be read) is named by that next
// write, once, in keptCopyLeft (empty otherwise), and removed; the write goes on. Such a write takes the file's exclusive lock (flock),
// waiting kWriteLockWaitMs at the most for others who hold it: EBUSY then, nothing changed.
// Where no hidden sibling can be made and removed (a folder the process may not write, an append-only or
// immutable folder), where a replacement would take another user's file (a sticky folder among others),
// and where a file with several names cannot be read or proved the same later (no birth time, no extended
// attributes), the file is written plainly: emptied, sized and written.
// The first write in a folder, in each process, clears the hidden siblings that this user's stopped
// writers left there, only those proved theirs and whose lock no writer holds; never another user's, and
// never an entry merely named like one. Should the folder's flush fail after the rename (EIO), its errno is
// answered with the new content in place.
int ReplaceFileContent(const char* path, const void* bytes, size_t size, std::string* keptCopyLeft = nullptr);

// Makes the folder at path with mode (less the umask); EEXIST when anything is there.
int MakeFolder(const char* path, unsigned mode);

// Sets the extended attribute name of the entry open at descriptor to value (a mark of its maker's); path
// names the entry, for the test build's stops only. 0 or the errno.
int SetMarkOf(int descriptor, const char* name, const std::string& value, const std::string& path);

// Flushes the folder's own entries to the disk (fsync on the folder): the names made, renamed or removed
// in it are durable once this answers 0, whatever the file system writes ahead.
int SyncFolder(const char* path);
// Writes out everything the file system holding the folder at path has not yet written (syncfs).
int SyncFileSystem(const char* path);

#ifdef VELK_TEST_HOOKS
// The steps of ReplaceFileContent that a test can make fail.
enum class WriteStep
{
	kNone,
	kCreate,
	kWrite,
	kRename
};

// From now on, the step fails with errorNumber (the system is not called for it); kNone restores normal
// work. VELK_TEST_WRITE_FAULT in the environment arms kWrite as well (platform/TestFaults.h). Process-wide.
void SetWriteFaultForTesting(WriteStep step, int errorNumber);

// From now on, a write waits milliseconds for a lock others hold instead of kWriteLockWaitMs; -1 restores
// it. Process-wide.
void SetWriteLockWaitForTesting(int milliseconds);
#endif

}  // namespace plat
