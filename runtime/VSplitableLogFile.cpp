#include "runtime/VSplitableLogFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "kernel/intl/VTextConverters.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/mac/XMacLogFile.h"

namespace velk {

namespace {

// The longest a write goes without a look at the file before it: a log that writes seldom looks before each
// write, one that writes often once in many.
constexpr uint64_t kLookIntervalMs = 10;

// How many numbers an opening passes over at most, each taken by something that is not the log's.
constexpr int32 kNumbersPassedOver = 65536;

const char* RefusalText(XMacLogFile::ERefusal refusal)
{
	switch (refusal)
	{
		case XMacLogFile::eLink:
			return "a symbolic link";
		case XMacLogFile::eNotAFile:
			return "not a plain file";
		case XMacLogFile::eOtherOwner:
			return "another user's";
		case XMacLogFile::eSeveralNames:
			return "a file with several names";
		case XMacLogFile::eWritableByOthers:
			return "a file others may write";
		default:
			return "not a log file made there";
	}
}

}  // namespace

const int32 VSplitableLogFile::sDefaultMaxLogsToKeep = 50;

VSplitableLogFile::VSplitableLogFile(VFolder* folder, const VString& name, int32 number, bool)
: fFolder(folder), fName(name), fNumber(number), fMaxLogsToKeep(sDefaultMaxLogsToKeep), fCharSet(kCharSet_UTF8),
  fConverter(fCharSet, eCRM_NONE)
{
	if (fFolder != nullptr)
		fFolder->Retain();
}

VSplitableLogFile::~VSplitableLogFile()
{
	Close();
	if (fFolderDescriptor >= 0)
		XMacLogFile::Close(fFolderDescriptor);
	if (fFolder != nullptr)
		fFolder->Release();
}

bool VSplitableLogFile::Open(bool overwrite, bool)
{
	return _Open(overwrite);
}

bool VSplitableLogFile::_Open(bool overwrite)
{
	if (fDescriptor >= 0)
		return true;
	fPending.clear();
	fWritten = 0;
	fLineEnd = 0;
	fLineEnded = false;
	fOpenError = _OpenDescriptor(fNumber, overwrite);
	if (fOpenError != 0)
		return false;
	if (fPending.capacity() < kPendingCapacity)
	{
		try
		{
			fPending.reserve(kPendingCapacity);
		}
		catch (const std::bad_alloc&)
		{
			// Texts are then written one by one.
		}
	}
	if (!fHeader.IsEmpty())
		_Write(fHeader);
	fJustOpened = true;
	return true;
}

int VSplitableLogFile::_OpenFolder()
{
	if (fFolderDescriptor >= 0)
		return 0;
	if (fFolder == nullptr)
		return EINVAL;
	VString path;
	{
		// The log is no place for the errors of its own making.
		StErrorContextInstaller scope(false, true);
		fFolder->GetPlatformPath(path, FPS_POSIX);
	}
	if (path.IsEmpty())
		return EINVAL;
	fRefusedLink.clear();
	return XMacLogFile::OpenFolder(to_string(path), &fFolderDescriptor, &fRefusedLink);
}

int VSplitableLogFile::_OpenDescriptor(int32 from, bool overwrite)
{
	if (const int error = _OpenFolder())
		return error;
	std::vector<VString> passed;
	int error = EEXIST;
	for (int64 number = from; error == EEXIST && number < int64(from) + kNumbersPassedOver && number > 0 && number <= INT32_MAX; ++number)
	{
		VString fileName;
		BuildLogFileNameWithExt(fName, int32(number), fExtension, fileName);
		int descriptor = -1;
		bool made = false;
		XMacLogFile::ERefusal refusal = XMacLogFile::eNone;
		error = XMacLogFile::OpenFile(fFolderDescriptor, to_string(fileName), overwrite, &descriptor, &made, &refusal);
		if (error == 0)
		{
			fDescriptor = descriptor;
			fLineCut = false;
			fNumber = int32(number);
		}
		else if (error == EEXIST)
		{
			passed.push_back(VString().AppendPrintf("The entry '%S' is not this log's file (%s): it is left as it is",
				&fileName, RefusalText(refusal)));
		}
	}
	if (error != 0)
		return error;
	if (!passed.empty())
	{
		VString fileName;
		GetCurrentFileName(fileName);
		for (VString& notice : passed)
		{
			notice.AppendPrintf(", and the log goes on in '%S'", &fileName);
			fNotices.push_back(notice);
		}
	}
	fLookedAt = XMacLogFile::NowMilliseconds();
	// The split is decided on the position, which starts at the end of what is there.
	XMacLogFile::Status status;
	const uint64_t size = XMacLogFile::GetStatus(fDescriptor, &status) == 0 ? status.size : 0;
	fPosition = long(size) + long(fPending.size() - fWritten);
	return 0;
}

bool VSplitableLogFile::StandsAtItsName() const
{
	VString fileName;
	GetCurrentFileName(fileName);
	return fDescriptor >= 0 && XMacLogFile::StandsAt(fFolderDescriptor, to_string(fileName), fDescriptor);
}

void VSplitableLogFile::TakeNotices(std::vector<VString>& notices)
{
	notices.clear();
	notices.swap(fNotices);
}

bool VSplitableLogFile::Open(int32 number, bool overwrite)
{
	fNumber = number;
	return Open(overwrite);
}

void VSplitableLogFile::SetLogNumber(int32 number, bool overwrite)
{
	fNumber = number;
	if (fDescriptor >= 0)
	{
		Close();
		Open(overwrite);
	}
}

void VSplitableLogFile::Close()
{
	if (fDescriptor < 0)
		return;
	if (!fFooter.IsEmpty())
		_Write(fFooter);
	_EndLine(false);
	_WritePendingAndLook();
	if (fDescriptor >= 0)
		XMacLogFile::Close(fDescriptor);
	fDescriptor = -1;
	fPending.clear();
	fWritten = 0;
	fLineEnd = 0;
}

void VSplitableLogFile::Flush()
{
	if (fDescriptor < 0)
		return;
	_EndLine(true);
	_WritePending();
}

int32 VSplitableLogFile::CheckLogSize()
{
	if (fDescriptor < 0 || fPosition < kSplitPosition)
		return 0;
	_WritePendingAndLook();
	if (fDescriptor < 0 || fPosition < kSplitPosition)
		return 0;
	if (!fFooter.IsEmpty())
		_Write(fFooter);
	// Another writer of the file goes on after the last line: it leaves ended.
	_EndLine(false);
	_WritePending();
	if (fDescriptor < 0)
		return 0;
	// Closed once the next one is open.
	const int leaving = fDescriptor;
	fDescriptor = -1;
	const int32 next = fNumber + 1;
	if (fMaxLogsToKeep > 0 && fNumber >= fMaxLogsToKeep)
		_DeleteNumber(next - fMaxLogsToKeep);
	fNumber = next;
	_Open(false);
	XMacLogFile::Close(leaving);
	return fNumber;
}

void VSplitableLogFile::_DeleteNumber(int32 number)
{
	// A file that cannot go stays behind, as does anything that is not the log's: the log goes on.
	VString fileName;
	BuildLogFileNameWithExt(fName, number, fExtension, fileName);
	XMacLogFile::RemoveFile(fFolderDescriptor, to_string(fileName));
}

void VSplitableLogFile::AppendString(const char* text, size_t length)
{
	CheckLogSize();
	if (fDescriptor < 0)
		return;
	CheckEndOfLine();
	_Put(text, length);
}

void VSplitableLogFile::AppendString(const char* text)
{
	AppendString(text, std::char_traits<char>::length(text));
}

void VSplitableLogFile::AppendString(const VString& text)
{
	CheckLogSize();
	if (fDescriptor < 0)
		return;
	CheckEndOfLine();
	_Write(text);
}

void VSplitableLogFile::AppendFormattedString(const char* format, ...)
{
	CheckLogSize();
	if (fDescriptor < 0)
		return;
	CheckEndOfLine();
	char small[512];
	va_list arguments;
	va_start(arguments, format);
	va_list again;
	va_copy(again, arguments);
	const int length = std::vsnprintf(small, sizeof(small), format, arguments);
	va_end(arguments);
	if (length >= 0 && size_t(length) < sizeof(small))
	{
		_Put(small, size_t(length));
	}
	else if (length > 0)
	{
		std::string text;
		try
		{
			text.resize(size_t(length) + 1);
		}
		catch (const std::bad_alloc&)
		{
			text.clear();
		}
		if (!text.empty() && std::vsnprintf(text.data(), text.size(), format, again) == length)
			_Put(text.data(), size_t(length));
		else if (fWriteError == 0)
			fWriteError = ENOMEM;
	}
	va_end(again);
}

void VSplitableLogFile::CheckEndOfLine()
{
	const bool none = fJustOpened || fLineEnded;
	fJustOpened = false;
	fLineEnded = false;
	if (!none && !fLineSeparator.IsEmpty() && fDescriptor >= 0)
		_Write(fLineSeparator);
}

void VSplitableLogFile::_EndLine(bool flushing)
{
	if (fDescriptor < 0 || fLineEnd == fPending.size())
		return;
	const int32 length = fLineSeparator.GetLength();
	if (length > 0 && fLineSeparator.GetUniChar(length) == u'\n')
	{
		_Write(fLineSeparator);
		fLineEnded = true;
	}
	else if (!flushing)
	{
		_Put("\n", 1);
	}
}

void VSplitableLogFile::_Write(const VString& text)
{
	const char* bytes = fConverter.ConvertString(text);
	_Put(bytes, fConverter.GetSize());
}

void VSplitableLogFile::_Put(const char* bytes, size_t length)
{
	if (fPending.capacity() - fPending.size() < length)
	{
		// Room is made once what was written is confirmed.
		_WritePendingAndLook();
		if (fDescriptor < 0)
			return;
	}
	const size_t at = fPending.size();
	bool waits = length < size_t(kSplitPosition);
	if (waits)
	{
		try
		{
			fPending.append(bytes, length);
		}
		catch (const std::bad_alloc&)
		{
			waits = false;
		}
	}
	if (!waits)
	{
		// A text as long as a whole file, or no room for it to wait: it goes at once, after all that waits,
		// as it stands.
		fLineEnd = uint32_t(fPending.size());
		_WritePending();
		if (fDescriptor >= 0)
			_WriteOut(bytes, length);
		return;
	}
	fPosition += long(length);
	const size_t end = std::string_view(bytes, length).rfind('\n');
	if (end != std::string_view::npos)
		fLineEnd = uint32_t(at + end + 1);
	else if (fPending.size() - fLineEnd >= size_t(kSplitPosition))
		fLineEnd = uint32_t(fPending.size());  // a line longer than a whole file goes as it stands
	// A text longer than may wait goes at once, with the whole lines before it.
	if (fPending.size() - fWritten >= kPendingCapacity)
		_WritePending();
}

void VSplitableLogFile::_WritePendingAndLook()
{
	_WritePending();
	if (fDescriptor >= 0)
		_Look();
}

void VSplitableLogFile::_WritePending()
{
	if (fWritten == fLineEnd)
		return;
	if (XMacLogFile::NowMilliseconds() - fLookedAt >= kLookIntervalMs)
		_Look();
	if (fDescriptor < 0)
		return;
	// Whole lines only: another writer's line may follow at once.
	const size_t waiting = fLineEnd - fWritten;
	// Counted again once written.
	fPosition -= long(waiting);
	if (_WriteOut(fPending.data() + fWritten, waiting))
	{
		fWritten = fLineEnd;
	}
	else
	{
		fPending.erase(fWritten, waiting);
		fLineEnd = uint32_t(fWritten);
	}
}

bool VSplitableLogFile::_WriteOut(const char* bytes, size_t length)
{
	int error = 0;
	bool cut = false;
	if (fLineCut)
	{
		error = XMacLogFile::Append(fDescriptor, "\n", 1, &cut);
		if (error == 0)
		{
			fLineCut = false;
			fPosition += 1;
		}
	}
	if (error == 0)
		error = XMacLogFile::Append(fDescriptor, bytes, length, &cut);
	if (error != 0)
	{
		fLineCut = fLineCut || cut;
		if (fWriteError == 0)
			fWriteError = error;
		return false;
	}
	fPosition += long(length);
	return true;
}

void VSplitableLogFile::_Look()
{
	fLookedAt = XMacLogFile::NowMilliseconds();
	XMacLogFile::Status status;
	const bool looked = XMacLogFile::GetStatus(fDescriptor, &status) == 0;
	if (looked && status.removed)
	{
		// Rotated away by another log of the name, deleted, or replaced: the log goes on in the highest number
		// there is (with no header: this is no new log), or past it when that is not this log's file.
		const int32 highest = _FindHighestNumber();
		XMacLogFile::Close(fDescriptor);
		fDescriptor = -1;
		if (const int error = _OpenDescriptor(highest > 0 ? highest : fNumber, false))
		{
			if (fWriteError == 0)
				fWriteError = error;
			fPending.clear();
			fWritten = 0;
			fLineEnd = 0;
			return;
		}
		// Everything written since the last look went with the file removed: the file the log goes on in was
		// never written by it, and a copy of the removed one is never gone on in.
		if (fWritten > 0)
			_WriteOut(fPending.data(), fWritten);
	}
	else if (looked)
	{
		// Other writers of the file may have made it longer than what this one wrote.
		const long known = long(status.size) + long(fPending.size() - fWritten);
		fPosition = std::max(fPosition, known);
	}
	fPending.erase(0, fWritten);
	fLineEnd -= uint32_t(fWritten);
	fWritten = 0;
}

void VSplitableLogFile::GetCurrentFileName(VString& out) const
{
	BuildLogFileNameWithExt(fName, fNumber, fExtension, out);
}

void VSplitableLogFile::GetFolderPath(VFilePath& out) const
{
	if (fFolder != nullptr)
		out = fFolder->GetPath();
	else
		out.Clear();
}

void VSplitableLogFile::BuildLogFileName(const VString& name, int32 number, VString& out)
{
	BuildLogFileNameWithExt(name, number, VString::sEmpty, out);
}

void VSplitableLogFile::BuildLogFileNameWithExt(const VString& name, int32 number, const VString& extension, VString& out)
{
	out = name;
	out.AppendUniChar(u'_');
	out.AppendLong(number);
	if (extension.IsEmpty())
		out.AppendCString(".txt");
	else
		out.AppendUniChars(extension.GetCPointer(), extension.GetLength());
}

int VSplitableLogFile::ProbeFolder(VFolder* folder, std::string& refusedLink)
{
	VSplitableLogFile log(folder, VString("probe"), 1, false);
	const int error = log._OpenFolder();
	refusedLink = log.fRefusedLink;
	return error;
}

int32 VSplitableLogFile::FindHighestNumber(VFolder* folder, const VString& name, const VString& extension)
{
	if (folder == nullptr || name.IsEmpty())
		return 0;
	VSplitableLogFile log(folder, name, 1, false);
	log.SetExtension(extension);
	return log._OpenFolder() == 0 ? log._FindHighestNumber() : 0;
}

int32 VSplitableLogFile::_FindHighestNumber() const
{
	// The highest number, not the first gap: once rotation has deleted the oldest files, numbering starts
	// above a gap, and resuming below it would write into a file the next split passes.
	std::vector<std::string> names;
	XMacLogFile::ListNames(fFolderDescriptor, names);
	const std::string prefix = to_string(fName) + "_";
	const std::string suffix = fExtension.IsEmpty() ? std::string(".txt") : to_string(fExtension);
	int32 highest = 0;
	for (const std::string& entry : names)
	{
		if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0
			|| entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
			continue;
		// Only the names BuildLogFileNameWithExt makes: decimal digits without a leading zero.
		int64 number = 0;
		bool digits = entry[prefix.size()] != '0';
		for (size_t i = prefix.size(); digits && i < entry.size() - suffix.size(); ++i)
		{
			digits = entry[i] >= '0' && entry[i] <= '9';
			number = number * 10 + (entry[i] - '0');
			if (number >= INT32_MAX)
				digits = false;  // a number the split could not go beyond
		}
		if (digits && number > highest)
			highest = int32(number);
	}
	return highest;
}

}  // namespace velk
