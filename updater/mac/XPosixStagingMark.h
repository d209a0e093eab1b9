// The mark a staging copy of the bundle swap bears from the moment its folder is made, and the lock its
// maker holds on it while it lives: what lets a later run tell the swap's own copies from whatever else
// stands at a staging name, and a copy that a killed run left from one that a live updater is still
// making, in any pid namespace. Pushes nothing: codes are answered.
#pragma once

#include "kernel/VExport.h"
#include "runtime/VError.h"

namespace velk {

class VFilePath;

class VELK_API XPosixStagingMark
{
public:
	XPosixStagingMark() = default;
	// Lets the lock go; the mark stays.
	~XPosixStagingMark();
	XPosixStagingMark(const XPosixStagingMark&) = delete;
	XPosixStagingMark& operator=(const XPosixStagingMark&) = delete;

	// Makes the folder, for this user only, locks it for as long as this object lives and marks it; 'POSX'
	// EEXIST when anything stands there. On a file system that keeps no extended attributes the folder is
	// made and locked unmarked: no later sweep deletes it then, and a later run keeps it as it keeps an
	// old bundle. Another failure to mark it removes the folder again and is answered.
	VError MakeFolder(const VFilePath& folder);
	// Marks the folder made again: the copy into it may have put the source's attributes on it.
	VError Renew();

	enum EFound
	{
		eNotMarked,  // anything else: never deleted as a staging copy
		eLeft,       // a staging copy of this user's updater, which no live process holds
		eInUse,      // a folder a live process holds: a staging copy a live updater is still making
	};
	// What stands at path, as a later run finds it: a folder of this user, the root of no mount, that bears
	// a mark this user's updater set on that very folder (a copy of a marked folder bears a mark that does not hold),
	// and whether a live process holds it, which is asked of every folder.
	static EFound Examine(const VFilePath& path);
	// Removes the mark of the folder at path, the folder itself (a link is not followed); nothing else is
	// changed. 0 when it bore none.
	static VError Clear(const VFilePath& path);

private:
	int fDescriptor = -1;
};

}  // namespace velk
