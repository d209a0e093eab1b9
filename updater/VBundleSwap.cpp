#include "updater/VBundleSwap.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "kernel/memory/VRefPtr.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/StThrowError.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "updater/VUpdaterErrors.h"
#include "updater/VBundleSwapEvidence.h"
#include "updater/VBundleSwapJournal.h"
#include "updater/VBundleSwapNames.h"
#include "updater/VUpdaterLog.h"
#include "updater/mac/XPosixBundlePath.h"
#include "updater/mac/XPosixBundleSwap.h"
#include "updater/mac/XPosixOwnEntry.h"

namespace velk {

namespace {

constexpr VError kFileNotFound = MakeVError(kVELK_SIGNATURE, 600);
constexpr VError kFolderNotFound = MakeVError(kVELK_SIGNATURE, 650);
// The folder error of a Trash that cannot take a folder, as the toolbox's own move to the Trash gives it.
constexpr VError kTrashFailed = MakeVError(kVELK_SIGNATURE, 661);
constexpr VError kNotArrived = MakePosixError(ESTALE);
constexpr int32 kLastCounter = 9999;
constexpr int kRenameAttempts = 5;
constexpr int32 kRenameRetryDelayMs = 3000;
// A staging copy stays its maker's alone until it takes the place: no one else can look into it, or, for a
// run not root's, have written its mark.
constexpr uint32 kSealedMode = 0700;

// Whether anything at all stands at the folder path: a folder, a file, a link (dangling or not) or any
// other entry. Asked of the entry itself, so that a link is never followed.
bool IsTaken(const VFilePath& folderPath)
{
	VFilePath entry;
	VString name;
	folderPath.GetName(name);
	if (!folderPath.GetParent(entry))
		return true;
	entry.ToSubFile(name);
	const VFile file(entry);
	return file.GetMacFile().GetTimeAttributes(nullptr, nullptr, nullptr) != MakePosixError(ENOENT);
}

// A scope whose file errors name their paths in POSIX form once they pass on: the toolbox's name them
// natively, and the log and the notice show POSIX paths.
class StPosixPathErrors
{
public:
	StPosixPathErrors() = default;
	~StPosixPathErrors()
	{
		if (fErrors.GetContext() == nullptr)
			return;
		for (const VRefPtr<VErrorBase>& error : fErrors.GetContext()->GetErrors())
		{
			if (auto* fileError = dynamic_cast<VFileError*>(error.Get()))
				fileError->SetString(VString("path"), fileError->GetFilePath().GetPath(FPS_POSIX));
		}
	}
	StPosixPathErrors(const StPosixPathErrors&) = delete;
	StPosixPathErrors& operator=(const StPosixPathErrors&) = delete;

private:
	StErrorContextInstaller fErrors{true, true};
};

// 'UPRy' 13 with the two bundles' paths.
void ThrowCopyFailed(const VFilePath& from, const VFilePath& to)
{
	StThrowError<> error(VE_OK, VE_UPDATER_COPY_UPTODATE_APP_FAILED);
	if (error.Get() != nullptr)
	{
		error->SetString(VString("from"), from.GetPath(FPS_POSIX));
		error->SetString(VString("to"), to.GetPath(FPS_POSIX));
	}
}


// Names, as the log gives them, a checked rename that found another entry at its destination: the entry
// moved from from was not the one proved, and was put back there (or set aside at aside, or stays at to).
void LogNotArrived(const VFilePath& from, const VFilePath& to, bool putBack, const VFilePath& aside = VFilePath())
{
	const VString fromText = from.GetPath(FPS_POSIX);
	const VString toText = to.GetPath(FPS_POSIX);
	const VString asideText = aside.GetPath(FPS_POSIX);
	if (putBack)
		LogError("What arrived at %S from %S was not the entry the updater checked there: it was put back at %S, and "
			"nothing more is moved", &toText, &fromText, &fromText);
	else if (aside.IsValid())
		LogError("What arrived at %S from %S was not the entry the updater checked there, and another entry took %S "
			"meanwhile: it was set aside at %S, and nothing more is moved", &toText, &fromText, &fromText, &asideText);
	else
		LogError("What arrived at %S from %S was not the entry the updater checked there, and could not be put back: "
			"it stays at %S, and nothing more is moved", &toText, &fromText, &toText);
}

}  // namespace

VFilePath MakeAsidePath(const VFilePath& bundle, const VFilePath& entry)
{
	const VBundleSwapNames names(VBundleSwapNames::NameOf(bundle));
	return VBundleSwapNames::Beside(entry, names.SetAside(XPosixBundleSwap::GetRandomTag()), false);
}

namespace {

// entry renamed to to, checked, a wrong arrival logged with both names and with where the entry checked
// stands; one that cannot go back goes aside, under a name of the bundle's own form.
VError MoveChecked(XPosixOwnEntry& entry, const VFilePath& to, const VFilePath& bundle)
{
	const VFilePath from = entry.GetPath();
	const VFilePath aside = MakeAsidePath(bundle, from);
	bool putBack = false;
	bool setAside = false;
	const VError result = entry.RenameTo(to, putBack, aside.IsValid() ? VBundleSwapNames::NameOf(aside) : std::string(), &setAside);
	if (result == kNotArrived)
	{
		LogNotArrived(from, to, putBack, setAside ? aside : VFilePath());
		const VString fromText = from.GetPath(FPS_POSIX);
		const VString now = entry.GetCurrentPath().GetPath(FPS_POSIX);
		LogError("The entry the updater checked at %S stands at %S", &fromText, &now);
	}
	return result;
}

// The two exchanged, checked, a wrong arrival logged with both names.
VError ExchangeChecked(XPosixOwnEntry& first, XPosixOwnEntry& second)
{
	const VFilePath firstPath = first.GetPath();
	const VFilePath secondPath = second.GetPath();
	bool putBack = false;
	const VError result = first.ExchangeWith(second, putBack);
	if (result == kNotArrived)
		LogNotArrived(firstPath, secondPath, putBack);
	return result;
}

// The up-to-date bundle copied whole into the staging folder, made and proved beforehand, and flushed to the
// disk; false, 'UPRy' 13 pushed after the copy's own error, with nothing of the staging folder left.
bool Stage(const VFolder& upToDate, XPosixOwnEntry& staging, const VFilePath& destination)
{
	VString failedPath;
	VError result = staging.CopyInto(upToDate.GetPath(), failedPath);
	const bool copied = result == VE_OK;
	if (copied)
	{
		result = XPosixBundleSwap::SyncFileSystem(staging.GetPath());
		failedPath = staging.GetPath().GetPath(FPS_POSIX);
	}
	if (result == VE_OK)
		return true;
	const VFilePath failed(failedPath.IsEmpty() ? staging.GetPath().GetPath(FPS_POSIX) : failedPath, FPS_POSIX);
	if (copied)
		ThrowRefusal(result, "The copy of the new version at %S could not be flushed to the disk", failed);
	else if (failedPath.IsEmpty())
		ThrowRefusal(result, "The new version could not be copied to %S", failed);
	else
	{
		// The system's cause alone ("Permission denied") would not say which entry of the bundle stopped
		// the copy: an unreadable file, a device this user may not make.
		StThrowError<> error(VE_OK, result);
		if (error.Get() != nullptr)
		{
			VString cause;
			error->GetErrorDescription(cause);
			error->SetString(VString("path"), failedPath);
			error->SetDescription(VString("Could not copy ") + failedPath + VString(": ") + cause);
		}
	}
	ThrowCopyFailed(upToDate.GetPath(), destination);
	DeleteStaging(staging);
	return false;
}

// A refusal that may pass once the outdated application lets go of its bundle (open, or its program
// running). Any other (no right, another file system, a name too long) stays whatever the wait.
bool MayPass(VError refusal)
{
	return refusal == MakePosixError(EBUSY) || refusal == MakePosixError(ETXTBSY);
}

// Tries an operation again while the system refuses it for a while: five attempts 3000 ms apart. Each
// failed attempt changes nothing.
template <typename Attempt>
VError TryAgainWhileRefused(Attempt attempt)
{
	VError result = VE_OK;
	for (int count = 1; count <= kRenameAttempts; ++count)
	{
		if (count > 1)
			VTask::Sleep(XPosixBundleSwap::GetRetryDelay(kRenameRetryDelayMs));
		result = attempt();
		if (result == VE_OK || !MayPass(result))
			break;
	}
	return result;
}

// The system's reason for an error, as the log gives it.
VString DescribeCause(VError error)
{
	VString text;
	VRefPtr<VErrorBase> described(new (std::nothrow) VErrorBase(error), true);
	if (described)
	{
		described->GetErrorDescription(text);
		if (text.IsEmpty())
			described->GetErrorString(text);
	}
	return text;
}

// 'UPRy' 11, whose text says the application may still be open, only for a refusal that lasted; any other
// is named in the log at once.
void ThrowMoveAsideRefused(VError refusal, const VFilePath& outdatedPath, const VFilePath& temporaryPath)
{
	if (MayPass(refusal))
	{
		ThrowErrorWithPaths(VE_UPDATER_RENAME_OUTDATED_APP_FAILED, outdatedPath, temporaryPath);
		return;
	}
	const VString posix = outdatedPath.GetPath(FPS_POSIX);
	const VString cause = DescribeCause(refusal);
	if (refusal == MakePosixError(EXDEV))
		LogError("The application %S could not be moved aside: this file system cannot move the folder (%S)", &posix, &cause);
	else
		LogError("The application %S could not be moved aside: %S", &posix, &cause);
}

// The folders among candidates (each once) that hold a whole application for place.
std::vector<VFilePath> WholeCopies(const VFilePath& place, const std::vector<VFilePath>& candidates)
{
	std::vector<VFilePath> whole;
	for (const VFilePath& candidate : candidates)
	{
		const bool named = std::any_of(whole.begin(), whole.end(), [&](const VFilePath& path) {
			return path.GetPath(FPS_POSIX).EqualToStringRaw(candidate.GetPath(FPS_POSIX));
		});
		if (candidate.IsValid() && !named && XPosixBundleSwap::IsWholeBundle(candidate, place))
			whole.push_back(candidate);
	}
	return whole;
}

// The entries at the "failed" names beside place, folders or not, newest first.
std::vector<VFilePath> FailedNamesBeside(const VFilePath& place)
{
	std::vector<VFilePath> found = FindNumberedBeside(place, VString("failed"));
	VFilePath folder;
	if (!place.GetParent(folder))
		return found;
	const VBundleSwapNames names(VBundleSwapNames::NameOf(place));
	for (const std::string& name : XPosixBundleSwap::ListNames(folder))
	{
		const VFilePath path = VBundleSwapNames::Beside(place, name);
		if (names.CounterOf(name, "failed") > 0 && path.IsValid() && !XPosixBundleSwap::IsPlainFolder(path))
			found.push_back(path);
	}
	return found;
}

// Each failed run keeps a copy of what could not start; only the newest stays: the one at kept, or of
// identity keptIdentity (0 for none) wherever it went meanwhile. Only a copy that bears the mark the updater
// gave it when it kept it goes: anything else at such a name is left as it is, and named.
void DeleteEarlierFailedCopies(const VFilePath& place, const VFilePath& kept, uint64 keptIdentity)
{
	for (const VFilePath& failed : FailedNamesBeside(place))
	{
		if (failed.GetPath(FPS_POSIX).EqualToStringRaw(kept.GetPath(FPS_POSIX)))
			continue;
		const VString posix = failed.GetPath(FPS_POSIX);
		XPosixOwnEntry copy;
		const bool opened = copy.Open(failed) == VE_OK;
		if (opened && keptIdentity != 0 && copy.GetIdentity() == keptIdentity)
			continue;
		if (!opened || !copy.Proves(eOwnFailed))
		{
			const VString found(XPosixOwnEntry::Describe(failed).c_str());
			LogInfo("%S is not a copy the updater kept (%S): it is left as it is", &posix, &found);
			continue;
		}
		std::string reason;
		if (copy.Delete(reason) == VE_OK)
			LogInfo("Deleted the earlier copy %S, which could not start either", &posix);
		else
		{
			const VString why(reason.c_str());
			LogError("The earlier copy %S, which could not start either, could not be deleted: %S", &posix, &why);
		}
	}
}

// Puts the old bundle back at its place once the new one could not be put in.
void RollBack(XPosixOwnEntry& old, const VFilePath& outdatedPath)
{
	LogInfo("Rolling back up-to-date application install");
	const VFilePath aside = old.GetPath();
	const VError restored = MoveChecked(old, outdatedPath, outdatedPath);
	if (restored != VE_OK)
	{
		ThrowErrorWithPaths(restored, aside, outdatedPath);
		const VString posix = aside.GetPath(FPS_POSIX);
		LogError("Outdated application could not be restored, it stays at %S", &posix);
	}
}

// The staging copy into a destination other than the outdated bundle's place: renamed in, or exchanged
// with what stands there, which is then kept aside under an "old" name (it is not the updater's to delete).
VError PutAtDestination(XPosixOwnEntry& staging, const VFilePath& destination)
{
	if (XPosixBundleSwap::GetIdentity(destination).IsNone())
		return MoveChecked(staging, destination, destination);
	XPosixOwnEntry replaced;
	VError result = replaced.Open(destination);
	if (result == VE_OK)
		result = ExchangeChecked(staging, replaced);
	if (result != VE_OK)
		return result;
	VFilePath keptPath;
	_ComputeTempFolderPath(destination, keptPath, VString("old"));
	const VString posix = keptPath.GetPath(FPS_POSIX);
	LogInfo("Moving the replaced install aside (%S)", &posix);
	MoveChecked(replaced, keptPath, destination);
	return VE_OK;
}

// The old bundle out of the place and the staging copy into it: in one step where the file system
// exchanges folders, else a rename aside at once followed by a rename into the place. Only the final
// refusal of the move of the old bundle is reported ('UPRy' 11). oldPath receives where the old bundle is.
bool SwapIntoPlace(const VFilePath& outdatedPath, const VFilePath& place, XPosixOwnEntry& old, XPosixOwnEntry& staging,
	const VFilePath& temporaryPath, VFilePath& oldPath)
{
	const VFilePath stagingPath = staging.GetPath();
	const bool samePlace = outdatedPath.GetPath(FPS_POSIX).EqualToStringRaw(place.GetPath(FPS_POSIX));
	bool exchanged = false;
	const VError moved = TryAgainWhileRefused([&]() {
		if (samePlace)
		{
			const VError result = ExchangeChecked(old, staging);
			exchanged = result == VE_OK;
			if (result != MakePosixError(EINVAL))
				return result;
		}
		return MoveChecked(old, temporaryPath, place);
	});
	if (moved != VE_OK)
	{
		ThrowErrorWithPaths(moved, outdatedPath, samePlace ? stagingPath : temporaryPath);
		ThrowMoveAsideRefused(moved, outdatedPath, temporaryPath);
		return false;
	}
	if (exchanged)
	{
		// The old bundle now stands at the staging name; it goes under its temporary name, or stays hidden
		// there should that rename be refused: either way it is trashed after the relaunch.
		MoveChecked(old, temporaryPath, place);
		oldPath = old.GetPath();
		return true;
	}
	oldPath = temporaryPath;
	const VError result = samePlace ? MoveChecked(staging, place, place) : PutAtDestination(staging, place);
	if (result == VE_OK)
		return true;
	ThrowErrorWithPaths(result, stagingPath, place);
	RollBack(old, outdatedPath);
	return false;
}

}  // namespace

bool ThrowIfSameOrNested(const VFolder& outdated, const VFolder& upToDate)
{
	if (!XPosixBundlePath::IsSameOrInside(upToDate.GetPath(), outdated.GetPath()))
		return false;
	ThrowErrorWithPath(VE_UPDATER_SAME_OR_NESTED_APPS, outdated.GetPath());
	return true;
}

bool DeleteStaging(XPosixOwnEntry& staging)
{
	std::string reason;
	const VError deleted = staging.Delete(reason);
	if (deleted == VE_OK)
		return true;
	const VString posix = staging.GetPath().GetPath(FPS_POSIX);
	const VString why(reason.c_str());
	LogError("The unfinished copy %S could not be deleted: %S", &posix, &why);
	return false;
}

VError PutOldBack(const VFilePath& place, XPosixOwnEntry& old, XPosixOwnEntry& copy, const VFilePath& hidden,
	VFilePath& copyPath)
{
	copyPath.Clear();
	if (!copy.IsOpen())
		return MoveChecked(old, place, place);
	VString oldName;
	old.GetPath().GetName(oldName);
	VError result = ExchangeChecked(old, copy);
	if (result == VE_OK)
	{
		copyPath = copy.GetPath();
		if (hidden.IsValid() && oldName.GetUniChar(1) != u'.' && MoveChecked(copy, hidden, place) == VE_OK)
			copyPath = hidden;
		return VE_OK;
	}
	if (result != MakePosixError(EINVAL) || !hidden.IsValid())
		return result;
	result = MoveChecked(copy, hidden, place);
	if (result != VE_OK)
		return result;
	copyPath = hidden;
	result = MoveChecked(old, place, place);
	if (result != VE_OK && MoveChecked(copy, place, place) == VE_OK)
		copyPath.Clear();
	return result;
}

std::vector<VFilePath> FindNumberedBeside(const VFilePath& bundle, const VString& suffix)
{
	VFilePath folder;
	if (!bundle.GetParent(folder))
		return {};
	const VBundleSwapNames names(VBundleSwapNames::NameOf(bundle));
	const std::string kind = to_string(suffix);
	struct Found
	{
		int64 fChanged;
		std::string fName;
		VFilePath fPath;
	};
	std::vector<Found> found;
	for (const std::string& name : XPosixBundleSwap::ListNames(folder))
	{
		if (names.CounterOf(name, kind) < 0)
			continue;
		const VFilePath path = VBundleSwapNames::Beside(bundle, name);
		if (path.IsValid() && XPosixBundleSwap::IsPlainFolder(path))
			found.push_back({XPosixBundleSwap::GetChangeTime(path), name, path});
	}
	std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
		return a.fChanged != b.fChanged ? a.fChanged > b.fChanged : a.fName > b.fName;
	});
	std::vector<VFilePath> paths;
	for (const Found& entry : found)
		paths.push_back(entry.fPath);
	return paths;
}

