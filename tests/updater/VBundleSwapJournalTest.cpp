// The journal of a bundle swap: one holder of a bundle's lock at a time, records that survive whole, and the
// recovery of every state a killed swap can leave on disk, which ends with one whole application at the
// place and nothing of the swap beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/StFatVolume.h"
#include "common/VTemporaryFolderTest.h"
#include "common/VTestFileSystem.h"
#include "files/VFilePath.h"
#include "runtime/StErrorContextInstaller.h"
#include "updater/VBundleSwapEvidence.h"
#include "updater/VBundleSwapJournal.h"
#include "updater/VBundleSwapNames.h"
#include "updater/VUpdaterErrors.h"
#include "updater/mac/XPosixBundleSwap.h"
#include "updater/mac/XPosixOwnEntry.h"

namespace velk {

namespace {

namespace fs = std::filesystem;

// A process id that no process has: a child that ended and was collected.
int32 DeadProcessID()
{
	const pid_t child = ::fork();
	if (child == 0)
		::_exit(0);
	::waitpid(child, nullptr, 0);
	return int32(child);
}

}  // namespace

class VBundleSwapJournalTest : public test::VTemporaryFolderTest
{
protected:
	void SetUp() override
	{
		VTemporaryFolderTest::SetUp();
		const char* data = ::getenv("XDG_DATA_HOME");
		fFormerData = data != nullptr ? data : "";
		fHadData = data != nullptr;
		::setenv("XDG_DATA_HOME", (fRoot + "data").c_str(), 1);
	}

	void TearDown() override
	{
		if (fHadData)
			::setenv("XDG_DATA_HOME", fFormerData.c_str(), 1);
		else
			::unsetenv("XDG_DATA_HOME");
		VTemporaryFolderTest::TearDown();
	}

	VFilePath Path(const std::string& name) const { return VFilePath(VString((fRoot + name + "/").c_str()), FPS_POSIX); }

	// A whole application: its information dictionary and its executable.
	void MakeTree(const std::string& name, const std::string& tag) const
	{
		fs::create_directories(fRoot + name + "/Contents/MacOS");
		std::ofstream(fRoot + name + "/Contents/MacOS/App") << tag;
		std::ofstream(fRoot + name + "/Contents/Info.plist")
			<< "<plist><dict><key>CFBundleExecutable</key><string>App</string></dict></plist>";
	}

	// A staging copy as the swap makes it: marked as the updater's own when made, then filled; the lock on
	// it goes with the mark object, as when its maker is killed.
	void MakeMarkedTree(const std::string& name, const std::string& tag) const
	{
		XPosixOwnEntry mark;
		ASSERT_EQ(mark.MakeStaging(Path(name)), VE_OK) << name;
		MakeTree(name, tag);
	}

	// Whether the folder bears a staging mark that holds, and no live process holds it.
	bool BearsStagingMark(const std::string& name) const
	{
		XPosixOwnEntry entry;
		return entry.Open(Path(name)) == VE_OK && entry.Proves(eOwnStaging);
	}

	// A live updater making its copy: a process that made the marked folder and holds its lock until it is
	// killed; -1 when it could not.
	pid_t HoldMarkedFolder(const std::string& name) const
	{
		int ready[2];
		if (::pipe(ready) != 0)
			return -1;
		const pid_t maker = ::fork();
		if (maker == 0)
		{
			XPosixOwnEntry mark;
			const char made = mark.MakeStaging(Path(name)) == VE_OK ? 'M' : '?';
			(void) !::write(ready[1], &made, 1);
			::pause();
			::_exit(0);
		}
		char made = 0;
		const bool held = ::read(ready[0], &made, 1) == 1 && made == 'M';
		::close(ready[0]);
		::close(ready[1]);
		if (!held && maker > 0)
		{
			::kill(maker, SIGKILL);
			::waitpid(maker, nullptr, 0);
		}
		return held ? maker : -1;
	}

	// A fresh folder holding the outdated bundle at its place and the up-to-date one at its staging name.
	void MakeOldAndStaging()
	{
		fs::remove_all(fRoot);
		fs::create_directories(fRoot);
		MakeTree("Name.app", "old");
		MakeMarkedTree(kStaging, "new");
		fOldIdentity = std::to_string(XPosixBundleSwap::GetIdentityInFolder(Path("Name.app")));
		fNewIdentity = std::to_string(XPosixBundleSwap::GetIdentityInFolder(Path(kStaging)));
	}

	std::string TagAt(const std::string& name) const
	{
		std::ifstream in(fRoot + name + "/Contents/MacOS/App");
		std::string tag;
		std::getline(in, tag);
		return fs::exists(fRoot + name) ? tag : "<none>";
	}

	// The record a swap by process pid would have left at step, its names as whole paths as an earlier
	// version wrote them, unless extra fields replace its own.
	void WriteRecord(const std::string& step, int32 pid, const std::string& bundle = "Name.app",
		const std::map<std::string, std::string>& extra = {})
	{
		XPosixSwapLockFile file(VFilePath(VString((fRoot + ".Name.app.velk-update").c_str()), FPS_POSIX));
		bool waited = false;
		ASSERT_EQ(file.Lock(0, waited), VE_OK);
		std::map<std::string, std::string> record{
			{"pid", std::to_string(pid)},
			{"start", std::to_string(XPosixBundleSwap::GetProcessStartTime(pid))},
			{"step", step},
			{"bundle", fRoot + bundle + "/"},
			{"staging", fRoot + kStaging + "/"},
			{"aside", fRoot + "Name_old0001.app/"},
			{"old", fOldIdentity},
			{"new", fNewIdentity},
		};
		for (const auto& [name, value] : extra)
			record[name] = value;
		ASSERT_EQ(file.Write(record), VE_OK);
	}

