// The private folder a copy that replaces a folder is built in beside its target (".velk-copy-" and 16
// random hexadecimal digits): made 0700 and proved on its descriptor, locked by its maker for as long as the
// maker holds it, and marked with its own identity (platform/OwnMarks). The copy is made in it under "copy"
// and exchanged from there with the target, so that what it replaces lands in it, where no other user can
// reach, and goes with it. A holder that a killed copy left is removed by the next sweep of its folder
// (WriteSiblings.h): only a folder of this user's that no one else may write, proves its mark and whose
// lock the sweep takes. Every call answers 0 or an errno.
#pragma once

#include <string>

#include "platform/EntryIdentity.h"
#include "platform/StDescriptor.h"

namespace plat {

struct RemovalFailure;

// The name of the copy in its holder.
constexpr char kHeldCopyName[] = "copy";

struct CopyHolder
{
	std::string path;
	StDescriptor folder;  // open for reading, locked
	EntryIdentity identity;

	bool IsMade() const { return folder.Get() >= 0; }
	// Where the held entry name is reached through the holder's descriptor, whatever the holder's name.
	std::string PathOf(const char* name) const;
};

// Makes a holder beside the entry at to, after a sweep of that folder (once per process).
int MakeCopyHolder(const std::string& to, CopyHolder& holder);

// Removes the holder with everything in it: the contents through its descriptor, then the folder itself
// while its name still leads to it (ESTALE, the empty folder left, when another user gave that name to
// something else). The holder is closed. failure, when given, says where a removal stopped.
int RemoveCopyHolder(CopyHolder& holder, RemovalFailure* failure = nullptr);

// Whether name has the shape of a holder's name.
bool IsCopyHolderName(const char* name);

// The sweep's part: removes the holder name of the folder open at folder when it proves one that a stopped
// copy left. True when it went.
bool SettleLeftCopyHolder(int folder, const char* name);

}  // namespace plat