bool FlushFolderOf(const VFilePath& entry)
{
	VFilePath folder;
	if (!entry.GetParent(folder))
		return false;
	const VError flushed = XPosixBundleSwap::SyncFolder(folder);
	// A file system that cannot flush a folder keeps its names as it keeps them.
	if (flushed == VE_OK || flushed == MakePosixError(EINVAL))
		return true;
	const VString posix = folder.GetPath(FPS_POSIX);
	LogError("The folder %S could not be flushed to the disk", &posix);
	VRefPtr<VErrorBase> error(new (std::nothrow) VErrorBase(flushed), true);
	_LogError(error.Get());
	return false;
}

bool CheckBundleAfterRename(const VFilePath& place, const std::vector<VFilePath>& others)
{
	if (XPosixBundleSwap::IsWholeBundle(place, place))
		return true;
	const VString placeText = place.GetPath(FPS_POSIX);
	LogError("The application at %S lacks its Contents/Info.plist or its executable after it was renamed", &placeText);
	std::vector<VFilePath> candidates = others;
	for (const char* suffix : {"old", "failed"})
	{
		const std::vector<VFilePath> beside = FindNumberedBeside(place, VString(suffix));
		candidates.insert(candidates.end(), beside.begin(), beside.end());
	}
	const std::vector<VFilePath> whole = WholeCopies(place, candidates);
	for (const VFilePath& copy : whole)
	{
		const VString posix = copy.GetPath(FPS_POSIX);
		LogInfo("A whole copy of the application stands at %S", &posix);
	}
	if (whole.empty())
		LogError("No whole copy of the application is left beside %S", &placeText);
	return false;
}

