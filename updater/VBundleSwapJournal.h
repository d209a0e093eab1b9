// One updater at a time per bundle, and a way back from a run that was killed or cut by a power loss: a
// hidden lock file beside the bundle, held for the whole update, records how far the swap went (this
// process and its boot, the names of the staging copy and of where the old bundle went, the identities of
// both bundles, which name them in their folder across reboots, the fingerprints of what each holds, which
// tell them apart where identities do not last, and the session the new version was started in). A run that takes the lock and finds a
// record there finishes or undoes that swap before it touches the bundles: holding the lock proves that the
// record's maker no longer runs, whatever pid namespace it ran in. It believes only a record in a file of
// its own user (or root) that no one else may write, names of the updater's own forms in the bundle's
// folder, and entries whose identity is the recorded one (where identities do not hold, whose fingerprint
// is); it deletes or trashes only what it proves its own on the entry's descriptor (XPosixOwnEntry).
#pragma once

#include <map>
#include <string>

#include "files/VFilePath.h"
#include "kernel/memory/VRefPtr.h"
#include "runtime/VErrorContext.h"
#include "updater/VBundleSwapNames.h"
#include "updater/VBundleSwapStates.h"
#include "updater/mac/XPosixBundleSwap.h"

namespace velk {

class VBundleSwapEvidence;
class XPosixOwnEntry;

class VBundleSwapJournal
{
public:
	// The journal of the bundle at bundle (a folder path): ".<name>.velk-update" beside it (VBundleSwapNames).
	explicit VBundleSwapJournal(const VFilePath& bundle);
	// Unlocks, leaving the file: only Finish removes it.
	~VBundleSwapJournal() = default;
	VBundleSwapJournal(const VBundleSwapJournal&) = delete;
	VBundleSwapJournal& operator=(const VBundleSwapJournal&) = delete;

	// The up-to-date bundle of this run, which the sweep of leftovers never touches, whatever its name.
	void SetUpToDate(const VFilePath& upToDate) { fUpToDate = upToDate; }
	// The fingerprints of the outdated and the up-to-date bundle (VBundleSwapEvidence), carried in every
	// record written from now on as "oldprint" and "newprint".
	void SetFingerprints(const std::string& oldPrint, const std::string& newPrint);
	const std::string& GetOldPrint() const { return fOldPrint; }
	const std::string& GetNewPrint() const { return fNewPrint; }

	// Takes the bundle's lock, waiting up to waitMs for another updater to let it go. Another updater that
	// held it at any moment pushes 'UPRy' 15 with "path" and answers false, even once it let go: its update
	// of the same bundle was under way; a record it left (it was killed) is first recovered as a run of its
	// own would (Recover), and removed only once acted on; the error is then 'UPRy' 18 with "path", whose
	// text says that this updater recovered that update and which version stands at the place. A folder that takes no new entry (read-only, or
	// missing) is logged and answers true: such a bundle cannot be swapped, and the swap reports why.
	// Anything else that keeps the lock from being taken (a link, a folder, a pipe at its name, a file of
	// another user or that others may write, a folder this user cannot search, a name too long) is logged
	// with the entry's kind and owner and pushes 'UPRy' 15, nothing touched; but a root run that meets
	// another user's entry there sets it aside under a name of its own form (".<Name>.velk-aside-<random>"),
	// logged, and takes the lock. Root's lock file of an earlier version, which this user may only read,
	// pushes 'UPRy' 17 with the log naming whose run left it. A lock file made here is whole, flushed with its
	// folder and readable by its owner alone before it gets its name.
	bool Lock(int32 waitMs);
	bool IsLocked() const { return fLock.IsLocked(); }

	// Finishes or undoes the swap recorded by a process that no longer holds the lock (this run does), as
	// the state table (VBundleSwapStates.h) says, logging each step and checking against the folder every
	// line that says where a bundle stands. A record whose bundles the place no longer holds (the place
	// holds another one) is stale: its staging copy is deleted, an old bundle aside is kept and named, and
	// the record is dropped. Without a record, a place where nothing stands gets back the newest old bundle
	// of this updater's naming beside it. Then staging copies of this bundle that this user's updater
	// marked when it made them, and that no live updater holds, are deleted, never failing the run; a
	// folder of this user at a staging name that bears no mark (the old bundle after an exchange) is never
	// deleted: when it holds an application (one of the record's, when a record was acted on) it goes back
	// to an empty place, else to the first free "_old" name, logged; any other is left as it is, logged.
	// What was changed is flushed to the disk, the Trash's folders too, before the record is cleared. True
	// when the update may go on; false, errors pushed ('UPRy' 17 when the record can be neither finished
	// nor dropped without losing a bundle). A record that names anything but the updater's own entries is
	// logged and not acted on.
	bool Recover();
	// Whether Recover changed anything on disk: finished or undid a swap, put an old bundle back, or swept
	// or kept aside a leftover.
	bool HasRecovered() const { return fRecovered; }
	// What the last Recover of a record left at the place.
	enum ERecovered
	{
		eRecoveredNothing,  // no record was acted on
		eRecoveredOld,  // the outdated version, by its fingerprint, stands at the place
		eRecoveredNew,  // the up-to-date version, by its fingerprint, stands at the place
		eRecoveredOther,  // something else, or nothing, stands there
	};
	ERecovered GetRecovered() const { return fPlaceHolds; }
	// Whether the last Recover finished a swap whose new version had started (recorded, or its session ran
	// past the grace): the up-to-date bundle it installed stays at the place.
	bool HasRecoveredAStart() const { return fStartRecovered; }

