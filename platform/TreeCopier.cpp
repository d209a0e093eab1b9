// The walk that copies a whole folder tree, and the calls of TreeCopy.h built on it: tree copies and the
// moves that copy across file systems.
#include "platform/TreeCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CopyHolders.h"
#include "platform/EntryCopy.h"
#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/ProvedEntries.h"
#include "platform/Rename.h"
#include "platform/StDescriptor.h"
#include "platform/TreeRemoval.h"

namespace plat {

namespace {

using namespace copying;

constexpr unsigned kMaxWorkers = 4;
// How often one name may turn into another kind of entry under the walk before the copy gives up on it.
constexpr int kKindChanges = 8;

// 0 when path is a folder (not a link to one) with nothing in it; else ENOTDIR, ENOTEMPTY or the errno of
// the failed call.
int IsEmptyFolderAt(int folder)
{
	std::vector<FolderEntry> entries;
	int result = ListFolder(folder, entries);
	if (result == 0 && !entries.empty())
		result = ENOTEMPTY;
	return result;
}

int IsEmptyFolder(const std::string& path)
{
	const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (folder < 0)
		return errno == ELOOP ? ENOTDIR : errno;
	const int result = IsEmptyFolderAt(folder);
	close(folder);
	return result;
}

std::string Join(const std::string& folder, const std::string& name)
{
	return folder.empty() ? name : folder + "/" + name;
}

constexpr size_t kNoFolder = size_t(-1);
// Entries whose path below the top is longer are reached name by name from their folder: a path handed to
// the system, even through /proc/self/fd, must stay under PATH_MAX.
constexpr size_t kShortPath = 3072;
// How much of a long path one open below a folder takes.
constexpr size_t kPathStep = 2048;
// How many folders with sub-folders still to enter the walk keeps open at most; those above are closed
// and opened again through "..".
constexpr size_t kHeldFolders = 64;

// Where an entry lives: its device and inode.
struct Identity
{
	dev_t fDevice = 0;
	ino_t fInode = 0;

