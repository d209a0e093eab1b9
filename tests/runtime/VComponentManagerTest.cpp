// The component registry: creators and libraries registered and removed, which of them makes a component,
// shared instances, requirement checks (versions, missing types, cycles, bad records and their cache), and
// the localization language chosen from ".lproj" folders.
#include "runtime/VComponentManager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/VTemporaryFolderTest.h"
#include "files/VFolder.h"
#include "kernel/memory/VMemory.h"
#include "platform/MainBundle.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Types served only by this file's creators; VProgramComponent builds each one's requirements
// record from which of them it was made for.
constexpr OsType kCreated = FourCharCode("Made");
constexpr OsType kNeedsNoRecord = FourCharCode("NeNo");
constexpr OsType kNeedsCreated = FourCharCode("NeMa");

// A component of the test program whose record is chosen by its type: kCreated version 7 without
// requirements, kNeedsNoRecord requiring the library's 'NoRc', kNeedsCreated requiring kCreated at least 7.
class VProgramComponent : public CComponent
{
public:
	// fTag records the creator that made the component, and type and signature are whatever the
	// manager passed to that creator.
	VProgramComponent(OsType type, OsType signature, int tag) : fType(type), fSignature(signature), fTag(tag) {}

	// Builds 13 zeroed words, so the size field is 52 (13 × 4 bytes); only the two dependent types
	// get a count of 1 and one requirement, the type in word 11 and its least version in word 12.
	uint32* NewRequirementsRecord() const override
	{
		std::vector<uint32> fields(13, 0);
		fields[kREQUIREMENTS_FORMAT] = kREQUIREMENTS_MIN_FORMAT;
		fields[kREQUIREMENTS_SIZE] = 52;
		fields[kREQUIREMENTS_VERSION] = 7;
		if (fType == kNeedsNoRecord || fType == kNeedsCreated)
		{
			fields[kREQUIREMENTS_COUNT] = 1;
			fields[11] = fType == kNeedsNoRecord ? FourCharCode("NoRc") : kCreated;
			fields[12] = fType == kNeedsNoRecord ? kREQUIREMENTS_ANY_VERSION : 7;
		}
		auto* record = static_cast<uint32*>(VMemory::NewPtr(fields.size() * sizeof(uint32), FourCharCode("test")));
		// If VMemory yields no block, null goes back without the copy.
		if (record != nullptr)
			std::memcpy(record, fields.data(), fields.size() * sizeof(uint32));
		return record;
	}
	OsType GetComponentType() const override { return fType; }
	OsType GetComponentSignature() const override { return fSignature; }

	const OsType fType;
	const OsType fSignature;
	const int fTag;  // which creator made it
};

// CreateOne and CreateTwo differ only in the tag they stamp, so TagOf tells which creator the
// manager called.
CComponent* CreateOne(OsType type, OsType signature)
{
	return new VProgramComponent(type, signature, 1);
}

CComponent* CreateTwo(OsType type, OsType signature)
{
	return new VProgramComponent(type, signature, 2);
}

// Answers 0 for a component not made in this file, such as one from the test library, since the
// dynamic_cast fails.
int TagOf(CComponent* component)
{
	auto* mine = dynamic_cast<VProgramComponent*>(component);
	return mine != nullptr ? mine->fTag : 0;
}

VFilePath PathOf(const std::string& posix)
{
	return VFilePath(VString(posix.c_str()), FPS_POSIX);
}

// Every test starts with an initialized manager and ends with it torn down, so no registration
// outlives its test; if Init fails, the ASSERT in SetUp keeps the test body from running.
class VComponentManagerTest : public test::VTemporaryFolderTest
{
protected:
	void SetUp() override
	{
		VTemporaryFolderTest::SetUp();
		ASSERT_TRUE(VComponentManager::Init());
	}

	void TearDown() override
	{
		// DeInit runs here even after a test already called it, as CreatorsAndInstances does.
		VComponentManager::DeInit();
		VTemporaryFolderTest::TearDown();
	}
};

