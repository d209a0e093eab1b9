// A small ext4 volume on a loop device, for the tests of what a power loss leaves: shut down without writing
// its log, then mounted again. GetRefusal says why it could not be had (not root, a refused tool), for the
// test to skip. Header only.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/VChildProcess.h"

namespace velk::test {

// The ext4 shutdown that drops what its log has not written, as a power loss would.
constexpr unsigned long kShutDown = _IOR('X', 125, uint32_t);
constexpr uint32_t kWithoutLogFlush = 2;

// A small ext4 volume on a loop device, mounted at folder/volume for as long as the object lives, and
// mounted again after a shutdown.
class StExt4Volume
{
public:
	// commitSeconds, when not 0, is the interval at which the file system writes its log.
	explicit StExt4Volume(const std::string& folder, int commitSeconds = 0)
		: fImage(folder + "/ext4.img")
		, fMountPoint(folder + "/volume")
		, fCommitSeconds(commitSeconds)
	{
		if (geteuid() != 0)
		{
			fRefusal = "a loop device needs root";
			return;
		}
		std::filesystem::create_directories(fMountPoint);
		std::ofstream(fImage).close();
		std::filesystem::resize_file(fImage, 160 << 20);
		const VChildRun made = RunChild("/usr/sbin/mkfs.ext4", {"-q", "-F", fImage}, {}, 60000);
		if (made.fStatus != 0)
			fRefusal = "mkfs.ext4 refused: " + made.fErrors;
		else
			Mount();
	}

	~StExt4Volume()
	{
		if (fMounted)
			umount2(fMountPoint.c_str(), 0);
	}

	StExt4Volume(const StExt4Volume&) = delete;
	StExt4Volume& operator=(const StExt4Volume&) = delete;

	const std::string& GetRefusal() const { return fRefusal; }
	const std::string& GetMountPoint() const { return fMountPoint; }

	// Stops the file system at once, its log unwritten; false where refused.
	bool ShutDown() const
	{
		const int root = open(fMountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		uint32_t flags = kWithoutLogFlush;
		const bool done = root >= 0 && ioctl(root, kShutDown, &flags) == 0;
		const int error = errno;
		if (root >= 0)
			close(root);
		errno = error;
		return done;
	}

	// Unmounts and mounts again, which replays the log: empty when done, else what refused it. Elsewhere,
	// the volume is mounted through another loop device than before (the one it had is held meanwhile), so
	// that its device number changes, as it may at any mount.
	std::string Remount(bool elsewhere = false)
	{
		if (fMounted && umount2(fMountPoint.c_str(), 0) != 0)
			return "unmount refused";
		fMounted = false;
		std::string placeholder;
		if (elsewhere)
		{
			const std::string image = fImage + ".held";
			std::ofstream(image).close();
			std::filesystem::resize_file(image, 1 << 20);
			const VChildRun held = RunChild("/usr/sbin/losetup", {"-f", "--show", image}, {}, 60000);
			if (held.fStatus != 0)
				return "losetup refused: " + held.fErrors;
			placeholder = held.fOutput.substr(0, held.fOutput.find('\n'));
		}
		Mount();
		if (!placeholder.empty())
			RunChild("/usr/sbin/losetup", {"-d", placeholder}, {}, 60000);
		return fRefusal;
	}

private:
	void Mount()
	{
		const std::string options = fCommitSeconds > 0 ? "loop,commit=" + std::to_string(fCommitSeconds) : "loop";
		const VChildRun mounted = RunChild("/usr/bin/mount", {"-t", "ext4", "-o", options, fImage, fMountPoint}, {}, 60000);
		fMounted = mounted.fStatus == 0;
		fRefusal = fMounted ? std::string() : "mount refused: " + mounted.fErrors;
	}

	std::string fImage;
	std::string fMountPoint;
	int fCommitSeconds = 0;
	std::string fRefusal;
	bool fMounted = false;
};

}  // namespace velk::test
