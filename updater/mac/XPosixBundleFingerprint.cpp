/*
 * Fingerprints an application bundle as three parts joined by colons: the byte size of its
 * executable, a 64-bit hash of the executable's contents, and the bundle's short version string.
 * Of finds the executable through the bundle reader and streams it into Hash in 1 MiB reads. It
 * answers an empty string when a path is invalid, the file cannot be opened or read in full, or
 * memory runs short. Hash accepts input in any chunking: Add carries up to seven trailing bytes
 * into the next call, and Finish mixes the leftover bytes and the total length.
 */
#include "updater/mac/XPosixBundleFingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "files/VFilePath.h"
#include "files/mac/XMacFilePath.h"
#include "platform/Bundle.h"

namespace velk {

namespace {

// Longer version strings are cut to this many bytes, which bounds the fingerprint's length.
constexpr size_t kVersionBytes = 64;
constexpr size_t kReadBytes = size_t(1) << 20;

uint64 RotateLeft(uint64 value, int count)
{
	// count must stay between 1 and 63; both callers pass fixed values in that range.
	return (value << count) | (value >> (64 - count));
}

uint64 LittleEndian(const unsigned char* bytes)
{
	uint64 word = 0;
	// Bytes 01 02 through 08 yield 0x0807060504030201 whatever the host's byte order.
	for (int i = 7; i >= 0; --i)
		word = (word << 8) | bytes[i];
	return word;
}

}  // namespace

void XPosixBundleFingerprint::Hash::_Word(uint64 word)
{
	word *= 0x87C37B91114253D5ull;
	word = RotateLeft(word, 31);
	word *= 0x4CF5AD432745937Full;
	fState ^= word;
	fState = RotateLeft(fState, 27) * 5 + 0x52DCE729;
}

void XPosixBundleFingerprint::Hash::Add(const void* bytes, size_t length)
{
	const unsigned char* at = static_cast<const unsigned char*>(bytes);
	fLength += length;
	// First completes a partial word left by earlier calls; only once it is mixed does this call's
	// run of whole 8-byte words begin.
	while (length > 0 && fCarried > 0 && fCarried < 8)
	{
		fCarry[fCarried++] = *at++;
		--length;
		if (fCarried == 8)
		{
			_Word(LittleEndian(fCarry));
			fCarried = 0;
		}
	}
	for (; length >= 8; at += 8, length -= 8)
		_Word(LittleEndian(at));
	// Fewer than eight bytes remain here; they wait in fCarry for the next Add or for Finish.
	for (; length > 0; --length)
		fCarry[fCarried++] = *at++;
}

uint64 XPosixBundleFingerprint::Hash::Finish()
{
	uint64 tail = 0;
	// After 10 bytes, one word has been mixed and two bytes wait. They become the low bytes of
	// tail, and the count 2 goes into its top byte.
	for (size_t i = fCarried; i > 0; --i)
		tail = (tail << 8) | fCarry[i - 1];
	_Word(tail ^ (uint64(fCarried) << 56));
	// The avalanche of the 64-bit finalizer, with the length first.
	uint64 hash = fState ^ fLength;
	hash ^= hash >> 33;
	hash *= 0xFF51AFD7ED558CCDull;
	hash ^= hash >> 33;
	hash *= 0xC4CEB9FE1A85EC53ull;
	hash ^= hash >> 33;
	return hash;
}

std::string XPosixBundleFingerprint::Of(const VFilePath& bundle, const VFilePath& place)
{
	try
	{
		const std::string folder = XMacFilePath::ToSystemFolderPath(bundle);
		const std::string placeFolder = XMacFilePath::ToSystemFolderPath(place);
		if (folder.empty() || placeFolder.empty())
			return std::string();
		const plat::Bundle information(folder);
		const std::string executable = information.GetExecutablePath(placeFolder);
		if (executable.empty())
			return std::string();
		// Not blocking: a pipe planted at the executable's name cannot hold the run.
		const int descriptor = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
		if (descriptor < 0)
			return std::string();
		struct stat status;
		// Only a regular file is read; for anything else, whole stays false and the answer is
		// empty.
		bool whole = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
		Hash hash;
		std::vector<unsigned char> buffer(whole ? kReadBytes : 0);
		uint64 size = 0;
		while (whole)
		{
			const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
			{
				// A read error, or an end reached before st_size bytes (a file shrinking during
				// the read), rejects the fingerprint.
				whole = got == 0 && size == uint64(status.st_size);
				break;
			}
			hash.Add(buffer.data(), size_t(got));
			size += uint64(got);
		}
		::close(descriptor);
		if (!whole)
			return std::string();
		std::string version;
		information.GetInfoString("CFBundleShortVersionString", version);
		if (version.size() > kVersionBytes)
			version.resize(kVersionBytes);
		char head[48];
		// 48 bytes hold the longest head: 20 digits, a colon, 16 hex digits, a colon and the
		// terminator. A 4096-byte executable gives 4096:, then its hash as 16 hex digits, a colon
		// and the version.
		std::snprintf(head, sizeof(head), "%llu:%016llx:", (unsigned long long) size, (unsigned long long) hash.Finish());
		return head + version;
	}
	catch (const std::bad_alloc&)
	{
		return std::string();
	}
}

}  // namespace velk