	static constexpr const char* kStaging = ".Name.app.velk-new-1";
	std::string fOldIdentity;
	std::string fNewIdentity;
	std::string fFormerData;
	bool fHadData = false;
};

// Each state a kill can leave, recovered by the next run: where each tree ends and what is logged as done.
TEST_F(VBundleSwapJournalTest, RecoveryLeavesOneWholeApplication)
{
	const std::string staging = kStaging;
	struct Row
	{
		const char* fName;
		const char* fStep;
		// Moves the trees (made as Name.app "old" and the staging folder "new") into the state to recover.
		std::function<void(const std::string& root)> fState;
		bool fRecovered;
		const char* fPlace;    // tag at Name.app afterwards
		bool fOldTrashed;      // the old tree is in the Trash
		bool fOldAside;        // the old tree stays at Name_old0001.app (a refused recovery)
		const char* fFailed = "<none>";  // tag at Name_failed0001.app afterwards
		std::map<std::string, std::string> fFields = {};  // replacing the record's own
	};
	bool mountRefused = false;
	const std::map<std::string, std::string> reverting{{"failed", "Name_failed0001.app"}, {"staging", ""}};
	// The fingerprints of the two trees, which hold the same whatever their identities; and identities that
	// no entry holds, as a copy-up or a volume mounted again leaves the recorded ones.
	MakeTree("Prints/Name.app", "old");
	MakeTree("Prints/New.app", "new");
	const std::map<std::string, std::string> identitiesLost{{"old", "12345"}, {"new", "67890"},
		{"oldprint", VBundleSwapEvidence::FingerprintOf(Path("Prints/Name.app"), Path("Name.app"))},
		{"newprint", VBundleSwapEvidence::FingerprintOf(Path("Prints/New.app"), Path("Name.app"))}};
	// The session a start was recorded in, now ended: a process of the test's, collected.
	const pid_t gone = ::fork();
	if (gone == 0)
		::_exit(0);
	const std::string goneStart = std::to_string(XPosixBundleSwap::GetProcessStartTime(gone));
	::waitpid(gone, nullptr, 0);
	std::map<std::string, std::string> launchEnded{{"launch", std::to_string(gone) + ":" + goneStart},
		{"boot", XPosixBundleSwap::GetBootID()}};
	auto exchanged = [&](const std::string& root) {
		fs::rename(root + "Name.app", root + "Name_old0001.app");
		fs::rename(root + staging, root + "Name.app");
	};
	const Row rows[] = {
		{"cut while copying", "copying", [](const std::string&) {}, true, "old", false, false},
		{"cut while copying, no staging yet", "copying", [&](const std::string& root) { fs::remove_all(root + staging); }, true,
			"old", false, false},
		{"cut before the swap", "swapping", [](const std::string&) {}, true, "old", false, false},
		{"cut between the renames", "swapping",
			[](const std::string& root) { fs::rename(root + "Name.app", root + "Name_old0001.app"); }, true, "old", false, false},
		// Until the new copy is known to have started, a swap is undone: the old bundle goes back.
		{"cut after the exchange", "swapping",
			[&](const std::string& root) {
				fs::rename(root + "Name.app", root + "swap");
				fs::rename(root + staging, root + "Name.app");
				fs::rename(root + "swap", root + staging);
			},
			true, "old", false, false},
		{"cut after the second rename", "swapping", exchanged, true, "old", false, false},
		{"installed, never started", "installed", exchanged, true, "old", false, false},
		{"installed, the old one gone meanwhile", "installed",
			[&](const std::string& root) {
				fs::create_directories(root + "data/Trash/files");
				fs::rename(root + "Name.app", root + "data/Trash/files/Name_old0001.app");
				fs::rename(root + staging, root + "Name.app");
			},
			true, "new", true, false},
		// Once started, the old one goes to the Trash from wherever it was left.
		{"started, before the Trash", "started", exchanged, true, "new", true, false},
		{"started, still at the staging name", "started",
			[&](const std::string& root) {
				fs::rename(root + "Name.app", root + "swap");
				fs::rename(root + staging, root + "Name.app");
				fs::rename(root + "swap", root + staging);
			},
			true, "new", true, false},
		{"started, after the Trash", "started",
			[&](const std::string& root) {
				fs::create_directories(root + "data/Trash/files");
				fs::rename(root + "Name.app", root + "data/Trash/files/Name_old0001.app");
				fs::rename(root + staging, root + "Name.app");
			},
			true, "new", true, false},
		// A place that holds neither bundle: the record is stale, its copy goes and its old bundle stays.
		{"a stranger at the place", "swapping",
			[&](const std::string& root) {
				fs::rename(root + "Name.app", root + "Name_old0001.app");
				fs::create_directories(root + "Name.app");
			},
			true, "", false, true},
		// Its root's inode may be any number, the old bundle's too: it is on another device than the folder.
		{"another file system mounted at the place", "swapping",
			[&](const std::string& root) {
				fs::rename(root + "Name.app", root + "Name_old0001.app");
				fs::create_directories(root + "Name.app");
				mountRefused = ::mount("tmpfs", (root + "Name.app").c_str(), "tmpfs", 0, "size=64k") != 0;
			},
			true, "", false, true},
		// Names and inodes as this version records them, the process of an earlier boot.
		{"cut after the exchange, recorded by name in an earlier boot", "swapping", exchanged, true, "old", false, false, "<none>",
			{{"staging", staging}, {"aside", "Name_old0001.app"}, {"bundle", "Name.app"}, {"boot", "an earlier boot"},
				{"pid", std::to_string(::getpid())}, {"start", std::to_string(XPosixBundleSwap::GetProcessStartTime(::getpid()))}}},
		{"swapping back, not begun", "reverting", exchanged, true, "old", false, false, "new", reverting},
		{"swapping back, exchanged", "reverting", [](const std::string&) {}, true, "old", false, false, "new",
			{{"failed", "Name_failed0001.app"}, {"staging", ""}, {"aside", staging}}},
		{"swapping back, done", "reverting",
			[&](const std::string& root) { fs::rename(root + staging, root + "Name_failed0001.app"); }, true, "old", false, false,
			"new", reverting},
		// The session of a start recorded, in which nothing runs any more: no proof that it started.
		{"installed, its recorded session ended", "installed", exchanged, true, "old", false, false, "<none>", launchEnded},
		// Identities that no longer hold: the fingerprints tell the bundles apart. The copy goes on the proof
		// of its staging mark; the old bundle, proven by nothing, is kept aside rather than trashed.
		{"installed, identities lost", "installed", exchanged, true, "old", false, false, "<none>", identitiesLost},
		{"swapping, identities lost, the old bundle at the staging name", "swapping",
			[&](const std::string& root) {
				fs::rename(root + "Name.app", root + "swap");
				fs::rename(root + staging, root + "Name.app");
				fs::rename(root + "swap", root + staging);
			},
			true, "old", false, false, "<none>", identitiesLost},
		{"started, identities lost", "started", exchanged, true, "new", false, true, "<none>", identitiesLost},
		{"swapping back, identities lost", "reverting", exchanged, true, "old", false, false, "new",
			{{"failed", "Name_failed0001.app"}, {"staging", ""}, {"old", "12345"}, {"new", "67890"},
				{"oldprint", identitiesLost.at("oldprint")}, {"newprint", identitiesLost.at("newprint")}}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		MakeOldAndStaging();
		mountRefused = false;
		row.fState(fRoot);
		if (mountRefused)
			continue;  // mounting is refused here
		WriteRecord(row.fStep, DeadProcessID(), "Name.app", row.fFields);
		if (HasFatalFailure())
			return;

		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path("Name.app"));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_EQ(journal.Recover(), row.fRecovered);
		EXPECT_EQ(errors.GetLastError() == VE_OK, row.fRecovered);

		EXPECT_TRUE(!row.fRecovered || TagAt("Name.app") == row.fPlace) << TagAt("Name.app");
		EXPECT_EQ(TagAt("Name_old0001.app"), row.fOldAside ? "old" : "<none>");
		EXPECT_FALSE(fs::exists(fRoot + kStaging)) << "staging left";
		EXPECT_EQ(fs::exists(fRoot + "Name_old0001.app"), row.fOldAside);
		EXPECT_EQ(TagAt("data/Trash/files/Name_old0001.app"), row.fOldTrashed ? "old" : "<none>");
		EXPECT_EQ(TagAt("Name_failed0001.app"), row.fFailed);
		journal.Finish();
		::umount2((fRoot + "Name.app").c_str(), MNT_DETACH);
		EXPECT_FALSE(fs::exists(fRoot + ".Name.app.velk-update"));

		// A recovered record is spent: the next run finds nothing to act on.
		if (row.fRecovered)
		{
			VBundleSwapJournal again(Path("Name.app"));
			ASSERT_TRUE(again.Lock(0));
			EXPECT_TRUE(again.Recover());
			EXPECT_EQ(TagAt("Name.app"), row.fPlace);
			again.Finish();
		}
	}
}

// Records that must not be acted on: none, not whole, another bundle's. The place is never guessed at; a
// staging copy that no live updater holds goes whatever the record says. A record naming a process that
// still runs is acted on all the same: the lock this run holds proves its maker is no updater that runs.
TEST_F(VBundleSwapJournalTest, RecordsNotToActOn)
{
	struct Row
	{
		const char* fName;
		std::function<void()> fWrite;
	};
	const Row rows[] = {
		{"no record", [] {}},
		{"an earlier version's record cut short",
			[&] {
				std::ofstream(fRoot + ".Name.app.velk-update") << "velk-swap 1 400\npid=1\nstep=swapping\n";
				test::MarkAsLockFile(fRoot + ".Name.app.velk-update");
			}},
		{"not a record",
			[&] {
				std::ofstream(fRoot + ".Name.app.velk-update") << "hello";
				test::MarkAsLockFile(fRoot + ".Name.app.velk-update");
			}},
		{"another bundle's record", [&] { WriteRecord("copying", DeadProcessID(), "Other.app"); }},
		{"a process that still runs", [&] { WriteRecord("copying", XPosixBundleSwap::GetCurrentProcessID()); }},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(fRoot);
		fs::create_directories(fRoot);
		MakeTree("Name.app", "old");
		MakeMarkedTree(kStaging, "new");
		row.fWrite();

		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path("Name.app"));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		EXPECT_EQ(errors.GetLastError(), VE_OK);
		EXPECT_EQ(TagAt("Name.app"), "old");
		EXPECT_EQ(TagAt(kStaging), "<none>");
		journal.Finish();
	}
}

