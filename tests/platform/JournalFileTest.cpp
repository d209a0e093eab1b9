// The journal file: its size fixed when made, records that a torn write cannot destroy together with the
// one before them, an earlier version's record taken over, and one holder at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/VTestFileSystem.h"
#include "platform/JournalFile.h"

namespace {

namespace fs = std::filesystem;
using plat::JournalFile;

constexpr size_t kSlot = JournalFile::kSlotSize;

class JournalFileTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/velk-journal-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = std::string(pattern) + "/";
		fPath = fRoot + ".Name.app.velk-update";
	}

	void TearDown() override { fs::remove_all(fRoot); }

	std::string Bytes() const
	{
		std::ifstream in(fPath, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	void PutBytes(const std::string& bytes) const { std::ofstream(fPath, std::ios::binary | std::ios::trunc) << bytes; }

	// The newest whole record as a fresh holder reads it.
	std::string ReadBack(bool& torn) const
	{
		JournalFile file(fPath);
		bool waited = false;
		EXPECT_EQ(file.Lock(0, waited), 0);
		std::string text;
		EXPECT_EQ(file.Read(text, torn), 0);
		return text;
	}

	std::string fRoot;
	std::string fPath;
};

// Records written one after the other, the newest then torn as a power loss tears it: the one before it is
// read, and the tear is told. Slots alternate, so the newest of an odd count sits in the first slot.
TEST_F(JournalFileTest, ATornRecordLeavesTheOneBeforeIt)
{
	const std::vector<std::string> records = {"step=copying\n", "step=swapping\nold=12\n", "step=installed\nold=12\nnew=13\n"};
	struct Row
	{
		const char* fName;
		size_t fWritten;  // records written before the tear
		// Tears the bytes of the file; newest is the offset of the newest record's slot.
		std::function<void(std::string& bytes, size_t newest)> fTear;
		const char* fExpected;
		bool fTorn;
	};
	const Row rows[] = {
		{"whole", 3, [](std::string&, size_t) {}, "step=installed\nold=12\nnew=13\n", false},
		{"the newest cut short", 3, [](std::string& bytes, size_t newest) { bytes.replace(newest + 40, kSlot - 40, kSlot - 40, '\0'); },
			"step=swapping\nold=12\n", true},
		{"the newest zeroed", 3, [](std::string& bytes, size_t newest) { bytes.replace(newest, kSlot, kSlot, '\0'); },
			"step=swapping\nold=12\n", false},
		{"the newest's tail from the other slot", 2,
			[](std::string& bytes, size_t newest) {
				const size_t other = newest == 0 ? kSlot : 0;
				bytes.replace(newest + 36, 20, bytes.substr(other + 36, 20));
			},
			"step=copying\n", true},
		{"the only record torn", 1, [](std::string& bytes, size_t newest) { bytes[newest + 33] ^= 0x20; }, "", true},
		{"the file cut inside the second slot", 2, [](std::string& bytes, size_t) { bytes.resize(kSlot + 20); }, "step=copying\n",
			true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove(fPath);
		{
			JournalFile file(fPath);
			bool waited = false;
			ASSERT_EQ(file.Lock(0, waited), 0);
			for (size_t i = 0; i < row.fWritten; ++i)
				ASSERT_EQ(file.Write(records[i]), 0);
		}
		std::string bytes = Bytes();
		ASSERT_EQ(bytes.size(), 2 * kSlot);
		row.fTear(bytes, row.fWritten % 2 == 1 ? 0 : kSlot);
		PutBytes(bytes);
		bool torn = false;
		EXPECT_EQ(ReadBack(torn), row.fExpected);
		EXPECT_EQ(torn, row.fTorn);
	}
}

// After a tear the next record goes where the torn one was, never over the record that survived it; and a
// record too long for a slot is refused with the last one kept.
TEST_F(JournalFileTest, WritesNeverOverwriteTheNewestWholeRecord)
{
	JournalFile file(fPath);
	bool waited = false;
	ASSERT_EQ(file.Lock(0, waited), 0);
	ASSERT_EQ(file.Write("first\n"), 0);
	ASSERT_EQ(file.Write("second\n"), 0);
	// The second record (second slot) torn while the file stays locked.
	std::string bytes = Bytes();
	bytes[kSlot + 34] ^= 0x01;
	{
		std::fstream out(fPath, std::ios::binary | std::ios::in | std::ios::out);
		out.write(bytes.data(), std::streamsize(bytes.size()));
	}
	std::string text;
	bool torn = false;
	ASSERT_EQ(file.Read(text, torn), 0);
	EXPECT_EQ(text, "first\n");
	EXPECT_TRUE(torn);
	ASSERT_EQ(file.Write("third\n"), 0);
	EXPECT_EQ(Bytes().compare(32, 6, "first\n"), 0) << "the surviving record was overwritten";
	EXPECT_EQ(file.Write(std::string(JournalFile::kLongestRecord + 1, 'x')), ENAMETOOLONG);
	ASSERT_EQ(file.Read(text, torn), 0);
	EXPECT_EQ(text, "third\n");
	EXPECT_FALSE(torn);
	EXPECT_EQ(file.Write(std::string(JournalFile::kLongestRecord, 'y')), 0);
	EXPECT_EQ(Bytes().size(), 2 * kSlot);
}

// The file gets its whole size once, when made; what an earlier version wrote is taken over when whole and
// dropped otherwise; a file found empty is a record cut short, not one this lock made; whatever a neighbour
// could have written or named is refused, as is the file of something else at the path.
TEST_F(JournalFileTest, MadeWithItsWholeSize)
{
	struct Row
	{
		const char* fName;
		std::function<bool()> fBefore;  // false: skip the row (refused here)
		int fLocked;
		const char* fRecord;
		bool fTorn;
		bool fFound;
	};
	// A file of a lock's making bears its mark; unmarked, it is any file of this user's given the lock's name.
	const auto put = [&](const std::string& bytes, mode_t mode, bool marked = true) {
		PutBytes(bytes);
		return ::chmod(fPath.c_str(), mode) == 0 && (!marked || velk::test::MarkAsLockFile(fPath));
	};
	const Row rows[] = {
		{"new", [] { return true; }, 0, "", false, false},
		{"an earlier version's record", [&] { return put("velk-swap 1 13\nstep=copying\nleft over", 0600); }, 0, "step=copying\n",
			false, true},
		{"an earlier version's record cut short", [&] { return put("velk-swap 1 400\nstep=copying\n", 0600); }, 0, "", true, true},
		{"an empty file", [&] { return put("", 0644); }, 0, "", false, true},
		{"a folder", [&] { return fs::create_directory(fPath); }, EISDIR, "", false, false},
		{"a link", [&] { fs::create_symlink(fRoot + "elsewhere", fPath); return true; }, ELOOP, "", false, false},
		{"a pipe", [&] { return ::mkfifo(fPath.c_str(), 0600) == 0; }, EINVAL, "", false, false},
		{"a file with a second name", [&] { return put("", 0644) && ::link(fPath.c_str(), (fRoot + "other").c_str()) == 0; },
			EMLINK, "", false, false},
		{"a file of this user's that bears no mark", [&] { return put(std::string(9000, 'c'), 0644, false); }, EPERM, "", false, false},
		// A copy of a marked file, had it kept the attribute, bears the inode number of another file.
		{"a file of this user's whose mark is another file's",
			[&] {
				const std::string other = "1";
				return put("", 0600, false) &&
					::lsetxattr(fPath.c_str(), ::geteuid() == 0 ? "trusted.velk.journal" : "user.velk.journal", other.data(),
						other.size(), 0) == 0;
			},
			EPERM, "", false, false},
		{"a file others may write", [&] { return put("", 0666); }, EPERM, "", false, false},
		{"a file its group may write", [&] { return put("", 0664); }, EPERM, "", false, false},
		{"another user's file", [&] { return ::geteuid() == 0 && put("", 0644) && ::chown(fPath.c_str(), 65534, 65534) == 0; },
			EPERM, "", false, false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(fPath);
		fs::remove_all(fRoot + "other");
		if (!row.fBefore())
			continue;
		const bool regular = fs::is_regular_file(fs::symlink_status(fPath));
		const std::string before = regular ? Bytes() : std::string();
		JournalFile file(fPath);
		bool waited = false;
		ASSERT_EQ(file.Lock(0, waited), row.fLocked);
		if (row.fLocked != 0)
		{
			EXPECT_FALSE(file.IsLocked());
			EXPECT_TRUE(!regular || Bytes() == before) << "a refused file was changed";
			continue;
		}
		EXPECT_EQ(file.WasFound(), row.fFound);
		EXPECT_EQ(fs::file_size(fPath), 2 * kSlot);
		// Its owner's alone, also one an earlier version left readable by others: whoever may open it may hold
		// its lock.
		EXPECT_EQ(fs::status(fPath).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
		std::string text;
		bool torn = true;
		ASSERT_EQ(file.Read(text, torn), 0);
		EXPECT_EQ(text, row.fRecord);
		EXPECT_EQ(torn, row.fTorn);
		ASSERT_EQ(file.Remove(), 0);
		EXPECT_FALSE(fs::exists(fPath));
	}
}

// Root's lock file as another user finds it: one root made cannot be opened at all, held or not, so no
// other user can hold its lock; one an earlier version left readable by all is taken for reading only while
// root does not hold it, and is root's alone once root locked it again.
TEST_F(JournalFileTest, AnotherUserCannotHoldRootsFile)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to hand a process to nobody";
	ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
	// What nobody's lock answers: 0 for a lock for reading only that holds the record and can change nothing.
	const auto lockAsNobody = [&]() {
		const pid_t child = ::fork();
		if (child == 0)
		{
			if (::setgid(65534) != 0 || ::setuid(65534) != 0)
				::_exit(100);
			JournalFile second(fPath);
			bool waited = false;
			const int locked = second.Lock(100, waited);
			std::string text;
			bool torn = false;
			if (locked != 0)
			{
				::_exit(locked == EACCES && !waited ? 1 : 101);
			}
			::_exit(second.IsReadOnly() && second.Read(text, torn) == 0 && text == "step=copying\n" &&
						second.Write("step=started\n") == EBADF && second.Remove() == EACCES
					? 0
					: 102);
		}
		int status = 0;
		return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	};
	struct Row
	{
		const char* fName;
		bool fHeld;
		mode_t fMode;  // given to the file before nobody tries; 0 for the mode root's lock gave it
		int fExpected;  // 1: refused at once (EACCES), 0: taken for reading only
	};
	const Row rows[] = {
		{"made by root, held", true, 0, 1},
		{"made by root, let go", false, 0, 1},
		{"an earlier version's, let go", false, 0644, 0},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(fPath);
		JournalFile first(fPath);
		bool waited = false;
		ASSERT_EQ(first.Lock(0, waited), 0);
		ASSERT_EQ(first.Write("step=copying\n"), 0);
		EXPECT_EQ(fs::status(fPath).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
		if (row.fMode != 0)
		{
			ASSERT_EQ(::chmod(fPath.c_str(), row.fMode), 0);
		}
		if (!row.fHeld)
			first.Unlock();
		EXPECT_EQ(lockAsNobody(), row.fExpected);
		EXPECT_TRUE(fs::exists(fPath));
	}
	// Root takes the earlier version's file again: it is root's alone from then on.
	JournalFile again(fPath);
	bool waited = false;
	ASSERT_EQ(again.Lock(0, waited), 0);
	again.Unlock();
	EXPECT_EQ(fs::status(fPath).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
	EXPECT_EQ(lockAsNobody(), 1);
}

// The name of the lock file taken by another entry while it was held (a neighbour who may write the folder
// renamed the file away and put one of theirs there): the removal leaves that entry as it is.
TEST_F(JournalFileTest, RemovalLeavesAnEntryThatTookItsName)
{
	JournalFile file(fPath);
	bool waited = false;
	ASSERT_EQ(file.Lock(0, waited), 0);
	ASSERT_EQ(::rename(fPath.c_str(), (fRoot + "moved").c_str()), 0);
	PutBytes("another's");
	EXPECT_EQ(file.Remove(), ESTALE);
	EXPECT_FALSE(file.IsLocked());
	EXPECT_EQ(Bytes(), "another's");
	EXPECT_TRUE(fs::exists(fRoot + "moved"));
}

// Another process holds the lock: a holder that does not wait is refused at once with EWOULDBLOCK.
TEST_F(JournalFileTest, OneHolderAtATime)
{
	JournalFile first(fPath);
	bool waited = false;
	ASSERT_EQ(first.Lock(0, waited), 0);
	EXPECT_FALSE(waited);
	const pid_t child = ::fork();
	if (child == 0)
	{
		JournalFile second(fPath);
		bool childWaited = false;
		const int locked = second.Lock(100, childWaited);
		::_exit(locked == EWOULDBLOCK && childWaited ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A lock file whose making is cut short, by the last descriptor taken (its folder cannot be flushed) or by
// the file size limit (it cannot get its size), leaves nothing at its name: no file that is no whole lock
// file, for the next run to take as a record cut to nothing. Tried in a child, whose limits it sets.
TEST_F(JournalFileTest, AMakingCutShortLeavesNothing)
{
	struct Row
	{
		const char* fName;
		int fResource;
		int fError;
	};
	const Row rows[] = {
		{"one descriptor left", RLIMIT_NOFILE, EMFILE},
		{"a file size limit below the file's", RLIMIT_FSIZE, EFBIG},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		const pid_t child = ::fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			if (row.fResource == RLIMIT_FSIZE)
			{
				::signal(SIGXFSZ, SIG_IGN);
				const rlimit limit {4096, 4096};
				::setrlimit(RLIMIT_FSIZE, &limit);
			}
			else
			{
				const rlimit limit {64, 64};
				::setrlimit(RLIMIT_NOFILE, &limit);
				int last = -1;
				for (int opened; (opened = ::open("/dev/null", O_RDONLY)) >= 0;)
					last = opened;
				::close(last);
			}
			JournalFile file(fPath);
			bool waited = false;
			const int error = file.Lock(0, waited);
			::_exit(error == row.fError ? 0 : 100 + error);
		}
		int status = 0;
		ASSERT_EQ(::waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
		EXPECT_FALSE(fs::exists(fs::symlink_status(fPath)));
		// Nothing in the way of the next making either.
		JournalFile file(fPath);
		bool waited = false;
		EXPECT_EQ(file.Lock(0, waited), 0);
		file.Remove();
	}
}

}  // namespace
