// What tells the two bundles of one swap apart on disk, in the bundle's folder: the identity each had there
// (XPosixBundleSwap::GetIdentityInFolder) and the fingerprint of what each holds (XPosixBundleFingerprint).
// An identity the file system proves (a birth time or a generation) decides where it is the recorded one;
// where identities do not hold (an overlay's copy-up gives a renamed folder a new birth time, a FUSE volume
// mounted again gives entries new inode numbers), the fingerprints decide, as long as the two differ. Without
// them (a record of an earlier version), or with two bundles that hold the same, identities decide alone, as
// they did. Which bundle an entry is tells nothing of who made it: a deletion asks IsProvenNew.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "files/VFilePath.h"
#include "kernel/VKernelTypes.h"

namespace velk {

class VBundleSwapEvidence
{
public:
	VBundleSwapEvidence() = default;
	// For the bundles of a swap at place: their identities (0 for none known) and fingerprints ("" for none).
	VBundleSwapEvidence(const VFilePath& place, uint64 oldIdentity, uint64 newIdentity, std::string oldPrint,
		std::string newPrint);

	enum EKind
	{
		eNothing,  // nothing stands there, or another file system is mounted there
		eOld,
		eNew,
		eOther,
	};
	EKind KindAt(const VFilePath& path) const;
	// The same for the entry standing at path whose identity in the folder (taken from a descriptor the
	// caller holds) is identity, 0 for none.
	EKind KindOf(uint64 identity, const VFilePath& path) const;
	bool IsOld(const VFilePath& path) const { return KindAt(path) == eOld; }
	bool IsNew(const VFilePath& path) const { return KindAt(path) == eNew; }
	// Whether the bundle at path holds the outdated version: its fingerprint is the recorded one (its identity,
	// for a record without fingerprints). Asked before a line or a notice says that the outdated version is
	// back.
	bool HoldsOld(const VFilePath& path) const;
	// Whether the entry at path is the up-to-date copy by an identity the file system proves: the proof that
	// this updater made it, which a deletion needs.
	bool IsProvenNew(const VFilePath& path) const;
	// Whether the entry at path is the outdated bundle by an identity the file system proves.
	bool IsProvenOld(const VFilePath& path) const;
	// Whether the fingerprints tell the two bundles apart.
	bool PrintsTell() const { return !fOldPrint.empty() && !fNewPrint.empty() && fOldPrint != fNewPrint; }

	const VFilePath& GetPlace() const { return fPlace; }
	uint64 GetOldIdentity() const { return fOld; }
	uint64 GetNewIdentity() const { return fNew; }
	const std::string& GetOldPrint() const { return fOldPrint; }
	const std::string& GetNewPrint() const { return fNewPrint; }

	// The fingerprint of the bundle at path once it stands at place; "" when it tells nothing.
	static std::string FingerprintOf(const VFilePath& path, const VFilePath& place);

private:
	// The fingerprint at path, read once per entry (device, inode and last change, which a rename changes)
	// for the life of this object.
	std::string _PrintAt(const VFilePath& path) const;

	VFilePath fPlace;
	uint64 fOld = 0;
	uint64 fNew = 0;
	std::string fOldPrint;
	std::string fNewPrint;
	mutable std::map<std::tuple<uint64, uint64, int64>, std::string> fPrints;
};

}  // namespace velk
