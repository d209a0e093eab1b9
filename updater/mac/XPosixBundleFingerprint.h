// The platform half of a bundle's fingerprint, which tells two bundles apart by what they hold where a file
// system's identities do not last (an overlay's copy-up gives a renamed folder a new birth time, a FUSE
// volume mounted again gives its entries new inode numbers): the size of its executable, a 64-bit hash of
// the executable's bytes, and its version. Pushes nothing.
#pragma once

#include <cstddef>
#include <string>

#include "kernel/VExport.h"
#include "kernel/VKernelTypes.h"

namespace velk {

class VFilePath;

class VELK_API XPosixBundleFingerprint
{
public:
	XPosixBundleFingerprint() = delete;

	// "<executable size>:<16 hex digits of the hash of its bytes>:<CFBundleShortVersionString, cut at 64
	// bytes>" of the bundle at bundle, its executable as the opener finds it once the bundle stands at place
	// (links followed, as the opener follows them); "" when it has none, or it is no regular file, or it
	// cannot be read whole: such a fingerprint tells nothing.
	static std::string Of(const VFilePath& bundle, const VFilePath& place);

	// The 64-bit hash of the bytes (one lane of a multiply-rotate hash over 8-byte words, its length folded
	// in at the end), as Of computes it over a file read in pieces of any size.
	class Hash
	{
	public:
		void Add(const void* bytes, size_t length);
		uint64 Finish();

	private:
		void _Word(uint64 word);

		uint64 fState = 0x9E3779B97F4A7C15ull;
		uint64 fLength = 0;
		unsigned char fCarry[8] = {};
		size_t fCarried = 0;
	};
};

}  // namespace velk
