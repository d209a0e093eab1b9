// The kept copy of a file written in place (a file with several names): a hidden sibling (WriteSiblings.h)
// holding the file's former content and, after it, the new content the write puts in, marked "keeps" with
// both sizes, the file's identity, its name, and a random nonce. For as long as the write runs the file
// itself carries "user.velk.kept", the nonce and the kept copy's path, so that a write through any of its
// names finds the kept copy wherever it was made. The pointer is written before the kept copy appears at
// its name, so that no kept copy is ever left that its file does not name; a pointer naming nothing is
// cleared by the next write. A kept copy is put back only into the file it names whose
// pointer names it, and only while that file still holds what the stopped write could have left: its former
// content, or a beginning of the new one (nothing included). A file changed since is left as it is, and so
// is the kept copy, until the next write of the file names it once and removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/StDescriptor.h"
#include "platform/WriteSiblings.h"

namespace plat {

constexpr char kKeptCopyPointer[] = "user.velk.kept";

// A file that cannot be confused with another, even one made later with the same inode number: its inode
// with its birth time. No device number, which changes when a volume is mounted again (a FUSE volume, a
// loop device); a mark of the older form, which had one, is read with it ignored.
struct KeptFileIdentity
{
	uint64_t inode = 0;
	int64_t birthSeconds = 0;
	int32_t birthNanoseconds = 0;

	bool operator==(const KeptFileIdentity&) const = default;
};

// The identity of the open file; ENOTSUP where its file system records no birth time (no proof then).
int GetFileIdentity(int descriptor, KeptFileIdentity& identity);

// What a kept copy's mark says.
struct KeptCopyMark
{
	uint64_t formerSize = 0;
	uint64_t newSize = 0;
	KeptFileIdentity identity;
	std::string nonce;     // 32 hexadecimal digits, repeated by the file's pointer
	std::string fileName;  // the file's name in the kept copy's folder
};

std::string FormatKeptCopyMark(const KeptCopyMark& mark);
// False for any other text.
bool ParseKeptCopyMark(const std::string& text, KeptCopyMark& mark);

// The kept copy of one write in place, for the time of that write. Not copyable.
class KeptCopy
{
public:
	KeptCopy() = default;
	KeptCopy(const KeptCopy&) = delete;
	KeptCopy& operator=(const KeptCopy&) = delete;

	// Keeps the former content of the file open at file (read through former, the same file), followed by
	// bytes, in a new sibling of the folder open at folder (whose path is folderPath), flushed with its name.
	// The file's pointer to it is written and flushed first: the copy is made nameless and linked in only
	// then or, where the file system has no nameless files, is still marked a new content when pointed to.
	// Answers 0; ENOTSUP, with nothing left behind, where the file
	// system cannot carry the marks or the pointer (the caller writes plainly then); or the errno of the
	// failed step, nothing left behind either.
	int Make(int folder, const std::string& folderPath, const std::string& fileName, int former, int file,
		const KeptFileIdentity& identity, const void* bytes, size_t size);

	// Takes on the kept copy that an earlier write left: name, open at descriptor in the folder open at
	// folder, proved with mark. The descriptors stay their owners'.
	void Adopt(int folder, const std::string& name, int descriptor, const KeptCopyMark& mark);

	const KeptCopyMark& GetMark() const { return fMark; }

	// Whether the file open for reading at reading still holds what the write could have left: the former
	// content, or a beginning of the new one.
	bool MayHaveLeft(int reading) const;
	// Whether it holds the former content.
	bool HoldsFormer(int reading) const;

	// Puts the former content back into the file open at file, from its start, flushed.
	int PutBack(int file) const;

	// Once the file holds a whole content again: the kept copy can no longer act (its mark spent), the file's
	// pointer goes (when it names this copy), and then the kept copy, flushed: 0 or the errno of the flush.
	int Retire(int file);

private:
	StDescriptor fOwned;  // the kept copy this write made
	int fFolder = -1;  // not owned
	std::string fName;
	int fDescriptor = -1;  // not owned
	KeptCopyMark fMark;
};

// Before a write of the file open at file (for writing; reading is the same file open for reading), whose
// lock the caller holds: settles the kept copy that a stopped write of it left, which the file's pointer
// names. Put back when proved and the file is still as the stopped write could have left it; removed when
// proved spent; otherwise (the file changed since, or cannot be read here) named once, its path in left
// (when given), and removed with the file's pointer: a write that goes on leaves none that could act. A pointer naming nothing proved is removed,
// and the kept copy it names too once spent (a write stopped before it removed it). Answers 0, or
// EBUSY when a live writer still holds the kept copy, or the errno of a failed putting back (everything
// stays as it was for the next write).
int SettleKeptCopyOf(int file, int reading, const KeptFileIdentity& identity, std::string* left);

// The sweep's part: the kept copy name, open at kept in the folder open at folder, proved with mark and
// locked, is put back into its file (found by its name, else among entries by its inode) as above, or
// removed once spent (its file holds its former content and no pointer names it). True when it is gone.
bool SettleFromSweep(int folder, const std::string& name, int kept, const std::string& mark,
	const std::vector<ListedEntry>& entries);

// Copies count bytes of in from offset to out, where out stands, inside the kernel; count SIZE_MAX copies
// to the end of in. copied receives how many came.
int CopyRange(int in, uint64_t offset, uint64_t count, int out, uint64_t& copied);

}  // namespace plat
