/*
 * Turns the platform's UTF-8 std::string answers about the executable and main bundle into
 * VString. Each getter answers false and leaves its output untouched when the platform gives no
 * value.
 */
#include "runtime/mac/XMacProcess.h"

#include <cstring>
#include <string>

#include "kernel/strings/VString.h"
#include "platform/MainBundle.h"

namespace velk {

namespace {

// Paths and dictionary values are UTF-8 bytes.
void AssignUTF8(const std::string& text, VString& out)
{
	out.FromBlock(text.data(), text.size(), 7);
}

}  // namespace

bool XMacProcess::GetExecutablePath(VString& path)
{
	const std::string executable = plat::GetMainExecutablePath();
	// An empty path means the system did not say.
	if (executable.empty())
		return false;
	AssignUTF8(executable, path);
	return true;
}

VString XMacProcess::DescribeMissingExecutablePath()
{
	const int error = plat::GetMainExecutablePathError();
	// 0 means no failure was recorded, so the path is known.
	if (error == 0)
		return VString();
	VString text;
	AssignUTF8(std::string("/proc/self/exe cannot be read: ") + std::strerror(error), text);
	return text;
}

bool XMacProcess::GetMainBundlePath(VString& path)
{
	const std::string bundle = plat::GetMainBundlePath();
	if (bundle.empty())
		return false;
	AssignUTF8(bundle, path);
	return true;
}

bool XMacProcess::GetMainBundleName(VString& name)
{
	VString value;
	// An empty name counts as none, so name stays as it was.
	if (!GetMainBundleInfoString("CFBundleName", value) || value.IsEmpty())
		return false;
	name = value;
	return true;
}

bool XMacProcess::GetMainBundleInfoString(const char* key, VString& value)
{
	std::string text;
	if (!plat::GetMainBundleInfoString(key, text))
		return false;
	AssignUTF8(text, value);
	return true;
}

}  // namespace velk
