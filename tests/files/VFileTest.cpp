// Files and folders over POSIX paths: text round trips with byte-order marks, character sets and line ends;
// writes that fail leave the file as it was; missing files; times; relative and parent paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/StFatVolume.h"
#include "common/VChildProcess.h"
#include "common/VTemporaryFolderTest.h"
#include "common/VTestFileSystem.h"
#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "files/VFileError.h"
#include "files/VFileKindManager.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "files/VURL.h"
#include "kernel/intl/VTextConverters.h"
#include "kernel/memory/VMemoryBuffer.h"
#include "kernel/memory/VRefPtr.h"
#include "kernel/values/VTime.h"
#include "platform/FileOperations.h"
#include "platform/KeptCopy.h"
#include "runtime/IDebugMessageHandler.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VDebugMgr.h"
#include "runtime/VErrorBase.h"
#include "runtime/VTask.h"

namespace velk {
namespace {

// Each test works in the fixture's temporary folder fRoot, which ends in '/'. It builds VFile and
// VFolder objects over POSIX paths there, runs one operation, and checks the bytes on disk through
// the fixture's Read and Write. Failures are checked through an StErrorContextInstaller scope: the
// velk code, the POSIX error kept beneath it, and the VFileError parameters. In those parameters a
// path appears in native form, "Root" followed by ToNative of the POSIX path. Table-driven tests
// reset their files before each row, and tests that need root, special volumes, extended
// attributes or birth times skip when the machine cannot give them.
constexpr VError kFileNotFound = MakeVError(kVELK_SIGNATURE, 600);
constexpr VError kOpenFailed = MakeVError(kVELK_SIGNATURE, 602);
constexpr VError kReadFailed = MakeVError(kVELK_SIGNATURE, 215);
constexpr VError kGetInfoFailed = MakeVError(kVELK_SIGNATURE, 608);

std::u16string Units(const VString& text)
{
	// The UTF-16 units are copied exactly, to the string's length, so lone surrogates compare unit
	// by unit against u"" literals.
	return std::u16string(text.GetCPointer(), size_t(text.GetLength()));
}

// The native form of a POSIX path without its volume: every '/' a ':'.
std::string ToNative(std::string posixPath)
{
	// For example "/tmp/r/a.txt" becomes ":tmp:r:a.txt", and the tests then put "Root" in front of
	// it.
	for (char& c : posixPath)
		c = c == '/' ? ':' : c;
	return posixPath;
}

class VFileTest : public test::VTemporaryFolderTest
{
protected:
	// Only the direct entries of fRoot, in directory order. Tests use this to show that no
	// temporary or partial file was left beside the target.
	std::vector<std::string> Entries() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(fRoot))
			names.push_back(entry.path().filename().string());
		return names;
	}
};

struct RoundTrip
{
	const char* name;
	const char16_t* text;
	CharSet charSet;
	// The line-end conversion applied when writing; readMode is the one applied when reading.
	ECarriageReturnMode writeMode;
	bool withBOM;
	std::string bytes;  // the file as written
	CharSet readCharSet;  // the set assumed when no mark says otherwise
	ECarriageReturnMode readMode;
	const char16_t* readBack;
};

TEST_F(VFileTest, TextRoundTripsThroughCharSetsMarksAndLineEnds)
{
	// The rows also show that the mark is skipped where it cannot apply: withBOM is true for
	// Latin-1 and for empty text, yet neither file starts with a mark. eCRM_LF on reading turns
	// both CR LF and a lone CR into LF, as "a\r\nb\rc\n" reads back as "a\nb\nc\n".
	const RoundTrip rows[] = {
		{"UTF-8, line ends kept", u"a\r\nb\nc\r\u00E9", kCharSet_UTF8, eCRM_NONE, false, "a\r\nb\nc\r\xC3\xA9", kCharSet_UTF8,
			eCRM_NONE, u"a\r\nb\nc\r\u00E9"},
		{"UTF-8 mark wins over the assumed set", u"\u00E9\r\nx", kCharSet_UTF8, eCRM_LF, true, "\xEF\xBB\xBF\xC3\xA9\nx",
			kCharSet_ISO8859_1, eCRM_NONE, u"\u00E9\nx"},
		{"UTF-16 big-endian with mark, CR LF", u"a\nb", kCharSet_UTF16BE, eCRM_CRLF, true,
			std::string("\xFE\xFF\0a\0\r\0\n\0b", 10), kCharSet_UTF8, eCRM_NONE, u"a\r\nb"},
		{"UTF-16 machine order with mark, CR", u"a\r\nb\U0001F600", kCharSet_UTF16, eCRM_CR, true,
			std::string("\xFF\xFE" "a\0\r\0b\0\x3D\xD8\x00\xDE", 12), kCharSet_UTF8, eCRM_NONE, u"a\rb\U0001F600"},
		{"UTF-16 without mark read as assumed", u"xy", kCharSet_UTF16BE, eCRM_NONE, false, std::string("\0x\0y", 4),
			kCharSet_UTF16BE, eCRM_NONE, u"xy"},
		{"line ends converted on reading", u"a\r\nb\rc\n", kCharSet_UTF8, eCRM_NONE, false, "a\r\nb\rc\n", kCharSet_UTF8,
			eCRM_LF, u"a\nb\nc\n"},
		{"Latin-1", u"caf\u00E9", kCharSet_ISO8859_1, eCRM_NONE, true, "caf\xE9", kCharSet_ISO8859_1, eCRM_NONE,
			u"caf\u00E9"},
		{"empty text writes no mark", u"", kCharSet_UTF8, eCRM_NONE, true, "", kCharSet_UTF8, eCRM_NONE, u""},
		{"UTF-8 keeps lone surrogates", u"\xDE00" u"a\xD800" u"b", kCharSet_UTF8, eCRM_NONE, false, "\xED\xB8\x80" "a\xED\xA0\x80" "b",
			kCharSet_UTF8, eCRM_NONE, u"\xDE00" u"a\xD800" u"b"},
	};
	for (const RoundTrip& row : rows)
	{
		SCOPED_TRACE(row.name);
		VRefPtr<VFile> file = File("text.txt");
		// Something longer first: the new content replaces it whole.
		Write("text.txt", std::string(100, 'z'));
		EXPECT_EQ(file->SetContentAsString(VString(row.text), row.charSet, row.writeMode, row.withBOM), VE_OK);
		EXPECT_EQ(Read("text.txt"), row.bytes);
		// A string that already holds text shows that reading replaces the string instead of
		// appending to it.
		VString back("left over");
		EXPECT_EQ(file->GetContentAsString(back, row.readCharSet, row.readMode), VE_OK);
		EXPECT_EQ(Units(back), row.readBack);
		// A successful round trip leaves no error on the task.
		EXPECT_EQ(VTask::GetLastError(), VE_OK);
	}
	// After all the rows, the file is the only entry: no temporary file used for replacing was
	// left behind.
	EXPECT_EQ(Entries(), std::vector<std::string>{"text.txt"});
}

