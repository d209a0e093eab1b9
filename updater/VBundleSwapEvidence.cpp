/*
 * Tells which of a swap's two bundles stands at a path. KindOf trusts a recorded identity the file
 * system proves, then fingerprints when they differ, and otherwise plain identity equality.
 * Fingerprints are read lazily by _PrintAt and cached in the mutable fPrints, keyed by device,
 * inode and change time. A renamed entry gets a new change time and is therefore read again.
 */
#include "updater/VBundleSwapEvidence.h"

#include "updater/mac/XPosixBundleFingerprint.h"
#include "updater/mac/XPosixBundleSwap.h"

namespace velk {

VBundleSwapEvidence::VBundleSwapEvidence(const VFilePath& place, uint64 oldIdentity, uint64 newIdentity,
	std::string oldPrint, std::string newPrint)
	: fPlace(place)
	, fOld(oldIdentity)
	, fNew(newIdentity)
	, fOldPrint(std::move(oldPrint))
	, fNewPrint(std::move(newPrint))
{
}

std::string VBundleSwapEvidence::FingerprintOf(const VFilePath& path, const VFilePath& place)
{
	return path.IsValid() && place.IsValid() ? XPosixBundleFingerprint::Of(path, place) : std::string();
}

std::string VBundleSwapEvidence::_PrintAt(const VFilePath& path) const
{
	const XPosixBundleSwap::Identity entry = XPosixBundleSwap::GetIdentity(path);
	// Nothing stands at path: an empty print is returned and nothing is cached.
	if (entry.IsNone())
		return std::string();
	const auto key = std::make_tuple(entry.fDevice, entry.fInode, XPosixBundleSwap::GetChangeTime(path));
	const auto known = fPrints.find(key);
	if (known != fPrints.end())
		return known->second;
	const std::string print = FingerprintOf(path, fPlace);
	fPrints[key] = print;
	return print;
}

VBundleSwapEvidence::EKind VBundleSwapEvidence::KindAt(const VFilePath& path) const
{
	return KindOf(path.IsValid() ? XPosixBundleSwap::GetIdentityInFolder(path) : 0, path);
}

VBundleSwapEvidence::EKind VBundleSwapEvidence::KindOf(uint64 identity, const VFilePath& path) const
{
	if (identity == 0)
		return eNothing;
	// A proven identity that matches neither recorded one falls through to the fingerprints.
	if (XPosixBundleSwap::IsProvenIdentity(identity))
	{
		if (identity == fOld)
			return eOld;
		if (identity == fNew)
			return eNew;
	}
	if (PrintsTell())
	{
		const std::string print = _PrintAt(path);
		return print == fOldPrint ? eOld : print == fNewPrint ? eNew : eOther;
	}
	// A recorded 0 never matches, so with no identities recorded any present entry is eOther.
	return fOld != 0 && identity == fOld ? eOld : fNew != 0 && identity == fNew ? eNew : eOther;
}

bool VBundleSwapEvidence::HoldsOld(const VFilePath& path) const
{
	// With no old fingerprint recorded, only the identity can answer.
	if (fOldPrint.empty())
		return IsOld(path);
	return _PrintAt(path) == fOldPrint;
}

bool VBundleSwapEvidence::IsProvenNew(const VFilePath& path) const
{
	const uint64 identity = path.IsValid() ? XPosixBundleSwap::GetIdentityInFolder(path) : 0;
	// An equal identity that the file system does not prove, such as a reused inode number,
	// answers false.
	return fNew != 0 && identity == fNew && XPosixBundleSwap::IsProvenIdentity(identity);
}

bool VBundleSwapEvidence::IsProvenOld(const VFilePath& path) const
{
	const uint64 identity = path.IsValid() ? XPosixBundleSwap::GetIdentityInFolder(path) : 0;
	return fOld != 0 && identity == fOld && XPosixBundleSwap::IsProvenIdentity(identity);
}

}  // namespace velk
