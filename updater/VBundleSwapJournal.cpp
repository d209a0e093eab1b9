#include "updater/VBundleSwapJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/VFolder.h"
#include "kernel/memory/VRefPtr.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VTask.h"
#include "updater/VBundleSwap.h"
#include "updater/VBundleSwapNames.h"
#include "updater/VUpdaterErrors.h"
#include "updater/VUpdaterLog.h"
#include "updater/mac/XPosixBundlePath.h"
#include "updater/mac/XPosixBundleSwap.h"
#include "updater/mac/XPosixStagingMark.h"

namespace velk {

namespace {

// The name a record gives for an entry beside the bundle: the name itself, or the whole path an earlier
// version recorded, which must then lie in the bundle's folder itself. False for any other path.
bool RecordedName(const std::string& text, const std::string& folder, std::string& name)
{
	name.clear();
	if (text.empty() || text.front() != '/')
	{
		name = text;
		return true;
	}
	std::string path = text;
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	const size_t slash = path.rfind('/');
	if (slash != folder.size() || path.compare(0, slash, folder) != 0)
		return false;
	name = path.substr(slash + 1);
	return true;
}

// An identity as recorded: the number, or the "device:inode" of an earlier version (which matches no
// identity of this one); 0 for none.
uint64 RecordedIdentity(const std::string& text)
{
	const size_t colon = text.rfind(':');
	return std::strtoull(text.c_str() + (colon == std::string::npos ? 0 : colon + 1), nullptr, 10);
}

bool IsTaken(const VFilePath& path)
{
	return path.IsValid() && !XPosixBundleSwap::GetIdentity(path).IsNone();
}

uint64 IdentityAt(const VFilePath& path)
{
	return path.IsValid() ? XPosixBundleSwap::GetIdentityInFolder(path) : 0;
}

bool SamePath(const VFilePath& first, const VFilePath& second)
{
	return first.IsValid() && second.IsValid() && first.GetPath(FPS_POSIX).EqualToStringRaw(second.GetPath(FPS_POSIX));
}

}  // namespace

VBundleSwapJournal::VBundleSwapJournal(const VFilePath& bundle)
	: fBundle(bundle)
	, fNames(VBundleSwapNames::NameOf(bundle))
	, fPath(VBundleSwapNames::Beside(bundle, fNames.Journal(), false))
	, fLock(fPath)
{
}

VFilePath VBundleSwapJournal::MakeStagingPath(const VFilePath& bundle)
{
	const VBundleSwapNames names(VBundleSwapNames::NameOf(bundle));
	return VBundleSwapNames::Beside(bundle, names.Staging(int(XPosixBundleSwap::GetCurrentProcessID())));
}

VFilePath VBundleSwapJournal::_Sibling(const std::string& name) const
{
	return VBundleSwapNames::Beside(fBundle, name);
}

bool VBundleSwapJournal::Lock(int32 waitMs)
{
	bool waited = false;
	const VError locked = fLock.Lock(waitMs, waited);
	if (locked == VE_OK && fLock.IsReadOnly())
	{
		// Root's record: this user can neither finish it nor record a swap of its own beside it.
		const VString posix = fPath.GetPath(FPS_POSIX);
		const VString owner(fLock.GetOwnerName().c_str());
		LogError("The update journal %S was left by a run of %S, which this user cannot finish", &posix, &owner);
		ThrowErrorWithPath(VE_UPDATER_RECOVERY_FAILED, fBundle);
		fLock.Unlock();
		return false;
	}
	if (locked == VE_OK && !waited)
		return true;
	if (locked != VE_OK && !waited)
	{
		const VString posix = fPath.GetPath(FPS_POSIX);
		// A folder that takes no new entry takes no swap either, which then fails as any refused rename does.
		if (fLock.FolderTakesNoEntry(locked))
		{
			LogInfo("Update lock not taken (%S)", &posix);
			return true;
		}
		// Whatever else stands at the lock's name, or keeps it from being made, no update may run without the
		// lock; no other update is under way, and the notice says what failed instead.
		const VString failure(fLock.DescribeFailure(locked).c_str());
		LogError("The update lock %S cannot be taken: %S", &posix, &failure);
		const VString bundle = fBundle.GetPath(FPS_POSIX);
		ThrowErrorWithDescription(VE_UPDATER_UPDATE_UNDER_WAY, "UpdateLockNotTaken",
			"The update lock '{lock}' of the application '{path}' cannot be taken: {cause}.",
			{{"path", &bundle}, {"lock", &posix}, {"cause", &failure}});
		return false;
	}
	// The other update of this bundle ran meanwhile: running this one too would install and relaunch twice.
	// What it recorded, should it have been killed, is finished or undone as a run of its own would, and
	// its record goes only then.
	if (locked == VE_OK && Recover())
		Finish();
	const VString posix = fBundle.GetPath(FPS_POSIX);
	LogError("Another update of %S is under way", &posix);
	ThrowErrorWithPath(VE_UPDATER_UPDATE_UNDER_WAY, fBundle);
	fLock.Unlock();
	return false;
}

bool VBundleSwapJournal::Record(EBundleSwapStep step, const VFilePath& staging, const VFilePath& aside, uint64 oldInode,
	uint64 upToDateInode, const VFilePath& failed)
{
	if (!fLock.IsLocked())
		return true;
	const int32 pid = XPosixBundleSwap::GetCurrentProcessID();
	std::map<std::string, std::string> record{
		{"pid", std::to_string(pid)},
		{"start", std::to_string(XPosixBundleSwap::GetProcessStartTime(pid))},
		{"boot", XPosixBundleSwap::GetBootID()},
		{"step", kBundleSwapStates[step].fName},
		{"bundle", fNames.Bundle()},
		{"staging", VBundleSwapNames::NameOf(staging)},
		{"aside", VBundleSwapNames::NameOf(aside)},
		{"old", std::to_string(oldInode)},
		{"new", std::to_string(upToDateInode)},
	};
	if (failed.IsValid())
		record["failed"] = VBundleSwapNames::NameOf(failed);
	return _Write(record, aside);
}

bool VBundleSwapJournal::Advance(EBundleSwapStep step, const VFilePath& aside)
{
	if (!fLock.IsLocked() || fLast.empty())
		return true;
	std::map<std::string, std::string> record = fLast;
	record["step"] = kBundleSwapStates[step].fName;
	record["aside"] = VBundleSwapNames::NameOf(aside);
	return _Write(record, aside);
}

bool VBundleSwapJournal::_Write(const std::map<std::string, std::string>& record, const VFilePath& aside)
{
	fLastAside = aside;
	fLast = record;
	const VError written = fLock.Write(record);
	if (written != VE_OK)
	{
		ThrowErrorWithPath(written, fPath);
		return false;
	}
	return true;
}

void VBundleSwapJournal::Finish()
{
	if (fLeftoverErrors)
		VTask::PushErrors(fLeftoverErrors.Get());
	fLeftoverErrors = VRefPtr<VErrorContext>();
	if (!fLock.IsLocked())
		return;
	// What the run changed is on the disk before the record that tells of it goes.
	if (fLastAside.IsValid())
	{
		FlushFolderOf(fBundle);
		XPosixBundleSwap::SyncTrashFor(fLastAside);
	}
	fLock.Remove();
	FlushFolderOf(fBundle);
}

// The names and identities a record gives, and what the folder holds at each name now: entries are known
// by their identities in the bundle's folder, on its file system as mounted now.
struct VBundleSwapJournal::Entries
{
	VFilePath fStaging;
	VFilePath fAside;
	VFilePath fFailed;
	uint64 fOld = 0;
	uint64 fNew = 0;

