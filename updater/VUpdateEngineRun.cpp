// The update run: the dated log, the checks of both bundles, the caller told and waited for, the swap, the
// relaunch and the old bundle discarded; on failure every error is logged and the user is told.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "containers/VValueBag.h"
#include "documents/localization/LocalizeString.h"
#include "files/VFile.h"
#include "files/VFolder.h"
#include "files/VSystem.h"
#include "kernel/intl/VTextConverters.h"
#include "kernel/values/VTime.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/StThrowError.h"
#include "runtime/VErrorBase.h"
#include "runtime/ILogger.h"
#include "runtime/VErrorContext.h"
#include "runtime/VLog4jMsgFileLogger.h"
#include "runtime/VSplitableLogFile.h"
#include "runtime/VTask.h"
#include "updater/VBundleOpener.h"
#include "updater/VBundleSwap.h"
#include "updater/VBundleSwapEvidence.h"
#include "updater/VBundleSwapJournal.h"
#include "updater/VUpdateEngine.h"
#include "updater/VUpdaterErrors.h"
#include "updater/VUpdaterLog.h"
#include "updater/mac/XMacBundle.h"
#include "updater/mac/XMacLaunchServices.h"
#include "updater/mac/XPosixBundlePath.h"
#include "updater/mac/XPosixBundleSwap.h"
#include "updater/mac/XPosixCallerWatch.h"
#include "updater/mac/XPosixOwnEntry.h"