bool RestoreOutdated(const VFilePath& place, const VFilePath& aside, const VFilePath& failed,
	const VBundleSwapEvidence& evidence)
{
	// Each bundle opened once where the evidence finds it, and moved through that alone.
	XPosixOwnEntry old;
	XPosixOwnEntry copy;
	for (const VFilePath& path : {place, aside})
	{
		XPosixOwnEntry found;
		if (found.Open(path) != VE_OK)
			continue;
		const VBundleSwapEvidence::EKind kind = evidence.KindOf(found.GetIdentity(), path);
		if (kind == VBundleSwapEvidence::eOld && !old.IsOpen())
			old = std::move(found);
		else if (kind == VBundleSwapEvidence::eNew && !copy.IsOpen())
			copy = std::move(found);
	}
	// A run killed once the copy had its failed name left it there.
	if (!copy.IsOpen())
	{
		XPosixOwnEntry found;
		if (found.Open(failed) == VE_OK && evidence.KindOf(found.GetIdentity(), failed) == VBundleSwapEvidence::eNew)
			copy = std::move(found);
	}
	// The copy kept is marked as the updater's, so that a later run may delete it once a newer one is kept:
	// before it takes the failed name, so that no kill leaves it there unmarked.
	const bool marked = copy.IsOpen() && copy.Proves(eOwnCopy, evidence.GetNewIdentity()) && copy.Mark(eOwnFailed) == VE_OK;
	VError result = VE_OK;
	if (old.IsOpen() && copy.IsOpen() && copy.IsAt(place) && old.IsAt(aside))
	{
		result = ExchangeChecked(old, copy);
		if (result == MakePosixError(EINVAL))
		{
			// Without exchange, in two renames; should the second fail, the copy goes back rather than leave
			// the place empty.
			result = MoveChecked(copy, failed, place);
			if (result == VE_OK && (result = MoveChecked(old, place, place)) != VE_OK)
				MoveChecked(copy, place, place);
		}
	}
	// A swap back without exchange cut between its two renames.
	if (result == VE_OK && old.IsOpen() && old.IsAt(aside) && XPosixBundleSwap::GetIdentity(place).IsNone())
		result = MoveChecked(old, place, place);
	if (result == VE_OK && copy.IsOpen() && copy.IsAt(aside))
		result = MoveChecked(copy, failed, place);
	if (result != VE_OK)
		ThrowErrorWithPaths(result, aside, place);
	// A copy that did not reach the failed name is no kept copy.
	if (marked && !copy.IsAt(failed))
		copy.ClearMarks();

	// Where each bundle ends, as the folder shows it now: another user who may write it may have moved one.
	const VString placeText = place.GetPath(FPS_POSIX);
	const VFilePath newAt = evidence.IsNew(place) ? place : copy.IsOpen() ? copy.GetCurrentPath() :
		evidence.IsNew(failed) ? failed : aside;
	const VString newText = newAt.GetPath(FPS_POSIX);
	if (evidence.IsOld(place))
	{
		if (!CheckBundleAfterRename(place, {aside, failed}))
			return false;
		// Said back only of the outdated version, by what it holds.
		if (!evidence.HoldsOld(place))
		{
			LogError("The bundle put back at %S does not hold the executable and version recorded of the outdated "
				"application; the up-to-date one is kept at %S", &placeText, &newText);
			return false;
		}
		LogInfo("The outdated application is back at %S; the up-to-date one, which could not start, is kept at %S",
			&placeText, &newText);
		DeleteEarlierFailedCopies(place, newAt, copy.IsOpen() ? copy.GetIdentity() : 0);
		return true;
	}
	const VString asideText = aside.GetPath(FPS_POSIX);
	if (old.IsOpen())
	{
		const VString oldText = old.GetCurrentPath().GetPath(FPS_POSIX);
		LogError("The outdated application could not be put back at %S: it stays at %S, the up-to-date one at %S",
			&placeText, &oldText, &newText);
	}
	else
		LogError("The outdated application could not be put back at %S: it is no longer at %S, where the swap left it",
			&placeText, &asideText);
	return false;
}

