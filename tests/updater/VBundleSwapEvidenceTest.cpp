// Which bundle of a swap an entry is: by an identity the file system proves where it is the recorded one,
// else by the fingerprint of what it holds (its executable's size and hash, its version), else by the
// identities alone for a record without fingerprints; and the fingerprint itself, read in any pieces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/VTemporaryFolderTest.h"
#include "files/VFilePath.h"
#include "kernel/strings/VString.h"
#include "platform/MainBundle.h"
#include "updater/VBundleSwapEvidence.h"
#include "updater/mac/XPosixBundleFingerprint.h"
#include "updater/mac/XPosixBundleSwap.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class VBundleSwapEvidenceTest : public test::VTemporaryFolderTest
{
protected:
	// A bundle named name: its dictionary (CFBundleExecutable when executable is not empty, the version when
	// not empty) and, unless body is empty, the program Contents/MacOS/<program> holding body.
	VFilePath MakeBundle(const std::string& name, const std::string& executable, const std::string& version,
		const std::string& program, const std::string& body) const
	{
		const std::string bundle = fRoot + name;
		fs::create_directories(bundle + "/Contents/MacOS");
		plat::InfoStrings strings;
		if (!executable.empty())
			strings["CFBundleExecutable"] = executable;
		if (!version.empty())
			strings["CFBundleShortVersionString"] = version;
		EXPECT_TRUE(plat::WriteInfoDictionaryStringsForTesting(bundle + "/Contents/Info.plist", strings, false));
		if (!body.empty())
		{
			std::ofstream(bundle + "/Contents/MacOS/" + program, std::ios::binary) << body;
			::chmod((bundle + "/Contents/MacOS/" + program).c_str(), 0755);
		}
		return Folder(name);
	}

	VFilePath Folder(const std::string& name) const { return VFilePath(VString((fRoot + name + "/").c_str()), FPS_POSIX); }
};

std::string PrintOf(const VFilePath& bundle, const VFilePath& place)
{
	return XPosixBundleFingerprint::Of(bundle, place);
}

uint64 HashInPieces(const std::string& bytes, size_t piece)
{
	XPosixBundleFingerprint::Hash hash;
	for (size_t at = 0; at < bytes.size(); at += piece)
		hash.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
	return hash.Finish();
}

}  // namespace

TEST_F(VBundleSwapEvidenceTest, HashIsTheSameInAnyPieces)
{
	std::string bytes;
	for (int i = 0; i < 10000; ++i)
		bytes += char(i * 7 + i / 13);
	const uint64 whole = HashInPieces(bytes, bytes.size());
	for (const size_t piece : {size_t(1), size_t(3), size_t(7), size_t(8), size_t(9), size_t(4096)})
		EXPECT_EQ(HashInPieces(bytes, piece), whole) << piece;
	// One byte changed, moved, added or cut changes it; so does a trailing zero byte.
	std::string changed = bytes;
	changed[5000] ^= 1;
	std::string swapped = bytes;
	std::swap(swapped[10], swapped[11]);
	for (const std::string& other : {changed, swapped, bytes + 'x', bytes.substr(1), bytes + std::string(1, '\0')})
		EXPECT_NE(HashInPieces(other, 4096), whole);
	EXPECT_NE(HashInPieces(std::string(), 1), HashInPieces(std::string(1, '\0'), 1));
}

TEST_F(VBundleSwapEvidenceTest, FingerprintTellsWhatABundleHolds)
{
	const std::string longVersion(80, 'v');
	const VFilePath place = Folder("Place.app");
	const VFilePath base = MakeBundle("Base.app", "Tool", "1.0", "Tool", "program one");
	const std::string print = PrintOf(base, place);
	char hash[17];
	std::snprintf(hash, sizeof(hash), "%016llx", (unsigned long long) HashInPieces("program one", 64));
	EXPECT_EQ(print, std::string("11:") + hash + ":1.0");

	struct Row
	{
		const char* fName;
		VFilePath fBundle;
		bool fSame;  // the same fingerprint as Base.app's
	};
	const Row rows[] = {
		{"the same program and version, other resources", MakeBundle("Twin.app", "Tool", "1.0", "Tool", "program one"), true},
		{"one byte of the program changed", MakeBundle("Byte.app", "Tool", "1.0", "Tool", "program One"), false},
		{"another version", MakeBundle("Version.app", "Tool", "1.1", "Tool", "program one"), false},
		{"no version", MakeBundle("NoVersion.app", "Tool", "", "Tool", "program one"), false},
	};
	std::ofstream(fRoot + "Twin.app/Contents/Resources.txt") << "other resources";
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		const std::string other = PrintOf(row.fBundle, place);
		EXPECT_FALSE(other.empty());
		EXPECT_EQ(other == print, row.fSame) << other << " " << print;
	}

	// The version is cut at 64 bytes.
	const VFilePath longer = MakeBundle("Long.app", "Tool", longVersion, "Tool", "program one");
	EXPECT_EQ(PrintOf(longer, place), std::string("11:") + hash + ":" + longVersion.substr(0, 64));
	// Without CFBundleExecutable, the program is the one named after the place, as the opener finds it.
	const VFilePath unnamed = MakeBundle("Unnamed.app", "", "2.0", "Place", "program two");
	EXPECT_FALSE(PrintOf(unnamed, place).empty());
	EXPECT_EQ(PrintOf(unnamed, Folder("Elsewhere.app")), "");
	// Nothing to tell by: no program, a folder or a pipe where it should be, which is never waited on.
	EXPECT_EQ(PrintOf(MakeBundle("Empty.app", "Tool", "1.0", "Tool", ""), place), "");
	const VFilePath folder = MakeBundle("Folder.app", "Tool", "1.0", "Tool", "");
	fs::create_directories(fRoot + "Folder.app/Contents/MacOS/Tool");
	EXPECT_EQ(PrintOf(folder, place), "");
	const VFilePath pipe = MakeBundle("Pipe.app", "Tool", "1.0", "Tool", "");
	ASSERT_EQ(::mkfifo((fRoot + "Pipe.app/Contents/MacOS/Tool").c_str(), 0755), 0);
	const auto begun = std::chrono::steady_clock::now();
	EXPECT_EQ(PrintOf(pipe, place), "");
	EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
}