// Creator rules first, then shared instances, then calls after DeInit, checking against one error
// context what each step pushes or returns.
TEST_F(VComponentManagerTest, CreatorsAndInstances)
{
	// The installer gives this test an error context, so GetLastError reads what the registry
	// calls below pushed.
	StErrorContextInstaller scope(false, true);
	EXPECT_EQ(VComponentManager::RegisterComponentCreator(kCreated, CreateOne), VE_OK);
	// Registering the same creator twice is refused unless the third argument is true, while a
	// different creator replaces it, so RetainUniqueComponent then yields tag 2.
	EXPECT_EQ(VComponentManager::RegisterComponentCreator(kCreated, CreateOne), VE_COMPONENT_ALREADY_REGISTERED);
	EXPECT_EQ(VComponentManager::RegisterComponentCreator(kCreated, CreateOne, true), VE_OK);
	EXPECT_EQ(VComponentManager::RegisterComponentCreator(kCreated, CreateTwo), VE_OK) << "another creator replaces";
	EXPECT_TRUE(VComponentManager::IsComponentAvailable(kCreated));

	CComponent* unique = VComponentManager::RetainUniqueComponent(kCreated, 0);
	EXPECT_EQ(TagOf(unique), 2);
	unique->Release();

	// Removing a creator that is not the current one answers a mismatch and leaves CreateTwo
	// serving the type.
	EXPECT_EQ(VComponentManager::UnRegisterComponentCreator(kCreated, CreateOne), VE_COMPONENT_CREATOR_MISMATCH);
	EXPECT_TRUE(VComponentManager::IsComponentAvailable(kCreated));

	// Shared instances: found by type with any signature, by type and signature otherwise.
	CComponent* first = VComponentManager::RetainComponent(kCreated, FourCharCode("sig1"));
	ASSERT_NE(first, nullptr);
	// Any signature finds the instance made for 'sig1', while 'sig2' makes a second shared
	// instance of the same type.
	CComponent* again = VComponentManager::RetainComponent(kCreated, kCOMPONENT_ANY_SIGNATURE);
	EXPECT_EQ(again, first) << "the shared instance, not a new one";
	CComponent* other = VComponentManager::RetainComponent(kCreated, FourCharCode("sig2"));
	EXPECT_NE(other, first);
	EXPECT_EQ(first->GetRefCount(), 3) << "the registry's reference and the two handed out";
	EXPECT_EQ(VComponentManager::RegisterComponentInstance(first), VE_COMPONENT_ALREADY_REGISTERED);
	EXPECT_EQ(VComponentManager::RegisterComponentInstance(nullptr), VE_INVALID_PARAMETER);
	// Unregistering drops the registry's reference, taking first from 3 to 2.
	EXPECT_EQ(VComponentManager::UnRegisterComponentInstance(first), VE_OK);
	EXPECT_EQ(first->GetRefCount(), 2);
	// first and again are one object, so these two Releases take it to zero, and other gets its
	// own.
	first->Release();
	again->Release();
	other->Release();

	// With its only creator gone, the type is neither available nor made.
	EXPECT_EQ(VComponentManager::UnRegisterComponentCreator(kCreated, CreateTwo), VE_OK);
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(kCreated));
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(kCreated, 0), nullptr);
	EXPECT_EQ(scope.GetLastError(), VE_OK) << "creator registrations push nothing";

	// Before Init: registrations answer velk 1000, lookups nothing.
	VComponentManager::DeInit();
	EXPECT_EQ(VComponentManager::RegisterComponentCreator(kCreated, CreateOne), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
	EXPECT_EQ(VComponentManager::RegisterComponentLibrary(PathOf(VELK_TEST_COMPONENTS_FILE)), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
	EXPECT_EQ(scope.GetLastError(), VE_COMPONENT_MANAGER_NOT_INITIALIZED) << "thrown by the library registration";
	EXPECT_EQ(VComponentManager::RetainComponent(kCreated), nullptr);
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(kCreated));
}