bool _PutBackOutdated(const VFilePath& place, const VFolder& old, VBundleSwapJournal* journal)
{
	LogInfo("Putting the outdated application back");
	// The identities the swap recorded, not those of whatever stands at the names by now; the fingerprints
	// tell the two apart where identities do not hold.
	const uint64 oldInode = journal != nullptr && journal->GetRecordedOld() != 0 ? journal->GetRecordedOld()
																				  : XPosixBundleSwap::GetIdentityInFolder(old.GetPath());
	const uint64 newInode = journal != nullptr && journal->GetRecordedNew() != 0 ? journal->GetRecordedNew()
																				  : XPosixBundleSwap::GetIdentityInFolder(place);
	const VBundleSwapEvidence evidence(place, oldInode, newInode, journal != nullptr ? journal->GetOldPrint() : std::string(),
		journal != nullptr ? journal->GetNewPrint() : std::string());
	VFilePath failed;
	_ComputeTempFolderPath(place, failed, VString("failed"));
	if (journal != nullptr &&
		!journal->Record(eSwapReverting, VFilePath(), old.GetPath(), evidence.GetOldIdentity(), evidence.GetNewIdentity(), failed))
		return false;
	const bool restored = RestoreOutdated(place, old.GetPath(), failed, evidence);
	FlushFolderOf(place);
	return restored;
}