	bool IsOld(const VFilePath& path) const { return fOld != 0 && IdentityAt(path) == fOld; }
	bool IsNew(const VFilePath& path) const { return fNew != 0 && IdentityAt(path) == fNew; }
	// Where the old bundle stands, aside or at the staging name; invalid when at neither.
	VFilePath OldBeside() const { return IsOld(fAside) ? fAside : IsOld(fStaging) ? fStaging : VFilePath(); }
};

bool VBundleSwapJournal::_ReadEntries(std::map<std::string, std::string>& record, Entries& entries) const
{
	const std::string folder = VBundleSwapNames::FolderOf(fBundle);
	std::string names[4];
	const char* fields[4] = {"bundle", "staging", "aside", "failed"};
	for (int i = 0; i < 4; ++i)
	{
		if (!RecordedName(record[fields[i]], folder, names[i]) || (!names[i].empty() && !fNames.IsOwnName(names[i])) ||
			(!names[i].empty() && !_Sibling(names[i]).IsValid()))
			return false;
	}
	// Only a record of this very bundle is acted on.
	if (names[0] != fNames.Bundle())
		return false;
	entries.fStaging = _Sibling(names[1]);
	entries.fAside = _Sibling(names[2]);
	entries.fFailed = _Sibling(names[3]);
	entries.fOld = RecordedIdentity(record["old"]);
	entries.fNew = RecordedIdentity(record["new"]);
	return true;
}

bool VBundleSwapJournal::Recover()
{
	if (!fLock.IsLocked())
		return true;
	const VString journal = fPath.GetPath(FPS_POSIX);
	// The lock was taken only on a record file of this user's or root's that no one else may write.
	bool torn = false;
	bool unreadable = false;
	std::map<std::string, std::string> record = fLock.Read(&torn, &unreadable);
	if (unreadable)
		LogError("The update journal %S holds no record that can be read", &journal);
	else if (torn)
		LogInfo("The update journal %S holds a record that is not whole; the one before it is used", &journal);
	fTrashUsed = false;
	fKept = XPosixBundleSwap::Identity();
	bool acted = false;
	Entries entries;
	if (!record.empty() && !record["step"].empty() && !_ReadEntries(record, entries))
	{
		// Names outside the bundle's folder, of another bundle or of no form of the updater's: nothing they
		// name is touched.
		LogError("The update journal %S holds a record of names that are not the updater's own: nothing it names "
			"is touched", &journal);
		unreadable = true;
	}
	else if (!record.empty() && !record["step"].empty())
	{
		// The lock this run holds proves that the record's maker is gone: a live updater holds it for its
		// whole run, whatever pid namespace it runs in, where its pid proves nothing.
		const int32 pid = int32(std::atoi(record["pid"].c_str()));
		const VString step(record["step"].c_str());
		LogInfo("Recovering the update interrupted in process %d (%S)", int(pid), &step);
		fLastAside = entries.fAside;
		const VBundleSwapState* state = FindBundleSwapState(record["step"].c_str());
		if (state == nullptr || !_Act(*state, entries))
		{
			LogError("The interrupted update could not be recovered");
			ThrowErrorWithPath(VE_UPDATER_RECOVERY_FAILED, fBundle);
			return false;
		}
		acted = true;
	}
	bool restored = false;
	if (!acted && !IsTaken(fBundle))
		restored = _RestoreNewestOld();
	else if (!acted && unreadable)
		_LogOldBundlesBeside();
	const bool removed = _RemoveLeftovers();
	fRecovered = acted || removed || restored;
	if (!fRecovered)
		return true;
	// Done, and on the disk before the record goes: a later kill or power loss finds no record to act on
	// again, nor one that claims what the folder does not hold.
	FlushFolderOf(fBundle);
	if (fTrashUsed)
		XPosixBundleSwap::SyncTrashFor(fLastAside);
	if (!acted)
		return true;
	const VError cleared = fLock.Write({});
	if (cleared != VE_OK)
	{
		ThrowErrorWithPath(cleared, fPath);
		return false;
	}
	LogInfo("Interrupted update recovered");
	return true;
}

bool VBundleSwapJournal::_Act(const VBundleSwapState& state, const Entries& entries)
{
	// A place that holds another bundle than the record's two: the record no longer applies. A record made
	// before the copy was complete does not know the copy, and the old bundle beside the place tells that
	// the swap was made since.
	if (IsTaken(fBundle) && !entries.IsOld(fBundle) && !entries.IsNew(fBundle) &&
		!(entries.fNew == 0 && entries.OldBeside().IsValid()))
		return _Drop(entries);
	switch (state.fRecovery)
	{
		case eRecoverRevert:
			return RestoreOutdated(fBundle, entries.fAside, entries.fFailed, entries.fOld, entries.fNew);
		case eRecoverForward:
			return _Forward(entries);
		case eRecoverUndoUnlessRunning:
			if (entries.IsNew(fBundle) && XPosixBundleSwap::IsProgramRunningFrom(fBundle))
			{
				const VString place = fBundle.GetPath(FPS_POSIX);
				LogInfo("The up-to-date application at %S is running: the interrupted update goes on as started", &place);
				return _Forward(entries);
			}
			break;
		case eRecoverUndo:
			break;
	}
	return _Undo(entries);
}

bool VBundleSwapJournal::_Undo(const Entries& entries)
{
	const VString place = fBundle.GetPath(FPS_POSIX);
	if (entries.IsOld(fBundle))
		return _DeleteCopies(entries);
	const VFilePath old = entries.OldBeside();
	if (!old.IsValid())
	{
		if (entries.IsNew(fBundle))
		{
			// Nothing to put back, and nothing lost by keeping the copy: the update runs again over it.
			LogInfo("The outdated application is no longer where the interrupted update put it; the up-to-date copy "
				"stays at %S", &place);
			return _DeleteCopies(entries);
		}
		LogError("The outdated application is not where the interrupted update put it");
		// A copy of the up-to-date bundle may be all that is left of the application: it is kept.
		return _RestoreNewestOld();
	}
	const VString from = old.GetPath(FPS_POSIX);
	LogInfo("Putting the outdated application back from %S to %S", &from, &place);
	// The copy, which was never seen to start, is deleted next; it goes under a hidden name when it would
	// otherwise take the old bundle's: the staging name it came from when that is free, else this process's.
	VFilePath hidden = MakeStagingPath(fBundle);
	if (!SamePath(old, entries.fStaging) && entries.fStaging.IsValid() && !IsTaken(entries.fStaging))
		hidden = entries.fStaging;
	VFilePath copy;
	const VError put = PutOldBack(fBundle, old, hidden, copy);
	FlushFolderOf(fBundle);
	if (put != VE_OK || !entries.IsOld(fBundle))
	{
		ThrowErrorWithPaths(put != VE_OK ? put : MakePosixError(ENOENT), old, fBundle);
		LogError("The outdated application could not be put back at %S", &place);
		return false;
	}
	if (!CheckBundleAfterRename(fBundle, {copy, entries.fStaging, entries.fAside}))
		return false;
	LogInfo("The outdated application is back at %S", &place);
	// A run killed while it moved the old bundle to the Trash (its record of the start since lost) left the
	// Trash's record alone there.
	fTrashUsed = true;
	XPosixBundleSwap::RemoveOrphanTrashInfo(old);
	// What stood at the place is the copy: by its inode, or, for a record made while it was being copied,
	// because the old bundle stood beside.
	if (copy.IsValid() && IsTaken(copy) && entries.IsNew(copy))
		_DeleteIdentified(copy);
	else if (copy.IsValid() && IsTaken(copy) && entries.fNew == 0)
		_DeleteCopy(copy, "unfinished copy");
	return _DeleteCopies(entries);
}

bool VBundleSwapJournal::_Forward(const Entries& entries)
{
	// The up-to-date bundle started, then left the place, or the old one came back: nothing is trashed.
	if (!entries.IsNew(fBundle))
		return _Undo(entries);
	const VFilePath old = entries.OldBeside();
	if (old.IsValid() && !XPosixBundleSwap::IsProvenIdentity(IdentityAt(old)))
	{
		// Its inode alone may be another entry's: it stays, under its temporary name where that is free.
		VFilePath kept = old;
		if (SamePath(old, entries.fStaging) && !IsTaken(entries.fAside) &&
			XPosixBundleSwap::RenameExclusive(old, entries.fAside) == VE_OK)
			kept = entries.fAside;
		FlushFolderOf(fBundle);
		const VString posix = kept.GetPath(FPS_POSIX);
		LogInfo("No birth time nor inode generation proves that the outdated application beside the place is the one "
			"recorded: it is kept at %S", &posix);
		return true;
	}
	if (SamePath(old, entries.fStaging))
	{
		// Still hidden at the staging name: it goes under its temporary name when that is free.
		if (!IsTaken(entries.fAside) && XPosixBundleSwap::RenameExclusive(old, entries.fAside) == VE_OK)
			return _TrashOld(entries.fAside);
		return _TrashOld(old);
	}
	if (old.IsValid())
		return _TrashOld(old);
	// Already gone; a Trash entry begun for it may remain.
	fTrashUsed = true;
	XPosixBundleSwap::RemoveOrphanTrashInfo(entries.fAside);
	return true;
}

bool VBundleSwapJournal::_Drop(const Entries& entries)
{
	const VString place = fBundle.GetPath(FPS_POSIX);
	LogInfo("The interrupted update no longer applies: %S holds another application than the one it recorded", &place);
	// The copy the record made goes; the old bundle it recorded stays, under a name the sweep leaves alone.
	if (entries.IsOld(entries.fStaging))
	{
		VFilePath keep;
		if (_ComputeTempFolderPath(fBundle, keep, VString("old")) &&
			XPosixBundleSwap::RenameExclusive(entries.fStaging, keep) == VE_OK)
			FlushFolderOf(fBundle);
		else
			fKept = XPosixBundleSwap::GetIdentity(entries.fStaging);
	}
	_DeleteCopies(entries);
	fTrashUsed = true;
	XPosixBundleSwap::RemoveOrphanTrashInfo(entries.fAside);
	for (const VFilePath& path : {entries.fAside, entries.fStaging})
	{
		if (path.IsValid() && entries.IsOld(path))
		{
			const VString posix = path.GetPath(FPS_POSIX);
			LogInfo("The outdated application of the interrupted update is kept at %S", &posix);
		}
	}
	if (fKept.IsNone())
		_LogOldBundlesBeside();
	return true;
}

bool VBundleSwapJournal::_DeleteCopies(const Entries& entries)
{
	for (const VFilePath& path : {entries.fStaging, entries.fAside})
	{
		if (!path.IsValid() || !IsTaken(path) || entries.IsOld(path))
			continue;
		// A record made while the copy was being made knows it by its staging name alone, which bears the
		// id of the process that made it.
		if (entries.IsNew(path))
			_DeleteIdentified(path);
		else if (entries.fNew == 0 && SamePath(path, entries.fStaging))
			_DeleteCopy(path, "unfinished copy");
	}
	return true;
}

bool VBundleSwapJournal::_DeleteCopy(const VFilePath& copy, const char* what)
{
	const VString posix = copy.GetPath(FPS_POSIX);
	LogInfo("Deleting the %s %S", what, &posix);
	VString reason;
	if (DeleteQuietly(copy, reason))
		return true;
	LogError("The %s %S could not be deleted: %S", what, &posix, &reason);
	return false;
}

bool VBundleSwapJournal::_DeleteIdentified(const VFilePath& copy)
{
	if (XPosixBundleSwap::IsProvenIdentity(IdentityAt(copy)))
		return _DeleteCopy(copy, "unfinished copy");
	// Its inode alone may be a new entry's that reuses the number: it is kept, under a name of its own.
	VFilePath kept = copy;
	if (VBundleSwapNames::NameOf(copy).rfind('.', 0) == 0 && _ComputeTempFolderPath(fBundle, kept, VString("failed")) &&
		XPosixBundleSwap::RenameExclusive(copy, kept) == VE_OK)
		FlushFolderOf(fBundle);
	else
		kept = copy;
	const VString posix = kept.GetPath(FPS_POSIX);
	LogInfo("The unfinished copy is kept at %S: this file system keeps no birth time nor inode generation that "
		"proves it is the one recorded", &posix);
	return true;
}

bool VBundleSwapJournal::_TrashOld(const VFilePath& at)
{
	const VString posix = at.GetPath(FPS_POSIX);
	LogInfo("Moving the old application %S to the Trash", &posix);
	fTrashUsed = true;
	fLastAside = at;
	// A kill between the Trash's record and its rename leaves the record alone in the Trash.
	XPosixBundleSwap::RemoveOrphanTrashInfo(at);
	// The application stands whole at its place: an old bundle that can be neither trashed nor deleted is
	// named in the log with what is left of it, and the run goes on, since keeping the record would refuse
	// every later update of a bundle that needs no recovery.
	StErrorContextInstaller held(false, true);
	if (!DiscardOldBundle(at))
		fLeftoverErrors = VRefPtr<VErrorContext>(held.GetContext());
	return true;
}


bool VBundleSwapJournal::_RestoreNewestOld()
{
	const std::vector<VFilePath> olds = FindNumberedBeside(fBundle, VString("old"));
	return !olds.empty() && _PutBack(olds.front());
}

bool VBundleSwapJournal::_PutBack(const VFilePath& old)
{
	const VString place = fBundle.GetPath(FPS_POSIX);
	const VString newest = old.GetPath(FPS_POSIX);
	LogInfo("Nothing stands at %S: the newest outdated application beside it, %S, is put back", &place, &newest);
	const VError renamed = XPosixBundleSwap::RenameExclusive(old, fBundle);
	if (renamed != VE_OK)
	{
		ThrowErrorWithPaths(renamed, old, fBundle);
		LogError("The outdated application %S could not be put back at %S", &newest, &place);
		return false;
	}
	FlushFolderOf(fBundle);
	if (!XPosixBundleSwap::IsPlainFolder(fBundle) || !CheckBundleAfterRename(fBundle, {}))
		return false;
	LogInfo("The outdated application is back at %S", &place);
	return true;
}

void VBundleSwapJournal::_LogOldBundlesBeside()
{
	for (const VFilePath& old : FindNumberedBeside(fBundle, VString("old")))
	{
		const VString posix = old.GetPath(FPS_POSIX);
		LogInfo("An outdated application is left beside the application's place at %S", &posix);
	}
}

bool VBundleSwapJournal::_RemoveLeftovers()
{
	VFilePath folder;
	if (!fBundle.GetParent(folder))
		return false;
	// What stands at the place is no staging copy: a mark it still bears (a run killed once it was
	// installed, before the mark went) goes, so that a later swap cannot carry it to a staging name.
	if (XPosixStagingMark::Examine(fBundle) == XPosixStagingMark::eLeft)
		XPosixStagingMark::Clear(fBundle);
	// An old bundle whose move to the Trash was cut, its record since lost, stands beside the place with
	// the Trash's record of it alone in the Trash.
	for (const VFilePath& old : FindNumberedBeside(fBundle, VString("old")))
		XPosixBundleSwap::RemoveOrphanTrashInfo(old);
	const std::string prefix = fNames.StagingPrefix();
	bool removed = false;
	for (const std::string& name : XPosixBundleSwap::ListNames(folder))
	{
		if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
			name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
			continue;
		const int32 pid = int32(std::atoi(name.c_str() + prefix.size()));
		const VFilePath leftover = _Sibling(name);
		// Never the up-to-date bundle or what holds it, nor an old bundle recovery chose to keep there.
		if (XPosixBundleSwap::GetIdentity(leftover) == fKept ||
			(fUpToDate.IsValid() && (XPosixBundlePath::IsSameOrInside(fUpToDate, leftover) ||
										XPosixBundlePath::IsSameOrInside(leftover, fUpToDate))))
			continue;
		// Only a copy this user's updater marked when it made it, and whose maker no longer holds it, in
		// whatever pid namespace that maker ran. This run has made no staging folder yet.
		const XPosixStagingMark::EFound found = XPosixStagingMark::Examine(leftover);
		if (found == XPosixStagingMark::eInUse)
			continue;
		if (found == XPosixStagingMark::eNotMarked)
		{
			removed = _KeepUnmarked(leftover) || removed;
			continue;
		}
		const VString posix = leftover.GetPath(FPS_POSIX);
		if (!IsTaken(fBundle))
		{
			// It may be the only copy of the application left: nothing is guessed.
			LogError("Keeping %S, left by process %d: nothing stands at the application's place", &posix, int(pid));
			continue;
		}
		VString reason;
		if (DeleteQuietly(leftover, reason))
			LogInfo("Deleted %S, left by process %d", &posix, int(pid));
		else
			LogError("%S, left by process %d, could not be deleted: %S", &posix, int(pid), &reason);
		removed = true;
	}
	return removed;
}

bool VBundleSwapJournal::_KeepUnmarked(const VFilePath& leftover)
{
	// Another user's entry, a link, a mount: not this updater's to move.
	if (!XPosixBundleSwap::IsOwnPlainFolder(leftover))
		return false;
	// The old bundle after an exchange whose record is lost, or any folder of this user put at that name:
	// kept whole where a user finds it, at the place when nothing stands there.
	if (!IsTaken(fBundle))
		return _PutBack(leftover);
	VFilePath kept;
	if (!_ComputeTempFolderPath(fBundle, kept, VString("old")) || XPosixBundleSwap::RenameExclusive(leftover, kept) != VE_OK)
		return false;
	FlushFolderOf(fBundle);
	const VString posix = kept.GetPath(FPS_POSIX);
	LogInfo("An outdated application is left beside the application's place at %S", &posix);
	return true;
}

}  // namespace velk
