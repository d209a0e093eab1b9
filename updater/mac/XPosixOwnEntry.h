// An entry beside the bundle that the updater acts on, opened once without following a link and proved once
// on that descriptor: every deletion, move, mode change and mark of it goes through this object, never
// through a path that another user who may write the folder could make lead elsewhere in between. What
// proves which entry the updater's own is the table beside the states (kBundleOwnEntries,
// VBundleSwapStates.h). A staging copy made here, or one whose lock a proof took, is held (flock) for as long
// as the object lives. Pushes nothing: codes are answered; blocks only on the file system.
#pragma once

#include <string>

#include "files/VFilePath.h"
#include "kernel/VExport.h"
#include "kernel/VKernelTypes.h"
#include "runtime/VError.h"
#include "updater/VBundleSwapStates.h"

namespace velk {

class VString;

class VELK_API XPosixOwnEntry
{
public:
	XPosixOwnEntry() = default;
	// Closes the entry, letting its lock go; the entry stays as it is.
	~XPosixOwnEntry();
	XPosixOwnEntry(XPosixOwnEntry&& other) noexcept;
	XPosixOwnEntry& operator=(XPosixOwnEntry&& other) noexcept;
	XPosixOwnEntry(const XPosixOwnEntry&) = delete;
	XPosixOwnEntry& operator=(const XPosixOwnEntry&) = delete;

	// Opens the folder at path itself: 'POSX' ELOOP for a link, ENOTDIR for another kind of entry, ENOENT
	// when nothing stands there; a folder on another file system than its parent's opens, and proves nothing.
	VError Open(const VFilePath& path);
	// Makes the folder at path for this user only, proves that what stands at path is the folder just made
	// (this user's, empty, born since where the file system tells births), opens, locks and marks it as a staging copy: 'POSX' EEXIST when
	// anything stood there; ESTALE when what stands there by then is not what was made (it stays as it is).
	// A file system that keeps no extended attributes leaves it unmarked: no later sweep deletes it then.
	VError MakeStaging(const VFilePath& path);

	bool IsOpen() const { return fEntry >= 0; }
	// Where the entry was opened, or last moved by this object.
	const VFilePath& GetPath() const { return fPath; }
	// Where the entry stands now, as the system names the folder open at its descriptor (another process may
	// have renamed it since); GetPath where the system cannot say.
	VFilePath GetCurrentPath() const;
	// Its identity as the journal records it (XPosixBundleSwap::GetIdentityInFolder); 0 when it is not on
	// its folder's file system.
	uint64 GetIdentity() const;
	// Whether the name at path leads to this very entry now.
	bool IsAt(const VFilePath& path) const;

	// Whether every proof the rule of kind asks holds on the descriptor; recorded is the identity a record
	// gives, for the rules that ask for it. Asking kProofFree takes the entry's lock when it is free.
	bool Proves(EBundleOwnEntry kind, uint64 recorded = 0);
	// Whether it is a folder of the running user, the root of no mount.
	bool IsRunners() const;
	// Whether the folder open here holds an application, as it would once standing at place: its
	// Contents/Info.plist, a regular file (not a link), and the executable it names, all reached through the
	// descriptor. When not, cause says what it lacks, for the log.
	bool HoldsApplication(const VFilePath& place, std::string& cause) const;
	// Sets the mark of kind on the entry (its own identity), for a run not root's only while no one else may
	// write it; a file system without extended attributes passes. 'POSX' EPERM when it may not be sealed.
	VError Mark(EBundleOwnEntry kind);
	// Whether its file system keeps extended attributes, and so could bear a mark.
	bool CanBearMarks() const;
	// Removes every mark of the updater's from the entry; nothing else is changed.
	VError ClearMarks();

	// Its permission bits as they are now, and a change of them through the descriptor.
	uint32 GetMode() const;
	VError SetMode(uint32 mode);

	// Renames it to to (a free name; 'POSX' EEXIST otherwise), then looks at what arrived: another entry,
	// exchanged for this one meanwhile, is renamed back where it came from ('POSX' ESTALE; putBack tells
	// whether it went back), and this object stays where it was. When that name was taken again meanwhile,
	// what arrived goes to aside (a free name in this entry's folder; none when empty), setAside telling.
	VError RenameTo(const VFilePath& to, bool& putBack, const std::string& aside = std::string(), bool* setAside = nullptr);
	// Exchanges it with other in one step ('POSX' EINVAL where the file system cannot), each then looked for
	// at the other's name; when either is not there, the two names are exchanged back ('POSX' ESTALE).
	VError ExchangeWith(XPosixOwnEntry& other, bool& putBack);
	// Moves it into the Trash of its volume (platform/Trash.h), the Trash's folders proved on their
	// descriptors and what arrived there looked at. placed receives where it went; on failure trash names
	// the Trash that refused it and cause says why, as the log gives it. Another entry that arrived in its
	// stead and cannot go back to its name goes to aside, a free name in this entry's folder, else stays in
	// the Trash with its record: arrival then says where it stands ("" when it went back or none arrived).
	VError MoveToTrash(VFilePath& placed, std::string& trash, std::string& cause, const std::string& aside, std::string& arrival);
	// Deletes its contents through the descriptor (links never followed, no other file system entered),
	// then its name, only while that name still leads to it. On failure reason says why: the system's cause
	// with what is left, or what stands at its name instead (which is left as it is). 'POSX' ESTALE then.
	VError Delete(std::string& reason);

	// Copies the folder tree at from into it (an empty folder); on failure nothing it made in it is left,
	// and failedPath names the entry the copy stopped at.
	VError CopyInto(const VFilePath& from, VString& failedPath);
	// Renames its Contents within it and back, then answers whether Contents still lists what it listed: false
	// on a file system that loses a renamed folder's entries (fusefat). True when it holds no Contents; a
	// refused rename answers false with the error in refusal.
	bool KeepsRenamedContents(VError& refusal);

	// The entry at path for the log: its kind, owner and mode ("a folder of daemon, 0755"), a link not
	// followed, or why none can be reached there.
	static std::string Describe(const VFilePath& path);

private:
	void _Close();
	VError _OpenIn(const VFilePath& path, int flags);

	int fFolder = -1;  // the folder holding it, path only
	int fEntry = -1;
	std::string fName;
	VFilePath fPath;
};

}  // namespace velk