VFolder* _SwapApplications(const VFolder& outdated, const VFolder& upToDate, const VFolder& destination,
	VBundleSwapJournal* journal, XPosixOwnEntry* keptOld)
{
	const VFilePath outdatedPath = outdated.GetPath();
	if (ThrowIfSameOrNested(outdated, upToDate))
		return nullptr;

	// A mount point moves under no rename, however long the wait: named at once as what it is.
	if (XPosixBundlePath::IsMountPoint(outdatedPath))
	{
		const VString posix = outdatedPath.GetPath(FPS_POSIX);
		LogError("The application %S is a mount point (another file system is mounted there): it cannot be moved aside",
			&posix);
		ThrowRefusal(MakePosixError(EBUSY), "The application %S cannot be moved aside, as it is a mount point", outdatedPath);
		return nullptr;
	}

	VFilePath temporaryPath;
	_ComputeTempFolderPath(outdatedPath, temporaryPath, VString("old"));

	const VFilePath place = destination.GetPath();
	VRefPtr<VFolder> parent(destination.RetainParentVFolder(false), true);
	if (!parent)
	{
		ThrowErrorWithPath(VE_UPDATER_INSTALL_FOLDER_NOT_CREATED, place);
		return nullptr;
	}
	VError created = VE_OK;
	{
		StPosixPathErrors errors;
		created = parent->Exists() ? VE_OK : parent->CreateRecursive();
	}
	if (created != VE_OK)
	{
		ThrowErrorWithPath(VE_UPDATER_INSTALL_FOLDER_NOT_CREATED, parent->GetPath());
		return nullptr;
	}

	// The outdated bundle, opened once: it moves only through this, never through its name, which another
	// user who may write the folder could make lead to another folder meanwhile.
	XPosixOwnEntry old;
	const VError opened = old.Open(outdatedPath);
	if (opened != VE_OK)
	{
		ThrowErrorWithPath(opened, outdatedPath);
		return nullptr;
	}
	// What is moved aside is what was opened: another user who may write the folder can have put any folder
	// of theirs, or of a third user, at the name; only an application is the outdated bundle.
	std::string notApplication;
	if (!old.HoldsApplication(place, notApplication))
	{
		const VString posix = outdatedPath.GetPath(FPS_POSIX);
		const VString cause(notApplication.c_str());
		LogError("The folder at %S is not the application to update (%S): nothing was moved", &posix, &cause);
		ThrowErrorWithPath(VE_UPDATER_OUTDATED_APP_MISSING, outdatedPath);
		return nullptr;
	}
	// Everything is copied and on the disk before the old bundle moves, so the place always holds a whole
	// application and a kill leaves a staging folder that the journal names.
	const VFilePath staging = VBundleSwapJournal::MakeStagingPath(place);
	// Only a copy of this updater's own, left by a process that is gone, is deleted from this name.
	{
		XPosixOwnEntry left;
		if (left.Open(staging) == VE_OK && (left.Proves(eOwnStaging) || left.Proves(eOwnBare)))
			DeleteStaging(left);
	}
	const bool samePlace = outdatedPath.GetPath(FPS_POSIX).EqualToStringRaw(place.GetPath(FPS_POSIX));
	const uint64 oldInode = samePlace ? old.GetIdentity() : XPosixBundleSwap::GetIdentityInFolder(place);
	// What each bundle holds, known before the copy: it tells them apart where identities do not last.
	if (journal != nullptr)
		journal->SetFingerprints(VBundleSwapEvidence::FingerprintOf(outdatedPath, place),
			VBundleSwapEvidence::FingerprintOf(upToDate.GetPath(), place));
	if (journal != nullptr && !journal->Record(eSwapCopying, staging, temporaryPath, oldInode, 0))
		return nullptr;
	// A folder that takes no new entry now may take one once whoever holds it lets go, as for the rename.
	// The copy is marked as this updater's from its making, and held while this process lives.
	XPosixOwnEntry copy;
	const VError made = TryAgainWhileRefused([&]() { return copy.MakeStaging(staging); });
	if (made != VE_OK)
	{
		ThrowRefusal(made, "The folder %S that holds the copy of the new version until it takes the application's place "
			"could not be made", staging);
		if (MayPass(made))
			ThrowErrorWithPaths(VE_UPDATER_RENAME_OUTDATED_APP_FAILED, outdatedPath, temporaryPath);
		return nullptr;
	}
	if (!Stage(upToDate, copy, place))
		return nullptr;
	// The copy gave it the up-to-date bundle's mode and attributes: it is sealed and marked again until it
	// takes the place, and gets its mode back only then.
	const uint32 copiedMode = copy.GetMode();
	copy.SetMode(kSealedMode);
	copy.Mark(eOwnStaging);
	// A file system that loses a renamed folder's entries would empty both bundles in the swap's renames:
	// the copy, which nothing else uses yet, is renamed first and checked.
	VError refusal = VE_OK;
	if (!copy.KeepsRenamedContents(refusal))
	{
		const VString posix = place.GetPath(FPS_POSIX);
		if (refusal != VE_OK)
			ThrowRefusal(refusal, "The copy of the new version at %S could not be checked (its Contents renamed within it "
				"and back)", staging);
		else
		{
			LogError("The file system of %S loses the contents of a folder it renames: the application cannot be "
				"updated there", &posix);
			ThrowErrorWithPath(MakePosixError(ENOTSUP), place);
		}
		DeleteStaging(copy);
		return nullptr;
	}
	const uint64 newInode = copy.GetIdentity();
	if (journal != nullptr && !journal->Record(eSwapSwapping, staging, temporaryPath, oldInode, newInode))
	{
		DeleteStaging(copy);
		return nullptr;
	}
	copy.SetMode(copiedMode);

	VFilePath oldPath;
	if (!SwapIntoPlace(outdatedPath, place, old, copy, temporaryPath, oldPath))
	{
		DeleteStaging(copy);
		return nullptr;
	}
	// The renames reach the disk before the journal says they were made.
	FlushFolderOf(place);
	if (!samePlace)
		FlushFolderOf(outdatedPath);
	// Where a rename copies a folder up (an overlay's lower layer), the old bundle has a new identity aside:
	// it is recorded as it stands there, once it shows the old bundle's fingerprint.
	uint64 oldAside = XPosixBundleSwap::GetIdentityInFolder(oldPath);
	if (oldAside != oldInode && (journal == nullptr || journal->GetOldPrint().empty() ||
			VBundleSwapEvidence::FingerprintOf(oldPath, place) != journal->GetOldPrint()))
		oldAside = oldInode;
	if (journal != nullptr)
		journal->Record(eSwapInstalled, staging, oldPath, oldAside, newInode);
	// Installed and recorded: the copy is the application now, and its mark must not travel with it to a
	// staging name in a later swap.
	if (copy.IsAt(place))
		copy.ClearMarks();
	VFolder* moved = new (std::nothrow) VFolder(oldPath);
	if (moved == nullptr)
		_ThrowError(VE_MEMORY_FULL);
	if (keptOld != nullptr)
		*keptOld = std::move(old);
	return moved;
}