// A library registered over a type a creator already serves: how it is loaded, what its entries
// see, failures, and unloading.
TEST_F(VComponentManagerTest, LibraryRegistration)
{
	StErrorContextInstaller scope(false, true);
	// A type served by a creator before the library declares it.
	ASSERT_EQ(VComponentManager::RegisterComponentCreator(FourCharCode("CmpA"), CreateOne), VE_OK);
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(PathOf(VELK_TEST_COMPONENTS_FILE)), VE_OK);
	EXPECT_EQ(scope.GetLastError(), VE_OK);

	// RTLD_NOLOAD answers a handle only for a library already loaded, so a handle proves the
	// registration loaded it; dlclose drops just this call's reference.
	void* handle = ::dlopen(VELK_TEST_COMPONENTS_FILE, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(handle, nullptr) << "loaded by the registration";
	auto selector = reinterpret_cast<uint32 (*)()>(::dlsym(handle, "VelkTestMainSelector"));
	auto hadLibrary = reinterpret_cast<bool (*)()>(::dlsym(handle, "VelkTestMainHadLibrary"));
	ASSERT_NE(selector, nullptr);
	EXPECT_EQ(selector(), kCOMPONENT_LIBRARY_REGISTER);
	EXPECT_TRUE(hadLibrary());
	::dlclose(handle);

	EXPECT_TRUE(VComponentManager::IsComponentAvailable(FourCharCode("Smal"))) << "the last type declared";
	CComponent* byCreator = VComponentManager::RetainUniqueComponent(FourCharCode("CmpA"), 0);
	EXPECT_EQ(TagOf(byCreator), 1) << "the creator is tried before the library";
	byCreator->Release();

	// The same file again: velk 1002 thrown and returned, the first registration intact.
	EXPECT_EQ(VComponentManager::RegisterComponentLibrary(PathOf(VELK_TEST_COMPONENTS_FILE)), VE_COMPONENT_ALREADY_REGISTERED);
	EXPECT_EQ(scope.GetLastError(), VE_COMPONENT_ALREADY_REGISTERED);
	EXPECT_TRUE(VComponentManager::IsComponentAvailable(FourCharCode("CmpB")));

	// A library without the entry points: velk 1004, nothing pushed.
	scope.GetContext()->Flush();
	EXPECT_EQ(VComponentManager::RegisterComponentLibrary(PathOf(VELK_TEST_LIBRARY_FILE)), VE_COMPONENT_LIBRARY_ENTRY_MISSING);
	EXPECT_EQ(scope.GetLastError(), VE_OK);

	// A library that cannot be loaded: velk 100 returned, a file error velk 1008 pushed.
	EXPECT_EQ(VComponentManager::RegisterComponentLibrary(PathOf(fRoot + "missing.so")), VE_MEMORY_FULL);
	EXPECT_EQ(scope.GetLastError(), VE_COMPONENT_LIBRARY_CANNOT_LOAD);

	// A shared instance made by the library leaves with it, before its code is unloaded.
	CComponent* shared = VComponentManager::RetainComponent(FourCharCode("CmpB"));
	ASSERT_NE(shared, nullptr);
	shared->Release();
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(PathOf(VELK_TEST_COMPONENTS_FILE)), VE_OK);
	// A null answer from RTLD_NOLOAD proves the library's code is gone after the unregistration.
	EXPECT_EQ(::dlopen(VELK_TEST_COMPONENTS_FILE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded";
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCharCode("CmpB")));
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCharCode("CmpA"))) << "its library entry went with it";
}

// One row: a type and whether it must be usable once its requirements are checked.
struct RequirementCase
{
	OsType fType;
	bool fAvailable;
};

// Each type is checked twice, and the second pass passes true; then the cached answers are reset
// and forgotten as types come and go.
TEST_F(VComponentManagerTest, RequirementsTable)
{
	// The library supplies the 'Cmp', 'Cyc' and malformed-record types; the two local creators add
	// the types whose records VProgramComponent builds.
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(PathOf(VELK_TEST_COMPONENTS_FILE)), VE_OK);
	ASSERT_EQ(VComponentManager::RegisterComponentCreator(kNeedsNoRecord, CreateOne), VE_OK);
	ASSERT_EQ(VComponentManager::RegisterComponentCreator(kNeedsCreated, CreateOne), VE_OK);
	const RequirementCase cases[] = {
		{FourCharCode("CmpA"), true},
		{FourCharCode("CmpB"), true},  // 'CmpA' version 5, at least 3
		{FourCharCode("CmpC"), false},  // at least 9
		{FourCharCode("CmpD"), false},  // 'Miss' served by nobody
		{FourCharCode("CycX"), true},  // the cycle ends
		{FourCharCode("CycY"), true},
		{FourCharCode("NoRc"), false},
		{FourCharCode("BigN"), false},  // the count goes past the record
		{FourCharCode("OldF"), false},
		{FourCharCode("Smal"), false},
		{kNeedsNoRecord, false},  // 'NoRc' is checked, not skipped as still being checked
		{kNeedsCreated, false},  // kCreated is not registered yet
	};
	for (int pass = 0; pass < 2; ++pass)  // the second pass answers from the cache, or checks anew
	{
		for (const RequirementCase& each : cases)
		{
			// With true, a component is handed out even when its requirements fail, which every
			// row needs; the plain call right after yields one only for an available type.
			CComponent* component = VComponentManager::RetainUniqueComponent(each.fType, 0, true);
			ASSERT_NE(component, nullptr);
			EXPECT_EQ(VComponentManager::CheckComponentRequirements(component, pass == 1), each.fAvailable) << pass;
			component->Release();
			CComponent* checked = VComponentManager::RetainUniqueComponent(each.fType, 0);
			EXPECT_EQ(checked != nullptr, each.fAvailable) << pass;
			if (checked != nullptr)
				checked->Release();
		}
	}

	// A new type resets its cache; removing a type forgets the answers that counted on it.
	ASSERT_EQ(VComponentManager::RegisterComponentCreator(kCreated, CreateTwo), VE_OK);
	// kCreated now has a creator, and its record carries version 7, meeting kNeedsCreated's
	// minimum of 7; the reset drops the failing answer cached above so this retain succeeds.
	VComponentManager::ResetComponentRequirements(kNeedsCreated, false);
	CComponent* needs = VComponentManager::RetainUniqueComponent(kNeedsCreated, 0);
	ASSERT_NE(needs, nullptr);
	needs->Release();
	// Removing kCreated forgets the answer that relied on it, so kNeedsCreated fails again.
	ASSERT_EQ(VComponentManager::UnRegisterComponentType(kCreated), VE_OK);
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(kNeedsCreated, 0), nullptr);
}