// Staging copies of the bundle that no live updater holds are deleted whatever the journal holds, even one
// bearing this process's id (made in an earlier boot) or the id of a process that runs; one that a live
// updater holds, other bundles' and names of another shape stay, and so does every one while nothing
// stands at the place.
TEST_F(VBundleSwapJournalTest, LeftoverStagingFoldersGo)
{
	const std::string dead = ".Name.app.velk-new-" + std::to_string(DeadProcessID());
	const std::string self = ".Name.app.velk-new-" + std::to_string(::getpid());
	const std::string stranger = ".Name.app.velk-new-1";  // a running process, which holds nothing
	const std::string held = ".Name.app.velk-new-2";
	const std::vector<std::string> kept = {".Other.app.velk-new-1", ".Name.app.velk-new-", ".Name.app.velk-new-12x"};
	for (const bool placeTaken : {true, false})
	{
		SCOPED_TRACE(placeTaken ? "the place holds the bundle" : "nothing at the place");
		fs::remove_all(fRoot);
		fs::create_directories(fRoot);
		if (placeTaken)
			MakeTree("Name.app", "old");
		for (const std::string& name : {dead, self, stranger})
			MakeMarkedTree(name, "copy");
		for (const std::string& name : kept)
			MakeMarkedTree(name, "copy");
		const pid_t maker = HoldMarkedFolder(held);
		ASSERT_GT(maker, 0);

		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path("Name.app"));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		EXPECT_EQ(errors.GetLastError(), VE_OK);
		for (const std::string& name : {dead, self, stranger})
			EXPECT_EQ(fs::exists(fRoot + name), !placeTaken) << name;
		EXPECT_TRUE(fs::exists(fRoot + held));
		for (const std::string& name : kept)
			EXPECT_TRUE(fs::exists(fRoot + name)) << name;
		EXPECT_FALSE(fs::exists(fRoot + "Name_old0001.app"));
		journal.Finish();
		::kill(maker, SIGKILL);
		::waitpid(maker, nullptr, 0);
	}
}

// One holder at a time: a second journal of the same bundle waits, then refuses with 'UPRy' 15, even when
// the first lets go meanwhile; and a finished journal leaves nothing beside the bundle.
TEST_F(VBundleSwapJournalTest, OneHolderAtATime)
{
	MakeTree("Name.app", "old");
	StErrorContextInstaller errors(false, true);
	VBundleSwapJournal first(Path("Name.app"));
	ASSERT_TRUE(first.Lock(0));
	ASSERT_TRUE(first.IsLocked());

	// Another process asks while the first holds the lock, and while it lets go.
	for (const bool released : {false, true})
	{
		SCOPED_TRACE(released ? "let go meanwhile" : "still held");
		int pipeEnds[2];
		ASSERT_EQ(::pipe(pipeEnds), 0);
		const pid_t child = ::fork();
		if (child == 0)
		{
			StErrorContextInstaller childErrors(false, true);
			VBundleSwapJournal second(Path("Name.app"));
			const bool locked = second.Lock(released ? 5000 : 200);
			const char answer = locked ? 'L' : childErrors.GetLastError() == VE_UPDATER_UPDATE_UNDER_WAY ? 'U' : '?';
			(void) !::write(pipeEnds[1], &answer, 1);
			::_exit(0);
		}
		::close(pipeEnds[1]);
		if (released)
		{
			::usleep(300000);
			first.Finish();
		}
		char answer = 0;
		EXPECT_EQ(::read(pipeEnds[0], &answer, 1), 1);
		::close(pipeEnds[0]);
		::waitpid(child, nullptr, 0);
		EXPECT_EQ(answer, 'U');
	}
	EXPECT_FALSE(first.IsLocked());
	EXPECT_FALSE(fs::exists(fRoot + ".Name.app.velk-update"));
	EXPECT_EQ(errors.GetLastError(), VE_OK);
}