bool DiscardOldBundle(XPosixOwnEntry& old, const VFilePath& place)
{
	const VFilePath from = old.GetPath();
	VFilePath placed;
	std::string trash;
	std::string cause;
	std::string arrival;
	const VFilePath aside = MakeAsidePath(place, from);
	const VError trashed =
		old.MoveToTrash(placed, trash, cause, aside.IsValid() ? VBundleSwapNames::NameOf(aside) : std::string(), arrival);
	if (trashed == VE_OK)
	{
		const VString posix = placed.GetPath(FPS_POSIX);
		LogInfo("The old application is in the Trash at %S", &posix);
		return true;
	}
	StPosixPathErrors errors;
	if (trashed == kNotArrived)
	{
		// Another entry took its name: neither moves, and the log says where the old bundle stands.
		const VString fromText = from.GetPath(FPS_POSIX);
		const VString now = old.GetCurrentPath().GetPath(FPS_POSIX);
		LogError("The old application is no longer at %S: another entry took that name, and it stands at %S; nothing is "
			"moved to the Trash", &fromText, &now);
		if (!arrival.empty())
		{
			// What reached the Trash in its stead is never left there without its record, and is named.
			const VString why(cause.c_str());
			LogError("What reached the Trash from %S was not the old application: %S", &fromText, &why);
		}
		VFileError::Wrap(from, trashed, kTrashFailed);
		return false;
	}
	// No Trash takes it: it stays beside the place, under an "old" name where it stood hidden, and is
	// never deleted.
	const VBundleSwapNames names(VBundleSwapNames::NameOf(place));
	VFilePath kept;
	if (names.CounterOf(VBundleSwapNames::NameOf(from), "old") < 0 && _ComputeTempFolderPath(place, kept, VString("old")))
		MoveChecked(old, kept, place);
	const VString posix = old.GetCurrentPath().GetPath(FPS_POSIX);
	const VString why(cause.c_str());
	LogError("The old application stays at %S: %S", &posix, &why);
	VFileError::Wrap(old.GetPath(), trashed, kTrashFailed);
	return false;
}