TEST_F(VFileTest, ReplacingKeepsPermissionsAndWritesThroughLinks)
{
	Write("target.txt", "old");
	ASSERT_EQ(chmod((fRoot + "target.txt").c_str(), 0640), 0);
	ASSERT_EQ(symlink((fRoot + "target.txt").c_str(), (fRoot + "link.txt").c_str()), 0);

	// Writing through the link changes the target's content while the link itself stays a link.
	EXPECT_EQ(File("link.txt")->SetContentAsString(VString("new"), kCharSet_UTF8, eCRM_NONE, false), VE_OK);
	EXPECT_EQ(Read("target.txt"), "new");
	struct stat status;
	ASSERT_EQ(lstat((fRoot + "link.txt").c_str(), &status), 0);
	EXPECT_TRUE(S_ISLNK(status.st_mode));
	ASSERT_EQ(stat((fRoot + "target.txt").c_str(), &status), 0);
	// Masking with 07777 compares the permission and set-id bits without the file-type bits.
	EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A file's extended attributes, name to value, its access list among them.
std::map<std::string, std::string> Attributes(const std::string& path)
{
	std::map<std::string, std::string> attributes;
	char names[4096];
	// listxattr fills the buffer with names that each end in NUL. On failure it returns -1, so the
	// loop never runs and the map stays empty.
	const ssize_t size = listxattr(path.c_str(), names, sizeof(names));
	// Each step moves past one name and its NUL to the start of the next name.
	for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1)
	{
		char value[1024];
		const ssize_t length = getxattr(path.c_str(), names + at, value, sizeof(value));
		// A value that cannot be read, or is longer than the buffer, is recorded as "(unreadable)"
		// rather than left out, so the before and after maps still list the same names.
		attributes[names + at] = length >= 0 ? std::string(value, size_t(length)) : "(unreadable)";
	}
	return attributes;
}

