// The file layer's own entries in folders that others may write: a folder is made and proved on its
// descriptor before anything is done in it, and an entry is removed only while it is the one proved.
#pragma once

#include <string>

#include "platform/EntryIdentity.h"
#include "platform/StDescriptor.h"

namespace plat {

// Opens the folder holding path, for reaching entries in it: for reading when reading asks and the process
// may (else path-only). name receives path's last name. The descriptor, or -1 with errno set.
int OpenParentOf(const std::string& path, std::string& name, bool reading);

// Makes the folder name in the folder open at parent (a path-only descriptor will do), mode 0700, opens it
// without following a link, and proves on that descriptor that it is the folder made: the process's own,
// no mode bits beyond 0700 (or, where the file system keeps no modes, the parent's), empty, and, where the file system keeps birth times, born no earlier than a
// reading of the clock taken just before the making. Another user who may rename in parent can exchange the
// name between the making and the open; what the proof refuses is left as it is. folder receives the folder,
// open for reading. 0; EEXIST when something stood at name already; ESTALE when what stands there by the
// open is not the folder made; else the errno.
int MakeProvedFolder(int parent, const char* name, StDescriptor& folder);
// The same for the folder at path, its parent reached through the path.
int MakeProvedFolder(const std::string& path, StDescriptor& folder);

// Removes the entry name of the folder open at folder only while it is the entry identity gives; flags as
// unlinkat's (AT_REMOVEDIR for an empty folder). Where no one else may rename in folder (a folder of this
// user's that only it may write, or a sticky folder of this user's or root's and an entry of this user's),
// the name is checked and unlinked, as on a FUSE volume (which keeps a removed file still open under a
// hidden name, so a private folder could not go again, and whose FAT and exFAT have no rights to keep
// anyone out). Elsewhere the name could be given to another entry between a check and
// an unlink: the entry is first renamed, never replacing, into a private folder made beside it
// (".velk-remove-" and 16 random hexadecimal digits), looked at there, and unlinked only when it is the one
// proved; anything else goes back to name. 0; ESTALE when another entry stands at name (nothing removed);
// ENOENT when nothing does; else the errno. An empty folder this user may not write (which no rename can
// move) is checked and removed by name: that could reach only an empty folder, which whoever exchanged it
// may remove as well.
int RemoveProvedEntry(int folder, const char* name, const EntryIdentity& identity, int flags = 0);
// The same for the entry open at entry.
int RemoveProvedEntry(int folder, const char* name, int entry, int flags = 0);
// The same for the entry at path, its folder reached through the path.
int RemoveProvedEntry(const std::string& path, const EntryIdentity& identity, int flags = 0);

// Gives the nameless file open at descriptor (O_TMPFILE) the name name in the folder open at folder: 0;
// EEXIST when anything stands there (nothing is replaced); else the errno. Through /proc/self/fd, else,
// without /proc, as only a process that may read any file may.
int LinkNameless(int descriptor, int folder, const char* name);

// Whether name has the shape of a private folder of RemoveProvedEntry's.
bool IsRemovalFolderName(const char* name);

// Opens the private folder name that a removal stopped by a kill left in the folder open at parent: one of
// this user's, no wider than 0700 and bearing the mark its removal put on it (platform/OwnMarks), whose removal no longer runs (its lock taken, and held for as
// long as folder stays open). What it holds was renamed there by this user: either the entry that removal
// proved, or another that stood at its name, which goes back. 0; EINVAL for another name; EPERM for a folder
// not this user's alone; EWOULDBLOCK while its removal runs; else the errno.
int OpenLeftRemovalFolder(int parent, const char* name, StDescriptor& folder);
// Removes that folder, open at folder (which is closed), from parent once it is empty and still stands at name.
void RemoveLeftRemovalFolder(int parent, const char* name, StDescriptor& folder);

}  // namespace plat