// A second updater that waited while the first held the lock, the first then killed after its exchange:
// the second finishes what the record says (the old bundle back at the place, the copy gone), removes the
// record only then, and still makes no update of its own: 'UPRy' 18, whose text says what it recovered
// rather than that another update is under way.
TEST_F(VBundleSwapJournalTest, WaitingUpdaterRecoversWhatTheHolderLeft)
{
	MakeOldAndStaging();
	fs::rename(fRoot + "Name.app", fRoot + "swap");
	fs::rename(fRoot + kStaging, fRoot + "Name.app");
	fs::rename(fRoot + "swap", fRoot + kStaging);
	const pid_t killed = DeadProcessID();
	int ready[2];
	ASSERT_EQ(::pipe(ready), 0);
	const pid_t holder = ::fork();
	if (holder == 0)
	{
		// The first updater: it holds the lock with its record of the exchange until it is killed.
		XPosixSwapLockFile file(VFilePath(VString((fRoot + ".Name.app.velk-update").c_str()), FPS_POSIX));
		bool waited = false;
		const bool locked = file.Lock(0, waited) == VE_OK &&
			file.Write({{"pid", std::to_string(killed)}, {"step", "swapping"}, {"bundle", "Name.app"}, {"staging", kStaging},
				{"aside", "Name_old0001.app"}, {"old", fOldIdentity.substr(fOldIdentity.find(':') + 1)},
				{"new", fNewIdentity.substr(fNewIdentity.find(':') + 1)}}) == VE_OK;
		(void) !::write(ready[1], locked ? "L" : "?", 1);
		::pause();
		::_exit(0);
	}
	char locked = 0;
	ASSERT_EQ(::read(ready[0], &locked, 1), 1);
	ASSERT_EQ(locked, 'L');
	::close(ready[0]);
	::close(ready[1]);
	std::thread killer([holder] {
		::usleep(300000);
		::kill(holder, SIGKILL);
	});
	StErrorContextInstaller errors(false, true);
	{
		VBundleSwapJournal journal(Path("Name.app"));
		EXPECT_FALSE(journal.Lock(10000));
		EXPECT_EQ(errors.GetLastError(), VE_UPDATER_RECOVERED_WHILE_WAITING);
		EXPECT_EQ(journal.GetRecovered(), VBundleSwapJournal::eRecoveredOld);
		VString text;
		if (errors.GetLast() != nullptr)
			errors.GetLast()->GetErrorDescription(text);
		EXPECT_NE(to_string(text).find("recovered the interrupted update: the outdated version is back at '" + fRoot +
			"Name.app/'"), std::string::npos) << to_string(text);
		EXPECT_FALSE(journal.IsLocked());
	}
	killer.join();
	::waitpid(holder, nullptr, 0);
	EXPECT_EQ(TagAt("Name.app"), "old");
	EXPECT_FALSE(fs::exists(fRoot + kStaging));
	EXPECT_FALSE(fs::exists(fRoot + "Name_old0001.app"));
	EXPECT_FALSE(fs::exists(fRoot + ".Name.app.velk-update"));
}

// Whatever keeps the lock from being taken, other than a folder that takes no new entry, ends the run with
// 'UPRy' 15 and leaves the entry as it was: the lock is never silently off. Another user's entry there is
// set aside by a root run, whole and never opened, under a name of the updater's own form, and the lock is
// taken; a run not root's cannot set it aside.
TEST_F(VBundleSwapJournalTest, LockNeverSilentlyOff)
{
	struct Row
	{
		const char* fName;
		std::function<bool(const std::string& lock)> fMake;  // false: skip the row (refused here)
		bool fSetAside;
	};
	const auto nobodys = [](const std::string& lock) { return ::geteuid() == 0 && ::lchown(lock.c_str(), 65534, 65534) == 0; };
	const Row rows[] = {
		{"a link", [&](const std::string& lock) { fs::create_symlink(fRoot + "elsewhere", lock); return true; }, false},
		{"a folder", [](const std::string& lock) { return fs::create_directory(lock); }, false},
		{"a pipe", [](const std::string& lock) { return ::mkfifo(lock.c_str(), 0600) == 0; }, false},
		// No lock file of the updater's making: root sets it aside as any file that bears no mark.
		{"a file others may write",
			[](const std::string& lock) {
				std::ofstream(lock) << "";
				return ::chmod(lock.c_str(), 0666) == 0;
			},
			::geteuid() == 0},
		{"another user's file",
			[&](const std::string& lock) {
				std::ofstream(lock) << "theirs";
				return nobodys(lock);
			},
			true},
		{"another user's link", [&](const std::string& lock) { fs::create_symlink(fRoot + "elsewhere", lock); return nobodys(lock); },
			true},
		{"another user's pipe", [&](const std::string& lock) { return ::mkfifo(lock.c_str(), 0666) == 0 && nobodys(lock); }, true},
		{"another user's folder", [&](const std::string& lock) { return fs::create_directory(lock) && nobodys(lock); }, true},
		// A file of the runner's given the lock's name by whoever may rename in the folder: no lock file's mark
		// makes it one, so it is never chmodded, written nor removed; only root may set it aside.
		{"a file of the runner's that bears no mark",
			[](const std::string& lock) {
				std::ofstream(lock) << std::string(9000, 'c');
				return ::chmod(lock.c_str(), 0644) == 0;
			},
			::geteuid() == 0},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(fRoot);
		fs::create_directories(fRoot);
		MakeTree("Name.app", "old");
		const std::string lock = fRoot + ".Name.app.velk-update";
		if (!row.fMake(lock))
			continue;
		const auto before = test::ManifestOf(fRoot, [](const std::string&) { return false; });
		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path("Name.app"));
		EXPECT_EQ(journal.Lock(0), row.fSetAside);
		EXPECT_EQ(journal.IsLocked(), row.fSetAside);
		EXPECT_EQ(errors.GetLastError(), row.fSetAside ? VE_OK : VE_UPDATER_UPDATE_UNDER_WAY);
		EXPECT_EQ(TagAt("Name.app"), "old");
		auto after = test::ManifestOf(fRoot, [](const std::string&) { return false; });
		if (row.fSetAside)
		{
			// The entry, unchanged, at one aside name; the lock a file of root's alone at the lock's name.
			const auto aside = std::find_if(after.begin(), after.end(),
				[](const auto& entry) { return entry.first.rfind(".Name.app.velk-aside-", 0) == 0 && entry.first.find('/') == std::string::npos; });
			ASSERT_NE(aside, after.end());
			EXPECT_EQ(aside->second, before.at(".Name.app.velk-update"));
			EXPECT_EQ(fs::status(lock).permissions(), fs::perms::owner_read | fs::perms::owner_write);
			after.erase(aside);
			after.erase(".Name.app.velk-update");
			auto expected = before;
			expected.erase(".Name.app.velk-update");
			after.erase(".");
			expected.erase(".");
			EXPECT_EQ(after, expected);
		}
		else
			EXPECT_EQ(after, before);
	}
}

