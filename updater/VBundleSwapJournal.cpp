#include "updater/VBundleSwapJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "containers/VValueBag.h"
#include "documents/localization/LocalizeString.h"
#include "files/VFolder.h"
#include "kernel/memory/VRefPtr.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/StThrowError.h"
#include "runtime/VTask.h"
#include "updater/VBundleSwap.h"
#include "updater/VBundleSwapEvidence.h"
#include "updater/VBundleSwapNames.h"
#include "updater/VUpdaterErrors.h"
#include "updater/VUpdaterLog.h"
#include "updater/mac/XPosixBundlePath.h"
#include "updater/mac/XPosixBundleSwap.h"
#include "updater/mac/XPosixLaunchedSession.h"
#include "updater/mac/XPosixOwnEntry.h"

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

// How many entries of another user's at the lock's name a root run sets aside before it gives up.
constexpr int kSetAsideAttempts = 3;

bool IsTaken(const VFilePath& path)
{
	return path.IsValid() && !XPosixBundleSwap::GetIdentity(path).IsNone();
}

bool SamePath(const VFilePath& first, const VFilePath& second)
{
	return first.IsValid() && second.IsValid() && first.GetPath(FPS_POSIX).EqualToStringRaw(second.GetPath(FPS_POSIX));
}

// "<pid>:<start>" as a record keeps a process; false for any other text.
bool ParseProcess(const std::string& text, int32& pid, uint64& start)
{
	const size_t colon = text.find(':');
	if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
		text.find_first_not_of("0123456789:") != std::string::npos || text.find(':', colon + 1) != std::string::npos)
		return false;
	const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
	start = std::strtoull(text.c_str() + colon + 1, nullptr, 10);
	pid = int32(number);
	return number > 0 && number <= 0x7FFFFFFF && start > 0;
}

// 'UPRy' 18 with "path", its text saying which version the recovery left at the place when it is known.
void ThrowRecoveredWhileWaiting(const VFilePath& bundle, VBundleSwapJournal::ERecovered placeHolds)
{
	StThrowError<> error(VE_OK, VE_UPDATER_RECOVERED_WHILE_WAITING);
	if (error.Get() == nullptr)
		return;
	const VString posix = bundle.GetPath(FPS_POSIX);
	error->SetString(VString("path"), posix);
	VString text;
	if (placeHolds == VBundleSwapJournal::eRecoveredOld)
		text = LocalizeString(VString("RecoveredWhileWaitingOutdatedBack"), "This updater waited for another update of "
			"'{path}', which was interrupted, and recovered the interrupted update: the outdated version is back at '{path}'.");
	else if (placeHolds == VBundleSwapJournal::eRecoveredNew)
		text = LocalizeString(VString("RecoveredWhileWaitingNewStays"), "This updater waited for another update of "
			"'{path}', which was interrupted, and recovered the interrupted update: the new version, which started, "
			"stays at '{path}'.");
	VRefPtr<VValueBag> values(new (std::nothrow) VValueBag, true);
	if (text.IsEmpty() || !values)
		return;
	values->SetString(VString("path"), posix);
	text.Format(values.Get(), false);
	error->SetDescription(text);
}

// Opens the folder at path once, and keeps it only when the record's evidence finds the bundle of kind in
// it (its identity, or what it holds where identities do not hold) while the name still leads to it.
bool OpenRecorded(const VFilePath& path, const VBundleSwapEvidence& evidence, VBundleSwapEvidence::EKind kind,
	XPosixOwnEntry& entry)
{
	if (!path.IsValid() || entry.Open(path) != VE_OK)
		return false;
	if (evidence.KindOf(entry.GetIdentity(), path) == kind && entry.IsAt(path))
		return true;
	entry = XPosixOwnEntry();
	return false;
}