	bool operator<(const Identity& other) const
	{
		return fDevice != other.fDevice ? fDevice < other.fDevice : fInode < other.fInode;
	}
};

// An entry of a tree by its folder and name, as the walk found it.
struct Entry
{
	size_t fFolder;  // the index of the folder holding it in the copy's folders, kNoFolder for the top
	std::string fName;
	std::string fRelative;  // the path below the top while short, "" for the top and for a long path
	bool fLong;
	struct stat fStatus;
	std::string fLinkText;  // a link's
};

// 0 when the folder open at descriptor has the identity wanted; else ESTALE (it was moved or replaced since).
int CheckIdentity(int descriptor, const Identity& wanted)
{
	struct stat status;
	if (fstat(descriptor, &status) != 0)
		return errno;
	return status.st_dev == wanted.fDevice && status.st_ino == wanted.fInode ? 0 : ESTALE;
}

// Opens the folder above the one open at folder, through "..", checked to be the folder expected.
int OpenParentFolder(int folder, const Identity& wanted, int flags, int& descriptor)
{
	descriptor = openat(folder, "..", flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (descriptor < 0)
		return errno;
	const int error = CheckIdentity(descriptor, wanted);
	if (error != 0)
	{
		close(descriptor);
		descriptor = -1;
	}
	return error;
}

// Reaches the folders of one tree (the source or the copy) by their index, from the tree's top: below the
// top in one open while the folder's path is short, else from the folder reached last (one name down or
// ".." up, checked by identity) or name by name from its nearest short ancestor. Keeps the last folder
// reached open; one per thread.
class FolderReach
{
public:
	FolderReach(const std::vector<Entry>& folders, const std::vector<Identity>& identities, int top)
		: fFolders(folders)
		, fIdentities(identities)
		, fTop(top)
	{
	}

	~FolderReach()
	{
		Drop();
	}

	FolderReach(const FolderReach&) = delete;
	FolderReach& operator=(const FolderReach&) = delete;

	// at: the folder index open, valid until the next call. 0 or the errno of the open that failed.
	int Reach(size_t index, int& at)
	{
		if (index == 0)
		{
			at = fTop;
			return 0;
		}
		if (index == fIndex)
		{
			at = fHeld;
			return 0;
		}
		const Entry& folder = fFolders[index];
		int next = -1;
		int error = 0;
		if (!folder.fLong)
			error = OpenBelow(fTop, folder.fRelative.c_str(), O_PATH | O_DIRECTORY, 0, next);
		else if (fIndex != kNoFolder && folder.fFolder == fIndex)
			error = OpenBelow(fHeld, folder.fName.c_str(), O_PATH | O_DIRECTORY, 0, next);
		else if (fIndex != kNoFolder && fFolders[fIndex].fFolder == index && index < fIdentities.size())
			error = OpenParentFolder(fHeld, fIdentities[index], O_PATH, next);
		else
			error = ReachByNames(index, next);
		Drop();
		if (error != 0)
			return error;
		fHeld = next;
		fIndex = index;
		at = next;
		return 0;
	}

private:
	void Drop()
	{
		if (fHeld >= 0)
			close(fHeld);
		fHeld = -1;
		fIndex = kNoFolder;
	}

	int ReachByNames(size_t index, int& descriptor)
	{
		std::vector<size_t> chain;  // from the folder up to, not including, its nearest short ancestor
		size_t at = index;
		for (; at != 0 && fFolders[at].fLong; at = fFolders[at].fFolder)
			chain.push_back(at);
		int current = -1;
		if (at != 0)
		{
			if (int error = OpenBelow(fTop, fFolders[at].fRelative.c_str(), O_PATH | O_DIRECTORY, 0, current))
				return error;
		}
		std::string step;
		for (auto name = chain.rbegin(); name != chain.rend(); ++name)
		{
			if (!step.empty())
				step += '/';
			step += fFolders[*name].fName;
			if (step.size() < kPathStep && name + 1 != chain.rend())
				continue;
			int next = -1;
			const int error = OpenBelow(current >= 0 ? current : fTop, step.c_str(), O_PATH | O_DIRECTORY, 0, next);
			if (current >= 0)
				close(current);
			if (error != 0)
				return error;
			current = next;
			step.clear();
		}
		descriptor = current;
		return 0;
	}

	const std::vector<Entry>& fFolders;
	const std::vector<Identity>& fIdentities;
	const int fTop;
	size_t fIndex = kNoFolder;
	int fHeld = -1;
};

// One copy of a folder tree. The walk lists the whole source first, relative to the folders it opened and
// never through a link, and writes nothing; it goes down and up with an explicit stack of the folders that
// still have sub-folders to enter, so that no depth of tree exhausts the thread's stack, and holds only a
// few of them open: the others are opened again through ".." and checked by identity. Then the folders,
// links and special files are made under the temporary root, relative to it; the files are copied on a few
// threads, largest first so that the big ones do not finish last on one thread, each opened below the
// source's top without following a link on the way; then links and folders get their metadata, once
// everything inside them is made. A copy not put into place is removed when the object goes.
class TreeCopier
{
public:
	enum class Placement
	{
		kRenamed,  // built aside, then renamed to to
		kInPlace,  // built at to itself
		kInto,  // built in the folder the caller holds open, which stays the caller's
		kBeside,  // built in a holder beside to and left there for the caller (TakeBuilt)
	};

	// from names the source; fromFolder, when not negative, is the source already open (the caller keeps it
	// open for the time of the copy), else from is opened, a final link followed. toFolder is the folder to
	// build in for kInto, to naming it.
	TreeCopier(const std::string& from, int fromFolder, const std::string& to, Placement placement = Placement::kRenamed,
		int toFolder = -1)
		: fFrom(from)
		, fGivenFolder(fromFolder)
		, fTo(to)
		, fPlacement(placement)
		, fGivenTo(toFolder)
	{
	}

	~TreeCopier()
	{
		if (!fBuilt.empty() && fBuiltFd >= 0)
			RemoveDeepEntries();
		if (!fBuilt.empty() && fBuiltFd >= 0 && fPlacement == Placement::kInto)
			RemoveBuiltContents(fBuiltFd, fBuilt);
		if (fBuiltFd >= 0)
			close(fBuiltFd);
		if (fFromFd >= 0)
			close(fFromFd);
		// The holder goes whole, through its own descriptor, with what was made in it.
		if (fHolder.IsMade())
			RemoveCopyHolder(fHolder);
		else if (!fBuilt.empty() && fPlacement != Placement::kInto)
			RemoveBuiltTree(fBuilt, fBuiltIdentity);
	}

	TreeCopier(const TreeCopier&) = delete;
	TreeCopier& operator=(const TreeCopier&) = delete;

	// Hands over the holder of a whole copy made beside its target (none until Run succeeded) and what the
	// copy is, without throwing.
	void TakeBuilt(CopyHolder& holder, EntryIdentity& identity) noexcept
	{
		if (fKept.empty())
			return;
		holder = std::move(fHolder);
		identity = fBuiltIdentity;
	}

	int Run(bool replace, std::string* failedPath)
	{
		// A folder of its own: the caller's is read by its own walk meanwhile.
		fFromFd = fGivenFolder >= 0 ? openat(fGivenFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : open(fFrom.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (fFromFd < 0)
			return Fail(errno, fFrom, failedPath);
		struct stat status;
		if (fstat(fFromFd, &status) != 0)
			return Fail(errno, fFrom, failedPath);
		struct stat existing;
		if (fPlacement != Placement::kInPlace && fPlacement != Placement::kInto && !replace && lstat(fTo.c_str(), &existing) == 0)
			return Fail(EEXIST, fTo, failedPath);
		fFolders.push_back(Entry{ kNoFolder, std::string(), std::string(), false, status, std::string() });
		if (int error = InjectedCopyFault(fFrom))
			return Fail(error, fFrom, failedPath);

		if (!Walk() || !RefuseCopyIntoSource())
			return fFailure.Report(failedPath);
		fSourceIdentities = SourceIdentities();
		int made = 0;
		if (fPlacement == Placement::kInto)
		{
			// Reached through the caller's descriptor only: never through the name, which may lead elsewhere.
			fBuiltFd = fcntl(fGivenTo, F_DUPFD_CLOEXEC, 0);
			made = fBuiltFd < 0 ? errno : IsEmptyFolderAt(fBuiltFd);
			if (made != 0)
				return Fail(made, fTo, failedPath);
			fBuilt = fTo;
		}
		else
		{
			if (fPlacement == Placement::kInPlace)
			{
				// A folder the caller made and holds open is reached through its descriptor only.
				if (fGivenTo >= 0)
				{
					fBuiltFd = fcntl(fGivenTo, F_DUPFD_CLOEXEC, 0);
					made = fBuiltFd < 0 ? errno : IsEmptyFolderAt(fBuiltFd);
				}
				else
					made = IsEmptyFolder(fTo);
				if (made == 0)
					fBuilt = fTo;
			}
			else if (fPlacement == Placement::kBeside)
			{
				// Made in a holder of its own, where no one else can rename it or what it replaces.
				StDescriptor folder;
				made = MakeCopyHolder(fTo, fHolder);
				if (made == 0)
					made = MakeProvedFolder(fHolder.folder.Get(), kHeldCopyName, folder);
				if (made == 0 && !IdentityOfOpen(folder.Get(), fBuiltIdentity))
					made = errno;
				if (made == 0)
				{
					fBuiltFd = folder.Release();
					fBuilt = fHolder.PathOf(kHeldCopyName);
				}
			}
			else
				made = CreateSibling(fTo, fBuilt, [this](const std::string& path) {
					// Known from now on by the folder made and proved, never again by its name.
					StDescriptor folder;
					if (int error = MakeProvedFolder(path, folder))
						return error;
					if (!IdentityOfOpen(folder.Get(), fBuiltIdentity))
						return errno;
					fBuiltFd = folder.Release();
					return 0;
				});
			if (made != 0)
			{
				fBuilt.clear();
				return Fail(made, fTo, failedPath);
			}
			if (fBuiltFd < 0)
				fBuiltFd = open(fBuilt.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (fBuiltFd < 0)
				return Fail(errno, fTo, failedPath);
			if (fPlacement == Placement::kInPlace && !IdentityOfOpen(fBuiltFd, fBuiltIdentity))
				return Fail(errno, fTo, failedPath);
		}

		if (MakeEntries())
			CopyFiles();
		if (!fFailure.HasFailed())
			CopyFilesThatChanged();
		if (!fFailure.HasFailed())
			MakeHardLinks();
		if (!fFailure.HasFailed())
			FinishLinksAndFolders();
		if (fFailure.HasFailed())
			return fFailure.Report(failedPath);
		if (fPlacement != Placement::kRenamed)
		{
			fKept = fBuilt;
			fBuilt.clear();
			return fFailure.Report(failedPath);
		}
		if (int error = RenameIntoPlace(fBuilt, fBuiltIdentity, fTo, replace))
			return Fail(error, fTo, failedPath);
		fBuilt.clear();
		// Some file systems (fusefat) lose a folder's contents when the folder is renamed: the copy is
		// checked at its place.
		fLostByRename = fFolders.size() > 1 || !fFiles.empty() || !fLinks.empty() || !fSpecials.empty();
		fLostByRename = fLostByRename && IsEmptyFolder(fTo) == 0;
		return fFailure.Report(failedPath);
	}

	// Whether the whole copy, renamed into place, shows nothing there.
	bool LostByRename() const
	{
		return fLostByRename;
	}

private:
	struct HardLink
	{
		Entry fFirstCopy;  // the entry's first name met
		Entry fEntry;
	};

	// A folder of the walk with sub-folders still to enter; its descriptor is -1 while closed.
	struct Frame
	{
		size_t fIndex;
		int fDescriptor;
		std::vector<std::string> fFolders;
		size_t fNext = 0;
	};

	int Fail(int error, const std::string& path, std::string* failedPath)
	{
		fFailure.Set(error, path);
		return fFailure.Report(failedPath);
	}

	// The path of the entry below the top, built from its folders when it is long.
	std::string RelativeOf(const Entry& entry) const
	{
		if (!entry.fLong)
			return entry.fRelative;
		std::vector<const std::string*> names{ &entry.fName };
		size_t size = entry.fName.size();
		for (size_t at = entry.fFolder; at != 0 && at != kNoFolder; at = fFolders[at].fFolder)
		{
			names.push_back(&fFolders[at].fName);
			size += fFolders[at].fName.size() + 1;
		}
		std::string path;
		path.reserve(size);
		for (auto name = names.rbegin(); name != names.rend(); ++name)
		{
			if (!path.empty())
				path += '/';
			path += **name;
		}
		return path;
	}

	std::string FromPath(const Entry& entry) const
	{
		return entry.fFolder == kNoFolder ? fFrom : fFrom + "/" + RelativeOf(entry);
	}

	std::string BuiltPath(const Entry& entry) const
	{
		return entry.fFolder == kNoFolder ? fBuilt : fBuilt + "/" + RelativeOf(entry);
	}

	Entry MakeEntry(size_t folder, const std::string& name) const
	{
		const Entry& holder = fFolders[folder];
		Entry entry{ folder, name, std::string(), holder.fLong, {}, std::string() };
		if (!entry.fLong)
		{
			entry.fRelative = Join(holder.fRelative, name);
			entry.fLong = entry.fRelative.size() > kShortPath;
			if (entry.fLong)
				entry.fRelative.clear();
		}
		return entry;
	}

	// Opens the entry as flags ask, through the folder reach of its tree where its path is long.
	static int OpenEntry(const Entry& entry, int top, FolderReach& reach, int flags, mode_t mode, int& descriptor)
	{
		if (!entry.fLong)
			return OpenBelow(top, entry.fRelative.c_str(), flags, mode, descriptor);
		int at = -1;
		if (int error = reach.Reach(entry.fFolder, at))
			return error;
		descriptor = openat(at, entry.fName.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
		return descriptor >= 0 ? 0 : errno;
	}

	// The folder holding the entry and the name to reach it by from there: the top and its short path, or
	// its folder reached and its name.
	static int Holder(const Entry& entry, int top, FolderReach& reach, int& at, const char*& name)
	{
		if (!entry.fLong)
		{
			at = top;
			name = entry.fRelative.c_str();
			return 0;
		}
		name = entry.fName.c_str();
		return reach.Reach(entry.fFolder, at);
	}

	std::vector<Identity> SourceIdentities() const
	{
		std::vector<Identity> identities;
		identities.reserve(fFolders.size());
		for (const Entry& folder : fFolders)
			identities.push_back(Identity{ folder.fStatus.st_dev, folder.fStatus.st_ino });
		return identities;
	}

	// A copy deeper than a path can name is taken back from the bottom up, by what it made, each entry
	// through its folder: a removal walk would have to descend it whole first. What is left (an entry made
	// meanwhile, a folder given its final mode already) the removal walk of the destructor takes.
	void RemoveDeepEntries() noexcept
	{
		try
		{
			if (std::none_of(fFolders.begin(), fFolders.end(), [](const Entry& folder) { return folder.fLong; }))
				return;
			FolderReach built(fFolders, fBuiltIdentities, fBuiltFd);
			auto remove = [&](const Entry& entry, int flags) {
				int at = -1;
				const char* name = nullptr;
				if (Holder(entry, fBuiltFd, built, at, name) == 0)
					unlinkat(at, name, flags);
			};
			for (const std::vector<Entry>* entries : { &fFiles, &fLinks, &fSpecials })
			{
				for (const Entry& entry : *entries)
					remove(entry, 0);
			}
			for (const HardLink& hardLink : fHardLinks)
				remove(hardLink.fEntry, 0);
			for (size_t i = fBuiltIdentities.size(); i-- > 1;)
			{
				if (fBuiltIdentities[i].fInode != 0)
					remove(fFolders[i], AT_REMOVEDIR);
			}
		}
		catch (...)
		{
		}
	}

	// The folders of the walk with sub-folders still to enter, the deepest last. The open ones are always
	// the deepest few: the walk closes those nearest the top first, and opens again only the last.
	class FrameStack
	{
	public:
		FrameStack() = default;
		FrameStack(const FrameStack&) = delete;
		FrameStack& operator=(const FrameStack&) = delete;

		~FrameStack()
		{
			for (size_t i = fFirstOpen; i < fFrames.size(); ++i)
				close(fFrames[i].fDescriptor);
		}

		bool Empty() const { return fFrames.empty(); }
		Frame& Last() { return fFrames.back(); }

		void Push(Frame frame)
		{
			fFrames.push_back(std::move(frame));
			while (fFrames.size() - fFirstOpen > kHeldFolders)
				CloseOne();
		}

		// Takes the last frame off; its descriptor is the caller's.
		int Pop()
		{
			const int descriptor = fFrames.back().fDescriptor;
			fFrames.pop_back();
			fFirstOpen = std::min(fFirstOpen, fFrames.size());
			return descriptor;
		}

		// The last frame, closed, was opened again at descriptor.
		void Reopened(int descriptor)
		{
			fFrames.back().fDescriptor = descriptor;
			fFirstOpen = fFrames.size() - 1;
		}

		// Closes the open frame nearest the top but the last, for a walk short of descriptors; false when
		// there is none.
		bool CloseOne()
		{
			if (fFirstOpen + 1 >= fFrames.size())
				return false;
			close(fFrames[fFirstOpen].fDescriptor);
			fFrames[fFirstOpen++].fDescriptor = -1;
			return true;
		}

	private:
		std::vector<Frame> fFrames;
		size_t fFirstOpen = 0;
	};

	// Lists the whole source, depth first. False on the first failure, recorded.
	bool Walk()
	{
		FrameStack frames;
		int current = openat(fFromFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		size_t currentIndex = 0;
		bool result = current >= 0 ? List(0, current, frames, current) : fFailure.Set(errno, fFrom);
		while (result && !frames.Empty())
		{
			Frame& frame = frames.Last();
			if (frame.fDescriptor < 0)
			{
				// Climbs from the folder listed last, a descendant of this one, one checked ".." at a time.
				for (size_t at = currentIndex; result && at != frame.fIndex; at = fFolders[at].fFolder)
				{
					const size_t up = fFolders[at].fFolder;
					int parent = -1;
					const int error = OpenParentFolder(current, Identity{ fFolders[up].fStatus.st_dev, fFolders[up].fStatus.st_ino }, O_RDONLY, parent);
					if (error != 0)
						result = fFailure.Set(error, FromPath(fFolders[up]));
					else
					{
						close(current);
						current = parent;
					}
				}
				if (!result)
					break;
				frames.Reopened(current);
				current = -1;
				currentIndex = frame.fIndex;
			}
			const std::string name = frame.fFolders[frame.fNext++];
			const bool last = frame.fNext == frame.fFolders.size();
			const size_t parentIndex = frame.fIndex;
			int child = -1;
			result = Enter(frame.fDescriptor, parentIndex, name, frames, child);
			if (last)
			{
				// Nothing more to enter here: the folder is where a climb starts from, unless a child was
				// entered.
				const int descriptor = frames.Pop();
				if (child >= 0)
					close(descriptor);
				else
				{
					if (current >= 0)
						close(current);
					current = descriptor;
					currentIndex = parentIndex;
				}
			}
			if (!result || child < 0)
				continue;
			if (current >= 0)
				close(current);
			current = child;
			currentIndex = fFolders.size() - 1;
			result = List(currentIndex, child, frames, current);
		}
		if (current >= 0)
			close(current);
		return result;
	}

	// Lists the folder index open at folder and records its entries; a folder with sub-folders becomes a
	// frame, which takes the descriptor from current.
	bool List(size_t index, int folder, FrameStack& frames, int& current)
	{
		std::vector<FolderEntry> listing;
		if (int error = ListFolder(folder, listing))
			return fFailure.Set(error, FromPath(fFolders[index]));
		std::vector<std::string> folders;
		for (const FolderEntry& item : listing)
		{
			if (!Record(folder, index, item.name, folders))
				return false;
		}
		if (folders.empty())
			return true;
		current = -1;
		frames.Push(Frame{ index, folder, std::move(folders) });
		return true;
	}

	// Enters the folder name of the folder open at folder (index parentIndex), as it is now, into child: a
	// name that became a link or a file since it was listed is recorded as what it is, never entered
	// (child stays -1). Short of descriptors, frames nearer the top are closed first.
	bool Enter(int folder, size_t parentIndex, const std::string& name, FrameStack& frames, int& child)
	{
		for (int change = 0;; ++change)
		{
			int error = OpenSubFolder(folder, name.c_str(), false, child);
			while ((error == EMFILE || error == ENFILE) && frames.CloseOne())
				error = OpenSubFolder(folder, name.c_str(), false, child);
			if ((error == ELOOP || error == ENOTDIR) && change < kKindChanges)
			{
				std::vector<std::string> folders;
				if (!Record(folder, parentIndex, name, folders))
					return false;
				if (folders.empty())
					return true;
				continue;
			}
			Entry entry = MakeEntry(parentIndex, name);
			if (error != 0)
				return fFailure.Set(error, FromPath(entry));
			// The metadata of the folder walked, whatever the listing saw at its name.
			if (fstat(child, &entry.fStatus) != 0)
			{
				close(child);
				child = -1;
				return fFailure.Set(errno, FromPath(entry));
			}
			fFolders.push_back(std::move(entry));
			return true;
		}
	}

	// Records the entry name of the folder open at folder (index parentIndex) as what it is now; a folder
	// is added to folders, to be entered once its own folder is listed.
	bool Record(int folder, size_t parentIndex, const std::string& name, std::vector<std::string>& folders)
	{
		Entry entry = MakeEntry(parentIndex, name);
		if (fstatat(folder, name.c_str(), &entry.fStatus, AT_SYMLINK_NOFOLLOW) != 0)
			return fFailure.Set(errno, FromPath(entry));
		const mode_t type = entry.fStatus.st_mode & S_IFMT;
		if (type != S_IFDIR && type != S_IFLNK && entry.fStatus.st_nlink > 1)
		{
			// A further name of an entry already met: linked to its copy once the files are made.
			const auto first = fFirstCopies.emplace(Identity{ entry.fStatus.st_dev, entry.fStatus.st_ino }, entry);
			if (!first.second)
			{
				fHardLinks.push_back(HardLink{ first.first->second, std::move(entry) });
				return true;
			}
		}
		if (type == S_IFREG)
			fFiles.push_back(std::move(entry));
		else if (type == S_IFDIR)
			folders.push_back(name);
		else if (type == S_IFLNK)
		{
			if (int error = ReadLinkTextAt(folder, name.c_str(), entry.fStatus, entry.fLinkText))
				return fFailure.Set(error, FromPath(entry));
			fLinks.push_back(std::move(entry));
		}
		else if (IsSpecialFile(type))
			fSpecials.push_back(std::move(entry));
		else
			return fFailure.Set(ENOTSUP, FromPath(entry));
		return true;
	}

	// A copy made inside its own source would be walked into, and would change the source: the folder the
	// copy is made in may be no folder of the source.
	bool RefuseCopyIntoSource()
	{
		struct stat status;
		const std::string holder = fPlacement == Placement::kInPlace ? fTo : ParentFolderOf(fTo);
		if (fPlacement == Placement::kInto ? fstat(fGivenTo, &status) != 0 : stat(holder.c_str(), &status) != 0)
			return true;  // making the copy there fails and says why
		const bool inSource = std::any_of(fFolders.begin(), fFolders.end(), [&status](const Entry& folder) {
			return folder.fStatus.st_dev == status.st_dev && folder.fStatus.st_ino == status.st_ino;
		});
		if (inSource)
			return fFailure.Set(EINVAL, fTo);
		return true;
	}

	// The folders, links and special files, on this thread; false on the first failure, recorded. Each
	// folder made is known by its identity, so that a walk of the copy can climb through "..".
	bool MakeEntries()
	{
		fBuiltIdentities.assign(fFolders.size(), Identity{});
		struct stat top;
		if (fstat(fBuiltFd, &top) != 0)
			return fFailure.Set(errno, fTo);
		fBuiltIdentities[0] = Identity{ top.st_dev, top.st_ino };
		FolderReach built(fFolders, fBuiltIdentities, fBuiltFd);
		for (size_t i = 1; i < fFolders.size(); ++i)
		{
			const Entry& folder = fFolders[i];
			int at = -1;
			const char* name = nullptr;
			int error = Holder(folder, fBuiltFd, built, at, name);
			// Proved as made, as the top: where the top is the caller's folder, others may rename in it.
			StDescriptor proved;
			struct stat made;
			if (error == 0)
				error = MakeProvedFolder(at, name, proved);
			if (error == 0 && fstat(proved.Get(), &made) != 0)
				error = errno;
			if (error == 0)
				fBuiltIdentities[i] = Identity{ made.st_dev, made.st_ino };
			// The test faults name folders by path: a long one would cost its whole path for every folder.
			if (error == 0 && !folder.fLong)
				error = InjectedCopyFault(FromPath(folder));
			if (error != 0)
				return fFailure.Set(error, FromPath(folder));
		}
		for (const Entry& link : fLinks)
		{
			int at = -1;
			const char* name = nullptr;
			int error = Holder(link, fBuiltFd, built, at, name);
			if (error == 0 && symlinkat(link.fLinkText.c_str(), at, name) != 0)
				error = errno;
			if (error == 0)
				error = InjectedCopyFault(FromPath(link));
			if (error != 0)
				return fFailure.Set(error, FromPath(link));
		}
		for (const Entry& special : fSpecials)
		{
			int at = -1;
			const char* name = nullptr;
			int error = Holder(special, fBuiltFd, built, at, name);
			if (error == 0)
				error = MakeSpecialFileAt(at, name, special.fStatus);
			if (error == 0)
				error = InjectedCopyFault(FromPath(special));
			if (error != 0)
				return fFailure.Set(error, FromPath(special));
		}
		return true;
	}

	void CopyFiles()
	{
		std::sort(fFiles.begin(), fFiles.end(), [](const Entry& a, const Entry& b) { return a.fStatus.st_size > b.fStatus.st_size; });
		const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
		const size_t wanted = std::min<size_t>({ kMaxWorkers, hardware, fFiles.size() });
		std::vector<std::thread> helpers;
		helpers.reserve(wanted);
		for (size_t i = 1; i < wanted; ++i)
		{
			try
			{
				helpers.emplace_back([this] { CopyFilesOnThisThread(); });
			}
			catch (...)
			{
				break;  // fewer threads do the same work
			}
		}
		CopyFilesOnThisThread();
		for (std::thread& helper : helpers)
			helper.join();
	}

	void CopyFilesOnThisThread() noexcept
	{
		size_t index = 0;
		try
		{
			Scratch scratch;
			FolderReach source(fFolders, fSourceIdentities, fFromFd);
			FolderReach built(fFolders, fBuiltIdentities, fBuiltFd);
			while (!fFailure.HasFailed() && (index = fNextFile.fetch_add(1)) < fFiles.size())
			{
				const Entry& entry = fFiles[index];
				StDescriptor in;
				const int error = OpenEntry(entry, fFromFd, source, O_RDONLY | O_NONBLOCK, 0, in.Out());
				if (error == ELOOP)
				{
					// A link by now, or a folder on the way swapped for one: looked at again after the others.
					std::lock_guard<std::mutex> lock(fChangedMutex);
					fChanged.push_back(index);
				}
				else if (error != 0)
					fFailure.Set(error, FromPath(entry));
				else if (int failed = CopyInto(in.Get(), entry, built, scratch))
					fFailure.Set(failed, FromPath(entry));
			}
		}
		catch (...)
		{
			fFailure.Set(ENOMEM, index < fFiles.size() ? FromPath(fFiles[index]) : fFrom);
		}
	}

	// Copies the regular file open at in to its place below the built root. The file's close is checked:
	// a write the disk refused late shows there.
	int CopyInto(int in, const Entry& entry, FolderReach& built, Scratch& scratch)
	{
		StDescriptor out;
		if (int error = OpenEntry(entry, fBuiltFd, built, O_WRONLY | O_CREAT | O_EXCL, 0600, out.Out()))
			return error;
		const int error = CopyOpenRegularFile(in, FromPath(entry), out.Get(), BuiltPath(entry), fMethods, scratch);
		const int closeError = RetryingClose(out.Get());
		out.Out() = -1;
		return error != 0 ? error : closeError;
	}

	// The files that could not be opened as files below the top: one that became a link is copied as the
	// link it is, one whose folder on the way became a link fails the copy (it is out of the tree's reach).
	void CopyFilesThatChanged()
	{
		Scratch scratch;
		FolderReach source(fFolders, fSourceIdentities, fFromFd);
		FolderReach built(fFolders, fBuiltIdentities, fBuiltFd);
		for (const size_t index : fChanged)
		{
			const Entry& entry = fFiles[index];
			const std::string from = FromPath(entry);
			int at = -1;
			int error = source.Reach(entry.fFolder, at);
			const std::string& name = entry.fName;
			Entry now = entry;
			if (error == 0 && fstatat(at, name.c_str(), &now.fStatus, AT_SYMLINK_NOFOLLOW) != 0)
				error = errno;
			if (error == 0 && S_ISLNK(now.fStatus.st_mode))
			{
				error = ReadLinkTextAt(at, name.c_str(), now.fStatus, now.fLinkText);
				int into = -1;
				if (error == 0)
					error = built.Reach(entry.fFolder, into);
				if (error == 0)
					error = symlinkat(now.fLinkText.c_str(), into, name.c_str()) == 0 ? 0 : errno;
				if (error == 0)
					error = InjectedCopyFault(from);
				if (error == 0)
					fLinks.push_back(std::move(now));
			}
			else if (error == 0 && S_ISREG(now.fStatus.st_mode))
			{
				StDescriptor in(openat(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
				error = in.Get() < 0 ? errno : CopyInto(in.Get(), entry, built, scratch);
			}
			else if (error == 0)
				error = ENOTSUP;
			if (error != 0)
			{
				fFailure.Set(error, from);
				return;
			}
		}
	}

	// The copies share their metadata with the first copy, which has it already.
	void MakeHardLinks()
	{
		FolderReach firsts(fFolders, fBuiltIdentities, fBuiltFd);
		FolderReach others(fFolders, fBuiltIdentities, fBuiltFd);
		for (const HardLink& hardLink : fHardLinks)
		{
			int firstAt = -1;
			int at = -1;
			const char* firstName = nullptr;
			const char* name = nullptr;
			int error = Holder(hardLink.fFirstCopy, fBuiltFd, firsts, firstAt, firstName);
			if (error == 0)
				error = Holder(hardLink.fEntry, fBuiltFd, others, at, name);
			if (error == 0 && linkat(firstAt, firstName, at, name, 0) != 0)
				error = errno;
			if (error == 0)
				error = InjectedCopyFault(FromPath(hardLink.fEntry));
			if (error != 0)
			{
				fFailure.Set(error, FromPath(hardLink.fEntry));
				return;
			}
		}
	}

	// Links and special files are reached by path through the folders the copy holds open, so that a folder
	// of the source swapped meanwhile is not read; folders through their own descriptors.
	void FinishLinksAndFolders()
	{
		Scratch scratch;
		FolderReach source(fFolders, fSourceIdentities, fFromFd);
		FolderReach built(fFolders, fBuiltIdentities, fBuiltFd);
		for (const std::vector<Entry>* entries : { &fSpecials, &fLinks })
		{
			for (const Entry& entry : *entries)
			{
				int from = -1;
				int to = -1;
				int error = source.Reach(entry.fFolder, from);
				if (error == 0)
					error = built.Reach(entry.fFolder, to);
				const std::string fromPath = PathBelow(from, entry.fName, FromPath(entry));
				const std::string toPath = PathBelow(to, entry.fName, BuiltPath(entry));
				if (error == 0)
					error = CopyMetadata(-1, fromPath.c_str(), -1, toPath.c_str(), entry.fStatus, scratch);
				if (error != 0)
				{
					fFailure.Set(error, FromPath(entry));
					return;
				}
			}
		}
		for (size_t i = fFolders.size(); i-- > 0;)
		{
			const Entry& folder = fFolders[i];
			StDescriptor from;
			StDescriptor to;
			int error = 0;
			if (i != 0)
			{
				error = OpenEntry(folder, fFromFd, source, O_RDONLY | O_DIRECTORY, 0, from.Out());
				if (error == 0)
					error = OpenEntry(folder, fBuiltFd, built, O_RDONLY | O_DIRECTORY, 0, to.Out());
			}
			const int fromFd = i == 0 ? fFromFd : from.Get();
			const int toFd = i == 0 ? fBuiltFd : to.Get();
			if (error == 0)
				error = CopyMetadata(fromFd, "", toFd, "", folder.fStatus, scratch);  // by the descriptors
			if (error != 0)
			{
				fFailure.Set(error, FromPath(folder));
				return;
			}
		}
	}

	const std::string fFrom;
	const int fGivenFolder;
	const std::string fTo;
	const Placement fPlacement;
	const int fGivenTo;
	int fFromFd = -1;
	std::string fBuilt;  // the temporary root while it is ours to remove
	int fBuiltFd = -1;
	EntryIdentity fBuiltIdentity;  // what was made at fBuilt
	std::string fKept;  // the whole copy, once the caller owns it
	CopyHolder fHolder;  // what a copy beside its target is made in
	std::vector<Entry> fFolders;  // parents before their children, the top first
	std::vector<Identity> fSourceIdentities;  // fFolders' own
	std::vector<Identity> fBuiltIdentities;  // the folders made for them
	std::vector<Entry> fFiles;
	std::vector<Entry> fLinks;
	std::vector<Entry> fSpecials;
	std::map<Identity, Entry> fFirstCopies;  // entries with several names, by their first name met
	std::vector<HardLink> fHardLinks;
	std::atomic<size_t> fNextFile{0};
	std::mutex fChangedMutex;
	std::vector<size_t> fChanged;  // files that were links, or out of reach, when opened
	CopyMethods fMethods;
	Failure fFailure;
	bool fLostByRename = false;
};

int MoveByCopy(const std::string& from, const std::string& to, bool replace, std::string* failedPath)
{
	struct stat status;
	if (lstat(from.c_str(), &status) != 0)
	{
		if (failedPath != nullptr)
			*failedPath = from;
		return errno;
	}
	int error = 0;
	if (S_ISDIR(status.st_mode))
	{
		// The folder itself, not what a link put at its name since would lead to.
		StDescriptor folder(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		if (folder.Get() < 0)
		{
			if (failedPath != nullptr)
				*failedPath = from;
			return errno;
		}
		TreeCopier copier(from, folder.Get(), to);
		error = copier.Run(replace, failedPath);
	}
	else
		error = CopyOneFile(CopySource{ AT_FDCWD, from, from }, to, replace, failedPath);
	if (error != 0)
		return error;
	RemovalFailure failure;
	error = RemoveTree(from.c_str(), RemovalOptions(), &failure);
	if (error != 0 && failedPath != nullptr)
		*failedPath = failure.path;
	return error;
}

int CopyTreeTo(const char* from, int fromFolder, const char* to, TreeCopier::Placement placement, CopyHolder* holder,
	std::string* failedPath, int toFolder = -1, EntryIdentity* stagingIdentity = nullptr)
{
	return WithoutExceptions(from, failedPath, [&] {
		TreeCopier copier(WithoutTrailingSlashes(from), fromFolder, WithoutTrailingSlashes(to), placement, toFolder);
		const int error = copier.Run(placement == TreeCopier::Placement::kBeside, failedPath);
		if (holder != nullptr && stagingIdentity != nullptr)
			copier.TakeBuilt(*holder, *stagingIdentity);
		if (error != 0 || !copier.LostByRename())
			return error;
		// The folder the rename left empty, ours, is made anew (the system may still know names in it
		// that its listing lost) and filled in place: no rename loses anything there.
		const std::string target = WithoutTrailingSlashes(to);
		StDescriptor made;
		const int remade = rmdir(target.c_str()) != 0 ? errno : MakeProvedFolder(target, made);
		if (remade != 0)
		{
			if (failedPath != nullptr)
				*failedPath = target;
			return remade;
		}
		TreeCopier inPlace(WithoutTrailingSlashes(from), fromFolder, WithoutTrailingSlashes(to), TreeCopier::Placement::kInPlace,
			made.Get());
		return inPlace.Run(false, failedPath);
	});
}

}  // namespace

int CopyTree(const char* from, const char* to, std::string* failedPath)
{
	return CopyTreeTo(from, -1, to, TreeCopier::Placement::kRenamed, nullptr, failedPath);
}

int CopyTreeFrom(int fromFolder, const char* from, const char* to, std::string* failedPath)
{
	return CopyTreeTo(from, fromFolder, to, TreeCopier::Placement::kRenamed, nullptr, failedPath);
}

int CopyTreeInPlace(const char* from, const char* to, std::string* failedPath)
{
	return CopyTreeTo(from, -1, to, TreeCopier::Placement::kInPlace, nullptr, failedPath);
}

int CopyTreeInto(const char* from, int toFolder, const char* to, std::string* failedPath)
{
	return CopyTreeTo(from, -1, to, TreeCopier::Placement::kInto, nullptr, failedPath, toFolder);
}

int CopyTreeBeside(const char* from, const char* to, CopyHolder& holder, EntryIdentity& identity, std::string* failedPath)
{
	holder = CopyHolder();
	return CopyTreeTo(from, -1, to, TreeCopier::Placement::kBeside, &holder, failedPath, -1, &identity);
}

int CopyTreeBesideFrom(int fromFolder, const char* from, const char* to, CopyHolder& holder, EntryIdentity& identity,
	std::string* failedPath)
{
	holder = CopyHolder();
	return CopyTreeTo(from, fromFolder, to, TreeCopier::Placement::kBeside, &holder, failedPath, -1, &identity);
}

int MovePath(const char* from, const char* to, bool replace, std::string* failedPath)
{
	return WithoutExceptions(from, failedPath, [&] {
		const std::string source = WithoutTrailingSlashes(from);
		const std::string target = WithoutTrailingSlashes(to);
		const int error = replace ? RenameReplacing(source.c_str(), target.c_str()) : RenameExclusive(source.c_str(), target.c_str());
		if (error != EXDEV)
		{
			if (failedPath != nullptr)
				*failedPath = error != 0 ? source : std::string();
			return error;
		}
		return MoveByCopy(source, target, replace, failedPath);
	});
}

}  // namespace plat
