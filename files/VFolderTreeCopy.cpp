#include "files/VFolderTreeCopy.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacFilePath.h"
#include "files/mac/XMacStagedFolder.h"
#include "kernel/intl/VUTFCodec.h"
#include "runtime/StErrorContextInstaller.h"

namespace velk {

namespace {

constexpr VError kFileDeleteFailed = MakeVError(kVELK_SIGNATURE, 604);
constexpr VError kFileCopyFailed = MakeVError(kVELK_SIGNATURE, 605);
constexpr VError kCopySourceMissing = MakeVError(kVELK_SIGNATURE, 650);
constexpr VError kCreateFailed = MakeVError(kVELK_SIGNATURE, 652);
constexpr VError kDeleteFailed = MakeVError(kVELK_SIGNATURE, 653);
constexpr VError kMoveFailed = MakeVError(kVELK_SIGNATURE, 657);
constexpr VError kCopyIntoItself = MakeVError(kVELK_SIGNATURE, 660);
// How deep the copy goes item by item.
constexpr int kItemByItemDepth = 128;
// How many levels a walk holds open at most, until descriptors run short.
constexpr size_t kHeldLevels = 64;
// How many levels fewer than it could open a walk holds once descriptors ran short: room for the failure
// of a copy to be told (an error is made, the sanitizers' checks open a pipe).
constexpr size_t kSpareLevels = 2;

std::string Join(const std::string& folder, const std::string& name)
{
	return folder == "/" ? folder + name : folder + "/" + name;
}

// The copy into the source itself, pushed for source with its destination.
VError PushIntoItself(const VFilePath& source, const VFilePath& destination)
{
	return VFileError::Push(source, kCopyIntoItself, [&destination](VFileError& error) {
		VString path;
		destination.GetPath(path);
		error.SetString(VString("destination"), path);
	});
}

// What a walk met while reading a folder, pushed for that folder.
VError ListingError(const VFilePath& folder, VError error)
{
	return error == VE_OK ? VE_OK : VFileError::Wrap(folder, error, kCopySourceMissing);
}

// Deletes a tree this copy made, with its errors kept off the task: the failure that made the copy stop is
// the one to report.
void TakeBack(const VFolder& folder)
{
	StErrorContextInstaller quiet(false, true);
	folder.Delete(true);
}

// The same for the folder name of the destination folder open as parent.
void TakeBackIn(const XMacOpenFolder& parent, const std::string& name, const std::string& path)
{
	XMacRemovalStop stop;
	parent.RemoveSub(name, path, stop);
}

// A name as the system gives it, as a native name (a ':' stands as '/'); false when it is not UTF-8, which
// no path can hold.
bool NativeName(const std::string& name, VString& out)
{
	std::u16string units;
	if (!FromStrictUTF8(name.data(), name.size(), units))
		return false;
	for (char16_t& unit : units)
	{
		if (unit == u':')
			unit = u'/';
	}
	out.Clear();
	out.AppendUniChars(reinterpret_cast<const UniChar*>(units.data()), int32(units.size()));
	return true;
}

std::pair<uint64, uint64> Key(const VFolderIdentity& identity)
{
	return { identity.fDevice, identity.fInode };
}

}  // namespace

VError WrapRemovalError(const VFilePath& folder, VError result, const XMacRemovalStop& stop)
{
	VFilePath at;
	if (!stop.fPath.empty())
		XMacFile::GetFilePathFromPosixPath(stop.fPath.c_str(), stop.fAtFolder, at);
	const bool named = at.IsValid();
	return VFileError::Wrap(named ? at : folder, result, named && !stop.fAtFolder ? kFileDeleteFailed : kDeleteFailed);
}

struct VFolderTreeCopy::Level
{
	Place fFrom;
	Place fInto;  // not open in a walk of one tree
	VFolderIdentity fFromIdentity;
	VFolderIdentity fIntoIdentity;
	bool fClosed = false;
	Place* fParent = nullptr;  // where the copy of this level is made: the level below's fInto, or the caller's
	std::string fName;  // in fParent
	bool fMade = false;  // the target folder was made by this copy
	bool fFolderCopy = false;  // a copy of the folder itself (else of its contents): it takes back what it made
	std::vector<std::string> fFolders;
	std::vector<std::string> fOthers;
	VError fListed = VE_OK;
	bool fListedOnce = false;
	bool fUnnamedFolder = false;  // a sub-folder's name is not UTF-8: the listing fails
	size_t fNext = 0;
	bool fOthersDone = false;
	VError fFirst = VE_OK;
};

VFolderTreeCopy::VFolderTreeCopy(uint32 options)
	: fOptions(options)
	, fGoOn((options & eFCOPY_CONTINUE_ON_ERROR) != 0)
	, fReplace((options & eFCOPY_REPLACE) != 0)
	, fHeldLevels(kHeldLevels)
{
}

VFolderTreeCopy::~VFolderTreeCopy() = default;

VError VFolderTreeCopy::_Retrying(const std::function<VError()>& open)
{
	VError result = open();
	bool short_ = false;
	while (XMacOpenFolder::IsShortOfDescriptors(result))
	{
		// The open level nearest the top, never the last, is closed.
		if (fFirstOpen + 1 >= fLevels.size())
			break;
		Level& level = *fLevels[fFirstOpen++];
		level.fFrom.fOpen.Close();
		level.fInto.fOpen.Close();
		level.fClosed = true;
		short_ = true;
		result = open();
	}
	if (short_)
	{
		const size_t open = fLevels.size() - fFirstOpen;
		fHeldLevels = open > kSpareLevels ? open - kSpareLevels : 1;
	}
	return result;
}

void VFolderTreeCopy::_Push(std::unique_ptr<Level> level)
{
	fLevels.push_back(std::move(level));
	while (fLevels.size() - fFirstOpen > fHeldLevels && fFirstOpen + 1 < fLevels.size())
	{
		Level& closed = *fLevels[fFirstOpen++];
		closed.fFrom.fOpen.Close();
		closed.fInto.fOpen.Close();
		closed.fClosed = true;
	}
}

VError VFolderTreeCopy::_Pop()
{
	VError result = VE_OK;
	Level& last = *fLevels.back();
	if (fLevels.size() >= 2 && fLevels[fLevels.size() - 2]->fClosed)
	{
		// Climbs back one folder at a time: the source's first, then the target's (by its path where ".."
		// does not lead back, a target reached through a link), each checked to be the folder left.
		Level& below = *fLevels[fLevels.size() - 2];
		result = _Retrying([&] { return below.fFrom.fOpen.OpenParent(last.fFrom.fOpen, below.fFromIdentity); });
		last.fFrom.fOpen.Close();
		if (result == VE_OK && below.fIntoIdentity.fInode != 0)
		{
			result = _Retrying([&] { return below.fInto.fOpen.OpenParent(last.fInto.fOpen, below.fIntoIdentity); });
			if (result == MakePosixError(ESTALE))
				result = _Retrying([&] { return below.fInto.fOpen.OpenChecked(below.fInto.fPosix, below.fIntoIdentity); });
		}
		if (result == VE_OK)
		{
			below.fClosed = false;
			fFirstOpen = fLevels.size() - 2;
		}
	}
	fLevels.pop_back();
	fFirstOpen = std::min(fFirstOpen, fLevels.size());
	return result;
}

void VFolderTreeCopy::_List(Level& level)
{
	level.fListed = level.fFrom.fOpen.List(level.fFolders, level.fOthers);
	level.fListedOnce = true;
}

bool VFolderTreeCopy::_Visit(bool paired, const std::function<bool(const Level&)>& visit)
{
	const size_t base = fLevels.size() - 1;
	bool stopped = visit(*fLevels.back());
	while (!stopped && fLevels.size() > base)
	{
		Level& level = *fLevels.back();
		if (!level.fListedOnce)
			_List(level);
		if (level.fNext == level.fFolders.size())
		{
			// A folder that cannot be opened again stops the walk: the copy meets it, and tells.
			if (_Pop() != VE_OK)
				break;
			continue;
		}
		const std::string& name = level.fFolders[level.fNext++];
		auto child = std::make_unique<Level>();
		// A folder that cannot be opened here (it changed kind, say) the copy meets again, and reports.
		if (_Retrying([&] { return child->fFrom.fOpen.OpenSub(level.fFrom.fOpen, name, false); }) != VE_OK)
			continue;
		if (paired && _Retrying([&] { return child->fInto.fOpen.OpenSub(level.fInto.fOpen, name, true); }) != VE_OK)
			continue;
		child->fFromIdentity = child->fFrom.fOpen.GetIdentity();
		child->fIntoIdentity = child->fInto.fOpen.GetIdentity();
		_Push(std::move(child));
		stopped = visit(*fLevels.back());
	}
	// A walk that stops leaves nothing on the stack.
	while (fLevels.size() > base)
		_Pop();
	return stopped;
}

VError VFolderTreeCopy::CopyFolder(const VFolder& source, const VFolder& destination, const VFolder& target)
{
	fFileSystem = destination.GetFileSystem();
	Place from{ source.GetPath(), XMacFilePath::ToSystemFolderPath(source.GetPath()), {} };
	if (VError refused = _OpenSource(source, from))
		return refused;
	if (VError refused = _RefuseWritesIntoSource(from, destination.GetPath(), target.GetPath()))
		return refused;
	// A destination that cannot be opened is reached by its path: making the target there fails and says why.
	Place into{ destination.GetPath(), XMacFilePath::ToSystemFolderPath(destination.GetPath()), {} };
	into.fOpen.Open(into.fPath);
	const std::string targetPosix = XMacFilePath::ToSystemFolderPath(target.GetPath());
	const std::string name = targetPosix.substr(targetPosix.rfind('/') + 1);
	return _CopyInto(from, into.fOpen.IsOpen() ? &into : nullptr, name, target.GetPath(), true);
}

VError VFolderTreeCopy::CopyContents(const VFolder& source, const VFolder& destination)
{
	fFileSystem = destination.GetFileSystem();
	Place from{ source.GetPath(), XMacFilePath::ToSystemFolderPath(source.GetPath()), {} };
	if (VError refused = _OpenSource(source, from))
		return refused;
	if (VError refused = _RefuseWritesIntoSource(from, destination.GetPath(), destination.GetPath()))
		return refused;
	return _CopyInto(from, nullptr, std::string(), destination.GetPath(), false);
}

VError VFolderTreeCopy::_OpenSource(const VFolder& source, Place& from)
{
	const VError opened = from.fOpen.Open(from.fPath);
	if (opened == VE_OK)
		return VE_OK;
	if (!source.Exists())
		return VFileError::Push(from.fPath, kCopySourceMissing);
	return ListingError(from.fPath, opened);
}

void VFolderTreeCopy::_CollectSourceFolders(const XMacOpenFolder& top)
{
	auto first = std::make_unique<Level>();
	if (_Retrying([&] { return first->fFrom.fOpen.OpenSame(top); }) != VE_OK)
		return;
	first->fFromIdentity = first->fFrom.fOpen.GetIdentity();
	_Push(std::move(first));
	_Visit(false, [this](const Level& level) {
		fSourceFolders.insert(Key(level.fFromIdentity));
		return false;
	});
}

bool VFolderTreeCopy::_IsSourceFolder(const XMacOpenFolder& folder) const
{
	return folder.IsOpen() && fSourceFolders.count(Key(folder.GetIdentity())) != 0;
}

bool VFolderTreeCopy::_TargetsClash(const XMacOpenFolder& source, const XMacOpenFolder& target)
{
	if (_IsSourceFolder(target))
		return true;
	auto first = std::make_unique<Level>();
	if (_Retrying([&] { return first->fFrom.fOpen.OpenSame(source); }) != VE_OK
		|| _Retrying([&] { return first->fInto.fOpen.OpenSame(target); }) != VE_OK)
		return false;
	first->fFromIdentity = first->fFrom.fOpen.GetIdentity();
	first->fIntoIdentity = first->fInto.fOpen.GetIdentity();
	_Push(std::move(first));
	return _Visit(true, [this](const Level& level) { return _IsSourceFolder(level.fInto.fOpen); });
}

VError VFolderTreeCopy::_RefuseWritesIntoSource(const Place& from, const VFilePath& destination, const VFilePath& written)
{
	_CollectSourceFolders(from.fOpen);
	// Where the copy writes first: the folder written into, or the nearest folder above it that exists.
	VFilePath holder = written;
	XMacOpenFolder open;
	while (open.Open(holder) != VE_OK)
	{
		VFilePath parent;
		if (!holder.GetParent(parent))
			break;
		holder = parent;
	}
	if (_IsSourceFolder(open))
		return PushIntoItself(from.fPath, destination);
	// A folder merged into, and every folder below it that the copy would write into.
	if (holder.GetPath(FPS_POSIX).EqualToStringRaw(written.GetPath(FPS_POSIX)) && open.IsOpen() && _TargetsClash(from.fOpen, open))
		return PushIntoItself(from.fPath, destination);
	return VE_OK;
}

VError VFolderTreeCopy::_RefuseMountsInTarget(const Place& from, const VFilePath& destination, const VFilePath& target)
{
	// A link at the target goes as a link: what it leads to is not deleted.
	if (!XMacFolder(target).Exists(false))
		return VE_OK;
	VFilePath mount;
	XMacFolder::FindMountInside(target, mount);
	if (!mount.IsValid())
		return VE_OK;
	XMacOpenFolder mounted;
	mounted.Open(mount);
	// A mount that shows the source, a folder of it or a folder holding it: deleting the old target would
	// delete the source.
	if (_IsSourceFolder(mounted) || XMacFolder(from.fPath).IsSameOrInside(mount) || XMacFolder(mount).IsSameOrInside(from.fPath))
		return PushIntoItself(from.fPath, destination);
	return VFileError::Wrap(mount, MakePosixError(EBUSY), kDeleteFailed);
}

VError VFolderTreeCopy::_RefuseSourceFolder(const Place& from, const Place& into) const
{
	return _IsSourceFolder(into.fOpen) ? PushIntoItself(from.fPath, into.fPath) : VE_OK;
}

// As VFolder::CopyTo (folderCopy: the target replaced natively first, else made or merged into item by
// item) or as VFolder::CopyContentsTo: the folder name of parent (or at targetPath when there is no parent)
// made when missing, and checked, then the source's entries copied into it.
VError VFolderTreeCopy::_CopyInto(Place& from, Place* parent, const std::string& name, const VFilePath& targetPath, bool folderCopy,
	const XMacStagedFolder* staged)
{
	auto level = std::make_unique<Level>();
	level->fFrom.fPath = from.fPath;
	level->fFrom.fPosix = from.fPosix;
	if (const VError opened = _Retrying([&] { return level->fFrom.fOpen.OpenSame(from.fOpen); }))
		return ListingError(from.fPath, opened);
	const size_t base = fLevels.size();
	bool pushed = false;
	const VError entered = _Enter(std::move(level), parent, name, targetPath, folderCopy, pushed, staged);
	return pushed ? _Walk(base) : entered;
}

VError VFolderTreeCopy::_Enter(std::unique_ptr<Level> level, Place* parent, const std::string& name, const VFilePath& targetPath,
	bool folderCopy, bool& pushed, const XMacStagedFolder* staged)
{
	pushed = false;
	Place& from = level->fFrom;
	const VFolder target(targetPath, fFileSystem);
	bool isFolder = false;
	const std::string targetPosix = XMacFilePath::ToSystemFolderPath(targetPath);
	if (folderCopy)
	{
		// Item by item a level holds two folders: below a depth the copy copies a new sub-tree whole, by the
		// tree copy, which has no such limit, and merges no further.
		if (parent != nullptr && fDepth >= kItemByItemDepth)
		{
			if (parent->fOpen.HasEntry(name, false, isFolder))
				return VFileError::Wrap(targetPath, MakePosixError(ELOOP), kCreateFailed);
			const VError copied = _Retrying([&] { return from.fOpen.CopyTree(from.fPosix, parent->fOpen.PathTo(name, targetPosix)); });
			return VFileError::Wrap(from.fPath, copied, kFileCopyFailed);
		}
		if (fReplace)
		{
			const bool exists = parent != nullptr ? parent->fOpen.HasEntry(name, true, isFolder) && isFolder : target.Exists();
			VFilePath destination;
			targetPath.GetParent(destination);
			if (exists)
			{
				++fDepth;
				const VError replaced = _ReplaceByCopy(from, destination, targetPath);
				--fDepth;
				return replaced;
			}
			// A failure of the native copy is not reported: the copy is made again item by item. The native
			// copy leaves nothing of its own at the target when it fails, so whatever stands there was not
			// made by it and stays: an entry that is no folder (someone's file, a link that leads nowhere)
			// makes the copy fail rather than be deleted.
			const std::string to = parent != nullptr ? parent->fOpen.PathTo(name, targetPosix) : targetPosix;
			if (_Retrying([&] { return from.fOpen.CopyTree(from.fPosix, to); }) == VE_OK)
				return VE_OK;
		}
	}
	level->fParent = parent;
	level->fName = name;
	level->fFolderCopy = folderCopy;
	Place& into = level->fInto;
	into.fPath = targetPath;
	into.fPosix = targetPosix;
	if (parent != nullptr)
	{
		if (_Retrying([&] { return into.fOpen.OpenSub(parent->fOpen, name, true); }) != VE_OK)
		{
			VError created = into.fOpen.MakeSub(parent->fOpen, name);
			// Made, but not opened for want of descriptors: opened once some are free.
			if (XMacOpenFolder::IsShortOfDescriptors(created) && parent->fOpen.HasEntry(name, false, isFolder) && isFolder)
			{
				level->fMade = true;
				created = _Retrying([&] { return into.fOpen.OpenSub(parent->fOpen, name, false); });
			}
			if (created != VE_OK)
			{
				if (level->fMade && folderCopy && !fGoOn)
					TakeBackIn(parent->fOpen, name, targetPosix);
				return VFileError::Wrap(targetPath, created, kCreateFailed);
			}
			level->fMade = true;
		}
	}
	else if (staged != nullptr)
	{
		if (const VError opened = _Retrying([&] { return staged->OpenInto(into.fOpen); }))
			return VFileError::Wrap(targetPath, opened, kCreateFailed);
	}
	else
	{
		const VFolder folder(targetPath, fFileSystem);
		if (!folder.Exists())
		{
			const VError created = folder.Create();
			if (created != VE_OK)
				return created;
			level->fMade = true;
		}
		const VError opened = _Retrying([&] { return into.fOpen.Open(targetPath); });
		if (opened != VE_OK)
		{
			if (level->fMade && folderCopy && !fGoOn)
				TakeBack(folder);
			return VFileError::Wrap(targetPath, opened, kCreateFailed);
		}
	}
	// Checked as it was opened: a folder swapped in meanwhile is refused too.
	if (VError refused = _RefuseSourceFolder(from, into))
	{
		if (level->fMade && folderCopy && !fGoOn)
		{
			if (parent != nullptr)
				TakeBackIn(parent->fOpen, name, targetPosix);
			else
				TakeBack(target);
		}
		return refused;
	}
	_List(*level);
	level->fFromIdentity = from.fOpen.GetIdentity();
	level->fIntoIdentity = into.fOpen.GetIdentity();
	if (folderCopy)
		++fDepth;
	_Push(std::move(level));
	pushed = true;
	return VE_OK;
}

// The sub-folders first, each as a folder copy (a level of its own), then the other entries; the first error
// is kept, and the copy goes on after it only when asked to. A copy that stopped at a failure takes back
// the tree it made, so that no half copy stands as if whole; asked to copy what it can, it keeps it.
VError VFolderTreeCopy::_Walk(size_t base)
{
	const bool skipHidden = (fOptions & eFCOPY_SKIP_HIDDEN) != 0;
	VError result = VE_OK;
	while (fLevels.size() > base)
	{
		Level& level = *fLevels.back();
		auto goesOn = [&] { return level.fFirst == VE_OK || fGoOn; };
		auto keep = [&level](VError error) {
			if (level.fFirst == VE_OK)
				level.fFirst = error;
		};
		bool unnamed = false;  // a name that is not UTF-8 cannot be given a path: the listing fails
		auto named = [&](const std::string& name, VString& native) {
			if (skipHidden && name[0] == '.')
				return false;
			if (NativeName(name, native))
				return true;
			unnamed = true;
			return false;
		};
		if (level.fNext < level.fFolders.size() && goesOn())
		{
			const std::string name = level.fFolders[level.fNext++];
			VString native;
			if (!named(name, native))
			{
				level.fUnnamedFolder = level.fUnnamedFolder || unnamed;
				continue;
			}
			auto child = std::make_unique<Level>();
			child->fFrom.fPath = level.fFrom.fPath;
			child->fFrom.fPath.ToSubFolder(native);
			child->fFrom.fPosix = Join(level.fFrom.fPosix, name);
			const VError opened = _Retrying([&] { return child->fFrom.fOpen.OpenSub(level.fFrom.fOpen, name, false); });
			if (opened == MakePosixError(ELOOP) || opened == MakePosixError(ENOTDIR))
			{
				// No folder any more: copied as what it is now, a link as a link.
				keep(_CopyEntry(level.fFrom, name, native, level.fInto));
				continue;
			}
			if (opened != VE_OK)
			{
				keep(ListingError(child->fFrom.fPath, opened));
				continue;
			}
			VFilePath targetPath = level.fInto.fPath;
			targetPath.ToSubFolder(native);
			bool pushed = false;
			const VError entered = _Enter(std::move(child), &level.fInto, name, targetPath, true, pushed);
			if (!pushed)
				keep(entered);
			continue;
		}
		if (!level.fOthersDone)
		{
			level.fOthersDone = true;
			if (goesOn())
				keep(ListingError(level.fFrom.fPath, level.fUnnamedFolder ? MakePosixError(EILSEQ) : level.fListed));
			for (size_t i = 0; i < level.fOthers.size() && goesOn(); ++i)
			{
				const std::string& name = level.fOthers[i];
				VString native;
				if (!named(name, native))
					continue;
				keep(_CopyEntry(level.fFrom, name, native, level.fInto));
			}
			if (goesOn())
				keep(ListingError(level.fFrom.fPath, unnamed ? MakePosixError(EILSEQ) : level.fListed));
		}
		// The level is done: the one below is open again before this one goes.
		VError done = level.fFirst;
		Place* parent = level.fParent;
		const std::string name = level.fName;
		const bool takeBack = done != VE_OK && level.fMade && level.fFolderCopy && !fGoOn;
		const VFilePath targetPath = level.fInto.fPath;
		const std::string targetPosix = level.fInto.fPosix;
		if (level.fFolderCopy)
			--fDepth;
		const VError popped = _Pop();
		if (done == VE_OK && popped != VE_OK)
			done = VFileError::Wrap(fLevels.back()->fFrom.fPath, popped, kCopySourceMissing);
		if (takeBack)
		{
			if (parent != nullptr && parent->fOpen.IsOpen())
				TakeBackIn(parent->fOpen, name, targetPosix);
			else if (parent == nullptr)
				TakeBack(VFolder(targetPath, fFileSystem));
		}
		if (fLevels.size() > base)
		{
			Level& below = *fLevels.back();
			if (below.fFirst == VE_OK)
				below.fFirst = done;
		}
		else
			result = done;
	}
	return result;
}

// A target that is not empty is replaced by a copy made beside it under a hidden name (natively, else item by
// item), exchanged with it, and only then deleted: it stays whole until the copy is, and a copy that fails is
// taken back with the target left as it was.
VError VFolderTreeCopy::_ReplaceByCopy(Place& from, const VFilePath& destination, const VFilePath& targetPath)
{
	if (VError refused = _RefuseMountsInTarget(from, destination, targetPath))
		return refused;
	// The source may lie in the target by a way no path shows: a bind mount of a folder inside it.
	bool inside = false;
	if (VError unknown = from.fOpen.IsInside(XMacFilePath::ToSystemFolderPath(targetPath), inside))
		return VFileError::Wrap(targetPath, unknown, kDeleteFailed);
	if (inside)
		return PushIntoItself(from.fPath, destination);
	// The copy is known from its making by the folder it is: another user who may rename beside the target
	// could give its name to an entry of someone else's, which must be neither filled, put in place nor removed.
	XMacStagedFolder staging;
	// What stands at the target now is what is replaced: another entry given its name meanwhile is not.
	if (const VError found = staging.FindTarget(targetPath))
		return VFileError::Wrap(targetPath, found, kMoveFailed);
	if (from.fOpen.CopyTreeBeside(from.fPosix, XMacFilePath::ToSystemFolderPath(targetPath), staging) != VE_OK)
	{
		// As on a new target, a native copy that fails is not reported: the copy is redone item by item.
		const VError created = VFileError::Wrap(targetPath, staging.MakeBeside(targetPath), kCreateFailed);
		if (created != VE_OK)
			return created;
		const VError copied = _CopyInto(from, nullptr, std::string(), staging.GetPath(), false, &staging);
		if (copied != VE_OK)
		{
			staging.TakeBack();
			return copied;
		}
	}
	VFilePath oldPath;
	VError removedOld = VE_OK;
	XMacRemovalStop removalStop;
	const VError placed = staging.PutInPlace(targetPath, oldPath, removedOld, removalStop);
	if (placed != VE_OK)
	{
		staging.TakeBack();
		return VFileError::Wrap(targetPath, placed, kMoveFailed);
	}
	// Some file systems (fusefat) lose a folder's contents when the folder is renamed: a copy never stands
	// empty where its source was not, and is made again in place, where nothing is renamed.
	std::vector<std::string> folders;
	std::vector<std::string> others;
	from.fOpen.List(folders, others);
	const VFolder placedTarget(targetPath, fFileSystem);
	if ((!folders.empty() || !others.empty()) && placedTarget.IsEmpty())
	{
		// Made anew: the system may still know names in it that its listing lost.
		if (const VError removed = staging.RemoveEmpty())
		{
			staging.TakeBack();
			return VFileError::Wrap(targetPath, removed, kDeleteFailed);
		}
		const VError copied = _CopyInto(from, nullptr, std::string(), targetPath, false);
		if (copied != VE_OK)
		{
			TakeBack(placedTarget);
			return copied;
		}
	}
	return removedOld == VE_OK ? VE_OK : WrapRemovalError(oldPath, removedOld, removalStop);
}

// As VFile::CopyTo into the folder: the entry (a file, a link or a special entry) copied to the same name.
VError VFolderTreeCopy::_CopyEntry(Place& from, const std::string& name, const VString& nativeName, Place& into)
{
	VFilePath path = from.fPath;
	path.ToSubFile(nativeName);
	const std::string to = into.fOpen.PathTo(name, Join(into.fPosix, name));
	const VError copied = _Retrying([&] { return from.fOpen.CopyEntry(name, Join(from.fPosix, name), to, fReplace); });
	return VFileError::Wrap(path, copied, kFileCopyFailed, [&into, this](VFileError& error) {
		VString text;
		into.fPath.GetPath(text);
		error.SetString(VString("destination"), text);
		error.SetLong8(VString("options"), int64(fOptions));
	});
}

}  // namespace velk
