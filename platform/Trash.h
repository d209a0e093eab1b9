// Moving a file or a folder to the user's trash, laid out as the freedesktop.org trash specification says,
// so that desktop file managers can show and restore what was trashed.
#pragma once

#include <string>

namespace plat {

// Why a trash did not take an entry.
enum class TrashCause
{
	kNone,
	kOtherOwner,  // a folder of the trash belongs to another user
	kLink,        // a folder of the trash is a symbolic link
	kNotFolder,   // something other than a folder stands where a folder of the trash should be
	kNotArrived,  // the entry no longer stood at its name, or another arrived in the trash in its stead
	kNotTrash,    // a volume's trash folder of the user's that no trash maker made: detail says why
	kSystem,      // the system refused a step: error says why
};

// What became of a move to the trash: the errno (0 when moved), why, the trash (or the folder of it) that
// refused it or took it, and where the entry now stands in it.
struct TrashOutcome
{
	int error = 0;
	TrashCause cause = TrashCause::kNone;
	std::string trash;
	std::string placed;
	// For kNotTrash, what shows it ("mode 0755", "it holds 'inner'").
	std::string detail;
	// Another entry that arrived in the trash in the proved one's stead and could not go back to its name:
	// where it stands now, set aside in the entry's folder under the caller's aside name, else (arrivalInTrash)
	// in the trash beside its info file, which names where it came from.
	std::string arrival;
	bool arrivalInTrash = false;
};

// Moves the entry name of the folder open at folder, which the caller opened at entry (a link itself, never
// followed) and proved, into a trash on its own mount: the home trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) when the entry is on the home trash's mount and the home folder exists (for an
// $XDG_DATA_HOME outside it, its parent folder): a missing home is never made, and a data home the user does
// not own down to its home (another user's, inherited) gives way to the user's own (platform/UserFolders.h,
// GetOwnDataHome); otherwise $topdir/.Trash/$uid
// when $topdir/.Trash is root's, sticky and not a link, else $topdir/.Trash-$uid (made 0700), $topdir being
// the mount point of the entry. A volume's folder of the user's ($uid, .Trash-$uid) is used only when it is
// not a link, the user's, mode 0700 exactly (where the file system keeps modes) and holds nothing but a
// trash's own entries (files, info, directorysizes, expunged): another folder of the user's renamed there by
// someone who may write the volume's top is refused (EPERM, kNotTrash). Trash folders that are missing are made; each is opened without following a
// link (but for the way to the home trash, the user's own) and proved a folder of the user's on its
// descriptor, and the entry is moved into the proved files/ folder through its descriptor. path names the
// entry (its folder's path is asked of folder).
//
// The entry keeps its name in the trash ("a.txt"), else gets "a.2.txt", "a.3.txt"... beside a ".trashinfo"
// file recording its original path and the deletion date. Nothing is ever copied: the entry is renamed
// without replacing anything (where the file system refuses the no-replace flag, after a check, the info
// file holding the name), so a trash on another file system gives EXDEV. What arrives in the trash is looked
// at: another entry that took the name meanwhile is renamed back, ESTALE; when its name was taken again
// meanwhile, it goes, never replacing, to aside in folder (a name the caller made up; none when empty),
// else it stays in the trash with its info file (outcome's arrival says where it went). A read-only folder of the user's
// own is made writable for the move through entry, which needs it, and gets its mode back. Answers 0 or the
// errno of the failing step, outcome (when given) saying why: ESTALE when name no longer leads to entry,
// EINVAL for a name that is none ("", "..", one with a '/'), ENOTDIR or EPERM when a folder of the trash is
// a link, no folder or another user's. On failure the entry stays where it was and no .trashinfo file is
// left behind.
int MoveToTrashAt(int folder, const char* name, int entry, const char* path, TrashOutcome* outcome,
	const std::string& aside = std::string());

// Moves the entry at path (a symbolic link is moved itself, never followed) as MoveToTrashAt does, opening
// it once; ENOENT when nothing is at path, EINVAL for a path without a name ("/", "..").
int MoveToTrash(const char* path);

// Removes the records that a MoveToTrash of path wrote without its entry ever reaching the trash (a process
// killed between the two): the ".trashinfo" files of the trash that path would go to whose recorded path is
// path and whose item is missing, and the empty ones of the user's whose item is missing (a MoveToTrash
// killed before it wrote the record, where the file system makes no nameless files). Nothing needs to
// stand at path; no trash folder is made. Answers 0, or
// the errno of a removal that failed.
int RemoveOrphanTrashRecords(const char* path);

// Flushes to the disk the files/ and info/ folders of the trashes that the entry at path goes to, so that
// what MoveToTrash or RemoveOrphanTrashRecords changed there is durable. Nothing needs to stand at path;
// no trash folder is made, and one that does not exist is skipped. Answers 0 or the first flush's errno.
int SyncTrashFor(const char* path);

}  // namespace plat
