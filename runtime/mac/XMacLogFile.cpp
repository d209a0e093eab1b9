#include "runtime/mac/XMacLogFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/Clock.h"
#include "platform/FileOperations.h"

namespace velk {

int XMacLogFile::Open(const std::string& path, bool truncate, int* descriptor)
{
	return plat::OpenFileForAppending(path.c_str(), truncate, descriptor);
}

int XMacLogFile::OpenEmptyingLeftover(const std::string& path, const Status& leaving, int* descriptor)
{
	// Stamps of changes and births come from one clock, so a file written after the other was made never
	// carries an earlier stamp.
	plat::PathInfo info;
	const bool leftover = leaving.bornKnown && plat::GetPathInfo(path.c_str(), &info) == 0
		&& (info.modifiedSeconds < leaving.bornSeconds
			|| (info.modifiedSeconds == leaving.bornSeconds && info.modifiedNanoseconds < leaving.bornNanoseconds));
	return Open(path, leftover, descriptor);
}

int XMacLogFile::GetStatus(int descriptor, Status* status)
{
	plat::OpenFileStatus found;
	if (const int error = plat::GetOpenFileStatus(descriptor, &found))
		return error;
	status->size = found.size;
	status->removed = found.links == 0;
	status->bornKnown = found.birthKnown;
	status->bornSeconds = found.birthSeconds;
	status->bornNanoseconds = found.birthNanoseconds;
	return 0;
}

int XMacLogFile::Lock(int descriptor)
{
	return plat::LockOpenFile(descriptor);
}

int XMacLogFile::Append(int descriptor, const void* bytes, size_t size)
{
	return plat::AppendToOpenFile(descriptor, bytes, size);
}

int XMacLogFile::ReadEnd(int open, size_t limit, std::string* bytes, bool* start)
{
	// The open file itself, as the descriptor's entry in the process's table leads to it.
	char link[48];
	std::snprintf(link, sizeof(link), "/proc/self/fd/%d", open);
	int descriptor = -1;
	if (const int error = plat::OpenFileForReading(link, &descriptor))
		return error;
	uint64_t size = 0;
	int error = plat::GetOpenFileSize(descriptor, &size);
	const uint64_t from = size > limit ? size - limit : 0;
	if (error == 0 && ::lseek(descriptor, off_t(from), SEEK_SET) < 0)
		error = errno;
	if (error == 0)
	{
		try
		{
			bytes->resize(size_t(size - from));
			size_t read = 0;
			error = plat::ReadOpenFile(descriptor, bytes->data(), bytes->size(), &read);
			bytes->resize(read);
			*start = from == 0;
		}
		catch (const std::bad_alloc&)
		{
			error = ENOMEM;
		}
	}
	plat::CloseFile(descriptor);
	return error;
}

void XMacLogFile::Close(int descriptor)
{
	plat::CloseFile(descriptor);
}

uint64_t XMacLogFile::NowMilliseconds()
{
	return plat::GetCoarseMonotonicMilliseconds();
}

}  // namespace velk
