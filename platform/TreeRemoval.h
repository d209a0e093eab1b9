// Removing whole folder trees that other processes may change meanwhile. The walk lists and removes each
// folder's entries relative to the folder it opened: symbolic links are removed as links and never entered,
// a name that turns into another kind of entry between the listing and its removal is removed as what it is
// then, no folder on another mount is ever entered, and a folder moved out of the tree meanwhile is left as
// it is. The walk keeps its folders on a stack of its own, so no depth of tree exhausts the thread's stack;
// where descriptors run short it closes the folders above and reopens them through ".." when it gets back
// to them. Paths are UTF-8; no call throws.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/EntryIdentity.h"

namespace plat {

// What stopped a removal.
struct RemovalFailure
{
	int error = 0;
	// The entry that could not be removed, the folder that could not be opened or read, or the mount met.
	std::string path;
	bool atFolder = false;  // path names a folder (a mount among them)
	bool atMount = false;  // path is the mount point that stopped the removal
	bool movedOut = false;  // path is a folder of the tree that no longer stands at its name (ESTALE)
};

struct RemovalOptions
{
	// Each entry is unlocked first, and each folder given its owner's bits, where the process may
	// (UnlockPath); else locks and modes are left as they are and their refusals fail the walk.
	bool forced = false;
	// The folder at path stays with its entries removed; a link at path is then followed, as a listing
	// follows it. Without recursive, only the entries of path that are no folders go.
	bool contentsOnly = false;
	bool recursive = true;
	// Called after each folder inside the tree was emptied, before it is removed.
	std::function<void()> betweenFolders;
	// When set, the entry at path is removed only while it is this one (as the process that made it knows
	// it), proved on the descriptor the walk opens: anything else found at its name is left, and the answer
	// is ESTALE.
	std::optional<EntryIdentity> onlyIf;
};

// Finds a mount whose mount point is the folder open at folder (unless below) or lies under it, in the
// process's mount table; path is the folder's path, used where /proc cannot name the descriptor. Answers
// EBUSY with mountPoint set when there is one, 0 with mountPoint empty when there is none, and the errno
// that kept it from telling otherwise (ENAMETOOLONG for a folder whose path is longer than the system names,
// the table's read error): the caller then refuses, as for a mount.
int FindMountInside(int folder, const std::string& path, bool below, std::string& mountPoint);

// Looks, changing nothing, whether the entry name of the folder open at folder (path names it) may go as far
// as mounts go: EBUSY, failure naming the mount, when it is a folder that is a mount point or holds one; the
// errno of a lookup that cannot tell; else 0, also when name is no folder or cannot be reached yet (the walk
// looks again once it may). For callers that change something before the walk.
int LookForMountsAt(int folder, const char* name, const std::string& path, RemovalFailure* failure);

// Removes the entry at path and, for a folder, everything in it (see RemovalOptions). Before anything is
// removed or unlocked, the folder's mount is compared with its parent's and the mounts at or under it are
// looked up: when the folder is a mount point or holds one, nothing is changed and the answer is EBUSY, the
// failure naming the mount; when the lookup cannot tell, its errno, with nothing changed. A folder of the
// tree that turns out to be another mount's root meanwhile is not entered: EBUSY naming it. Before the
// entries of a folder go, and again between batches of removals, the walk checks that the folder and those
// above it still stand at their names: a folder moved out meanwhile is left as it is, and the answer is
// ESTALE naming it. Entries that vanish meanwhile are passed over; ENOENT when nothing is at path. EMFILE
// when not even the folders above can be closed to make room. The first failure stops the walk: its errno is
// answered and failure (when given) says where; what the walk did not reach stays. EINVAL for a path
// without a name ("/", "..").
int RemoveTree(const char* path, const RemovalOptions& options, RemovalFailure* failure);

// The same for the entry name of the folder open at folder, which path names in failures: for callers that
// hold the folder open (and may have unlocked it).
int RemoveTreeAt(int folder, const char* name, const std::string& path, const RemovalOptions& options, RemovalFailure* failure);

// Removes everything in the folder open at folder, which stays, as RemoveTree removes a tree (options.forced
// as there; contentsOnly and recursive are not read): for a caller that proved the folder its own on that
// descriptor, whatever name it has by now, so no name is looked up for it. path names it in failures. The
// mounts under it are looked up first (EBUSY naming one, nothing changed).
int RemoveContentsThrough(int folder, const std::string& path, const RemovalOptions& options, RemovalFailure* failure);

}  // namespace plat
