// One copy of a folder tree made item by item, as VFolder::CopyTo and CopyContentsTo make it: sub-folders one
// by one (each tried whole natively first when the copy replaces), then the files, links and special entries.
// The source is walked relative to the folders the copy opened, never through a link: a folder swapped for a
// link after it was listed is copied as that link. The copy writes into the destination folders it opened
// and checked. Before anything is written, every folder of the source is known by its identity (device and
// inode): a copy that would write into one of them, its destination being one (a bind mount of it too) or
// lying in one, is refused with velk 660, whatever the options; a replacing copy whose target holds a mount
// is refused before anything is touched (velk 660 when the mount leads to the source, else 'POSX' EBUSY on
// the mount's path). Errors are pushed on the task as the VFolder operations push them.
// The walks keep the folders they are in on a stack of their own, so that no depth of tree exhausts the
// thread's stack, and hold only the deepest few open (a source folder and the folder it is copied into, a
// level): short of descriptors they close those nearest the top and open them again through "..", checked
// by device and inode, as they climb back (a folder moved meanwhile fails the copy with 'POSX' ESTALE). Once
// descriptors ran short they keep a few free, so that a failure can still be told; EMFILE stops a copy only
// when not one more folder can be opened.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/VFilePath.h"
#include "files/mac/XMacFolder.h"
#include "files/mac/XMacOpenFolder.h"
#include "runtime/VError.h"

namespace velk {

class VFileSystem;
class VFolder;

class VFolderTreeCopy
{
public:
	// options: the eFCOPY_ bits of VFolder::CopyTo.
	explicit VFolderTreeCopy(uint32 options);
	~VFolderTreeCopy();
	VFolderTreeCopy(const VFolderTreeCopy&) = delete;
	VFolderTreeCopy& operator=(const VFolderTreeCopy&) = delete;

	// VFolder::CopyTo of source into destination as target, destination's sub-folder; the paths were
	// checked (velk 660) by the caller.
	VError CopyFolder(const VFolder& source, const VFolder& destination, const VFolder& target);
	// VFolder::CopyContentsTo of source into destination, made when missing.
	VError CopyContents(const VFolder& source, const VFolder& destination);

private:
	// A folder of the walk: its path, its POSIX path (without a final '/') and the folder held open.
	struct Place
	{
		VFilePath fPath;
		std::string fPosix;
		XMacOpenFolder fOpen;
	};
	// A level of a walk: a source folder, the folder it is copied into, and what is left to do there.
	struct Level;

	VError _OpenSource(const VFolder& source, Place& from);
	VError _RefuseWritesIntoSource(const Place& from, const VFilePath& destination, const VFilePath& written);
	VError _RefuseMountsInTarget(const Place& from, const VFilePath& destination, const VFilePath& target);
	void _CollectSourceFolders(const XMacOpenFolder& folder);
	bool _TargetsClash(const XMacOpenFolder& source, const XMacOpenFolder& target);
	bool _IsSourceFolder(const XMacOpenFolder& folder) const;
	VError _RefuseSourceFolder(const Place& from, const Place& into) const;

	// The walks' stack. A walk runs until the stack is back at the size it had when the walk began: a copy
	// that a walk starts for a level (the staging copy of a replaced folder) is a walk over the same stack.
	// Runs open; short of descriptors, closes the open level nearest the top (never the last) and tries
	// again; once that was needed, fewer levels are held open from then on.
	VError _Retrying(const std::function<VError()>& open);
	void _Push(std::unique_ptr<Level> level);
	// The last level taken off; the level below it, when closed, is opened again first through "..".
	VError _Pop();
	// Lists the level's source, for a walk over it.
	void _List(Level& level);
	// Visits every folder below the level just pushed, depth first, folders of a second tree with them when
	// paired; stops when visit answers true, and answers that.
	bool _Visit(bool paired, const std::function<bool(const Level&)>& visit);

	// staged, when given, is the folder at targetPath the copy goes into, reached as the folder it made.
	VError _CopyInto(Place& from, Place* parent, const std::string& name, const VFilePath& targetPath, bool folderCopy,
		const XMacStagedFolder* staged = nullptr);
	// Begins the copy of the level's source (opened already) into name of parent, as a folder copy or a
	// copy of contents only; pushed says whether the level is now on the stack, its entries to be copied.
	VError _Enter(std::unique_ptr<Level> level, Place* parent, const std::string& name, const VFilePath& targetPath,
		bool folderCopy, bool& pushed, const XMacStagedFolder* staged = nullptr);
	// Copies the levels on the stack above base, their sub-folders as levels of their own, and answers the
	// result of the first of them.
	VError _Walk(size_t base);
	VError _ReplaceByCopy(Place& from, const VFilePath& destination, const VFilePath& targetPath);
	VError _CopyEntry(Place& from, const std::string& name, const VString& nativeName, Place& into);

	const uint32 fOptions;
	const bool fGoOn;
	const bool fReplace;
	VFileSystem* fFileSystem = nullptr;  // the destination's, not retained (the caller's folders hold it)
	std::set<std::pair<uint64, uint64>> fSourceFolders;
	int fDepth = 0;  // of the folder copied item by item
	std::vector<std::unique_ptr<Level>> fLevels;
	size_t fFirstOpen = 0;  // the levels below it are closed
	size_t fHeldLevels;  // open at most
};

// The error of a walk that removed a tree and stopped: a file error on the entry it stopped at (velk 604
// for a file unless the native code maps, 653 for a folder or a mount), else on folder; pushed, its code
// answered. 0 and toolbox codes come back unchanged.
VError WrapRemovalError(const VFilePath& folder, VError result, const XMacRemovalStop& stop);

}  // namespace velk
