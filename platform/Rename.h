// Renames within one file system that say what happens to an entry already at the target: never replaced,
// swapped with the source, or replaced in one step. Every call answers 0 or the errno of the system call
// that failed; paths are UTF-8. A rename never follows a symbolic link: a link is renamed as a link.
#pragma once

#include <string>

#include "platform/EntryIdentity.h"

namespace plat {

// An entry by its name in a folder the caller holds open (AT_FDCWD: name is a path), with its path for the
// test build's kill points and call log (the name compared there is the path's last element).
struct NamedEntry
{
	int folder = -1;
	std::string name;
	std::string path;
};

// Renames from to to, never replacing (EEXIST, as RenameExclusive, whose test hooks it shares), then looks at
// what arrived: when it is not the entry open at entry, which the caller proved its own, what arrived is
// renamed back to from and ESTALE is answered, putBack (when given) telling whether that rename back was
// made (else what arrived stays at to). Another process may exchange the name between a check and a rename:
// only the look after it proves what was moved. The entry's identity is read through entry after the rename
// (an overlay gives a folder a new one when a rename copies it up).
int RenameChecked(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack = nullptr);
// RenameChecked that, when what arrived cannot go back to from (another entry took that name meanwhile),
// renames it, never replacing, to aside in from's folder (a name the caller made up, that no one can guess):
// setAside tells whether it went there. Else it stays at to.
int RenameChecked(const NamedEntry& from, const NamedEntry& to, int entry, const std::string& aside, bool& putBack, bool& setAside);
// RenameChecked of the entry identity gives: for an entry the caller made and knows by its identity rather
// than holds open (a link, a special file).
int RenameChecked(const NamedEntry& from, const NamedEntry& to, const EntryIdentity& identity, bool* putBack = nullptr);
// RenameChecked that replaces what stands at to, as RenameReplacing (whose test hooks it shares): what it
// replaced is gone whatever arrived.
int RenameReplacingChecked(const NamedEntry& from, const NamedEntry& to, const EntryIdentity& identity, bool* putBack = nullptr);

// Exchanges first and second in one step (EINVAL where the file system cannot, as ExchangePaths, whose test
// hooks it shares), then looks at both names: the entry open at firstEntry must stand at second, and the one
// open at secondEntry (when not -1) at first. When either does not, the two are exchanged back and ESTALE is
// answered, putBack telling whether the exchange back was made.
int ExchangeChecked(const NamedEntry& first, int firstEntry, const NamedEntry& second, int secondEntry, bool* putBack = nullptr);
// ExchangeChecked by identities, either of them left unchecked when null.
int ExchangeChecked(const NamedEntry& first, const EntryIdentity* firstIdentity, const NamedEntry& second,
	const EntryIdentity* secondIdentity, bool* putBack = nullptr);

// The checked calls above without the test build's busy renames, kill points and call log, for callers that
// have their own (the Trash, whole-file writes): RenameChecked, RenameChecked replacing what stands at to
// (gone whatever arrived), and ExchangeChecked.
int MoveChecked(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack = nullptr);
// MoveChecked with an aside name as RenameChecked's; the test build stops at "moved" on to between the
// rename and the look.
int MoveChecked(const NamedEntry& from, const NamedEntry& to, int entry, const std::string& aside, bool& putBack, bool& setAside);
int MoveReplacingChecked(const NamedEntry& from, const NamedEntry& to, int entry, bool* putBack = nullptr);
int SwapChecked(const NamedEntry& first, int firstEntry, const NamedEntry& second, int secondEntry, bool* putBack = nullptr);

// Renames from to to, failing with EEXIST when anything is at to: a file, a link (even a dangling one) or a
// folder, empty or not. EXDEV when the two are on different file systems. When the file system refuses the
// no-replace flag, a file or a link is first linked at to (which fails when to exists) and then unlinked at
// from, so nothing is ever replaced; a folder is checked for with lstat and then renamed, which leaves a
// small window in which an empty folder made at to by another process would be replaced.
int RenameExclusive(const char* from, const char* to);

// RenameExclusive without the test build's busy renames, kill points and call log, for a caller that has
// its own (the Trash); a refused no-replace flag (see SetRenameFlagsRefusedForTesting) still takes the
// fallback.
int RenameNoReplace(const char* from, const char* to);

// Renames path to aside and back, never replacing, as RenameExclusive does without the test build's busy
// renames and call log: what a caller checks a file system's renames with. A kill between the two leaves
// the entry at aside. 0, or the errno of the refused rename (the entry then stays where that left it).
int RenameThereAndBack(const char* path, const char* aside);

// Swaps the entries at first and second in one step; both must exist (ENOENT otherwise). EINVAL when the
// file system cannot exchange: there is no safe way to do it in several steps, and nothing is changed.
int ExchangePaths(const char* first, const char* second);

// Renames from over to in one step: an entry at to is replaced, with no moment at which neither exists. A
// file replaces a file or a link; a folder replaces only an empty folder (ENOTEMPTY or EEXIST otherwise);
// a file never replaces a folder (EISDIR), nor a folder a file (ENOTDIR).
int RenameReplacing(const char* from, const char* to);

// The pause, in milliseconds, between two attempts at a step the system refused (a rename, a folder to
// make): milliseconds itself, except in a test build whose VELK_TEST_RETRY_DELAY_MS says otherwise.
int RetryDelayMs(int milliseconds);

#ifdef VELK_TEST_HOOKS
// The next count renames of any kind above, including those that end a copy, fail with EBUSY without
// calling the system. The environment variable VELK_RENAME_BUSY, a decimal count, arms the same once a count
// set here is spent; it is read again whenever its text changes, so a child process can be armed. The
// variables of platform/TestFaults.h make renames busy, or kill the process at the rename of a name, first.
// Process-wide.
void SetRenameBusyForTesting(int count);

// Makes the flags of renameat2 fail with EINVAL, as on a file system without them, so RenameExclusive takes
// its fallback and ExchangePaths fails. VELK_RENAME_FLAGS_REFUSED=1 in the environment arms it too.
// Process-wide.
void SetRenameFlagsRefusedForTesting(bool refused);
#endif

}  // namespace plat