bool _ComputeTempFolderPath(const VFilePath& path, VFilePath& out, const VString& suffix)
{
	out = path;
	if (!path.IsFolder())
		return false;
	// Named as bytes, cut short where the whole form would be too long a name.
	const VBundleSwapNames names(VBundleSwapNames::NameOf(path));
	const std::string kind = to_string(suffix);
	bool free = false;
	for (int32 counter = 1; counter <= kLastCounter && !free; ++counter)
	{
		const VFilePath candidate = VBundleSwapNames::Beside(path, names.Numbered(kind, int(counter)));
		if (!candidate.IsValid())
			return false;
		out = candidate;
		free = !IsTaken(out);
	}
	return free;
}

VError RobustCopyFile(const VFilePath& source, const VFilePath& destination, uint32 options)
{
	VFilePath folderPath;
	destination.GetFolder(folderPath);
	const VFolder folder(folderPath);
	if (!folder.Exists())
	{
		const VError created = folder.CreateRecursive();
		if (created != VE_OK)
			return ThrowErrorWithPath(created, folderPath);
	}
	const VFile file(source);
	if (file.CopyTo(destination, nullptr, options) != VE_OK)
		return ThrowErrorWithPaths(VE_UPDATER_FILE_COPY_FAILED, source, destination);
	return VE_OK;
}

