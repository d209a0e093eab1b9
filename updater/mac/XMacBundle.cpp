/*
 * Answers questions about an application bundle on disk through the platform bundle reader, and
 * sets the modes of POSIX entries. Both executable queries go through AskBundle. It converts both
 * paths to system folder paths, asks the reader, and turns the reader's UTF-8 answer back into a
 * VString. SetEntryMode works through a single descriptor, so the checks and the mode change all
 * apply to the same entry.
 */
#include "updater/mac/XMacBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "files/VFilePath.h"
#include "kernel/intl/VTextConverters.h"
#include "kernel/strings/VString.h"
#include "files/mac/XMacFilePath.h"
#include "platform/Bundle.h"
#include "platform/UnixRights.h"

namespace velk {

namespace {

VString FromSystemPath(const std::string& path)
{
	VString text;
	text.FromBlock(path.data(), path.size(), kCharSet_UTF8);
	return text;
}

// What the bundle's reader answers for the place's name; "" for an invalid path and when memory is short.
template <class Answer>
VString AskBundle(const VFilePath& bundle, const VFilePath& place, Answer answer)
{
	const std::string folder = XMacFilePath::ToSystemFolderPath(bundle);
	const std::string placeFolder = XMacFilePath::ToSystemFolderPath(place);
	if (folder.empty() || placeFolder.empty())
		return VString();
	try
	{
		// A fresh reader is built on each call, so bundle information is never cached between
		// queries.
		return FromSystemPath(answer(plat::Bundle(folder), placeFolder));
	}
	catch (const std::bad_alloc&)
	{
		return VString();
	}
}

}  // namespace

VString XMacBundle::GetExecutablePosixPath(const VFilePath& bundle, const VFilePath& place)
{
	return AskBundle(bundle, place,
		[](const plat::Bundle& reader, const std::string& at) { return reader.GetExecutablePath(at); });
}

VString XMacBundle::GetExpectedExecutablePosixPath(const VFilePath& bundle, const VFilePath& place)
{
	return AskBundle(bundle, place,
		[](const plat::Bundle& reader, const std::string& at) { return reader.GetExpectedExecutablePath(at); });
}

int XMacBundle::SetEntryMode(const VFilePath& path, uint16 mode)
{
	// Folders and files are converted by different routines, so the entry's kind decides which
	// system path form is used.
	const std::string system = path.IsFolder() ? XMacFilePath::ToSystemFolderPath(path) : XMacFilePath::ToSystemPath(path);
	if (system.empty())
		return EINVAL;
	// Read-only and without blocking: enough for fchmod, and a FIFO planted at the name cannot hold the run.
	const int descriptor = ::open(system.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (descriptor < 0)
		return errno;
	struct stat status;
	// A file with more than one link is refused, since changing its mode would change it under its
	// other names too. The change is skipped when the permission, setuid, setgid and sticky bits
	// already match.
	int error = ::fstat(descriptor, &status) != 0 ? errno : 0;
	if (error == 0 && !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
		error = EINVAL;
	else if (error == 0 && S_ISREG(status.st_mode) && status.st_nlink != 1)
		error = EMLINK;
	else if (error == 0 && (status.st_mode & 07777) != (mode & 07777))
		error = plat::IgnoringWhatFileSystemLacks(::fchmod(descriptor, mode_t(mode & 07777)), descriptor, nullptr);
	::close(descriptor);
	return error;
}

}  // namespace velk
