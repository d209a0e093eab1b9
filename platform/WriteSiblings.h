// The hidden siblings of a whole-file write, and the one place that says which of them this user's writers
// made. A sibling is named ".velk-write-" and 16 random hexadecimal digits, which nobody can guess ahead;
// its name proves nothing. What proves it is its mark, the extended attribute "user.velk.write", on a
// regular file of the process's user with one name, whose mode lets no one else write it (so no one else
// could have marked it): "new" on a new content not yet renamed over its file, or on a spent kept copy;
// "keeps ..." on a kept copy (KeptCopy.h); "old" and the file's own identity on a replaced file, set just
// before its new content is exchanged with it, so that it is marked when it arrives at the sibling's name.
// Where the file system has nameless files, a sibling is made nameless, marked, and linked in at its name
// only then: no one ever finds one unmarked at its name. A writer holds the exclusive flock of its sibling for its whole
// write, so a sweep acts only on the siblings whose lock it takes, in whatever pid namespace the writer runs.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/StDescriptor.h"

namespace plat {

constexpr char kSiblingMark[] = "user.velk.write";
constexpr char kNewContentMark[] = "new";
constexpr char kReplacedMark[] = "old";

// A new sibling name: the prefix and 16 random hexadecimal digits.
std::string NewSiblingName();

// Whether name has the shape of a sibling's name.
bool IsSiblingName(const char* name);

// Makes a new sibling under a random name in the folder open at folder, open for reading and writing, with
// mode (less the umask), holds its exclusive flock for as long as descriptor stays open, and marks it a new
// content. name receives its name. A name already taken (planted) is passed over for another, so no number
// of planted names makes it fail. A sibling that cannot be locked (another process opened it the moment it
// was made, which only a mode that lets others read allows) or marked (a file system without extended
// attributes) is left unmarked, so that no sweep ever takes it: markError says why (0 once marked).
// Answers 0 or the errno of the refused making.
int CreateSibling(int folder, unsigned mode, std::string& name, StDescriptor& descriptor, int& markError);

// As CreateSibling, but the sibling has no name yet (O_TMPFILE): LinkSibling gives it one once it holds
// what it must. EOPNOTSUPP where the file system (or the kernel) has no nameless files: CreateSibling then.
int CreateNamelessSibling(int folder, unsigned mode, StDescriptor& descriptor, int& markError);

// Gives the nameless sibling open at descriptor the name name in the folder open at folder: 0, EEXIST when
// anything stands there (nothing is replaced), or the errno of the refused link.
int LinkSibling(int folder, int descriptor, const std::string& name);

// Marks the file open at descriptor as a replaced file, about to be exchanged with its new content, where a
// sweep could prove it afterwards (see ProveSibling): a regular file of the process's user with one name
// that no one else may write. Answers whether it was marked.
bool MarkReplaced(int descriptor);

// Whether the sibling open at descriptor is one of this user's writers: a regular file of the process's
// user with one name, whose mode has no write bit for group or others, carrying a mark, which mark
// receives. Answers false for anything else, whatever its name.
bool ProveSibling(int descriptor, std::string& mark);

// Removes name from the folder open at folder only while it names the file open at descriptor: 0, or
// ESTALE when another entry stands there now (it is left), or the errno of the refused removal.
int RemoveSibling(int folder, const std::string& name, int descriptor);

// Makes what the folder open at folder holds, as of now, durable. A folder the process could only reach (not
// open for reading), or a file system that cannot flush folders, leaves that to the system's own writing.
int FlushFolder(int folder);

// A folder entry as a listing gives it.
struct ListedEntry
{
	std::string name;
	ino_t inode;
};

// Clears what stopped writers left in the folder open at folder (a kill, a power loss): only the siblings it
// proves this user's and whose lock it takes. A new content is removed; a kept copy is put back, or removed
// once spent, as KeptCopy.h says, and otherwise stays; a replaced file goes when its mark names it. The
// private folder of a removal stopped midway (ProvedEntries.h) is settled too: a spent sibling in it goes,
// anything else gets its name back; so is the holder of a folder copy that was stopped (CopyHolders.h). The removals are flushed. The folder is listed only once per process
// and folder (a write does not pay for the size of its folder), unless force asks for it
// (a sibling could not be made); nothing happens when it cannot be listed. The folders swept are remembered
// by identity (device, inode and birth time), at most a few thousand at once.
void SweepStaleSiblings(int folder, bool force);

}  // namespace plat