// Rewritten by root, a file keeps what a write in place keeps: owner and group, set-id bits, extended
// attributes and access list, also when it is reached through a link.
TEST_F(VFileTest, ReplacingKeepsOwnerGroupAndAttributes)
{
	// Giving the file to owner 1234 and group 2345 needs root.
	if (geteuid() != 0)
		GTEST_SKIP() << "giving a file to another owner needs root";
	// An access list that also lets user 4321 read: version 2, then (tag, permissions, id) entries.
	const uint16_t entries[][4] = {{0x01, 6, 0, 0}, {0x02, 4, 4321, 0}, {0x04, 4, 0, 0}, {0x10, 4, 0, 0}, {0x20, 0, 0, 0}};
	// The header needs its explicit length of 4 because it holds NUL bytes.
	std::string acl("\x02\0\0\0", 4);
	for (const auto& entry : entries)
		acl.append(reinterpret_cast<const char*>(entry), sizeof(entry));
	struct Row
	{
		const char* name;
		mode_t mode;
		bool withACL;
		bool throughLink;
	};
	const Row rows[] = {
		{"owner, group and attributes", 0640, false, false},
		{"set-id bits, which a change of owner clears", 06755, false, false},
		{"an access list", 0640, true, false},
		{"through a link", 0600, false, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const std::string target = fRoot + "target.txt";
		std::filesystem::remove(target);
		std::filesystem::remove(fRoot + "link.txt");
		Write("target.txt", "old");
		// The owner is changed before the mode because, as a row name says, a change of owner
		// clears set-id bits. Setting the mode afterwards keeps them for the check.
		ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);
		ASSERT_EQ(chmod(target.c_str(), row.mode), 0);
		// User attributes are set on every row, so each row also checks that attributes are kept.
		if (setxattr(target.c_str(), "user.velk.tag", "kept", 4, 0) != 0)
			GTEST_SKIP() << "extended attributes refused here: " << std::strerror(errno);
		if (row.withACL && setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
			GTEST_SKIP() << "access lists refused here: " << std::strerror(errno);
		if (row.throughLink)
		{
			ASSERT_EQ(symlink(target.c_str(), (fRoot + "link.txt").c_str()), 0);
		}
		// The inode from before is needed to show that the file was replaced, not written in
		// place.
		struct stat before;
		ASSERT_EQ(stat(target.c_str(), &before), 0);
		// Taken after every attribute is set, so the comparison at the end covers the access list
		// too.
		const std::map<std::string, std::string> attributes = Attributes(target);
		ASSERT_EQ(attributes.count("user.velk.tag"), 1u);
		ASSERT_EQ(attributes.count("system.posix_acl_access"), row.withACL ? 1u : 0u);

		EXPECT_EQ(File(row.throughLink ? "link.txt" : "target.txt")->SetContent("new", 3), VE_OK);
		EXPECT_EQ(Read("target.txt"), "new");
		struct stat after;
		ASSERT_EQ(stat(target.c_str(), &after), 0);
		EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
		EXPECT_EQ(after.st_uid, 1234u);
		EXPECT_EQ(after.st_gid, 2345u);
		EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
		// Every attribute comes back with the same value, the access list included.
		EXPECT_EQ(Attributes(target), attributes);
	}
}

struct FailedWrite
{
	const char* name;
	plat::WriteStep step;  // the step made to fail, with errorNumber
	int errorNumber;
	const char16_t* text;
	CharSet charSet;
	VError code;  // the error answered and last pushed
};

TEST_F(VFileTest, FailedWriteLeavesTheFileAsItWas)
{
	// The last row fails before any disk step, because no converter exists for its char set. Its
	// errorNumber is therefore 0, and no POSIX error or path parameter is looked for.
	const FailedWrite rows[] = {
		{"disk full while writing", plat::WriteStep::kWrite, ENOSPC, u"new", kCharSet_UTF8, kOpenFailed},
		{"no room for the new file", plat::WriteStep::kCreate, EDQUOT, u"new", kCharSet_UTF8, kOpenFailed},
		{"access refused", plat::WriteStep::kCreate, EACCES, u"new", kCharSet_UTF8, VE_ACCESS_DENIED},
		{"busy rename", plat::WriteStep::kRename, EBUSY, u"new", kCharSet_UTF8, MakeVError(kVELK_SIGNATURE, 619)},
		{"no converter", plat::WriteStep::kNone, 0, u"new", CharSet(9999), MakeVError(kVELK_SIGNATURE, 208)},
	};
	// Every row runs both over an existing file and where no file was.
	for (bool existed : {true, false})
	{
		for (const FailedWrite& row : rows)
		{
			SCOPED_TRACE(testing::Message() << row.name << (existed ? ", file existed" : ", no file before"));
			std::filesystem::remove(fRoot + "data.txt");
			if (existed)
				Write("data.txt", "original");
			VRefPtr<VFile> file = File("data.txt");
			// The fault is cleared right after the call, before the ASSERT below could leave the
			// test with the fault still set.
			plat::SetWriteFaultForTesting(row.step, row.errorNumber);
			StErrorContextInstaller scope(false, true);
			EXPECT_EQ(file->SetContentAsString(VString(row.text), row.charSet, eCRM_NONE, false), row.code);
			plat::SetWriteFaultForTesting(plat::WriteStep::kNone, 0);
			// The error returned is also the last one pushed into the scope.
			EXPECT_EQ(scope.GetLastError(), row.code);
			if (row.errorNumber != 0)
			{
				// The system's own error is kept beneath the file error, which names the file.
				EXPECT_NE(scope.Find(MakeVError(kPOSIX_SIGNATURE, row.errorNumber)), nullptr);
				VString path;
				ASSERT_NE(scope.GetLast(), nullptr);
				EXPECT_TRUE(scope.GetLast()->GetString(VString("path"), path));
				// With fRoot "/tmp/r/" the expected text is "Root:tmp:r:data.txt".
				EXPECT_EQ(to_string(path), "Root" + ToNative(fRoot + "data.txt"));
			}
			// A failed write neither makes a new file nor removes an existing one.
			EXPECT_EQ(file->Exists(), existed);
			if (existed)
			{
				EXPECT_EQ(Read("data.txt"), "original");
			}
			// No partial file is left beside it.
			EXPECT_EQ(Entries().size(), existed ? 1u : 0u);
		}
	}
}

TEST_F(VFileTest, MissingFileReportsNotFound)
{
	VRefPtr<VFile> file = File("missing.json");
	EXPECT_FALSE(file->Exists());

	StErrorContextInstaller scope(false, true);
	VString text("stale");
	EXPECT_EQ(file->GetContentAsString(text, kCharSet_UTF8, eCRM_NONE), kFileNotFound);
	// A failed read empties the output instead of leaving the old text "stale".
	EXPECT_TRUE(text.IsEmpty());
	EXPECT_NE(scope.Find(MakeVError(kPOSIX_SIGNATURE, ENOENT)), nullptr);
	VString name;
	// The "name" parameter holds only the file's name, not its path.
	EXPECT_TRUE(scope.GetLast()->GetString(VString("name"), name));
	EXPECT_EQ(to_string(name), "missing.json");

	VTime modified;
	// A known value is set first to show that the failed call overwrote it.
	modified.FromMilliseconds(1000);
	EXPECT_EQ(file->GetTimeAttributes(&modified, nullptr, nullptr), kFileNotFound);
	EXPECT_NE(modified.GetMilliseconds(), 1000);

	// A folder is not a file: it opens for reading, but reading it fails with the reading code.
	std::filesystem::create_directory(fRoot + "folder.json");
	// A folder with a file-like name does not count as an existing file.
	EXPECT_FALSE(File("folder.json")->Exists());
	EXPECT_EQ(File("folder.json")->GetContentAsString(text, kCharSet_UTF8, eCRM_NONE), kReadFailed);
}

TEST_F(VFileTest, ModificationTimeIsTheFilesInUTC)
{
	Write("dated.txt", "x");
	std::filesystem::create_directory(fRoot + "dated");
	// 2021-03-04 05:06:07.089 UTC.
	const timespec times[2] = {{1614834367, 89000000}, {1614834367, 89000000}};
	ASSERT_EQ(utimensat(AT_FDCWD, (fRoot + "dated.txt").c_str(), times, 0), 0);
	ASSERT_EQ(utimensat(AT_FDCWD, (fRoot + "dated").c_str(), times, 0), 0);

	VRefPtr<VFolder> folder(new VFolder(VString((fRoot + "dated").c_str()), FPS_POSIX), true);
	VTime modified;
	VTime accessed;
	VTime created;
	ASSERT_EQ(File("dated.txt")->GetTimeAttributes(&modified, &created, &accessed), VE_OK);
	int16 fields[7];
	// The seven fields are year, month, day, hour, minute, second and millisecond, read in UTC.
	modified.GetUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
	EXPECT_EQ(std::vector<int16>(fields, fields + 7), (std::vector<int16>{2021, 3, 4, 5, 6, 7, 89}));
	// Access and modification times were set to the same value, so they must read back equal.
	EXPECT_EQ(accessed.GetMilliseconds(), modified.GetMilliseconds());

	VTime folderModified;
	ASSERT_EQ(folder->GetTimeAttributes(&folderModified, nullptr, nullptr), VE_OK);
	// A folder reports its modification time the same way a file does.
	EXPECT_EQ(folderModified.GetMilliseconds(), modified.GetMilliseconds());
}

// An ext4 volume of its own for as long as the object lives, on a small image through a loop device.
// GetRefusal says why it could not be had, for the test to skip.
class StExt4Volume
{
public:
	// The steps run in order and the first failure is recorded as the refusal, so later steps are
	// skipped. The image is made and grown to 8 << 20 = 8388608 bytes before the root check, so it
	// exists even when the volume is refused.
	explicit StExt4Volume(const std::string& folder) : fMountPoint(folder + "/volume")
	{
		const std::string image = folder + "/ext4.img";
		std::filesystem::create_directories(fMountPoint);
		std::ofstream(image, std::ios::binary).close();
		std::error_code error;
		// The error_code form records a failure instead of throwing, so it can become the refusal.
		std::filesystem::resize_file(image, 8 << 20, error);
		if (::geteuid() != 0)
			fRefusal = "a loop device needs root";
		else if (error)
			fRefusal = "no image: " + error.message();
		else if (const test::VChildRun made = test::RunChild("/usr/sbin/mkfs.ext4", {"-q", "-F", image}); made.fStatus != 0)
			fRefusal = "mkfs.ext4 refused: " + made.fErrors;
		else if (const test::VChildRun mounted = test::RunChild("/usr/bin/mount", {"-t", "ext4", "-o", "loop", image, fMountPoint}); mounted.fStatus != 0)
			fRefusal = "mount refused: " + mounted.fErrors;
		// Only a mounted volume is unmounted in the destructor.
		fMounted = fRefusal.empty();
	}
	~StExt4Volume()
	{
		if (fMounted)
			::umount2(fMountPoint.c_str(), MNT_DETACH);
	}
	// Copying is deleted, so one mount is never unmounted twice.
	StExt4Volume(const StExt4Volume&) = delete;
	StExt4Volume& operator=(const StExt4Volume&) = delete;

	const std::string& GetRefusal() const { return fRefusal; }
	const std::string& GetMountPoint() const { return fMountPoint; }

private:
	std::string fMountPoint;
	std::string fRefusal;
	bool fMounted = false;
};

TEST_F(VFileTest, TimesTheFileSystemCannotKeepAreRefused)
{
	// Each row on a volume of its own: a memory volume keeps any time to the nanosecond, ext4 from
	// 1901-12-13 to 2446-05-10, and fusefat keeps none at all.
	enum class Volume { kMemory, kExt4, kFuseFat };
	struct Row
	{
		const char* what;
		Volume volume;
		int16 year;
		int16 millisecond;
		bool accessTime;
		// Whether the volume keeps the asked time, in which case the call succeeds and the time
		// reads back.
		bool kept;
	};
	const Row rows[] = {
		{"1900 on a memory volume", Volume::kMemory, 1900, 0, false, true},
		{"2500 on a memory volume", Volume::kMemory, 2500, 0, false, true},
		{"1900 on ext4", Volume::kExt4, 1900, 0, false, false},
		{"2500 on ext4", Volume::kExt4, 2500, 0, false, false},
		{"2500 as an access time on ext4", Volume::kExt4, 2500, 0, true, false},
		{"2000 and a half second on ext4", Volume::kExt4, 2000, 500, false, true},
		{"2000 on a volume that keeps no time", Volume::kFuseFat, 2000, 0, false, false},
	};
	// Each row gets its own folder, so volumes from different rows never share a mount point.
	int index = 0;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string folder = fRoot + "volume" + std::to_string(index++);
		std::filesystem::create_directories(folder);
		// Only one of the three is set per row. It unmounts when the iteration ends, after the
		// file object declared later has gone.
		std::unique_ptr<test::StTemporaryVolume> memory;
		std::unique_ptr<StExt4Volume> ext4;
		std::unique_ptr<test::StFatVolume> fat;
		std::string refusal;
		std::string on;
		switch (row.volume)
		{
		case Volume::kMemory:
			memory = std::make_unique<test::StTemporaryVolume>(folder + "/volume", "64k");
			refusal = memory->IsMounted() ? "" : "no memory volume";
			on = folder + "/volume/";
			break;
		case Volume::kExt4:
			ext4 = std::make_unique<StExt4Volume>(folder);
			refusal = ext4->GetRefusal();
			on = ext4->GetMountPoint() + "/";
			break;
		case Volume::kFuseFat:
			fat = std::make_unique<test::StFatVolume>(test::EFatVolumeKind::kFuseFat, folder);
			refusal = fat->GetRefusal();
			on = fat->GetMountPoint() + "/";
			break;
		}
		if (!refusal.empty())
		{
			std::cout << "skipped: " << refusal << "\n";
			// An unavailable volume skips only its own row, so the other volumes still run.
			continue;
		}
		// The file is made directly on the mounted volume before any VFile is involved.
		std::ofstream(on + "dated.txt") << "x";
		VRefPtr<VFile> file(new VFile(VString((on + "dated.txt").c_str()), FPS_POSIX), true);
		VTime wasModified, wasAccessed;
		// The times from before, for showing later that a refused call changed nothing.
		ASSERT_EQ(file->GetTimeAttributes(&wasModified, nullptr, &wasAccessed), VE_OK);

		VTime asked;
		// The first of January of the row's year, one second after midnight, with the row's
		// millisecond.
		asked.FromUTCTime(row.year, 1, 1, 0, 0, 1, row.millisecond);
		StErrorContextInstaller scope(false, true);
		const VError result = row.accessTime ? file->SetTimeAttributes(nullptr, nullptr, &asked)
											 : file->SetTimeAttributes(&asked, nullptr, nullptr);
		VTime modified, accessed;
		ASSERT_EQ(file->GetTimeAttributes(&modified, nullptr, &accessed), VE_OK);
		if (row.kept)
		{
			EXPECT_EQ(result, VE_OK);
			// Whole milliseconds are compared, so the half-second row checks that ext4 keeps the
			// fraction.
			EXPECT_EQ((row.accessTime ? accessed : modified).GetMilliseconds(), asked.GetMilliseconds());
		}
		else
		{
			// A time the volume cannot keep gives kGetInfoFailed, with ERANGE beneath it.
			EXPECT_EQ(result, kGetInfoFailed);
			EXPECT_NE(scope.Find(MakeVError(kPOSIX_SIGNATURE, ERANGE)), nullptr);
			// Refused, it changed nothing.
			EXPECT_EQ(modified.GetMilliseconds(), wasModified.GetMilliseconds());
			EXPECT_EQ(accessed.GetMilliseconds(), wasAccessed.GetMilliseconds());
		}
	}
}

