// Takes capabilities out of the calling thread's effective set for the scope, so that root meets modes and
// locks as their owner does. Threads started meanwhile inherit the reduced set. Header only.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace velk::test {

class StReducedCapabilities
{
public:
	explicit StReducedCapabilities(const std::vector<int>& capabilities)
	{
		if (::syscall(SYS_capget, &fHeader, fSaved) != 0)
			return;
		__user_cap_data_struct reduced[2] = {fSaved[0], fSaved[1]};
		for (int capability : capabilities)
			reduced[capability / 32].effective &= ~(1u << (capability % 32));
		fReduced = ::syscall(SYS_capset, &fHeader, reduced) == 0;
	}
	~StReducedCapabilities()
	{
		if (fReduced)
			::syscall(SYS_capset, &fHeader, fSaved);
	}
	StReducedCapabilities(const StReducedCapabilities&) = delete;
	StReducedCapabilities& operator=(const StReducedCapabilities&) = delete;

private:
	__user_cap_header_struct fHeader{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct fSaved[2] = {};
	bool fReduced = false;
};

}  // namespace velk::test
