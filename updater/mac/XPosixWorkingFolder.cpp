/*
 * Turns a relative command-line path into an absolute one by putting the working folder from
 * getcwd in front of it, and says why that folder cannot be read; each call asks getcwd afresh.
 */
#include "updater/mac/XPosixWorkingFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/intl/VTextConverters.h"
#include "kernel/strings/VString.h"

namespace velk {

VString XPosixWorkingFolder::MakeAbsolute(const VString& posixPath)
{
	if (posixPath.IsEmpty() || posixPath.GetUniChar(1) == u'/')
		return posixPath;
	// getcwd with a null buffer and size 0 allocates a buffer of the needed length, which
	// std::free releases.
	std::unique_ptr<char, void (*)(void*)> folder(::getcwd(nullptr, 0), &std::free);
	if (!folder)
		return posixPath;
	VString absolute;
	const size_t length = std::char_traits<char>::length(folder.get());
	absolute.FromBlock(folder.get(), length, kCharSet_UTF8);
	// A folder that already ends in '/', as the root does, gets no second one.
	if (absolute.IsEmpty() || absolute.GetUniChar(absolute.GetLength()) != u'/')
		absolute.AppendUniChar(u'/');
	VString relative(posixPath);
	// "./x" is "x".
	while (relative.GetLength() >= 2 && relative.GetUniChar(1) == u'.' && relative.GetUniChar(2) == u'/')
		relative.Remove(1, 2);
	// With /tmp as the working folder, "././a" becomes "/tmp/a".
	absolute = absolute + relative;
	return absolute;
}

VString XPosixWorkingFolder::DescribeUnreadable()
{
	std::unique_ptr<char, void (*)(void*)> folder(::getcwd(nullptr, 0), &std::free);
	if (folder)
		return VString();
	// errno is read straight after the failed getcwd, before any other call can change it.
	const char* cause = std::strerror(errno);
	VString text;
	text.FromBlock(cause, std::char_traits<char>::length(cause), kCharSet_UTF8);
	return text;
}

}  // namespace velk
