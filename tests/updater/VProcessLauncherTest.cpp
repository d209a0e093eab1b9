/*
 * Runs the POSIX process launcher in two ways: through the static one-call runner
 * ExecuteCommandLine, and through a launcher object driven by Start, WaitForData, ReadFromChild
 * and Shutdown. Table tests check how command lines split and how each kind of result comes back:
 * exit codes, signals, large streams in both directions, PATH lookup and registered command names.
 * They also check that children get only the standard descriptors and a process group of their
 * own. Other tests cover children that ignore SIGTERM, wait limits, reaping children left behind,
 * group kills, descriptors above 1024, and failed starts that push no error. Helpers read /proc
 * and waitpid to tell whether a pid is alive or already reaped.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/VTemporaryFolderTest.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "updater/VProcessLauncher.h"
#include "updater/mac/XPosixProcessLauncher.h"

namespace velk::test {

namespace {

// Appends whole copies of unit until the length reaches totalSize, so the result can overshoot
// when totalSize is not a multiple of the unit's length. With "a\n" and 1048576 it is exactly
// 524288 copies.
std::string Repeated(const std::string& unit, size_t totalSize)
{
	std::string text;
	while (text.size() < totalSize)
		text += unit;
	return text;
}

// Builds the string from the buffer's size rather than a terminator, so zero bytes in the data are
// kept.
std::string Text(const VMemoryBuffer<>& buffer)
{
	return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), size_t(buffer.GetDataSize()));
}

// Alive and not a zombie.
bool IsAlive(int pid)
{
	// A pid with no /proc entry, or a line without the closing parenthesis of the command name,
	// counts as not alive.
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
		return false;
	// The state letter sits two characters after the last ')': past the parenthesis and one space.
	// Searching from the right keeps a command name that contains ')' from shifting it. For
	// example, "123 (sh) S 1 ..." gives 'S'.
	const char state = line[line.rfind(')') + 2];
	return state != 'Z' && state != 'X';
}

// The child's pid is collected by nobody else: waitpid finds no such child.
bool IsCollected(int pid)
{
	// With WNOHANG, a running child returns 0 and an unreaped zombie returns its pid. Only a pid
	// that is not an unwaited child of this process fails with ECHILD.
	return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Used as the size of each stream in the large-stream rows, well beyond what one pipe buffers.
constexpr size_t kMEBIBYTE = 1048576;

}  // namespace

class VProcessLauncherTest : public VTemporaryFolderTest
{
protected:
	// Undoes the two registrations made in RunsCommandLines, so later tests resolve "true" and
	// "velk-opener" without them.
	void TearDown() override
	{
		VProcessLauncher::UnregisterSystemCommand(VString("true"));
		VProcessLauncher::UnregisterSystemCommand(VString("velk-opener"));
		VTemporaryFolderTest::TearDown();
	}

	// Mode 0644 gives a script that exists but cannot be executed, which the not-executable rows
	// rely on.
	void WriteScript(const std::string& name, const std::string& body, mode_t mode) const
	{
		Write(name, "#!/bin/sh\n" + body + "\n");
		ASSERT_EQ(::chmod((fRoot + name).c_str(), mode), 0);
	}
};

// Each row is checked three ways: the count and the pieces from SplitCommandLine, and the count
// from CreateArgumentsFromFullCommandLine. Double quotes allow backslash escapes, single quotes
// keep their text literally, and a backslash joins a space into the word. A trailing backslash and
// a missing closing quote are dropped, while quotes in the middle of a word stay as written.
TEST(VProcessLauncherSplitTest, SplitsLikeAShell)
{
	struct Row
	{
		const char* commandLine;
		std::vector<std::string> pieces;
	};
	const Row rows[] = {
		{"open -a \"/Applications/My App.app\" --args", {"open", "-a", "/Applications/My App.app", "--args"}},
		{"echo \"say \\\"hi\\\" now\"", {"echo", "say \"hi\" now"}},
		{"cat My\\ File.txt", {"cat", "My File.txt"}},
		{"echo 'one two' three", {"echo", "one two", "three"}},
		{"   a    b   ", {"a", "b"}},
		{"a\"b\"c", {"a\"b\"c"}},
		{"tail\\", {"tail"}},
		{"\"unterminated here", {"unterminated here"}},
		{"", {}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.commandLine);
		// The "stale" entry proves SplitCommandLine clears the vector rather than appending to it;
		// the empty row then expects no pieces and a count of 0.
		std::vector<std::string> pieces {"stale"};
		EXPECT_EQ(XPosixProcessLauncher::SplitCommandLine(row.commandLine, pieces), row.pieces.size());
		EXPECT_EQ(pieces, row.pieces);
		// A fresh launcher per row, so arguments from earlier rows cannot add to the count.
		VProcessLauncher launcher;
		EXPECT_EQ(launcher.CreateArgumentsFromFullCommandLine(VString(row.commandLine)), int32(row.pieces.size()));
	}
}

TEST_F(VProcessLauncherTest, RunsCommandLines)
{
	WriteScript("mine", "exit 7", 0755);
	// "true" now maps to a script that exits 7, so a status of 7 proves a registered name wins
	// over PATH. "velk-opener" maps to a file never written, so its row expects ENOENT.
	VProcessLauncher::RegisterSystemCommand(VString("true"), VString((fRoot + "mine").c_str()));
	VProcessLauncher::RegisterSystemCommand(VString("velk-opener"), VString((fRoot + "missing").c_str()));
	// Both scripts live only in the working folder: one is not executable, the other would run
	// only if the current folder were searched. Both rows expect ENOENT.
	WriteScript("velk-plain", "exit 0", 0644);
	WriteScript("velk-script", "exit 0", 0755);
	const std::string halfA = Repeated("a\n", kMEBIBYTE);
	const std::string halfB = Repeated("b\n", kMEBIBYTE);
	// 65536 copies of the 16-byte unit make one mebibyte of input.
	const std::string input = Repeated("0123456789abcdef", kMEBIBYTE);

	struct Row
	{
		const char* name;
		std::string commandLine;
		std::string input;
		VError result;
		int32 exitStatus;
		// Optional extra check on the collected streams; rows with nullptr test only the result
		// and the status.
		std::function<void(const std::string& output, const std::string& errors)> check;
	};
	// Rows that fail to start expect a status of 0 although the variable starts at -1, so the call
	// writes the status even when it returns an error. A child ended by SIGKILL reports -127 with
	// a VE_OK result.
	const Row rows[] = {
		{"exit code", "/bin/sh -c \"exit 1\"", "", VE_OK, 1, nullptr},
		{"killed by a signal", "/bin/sh -c \"kill -9 $$\"", "", VE_OK, -127, nullptr},
		// Errors first: reading the output to its end before the errors would never end.
		{"a mebibyte on each stream", "/bin/sh -c \"yes b | head -c 1048576 >&2; yes a | head -c 1048576\"", "",
			VE_OK, 0,
			[&](const std::string& output, const std::string& errors) {
				EXPECT_TRUE(output == halfA) << output.size();
				EXPECT_TRUE(errors == halfB) << errors.size();
			}},
		// More than a pipe holds comes back while it is still being fed.
		{"input echoed", "/bin/cat", input, VE_OK, 0,
			[&](const std::string& output, const std::string&) { EXPECT_TRUE(output == input) << output.size(); }},
		{"only the standard descriptors", "/bin/sh -c \"ls /proc/$$/fd\"", "", VE_OK, 0,
			[](const std::string& output, const std::string&) { EXPECT_EQ(output, "0\n1\n2\n"); }},
		// The child's early end neither blocks the feeding nor kills this process with SIGPIPE.
		{"input not read", "/bin/sh -c \"exit 5\"", input, VE_OK, 5, nullptr},
		{"own process group", "/bin/sh -c \"read pid comm state ppid group rest < /proc/$$/stat; echo $pid $group\"",
			"", VE_OK, 0,
			[](const std::string& output, const std::string&) {
				// The output is "<pid> <group>\n". The shell's pid equals its group id only when
				// it leads its own group: "4321 4321\n" gives "4321\n" on both sides of the
				// comparison.
				const size_t space = output.find(' ');
				ASSERT_NE(space, std::string::npos);
				EXPECT_EQ(output.substr(0, space) + "\n", output.substr(space + 1));
				EXPECT_NE(std::stoi(output.substr(0, space)), int(::getpgrp()));
			}},
		{"bare name through PATH", "sh -c \"exit 3\"", "", VE_OK, 3, nullptr},
		{"registered command before PATH", "true", "", VE_OK, 7, nullptr},
		{"registered command missing", "velk-opener -a x", "", MakePosixError(ENOENT), 0, nullptr},
		{"current folder file not executable", "velk-plain", "", MakePosixError(ENOENT), 0, nullptr},
		{"current folder script not on PATH", "velk-script", "", MakePosixError(ENOENT), 0, nullptr},
	};

	// Moving into fRoot puts the two scripts in the current folder, so their rows show the current
	// folder is not searched. The previous folder is restored after the loop.
	const std::filesystem::path previousFolder = std::filesystem::current_path();
	std::filesystem::current_path(fRoot);
	// A descriptor this process lets its children inherit: the child must not get it.
	const int inherited = ::open("/dev/null", O_RDONLY);
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		VMemoryBuffer<> standardInput;
		EXPECT_TRUE(standardInput.AddData(row.input.data(), row.input.size()));
		VMemoryBuffer<> output;
		VMemoryBuffer<> errors;
		int32 exitStatus = -1;
		// Flag 0 waits for the child to end. The final flag is false here;
		// ProcessTreeKillEndsTheGroup passes true to end the child's whole group.
		const VError result = VProcessLauncher::ExecuteCommandLine(VString(row.commandLine.c_str()), 0,
			&standardInput, &output, &errors, nullptr, nullptr, &exitStatus, nullptr, nullptr, true, false);
		EXPECT_EQ(result, row.result);
		EXPECT_EQ(exitStatus, row.exitStatus);
		if (row.check)
			row.check(Text(output), Text(errors));
		// Clears errors left by the failing rows, so each row starts clean.
		VTask::FlushErrors();
	}
	::close(inherited);
	std::filesystem::current_path(previousFolder);
}

TEST_F(VProcessLauncherTest, HandsBackARunningChildWithoutWaiting)
{
	VMemoryBuffer<> output;
	VProcessLauncher* launcher = nullptr;
	int32 exitStatus = -1;
	const std::vector<VString> extra {VString("ignored")};
	// kDONT_WAIT_AND_CAPTURE returns while the child runs and hands it back through launcher. The
	// output buffer stays empty because nothing is read into it before the return.
	ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString("/bin/sh -c \"echo early; exec sleep 30\""),
				  VProcessLauncher::kDONT_WAIT_AND_CAPTURE, nullptr, &output, nullptr, nullptr, nullptr, &exitStatus,
				  &launcher, &extra, true, false),
		VE_OK);
	ASSERT_NE(launcher, nullptr);
	EXPECT_EQ(output.GetDataSize(), 0u);
	EXPECT_TRUE(launcher->IsRunning());
	const int32 pid = launcher->GetPid();
	// The early line can be read through the launcher itself.
	char line[16] = {};
	// WaitForData returns a mask: bit 1 means standard output is readable and bit 2 standard
	// error. The loop spins until the shell's line arrives.
	while ((launcher->WaitForData() & 1) == 0)
		;
	// "early\n" is 6 bytes; the zeroed 16-byte array keeps the text terminated for EXPECT_STREQ.
	EXPECT_EQ(launcher->ReadFromChild(line, sizeof(line)), 6);
	EXPECT_STREQ(line, "early\n");
	// The shell exec'd sleep, so the child itself is what gets ended. Shutdown reaps it and
	// returns 0, which IsCollected then confirms.
	EXPECT_EQ(launcher->Shutdown(true, false), 0);
	EXPECT_FALSE(launcher->IsRunning());
	EXPECT_TRUE(IsCollected(pid));
	// The caller owns the launcher handed back by ExecuteCommandLine.
	delete launcher;

	// Refused: 0 and negative ids name process groups, this one's own among them.
	EXPECT_FALSE(VProcessLauncher::KillProcess(0));
	EXPECT_FALSE(VProcessLauncher::KillProcess(-1));
}

TEST_F(VProcessLauncherTest, CollectsChildrenLeftRunning)
{
	VProcessLauncher launcher;
	// With a wait limit of 0, Shutdown(false, false) returns 0 at once and leaves the child
	// running and unreaped. The kill and the IsCollected check below depend on that.
	launcher.SetWaitClosingChildProcess(0);
	launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"exec sleep 30\""));
	ASSERT_EQ(launcher.Start(), 0);
	const int32 pid = launcher.GetPid();
	EXPECT_EQ(launcher.Shutdown(false, false), 0);
	EXPECT_FALSE(launcher.IsRunning());
	ASSERT_EQ(::kill(pid, SIGKILL), 0);
	// The killed child stays a zombie because nothing waits for it, so IsAlive turns false while
	// IsCollected is still false.
	while (IsAlive(pid))
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(IsCollected(pid));
	// The next start collects it.
	int32 exitStatus = -1;
	EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString("/bin/sh -c true"), 0, nullptr, nullptr, nullptr, nullptr,
				  nullptr, &exitStatus, nullptr, nullptr, true, false),
		VE_OK);
	EXPECT_TRUE(IsCollected(pid));
}

TEST_F(VProcessLauncherTest, EndsAChildThatIgnoresTerminate)
{
	const std::string mark = fRoot + "terminated";
	VProcessLauncher launcher;
	launcher.SetWaitClosingChildProcess(0);
	// "ulimit -c 0" stops a core file when the shell is finally killed. The trap appends one
	// "TERM" line per SIGTERM and the loop keeps going, so the file shows SIGTERM arrived exactly
	// once and did not end the shell.
	launcher.CreateArgumentsFromFullCommandLine(VString(("/bin/sh -c \"ulimit -c 0; trap 'echo TERM >> " + mark
		+ "' TERM; echo ready; while :; do sleep 0.1; done\"").c_str()));
	ASSERT_EQ(launcher.Start(), 0);
	const int32 pid = launcher.GetPid();
	std::string seen;
	// Waiting for "ready" makes sure the trap is installed before Shutdown signals. Reads can
	// return part of the line, so the chunks are appended until the word shows up.
	while (seen.find("ready") == std::string::npos)
	{
		ASSERT_NE(launcher.WaitForData(), 0);
		char block[64];
		const int32 count = launcher.ReadFromChild(block, sizeof(block));
		ASSERT_GE(count, 0);
		seen.append(block, size_t(count));
	}
	// The shell survives SIGTERM, so the end Shutdown reports comes from a later, stronger step.
	// It still returns 0 with a status of 0.
	EXPECT_EQ(launcher.Shutdown(true, false), 0);
	EXPECT_EQ(Read("terminated"), "TERM\n");
	EXPECT_FALSE(launcher.IsRunning());
	EXPECT_EQ(launcher.GetExitStatus(), 0);
	EXPECT_TRUE(IsCollected(pid));
}

// Signals ignored for as long as the object lives, as a starter may leave them ignored.
class StIgnoredSignals
{
public:
	// Saves the previous action of each signal at the same index in fFormer, so the destructor can
	// restore them pair by pair. Copying is deleted so no two objects restore the same saved
	// actions.
	explicit StIgnoredSignals(std::vector<int> signals) : fSignals(std::move(signals)), fFormer(fSignals.size())
	{
		struct sigaction ignore = {};
		ignore.sa_handler = SIG_IGN;
		for (size_t i = 0; i < fSignals.size(); ++i)
			::sigaction(fSignals[i], &ignore, &fFormer[i]);
	}
	~StIgnoredSignals()
	{
		for (size_t i = 0; i < fSignals.size(); ++i)
			::sigaction(fSignals[i], &fFormer[i], nullptr);
	}
	StIgnoredSignals(const StIgnoredSignals&) = delete;
	StIgnoredSignals& operator=(const StIgnoredSignals&) = delete;

private:
	std::vector<int> fSignals;
	std::vector<struct sigaction> fFormer;
};

// While this process ignores SIGCHLD the system collects its children unseen: however each is waited for,
// an end that could not be read is never a status, let alone 0. The children get the default actions.
TEST_F(VProcessLauncherTest, AChildTheSystemCollectedHasNoStatus)
{
	// Ignoring SIGCHLD makes the kernel reap children itself, so every waitpid ends in ECHILD. The
	// final check shows that none of the three signals reaches a child as ignored.
	const StIgnoredSignals ignored({SIGCHLD, SIGPIPE, SIGXFSZ});
	struct Case
	{
		const char* fCommand;
		bool fKill;  // Shutdown asked to end it
	};
	const Case cases[] = {
		{"/bin/sh -c \"exit 0\"", false},
		{"/bin/sh -c \"exit 3\"", false},
		{"/bin/sh -c \"sleep 0.2\"", false},
		{"/bin/sh -c \"exec sleep 30\"", true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fCommand);
		if (!c.fKill)
		{
			// Through the one call the updater makes.
			int32 exitStatus = 0;
			EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString(c.fCommand), 0, nullptr, nullptr, nullptr, nullptr,
						  nullptr, &exitStatus, nullptr, nullptr, true, false),
				MakePosixError(ECHILD));
			EXPECT_EQ(exitStatus, VProcessLauncher::kEXIT_STATUS_UNKNOWN);
		}
		VProcessLauncher launcher;
		launcher.CreateArgumentsFromFullCommandLine(VString(c.fCommand));
		if (c.fKill)
			launcher.SetWaitClosingChildProcess(0);
		ASSERT_EQ(launcher.Start(), 0);
		// In all four cases Shutdown returns -1 and GetWaitError gives ECHILD, while GetExitStatus
		// still reads 0. Only the return value tells a real 0 from an unread end.
		EXPECT_EQ(launcher.Shutdown(c.fKill, false), -1);
		EXPECT_EQ(launcher.GetWaitError(), ECHILD);
		EXPECT_EQ(launcher.GetExitStatus(), 0);
		EXPECT_FALSE(launcher.IsRunning());
	}
	VMemoryBuffer<> output;
	int32 exitStatus = 0;
	EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString("/bin/sh -c \"grep SigIgn /proc/self/status\""), 0, nullptr,
				  &output, nullptr, nullptr, nullptr, &exitStatus, nullptr, nullptr, true, false),
		MakePosixError(ECHILD));
	const std::string line = Text(output);
	ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
	// SigIgn is a hex mask in which bit n-1 stands for signal n. Skipping the 7 characters of
	// "SigIgn:" leaves the field, whose leading tab strtoull skips.
	const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
	EXPECT_EQ(mask & ((1ull << (SIGCHLD - 1)) | (1ull << (SIGPIPE - 1)) | (1ull << (SIGXFSZ - 1))), 0u) << line;
}

TEST_F(VProcessLauncherTest, WaitLimitKillsTheChild)
{
	VProcessLauncher launcher;
	// After waiting 200 ms, Shutdown(false, false) kills the child, reaps it and returns -1 with
	// VE_TIMEOUT. The status is -127, as for the signal row in RunsCommandLines.
	launcher.SetWaitClosingChildProcess(200);
	launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"exec sleep 30\""));
	ASSERT_EQ(launcher.Start(), 0);
	const int32 pid = launcher.GetPid();
	EXPECT_EQ(launcher.Shutdown(false, false), -1);
	EXPECT_EQ(VTask::GetLastError(), VE_TIMEOUT);
	EXPECT_EQ(launcher.GetExitStatus(), -127);
	EXPECT_TRUE(IsCollected(pid));
}

TEST_F(VProcessLauncherTest, WaitLimitSparesTheGroupOnceTheChildEnded)
{
	// The child ends at once, leaving a process of its group behind; a limit still counting would kill it.
	VProcessLauncher launcher;
	// A limit long enough for a loaded machine to start the shell, waited past afterwards.
	launcher.SetWaitClosingChildProcess(1000);
	// The background sleep has its output sent to /dev/null, so it holds none of the pipes; they
	// close when the shell exits after echoing the sleep's pid.
	launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"sleep 30 >/dev/null 2>&1 & echo $!\""));
	ASSERT_EQ(launcher.Start(), 0);
	VMemoryBuffer<> output;
	// ReadStd returns once both pipes close, which is when the shell ends, well before the limit.
	EXPECT_EQ(launcher.ReadStd(&output, nullptr), VE_OK);
	ASSERT_EQ(launcher.Shutdown(false, false), 0);
	const int survivor = std::atoi(Text(output).c_str());
	ASSERT_GT(survivor, 1) << Text(output);
	// 1300 ms is 300 ms past the 1000 ms limit, so a timer still counting from Start would have
	// fired by now.
	std::this_thread::sleep_for(std::chrono::milliseconds(1300));
	EXPECT_TRUE(IsAlive(survivor));
	::kill(survivor, SIGKILL);
}

TEST_F(VProcessLauncherTest, ProcessTreeKillEndsTheGroup)
{
	VMemoryBuffer<> output;
	int32 exitStatus = -1;
	// The final true ends the child's group before returning; the shell itself still exits 0.
	ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString("/bin/sh -c \"sleep 30 >/dev/null 2>&1 & echo $!\""), 0,
				  nullptr, &output, nullptr, nullptr, nullptr, &exitStatus, nullptr, nullptr, true, true),
		VE_OK);
	EXPECT_EQ(exitStatus, 0);
	// The pid the shell echoed belongs to the background sleep left in the child's group.
	const int left = std::stoi(Text(output));
	// SIGKILL was sent before the call returned; only the bound keeps a failure from hanging.
	for (int attempt = 0; attempt < 1000 && IsAlive(left); ++attempt)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(IsAlive(left));
	::kill(left, SIGKILL);
}

TEST_F(VProcessLauncherTest, ReadsBothStreamsAsynchronously)
{
	std::string output;
	std::string errors;
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"echo out; echo err >&2; exit 4\""));
	ASSERT_EQ(launcher.Start(), 0);
	// Each callback receives chunks as they arrive and appends them, so split reads still build
	// whole strings. The call returns 0 after reaping, and the shell's exit 4 is kept for
	// GetExitStatus.
	EXPECT_EQ(launcher.ReadFromChildAndShutdown(
				  [&output](const void* bytes, size_t length) { output.append(static_cast<const char*>(bytes), length); },
				  [&errors](const void* bytes, size_t length) { errors.append(static_cast<const char*>(bytes), length); }),
		0);
	EXPECT_EQ(output, "out\n");
	EXPECT_EQ(errors, "err\n");
	EXPECT_EQ(launcher.GetExitStatus(), 4);
}

// An fd_set only holds descriptors below FD_SETSIZE (1024 in glibc). The filler pushes the
// launcher's pipes past that, so WaitForData has to cope with higher numbers.
TEST_F(VProcessLauncherTest, WaitsForDataOnDescriptorsPast1024)
{
	rlimit limit {};
	ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
	const rlimit saved = limit;
	if (limit.rlim_max < 1200)
		GTEST_SKIP() << "too few descriptors allowed";
	// The soft limit is raised to 1200; the test is skipped when the hard limit cannot allow that
	// many.
	limit.rlim_cur = 1200;
	ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
	std::vector<int> filler;
	int fd;
	// Opens /dev/null until a number of 1030 or more is reached or opening fails, so the pipes
	// Start makes next land above 1024. O_CLOEXEC keeps the fillers out of the child.
	do
	{
		fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
		if (fd >= 0)
			filler.push_back(fd);
	} while (fd >= 0 && fd < 1030);
	{
		VProcessLauncher launcher;
		launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"echo late >&2\""));
		ASSERT_EQ(launcher.Start(), 0);
		// Bit 2 flags standard error. "late\n" is 5 bytes, one fewer than the block allows, so the
		// block stays terminated.
		EXPECT_NE(launcher.WaitForData() & 2, 0);
		char block[8] = {};
		EXPECT_EQ(launcher.ReadErrorFromChild(block, sizeof(block) - 1), 5);
		EXPECT_EQ(launcher.Shutdown(false, false), 0);
	}
	// The launcher's scope has already ended, so its pipes are closed before the fillers and the
	// limit is restored.
	for (int opened : filler)
		::close(opened);
	::setrlimit(RLIMIT_NOFILE, &saved);
}

// A start that fails answers the system's code and pushes nothing: its caller tells what failed, and an
// error made here would stand beside the caller's own.
TEST_F(VProcessLauncherTest, AFailedStartPushesNothing)
{
	// Mode 0644 makes the file exist without being executable, which gives EACCES; a missing file
	// gives ENOENT instead.
	WriteScript("plain", "exit 0", 0644);
	struct Row
	{
		const char* name;
		std::string binary;
		int errorNumber;
	};
	const Row rows[] = {
		{"missing program found nowhere", "velk-no-such-program", ENOENT},
		{"missing absolute program", fRoot + "missing", ENOENT},
		{"program that may not run", fRoot + "plain", EACCES},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		// Errors pushed during the row land in this scope's context, which the last two checks
		// inspect.
		StErrorContextInstaller scope(false, true);
		VProcessLauncher launcher;
		launcher.SetBinaryPath(VString(row.binary.c_str()));
		launcher.AddArgument(VString(row.binary.c_str()));
		// Start returns the plain errno. ExecuteCommandLine wraps the same number with
		// MakePosixError and sets the status to 0.
		EXPECT_EQ(launcher.Start(), row.errorNumber);
		int32 exitStatus = -1;
		EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString(row.binary.c_str()), 0, nullptr, nullptr, nullptr, nullptr,
					  nullptr, &exitStatus, nullptr, nullptr, true, false),
			MakePosixError(row.errorNumber));
		EXPECT_EQ(exitStatus, 0);
		EXPECT_TRUE(scope.GetContext()->GetErrors().empty());
		EXPECT_EQ(scope.GetLastError(), VE_OK);
	}
}

}  // namespace velk::test