bool RobustCopyFolderContent(const VFolder& source, const VFolder& destination, uint32 options)
{
	if (!source.Exists())
	{
		ThrowErrorWithPath(kFolderNotFound, source.GetPath());
		return false;
	}
	if (!destination.Exists())
	{
		const VError created = destination.CreateRecursive();
		if (created != VE_OK)
		{
			ThrowErrorWithPath(created, destination.GetPath());
			return false;
		}
	}
	const VError copied = source.CopyContentsTo(destination, options);
	if (copied != VE_OK)
	{
		ThrowErrorWithPath(copied, destination.GetPath());
		return false;
	}
	return true;
}

bool RobustCopyFolderContent(const VFilePath& source, const VFilePath& destination, uint32 options)
{
	return RobustCopyFolderContent(VFolder(source), VFolder(destination), options);
}

VError FindFileByExt(const VFolder& folder, const VString& extension, VFilePath& out)
{
	if (!folder.GetPath().IsFolder())
		return VE_INVALID_PARAMETER;
	out.Clear();
	bool found = false;
	folder.IterateFiles(
		[&](IFile* file, IFileAttributeAccessor*) {
			VString fileExtension;
			file->GetExtension(fileExtension);
			found = fileExtension.EqualToString(extension, false);
			if (found)
				out = file->GetPath();
			return !found;
		},
		eFI_FILES);
	if (found)
		return VE_OK;
	return kFileNotFound;
}

VError FindFileByExt(const VFilePath& folder, const VString& extension, VFilePath& out)
{
	if (!folder.IsFolder())
		return VE_INVALID_PARAMETER;
	return FindFileByExt(VFolder(folder), extension, out);
}

}  // namespace velk
