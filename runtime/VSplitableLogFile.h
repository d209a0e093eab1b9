// A log written as numbered text files in one folder, "<name>_<number>.txt": a file that has grown past
// 10 MiB is closed before the next append and the next number is opened, and only the newest numbers are
// kept. Several logs of one user (in one process or several) may write one file: each text appended is kept
// whole in memory and goes to the file's end with the others waiting in one write, at a flush, a close, a
// split or once 64 KiB wait, so the texts of different writers never mix. Each write is whole lines, ended
// by '\n', appended at the file's end (O_APPEND) in one system call: a line not yet ended waits for its end,
// however long it grows (up to the split size), so that no line of one writer runs on into another's, and a
// file is left (closed or split) with its last line ended. The folder is opened once, and
// never through another user's link; every file is then reached relative to it. A log file is made
// exclusively, already bearing a mark of its making (platform/LogFiles.h); an entry found at a log name is
// written only when it proves to be a log file of this user made there, and is never emptied by a split.
// Anything else at the name (a link, a FIFO, another user's file, a copy, a file renamed there) is left as
// it is, and the log goes on in the next free number, with a notice that says so. A write that comes 10 ms
// or more after the last look at the file looks first (as do a close, a split and every 64 KiB written):
// the file's size then counts the other writers' lines, and a file removed meanwhile (rotated away by
// another log of the name, deleted, or replaced by a copy) is left for the highest number there is, where
// everything written since the last look goes again: the log counts what it wrote, and never looks for its
// lines in another file.
// Not locked: its owner serializes the calls.
#pragma once

#include "kernel/VExport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/memory/VObject.h"
#include "kernel/strings/StStringConverter.h"
#include "kernel/strings/VString.h"

namespace velk {

class VFilePath;
class VFolder;

class VELK_API VSplitableLogFile : public VObject
{
public:
	// A file is split before an append once its position reaches this: it then holds more than 10 MiB.
	static constexpr long kSplitPosition = 0xA00001;
	// The count of numbered files kept when none is set; 0 or less keeps them all.
	static const int32 sDefaultMaxLogsToKeep;

	// Retains the folder; nothing is opened. binary changes nothing: text and binary logs are the same bytes
	// on this system.
	VSplitableLogFile(VFolder* folder, const VString& name, int32 number, bool binary);
	// Closes the stream (footer written) and releases the folder.
	~VSplitableLogFile() override;

	VSplitableLogFile(const VSplitableLogFile&) = delete;
	VSplitableLogFile& operator=(const VSplitableLogFile&) = delete;

	// When not open, opens the current number's file for appending at its end: made when nothing stands at
	// its name, else opened again when it proves a log file of this user made there (emptied first with
	// overwrite); past anything else the next free number is taken, and a notice says so (TakeNotices). The
	// descriptor is close-on-exec, so that children never inherit the log. Errors raised while the path is
	// made are dropped. Writes the header; answers whether a file is open (GetOpenError says why not).
	bool Open(bool overwrite, bool unused = false);
	bool Open(int32 number, bool overwrite);
	// Changes the number; an open file is closed and the new number opened with overwrite.
	void SetLogNumber(int32 number, bool overwrite);
	// Writes the footer and what waits, its last line ended, then closes the file, when open (a file removed
	// since the last look first sends what was written since to the highest number).
	void Close();
	// Writes the whole lines that wait, in one write. With a line separator that ends a line ('\n' last), the
	// last text is given it now, and the next text none; a text without any line end waits for it.
	void Flush();
	bool IsOpen() const { return fDescriptor >= 0; }
	// Whether the open file still stands at its name in the folder.
	bool StandsAtItsName() const;
	// The errno of the first write that failed since construction (a full disk), else 0. The texts of a
	// failed write are dropped.
	int GetWriteError() const { return fWriteError; }
	// The errno of the last opening that failed (the folder takes no file, say), 0 once one succeeded.
	int GetOpenError() const { return fOpenError; }
	// The path to the link of another user through which the folder was reached, when the opening failed
	// for it (EACCES); else empty.
	const std::string& GetRefusedLink() const { return fRefusedLink; }
	// The texts that tell of the entries passed over since the last call ("<name>" is not this log's file,
	// and why; the log went on in another), oldest first; cleared.
	void TakeNotices(std::vector<VString>& notices);

	// Splits when the open file has grown past 10 MiB (after a look at it: a removed file is left for the
	// highest number first, which may have room): deletes the file that falls out of the kept numbers when
	// it proves this user's log file (anything else at its name stays, and a failed deletion does not stop
	// the split), opens the next number and closes the file it leaves. A log file of this user already at
	// the next number (another log of the name went on to it first) keeps its lines, this one's following;
	// nothing is ever emptied, so logs leaving one file together need no lock. The file left has its last
	// line ended. Answers the new number after a split, else 0.
	int32 CheckLogSize();
	// CheckLogSize, then, when open, the separator step and the text, which waits for the next write. Once
	// 64 KiB wait (a text longer than that), the whole lines that wait are written at once. Write errors are
	// only kept (GetWriteError).
	void AppendString(const char* text, size_t length);
	void AppendString(const char* text);
	// The text converted with the file's character set (UTF-8).
	void AppendString(const VString& text);
	void AppendFormattedString(const char* format, ...) __attribute__((format(printf, 2, 3)));
	// The separator step: the first text after an open gets none, nor the first after a flush that gave the
	// last text its line's end.
	void CheckEndOfLine();

