// The files of a log that the loggers of one user may share, in a folder that other users may write too:
// a log file is only ever made, never taken over. Each is made exclusively and marked as made, at once
// (it appears at its name already marked), and an entry found at a log name is opened again only when it
// proves to be a log file this user made at that very name; a link, a FIFO, a device, another user's file,
// a file with several names, a copy or a renamed file never is, whatever its name says. Nothing here
// follows a link at a log name, blocks on a FIFO or a lease, or empties a file. Every call answers 0 or an
// errno; names are UTF-8.
#pragma once

#include <string>

namespace plat {

// Why an entry at a log name is not a log file of this user's.
enum class LogEntryRefusal
{
	kNone,
	kLink,              // a symbolic link
	kNotAFile,          // a folder, a FIFO, a socket or a device
	kOtherOwner,        // a file of another user
	kSeveralNames,      // a file with more than one name
	kWritableByOthers,  // a file others may write, so may have marked
	kNotMarked,         // a file no log made at this name (no mark, or another file's mark: a copy, a renamed log)
};

// Opens the folder at path, to make and find log files relative to it. The path is taken a name at a time
// from the root (or the working folder): a symbolic link on the way, the last name included, is followed
// only when it belongs to the running user or to the owner of the folder that holds it (as the kernel's
// protected_symlinks rule follows links in a sticky folder); another user's link is refused with EACCES
// and named in refusedLink (the path walked up to it). ELOOP past 40 links. folder receives a descriptor
// that can be listed, or, in a folder the process may search but not read, one that cannot.
int OpenLogFolder(const char* path, int* folder, std::string* refusedLink);

// Makes the log file name in folder, open for appending (close-on-exec, its shared flock held), with mode
// 0644 less the umask and this user's mark naming the file and name: EEXIST when anything stands at name, a dangling link too.
// Where the file system keeps no extended attributes the file is made unmarked, and is then never opened
// again by OpenOwnLogFile.
int MakeLogFile(int folder, const char* name, int* descriptor);

// Opens the entry at name for appending when it proves to be a log file this user made there: a plain file
// of the running user with one name, which no one else may write, bearing this user's mark for this file
// and name (a mark in the trusted namespace for root, which no other user can set; in the user namespace
// otherwise, which only those who may write the file can). With truncate it is then emptied; without, a
// file whose last line was cut (its writer killed mid-line) is first given that line's end, unless another
// holds the file open (each descriptor made or opened here holds a shared flock on it for its life, never
// waited for). ENOENT when
// nothing stands at name; EEXIST, with refusal set, when something stands there that is not such a file
// (it is left as it was: opened, if at all, without following a link and without blocking).
int OpenOwnLogFile(int folder, const char* name, bool truncate, int* descriptor, LogEntryRefusal* refusal);

// Removes the entry at name only when it proves to be a log file of this user's, as OpenOwnLogFile proves
// it, and still stands at name; EEXIST with refusal set otherwise, ENOENT when nothing is there.
int RemoveOwnLogFile(int folder, const char* name, LogEntryRefusal* refusal);

// Appends bytes, whole lines, to the log file open at descriptor (for appending). Should the system refuse
// once part of them is written (a full disk), that part is taken back while the file still ends with it; cut
// says whether a part stays (another writer appended after it, or the file could not be shortened), whose
// line the next append must end first. Answers 0 or the errno.
int AppendLines(int descriptor, const void* bytes, size_t size, bool* cut);

}  // namespace plat
