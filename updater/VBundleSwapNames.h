// The names the updater gives its own entries beside a bundle, as the bytes of POSIX names: the journal
// ".<Name>.velk-update", the staging copy ".<Name>.velk-new-<pid>", and the numbered "<Stem>_old0001<.ext>"
// and "<Stem>_failed0001<.ext>". A form longer than a name may be (NAME_MAX; for the numbered ones, less the
// ".trashinfo" the Trash adds) carries the bundle's name cut short and followed by '~' and a checksum of the
// whole name, so it stays unique to its bundle and is recognised again. Also which names a record may hold.
#pragma once

#include <string>

namespace velk {

class VFilePath;

class VBundleSwapNames
{
public:
	// For the bundle whose POSIX name (its last path element, bytes as on disk) is bundle.
	explicit VBundleSwapNames(std::string bundle);

	const std::string& Bundle() const { return fBundle; }
	std::string Journal() const;
	// ".<Name>.velk-new-", to which a process id is appended.
	std::string StagingPrefix() const;
	std::string Staging(int pid) const;
	// ".<Name>.velk-aside-<tag>": where another user's entry found at the journal's name is set aside.
	std::string SetAside(const std::string& tag) const;
	// "<Stem>_<suffix><counter, four digits><.ext>"; with an empty suffix there is no '_'.
	std::string Numbered(const std::string& suffix, int counter) const;
	// The counter of a name of that numbered form, -1 for another name.
	int CounterOf(const std::string& name, const std::string& suffix) const;
	// Whether name is a staging name of this bundle: the prefix and a process id.
	bool IsStaging(const std::string& name) const;
	// Whether a record may name the entry: the bundle's own name, a staging name, or an "old" or "failed"
	// numbered name of this bundle. "." and "..", and anything with a '/' or a NUL, never are.
	bool IsOwnName(const std::string& name) const;

	// The POSIX name of the entry at path (the bytes of its last element); empty for an invalid path.
	static std::string NameOf(const VFilePath& path);
	// The POSIX path of the folder that holds the entry at path, without a trailing '/'.
	static std::string FolderOf(const VFilePath& path);
	// The entry named name in the folder that holds bundle; invalid for a name that is empty, "." or "..",
	// holds a '/', or is no text this platform's paths can carry.
	static VFilePath Beside(const VFilePath& bundle, const std::string& name, bool folder = true);

private:
	// text, cut to leave room for extra bytes in a name, and then marked with the checksum of fBundle.
	std::string _Fitted(const std::string& text, size_t extra) const;
	// "." + fBundle fitted + mark, with room left for extra bytes after it.
	std::string _Hidden(const std::string& mark, size_t extra) const;

	std::string fBundle;
	std::string fStem;
	std::string fExtension;  // with its '.', or empty
};

}  // namespace velk