// Renames the entry, checked: another entry that arrived in its stead is put back (set aside under a name of
// the bundle's aside form when its own was taken again meanwhile), and the log says where each stands.
VError MoveRecorded(XPosixOwnEntry& entry, const VFilePath& to, const VFilePath& bundle)
{
	const VFilePath from = entry.GetPath();
	const VFilePath aside = MakeAsidePath(bundle, from);
	bool putBack = false;
	bool setAside = false;
	const VError result = entry.RenameTo(to, putBack, aside.IsValid() ? VBundleSwapNames::NameOf(aside) : std::string(), &setAside);
	if (result == MakePosixError(ESTALE))
	{
		const VString fromText = from.GetPath(FPS_POSIX);
		const VString toText = to.GetPath(FPS_POSIX);
		const VString asideText = aside.GetPath(FPS_POSIX);
		if (putBack)
			LogError("What arrived at %S from %S was not the entry the updater checked there: it was put back, and nothing "
				"more is moved", &toText, &fromText);
		else if (setAside)
			LogError("What arrived at %S from %S was not the entry the updater checked there, and another entry took %S "
				"meanwhile: it was set aside at %S, and nothing more is moved", &toText, &fromText, &fromText, &asideText);
		else
			LogError("What arrived at %S from %S was not the entry the updater checked there, and could not be put back: "
				"it stays at %S, and nothing more is moved", &toText, &fromText, &toText);
		const VString now = entry.GetCurrentPath().GetPath(FPS_POSIX);
		LogError("The entry the updater checked at %S stands at %S", &fromText, &now);
	}
	return result;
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
	VError locked = fLock.Lock(waitMs, waited);
	// Root meets another user's entry at the lock's name (a file, a link, a pipe, a folder): in a folder it may
	// rename in, that entry is set aside under a name of the updater's own form, never opened, and the lock
	// taken; each entry planted again meanwhile is set aside in turn, a few times at most.
	for (int attempt = 0; attempt < kSetAsideAttempts && locked != VE_OK && !waited && !fLock.FolderTakesNoEntry(locked);
		 ++attempt)
	{
		const VFilePath aside = VBundleSwapNames::Beside(fBundle, fNames.SetAside(XPosixBundleSwap::GetRandomTag()), false);
		std::string described;
		if (!aside.IsValid() || fLock.SetAsideForeignEntry(aside, described) != VE_OK)
			break;
		const VString posix = fPath.GetPath(FPS_POSIX);
		const VString entry(described.c_str());
		const VString asideText = aside.GetPath(FPS_POSIX);
		if (described.find(" of root,") != std::string::npos)
			LogInfo("A file that is no update lock of this updater's stood at the update lock %S (%S): it was set aside "
				"at %S, untouched", &posix, &entry, &asideText);
		else
			LogInfo("Another user's entry stood at the update lock %S (%S): it was set aside at %S", &posix, &entry, &asideText);
		FlushFolderOf(fBundle);
		locked = fLock.Lock(waitMs, waited);
	}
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
	fPlaceHolds = eRecoveredNothing;
	const bool recovered = locked == VE_OK && Recover();
	if (recovered)
		Finish();
	const VString posix = fBundle.GetPath(FPS_POSIX);
	if (recovered && fPlaceHolds != eRecoveredNothing)
	{
		const char* holds = fPlaceHolds == eRecoveredOld ? "the outdated version is back there" :
			fPlaceHolds == eRecoveredNew ? "the new version, which started, stays there" : "see above what stands there";
		LogInfo("This updater waited for another update of %S, which was interrupted, and recovered it: %s; it makes "
			"no update of its own", &posix, holds);
		ThrowRecoveredWhileWaiting(fBundle, fPlaceHolds);
	}
	else
	{
		LogError("Another update of %S is under way", &posix);
		ThrowErrorWithPath(VE_UPDATER_UPDATE_UNDER_WAY, fBundle);
	}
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
	if (!fOldPrint.empty())
		record["oldprint"] = fOldPrint;
	if (!fNewPrint.empty())
		record["newprint"] = fNewPrint;
	return _Write(record, aside);
}

void VBundleSwapJournal::SetFingerprints(const std::string& oldPrint, const std::string& newPrint)
{
	fOldPrint = oldPrint;
	fNewPrint = newPrint;
}

