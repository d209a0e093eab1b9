// What an entry is, as opposed to what it is called: in a folder others may write, a name may be given to
// another entry at any moment, so an entry made or proved is known afterwards by its identity, and a name is
// acted on only while it still leads there.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace plat {

// Device, inode and, where the file system keeps one, birth time: an inode number alone may be reused once
// its entry is gone, its birth time then tells the new entry apart.
struct EntryIdentity
{
	uint64_t device = 0;  // as stat's st_dev
	uint64_t inode = 0;
	bool hasBirth = false;
	int64_t birth = 0;
	uint32_t birthNanoseconds = 0;

	bool operator==(const EntryIdentity& other) const = default;
};

// The identity of the entry open at descriptor (a path-only descriptor too); false, errno set, when the
// system cannot say.
bool IdentityOfOpen(int descriptor, EntryIdentity& identity);
// The identity of the entry named name in the folder open at folder (AT_FDCWD: a path), a link itself,
// never followed; false, errno set, when nothing is there.
bool IdentityOfEntry(int folder, const char* name, EntryIdentity& identity);
bool IdentityOfEntry(const std::string& path, EntryIdentity& identity);
// The identity a statx result gives (asked for STATX_INO and STATX_BTIME).
EntryIdentity IdentityOfStatus(const struct statx& status);

// Whether name in the folder open at folder (a link not followed) still leads to the entry identity gives.
bool IsIdentityAt(const EntryIdentity& identity, int folder, const char* name);
// Whether name in the folder open at folder (a link not followed) leads to the entry open at entry; false
// for a negative entry.
bool IsEntryAt(int entry, int folder, const char* name);

}  // namespace plat