struct RelativeRow
{
	const char* relative;
	bool asFile;  // _RetainRelativeIFile, else RetainRelativeFolder
	const char* expected;  // path under the root (a full path when it begins with '/'); null when refused
};

TEST_F(VFileTest, RelativeAndParentPaths)
{
	std::filesystem::create_directory(fRoot + "sub");
	Write("sub/a.json", "{}");
	// The root is given without its trailing '/', yet its platform path comes back with one.
	VRefPtr<VFolder> root(new VFolder(VString(fRoot.substr(0, fRoot.size() - 1).c_str()), FPS_POSIX), true);
	VString text;
	root->GetPlatformPath(text, FPS_POSIX);
	EXPECT_EQ(to_string(text), fRoot);
	EXPECT_TRUE(root->Exists());

	// Folder paths gain a trailing '/'. A file needs a name, so an empty text or one ending in '/'
	// is refused. A path starting with '/' is taken as it is, not below the base.
	const RelativeRow rows[] = {
		{"sub", false, "sub/"},
		{"sub/", false, "sub/"},
		{"", false, ""},
		{"sub/deeper", false, "sub/deeper/"},
		{"/abs", false, "/abs/"},  // a full POSIX path leaves the base
		{"a.json", true, "a.json"},
		{"sub/a.json", true, "sub/a.json"},
		{"", true, nullptr},
		{"sub/", true, nullptr},
		{"/abs.json", true, "/abs.json"},
	};
	for (const RelativeRow& row : rows)
	{
		SCOPED_TRACE(testing::Message() << (row.asFile ? "file " : "folder ") << '"' << row.relative << '"');
		StErrorContextInstaller scope(false, true);
		VString path;
		if (row.asFile)
		{
			VRefPtr<IFile> file(root->_RetainRelativeIFile(VString(row.relative), FPS_POSIX), true);
			// The result is null exactly on the rows whose expected path is null.
			ASSERT_EQ(file == nullptr, row.expected == nullptr);
			if (file != nullptr)
				file->GetPlatformPath(path, FPS_POSIX);
		}
		else
		{
			VRefPtr<IFolder> folder(root->RetainRelativeFolder(VString(row.relative), FPS_POSIX), true);
			ASSERT_EQ(folder == nullptr, row.expected == nullptr);
			if (folder != nullptr)
				path = folder->GetPathWithFileSystem();
		}
		if (row.expected != nullptr)
		{
			EXPECT_EQ(to_string(path), row.expected[0] == '/' ? std::string(row.expected) : fRoot + row.expected);
		}
	}

	// Existence tells files from folders.
	VRefPtr<IFile> file(root->_RetainRelativeIFile(VString("sub/a.json"), FPS_POSIX), true);
	VRefPtr<IFolder> sub(root->RetainRelativeFolder(VString("sub"), FPS_POSIX), true);
	// "sub" is a folder, so as a file it does not exist.
	VRefPtr<IFile> notAFile(root->_RetainRelativeIFile(VString("sub"), FPS_POSIX), true);
	// "a.json" is a file, so as a folder below "sub" it does not exist.
	VRefPtr<IFolder> notAFolder(sub->RetainRelativeFolder(VString("a.json"), FPS_POSIX), true);
	EXPECT_TRUE(file->Exists());
	EXPECT_TRUE(sub->Exists());
	EXPECT_FALSE(notAFile->Exists());
	EXPECT_FALSE(notAFolder->Exists());

	// Parents: the file's folder, then up to the root, which has none.
	VRefPtr<IFolder> parent(file->RetainParentFolder(false), true);
	ASSERT_NE(parent, nullptr);
	EXPECT_EQ(to_string(parent->GetPathWithFileSystem()), fRoot + "sub/");
	VRefPtr<IFolder> up(parent->RetainParentFolder(false), true);
	ASSERT_NE(up, nullptr);
	EXPECT_EQ(to_string(up->GetPathWithFileSystem()), fRoot);
	VRefPtr<VFolder> top(new VFolder(VString("/"), FPS_POSIX), true);
	// The top folder has no parent.
	EXPECT_EQ(VRefPtr<IFolder>(top->RetainParentFolder(false), true), nullptr);
	VRefPtr<VFile> bare(new VFile(VString("name.json"), FPS_POSIX), true);
	// A bare name has no folder to be its parent.
	EXPECT_EQ(VRefPtr<IFolder>(bare->RetainParentFolder(false), true), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Operations and their file errors

struct OperationRow
{
	const char* name;
	const char* relative;  // the file operated on, under the folder
	std::function<VError(const VFile&, const std::string& root)> run;
	VError code;
	int errorNumber;  // the system's error kept beneath the file error; 0 when the disk is never asked
	std::vector<std::pair<const char*, std::string>> texts;  // parameters holding text
	std::vector<std::pair<const char*, int64>> numbers;  // parameters holding numbers
};

VFilePath PosixPath(const std::string& path)
{
	return VFilePath(VString(path.c_str()), FPS_POSIX);
}

// The path in native form, which is how the "destination" parameter holds an invalid path.
std::string NativeText(const VFilePath& path)
{
	VString text;
	path.GetPath(text);
	return to_string(text);
}

TEST_F(VFileTest, FailedOperationsPushTheirCodeAndParameters)
{
	// Five entries: two files, a folder with a file-like name, a link to a file and a link to
	// nothing. The count at the end checks that this set is unchanged.
	Write("plain.txt", "plain");
	Write("other.txt", "other");
	std::filesystem::create_directory(fRoot + "folder.txt");
	ASSERT_EQ(symlink((fRoot + "plain.txt").c_str(), (fRoot + "link.txt").c_str()), 0);
	ASSERT_EQ(symlink((fRoot + "gone.txt").c_str(), (fRoot + "dangling.txt").c_str()), 0);
	// A relative text is not a valid full path. Rows use it for operations refused before the disk
	// is asked.
	const VFilePath invalid(VString("not/a/full/path"), FPS_POSIX);
	ASSERT_FALSE(invalid.IsValid());
	// The native text expected in "destination" for rows aimed at "copy.txt" under the root.
	const std::string copy = "Root" + ToNative(fRoot) + "copy.txt";
	// The Trash is looked for under XDG_DATA_HOME, so pointing it into fRoot keeps trashing inside
	// the test folder.
	setenv("XDG_DATA_HOME", (fRoot + "data").c_str(), 1);

	// The "options" parameter records what the call was given, its default included, so the row
	// that passes 0 to Open records 0. The size row returns VE_OK unless the failed GetSize also
	// set its output to 0. The dangling-alias row expects ResolveAlias to make its output path
	// invalid.
	const OperationRow rows[] = {
		{"open a missing file", "missing.txt",
			[](const VFile& f, const std::string&) { VFileDesc* d = nullptr; return f.Open(FA_READ, &d); },
			kFileNotFound, ENOENT, {}, {{"access", 0}, {"options", 128}}},
		{"open a link without following it", "link.txt",
			[](const VFile& f, const std::string&) { VFileDesc* d = nullptr; return f.Open(FA_READ_WRITE, &d, 0); },
			kOpenFailed, ELOOP, {}, {{"access", 1}, {"options", 0}}},
		{"open below a file", "plain.txt/x",
			[](const VFile& f, const std::string&) { VFileDesc* d = nullptr; return f.Open(FA_READ, &d); },
			kOpenFailed, ENOTDIR, {}, {{"access", 0}, {"options", 128}}},
		{"create over an existing file", "plain.txt", [](const VFile& f, const std::string&) { return f.Create(0); },
			MakeVError(kVELK_SIGNATURE, 607), EEXIST, {}, {{"options", 0}}},
		{"copy a missing file", "missing.txt",
			[](const VFile& f, const std::string& root) { return f.CopyTo(PosixPath(root + "copy.txt"), nullptr, 4); },
			kFileNotFound, ENOENT, {{"destination", copy}}, {{"options", 4}}},
		{"copy to an invalid path", "plain.txt",
			[&invalid](const VFile& f, const std::string&) { return f.CopyTo(invalid, nullptr, 0); },
			MakeVError(kVELK_SIGNATURE, 605), 0, {{"destination", NativeText(invalid)}}, {{"options", 0}}},
		{"copy over an existing file", "plain.txt",
			[](const VFile& f, const std::string& root) { return f.CopyTo(*VRefPtr<VFile>(new VFile(PosixPath(root + "other.txt")), true), 0); },
			MakeVError(kVELK_SIGNATURE, 605), EEXIST, {}, {{"options", 0}}},
		{"rename onto an existing name", "plain.txt",
			[](const VFile& f, const std::string&) { return f.Rename(VString("other.txt"), nullptr); },
			MakeVError(kVELK_SIGNATURE, 601), EEXIST, {{"newname", "other.txt"}}, {}},
		{"move a missing file", "missing.txt",
			[](const VFile& f, const std::string& root) { return f.Move(PosixPath(root + "copy.txt"), nullptr); },
			kFileNotFound, ENOENT, {{"destination", copy}}, {{"options", 0}}},
		{"move to an invalid path", "plain.txt",
			[&invalid](const VFile& f, const std::string&) { return f.Move(invalid, nullptr); },
			MakeVError(kVELK_SIGNATURE, 606), 0, {{"destination", NativeText(invalid)}}, {{"options", 0}}},
		// Nothing at the path is no failure: nothing is pushed.
		{"delete a missing file", "missing.txt", [](const VFile& f, const std::string&) { return f.Delete(); }, VE_OK, 0, {}, {}},
		{"delete below a file", "plain.txt/x", [](const VFile& f, const std::string&) { return f.Delete(); }, VE_OK, 0, {}, {}},
		{"trash a missing file", "nowhere/missing.txt", [](const VFile& f, const std::string&) { return f.MoveToTrash(); },
			VE_OK, 0, {}, {}},
		// A folder is no file to trash, and a Trash that cannot take the file leaves it in place.
		{"trash a folder", "folder.txt", [](const VFile& f, const std::string&) { return f.MoveToTrash(); },
			MakeVError(kVELK_SIGNATURE, 604), EISDIR, {}, {}},
		{"trash into a Trash that is a file", "plain.txt",
			[](const VFile& f, const std::string& root) {
				std::filesystem::create_directories(root + "data");
				// A file named Trash where the folder should be, so the trash move meets ENOTDIR.
				std::ofstream(root + "data/Trash") << "not a folder";
				const VError result = f.MoveToTrash();
				// Removed so that the final count still sees only the five entries.
				std::filesystem::remove_all(root + "data");
				return result;
			},
			MakeVError(kVELK_SIGNATURE, 604), ENOTDIR, {}, {}},
		{"delete an invalid path", nullptr, [](const VFile& f, const std::string&) { return f.Delete(); },
			MakeVError(kVELK_SIGNATURE, 604), 0, {}, {}},
		{"delete a folder", "folder.txt", [](const VFile& f, const std::string&) { return f.Delete(); },
			MakeVError(kVELK_SIGNATURE, 604), EISDIR, {}, {}},
		{"size below a file", "plain.txt/x",
			[](const VFile& f, const std::string&) { int64 size = 7; VError e = f.GetSize(&size); return size == 0 ? e : VE_OK; },
			MakeVError(kVELK_SIGNATURE, 608), ENOTDIR, {}, {}},
		{"permissions below a file", "plain.txt/x", [](const VFile& f, const std::string&) { return f.MAC_SetPermissions(0644); },
			MakeVError(kVELK_SIGNATURE, 609), ENOTDIR, {}, {}},
		{"alias below a file", "plain.txt/x",
			[](const VFile& f, const std::string& root) { return f.CreateAlias(PosixPath(root + "other.txt"), nullptr); },
			MakeVError(kVELK_SIGNATURE, 610), ENOTDIR, {}, {}},
		// A file with two names is written in place, under its lock, which anyone who may open it can hold.
		{"write a file that another holds", "plain.txt",
			[](const VFile& f, const std::string& root) {
				const std::string second = root + "second name.txt";
				// A second name makes the file have two links. The shared lock below is held on
				// that second name while the write waits for its own lock.
				link((root + "plain.txt").c_str(), second.c_str());
				const int held = open(second.c_str(), O_RDONLY | O_CLOEXEC);
				flock(held, LOCK_SH);
				// The write lock wait is shortened for the write and restored right after.
				plat::SetWriteLockWaitForTesting(50);
				const VError result = f.SetContent("new", 3);
				plat::SetWriteLockWaitForTesting(-1);
				close(held);
				// Removed so the final entry count is unchanged.
				std::filesystem::remove(second);
				return result;
			},
			MakeVError(kVELK_SIGNATURE, 619), EBUSY, {}, {}},
		{"resolve a dangling alias", "dangling.txt",
			[](const VFile& f, const std::string&) { VFilePath t(VString("/x"), FPS_POSIX); VError e = f.ResolveAlias(t); return t.IsValid() ? VE_OK : e; },
			kFileNotFound, ENOENT, {}, {}},
	};
	for (const OperationRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		// A null relative path means the row works on the invalid path.
		VRefPtr<VFile> file(row.relative != nullptr ? new VFile(PosixPath(fRoot + row.relative)) : new VFile(invalid), true);
		// Taken before the call, to check that rows refused before the disk is asked made no
		// entries.
		const std::vector<std::string> before = Entries();
		StErrorContextInstaller scope(false, true);
		EXPECT_EQ(row.run(*file, fRoot), row.code);
		if (row.code == VE_OK)
		{
			// A call that succeeds pushes no error at all.
			EXPECT_EQ(scope.GetLast(), nullptr);
			continue;
		}
		// Every failing row must push a VFileError, which carries the parameters read below.
		auto* error = dynamic_cast<VFileError*>(scope.GetLast());
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(error->GetCode(), row.code);
		VString text;
		EXPECT_TRUE(error->GetString(VString("path"), text));
		EXPECT_EQ(to_string(text), row.relative != nullptr ? "Root" + ToNative(fRoot + row.relative) : NativeText(invalid));
		if (row.errorNumber != 0)
			EXPECT_NE(scope.Find(MakePosixError(row.errorNumber)), nullptr);
		else
			EXPECT_EQ(Entries(), before);  // refused before the disk was asked
		for (const auto& [key, value] : row.texts)
		{
			EXPECT_TRUE(error->GetString(VString(key), text)) << key;
			EXPECT_EQ(to_string(text), value) << key;
		}
		for (const auto& [key, value] : row.numbers)
		{
			// -1 stays if the parameter is missing, which the EXPECT on GetLong8 reports too.
			int64 number = -1;
			EXPECT_TRUE(error->GetLong8(VString(key), number)) << key;
			EXPECT_EQ(number, value) << key;
		}
	}
	EXPECT_EQ(Read("plain.txt"), "plain");
	EXPECT_EQ(Read("other.txt"), "other");
	// Cleared so later tests use the usual Trash location.
	unsetenv("XDG_DATA_HOME");
	EXPECT_EQ(Entries().size(), 5u);  // nothing made, nothing removed
}

// Keeps the errors the debug manager is told of.
class ThrownErrors : public IDebugMessageHandler
{
public:
	// Failed assertions are answered with Continue, so they do not stop the test.
	int32 AssertFailed(VDebugContext&, const char*, const char*, int32) override { return eDebugAnswer_Continue; }
	// Only errors of code 620 that carry a "keptcopy" string are recorded, and each one is
	// answered with Continue.
	int32 ErrorThrown(VDebugContext&, const VErrorBase* error) override
	{
		VString kept;
		if (error->GetCode() == MakeVError(kVELK_SIGNATURE, 620) && error->GetString(VString("keptcopy"), kept))
			fKeptCopies.push_back(to_string(kept));
		return eDebugAnswer_Continue;
	}
	std::vector<std::string> fKeptCopies;
};

// A former content kept by an interrupted write, which the file's newer content keeps from being put back,
// is named once by the next write, which goes on and succeeds.
TEST_F(VFileTest, AKeptCopyNotPutBackIsNamedAndTheWriteGoesOn)
{
	// a.txt and b.txt are two names of the same file. The writes go through b.txt, and the results
	// are read through a.txt.
	Write("a.txt", "changed since");
	ASSERT_EQ(link((fRoot + "a.txt").c_str(), (fRoot + "b.txt").c_str()), 0);
	plat::KeptCopyMark mark;
	{
		const int file = open((fRoot + "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
		// The mark needs the file's identity. A non-zero result means it cannot be known here, so
		// the test skips.
		const int known = plat::GetFileIdentity(file, mark.identity);
		close(file);
		if (known != 0)
			GTEST_SKIP() << "no birth times here";
	}
	// The kept copy's 11 bytes equal formerSize 6 plus newSize 5.
	mark.formerSize = 6;
	mark.newSize = 5;
	mark.nonce = std::string(32, 'c');
	mark.fileName = "a.txt";
	const std::string kept = fRoot + ".velk-write-00112233445566ff";
	Write(".velk-write-00112233445566ff", "formerfresh");
	chmod(kept.c_str(), 0600);
	const std::string text = plat::FormatKeptCopyMark(mark);
	// The pointer on the file is the mark's nonce, a space, then the kept copy's full path.
	const std::string pointer = mark.nonce + " " + kept;
	// Both attributes are needed: the mark on the kept copy and the pointer on the file.
	if (setxattr(kept.c_str(), plat::kSiblingMark, text.data(), text.size(), 0) != 0 ||
		setxattr((fRoot + "a.txt").c_str(), plat::kKeptCopyPointer, pointer.data(), pointer.size(), 0) != 0)
		GTEST_SKIP() << "no extended attributes here";
	ThrownErrors thrown;
	// The earlier enabled state is kept so it can be restored afterwards.
	const bool enabled = VDebugMgr::Get()->SetMessagesEnabled(true);
	VDebugMgr::Get()->SetDebugMessageHandler(&thrown);
	{
		StErrorContextInstaller scope(true, false);
		// The first write reports the kept copy to the debug handler, yet still succeeds and
		// leaves no last error.
		EXPECT_EQ(File("b.txt")->SetContent("newer", 5), VE_OK);
		EXPECT_EQ(scope.GetLastError(), VE_OK);
		// The second write must not report the kept copy again, so exactly one report is expected.
		EXPECT_EQ(File("b.txt")->SetContent("newest", 6), VE_OK);
	}
	// The handler is removed before "thrown" goes out of scope.
	VDebugMgr::Get()->SetDebugMessageHandler(nullptr);
	VDebugMgr::Get()->SetMessagesEnabled(enabled);
	EXPECT_EQ(thrown.fKeptCopies, std::vector<std::string>{"Root" + ToNative(kept)});
	EXPECT_EQ(Read("a.txt"), "newest");
	// Named once, then gone: no later write names it again.
	EXPECT_FALSE(std::filesystem::exists(fRoot + ".velk-write-00112233445566ff"));
}

// Text that cannot be converted whole is a conversion error, and the file keeps its content: UTF-32 has no
// form for a lone surrogate, and in UTF-8 a high surrogate that ends the text waits for a partner.
TEST_F(VFileTest, TextThatCannotBeConvertedLeavesTheFile)
{
	const std::pair<CharSet, std::u16string> rows[] = {
		{kCharSet_UTF8, u"\xD800"},
		{kCharSet_UTF8, u"abc\xD800"},
		{kCharSet_UTF32, u"\xDC00" u"abc"},
		{kCharSet_UTF32, u"a\xD800" u"bc"},
		{kCharSet_UTF32BE, u"abc\xD800"},
	};
	for (const auto& [charSet, units] : rows)
	{
		SCOPED_TRACE(testing::Message() << charSet << " " << units.size());
		// The fixture's Write returns the file it wrote, holding "old content".
		VRefPtr<VFile> file = Write("kept.txt", "old content");
		StErrorContextInstaller scope(false, true);
		// The explicit length keeps every UTF-16 unit, the lone surrogates included.
		const VError result = file->SetContentAsString(VString(units.data(), int32(units.size())), charSet, eCRM_NONE, false);
		EXPECT_NE(result, VE_OK);
		EXPECT_EQ(scope.GetLastError(), result);
		EXPECT_EQ(Read("kept.txt"), "old content");
	}
}

TEST_F(VFileTest, ResultsKeepTheFileSystemThatHoldsThem)
{
	std::filesystem::create_directory(fRoot + "fs");
	Write("fs/in.txt", "in");
	VRefPtr<VFolder> root(new VFolder(VString((fRoot + "fs").c_str()), FPS_POSIX), true);
	VRefPtr<VFileSystem> fileSystem(VFileSystem::Create(VString("box"), root.Get(), eFSO_WRITABLE, 0, 0), true);
	ASSERT_NE(fileSystem, nullptr);
	// The same path as root, but tied to the file system, so files made from it carry it.
	VRefPtr<VFolder> boxed(new VFolder(root->GetPath(), fileSystem.Get()), true);

	VRefPtr<VFile> inside(new VFile(*boxed, VString("in.txt"), FPS_POSIX), true);
	// "../out.txt" leads out of the file system's root, so the result carries no file system and
	// has a plain path.
	VRefPtr<VFile> outside(new VFile(*boxed, VString("../out.txt"), FPS_POSIX), true);
	EXPECT_EQ(inside->GetFileSystem(), fileSystem.Get());
	// Inside, the path is shown from the file system's name, "/box".
	EXPECT_EQ(to_string(inside->GetPathWithFileSystem()), "/box/in.txt");
	EXPECT_EQ(outside->GetFileSystem(), nullptr);
	EXPECT_EQ(to_string(outside->GetPathWithFileSystem()), fRoot + "out.txt");

	// A copy or move into the file system carries it; one out of it does not.
	VFile* made = nullptr;
	ASSERT_EQ(inside->CopyTo(PosixPath(fRoot + "fs/copy.txt"), &made), VE_OK);
	EXPECT_EQ(VRefPtr<VFile>(made, true)->GetFileSystem(), fileSystem.Get());
	ASSERT_EQ(inside->CopyTo(PosixPath(fRoot + "copy.txt"), &made), VE_OK);
	EXPECT_EQ(VRefPtr<VFile>(made, true)->GetFileSystem(), nullptr);
	// A rename stays in the same folder, so the file system stays with it.
	ASSERT_EQ(inside->Rename(VString("renamed.txt"), &made), VE_OK);
	VRefPtr<VFile> renamed(made, true);
	EXPECT_EQ(renamed->GetFileSystem(), fileSystem.Get());
	VRefPtr<VFolder> top(new VFolder(VString(fRoot.c_str()), FPS_POSIX), true);
	// Moving to the top folder, outside the file system, drops it.
	ASSERT_EQ(renamed->Move(*top, &made), VE_OK);
	EXPECT_EQ(VRefPtr<VFile>(made, true)->GetFileSystem(), nullptr);
	EXPECT_EQ(Read("renamed.txt"), "in");
	EXPECT_EQ(Read("copy.txt"), "in");

	// Parents keep the file system of their file: the root's own is authorized, even sandboxed.
	VRefPtr<VFolder> parent(inside->RetainParentVFolder(true), true);
	ASSERT_NE(parent, nullptr);
	EXPECT_EQ(parent->GetFileSystem(), fileSystem.Get());
	EXPECT_EQ(VRefPtr<VFolder>(outside->RetainParentVFolder(true), true)->GetFileSystem(), nullptr);
}

TEST_F(VFileTest, VolumeSpaceIsAskedOncePerFlagWithinItsAge)
{
	// Once the folder is gone the system cannot answer for the file: only a kept answer can.
	std::filesystem::create_directory(fRoot + "sub");
	VRefPtr<VFile> file = File("sub/x.txt");
	int64 freeBytes = -1;
	int64 totalBytes = -1;
	// The fourth argument is the age within which an answer is kept; a later call within it gets
	// the kept answer.
	ASSERT_EQ(file->GetVolumeFreeSpace(&freeBytes, &totalBytes, true, 60000), VE_OK);
	EXPECT_GT(totalBytes, 0);
	EXPECT_GE(totalBytes, freeBytes);
	// With the folder gone, asking the system again would fail, so only a kept answer can succeed.
	std::filesystem::remove(fRoot + "sub");

	StErrorContextInstaller scope(false, true);
	int64 again = -1;
	// The same quota flag within the age gets the kept answer, unchanged and with no error.
	EXPECT_EQ(file->GetVolumeFreeSpace(&again, nullptr, true, 60000), VE_OK);
	EXPECT_EQ(again, freeBytes);
	EXPECT_EQ(scope.GetLastError(), VE_OK);
	// Another quota flag asks the system again, and its failure drops the kept answer.
	EXPECT_EQ(file->GetVolumeFreeSpace(&again, &totalBytes, false, 60000), kFileNotFound);
	EXPECT_EQ(again, 0);
	EXPECT_EQ(totalBytes, 0);
	// The failure dropped the kept answer, so the first flag now asks and fails too.
	EXPECT_EQ(file->GetVolumeFreeSpace(&again, nullptr, true, 60000), kFileNotFound);

	// Age 0 always asks.
	std::filesystem::create_directory(fRoot + "sub");
	// The folder is there again for this call. Once it is removed, the next call with age 0 asks
	// the system and fails.
	ASSERT_EQ(file->GetVolumeFreeSpace(nullptr, nullptr, true, 0), VE_OK);
	std::filesystem::remove(fRoot + "sub");
	EXPECT_EQ(file->GetVolumeFreeSpace(nullptr, nullptr, true, 0), kFileNotFound);
}

TEST_F(VFileTest, AliasFilesResolveOrGo)
{
	Write("target.txt", "target");
	std::filesystem::create_directory(fRoot + "folder");
	ASSERT_EQ(symlink((fRoot + "target.txt").c_str(), (fRoot + "alias.txt").c_str()), 0);
	ASSERT_EQ(symlink((fRoot + "gone.txt").c_str(), (fRoot + "dangling.txt").c_str()), 0);
	ASSERT_EQ(symlink((fRoot + "folder").c_str(), (fRoot + "folder-alias").c_str()), 0);

	// A plain file is left as it is.
	VRefPtr<VFile> file = File("target.txt");
	// Kept to show that a plain file leaves the same object in the pointer.
	VFile* before = file.Get();
	EXPECT_EQ(VFile::ResolveAliasFile(file, true), VE_OK);
	EXPECT_EQ(file.Get(), before);

	file = File("alias.txt");
	// The link is resolved by putting a new file at the target's path into the pointer.
	EXPECT_EQ(VFile::ResolveAliasFile(file, false), VE_OK);
	EXPECT_EQ(to_string(file->_GetPosixPath()), fRoot + "target.txt");
	EXPECT_EQ(file->GetFileSystem(), nullptr);

	StErrorContextInstaller scope(false, true);
	file = File("folder-alias");
	// A link to a folder is refused with its own code, as it leads to no file.
	EXPECT_EQ(VFile::ResolveAliasFile(file, false), MakeVError(kVELK_SIGNATURE, 617));
	file = File("dangling.txt");
	EXPECT_EQ(VFile::ResolveAliasFile(file, false), kFileNotFound);
	// When not asked to delete, the dangling link stays in place.
	EXPECT_TRUE(std::filesystem::is_symlink(fRoot + "dangling.txt"));

	// Asked to, a link that leads to no file goes.
	for (const char* name : {"dangling.txt", "folder-alias"})
	{
		file = File(name);
		// When asked to delete, links to nothing and links to a folder are removed.
		EXPECT_EQ(VFile::ResolveAliasFile(file, true), VE_OK) << name;
		EXPECT_FALSE(std::filesystem::is_symlink(fRoot + name)) << name;
	}
	// Removing the link to the folder leaves the folder itself in place.
	EXPECT_TRUE(std::filesystem::is_directory(fRoot + "folder"));
	ASSERT_EQ(symlink((fRoot + "gone.txt").c_str(), (fRoot + "dangling.txt").c_str()), 0);
	VRefPtr<VFolder> root(new VFolder(VString(fRoot.c_str()), FPS_POSIX), true);
	// The link is deleted, yet the call still returns a file at the link's own path.
	VRefPtr<VFile> deleted(VFile::CreateAndResolveAlias(*root, VString("dangling.txt"), FPS_POSIX), true);
	ASSERT_NE(deleted, nullptr);
	EXPECT_EQ(to_string(deleted->_GetPosixPath()), fRoot + "dangling.txt");
	EXPECT_FALSE(std::filesystem::is_symlink(fRoot + "dangling.txt"));
	VRefPtr<VFile> resolved(VFile::CreateAndResolveAlias(*root, VString("alias.txt"), FPS_POSIX), true);
	ASSERT_NE(resolved, nullptr);
	EXPECT_EQ(to_string(resolved->_GetPosixPath()), fRoot + "target.txt");
}

TEST_F(VFileTest, ContentInOneCall)
{
	// Writing makes the missing folders; appending adds at the end; replacing cuts a longer content.
	VRefPtr<VFile> file = File("a/b/c.txt");
	// The missing folders a and b are made by the write itself.
	ASSERT_EQ(file->SetContent("0123456789", 10), VE_OK);
	ASSERT_EQ(file->AppendContent("ab", 2), VE_OK);
	EXPECT_EQ(Read("a/b/c.txt"), "0123456789ab");
	ASSERT_EQ(file->SetContent("xyz", 3), VE_OK);
	EXPECT_EQ(Read("a/b/c.txt"), "xyz");
	ASSERT_EQ(File("d/e.txt")->AppendContent("new", 3), VE_OK);
	EXPECT_EQ(Read("d/e.txt"), "new");
	// A null pointer with size 0 still makes an empty file.
	ASSERT_EQ(File("empty.txt")->SetContent(nullptr, 0), VE_OK);
	EXPECT_TRUE(std::filesystem::exists(fRoot + "empty.txt"));

	// Reading at most a size: a shorter file is read whole.
	char bytes[8] = {};
	// Set to 99 first, so the checks show that the call wrote it.
	size_t read = 99;
	EXPECT_EQ(file->GetData(bytes, sizeof(bytes), &read), VE_OK);
	EXPECT_EQ(std::string(bytes, read), "xyz");
	// Reading at most 2 bytes of the 3-byte file reads 2.
	EXPECT_EQ(file->GetData(bytes, 2, &read), VE_OK);
	EXPECT_EQ(read, 2u);

	// A buffer holding data gets the content whole; an empty one too.
	VMemoryBuffer<> buffer;
	// 16 bytes of old data, all replaced by the 3-byte content.
	ASSERT_TRUE(buffer.AddData("previous content", 16));
	EXPECT_EQ(file->GetContent(buffer), VE_OK);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), size_t(buffer.GetDataSize())), "xyz");
	VMemoryBuffer<> fresh;
	EXPECT_EQ(File("empty.txt")->GetContent(fresh), VE_OK);
	EXPECT_EQ(fresh.GetDataSize(), 0u);

	// A failed read leaves the buffer as it was.
	StErrorContextInstaller scope(false, true);
	EXPECT_EQ(File("missing.txt")->GetContent(buffer), kFileNotFound);
	// The buffer still holds the 3 bytes of "xyz".
	EXPECT_EQ(buffer.GetDataSize(), 3u);
	EXPECT_EQ(File("missing.txt")->GetData(bytes, 2, &read), kFileNotFound);
	// A failed read sets the count to 0.
	EXPECT_EQ(read, 0u);
}

TEST_F(VFileTest, ContentTooLargeForMemoryIsRefusedBeforeReading)
{
#if defined(__SANITIZE_ADDRESS__)
	// Under AddressSanitizer a failed allocation ends the process unless
	// allocator_may_return_null=1 is set.
	const char* options = std::getenv("ASAN_OPTIONS");
	if (options == nullptr || std::strstr(options, "allocator_may_return_null=1") == nullptr)
		GTEST_SKIP() << "needs allocator_may_return_null=1 in ASAN_OPTIONS";
#endif
	// A sparse file of 4 TiB: its size is real, its blocks are not.
	Write("huge.bin", "");
	// 1 << 42 is 4398046511104 bytes.
	if (truncate((fRoot + "huge.bin").c_str(), int64(1) << 42) != 0)
		GTEST_SKIP() << "the file system refuses a file that large";
	VMemoryBuffer<> buffer;
	ASSERT_TRUE(buffer.AddData("kept", 4));
	// The refusal is checked both on a buffer that already holds data and on an empty one.
	for (bool empty : {false, true})
	{
		SCOPED_TRACE(empty ? "empty buffer" : "buffer with data");
		VMemoryBuffer<> none;
		VMemoryBuffer<>& target = empty ? none : buffer;
		StErrorContextInstaller scope(false, true);
		// The size alone leads to VE_MEMORY_FULL, pushed as a VFileError.
		EXPECT_EQ(File("huge.bin")->GetContent(target), VE_MEMORY_FULL);
		auto* error = dynamic_cast<VFileError*>(scope.GetLast());
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(error->GetCode(), VE_MEMORY_FULL);
		// Either way the buffer is left as it was: 4 bytes, or empty.
		EXPECT_EQ(target.GetDataSize(), empty ? 0u : 4u);
	}
}

TEST_F(VFileTest, TemporaryFilesAreNamedByANewUUID)
{
	// TMPDIR points the temporary folder at fRoot, so the new file can be found there.
	setenv("TMPDIR", fRoot.c_str(), 1);
	VRefPtr<VFile> file(VFile::CreateTemporaryFile(), true);
	unsetenv("TMPDIR");
	ASSERT_NE(file, nullptr);
	const std::string text = to_string(file->_GetPosixPath()).substr(fRoot.size());
	// 36 characters: the "vlk_" prefix plus 32 digits with no dashes.
	ASSERT_EQ(text.size(), 36u) << text;
	EXPECT_EQ(text.substr(0, 4), "vlk_");
	// Only uppercase hexadecimal digits follow the prefix.
	EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 4), std::string::npos) << text;
	EXPECT_EQ(text[4 + 12], '4') << text;  // the version digit
	EXPECT_EQ(Entries(), std::vector<std::string>{text});
	EXPECT_EQ(Read(text), "");
}

