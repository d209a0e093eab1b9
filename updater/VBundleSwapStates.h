// The states a bundle swap records in its journal, in one table: what stands on disk in each, what a later
// run does when it finds the state left by a process that no longer runs, and which bundle may go to the
// Trash from it. The rule the table keeps: the outdated bundle is trashed, or deleted, only once the
// up-to-date one has started at its place; until then, a run that is cut short is undone.
#pragma once

namespace velk {

// How far a swap went, in the order a run passes the states.
enum EBundleSwapStep
{
	eSwapCopying,    // the up-to-date bundle is being copied into the staging folder
	eSwapSwapping,   // the staging copy is complete; the bundles are being swapped
	eSwapInstalled,  // the up-to-date bundle is at the place, the old one aside, no start reported yet
	eSwapStarted,    // the opener reported that the up-to-date bundle started at the place
	eSwapReverting,  // the up-to-date bundle could not start: the old one is being put back
	eSwapStepCount
};

// What a later run does from a state.
enum EBundleSwapRecovery
{
	eRecoverUndo,     // the old bundle back at the place, the staging copy deleted wherever it stands
	eRecoverUndoUnlessStarted,  // forward when the session the record's "launch" names runs past the grace
	                            // (the opener started it, the record of the start lost), else undo
	eRecoverForward,  // the old bundle to the Trash, from wherever it was left
	eRecoverRevert,   // the swap back finished: the old bundle at the place, the new one kept as failed
};

// Which bundle a state lets go to the Trash (in "installed", only once its recorded session ran past the grace).
enum EBundleSwapTrashable
{
	eTrashNothing,
	eTrashOld,
};

struct VBundleSwapState
{
	EBundleSwapStep fStep;
	const char* fName;    // as the journal records it
	const char* fOnDisk;  // what stands where, for the reader of this table
	EBundleSwapRecovery fRecovery;
	EBundleSwapTrashable fTrashable;
};

// Entries are found by identity in the bundle's folder, or where identities do not hold by the fingerprints
// "oldprint" and "newprint" (VBundleSwapEvidence): "staging" is the hidden copy beside the place, "aside"
// the old bundle's temporary name, "failed" the name a swap back gives the up-to-date copy.
inline constexpr VBundleSwapState kBundleSwapStates[eSwapStepCount] = {
	{eSwapCopying, "copying",
		"the old bundle at the place; the staging folder being filled",
		eRecoverUndo, eTrashNothing},
	{eSwapSwapping, "swapping",
		"the staging copy whole; the old bundle at the place, or exchanged with the copy (the old one at the "
		"staging name), or, without exchange, aside with nothing or the copy at the place",
		eRecoverUndo, eTrashNothing},
	{eSwapInstalled, "installed",
		"the copy at the place, the old bundle aside or still at the staging name; the copy has not been seen "
		"to start, so it is not trusted yet, unless the record names the session the opener started it in "
		"(\"launch\", written before it could run) and a process of that session, its leader aside, runs past "
		"the grace: the opener's verdict was lost with the run",
		eRecoverUndoUnlessStarted, eTrashOld},
	{eSwapStarted, "started",
		"the copy at the place and seen to start; the old bundle aside, at the staging name, partly deleted, "
		"or already in the Trash",
		eRecoverForward, eTrashOld},
	{eSwapReverting, "reverting",
		"the copy could not start: the two exchanged back or not yet, or, without exchange, the copy at its "
		"failed name and nothing at the place",
		eRecoverRevert, eTrashNothing},
};

static_assert(kBundleSwapStates[eSwapCopying].fStep == eSwapCopying && kBundleSwapStates[eSwapSwapping].fStep == eSwapSwapping &&
	kBundleSwapStates[eSwapInstalled].fStep == eSwapInstalled && kBundleSwapStates[eSwapStarted].fStep == eSwapStarted &&
	kBundleSwapStates[eSwapReverting].fStep == eSwapReverting, "the table is indexed by step");

// The state of a recorded name; null for a name no state bears.
const VBundleSwapState* FindBundleSwapState(const char* name);

// The entries beside the bundle that the updater acts on, and what proves each one its own. Each is opened
// once, without following a link, and proved on that descriptor; every deletion, move, mode change and mark
// then goes through it (XPosixOwnEntry), never through its name, which another user who may write the folder
// can make lead to another entry in between. A name, an inode number or a pid alone proves nothing.
enum EBundleOwnEntry
{
	eOwnStaging,  // a staging copy, ".<Name>.velk-new-<pid>", found by the sweep or an unfinished copy
	eOwnFailed,   // a copy that could not start, kept as "<Stem>_failed<N>"
	eOwnCopy,     // the up-to-date copy a record names by its identity, at any of the record's names
	eOwnOld,      // the old bundle a record names by its identity: moved, never deleted (the run that moved
	              // it holds its descriptor from the swap to the Trash)
	eOwnKept,     // a folder of the runner's at a staging name without a mark (the old bundle after an
	              // exchange whose record is lost): moved to the place or to an "_old" name, never deleted
	eOwnBare,     // an empty folder of the runner's at a staging name without a mark: a staging folder
	              // whose maker was killed before it marked it (nothing else of the updater's is ever empty)
	eOwnEntryCount
};

// The proofs a rule asks, all of them on the entry's descriptor.
enum EBundleOwnProof : unsigned
{
	kProofRunners = 1u << 0,   // a folder of the running user, the root of no mount
	kProofMark = 1u << 1,      // its kind's mark holds the entry's own identity (a copy of a marked folder
	                           // bears one that does not), set by the updater when it made or kept it
	kProofSealed = 1u << 2,    // for a run not root's: no one but the runner may write it, now nor when it
	                           // was marked; whoever may write a folder may set its user attributes, and so
	                           // forge a mark there, while only root can set trusted ones
	kProofIdentity = 1u << 3,  // its identity is the one the record holds, proven (birth time or generation):
	                           // across runs, an inode number alone may be another entry's
	kProofFree = 1u << 4,      // no live process holds its lock: the updater that made it is gone
	kProofEmpty = 1u << 5,     // it holds nothing: its removal loses nothing, whoever put it there
};

struct VBundleOwnEntryRule
{
	EBundleOwnEntry fKind;
	const char* fName;   // for the log and the reader of this table
	const char* fMark;   // the mark's attribute, after "trusted." (root's runs) or "user."; null for none
	unsigned fProofs;    // EBundleOwnProof, all of which must hold
	bool fMayDelete;     // its contents and its name may go, once proved
};

inline constexpr VBundleOwnEntryRule kBundleOwnEntries[eOwnEntryCount] = {
	{eOwnStaging, "staging copy", "velk.staging", kProofRunners | kProofMark | kProofSealed | kProofFree, true},
	{eOwnFailed, "copy that could not start", "velk.failed", kProofRunners | kProofMark | kProofSealed, true},
	{eOwnCopy, "up-to-date copy of the record", nullptr, kProofRunners | kProofIdentity, true},
	{eOwnOld, "outdated application of the record", nullptr, kProofIdentity, false},
	{eOwnKept, "folder of the runner's at a staging name", nullptr, kProofRunners | kProofFree, false},
	{eOwnBare, "empty folder of the runner's at a staging name", nullptr,
		kProofRunners | kProofSealed | kProofFree | kProofEmpty, true},
};

static_assert(kBundleOwnEntries[eOwnStaging].fKind == eOwnStaging && kBundleOwnEntries[eOwnFailed].fKind == eOwnFailed &&
	kBundleOwnEntries[eOwnCopy].fKind == eOwnCopy && kBundleOwnEntries[eOwnOld].fKind == eOwnOld &&
	kBundleOwnEntries[eOwnKept].fKind == eOwnKept && kBundleOwnEntries[eOwnBare].fKind == eOwnBare, "the table is indexed by kind");

}  // namespace velk
