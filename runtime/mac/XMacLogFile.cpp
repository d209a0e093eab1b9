/*
 * Passes each log-file operation to the plat:: functions, turning std::string names into C strings
 * and the platform's refusal values into ERefusal. OpenFile is the one method with logic of its
 * own: it tries to make the file, and when something already stands at the name it tries to open
 * that entry as this user's log. GetStatus reduces the platform's status of an open file to a size
 * and a removed flag.
 */
#include "runtime/mac/XMacLogFile.h"

#include <cerrno>

#include "platform/Clock.h"
#include "platform/EntryIdentity.h"
#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/LogFiles.h"

namespace velk {

// The cast ERefusal(found) in OpenFile relies on both enums sharing their values; this checks the
// first refusal after none and the last one.
static_assert(int(XMacLogFile::eLink) == int(plat::LogEntryRefusal::kLink) && int(XMacLogFile::eNotMarked) == int(plat::LogEntryRefusal::kNotMarked),
	"the refusals are the platform's, in its order");

int XMacLogFile::OpenFolder(const std::string& path, int* folder, std::string* refusedLink)
{
	return plat::OpenLogFolder(path.c_str(), folder, refusedLink);
}

int XMacLogFile::OpenFile(int folder, const std::string& name, bool truncate, int* descriptor, bool* made, ERefusal* refusal)
{
	*refusal = eNone;
	*made = false;
	// A name emptied between the two calls is tried again; one made again in between is proved.
	for (int attempt = 0; attempt < 8; ++attempt)
	{
		const int error = plat::MakeLogFile(folder, name.c_str(), descriptor);
		if (error != EEXIST)
		{
			*made = error == 0;
			// Any answer but EEXIST ends the loop; made is true only on 0.
			return error;
		}
		plat::LogEntryRefusal found = plat::LogEntryRefusal::kNone;
		const int opened = plat::OpenOwnLogFile(folder, name.c_str(), truncate, descriptor, &found);
		*refusal = ERefusal(found);
		// ENOENT means the entry went away between the make and the open, so the next attempt
		// tries to make it again.
		if (opened != ENOENT)
			return opened;
	}
	// Reached only when the entry appeared and vanished eight times; refusal keeps the last
	// attempt's value.
	return EEXIST;
}

int XMacLogFile::RemoveFile(int folder, const std::string& name)
{
	plat::LogEntryRefusal refusal = plat::LogEntryRefusal::kNone;
	return plat::RemoveOwnLogFile(folder, name.c_str(), &refusal);
}

void XMacLogFile::ListNames(int folder, std::vector<std::string>& names)
{
	names.clear();
	std::vector<plat::FolderEntry> entries;
	plat::ListFolder(folder, entries);
	for (plat::FolderEntry& entry : entries)
		names.push_back(std::move(entry.name));
}

bool XMacLogFile::StandsAt(int folder, const std::string& name, int descriptor)
{
	return plat::IsEntryAt(descriptor, folder, name.c_str());
}

int XMacLogFile::GetStatus(int descriptor, Status* status)
{
	plat::OpenFileStatus found;
	if (const int error = plat::GetOpenFileStatus(descriptor, &found))
		return error;
	status->size = found.size;
	// A file still open but unlinked from every name has no links left.
	status->removed = found.links == 0;
	return 0;
}

int XMacLogFile::Append(int descriptor, const void* bytes, size_t size, bool* cut)
{
	return plat::AppendLines(descriptor, bytes, size, cut);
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