bool VBundleSwapJournal::RecordLaunch(int32 leader, uint64 leaderStart)
{
	if (!fLock.IsLocked() || fLast.empty())
		return true;
	std::map<std::string, std::string> record = fLast;
	record["launch"] = std::to_string(leader) + ":" + std::to_string(leaderStart);
	return _Write(record, fLastAside);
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

uint64 VBundleSwapJournal::GetRecordedOld() const
{
	const auto old = fLast.find("old");
	return old == fLast.end() ? 0 : RecordedIdentity(old->second);
}

uint64 VBundleSwapJournal::GetRecordedNew() const
{
	const auto copy = fLast.find("new");
	return copy == fLast.end() ? 0 : RecordedIdentity(copy->second);
}

bool VBundleSwapJournal::_Write(const std::map<std::string, std::string>& record, const VFilePath& aside)
{
	fLastAside = aside;
	fLast = record;
	const VError written = fLock.Write(record);
	if (written != VE_OK)
	{
		ThrowRefusal(written, "The update journal %S could not be written", fPath);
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
	if (fLock.Remove() == MakePosixError(ESTALE))
	{
		// Another entry took the lock file's name meanwhile: it is not the updater's to remove.
		const VString posix = fPath.GetPath(FPS_POSIX);
		const VString found(XPosixOwnEntry::Describe(fPath).c_str());
		LogError("The update lock %S is no longer the file this run held (%S stands there): it is left as it is", &posix, &found);
	}
	FlushFolderOf(fBundle);
}

// The names a record gives, and what the folder holds at each name now: entries are known by their
// identities in the bundle's folder, on its file system as mounted now, or where those do not hold by the
// fingerprints of what they hold (VBundleSwapEvidence).
struct VBundleSwapJournal::Entries
{
	VFilePath fStaging;
	VFilePath fAside;
	VFilePath fFailed;
	VBundleSwapEvidence fEvidence;

	bool IsOld(const VFilePath& path) const { return fEvidence.IsOld(path); }
	bool IsNew(const VFilePath& path) const { return fEvidence.IsNew(path); }
	// Whether the record was made once the copy was complete (it knows the copy's identity).
	bool KnowsCopy() const { return fEvidence.GetNewIdentity() != 0; }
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
	entries.fEvidence = VBundleSwapEvidence(fBundle, RecordedIdentity(record["old"]), RecordedIdentity(record["new"]),
		record["oldprint"], record["newprint"]);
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
	fPlaceHolds = eRecoveredNothing;
	fStartRecovered = false;
	fRecordedOldPrint.clear();
	fRecordedStaging = VFilePath();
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
		fRecordedOldPrint = entries.fEvidence.GetOldPrint();
		fRecordedStaging = entries.fStaging;
		const VBundleSwapState* state = FindBundleSwapState(record["step"].c_str());
		if (state == nullptr || !_Act(*state, entries, record))
		{
			LogError("The interrupted update could not be recovered");
			ThrowErrorWithPath(VE_UPDATER_RECOVERY_FAILED, fBundle);
			return false;
		}
		acted = true;
		fPlaceHolds = entries.fEvidence.HoldsOld(fBundle) && entries.IsOld(fBundle) ? eRecoveredOld :
			entries.IsNew(fBundle) ? eRecoveredNew : eRecoveredOther;
	}
	bool restored = false;
	if (!acted && !IsTaken(fBundle))
		restored = _RestoreNewestOld(nullptr);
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
		ThrowRefusal(cleared, "The update journal %S could not be cleared", fPath);
		return false;
	}
	LogInfo("Interrupted update recovered");
	return true;
}

bool VBundleSwapJournal::_LaunchStarted(std::map<std::string, std::string>& record) const
{
	int32 leader = 0;
	uint64 leaderStart = 0;
	if (!ParseProcess(record["launch"], leader, leaderStart))
	{
		LogInfo("The interrupted update recorded no start of the up-to-date application");
		return false;
	}
	const int32 grace = XPosixLaunchedSession::GetGraceMs();
	// The watch ends with its period: a session still looked at well past it only has processes that keep
	// being replaced, and something of the new version runs.
	constexpr int32 kLookMs = 20;
	const int32 bound = 2 * grace + 5000;
	bool told = false;
	for (int32 waited = 0;; waited += kLookMs)
	{
		const XPosixLaunchedSession::EState state = XPosixLaunchedSession::Look(leader, leaderStart, record["boot"], grace);
		if (state == XPosixLaunchedSession::eRunningPastGrace)
		{
			LogInfo("The up-to-date application runs in the session the interrupted update started it in (%d), for "
				"longer than the %d ms a start is watched: it started", int(leader), int(grace));
			return true;
		}
		if (state != XPosixLaunchedSession::eEnded && waited >= bound)
		{
			LogInfo("Processes of the session the interrupted update started the up-to-date application in (%d) still "
				"run after %d ms: it started", int(leader), int(waited));
			return true;
		}
		if (state == XPosixLaunchedSession::eEnded)
		{
			LogInfo("Nothing of the session the interrupted update started the up-to-date application in (%d) runs "
				"after the %d ms a start is watched: it did not start", int(leader), int(grace));
			return false;
		}
		if (!told)
		{
			LogInfo("Waiting until the up-to-date application, started by the interrupted update in session %d, has "
				"run for %d ms or ended", int(leader), int(grace));
			told = true;
		}
		VTask::Sleep(kLookMs);
	}
}