namespace velk {

namespace {

// How long a second updater of the same bundle waits for the first before it gives up.
constexpr int32 kLockWaitMs = 30000;

void FormatNow(VString& date, VString& time)
{
	VTime now;
	VTime::Now(now);
	now.FormatByOS(date, time, false);
}

// The text between double quotation marks of a command line: a backslash or quotation mark of the path
// gets a backslash, so that the command line splits back into the path itself.
VString QuotedForCommandLine(const VString& text)
{
	VString quoted("\"");
	for (int32 i = 1; i <= text.GetLength(); ++i)
	{
		const UniChar unit = text.GetUniChar(i);
		if (unit == u'\\' || unit == u'"')
			quoted.AppendUniChar(u'\\');
		quoted.AppendUniChar(unit);
	}
	quoted.AppendUniChar(u'"');
	return quoted;
}

// An error's description, else its error string.
VString DescribeError(const VErrorBase* error)
{
	VString text;
	if (error != nullptr)
	{
		error->GetErrorDescription(text);
		if (text.IsEmpty())
			error->GetErrorString(text);
	}
	return text;
}

VString DescribeError(VError code)
{
	VRefPtr<VErrorBase> error(new (std::nothrow) VErrorBase(code), true);
	return DescribeError(error.Get());
}

// Puts /dev/null in place of the standard streams, so that no file opened later takes their numbers and
// nothing written to them afterwards lands anywhere.
void DetachStandardStreams()
{
	fflush(stdout);
	fflush(stderr);
	const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
	if (null < 0)
		return;
	for (int descriptor = 0; descriptor <= 2; ++descriptor)
		::dup2(null, descriptor);
	if (null > 2)
		::close(null);
}

// An outdated path that is a symbolic link names the bundle it leads to: that bundle is the one replaced,
// and the link stays as it is, so that whatever reaches the application through it finds the new version.
// A link that dangles still names its place, where a killed update may have left nothing: the journal
// beside that place tells what to put back.
void FollowOutdatedLink(VFilePath& outdated, VFilePath& destination)
{
	const VString linked = XPosixBundlePath::GetLinkedPlace(outdated);
	if (linked.IsEmpty())
		return;
	const VString link = outdated.GetPath(FPS_POSIX);
	LogInfo("The outdated application %S is a symbolic link to %S: that bundle is updated, the link is kept", &link, &linked);
	outdated.FromFullPath(linked, FPS_POSIX);
	destination = outdated;
}

// The relaunch error, once the outdated version is back at its place (as its fingerprint shows), says so
// rather than that the new version stays installed.
void TellOutdatedIsBack(VErrorBase* error, const VFilePath& place)
{
	if (error == nullptr || error->GetCode() != VE_UPDATER_RELAUNCH_FAILED)
		return;
	VString text = LocalizeString(VString("OutdatedVersionPutBack"),
		"The new version of the application could not be started; the outdated version is back at '{path}'.");
	VRefPtr<VValueBag> values(new (std::nothrow) VValueBag, true);
	if (text.IsEmpty() || !values)
		return;
	values->SetString(VString("path"), place.GetPath(FPS_POSIX));
	text.Format(values.Get(), false);
	error->SetDescription(text);
}

// The log folder's way passes through link, a symbolic link of another user: the refusal (EACCES, as the
// system's own rule for links in shared folders gives it) says so, then 'UPRy' 101 names the folder.
void ThrowLinkRefused(const std::string& link, const VFilePath& folder)
{
	VRefPtr<VErrorBase> error(new (std::nothrow) VErrorBase(MakePosixError(EACCES)), true);
	VString text = LocalizeString(VString("LogFolderThroughOthersLink"),
		"'{link}' is a symbolic link of another user, which the log does not follow.");
	VRefPtr<VValueBag> values(new (std::nothrow) VValueBag, true);
	if (error && values && !text.IsEmpty())
	{
		VString linkText;
		linkText.FromBlock(link.data(), link.size(), kCharSet_UTF8);
		values->SetString(VString("link"), linkText);
		text.Format(values.Get(), false);
		error->SetString(VString("path"), folder.GetPath(FPS_POSIX));
		error->SetDescription(text);
		error->Retain();
		_PushRetainedError(error.Get(), VE_OK);
	}
	else
		ThrowErrorWithPath(MakePosixError(EACCES), folder);
	ThrowErrorWithPath(VE_UPDATER_LOG_NOT_STARTED, folder);
}

}  // namespace

void VUpdateEngine::DoRun()
{
	// Set before the signal is read: a quit request the watcher then drops as too early is seen here.
	fRunBegun.store(true);
	const int32 quitSignal = GetQuitSignal();
	StErrorContextInstaller context(true, true);
	_InitLog();
	if (context.GetLastError() != VE_OK)
		fSilent = false;

	VString date;
	VString time;
	FormatNow(date, time);
	LogInfo("Updater starting - %S - %S", &date, &time);

	if (quitSignal != 0)
		_QuitBeforeTheUpdate(quitSignal);
	else if (context.GetLastError() == VE_OK)
		_ApplyUpdate();

	DumpErrorStack(context.GetContext(), true);
	FormatNow(date, time);
	if (context.GetLastError() == VE_OK)
	{
		LogInfo("Update successful - %S - %S", &date, &time);
		return;
	}
	LogInfo("Update failed - %S - %S", &date, &time);
	if (fSilent)
		return;

	VString message;
	if (const VErrorBase* last = context.GetLast())
	{
		last->GetErrorDescription(message);
		if (message.IsEmpty())
			last->GetErrorString(message);
	}
	// The notice names the log only when the log holds the run's lines; otherwise it says why it does not.
	VFilePath logFile;
	VString logProblem;
	if (fFileLogger != nullptr && fFileLogger->IsStarted())
	{
		if (ILogger* logger = GetLogger())
			logger->Flush();
		fFileLogger->Flush();
		// The file the lines went to, which an entry planted at the first name may have pushed past it.
		fFileLogger->GetLogFilePath(logFile);
		if (const int writeError = fFileLogger->GetWriteError())
			logProblem = DescribeError(MakePosixError(writeError));
		else if (!fFileLogger->IsFileAtItsName())
			logProblem = DescribeError(MakePosixError(ENOENT));
		if (!logProblem.IsEmpty())
			logFile.Clear();
	}
	else if (fLogFolder.IsValid())
	{
		const VErrorBase* first = context.GetContext() != nullptr ? context.GetContext()->GetFirst() : nullptr;
		logProblem = first != nullptr ? DescribeError(first) : DescribeError(VE_UPDATER_LOG_NOT_STARTED);
	}
	if (logFile.IsValid())
	{
		VString hint = LocalizeString(VString("MoreInformationsAvailableInLogFile"),
			"More information is available in the log file '{LogFilePath}'");
		if (!hint.IsEmpty())
		{
			VRefPtr<VValueBag> values(new (std::nothrow) VValueBag, true);
			if (values)
			{
				values->SetString(VString("LogFilePath"), logFile.GetPath(FPS_POSIX));
				hint.Format(values.Get(), false);
			}
			message = message + VString("\r\n");
			message = message + hint;
		}
	}
	else if (fLogFolder.IsValid())
	{
		VString hint = LocalizeString(VString("LogFileNotWritten"), "The log file could not be written: {Reason}");
		if (!hint.IsEmpty())
		{
			VRefPtr<VValueBag> values(new (std::nothrow) VValueBag, true);
			if (values)
			{
				values->SetString(VString("Reason"), logProblem);
				hint.Format(values.Get(), false);
			}
			message = message + VString("\r\n");
			message = message + hint;
		}
	}
	ENotificationResponse answer = eNR_None;
	VSystem::DisplayNotification(VString(), message, 2, &answer);
	if (answer == eNR_Yes && logFile.IsValid())
		XMacLaunchServices::OpenDocument(logFile.GetPath(FPS_POSIX));
}

bool VUpdateEngine::_InitLog()
{
	if (!fLogFolder.IsValid())
		return true;
	VRefPtr<VFolder> folder(new (std::nothrow) VFolder(fLogFolder), true);
	if (!folder)
		return false;
	// A folder reached through another user's link is refused before anything is made through it.
	std::string refused;
	if (VSplitableLogFile::ProbeFolder(folder.Get(), refused) == EACCES && !refused.empty())
	{
		ThrowLinkRefused(refused, fLogFolder);
		return false;
	}
	if (!folder->Exists())
	{
		// The folder layer names the native path ("Root:tmp:logs:"): the log and the notice name the one given.
		std::vector<VError> codes;
		{
			StErrorContextInstaller scope(false, true);
			const VError made = folder->CreateRecursive();
			if (const VErrorContext* errors = scope.GetContext())
			{
				for (const VRefPtr<VErrorBase>& error : errors->GetErrors())
					codes.push_back(error->GetCode());
			}
			if (made != VE_OK && codes.empty())
				codes.push_back(made);
		}
		for (VError code : codes)
			ThrowErrorWithPath(code, fLogFolder);
		if (!codes.empty())
			return false;
	}

	VTime now;
	VTime::Now(now);
	int16 year, month, day, hour, minute, second, millisecond;
	now.GetLocalTime(year, month, day, hour, minute, second, millisecond);
	fLogName.Printf("%04d-%02d-%02d_%02d-%02d-%02d_log", int(year), int(month), int(day), int(hour), int(minute), int(second));
	fFileLogger = new (std::nothrow) VLog4jMsgFileLogger(folder.Get(), fLogName);
	if (fFileLogger == nullptr)
		return false;
	fFileLogger->Start();
	if (!fFileLogger->IsStarted())
	{
		// The system's cause first: the notice tells it after the folder that 'UPRy' 101 names.
		VString link;
		fFileLogger->GetStartRefusedLink(link);
		if (!link.IsEmpty())
			ThrowLinkRefused(to_string(link), fLogFolder);
		else
		{
			if (const int error = fFileLogger->GetStartError())
				ThrowErrorWithPath(MakePosixError(error), fLogFolder);
			ThrowErrorWithPath(VE_UPDATER_LOG_NOT_STARTED, fLogFolder);
		}
		return false;
	}
	return true;
}

void VUpdateEngine::_ApplyUpdate()
{
	StErrorContextInstaller context(true, true);
	FollowOutdatedLink(fOutdatedApplication, fInstallDestination);

	// One updater per bundle, and what a killed one left finished or undone before anything else.
	VBundleSwapJournal journal(fInstallDestination);
	journal.SetUpToDate(fUpToDateApplication);
	if (!journal.Lock(kLockWaitMs))
		return;
	if (!journal.Recover())
		return;
	fRecovered = journal.HasRecovered();
	// Whatever happens from here on, a run that ends leaves no journal.
	struct JournalEnd
	{
		VBundleSwapJournal& fJournal;
		~JournalEnd() { fJournal.Finish(); }
	} journalEnd{journal};
	if (_StopIfAskedToQuit())
		return;

	VFolder outdated(fOutdatedApplication);
	VFolder upToDate(fUpToDateApplication);
	if (!outdated.Exists())
		ThrowErrorWithPath(VE_UPDATER_OUTDATED_APP_MISSING, fOutdatedApplication);
	if (!upToDate.Exists())
		ThrowErrorWithPath(VE_UPDATER_UPTODATE_APP_MISSING, fUpToDateApplication);
	if (context.GetLastError() != VE_OK)
		return;
	if (ThrowIfSameOrNested(outdated, upToDate))
	{
		LogError("Up-to-date application install failed");
		_ThrowError(VE_UPDATER_INSTALL_FAILED);
		return;
	}
	// The caller may have unpacked the up-to-date bundle just before starting the updater: it reaches the
	// disk before anything of it is read, so that a power loss cannot leave its files empty for a later run
	// to install. A failed flush does not stop the run: the staging copy is flushed on its own.
	XPosixBundleSwap::SyncFileSystem(fUpToDateApplication);

	if (fClientCustomizationFile.IsFile())
	{
		_FinishClientCustomization();
		if (context.GetLastError() != VE_OK)
			return;
	}
	// An application that could not start must not replace one that does.
	if (!_CheckExecutable())
		return;

	if (fReportToCaller)
	{
		_LogProgressToCaller("waitquit", -1);
		DetachStandardStreams();
		fReportToCaller = false;
	}

	LogInfo("Waiting for external process to quit");
	_WaitForPidToQuit();
	if (_StopIfAskedToQuit())
		return;
	if (context.GetLastError() != VE_OK)
	{
		LogError("External process wait failed");
		_ThrowError(VE_UPDATER_CALLER_WAIT_FAILED);
		return;
	}

	// From the first change on disk to the end of the trash step no signal cuts the update short.
	struct SignalsHeld
	{
		VProcessIPC* fProcess;
		~SignalsHeld()
		{
			if (fProcess != nullptr)
				fProcess->ReleaseEndingSignals();
		}
	} signalsHeld{VProcessIPC::sInstance != nullptr && VProcessIPC::sInstance->HoldEndingSignals() ? VProcessIPC::sInstance : nullptr};
	// The last moment a quit request ends the run: one that comes later waits for the update to be done.
	if (_StopIfAskedToQuit())
		return;

	// A killed run whose new version started already put what this one would install at the place: the
	// application that runs is neither swapped out nor started a second time.
	if (fRecovered && journal.HasRecoveredAStart())
	{
		const std::string installed = VBundleSwapEvidence::FingerprintOf(fInstallDestination, fInstallDestination);
		if (!installed.empty() && installed == VBundleSwapEvidence::FingerprintOf(fUpToDateApplication, fInstallDestination))
		{
			const VString place = fInstallDestination.GetPath(FPS_POSIX);
			LogInfo("The interrupted update already installed this version at %S, where it started: it is neither "
				"installed nor started again", &place);
			return;
		}
	}

	LogInfo("Proceeding with up-to-date application install...");
	XPosixOwnEntry oldEntry;
	VRefPtr<VFolder> old(_SwapApplications(outdated, upToDate, VFolder(fInstallDestination), &journal, &oldEntry), true);
	if (context.GetLastError() != VE_OK)
	{
		LogError("Up-to-date application install failed");
		_ThrowError(VE_UPDATER_INSTALL_FAILED);
		return;
	}

	LogInfo("Proceeding with up-to-date application restart...");
	const bool started = _LaunchApplication(fInstallDestination, &journal);
	if (!started || context.GetLastError() != VE_OK)
	{
		// Whatever kept the opener from saying that the new version started, the one that ran goes back to
		// its place, and the new one is kept beside it.
		LogError("Up-to-date application restart failed");
		if (old && _PutBackOutdated(fInstallDestination, *old, &journal))
			TellOutdatedIsBack(context.GetLast(), fInstallDestination);
		return;
	}

	LogInfo("Up-to-date application restarted");
	// Only a start that the journal knows of lets the old bundle go: a run cut before then is undone.
	if (old && journal.Advance(eSwapStarted, old->GetPath()))
	{
		// Through the entry the swap moved, never another that took its name since; the trash error stays:
		// the run ends as failed although the new application runs.
		DiscardOldBundle(oldEntry, fInstallDestination);
	}
}

bool VUpdateEngine::_CheckExecutable()
{
	// The executable looked for is the one the opener will start at the bundle's place, under that name.
	const VString executable = XMacBundle::GetExecutablePosixPath(fUpToDateApplication, fInstallDestination);
	if (!executable.IsEmpty() && XPosixBundleSwap::IsExecutableFile(executable))
		return true;
	VString missing(executable);
	if (missing.IsEmpty())
		missing = XMacBundle::GetExpectedExecutablePosixPath(fUpToDateApplication, fInstallDestination);
	if (missing.IsEmpty())
		missing = fUpToDateApplication.GetPath(FPS_POSIX);
	LogError("The up-to-date application's executable %S is missing or cannot be run", &missing);
	ThrowErrorWithPath(VE_UPDATER_EXECUTABLE_NOT_RUNNABLE, VFilePath(missing, FPS_POSIX));
	return false;
}

bool VUpdateEngine::_WaitForPidToQuit()
{
	if (fCallerPID < 0)
	{
		LogInfo("Skipping process wait (negative pid)");
		return true;
	}
	LogInfo("Waiting for process %d to quit", int(fCallerPID));
	// A wait that cannot end is refused before it begins.
	VString never;
	if (XPosixCallerWatch::CanNeverQuit(fCallerPID, never))
	{
		LogError("Process %d can never quit while the updater waits for it: %S. Giving up.", int(fCallerPID), &never);
		_ThrowError(VE_UPDATER_CALLER_WAIT_FAILED);
		return false;
	}
	const XPosixCallerWatch caller(fCallerPID);
	const uint32 start = uint32(VSystem::GetCurrentTime());
	uint32 now = start;
	bool present = true;
	// Unsigned 32-bit subtraction: right across the wrap of the millisecond clock.
	while (present && now - start <= 59999)
	{
		present = caller.IsAlive();
		if (!_SleepUnlessAskedToQuit(500))
			return false;
		now = uint32(VSystem::GetCurrentTime());
	}
	if (present && now - start >= 60000)
	{
		LogError("Process %d still exists after maximum wait time. Giving up.", int(fCallerPID));
		_ThrowError(VE_UPDATER_CALLER_WAIT_FAILED);
		return false;
	}
	if (!_SleepUnlessAskedToQuit(1000))
		return false;
	LogInfo("Process %d has quit. Proceeding.", int(fCallerPID));
	return true;
}

bool VUpdateEngine::_SleepUnlessAskedToQuit(int32 milliseconds)
{
	// In short slices, so that a quit request ends the wait at once rather than after it.
	constexpr int32 kSliceMs = 50;
	for (int32 left = milliseconds; left > 0; left -= kSliceMs)
	{
		if (GetQuitSignal() != 0)
			return false;
		VTask::Sleep(left < kSliceMs ? left : kSliceMs);
	}
	return GetQuitSignal() == 0;
}

bool VUpdateEngine::_StopIfAskedToQuit()
{
	const int32 signal = GetQuitSignal();
	if (signal == 0)
		return false;
	_QuitBeforeTheUpdate(signal);
	return true;
}

void VUpdateEngine::_QuitBeforeTheUpdate(int32 signal)
{
	if (fRecovered)
		LogError("The updater was asked to quit (signal %d) before the update began: only the interrupted update was "
			"recovered", int(signal));
	else
		LogError("The updater was asked to quit (signal %d) before the update began: nothing was changed", int(signal));
	_ThrowError(VE_UPDATER_INSTALL_FAILED);
}

bool VUpdateEngine::_LaunchApplication(const VFilePath& bundle, VBundleSwapJournal* journal)
{
	VString command("open -a ");
	command = command + QuotedForCommandLine(bundle.GetPath(FPS_POSIX));
	if (!fLinkFile.GetPath(FPS_SYSTEM).IsEmpty())
	{
		command = command + VString(" --args ");
		command = command + QuotedForCommandLine(fLinkFile.GetPath(FPS_POSIX));
		if (fRestartHeadless)
			command = command + VString(" --headless");
	}
	else if (fRestartHeadless)
		command = command + VString(" --args --headless");
	LogInfo("Restarting installed application (%S)...", &command);

	// The session the new version will run in is recorded before it can run: a run cut during the opener's
	// watch leaves the next one the process to judge the start by.
	VBundleOpener opener;
	const bool started = opener.Open(command, bundle, [journal](int32 leader, uint64 leaderStart) {
		return journal == nullptr || journal->RecordLaunch(leader, leaderStart);
	});
	const VError result = opener.GetLaunchError();
	const int32 exitStatus = opener.GetExitStatus();
	if (!started)
	{
		const VString& reason = opener.GetReason();
		if (!reason.IsEmpty())
			LogError("%S", &reason);
		// A start counts only on the opener's word: any other end of it, whatever the launcher made of it.
		if (result != VE_OK)
		{
			const VString cause = DescribeError(result);
			LogError("The opener could not be run or waited for: %S", &cause);
		}
		else if (exitStatus == -127)
			LogError("The opener was ended by a signal before it said that the application started");
		else if (exitStatus == 0)
			LogError("The opener ended without saying that the application started");
		LogError("Failed to restart updated application (returned error %d - exit status %d)", int(int32(result)),
			int(exitStatus));
		_ThrowError(VE_UPDATER_RELAUNCH_FAILED);
		return false;
	}
	LogInfo("Updated application restarted, returned %d", int(exitStatus));
	// The opener tells how the start went: still running at the end of its watch, or handed over.
	const VString& report = opener.GetReport();
	if (!report.IsEmpty())
		LogInfo("%S", &report);
	return true;
}

void VUpdateEngine::_LogProgressToCaller(const char* step, int32 value)
{
	if (!fReportToCaller)
		return;
	printf("%s,%d\n", step, int(value));
	fflush(stdout);
}

}  // namespace velk