// One row: the folders to make, whether the root is a bundle, the dialect wanted and the dialect
// expected back.
struct LanguageCase
{
	const char* fName;
	std::vector<std::string> fFolders;
	bool fIsBundle;
	DialectCode fWanted;
	DialectCode fExpected;
};

TEST_F(VComponentManagerTest, LocalizationLanguageTable)
{
	constexpr DialectCode kFrench = 1036;
	constexpr DialectCode kGerman = 1031;
	const LanguageCase cases[] = {
		{"wanted found", {"fr.lproj", "en.lproj"}, false, kFrench, kFrench},
		{"English when wanted is missing", {"fr.lproj", "en.lproj"}, false, kGerman, kDIALECT_US_ENGLISH},
		{"the last recognised otherwise", {"fr.lproj"}, false, kGerman, kFrench},
		{"language names", {"French.lproj", "German.lproj"}, false, kGerman, kGerman},
		{"nothing recognised", {"xx.lproj", "Images"}, false, kFrench, kDIALECT_NONE},
		{"no folders", {}, false, kFrench, kDIALECT_NONE},
		{"a bundle's resources", {"Contents/Resources/fr.lproj", "en.lproj"}, true, kGerman, kFrench},
		// Only a name ending in ".lproj", as written, names a localization.
		{"a kept copy is none", {"fr.lproj.old", "de.lproj~"}, false, kFrench, kDIALECT_NONE},
		{"a kept copy beside the real one", {"en.lproj", "fr.lproj.old"}, false, kFrench, kDIALECT_US_ENGLISH},
		{"other case or a bare extension", {"fr.LPROJ", ".lproj", "fr.lprojx"}, false, kFrench, kDIALECT_NONE},
	};
	int index = 0;
	for (const LanguageCase& each : cases)
	{
		// Each row gets a fresh folder named by its index, so one row's ".lproj" folders never
		// show in another's.
		const std::string root = fRoot + "c" + std::to_string(index++) + "/";
		fs::create_directories(root);
		for (const std::string& folder : each.fFolders)
			fs::create_directories(root + folder);
		VRefPtr<VFolder> folder(new VFolder(VString(root.c_str()), FPS_POSIX), true);
		EXPECT_EQ(VComponentManager::GetLocalizationLanguage(folder.Get(), each.fIsBundle, each.fWanted), each.fExpected)
			<< each.fName;
	}
	// A folder that does not exist and a null folder both answer kDIALECT_NONE rather than
	// failing.
	VRefPtr<VFolder> missing(new VFolder(VString((fRoot + "missing/").c_str()), FPS_POSIX), true);
	EXPECT_EQ(VComponentManager::GetLocalizationLanguage(missing.Get(), false, kFrench), kDIALECT_NONE);
	EXPECT_EQ(VComponentManager::GetLocalizationLanguage(nullptr, false, kFrench), kDIALECT_NONE);

	// Wanted 0: the main bundle's localization for the user's languages, else US English.
	const char* saved = std::getenv("LANGUAGE");
	// The value is copied now, because the setenv below may invalidate the pointer getenv
	// returned.
	const std::optional<std::string> language = saved ? std::optional<std::string>(saved) : std::nullopt;
	fs::create_directories(fRoot + "Main.app/Contents/Resources/de.lproj");
	fs::create_directories(fRoot + "Main.app/Contents/Resources/fr.lproj");
	// A main bundle with German and French resources, which GetLocalizationLanguage consults only
	// when 0 is wanted.
	plat::SetMainBundlePathForTesting(fRoot + "Main.app");
	VRefPtr<VFolder> any(new VFolder(VString(fRoot.c_str()), FPS_POSIX), true);
	::setenv("LANGUAGE", "it:fr_CA", 1);
	// LANGUAGE lists it before fr_CA; the bundle has no Italian folder, so fr_CA is matched to
	// fr.lproj, giving kFrench.
	EXPECT_EQ(VComponentManager::GetLocalizationLanguage(any.Get(), false, 0), kFrench);
	plat::SetMainBundlePathForTesting(fRoot + "Bare.app");
	// No resource folders were made under Bare.app, so nothing matches and US English is the
	// fallback.
	EXPECT_EQ(VComponentManager::GetLocalizationLanguage(any.Get(), false, 0), kDIALECT_US_ENGLISH);
	// The bundle override and LANGUAGE are put back so later tests see the process as it was.
	plat::ClearMainBundleOverridesForTesting();
	if (language)
		::setenv("LANGUAGE", language->c_str(), 1);
	else
		::unsetenv("LANGUAGE");
}

}  // namespace
}  // namespace velk