bool VBundleSwapJournal::_Act(const VBundleSwapState& state, const Entries& entries,
	std::map<std::string, std::string>& record)
{
	// A place that holds another bundle than the record's two: the record no longer applies. A record made
	// before the copy was complete does not know the copy, and the old bundle beside the place tells that
	// the swap was made since.
	if (IsTaken(fBundle) && !entries.IsOld(fBundle) && !entries.IsNew(fBundle) &&
		!(!entries.KnowsCopy() && entries.OldBeside().IsValid()))
		return _Drop(entries);
	switch (state.fRecovery)
	{
		case eRecoverRevert:
			return RestoreOutdated(fBundle, entries.fAside, entries.fFailed, entries.fEvidence);
		case eRecoverForward:
			return _Forward(entries);
		case eRecoverUndoUnlessStarted:
			// Only the session the run recorded counts, and only once it ran past the grace.
			if (entries.IsNew(fBundle) && _LaunchStarted(record))
			{
				const VString place = fBundle.GetPath(FPS_POSIX);
				LogInfo("The up-to-date application at %S started: the interrupted update goes on as started", &place);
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
	const VFilePath oldPath = entries.OldBeside();
	XPosixOwnEntry old;
	if (!oldPath.IsValid() || !OpenRecorded(oldPath, entries.fEvidence, VBundleSwapEvidence::eOld, old))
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
		return _RestoreNewestOld(&entries.fEvidence);
	}
	// What stands at the place is the copy, known by the identity the record gives it (where identities do not
	// hold, by what it holds) or, for a record made while it was being copied, by the staging mark it bore
	// until it was recorded installed; anything else there is not the updater's to move. Its deletion asks
	// for proof of its making again.
	XPosixOwnEntry copy;
	if (IsTaken(fBundle) &&
		(copy.Open(fBundle) != VE_OK ||
			!(entries.KnowsCopy() ? entries.fEvidence.KindOf(copy.GetIdentity(), fBundle) == VBundleSwapEvidence::eNew
								  : copy.Proves(eOwnStaging))))
	{
		const VString found(XPosixOwnEntry::Describe(fBundle).c_str());
		const VString from = oldPath.GetPath(FPS_POSIX);
		LogError("The outdated application stays at %S: %S stands at %S, which is not the interrupted update's copy",
			&from, &found, &place);
		ThrowErrorWithPath(VE_UPDATER_RECOVERY_FAILED, fBundle);
		return false;
	}
	const VString from = oldPath.GetPath(FPS_POSIX);
	LogInfo("Putting the outdated application back from %S to %S", &from, &place);
	// The copy, which was never seen to start, is deleted next; it goes under a hidden name when it would
	// otherwise take the old bundle's: the staging name it came from when that is free, else this process's.
	VFilePath hidden = MakeStagingPath(fBundle);
	if (!SamePath(oldPath, entries.fStaging) && entries.fStaging.IsValid() && !IsTaken(entries.fStaging))
		hidden = entries.fStaging;
	VFilePath copyPath;
	const VError put = PutOldBack(fBundle, old, copy, hidden, copyPath);
	FlushFolderOf(fBundle);
	if (put != VE_OK || !entries.IsOld(fBundle))
	{
		ThrowErrorWithPaths(put != VE_OK ? put : MakePosixError(ENOENT), oldPath, fBundle);
		LogError("The outdated application could not be put back at %S", &place);
		return false;
	}
	if (!CheckBundleAfterRename(fBundle, {copyPath, entries.fStaging, entries.fAside}))
		return false;
	if (entries.fEvidence.HoldsOld(fBundle))
		LogInfo("The outdated application is back at %S", &place);
	else
		LogInfo("The bundle recorded as the outdated application is at %S again, but it no longer holds the executable "
			"and version recorded of it", &place);
	// A run killed while it moved the old bundle to the Trash (its record of the start since lost) left the
	// Trash's record alone there.
	fTrashUsed = true;
	XPosixBundleSwap::RemoveOrphanTrashInfo(oldPath);
	// What stood at the place is the copy, proved above: it goes only while the name it was moved to leads to it.
	if (copy.IsOpen() && copyPath.IsValid() && copy.IsAt(copyPath))
	{
		if (entries.KnowsCopy())
			_DeleteIdentified(copy, entries);
		else
			_DeleteCopy(copy, "unfinished copy");
	}
	return _DeleteCopies(entries);
}

bool VBundleSwapJournal::_Forward(const Entries& entries)
{
	// The up-to-date bundle started, then left the place, or the old one came back: nothing is trashed.
	if (!entries.IsNew(fBundle))
		return _Undo(entries);
	fStartRecovered = true;
	const VFilePath oldPath = entries.OldBeside();
	XPosixOwnEntry old;
	if (oldPath.IsValid() && OpenRecorded(oldPath, entries.fEvidence, VBundleSwapEvidence::eOld, old) &&
		!old.Proves(eOwnOld, entries.fEvidence.GetOldIdentity()))
	{
		// Known by what it holds, or by an inode alone, which may be another entry's: nothing proves that this
		// updater moved it there. It stays, under its temporary name where that is free.
		if (SamePath(oldPath, entries.fStaging) && !IsTaken(entries.fAside))
			MoveRecorded(old, entries.fAside, fBundle);
		FlushFolderOf(fBundle);
		const VString posix = old.GetPath().GetPath(FPS_POSIX);
		LogInfo("The outdated application beside the place is kept at %S: no birth time nor inode generation proves that "
			"it is the one the interrupted update moved there", &posix);
		return true;
	}
	if (old.IsOpen())
	{
		// Still hidden at the staging name: it goes under its temporary name when that is free.
		if (SamePath(oldPath, entries.fStaging) && !IsTaken(entries.fAside))
			MoveRecorded(old, entries.fAside, fBundle);
		return _TrashOld(old);
	}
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
	XPosixOwnEntry old;
	if (OpenRecorded(entries.fStaging, entries.fEvidence, VBundleSwapEvidence::eOld, old))
	{
		VFilePath keep;
		if (_ComputeTempFolderPath(fBundle, keep, VString("old")) && MoveRecorded(old, keep, fBundle) == VE_OK)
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
		XPosixOwnEntry copy;
		if (copy.Open(path) != VE_OK)
			continue;
		// The record names the copy by its identity, or where identities do not hold by what it holds; one
		// recorded while it was being made is known by the staging mark it bears, and by the lock no live
		// updater holds, whatever of the up-to-date bundle it holds already.
		if (entries.KnowsCopy() && entries.fEvidence.KindOf(copy.GetIdentity(), path) == VBundleSwapEvidence::eNew &&
			copy.IsAt(path))
			_DeleteIdentified(copy, entries);
		else if (SamePath(path, entries.fStaging) && copy.Proves(eOwnStaging))
			_DeleteCopy(copy, "unfinished copy");
	}
	return true;
}

bool VBundleSwapJournal::_DeleteCopy(XPosixOwnEntry& copy, const char* what)
{
	const VString posix = copy.GetPath().GetPath(FPS_POSIX);
	LogInfo("Deleting the %s %S", what, &posix);
	std::string reason;
	if (copy.Delete(reason) == VE_OK)
		return true;
	const VString why(reason.c_str());
	LogError("The %s %S could not be deleted: %S", what, &posix, &why);
	return false;
}

bool VBundleSwapJournal::_DeleteIdentified(XPosixOwnEntry& copy, const Entries& entries)
{
	// The proof that this updater made it: the recorded identity, proven by the file system, or the mark
	// of a staging copy whose maker is gone.
	if (copy.Proves(eOwnCopy, entries.fEvidence.GetNewIdentity()) || copy.Proves(eOwnStaging))
		return _DeleteCopy(copy, "unfinished copy");
	// Known by an inode alone, which may be a new entry's that reuses the number, or by what it holds: it is
	// kept, under a name of its own.
	VFilePath kept;
	if (VBundleSwapNames::NameOf(copy.GetPath()).rfind('.', 0) == 0 && _ComputeTempFolderPath(fBundle, kept, VString("failed")) &&
		MoveRecorded(copy, kept, fBundle) == VE_OK)
		FlushFolderOf(fBundle);
	const VString posix = copy.GetPath().GetPath(FPS_POSIX);
	LogInfo("The unfinished copy is kept at %S: no birth time nor inode generation proves that it is the one the "
		"interrupted update made", &posix);
	return true;
}

bool VBundleSwapJournal::_TrashOld(XPosixOwnEntry& old)
{
	const VString posix = old.GetPath().GetPath(FPS_POSIX);
	LogInfo("Moving the old application %S to the Trash", &posix);
	fTrashUsed = true;
	fLastAside = old.GetPath();
	// A kill between the Trash's record and its rename leaves the record alone in the Trash.
	XPosixBundleSwap::RemoveOrphanTrashInfo(old.GetPath());
	// The application stands whole at its place: an old bundle that no Trash takes is kept beside it and
	// named in the log, and the run goes on, since keeping the record would refuse every later update of a
	// bundle that needs no recovery; the run fails at its end, as for any old bundle no Trash takes.
	StErrorContextInstaller held(false, true);
	if (!DiscardOldBundle(old, fBundle))
		fLeftoverErrors = VRefPtr<VErrorContext>(held.GetContext());
	return true;
}

bool VBundleSwapJournal::_RestoreNewestOld(const VBundleSwapEvidence* evidence)
{
	const std::vector<VFilePath> olds = FindNumberedBeside(fBundle, VString("old"));
	XPosixOwnEntry old;
	return !olds.empty() && old.Open(olds.front()) == VE_OK && _PutBack(old, evidence);
}

bool VBundleSwapJournal::_PutBack(XPosixOwnEntry& old, const VBundleSwapEvidence* evidence)
{
	const VString place = fBundle.GetPath(FPS_POSIX);
	const VFilePath from = old.GetPath();
	const VString newest = from.GetPath(FPS_POSIX);
	// Only an application goes to the place: a folder that holds none is no old bundle of this one.
	if (!XPosixBundleSwap::IsWholeBundle(from, fBundle))
	{
		LogInfo("Nothing stands at %S, and %S holds no whole application: it is left as it is", &place, &newest);
		return false;
	}
	LogInfo("Nothing stands at %S: the newest outdated application beside it, %S, is put back", &place, &newest);
	const VError renamed = MoveRecorded(old, fBundle, fBundle);
	if (renamed != VE_OK)
	{
		ThrowErrorWithPaths(renamed, from, fBundle);
		LogError("The outdated application %S could not be put back at %S", &newest, &place);
		return false;
	}
	FlushFolderOf(fBundle);
	if (!XPosixBundleSwap::IsPlainFolder(fBundle) || !CheckBundleAfterRename(fBundle, {}))
		return false;
	// Only a recorded fingerprint tells that it is the outdated version; a name of the updater's does not.
	if (evidence != nullptr && evidence->HoldsOld(fBundle))
		LogInfo("The outdated application is back at %S", &place);
	else
		LogInfo("The application that stood at %S now stands at %S", &newest, &place);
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
	// What stands at the place is no staging copy: a mark of the updater's it still bears (a run killed once
	// it was installed, before the mark went) goes, whoever holds a lock on it, so that a later swap cannot
	// carry it to a staging name.
	{
		XPosixOwnEntry placed;
		if (placed.Open(fBundle) == VE_OK && placed.IsRunners())
			placed.ClearMarks();
	}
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
		const VFilePath leftoverPath = _Sibling(name);
		// Never the up-to-date bundle or what holds it, nor an old bundle recovery chose to keep there.
		if (XPosixBundleSwap::GetIdentity(leftoverPath) == fKept ||
			(fUpToDate.IsValid() && (XPosixBundlePath::IsSameOrInside(fUpToDate, leftoverPath) ||
										XPosixBundlePath::IsSameOrInside(leftoverPath, fUpToDate))))
			continue;
		// Opened once, a link never followed, and proved on that descriptor: only a copy this user's updater
		// marked when it made it, and whose maker no longer holds it, in whatever pid namespace that maker
		// ran. This run has made no staging folder yet.
		XPosixOwnEntry leftover;
		if (leftover.Open(leftoverPath) != VE_OK)
			continue;
		// A maker killed between the folder's making and its mark left it empty: it goes as well, since it
		// holds nothing of anyone's.
		const bool marked = leftover.Proves(eOwnStaging);
		const bool bare = !marked && leftover.Proves(eOwnBare);
		if (!marked && !bare)
		{
			// Another user's entry, a mount, a folder a live process holds: not this updater's to move.
			if (!leftover.Proves(eOwnKept))
				continue;
			std::string cause;
			if (_IsProvedOwnApplication(leftover, cause))
				removed = _KeepUnmarked(leftover) || removed;
			else
			{
				// Any folder of this user's can be given that name by whoever may rename in the folder.
				const VString posix = leftoverPath.GetPath(FPS_POSIX);
				const VString why(cause.c_str());
				LogInfo("%S bears a name of this updater's but is left as it is: %S, and no mark proves that this "
					"updater made it", &posix, &why);
			}
			continue;
		}
		const VString posix = leftoverPath.GetPath(FPS_POSIX);
		if (!bare && !IsTaken(fBundle))
		{
			// It may be the only copy of the application left: nothing is guessed.
			LogError("Keeping %S, left by process %d: nothing stands at the application's place", &posix, int(pid));
			continue;
		}
		std::string reason;
		if (leftover.Delete(reason) == VE_OK)
			LogInfo("Deleted %S, left by process %d", &posix, int(pid));
		else
		{
			const VString why(reason.c_str());
			LogError("%S, left by process %d, could not be deleted: %S", &posix, int(pid), &why);
		}
		removed = true;
	}
	return removed;
}