	// Records how far the swap went. The identities (XPosixBundleSwap::GetIdentityInFolder, 0 for none) name
	// the bundles whatever their names; failed is where a swap back keeps the up-to-date bundle.
	bool Record(EBundleSwapStep step, const VFilePath& staging, const VFilePath& aside, uint64 oldInode,
		uint64 upToDateInode, const VFilePath& failed = VFilePath());
	// Records the swap last recorded at a further step, the old bundle now at aside.
	bool Advance(EBundleSwapStep step, const VFilePath& aside);
	// The identities of the old bundle and of the up-to-date copy the last record of this run names; 0 when
	// there is none.
	uint64 GetRecordedOld() const;
	uint64 GetRecordedNew() const;
	// Adds to the swap last recorded the session the opener is about to start the up-to-date bundle in
	// ("launch": its leader's pid and start time in this boot), before the new version can run: recovery
	// counts only that session as the new version. False, the error pushed, when it could not be written.
	bool RecordLaunch(int32 leader, uint64 leaderStart);

	// Flushes the bundle's folder (and the Trash the old bundle went to, once a swap was made), then removes
	// the file and unlocks: what a run that completed leaves behind is nothing. An old bundle that recovery
	// could neither trash nor delete was logged with what is left of it and the record cleared, so that
	// the update went on; the errors of its removal, held until now, are pushed here, so that the run fails
	// as for any old bundle that could not be removed.
	void Finish();

	// The staging folder of a swap by this process, hidden beside the bundle.
	static VFilePath MakeStagingPath(const VFilePath& bundle);

private:
	struct Entries;
	// Writes the record, the old bundle at aside; false with the error pushed when it could not be.
	bool _Write(const std::map<std::string, std::string>& record, const VFilePath& aside);
	bool _Act(const VBundleSwapState& state, const Entries& entries, std::map<std::string, std::string>& record);
	// Whether the session the record's "launch" names started the new version, as the opener would judge it:
	// a process of it other than its leader runs past the grace period. Waits while the opener's watch of
	// it still runs, or while its processes are younger than the period; no "launch" is no start.
	bool _LaunchStarted(std::map<std::string, std::string>& record) const;
	bool _Undo(const Entries& entries);
	bool _Forward(const Entries& entries);
	bool _Drop(const Entries& entries);
	bool _TrashOld(XPosixOwnEntry& old);
	// Deletes the up-to-date copies the record made, wherever they stand among its names, each opened and
	// proved (its recorded identity, or the staging mark of one recorded while it was made); never its old
	// bundle. A copy that cannot be deleted is logged, and the run goes on.
	bool _DeleteCopies(const Entries& entries);
	bool _DeleteCopy(XPosixOwnEntry& copy, const char* what);
	// Deletes the up-to-date copy open at copy when this updater's making of it is proven on its descriptor
	// (its recorded identity, proven by the file system, or its staging mark); else keeps it under a
	// "failed" name and logs it.
	bool _DeleteIdentified(XPosixOwnEntry& copy, const Entries& entries);
	// The entries a record names, false when one is no name of this updater's own in the bundle's folder.
	bool _ReadEntries(std::map<std::string, std::string>& record, Entries& entries) const;
	// Puts the newest old bundle of this updater's naming at the empty place; true when one went back. The
	// log says the outdated version is back only when evidence (a record's) finds its fingerprint there.
	bool _RestoreNewestOld(const VBundleSwapEvidence* evidence);
	// Puts the old bundle open at old at the empty place, logged, when it holds a whole application; true
	// when it is there.
	bool _PutBack(XPosixOwnEntry& old, const VBundleSwapEvidence* evidence);
	// Names the old bundles of this updater's naming that stand beside the place.
	void _LogOldBundlesBeside();
	// Deletes the staging copies of this bundle that this user's updater marked and that no live updater
	// holds, each opened once and proved; a folder of this user at a staging name without the mark is kept
	// as an old bundle would be. True when one was found.
	bool _RemoveLeftovers();
	// A folder of this user at a staging name that bears no mark: put at the empty place, else renamed to
	// the first free "_old" name (or "_failed" when it holds something else than the outdated version, as
	// fingerprints tell) and logged. True when it was moved.
	bool _KeepUnmarked(XPosixOwnEntry& leftover);
	// Whether the unmarked folder open at leftover is one of this updater's bundles: an application, read
	// through its descriptor, whose fingerprint, when a record gives one, is the outdated or the up-to-date
	// bundle's; or, on a file system that keeps no marks, the copy at the staging name of the record acted
	// on. When not, cause says why, for the log.
	bool _IsProvedOwnApplication(const XPosixOwnEntry& leftover, std::string& cause) const;
	VFilePath _Sibling(const std::string& name) const;

	VFilePath fBundle;
	VBundleSwapNames fNames;
	VFilePath fPath;
	VFilePath fUpToDate;
	XPosixSwapLockFile fLock;
	std::map<std::string, std::string> fLast;  // the record last written
	std::string fOldPrint;  // the fingerprints the records of this run carry
	std::string fNewPrint;
	std::string fRecordedOldPrint;  // the outdated bundle's fingerprint in the record Recover acted on
	VFilePath fRecordedStaging;  // and the staging name it holds
	ERecovered fPlaceHolds = eRecoveredNothing;
	bool fStartRecovered = false;
	VFilePath fLastAside;  // where the last record put the old bundle
	VRefPtr<VErrorContext> fLeftoverErrors;  // why recovery left an old bundle behind
	XPosixBundleSwap::Identity fKept;  // an old bundle that recovery kept at a staging name
	bool fTrashUsed = false;
	bool fRecovered = false;
};

}  // namespace velk