TEST_F(VBundleSwapEvidenceTest, IdentitiesThatHoldDecideThenFingerprints)
{
	const VFilePath place = MakeBundle("Sample.app", "Sample", "2.0", "Sample", "new program");
	const VFilePath aside = MakeBundle("Sample_old0001.app", "Sample", "1.0", "Sample", "old program");
	const VFilePath other = MakeBundle("Other.app", "Sample", "3.0", "Sample", "another program");
	const VFilePath missing = Folder("Missing.app");
	const uint64 newIdentity = XPosixBundleSwap::GetIdentityInFolder(place);
	const uint64 oldIdentity = XPosixBundleSwap::GetIdentityInFolder(aside);
	ASSERT_TRUE(XPosixBundleSwap::IsProvenIdentity(newIdentity)) << "this file system proves no identity";
	const std::string newPrint = VBundleSwapEvidence::FingerprintOf(place, place);
	const std::string oldPrint = VBundleSwapEvidence::FingerprintOf(aside, place);
	ASSERT_FALSE(newPrint.empty());
	ASSERT_FALSE(oldPrint.empty());
	// Identities of entries since gone: what a copy-up or a volume mounted again leaves of the record's.
	fs::create_directories(fRoot + "gone1");
	fs::create_directories(fRoot + "gone2");
	const uint64 gone1 = XPosixBundleSwap::GetIdentityInFolder(Folder("gone1"));
	const uint64 gone2 = XPosixBundleSwap::GetIdentityInFolder(Folder("gone2"));
	fs::remove(fRoot + "gone1");
	fs::remove(fRoot + "gone2");

	using EKind = VBundleSwapEvidence::EKind;
	struct Row
	{
		const char* fName;
		VBundleSwapEvidence fEvidence;
		EKind fPlace;
		EKind fAside;
		EKind fOther;
	};
	const Row rows[] = {
		{"identities and fingerprints agree", {place, oldIdentity, newIdentity, oldPrint, newPrint},
			VBundleSwapEvidence::eNew, VBundleSwapEvidence::eOld, VBundleSwapEvidence::eOther},
		{"identities no longer hold: the fingerprints tell", {place, gone1, gone2, oldPrint, newPrint},
			VBundleSwapEvidence::eNew, VBundleSwapEvidence::eOld, VBundleSwapEvidence::eOther},
		{"an identity that holds wins over what the entry holds", {place, newIdentity, oldIdentity, oldPrint, newPrint},
			VBundleSwapEvidence::eOld, VBundleSwapEvidence::eNew, VBundleSwapEvidence::eOther},
		{"a record without fingerprints: identities alone", {place, gone1, newIdentity, "", ""},
			VBundleSwapEvidence::eNew, VBundleSwapEvidence::eOther, VBundleSwapEvidence::eOther},
		{"two bundles that hold the same: identities alone", {place, gone1, gone2, newPrint, newPrint},
			VBundleSwapEvidence::eOther, VBundleSwapEvidence::eOther, VBundleSwapEvidence::eOther},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		EXPECT_EQ(row.fEvidence.KindAt(place), row.fPlace);
		EXPECT_EQ(row.fEvidence.KindAt(aside), row.fAside);
		EXPECT_EQ(row.fEvidence.KindAt(other), row.fOther);
		EXPECT_EQ(row.fEvidence.KindAt(missing), VBundleSwapEvidence::eNothing);
	}

	// The outdated version is said to be somewhere only by its fingerprint, when one is known.
	const VBundleSwapEvidence known(place, newIdentity, oldIdentity, oldPrint, newPrint);
	EXPECT_TRUE(known.IsOld(place));
	EXPECT_FALSE(known.HoldsOld(place));
	EXPECT_TRUE(known.HoldsOld(aside));
	EXPECT_TRUE(VBundleSwapEvidence(place, newIdentity, gone2, "", "").HoldsOld(place));
	// Only an identity proves that the updater made an entry, never what it holds.
	const VBundleSwapEvidence byPrints(place, gone1, gone2, oldPrint, newPrint);
	EXPECT_TRUE(byPrints.IsNew(place));
	EXPECT_FALSE(byPrints.IsProvenNew(place));
	EXPECT_FALSE(byPrints.IsProvenOld(aside));
	const VBundleSwapEvidence byIdentities(place, oldIdentity, newIdentity, oldPrint, newPrint);
	EXPECT_TRUE(byIdentities.IsProvenNew(place));
	EXPECT_TRUE(byIdentities.IsProvenOld(aside));
	EXPECT_FALSE(byIdentities.IsProvenNew(aside));
}

}  // namespace velk
