/*
 * Starts the opener and holds its start on a handshake: it reads the opener's output until a first
 * full line, which must be "launch " followed by the session leader's number. The leader's number
 * and start time go to the caller's handler, and only if the handler accepts is "go" written to
 * the opener's input. The remaining output and errors are then collected, the opener is waited
 * for, and both streams are kept trimmed as report and reason.
 */
#include "updater/VBundleOpener.h"

#include <cstdlib>
#include <string>

#include "kernel/intl/VTextConverters.h"
#include "files/VFilePath.h"
#include "kernel/memory/VMemoryBuffer.h"
#include "updater/VProcessLauncher.h"
#include "updater/mac/XPosixBundleSwap.h"
#include "updater/mac/XPosixLaunchedSession.h"

namespace velk {

namespace {

// The number begins right after this prefix; sizeof minus one leaves out the terminator, so for
// "launch 812\n" the number read is "812".
constexpr char kSessionLine[] = "launch ";

VString FromUTF8(const char* bytes, size_t length)
{
	VString text;
	text.FromBlock(bytes, length, kCharSet_UTF8);
	text.Trim();
	return text;
}

// Whether the opener's last line affirms a start.
bool Affirms(const std::string& output)
{
	std::string last = output;
	// Trailing newlines are dropped first, so output "x: started\n\n" still yields the last line
	// "x: started".
	while (!last.empty() && last.back() == '\n')
		last.pop_back();
	last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
	for (const std::string word : {": started", ": handed off"})
	{
		// Strictly longer, so a line made only of ": started" does not affirm a start.
		if (last.size() > word.size() && last.compare(last.size() - word.size(), word.size(), word) == 0)
			return true;
	}
	return false;
}

}  // namespace

bool VBundleOpener::Open(const VString& commandLine, const VFilePath& bundle, const SessionHandler& onSession)
{
	VProcessLauncher launcher;
	launcher.CreateArgumentsFromFullCommandLine(commandLine);
	launcher.SetEnvironmentVariables(XPosixLaunchedSession::GetOpenerEnvironment());
	const int32 started = launcher.Start();
	if (started != 0)
	{
		// A positive result is taken as an errno value; any other failure has no known cause.
		fLaunchError = started > 0 ? MakePosixError(started) : VE_UNKNOWN_ERROR;
		return false;
	}
	// The session's line comes first, then nothing until the opener is told to go on (or it failed first).
	std::string output;
	std::string errors;
	bool outputEnded = false;
	bool errorsEnded = false;
	// Stops once a full first line has arrived, or once both streams have closed without one.
	while (output.find('\n') == std::string::npos && !(outputEnded && errorsEnded))
	{
		const int32 ready = launcher.WaitForData();
		char buffer[512];
		int32 got;
		while (!outputEnded && (got = launcher.ReadFromChild(buffer, sizeof(buffer))) != 0)
		{
			if (got < 0)
				outputEnded = true;
			else
				output.append(buffer, size_t(got));
		}
		while (!errorsEnded && (got = launcher.ReadErrorFromChild(buffer, sizeof(buffer))) != 0)
		{
			if (got < 0)
				errorsEnded = true;
			else
				errors.append(buffer, size_t(got));
		}
		// Ended without its line (it failed before), or a wait that cannot be made.
		if (ready == 4 || (ready == 0 && !launcher.IsRunning()))
			break;
	}
	bool go = false;
	const size_t lineEnd = output.find('\n');
	if (lineEnd != std::string::npos && output.compare(0, sizeof(kSessionLine) - 1, kSessionLine) == 0)
	{
		const std::string number = output.substr(sizeof(kSessionLine) - 1, lineEnd - (sizeof(kSessionLine) - 1));
		char* end = nullptr;
		const long leader = std::strtol(number.c_str(), &end, 10);
		// Rejects trailing characters (for "12x", end points at 'x') and numbers outside the
		// positive int32 range.
		if (!number.empty() && end != nullptr && *end == '\0' && leader > 0 && leader <= 0x7FFFFFFF)
		{
			fSessionNamed = true;
			const uint64 leaderStart = XPosixBundleSwap::GetProcessStartTime(int32(leader));
			// A start time of zero means the leader could not be looked at, and then the handler
			// is not asked.
			go = leaderStart != 0 && onSession && onSession(int32(leader), leaderStart);
		}
		// Dropping the session line keeps it out of the report and out of what Affirms reads.
		output.erase(0, lineEnd + 1);
	}
	// "go" lets the start go on; closing standard input without it withholds it.
	if (go)
	{
		launcher.WriteToChild("go\n", 3, true);
		XPosixLaunchedSession::StopIfArmed(bundle);
	}
	else
		launcher.CloseStandardInput();
	VMemoryBuffer<> rest;
	VMemoryBuffer<> restErrors;
	launcher.ReadStd(&rest, &restErrors);
	if (rest.GetDataSize() > 0)
		output.append(reinterpret_cast<const char*>(rest.GetDataPtr()), size_t(rest.GetDataSize()));
	if (restErrors.GetDataSize() > 0)
		errors.append(reinterpret_cast<const char*>(restErrors.GetDataPtr()), size_t(restErrors.GetDataSize()));
	if (launcher.Shutdown(false, false) != 0)
		fLaunchError = VE_TIMEOUT;
	else
		fExitStatus = launcher.GetExitStatus();
	fReport = FromUTF8(output.data(), output.size());
	fReason = FromUTF8(errors.data(), errors.size());
	// Every condition is needed: a start that was not let go never counts, even if the opener
	// exited cleanly.
	return go && fLaunchError == VE_OK && fExitStatus == 0 && Affirms(output);
}

}  // namespace velk