// What the sweep does with each kind of entry at a staging name. Only a copy this user's updater marked
// when it made it, and that no live process holds, is deleted (not even then when it holds a mount). A
// folder of this user without the mark, or with one that does not hold (a copy of a marked folder, the
// other namespace's mark), may be the old bundle after an exchange: it is kept, renamed to the first free
// "_old" name. Links, another user's folder, a mount, a pipe, the up-to-date bundle and what holds it or
// lies inside it are left as they are; what it cannot delete never fails the run.
TEST_F(VBundleSwapJournalTest, SweepTouchesOnlyItsOwnLeftovers)
{
	const std::string prefix = ".Name.app.velk-new-";
	const std::string dead = std::to_string(DeadProcessID());
	const std::string target = fRoot + "elsewhere";
	enum EOutcome
	{
		eDeleted,
		eUntouched,
		eKeptAside,  // at Name_old0001.app, whole
	};
	struct Row
	{
		const char* fName;
		std::function<bool(const std::string& path)> fMake;  // false: skip the row (refused here)
		std::string fUpToDate;  // relative to the root (".." holds the bundle's folder); empty for none
		EOutcome fOutcome;
	};
	const auto marked = [&](const std::string& path) {
		MakeMarkedTree(path.substr(fRoot.size()), "copy");
		return true;
	};
	const auto plain = [&](const std::string& path) {
		MakeTree(path.substr(fRoot.size()), "copy");
		return true;
	};
	pid_t holder = -1;
	const Row rows[] = {
		{"a marked copy left by a killed run", marked, "", eDeleted},
		{"a folder without the mark, as the old bundle after an exchange", plain, "", eKeptAside},
		{"a copy of a marked folder that kept its attributes",
			[&](const std::string& path) {
				marked(fRoot + "original");
				const bool copied = std::system(("cp -a --preserve=all '" + fRoot + "original' '" + path + "'").c_str()) == 0;
				fs::remove_all(fRoot + "original");
				return copied;
			},
			"", eKeptAside},
		{"a folder bearing the other namespace's mark",
			[&](const std::string& path) {
				plain(path);
				const std::string value = std::to_string(XPosixBundleSwap::GetIdentityInFolder(Path(path.substr(fRoot.size()))));
				const char* other = ::geteuid() == 0 ? "user.velk.staging" : "trusted.velk.staging";
				return ::setxattr(path.c_str(), other, value.data(), value.size(), 0) == 0;
			},
			"", eKeptAside},
		// The copy keeps its source's owner: given to another user, it may hold anything of theirs since.
		{"a marked copy given to another user",
			[&](const std::string& path) { return marked(path) && ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0; }, "",
			eUntouched},
		{"a marked copy a live process holds",
			[&](const std::string& path) {
				holder = HoldMarkedFolder(path.substr(fRoot.size()));
				return holder > 0;
			},
			"", eUntouched},
		// Liveness is the lock, which holds across pid namespaces, where the pid in the name means nothing.
		{"a marked copy held from another pid namespace",
			[&](const std::string& path) {
				marked(path);
				if (::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/flock", X_OK) != 0)
					return false;
				holder = ::fork();
				if (holder == 0)
				{
					::execl("/usr/bin/unshare", "unshare", "--pid", "--fork", "--kill-child", "/usr/bin/flock", "-x", path.c_str(),
						"/bin/sleep", "60", static_cast<char*>(nullptr));
					::_exit(127);
				}
				// Held once a lock of this process's own is refused.
				for (int waited = 0; waited < 5000; waited += 10)
				{
					const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
					const bool held = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
					if (descriptor >= 0)
						::close(descriptor);
					if (held)
						return true;
					if (::waitpid(holder, nullptr, WNOHANG) == holder)
					{
						holder = -1;
						break;
					}
					::usleep(10000);
				}
				return false;  // namespaces refused here
			},
			"", eUntouched},
		{"a link to a folder",
			[&](const std::string& path) {
				fs::create_directories(target);
				std::ofstream(target + "/precious") << "kept";
				fs::create_directory_symlink(target, path);
				return true;
			},
			"", eUntouched},
		{"a link to a file",
			[&](const std::string& path) {
				std::ofstream(target) << "kept";
				fs::create_symlink(target, path);
				return true;
			},
			"", eUntouched},
		{"a pipe", [&](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "", eUntouched},
		// Any folder of the runner's can be given that name by whoever may rename in the folder.
		{"a folder of the runner's that holds no application",
			[&](const std::string& path) {
				fs::create_directories(path);
				std::ofstream(path + "/data") << "kept";
				return ::chmod(path.c_str(), 0755) == 0;
			},
			"", eUntouched},
		{"another user's folder",
			[&](const std::string& path) {
				fs::create_directories(path);
				std::ofstream(path + "/theirs") << "kept";
				return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
			},
			"", eUntouched},
		{"a mount point",
			[&](const std::string& path) {
				fs::create_directories(path);
				return ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
			},
			"", eUntouched},
		// The deletion never crosses into another file system: it refuses the whole folder, and says so.
		{"a marked copy holding a mount",
			[&](const std::string& path) {
				marked(path);
				fs::create_directories(path + "/inner");
				std::ofstream(path + "/mine") << "left";
				if (::mount("tmpfs", (path + "/inner").c_str(), "tmpfs", 0, "size=64k") != 0)
					return false;
				std::ofstream(path + "/inner/precious") << "kept";
				return true;
			},
			"", eUntouched},
		{"the up-to-date bundle", marked, prefix + dead, eUntouched},
		{"a folder holding the up-to-date bundle",
			[&](const std::string& path) { return marked(path) && fs::create_directories(path + "/v2/Name.app"); },
			prefix + dead + "/v2/Name.app", eUntouched},
		{"a folder inside the up-to-date bundle", marked, "..", eUntouched},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(fRoot);
		fs::create_directories(fRoot);
		MakeTree("Name.app", "old");
		const std::string leftover = fRoot + prefix + dead;
		holder = -1;
		if (!row.fMake(leftover))
		{
			::umount2((leftover + "/inner").c_str(), MNT_DETACH);
			::umount2(leftover.c_str(), MNT_DETACH);
			if (holder > 0)
			{
				::kill(holder, SIGKILL);
				::waitpid(holder, nullptr, 0);
			}
			continue;
		}
		const fs::file_type type = fs::symlink_status(leftover).type();
		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path("Name.app"));
		if (!row.fUpToDate.empty())
			journal.SetUpToDate(Path(row.fUpToDate));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		EXPECT_EQ(errors.GetLastError(), VE_OK);
		EXPECT_EQ(!fs::exists(fs::symlink_status(leftover)), row.fOutcome != eUntouched);
		EXPECT_TRUE(row.fOutcome != eUntouched || fs::symlink_status(leftover).type() == type);
		EXPECT_EQ(TagAt("Name_old0001.app"), row.fOutcome == eKeptAside ? "copy" : "<none>");
		EXPECT_EQ(TagAt("Name.app"), "old");
		EXPECT_TRUE(!fs::exists(target) || fs::is_regular_file(target) || fs::exists(target + "/precious"));
		EXPECT_TRUE(!fs::exists(leftover + "/inner") || fs::exists(leftover + "/inner/precious"));
		journal.Finish();
		::umount2((leftover + "/inner").c_str(), MNT_DETACH);
		::umount2(leftover.c_str(), MNT_DETACH);
		if (holder > 0)
		{
			::kill(holder, SIGKILL);
			::waitpid(holder, nullptr, 0);
		}
	}
}

// A folder without the mark at a staging name, and nothing at the place: it goes back there, as the newest
// old bundle would, and the installed copy's mark, once the place holds it, never stays on it.
TEST_F(VBundleSwapJournalTest, UnmarkedFolderGoesBackToAnEmptyPlace)
{
	MakeTree(kStaging, "old");
	StErrorContextInstaller errors(false, true);
	{
		VBundleSwapJournal journal(Path("Name.app"));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		journal.Finish();
	}
	EXPECT_EQ(TagAt("Name.app"), "old");
	EXPECT_FALSE(fs::exists(fRoot + kStaging));

	// A marked copy at the place (a run killed once it was installed, its record lost) loses its mark.
	fs::remove_all(fRoot + "Name.app");
	MakeMarkedTree(kStaging, "new");
	fs::rename(fRoot + kStaging, fRoot + "Name.app");
	ASSERT_TRUE(BearsStagingMark("Name.app"));
	{
		VBundleSwapJournal journal(Path("Name.app"));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		journal.Finish();
	}
	EXPECT_EQ(TagAt("Name.app"), "new");
	EXPECT_FALSE(BearsStagingMark("Name.app"));
	EXPECT_EQ(errors.GetLastError(), VE_OK);
}

// A folder of the runner's that holds no application, at a staging name, and nothing at the place: nothing
// proves that the updater put it there, so it is neither moved to the place nor called an old bundle.
TEST_F(VBundleSwapJournalTest, FolderThatHoldsNoApplicationStaysAtAStagingName)
{
	fs::remove_all(fRoot + "Name.app");
	fs::create_directories(fRoot + kStaging);
	std::ofstream(fRoot + kStaging + "/data") << "kept";
	const auto before = test::ManifestOf(fRoot, [](const std::string&) { return false; });
	StErrorContextInstaller errors(false, true);
	{
		VBundleSwapJournal journal(Path("Name.app"));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		journal.Finish();
	}
	auto after = test::ManifestOf(fRoot, [](const std::string&) { return false; });
	after.erase(".");
	auto expected = before;
	expected.erase(".");
	EXPECT_EQ(after, expected);
	EXPECT_EQ(errors.GetLastError(), VE_OK);
}

// A record whose bundles the place no longer holds (the bundle reinstalled by hand, the place replaced by a
// copy of itself, a journal of another run): the record is dropped, its staging copy deleted, an old bundle
// aside kept, and the update may go on.
TEST_F(VBundleSwapJournalTest, StaleRecordIsDropped)
{
	struct Row
	{
		const char* fName;
		const char* fStep;
		std::function<void(const std::string& root)> fState;
		const char* fAside;  // tag at Name_old0001.app afterwards
	};
	const std::string staging = kStaging;
	const Row rows[] = {
		{"reinstalled by hand after the first rename", "swapping",
			[&](const std::string& root) {
				fs::rename(root + "Name.app", root + "Name_old0001.app");
				fs::copy(root + "Name_old0001.app", root + "Name.app", fs::copy_options::recursive);
			},
			"old"},
		{"the place replaced by a copy of itself", "copying",
			[&](const std::string& root) {
				fs::copy(root + "Name.app", root + "copy", fs::copy_options::recursive);
				fs::remove_all(root + "Name.app");
				fs::rename(root + "copy", root + "Name.app");
			},
			"<none>"},
		// The new trees are made before any is removed, so that none takes a recorded inode again.
		{"started, the place replaced", "started",
			[&](const std::string& root) {
				fs::rename(root + "Name.app", root + "Name_old0001.app");
				MakeTree("Name.app", "mine");
				fs::remove_all(root + staging);
			},
			"old"},
		{"the old bundle still hidden at the staging name", "swapping",
			[&](const std::string& root) {
				fs::rename(root + "Name.app", root + "swap");
				MakeTree("Name.app", "mine");
				fs::remove_all(root + staging);
				fs::rename(root + "swap", root + staging);
			},
			"old"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		MakeOldAndStaging();
		row.fState(fRoot);
		const std::string expectedPlace = TagAt("Name.app");
		WriteRecord(row.fStep, DeadProcessID(), "Name.app");
		if (HasFatalFailure())
			return;
		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path("Name.app"));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		EXPECT_EQ(errors.GetLastError(), VE_OK);
		EXPECT_EQ(TagAt("Name.app"), expectedPlace);
		EXPECT_EQ(TagAt("Name_old0001.app"), row.fAside);
		EXPECT_FALSE(fs::exists(fRoot + kStaging));
		journal.Finish();
		EXPECT_FALSE(fs::exists(fRoot + ".Name.app.velk-update"));
	}
}

// Nothing at the place and no record that tells what happened (none, or one that cannot be read): the newest
// old bundle of the updater's naming beside it goes back; a link or a name of another shape never does.
TEST_F(VBundleSwapJournalTest, NewestOldBundleGoesBackToAnEmptyPlace)
{
	struct Row
	{
		const char* fName;
		std::function<void(const std::string& root)> fJournal;
		std::vector<std::string> fOlds;  // made in this order, each later than the one before
		const char* fPlace;              // tag at Name.app afterwards
	};
	const Row rows[] = {
		{"no journal", [](const std::string&) {}, {"Name_old0002.app", "Name_old0001.app"}, "Name_old0001.app"},
		{"a zeroed journal",
			[](const std::string& root) {
				std::ofstream(root + ".Name.app.velk-update") << std::string(8192, '\0');
				test::MarkAsLockFile(root + ".Name.app.velk-update");
			},
			{"Name_old0001.app"}, "Name_old0001.app"},
		{"only names of another shape", [](const std::string&) {}, {"Name_old1.app", "Name_older0001.app"}, "<none>"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		fs::remove_all(fRoot);
		fs::create_directories(fRoot);
		for (const std::string& name : row.fOlds)
		{
			MakeTree(name, name);
			::usleep(20000);
			fs::rename(fRoot + name, fRoot + name + ".tmp");
			fs::rename(fRoot + name + ".tmp", fRoot + name);
		}
		fs::create_directory_symlink(fRoot + row.fOlds.front(), fRoot + "Name_old0009.app");
		row.fJournal(fRoot);
		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path("Name.app"));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		EXPECT_EQ(TagAt("Name.app"), row.fPlace);
		EXPECT_TRUE(fs::is_symlink(fRoot + "Name_old0009.app"));
		journal.Finish();
	}
}

}  // namespace velk

