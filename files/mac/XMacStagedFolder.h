// A hidden folder a copy that replaces a folder is built in beside its target, then put in the target's
// place. Known from its making by the entry it is, never again by its name alone: another user who may
// rename in the target's folder can give that name to an entry of someone else's at any moment. Answers
// native codes ('POSX' with the errno, 0 on success) and pushes nothing.
#pragma once

#include <memory>
#include <string>

#include "files/VFilePath.h"
#include "files/mac/XMacFolder.h"
#include "runtime/VError.h"

namespace plat {
struct EntryIdentity;
}

namespace velk {

class XMacOpenFolder;

class XMacStagedFolder
{
public:
	XMacStagedFolder();
	~XMacStagedFolder();
	XMacStagedFolder(const XMacStagedFolder&) = delete;
	XMacStagedFolder& operator=(const XMacStagedFolder&) = delete;

	// Makes an empty one beside target, for a copy made in it item by item.
	VError MakeBeside(const VFilePath& target);
	// Where it stands: beside the target, then, once put in place, at the target.
	const VFilePath& GetPath() const { return fPath; }
	bool IsMade() const { return !fPosixPath.empty(); }

	// Opens it for the copy made in it: 'POSX' ESTALE when its name leads to another entry by now.
	VError OpenInto(XMacOpenFolder& into) const;
	// Removes it with everything in it, only while its name still leads to it; anything else found there
	// is left. Best effort, for a copy that failed.
	void TakeBack();
	// Removes it from where it stands once it is empty, only while its name still leads to it.
	VError RemoveEmpty();
	// Notes the entry that stands at target now, a folder or a link: PutInPlace replaces that entry only
	// ('POSX' ESTALE when another stands there by then). ESTALE when what stands there is neither.
	VError FindTarget(const VFilePath& target);
	// Puts it in the place of the entry at target (XMacFolder::PutInPlace's way, each rename checked against
	// both entries: ESTALE, nothing changed, when either name led elsewhere meanwhile). The former target is
	// then removed whole from where it now stands (old), only while it is that entry; removal receives that
	// removal's outcome, stop where it stopped.
	VError PutInPlace(const VFilePath& target, VFilePath& old, VError& removal, XMacRemovalStop& stop);

private:
	friend class XMacOpenFolder;  // a native copy beside a target fills it
	void _Take(const std::string& posixPath, const plat::EntryIdentity& identity);

	VFilePath fPath;
	std::string fPosixPath;
	std::unique_ptr<plat::EntryIdentity> fIdentity;
	std::unique_ptr<plat::EntryIdentity> fTarget;  // what stood at the target, once found
};

}  // namespace velk