bool VBundleSwapJournal::_IsProvedOwnApplication(const XPosixOwnEntry& leftover, std::string& cause) const
{
	// Where the file system keeps no marks, the copy the record acted on was making, whole or not, is known
	// by the record naming it.
	if (fRecordedStaging.IsValid() && !leftover.CanBearMarks() &&
		VBundleSwapNames::NameOf(fRecordedStaging) == VBundleSwapNames::NameOf(leftover.GetPath()))
		return true;
	if (!leftover.HoldsApplication(fBundle, cause))
		return false;
	// A record's fingerprints tell its bundles from any other application of this user's.
	if (fRecordedOldPrint.empty())
		return true;
	const std::string print = VBundleSwapEvidence::FingerprintOf(leftover.GetPath(), fBundle);
	const std::string upToDate = VBundleSwapEvidence::FingerprintOf(fUpToDate, fBundle);
	if (!print.empty() && (print == fRecordedOldPrint || print == upToDate))
		return true;
	cause = "it holds another application than the bundles of the interrupted update";
	return false;
}

bool VBundleSwapJournal::_KeepUnmarked(XPosixOwnEntry& leftover)
{
	// The old bundle after an exchange whose record is lost, or any folder of this user put at that name:
	// kept whole where a user finds it, at the place when nothing stands there.
	if (!IsTaken(fBundle) && _PutBack(leftover, nullptr))
		return true;
	// A copy of the up-to-date bundle, whole or not, on a file system that keeps no mark, is no outdated
	// application: only what holds the outdated version's recorded fingerprint is called so, or, with no
	// fingerprint recorded, what does not hold the up-to-date bundle's.
	const std::string print = VBundleSwapEvidence::FingerprintOf(leftover.GetPath(), fBundle);
	const std::string upToDate = VBundleSwapEvidence::FingerprintOf(fUpToDate, fBundle);
	const bool copy = !upToDate.empty() && print == upToDate;
	const bool old = fRecordedOldPrint.empty() ? !copy : !print.empty() && print == fRecordedOldPrint;
	VFilePath kept;
	if (!_ComputeTempFolderPath(fBundle, kept, VString(old ? "old" : "failed")) || MoveRecorded(leftover, kept, fBundle) != VE_OK)
		return false;
	FlushFolderOf(fBundle);
	const VString posix = kept.GetPath(FPS_POSIX);
	// What holds the up-to-date program may still lack other files: a deletion cut short leaves that too.
	if (old)
		LogInfo("An outdated application is left beside the application's place at %S", &posix);
	else if (copy)
		LogInfo("A copy of the up-to-date application, whole or in part, is kept beside the application's place at %S: "
			"no mark proves that this updater made it", &posix);
	else
		LogInfo("An unfinished copy is kept beside the application's place at %S: no mark proves that this updater "
			"made it", &posix);
	return true;
}

}  // namespace velk
