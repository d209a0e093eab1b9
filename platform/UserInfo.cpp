/*
 * Looks up the effective user, or a given id, in the account database through getpwuid_r, and
 * names the host. Each call fills its own entry and buffer, so calls share no state.
 */
#include "platform/UserInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/ProcFiles.h"

namespace plat {

namespace {

// The user's entry, its strings held in buffer.
bool LookUpUser(uid_t user, passwd& entry, std::vector<char>& buffer)
{
	long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
	buffer.resize(size > 0 ? size_t(size) : 16384);
	passwd* found = nullptr;
	// On ERANGE the buffer doubles and the lookup is tried again, until the buffer reaches 1 MiB;
	// then found stays null and the answer is false.
	while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (size_t(1) << 20))
		buffer.resize(buffer.size() * 2);
	return found != nullptr;
}

}  // namespace

bool GetUserAccountName(std::string& name)
{
	return GetAccountNameOf(::geteuid(), name);
}

bool GetAccountNameOf(unsigned user, std::string& name)
{
	passwd entry {};
	std::vector<char> buffer;
	if (!LookUpUser(uid_t(user), entry, buffer) || entry.pw_name == nullptr)
		return false;
	name = entry.pw_name;
	return true;
}

bool GetUserFullName(std::string& name)
{
	passwd entry {};
	std::vector<char> buffer;
	if (!LookUpUser(::geteuid(), entry, buffer))
		return false;
	std::string full = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
	// With no comma, find gives npos and substr keeps the whole field.
	full = full.substr(0, full.find(','));
	if (full.empty() && entry.pw_name != nullptr)
		full = entry.pw_name;
	name = full;
	return true;
}

bool GetHostDisplayName(const std::string& root, std::string& name)
{
	std::string pretty = ReadPrettyHostName(root);
	if (!pretty.empty())
	{
		name = pretty;
		return true;
	}
	char host[HOST_NAME_MAX + 1] = {};
	// The zeroed last byte, never handed to gethostname, still ends a truncated name.
	if (::gethostname(host, sizeof(host) - 1) != 0 || host[0] == 0)
		return false;
	name = host;
	return true;
}

}  // namespace plat