namespace velk {

// Records whose names are not the updater's own, at every step, with the identities of the entries they
// name, so that only the names can refuse them: nothing in the folder or outside it is touched, and the
// update may go on.
TEST_F(VBundleSwapJournalTest, RecordOfNamesNotTheUpdatersOwnTouchesNothing)
{
	const std::string folder = fRoot.substr(0, fRoot.size() - 1);
	const std::string base = fs::path(folder).filename().string();
	const std::vector<std::pair<const char*, std::string>> names = {
		{"the parent", ".."},
		{"a path through the parent", "../" + base + "/Other.app"},
		{"a native path", "..:victim:important"},
		{"another bundle", "Other.app"},
		{"another bundle by its whole path", fRoot + "Other.app/"},
		{"a path outside the folder", fRoot + "victim/important/"},
		{"inside the bundle", "Name.app/Contents"},
		{"a file beside it", "victim.conf"},
		{"a name with a colon", "Other:app"},
	};
	for (const char* step : {"copying", "swapping", "installed", "started", "reverting"})
	{
		for (const char* field : {"staging", "aside", "failed"})
		{
			for (const auto& [what, name] : names)
			{
				SCOPED_TRACE(std::string(step) + ", " + field + " names " + what);
				fs::remove_all(fRoot);
				fs::create_directories(fRoot + "victim/important");
				std::ofstream(fRoot + "victim/important/data") << "theirs";
				std::ofstream(fRoot + "victim.conf") << "secret";
				fs::create_directories(fRoot + "Other:app");
				MakeTree("Name.app", "new");
				MakeTree("Other.app", "other");
				// The identities of what stands there: the place is the up-to-date copy, the other bundle
				// the old one.
				fOldIdentity = std::to_string(XPosixBundleSwap::GetIdentityInFolder(Path("Other.app")));
				fNewIdentity = std::to_string(XPosixBundleSwap::GetIdentityInFolder(Path("Name.app")));
				std::map<std::string, std::string> fields{{"staging", ""}, {"aside", ""}, {"failed", ""}};
				fields[field] = name;
				WriteRecord(step, DeadProcessID(), "Name.app", fields);
				if (HasFatalFailure())
					return;
				const auto before = test::ManifestOf(fRoot, [](const std::string& name) { return name == ".Name.app.velk-update"; });

				StErrorContextInstaller errors(false, true);
				VBundleSwapJournal journal(Path("Name.app"));
				ASSERT_TRUE(journal.Lock(0));
				EXPECT_TRUE(journal.Recover());
				EXPECT_EQ(errors.GetLastError(), VE_OK);
				EXPECT_EQ(test::ManifestOf(fRoot, [](const std::string& name) { return name == ".Name.app.velk-update"; }), before);
				journal.Finish();
			}
		}
	}
}

// A file at the record's name that is not the updater's own is never read: writable by its group or by
// others, with a second name, or another user's. The run ends with 'UPRy' 15 at the lock, nothing touched,
// though the record, read, would undo a swap; root sets another user's aside instead, unread, and finds no
// record to act on.
TEST_F(VBundleSwapJournalTest, RecordFileNotTheUpdatersOwnIsNeverRead)
{
	struct Row
	{
		const char* fName;
		std::function<void(const std::string& journal)> fChange;
		bool fSetAside;
	};
	const Row rows[] = {
		{"writable by its group", [](const std::string& journal) { ::chmod(journal.c_str(), 0620); }, false},
		{"writable by others", [](const std::string& journal) { ::chmod(journal.c_str(), 0602); }, false},
		{"with a second name", [&](const std::string& journal) { ::link(journal.c_str(), (fRoot + "second").c_str()); }, false},
		{"another user's", [](const std::string& journal) { (void) !::chown(journal.c_str(), 65534, 65534); }, true},
		{"another user's, readable", [](const std::string& journal) {
			 (void) !::chown(journal.c_str(), 65534, 65534);
			 ::chmod(journal.c_str(), 0644);
		 }, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fName);
		MakeOldAndStaging();
		fs::rename(fRoot + "Name.app", fRoot + "Name_old0001.app");
		fs::rename(fRoot + kStaging, fRoot + "Name.app");
		WriteRecord("installed", DeadProcessID(), "Name.app", {{"staging", kStaging}, {"aside", "Name_old0001.app"}});
		if (HasFatalFailure())
			return;
		row.fChange(fRoot + ".Name.app.velk-update");
		const auto before = test::ManifestOf(fRoot, [](const std::string&) { return false; });
		const bool setAside = row.fSetAside && ::geteuid() == 0;

		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path("Name.app"));
		const bool locked = journal.Lock(0);
		EXPECT_EQ(locked && journal.Recover(), setAside);
		EXPECT_EQ(errors.GetLastError(), setAside ? VE_OK : VE_UPDATER_UPDATE_UNDER_WAY);
		EXPECT_EQ(TagAt("Name.app"), "new");
		EXPECT_EQ(TagAt("Name_old0001.app"), "old");
		journal.Finish();
		// Set aside, the record stands whole at a name of its own; nothing else changed.
		auto after = test::ManifestOf(fRoot, [](const std::string&) { return false; });
		if (setAside)
		{
			const auto aside = std::find_if(after.begin(), after.end(),
				[](const auto& entry) { return entry.first.rfind(".Name.app.velk-aside-", 0) == 0; });
			ASSERT_NE(aside, after.end());
			EXPECT_EQ(aside->second, before.at(".Name.app.velk-update"));
			after.erase(aside);
			after.erase(".");
		}
		auto expected = before;
		if (setAside)
		{
			expected.erase(".Name.app.velk-update");
			expected.erase(".");
		}
		EXPECT_EQ(after, expected);
		fs::remove_all(fRoot);
		fs::create_directories(fRoot);
	}
}

}  // namespace velk

