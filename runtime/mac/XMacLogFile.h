// The platform half of a log file that several loggers of one user may share: the folder held open for its
// files, the making of a file and the proof that lets one be opened again (platform/LogFiles.h), a
// descriptor that appends whole batches at the file's end, and a look at the file (its size, whether it was
// removed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk {

class XMacLogFile
{
public:
	XMacLogFile() = delete;

	// A look at an open log file.
	struct Status
	{
		uint64_t size = 0;  // with what every writer appended
		bool removed = false;  // no name leads to the file any more
	};

	// Why an entry at a log name is not this log's (plat::LogEntryRefusal).
	enum ERefusal
	{
		eNone,
		eLink,
		eNotAFile,
		eOtherOwner,
		eSeveralNames,
		eWritableByOthers,
		eNotMarked,
	};

	// Opens the log folder at path (POSIX); another user's link on the way is refused with EACCES and
	// named in refusedLink. Answers 0 or the errno.
	static int OpenFolder(const std::string& path, int* folder, std::string* refusedLink);
	// Opens the log file name of folder for appending: made when nothing stands at name (made is then
	// true), else opened again when it proves a log file of this user made there, emptied with truncate.
	// EEXIST with refusal set when something else stands there, which is left as it was. Answers 0 or the
	// errno.
	static int OpenFile(int folder, const std::string& name, bool truncate, int* descriptor, bool* made, ERefusal* refusal);
	// Removes the log file name of folder when it proves this user's. Answers 0 or the errno.
	static int RemoveFile(int folder, const std::string& name);
	// The names in the folder; empty when it cannot be listed.
	static void ListNames(int folder, std::vector<std::string>& names);
	// Whether the file open at descriptor still stands at name in folder.
	static bool StandsAt(int folder, const std::string& name, int descriptor);
	// Answers 0 or the errno; status is written only on success.
	static int GetStatus(int descriptor, Status* status);
	// Writes all the bytes, whole lines, at once as far as the system allows; a part written before a
	// refusal is taken back where it can be, else cut says a part stays (plat::AppendLines). Answers 0 or
	// the errno.
	static int Append(int descriptor, const void* bytes, size_t size, bool* cut);
	static void Close(int descriptor);
	// Milliseconds of a monotonic clock cheap enough to read before every write, a few behind at most.
	static uint64_t NowMilliseconds();
};

}  // namespace velk
