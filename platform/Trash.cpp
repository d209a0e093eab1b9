#include "platform/Trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/MountTable.h"
#include "platform/ProcFiles.h"
#include "platform/ProvedEntries.h"
#include "platform/Rename.h"
#include "platform/StDescriptor.h"
#include "platform/TestFaults.h"
#include "platform/UnixRights.h"
#include "platform/UserFolders.h"

namespace plat {

namespace {

// The entry to trash: its folder (real path) and its own name, which is not resolved.
struct Item
{
	std::string folder;
	std::string name;
	std::string path;
	dev_t device = 0;
};

std::string Join(const std::string& folder, const std::string& name)
{
	return (folder == "/" ? std::string() : folder) + "/" + name;
}

// The entry's folder resolved and its device; with mayBeMissing, an entry that is not there takes its
// folder's device.
int ResolveItem(const char* path, Item& item, bool mayBeMissing = false)
{
	std::string text = path;
	while (text.size() > 1 && text.back() == '/')
		text.pop_back();
	const size_t slash = text.rfind('/');
	const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : text.substr(0, slash);
	item.name = slash == std::string::npos ? text : text.substr(slash + 1);
	if (item.name.empty() || item.name == "." || item.name == "..")
		return EINVAL;
	char resolved[PATH_MAX];
	if (realpath(folder.c_str(), resolved) == nullptr)
		return errno;
	item.folder = resolved;
	item.path = Join(item.folder, item.name);
	struct stat status;
	if (lstat(item.path.c_str(), &status) != 0)
	{
		if (!mayBeMissing || errno != ENOENT || stat(item.folder.c_str(), &status) != 0)
			return errno;
	}
	item.device = status.st_dev;
	return 0;
}

// Whether two existing folders are on one mount. The mount table tells bind mounts of one file system apart,
// which a rename cannot cross; without a table the devices decide.
bool OnSameMount(const std::string& first, dev_t firstDevice, const std::string& second, dev_t secondDevice)
{
	MountEntry firstMount;
	MountEntry secondMount;
	if (FindMountOfPath(first.c_str(), firstMount) == 0 && FindMountOfPath(second.c_str(), secondMount) == 0)
		return firstMount.mountId == secondMount.mountId && firstMount.mountPoint == secondMount.mountPoint;
	return firstDevice == secondDevice;
}

// The mount point holding folder: from the mount table, else the highest folder above it on its device.
std::string TopFolder(const std::string& folder, dev_t device)
{
	MountEntry mount;
	if (FindMountOfPath(folder.c_str(), mount) == 0)
		return mount.mountPoint;
	std::string top = folder;
	while (top != "/")
	{
		const size_t slash = top.rfind('/');
		const std::string parent = slash == 0 ? std::string("/") : top.substr(0, slash);
		struct stat status;
		if (stat(parent.c_str(), &status) != 0 || status.st_dev != device)
			break;
		top = parent;
	}
	return top;
}

// The folder that must exist for the home trash to be used: the home folder when the data home lies in
// it, else the data home's parent. A home that does not exist (HOME naming a missing folder) is never made.
std::string HomeTrashAnchor(const std::string& dataHome, const std::string& home)
{
	if (!home.empty())
		return home;
	const size_t slash = dataHome.rfind('/');
	return slash == 0 || slash == std::string::npos ? std::string("/") : dataHome.substr(0, slash);
}

// The home trash's path when the item is on its mount, else empty. Only a data home the user owns down to
// its home holds one (platform/UserFolders.h).
std::string HomeTrashFor(const Item& item)
{
	std::string dataHome;
	std::string home;
	if (GetOwnDataHome(false, dataHome, home) != 0)
		return std::string();
	const std::string homeTrash = dataHome + "/Trash";
	const std::string anchor = HomeTrashAnchor(dataHome, home);
	// The home trash may not exist yet: its nearest existing folder, the anchor at the highest, tells its
	// mount.
	std::string existing = homeTrash;
	struct stat status;
	bool found = false;
	while (!(found = stat(existing.c_str(), &status) == 0) && existing.size() > anchor.size())
	{
		const size_t slash = existing.rfind('/');
		existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
	}
	return found && OnSameMount(item.folder, item.device, existing, status.st_dev) ? homeTrash : std::string();
}

// The item's mount point, and its path relative to it as a volume trash records it.
std::string VolumeTopFor(const Item& item, std::string& recordedPath)
{
	const std::string top = TopFolder(item.folder, item.device);
	const std::string prefix = top == "/" ? top : top + "/";
	recordedPath = item.path.compare(0, prefix.size(), prefix) == 0 ? item.path.substr(prefix.size()) : item.path;
	return top;
}

// A trash opened and proved on its descriptors: files/ and info/ folders of the user's own, reached from
// the trash folder itself, never through a link.
struct ProvedTrash
{
	std::string path;
	StDescriptor files;
	StDescriptor info;
};

// Why a folder of a trash cannot be used, from its status: a link, no folder, or another user's.
TrashCause CauseOf(const struct stat& status)
{
	if (S_ISLNK(status.st_mode))
		return TrashCause::kLink;
	if (!S_ISDIR(status.st_mode))
		return TrashCause::kNotFolder;
	if (status.st_uid != geteuid())
		return TrashCause::kOtherOwner;
	return TrashCause::kNone;
}

int Refuse(TrashOutcome* outcome, int error, TrashCause cause, const std::string& trash)
{
	if (outcome != nullptr)
	{
		outcome->error = error;
		outcome->cause = cause;
		outcome->trash = trash;
	}
	return error;
}

// The errno a cause answers, as a check of the path answered it before.
int ErrorOf(TrashCause cause)
{
	return cause == TrashCause::kOtherOwner ? EPERM : ENOTDIR;
}

// Proves the folder open at descriptor, which path names, a folder of this user's.
int ProveOpened(int descriptor, const std::string& path, TrashOutcome* outcome)
{
	struct stat status;
	if (fstat(descriptor, &status) != 0)
		return Refuse(outcome, errno, TrashCause::kSystem, path);
	const TrashCause cause = CauseOf(status);
	if (cause != TrashCause::kNone)
		return Refuse(outcome, ErrorOf(cause), cause, path);
	return 0;
}

// Opens the folder name of the folder open at parent (made first, 0700, when create and it is missing),
// never through a link, and proves it a folder of this user's on its descriptor.
int OpenOwnFolder(int parent, const char* name, const std::string& path, bool create, StDescriptor& folder,
	TrashOutcome* outcome)
{
	// A folder made is proved the one made; one that stood already is proved this user's below.
	const int made = create ? MakeProvedFolder(parent, name, folder) : EEXIST;
	if (made != 0 && made != EEXIST)
		return Refuse(outcome, made, made == ESTALE ? TrashCause::kNotArrived : TrashCause::kSystem, path);
	if (made == 0)
		return 0;
	folder.Out() = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	struct stat status;
	if (folder.Get() < 0)
	{
		const int error = errno;
		if ((error == ELOOP || error == ENOTDIR) && fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
			return Refuse(outcome, ErrorOf(CauseOf(status)), CauseOf(status), path);
		return Refuse(outcome, error, TrashCause::kSystem, path);
	}
	return ProveOpened(folder.Get(), path, outcome);
}

// files/ and info/ of the trash open at trash.
int ProveParts(int trash, ProvedTrash& proved, bool create, TrashOutcome* outcome)
{
	if (int error = OpenOwnFolder(trash, "files", proved.path + "/files", create, proved.files, outcome))
		return error;
	return OpenOwnFolder(trash, "info", proved.path + "/info", create, proved.info, outcome);
}

// The home trash at path: the user's own data home may lead to it through a link, but the trash folder
// itself must be a folder of the user's.
int ProveHomeTrash(const std::string& path, ProvedTrash& proved, bool create, TrashOutcome* outcome)
{
	proved.path = path;
	StDescriptor trash;
	const int made = create ? MakeProvedFolder(path, trash) : EEXIST;
	if (made != 0 && made != EEXIST)
		return Refuse(outcome, made, made == ESTALE ? TrashCause::kNotArrived : TrashCause::kSystem, path);
	if (made == EEXIST)
		trash.Out() = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
	struct stat status;
	if (trash.Get() < 0)
	{
		const int error = errno;
		if (error == ENOTDIR && stat(path.c_str(), &status) == 0)
			return Refuse(outcome, ENOTDIR, TrashCause::kNotFolder, path);
		return Refuse(outcome, error, TrashCause::kSystem, path);
	}
	if (int error = ProveOpened(trash.Get(), path, outcome))
		return error;
	return ProveParts(trash.Get(), proved, create, outcome);
}

// Proves the folder of the user's open at trash, in a volume's trash, one a trash maker made: mode 0700 (where
// the file system keeps modes) and nothing in it but a trash's own entries. Another user who may write the
// volume's top (or the shared .Trash) can rename a folder of this user's there, never make one.
int ProveTrashMade(int trash, const std::string& path, TrashOutcome* outcome)
{
	struct stat status;
	if (fstat(trash, &status) != 0)
		return Refuse(outcome, errno, TrashCause::kSystem, path);
	std::string detail;
	if ((status.st_mode & 07777) != 0700 && !KeepsNoUnixRights(trash))
	{
		char mode[16];
		std::snprintf(mode, sizeof(mode), "mode %04o", unsigned(status.st_mode & 07777));
		detail = mode;
	}
	std::vector<FolderEntry> entries;
	if (detail.empty())
	{
		if (int error = ListFolder(trash, entries))
			return Refuse(outcome, error, TrashCause::kSystem, path);
	}
	for (const FolderEntry& entry : entries)
	{
		if (entry.name != "files" && entry.name != "info" && entry.name != "directorysizes" && entry.name != "expunged")
		{
			detail = "it holds '" + entry.name + "'";
			break;
		}
	}
	if (detail.empty())
		return 0;
	Refuse(outcome, EPERM, TrashCause::kNotTrash, path);
	if (outcome != nullptr)
		outcome->detail = detail;
	return EPERM;
}

// The shared .Trash of the volume whose top folder is open at top, when the administrator made one: root's,
// sticky and no link. Another user's could be renamed about, or opened to others, by that user.
bool OpenSharedTrash(int top, StDescriptor& shared)
{
	shared.Out() = openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	struct stat status;
	return shared.Get() >= 0 && fstat(shared.Get(), &status) == 0 && S_ISDIR(status.st_mode) &&
		(status.st_mode & S_ISVTX) != 0 && status.st_uid == 0;
}

// The trash of the volume whose mount point is top: the user's folder in the shared .Trash when there is a
// usable one, else the user's own .Trash-$uid.
int ProveVolumeTrash(const std::string& top, ProvedTrash& proved, bool create, TrashOutcome* outcome)
{
	StDescriptor topFolder(open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
	if (topFolder.Get() < 0)
		return Refuse(outcome, errno, TrashCause::kSystem, top);
	const std::string uid = std::to_string(geteuid());
	StDescriptor shared;
	if (OpenSharedTrash(topFolder.Get(), shared))
	{
		ProvedTrash candidate;
		candidate.path = Join(top, ".Trash") + "/" + uid;
		StDescriptor trash;
		if (OpenOwnFolder(shared.Get(), uid.c_str(), candidate.path, create, trash, nullptr) == 0 &&
			ProveTrashMade(trash.Get(), candidate.path, nullptr) == 0 &&
			ProveParts(trash.Get(), candidate, create, nullptr) == 0)
		{
			proved = std::move(candidate);
			return 0;
		}
	}
	const std::string own = ".Trash-" + uid;
	proved.path = Join(top, own);
	StDescriptor trash;
	if (int error = OpenOwnFolder(topFolder.Get(), own.c_str(), proved.path, create, trash, outcome))
		return error;
	if (int error = ProveTrashMade(trash.Get(), proved.path, outcome))
		return error;
	return ProveParts(trash.Get(), proved, create, outcome);
}

// The home trash when the item is on its mount; else the item's volume trash, with the item's path
// relative to that volume's top folder: made where missing, and proved.
int ChooseTrash(const Item& item, ProvedTrash& trash, std::string& recordedPath, TrashOutcome* outcome)
{
	// A file where the home trash should be makes it unusable (ENOTDIR), never a reason to trash the item
	// at its volume's top instead.
	const std::string homeTrash = HomeTrashFor(item);
	if (!homeTrash.empty())
	{
		std::string dataHome;
		std::string home;
		if (int error = GetOwnDataHome(true, dataHome, home))
			return Refuse(outcome, error, TrashCause::kSystem, homeTrash);
		recordedPath = item.path;
		return ProveHomeTrash(homeTrash, trash, true, outcome);
	}
	return ProveVolumeTrash(VolumeTopFor(item, recordedPath), trash, true, outcome);
}

// The path as the trash info records it: bytes other than unreserved URI characters and '/' as %XX.
std::string PercentEncoded(const std::string& path)
{
	static const char kHEX[] = "0123456789ABCDEF";
	std::string encoded;
	for (unsigned char c : path)
	{
		if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
			c == '~' || c == '/')
			encoded += char(c);
		else
		{
			encoded += '%';
			encoded += kHEX[c >> 4];
			encoded += kHEX[c & 15];
		}
	}
	return encoded;
}

std::string InfoText(const std::string& recordedPath)
{
	char date[32] = "";
	const time_t now = time(nullptr);
	struct tm local;
	if (localtime_r(&now, &local) != nullptr)
		strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
	return "[Trash Info]\nPath=" + PercentEncoded(recordedPath) + "\nDeletionDate=" + date + "\n";
}

// The name in the trash for attempt n (1, 2...): "a.txt", "a.2.txt"... cut so that the name with
// ".trashinfo" still fits a file name, never inside a UTF-8 sequence.
std::string TrashName(const std::string& name, unsigned attempt)
{
	constexpr size_t kLIMIT = NAME_MAX - sizeof(".trashinfo") + 1;
	const size_t dot = name.rfind('.');
	std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
	std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
	std::string number;
	if (attempt > 1)
	{
		number = ".";
		number += std::to_string(attempt);
	}
	if (stem.size() + number.size() + extension.size() <= kLIMIT)
		return stem + number + extension;
	if (number.size() + extension.size() + 1 > kLIMIT)
	{
		stem = name;
		extension.clear();
	}
	size_t keep = kLIMIT - number.size() - extension.size();
	while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
		--keep;
	return stem.substr(0, keep) + number + extension;
}

int WriteInfo(int descriptor, const std::string& text)
{
	size_t done = 0;
	while (done < text.size())
	{
		const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
		if (written < 0)
		{
			if (errno == EINTR)
				continue;
			return errno;
		}
		done += size_t(written);
	}
	return fsync(descriptor) == 0 ? 0 : errno;
}

// Makes the info file name in the folder open at info, holding text, for the item at path. Where the file
// system makes nameless files, it is written and flushed before it is linked at its name, which fails when
// the name is taken: a kill never leaves it there without its text. Elsewhere it is made at its name, then
// written. descriptor receives the file once it stands at name, with the write's error: 0; EEXIST when
// the name was taken (nothing made); else the errno.
int MakeInfo(int info, const char* name, const std::string& text, const std::string& path, StDescriptor& descriptor)
{
	StDescriptor nameless(openat(info, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
	if (nameless.Get() >= 0)
	{
		StopIfArmed("trash-info", path);
		if (int error = WriteInfo(nameless.Get(), text))
			return error;
		const int linked = LinkNameless(nameless.Get(), info, name);
		if (linked == 0)
			descriptor = std::move(nameless);
		if (linked == 0 || linked == EEXIST)
			return linked;
		// A nameless file that cannot be named: it is made at its name instead.
	}
	descriptor = StDescriptor(openat(info, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (descriptor.Get() < 0)
		return errno;
	StopIfArmed("trash-info", path);
	return WriteInfo(descriptor.Get(), text);
}

// A folder of the user's own that lacks its owner's write bit, given it through its descriptor for as long
// as the object lives: moving a folder to another parent rewrites its "..".
class StWritableEntry
{
public:
	explicit StWritableEntry(int entry)
	{
		struct stat status;
		if (entry < 0 || fstat(entry, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
			(status.st_mode & S_IWUSR) != 0)
			return;
		// The descriptor may be a path-only one, which fchmod refuses: the mode goes through its /proc name.
		fLink = "/proc/self/fd/" + std::to_string(entry);
		fMode = status.st_mode & 07777;
		fChanged = chmod(fLink.c_str(), fMode | S_IWUSR) == 0;
	}
	~StWritableEntry()
	{
		if (fChanged)
			chmod(fLink.c_str(), fMode);
	}
	StWritableEntry(const StWritableEntry&) = delete;
	StWritableEntry& operator=(const StWritableEntry&) = delete;

private:
	std::string fLink;
	mode_t fMode = 0;
	bool fChanged = false;
};

// The item named name in the folder open at folder, open at entry: its folder's path as the system names it
// now, and its device.
int ResolveOpenItem(int folder, const char* name, int entry, const char* path, Item& item)
{
	item.name = name;
	if (item.name.empty() || item.name == "." || item.name == ".." || item.name.find('/') != std::string::npos)
		return EINVAL;
	item.folder = PathOfDescriptor(folder);
	if (item.folder.empty())
	{
		char resolved[PATH_MAX];
		if (realpath(ParentFolderOf(path).c_str(), resolved) == nullptr)
			return errno;
		item.folder = resolved;
	}
	item.path = Join(item.folder, item.name);
	struct stat status;
	if (fstat(entry, &status) != 0)
		return errno;
	item.device = status.st_dev;
	return 0;
}

int Trash(int folder, const char* name, int entry, const char* path, TrashOutcome* outcome, const std::string& aside)
{
	Item item;
	if (int error = ResolveOpenItem(folder, name, entry, path, item))
		return Refuse(outcome, error, TrashCause::kSystem, std::string());
	// Only the entry proved: a name that leads elsewhere by now moves nothing.
	if (!IsEntryAt(entry, folder, name))
		return Refuse(outcome, ESTALE, TrashCause::kNotArrived, std::string());
	ProvedTrash trash;
	std::string recordedPath;
	if (int error = ChooseTrash(item, trash, recordedPath, outcome))
		return error;
	const StWritableEntry writable(entry);
	const std::string text = InfoText(recordedPath);
	for (unsigned attempt = 1; attempt <= 10000; ++attempt)
	{
		const std::string trashName = TrashName(item.name, attempt);
		const std::string infoName = trashName + ".trashinfo";
		// The info file is the reservation of the name: whoever makes it first owns it.
		StDescriptor descriptor;
		int error = MakeInfo(trash.info.Get(), infoName.c_str(), text, item.path, descriptor);
		if (error == EEXIST)
			continue;
		if (descriptor.Get() < 0)
			return Refuse(outcome, error, TrashCause::kSystem, trash.path);
		EntryIdentity info;
		const bool infoKnown = IdentityOfOpen(descriptor.Get(), info);
		const int closed = RetryingClose(descriptor.Release());
		if (error == 0)
			error = closed;
		const std::string target = trash.path + "/files/" + trashName;
		if (error == 0)
		{
			StopIfArmed("trash", item.path);
			// The info file reserves the name: where the file system refuses the no-replace flag (exFAT
			// through FUSE), the rename after a check is as safe as the swap's. What arrives is looked at:
			// another entry exchanged for this one meanwhile goes back.
			bool putBack = false;
			bool setAside = false;
			error = MoveChecked(NamedEntry{folder, item.name, item.path}, NamedEntry{trash.files.Get(), trashName, target}, entry, aside,
				putBack, setAside);
			if (error == ESTALE && !putBack && !setAside)
			{
				// Another user's entry that can go nowhere else stays here with the info file, which says truly
				// where it came from: never an item without its record.
				if (outcome != nullptr)
				{
					outcome->arrival = target;
					outcome->arrivalInTrash = true;
				}
				return Refuse(outcome, ESTALE, TrashCause::kNotArrived, target);
			}
			if (error == ESTALE && setAside && outcome != nullptr)
				outcome->arrival = Join(item.folder, aside);
			if (error == 0)
			{
				RecordCall("trash", item.path, target);
				if (outcome != nullptr)
				{
					*outcome = TrashOutcome();
					outcome->trash = trash.path;
					outcome->placed = target;
				}
				return 0;
			}
		}
		if (infoKnown)
			RemoveProvedEntry(trash.info.Get(), infoName.c_str(), info);
		// A file left in files/ without its info holds the name: take the next one.
		if (error != EEXIST)
			return Refuse(outcome, error, error == ESTALE ? TrashCause::kNotArrived : TrashCause::kSystem, target);
	}
	return Refuse(outcome, EEXIST, TrashCause::kSystem, trash.path);
}

// Removes from one trash, proved, the records of recordedPath whose item is missing, and the empty ones of
// the user's whose item is missing: through the trash's own folders, so that nothing outside them is read
// or removed.
int RemoveOrphansIn(const ProvedTrash& trash, const std::string& recordedPath)
{
	std::vector<FolderEntry> entries;
	if (int error = ListFolder(trash.info.Get(), entries))
		return error;
	const std::string wanted = PercentEncoded(recordedPath);
	constexpr char kSuffix[] = ".trashinfo";
	constexpr size_t kSuffixLength = sizeof(kSuffix) - 1;
	int result = 0;
	for (const FolderEntry& entry : entries)
	{
		const std::string& name = entry.name;
		if (name.size() <= kSuffixLength || name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) != 0)
			continue;
		struct stat status;
		if (fstatat(trash.files.Get(), name.substr(0, name.size() - kSuffixLength).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
			errno != ENOENT)
			continue;
		// A record is a small regular file of its own, never a link, never a pipe that would hold the read.
		StDescriptor record(openat(trash.info.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
		std::string text(65536, '\0');
		ssize_t length = -1;
		if (record.Get() >= 0 && fstat(record.Get(), &status) == 0 && S_ISREG(status.st_mode))
			length = read(record.Get(), text.data(), text.size());
		text.resize(size_t(std::max<ssize_t>(length, 0)));
		// An empty record of the user's names nothing: a trasher killed between making it and writing it left
		// it, where the file system makes no nameless files to write it in first.
		const bool empty = length == 0 && status.st_size == 0 && status.st_uid == geteuid();
		std::string recorded;
		if (!empty && (length <= 0 || !FindLineValue(text, "Path=", recorded) || recorded != wanted))
			continue;
		const int removed = RemoveProvedEntry(trash.info.Get(), name.c_str(), record.Get());
		if (removed == 0)
			RecordCall("unlink", trash.path + "/info/" + name);
		else if (removed != ENOENT && removed != ESTALE && result == 0)
			result = removed;
	}
	return result;
}

// The trashes that the entry at path would go to, none of them made and each proved: the home trash when
// the entry is on its mount, else those of its volume; recordedPath as those trashes record the entry.
std::vector<ProvedTrash> TrashesFor(const Item& item, std::string& recordedPath)
{
	std::vector<ProvedTrash> trashes;
	ProvedTrash trash;
	const std::string homeTrash = HomeTrashFor(item);
	if (!homeTrash.empty())
	{
		recordedPath = item.path;
		if (ProveHomeTrash(homeTrash, trash, false, nullptr) == 0)
			trashes.push_back(std::move(trash));
		return trashes;
	}
	const std::string top = VolumeTopFor(item, recordedPath);
	const std::string uid = std::to_string(geteuid());
	StDescriptor topFolder(open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
	if (topFolder.Get() < 0)
		return trashes;
	StDescriptor shared;
	StDescriptor sharedFolder;
	trash.path = Join(top, ".Trash") + "/" + uid;
	if (OpenSharedTrash(topFolder.Get(), shared) && OpenOwnFolder(shared.Get(), uid.c_str(), trash.path, false, sharedFolder, nullptr) == 0 &&
		ProveTrashMade(sharedFolder.Get(), trash.path, nullptr) == 0 && ProveParts(sharedFolder.Get(), trash, false, nullptr) == 0)
		trashes.push_back(std::move(trash));
	ProvedTrash own;
	StDescriptor ownFolder;
	own.path = Join(top, ".Trash-" + uid);
	if (OpenOwnFolder(topFolder.Get(), (".Trash-" + uid).c_str(), own.path, false, ownFolder, nullptr) == 0 &&
		ProveTrashMade(ownFolder.Get(), own.path, nullptr) == 0 && ProveParts(ownFolder.Get(), own, false, nullptr) == 0)
		trashes.push_back(std::move(own));
	return trashes;
}

// Calls act on each trash an item at path may have gone to, with the path its records name; answers the
// first error (nothing at path is none).
template <class Act>
int ForEachTrashOf(const char* path, Act act)
{
	Item item;
	if (int error = ResolveItem(path, item, true))
		return error == ENOENT || error == ENOTDIR ? 0 : error;
	std::string recordedPath;
	int result = 0;
	for (const ProvedTrash& trash : TrashesFor(item, recordedPath))
	{
		const int error = act(trash, recordedPath);
		if (result == 0)
			result = error;
	}
	return result;
}

int RemoveOrphans(const char* path)
{
	return ForEachTrashOf(path, [](const ProvedTrash& trash, const std::string& recordedPath) {
		return RemoveOrphansIn(trash, recordedPath);
	});
}

int SyncTrashes(const char* path)
{
	return ForEachTrashOf(path, [](const ProvedTrash& trash, const std::string&) {
		int result = 0;
		for (const char* part : {"/files", "/info"})
		{
			const int error = SyncFolder((trash.path + part).c_str());
			if (result == 0)
				result = error;
		}
		return result;
	});
}

}  // namespace

int RemoveOrphanTrashRecords(const char* path)
{
	try
	{
		return RemoveOrphans(path);
	}
	catch (const std::bad_alloc&)
	{
		return ENOMEM;
	}
}

int SyncTrashFor(const char* path)
{
	try
	{
		return SyncTrashes(path);
	}
	catch (const std::bad_alloc&)
	{
		return ENOMEM;
	}
}

int MoveToTrashAt(int folder, const char* name, int entry, const char* path, TrashOutcome* outcome, const std::string& aside)
{
	if (outcome != nullptr)
		*outcome = TrashOutcome();
	try
	{
		return Trash(folder, name, entry, path, outcome, aside);
	}
	catch (const std::bad_alloc&)
	{
		return Refuse(outcome, ENOMEM, TrashCause::kSystem, std::string());
	}
}

int MoveToTrash(const char* path)
{
	try
	{
		std::string text = path;
		while (text.size() > 1 && text.back() == '/')
			text.pop_back();
		const size_t slash = text.rfind('/');
		const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
		if (name.empty() || name == "." || name == "..")
			return EINVAL;
		StDescriptor folder(open(ParentFolderOf(text).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
		if (folder.Get() < 0)
			return errno;
		// The entry itself, a link not followed: what is moved is what was opened here.
		StDescriptor entry(openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
		if (entry.Get() < 0)
			return errno;
		return Trash(folder.Get(), name.c_str(), entry.Get(), text.c_str(), nullptr, std::string());
	}
	catch (const std::bad_alloc&)
	{
		return ENOMEM;
	}
}

}  // namespace plat
