/*
 * Tests the updater's command-line handling in process: argument lists are parsed by
 * VCommandLineParser into an engine obtained through StSideEngine, what the parse prints to
 * standard output and error is captured, and the fields it filled are read back. Other tests run
 * the built updater bundle as a child process. They check its exit codes, its help and version
 * text, a start-up step that fails on a broken definitions file, and the refusal of relative paths
 * once the working folder is gone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/VChildProcess.h"
#include "common/VTemporaryFolderTest.h"
#include "platform/MainBundle.h"
#include "runtime/VProcess.h"
#include "updater/VCommandLineParser.h"
#include "updater/StSideEngine.h"
#include "updater/VUpdateEngine.h"

namespace velk {

namespace {

// A path with no system form gives "", so unset fields compare equal to the tables' empty
// defaults. Folder paths come back ending in '/'.
std::string PosixOf(const VFilePath& path)
{
	if (path.GetPath(FPS_SYSTEM).IsEmpty())
		return std::string();
	VString text;
	path.GetPosixPath(text);
	return to_string(text);
}

using namespace test;

// Printed when a bundle is missing, or when its option disagrees with the positional argument;
// each message ends with a blank line.
const std::string kNoUpToDate = "mismatched value for option --uptodate-app\n\n";
const std::string kNoOutdated = "mismatched value for option --outdated-app\n\n";

// Descriptions at column 30, wrapped within 50 units, tabs of the stored texts removed.
const std::string kHelp =
	"Usage: updater [OPTION]... [FILE]...\n"
	"\n"
	"Ry Updater\n"
	"Updates an existing Ry application residing at <path of app to update> using \n"
	"newer versions tored <path of update>\n"
	"\n"
	"      --pid=VALUE            Wait for the caller's pid\n"
	"      --silent               ensure that no message is displayed in case of \n"
	"                             error. Errors are still logged though\n"
	"      --install-path=VALUE   indicates where the updated app should be \n"
	"                             installed instead of <path of app to update>.\n"
	"      --restart-params=VALUE indicates the full path to the RyLink file that \n"
	"                             will be passed back to the restarted application. \n"
	"                             This does not apply if the application is started \n"
	"                             as a service\n"
	"      --caller-log=VALUE     Restart params\n"
	"      --log-dir=VALUE        specifies a folder for the updater where log file \n"
	"                             should be written\n"
	"      --client-info=VALUE    path of the client customization file. Using this \n"
	"                             option IMPLIES that application is a Ry-based \n"
	"                             client, which incurs special processing.\n"
	"      --outdated-app=VALUE   Outdated application bundle path\n"
	"      --uptodate-app=VALUE   Up-to-date application bundle path\n"
	"      --restart-headless     Restart the application in headless mode.\n"
	"\n"
	"Help:\n"
	"      --version              Print the version and exits\n"
	"  -h, --help                 Display the help and exit\n";

// The updater's argument list: its name, then the texts.
std::vector<VString> UpdaterArguments(const std::vector<std::string>& texts)
{
	// The updater's own name comes first, as a program's argument list begins.
	std::vector<VString> arguments{VString("updater")};
	for (const std::string& text : texts)
		arguments.emplace_back(text.c_str());
	return arguments;
}

// Joins the arguments, each followed by a space, for SCOPED_TRACE.
std::string Traced(const std::vector<std::string>& texts)
{
	std::string trace;
	for (const std::string& text : texts)
		trace += text + " ";
	return trace;
}

std::string Updater()
{
	// The executable inside the built bundle named by VELK_UPDATER_BUNDLE.
	return std::string(VELK_UPDATER_BUNDLE) + "/Contents/MacOS/updater";
}

}  // namespace

// The updater's command lines: the result, what reached standard output and error, and the fields.
TEST(VUpdateEngine, CommandLines)
{
	// The defaults "", "" and -1 let failing rows list only the result and the streams, and rows
	// without --pid expect -1.
	struct Case
	{
		std::vector<std::string> fArguments;
		int fResult;
		std::string fOutput;
		std::string fErrors;
		std::string fOutdated = "";
		std::string fUpToDate = "";
		int32 fPid = -1;
	};
	// Two positionals give the outdated bundle and then the up-to-date one, each gaining a
	// trailing '/'. A bundle option given beside a positional must name the same bundle, compared
	// without case: /OLD.app passes and its spelling is kept. A pid is read as decimal even with
	// leading zeros, so "010" is 10. Hex, letters and 4294967297 are refused. --version prints and
	// returns 2 without checking the rest.
	const Case cases[] = {
		{{}, 1, "", kNoUpToDate + kNoOutdated},
		{{"/old.app", "/new.app"}, 0, "", "", "/old.app/", "/new.app/"},
		{{"--outdated-app", "/old.app/", "--uptodate-app=/new.app"}, 0, "", "", "/old.app/", "/new.app/"},
		{{"/old.app", "/new.app", "--pid", "5"}, 0, "", "", "/old.app/", "/new.app/", 5},
		{{"--pid", "12", "/old.app", "/new.app"}, 0, "", "", "/old.app/", "/new.app/", 12},
		// A pid is read as written, and the documented skip may follow the option as its own argument.
		{{"--pid", "010", "/old.app", "/new.app"}, 0, "", "", "/old.app/", "/new.app/", 10},
		{{"--pid", "018732", "/old.app", "/new.app"}, 0, "", "", "/old.app/", "/new.app/", 18732},
		{{"--pid", "-1", "/old.app", "/new.app"}, 0, "", "", "/old.app/", "/new.app/", -1},
		{{"/old.app", "--pid", "-1", "/new.app"}, 0, "", "", "/old.app/", "/new.app/", -1},
		{{"--pid", "0x10", "/a", "/b"}, 1, "", "invalid value for argument '--pid' got \"0x10\" expected a signed integral\n"},
		{{"/old.app"}, 1, "", "not enough arguments from the command line (required <dest> <src>)\n\n"},
		{{"/a", "/b", "/c"}, 1, "", "two many arguments from the command line\n"},
		{{"/old.app", "/new.app", "--outdated-app=/third.app"}, 1, "", kNoOutdated},
		{{"/old.app", "/new.app", "--outdated-app=/third.app", "--uptodate-app=/x.app"}, 1, "", kNoOutdated + kNoUpToDate},
		{{"/old.app", "/new.app", "--outdated-app=/OLD.app"}, 0, "", "", "/OLD.app/", "/new.app/"},
		{{"/old.app", "/new.app", "--uptodate-app=/x.app"}, 1, "", kNoUpToDate},
		{{"--uptodate-app=/new.app"}, 1, "", kNoOutdated},
		{{"--outdated-app=/old.app"}, 1, "", kNoUpToDate},
		{{"--pid", "abc", "/a", "/b"}, 1, "", "invalid value for argument '--pid' got \"abc\" expected a signed integral\n"},
		{{"--pid", "4294967297", "/a", "/b"}, 1, "",
			"invalid value for argument '--pid' got \"4294967297\" expected a signed integral\n"},
		{{"--version", "/bogus"}, 2, "9.8.7\n", ""},
		{{"--install-path", "/x", "/a", "/b"}, 0, "", "", "/a/", "/b/"},
		{{"--silent=1", "/a", "/b"}, 1, "", "error: a value for option `silent` is not required\n"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(Traced(c.fArguments));
		// A fresh engine per case, so fields set by one case cannot leak into the next.
		StSideEngine engine;
		VCommandLineParser parser(UpdaterArguments(c.fArguments));
		// Both streams are captured around the parse alone, so the expected strings cover exactly
		// what it printed.
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		const int result = engine->DoParseCommandLine(parser);
		const std::string output = testing::internal::GetCapturedStdout();
		const std::string errors = testing::internal::GetCapturedStderr();
		EXPECT_EQ(result, c.fResult);
		EXPECT_EQ(output, c.fOutput);
		EXPECT_EQ(errors, c.fErrors);
		// Fields are checked only for rows that parse successfully.
		if (c.fResult != 0)
			continue;
		EXPECT_EQ(PosixOf(engine->GetOutdatedApplication()), c.fOutdated);
		EXPECT_EQ(PosixOf(engine->GetUpToDateApplication()), c.fUpToDate);
		// In every success row the install destination equals the outdated bundle, even when
		// --install-path is given.
		EXPECT_EQ(PosixOf(engine->GetInstallDestination()), c.fOutdated);
		EXPECT_EQ(engine->GetCallerPID(), c.fPid);
	}
}

// Every option reaches its field; the folders are folder paths whatever the text's end.
TEST(VUpdateEngine, OptionsFillTheFields)
{
	std::vector<VString> arguments;
	// "/tmp/logs" comes back with a slash added, "/b.app" gains one and "/a.app/" keeps its single
	// slash. The link and client files stay file paths. "--caller-log yes" turns on reporting to
	// the caller.
	for (const char* argument : {"updater", "--log-dir", "/tmp/logs", "--restart-params", "/tmp/link.Rylink", "--caller-log",
			 "yes", "--client-info", "/tmp/client.json", "--silent", "--restart-headless", "/a.app/", "/b.app"})
		arguments.emplace_back(argument);
	StSideEngine engine;
	VCommandLineParser parser(arguments);
	ASSERT_EQ(engine->DoParseCommandLine(parser), 0);
	EXPECT_EQ(PosixOf(engine->GetLogFolder()), "/tmp/logs/");
	EXPECT_EQ(PosixOf(engine->GetLinkFile()), "/tmp/link.Rylink");
	EXPECT_EQ(PosixOf(engine->GetClientCustomizationFile()), "/tmp/client.json");
	EXPECT_TRUE(engine->GetReportToCaller());
	EXPECT_TRUE(engine->IsSilent());
	EXPECT_TRUE(engine->GetRestartHeadless());
	EXPECT_EQ(PosixOf(engine->GetOutdatedApplication()), "/a.app/");
	EXPECT_EQ(PosixOf(engine->GetUpToDateApplication()), "/b.app/");

	VFilePath path;
	// An empty text yields a path with no system form, which PosixOf turns into "".
	VUpdateEngine::FixFolderPathSpec(VString(""), FPS_POSIX, path);
	EXPECT_EQ(PosixOf(path), "");
}

// The bundled program: its exit codes, and what it prints before any bundle is touched.
TEST(VUpdateEngine, BundledProgram)
{
	struct Case
	{
		std::vector<std::string> fArguments;
		int fExitCode;
		std::string fOutput;
		std::string fErrors;
	};
	// The child's exit codes differ from the parse results above: --version exits 0 though the
	// parse returns 2, and a complete command line exits 2. -h is honoured even between the
	// positionals.
	const Case cases[] = {
		{{}, 1, "", kNoUpToDate + kNoOutdated},
		{{"--help"}, 0, kHelp, ""},
		{{"/a.app", "-h", "/b.app"}, 0, kHelp, ""},
		{{"--version", "/bogus.app"}, 0, std::string(VELK_PROJECT_VERSION) + "\n", ""},
		// The update run is not built yet: a complete command line ends as a failed update.
		{{"/no/old.app", "/no/new.app"}, 2, "", ""},
		{{"--pid"}, 1, "", "error: missing value for option --pid\n"},
	};
	for (const Case& c : cases)
	{
		const test::VChildRun run = test::RunChild(Updater(), c.fArguments);
		// Checking WIFEXITED first makes a crash report its raw status instead of a meaningless
		// exit code.
		ASSERT_TRUE(WIFEXITED(run.fStatus)) << run.fStatus << run.fErrors;
		EXPECT_EQ(WEXITSTATUS(run.fStatus), c.fExitCode) << run.fErrors;
		EXPECT_EQ(run.fOutput, c.fOutput);
		EXPECT_EQ(run.fErrors, c.fErrors);
	}
}

class VUpdaterBundleTest : public test::VTemporaryFolderTest
{
};

// A start-up step that fails stops everything after it: the command line is never read.
TEST_F(VUpdaterBundleTest, FailedStartUpStepStopsTheRest)
{
	const std::string copy = fRoot + "Updater.app";
	// The whole bundle is copied, so the broken file below touches only the copy.
	std::filesystem::copy(VELK_UPDATER_BUNDLE, copy, std::filesystem::copy_options::recursive);
	// Unreadable JSON makes a start-up step fail. The "mismatched" check then shows the empty
	// command line, which would print those messages if parsed, was never read.
	Write("Updater.app/Contents/Resources/fileSystems.json", "{ not json");
	const test::VChildRun run = test::RunChild(copy + "/Contents/MacOS/updater", {});
	ASSERT_TRUE(WIFEXITED(run.fStatus)) << run.fStatus << run.fErrors;
	EXPECT_EQ(WEXITSTATUS(run.fStatus), 1);
	EXPECT_EQ(run.fErrors.find("mismatched"), std::string::npos) << run.fErrors;
	// It says which step stopped it, and on what.
	EXPECT_EQ(run.fErrors, "updater: cannot start: the file-system definitions cannot be read: " + copy +
		"/Contents/Resources/fileSystems.json\n");

	// The same copy without the broken definitions starts and reads its command line.
	std::filesystem::remove(copy + "/Contents/Resources/fileSystems.json");
	const test::VChildRun fixed = test::RunChild(copy + "/Contents/MacOS/updater", {"--version"});
	ASSERT_TRUE(WIFEXITED(fixed.fStatus)) << fixed.fStatus << fixed.fErrors;
	EXPECT_EQ(WEXITSTATUS(fixed.fStatus), 0);
	EXPECT_EQ(fixed.fOutput, std::string(VELK_PROJECT_VERSION) + "\n");
}

// Relative paths are read against the working folder; once it is deleted they name nothing, and the
// command line is refused, each argument named with the cause. Absolute paths do not need it.
TEST_F(VUpdaterBundleTest, RelativePathsNeedAWorkingFolder)
{
	// getcwd(nullptr, 0) allocates the saved path, which is freed with std::free at the end.
	char* saved = ::getcwd(nullptr, 0);
	ASSERT_NE(saved, nullptr);
	const std::string gone = fRoot + "gone";
	ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
	ASSERT_EQ(::chdir(gone.c_str()), 0);
	// Entering the folder and then removing it leaves the process in a working folder that no
	// longer exists, so reading it fails with ENOENT.
	ASSERT_EQ(::rmdir(gone.c_str()), 0);
	struct Case
	{
		std::vector<std::string> fArguments;
		int fResult;
		std::string fErrors;
	};
	const std::string kCause = " expected an absolute path: the working folder cannot be read (No such file or directory)\n";
	// Every relative argument is reported, the up-to-date positional before --log-dir. The
	// relative --install-path value is accepted, and absolute paths need no working folder.
	const Case cases[] = {
		{{"Sample.app", "/new.app"}, 1, "invalid value for argument '<outdated bundle>' got \"Sample.app\"" + kCause},
		{{"--log-dir", "logs", "/old.app", "../new.app"}, 1,
			"invalid value for argument '<up-to-date bundle>' got \"../new.app\"" + kCause +
				"invalid value for argument '--log-dir' got \"logs\"" + kCause},
		{{"--install-path", "ignored", "/old.app", "/new.app"}, 0, ""},
		{{"--log-dir", "/logs", "/old.app", "/new.app"}, 0, ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(Traced(c.fArguments));
		StSideEngine engine;
		VCommandLineParser parser(UpdaterArguments(c.fArguments));
		testing::internal::CaptureStderr();
		const int result = engine->DoParseCommandLine(parser);
		const std::string errors = testing::internal::GetCapturedStderr();
		EXPECT_EQ(result, c.fResult);
		EXPECT_EQ(errors, c.fErrors);
	}
	// Returning to the saved folder keeps later tests from running in the deleted one.
	EXPECT_EQ(::chdir(saved), 0);
	std::free(saved);
}

}  // namespace velk
