// The user's own read-only folder given write access for as long as the object lives, then its mode back
// wherever the folder then stands (its descriptor follows it through renames). For the steps that need to
// write the folder itself: moving it to another parent rewrites its "..", and renaming an entry within it
// writes it. Header only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/StDescriptor.h"

namespace plat {

class StWritableFolder
{
public:
	// Nothing is changed for a folder that is writable already, another user's, a link or missing; a
	// volume without Unix modes refuses the change, and has no read-only folders to begin with.
	explicit StWritableFolder(const std::string& path)
	{
		struct stat status;
		if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
			(status.st_mode & S_IWUSR) != 0)
			return;
		fFolder.Out() = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		fMode = status.st_mode & 07777;
		fChanged = fFolder.Get() >= 0 && fchmod(fFolder.Get(), fMode | S_IWUSR) == 0;
	}
	~StWritableFolder()
	{
		if (fChanged)
			fchmod(fFolder.Get(), fMode);
	}
	StWritableFolder(const StWritableFolder&) = delete;
	StWritableFolder& operator=(const StWritableFolder&) = delete;

private:
	StDescriptor fFolder;
	mode_t fMode = 0;
	bool fChanged = false;
};

}  // namespace plat
