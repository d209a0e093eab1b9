// The copy a folder copy that replaces a folder is built in, beside its target, then put in the target's
// place: made in a private holder of its own (plat::CopyHolder), known from its making by the entry it is,
// never by a name another user may rename. What it replaces lands in the holder and goes with it. Answers
// native codes ('POSX' with the errno, 0 on success) and pushes nothing.
#pragma once

#include <memory>
#include <string>

#include "files/VFilePath.h"
#include "files/mac/XMacFolder.h"
#include "runtime/VError.h"

namespace plat {
struct CopyHolder;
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

	// Notes the entry that stands at target now, a folder or a link: PutInPlace replaces that entry only
	// ('POSX' ESTALE when another stands there by then). ESTALE when what stands there is neither.
	VError FindTarget(const VFilePath& target);
	// Makes an empty one beside target, for a copy made in it item by item.
	VError MakeBeside(const VFilePath& target);
	// Where it stands, for naming it: in its holder, then, once put in place, at the target.
	const VFilePath& GetPath() const { return fPath; }
	bool IsMade() const;

	// Opens it for the copy made in it: 'POSX' ESTALE when it is another entry by now.
	VError OpenInto(XMacOpenFolder& into) const;
	// Removes it, with its holder and everything in them; anything another user put at the holder's name
	// is left. Best effort, for a copy that failed.
	void TakeBack();
	// Once put in place and found empty: removes it from the target only while the target's name leads to
	// it.
	VError RemoveEmpty();
	// Puts it in the place of the entry at target (plat::PutInPlace: ESTALE, nothing changed, when the
	// target is no longer the entry FindTarget found, or the copy did not arrive). The holder is then removed
	// with the former target in it (old receives where that stood); removal receives that removal's outcome,
	// stop where it stopped.
	VError PutInPlace(const VFilePath& target, VFilePath& old, VError& removal, XMacRemovalStop& stop);

private:
	friend class XMacOpenFolder;  // a native copy beside a target fills it
	plat::CopyHolder& _Holder() { return *fHolder; }
	void _Made(const plat::EntryIdentity& identity);

	VFilePath fPath;
	std::string fPosixPath;  // the copy's path once in place; empty while it is in its holder
	std::unique_ptr<plat::CopyHolder> fHolder;
	std::unique_ptr<plat::EntryIdentity> fIdentity;  // the copy's
	std::unique_ptr<plat::EntryIdentity> fTarget;  // what stood at the target, once found
};

}  // namespace velk