namespace velk {

// A file system that keeps neither birth times nor inode generations (exFAT through FUSE): an inode alone
// proves nothing, so nothing is deleted on it. Undone, the copy that recovery would delete is kept under a
// "failed" name and the old bundle still goes back to its place; gone on from the start, the old bundle stays
// beside the place rather than go to the Trash. Its modes are its mount's: the record file is still the
// updater's own.
TEST_F(VBundleSwapJournalTest, IdentityThatCannotBeProvedDeletesNothing)
{
	const std::string root = fRoot;
	test::StFatVolume volume(test::EFatVolumeKind::kFuseExFat, root.substr(0, root.size() - 1));
	if (!volume.GetRefusal().empty())
		GTEST_SKIP() << volume.GetRefusal();
	struct Row
	{
		const char* fStep;
		const char* fPlace;
		const char* fOldAside;  // tag at Name_old0001.app afterwards
		const char* fFailed;    // tag at Name_failed0001.app afterwards, where identities are not proved
	};
	const Row rows[] = {
		{"installed", "old", "<none>", "new"},
		{"started", "new", "old", "<none>"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.fStep);
		fRoot = volume.GetMountPoint() + "/" + row.fStep + "/";
		fs::create_directories(fRoot);
		MakeTree("Name.app", "new");
		MakeTree("Name_old0001.app", "old");
		const uint64 copy = XPosixBundleSwap::GetIdentityInFolder(Path("Name.app"));
		const bool proven = XPosixBundleSwap::IsProvenIdentity(copy);
		fOldIdentity = std::to_string(XPosixBundleSwap::GetIdentityInFolder(Path("Name_old0001.app")));
		fNewIdentity = std::to_string(copy);
		WriteRecord(row.fStep, DeadProcessID(), "Name.app", {{"staging", kStaging}, {"aside", "Name_old0001.app"}});
		{
			StErrorContextInstaller errors(false, true);
			VBundleSwapJournal journal(Path("Name.app"));
			EXPECT_TRUE(journal.Lock(0));
			EXPECT_TRUE(journal.Recover());
			EXPECT_EQ(errors.GetLastError(), VE_OK);
			journal.Finish();
		}
		EXPECT_EQ(TagAt("Name.app"), row.fPlace);
		// Where the file system proves identities after all, the copy and the old bundle go as anywhere else.
		EXPECT_EQ(TagAt("Name_failed0001.app"), proven ? "<none>" : row.fFailed);
		EXPECT_EQ(TagAt("Name_old0001.app"), proven ? "<none>" : row.fOldAside);
		EXPECT_FALSE(fs::exists(fRoot + kStaging));
	}
	fRoot = root;
}

}  // namespace velk

