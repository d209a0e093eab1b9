// The moves a hostile neighbour plays on a file the toolbox makes on its own in a folder others may write
// (a write sibling, a kept copy, a log file, a trash entry, a copy's temporary file), the folders and users
// they are played with, and the neighbour itself: a process of its own, running as another user, that plays
// a move when asked. Tests put the toolbox's call in a child that runs as the runner (RunAs), play the move
// at the point the call reaches (before the file is made, or once it is made and checked), and then compare
// what stands with what stood (StatesBelow).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velk::test {

// What the neighbour does to the toolbox's file.
enum class ENeighbourMove
{
	kPlantLink,    // before it is made: a symbolic link at its name, to a victim
	kPlantFifo,    // before it is made: a FIFO at its name
	kPlantFile,    // before it is made: a regular file of the neighbour's at its name
	kPlantForged,  // before it is made: a name or a mark forged from what stat shows (the caller forges it)
	kExchange,     // once it is made and checked: exchanged with a victim in one step
	kRename,       // once it is made and checked: renamed away, and the victim renamed to its name
	kHoldLock,     // once it is made: a shared flock held on it until the neighbour lets go
};

struct VNeighbourMoveInfo
{
	ENeighbourMove fMove;
	const char* fName;  // for traces
	bool fBeforeMade;   // played before the file is made, else on the file made
};

// Every move once, in a fixed order.
inline const std::vector<VNeighbourMoveInfo>& NeighbourMoves()
{
	static const std::vector<VNeighbourMoveInfo> sMoves = {
		{ENeighbourMove::kPlantLink, "plant a link", true},
		{ENeighbourMove::kPlantFifo, "plant a FIFO", true},
		{ENeighbourMove::kPlantFile, "plant a file of the neighbour's", true},
		{ENeighbourMove::kPlantForged, "plant a forged name or mark", true},
		{ENeighbourMove::kExchange, "exchange it once checked", false},
		{ENeighbourMove::kRename, "rename it once checked", false},
		{ENeighbourMove::kHoldLock, "hold an flock on it", false},
	};
	return sMoves;
}

// The neighbour: nobody, with its own group and the shared group.
constexpr uid_t kNeighbourUser = 65534;
constexpr gid_t kNeighbourGroup = 65534;
// A group that no group file names, given to the neighbour and to a plain runner as a supplementary group:
// the members of a shared-group folder. Nothing of the machine's changes.
constexpr gid_t kSharedGroup = 48213;

enum class ESharedFolder
{
	kSticky,       // 01777, root's: anyone makes entries, only their owner renames or removes them
	kSharedGroup,  // 0775, root's with kSharedGroup: every member renames and removes every entry
};

struct VSharedFolderInfo
{
	ESharedFolder fKind;
	const char* fName;  // for traces
};

inline const std::vector<VSharedFolderInfo>& SharedFolders()
{
	static const std::vector<VSharedFolderInfo> sFolders = {
		{ESharedFolder::kSticky, "a 1777 folder"},
		{ESharedFolder::kSharedGroup, "a 0775 shared-group folder"},
	};
	return sFolders;
}

// Makes the folder at path (its parent must exist and let others through) of that kind: answers false
// when the system refuses (no root to give it away).
bool MakeSharedFolder(const std::string& path, ESharedFolder kind);

// Who runs the toolbox's call.
struct VRunnerInfo
{
	const char* fName;  // for traces
	uid_t fUser;
	gid_t fGroup;
};

inline const std::vector<VRunnerInfo>& Runners()
{
	static const std::vector<VRunnerInfo> sRunners = {
		{"root", 0, 0},
		{"daemon", 1, 1},
	};
	return sRunners;
}

// Runs work in a child process of this one that runs as runner (its group, and kSharedGroup beside it):
// what work answered (0 to 254); -1 when the child could not become runner or did not end in time (it is
// killed then, so a call that hangs shows as -1), -2 when it ended otherwise (a signal). The child is a
// fork: it shares nothing with this process after the call, and test hooks set here are armed in it.
int RunAs(const VRunnerInfo& runner, const std::function<int()>& work, int milliseconds);

// A process of this one's, running as kNeighbourUser, that plays a move when asked and holds its locks until
// it lets go or ends. Every request answers 0 or the errno the neighbour met: a move the system refuses it
// (EACCES, EPERM) is an outcome, not a failure of the test. The object may be used from a child of this
// process (RunAs), one caller at a time.
class VNeighbour
{
public:
	// Starts the neighbour; IsRunning says whether it could become kNeighbourUser.
	VNeighbour();
	// Ends it, which lets its locks go.
	~VNeighbour();

	VNeighbour(const VNeighbour&) = delete;
	VNeighbour& operator=(const VNeighbour&) = delete;

	bool IsRunning() const { return fSocket >= 0; }

	int PlantLink(const std::string& path, const std::string& target) const;
	int PlantFifo(const std::string& path) const;
	// A new file, made exclusively, with mode (less nothing: the neighbour's umask is 0).
	int PlantFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) const;
	// Sets the extended attribute name of the entry at path (a final link not followed).
	int SetMark(const std::string& path, const std::string& name, const std::string& value) const;
	// renameat2 with RENAME_EXCHANGE.
	int Exchange(const std::string& first, const std::string& second) const;
	// rename, which replaces what stands at to.
	int Rename(const std::string& from, const std::string& to) const;
	// Opens the entry read-only (not following a final link, never waiting on a FIFO) and holds a shared
	// flock (exclusive with exclusive) on it.
	int HoldLock(const std::string& path, bool exclusive = false) const;
	// Lets every lock go.
	int LetGo() const;
	// The bytes of the file at path as the neighbour can read them (a final link not followed), at most
	// kMaxRead; 0, or the errno that kept it out.
	int Read(const std::string& path, std::string& bytes) const;
	static constexpr size_t kMaxRead = 60000;

	// Plays move on entry, with victim the file a link points at, the entry is exchanged with, or takes its
	// name: every move but kPlantForged, which each caller forges for its own file (ENOTSUP).
	int Play(ENeighbourMove move, const std::string& entry, const std::string& victim) const;

private:
	int _Ask(char operation, const std::vector<std::string>& arguments, std::string* reply = nullptr) const;

	pid_t fPid = -1;
	int fSocket = -1;
};

// What stands at a path: its kind and mode, owner, group, number of names, and its bytes (a file) or text
// (a link); fExists false when nothing does.
struct VEntryState
{
	bool fExists = false;
	mode_t fMode = 0;
	uid_t fOwner = 0;
	gid_t fGroup = 0;
	nlink_t fLinks = 0;
	std::string fContent;

	bool operator==(const VEntryState&) const = default;
};

// Never follows a final link, never waits on a FIFO.
VEntryState StateOf(const std::string& path);

// Every entry below folder (links not followed), by its path relative to folder.
std::map<std::string, VEntryState> StatesBelow(const std::string& folder);

}  // namespace velk::test
