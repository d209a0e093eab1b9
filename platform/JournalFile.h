// A small locked file that keeps its last record through a torn write: two fixed-size slots written in
// turn, each with a sequence number, its length and a checksum. The file gets its whole size when it is
// made, flushed with its folder, so a later write never changes its size; a write that a power loss cuts
// short spoils only the slot it was writing, and the record before it stays whole in the other. Calls
// answer 0 or an errno; paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class JournalFile
{
public:
	static constexpr size_t kSlotSize = 4096;
	static constexpr size_t kSlotHeaderSize = 32;
	static constexpr size_t kLongestRecord = kSlotSize - kSlotHeaderSize;

	explicit JournalFile(const std::string& path);
	// Unlocks, leaving the file.
	~JournalFile();
	JournalFile(const JournalFile&) = delete;
	JournalFile& operator=(const JournalFile&) = delete;

	// Makes the file when missing (for its owner alone: no other user can open it, and so none can hold its
	// lock; another user's updater meets a file it cannot open) and locks it (an advisory flock), waiting at most waitMs for another holder to let it go;
	// waited tells whether another process held it: EWOULDBLOCK when it still does. A folder at the path is
	// EISDIR, a link ELOOP, anything else but a regular file EINVAL (nothing blocks on a pipe), a file with
	// several names EMLINK, a file of another user than this one or root, or one that others may write (where the file
	// system keeps modes: one that gives the file its folder's owner and mode keeps none), or one this user
	// may write that bears no mark of its making (BearsMark), EPERM, nothing done with it: none of
	// these is ever read as a record. The lock is always on the file that stands at the path once it is
	// taken. A file made here is whole before it gets its name, where the file system allows, so that a file
	// found empty is a record cut short. A file of root's that this user may only read is locked for reading
	// (IsReadOnly). A file that has not its whole size (cut short, or written by an earlier version as one
	// record of text) is then given it, the slots it holds kept and an earlier version's whole record kept as
	// the first slot's, and the file is flushed, its folder too. A file of this user's that others may read
	// (an earlier version made it so) is made this user's alone through its descriptor. A file this call made
	// is removed again when a later step fails (a folder that cannot be flushed, a write past the file size
	// limit, no descriptor left): no name is left on a file that is no whole lock file.
	int Lock(int waitMs, bool& waited);
	// Lets the lock go, leaving the file.
	void Unlock();
	// Whether the file was locked for reading only: its record can be read, not written nor removed.
	bool IsReadOnly() const { return fReadOnly; }
	bool IsLocked() const { return fDescriptor >= 0; }
	// Whether the file held bytes when it was locked (it was not made by this lock), and whether it holds
	// a whole record (an empty one counts) since it was last read or written.
	bool WasFound() const { return fFound; }
	bool HasRecord() const { return fNewestSlot >= 0; }
	// Whether the file open at descriptor (a path-only one will do, a link never followed) bears the mark
	// this user's lock files get at their making (where the file system keeps no attributes, none can:
	// false). Anything else at a lock's name is not this user's lock file, whatever its owner.
	static bool BearsMark(int descriptor);


	// The newest whole record: its text, empty when no slot holds one. torn tells whether a slot held bytes
	// that are no whole record (a write cut short, or bytes of something else).
	int Read(std::string& text, bool& torn);
	// Writes text as the newest record, into the slot that does not hold the newest whole one, and flushes
	// it (fdatasync) before answering. ENAMETOOLONG for a text longer than kLongestRecord.
	int Write(const std::string& text);
	// Removes the file while it is still locked, then unlocks it; EACCES, unlocked, when it was locked
	// for reading only, and ESTALE, nothing removed, when its name no longer leads to it.
	int Remove();

private:
	int _Prepare();
	int _ReadSlots(std::string& text, bool& torn);

	std::string fPath;
	int fDescriptor = -1;
	uint64_t fSequence = 0;  // of the newest whole record
	int fNewestSlot = -1;    // the slot holding it, -1 for none
	bool fFound = false;
	bool fReadOnly = false;
};

}  // namespace plat