TEST_F(VFileTest, WritabilityLeavesNoError)
{
	Write("plain.txt", "plain");
	VFileDesc* holder = nullptr;
	// While this descriptor stays open, locked.txt counts as not writable.
	ASSERT_EQ(File("locked.txt")->Open(FA_READ_WRITE, &holder, FO_CREATE_IF_NOT_FOUND), VE_OK);
	const std::pair<const char*, bool> rows[] = {
		{"plain.txt", true}, {"missing.txt", false}, {"locked.txt", false}, {"plain.txt/x", false}};
	for (const auto& [relative, writable] : rows)
	{
		SCOPED_TRACE(relative);
		StErrorContextInstaller scope(false, true);
		// A negative answer pushes no error, whatever the reason.
		EXPECT_EQ(File(relative)->IsWritable(), writable);
		EXPECT_EQ(scope.GetLastError(), VE_OK);
	}
	// Deleting the descriptor releases the file, which then counts as writable again.
	delete holder;
	EXPECT_TRUE(File("locked.txt")->IsWritable());
	// Asking whether a missing file is writable does not create it.
	EXPECT_FALSE(std::filesystem::exists(fRoot + "missing.txt"));
}

TEST_F(VFileTest, IdentityKindsAndURLs)
{
	// Names that differ by case are two files here, and a folder of another case is no prefix.
	VRefPtr<VFolder> root(new VFolder(VString(fRoot.c_str()), FPS_POSIX), true);
	VRefPtr<VFolder> upper(new VFolder(VString((fRoot + "Sub").c_str()), FPS_POSIX), true);
	VRefPtr<VFile> file = File("sub/a b.txt");
	EXPECT_TRUE(file->IsSameFile(File("sub/a b.txt").Get()));
	// Names that differ only by case are different files here.
	EXPECT_FALSE(file->IsSameFile(File("Sub/a b.txt").Get()));
	EXPECT_FALSE(file->IsSameFile(nullptr));

	VString url;
	// With true, the space is written as %20.
	file->GetURL(url, true);
	EXPECT_EQ(to_string(url), "file://" + fRoot + "sub/a%20b.txt");
	file->GetRelativeURL(root.Get(), url, true);
	EXPECT_EQ(to_string(url), "sub/a%20b.txt");
	// "Sub" differs from "sub" by case, so it is no prefix and the full URL comes back, here with
	// the space unencoded.
	file->GetRelativeURL(upper.Get(), url, false);
	EXPECT_EQ(to_string(url), "file://" + fRoot + "sub/a b.txt");

	// A Windows-style relative URL with a backslash is read relative to the root and turned into a
	// POSIX path.
	EXPECT_EQ(to_string(VRefPtr<VFile>(new VFile(VURL(*root, VString("sub\\a b.txt"), eURL_WIN_STYLE)), true)->_GetPosixPath()),
		fRoot + "sub/a b.txt");

	// A private kind is matched by its extensions; an identifier nobody knows matches nothing.
	ASSERT_NE(VFileKindManager::sManager, nullptr);
	ASSERT_TRUE(VFileKindManager::sManager->RegisterPrivateFileKind(VString("com.example.notes"), VString("Notes"),
		{VString("notes")}, {}));
	// The extension matches regardless of case: "a.NOTES" conforms.
	EXPECT_TRUE(File("a.NOTES")->ConformsTo(VString("com.example.notes")));
	EXPECT_FALSE(File("a.txt")->ConformsTo(VString("com.example.notes")));
	EXPECT_FALSE(File("a.notes")->ConformsTo(VString("com.example.unknown-kind")));
}

}  // namespace
}  // namespace velk
