// The file-system notifier's platform part: a folder-level event stream per watch, delivered on the main run
// loop, and a snapshot of the watched tree whose comparison with the disk turns each touched folder into
// per-item changes. The snapshot is touched only on the main run loop's thread once the watch has started.
// A folder new to the tree is listed as it is found, each entry in it reported created, and the folder
// watched from then on. The root is watched by its path: the folder there going, or another taking its
// place, is told by comparing the root's identity at each batch.
#pragma once

#include "kernel/VExport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/VFileSystemNotifier.h"
#include "platform/ChangeNotification.h"

namespace velk {

class XMacFileSystemNotification
{
public:
	struct FileInfo
	{
		int64 fSeconds = 0;
		int64 fNanoseconds = 0;
		bool fIsFolder = false;
	};
	// Item names (sorted) of one folder.
	using FolderSnapshot = std::map<std::string, FileInfo>;
	// By folder POSIX path, ending with '/'.
	using Snapshot = std::map<std::string, FolderSnapshot>;

	class XMacChangeData : public VFileSystemNotifier::VChangeData
	{
	public:
		XMacChangeData(const VFilePath& folderPath, const std::string& posixPath, VFileSystemNotifier::EventKind kinds,
			VFileSystemNotifier::IEventHandler* handler, VTask* task, XMacFileSystemNotification* owner);
		// Stops and frees the stream, clears the snapshot.
		~XMacChangeData() override;

		const std::string fPosixPath;	// ends with '/'
		std::unique_ptr<plat::FolderEventStream> fStream;
		Snapshot fSnapshot;
		Snapshot fListed;	// the listings compared in the batch under way
		// The folder last seen at the root's path, if any, by device and inode.
		bool fRootPresent = false;
		uint64 fRootDevice = 0;
		uint64 fRootInode = 0;
	};

	explicit XMacFileSystemNotification(VFileSystemNotifier* notifier);
	~XMacFileSystemNotification();

	XMacFileSystemNotification(const XMacFileSystemNotification&) = delete;
	XMacFileSystemNotification& operator=(const XMacFileSystemNotification&) = delete;

	// See VFileSystemNotifier::StartWatchingForChanges; called under the notifier's lock. On success the watch
	// is in the notifier's array.
	VError StartWatchingForChanges(const VFolder& folder, VFileSystemNotifier::EventKind kinds,
		VFileSystemNotifier::IEventHandler* handler, int latency);
	// Stops the watch's stream, waiting for a report under way: never called under the notifier's lock. 0.
	VError StopWatchingForChanges(VFileSystemNotifier::VChangeData* data, bool isLast);

	// The listing of posixFolderPath (ending with '/') stored under that path: the items but ".", ".." and
	// ".DS_Store", each with its own modification time (links not followed); an item whose status cannot be
	// read is left out. When recursive, each sub-folder's listing too.
	static void CreateDirectorySnapshot(const std::string& posixFolderPath, Snapshot& snapshot, bool recursive);
	static void ClearDirectorySnapshot(Snapshot& snapshot);

	// Compares the snapshot's listing of the folder with a fresh one and adds the differences to the watch's
	// list: deleted, created, then modified (files only). A folder created is listed at once and its entries
	// added as created, its sub-folders' too. Whether one was added; false for a folder not in the snapshot.
	bool BuildChangeList(XMacChangeData* data, const std::string& posixFolderPath);
	// Adds folderPath + name (+ '/' for a folder) with kind when the watch asks for that kind, under the
	// notifier's lock. Whether it was added.
	bool AddChangeToList(XMacChangeData* data, const std::string& folderPath, const std::string& name, bool isFolder,
		VFileSystemNotifier::EventKind kind);

	// A batch of the watch's stream, on the main run loop: the touched folders compared, a message posted when
	// changes were found, the snapshot brought up to date and the stream's watches in step with it.
	void FSEventCallback(XMacChangeData* data, const std::vector<plat::FolderEventStream::Event>& events);

private:
	// After a batch: the compared folders take the listings they were compared with, folders no longer
	// reached from the root go, and folders new to the tree are listed.
	static void _UpdateSnapshot(XMacChangeData* data);
	// Lists a folder new to the tree, and the folders in it, into the batch's listings, adding every entry
	// as created. Whether one was added.
	bool _ListNewFolder(XMacChangeData* data, const std::string& posixFolderPath);
	// Whether the folder at the root's path is not the one last seen: went (the stream saw it go), or another
	// identity there. Then, when report is set, every entry of the old tree and the root itself are added as
	// deleted and the root as created when a folder is there now (changed set when one was added); and the
	// snapshot is emptied, so that the new folder's entries compare as created.
	bool _CheckRoot(XMacChangeData* data, bool went, bool report, bool& changed);
	// Adds the POSIX path (ending with '/' for a folder) with kind when the watch asks for it.
	bool _AddChange(XMacChangeData* data, const std::string& posixPath, VFileSystemNotifier::EventKind kind);

	VFileSystemNotifier* const fNotifier;
};

}  // namespace velk
