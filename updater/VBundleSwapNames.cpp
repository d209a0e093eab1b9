#include "updater/VBundleSwapNames.h"

#include <cstdio>
#include <cstdlib>

#include "files/VFilePath.h"
#include "files/mac/XMacFilePath.h"
#include "kernel/strings/VString.h"

namespace velk {

namespace {

constexpr size_t kLongestName = 255;  // NAME_MAX of the file systems the updater runs on
constexpr const char* kStagingMark = ".velk-new-";
constexpr const char* kJournalMark = ".velk-update";
constexpr const char* kAsideMark = ".velk-aside-";
constexpr size_t kChecksumLength = 9;  // '~' and eight hexadecimal digits
// A numbered name leaves room for the ".trashinfo" that the Trash's record of the old bundle adds to it.
constexpr size_t kTrashRecordRoom = 10;

// FNV-1a, 32 bits: only there to tell apart two long names that share their beginning.
unsigned Checksum(const std::string& text)
{
	unsigned hash = 2166136261u;
	for (unsigned char c : text)
	{
		hash ^= c;
		hash *= 16777619u;
	}
	return hash;
}

// text cut to at most length bytes, never inside a UTF-8 sequence, so that the name stays text.
std::string CutText(const std::string& text, size_t length)
{
	if (text.size() <= length)
		return text;
	while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
		--length;
	return text.substr(0, length);
}

bool AllDigits(const std::string& text, size_t from, size_t to)
{
	if (from >= to)
		return false;
	for (size_t i = from; i < to; ++i)
	{
		if (text[i] < '0' || text[i] > '9')
			return false;
	}
	return true;
}

}  // namespace

VBundleSwapNames::VBundleSwapNames(std::string bundle)
	: fBundle(std::move(bundle))
{
	const size_t dot = fBundle.rfind('.');
	if (dot != std::string::npos && dot > 0)
	{
		fStem = fBundle.substr(0, dot);
		fExtension = fBundle.substr(dot);
	}
	else
		fStem = fBundle;
}

std::string VBundleSwapNames::_Fitted(const std::string& text, size_t extra) const
{
	if (text.size() + extra <= kLongestName)
		return text;
	const size_t room = kLongestName > extra + kChecksumLength ? kLongestName - extra - kChecksumLength : 0;
	char mark[kChecksumLength + 1];
	std::snprintf(mark, sizeof(mark), "~%08x", Checksum(fBundle));
	std::string fitted = CutText(text, room);
	fitted += mark;
	return fitted;
}

// '.', the bundle's name fitted to leave room for the mark and extra bytes, then the mark; appended piece
// by piece into one string, as a name is built everywhere here.
std::string VBundleSwapNames::_Hidden(const std::string& mark, size_t extra) const
{
	std::string name(1, '.');
	name += _Fitted(fBundle, 1 + mark.size() + extra);
	name += mark;
	return name;
}

std::string VBundleSwapNames::Journal() const
{
	return _Hidden(kJournalMark, 0);
}

std::string VBundleSwapNames::SetAside(const std::string& tag) const
{
	std::string name = _Hidden(kAsideMark, tag.size());
	name += tag;
	return name;
}

std::string VBundleSwapNames::StagingPrefix() const
{
	// Room for the longest process id (ten digits).
	return _Hidden(kStagingMark, 10);
}

std::string VBundleSwapNames::Staging(int pid) const
{
	return StagingPrefix() + std::to_string(pid);
}

std::string VBundleSwapNames::Numbered(const std::string& suffix, int counter) const
{
	char digits[16];
	std::snprintf(digits, sizeof(digits), "%04d", counter);
	std::string tail;
	if (!suffix.empty())
	{
		tail += '_';
		tail += suffix;
	}
	tail += digits;
	tail += fExtension;
	std::string name = _Fitted(fStem, tail.size() + kTrashRecordRoom);
	name += tail;
	return name;
}

int VBundleSwapNames::CounterOf(const std::string& name, const std::string& suffix) const
{
	std::string head = _Fitted(fStem, (suffix.empty() ? 0 : suffix.size() + 1) + 4 + fExtension.size() + kTrashRecordRoom);
	if (!suffix.empty())
	{
		head += '_';
		head += suffix;
	}
	if (name.size() != head.size() + 4 + fExtension.size() || name.compare(0, head.size(), head) != 0 ||
		name.compare(head.size() + 4, std::string::npos, fExtension) != 0 || !AllDigits(name, head.size(), head.size() + 4))
		return -1;
	return std::atoi(name.substr(head.size(), 4).c_str());
}

bool VBundleSwapNames::IsStaging(const std::string& name) const
{
	const std::string prefix = StagingPrefix();
	return name.size() <= prefix.size() + 10 && name.compare(0, prefix.size(), prefix) == 0 &&
		AllDigits(name, prefix.size(), name.size());
}

bool VBundleSwapNames::IsOwnName(const std::string& name) const
{
	if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
		name.find('\0') != std::string::npos)
		return false;
	return name == fBundle || IsStaging(name) || CounterOf(name, "old") > 0 || CounterOf(name, "failed") > 0;
}

std::string VBundleSwapNames::NameOf(const VFilePath& path)
{
	std::string system = XMacFilePath::ToSystemFolderPath(path);
	const size_t slash = system.rfind('/');
	return slash == std::string::npos || system.size() < 2 ? std::string() : system.substr(slash + 1);
}

std::string VBundleSwapNames::FolderOf(const VFilePath& path)
{
	const std::string system = XMacFilePath::ToSystemFolderPath(path);
	const size_t slash = system.rfind('/');
	return slash == std::string::npos ? std::string() : system.substr(0, slash);
}

VFilePath VBundleSwapNames::Beside(const VFilePath& bundle, const std::string& name, bool folder)
{
	const std::string system = XMacFilePath::ToSystemFolderPath(bundle);
	const size_t slash = system.rfind('/');
	const VString text(name.c_str());
	// Only a name whose bytes are text: anything else would come back as another name.
	if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || slash == std::string::npos ||
		to_string(text) != name)
		return VFilePath();
	std::string full = system.substr(0, slash + 1) + name;
	if (folder)
		full += "/";
	return VFilePath(VString(full.c_str()), FPS_POSIX);
}

}  // namespace velk
