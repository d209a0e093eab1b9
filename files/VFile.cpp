/*
 * Implements the toolbox's file over a path: each VFile holds a VFilePath, the POSIX path text
 * derived from it (or given), an optional retained VFileSystem that confines it, and a platform
 * half (fPlatform) that does the system work. Most operations call the platform and pass its
 * result through VFileError::Wrap with the file's path and one of the velk codes below, so
 * failures come back as file errors. The one-call content operations open a VFileDesc, read or
 * write through it and delete it before returning. A cached free-space answer lives in an atomic
 * pointer that concurrent callers take out and put back.
 */
#include "files/VFile.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "files/VFileDesc.h"
#include "files/VFileError.h"
#include "files/VFileKind.h"
#include "files/VFileKindManager.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "files/VSystem.h"
#include "files/VURL.h"
#include "files/mac/XMacFileDesc.h"
#include "kernel/memory/VMemoryBuffer.h"
#include "kernel/values/VTime.h"
#include "kernel/values/VUUID.h"
#include "runtime/StErrorContextInstaller.h"

namespace velk {

namespace {

// The velk codes each operation hands to VFileError::Wrap or Push along with the file's path.
constexpr VError kRenameFailed = MakeVError(kVELK_SIGNATURE, 601);
constexpr VError kOpenFailed = MakeVError(kVELK_SIGNATURE, 602);
constexpr VError kDeleteFailed = MakeVError(kVELK_SIGNATURE, 604);
constexpr VError kCopyFailed = MakeVError(kVELK_SIGNATURE, 605);
constexpr VError kMoveFailed = MakeVError(kVELK_SIGNATURE, 606);
constexpr VError kCreateFailed = MakeVError(kVELK_SIGNATURE, 607);
constexpr VError kGetInfoFailed = MakeVError(kVELK_SIGNATURE, 608);
constexpr VError kSetInfoFailed = MakeVError(kVELK_SIGNATURE, 609);
constexpr VError kCreateAliasFailed = MakeVError(kVELK_SIGNATURE, 610);
constexpr VError kResolveAliasFailed = MakeVError(kVELK_SIGNATURE, 611);
constexpr VError kRevealFailed = MakeVError(kVELK_SIGNATURE, 612);
constexpr VError kAliasNotAFile = MakeVError(kVELK_SIGNATURE, 617);
constexpr VError kGetSizeFailed = MakeVError(kVELK_SIGNATURE, 218);

// The system folder kind of the temporary folder.
constexpr int32 kTemporaryFolderKind = 2;

// Open options of the content operations.
constexpr uint32 kReadOptions = FO_FOLLOW_LINK;
// Appending opens an existing file or creates a missing one, and follows a final symbolic link,
// which IFile.h says is otherwise not opened.
constexpr uint32 kAppendOptions = FO_FOLLOW_LINK | FO_CREATE_IF_NOT_FOUND;

// The parameters of copies and moves.
std::function<void(VFileError&)> DestinationParameters(const VFilePath& destination, uint32 options)
{
	// The function captures destination by reference, so it must run before that path goes away;
	// each caller here passes it on within the statement that made it.
	return [&destination, options](VFileError& error) {
		VString text;
		destination.GetPath(text);
		error.SetString(VString("destination"), text);
		error.SetLong8(VString("options"), int64(options));
	};
}

// The size of an open file; the descriptor's own error code when it cannot be read.
VError GetOpenSize(const VFilePath& path, const VFileDesc& desc, int64& size)
{
	// Cleared first so that a failed read leaves 0 in size.
	size = 0;
	return VFileError::Wrap(path, desc.GetPlatformDesc().GetSize(&size), kGetSizeFailed);
}

// A new file for an operation's result; velk 100 raised when memory is short.
VError MakeResult(const VFilePath& path, VFileSystem* fileSystem, VFile** out)
{
	*out = new (std::nothrow) VFile(path, fileSystem);
	// On failure *out stays null, velk 100 is raised and returned; on success the caller owns the
	// new file.
	if (*out != nullptr)
		return VE_OK;
	_ThrowError(VE_MEMORY_FULL);
	return VE_MEMORY_FULL;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction

VFile::VFile(const VFilePath& path, VFileSystem* fileSystem) : fPlatform(*this), fPath(path)
{
	// The file system is retained, and released again by the destructor.
	_SetFileSystem(fileSystem);
	_InitPlatform();
}

// A path built from text alone has no file system confining it.
VFile::VFile(const VString& path, FilePathStyle style) : fPlatform(*this), fPath(path, style)
{
	_InitPlatform();
}

VFile::VFile(const VFilePath& folder, const VString& relativePath, FilePathStyle style)
: fPlatform(*this), fPath(folder, relativePath, style, false)
{
	// Runs before _InitPlatform so that the POSIX path is derived from the cleared path, not from
	// the folder's own.
	_RefuseEmptyName(relativePath);
	_InitPlatform();
}

VFile::VFile(const VFolder& folder, const VString& relativePath, FilePathStyle style)
: fPlatform(*this), fPath(folder.GetPath(), relativePath, style, false)
{
	_RefuseEmptyName(relativePath);
	// A relative path may climb out of the folder: it then leaves the file system that confines the folder.
	VFileSystem* fileSystem = folder.GetFileSystem();
	// The file system is kept only for a path below its root: with root "/a", folder "/a/b" and
	// relative path "../../x", the path is "/x" and the file gets no file system.
	if (fileSystem != nullptr && fPath.IsChildOf(fileSystem->GetRoot()))
		_SetFileSystem(fileSystem);
	_InitPlatform();
}

void VFile::_RefuseEmptyName(const VString& relativePath)
{
	// Without a name the path is the folder's own: no file.
	if (relativePath.IsEmpty())
	{
		VFilePath::CheckName(relativePath);
		fPath.Clear();
	}
}

VFile::VFile(const VURL& url) : fPlatform(*this)
{
	url.GetFilePath(fPath);
	_InitPlatform();
}

VFile::VFile(const char* posixPath, const VFilePath& path, VFileSystem* fileSystem) : fPlatform(*this), fPath(path)
{
	_SetFileSystem(fileSystem);
	_InitPlatform(posixPath);
}

// The copy shares the other's paths and retains its file system, but starts without a cached
// volume answer, and its platform half is bound to the new object.
VFile::VFile(const VFile& other)
: VObject(), IFile(), fPlatform(*this), fPath(other.fPath), fPosixPath(other.fPosixPath)
{
	_SetFileSystem(other.fFileSystem);
}

VFile::~VFile()
{
	// exchange takes the cached answer out, so it is released exactly once even if another call
	// raced to store one.
	if (VVolumeInfo* info = fVolumeInfo.exchange(nullptr))
		info->Release();
	if (fFileSystem != nullptr)
		fFileSystem->Release();
}

// Retaining before releasing keeps a file system alive when the same one is set again.
void VFile::_SetFileSystem(VFileSystem* fileSystem)
{
	if (fileSystem != nullptr)
		fileSystem->Retain();
	if (fFileSystem != nullptr)
		fFileSystem->Release();
	fFileSystem = fileSystem;
}

void VFile::_InitPlatform(const char* posixPath)
{
	// A given POSIX path is used as it stands instead of being derived from fPath.
	if (posixPath != nullptr)
		fPosixPath = VString(posixPath);
	else
		fPath.GetPosixPath(fPosixPath);
}

bool VFile::Init()
{
	return true;
}

// ---------------------------------------------------------------------------------------------------------
// Queries

VFilePath VFile::GetPath() const
{
	return fPath;
}

void VFile::GetPlatformPath(VString& path, FilePathStyle style) const
{
	if (style == FPS_POSIX)
		fPlatform.GetPosixPath(path);
	else if (style == FPS_SYSTEM)
		fPath.GetPath(path);
	else
		path.Clear();
}

VString VFile::GetPathWithFileSystem() const
{
	// Falls back to the POSIX path when there is no file system or it cannot name this path.
	VString text;
	if (fFileSystem != nullptr && fFileSystem->GetPathWithFileSystem(fPath, text))
		return text;
	VString posixPath;
	fPlatform.GetPosixPath(posixPath);
	return posixPath;
}

IFolder* VFile::RetainParentFolder(bool sandboxed) const
{
	return RetainParentVFolder(sandboxed);
}

// Null when the path has no parent, or when sandboxed and the file system does not authorize the
// parent; the folder shares this file's file system.
VFolder* VFile::RetainParentVFolder(bool sandboxed) const
{
	VFilePath parent;
	if (!fPath.GetParent(parent))
		return nullptr;
	if (sandboxed && fFileSystem != nullptr && !fFileSystem->IsAuthorized(parent))
		return nullptr;
	VFolder* folder = new (std::nothrow) VFolder(parent, fFileSystem);
	// Short of memory velk 100 is raised and null returned.
	if (folder == nullptr)
		_ThrowError(VE_MEMORY_FULL);
	return folder;
}

bool VFile::Exists() const
{
	if (!fPath.IsFile())
		return false;
	// A cache hit proves existence, but a miss still asks the system: the cache never answers
	// false on its own.
	VFileAttributesCache* cache = fFileSystem != nullptr ? fFileSystem->GetAttributesCache() : nullptr;
	if (cache != nullptr && cache->FileExists(fPath))
		return true;
	return fPlatform.Exists();
}

bool VFile::IsWritable() const
{
	// The probe runs inside its own error context so that a refused open leaves no error behind,
	// as IFile requires.
	StErrorContextInstaller scope(false, true);
	VFileDesc* desc = nullptr;
	const VError result = Open(FA_READ_WRITE, &desc, FO_FOLLOW_LINK);
	// Deleting a null descriptor, left by a failed open, does nothing.
	delete desc;
	return result == VE_OK;
}

bool VFile::IsSameFile(const VFile* other) const
{
	if (other == nullptr)
		return false;
	// Names that differ only by case are two files on disk here.
	VString mine;
	VString theirs;
	fPath.GetPath(mine);
	other->fPath.GetPath(theirs);
	return mine.EqualToStringRaw(theirs);
}

bool VFile::IsAliasFile() const
{
	return fPlatform.IsAliasFile();
}

bool VFile::HasResourceFork() const
{
	return fPlatform.HasResourceFork();
}

bool VFile::MAC_IsSymbolicLink() const
{
	return fPlatform.IsSymbolicLink();
}

bool VFile::MAC_IsWritableByAll() const
{
	return fPlatform.IsWritableByAll();
}

bool VFile::ConformsTo(const VFileKind& kind) const
{
	VString identifier;
	// typed is whether the platform returned a type identifier for the file at all.
	const bool typed = fPlatform.GetUTIString(identifier) == VE_OK;
	// A folder, or a link to one, is of the folder kind whatever its name: "notes.txt" may name a folder.
	const bool folder = typed && identifier.EqualToUSASCIICString(XMacFile::kFolderTypeIdentifier);
	VString extension;
	if (!folder)
		GetExtension(extension);
	// A kind that is not public matches by extension only, and never a folder.
	if (!kind.IsPublic())
		return !folder && kind.MatchExtension(extension);
	// A public kind needs the identifier: without one the file conforms to none.
	if (!typed)
		return false;
	VRefPtr<VFileKind> own(XMacFile::CreatePublicFileKind(identifier), true);
	if (own != nullptr && XMacFile::IsFileKindConformsTo(*own, kind))
		return true;
	return !extension.IsEmpty() && kind.MatchExtension(extension);
}

bool VFile::ConformsTo(const VString& kindID) const
{
	if (VFileKindManager::sManager == nullptr)
		return false;
	// The second argument adopts the kind retained by the manager, so it is released once when
	// kind goes away.
	VRefPtr<VFileKind> kind(VFileKindManager::sManager->RetainFileKind(kindID), true);
	return kind != nullptr && ConformsTo(*kind);
}

void VFile::GetURL(VString& url, bool encoded) const
{
	VURL(fPath).GetAbsoluteURL(url, encoded);
}

void VFile::GetRelativeURL(const VFolder* base, VString& url, bool encoded) const
{
	GetURL(url, encoded);
	if (base == nullptr)
		return;
	VString prefix;
	base->GetURL(prefix, encoded);
	// Compared unit for unit: names that differ by case are other entries on disk here.
	if (!prefix.IsEmpty() && url.BeginsWithRawString(prefix))
		url.Remove(1, prefix.GetLength());
}

// ---------------------------------------------------------------------------------------------------------
// Operations

VError VFile::Open(FileAccess access, VFileDesc** out, uint32 options) const
{
	*out = nullptr;
	int descriptor = -1;
	FileAccess opened = access;
	int error = 0;
	// Read-write is tried first and read only after it fails; opened records which one succeeded
	// so that the descriptor knows its access.
	if (access == FA_READ_WRITE_OR_READ)
	{
		opened = FA_READ_WRITE;
		error = fPlatform._Open(FA_READ_WRITE, options, &descriptor);
		if (error != 0)
		{
			opened = FA_READ;
			error = fPlatform._Open(FA_READ, options, &descriptor);
		}
	}
	else
	{
		error = fPlatform._Open(access, options, &descriptor);
	}
	// Only the last attempt's error is reported, with the access the caller asked for, not the one
	// tried last.
	const VError result = VFileError::Wrap(fPath, MakePosixError(error), kOpenFailed, [access, options](VFileError& e) {
		e.SetLong8(VString("access"), int64(access));
		e.SetLong8(VString("options"), int64(options));
	});
	if (result != VE_OK)
		return result;
	*out = new (std::nothrow) VFileDesc(this, descriptor, opened);
	if (*out == nullptr)
	{
		// The platform half owns the descriptor from here and closes it.
		XMacFileDesc closing(descriptor);
		// The error pushed is memory, not the descriptor's: the open itself succeeded.
		return VFileError::Push(fPath, VE_MEMORY_FULL);
	}
	return VE_OK;
}

VError VFile::Create(uint32 options) const
{
	return VFileError::Wrap(fPath, fPlatform.Create(options), kCreateFailed,
		[options](VFileError& e) { e.SetLong8(VString("options"), int64(options)); });
}

VError VFile::_Copy(const VFilePath& destination, VFileSystem* fileSystem, VFile** out, uint32 options) const
{
	if (out != nullptr)
		*out = nullptr;
	// Refused before the disk is touched: an invalid path names nothing to copy from or to.
	if (!fPath.IsValid() || !destination.IsValid())
		return VFileError::Push(fPath, kCopyFailed, DestinationParameters(destination, options));
	// made receives the path the platform actually wrote, which the result file is built from.
	VFilePath made;
	const VError result = VFileError::Wrap(fPath, fPlatform.Copy(destination, &made, options), kCopyFailed,
		DestinationParameters(destination, options));
	if (result != VE_OK || out == nullptr)
		return result;
	return MakeResult(made, fileSystem, out);
}

VError VFile::_Move(const VFilePath& destination, VFileSystem* fileSystem, VFile** out, uint32 options) const
{
	if (out != nullptr)
		*out = nullptr;
	if (!destination.IsValid())
		return VFileError::Push(fPath, kMoveFailed, DestinationParameters(destination, options));
	VFilePath made;
	const VError result = VFileError::Wrap(fPath, fPlatform.Move(destination, &made, options), kMoveFailed,
		DestinationParameters(destination, options));
	if (result != VE_OK || out == nullptr)
		return result;
	return MakeResult(made, fileSystem, out);
}

VFileSystem* VFile::_FileSystemHolding(const VFilePath& path) const
{
	// Confines a result: a destination outside the file system's root gets no file system.
	return fFileSystem != nullptr && path.IsSameOrChildOf(fFileSystem->GetRoot()) ? fFileSystem : nullptr;
}

VError VFile::CopyTo(const VFilePath& destination, VFile** out, uint32 options) const
{
	return _Copy(destination, _FileSystemHolding(destination), out, options);
}

VError VFile::CopyTo(const VFile& destination, uint32 options) const
{
	// Copying onto a file gives no result object and drops any file system of the destination.
	return _Copy(destination.fPath, nullptr, nullptr, options);
}

VError VFile::CopyTo(const VFolder& destination, VFile** out, uint32 options) const
{
	return _Copy(destination.GetPath(), destination.GetFileSystem(), out, options);
}

VError VFile::CopyFrom(const VFile& source, uint32 options) const
{
	return source._Copy(fPath, nullptr, nullptr, options);
}

VError VFile::Rename(const VString& newName, VFile** out) const
{
	if (out != nullptr)
		*out = nullptr;
	VFilePath renamed;
	const VError result = VFileError::Wrap(fPath, fPlatform.Rename(newName, &renamed), kRenameFailed,
		[&newName](VFileError& e) { e.SetString(VString("newname"), newName); });
	if (result != VE_OK || out == nullptr)
		return result;
	return MakeResult(renamed, fFileSystem, out);
}

VError VFile::Move(const VFilePath& destination, VFile** out, uint32 options) const
{
	return _Move(destination, _FileSystemHolding(destination), out, options);
}

VError VFile::Move(const VFile& destination, uint32 options) const
{
	return _Move(destination.fPath, destination.fFileSystem, nullptr, options);
}

VError VFile::Move(const VFolder& destination, VFile** out, uint32 options) const
{
	return _Move(destination.GetPath(), destination.GetFileSystem(), out, options);
}

VError VFile::_Remove(VError (XMacFile::*operation)() const) const
{
	if (!fPath.IsValid())
		return VFileError::Push(fPath, kDeleteFailed);
	// Asked of the system rather than tested first: a folder at the path is no missing file, and its
	// failure must show. Only nothing at the path (or a file where a folder should be) is success.
	const VError result = (fPlatform.*operation)();
	if (result == MakePosixError(ENOENT) || result == MakePosixError(ENOTDIR))
		return VE_OK;
	return VFileError::Wrap(fPath, result, kDeleteFailed);
}

VError VFile::Delete() const
{
	return _Remove(&XMacFile::Delete);
}

VError VFile::MoveToTrash() const
{
	if (!fPath.IsValid())
		return VFileError::Push(fPath, kDeleteFailed);
	// Only a missing file is success: the trash's failures, ENOTDIR among them, are failures.
	const VError result = fPlatform.MoveToTrash();
	if (result == MakePosixError(ENOENT))
		return VE_OK;
	return VFileError::Wrap(fPath, result, kDeleteFailed);
}

VError VFile::GetSize(int64* size) const
{
	int64 count = 0;
	// size is set even on failure, to 0.
	const VError result = VFileError::Wrap(fPath, fPlatform.GetSize(&count), kGetInfoFailed);
	if (size != nullptr)
		*size = result == VE_OK ? count : 0;
	return result;
}

VError VFile::GetResourceForkSize(int64* size) const
{
	int64 count = 0;
	const VError result = VFileError::Wrap(fPath, fPlatform.GetResourceForkSize(&count), kGetInfoFailed);
	if (size != nullptr)
		*size = result == VE_OK ? count : 0;
	return result;
}

VError VFile::GetTimeAttributes(VTime* modified, VTime* created, VTime* accessed) const
{
	VFileAttributesCache* cache = fFileSystem != nullptr ? fFileSystem->GetAttributesCache() : nullptr;
	// A cache answer skips the system entirely; only the platform's failure clears the given
	// times.
	if (cache != nullptr && cache->GetTimeAttributes(fPath, modified, created, accessed))
		return VE_OK;
	const VError result = VFileError::Wrap(fPath, fPlatform.GetTimeAttributes(modified, created, accessed), kGetInfoFailed);
	if (result != VE_OK)
	{
		for (VTime* time : {modified, created, accessed})
		{
			if (time != nullptr)
				time->Clear();
		}
	}
	return result;
}

VError VFile::SetTimeAttributes(const VTime* modified, const VTime* created, const VTime* accessed) const
{
	return VFileError::Wrap(fPath, fPlatform.SetTimeAttributes(modified, created, accessed), kGetInfoFailed);
}

VError VFile::GetFileAttributes(uint32& attributes) const
{
	return VFileError::Wrap(fPath, fPlatform.GetFileAttributes(attributes), kGetInfoFailed);
}

VError VFile::SetFileAttributes(uint32 attributes) const
{
	return VFileError::Wrap(fPath, fPlatform.SetFileAttributes(attributes), kGetInfoFailed);
}

VError VFile::MAC_GetKind(uint32* kind) const
{
	return VFileError::Wrap(fPath, fPlatform.GetKind(kind), kGetInfoFailed);
}

VError VFile::MAC_GetCreator(uint32* creator) const
{
	if (creator != nullptr)
		*creator = 0;
	return VE_OK;
}

VError VFile::MAC_SetKind(uint32) const
{
	return VE_OK;
}

VError VFile::MAC_SetCreator(uint32) const
{
	return VE_OK;
}

VError VFile::Mac_GetOwner(uint32& user, uint32& group) const
{
	return VFileError::Wrap(fPath, fPlatform.GetOwner(user, group), kGetInfoFailed);
}

VError VFile::MAC_GetPermissions(uint16* mode) const
{
	return VFileError::Wrap(fPath, fPlatform.GetPermissions(mode), kGetInfoFailed);
}

VError VFile::MAC_SetPermissions(uint16 mode) const
{
	return VFileError::Wrap(fPath, fPlatform.SetPermissions(mode), kSetInfoFailed);
}

VError VFile::MAC_MakeWritableByAll() const
{
	return VFileError::Wrap(fPath, fPlatform.MakeWritableByAll(), kSetInfoFailed);
}

void VFile::MAC_SetExtensionVisible(bool visible) const
{
	fPlatform.SetExtensionVisible(visible);
}

VError VFile::MAC_CreateSymbolicLink(const VFilePath& target, bool absolute) const
{
	const VError result = fPlatform.CreateSymbolicLink(target, absolute);
	if (result != VE_OK)
		_ThrowError(result);
	return result;
}

VError VFile::CreateAlias(const VFilePath& target, const VFilePath* relativeTo) const
{
	return VFileError::Wrap(fPath, fPlatform.CreateAlias(target, relativeTo), kCreateAliasFailed);
}

VError VFile::ResolveAlias(VFilePath& target) const
{
	const VError result = VFileError::Wrap(fPath, fPlatform.ResolveAlias(target), kResolveAliasFailed);
	if (result != VE_OK)
		target.Clear();
	return result;
}

VError VFile::Unlock() const
{
	return VFileError::Wrap(fPath, fPlatform.Unlock(), kSetInfoFailed);
}

bool VFile::RevealInFinder() const
{
	return VFileError::Wrap(fPath, fPlatform.RevealInFinder(), kRevealFailed) == VE_OK;
}

VError VFile::GetVolumeFreeSpace(int64* freeBytes, int64* totalBytes, bool withQuotas, uint32 maxAgeMs,
	const VFileDesc*) const
{
	if (maxAgeMs != 0)
	{
		// Taken out while in use, so that a thread storing a newer answer meanwhile never frees this one.
		if (VVolumeInfo* info = fVolumeInfo.exchange(nullptr))
		{
			// The subtraction is in uint32, so it survives the counter wrapping: stored 4294967000
			// and now 200 give an age of 496.
			const uint32 now = uint32(VSystem::GetCurrentTime());
			if (uint32(now - info->fTime) <= maxAgeMs && info->fWithQuotas == withQuotas)
			{
				if (freeBytes != nullptr)
					*freeBytes = info->fFree;
				if (totalBytes != nullptr)
					*totalBytes = info->fTotal;
				// The answer is put back; one stored by another thread meanwhile is released in
				// its favour.
				if (VVolumeInfo* other = fVolumeInfo.exchange(info))
					other->Release();
				return VE_OK;
			}
			// Too old or for the other quota mode: dropped, and the system is asked again.
			info->Release();
		}
	}

	int64 available = 0;
	int64 total = 0;
	const VError result = VFileError::Wrap(fPath, fPlatform.GetVolumeFreeSpace(&available, &total, withQuotas), kGetInfoFailed);
	if (result != VE_OK)
	{
		available = 0;
		total = 0;
		// A failure also drops any cached answer, so the next call asks the system again.
		if (VVolumeInfo* stale = fVolumeInfo.exchange(nullptr))
			stale->Release();
	}
	else if (maxAgeMs != 0)
	{
		// Short of memory nothing is kept: the next call asks again.
		VVolumeInfo* info = new (std::nothrow) VVolumeInfo(uint32(VSystem::GetCurrentTime()), withQuotas, available, total);
		// Cached only when the caller accepts an age, that is maxAgeMs not 0.
		if (info != nullptr)
		{
			if (VVolumeInfo* other = fVolumeInfo.exchange(info))
				other->Release();
		}
	}
	if (freeBytes != nullptr)
		*freeBytes = available;
	if (totalBytes != nullptr)
		*totalBytes = total;
	return result;
}

// ---------------------------------------------------------------------------------------------------------
// Content in one call

VError VFile::GetData(void* buffer, size_t size, size_t* read) const
{
	if (read != nullptr)
		*read = 0;
	VFileDesc* desc = nullptr;
	VError result = Open(FA_READ, &desc, kReadOptions);
	if (result == VE_OK)
	{
		size_t count = 0;
		// At most size bytes: a shorter file is read whole, and that is no error.
		result = desc->GetDataAtPos(buffer, size, 0, &count);
		if (result == VE_STREAM_EOF)
			result = VE_OK;
		if (read != nullptr)
			*read = count;
	}
	delete desc;
	return result;
}

VError VFile::GetContent(VMemoryBuffer<1024, 2, 1048576>& content) const
{
	VFileDesc* desc = nullptr;
	VError result = Open(FA_READ, &desc, kReadOptions);
	int64 size = 0;
	if (result == VE_OK)
		result = GetOpenSize(fPath, *desc, size);
	if (result == VE_OK)
	{
		// An empty buffer is read into directly and emptied again on failure; one holding data gets the
		// content only once it is whole, so that a failure leaves it as it was.
		const bool direct = content.GetDataSize() == 0;
		VMemoryBuffer<1024, 2, 1048576> aside(content.GetAllocator());
		VMemoryBuffer<1024, 2, 1048576>& target = direct ? content : aside;
		if (!target.SetDataSizeExactly(uint64(size), int32(FourCharCode("mblb"))))
			result = VFileError::Push(fPath, VE_MEMORY_FULL);
		else if (size > 0)
			result = desc->GetData(target.GetDataPtr(), size_t(size), 0, nullptr);
		// An empty buffer that failed is emptied again; one holding data was never touched, since
		// reading went to aside.
		if (result != VE_OK && direct)
			content.SetDataSizeExactly(0);
		else if (result == VE_OK && !direct)
		{
			if (!content.SetDataSizeExactly(uint64(size)))
				result = VFileError::Push(fPath, VE_MEMORY_FULL);
			else if (size > 0)
				std::memcpy(content.GetDataPtr(), aside.GetDataPtr(), size_t(size));
		}
	}
	delete desc;
	return result;
}

VError VFile::_CreateParentFolders() const
{
	VRefPtr<VFolder> parent(RetainParentVFolder(false), true);
	// A path without a parent has no folder to create, which is success.
	return parent != nullptr ? parent->CreateRecursive(false) : VE_OK;
}

VError VFile::SetContent(const void* bytes, size_t size) const
{
	// A failed folder creation is answered before the file is touched.
	if (const VError made = _CreateParentFolders())
		return made;
	// Written beside the file and renamed over it, so that a failed write (a full disk) leaves the former
	// content whole rather than cut short.
	return VFileError::Wrap(fPath, fPlatform.SetContent(bytes, size), kOpenFailed);
}

VError VFile::AppendContent(const void* bytes, size_t size) const
{
	if (const VError made = _CreateParentFolders())
		return made;
	VFileDesc* desc = nullptr;
	// A missing file is created, so even an append of 0 bytes leaves an empty file behind.
	VError result = Open(FA_READ_WRITE, &desc, kAppendOptions);
	int64 position = 0;
	// Writing at the size found at open puts the bytes at the end.
	if (result == VE_OK)
		result = GetOpenSize(fPath, *desc, position);
	if (result == VE_OK && size > 0)
		result = desc->PutData(bytes, size, position, nullptr);
	delete desc;
	return result;
}

// ---------------------------------------------------------------------------------------------------------
// Aliases and temporary files

VError VFile::ResolveAliasFile(VFile** file, bool deleteIfUnresolved)
{
	// Nothing to resolve is success, and *file is left as it was.
	if (file == nullptr || *file == nullptr || !(*file)->IsAliasFile())
		return VE_OK;
	VFile* alias = *file;
	VFilePath target;
	const VError result = alias->fPlatform.ResolveAlias(target);
	// Only a target that is a file replaces the alias; the new file has no file system.
	if (result == VE_OK && target.IsFile())
	{
		VFile* resolved = nullptr;
		const VError made = MakeResult(target, nullptr, &resolved);
		if (made != VE_OK)
			return made;
		// The caller's reference to the alias is released and replaced by one to the target.
		alias->Release();
		*file = resolved;
		return VE_OK;
	}
	// When unresolved and asked to, the alias file is deleted and *file still names its path.
	if (deleteIfUnresolved)
		return alias->Delete();
	// A target that resolved but is not a file answers velk 617.
	if (result == VE_OK)
		return VFileError::Push(alias->fPath, kAliasNotAFile);
	return VFileError::Wrap(alias->fPath, result, kResolveAliasFailed);
}

VError VFile::ResolveAliasFile(VRefPtr<VFile>& file, bool deleteIfUnresolved)
{
	// The raw pointer carries its own reference, which ResolveAliasFile may release and replace;
	// Adopt hands whatever comes back to file.
	VFile* raw = file.Retain();
	const VError result = ResolveAliasFile(&raw, deleteIfUnresolved);
	file.Adopt(raw);
	return result;
}

VFile* VFile::CreateAndResolveAlias(const VFolder& folder, const VString& name, FilePathStyle style)
{
	VFile* file = new (std::nothrow) VFile(folder, name, style);
	if (file == nullptr)
	{
		_ThrowError(VE_MEMORY_FULL);
		return nullptr;
	}
	// With deleteIfUnresolved set, an unresolved alias is deleted and the file naming its path is
	// still returned.
	if (ResolveAliasFile(&file, true) != VE_OK)
	{
		file->Release();
		return nullptr;
	}
	return file;
}

VFile* VFile::CreateTemporaryFile()
{
	VRefPtr<VFolder> folder(VFolder::RetainSystemFolder(kTemporaryFolderKind, true), true);
	if (folder == nullptr)
		return nullptr;
	// The random UUID's digits behind "vlk_" give a name that no other call picks in practice.
	VUUID uuid(true, VUUID::eVersion_Random);
	VString digits;
	uuid.GetString(digits);
	VString name("vlk_");
	name.AppendUniChars(digits.GetCPointer(), digits.GetLength());
	VFile* file = new (std::nothrow) VFile(folder->GetPath(), name, FPS_SYSTEM);
	if (file == nullptr)
	{
		_ThrowError(VE_MEMORY_FULL);
		return nullptr;
	}
	// Null when the temporary folder, memory or the creation fails; otherwise the caller releases
	// the created file.
	if (file->Create(0) != VE_OK)
	{
		file->Release();
		return nullptr;
	}
	return file;
}

}  // namespace velk
