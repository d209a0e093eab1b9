/*
 * Wraps an owned XPosixProcessLauncher: the constructor creates it, the destructor deletes it, and
 * each instance method forwards to it. ExecuteCommandLine uses those calls in one pass: it builds
 * a launcher, sets its arguments, environment, folder and wait limit, and starts it. It then
 * either feeds input while draining output and error, or writes input and closes standard input.
 * Last, it shuts the child down and turns the outcome into a VError and an exit status, unless the
 * caller keeps the launcher. The static command table and KillProcess go straight to the POSIX
 * class.
 */
#include "updater/VProcessLauncher.h"

#include <new>

#include "files/VFilePath.h"
#include "runtime/StThrowError.h"
#include "updater/mac/XPosixProcessLauncher.h"

namespace velk {

VProcessLauncher::VProcessLauncher() : fLauncher(new XPosixProcessLauncher)
{
}

VProcessLauncher::~VProcessLauncher()
{
	delete fLauncher;
}

VError VProcessLauncher::ExecuteCommandLine(const VString& commandLine, int32 options,
	const VMemoryBuffer<>* standardInput, VMemoryBuffer<>* standardOutput, VMemoryBuffer<>* standardError,
	const VEnvironmentVariables* environment, const VFilePath* defaultDirectory, int32* exitStatus,
	VProcessLauncher** launcher, const std::vector<VString>* extraArguments, bool quoteArgumentsIfNeeded,
	bool processTreeKill)
{
	// Both outputs are reset first, so every return path, including the memory failure, leaves
	// them defined.
	if (exitStatus != nullptr)
		*exitStatus = 0;
	if (launcher != nullptr)
		*launcher = nullptr;
	// Capture happens only when bit 2 is clear: options 0 or 1 capture, while 2 or 3 start and
	// return.
	const bool capture = (options & kDONT_WAIT_AND_CAPTURE) == 0;
	// Allocation uses nothrow, so a failure becomes VE_MEMORY_FULL, both pushed and returned,
	// rather than an exception.
	VProcessLauncher* process = new (std::nothrow) VProcessLauncher;
	if (process == nullptr)
	{
		_ThrowError(VE_MEMORY_FULL);
		return VE_MEMORY_FULL;
	}
	process->CreateArgumentsFromFullCommandLine(commandLine);
	if (environment != nullptr)
		process->SetEnvironmentVariables(*environment);
	if (defaultDirectory != nullptr)
		process->SetDefaultDirectory(*defaultDirectory);
	// Without capture the wait limit is 0, so the Shutdown below does not block on the child.
	if (!capture)
		process->SetWaitClosingChildProcess(0);
	process->SetQuoteArgumentsIfNeeded(quoteArgumentsIfNeeded);
	if (extraArguments != nullptr)
	{
		for (const VString& argument : *extraArguments)
			process->AddArgument(argument);
	}
	if (processTreeKill)
		process->EnableProcessTreeKill(true);

	VError result = VE_OK;
	const int32 started = process->Start();
	if (started != 0)
	{
		// A positive start result is an errno wrapped as a POSIX error, and any negative one
		// becomes VE_UNKNOWN_ERROR. Either way nothing is fed or waited for, and the launcher is
		// deleted below.
		result = started > 0 ? MakePosixError(started) : VE_UNKNOWN_ERROR;
	}
	else
	{
		const void* input = standardInput != nullptr ? standardInput->GetDataPtr() : nullptr;
		const size_t inputLength = standardInput != nullptr ? size_t(standardInput->GetDataSize()) : 0;
		if (capture)
		{
			// Reaches into fLauncher directly because the facade has no feeding call. Input is
			// written while both pipes are read, so a child that fills one pipe does not stall the
			// exchange.
			result = process->fLauncher->FeedAndReadStd(input, inputLength, standardOutput, standardError);
			if (result != VE_OK)
				_ThrowError(result);
		}
		else
		{
			if (input != nullptr && inputLength > 0)
				process->WriteToChild(input, uint32(inputLength), false);
			// Standard input is closed even when nothing was written, so a child reading it sees
			// its end instead of waiting.
			process->CloseStandardInput();
		}
		// A caller that asked for the launcher gets the running child: there is no shutdown, and
		// exitStatus stays 0.
		if (launcher == nullptr)
		{
			if (process->Shutdown(false, processTreeKill) == 0)
			{
				if (exitStatus != nullptr)
					*exitStatus = process->GetExitStatus();
			}
			else if (const int waitError = process->GetWaitError())
			{
				// It ran, but how it ended is lost: never a status, least of all 0.
				result = MakePosixError(waitError);
				if (exitStatus != nullptr)
					*exitStatus = kEXIT_STATUS_UNKNOWN;
			}
			else if (result == VE_OK)
			{
				// A shutdown failure with no wait error is reported as a timeout, but only when no
				// capture error was already set.
				result = VE_TIMEOUT;
			}
		}
	}
	// A failed start deletes the launcher even when the caller asked for it, so *launcher stays
	// null.
	if (launcher != nullptr && started == 0)
		*launcher = process;
	else
		delete process;
	return result;
}

void VProcessLauncher::RegisterSystemCommand(const VString& name, const VString& absolutePath)
{
	XPosixProcessLauncher::RegisterSystemCommand(to_string(name), to_string(absolutePath));
}

void VProcessLauncher::UnregisterSystemCommand(const VString& name)
{
	XPosixProcessLauncher::UnregisterSystemCommand(to_string(name));
}

void VProcessLauncher::SetDefaultDirectory(const VFilePath& folder)
{
	VString posixPath;
	folder.GetPosixPath(posixPath);
	fLauncher->SetDefaultDirectory(posixPath);
}

void VProcessLauncher::SetEnvironmentVariable(const VString& name, const VString& value)
{
	fLauncher->SetEnvironmentVariable(name, value);
}

void VProcessLauncher::SetEnvironmentVariables(const VEnvironmentVariables& variables)
{
	fLauncher->SetEnvironmentVariables(variables);
}

void VProcessLauncher::SetBinaryPath(const VString& path)
{
	fLauncher->SetBinaryPath(path);
}

int32 VProcessLauncher::CreateArgumentsFromFullCommandLine(const VString& commandLine)
{
	return fLauncher->CreateArgumentsFromFullCommandLine(commandLine);
}

void VProcessLauncher::AddArgument(const VString& argument)
{
	fLauncher->AddArgument(argument);
}

void VProcessLauncher::AddArgument(const VString& argument, bool quote)
{
	if (!quote)
	{
		fLauncher->AddArgument(argument);
		return;
	}
	VString quoted("\"");
	quoted.AppendUniChars(argument.GetCPointer(), argument.GetLength());
	quoted.AppendUniChar(UniChar('"'));
	fLauncher->AddArgument(quoted);
}

void VProcessLauncher::ClearArguments()
{
	fLauncher->ClearArguments();
}

void VProcessLauncher::SetWaitClosingChildProcess(int32 milliseconds)
{
	fLauncher->SetWaitClosingChildProcess(milliseconds);
}

void VProcessLauncher::SetRedirectStandardInput(bool redirect)
{
	fLauncher->SetRedirectStandardInput(redirect);
}

void VProcessLauncher::SetRedirectStandardOutput(bool redirect)
{
	fLauncher->SetRedirectStandardOutput(redirect);
}

void VProcessLauncher::CloseStandardInput()
{
	fLauncher->CloseStandardInput();
}

int32 VProcessLauncher::WriteToChild(const void* data, uint32 length, bool closeAfter)
{
	return fLauncher->WriteToChild(data, length, closeAfter);
}

int32 VProcessLauncher::WaitForData()
{
	return fLauncher->WaitForData();
}

int32 VProcessLauncher::ReadFromChild(char* buffer, uint32 length)
{
	return fLauncher->ReadFromChild(buffer, length);
}

int32 VProcessLauncher::ReadErrorFromChild(char* buffer, uint32 length)
{
	return fLauncher->ReadErrorFromChild(buffer, length);
}

int32 VProcessLauncher::ReadFromChildAndShutdown(const VChildOutputHandler& onOutput,
	const VChildOutputHandler& onError)
{
	return fLauncher->ReadFromChildAndShutdown(onOutput, onError);
}

VError VProcessLauncher::ReadStd(VMemoryBuffer<>* output, VMemoryBuffer<>* errors)
{
	return fLauncher->ReadStd(output, errors);
}

void VProcessLauncher::SetQuoteArgumentsIfNeeded(bool quote)
{
	fLauncher->SetQuoteArgumentsIfNeeded(quote);
}

int32 VProcessLauncher::GetPid() const
{
	return fLauncher->GetPid();
}

bool VProcessLauncher::KillProcess(int32 pid)
{
	return XPosixProcessLauncher::KillProcess(pid);
}

void VProcessLauncher::EnableProcessTreeKill(bool enable)
{
	fLauncher->EnableProcessTreeKill(enable);
}

int32 VProcessLauncher::Start()
{
	// A null pointer means only the launcher's own variables are used. The overload below passes
	// the map's address instead.
	return fLauncher->Start(nullptr);
}

int32 VProcessLauncher::Start(const VEnvironmentVariables& extraVariables)
{
	return fLauncher->Start(&extraVariables);
}

bool VProcessLauncher::IsRunning()
{
	return fLauncher->IsRunning();
}

// Forwards both flags unchanged. ExecuteCommandLine calls this with kill false and reads the exit
// status only after a 0 answer.
int32 VProcessLauncher::Shutdown(bool kill, bool processTreeKill)
{
	return fLauncher->Shutdown(kill, processTreeKill);
}

int32 VProcessLauncher::GetExitStatus() const
{
	return fLauncher->GetExitStatus();
}

int VProcessLauncher::GetWaitError() const
{
	return fLauncher->GetWaitError();
}

}  // namespace velk
