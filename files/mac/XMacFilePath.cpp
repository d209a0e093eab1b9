/*
 * Converts between full POSIX paths and native colon paths by rewriting text alone. The byte form
 * is decoded as strict UTF-8 and handed to the UTF-16 conversion, and native text is first
 * resolved through VFilePath and then rewritten. The two directions share the root volume name and
 * exchange '/' and ':' inside names. The ToSystemPath forms turn a path's POSIX text into the
 * bytes system calls take.
 */
#include "files/mac/XMacFilePath.h"

#include <cstring>
#include <string>
#include <utility>

#include "files/VFilePath.h"
#include "kernel/intl/VUTFCodec.h"
#include "kernel/strings/VString.h"

namespace velk {

const UniChar XMacFilePath::kRootVolumeName[] = u"Root";

namespace {

// The unit count without the terminating zero: 4 for "Root".
constexpr int32 kRootLength = int32(sizeof(XMacFilePath::kRootVolumeName) / sizeof(UniChar)) - 1;

}  // namespace

bool XMacFilePath::PosixFullPathToHFS(const char* posixPath, bool, VString& out)
{
	if (posixPath == nullptr)
		return false;
	std::u16string units;
	if (!FromStrictUTF8(posixPath, std::strlen(posixPath), units))
		return false;
	return PosixFullPathToHFS(units.data(), int32(units.size()), out);
}

bool XMacFilePath::PosixFullPathToHFS(const UniChar* units, int32 count, VString& out)
{
	if (units == nullptr || count < 1 || units[0] != u'/' || !IsWellFormedUTF16(units, count))
		return false;

	// Every name gains at most one ':' and loses its '/'; a ".." step becomes one ':'.
	VString result;
	// Enough for the root, its ':' and at most one added ':' per name. For example, "/a" needs 7
	// of the 8 units reserved.
	UniChar* dest = result.GetCPointerForWrite(kRootLength + count + 2);
	if (dest == nullptr)
		return false;
	int32 length = 0;
	for (int32 k = 0; k < kRootLength; ++k)
		dest[length++] = kRootVolumeName[k];
	dest[length++] = u':';

	// Written as folders; a last name that no '/' follows is a file and loses its ':'.
	bool endsInFolder = true;
	int32 i = 0;
	while (i < count)
	{
		while (i < count && units[i] == u'/')
			++i;
		// A trailing '/' ends in a folder: "/a/" gives "Root:a:".
		if (i == count)
		{
			endsInFolder = true;
			break;
		}
		int32 end = i;
		while (end < count && units[end] != u'/')
			++end;
		const int32 size = end - i;
		// A "." step adds nothing and leaves a folder ending: "/a/." gives "Root:a:".
		if (size == 1 && units[i] == u'.')
			endsInFolder = true;
		else if (size == 2 && units[i] == u'.' && units[i + 1] == u'.')
		{
			// For example, "/a/../b" gives "Root:a::b", leaving the parent step to whoever
			// resolves the path.
			dest[length++] = u':';
			endsInFolder = true;
		}
		else
		{
			for (int32 k = i; k < end; ++k)
				dest[length++] = (units[k] == u':') ? u'/' : units[k];
			dest[length++] = u':';
			endsInFolder = end < count;
		}
		i = end;
	}
	// "/a/b" gives "Root:a:b": the last ':' is dropped.
	if (!endsInFolder)
		--length;
	result.Validate(length);
	out = std::move(result);
	return true;
}

bool XMacFilePath::HFSFullPathToPosix(const VString& native, VString& out)
{
	const VFilePath path(native, FPS_SYSTEM);
	VString resolved;
	path.GetPath(resolved);
	return path.IsValid() && ResolvedPathToPosix(resolved, out);
}

bool XMacFilePath::ResolvedPathToPosix(const VString& native, VString& out)
{
	const UniChar* units = native.GetCPointer();
	const int32 count = native.GetLength();
	if (!IsWellFormedUTF16(units, count))
		return false;

	int32 colon = 0;
	while (colon < count && units[colon] != u':')
		++colon;
	// The first name must equal "Root" exactly; any other is taken as a volume name.
	const bool isRoot = colon == kRootLength && std::memcmp(units, kRootVolumeName, sizeof(UniChar) * size_t(kRootLength)) == 0;

	VString result;
	UniChar* dest = result.GetCPointerForWrite(count + 2);
	if (dest == nullptr)
		return false;
	int32 length = 0;
	dest[length++] = u'/';
	// "Vol:x" gives "/Vol/x", and text with no ':' such as "Vol" gives "/Vol/".
	if (!isRoot && colon > 0)
	{
		for (int32 k = 0; k < colon; ++k)
			dest[length++] = units[k];
		dest[length++] = u'/';
	}
	for (int32 k = colon + 1; k < count; ++k)
	{
		const UniChar unit = units[k];
		// For example, "Root:a:b/c" gives "/a/b:c".
		dest[length++] = (unit == u':') ? u'/' : (unit == u'/') ? u':' : unit;
	}
	result.Validate(length);
	out = std::move(result);
	return true;
}

bool XMacFilePath::ToSystemPath(const VString& posixPath, std::string& out)
{
	out = to_string(posixPath);
	// False only when text that is not empty gave no bytes.
	return !out.empty() || posixPath.IsEmpty();
}

std::string XMacFilePath::ToSystemPath(const VFilePath& path)
{
	VString text;
	path.GetPosixPath(text);
	return to_string(text);
}

std::string XMacFilePath::ToSystemFolderPath(const VFilePath& path)
{
	if (!path.IsValid())
		return std::string();
	std::string text = ToSystemPath(path);
	// "/a/b/" becomes "/a/b", while "/" stays as it is.
	while (text.size() > 1 && text.back() == '/')
		text.pop_back();
	return text;
}

}  // namespace velk
