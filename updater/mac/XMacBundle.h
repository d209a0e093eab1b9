// The platform half of what the updater asks of an application bundle on disk: where its executable is, and
// where it belongs when it is missing, and the modes of the entries it writes into it. Reads the bundle's
// information dictionary on each call; pushes nothing.
#pragma once

#include "kernel/VExport.h"

#include "kernel/VKernelTypes.h"

namespace velk {

class VFilePath;
class VString;

class VELK_API XMacBundle
{
public:
	XMacBundle() = delete;

	// The POSIX path of the executable that the opener will start once the bundle folder stands at place
	// (the two may be one): Contents/MacOS/<CFBundleExecutable>, else Contents/MacOS/<place's name without
	// extension>, the first that exists in the bundle; "" when neither exists, for an invalid path and when
	// memory is short.
	static VString GetExecutablePosixPath(const VFilePath& bundle, const VFilePath& place);
	// Where that executable belongs in the bundle, whether or not it exists: Contents/MacOS/ and the
	// dictionary's CFBundleExecutable when it is a plain name, else place's name without extension; "" for
	// an invalid path and when memory is short.
	static VString GetExpectedExecutablePosixPath(const VFilePath& bundle, const VFilePath& place);
	// Gives the entry at path the permission bits of mode, whatever the umask was when it was made: through a
	// descriptor opened without following a link, on a folder or a plain file with one name (another name
	// would share the mode). 0, also where the file system keeps no modes; else the errno (ELOOP for a link,
	// EMLINK for a file with several names, EINVAL for another kind of entry).
	static int SetEntryMode(const VFilePath& path, uint16 mode);
};

}  // namespace velk
