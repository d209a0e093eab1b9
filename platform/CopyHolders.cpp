#include "platform/CopyHolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/EntryCopy.h"
#include "platform/FileOperations.h"
#include "platform/FolderWalk.h"
#include "platform/OwnMarks.h"
#include "platform/ProvedEntries.h"
#include "platform/Random.h"
#include "platform/TreeRemoval.h"
#include "platform/WriteSiblings.h"

namespace plat {

namespace {

constexpr char kHolderPrefix[] = ".velk-copy-";
constexpr size_t kRandomDigits = 16;
constexpr char kHolderMark[] = "copy";
// The mark's text: the holder's identity alone, so that a holder renamed keeps proving itself.
constexpr char kHolderMarkText[] = "holder";

// Everything in the folder open at folder goes, then the folder itself while it is the one proved.
int RemoveProvedFolder(int parent, const char* name, StDescriptor& folder, const EntryIdentity& identity, const std::string& path,
	RemovalFailure* failure)
{
	RemovalOptions options;
	int error = RemoveContentsThrough(folder.Get(), path, options, failure);
	// A FUSE volume refuses to remove a folder still open. Once closed, its lock let go, a sweep of another
	// process may take the emptied folder first: gone either way.
	folder = StDescriptor();
	if (error == 0)
		error = RemoveProvedEntry(parent, name, identity, AT_REMOVEDIR);
	return error == ENOENT ? 0 : error;
}

}  // namespace

std::string CopyHolder::PathOf(const char* name) const
{
	return PathBelow(folder.Get(), name, path + "/" + name);
}

int MakeCopyHolder(const std::string& to, CopyHolder& holder)
{
	holder = CopyHolder();
	std::string name;
	const StDescriptor parent(OpenParentOf(to, name, true));
	if (parent.Get() < 0)
		return errno;
	SweepStaleSiblings(parent.Get(), false);
	std::string made;
	StDescriptor folder;
	const int error = copying::CreateSibling(to, made, [&](const std::string& path) {
		const size_t slash = path.rfind('/');
		return MakeProvedFolder(parent.Get(), path.substr(slash + 1).c_str(), folder);
	});
	if (error != 0)
		return error;
	EntryIdentity identity;
	// Locked before it is marked: a sweep never meets a marked holder that its maker does not hold.
	int marked = IdentityOfOpen(folder.Get(), identity) ? 0 : errno;
	if (marked == 0 && flock(folder.Get(), LOCK_EX | LOCK_NB) != 0 && errno != ENOSYS && errno != ENOLCK)
		marked = errno;
	if (marked == 0)
		marked = SetOwnMark(folder.Get(), kHolderMark, kHolderMarkText);
	if (marked != 0)
	{
		const size_t slash = made.rfind('/');
		RemoveProvedFolder(parent.Get(), made.substr(slash + 1).c_str(), folder, identity, made, nullptr);
		return marked;
	}
	holder.path = made;
	holder.folder = std::move(folder);
	holder.identity = identity;
	return 0;
}

int RemoveCopyHolder(CopyHolder& holder, RemovalFailure* failure)
{
	if (!holder.IsMade())
		return 0;
	std::string name;
	const StDescriptor parent(OpenParentOf(holder.path, name, true));
	if (parent.Get() < 0)
	{
		const int error = errno;
		holder.folder = StDescriptor();
		return error;
	}
	const int error = RemoveProvedFolder(parent.Get(), name.c_str(), holder.folder, holder.identity, holder.path, failure);
	if (error == 0)
		FlushFolder(parent.Get());
	return error;
}

bool IsCopyHolderName(const char* name)
{
	return IsRandomName(name, kHolderPrefix, kRandomDigits);
}

bool SettleLeftCopyHolder(int folder, const char* name)
{
	StDescriptor holder(openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat status;
	EntryIdentity identity;
	if (holder.Get() < 0 || fstat(holder.Get(), &status) != 0 || status.st_uid != geteuid() || (status.st_mode & 077) != 0 ||
		!HasOwnMark(holder.Get(), kHolderMark, kHolderMarkText) || !IdentityOfOpen(holder.Get(), identity))
		return false;
	// Its maker holds the lock while it works; once taken here, it keeps another sweep out.
	if (flock(holder.Get(), LOCK_EX | LOCK_NB) != 0)
		return false;
	return RemoveProvedFolder(folder, name, holder, identity, name, nullptr) == 0;
}

}  // namespace plat
