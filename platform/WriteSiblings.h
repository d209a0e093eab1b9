// The hidden siblings of a whole-file write, and the one place that says which of them a write may remove:
// ".velk-write-<pid>-<n>" holds a new content until it is renamed over its file; a kept copy,
// ".velk-write-<pid>-<n>-keeps-<inode>-<birth seconds>-<birth nanoseconds>", holds the former content of
// a file written in place, which it names by an identity that is never reused. The pid only makes names
// unique: a writer is known to live by the lock it holds on its sibling for its whole write.
#pragma once

#include <cstdint>
#include <string>

#include "platform/StDescriptor.h"

namespace plat {

// A file that cannot be confused with another, even one made later with the same inode number.
struct KeptFileIdentity
{
	uint64_t inode = 0;
	int64_t birthSeconds = 0;
	int32_t birthNanoseconds = 0;

	bool operator==(const KeptFileIdentity&) const = default;
};

// The identity of the open file; ENOTSUP where its file system records no birth time (no proof then).
int GetFileIdentity(int descriptor, KeptFileIdentity& identity);

// Makes a new sibling in the folder open at folder, open for reading and writing, with mode (less the
// umask), and holds its exclusive lock (flock) for as long as descriptor stays open. name receives the
// sibling's name in the folder.
int CreateLockedSibling(int folder, unsigned mode, std::string& name, StDescriptor& descriptor);

// Renames the sibling name, once it holds the whole former content of the file identity names, flushed,
// to the kept copy's name, which name then receives. Until then a sweep removes it as any new content, and
// never puts a part of a content back.
int MarkAsKeptCopy(int folder, std::string& name, const KeptFileIdentity& identity);

// Copies the bytes of in from where it stands to its end into out, where out stands, inside the kernel.
int CopyBytes(int in, int out);

// Puts the former content from kept back in file, from the start, and flushes it.
int PutBack(int kept, int file);

// Clears what stopped writers left in the folder open at folder (a kill, a power loss), before a write
// there. Only this user's plain files whose lock it takes (so no writer holds it, in any pid namespace or
// container) are touched: a new content is removed; a kept copy is first put back into the file it names,
// found in the same folder by its identity, and removed only once that file holds the former content
// again. A kept copy whose file is not there, has another identity, or cannot be written stays. The
// removals are flushed. Nothing happens when the folder cannot be listed.
void SweepStaleSiblings(int folder);

}  // namespace plat
