// The updater's application object: reads the options and the two bundle paths, sets up the texts of its
// errors, runs the update and hands the outcome to the entry point as the exit code.
#pragma once

#include <atomic>

#include "files/VFilePath.h"
#include "runtime/VProcessIPC.h"

namespace velk {

class VBundleSwapJournal;
class VJSONValue;
class VLocalizationManager;
class VFolder;
class VLog4jMsgFileLogger;

class VUpdateEngine : public VProcessIPC
{
public:
	VUpdateEngine();
	// Releases the localization manager.
	~VUpdateEngine() override;

	// The command-line frame, then the localization of the bundle; false, nothing more done, when the
	// frame stops (the exit code says why).
	bool Init(uint32 flags) override;
	// The run: the log, then the update. A signal that asked the process to quit before the run began ends
	// it at once, logged, as a failed update ('UPRy' 100): nothing was changed.
	void DoRun() override;
	// Until the run begins, a quit request only waits for it (DoRun ends the run); afterwards the run ends
	// at its next look before the swap's first change on disk, else once the update is done. From the
	// signal watcher's thread.
	void QuitAsynchronously(void* reason) override;
	// Whether the run began: a process that was never run did not update anything.
	bool HasRun() const { return fRunBegun.load(); }
	// Flushes the process logger, then stops and deletes the file logger.
	void DoQuit() override;
	int DoParseCommandLine(VCommandLineParser& parser) override;

	// Empty text clears path; otherwise the text, ending with '/', becomes a folder path in style.
	static void FixFolderPathSpec(const VString& text, FilePathStyle style, VFilePath& path);

	const VFilePath& GetLogFolder() const { return fLogFolder; }
	const VFilePath& GetClientCustomizationFile() const { return fClientCustomizationFile; }
	const VFilePath& GetOutdatedApplication() const { return fOutdatedApplication; }
	const VFilePath& GetUpToDateApplication() const { return fUpToDateApplication; }
	const VFilePath& GetInstallDestination() const { return fInstallDestination; }
	int32 GetCallerPID() const { return fCallerPID; }
	bool GetReportToCaller() const { return fReportToCaller; }
	bool IsSilent() const { return fSilent; }
	const VFilePath& GetLinkFile() const { return fLinkFile; }
	bool GetRestartHeadless() const { return fRestartHeadless; }

	// The client customization: the link file written into the up-to-date bundle and its executable made
	// executable; true when no error was left.
	bool _FinishClientCustomization();
	// Writes the link file when the customization names a server address; true.
	bool _SetIPAdressOnClientPref(const VJSONValue& customization, const VFilePath& upToDateBundle);
	// Adds the three execute bits the up-to-date bundle's executable lacks; true when no error was left.
	bool _FinishMacClientCustomization(const VJSONValue& customization);

private:
	void _InitLocalizationManager();
	// Same as DoQuit; nothing calls it.
	void _DeInitLog();
	// Opens the dated log file in the log folder; false when it could not be (errors pushed).
	bool _InitLog();
	// The update's steps, in an error context of their own whose errors reach DoRun's.
	void _ApplyUpdate();
	// Asks the kernel every 500 ms whether the caller still runs, until it is gone (at most 60 s), then
	// waits one more second; false, with no error, as soon as the process is asked to quit. A caller that
	// can never quit while the updater waits (the updater itself, pid 1) fails at once with 'UPRy' 1.
	bool _WaitForPidToQuit();
	// Sleeps, unless or until the process is asked to quit: false then.
	bool _SleepUnlessAskedToQuit(int32 milliseconds);
	// Before the swap's first change on disk, a quit request ends the run: logged, 'UPRy' 100, true.
	bool _StopIfAskedToQuit();
	// The run's end for a quit request (the signal's number) that came before the update began; its line
	// says so when the run recovered what a killed one left, which did change the disk.
	void _QuitBeforeTheUpdate(int32 signal);
	// The executable that the opener will start once the up-to-date bundle stands at the install
	// destination (CFBundleExecutable, else the destination's name) exists and may be run; else 'UPRy' 16
	// with its path, false.
	bool _CheckExecutable();
	// Relaunches the installed bundle through the opener, the session it starts it in recorded in journal
	// (when given) before the new version can run. True only when the opener affirmed the start; else
	// 'UPRy' 120 pushed, whatever ended the opener (a status, a signal, a wait that could not be made).
	bool _LaunchApplication(const VFilePath& bundle, VBundleSwapJournal* journal = nullptr);
	// "step,value" on standard output while the caller reads it.
	void _LogProgressToCaller(const char* step, int32 value);

	VFilePath fLogFolder;
	VFilePath fClientCustomizationFile;
	VFilePath fOutdatedApplication;
	VFilePath fUpToDateApplication;
	VFilePath fInstallDestination;
	VLog4jMsgFileLogger* fFileLogger = nullptr;
	VLocalizationManager* fLocalizationManager = nullptr;
	int32 fCallerPID = -1;
	bool fReportToCaller = false;
	bool fSilent = false;
	VFilePath fLinkFile;
	bool fRestartHeadless = false;
	bool fRecovered = false;  // this run finished or undid what a killed run left
	VString fLogName;  // the dated base name of the log files
	std::atomic<bool> fRunBegun{false};
};

}  // namespace velk
