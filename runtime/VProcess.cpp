/*
 * Drives the application's life. The constructor reads bundle info and makes the file-system
 * namespace and metrics manager. Init runs _Init once, which brings up the international,
 * file-kind, task, debug, progress and file-system services in that order, then the class store
 * and, under flag 0x10, the logger. Run calls DoRun and DoQuit on the main task, and _DeInit,
 * called from the destructor when Init ran, takes the services down. Start-up stops at the first
 * step that fails and leaves a short reason in fInitFailure through _InitFailed.
 */
#include "runtime/VProcess.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include "files/VFile.h"
#include "files/VFileKindManager.h"
#include "files/VFilePath.h"
#include "files/VFileSystemNamespace.h"
#include "files/VFolder.h"
#include "files/VSystem.h"
#include "files/VUTIManager.h"
#include "kernel/intl/VIntlMgr.h"
#include "kernel/json/classes/VJSONClassStore.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VBootLogListener.h"
#include "runtime/VDebugMgr.h"
#include "runtime/VLogger.h"
#include "runtime/VMetricsManager.h"
#include "runtime/VProgressManager.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "runtime/mac/XMacProcess.h"

namespace velk {

// Because it is constinit, this is null from static initialisation on, before any constructor
// runs, so code called early reads null.
constinit VProcess* VProcess::sInstance = nullptr;

// Both are made with nothrow; a null namespace is only reported later, by _Init_FileSystems.
VProcess::VProcess()
: fLastActivityTime(uint32(VSystem::GetCurrentTime())),
  fFileSystemNamespace(new (std::nothrow) VFileSystemNamespace(nullptr)),
  fMetricsManager(new (std::nothrow) VMetricsManager)
{
	// The instance is known from Init on (sInstance), not from construction: until then another process
	// object may be the running one.
	XMacProcess::GetMainBundleInfoString("CFBundleName", fProductName);
	XMacProcess::GetMainBundleInfoString("CFBundleShortVersionString", fProductVersion);
	fProductFolderName = fProductName;
}

VProcess::~VProcess()
{
	// Undone whether Init succeeded or failed.
	if (fInitCalled)
		_DeInit();
	if (sInstance == this)
		sInstance = nullptr;
	// _DeInit nulls only the logger, class store and international manager; these checks cover a
	// process whose Init never ran, and the rest live until now.
	if (fClassStore != nullptr)
		fClassStore->Release();
	delete fMetricsManager;
	if (fBootLogListener != nullptr)
		fBootLogListener->Release();
	if (fLogger != nullptr)
		fLogger->Release();
	if (fFileSystemNamespace != nullptr)
		fFileSystemNamespace->Release();
	if (fIntlMgr != nullptr)
		fIntlMgr->Release();
}

bool VProcess::Init(uint32 flags)
{
	// A failed Init is not retried: later calls return the first result.
	if (!fInitCalled)
	{
		fInitCalled = true;
		fInitResult = _Init(flags);
	}
	return fInitResult;
}

bool VProcess::_Init(uint32 flags)
{
	const bool systemVersionOK = DoCheckSystemVersion(eOSVersion_10_12);
	// Set and the flags noted before any step can fail, so even a failed start-up leaves sInstance
	// pointing here until _DeInit.
	sInstance = this;
	fFibersWanted = (flags & 0x02) != 0;
	if (!systemVersionOK)
		return _InitFailed("the system version is not supported");

	// Before any task: each task starts with a copy of the process's manager.
	VIntlMgr* intl = VIntlMgr::Create(0, 0, 1);
	if (intl == nullptr)
		return _InitFailed("the international manager could not be made");
	if (fIntlMgr != nullptr)
		fIntlMgr->Release();
	fIntlMgr = intl;

	// Each step returns at the first failure, leaving later services unstarted.
	if (!VFileKindManager::Init())
		return _InitFailed("the file kinds could not be loaded");
	if (!_CheckCaseInsensitiveInstallFolder())
		return _InitFailed("the application is not installed on a case-insensitive volume");
	if (!VTaskMgr::Get()->Init(this))
		return _InitFailed("the task manager could not start");
	if (!VDebugMgr::Get()->Init())
		return _InitFailed("the debug manager could not start");
	if (!VProgressManager::Init())
		return _InitFailed("the progress manager could not start");
	if (!_Init_FileSystems())
		return false;

	// AddRootClasses runs only when the store is newly made.
	if (fClassStore == nullptr)
	{
		fClassStore = new (std::nothrow) VJSONClassStore(VString("ry"));
		if (fClassStore == nullptr)
			return _InitFailed("the class store could not be made");
		fClassStore->AddRootClasses();
	}

	if ((flags & 0x10) != 0 && fLogger == nullptr)
	{
		fLogger = new (std::nothrow) VLogger;
		fBootLogListener = new (std::nothrow) VBootLogListener;
		// If only one of the two was made, it stays set and the destructor releases it.
		if (fLogger == nullptr || fBootLogListener == nullptr)
			return _InitFailed("the process logger could not be made");
		// The boot listener is attached before Start, so it catches what is logged during start-up
		// until CleanBootLogListener hands that on.
		fLogger->AddLogListener(fBootLogListener);
		fLogger->Start();
	}
	return true;
}

bool VProcess::DoCheckSystemVersion(int32 version)
{
	if (VSystem::IsSystemVersionOrAbove(SystemVersion(version)))
		return true;
	// Only eOSVersion_10_12 gets its own text; any other version shows the 10.7 text.
	const VString text(version == eOSVersion_10_12 ? "This application needs at least OS X 10.12"
												   : "This application needs at least OS X 10.7");
	ENotificationResponse answer = eNR_None;
	VSystem::DisplayNotification(VString("Initialization failed"), text, 0, &answer);
	return false;
}

bool VProcess::_CheckCaseInsensitiveInstallFolder() const
{
	if (!XMacProcess::InstallVolumeMustFoldCase())
		return true;
	VRefPtr<VFolder> resources(RetainFolder(kPROCESS_FOLDER_RESOURCES), true);
	// With no resources folder there is nothing to test here; _Init_FileSystems reports it later.
	if (!resources)
		return true;
	// Flips the case of the first letter of the folder name, e.g. Resources becomes resources. On
	// a case-insensitive volume both names find the same folder and the Exists answers agree; on a
	// case-sensitive one they differ. A name that does not start with an ASCII letter is left
	// unchanged, so the check passes.
	VFilePath sibling = resources->GetPath();
	VString name;
	sibling.GetFolderName(name);
	const UniChar first = name.GetUniChar(1);
	if (first >= u'a' && first <= u'z')
		name.SetUniChar(1, UniChar(first - u'a' + u'A'));
	else if (first >= u'A' && first <= u'Z')
		name.SetUniChar(1, UniChar(first - u'A' + u'a'));
	sibling.SetFolderName(name);
	VFolder flipped(sibling);
	if (resources->Exists() == flipped.Exists())
		return true;
	ENotificationResponse answer = eNR_None;
	VSystem::DisplayNotification(VString("Initialization failed"),
		VString("Please install the application on a case insensitive file system."), 0, &answer);
	return false;
}

bool VProcess::_Init_FileSystems()
{
	if (fFileSystemNamespace == nullptr)
		return _InitFailed("the file-system namespace could not be made");
	VRefPtr<VFolder> home(VFolder::RetainSystemFolder(1, false), true);
	if (!home || fFileSystemNamespace->RegisterFileSystem(VString(".USER_HOME_DIRECTORY"), home.Get(), 16) != VE_OK)
		return _InitFailed("the user's Documents folder cannot be found (HOME is not set, and the user has no home)");
	VRefPtr<VFolder> resources(RetainFolder(kPROCESS_FOLDER_RESOURCES), true);
	if (!resources || fFileSystemNamespace->RegisterFileSystem(VString(".PRODUCT_RESOURCES"), resources.Get(), 0) != VE_OK)
		return _InitFailed("the application's resources folder cannot be found", XMacProcess::DescribeMissingExecutablePath());
	VFile definitions(*resources, VString("fileSystems.json"), FPS_POSIX);
	// A missing fileSystems.json is not an error: only the two names registered above exist then.
	if (!definitions.Exists())
		return true;
	if (fFileSystemNamespace->LoadFromDefinitionFile(&definitions) == VE_OK)
		return true;
	return _InitFailed("the file-system definitions cannot be read", definitions.GetPath().GetPath(FPS_POSIX));
}

bool VProcess::_InitFailed(const char* what, const VString& cause)
{
	fInitFailure = VString(what);
	// Example: ("the file-system definitions cannot be read", path) gives "the file-system
	// definitions cannot be read: " followed by the path; an empty cause leaves only what.
	if (!cause.IsEmpty())
	{
		fInitFailure.AppendCString(": ");
		fInitFailure.AppendUniChars(cause.GetCPointer(), cause.GetLength());
	}
	return false;
}

void VProcess::Run()
{
	VTask* main = VTaskMgr::Get()->GetMainTask();
	// Returns silently, with no error, when called off the main task or while it is not running.
	if (main == nullptr || VTask::GetCurrent() != main || main->GetState() != eTaskStateRunning)
		return;
	if (!fInitCalled)
		Init(0x50);
	if (!fInitResult)
	{
		const VString reason("VApplication::DoInit failed");
		_ThrowError(VE_CANNOT_INITIALIZE_APPLICATION, &reason);
		return;
	}
	VTask::FlushErrors();
	// Messaging is started around DoRun and DoQuit and is stopped only after the main task is
	// killed.
	SetMessagingTask(main->GetID());
	StartMessaging();
	DoRun();
	DoQuit();
	main->Kill();
	StopMessaging();
}

void VProcess::QuitAsynchronously(void*)
{
	// Kill wakes the task's message wait, which is what a run loop sleeps in.
	if (VTask* main = VTaskMgr::Get()->GetMainTask())
		main->Kill();
}

bool VProcess::IsRunning() const
{
	VTask* main = VTaskMgr::Get()->GetMainTask();
	return main != nullptr && !main->IsDying();
}

void VProcess::DoRun()
{
}

void VProcess::DoQuit()
{
}

void VProcess::_DeInit()
{
	// Cleared first, so code run while services go down no longer finds this process through
	// sInstance.
	if (sInstance == this)
		sInstance = nullptr;
	if (fLogger != nullptr)
	{
		fLogger->Flush();
		fLogger->Stop();
		fLogger->Release();
		// Nulled so the destructor does not release it a second time.
		fLogger = nullptr;
	}
	VDebugMgr::Get()->DeInit();
	if (fClassStore != nullptr)
	{
		// Singletons and classes may still need tasks and locks while they go.
		fClassStore->Release();
		fClassStore = nullptr;
	}
	// The task manager goes after the class store and before the managers below.
	VTaskMgr::Get()->DeInit();
	// Its types may hold the application's localizer, which does not outlive the process object.
	VUTIManager::DeInit();
	VFileKindManager::DeInit();
	VProgressManager::Deinit();
	if (fIntlMgr != nullptr)
	{
		fIntlMgr->Release();
		fIntlMgr = nullptr;
	}
}

ILogger* VProcess::GetLogger() const
{
	return fLogger;
}

ILogger* VProcess::GetLogger(int32 level) const
{
	// The level test happens here, so callers only need to check for null.
	return fLogger != nullptr && fLogger->ShouldLog(EMessageLevel(level)) ? fLogger : nullptr;
}

void VProcess::CleanBootLogListener()
{
	if (fBootLogListener == nullptr)
		return;
	if (fLogger != nullptr)
	{
		std::vector<const VValueBag*> kept;
		// Each taken bag is passed to the logger before the listener is removed, and the reference
		// TakeBags gave is then released.
		fBootLogListener->TakeBags(kept);
		for (const VValueBag* bag : kept)
		{
			fLogger->AddLogBag(bag);
			bag->Release();
		}
		fLogger->RemoveLogListener(fBootLogListener);
	}
	// Released even without a logger, since the process holds its own reference.
	fBootLogListener->Release();
	fBootLogListener = nullptr;
}

VString VProcess::GetLogSourceIdentifier() const
{
	return fProductName;
}

void VProcess::GetLogSourceIdentifier(VString& identifier)
{
	// Static, so it works before any instance exists: it falls back to the bundle name, and clears
	// identifier when that fails too.
	if (sInstance != nullptr)
		identifier = sInstance->GetLogSourceIdentifier();
	else if (!XMacProcess::GetMainBundleName(identifier))
		identifier.Clear();
}

bool VProcess::RegisterActivityToken(VActivityToken* token)
{
	StLocker locker(&fActivityLock);
	try
	{
		// A token inserted twice is kept only once; a bad_alloc from insert becomes false.
		fActivityTokens.insert(token);
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	return true;
}

void VProcess::UnregisterActivityToken(VActivityToken* token)
{
	StLocker locker(&fActivityLock);
	// The idle clock restarts only when the last token goes; erasing an unknown token changes
	// nothing.
	if (fActivityTokens.erase(token) != 0 && fActivityTokens.empty())
		fLastActivityTime = uint32(VSystem::GetCurrentTime());
}

bool VProcess::HasSomeActivityTokens(uint32 milliseconds) const
{
	StLocker locker(&fActivityLock);
	// Example: last activity at 4294967000 and the clock now at 200 after the wrap gives 496 ms.
	if (!fActivityTokens.empty())
		return true;
	// Unsigned subtraction: right across the 32-bit wrap of the millisecond clock.
	return uint32(VSystem::GetCurrentTime()) - fLastActivityTime < milliseconds;
}

VRefPtr<VJSONObject> VProcess::GetClassObject(const VString& nameSpace, const VString& className) const
{
	if (fClassStore == nullptr)
		return nullptr;
	// The store's own namespace is matched directly; any other name goes through the component
	// stores, and an unknown one gives null.
	if (nameSpace.EqualToStringRaw(fClassStore->GetName()))
		return fClassStore->GetClassObject(className, false);
	VRefPtr<VJSONClassStore> component = fClassStore->GetComponentClassStore(nameSpace);
	return component ? component->GetClassObject(className, false) : nullptr;
}

int32 VProcess::GetSystemID()
{
	return int32(::getpid());
}

bool VProcess::IsProcessRunning(int32 pid)
{
	// Signal 0 only probes. Success, or any error other than ESRCH (such as EPERM), means the
	// process exists.
	return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace velk