namespace velk {

// Names as this version records them, byte for byte: a ':' (which a native path reads as '/'), a newline
// (a record's line ends there), and the longest name. A process that recorded an installed swap and ended
// is undone: the old bundle back at its place, the copy deleted.
TEST_F(VBundleSwapJournalTest, NamesAreRecordedAsTheirBytes)
{
	for (const std::string& bundle : {std::string("Sample: Pro.app"), std::string("Two\nLines.app"), std::string("a=b\\c.app"),
			 std::string(251, 'n') + ".app"})
	{
		SCOPED_TRACE(bundle.size() > 40 ? "the longest name" : bundle);
		fs::remove_all(fRoot);
		fs::create_directories(fRoot);
		const VBundleSwapNames names(bundle);
		const std::string aside = names.Numbered("old", 1);
		MakeTree(bundle, "new");
		MakeTree(aside, "old");
		const pid_t child = ::fork();
		if (child == 0)
		{
			VBundleSwapJournal journal(Path(bundle));
			const bool recorded = journal.Lock(0) &&
				journal.Record(eSwapInstalled, VBundleSwapJournal::MakeStagingPath(Path(bundle)), Path(aside),
					XPosixBundleSwap::GetIdentityInFolder(Path(aside)), XPosixBundleSwap::GetIdentityInFolder(Path(bundle)));
			::_exit(recorded ? 0 : 1);
		}
		int status = 0;
		::waitpid(child, &status, 0);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		ASSERT_TRUE(fs::exists(fRoot + names.Journal()));

		StErrorContextInstaller errors(false, true);
		VBundleSwapJournal journal(Path(bundle));
		ASSERT_TRUE(journal.Lock(0));
		EXPECT_TRUE(journal.Recover());
		EXPECT_EQ(errors.GetLastError(), VE_OK);
		journal.Finish();
		EXPECT_EQ(TagAt(bundle), "old");
		EXPECT_EQ(std::distance(fs::directory_iterator(fRoot), fs::directory_iterator()), 1) << "left beside the bundle";
	}
}

}  // namespace velk

namespace velk {

// The longest record a run writes fits one slot: four names of 255 bytes whose every byte is escaped,
// both fingerprints with the longest size and a version of 64 bytes that are all escaped, and the session
// of the start; it reads back whole.
TEST_F(VBundleSwapJournalTest, LongestRecordFitsOneSlot)
{
	const std::string bundle = std::string(251, '=') + ".app";
	const VBundleSwapNames names(bundle);
	fs::create_directories(fRoot + bundle);
	const std::string print = "18446744073709551615:ffffffffffffffff:" + std::string(64, '\n');
	const VFilePath staging = VBundleSwapNames::Beside(Path(bundle), names.Staging(2147483647));
	const VFilePath aside = VBundleSwapNames::Beside(Path(bundle), names.Numbered("old", 9999));
	const VFilePath failed = VBundleSwapNames::Beside(Path(bundle), names.Numbered("failed", 9999));
	ASSERT_TRUE(staging.IsValid() && aside.IsValid() && failed.IsValid());
	{
		StErrorContextInstaller errors(false, true);
		// Let go without Finish, as by a killed run: the file and its record stay.
		VBundleSwapJournal journal(Path(bundle));
		ASSERT_TRUE(journal.Lock(0));
		journal.SetFingerprints(print, print);
		EXPECT_TRUE(journal.Record(eSwapInstalled, staging, aside, ~uint64(0), ~uint64(0), failed));
		EXPECT_TRUE(journal.RecordLaunch(2147483647, ~uint64(0)));
		EXPECT_EQ(errors.GetLastError(), VE_OK);
	}
	XPosixSwapLockFile file(VBundleSwapNames::Beside(Path(bundle), names.Journal(), false));
	bool waited = false;
	ASSERT_EQ(file.Lock(0, waited), VE_OK);
	std::map<std::string, std::string> record = file.Read();
	EXPECT_EQ(record["oldprint"], print);
	EXPECT_EQ(record["newprint"], print);
	EXPECT_EQ(record["launch"], "2147483647:18446744073709551615");
	EXPECT_EQ(record["failed"], VBundleSwapNames::NameOf(failed));
	EXPECT_EQ(record["bundle"], bundle);
	EXPECT_EQ(record["step"], "installed");
}

}  // namespace velk
