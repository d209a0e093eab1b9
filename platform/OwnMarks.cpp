/*
 * Builds and checks extended-attribute marks whose value ties a caller's text to the entry's own
 * inode and, where the kernel reports one, its birth time. SetOwnMark and HasOwnMark both derive
 * that value through OwnMarkValue from the open descriptor, storing or comparing it under the name
 * OwnMarkName picks by effective user.
 */
#include "platform/OwnMarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace plat {

std::string OwnMarkName(const char* kind)
{
	return std::string(geteuid() == 0 ? "trusted.velk." : "user.velk.") + kind;
}

bool OwnMarkValue(int descriptor, const std::string& text, std::string& value)
{
	struct statx status;
	if (statx(descriptor, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0)
		return false;
	// For inode 42 born at 100 s and 7 ns the prefix is "42-100-7 "; without a birth time it is
	// "42 ".
	char identity[80];
	if ((status.stx_mask & STATX_BTIME) != 0)
		std::snprintf(identity, sizeof(identity), "%llu-%lld-%u ", static_cast<unsigned long long>(status.stx_ino),
			static_cast<long long>(status.stx_btime.tv_sec), static_cast<unsigned>(status.stx_btime.tv_nsec));
	else
		std::snprintf(identity, sizeof(identity), "%llu ", static_cast<unsigned long long>(status.stx_ino));
	value.assign(identity).append(text);
	return true;
}

int SetOwnMark(int descriptor, const char* kind, const std::string& text)
{
	std::string value;
	if (!OwnMarkValue(descriptor, text, value))
		return errno;
	if (fsetxattr(descriptor, OwnMarkName(kind).c_str(), value.data(), value.size(), 0) == 0)
		return 0;
	return errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM ? 0 : errno;
}

bool HasOwnMark(int descriptor, const char* kind, const std::string& text)
{
	std::string expected;
	char value[512];
	// A stored value longer than 512 bytes makes fgetxattr fail, which counts as no mark.
	const ssize_t size = fgetxattr(descriptor, OwnMarkName(kind).c_str(), value, sizeof(value));
	return size >= 0 && OwnMarkValue(descriptor, text, expected) && expected == std::string(value, size_t(size));
}

}  // namespace plat