	int32 GetLogNumber() const { return fNumber; }
	int32 GetMaxLogsToKeep() const { return fMaxLogsToKeep; }
	void SetMaxLogsToKeep(int32 count) { fMaxLogsToKeep = count; }
	// Header written after each open, footer before each close, extension in place of ".txt", separator
	// before each text but the first after an open; all empty unless set.
	void SetHeader(const VString& header) { fHeader = header; }
	void SetFooter(const VString& footer) { fFooter = footer; }
	void SetExtension(const VString& extension) { fExtension = extension; }
	void SetLineSeparator(const VString& separator) { fLineSeparator = separator; }

	// The name, "_", the current number and the extension (".txt" when none is set).
	void GetCurrentFileName(VString& out) const;
	void GetFolderPath(VFilePath& out) const;
	static void BuildLogFileName(const VString& name, int32 number, VString& out);
	// An empty extension is ".txt".
	static void BuildLogFileNameWithExt(const VString& name, int32 number, const VString& extension, VString& out);
	// Opens the folder as a log folder, and closes it: 0; ENOENT or another errno when a folder on the way
	// is missing or cannot be reached; EACCES with refusedLink set (the path up to the link) when the way
	// passes through a link of another user, which a log never follows.
	static int ProbeFolder(VFolder* folder, std::string& refusedLink);
	// The highest n of the folder's entries named as BuildLogFileNameWithExt names them (decimal digits
	// without a leading zero); 0 when there is none, or when the folder cannot be opened as a log folder.
	static int32 FindHighestNumber(VFolder* folder, const VString& name, const VString& extension);

	// The most bytes that wait for a write, with those written since the last look (but a line not yet
	// ended, which waits whole).
	static constexpr size_t kPendingCapacity = 64 * 1024;

private:
	// Open, from the current number.
	bool _Open(bool overwrite);
	// Opens the log folder once; answers 0 or the errno.
	int _OpenFolder();
	// Opens the file of the first number from from on that is free or proves this log's (emptied with
	// overwrite), what waits still waiting; a notice tells of each number passed over. Answers 0, or the
	// errno with nothing open.
	int _OpenDescriptor(int32 from, bool overwrite);
	// The highest number of the log's files in the open folder, 0 when there is none.
	int32 _FindHighestNumber() const;
	// Looks at the open file: its size counts towards the split; a file removed since the last look is closed
	// and the highest number opened (its own again when none is left), where everything written since the
	// last look goes again. What was written is then confirmed.
	void _Look();
	void _Write(const VString& text);
	void _Put(const char* bytes, size_t length);
	// Writes the whole lines that wait, in one write, after a look when the last is 10 ms old; when the write
	// fails those bytes are dropped and the error kept.
	void _WritePending();
	// Gives the text that waits without its line's end that end: the separator when it ends a line (the next
	// text then gets none), else, unless only flushing, '\n'.
	void _EndLine(bool flushing);
	// Writes what waits, then looks, so that the size and the file looked at are what the disk holds now.
	void _WritePendingAndLook();
	bool _WriteOut(const char* bytes, size_t length);
	void _DeleteNumber(int32 number);

	int fDescriptor = -1;
	// The log folder, opened once: every file of the log is reached relative to it.
	int fFolderDescriptor = -1;
	std::string fRefusedLink;
	std::vector<VString> fNotices;
	// The file's size with what waits: counted here, so that the size test before each append costs no
	// system call, and set from the file's own size at each look, so that the lines of other writers of the
	// file count towards its split too.
	long fPosition = 0;
	// [0, fWritten): written since the last look, kept to be written again, all of it, should that look find
	// the file removed; [fWritten, size): whole texts waiting, of which [fWritten, fLineEnd) are whole lines.
	std::string fPending;
	size_t fWritten = 0;
	int fWriteError = 0;
	int fOpenError = 0;
	uint64_t fLookedAt = 0;  // XMacLogFile::NowMilliseconds
	VFolder* fFolder;
	VString fName;
	int32 fNumber;
	int32 fMaxLogsToKeep;
	CharSet fCharSet;
	// Here, and 32 bits, so that the object keeps its size and the offsets of its members: what waits is
	// never that long (a text of the split size goes at once).
	uint32_t fLineEnd = 0;
	VString fHeader;
	VString fFooter;
	VString fExtension;
	VString fLineSeparator;
	bool fJustOpened = false;
	// A flush gave the last text the separator: the next gets none.
	bool fLineEnded = false;
	// A refused write left part of a line in the file: the next write ends it first.
	bool fLineCut = false;
	// Kept from one text to the next, so that converting a line needs no new buffer.
	StStringConverter<char> fConverter;
};

}  // namespace velk
